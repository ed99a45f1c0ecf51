#pragma once

#include "control/modem_link/interface/embms_types.h"
#include "foundation/common/csw/shared_ptr.h"

#include <cstdint>
#include <string>

namespace ozu {

class GroupCallServiceCallbackInterface;

/// Group-call services as apps reach them, through the socket server's adapter. Each operation forwards to the
/// group-call gateway on the caller's thread; without a gateway it logs and does nothing.
class OzuGroupCallServiceInterface
{
public:
    virtual ~OzuGroupCallServiceInterface() = default;

    /// False when the gateway is missing or did not register the app.
    virtual bool registerGroupCall(const std::string& appInstanceId,
                                   const csw::base::shared_ptr<GroupCallServiceCallbackInterface>& callback,
                                   const std::string& version) = 0;
    virtual void deregisterGroupCall(const std::string& appInstanceId) = 0;
    virtual void startGroupCallService(const std::string& appInstanceId, std::uint64_t tmgi, const SaiList& sais,
                                       const FrequencyList& frequencies) = 0;
    /// `serviceHandle` names the service, as the gateway gave it to the app.
    virtual void updateGroupCallService(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                        const SaiList& sais, const FrequencyList& frequencies) = 0;
    /// With `GroupCallServiceInterface::no_service` as handle, the TMGI names the service.
    virtual void stopGroupCallService(const std::string& appInstanceId, std::uint64_t tmgi,
                                      const std::uint32_t& serviceHandle) = 0;
};

} // namespace ozu
