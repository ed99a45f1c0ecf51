// The owner's capture requests: a monitor at the delivery client, the service's schedule subscriptions, and files
// that are on the device already.

#include "control/service_manager/interface/service_manager_interface.h"
#include "services/file_delivery/manager/fdcs_proxy.h"
#include "services/file_delivery/manager/mgmnt_pimpl.h"

#include <algorithm>

namespace ozu {
namespace {

fdc::session_id session_of(const download_service_description_type& record)
{
    return {record._session.sourceIpPort, record._session.tsi};
}

std::vector<ipaddressport> channels_of(const download_service_description_type& record)
{
    return {record._channel_list.begin(), record._channel_list.end()};
}

} // namespace

std::uint32_t mgmnt_pimpl::add_request(request_type request, std::uint64_t& handle)
{
    request.request_id = _next_fdm_handle++;
    handle = request.request_id;
    const auto record = _pending_service_list.find(static_cast<std::int32_t>(request.service_id));
    if (record != _pending_service_list.end()) {
        request.session_schedule_handle = record->second.session_handle;
        request.file_schedule_handle = record->second.file_handle;
        request.carousel_interval_handle = record->second.carousel_handle;
    }
    record_request(request);
    // The request of a path whose work was handed over to it goes on with the notices told for the one before, which
    // go with this one now, as its pairs do.
    const auto handed_over =
        std::find_if(_handed_over_requests.begin(), _handed_over_requests.end(), [&](const auto& given) {
            return request.content_type.empty() && std::get<0>(given) == request.service_id &&
                   std::get<1>(given) == request.path;
        });
    if (handed_over != _handed_over_requests.end()) {
        _told_files.request_taken_over(std::get<2>(*handed_over), request.request_id);
        _handed_over_requests.erase(handed_over);
        tell_notices_handed_over(request.service_id, request.path);
    }
    tell_listed_files_of(request);
    OZU_INFO(_logger, "AUTO CAPTURE SVC_id in capture", request.service_id);
    if (!request.content_type.empty()) {
        OZU_INFO(_logger, "Added request fro fdc handle", request.capture_handle);
        return fdm_result::success;
    }
    OZU_INFO(_logger, "Added request for fdc handle", request.capture_handle);
    if (request.request_state == request_kind::automatic)
        OZU_INFO(_logger, "Added request for fdm handle", request.request_id);
    return fdm_result::success;
}

request_type mgmnt_pimpl::monitored_request(const download_service_description_type& description, std::uint32_t kind,
                                            std::uint32_t service_id, const std::string& path)
{
    request_type request;
    request.service_id = service_id;
    request.request_state = kind;
    request.path = path;
    request.capture_handle =
        _fdcs_proxy->monitor(session_of(description), channels_of(description), path, _monitor_option, _mount_type);
    return request;
}

std::uint32_t mgmnt_pimpl::finish_capture_request()
{
    if (storage_available())
        return fdm_result::success;
    OZU_ERROR(_logger, "Mount point is not available", _storage_path);
    pause_all_services();
    return fdm_result::no_storage;
}

void mgmnt_pimpl::scan_stored_elements(std::uint32_t service_id, const std::string& path, bool automatic,
                                       bool& already_downloaded)
{
    if (!_element_table)
        return;
    // The app's links are written to the table's file once, before the app is told of any of them.
    std::vector<std::pair<element_info_entry, bool>> linked;
    {
        const met_batch writes(_element_table.get());
        // The table chooses the elements that the app has no link to yet: those it holds are not copied.
        for (element_info_entry& element :
             _element_table->elements_to_link(path, static_cast<std::int32_t>(service_id), _app_instance_id)) {
            if (automatic && _mount_type == csw::base::file::MOUNT_DESCRIPTOR) {
                OZU_DEBUG(_logger, " file is already downloaded for other APP continue download for this APP");
                already_downloaded = true;
                continue;
            }
            if (_element_table->getTheNumberOfAppsCurrentlyUsingGivenElement(element) == 0 || !copy_reachable(element))
                continue;
            // A copy on another storage, or another app's lent pair, is none of the files of an app that stores on a
            // path: it downloads its own.
            if (!element.serves_capture_to(_mount_type, _storage_path))
                continue;
            // Nor is a copy that is no longer whole in its place: linked and told, the app would count it as had, and
            // its FDT would bring no download of its own.
            if (!copy_whole_in_place(element))
                continue;
            const bool lent = element._mount_point_info == csw::base::file::MOUNT_DESCRIPTOR;
            // The app's own elements of the path go where another file was moved into their place since; one that
            // may be the file there stays, as the linked copy may be the older one.
            const bool associated = associateTheGivenAPPWithGivenElement(
                element, _app_instance_id, lent ? _file_download_mode : told_link_mode(element.content_type));
            if (associated && !lent)
                let_go_of_older_versions(element);
            linked.emplace_back(std::move(element), lent);
        }
    }
    for (auto& [element, lent] : linked) {
        if (lent) {
            OZU_INFO(_logger, "AUTO CAPTURE go ahead and capture", service_id);
            tell_previously_downloaded(service_id, path);
            continue;
        }
        // The owner opens what it is told, so it is told the mapped path.
        element.storage_location = csw::base::file::map_path(
            element.storage_location, static_cast<csw::base::file::mount_type>(element._mount_point_info),
            element._mount_point);
        sendCaptureCompleteNotificationToAPP(element);
    }
}

std::uint32_t mgmnt_pimpl::auto_capture(std::uint32_t service_id, const std::string& path, std::uint64_t& handle,
                                        std::uint32_t reporting_opt_in, const std::list<std::uint32_t>& data_rates,
                                        bool report_progress, bool started_by_other_app, double segment_duration)
{
    const csw::base::scope_lock lock(_api_lock);
    OZU_INFO(_logger, "AUTO CAPTURE CALLED");
    _auto_capture_service_id = service_id;
    if (!_app_cb || !_fdcs_proxy) {
        handle = fdm_no_handle;
        return fdm_result::no_owner;
    }
    const download_service_description_type description = service_record(service_id);
    OZU_INFO(_logger, "Setting fdm pointer in fdcs proxy");
    _fdcs_proxy->set_attached(true);
    request_type request = monitored_request(description, request_kind::automatic, service_id, path);
    request.progress_enabled = report_progress;
    bool already_downloaded = false;
    scan_stored_elements(service_id, path, true, already_downloaded);

    pending_service_record record;
    record.path = path;
    const auto stored = _pending_service_list.find(static_cast<std::int32_t>(service_id));
    bool subscribe_now = false;
    if (stored == _pending_service_list.end()) {
        record.download_started_by_other_app = started_by_other_app;
        if (started_by_other_app && !already_downloaded) {
            OZU_INFO(_logger, " download already started by other app so no need to call FSS");
            request.second_flag = true;
            // Its rides still end as the download that they ride on ends with its file's or its session's withdrawal.
            subscribe(service_id, record, true);
        } else {
            subscribe_now = true;
        }
    } else {
        record = stored->second;
        const bool by_other = record.download_started_by_other_app;
        if (!by_other && !started_by_other_app) {
            OZU_INFO(_logger, " this is a new download");
            const auto active = _active_service_map.find(static_cast<std::int32_t>(service_id));
            if (active != _active_service_map.end() && !active->second.service_schedule_active &&
                _file_session_scheduler && !record.paused) {
                OZU_INFO(_logger,
                         "auto_capture - getPastFileSchedule Request sent to FSS - file_handle: ", record.file_handle);
                _file_session_scheduler->notifyPastFileStartEvents(record.file_handle);
            }
        } else if (!by_other && already_downloaded) {
            OZU_INFO(_logger, " Download started by other APP, but file download completed. So start download for "
                              "this APP");
        } else if (!by_other || (started_by_other_app && !already_downloaded)) {
            request.second_flag = started_by_other_app;
        } else {
            OZU_INFO(_logger, " register with FSS for the session info as this file is not requested by other APP");
            subscribe_now = true;
        }
    }
    if (subscribe_now) {
        subscribe(service_id, record);
        record.download_started_by_other_app = false;
        request.second_flag = false;
    }
    ++record.request_count;
    // The app's choice as it stands now: a later request without the opt-in is the user's opt-out.
    record.reporting_opt_in = reporting_opt_in;
    record.segment_duration = segment_duration;
    record.data_rates = data_rates;
    _pending_service_list[static_cast<std::int32_t>(service_id)] = record;
    if (record.paused && storage_available())
        pause_resume_services(false);
    OZU_DEBUG(_logger, "segment_duration = ", segment_duration, " and num of data rates = ", data_rates.size());
    add_request(request, handle);
    OZU_INFO(_logger, "Added request with reporting enable flag as ", report_progress);
    return finish_capture_request();
}

std::uint32_t mgmnt_pimpl::capture_once(std::uint32_t service_id, const std::string& path, std::uint64_t& handle,
                                        std::uint64_t reporting_opt_in)
{
    const csw::base::scope_lock lock(_api_lock);
    OZU_INFO(_logger, "CAPTURE ONCE CALLED");
    if (!_app_cb || !_fdcs_proxy) {
        handle = fdm_no_handle;
        return fdm_result::no_owner;
    }
    const download_service_description_type description = service_record(service_id);
    OZU_INFO(_logger, "Setting fdm pointer in fdcs proxy");
    _fdcs_proxy->set_attached(true);
    const request_type request = monitored_request(description, request_kind::capture_once, service_id, path);

    pending_service_record record;
    record.path = path;
    const auto stored = _pending_service_list.find(static_cast<std::int32_t>(service_id));
    if (stored == _pending_service_list.end()) {
        subscribe(service_id, record);
    } else {
        record = stored->second;
        const auto active = _active_service_map.find(static_cast<std::int32_t>(service_id));
        if (active != _active_service_map.end() && !active->second.service_schedule_active && _file_session_scheduler &&
            !record.paused) {
            OZU_INFO(_logger,
                     " capture_once - getPastFileSchedule Request sent to FSS - file_handle: ", record.file_handle);
            _file_session_scheduler->notifyPastFileStartEvents(record.file_handle);
        }
    }
    ++record.request_count;
    // A capture once carries no choice of the app's (the gateway passes none): the app's opt-in stands as it is.
    record.reporting_opt_in |= static_cast<std::uint32_t>(reporting_opt_in);
    record.segment_duration = 0;
    _pending_service_list[static_cast<std::int32_t>(service_id)] = record;
    if (record.paused && storage_available())
        pause_resume_services(false);
    add_request(request, handle);
    bool already_downloaded = false;
    scan_stored_elements(service_id, path, false, already_downloaded);
    return finish_capture_request();
}

std::uint32_t mgmnt_pimpl::auto_capture_content_type(std::uint32_t service_id, const std::string& content_type,
                                                     std::uint64_t& handle, std::uint32_t reporting_opt_in)
{
    const csw::base::scope_lock lock(_api_lock);
    OZU_INFO(_logger, "AUTO CAPTURE CALLED FOR CONTENT TYPE");
    if (!_app_cb || !_fdcs_proxy) {
        handle = fdm_no_handle;
        return fdm_result::no_owner;
    }
    const download_service_description_type description = service_record(service_id);
    request_type request = monitored_request(description, request_kind::automatic, service_id, "");
    request.content_type = content_type;
    pending_service_record record;
    const auto stored = _pending_service_list.find(static_cast<std::int32_t>(service_id));
    if (stored == _pending_service_list.end())
        subscribe(service_id, record);
    else
        record = stored->second;
    ++record.request_count;
    record.reporting_opt_in = reporting_opt_in;
    _pending_service_list[static_cast<std::int32_t>(service_id)] = record;
    OZU_INFO(_logger, "Content type : ", content_type);
    return add_request(request, handle);
}

} // namespace ozu
