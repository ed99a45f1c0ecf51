/*
 * Builds the diagnostic events that record a file repair from its scheduling to its end. Each
 * constructor fills `_fields`, which gathers two forms of the same event side by side: a readable
 * text and a binary payload. The base class writes the time stamp first and the derived
 * constructors append their own fields after it. The order of the calls is therefore the layout of
 * the packet, and moving, adding or removing one changes what a reader of the packets has to
 * expect.
 */
#include "transport/file_repair/responses/file_repair_binary_log_events.h"

namespace ozu {
namespace {

constexpr std::uint16_t file_repair_packet_id = 11;
constexpr std::uint8_t file_repair_packet_version = 1;
constexpr std::size_t longest_text = 0xFFFF;
constexpr std::uint32_t md5_width = 26;

// Gives a view into `text`, not a copy, so the string must outlive its use. A text of 70000 bytes
// is reduced to its first 65535; a shorter one is kept whole.
std::string_view cut(const std::string& text)
{
    return std::string_view(text).substr(0, longest_text);
}

// `print` reaches only the text form, so the number is put into the payload by a separate call.
// Both are needed to keep the two forms in step.
void real(csw::logging::event_fields& fields, std::string_view open, double value)
{
    fields.print({open, value, csw::logging::event_fields::usual_close});
    fields.payload().f64(value);
}

// Shared by the schedule, cancel and summary events, so a change here alters the layout of all
// three. The HTTP response event writes these fields itself, because its response code stands
// between the service handle and the file URI.
void service_and_file(csw::logging::event_fields& fields, const std::string& serviceId, std::uint64_t serviceHandle,
                      const std::string& fileUri)
{
    fields.sized_text("Service ID length: <", "Service ID: <", cut(serviceId))
        .u64("Service handle: <", serviceHandle)
        .sized_text("File URI length: <", "File URI: < ", cut(fileUri));
}

} // namespace

// `sub_packet` tells the events apart under the common packet id: 0 for schedule, 1 for cancel, 2
// for HTTP response and 3 for summary. `time_close` is the text that follows the seconds, and it
// differs between events.
FileRepairLogEvent::FileRepairLogEvent(const char* class_name, std::string_view tag, std::uint8_t sub_packet,
                                       csw::base::time_spec when, std::string_view time_close)
    : packet_event(class_name, tag, {file_repair_packet_id, sub_packet, file_repair_packet_version})
{
    _fields.u64("Time stamp: <", static_cast<std::int64_t>(when.seconds), time_close);
}

FileRepairScheduleDecision::FileRepairScheduleDecision(csw::base::time_spec when, const std::string& serviceId,
                                                       std::uint64_t serviceHandle, const std::string& fileUri,
                                                       const std::string& md5, std::uint64_t receivedPercent,
                                                       double threshold, std::uint64_t fdtExpiry,
                                                       std::uint64_t offsetTime, std::uint64_t randomTimePeriod,
                                                       std::uint64_t backoffTime)
    : FileRepairLogEvent("FileRepairScheduleDecision", "[ FILE_REPAIR_SCHEDULE_DECISION_EVENT ]", 0, when,
                         " seconds > ")
{
    service_and_file(_fields, serviceId, serviceHandle, fileUri);
    // The text shows the digest as given, while the payload gets it in a field of fixed width,
    // with no length in front as the other texts have.
    _fields.print({"MD5: <", md5, "> "}).payload().padded(md5, md5_width);
    _fields.u64("Percentage of received symbols: <", receivedPercent);
    real(_fields, "File repair threshold: <", threshold);
    _fields.u64("FDT expiry: ", fdtExpiry)
        .u64("Offset time ", offsetTime)
        .u64("Random time period: <", randomTimePeriod)
        .u64("Backoff time: <", backoffTime);
}

// The reason code comes before the service fields, directly after the time stamp. It is written
// with `u8`, so codes need to stay within 0 to 255.
FileRepairCancelDecision::FileRepairCancelDecision(csw::base::time_spec when, std::uint32_t reasonCode,
                                                   const std::string& serviceId, std::uint64_t serviceHandle,
                                                   const std::string& fileUri)
    : FileRepairLogEvent("FileRepairCancelDecision", "[ FILE_REPAIR_CANCEL_DECISION_EVENT ]", 1, when, " seconds > ")
{
    _fields.u8("Reason code: <", reasonCode);
    service_and_file(_fields, serviceId, serviceHandle, fileUri);
}

FileRepairHTTPResponse::FileRepairHTTPResponse(csw::base::time_spec when, csw::base::time_spec requestTime,
                                               const std::string& serviceId, std::uint64_t serviceHandle,
                                               const std::string& fileUri, std::uint16_t responseCode,
                                               const std::string& apn, std::int32_t fileRepairType,
                                               csw::base::time_spec availabilityTime, const std::string& baseUrl,
                                               const std::string& byteRangeLocationUri,
                                               const std::string& requestByteRange)
    : FileRepairLogEvent("FileRepairHTTPResponse", "[ FILE_REPAIR_HTTP_RESPONSE_EVENT ]", 2, when, " secs > ")
{
    _fields.u64("Request time stamp: <", static_cast<std::int64_t>(requestTime.seconds), " secs> ")
        .sized_text("Service ID length: <", "Service ID: <", cut(serviceId))
        .u64("Service handle: <", serviceHandle)
        .u16("Response code: <", responseCode)
        .sized_text("File URI length: <", "File URI: <", cut(fileUri))
        .sized_text("APN length <", "APN <", cut(apn))
        .u8("File repair type <", fileRepairType);
    // The text shows the byte-range block whatever the type; the packet holds it only for type 2.
    csw::logging::event_fields block;
    // Collected in a separate object so that its text and its packed bytes can be added
    // independently of each other.
    block.u64("Byte range location availability time <", static_cast<std::int64_t>(availabilityTime.seconds), " secs> ")
        .sized_text("Base url length <", "Base url <", cut(baseUrl))
        .sized_text("Byte range location uri length <", "Byte range location uri <", cut(byteRangeLocationUri))
        .sized_text("Request byte range length <", "Request byte range <", cut(requestByteRange));
    _fields.print({block.printed()});
    // The type is already in the payload at this point, so a reader can tell from it whether more
    // follows. With type 1 the packet ends after the type; with type 2 it goes on with the
    // availability time and the three texts.
    if (fileRepairType == 2)
        _fields.payload().bytes(block.packed());
}

FileRepairSummary::FileRepairSummary(csw::base::time_spec when, std::uint32_t status, const std::string& serviceId,
                                     std::uint64_t serviceHandle, const std::string& fileUri, std::uint8_t httpRetries,
                                     std::uint64_t retryInterval, double threshold, bool fullFileRepairEnable)
    : FileRepairLogEvent("FileRepairSummary", "[ FILE_REPAIR_SUMMARY_EVENT ]", 3, when, " secs > ")
{
    _fields.u8("Status: <", status, " > ");
    service_and_file(_fields, serviceId, serviceHandle, fileUri);
    _fields.u8("No of HTTP retries: <", httpRetries).u64("Retry interval: <", retryInterval);
    real(_fields, "Full file repair threshold: <", threshold);
    // The flag takes a field of its own at the very end of the packet, as 1 or 0.
    _fields.u8("Full file repair enable: <", fullFileRepairEnable ? 1 : 0);
}

} // namespace ozu
