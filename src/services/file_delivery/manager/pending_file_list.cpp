/*
 * Holds the files in download as numbered entries in one map and answers look-ups by capture,
 * element, URI, session, service or request through side indices that store only those numbers.
 * `addFile` links an entry into the indices and `erase` takes it out again; the removal methods
 * end in `erase` when an entry has to go. Numbers only grow, so a sorted set of them is also the
 * order of addition. A second layer follows the expiries of watched requests: linking and
 * unlinking a request updates it, and `pass_expiries_before` moves it along with the clock. An
 * index entry whose set runs empty is to be dropped, since look-ups read presence as "at least one
 * entry".
 */
#include "services/file_delivery/manager/pending_file_list.h"

#include "foundation/common/utils/index_utils.h"
#include "foundation/common/utils/string_constants.h"

#include <algorithm>

namespace ozu {
namespace {

// The two overloads let `unlink_viewed` read the viewed URI from either key shape, the plain one
// or the pair of service and URI.
std::string_view view_of(std::string_view key)
{
    return key;
}

std::string_view view_of(const std::pair<std::uint32_t, std::string_view>& key)
{
    return key.second;
}

// Linking and unlinking both take the expiry from here and must get the same number, so the
// element's expiry must not change while its entry is held.
std::uint64_t expiry_of(const pending_file_entry& entry)
{
    return static_cast<std::uint64_t>(entry.element._expiry_time.seconds);
}

} // namespace

// Null means that no entry has the key. Callers take `*begin()` of a found set unchecked, so an
// empty set must not stay in an index. The pointer lasts only until that set is erased.
template <typename Key, typename Looked>
const pending_file_list::positions* pending_file_list::of(const std::map<Key, positions, std::less<>>& index,
                                                          const Looked& key)
{
    const auto found = index.find(key);
    return found == index.end() ? nullptr : &found->second;
}

template <typename Key, typename Rekey>
void pending_file_list::unlink_viewed(std::map<Key, positions, std::less<>>& index, const Key& key, position at,
                                      const std::string& uri, Rekey rekey)
{
    auto found = index.find(key);
    if (found == index.end())
        return;
    // The position leaves first, so that the first one left in the set belongs to an entry that
    // stays.
    found->second.erase(at);
    if (found->second.empty()) {
        index.erase(found);
        return;
    }
    // The key views the URI of the entry that leaves: it is made to view that of the first that stays.
    if (view_of(found->first).data() == uri.data()) {
        // A key cannot be changed inside the map, so the node is taken out, given its new view and
        // put back. The text is equal, so it returns to the same place, and the set is not copied.
        auto node = index.extract(found);
        rekey(node.key(), _entries.at(*node.mapped().begin()).file_uri);
        index.insert(std::move(node));
    }
}

// Appends to `out` without clearing it; callers compare sizes before and after to tell whether
// something was found.
template <typename Key>
void pending_file_list::copy(const std::map<Key, positions, std::less<>>& index, const Key& key,
                             std::vector<pending_file_entry>& out) const
{
    if (const positions* found = of(index, key)) {
        for (const position at : *found)
            out.push_back(_entries.at(at));
    }
}

// Called once for each id in the entry's list. If entry 4 lists request 7 twice, `_by_request[7]`
// holds 4 twice and the expiry is counted twice, which is why both are multisets.
void pending_file_list::link_request(position at, const pending_file_entry& entry, std::uint64_t request_id)
{
    _by_request[request_id].insert(at);
    const std::uint64_t expiry = expiry_of(entry);
    _expiries[{entry.service_id, request_id}].insert(expiry);
    if (const auto watched = _watched.find({entry.service_id, request_id}); watched != _watched.end())
        link_watched(watched->second, entry.service_id, request_id, expiry);
}

void pending_file_list::unlink_request(position at, const pending_file_entry& entry, std::uint64_t request_id)
{
    if (const auto found = _by_request.find(request_id); found != _by_request.end()) {
        // Erasing through the iterator takes out one copy; erasing by value would drop each copy
        // of an entry that waits twice.
        if (const auto one = found->second.find(at); one != found->second.end())
            found->second.erase(one);
        if (found->second.empty())
            _by_request.erase(found);
    }
    const auto found = _expiries.find({entry.service_id, request_id});
    if (found == _expiries.end())
        return;
    const std::uint64_t expiry = expiry_of(entry);
    const auto one = found->second.find(expiry);
    if (one == found->second.end())
        return;
    found->second.erase(one);
    // Null tells `unlink_watched` that the request has no expiry left, as the set itself has just
    // been erased.
    const std::multiset<std::uint64_t>* left = &found->second;
    if (found->second.empty()) {
        _expiries.erase(found);
        left = nullptr;
    }
    if (const auto watched = _watched.find({entry.service_id, request_id}); watched != _watched.end())
        unlink_watched(watched->second, entry.service_id, request_id, expiry, left);
}

// Keeps `watched.next` and `_next_expiries` in step: a tuple stands there exactly while `next` is
// not 0. The old tuple is found by the old value, so it must go before `next` is overwritten.
void pending_file_list::set_next(watched_expiries& watched, std::uint32_t service_id, std::uint64_t request_id,
                                 std::uint64_t next)
{
    if (watched.next == next)
        return;
    if (watched.next != 0)
        _next_expiries.erase({watched.next, service_id, request_id});
    watched.next = next;
    if (next != 0)
        _next_expiries.emplace(next, service_id, request_id);
}

// Swaps one value in the service's multiset, which must already hold `watched.latest`;
// `watchRequest` sees to that by inserting a 0 first. Only one copy goes, as several requests may
// share a latest expiry.
void pending_file_list::set_latest(watched_expiries& watched, std::uint32_t service_id, std::uint64_t latest)
{
    if (watched.latest == latest)
        return;
    std::multiset<std::uint64_t>& of_service = _latest_of_service[service_id];
    of_service.erase(of_service.find(watched.latest));
    of_service.insert(latest);
    watched.latest = latest;
}

void pending_file_list::link_watched(watched_expiries& watched, std::uint32_t service_id, std::uint64_t request_id,
                                     std::uint64_t expiry)
{
    // An expiry before the last call's `now` is stepped over by the next call in any case.
    if (expiry >= _floor && expiry != 0 && (watched.next == 0 || expiry < watched.next))
        set_next(watched, service_id, request_id, expiry);
    // Unlike `next`, the latest expiry counts even when it lies before `_floor`.
    if (expiry > watched.latest)
        set_latest(watched, service_id, expiry);
}

// Runs after the expiry has left the request's set, so `left` is what remains. From {100, 100,
// 200} with `next` 100, the first removal of 100 changes nothing, and the second moves `next` to
// 200.
void pending_file_list::unlink_watched(watched_expiries& watched, std::uint32_t service_id, std::uint64_t request_id,
                                       std::uint64_t expiry, const std::multiset<std::uint64_t>* left)
{
    if (left && left->find(expiry) != left->end())
        return; // another entry of the request has the same expiry
    if (expiry == watched.next) {
        // `after` has no value when `left` is null, so the test of `left` must come first in the
        // next statement.
        const auto after = left ? left->upper_bound(expiry) : std::multiset<std::uint64_t>::const_iterator();
        set_next(watched, service_id, request_id, left && after != left->end() ? *after : 0);
    }
    if (expiry == watched.latest)
        set_latest(watched, service_id, left ? *left->rbegin() : 0);
}

// May come before or after the entries are added: expiries already linked are read here, and later
// ones arrive through `link_watched`.
void pending_file_list::watchRequest(std::uint32_t service_id, std::uint64_t request_id)
{
    const auto [at, made] = _watched.try_emplace({service_id, request_id});
    if (!made)
        return;
    // Matches the `latest` of 0 in the new record, so that `set_latest` below finds a value to
    // replace. It stays 0 while the request has no entries.
    _latest_of_service[service_id].insert(0);
    const auto found = _expiries.find({service_id, request_id});
    if (found == _expiries.end())
        return;
    // An expiry of 0 is none, as in `link_watched`: the first one to come counts, even before the first call.
    const auto next = found->second.lower_bound(std::max<std::uint64_t>(_floor, 1));
    if (next != found->second.end())
        set_next(at->second, service_id, request_id, *next);
    set_latest(at->second, service_id, *found->second.rbegin());
}

void pending_file_list::unwatchRequest(std::uint32_t service_id, std::uint64_t request_id)
{
    const auto found = _watched.find({service_id, request_id});
    if (found == _watched.end())
        return;
    // The tuple must go before the record does, because `pass_expiries_before` looks up the record
    // of each tuple it steps over.
    set_next(found->second, service_id, request_id, 0);
    const auto of_service = _latest_of_service.find(service_id);
    of_service->second.erase(of_service->second.find(found->second.latest));
    if (of_service->second.empty())
        _latest_of_service.erase(of_service);
    _watched.erase(found);
}

// Brings each watched request's `next` up to `now`. With expiries 100 and 200, a call at 150 moves
// `next` from 100 to 200; a later call at 90 sets it back to 100.
void pending_file_list::pass_expiries_before(std::uint64_t now)
{
    if (now < _floor) {
        // The clock went back: expiries passed over may lie ahead again.
        _floor = now;
        // The time-ordered index no longer shows which requests had a passed expiry, so each
        // watched one is looked up afresh.
        for (auto& [key, watched] : _watched) {
            ++_steps;
            const auto found = _expiries.find(key);
            if (found == _expiries.end())
                continue;
            const auto next = found->second.lower_bound(now);
            set_next(watched, key.first, key.second, next == found->second.end() ? 0 : *next);
        }
        return;
    }
    _floor = now;
    // Ends because each turn replaces the front tuple by one at `now` or later, or by none. An
    // expiry equal to `now` still counts as upcoming.
    while (!_next_expiries.empty() && std::get<0>(*_next_expiries.begin()) < now) {
        ++_steps;
        // Copied, not referenced, as `set_next` erases this very tuple.
        const auto [passed, service_id, request_id] = *_next_expiries.begin();
        watched_expiries& watched = _watched.at({service_id, request_id});
        const std::multiset<std::uint64_t>& expiries = _expiries.at({service_id, request_id});
        const auto next = expiries.lower_bound(now);
        set_next(watched, service_id, request_id, next == expiries.end() ? 0 : *next);
    }
}

// The smallest latest expiry decides for the service. With latest values 0 and 500 and `now` 100
// the answer is true; with 300 and 500 and `now` 300 it is false.
bool pending_file_list::hasWatchedRequestWithoutExpiry(std::uint32_t service_id, std::uint64_t now) const
{
    const auto found = _latest_of_service.find(service_id);
    return found != _latest_of_service.end() && *found->second.begin() < now;
}

void pending_file_list::addFile(const pending_file_entry& entry)
{
    // Numbers are not reused after a removal, so a new entry always sorts behind those already
    // held.
    const position at = _next++;
    // The views of the indices are of the URI held here, whose node never moves.
    const pending_file_entry& held = _entries.emplace(at, entry).first->second;
    _by_capture[held.capture_handle].insert(at);
    _by_element[held.element._handle].insert(at);
    _by_uri[held.file_uri].insert(at);
    _by_service_uri[{held.service_id, held.file_uri}].insert(at);
    _by_session[{held.service_id, held.session_index}].insert(at);
    _by_service[held.service_id].insert(at);
    for (const std::uint64_t id : held.request_ids)
        link_request(at, held, id);
}

// Every index is cleared while the entry still exists, since `held` and the viewed keys refer to
// its strings. `_entries.erase` must therefore stay last.
void pending_file_list::erase(position at)
{
    const auto found = _entries.find(at);
    if (found == _entries.end())
        return;
    const pending_file_entry& held = found->second;
    erase_from_index(_by_capture, held.capture_handle, at);
    erase_from_index(_by_element, held.element._handle, at);
    unlink_viewed(_by_uri, std::string_view(held.file_uri), at, held.file_uri,
                  [](std::string_view& key, const std::string& uri) { key = uri; });
    unlink_viewed(_by_service_uri, service_uri{held.service_id, held.file_uri}, at, held.file_uri,
                  [](service_uri& key, const std::string& uri) { key.second = uri; });
    erase_from_index(_by_session, session{held.service_id, held.session_index}, at);
    erase_from_index(_by_service, held.service_id, at);
    for (const std::uint64_t id : held.request_ids)
        unlink_request(at, held, id);
    _entries.erase(found);
}

bool pending_file_list::getFilesByCaptureHandle(std::uint32_t capture_handle,
                                                std::vector<pending_file_entry>& out) const
{
    const std::size_t before = out.size();
    copy(_by_capture, capture_handle, out);
    return out.size() != before;
}

// Entries still without a session are not given, not even for session 0: an absent index is a key
// of its own.
bool pending_file_list::getFilesOfSession(std::uint32_t service_id, std::uint32_t session_index,
                                          std::vector<pending_file_entry>& out) const
{
    const std::size_t before = out.size();
    copy(_by_session, session{service_id, session_index}, out);
    return out.size() != before;
}

bool pending_file_list::hasFilesOfSession(std::uint32_t service_id, std::uint32_t session_index) const
{
    return of(_by_session, session{service_id, session_index}) != nullptr;
}

void pending_file_list::joinSession(std::uint32_t service_id, std::uint32_t session_index)
{
    const auto unknown = _by_session.find(session{service_id, std::nullopt});
    if (unknown == _by_session.end())
        return;
    // The set is moved out before its index entry is erased. Moving 2 and 5 into a session that
    // holds 3 gives 2, 3, 5, so the order of addition survives.
    const positions moved = std::move(unknown->second);
    _by_session.erase(unknown);
    positions& joined = _by_session[session{service_id, session_index}];
    for (const position at : moved) {
        // The entry's own index must change together with the set, as `erase` later uses it to
        // find the set.
        _entries.at(at).session_index = session_index;
        joined.insert(at);
    }
}

bool pending_file_list::bringsElement(std::uint32_t service_id, std::uint32_t handle) const
{
    const positions* found = of(_by_element, handle);
    if (!found)
        return false;
    for (const position at : *found)
        if (_entries.at(at).service_id == service_id)
            return true;
    return false;
}

bool pending_file_list::findByElementId(const element_info& element, pending_file_entry& out) const
{
    // Entries of one handle are few: the copies of one file under its other URIs, or a file announced anew.
    const positions* found = of(_by_element, element._handle);
    if (!found)
        return false;
    for (const position at : *found) {
        const pending_file_entry& entry = _entries.at(at);
        // The handle only narrows the search; equality of the whole record decides.
        if (entry.element == element) {
            out = entry;
            return true;
        }
    }
    return false;
}

// Gives the earliest added entry of the URI, whatever its service, and leaves `out` untouched when
// there is none.
bool pending_file_list::findByFileUri(const std::string& uri, pending_file_entry& out) const
{
    const positions* found = of(_by_uri, std::string_view(uri));
    if (!found)
        return false;
    out = _entries.at(*found->begin());
    return true;
}

bool pending_file_list::hasFile(const std::string& uri, const element_info& element) const
{
    const positions* found = of(_by_uri, std::string_view(uri));
    return found && std::any_of(found->begin(), found->end(),
                                [&](const position at) { return _entries.at(at).element == element; });
}

bool pending_file_list::findByServiceAndUri(std::uint32_t service_id, const std::string& uri,
                                            pending_file_entry& out) const
{
    const positions* found = of(_by_service_uri, service_uri{service_id, uri});
    if (!found)
        return false;
    out = _entries.at(*found->begin());
    return true;
}

bool pending_file_list::getFilesOfServiceAndUri(std::uint32_t service_id, const std::string& uri,
                                                std::vector<pending_file_entry>& out) const
{
    const std::size_t before = out.size();
    copy(_by_service_uri, service_uri{service_id, uri}, out);
    return out.size() != before;
}

// No index depends on this flag, so it is changed in place without linking anew.
void pending_file_list::markWaitingForRepair(std::uint32_t capture_handle)
{
    if (const positions* found = of(_by_capture, capture_handle)) {
        for (const position at : *found)
            _entries.at(at).waits_for_repair = true;
    }
}

// Removes only the earliest added entry of the capture; others that share the handle stay.
void pending_file_list::removeByCaptureHandle(std::uint32_t capture_handle)
{
    if (const positions* found = of(_by_capture, capture_handle))
        erase(*found->begin());
}

void pending_file_list::removeAllByCaptureHandle(std::uint32_t capture_handle)
{
    const auto found = _by_capture.find(capture_handle);
    if (found == _by_capture.end())
        return;
    // A copy, because `erase` changes the set in the index and in the end drops it.
    const positions gone = found->second;
    for (const position at : gone)
        erase(at);
}

void pending_file_list::removeFileOfCapture(std::uint32_t capture_handle, std::uint32_t service_id,
                                            const std::string& uri)
{
    const positions* found = of(_by_capture, capture_handle);
    if (!found)
        return;
    // Positions are gathered first, as erasing inside the loop would change the set being walked.
    std::vector<position> gone;
    for (const position at : *found) {
        const pending_file_entry& held = _entries.at(at);
        if (held.service_id == service_id && held.file_uri == uri)
            gone.push_back(at);
    }
    for (const position at : gone)
        erase(at);
}

void pending_file_list::removeRequest(std::uint32_t capture_handle, std::uint64_t request_id)
{
    const positions* found = of(_by_capture, capture_handle);
    if (!found)
        return;
    const position at = *found->begin();
    pending_file_entry& entry = _entries.at(at);
    auto& ids = entry.request_ids;
    const auto id = std::find(ids.begin(), ids.end(), request_id);
    if (id == ids.end())
        return;
    // The id is still in the list here, because `erase` walks that list to unlink the request. The
    // entry is gone afterwards, hence the return.
    if (ids.size() == 1) {
        erase(at);
        return;
    }
    // Only one mention of the request goes: an entry listing 7, 7 and 9 is left with 7 and 9, and
    // one 7 stays linked.
    unlink_request(at, entry, request_id);
    ids.erase(id);
}

// The index is keyed by the request alone, so entries of any service are included.
std::vector<std::uint32_t> pending_file_list::getCaptureHandlesOfRequest(std::uint64_t request_id) const
{
    std::vector<std::uint32_t> handles;
    if (const auto found = _by_request.find(request_id); found != _by_request.end()) {
        for (const position at : found->second)
            handles.push_back(_entries.at(at).capture_handle);
    }
    return handles;
}

// For expiries 100 and 200, `from` 150 gives 200. With `from` 201 it returns false with `any` true
// and leaves `expiry` as it was, which tells "all passed" from "no entry".
bool pending_file_list::nextFdtExpiryOfRequest(std::uint32_t service_id, std::uint64_t request_id, std::uint64_t from,
                                               std::uint64_t& expiry, bool& any) const
{
    const auto found = _expiries.find({service_id, request_id});
    any = found != _expiries.end();
    if (!any)
        return false;
    const auto upcoming = found->second.lower_bound(from);
    if (upcoming == found->second.end())
        return false;
    expiry = *upcoming;
    return true;
}

void pending_file_list::getCapturedFileList(std::vector<captured_file_entry>& out) const
{
    // Room for the whole list is an upper bound, since envelopes are skipped.
    out.reserve(out.size() + _entries.size());
    for (const auto& [at, entry] : _entries) {
        if (entry.content_type == envelope_content_type)
            continue;
        // Built in place: the URI, often long, is copied once, into the list.
        captured_file_entry& file = out.emplace_back();
        file.service_id = static_cast<std::int32_t>(entry.service_id);
        file.uri = entry.file_uri;
    }
}

// Gives one pointer for each entry, so a monitor shared by several entries is repeated.
std::vector<pending_file_list::monitor_ptr> pending_file_list::getMonitorsOfService(std::uint32_t service_id) const
{
    std::vector<monitor_ptr> monitors;
    if (const positions* found = of(_by_service, service_id)) {
        for (const position at : *found)
            monitors.push_back(_entries.at(at).progress_monitor);
    }
    return monitors;
}

std::vector<pending_file_list::monitor_ptr> pending_file_list::getMonitorsOfFile(std::uint32_t service_id,
                                                                                 const std::string& uri) const
{
    std::vector<monitor_ptr> monitors;
    if (const positions* found = of(_by_service_uri, service_uri{service_id, uri})) {
        for (const position at : *found)
            monitors.push_back(_entries.at(at).progress_monitor);
    }
    return monitors;
}

} // namespace ozu
