#include "services/bc_dash_gateway/store/ddf_file_store.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/common/utils/index_utils.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "manager/interface/ozu_metrics_interface.h"
#include "services/bc_dash_gateway/interface/dash_files.h"
#include "services/bc_dash_gateway/interface/dash_store_gateway_interface.h"
#include "services/bc_dash_gateway/store/dash_segment_listing.h"
#include "services/bc_dash_gateway/store/dash_storage_manager.h"
#include "services/bc_dash_gateway/store/dash_unicast_fallback.h"
#include "services/file_delivery/interface/mgmnt_interface.h"

#include <algorithm>
#include <cstring>

namespace ozu {
namespace {

namespace file = csw::base::file;
using csw::base::scope_lock;

constexpr char store_root[] = "DashRoot/";
constexpr char utc_time_file[] = "httpxsdate";

/// Writes `text` into a field of the record with its terminating zero; a longer text leaves the field as it was.
bool copy_field(char (&field)[DDF_MAX_STRING_SIZE], const std::string& text)
{
    if (text.size() >= DDF_MAX_STRING_SIZE)
        return false;
    std::memset(field, 0, DDF_MAX_STRING_SIZE);
    std::memcpy(field, text.data(), text.size());
    return true;
}

} // namespace

/// A file that the store opened for a player. `closed` is set when the service stopped, and the file is then gone
/// while the player still holds the handle; `mutex` keeps that close apart from the player's reads.
struct ddf_file_store::open_file
{
    std::uint32_t service = 0;
    std::string location;
    csw::base::mutex mutex;
    csw::base::file_handle file;
    std::atomic<bool> closed{false};
    bool counted = false; ///< among `_openLocations`; guarded by the store's `_openMutex`
};

// The component.

ddf_file_store::ddf_file_store(ozu_manager_component_interface* manager,
                               csw::base::shared_ptr<csw::base::io_service> loop,
                               ComponentNotificationCallbackInterface* reports)
    : OZUComponent(reports),
      _logger(csw::logging::get_logger(log_tag::ozu_bcdgw)),
      _ioService(std::move(loop)),
      _componentInterface(manager),
      _fallback(std::make_unique<dash_unicast_fallback>(*this)),
      _inbox(this, _ioService)
{
    OZU_INFO(_logger, "New ddf_file_store constructor called");
}

ddf_file_store::~ddf_file_store()
{
    _inbox.close();
    {
        const scope_lock lock(_dsmgrMutex);
        _dsmgr.reset();
    }
    // The handles that players never closed go with the store: an in-memory file cannot be removed while open, and a
    // later start in this process would find it where a fresh process finds nothing.
    for (const auto& [handle, open] : _openFiles) {
        const scope_lock lock(open->mutex);
        if (!open->closed)
            file::close(open->file);
        open->closed = true;
    }
    // A fetched body taken back while a player read it lies outside the root that a start empties.
    for (const auto& [location, sequence] : _removeOnClose) {
        if (dash_unicast_fallback::is_fetched_body(location))
            file::remove(location);
    }
    // The bodies of unicast fetches live in memory: left behind, they would outlast the store and refuse a later
    // store's fetch under the same message id.
    for (const auto& [uri, info] : _uriLocationMap.copy()) {
        if (dash_unicast_fallback::is_fetched_body(info.location))
            file::remove(info.location);
    }
}

void ddf_file_store::init()
{
    const OzuParamsManager* const parameters = OzuParamsManager::getInstance();
    _mountType = parameters->getStreamingStorage() == "internal" ? file::MOUNT_INTERNAL : file::MOUNT_RAM;
    const std::string root = file::map_path(store_root, _mountType);
    // An earlier run may have used the device storage whatever this one uses.
    deleteAllMPDFilesinDashRootDirectory(file::map_path(store_root, file::MOUNT_INTERNAL));
    // And an earlier start of this process the in-memory storage, which lives as long as the process: found as a fresh
    // process finds it. The storage manager empties the root of this start.
    if (_mountType != file::MOUNT_RAM)
        ozu_utils::clearDirectory(file::map_path(store_root, file::MOUNT_RAM));
    file::create_directory(root);
    {
        auto manager = std::make_unique<dash_storage_manager>(
            _uriLocationMap, root, _ioService, parameters->getSegmentCleaningInterval(),
            parameters->getDASHSegmentTTL(),
            [this](const ddf_file_info& entry) {
                // A body that the fallback fetched is the store's own, in memory outside the root that a start
                // empties: it goes here, whether or not a file delivery manager is there.
                if (dash_unicast_fallback::is_fetched_body(entry.location)) {
                    if (file::remove(entry.location) != 0)
                        OZU_ERROR(_logger, "Could not delete the fetched body ", entry.location);
                    return true;
                }
                auto* const gateway = _dashGateway.load();
                const auto fdm = gateway ? gateway->getFdm() : nullptr;
                // The file goes only while it is still the one this entry was told of: a capture into the same place
                // after the entry was checked has put a new segment there, whose entry is on its way.
                if (fdm)
                    fdm->delete_stored_path({entry.element_key, entry.location}, entry.store_sequence, entry.service);
                return fdm != nullptr;
            },
            [this](const std::string& location) { return is_open(location); },
            [this](const std::string& uri, const ddf_file_info& checked) { return erase_unless_open(uri, checked); },
            [this](std::uint32_t service) {
                const scope_lock lock(_serviceMutex);
                _stoppedListings.erase(service);
            });
        const scope_lock lock(_dsmgrMutex);
        _dsmgr = std::move(manager);
    }
    _dashGateway = nullptr;
    {
        const scope_lock lock(_lifecycleMutex);
        _shut = false;
        _fallback->resume();
    }
    if (_componentInterface)
        theOZUMetricsInterface = _componentInterface->getMetrics();
    _utcTimeFilePath = root + utc_time_file;
    writeUTCTimeToFile();
    setStateInitialized(corruptionDetectionEnum::none);
}

void ddf_file_store::start(const corruption_set&)
{
    setStateStarted();
}

void ddf_file_store::shutdown()
{
    // Before the HTTP server joins its connection threads: those that wait for a fetch whose answer the stop has cut
    // off would keep it for a segment duration.
    {
        const scope_lock lock(_lifecycleMutex);
        _shut = true;
        _fallback->stop_all();
    }
    setStateShut();
}

void ddf_file_store::reset()
{
    OZU_DEBUG(_logger, "reset() called ");
    {
        const scope_lock lock(_lifecycleMutex);
        _shut = false;
    }
    remove_closed_marked();
    std::unique_ptr<dash_storage_manager> manager;
    {
        const scope_lock lock(_dsmgrMutex);
        manager = std::move(_dsmgr);
    }
    manager.reset();
    OZU_DEBUG(_logger, "reset() leaving ");
}

void ddf_file_store::deleteAllMPDFilesinDashRootDirectory(const std::string& directory)
{
    OZU_DEBUG(_logger, "deleteAllMPDFilesinDashRootDirectory() Invoked for directory ", directory);
    OZU_DEBUG(_logger, "getListOfMPDFilesAvailableInGivenFolder() Invoked ");
    OZU_DEBUG(_logger, "getListOfAvailableFilesAvailableInGivenFolder() Invoked for directory ", directory);
    std::vector<std::string> files;
    const bool listed = file::may_sweep(directory) && file::list_directory_recursive(directory, files);
    OZU_DEBUG(_logger, "getListOfAvailableFilesAvailableInGivenFolder() Number of files in the directory is  ",
              files.size());
    if (!listed) {
        OZU_DEBUG(_logger, "getListOfMPDFilesAvailableInGivenFolder() No files found in  ", directory);
        return;
    }
    OZU_DEBUG(_logger, "getListOfMPDFilesAvailableInGivenFolder() There are files in directory ", directory);
    OZU_DEBUG(_logger, "extractOnlyMPDFilePathListFromTheGivenAvailableFileList() Invoked ");
    std::vector<std::string> mpds;
    // The SAND files that Release-12 MPD copies had beside them go with them: nothing else takes them.
    const auto is_sand = [](const std::string& path) {
        const std::size_t suffix = std::strlen(dash_sand_suffix);
        return path.size() >= suffix && path.compare(path.size() - suffix, suffix, dash_sand_suffix) == 0;
    };
    for (const std::string& path : files) {
        if (path.find(".mpd") == std::string::npos && !is_sand(path))
            continue;
        OZU_DEBUG(_logger, "extractOnlyMPDFilePathListFromTheGivenAvailableFileList() MPD File Path is  ", path);
        mpds.push_back(path);
    }
    for (const std::string& path : files)
        OZU_DEBUG(_logger, "extractOnlyMPDFilePathListFromTheGivenAvailableFileList() Available File Path is  ", path);
    OZU_DEBUG(_logger, "deleteAllFilesInGivenFilePathList() Invoked ");
    if (mpds.empty()) {
        OZU_DEBUG(_logger, "deleteAllFilesInGivenFilePathList() File List is Zero  ");
        return;
    }
    if (!file::delete_files(mpds))
        OZU_DEBUG(_logger, "deleteAllFilesInGivenFilePathList() delete_files method returned false");
}

// Lookups.

void ddf_file_store::printUriLocationMap() const
{
    OZU_INFO(_logger, "DDF_FILE_STORE URI-Location Map");
}

std::string ddf_file_store::getLocationForUri(const char* uri) const
{
    if (!uri)
        return {};
    if (uri_location_map().size() == 0) {
        OZU_ERROR(_logger, "Uri ", uri, "map is empty");
        return {};
    }
    const auto info = uri_location_map().find(uri);
    if (!info) {
        OZU_ERROR(_logger, "Uri ", uri, "is not mapped to a corresponding file: ", std::strlen(uri));
        return {};
    }
    return info->location;
}

bool ddf_file_store::isMpdUri(const char* uri) const
{
    if (!uri)
        return false;
    if (uri_location_map().size() == 0) {
        OZU_ERROR(_logger, "URI location map is empty");
        return false;
    }
    const auto info = uri_location_map().find(uri);
    return info && info->is_mpd;
}

bool ddf_file_store::extractServiceHandleFromFilePath(const std::string& uri, std::uint32_t& service) const
{
    constexpr std::string_view prefix = "service_";
    if (uri.empty()) {
        OZU_ERROR(_logger, "extractServiceHandleFromFilePath - Input FilePath string is empty");
        return false;
    }
    const std::size_t start = uri.find(prefix);
    if (start == std::string::npos) {
        OZU_ERROR(_logger, "extractServiceHandleFromFilePath - Input FilePath string does not contain service_ string");
        return false;
    }
    if (uri.find('/', start) == std::string::npos) {
        OZU_ERROR(_logger,
                  "extractServiceHandleFromFilePath - Input FilePath string does not contain / after service_ string");
        return false;
    }
    std::uint64_t number = 0;
    std::size_t at = start + prefix.size();
    const std::size_t first_digit = at;
    for (; at < uri.size() && uri[at] >= '0' && uri[at] <= '9'; ++at) {
        number = number * 10 + static_cast<std::uint64_t>(uri[at] - '0');
        if (number > UINT32_MAX)
            break;
    }
    if (at == first_digit || number > UINT32_MAX) {
        OZU_ERROR(_logger,
                  "extractServiceHandleFromFilePath - Input FilePath does not contain numeric digit after service_ ");
        return false;
    }
    service = static_cast<std::uint32_t>(number);
    return true;
}

std::optional<bool> ddf_file_store::unicast_allowed(std::uint32_t service) const
{
    const scope_lock lock(_serviceMutex);
    const auto found = _serviceUnicastCapable.find(service);
    if (found == _serviceUnicastCapable.end())
        return std::nullopt;
    return found->second;
}

bool ddf_file_store::is_unicast_origin(std::uint32_t service, const std::string& origin) const
{
    const scope_lock lock(_serviceMutex);
    // Players still read the MPD served before the new one replaces it.
    for (const origin_map* named : {&_unicastOrigins, &_servedOrigins}) {
        const auto found = named->find(service);
        if (found != named->end() && found->second.count(origin) != 0)
            return true;
    }
    return false;
}

std::shared_ptr<const dash_segment_listing> ddf_file_store::listing_of(const listing_map& listings,
                                                                       std::uint32_t service) const
{
    const scope_lock lock(_serviceMutex);
    const auto found = listings.find(service);
    return found == listings.end() ? nullptr : found->second;
}

ddf_file_store::service_listings ddf_file_store::listings_of(std::uint32_t service) const
{
    const scope_lock lock(_serviceMutex);
    return {listing_of(_listings, service), listing_of(_servedListings, service)};
}

bool ddf_file_store::lists_segment(std::uint32_t service, const std::string& unicast_url) const
{
    const auto [listing, served] = listings_of(service);
    if (!listing || listing->lists(unicast_url))
        return true;
    // Players still read the MPD served before the new one replaces it.
    return served && served->names(unicast_url);
}

bool ddf_file_store::unlisted_segment(const std::string& uri, std::uint32_t service) const
{
    const auto entry = _uriLocationMap.find(uri);
    if (!entry || entry->is_mpd || entry->keep ||
        (entry->element_key.empty() && !dash_unicast_fallback::is_fetched_body(entry->location)))
        return false;
    const std::size_t slash = uri.find('/');
    if (slash == std::string::npos)
        return false;
    const std::string unicast_url = "http://" + uri.substr(slash + 1);
    // Refused only once the MPD still served lists it no more either.
    const auto [listing, served] = listings_of(service);
    if (!listing || !listing->drops(unicast_url))
        return false;
    return !served || !served->lists(unicast_url);
}

// What the gateway records.

void ddf_file_store::addFileToStore(const std::string& uri, const ddf_file_info& info)
{
    if (uri.empty())
        OZU_WARN(_logger, "Attempting to add an empty URI to the file store. Is this intentional ?");
    {
        // A file that is stored again is no longer to go.
        const scope_lock lock(_openMutex);
        _removeOnClose.erase(info.location);
    }
    ddf_file_info entry = info;
    if (entry.checked)
        entry.written = file::look_at(entry.location);
    if (_store_hook)
        _store_hook(uri);
    const std::optional<ddf_file_info> previous = uri_location_map().set_stamped(
        uri, entry, [this](ddf_file_info& stamped) { stamped.generation = ++_generations; });
    forget_drop_before(uri, entry.generation);
    if (previous) {
        if (previous->location == info.location) {
            OZU_DEBUG(_logger, "addFileToStore() There is no change in MPD location - Hence not deleting the MPD file");
        } else {
            remove_replaced(*previous);
            OZU_DEBUG(_logger, "addFileToStore() Deleting the old MPD file  : ", previous->location);
        }
    }
    entry_added(uri, entry);
}

bool ddf_file_store::rewrite_checked(const std::string& uri, const std::string& location,
                                     const std::function<bool()>& write)
{
    {
        const scope_lock lock(_openMutex);
        ++_rewriting[location];
    }
    const bool written = write();
    const scope_lock lock(_openMutex);
    const file::file_state now = file::look_at(location);
    _uriLocationMap.update(uri, [&](ddf_file_info& entry) {
        if (entry.checked && entry.location == location)
            entry.written = now;
    });
    if (const auto found = _rewriting.find(location); found != _rewriting.end() && --found->second == 0)
        _rewriting.erase(found);
    return written;
}

bool ddf_file_store::changed_from_outside(const ddf_file_info& entry, csw::base::file_handle opened) const
{
    if (!entry.checked || _rewriting.count(entry.location) != 0)
        return false;
    // A copy that cannot be opened was changed only if what stands there is not what was written: a lack of
    // descriptors fails the open of a sound copy.
    return (opened ? file::look_at(opened) : file::look_at(entry.location)) != entry.written;
}

bool ddf_file_store::add_fetched(const std::string& uri, const ddf_file_info& info)
{
    ddf_file_info entry = info;
    if (_store_hook)
        _store_hook(uri);
    if (!uri_location_map().add_stamped(uri, entry,
                                        [this](ddf_file_info& stamped) { stamped.generation = ++_generations; }))
        return false;
    entry_added(uri, entry);
    return true;
}

void ddf_file_store::fetched_body_kept(const std::string& uri, const std::string& location)
{
    // A fetched body serves the URI as a made copy would: its request is answered, and not asked for again. Only once
    // the body stays: one taken back leaves the copy to be made.
    if (const std::optional<ddf_file_info> entry = _uriLocationMap.find(uri); entry && entry->location == location)
        forget_drop_before(uri, entry->generation);
}

void ddf_file_store::forget_drop_before(const std::string& uri, std::uint64_t generation)
{
    // A dropped copy stored again is made; after the set, so that a drop of the entry before it is forgotten too, and
    // by generation, so that a drop of this very entry in between, or of a later store's, is kept: the generations
    // follow the order in which the map takes the stores.
    const scope_lock lock(_openMutex);
    if (const auto dropped = _dropped.find(uri); dropped != _dropped.end() && dropped->second.generation < generation)
        _dropped.erase(dropped);
}

void ddf_file_store::withdraw_fetched(const std::string& uri, const std::string& location)
{
    std::optional<ddf_file_info> withdrawn;
    uri_location_map().erase_if(uri, [&](const ddf_file_info& entry) {
        if (entry.location != location)
            return false;
        withdrawn = entry;
        return true;
    });
    if (!withdrawn)
        return;
    {
        // Its mark of expiry, its name under its service and its place in a buffer go with it: left, the name would
        // keep a stopped service's last listing for good.
        const scope_lock lock(_dsmgrMutex);
        if (_dsmgr)
            _dsmgr->entry_erased(uri, *withdrawn);
    }
    // A player may have opened it meanwhile: it goes once that player has closed it.
    remove_replaced(*withdrawn);
}

void ddf_file_store::entry_added(const std::string& uri, const ddf_file_info& entry)
{
    OZU_ERROR(_logger, "Adding file to DDF file Store URI= ", uri, " location : ", entry.location);
    const scope_lock lock(_dsmgrMutex);
    if (!_dsmgr)
        return;
    _dsmgr->entry_stored(uri, entry);
    if (!_dsmgr->is_cleanup_started())
        _dsmgr->start_cleanup_activity();
}

std::optional<std::string> ddf_file_store::location_of(const std::string& uri) const
{
    const std::optional<ddf_file_info> entry = _uriLocationMap.find(uri);
    if (!entry)
        return std::nullopt;
    return entry->location;
}

void ddf_file_store::addToMpdUriSandUriMap(const std::string& mpd_uri, const std::string& sand_uri)
{
    if (mpd_uri.empty())
        OZU_WARN(_logger, "Attempting to add an empty URI to mpduri_sanduri_map. Is this intentional ?");
    {
        const scope_lock lock(_sandMutex);
        const auto found = mpduri_sanduri_map.find(mpd_uri);
        if (found != mpduri_sanduri_map.end() && found->second != sand_uri)
            OZU_ERROR(_logger, " we have copy MPDUri and but sand uri is different in map so delete the mpduri map ");
        mpduri_sanduri_map[mpd_uri] = sand_uri;
    }
    OZU_DEBUG(_logger, "Adding mpd uri = ", mpd_uri, " sand uri : ", sand_uri, " into map");
}

void ddf_file_store::setServiceInBroadcast(std::uint32_t service, bool unicast_allowed)
{
    const scope_lock lock(_serviceMutex);
    _serviceUnicastCapable[service] = unicast_allowed;
}

void ddf_file_store::setUnicastOrigins(std::uint32_t service, std::set<std::string> origins)
{
    std::set<std::string> named = origins;
    {
        const scope_lock lock(_serviceMutex);
        const auto current = _unicastOrigins.find(service);
        if (current == _unicastOrigins.end()) {
            _unicastOrigins.emplace(service, std::move(origins));
        } else {
            // The origins served are kept until their MPD is replaced, however many are set before that.
            _servedOrigins.try_emplace(service, std::move(current->second));
            current->second = std::move(origins);
        }
        if (const auto served = _servedOrigins.find(service); served != _servedOrigins.end())
            named.insert(served->second.begin(), served->second.end());
    }
    // Set before the fetches are looked at: a fetch that is recorded after the look reads the new origins. A fetch
    // from an origin that only the MPD still served names goes on until that MPD is replaced.
    _fallback->origins_changed(service, named);
}

void ddf_file_store::setListedSegments(std::uint32_t service, dash_listed_segments listed)
{
    // The gateway's lock orders the calls for one service, so the listing replaced is the one read here.
    std::shared_ptr<const dash_segment_listing> previous;
    bool restarted = false;
    {
        const scope_lock lock(_serviceMutex);
        const auto found = _listings.find(service);
        if (found != _listings.end()) {
            previous = found->second;
        } else if (const auto stopped = _stoppedListings.find(service); stopped != _stoppedListings.end()) {
            // The first listing after a stop carries over what the last one listed and dropped: the entries that the
            // stop has not taken yet are refused as they were.
            previous = std::move(stopped->second);
            _stoppedListings.erase(stopped);
            restarted = true;
        }
    }
    const auto listing = std::make_shared<const dash_segment_listing>(std::move(listed), previous.get());
    std::shared_ptr<const dash_segment_listing> served;
    {
        const scope_lock lock(_serviceMutex);
        _listings[service] = listing;
        // The listing served is kept until its MPD is replaced, however many are set before that. No MPD of a stopped
        // service is served.
        if (previous && !restarted)
            _servedListings.emplace(service, std::move(previous));
        served = listing_of(_servedListings, service);
    }
    // Set before the fetches are looked at: a fetch that is recorded after the look reads the new listing.
    _fallback->listing_changed(service, *listing, served.get());
}

void ddf_file_store::listedSegmentsServed(std::uint32_t service)
{
    std::shared_ptr<const dash_segment_listing> listing;
    std::optional<std::set<std::string>> origins;
    {
        const scope_lock lock(_serviceMutex);
        if (_servedListings.erase(service) != 0)
            listing = listing_of(_listings, service);
        if (_servedOrigins.erase(service) != 0) {
            const auto current = _unicastOrigins.find(service);
            origins = current == _unicastOrigins.end() ? std::set<std::string>{} : current->second;
        }
    }
    // What only the MPD served until now listed, or named the origin of, is fetched no more.
    if (origins)
        _fallback->origins_changed(service, *origins);
    if (listing)
        _fallback->listing_changed(service, *listing, nullptr);
}

void ddf_file_store::listedSegmentsWithdrawn(std::uint32_t service)
{
    std::shared_ptr<const dash_segment_listing> listing;
    std::optional<std::set<std::string>> origins;
    {
        const scope_lock lock(_serviceMutex);
        // Put back in the hold of the lock that takes them out: a reader sees the served origins throughout.
        if (const auto served = _servedOrigins.find(service); served != _servedOrigins.end()) {
            origins = served->second;
            _unicastOrigins[service] = std::move(served->second);
            _servedOrigins.erase(served);
        }
        if (const auto served = _servedListings.find(service); served != _servedListings.end()) {
            // The listing itself, with what it dropped: one built after the withdrawn one would take that one's
            // patterns for dropped.
            listing = std::move(served->second);
            _servedListings.erase(served);
            // What the withdrawn one's line dropped is forgotten: the next listing adds only its own drops.
            listing->withdrawn_after();
            _listings[service] = listing;
        }
    }
    // What only the withdrawn MPD named is fetched no more; what the served one names went on all along.
    if (origins)
        _fallback->origins_changed(service, *origins);
    if (listing)
        _fallback->listing_changed(service, *listing, nullptr);
}

void ddf_file_store::createHttpClientCallback(dash_store_gateway_interface* gateway)
{
    _dashGateway = gateway;
}

void ddf_file_store::resetSegmentRequestCount(std::uint32_t service)
{
    _fallback->reset_segment_request_count(service);
}

// Before the server joins its connection threads, which may be waiting for a fetch.
void ddf_file_store::serverStopping()
{
    _fallback->stop_all();
}

void ddf_file_store::serverStarting()
{
    // The gateway shuts after the store: a first app in between starts the server again, whose misses would send
    // fetches that the middleware's stop has already cut off, and its last stop would wait for them.
    const scope_lock lock(_lifecycleMutex);
    if (_shut) {
        OZU_ERROR(_logger, "the local server starts after the store's stop: its misses fetch nothing");
        return;
    }
    _fallback->resume();
}

void ddf_file_store::serviceStopped(std::uint32_t service)
{
    {
        const scope_lock lock(_openMutex);
        ++_stops[service];
    }
    forget_service(service);
}

void ddf_file_store::forget_service(std::uint32_t service)
{
    {
        const scope_lock lock(_serviceMutex);
        _serviceUnicastCapable.erase(service);
        _unicastOrigins.erase(service);
        _servedOrigins.erase(service);
        _servedListings.erase(service);
        const auto found = _listings.find(service);
        if (found != _listings.end()) {
            _stoppedListings[service] = std::move(found->second);
            _listings.erase(found);
        }
    }
    // The last listing stays while entries of the service do: until the stop's clean-up takes the last of them, or
    // their time to live ends it. Kept first and looked at after, so that the last entry going in between is seen.
    bool holds_entries = false;
    {
        const scope_lock lock(_dsmgrMutex);
        holds_entries = _dsmgr && _dsmgr->holds_entries(service);
    }
    if (!holds_entries) {
        const scope_lock lock(_serviceMutex);
        _stoppedListings.erase(service);
    }
    {
        const std::string prefix = "service_" + std::to_string(service) + "/";
        // The MPD URIs of the service sort together, from the first at or after its prefix.
        const scope_lock lock(_sandMutex);
        auto it = mpduri_sanduri_map.lower_bound(prefix);
        while (it != mpduri_sanduri_map.end() && it->first.compare(0, prefix.size(), prefix) == 0)
            it = mpduri_sanduri_map.erase(it);
    }
    {
        const std::string prefix = "service_" + std::to_string(service) + "/";
        const scope_lock lock(_openMutex);
        auto it = _dropped.lower_bound(prefix);
        while (it != _dropped.end() && it->first.compare(0, prefix.size(), prefix) == 0)
            it = _dropped.erase(it);
    }
    {
        const scope_lock lock(_reportMutex);
        _pending404.erase(service);
    }
    _fallback->service_stopped(service);
}

std::size_t ddf_file_store::service_entries() const
{
    std::size_t entries = _fallback->exchanges();
    {
        const scope_lock lock(_serviceMutex);
        entries += _serviceUnicastCapable.size() + _unicastOrigins.size() + _servedOrigins.size() + _listings.size() +
                   _servedListings.size() + _stoppedListings.size();
    }
    {
        const scope_lock lock(_sandMutex);
        entries += mpduri_sanduri_map.size();
    }
    {
        const scope_lock lock(_openMutex);
        entries += _dropped.size();
    }
    const scope_lock lock(_reportMutex);
    return entries + _pending404.size();
}

void ddf_file_store::storage_cleanup_onstopservice(std::uint32_t service)
{
    std::vector<std::shared_ptr<open_file>> closing;
    {
        // An open that is under way for the service finds the stop counted, and hands out nothing.
        const scope_lock lock(_openMutex);
        ++_stops[service];
        const auto found = _openByService.find(service);
        if (found != _openByService.end()) {
            for (auto& [handle, open] : found->second)
                closing.push_back(std::move(open));
            _openByService.erase(found);
        }
    }
    // The handles stay known, so that the players' later calls find them closed and not some other file.
    for (const auto& open : closing) {
        OZU_DEBUG(_logger, "Force-close");
        {
            const scope_lock lock(open->mutex);
            if (!open->closed)
                file::close(open->file);
            open->closed = true;
            open->file = nullptr;
        }
        {
            const scope_lock lock(_openMutex);
            uncount_locked(*open);
        }
        closed(open->location);
    }
    {
        const scope_lock lock(_dsmgrMutex);
        if (_dsmgr)
            _dsmgr->cleanup_on_stop_service(service);
        else
            OZU_ERROR(_logger, "storage_cleanup_onstopservice() _dsmgr is nil");
    }
    forget_service(service);
    if (theOZUMetricsInterface)
        theOZUMetricsInterface->dashServiceStopped({service});
    else
        OZU_ERROR(_logger, "storage_cleanup_onstopservice() theOZUMetricsInterface is nil");
}

// The UTC time file.

void ddf_file_store::writeUTCTimeToFile()
{
    const auto time_service = CoordinatedTimeService::getInstance();
    if (!time_service || _utcTimeFilePath.empty())
        return;
    const csw::base::time_spec now = time_service->getCurrentTime();
    OZU_DEBUG(_logger, "writeUTCTimeToFile() currentTime = ", now.seconds, ".", now.nanoseconds);
    const std::time_t seconds = static_cast<std::time_t>(now.seconds);
    std::tm utc{};
    if (!gmtime_r(&seconds, &utc))
        return;
    int milliseconds = static_cast<int>(now.nanoseconds / 1000000);
    if (milliseconds % 10 == 0)
        ++milliseconds;
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, milliseconds);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text)
        return;
    // Written beside and renamed, so that a player still reading the previous time keeps it.
    const scope_lock lock(_utcMutex);
    const bool written = dash_replace_file(_utcTimeFilePath, std::string_view(text, static_cast<std::size_t>(length)));
    if (!written)
        OZU_DEBUG(_logger, "Something went wrong when Writing to ", _utcTimeFilePath);
    else
        OZU_DEBUG(_logger, "Wrote to file(", _utcTimeFilePath, ") ", text);
}

// Files, for the HTTP server.

std::uint64_t ddf_file_store::stops_of(std::uint32_t service) const
{
    const scope_lock lock(_openMutex);
    return stops_locked(service);
}

std::uint64_t ddf_file_store::stops_locked(std::uint32_t service) const
{
    const auto found = _stops.find(service);
    return found == _stops.end() ? 0 : found->second;
}

std::uint64_t ddf_file_store::adopt_open_file(std::uint32_t service, std::uint64_t stops, const std::string& location,
                                              csw::base::file_handle file)
{
    auto open = std::make_shared<open_file>();
    open->service = service;
    open->location = location;
    open->file = file;
    {
        const scope_lock lock(_openMutex);
        if (stops_locked(service) == stops) {
            const std::uint64_t handle = ++_lastHandle;
            ++_openLocations[open->location];
            open->counted = true;
            _openByService[service].emplace(handle, open);
            _openFiles.emplace(handle, std::move(open));
            return handle;
        }
    }
    OZU_ERROR(_logger, "Service ", service, " stopped while ", location, " was opened; closing it");
    file::close(file);
    return 0;
}

std::optional<std::uint64_t> ddf_file_store::open_and_adopt(const std::string& uri, std::uint32_t service,
                                                            std::uint64_t stops, const std::string& location)
{
    // Opened and counted under the lock that a removal's look at the open files takes: one that finds the file not
    // open removes it before this open, and one that comes after leaves it to the last close. Only while the entry of
    // `uri` still names it: a replacement or a take-back changes the entry before its removal looks, which may have
    // looked already and not removed the file yet.
    const scope_lock lock(_openMutex);
    if (const std::optional<ddf_file_info> entry = _uriLocationMap.find(uri); !entry || entry->location != location)
        return std::nullopt;
    const csw::base::file_handle opened = file::open(location, "rb");
    if (!opened)
        return std::nullopt;
    return adopt_open_file(service, stops, location, opened);
}

std::shared_ptr<ddf_file_store::open_file> ddf_file_store::find_open(std::uint64_t handle) const
{
    const scope_lock lock(_openMutex);
    const auto found = _openFiles.find(handle);
    return found == _openFiles.end() ? nullptr : found->second;
}

bool ddf_file_store::is_open(const std::string& location) const
{
    const scope_lock lock(_openMutex);
    return open_locked(location);
}

dash_storage_manager::erase_outcome ddf_file_store::erase_unless_open(const std::string& uri,
                                                                      const ddf_file_info& checked)
{
    using outcome = dash_storage_manager::erase_outcome;
    const scope_lock lock(_openMutex);
    if (open_locked(checked.location))
        return outcome::held_open;
    const bool erased =
        _uriLocationMap.erase_if(uri, [&](const ddf_file_info& now) { return now.generation == checked.generation; });
    return erased ? outcome::erased : outcome::replaced;
}

bool ddf_file_store::open_locked(const std::string& location) const
{
    return _openLocations.count(location) != 0;
}

void ddf_file_store::uncount_locked(open_file& open)
{
    if (!open.counted)
        return;
    open.counted = false;
    const auto found = _openLocations.find(open.location);
    if (found != _openLocations.end() && --found->second == 0)
        _openLocations.erase(found);
}

void ddf_file_store::unindex_locked(std::uint32_t service, std::uint64_t handle)
{
    erase_from_index(_openByService, service, handle);
}

void ddf_file_store::remove_replaced(const ddf_file_info& replaced)
{
    {
        const scope_lock lock(_openMutex);
        if (open_locked(replaced.location)) {
            _removeOnClose.insert_or_assign(replaced.location, replaced.store_sequence);
            return;
        }
    }
    remove_stored(replaced.location, replaced.store_sequence);
}

void ddf_file_store::closed(const std::string& location)
{
    std::uint64_t sequence = 0;
    {
        const scope_lock lock(_openMutex);
        const auto found = _removeOnClose.find(location);
        if (found == _removeOnClose.end() || open_locked(location))
            return;
        sequence = found->second;
        if (sequence == 0)
            _removeOnClose.erase(found);
    }
    if (sequence == 0) {
        remove_stored(location, sequence);
        return;
    }
    // A counted file goes through the file delivery manager, which judges and unlinks it under the store's lock of its
    // counts, held by a capture's move into place across its rename and count: on the store's loop, so that a
    // player's close waits neither for that move nor for the unlink. The file stays marked until then, so that a
    // store of its place meanwhile keeps it.
    _inbox.post(&ddf_file_store::remove_closed, location, sequence);
}

void ddf_file_store::remove_closed(const std::string& location, std::uint64_t sequence)
{
    {
        const scope_lock lock(_openMutex);
        const auto found = _removeOnClose.find(location);
        // Stored again since, replaced again while open, or opened again: that store or that close decides.
        if (found == _removeOnClose.end() || found->second != sequence || open_locked(location))
            return;
        _removeOnClose.erase(found);
    }
    remove_stored(location, sequence);
}

void ddf_file_store::remove_closed_marked()
{
    std::vector<std::pair<std::string, std::uint64_t>> closed;
    {
        const scope_lock lock(_openMutex);
        for (auto mark = _removeOnClose.begin(); mark != _removeOnClose.end();) {
            if (open_locked(mark->first)) {
                ++mark;
                continue;
            }
            closed.emplace_back(mark->first, mark->second);
            mark = _removeOnClose.erase(mark);
        }
    }
    for (const auto& [location, sequence] : closed)
        remove_stored(location, sequence);
}

void ddf_file_store::remove_stored(const std::string& location, std::uint64_t sequence)
{
    // Unknown (0) for a file that no capture put there, such as the gateway's own copy: the store removes it itself.
    // A captured file goes through the manager that counted it, and only while it is still the last capture into its
    // place: one captured there again since is the file of an entry on its way, or already stored.
    auto* const gateway = sequence != 0 ? _dashGateway.load() : nullptr;
    if (const auto fdm = gateway ? gateway->getFdm() : nullptr) {
        if (!fdm->remove_stored_path(location, sequence))
            OZU_INFO(_logger, "The replaced file ", location, " stays: it is not the one that its entry recorded");
        return;
    }
    file::remove(location);
}

std::uint32_t ddf_file_store::DDF_fopen(const char* url, std::uint64_t* handle)
{
    OZU_INFO(_logger, "DDF open called");
    if (!handle) {
        OZU_ERROR(_logger, "DDF open with null fd");
        return 0;
    }
    const std::string uri = url ? url : "";
    std::uint32_t service = 0;
    if (!extractServiceHandleFromFilePath(uri, service)) {
        OZU_ERROR(_logger, "error in extracting the service handle from the file path ", uri);
        return 0;
    }
    // Read before the service is looked for: a stop between the two then refuses the handle.
    const std::uint64_t stops = stops_of(service);
    auto* const gateway = _dashGateway.load();
    if (!gateway || !gateway->isServiceExisting(service)) {
        OZU_ERROR(_logger, "Service do not exist anymore. so return with failure");
        return 0;
    }
    *handle = 0;
    printUriLocationMap();
    const std::string location = getLocationForUri(uri.c_str());
    if (location.empty()) {
        ask_again_if_dropped(uri);
        return _fallback->open(uri, service, stops, handle);
    }
    if (unlisted_segment(uri, service)) {
        // Answered here: a segment that was stored is no miss, and must not open the fallback's window of misses.
        OZU_INFO(_logger, uri, " is stored, but the MPD of service ", service, " dropped its Representation");
        reportDDFFileOpenResult(uri, service, 0);
        return 0;
    }
    if (location.find(utc_time_file) == std::string::npos)
        return open_stored(uri, service, stops, handle);
    // The time of this request, and no other's: the rewrite and the open go together.
    const scope_lock lock(_utcMutex);
    writeUTCTimeToFile();
    return open_stored(uri, service, stops, handle);
}

void ddf_file_store::ask_again_if_dropped(const std::string& uri)
{
    std::optional<std::uint32_t> service;
    {
        const scope_lock lock(_openMutex);
        const auto dropped = _dropped.find(uri);
        if (dropped == _dropped.end() || dropped->second.asked)
            return;
        dropped->second.asked = true;
        service = dropped->second.service;
    }
    // Its making failed, or has not ended yet: this request asks again, and is answered as any missing file is.
    OZU_INFO(_logger, "The dropped copy of ", uri, " is not made yet: it is asked for again");
    if (auto* const gateway = _dashGateway.load())
        gateway->servedCopyChanged(uri, *service);
}

void ddf_file_store::making_ended(const std::string& uri, bool again)
{
    const scope_lock lock(_openMutex);
    const auto dropped = _dropped.find(uri);
    if (dropped == _dropped.end())
        return;
    if (again)
        dropped->second.asked = false;
    else
        _dropped.erase(dropped);
}

std::uint32_t ddf_file_store::open_stored(const std::string& uri, std::uint32_t service, std::uint64_t stops,
                                          std::uint64_t* handle)
{
    const bool mpd = isMpdUri(uri.c_str());
    std::string location;
    csw::base::file_handle opened = nullptr;
    bool changed = false;
    {
        // The entry is found and its file opened as one step against the cleanup, which keeps an open file.
        const scope_lock lock(_openMutex);
        if (const auto entry = _uriLocationMap.find(uri)) {
            location = entry->location;
            OZU_INFO(_logger, "Opening file ", location, " associted with uri key ", uri);
            opened = file::open(location, "rb");
            // What was opened is looked at, not the path: a file put in its place afterwards is not what is served.
            changed = changed_from_outside(*entry, opened);
            if (changed) {
                if (opened)
                    file::close(opened);
                opened = nullptr;
                changed = _uriLocationMap.erase_if(
                    uri, [&](const ddf_file_info& now) { return now.generation == entry->generation; });
                // Kept for a running service only: a stop since the request's look at it forgot its copies.
                if (changed && stops_locked(service) == stops)
                    _dropped[uri] = dropped_copy{service, true, entry->generation};
            } else if (opened) {
                *handle = adopt_open_file(service, stops, location, opened);
            }
        }
    }
    if (changed) {
        // One line a drop: the entry is gone, so a later request for the copy finds none until it is stored anew.
        OZU_ERROR(_logger, "The served copy ", location, " of ", uri,
                  " was changed from outside: it is dropped, not served, and made again");
        if (auto* const gateway = _dashGateway.load())
            gateway->servedCopyChanged(uri, service);
        if (!mpd)
            reportDDFFileOpenResult(uri, service, 0);
        return 0;
    }
    std::uint32_t result = 0;
    if (opened) {
        if (*handle == 0) {
            OZU_ERROR(_logger, "Service do not exist anymore. so return with failure");
            return 0;
        }
        OZU_DEBUG(_logger, "Opening file file  with fd ", *handle);
        result = 1;
    } else {
        OZU_ERROR(_logger, "Cannot open file ", location);
        OZU_ERROR(_logger, "DDF_fopen error in opening the file - sending the DDFFileOpen result");
    }
    if (!mpd)
        reportDDFFileOpenResult(uri, service, result);
    return result;
}

std::uint32_t ddf_file_store::DDF_fclose(std::uint64_t handle)
{
    std::shared_ptr<open_file> open;
    {
        const scope_lock lock(_openMutex);
        const auto found = _openFiles.find(handle);
        if (found == _openFiles.end())
            return 0;
        open = std::move(found->second);
        _openFiles.erase(found);
        unindex_locked(open->service, handle);
    }
    std::optional<std::uint32_t> result;
    {
        const scope_lock lock(open->mutex);
        if (!open->closed) {
            open->closed = true;
            result = file::close(open->file) == 0 ? 1 : 0;
        }
    }
    {
        // Only once the file is closed: a removal that finds it no longer open removes it, which an in-memory file
        // refuses while a handle still holds it.
        const scope_lock lock(_openMutex);
        uncount_locked(*open);
    }
    if (!result)
        return 0;
    closed(open->location);
    return *result;
}

std::uint32_t ddf_file_store::DDF_fread(std::uint64_t handle, void* buffer, std::uint32_t size, std::int32_t* count)
{
    OZU_INFO(_logger, " DDF_fread called    !!!!");
    if (count)
        *count = 0;
    const auto open = find_open(handle);
    if (!open || !buffer)
        return 2;
    const scope_lock lock(open->mutex);
    if (open->closed)
        return 1;
    const std::uint64_t read = file::read(buffer, 1, size, open->file);
    if (read == UINT64_MAX)
        return 2;
    if (count)
        *count = static_cast<std::int32_t>(read);
    return 1;
}

std::uint32_t ddf_file_store::DDF_seek(std::uint64_t handle, std::int64_t offset, std::uint32_t origin)
{
    const auto open = find_open(handle);
    if (open) {
        const scope_lock lock(open->mutex);
        if (!open->closed && file::seek(open->file, offset, static_cast<int>(origin)) != -1)
            return 1;
    }
    OZU_ERROR(_logger, "VKOSAL Error in DDF_seek");
    return 0;
}

std::uint32_t ddf_file_store::DDF_ftell(std::uint64_t handle, std::uint64_t* position)
{
    std::int64_t at = -1;
    if (const auto open = find_open(handle)) {
        const scope_lock lock(open->mutex);
        if (!open->closed)
            at = file::tell(open->file);
    }
    if (position)
        *position = static_cast<std::uint64_t>(at);
    if (at == -1 || !position) {
        OZU_DEBUG(_logger, "VKOSAL Error in DDF_ftell");
        return 0;
    }
    return 1;
}

std::uint32_t ddf_file_store::DDF_getFileInfo(const char* url, DDFFileInfo* info)
{
    const std::string location = getLocationForUri(url);
    std::uint64_t bytes = 0;
    if (location.empty() || !info || file::size(location, &bytes) != 0)
        return 0;
    info->file_size = bytes;
    const auto entry = uri_location_map().find(url);
    if (!copy_field(info->mime_type, "application/octet-stream"))
        OZU_ERROR(_logger, "mime string size is more than DDF_MAX_STRING_SIZE !!!!! ");
    const std::string content_type = entry ? entry->content_type : std::string();
    if (!copy_field(info->content_type, content_type))
        OZU_ERROR(_logger, "content type string size is more than DDF_MAX_STRING_SIZE !!!!! ", content_type.size());
    return 1;
}

std::uint32_t ddf_file_store::DDF_feof(std::uint64_t)
{
    OZU_DEBUG(_logger, "Error: No current implementation of DDF_feof");
    return 0;
}

std::uint32_t ddf_file_store::DDF_ioctl(std::uint64_t handle, std::uint32_t request, std::uint64_t* value)
{
    const auto open = find_open(handle);
    OZU_ERROR(_logger, "DDF_ioctl for FD: ", handle, " filePtr: ", static_cast<const void*>(open.get()));
    if (request != DDF_IOCTL_FILE_SIZE) {
        OZU_ERROR(_logger, "Error: No current implementation of the requested DDF_ioctl");
        return 0;
    }
    if (!open || !value)
        return 0;
    const scope_lock lock(open->mutex);
    std::uint64_t bytes = 0;
    if (open->closed || file::fsize(open->file, &bytes) != 0)
        return 0;
    *value = bytes;
    return 1;
}

std::uint32_t ddf_file_store::DDF_deleteFile(const std::string& url)
{
    OZU_DEBUG(_logger, "DDF_deleteFile() Invoked for file ", url);
    return 1;
}

std::uint32_t ddf_file_store::DDF_getSandUri(const std::string& mpd_url, std::string& sand_uri)
{
    sand_uri.clear();
    if (mpd_url.empty())
        return 0;
    const scope_lock lock(_sandMutex);
    if (mpduri_sanduri_map.empty()) {
        OZU_ERROR(_logger, "mpdUri_sanduri ", mpd_url, "map is empty");
        return 0;
    }
    const auto found = mpduri_sanduri_map.find(mpd_url);
    if (found == mpduri_sanduri_map.end()) {
        OZU_ERROR(_logger, "MpdUri ", mpd_url, "is not mapped to a corresponding file: ", mpd_url.size());
        return 0;
    }
    sand_uri = found->second;
    return 1;
}

// The 404 bookkeeping.

void ddf_file_store::reportDDFFileOpenResult(const std::string& url, std::uint32_t caller_service, std::uint32_t result)
{
    const scope_lock lock(_reportMutex);
    trackPending404(url, result);
    if (theOZUMetricsInterface)
        theOZUMetricsInterface->dashFileOpenResult(url, caller_service, result == 1);
    else
        OZU_ERROR(_logger, "reportDDFFileOpenResult() theOZUMetricsInterface is nil");
}

void ddf_file_store::trackPending404(const std::string& url, std::uint32_t result)
{
    std::uint32_t service = 0;
    if (!extractServiceHandleFromFilePath(url, service)) {
        OZU_ERROR(_logger, "Could not extract service id from URI: ", url,
                  " Not proceeding with sending 404 error callback");
        return;
    }
    OZU_DEBUG(_logger, "Read service id to be ", service, " from URI: ", url);
    const auto found = _pending404.find(service);
    const auto sayFound = [&] {
        if (found != _pending404.end())
            OZU_DEBUG(_logger, "Found the URI in the map to be ", found->second, " for service id: ", service);
    };
    std::string abandoned;
    if (result == 0) {
        OZU_ERROR(_logger, "Failure reported for URI: ", url, " and service id: ", service);
        sayFound();
        if (found == _pending404.end()) {
            OZU_DEBUG(_logger, "URI: ", url, " not found in the map for service id: ", service,
                      ". So inserting it into the map");
            _pending404.emplace(service, url);
        } else if (found->second == url) {
            OZU_ERROR(_logger, "Already sent the 404 failure for ", url, " Not sending again");
        } else {
            OZU_DEBUG(_logger, "uri(", url, ") != URIInMap(", found->second, ")");
            abandoned = std::exchange(found->second, url);
        }
    } else {
        OZU_DEBUG(_logger, "Success reported for URI: ", url, " and service id: ", service);
        sayFound();
        if (found == _pending404.end()) {
            OZU_DEBUG(_logger, "URI: ", url, " not found in the map for service id: ", service,
                      ". And not inserting it into the map since this is success");
        } else {
            if (found->second != url) {
                OZU_DEBUG(_logger, "uri(", url, ") != URIInMap(", found->second, ")");
                abandoned = found->second;
            } else {
                OZU_ERROR(_logger, "Deleting from map since this is success callback for same URI: ", url);
            }
            _pending404.erase(found);
        }
    }
    if (abandoned.empty())
        return;
    OZU_ERROR(_logger, "Sending ContentDescriptionStatus for 404 failure for segment: ", abandoned);
    std::string unicast_url;
    if (!dash_unicast_fallback::getUnicastUrlForPath(abandoned, unicast_url)) {
        OZU_ERROR(_logger, "UCF: cannot convert from filename to path  ");
        unicast_url = abandoned;
    }
    if (auto* const gateway = _dashGateway.load())
        gateway->notify404ForUri(unicast_url, service);
}

} // namespace ozu
