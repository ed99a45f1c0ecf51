#pragma once

#include "control/modem_link/interface/embms_types.h"

namespace ozu {

/// Tracks the user services and activates their bearers through the modem link.
class ServiceManagerInterface
{
public:
    virtual ~ServiceManagerInterface() = default;

    /// Appends the TMGI that each started service has in the current cell's network. They may repeat.
    virtual void getStartedUserServices(TmgiList& tmgis) = 0;
};

} // namespace ozu
