/*
 * Builds a reception report as XML, in a STAR or a RACK form, packs it with its stop time and mode
 * for storage, and reads such a record back. Added entries are kept with their own XML text, which
 * is spliced between the report's other fields, so that one more file does not mean writing them
 * all again. A record read back is held as text from which entries are cut, or as an object model
 * where that text cannot be laid out as needed. Validity flags tell which kept text can be reused.
 * After a store, `stored_whole` fixes the form against which `amendment` tells later additions and
 * removals.
 */
#include "services/reception_reporting/rr_parser_receptionReportRequest.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/record.h"
#include "foundation/common/utils/encoding_utils.h"
#include "services/reception_reporting/reception_report_document.h"
#include "services/reception_reporting/reception_reporting_types.h"

#include <algorithm>
#include <iterator>

namespace ozu {
namespace {

using namespace receptionreport;

/// Runs `read` over a report's document; false, with the line of what it refused, when it refuses it.
template <typename Read>
bool read_or_say_why(const csw::logging::logger_iface* logger, Read read)
{
    // Running out of memory counts as a refusal, like a parser fault; other exceptions go on to
    // the caller.
    try {
        read();
    } catch (const xml::parser::exception& fault) {
        OZU_ERROR(logger, ":", fault.line(), ":", fault.column(), ": ", fault.text());
        return false;
    } catch (const std::bad_alloc&) {
        OZU_ERROR(logger, ": unable to open or read failure");
        return false;
    }
    return true;
}

/// The digest bytes of a hexadecimal text; none when it is absent, not hexadecimal or holds no byte, since an empty
/// value makes a document that no reader takes back.
std::unique_ptr<xml::buffer> digest_of(const file_uri_params& entry)
{
    std::string bytes;
    if (!entry.has_content_md5 || !ozu_utils::hexToBytes(entry.content_md5, bytes) || bytes.empty())
        return nullptr;
    return std::make_unique<xml::buffer>(bytes.begin(), bytes.end());
}

// Seconds counted from 1900, as the report's times are. With no clock service the count is 0 and
// the result is the constant alone.
std::uint64_t now_ntp_seconds()
{
    const auto clock = CoordinatedTimeService::getInstance();
    const std::int64_t seconds = clock ? clock->getCurrentTime().seconds : 0;
    return static_cast<std::uint64_t>(seconds) + NUMBEROFSECONDS_BETWEEN_1JAN1900_AND_EPOCHTIME;
}

/// A document of the entries [first, last). Without `fields` it holds nothing else; with them, a STAR document also
/// holds the client, the service and `qoe`.
struct document_fields
{
    // Borrowed, so the strings must outlive the call that writes the document. Null leaves the
    // attribute out, whereas an empty string is still set.
    const std::string* client = nullptr;
    const std::string* service = nullptr;
    std::unique_ptr<qoeMetricsType> qoe;
};

// Serves list iterators for the whole report and a pair of pointers for a single entry. A RACK
// document ignores `fields` and puts a client ID on each file; a STAR document has one client and
// service for all its files, and a success flag on each.
template <typename Entries>
std::unique_ptr<receptionReportType> entries_document(bool rack, Entries first, Entries last, document_fields fields)
{
    auto document = std::make_unique<receptionReportType>();
    if (rack) {
        rackType acknowledgement;
        for (Entries entry = first; entry != last; ++entry) {
            struct fileURI file;
            file.assign(entry->file_uri);
            file.clientId(entry->client_id);
            file.Content_MD5(digest_of(*entry));
            acknowledgement.fileURI().push_back(std::move(file));
        }
        document->receptionAcknowledgement(std::move(acknowledgement));
        return document;
    }
    starType star;
    if (fields.client != nullptr)
        star.clientId(*fields.client);
    if (fields.service != nullptr)
        star.serviceId(*fields.service);
    for (Entries entry = first; entry != last; ++entry) {
        fileUriType file;
        file.assign(entry->file_uri);
        file.receptionSuccess(entry->reception_success);
        file.Content_MD5(digest_of(*entry));
        star.fileURI().push_back(std::move(file));
    }
    if (fields.qoe)
        star.qoeMetrics(std::move(fields.qoe));
    document->choice_arm(receptionReportType::statisticalReport_tag);
    document->statisticalReport().push_back(std::move(star));
    return document;
}

/// The document's text, or false with the fault's text.
std::pair<bool, std::string> written(const receptionReportType& document)
{
    // The string is the document or the fault's message, so callers must look at the flag before
    // they use it.
    try {
        return {true, write_reception_report(document)};
    } catch (const xml::exception& fault) {
        return {false, std::string(fault.what()) + ": " + fault.text()};
    }
}

/// Where an entry stands in a document of that entry alone: the bytes before it and after it, which no entry changes.
/// An entry's text starts at the line feed before its element and ends with its end tag, so that the entries of a
/// document follow one another and their text lies between the same two parts of it.
struct entry_frame
{
    // False when the mode's document could not be written or measured; `write_entry` then refuses
    // each entry and `own_text` writes the document whole.
    bool known = false;
    std::size_t before = 0;
    std::size_t after = 0;
    std::string marker; ///< the text of an entry of `marker_uri`, which a document's own fields cannot hold
};

// Holds no character that XML escapes, so a search for it in the written text finds it as it
// stands here.
constexpr char marker_uri[] = "urn:entry-of-a-reception-report";

// Both the measuring of the frame and the search in `text_around_entries` start from this entry.
// Its text must come out byte for byte the same in both, or the place of the entries is not found.
file_uri_params marker_entry()
{
    file_uri_params entry;
    entry.file_uri = marker_uri;
    entry.reception_success = true;
    return entry;
}

// Writes a document of the marker alone and looks outwards from its URI: back to the line feed
// before the element, on to the '>' of its end tag. With 200 bytes, the line feed at 120 and the
// '>' at 179, `before` is 120, `after` is 20 and the marker's text takes the 60 bytes between.
entry_frame frame_of_mode(bool rack)
{
    const file_uri_params marker = marker_entry();
    const auto [ok, text] = written(*entries_document(rack, &marker, &marker + 1, {}));
    const std::size_t at = ok ? text.find(marker_uri) : std::string::npos;
    if (at == std::string::npos)
        return {};
    const std::size_t start = text.rfind('\n', at);
    const std::size_t end = text.find('>', at);
    if (start == std::string::npos || end == std::string::npos)
        return {};
    return {true, start, text.size() - end - 1, text.substr(start, end + 1 - start)};
}

// Both modes are measured once, at the first call, and kept for the rest of the run: index 0 is
// STAR, index 1 is RACK. A frame that could not be measured stays unknown too.
const entry_frame& frame_of(bool rack)
{
    static const entry_frame frames[2] = {frame_of_mode(false), frame_of_mode(true)};
    return frames[rack ? 1 : 0];
}

} // namespace

// Counts start tags by their '<' and attributes by their '="', without parsing. `<a
// b="1"><c/></a>` gives 2 elements and 1 attribute; the quoted values of an XML declaration count
// as attributes as well. Entries' texts begin at a line feed and end with a tag, so no mark spans
// a join and the tallies of pieces can be added and subtracted.
text_tally text_tally::of(std::string_view text)
{
    text_tally tally;
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        if (at + 1 < text.size() && text[at + 1] != '/' && text[at + 1] != '?' && text[at + 1] != '!')
            ++tally.elements;
    }
    for (std::size_t at = text.find("=\""); at != std::string_view::npos; at = text.find("=\"", at + 2))
        ++tally.attributes;
    return tally;
}

rr_parser_receptionReportRequest::rr_parser_receptionReportRequest()
    : _logger(csw::logging::get_logger(log_tag::ozu_rr)), _receptionReportType(std::make_unique<receptionReportType>())
{}

rr_parser_receptionReportRequest::~rr_parser_receptionReportRequest() = default;

// Appears in a STAR document alone, since a RACK document takes the client ID of each entry. It
// lies outside the entries' text, which therefore need not be written again.
void rr_parser_receptionReportRequest::setClientId(const std::string& clientId)
{
    _client_id = clientId;
    changed();
}

void rr_parser_receptionReportRequest::setServiceId(const std::string& serviceId)
{
    _service_id = serviceId;
    changed();
}

// Chooses the entry's fields, not the form of the report: the element that is written follows
// `_report_mode`, whichever of the two add methods was called.
void rr_parser_receptionReportRequest::addStarFileUri(const std::string& fileUri, bool receptionSuccess, bool hasMd5,
                                                      const std::string& md5)
{
    OZU_DEBUG(_logger, "Adding FIleURI for STAR ", fileUri);
    add_entry({fileUri, hasMd5, md5, receptionSuccess, {}, {}});
}

// The success flag is passed as false because a RACK document does not write it.
void rr_parser_receptionReportRequest::addRackFileUri(const std::string& fileUri, bool hasMd5, const std::string& md5,
                                                      const std::string& clientId)
{
    OZU_DEBUG(_logger, "Adding FIleURI for RACK ", fileUri);
    add_entry({fileUri, hasMd5, md5, false, clientId, {}});
}

// The node must be in the list before the index is filled, since the key is a view of the node's
// own string. A URI added twice gives two entries, both counted.
void rr_parser_receptionReportRequest::add_entry(file_uri_params entry)
{
    _file_uris.push_back(std::move(entry));
    const auto added = std::prev(_file_uris.end());
    // The key views the URI of the list's node, which stays where it is until the entry goes.
    _by_uri.emplace(added->file_uri, added);
    // Told at the next store only against a stored form; otherwise that store writes the report whole.
    if (_base != stored_base::none)
        _added_since.push_back(added);
    ++_file_uri_count;
    add_entry_text(*added);
}

// Writes the one new entry while the others' texts are valid. If they are not, nothing is written
// here and `own_text` writes them all when the document is next needed; a failure puts the report
// in that same state.
void rr_parser_receptionReportRequest::add_entry_text(file_uri_params& entry)
{
    changed();
    if (_entries_valid && write_entry(entry)) {
        // Entries taken out leave the entries' text to be put together again, with this one.
        if (_entries_joined)
            _entries_text += entry.text;
        // Tally and byte count are kept up even while the joined text is out of date, so that
        // `amendment` can give the record's size without joining the entries.
        _entries_tally += text_tally::of(entry.text);
        _entries_bytes += entry.text.size();
    } else
        _entries_valid = false;
}

// Writes a document of this entry alone and cuts the mode's frame off both ends. With 120 bytes
// before and 20 after, a document of 210 bytes leaves the 70 from offset 120. On failure the
// entry's text stays as it was.
bool rr_parser_receptionReportRequest::write_entry(file_uri_params& entry) const
{
    const bool rack = _report_mode == RR_MODE_RACK;
    const entry_frame& frame = frame_of(rack);
    const auto [ok, text] = written(*entries_document(rack, &entry, &entry + 1, {}));
    // The size check comes before the subtraction below, which is unsigned and would wrap for a
    // document shorter than its frame.
    if (!frame.known || !ok || text.size() < frame.before + frame.after)
        return false;
    entry.text.assign(text, frame.before, text.size() - frame.before - frame.after);
    removeContentMd5LineFeeds(entry.text);
    return true;
}

bool rr_parser_receptionReportRequest::removeFileUri(const std::string& fileUri)
{
    return takeOutFileUri(fileUri) != 0;
}

// Returns how many entries went, so a URI listed twice gives 2. Entries added to this object are
// looked up first, then those of a document that was read, in whichever of its two forms it is
// held.
std::size_t rr_parser_receptionReportRequest::takeOutFileUri(const std::string& fileUri)
{
    std::size_t removed = 0;
    auto [first, last] = _by_uri.equal_range(fileUri);
    while (first != last) {
        const auto entry = first->second;
        // The index goes first: its key views the URI inside the list node, which is destroyed
        // further down.
        first = _by_uri.erase(first);
        if (_entries_valid) {
            _entries_tally -= text_tally::of(entry->text);
            // Bounded by what is left, so that the unsigned count stops at 0 instead of wrapping.
            _entries_bytes -= std::min(_entries_bytes, entry->text.size());
        }
        // Added since the last store, it leaves no trace in what the next store tells.
        if (const auto since = std::find(_added_since.begin(), _added_since.end(), entry); since != _added_since.end())
            _added_since.erase(since);
        // Destroys the entry's text with it, so the tally and the byte count had to be taken from
        // it before this.
        _file_uris.erase(entry);
        --_file_uri_count;
        ++removed;
    }
    if (removed) {
        changed();
        if (_base != stored_base::none)
            _removed_since.push_back(fileUri);
        // The joined text still holds the entries that went; `own_text` joins it again from those
        // that stay, without writing any of them anew.
        _entries_joined = false;
        if (_file_uris.empty()) {
            _entries_text.clear();
            _entries_tally = {};
            _entries_bytes = 0;
            _entries_joined = true;
        }
    }
    if (!_parsed_from_xml)
        return removed;
    if (_restored) {
        // Cut out of the text where each entry stands: what it costs is the look-up and what it cuts.
        if (const std::size_t cut = _restored->remove(fileUri); cut != 0) {
            // Told here when the list above held no such entry; otherwise the URI has been told
            // already and would stand twice.
            if (removed == 0 && _base != stored_base::none)
                _removed_since.push_back(fileUri);
            removed += cut;
            changed();
            // The text has lost elements, so `packed` must count them again before `_tally` is
            // used.
            _restored_tally_valid = false;
        }
        // This counts the files of the acknowledgement or of the first statistical report, while
        // `removed` counts cuts in the whole document, so the two need not change by the same
        // number.
        _file_uri_count = static_cast<std::int32_t>(_restored->counted_entries());
        return removed;
    }
    if (!_receptionReportType)
        return removed;
    // A restored record's entries are those of its document, counted as when it was read.
    const auto drop = [&](auto& files) {
        // Moves the entries that stay to the front in their order and returns where the leftovers
        // begin. With no match that is the end, and the erase below does nothing.
        const auto gone =
            std::remove_if(files.begin(), files.end(), [&](const std::string& uri) { return uri == fileUri; });
        if (gone != files.end()) {
            removed += static_cast<std::size_t>(files.end() - gone);
            changed();
        }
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
        // The URI goes from each statistical report, though the file count follows the first one.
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

// Asks the count rather than the list, because the entries of a document that was read are not in
// `_file_uris`.
bool rr_parser_receptionReportRequest::hasFileUris() const
{
    return _file_uri_count > 0;
}

void rr_parser_receptionReportRequest::setStartTime(std::uint64_t seconds)
{
    _start_time = seconds;
    changed();
}

// An equal time returns early, so that no change is reported. While the stop time is pending,
// `packed` and `amendment` both pass the current second here, and two calls within one second need
// not have the document written twice.
void rr_parser_receptionReportRequest::setStopTime(std::uint64_t seconds)
{
    if (seconds == _stop_time)
        return;
    _stop_time = seconds;
    changed();
}

// A list with no values leaves its element out, instead of writing an empty one. The two times are
// written whatever they hold.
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

// A cell equal to the last one named is stored as "=". Adding A, A, B, A stores A, =, B, A: the
// last A is named in full because B came between.
void rr_parser_receptionReportRequest::addNetworkResourceCellId(const std::string& cellId)
{
    _network_resource_cell_ids.push_back(cellId == getLastNetworkResourceCellId() ? "=" : cellId);
    changed();
}

// Walks back over the "=" marks to the cell they repeat; "none" when no cell is named yet.
std::string rr_parser_receptionReportRequest::getLastNetworkResourceCellId() const
{
    const auto last = std::find_if(_network_resource_cell_ids.rbegin(), _network_resource_cell_ids.rend(),
                                   [](const std::string& id) { return id != "="; });
    return last == _network_resource_cell_ids.rend() ? "none" : *last;
}

void rr_parser_receptionReportRequest::addNumberOfReceivedObjects(std::uint64_t count)
{
    _number_of_received_objects.push_back(count);
    changed();
}

void rr_parser_receptionReportRequest::addNumberOfLostObjects(std::uint64_t count)
{
    _number_of_lost_objects.push_back(count);
    changed();
}

// On failure the string is the fault's message, which `write_text` leaves in `_text`. A pending
// stop time is not settled here, unlike in `packed` and `amendment`.
std::pair<bool, std::string> rr_parser_receptionReportRequest::createXmlString()
{
    if (_restored) {
        // Copied, since the view is valid until the next removal and the caller may keep the
        // string longer.
        std::string text(_restored->text());
        OZU_DEBUG(_logger, "XML String : ", text);
        return {true, std::move(text)};
    }
    if (!write_text())
        return {false, _text};
    OZU_DEBUG(_logger, "XML String : ", _text);
    return {true, _text};
}

// Brings `_text` up to date from the added entries or the object model, and `_tally` with it.
// Callers deal with `_restored` first: a report held that way has no object model, and would end
// here as "no document".
bool rr_parser_receptionReportRequest::write_text()
{
    if (_text_valid)
        return true;
    std::pair<bool, std::string> result;
    if (!_parsed_from_xml) {
        result = own_text();
    } else if (!_receptionReportType) {
        result = {false, "no document"};
    } else {
        result = written(*_receptionReportType);
        if (result.first) {
            removeContentMd5LineFeeds(result.second);
            _tally = text_tally::of(result.second);
        }
    }
    // After a failure this is the fault's message; the flag stays false, so the next call tries
    // again.
    _text = std::move(result.second);
    _text_valid = result.first;
    return result.first;
}

// The report's present fields around a single marker entry, with `at` set to where that entry
// begins. Callers must have seen that the mode's frame is known: the marker of an unknown frame is
// empty and would be found at 0. `at` means nothing when the result is false.
std::pair<bool, std::string> rr_parser_receptionReportRequest::text_around_entries(std::size_t& at)
{
    const bool rack = _report_mode == RR_MODE_RACK;
    const file_uri_params marker = marker_entry();
    document_fields fields{&_client_id, &_service_id, std::make_unique<qoeMetricsType>()};
    fillQoeMetrics(fields.qoe.get());
    auto [ok, around] = written(*entries_document(rack, &marker, &marker + 1, std::move(fields)));
    if (!ok)
        return {false, std::move(around)};
    at = around.find(frame_of(rack).marker);
    if (at == std::string::npos)
        return {false, "the document's entries cannot be placed"};
    return {true, std::move(around)};
}

// Puts the document together from the kept texts of the entries, in list order, and writes it
// whole through the object model when that cannot be done. `_text_framed` tells the two apart for
// `stored_whole`.
std::pair<bool, std::string> rr_parser_receptionReportRequest::own_text()
{
    const bool rack = _report_mode == RR_MODE_RACK;
    _text_framed = false;
    // The entries are joined in local variables and moved over once each has been written, so a
    // failure halfway leaves no partly joined text in the members.
    if (!_entries_valid && !_file_uris.empty()) {
        std::string entries;
        text_tally tally;
        bool valid = true;
        for (file_uri_params& entry : _file_uris) {
            valid = valid && write_entry(entry);
            if (!valid)
                break;
            entries += entry.text;
            tally += text_tally::of(entry.text);
        }
        if (valid) {
            _entries_bytes = entries.size();
            _entries_text = std::move(entries);
            _entries_tally = tally;
            _entries_joined = true;
        }
        _entries_valid = valid;
    }
    if (_entries_valid && !_entries_joined) {
        // The entries that stay keep their text: it is copied, not written again.
        _entries_text.clear();
        for (const file_uri_params& entry : _file_uris)
            _entries_text += entry.text;
        _entries_joined = true;
    }
    const entry_frame& frame = frame_of(rack);
    // Without entries, or without a usable frame, there is nothing to splice: the document is
    // written in one go and `_text_framed` stays false.
    if (_file_uris.empty() || !_entries_valid || !frame.known) {
        document_fields fields{&_client_id, &_service_id, std::make_unique<qoeMetricsType>()};
        fillQoeMetrics(fields.qoe.get());
        auto [ok, text] = written(*entries_document(rack, _file_uris.begin(), _file_uris.end(), std::move(fields)));
        if (ok) {
            removeContentMd5LineFeeds(text);
            _tally = text_tally::of(text);
        }
        return {ok, std::move(text)};
    }
    // The record's fields around one entry of the marker, whose text then gives way to the entries' kept text.
    std::size_t at = 0;
    auto [ok, around] = text_around_entries(at);
    if (!ok)
        return {false, std::move(around)};
    std::string text;
    // For 500 bytes around a marker of 60, and 700 bytes of entries, this is 1140. With the marker
    // at 150, that is a prefix of 150, the 700, and a suffix of 290.
    text.reserve(around.size() - frame.marker.size() + _entries_text.size());
    text.append(around, 0, at).append(_entries_text).append(around, at + frame.marker.size(), std::string::npos);
    // The marker's entry holds no escaped text, so its tally is that of its tags.
    const text_tally marker_tally = text_tally::of(frame.marker);
    // The text around was counted with the marker in it, so the marker's share comes off before
    // the entries' share goes on.
    _tally = text_tally::of(around);
    _tally.elements -= marker_tally.elements;
    _tally.attributes -= marker_tally.attributes;
    _tally += _entries_tally;
    // Kept for `stored_whole`, which makes these lengths the base that an amendment names.
    _text_prefix = at;
    _text_suffix = around.size() - at - frame.marker.size();
    _text_framed = true;
    return {true, std::move(text)};
}

// To be called once the whole record has been stored: what was added or removed up to then is part
// of it and need not be told again. The base is framed when the packed record is current and its
// text was spliced. With no base, additions and removals are not noted and `amendment` returns
// false.
void rr_parser_receptionReportRequest::stored_whole()
{
    _added_since.clear();
    _removed_since.clear();
    if (_restored) {
        _base = stored_base::restored;
    } else if (!_parsed_from_xml && _packed_valid && _text_valid && _text_framed) {
        _base = stored_base::framed;
        _base_prefix = _text_prefix;
        _base_suffix = _text_suffix;
    } else {
        _base = stored_base::none;
    }
}

// Appends to `out` what has changed since the last store, and gives the size and tally of the
// whole record as it would now be. Each false return comes before the first byte is written, so
// `out` is then unchanged and the notes of changes are kept.
bool rr_parser_receptionReportRequest::amendment(std::string& out, std::size_t& packed_bytes, text_tally& tally)
{
    if (_stop_time_pending)
        setStopTime(now_ntp_seconds());
    constexpr std::size_t fields_bytes = 8 + 8 + 1; // the length before the text, the stop time and the mode
    std::string around;
    std::size_t at = 0;
    const entry_frame& frame = frame_of(_report_mode == RR_MODE_RACK);
    // Additions rule this path out, as the restored text can have entries cut but not added.
    if (_base == stored_base::restored && _restored && _added_since.empty()) {
        // Comes before the tally is read, because `packed` is what counts the restored text again
        // after a cut.
        packed_bytes = packed().size();
        tally = _tally;
    } else if (_base == stored_base::framed && !_parsed_from_xml && _entries_valid && !_file_uris.empty() &&
               frame.known) {
        auto [ok, text] = text_around_entries(at);
        if (!ok)
            return false;
        around = std::move(text);
        // Worked out from sizes, without building the text: 500 bytes around, a marker of 60 and
        // 700 bytes of entries give 17 + 500 - 60 + 700 = 1157.
        packed_bytes = fields_bytes + around.size() - frame.marker.size() + _entries_bytes;
        tally = text_tally::of(around);
        tally -= text_tally::of(frame.marker);
        tally += _entries_tally;
    } else {
        return false;
    }
    csw::base::record_writer writer(out);
    const bool framed = _base == stored_base::framed;
    // The first byte tells whether the frame follows: the two lengths of the base, then the new
    // text before and after the entries, each behind its own length.
    writer.u8(framed);
    if (framed) {
        const std::string_view prefix = std::string_view(around).substr(0, at);
        const std::string_view suffix = std::string_view(around).substr(at + frame.marker.size());
        writer.u64(_base_prefix).u64(_base_suffix);
        writer.u64(prefix.size()).bytes(prefix).u64(suffix.size()).bytes(suffix);
    }
    // Removals stand before additions. A URI taken out and then added again is in both lists, and
    // read in this order the addition holds.
    writer.u64(_removed_since.size());
    for (const std::string& uri : _removed_since)
        writer.u64(uri.size()).bytes(uri);
    writer.u64(_added_since.size());
    for (const auto& entry : _added_since)
        writer.u64(entry->file_uri.size()).bytes(entry->file_uri).u64(entry->text.size()).bytes(entry->text);
    writer.u64(_stop_time).u8(_report_mode);
    // Told once: after a true return these changes exist in `out` alone, which the caller must
    // therefore store.
    _added_since.clear();
    _removed_since.clear();
    return true;
}

// Takes the escaped line feed from the end of each digest value, so that `Content-MD5="Zg==&#xA;"`
// becomes `Content-MD5="Zg=="`. A line feed elsewhere in the text stays.
void rr_parser_receptionReportRequest::removeContentMd5LineFeeds(std::string& text) const
{
    static constexpr std::string_view attribute = "Content-MD5=";
    static constexpr std::string_view line_feed = "&#xA;";
    // One pass that moves what stays towards the front, in place: erasing each line feed would move the rest of the
    // document once for each digest, and a copy would hold the document twice.
    std::size_t kept = 0; // text[0, kept) is final
    std::size_t next = 0; // text[next, ...) has not been moved yet
    const auto keep_up_to = [&](std::size_t end) {
        // A move rather than a copy, since source and target overlap once something has been
        // dropped.
        std::char_traits<char>::move(text.data() + kept, text.data() + next, end - next);
        kept += end - next;
    };
    for (std::size_t from = 0;;) {
        const std::size_t start = text.find(attribute, from);
        if (start == std::string::npos)
            break;
        // The search starts past the opening quote, 13 characters after the start of the
        // attribute's name, and so finds the closing one.
        const std::size_t quote = text.find('"', start + attribute.size() + 1);
        if (quote == std::string::npos)
            break;
        // The length is compared first, because the subtraction is unsigned.
        if (quote >= line_feed.size() && text.compare(quote - line_feed.size(), line_feed.size(), line_feed) == 0) {
            keep_up_to(quote - line_feed.size());
            next = quote;
        }
        from = quote + 1;
    }
    // Still 0 when no line feed was found, since a closing quote cannot stand at 0; the text is
    // then left untouched.
    if (next == 0)
        return;
    // Moves the rest after the last digest, then drops the surplus. In 100 bytes with one line
    // feed at 40 to 44, 40 bytes stay in place, 55 move down, and 95 remain.
    keep_up_to(text.size());
    text.resize(kept);
}

// Appends nothing for a report whose own document cannot be written, as `packed` is then empty.
void rr_parser_receptionReportRequest::pack(std::string& out)
{
    out += packed();
}

// Returns the record by reference, built when the kept one is out of date. A pending stop time is
// settled first, because it goes into the record and may make the kept one stale.
const std::string& rr_parser_receptionReportRequest::packed()
{
    OZU_DEBUG(_logger, "rr_parser_receptionReportRequest::pack()");
    if (_stop_time_pending)
        setStopTime(now_ntp_seconds());
    if (_restored) {
        if (!_packed_valid) {
            std::string fields;
            csw::base::record_writer(fields).u64(_stop_time).u8(_report_mode);
            // Replaces the stop time and the mode behind the text; the document itself is not
            // written again.
            _restored->record(fields);
            OZU_DEBUG(_logger, "Persisting the reception report: ", _restored->text());
            if (!_restored_tally_valid)
                _tally = text_tally::of(_restored->text());
            _restored_tally_valid = true;
            _packed_valid = true;
        }
        return _restored->record();
    }
    if (_packed_valid)
        return _packed;
    // Cleared before the text is written, so that a failure returns an empty record and not the
    // previous one.
    _packed.clear();
    if (!write_text()) {
        OZU_ERROR(_logger, "Failed to create XML string");
        return _packed;
    }
    OZU_DEBUG(_logger, "Persisting the reception report: ", _text);
    // `unpack_from` reads the fields in this order. A text of 1000 bytes makes a record of 1017: 8
    // for the length, 8 for the stop time and 1 for the mode.
    csw::base::record_writer(_packed).u64(_text.size()).bytes(_text).u64(_stop_time).u8(_report_mode);
    _packed_valid = true;
    return _packed;
}

// The reader stays the caller's and may hold more after the record, so the bytes are copied out of
// it.
bool rr_parser_receptionReportRequest::unpack(csw::base::byte_stream_reader& reader)
{
    return unpack_from(reader, false);
}

// The bytes belong to this call, which lets the record be kept without a copy.
bool rr_parser_receptionReportRequest::unpack(std::string record)
{
    csw::base::byte_stream_reader reader(std::move(record));
    return unpack_from(reader, true) && reader.remaining() == 0;
}

// Checks the text and reads all the fields before it changes anything here, so a short record or a
// refused document leaves the report as it was.
bool rr_parser_receptionReportRequest::unpack_from(csw::base::byte_stream_reader& reader, bool owned)
{
    OZU_DEBUG(_logger, "rr_parser_receptionReportRequest::unpack()");
    const std::size_t start = static_cast<std::size_t>(reader.position);
    csw::base::record_reader fields(reader);
    std::uint64_t length = 0;
    // Compared with what remains before the view is made, so a damaged length cannot reach past
    // the buffer or be cut short by the conversion below.
    if (!fields.u64(length) || length > reader.remaining())
        return false;
    // Read where it lies: the document is checked in place, and kept once.
    const std::string_view text(reader.buffer.data() + reader.position, static_cast<std::size_t>(length));
    reader.position += length;
    OZU_DEBUG(_logger, "Retrieved persisted report ", csw::logging::excerpt(text));
    if (!check_stored_text(text)) {
        OZU_ERROR(_logger, "unpack(): Failed to parse receptionReportString: ", csw::logging::excerpt(text));
        return false;
    }
    std::uint64_t stop_time = 0;
    if (!fields.u64(stop_time)) {
        OZU_ERROR(_logger, "unpack(): Failed to unpack _stop_time");
        return false;
    }
    std::uint8_t mode = 0;
    if (!fields.u8(mode)) {
        OZU_ERROR(_logger, "unpack(): Failed to unpack report mode");
        return false;
    }
    auto restored = std::make_unique<restored_report_text>();
    const std::string_view record(reader.buffer.data() + start, static_cast<std::size_t>(reader.position) - start);
    // A record that is the whole of the bytes given is kept as it stands, rather than copied.
    bool kept = owned && start == 0 && reader.position == reader.buffer.size()
                    ? restored->take_over(reader.buffer, static_cast<std::size_t>(length))
                    : restored->take(record, static_cast<std::size_t>(length));
    // `text` views the reader's buffer, which `take_over` empties when it succeeds. Below, it is
    // read again only after a refusal, which leaves the buffer as it was.
    _written_anew_at_read = !kept;
    if (!kept) {
        // Another layout is read into an object model and written anew, once: the record then keeps that text, so
        // that taking a file out costs what it costs in the component's own layout, not a new writing each time.
        if (!parseXml(text))
            return false;
        // If the new text cannot be written or is refused as well, the object model stays and
        // serves the report instead.
        auto [ok, again] = written(*_receptionReportType);
        if (ok) {
            removeContentMd5LineFeeds(again);
            std::string rewritten;
            csw::base::record_writer(rewritten).u64(again.size()).bytes(again).u64(stop_time).u8(mode);
            kept = restored->take(rewritten, again.size());
        }
    }
    if (kept) {
        _restored = std::move(restored);
        // One form holds the report at a time, and the text replaces any object model, including
        // the one just parsed to rewrite it.
        _receptionReportType.reset();
        _parsed_from_xml = true;
        _file_uri_count = static_cast<std::int32_t>(_restored->counted_entries());
        if (_restored->statistical_reports() != 0)
            OZU_DEBUG(_logger, "size of star report = ", _restored->statistical_reports());
        _tally = text_tally::of(_restored->text());
        _restored_tally_valid = true;
        // The form read is the one stored: a later change is told against it.
        _base = stored_base::restored;
    } else {
        count_parsed_entries();
    }
    setStopTime(stop_time);
    // `changed` is called here even though `setStopTime` may have done so: that method returns
    // early when the time is the same, and the mode has been set since.
    _report_mode = mode;
    changed();
    return true;
}

// Checks the text where it lies and keeps nothing of it. An empty text is refused beforehand, so a
// record of length 0 fails here.
bool rr_parser_receptionReportRequest::check_stored_text(std::string_view text) const
{
    OZU_DEBUG(_logger, "parseXml with string ", csw::logging::excerpt(text));
    if (text.empty()) {
        OZU_ERROR(_logger, "parseXml(): Input string is empty");
        return false;
    }
    return read_or_say_why(_logger, [&] { check_reception_report(text); });
}

// Needs an object model, which a successful `parseXml` leaves. With several statistical reports
// the first one gives the count; with none the count stays as it was.
void rr_parser_receptionReportRequest::count_parsed_entries()
{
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
}

bool rr_parser_receptionReportRequest::parseXml(std::string_view text)
{
    OZU_DEBUG(_logger, "parseXml with string ", csw::logging::excerpt(text));
    if (text.empty()) {
        OZU_ERROR(_logger, "parseXml(): Input string is empty");
        return false;
    }
    // Parsed into a local pointer, so that a text which is refused leaves the present document in
    // place.
    std::unique_ptr<receptionReportType> parsed;
    if (!read_or_say_why(_logger, [&] { parsed = receptionReport_paggr.parse(text); }))
        return false;
    if (!parsed) {
        OZU_ERROR(_logger, "parseXml(): _receptionReportType is NULL. Parse failed");
        return false;
    }
    _receptionReportType = std::move(parsed);
    // The other methods look at `_restored` before the object model, so a text left there would
    // hide the document just parsed.
    _restored.reset();
    _parsed_from_xml = true;
    changed();
    return true;
}

} // namespace ozu
