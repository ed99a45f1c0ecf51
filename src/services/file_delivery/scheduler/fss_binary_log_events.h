#pragma once

#include "foundation/common/csw/logging/events.h"
#include "foundation/common/csw/time_value.h"

#include <cstdint>
#include <string>

// The scheduler's diagnostic events. The two with packet id 10 also reach the modem's diagnostic channel.

namespace ozu {

enum fss_schedule_type : std::uint32_t
{
    fss_file_schedule = 0,
    fss_session_schedule = 1,
    fss_carousel_schedule = 4
};

/// The scheduler's packets: their time stamp is in whole seconds, and texts longer than 65535 bytes are cut.
class FSSLogEvent : public csw::logging::packet_event
{
protected:
    FSSLogEvent(const char* class_name, std::string_view tag, std::uint8_t sub_packet, csw::base::time_spec when);
};

/// A session, a file or a carousel has started.
class FSSEventStarted : public FSSLogEvent
{
public:
    FSSEventStarted(csw::base::time_spec when, std::uint32_t scheduleType, const std::string& serviceId,
                    std::uint64_t serviceHandle, const std::string& fileURI, std::uint64_t advanceWakeupForFiles,
                    std::uint64_t suppressReceptionTime, std::uint64_t wakeUpIntervalTime);
};

/// A session, a file or a carousel has stopped.
class FSSEventStopped : public FSSLogEvent
{
public:
    FSSEventStopped(csw::base::time_spec when, std::uint32_t scheduleType, std::uint32_t scheduleReason,
                    const std::string& serviceId, std::uint64_t serviceHandle, const std::string& fileURI);
};

class fss_process_schedule_event : public csw::logging::text_event
{
public:
    fss_process_schedule_event();
};

class fss_handle_schedule_event : public csw::logging::text_event
{
public:
    fss_handle_schedule_event(std::int32_t serviceId, std::int32_t eventType);
};

} // namespace ozu
