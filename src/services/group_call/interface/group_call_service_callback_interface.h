#pragma once

#include "control/modem_link/interface/embms_types.h"

#include <cstdint>
#include <string>

namespace ozu {

/// How the group-call gateway tells an app about its services. The socket server implements it. Calls come on the
/// gateway's loop or on a requesting app's thread, with the gateway's lock held: the implementation must not call back
/// into the gateway.
class GroupCallServiceCallbackInterface
{
public:
    virtual ~GroupCallServiceCallbackInterface() = default;

    virtual void onServiceStarted(const std::string& appInstanceId, std::uint32_t serviceId) = 0;
    virtual void onServiceStopped(const std::string& appInstanceId, std::uint32_t serviceId) = 0;
    /// The gateway never calls it: failures come as stalls.
    virtual void onServiceError(const std::string& appInstanceId, std::uint32_t serviceId, std::uint32_t errorCode,
                                const std::string& errorText) = 0;
    virtual void onServiceStalled(const std::string& appInstanceId, std::uint32_t serviceId, std::uint32_t errorCode,
                                  const std::string& errorText) = 0;
    virtual void onInterfaceIndication(const std::string& appInstanceId, const std::string& name,
                                       std::uint32_t index) = 0;
    /// The handle by which the app names the service of the TMGI from now on.
    virtual void onUpdateServiceHandle(const std::string& appInstanceId, std::uint64_t tmgi,
                                       std::uint32_t serviceId) = 0;
    virtual void onSaiListUpdate(const std::string& appInstanceId, const SaiList& current, const SaiGroups& all) = 0;
};

} // namespace ozu
