#pragma once

#include "foundation/common/csw/logging/events.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ozu {

/// A SAND status message that was written, packet 8, sub-packet 4: where it is served and which base patterns it
/// calls available and unavailable. Only the seconds of the time stamp are printed and packed.
class SANDMessageEvent : public csw::logging::packet_event
{
public:
    /// `sand_type` is 0 for broadcast and 1 otherwise; its low byte is packed.
    SANDMessageEvent(std::int64_t seconds, std::int64_t microseconds, std::int64_t service, std::int32_t sand_type,
                     std::string_view sand_uri, const std::vector<std::string>& available,
                     const std::vector<std::string>& unavailable);

    std::string pack() const override;
};

} // namespace ozu
