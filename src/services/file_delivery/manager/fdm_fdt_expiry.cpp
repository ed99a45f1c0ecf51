// The expiry of FDTs that still announce awaited files, and the next event that the owner must wake up for.

#include "services/file_delivery/manager/mgmnt_pimpl.h"

namespace ozu {
namespace {

constexpr std::uint64_t expiry_margin = 2;

} // namespace

void mgmnt_pimpl::handle_fdt_expiry(std::uint32_t capture_handle, const element_info& element)
{
    OZU_INFO(_logger, "hdl is ", capture_handle);
    request_type request;
    if (!_request_table.findByCaptureHandle(capture_handle, request)) {
        OZU_INFO(_logger, "No Matching requests found for monitor callback");
        return;
    }
    if (!_capture_callback_map.contains(element._handle)) {
        OZU_ERROR(_logger, " could not found match in call back map for el_id: ", element._handle);
        return;
    }
    const std::uint64_t expiry = getCurrentTime() + expiry_margin;
    OZU_INFO(_logger, "setting fdt expiry time ", expiry, "for service", request.service_id);
    _fdt_expiry_map[static_cast<std::int32_t>(request.service_id)] = expiry;
}

std::uint64_t mgmnt_pimpl::get_minimum_fdt_expiry(std::uint32_t service_id, const std::string& file_uri)
{
    request_type request;
    const bool found = _request_table.findByServiceAndPath(service_id, file_uri, request);
    return minimum_fdt_expiry_of(service_id, found ? &request : nullptr);
}

std::uint64_t mgmnt_pimpl::minimum_fdt_expiry_of(std::uint32_t service_id, const request_type* request)
{
    const std::uint64_t now = getCurrentTime();
    std::uint64_t upcoming = 0;
    bool any = false;
    const bool found =
        request && _pending_file_list.nextFdtExpiryOfRequest(service_id, request->request_id, now, upcoming, any);
    std::uint64_t result = 0;
    if (found) {
        OZU_DEBUG(_logger, " minimum FDT expiry time is ", upcoming);
        result = upcoming + expiry_margin;
        OZU_DEBUG(_logger, " updated minimum FDT expiry time is ", result);
    } else {
        if (!any)
            OZU_DEBUG(_logger, " There are no pending FDTs in list for the service ");
        std::uint64_t& recorded = _fdt_expiry_map[static_cast<std::int32_t>(service_id)];
        if (recorded < now)
            recorded = 0;
        result = recorded;
    }
    OZU_DEBUG(_logger, " minimum FDT expiry time is ", result);
    return result;
}

bool mgmnt_pimpl::fdm_get_next_schedule_event(std::uint32_t service_id, const std::string& file_uri,
                                              std::uint64_t& time)
{
    const csw::base::scope_lock lock(_api_lock);
    request_type request;
    const bool found = _request_table.findByServiceAndPath(service_id, file_uri, request);
    return next_event_of(service_id, file_uri, found ? &request : nullptr, time);
}

bool mgmnt_pimpl::next_event_of(std::uint32_t service_id, const std::string& file_uri, const request_type* request,
                                std::uint64_t& time)
{
    OZU_DEBUG(_logger, "entering fdm_get_next_schedule_event for service: ", service_id, "file URI: ", file_uri);
    time = 0;
    if (is_file_in_active_service(service_id, file_uri))
        return true;
    const std::uint64_t fdt = minimum_fdt_expiry_of(service_id, request);
    const std::uint64_t scheduled =
        _file_session_scheduler ? _file_session_scheduler->getNextFileStartTime(service_id, file_uri) : 0;
    OZU_DEBUG(_logger, "fdt time: ", fdt, "fss time: ", scheduled);
    if (fdt == 0 && scheduled == 0)
        return false;
    time = fdt == 0 ? scheduled : scheduled == 0 ? fdt : std::min(fdt, scheduled);
    return time < getCurrentTime();
}

fdm_next_event mgmnt_pimpl::next_schedule_event()
{
    // One hold of the lock for every request, and each request is read in place: no copy of it, and no look-up of it
    // by its path.
    const csw::base::scope_lock lock(_api_lock);
    fdm_next_event next;
    _request_table.eachFirstPathRequest([&](const request_type& request) {
        std::uint64_t time = 0;
        const bool due = next_event_of(request.service_id, request.path, &request, time);
        next.add(request.service_id, due, time);
    });
    return next;
}

} // namespace ozu
