// Broadcast coverage, and the scheduler's hints of files and carousel intervals to come.

#include "services/file_delivery/manager/mgmnt_pimpl.h"

namespace ozu {

void mgmnt_pimpl::broadcastCoverageNotification(bc_coverage_state_enum state)
{
    const std::uint32_t previous = _coverage_state;
    OZU_DEBUG(_logger, "Received broadcast coverage notification with state = ", state, ". Previous state was ",
              previous, ". This FDM belongs to ", _owner_name, " app_root: ", _app_root);
    if (state == previous) {
        OZU_ERROR(_logger, "Coverage state is ", state,
                  ", which is same as the cached state. Ignoring this duplicate notification");
        return;
    }
    const std::uint64_t now = getCurrentTime();
    const std::uint64_t changed = _coverage_change_time;
    _coverage_state = state;
    _coverage_change_time = now;
    const bool leaving = state == OUT_OF_COVERAGE && previous == IN_COVERAGE;
    const bool returning = state == IN_COVERAGE && previous == OUT_OF_COVERAGE;
    if (!leaving && !returning)
        return;
    OZU_DEBUG(_logger,
              leaving ? "Moved from IN-Coverage to OUT-of-Coverage." : "Moved from OUT-of-Coverage to IN-Coverage.");
    if (!_file_session_scheduler)
        return;
    const auto intervals = _active_interval_map;
    for (const auto& [service, interval] : intervals) {
        const auto service_id = static_cast<std::uint32_t>(service);
        std::uint64_t duration = 0;
        if (!_file_session_scheduler->getCarouselIntervalInSeconds(service_id, interval.session_index, duration)) {
            OZU_ERROR(_logger, "Could not read interval duration. Proceeding with reset");
            OZU_DEBUG(_logger, "Resetting intervals for service ", service_id,
                      " and session index = ", interval.session_index);
        } else {
            OZU_DEBUG(_logger, "Current time: ", now, " Coverage received time:", changed,
                      " Interval duration: ", duration);
            if (duration >= now - changed) {
                OZU_DEBUG(_logger, "Difference between current time and last coverage received time is <= than "
                                   "interval duration. Not calling reset intervals");
                continue;
            }
            OZU_DEBUG(_logger, "Difference between current time and last coverage received time is more than "
                               "interval duration. Calling reset intervals");
        }
        _file_session_scheduler->resetCarouselIntervals(service_id, interval.session_index);
        if (!returning)
            continue;
        const auto record = _pending_service_list.find(service);
        if (record == _pending_service_list.end() || record->second.carousel_handle == 0) {
            OZU_ERROR(_logger, "Did not find handle for intervals for service: ", service_id,
                      ". Not requesting FSS to start intervals");
            continue;
        }
        OZU_DEBUG(_logger, "Found handle for intervals for service: ", service_id,
                  ". Requesting FSS to start intervals");
        _file_session_scheduler->notifyPastCarouselIntervalEvents(record->second.carousel_handle);
    }
}

void mgmnt_pimpl::hintFile(std::uint32_t service_id, const std::string& file_uri)
{
    if (!_request_table.hasPathRequestCovering(service_id, file_uri)) {
        OZU_INFO(_logger, "File Schedule hinted for uri : ", file_uri, ". No Pending monitor");
        return;
    }
    const auto active = _active_service_map.find(static_cast<std::int32_t>(service_id));
    if (active == _active_service_map.end() || active->second.active_file_count == 0)
        return;
    OZU_DEBUG(_logger, "Hint added for service id ", service_id, " and file uri ", file_uri);
    active->second.hint_pending = true;
    active->second.hinted_file_uri = file_uri;
    active->second.service_schedule_active = false;
}

void mgmnt_pimpl::hintCarouselInterval(std::uint32_t service_id, std::uint32_t session_index)
{
    OZU_INFO(_logger, "hint carousel interval Called");
    _hint_interval_map[static_cast<std::int32_t>(service_id)].session_index = session_index;
}

} // namespace ozu
