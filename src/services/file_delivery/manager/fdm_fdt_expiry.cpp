// The expiry of FDTs that still announce awaited files, and the next event that the owner must wake up for.

#include "services/file_delivery/manager/mgmnt_pimpl.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace ozu {
namespace {

constexpr std::uint64_t expiry_margin = 2;

} // namespace

void mgmnt_pimpl::handle_fdt_expiry(std::uint32_t capture_handle, const element_info& element)
{
    OZU_INFO(_logger, "hdl is ", capture_handle);
    // Its FDTs come no more: once neither a file's newest filled element nor an older one is on the air, none is
    // refused a ride for it any more.
    _pending_downloads.element_gone(element._handle);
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
    _fdt_expiry_map.set(static_cast<std::int32_t>(request.service_id), expiry);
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
        result = _fdt_expiry_map.recorded(static_cast<std::int32_t>(service_id), now);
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

void mgmnt_pimpl::record_request(const request_type& request)
{
    if (!_request_table.addRequest(request))
        return;
    _pending_file_list.watchRequest(request.service_id, request.request_id);
    _scheduled_starts.add(_file_session_scheduler.get(), request.service_id, request.path, getCurrentTime());
}

void mgmnt_pimpl::forget_request(const request_type& request)
{
    unrecord_request(request);
    // The files that it covered may be told through fewer requests from now on; the rounds of the others are kept. A
    // notice that came for its path still counts where a request of that path stays, or, of an own request, where
    // another own request still tells the file. A capture by content type, whose path is empty too, is no request of
    // the whole service's.
    if (request.content_type.empty()) {
        request_type same;
        const bool path_stays = _request_table.findPathRequest(request.service_id, request.path, same) &&
                                same.second_flag == request.second_flag;
        _unavailable_rounds.forget(request.service_id, request.path, [&](const std::string& file) {
            const unavailable_notices notices = unavailable_notices_of(request.service_id, file);
            return unavailable_rounds::expected{
                notices.count, path_stays || (!request.second_flag && notices.own_request), !notices.own_request};
        });
    }
    // Another ride of the same path, which the ridden download's notices find, goes on: its files wait as they did. A
    // capture by content type, whose path is empty too, is no ride of the whole service.
    if (request_type still;
        !_request_table.findPathRequest(request.service_id, request.path, still) || !still.second_flag)
        _left_unheard.forget_path(request.service_id, request.path);
}

void mgmnt_pimpl::unrecord_request(const request_type& request)
{
    std::optional<std::uint64_t> next_first;
    const bool last = _request_table.removeByRequestId(request.request_id, next_first);
    _pending_file_list.unwatchRequest(request.service_id, request.request_id);
    if (next_first)
        _pending_file_list.watchRequest(request.service_id, *next_first);
    if (last)
        _scheduled_starts.remove(request.service_id, request.path);
}

fdm_next_event mgmnt_pimpl::next_schedule_event()
{
    // What each path of `fdm_get_next_schedule_event` gives, taken from indices kept as they change, so that the
    // answer costs a logarithm of what is held, and the services that it names. A path is due when its service or
    // file is being received (the services active now are looked at), or its time has passed; its time is the earlier
    // of its FDT expiry and the scheduler's next start. The earliest of all is the earliest FDT expiry of any path,
    // or of any scheduler's start, and the services of a time are those of either with that time.
    const csw::base::scope_lock lock(_api_lock);
    const std::uint64_t now = getCurrentTime();
    fdm_next_event next;
    for (const auto& [service, active] : _active_service_map) {
        const auto service_id = static_cast<std::uint32_t>(service);
        const bool due =
            active.service_schedule_active
                ? _request_table.hasPathRequest(service_id)
                : std::any_of(active.active_files.begin(), active.active_files.end(),
                              [&](const std::string& file) { return _request_table.hasPathRequest(service_id, file); });
        if (due)
            next.add(service_id, true, 0);
    }
    const auto take = [&](std::uint64_t time, std::uint32_t service_id) { next.add(service_id, time < now, time); };
    // The earliest FDT expiry still to come of a path's request, two seconds on, with every service that has it.
    _pending_file_list.eachEarliestFdtExpiry(
        now, [&](std::uint64_t expiry, std::uint32_t service_id) { take(expiry + expiry_margin, service_id); });
    // A path of a service with a recorded expiry still to come, and none of its own, has the recorded one. Such a
    // time lies at most two seconds on; each is a look-up. The recorded times that have passed are cleared, as the
    // walk of every path cleared them.
    _fdt_expiry_map.forget_before(now);
    _fdt_expiry_map.each_from(now, [&](std::uint64_t recorded, std::int32_t service) {
        const auto service_id = static_cast<std::uint32_t>(service);
        if (_pending_file_list.hasWatchedRequestWithoutExpiry(service_id, now))
            take(recorded, service_id);
    });
    if (!_file_session_scheduler)
        return next;
    // The scheduler's starts that have passed are due, and the earliest of the others counts with its services.
    _scheduled_starts.refresh(*_file_session_scheduler, now);
    std::optional<std::uint64_t> first_to_come;
    _scheduled_starts.each([&](std::uint64_t time, std::uint32_t service_id) {
        if (time >= now) {
            if (first_to_come && time != *first_to_come)
                return false;
            first_to_come = time;
        }
        take(time, service_id);
        return true;
    });
    return next;
}

} // namespace ozu
