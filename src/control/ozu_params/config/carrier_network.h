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

} // namespace ozu::carrier_network
