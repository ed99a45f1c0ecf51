// Pausing the services while the storage is away, resuming them when it is back, session starts and the storage
// root.

#include "services/file_delivery/manager/fdcs_proxy.h"
#include "services/file_delivery/manager/mgmnt_pimpl.h"

namespace ozu {

// Brings each pending service to the wanted state. One whose flag already matches is skipped, so a
// repeated pause or resume does not stop, subscribe or request it a second time.
void mgmnt_pimpl::pause_resume_services(bool pause)
{
    OZU_DEBUG(_logger, "size of pending service list : ", _pending_service_list.size());
    for (auto& [service, record] : _pending_service_list) {
        if (record.paused == pause)
            continue;
        record.paused = pause;
        const auto service_id = static_cast<std::uint32_t>(service);
        if (!pause) {
            OZU_DEBUG(_logger, "resume service_id :  ", service_id);
            // Requests that only ride on another application's download hear the withdrawals alone, as before, and
            // ask for no reception of their own: the capturing application's ends the service's.
            if (!record.download_started_by_other_app)
                request_service(service_id);
            subscribe(service_id, record, record.download_started_by_other_app);
            continue;
        }
        OZU_DEBUG(_logger, "pause service_id :  ", service_id);
        stop_session_for_reception(service_id);
        withdraw_subscription(record);
        // Set by any request of the service, even one that has no captures: it decides whether the
        // session and schedule records below are cleared.
        bool found = false;
        for (const request_type& request : _request_table.requestsOfService(service_id)) {
            found = true;
            // Every request's captures lose their storage, not only the first's.
            for (const std::uint32_t capture : _pending_file_list.getCaptureHandlesOfRequest(request.request_id)) {
                if (_fdcs_proxy)
                    _fdcs_proxy->mount_update_close_files(capture);
                // The entries are fetched before `removeRequest` drops the request from the
                // capture, because their element handles are needed to erase the waiting captures.
                std::vector<pending_file_entry> entries;
                _pending_file_list.getFilesByCaptureHandle(capture, entries);
                for (const pending_file_entry& entry : entries)
                    erase_waiting_capture(entry.element._handle);
                _pending_file_list.removeRequest(capture, request.request_id);
            }
        }
        // With no request the service still stays marked paused and unsubscribed, but its active
        // session, schedule and FDT expiry entries are left as they are.
        if (!found) {
            OZU_ERROR(_logger, " !!!!!! could not find fdm handle for service id    ", service_id);
            continue;
        }
        OZU_DEBUG(_logger, " found service ID ", service_id, "  in request table");
        _active_service_map.erase(service);
        _file_schedule_info.erase(service);
        _fdt_expiry_map.set(service, 0);
    }
}

void mgmnt_pimpl::start_session(std::uint32_t service_id, bool no_file_schedule, std::uint32_t session_index)
{
    OZU_INFO(_logger, "start Session Called");
    // Creates the entry when the service has none, as after a pause erased it. Sessions add up:
    // starts with indexes 3 and then 5 raise the count by two, append both to the running list and
    // leave 5 as the current index.
    active_service_entry& entry = _active_service_map[static_cast<std::int32_t>(service_id)];
    ++entry.session_count;
    entry.service_schedule_active = no_file_schedule;
    entry.session_index = session_index;
    entry.running_sessions.push_back(session_index);
    join_started_session(service_id, session_index);
    // The session is recorded and joined before this check, so `storage_lost` runs with it in
    // place. The app is not told of the start on this path.
    if (!storage_available()) {
        storage_lost(service_id);
        return;
    }
    // With a file schedule the start ends here: no `session_started` for the app and no reception
    // requested.
    if (!no_file_schedule)
        return;
    OZU_INFO(_logger, "No file schedule so resume download");
    if (_app_cb)
        _app_cb->session_started(service_id);
    request_service(service_id);
}

std::uint32_t mgmnt_pimpl::set_storage_location(const std::string& storage_root)
{
    const csw::base::scope_lock lock(_api_lock);
    OZU_DEBUG(_logger, "set storage location with mount point ", storage_root);
    // The new root is kept even when the call returns `no_storage`. Success resumes nothing here;
    // paused services wait for `resume_or_pause_on_mount_point`.
    _storage_path = storage_root;
    if (storage_available())
        return fdm_result::success;
    OZU_ERROR(_logger, "Mount point is not available", storage_root);
    pause_all_services();
    return fdm_result::no_storage;
}

// Acts on the storage state found at the call and on all services, whichever app instance is
// named. The lock spans the check and what follows, so `set_storage_location` cannot change the
// root in between.
void mgmnt_pimpl::resume_or_pause_on_mount_point(const std::string& app_instance_id)
{
    const csw::base::scope_lock lock(_api_lock);
    (void)app_instance_id;
    if (!storage_available()) {
        OZU_ERROR(_logger, "Mount point is not available pause the active services ", _storage_path);
        pause_all_services();
        return;
    }
    OZU_ERROR(_logger, "Mount point is available resume all paused services", _storage_path);
    resume_all_services();
}

} // namespace ozu
