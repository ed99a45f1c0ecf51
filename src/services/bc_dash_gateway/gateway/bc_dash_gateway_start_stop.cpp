// Starting, sharing and stopping DASH services, and what the DASH file store asks of them.

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "control/service_manager/interface/service_list_info.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "foundation/common/utils/string_constants.h"
#include "foundation/common/utils/time_utils.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "services/bc_dash_gateway/gateway/bc_dash_gateway.h"
#include "services/bc_dash_gateway/interface/bc_dash_callback_interface.h"
#include "services/bc_dash_gateway/interface/ddf_file_store_interface.h"
#include "services/file_delivery/interface/mgmnt_interface.h"

#include <algorithm>
#include <iterator>

namespace ozu {

using csw::base::scope_lock;
using csw::base::shared_ptr;

// Takes a DASH service through its life for several apps: started once, shared by those who ask
// later, stopped when the last one leaves. A start waits in `_pending_starts` while
// prepareStartingService, posted to `_inbox`, does the long work without `_mutex`; finishStart
// then moves it to the service map, where ref_count counts its apps. stopService takes an app out
// of whichever of the two holds it, and the last one out ends the captures, timers and requests.
// deregisterDashService stops all that one app holds and, with the last app, the server. Notices
// from the file store are only posted, and handled later on the loop.
void bc_dash_gateway::startService(const std::string& appInstanceId, const std::int32_t& serviceId)
{
    const scope_lock lock(_mutex);
    if (!isAppInstanceIdPresent(appInstanceId)) {
        OZU_ERROR(_logger, "app_instance id does not exist in the map");
        return;
    }
    // An app that already holds the service gets no second reference, so starting twice still
    // needs only one stop. If its list names a service that the map lacks, the code logs that and
    // goes on as with a first start.
    if (isServiceInAppServiceList(appInstanceId, serviceId)) {
        if (checkServiceAlreadyExists(appInstanceId, serviceId)) {
            OZU_DEBUG(_logger, "service id exist in the service map");
            return;
        }
        OZU_ERROR(_logger, "Error !! should  not happen");
    }
    // A further app shares the running service: one more reference and an entry in its own list,
    // but no new capture. It is told at once only if the state is SERVICE_STARTED.
    if (checkServiceAlreadyExists(appInstanceId, serviceId)) {
        OZU_DEBUG(_logger, "service Id exist in the service map");
        incrementRefCount(serviceId);
        associateAppWithService(appInstanceId, serviceId);
        return;
    }
    // The app is queued once however often it asks, because finishStart later turns each entry of
    // this list into one reference.
    if (const auto pending = _pending_starts.find(serviceId); pending != _pending_starts.end()) {
        auto& apps = pending->second.apps;
        if (std::find(apps.begin(), apps.end(), appInstanceId) != apps.end()) {
            OZU_DEBUG(_logger, "service id exist in the service map");
            return;
        }
        OZU_DEBUG(_logger, "The MPD of service ", serviceId, " is being prepared; the app will share it");
        apps.push_back(appInstanceId);
        return;
    }
    const auto callback = _app_id_map.at(appInstanceId)._callback;
    dash_service_map::map_type services;
    _service_map.snapshot(services);
    // Without a parameter manager the quota is 0, and the comparison below then refuses every
    // start.
    const std::uint32_t quota = _paramsManager ? _paramsManager->getNumberOfConcurrentStreaming() : 0;
    OZU_DEBUG(_logger, "service map size is :", services.size());
    OZU_DEBUG(_logger, "NumberOfConcurrentStreaming from proivioning file  is :", quota);
    // Starts still in preparation count as well, or several made in quick succession could pass
    // together. With a quota of 2, one service running and one pending give 1 + 1 >= 2, so a third
    // is refused.
    if (services.size() + _pending_starts.size() >= quota) {
        OZU_ERROR(_logger, "MAX_CONCURRENT_DASH_SERVICE quota has reached, so can not start service ", serviceId);
        callback->service_error(appInstanceId, serviceId, dash_error_quota_reached, {});
        return;
    }

    auto service = std::make_shared<dash_service_info>();
    service->service_id = serviceId;
    std::string url;
    std::string location;
    std::uint32_t release = 0;
    if (!get_mpd(appInstanceId, serviceId, url, location, release)) {
        OZU_ERROR(_logger, "SVC :: unable to get mpd info from service description database for service : ", serviceId);
        return;
    }
    const auto id = static_cast<std::uint32_t>(serviceId);
    // get_mpd leaves 0 here for a Release 9 MPD and 1 for a Release 12 one. Release 9 has
    // broadcast only, so neither the availability nor the base patterns are looked up for it.
    if (release == 0) {
        OZU_DEBUG(_logger, "SVC :: we received Release 9 mpd, BC is only supported for service : ", serviceId);
        service->casting_type = casting_release9;
        if (_ddfFileStore)
            _ddfFileStore->setServiceInBroadcast(id, false);
    } else {
        OZU_DEBUG(_logger, "SVC :: we received Release 12 MPD, both BC & UC is supported for service : ", serviceId);
        if (_ddfFileStore)
            _ddfFileStore->setServiceInBroadcast(id, true);
        // An empty result means that the service is not listed, or that there is no service
        // manager; neither leaves a mode to choose, so the start ends here.
        const auto listed = _serviceManager ? _serviceManager->getStreamingAvailabilityState(id) : std::nullopt;
        if (!listed) {
            OZU_ERROR(_logger, "SVC :: Couldn't find service in Availablity info for service : ", serviceId);
            return;
        }
        const ServiceAvailabilityState availability = *listed;
        if (availability == AVAILABLE_UC) {
            OZU_DEBUG(_logger, "SVC :: we received Release 12 mpd, running in unicast for service : ", serviceId);
            service->casting_type = casting_unicast;
            service->unicast_active = true;
        } else if (availability == AVAILABLE) {
            OZU_DEBUG(_logger, "SVC :: we received Release 12 mpd, running in BC for service : ", serviceId);
            service->casting_type = casting_broadcast;
        } else {
            OZU_DEBUG(_logger,
                      "SVC :: ERROR !!  service is neither in UC nor in BC it is not playable so not starting the "
                      "service : ",
                      serviceId);
            return;
        }
        // Fills base_url_patterns with two lists, broadcast first and unicast second, or leaves
        // none when the description lacks either kind.
        updateBasePatterns(service);
    }
    // The MPD is read and parsed on the gateway's loop, so that no app waits for it; whoever starts the service
    // meanwhile waits with this app.
    _pending_starts[serviceId] = {service, {appInstanceId}};
    // The entry has to be in place before the job runs, since prepareStartingService returns at
    // once when it finds none. Holding `_mutex` over both steps ensures that.
    _inbox.post(&bc_dash_gateway::prepareStartingService, serviceId);
}

// Works in three steps: it takes the record and the first app under the lock, prepares without the
// lock, then locks again and decides what becomes of the start. Apps may join or leave during the
// middle step, so nothing read in the first step about who is waiting holds in the last.
void bc_dash_gateway::prepareStartingService(std::int32_t serviceId)
{
    csw::base::shared_ptr<dash_service_info> service;
    std::string firstApp;
    {
        const scope_lock lock(_mutex);
        const auto pending = _pending_starts.find(serviceId);
        if (pending == _pending_starts.end())
            return;
        // leavePendingStart empties the list but leaves the entry. If every app left before this
        // job ran, the entry is dropped here and nothing is prepared.
        if (pending->second.apps.empty()) {
            _pending_starts.erase(pending);
            return;
        }
        service = pending->second.service;
        // Copied, because the list may change as soon as the lock is released.
        firstApp = pending->second.apps.front();
    }
    const preparation outcome = update_mpd_init_segments_tsb(serviceId, service, firstApp);
    const bool prepared = outcome == preparation::done;

    const scope_lock lock(_mutex);
    const auto pending = _pending_starts.find(serviceId);
    // The entry may be gone, or may belong to a later start of the same service id. Comparing the
    // record itself tells the two apart, as the id alone could not.
    if (pending == _pending_starts.end() || pending->second.service != service)
        return;
    // Say app A starts service 7 and leaves, and startStillWaited then finds no app and sets
    // given_up. If B now starts 7, it joins the same entry, whose preparation was already
    // abandoned. The job is therefore posted again for the same entry, and clearing the flag lets
    // the new run be judged by itself.
    if (pending->second.given_up && !pending->second.apps.empty()) {
        OZU_INFO(_logger, "An app started service ", serviceId, " again as its preparation was given up");
        pending->second.given_up = false;
        _inbox.post(&bc_dash_gateway::prepareStartingService, serviceId);
        return;
    }
    // The list is moved out first because the erase destroys it. The entry goes before any
    // callback below, so an app that starts the service again from within its error notice does
    // not queue on an entry that is finished with.
    const std::list<std::string> apps = std::move(pending->second.apps);
    _pending_starts.erase(pending);
    // What a preparation stored goes as at a stop with the cleanup, its copies of the MPD and SAND files with it,
    // when every app left meanwhile or it failed after storing. One that failed before may have set the origins and
    // the listing: they go as at a stop. Either way, the listing leads the next start's as a stopped service's last
    // one does.
    const auto id = static_cast<std::uint32_t>(serviceId);
    // The cases are: done with apps waiting, nothing is removed; done with no app left, full
    // cleanup; failed, the store is only told of a stop; the remaining outcome, which failed after
    // storing, full cleanup whether or not apps wait.
    if (outcome != preparation::failed && (apps.empty() || !prepared)) {
        releaseServedFiles(*service, id);
        if (_ddfFileStore)
            _ddfFileStore->storage_cleanup_onstopservice(id);
    } else if (!prepared && _ddfFileStore) {
        _ddfFileStore->serviceStopped(id);
    }
    if (apps.empty()) {
        OZU_INFO(_logger, "Every app left service ", serviceId, " while its MPD was prepared");
        return;
    }
    if (!prepared) {
        for (const std::string& app : apps) {
            // Looked up with find, since indexing the map would register an app that is no longer
            // there.
            const auto found = _app_id_map.find(app);
            if (found != _app_id_map.end() && found->second._callback)
                found->second._callback->service_error(app, serviceId, dash_error_invalid_service, {});
        }
        if (service->casting_type != casting_release9)
            OZU_ERROR(_logger, "SVC :: ERROR !!!  update_mpd_init_segments_tsb failed for  service : ", serviceId);
        return;
    }
    finishStart(apps, service);
}

// Turns a prepared start into a running service, with the lock held by the caller. The list must
// not be empty, as its front is the app that admits the service. For apps A, B and C, admitService
// counts A through addService, and the loop adds one reference each for B and C, so three stops
// are needed to end the service.
void bc_dash_gateway::finishStart(const std::list<std::string>& apps, const shared_ptr<dash_service_info>& service)
{
    const std::int32_t serviceId = service->service_id;
    const auto admit = [&] {
        admitService(apps.front(), service);
        for (auto app = std::next(apps.begin()); app != apps.end(); ++app) {
            incrementRefCount(serviceId);
            associateAppWithService(*app, serviceId);
        }
    };
    if (service->casting_type == casting_release9) {
        admit();
        OZU_INFO(_logger, "Service Started to capture!!!!");
        OZU_INFO(_logger, "Starting Timer to see if we are receiving any packets, this timer will be disabled if we "
                          "recieve two FDT ");
        armStartupStallCheck(*service);
        addUtcTimeEntry(serviceId);
        return;
    }
    addUtcTimeEntry(serviceId);
    if (service->casting_type == casting_unicast) {
        admit();
        // Set after admit, because addService puts the state to SERVICE_STARTING.
        // handleSessionStart acts on this pending state: it arms the MPD update timer and sends
        // the started notice. The comparison makes sure that the record is the one in the map. No
        // stall check is armed on unicast.
        if (lookupService(serviceId) == service)
            service->state = SERVICE_UNICAST_PENDING;
        return;
    }
    OZU_DEBUG(_logger, "SVC :: we received Release 12 mpd, running in BC for service : ", serviceId);
    admit();
    OZU_INFO(_logger, "Service Started to capture!!!!");
    OZU_INFO(_logger, "Starting Timer to see if we are receiving any packets, this timer will be disabled if we "
                      "receive two FDT ");
    armStartupStallCheck(*service);
}

// Puts the service in the map, then ties the first app to it, then starts the captures. The app
// must still be registered, since its opt-in flag is read with at(). Capture uses this first app's
// flag; apps that join later do not change it.
void bc_dash_gateway::admitService(const std::string& appInstanceId, const shared_ptr<dash_service_info>& service)
{
    const std::int32_t id = service->service_id;
    if (!addService(service, id))
        return;
    if (_ddfFileStore)
        _ddfFileStore->resetSegmentRequestCount(static_cast<std::uint32_t>(id));
    associateAppWithService(appInstanceId, id);
    startCapture(service, id, _app_id_map.at(appInstanceId)._optInOut);
}

// Schedules the check that packets arrive after a broadcast start. The delay is the longest
// segment duration in whole seconds times the configured factor, in milliseconds: 2 s with a
// factor of 3 gives 3 * 2 * 1000 = 6000. Without a parameter manager the factor, and so the delay,
// is 0. An MPD that gives no duration gets no check.
void bc_dash_gateway::armStartupStallCheck(const dash_service_info& service)
{
    const double duration = service.mpd.getMaxSegmentDuration();
    if (duration <= 0.0) {
        OZU_ERROR(_logger, "Couldn't get Segment duration from MPD so we are not scheduling timer for Stall "
                           "notification Check MPD !!!!!  ");
        return;
    }
    OZU_DEBUG(_logger, "Timer is getting scheduled with max segment duration : ", duration);
    const float factor = _paramsManager ? _paramsManager->getTimeoutForDsyncStartup() : 0.0F;
    const float milliseconds = factor * static_cast<float>(whole_seconds(duration)) * 1000.0F;
    schedule_startup_timer(ozu_utils::whole_uint64(milliseconds), static_cast<std::uint64_t>(service.service_id));
}

// Asks for the Release 12 MPD if the app supports it and falls back to the Release 9 one. For such
// an app and a service with only a Release 9 MPD, release is first 1, then 0, and the result is
// true. Release is also written on a failed search, so it means something only when the result is
// true.
bool bc_dash_gateway::get_mpd(const std::string& appInstanceId, std::int32_t serviceId, std::string& url,
                              std::string& location, std::uint32_t& release)
{
    OZU_DEBUG(_logger, "get_mpd() invoked. app_instance_id: ", appInstanceId, ", serviceId: ", serviceId);
    if (!_sdDatabase)
        return false;
    const bool r12 = isR12Supported(appInstanceId);
    OZU_DEBUG(_logger, "get_mpd() isR12Supported: ", r12);
    if (r12) {
        release = 1;
        const bool found = _sdDatabase->get_mpd(serviceId, url, location, MPD_VERSION_R12);
        OZU_DEBUG(_logger, "get_mpd() R12 get_mpd result: ", found);
        if (found)
            return true;
    }
    release = 0;
    const bool found = _sdDatabase->get_mpd(serviceId, url, location, MPD_VERSION_R9);
    OZU_DEBUG(_logger, "get_mpd() R9 get_mpd result: ", found);
    return found;
}

// Asks the delivery manager for two captures, the media segments and the envelopes. Each has its
// own flag and handle, because one can be accepted while the other is refused, and
// stopServiceForApp cancels only those whose flag is set.
void bc_dash_gateway::startCapture(const shared_ptr<dash_service_info>& service, std::int32_t serviceId,
                                   std::uint32_t reportingFlag)
{
    OZU_DEBUG(_logger, "Start capture segments for service ", serviceId);
    const auto fdm = getFdm();
    if (!fdm)
        return;
    const double duration = service->mpd.getMaxSegmentDuration();
    std::list<std::uint32_t> rates;
    service->mpd.get_list_of_audio_video_bitrates(rates);
    const auto id = static_cast<std::uint32_t>(serviceId);
    // Only a request that the manager recorded has a handle; without one the stop has nothing to cancel, and a
    // handle left at 0 may be another service's.
    const auto recorded = [&](std::uint32_t result, const char* what) {
        // no_storage counts as recorded too, so the handle is kept and the capture is cancelled at
        // the stop.
        if (result == fdm_result::success || result == fdm_result::no_storage)
            return true;
        OZU_ERROR(_logger, "The file delivery manager took no ", what, " capture of service ", serviceId, ": ", result);
        return false;
    };
    // The last argument is the longest segment duration in milliseconds: 2.0 s is passed as
    // 2000.0.
    service->capture_started = recorded(
        fdm->auto_capture(id, {}, service->capture_handle, reportingFlag, rates, false, false, duration * 1000.0),
        "segment");
    service->envelope_capture_started = recorded(
        fdm->auto_capture_content_type(id, envelope_content_type, service->envelope_capture_handle, reportingFlag),
        "envelope");
    service->reports_opted_in = reportingFlag != 0;
}

// The state is set before the record enters the map, so whoever finds it there sees
// SERVICE_STARTING. The reference is counted after the add because incrementRefCount finds the
// service by its id and does nothing for one that it cannot find.
bool bc_dash_gateway::addService(const shared_ptr<dash_service_info>& service, std::int32_t serviceId)
{
    service->state = SERVICE_STARTING;
    const bool inserted = _service_map.add(serviceId, service);
    incrementRefCount(serviceId);
    OZU_DEBUG(_logger, "Adding a service ", serviceId);
    return inserted;
}

void bc_dash_gateway::incrementRefCount(std::int32_t serviceId)
{
    const auto service = lookupService(serviceId);
    if (!service)
        return;
    ++service->ref_count;
    OZU_DEBUG(_logger, "Increment the reference count for service ", serviceId);
    OZU_DEBUG(_logger, "Ref count : ", service->ref_count);
}

// More than a question: when the service is in SERVICE_STARTED, the app is also sent its started
// notice. Callers should therefore not use it as a mere lookup, or the app hears of the start
// again.
bool bc_dash_gateway::checkServiceAlreadyExists(const std::string& appInstanceId, std::int32_t serviceId)
{
    const auto service = lookupService(serviceId);
    if (!service)
        return false;
    OZU_ERROR(_logger, "Service Already exists", " State: ", service->state);
    if (service->state == SERVICE_STARTED)
        sendServiceStartedToApp(appInstanceId, serviceId, 0);
    return true;
}

// Ends one app's use of a service, whether it still waits for the preparation or already runs. The
// cleanup flag matters only for a running service; files of a start that every app left are
// removed by prepareStartingService in any case.
void bc_dash_gateway::stopService(const std::string& appInstanceId, const std::int32_t& serviceId, const bool& cleanup)
{
    const scope_lock lock(_mutex);
    if (!isAppInstanceIdPresent(appInstanceId)) {
        OZU_ERROR(_logger, "app_instance id does not exist in the map");
        return;
    }
    // Has to come before the check of the app's list: a waiting app is not yet associated with the
    // service and would be turned away there.
    if (leavePendingStart(appInstanceId, serviceId))
        return;
    if (!isServiceInAppServiceList(appInstanceId, serviceId)) {
        OZU_ERROR(_logger, "stopService() the app did not start service ", serviceId);
        return;
    }
    // Only the app's own stop of the service, and only that service's window.
    if (_ddfFileStore)
        _ddfFileStore->resetSegmentRequestCount(static_cast<std::uint32_t>(serviceId));
    stopServiceForApp(appInstanceId, serviceId, cleanup);
}

// Tells whether the given start still has an app waiting, and notes in given_up when it has none.
// The flag is written anew at each call, so it reflects the latest look at the list. It takes no
// lock itself; the caller must hold `_mutex`.
bool bc_dash_gateway::startStillWaited(std::int32_t serviceId, const shared_ptr<dash_service_info>& service)
{
    const auto pending = _pending_starts.find(serviceId);
    if (pending == _pending_starts.end() || pending->second.service != service)
        return false;
    pending->second.given_up = pending->second.apps.empty();
    return !pending->second.given_up;
}

// Takes a waiting app off the list and tells it that the service stopped. The entry stays even
// when the list becomes empty: the posted job owns its end, and an app that starts the service
// before then can still join it. False sends stopService on to the running services.
bool bc_dash_gateway::leavePendingStart(const std::string& appInstanceId, std::int32_t serviceId)
{
    const auto pending = _pending_starts.find(serviceId);
    if (pending == _pending_starts.end())
        return false;
    auto& apps = pending->second.apps;
    const auto app = std::find(apps.begin(), apps.end(), appInstanceId);
    if (app == apps.end())
        return false;
    apps.erase(app);
    OZU_INFO(_logger, "Service Stopped !!!! before its MPD was prepared: ", serviceId);
    if (const auto& callback = _app_id_map.at(appInstanceId)._callback)
        callback->service_stopped(appInstanceId, serviceId);
    return true;
}

void bc_dash_gateway::stopServiceForApp(const std::string& appInstanceId, std::int32_t serviceId, bool cleanup)
{
    const auto service = lookupService(serviceId);
    if (!service) {
        OZU_ERROR(_logger, "Service being stopped not found");
        return;
    }
    // The started notice goes out before the stopped one, so a stop during SERVICE_STARTING still
    // gives both in order.
    if (service->state == SERVICE_STARTING)
        sendServiceStarted(serviceId, 0);
    --service->ref_count;
    OZU_INFO(_logger, "Service Stopped !!!! Value of ref_count : ", service->ref_count);
    sendServiceStoppedToApp(appInstanceId, serviceId);
    // With two apps, the first stop takes the count from 2 to 1 and only the notice and the
    // dissociation happen. The second takes it to 0 and ends the service itself.
    if (service->ref_count == 0) {
        // The snapshot is taken before the removal below and still contains this service, so a
        // size of 1 means that no other service runs.
        dash_service_map::map_type services;
        _service_map.snapshot(services);
        // The detach flag cuts off the delivery client's notices for every service of the manager.
        const bool detach = services.size() == 1;
        if (const auto fdm = getFdm()) {
            if (service->capture_started)
                fdm->cancel_capture(service->capture_handle, detach);
            if (service->envelope_capture_started)
                fdm->cancel_capture(service->envelope_capture_handle, detach);
        }
        OZU_INFO(_logger, "Service Stopped !!!! ref_count : ", service->ref_count);
        // Once the record, its timer ids and its request ids are gone, an expiry or MPD answer
        // already on its way finds no entry and is dropped. The local pointer keeps the record
        // usable for the steps that follow.
        _service_map.remove(serviceId);
        forgetTimersOf(*service);
        forgetMpdRequestsOf(serviceId);
        OZU_DEBUG(_logger, "Remove from the list : ", serviceId, "of ", appInstanceId);
        service->state = SERVICE_STOPPED;
        // The cleanup takes the service's own copies of its MPD and SAND files too, once no player reads them.
        if (cleanup)
            releaseServedFiles(*service, static_cast<std::uint32_t>(serviceId));
        if (_ddfFileStore && cleanup)
            _ddfFileStore->storage_cleanup_onstopservice(static_cast<std::uint32_t>(serviceId));
        else if (_ddfFileStore)
            _ddfFileStore->serviceStopped(static_cast<std::uint32_t>(serviceId));
    }
    dissociateAppFromService(appInstanceId, serviceId);
}

// Stops each service that the app runs or waits for, removes the app, and stops the server if it
// was the last. The locks are taken in the order `_serverMutex`, then `_mutex`; code that needs
// both must keep that order to avoid a deadlock.
void bc_dash_gateway::deregisterDashService(const std::string& appInstanceId)
{
    // A registration that starts the server again waits until this stop of it has ended.
    const scope_lock server(_serverMutex);
    bool last = false;
    {
        const scope_lock lock(_mutex);
        if (!isAppInstanceIdPresent(appInstanceId))
            OZU_ERROR(_logger, "app_instance id does not exist in the map");
        // A copy, because each stop below takes its service out of the app's own list. Pending
        // starts are added since they are not in that list yet.
        std::list<std::int32_t> services = _app_id_map[appInstanceId]._service_list;
        for (const auto& [id, pending] : _pending_starts) {
            if (std::find(pending.apps.begin(), pending.apps.end(), appInstanceId) != pending.apps.end())
                services.push_back(id);
        }
        for (const std::int32_t id : services) {
            OZU_DEBUG(_logger, "stop service : ", id);
            // stopService takes `_mutex` again on this thread, so it must remain a mutex that its
            // holder can lock once more.
            stopService(appInstanceId, id, true);
        }
        const std::size_t before = _app_id_map.size();
        removeAppInstance(appInstanceId);
        // True only when this call takes the map from one app to none, so the idle notice and the
        // server's stop follow that change alone.
        last = before == 1 && _app_id_map.empty();
        if (last) {
            sendIdleNotification();
            OZU_DEBUG(_logger, "send idle notification from BCDGW ", _app_id_map.size());
            // Ends the players' waits for fetches of every service, also of those that no app of the gateway runs.
            if (_ddfFileStore)
                _ddfFileStore->serverStopping();
        }
    }
    // The server joins its connection threads without `_mutex`: a thread that it waits for may need the lock, and
    // the gateway's other calls go on meanwhile.
    if (last && _manager)
        _manager->stopDASHServer();
}

// A service whose start is still being prepared is not in the service map yet and counts as not
// existing.
bool bc_dash_gateway::isServiceExisting(std::uint32_t serviceId)
{
    return lookupService(static_cast<std::int32_t>(serviceId)) != nullptr;
}

// The store calls from a thread of the local server, which the last deregistration may be waiting for.
void bc_dash_gateway::notify404ForUri(const std::string& uri, std::uint32_t serviceId)
{
    _inbox.post(&bc_dash_gateway::handle404, uri, serviceId);
}

void bc_dash_gateway::servedCopyChanged(const std::string& uri, std::uint32_t serviceId)
{
    _inbox.post(&bc_dash_gateway::handleServedCopyChanged, uri, serviceId);
}

// Turns the URI that the store could not serve into a segment index and reports that index to the
// delivery manager. The service is looked up here because it may have stopped between the post and
// this call.
void bc_dash_gateway::handle404(const std::string& uri, std::uint32_t serviceId)
{
    const scope_lock lock(_mutex);
    const auto service = lookupService(static_cast<std::int32_t>(serviceId));
    if (!service) {
        OZU_ERROR(_logger, "Service for 404 not found for URI: ", uri, " and service id: ", serviceId);
        return;
    }
    std::uint32_t index = 0;
    get_segment_index(uri, index, service);
    if (const auto fdm = getFdm())
        fdm->report_object_status(serviceId, index);
}

} // namespace ozu
