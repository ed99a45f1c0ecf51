#pragma once

#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/loop_timer.h"
#include "foundation/common/csw/mutex.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace ozu {

class CoordinatedTimeServiceInterface;
struct ozu_ucbc_cb_event_data;

/// Receives the events that come due, on the scheduler's loop.
class ozu_ucbc_cb_event_callback_interface
{
public:
    virtual ~ozu_ucbc_cb_event_callback_interface() = default;
    virtual void handle_event(const csw::base::shared_ptr<ozu_ucbc_cb_event_data>& event) = 0;
};

/// One scheduled event.
struct ozu_ucbc_cb_event_data
{
    std::string event_name;
    std::uint32_t event_id = 0; ///< given by the scheduler, from 1
    std::uint32_t theUnicastRequestMessageID = 0;
    std::uint64_t event_trigger_time = 0; ///< whole seconds of the coordinated time
    csw::base::shared_ptr<ozu_ucbc_cb_event_callback_interface> event_callback;
};

/// Keeps events in order of their trigger time and calls each one's callback once, on the loop given at construction,
/// when it comes due. One timer is armed at a time, for the earliest event. Any thread may add or remove; the list and
/// the timer are guarded by one lock, which is held while the timer is armed (the timer's own lock comes after it). An
/// add or a removal costs a logarithm of the events that wait.
class ozu_ucbc_event_scheduler
{
public:
    explicit ozu_ucbc_event_scheduler(csw::base::shared_ptr<csw::base::io_service> loop);
    ~ozu_ucbc_event_scheduler();

    /// Without one, the time is taken as 0 and each event is due `delaySeconds` after the first.
    void setCoordinatedTimeService(csw::base::shared_ptr<CoordinatedTimeServiceInterface> time);

    /// Due `delaySeconds` from now. Events of equal time fire in the order they were added, the one armed among
    /// them too (an event added later is not put ahead of it). An event that is due already waits a tenth of a
    /// second; one whose timer cannot be armed fires at once, still once.
    void addNewEvent(const std::string& name, std::uint32_t messageId, std::uint32_t delaySeconds,
                     csw::base::shared_ptr<ozu_ucbc_cb_event_callback_interface> callback);

    /// Adds an event that the caller built, with its trigger time set; returns the id it gets.
    std::uint32_t addEvent(csw::base::shared_ptr<ozu_ucbc_cb_event_data> event);
    /// Cancels the event of that id, if it still waits.
    void removeEvent(std::uint32_t eventId);
    /// Cancels every waiting event.
    void clearAllEvents();
    bool hasScheduledEvents() const;

    std::size_t pendingEvents() const;

    /// Whole seconds of the coordinated time; 0 without it.
    std::uint64_t getCurrentTime() const;

private:
    using event_ptr = csw::base::shared_ptr<ozu_ucbc_cb_event_data>;

    /// Arms the timer for the earliest event; when that fails, fires the earliest event now.
    void armForEarliest();
    /// Fires every event that is due, then arms for the rest.
    void fireDueEvents();
    /// Fires the earliest event whatever its time.
    void fireEarliest();
    void fire(const event_ptr& event);

    mutable csw::base::mutex _mutex;
    std::multimap<std::uint64_t, event_ptr> _events;                                            ///< by trigger time
    std::unordered_map<std::uint32_t, std::multimap<std::uint64_t, event_ptr>::iterator> _byId; ///< each of _events
    std::uint32_t _eventIdCounter = 0;
    std::uint64_t _armedFor = 0; ///< trigger time the timer waits for; 0 when idle
    csw::base::shared_ptr<CoordinatedTimeServiceInterface> _time;
    csw::base::loop_timer _timer;
    csw::base::inbox<ozu_ucbc_event_scheduler> _inbox;
};

} // namespace ozu
