/*
 * Turns the record of one served HTTP response into a log event in two forms, binary packet fields
 * and a readable text line. The constructor does the work: it derives the address type, the
 * zero-terminated URL and the status code, then feeds both forms from them. The order and width of
 * the payload calls are the packet's layout, so a reader of the packet depends on them. Range text
 * and content length come last, and only for some request types.
 */
#include "frontend/http_server/http_response_log_event.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/http_server/http_types.h"

namespace HTTPServer {
namespace {

constexpr std::uint8_t ipv4_type = 4;
constexpr std::uint8_t ipv6_type = 6;

/// IPv4 in network order, widened to 8 bytes; IPv6 as its 16 bytes.
std::string packed_address(const ::ipaddress& address)
{
    // Any type other than IPv4 takes the 16-byte path, in step with the constructor, which writes
    // 6 as the address type for it.
    if (address.get_type() != ::ipaddress::IPV4) {
        const auto& bytes = address.get_ipv6();
        return std::string(bytes.begin(), bytes.end());
    }
    const std::uint32_t value = address.get_ipv4();
    std::string packed(8, '\0');
    // Highest byte first: 0x7F000001 becomes 7F 00 00 01, followed by the four zero bytes that the
    // string was built with.
    for (int i = 0; i < 4; ++i)
        packed[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    return packed;
}

} // namespace

HTTPResponseLogEvent::HTTPResponseLogEvent(const http_response_record& record)
    : packet_event("HTTPResponseLogEvent", "[HTTP_RESPONSE_EVENT]", {packet_id, 0, 2})
{
    const bool v4 = record.client.get_type() == ::ipaddress::IPV4;
    const std::uint8_t address_type = v4 ? ipv4_type : ipv6_type;
    // The size counts the zero too, so "/a" is logged with length 3.
    const std::string url(record.url.c_str(), record.url.size() + 1); // with its terminating zero
    // A status of 0 gets a debug line below, and the event is still written with it.
    const std::uint16_t status = GetStatusCode(record.response_type);
    if (record.response_type == HTTP_RESPONSE_DELETE_SUCCESS)
        OZU_DEBUG(http_logger(), "HTTP_RESPONSE_DELETE_SUCCESS response code : ", status);
    else if (status == 0)
        OZU_DEBUG(http_logger(), "Unsupported response code : ", record.response_type);
    const bool ranged = record.request_type == HTTP_REQUEST_BYTE_RANGE;
    const bool with_length = ranged || record.request_type == HTTP_REQUEST_FULL_FILE;

    // The packet has the address before the received time, the text after it.
    _fields.payload()
        .u64(record.logged.seconds)
        .u64(record.logged.nanoseconds)
        .u8(address_type)
        .bytes(packed_address(record.client))
        .u64(record.received.seconds)
        .u16(url.size())
        .bytes(url)
        .u16(status)
        .u8(record.version & 0xFF)
        .u8(record.request_type & 0xFF);
    // Unlike the URL, the range text has no terminating zero: "bytes=0-99" is written with length
    // 10.
    if (ranged)
        _fields.payload().u16(record.range_text.size() & 0xFFFF).bytes(record.range_text);
    if (with_length)
        _fields.payload().u64(record.content_length);

    // The text shows version and request type in full, where the packet keeps only their low byte.
    _fields.print({"Time stamp: <",
                   record.logged.seconds,
                   " secs> ",
                   "log event time stamp nanosecond: <",
                   record.logged.nanoseconds,
                   " nsecs",
                   "Request received time stamp: <",
                   record.received.seconds,
                   " secs> ",
                   "IP address type: <",
                   address_type,
                   "> ",
                   "Source IP: <",
                   record.client.to_string(),
                   "> ",
                   "Request URL length: <",
                   url.size(),
                   "> ",
                   "Request URL: <",
                   excerpt(record.url),
                   "> ",
                   "Response code : <",
                   status,
                   "> ",
                   "Request HTTP version: <",
                   record.version,
                   "> ",
                   "Request HTTP type: <",
                   record.request_type,
                   "> "});
    if (ranged)
        _fields.print(
            {"Range header length: <", record.range_text.size(), "> ", "Range header: <", record.range_text, "> "});
    if (with_length)
        _fields.print({"Response content length: <", record.content_length, "> "});
}

} // namespace HTTPServer
