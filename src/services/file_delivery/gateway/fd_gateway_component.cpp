// The gateway as a component: its companions, construction, lifecycle and the shared service map.

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "services/file_delivery/gateway/fd_gateway.h"
#include "services/file_delivery/interface/fd_file_store_interface.h"
#include "services/file_delivery/interface/met_interface.h"
#include "services/file_delivery/interface/storage_manager_interface.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <set>
#include <utility>

namespace ozu {

using csw::base::scope_lock;
using csw::base::shared_ptr;

namespace {

constexpr char system_apps[][25] = {"serviceDiscovery", "ConfigupdateOTA", "unicast_broadcast_client"};

/// The gateway as its companions see it: each call holds it alive, and none reaches it once it has let go.
class gateway_link
{
public:
    void attach(std::weak_ptr<fd_gateway> gateway)
    {
        scope_lock lock(_mutex);
        _gateway = std::move(gateway);
    }
    void detach()
    {
        scope_lock lock(_mutex);
        _gateway.reset();
    }
    std::shared_ptr<fd_gateway> load() const
    {
        scope_lock lock(_mutex);
        return _gateway.lock();
    }

private:
    mutable csw::base::mutex _mutex;
    std::weak_ptr<fd_gateway> _gateway;
};

/// The service manager's notices, for as long as the gateway is there to hear them.
class fd_gateway_ServiceManagerListener final : public ServiceManagerListenerInterface
{
public:
    void serviceListUpdate(ServiceTypeEnum type, service_list_update_state, const named_service_ids& named) override
    {
        if (const auto gateway = link.load())
            gateway->post_service_list_update(type, named);
    }
    void stalledNotification(std::uint32_t serviceId, bool stalled, std::uint32_t reason) override
    {
        if (const auto gateway = link.load())
            gateway->post_stalled_event({serviceId, stalled, reason});
    }

    gateway_link link;
};

/// What the temporary file pools ask of the gateway.
class fd_gateway_fdpm_callback_interface final : public FdgwFdpmCallbackInterface
{
public:
    bool tempFileRequest(const std::string& app, std::uint32_t service, const TempFileRequestParams& request) override
    {
        const auto gateway = link.load();
        return gateway && gateway->tempFileRequest(app, service, request);
    }
    void cleanupRequest(const std::string& app, std::uint32_t service, const CleanupRequestParams& request) override
    {
        if (const auto gateway = link.load())
            gateway->cleanupRequest(app, service, request);
    }
    void cancelPendingDownloadsForApp(const std::string& app, std::uint32_t flag) override
    {
        if (const auto gateway = link.load())
            gateway->cancelPendingDownloadsForApp(app, flag);
    }
    void cancelPendingDownloadsForService(const std::string& app, std::uint32_t service, std::uint32_t flag) override
    {
        if (const auto gateway = link.load())
            gateway->cancelPendingDownloadsForService(app, service, flag);
    }
    void restartActionComplete(const std::string& app) override
    {
        if (const auto gateway = link.load())
            gateway->restartActionComplete(app);
    }
    std::string storedServiceId(std::uint32_t service) override
    {
        const auto gateway = link.load();
        return gateway ? gateway->stored_service_id(service) : std::string();
    }
    void lentPairLetGo(const std::string& app, std::uint32_t service, const std::string& uri, std::uint32_t element,
                       const std::string& final_uri, const lent_file_identity& final_file) override
    {
        if (const auto gateway = link.load())
            gateway->lent_pair_let_go(app, service, uri, element, final_uri, final_file);
    }
    void lentPairsLetGo(const std::string& app, std::uint32_t service,
                        const std::vector<lent_copy_link>& pairs) override
    {
        if (const auto gateway = link.load())
            gateway->lent_pairs_let_go(app, service, pairs);
    }
    void lentPairsLost(const std::string& app, std::uint32_t service, const std::set<std::uint32_t>& kept) override
    {
        if (const auto gateway = link.load())
            gateway->lent_pairs_lost(app, service, kept);
    }

    gateway_link link;
};

/// What one entry's pool asks of the gateway: as the pools' calls above, through their link, each naming the pool, so
/// that the gateway drops those of a pool that went with an entry of the app's before.
class fd_gateway_pool_calls final : public FdgwFdpmCallbackInterface
{
public:
    fd_gateway_pool_calls(shared_ptr<fd_gateway_fdpm_callback_interface> pools,
                          std::weak_ptr<FileDescPoolMgrInterface> pool)
        : _pools(std::move(pools)), _pool(std::move(pool))
    {}
    bool tempFileRequest(const std::string& app, std::uint32_t service, const TempFileRequestParams& request) override
    {
        const auto [gateway, pool] = load();
        return gateway && gateway->tempFileRequest(app, service, request, pool.get());
    }
    void cleanupRequest(const std::string& app, std::uint32_t service, const CleanupRequestParams& request) override
    {
        if (const auto [gateway, pool] = load(); gateway)
            gateway->cleanupRequest(app, service, request, pool.get());
    }
    void cancelPendingDownloadsForApp(const std::string& app, std::uint32_t flag) override
    {
        if (const auto [gateway, pool] = load(); gateway)
            gateway->cancelPendingDownloadsForApp(app, flag, pool.get());
    }
    void cancelPendingDownloadsForService(const std::string& app, std::uint32_t service, std::uint32_t flag) override
    {
        if (const auto [gateway, pool] = load(); gateway)
            gateway->cancelPendingDownloadsForService(app, service, flag, pool.get());
    }
    // The gateway's wait for the restart's actions, and the ids it kept, are not an entry's.
    void restartActionComplete(const std::string& app) override { _pools->restartActionComplete(app); }
    std::string storedServiceId(std::uint32_t service) override { return _pools->storedServiceId(service); }
    // The app's copy went with its pair whichever of the app's pools let go of it.
    void lentPairLetGo(const std::string& app, std::uint32_t service, const std::string& uri, std::uint32_t element,
                       const std::string& final_uri, const lent_file_identity& final_file) override
    {
        _pools->lentPairLetGo(app, service, uri, element, final_uri, final_file);
    }
    void lentPairsLetGo(const std::string& app, std::uint32_t service,
                        const std::vector<lent_copy_link>& pairs) override
    {
        _pools->lentPairsLetGo(app, service, pairs);
    }
    void lentPairsLost(const std::string& app, std::uint32_t service, const std::set<std::uint32_t>& kept) override
    {
        _pools->lentPairsLost(app, service, kept);
    }

private:
    /// The gateway, and the pool held for the call; neither where the pool has gone.
    std::pair<std::shared_ptr<fd_gateway>, shared_ptr<FileDescPoolMgrInterface>> load() const
    {
        auto pool = _pool.lock();
        if (!pool)
            return {};
        return {_pools->link.load(), std::move(pool)};
    }

    const shared_ptr<fd_gateway_fdpm_callback_interface> _pools;
    const std::weak_ptr<FileDescPoolMgrInterface> _pool;
};

} // namespace

bool is_system_app(const std::string& appInstanceId)
{
    for (const auto* name : system_apps) {
        if (appInstanceId == name)
            return true;
    }
    return false;
}

fd_gateway::fd_gateway(ozu_manager_component_interface* manager, shared_ptr<csw::base::io_service> loop,
                       ComponentNotificationCallbackInterface* callback)
    : OZUComponent(callback),
      _mgr(manager),
      _ioService(loop),
      _logger(csw::logging::get_logger(log_tag::ozu_bcdgw)),
      _inbox(this, std::move(loop))
{
    OZU_INFO(_logger, "New fd_gateway constructor called");
    _app_table = make_app_table();
    _service_names.set_root("FDRoot");
    // A whole write of the stored service ids that failed is tried again on the loop too, as the app table's is.
    _service_names.on_write_owed([this](bool owed) {
        if (!owed || _stopped) {
            _service_names_retry.stop();
            return false;
        }
        return _service_names_retry.start(_inbox, _service_names.retry_after(), [this] {
            const scope_lock lock(_mutex);
            if (!_stopped)
                _service_names.write_owed();
        });
    });
    _serviceManagerListener = std::make_shared<fd_gateway_ServiceManagerListener>();
    _fdpmCallback = std::make_shared<fd_gateway_fdpm_callback_interface>();
    OZU_DEBUG(_logger, "New fd_gateway constructor load app table called");
    _theParamsMgr = OzuParamsManager::getInstance();
}

std::unique_ptr<app_table> fd_gateway::make_app_table()
{
    auto table = std::make_unique<app_table>(false);
    table->set_storage_policy(0);
    table->set_app_root("FDRoot");
    table->set_persist(true);
    // Each capture's service id goes with it, also when the stored service ids are lost.
    table->set_service_ids(
        [this](std::int32_t handle) { return _service_names.written_id_of(static_cast<std::uint32_t>(handle)); });
    // A stored capture of a handle that this life's descriptions give another service is not taken back.
    table->set_current_service_ids([this](std::int32_t handle) -> std::optional<std::string> {
        std::string id = service_id_string(static_cast<std::uint32_t>(handle));
        return id.empty() ? std::nullopt : std::optional(std::move(id));
    });
    // A taken-back capture written before a renumbering follows its stored id to its service's handle now.
    table->set_current_handles([this](const std::string& id) -> std::optional<std::int32_t> {
        const auto handle = handle_of_service(id);
        return handle ? std::optional(static_cast<std::int32_t>(*handle)) : std::nullopt;
    });
    // The apps of a stored table read late keep their files on their own storages alone, as at a start.
    // Judged on the loop, whichever thread's write read the table.
    table->on_taken_back([this](const app_map& taken_back) {
        _inbox.post(&fd_gateway::keep_links_of_taken_back_apps, storages_of(taken_back));
    });
    // A whole write that failed is tried again on the loop, less often after each failure, until one succeeds or the
    // gateway stops, also when no change comes to try it.
    table->on_write_owed([this, made = table.get()](bool owed) {
        if (!owed || _stopped) {
            _app_table_retry.stop();
            return false;
        }
        return _app_table_retry.start(_inbox, made->retry_after(), [this] { retry_app_table_write(); });
    });
    return table;
}

void fd_gateway::retry_app_table_write()
{
    std::optional<app_table::owed_write> owed;
    std::uint64_t life = 0;
    {
        const scope_lock lock(_mutex);
        if (_stopped || !_app_table)
            return;
        owed = _app_table->take_owed_write();
        life = _app_table_life;
    }
    if (!owed)
        return;
    // The table's disk is slow or failing: no app's request waits for it under the lock.
    owed->store();
    const scope_lock lock(_mutex);
    if (life == _app_table_life) // the table of another start settles its own writes
        _app_table->settle_owed_write(std::move(*owed));
}

shared_ptr<FdgwFdpmCallbackInterface> fd_gateway::calls_of_pool(const shared_ptr<FileDescPoolMgrInterface>& pool) const
{
    return std::make_shared<fd_gateway_pool_calls>(
        std::static_pointer_cast<fd_gateway_fdpm_callback_interface>(_fdpmCallback), pool);
}

fd_gateway::~fd_gateway()
{
    _inbox.close();
    // The table's end tries what it owes once more, with no timer to try again: the inbox goes before the table.
    _app_table->on_write_owed(nullptr);
    _service_names.on_write_owed(nullptr);
    close_leaving_pools(); // of apps that left after the shutdown
    static_cast<fd_gateway_ServiceManagerListener&>(*_serviceManagerListener).link.detach();
    static_cast<fd_gateway_fdpm_callback_interface&>(*_fdpmCallback).link.detach();
    OZU_INFO(_logger, "******************  FD Gateway destructor called*************************");
}

void fd_gateway::init()
{
    if (!CoordinatedTimeService::getInstance())
        OZU_ERROR(_logger, "Coordinated Time Service is not received correctly");
    _theParamsMgr = OzuParamsManager::getInstance();
    _sdManager = _mgr->get_sd_manager();
    if (!_sdManager)
        OZU_ERROR(_logger, "getSD Failed inside fd_gateway :");
    _serviceManager = _mgr->getServiceManagerInterface();
    if (!_serviceManager)
        OZU_ERROR(_logger, "getServiceManager Failed inside fd_gateway :");
    static_cast<fd_gateway_ServiceManagerListener&>(*_serviceManagerListener).link.attach(weak_from_this());
    static_cast<fd_gateway_fdpm_callback_interface&>(*_fdpmCallback).link.attach(weak_from_this());
    _fdmFactory = _mgr->getFdm();
    _fdpmFactory = _mgr->getFileDescPoolMgrFactory();
    if (!_fdmFactory || !_fdpmFactory)
        OZU_ERROR(_logger, "getFdm Failed inside fd_gateway :");
    if (_fdpmFactory)
        _fdpmFactory->setFdgwFdpmCallback(_fdpmCallback);
    _fileSessionScheduler = _mgr->getFSS();
    if (_sdManager)
        _sdDatabase = _sdManager->getServiceDescriptionDatabase();
    if (_serviceManager)
        _serviceManagerListenerHandle = _serviceManager->registerListener(_serviceManagerListener);
    // The keys are the stored service ids', under the gateway's lock, which is never taken under a store's.
    const auto keep_ids_apart = [gateway = weak_from_this()](std::set<std::string> ids) {
        const auto self = gateway.lock();
        if (!self)
            return;
        {
            const scope_lock apart(self->_apart_mutex);
            self->_ids_apart.merge(ids);
        }
        self->_inbox.post(&fd_gateway::bind_files_set_apart);
    };
    if (_fdFileStore)
        _fdFileStore->on_ids_apart(keep_ids_apart);
    if (const auto storage = _fdmFactory ? _fdmFactory->storage() : nullptr) {
        // A stored table read later tells of the links it dropped from whatever thread writes first: the served files
        // follow on this loop.
        storage->on_links_dropped([gateway = weak_from_this()](std::vector<dropped_link> links) {
            if (const auto self = gateway.lock())
                self->_inbox.post(&fd_gateway::forget_served_links, std::move(links));
        });
        storage->on_ids_apart(keep_ids_apart);
    }
    _app_table->load_app_data_from_file();
    if (_app_table->_load_result == corruptionDetectionEnum::app_table_corrupt ||
        _app_table->_load_result == corruptionDetectionEnum::app_table_version_mismatch)
        forget_delivered_files();
    else
        keep_links_on_app_storages(storages_of(_app_table->_temp_app_id_map));
    {
        scope_lock lock(_mutex);
        count_loaded_services();
        _service_names.load();
        name_absent_service_ids();
        _service_names.adopt(_app_table->stored_service_ids());
        tell_stored_handles();
        if (!_theParamsMgr || !_theParamsMgr->getEnableFDAcrossRestarts()) {
            // The stored files still follow their services' ids, should the start find the services numbered anew.
            _ids_before_drop = _service_names.stored_ids();
            drop_loaded_apps(); // no restore runs without it
        }
        _nonHTTPMode = !(_theParamsMgr && _theParamsMgr->getHttpFileDeliveryPresent());
        _late_init_done = true;
        _stopped = false;
    }
    {
        scope_lock lock(_timer_mutex);
        _random.seed(static_cast<std::uint32_t>(getCurrentTime()));
    }
    setStateInitialized(_app_table->_load_result);
}

void fd_gateway::tell_stored_handles()
{
    if (!_sdDatabase)
        return;
    // Every handle that a stored capture or file names, beside those whose ids are kept: a service new to a start
    // that could not read the stored descriptions is numbered above them all.
    std::int32_t highest = 0;
    const auto take = [&](std::int64_t handle) {
        if (handle > highest && handle <= std::numeric_limits<std::int32_t>::max())
            highest = static_cast<std::int32_t>(handle);
    };
    for (const auto& [handle, id] : _service_names.stored_ids())
        take(handle);
    for (const auto handle : named_services())
        take(handle);
    if (const auto storage = _fdmFactory ? _fdmFactory->storage() : nullptr)
        for (const std::int32_t handle : storage->stored_services())
            take(handle);
    _sdDatabase->keep_stored_handles(_service_names.stored_ids(), highest);
}

void fd_gateway::name_absent_service_ids()
{
    if (!_service_names.found_absent())
        return;
    const auto storage = _fdmFactory ? _fdmFactory->storage() : nullptr;
    std::set<std::int64_t> named;
    for (const auto handle : named_services())
        named.insert(handle);
    if (storage)
        for (const std::int32_t handle : storage->stored_services())
            if (handle != met_interface::no_service)
                named.insert(handle);
    // A first start, or one whose stored captures and files name no service, loses nothing with the file.
    if (named.empty())
        return;
    const char* const cost = " services by handle or key: a capture whose id the app table does not keep follows its "
                             "handle alone, and a stored file no longer knows which service it waits for";
    OZU_ERROR(_logger, "The file of the stored service ids ", _service_names.file(),
              " does not exist while stored captures or files name ", named.size(), cost);
}

std::map<std::string, app_storage> fd_gateway::storages_of(const app_map& apps)
{
    std::map<std::string, app_storage> storages;
    for (const auto& [id, app] : apps)
        storages.emplace(id, app_storage{app->mount_type, app->mount_point});
    return storages;
}

void fd_gateway::keep_links_of_taken_back_apps(std::map<std::string, app_storage> storages)
{
    // An app that registered again since the table was read has its storage noted anew: the stored one is stale.
    const scope_lock lock(_mutex);
    for (auto app = storages.begin(); app != storages.end();)
        app = _app_table->lookup(app->first) ? storages.erase(app) : std::next(app);
    if (!storages.empty())
        keep_links_on_app_storages(std::move(storages));
}

void fd_gateway::keep_links_on_app_storages(std::map<std::string, app_storage> storages)
{
    // The element table drops the links that an older build made to another storage's copy of a file.
    if (const auto storage = _fdmFactory ? _fdmFactory->storage() : nullptr)
        forget_served_links(storage->keep_links_on_app_storages(std::move(storages)));
}

void fd_gateway::forget_served_links(const std::vector<dropped_link>& links)
{
    if (links.empty() || !_fdFileStore)
        return;
    const std::size_t forgotten = _fdFileStore->forget_dropped_links(links);
    OZU_INFO(_logger, "The served entries of ", links.size(), " dropped links of apps to files: ", forgotten, " go");
}

void fd_gateway::bind_files_set_apart()
{
    const scope_lock lock(_mutex);
    const auto storage = _fdmFactory ? _fdmFactory->storage() : nullptr;
    // A handle given before the start's numbering would be taken for one of the numbering that the stores hold.
    if (!storage || !_stores_numbered)
        return;
    std::set<std::string> ids;
    {
        const scope_lock apart(_apart_mutex);
        ids = std::exchange(_ids_apart, {});
    }
    std::set<std::int32_t> carried = storage->stored_services(); // a key that files carry is given to no other id
    const service_names::write_batch batch(_service_names);
    for (const std::string& id : ids) {
        std::optional<std::int32_t> given;
        if (const auto now = handle_of_service(id))
            given = static_cast<std::int32_t>(*now);
        else
            given = _service_names.await(id, carried);
        if (!given) {
            OZU_WARN(_logger, "The stored files of service ", id,
                     " read late wait apart from every service: ", service_names::max_awaited,
                     " services are awaited already");
            continue;
        }
        carried.insert(*given);
        storage->bind_apart(id, *given);
        if (_fdFileStore)
            _fdFileStore->bind_apart(id, *given); // the entries of a stored map of served files read late
    }
}

void fd_gateway::note_app_storage(const std::string& app, std::uint32_t mount_type, const std::string& mount_point)
{
    if (const auto storage = _fdmFactory ? _fdmFactory->storage() : nullptr)
        storage->note_app_storage(app, app_storage{mount_type, mount_point});
}

void fd_gateway::forget_delivered_files()
{
    // The clearing took the stored element table and the map of served files, but not their logs of changes nor what
    // this life holds of them: this life's changes would be replayed onto nothing at the next start, which would then
    // know of no file delivered. Each store begins again, empty, and written whole.
    const auto storage = _fdmFactory ? _fdmFactory->storage() : nullptr;
    if (storage)
        storage->forget_stored_files();
    if (_fdFileStore)
        _fdFileStore->forget_served_files();
    OZU_ERROR(_logger,
              "The apps' stored data is cleared: the file element table and the map of served files begin "
              "empty, the stored service ids ",
              _service_names.file(), " are deleted with them, and what they held is fetched again");
}

void fd_gateway::renumber_stored_elements()
{
    const auto storage = _fdmFactory ? _fdmFactory->storage() : nullptr;
    // Looked up before the tables are asked to move their files and captures: no other component is called under
    // their locks. Every kept id is looked up, not only those of the files read now: a table that cannot be read yet
    // is numbered by the same map once it reads.
    std::map<std::int32_t, std::int32_t> renumbered;
    std::map<std::uint32_t, std::string> kept;
    if (_ids_before_drop)
        kept = std::move(*_ids_before_drop);
    else
        kept = _service_names.stored_ids();
    _ids_before_drop.reset();
    // A table that cannot be read yet may carry any kept handle; the read ones carry those that they list.
    const bool unread = _app_table->holds_unread_table() || (storage && storage->holds_unread_table());
    const std::set<std::int32_t> held = storage ? storage->stored_services() : std::set<std::int32_t>();
    // So may the notes of the loaded apps' stops: the pool's cleanup of such a service reaches its app once the
    // service is described again.
    std::set<std::int32_t> noted;
    for (const auto& [id, app] : _app_table->_temp_app_id_map)
        for (const std::uint32_t note : app->stopped_services)
            noted.insert(static_cast<std::int32_t>(note));
    const service_names::write_batch batch(_service_names); // the keys given are written once, not once a key
    for (const auto& [stored, id] : kept) {
        const auto handle = static_cast<std::int32_t>(stored);
        const auto now = handle_of_service(id);
        // One that holds no handle yet waits under its id's key, which a later start reads again with the id.
        std::optional<std::int32_t> given;
        if (now)
            given = static_cast<std::int32_t>(*now);
        else if (unread || held.count(handle) > 0 || noted.count(handle) > 0)
            given = _service_names.await(id, held);
        renumbered.emplace(handle, given.value_or(met_interface::no_service));
    }
    // The notes of the loaded apps' stops follow their services in the same step, or a cleanup of the service that
    // holds a stopped one's handle now would be told to the app.
    // Written before the ids of the new numbering, as the captures are, so that a kill leaves no note on a handle
    // that names another service by then.
    std::size_t notes_dropped = 0;
    bool notes_moved = false;
    const app_table::service_id_lookup awaited = [this](std::int32_t key) {
        return _service_names.written_id_of(static_cast<std::uint32_t>(key));
    };
    for (auto& [id, app] : _app_table->_temp_app_id_map) {
        const std::set<std::uint32_t> before = app->stopped_services;
        notes_dropped += app_table::renumber_stopped(app->stopped_services, renumbered, awaited);
        notes_moved = notes_moved || app->stopped_services != before;
    }
    if (notes_dropped != 0)
        OZU_WARN(_logger, notes_dropped, " notes of services that the stored apps stopped are dropped: the service ",
                 "descriptions were taken anew and their services hold no handle now");
    if (notes_moved)
        _app_table->persist_data();
    _app_table->renumber_taken_back(renumbered);
    std::map<std::int32_t, std::optional<std::int32_t>> handles(renumbered.begin(), renumbered.end());
    // A handle that kept no id is one that no app's capture names now, though its apps may still hold its files
    // within their time to live: they stay, under no service, offered to no capture. Files that wait under a key
    // already keep it.
    for (const std::int32_t stored : held) {
        if (stored >= 0)
            handles.emplace(stored, met_interface::no_service);
    }
    // The served files that the stored map gave back follow their elements. Each store moves from the numbering
    // that it says it holds.
    // A store read later may keep ids of its own that no kept id names; the descriptions number them then.
    const auto lookup = [descriptions = _sdDatabase](const std::string& id) {
        const std::int32_t handle = descriptions ? descriptions->getServiceHandle(id)
                                                 : sd_serviceDescription_database_interface::no_service_handle;
        return handle == sd_serviceDescription_database_interface::no_service_handle
                   ? std::nullopt
                   : std::optional<std::int32_t>(handle);
    };
    if (_fdFileStore) {
        _fdFileStore->set_service_lookup(lookup);
        const numbering served = numbered_from(handles, kept, held, _fdFileStore->stored_service_ids());
        _fdFileStore->renumber_services(served.handles, served.ids);
    }
    if (storage) {
        storage->set_service_lookup(lookup);
        const numbering elements = numbered_from(handles, kept, held, storage->stored_service_ids());
        storage->renumber_services(elements.handles, elements.ids);
    }
}

void fd_gateway::bring_stores_to_one_numbering()
{
    const auto storage = _fdmFactory ? _fdmFactory->storage() : nullptr;
    const std::map<std::int32_t, std::string> served =
        _fdFileStore ? _fdFileStore->stored_service_ids() : std::map<std::int32_t, std::string>();
    const std::map<std::int32_t, std::string> elements =
        storage ? storage->stored_service_ids() : std::map<std::int32_t, std::string>();
    std::map<std::int32_t, std::string> kept;
    std::map<std::string, std::set<std::int32_t>> kept_handles; // of each kept id
    for (const auto& [handle, id] : _service_names.stored_ids()) {
        kept.emplace(static_cast<std::int32_t>(handle), id);
        kept_handles[id].insert(static_cast<std::int32_t>(handle));
    }
    // The stored ids are written after every store at a renumbering: a store whose own ids put a service on the handle
    // that the descriptions give it now, where the stored ids name that handle's service otherwise or give that service
    // another handle (a renumbering onto handles that they never held), was moved by a renumbering that the ids never
    // learnt, and a store that says no numbering of its own is still in theirs. Own ids that the descriptions no
    // longer hold are an earlier renumbering's, which a service that went and came back on a new handle left behind.
    const auto ahead = [this, &kept, &kept_handles](const std::map<std::int32_t, std::string>& own) {
        return std::any_of(own.begin(), own.end(), [&](const auto& handle_id) {
            if (handle_id.first < 0)
                return false;
            const auto stored = kept.find(handle_id.first);
            const auto handles = kept_handles.find(handle_id.second);
            const bool differs = (stored != kept.end() && stored->second != handle_id.second) ||
                                 (handles != kept_handles.end() && handles->second.count(handle_id.first) == 0);
            const auto now = differs ? handle_of_service(handle_id.second) : std::nullopt;
            return now && static_cast<std::int32_t>(*now) == handle_id.first;
        });
    };
    // Without that sign nothing is left half done: a handle that an id of a store's own gives up for another now, as a
    // service that went and came back on a new handle in lives that numbered nothing anew does, is no renumbering, and
    // a store that moved alone would part its files from the other store's.
    if (!ahead(served) && !ahead(elements))
        return;
    // Waiting keys are left to the rebinding, and an id not described now to a later start: only the handles whose id
    // holds another handle now move.
    const auto moves_of = [this](const std::map<std::int32_t, std::string>& own) {
        numbering moves;
        for (const auto& [handle, id] : own) {
            const auto now = handle >= 0 ? handle_of_service(id) : std::nullopt;
            const std::int32_t given = now ? static_cast<std::int32_t>(*now) : handle;
            if (given != handle)
                moves.handles.emplace(handle, given);
            moves.ids.emplace(given, id);
        }
        return moves;
    };
    const numbering served_moves = moves_of(served.empty() ? kept : served);
    const numbering element_moves = moves_of(elements.empty() ? kept : elements);
    if (_fdFileStore && !served_moves.handles.empty())
        _fdFileStore->renumber_services(served_moves.handles, served_moves.ids);
    if (storage && !element_moves.handles.empty())
        storage->renumber_services(element_moves.handles, element_moves.ids);
}

fd_gateway::numbering fd_gateway::numbered_from(std::map<std::int32_t, std::optional<std::int32_t>> handles,
                                                const std::map<std::uint32_t, std::string>& kept,
                                                const std::set<std::int32_t>& held,
                                                const std::map<std::int32_t, std::string>& own)
{
    // A store says which service each handle of its files names where an earlier renumbering wrote it: a stop
    // between that write and the stored ids' own left the ids a numbering behind the store, and its files move from
    // the numbering that the store holds, not again from the one the ids hold. Any other handle moves by the stored
    // ids.
    std::set<std::int32_t> carried = held; // a key that the store's files carry is given to no other id
    for (const auto& [handle, id] : own) {
        if (handle < 0)
            carried.insert(handle);
    }
    std::map<std::int32_t, std::string> names; // of each handle that a file moves from, the store's own first
    for (const auto& [handle, id] : kept)
        names.emplace(static_cast<std::int32_t>(handle), id);
    for (const auto& [handle, id] : own) {
        names[handle] = id;
        std::optional<std::int32_t> given;
        if (const auto now = handle_of_service(id))
            given = static_cast<std::int32_t>(*now);
        else
            given = _service_names.await(id, carried);
        handles[handle] = given.value_or(met_interface::no_service);
    }
    std::map<std::int32_t, std::string> ids; // the service of each handle that the files carry after the moves
    for (const auto& [stored, given] : handles) {
        const auto name = names.find(stored);
        if (given && *given != met_interface::no_service && name != names.end())
            ids.emplace(*given, name->second);
    }
    return {std::move(handles), std::move(ids)};
}

void fd_gateway::adopt_stored_keys()
{
    // Without them no id names the key: its files would wait for ever, offered to no capture, as their service took a
    // handle.
    const auto storage = _fdmFactory ? _fdmFactory->storage() : nullptr;
    for (const auto& own :
         {storage ? storage->stored_service_ids() : std::map<std::int32_t, std::string>(),
          _fdFileStore ? _fdFileStore->stored_service_ids() : std::map<std::int32_t, std::string>()}) {
        for (auto held = own.begin(); held != own.end() && held->first < met_interface::no_service; ++held)
            _service_names.adopt(held->first, held->second);
    }
}

void fd_gateway::rebind_waiting_files(const named_service_ids& named)
{
    const auto& awaited = _service_names.awaited();
    if (awaited.empty())
        return;
    std::vector<std::pair<std::int32_t, std::uint32_t>> found; // a key and the handle that its id holds now
    if (named) {
        // Only the services that the notice names are looked at, each by one look-up of its id.
        for (const std::uint32_t handle : *named) {
            const auto id = service_id_string(handle);
            const auto key = id.empty() ? std::nullopt : _service_names.awaited_key(id);
            // The id's own handle, as the walk of every awaited id finds it, should two handles name it.
            if (const auto now = key ? handle_of_service(id) : std::nullopt)
                found.emplace_back(*key, *now);
        }
    } else {
        for (const auto& [key, id] : awaited) {
            if (const auto now = handle_of_service(id))
                found.emplace_back(key, *now);
        }
    }
    const auto storage = _fdmFactory ? _fdmFactory->storage() : nullptr;
    // An unread table's files under a key move only in memory, as it reads: a start that ends before then would find
    // them under a key that no id names, and could give that key to another id. The key stays written meanwhile.
    const bool unread = _app_table->holds_unread_table() || (storage && storage->holds_unread_table());
    // An app's capture that waits under a key, or a loaded one stored or written under it, moves when it starts on
    // its service's handle: its key stays, for a start that comes before, until a start finds that nothing carries it.
    // A loaded capture that the table writes under the key moves in the table only after the ids are written. Each key
    // is looked up in the counts of the handles that the apps' services name, and in the loaded captures' moves.
    const auto listed = [this](std::int32_t key) {
        const auto handle = static_cast<std::uint32_t>(key);
        return _service_refs.count(handle) != 0 || _loaded_service_refs.count(handle) != 0 ||
               (!_tempAppMapProcessed && _loaded_moved_onto.count(handle) != 0);
    };
    const service_names::write_batch batch(_service_names);
    for (const auto& [key, handle] : found) {
        if (storage)
            storage->rebind_waiting(key, static_cast<std::int32_t>(handle));
        if (_fdFileStore)
            _fdFileStore->rebind_waiting(key, static_cast<std::int32_t>(handle));
        _app_table->rebind_taken_back(key, static_cast<std::int32_t>(handle));
        if (!unread && !listed(key))
            _service_names.forget_awaited(key);
    }
    if (unread)
        _rebound_while_unread = _rebound_while_unread || !found.empty();
    else if (std::exchange(_rebound_while_unread, false))
        forget_unawaited_ids();
}

void fd_gateway::forget_unawaited_ids()
{
    const auto storage = _fdmFactory ? _fdmFactory->storage() : nullptr;
    if (_service_names.awaited().empty() || _app_table->holds_unread_table() ||
        (storage && storage->holds_unread_table()))
        return;
    std::set<std::int32_t> carried = _app_table->awaited_handles();
    if (storage)
        carried.merge(storage->stored_services());
    carried.merge(named_keys()); // the captures of apps that wait under keys, and the loaded ones written under keys
    _service_names.keep_awaited(carried);
}

void fd_gateway::take_pools_in_hand_over(std::vector<shared_ptr<FileDescPoolMgrInterface>>& pools)
{
    // The hand-overs and their ends will not run, the loops having stopped: each giver's pool is given the stopped
    // request's pairs back now, as the end would, and its release or close, which come after, stores what that cancel
    // ends.
    for (auto& download : std::exchange(_downloads_in_hand_over, {})) {
        if (download.pool && !keeps_pairs_asked_again(download))
            give_pairs_back(download);
        pools.push_back(std::move(download.pool));
    }
}

void fd_gateway::shutdown()
{
    static_cast<fd_gateway_ServiceManagerListener&>(*_serviceManagerListener).link.detach();
    if (_serviceManager)
        _serviceManager->unregisterListener(_serviceManagerListenerHandle);
    std::vector<shared_ptr<FileDescPoolMgrInterface>> kept; // let go of outside the lock, which their work may want
    {
        scope_lock lock(_mutex);
        _stopped = true; // the app socket server stops after the gateway: what it passes on from now is dropped
        for (auto& [id, pool] : std::exchange(_pools_kept_for_restore, {}))
            kept.push_back(std::move(pool));
        take_pools_in_hand_over(kept);
        _mountPointUpdateReceived = false;
        _restartActionComplete = false;
        _tempAppMapProcessed = false;
        clear_awaited_captures();
        _handed_downloads.clear(); // their delayed notices go below
        _handed_places.clear();
        _rttl_timers.clear();
        _app_table_retry.stop();
        _app_table->retry_stopped();
        bind_files_set_apart();      // the ids of a late read whose post the stopped loop dropped
        _service_names.write_owed(); // its last try, with no timer to try again
        _service_names_retry.stop();
        _service_names.retry_stopped();
        clear_activity();
    }
    {
        scope_lock lock(_timer_mutex);
        _timers_stopped = true;
        _fileUnavailableTimers.clear();
        _fileUnavailableTimerMap.clear(); // their timers are gone: these notices can no longer come
        _delayed_files.clear();
        _delayed_on_paths.clear();
        _delayed_path_of.clear();
    }
    close_leaving_pools(); // the loop has stopped, and drops what is posted to it
    setStateShut();
}

bool fd_gateway::dropped_after_stop(const char* request, const std::string& appInstanceId) const
{
    if (!_stopped)
        return false;
    OZU_INFO(_logger, request, " of ", csw::logging::excerpt(appInstanceId),
             " came after the file-delivery gateway's shutdown: it is dropped");
    return true;
}

void fd_gateway::reset()
{
    app_map apps;
    std::vector<shared_ptr<FileDescPoolMgrInterface>> kept;
    {
        scope_lock lock(_mutex);
        for (auto& [id, pool] : std::exchange(_pools_kept_for_restore, {}))
            kept.push_back(std::move(pool));
        take_pools_in_hand_over(kept);
        bind_files_set_apart(); // the ids of a late read whose post the stopped loop dropped
        _stores_numbered = false;
        _app_table->copy_app_id_map(apps);
        // The next start's table is set up as the first one was: the same root, stored ids and tries again.
        _app_table = make_app_table();
        ++_app_table_life;
        _held_notices.clear(); // their notices went with the stopped loop, or are of the table's former life
        {
            // The reports that the stopped loop dropped are never taken.
            const scope_lock reports(_reports_mutex);
            _reports_on_way.clear();
        }
        _app_table_retry.stop(); // after the end of the table, whose owed write may have armed it
        _service_names_retry.stop();
        _service_names.retry_stopped();
        _service_refs.clear();
        _loaded_service_refs.clear();
        _loaded_moves.clear();
        _loaded_moved_onto.clear();
        _loaded_gone.clear();
        _loaded_moves_made = false;
        _fdmFactory.reset();
        _fdpmFactory.reset();
        _sdManager.reset();
        _sdDatabase.reset();
        _fileSessionScheduler.reset();
        _fdFileStore.reset();
        _serviceManager.reset();
        _mountPointUpdateReceived = false;
        _restartActionComplete = false;
        _tempAppMapProcessed = false;
        clear_awaited_captures();
        clear_activity();
    }
    close_leaving_pools();
    for (const auto& [id, app] : apps) {
        if (app->fdm)
            app->fdm->shutdown();
    }
    static_cast<fd_gateway_fdpm_callback_interface&>(*_fdpmCallback).link.detach();
}

std::uint64_t fd_gateway::getCurrentTime() const
{
    if (!CoordinatedTimeService::getInstance()) {
        OZU_ERROR(_logger, "getCurrentTime()  _coordinatedTimeService is nil");
        return 0;
    }
    return static_cast<std::uint64_t>(CoordinatedTimeService::now().seconds);
}

void fd_gateway::getCurrentTime(csw::base::time_spec& now) const
{
    now = {};
    if (!CoordinatedTimeService::getInstance()) {
        OZU_ERROR(_logger, "getCurrentTime()  _coordinatedTimeService is empty ");
        return;
    }
    now = CoordinatedTimeService::now();
}

std::uint64_t fd_gateway::getMaxFileDeliveryTTL() const
{
    if (!_theParamsMgr) {
        OZU_ERROR(_logger, "getMaxFileDeliveryTTL()  _theParamsMgr is nil");
        return 0;
    }
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(_theParamsMgr->getMaxFileDeliveryTTL()));
}

std::uint64_t fd_gateway::get_file_delete_time() const
{
    return getCurrentTime() + getMaxFileDeliveryTTL();
}

service_map fd_gateway::copy_service_map() const
{
    scope_lock lock(service_map_mutex());
    return _service_map();
}

bool fd_gateway::lookup_service(std::uint32_t serviceId, shared_ptr<FDServiceData>& out) const
{
    scope_lock lock(service_map_mutex());
    const auto found = _service_map().find(static_cast<std::int32_t>(serviceId));
    if (found == _service_map().end() || !found->second)
        return false;
    out = found->second;
    return true;
}

bool fd_gateway::is_service_in_service_map(std::uint32_t serviceId) const
{
    scope_lock lock(service_map_mutex());
    return _service_map().count(static_cast<std::int32_t>(serviceId)) > 0;
}

void fd_gateway::add_service_to_service_map(std::uint32_t serviceId, std::int32_t value)
{
    auto record = std::make_shared<FDServiceData>();
    record->service_id = static_cast<std::int32_t>(serviceId);
    record->starter_value = value;
    scope_lock lock(service_map_mutex());
    _service_map()[record->service_id] = std::move(record);
}

bool fd_gateway::get_app_params(const std::string& appInstanceId, shared_ptr<fd_app_params_type>& out) const
{
    const auto found = _app_table->lookup(appInstanceId);
    if (!found)
        return false;
    out = *found;
    return true;
}

} // namespace ozu
