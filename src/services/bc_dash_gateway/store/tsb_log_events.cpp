#include "services/bc_dash_gateway/store/tsb_log_events.h"

namespace ozu {
namespace {

constexpr std::uint16_t tsb_packet_id = 8;
constexpr std::uint8_t tsb_version = 1;

} // namespace

HTTPResponseForUFC::HTTPResponseForUFC(std::int64_t seconds, std::int64_t /*microseconds*/,
                                       std::int64_t request_seconds, std::int64_t /*request_microseconds*/,
                                       std::uint32_t type, std::int64_t service, std::string_view url,
                                       std::uint16_t response_code, std::uint32_t enable_ufc)
    : packet_event("HTTPResponseForUFC", "[ TSB_HTTP_RESPONSE_FOR_UFC_EVENT ]", {tsb_packet_id, 1, tsb_version})
{
    _fields.u64("Time stamp: <", seconds, " secs > ")
        .u64("Request time stamp: <", request_seconds, " secs > ")
        .u8("Type: <", type)
        .u64("Service handle: <", service)
        .sized_text("URL length: < ", "URL: < ", url)
        .u16("Response code: <", response_code)
        .print({"Enable UFC for DASH: < ", enable_ufc & 0xFFFFu, "> "});
    _fields.payload().u8(enable_ufc);
}

} // namespace ozu
