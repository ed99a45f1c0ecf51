#pragma once

#include <cstdint>

namespace fdc::fec {

/// Where an FEC agent stands with its object.
enum class OperationalStateEnum : std::uint32_t
{
    RESET = 0,
    LOADING = 1,
    LOADED = 2,
    WAITING_FOR_FDCP = 3,
    COLLECT = 4,
    RESOLVE = 5,
    DECODE = 6,
    COMPLETED = 7,
    FAILED = 8,
    REPAIRABLE = 9,
    REPAIRING = 10,
    UNKNOWN = 11
};

} // namespace fdc::fec
