// The gateway as a component: construction, lifecycle, the host of the local server and the shared lookups.

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/utils/time_utils.h"
#include "frontend/ozu_socket_server/interface/ozs_manager_interface.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "services/bc_dash_gateway/gateway/bc_dash_gateway.h"
#include "services/bc_dash_gateway/gateway/bc_dash_gateway_callbacks.h"
#include "services/bc_dash_gateway/interface/ddf_file_store_interface.h"
#include "services/file_delivery/interface/mgmnt_interface.h"

#include <map>
#include <string>

namespace ozu {

using csw::base::scope_lock;
using csw::base::shared_ptr;
namespace file = csw::base::file;

namespace {

/// Files that must outlive every segment lifetime are stored as arriving this far ahead.
constexpr std::int64_t lasting_entry_seconds = 9999999;

} // namespace

// Members are built in declaration order, so `_inbox` must stay declared after `_ioService`: it
// moves `loop` away, which `_ioService` has to copy first. The listener is made here rather than
// in `init`, so that `shutdown` and the destructor can detach it even when `init` never ran or
// returned early.
bc_dash_gateway::bc_dash_gateway(ozu_manager_component_interface* manager, shared_ptr<csw::base::io_service> loop,
                                 ComponentNotificationCallbackInterface* callback)
    : OZUComponent(callback),
      _logger(csw::logging::get_logger(log_tag::ozu_bcdgw)),
      _ioService(loop),
      _serviceManagerListener(std::make_shared<bc_dash_gateway_ServiceManagerListener>()),
      _manager(manager),
      _inbox(this, std::move(loop))
{
    OZU_INFO(_logger, "bc_dash_gateway constructor... ");
}

bc_dash_gateway::~bc_dash_gateway()
{
    // Closed before anything else is taken down, because posted tasks work on this object through
    // a plain `this`.
    _inbox.close();
    _serviceManagerListener->detach();
    // The store was handed a raw `this` in `init`, so it must be told to forget it. After `reset`
    // the store pointer is already empty and this is skipped.
    if (_ddfFileStore)
        _ddfFileStore->createHttpClientCallback(nullptr);
    OZU_ERROR(_logger, "bc_dash_gateway desstructor... ");
}

// Gathers the collaborators in order of need and returns at the first one missing, which leaves
// the state short of initialized. The gateway must already be owned by a `shared_ptr`: otherwise
// `weak_from_this` yields an empty pointer and the callbacks built from it would silently drop
// every report.
void bc_dash_gateway::init()
{
    _paramsManager = OzuParamsManager::getInstance();
    OZU_TRACE(_logger, "track:: Inside the BC_dash_gateway init");
    _coordinatedTimeService = CoordinatedTimeService::getInstance();
    if (!_coordinatedTimeService) {
        OZU_ERROR(_logger, "Coordinated Time Service is not received correctly");
        return;
    }
    _sdManager = _manager->get_sd_manager();
    if (!_sdManager) {
        OZU_ERROR(_logger, "getSD Failed inside bc_dash_gatewayg :");
        return;
    }
    OZU_TRACE(_logger, "track:: Done get_sd_manager");
    const auto serviceManager = _manager->getServiceManagerInterface();
    {
        const scope_lock lock(_mutex); // an app's listing may read it beside this
        _serviceManager = serviceManager;
    }
    if (!serviceManager) {
        OZU_ERROR(_logger, "getServiceManager Failed inside bc_dash_gatewayg :");
        return;
    }
    OZU_TRACE(_logger, "track:: Done getServiceManager");
    _httpClient = _manager->getHttpClient();
    if (!_httpClient) {
        OZU_ERROR(_logger, "getHttpClient Failed inside bcdgw");
        return;
    }
    _fdmFactory = _manager->getFdm_BCDGW();
    if (!_fdmFactory) {
        OZU_ERROR(_logger, "getFdm Failed inside bc_dash_gateway :");
        return;
    }
    OZU_TRACE(_logger, "track:: Done getFdm_BCDGW");
    // Looked up only when none is held, which is the case again after `reset`. The cast gives null
    // for a component of another type as well as for a missing one, so the one check below covers
    // both.
    if (!_ddfFileStore)
        _ddfFileStore = std::dynamic_pointer_cast<ddf_file_store_interface>(
            _manager->getGivenOZUComponent(DASH_FILE_STORE_COMPONENT));
    if (!_ddfFileStore) {
        OZU_ERROR(_logger, "getFileStore Failed inside bc_dash_gatewayg :");
        return;
    }
    OZU_TRACE(_logger, "track:: Done get_ddf_file_store");
    // Attached before registering, so that a notice sent as soon as the registration stands
    // already finds the gateway.
    _serviceManagerListener->attach(weak_from_this());
    // A repeated `init` gives up its earlier registration first, since `_listenerHandle` has room
    // for one.
    withdrawListener();
    _listenerHandle = _serviceManager->registerListener(_serviceManagerListener);
    _listenerRegistered = true;
    // RAM is the fallback: it is chosen for every setting other than "internal" and also when
    // there is no params manager. This must be settled before the delivery manager is initialised
    // with it below.
    const bool internal = _paramsManager && _paramsManager->getStreamingStorage() == "internal";
    _storageMountType = internal ? file::MOUNT_INTERNAL : file::MOUNT_RAM;
    _sdDatabase = _sdManager->getServiceDescriptionDatabase();
    OZU_TRACE(_logger, "track:: Done getServiceDescriptionDatabase");
    auto fdm = _fdmFactory->create_fdm("BC_DASH_Gateway");
    {
        // Published before the manager's own `init` gets the callback handler, so a stored file
        // reported from then on can have its count looked up through `getFdm`. The local copy
        // serves the rest of this method without the lock.
        const scope_lock lock(_fdmMutex);
        _fdm = fdm;
    }
    _fdmCallbackHandler = std::make_shared<fdm_callback_handler>(weak_from_this());
    OZU_TRACE(_logger, "track::   before dashStreamingPort");
    _dashStreamingPort = std::to_string(_manager->getDASHHTTPServerListeningPort());
    _ddfFileStore->createHttpClientCallback(this);
    OZU_TRACE(_logger, "track::  before _fdm->init");
    if (fdm)
        fdm->init("DashRoot", static_cast<file::mount_type>(_storageMountType), _fdmCallbackHandler, false, {});
    OZU_TRACE(_logger, "track:: Done  _fdm->init");
    _theUnicastFileDownloadInterfaceSharedPointer = _manager->get_unicast_broadcast_filedowload();
    if (!_theUnicastFileDownloadInterfaceSharedPointer) {
        OZU_ERROR(_logger, "Error ::  get_unicast_broadcast_filedowload Failed inside bc_dash_gateway ");
        return;
    }
    OZU_TRACE(_logger, "track:: Done get_unicast_filedowload");
    _mpdUpdateHttpCallback = std::make_shared<HttpClientCallbackImplMPDUpdate>(weak_from_this());
    // Comes last, so the initialized state means that every lookup checked above succeeded.
    setStateInitialized();
}

void bc_dash_gateway::start(const corruption_set&)
{
    _method_check_posted = false; // a check posted before a stop may have been dropped with the loop
    setStateStarted();
    sendIdleNotification();
}

// Cuts off notices first and then gives up the registration; the delivery manager and the service
// records stay until `reset`.
void bc_dash_gateway::shutdown()
{
    _serviceManagerListener->detach();
    withdrawListener();
    // After a registration that is starting the local server, which the server's own stop then ends.
    const scope_lock server(_serverMutex);
    setStateShut();
}

// The flag makes this safe to repeat: `init`, `shutdown` and `reset` all call it, and a handle is
// given back once. It needs `_serviceManager`, so `reset` calls it before dropping that pointer.
void bc_dash_gateway::withdrawListener()
{
    if (_listenerRegistered && _serviceManager)
        _serviceManager->unregisterListener(_listenerHandle);
    _listenerRegistered = false;
}

// Empties the gateway for another `init`. Under `_mutex` everything shared is moved or copied into
// locals and the members are cleared; the slow teardown follows once the lock is released.
// `_fdmMutex` is taken inside `_mutex`, an order other code that needs both has to keep.
void bc_dash_gateway::reset()
{
    OZU_DEBUG(_logger, "reset() called ");
    shared_ptr<mgmnt_interface> fdm;
    dash_service_map::map_type services;
    std::map<std::string, dash_app_info> apps;
    {
        const scope_lock lock(_mutex);
        // The apps of this life go with it: the next one starts the local server again at its first app, counts only
        // its own against the bound, and takes an app back under its old id with no service of the last life.
        apps.swap(_app_id_map);
        {
            const scope_lock fdm_lock(_fdmMutex);
            fdm = std::move(_fdm);
        }
        // The snapshot holds on to the records after the map is cleared, so their timers can still
        // be unscheduled in the loop below.
        _service_map.snapshot(services);
        _service_map.clear();
        _pending_starts.clear();
        for (const auto& [id, service] : services)
            forgetTimersOf(*service);
        _mpdRequestIdMap.clear();
        if (_ddfFileStore)
            _ddfFileStore->createHttpClientCallback(nullptr);
        _fdmFactory.reset();
        _ddfFileStore.reset();
        _httpClient.reset();
        _coordinatedTimeService.reset();
        _sdManager.reset();
        _sdDatabase.reset();
        withdrawListener();
        _serviceManager.reset();
        _theUnicastFileDownloadInterfaceSharedPointer.reset();
    }
    // The delivery manager and the records go outside the lock: their timers wait for callbacks that may need it.
    if (fdm)
        fdm->shutdown();
    fdm.reset();
    services.clear();
    apps.clear();
    OZU_DEBUG(_logger, "reset() leaving ");
}

// Appends without clearing, so a caller that wants just the running services passes an empty list;
// the logged number is the size of the whole list.
void bc_dash_gateway::getStartedServices(std::list<std::uint32_t>& serviceIds)
{
    OZU_DEBUG(_logger, "getStartedServices() invoked");
    dash_service_map::map_type services;
    _service_map.snapshot(services);
    for (const auto& [id, service] : services)
        serviceIds.push_back(static_cast<std::uint32_t>(id));
    OZU_DEBUG(_logger, "Number of started services: ", serviceIds.size());
}

// Tries the provisioned name, then the address of the app's connection, then the last host found,
// and moves on only while the result is empty. With no provisioned name and no connection, a host
// found by an earlier call is returned again, whichever app that call was for. An empty result
// means that no call has found one yet.
std::string bc_dash_gateway::getDashServerHostId(const std::string& appInstanceId)
{
    const scope_lock lock(_mutex);
    std::string host;
    if (!_paramsManager) {
        OZU_ERROR(_logger, "Unable to retrieve dash server hostname. Missing params configuration object.");
    } else {
        host = _paramsManager->getDASHServerHostname();
        OZU_DEBUG(_logger, "DASH Http Server Host id obtained from provisioned configuration: ", host);
    }
    if (host.empty()) {
        const auto sockets = _manager ? _manager->get_ozs_mgr_interface() : nullptr;
        if (!sockets) {
            OZU_ERROR(_logger, "Failed to obtain HTTP Server Host id for DASH service from connection endpoint.");
        } else {
            host = sockets->getLocalAddressForConnection(appInstanceId);
            OZU_DEBUG(_logger, "DASH Http Server Host id obtained from connection endpoint: ", host);
        }
    }
    if (host.empty()) {
        host = _dashServerHostId;
        OZU_DEBUG(_logger, "Falling back to cached value for DASH Http Server Host id: ", host);
    }
    // This cannot wipe a known host: `host` is empty here only if the cached value was empty too.
    _dashServerHostId = host;
    OZU_DEBUG(_logger, "Using DASH Http Server Host id: ", host);
    return host;
}

// Takes no lock, while `reset` swaps this map under `_mutex`; the caller is expected to hold it.
// The same goes for `removeAppInstance`, where an unknown id is logged and changes nothing.
bool bc_dash_gateway::isAppInstanceIdPresent(const std::string& appInstanceId) const
{
    if (_app_id_map.count(appInstanceId))
        return true;
    OZU_ERROR(_logger, "app_instance_id is not present", appInstanceId);
    return false;
}

void bc_dash_gateway::removeAppInstance(const std::string& appInstanceId)
{
    if (!_app_id_map.erase(appInstanceId))
        OZU_ERROR(_logger, "Error ! app Instance id does not exist in the MAP");
    OZU_DEBUG(_logger, "Size of app_id map : ", _app_id_map.size());
}

shared_ptr<dash_service_info> bc_dash_gateway::findService(std::int32_t serviceId) const
{
    return _service_map.find(serviceId);
}

// For callers that do not hold the service map's mutex: it wraps `findService`, which takes no
// lock at this level. The shared pointer keeps the record alive after the lock is gone, even if
// the service is removed from the map.
shared_ptr<dash_service_info> bc_dash_gateway::lookupService(std::int32_t serviceId) const
{
    const scope_lock lock(_service_map.mutex());
    return findService(serviceId);
}

// Zero and negative lengths both come back as 0, so a negative value is not wrapped into a huge
// unsigned one.
std::uint32_t bc_dash_gateway::getMaxSegmentDuration()
{
    return _segmentDuration > 0 ? static_cast<std::uint32_t>(_segmentDuration) : 0;
}

// Guarded by its own mutex, so delivery callbacks can fetch the manager without `_mutex`. The copy
// returned keeps the manager alive for the caller even if `reset` moves the member out meanwhile;
// it is null before `init` and after `reset`.
shared_ptr<mgmnt_interface> bc_dash_gateway::getFdm()
{
    const scope_lock lock(_fdmMutex);
    return _fdm;
}

// A positive duration never becomes 0: 0.4 gives 1, while 0 and -2 give 0. From 1.0 upwards the
// rounding and the upper limit are left to `whole_uint32`.
std::uint32_t bc_dash_gateway::whole_seconds(double duration)
{
    if (duration <= 0.0)
        return 0;
    if (duration < 1.0)
        return 1;
    return ozu_utils::whole_uint32(duration);
}

// The map goes from request id to service id. With {7:3, 8:3, 9:4}, service 3 and `kept` 8,
// request 7 is erased and 8 and 9 stay. `erase` returns the next entry, so the loop must not
// advance again after it.
void bc_dash_gateway::forgetMpdRequestsOf(std::int32_t serviceId, std::uint64_t kept)
{
    const auto id = static_cast<std::uint64_t>(serviceId);
    for (auto entry = _mpdRequestIdMap.begin(); entry != _mpdRequestIdMap.end();)
        entry = entry->second == id && entry->first != kept ? _mpdRequestIdMap.erase(entry) : std::next(entry);
}

// The ids of two kinds of timer share `_timerIdMap`, and each must be unscheduled on the timer
// that issued it. With {11:3, 12:3, 20:5} and service 3 running its MPD update timer as 12, 12 is
// cancelled on the service's own timer, 11 on the shared `_timer`, and 20 is left alone.
void bc_dash_gateway::forgetTimersOf(dash_service_info& service)
{
    const auto id = static_cast<std::uint64_t>(service.service_id);
    for (auto entry = _timerIdMap.begin(); entry != _timerIdMap.end();) {
        if (entry->second != id) {
            ++entry;
            continue;
        }
        if (service.mpd_update_timer_running && entry->first == service.mpd_update_timer_id)
            service.mpd_update_timer.unschedule(entry->first);
        else
            _timer.unschedule(entry->first);
        entry = _timerIdMap.erase(entry);
    }
    // Cleared after the loop, which still needs the running flag to tell the two timers apart.
    service.startup_timer_id = 0;
    service.mpd_update_timer_running = false;
}

// Uses the same root and mount type as the delivery manager gets in `init`, so the answer is
// meaningful once `init` has chosen the storage.
std::string bc_dash_gateway::utcTimeFileLocation() const
{
    return file::map_path("DashRoot/", static_cast<file::mount_type>(_storageMountType)) + "httpxsdate";
}

ddf_file_info bc_dash_gateway::lastingEntry(const std::string& location, bool isMpd) const
{
    ddf_file_info entry(location, isMpd);
    entry.arrival = _coordinatedTimeService ? _coordinatedTimeService->getCurrentTime() : csw::base::time_spec{};
    // Moves the arrival about 115 days ahead: a current time of 1000 is stored as 10000999.
    // Without the time service the sum starts from a default `time_spec` instead.
    entry.arrival.seconds += lasting_entry_seconds;
    return entry;
}

// All services share one time file, and the id in the uri keeps their entries apart: if the
// location were "/ram/httpxsdate", service 7 would get "service_7/ram/httpxsdate". The `level`
// parameter sets only the severity of the log line.
void bc_dash_gateway::addUtcTimeEntry(std::int32_t serviceId, std::int32_t level)
{
    const std::string location = utcTimeFileLocation();
    const std::string uri = "service_" + std::to_string(serviceId) + location;
    if (_ddfFileStore)
        _ddfFileStore->addFileToStore(uri, lastingEntry(location, false));
    OZU_LOG(_logger, level, "UTC time source: ", uri, " loc: ", location);
}

} // namespace ozu
