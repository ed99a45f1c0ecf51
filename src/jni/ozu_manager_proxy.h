#pragma once

#include "jni/embms_service_interface_impl.h"
#include "jni/http_client_interface_impl.h"
#include "jni/java_device.h"
#include "jni/ozu_manager_notification_impl.h"
#include "manager/interface/init_params.h"

#include <atomic>
#include <memory>

namespace ozu {
class ozu_manager;
}

namespace ozu::jni {

/// One run of the middleware: its manager, and the Java services that the manager is given. A process has at most one.
class OZUManagerProxy
{
public:
    /// How a native reaches the running middleware, which is not shut down before the last access has ended. There is
    /// none to reach before `startInitialization` and from the moment that `shutdownProxy` begins.
    class access
    {
    public:
        access();
        access(const access&) = delete;
        access& operator=(const access&) = delete;
        ~access();

        explicit operator bool() const { return _proxy != nullptr; }
        const OZUManagerProxy* operator->() const { return _proxy; }

    private:
        const OZUManagerProxy* _proxy;
    };

    // These two run one at a time, and block. Call neither from inside a call that the middleware made.

    /// Returns what `jinitialize` does. A run that has started is left alone; one that has not is shut down first.
    static std::int32_t startInitialization(const init_params& params, bool clearPersistence);
    static void shutdownProxy();

    ~OZUManagerProxy();

    // Any thread may call these, through an `access`.

    ozu_manager& getManager() const { return *_manager; }

    /// Both are null until the manager is INITIALIZED.
    http_client_manager_callback_interface* getHttpAnswerInterface() const { return _http_answers; }
    EmbmsServiceInterfaceImpl* getModemLink() const { return _modem_link_installed ? _modem_link.get() : nullptr; }

private:
    explicit OZUManagerProxy(const std::string& internalDataPath);

    static void end_current_run();

    std::int32_t initialize(const init_params& params, bool clearPersistence);
    void initializedStateReceived();
    void shutdown();

    http_client_interface_impl _http_client;
    device_information_impl _device;
    ozu_devicesim_information_extractor_impl _sim_reader;
    ozu_manager_Notification_impl _sink;

    const csw::base::shared_ptr<EmbmsServiceInterfaceImpl> _modem_link;
    std::atomic<bool> _modem_link_installed{false};
    std::atomic<http_client_manager_callback_interface*> _http_answers{nullptr}; ///< the manager's

    std::unique_ptr<ozu_manager> _manager;
};

} // namespace ozu::jni
