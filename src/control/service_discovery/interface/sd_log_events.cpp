/*
 * Builds the diagnostic packets of service discovery, each wholly in its constructor. A base
 * constructor passes the packet's id, sub-packet id and version to `packet_event` and adds the
 * time stamp; the event's own constructor then appends its fields to the shared `_fields`. Most
 * calls take a label for the readable text along with the value, and a few fields write their text
 * and their payload in separate steps. The order of the calls is the order of the fields, so
 * moving, adding or dropping one changes the layout that the reader of the channel expects.
 */
#include "control/service_discovery/interface/sd_log_events.h"

#include "foundation/common/utils/packet_fields.h"

namespace ozu {
namespace {

using csw::logging::event_fields;

// Bootstrap events share packet id 3 and announcement events share 4; within each, the sub-packet
// id that the event's constructor passes tells them apart, 0 to 3 and 0 to 6.
constexpr uint16_t bootstrap_packet_id = 3;
constexpr uint8_t bootstrap_version = 2;
constexpr uint16_t announcement_packet_id = 4;
constexpr uint8_t announcement_version = 0;
constexpr uint32_t md5_field_width = 26;
// Closes the text of a field in place of the default ending, for those fields that pass it as
// their last argument.
constexpr std::string_view wide_close = " > ";

void add_time(event_fields& fields, std::string_view open, uint64_t seconds)
{
    fields.u64(open, seconds, " seconds > ");
}

// Returns `fields` so that a caller can go on chaining; the two other helpers return nothing and
// need a statement of their own.
event_fields& add_uri(event_fields& fields, std::string_view uri)
{
    return fields.sized_text("URI length: <", "URI: <", uri);
}

// Ends each of the three failed-parsing events, after the fields that identify the file or
// fragment.
void add_message(event_fields& fields, std::string_view message)
{
    fields.sized_text("Parsing message length: <", "Parsing message: <", message);
}

} // namespace

SDBootstrapLogEvent::SDBootstrapLogEvent(const char* class_name, std::string_view tag, uint8_t sub_packet_id,
                                         uint64_t seconds)
    : packet_event(class_name, tag, {bootstrap_packet_id, sub_packet_id, bootstrap_version})
{
    // Runs before the body of any derived constructor, which is what puts the time stamp ahead of
    // the event's own fields.
    add_time(_fields, "Time stamp: <", seconds);
}

SDLogEvent::SDLogEvent(const char* class_name, std::string_view tag, uint8_t sub_packet_id, uint64_t seconds)
    : packet_event(class_name, tag, {announcement_packet_id, sub_packet_id, announcement_version})
{
    add_time(_fields, "Time stamp: <", seconds);
}

// The unnamed parameters are the microseconds of both times, which are dropped. All four time
// arguments have the same type, so a caller that swaps them still compiles.
BootstrapHTTPLogEvent::BootstrapHTTPLogEvent(uint64_t seconds, uint64_t, uint64_t request_seconds, uint64_t,
                                             std::string_view uri, uint16_t response_code, std::string_view apn)
    : SDBootstrapLogEvent("BootstrapHTTPLogEvent", "[ SD_BOOTSTRAP_HTTP_EVENT ]", 0, seconds)
{
    add_time(_fields, "Request Time stamp: <", request_seconds);
    add_uri(_fields, uri)
        .u16("Response Code: <", response_code)
        .sized_text("Access point node length: <", "Access point node: <", apn);
}

BootstrapReceptionStatusLogEvent::BootstrapReceptionStatusLogEvent(uint64_t seconds, uint64_t, uint32_t status,
                                                                   std::string_view uri, uint8_t http_retries)
    : SDBootstrapLogEvent("BootstrapReceptionStatusLogEvent", "[ SD_BOOTSTRAP_RECEPTION_STATUS_EVENT ]", 1, seconds)
{
    // `status` takes the values of `reception_status`: 0 for received, 1 for a failed download.
    _fields.u8("Reception Status: <", status, wide_close);
    add_uri(_fields, uri).u8("HTTP Retries: <", http_retries);
}

BootstrapSuccessfulParsingLogEvent::BootstrapSuccessfulParsingLogEvent(
    uint64_t seconds, uint64_t, std::string_view uri, std::string_view apn, uint64_t wakeup_duration,
    uint32_t file_type, uint64_t file_receive_wait_time, uint8_t ip_version, const ipaddressport& address,
    uint16_t port, const tmgi_set& tmgis, bool available)
    : SDBootstrapLogEvent("BootstrapSuccessfulParsingLogEvent", "[ SD_BOOTSTRAP_SUCCESSFUL_PARSING_EVENT ]", 2, seconds)
{
    const ipaddress& ip = address.get_ipaddress();
    // The address type goes in ahead of the address. The final `print` gives the address as text
    // only; its payload form is added by the next statement, so the two must stay together and in
    // this place.
    add_uri(_fields, uri)
        .sized_text("APN length: <", "APN: <", apn)
        .u64("Wakeup duration: <", wakeup_duration)
        .u8("File type: <", file_type)
        .u64("File receive wait time: <", file_receive_wait_time)
        .u8("IP Address type: <", ip_version)
        .print({"IP Address: <", ip, "> "});
    // `ip_version` is also what the address is packed by, so it has to agree with the type written
    // above.
    pack_ip_address(_fields.payload(), ip, ip_version);
    // The count is written as a `u8`, so the set is first cut to what that type can count. Both
    // the count and the items come from `kept`; taking either from `tmgis` could make the number
    // disagree with the entries that follow.
    const auto kept = csw::logging::fitting<uint8_t>(tmgis, "TMGIs");
    _fields.u16("Port: <", port)
        .u8("Number of TMGIs: < ", kept.size())
        .items("TMGIs: < ", kept, pack_tmgi)
        .u8("Availability status: < ", available);
}

BootstrapFailedParsingLogEvent::BootstrapFailedParsingLogEvent(uint64_t seconds, uint64_t, std::string_view uri,
                                                               std::string_view message)
    : SDBootstrapLogEvent("BootstrapFailedParsingLogEvent", "[ SD_BOOTSTRAP_FAILED_PARSING_EVENT ]", 3, seconds)
{
    add_uri(_fields, uri);
    add_message(_fields, message);
}

SDSuccessfulReceptionLogEvent::SDSuccessfulReceptionLogEvent(uint64_t seconds, uint64_t, uint32_t status,
                                                             std::string_view file_name, uint32_t content_type,
                                                             uint64_t file_size, std::string_view md5)
    : SDLogEvent("SDSuccessfulReceptionLogEvent", "[ SD_SUCCESSFUL_RECEPTION_EVENT ]", 0, seconds)
{
    _fields.u8("Reception status: <", status, " >");
    // A file downloaded before (1) or not modified (3) ends the packet after its status. Only 0
    // and 2, a file just received, go on to the name, size and MD5, so a reader must look at the
    // status before expecting more.
    if (status != over_broadcast && status != over_unicast)
        return;
    // The MD5 is written in two halves: the text shows its own length and value, while the payload
    // gets it padded to `md5_field_width`, with no length before it. `payload()` comes last
    // because the chain continues on the payload from there, not on the fields.
    _fields.sized_text("File name length: <", "File name: <", file_name)
        .u8("Content type: <", content_type)
        .u64("File size: <", file_size)
        .print({"MD5 length: <", md5.size(), "> ", "MD5: <", md5, "> "})
        .payload()
        .padded(md5, md5_field_width);
}

SDFailedReceptionLogEvent::SDFailedReceptionLogEvent(uint64_t seconds, uint64_t, uint32_t error_code,
                                                     uint64_t wakeup_duration, uint8_t retries,
                                                     uint64_t unicast_wakeup_duration)
    : SDLogEvent("SDFailedReceptionLogEvent", "[ SD_FAILED_RECEPTION_EVENT ]", 1, seconds)
{
    // Two durations of the same type stand on either side of the retry count: the general one
    // first, the unicast one last.
    _fields.u8("Error code: <", error_code)
        .u64("Wakeup duration: <", wakeup_duration)
        .u8("No of retries: <", retries)
        .u64("Unicast wakeup duration: ", unicast_wakeup_duration);
}

SDSuccessfulParsingLogEvent::SDSuccessfulParsingLogEvent(uint64_t seconds, uint64_t, std::string_view file_name,
                                                         uint16_t added_streaming, uint16_t added_fd,
                                                         uint16_t deleted_streaming, uint16_t deleted_fd,
                                                         uint16_t total_streaming, uint16_t total_fd)
    : SDLogEvent("SDSuccessfulParsingLogEvent", "[ SD_SUCCESSFUL_PARSING_EVENT ]", 2, seconds)
{
    // The six counts go in as added, deleted and total, streaming before FD in each pair. They are
    // all `uint16_t`, so the compiler will not notice swapped arguments.
    _fields.sized_text("File name length: <", "File name: <", file_name, wide_close)
        .u16("No of added streaming services: <", added_streaming)
        .u16("No of added FD services: <", added_fd)
        .u16("No of deleted streaming services: <", deleted_streaming)
        .u16("No of deleted FD services: <", deleted_fd)
        .u16("Total no of streaming services: <", total_streaming)
        .u16("Total no of FD services: <", total_fd);
}

SDFailedParsingLogEvent::SDFailedParsingLogEvent(uint64_t seconds, uint64_t, std::string_view file_name,
                                                 std::string_view message)
    : SDLogEvent("SDFailedParsingLogEvent", "[ SD_FAILED_PARSING_EVENT ]", 3, seconds)
{
    _fields.sized_text("Filename length: <", "Filename: <", file_name);
    add_message(_fields, message);
}

SDSuccessfulParsingInbandLogEvent::SDSuccessfulParsingInbandLogEvent(uint64_t seconds, uint64_t, uint32_t content_type,
                                                                     std::string_view uri, uint64_t fragment_version,
                                                                     uint32_t service_handle,
                                                                     std::string_view service_id)
    : SDLogEvent("SDSuccessfulParsingInbandLogEvent", "[ SD_SUCCESSFUL_PARSING_INBAND_EVENT ]", 4, seconds)
{
    // The text order differs from the parameter order: the service id is written before the
    // handle, though the constructor takes the handle first. The 32-bit handle is widened to a
    // `u64` field, and narrowing it would shorten the packet.
    _fields.u8("Content type: <", content_type)
        .sized_text("Metadata URI length: <", "Metadata URI: <", uri, wide_close)
        .u64("Fragment version: <", fragment_version, wide_close)
        .sized_text("Service ID length: <", "Service ID: <", service_id, wide_close)
        .u64("Service handle: <", service_handle);
}

SDFailedParsingInbandLogEvent::SDFailedParsingInbandLogEvent(uint64_t seconds, uint64_t, uint32_t content_type,
                                                             std::string_view uri, uint64_t fragment_version,
                                                             std::string_view message)
    : SDLogEvent("SDFailedParsingInbandLogEvent", "[ SD_FAILED_PARSING_INBAND_EVENT ]", 5, seconds)
{
    // Starts with the same three fields as the successful in-band event, then gives the message
    // where that one gives the service.
    _fields.u8("Content type: <", content_type)
        .sized_text("Metadata URI length: <", "Metadata URI: <", uri)
        .u64("Fragment version: <", fragment_version);
    add_message(_fields, message);
}

SDConvertISFromBase64ToBinaryLogEvent::SDConvertISFromBase64ToBinaryLogEvent(uint64_t seconds, uint64_t,
                                                                             uint32_t status, std::string_view uri)
    : SDLogEvent("SDConvertISFromBase64ToBinaryLogEvent", "[ SD_IS_CONVERSION_STATUS_EVENT ]", 6, seconds)
{
    // The status comes before the URI, and the URI is written for a failed conversion (1) as well,
    // so the segment concerned can be found.
    _fields.u8("Conversion Status: <", status, wide_close);
    add_uri(_fields, uri);
}

} // namespace ozu
