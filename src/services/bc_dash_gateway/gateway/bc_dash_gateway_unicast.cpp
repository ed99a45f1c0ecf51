#include "control/ozu_params/interface/ozu_params_manager_interface.h"
#include "control/platform_services/interface/http_messages.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "control/service_manager/interface/service_list_info.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/utils/file_utils.h"
#include "services/bc_dash_gateway/gateway/bc_dash_gateway.h"
#include "services/bc_dash_gateway/gateway/bc_dash_gateway_callbacks.h"
#include "services/bc_dash_gateway/interface/bc_dash_callback_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_unicast_fileDownload_interface.h"

#include <algorithm>
#include <mutex>
#include <vector>

// Moving services between broadcast and unicast, and fetching the MPD of a unicast service every update period.

namespace ozu {

using csw::base::scope_lock;

bool bc_dash_gateway::armMpdUpdateTimer(dash_service_info& service)
{
    // One MPD timer a service: an expiry of one that is replaced, even one already on its way, finds no id.
    if (service.mpd_update_timer_running) {
        service.mpd_update_timer.unschedule(service.mpd_update_timer_id);
        _timerIdMap.erase(service.mpd_update_timer_id);
        service.mpd_update_timer_running = false;
    }
    const std::uint64_t period = std::max<std::uint64_t>(service.min_update_period, 1);
    if (!service.mpd_update_timer.schedule(this, service.mpd_update_timer_id, period, 0))
        return false;
    _timerIdMap[service.mpd_update_timer_id] = static_cast<std::uint64_t>(service.service_id);
    service.mpd_update_timer_running = true;
    return true;
}

void bc_dash_gateway::handle_timer_event(csw::base::timer_id id)
{
    OZU_TRACE(_logger, " handle_timer_event received !! ");
    _inbox.post(&bc_dash_gateway::handleTimerExpiry, static_cast<std::uint64_t>(id));
}

void bc_dash_gateway::handleTimerExpiry(std::uint64_t timerId)
{
    const scope_lock lock(_mutex);
    const auto entry = _timerIdMap.find(timerId);
    if (entry == _timerIdMap.end()) {
        OZU_ERROR(_logger, "Timer ID not found in  timerId Map ");
        return;
    }
    const auto service = lookupService(static_cast<std::int32_t>(entry->second));
    if (!service) {
        OZU_ERROR(_logger, "Service not found for starting new timer for update mpd period");
        return;
    }
    if (service->mpd_update_timer_id != timerId) {
        OZU_DEBUG(_logger, "DSYNC :: BCDGW handling timer event");
        _inbox.post(&bc_dash_gateway::postHandleTimerEvent, timerId);
        return;
    }
    OZU_TRACE(_logger, "SVC :: Posting job for unicast mpd update ");
    _timerIdMap.erase(entry);
    service->mpd_update_timer_running = false;
    if (!armMpdUpdateTimer(*service)) {
        OZU_ERROR(_logger, "SVC :: Timer failed scheduling for unicast mpd minimum update period ");
        return;
    }
    OZU_DEBUG(_logger, "SVC :: Timer scheduled for unicast mpd minimum update period for seconds ",
              service->min_update_period, "  timer id : ", service->mpd_update_timer_id);
    _inbox.post(&bc_dash_gateway::postHandleMinUpdatePeriod, static_cast<std::uint64_t>(service->service_id));
}

void bc_dash_gateway::postHandleMinUpdatePeriod(std::uint64_t serviceId)
{
    OZU_TRACE(_logger, "SVC :: BCDGW handling posted MinUpdatePeriod timer event");
    const scope_lock lock(_mutex);
    const auto service = lookupService(static_cast<std::int32_t>(serviceId));
    if (!service) {
        OZU_ERROR(_logger, "Service not found in postHandleMinUpdatePeriod()");
        return;
    }
    // A switch to broadcast queued behind the expiry has stopped the timer and forgotten the service's requests.
    if (service->casting_type != casting_unicast) {
        OZU_INFO(_logger, "SVC :: no MPD request is sent for service ", serviceId, " that is no longer on unicast");
        return;
    }
    handle_MPD_unicast_get_request(service->service_id, service->mpd_url);
}

void bc_dash_gateway::handle_MPD_unicast_get_request(std::int32_t serviceId, const std::string& mpdUrl)
{
    OZU_TRACE(_logger, "SVC :: handle_MPD_unicast_get_request() entered with mpd url : ", mpdUrl);
    const auto download = _theUnicastFileDownloadInterfaceSharedPointer;
    if (!download) {
        OZU_ERROR(_logger, "SVC ::[NIL_POINTER] _theUnicastFileDownloadInterfaceSharedPointer is nil");
        return;
    }
    _mpdRequestMsgId = download->getMessageID();
    const bool entered = _mpdRequestIdMap.emplace(_mpdRequestMsgId, static_cast<std::uint64_t>(serviceId)).second;
    // A request that does not go out is never answered: its entry would stay for good, one each update period.
    const auto not_sent = [&] {
        if (entered)
            _mpdRequestIdMap.erase(_mpdRequestMsgId);
    };
    if (!_paramsManager) {
        OZU_ERROR(_logger, "SVC ::Unable to retrieve myAPName & APN Feature. Missing params configuration object.");
        not_sent();
        return;
    }
    std::string apn = _paramsManager->getSDAccessPointName();
    std::string feature;
    if (!_paramsManager->getAPNFeature(apn, feature))
        OZU_DEBUG(_logger, "SVC :: MPD update Unicast request sent without APN feature name ");
    std::list<std::int32_t> capabilities;
    _paramsManager->getAPNNetworkCapability(apn, capabilities);
    std::int32_t profileIndex = 0;
    _paramsManager->getAPNProfileIndex(apn, profileIndex);
    const std::string constraint = _paramsManager->getNetworkConstraintForADP();
    if (mpdUrl.empty()) {
        OZU_ERROR(_logger, "SVC ::mpd_request_url() is empty. Hence not sending the MPD unicast request ");
        not_sent();
        return;
    }
    OZU_DEBUG(_logger, "SVC ::MPD unicast send request to http download interface");
    const auto timeout = static_cast<std::int32_t>(_paramsManager->getHTTPClientTimeout());
    if (!download->get_forceDownload(mpdUrl, {}, {}, true, static_cast<std::int32_t>(_mpdRequestMsgId), timeout,
                                     timeout, _mpdUpdateHttpCallback, capabilities, apn, profileIndex, feature,
                                     constraint)) {
        OZU_ERROR(_logger, "SVC :: the MPD request ", _mpdRequestMsgId, " for ", mpdUrl,
                  " was refused; the next update period asks again");
        not_sent();
        return;
    }
    OZU_DEBUG(_logger, "SVC :: MPD unicast request sent for ", mpdUrl);
    // The download component joins a request for a URL that it is still fetching to that fetch, answers every joined
    // request with the one document it gets, and drops them all unanswered at its stop; a request that reaches it as
    // that fetch ends begins a fetch of its own, which answers it. So the new request replaces the service's earlier
    // ones: one stays out a service, and only its answer runs an MPD update.
    forgetMpdRequestsOf(serviceId, _mpdRequestMsgId);
}

void bc_dash_gateway::handleHttpGetRequestNotStarted(std::uint64_t messageId)
{
    const scope_lock lock(_mutex);
    if (_mpdRequestIdMap.erase(messageId) == 0) {
        OZU_INFO(_logger, "SVC :: the notice that MPD request ", messageId, " was not started is dropped: no request ",
                 "still out has that id");
        return;
    }
    OZU_ERROR(_logger, "SVC :: the MPD request ", messageId, " was not started; the next update period asks again");
}

void bc_dash_gateway::handleHttpGetResponse(const http_response& response)
{
    // The MPD update replaces the document and the timers that app requests read. It takes the lock itself, and
    // leaves it while it parses.
    std::unique_lock<csw::base::mutex> lock(_mutex);
    const auto request = _mpdRequestIdMap.find(response.messageId);
    if (request == _mpdRequestIdMap.end()) {
        // Also the late answer of a service that has stopped or gone back to broadcast since its request went out.
        OZU_INFO(_logger, "SVC :: the MPD answer ", response.messageId, " of no request still out is dropped");
        return;
    }
    OZU_INFO(_logger, "For MPD Unicast request  id ", response.messageId, " status code is ", response.statusCode);
    // An answer is final: the next update period asks again under a new id.
    const auto serviceId = static_cast<std::int32_t>(request->second);
    _mpdRequestIdMap.erase(request);
    if (response.statusCode != http_response::ok) {
        OZU_ERROR(_logger, " SVC :: we didn't receive file from unicast request, http response was not 200 ");
        return;
    }
    // The request is forgotten when its service stops or goes back to broadcast; a record found here that is not on
    // unicast is a later run's, which the answer of an earlier one must not touch.
    const auto service = lookupService(serviceId);
    if (!service || service->casting_type != casting_unicast) {
        OZU_INFO(_logger, "SVC :: the MPD answer ", response.messageId, " for service ", serviceId,
                 " that is no longer on unicast is dropped");
        return;
    }
    const std::string path =
        csw::base::file::map_path(std::to_string(serviceId) + "/MPD.mpd", csw::base::file::MOUNT_INTERNAL);
    // The download component hands the body over as the answer's text.
    const std::string& body = response.text.empty() ? response.bytes : response.text;
    if (!ozu_utils::writeGivenStringtoGivenFileLocation(path, body)) {
        OZU_ERROR(_logger, "SVC :: cannot write unicast http response into file ERROR ...");
        csw::base::file::remove(path);
        return;
    }
    service->unicast_mpd_location = path;
    OZU_DEBUG(_logger, "SVC :: Unicast MPD response file location : ", path);
    lock.unlock();
    handle_mpd_update_for_running_service(serviceId, mpd_update_from_unicast);
}

void bc_dash_gateway::stopMpdUpdateTimer(const csw::base::shared_ptr<dash_service_info>& service)
{
    const scope_lock lock(_mutex);
    if (!service->mpd_update_timer_running)
        return;
    // A timer that has fired has its expiry waiting on this loop: forgotten, that expiry fetches nothing.
    if (!service->mpd_update_timer.unschedule(service->mpd_update_timer_id))
        OZU_DEBUG(_logger, "SVC :: the MPD update timer ", service->mpd_update_timer_id, " of service ",
                  service->service_id, " has fired; its expiry is forgotten");
    _timerIdMap.erase(service->mpd_update_timer_id);
    service->mpd_update_timer_running = false;
}

void bc_dash_gateway::rescheduleUnicastMpdTimer(const csw::base::shared_ptr<dash_service_info>& service)
{
    const scope_lock lock(_mutex);
    OZU_TRACE(_logger, "recheduling r12 unicast timer");
    stopMpdUpdateTimer(service);
    if (!armMpdUpdateTimer(*service)) {
        OZU_ERROR(_logger, "SVC :: ERROR !!! Timer failed scheduling for unicast mpd minimum update period ");
        return;
    }
    OZU_DEBUG(_logger,
              "SVC :: Timer scheduled for unicast mpd minimum update period for second : ", service->min_update_period,
              "  timer id:", service->mpd_update_timer_id);
}

void bc_dash_gateway::handleSessionStart(std::uint32_t serviceId)
{
    const scope_lock lock(_mutex);
    const auto id = static_cast<std::int32_t>(serviceId);
    const auto service = lookupService(id);
    if (!service) {
        OZU_ERROR(_logger, "Service not found for started notification");
        return;
    }
    service->session_started = true;
    if (service->state != SERVICE_UNICAST_PENDING)
        return;
    if (!armMpdUpdateTimer(*service)) {
        OZU_ERROR(_logger, "SVC :: ERROR Timer failed scheduling for unicast mpd minimum update period ");
        return;
    }
    OZU_DEBUG(_logger,
              "SVC :: Timer scheduled for unicast mpd minimum update period for second : ", service->min_update_period,
              "  timer id : ", service->mpd_update_timer_id);
    std::string url;
    std::string location;
    if (_sdDatabase && _sdDatabase->get_mpd(id, url, location, MPD_VERSION_R12))
        service->mpd_url = url;
    if (!service->ast_updated) {
        OZU_DEBUG(_logger, " AST is not updated we were in nsync mode previously");
        writeMpdWithDelayedAvailability(service);
    }
    service->state = SERVICE_STARTED;
    sendServiceStarted(id, 0);
    sendStreamingMethodUpdate(id, service->casting_type);
    OZU_DEBUG(_logger, "SVC :: sending service started notification in unicast:");
}

void bc_dash_gateway::handleServiceListUpdate(ServiceTypeEnum type, const named_service_ids& named)
{
    OZU_INFO(_logger, "Handle Service List Update: ", type);
    std::unique_lock<csw::base::mutex> lock(_mutex);
    if (static_cast<std::uint32_t>(type) != 0)
        return;
    for (const auto& [appId, app] : _app_id_map) {
        OZU_DEBUG(_logger, "Handle service list update notification to : ", appId);
        if (app._callback)
            app._callback->service_update_available(appId);
    }
    // A service that the update does not name kept its entry in the list, and is not looked at.
    std::vector<std::int32_t> running;
    if (named) {
        for (const std::uint32_t serviceId : *named) {
            if (_service_map.find(static_cast<std::int32_t>(serviceId)))
                running.push_back(static_cast<std::int32_t>(serviceId));
        }
    } else {
        dash_service_map::map_type services;
        _service_map.snapshot(services);
        for (const auto& entry : services)
            running.push_back(entry.first);
    }
    // The MPD updates, and what follows each, run in their order once the loop is done: each update takes the lock
    // itself and leaves it while it parses, which it could not do under this one.
    struct step
    {
        std::int32_t id;
        bool streaming_method_unsent; ///< else the service's MPD update
    };
    std::vector<step> later;
    for (const std::int32_t id : running) {
        const auto listed = _serviceManager
                                ? _serviceManager->getStreamingAvailabilityState(static_cast<std::uint32_t>(id))
                                : std::nullopt;
        if (!listed) {
            OZU_INFO(_logger, "Stopping started service that is no longer available");
            sendServiceError(id);
            stopServiceForAllApps(id, false);
            continue;
        }
        const auto service = lookupService(id);
        if (!service) {
            OZU_ERROR(_logger, "SVC :: ERROR !!! unable to get Service ID : in service map", id);
            continue;
        }
        if (service->casting_type == casting_release9) {
            later.push_back({id, false});
            continue;
        }
        // A service without an MPD, or not available, keeps its mode; the services after it are still switched.
        std::string url;
        std::string location;
        if (!_sdDatabase || !_sdDatabase->get_mpd(id, url, location, MPD_VERSION_R12)) {
            OZU_ERROR(_logger, "SVC :: unable to get mpd info from service description database for service : ", id);
            continue;
        }
        const ServiceAvailabilityState availability = *listed;
        if (service->casting_type == casting_broadcast) {
            if (availability == AVAILABLE_UC) {
                OZU_DEBUG(_logger, "SVC :: service list update got so is moving from BC to UC");
                service->casting_type = casting_unicast;
                if (service->state == SERVICE_STARTING)
                    service->unicast_active = true;
                service->state = SERVICE_UNICAST_PENDING;
                service->mpd_url = url;
                OZU_TRACE(_logger, "SVC :: service mpd URI is : ", url);
                later.push_back({id, false});
                later.push_back({id, true});
            } else if (availability == VALID) {
                OZU_ERROR(_logger, "SVC :: service list update got so is moving from BC NOT AVAILABLE: ", id);
                continue;
            } else if (availability == AVAILABLE) {
                OZU_DEBUG(_logger, "SVC :: service list update got will remain in BC ");
            }
            later.push_back({id, false});
        } else if (service->casting_type == casting_unicast) {
            if (availability == AVAILABLE_UC) {
                OZU_DEBUG(_logger, "SVC :: service list update got will remain in UC ");
                // An MPD that has moved is fetched where it now is; what its old server still sends is dropped.
                if (url != service->mpd_url) {
                    OZU_INFO(_logger, "SVC :: the MPD of service ", id, " moves from ", service->mpd_url, " to ", url);
                    service->mpd_url = url;
                    forgetMpdRequestsOf(id);
                }
                later.push_back({id, false});
            } else if (availability == AVAILABLE) {
                OZU_DEBUG(_logger, "SVC :: service list update got so is moving from UC to BC");
                service->casting_type = casting_broadcast;
                forgetMpdRequestsOf(id);
                stopMpdUpdateTimer(service);
                if (service->state == SERVICE_UNICAST_PENDING) {
                    OZU_DEBUG(_logger, "SVC :: service moved o BC before service is successfully started in UC, mark "
                                       "UC to false ");
                    service->unicast_active = false;
                    service->state = SERVICE_STARTING;
                } else {
                    service->state = SERVICE_STARTED;
                }
                later.push_back({id, false});
                later.push_back({id, true});
            } else if (availability == VALID) {
                OZU_ERROR(_logger, "SVC :: service list update got so is moving from UC NOT AVAILABLE: ", id);
            }
        } else {
            OZU_ERROR(_logger, "SVC :: ERROR !!! unable to get Service release type for service ID : ", id);
        }
    }
    lock.unlock();
    for (const auto& [id, streaming_method_unsent] : later) {
        if (!streaming_method_unsent) {
            handle_mpd_update_for_running_service(id, mpd_update_after_list_update);
            continue;
        }
        const scope_lock relock(_mutex);
        if (const auto service = lookupService(id))
            service->streaming_method_sent = false;
    }
}

void bc_dash_gateway::updateBasePatterns(const csw::base::shared_ptr<dash_service_info>& service)
{
    sd_serviceDescription description;
    if (!_sdDatabase || !_sdDatabase->get_service(service->service_id, SD_STREAMING_SERVICE, description)) {
        OZU_ERROR(_logger,
                  "SVC ::  ERROR !!!  Couldnt find  svc_description_map  for  service : ", service->service_id);
        return;
    }
    std::list<std::string> broadcast;
    std::list<std::string> unicast;
    for (const deliveryMethodType& method : description._deliveryMethodList) {
        broadcast.insert(broadcast.end(), method._broadcastAppServices.begin(), method._broadcastAppServices.end());
        unicast.insert(unicast.end(), method._unicastAppServices.begin(), method._unicastAppServices.end());
    }
    OZU_TRACE(_logger, "SVC ::  updating the base pattern  for  service : ", service->service_id);
    OZU_TRACE(_logger, "SVC :: base pattern  BC  size   : ", broadcast.size());
    OZU_TRACE(_logger, "SVC :: base pattern  UC  size   : ", unicast.size());
    service->base_url_patterns.clear();
    if (broadcast.empty() || unicast.empty()) {
        OZU_ERROR(_logger, "SVC ::  ERROR !!!  Base patter was empty from SD for service : ", service->service_id);
        return;
    }
    service->base_url_patterns.push_back(std::move(broadcast));
    service->base_url_patterns.push_back(std::move(unicast));
}

} // namespace ozu
