#include "services/file_delivery/store/fd_file_store.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/vkosal/debug.h"
#include "services/file_delivery/interface/fdt_http_map.h"
#include "services/file_delivery/store/fd_storage_manager.h"
#include "services/file_delivery/store/fd_store_log_events.h"
#include "services/file_delivery/store/met.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>
#include <unordered_set>

namespace ozu {
namespace {

namespace file = csw::base::file;
using csw::base::scope_lock;

constexpr char cleanup_root[] = "FDRoot/";

} // namespace

// The store.

fd_file_store::fd_file_store(ozu_manager_component_interface* manager,
                             csw::base::shared_ptr<csw::base::io_service> loop,
                             ComponentNotificationCallbackInterface* reports)
    : OZUComponent(reports),
      _logger(csw::logging::get_logger(log_tag::ozu_bcdgw)),
      _loop(std::move(loop)),
      _manager(manager),
      _log(_logger),
      _inbox(this, _loop)
{
    OZU_INFO(_logger, "New FD_file_store constructor called");
    _log.set_table_name(getRFSFilePath());
    loadURILocationMapFromFile();
}

fd_file_store::~fd_file_store()
{
    _inbox.close();
    _fdsmgr.reset();
}

void fd_file_store::set_storage_manager_source(storage_manager_source source)
{
    const scope_lock lock(_source_mutex);
    _storage_manager_source = std::move(source);
}

csw::base::shared_ptr<storage_manager_interface> fd_file_store::getStorageManagerInterface() const
{
    storage_manager_source source;
    {
        const scope_lock lock(_source_mutex);
        source = _storage_manager_source;
    }
    if (!source) {
        OZU_ERROR(_logger, "getStorageManagerInterface() myFDGW_FDMFactory is nil");
        return nullptr;
    }
    return source();
}

void fd_file_store::init()
{
    const OzuParamsManager* const parameters = OzuParamsManager::getInstance();
    if (!parameters)
        OZU_ERROR(_logger, "No parameters manager: the cleanup runs at its least period");
    const std::uint32_t period = parameters ? parameters->getSegmentCleaningInterval() : 0;
    {
        const csw::base::scope_lock lock(_persist_mutex);
        _ended = false; // a reset store begins again here
    }
    _fdsmgr = std::make_unique<fd_storage_manager>(*this, _loop, period);
    delete_stray_files();
    // Entries restored from the stored map age as any other.
    if (_uri_location_map.size() > 0)
        _fdsmgr->start_cleanup_activity();
    setStateInitialized(corruptionDetectionEnum::none);
}

void fd_file_store::start(const corruption_set&)
{
    {
        const csw::base::scope_lock lock(_persist_mutex);
        _ended = false;
    }
    setStateStarted();
}

void fd_file_store::shutdown()
{
    {
        const csw::base::scope_lock lock(_persist_mutex);
        _ended = true;
        if (_pacing.owed_at_end())
            persistURILocationMapToFile();
        _retry_timer.stop();
        _pacing.timer_stopped();
    }
    setStateShut();
}

void fd_file_store::reset()
{
    {
        const csw::base::scope_lock lock(_persist_mutex);
        _ended = true;
        _retry_timer.stop();
        _pacing.timer_stopped();
    }
    set_storage_manager_source(nullptr);
}

void fd_file_store::delete_stray_files()
{
    const auto storage = getStorageManagerInterface();
    const auto table = storage ? std::dynamic_pointer_cast<met>(storage->get_met()) : nullptr;
    if (!table) {
        OZU_ERROR(_logger, "No element table: the files below ", cleanup_root, " stay");
        return;
    }
    // A stored table that cannot be read now lists files that the empty one in memory does not: they and their
    // entries stay for a later start; the table has said so in its own line. So do those of a forgotten table that
    // stays on file.
    if (table->sweeps_held())
        return;
    // The folders are walked and the files deleted outside the table's lock; the names are judged under it, and a
    // file that a store moves into place meanwhile is listed, or guarded from the judging on.
    file::mount_map mounts;
    file::get_mount_points(mounts);
    std::vector<std::string> found = file::files_to_sweep(cleanup_root, mounts);
    // The internal storage is no mount point of its own, nor is the RAM store, whose files outlive a run in the same
    // process.
    for (const auto type : {file::MOUNT_INTERNAL, file::MOUNT_RAM}) {
        const std::string folder = file::map_path(cleanup_root, type);
        if (file::may_sweep(folder))
            file::list_directory_recursive(folder, found);
    }
    table->remove_unlisted(found, mounts);
    forget_entries_without_files();
}

void fd_file_store::forget_entries_without_files()
{
    // A restored entry whose file went with the unlisted ones would answer 404 and hold its size of the quota.
    // Once a start, through every entry, as a start reads each.
    std::vector<std::string> forgotten;
    for (const auto& [key, info] : _uri_location_map.copy()) {
        if (ozu_utils::fileExists(info.location))
            continue;
        OZU_ERROR(_logger, "The file of ", key, " is gone: its entry is dropped: ", info.location);
        if (take_served(key))
            forgotten.push_back(key);
    }
    if (!forgotten.empty())
        store_changes(forgotten);
}

// Adding.

bool fd_file_store::addToFileStore(fd_file_info info)
{
    // Two apps, or two services of one app, that keep a file at one location have an entry each.
    const std::string key = info.theAPPInstanceID + "\t" + std::to_string(info.serviceId) + "\t" + info.location;
    return add(location_map(), key, std::move(info), false);
}

bool fd_file_store::addToFileStore(const std::string& http_uri, fd_file_info info)
{
    if (http_uri.empty()) {
        log_fd_store_refused(getRemainingFileSizeQuota(), info.file_size, info.fdt_uri);
        OZU_ERROR(_logger, "Attempting to add an empty HTTPURL to the fd file store. Is this intentional ?");
        return false;
    }
    return add(_uri_location_map, http_uri, std::move(info), true);
}

bool fd_file_store::add(served_file_map& map, const std::string& key, fd_file_info info, bool persisted)
{
    info.last_modified = CoordinatedTimeService::now();
    const OzuParamsManager* const parameters = OzuParamsManager::getInstance();
    info.fd_ttl = parameters ? static_cast<std::uint32_t>(parameters->getMaxFileDeliveryTTL()) : 0;
    bool older_dropped = false;
    const std::optional<double> refused_with = admit(map, key, info, older_dropped);
    if (refused_with) {
        log_fd_store_refused(*refused_with, info.file_size, info.fdt_uri);
        OZU_ERROR(_logger, " cannot copy the file bcoz it exceeds the Max file size quota, file size ", info.file_size,
                  "Max file size quota", getConfiguredFileSizeQuota(), "remaining file size quota ", *refused_with);
        // The entry of the older version that the refused one replaced has gone.
        if (older_dropped && persisted)
            store_changes({key});
        return false;
    }
    const double now_remaining = getRemainingFileSizeQuota();
    if (persisted) {
        store_changes({key});
        OZU_DEBUG(_logger, "Adding file to FD file Store URI= ", key, " location : ", info.location,
                  "remaining File size quota : ", now_remaining, "content_type", info.fd_content_type);
    }
    log_fd_store_added(now_remaining, info.file_size, info.fdt_uri, info.location);
    if (_fdsmgr && !_fdsmgr->is_cleanup_active())
        _fdsmgr->start_cleanup_activity();
    return true;
}

std::optional<double> fd_file_store::admit(served_file_map& map, const std::string& key, const fd_file_info& info,
                                           bool& older_dropped)
{
    // The check and the add are one step: two files listed at once at the quota's edge cannot both pass it. The sums
    // that the check reads are the maps' own, kept as entries come and go; a removal meanwhile only leaves more room.
    const std::lock_guard admitting(_quota_mutex);
    // In the apps' storage a new version of a file at another location supersedes the older one's entry of its app,
    // service and URI: left, its life would end by the file's URI, which names the new version's element now.
    const bool supersedes = &map == &_app_location_map;
    const std::vector<std::string> versions =
        supersedes ? map.find_uri(info.theAPPInstanceID, info.serviceId, info.fdt_uri) : std::vector<std::string>{};
    // A new version of a listed file replaces its entry: its time to live starts again, and its own size counts.
    const std::optional<fd_file_info> older = map.find(key);
    if (older)
        OZU_DEBUG(_logger, "A new version of ", key, " replaces the entry already in the map");
    double replaced = older ? older->file_size : 0.0;
    for (const std::string& version : versions) {
        const auto superseded = version == key ? std::nullopt : map.find(version);
        replaced += superseded ? superseded->file_size : 0.0;
    }
    const double remaining = remaining_quota(replaced);
    if (info.file_size > remaining) {
        // The old entries named the bytes that the new version has replaced.
        for (const std::string& version : versions)
            map.erase(version);
        older_dropped = older && map.erase(key);
        return remaining;
    }
    if (supersedes) {
        // One step under the map's lock, so that two versions listed at once leave one entry.
        for (const auto& [version, superseded] : map.set_superseding(key, info))
            OZU_DEBUG(_logger, "A new version of ", info.fdt_uri, " at ", info.location, " replaces the entry ",
                      version);
    } else {
        map.set(key, info);
    }
    return std::nullopt;
}

double fd_file_store::getConfiguredFileSizeQuota() const
{
    OZU_DEBUG(_logger, "getConfiguredFileSizeQuota Invoked");
    const OzuParamsManager* const parameters = OzuParamsManager::getInstance();
    double quota = 0.0;
    if (parameters)
        quota = static_cast<double>(parameters->getMaxUnnotifiedFileDownloadQuota());
    else
        OZU_ERROR(_logger, "getConfiguredFileSizeQuota _theParamsMgr is nil");
    OZU_DEBUG(_logger, "getConfiguredFileSizeQuota Leaving with value ", quota);
    return quota;
}

double fd_file_store::getRemainingFileSizeQuota()
{
    return remaining_quota(0.0);
}

double fd_file_store::remaining_quota(double replaced)
{
    OZU_DEBUG(_logger, "getRemainingFileSizeQuota Invoked");
    const double configured = getConfiguredFileSizeQuota();
    // The maps keep their sums as entries come and go.
    const double used = _uri_location_map.bytes() + _app_location_map.bytes() - replaced;
    OZU_DEBUG(_logger, "getRemainingFileSizeQuota bytes held by both maps ", used);
    double remaining = 0.0;
    if (configured < used)
        OZU_ERROR(_logger, "getRemainingFileSizeQuota myConfiguredFileSizeQuota is  ", configured,
                  " is less than myCurrentCummulativeFileSize is ", used);
    else
        remaining = configured - used;
    OZU_DEBUG(_logger, "getRemainingFileSizeQuota Leaving with value ", remaining);
    return remaining;
}

// Removing.

void fd_file_store::removeDuplicateHTTPURL(const std::string& http_uri)
{
    if (http_uri.empty()) {
        OZU_WARN(_logger, "Attempting to delete an empty HTTPURL to the fd file store. Is this intentional ?");
        return;
    }
    if (!_uri_location_map.erase(http_uri))
        return;
    OZU_DEBUG(_logger, " Duplicate HTTPURL with same FDT found so deleting the old one, httpURL: ", http_uri);
    store_changes({http_uri});
}

std::uint32_t fd_file_store::DDF_deleteFile(const std::string& url)
{
    OZU_DEBUG(_logger, "fd_file_store DDF_deleteFile() Invoked for file ", url);
    // As the cleanup's deletion of one file: a list that meets it adds the file before it, or finds its link gone.
    const auto held = hold_cleanup();
    const auto info = _uri_location_map.find(url);
    if (!info) {
        OZU_ERROR(_logger, "Did not find: ", url, " in _uri_location_map. Not deleting it.");
        return 0;
    }
    OZU_DEBUG(_logger, " deleting httpURL: ", url);
    // The storage manager's removal takes the entry out and stores that; what it left is taken out here, once.
    deleteHelper(url, *info);
    if (take_served(url))
        store_changes({url});
    return 1;
}

std::uint32_t fd_file_store::DDF_deleteFileFromLocation(const std::string& path, const std::string& app,
                                                        std::int32_t service)
{
    OZU_DEBUG(_logger, "fd_file_store DDF_deleteFileFromLocation() Invoked for file ", path);
    if (path.empty())
        return 0;
    // Each app, and each service of an app, has its own entry of a file: a request touches its own entries only.
    std::optional<served_file_map::entry> match;
    for (auto& found : location_map().find_locations(app, path)) {
        if (found.second.serviceId == service) {
            match = std::move(found);
            break;
        }
    }
    if (!match) {
        OZU_DEBUG(_logger, "Cannot find URL from: ", path);
        OZU_ERROR(_logger, "Did not find: ", path, " in _uri_location_map. Not deleting it.");
        return 0;
    }
    const std::string& key = match->first;
    OZU_DEBUG(_logger, "found ", path, " from ", key);
    OZU_DEBUG(_logger, " deleting URL: ", key);
    deleteHelper(key, match->second);
    location_map().erase(key);
    return 1;
}

std::size_t fd_file_store::forget_dropped_links(const std::vector<dropped_link>& links)
{
    // An entry names the dropped copy by its path; while that copy's mount is not known, by its location anywhere but
    // in the app's own storage.
    const auto dropped = [](const dropped_link& link, const fd_file_info& info) {
        return link.path.empty() ? info.location != link.own_path : info.location == link.path;
    };
    std::vector<std::string> served;
    std::size_t forgotten = 0;
    for (const dropped_link& link : links) {
        if (link.location.empty())
            continue;
        for (const auto& [key, info] : _uri_location_map.find_locations(link.app, link.location)) {
            if (!dropped(link, info) || !take_served(key))
                continue;
            OZU_INFO(_logger, "The served file ", key, " of ", link.app,
                     " goes with its dropped link: ", info.location);
            served.push_back(key);
        }
        for (const auto& [key, info] : _app_location_map.find_locations(link.app, link.location)) {
            if (dropped(link, info) && _app_location_map.erase(key))
                ++forgotten;
        }
    }
    if (!served.empty())
        store_changes(served);
    return forgotten + served.size();
}

void fd_file_store::renumber_services(const std::map<std::int32_t, std::optional<std::int32_t>>& handles,
                                      const std::map<std::int32_t, std::string>& ids)
{
    // The element table moves its elements to their services' new handles as well: an entry left on its stored handle
    // would find another service's element by it, and another service's new version would take its URL. The URLs
    // move at once, after every entry: two services that swapped their handles would otherwise each find the other's
    // URL on its new key, and one URL would be lost.
    served_file_map::map_type entries;
    bool ids_changed = false;
    {
        // A stored map that cannot be read yet brings its entries back later, on their stored handles: they follow
        // then. Those taken back before this are walked here, never both.
        // The ids go with the moves, in one write: a stop before the stored service ids are written leaves a map
        // that says the numbering it holds, and the next start moves its entries from there, once.
        const csw::base::scope_lock lock(_persist_mutex);
        if (_stored_map_unread) {
            _renumbered = handles;
            _numbered_while_unread = true;
        }
        entries = _uri_location_map.copy();
        // Only the ids of the handles that the entries carry after the moves are kept: those of services whose files
        // have gone would be stored, and named to the next renumbering, for ever. While the stored map cannot be
        // read, its entries may carry any of them.
        std::map<std::int32_t, std::string> carried;
        if (_stored_map_unread)
            carried = ids;
        for (const auto& [key, info] : entries) {
            const auto given = handles.find(info.serviceId);
            const bool moved = given != handles.end() && given->second;
            if (const auto id = ids.find(moved ? *given->second : info.serviceId); id != ids.end())
                carried.insert(*id);
        }
        ids_changed = _numbered_ids != carried;
        _numbered_ids = std::move(carried);
        _ids_due = _ids_due || ids_changed;
    }
    const bool stored = move_served(std::vector<served_file_map::entry>(entries.begin(), entries.end()), handles);
    if (!stored && ids_changed && !entries.empty())
        persistURILocationMapToFile();
}

std::map<std::int32_t, std::string> fd_file_store::stored_service_ids()
{
    const csw::base::scope_lock lock(_persist_mutex);
    return _numbered_ids;
}

void fd_file_store::set_service_lookup(std::function<std::optional<std::int32_t>(const std::string& id)> lookup)
{
    const csw::base::scope_lock lock(_persist_mutex);
    _service_lookup = std::move(lookup);
}

void fd_file_store::rebind_waiting(std::int32_t key, std::int32_t handle)
{
    std::vector<served_file_map::entry> waiting;
    {
        // The entries of a stored map read later follow the key to its handle too, as those read at the start do:
        // those that the start gave the key, and those stored under it.
        const csw::base::scope_lock lock(_persist_mutex);
        if (_stored_map_unread) {
            if (!_renumbered)
                _renumbered.emplace();
            for (auto& [stored, given] : *_renumbered) {
                if (given == key)
                    given = handle;
            }
            _renumbered->emplace(key, handle);
        }
        // The id that waited under the key names the handle now, and is stored with the entries that follow it.
        if (const auto id = _numbered_ids.find(key); id != _numbered_ids.end()) {
            _numbered_ids[handle] = id->second;
            _numbered_ids.erase(id);
            _ids_due = true;
        }
        waiting = _uri_location_map.find_service(key);
    }
    // The app's storage keeps this life's listings alone, never stored: those listed while the service waited follow
    // it too, so that the app's deletions by its handle find them.
    for (const auto& [listed, info] : _app_location_map.find_service(key))
        _app_location_map.move_service(listed, key, handle);
    if (!waiting.empty())
        move_served(waiting, {{key, handle}});
}

void fd_file_store::on_ids_apart(std::function<void(std::set<std::string>)> told)
{
    const csw::base::scope_lock lock(_persist_mutex);
    _on_ids_apart = std::move(told);
    // Those that the load found set apart, as a life that ended before their bind was stored left them, are told as a
    // late read's are.
    if (_on_ids_apart && !_apart.empty()) {
        std::set<std::string> ids;
        std::transform(_apart.begin(), _apart.end(), std::inserter(ids, ids.end()),
                       [](const auto& apart) { return apart.first; });
        _on_ids_apart(std::move(ids));
    }
}

void fd_file_store::bind_apart(const std::string& id, std::int32_t service)
{
    std::vector<served_file_map::entry> apart;
    {
        const csw::base::scope_lock lock(_persist_mutex);
        const auto keys = _apart.find(id);
        if (keys == _apart.end())
            return;
        for (const std::string& key : keys->second) {
            // One deleted since, or listed again on a service of its own, is no longer apart.
            if (const auto info = _uri_location_map.find(key); info && info->serviceId == met_interface::no_service)
                apart.emplace_back(key, *info);
        }
        _apart.erase(keys);
        if (apart.empty())
            return;
        // Kept beside the entries, and stored with their move, so that a later start knows which service they wait
        // for, and a key's service takes them with its handle.
        _numbered_ids[service] = id;
        _ids_due = true;
    }
    OZU_INFO(_logger, apart.size(),
             " served files of a stored map read late that waited apart from every service follow ", id, " to ",
             service < met_interface::no_service ? "the key " : "its handle ", service);
    move_served(apart, {{met_interface::no_service, service}});
}

bool fd_file_store::move_served(const std::vector<served_file_map::entry>& entries,
                                const std::map<std::int32_t, std::optional<std::int32_t>>& handles)
{
    std::vector<std::string> moved;
    {
        // Each entry and its URL move in one step with a deletion of the entry, which takes both out by the handle
        // that the entry has as it goes (`take_served`): a deletion between them would leave the URL of a file gone.
        const csw::base::scope_lock lock(fdt_http_map().mutex);
        std::vector<fdt_http_map_t::move> urls;
        for (const auto& [key, found] : entries) {
            fd_file_info info = found;
            if (!renumbered(handles, info))
                continue;
            // The entry as the map has it now moves, not as it was found: a new version listed since stays itself.
            std::optional<fd_file_info> before = _uri_location_map.move_service(key, found.serviceId, info.serviceId);
            if (!before)
                continue; // deleted meanwhile, or listed again from another service
            std::string stored_key = fdt_http_map_t::key_of(*before, key);
            before->serviceId = info.serviceId;
            urls.push_back({std::move(stored_key), fdt_http_map_t::key_of(*before, key), key});
            moved.push_back(key);
        }
        fdt_http_map().rekey(urls);
    }
    if (moved.empty())
        return false;
    OZU_INFO(_logger, "The served files of services numbered anew follow their services: ", moved.size());
    store_changes(moved);
    return true;
}

std::optional<fd_file_info> fd_file_store::take_served(const std::string& key)
{
    const csw::base::scope_lock lock(fdt_http_map().mutex);
    std::optional<fd_file_info> taken = _uri_location_map.take(key);
    if (taken)
        fdt_http_map().erase(*taken, key);
    return taken;
}

bool fd_file_store::let_go_of_expired_url(const std::string& key, const fd_file_info& info)
{
    const csw::base::scope_lock lock(fdt_http_map().mutex);
    if (!fdt_http_map().erase(info, key))
        return false;
    // A file of no service is keyed by its own URL, which no other entry shares.
    if (info.serviceId == met_interface::no_service)
        return true;
    for (const std::string& moved : _uri_location_map.find_uri(info.theAPPInstanceID, info.serviceId, info.fdt_uri)) {
        if (moved == key)
            continue;
        fdt_http_map().map.emplace(fdt_http_map_t::key_of(info, moved), moved);
        break;
    }
    return true;
}

void fd_file_store::let_go_of_relisted_url(const std::string& key, const fd_file_info& info)
{
    const csw::base::scope_lock lock(fdt_http_map().mutex);
    // Listed again on the handle it had, the entry holds its key as it stands; listed on another, it left that key.
    const std::optional<fd_file_info> now = _uri_location_map.find(key);
    if (now && fdt_http_map_t::key_of(*now, key) == fdt_http_map_t::key_of(info, key))
        return;
    let_go_of_expired_url(key, info);
}

bool fd_file_store::renumbered(const std::map<std::int32_t, std::optional<std::int32_t>>& handles, fd_file_info& info)
{
    const auto given = handles.find(info.serviceId);
    if (given == handles.end() || !given->second || *given->second == info.serviceId)
        return false;
    info.serviceId = *given->second;
    return true;
}

bool fd_file_store::deleteHelper(const std::string& key, const fd_file_info& info)
{
    OZU_DEBUG(_logger, " deleteHelper deletes: ", key);
    const bool removed = _fdsmgr && _fdsmgr->delete_files({key}, false);
    log_fd_store_deleted(FDStoreDeleteLogEvent::BY_STORE, getRemainingFileSizeQuota(), info.file_size, info.fdt_uri);
    if (!removed)
        OZU_DEBUG(_logger, "_fdsmgr->deleteTheGivenFile() returned false. FilePath is  ", info.location, " APP is ",
                  info.theAPPInstanceID);
    return removed;
}

void fd_file_store::deleteGivenURIFromURILocationMap(const std::string& uri)
{
    OZU_DEBUG(_logger, "deleteGivenURIFromURILocationMap invoked with value ", uri);
    take_served(uri);
    OZU_DEBUG(_logger, "deleteGivenURIFromURILocationMap leaving");
}

void fd_file_store::deleteGivenURIListFromURILocationMap(const std::list<std::string>& uris)
{
    OZU_DEBUG(_logger, "deleteGivenURIListFromURILocationMap invoked with list size ", uris.size());
    for (const std::string& uri : uris)
        deleteGivenURIFromURILocationMap(uri);
    store_changes({uris.begin(), uris.end()});
    OZU_DEBUG(_logger, "deleteGivenURIListFromURILocationMap leaving");
}

// Files, for the HTTP server.

std::optional<fd_file_info> fd_file_store::served_info(const char* url) const
{
    if (!url)
        return std::nullopt;
    if (_uri_location_map.size() == 0) {
        OZU_ERROR(_logger, "Uri ", url, "map is empty");
        return std::nullopt;
    }
    auto info = _uri_location_map.find(url);
    if (!info)
        OZU_ERROR(_logger, "Uri ", url, "is not mapped to a corresponding file: ", std::strlen(url));
    return info;
}

std::uint32_t fd_file_store::DDF_fopen(const char* url, std::uint64_t* handle)
{
    OZU_INFO(_logger, "FD open called");
    VKOSAL_PRINT(LOW, "*************FD OPEN CALLED***********");
    if (!handle) {
        OZU_ERROR(_logger, "FD open with null fd");
        return 0;
    }
    *handle = 0;
    OZU_INFO(_logger, "requested for file : ", url ? url : "");
    const auto served = served_info(url);
    const std::string location = served ? served->location : std::string();
    if (location.empty()) {
        OZU_ERROR(_logger, "REPORT 404 ERROR FOR - sending the FDFileOpen result", url ? url : "");
        return 0;
    }
    OZU_INFO(_logger, "Opening file ", location, " associted with uri key ", url);
    // A lent file is read only while its path names the file that its app lent. Its number is asked first, so that a
    // link that the app put in its place to a device or a FIFO is never opened; what the open found is looked at too.
    const bool lent = served->lent_file.known();
    const auto names_another = [&] {
        OZU_ERROR(_logger, "The lent file ", url, " is not served: its path ", location,
                  " names another file than the one that its app lent");
        return 0;
    };
    if (lent && !served->lent_file.names_by_number(location))
        return names_another();
    const csw::base::file_handle opened = file::open(location, "rb");
    if (!opened) {
        OZU_ERROR(_logger, "Cannot open file ", location);
        OZU_ERROR(_logger, "FD_fopen error in opening the file - sending the FDFileOpen result");
        return 0;
    }
    if (lent && !served->lent_file.is_open_in(opened)) {
        file::close(opened);
        return names_another();
    }
    *handle = opened.number();
    OZU_DEBUG(_logger, "Opening file file  with fd ", *handle);
    return 1;
}

std::uint32_t fd_file_store::DDF_fclose(std::uint64_t handle)
{
    return file::close(csw::base::file_handle(handle)) == 0 ? 1 : 0;
}

std::uint32_t fd_file_store::DDF_fread(std::uint64_t handle, void* buffer, std::uint32_t size, std::int32_t* count)
{
    OZU_INFO(_logger, " FD_fread called    !!!!");
    const csw::base::file_handle file_handle(handle);
    const std::uint64_t read = buffer ? file::read(buffer, 1, size, file_handle) : 0;
    if (count)
        *count = static_cast<std::int32_t>(read);
    // A short read is the end of the file, unless the file layer says otherwise.
    if (!buffer || (read < size && file::eof(file_handle) != -1))
        return 2;
    return 1;
}

std::uint32_t fd_file_store::DDF_seek(std::uint64_t handle, std::int64_t offset, std::uint32_t origin)
{
    if (file::seek(csw::base::file_handle(handle), offset, static_cast<int>(origin)) == -1) {
        OZU_ERROR(_logger, "VKOSAL Error in FD_seek");
        return 0;
    }
    return 1;
}

std::uint32_t fd_file_store::DDF_ftell(std::uint64_t handle, std::uint64_t* position)
{
    const std::int64_t at = file::tell(csw::base::file_handle(handle));
    if (position)
        *position = static_cast<std::uint64_t>(at);
    if (at == -1 || !position) {
        OZU_DEBUG(_logger, "VKOSAL Error in FD_ftell");
        return 0;
    }
    return 1;
}

std::uint32_t fd_file_store::DDF_getFileInfo(const char* url, DDFFileInfo* info)
{
    const auto served = served_info(url);
    const std::string location = served ? served->location : std::string();
    std::uint64_t bytes = 0;
    if (location.empty() || !info ||
        (served->lent_file.known() ? !served->lent_file.names(location, &bytes) : file::size(location, &bytes) != 0))
        return 0;
    info->file_size = bytes;
    // The type comes from the entry that gave the size: a version listed since would tell another file's.
    const std::string& content_type = served->fd_content_type;
    const std::size_t length = std::min(content_type.size(), DDF_MAX_STRING_SIZE - 1);
    std::memcpy(info->content_type, content_type.data(), length);
    info->content_type[length] = '\0';
    return 1;
}

std::uint32_t fd_file_store::DDF_feof(std::uint64_t)
{
    OZU_DEBUG(_logger, "Error: No current implementation of FD_feof");
    return 0;
}

std::uint32_t fd_file_store::DDF_ioctl(std::uint64_t handle, std::uint32_t request, std::uint64_t* value)
{
    if (request != DDF_IOCTL_FILE_SIZE) {
        OZU_ERROR(_logger, "Error: No current implementation of the requested FD_ioctl");
        return 0;
    }
    std::uint64_t bytes = 0;
    if (!value || file::fsize(csw::base::file_handle(handle), &bytes) != 0)
        return 0;
    *value = bytes;
    return 1;
}

std::uint32_t fd_file_store::DDF_getSandUri(const std::string&, std::string&)
{
    return 0;
}

} // namespace ozu
