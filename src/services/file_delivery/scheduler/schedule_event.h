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

/// A text that the events of one file window share rather than copy each: copying one shares its text, assigning a
/// string makes a text of its own. Reads as the string it holds, empty when it holds none.
class shared_text
{
public:
    shared_text() = default;
    shared_text& operator=(const std::string& text)
    {
        _text = text.empty() ? nullptr : csw::base::make_shared<std::string>(text);
        return *this;
    }
    const std::string& str() const { return _text ? *_text : nothing(); }
    bool empty() const { return str().empty(); }

private:
    static const std::string& nothing()
    {
        static const std::string none;
        return none;
    }

    csw::base::shared_ptr<const std::string> _text;
};

/// One event of the scheduler's timeline. Records are shared by the timeline and the lists of what is running, and are
/// changed only while the timeline is built.
struct ScheduleEventData
{
    std::uint32_t eventType = INVALID;
    std::int32_t serviceId = 0;
    std::uint32_t index = 0; ///< of the session occurrence
    std::uint32_t scheduleVersion = 0;
    shared_text fileURI; ///< shared by the events of one file window
    std::uint64_t eventTime = 0;
    bool noFileSchedule = false; ///< the session's files come without notices of their own
    bool mode = true;            ///< false for a carousel session
    std::uint64_t intervalInSeconds = 0;
    std::uint64_t sessionStopTime = 0; ///< of a carousel interval's occurrence
    shared_text fileMD5;

    /// A start's own end: the time of its stop, or of its occurrence's stop for a carousel interval.
    std::uint64_t endTime = 0;
    /// A session start as the schedule or its override gives it, before the advance wake-up.
    std::uint64_t scheduledTime = 0;
};

using schedule_event_ptr = csw::base::shared_ptr<ScheduleEventData>;
using event_list = std::list<schedule_event_ptr>;

} // namespace ozu
