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
    _bytes = 0;
}

served_file_map::name_key served_file_map::name_of(const fd_file_info& info)
{
    return {info.theAPPInstanceID, last_segment(info.location)};
}

void served_file_map::index(const std::string& key, const fd_file_info& info)
{
    _by_start.emplace(info.last_modified, key);
    _by_name[name_of(info)].insert(key);
    _bytes += info.file_size;
}

void served_file_map::unindex(const std::string& key, const fd_file_info& info)
{
    _by_start.erase({info.last_modified, key});
    unindex_name_and_size(key, info);
}

void served_file_map::unindex_name_and_size(const std::string& key, const fd_file_info& info)
{
    const auto names = _by_name.find(name_of(info));
    if (names != _by_name.end()) {
        names->second.erase(key);
        if (names->second.empty())
            _by_name.erase(names);
    }
    // Sizes are whole bytes, so the sum stays exact; an empty map holds none.
    _bytes = _map.empty() ? 0.0 : _bytes - info.file_size;
}

std::optional<fd_file_info> served_file_map::set(const std::string& key, const fd_file_info& info)
{
    const scope_lock lock(_mutex);
    std::optional<fd_file_info> previous;
    if (const auto found = _map.find(key); found != _map.end()) {
        previous = found->second;
        unindex(key, found->second);
        found->second = info;
    } else {
        _map.emplace(key, info);
    }
    index(key, info);
    return previous;
}

bool served_file_map::set_if_absent(const std::string& key, const fd_file_info& info)
{
    const scope_lock lock(_mutex);
    if (!_map.emplace(key, info).second)
        return false;
    index(key, info);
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
    fd_file_info info = std::move(found->second);
    _map.erase(found);
    unindex(key, info);
    return info;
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
                                                                  std::size_t most, bool& more)
{
    const scope_lock lock(_mutex);
    std::vector<entry> taken;
    // The order of lives begins with the oldest: its first node is taken whole, and only the entry is looked up.
    while (taken.size() < most && !_by_start.empty() && _by_start.begin()->first + ttl < now) {
        std::string key = std::move(_by_start.extract(_by_start.begin()).value().second);
        const auto found = _map.find(key);
        fd_file_info info = std::move(found->second);
        _map.erase(found);
        unindex_name_and_size(key, info);
        taken.emplace_back(std::move(key), std::move(info));
    }
    more = !_map.empty();
    return taken;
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

} // namespace ozu
