#pragma once

#include "control/service_manager/interface/service_manager_types.h"
#include "foundation/common/csw/byte_stream.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/mutex.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/csw/shared_ptr.h"
#include "foundation/common/utils/change_log.h"
#include "foundation/component/pryl_common_interface.h"
#include "services/file_delivery/gateway/app_service_list.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ozu {

class callback_interface;
class fd_callback_interface;
class FileDescPoolMgrInterface;
class mgmnt_interface;

/// An application of the file-delivery gateway. Copies share the four objects that serve it.
struct fd_app_params_type
{
    app_service_list service_list;
    std::int32_t optIn = 1;
    std::uint32_t mount_type = 0;
    std::string mount_point;
    csw::base::shared_ptr<mgmnt_interface> fdm;
    /// What `fdm` reports through, with its number, `manager`: none in an entry loaded from the stored table.
    csw::base::shared_ptr<callback_interface> fdm_callback;
    std::uint64_t manager = 0;
    csw::base::shared_ptr<FileDescPoolMgrInterface> fdpm;
    csw::base::shared_ptr<fd_callback_interface> fd_callback;
    std::set<std::string> service_class_filter;
    std::uint64_t registration_ttl = 0;
    std::uint32_t _app_state = 0; ///< 0 registered, 1 deregistered and retained
    /// How often the app has deregistered in this run: a change tells a visit that has ended, whether or not the app
    /// is back since. Not stored.
    std::uint64_t departures = 0;
    /// The versions of each file that the app was told of while it was away (a socket app still connected, or
    /// through the Java side), by service and URI, each with its element (none for a file of the app's own storage)
    /// and `departures` as it was told, the last told last: at most `max_versions_told_away` a URI. The app's manager
    /// tells them again as the app comes back, since no answer came for them; the gateway drops that notice, so that
    /// an earlier version is not told after a later one, and forgets them once the return's notices have been
    /// relayed. Past the bound the earliest version is forgotten, and told again at the return. Not stored.
    struct told_away
    {
        std::optional<std::uint32_t> element;
        std::uint64_t departures = 0;
    };
    static constexpr std::size_t max_versions_told_away = 4;
    std::map<std::pair<std::uint32_t, std::string>, std::vector<told_away>> told_while_away;
    std::string _wakeup_notification_destination_ID;
    std::string temp_root;
    /// The services that a stop took off `service_list` while `fdpm` still ended them: the pool's cleanup of such a
    /// service, which comes after the stop, is the app's. Kept until the pool's last cleanup of it, and stored with the
    /// app's record, so that the pool's cleanup after a restart still reaches the app registered again.
    std::set<std::uint32_t> stopped_services;
};

using app_map = std::map<std::string, csw::base::shared_ptr<fd_app_params_type>>;

/// The applications of the file-delivery gateway, kept as "<root>/app_data/app_table.dat" of the reliable storage.
///
/// A change is kept by appending a record of what it changed to the table's log of changes: a new app's whole record
/// or its removal, an app's settings alone, or one capture path or service of an app. The changes of one write batch go
/// in one record. The table is written whole only when the log would outgrow it or cannot be written; a start reads the
/// table and replays its log. Past the bounds the log leaves out what the whole write leaves out: an app past the
/// counts or whose settings alone pass its share, whose changes are not logged, and a path that would pass its app's
/// share, as though it had been refused; a change so costs a few records however far past its bounds the table stands.
///
/// The gateway holds its own lock around every call; the table's mutex guards `_app_id_map` alone and is a leaf.
class app_table
{
public:
    /// The user applications that the table keeps, registered or retained, each with its own manager, pool of
    /// temporary files, folder and stored record: far more than a device runs. The middleware's own ids come on top.
    static constexpr std::size_t max_user_apps = 64;
    /// The ids of the middleware's own users of file delivery.
    static constexpr std::size_t system_apps = 3;
    /// A stored table of more entries than this is refused whole, before any entry is read.
    static constexpr std::size_t max_stored_apps = max_user_apps + system_apps;

    explicit app_table(bool persist);
    /// Tells of the taken-back captures whose service never came to hold a handle in this life: they are dropped. Tries
    /// the whole write that failed writes still owe, as `write_owed` does, so that what can be written at the end is
    /// not lost.
    ~app_table();
    app_table(const app_table&) = delete;
    app_table& operator=(const app_table&) = delete;

    void set_storage_policy(std::uint32_t policy) { _storage_policy = policy; }
    /// The service id that a capture's handle names, if one is known; the gateway's, called under its lock.
    using service_id_lookup = std::function<std::optional<std::string>(std::int32_t handle)>;
    /// From now on each write keeps, beside the captures, the ids that `lookup` gives of the handles they name, so that
    /// a start that lost the stored service ids still finds each capture's service. A table stored without them reads
    /// as before, and a reader that knows nothing of them passes them over: they follow the table's apps, and the
    /// changes of a record of the log.
    void set_service_ids(service_id_lookup lookup) { _service_id_of = std::move(lookup); }
    /// The service id that a handle names in this life's descriptions, for a table read again late (see
    /// `follow_ids_of_taken_back`) and for the ids written beside the captures; the gateway's, called under its lock.
    void set_current_service_ids(service_id_lookup lookup) { _current_id_of = std::move(lookup); }
    /// The handle that a service id holds in this life's descriptions, if any; the gateway's, called under its lock.
    using service_handle_lookup = std::function<std::optional<std::int32_t>(const std::string& id)>;
    /// For a table read again late at a start that did not number the services anew (see `follow_ids_of_taken_back`).
    void set_current_handles(service_handle_lookup lookup) { _current_handle_of = std::move(lookup); }
    /// Told, under the caller's lock, of the apps that a stored table read late took back (see `take_back_kept_table`).
    using taken_back_told = std::function<void(const app_map& taken_back)>;
    void on_taken_back(taken_back_told told) { _on_taken_back = std::move(told); }
    /// Told, under the caller's lock, that a whole write failed (true), so that the caller tries the write that it owes
    /// on its loop `retry_after()` later, also when no change comes (by `take_owed_write`, or `write_owed`), and
    /// returns whether it will (no change tries meanwhile); and that one succeeded after a failure (false), so that it
    /// stops waiting to.
    using owed_told = std::function<bool(bool owed)>;
    void on_write_owed(owed_told told) { _on_owed = std::move(told); }
    /// How long after the last failed whole write the caller tries again: longer after each failure in a row, up to
    /// `csw::base::whole_write_pacing::longest_retry_period`.
    std::chrono::seconds retry_after() const { return _pacing.retry_after(); }
    /// Tries the whole write that a failed one owes; nothing when none is owed. Under the caller's lock.
    void write_owed();

    /// What a start would read of an app's record in the table.
    struct stored_record
    {
        std::uint64_t bytes = 0;    ///< of its whole record, its id's with them
        std::uint64_t settings = 0; ///< of its settings, which a change of them replaces
    };
    /// The table as a whole write stores it, and what the table then holds.
    struct image
    {
        std::string bytes;
        std::map<std::string, stored_record> records;
        std::set<std::string> left_out_apps;
        std::size_t users = 0;
    };

    /// What an owed write out and the changes made meanwhile tell each other, under its own lock, which is held for
    /// no file's work: a leaf.
    struct owed_race
    {
        std::mutex mutex;
        bool begun = false;  ///< the store has begun, and may rename the table under the log at any time
        bool passed = false; ///< a change went on to the log first, or the table ended: the store is not made
    };
    /// The whole write that a failed one owes, made under the caller's lock and stored without it, so that the
    /// caller's other users do not wait for the disk.
    class owed_write
    {
    public:
        /// Stores the table's bytes, from any thread and under no lock of the caller's. Several tables' writes of one
        /// file follow each other in the order they are stored; a write of the table under the caller's lock waits
        /// for this one. Stores nothing where a change went on to the log since the take, or the table has ended: the
        /// table on file and its log then hold what this write lacks, and a write under the caller's lock follows.
        void store();

    private:
        friend class app_table;
        app_table::image image;
        std::string name;
        std::string md5;
        std::string change;
        std::shared_ptr<std::mutex> store_lock;
        std::shared_ptr<owed_race> race;
        std::uint64_t write_serial = 0;
        std::uint64_t change_serial = 0;
        bool stored = false;
        bool passed_over = false; ///< not stored, as a change reached the log first
        std::uint32_t cause = 0;
    };
    /// Under the caller's lock, as `write_owed` would try it: the bytes of the whole write owed, for the caller to
    /// `store` off its lock and give back to `settle_owed_write`; none when none is owed or one is out. Until it is
    /// settled, no change tries a whole write, and the changes go on to the log as while the writes fail until the
    /// store begins; from then on, as it may rename the table under the log, they wait in memory for what it did.
    /// Costs a pack of the table in memory.
    std::optional<owed_write> take_owed_write();
    /// Under the caller's lock again: what the stored write did. A write that failed leaves the log as it was, and the
    /// changes go on to it, those that waited first; one that worked begins the log anew, or, where changes came while
    /// it was out, is followed at once by a whole write of them, as is one not made. One that another whole write has
    /// followed since changes nothing.
    void settle_owed_write(owed_write&& write);
    /// The caller will not call `write_owed` for the last failure, as at its shut-down: a change tries again.
    void retry_stopped() { _pacing.timer_stopped(); }
    /// The ids that the loaded table and its log keep of the handles that their captures name.
    const std::map<std::int32_t, std::string>& stored_service_ids() const { return _stored_service_ids; }
    void set_persist(bool persist) { _persist = persist; }
    /// Derives the file names and creates the parent of the applications' external data folder.
    void set_app_root(const std::string& root);

    /// Writes every live application. Until `end_restore`, the loaded applications that are not live are written
    /// too, so that a persist before the restore does not lose them. The file keeps within the bound that its reader
    /// keeps: an app's record past its share loses its newest capture paths, and apps past the counts are left out,
    /// with one warning when a write first leaves anything out. After a write that failed, the next is tried only after
    /// as many changes as `csw::base::whole_write_pacing` waits for, or at the caller's `write_owed` alone where it
    /// has a loop to call it on (`on_write_owed`); and at the table's end. Meanwhile the changes noted one at a time
    /// go on to the log of changes, which still follows the table on file, up to the log's own bound.
    void persist_data();
    // Each note follows its change to the live table: when the write goes whole, it stores the live table as it is.

    /// What one change of an app kept: its registration (its whole record), or its removal when the table holds it
    /// no longer.
    void note_app(const std::string& appInstanceId);
    /// A change of the app's settings or state alone, not of its services: its settings are logged without its paths,
    /// at a cost that its paths do not add to. Where the stored table does not hold this life's record of it, or the
    /// settings would pass its share, it goes as `note_app`.
    void note_settings(const std::string& appInstanceId);
    /// The app's note that its stop took the service off its list (`fd_app_params_type::stopped_services`) was taken
    /// (`stopped`) or let go: logged as that note alone, where the stored table holds this life's record of the app,
    /// else as `note_app`.
    void note_stopped(const std::string& appInstanceId, std::uint32_t serviceId, bool stopped);
    /// How a capture path of an app's service changed.
    enum class path_change
    {
        changed,           ///< what is stored of it is the same size
        added,             ///< appended to its service's paths
        added_with_service ///< the first path of a service appended to the app's services
    };
    /// The path `entry` of the app's service `serviceId` is stored as it is now.
    void note_path(const std::string& appInstanceId, std::int32_t serviceId, const path_entry& entry,
                   path_change change);
    /// The path `entry` has left the app's service `serviceId`, which stays.
    void note_path_removed(const std::string& appInstanceId, std::int32_t serviceId, const path_entry& entry);
    /// The service has left the app, with every path that it had.
    void note_service_removed(const std::string& appInstanceId, const service_info& service);
    /// Until the restore: the loaded capture `entry` of an app back before it, which the restore was still to start
    /// under `storedHandle`, has left the app's loaded record. What the app's stored record loses with it is logged:
    /// the path, or its service where the record keeps nothing else on it; nothing where the app's own list holds the
    /// path. Where another loaded request of the path stands in for it, or the stored record is not this life's, the
    /// app's whole record is written, as `note_app`. Costs a logarithm of the app's services and paths.
    void note_loaded_path_removed(const std::string& appInstanceId, std::int32_t storedHandle, const path_entry& entry);
    /// Until the restore: the loaded capture `entry` of an app back before it, which the restore is still to start
    /// under `storedHandle`, changed in place (its progress setting). The path is logged as the app's stored record
    /// holds it now, under the handle that the record is written under; nothing where the app's own list holds the
    /// path. Where another loaded request of the path is written there too, or the stored record is not this life's,
    /// the app's whole record is written, as `note_app`. Costs a logarithm of the app's services and paths.
    void note_loaded_path_changed(const std::string& appInstanceId, std::int32_t storedHandle, const path_entry& entry);
    /// Reads the file into `_temp_app_id_map` and sets `_load_result`. Damage, a wrong storage version and more
    /// entries than `max_stored_apps`, or user entries than `max_user_apps`, clear the stored data, and so does a
    /// table missing beside its log of changes; an unknown format version leaves it alone. A first start, with
    /// neither, finds nothing and says nothing. A table that cannot be read for a passing cause (an I/O error, no
    /// memory) is kept as it is, with nothing loaded: the first write of a change reads it again first, and keeps the
    /// apps that it holds beside this life's (see `take_back_kept_table`). A start whose log replays whole, within its
    /// room, into a table that a whole write would store as it stands writes nothing: it goes on with the log, and the
    /// next change folds the log into the table. Any other log that it replays is folded in at once (a whole write and
    /// a new log, each synced). Costs a read of the table and its log.
    void load_app_data_from_file();
    /// Deletes the stored table and the applications' downloaded data; the maps stay, so that the requests of a loaded
    /// application's pool still find its temp root. Sets `_load_result` to 2.
    void clear_app_table_data();
    /// Says once, at the level of errors and naming the file, why the stored table is not taken.
    void report_damaged(const std::string& why) const;
    /// From now on only the live applications are written. With `store`, what leaves the stored table with the
    /// restore goes at once, as one record of the log, as any change does: the loaded apps that are not live, and the
    /// loaded captures that a live app's record held beside its own; then the table is written whole. While that
    /// write fails, the record stands for it, and the changes after it go on to the log. Without `store`, the next
    /// change writes the table whole. Costs a look-up a loaded app.
    void end_restore(bool store = false);
    /// Until the restore, the loaded captures are written numbered as this life's descriptions number their services,
    /// as live ones are, so that the table holds one numbering: `handles` gives the handle that each listed stored
    /// handle's service holds now, or `met_interface::no_service` where the restore drops its captures; a handle not
    /// listed stands. The id written beside a handle given is the one that `set_current_service_ids` gives it, the
    /// service of the captures moved onto it, as the stored ids still name that handle's service of before. A change
    /// of it writes the table whole.
    void write_loaded_under(std::map<std::int32_t, std::int32_t> handles);
    /// This life's start numbered the services anew: `handles` gives the handle that each stored handle's service
    /// holds now, or, where it holds none yet, the key of its awaited id (below `met_interface::no_service`), or
    /// `met_interface::no_service` (-1). The captures of an app taken back from a table read later move to those
    /// handles; one whose handle is not listed is dropped with a line, since its handle may name another service now.
    /// One whose service holds no handle yet waits, unwritten, under its key or else its stored handle, for
    /// `rebind_taken_back` to give it one; those still waiting when the table ends are dropped with the same line.
    void renumber_taken_back(std::map<std::int32_t, std::int32_t> handles) { _renumbered = std::move(handles); }
    /// Moves the notes of services that an app's stops took off its list (`fd_app_params_type::stopped_services`) to
    /// the handles that `handles` gives their services now, as `renumber_taken_back` lays it out: one under a key waits
    /// there (see `follow_keys_of_loaded`), and so does one that an earlier start left under a key that `awaited`
    /// still gives an id, as its service is not described yet; one that it gives no handle or key is dropped, as its
    /// handle may name another service now, whose cleanup is not the app's. Gives how many it dropped. Costs a look-up
    /// a note.
    static std::size_t renumber_stopped(std::set<std::uint32_t>& stopped,
                                        const std::map<std::int32_t, std::int32_t>& handles,
                                        const service_id_lookup& awaited);
    /// The service that the key or stored handle `stored` waits for holds `handle` now: the taken-back captures and
    /// the notes of stops that waited for it move to it, and the table is written whole.
    void rebind_taken_back(std::int32_t stored, std::int32_t handle);
    /// The loaded apps' notes of stops that a start before this one left under keys wait for their services' handles,
    /// as `rebind_taken_back` gives them. Before the start's first `rebind_taken_back`. Costs a look-up a note under a
    /// key.
    void follow_keys_of_loaded();
    /// The descriptions give out the handles that `named` lists (null: any handle). A taken-back capture whose handle
    /// this life had not given out when the table read is kept once its handle names the service of the id stored
    /// beside it; once it names another, the capture moves to the handle that its own service holds then, or, where
    /// that holds none, is dropped with the table's one line. Costs two look-ups a handle named, and a walk of the
    /// taken-back apps when any moves or is dropped.
    void handles_given_out(const named_service_ids& named);
    /// Whether the stored table, or its log of changes, could not be read yet in this life, so that its apps' captures
    /// are not all known yet.
    bool holds_unread_table() const { return _kept_unread || _log.kept(); }
    /// The keys or stored handles that taken-back captures, or the notes of stops, wait under. Costs a walk of those
    /// captures and keys.
    std::set<std::int32_t> awaited_handles() const;

    /// While one is alive, `persist_data` only notes that the table has changed; the last to end writes the table
    /// once, for all the changes made meanwhile. For the work of one event that changes an app many times over (each
    /// stop of each of its paths), which would otherwise write the whole table for each.
    class write_batch
    {
    public:
        explicit write_batch(app_table& table) : _table(table) { ++_table._batches; }
        ~write_batch();
        write_batch(const write_batch&) = delete;
        write_batch& operator=(const write_batch&) = delete;

    private:
        app_table& _table;
    };

    static void pack_app_params(const fd_app_params_type& record, std::string& out);
    static bool unpack_app_params(fd_app_params_type& record, csw::base::byte_stream_reader& in);
    /// What follows an app's services in its record: its opt-in, mount, filters, time to live, state, wake-up
    /// destination and temp root.
    static void pack_settings(const fd_app_params_type& record, std::string& out);
    static bool unpack_settings(fd_app_params_type& record, csw::base::byte_stream_reader& in);

    // Each takes the table's mutex for the one access.
    std::optional<csw::base::shared_ptr<fd_app_params_type>> lookup(const std::string& appInstanceId) const;
    void insert(const std::string& appInstanceId, csw::base::shared_ptr<fd_app_params_type> entry);
    bool erase(const std::string& appInstanceId);
    void copy_app_id_map(app_map& out) const;
    /// Calls `visit(id, app)` for each app, under the table's mutex and without a copy: `visit` calls no table.
    template <typename Visit>
    void for_each(Visit visit) const
    {
        csw::base::scope_lock lock(_mutex);
        for (const auto& [id, app] : _app_id_map)
            visit(id, static_cast<const fd_app_params_type&>(*app));
    }
    /// The same, giving each app's shared record, which `visit` may keep.
    template <typename Visit>
    void for_each_shared(Visit visit) const
    {
        csw::base::scope_lock lock(_mutex);
        for (const auto& [id, app] : _app_id_map)
            visit(id, app);
    }
    std::size_t size() const;

    const std::string& persist_filename() const { return _apptable_persist_filename; }
    const std::string& log_path() const { return _log.path(); }
    /// The bytes that the table's whole writes and its log have written, the writes of either, and the whole writes,
    /// for tests.
    std::uint64_t bytes_written() const { return _bytes_written + _log.bytes_written(); }
    std::size_t writes() const { return _whole_writes + _log.appends(); }
    std::size_t whole_writes() const { return _whole_writes; }

    app_map _temp_app_id_map; ///< read by the load; the gateway reads it without a lock
    corruptionDetectionEnum _load_result = corruptionDetectionEnum::none;

private:
    /// A table that the load finds damaged: its data is cleared, and the applications loaded before the damage showed
    /// are forgotten with it, as nothing of it is restored.
    void refuse_stored_table();
    /// Whether a change is to be written now: the table persists, and a stored table that the start could not read has
    /// been read again.
    bool writable();
    /// Reads again, as a start would, the stored table that the start could not read. One that reads now keeps its
    /// apps that this life has neither registered, changed nor removed, in `_taken_back`, for the whole write that
    /// follows; one that is damaged or missing now is told and written anew, and this life's apps' data stays. False
    /// while it still cannot be read: it stays unwritten, told once in this life, and the next change tries again.
    /// Costs a read of the table and its log.
    bool take_back_kept_table();
    /// At a start that did not number the services anew: the stored table may still be numbered as before a
    /// renumbering that a stop came amid. Moves each taken-back capture whose stored id (`stored_ids`) holds another
    /// handle in this life's descriptions to that handle, and drops one whose service holds none while its handle
    /// names another service now. Keeps the stored id of each capture that it keeps, and marks those whose handle this
    /// life has not given out yet, for `handles_given_out`. Gives how many it dropped. Costs two look-ups a capture.
    std::size_t follow_ids_of_taken_back(fd_app_params_type& app,
                                         const std::map<std::int32_t, std::string>& stored_ids);
    /// Says, in one line, that `count` captures of the taken-back apps are dropped, as their handles name other
    /// services now.
    void say_handles_given_out(std::size_t count, const char* when) const;
    /// Moves a taken-back app's captures to the handles of `_renumbered`, drops those that it has none for, and
    /// sets aside in `_unbound` those whose service holds no handle yet.
    void renumber_captures(const std::string& id, fd_app_params_type& app);
    /// Gives back to their taken-back apps the captures of `_unbound` whose service holds a handle now; true if any.
    bool place_unbound();

    app_map _app_id_map;
    mutable csw::base::mutex _mutex;
    bool _persist;
    bool _restoring = true;
    const csw::logging::logger_iface* const _logger;
    std::string _app_root = "./";
    std::string _overhead_filename;
    std::string _apptable_persist_filename;
    std::uint32_t _storage_policy = 0;
    // What the last write left out, to log the first write that leaves anything out.
    std::size_t _unstored_paths = 0;
    std::size_t _unstored_apps = 0;
    std::size_t _batches = 0;     ///< the write batches alive
    bool _batched_change = false; ///< a whole write waits for the last of them

    /// Writes the changes noted since the last write: appended to the log when it has room, else the table whole.
    void write_changes();
    /// The app's block as the whole write stores it, its id first: past its share, without its newest paths, whose
    /// count `dropped` tells. False when its settings alone pass the share, and the app is left out.
    bool stored_block(const std::string& id, const fd_app_params_type& entry, std::string& block,
                      std::size_t& dropped) const;
    /// What a write stores of a live app: its entry, and until the restore the loaded captures that the restore is
    /// still to start for it, which an app back before the restore holds though its own list lacks them, numbered as
    /// `write_loaded_under` says. Copies the entry only then.
    csw::base::shared_ptr<fd_app_params_type> written_entry(const std::string& appInstanceId,
                                                            csw::base::shared_ptr<fd_app_params_type> live) const;
    /// What a write stores of a loaded app that is not live, until the restore: its record, with its captures numbered
    /// as `write_loaded_under` says. Copies it only where that moves a capture.
    csw::base::shared_ptr<fd_app_params_type> written_loaded(csw::base::shared_ptr<fd_app_params_type> loaded) const;
    /// The loaded app's services, each under the handle that `write_loaded_under` gives it, or the same where it gives
    /// none; those that it drops are left out.
    app_service_list loaded_services_now(const fd_app_params_type& loaded) const;
    /// Where this life's stored record of an app back before the restore holds its loaded capture of `path`, which the
    /// restore is still to start under `storedHandle`: what a change of that capture alone changes of the record.
    struct loaded_place
    {
        bool whole = false;          ///< the record is not this life's: the change goes as the app's whole record
        bool own = false;            ///< the record's request of the path is the app's own
        std::int32_t written = 0;    ///< the handle that the record holds the capture's service under
        bool own_service = false;    ///< the app's own list has a service under `written`
        bool loaded_service = false; ///< a loaded service is written under `written`
        std::size_t requests = 0;    ///< the loaded services written under `written` that request the path
    };
    loaded_place loaded_place_of(const std::string& appInstanceId, std::int32_t storedHandle, const std::string& path);
    /// Notes what the stored table now leaves out, with one warning when it first leaves anything out.
    void say_left_out(std::size_t paths, std::size_t apps);
    /// Applies one record of the log to `_temp_app_id_map`, whose user apps `users` counts; false, with nothing
    /// applied, when it does not read. A change of a path costs a logarithm of the app's services and paths.
    bool replay(const std::string& record, std::size_t& users);
    /// Adds to `records` what a start would read of each app's record of `_temp_app_id_map` once it is written whole;
    /// false where that write would leave out an app or a path. Costs a pack of the apps in memory.
    bool records_as_replayed(std::map<std::string, stored_record>& records) const;

    /// Appends to `out` the ids that `_service_id_of` gives of `handles`, if it gives any, those of the lowest handles
    /// first while `out` stays within `room` bytes.
    void append_service_ids(std::string& out, const std::set<std::int32_t>& handles, std::uint64_t room) const;

    change_log _log;
    std::string _pending;                     ///< the changes noted since the last write, each with its kind and app
    std::set<std::int32_t> _pending_services; ///< the handles that the changes of `_pending` store captures under
    std::string _pending_stopped;             ///< the notes of stopped services taken or let go since the last write
    std::uint64_t _pending_stopped_count = 0; ///< the notes of `_pending_stopped`
    /// Forgets the changes noted since the last write.
    void clear_pending();
    service_id_lookup _service_id_of;
    service_id_lookup _current_id_of;                        ///< see `set_current_service_ids`
    service_handle_lookup _current_handle_of;                ///< see `set_current_handles`
    taken_back_told _on_taken_back;                          ///< see `on_taken_back`
    owed_told _on_owed;                                      ///< see `on_write_owed`
    std::map<std::int32_t, std::string> _stored_service_ids; ///< see `stored_service_ids`
    /// The ids stored beside the taken-back captures that a read again kept, by handle: each write keeps them beside
    /// those captures while this life knows no id of the handle.
    std::map<std::int32_t, std::string> _taken_back_ids;
    /// The handles of `_taken_back_ids` that this life had not given out when the table read, for `handles_given_out`.
    std::set<std::int32_t> _not_given_out;
    std::uint64_t _pending_changes = 0;
    bool _whole_due = false; ///< a change that the log cannot carry waits for a whole write
    /// What the first change noted since the last write changes, as a line names it; empty while none is noted.
    std::string _first_change;
    /// Whether the last whole write failed: the changes since are held in memory alone, and a line said so once.
    bool _write_failing = false;
    /// A whole write is tried for a change whose record goes on to the log if the write fails.
    bool _record_waits = false;
    /// When the whole write is tried again after one that failed.
    csw::base::whole_write_pacing _pacing;
    /// Held by each whole store of the table, which an owed write makes off the caller's lock: a leaf. It outlives the
    /// table while such a write is out.
    std::shared_ptr<std::mutex> _store_lock = std::make_shared<std::mutex>();
    bool _owed_out = false;           ///< an owed write has been taken and not settled
    std::shared_ptr<owed_race> _race; ///< that of the owed write out
    /// The records of the changes made while the owed write out was being stored, in their order.
    std::vector<std::string> _held_records;
    /// While an owed write is out: whether `record` may go on to the log now, which keeps the write from being made;
    /// else the record is held until the write is settled.
    bool log_beside_owed_write(std::string& record);
    std::uint64_t _write_serial = 0;  ///< the whole writes begun
    std::uint64_t _change_serial = 0; ///< the changes that reached a write
    /// Packs the table as a whole write stores it, with one warning when it first leaves anything out.
    image pack_whole();
    /// After a whole write of `bytes` that failed, `change` the first change that it held. A `retry` of an owed write
    /// holds no change of its own: the log stays as it was.
    void whole_write_failed(std::uint64_t bytes, const std::string& change, std::uint32_t cause, bool retry);
    /// After a whole write of `written` that worked, whose data has this MD5.
    void whole_write_worked(image&& written, const std::string& md5);
    bool _rewriting_loaded = false; ///< the load writes the table that it read again, with its log replayed
    /// The load went on with the log that it read: the next change, once its record is on the log, writes the table
    /// whole, which folds the log in when it works.
    bool _fold_due = false;
    /// Names the change for a line that tells of a failed write, unless one noted earlier since the last write is.
    void name_change(const std::string& what);
    /// A change that comes without its record while the whole writes fail: the log takes no more, with one line where
    /// the line of the failed writes said that the changes go on to it.
    void close_log_while_failing();
    static std::uint64_t settings_bytes(const fd_app_params_type& record);
    /// What a start would read of each app's record in the table.
    std::map<std::string, stored_record> _stored_records;
    std::size_t _stored_users = 0;
    std::set<std::string> _left_out_apps; ///< the apps that the table would hold but leaves out
    std::uint64_t _stored_bytes = 0;      ///< of the table last written whole, or read
    std::uint64_t _bytes_written = 0;
    std::size_t _whole_writes = 0;
    bool _kept_unread = false;       ///< the stored table could not be read yet in this life, and stays as it is
    bool _told_still_unread = false; ///< a read of it again has failed in this life, and was told
    bool _reading_again = false;     ///< this table only reads the stored one again for another, and clears nothing
    /// The stored apps that a table read again kept, which every whole write stores until this life changes them.
    app_map _taken_back;
    /// See `write_loaded_under`: the stored handles that it moves, until the restore.
    std::map<std::int32_t, std::int32_t> _loaded_under;
    /// `_loaded_under` by the handle that it gives.
    std::multimap<std::int32_t, std::int32_t> _loaded_onto;
    /// See `renumber_taken_back`.
    std::optional<std::map<std::int32_t, std::int32_t>> _renumbered;
    /// The captures of the taken-back apps whose service holds no handle yet, under their stored handles, by app.
    std::map<std::string, std::vector<service_info>> _unbound;
    /// The apps whose notes of stops wait under a key for their service's handle, by key: the loaded, taken-back or
    /// live entry of each may hold them.
    std::map<std::int32_t, std::set<std::string>> _stopped_awaiting;
    /// The handles that `rebind_taken_back` gave keys in this life: a note read later under such a key takes its
    /// handle.
    std::map<std::int32_t, std::int32_t> _keys_given;
    /// Moves the notes that wait under `key` to `handle`, but where the app captures that service now. Whether any
    /// waited.
    bool rebind_stopped(std::int32_t key, std::int32_t handle);
    /// The app's notes under keys take the handles that `_keys_given` gives the keys; the others wait in
    /// `_stopped_awaiting`. Costs a look-up a note under a key.
    void follow_keys(const std::string& id, std::set<std::uint32_t>& stopped);
    /// Gives the live app the notes of services that its stops took off its list that a stored table read late holds
    /// of it, but those of services that it captures now: as its registration takes them from a table read at the
    /// start.
    static void give_stopped(fd_app_params_type& live, const std::set<std::uint32_t>& stored);
    /// The apps that this life registered, changed or removed while the stored table was unread: this life's state of
    /// them wins, and a read again takes none of them back, also one that has left.
    std::set<std::string> _noted_unread;
    /// Those of them that went for good meanwhile: one registered again is owed none of its stored notes of stops.
    std::set<std::string> _gone_unread;
};

} // namespace ozu
