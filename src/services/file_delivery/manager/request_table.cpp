/*
 * Keeps the requests in one map under ever-rising positions, with side indexes that hold only
 * those positions, so that walking a set of positions is walking the requests in table order.
 * Adding and removing must touch the same indexes with the same keys, since lookups go from an
 * index to the map with `at`, which throws on a position that is gone. The overlap queries share
 * one walk over the path index and differ only in the callback they hand it, which filters the
 * requests and decides when to stop. Changing the service, path, content type or handle of a
 * stored request in place would leave its index entries under the old keys.
 */
#include "services/file_delivery/manager/request_table.h"

#include "foundation/common/utils/index_utils.h"
#include "transport/flute_client/interface/fdc_utils.h"

#include <string_view>

namespace ozu {
namespace {

/// A request by path of the whole service: its path is empty, as a request's by content type is.
bool by_whole_service(const request_type& request)
{
    return request.path.empty() && request.content_type.empty();
}

/// A path as a folder, to which the paths within it add a part.
std::string as_folder(std::string_view path)
{
    // "a/b" gives "a/b/" and "a/" stays as it is, so both spellings of a folder have the same
    // length; "" stays empty rather than becoming "/".
    return path.empty() || path.back() == '/' ? std::string(path) : std::string(path) + '/';
}

} // namespace

// Shared by the lookups whose key can have several requests. `request` is left as it was when
// nothing is found.
template <typename Index, typename Key>
bool request_table::copy_first(const Index& index, const Key& key, request_type& request) const
{
    const auto found = index.find(key);
    if (found == index.end())
        return false;
    // The set is ordered, so its first position is the earliest request. Reading `begin` needs a
    // set that is not empty, which holds because removal drops a key along with its last position.
    request = _requests.at(*found->second.begin());
    return true;
}

// The position comes from a counter that never goes back, so a request removed and added again
// goes behind all others.
bool request_table::addRequest(const request_type& request)
{
    // Ids are given once: a second request of one id would be found after the first, as in table order.
    const position at = _next++;
    _requests.emplace(at, request);
    _by_id.emplace(request.request_id, at);
    _by_capture[request.capture_handle].insert(at);
    _by_service[request.service_id].insert(at);
    if (by_whole_service(request))
        _of_whole_service[request.service_id].insert(at);
    // Requests with an empty path are filed here too, under "", where `findByServiceAndPath` and
    // `findSourceRequest` look for them.
    positions& on_path = _by_path[{request.service_id, request.path}];
    on_path.insert(at);
    // The position is already in the set, so a size of 1 means that the path had no request
    // before.
    if (on_path.size() > 1 || request.path.empty())
        return false;
    _first_of_path.emplace(request.request_id, request.service_id);
    return true;
}

// `_first_of_path` holds only the first request of each non-empty path, so a later request of the
// same path is not found, and neither is one with an empty path.
bool request_table::isFirstPathRequest(std::uint32_t service_id, std::uint64_t request_id) const
{
    const auto found = _first_of_path.find(request_id);
    return found != _first_of_path.end() && found->second == service_id;
}

// The result may be the end or a key of a later service, so callers compare the service before
// they use it.
request_table::path_index::const_iterator request_table::firstPathOf(std::uint32_t service_id) const
{
    auto at = _by_path.lower_bound(std::make_pair(service_id, std::string()));
    // "" sorts before every other string, so the service's key with an empty path, if there is
    // one, comes first, and a single step passes it.
    if (at != _by_path.end() && at->first.first == service_id && at->first.second.empty())
        ++at;
    return at;
}

bool request_table::hasPathRequest(std::uint32_t service_id, const std::string& path) const
{
    return !path.empty() && _by_path.count(std::make_pair(service_id, path)) != 0;
}

bool request_table::hasPathRequest(std::uint32_t service_id) const
{
    const auto at = firstPathOf(service_id);
    return at != _by_path.end() && at->first.first == service_id;
}

bool request_table::findByRequestId(std::uint64_t request_id, request_type& request) const
{
    const auto found = _by_id.find(request_id);
    if (found == _by_id.end())
        return false;
    request = _requests.at(found->second);
    return true;
}

bool request_table::findByCaptureHandle(std::uint32_t capture_handle, request_type& request) const
{
    return copy_first(_by_capture, capture_handle, request);
}

bool request_table::findByServiceId(std::uint32_t service_id, request_type& request) const
{
    return copy_first(_by_service, service_id, request);
}

bool request_table::findByServiceAndPath(std::uint32_t service_id, const std::string& path, request_type& request) const
{
    return copy_first(_by_path, std::make_pair(service_id, path), request);
}

bool request_table::findPathRequest(std::uint32_t service_id, const std::string& path, request_type& request) const
{
    return path.empty() ? copy_first(_of_whole_service, service_id, request)
                        : copy_first(_by_path, std::make_pair(service_id, path), request);
}

bool request_table::findSourceRequest(std::uint32_t service_id, const std::string& source, request_type& request) const
{
    // The second lookup matters only for "": once the whole service is known to have no request,
    // what is left under the empty path is by content type. For any other source it repeats the
    // first lookup and fails likewise.
    return findPathRequest(service_id, source, request) || findByServiceAndPath(service_id, source, request);
}

bool request_table::getCaptureHandlesOfService(std::uint32_t service_id, std::vector<std::uint32_t>& handles) const
{
    const auto found = _by_service.find(service_id);
    if (found == _by_service.end())
        return false;
    // Handles already in the vector stay, and the new ones go behind them.
    for (const position at : found->second)
        handles.push_back(_requests.at(at).capture_handle);
    return true;
}

template <typename Each>
void request_table::eachPathCovering(std::uint32_t service_id, const std::string& path, Each&& each) const
{
    // Static, so that the callback can be given a reference to an empty set without copying the
    // service's own one.
    static const positions none;
    const auto whole = _of_whole_service.find(service_id);
    if (!each(whole == _of_whole_service.end() ? none : whole->second, true, 0))
        return;
    if (path.empty()) {
        // Every path lies within the whole service.
        for (auto at = firstPathOf(service_id); at != _by_path.end() && at->first.first == service_id; ++at)
            if (!each(at->second, false, 0))
                return;
        return;
    }
    // One key for every look-up, so that a folder costs no key of its own. A folder named twice in a row, as "a/" in
    // "a//b", is looked up once, and "" is the whole service's.
    std::pair<std::uint32_t, std::string> key{service_id, {}};
    // `take_folder` returns nothing and so cannot end the walk over the folders itself; once the
    // callback has declined, this flag turns the remaining calls into no-ops.
    bool going = true;
    const auto take_folder = [&](std::string_view folder) {
        if (!going || folder.empty() || folder == key.second)
            return;
        key.second.assign(folder);
        // The depth is measured with the closing slash, so "a" and "a/" both give 2 and count as
        // equally deep.
        if (const auto at = _by_path.find(key); at != _by_path.end())
            going = each(at->second, true, as_folder(folder).size());
    };
    const auto [below, past] = fdc::utils::overlapping_paths(path, take_folder);
    if (!going)
        return;
    // `below`, the path as a folder, is the last of its folders.
    auto at = _by_path.upper_bound(std::make_pair(service_id, below));
    // `past` itself stays outside the range. As the start skips `below` as well, a path already
    // given as a folder is not given a second time, which `countPathRequestsCovering` relies on.
    const auto end = _by_path.lower_bound(std::make_pair(service_id, past));
    for (; at != end; ++at)
        if (!each(at->second, false, 0))
            return;
}

bool request_table::hasPathRequestCovering(std::uint32_t service_id, const std::string& path, bool rides_only) const
{
    bool found = false;
    eachPathCovering(service_id, path, [&](const positions& on_path, bool, std::size_t) {
        for (const position at : on_path) {
            const request_type& r = _requests.at(at);
            // The content type is tested here because a request may carry one along with a path,
            // and `_by_path` does not tell these apart.
            found = r.content_type.empty() && (r.second_flag || !rides_only);
            if (found)
                return false;
        }
        return true;
    });
    return found;
}

std::size_t request_table::countPathRequestsCovering(std::uint32_t service_id, const std::string& path,
                                                     bool rides_only) const
{
    std::size_t count = 0;
    eachPathCovering(service_id, path, [&](const positions& on_path, bool, std::size_t) {
        for (const position at : on_path) {
            const request_type& r = _requests.at(at);
            if (r.content_type.empty() && (r.second_flag || !rides_only))
                ++count;
        }
        // Goes through every overlapping path; each request is filed under one path and each path
        // comes once, so none is counted twice.
        return true;
    });
    return count;
}

bool request_table::findPathRequestCovering(std::uint32_t service_id, const std::string& path, request_type& request,
                                            bool rides) const
{
    std::optional<position> closest;
    bool closest_holds = false;
    std::size_t closest_depth = 0;
    eachPathCovering(service_id, path, [&](const positions& on_path, bool holds, std::size_t depth) {
        // What lies within the path comes after every folder that holds it, and one of those is closer.
        if (closest_holds && !holds)
            return false;
        // Positions ascend, so the first request that passes the filter is the earliest of this
        // path.
        std::optional<position> first;
        for (const position at : on_path) {
            const request_type& r = _requests.at(at);
            if (r.content_type.empty() && (rides || !r.second_flag)) {
                first = at;
                break;
            }
        }
        // The deepest folder that holds the path, else the first in table order; of as deep a folder, or where none
        // holds it, the one added first.
        const bool closer = first && (!closest || (holds && !closest_holds) || (holds && depth > closest_depth) ||
                                      (holds == closest_holds && depth == closest_depth && *first < *closest));
        // Holding folders of depths 2, 2 and 4 whose first requests are at 5, 3 and 9 move the
        // choice from 5 to 3, the earlier of equal depth, and then to 9, the deeper one. Paths
        // within `path` all have depth 0, so among them the position alone decides.
        if (closer) {
            closest = first;
            closest_holds = holds;
            closest_depth = depth;
        }
        return true;
    });
    if (!closest)
        return false;
    request = _requests.at(*closest);
    return true;
}

void request_table::resetStatesOfService(std::uint32_t service_id)
{
    const auto found = _by_service.find(service_id);
    if (found == _by_service.end())
        return;
    for (const position at : found->second) {
        request_type& request = _requests.at(at);
        const bool once =
            request.request_state == request_kind::capture_once || request.request_state == request_kind::resumed_once;
        // Running this twice changes nothing more: 2 and 0 give 0, while 3 and 1 give 1.
        request.request_state = once ? request_kind::resumed_once : request_kind::resumed_automatic;
    }
}

bool request_table::removeByRequestId(std::uint64_t request_id, std::optional<std::uint64_t>& next_first)
{
    // Cleared before the lookup, so that an unknown id does not leave the caller with an old
    // value.
    next_first.reset();
    const auto id = _by_id.find(request_id);
    if (id == _by_id.end())
        return false;
    const position at = id->second;
    // A reference into `_requests`, read until the indexes are done; this is why the request
    // itself is erased last.
    const request_type& request = _requests.at(at);
    erase_from_index(_by_capture, request.capture_handle, at);
    erase_from_index(_by_service, request.service_id, at);
    if (by_whole_service(request))
        erase_from_index(_of_whole_service, request.service_id, at);
    bool last = false;
    if (const auto on_path = _by_path.find(std::make_pair(request.service_id, request.path));
        on_path != _by_path.end()) {
        // Read before the erase, which changes what `begin` gives. If a later request goes, the
        // first one remains, so neither `last` nor `next_first` is set.
        const bool first = *on_path->second.begin() == at;
        on_path->second.erase(at);
        if (first && !request.path.empty()) {
            _first_of_path.erase(request_id);
            if (on_path->second.empty())
                last = true;
            else
                next_first =
                    _first_of_path.emplace(_requests.at(*on_path->second.begin()).request_id, request.service_id)
                        .first->first;
        }
        if (on_path->second.empty())
            _by_path.erase(on_path);
    }
    _by_id.erase(id);
    _requests.erase(at);
    return last;
}

std::vector<request_type> request_table::requests() const
{
    std::vector<request_type> all;
    all.reserve(_requests.size());
    for (const auto& [at, request] : _requests)
        all.push_back(request);
    return all;
}

std::optional<std::pair<std::uint64_t, request_type>>
request_table::firstRetellingRequest(std::uint32_t service_id, const std::vector<std::string>& paths) const
{
    // A capture-once request has its own notice of a file stored before.
    const auto retells = [](const request_type& request) {
        // Requests with an empty path are refused here, which lets the branch for "" below pass in
        // all of the service's requests, those by content type included.
        return !request.path.empty() && request.request_state != request_kind::resumed_once &&
               request.request_state != request_kind::capture_once;
    };
    std::optional<position> first;
    const auto take = [&](const positions& on_path) {
        for (const position at : on_path) {
            // Positions ascend, so nothing further in this set can come before the one already
            // found: with 7 found, {3, 9} tries 3 and stops at 9.
            if (first && *first < at)
                return;
            if (retells(_requests.at(at))) {
                first = at;
                return;
            }
        }
    };
    // One key for every look-up, so that a folder costs no copy of its own.
    std::pair<std::uint32_t, std::string> key{service_id, {}};
    const auto take_path = [&](std::string_view each) {
        key.second.assign(each);
        if (const auto at = _by_path.find(key); at != _by_path.end())
            take(at->second);
    };
    for (const std::string& path : paths) {
        if (path.empty()) {
            // "" overlaps every path.
            if (const auto of_service = _by_service.find(service_id); of_service != _by_service.end())
                take(of_service->second);
            continue;
        }
        const auto [below, past] = fdc::utils::overlapping_paths(path, take_path);
        const auto end = _by_path.lower_bound(std::make_pair(service_id, past));
        // This range may include `below`, which `take_path` may have looked at already. That does
        // no harm, as `take` only ever moves `first` to an earlier position or leaves it.
        for (auto at = _by_path.lower_bound(std::make_pair(service_id, below)); at != end; ++at)
            take(at->second);
    }
    if (!first)
        return std::nullopt;
    // The position goes along with the copy, so that the caller can compare places in the table.
    return std::make_pair(*first, _requests.at(*first));
}

std::vector<request_type> request_table::requestsOfService(std::uint32_t service_id) const
{
    std::vector<request_type> own;
    if (const auto found = _by_service.find(service_id); found != _by_service.end()) {
        for (const position at : found->second)
            own.push_back(_requests.at(at));
    }
    return own;
}

} // namespace ozu
