#include "control/ozu_params/interface/ozu_params_manager_interface.h"
#include "control/platform_services/interface/http_client_manager_interface.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "foundation/common/csw/concat.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/vkosal/utilities.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "services/reception_reporting/reception_reporting.h"
#include "services/reception_reporting/reception_reporting_adaptors.h"
#include "services/reception_reporting/reception_reporting_log_events.h"
#include "services/reception_reporting/rr_parser_receptionReportRequest.h"

#include <iterator>

namespace ozu {

using csw::base::scope_lock;

namespace {

constexpr char multipart_type[] = "multipart/mixed; boundary=frontier";
constexpr char mime_header[] = "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=frontier\n\n";
constexpr char part_header[] = "--frontier\r\nContent-Type: text/xml\r\n\r\n";
constexpr char mime_end[] = "--frontier--\r\n";

/// Whether a report of that mode gets a part of the body: STAR-ONLY always, the others when they list files.
bool gets_part(std::uint32_t mode, const rr_parser_receptionReportRequest& report)
{
    if (mode == RR_MODE_STAR_ONLY)
        return true;
    return (mode == RR_MODE_STAR_ALL || mode == RR_MODE_RACK) && report.hasFileUris();
}

/// The reports leave their queue for a report file, or for none: each is noted gone from the service's stored reports
/// (`note_gone`), and loses its stored number, which no later change then names.
template <typename NoteGone>
void let_go(rr_report_queue& reports, const NoteGone& note_gone)
{
    for (const auto& report : reports) {
        if (!report)
            continue;
        note_gone(report);
        report->_stored_id = 0;
    }
    reports.clear();
}

/// A draw below `count`, which is not 0.
std::size_t random_index(std::size_t count)
{
    return static_cast<std::size_t>(static_cast<std::uint64_t>(vkosal_rand()) % count);
}

} // namespace

bool keep_report_folder_in_storage(const std::string& path)
{
    std::string folder;
    csw::base::file::get_parent_directory(path, folder);
    return csw::base::file::clear_folder_places(folder, csw::base::file::map_path("", report_file_mount_type),
                                                csw::base::file::clearing::links_alone);
}

void reception_reporting::postReceptionReport(const std::int32_t& serviceId, const std::int32_t& queueIndex)
{
    OZU_INFO(_logger, "reception report posting report start... id: ", serviceId);
    scope_lock hold(_mutex);
    const auto queues = _reception_report_service_map.find(serviceId);
    const bool known = queues != _reception_report_service_map.end() && queueIndex >= 0 &&
                       static_cast<std::size_t>(queueIndex) < queues->second.size();
    OZU_INFO(_logger, "size of the report ", known ? queues->second[queueIndex].size() : 0);
    OZU_INFO(_logger, "reception report queue index ", queueIndex);
    if (!known || queues->second[queueIndex].empty())
        return;

    const PostReceptionReporting* procedure = procedure_of(serviceId);
    if (procedure == nullptr)
        return;

    rr_report_queue& queue = queues->second[queueIndex];
    std::string fileName;
    const bool written = write_report_file(serviceId, queue, true, fileName);
    OZU_DEBUG(_logger, "reception report posting report done writing file... ", serviceId);
    if (!written && !queue.empty() && queueIndex != WAIT_UPLOAD)
        wait_for_next_upload(serviceId, queue, queues->second[WAIT_UPLOAD]);
    if (written && procedure->_serviceUriList.empty()) {
        OZU_ERROR(_logger, "No Service URI found in postReceptionReport for service id ", serviceId);
        csw::base::file::remove(csw::base::file::map_path(fileName, report_file_mount_type));
        clean_up_all_reports(serviceId);
        isIdle();
        return;
    }
    if (written) {
        upload_mime_file(serviceId, fileName);
        const auto records = _retry_map.find(serviceId);
        if (records != _retry_map.end() && !records->second.empty() && records->second.back().fileName == fileName)
            records->second.back().queueIndex = queueIndex;
    }
    // Last, so that a restart finds either the reports or the file that holds them: the record of the reports gone
    // and of the file's name is appended before this returns, and the file is written whole only past the log's bound.
    store_changes(serviceId);
    isIdle();
}

void reception_reporting::wait_for_next_upload(std::int32_t serviceId, rr_report_queue& from, rr_report_queue& upload)
{
    // A file that could not be written: its reports wait for the service's next upload, and are stored there.
    for (const auto& report : from)
        note_report(serviceId, report, WAIT_UPLOAD);
    upload.insert(upload.end(), from.begin(), from.end());
    from.clear();
}

void reception_reporting::upload_reports_immediately_after_restart(std::int32_t)
{
    OZU_DEBUG(_logger, "upload_reports_immediately_after_restart");
    scope_lock hold(_mutex);
    for (const auto& [serviceId, adp] : _serviceToAdpMap) {
        const auto list = _reports_to_upload_immediately.find(serviceId);
        if (list != _reports_to_upload_immediately.end() && !list->second.empty())
            upload_reports_immediately_for_serviceId(serviceId);
    }
}

void reception_reporting::upload_reports_at_once_of(std::int32_t serviceId)
{
    scope_lock hold(_mutex);
    // The procedure may have left again since this was posted: the reports then wait for its return.
    if (procedure_of(serviceId) != nullptr)
        upload_reports_immediately_for_serviceId(serviceId);
}

void reception_reporting::upload_reports_immediately_for_serviceId(const std::int32_t& serviceId)
{
    scope_lock hold(_mutex);
    const auto list = _reports_to_upload_immediately.find(serviceId);
    OZU_INFO(_logger, "reception report posting report start... id: ", serviceId);
    OZU_INFO(_logger, "size of the report ", list == _reports_to_upload_immediately.end() ? 0 : list->second.size());
    if (list == _reports_to_upload_immediately.end() || list->second.empty())
        return;
    std::string fileName;
    if (write_report_file(serviceId, list->second, false, fileName)) {
        upload_mime_file(serviceId, fileName);
    } else if (!list->second.empty()) {
        const auto queues = _reception_report_service_map.find(serviceId);
        if (queues != _reception_report_service_map.end() && queues->second.size() == RR_QUEUE_COUNT)
            wait_for_next_upload(serviceId, list->second, queues->second[WAIT_UPLOAD]);
        list->second.clear();
    }
    store_changes(serviceId);
}

bool reception_reporting::write_report_file(std::int32_t serviceId, rr_report_queue& reports, bool ownMode,
                                            std::string& fileName)
{
    // A name that a file waiting for its retry still has is passed over: that file is posted again. After a restart
    // the count begins again below the names of the restored files, so those are looked up, not searched for.
    do {
        fileName = csw::base::concat(report_file_folder, report_file_prefix, _reportFileCounter++, ".mime");
    } while (_retry_file_names.count(fileName) != 0);
    const std::string path = csw::base::file::map_path(fileName, report_file_mount_type);
    OZU_DEBUG(_logger, "reception report going to create report with file name ", path);
    if (!keep_report_folder_in_storage(path))
        return false;
    csw::base::file::remove(path);
    // The count begins again with each run, so a folder left at the name would fail the report that takes it in every
    // run: it is moved aside, with its line.
    csw::base::file::clear_place(path, csw::base::file::place_kind::file);

    OZU_DEBUG(_logger, "reception report posting report prepared headers... id: ", serviceId);
    std::string content = mime_header;
    OZU_DEBUG(_logger, "reception report posting report start writing file... id: ", serviceId);
    OZU_INFO(_logger, "reception report total number of reports going to be aggregated for service ", serviceId, " is ",
             static_cast<std::int32_t>(reports.size()));
    bool any = false;
    for (const auto& report : reports) {
        if (!report)
            continue;
        if (ownMode)
            OZU_DEBUG(_logger, "reception report posting report - report type is ", report->getReportMode());
        const std::uint32_t mode = ownMode ? report->getReportMode() : get_report_mode_for_serviceId(serviceId);
        if (!gets_part(mode, *report))
            continue;
        OZU_DEBUG(_logger, "reception report posting report writing file content type... id: ", serviceId);
        content += part_header;
        OZU_DEBUG(_logger, "reception report posting report writing file part... id: ", serviceId);
        const auto [built, text] = report->createXmlString();
        if (built) {
            OZU_DEBUG(_logger, "reception report posting report writing file part contents for service id: ", serviceId,
                      " is: ", text);
            content += text;
            content += '\n';
        }
        any = true;
    }
    content += mime_end;

    const auto note_gone = [this, serviceId](const auto& report) { note_report_gone(serviceId, report); };
    if (!any) {
        let_go(reports, note_gone);
        OZU_INFO(_logger, "reception report neither creating report locally nor posting as fileURI is not found");
        return false;
    }
    OZU_DEBUG(_logger, "reception report posting report writing file to disk... id: ", serviceId, "report ", content);
    if (!ozu_utils::writeGivenStringtoGivenFileLocation(path, content)) {
        OZU_ERROR(_logger, "file write failed for reception reporting!");
        csw::base::file::remove(path);
        return false;
    }
    let_go(reports, note_gone);
    return true;
}

void reception_reporting::upload_mime_file(const std::int32_t& serviceId, const std::string& fileName)
{
    OZU_DEBUG(_logger, "reception_reporting::upload_mime_file ", fileName, " for ServiceId=", serviceId);
    const PostReceptionReporting* procedure = procedure_of(serviceId);
    if (procedure == nullptr)
        return;
    const auto& uris = procedure->_serviceUriList;
    if (uris.empty()) {
        OZU_ERROR(_logger, "No Service URI found in postReceptionReport for service id ", serviceId);
        isIdle();
        return;
    }
    const std::size_t k = random_index(uris.size());
    OZU_INFO(_logger, "reception report posting report generated random service URI index ", k);

    retry_info record;
    record.urlList.assign(uris.begin(), uris.end());
    record.tryUrlList = record.urlList;
    const std::string uri = record.urlList[k];
    record.tryUrlList.erase(record.tryUrlList.begin() + static_cast<std::ptrdiff_t>(k));
    record.fileName = fileName;
    const csw::base::time_spec now = current_time();
    record.requestTime = static_cast<std::uint64_t>(now.seconds);
    record.requestTimeMicroseconds = static_cast<std::uint64_t>(now.microseconds());

    keep_retry(serviceId, std::move(record));
    log_upload_attempt(serviceId, *procedure, uri);
    OZU_INFO(_logger, "reception report posting report right before posting to Android: ", uri);
    const apn_info apn = apn_of(serviceId);
    if (_mgr == nullptr) {
        OZU_ERROR(_logger, "reception_reporting::upload_mime_file  _mgr is nil");
        return;
    }
    _httpClientManager = _mgr->get_http_client(apn.apnName);
    if (!_httpClientManager) {
        OZU_ERROR(_logger, "getHttpClient Failed inside reception reporting");
        return;
    }
    sendActiveNotification();
    post_report_file(serviceId, uri, _retry_map[serviceId].back(), _httpClientManager, apn);
}

void reception_reporting::keep_retry(std::int32_t serviceId, retry_info record)
{
    _retry_file_names.insert(record.fileName);
    auto& records = _retry_map[serviceId];
    if (!records.empty()) {
        OZU_INFO(_logger, "reception report posting report updating retry info for the service ", serviceId);
    } else {
        OZU_DEBUG(_logger, "reception report posting report creating new retry info for whole service ", serviceId);
        OZU_INFO(_logger, "reception report posting report size of url size ", record.urlList.size());
        OZU_INFO(_logger, "reception report posting report size of try url size:  ", record.tryUrlList.size());
    }
    const std::string name = record.fileName;
    note_retry_name(serviceId, name, true);
    records.push_back(std::move(record));
    _retry_positions[serviceId].emplace(name, std::prev(records.end()));
}

bool reception_reporting::post_report_file(std::int32_t serviceId, const std::string& uri, retry_info& record,
                                           const csw::base::shared_ptr<http_client_manager_interface>& client,
                                           const apn_info& apn)
{
    if (!client)
        return false;
    // The host reads the file at the name, links followed: a file that a link, a folder or a FIFO replaced since it was
    // written or last posted is moved aside, with its line, and one that is gone is given up, at every post and retry.
    // A link out of the storage that stays in the folder's place leaves everything there as it is, with its line.
    const std::string path = csw::base::file::map_path(record.fileName, report_file_mount_type);
    const bool ours = keep_report_folder_in_storage(path);
    const auto found = ours ? csw::base::file::look_at(path).what : csw::base::file::file_state::kind::none;
    if (found != csw::base::file::file_state::kind::regular) {
        if (ours && found == csw::base::file::file_state::kind::none)
            OZU_ERROR(_logger, "reception report file ", path, " is gone and is not posted");
        else if (ours)
            csw::base::file::clear_place(path, csw::base::file::place_kind::file);
        const std::string name = record.fileName;
        handle_retries_used_up(name, serviceId);
        return false;
    }
    http_request request;
    request.url = uri;
    request.headers["Content-Type"] = multipart_type;
    request.storeInFile = true;
    request.body = record.fileName;
    if (_paramsManager != nullptr) {
        request.connectionTimeout = _paramsManager->getHTTPClientTimeout();
        request.dataTimeout = _paramsManager->getHTTPClientTimeout();
        request.networkConstraint = _paramsManager->getNetworkConstraintForADP();
    }
    request.apnName = apn.apnName;
    request.networkCapabilities = apn.networkCapabilities;
    request.profileIndex = static_cast<std::uint32_t>(apn.profileIndex);
    request.apnFeatureName = apn.apnFeature;
    // The answer may come before `post` returns, and may drop the record: it is not touched after the call.
    request.messageId = client->getMessageID();
    set_retry_message(serviceId, record, request.messageId);
    OZU_INFO(_logger, " reception report post for url ", uri, " msgID ", request.messageId, " service ", serviceId);
    return client->post(request, _httpClientCallback);
}

void reception_reporting::log_upload_attempt(std::int32_t serviceId, const PostReceptionReporting& procedure,
                                             const std::string& uri)
{
    const apn_info apn = apn_of(serviceId);
    csw::logging::log_event(ReceptionReportingUploadAttempt(
        current_time(), get_service_id_string(serviceId), static_cast<std::uint64_t>(serviceId),
        report_mode_of(procedure), uri, procedure._offsetTime, procedure._randomTimePeriod, apn.apnFeature));
}

std::uint32_t reception_reporting::get_report_mode_for_serviceId(const std::int32_t& serviceId) const
{
    const PostReceptionReporting* procedure = procedure_of(serviceId);
    return procedure ? report_mode_of(*procedure) : RR_MODE_RACK;
}

reception_reporting::apn_info reception_reporting::apn_of(std::int32_t serviceId) const
{
    apn_info apn;
    if (!_sdDatabase ||
        !_sdDatabase->get_apn_info(serviceId, apn.apnFeature, apn.networkCapabilities, apn.apnName, apn.profileIndex)) {
        OZU_ERROR(_logger, "No APN available for service ", serviceId);
        return apn_info{};
    }
    return apn;
}

} // namespace ozu
