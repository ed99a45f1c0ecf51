#include "transport/flute_client/interface/fdc_utils.h"
#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"

#include <algorithm>
#include <string_view>

// The entries that made room in a session's table before their files were whole. A sender may announce new files
// faster than their captures end: the table keeps its bound, and each such file goes on as an entry of the table would,
// to its FDT's expiry and then to repair, instead of being dropped while it downloads.

namespace fdc::se {
namespace {

std::size_t bytes_of(const std::vector<std::string>& texts)
{
    std::size_t bytes = 0;
    for (const std::string& text : texts)
        bytes += sizeof(std::string) + text.size();
    return bytes;
}

std::size_t bytes_of(const std::vector<alternate_location>& groups)
{
    std::size_t bytes = 0;
    for (const alternate_location& group : groups)
        bytes += sizeof(alternate_location) + bytes_of(group.uris);
    return bytes;
}

/// What a pushed-out entry holds, about: its record, its texts, its key in the location map and its TOIs with their
/// index, and what its capture holds of its own and of its file. Only what stays as it is while the entry is out
/// counts, so that its removal takes back what its push added.
std::size_t pushed_out_bytes(const fd_entry& entry)
{
    constexpr std::size_t per_toi = sizeof(std::uint64_t) + 64; // in the list, and a node of the index
    const std::uint64_t file = std::max(entry._transfer_length, entry._content_length);
    return FDSyncEngineImpl::capture_own_share +
           static_cast<std::size_t>(std::min<std::uint64_t>(file, FDSyncEngineImpl::max_capture_share)) +
           sizeof(fd_entry) + 128 + 2 * entry._location.size() + entry._md5.size() + entry._md5_base64encoded.size() +
           entry._type.size() + entry._encoding.size() + entry._fec_info._Scheme_Specific_Info.size() +
           entry._etag.size() + bytes_of(entry._base_url_1) + bytes_of(entry._base_url_2) +
           bytes_of(entry._alternate_location_1) + bytes_of(entry._alternate_location_2) +
           FDSyncEngineImpl::max_tois_per_entry * per_toi;
}

bool waits_uncaptured(const fd_entry& entry)
{
    return entry._awaits_late_capture && !entry._captured && entry._state == entry_state::EXPIRED;
}

void erase_toi(std::multimap<std::uint64_t, std::uint32_t>& tois, std::uint64_t toi, std::uint32_t handle)
{
    const auto [first, last] = tois.equal_range(toi);
    const auto found = std::find_if(first, last, [&](const auto& each) { return each.second == handle; });
    if (found != last)
        tois.erase(found);
}

} // namespace

void FDSyncEngineImpl::push_out(session_data& session, const entry_ptr& given)
{
    const entry_ptr entry = given; // NOLINT(performance-unnecessary-copy-initialization): the table lets go of it
    const std::uint32_t handle = entry->_elid._handle;
    OZU_DEBUG(_logger, "SE: ", entry->_location, " leaves the table of session ", session._key,
              " before its file is whole, and stays for its capture");
    session._fd_entry_list.erase(entry);
    if (const auto instance = session._instance_map.find(entry->_instance); instance != session._instance_map.end()) {
        auto& entries = instance->second;
        entries.erase(std::remove(entries.begin(), entries.end(), entry), entries.end());
        if (entries.empty())
            session._instance_map.erase(instance);
    }
    session._pushed_out.emplace(handle, entry);
    if (entry->_state == entry_state::INIT)
        session._pushed_out_init.insert(handle);
    for (const std::uint64_t toi : entry->_elid.toi_list)
        session._pushed_out_tois.emplace(toi, handle);
    if (waits_uncaptured(*entry))
        session._pushed_out_waiting.insert(handle);
    const std::size_t before = session._pushed_out_bytes;
    session._pushed_out_bytes += pushed_out_bytes(*entry);
    pushed_out_counted(session, before);
    mark_changed(session._key);
    keep_pushed_out_bounds(session);
}

void FDSyncEngineImpl::pushed_out_counted(const session_data& session, std::size_t before)
{
    if (before != 0)
        _pushed_out_by_bytes.erase({before, session._key});
    if (session._pushed_out_bytes != 0)
        _pushed_out_by_bytes.emplace(session._pushed_out_bytes, session._key);
    _pushed_out_total = _pushed_out_total - before + session._pushed_out_bytes;
}

void FDSyncEngineImpl::keep_pushed_out_bounds(session_data& pushing)
{
    for (;;) {
        session_data* session = &pushing;
        const bool own = pushing._pushed_out_bytes > max_pushed_out_bytes;
        if (!own) {
            if (_pushed_out_total <= max_pushed_out_total_bytes || _pushed_out_by_bytes.empty())
                return;
            const auto most = _sessionMap.find(_pushed_out_by_bytes.rbegin()->second);
            if (most == _sessionMap.end() || most->second._pushed_out.empty())
                return;
            session = &most->second;
        }
        const entry_ptr oldest = first_to_go(*session);
        const bool waited = waits_uncaptured(*oldest);
        drop_pushed_out(*session, oldest->_elid._handle);
        if (waited) {
            OZU_DEBUG(_logger, "el_id: ", oldest->_elid, " goes: it waited uncaptured after its expiry");
            continue;
        }
        if (oldest->_state == entry_state::COMPLETED)
            continue;
        if (own)
            OZU_SOME_LOG(session->_pushed_out_lines, _logger, warn, "Session ", session->_key, " keeps at most ",
                         max_pushed_out_bytes,
                         " bytes of entries out of its table for their captures: ", oldest->_location,
                         ", the oldest, goes before its file is whole");
        else
            OZU_SOME_LOG(session->_pushed_out_lines, _logger, warn, "The sessions keep at most ",
                         max_pushed_out_total_bytes,
                         " bytes of entries out of their tables for their captures together: session ", session->_key,
                         ", which holds most, lets ", oldest->_location, ", its oldest, go before its file is whole");
        announce_removed(*oldest, true, cancel_reason::dropped);
    }
}

entry_ptr FDSyncEngineImpl::first_to_go(session_data& session)
{
    auto& waiting = session._pushed_out_waiting;
    for (auto handle = waiting.begin(); handle != waiting.end();) {
        const auto found = session._pushed_out.find(*handle);
        if (found != session._pushed_out.end() && waits_uncaptured(*found->second))
            return found->second;
        handle = waiting.erase(handle);
    }
    return session._pushed_out.begin()->second;
}

void FDSyncEngineImpl::take_back(session_data& session, const entry_ptr& given)
{
    const entry_ptr entry = given; // NOLINT(performance-unnecessary-copy-initialization): its maps let go of it
    OZU_DEBUG(_logger, "SE: ", entry->_location, " is named again, and goes back in the table of session ",
              session._key);
    const std::uint32_t handle = entry->_elid._handle;
    for (const std::uint64_t toi : entry->_elid.toi_list)
        erase_toi(session._pushed_out_tois, toi, handle);
    const std::size_t before = session._pushed_out_bytes;
    session._pushed_out_bytes -= pushed_out_bytes(*entry);
    pushed_out_counted(session, before);
    session._pushed_out.erase(handle);
    session._pushed_out_init.erase(handle);
    session._pushed_out_waiting.erase(handle);
    session._pushed_out_completed.erase(handle);
    make_room(session);
    session._fd_entry_list.push_back(entry);
    session._instance_map[entry->_instance].push_back(entry);
    mark_changed(session._key);
}

bool FDSyncEngineImpl::drop_pushed_out(session_data& session, std::uint32_t handle)
{
    const auto found = session._pushed_out.find(handle);
    if (found == session._pushed_out.end())
        return false;
    const entry_ptr entry = found->second;
    OZU_DEBUG(_logger, "SE: ", entry->_location, " of session ", session._key, " goes, out of its table");
    for (const std::uint64_t toi : entry->_elid.toi_list)
        erase_toi(session._pushed_out_tois, toi, handle);
    const std::size_t before = session._pushed_out_bytes;
    session._pushed_out_bytes -= pushed_out_bytes(*entry);
    pushed_out_counted(session, before);
    session._pushed_out.erase(found);
    session._pushed_out_init.erase(handle);
    session._pushed_out_waiting.erase(handle);
    session._pushed_out_completed.erase(handle);
    if (const auto located = session._location_map.find(entry->_location);
        located != session._location_map.end() && located->second == entry)
        session._location_map.erase(located);
    unindex_entry(session, *entry);
    session._element_map.erase(handle);
    session._whole_for.erase(handle);
    release_awaiting_repair(*entry);
    return true;
}

void FDSyncEngineImpl::release_pushed_out_toi(session_data& session, const fdt_file_entry& file)
{
    // The handles first: a receiver of the announcement may delete entries.
    std::vector<std::uint32_t> handles;
    const auto [first, last] = session._pushed_out_tois.equal_range(file.toi);
    for (auto each = first; each != last; ++each)
        handles.push_back(each->second);
    for (const std::uint32_t handle : handles) {
        const auto found = session._pushed_out.find(handle);
        if (found == session._pushed_out.end() || found->second->_location == file.content_location)
            continue;
        const entry_ptr entry = found->second;
        auto& tois = entry->_elid.toi_list;
        tois.erase(std::remove(tois.begin(), tois.end(), file.toi), tois.end());
        erase_toi(session._pushed_out_tois, file.toi, handle);
        OZU_INFO(_logger, "SE: TOI ", file.toi, " is no longer ", entry->_location, "'s: the FDT gives it to ",
                 file.content_location);
        if (entry->_state == entry_state::INIT || entry->_state == entry_state::DOWNLOADING)
            announce_available(*entry);
    }
}

void FDSyncEngineImpl::become_init(session_data& session, fd_entry& entry)
{
    entry._state = entry_state::INIT;
    session._fd_entry_list.became_init(entry);
    if (session._pushed_out.count(entry._elid._handle) != 0)
        session._pushed_out_init.insert(entry._elid._handle);
}

void FDSyncEngineImpl::drop_completed_pushed_out(session_data& session)
{
    // Taken out of the set first: a drop erases its handle there.
    std::vector<std::uint32_t> handles(session._pushed_out_completed.begin(), session._pushed_out_completed.end());
    session._pushed_out_completed.clear();
    for (const std::uint32_t handle : handles) {
        const auto found = session._pushed_out.find(handle);
        // One made whole by a late capture after its FDT expired stays to the end of its wait: no carousel carries it
        // any more, and the other late captures go to repair as that one did.
        if (found == session._pushed_out.end() || found->second->_state != entry_state::COMPLETED ||
            found->second->_awaits_late_capture)
            continue;
        OZU_DEBUG(_logger, "SE: ", found->second->_location, " is whole, and goes from those out of the table");
        drop_pushed_out(session, handle);
    }
}

entry_list FDSyncEngineImpl::init_entries(session_data& session)
{
    entry_list entries = session._fd_entry_list.init_entries();
    for (auto handle = session._pushed_out_init.begin(); handle != session._pushed_out_init.end();) {
        const auto found = session._pushed_out.find(*handle);
        if (found == session._pushed_out.end() || found->second->_state != entry_state::INIT) {
            handle = session._pushed_out_init.erase(handle);
            continue;
        }
        entries.push_back(found->second);
        ++handle;
    }
    return entries;
}

entry_list FDSyncEngineImpl::all_entries(const session_data& session)
{
    entry_list entries = session._fd_entry_list.copy();
    for (const auto& [handle, entry] : session._pushed_out)
        entries.push_back(entry);
    return entries;
}

entry_list FDSyncEngineImpl::overlapping_entries(const session_data& session, const std::string& node)
{
    if (node.empty())
        return all_entries(session);
    // Found by their locations: the empty one, each folder of the node with and without its final slash, the node
    // itself, and the range of the locations below it. A location that merely begins with the node's text ("news2" for
    // "news") lies outside that range, and costs nothing.
    std::vector<std::pair<std::uint64_t, const entry_ptr*>> in_table;
    std::vector<std::pair<std::uint64_t, const entry_ptr*>> out;
    const auto take = [&](const entry_ptr& entry) {
        if (session._pushed_out.count(entry->_elid._handle) != 0)
            out.emplace_back(entry->_elid._handle, &entry);
        else
            in_table.emplace_back(entry->_table_order, &entry);
    };
    std::string location;
    const auto take_location = [&](std::string_view each) {
        location.assign(each);
        if (const auto at = session._location_map.find(location); at != session._location_map.end())
            take(at->second);
    };
    take_location({});
    const auto [below, past] = utils::overlapping_paths(node, take_location);
    for (auto at = session._location_map.lower_bound(below), end = session._location_map.lower_bound(past); at != end;
         ++at)
        take(at->second);
    // The table's first, in its order; then those out of it, by handle.
    entry_list found;
    for (auto* found_of : {&in_table, &out}) {
        std::sort(found_of->begin(), found_of->end());
        found_of->erase(std::unique(found_of->begin(), found_of->end()), found_of->end());
        for (const auto& each : *found_of)
            found.push_back(*each.second);
    }
    return found;
}

bool FDSyncEngineImpl::remove_entry(session_data& session, const entry_ptr& entry)
{
    if (drop_pushed_out(session, entry->_elid._handle))
        return false;
    remove_fdt_entry(session, entry->_location);
    return true;
}

} // namespace fdc::se
