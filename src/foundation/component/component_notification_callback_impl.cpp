#include "foundation/component/component_notification_callback_impl.h"

#include "foundation/common/csw/logging/logger.h"

namespace ozu {
namespace {

const auto* const _logger = csw::logging::get_logger(log_tag::ozu_mgr);

} // namespace

template <typename Call>
void ComponentNotificationCallbackImpl::post(const char* runnable_name, const char* run_text, Call call)
{
    if (!checkIfOZUStateValidToAcceptNotificationFromComponents())
        return;
    auto work = [manager = _ozu_manager, run_text, call] {
        if (!manager) {
            OZU_ERROR(_logger, "execute() invoked - _ozu_manager is null");
            return;
        }
        OZU_DEBUG(_logger, run_text);
        call(*manager);
    };
    (*_manager_loop)->post(csw::base::make_runnable(runnable_name, work));
}

void ComponentNotificationCallbackImpl::componentStateNotification(std::uint32_t componentId, ComponentState state)
{
    OZU_DEBUG(_logger, "componentStateNotification() received for the component ", componentId);
    post("handleStateChangeNotificationRunnable", "execute() invoked - handleComponentStateNotification() is invoked",
         [=](auto& manager) { manager.handleComponentStateNotification(componentId, state); });
}

void ComponentNotificationCallbackImpl::warningNotification(std::uint32_t componentId, std::uint32_t warning)
{
    OZU_DEBUG(_logger, "warningNotification() received for the component ", componentId);
    post("handleWarningNotificationRunnable", "execute() invoked - handleWarningNotification() is invoked",
         [=](auto& manager) { manager.handleWarningNotification(warning); });
}

void ComponentNotificationCallbackImpl::activeNotification(std::uint32_t componentId)
{
    OZU_DEBUG(_logger, "activeNotification() received for the component ", componentId);
    post("handleActiveNotificationRunnable", "execute() invoked - handleActiveNotificationRunnable() is invoked",
         [=](auto& manager) { manager.handleActiveNotification(componentId); });
}

void ComponentNotificationCallbackImpl::idleNotification(std::uint32_t componentId)
{
    OZU_DEBUG(_logger, "idleNotification() received for the component ", componentId);
    post("handleIdleNotificationRunnable", "execute() invoked - handleIdleNotificationRunnable() is invoked",
         [=](auto& manager) { manager.handleIdleNotification(componentId); });
}

bool ComponentNotificationCallbackImpl::checkIfOZUStateValidToAcceptNotificationFromComponents() const
{
    if (!_ozu_manager) {
        OZU_ERROR(_logger, "checkIfOZUStateValidToAcceptNotificationFromComponents() ozu_manager is uninitialized, "
                           "Notification will not be processed");
        return false;
    }
    if (!_manager_loop || !*_manager_loop) {
        OZU_ERROR(_logger, "checkIfOZUStateValidToAcceptNotificationFromComponents() IO Service is uninitialized, "
                           "Notification  will not be processed");
        return false;
    }
    return true;
}

} // namespace ozu
