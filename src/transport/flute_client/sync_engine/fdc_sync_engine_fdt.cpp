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

const fdt_instance& newest_instance(const std::vector<fdt_instance>& instances)
{
    const fdt_instance* chosen = &instances.front();
    for (const fdt_instance& instance : instances) {
        if (instance.instance_id > chosen->instance_id ||
            chosen->instance_id - instance.instance_id >= instance_wrap_window)
            chosen = &instance;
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

bool carries_toi(const fd_entry& entry, std::uint64_t toi)
{
    const auto& tois = entry._elid.toi_list;
    return std::find(tois.begin(), tois.end(), toi) != tois.end();
}

void refresh_times(fd_entry& entry, const csw::base::time_spec& expiry, const csw::base::time_spec& now)
{
    entry._expiry_time = entry._elid._expiry_time = expiry;
    entry._arrival_time = entry._elid._arrival_time = now;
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
    // An instance may name a hundred thousand files: it is copied only to leave out those that have expired.
    std::vector<fdt_instance> copy;
    const bool some_expired = std::any_of(instances.begin(), instances.end(),
                                          [&](const fdt_instance& instance) { return expiry_of(instance) < now; });
    if (some_expired) {
        copy = instances;
        remove_expired_instances(session, copy, now);
    }
    const std::vector<fdt_instance>& unexpired = some_expired ? copy : instances;
    if (unexpired.empty()) {
        OZU_DEBUG(_logger, "SE process_fdt size is 0 for : ", session.address);
        return;
    }

    const fdt_instance& chosen = newest_instance(unexpired);
    const csw::base::time_spec expiry = expiry_of(chosen);
    OZU_DEBUG(_logger, "SE going to use FDT instance: ", chosen.instance_id, " for session: ", session.address);
    OZU_INFO(_logger, "Adding File entries from fdt Instance : ", chosen.instance_id, " and expiry ", expiry.seconds);
    if (is_duplicate_fdt(session, unexpired, now))
        return;
    apply_files(session, data, chosen, expiry, now);
    if (data._persist)
        persist();
}

/// An instance adds no more entries than a session holds, and takes each location and each TOI from its first File
/// element alone: however many files it names, it costs the layers above no more than a session's worth of news.
void FDSyncEngineImpl::apply_files(const session_id& key, session_data& session, const fdt_instance& instance,
                                   const csw::base::time_spec& expiry, const csw::base::time_spec& now)
{
    std::set<std::string_view> locations;
    std::set<std::uint64_t> tois;
    std::size_t added = 0;
    std::size_t repeated = 0;
    std::size_t left_out = 0;
    for (const fdt_file_entry& file : instance.files) {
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
    if (repeated != 0)
        OZU_SOME_LOG(session._repeated_files_lines, _logger, warn, "FDT instance ", instance.instance_id,
                     " of session ", key, " names ", repeated,
                     " files by a location or a TOI that an earlier File of it has: only the first is taken");
    if (left_out != 0)
        OZU_SOME_LOG(session._left_out_files_lines, _logger, warn, "FDT instance ", instance.instance_id,
                     " of session ", key, " names more new files than the ", max_entries,
                     " that a session holds: ", left_out, " are left out");
}

void FDSyncEngineImpl::remove_expired_instances(const session_id& key, std::vector<fdt_instance>& instances,
                                                const csw::base::time_spec& now) const
{
    const auto expired = [&](const fdt_instance& instance) {
        const csw::base::time_spec expiry = expiry_of(instance);
        if (!(expiry < now))
            return false;
        OZU_DEBUG(_logger, "SE removing expired FDT for session: ", key.address, " with expiry time : ", expiry.seconds,
                  " current: ", now.seconds);
        return true;
    };
    instances.erase(std::remove_if(instances.begin(), instances.end(), expired), instances.end());
}

bool FDSyncEngineImpl::is_duplicate_fdt(const session_id& key, const std::vector<fdt_instance>& instances,
                                        const csw::base::time_spec& now)
{
    const auto session = _sessionMap.find(key);
    if (session == _sessionMap.end()) {
        OZU_ERROR(_logger, "ignoring process fdt for : ", key.address, " not found!");
        return false;
    }
    if (instances.empty()) {
        OZU_ERROR(_logger, "Not found fdt");
        return false;
    }
    const fdt_instance& first = instances.front();
    const auto stored = session->second._instance_map.find(first.instance_id);
    if (stored == session->second._instance_map.end()) {
        OZU_DEBUG(_logger, " couldn't find Duplicate FDT instance for Updating expiry instance : ", first.instance_id);
        return false;
    }
    OZU_INFO(_logger, "Found duplicate FDT instance : ", first.instance_id, " update arrival time ");
    for (const entry_ptr& entry : stored->second) {
        entry->_arrival_time = now;
        entry->_expiry_time = expiry_of(first);
        // A window has started since: the instance is to be processed in full, and its files announced again.
        if (entry->_fdt_state == FDT_INACTIVE)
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
    const entry_list entries = session._fd_entry_list; // The receiver of an announcement may delete an entry.
    for (const entry_ptr& entry : entries) {
        auto& tois = entry->_elid.toi_list;
        const auto toi = std::find(tois.begin(), tois.end(), file.toi);
        if (entry->_location == file.content_location || toi == tois.end())
            continue;
        OZU_INFO(_logger, "SE: TOI ", file.toi, " is no longer ", entry->_location, "'s: the FDT gives it to ",
                 file.content_location);
        tois.erase(toi);
        // As for a new TOI: whoever holds the element, and a running download, learn the list without it.
        if (entry->_state == entry_state::INIT || entry->_state == entry_state::DOWNLOADING)
            announce_available(*entry);
    }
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
        refresh_times(*entry, expiry, now);
        OZU_DEBUG(_logger, "_state: ", entry->_state, "_fdt_state: ", entry->_fdt_state);
        if (entry->_state != entry_state::WINDOW_ENDED && entry->_fdt_state != FDT_INACTIVE)
            return;
        OZU_DEBUG(_logger, "SE: same URI, same MD5 and same TOI");
        if (entry->_state == entry_state::WINDOW_ENDED)
            entry->_state = entry_state::INIT;
        entry->_fdt_state = 0;
        announce_available(*entry);
        return;
    }
    // The same file in another carousel: a running download takes the new TOI on.
    OZU_DEBUG(_logger, "SE: same URI, same MD5 and different TOI ", file.toi);
    tois.push_back(file.toi);
    while (tois.size() > max_tois_per_entry) {
        OZU_INFO(_logger, "SE: dropping TOI ", tois.front(), " of ", entry->_location, ": only the newest ",
                 max_tois_per_entry, " TOIs of a file are kept");
        tois.erase(tois.begin());
    }
    entry->_elid.cache_directive = {file.no_cache, file.max_stale, file.expires};
    OZU_DEBUG(_logger, "SE: size of toi_list : ", entry->_elid.toi_list.size());
    if (entry->_state != entry_state::DOWNLOADING)
        entry->_state = entry_state::INIT;
    refresh_times(*entry, expiry, now);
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
    refresh_times(*entry, expiry, now);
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
    entry->_base_url_1 = file.base_url_1;
    entry->_base_url_2 = file.base_url_2;
    entry->_alternate_location_1 = file.alternate_location_1;
    entry->_alternate_location_2 = file.alternate_location_2;
    entry->_etag = file.etag;

    el_id& element = entry->_elid;
    element._handle = entry->_handle;
    element._session_address = key.address;
    element._tsi = key.tsi;
    element._channel = entry->_channel;
    element.toi_list = {file.toi};
    element._md5 = entry->_md5;
    element.cache_directive = {file.no_cache, file.max_stale, file.expires};
    refresh_times(*entry, expiry, now);
    OZU_DEBUG(_logger, "cache_directive : expires ", file.expires);
    OZU_DEBUG(_logger, "cache_directive : max_stale ", file.max_stale ? 1 : 0);
    OZU_DEBUG(_logger, "cache_directive : no_cache ", file.no_cache ? 1 : 0);

    session._fd_entry_list.push_back(entry);
    session._location_map[entry->_location] = entry;
    session._element_map[element._handle] = entry;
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
    if (session._fd_entry_list.size() < max_entries)
        return;
    const entry_list entries = session._fd_entry_list;
    for (const entry_ptr& entry : entries) {
        if (entry->_state != entry_state::COMPLETED)
            continue;
        remove_fdt_entry(session, entry->_location);
        OZU_DEBUG(_logger, " Max fdt reached and removing the oldest fdt from the list");
    }
    while (session._fd_entry_list.size() >= max_entries) {
        const auto& list = session._fd_entry_list;
        const entry_ptr oldest =
            *std::min_element(list.begin(), list.end(), [](const entry_ptr& a, const entry_ptr& b) {
                return a->_arrival_time < b->_arrival_time;
            });
        announce_removed(*oldest);
        remove_fdt_entry(session, oldest->_location);
        OZU_DEBUG(_logger, " Max fdt reached and removing the oldest fdt from the list");
    }
}

} // namespace fdc::se
