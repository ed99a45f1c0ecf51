#include "foundation/common/csw/file.h"
#include "foundation/common/csw/record.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/file_utils.h"
#include "services/file_delivery/interface/fdt_http_map.h"
#include "services/file_delivery/interface/met_interface.h"
#include "services/file_delivery/store/fd_file_store.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace ozu {
namespace {

constexpr std::uint64_t stored_map_version = 1;
/// A stored map, and a record of its log, that the service ids of the handles its entries carry follow. A store never
/// numbered anew writes neither, so that what it writes reads as before.
constexpr std::uint64_t numbered_map_version = 2;
constexpr std::uint64_t numbered_record_version = 2;
/// What the keys of the entries that a late read set apart from every service begin with, after every other part of a
/// whole map: each id with the keys of its entries still apart, under no service. A reader that knows nothing of them
/// stops before them, and takes those entries for files of no service, as a map written before them has them; a map
/// with none set apart ends without them, in the form that earlier readers take.
constexpr std::uint64_t apart_keys_version = 3;
constexpr char delivery_root_folder[] = "FDRoot/";
/// The stored map is read only within room for 16,384 delivered files, each URI with its file's record within 1 KiB.
constexpr std::uint64_t max_map_bytes = std::uint64_t{16} << 20;
/// The version and the count of entries before them.
constexpr std::uint64_t map_head_bytes = 2 * sizeof(std::uint64_t);
/// The log of changes may grow to the map's own size, and to this much while the map is smaller, before the map is
/// written whole again.
constexpr std::uint64_t least_log_bytes = 256 * 1024;
/// What a record of the log of changes begins with.
constexpr std::uint64_t change_record_version = 1;

/// Whether `location` lies below the delivery root of the internal storage, the RAM store or a registered mount.
/// Mounts that are registered later are not known yet.
bool below_a_delivery_root(const std::string& location)
{
    namespace file = csw::base::file;
    if (file::escapes_root(location))
        return false;
    const std::vector<std::string> roots = file::map_on_every_storage(delivery_root_folder);
    return std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
        return !root.empty() && location.size() > root.size() && location.compare(0, root.size(), root) == 0;
    });
}

/// The ids by the handles that they name: a count, then each handle and its id.
void pack_ids(csw::base::record_writer& writer, const std::map<std::int32_t, std::string>& ids)
{
    writer.u64(ids.size());
    for (const auto& [handle, id] : ids)
        writer.i32(handle).text(id);
}

bool unpack_ids(csw::base::byte_stream_reader& stream, std::map<std::int32_t, std::string>& ids)
{
    csw::base::record_reader reader(stream);
    std::uint64_t count = 0;
    if (!reader.u64(count) || count > stream.remaining())
        return false;
    std::map<std::int32_t, std::string> read;
    for (std::uint64_t index = 0; index < count; ++index) {
        std::int32_t handle = 0;
        std::string id;
        if (!reader.i32(handle).text(id))
            return false;
        read[handle] = std::move(id);
    }
    ids = std::move(read);
    return true;
}

/// The keys set apart, by the id of their service, as their section.
void pack_apart_keys(std::string& out, const std::map<std::string, std::vector<const std::string*>>& apart)
{
    csw::base::record_writer writer(out);
    writer.u64(apart_keys_version).u64(apart.size());
    for (const auto& [id, keys] : apart) {
        writer.text(id).u64(keys.size());
        for (const std::string* key : keys)
            writer.text(*key);
    }
}

/// Reads what follows the entries and their ids: the section of the keys set apart into `apart`, and passes over one
/// it does not know, as a later release may write. False when the section of the keys does not read whole.
bool unpack_sections(csw::base::byte_stream_reader& stream, std::map<std::string, std::set<std::string>>& apart)
{
    csw::base::record_reader reader(stream);
    while (stream.remaining() != 0) {
        std::uint64_t version = 0;
        if (!reader.u64(version))
            return false;
        if (version != apart_keys_version)
            return true;
        std::uint64_t count = 0;
        std::map<std::string, std::set<std::string>> read;
        reader.u64(count).require(count <= stream.remaining()).repeat(count, [&] {
            std::string id;
            std::uint64_t keys = 0;
            reader.text(id).u64(keys).require(keys <= stream.remaining());
            std::set<std::string>& of_id = read[id];
            reader.repeat(keys, [&] {
                std::string key;
                if (reader.text(key))
                    of_id.insert(std::move(key));
            });
        });
        if (!reader)
            return false;
        apart = std::move(read);
    }
    return true;
}

/// Keeps of `apart` the keys whose entries `map` still holds under no service: a bind, a deletion or a new version
/// that the log holds took the others out of it.
void keep_still_apart(std::map<std::string, std::set<std::string>>& apart, const served_file_map& map)
{
    for (auto id = apart.begin(); id != apart.end();) {
        for (auto key = id->second.begin(); key != id->second.end();) {
            const auto info = map.find(*key);
            key = info && info->serviceId == met_interface::no_service ? std::next(key) : id->second.erase(key);
        }
        id = id->second.empty() ? apart.erase(id) : std::next(id);
    }
}

} // namespace

std::string fd_file_store::getRFSFilePath()
{
    return "FDRoot/URILocationMap_persist.dat";
}

std::size_t fd_file_store::pack(std::string& out) const
{
    const auto entries = _uri_location_map.copy();
    // Each entry is packed once, and the stored map keeps within the bound that its reader keeps: past it, the
    // entries whose time to live ends first (the expired among them) are left out, as the clean-up removes them first.
    std::vector<std::string> records;
    std::vector<std::int64_t> ends;
    records.reserve(entries.size());
    ends.reserve(entries.size());
    std::string ids;
    if (!_numbered_ids.empty()) {
        csw::base::record_writer writer(ids);
        pack_ids(writer, _numbered_ids);
    }
    // The keys set apart take at most this, with every entry of theirs stored.
    std::map<std::string_view, const std::string*> id_of_apart;
    std::uint64_t apart_bytes = _apart.empty() ? 0 : 2 * sizeof(std::uint64_t);
    for (const auto& [id, keys] : _apart) {
        apart_bytes += sizeof(std::uint32_t) + id.size() + sizeof(std::uint64_t);
        for (const std::string& key : keys) {
            apart_bytes += sizeof(std::uint32_t) + key.size();
            id_of_apart.emplace(key, &id);
        }
    }
    std::uint64_t bytes = map_head_bytes + ids.size() + apart_bytes;
    for (const auto& [key, info] : entries) {
        std::string record;
        csw::base::record_writer(record).text(key).record(info);
        bytes += record.size();
        records.push_back(std::move(record));
        ends.push_back(static_cast<std::int64_t>(info.last_modified.seconds) + info.fd_ttl);
    }
    std::vector<bool> left_out(records.size(), false);
    std::size_t unstored = 0;
    // An entry larger than the map may be is left out before any other.
    for (std::size_t index = 0; index < records.size() && bytes > max_map_bytes; ++index) {
        if (map_head_bytes + ids.size() + records[index].size() > max_map_bytes) {
            left_out[index] = true;
            bytes -= records[index].size();
            ++unstored;
        }
    }
    if (bytes > max_map_bytes) {
        std::vector<std::size_t> by_end(records.size());
        for (std::size_t index = 0; index < by_end.size(); ++index)
            by_end[index] = index;
        std::stable_sort(by_end.begin(), by_end.end(),
                         [&](std::size_t left, std::size_t right) { return ends[left] < ends[right]; });
        for (std::size_t position = 0; position < by_end.size() && bytes > max_map_bytes; ++position) {
            if (left_out[by_end[position]])
                continue;
            left_out[by_end[position]] = true;
            bytes -= records[by_end[position]].size();
            ++unstored;
        }
    }
    out.reserve(out.size() + bytes);
    csw::base::record_writer(out)
        .u64(ids.empty() ? stored_map_version : numbered_map_version)
        .u64(records.size() - unstored);
    for (std::size_t index = 0; index < records.size(); ++index) {
        if (!left_out[index])
            out += records[index];
    }
    out += ids;
    // By their keys, which the entries before carry: a start, or a late read of a later life, sets them apart again,
    // should this life end before their service's bind is stored. One look-up of each entry of no service.
    std::map<std::string, std::vector<const std::string*>> apart;
    if (!id_of_apart.empty()) {
        std::size_t index = 0;
        for (auto entry = entries.begin(); entry != entries.end(); ++entry, ++index) {
            if (left_out[index] || entry->second.serviceId != met_interface::no_service)
                continue;
            if (const auto id = id_of_apart.find(entry->first); id != id_of_apart.end())
                apart[*id->second].push_back(&entry->first);
        }
    }
    if (!apart.empty())
        pack_apart_keys(out, apart);
    return unstored;
}

bool fd_file_store::unpack(csw::base::byte_stream_reader& in, served_file_map& into,
                           std::map<std::int32_t, std::string>* ids,
                           std::map<std::string, std::set<std::string>>* apart)
{
    csw::base::record_reader reader(in);
    std::uint64_t version = 0;
    if (!reader.u64(version)) {
        OZU_ERROR(_logger, "fd_file_store::unpack() Failed to read version of the FD File store persistance");
        return false;
    }
    if (version != stored_map_version && version != numbered_map_version) {
        OZU_ERROR(_logger, "fd_file_store::unpack() version mismatch Version in file is ", version,
                  " expected version is ", stored_map_version);
        return false;
    }
    std::uint64_t count = 0;
    if (!reader.u64(count)) {
        OZU_ERROR(_logger, "Failed to unpack MapSize");
        return false;
    }
    for (std::uint64_t index = 0; index < count; ++index) {
        std::string key;
        if (!reader.text(key)) {
            OZU_ERROR(_logger, "Failed to unpack myFileURI");
            return false;
        }
        fd_file_info info;
        if (!info.unpack(in)) {
            OZU_ERROR(_logger, "Failed to unpack fd_file_info");
            return false;
        }
        // A stored map names only files that file delivery put below its roots; a file removed while the middleware
        // was down is not served.
        if (!below_a_delivery_root(info.location)) {
            OZU_ERROR(_logger, "fd_file_store::unpack() the file of ", key,
                      " lies outside the delivery roots: ", info.location);
            continue;
        }
        if (into.contains(key) || !ozu_utils::fileExists(info.location))
            continue;
        into.set(key, info);
    }
    std::map<std::int32_t, std::string> numbered;
    if (version == numbered_map_version && !unpack_ids(in, numbered)) {
        OZU_ERROR(_logger, "fd_file_store::unpack() Failed to unpack the service ids of the entries");
        return false;
    }
    if (ids)
        *ids = std::move(numbered);
    std::map<std::string, std::set<std::string>> set_apart;
    if (!unpack_sections(in, set_apart)) {
        OZU_ERROR(_logger, "fd_file_store::unpack() Failed to unpack the keys of the entries set apart");
        return false;
    }
    if (apart)
        *apart = std::move(set_apart);
    return true;
}

void fd_file_store::map_every_file()
{
    // The gateway finds the URL of a file's earlier version there, so that the new one takes its place.
    for (const auto& [key, info] : _uri_location_map.copy())
        fdt_http_map().exchange(fdt_http_map_t::key_of(info, key), key);
}

void fd_file_store::persistURILocationMapToFile()
{
    const csw::base::scope_lock lock(_persist_mutex);
    // A stored map that could not be read is read again first: while it still cannot be, it stays as it is.
    if (_stored_map_unread && !take_back_kept_map())
        return;
    const std::string content = pack_whole();
    if (_retry_out) {
        // A try of the loop that has not begun to store is not made: this write is newer. One that has begun is
        // waited for below, and this write follows it.
        const std::lock_guard race(_retry_race);
        _retry_passed = !_retry_begun;
    }
    bool stored = false;
    std::uint32_t cause = 0;
    {
        const std::lock_guard store(_store_mutex);
        stored = storeContentInRFSFile(getRFSFilePath(), content);
        cause = stored ? 0 : csw::base::file::get_last_error();
    }
    if (!stored)
        whole_write_failed(content.size(), cause);
    else
        whole_write_stored(content);
}

std::string fd_file_store::pack_whole()
{
    std::string content;
    const std::size_t unstored = pack(content);
    if (unstored != 0 && _unstored_entries == 0)
        OZU_ERROR(_logger, "The stored map of served files ", getRFSFilePath(), " leaves out ", unstored,
                  " entries, its largest and those whose time to live ends first, past the ", max_map_bytes,
                  " bytes that it may take");
    _unstored_entries = unstored;
    _ids_due = false;
    _whole_bytes += content.size();
    ++_whole_writes;
    ++_whole_serial;
    return content;
}

void fd_file_store::whole_write_failed(std::size_t bytes, std::uint32_t cause)
{
    static constexpr char held_in_memory[] =
        "its changes, and every change after them until a write succeeds, are held in memory alone and lost at a "
        "restart";
    static constexpr char goes_to_the_log[] = "its changes, and every change after them until a write succeeds, go on "
                                              "to its log of changes while it has room";
    // The map and the log on file stay as they were; the loop or a change writes the map whole again. One line says
    // when the writes begin to fail, and one when they succeed again.
    if (_rewriting_loaded)
        // The map and its log on file hold what the load read: nothing is lost yet, and the first change that
        // cannot be written is the one told.
        OZU_DEBUG(_logger, "The stored map of served files ", getRFSFilePath(),
                  " could not be written again after its log was read (error ", cause, ")");
    _log.whole_write_failed();
    if (!_rewriting_loaded && !std::exchange(_write_failing, true))
        OZU_ERROR(_logger, "The stored map of served files ", getRFSFilePath(), " could not be written (error ", cause,
                  "): ", _log.table_unchanged() ? goes_to_the_log : held_in_memory);
    // A failed write again of the map that the load read is told by the first change that it cannot store.
    if (_rewriting_loaded)
        return;
    _pacing.failed(bytes);
    arm_retry();
}

void fd_file_store::arm_retry(std::optional<std::chrono::seconds> after)
{
    // Tried again on the loop, also when no change comes; the changes meanwhile try nothing, so that no thread of
    // theirs writes the map whole. After the store's end a later change tries instead.
    const bool armed =
        !_ended && _retry_timer.start(_inbox, after.value_or(_pacing.retry_after()), [this] { retry_whole_write(); });
    if (armed)
        _pacing.retried_by_timer();
}

void fd_file_store::whole_write_stored(const std::string& content)
{
    if (_pacing.owed())
        _retry_timer.stop();
    _pacing.succeeded();
    if (std::exchange(_write_failing, false))
        OZU_INFO(_logger, "The stored map of served files ", getRFSFilePath(),
                 " is written again: the changes held in memory alone are stored");
    _stored_bytes = content.size();
    // The log names entries by their keys: one that the map left out comes back at a start only with a change of its
    // own, and the whole write after the start leaves out again what does not fit.
    _log.restart(csw::base::reliable_data_storage::compute_md5(content));
}

void fd_file_store::retry_whole_write()
{
    std::string content;
    std::uint64_t serial = 0;
    {
        const csw::base::scope_lock lock(_persist_mutex);
        if (!_pacing.owed_at_end())
            return;
        if (_stored_map_unread || _ended) {
            persistURILocationMapToFile();
            return;
        }
        // Taken as a change's try would take it: no change tries while this one is out.
        _pacing.try_now();
        content = pack_whole();
        serial = _whole_serial;
        const std::lock_guard race(_retry_race);
        _retry_out = true;
        _retry_begun = false;
        _retry_passed = false;
    }
    OZU_DEBUG(_logger, "The stored map of served files ", getRFSFilePath(), " is tried again whole, ", content.size(),
              " bytes");
    // Off the lock that the changes take: a change made before the store begins goes on to the log that follows the
    // map on file, and the store is then not made, as it would rename a map without that change under the log; one
    // made after it waits in memory for what the store did.
    bool passed = false;
    bool stored = false;
    std::uint32_t cause = 0;
    {
        const std::lock_guard race(_retry_race);
        passed = _retry_passed;
        _retry_begun = !passed;
    }
    if (!passed) {
        const std::lock_guard store(_store_mutex);
        stored = storeContentInRFSFile(getRFSFilePath(), content);
        cause = stored ? 0 : csw::base::file::get_last_error();
    }
    const csw::base::scope_lock lock(_persist_mutex);
    {
        const std::lock_guard race(_retry_race);
        _retry_out = false;
    }
    const std::vector<std::string> held = std::exchange(_held_keys, {});
    if (serial != _whole_serial) {
        // A whole write under the lock followed: it stored the changes that waited, or closed the log over a map
        // that this store renamed. Where this one stored nothing, the log follows the map on file still.
        if (!stored)
            write_changes(held);
        return;
    }
    if (passed) {
        // The map on file is as it was, with the changes since the pack on its log. The change that passed this try is
        // through, as this holds its lock: the whole write is tried again at once, off the lock again, not after the
        // pacing's wait, which can be a minute. Each such try again follows a change that came between a pack and its
        // store.
        arm_retry(std::chrono::seconds::zero());
        return;
    }
    if (stored)
        whole_write_stored(content);
    else
        whole_write_failed(content.size(), cause);
    // The changes that waited go on to the log that now follows the map on file, as each the map has it now.
    write_changes(held);
}

bool fd_file_store::take_back_kept_map()
{
    const std::string name = getRFSFilePath();
    std::string content;
    csw::base::read_fault fault = csw::base::read_fault::none;
    csw::base::file::set_last_error(0);
    const bool read = getFileContentFromRFSFile(name, content, &fault);
    if (!read && fault == csw::base::read_fault::unreadable) {
        if (!std::exchange(_told_still_unread, true))
            OZU_ERROR(_logger, "The stored map of served files ", name, " still cannot be read (error ",
                      csw::base::file::get_last_error(),
                      "): it stays as it is, unwritten, and each change reads it again");
        return false;
    }
    _stored_map_unread = false;
    // The stored map and its log are read apart, and only then join this life's entries, which the other threads
    // change meanwhile: nothing of this life is copied and set again over what they did.
    served_file_map kept;
    const bool empty = content.empty();
    const std::string md5 = csw::base::reliable_data_storage::compute_md5(content);
    csw::base::byte_stream_reader reader(std::move(content));
    std::map<std::int32_t, std::string> kept_ids;
    // The entries that a late read of a life before set apart, by the id of their service.
    std::map<std::string, std::set<std::string>> apart_before;
    if (!read || empty) {
        OZU_ERROR(_logger, "The stored map of served files ", name,
                  " is damaged now: it is written anew with this life's entries alone");
    } else if (!unpack(reader, kept, &kept_ids, &apart_before)) {
        // As a start keeps them: the entries before the damage, with the ids where they read; the log is not
        // replayed over a map that does not read whole.
        OZU_ERROR(_logger, "The stored map of served files ", name,
                  " is damaged: it is cut short or malformed; the entries before the damage are kept");
    } else {
        replay_log(md5, kept, nullptr, &kept_ids);
        keep_still_apart(apart_before, kept);
    }
    std::map<std::string_view, const std::string*> id_apart_before;
    for (const auto& [id, keys] : apart_before) {
        for (const std::string& key : keys)
            id_apart_before.emplace(key, &id);
    }
    const std::size_t before = _uri_location_map.size();
    std::size_t taken = 0;
    auto handles = std::exchange(_renumbered, std::nullopt);
    const bool numbered_while_unread = _numbered_while_unread;
    if (!kept_ids.empty())
        follow_kept_ids(kept_ids, handles);
    _numbered_while_unread = false;
    // The stored handles whose ids this life numbered none of, and that hold no handle now: their entries wait apart
    // from every service until the gateway binds their ids, as the element table's do.
    std::map<std::int32_t, std::string> apart_of;
    if (numbered_while_unread && handles) {
        for (const auto& [stored, id] : kept_ids) {
            const auto given = handles->find(stored);
            if (stored != met_interface::no_service && given != handles->end() &&
                given->second == met_interface::no_service)
                apart_of.emplace(stored, id);
        }
    }
    std::set<std::string> set_apart;
    for (auto [key, info] : kept.copy()) {
        const auto apart = apart_of.find(info.serviceId);
        if (handles)
            renumbered(*handles, info);
        const std::string file = fdt_http_map_t::key_of(info, key);
        // A file that this life gave a new version under another URL keeps that one: the stored URL goes, as it
        // would have gone at the addition. This life's entries win on their keys. The look-up, the entry's joining and
        // its URL are one step under the URL map's lock, which the gateway's listing takes to find the file's URL: a
        // new version listed meanwhile finds the stored URL and lets its entry go, or is found here.
        const csw::base::scope_lock lock(fdt_http_map().mutex);
        const auto mapped = fdt_http_map().map.find(file);
        if (mapped != fdt_http_map().map.end() && mapped->second != key)
            continue;
        if (!_uri_location_map.set_if_absent(key, info))
            continue;
        fdt_http_map().map[file] = key;
        ++taken;
        if (apart != apart_of.end()) {
            _apart[apart->second].insert(key);
            set_apart.insert(apart->second);
        } else if (const auto earlier = id_apart_before.find(key); earlier != id_apart_before.end()) {
            _apart[*earlier->second].insert(key);
            set_apart.insert(*earlier->second);
        }
    }
    // The gateway gives each a handle or a key later, off this lock.
    if (!set_apart.empty() && _on_ids_apart)
        _on_ids_apart(std::move(set_apart));
    OZU_INFO(_logger, "The stored map of served files ", name, " reads now: ", taken,
             " of its entries are taken back beside this life's ", before);
    return true;
}

void fd_file_store::follow_kept_ids(const std::map<std::int32_t, std::string>& kept_ids,
                                    std::optional<std::map<std::int32_t, std::optional<std::int32_t>>>& handles)
{
    if (!_numbered_while_unread) {
        // Not numbered anew in this life: the kept ids stand, on the handles that the waiting services took since.
        for (const auto& [stored, id] : kept_ids) {
            std::int32_t handle = stored;
            if (handles) {
                if (const auto given = handles->find(stored); given != handles->end() && given->second)
                    handle = *given->second;
            }
            _numbered_ids.emplace(handle, id);
        }
        _ids_due = true;
        return;
    }
    // Numbered anew in this life by the stored service ids, which a stop can leave one numbering behind the kept map:
    // a handle that the kept map names moves to where this life put its service. One that this life did not number,
    // which the stored service ids no longer named, moves to the handle that its service holds now, or to none where
    // it holds none. One look-up of each id.
    std::map<std::string, std::int32_t> now;
    for (const auto& [handle, id] : _numbered_ids)
        now.emplace(id, handle);
    if (!handles)
        handles.emplace();
    std::string apart;
    for (const auto& [stored, id] : kept_ids) {
        auto given = now.find(id);
        if (given == now.end()) {
            if (const auto found = _service_lookup ? _service_lookup(id) : std::nullopt) {
                given = now.emplace(id, *found).first;
                _numbered_ids.emplace(*found, id);
                _ids_due = true;
            } else {
                apart += (apart.empty() ? "" : ", ") + id;
            }
        }
        (*handles)[stored] = given != now.end() ? given->second : met_interface::no_service;
    }
    if (!apart.empty())
        OZU_WARN(_logger,
                 "The files of the stored map of served files that reads now name services this start did not ",
                 "number and that hold no handle now (", apart, "): they are kept under no service");
}

void fd_file_store::forget_served_files()
{
    const csw::base::scope_lock lock(_persist_mutex);
    std::vector<std::string> forgotten;
    forgotten.reserve(_uri_location_map.size());
    for (const auto& [key, info] : _uri_location_map.copy())
        forgotten.push_back(key);
    _uri_location_map.clear();
    _app_location_map.clear();
    _numbered_ids.clear();
    _apart.clear();
    fdt_http_map().clear();
    // A stored map that could not be read yet is forgotten with the rest: read at this write or a later one, it would
    // bring its entries back. It goes from the file, with its log, before the empty map is written, so that a restart
    // after a write that fails does not read them back either.
    if (std::exchange(_stored_map_unread, false))
        remove_stored_map();
    _renumbered.reset();
    _numbered_while_unread = false;
    persistURILocationMapToFile();
    if (!_pacing.owed())
        return;
    // A map that cannot be written whole keeps the old one on file, with the log that follows it: the removals go on
    // to the log, with the service ids emptied too, so that a restart does not bring the forgotten files back beneath
    // the changes after them, nor the ids that they were numbered by.
    _ids_due = true;
    write_changes(forgotten);
    // Where the log cannot take them either, the old map goes from the file with its log, so that a restart before a
    // whole write begins empty, as the forget has it; the changes wait in memory for that write.
    if (!_log.table_unchanged())
        remove_stored_map();
}

void fd_file_store::remove_stored_map()
{
    // A map that cannot be removed keeps its log, which it would be read without: the entries that the log took out
    // would come back, and those that it added would be lost. The log takes no more records; the two stay as they
    // were until a whole write.
    const std::string name = getRFSFilePath();
    auto& storage = csw::base::reliable_data_storage::get_instance();
    if (!storage.exists(name) || storage.remove(name))
        _log.remove();
    else
        _log.close();
}

std::uint64_t fd_file_store::bytes_written()
{
    const csw::base::scope_lock lock(_persist_mutex);
    return _whole_bytes + _log.bytes_written();
}

std::size_t fd_file_store::writes()
{
    const csw::base::scope_lock lock(_persist_mutex);
    return _whole_writes + _log.appends();
}

std::size_t fd_file_store::whole_writes()
{
    const csw::base::scope_lock lock(_persist_mutex);
    return _whole_writes;
}

bool fd_file_store::open_batch()
{
    const csw::base::scope_lock lock(_persist_mutex);
    ++_batches[std::this_thread::get_id()].depth;
    return true;
}

void fd_file_store::close_batch()
{
    const csw::base::scope_lock lock(_persist_mutex);
    const auto batch = _batches.find(std::this_thread::get_id());
    if (batch == _batches.end() || --batch->second.depth != 0)
        return;
    std::vector<std::string> keys = std::move(batch->second.keys);
    _batches.erase(batch);
    // A key changed twice is stored once, as the map has it now.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    write_changes(keys);
}

void fd_file_store::store_changes(const std::vector<std::string>& keys)
{
    store_keys(keys, std::nullopt);
}

void fd_file_store::store_removals(const std::vector<std::string>& keys, std::uint64_t taken_at)
{
    store_keys(keys, taken_at);
}

void fd_file_store::store_keys(const std::vector<std::string>& keys, std::optional<std::uint64_t> gone_since)
{
    if (keys.empty())
        return;
    const csw::base::scope_lock lock(_persist_mutex);
    if (const auto batch = _batches.find(std::this_thread::get_id()); batch != _batches.end()) {
        batch->second.keys.insert(batch->second.keys.end(), keys.begin(), keys.end());
        return;
    }
    write_changes(keys, gone_since);
}

void fd_file_store::write_changes(const std::vector<std::string>& keys, std::optional<std::uint64_t> gone_since)
{
    if (keys.empty())
        return;
    if (_retry_out) {
        // The loop's store of the map may rename it under the log at any time: the change waits for what it did.
        const std::lock_guard race(_retry_race);
        if (_retry_begun) {
            _held_keys.insert(_held_keys.end(), keys.begin(), keys.end());
            return;
        }
        _retry_passed = true;
    }
    // The entries as the map has them now, then the keys that it no longer has. Keys taken out of a map that has not
    // changed since are gone still, and are not looked up.
    std::string record;
    {
        const bool all_gone = gone_since && _uri_location_map.unchanged_since(*gone_since);
        std::vector<std::pair<const std::string*, fd_file_info>> present;
        std::vector<const std::string*> gone;
        for (const std::string& key : keys) {
            if (auto info = all_gone ? std::nullopt : _uri_location_map.find(key))
                present.emplace_back(&key, std::move(*info));
            else
                gone.push_back(&key);
        }
        csw::base::record_writer writer(record);
        // The ids of a renumbering go in the same record as the entries that it moved: the log never holds one
        // without the other.
        writer.u64(_ids_due ? numbered_record_version : change_record_version).u64(present.size());
        for (const auto& [key, info] : present)
            writer.text(*key).record(info);
        writer.u64(gone.size());
        for (const std::string* key : gone)
            writer.text(*key);
        if (_ids_due)
            pack_ids(writer, _numbered_ids);
    }
    if (_log.has_room(record.size(), _stored_bytes, least_log_bytes) && _log.append(record)) {
        _ids_due = false;
        return;
    }
    // A record too large for the log is gone before the whole write, so that it costs the larger of the two, not both.
    if (record.size() > change_log::most_bytes)
        record = std::string();
    // While the whole writes fail, one is tried only now and then; the log still follows the map on file, and the
    // changes go on to it meanwhile, up to its own bound. Past that, or without a log, they wait in the map.
    if (_pacing.try_now()) {
        persistURILocationMapToFile();
        if (!_write_failing)
            return;
    }
    // A change that the log cannot take closes it until a whole write works: a later one that fits would replay at a
    // start over a map that lacks this one. The log stays what the map went through up to here.
    if (record.empty() || !_log.has_room_while_failing(record.size()) || !_log.append(record))
        _log.close();
}

bool fd_file_store::replay(const std::string& record, served_file_map& into, std::map<std::int32_t, std::string>* ids)
{
    csw::base::byte_stream_reader stream(record);
    csw::base::record_reader reader(stream);
    std::uint64_t version = 0;
    std::uint64_t count = 0;
    if (!reader.u64(version)
             .require(version == change_record_version || version == numbered_record_version)
             .u64(count) ||
        count > stream.remaining())
        return false;
    for (std::uint64_t index = 0; index < count; ++index) {
        std::string key;
        fd_file_info info;
        if (!reader.text(key).record(info))
            return false;
        // As in the stored map: only files that file delivery put below its roots, and that are still there.
        if (!below_a_delivery_root(info.location) || !ozu_utils::fileExists(info.location)) {
            into.erase(key);
            continue;
        }
        into.set(key, info);
    }
    std::uint64_t erased = 0;
    if (!reader.u64(erased) || erased > stream.remaining())
        return false;
    for (std::uint64_t index = 0; index < erased; ++index) {
        std::string key;
        if (!reader.text(key))
            return false;
        into.erase(key);
    }
    if (version != numbered_record_version)
        return true;
    std::map<std::int32_t, std::string> numbered;
    if (!unpack_ids(stream, numbered))
        return false;
    if (ids)
        *ids = std::move(numbered);
    return true;
}

bool fd_file_store::replay_log(const std::string& md5, served_file_map& into, bool* applied_whole,
                               std::map<std::int32_t, std::string>* ids)
{
    bool log_damaged = false;
    const std::vector<std::string> records = _log.read(md5, log_damaged);
    std::size_t replayed = 0;
    while (replayed < records.size() && replay(records[replayed], into, ids))
        ++replayed;
    if (replayed < records.size())
        OZU_ERROR(_logger, "The log of changes ", _log.path(), " is damaged: its record ", replayed,
                  " does not read; it and the ", records.size() - replayed - 1, " after it are dropped");
    if (applied_whole)
        *applied_whole = replayed == records.size();
    return !records.empty() || log_damaged;
}

bool fd_file_store::storeContentInRFSFile(const std::string& name, const std::string& content)
{
    OZU_DEBUG(_logger, "storeContentInRFSFile() invoked for path", name);
    const bool stored = csw::base::reliable_data_storage::get_instance().store(name, content);
    // A failure is the caller's to tell, once while the writes fail, with the storage's cause, which outlives the line.
    const std::uint32_t cause = csw::base::file::get_last_error();
    OZU_DEBUG(_logger, "storeContentInRFSFile() leaving with value ", stored);
    csw::base::file::set_last_error(cause);
    return stored;
}

bool fd_file_store::getFileContentFromRFSFile(const std::string& name, std::string& content,
                                              csw::base::read_fault* fault)
{
    OZU_DEBUG(_logger, "getFileContentFromRFSFile() invoked for path", name);
    const auto result = csw::base::reliable_data_storage::get_instance().retrieve(name, content, max_map_bytes, fault);
    const bool read = result == csw::base::retrieve_result::ok;
    if (!read)
        OZU_DEBUG(_logger, "getFileContentFromRFSFile() failure with reliable_data_retrieve ",
                  static_cast<int>(result));
    OZU_DEBUG(_logger, "getFileContentFromRFSFile() leaving with value ", read);
    return read;
}

void fd_file_store::loadURILocationMapFromFile()
{
    OZU_DEBUG(_logger, "loadURILocationMapFromFile() invoked ");
    // The files of an earlier run in this process are known again only as far as this stored map holds them.
    fdt_http_map().clear();
    const std::string name = getRFSFilePath();
    std::string content;
    csw::base::read_fault fault = csw::base::read_fault::none;
    // The storage layer's own line for a damaged file shows only at its debug levels: the store says so itself, once.
    const auto drop = [&](const char* why) {
        OZU_ERROR(_logger, "The stored map of served files ", name, " is damaged: ", why);
    };
    const csw::base::scope_lock lock(_persist_mutex);
    _stored_bytes = 0;
    _numbered_ids.clear();
    _apart.clear();
    _ids_due = false;
    _numbered_while_unread = false;
    csw::base::file::set_last_error(0);
    if (!getFileContentFromRFSFile(name, content, &fault)) {
        if (fault == csw::base::read_fault::unreadable) {
            // A passing cause says nothing of the file, which may be sound: it stays as it is, with its log, until
            // the first write reads it again.
            OZU_ERROR(_logger, "The stored map of served files ", name, " cannot be read now (error ",
                      csw::base::file::get_last_error(),
                      "): it is kept, no entry is restored, and the first change reads it again");
            _stored_map_unread = true;
            return;
        }
        // A first start finds neither the map nor its log, and says nothing. A log is begun only after its map was
        // stored: one without it tells of a map that was lost. The log follows nothing now.
        OZU_DEBUG(_logger, "loadURILocationMapFromFile() read no data from RFS . RFS Path is  ", name);
        // A map that holds nothing to keep goes with its line, so that a later start does not find it again.
        if (fault != csw::base::read_fault::none) {
            drop("its MD5 does not match; no entry is restored");
            csw::base::reliable_data_storage::get_instance().remove(name);
        } else if (!_log.path().empty() && ozu_utils::fileExists(_log.path()))
            drop("it is missing while its log of changes is there; no entry is restored");
        _log.remove();
        return;
    }
    if (content.empty()) {
        OZU_DEBUG(_logger, "loadURILocationMapFromFile() RFS file is present but empty. RFS Path is  ", name);
        drop("it is empty");
        csw::base::reliable_data_storage::get_instance().remove(name);
        _log.remove();
        return;
    }
    const std::string md5 = csw::base::reliable_data_storage::compute_md5(content);
    const std::size_t bytes = content.size();
    csw::base::byte_stream_reader reader(std::move(content));
    std::map<std::string, std::set<std::string>> apart;
    const bool whole = unpack(reader, _uri_location_map, &_numbered_ids, &apart);
    if (!whole) {
        drop("it is cut short or malformed; the entries before the damage are kept");
        _log.remove();
        map_every_file();
        return;
    }
    _stored_bytes = bytes;
    bool applied_whole = false;
    const bool replayed = replay_log(md5, _uri_location_map, &applied_whole, &_numbered_ids);
    // Those set apart by a late read of a life that ended before their service's bind was stored, told once the
    // gateway listens (`on_ids_apart`).
    keep_still_apart(apart, _uri_location_map);
    _apart = std::move(apart);
    map_every_file();
    if (replayed) {
        // The replayed map is written whole, and the log begins anew after it. While it cannot be written, the log
        // that it was read with takes the changes after its records, when every one of them applied.
        _rewriting_loaded = true;
        persistURILocationMapToFile();
        _rewriting_loaded = false;
        // A whole write that succeeds begins the log anew, and leaves nothing of the read to resume. A log with a
        // record that did not apply takes nothing past it, but the entries restored before it reach the device.
        if (!_log.table_unchanged()) {
            if (applied_whole)
                _log.resume_after_failed_write();
            else
                _log.sync_after_failed_write();
        }
    } else {
        _log.restart(md5);
    }
    OZU_DEBUG(_logger, "loadURILocationMapFromFile() leaving ");
}

} // namespace ozu
