#pragma once

#include "services/file_delivery/interface/dropped_link.h"
#include "services/file_delivery/interface/fd_file_info.h"
#include "services/file_delivery/interface/table_batch.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ozu {

/// What the file-delivery gateway asks of the file-delivery file store, on the store's loop. One quota
/// (MaxUnnotifiedFileDownloadQuota) covers the files of both modes; a file that does not fit is refused, and nothing
/// is evicted for it. A quota of 0 leaves no room.
class fd_file_store_interface
{
public:
    virtual ~fd_file_store_interface() = default;

    /// A file kept in the app's storage, under its `location`. True when added; a new version of a file already
    /// there replaces its entry, with its time and size, also when it lies at another location (the app's entry of
    /// the same URI goes). False for no room, and a new version without room takes the old entry with it.
    virtual bool addToFileStore(fd_file_info info) = 0;
    /// A file served over HTTP under `http_uri`, the URL without "http://host:port/", added or replaced as above;
    /// false also for an empty key.
    virtual bool addToFileStore(const std::string& http_uri, fd_file_info info) = 0;
    /// Forgets an older URL; its file stays.
    virtual void removeDuplicateHTTPURL(const std::string& http_uri) = 0;
    /// Forgets the app-storage entry of `app` and `service` whose location is `path` or ends with "/" and `path`;
    /// the entries of other apps, and of the app's other services, stay. Its file stays, for the gateway to delete. 1
    /// when an entry was found; 0 for an empty path.
    virtual std::uint32_t DDF_deleteFileFromLocation(const std::string& path, const std::string& app,
                                                     std::int32_t service) = 0;
    /// The element table dropped these links: each app's entries, in both maps, for the dropped copy of the file at
    /// that location go, their quota with them, and the stored map keeps the change in one write. The entry of the
    /// app's own copy stays; files stay, for the element table deletes them. Returns how many entries went. Costs a
    /// look-up a link.
    virtual std::size_t forget_dropped_links(const std::vector<dropped_link>& links) = 0;
    /// Bytes.
    virtual double getRemainingFileSizeQuota() = 0;
    /// The apps' stored data is gone: both maps forget every entry, and the stored map is written whole, empty; while
    /// it cannot be, the removals go on to its log of changes, or, where the log cannot take them either, the stored
    /// map goes from the file with its log, so that a restart does not serve the forgotten files.
    /// Files are not deleted here: the element table deletes those that it forgets.
    virtual void forget_served_files() = 0;
    /// A start numbered the services anew (`storage_manager_interface::renumber_services`): each served entry that the
    /// stored map gave back follows its service from its stored handle to the one of `handles`, and its URL in
    /// `fdt_http_map` with it, so that its deletion and a new version of another service know it. Its URL stays. The
    /// stored map keeps the change in one write. Costs a walk of the map, once at such a start.
    /// `ids` names the service of each handle that the entries carry after the moves: the stored map keeps them beside
    /// its entries, in the same write as the moves, so that a stop before the stored service ids follow still leaves a
    /// map that says which numbering it holds (`stored_service_ids`).
    virtual void renumber_services(const std::map<std::int32_t, std::optional<std::int32_t>>& handles,
                                   const std::map<std::int32_t, std::string>& ids) = 0;
    /// The service ids, by handle, that the stored map keeps beside its entries, as its last renumbering gave them and
    /// later starts moved them: empty for a map never numbered anew. Where they name a handle, a renumbering moves its
    /// entries by these, not by the stored service ids, which a stop can leave one numbering behind the map.
    virtual std::map<std::int32_t, std::string> stored_service_ids() = 0;
    /// As `storage_manager_interface::set_service_lookup`, for a stored map read only after this life numbered the
    /// services anew: an id of its own that this life numbered none of gives its entries the handle that `lookup`
    /// gives it, or none, with a line. Called under the map's lock.
    virtual void set_service_lookup(std::function<std::optional<std::int32_t>(const std::string& id)> lookup) = 0;
    /// The service whose files wait under `key` (`storage_manager_interface::rebind_waiting`) holds `handle` now: the
    /// served entries under the key follow it, with their URLs' keys, so that a new version of one takes its URL's
    /// place; those of a stored map read later follow too. Costs the entries that move and a look-up.
    virtual void rebind_waiting(std::int32_t key, std::int32_t handle) = 0;
    /// As `storage_manager_interface::on_ids_apart` and `bind_apart`, for the entries of a stored map read late that
    /// `lookup` gave no handle: told under the map's lock, which `told` must only hand the ids on from. A store that
    /// reads no map late sets nothing apart.
    // NOLINTNEXTLINE(performance-unnecessary-value-param): by value, as the stores that keep it move it in
    virtual void on_ids_apart(std::function<void(std::set<std::string>)> /*told*/) {}
    virtual void bind_apart(const std::string& /*id*/, std::int32_t /*service*/) {}

    /// A batch of changes to the stored map, opened and closed through `fd_file_store_batch`: within it, the changes
    /// that the calling thread makes wait, and `close_batch` stores them in one write before it returns, so that a
    /// list of files costs one write, not one a file. Other threads' changes are stored as they come. Always opens.
    virtual bool open_batch() = 0;
    virtual void close_batch() = 0;

    /// Held by the cleanup over its check and deletion of one expired entry, by a client's delete of one URL
    /// (`DDF_deleteFile`), and by a list over its check that the app still holds one listed file and that file's
    /// add: a file that the cleanup or the client deleted is not served again, nor told, and one added meanwhile is
    /// one that the cleanup finds listed again and keeps. Held for one file at a time, never
    /// over a walk of the maps. A store without a cleanup holds nothing.
    virtual std::unique_lock<std::mutex> hold_cleanup() { return {}; }
};

using fd_file_store_batch = table_batch<fd_file_store_interface>;

} // namespace ozu
