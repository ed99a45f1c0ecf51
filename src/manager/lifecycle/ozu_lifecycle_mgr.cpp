/*
 * Decides, once the components have gone idle, whether the middleware may sleep and until when, or
 * whether the application must come to the foreground. initComponentsAndReadPersistedData collects
 * the components first; handleIdleNotification then asks them for their earliest event, turns it
 * into a wake-up plan, stores the plan and reports it. If the event is too near to sleep, a file
 * event brings the application forward at once, and any other is left to the guard timer. That
 * timer's id, pointer and stopped flag share one mutex, and stopGuardTimer ends its use for good.
 */
#include "manager/lifecycle/ozu_lifecycle_mgr.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/string_constants.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "manager/interface/ozu_manager_notification_interface.h"

#include <algorithm>

namespace ozu {
namespace {

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_mgr);

// With these wake-up modes the application may keep running as it is.
constexpr std::int32_t wakeup_mode_app_registered = 2;
constexpr std::int32_t wakeup_mode_foreground = 4;
/// The stored wake-up plan is 16 bytes (event type, time, foreground); a larger file is not read.
constexpr std::uint64_t max_plan_bytes = 64;

// The answer is stored in the plan, and it also decides what handleIdleNotification does with an
// event that is too near to sleep through.
bool needs_foreground(std::uint32_t event_type)
{
    return event_type == scheduled_event::file_repair || event_type == scheduled_event::file_delivery;
}

/// The event itself, unless service discovery is due more than `threshold` seconds before it.
NextScheduledEvent choose_wakeup(const NextScheduledEvent& event, std::uint64_t discovery_time, std::uint32_t threshold)
{
    // This test must come first: the times are unsigned, so the subtraction below would wrap for
    // an event that lies before the discovery time.
    if (event.eventTime < discovery_time) {
        OZU_DEBUG(logger, "Next Wakeup time is least of comp time: ", event.eventTime);
        return event;
    }
    // With discovery at 1500 and a threshold of 60, an event at 1540 is kept and discovery waits
    // for that wake-up. An event at 1560 or later gives way to a separate wake-up for discovery.
    if (event.eventTime - discovery_time < threshold) {
        OZU_DEBUG(logger, "Next Wakeup time is least of comp time : ", event.eventTime, " SD event pushed to wakeup");
        return event;
    }
    OZU_DEBUG(logger, "Next Wakeup time SD time : ", discovery_time);
    NextScheduledEvent discovery;
    discovery.eventTime = discovery_time;
    discovery.eventType = scheduled_event::service_discovery;
    return discovery;
}

// Both persistData and readPersistedData take the name from here, so a plan is looked for where it
// was stored.
std::string plan_item()
{
    return csw::base::concat(persisted::lifecycle_folder, "/", persisted::lifecycle_file);
}

} // namespace

OzuLifecycleManager::OzuLifecycleManager(std::int32_t wakeupMode, bool whitelistStatus,
                                         ozu_manager_Notification_interface* notifications,
                                         ozu_manager_component_interface* manager)
    : _manager(manager), _notifications(notifications)
{
    init(wakeupMode, whitelistStatus);
}

// Runs inside the constructor, so the guard timer may be counting before any component has been
// collected. Modes 2 and 4 return without it; every other value, 0 included, starts it.
void OzuLifecycleManager::init(std::int32_t wakeupMode, bool whitelistStatus)
{
    OZU_DEBUG(logger, "Lifecycle manager initiated with wakeupMode: ", wakeupMode,
              " and Whitelist Status: ", whitelistStatus);
    if (wakeupMode == wakeup_mode_app_registered || wakeupMode == wakeup_mode_foreground) {
        return;
    }
    OZU_DEBUG(logger, "Middleware is not whitelisted, and wakeupMode is not Foreground and no App is registered ",
              "Starting the background to Foreground timer");
    startBackgroundToForegroundTimer();
}

// Call it once, when the components exist: a second call would add them again and find the stored
// plan already consumed. Returns whether a plan was read; its values are only logged.
bool OzuLifecycleManager::initComponentsAndReadPersistedData()
{
    for (const auto id : {FD_GATEWAY_COMPONENT, FILE_REPAIR_COMPONENT, RECEPTION_REPORTING_COMPONENT}) {
        // An absent component is skipped, so the list holds no empty pointers and
        // getMinNextScheduledTime can use its entries unchecked.
        if (auto component = _manager->getGivenOZUComponent(id)) {
            _trackedComponents.push_back(std::move(component));
        }
    }

    const auto plan = readPersistedData();
    if (!plan) {
        OZU_DEBUG(logger, "No persistent files exist or Failed to read data from persistent file");
        return false;
    }
    OZU_DEBUG(logger, "Persistent Data retrieved Succesfully with values Event Type: ", plan->computedEventType,
              " computedNextWakeupTime: ", plan->computedNextWakeupTime,
              " wakeupInForeground: ", plan->wakeupInForeground);
    return true;
}

// Returns true only when the application has been told that it may sleep. An active component, or
// an event too near to sleep through, gives false.
bool OzuLifecycleManager::handleIdleNotification()
{
    OZU_DEBUG(logger, "All Idle notifications are received");
    const NextScheduledEvent event = getMinNextScheduledTime();
    if (event.compState != 0) {
        startBackgroundToForegroundTimer();
        OZU_DEBUG(logger, "Component in active state, No Idle Notification");
        return false;
    }
    // No component has anything planned, so the application is told 0 as the wake-up time. Nothing
    // is stored and the guard timer is not started.
    if (event.eventTime == 0) {
        sendIdleNotification({});
        return true;
    }

    // Started before the plan is worked out, so the timer runs whether or not the event turns out
    // to be far enough away.
    startBackgroundToForegroundTimer();
    if (const auto plan = computeNextWakeupTime(event)) {
        // Handed to storage before the application hears that it may sleep, since the process may
        // not live long after that.
        persistData(*plan);
        sendIdleNotification(*plan);
        return true;
    }
    if (needs_foreground(event.eventType)) {
        OZU_DEBUG(logger, "Move to Foreground for FD/FR event");
        switchToForeground(foreground_for_file_event);
    } else {
        OZU_DEBUG(logger, "Event time is below threshold, may move to Foreground After BG to FG timer expiry");
    }
    return false;
}

// An active component ends the search at once and its event is returned, whatever its time.
// Otherwise the smallest nonzero time wins, 0 meaning nothing planned: times of 0, 500 and 300
// give 300. On a tie the component collected first is kept.
NextScheduledEvent OzuLifecycleManager::getMinNextScheduledTime() const
{
    NextScheduledEvent earliest;
    for (const auto& component : _trackedComponents) {
        NextScheduledEvent event;
        component->getNextScheduledEvent(event);
        OZU_DEBUG(logger, "Next Scheduled event for Component: ", component->getComponentId(),
                  " eventTime: ", event.eventTime, " _serviceId: ", event._serviceId, " Comp state: ", event.compState,
                  " Event Type: ", event.eventType);
        if (event.compState != 0) {
            return event;
        }
        if (event.eventTime != 0 && (earliest.eventTime == 0 || event.eventTime < earliest.eventTime)) {
            earliest = event;
        }
        OZU_DEBUG(logger, "minNextScheduledTime of components is : ", earliest.eventTime);
    }
    return earliest;
}

// Works in seconds and gives the plan in milliseconds, or nothing if the event is too near. Take
// now 1000, threshold 60, discovery after 500, latency 10 and advance 5. A file delivery at 1200
// comes before discovery at 1500, so the wake-up is 1200 - 10 - 5 = 1185, stored as 1185000 with
// foreground set. An event at 1600 gives way to discovery, so the wake-up is 1490, stored as
// 1490000 without foreground.
std::optional<OzuLifecycleManager::wakeup_plan>
OzuLifecycleManager::computeNextWakeupTime(const NextScheduledEvent& event)
{
    const OzuParamsManager& params = *OzuParamsManager::getInstance();
    const std::uint32_t threshold = params.getShutdownTimeThreshold();
    const std::uint32_t latency = params.getRelaunchLatency();
    const std::int32_t advance = params.getAdvanceWakeupForFiles();
    const auto now = static_cast<std::uint64_t>(CoordinatedTimeService::now().seconds);
    OZU_DEBUG(logger, "thresholdTime is: ", threshold);
    OZU_DEBUG(logger, "currentTime is : ", now);
    OZU_DEBUG(logger, "Relaunch latency is: ", latency);
    OZU_DEBUG(logger, "advanceWakeupForFiles: ", advance);

    const std::uint64_t discovery_time = now + static_cast<std::uint64_t>(params.getServiceDiscoveryWakeupDuration());
    OZU_DEBUG(logger, "nextServiceDiscoveryTime is : ", discovery_time);
    // The unsigned difference wraps for an event already past, and the cast makes it negative
    // again: an event at 990 with now at 1000 is logged as -10.
    OZU_DEBUG(logger,
              "relativeMinNextScheduledTime of components is : ", static_cast<std::int64_t>(event.eventTime - now));
    // Overdue events end here too. Written as a sum, the test cannot wrap for them as a
    // subtraction would.
    if (event.eventTime < now + threshold) {
        OZU_DEBUG(logger, "Next Wakeup time is less than threshold time");
        return std::nullopt;
    }

    const NextScheduledEvent wakeup = choose_wakeup(event, discovery_time, threshold);
    std::uint64_t seconds = wakeup.eventTime - latency;
    OZU_DEBUG(logger, "Next Wakeup with relaunch latency: ", seconds);
    // Only file delivery gets the extra lead; file repair and discovery are advanced by the
    // relaunch latency alone.
    if (wakeup.eventType == scheduled_event::file_delivery) {
        seconds -= static_cast<std::uint64_t>(advance);
        OZU_DEBUG(logger, "Next Wakeup with  advanceWakeupForFiles: ", seconds);
    }
    const wakeup_plan plan{wakeup.eventType, seconds * 1000, needs_foreground(wakeup.eventType)};
    OZU_DEBUG(logger, "Event: ", plan.computedEventType, " nextWakeupTime in ms: ", plan.computedNextWakeupTime,
              " isNextEventBelowThreshold: ", false);
    return plan;
}

void OzuLifecycleManager::sendIdleNotification(const wakeup_plan& plan)
{
    if (_notifications) {
        _notifications->idleNotification(plan.computedNextWakeupTime, plan.wakeupInForeground);
    }
}

void OzuLifecycleManager::switchToForeground(std::uint32_t foregroundType)
{
    if (_notifications) {
        OZU_DEBUG(logger, "Switching to Foreground, FG type ", foregroundType);
        _notifications->switchToForeground(foregroundType == foreground_for_file_event);
    }
}

// The first match in the order file delivery, file repair, reception reporting decides alone. With
// both file delivery and reception reporting active, the application is brought forward at once
// and this call starts no timer.
void OzuLifecycleManager::handleAllAppsDeregistered(const std::vector<std::uint32_t>& activeIds)
{
    OZU_DEBUG(logger, "In OzuLifecycleManager::handleAllAppsDeregistered");
    const auto is_active = [&](std::uint32_t id) {
        return std::find(activeIds.begin(), activeIds.end(), id) != activeIds.end();
    };
    if (is_active(FD_GATEWAY_COMPONENT)) {
        OZU_DEBUG(logger, "FD Component is active");
        switchToForeground(foreground_for_file_event);
    } else if (is_active(FILE_REPAIR_COMPONENT)) {
        OZU_DEBUG(logger, "FR Component is active");
        switchToForeground(foreground_for_file_event);
    } else if (is_active(RECEPTION_REPORTING_COMPONENT)) {
        OZU_DEBUG(logger, "RR Component is active, Start BG to FG timer");
        startBackgroundToForegroundTimer();
    } else {
        OZU_DEBUG(logger, "None of FR/RR/FD is active");
    }
}

void OzuLifecycleManager::startBackgroundToForegroundTimer()
{
    // Held while the id is handed out, so that an immediate expiry cannot clear it first.
    const std::lock_guard lock(_guardTimerMutex);
    if (_guardTimerStopped)
        return;
    // A nonzero id marks a running timer. A further request leaves it alone, so repeated idle
    // rounds cannot keep pushing the expiry back.
    if (_guardTimerId != 0) {
        OZU_DEBUG(logger, "Timer already running, Not Scheduling any timer");
        return;
    }
    const std::uint32_t seconds = OzuParamsManager::getInstance()->getBackgroundToForegroundTimer();
    _guardTimer->schedule(this, _guardTimerId, seconds, 0);
    OZU_DEBUG(logger, "Background to Foreground timer scheduled for: ", seconds, " secs with timerId: ", _guardTimerId);
}

void OzuLifecycleManager::stopGuardTimer()
{
    std::unique_ptr<csw::base::timer> timer;
    {
        const std::lock_guard lock(_guardTimerMutex);
        // From here on startBackgroundToForegroundTimer returns before it reaches the timer
        // pointer, which the move below leaves empty.
        _guardTimerStopped = true;
        _guardTimerId = 0;
        timer = std::move(_guardTimer);
    }
    // Outside the lock, which an expiry under way takes.
    timer.reset();
}

void OzuLifecycleManager::handle_timer_event(csw::base::timer_id)
{
    {
        const std::lock_guard lock(_guardTimerMutex);
        // An expiry that was waiting for the lock while stopGuardTimer ran ends here and no longer
        // reaches the application.
        if (_guardTimerStopped)
            return;
        // Without this the expired timer would still count as running and no later request could
        // schedule it again.
        _guardTimerId = 0;
    }
    OZU_DEBUG(logger, "handle_timer_event: Switching to FG");
    // Called with the mutex released, so the application's handling of it may lead back to
    // startBackgroundToForegroundTimer without a deadlock.
    switchToForeground(foreground_for_guard_timer);
}

void OzuLifecycleManager::persistData(const wakeup_plan& plan)
{
    const std::string item = plan_item();
    OZU_DEBUG(logger, "File name for persist file is ", item);
    std::string data;
    // The order and widths must match the reads in readPersistedData: 4 bytes of type, 8 of time
    // in milliseconds and 4 of foreground flag.
    csw::base::record_writer(data)
        .u32(plan.computedEventType)
        .i64(plan.computedNextWakeupTime)
        .u32(plan.wakeupInForeground);
    csw::base::reliable_data_storage::get_instance().store(item, data);
}

std::optional<OzuLifecycleManager::wakeup_plan> OzuLifecycleManager::readPersistedData()
{
    auto& storage = csw::base::reliable_data_storage::get_instance();
    const std::string item = plan_item();
    OZU_DEBUG(logger, "Trying to read Persistent file: ", item);
    std::string data;
    switch (storage.retrieve(item, data, max_plan_bytes)) {
    case csw::base::retrieve_result::ok:
        break;
    case csw::base::retrieve_result::corrupt:
        // The storage layer's own line shows only at its debug levels.
        OZU_ERROR(logger, "The stored wake-up plan ", csw::base::reliable_data_storage::path_of(item),
                  " is damaged and is not used: its MD5 does not match");
        return std::nullopt;
    default:
        OZU_ERROR(logger, "Failed to read persistent file: ", item);
        return std::nullopt;
    }
    // A plan serves one start only. It is removed before it is unpacked, so a record that proves
    // too short is not met again next time.
    storage.remove(item);

    csw::base::byte_stream_reader stream(data);
    csw::base::record_reader in(stream);
    wakeup_plan plan;
    const char* missing = nullptr;
    // The chain stops at the first field that cannot be read, so the log names where the data ran
    // out: a record of 4 bytes yields the type and reports computedNextWakeupTime.
    if (!in.u32(plan.computedEventType))
        missing = "computedEventType";
    else if (!in.u64(plan.computedNextWakeupTime))
        missing = "computedNextWakeupTime";
    else if (!in.u32(plan.wakeupInForeground))
        missing = "wakeupInForeground";
    if (missing)
        OZU_ERROR(logger, "Failed to unpack ", missing, ": the stored wake-up plan ",
                  csw::base::reliable_data_storage::path_of(item), " is damaged and is not used");
    // A partly filled plan is never handed out; one failed read leaves the caller with no plan at
    // all.
    return in ? std::optional(plan) : std::nullopt;
}

} // namespace ozu
