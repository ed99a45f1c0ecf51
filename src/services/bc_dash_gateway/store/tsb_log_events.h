#pragma once

#include "foundation/common/csw/logging/events.h"

#include <cstdint>
#include <string_view>

// The DASH gateway's time-shift buffer events: packet 8.

namespace ozu {

/// The answer to one fetch of the unicast fallback, sub-packet 1. Only the seconds of the times are printed and
/// packed.
class HTTPResponseForUFC : public csw::logging::packet_event
{
public:
    /// `type` is 1 when more than two segments were missed; `enable_ufc` is the fetch kind, 1 or 2.
    HTTPResponseForUFC(std::int64_t seconds, std::int64_t microseconds, std::int64_t request_seconds,
                       std::int64_t request_microseconds, std::uint32_t type, std::int64_t service,
                       std::string_view url, std::uint16_t response_code, std::uint32_t enable_ufc);
};

} // namespace ozu
