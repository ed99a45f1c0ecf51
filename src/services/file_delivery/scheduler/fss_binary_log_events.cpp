/*
 * Fills the scheduler's diagnostic events: two binary packets, for a start and a stop, and two
 * plain text ones. A packet is complete once constructed: the shared base writes the time stamp,
 * then the derived constructor appends its own fields in the order of its calls.
 */
#include "services/file_delivery/scheduler/fss_binary_log_events.h"

namespace ozu {
namespace {

constexpr std::uint16_t fss_packet_id = 10;
constexpr std::uint8_t fss_packet_version = 0;
constexpr std::size_t longest_text = 0xFFFF;

// The result is a view into `text`, not a copy, so it must not outlive that string. A URI of 70000
// bytes yields its first 65535; a shorter or empty one comes back whole, as position 0 is always
// in range.
std::string_view cut(const std::string& text)
{
    return std::string_view(text).substr(0, longest_text);
}

} // namespace

FSSLogEvent::FSSLogEvent(const char* class_name, std::string_view tag, std::uint8_t sub_packet,
                         csw::base::time_spec when)
    : packet_event(class_name, tag, {fss_packet_id, sub_packet, fss_packet_version})
{
    _fields.u64("Time stamp: <", when.seconds, " seconds > ");
}

FSSEventStarted::FSSEventStarted(csw::base::time_spec when, std::uint32_t scheduleType, const std::string& serviceId,
                                 std::uint64_t serviceHandle, const std::string& fileURI,
                                 std::uint64_t advanceWakeupForFiles, std::uint64_t suppressReceptionTime,
                                 std::uint64_t wakeUpIntervalTime)
    : FSSLogEvent("FSSEventStarted", "[ FSS_EVENT_STARTED_EVENT ]", 0, when)
{
    // The values of `fss_schedule_type` (0, 1 and 4) fit the one byte written here; a new one must
    // stay below 256.
    _fields.u8("Schedule type: <", scheduleType)
        .sized_text("Service ID length: <", "Service ID: <", cut(serviceId))
        .u64("Service handle: <", serviceHandle)
        .sized_text("File URI length: < ", "File URI: <", cut(fileURI))
        .u64("Advance wake up for files: <", advanceWakeupForFiles)
        .u64("Suppress reception time: <", suppressReceptionTime)
        .u64("Wake up Interval time: <", wakeUpIntervalTime);
}

FSSEventStopped::FSSEventStopped(csw::base::time_spec when, std::uint32_t scheduleType, std::uint32_t scheduleReason,
                                 const std::string& serviceId, std::uint64_t serviceHandle, const std::string& fileURI)
    : FSSLogEvent("FSSEventStopped", "[ FSS_EVENT_STOPPED_EVENT ]", 1, when)
{
    // The reason sits between the type and the service ID, where a start has nothing, so the
    // sub-packet number (0 or 1) must tell the two layouts apart.
    _fields.u8("Schedule type: <", scheduleType)
        .u8("Schedule reason: <", scheduleReason)
        .sized_text("Service ID length: <", "Service ID: <", cut(serviceId))
        .u64("Service handle: <", serviceHandle)
        .sized_text("File URI length: < ", "File URI: <", cut(fileURI));
}

fss_process_schedule_event::fss_process_schedule_event()
    : text_event({"[FSS_PROCESS_SCHEDULE_EVENT]", "Received Schedule update."})
{}

// The event type is given as its number, not its name.
fss_handle_schedule_event::fss_handle_schedule_event(std::int32_t serviceId, std::int32_t eventType)
    : text_event({"[FSS_HANDLE_SCHEDULE_EVENT]", "Service ID:", serviceId, "Schedulec EventType", eventType})
{}

} // namespace ozu
