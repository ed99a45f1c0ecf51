#pragma once

#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/io_service.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/loop_timer.h"
#include "foundation/common/csw/mutex.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/change_log.h"
#include "foundation/component/ozu_component.h"
#include "frontend/http_server/interface/iDDFInterface.h"
#include "services/file_delivery/interface/fd_file_info.h"
#include "services/file_delivery/interface/fd_file_store_interface.h"
#include "services/file_delivery/interface/storage_manager_interface.h"
#include "services/file_delivery/store/served_file_map.h"

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ozu {

class fd_storage_manager;
class ozu_manager_component_interface;

/// The files that file delivery handed to apps: those served over the local HTTP server, by their HTTP URI mapping,
/// and those kept in the apps' own storage, by their location. One quota covers both; a file that does not fit is
/// refused; the bytes that the maps hold are kept as entries come and go. The HTTP map is stored in the reliable
/// storage as "FDRoot/URILocationMap_persist.dat", and each change before its call returns (or, for the changes of a
/// thread's batch, before the batch closes, in one write): the entries that it changed are appended to the map's log
/// of changes beside it, and the map is written whole once the log has grown past it. The map and its log are read
/// back at construction. While its whole writes fail, the map tries one again on its loop, `retry_period` after the
/// first failure and twice as long after each one in a row, up to a minute (`csw::base::whole_write_pacing`), until one
/// succeeds or the store shuts down, and no change tries; that try is stored off the lock that the changes take, so
/// that they do not wait for the disk. Every
/// addition, refusal and deletion is logged as an event of packet 16.
///
/// It runs on the gateways' loop; the `iDDFInterface` operations run on the HTTP server's threads. The maps' locks and
/// the lock of the stored map are leaves: none is held across a call out of the store. The cleanup's hold
/// (`hold_cleanup`) alone spans one entry's deletion through the storage manager, by the cleanup or by a client's
/// delete of its URL.
class fd_file_store : public iDDFInterface, public fd_file_store_interface, public OZUComponent
{
public:
    using storage_manager_source = std::function<csw::base::shared_ptr<storage_manager_interface>()>;

    fd_file_store(ozu_manager_component_interface* manager, csw::base::shared_ptr<csw::base::io_service> loop,
                  ComponentNotificationCallbackInterface* reports);
    ~fd_file_store() override;

    /// How deletions reach the storage manager of the file-delivery factory. Until then they delete no file, and the
    /// start does not clear "FDRoot/".
    void set_storage_manager_source(storage_manager_source source);
    csw::base::shared_ptr<storage_manager_interface> getStorageManagerInterface() const;

    // Component. `init` creates the cleanup and deletes the files below "FDRoot/" that the element table does not
    // list.
    void init() override;
    void start(const corruption_set& corruptions) override;
    /// Tries the whole write that failed writes still owe, so that what can be written at the end is not lost, and
    /// stops the tries of the loop.
    void shutdown() override;
    /// Stops the tries of the loop too.
    void reset() override;

    // iDDFInterface
    std::uint32_t DDF_fopen(const char* url, std::uint64_t* handle) override;
    std::uint32_t DDF_fclose(std::uint64_t handle) override;
    std::uint32_t DDF_fread(std::uint64_t handle, void* buffer, std::uint32_t size, std::int32_t* count) override;
    std::uint32_t DDF_seek(std::uint64_t handle, std::int64_t offset, std::uint32_t origin) override;
    std::uint32_t DDF_ftell(std::uint64_t handle, std::uint64_t* position) override;
    std::uint32_t DDF_getFileInfo(const char* url, DDFFileInfo* info) override;
    std::uint32_t DDF_feof(std::uint64_t handle) override;
    std::uint32_t DDF_ioctl(std::uint64_t handle, std::uint32_t request, std::uint64_t* value) override;
    /// Deletes the file through the storage manager and forgets the URL, also when the storage manager refuses.
    std::uint32_t DDF_deleteFile(const std::string& url) override;
    std::uint32_t DDF_getSandUri(const std::string& mpd_url, std::string& sand_uri) override;

    // fd_file_store_interface
    bool addToFileStore(fd_file_info info) override;
    bool addToFileStore(const std::string& http_uri, fd_file_info info) override;
    void removeDuplicateHTTPURL(const std::string& http_uri) override;
    std::uint32_t DDF_deleteFileFromLocation(const std::string& path, const std::string& app,
                                             std::int32_t service) override;
    std::size_t forget_dropped_links(const std::vector<dropped_link>& links) override;
    double getRemainingFileSizeQuota() override;
    void forget_served_files() override;
    void renumber_services(const std::map<std::int32_t, std::optional<std::int32_t>>& handles,
                           const std::map<std::int32_t, std::string>& ids) override;
    std::map<std::int32_t, std::string> stored_service_ids() override;
    void set_service_lookup(std::function<std::optional<std::int32_t>(const std::string& id)> lookup) override;
    void rebind_waiting(std::int32_t key, std::int32_t handle) override;
    void on_ids_apart(std::function<void(std::set<std::string>)> told) override;
    /// Moves the entries set apart for `id` that are still under no service, with their URLs' keys, and stores them
    /// with the id kept beside them in one write. Costs a look-up an entry.
    void bind_apart(const std::string& id, std::int32_t service) override;
    bool open_batch() override;
    void close_batch() override;
    std::unique_lock<std::mutex> hold_cleanup() override { return std::unique_lock<std::mutex>(_cleanup_mutex); }

    // For the cleanup.
    served_file_map::map_type getURILocationMap() const { return _uri_location_map.copy(); }
    /// The files served over HTTP, by their URL.
    const served_file_map& uri_map() const { return _uri_location_map; }
    /// Takes out of the HTTP map the entries that `served_file_map::take_expired` names; the caller stores their
    /// removal (`store_removals`) once it has deleted their files.
    std::vector<served_file_map::entry> take_expired_served(csw::base::time_spec ttl, csw::base::time_spec now,
                                                            std::size_t most, bool& more, std::uint64_t& taken_at)
    {
        return _uri_location_map.take_expired(ttl, now, most, more, &taken_at);
    }
    /// Lets go of the URL of an entry that `take_expired_served` took out, where its key still names it: false when it
    /// names another, listed since. The key then passes to the entry that a move put on it meanwhile, which could not
    /// take it while the entry taken out held it. A look-up.
    bool let_go_of_expired_url(const std::string& key, const fd_file_info& info);
    /// As `let_go_of_expired_url`, for an entry that its app listed again at its URL once `take_expired_served` took it
    /// out: where it came back on another handle, as its service was numbered anew meanwhile, its old key goes too.
    void let_go_of_relisted_url(const std::string& key, const fd_file_info& info);
    /// The quota left were `bytes` more held, as entries taken out but not yet deleted are.
    double remaining_quota_holding(double bytes) { return remaining_quota(-bytes); }
    /// Takes the entry out with its file's URL (`take_served`).
    void deleteGivenURIFromURILocationMap(const std::string& uri);
    /// Stores the removals at once.
    void deleteGivenURIListFromURILocationMap(const std::list<std::string>& uris);
    /// The files in the apps' storage that this store added, by app and location; a new store starts with none.
    served_file_map& location_map() { return _app_location_map; }

    double getConfiguredFileSizeQuota() const;

    // The stored map.
    /// Writes the map whole and begins its log anew.
    void persistURILocationMapToFile();
    /// Stores the entries of these keys as the map has them now, or their removal where it has none: appended to the
    /// log, or with the whole map once the log would pass it.
    void store_changes(const std::vector<std::string>& keys);
    /// The same for keys that `take_expired_served` took out when the HTTP map's count of changes became `taken_at`:
    /// while the map has not changed since, they are stored as gone without a look-up.
    void store_removals(const std::vector<std::string>& keys, std::uint64_t taken_at);
    /// The bytes that the stored map's writes, whole and appended, have written, and how many writes they were, for
    /// tests.
    std::uint64_t bytes_written();
    std::size_t writes();
    /// The whole writes of the map tried, for tests.
    std::size_t whole_writes();
    /// A stored map that cannot be read for a passing cause (an I/O error, no memory) is kept with its log: no entry
    /// is restored, and neither is written until the first whole write reads them again (`take_back_kept_map`).
    void loadURILocationMapFromFile();
    /// Appends the stored map, within the bound that its reader keeps, and returns how many entries it left out: past
    /// the bound, those whose time to live ends first.
    std::size_t pack(std::string& out) const;
    /// Into `into`, and the service ids that follow the entries into `ids` when given (none in a map never numbered
    /// anew), and the keys of the entries set apart by the id of their service into `apart` when given (none in a map
    /// that set none apart); the entries before a failure stay.
    bool unpack(csw::base::byte_stream_reader& in, served_file_map& into,
                std::map<std::int32_t, std::string>* ids = nullptr,
                std::map<std::string, std::set<std::string>>* apart = nullptr);
    static std::string getRFSFilePath();
    /// `fault`, when given, tells why a file that was there could not be used: damaged, or unreadable for a passing
    /// cause; `read_fault::none` otherwise.
    bool getFileContentFromRFSFile(const std::string& name, std::string& content,
                                   csw::base::read_fault* fault = nullptr);
    bool storeContentInRFSFile(const std::string& name, const std::string& content);

private:
    /// The entry served under `url`; none, logged, for an unknown one.
    std::optional<fd_file_info> served_info(const char* url) const;
    bool deleteHelper(const std::string& key, const fd_file_info& info);
    /// Adds the entry, or replaces the one that the key has; a new version that does not fit drops the old entry.
    bool add(served_file_map& map, const std::string& key, fd_file_info info, bool persisted);
    /// Checks the quota and adds the entry in one step under `_quota_mutex`; a refusal takes out the older version's
    /// entries that the new one replaced, and tells in `older_dropped` whether the key's own went. Returns the quota
    /// left that refused it, none once added.
    std::optional<double> admit(served_file_map& map, const std::string& key, const fd_file_info& info,
                                bool& older_dropped);
    /// Under `_persist_mutex`, before a write over the stored map that the start could not read: reads it and its log
    /// again, as a start would, apart from the map. One that reads gives back its entries beside this life's, which
    /// win on one key and on one file (a stored URL of a file that this life gave a new version goes): each stored
    /// entry joins under the map's lock only where the key has none, so a change that another thread makes meanwhile
    /// stands, and its look-up of the file's URL, its joining and its URL are one step under `fdt_http_map`'s lock, so
    /// that a new version listed meanwhile finds the stored URL or is found. One missing or failing its MD5 now is told
    /// and gives back nothing; one cut short or malformed gives back the entries before the damage, as a start does.
    /// Either way the map is then to be written whole, and true is returned. False while it still cannot be read: it
    /// stays unwritten, told once in this life, and the next write tries again.
    bool take_back_kept_map();
    /// Under `_persist_mutex`: the stored map goes from the file, with its log, so that a start finds neither. A map
    /// that cannot be removed keeps its log, closed, so that a start reads the two as they were.
    void remove_stored_map();
    /// The ids that a stored map read late keeps (`kept_ids`, by its handles) join this life's: where this life
    /// numbered the services anew while the map could not be read, `handles` moves each handle that they name to its
    /// service's handle of this life; otherwise they stand, on the handles that `handles` gave waiting services.
    void follow_kept_ids(const std::map<std::int32_t, std::string>& kept_ids,
                         std::optional<std::map<std::int32_t, std::optional<std::int32_t>>>& handles);
    /// Moves each of `entries` still in the HTTP map from the service it was found on, as the map holds it then (a new
    /// version listed since keeps its own fields), and its URL's key, to its service's new handle where `handles`
    /// gives one, and stores the moves in one write. False when none moved, and nothing was written.
    bool move_served(const std::vector<served_file_map::entry>& entries,
                     const std::map<std::int32_t, std::optional<std::int32_t>>& handles);
    /// Takes the served entry of `key` out with its file's URL, by the handle that the entry has then: one step under
    /// `fdt_http_map`'s lock, as a move of the entry to its service's new handle is. Returns the entry taken.
    std::optional<fd_file_info> take_served(const std::string& key);
    /// Gives `info` its service's new handle where `handles` moves it: true then.
    static bool renumbered(const std::map<std::int32_t, std::optional<std::int32_t>>& handles, fd_file_info& info);
    /// Replays the log of changes that follows the stored map of this MD5, up to a record that does not read, which
    /// is dropped with those after it, with one line. True when the log held anything, so that the map is to be
    /// written whole. `applied_whole` tells whether every record that it read applied.
    /// The ids that a record carries replace `ids`, when given.
    bool replay_log(const std::string& md5, served_file_map& into, bool* applied_whole = nullptr,
                    std::map<std::int32_t, std::string>* ids = nullptr);
    /// Applies one record of the log of changes to `into`, and the service ids that it carries to `ids` when given;
    /// false when it does not read.
    bool replay(const std::string& record, served_file_map& into, std::map<std::int32_t, std::string>* ids);
    /// Gives every file of the map its URL in the process-wide map of the gateway.
    void map_every_file();
    /// The quota left were the `replaced` bytes not counted.
    double remaining_quota(double replaced);
    /// Writes the changes of these keys, under `_persist_mutex`; while the loop's try is storing the map, they wait
    /// for what it did.
    void write_changes(const std::vector<std::string>& keys, std::optional<std::uint64_t> gone_since = std::nullopt);
    /// `store_changes`, where keys gone since the HTTP map's count of changes was `gone_since` need no look-up.
    void store_keys(const std::vector<std::string>& keys, std::optional<std::uint64_t> gone_since);
    /// Under `_persist_mutex`: the map as a whole write stores it, counted and told as one.
    std::string pack_whole();
    /// Under `_persist_mutex`, after a whole write of `bytes` that failed with `cause`, or one of `content` that
    /// worked.
    void whole_write_failed(std::size_t bytes, std::uint32_t cause);
    void whole_write_stored(const std::string& content);
    /// Under `_persist_mutex`: the loop tries the whole write again `after` this, by default the pacing's
    /// `retry_after` a failure.
    void arm_retry(std::optional<std::chrono::seconds> after = std::nullopt);
    /// The loop's try of the whole write owed: packed under `_persist_mutex`, stored without it, so that no change
    /// waits for the disk, and settled under it again.
    void retry_whole_write();
    /// Deletes what an earlier run left below "FDRoot/" and the element table does not list.
    void delete_stray_files();
    /// Drops, and stores the map without, the entries whose files are gone.
    void forget_entries_without_files();

    csw::logging::logger_iface* const _logger;
    served_file_map _uri_location_map;
    served_file_map _app_location_map;
    csw::base::shared_ptr<csw::base::io_service> _loop;
    ozu_manager_component_interface* const _manager;
    mutable csw::base::mutex _source_mutex;
    storage_manager_source _storage_manager_source;
    csw::base::mutex _persist_mutex;   ///< keeps two writes of the stored map apart
    std::size_t _unstored_entries = 0; ///< left out by the last write, to log the first write that leaves any out
    change_log _log;                   ///< under `_persist_mutex`
    std::uint64_t _stored_bytes = 0;   ///< of the last whole write
    bool _stored_map_unread = false;   ///< the stored map could not be read at construction, and stays as it was
    /// The services' new handles of a start that numbered them anew while the stored map could not be read: its
    /// entries, read later, follow them (`take_back_kept_map`). Under `_persist_mutex`.
    std::optional<std::map<std::int32_t, std::optional<std::int32_t>>> _renumbered;
    /// The service id of each handle that the entries carry, as the last renumbering gave them, stored beside the
    /// entries; empty while the map was never numbered anew. Under `_persist_mutex`.
    std::map<std::int32_t, std::string> _numbered_ids;
    bool _ids_due = false; ///< `_numbered_ids` changed since the last write: the next one carries them
    /// The services were numbered anew while the stored map could not be read: `_numbered_ids` are this life's, and
    /// the entries read later move from the numbering that their own ids say. Under `_persist_mutex`.
    bool _numbered_while_unread = false;
    /// See `set_service_lookup`. Under `_persist_mutex`.
    std::function<std::optional<std::int32_t>(const std::string&)> _service_lookup;
    /// Told of the ids whose entries a late read set apart (`on_ids_apart`), and the keys of those entries by the id
    /// of their service, until `bind_apart` takes them. Under `_persist_mutex`.
    std::function<void(std::set<std::string>)> _on_ids_apart;
    std::map<std::string, std::set<std::string>> _apart;
    bool _write_failing = false; ///< the last whole write failed: its changes since are held in memory alone, told once
    /// When the whole write is tried again after one that failed.
    csw::base::whole_write_pacing _pacing;
    /// Runs while a whole write is owed: it tries the write again on the loop.
    csw::base::loop_timer _retry_timer;
    /// Shut down or reset, until the next init or start: a write that fails sets no timer, and a later change tries
    /// instead.
    bool _ended = false;
    bool _rewriting_loaded = false;  ///< the load writes the map that it read again, with its log replayed
    bool _told_still_unread = false; ///< a read of it again has failed in this life, and was told
    std::uint64_t _whole_bytes = 0;  ///< written by the whole writes
    std::size_t _whole_writes = 0;
    /// The changes of each thread's open batch, with the depth of its batches; under `_persist_mutex`.
    struct open_batch_changes
    {
        std::size_t depth = 0;
        std::vector<std::string> keys;
    };
    std::map<std::thread::id, open_batch_changes> _batches;
    std::uint64_t _whole_serial = 0; ///< of the last whole write packed, under `_persist_mutex`
    /// Keeps the stores of the map apart, the loop's off `_persist_mutex` and those under it, which take it after.
    std::mutex _store_mutex;
    /// What the loop's try out and the changes meanwhile tell each other; a leaf, held for no file's work.
    std::mutex _retry_race;
    bool _retry_out = false;             ///< a try of the loop is out; set under both locks
    bool _retry_begun = false;           ///< its store has begun, under `_retry_race`
    bool _retry_passed = false;          ///< a change went on to the log first, or a whole write came: it is not made
    std::vector<std::string> _held_keys; ///< changed while its store was out, under `_persist_mutex`
    /// Keeps apart the additions to both maps, each checked against the one quota and added in one step. Held only
    /// around the maps' own leaf locks, and the parameters manager's.
    std::mutex _quota_mutex;
    /// Keeps the cleanup's or a client's deletion of one entry and a list's add of one file apart (`hold_cleanup`).
    /// Not a leaf: its holder calls the element table and the maps, and none of those takes it.
    std::mutex _cleanup_mutex;
    std::unique_ptr<fd_storage_manager> _fdsmgr;
    csw::base::inbox<fd_file_store> _inbox; // last, so that it closes first
};

} // namespace ozu
