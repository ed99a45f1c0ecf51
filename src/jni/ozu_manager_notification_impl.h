#pragma once

#include "manager/interface/ozu_manager_notification_interface.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace ozu::jni {

/// What `jinitialize` and `jshutdown` return when all is well.
inline constexpr std::int32_t success = 1;

/// Hears the manager of one run. Until STARTED it holds back failures and warnings for the waiting `jinitialize`;
/// from then on they go to Java, like the other notices. It calls nobody under its lock.
class ozu_manager_Notification_impl : public ozu_manager_Notification_interface
{
public:
    /// `on_initialized` answers INITIALIZED, and `failed_reason` asks the manager why it has failed.
    ozu_manager_Notification_impl(std::function<void()> on_initialized, std::function<std::uint32_t()> failed_reason)
        : _on_initialized(std::move(on_initialized)), _failed_reason(std::move(failed_reason))
    {}

    bool has_started() const;

    struct start_outcome
    {
        std::int32_t code; ///< the reason of the failure, else the last warning, else `success`
        bool failed;
    };

    /// Waits for STARTED or FAILED. A failure's reason is the one the manager gave when it reported FAILED, whatever a
    /// later failure of a component makes it say afterwards.
    start_outcome wait_for_start();
    void wait_for_shutdown();

    void stateChangeNotification(OzuStateEnum state) override;
    void warningNotification(std::uint32_t code) override;
    void activeNotification() override;
    void idleNotification(std::uint64_t nextWakeupTime, bool wakeupInForeground) override;
    void switchToForeground(bool forFileEvent) override;
    void messageToApplication(const std::string& json) override;

private:
    void failedStateReceived();

    template <class Change>
    void release_waiter(Change change);

    const std::function<void()> _on_initialized;
    const std::function<std::uint32_t()> _failed_reason;

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    bool _started = false;
    bool _shut_down = false;
    std::optional<std::uint32_t> _pending_error;
    std::optional<std::uint32_t> _pending_warning;
};

} // namespace ozu::jni
