#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/change_log.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ozu {

/// The service id of each service handle that a capture of the app table names, kept as
/// "<root>/app_data/service_ids.dat" of the reliable storage: one line "<handle> <id>" a service. The table stores a
/// capture by its service's handle, which the service descriptions give out; a start whose stored descriptions were
/// lost numbers the services anew, and finds each stored capture's service again by its id here.
///
/// The file also keeps the ids that stored files wait for, one line "<key> <id>" each with a negative key: a file whose
/// service holds no handle yet at such a start is stored under its id's key, which no service handle equals, so that
/// a later start, however many come before the service is described, still knows which service it waits for.
///
/// A change is kept by appending a record of the lines that it changed to the file's log of changes, a line
/// "<handle>" or "<key>" alone for one that went; the file is written whole again only when the log would outgrow it,
/// or cannot be written. A start reads the file and replays its log. A reader that knows nothing of the log reads the
/// file as it was last written whole, and takes the ids that it lacks from the app table, which keeps them beside its
/// captures.
///
/// The gateway holds its own lock around every call.
class service_names
{
public:
    /// The handles that one file keeps, far more than a device captures from.
    static constexpr std::size_t max_services = 1024;
    /// A service id within the descriptions' own bound, and the file of `max_services` of them.
    static constexpr std::size_t max_id_bytes = 1024;
    /// The ids that files wait for at once, a key each, as many as the handles kept.
    static constexpr std::size_t max_awaited = max_services;
    static constexpr std::uint64_t max_file_bytes = (max_services + max_awaited) * (max_id_bytes + 12);
    /// The highest key of an awaited id; each key is lower, and is no service handle.
    static constexpr std::int32_t first_awaited_key = -2;

    /// While one is alive, a change that would be written at once is only noted; the last to end writes the file
    /// once, for all the changes made meanwhile. For the work of one event that changes many ids (a start that gives
    /// each kept id a key, a notice that binds many): the file is written once, not once an id.
    class write_batch
    {
    public:
        explicit write_batch(service_names& names) : _names(names) { ++_names._batches; }
        ~write_batch();
        write_batch(const write_batch&) = delete;
        write_batch& operator=(const write_batch&) = delete;

    private:
        service_names& _names;
    };

    void set_root(const std::string& root);
    /// Whether the last `load` found no stored file at all.
    bool found_absent() const { return _absent; }
    /// Reads the stored file; a damaged one is dropped whole with one line, and costs only the rebinding. One that
    /// cannot be read now for a passing cause (an I/O error, no memory) is kept as it is, with one line: nothing of it
    /// is loaded, and nothing is written in this life, so that a later start reads it.
    void load();
    /// Takes the ids that another store keeps of the stored captures' handles (the app table's own), for each handle
    /// whose id the loaded file lacks, as after it was lost, or holds another, as after a stop between that store's
    /// write and this file's: that store keeps each id beside its captures. So too the id of a key under which a
    /// capture waits: another id that the file awaits under that key, and another key that the file gives that id,
    /// go. One line for those taken and one for those replaced, and the file is written with them unless it is kept
    /// unread.
    void adopt(const std::map<std::int32_t, std::string>& ids);
    /// The handle names the service `id` now, for the captures that name it, if `named`: a change is written at once,
    /// with the ids of the handles told `unnamed` since left out. Until `end_restore`, the loaded ids stand for their
    /// handles in the file and in `stored_id_of`, since the stored captures are numbered as they were. Costs a
    /// logarithm of the ids kept, and the handles left out.
    void note(std::uint32_t handle, const std::string& id, bool named);
    /// No capture names the handle now: its id goes with the next `note` or `drop_unnamed`, unless it is `named` again
    /// before.
    void unnamed(std::uint32_t handle);
    /// A capture names the handle again.
    void named(std::uint32_t handle) { _unnamed.erase(handle); }
    /// The id that the handle named when it was last noted at this start, if any.
    std::optional<std::string> id_of(std::uint32_t handle) const;
    /// The id that the handle named when the stored captures were written, if any; none after `end_restore`.
    std::optional<std::string> stored_id_of(std::uint32_t handle) const;
    /// The handles whose id was `id` when the stored captures were written, lowest first; none after `end_restore`.
    /// Costs a logarithm of the loaded ids, and once after they change, a walk of them.
    std::vector<std::uint32_t> stored_handles_of(const std::string& id) const;
    /// Until `end_restore`, the loaded id of each stored handle that `handles` lists is written under the handle given,
    /// the one that its service holds now, as the stored captures are written numbered as the descriptions are now;
    /// on that handle it stands for the id of any other loaded one. The ids of the handles not listed stay under them.
    /// `stored_id_of` still gives the loaded ids by their stored handles. Written when that changes.
    void write_stored_under(const std::map<std::uint32_t, std::uint32_t>& handles);
    /// The id that the file holds of the handle: until the restore, the loaded one as `write_stored_under` numbered it,
    /// else the one noted, else, for an awaited id's key, that id, if any.
    std::optional<std::string> written_id_of(std::uint32_t handle) const;
    /// The loaded ids by the handles that they had when the stored captures were written; none after `end_restore`.
    const std::map<std::uint32_t, std::string>& stored_ids() const { return _stored; }
    /// The stored captures are restored: a handle that `named` lists and this start has not noted keeps the loaded id
    /// written under it, as a capture waiting for its service still names it by that handle. The rest of the loaded
    /// ids go.
    void end_restore(const std::set<std::uint32_t>& named);
    /// Drops the ids of the handles told `unnamed`, as their captures went; written when that changes.
    void drop_unnamed();
    /// The key under which files wait for the service `id`: the one it already has, or a new one below every key
    /// awaited, every one that the file still holds (a key forgotten, until its removal is written) and every one that
    /// `carried` lists (those that stored files carry), written at once or by the batch it is given in. None once
    /// `max_awaited` ids are awaited.
    std::optional<std::int32_t> await(const std::string& id, const std::set<std::int32_t>& carried);
    /// Awaits `id` under `key`, which a stored table's files carry for it, where neither the id nor the key is awaited
    /// or held by the file for another id, as a stop before this file's write leaves them; written at once or by the
    /// batch. False where it is not taken, or `max_awaited` ids are awaited.
    bool adopt(std::int32_t key, const std::string& id);
    /// The key of the awaited id, if it is awaited.
    std::optional<std::int32_t> awaited_key(const std::string& id) const;
    /// The files that waited under `key` have their service's handle: the key goes, written at once or by the batch.
    void forget_awaited(std::int32_t key);
    /// Forgets, written once, the awaited ids whose keys `carried` does not list, as nothing waits under them.
    void keep_awaited(const std::set<std::int32_t>& carried);
    /// The awaited ids by their keys; they stay across starts until forgotten.
    const std::map<std::int32_t, std::string>& awaited() const { return _awaited; }
    /// Told that a whole write failed (true), so that the caller calls `write_owed` on its loop `retry_after()` later,
    /// also when no change comes, and returns whether it will (no change tries meanwhile); and that one succeeded after
    /// a failure (false), so that it stops waiting to.
    using owed_told = std::function<bool(bool owed)>;
    void on_write_owed(owed_told told) { _on_owed = std::move(told); }
    /// Tries the whole write that a failed one owes; nothing when none is owed.
    void write_owed();
    /// The caller will not call `write_owed` for the last failure, as at its shut-down: a change tries again.
    void retry_stopped() { _pacing.timer_stopped(); }
    /// How long after the last failed whole write the caller tries again: longer after each failure in a row.
    std::chrono::seconds retry_after() const { return _pacing.retry_after(); }
    const std::string& file() const { return _file; }
    const std::string& log_path() const { return _log.path(); }
    /// The writes of the whole file and the records appended to its log, for tests.
    std::size_t whole_writes() const { return _whole_writes; }
    std::size_t appends() const { return _log.appends(); }

private:
    /// Writes the changes of the ids touched since the last write, or, within a `write_batch`, notes that it is due.
    void store();
    /// Appends the changes to the log when it has room, else writes the file whole.
    void write();
    /// False when the write failed: the file on file, and its log, hold what they held.
    bool write_whole();
    /// Drops the ids of the handles in `_unnamed` but `keep`; whether any went.
    bool drop_unnamed_but(std::optional<std::uint32_t> keep);
    /// The id that the file holds of the handle: the loaded one until the restore, else the noted one.
    const std::string* written_id(std::uint32_t handle) const;
    /// Applies one record of the log, or a line of the file, to the loaded ids.
    void read_line(const std::string& line, bool logged);
    /// Deletes the stored file that cannot be read (`fault` says why, as "are damaged"), or moves aside what stands in
    /// its place, and says which in one line.
    void drop(const std::string& fault);

    std::map<std::uint32_t, std::string> _ids;    ///< noted at this start, numbered as the descriptions are now
    std::map<std::uint32_t, std::string> _stored; ///< loaded, numbered as the stored captures are; until the restore
    /// `_stored` by id, made when first asked for after `_stored` changes.
    mutable std::optional<std::multimap<std::string, std::uint32_t>> _stored_by_id;
    /// `_stored` as `write_stored_under` numbered it, which the file holds in its place; until the restore.
    std::optional<std::map<std::uint32_t, std::string>> _stored_written;
    std::map<std::uint32_t, std::uint32_t> _stored_moves; ///< what `write_stored_under` was last given
    const std::map<std::uint32_t, std::string>& written_stored() const
    {
        return _stored_written ? *_stored_written : _stored;
    }
    std::map<std::int32_t, std::string> _awaited; ///< the ids that stored files wait for, by their keys
    std::map<std::string, std::int32_t> _keys;    ///< the keys of `_awaited`, by their ids
    std::string _file = "FDRoot/app_data/service_ids.dat";
    bool _held = false;       ///< the stored file could not be read for a passing cause: it is not written in this life
    bool _absent = false;     ///< the last load found no stored file
    std::size_t _batches = 0; ///< the `write_batch`es alive
    bool _due = false;        ///< a change within them waits to be written
    std::set<std::uint32_t> _unnamed;                     ///< kept ids of handles that no capture names now
    std::set<std::uint32_t> _touched_handles;             ///< whose written id may have changed since the last write
    std::set<std::int32_t> _touched_keys;                 ///< whose awaited id may have changed since the last write
    std::map<std::uint32_t, std::string> _on_file;        ///< the ids that the file and its log hold, by handle
    std::map<std::int32_t, std::string> _awaited_on_file; ///< the awaited ids that they hold, by key
    bool _whole_due = false;         ///< the log cannot follow: the next change writes the file whole
    bool _write_failing = false;     ///< the last whole write failed: the changes since are held in memory alone
    std::uint64_t _stored_bytes = 0; ///< of the file as last written whole, or read
    std::size_t _whole_writes = 0;
    /// While the whole writes fail: a change tries one only now and then, or none while the caller's timer will.
    csw::base::whole_write_pacing _pacing;
    owed_told _on_owed;
    const csw::logging::logger_iface* _logger;
    change_log _log;

public:
    service_names();
};

} // namespace ozu
