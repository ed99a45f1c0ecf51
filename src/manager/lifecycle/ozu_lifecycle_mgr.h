#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "foundation/common/csw/timer.h"
#include "foundation/component/pryl_common_interface.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ozu {

class ozu_manager_component_interface;
class ozu_manager_Notification_interface;

/// Decides whether the idle middleware may sleep and when it must wake, and brings the application to the foreground
/// when work cannot wait.
///
/// The manager builds it during start-up, once the timer manager and the parameters exist, and from then on calls it
/// on its own loop. The guard timer expires on the timer manager's loop. No lock is held during a call to another.
class OzuLifecycleManager : public csw::base::timer_callback
{
public:
    // The reasons for `switchToForeground`.
    static constexpr std::uint32_t foreground_for_guard_timer = 0;
    static constexpr std::uint32_t foreground_for_file_event = 1;

    /// Starts the guard timer, unless `wakeupMode` says that the application need not ask for the foreground.
    /// Both interfaces must outlive the object; `notifications` may be null.
    OzuLifecycleManager(std::int32_t wakeupMode, bool whitelistStatus,
                        ozu_manager_Notification_interface* notifications, ozu_manager_component_interface* manager);

    /// Takes hold of the components that have timed work. Returns whether the previous run left a wake-up plan, which
    /// no later start finds again.
    bool initComponentsAndReadPersistedData();

    /// Every component has reported idle. True: the application has been told that the middleware may sleep. False: a
    /// component is busy after all, or its next event is too close.
    bool handleIdleNotification();

    void switchToForeground(std::uint32_t foregroundType);

    /// The last client application has gone while the components of `activeIds` still work.
    void handleAllAppsDeregistered(const std::vector<std::uint32_t>& activeIds);

    /// The middleware is shutting down: cancels the guard timer, waits for an expiry that is under way, and arms it
    /// no more, so that nothing asks for the foreground from then on. The caller holds no lock of the object's.
    void stopGuardTimer();

    void handle_timer_event(csw::base::timer_id timerId) override;

private:
    struct wakeup_plan
    {
        std::uint32_t computedEventType = 0;
        std::uint64_t computedNextWakeupTime = 0; ///< milliseconds of coordinated time
        bool wakeupInForeground = false;
    };

    void init(std::int32_t wakeupMode, bool whitelistStatus);
    void startBackgroundToForegroundTimer();
    void sendIdleNotification(const wakeup_plan& plan);

    /// The earliest event of the components, or the answer of the first that is busy.
    NextScheduledEvent getMinNextScheduledTime() const;

    /// Nothing when the event is too close to sleep.
    static std::optional<wakeup_plan> computeNextWakeupTime(const NextScheduledEvent& event);

    static void persistData(const wakeup_plan& plan);
    static std::optional<wakeup_plan> readPersistedData();

    ozu_manager_component_interface* const _manager;
    ozu_manager_Notification_interface* const _notifications;
    std::vector<csw::base::shared_ptr<PrylCommonInterface>> _trackedComponents;

    std::mutex _guardTimerMutex;
    csw::base::timer_id _guardTimerId = 0; ///< 0 while it is not running
    bool _guardTimerStopped = false;       ///< from `stopGuardTimer` on
    /// Last: destroying it waits for an expiry that is under way. Null once stopped.
    std::unique_ptr<csw::base::timer> _guardTimer = std::make_unique<csw::base::timer>();
};

} // namespace ozu
