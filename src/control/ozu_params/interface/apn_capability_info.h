#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace ozu {

/// What a parameter file says about one access point.
struct APNCapabilityInfo
{
    std::list<int32_t> _networkCapabilities; ///< In file order.
    bool _profileIndex_present = false;
    int32_t _profileIndex = -1;
};

/// By access point name, as the file spells it.
using APNCapabilityMap = std::map<std::string, APNCapabilityInfo>;

} // namespace ozu
