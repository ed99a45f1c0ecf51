#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "services/file_delivery/interface/dropped_link.h"
#include "services/file_delivery/interface/element_info_entry.h"
#include "services/file_delivery/interface/temp_file_records.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ozu {

class met_interface;

/// What the storage manager needs of the file delivery manager that drives it.
class fdcs_proxy_interface
{
public:
    virtual ~fdcs_proxy_interface() = default;

    /// Asks the delivery client to forget the element's FDT entry.
    virtual bool delete_file(const element_info& element) = 0;
};

/// One file of a captured object, as the file delivery manager requested it.
struct stored_file_record
{
    std::string file_uri;
    std::string relative_path; ///< below the storage root
    element_info eid;          ///< its mount type and mount point say where the file goes
};

/// Results of `store_file` and `storeFile`.
enum store_result : std::int32_t
{
    STORE_DONE = 0,
    STORE_NOT_STORED = 1,  ///< nothing to store, an empty or missing file, the quota, or no such element
    STORE_OPEN_FAILED = 2, ///< a descriptor could not be opened
    STORE_MOVE_FAILED = 3, ///< the file could not be moved or copied into place, or its path leaves the root
};

/// Puts received files into their storage and keeps the file element table in step. One per storage kind, shared
/// by the file delivery managers of that kind; they call it on their loop. `deleteTheGivenFile` may be called from
/// any thread.
class storage_manager_interface
{
public:
    virtual ~storage_manager_interface() = default;

    /// The proxy is not owned: it is forgotten when it expires. The last call wins.
    virtual void set_fdcs_proxy(std::weak_ptr<fdcs_proxy_interface> proxy) = 0;
    /// "FDRoot" or "DashRoot".
    virtual void set_storage_root(const std::string& root) = 0;

    /// Moves the received file at `location` to the root plus the first record's relative path and records it, or
    /// links the app to the element already stored with that URI and MD5. On success `stored_path` is the OS path.
    /// `excess` tells by how many bytes the quota was exceeded; a quota of 0 sets no limit.
    virtual std::int32_t store_file(const std::vector<stored_file_record>& records, const std::string& location,
                                    std::string& stored_path, std::uint64_t& excess, std::uint64_t& file_size,
                                    std::int32_t download_mode, std::int32_t service_id,
                                    const std::string& content_type, const std::string& calculated_md5,
                                    const cache_control_t* cache_control, const std::string& app) = 0;

    /// Links `app` to the file stored for another app. In descriptor storage it first copies both files of `source`
    /// into `destination`; where the stored file's element went meanwhile, the whole copy is recorded as the app's own.
    virtual std::int32_t storeFile(const std::string& app, std::int32_t service_id, const std::string& path,
                                   const std::string& md5, const TempFilePair& source, const TempFilePair& destination,
                                   const element_info& element) = 0;
    /// `storeFile` into descriptor storage in two steps around a copy that the caller makes itself, off its own
    /// lock. `begin_storing_into` finds the element and checks the four descriptors; STORE_DONE when the caller may
    /// copy both files of `source` into `destination`, once the app's links into the destination's final file, which
    /// the copy overwrites, are let go. Once the copy is whole, `end_storing_into` links the app to the element, or,
    /// where the element went meanwhile, records the copy as the app's own. A copy given up between the two leaves the
    /// table as the first left it.
    virtual std::int32_t begin_storing_into(const std::string& app, std::int32_t service_id, const std::string& path,
                                            const std::string& md5, const TempFilePair& source,
                                            const TempFilePair& destination, const element_info& element) = 0;
    virtual void end_storing_into(const std::string& app, std::int32_t service_id, const std::string& path,
                                  const std::string& md5, const TempFilePair& destination,
                                  const element_info& element) = 0;

    virtual bool reserved_query() = 0;
    /// Usage plus `size` is at most the quota.
    virtual bool has_room_for_file(std::uint64_t size) = 0;
    virtual csw::base::shared_ptr<met_interface> get_met() = 0;
    /// The table's `delete_element`: true when the file was removed.
    virtual bool deleteTheGivenFile(const std::string& path, const std::string& app, const bool& remove_from_table) = 0;
    /// 0 for a path that cannot be read.
    virtual std::uint64_t get_file_size(const std::string& path) = 0;
    /// The apps' stored data is gone: the table forgets every element and is stored whole, empty, so that a later
    /// start does not replay this life's changes onto a table that is no longer there. The elements' files are
    /// deleted with them, and their sizes leave the usage; an app's lent files stay.
    virtual void forget_stored_files() = 0;
    /// The storages that the stored apps keep their files on, by app, as the app table read them; they join or replace
    /// those given before, and each app's storage given later (`note_app_storage`). A stored link of an
    /// app to an element on another storage than its own, as an older build made them, is dropped with one line, now
    /// and when a stored table that could not be read yet reads; the app then finds its file gone, as any lost one.
    /// An element left without apps goes, and its file unless another element names it; the file of one on a card
    /// that is not mounted yet goes when the card is (`update_mount_point`). An app not listed keeps its
    /// links. Returns the links dropped now, for the served files to follow; those of a late read go to
    /// `on_links_dropped`. Costs a walk of the table, and one write when a link went.
    virtual std::vector<dropped_link> keep_links_on_app_storages(std::map<std::string, app_storage> storages) = 0;
    /// The app's storage is `storage` from now on, for the links of a stored table read later; nothing is dropped now.
    virtual void note_app_storage(const std::string& app, const app_storage& storage) = 0;
    /// Told, on the thread of the write that read a stored table late and under the table's lock, of the links that
    /// the read dropped: it must only hand them on. The last call wins; an empty function tells no one.
    virtual void on_links_dropped(std::function<void(std::vector<dropped_link>)> told) = 0;
    /// The mounts have changed: the files of dropped elements on a card that was not mounted then are deleted now
    /// that it is, unless an element in use names them, and so is every file below "FDRoot/" of a mount that no
    /// element names (the table's `update_mount_point`). The table is shared by every manager of the storage, so one
    /// notice runs this once, not once an app. Costs a walk of the table and of each mount's folder.
    virtual void update_mount_point() = 0;
    /// The handles of the services that the stored files name, and the keys that files wait under.
    virtual std::set<std::int32_t> stored_services() = 0;
    /// Whether the stored table could not be read yet in this life, so that files of it are not known yet.
    virtual bool holds_unread_table() = 0;
    /// Reads a stored table that this life could not read yet, as its next change would, and tells whether the table
    /// is read now. Costs nothing once the table is read; until then a read of the stored table and, should it read, a
    /// whole write. Called under no batch of the table, whose writes would wait for the batch's end.
    virtual bool read_unread_table() = 0;
    /// The services were numbered anew at this start, and each element's stored handle may now be another service's.
    /// `handles` gives, for a stored handle, the handle that its service holds now; a negative key, below
    /// `met_interface::no_service`, under which its files wait for a service that holds no handle yet; or
    /// `met_interface::no_service` where its service kept no id. Each element moves to what its handle is given: under
    /// a key or no service, its file stays its apps', offered to no capture, and is stored so, the key telling a later
    /// start which service it waits for. An element of a handle given none is deleted with its file, as a start's
    /// clean-up takes a file that the table does not list; the gateway gives none to no handle, so that apps keep
    /// their files. One of a handle not listed, or already waiting, stays as it is. The map is kept for this life: a
    /// stored table that could not be read at the start has its elements moved by it when it reads, one of a handle
    /// not listed going to no service. One line says what moved; the table is written once. Costs a walk of the table.
    /// `ids` names the service of each handle that the elements carry after the moves: the table keeps those of the
    /// handles its elements carry beside them, in the same write as the moves, so that a stop before the stored service
    /// ids follow still leaves a table that says which numbering it holds (`stored_service_ids`). Elements left waiting
    /// under a key keep there the id of the handle or key that `handles` gives it.
    virtual void renumber_services(const std::map<std::int32_t, std::optional<std::int32_t>>& handles,
                                   const std::map<std::int32_t, std::string>& ids) = 0;
    /// The service ids, by handle, that the stored table keeps beside its elements, as its last renumbering gave them
    /// and waiting services took them since: empty for a table never numbered anew. Where they name a handle, a
    /// renumbering moves its elements by these, not by the stored service ids, which a stop can leave behind.
    virtual std::map<std::int32_t, std::string> stored_service_ids() = 0;
    /// The handle that a service id holds now, if any.
    using service_lookup = std::function<std::optional<std::int32_t>(const std::string& id)>;
    /// A stored table read only after this life numbered the services anew may keep ids beside its elements that this
    /// life numbered none of: their elements follow each such id to the handle that `lookup` gives it, or wait under
    /// no service, offered to no capture, with a line, where it gives none. `lookup` is called under the table's lock,
    /// and takes no lock but the service descriptions' own.
    virtual void set_service_lookup(service_lookup lookup) = 0;
    /// Told, on the thread of the write that read a stored table late and under the table's lock, of the ids whose
    /// elements that read set apart from every service as `lookup` gave them no handle: it must only hand them on, so
    /// that the owner gives each a handle or a key (`bind_apart`). The last call wins; an empty function tells no one.
    /// A table whose load found elements that a life before set apart, and never bound, tells their ids as it is set.
    virtual void on_ids_apart(std::function<void(std::set<std::string>)> told) = 0;
    /// The elements that a late read set apart for the service `id` and that are still apart follow it to `service`,
    /// the handle it holds now or a key that its files wait under, which the table keeps beside them: a key moves
    /// with `rebind_waiting`. The table is written once. Costs the elements that move.
    virtual void bind_apart(const std::string& id, std::int32_t service) = 0;
    /// The service whose files wait under `key` holds `handle` now: those still held move to it, the table is written
    /// once, and those of a table read again later follow. Costs the files that move; nothing for a key that no file
    /// carries.
    virtual void rebind_waiting(std::int32_t key, std::int32_t handle) = 0;
    /// The count that the store gave its last move of a file into the OS path `path`, a new one at each move, for a
    /// file that the table does not record (a DASH segment) or an envelope; 0, unknown, for any other path. Any thread.
    virtual std::uint64_t stored_sequence(const std::string& path) = 0;
    /// The file of `path` has gone: its count is forgotten.
    virtual void forget_sequence(const std::string& path) = 0;
    /// The owner has removed by itself the file of `path` that it was told of with `sequence`: that count is forgotten,
    /// and a later move's into the same path stays. Any thread.
    virtual void forget_stored_sequence(const std::string& path, std::uint64_t sequence) = 0;
    /// Removes the file of `path` while the count of the store's last move into `path` is `sequence`, and forgets
    /// the count: both under the lock of the counts alone, which a move into place holds across its rename and its
    /// count, so that a file moved into `path` since stays, and no longer lock is waited for. Returns the count found,
    /// 0 for none; `removed` tells whether the file's removal succeeded where it matched. Costs a look-up and an
    /// unlink. Any thread.
    virtual std::uint64_t remove_counted_file(const std::string& path, std::uint64_t sequence, bool& removed) = 0;
    /// The count of `app`'s last move of a file into `path` since the place's file was last deleted, 0 for none. Any
    /// thread.
    virtual std::uint64_t last_move_by(const std::string& path, const std::string& app) = 0;
    /// `app` has just been linked to `linked`, another app's stored copy of its paths: the app's links to its own
    /// elements of those paths that are known not to be the file of their place go, as at a download of its own, so
    /// that one deletion of a path leaves it none. One that may be the file of its place stays: the linked copy may be
    /// the older one. Writes the table once a path let go of.
    virtual void let_go_of_older_versions(const element_info_entry& linked, const std::string& app) = 0;
};

} // namespace ozu
