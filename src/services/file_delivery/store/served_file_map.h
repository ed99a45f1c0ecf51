#pragma once

#include "foundation/common/csw/mutex.h"
#include "services/file_delivery/interface/fd_file_info.h"

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ozu {

/// One of the file store's maps of delivered files, with its own leaf lock, held for one step at a time. What its
/// checks need is kept as entries come and go: the bytes that they hold, their order by the time their life began,
/// and, by app and the last segment of their location, the entries that a location may name. Values are copied in and
/// out, so no reference into the map outlives the lock.
class served_file_map
{
public:
    using map_type = std::map<std::string, fd_file_info>;
    using entry = std::pair<std::string, fd_file_info>;

    /// Adds the entry, or replaces the one that the key has, which it returns.
    std::optional<fd_file_info> set(const std::string& key, const fd_file_info& info);
    /// Adds the entry only when the key has none; true when it did.
    bool set_if_absent(const std::string& key, const fd_file_info& info);
    std::optional<fd_file_info> find(const std::string& key) const;
    bool contains(const std::string& key) const;
    /// Takes the entry out, and returns it.
    std::optional<fd_file_info> take(const std::string& key);
    /// True when the key was there.
    bool erase(const std::string& key) { return take(key).has_value(); }
    /// Forgets every entry.
    void clear();
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    /// The file sizes of the entries, summed.
    double bytes() const;
    /// A copy of every entry, for a whole write and for tests.
    map_type copy() const;

    /// Takes out the entries whose life of `ttl` ended before `now`, oldest first, at most `most`, under one hold of
    /// the lock, and returns them: a look-up of each, as `take` costs. `more` tells whether entries are left.
    std::vector<entry> take_expired(csw::base::time_spec ttl, csw::base::time_spec now, std::size_t most, bool& more);
    /// The first entry, by key, of `app` whose location is `path` or ends with "/" and `path`.
    std::optional<entry> find_location(const std::string& app, const std::string& path) const;
    /// Every such entry, by key.
    std::vector<entry> find_locations(const std::string& app, const std::string& path) const;

private:
    using start = std::pair<csw::base::time_spec, std::string>;
    using name_key = std::pair<std::string, std::string>;

    static name_key name_of(const fd_file_info& info);
    void index(const std::string& key, const fd_file_info& info);
    void unindex(const std::string& key, const fd_file_info& info);
    /// All but the order of lives: for an entry whose place there has been taken already.
    void unindex_name_and_size(const std::string& key, const fd_file_info& info);

    mutable csw::base::mutex _mutex;
    map_type _map;
    std::set<start> _by_start;
    std::map<name_key, std::set<std::string>> _by_name;
    double _bytes = 0;
};

} // namespace ozu
