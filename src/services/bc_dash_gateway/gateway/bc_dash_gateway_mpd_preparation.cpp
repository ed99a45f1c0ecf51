#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager_interface.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/common/utils/uri_utils.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "services/bc_dash_gateway/gateway/bc_dash_gateway.h"
#include "services/bc_dash_gateway/gateway/dash_gateway_events.h"
#include "services/bc_dash_gateway/interface/dash_files.h"
#include "services/bc_dash_gateway/interface/ddf_file_info.h"
#include "services/bc_dash_gateway/interface/ddf_file_store_interface.h"
#include "services/bc_dash_gateway/sand/sand_msg.h"

#include <algorithm>
#include <set>

// Making a service's MPD serveable by the local DASH HTTP server.

namespace ozu {

using csw::base::scope_lock;

namespace {

std::string service_prefix(std::int32_t serviceId)
{
    return "service_" + std::to_string(serviceId) + "/";
}

std::string without_scheme(const std::string& url)
{
    std::string stripped;
    ozu_utils::stripHttpScheme(url, stripped);
    return stripped;
}

/// Whether the file's own name has an extension. A dot higher up, as in a storage root of a dotted package name,
/// would put the SAND file beside a folder outside the service's own.
bool has_own_extension(const std::string& path)
{
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

} // namespace

bc_dash_gateway::preparation bc_dash_gateway::update_mpd_init_segments_tsb(
    std::int32_t serviceId, const csw::base::shared_ptr<dash_service_info>& service, const std::string& appInstanceId)
{
    std::string mpdUrl;
    std::string storedLocation;
    std::string urlPath;
    std::string prefix;
    const std::string id = std::to_string(serviceId);
    std::uint32_t release = 0;
    {
        const scope_lock lock(_mutex);
        if (!get_mpd(appInstanceId, serviceId, mpdUrl, storedLocation, release)) {
            OZU_ERROR(_logger, "unable to get mpd for this service: ", serviceId);
            return preparation::failed;
        }
        OZU_DEBUG(_logger, "$MPD$ update_mpd_init_segments_tsb  mpd_location is  ", storedLocation);
        urlPath = getMpdUrlPath(mpdUrl);
        if (urlPath.empty())
            OZU_ERROR(_logger, "DSYNC :: mpd url is invalid or not present : ", mpdUrl);
        OZU_DEBUG(_logger, "DYSNC :: mpd url_path is : ", urlPath);
        if (_manager)
            _dashStreamingPort = std::to_string(_manager->getDASHHTTPServerListeningPort());
        if (service->casting_type != casting_release9)
            buildR12BroadcastUriPrefix(_dashStreamingPort, id, getDashServerHostId(appInstanceId), prefix);
    }

    // Copying and parsing cost in proportion to the MPD, so they run without the lock: no one else has the record yet.
    service->mpd_uri = service_prefix(serviceId) + without_scheme(mpdUrl);
    service->mpd_location = csw::base::file::map_path("DashRoot/" + service_prefix(serviceId) + storedLocation,
                                                      csw::base::file::MOUNT_INTERNAL);
    // Whatever of another kind took the copy's place, in this life or an earlier one, is moved aside with a line.
    if (csw::base::file::escapes_root(storedLocation) ||
        !csw::base::file::clear_place(service->mpd_location, csw::base::file::place_kind::file) ||
        !ozu_utils::copyFile(storedLocation, service->mpd_location)) {
        OZU_ERROR(_logger, "Failed to copy MPD file for service", serviceId);
        OZU_ERROR(_logger, "mpd_location : ", storedLocation);
        OZU_ERROR(_logger, "service->location ", service->mpd_location);
        return preparation::failed;
    }
    // Until an entry names it, the copy is the preparation's own: it goes with a failure. An entry of the MPD's URI
    // that names the same place, as a kept entry of the service's earlier start does, makes the file the store's.
    const auto unstored_failure = [&] {
        if (!_ddfFileStore || _ddfFileStore->location_of(service->mpd_uri) != service->mpd_location)
            csw::base::file::remove(service->mpd_location);
        return preparation::failed;
    };
    if (service->casting_type != casting_release9)
        OZU_DEBUG(_logger, "SVC :: Release 12 Broadcast URI prefix : ", prefix);
    mpd_document read = mpd_handler::read_mpd(service->mpd_location);
    const bool unread = read.unread();
    const bool parsed = service->casting_type == casting_release9
                            ? service->mpd.adopt_mpd(std::move(read), urlPath, {}, {})
                            : service->mpd.adopt_mpd(std::move(read), urlPath, service->base_url_patterns, prefix);

    const scope_lock lock(_mutex);
    if (!parsed) {
        OZU_ERROR(_logger, "FAILED TO PARSE MPD AT : ", storedLocation);
        // Its stored file read sound, yet holds no MPD: service discovery drops it and takes it again. A copy that
        // could not be read at all, as when no descriptor was free, says nothing of the stored file.
        if (_sdDatabase && !unread)
            _sdDatabase->refuse_mpd(serviceId, storedLocation, release == 0 ? MPD_VERSION_R9 : MPD_VERSION_R12);
        return unstored_failure();
    }
    // Every app may have left meanwhile, or the gateway stopped: the stop found nothing of the start in the store, and
    // nothing of it goes there after the stop. The test and what follows are one hold of the lock that stops take.
    if (!startStillWaited(serviceId, service)) {
        OZU_INFO(_logger, "Service ", serviceId, " was stopped while its MPD was parsed: nothing of it is stored");
        return unstored_failure();
    }
    OZU_INFO(_logger, "MPD File Parsed");
    if (_ddfFileStore) {
        _ddfFileStore->setUnicastOrigins(static_cast<std::uint32_t>(serviceId), service->mpd.origins());
        _ddfFileStore->setListedSegments(static_cast<std::uint32_t>(serviceId), service->mpd.listed_segments());
    }

    if (service->casting_type != casting_release9) {
        // A missing or sub-second period would have the MPD fetched in a tight loop.
        service->min_update_period = std::max<std::int64_t>(service->mpd.minimum_update_period(), 1);
        writeMpdWithMinimumUpdatePeriod(service, whole_seconds(service->mpd.getMinSegmentduration()));
        std::string locationStem;
        if (!has_own_extension(service->mpd_location) || !stripFileExtension(service->mpd_location, locationStem)) {
            OZU_ERROR(_logger,
                      "SVC :: ERROR Could not create sand_Location for release 12 so not starting the service ");
            return unstored_failure();
        }
        std::string uriStem;
        if (!stripFileExtension(service->mpd_uri, uriStem)) {
            OZU_ERROR(_logger, "SVC :: ERROR Could not create sand_URI for release 12 so not starting the service ");
            return unstored_failure();
        }
        const std::string sandPath = without_scheme(uriStem + dash_sand_suffix);
        service->sand_uri = prefix + sandPath;
        service->sand_location = locationStem + dash_sand_suffix;
        OZU_TRACE(_logger, "Calling create sand message for service: ", serviceId, " with Casting type ",
                  service->casting_type);
        if (!service->sand_msg)
            service->sand_msg = std::make_shared<SandMsg>();
        const auto& groups = service->mpd.base_url_availability_groups();
        std::vector<std::vector<std::string>> patterns;
        for (const auto& group : groups)
            patterns.emplace_back(group.begin(), group.end());
        if (!service->sand_msg->createSandMsg(serviceId, service->sand_uri, patterns, service->sand_location,
                                              static_cast<std::int32_t>(service->casting_type)))
            OZU_ERROR(_logger, "SVC :: ERROR in creating sand message in  update mpd for service: ", serviceId);
        if (_ddfFileStore)
            _ddfFileStore->addToMpdUriSandUriMap(service->mpd_uri, service->sand_uri);
        OZU_INFO(_logger, "SVC :: service: ", serviceId, " service->sand_uri : ", service->sand_uri);
        service->sand_uri = service_prefix(serviceId) + sandPath;
        if (_ddfFileStore)
            _ddfFileStore->addFileToStore(service->sand_uri, lastingEntry(service->sand_location, false));
        OZU_INFO(_logger, "SVC :: service: ", serviceId,
                 " ddf file store mapping of sand file - service->sand_uri : ", service->sand_uri,
                 " Sand location: ", service->sand_location);
    }

    ddf_file_info mpdEntry = servedMpdEntry(*service);
    OZU_INFO(_logger, "service: ", serviceId, " mpd uri: ", service->mpd_uri, " location: ", service->mpd_location);
    if (_ddfFileStore)
        _ddfFileStore->addFileToStore(service->mpd_uri, mpdEntry);
    if (!addInitSegmentsToStore(*service, mpdEntry)) {
        OZU_ERROR(_logger, "FAILED TO get initialization segment from mpd ", service->mpd_location);
        return preparation::failed_after_storing;
    }
    if (!service->mpd.update_mpd_uris(_dashStreamingPort, id, _httpxsdateState, service->casting_type,
                                      getDashServerHostId(appInstanceId))) {
        OZU_ERROR(_logger, "FAILED TO update mpd with local URIs ", service->mpd_location);
        return preparation::failed_after_storing;
    }
    if (writeServedMpd(*service))
        OZU_DEBUG(_logger, "tsb : MPD File Written to location  ", service->mpd_location);
    else
        OZU_ERROR(_logger, "tsb : failed to write mpd to location ", service->mpd_location);
    OZU_INFO(_logger, "MPD File Updated with local URIs ");
    _segmentDuration = static_cast<std::int32_t>(whole_seconds(service->mpd.getMaxSegmentDuration()));
    setupTsb(service);

    const bool availCalc = _paramsManager && _paramsManager->getMPDAvailCalc();
    log_local_mpd_update(*service, local_mpd_prepared, availCalc ? ast_method_computed : ast_method_none,
                         _httpxsdateState);
    if (_paramsManager)
        log_tsb_setup(*_paramsManager, serviceId);
    return preparation::done;
}

std::string bc_dash_gateway::getMpdUrlPath(const std::string& mpdUrl) const
{
    if (mpdUrl.find("http://") == std::string::npos) {
        OZU_ERROR(_logger, " not a valid HTTP url please check the mpd URL");
        return {};
    }
    return mpdUrl.substr(0, mpdUrl.rfind('/') + 1);
}

bool bc_dash_gateway::buildR12BroadcastUriPrefix(const std::string& port, const std::string& serviceId,
                                                 const std::string& host, std::string& prefix) const
{
    prefix = "http://" + host + ":" + port + "/service_" + serviceId + "/";
    return true;
}

bool bc_dash_gateway::stripFileExtension(const std::string& path, std::string& stem) const
{
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return false;
    stem = path.substr(0, dot);
    return true;
}

bool bc_dash_gateway::addInitSegmentsToStore(dash_service_info& service, ddf_file_info& entry,
                                             std::set<std::string>* stored)
{
    const std::int32_t serviceId = service.service_id;
    std::list<std::string> urls;
    std::list<std::string> locations;
    // Noted before the segments are read: a change meanwhile is then seen at the next refresh.
    const std::uint64_t version = _sdDatabase ? _sdDatabase->init_segments_version() : 0;
    const std::set<std::string>& named = service.mpd.initialization_urls();
    bool found = _sdDatabase && _sdDatabase->get_init_seg(serviceId, named, urls, locations);
    // With none named, the first call is already the one for every segment held.
    bool every = named.empty();
    if (found && urls.empty() && !every) {
        // No init segment is held under the names that the MPD gives: every one held is handed over, so that the
        // player's request, under whatever name, still finds its own.
        OZU_INFO(_logger, "No init segment is held under the ", named.size(), " names of the MPD of service ",
                 serviceId, ": every one held is added");
        found = _sdDatabase->get_init_seg(serviceId, {}, urls, locations);
        every = true;
    }
    // Of every one held, one that could not be copied now is left out of those handed: they are served, and the next
    // refresh asks again.
    const bool whole = found;
    if (every)
        found = found || !urls.empty();
    if (!found) {
        OZU_ERROR(_logger, "unable to find init segments for service: ", serviceId);
        service.init_segments_version.reset();
        return false;
    }
    service.init_segments_version = whole ? std::optional(version) : std::nullopt;
    OZU_DEBUG(_logger, "Adding initialization segments to map");
    auto location = locations.begin();
    for (auto url = urls.begin(); url != urls.end() && location != locations.end(); ++url, ++location) {
        entry = lastingEntry(*location, false);
        entry.keep = true;
        entry.checked = true;
        entry.service = static_cast<std::uint32_t>(serviceId);
        OZU_DEBUG(_logger, "init segment: ", *url, " loc: ", *location);
        const std::string key = service_prefix(serviceId) + without_scheme(*url);
        if (_ddfFileStore)
            _ddfFileStore->addFileToStore(key, entry);
        OZU_DEBUG(_logger, "init segment: ", key, " loc: ", *location);
        if (stored)
            stored->insert(key);
    }
    return true;
}

void bc_dash_gateway::refreshInitSegmentsInStore(const csw::base::shared_ptr<dash_service_info>& service,
                                                 bool unchanged)
{
    if (unchanged && _sdDatabase && service->init_segments_version == _sdDatabase->init_segments_version()) {
        OZU_DEBUG(_logger, "The init segments of service ", service->service_id, " have not changed");
        return;
    }
    ddf_file_info entry({}, false);
    addInitSegmentsToStore(*service, entry);
}

ddf_file_info bc_dash_gateway::servedMpdEntry(const dash_service_info& service) const
{
    ddf_file_info entry = lastingEntry(service.mpd_location, true);
    entry.keep = true;
    entry.checked = true;
    entry.service = static_cast<std::uint32_t>(service.service_id);
    return entry;
}

bool bc_dash_gateway::writeServedMpd(dash_service_info& service)
{
    const auto write = [&] { return service.mpd.write_mpd_to_file(service.mpd_location); };
    return _ddfFileStore ? _ddfFileStore->rewrite_checked(service.mpd_uri, service.mpd_location, write) : write();
}

void bc_dash_gateway::handleServedCopyChanged(const std::string& uri, std::uint32_t serviceId)
{
    const scope_lock lock(_mutex);
    if (!_ddfFileStore)
        return;
    // Made or not: a copy that is not stored again is asked for again by its next request, if a making may store it.
    _ddfFileStore->making_ended(uri, remakeServedCopy(uri, serviceId));
}

bool bc_dash_gateway::remakeServedCopy(const std::string& uri, std::uint32_t serviceId)
{
    const auto service = lookupService(static_cast<std::int32_t>(serviceId));
    if (!service)
        return false;
    if (uri != service->mpd_uri) {
        // The database copies each init segment again from what it holds, or drops a damaged one and takes the
        // announcement again, which stores it anew only for a later making. So a copy is given up only when the MPD
        // names init segments, not this one (an init segment of an earlier version), and they were handed whole
        // without it. A copy that this making stored is asked again too: a drop of it since is a newer one.
        ddf_file_info entry({}, false);
        std::set<std::string> stored;
        if (!addInitSegmentsToStore(*service, entry, &stored) || !service->init_segments_version ||
            stored.count(uri) != 0)
            return true;
        const std::set<std::string>& named = service->mpd.initialization_urls();
        return named.empty() || std::any_of(named.begin(), named.end(), [&](const std::string& url) {
                   return service_prefix(service->service_id) + without_scheme(url) == uri;
               });
    }
    // The MPD that players read is the record's own: written whole again, it is served again.
    if (!writeServedMpd(*service)) {
        OZU_ERROR(_logger, "failed to write mpd to location ", service->mpd_location);
        return true;
    }
    _ddfFileStore->addFileToStore(service->mpd_uri, servedMpdEntry(*service));
    return true;
}

void bc_dash_gateway::writeMpdWithDelayedAvailability(const csw::base::shared_ptr<dash_service_info>& service)
{
    service->mpd.update_availability_time_by_delay(_paramsManager ? _paramsManager->getSegmentProcDelayedBase() : 0);
    if (writeServedMpd(*service))
        OZU_DEBUG(_logger, "MPD File Written to location ", service->mpd_location);
    else
        OZU_ERROR(_logger, "failed to write mpd to location ", service->mpd_location);
}

void bc_dash_gateway::writeMpdWithMinimumUpdatePeriod(const csw::base::shared_ptr<dash_service_info>& service,
                                                      std::uint64_t seconds)
{
    service->mpd.update_minimum_update_period(seconds);
    if (writeServedMpd(*service))
        OZU_DEBUG(_logger, "MPD File Written to location ", service->mpd_location);
    else
        OZU_ERROR(_logger, "failed to write mpd to location ", service->mpd_location);
}

} // namespace ozu
