#pragma once

#include "control/service_discovery/interface/sd_event_scheduler_interface.h"
#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/timer.h"

#include <map>
#include <set>
#include <string>
#include <unordered_map>

namespace ozu {

/// Fires the events with one timer that is armed for the earliest. The waiting events are indexed by time, by id and by
/// name: an add, a removal, a look-up and an expiry cost a logarithm of the events held, never a walk of them.
class sd_event_scheduler final : public sd_event_scheduler_interface, public csw::base::timer_callback
{
public:
    explicit sd_event_scheduler(csw::base::shared_ptr<csw::base::io_service> loop);
    ~sd_event_scheduler() override;

    std::uint32_t addEvent(event_ptr event) override;
    bool removeEvent(std::uint32_t eventId) override;
    /// Looks among the events of its trigger time alone.
    bool removeEvent(const sd_cb_event_data& event) override;
    void removeEventFromEventScheduler(const std::string& name) override;
    void clearAllEvents() override;
    bool isThereEventScheduledWithGivenName(const std::string& name) override;
    bool getEventWithGivenName(const std::string& name, event_ptr& holder) override;
    bool getScheduleTimeForGivenEvent(const std::string& name, std::uint64_t& time) override;

    void handle_timer_event(csw::base::timer_id id) override;

    /// What a search by name logs when there is no armed event, when it has another name, and when it is the one.
    struct pending_texts
    {
        const char* none;
        const char* other;
        const char* found;
    };

private:
    /// Where a waiting event stands: its trigger time, then the order of its arrival.
    using slot = std::pair<std::uint64_t, std::uint64_t>;
    /// The id and the name are kept as the event was added, so that the indexes follow it whatever becomes of it.
    struct waiting_event
    {
        event_ptr event;
        std::uint32_t id = 0;
        std::string name;
    };

    /// Logs `trying` before it waits and `acquired` after.
    std::unique_lock<csw::base::mutex> lock(const char* trying, const char* acquired);
    /// Runs the callback of `event`, fired while the events cleared so far were `clearings`: one that waited on the
    /// loop while the events were cleared (the stop) is dropped.
    void invokeEventCallback(const event_ptr& event, std::uint64_t clearings);
    void scheduleNextEvent();

    // With the lock held.
    void enqueue(const event_ptr& event);
    event_ptr dequeue(std::map<slot, waiting_event>::iterator waiting);
    event_ptr disarm();
    event_ptr findWaiting(const std::string& name) const;
    event_ptr findPending(const std::string& name, const pending_texts& texts) const;

    csw::base::mutex _mutex;
    std::uint32_t _eventIdCounter = 0;
    std::uint64_t _arrivals = 0;
    std::uint64_t _clearings = 0;                                 ///< How often every event was cleared.
    std::map<slot, waiting_event> _scheduleEvents;                ///< The earliest first.
    std::unordered_map<std::uint32_t, slot> _slotOfId;            ///< Of each waiting event.
    std::unordered_map<std::string, std::set<slot>> _slotsOfName; ///< Of the waiting events of each name.
    event_ptr _pendingEvent;                                      ///< The armed one, which is not among them.
    csw::base::inbox<sd_event_scheduler> _inbox;
    csw::base::timer _timer; ///< Last, as an expiry uses all the rest.
};

} // namespace ozu
