#pragma once

#include "manager/interface/roaming_state.h"

#include <string>

namespace ozu {

/// Decides whether the middleware counts as roaming. It has no state, and any thread may call.
class ozu_manager_roaming_detection
{
public:
    /// The device roams when the platform says so and the cell is not in the configured PLMN list; a malformed cell is
    /// in no list. That verdict is `plmnRoamingState`. The result is the same, except that Wi-Fi is always IN_NETWORK.
    roaming_state determineTheRoamingState(const std::string& aCELLPLMNString, bool aRoamingStateGivenByOSPlatform,
                                           bool wifiConnectedState, roaming_state& plmnRoamingState) const;
};

} // namespace ozu
