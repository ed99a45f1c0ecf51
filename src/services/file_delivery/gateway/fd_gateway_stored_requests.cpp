// The stored captures of an app that registered again before the restore: its requests act on them as on its own.

#include "services/file_delivery/gateway/fd_gateway.h"
#include "services/file_delivery/interface/met_interface.h"
#include "services/file_delivery/interface/storage_manager_interface.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace ozu {

using csw::base::shared_ptr;

fd_app_params_type* fd_gateway::stored_entry_of(const std::string& appInstanceId) const
{
    if (_tempAppMapProcessed)
        return nullptr;
    const auto loaded = _app_table->_temp_app_id_map.find(appInstanceId);
    if (loaded == _app_table->_temp_app_id_map.end() || !_app_table->lookup(appInstanceId))
        return nullptr;
    return loaded->second.get();
}

std::optional<std::uint32_t> fd_gateway::stored_handle_now(std::int32_t storedHandle) const
{
    // As the restore finds it: by the id kept for the handle where there is one, else by the handle itself.
    const auto handle = static_cast<std::uint32_t>(storedHandle);
    const auto name = _sdDatabase ? loaded_id_of(handle) : std::nullopt;
    if (name)
        return handle_of_service(*name).value_or(waiting_handle(handle, *name));
    if (_sdDatabase && services_renumbered())
        return std::nullopt;
    return handle;
}

std::optional<std::string> fd_gateway::loaded_id_of(std::uint32_t storedHandle) const
{
    if (auto id = _service_names.stored_id_of(storedHandle))
        return id;
    const auto& awaited = _service_names.awaited();
    const auto key = awaited.find(static_cast<std::int32_t>(storedHandle));
    if (key == awaited.end())
        return std::nullopt;
    return key->second;
}

std::uint32_t fd_gateway::waiting_handle(std::uint32_t storedHandle, const std::string& id) const
{
    if (service_id_string(storedHandle).empty())
        return storedHandle;
    const auto key = _service_names.awaited_key(id);
    return key ? static_cast<std::uint32_t>(*key) : storedHandle;
}

std::uint32_t fd_gateway::give_waiting_handle(std::uint32_t storedHandle, const std::string& id)
{
    if (!service_id_string(storedHandle).empty() && !_service_names.awaited_key(id)) {
        const auto storage = _fdmFactory ? _fdmFactory->storage() : nullptr;
        _service_names.await(id, storage ? storage->stored_services() : std::set<std::int32_t>());
    }
    return waiting_handle(storedHandle, id);
}

void fd_gateway::write_loaded_numbered_now(const named_service_ids& named)
{
    if (_tempAppMapProcessed || !_sdDatabase)
        return;
    // A capture whose service holds no handle now, on a stored handle that this life gives another service, waits
    // under its id's key: no description gives that out, so that no handle is written for two services.
    const bool whole = !named || !_loaded_moves_made;
    std::set<std::uint32_t> handles;
    if (whole) {
        _loaded_moves.clear();
        _loaded_moved_onto.clear();
        for (const auto& [handle, refs] : _loaded_service_refs)
            handles.emplace_hint(handles.end(), handle);
    } else {
        handles = loaded_handles_moved_by(*named);
    }
    handles.merge(std::exchange(_loaded_gone, {}));
    bool changed = whole;
    for (const auto handle : handles) {
        std::optional<std::optional<std::uint32_t>> moved; // none: under its own handle; within, none: dropped
        if (_loaded_service_refs.count(handle) != 0) {
            const auto name = loaded_id_of(handle);
            const auto held = name && !handle_of_service(*name)
                                  ? std::optional<std::uint32_t>(give_waiting_handle(handle, *name))
                                  : stored_handle_now(static_cast<std::int32_t>(handle));
            if (held != handle)
                moved = held;
        }
        changed = set_loaded_move(handle, moved) || changed;
    }
    _loaded_moves_made = true;
    if (!changed)
        return;
    std::map<std::int32_t, std::int32_t> moved; // for the app table, which leaves out what the restore drops
    std::map<std::uint32_t, std::uint32_t> ids; // for the stored ids, which hold no id of those
    for (const auto& [handle, held] : _loaded_moves) {
        moved.emplace(static_cast<std::int32_t>(handle),
                      held ? static_cast<std::int32_t>(*held) : met_interface::no_service);
        // Under a key, the id is written as awaited.
        if (held && static_cast<std::int32_t>(*held) >= 0)
            ids.emplace(handle, *held);
    }
    // The table first: the ids written under the new handles name the services of the captures written there.
    _app_table->write_loaded_under(std::move(moved));
    _service_names.write_stored_under(ids);
}

std::set<std::uint32_t> fd_gateway::loaded_handles_moved_by(const std::set<std::uint32_t>& named) const
{
    std::set<std::uint32_t> handles;
    for (const auto handle : named) {
        handles.insert(handle); // its own description, which may give its handle to another service now
        const auto [first, last] = _loaded_moved_onto.equal_range(handle);
        for (auto onto = first; onto != last; ++onto)
            handles.insert(onto->second); // whose service may have left the handle
        const auto id = service_id_string(handle);
        if (id.empty())
            continue;
        for (const auto stored : _service_names.stored_handles_of(id))
            handles.insert(stored); // whose service may hold the handle now
        if (const auto key = _service_names.awaited_key(id))
            handles.insert(static_cast<std::uint32_t>(*key));
    }
    return handles;
}

bool fd_gateway::set_loaded_move(std::uint32_t handle, std::optional<std::optional<std::uint32_t>> now)
{
    const auto held = _loaded_moves.find(handle);
    if (held == _loaded_moves.end() ? !now : now && held->second == *now)
        return false;
    if (held != _loaded_moves.end()) {
        if (held->second) {
            const auto [first, last] = _loaded_moved_onto.equal_range(*held->second);
            for (auto onto = first; onto != last; ++onto)
                if (onto->second == handle) {
                    _loaded_moved_onto.erase(onto);
                    break;
                }
        }
        _loaded_moves.erase(held);
    }
    if (now) {
        _loaded_moves.emplace(handle, *now);
        if (*now)
            _loaded_moved_onto.emplace(**now, handle);
    }
    return true;
}

void fd_gateway::each_stored_service_of(fd_app_params_type& stored, std::uint32_t serviceId,
                                        const std::function<void(app_service_list::iterator)>& visit) const
{
    // The stored handles whose service may hold `serviceId` now: itself, those whose stored id its service has now
    // or, for a key, is the id awaited under it, and that id's key; each as `stored_handle_now` finds it.
    std::vector<std::uint32_t> handles{serviceId};
    if (_sdDatabase) {
        auto id = service_id_string(serviceId);
        if (const auto awaited = _service_names.awaited().find(static_cast<std::int32_t>(serviceId));
            id.empty() && awaited != _service_names.awaited().end())
            id = awaited->second;
        if (!id.empty()) {
            for (const auto handle : _service_names.stored_handles_of(id))
                handles.push_back(handle);
            if (const auto key = _service_names.awaited_key(id))
                handles.push_back(static_cast<std::uint32_t>(*key));
        }
        std::sort(handles.begin(), handles.end());
        handles.erase(std::unique(handles.begin(), handles.end()), handles.end());
    }
    for (const auto handle : handles)
        if (stored_handle_now(static_cast<std::int32_t>(handle)) == serviceId)
            stored.service_list.each_place_of(static_cast<std::int32_t>(handle), visit);
}

std::optional<fd_gateway::stored_place> fd_gateway::stored_path_of(fd_app_params_type& stored, std::uint32_t serviceId,
                                                                   const std::string& path) const
{
    std::vector<stored_place> found;
    each_stored_service_of(stored, serviceId, [&](app_service_list::iterator service) {
        if (const auto held = service->paths.find(path); held != service->paths.end())
            found.push_back({service, held});
    });
    if (found.size() <= 1)
        return found.empty() ? std::nullopt : std::optional<stored_place>(found.front());
    // Several stored services hold it under one handle now: the first of them in the app's order, as the restore
    // meets them.
    for (auto service = stored.service_list.begin(); service != stored.service_list.end(); ++service)
        for (const auto& place : found)
            if (place.service == service)
                return place;
    return std::nullopt;
}

bool fd_gateway::drop_stored_request(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path)
{
    auto* const stored = stored_entry_of(appInstanceId);
    const auto place = stored ? stored_path_of(*stored, serviceId, path) : std::nullopt;
    if (!place)
        return false;
    OZU_INFO(_logger, "the stored capture of ", path, " on service ", serviceId, " by ",
             csw::logging::excerpt(appInstanceId), " is stopped before the restore: the restore leaves it out");
    const auto handle = static_cast<std::uint32_t>(place->service->service_id);
    const path_entry gone = std::move(*place->path);
    place->service->paths.erase(place->path);
    const bool service_left = place->service->paths.empty();
    if (service_left) {
        stored->service_list.erase(place->service);
        unname_service(handle, true);
    }
    // The app's stored record loses that capture alone.
    _app_table->note_loaded_path_removed(appInstanceId, static_cast<std::int32_t>(handle), gone);
    end_stored_capture(appInstanceId, handle, serviceId, path, service_left);
    return true;
}

void fd_gateway::end_stored_capture(const std::string& appInstanceId, std::uint32_t storedHandle,
                                    std::uint32_t serviceId, const std::string& path, bool serviceLeft)
{
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app))
        return;
    // A request of its own for the path on the service stops as any other, after this one: only what its last life
    // kept on another stored handle ends here.
    const bool own_request = is_path_in_app_service_list(appInstanceId, serviceId, path);
    // What the app's pool and manager kept of the capture from its last life ends as at a stop after the restore:
    // the pool gives up the files that it held for it, and the manager the marks of the service's files.
    for (const auto handle : {storedHandle, serviceId}) {
        if (handle == serviceId && own_request)
            break;
        // The stored handle may name another service now, whose capture of the same path, or of others, is the app's
        // own of this life: that one goes on. Only a start that numbered the services anew gives it to another: it
        // moved the stored links with their services, so that those under the handle are that one's of this life.
        // Else the handle is the stored service's own of before, as one withdrawn and described again under another
        // holds it: its links go with the pairs of the path, as at a stop of that service.
        const bool renumbered = handle != serviceId;
        const bool own_path = renumbered && is_path_in_app_service_list(appInstanceId, handle, path);
        const bool others_links =
            own_path || (renumbered && services_renumbered() && holds_capture(appInstanceId, handle));
        if (app->fdpm) {
            if (serviceLeft && !holds_capture(appInstanceId, handle))
                app->fdpm->deregisterFromSessionScheduler(handle);
            if (!own_path)
                app->fdpm->cancelCapture(handle, path);
        }
        if (app->fdm && !is_system_app(appInstanceId) && !others_links)
            delete_files_of_service(appInstanceId, *app->fdm, handle);
        if (handle == serviceId)
            break;
    }
}

void fd_gateway::each_stored_service_now(
    const std::string& appInstanceId,
    const std::function<void(std::uint32_t, const service_info&, const fd_app_params_type&)>& visit) const
{
    const auto* const stored = stored_entry_of(appInstanceId);
    shared_ptr<fd_app_params_type> app;
    if (!stored || !get_app_params(appInstanceId, app))
        return;
    for (const auto& service : stored->service_list)
        if (const auto now = stored_handle_now(service.service_id))
            visit(*now, service, *app);
}

void fd_gateway::each_stored_service(const std::string& appInstanceId,
                                     const std::function<void(std::uint32_t, const service_info&)>& visit) const
{
    each_stored_service_now(appInstanceId,
                            [&](std::uint32_t now, const service_info& service, const fd_app_params_type& app) {
                                const auto own = app.service_list.find(static_cast<std::int32_t>(now));
                                service_info kept{static_cast<std::int32_t>(now), {}};
                                for (const auto& entry : service.paths)
                                    if (own == app.service_list.end() || !own->paths.first_of(entry.first))
                                        kept.paths.push_back(entry);
                                if (!kept.paths.empty())
                                    visit(now, kept);
                            });
}

std::optional<path_params_type> fd_gateway::stored_request(const std::string& appInstanceId, std::uint32_t serviceId,
                                                           const std::string& path) const
{
    auto* const stored = stored_entry_of(appInstanceId);
    shared_ptr<fd_app_params_type> app;
    if (!stored || !get_app_params(appInstanceId, app))
        return std::nullopt;
    if (const auto own = app->service_list.find(static_cast<std::int32_t>(serviceId));
        own != app->service_list.end() && own->paths.first_of(path))
        return std::nullopt; // the app's own request
    const auto place = stored_path_of(*stored, serviceId, path);
    if (!place)
        return std::nullopt;
    return place->path->second;
}

bool fd_gateway::set_stored_progress(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                                     bool report)
{
    auto* const stored = stored_entry_of(appInstanceId);
    if (!stored)
        return false;
    std::optional<stored_place> changed;
    std::size_t requests = 0;
    each_stored_service_of(*stored, serviceId, [&](app_service_list::iterator service) {
        for (const auto entry : service->paths.all_of(path)) {
            entry->second.myReportingProgressEnable = report;
            changed = stored_place{service, entry};
            ++requests;
        }
    });
    if (!changed)
        return false;
    OZU_INFO(_logger, "the stored capture of ", path, " on service ", serviceId, " by ",
             csw::logging::excerpt(appInstanceId), report ? " reports" : " does not report",
             " its progress from the restore on");
    // The app's stored record takes the change, so that a restart before the restore keeps it too.
    if (requests == 1)
        _app_table->note_loaded_path_changed(appInstanceId, changed->service->service_id, *changed->path);
    else
        _app_table->note_app(appInstanceId);
    return true;
}

void fd_gateway::restore_progress(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                                  bool report)
{
    shared_ptr<fd_app_params_type> app;
    if (!report || !get_app_params(appInstanceId, app))
        return;
    app->service_list.each_of(static_cast<std::int32_t>(serviceId), [&](service_info& info) {
        for (const auto entry : info.paths.all_of(path)) {
            auto& params = entry->second;
            params.myReportingProgressEnable = true;
            if (app->fdm && params.has_handle)
                app->fdm->update_download_progress_notification(params.handle, true);
            _app_table->note_path(appInstanceId, info.service_id, *entry, app_table::path_change::changed);
        }
    });
}

void fd_gateway::take_stopped_services(const std::string& appInstanceId)
{
    // Before the restore or after it: the stored app stays known by its temp root as long as its pool may clean up.
    const auto loaded = _app_table->_temp_app_id_map.find(appInstanceId);
    shared_ptr<fd_app_params_type> app;
    if (loaded == _app_table->_temp_app_id_map.end() || loaded->second->stopped_services.empty() ||
        !get_app_params(appInstanceId, app))
        return;
    // Taken once: the entry's notes are the app's own from now, and end with the pool's last cleanup of each service.
    // An app that goes and registers again in this life is owed none of them.
    for (const std::uint32_t service : std::exchange(loaded->second->stopped_services, {}))
        if (app->service_list.find(static_cast<std::int32_t>(service)) == app->service_list.end() &&
            app->stopped_services.insert(service).second)
            _app_table->note_stopped(appInstanceId, service, true);
}

void fd_gateway::take_stored_settings(const std::string& appInstanceId)
{
    const auto* const stored = stored_entry_of(appInstanceId);
    shared_ptr<fd_app_params_type> app;
    if (!stored || !get_app_params(appInstanceId, app))
        return;
    app->service_class_filter = stored->service_class_filter;
    app->optIn = stored->optIn;
    _app_table->note_settings(appInstanceId);
}

} // namespace ozu
