/*
 * Keeps delivered files by key, with five secondary orders and a byte total that change under the
 * same hold of the lock as the main map. Writes index a new entry's key in each order and record
 * its iterators there in a place, so that a removal reaches those nodes directly. The public
 * methods take the lock and the private helpers expect it held. An entry must be unindexed while
 * its old start time is still readable, before its value is overwritten or moved away. The count
 * of changes only rises, which lets a caller ask later whether anything happened since.
 */
#include "services/file_delivery/store/served_file_map.h"

namespace ozu {
namespace {

using csw::base::scope_lock;

/// What follows the last "/" of a location, or all of it.
std::string last_segment(const std::string& location)
{
    const auto slash = location.rfind('/');
    return slash == std::string::npos ? location : location.substr(slash + 1);
}

/// Whether `location` is `path`, or ends with "/" and `path`.
bool names_location(const std::string& location, const std::string& path)
{
    if (location == path)
        return true;
    return location.size() > path.size() && location.compare(location.size() - path.size(), path.size(), path) == 0 &&
           location[location.size() - path.size() - 1] == '/';
}

} // namespace

void served_file_map::clear()
{
    const scope_lock lock(_mutex);
    _map.clear();
    _by_start.clear();
    _by_name.clear();
    _by_uri.clear();
    _by_location.clear();
    _by_service.clear();
    _bytes = 0;
    // Raised, not reset: a count that a caller took before the clearing must not match again.
    ++_changes;
}

served_file_map::name_key served_file_map::name_of(const fd_file_info& info)
{
    return {info.theAPPInstanceID, last_segment(info.location)};
}

served_file_map::uri_key served_file_map::uri_of(const fd_file_info& info)
{
    return {info.theAPPInstanceID, info.fdt_uri, info.serviceId};
}

// Expects an entry that is in the map but in none of the orders. The iterators kept in the place
// stay valid while other entries come and go, since a std::map invalidates only those of erased
// nodes.
void served_file_map::index(map_type::iterator at)
{
    const auto names = _by_name.try_emplace(name_of(at->second)).first;
    names->second.insert(at->first);
    const auto uris = _by_uri.try_emplace(uri_of(at->second)).first;
    uris->second.insert(at->first);
    const auto locations = _by_location.try_emplace(location_of(at->second)).first;
    locations->second.insert(at->first);
    const auto services = _by_service.try_emplace(at->second.serviceId).first;
    services->second.insert(at->first);
    _by_start.emplace(start{at->second.last_modified, at->first}, place{at, names, uris, locations, services});
    _bytes += at->second.file_size;
}

// Finds the entry by the start time that its value holds now, so the value must still be the one
// that was indexed. Does nothing where the order of lives lacks it.
void served_file_map::unindex(map_type::iterator at)
{
    const auto placed = _by_start.find({at->second.last_modified, at->first});
    if (placed == _by_start.end())
        return;
    // The place lives in the node of the order of lives, so it is used before that node is erased.
    unplace(at->first, placed->second);
    _by_start.erase(placed);
}

void served_file_map::unplace(const std::string& key, const place& at)
{
    unname(_by_name, key, at.names);
    unname(_by_uri, key, at.uris);
    unname(_by_location, key, at.locations);
    unname(_by_service, key, at.services);
}

// A set goes with its last key. So no order holds an empty set, and a failed look-up there means
// that no entry matches.
template <typename Names>
void served_file_map::unname(Names& names, const std::string& key, typename Names::iterator at)
{
    at->second.erase(key);
    if (at->second.empty())
        names.erase(at);
}

// Where an entry leaves, this must follow its erasure, so that the last one resets the sum to
// zero. On a replacement the key is still in the map, and the old size is subtracted before the
// value is overwritten.
void served_file_map::uncount(const fd_file_info& info)
{
    // Sizes are whole bytes, so the sum stays exact; an empty map holds none.
    _bytes = _map.empty() ? 0.0 : _bytes - info.file_size;
}

std::optional<fd_file_info> served_file_map::set(const std::string& key, const fd_file_info& info)
{
    const scope_lock lock(_mutex);
    return put(key, info);
}

// Counts a change even where the new value equals the old one. The bytes go out with the old value
// and in with the new: with 300 held, replacing a file of 100 by one of 150 gives 350.
std::optional<fd_file_info> served_file_map::put(const std::string& key, const fd_file_info& info)
{
    ++_changes;
    std::optional<fd_file_info> previous;
    auto at = _map.find(key);
    if (at == _map.end()) {
        index(_map.emplace(key, info).first);
        return previous;
    }
    previous = at->second;
    // A file listed again keeps its app, location, URI and service, and with them its places among the names: only
    // its place in the order of lives moves, to the end where its life begins last, without a walk of the names.
    const auto placed = _by_start.find({at->second.last_modified, at->first});
    if (placed != _by_start.end() && at->second.theAPPInstanceID == info.theAPPInstanceID &&
        at->second.location == info.location && at->second.fdt_uri == info.fdt_uri &&
        at->second.serviceId == info.serviceId) {
        // Copied, since erasing the node destroys the original. Its iterators still hold, as
        // neither the map's node nor the names' sets are touched.
        const place kept = placed->second;
        _by_start.erase(placed);
        uncount(at->second);
        at->second = info;
        // The end is only a hint: an earlier start time still lands in its sorted position, at the
        // cost of an ordinary insertion.
        _by_start.emplace_hint(_by_start.end(), start{info.last_modified, at->first}, kept);
        _bytes += info.file_size;
        return previous;
    }
    unindex(at);
    uncount(at->second);
    at->second = info;
    index(at);
    return previous;
}

std::vector<served_file_map::entry> served_file_map::set_superseding(const std::string& key, const fd_file_info& info)
{
    const scope_lock lock(_mutex);
    std::vector<entry> taken;
    // The entries of one app, URI and service are the versions of one file: as few as the file has versions held.
    if (const auto versions = _by_uri.find(uri_of(info)); versions != _by_uri.end()) {
        // The keys are copied first, because taking an entry out erases its key from the very set
        // being walked, and the set itself once it is empty.
        std::vector<std::string> older;
        for (const std::string& other : versions->second) {
            if (other != key)
                older.push_back(other);
        }
        for (const std::string& other : older)
            taken.push_back(take_at(_map.find(other)));
    }
    // An entry that `key` already had was left in place above, and is replaced here; it is not
    // among those returned.
    put(key, info);
    return taken;
}

bool served_file_map::replace(const std::string& key, const fd_file_info& info)
{
    const scope_lock lock(_mutex);
    if (_map.count(key) == 0)
        return false;
    put(key, info);
    return true;
}

std::optional<fd_file_info> served_file_map::move_service(const std::string& key, std::int32_t from, std::int32_t to)
{
    const scope_lock lock(_mutex);
    const auto at = _map.find(key);
    if (at == _map.end() || at->second.serviceId != from)
        return std::nullopt;
    // Changed on a copy: put() compares the new value with the one in the map. A service altered
    // in place would look unchanged there, and the key would stay listed under `from`.
    fd_file_info moved = at->second;
    moved.serviceId = to;
    return put(key, moved);
}

bool served_file_map::set_if_absent(const std::string& key, const fd_file_info& info)
{
    const scope_lock lock(_mutex);
    // A key already present leaves the entry, the orders and the count of changes as they were.
    const auto [at, added] = _map.emplace(key, info);
    if (!added)
        return false;
    ++_changes;
    index(at);
    return true;
}

std::optional<fd_file_info> served_file_map::find(const std::string& key) const
{
    const scope_lock lock(_mutex);
    const auto found = _map.find(key);
    if (found == _map.end())
        return std::nullopt;
    return found->second;
}

bool served_file_map::contains(const std::string& key) const
{
    const scope_lock lock(_mutex);
    return _map.count(key) != 0;
}

std::optional<fd_file_info> served_file_map::take(const std::string& key)
{
    const scope_lock lock(_mutex);
    const auto found = _map.find(key);
    if (found == _map.end())
        return std::nullopt;
    return take_at(found).second;
}

// `at` must be a valid entry, and is invalid afterwards. The value is moved out only once
// unindex() has read its start time, and the bytes are counted out from the moved value after the
// erasure.
served_file_map::entry served_file_map::take_at(map_type::iterator at)
{
    ++_changes;
    unindex(at);
    entry taken{at->first, std::move(at->second)};
    _map.erase(at);
    uncount(taken.second);
    return taken;
}

std::size_t served_file_map::size() const
{
    const scope_lock lock(_mutex);
    return _map.size();
}

double served_file_map::bytes() const
{
    const scope_lock lock(_mutex);
    return _bytes;
}

served_file_map::map_type served_file_map::copy() const
{
    const scope_lock lock(_mutex);
    return _map;
}

std::vector<served_file_map::entry> served_file_map::take_expired(csw::base::time_spec ttl, csw::base::time_spec now,
                                                                  std::size_t most, bool& more, std::uint64_t* changes)
{
    const scope_lock lock(_mutex);
    std::vector<entry> taken;
    // The order of lives begins with the oldest, and its node holds the entry's places: nothing is looked up.
    while (taken.size() < most && !_by_start.empty() && _by_start.begin()->first.first + ttl < now) {
        // Extracting the node, unlike erasing it, leaves its key open to change, so the string can
        // be moved out instead of copied.
        auto node = _by_start.extract(_by_start.begin());
        std::string key = std::move(node.key().second);
        const place at = node.mapped();
        unplace(key, at);
        fd_file_info info = std::move(at.entry->second);
        _map.erase(at.entry);
        uncount(info);
        taken.emplace_back(std::move(key), std::move(info));
        ++_changes;
    }
    // Entries still alive count too, not just expired ones that `most` held back.
    more = !_map.empty();
    // Read under the same hold of the lock, so a set by another thread right after this call makes
    // the count differ.
    if (changes)
        *changes = _changes;
    return taken;
}

bool served_file_map::unchanged_since(std::uint64_t changes) const
{
    const scope_lock lock(_mutex);
    return _changes == changes;
}

// The answer rests on `key` having been absent when the count was `changes`: its presence now then
// proves a later set. The map does not record which key a change concerned.
bool served_file_map::set_again_since(const std::string& key, std::uint64_t changes) const
{
    const scope_lock lock(_mutex);
    return _changes != changes && _map.count(key) != 0;
}

std::optional<served_file_map::entry> served_file_map::find_location(const std::string& app,
                                                                     const std::string& path) const
{
    std::vector<entry> found = find_locations(app, path);
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

std::vector<served_file_map::entry> served_file_map::find_locations(const std::string& app,
                                                                    const std::string& path) const
{
    const scope_lock lock(_mutex);
    std::vector<entry> found;
    // Loses no match: a location that equals `path` or ends with "/" and `path` has the same last
    // segment. For "b/c.txt" the candidates may be "a/b/c.txt" and "x/c.txt", of which the check
    // below keeps the first.
    const auto names = _by_name.find({app, last_segment(path)});
    if (names == _by_name.end())
        return found;
    for (const std::string& key : names->second) {
        const fd_file_info& info = _map.at(key);
        if (names_location(info.location, path))
            found.push_back(entry{key, info});
    }
    return found;
}

bool served_file_map::shares_location(const std::string& app, const std::string& location, const std::string& key) const
{
    const scope_lock lock(_mutex);
    const auto keys = _by_location.find({app, location});
    if (keys == _by_location.end())
        return false;
    // Of two or more keys, at least one is not `key`; a single one counts only if it is another's.
    // `key` itself need not be in the map.
    return keys->second.size() > 1 || keys->second.count(key) == 0;
}

std::vector<std::string> served_file_map::find_uri(const std::string& app, std::int32_t service,
                                                   const std::string& uri) const
{
    const scope_lock lock(_mutex);
    // The key's order is app, URI, service, unlike that of the parameters.
    const auto keys = _by_uri.find({app, uri, service});
    if (keys == _by_uri.end())
        return {};
    return {keys->second.begin(), keys->second.end()};
}

std::vector<served_file_map::entry> served_file_map::find_service(std::int32_t service) const
{
    const scope_lock lock(_mutex);
    std::vector<entry> found;
    const auto keys = _by_service.find(service);
    if (keys == _by_service.end())
        return found;
    found.reserve(keys->second.size());
    for (const std::string& key : keys->second)
        found.emplace_back(key, _map.at(key));
    return found;
}

} // namespace ozu
