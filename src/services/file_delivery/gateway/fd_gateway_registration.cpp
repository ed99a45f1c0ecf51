// Registration, deregistration, retention and the restore after a restart.

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/utils/index_utils.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "services/file_delivery/gateway/fd_gateway.h"
#include "services/file_delivery/gateway/fdgw_fdm_callback_handler.h"
#include "services/file_delivery/interface/met_interface.h"

#include <algorithm>
#include <limits>

namespace ozu {

using csw::base::scope_lock;
using csw::base::shared_ptr;

namespace {

constexpr std::uint64_t retention_seconds = 1000000000;

} // namespace

std::string fd_gateway::app_root_for(const std::string& appInstanceId) const
{
    // The id names one folder below "FDRoot": "/" and NUL would leave it, "%" keeps the escape unambiguous.
    std::string root = "FDRoot/app_";
    for (const char c : appInstanceId) {
        if (c == '%')
            root += "%25";
        else if (c == '/')
            root += "%2F";
        else if (c == '\0')
            root += "%00";
        else
            root += c;
    }
    return root;
}

bool fd_gateway::fd_register(const std::string& appInstanceId, const std::string& wakeupDestination,
                             shared_ptr<fd_callback_interface> callback, std::uint64_t rttl, std::uint32_t mountType,
                             bool monitorOption, bool /*flagB*/, const std::string& mountPoint)
{
    scope_lock lock(_mutex);
    if (dropped_after_stop("fd_register", appInstanceId))
        return false;
    OZU_DEBUG(_logger, "FD service is registered initially: ", rttl, "AppInstance id ", appInstanceId,
              "wakeup_notification_destination_ID ", wakeupDestination);
    if (!_theParamsMgr)
        return false;
    const auto validity =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(_theParamsMgr->getRegistrationValidity()));
    if (rttl > validity)
        rttl = validity;
    OZU_DEBUG(_logger, "FD service is registered  now  with RTTL ", rttl);

    const auto users_before = get_registered_app_count() - _system_services;
    const auto entries_before = _app_table->size();
    const auto system_before = _system_services;
    const bool system_app = is_system_app(appInstanceId);
    if (!system_app) {
        rttl = retention_seconds;
        mountType = csw::base::file::MOUNT_DESCRIPTOR;
    }
    const auto existing = _app_table->lookup(appInstanceId);
    const bool was_registered = existing && (*existing)->_app_state == 0;
    // A pool there before the app's registration was read from its own store, which an app table that could not be
    // written, or that was full, may not match with an entry: the restart asked its app all the same.
    const bool pool_kept = _fdpmFactory && _fdpmFactory->findFileDescPoolMgr(appInstanceId);
    // An app that has an entry is not counted again; a new one is counted before anything of it is made.
    if (!system_app && !existing && !make_room_for(appInstanceId)) {
        OZU_SOME_LOG(_refused_lines, _logger, error, "registration of app instance ",
                     csw::logging::excerpt(appInstanceId), " refused: the file-delivery gateway holds its bound of ",
                     app_table::max_user_apps, " apps, every one of them registered");
        return false;
    }
    if (!_tempAppMapProcessed && _app_table->_temp_app_id_map.count(appInstanceId) > 0)
        _registered_before_restore.emplace(appInstanceId, 0);
    const bool by_the_app = callback != nullptr; // not the restore's own registration
    {
        // The app's record, its stored settings and the notes of the services that it stopped are one change of the
        // stored table: a kill between them would keep the record without the notes.
        const app_table::write_batch batch(*_app_table);
        add_entry_to_map(appInstanceId, wakeupDestination, std::move(callback), rttl, mountType, monitorOption,
                         mountPoint);
        if (!existing) {
            take_stored_settings(appInstanceId);
            take_stopped_services(appInstanceId);
        }
    }
    // The restart asked a stored app's pool for the files still in use while the app was away: the pool asks again
    // what is still unanswered, before the restore or after it.
    if (by_the_app && !was_registered && (pool_kept || _app_table->_temp_app_id_map.count(appInstanceId) > 0))
        if (const auto app = _app_table->lookup(appInstanceId); app && (*app)->fdpm)
            (*app)->fdpm->askAgainAfterRestart();
    // Only a real change of the application's state counts.
    if (system_app && !was_registered)
        _system_services += 1;

    OZU_ERROR(_logger, "fd_register() number_of_app is ", static_cast<int>(entries_before) - system_before);
    OZU_ERROR(_logger, "fd_register() t_app_map.size() is ", _app_table->size());
    OZU_ERROR(_logger, "fd_register() _system_services is ", _system_services);
    OZU_ERROR(_logger, "fd_register() getState() ", static_cast<std::uint32_t>(getState()));
    const auto users_now = get_registered_app_count() - _system_services;
    if (users_before == 0 && users_now == 1 && getState() == COMPONENT_STARTED) {
        OZU_DEBUG(_logger, "send active notification from FDGW ", _system_services);
        _isActive = 1;
        sendActiveNotification();
        if (_serviceManager)
            _serviceManager->forwardToEmbmsManager();
    }
    const auto now_registered = _app_table->lookup(appInstanceId);
    return now_registered && (*now_registered)->_app_state == 0;
}

bool fd_gateway::make_room_for(const std::string& appInstanceId)
{
    std::size_t users = 0;
    std::optional<std::string> first_to_leave;
    std::uint64_t earliest = 0;
    _app_table->for_each([&](const std::string& id, const fd_app_params_type& app) {
        if (is_system_app(id))
            return;
        ++users;
        // A retained app's `registration_ttl` is its expiry: the time it left, and the same retention for all.
        if (app._app_state == 1 && (!first_to_leave || app.registration_ttl < earliest)) {
            first_to_leave = id;
            earliest = app.registration_ttl;
        }
    });
    // Until the restore, the stored apps hold their places too, so that the table written meanwhile keeps its bound.
    // None of them is connected: the first to leave is the one retained before the restart that left first, else one
    // that was registered at the restart.
    std::string loaded_to_leave;
    bool loaded_retained = false;
    std::uint64_t loaded_earliest = 0;
    if (!_tempAppMapProcessed) {
        for (const auto& [id, stored] : _app_table->_temp_app_id_map) {
            if (is_system_app(id) || _app_table->lookup(id) || id == appInstanceId)
                continue;
            ++users;
            const bool retained = stored->_app_state == 1;
            if (loaded_to_leave.empty() ||
                (retained && (!loaded_retained || stored->registration_ttl < loaded_earliest))) {
                loaded_to_leave = id;
                loaded_retained = retained;
                loaded_earliest = stored->registration_ttl;
            }
        }
    }
    if (users < app_table::max_user_apps)
        return true;
    if (!loaded_to_leave.empty()) {
        OZU_SOME_LOG(_refused_lines, _logger, warn, "the app instance ", csw::logging::excerpt(loaded_to_leave),
                     " stored before the restart makes room for ", csw::logging::excerpt(appInstanceId),
                     ": the file-delivery gateway holds its bound of ", app_table::max_user_apps, " apps");
        let_loaded_app_go(loaded_to_leave);
        return true;
    }
    if (!first_to_leave)
        return false;
    OZU_SOME_LOG(_refused_lines, _logger, warn, "the retained app instance ", csw::logging::excerpt(*first_to_leave),
                 " makes room for ", csw::logging::excerpt(appInstanceId),
                 ": the file-delivery gateway holds its bound of ", app_table::max_user_apps, " apps");
    cleanup_app(*first_to_leave);
    return true;
}

void fd_gateway::let_loaded_app_go(const std::string& appInstanceId)
{
    const auto found = _app_table->_temp_app_id_map.find(appInstanceId);
    if (found == _app_table->_temp_app_id_map.end())
        return;
    const shared_ptr<fd_app_params_type> stored = found->second;
    add_entry_to_map(appInstanceId, stored->_wakeup_notification_destination_ID, nullptr, retention_seconds,
                     csw::base::file::MOUNT_DESCRIPTOR, true, stored->mount_point);
    // Taken out of the loaded ones only now, so that its pool is known as one whose restart actions may be pending.
    if (_app_table->lookup(appInstanceId))
        cleanup_app(appInstanceId);
    forget_loaded_app(appInstanceId);
}

void fd_gateway::drop_loaded_apps()
{
    // They stay known by their temp roots, since their pools still ask for and clean up the files that their
    // interrupted downloads held: a request dropped here would hold every later one of the pool until its time-out.
    _registered_before_restore.clear();
    _app_table->end_restore();
    _tempAppMapProcessed = true; // nothing is left to restore
    _service_names.end_restore(named_services());
}

void fd_gateway::add_entry_to_map(const std::string& appInstanceId, const std::string& wakeupDestination,
                                  shared_ptr<fd_callback_interface> callback, std::uint64_t rttl,
                                  std::uint32_t mountType, bool monitorOption, const std::string& mountPoint)
{
    OZU_INFO(_logger, "fd_gateway::add_entry_to_map called.");
    if (const auto existing = _app_table->lookup(appInstanceId)) {
        auto& app = **existing;
        if (app._app_state == 0) {
            OZU_ERROR(_logger, "Error ! app instance id ", appInstanceId, "already exist in the map");
            return;
        }
        app.fd_callback = std::move(callback);
        // Its downloads serve again: the riders of those that serve them from now on ride on them, and hear so, as
        // at a block or a leave.
        const auto served_before = downloads_serving_riders(appInstanceId, std::nullopt);
        app._app_state = 0;
        for (const auto& [id, path] : downloads_serving_riders(appInstanceId, std::nullopt))
            if (served_before.count({id, path}) == 0)
                riders_lose_download(appInstanceId, id, path);
        _rttl_timers.erase(appInstanceId);
        if (app.fdm)
            app.fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
        // Behind the notices that the manager has just posted of the files it tells again.
        if (!app.told_while_away.empty())
            _inbox.post(&fd_gateway::forget_told_while_away, appInstanceId, app.departures);
        app.registration_ttl = rttl;
        // The entry keeps the storage it was made with, so that is the one checked.
        if (!csw::base::file::check_mount_points(app.mount_point,
                                                 static_cast<csw::base::file::mount_type>(mountType))) {
            OZU_ERROR(_logger, "mount point not available for appid ", appInstanceId, " mount point_path ",
                      app.mount_point);
            send_inaccessible_location_notification(appInstanceId, "inaccessible", app.mount_point);
        }
        _app_table->note_settings(appInstanceId);
        return;
    }
    if (!_fdmFactory) {
        OZU_ERROR(_logger, "getFdm Failed inside fd_gateway :");
        return;
    }

    std::string storage = mountPoint;
    if (!_nonHTTPMode) {
        const bool external = _theParamsMgr && _theParamsMgr->isFileDeliveryStorageExternal();
        mountType = external ? csw::base::file::MOUNT_EXTERNAL : csw::base::file::MOUNT_INTERNAL;
        storage.clear();
        OZU_DEBUG(_logger, external ? "The mount type is set as external." : "The mount type is set as internal.");
        OZU_DEBUG(_logger, "The mount point is set as ", storage);
    } else if (mountType == csw::base::file::MOUNT_DESCRIPTOR) {
        storage.clear();
    }
    OZU_DEBUG(_logger, "FD: Adding app_id to the map : ", appInstanceId,
              "wakeup_notification_destination_ID : ", wakeupDestination);
    auto app = std::make_shared<fd_app_params_type>();
    app->fd_callback = std::move(callback);
    app->_wakeup_notification_destination_ID = wakeupDestination;
    if (mountType == csw::base::file::MOUNT_DESCRIPTOR && _fdpmFactory) {
        // A pool of the app's went before this one, with its entry or with the life before: the app may still
        // answer its requests, and the answers name none.
        const auto went = std::find(_apps_whose_pool_went.begin(), _apps_whose_pool_went.end(), appInstanceId);
        const bool pool_before = went != _apps_whose_pool_went.end() ||
                                 _app_table->_temp_app_id_map.count(appInstanceId) != 0 ||
                                 _fdpmFactory->findFileDescPoolMgr(appInstanceId);
        if (went != _apps_whose_pool_went.end())
            _apps_whose_pool_went.erase(went);
        const auto requests_out = _requests_of_pools_gone.find(appInstanceId);
        RequestDeadlines former_requests;
        if (requests_out != _requests_of_pools_gone.end()) {
            former_requests = std::move(requests_out->second);
            _requests_of_pools_gone.erase(requests_out);
        }
        app->fdpm = _fdpmFactory->getFileDescPoolMgr(appInstanceId);
        _pools_kept_for_restore.erase(appInstanceId); // the app's again, if it was kept for the restore
        // Its calls are told apart from those of a pool of the app's entry before, which may still call until the
        // loop closes it.
        app->fdpm->setFdgwFdpmCallback(calls_of_pool(app->fdpm));
        if (pool_before)
            app->fdpm->succeedsFormerPool(former_requests);
    }
    // A new number for a new manager, whose handles count from 0 again: what the app's manager before it reports
    // late is told apart from what this one reports.
    app->manager = ++_managers_made;
    app->fdm_callback =
        std::make_shared<fdgw_fdm_callback_handler>(weak_from_this(), appInstanceId, app->manager, app->fdpm);
    const auto root = app_root_for(appInstanceId);
    OZU_DEBUG(_logger, "FD: app root : ", root);
    app->mount_type = mountType;
    app->fdm = _fdmFactory->create_fdm("FD_Gateway");
    const auto result = app->fdm->init(root, static_cast<csw::base::file::mount_type>(mountType), app->fdm_callback,
                                       monitorOption, storage);
    if (app->fdpm)
        app->fdm->set_file_desc_pool_mgr(app->fdpm);
    app->fdm->set_file_download_mode(DOWNLOAD_MODE_FOREGROUND);
    app->registration_ttl = rttl;
    app->mount_point = storage;
    app->_app_state = 0;
    note_app_storage(appInstanceId, mountType, storage);
    _app_table->insert(appInstanceId, app);
    _app_table->note_app(appInstanceId);
    if (result == fdm_result::no_storage) {
        OZU_ERROR(_logger, "mount point not available for appid ", appInstanceId, "mount point ", storage);
        send_inaccessible_location_notification(appInstanceId, "inaccessible", storage);
    }
}

void fd_gateway::remove_entry_frm_map(const std::string& appInstanceId)
{
    OZU_ERROR(_logger, "remove_entry_frm_map", appInstanceId);
    _rttl_timers.erase(appInstanceId);
    const auto leaving = _app_table->lookup(appInstanceId);
    if (!_app_table->erase(appInstanceId)) {
        OZU_ERROR(_logger, "Error ! app Instance id does not exist in the MAP");
        return;
    }
    for (const auto& service : (*leaving)->service_list)
        unname_service(static_cast<std::uint32_t>(service.service_id));
    end_activity_of(appInstanceId);
    // Its pool goes with it, so that ever new ids cost the factory nothing. The pool's end waits for its work in
    // progress, which may be waiting for this lock to ask the gateway for files: so its work is closed outside the
    // lock, before whoever holds it last lets go.
    // One whose own restart's actions still wait for the app's answer stays the app's pool in the factory until the
    // restore, whatever other pools have reported: the app, back before then, takes it again and answers the requests
    // of the restart, rather than a new pool that asked for none.
    const bool kept = !_tempAppMapProcessed && restart_pending(appInstanceId);
    if (_fdpmFactory && !is_system_app(appInstanceId))
        if (auto pool = kept ? _fdpmFactory->findFileDescPoolMgr(appInstanceId)
                             : _fdpmFactory->dropFileDescPoolMgr(appInstanceId)) {
            if (std::find(_apps_whose_pool_went.begin(), _apps_whose_pool_went.end(), appInstanceId) ==
                _apps_whose_pool_went.end())
                _apps_whose_pool_went.push_back(appInstanceId);
            if (_apps_whose_pool_went.size() > app_table::max_user_apps) {
                _requests_of_pools_gone.erase(_apps_whose_pool_went.front());
                _apps_whose_pool_went.pop_front();
            }
            if (kept)
                _pools_kept_for_restore[appInstanceId] = std::move(pool);
            else
                let_go_of_apps_pool(appInstanceId, std::move(pool));
        }
    _app_table->note_app(appInstanceId);
}

void fd_gateway::let_go_of_apps_pool(const std::string& appInstanceId,
                                     csw::base::shared_ptr<FileDescPoolMgrInterface> pool)
{
    // Its requests still out are answered before any of the app's next pool's, which is handed them. Read under the
    // lock under which the pool counts a request that it sends: it sends none after.
    if (std::find(_apps_whose_pool_went.begin(), _apps_whose_pool_went.end(), appInstanceId) !=
        _apps_whose_pool_went.end())
        if (auto requests_out = pool->handOverRequestsOut(); !requests_out.empty())
            _requests_of_pools_gone[appInstanceId] = std::move(requests_out);
    let_go_of_pool(std::move(pool));
}

void fd_gateway::let_go_of_pool(csw::base::shared_ptr<FileDescPoolMgrInterface> pool)
{
    // Kept here, not in the posted work: a loop that has stopped drops what is posted to it at once, under this lock.
    _pools_leaving.push_back(std::move(pool));
    _inbox.post(&fd_gateway::close_leaving_pools);
}

void fd_gateway::close_leaving_pools()
{
    std::vector<csw::base::shared_ptr<FileDescPoolMgrInterface>> leaving;
    {
        scope_lock lock(_mutex);
        leaving.swap(_pools_leaving);
    }
    for (const auto& pool : leaving)
        pool->closeWork();
}

void fd_gateway::fd_deregister(const std::string& appInstanceId, std::int64_t ttl)
{
    scope_lock lock(_mutex);
    if (dropped_after_stop("fd_deregister", appInstanceId) || !CoordinatedTimeService::getInstance())
        return;
    const auto now = getCurrentTime();
    OZU_DEBUG(_logger, "deregistered timenow is :=", now, "FD service is deregistered now ", appInstanceId,
              "and TTL Value:", ttl, "FD service RTTL is ", retention_seconds);
    const auto found = _app_table->lookup(appInstanceId);
    if (!found) {
        OZU_ERROR(_logger, "app_instance id does not exist in the map");
        return;
    }
    auto& app = **found;
    const bool was_registered = app._app_state == 0;
    const auto users_before = get_registered_app_count() - _system_services;
    OZU_DEBUG(_logger, "RTTL before sending to ScheduleTimer", retention_seconds);
    const auto served = downloads_serving_riders(appInstanceId, std::nullopt);
    app.registration_ttl = now + retention_seconds;
    app._app_state = 1;
    ++app.departures;
    if (app.fdm)
        app.fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
    _app_table->note_settings(appInstanceId);
    end_awaited_answers(appInstanceId);
    OZU_DEBUG(_logger, "deregistered timenow+RTTL saved in app_id_map :=", app.registration_ttl);
    if (is_system_app(appInstanceId) && was_registered && _system_services > 0)
        _system_services -= 1;

    const auto again = _app_table->lookup(appInstanceId);
    if (!again || ((*again)->service_list.empty() && !awaits_stored_captures(appInstanceId))) {
        OZU_DEBUG(_logger, "Number of services started by an app ", again ? (*again)->service_list.size() : 0);
        cleanup_app(appInstanceId);
    } else {
        // Its captures go on, but the apps that ride on its downloads do not wait for an app that has gone, nor does
        // its pool fail a service whose request it cannot answer now.
        hand_over_downloads_of(appInstanceId, std::nullopt, served);
        if (was_registered && (*again)->fdpm)
            (*again)->fdpm->applicationLeft();
        if (!_rttl_timers[appInstanceId].start(_inbox, std::chrono::seconds(retention_seconds),
                                               &fd_gateway::handle_rttl_expiry, appInstanceId)) {
            OZU_ERROR(_logger, "Failed in scheduling the registration timer of ", appInstanceId);
            _rttl_timers.erase(appInstanceId);
        }
    }
    const auto users_now = get_registered_app_count() - _system_services;
    OZU_DEBUG(_logger, "number_of_app: ", users_before, " get_registered_app_count: ", get_registered_app_count(),
              " _system_services: ", _system_services, " _activeSessionSet.size(): ", _activeSessionServiceIds.size());
    if (users_before != 1 || users_now != 0)
        return;
    if (!activity_running()) {
        _isActive = 0;
        sendIdleNotification();
        OZU_DEBUG(_logger, "send idle notification from FDGW ");
    } else {
        OZU_DEBUG(_logger, "All apps de-registerd,session is active");
        _mgr->allAppsDeregistered();
    }
}

bool fd_gateway::awaits_stored_captures(const std::string& appInstanceId) const
{
    if (_tempAppMapProcessed)
        return false;
    const auto stored = _app_table->_temp_app_id_map.find(appInstanceId);
    return stored != _app_table->_temp_app_id_map.end() && !stored->second->service_list.empty();
}

std::uint16_t fd_gateway::get_registered_app_count() const
{
    std::uint16_t count = 0;
    _app_table->for_each([&](const std::string&, const fd_app_params_type& app) { count += app._app_state == 0; });
    return count;
}

void fd_gateway::restartActionComplete(const std::string& appInstanceId)
{
    OZU_DEBUG(_logger, "Restart Action complete for app: ", appInstanceId, " Calling start_services_for_app");
    scope_lock lock(_mutex);
    _restartActionComplete = true;
    start_services_if_ready();
    // Each app's stored captures wait for its own pool: those that the restore held back for it start now.
    if (!_tempAppMapProcessed)
        return;
    std::set<std::uint64_t> held;
    for (const auto& [order, capture] : _awaited_captures)
        if (capture.app_instance_id == appInstanceId)
            held.insert(order);
    start_awaited_of(held);
}

bool fd_gateway::restart_pending(const std::string& appInstanceId) const
{
    const auto pool = _fdpmFactory ? _fdpmFactory->findFileDescPoolMgr(appInstanceId) : nullptr;
    return pool && pool->restartActionsPending();
}

void fd_gateway::start_services_if_ready()
{
    if (!_restartActionComplete || !_mountPointUpdateReceived || _tempAppMapProcessed)
        return;
    OZU_DEBUG(_logger, "Calling start_services_for_app");
    start_services_for_app();
}

void fd_gateway::start_services_for_app()
{
    scope_lock lock(_mutex);
    const service_names::write_batch batch(_service_names); // each capture started notes its id: written once
    _tempAppMapProcessed = true;
    rebind_waiting_files();
    const app_map loaded = _app_table->_temp_app_id_map;
    OZU_DEBUG(_logger, "_app_table->_temp_app_id_map.size()", loaded.size());
    for (const auto& [id, stored] : loaded) {
        const auto& entry = *stored;
        OZU_DEBUG(_logger, "rttl stored ", entry.registration_ttl, " App Inst Id ", id);
        std::uint64_t rttl = retention_seconds;
        if (entry.mount_type != csw::base::file::MOUNT_DESCRIPTOR) {
            if (entry.registration_ttl == 0) {
                OZU_ERROR(_logger, "continue ");
                continue;
            }
            const auto now = getCurrentTime();
            OZU_DEBUG(_logger, "startTime: is ", now, "registration time to live persisted ", entry.registration_ttl,
                      "appinstance id :", id);
            rttl = entry._app_state == 1 ? entry.registration_ttl - now : entry.registration_ttl;
        }
        // An app that came back keeps the settings it made on its entry; one that is still registered stays so.
        const auto again = _registered_before_restore.find(id);
        const auto live = _app_table->lookup(id);
        const bool came_back = again != _registered_before_restore.end() && live;
        const bool still_registered = came_back && (*live)->_app_state == 0;
        const std::uint32_t made = came_back ? again->second : 0;
        // The first pool to complete its restart's actions brings the restore: the captures of an app whose own pool
        // still waits for its answer wait for it too.
        const bool held = restart_pending(id);
        fd_register(id, entry._wakeup_notification_destination_ID, nullptr, rttl, entry.mount_type, true, true,
                    entry.mount_point);
        if (!(made & setting_filter))
            set_service_class_filter(id, entry.service_class_filter);
        if (!(made & setting_opt_in))
            setOptInOptOut(id, entry.optIn);
        if (!(made & setting_temp_root))
            setTempRootInAppMap(id, entry.temp_root);
        for (const auto& service : entry.service_list) {
            const auto stored_handle = static_cast<std::uint32_t>(service.service_id);
            // The capture follows its service's id where one is kept, since descriptions taken anew, after a loss or
            // a removal of their file, number the services anew. Without descriptions, every handle stands.
            const auto name = _sdDatabase ? loaded_id_of(stored_handle) : std::nullopt;
            const auto now = name ? handle_of_service(*name) : std::nullopt;
            // One whose service holds no handle yet waits on the handle that it was written under meanwhile.
            const auto serviceId = now ? *now : name ? give_waiting_handle(stored_handle, *name) : stored_handle;
            if (!name && _sdDatabase && services_renumbered()) {
                OZU_WARN(_logger, "The restored captures of ", csw::logging::excerpt(id), " on service handle ",
                         stored_handle,
                         " are dropped: the service descriptions were taken anew and no id of that handle is kept");
                continue;
            }
            for (const auto& [path, params] : service.paths) {
                const auto subId = static_cast<std::uint32_t>(params.sub_id);
                // A request that the app made again in this life keeps its own progress setting.
                const bool report =
                    params.myReportingProgressEnable && !is_path_in_app_service_list(id, serviceId, path);
                if (!held && (now || (!name && service_known(serviceId)))) {
                    start_fd_service(id, serviceId, std::string(path), entry.optIn, false, subId, params.opaque_data);
                    restore_progress(id, serviceId, path, report);
                    continue;
                }
                // Not described yet, or its app's pool not ready: the capture stays the app's, and starts when the
                // service comes and the pool is ready, rather than being stopped by the next list of services.
                if (held)
                    OZU_INFO(_logger, "The restored capture of ", path, " by ", id,
                             " waits for the app's temporary file pool to complete its restart's actions");
                else
                    OZU_INFO(_logger, "The restored capture of ", path, " by ", id, " waits for service ", serviceId,
                             name ? " " + *name : std::string());
                add_to_list(id, serviceId, path, params.opaque_data, subId);
                restore_progress(id, serviceId, path, report);
                await_capture(
                    {id, serviceId, path, entry.optIn, subId, params.opaque_data, name.value_or(std::string())});
            }
        }
        if (!still_registered)
            fd_deregister(id, static_cast<std::int64_t>(rttl));
    }
    _registered_before_restore.clear();
    // No app came back for these: they go from the factory now, so that a later registration makes a pool anew.
    for (auto& [id, pool] : std::exchange(_pools_kept_for_restore, {})) {
        if (_fdpmFactory && _fdpmFactory->findFileDescPoolMgr(id) == pool)
            _fdpmFactory->dropFileDescPoolMgr(id);
        let_go_of_apps_pool(id, std::move(pool));
    }
    _app_table->end_restore(true); // one record, which a failing disk does not keep from the log
    _service_names.end_restore(named_services());
}

bool fd_gateway::service_known(std::uint32_t serviceId) const
{
    return !_sdDatabase || !service_id_string(serviceId).empty();
}

void fd_gateway::start_awaited_captures(const named_service_ids& named)
{
    scope_lock lock(_mutex);
    const service_names::write_batch batch(_service_names);
    rebind_waiting_files(named);
    // A notice that names its services can start only their captures: those that wait for one of the handles, and
    // those that wait for the id that one of them holds now. Each is looked at in the order the restore took it back.
    std::set<std::uint64_t> candidates;
    const auto take = [&](const std::set<std::uint64_t>* orders) {
        if (orders)
            candidates.insert(orders->begin(), orders->end());
    };
    if (named) {
        for (const std::uint32_t handle : *named) {
            const auto by_handle = _awaited_by_handle.find(handle);
            take(by_handle == _awaited_by_handle.end() ? nullptr : &by_handle->second);
            const auto id = _sdDatabase ? service_id_string(handle) : std::string();
            const auto by_name = id.empty() ? _awaited_by_name.end() : _awaited_by_name.find(id);
            take(by_name == _awaited_by_name.end() ? nullptr : &by_name->second);
        }
    } else {
        for (const auto& [order, capture] : _awaited_captures)
            candidates.insert(order);
    }
    start_awaited_of(candidates);
}

void fd_gateway::start_awaited_of(const std::set<std::uint64_t>& candidates)
{
    const service_names::write_batch batch(_service_names);
    for (const auto order : candidates) {
        const auto waiting = _awaited_captures.find(order);
        if (waiting == _awaited_captures.end())
            continue;
        const auto& name = waiting->second.service_name;
        const auto now = name.empty() ? std::optional<std::uint32_t>() : handle_of_service(name);
        if (name.empty() ? !service_known(waiting->second.service_id) : !now)
            continue;
        if (restart_pending(waiting->second.app_instance_id))
            continue;
        const awaited_capture capture = take_awaited_capture(waiting);
        // One that its app stopped meanwhile, or that left with its app, is gone from the app's list.
        if (!is_path_in_app_service_list(capture.app_instance_id, capture.service_id, capture.path))
            continue;
        const auto serviceId = now.value_or(capture.service_id);
        // The progress setting of the waiting request, restored with it or made by its app since, goes on.
        const auto waited = request_for_path(capture.app_instance_id, capture.service_id, capture.path);
        const bool report = waited && waited->myReportingProgressEnable;
        if (serviceId != capture.service_id) // it is listed under its new handle from now on
            remove_path_from_list(capture.app_instance_id, capture.service_id, capture.path);
        OZU_INFO(_logger, "Service ", serviceId, " came: starting the restored capture of ", capture.path, " by ",
                 capture.app_instance_id);
        start_fd_service(capture.app_instance_id, serviceId, capture.path, capture.opt_in, false, capture.sub_id,
                         capture.opaque_data);
        restore_progress(capture.app_instance_id, serviceId, capture.path, report);
    }
}

void fd_gateway::await_capture(awaited_capture capture)
{
    const auto order = _next_awaited++;
    if (capture.service_name.empty())
        _awaited_by_handle[capture.service_id].insert(order);
    else
        _awaited_by_name[capture.service_name].insert(order);
    _awaited_captures.emplace(order, std::move(capture));
}

fd_gateway::awaited_capture fd_gateway::take_awaited_capture(std::map<std::uint64_t, awaited_capture>::iterator at)
{
    const auto order = at->first;
    awaited_capture capture = std::move(at->second);
    _awaited_captures.erase(at);
    if (capture.service_name.empty())
        erase_from_index(_awaited_by_handle, capture.service_id, order);
    else
        erase_from_index(_awaited_by_name, capture.service_name, order);
    return capture;
}

void fd_gateway::clear_awaited_captures()
{
    _awaited_captures.clear();
    _awaited_by_handle.clear();
    _awaited_by_name.clear();
}

void fd_gateway::remember_service_id(std::uint32_t serviceId)
{
    const auto id = service_id_string(serviceId);
    if (id.empty() || _service_names.id_of(serviceId) == id)
        return;
    _service_names.note(serviceId, id, names_service(serviceId));
}

bool fd_gateway::names_service(std::uint32_t serviceId) const
{
    return _service_refs.count(serviceId) != 0 || (!_tempAppMapProcessed && _loaded_service_refs.count(serviceId) != 0);
}

void fd_gateway::name_service(std::uint32_t serviceId)
{
    ++_service_refs[serviceId];
    _service_names.named(serviceId);
}

void fd_gateway::unname_service(std::uint32_t serviceId, bool loaded)
{
    auto& refs = loaded ? _loaded_service_refs : _service_refs;
    const auto found = refs.find(serviceId);
    if (found == refs.end())
        return;
    if (--found->second == 0) {
        refs.erase(found);
        if (loaded)
            _loaded_gone.insert(serviceId); // no longer written under another handle
    }
    if (!names_service(serviceId))
        _service_names.unnamed(serviceId);
}

void fd_gateway::count_loaded_services()
{
    _loaded_service_refs.clear();
    _loaded_gone.clear();
    _loaded_moves_made = false; // the start writes them all
    for (const auto& [id, app] : _app_table->_temp_app_id_map)
        for (const auto& service : app->service_list)
            ++_loaded_service_refs[static_cast<std::uint32_t>(service.service_id)];
}

std::string fd_gateway::stored_service_id(std::uint32_t serviceHandle) const
{
    scope_lock lock(_mutex);
    return _service_names.stored_id_of(serviceHandle).value_or(std::string());
}

std::set<std::uint32_t> fd_gateway::named_services() const
{
    std::set<std::uint32_t> named;
    const auto take = [&](const fd_app_params_type& app) {
        for (const auto& service : app.service_list)
            named.insert(static_cast<std::uint32_t>(service.service_id));
    };
    _app_table->for_each([&](const std::string&, const fd_app_params_type& app) { take(app); });
    if (!_tempAppMapProcessed)
        for (const auto& [loaded, app] : _app_table->_temp_app_id_map)
            take(*app);
    return named;
}

std::set<std::int32_t> fd_gateway::named_keys() const
{
    std::set<std::int32_t> keys;
    const auto take = [&](const auto& by_handle) {
        // Keys are the negative handles, last in the handles' unsigned order, with no service's after them.
        for (auto at = by_handle.lower_bound(static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::min()));
             at != by_handle.end(); ++at)
            if (static_cast<std::int32_t>(at->first) < met_interface::no_service)
                keys.insert(keys.end(), static_cast<std::int32_t>(at->first));
    };
    take(_service_refs);
    if (!_tempAppMapProcessed) {
        take(_loaded_service_refs);
        take(_loaded_moved_onto); // the loaded captures that the app table writes under a key
    }
    return keys;
}

std::optional<std::uint32_t> fd_gateway::handle_of_service(const std::string& id) const
{
    if (!_sdDatabase)
        return std::nullopt;
    const std::int32_t handle = _sdDatabase->getServiceHandle(id);
    if (handle == sd_serviceDescription_database_interface::no_service_handle)
        return std::nullopt;
    return static_cast<std::uint32_t>(handle);
}

bool fd_gateway::services_renumbered() const
{
    return corruptionEnumSet.count(corruptionDetectionEnum::service_discovery_corrupt) > 0 ||
           corruptionEnumSet.count(corruptionDetectionEnum::service_discovery_version_mismatch) > 0;
}

void fd_gateway::cancelPendingDownloadsForApp(const std::string& appInstanceId, std::uint32_t flag,
                                              const FileDescPoolMgrInterface* from)
{
    if (flag != 1)
        return;
    scope_lock lock(_mutex);
    if (called_by_a_former_pool(appInstanceId, from, "the stop of every service"))
        return;
    OZU_INFO(_logger, "stop all the services for the APP ", appInstanceId);
    stop_all_services_for_app(appInstanceId);
}

void fd_gateway::stop_all_services_for_app(const std::string& appInstanceId)
{
    scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "stopp all services called for APP ", appInstanceId);
    const auto found = _app_table->lookup(appInstanceId);
    if (!found) {
        OZU_ERROR(_logger, "app_instance id does not exist in the map");
        return;
    }
    // Each service of the list once: a service that keeps no request of the app is left in place by the stop. The
    // table is written once, when all are stopped, not once for each path.
    const app_table::write_batch batch(*_app_table);
    std::vector<std::int32_t> services;
    services.reserve((*found)->service_list.size());
    for (const auto& service : (*found)->service_list)
        services.push_back(service.service_id);
    for (const auto service : services) {
        OZU_DEBUG(_logger, "service_list.size", (*found)->service_list.size());
        stop_service(static_cast<std::uint32_t>(service), appInstanceId);
    }
}

void fd_gateway::cleanup_app(const std::string& appInstanceId)
{
    scope_lock lock(_mutex);
    OZU_DEBUG(_logger, "cleanup_app() called for APP ", appInstanceId);
    if (!_app_table->lookup(appInstanceId)) {
        OZU_ERROR(_logger, "app_instance id does not exist in the map");
        return;
    }
    const app_table::write_batch batch(*_app_table);
    stop_all_services_for_app(appInstanceId);
    cleanup(appInstanceId);
    remove_entry_frm_map(appInstanceId);
    // An app let go before the restore is not brought back by it.
    if (!_tempAppMapProcessed)
        forget_loaded_app(appInstanceId);
    _service_names.drop_unnamed();
}

void fd_gateway::forget_loaded_app(const std::string& appInstanceId)
{
    const auto found = _app_table->_temp_app_id_map.find(appInstanceId);
    if (found == _app_table->_temp_app_id_map.end())
        return;
    const shared_ptr<fd_app_params_type> loaded = found->second;
    _app_table->_temp_app_id_map.erase(found);
    for (const auto& service : loaded->service_list)
        unname_service(static_cast<std::uint32_t>(service.service_id), true);
    _registered_before_restore.erase(appInstanceId);
    _app_table->note_app(appInstanceId);
}

bool fd_gateway::called_by_a_former_pool(const std::string& appInstanceId, const FileDescPoolMgrInterface* from,
                                         const char* what) const
{
    const auto entry = _app_table->lookup(appInstanceId);
    if (!from || !entry || (*entry)->fdpm.get() == from)
        return false;
    OZU_INFO(_logger, "a pool that went with an entry of app ", csw::logging::excerpt(appInstanceId),
             " before calls for ", what, ": its requests went with it, and the call is dropped");
    return true;
}

bool fd_gateway::cleanup(const std::string& appInstanceId)
{
    OZU_DEBUG(_logger, "cleanup :: fd_gateway", appInstanceId);
    const auto found = _app_table->lookup(appInstanceId);
    if (!found)
        return false;
    if ((*found)->fdm)
        (*found)->fdm->cleanup_met();
    return true;
}

void fd_gateway::handle_rttl_expiry(const std::string& appInstanceId)
{
    OZU_DEBUG(_logger, "handle_rttl_expiry() called for APP ", appInstanceId);
    scope_lock lock(_mutex);
    cleanup_app(appInstanceId);
    notify_idle_if_needed();
}

} // namespace ozu
