#include "jni/ozu_manager_proxy.h"

#include "control/modem_link/interface/embms_service_factory_interface.h"
#include "control/platform_services/http_client_manager.h"
#include "foundation/common/csw/timer.h"
#include "foundation/vkosal/library.h"
#include "jni/java_classes.h"
#include "jni/jni_log.h"
#include "manager/ozu_manager.h"

#include <utility>

namespace ozu::jni {
namespace {

constexpr std::int32_t java_embms_service_type = 0;

struct process_state
{
    /// Held throughout a start and a shut-down. No other native takes it: a start waits for the modem's answers.
    std::mutex life_mutex;

    std::mutex mutex; ///< guards the rest; `proxy` changes only under both
    std::condition_variable all_left;
    std::unique_ptr<OZUManagerProxy> proxy;
    unsigned accesses = 0;
};

/// Never destroyed: a JVM may exit while the middleware is running.
process_state& process()
{
    static auto& state = *new process_state;
    return state;
}

} // namespace

OZUManagerProxy::access::access()
{
    const std::lock_guard lock(process().mutex);
    _proxy = process().proxy.get();
    if (_proxy) {
        ++process().accesses;
    }
}

OZUManagerProxy::access::~access()
{
    const std::lock_guard lock(process().mutex);
    if (_proxy && --process().accesses == 0) {
        process().all_left.notify_all();
    }
}

std::int32_t OZUManagerProxy::startInitialization(const init_params& params, bool clearPersistence)
{
    process_state& state = process();
    const std::lock_guard life(state.life_mutex);
    if (state.proxy && state.proxy->_sink.has_started()) {
        JNI_INFO("initialize(): Ignoring duplicate initialization request");
        return success;
    }
    end_current_run();

    std::unique_ptr<OZUManagerProxy> proxy(new OZUManagerProxy(params.internalDataPath));
    {
        const std::lock_guard lock(state.mutex);
        state.proxy = std::move(proxy);
    }
    return state.proxy->initialize(params, clearPersistence);
}

void OZUManagerProxy::shutdownProxy()
{
    const std::lock_guard life(process().life_mutex);
    end_current_run();
}

void OZUManagerProxy::end_current_run()
{
    process_state& state = process();
    std::unique_lock lock(state.mutex);
    const std::unique_ptr<OZUManagerProxy> proxy = std::move(state.proxy);
    state.all_left.wait(lock, [&] { return state.accesses == 0; });
    lock.unlock();

    if (proxy) {
        JNI_INFO("shutdown():OZUManagerProxy shutdown is called");
        proxy->shutdown();
    }
}

OZUManagerProxy::OZUManagerProxy(const std::string& internalDataPath)
    : _sink([this] { initializedStateReceived(); }, [this] { return _manager->getFailedStateReason(); }),
      _modem_link(std::make_shared<EmbmsServiceInterfaceImpl>(java.modem_link)),
      _manager(std::make_unique<ozu_manager>(&_sink, internalDataPath))
{
    _manager->setDeviceSIMInformationExtractorInterfacePointer(&_sim_reader);
    _manager->setDeviceInformationInterfacePointer(&_device);
}

OZUManagerProxy::~OZUManagerProxy() = default;

std::int32_t OZUManagerProxy::initialize(const init_params& params, bool clearPersistence)
{
    if (clearPersistence) {
        JNI_INFO("initialize(): clearing the persistance data as the persitanceclear option is set to true");
        _manager->clearTheEntireOZUPersistanceDataStorage(params.internalDataPath);
    }

    if (_manager->initialize(params)) {
        JNI_INFO("initialize():waiting for semaphore release signal");
    } else {
        JNI_INFO("initialize(): mgr->initialize() failed");
    }

    // The reason is the one that ended the start, as the sink kept it when the start ended.
    const auto [code, failed] = _sink.wait_for_start();
    if (failed) {
        JNI_INFO("initialize(): returning error notification %d", code);
    } else if (code != success) {
        JNI_INFO("initialize(): returning warning notification %d", code);
    }
    return code;
}

void OZUManagerProxy::initializedStateReceived()
{
    // Each is looked up among the components, and one that is missing is left out.
    if (const auto http_manager = _manager->getHttpClientManager()) {
        _http_answers = http_manager.get();
        http_manager->setHttpClientService(&_http_client);
    }
    if (const auto telephony = _manager->getTelephony()) {
        telephony->setTelephonyInterface(std::make_shared<telephony_impl>());
    }

    if (!java.modem_link) {
        trace(" Constructor JNI class is NULL %s");
    }
    _modem_link_installed = true;
    if (const auto factory = _manager->getEmbmsServiceFactoryInterface()) {
        factory->register_embms_service_interface(java_embms_service_type, _modem_link);
    }

    JNI_INFO("initializedStateReceived(): _OZUManagerPtr->startup() is called");
    _manager->startup();
}

void OZUManagerProxy::shutdown()
{
    JNI_INFO("shutdown():mgr->shutdown called");
    _manager->shutdown();
    JNI_INFO("shutdown():waiting for semaphore release signal");
    _sink.wait_for_shutdown();

    // The service and the modem link own each other.
    _modem_link->releaseCallback();

    JNI_INFO("shutdown():delete of OZU manager");
    _manager.reset();
    csw::base::timer_manager_shutdown();
    JNI_INFO("Invoking vkosal_lib_cleanup()");
    vkosal_lib_deinit();
}

} // namespace ozu::jni
