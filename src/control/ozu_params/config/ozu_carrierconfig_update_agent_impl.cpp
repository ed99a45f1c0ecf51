#include "control/ozu_params/config/ozu_carrierconfig_update_agent_impl.h"

namespace ozu {

ozu_carrierconfig_update_agent_impl::ozu_carrierconfig_update_agent_impl(
    ComponentNotificationCallbackInterface* callback)
    : OZUComponent(callback)
{}

std::shared_ptr<OzuCarrierConfigUpdateAgentInterface>
ozu_carrierconfig_update_agent_impl::getCarrierConfigUpdateAgent() const
{
    return _carrierConfigUpdateAgent;
}

void ozu_carrierconfig_update_agent_impl::setCarrierConfigUpdateAgent(
    std::shared_ptr<OzuCarrierConfigUpdateAgentInterface> agent)
{
    _carrierConfigUpdateAgent = std::move(agent);
}

void ozu_carrierconfig_update_agent_impl::setComponentImpl(std::shared_ptr<OZUComponent> component)
{
    _componentImpl = std::move(component);
}

void ozu_carrierconfig_update_agent_impl::startUpdate()
{
    if (_carrierConfigUpdateAgent)
        _carrierConfigUpdateAgent->startUpdate();
}

bool ozu_carrierconfig_update_agent_impl::handleReceivedFile(const std::string& path)
{
    return _carrierConfigUpdateAgent && _carrierConfigUpdateAgent->handleReceivedFile(path);
}

void ozu_carrierconfig_update_agent_impl::requestFile(bool freshDownload)
{
    if (_carrierConfigUpdateAgent)
        _carrierConfigUpdateAgent->requestFile(freshDownload);
}

void ozu_carrierconfig_update_agent_impl::stopUpdate()
{
    if (_carrierConfigUpdateAgent)
        _carrierConfigUpdateAgent->stopUpdate();
}

void ozu_carrierconfig_update_agent_impl::init()
{
    if (_componentImpl)
        _componentImpl->init();
    else
        setStateInitialized();
}

void ozu_carrierconfig_update_agent_impl::start(const corruption_set& corruptions)
{
    if (_componentImpl)
        _componentImpl->start(corruptions);
    else
        setStateStarted();
}

void ozu_carrierconfig_update_agent_impl::shutdown()
{
    if (_componentImpl)
        _componentImpl->shutdown();
    else
        setStateShut();
}

void ozu_carrierconfig_update_agent_impl::reset()
{
    if (_componentImpl)
        _componentImpl->reset();
    else
        OZUComponent::reset();
}

void ozu_carrierconfig_update_agent_impl::setComponentId(uint32_t id)
{
    if (_componentImpl)
        _componentImpl->setComponentId(id);
    else
        OZUComponent::setComponentId(id);
}

ComponentState ozu_carrierconfig_update_agent_impl::getState() const
{
    return _componentImpl ? _componentImpl->getState() : OZUComponent::getState();
}

corruptionDetectionEnum ozu_carrierconfig_update_agent_impl::getInitializedValue() const
{
    return _componentImpl ? _componentImpl->getInitializedValue() : OZUComponent::getInitializedValue();
}

uint32_t ozu_carrierconfig_update_agent_impl::getFailedReason() const
{
    return _componentImpl ? _componentImpl->getFailedReason() : OZUComponent::getFailedReason();
}

void ozu_carrierconfig_update_agent_impl::OZUInActiveState()
{
    if (_componentImpl)
        _componentImpl->OZUInActiveState();
}

void ozu_carrierconfig_update_agent_impl::OZUInIdleState()
{
    if (_componentImpl)
        _componentImpl->OZUInIdleState();
}

} // namespace ozu
