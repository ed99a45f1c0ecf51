// Starting services and captures, sharing a download between applications and handing it over.

#include "foundation/common/csw/file.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/common/utils/index_utils.h"
#include "foundation/common/utils/string_constants.h"
#include "services/file_delivery/gateway/fd_gateway.h"

#include <algorithm>
#include <vector>

namespace ozu {

using csw::base::scope_lock;
using csw::base::shared_ptr;

namespace {

path_params_type* find_in(FDServiceData& service, const std::string& appInstanceId, const std::string& path)
{
    return service.find(appInstanceId, path);
}

} // namespace

FDServiceData::place* FDServiceData::first_place_of(const std::string& appInstanceId, const std::string& path)
{
    const auto app = _requests_of.find(appInstanceId);
    if (app == _requests_of.end())
        return nullptr;
    // Of equal paths, the first added is the first.
    const auto request = app->second.lower_bound(path);
    return request == app->second.end() || request->first != path ? nullptr : &request->second;
}

path_params_type* FDServiceData::find(const std::string& appInstanceId, const std::string& path)
{
    auto* const where = first_place_of(appInstanceId, path);
    return where ? &where->at->second : nullptr;
}

path_params_type& FDServiceData::add(const std::string& path, const path_params_type& params)
{
    if (!holds(params.app_instance_id))
        stalled_notified = false; // the stall told before has not reached this app's capture
    paths.emplace_back(path, params);
    const auto order = _next_order++;
    auto& where =
        _requests_of[params.app_instance_id].emplace(path, place{order, std::prev(paths.end()), false, 0})->second;
    auto& same = _requests_for[path];
    same.emplace(order, std::prev(paths.end()));
    if (same.size() == 2) {
        for (const auto& [earlier, at] : same)
            _shared_of[at->second.app_instance_id].insert(path);
    } else if (same.size() > 2) {
        _shared_of[params.app_instance_id].insert(path);
    }
    if (!params.download_already_started) {
        _own_for[path].emplace(order, std::prev(paths.end()));
        own_path_added(params.app_instance_id, path);
    }
    index_handle(params.app_instance_id, where);
    if (params.has_in_band_handle)
        _envelopes_of[params.app_instance_id] = where.at;
    return paths.back().second;
}

bool FDServiceData::erase(const std::string& appInstanceId, const std::string& path)
{
    const auto app = _requests_of.find(appInstanceId);
    if (app == _requests_of.end())
        return false;
    const auto request = app->second.lower_bound(path);
    if (request == app->second.end() || request->first != path)
        return false;
    if (const auto same = _requests_for.find(path); same != _requests_for.end()) {
        same->second.erase(request->second.order);
        if (same->second.size() < 2 || app->second.count(path) == 1)
            unshare(appInstanceId, path);
        if (same->second.size() == 1)
            unshare(same->second.begin()->second->second.app_instance_id, path);
        if (same->second.empty())
            _requests_for.erase(same);
    }
    erase_from_index(_own_for, path, request->second.order);
    if (!request->second.at->second.download_already_started) {
        // Another request of the app for the path may download it too.
        const auto [first, last] = app->second.equal_range(path);
        if (std::none_of(first, last, [&](const auto& other) {
                return &other != &*request && !other.second.at->second.download_already_started;
            })) {
            erase_from_index(_own_paths_of, appInstanceId, path);
            rounds_lose_teller(appInstanceId, path);
        }
    }
    if (tellers_of(path) < 2)
        end_failure_rounds_of(path); // one download left tells its riders alone
    unindex_handle(appInstanceId, request->second);
    if (const auto held = _envelopes_of.find(appInstanceId);
        held != _envelopes_of.end() && held->second == request->second.at)
        _envelopes_of.erase(held);
    paths.erase(request->second.at);
    app->second.erase(request);
    if (app->second.empty())
        _requests_of.erase(app);
    return true;
}

namespace {

/// The requests that `index` holds under the path, in their order.
template <typename Index>
std::vector<const path_params_type*> requests_in(const Index& index, const std::string& path)
{
    std::vector<const path_params_type*> requests;
    if (const auto same = index.find(path); same != index.end()) {
        requests.reserve(same->second.size());
        for (const auto& [order, at] : same->second)
            requests.push_back(&at->second);
    }
    return requests;
}

} // namespace

std::vector<const path_params_type*> FDServiceData::requests_for(const std::string& path) const
{
    return requests_in(_requests_for, path);
}

std::vector<const path_params_type*> FDServiceData::own_requests_for(const std::string& path) const
{
    return requests_in(_own_for, path);
}

bool FDServiceData::has_riders(const std::string& path) const
{
    const auto same = _requests_for.find(path);
    if (same == _requests_for.end())
        return false;
    return same->second.size() > own_downloads_of(path);
}

std::size_t FDServiceData::own_downloads_of(const std::string& path) const
{
    const auto own = _own_for.find(path);
    return own == _own_for.end() ? 0 : own->second.size();
}

bool FDServiceData::riders_hear_failure(const std::string& appInstanceId, const std::optional<std::string>& serving,
                                        const std::string& path, const std::string& file)
{
    if (tellers_of(path) < 2)
        return serving == appInstanceId;
    // A ride's notice serves none, and is of no round.
    if (const auto own = _own_paths_of.find(appInstanceId); own == _own_paths_of.end() || own->second.count(path) == 0)
        return false;
    const auto* const place = teller_of(appInstanceId, path);
    if (!place)
        return false;
    // A download that served none when it told the failure tells it to the riders once it serves them, by the
    // notice of another that comes then.
    return told_in_round(place->joined, path, file, [&](const failure_round& round) {
        if (!serving)
            return false;
        if (*serving == appInstanceId)
            return true;
        const auto* const serving_place = teller_of(*serving, path);
        return serving_place && round.told_by.count(serving_place->joined) != 0;
    });
}

bool FDServiceData::riders_hear_handed_over_failure(const std::string& giver, const std::string& path,
                                                    const std::string& file)
{
    if (tellers_of(path) < 2)
        return true;
    const auto tellers = _tellers_for.find(path);
    const auto stand_in = std::find_if(tellers->second.begin(), tellers->second.end(),
                                       [&](const auto& place) { return place.second.stands_for == giver; });
    // The taker tells in a place of its own: the stopped download's place went with the stop.
    if (stand_in == tellers->second.end())
        return true;
    return told_in_round(stand_in->second.joined, path, file, [](const failure_round&) { return true; });
}

bool FDServiceData::told_in_round(std::uint64_t joined, const std::string& path, const std::string& file,
                                  const std::function<bool(const failure_round&)>& serving_told)
{
    // A download tells a failure of the file once: a second notice of it is of the file sent anew, a round of its own,
    // even where another download never told the first.
    if (const auto open = _failure_rounds.find(path); open != _failure_rounds.end() && open->second.count(file) != 0 &&
                                                      open->second.at(file).told_by.count(joined) != 0)
        end_failure_round(path, file);
    const auto [opened, begun] = _failure_rounds[path].try_emplace(file);
    auto& round = opened->second;
    if (begun) {
        round.begun = _next_round++;
        // It awaits every teller, each joined before it.
        if (const auto tellers = _tellers_for.find(path); tellers != _tellers_for.end()) {
            auto& awaiting = _rounds_awaiting[path];
            for (const auto& [app, place] : tellers->second) {
                round.awaiting.insert(place.joined);
                awaiting[place.joined].insert(file);
            }
        }
        _rounds_by_age.emplace(round.begun, std::pair{path, file});
        // A round that another download never completes stays no longer than the service's schedule could keep its
        // files failing at once.
        if (_rounds_by_age.size() > failure_rounds_bound) {
            const auto oldest = _rounds_by_age.begin()->second;
            end_failure_round(oldest.first, oldest.second);
        }
    }
    const bool hear = !round.riders_heard && serving_told(round);
    round.riders_heard = round.riders_heard || hear;
    if (round.told_by.insert(joined).second && round.awaiting.erase(joined) != 0)
        stop_awaiting(path, joined, file);
    if (round.awaiting.empty())
        end_failure_round(path, file);
    return hear;
}

void FDServiceData::stop_awaiting(const std::string& path, std::uint64_t place, const std::string& file)
{
    const auto of_path = _rounds_awaiting.find(path);
    if (of_path == _rounds_awaiting.end())
        return;
    erase_from_index(of_path->second, place, file);
    if (of_path->second.empty())
        _rounds_awaiting.erase(of_path);
}

void FDServiceData::end_failure_round(const std::string& path, const std::string& file)
{
    if (const auto rounds = _failure_rounds.find(path); rounds != _failure_rounds.end())
        if (const auto round = rounds->second.find(file); round != rounds->second.end()) {
            _rounds_by_age.erase(round->second.begun);
            for (const auto place : round->second.awaiting)
                stop_awaiting(path, place, file);
        }
    erase_from_index(_failure_rounds, path, file);
}

void FDServiceData::end_failure_rounds_of(const std::string& path)
{
    const auto rounds = _failure_rounds.find(path);
    if (rounds == _failure_rounds.end())
        return;
    for (const auto& [file, round] : rounds->second)
        _rounds_by_age.erase(round.begun);
    _failure_rounds.erase(rounds);
    _rounds_awaiting.erase(path);
}

const FDServiceData::teller* FDServiceData::teller_of(const std::string& appInstanceId, const std::string& path) const
{
    const auto tellers = _tellers_for.find(path);
    if (tellers == _tellers_for.end())
        return nullptr;
    const auto place = tellers->second.find(appInstanceId);
    return place == tellers->second.end() ? nullptr : &place->second;
}

void FDServiceData::rounds_lose_teller(const std::string& appInstanceId, const std::string& path)
{
    const auto tellers = _tellers_for.find(path);
    if (tellers == _tellers_for.end())
        return;
    const auto place = tellers->second.find(appInstanceId);
    if (place == tellers->second.end())
        return;
    const std::uint64_t joined = place->second.joined;
    tellers->second.erase(place);
    if (tellers->second.empty())
        _tellers_for.erase(tellers);
    const auto rounds = _failure_rounds.find(path);
    if (rounds == _failure_rounds.end())
        return;
    if (tellers_of(path) < 2)
        return end_failure_rounds_of(path); // one teller left tells its riders alone
    // What the app told counts no more towards a round's end, which the tellers left end alone: otherwise the last of
    // them would open a round anew, and its riders would hear the failure again. Only the rounds that await it change.
    const auto of_path = _rounds_awaiting.find(path);
    if (of_path == _rounds_awaiting.end())
        return;
    const auto awaited = of_path->second.find(joined);
    if (awaited == of_path->second.end())
        return;
    const std::set<std::string> files = std::move(awaited->second);
    of_path->second.erase(awaited);
    if (of_path->second.empty())
        _rounds_awaiting.erase(of_path);
    for (const auto& file : files) {
        // Looked up anew: the end of the path's last round takes its rounds out.
        auto& round = _failure_rounds.at(path).at(file);
        round.awaiting.erase(joined);
        if (round.awaiting.empty())
            end_failure_round(path, file);
    }
}

void FDServiceData::own_path_added(const std::string& appInstanceId, const std::string& path)
{
    if (!_own_paths_of[appInstanceId].insert(path).second)
        return;
    // A rider that stood in for the download that it takes over holds its place already.
    const auto [place, joins] = _tellers_for[path].try_emplace(appInstanceId, teller{_next_round, false, {}});
    if (joins)
        ++_next_round;
    else
        place->second.stands_in = false;
}

bool FDServiceData::downloads_beside_first(const std::string& appInstanceId, const std::string& path) const
{
    const auto app = _requests_of.find(appInstanceId);
    if (app == _requests_of.end())
        return false;
    auto [first, last] = app->second.equal_range(path);
    if (first == last)
        return false;
    return std::any_of(std::next(first), last,
                       [](const auto& other) { return !other.second.at->second.download_already_started; });
}

std::size_t FDServiceData::tellers_of(const std::string& path) const
{
    const auto tellers = _tellers_for.find(path);
    return tellers == _tellers_for.end() ? 0 : tellers->second.size();
}

void FDServiceData::hand_rounds_on(const std::string& giver, const std::string& taker, const std::string& path)
{
    const auto tellers = _tellers_for.find(path);
    if (tellers == _tellers_for.end())
        return;
    const auto given = tellers->second.find(giver);
    // A giver that downloads the path by another own request goes on telling in its own name; one whose own download
    // stays, as at a block or a leave, is not handed on here at all.
    if (given == tellers->second.end() || downloads_beside_first(giver, path))
        return;
    if (tellers->second.count(taker) != 0) {
        // The taker tells in its own place already: the giver's goes, as at a stop without a taker, where it is not
        // taken out by the stop of an own request.
        if (given->second.stands_in)
            rounds_lose_teller(giver, path);
        return;
    }
    // A place passed on down a line of takers still stands for the download that its first giver stopped.
    const teller place{given->second.joined, true, given->second.stands_in ? given->second.stands_for : giver};
    tellers->second.erase(given);
    tellers->second.emplace(taker, place);
}

void FDServiceData::hand_over_ended(const std::string& taker, const std::string& path)
{
    const auto* const place = teller_of(taker, path);
    if (place && place->stands_in)
        rounds_lose_teller(taker, path);
}

std::optional<std::uint64_t> FDServiceData::teller_place(const std::string& appInstanceId,
                                                         const std::string& path) const
{
    const auto* const place = teller_of(appInstanceId, path);
    return place ? std::optional<std::uint64_t>(place->joined) : std::nullopt;
}

std::optional<std::string> FDServiceData::teller_at(const std::string& path, std::uint64_t place) const
{
    const auto tellers = _tellers_for.find(path);
    if (tellers == _tellers_for.end())
        return std::nullopt;
    const auto holder = std::find_if(tellers->second.begin(), tellers->second.end(),
                                     [&](const auto& each) { return each.second.joined == place; });
    return holder == tellers->second.end() ? std::nullopt : std::optional<std::string>(holder->first);
}

std::vector<std::string> FDServiceData::own_paths_ridden_on(const std::string& appInstanceId) const
{
    std::vector<std::string> ridden;
    const auto app = _requests_of.find(appInstanceId);
    if (app == _requests_of.end())
        return ridden;
    each_own_shared_path(appInstanceId, [&](const std::string& path) {
        const auto request = app->second.lower_bound(path);
        if (request != app->second.end() && request->first == path &&
            !request->second.at->second.download_already_started && has_riders(path))
            ridden.push_back(path);
    });
    return ridden;
}

path_params_type* FDServiceData::ride_taken_over(const std::string& appInstanceId, const std::string& path)
{
    auto* const where = first_place_of(appInstanceId, path);
    if (!where)
        return nullptr;
    auto& taker = where->at->second;
    if (taker.download_already_started) {
        taker.download_already_started = false;
        _own_for[path].emplace(where->order, where->at);
        own_path_added(appInstanceId, path);
    }
    return &taker;
}

bool FDServiceData::holds_own_handle(const std::string& appInstanceId, std::uint64_t handle) const
{
    const auto same = _requests_by_handle.find({appInstanceId, handle});
    if (same == _requests_by_handle.end())
        return false;
    return std::any_of(same->second.begin(), same->second.end(), [&](const auto& held) {
        const auto& request = held.second->second;
        return request.has_handle && request.handle == handle && !request.download_already_started;
    });
}

void FDServiceData::handle_changed(const std::string& appInstanceId, const std::string& path)
{
    auto* const where = first_place_of(appInstanceId, path);
    if (!where)
        return;
    unindex_handle(appInstanceId, *where);
    index_handle(appInstanceId, *where);
    if (where->at->second.has_in_band_handle)
        _envelopes_of[appInstanceId] = where->at;
}

bool FDServiceData::hand_envelopes_on(const std::string& appInstanceId, std::uint64_t handle)
{
    const auto app = _requests_of.find(appInstanceId);
    if (app == _requests_of.end())
        return false;
    auto& taker = app->second.begin()->second.at;
    if (taker->second.has_in_band_handle) {
        // It holds a capture of its own, which the stopped one must not overwrite: that capture is the app's now.
        _envelopes_of[appInstanceId] = taker;
        return false;
    }
    taker->second.in_band_handle = handle;
    taker->second.has_in_band_handle = true;
    _envelopes_of[appInstanceId] = taker;
    return true;
}

void FDServiceData::index_handle(const std::string& appInstanceId, place& where)
{
    const auto& request = where.at->second;
    if (!request.has_handle)
        return;
    where.indexed_handle = true;
    where.handle = request.handle;
    _requests_by_handle[{appInstanceId, request.handle}].emplace(where.order, where.at);
}

void FDServiceData::unindex_handle(const std::string& appInstanceId, place& where)
{
    if (!where.indexed_handle)
        return;
    where.indexed_handle = false;
    const auto same = _requests_by_handle.find({appInstanceId, where.handle});
    if (same == _requests_by_handle.end())
        return;
    same->second.erase(where.order);
    if (same->second.empty())
        _requests_by_handle.erase(same);
}

namespace {

/// The paths of `ordered`, by the order of their requests.
std::vector<std::string> in_order(std::vector<std::pair<std::uint64_t, std::string>> ordered)
{
    std::sort(ordered.begin(), ordered.end());
    std::vector<std::string> paths_in_order;
    paths_in_order.reserve(ordered.size());
    for (auto& [order, path] : ordered)
        paths_in_order.push_back(std::move(path));
    return paths_in_order;
}

} // namespace

std::vector<std::string> FDServiceData::paths_of(const std::string& appInstanceId) const
{
    std::vector<std::pair<std::uint64_t, std::string>> ordered;
    if (const auto app = _requests_of.find(appInstanceId); app != _requests_of.end()) {
        ordered.reserve(app->second.size());
        for (const auto& [path, where] : app->second)
            ordered.emplace_back(where.order, path);
    }
    return in_order(std::move(ordered));
}

std::vector<std::string> FDServiceData::own_shared_paths_of(const std::string& appInstanceId) const
{
    std::vector<std::pair<std::uint64_t, std::string>> ordered;
    const auto app = _requests_of.find(appInstanceId);
    if (app != _requests_of.end()) {
        each_own_shared_path(appInstanceId, [&](const std::string& path) {
            const auto [first, last] = app->second.equal_range(path);
            for (auto request = first; request != last; ++request)
                ordered.emplace_back(request->second.order, path);
        });
    }
    return in_order(std::move(ordered));
}

void FDServiceData::each_own_shared_path(const std::string& appInstanceId,
                                         const std::function<void(const std::string&)>& visit) const
{
    const auto own = _own_paths_of.find(appInstanceId);
    const auto shared = _shared_of.find(appInstanceId);
    if (own == _own_paths_of.end() || shared == _shared_of.end())
        return;
    // The smaller of the two is walked: an owner's many paths of its own, or a rider's many rides, are not.
    const auto& [walked, other] = own->second.size() <= shared->second.size() ? std::tie(own->second, shared->second)
                                                                              : std::tie(shared->second, own->second);
    for (const auto& path : walked)
        if (other.count(path) != 0)
            visit(path);
}

void FDServiceData::unshare(const std::string& appInstanceId, const std::string& path)
{
    erase_from_index(_shared_of, appInstanceId, path);
}

const path_params_type* fd_gateway::find_request(const FDServiceData& service, const std::string& appInstanceId,
                                                 const std::string& path) const
{
    return find_in(const_cast<FDServiceData&>(service), appInstanceId, path);
}

bool fd_gateway::is_path_requested_by_app(const std::string& appInstanceId, std::uint32_t serviceId,
                                          const std::string& path) const
{
    shared_ptr<FDServiceData> service;
    if (!lookup_service(serviceId, service)) {
        OZU_ERROR(_logger, "Error ! service id does not exist");
        return false;
    }
    const bool found = find_request(*service, appInstanceId, path) != nullptr;
    if (found)
        OZU_DEBUG(_logger, "Service already exist ", "path found", "App id found", appInstanceId);
    return found;
}

bool fd_gateway::is_path_requested(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path)
{
    // Asked on the caller's thread, while requests and reports change the application's services.
    scope_lock lock(_mutex);
    const bool found = is_path_in_app_service_list(appInstanceId, serviceId, path);
    OZU_DEBUG(_logger, path, found ? "exist for the given service id " : "does not exist for the given service id ",
              serviceId);
    return found;
}

void fd_gateway::update_fd_service_path(const std::string& appInstanceId, std::uint32_t serviceId,
                                        const std::vector<std::string>& paths, std::int32_t /*optIn*/)
{
    scope_lock lock(_mutex);
    if (dropped_after_stop("update_fd_service_path", appInstanceId))
        return;
    if (!is_app_registered(appInstanceId)) {
        OZU_ERROR(_logger, "App instance id is not present in map ", appInstanceId);
        return;
    }
    for (const auto& path : paths)
        is_path_requested(appInstanceId, serviceId, path);
}

bool fd_gateway::is_path_started_by_other_app(const std::string& appInstanceId, std::uint32_t serviceId,
                                              const std::string& path) const
{
    shared_ptr<FDServiceData> service;
    if (!lookup_service(serviceId, service)) {
        OZU_ERROR(_logger, "Error ! service id does not exist");
        return false;
    }
    for (const auto* request : service->requests_for(path)) {
        if (request->app_instance_id == appInstanceId || !is_serving_download(*request, serviceId) ||
            !store_alike(appInstanceId, request->app_instance_id))
            continue;
        OZU_DEBUG(_logger, "Service already exist ", "path found", "other app started this service",
                  request->app_instance_id);
        return true;
    }
    return false;
}

bool fd_gateway::is_serving_download(const path_params_type& request, std::uint32_t serviceId) const
{
    return !request.download_already_started && serves_riders(request.app_instance_id, serviceId);
}

bool fd_gateway::riders_ride_on(const std::string& appInstanceId, std::uint32_t serviceId,
                                const std::string& path) const
{
    return serving_download_of(appInstanceId, serviceId, path) == appInstanceId;
}

std::optional<std::string> fd_gateway::serving_download_of(const std::string& like, std::uint32_t serviceId,
                                                           const std::string& path) const
{
    shared_ptr<FDServiceData> service;
    if (!lookup_service(serviceId, service))
        return std::nullopt;
    // The last, as a taker's request comes after the one whose download it took over; of the app's riders, which keep
    // their files as it does. Only an own download serves, so the riders, however many, are not looked at.
    const auto requests = service->own_requests_for(path);
    const auto serving = std::find_if(requests.rbegin(), requests.rend(), [&](const auto* request) {
        return is_serving_download(*request, serviceId) && store_alike(like, request->app_instance_id);
    });
    if (serving != requests.rend())
        return (*serving)->app_instance_id;
    // None serves: every owner is away, as after a restart, and the riders that rode on one, or come back, wait on the
    // last own download, whose captures go on, for what it finishes.
    const auto own = std::find_if(requests.rbegin(), requests.rend(),
                                  [&](const auto* request) { return store_alike(like, request->app_instance_id); });
    if (own == requests.rend())
        return std::nullopt;
    return (*own)->app_instance_id;
}

bool fd_gateway::store_alike(const std::string& appInstanceId, const std::string& other) const
{
    shared_ptr<fd_app_params_type> first;
    shared_ptr<fd_app_params_type> second;
    if (!get_app_params(appInstanceId, first) || !get_app_params(other, second))
        return true;
    return (first->mount_type == csw::base::file::MOUNT_DESCRIPTOR) ==
           (second->mount_type == csw::base::file::MOUNT_DESCRIPTOR);
}

bool fd_gateway::serves_riders(const std::string& appInstanceId, std::uint32_t serviceId) const
{
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app) || app->_app_state != 0)
        return false;
    return !is_blocked_on(appInstanceId, serviceId);
}

bool fd_gateway::is_blocked_on(const std::string& appInstanceId, std::uint32_t serviceId) const
{
    const auto blocked = _blockedServiceIds.find(serviceId);
    return blocked != _blockedServiceIds.end() && blocked->second.count(appInstanceId) != 0;
}

std::optional<std::string> fd_gateway::next_owner_of(const std::string& appInstanceId, std::uint32_t serviceId,
                                                     const std::string& path) const
{
    if (!is_own_download(appInstanceId, serviceId, path))
        return std::nullopt;
    return rider_to_take_over(appInstanceId, serviceId, path);
}

std::optional<std::string> fd_gateway::rider_to_take_over(const std::string& appInstanceId, std::uint32_t serviceId,
                                                          const std::string& path) const
{
    shared_ptr<FDServiceData> service;
    if (!lookup_service(serviceId, service))
        return std::nullopt;
    // A rider that cannot serve is taken only when none can, and never one whose pool gave the service up.
    std::optional<std::string> first_rider;
    for (const auto* request : service->requests_for(path)) {
        const auto& other = request->app_instance_id;
        if (other == appInstanceId || !store_alike(appInstanceId, other))
            continue; // its own download, or one that its riders cannot ride on
        const bool serves = serves_riders(other, serviceId);
        if (!request->download_already_started && serves)
            return std::nullopt; // the riders have another download
        if (!request->download_already_started)
            continue;
        if (serves)
            return other;
        if (!first_rider && !is_blocked_on(other, serviceId))
            first_rider = other;
    }
    return first_rider;
}

void fd_gateway::each_service_of(const std::string& appInstanceId, std::optional<std::uint32_t> serviceId,
                                 const std::function<void(FDServiceData&, std::uint32_t)>& visit) const
{
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app))
        return;
    const auto each = [&](const service_info& info) {
        const auto id = static_cast<std::uint32_t>(info.service_id);
        shared_ptr<FDServiceData> service;
        if (lookup_service(id, service))
            visit(*service, id);
    };
    // One service named is found through the index of the app's services.
    if (serviceId) {
        app->service_list.each_of(static_cast<std::int32_t>(*serviceId), each);
        return;
    }
    for (const auto& info : app->service_list)
        each(info);
}

fd_gateway::served_downloads fd_gateway::downloads_serving_riders(const std::string& appInstanceId,
                                                                  std::optional<std::uint32_t> serviceId) const
{
    served_downloads served;
    // A ride serves none, and a path that none rides on has no rider to tell: neither looks at the other requests.
    each_service_of(appInstanceId, serviceId, [&](FDServiceData& service, std::uint32_t id) {
        for (auto& path : service.own_paths_ridden_on(appInstanceId)) {
            if (riders_ride_on(appInstanceId, id, path))
                served.emplace(id, std::move(path));
        }
    });
    return served;
}

void fd_gateway::hand_over_downloads_of(const std::string& appInstanceId, std::optional<std::uint32_t> serviceId,
                                        const served_downloads& served)
{
    each_service_of(appInstanceId, serviceId, [&](FDServiceData& service, std::uint32_t id) {
        // A path that no other request names has no rider to take it over, and a ride serves none.
        for (const auto& path : service.own_shared_paths_of(appInstanceId)) {
            const auto taker = next_owner_of(appInstanceId, id, path);
            if (!taker) {
                // Its riders ride on another own download of the path from now on, or still wait on this one when
                // none serves.
                if (served.count({id, path}) != 0 && !riders_ride_on(appInstanceId, id, path))
                    riders_lose_download(appInstanceId, id, path);
                continue;
            }
            // Nothing is cancelled: the taker downloads from the air what it has not got, and is offered each file
            // that the download it took over still finishes.
            OZU_INFO(_logger, "the download of ", path, " on service ", id, " that app ",
                     csw::logging::excerpt(appInstanceId), " cannot serve any more goes to app ",
                     csw::logging::excerpt(*taker));
            capture_handover_params handover{*taker, id, {}, path};
            if (const auto* request = service.find(appInstanceId, path))
                handover.givers = request->taken_over_from;
            handover.givers.push_back(appInstanceId);
            _inbox.post(&fd_gateway::handle_capture_from_other_app, std::move(handover),
                        std::make_shared<const closing_descriptors>());
        }
    });
}

void fd_gateway::add_path_to_service(std::uint32_t serviceId, const std::string& path, const std::string& appInstanceId)
{
    scope_lock lock(_mutex);
    shared_ptr<FDServiceData> service;
    if (!lookup_service(serviceId, service)) {
        OZU_ERROR(_logger, "Error ! service id does not exist");
        return;
    }
    path_params_type request;
    request.app_instance_id = appInstanceId;
    service->add(path, request);
}

void fd_gateway::increment_ref_count(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path)
{
    shared_ptr<FDServiceData> service;
    if (!lookup_service(serviceId, service))
        return;
    if (auto* request = find_in(*service, appInstanceId, path)) {
        OZU_DEBUG(_logger, "path matched", "app id matched");
        request->ref_count += 1;
    }
}

bool fd_gateway::decrement_ref_count(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path)
{
    shared_ptr<FDServiceData> service;
    if (!lookup_service(serviceId, service))
        return false;
    auto* request = find_in(*service, appInstanceId, path);
    if (!request)
        return false;
    request->ref_count -= 1;
    return request->ref_count == 0;
}

void fd_gateway::get_apps_sharing_download(const std::string& owner, std::uint32_t serviceId, const std::string& path,
                                           std::list<std::string>& apps) const
{
    shared_ptr<FDServiceData> service;
    if (!lookup_service(serviceId, service)) {
        OZU_ERROR(_logger, "Error ! service id does not exist");
        return;
    }
    for (const auto* params : service->requests_for(path)) {
        OZU_DEBUG(_logger, "downlaod started by other app ", params->download_already_started);
        if (params->download_already_started && store_alike(owner, params->app_instance_id)) {
            OZU_DEBUG(_logger, "path matched", "adding app to list", params->app_instance_id);
            apps.push_back(params->app_instance_id);
        }
    }
}

bool fd_gateway::is_own_download(const std::string& appInstanceId, std::uint32_t serviceId,
                                 const std::string& path) const
{
    shared_ptr<FDServiceData> service;
    if (!lookup_service(serviceId, service))
        return false;
    const auto* request = find_request(*service, appInstanceId, path);
    if (request && !request->download_already_started)
        OZU_DEBUG(_logger, "path matched", "adding app to list");
    return request && !request->download_already_started;
}

bool fd_gateway::get_handle_of_path(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                                    path_params_type& out) const
{
    shared_ptr<FDServiceData> service;
    if (!lookup_service(serviceId, service)) {
        OZU_ERROR(_logger, "Error ! service id does not exist");
        return false;
    }
    const auto* request = find_request(*service, appInstanceId, path);
    if (!request)
        return false;
    OZU_DEBUG(_logger, "Service already exist ", "FDM handle is ", request->handle, "dwnld started by other App ",
              request->download_already_started);
    out.handle = request->handle;
    out.has_handle = request->has_handle;
    out.download_already_started = request->download_already_started;
    return true;
}

void fd_gateway::start_fd_service(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                                  std::int32_t optIn, bool reportProgress, std::uint32_t subId,
                                  const std::string& opaqueData)
{
    scope_lock lock(_mutex);
    if (dropped_after_stop("start_fd_service", appInstanceId))
        return;
    OZU_DEBUG(_logger, "start fd service  ", serviceId);
    if (!is_app_registered(appInstanceId)) {
        OZU_ERROR(_logger, "app_instance id does not exist in the map");
        return;
    }
    const bool listed = is_path_in_app_service_list(appInstanceId, serviceId, path);
    const bool requested =
        is_service_in_service_map(serviceId) && is_path_requested_by_app(appInstanceId, serviceId, path);
    if (listed && requested) {
        OZU_ERROR(_logger, "path: ", path, "App instance id, ServicId and path already exist ", serviceId);
        return;
    }
    if (is_blocked_on(appInstanceId, serviceId)) { // the app's pool gave it up, and its session goes on
        // Recorded without a capture: a start after the block is lifted begins it, and a stop removes it. The block
        // is the app's own: another app's pool that gave the service up costs this one nothing.
        OZU_DEBUG(_logger, " Service is blocked as temp uri request failed", serviceId);
        service_error(appInstanceId, serviceId);
    } else if (requested) {
        OZU_DEBUG(_logger, "path: ", path, "exist for the given service id ", serviceId);
        service_error(appInstanceId, serviceId);
    } else {
        OZU_DEBUG(_logger, "Creating new service ", serviceId);
        if (!is_service_in_service_map(serviceId))
            add_service_to_service_map(serviceId, optIn);
        start_capture(appInstanceId, serviceId, path, reportProgress, opaqueData, subId);
        increment_ref_count(appInstanceId, serviceId, path);
    }
    add_to_list(appInstanceId, serviceId, path, opaqueData, subId);
    OZU_DEBUG(_logger, "Added Service to service map");
}

void fd_gateway::start_fd_service_capture_once(const std::string& appInstanceId, std::uint32_t serviceId,
                                               const std::string& path, std::int32_t value)
{
    scope_lock lock(_mutex);
    if (dropped_after_stop("start_fd_service_capture_once", appInstanceId))
        return;
    if (!is_app_registered(appInstanceId)) {
        OZU_ERROR(_logger, "app_instance id does not exist in the map");
        return;
    }
    const bool listed = is_path_in_app_service_list(appInstanceId, serviceId, path);
    if (!is_service_in_service_map(serviceId))
        add_service_to_service_map(serviceId, value);
    const bool requested = is_path_requested_by_app(appInstanceId, serviceId, path);
    OZU_DEBUG(_logger, "path ", path,
              requested ? " exist for the given service id " : " does not exist for the given service id ", serviceId);
    if (!requested)
        start_capture_once(appInstanceId, serviceId, path);
    increment_ref_count(appInstanceId, serviceId, path);
    if (!listed)
        add_to_list(appInstanceId, serviceId, path, {}, 1);
}

void fd_gateway::report_inaccessible_if(std::uint32_t result, const fd_app_params_type& app,
                                        const std::string& appInstanceId, std::uint32_t serviceId)
{
    if (result != fdm_result::no_storage)
        return;
    OZU_ERROR(_logger, "mount point not available for service id ", serviceId, "mount point ", app.mount_point);
    send_inaccessible_location_notification(appInstanceId, "inaccessible", app.mount_point);
}

bool fd_gateway::find_request_parties(std::uint32_t serviceId, const std::string& appInstanceId,
                                      shared_ptr<FDServiceData>& service, shared_ptr<fd_app_params_type>& app) const
{
    if (!lookup_service(serviceId, service)) {
        OZU_ERROR(_logger, "Error ! service id does not exist");
        return false;
    }
    return get_app_params(appInstanceId, app) && app->fdm;
}

void fd_gateway::capture_envelopes(fd_app_params_type& app, const std::string& appInstanceId, FDServiceData& service,
                                   path_params_type& request)
{
    const auto result =
        app.fdm->auto_capture_content_type(static_cast<std::uint32_t>(service.service_id), envelope_content_type,
                                           service.in_band_handle, static_cast<std::uint32_t>(app.optIn));
    // A refused request has no handle, and its stop cancels nothing.
    service.has_in_band_handle = result != fdm_result::no_owner;
    OZU_DEBUG(_logger, "in band file handle received from auto capture : ", service.in_band_handle);
    report_inaccessible_if(result, app, appInstanceId, static_cast<std::uint32_t>(service.service_id));
    request.in_band_handle = service.in_band_handle;
    request.has_in_band_handle = service.has_in_band_handle;
}

void fd_gateway::start_capture(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                               bool reportProgress, const std::string& opaqueData, std::uint32_t subId)
{
    OZU_INFO(_logger, "start_capture invoked for app ", appInstanceId, " serviceId ", serviceId, " path ", path,
             " aReportFileDownloadProgress ", reportProgress);
    shared_ptr<FDServiceData> service;
    shared_ptr<fd_app_params_type> app;
    if (!find_request_parties(serviceId, appInstanceId, service, app))
        return;
    const bool shared = is_path_started_by_other_app(appInstanceId, serviceId, path);
    if (app->mount_type == csw::base::file::MOUNT_DESCRIPTOR && app->fdpm)
        app->fdpm->registerWithSessionScheduler(serviceId);
    path_params_type request;
    const auto result = app->fdm->auto_capture(serviceId, path, request.handle, static_cast<std::uint32_t>(app->optIn),
                                               {0}, true, shared, 0.0);
    request.has_handle = result != fdm_result::no_owner;
    report_inaccessible_if(result, *app, appInstanceId, serviceId);
    remember_service_id(serviceId);
    OZU_DEBUG(_logger, "file handle received from auto capture : ", request.handle, " download started by other app",
              shared);
    if (!shared && !service->captures_envelopes(appInstanceId))
        capture_envelopes(*app, appInstanceId, *service, request);
    request.app_instance_id = appInstanceId;
    request.opaque_data = opaqueData;
    request.sub_id = static_cast<std::int32_t>(subId);
    request.download_already_started = shared;
    service->add(path, request);
}

void fd_gateway::start_capture_once(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path)
{
    scope_lock lock(_mutex);
    shared_ptr<FDServiceData> service;
    shared_ptr<fd_app_params_type> app;
    if (!find_request_parties(serviceId, appInstanceId, service, app))
        return;
    path_params_type request;
    request.has_handle = app->fdm->capture_once(serviceId, path, request.handle, 0) != fdm_result::no_owner;
    remember_service_id(serviceId);
    request.app_instance_id = appInstanceId;
    service->add(path, request);
    OZU_DEBUG(_logger, "start_capture_once(): adding to pathlist for serviceId = ", serviceId, ", path = ", path,
              ", app_instance_id = ", appInstanceId, "handle = ", request.handle,
              "pathlist size = ", service->paths.size());
}

void fd_gateway::add_to_list(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                             const std::string& opaqueData, std::uint32_t subId)
{
    shared_ptr<fd_app_params_type> app;
    const bool app_found = get_app_params(appInstanceId, app);
    shared_ptr<FDServiceData> service;
    const bool service_found = lookup_service(serviceId, service);
    OZU_DEBUG(_logger, "add_to_list : service_id ", serviceId, "add_to_list : app_instance_id ", appInstanceId,
              "add_to_list : path ", path);
    if (app_found) {
        path_params_type element;
        if (service_found)
            get_handle_of_path(appInstanceId, serviceId, path, element);
        element.app_instance_id = appInstanceId;
        element.opaque_data = opaqueData;
        element.sub_id = static_cast<std::int32_t>(subId);
        element.made = ++_requests_made;
        auto& services = app->service_list;
        OZU_DEBUG(_logger, "Service List size for appInst ", appInstanceId, " = ", services.size());
        const auto entry = services.find(static_cast<std::int32_t>(serviceId));
        if (entry == services.end()) {
            OZU_DEBUG(_logger, "service id is new , so adding into app_id_map", " new servic eid is ", serviceId);
            OZU_DEBUG(_logger, "setting handle as ", element.handle, " download started by other App",
                      element.download_already_started);
            services.push_back({static_cast<std::int32_t>(serviceId), {{path, element}}});
            name_service(serviceId);
            _app_table->note_path(appInstanceId, services.back().service_id, services.back().paths.back(),
                                  app_table::path_change::added_with_service);
        } else {
            OZU_DEBUG(_logger, "Service already exist for app ", appInstanceId, " adding new path ", path);
            const auto held = entry->paths.find(path);
            if (held == entry->paths.end()) {
                OZU_DEBUG(_logger, "path found is different from given path ", path);
                OZU_DEBUG(_logger, "setting handle as ", element.handle);
                entry->paths.emplace_back(path, element);
                _app_table->note_path(appInstanceId, entry->service_id, entry->paths.back(),
                                      app_table::path_change::added);
            } else {
                held->second.handle = element.handle; // a start after a lifted block now has its capture
                held->second.has_handle = element.has_handle;
                held->second.download_already_started = element.download_already_started;
                entry->paths.handle_changed(held);
                _app_table->note_path(appInstanceId, entry->service_id, *held, app_table::path_change::changed);
            }
        }
    }
    if (!service_found) {
        OZU_ERROR(_logger, "Error ! service id does not exist");
        return;
    }
    if (std::find(service->app_list.begin(), service->app_list.end(), appInstanceId) == service->app_list.end())
        service->app_list.push_back(appInstanceId);
    else
        OZU_DEBUG(_logger, "app id is present in app list ", appInstanceId);
}

void fd_gateway::update_app_handle(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                                   std::uint64_t handle)
{
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(appInstanceId, app))
        return;
    app->service_list.each_of(static_cast<std::int32_t>(serviceId), [&](service_info& info) {
        for (const auto entry : info.paths.all_of(path)) {
            entry->second.handle = handle;
            entry->second.has_handle = true;
            entry->second.download_already_started = false;
            info.paths.handle_changed(entry);
            OZU_DEBUG(_logger, "updated downloadStartedByOtherApp to  ", false);
            _app_table->note_path(appInstanceId, info.service_id, *entry, app_table::path_change::changed);
        }
    });
}

void fd_gateway::handle_capture_from_other_app(const capture_handover_params& params,
                                               const std::shared_ptr<const closing_descriptors>& duplicates)
{
    // The stopped download's descriptors are duplicates made for the hand-over, which close when the event goes.
    scope_lock lock(_mutex);
    shared_ptr<FDServiceData> service;
    if (!lookup_service(params.service_id, service)) {
        OZU_ERROR(_logger, "Error ! service id does not exist");
        return;
    }
    // The taker's place in the failure rounds of the path goes with the download, wherever the hand-over ends.
    const auto pass_on = [&](const std::string& next) {
        service->hand_rounds_on(params.app_instance_id, next, params.path);
        auto passed = params;
        passed.app_instance_id = next;
        _inbox.post(&fd_gateway::handle_capture_from_other_app, std::move(passed), duplicates);
    };
    auto* request = find_in(*service, params.app_instance_id, params.path);
    if (!request) {
        // The taker stopped the path meanwhile, in both registries: the download goes on to a rider that is left.
        if (const auto next = rider_to_take_over(params.app_instance_id, params.service_id, params.path))
            pass_on(*next);
        else
            service->hand_over_ended(params.app_instance_id, params.path);
        return;
    }
    shared_ptr<fd_app_params_type> app;
    if (!get_app_params(params.app_instance_id, app) || !app->fdm) {
        OZU_ERROR(_logger, "Error ! app of the hand-over does not exist");
        service->hand_over_ended(params.app_instance_id, params.path);
        return;
    }
    if (!request->download_already_started) {
        service->hand_over_ended(params.app_instance_id, params.path);
        return; // it took the download over already, by another hand-over
    }
    // The taker may have left, or its pool given the service up, since the hand-over was posted: the download goes on
    // to a rider that can serve, or away from a taker whose pool refuses it to any rider whose pool does not.
    if (!serves_riders(params.app_instance_id, params.service_id)) {
        const auto next = rider_to_take_over(params.app_instance_id, params.service_id, params.path);
        if (next &&
            (serves_riders(*next, params.service_id) || is_blocked_on(params.app_instance_id, params.service_id))) {
            OZU_INFO(_logger, "the download of ", params.path, " on service ", params.service_id, " that app ",
                     csw::logging::excerpt(params.app_instance_id), " cannot take over goes to app ",
                     csw::logging::excerpt(*next));
            pass_on(*next);
            return;
        }
    }
    OZU_DEBUG(_logger, "path matched", params.path);
    fdm_temp_file_map own_files;
    if (request->has_handle)
        app->fdm->hand_over_capture(request->handle, own_files);
    for (const auto& [element, captured] : params.captured_files) {
        const auto mine = own_files.find(element);
        if (mine == own_files.end()) {
            OZU_DEBUG(_logger, " match not fround for element ID ", element, " not copying files");
            continue;
        }
        OZU_DEBUG(_logger, " match fround for element ID ", element, " copying files");
        storeFile(captured, mine->second);
    }
    service->ride_taken_over(params.app_instance_id, params.path);
    // The other riders of the path ride on the taker's download from now on; the taker's manager sees its ride go.
    riders_lose_download(params.app_instance_id, params.service_id, params.path);
    request->take_over_from(params.givers);
    // A ride's file that its manager finished before the hand-over is still the request's.
    if (request->has_handle)
        request->former_handles.push_back(request->handle);
    OZU_DEBUG(_logger, "  app id ", params.app_instance_id, "updated downloadStartedByOtherApp to  ", false);
    const auto result = app->fdm->auto_capture(params.service_id, params.path, request->handle,
                                               static_cast<std::uint32_t>(app->optIn), {0}, true, false, 0.0);
    request->has_handle = result != fdm_result::no_owner;
    // The cancel kept the copies that waited for the taker's pairs for the path asked again: any that it is not
    // asked for by now goes.
    app->fdm->drop_unasked_copies();
    // What the cancelled request's store kept of its session for the new request goes now if that did not take it up.
    app->fdm->end_hand_over();
    report_inaccessible_if(result, *app, params.app_instance_id, params.service_id);
    if (!service->captures_envelopes(params.app_instance_id))
        capture_envelopes(*app, params.app_instance_id, *service, *request);
    service->handle_changed(params.app_instance_id, params.path);
    // The application's own entry follows, so that its progress and failure notices find the request.
    if (request->has_handle)
        update_app_handle(params.app_instance_id, params.service_id, params.path, request->handle);
}

void fd_gateway::storeFile(const TempFilePair& source, const TempFilePair& destination)
{
    // The stopped download's collected symbols become the taking-over application's own, copied by position: another
    // app taking over the same download copies from the same descriptor at the same time.
    const auto from_fd = static_cast<std::int32_t>(source.undecodedTempFile.fileDescriptor);
    const auto to_fd = static_cast<std::int32_t>(destination.undecodedTempFile.fileDescriptor);
    if (!ozu_utils::copyDescriptor(from_fd, to_fd))
        OZU_ERROR(_logger, "storeFile() failed to copy file from source Fd  ", from_fd, " to dest Fd ", to_fd);
}

} // namespace ozu
