#include "services/reception_reporting/rr_parser_receptionReportRequest.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/record.h"
#include "foundation/common/utils/encoding_utils.h"
#include "services/reception_reporting/reception_report_document.h"
#include "services/reception_reporting/reception_reporting_types.h"

#include <algorithm>

namespace ozu {
namespace {

using namespace receptionreport;

/// The digest bytes of a hexadecimal text; none when it is absent, not hexadecimal or holds no byte, since an empty
/// value makes a document that no reader takes back.
std::unique_ptr<xml::buffer> digest_of(const file_uri_params& entry)
{
    std::string bytes;
    if (!entry.has_content_md5 || !ozu_utils::hexToBytes(entry.content_md5, bytes) || bytes.empty())
        return nullptr;
    return std::make_unique<xml::buffer>(bytes.begin(), bytes.end());
}

std::uint64_t now_ntp_seconds()
{
    const auto clock = CoordinatedTimeService::getInstance();
    const std::int64_t seconds = clock ? clock->getCurrentTime().seconds : 0;
    return static_cast<std::uint64_t>(seconds) + NUMBEROFSECONDS_BETWEEN_1JAN1900_AND_EPOCHTIME;
}

} // namespace

rr_parser_receptionReportRequest::rr_parser_receptionReportRequest()
    : _logger(csw::logging::get_logger(log_tag::ozu_rr)), _receptionReportType(std::make_unique<receptionReportType>())
{}

rr_parser_receptionReportRequest::~rr_parser_receptionReportRequest() = default;

void rr_parser_receptionReportRequest::setClientId(const std::string& clientId)
{
    _client_id = clientId;
}

void rr_parser_receptionReportRequest::setServiceId(const std::string& serviceId)
{
    _service_id = serviceId;
}

void rr_parser_receptionReportRequest::addStarFileUri(const std::string& fileUri, bool receptionSuccess, bool hasMd5,
                                                      const std::string& md5)
{
    OZU_DEBUG(_logger, "Adding FIleURI for STAR ", fileUri);
    _file_uris.push_back({fileUri, hasMd5, md5, receptionSuccess, {}});
    ++_file_uri_count;
}

void rr_parser_receptionReportRequest::addRackFileUri(const std::string& fileUri, bool hasMd5, const std::string& md5,
                                                      const std::string& clientId)
{
    OZU_DEBUG(_logger, "Adding FIleURI for RACK ", fileUri);
    _file_uris.push_back({fileUri, hasMd5, md5, false, clientId});
    ++_file_uri_count;
}

bool rr_parser_receptionReportRequest::removeFileUri(const std::string& fileUri)
{
    const auto kept = std::remove_if(_file_uris.begin(), _file_uris.end(),
                                     [&](const file_uri_params& entry) { return entry.file_uri == fileUri; });
    bool removed = kept != _file_uris.end();
    _file_uri_count -= static_cast<std::int32_t>(_file_uris.end() - kept);
    _file_uris.erase(kept, _file_uris.end());
    if (!_parsed_from_xml || !_receptionReportType)
        return removed;
    // A restored record's entries are those of its document, counted as when it was read.
    const auto drop = [&](auto& files) {
        const auto gone =
            std::remove_if(files.begin(), files.end(), [&](const std::string& uri) { return uri == fileUri; });
        removed = removed || gone != files.end();
        files.erase(gone, files.end());
    };
    switch (_receptionReportType->choice_arm()) {
    case receptionReportType::receptionAcknowledgement_tag: {
        auto& files = _receptionReportType->receptionAcknowledgement().fileURI();
        drop(files);
        _file_uri_count = static_cast<std::int32_t>(files.size());
        break;
    }
    case receptionReportType::statisticalReport_tag: {
        auto& stars = _receptionReportType->statisticalReport();
        for (auto& star : stars)
            drop(star.fileURI());
        if (!stars.empty())
            _file_uri_count = static_cast<std::int32_t>(stars.front().fileURI().size());
        break;
    }
    default:
        break;
    }
    return removed;
}

bool rr_parser_receptionReportRequest::hasFileUris() const
{
    return _file_uri_count > 0;
}

void rr_parser_receptionReportRequest::setStartTime(std::uint64_t seconds)
{
    _start_time = seconds;
}

void rr_parser_receptionReportRequest::setStopTime(std::uint64_t seconds)
{
    _stop_time = seconds;
}

void rr_parser_receptionReportRequest::fillQoeMetrics(qoeMetricsType* qoe_metrics) const
{
    if (qoe_metrics == nullptr) {
        OZU_DEBUG(_logger, "qoe_metrics is NULL");
        return;
    }
    qoe_metrics->sessionStartTime(_start_time);
    qoe_metrics->sessionStopTime(_stop_time);
    if (!_number_of_lost_objects.empty())
        qoe_metrics->numberOfLostObjects(
            std::make_unique<xml::list<std::uint64_t>>(_number_of_lost_objects.begin(), _number_of_lost_objects.end()));
    if (!_number_of_received_objects.empty())
        qoe_metrics->numberOfReceivedObjects(std::make_unique<xml::list<std::uint64_t>>(
            _number_of_received_objects.begin(), _number_of_received_objects.end()));
    if (!_network_resource_cell_ids.empty())
        qoe_metrics->networkResourceCellId(std::make_unique<xml::list<std::string>>(_network_resource_cell_ids.begin(),
                                                                                    _network_resource_cell_ids.end()));
}

void rr_parser_receptionReportRequest::addNetworkResourceCellId(const std::string& cellId)
{
    _network_resource_cell_ids.push_back(cellId == getLastNetworkResourceCellId() ? "=" : cellId);
}

std::string rr_parser_receptionReportRequest::getLastNetworkResourceCellId() const
{
    const auto last = std::find_if(_network_resource_cell_ids.rbegin(), _network_resource_cell_ids.rend(),
                                   [](const std::string& id) { return id != "="; });
    return last == _network_resource_cell_ids.rend() ? "none" : *last;
}

void rr_parser_receptionReportRequest::addNumberOfReceivedObjects(std::uint64_t count)
{
    _number_of_received_objects.push_back(count);
}

void rr_parser_receptionReportRequest::addNumberOfLostObjects(std::uint64_t count)
{
    _number_of_lost_objects.push_back(count);
}

std::pair<bool, std::string> rr_parser_receptionReportRequest::createXmlString()
{
    if (!_parsed_from_xml) {
        auto document = std::make_unique<receptionReportType>();
        if (_report_mode == RR_MODE_RACK) {
            rackType rack;
            for (const auto& entry : _file_uris) {
                struct fileURI file;
                file.assign(entry.file_uri);
                file.clientId(entry.client_id);
                file.Content_MD5(digest_of(entry));
                rack.fileURI().push_back(std::move(file));
            }
            document->receptionAcknowledgement(std::move(rack));
        } else {
            OZU_DEBUG(_logger, "client_Id = ", _client_id);
            starType star;
            star.clientId(_client_id);
            star.serviceId(_service_id);
            for (const auto& entry : _file_uris) {
                fileUriType file;
                file.assign(entry.file_uri);
                file.receptionSuccess(entry.reception_success);
                file.Content_MD5(digest_of(entry));
                star.fileURI().push_back(std::move(file));
            }
            auto qoe = std::make_unique<qoeMetricsType>();
            fillQoeMetrics(qoe.get());
            star.qoeMetrics(std::move(qoe));
            document->choice_arm(receptionReportType::statisticalReport_tag);
            document->statisticalReport().push_back(std::move(star));
        }
        _receptionReportType = std::move(document);
    }
    if (!_receptionReportType)
        return {false, "no document"};
    std::string text;
    try {
        text = write_reception_report(*_receptionReportType);
    } catch (const xml::exception& fault) {
        return {false, std::string(fault.what()) + ": " + fault.text()};
    }
    removeContentMd5LineFeeds(text);
    OZU_DEBUG(_logger, "XML String : ", text);
    return {true, text};
}

void rr_parser_receptionReportRequest::removeContentMd5LineFeeds(std::string& text) const
{
    static constexpr std::string_view attribute = "Content-MD5=";
    static constexpr std::string_view line_feed = "&#xA;";
    // One pass that moves what stays towards the front, in place: erasing each line feed would move the rest of the
    // document once for each digest, and a copy would hold the document twice.
    std::size_t kept = 0; // text[0, kept) is final
    std::size_t next = 0; // text[next, ...) has not been moved yet
    const auto keep_up_to = [&](std::size_t end) {
        std::char_traits<char>::move(text.data() + kept, text.data() + next, end - next);
        kept += end - next;
    };
    for (std::size_t from = 0;;) {
        const std::size_t start = text.find(attribute, from);
        if (start == std::string::npos)
            break;
        const std::size_t quote = text.find('"', start + attribute.size() + 1);
        if (quote == std::string::npos)
            break;
        if (quote >= line_feed.size() && text.compare(quote - line_feed.size(), line_feed.size(), line_feed) == 0) {
            keep_up_to(quote - line_feed.size());
            next = quote;
        }
        from = quote + 1;
    }
    if (next == 0)
        return;
    keep_up_to(text.size());
    text.resize(kept);
}

void rr_parser_receptionReportRequest::pack(std::string& out)
{
    OZU_DEBUG(_logger, "rr_parser_receptionReportRequest::pack()");
    if (_stop_time_pending)
        _stop_time = now_ntp_seconds();
    const auto [ok, text] = createXmlString();
    if (!ok) {
        OZU_ERROR(_logger, "Failed to create XML string");
        return;
    }
    OZU_DEBUG(_logger, "Persisting the reception report: ", text);
    csw::base::record_writer(out).u64(text.size()).bytes(text).u64(_stop_time).u8(_report_mode);
}

bool rr_parser_receptionReportRequest::unpack(csw::base::byte_stream_reader& reader)
{
    OZU_DEBUG(_logger, "rr_parser_receptionReportRequest::unpack()");
    csw::base::record_reader fields(reader);
    std::uint64_t length = 0;
    if (!fields.u64(length) || length > reader.remaining())
        return false;
    // Read where it lies: the document is held once, beside what it is read into.
    const std::string_view text(reader.buffer.data() + reader.position, static_cast<std::size_t>(length));
    reader.position += length;
    OZU_DEBUG(_logger, "Retrieved persisted report ", csw::logging::excerpt(text));
    if (!parseXml(text)) {
        OZU_ERROR(_logger, "unpack(): Failed to parse receptionReportString: ", csw::logging::excerpt(text));
        return false;
    }
    std::uint64_t stop_time = 0;
    if (!fields.u64(stop_time)) {
        OZU_ERROR(_logger, "unpack(): Failed to unpack _stop_time");
        return false;
    }
    setStopTime(stop_time);
    std::uint8_t mode = 0;
    if (!fields.u8(mode)) {
        OZU_ERROR(_logger, "unpack(): Failed to unpack report mode");
        return false;
    }
    _report_mode = mode;
    switch (_receptionReportType->choice_arm()) {
    case receptionReportType::statisticalReport_tag: {
        const auto& stars = _receptionReportType->statisticalReport();
        OZU_DEBUG(_logger, "size of star report = ", stars.size());
        if (stars.empty())
            OZU_ERROR(_logger, "Invalid size of STAR report from XML object");
        else
            _file_uri_count = static_cast<std::int32_t>(stars.front().fileURI().size());
        break;
    }
    case receptionReportType::receptionAcknowledgement_tag:
        _file_uri_count = static_cast<std::int32_t>(_receptionReportType->receptionAcknowledgement().fileURI().size());
        break;
    default:
        break;
    }
    return true;
}

bool rr_parser_receptionReportRequest::parseXml(std::string_view text)
{
    OZU_DEBUG(_logger, "parseXml with string ", csw::logging::excerpt(text));
    if (text.empty()) {
        OZU_ERROR(_logger, "parseXml(): Input string is empty");
        return false;
    }
    std::unique_ptr<receptionReportType> parsed;
    try {
        parsed = receptionReport_paggr.parse(text);
    } catch (const xml::parser::exception& fault) {
        OZU_ERROR(_logger, ":", fault.line(), ":", fault.column(), ": ", fault.text());
        return false;
    } catch (const std::bad_alloc&) {
        OZU_ERROR(_logger, ": unable to open or read failure");
        return false;
    }
    if (!parsed) {
        OZU_ERROR(_logger, "parseXml(): _receptionReportType is NULL. Parse failed");
        return false;
    }
    _receptionReportType = std::move(parsed);
    _parsed_from_xml = true;
    return true;
}

} // namespace ozu
