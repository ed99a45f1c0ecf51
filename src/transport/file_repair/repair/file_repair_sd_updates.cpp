#include "foundation/common/csw/logging/log_tags.h"
#include "transport/file_repair/repair/file_repair.h"
#include "transport/file_repair/repair/file_repair_failures.h"

namespace ozu {

FileRepairAdpMonitorImpl::FileRepairAdpMonitorImpl(services_sink onAdpUpdate, services_sink onSdpUpdate)
    : _logger(csw::logging::get_logger(log_tag::ozu_fr)),
      _onAdpUpdate(std::move(onAdpUpdate)),
      _onSdpUpdate(std::move(onSdpUpdate))
{}

void FileRepairAdpMonitorImpl::update(const sd_notice& value)
{
    OZU_DEBUG(_logger, "Notification received from service discovery to File Repair");
    if (value.type == MONITOR_ADP_UPDATE) {
        _onAdpUpdate(value.services);
        OZU_INFO(_logger, "File Repair ADP update notification has been placed on ioservice using post");
    } else if (value.type == MONITOR_SERVICE_UPDATE) {
        _onSdpUpdate(value.services);
        OZU_INFO(_logger, "File Repair SDP update notification has been placed on ioservice using post");
    } else {
        OZU_ERROR(_logger, "Notification received from Service Discovery to File Repair is not for ADP/SDP update");
    }
}

void FileRepair::handleSdpUpdates(const std::shared_ptr<const sd_notice::service_set>& named)
{
    OZU_DEBUG(_logger, "File repair handling SDP updates notification");
    if (named) {
        for (const std::int32_t serviceId : *named)
            forgetSdp(static_cast<std::uint32_t>(serviceId));
    } else {
        forgetSdps();
    }
    if (!_sdDatabase)
        return;
    sd_serviceDescription_database_interface::fragment_map<sd_sdp> sdps;
    named ? _sdDatabase->get_sdp_params_of(*named, sdps) : _sdDatabase->get_sdp_params(sdps);
    keepSdps(sdps);
}

void FileRepair::keepSdps(const sd_serviceDescription_database_interface::fragment_map<sd_sdp>& sdps)
{
    for (const auto& [handle, sdp] : sdps) {
        const auto serviceId = static_cast<std::uint32_t>(handle);
        const auto [kept, added] = _serviceToSdpMap.emplace(serviceId, sdp);
        if (added && kept->second)
            _servicesByTsi.emplace(kept->second->_fluteTsi, serviceId);
    }
}

void FileRepair::forgetSdp(std::uint32_t serviceId)
{
    const auto kept = _serviceToSdpMap.find(serviceId);
    if (kept == _serviceToSdpMap.end())
        return;
    if (kept->second)
        _servicesByTsi.erase({kept->second->_fluteTsi, serviceId});
    _serviceToSdpMap.erase(kept);
}

void FileRepair::forgetSdps()
{
    _serviceToSdpMap.clear();
    _servicesByTsi.clear();
}

void FileRepair::handleAdpUpdate(const std::shared_ptr<const sd_notice::service_set>& named)
{
    OZU_DEBUG(_logger, "File repair handling ADP updates notification");
    if (named) {
        for (const std::int32_t serviceId : *named)
            _serviceToAdpMap.erase(static_cast<std::uint32_t>(serviceId));
    } else {
        _serviceToAdpMap.clear();
    }
    if (_sdDatabase) {
        sd_serviceDescription_database_interface::fragment_map<sd_adp> adps;
        named ? _sdDatabase->get_adp_params_of(*named, adps) : _sdDatabase->get_adp_params(adps);
        validateAdpServiceUris(adps, _serviceToAdpMap);
    }

    // A failure response removes its repair's timers, and a new back-off adds one: walk a copy, of the named
    // services' timers alone when the update names them.
    std::vector<std::pair<csw::base::timer_id, std::uint64_t>> waiting;
    const auto take = [&](csw::base::timer_id timerId) {
        waiting.emplace_back(timerId, _mapTimerIdRepairId.at(timerId).repairId);
    };
    if (named) {
        for (const std::int32_t serviceId : *named) {
            const auto service = static_cast<std::uint32_t>(serviceId);
            for (auto timer = _backoffTimersOfService.lower_bound({service, 0});
                 timer != _backoffTimersOfService.end() && timer->first == service; ++timer)
                take(timer->second);
        }
    } else {
        for (const auto& [timerId, waits] : _mapTimerIdRepairId)
            take(timerId);
    }
    std::vector<csw::base::timer_id> replaced;
    for (const auto& entry : waiting) {
        // Named, not bound, since the lambda below captures them.
        const csw::base::timer_id timerId = entry.first;
        const std::uint64_t repairId = entry.second;
        if (_mapTimerIdRepairId.count(timerId) == 0) {
            continue;
        }
        FileRepairReformedMessage* record = findReformedMessage(repairId);
        if (record == nullptr) {
            OZU_ERROR(_logger, "Repair id ", repairId, " not found, continuing with next repair id");
            continue;
        }
        const std::uint32_t serviceId = record->serviceId;
        const auto fail = [&](std::uint32_t reason) {
            _timer.unschedule(timerId);
            eraseBackoffTimer(timerId);
            sendFileRepairFailureResponse(repairId, reason);
        };
        std::uint64_t offsetTime = 0;
        std::uint64_t randomTimePeriod = 0;
        if (!getTimeParametersFromADP(serviceId, offsetTime, randomTimePeriod)) {
            OZU_INFO(_logger, "ADP paramaters are not retrieved after ADP notifications for service id ", serviceId);
            fail(REASON_NO_REPAIR_PARAMETERS);
            continue;
        }
        if (offsetTime == record->offsetTime && randomTimePeriod == record->randomTimePeriod) {
            continue;
        }
        std::uint64_t backoffTime = 0;
        if (!createBackoffTime(serviceId, offsetTime, randomTimePeriod, backoffTime)) {
            OZU_ERROR(_logger, "Backoff time is not created after ADP notifications for service id ", serviceId);
            fail(REASON_WINDOW_PASSED);
            continue;
        }
        const std::uint64_t now = nowSeconds();
        const std::int64_t elapsed = static_cast<std::int64_t>(now - record->backoffStartTime);
        _timer.unschedule(timerId);
        if (static_cast<std::int64_t>(backoffTime) <= elapsed) {
            // The entry stays, so that the posted expiry finds the repair and starts it.
            setBackoffDeadline(record->elementId, now);
            handle_timer_event(timerId);
            continue;
        }
        const std::uint64_t delay = static_cast<std::uint64_t>(static_cast<std::int64_t>(backoffTime) - elapsed);
        replaced.push_back(timerId);
        record->offsetTime = offsetTime;
        record->randomTimePeriod = randomTimePeriod;
        record->backoffTime = backoffTime;
        record->backoffStartTime = now;
        setBackoffDeadline(record->elementId, now + delay);
        scheduleBackoffTimer(repairId, delay);
    }
    for (const csw::base::timer_id timerId : replaced) {
        eraseBackoffTimer(timerId);
    }
}

} // namespace ozu
