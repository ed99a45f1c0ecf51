#pragma once

#include "frontend/ozu_socket_server/log_events/i1_log_event.h"

#include <vector>

// Packet 6. Each constructor takes the time, the source and the app instance id first, unless it says otherwise.

namespace adp {

/// Sub packet 0. `type`: 0 and 1 start and stop signal-level monitoring, 2 and 3 register for and deregister from
/// network notifications, 4 sets service class filters (the only one with filters), 5 asks for the middleware's
/// information.
class CommonReceiveRequestLogEvent : public I1CommonLogEvent
{
public:
    CommonReceiveRequestLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                                 const std::string& appInstanceId, std::uint32_t type,
                                 const std::vector<std::string>& serviceClassFilters);
};

/// Sub packet 1: services or file download states have changed.
class ServiceUpdateNotificationLogEvent : public I1CommonLogEvent
{
public:
    ServiceUpdateNotificationLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                                      const std::string& appInstanceId);
};

/// Sub packet 2. `coverage` is 1 in broadcast coverage, else 0.
class BroadcastCoverageNotificationLogEvent : public I1CommonLogEvent
{
public:
    BroadcastCoverageNotificationLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                                          const std::string& appInstanceId, std::uint32_t coverage);
};

/// Sub packet 3: an error reply or notification.
class ServiceErrorNotificationLogEvent : public I1CommonLogEvent
{
public:
    ServiceErrorNotificationLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                                     const std::string& appInstanceId, std::uint32_t serviceHandle,
                                     std::uint32_t errorCode);
};

/// Sub packet 4.
class SignalLevelNotificationLogEvent : public I1CommonLogEvent
{
public:
    SignalLevelNotificationLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                                    const std::string& appInstanceId, std::int32_t signalLevel, float excessSNR);
};

/// Sub packet 5: a roaming notification; `state` 0 in the home network, 1 outside. Unlike every other event its
/// app instance id has a 32-bit length, and its arguments come in their own order.
class NetworkNotificationLogEvent : public I1CommonLogEvent
{
public:
    NetworkNotificationLogEvent(const ipaddress& source, const std::string& appInstanceId, std::uint32_t state,
                                I1TimeStamp when);
};

/// Sub packet 6: the middleware's information reply.
class GetPRYLInfoNotificationLogEvent : public I1CommonLogEvent
{
public:
    GetPRYLInfoNotificationLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                                    const std::string& appInstanceId, const std::string& layer1InterfaceVersion,
                                    const std::string& networkIdentifier);
};

/// Sub packet 7. Of the two periods only the whole seconds are recorded.
class IssuingPingLogEvent : public I1CommonLogEvent
{
public:
    IssuingPingLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                        const std::string& appInstanceId, I1TimeStamp pingTime, I1TimeStamp generationPeriod,
                        I1TimeStamp timeoutPeriod);
};

/// Sub packet 8.
class ReceivingPongLogEvent : public I1CommonLogEvent
{
public:
    ReceivingPongLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                          const std::string& appInstanceId, I1TimeStamp pongTime);
};

} // namespace adp
