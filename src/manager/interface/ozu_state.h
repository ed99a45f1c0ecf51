#pragma once

#include <cstdint>

namespace ozu {

/// The state of the middleware as a whole. A run goes BEGIN, INITIALIZED, STARTING, STARTED, SHUTDOWN, and may turn
/// to FAILED at any point before the last. The other states are never entered.
enum class OzuStateEnum : std::uint32_t
{
    BEGIN = 0,
    CONSTRUCTED = 1,
    INITIALIZING = 2,
    INITIALIZED = 3,
    STARTING = 4,
    STARTED = 5,
    SHUTTINGDOWN = 6,
    SHUTDOWN = 7,
    DESTRUCTED = 8,
    FAILED = 9,
};

/// The manager's own reasons for FAILED. Any other reason is a component's.
namespace failed_reason {
inline constexpr std::uint32_t start_up_timed_out = 10000;
inline constexpr std::uint32_t params_manager_not_started = 10003;
inline constexpr std::uint32_t parameter_file_not_found = 10004;
inline constexpr std::uint32_t parameter_file_not_parsable = 10006;
inline constexpr std::uint32_t invalid_sim_plmn = 10018;
inline constexpr std::uint32_t carrier_change_refused = 10021;
} // namespace failed_reason

/// The provisioning file's networks have nothing in common with those of the previous run.
inline constexpr std::uint32_t network_change_warning = 70001;

} // namespace ozu
