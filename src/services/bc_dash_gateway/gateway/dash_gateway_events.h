#pragma once

#include "foundation/common/csw/time_value.h"

#include <cstdint>
#include <string>

// The gateway's diagnostic events, each built from the values at hand and queued at once.

namespace ozu {

struct dash_service_info;
class OzuParamsManagerInterface;

/// Reasons of a local MPD rewrite.
inline constexpr std::uint32_t local_mpd_prepared = 0;
inline constexpr std::uint32_t local_mpd_drift_corrected = 4;

/// How the availability start time was set.
inline constexpr std::uint32_t ast_method_none = 0;
inline constexpr std::uint32_t ast_method_computed = 2;

/// The service's MPD as it stands now: its URI, start times, depths and base URL.
void log_local_mpd_update(const dash_service_info& service, std::uint32_t reason, std::uint32_t method,
                          std::uint32_t httpxsdateState);

/// The limits that sized the time-shift buffer, and the free physical memory.
void log_tsb_setup(const OzuParamsManagerInterface& params, std::int32_t serviceId);

/// A corrected drift; `segmentDuration` in whole seconds.
void log_drift_monitoring(std::int32_t serviceId, std::uint32_t periodicity, double delayFactor,
                          csw::base::time_spec reception, csw::base::time_spec adjusted, const std::string& url,
                          std::uint32_t segmentDuration);

} // namespace ozu
