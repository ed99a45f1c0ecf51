// Whether the gateway is active or idle, its start, and its next scheduled event.

#include "control/ozu_params/interface/ozu_params_manager_interface.h"
#include "foundation/common/utils/index_utils.h"
#include "services/file_delivery/gateway/fd_gateway.h"

#include <algorithm>
#include <string>
#include <vector>

namespace ozu {

using csw::base::scope_lock;
using csw::base::shared_ptr;

namespace {

constexpr std::uint32_t gateway_event_type = 2;

} // namespace

void fd_gateway::start(const corruption_set& corruptions)
{
    bool idle = false;
    {
        scope_lock lock(_mutex);
        corruptionEnumSet = corruptions;
        const service_names::write_batch batch(_service_names); // the start's changes of the ids are written once
        // Before a renumbering: it then gives a service that waits under a key that the stores alone hold that same
        // key, as the element table leaves a waiting element where it is.
        adopt_stored_keys();
        if (services_renumbered())
            renumber_stored_elements();
        else
            bring_stores_to_one_numbering();
        _app_table->follow_keys_of_loaded();
        _ids_before_drop.reset();
        rebind_waiting_files(); // files that an earlier start left waiting, whose service may be described now
        _stores_numbered = true;
        bind_files_set_apart(); // those that the element table's load found set apart by a life before
        forget_unawaited_ids();
        write_loaded_numbered_now();
        OZU_ERROR(_logger, "Number of applicaiton : ", _app_table->size(),
                  "Number of system service  : ", _system_services);
        // Stored user apps hold the idle notice back only while a restore is coming that will decide. Damage of the
        // stored service descriptions does not stop it: the app table is whole, and the services are fetched again.
        const bool restore_comes = _theParamsMgr && _theParamsMgr->getEnableFDAcrossRestarts();
        if (!restore_comes)
            drop_loaded_apps(); // the loaded apps hold no place meanwhile
        idle = _app_table->size() == _system_services && !(restore_comes && has_persisted_user_app());
        if (idle)
            _isActive = 0;
    }
    setStateStarted();
    if (idle)
        sendIdleNotification();
}

bool fd_gateway::has_persisted_user_app() const
{
    for (const auto& [id, entry] : _app_table->_temp_app_id_map) {
        if (!is_system_app(id)) {
            OZU_DEBUG(_logger, "Found persisted User APP in Temp App map: ", id);
            return true;
        }
    }
    return false;
}

bool fd_gateway::activity_running() const
{
    scope_lock decodes(_activeDecodeMutex);
    return !_activeSessionServiceIds.empty() || !_activeFileServiceIds.empty() || !_activeDecodeMap.empty();
}

bool fd_gateway::holds_capture(const std::string& appInstanceId, std::uint32_t serviceId) const
{
    shared_ptr<FDServiceData> service;
    if (!lookup_service(serviceId, service))
        return false;
    return service->holds(appInstanceId);
}

bool fd_gateway::holds_request(const std::string& appInstanceId, std::uint32_t serviceId, std::uint64_t handle) const
{
    shared_ptr<FDServiceData> service;
    if (!lookup_service(serviceId, service))
        return false;
    return service->holds_own_handle(appInstanceId, handle);
}

void fd_gateway::await_answer(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri,
                              std::uint64_t made)
{
    _awaiting_answers[appInstanceId].emplace(awaited_file{serviceId, fileUri, made}, 0);
}

void fd_gateway::wait_told(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri,
                           std::uint64_t made)
{
    const auto found = _awaiting_answers.find(appInstanceId);
    if (found == _awaiting_answers.end())
        return;
    const auto [first, last] = found->second.equal_range({serviceId, fileUri, made});
    for (auto entry = first; entry != last; ++entry) {
        if (entry->second == 0) {
            entry->second = ++_waits_told;
            return;
        }
    }
}

void fd_gateway::answer_came(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri)
{
    // Only an awaited answer ends a decoding: the counts go by URI, so any other would end a later decoding of it.
    // The answer names no request: it ends the wait of the file of the URI told last. One that waits untold, as for
    // the riders' copies of a stopped path's file, ends when it is told or dropped, never with an answer.
    const auto found = _awaiting_answers.find(appInstanceId);
    if (found == _awaiting_answers.end())
        return;
    auto& files = found->second;
    auto answered = files.end();
    for (auto entry = files.lower_bound({serviceId, fileUri, 0});
         entry != files.end() && std::get<0>(entry->first) == serviceId && std::get<1>(entry->first) == fileUri;
         ++entry) {
        if (entry->second != 0 && (answered == files.end() || entry->second > answered->second))
            answered = entry;
    }
    if (answered == files.end()) {
        OZU_DEBUG(_logger, "the answer of app ", csw::logging::excerpt(appInstanceId), " for ", fileUri,
                  " is for no file told to it that waits");
        return;
    }
    files.erase(answered);
    if (files.empty())
        _awaiting_answers.erase(found);
    handle_decoding_ended(appInstanceId, serviceId, fileUri);
}

void fd_gateway::wait_ended(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri,
                            std::uint64_t made)
{
    // Ended by what belongs to the capture of the request, whose wait may have gone with it: never another's. The file
    // not told after all is the request's that waits untold, if one does.
    if (const auto found = _awaiting_answers.find(appInstanceId); found != _awaiting_answers.end()) {
        const auto [first, last] = found->second.equal_range({serviceId, fileUri, made});
        const auto untold = std::find_if(first, last, [](const auto& entry) { return entry.second == 0; });
        if (const auto entry = untold != last ? untold : first; entry != last) {
            found->second.erase(entry);
            if (found->second.empty())
                _awaiting_answers.erase(found);
            handle_decoding_ended(appInstanceId, serviceId, fileUri);
            return;
        }
    }
    OZU_DEBUG(_logger, "the wait of ", fileUri, " of app ", csw::logging::excerpt(appInstanceId),
              " went with its capture");
}

void fd_gateway::end_awaited_answers(const std::string& appInstanceId)
{
    const auto found = _awaiting_answers.find(appInstanceId);
    if (found == _awaiting_answers.end())
        return;
    const auto awaited = std::move(found->second);
    _awaiting_answers.erase(found);
    OZU_DEBUG(_logger, "the app ", appInstanceId, " has gone: ", awaited.size(), " decodings end without its answer");
    for (const auto& [file, told] : awaited)
        handle_decoding_ended(appInstanceId, std::get<0>(file), std::get<1>(file));
}

void fd_gateway::end_told_waits_of(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path)
{
    const auto found = _awaiting_answers.find(appInstanceId);
    shared_ptr<fd_app_params_type> app;
    if (found == _awaiting_answers.end() || !get_app_params(appInstanceId, app))
        return;
    const auto listed = app->service_list.find(static_cast<std::int32_t>(serviceId));
    const auto* stopped = listed == app->service_list.end() ? nullptr : listed->paths.first_of(path);
    if (!stopped)
        return;
    const std::uint64_t made = stopped->second.made;
    auto& files = found->second;
    std::vector<std::multimap<awaited_file, std::uint64_t>::iterator> told;
    for (auto entry = files.lower_bound({serviceId, std::string(), 0});
         entry != files.end() && std::get<0>(entry->first) == serviceId; ++entry) {
        if (std::get<2>(entry->first) == made && entry->second != 0)
            told.push_back(entry);
    }
    if (told.empty())
        return;
    if (made == 0) {
        std::size_t restored = 0;
        for (const auto& request : listed->paths)
            restored += request.second.made == 0 ? 1 : 0;
        if (restored > 1)
            return;
    }
    OZU_DEBUG(_logger, "app ", csw::logging::excerpt(appInstanceId), " stops ", path, " on service ", serviceId, ": ",
              told.size(), " files told to it await its answer no more");
    std::vector<std::string> ended;
    for (const auto entry : told) {
        ended.push_back(std::get<1>(entry->first));
        files.erase(entry);
    }
    if (files.empty())
        _awaiting_answers.erase(found);
    for (const auto& uri : ended)
        handle_decoding_ended(appInstanceId, serviceId, uri);
}

void fd_gateway::end_activity_of(const std::string& appInstanceId, std::uint32_t serviceId)
{
    if (const auto awaiting = _awaiting_answers.find(appInstanceId); awaiting != _awaiting_answers.end()) {
        auto& files = awaiting->second;
        auto entry = files.lower_bound({serviceId, std::string(), 0});
        while (entry != files.end() && std::get<0>(entry->first) == serviceId)
            entry = files.erase(entry);
        if (files.empty())
            _awaiting_answers.erase(awaiting);
    }
    erase_from_index(_activeSessionServiceIds, serviceId, appInstanceId);
    erase_from_index(_activeFileServiceIds, serviceId, appInstanceId);
    erase_from_index(_blockedServiceIds, serviceId, appInstanceId);
    scope_lock decodes(_activeDecodeMutex);
    const auto found = _activeDecodeMap.find(static_cast<std::int32_t>(serviceId));
    if (found == _activeDecodeMap.end())
        return;
    found->second.erase(appInstanceId);
    if (found->second.empty())
        _activeDecodeMap.erase(found);
}

void fd_gateway::end_activity_of(const std::string& appInstanceId)
{
    std::set<std::uint32_t> services;
    for (const auto* apps : {&_activeSessionServiceIds, &_activeFileServiceIds, &_blockedServiceIds})
        for (const auto& [id, holders] : *apps)
            services.insert(id);
    {
        scope_lock decodes(_activeDecodeMutex);
        for (const auto& [id, counts] : _activeDecodeMap)
            services.insert(static_cast<std::uint32_t>(id));
    }
    for (const std::uint32_t id : services)
        end_activity_of(appInstanceId, id);
}

void fd_gateway::clear_activity()
{
    _activeSessionServiceIds.clear();
    _activeFileServiceIds.clear();
    _blockedServiceIds.clear();
    _awaiting_answers.clear();
    _isActive = 0;
    scope_lock decodes(_activeDecodeMutex);
    _activeDecodeMap.clear();
}

void fd_gateway::notify_active_if_needed()
{
    if (_isActive == 1) {
        OZU_DEBUG(_logger, "FD_GATEWAY already active state ");
        return;
    }
    if (get_registered_app_count() == _system_services && activity_running()) {
        OZU_DEBUG(_logger, "FD_GATEWAY sending active notification ");
        _isActive = 1;
        sendActiveNotification();
    }
}

void fd_gateway::notify_idle_if_needed()
{
    if (_isActive == 0) {
        OZU_DEBUG(_logger, "FD_GATEWAY already IDLE state ");
        return;
    }
    if (get_registered_app_count() == _system_services && !activity_running()) {
        OZU_DEBUG(_logger, "FD_GATEWAY sending idle notification ");
        _isActive = 0;
        sendIdleNotification();
    }
}

void fd_gateway::handle_session_event(session_event_kind kind, const session_params& params)
{
    scope_lock lock(_mutex);
    if (is_system_app(params.app_instance_id)) {
        OZU_DEBUG(_logger, "system app ", params.app_instance_id);
        return;
    }
    const auto& app = params.app_instance_id;
    // What a manager that went with the app's entry began or ended was ended with its entry: the app's new manager
    // counts its own. A session's end still lifts the service's blocks.
    const bool current = reported_by_its_manager(app, params.manager, "a session or file transmission of service ",
                                                 std::to_string(params.service_id));
    switch (kind) {
    case session_event_kind::session_started:
    case session_event_kind::file_started:
        // Counted only while the app's manager captures the service, so that its leaving ends the count.
        if (!current || !holds_capture(app, params.service_id))
            return;
        (kind == session_event_kind::session_started ? _activeSessionServiceIds
                                                     : _activeFileServiceIds)[params.service_id]
            .insert(app);
        return notify_active_if_needed();
    case session_event_kind::session_ended:
        // The end of a session lifts every block of its service, and ends the app's session wherever it is.
        _blockedServiceIds.erase(params.service_id);
        if (current)
            erase_from_index(_activeSessionServiceIds, params.service_id, app);
        return notify_idle_if_needed();
    case session_event_kind::file_ended:
        if (current)
            erase_from_index(_activeFileServiceIds, params.service_id, app);
        return notify_idle_if_needed();
    }
}

void fd_gateway::handle_decoding(bool started, const decoding_params& params)
{
    scope_lock lock(_mutex);
    // A decoding of a manager that went with the app's entry ended with it; its end would end the new manager's.
    if (!reported_by_its_manager(params.app_instance_id, params.manager, "the decoding of ", params.file_uri))
        return;
    if (started)
        handle_decoding_started(params);
    else
        handle_decoding_ended(params.app_instance_id, params.service_id, params.file_uri);
}

void fd_gateway::handle_decoding_started(const decoding_params& params)
{
    if (is_system_app(params.app_instance_id)) {
        OZU_DEBUG(_logger, "system service need not include ", params.app_instance_id);
        return;
    }
    // A start still queued when its capture ended belongs to that capture, not to a later one of the same path.
    if (!holds_request(params.app_instance_id, params.service_id, params.request_handle)) {
        OZU_ERROR(_logger, "Service not found for captured file");
        return;
    }
    {
        scope_lock decodes(_activeDecodeMutex);
        const auto count =
            ++_activeDecodeMap[static_cast<std::int32_t>(params.service_id)][params.app_instance_id][params.file_uri];
        if (count == 1)
            OZU_DEBUG(_logger, "service id entry added map ", params.service_id);
        else
            OZU_DEBUG(_logger, "service id entry already present in map, no of active decodes ", count);
    }
    notify_active_if_needed();
}

void fd_gateway::handle_decoding_ended(const std::string& appInstanceId, std::uint32_t serviceId,
                                       const std::string& fileUri)
{
    // Whether or not the service is still held: what began is counted down wherever its end comes from, and only
    // that, so that the end of a file that was never counted leaves the others running.
    {
        scope_lock decodes(_activeDecodeMutex);
        const auto service = _activeDecodeMap.find(static_cast<std::int32_t>(serviceId));
        const auto app =
            service == _activeDecodeMap.end() ? decode_counts::iterator{} : service->second.find(appInstanceId);
        const bool counted =
            service != _activeDecodeMap.end() && app != service->second.end() && app->second.count(fileUri) > 0;
        if (!counted) {
            OZU_DEBUG(_logger, "service id entry not present in map ", serviceId);
        } else {
            auto& count = app->second[fileUri];
            OZU_DEBUG(_logger, "service id entry already present in map, no of active decodes ", count);
            if (--count <= 0) {
                OZU_DEBUG(_logger, "erasing service id ", serviceId, "from map");
                app->second.erase(fileUri);
                if (app->second.empty())
                    service->second.erase(app);
                if (service->second.empty())
                    _activeDecodeMap.erase(service);
            } else {
                OZU_DEBUG(_logger, "number of active decodes for service id ", serviceId, count);
            }
        }
    }
    notify_idle_if_needed();
}

std::int32_t fd_gateway::counted_decodings(const std::string& appInstanceId) const
{
    scope_lock decodes(_activeDecodeMutex);
    std::int32_t total = 0;
    for (const auto& [service, apps] : _activeDecodeMap) {
        const auto app = apps.find(appInstanceId);
        if (app == apps.end())
            continue;
        for (const auto& [uri, count] : app->second)
            total += count;
    }
    return total;
}

namespace {

/// The first service of the app's list, in list order, that `services` names: the one that a walk of the app's
/// services in order comes to first. The first of `services` when the list names none.
std::uint32_t first_listed(const app_service_list& listed, const std::vector<std::uint32_t>& services)
{
    if (services.size() > 1) {
        for (const auto& info : listed) {
            const auto id = static_cast<std::uint32_t>(info.service_id);
            if (std::find(services.begin(), services.end(), id) != services.end())
                return id;
        }
    }
    return services.front();
}

} // namespace

void fd_gateway::getNextScheduledEvent(NextScheduledEvent& event)
{
    // The lifecycle manager asks from its own loop, while requests and reports change the applications. Each user app's
    // manager answers once for all of its paths, in the order of the apps' ids; the pointers alone are copied, so that
    // no manager is called under the table's lock.
    scope_lock lock(_mutex);
    event.eventTime = 0;
    event.compState = 0;
    event.eventType = gateway_event_type;
    std::vector<shared_ptr<fd_app_params_type>> apps;
    apps.reserve(_app_table->size());
    _app_table->for_each_shared([&](const std::string& id, const shared_ptr<fd_app_params_type>& app) {
        if (is_system_app(id)) {
            OZU_DEBUG(_logger, "system app ", id);
            return;
        }
        if (app->fdm)
            apps.push_back(app);
    });
    for (const auto& app : apps) {
        const fdm_next_event next = app->fdm->next_schedule_event();
        if (!next.due.empty()) {
            OZU_DEBUG(_logger, "send active notification");
            event.eventTime = 0;
            event._serviceId = first_listed(app->service_list, next.due);
            event.compState = 1;
            if (_isActive == 0) {
                _isActive = 1;
                sendActiveNotification();
            }
            return;
        }
        if (next.time != 0 && !next.at_time.empty() && (event.eventTime == 0 || next.time < event.eventTime)) {
            event.eventTime = next.time;
            event._serviceId = first_listed(app->service_list, next.at_time);
            OZU_DEBUG(_logger, "event time updated to ", next.time, " for service ", event._serviceId);
        }
    }
}

} // namespace ozu
