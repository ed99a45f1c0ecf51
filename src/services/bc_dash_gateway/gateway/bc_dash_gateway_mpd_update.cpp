// A new MPD for a running service: prepared beside the served one, then put in its place.

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "control/service_manager/interface/service_list_info.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/common/utils/uri_utils.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "services/bc_dash_gateway/gateway/bc_dash_gateway.h"
#include "services/bc_dash_gateway/gateway/dash_gateway_events.h"
#include "services/bc_dash_gateway/interface/dash_time_units.h"
#include "services/bc_dash_gateway/interface/ddf_file_store_interface.h"
#include "services/bc_dash_gateway/sand/sand_msg.h"

#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace ozu {

using csw::base::scope_lock;
using csw::base::time_spec;
namespace file = csw::base::file;

namespace {

constexpr std::uint32_t no_tsb_depth = std::numeric_limits<std::uint32_t>::max();

/// The MPD's availability start time moved by the service's drift correction.
time_spec corrected_start(time_spec parsed, const dash_service_info& service)
{
    const time_spec delta = service.delta_ast;
    time_spec result{};
    if (service.delta_ast_positive) {
        result.seconds = parsed.seconds + delta.seconds;
        result.nanoseconds = parsed.nanoseconds + delta.nanoseconds;
        if (result.nanoseconds >= nanoseconds_per_second) {
            ++result.seconds;
            result.nanoseconds -= nanoseconds_per_second;
        }
    } else if (parsed.nanoseconds < delta.nanoseconds) {
        result.seconds = parsed.seconds - delta.seconds - 1;
        result.nanoseconds = parsed.nanoseconds + (nanoseconds_per_second - delta.nanoseconds);
    } else {
        result.seconds = parsed.seconds - delta.seconds;
        result.nanoseconds = parsed.nanoseconds - delta.nanoseconds;
    }
    return result;
}

std::vector<std::vector<std::string>> as_vectors(const std::list<std::list<std::string>>& groups)
{
    std::vector<std::vector<std::string>> result;
    for (const auto& group : groups)
        result.emplace_back(group.begin(), group.end());
    return result;
}

/// What an update changes in the record before it is sure to succeed; an update that ends early puts it back and
/// removes the file it made.
class update_rollback
{
public:
    update_rollback(dash_service_info& service, std::string temporary)
        : _service(service),
          _mpd_location(service.mpd_location),
          _mpd_uri(service.mpd_uri),
          _temporary(std::move(temporary))
    {}
    update_rollback(const update_rollback&) = delete;
    update_rollback& operator=(const update_rollback&) = delete;
    ~update_rollback()
    {
        if (_committed)
            return;
        _service.mpd_location = _mpd_location;
        _service.mpd_uri = _mpd_uri;
        file::remove(_temporary);
    }
    void commit() { _committed = true; }

private:
    dash_service_info& _service;
    const std::string _mpd_location;
    const std::string _mpd_uri;
    const std::string _temporary;
    bool _committed = false;
};

/// Removes a fetched MPD however the update that reads it ends: the copy it makes is what the service keeps.
class fetched_mpd_removal
{
public:
    explicit fetched_mpd_removal(csw::logging::logger_iface* logger) : _logger(logger) {}
    fetched_mpd_removal(const fetched_mpd_removal&) = delete;
    fetched_mpd_removal& operator=(const fetched_mpd_removal&) = delete;
    ~fetched_mpd_removal() { remove(); }
    void watch(std::string path) { _path = std::move(path); }
    /// Once copied, at once: a later answer writes the same path.
    void remove()
    {
        if (!_path.empty() && file::remove(_path) != 0)
            OZU_ERROR(_logger, " SVC :: Error !!!  Failed to delete Unicast MPD file ", _path);
        _path.clear();
    }

private:
    csw::logging::logger_iface* const _logger;
    std::string _path;
};

} // namespace

void bc_dash_gateway::handle_service_update_for_mpd(mpd_update_enum reason)
{
    std::vector<std::int32_t> listed;
    {
        const scope_lock lock(_mutex);
        const auto list = _serviceManager ? _serviceManager->getStreamingServiceListInfo() : nullptr;
        const std::size_t size = list ? list->services.size() : 0;
        OZU_DEBUG(_logger, "handle_service_update_for_mpd size = ", size);
        if (!list)
            return;
        dash_service_map::map_type services;
        _service_map.snapshot(services);
        for (const auto& [id, snapshot] : services) {
            if (!list->services.count(static_cast<std::uint32_t>(id)))
                continue;
            const auto service = lookupService(id);
            if (service && service->casting_type != casting_release9)
                updateBasePatterns(service);
            listed.push_back(id);
        }
    }
    // Each update takes the lock itself, and leaves it while it parses.
    for (const std::int32_t id : listed)
        handle_mpd_update_for_running_service(id, static_cast<std::uint32_t>(reason));
}

void bc_dash_gateway::handle_mpd_update_for_running_service(std::int32_t serviceId, std::uint32_t reason)
{
    std::unique_lock<csw::base::mutex> lock(_mutex);
    fetched_mpd_removal removal(_logger);
    if (reason == mpd_update_from_unicast)
        removal.watch(file::map_path(std::to_string(serviceId) + "/MPD.mpd", file::MOUNT_INTERNAL));
    const auto service = lookupService(serviceId);
    if (!service) {
        OZU_ERROR(_logger, "handle_mpd_update_for_running_service() no service ", serviceId);
        return;
    }
    const std::string fetched =
        reason == mpd_update_from_unicast ? std::exchange(service->unicast_mpd_location, {}) : "";
    if (!fetched.empty())
        removal.watch(fetched);
    // The service went back to broadcast, or was stopped and started again, while its fetched MPD waited for the lock.
    if (reason == mpd_update_from_unicast && service->casting_type != casting_unicast) {
        OZU_INFO(_logger, "The fetched MPD of service ", serviceId, " that is no longer on unicast is dropped");
        return;
    }
    if (service->state == SERVICE_STALLED && !service->session_started) {
        OZU_ERROR(_logger, "session not active, So ignore MPD update ", serviceId);
        return;
    }
    std::string url;
    std::string location;
    const auto version = service->casting_type != casting_release9 ? MPD_VERSION_R12 : MPD_VERSION_R9;
    if (!_sdDatabase || !_sdDatabase->get_mpd(serviceId, url, location, version)) {
        OZU_ERROR(_logger, "unable to get mpd for this service: ", serviceId);
        return;
    }
    OZU_DEBUG(_logger, "$MPD$ handle_mpd_update_for_running_service  mpd_location is  ", location);
    OZU_TRACE(_logger, "handle_mpd_update_for_running_service  is running in release ", service->casting_type);
    const std::string url_path = getMpdUrlPath(url);
    if (url_path.empty())
        OZU_ERROR(_logger, "DSYNC :: mpd url is invalid or not present : ", url);
    OZU_DEBUG(_logger, "DYSNC :: mpd url_path is : ", url_path);

    const std::string id = std::to_string(serviceId);
    std::string stripped;
    ozu_utils::stripHttpScheme(url, stripped);
    const std::string local = file::map_path("DashRoot/service_" + id + "/" + location, file::MOUNT_INTERNAL);
    const std::string temporary = local + std::to_string(std::uniform_int_distribution<int>(0, 9999)(_random));
    const std::string previous_uri = service->mpd_uri;
    const std::string previous_location = service->mpd_location;
    update_rollback rollback(*service, temporary);
    service->mpd_uri = "service_" + id + "/" + stripped;
    OZU_DEBUG(_logger, "@@@ MPD URI : ", service->mpd_uri);
    OZU_DEBUG(_logger, "@@@ MPD location : ", location);
    OZU_DEBUG(_logger, "@@@ local_mpd_location : ", local);
    OZU_DEBUG(_logger, "@@@ tmp_mpd_location : ", temporary);
    const std::string source = reason == mpd_update_from_unicast ? fetched : location;
    // The served path is made of the stored location: one that leads out of the service's folder is refused.
    if (file::escapes_root(location) || !ozu_utils::copyFile(source, temporary)) {
        OZU_ERROR(_logger, "Failed to copy MPD file for service", serviceId);
        return;
    }
    removal.remove();
    OZU_DEBUG(_logger, "@@@ service->mpd_location : ", source);
    service->mpd_location = temporary;
    if (_manager)
        _dashStreamingPort = std::to_string(_manager->getDASHHTTPServerListeningPort());
    OZU_TRACE(_logger, "mpd update and parsing loc : ", temporary);

    std::string prefix;
    std::list<std::list<std::string>> patterns;
    if (service->casting_type != casting_release9) {
        buildR12BroadcastUriPrefix(_dashStreamingPort, id, getDashServerHostId({}), prefix);
        OZU_DEBUG(_logger, "SVC :: Release 12 Broadcast URI prefix : ", prefix);
        patterns = service->base_url_patterns;
    }
    // The served MPD was made from these very bytes and arguments: parsing them again would make it again.
    if (service->mpd.is_parsed_from(temporary, url_path, patterns, prefix)) {
        OZU_INFO(_logger, "The MPD of service ", serviceId, " has not changed; the served one stays");
        refreshInitSegmentsInStore(service, true);
        if (service->casting_type == casting_unicast)
            rescheduleUnicastMpdTimer(service);
        return;
    }
    // Read and walked aside, without the lock, which the apps' requests take: the served handler changes only by the
    // exchange below. The record is looked up again afterwards, as an app may have stopped the service meanwhile.
    mpd_handler adopted;
    adopted.inherit(service->mpd);
    lock.unlock();
    mpd_document read = mpd_handler::read_mpd(temporary);
    const bool unread = read.unread();
    const bool parsed = adopted.adopt_mpd(std::move(read), url_path, patterns, prefix);
    lock.lock();
    if (lookupService(serviceId) != service) {
        OZU_INFO(_logger, "Service ", serviceId, " stopped while its new MPD was parsed");
        return;
    }
    if (parsed)
        service->mpd.swap(adopted);
    if (!parsed) {
        OZU_ERROR(_logger, "FAILED TO PARSE MPD AT : ", temporary, "Will use existing MPD");
        // A stored file that read sound, yet holds no MPD, is dropped by service discovery and taken again; a copy
        // that could not be read at all says nothing of it.
        if (reason != mpd_update_from_unicast && !unread)
            _sdDatabase->refuse_mpd(serviceId, location, version);
        if (service->casting_type == casting_unicast)
            rescheduleUnicastMpdTimer(service);
        return;
    }
    OZU_INFO(_logger, "MPD File Parsed ");
    addUtcTimeEntry(serviceId, csw::logging::level::trace);
    if (service->casting_type != casting_release9) {
        // A missing or sub-second period would have the MPD fetched in a tight loop.
        service->min_update_period = std::max<std::int64_t>(service->mpd.minimum_update_period(), 1);
        writeMpdWithMinimumUpdatePeriod(service, whole_seconds(service->mpd.getMinSegmentduration()));
    }
    // The new MPD is served whatever becomes of the timer: the handler already describes it, and an update that
    // ended here would leave the old file served while the next one took the new as unchanged.
    if (service->casting_type == casting_unicast) {
        OZU_TRACE(_logger, "SVC :: we got release 12 UC");
        stopMpdUpdateTimer(service);
        if (armMpdUpdateTimer(*service))
            OZU_DEBUG(_logger, "SVC :: Timer scheduled for unicast mpd minimum update period for second : ",
                      service->min_update_period, "  timer id:", service->mpd_update_timer_id);
        else
            OZU_ERROR(_logger, "SVC :: ERROR !!! Timer failed scheduling for unicast mpd minimum update period ");
    }
    _segmentDuration = static_cast<std::int32_t>(whole_seconds(service->mpd.getMaxSegmentDuration()));
    OZU_DEBUG(_logger, "DASH Service ID ", serviceId, " Segment Duration ", _segmentDuration.load());
    refreshInitSegmentsInStore(service, false);
    if (!service->mpd.update_mpd_uris(_dashStreamingPort, id, _httpxsdateState, service->casting_type,
                                      getDashServerHostId({}))) {
        OZU_ERROR(_logger, "FAILED TO update mpd with local URIs ", temporary);
        service->mpd.swap(adopted); // the served MPD stays, and so does the handler that describes it
        return;
    }
    if (service->mpd.write_mpd_to_file(temporary))
        OZU_DEBUG(_logger, "tsb : MPD File Written to location  ", temporary);
    else
        OZU_ERROR(_logger, "tsb : failed to write mpd to location ", temporary);
    OZU_INFO(_logger, "MPD File Updated with local URIs ");
    OZU_INFO(_logger, "service_id present in service list for tsb ", serviceId);
    OZU_INFO(_logger, " Update the TSB in mpd under mpd update case ");
    const std::uint32_t depth = service->mpd.get_tsb_duration();
    if (depth == no_tsb_depth || service->tsb_depth < depth)
        applyTsbToMpd(service, service->tsb_depth);
    OZU_DEBUG(_logger, " delta ast : ", " service.second->delta_ast.tv_sec ", service->delta_ast.seconds,
              " service.second->delta_ast.tv_nsec ", service->delta_ast.nanoseconds);
    if (!service->ast_updated) {
        OZU_DEBUG(_logger, " AST is not updated we were in nsync mode previously");
        writeMpdWithDelayedAvailability(service);
    } else {
        const time_spec start = corrected_start(service->mpd.parsed_availability_start_time(), *service);
        OZU_DEBUG(_logger, " AST updated: we were in dsync mode previously and the new mpd ast is ", start.seconds,
                  " seconds ", start.nanoseconds, " nsec");
        service->mpd.update_availability_time(start.seconds, start.microseconds(), 0);
        if (service->mpd.write_mpd_to_file(temporary))
            OZU_DEBUG(_logger, "DSYNC :: MPD File Written to location ", temporary);
        else
            OZU_ERROR(_logger, "DSYNC :: failed to write mpd to location ", temporary);
    }
    // The store knows what the new MPD names before a player can read it, and keeps what the served one names until
    // the new one replaces it; a failed replacement puts that back.
    if (_ddfFileStore) {
        _ddfFileStore->setUnicastOrigins(static_cast<std::uint32_t>(serviceId), service->mpd.origins());
        _ddfFileStore->setListedSegments(static_cast<std::uint32_t>(serviceId), service->mpd.listed_segments());
    }
    // The rename is a rewrite of the served copy: an open meanwhile takes it unchecked.
    const auto replace = [&] { return file::rename(temporary, local) == 0; };
    if (!(_ddfFileStore ? _ddfFileStore->rewrite_checked(service->mpd_uri, local, replace) : replace())) {
        OZU_ERROR(_logger, "handle_mpd_update_for_running_service() could not replace ", local);
        if (_ddfFileStore)
            _ddfFileStore->listedSegmentsWithdrawn(static_cast<std::uint32_t>(serviceId));
        service->mpd.swap(adopted);
        return;
    }
    rollback.commit();
    service->mpd_location = local;
    // The new MPD may name more segments, or shorter ones, than the one that it replaces; until it is served, the
    // buffer keeps what the served one names. The count never falls while the service runs: the segments stored stay
    // for their time, and a lower bound would take the oldest of every stream, those of the streams that stay with
    // them, before a player within the depth had read them. 0 is no bound at all.
    const std::uint32_t counted = service->tsb_files;
    countTsbFiles(service);
    if (counted == 0 || (service->tsb_files != 0 && service->tsb_files < counted))
        service->tsb_files = counted;
    OZU_DEBUG(_logger, "@@@ service->mpd_location : ", local);
    ddf_file_info entry = servedMpdEntry(*service);
    OZU_INFO(_logger, "service: ", serviceId, " mpd uri: ", service->mpd_uri, " location: ", local);
    // From here players read the new MPD: a stored segment only the old one listed is no longer served, and the
    // fetches from a server that only the old one named end.
    if (_ddfFileStore) {
        _ddfFileStore->addFileToStore(service->mpd_uri, entry);
        _ddfFileStore->listedSegmentsServed(static_cast<std::uint32_t>(serviceId));
    }
    // An MPD that moved to another URL leaves its old copy, which the stop of the service would no longer find, to go
    // with the service's other files.
    if (previous_uri != service->mpd_uri && previous_location != local)
        releaseServedFile(*service, static_cast<std::uint32_t>(serviceId), previous_location, previous_uri,
                          " mpd uri: ");
    if (service->casting_type != casting_release9) {
        OZU_TRACE(_logger, "Calling create sand message for service: ", serviceId, " with Casting type ",
                  service->casting_type);
        if (!service->sand_msg)
            service->sand_msg = std::make_shared<SandMsg>();
        if (!service->sand_msg->createSandMsg(serviceId, service->sand_uri,
                                              as_vectors(service->mpd.base_url_availability_groups()),
                                              service->sand_location, static_cast<std::int32_t>(service->casting_type)))
            OZU_ERROR(_logger, "SVC :: ERROR in creating sand message in MPD update for service: ", serviceId);
        if (_ddfFileStore)
            _ddfFileStore->addFileToStore(service->sand_uri, lastingEntry(service->sand_location, false));
        OZU_INFO(_logger, "service: ", serviceId, " Sand uri: ", service->sand_uri,
                 " Sand location: ", service->sand_location);
    }
    if (reason == mpd_update_after_list_update) {
        OZU_DEBUG(_logger, "Not sending log message for MPD update as the MPD did not change");
        return;
    }
    const bool calculated = _paramsManager && _paramsManager->getMPDAvailCalc();
    log_local_mpd_update(*service, reason == 1 ? 1 : 2, calculated ? 1 : 0, _httpxsdateState);
}

} // namespace ozu
