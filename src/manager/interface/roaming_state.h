#pragma once

#include <cstdint>

namespace ozu {

enum roaming_state : std::uint32_t
{
    UNKNOWN_NETWORK_STATE = 0, ///< nothing has been determined yet
    IN_NETWORK = 1,
    OUT_OF_NETWORK = 2,
};

} // namespace ozu
