#pragma once

#include "control/service_discovery/interface/sd_event_data.h"

namespace ozu {

/// The named one-shot events of service discovery, which fire in the order of their trigger times on the service
/// discovery manager's loop. Any thread may call; callbacks run under no lock, so they may call back.
///
/// Where an operation takes a name it means one event: the first waiting one of that name, or else the armed one.
/// An event that has fired is gone, even if its callback has not run yet; removing it does not stop the callback.
class sd_event_scheduler_interface
{
public:
    using event_ptr = csw::base::shared_ptr<sd_cb_event_data>;

    virtual ~sd_event_scheduler_interface() = default;

    /// Gives the event's id, counted from 1. `event` is not empty, and its trigger time must not change from now on.
    /// One whose time has come fires after 100 ms. If the armed event has the same time, the new one goes first.
    virtual std::uint32_t addEvent(event_ptr event) = 0;

    /// False if no such event is waiting or armed.
    virtual bool removeEvent(std::uint32_t eventId) = 0;
    /// The same for an event that was added, found by its trigger time as well.
    virtual bool removeEvent(const sd_cb_event_data& event) { return removeEvent(event._eventId); }
    virtual void removeEventFromEventScheduler(const std::string& name) = 0;
    virtual void clearAllEvents() = 0;

    virtual bool isThereEventScheduledWithGivenName(const std::string& name) = 0;

    // These leave their second argument alone if there is no such event.

    /// `holder` gets a copy without the callback.
    virtual bool getEventWithGivenName(const std::string& name, event_ptr& holder) = 0;
    virtual bool getScheduleTimeForGivenEvent(const std::string& name, std::uint64_t& time) = 0;
};

} // namespace ozu
