#pragma once

#include "control/service_discovery/interface/sd_event_data.h"
#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/timer.h"

#include <map>

namespace ozu {

/// Fires named one-shot events in the order of their trigger times, with one timer that is armed for the earliest.
/// Any thread may call. Callbacks run on the given loop and under no lock, so they may call back.
///
/// Where an operation takes a name it means one event: the first waiting one of that name, or else the armed one.
/// An event that has fired is gone, even if its callback has not run yet; removing it does not stop the callback.
class sd_event_scheduler final : public csw::base::timer_callback
{
public:
    using event_ptr = csw::base::shared_ptr<sd_cb_event_data>;

    explicit sd_event_scheduler(csw::base::shared_ptr<csw::base::io_service> loop);
    ~sd_event_scheduler() override;

    /// Gives the event's id, counted from 1. `event` is not empty, and its trigger time must not change from now on.
    /// One whose time has come fires after 100 ms. If the armed event has the same time, the new one goes first.
    std::uint32_t addEvent(event_ptr event);

    /// False if no such event is waiting or armed.
    bool removeEvent(std::uint32_t eventId);
    void removeEventFromEventScheduler(const std::string& name);
    void clearAllEvents();

    bool isThereEventScheduledWithGivenName(const std::string& name);

    // These leave their second argument alone if there is no such event.

    /// `holder` gets a copy without the callback.
    bool getEventWithGivenName(const std::string& name, event_ptr& holder);
    bool getScheduleTimeForGivenEvent(const std::string& name, std::uint64_t& time);

    void handle_timer_event(csw::base::timer_id id) override;

    /// What a search by name logs when there is no armed event, when it has another name, and when it is the one.
    struct pending_texts
    {
        const char* none;
        const char* other;
        const char* found;
    };

private:
    /// Logs `trying` before it waits and `acquired` after.
    std::unique_lock<csw::base::mutex> lock(const char* trying, const char* acquired);
    void invokeEventCallback(const event_ptr& event);
    void scheduleNextEvent();

    // With the lock held.
    event_ptr disarm();
    event_ptr findWaiting(const std::string& name) const;
    event_ptr findPending(const std::string& name, const pending_texts& texts) const;

    csw::base::mutex _mutex;
    std::uint32_t _eventIdCounter = 0;
    std::multimap<std::uint64_t, event_ptr> _scheduleEvents; ///< By trigger time, then by arrival.
    event_ptr _pendingEvent;                                 ///< The armed one, which is not among them.
    csw::base::inbox<sd_event_scheduler> _inbox;
    csw::base::timer _timer; ///< Last, as an expiry uses all the rest.
};

} // namespace ozu
