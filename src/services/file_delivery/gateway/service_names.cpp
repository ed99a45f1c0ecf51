#include "services/file_delivery/gateway/service_names.h"

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/reliable_data_storage.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <utility>

namespace ozu {

using csw::base::reliable_data_storage;

namespace {

/// What a line says of the changes that a whole write that failed leaves unstored.
constexpr char held_in_memory[] =
    "their changes, and every change after them until a write succeeds, are held in memory alone and lost at a restart";
constexpr char goes_to_the_log[] = "their changes, and every change after them until a write succeeds, go on to their "
                                   "log of changes while it has room";

/// The log may grow to the file's own size, and to this much while the file is smaller, before the file is written
/// whole again: a change so costs a few times its own bytes at any size of the file.
constexpr std::uint64_t least_log_bytes = 16 * (service_names::max_id_bytes + 12);

} // namespace

service_names::service_names() : _logger(csw::logging::get_logger(log_tag::ozu_bcdgw)), _log(_logger)
{
    _log.set_table_name(_file);
}

void service_names::set_root(const std::string& root)
{
    _file = root + "/app_data/service_ids.dat";
    _log.set_table_name(_file);
}

void service_names::load()
{
    _ids.clear();
    _held = false;
    _stored.clear();
    _stored_by_id.reset();
    _stored_written.reset();
    _stored_moves.clear();
    _awaited.clear();
    _keys.clear();
    _unnamed.clear();
    _touched_handles.clear();
    _touched_keys.clear();
    _on_file.clear();
    _awaited_on_file.clear();
    _whole_due = false;
    _stored_bytes = 0;
    // A start after a reset in one process writes as the first did: the last life's failures are not this one's.
    _write_failing = false;
    _pacing = {};
    auto& storage = reliable_data_storage::get_instance();
    _absent = !storage.exists(_file);
    if (_absent) {
        _log.remove(); // it follows no file
        return;
    }
    std::string data;
    std::string minor;
    std::string major;
    csw::base::read_fault fault = csw::base::read_fault::none;
    csw::base::file::set_last_error(0);
    if (storage.retrieve(_file, data, minor, major, max_file_bytes, &fault) != csw::base::retrieve_result::ok) {
        if (fault == csw::base::read_fault::unreadable) {
            // A passing cause says nothing of the file, which may be sound: it stays as it is, for a later start.
            OZU_ERROR(_logger, "The stored service ids ", _file, " cannot be read now (error ",
                      csw::base::file::get_last_error(),
                      "): they are kept, unwritten, and none of them is loaded in this life");
            _held = true;
            return;
        }
        drop("are damaged");
        return;
    }
    if (!storage.writes_major(major)) {
        drop("are of major version " + major);
        return;
    }
    {
        std::istringstream lines(data);
        std::string line;
        while (std::getline(lines, line))
            read_line(line, false);
    }
    _stored_bytes = data.size();
    bool damaged = false;
    const auto records = _log.read(reliable_data_storage::compute_md5(data), damaged);
    for (const auto& record : records) {
        std::istringstream lines(record);
        std::string line;
        while (std::getline(lines, line))
            read_line(line, true);
    }
    _on_file = _stored;
    _awaited_on_file = _awaited;
    // A log that holds changes is folded into the file by the next change; an empty one is begun anew after it. While
    // the file cannot be written whole, a log read whole takes the changes after its records, as after a failed write.
    // The last life's appends were not synced: the log is, once, so that a power loss before that change takes back
    // no id restored here.
    if (!records.empty() || damaged) {
        _whole_due = true;
        _log.resume_synced();
    } else
        _log.restart(reliable_data_storage::compute_md5(data));
}

void service_names::read_line(const std::string& line, bool logged)
{
    const bool awaited = !line.empty() && line.front() == '-';
    const std::size_t digits = awaited ? 1 : 0;
    const auto space = std::min(line.find(' '), line.size());
    // A line of the log without an id tells that the handle's or key's id went.
    const bool gone = logged && space == line.size();
    if ((space == line.size() && !gone) || space == digits || space > 10 + digits ||
        line.size() - space > max_id_bytes + 1 ||
        std::min(line.find_first_not_of("0123456789", digits), line.size()) != space ||
        (!gone && space + 1 == line.size()))
        return;
    const auto number = std::stoull(line.substr(digits, space - digits));
    std::string id = gone ? std::string() : line.substr(space + 1);
    if (!awaited) {
        if (number > UINT32_MAX)
            return;
        const auto handle = static_cast<std::uint32_t>(number);
        _stored_by_id.reset();
        if (gone)
            _stored.erase(handle);
        else if (_stored.count(handle) != 0 || _stored.size() < max_services)
            _stored[handle] = std::move(id);
        return;
    }
    const auto limit = static_cast<std::uint64_t>(-static_cast<std::int64_t>(INT32_MIN));
    if (number < static_cast<std::uint64_t>(-first_awaited_key) || number > limit)
        return;
    const auto key = static_cast<std::int32_t>(-static_cast<std::int64_t>(number));
    if (logged) {
        // A change of the log replaces what the key held.
        if (const auto held = _awaited.find(key); held != _awaited.end()) {
            _keys.erase(held->second);
            _awaited.erase(held);
        }
        if (gone)
            return;
    }
    // A key names one id, and an id one key: a second line of either is passed over.
    if (_awaited.size() >= max_awaited || _keys.count(id) != 0)
        return;
    if (_awaited.emplace(key, id).second)
        _keys.emplace(std::move(id), key);
}

void service_names::adopt(const std::map<std::int32_t, std::string>& ids)
{
    // The table keeps each id in the same store as the captures beside it: where the two differ, as after a stop
    // between the table's write and this file's, the table's id is the one of its captures.
    std::size_t taken = 0;
    std::size_t replaced = 0;
    std::set<std::int32_t> from_table; // the keys taken from the table
    for (const auto& [handle, id] : ids) {
        if (id.empty() || id.size() > max_id_bytes || id.find('\n') != std::string::npos)
            continue;
        if (handle < 0) {
            if (handle > first_awaited_key)
                continue;
            const auto held = _awaited.find(handle);
            if (held != _awaited.end() && held->second == id)
                continue;
            // A capture that waits under its id's key, written before the key was, or before the file's write of it
            // came: its key names that id, and the id has no other key; one that another line of the table took
            // stays.
            const auto other = _keys.find(id);
            if ((other != _keys.end() && from_table.count(other->second) != 0) || from_table.count(handle) != 0)
                continue;
            const bool replacing = held != _awaited.end() || other != _keys.end();
            if (!replacing && _awaited.size() >= max_awaited)
                continue;
            if (held != _awaited.end()) {
                _keys.erase(held->second);
                _awaited.erase(held);
            }
            if (other != _keys.end()) {
                _touched_keys.insert(other->second);
                _awaited.erase(other->second);
                _keys.erase(other);
            }
            _awaited.emplace(handle, id);
            _keys.emplace(id, handle);
            _touched_keys.insert(handle);
            from_table.insert(handle);
            ++(replacing ? replaced : taken);
            continue;
        }
        const auto loaded = _stored.find(static_cast<std::uint32_t>(handle));
        if (loaded != _stored.end()) {
            if (loaded->second == id)
                continue;
            loaded->second = id;
            _stored_by_id.reset();
            ++replaced;
        } else if (_stored.size() < max_services) {
            _stored.emplace(static_cast<std::uint32_t>(handle), id);
            _stored_by_id.reset();
            ++taken;
        } else {
            continue;
        }
        _touched_handles.insert(static_cast<std::uint32_t>(handle));
    }
    if (taken == 0 && replaced == 0)
        return;
    if (taken != 0)
        OZU_INFO(_logger, "The stored service ids ", _file, " lack ", taken,
                 " that the app table keeps beside its captures: they are taken from it");
    if (replaced != 0)
        OZU_INFO(_logger, "The stored service ids ", _file, " differ in ", replaced,
                 " from those that the app table keeps beside its captures: the table's are taken");
    store();
}

std::optional<std::int32_t> service_names::await(const std::string& id, const std::set<std::int32_t>& carried)
{
    if (const auto known = _keys.find(id); known != _keys.end())
        return known->second;
    if (id.empty() || id.size() > max_id_bytes || id.find('\n') != std::string::npos || _awaited.size() >= max_awaited)
        return std::nullopt;
    // Below every key in use, so that a key is never one that files of another id still carry (those of a life whose
    // keys could not be written), or else the highest one free. Nor one that the file still holds for another id: a
    // key forgotten is given again only once its removal is written, so that a stop before that write finds no
    // capture written under it for a new id while the file names the old one.
    std::int32_t lowest = first_awaited_key + 1;
    if (!_awaited.empty())
        lowest = std::min(lowest, _awaited.begin()->first);
    if (!_awaited_on_file.empty())
        lowest = std::min(lowest, _awaited_on_file.begin()->first);
    if (!carried.empty())
        lowest = std::min(lowest, *carried.begin());
    std::int32_t key = lowest > INT32_MIN ? lowest - 1 : first_awaited_key;
    while (_awaited.count(key) != 0 || _awaited_on_file.count(key) != 0 || carried.count(key) != 0)
        --key;
    _awaited.emplace(key, id);
    _keys.emplace(id, key);
    _touched_keys.insert(key);
    store();
    return key;
}

bool service_names::adopt(std::int32_t key, const std::string& id)
{
    if (key >= first_awaited_key + 1 || _keys.count(id) != 0 || _awaited.count(key) != 0 ||
        _awaited_on_file.count(key) != 0)
        return false;
    if (id.empty() || id.size() > max_id_bytes || id.find('\n') != std::string::npos || _awaited.size() >= max_awaited)
        return false;
    _awaited.emplace(key, id);
    _keys.emplace(id, key);
    _touched_keys.insert(key);
    store();
    return true;
}

std::optional<std::int32_t> service_names::awaited_key(const std::string& id) const
{
    const auto found = _keys.find(id);
    if (found == _keys.end())
        return std::nullopt;
    return found->second;
}

void service_names::keep_awaited(const std::set<std::int32_t>& carried)
{
    const auto before = _awaited.size();
    for (auto entry = _awaited.begin(); entry != _awaited.end();) {
        if (carried.count(entry->first) > 0) {
            ++entry;
            continue;
        }
        _keys.erase(entry->second);
        _touched_keys.insert(entry->first);
        entry = _awaited.erase(entry);
    }
    if (_awaited.size() != before)
        store();
}

void service_names::forget_awaited(std::int32_t key)
{
    const auto found = _awaited.find(key);
    if (found == _awaited.end())
        return;
    _keys.erase(found->second);
    _touched_keys.insert(key);
    _awaited.erase(found);
    store();
}

void service_names::note(std::uint32_t handle, const std::string& id, bool named)
{
    if (id.empty() || id.size() > max_id_bytes || id.find('\n') != std::string::npos)
        return;
    const auto known = _ids.find(handle);
    if (known != _ids.end() && known->second == id)
        return;
    _ids[handle] = id;
    _touched_handles.insert(handle);
    drop_unnamed_but(handle);
    if (named)
        _unnamed.erase(handle);
    else
        _unnamed.insert(handle);
    store();
}

void service_names::unnamed(std::uint32_t handle)
{
    if (_ids.count(handle) != 0)
        _unnamed.insert(handle);
}

bool service_names::drop_unnamed_but(std::optional<std::uint32_t> keep)
{
    bool dropped = false;
    for (const auto handle : _unnamed) {
        if (handle == keep || _ids.erase(handle) == 0)
            continue;
        _touched_handles.insert(handle);
        dropped = true;
    }
    const bool kept = keep && _unnamed.count(*keep) != 0;
    _unnamed.clear();
    if (kept)
        _unnamed.insert(*keep);
    return dropped;
}

void service_names::end_restore(const std::set<std::uint32_t>& named)
{
    for (const auto handle : named)
        if (const auto loaded = written_stored().find(handle); loaded != written_stored().end())
            _ids.emplace(handle, loaded->second);
    for (const auto& [handle, id] : written_stored())
        _touched_handles.insert(handle);
    for (const auto& [handle, id] : _stored)
        _touched_handles.insert(handle);
    _stored.clear();
    _stored_by_id.reset();
    _stored_written.reset();
    _stored_moves.clear();
    // Every handle that no capture names goes, those that only the loaded captures named with them.
    for (auto entry = _ids.begin(); entry != _ids.end();) {
        if (named.count(entry->first) > 0) {
            ++entry;
            continue;
        }
        _touched_handles.insert(entry->first);
        entry = _ids.erase(entry);
    }
    _unnamed.clear();
    store();
}

void service_names::drop_unnamed()
{
    if (drop_unnamed_but(std::nullopt))
        store();
}

void service_names::drop(const std::string& fault)
{
    _log.remove();
    auto& storage = reliable_data_storage::get_instance();
    const char* const cost = ": the stored captures are known by their services' handles alone";
    if (storage.remove(_file) || !storage.exists(_file)) {
        OZU_ERROR(_logger, "The stored service ids ", _file, " ", fault, " and deleted", cost);
        return;
    }
    // The storage has moved aside what stood in the file's place and was no file, unless that failed too.
    OZU_ERROR(_logger, "What stands where the stored service ids belong, ", reliable_data_storage::path_of(_file),
              ", is no file of them and can be neither deleted nor moved aside: they are kept in memory only", cost);
}

std::optional<std::string> service_names::id_of(std::uint32_t handle) const
{
    const auto found = _ids.find(handle);
    if (found == _ids.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::string> service_names::stored_id_of(std::uint32_t handle) const
{
    const auto found = _stored.find(handle);
    if (found == _stored.end())
        return std::nullopt;
    return found->second;
}

std::vector<std::uint32_t> service_names::stored_handles_of(const std::string& id) const
{
    if (!_stored_by_id) {
        _stored_by_id.emplace();
        for (const auto& [handle, stored] : _stored)
            _stored_by_id->emplace(stored, handle);
    }
    std::vector<std::uint32_t> handles;
    const auto [first, last] = _stored_by_id->equal_range(id);
    for (auto at = first; at != last; ++at)
        handles.push_back(at->second);
    return handles;
}

void service_names::write_stored_under(const std::map<std::uint32_t, std::uint32_t>& handles)
{
    if (handles == _stored_moves)
        return; // a notice that moves nothing costs no copy of the ids
    _stored_moves = handles;
    std::optional<std::map<std::uint32_t, std::string>> written;
    if (!handles.empty()) {
        written = _stored;
        for (const auto& [stored, now] : handles)
            written->erase(stored);
        for (const auto& [stored, now] : handles) {
            if (const auto loaded = _stored.find(stored); loaded != _stored.end())
                (*written)[now] = loaded->second;
            else if (const auto awaited = _awaited.find(static_cast<std::int32_t>(stored)); awaited != _awaited.end())
                (*written)[now] = awaited->second; // a capture that waited under its id's key
        }
    }
    if (written == _stored_written)
        return;
    for (const auto& [handle, id] : written_stored())
        _touched_handles.insert(handle);
    _stored_written = std::move(written);
    for (const auto& [handle, id] : written_stored())
        _touched_handles.insert(handle);
    store();
}

std::optional<std::string> service_names::written_id_of(std::uint32_t handle) const
{
    if (const auto* id = written_id(handle))
        return *id;
    // A capture stored under an awaited id's key carries that id beside it.
    if (const auto awaited = _awaited.find(static_cast<std::int32_t>(handle)); awaited != _awaited.end())
        return awaited->second;
    return std::nullopt;
}

service_names::write_batch::~write_batch()
{
    if (--_names._batches == 0 && std::exchange(_names._due, false))
        _names.write();
}

void service_names::store()
{
    if (_batches > 0) {
        _due = true;
        return;
    }
    write();
}

const std::string* service_names::written_id(std::uint32_t handle) const
{
    if (const auto loaded = written_stored().find(handle); loaded != written_stored().end())
        return &loaded->second;
    if (const auto noted = _ids.find(handle); noted != _ids.end())
        return &noted->second;
    return nullptr;
}

void service_names::write()
{
    const auto handles = std::exchange(_touched_handles, {});
    const auto keys = std::exchange(_touched_keys, {});
    if (_held)
        return;
    // What went first, then what is new: a key that goes and comes back with another id is read as it is now.
    std::string record;
    for (const auto handle : handles) {
        const auto on_file = _on_file.find(handle);
        if (on_file != _on_file.end() && !written_id(handle)) {
            record += std::to_string(handle) + '\n';
            _on_file.erase(on_file);
        }
    }
    for (const auto key : keys) {
        const auto on_file = _awaited_on_file.find(key);
        const auto now = _awaited.find(key);
        if (on_file != _awaited_on_file.end() && (now == _awaited.end() || now->second != on_file->second)) {
            record += std::to_string(key) + '\n';
            _awaited_on_file.erase(on_file);
        }
    }
    for (const auto handle : handles) {
        const auto* id = written_id(handle);
        const auto on_file = _on_file.find(handle);
        // Past the bound, as the whole write keeps it, a new handle waits for the next whole write.
        if (!id || (on_file != _on_file.end() && on_file->second == *id) ||
            (on_file == _on_file.end() && _on_file.size() >= max_services))
            continue;
        record += std::to_string(handle) + ' ' + *id + '\n';
        _on_file[handle] = *id;
    }
    for (const auto key : keys) {
        const auto now = _awaited.find(key);
        if (now == _awaited.end() || _awaited_on_file.count(key) != 0)
            continue;
        record += std::to_string(key) + ' ' + now->second + '\n';
        _awaited_on_file.emplace(key, now->second);
    }
    if (record.empty() && !_whole_due)
        return;
    if (!_whole_due && _log.has_room(record.size(), _stored_bytes, least_log_bytes) && _log.append(record))
        return;
    // While the whole writes fail, one is tried by the caller's timer alone, or without one only now and then; the
    // changes meanwhile take the way of a failed write.
    if (_pacing.try_now() && write_whole())
        return;
    // The log still follows the file on file, and each change goes on to it while the whole writes fail, up to its own
    // bound; past that, or without a log, the changes wait in memory for the next whole write.
    if (!record.empty() && !(_log.has_room_while_failing(record.size()) && _log.append(record)))
        _log.close();
}

void service_names::write_owed()
{
    if (_pacing.owed_at_end())
        write();
}

bool service_names::write_whole()
{
    // Until the restore, the loaded ids keep the handles that the stored captures are written under: a start that ends
    // before it finds them again.
    auto written = written_stored();
    written.insert(_ids.begin(), _ids.end());
    while (written.size() > max_services)
        written.erase(std::prev(written.end()));
    std::string data;
    for (const auto& [handle, id] : written)
        data += std::to_string(handle) + ' ' + id + '\n';
    for (const auto& [key, id] : _awaited)
        data += std::to_string(key) + ' ' + id + '\n';
    ++_whole_writes;
    if (!reliable_data_storage::get_instance().store(_file, data)) {
        // The file and its log stay as they were, and what they hold with it; the next change tries again. One line
        // says when the writes begin to fail, and one when they succeed again.
        _log.whole_write_failed();
        if (!std::exchange(_write_failing, true))
            OZU_ERROR(_logger, "The stored service ids ", _file, " could not be written (error ",
                      csw::base::file::get_last_error(),
                      "): ", _log.table_unchanged() ? goes_to_the_log : held_in_memory);
        _whole_due = true;
        _pacing.failed(data.size());
        if (_on_owed && _on_owed(true))
            _pacing.retried_by_timer();
        return false;
    }
    if (_pacing.owed() && _on_owed)
        _on_owed(false);
    _pacing.succeeded();
    _on_file = std::move(written);
    _awaited_on_file = _awaited;
    if (std::exchange(_write_failing, false))
        OZU_INFO(_logger, "The stored service ids ", _file,
                 " are written again: the changes held in memory alone are stored");
    _whole_due = false;
    _stored_bytes = data.size();
    _log.restart(reliable_data_storage::compute_md5(data));
    return true;
}

} // namespace ozu
