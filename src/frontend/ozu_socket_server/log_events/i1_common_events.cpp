/*
 * Builds log records for requests, notifications, pings and pongs, one class for each kind. Each
 * constructor hands the base its name, its bracketed tag, its event number, the time, the source
 * address and the application's id, and then appends its own values, if it has any, to `_fields`.
 * The numbers run from 0 to 8 and none repeats. The appending calls run in the order written, so
 * moving one moves its value in the record.
 */
#include "frontend/ozu_socket_server/log_events/i1_common_events.h"

namespace adp {

using csw::base::record_writer;

CommonReceiveRequestLogEvent::CommonReceiveRequestLogEvent(std::uint64_t seconds, std::uint64_t microseconds,
                                                           const ipaddress& source, const std::string& appInstanceId,
                                                           std::uint32_t type,
                                                           const std::vector<std::string>& serviceClassFilters)
    : I1CommonLogEvent("CommonReceiveRequestLogEvent", "[ I1_COMMON_REQUEST_RECEIVE_EVENT ]", 0, seconds, microseconds,
                       source, appInstanceId)
{
    // The count and the items both come from `kept`, not from the argument, so they agree with
    // each other. The list is fitted to the count's type first, because 8 bits count no further
    // than 255.
    const auto kept = csw::logging::fitting<std::uint8_t>(serviceClassFilters, "service class filters");
    _fields.u8("Type: <", type)
        .u8("Service class filters length: <", kept.size())
        .items("Service class filters: <", kept, &record_writer::text16);
}

// Adds nothing to `_fields`: what the base is given, the time, source and application among it, is
// the whole record.
ServiceUpdateNotificationLogEvent::ServiceUpdateNotificationLogEvent(std::uint64_t seconds, std::uint64_t microseconds,
                                                                     const ipaddress& source,
                                                                     const std::string& appInstanceId)
    : I1CommonLogEvent("ServiceUpdateNotificationLogEvent", "[ I1_SERVICE_UPDATE_NOTIFICATION_EVENT ]", 1, seconds,
                       microseconds, source, appInstanceId)
{}

BroadcastCoverageNotificationLogEvent::BroadcastCoverageNotificationLogEvent(std::uint64_t seconds,
                                                                             std::uint64_t microseconds,
                                                                             const ipaddress& source,
                                                                             const std::string& appInstanceId,
                                                                             std::uint32_t coverage)
    : I1CommonLogEvent("BroadcastCoverageNotificationLogEvent", "[ I1_BROADCAST_COVERAGE_NOTIFICATION_EVENT ]", 2,
                       seconds, microseconds, source, appInstanceId)
{
    _fields.u8("Broadcast notification: <", coverage);
}

ServiceErrorNotificationLogEvent::ServiceErrorNotificationLogEvent(std::uint64_t seconds, std::uint64_t microseconds,
                                                                   const ipaddress& source,
                                                                   const std::string& appInstanceId,
                                                                   std::uint32_t serviceHandle, std::uint32_t errorCode)
    : I1CommonLogEvent("ServiceErrorNotificationLogEvent", "[ I1_SERVICE_ERROR_EVENT ]", 3, seconds, microseconds,
                       source, appInstanceId)
{
    _fields.u64("Service handle: <", serviceHandle).u16("Error code: <", errorCode);
}

SignalLevelNotificationLogEvent::SignalLevelNotificationLogEvent(std::uint64_t seconds, std::uint64_t microseconds,
                                                                 const ipaddress& source,
                                                                 const std::string& appInstanceId,
                                                                 std::int32_t signalLevel, float excessSNR)
    : I1CommonLogEvent("SignalLevelNotificationLogEvent", "[ I1_SIGNAL_LEVEL_EVENT ]", 4, seconds, microseconds, source,
                       appInstanceId)
{
    _fields.u64("Signal level: <", signalLevel).print({"Excess SNR: <", static_cast<double>(excessSNR), "> "});
    // The ratio is added in two steps: `print` above takes the labelled text, with the value as a
    // double, and this takes the float itself. The two have to be changed together.
    _fields.payload().f32(excessSNR);
}

// Takes its time as one `I1TimeStamp`, last, and splits it into seconds and microseconds for the
// base. It is the one class here that passes `id_length::bits32`; the others leave that argument
// out.
NetworkNotificationLogEvent::NetworkNotificationLogEvent(const ipaddress& source, const std::string& appInstanceId,
                                                         std::uint32_t state, I1TimeStamp when)
    : I1CommonLogEvent("NetworkNotificationLogEvent", "[ I1_NETWORK_NOTIFICATION_EVENT ]", 5, when.tv_sec, when.tv_usec,
                       source, appInstanceId, id_length::bits32)
{
    _fields.u8("Network State: <", state);
}

GetPRYLInfoNotificationLogEvent::GetPRYLInfoNotificationLogEvent(std::uint64_t seconds, std::uint64_t microseconds,
                                                                 const ipaddress& source,
                                                                 const std::string& appInstanceId,
                                                                 const std::string& layer1InterfaceVersion,
                                                                 const std::string& networkIdentifier)
    : I1CommonLogEvent("GetPRYLInfoNotificationLogEvent", "[ I1_PRYL_INFO_NOTIFICATION_EVENT ]", 6, seconds,
                       microseconds, source, appInstanceId)
{
    // Each call takes two labels and one string, the first label for the length and the second for
    // the text, so no length is worked out here.
    _fields.sized_text("Layer 1 interface version length: <", "Layer 1 interface version: <", layer1InterfaceVersion)
        .sized_text("Network identifier length: <", "Network identifier: <", networkIdentifier);
}

IssuingPingLogEvent::IssuingPingLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                                         const std::string& appInstanceId, I1TimeStamp pingTime,
                                         I1TimeStamp generationPeriod, I1TimeStamp timeoutPeriod)
    : I1CommonLogEvent("IssuingPingLogEvent", "[ I1_ISSUING_PING_EVENT ]", 7, seconds, microseconds, source,
                       appInstanceId)
{
    // The ping time is one moment split over two fields with the same label, told apart by their
    // unit. The second is the microseconds times 1000: 250000 microseconds become 250000000
    // nanoseconds. Of the two periods, the whole seconds alone are recorded.
    _fields.u64("Ping time stamp: <", pingTime.tv_sec, " seconds > ")
        .u64("Ping time stamp: <", pingTime.tv_usec * 1000, " nanoseconds > ")
        .u64("Ping generation period: <", generationPeriod.tv_sec, " seconds > ")
        .u64("Ping timeout period: <", timeoutPeriod.tv_sec, " seconds > ");
}

ReceivingPongLogEvent::ReceivingPongLogEvent(std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                                             const std::string& appInstanceId, I1TimeStamp pongTime)
    : I1CommonLogEvent("ReceivingPongLogEvent", "[ I1_RECEIVING_PONG_EVENT ]", 8, seconds, microseconds, source,
                       appInstanceId)
{
    // Split as in the ping record: a pong at 12 seconds and 5000 microseconds gives 12 and
    // 5000000. The second number is the part below a second, not the whole time in nanoseconds.
    _fields.u64("Pong time stamp: <", pongTime.tv_sec, " seconds > ")
        .u64("Pong time stamp: <", pongTime.tv_usec * 1000, " nanoseconds > ");
}

} // namespace adp
