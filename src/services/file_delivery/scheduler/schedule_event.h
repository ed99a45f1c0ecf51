#pragma once

#include "foundation/common/csw/shared_ptr.h"

#include <cstdint>
#include <list>
#include <string>

namespace ozu {

enum ScheduleEventType : std::uint32_t
{
    INVALID = 0,
    START_SESSION = 1,
    STOP_SESSION = 2,
    START_FILE = 3,
    STOP_FILE = 4,
    HINT_FILE = 5,
    START_CAROUSEL_INTERVAL = 6,
    HINT_CAROUSEL_INTERVAL = 7
};

/// "INVALID" for any value that is no event type.
const char* eventTypeToString(std::uint32_t type);

/// The URI and MD5 of a file, which the events of its windows share rather than copy each: copying one shares its
/// texts. Reads as empty texts and id 0 when it holds none, as for an event of no file. The id stands for the URI
/// within its service: the scheduler gives one id to each URI it holds, so that finding a file's events compares
/// numbers, not URIs.
class file_texts
{
public:
    file_texts() = default;
    file_texts(const std::string& uri, const std::string& md5, std::uint64_t id)
        : _texts(csw::base::make_shared<const texts>(texts{uri, md5, id}))
    {}
    const std::string& uri() const { return _texts ? _texts->uri : nothing(); }
    const std::string& md5() const { return _texts ? _texts->md5 : nothing(); }
    std::uint64_t id() const { return _texts ? _texts->id : 0; }
    /// Shared by every copy of these texts and by no other texts while any copy lives; null when it holds none.
    const void* identity() const { return _texts.get(); }
    /// The slot that the scheduler keeps what it gathers of the file in, shared by every copy; `no_slot` until given.
    static constexpr std::uint32_t no_slot = ~std::uint32_t{0};
    std::uint32_t slot() const { return _texts ? _texts->slot : no_slot; }
    void keepSlot(std::uint32_t slot) const
    {
        if (_texts)
            _texts->slot = slot;
    }

private:
    struct texts
    {
        std::string uri;
        std::string md5;
        std::uint64_t id;
        mutable std::uint32_t slot = no_slot; ///< the scheduler's, beside the texts, which never change
    };
    static const std::string& nothing()
    {
        static const std::string none;
        return none;
    }

    csw::base::shared_ptr<const texts> _texts;
};

/// One event of the scheduler's timeline. Records are shared by the timeline and the lists of what is running, and are
/// changed only while the timeline is built. A timeline may hold many thousands, so a record holds only what its
/// events use, each field once, in 72 bytes.
struct ScheduleEventData
{
    std::uint16_t eventType = INVALID;
    bool noFileSchedule = false; ///< the session's files come without notices of their own
    bool mode = true;            ///< false for a carousel session
    std::int32_t serviceId = 0;
    std::uint32_t index = 0; ///< of the session occurrence
    std::uint32_t scheduleVersion = 0;
    file_texts file; ///< of a file's events
    std::uint64_t eventTime = 0;
    /// A start's own end: the time of its stop, or of its occurrence's stop for a carousel interval.
    std::uint64_t endTime = 0;
    /// A session start as the schedule or its override gives it, before the advance wake-up.
    std::uint64_t scheduledTime = 0;
    std::uint64_t intervalInSeconds = 0; ///< of a carousel session's start and its intervals
    /// Its place among the events of its service that the scheduler indexes, while the timeline holds it.
    std::uint32_t serviceSlot = 0;
    /// The slot of its service's windows, which the scheduler gives it as it is made.
    std::uint32_t windowsSlot = 0;
};

using schedule_event_ptr = csw::base::shared_ptr<ScheduleEventData>;
using event_list = std::list<schedule_event_ptr>;

/// What the sort of the timeline reads of one event: its time and type, and its place in the list before the sort.
struct event_sort_key
{
    std::uint64_t time;
    std::uint32_t type;
    std::uint32_t place;
};

/// Asks the processor for the records of a list of events some events ahead of a walk along it, so that a walk of
/// many reads each as it comes to it rather than waiting on it: the records lie wherever they were made, the list's
/// nodes mostly one after another. Stays valid while the nodes ahead stay in the list.
class record_prefetch
{
public:
    static constexpr int lead = 8;

    explicit record_prefetch(const event_list& events) : _ahead(events.begin()), _end(events.end())
    {
        for (int n = 0; n < lead; ++n)
            step();
    }
    /// For each event that the walk passes.
    void step()
    {
        if (_ahead == _end)
            return;
        __builtin_prefetch(_ahead->get());
        ++_ahead;
    }

private:
    event_list::const_iterator _ahead;
    event_list::const_iterator _end;
};

} // namespace ozu
