#include "control/platform_services/http_client_manager.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_events.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/component/state_notification_wait_timer.h"
#include "foundation/vkosal/thread.h"
#include "manager/lifecycle/ozu_lifecycle_mgr.h"
#include "manager/ozu_manager.h"

#include <future>

namespace ozu {
namespace {

using csw::base::scope_lock;

constexpr std::uint64_t stop_poll_ms = 100;

} // namespace

bool ozu_manager::shutdown()
{
    OZU_DEBUG(_logger, "ozu_manager shutdown is called");
    {
        const scope_lock lock(_stateLock);
        if (_state == OzuStateEnum::SHUTDOWN) {
            OZU_ERROR(_logger, "ozu_manager already in SHUTDOWN state");
            return false;
        }
        if (_shutdownBegun.exchange(true))
            return true;
    }
    logManagerStateEvent(OzuStateEnum::SHUTDOWN);
    stop();

    const scope_lock lock(_stateLock);
    _componentsStopped = true;
    checkStatusAndPerformShutdown();
    return true;
}

void ozu_manager::stop()
{
    OZU_DEBUG(_logger, "ozu_manager stop is called");
    // First: an expiry while the loops and the components stop would ask the application for the foreground.
    if (_lifecycleManager)
        _lifecycleManager->stopGuardTimer();
    waitForOwnLoop();
    // Before the loops stop: an answer that came to a component whose loop has stopped would leave its body file on
    // disk, as no one would take it. From here on a late answer is dropped, its body file with it.
    if (_httpClientManager)
        _httpClientManager->end_requests();
    stopAllIOServicesExceptOZUManagerIOS();
    stopAllOZUComponents();
    OZU_DEBUG(_logger, "ozu_manager stop leaving");
}

/// The loop may be in the middle of starting the components. Whatever it runs later sees that the shut-down has begun.
void ozu_manager::waitForOwnLoop()
{
    const auto reached = std::make_shared<std::promise<void>>();
    const auto waiting = reached->get_future();
    if (postToOwnLoop([reached] { reached->set_value(); }))
        waiting.wait();
}

void ozu_manager::stopAllIOServicesExceptOZUManagerIOS()
{
    OZU_DEBUG(_logger, "stopAllIOServicesExceptOZUManagerIOS called");
    for (std::uint32_t index = 0; index < _ioServiceVec.size(); ++index) {
        OZU_DEBUG(_logger, "ozu Manager Shutdown: _ioServiceVec count is ", index);
        if (index != OZU_MANAGER_IOS)
            _ioServiceVec[index]->stop();
    }
    while (!haveOtherIOServicesStopped())
        vkosal_thread_sleep_ms(stop_poll_ms);
}

bool ozu_manager::haveOtherIOServicesStopped() const
{
    bool all_stopped = true;
    for (std::uint32_t index = 0; index < _ioServiceVec.size(); ++index) {
        OZU_DEBUG(_logger, "ozu Manager Shutdown: check for stop complete: _ioServiceVec count is ", index);
        if (index == OZU_MANAGER_IOS || _ioServiceVec[index]->is_stopped())
            continue;
        OZU_ERROR(_logger, "ozu Manager Shutdown: _ioServiceVec count is ", index, " stop not completed");
        all_stopped = false;
    }
    return all_stopped;
}

void ozu_manager::stopAllOZUComponents()
{
    walkComponents("stopAllOZUComponents", "shutdown", &PrylCommonInterface::shutdown);
}

void ozu_manager::resetAllOZUComponents()
{
    walkComponents("resetAllOZUComponents", "reset", &PrylCommonInterface::reset);
}

void ozu_manager::walkComponents(const char* walk, const char* step, void (PrylCommonInterface::*operation)())
{
    OZU_DEBUG(_logger, walk, " called");
    for (const auto& [id, component] : _ComponentEnumMap.copy()) {
        OZU_DEBUG(_logger, step, " of component ", component_name(id), " invoked");
        if (component)
            (*component.*operation)();
    }
    OZU_DEBUG(_logger, walk, " leaving");
}

void ozu_manager::checkStatusAndPerformShutdown()
{
    const scope_lock lock(_stateLock);
    OZU_DEBUG(_logger, "checkStatusAndPerformShutdown() invoked ");
    if (_state == OzuStateEnum::SHUTDOWN) {
        OZU_DEBUG(_logger, "checkStatusAndPerformShutdown() already in SHUTDOWN state. No action necessary.");
        return;
    }
    // The last component may have reported while its `shutdown` is still running.
    if (!_componentsStopped || !isAllComponentsShut()) {
        OZU_DEBUG(_logger, "checkStatusAndPerformShutdown() cannot set the OZU state to SHUTDOWN. All components have "
                           "not shutdown.");
        return;
    }
    OZU_DEBUG(_logger, "checkStatusAndPerformShutdown() setting the OZU state to SHUTDOWN");
    resetAllOZUComponents();
    setCurrentState(OzuStateEnum::SHUTDOWN);
}

void ozu_manager::destruct()
{
    OZU_DEBUG(_logger, "ozu_manager destruct is called");
    if (!_shutdownBegun.exchange(true))
        stop();
    stopOwnLoop();
    if (_state != OzuStateEnum::SHUTDOWN)
        resetAllOZUComponents();

    csw::logging::log_events::get_instance()->set_binary_logger(nullptr);
    deleteOZUComponents();
    deleteAllIOServices();
    deleteNotificationObjects();
    OZU_DEBUG(_logger, "ozu_manager destruct is completed");
}

void ozu_manager::stopOwnLoop()
{
    const auto loop = loopAt(OZU_MANAGER_IOS);
    if (loop)
        loop->stop();
    OZU_DEBUG(_logger, "ozu Manager Shutdown: stopped all IO services");
    while (loop) {
        OZU_DEBUG(_logger, "ozu Manager Shutdown: OZU manager _ioServiceVec ", OZU_MANAGER_IOS);
        if (loop->is_stopped())
            return;
        vkosal_thread_sleep_ms(stop_poll_ms);
    }
}

/// Here, not as members: the components may call the manager and report to it until they are gone.
void ozu_manager::deleteOZUComponents()
{
    OZU_DEBUG(_logger, "deleteOZUComponents called");
    _unicastRequestOptionObserver.reset();
    _coverageNotifier.reset();
    _roamingNotifier.reset();
    _stateMonitor.reset();
    _serviceManagerListener.reset();
    _metrics.reset();

    _mountPointHandler.reset();
    _lifecycleManager.reset();
    _hysteresis.reset();
    _httpClientNullObject.reset();
    _httpClientManager.reset();
    _ComponentEnumMap.clear();
}

void ozu_manager::deleteAllIOServices()
{
    OZU_DEBUG(_logger, "deleteAllIOServices called");
    for (std::uint32_t index = 0; index < _ioServiceVec.size(); ++index) {
        OZU_DEBUG(_logger, "ozu Manager Shutdown: resetting all ioservices ", index);
        _ioServiceVec[index].reset();
    }
}

void ozu_manager::deleteNotificationObjects()
{
    OZU_DEBUG(_logger, "deleteNotificationObjects called");
    _componentNotificationCallback.reset();
    _stateNotificationWaitTimerPtr.reset();
}

void ozu_manager::clearTheEntireOZUPersistanceDataStorage(const std::string& path)
{
    csw::base::file::set_base_path(path);
    OZU_DEBUG(_logger, "clearTheEntireOZUPersistanceDataStorage() Invoked ");
    if (!holdDataFolder(path, "nothing is deleted"))
        return;
    if (!csw::base::reliable_data_storage::get_instance().remove("", true))
        OZU_ERROR(_logger, "Error in deleting all files from reliable file system");
}

} // namespace ozu
