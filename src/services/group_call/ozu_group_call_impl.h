/*
 * Declares the adapter between the app-facing group-call interface and the gateway's own
 * interface, `GroupCallServiceInterface`. The app side comes from the first base; the search for
 * the gateway and its lifecycle come from the `gateway_facade` template, so only the forwarding is
 * written for this service.
 */
#pragma once

#include "foundation/component/gateway_facade.h"
#include "services/group_call/interface/group_call_service_interface.h"
#include "services/group_call/interface/ozu_group_call_service_interface.h"

namespace ozu {

// A forward declaration is enough, since this header uses the manager only by pointer and as a
// template argument.
class ozu_manager_component_interface;

/// The group-call facade: hands each app request unchanged to the group-call gateway that it found at `init`.
/// Without a gateway a call does nothing.
class OzuGroupCallImpl final : public OzuGroupCallServiceInterface,
                               public gateway_facade<GroupCallServiceInterface, ozu_manager_component_interface>
{
public:
    OzuGroupCallImpl(ozu_manager_component_interface* manager, ComponentNotificationCallbackInterface* callback);

    // The one request with a result: true only when a gateway was there and accepted the app.
    bool registerGroupCall(const std::string& appInstanceId,
                           const csw::base::shared_ptr<GroupCallServiceCallbackInterface>& callback,
                           const std::string& version) override;
    void deregisterGroupCall(const std::string& appInstanceId) override;
    void startGroupCallService(const std::string& appInstanceId, std::uint64_t tmgi, const SaiList& sais,
                               const FrequencyList& frequencies) override;
    void updateGroupCallService(const std::string& appInstanceId, std::uint32_t serviceHandle, const SaiList& sais,
                                const FrequencyList& frequencies) override;
    void stopGroupCallService(const std::string& appInstanceId, std::uint64_t tmgi,
                              const std::uint32_t& serviceHandle) override;
};

} // namespace ozu
