#pragma once

#include "control/ozu_params/interface/plmn_data.h"
#include "control/service_discovery/interface/tmgi_set.h"

#include <cstdint>
#include <map>
#include <set>
#include <tuple>

// A service may be broadcast under one TMGI for each network. The low 24 bits of a TMGI name its network, in the layout
// of 3GPP TS 24.008.

namespace ozu {

struct plmn_order
{
    bool operator()(const PLMNData& a, const PLMNData& b) const
    {
        return std::tie(a.mcc, a.mnc) < std::tie(b.mcc, b.mnc);
    }
};

using plmn_tmgi_map = std::map<PLMNData, std::uint64_t, plmn_order>;

/// False, with `plmn` untouched, for a TMGI below 0x1000 or of more than 48 bits.
bool convertTMGIIntoMCCAndMNC(PLMNData& plmn, std::uint64_t tmgi);

/// The one of a service's TMGIs to use in a cell of that network; 0 when there is none. An only TMGI is used whatever
/// its network, and leaves `plmnMap` alone. Of several, `plmnMap` gets the smallest of each network.
std::uint64_t selectTMGIForCurrentCellPLMN(const tmgi_set& tmgis, const PLMNData& cell, plmn_tmgi_map& plmnMap);

} // namespace ozu
