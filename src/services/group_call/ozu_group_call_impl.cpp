/*
 * Forwards an app's group-call requests to the gateway that the base class `gateway_facade`
 * supplies through `gateway()`. The constructor tells that base which manager getter yields the
 * gateway and which texts to log. Each request then asks `gateway()` afresh, tests the result and
 * passes its arguments on unchanged, on the caller's thread. No request keeps state here.
 */
#include "services/group_call/ozu_group_call_impl.h"

#include "manager/interface/ozu_manager_component_interface.h"

namespace ozu {

// The getter goes to the base as a member pointer, so this constructor itself asks the manager for
// nothing.
OzuGroupCallImpl::OzuGroupCallImpl(ozu_manager_component_interface* manager,
                                   ComponentNotificationCallbackInterface* callback)
    : gateway_facade(manager, callback, &ozu_manager_component_interface::getGroupCallServiceInterface,
                     {csw::logging::level::error, "New OzuGroupCallImpl constructor called",
                      "getGroupCallGateway Failed inside OzuGroupCallImpl :", "_GCSEGateway pointer is nil"})
{}

bool OzuGroupCallImpl::registerGroupCall(const std::string& appInstanceId,
                                         const csw::base::shared_ptr<GroupCallServiceCallbackInterface>& callback,
                                         const std::string& version)
{
    // The test comes first, so a missing gateway gives false without a call, and the caller cannot
    // tell that from a refusal by the gateway.
    const auto found = gateway();
    return found && found->registerGroupCall(appInstanceId, callback, version);
}

void OzuGroupCallImpl::deregisterGroupCall(const std::string& appInstanceId)
{
    if (const auto found = gateway())
        found->deregisterGroupCall(appInstanceId);
}

void OzuGroupCallImpl::startGroupCallService(const std::string& appInstanceId, std::uint64_t tmgi, const SaiList& sais,
                                             const FrequencyList& frequencies)
{
    if (const auto found = gateway())
        found->startGroupCallService(appInstanceId, tmgi, sais, frequencies);
}

void OzuGroupCallImpl::updateGroupCallService(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                              const SaiList& sais, const FrequencyList& frequencies)
{
    if (const auto found = gateway())
        found->updateGroupCallService(appInstanceId, serviceHandle, sais, frequencies);
}

void OzuGroupCallImpl::stopGroupCallService(const std::string& appInstanceId, std::uint64_t tmgi,
                                            const std::uint32_t& serviceHandle)
{
    // Both the TMGI and the handle go on as they came; choosing between them is left to the
    // gateway.
    if (const auto found = gateway())
        found->stopGroupCallService(appInstanceId, tmgi, serviceHandle);
}

} // namespace ozu
