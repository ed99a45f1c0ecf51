#include "jni/ozu_manager_notification_impl.h"

#include "jni/java_notices.h"
#include "jni/jni_log.h"

namespace ozu::jni {

bool ozu_manager_Notification_impl::has_started() const
{
    const std::lock_guard lock(_mutex);
    return _started;
}

ozu_manager_Notification_impl::start_outcome ozu_manager_Notification_impl::wait_for_start()
{
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [this] { return _started || _pending_error; });
    if (_pending_error) {
        return {static_cast<std::int32_t>(*_pending_error), true};
    }
    return {_pending_warning ? static_cast<std::int32_t>(*_pending_warning) : success, false};
}

void ozu_manager_Notification_impl::wait_for_shutdown()
{
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [this] { return _shut_down; });
}

template <class Change>
void ozu_manager_Notification_impl::release_waiter(Change change)
{
    const std::lock_guard lock(_mutex);
    change();
    _changed.notify_all();
}

void ozu_manager_Notification_impl::stateChangeNotification(OzuStateEnum state)
{
    switch (state) {
    case OzuStateEnum::INITIALIZED:
        JNI_INFO("stateChangeNotification():INITIALIZED state is received");
        _on_initialized();
        break;
    case OzuStateEnum::STARTED:
        JNI_INFO("stateChangeNotification():STARTED state is received");
        JNI_INFO("startedStateReceived(): releasing semaphore");
        release_waiter([this] { _started = true; });
        break;
    case OzuStateEnum::SHUTDOWN:
        JNI_INFO("stateChangeNotification():SHUTDOWN state is received");
        JNI_INFO("shutdownStateReceived(): releasing the semaphore");
        release_waiter([this] { _shut_down = true; });
        break;
    case OzuStateEnum::FAILED:
        JNI_INFO("stateChangeNotification():FAILED state is received");
        failedStateReceived();
        break;
    default:
        break;
    }
}

void ozu_manager_Notification_impl::failedStateReceived()
{
    const std::uint32_t reason = _failed_reason();
    if (has_started()) {
        JNI_INFO("failedStateReceived(): sending error notifcation");
        sendErrorNotification(reason);
        return;
    }
    JNI_INFO("failedStateReceived(): setting pending error notifcation");
    JNI_INFO("failedStateReceived(): releasing semaphore");
    release_waiter([&] { _pending_error = reason; });
}

void ozu_manager_Notification_impl::warningNotification(std::uint32_t code)
{
    JNI_INFO("warningNotification():entering");
    if (const std::lock_guard lock(_mutex); !_started) {
        JNI_INFO("warningNotification():setting pending warning notification");
        _pending_warning = code;
        return;
    }
    JNI_INFO("warningNotification():sending warning notification");
    sendWarningNotification(code);
}

void ozu_manager_Notification_impl::activeNotification()
{
    sendActiveNotification();
}

void ozu_manager_Notification_impl::idleNotification(std::uint64_t nextWakeupTime, bool wakeupInForeground)
{
    sendIdleNotification(nextWakeupTime, wakeupInForeground);
}

void ozu_manager_Notification_impl::switchToForeground(bool forFileEvent)
{
    sendSwitchToForeground(forFileEvent);
}

void ozu_manager_Notification_impl::messageToApplication(const std::string& json)
{
    jni_call_jmessageFromOZU(json);
}

} // namespace ozu::jni
