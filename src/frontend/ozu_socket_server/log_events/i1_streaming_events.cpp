#include "frontend/ozu_socket_server/log_events/i1_streaming_events.h"

#include "control/service_manager/interface/service_manager_types.h"

namespace adp {
namespace {

/// The log's own numbering of a service's availability: 0 over broadcast, 1 over unicast, 2 neither.
std::uint32_t recorded_availability(std::uint32_t availability)
{
    return availability == ozu::AVAILABLE ? 0 : availability == ozu::AVAILABLE_UC ? 1 : 2;
}

} // namespace

StreamingRequestLogEvent::StreamingRequestLogEvent(std::uint64_t seconds, std::uint64_t microseconds,
                                                   const ipaddress& source, const std::string& appInstanceId,
                                                   std::uint32_t type, std::uint32_t serviceHandle)
    : I1StreamingLogEvent("StreamingRequestLogEvent", "[ I1_STREAMING_REQUEST_EVENT ]", 0, seconds, microseconds,
                          source, appInstanceId)
{
    _fields.u8("Type: <", type).u64("Service handle: <", serviceHandle);
}

StreamingNotificationLogEvent::StreamingNotificationLogEvent(std::uint64_t seconds, std::uint64_t microseconds,
                                                             const ipaddress& source, const std::string& appInstanceId,
                                                             std::uint32_t type, std::uint32_t serviceHandle,
                                                             std::uint32_t stalledErrorCode)
    : I1StreamingLogEvent("StreamingNotificationLogEvent", "[ I1_STREAMING_NOTIFICATION_EVENT ]", 1, seconds,
                          microseconds, source, appInstanceId)
{
    _fields.u8("Type: <", type).u64("Service handle: <", serviceHandle).u16("Stalled error code: <", stalledErrorCode);
}

StreamingServiceListLogEvent::StreamingServiceListLogEvent(std::uint64_t seconds, std::uint64_t microseconds,
                                                           const ipaddress& source, const std::string& appInstanceId,
                                                           std::uint32_t totalServices,
                                                           const streaming_service_list_entry& service,
                                                           std::uint16_t index, const std::vector<std::uint32_t>& sais)
    : I1StreamingLogEvent("StreamingServiceListLogEvent", "[ I1_STREAMING_LIST_EVENT ]", 2, seconds, microseconds,
                          source, appInstanceId)
{
    const auto kept = csw::logging::fitting<std::uint16_t>(sais, "SAIs of a service");
    _fields.u16("Total no of services: <", totalServices)
        .u16("Index of service: <", index)
        .sized_text("Service ID length: <", "> Service ID: <", service.serviceId, "")
        .u64("> Service Handle: <", service.serviceHandle, "")
        .u8("> Service Availability: <", recorded_availability(service.serviceAvailability), "")
        .sized_text("> MPD URI length: <", "> MPD URI: <", service.mpdUri, "")
        .u64("> Session start time: <", service.sessionStartTime, "")
        .u64("> Session end time: <", service.sessionEndTime)
        .u16("Number of SAIs: <", kept.size())
        .items("", kept, &csw::base::record_writer::u16);
}

} // namespace adp
