#pragma once

#include "foundation/common/csw/mutex.h"
#include "services/file_delivery/interface/fd_file_info.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace ozu {

/// One of the file store's maps of delivered files, with its own leaf lock, held for one step at a time. What its
/// checks need is kept as entries come and go: the bytes that they hold, their order by the time their life began,
/// by app and the last segment of their location, the entries that a location may name, by app and whole location,
/// the entries of one file on disk, by app, URI and service, the entries of one file, whatever its location, and by
/// service, the entries of one service. Values are copied in and out, so no reference into the map outlives the lock.
class served_file_map
{
public:
    using map_type = std::map<std::string, fd_file_info>;
    using entry = std::pair<std::string, fd_file_info>;

    /// Adds the entry, or replaces the one that the key has, which it returns.
    std::optional<fd_file_info> set(const std::string& key, const fd_file_info& info);
    /// Adds the entry, or replaces the one that the key has, and takes out in the same step the other entries of its
    /// app, URI and service: a new version's entry takes the place of the older ones'. Returns those taken out.
    std::vector<entry> set_superseding(const std::string& key, const fd_file_info& info);
    /// Replaces the entry of the key only when it has one; true when it did.
    bool replace(const std::string& key, const fd_file_info& info);
    /// Gives the entry of the key the service `to` where it still comes from `from`, in one step, so that a version
    /// listed meanwhile is moved as it stands, not put back as it was; returns the entry as it was before the move.
    std::optional<fd_file_info> move_service(const std::string& key, std::int32_t from, std::int32_t to);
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
    /// the lock, and returns them. The order of lives holds each entry's place in the other orders, so that none is
    /// looked up. `more` tells whether entries are left; `changes`, where given, receives the count of changes that
    /// the map has seen once they are out.
    std::vector<entry> take_expired(csw::base::time_spec ttl, csw::base::time_spec now, std::size_t most, bool& more,
                                    std::uint64_t* changes = nullptr);
    /// Whether the map has seen no change since its count of changes was `changes`: then whatever it lacked then, it
    /// lacks still.
    bool unchanged_since(std::uint64_t changes) const;
    /// Whether `key` was set again after the count of changes was `changes`, as when its app lists the file anew once
    /// `take_expired` took it out. No look-up while the map has not changed since.
    bool set_again_since(const std::string& key, std::uint64_t changes) const;
    /// The first entry, by key, of `app` whose location is `path` or ends with "/" and `path`.
    std::optional<entry> find_location(const std::string& app, const std::string& path) const;
    /// Every such entry, by key.
    std::vector<entry> find_locations(const std::string& app, const std::string& path) const;
    /// Whether an entry of `app` other than `key` has the location `location` itself. A look-up, whatever the entries
    /// of the app that share the location's last segment.
    bool shares_location(const std::string& app, const std::string& location, const std::string& key) const;
    /// The keys, in order, of the entries of `app` whose file has the URI `uri` and comes from `service`: an older
    /// version's among them.
    std::vector<std::string> find_uri(const std::string& app, std::int32_t service, const std::string& uri) const;
    /// The entries whose file comes from `service`, by key: a look-up, and the entries found.
    std::vector<entry> find_service(std::int32_t service) const;

private:
    using start = std::pair<csw::base::time_spec, std::string>;
    using name_key = std::pair<std::string, std::string>;
    using names_type = std::map<name_key, std::set<std::string>>;
    /// App, URI and service, in this order, so that the entries of one app and URI lie together.
    using uri_key = std::tuple<std::string, std::string, std::int32_t>;
    using uris_type = std::map<uri_key, std::set<std::string>>;
    /// App and whole location.
    using locations_type = std::map<name_key, std::set<std::string>>;
    using services_type = std::map<std::int32_t, std::set<std::string>>;
    /// Where an entry lies in the map and among the names.
    struct place
    {
        map_type::iterator entry;
        names_type::iterator names;
        uris_type::iterator uris;
        locations_type::iterator locations;
        services_type::iterator services;
    };

    static name_key name_of(const fd_file_info& info);
    static uri_key uri_of(const fd_file_info& info);
    static name_key location_of(const fd_file_info& info) { return {info.theAPPInstanceID, info.location}; }
    /// Takes the entry of `key` out of every order but that of lives, given its place there.
    void unplace(const std::string& key, const place& at);
    void index(map_type::iterator at);
    /// Takes the entry at `at` out of the orders, before the map lets it go.
    void unindex(map_type::iterator at);
    /// Takes the entry of `key` out of `names` (the names, the URIs, the locations or the services), given its place
    /// there.
    template <typename Names>
    static void unname(Names& names, const std::string& key, typename Names::iterator at);
    /// `set`, under the lock.
    std::optional<fd_file_info> put(const std::string& key, const fd_file_info& info);
    /// Takes the entry at `at` out of the map and its orders, and returns it.
    entry take_at(map_type::iterator at);
    /// Counts out the bytes of an entry that has left the map.
    void uncount(const fd_file_info& info);

    mutable csw::base::mutex _mutex;
    map_type _map;
    std::map<start, place> _by_start;
    names_type _by_name;
    uris_type _by_uri;
    locations_type _by_location;
    services_type _by_service;
    double _bytes = 0;
    std::uint64_t _changes = 0;
};

} // namespace ozu
