#include "services/file_delivery/store/fd_storage_manager.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "services/file_delivery/interface/fdt_http_map.h"
#include "services/file_delivery/interface/met_interface.h"
#include "services/file_delivery/store/fd_file_store.h"
#include "services/file_delivery/store/fd_store_log_events.h"
#include "services/file_delivery/store/served_file_map.h"

#include <algorithm>
#include <chrono>

namespace ozu {
namespace {

constexpr std::uint32_t ttl_without_parameters = 40;

} // namespace

fd_storage_manager::fd_storage_manager(fd_file_store& store, csw::base::shared_ptr<csw::base::io_service> loop,
                                       std::uint64_t cleanup_period_seconds)
    : _logger(csw::logging::get_logger(log_tag::ozu_bcdgw)),
      _store(store),
      // A period of 0 would run a job after another until the first entry expires.
      _cleanup_period(std::max<std::uint64_t>(cleanup_period_seconds, 1)),
      _inbox(this, std::move(loop))
{
    OZU_DEBUG(_logger, "FD storage constructor called with Cleanup period : ", _cleanup_period);
}

fd_storage_manager::~fd_storage_manager()
{
    _inbox.close();
    _timer.stop();
}

void fd_storage_manager::start_cleanup_activity()
{
    OZU_DEBUG(_logger, "FD storage manager starting cleanup activity");
    _cleanup_active = true;
    schedule_cleanup_timer(_cleanup_period);
}

void fd_storage_manager::schedule_cleanup_timer(std::uint64_t seconds)
{
    _timer_scheduled = _timer.start(_inbox, std::chrono::seconds(seconds), &fd_storage_manager::handle_timer_event);
    if (!_timer_scheduled)
        OZU_ERROR(_logger, "timer failed scratch cleanup disabled");
}

void fd_storage_manager::handle_timer_event()
{
    OZU_DEBUG(_logger, "FD storage cleanup cleanup started");
    _timer_scheduled = false;
    post_cleanup({static_cast<std::int64_t>(getConfiguredFileTimeToLiveValueInSeconds()), 0});
}

void fd_storage_manager::post_cleanup(csw::base::time_spec ttl)
{
    _inbox.post(&fd_storage_manager::cleanup, ttl);
}

std::uint32_t fd_storage_manager::getConfiguredFileTimeToLiveValueInSeconds() const
{
    const OzuParamsManager* const parameters = OzuParamsManager::getInstance();
    if (!parameters) {
        OZU_ERROR(_logger, "getConfiguredFileTimeToLiveValueInSeconds() aParamsMgrInterfacePointer is nil");
        return ttl_without_parameters;
    }
    return static_cast<std::uint32_t>(parameters->getMaxFileDeliveryTTL());
}

void fd_storage_manager::cleanup(csw::base::time_spec ttl)
{
    OZU_DEBUG(_logger, "FDGW Cleanup thread started");
    const csw::base::time_spec now = CoordinatedTimeService::now();
    // The maps keep their entries in the order their lives began: a job takes the expired ones out first, and no
    // more, without a look-up.
    bool http_more = false;
    std::uint64_t taken_at = 0;
    const auto http = _store.take_expired_served(ttl, now, entries_per_job, http_more, taken_at);
    bool capped = http.size() >= entries_per_job;
    // One entry of the apps' storage beside ten of the HTTP map, as before.
    const std::size_t location_most = capped ? 1 : entries_per_job - http.size();
    bool location_more = false;
    std::uint64_t location_taken_at = 0;
    served_file_map& location_map = _store.location_map();
    const auto locations = location_map.take_expired(ttl, now, location_most, location_more, &location_taken_at);
    capped = capped || locations.size() >= location_most;
    if (capped) {
        OZU_DEBUG(_logger, "Num operations exceed limit, scheduling another job immediately");
        post_cleanup(ttl);
    } else if (http_more || location_more) {
        schedule_cleanup_timer(_cleanup_period);
    } else {
        _cleanup_active = false;
    }
    OZU_DEBUG(_logger, "file_list size: ", http.size());
    // Each deletion tells the quota left as it was while the job's entries still to be deleted were held: the HTTP
    // map's leave it together once their files are deleted, the apps' storage's one at a time after them.
    double location_bytes = 0;
    for (const auto& [key, info] : locations)
        location_bytes += info.file_size;
    double http_bytes = 0;
    for (const auto& [key, info] : http)
        http_bytes += info.file_size;
    // An entry that its app listed anew once the job took it out lives again, with its file and its URL: the job
    // deletes neither.
    const auto listed_again = [this](const served_file_map& map, const std::string& key, std::uint64_t taken) {
        if (!map.set_again_since(key, taken))
            return false;
        OZU_DEBUG(_logger, "The file of ", key, " was listed again as its life ended: it stays");
        return true;
    };
    std::vector<std::string> http_keys;
    http_keys.reserve(http.size());
    for (const auto& [key, info] : http) {
        OZU_DEBUG(_logger, " FD: deadline reached for file  location :  ", info.path, " TTL : ", ttl.seconds,
                  " current_time ", now.seconds, " deadline ", (info.last_modified + ttl).seconds);
        // A list adds the file either before the check, which then keeps it, or after its deletion, which it sees.
        const auto held = _store.hold_cleanup();
        if (listed_again(_store.uri_map(), key, taken_at)) {
            http_bytes -= info.file_size; // the map holds it again
            _store.let_go_of_relisted_url(key, info);
            continue;
        }
        http_keys.push_back(key);
        // A new version listed meanwhile under another URL has the file's URI now, by which its file would go: the
        // old URL goes alone, as it would have at that listing.
        if (!_store.let_go_of_expired_url(key, info)) {
            OZU_DEBUG(_logger, "The file of ", key, " was listed again under another URL as its life ended: it stays");
            http_bytes -= info.file_size;
            continue;
        }
        delete_served(key, info, false, _store.remaining_quota_holding(http_bytes + location_bytes), false);
    }
    _store.store_removals(http_keys, taken_at);
    for (const auto& [key, info] : locations) {
        OZU_DEBUG(_logger, " FD: deadline reached for file  location :  ", key);
        location_bytes -= info.file_size;
        const auto held = _store.hold_cleanup();
        if (listed_again(location_map, key, location_taken_at))
            continue;
        // A new version listed meanwhile at another location took the old entry's place, and the file's URI names its
        // element now, by which it would go: the old entry goes alone, as it would have at that listing.
        if (!location_map.find_uri(info.theAPPInstanceID, info.serviceId, info.fdt_uri).empty()) {
            OZU_DEBUG(_logger, "A new version of ", info.fdt_uri, " was listed elsewhere as the life of ", key,
                      " ended: it stays");
            continue;
        }
        OZU_INFO(_logger, "Delete file ", info.location);
        delete_file_of(location_map, key, info, false);
        log_fd_store_deleted(FDStoreDeleteLogEvent::BY_CLEANUP, _store.remaining_quota_holding(location_bytes),
                             info.file_size, info.fdt_uri);
    }
    OZU_DEBUG(_logger, "Cleanup Complete");
}

bool fd_storage_manager::delete_files(const std::vector<std::string>& keys, const bool& remove_from_table)
{
    std::list<std::string> deleted;
    bool result = false;
    for (const std::string& key : keys) {
        const auto found = _store.uri_map().find(key);
        if (!found) {
            OZU_ERROR(_logger, "Did not find: ", key, " in tmp_uri_map. Not deleting it.");
            continue;
        }
        OZU_DEBUG(_logger, "Found: ", key, " in _uri_location_map");
        result = delete_served(key, *found, remove_from_table, _store.getRemainingFileSizeQuota());
        deleted.push_back(key);
    }
    // The deletions of the pass are stored together.
    _store.deleteGivenURIListFromURILocationMap(deleted);
    return result;
}

bool fd_storage_manager::delete_served(const std::string& key, const fd_file_info& info, bool remove_from_table,
                                       double quota_left, bool forget_mapping)
{
    OZU_INFO(_logger, "Delete file ", key);
    OZU_DEBUG(_logger, "delete_files() myURILocationMapIter->second.path ", info.path);
    OZU_DEBUG(_logger, "delete_files() myURILocationMapIter->second.location ", info.location);
    OZU_DEBUG(_logger, "delete_files() myURILocationMapIter->second.fdt_uri ", info.fdt_uri);
    const bool removed = delete_file_of(_store.uri_map(), key, info, remove_from_table);
    if (forget_mapping)
        fdt_http_map().erase(info, key);
    log_fd_store_deleted(FDStoreDeleteLogEvent::BY_CLEANUP, quota_left, info.file_size, info.fdt_uri);
    return removed;
}

bool fd_storage_manager::deleteTheGivenFile(const std::string& path, const std::string& app,
                                            const bool& remove_from_table)
{
    OZU_DEBUG(_logger, "deleteTheGivenFile() Invoked with FilePath ", path, " and APPInstanceID ", app,
              " aRemoveElementFromMETFlag as ", remove_from_table);
    const auto storage = _store.getStorageManagerInterface();
    if (!storage) {
        OZU_ERROR(_logger, "deleteTheGivenFile() myStorageManagerInterface is nil");
        return false;
    }
    const bool removed = storage->deleteTheGivenFile(path, app, remove_from_table);
    OZU_DEBUG(_logger, "deleteTheGivenFile() Leaving ");
    return removed;
}

bool fd_storage_manager::delete_file_of(const served_file_map& map, const std::string& key, const fd_file_info& info,
                                        bool remove_from_table)
{
    const std::string& app = info.theAPPInstanceID;
    // A look-up of the location itself: the app's other files of the same name elsewhere are not walked.
    if (map.shares_location(app, info.location, key)) {
        OZU_DEBUG(_logger, "The file of ", key, " stays for another entry of its app: ", info.location);
        return false;
    }
    const auto storage = _store.getStorageManagerInterface();
    const auto table = storage ? storage->get_met() : nullptr;
    if (!table) {
        OZU_ERROR(_logger, "deleteTheGivenFile() myStorageManagerInterface is nil");
        return false;
    }
    // The element whose file the entry served: of its service, or of another whose capture the service shared, or
    // that a restart numbered anew. Another version of the URI, downloaded elsewhere since and not listed yet, is the
    // app's next file, not this one's.
    return table->delete_element_at(info.fdt_uri, info.serviceId, info.location, app, remove_from_table,
                                    info.lent_file);
}

} // namespace ozu
