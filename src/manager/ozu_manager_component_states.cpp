#include "control/modem_link/interface/coordinated_time_service.h"
#include "manager/ozu_manager.h"

namespace ozu {
namespace {

const char* state_name(ComponentState state)
{
    static constexpr const char* names[] = {"COMPONENT_BEGIN",   "COMPONENT_INITIALIZED",  "COMPONENT_STARTING",
                                            "COMPONENT_STARTED", "COMPONENT_SHUTTINGDOWN", "COMPONENT_SHUT",
                                            "COMPONENT_FAILED"};
    return names[state];
}

} // namespace

void ozu_manager::handleComponentStateNotification(std::uint32_t id, ComponentState state)
{
    OZU_DEBUG(_logger, "handleComponentStateNotification() received state ", state, " for the component ", id);
    switch (state) {
    case COMPONENT_INITIALIZED:
        return handleReceivedComponentInitializedState(id);
    case COMPONENT_STARTED:
        return handleReceivedComponentStartedState(id);
    case COMPONENT_SHUT:
        OZU_ERROR(_logger, "handleComponentStateNotification() COMPONENT_SHUT is received");
        return handleReceivedComponentShutDownState(id);
    case COMPONENT_FAILED:
        OZU_ERROR(_logger, "handleComponentStateNotification() COMPONENT_FAILED is received");
        return handleReceivedComponentFailedState(id);
    default:
        return;
    }
}

void ozu_manager::handleReceivedComponentInitializedState(std::uint32_t id)
{
    if (!isComponentExistsComponentMap(id)) {
        OZU_ERROR(_logger,
                  "handleReceivedComponentInitializedState() _ComponentEnumMap does not have an entry of the "
                  "component received ",
                  id);
        return;
    }
    if (!_initializedStateNotificationComponents.insert(id).second)
        return;

    OZU_ERROR(_logger, "handleReceivedComponentInitializedState() received for the component ", component_name(id));
    const corruptionDetectionEnum found = getGivenOZUComponent(id)->getInitializedValue();
    if (found != corruptionDetectionEnum::none)
        corruptionEnumSet.insert(found);
    checkStatusAndEnterInitialized();
}

void ozu_manager::checkStatusAndEnterInitialized()
{
    if (_initFinished && _state == OzuStateEnum::BEGIN && isAllComponentsInitialized())
        setCurrentState(OzuStateEnum::INITIALIZED);
}

void ozu_manager::handleReceivedComponentStartedState(std::uint32_t id)
{
    if (id == COORDINATED_TIME_COMPONENT)
        return handleTimeServiceStarted();
    if (!isComponentExistsComponentMap(id)) {
        OZU_ERROR(_logger,
                  "handleReceivedComponentStartedState() _ComponentEnumMap does not have an entry of the "
                  "component received",
                  id);
        return;
    }
    if (!_startedStateNotificationComponents.insert(id).second || !isAllComponentsStarted())
        return;

    OZU_ERROR(_logger, "handleReceivedComponentStartedState() setting the OZU state to STARTED");
    setCurrentState(OzuStateEnum::STARTED);
    if (_state != OzuStateEnum::STARTED)
        return;
    logManagerStateEvent(OzuStateEnum::STARTED);
    seedRandomFromGUIDAndTime();
}

void ozu_manager::handleTimeServiceStarted()
{
    {
        // `startup` may still be running on another thread.
        const csw::base::scope_lock lock(_stateLock);
        if (_state != OzuStateEnum::STARTING || _shutdownBegun)
            return;
    }
    if (!_startedStateNotificationComponents.insert(COORDINATED_TIME_COMPONENT).second)
        return;

    stopNotificationTimer();
    if (const auto time_service = getCoordinatedTimeService())
        time_service->startPeriodicTimeFetch();
    start();
}

void ozu_manager::handleReceivedComponentShutDownState(std::uint32_t id)
{
    if (!isComponentExistsComponentMap(id)) {
        OZU_ERROR(_logger, "handleReceivedComponentShutDownState() _ComponentEnumMap does not have an entry of the "
                           "component received");
        return;
    }
    const csw::base::scope_lock lock(_stateLock);
    if (!_shutStateNotificationComponents.insert(id).second)
        return;
    OZU_ERROR(_logger, "handleReceivedComponentShutDownState() received for component ", component_name(id));
    checkStatusAndPerformShutdown();
}

void ozu_manager::handleReceivedComponentFailedState(std::uint32_t id)
{
    OZU_ERROR(_logger, "handleReceivedComponentFailedState() received for component ", component_name(id));
    getFailedStateReasonFromComponentAndSetFailedState(id);
}

void ozu_manager::getFailedStateReasonFromComponentAndSetFailedState(std::uint32_t id)
{
    if (!checkIfGivenComponentIsInGivenState(id, COMPONENT_FAILED)) {
        OZU_ERROR(_logger, "getFailedStateReasonFromComponentAndSetFailedState The component that sent the FAILED "
                           "notification is not in COMPONENT_FAILED state");
        return;
    }
    const std::uint32_t reason = getGivenOZUComponent(id)->getFailedReason();
    if (reason == OZU_NO_FAILEDSTATE_ERROR) {
        OZU_ERROR(_logger, "getFailedStateReasonFromComponentAndSetFailedState The failed state is notification is "
                           "done with OZU_NO_FAILEDSTATE_ERROR code. Hence not setting to FAILED state");
        return;
    }
    OZU_ERROR(_logger, "getFailedStateReasonFromComponentAndSetFailedState() - setting state to FAILED");
    failWithReason(reason);
}

bool ozu_manager::isComponentExistsComponentMap(std::uint32_t id) const
{
    OZU_DEBUG(_logger, "isComponentExistsComponentMap() called");
    const auto entry = _ComponentEnumMap.find(id);
    if (entry && *entry)
        return true;
    OZU_ERROR(_logger, "isComponentExistsComponentMap() the component ", component_name(id),
              entry ? "has a nil component in map" : "is not in component map ");
    return false;
}

bool ozu_manager::checkIfAllComponentsInGivenState(ComponentState state) const
{
    const auto components = _ComponentEnumMap.copy();
    if (components.empty()) {
        OZU_ERROR(_logger, "checkIfAllComponentsInGivenState() _ComponentEnumMap is empty ");
        return false;
    }

    bool all_present = true;
    for (const auto& [id, component] : components) {
        if (!component) {
            OZU_ERROR(_logger, "checkIfAllComponentsInGivenState() the component ", component_name(id),
                      "has a nil component in map");
            all_present = false;
        } else if (component->getState() != state) {
            return false;
        }
    }
    return all_present;
}

bool ozu_manager::checkIfGivenComponentIsInGivenState(std::uint32_t id, ComponentState state)
{
    if (!isComponentExistsComponentMap(id))
        return false;
    const ComponentState actual = getGivenOZUComponent(id)->getState();
    OZU_ERROR(_logger, "checkIfGivenComponentIsInGivenState() state of the component ", actual);
    if (actual == state)
        return true;
    OZU_ERROR(_logger, "checkIfGivenComponentIsInGivenState() the component ", component_name(id),
              "is not in given state ", state_name(state));
    return false;
}

bool ozu_manager::isAllComponentsInitialized() const
{
    return _initializedStateNotificationComponents.size() == _ComponentEnumMap.size();
}

bool ozu_manager::isAllComponentsStarted() const
{
    return _startedStateNotificationComponents.size() == _ComponentEnumMap.size();
}

bool ozu_manager::isAllComponentsShut() const
{
    return _shutStateNotificationComponents.size() == _ComponentEnumMap.size();
}

} // namespace ozu
