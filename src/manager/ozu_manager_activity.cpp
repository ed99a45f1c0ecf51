#include "manager/lifecycle/ozu_lifecycle_mgr.h"
#include "manager/ozu_manager.h"

#include <algorithm>

namespace ozu {
namespace {

/// The components whose notices decide whether the middleware is active or idle.
constexpr std::uint32_t supported_components[] = {
    DASH_GATEWAY_COMPONENT, FD_GATEWAY_COMPONENT,         NETWORK_GATEWAY_COMPONENT,  RECEPTION_REPORTING_COMPONENT,
    FILE_REPAIR_COMPONENT,  GROUP_CALL_GATEWAY_COMPONENT, SD_UPDATE_MANAGER_COMPONENT};

/// When one of these goes idle while others still work, the application is brought to the foreground.
constexpr std::uint32_t foreground_gateways[] = {DASH_GATEWAY_COMPONENT, FD_GATEWAY_COMPONENT,
                                                 GROUP_CALL_GATEWAY_COMPONENT};

template <typename Ids>
bool contains(const Ids& ids, std::uint32_t id)
{
    return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

} // namespace

void ozu_manager::handleActiveNotification(std::uint32_t id)
{
    OZU_DEBUG(_logger, "handleActiveNotification The Active notification called for component ", component_name(id));
    addComponent(id, _activeStateNotificationComponents);
    removeComponent(id, _idleStateNotificationComponents);
    checkAndRaiseActiveNotification();
}

void ozu_manager::handleIdleNotification(std::uint32_t id)
{
    OZU_DEBUG(_logger, "handleIdleNotification The IDLE notification called for component ", component_name(id));
    addComponent(id, _idleStateNotificationComponents);
    removeComponent(id, _activeStateNotificationComponents);
    checkAndRaiseIdleNotification(id);
}

bool ozu_manager::canBeAddedOrRemoved(std::uint32_t id, const activity_list& list) const
{
    const bool supported = contains(supported_components, id);
    if (supported && isComponentExistsComponentMap(id))
        return true;
    OZU_ERROR(_logger, "isComponentCanBeAddedOrRemovedIn", list.kind, "NotificationList ",
              supported ? "component does not exist" : "Not a supported component");
    return false;
}

void ozu_manager::addComponent(std::uint32_t id, activity_list& list)
{
    if (!canBeAddedOrRemoved(id, list)) {
        OZU_ERROR(_logger, "addComponentTo", list.kind, "NotificationList Non supported component");
        return;
    }
    if (contains(list.components, id))
        return;
    list.components.push_back(id);
    OZU_DEBUG(_logger, "addComponentTo", list.kind, "NotificationList The component ", component_name(id), " is added");
}

void ozu_manager::removeComponent(std::uint32_t id, activity_list& list)
{
    id_list& ids = list.components;
    if (canBeAddedOrRemoved(id, list))
        ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
}

bool ozu_manager::isRunning() const
{
    const OzuStateEnum state = _state;
    return (state == OzuStateEnum::STARTING || state == OzuStateEnum::STARTED) && !_shutdownBegun;
}

bool ozu_manager::checkIfActiveNotificationToBeSent() const
{
    if (!isRunning()) {
        OZU_DEBUG(_logger, "ozu is not in started state : no active notification can be sent ");
        return false;
    }
    if (_activityNotificationState == activity_notice::active) {
        OZU_DEBUG(_logger, "ozu is already in active state : no active notification can be sent ");
        return false;
    }
    return !_activeStateNotificationComponents.components.empty();
}

void ozu_manager::checkAndRaiseActiveNotification()
{
    if (!checkIfActiveNotificationToBeSent()) {
        OZU_DEBUG(_logger, "checkAndRaiseActiveNotification The active notification sending condition is not met or "
                           "OZU in already in active state");
        return;
    }
    if (!_ozu_manager_Notification_interface_ptr) {
        OZU_ERROR(_logger,
                  "checkAndRaiseActiveNotification The _ozu_manager_Notification_interface_ptr Pointer is NILL");
        return;
    }
    OZU_INFO(_logger, "checkAndRaiseActiveNotification The active notification is sent");
    _ozu_manager_Notification_interface_ptr->activeNotification();
    _activityNotificationState = activity_notice::active;
    tellAllComponents(&PrylCommonInterface::OZUInActiveState, "OZUInActiveState");
}

bool ozu_manager::checkIfIdleNotificationToBeSent() const
{
    const bool all_idle = _idleStateNotificationComponents.components.size() == std::size(supported_components);
    if (all_idle)
        OZU_DEBUG(_logger, "checkIfIdleNotificationToBeSent - pass");
    else
        OZU_ERROR(_logger, "checkIfIdleNotificationToBeSent _idleStateNotificationComponents is not expected number "
                           "and _activeStateNotificationComponents is not empty");

    if (!isRunning()) {
        OZU_DEBUG(_logger, "ozu is not in started nor in starting state : no Idle notification can be sent ");
        return false;
    }
    if (_activityNotificationState == activity_notice::idle) {
        OZU_DEBUG(_logger, "ozu is already in idle state : no idle notification can be sent ");
        return false;
    }
    return all_idle;
}

void ozu_manager::checkAndRaiseIdleNotification(std::uint32_t id)
{
    const bool due = checkIfIdleNotificationToBeSent();
    if (!due && contains(foreground_gateways, id))
        return handleGatewayIdle();
    if (!due || !_lifecycleManager->handleIdleNotification()) {
        OZU_DEBUG(_logger, "checkAndRaiseIdleNotification The idle notification must not be sent");
        return;
    }
    OZU_INFO(_logger, "checkAndRaiseIdleNotification The idle notification is sent");
    _activityNotificationState = activity_notice::idle;
    tellAllComponents(&PrylCommonInterface::OZUInIdleState, "OZUInIdleState");
}

void ozu_manager::handleGatewayIdle()
{
    if (_state != OzuStateEnum::STARTED || _shutdownBegun) {
        OZU_DEBUG(_logger, "OZU not in Started state Not calling switchToForeground");
        return;
    }
    OZU_DEBUG(_logger, "Gateway is Idle, May move to FG");
    _lifecycleManager->switchToForeground(OzuLifecycleManager::foreground_for_file_event);
}

void ozu_manager::tellAllComponents(void (PrylCommonInterface::*tell)(), const char* name)
{
    for (const auto& [id, component] : _ComponentEnumMap.copy()) {
        if (!component) {
            OZU_ERROR(_logger, "NULL pointer in the map for component  ", component_name(id));
            continue;
        }
        OZU_DEBUG(_logger, name, " is called for component ", component_name(id));
        (*component.*tell)();
    }
}

void ozu_manager::allAppsDeregistered()
{
    OZU_DEBUG(_logger, "All apps are de-registered");
    postToOwnLoop([this] { handleAllAppsDeregistered(); });
}

void ozu_manager::handleAllAppsDeregistered()
{
    OZU_DEBUG(_logger, "In handleAllAppsDeregistered");
    if (_initFinished && !_shutdownBegun)
        _lifecycleManager->handleAllAppsDeregistered(_activeStateNotificationComponents.components);
}

} // namespace ozu
