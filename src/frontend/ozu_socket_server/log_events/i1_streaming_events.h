#pragma once

#include "frontend/ozu_socket_server/log_events/i1_log_event.h"

#include <vector>

// Packet 7. Each constructor takes the time, the source and the app instance id first.

namespace adp {

/// Sub packet 0. `type`: 0 registration, 1 deregistration, 2 service list, 3 start, 4 stop, 5 opt-in, 6 opt-out.
class StreamingRequestLogEvent : public I1StreamingLogEvent
{
public:
    StreamingRequestLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                             const std::string& appInstanceId, std::uint32_t type, std::uint32_t serviceHandle);
};

/// Sub packet 1. `type`: 0 started, 1 stopped, 2 MPD updated, 3 stalled, the only one with an error code.
class StreamingNotificationLogEvent : public I1StreamingLogEvent
{
public:
    StreamingNotificationLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                                  const std::string& appInstanceId, std::uint32_t type, std::uint32_t serviceHandle,
                                  std::uint32_t stalledErrorCode);
};

/// One service of a streaming service list, as the list reply has it.
struct streaming_service_list_entry
{
    std::uint32_t serviceHandle = 0;
    std::string serviceId;
    std::uint32_t serviceAvailability = 0;
    std::string mpdUri;
    std::uint64_t sessionStartTime = 0;
    std::uint64_t sessionEndTime = 0;
};

/// Sub packet 2: one service of a list reply, `index` counting from 1. The availability is recorded with 1 and 2
/// exchanged, and any value above 2 as 2; each SAI as its low 16 bits.
class StreamingServiceListLogEvent : public I1StreamingLogEvent
{
public:
    StreamingServiceListLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                                 const std::string& appInstanceId, std::uint32_t totalServices,
                                 const streaming_service_list_entry& service, std::uint16_t index,
                                 const std::vector<std::uint32_t>& sais);
};

} // namespace adp
