#pragma once

#include "foundation/common/csw/logging/logger.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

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

    void set_root(const std::string& root) { _file = root + "/app_data/service_ids.dat"; }
    /// Whether the last `load` found no stored file at all.
    bool found_absent() const { return _absent; }
    /// Reads the stored file; a damaged one is dropped whole with one line, and costs only the rebinding. One that
    /// cannot be read now for a passing cause (an I/O error, no memory) is kept as it is, with one line: nothing of it
    /// is loaded, and nothing is written in this life, so that a later start reads it.
    void load();
    /// Takes the ids that another store keeps of the stored captures' handles (the app table's own), for each handle
    /// whose id the loaded file lacks, as after it was lost: one line when any is taken, and the file is written
    /// with them unless it is kept unread.
    void adopt(const std::map<std::int32_t, std::string>& ids);
    /// The handle names the service `id` now, for the captures that `named` lists: a change is written at once, with
    /// the handles that no capture names left out. Until `end_restore`, the loaded ids stand for their handles in the
    /// file and in `stored_id_of`, since the stored captures are numbered as they were.
    void note(std::uint32_t handle, const std::string& id, const std::set<std::uint32_t>& named);
    /// The id that the handle named when it was last noted at this start, if any.
    std::optional<std::string> id_of(std::uint32_t handle) const;
    /// The id that the handle named when the stored captures were written, if any; none after `end_restore`.
    std::optional<std::string> stored_id_of(std::uint32_t handle) const;
    /// The loaded ids by the handles that they had when the stored captures were written; none after `end_restore`.
    const std::map<std::uint32_t, std::string>& stored_ids() const { return _stored; }
    /// The stored captures are restored: a handle that `named` lists and this start has not noted keeps its loaded
    /// id, as a capture waiting for its service still names it by that handle. The rest of the loaded ids go.
    void end_restore(const std::set<std::uint32_t>& named);
    /// Drops the ids of the handles that `named` does not list, as their captures went; written when that changes.
    void keep_only(const std::set<std::uint32_t>& named);
    /// The key under which files wait for the service `id`: the one it already has, or a new one below every key
    /// awaited and every one that `carried` lists (those that stored files carry), written at once or by the batch it
    /// is given in. None once `max_awaited` ids are awaited.
    std::optional<std::int32_t> await(const std::string& id, const std::set<std::int32_t>& carried);
    /// The key of the awaited id, if it is awaited.
    std::optional<std::int32_t> awaited_key(const std::string& id) const;
    /// The files that waited under `key` have their service's handle: the key goes, written at once or by the batch.
    void forget_awaited(std::int32_t key);
    /// Forgets, written once, the awaited ids whose keys `carried` does not list, as nothing waits under them.
    void keep_awaited(const std::set<std::int32_t>& carried);
    /// The awaited ids by their keys; they stay across starts until forgotten.
    const std::map<std::int32_t, std::string>& awaited() const { return _awaited; }
    const std::string& file() const { return _file; }

private:
    /// Writes the file, or, within a `write_batch`, notes that it is due.
    void store();
    void write() const;
    /// Deletes the damaged stored file, or moves aside what stands in its place, and says which in one line.
    void drop() const;

    std::map<std::uint32_t, std::string> _ids;    ///< noted at this start, numbered as the descriptions are now
    std::map<std::uint32_t, std::string> _stored; ///< loaded, numbered as the stored captures are; until the restore
    std::map<std::int32_t, std::string> _awaited; ///< the ids that stored files wait for, by their keys
    std::map<std::string, std::int32_t> _keys;    ///< the keys of `_awaited`, by their ids
    std::string _file = "FDRoot/app_data/service_ids.dat";
    bool _held = false;       ///< the stored file could not be read for a passing cause: it is not written in this life
    bool _absent = false;     ///< the last load found no stored file
    std::size_t _batches = 0; ///< the `write_batch`es alive
    bool _due = false;        ///< a change within them waits to be written
    const csw::logging::logger_iface* _logger;

public:
    service_names();
};

} // namespace ozu
