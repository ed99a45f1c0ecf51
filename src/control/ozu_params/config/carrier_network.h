#pragma once

#include "control/ozu_params/interface/apn_capability_info.h"
#include "control/ozu_params/interface/plmn_data.h"

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

// What the `CarrierNetworkParams` sections of the configuration file and the provisioning file have in common.

namespace ozu::carrier_network {

/// Whether MCC and MNC are both in range. Logs the verdict.
bool is_valid(const PLMNData& plmn);

/// Whether the SIM's network is listed. `who` opens the log line of a match.
bool lists_sim(const std::list<PLMNData>& plmns, const PLMNData& sim, const char* who);

/// Adds an access point, unless an earlier one has its name. The numbers keep their low 32 bits.
void add_access_point(APNCapabilityMap& map, const std::string& name, const std::vector<int64_t>& capabilities,
                      std::optional<int64_t> profile_index);

// Each brings a setting that both files may give into its range; out of it, the provisioning default or the nearest
// bound holds, as docs/configuration.md says.

void keep_polling_interval_in_range(float& seconds);
void keep_unicast_fetch_in_range(uint32_t& choice);
void keep_time_to_live_in_range(int32_t& seconds);

} // namespace ozu::carrier_network
