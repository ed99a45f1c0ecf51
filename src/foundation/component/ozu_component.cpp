#include "foundation/component/ozu_component.h"

#include "foundation/common/csw/logging/logger.h"

namespace ozu {
namespace {

const auto* const _logger = csw::logging::get_logger(log_tag::ozu_mgr);

} // namespace

void OZUComponent::init()
{
    OZU_DEBUG(_logger, "init() of OZUComponent called");
    setStateInitialized();
}

void OZUComponent::start(const corruption_set&)
{
    OZU_DEBUG(_logger, "start() of OZUComponent called");
    setStateStarted();
}

void OZUComponent::shutdown()
{
    OZU_DEBUG(_logger, "shutdown() of OZUComponent called");
    setStateShut();
}

void OZUComponent::reset()
{
    OZU_DEBUG(_logger, "reset() of OZUComponent called");
}

void OZUComponent::getNextScheduledEvent(NextScheduledEvent& event)
{
    event.eventTime = 0;
    OZU_DEBUG(_logger, "Default of 0 for getNextScheduledEvent");
}

void OZUComponent::notifyWarning(std::uint32_t warning)
{
    if (_notification_callback)
        _notification_callback->warningNotification(getComponentId(), warning);
}

void OZUComponent::setStateInitialized(corruptionDetectionEnum value)
{
    _initialized_value = value;
    enter_state(COMPONENT_INITIALIZED);
}

void OZUComponent::setStateStarted()
{
    enter_state(COMPONENT_STARTED);
}

void OZUComponent::setStateShut()
{
    enter_state(COMPONENT_SHUT);
}

void OZUComponent::setStateFailed(std::uint32_t reason)
{
    _failed_reason = reason;
    enter_state(COMPONENT_FAILED);
}

void OZUComponent::sendActiveNotification()
{
    if (_notification_callback)
        _notification_callback->activeNotification(getComponentId());
}

void OZUComponent::sendIdleNotification()
{
    if (_notification_callback)
        _notification_callback->idleNotification(getComponentId());
}

void OZUComponent::enter_state(ComponentState state)
{
    _component_state = state;
    if (_notification_callback)
        _notification_callback->componentStateNotification(getComponentId(), state);
}

} // namespace ozu
