#include "frontend/ozu_socket_server/log_events/i1_log_event.h"

#include "foundation/common/utils/packet_fields.h"

namespace adp {
namespace {

constexpr std::uint8_t i1_version = 1;
constexpr std::size_t capped_text_bytes = 256;
constexpr std::size_t longest_text16 = 0xFFFF;

} // namespace

I1LogEvent::I1LogEvent(const char* class_name, std::string_view tag, ids identity, std::uint64_t seconds,
                       std::uint64_t microseconds, const ipaddress& source, const std::string& appInstanceId,
                       id_length length)
    : packet_event(class_name, tag, identity)
{
    const unsigned ip_version = source.get_type() <= ipaddress::IPV4 ? 4 : 6;
    _fields.u64("Time stamp: <", seconds, " seconds > ")
        .u64("Time stamp: <", microseconds * 1000, " nanoseconds > ")
        .u8("IP address type: <", ip_version)
        .print({"Source IP: <", source.to_string(), "> "});
    ozu::pack_ip_address(_fields.payload(), source, ip_version);
    _fields.print({"App instance id length: <", appInstanceId.size(), "> ", "App instance id: <", appInstanceId, "> "});
    if (length == id_length::bits32)
        _fields.payload().text(appInstanceId);
    else // an id that its 16-bit length cannot describe is cut, so that the fields after it can still be read
        _fields.payload().text16(std::string_view(appInstanceId).substr(0, longest_text16));
}

void I1LogEvent::pack_capped(csw::base::record_writer out, const std::string& text)
{
    out.text16(std::string_view(text).substr(0, capped_text_bytes));
}

I1CommonLogEvent::I1CommonLogEvent(const char* class_name, std::string_view tag, std::uint8_t sub_packet,
                                   std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                                   const std::string& appInstanceId, id_length length)
    : I1LogEvent(class_name, tag, {common_packet, sub_packet, i1_version}, seconds, microseconds, source, appInstanceId,
                 length)
{}

I1StreamingLogEvent::I1StreamingLogEvent(const char* class_name, std::string_view tag, std::uint8_t sub_packet,
                                         std::uint64_t seconds, std::uint64_t microseconds, const ipaddress& source,
                                         const std::string& appInstanceId)
    : I1LogEvent(class_name, tag, {streaming_packet, sub_packet, i1_version}, seconds, microseconds, source,
                 appInstanceId)
{}

I1FDLogEvent::I1FDLogEvent(const char* class_name, std::string_view tag, std::uint8_t sub_packet, std::uint64_t seconds,
                           std::uint64_t microseconds, const ipaddress& source, const std::string& appInstanceId)
    : I1LogEvent(class_name, tag, {fd_packet, sub_packet, i1_version}, seconds, microseconds, source, appInstanceId)
{}

} // namespace adp
