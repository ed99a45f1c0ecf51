#include "control/modem_link/interface/coordinated_time_service.h"
#include "transport/flute_client/interface/fdc_utils.h"
#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>

// How an FDT instance becomes the stored entries of its session.

namespace fdc::se {
namespace {

/// A lower instance id is the newer one when it lies this far below: the 20-bit counter has wrapped.
constexpr std::uint32_t instance_wrap_window = 21;

csw::base::time_spec expiry_of(const fdt_instance& instance)
{
    return {static_cast<std::int64_t>(expires_to_utc(instance.expires)), 0};
}

const fdt_instance& newest_instance(const std::vector<const fdt_instance*>& instances)
{
    const fdt_instance* chosen = instances.front();
    for (const fdt_instance* instance : instances) {
        if (instance->instance_id > chosen->instance_id ||
            chosen->instance_id - instance->instance_id >= instance_wrap_window)
            chosen = instance;
    }
    return *chosen;
}

/// Whether the file can go on from the symbols received so far. Symbols of another length would not fit in.
bool same_transmission(const fdt_file_entry& file, const fd_entry& stored)
{
    const fec_info& a = file.fec_info;
    const fec_info& b = stored._fec_info;
    return a._Encoding_ID == b._Encoding_ID && a._Instance_ID == b._Instance_ID &&
           a._Maximum_Source_Block_Length == b._Maximum_Source_Block_Length &&
           a._Encoding_Symbol_Length == b._Encoding_Symbol_Length &&
           a._Max_Number_of_Encoding_Symbols == b._Max_Number_of_Encoding_Symbols &&
           a._Scheme_Specific_Info == b._Scheme_Specific_Info && file.transfer_length == stored._transfer_length;
}

/// Whether nothing has ended the file's capture, or may yet start one: its window has not ended while it was untouched.
bool may_still_come(const fd_entry& entry)
{
    return entry._state == entry_state::INIT || entry._state == entry_state::DOWNLOADING ||
           entry._state == entry_state::EXPIRED;
}

bool carries_toi(const fd_entry& entry, std::uint64_t toi)
{
    const auto& tois = entry._elid.toi_list;
    return std::find(tois.begin(), tois.end(), toi) != tois.end();
}

/// A text of a File and its bound.
struct bounded_text
{
    const char* name = nullptr;
    std::size_t size = 0;
    std::size_t bound = 0;
};

/// The first text of a File that passes its bound; one without a name if none does.
bounded_text first_text_past_its_bound(const fdt_file_entry& file)
{
    using engine = FDSyncEngineImpl;
    const bounded_text texts[] = {
        {"Content-Location", file.content_location.size(), engine::max_uri_bytes},
        {"Content-Type", file.content_type.size(), engine::max_field_bytes},
        {"Content-Encoding", file.content_encoding.size(), engine::max_field_bytes},
        {"Content-MD5", file.md5.size(), engine::max_md5_hex},
        {"Content-MD5 in base64", file.md5_base64.size(), engine::max_md5_base64},
        {"FEC scheme-specific information", file.fec_info._Scheme_Specific_Info.size(), engine::max_field_bytes},
        {"ETag", file.etag.size(), engine::max_field_bytes},
    };
    for (const bounded_text& text : texts) {
        if (text.size > text.bound)
            return text;
    }
    return {};
}

/// The first URIs within the bounds; the others are counted in `left_out`. `room` is what the list may still take.
std::vector<std::string> bounded_uris(const std::vector<std::string>& uris, std::size_t& room, std::size_t& left_out)
{
    std::vector<std::string> kept;
    for (const std::string& uri : uris) {
        if (room == 0 || uri.size() > FDSyncEngineImpl::max_uri_bytes) {
            ++left_out;
            continue;
        }
        kept.push_back(uri);
        --room;
    }
    return kept;
}

std::vector<std::string> bounded_uris(const std::vector<std::string>& uris, std::size_t& left_out)
{
    std::size_t room = FDSyncEngineImpl::max_repair_uris;
    return bounded_uris(uris, room, left_out);
}

/// The groups of the first URIs within the bounds; a group left without a URI is left out, and counted with them.
std::vector<alternate_location> bounded_locations(const std::vector<alternate_location>& groups, std::size_t& left_out)
{
    std::vector<alternate_location> kept;
    std::size_t room = FDSyncEngineImpl::max_repair_uris;
    for (const alternate_location& group : groups) {
        alternate_location bounded{group.availability_time, bounded_uris(group.uris, room, left_out)};
        if (bounded.uris.empty())
            ++left_out;
        else
            kept.push_back(std::move(bounded));
    }
    return kept;
}

} // namespace

void FDSyncEngineImpl::process_fdt(const session_id& session, const std::vector<fdt_instance>& instances)
{
    OZU_DEBUG(_logger, "received fdt for session: ", session.address);
    const auto found = _sessionMap.find(session);
    if (found == _sessionMap.end()) {
        OZU_ERROR(_logger, "ignoring process fdt for : ", session.address, " not found!");
        return;
    }
    session_data& data = found->second;
    const csw::base::time_spec now = ozu::CoordinatedTimeService::now();
    const std::vector<const fdt_instance*> unexpired = unexpired_instances(session, instances, now);
    if (unexpired.empty()) {
        OZU_DEBUG(_logger, "SE process_fdt size is 0 for : ", session.address);
        return;
    }

    const fdt_instance& chosen = newest_instance(unexpired);
    const csw::base::time_spec expiry = expiry_of(chosen);
    OZU_DEBUG(_logger, "SE going to use FDT instance: ", chosen.instance_id, " for session: ", session.address);
    OZU_INFO(_logger, "Adding File entries from fdt Instance : ", chosen.instance_id, " and expiry ", expiry.seconds);
    // A repeat is skipped unless a node came since: the files of a new capture's path that the instance named before
    // it came were left out, and the instance may not change while the sender repeats it.
    if (is_duplicate_fdt(data, *unexpired.front(), now) && !data._node_added)
        return;
    data._node_added = false;
    apply_files(session, data, chosen, expiry, now);
    mark_changed(session);
    if (data._persist)
        persist_fdt_change();
}

/// An instance adds no more entries than a session holds, each within its bounds, and takes each location and each
/// TOI from its first File element alone: however many files it names, it costs the layers above no more than a
/// session's worth of news.
void FDSyncEngineImpl::apply_files(const session_id& key, session_data& session, const fdt_instance& instance,
                                   const csw::base::time_spec& expiry, const csw::base::time_spec& now)
{
    std::set<std::string_view> locations;
    std::set<std::uint64_t> tois;
    std::size_t added = 0;
    std::size_t repeated = 0;
    std::size_t left_out = 0;
    std::size_t refused = 0;
    bounded_text first_refused;
    _repair_uris_left_out = 0;
    for (const fdt_file_entry& file : instance.files) {
        if (const bounded_text passed = first_text_past_its_bound(file); passed.name != nullptr) {
            if (refused++ == 0)
                first_refused = passed;
            continue;
        }
        if (!locations.insert(file.content_location).second || !tois.insert(file.toi).second) {
            ++repeated;
            continue;
        }
        const bool is_new = session._location_map.count(file.content_location) == 0;
        if (is_new && added == max_entries) {
            ++left_out;
            continue;
        }
        process_file_entry(key, session, file, instance.instance_id, expiry, now);
        if (is_new && session._location_map.count(file.content_location) != 0)
            ++added;
    }
    if (refused != 0)
        OZU_WARN(_logger, "FDT instance ", instance.instance_id, " of session ", key, " names ", refused,
                 " files with a text past its bound, which are refused; the first has a ", first_refused.name, " of ",
                 first_refused.size, " bytes, of at most ", first_refused.bound);
    if (_repair_uris_left_out != 0)
        OZU_WARN(_logger, "FDT instance ", instance.instance_id, " of session ", key, " leaves ", _repair_uris_left_out,
                 " repair locations out of its entries: a URI longer than ", max_uri_bytes, " bytes, one past the ",
                 max_repair_uris, " that each list of a file keeps, or a group without one");
    if (repeated != 0)
        OZU_SOME_LOG(session._repeated_files_lines, _logger, warn, "FDT instance ", instance.instance_id,
                     " of session ", key, " names ", repeated,
                     " files by a location or a TOI that an earlier File of it has: only the first is taken");
    if (left_out != 0)
        OZU_SOME_LOG(session._left_out_files_lines, _logger, warn, "FDT instance ", instance.instance_id,
                     " of session ", key, " names more new files than the ", max_entries,
                     " that a session holds: ", left_out, " are left out");
}

std::vector<const fdt_instance*> FDSyncEngineImpl::unexpired_instances(const session_id& key,
                                                                       const std::vector<fdt_instance>& instances,
                                                                       const csw::base::time_spec& now) const
{
    std::vector<const fdt_instance*> unexpired;
    for (const fdt_instance& instance : instances) {
        const csw::base::time_spec expiry = expiry_of(instance);
        if (!(expiry < now)) {
            unexpired.push_back(&instance);
            continue;
        }
        OZU_DEBUG(_logger, "SE removing expired FDT for session: ", key.address, " with expiry time : ", expiry.seconds,
                  " current: ", now.seconds);
    }
    return unexpired;
}

bool FDSyncEngineImpl::is_duplicate_fdt(session_data& session, const fdt_instance& first,
                                        const csw::base::time_spec& now)
{
    const auto stored = session._instance_map.find(first.instance_id);
    if (stored == session._instance_map.end()) {
        OZU_DEBUG(_logger, " couldn't find Duplicate FDT instance for Updating expiry instance : ", first.instance_id);
        return false;
    }
    OZU_INFO(_logger, "Found duplicate FDT instance : ", first.instance_id, " update arrival time ");
    for (const entry_ptr& entry : stored->second) {
        entry->_arrival_time = now;
        unindex_entry(session, *entry);
        entry->_expiry_time = expiry_of(first);
        index_entry(session, *entry);
        session._fd_entry_list.touch(*entry); // stored with the session's next change
        // A window has started since, or a file of it that nothing captured waits after its expiry for a late capture
        // and is on the air again: the instance is to be processed in full, and its files announced again.
        if (entry->_fdt_window != session._windows_started || (entry->_awaits_late_capture && !entry->_captured))
            return false;
    }
    return true;
}

void FDSyncEngineImpl::process_file_entry(const session_id& key, session_data& session, const fdt_file_entry& file,
                                          std::uint32_t instance_id, const csw::base::time_spec& expiry,
                                          const csw::base::time_spec& now)
{
    release_toi(session, file);
    const auto found = session._location_map.find(file.content_location);
    if (found == session._location_map.end()) {
        OZU_INFO(_logger, "New FDT Entry , create element and notify :", file.content_location);
        add_fdt_entry(key, session, file, expiry, now, instance_id);
        return;
    }
    const entry_ptr stored = found->second;
    if (session._pushed_out.count(stored->_elid._handle) != 0)
        take_back(session, stored);
    OZU_INFO(_logger, "Duplicate fdt entry :", file.content_location);
    const bool new_md5 = !file.md5.empty();
    const bool old_md5 = !stored->_md5.empty();
    if (new_md5 && old_md5 && file.md5 == stored->_md5) {
        if (same_transmission(file, *stored))
            update_entry_same_md5(session, file, expiry, now);
        else
            OZU_ERROR(_logger, "either fec info or transfer length are not equal");
    } else if (new_md5 || old_md5) {
        const char* const reason = new_md5 && !old_md5 ? "SE: same URI, NO MD5" : "SE: same URI, different MD5";
        replace_entry(key, session, stored, file, instance_id, expiry, now, reason);
    } else if (update_entry_no_md5(session, file, expiry, now)) {
        OZU_DEBUG(_logger, "NO MD5 and Same TOI ");
    } else {
        remove_fdt_entry(session, file.content_location);
        add_fdt_entry(key, session, file, expiry, now, instance_id);
    }
}

void FDSyncEngineImpl::release_toi(session_data& session, const fdt_file_entry& file)
{
    // Copies of the pointers, as the receiver of an announcement may delete an entry.
    for (const entry_ptr& entry : session._fd_entry_list.carrying(file.toi)) {
        auto& tois = entry->_elid.toi_list;
        const auto toi = std::find(tois.begin(), tois.end(), file.toi);
        if (entry->_location == file.content_location || toi == tois.end())
            continue;
        OZU_INFO(_logger, "SE: TOI ", file.toi, " is no longer ", entry->_location, "'s: the FDT gives it to ",
                 file.content_location);
        session._fd_entry_list.drop_toi(entry, toi);
        // As for a new TOI: whoever holds the element, and a running download, learn the list without it.
        if (entry->_state == entry_state::INIT || entry->_state == entry_state::DOWNLOADING)
            announce_available(*entry);
    }
    release_pushed_out_toi(session, file);
}

void FDSyncEngineImpl::replace_entry(const session_id& key, session_data& session, const entry_ptr& stored,
                                     const fdt_file_entry& file, std::uint32_t instance_id,
                                     const csw::base::time_spec& expiry, const csw::base::time_spec& now,
                                     const char* reason)
{
    // Held, as the receiver of the announcement may delete the entry.
    const entry_ptr old = stored; // NOLINT(performance-unnecessary-copy-initialization)
    if (old->_state != entry_state::COMPLETED) {
        OZU_DEBUG(_logger, reason);
        announce_removed(*old);
        remove_fdt_entry(session, old->_location);
    } else {
        delete_fdt_entry(el_id(old->_elid));
    }
    add_fdt_entry(key, session, file, expiry, now, instance_id);
}

void FDSyncEngineImpl::update_entry_same_md5(session_data& session, const fdt_file_entry& file,
                                             const csw::base::time_spec& expiry, const csw::base::time_spec& now)
{
    const auto found = session._location_map.find(file.content_location);
    if (found == session._location_map.end())
        return;
    const entry_ptr entry = found->second;
    auto& tois = entry->_elid.toi_list;
    if (const auto named = std::find(tois.begin(), tois.end(), file.toi); named != tois.end()) {
        OZU_DEBUG(_logger, "SE: same URI, same MD5 and same TOI : Broadcast window still active");
        // The TOI is in use again: the bound below drops the TOIs that the FDT has named least lately.
        std::rotate(named, std::next(named), tois.end());
        refresh_times(session, *entry, expiry, now);
        OZU_DEBUG(_logger, "_state: ", entry->_state, "_fdt_window: ", entry->_fdt_window, " of ",
                  session._windows_started);
        const bool offered_anew = end_late_wait(session, *entry);
        if (!offered_anew && entry->_state != entry_state::WINDOW_ENDED &&
            entry->_fdt_window == session._windows_started)
            return;
        OZU_DEBUG(_logger, "SE: same URI, same MD5 and same TOI");
        if (entry->_state == entry_state::WINDOW_ENDED)
            become_init(session, *entry);
        entry->_fdt_window = session._windows_started;
        announce_available(*entry);
        return;
    }
    // The same file in another carousel: a running download takes the new TOI on.
    OZU_DEBUG(_logger, "SE: same URI, same MD5 and different TOI ", file.toi);
    session._fd_entry_list.add_toi(entry, file.toi);
    while (tois.size() > max_tois_per_entry) {
        OZU_INFO(_logger, "SE: dropping TOI ", tois.front(), " of ", entry->_location, ": only the newest ",
                 max_tois_per_entry, " TOIs of a file are kept");
        session._fd_entry_list.drop_toi(entry, tois.begin());
    }
    entry->_elid.cache_directive = {file.no_cache, file.max_stale, file.expires};
    OZU_DEBUG(_logger, "SE: size of toi_list : ", entry->_elid.toi_list.size());
    end_late_wait(session, *entry);
    if (entry->_state != entry_state::DOWNLOADING)
        become_init(session, *entry);
    refresh_times(session, *entry, expiry, now);
    announce_available(*entry);
}

bool FDSyncEngineImpl::update_entry_no_md5(session_data& session, const fdt_file_entry& file,
                                           const csw::base::time_spec& expiry, const csw::base::time_spec& now)
{
    const auto found = session._location_map.find(file.content_location);
    if (found == session._location_map.end())
        return false;
    const entry_ptr entry = found->second;
    const bool same_toi = carries_toi(*entry, file.toi);
    if (!same_toi || !same_transmission(file, *entry)) {
        if (same_toi)
            OZU_ERROR(_logger, "either fec info or transfer length are not equal");
        OZU_DEBUG(_logger, "SE: same URI, NO MD5 and different TOI ", file.toi);
        if (entry->_state != entry_state::COMPLETED)
            announce_removed(*entry);
        return false;
    }
    OZU_DEBUG(_logger, "SE: same URI, same MD5 and same TOI : Broadcast window still active");
    refresh_times(session, *entry, expiry, now);
    if (end_late_wait(session, *entry)) {
        announce_available(*entry); // on the air again, under the handle that its late captures name
        return true;
    }
    switch (entry->_state) {
    case entry_state::WINDOW_ENDED:
        OZU_DEBUG(_logger, "SE: same URI, same MD5 and same TOI");
        announce_removed(*entry);
        return false;
    case entry_state::EXPIRED:
        return false;
    default: // a running download goes on, as with an MD5
        OZU_DEBUG(_logger, "SE: Same URI, Same MD5, download completed or in progress");
        return true;
    }
}

void FDSyncEngineImpl::add_fdt_entry(const session_id& key, session_data& session, const fdt_file_entry& file,
                                     const csw::base::time_spec& expiry, const csw::base::time_spec& now,
                                     std::uint32_t instance_id)
{
    const auto node = std::find_if(session._nodes.begin(), session._nodes.end(), [&](const monitored_node& monitored) {
        return monitored.refcount != 0 && utils::paths_overlap(monitored.node, file.content_location);
    });
    if (node == session._nodes.end())
        return;
    OZU_DEBUG(_logger, "Node matched FDT update element ", file.content_location);
    make_room(session);

    const auto entry = std::make_shared<fd_entry>();
    entry->_fdt_window = session._windows_started;
    entry->_instance = instance_id;
    entry->_location = file.content_location;
    entry->_channel = file.channel;
    entry->_md5 = file.md5;
    entry->_md5_base64encoded = file.md5_base64;
    entry->_content_length = file.content_length;
    entry->_transfer_length = file.transfer_length;
    entry->_type = file.content_type;
    entry->_encoding = file.content_encoding;
    entry->_fec_info = file.fec_info;
    entry->_present = file.present;
    entry->_assigned = true;
    entry->_handle = ++_handle_counter;
    note_given_handle(entry->_handle);
    entry->_base_url_1 = bounded_uris(file.base_url_1, _repair_uris_left_out);
    entry->_base_url_2 = bounded_uris(file.base_url_2, _repair_uris_left_out);
    entry->_alternate_location_1 = bounded_locations(file.alternate_location_1, _repair_uris_left_out);
    entry->_alternate_location_2 = bounded_locations(file.alternate_location_2, _repair_uris_left_out);
    entry->_etag = file.etag;

    el_id& element = entry->_elid;
    element._handle = entry->_handle;
    element._session_address = key.address;
    element._tsi = key.tsi;
    element._channel = entry->_channel;
    element.toi_list = {file.toi};
    element._md5 = entry->_md5;
    element.cache_directive = {file.no_cache, file.max_stale, file.expires};
    refresh_times(session, *entry, expiry, now);
    OZU_DEBUG(_logger, "cache_directive : expires ", file.expires);
    OZU_DEBUG(_logger, "cache_directive : max_stale ", file.max_stale ? 1 : 0);
    OZU_DEBUG(_logger, "cache_directive : no_cache ", file.no_cache ? 1 : 0);

    session._fd_entry_list.push_back(entry);
    session._location_map[entry->_location] = entry;
    session._element_map[element._handle] = entry;
    index_entry(session, *entry);
    auto& instance = session._instance_map[instance_id];
    if (instance.empty())
        OZU_DEBUG(_logger, "Adding new  FDT entry for ", entry->_location);
    else
        OZU_DEBUG(_logger, "Adding file to existing FDT entry :", entry->_location);
    instance.push_back(entry);
    OZU_INFO(_logger, "SE file_available with el_id: ", element);
    announce_available(*entry);
}

void FDSyncEngineImpl::make_room(session_data& session)
{
    entry_table& table = session._fd_entry_list;
    if (table.size() < max_entries)
        return;
    // The files whole out of the table go first, as the table's own completed entries do below.
    drop_completed_pushed_out(session);
    // Copies of the pointers, as the receiver of an announcement may delete entries: those gone meanwhile are passed.
    std::vector<entry_ptr> completed;
    for (const entry_ptr& entry : table) {
        if (entry->_state == entry_state::COMPLETED)
            completed.push_back(entry);
    }
    for (const entry_ptr& entry : completed) {
        if (table.contains(entry))
            remove_table_entry(session, entry);
        OZU_DEBUG(_logger, " Max fdt reached and removing the oldest fdt from the list");
    }
    if (table.size() < max_entries)
        return;
    std::vector<entry_ptr> by_arrival(table.begin(), table.end());
    std::stable_sort(by_arrival.begin(), by_arrival.end(),
                     [](const entry_ptr& a, const entry_ptr& b) { return a->_arrival_time < b->_arrival_time; });
    for (const entry_ptr& oldest : by_arrival) {
        if (table.size() < max_entries)
            break;
        if (!table.contains(oldest))
            continue;
        OZU_DEBUG(_logger, " Max fdt reached and removing the oldest fdt from the list");
        // A file that may still come, over the air or by repair, goes on outside the table.
        if (may_still_come(*oldest)) {
            push_out(session, oldest);
            continue;
        }
        announce_removed(*oldest);
        if (table.contains(oldest))
            remove_table_entry(session, oldest);
    }
}

} // namespace fdc::se
