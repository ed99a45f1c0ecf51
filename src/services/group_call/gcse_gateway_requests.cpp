// The five app requests. Each holds the gateway lock throughout.

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "services/group_call/gcse_gateway.h"

#include <vector>

namespace ozu {
namespace {

/// An activation refused at once is reported as a failure without a known reason.
constexpr std::uint32_t refused_activation_reason = 0;

} // namespace

// Silent lookup; isAppRegistered is the variant that logs a miss. The pointer leads into the map
// entry and dangles once removeAppFromMap erases it, so it must not be kept beyond the lock.
GcseAppData* GroupCallGateway::findApp(const std::string& appInstanceId)
{
    const auto found = _appMap.find(appInstanceId);
    return found == _appMap.end() ? nullptr : &found->second;
}

bool GroupCallGateway::isAppRegistered(const std::string& appInstanceId)
{
    if (findApp(appInstanceId))
        return true;
    OZU_ERROR(_logger, "app_instance_id is not present", appInstanceId);
    return false;
}

// Drops the app's entry with its service list and its reference to the callback. It does not clean
// the appList of any service record, which is why deregisterGroupCall stops the services first.
void GroupCallGateway::removeAppFromMap(const std::string& appInstanceId)
{
    if (_appMap.erase(appInstanceId) != 0)
        OZU_DEBUG(_logger, "GCSE: Remove app_id from the map : ", appInstanceId);
    else
        OZU_ERROR(_logger, "Error ! app Instance id does not exist in the MAP");
    OZU_DEBUG(_logger, "Size of app_id map : ", _appMap.size());
}

bool GroupCallGateway::registerGroupCall(const std::string& appInstanceId,
                                         const csw::base::shared_ptr<GroupCallServiceCallbackInterface>& callback,
                                         const std::string& /*version*/)
{
    const csw::base::scope_lock lock(_gatewayMutex);
    OZU_DEBUG(_logger, "REGISTER_GROUP_CALL service for app_instance_id : ", appInstanceId);
    if (!callback) {
        OZU_DEBUG(_logger, "call back is null");
        return false;
    }
    // Taken before the insertion so that the step from no app to one can be recognised below. If
    // the only app registers again, the size is 1 too, but wasEmpty is false and no second active
    // notification goes out.
    const bool wasEmpty = _appMap.empty();
    // An app that is registered already is not counted again.
    if (_appMap.size() >= max_apps && _appMap.count(appInstanceId) == 0) {
        OZU_ERROR(_logger, "registration of app ", csw::logging::excerpt(appInstanceId),
                  " refused: the group-call gateway holds its bound of ", max_apps, " apps");
        return false;
    }
    // A repeated registration leaves the entry and its service list alone but still runs on: the
    // app gets the interface and SAI groups again and the answer is true.
    if (_appMap.count(appInstanceId) == 0) {
        OZU_DEBUG(_logger, "GCSE: Adding app_id to the map : ", appInstanceId);
        _appMap.emplace(appInstanceId, GcseAppData{{}, callback});
    } else {
        OZU_ERROR(_logger, "Error ! app instance id already exist in the map");
    }
    OZU_DEBUG(_logger, "Size of app_id map : ", _appMap.size());
    if (wasEmpty && _appMap.size() == 1 && _paramsManager && _paramsManager->getBootstrapOnGroupCallRegistration()) {
        sendActiveNotification();
        OZU_DEBUG(_logger, "send active notification from GCSE ", _appMap.size());
    }
    if (_serviceManager)
        _serviceManager->forwardToEmbmsManager();
    // no_service doubles here as the mark of an interface index that is not set. The app must be
    // in the map by now, since the notice looks its callback up there.
    if (!_networkInterfaceName.empty() && _networkInterfaceIndex != no_service)
        sendInterfaceIndicationNotificationToSingleApp(appInstanceId);
    if (!_currentSAIGroup.empty() && !_allSAIGroups.empty())
        sendSaiListUpdateNotificationToSingleApp(appInstanceId);
    return true;
}

// The services must be stopped while the app is still in the map: stopGroupCallService refuses an
// unregistered app, and the stopped notices need its callback. That call locks _gatewayMutex again
// on the same thread, so the mutex has to allow recursive locking.
bool GroupCallGateway::deregisterGroupCall(const std::string& appInstanceId)
{
    const csw::base::scope_lock lock(_gatewayMutex);
    OZU_DEBUG(_logger, "DEREGISTER_GROUP_CALL service for app_instance_id : ", appInstanceId);
    if (isAppRegistered(appInstanceId)) {
        const GcseServiceIds& listed = findApp(appInstanceId)->serviceList;
        // A copy, because each stop below erases its id from the live list through
        // unlinkAppAndService, which would upset a loop over that list itself.
        const std::vector<std::uint32_t> services(listed.begin(), listed.end());
        OZU_DEBUG(_logger, " serviceList size: ", services.size());
        for (const auto serviceId : services) {
            const auto tmgi = getTmgiForServiceId(serviceId);
            OZU_DEBUG(_logger, "stop service : ", tmgi);
            // Passes the real id as handle, so the app's stopped notice names the service and not
            // no_service.
            stopGroupCallService(appInstanceId, tmgi, serviceId);
        }
        removeAppFromMap(appInstanceId);
    } else {
        OZU_ERROR(_logger, "app_instance id does not exist in the map");
    }
    // Also runs for an app that was not registered: if the map is empty then, the idle
    // notification is sent again.
    if (_appMap.empty()) {
        sendIdleNotification();
        OZU_DEBUG(_logger, "send idle notification from GCSE Controller ", _appMap.size());
    }
    return true;
}

// The first app to start a TMGI creates the record and activates the service. Later apps join that
// record and do not activate again, so their SAI and frequency lists are not passed on.
bool GroupCallGateway::startGroupCallService(const std::string& appInstanceId, std::uint64_t tmgi, const SaiList& sais,
                                             const FrequencyList& frequencies)
{
    const csw::base::scope_lock lock(_gatewayMutex);
    OZU_DEBUG(_logger, "START_GROUP_CALL_SERVICE for tmgi: ", tmgi, " app_instance_id : ", appInstanceId);
    // A service of this TMGI could never be stopped, so it is not started.
    if (!isAppRegistered(appInstanceId) || tmgi == no_tmgi || !_serviceManager) {
        OZU_ERROR(_logger, "app_instance id does not exist in the map");
        return false;
    }
    auto serviceId = getServiceIdForTmgi(tmgi);
    OZU_DEBUG(_logger, tmgi, "  derived serviceId ", serviceId);

    if (serviceId == no_service) {
        serviceId = generateGroupCallServiceId();
        auto record = std::make_shared<GcseServiceData>();
        record->serviceId = serviceId;
        record->tmgi = tmgi;
        if (addService(record, serviceId))
            linkAppAndService(appInstanceId, serviceId);
        // The app learns its handle before the activation is requested, so any outcome that
        // follows names an id it already knows.
        sendUpdateHandleNotificationToSingleApp(appInstanceId, tmgi, serviceId);
        if (!_serviceManager->activateGroupCallService(serviceId, tmgi, sais, frequencies, _listenerHandle)) {
            // No outcome will come for a refused activation, so the app hears of it as a failure.
            _inbox.post(&GroupCallGateway::handleActivationFailure,
                        GcseActivationFailureParams{serviceId, refused_activation_reason});
        }
        // Tested whether or not the activation was accepted. Only this app is told and the record
        // keeps its state, so the service can still be confirmed once coverage allows it.
        if (_serviceManager->getBroadcastCoverageState() != IN_COVERAGE)
            sendServiceStalledNotificationToSingleApp(appInstanceId, serviceId, 1011);
        return true;
    }

    // Read before the linking below, which would make it true for a new app as well.
    const bool held = isServiceInAppServiceList(appInstanceId, serviceId);
    const auto record = findService(serviceId);
    if (!record) {
        if (held)
            OZU_ERROR(_logger, "Error !! should  not happen");
        return true;
    }
    const auto state = record->state;
    OZU_ERROR(_logger, "Service: ", serviceId, " Already exists state: ", state);
    if (held) {
        OZU_DEBUG(_logger, "Existing APP !! service Id exist in the service map - Service state: ", state);
    } else {
        OZU_DEBUG(_logger, "New APP !! service Id exist in the service map - Service state: ", state);
        // The count grows once per app, not once per start. If app A starts a TMGI twice and app B
        // once, B's start raises the count from 1 to 2 and A's second start leaves it; one stop
        // from each brings it to 0.
        incrementRefCount(serviceId);
        linkAppAndService(appInstanceId, serviceId);
    }
    sendUpdateHandleNotificationToSingleApp(appInstanceId, tmgi, serviceId);
    // A service still activating gives no notice now. The app is on the record's appList from here
    // on, so it hears of the outcome together with the others.
    if (state == GCSE_SERVICE_STARTED)
        sendServiceStartedNotificationToSingleApp(appInstanceId, serviceId);
    return true;
}

bool GroupCallGateway::updateGroupCallService(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                              const SaiList& sais, const FrequencyList& frequencies)
{
    const csw::base::scope_lock lock(_gatewayMutex);
    OZU_DEBUG(_logger, "UPDATE_GROUP_CALL_SERVICE for tmgi: ", serviceHandle, " app_instance_id : ", appInstanceId);
    if (!isAppRegistered(appInstanceId) || !isServiceInAppServiceList(appInstanceId, serviceHandle) ||
        !_serviceManager) {
        OZU_ERROR(_logger, "app_instance id does not exist in the map");
        return false;
    }
    const auto tmgi = getTmgiForServiceId(serviceHandle);
    if (tmgi == no_tmgi) {
        OZU_ERROR(_logger, "updateGroupCallService - NO TMGI: ", tmgi, "found for serviceId: ", serviceHandle);
        return false;
    }
    // Reuses the activation call with the existing id and TMGI; the new lists are what differs.
    // The result is not used, so true means that the request was handed over, not that it was
    // accepted.
    _serviceManager->activateGroupCallService(serviceHandle, tmgi, sais, frequencies, _listenerHandle);
    return true;
}

// A real handle decides which service is stopped; the TMGI must then still be valid but is not
// compared with it. True does not mean that something stopped, since an app that does not hold the
// service gets it too.
bool GroupCallGateway::stopGroupCallService(const std::string& appInstanceId, std::uint64_t tmgi,
                                            std::uint32_t serviceHandle)
{
    const csw::base::scope_lock lock(_gatewayMutex);
    OZU_DEBUG(_logger, "STOP_GROUP_CALL_SERVICE for tmgi: ", tmgi, " app_instance_id : ", appInstanceId,
              " serviceHandle: ", serviceHandle);
    if (!isAppRegistered(appInstanceId) || tmgi == no_tmgi) {
        OZU_ERROR(_logger, "app_instance id does not exist in the map or TMGI is Invalid : ", tmgi);
        return false;
    }
    // Two values are kept apart: serviceId finds the record, serviceHandle is what the app used.
    // If a stop by TMGI resolves to service 3, the record of 3 is stopped, yet the app's notice
    // carries no_service.
    auto serviceId = serviceHandle;
    if (serviceId == no_service) {
        serviceId = getServiceIdForTmgi(tmgi);
        if (serviceId == no_service) {
            OZU_ERROR(_logger, "No context found in serviceMap for TMGI: ", tmgi, " and serviceID: ", serviceId);
            return false;
        }
    }
    if (isServiceInAppServiceList(appInstanceId, serviceId)) {
        stopServiceForApp(appInstanceId, serviceId, serviceHandle);
        return true;
    }
    OZU_ERROR(_logger, "app_instance id does not exist in the map");
    // A stop by TMGI is still answered with a stopped notice when the app does not hold the
    // service. With a real handle there is only the log line.
    if (serviceHandle == no_service)
        sendServiceStoppedNotificationToSingleApp(appInstanceId, no_service);
    return true;
}

// Requires the lock and an app that holds the service, because the count is lowered without a
// further check. The caller tests this with isServiceInAppServiceList.
void GroupCallGateway::stopServiceForApp(const std::string& appInstanceId, std::uint32_t serviceId,
                                         std::uint32_t stoppedHandle)
{
    const auto record = findService(serviceId);
    if (!record) {
        OZU_ERROR(_logger, "Service being stopped not found");
        if (stoppedHandle == no_service)
            sendServiceStoppedNotificationToSingleApp(appInstanceId, no_service);
        return;
    }
    // The stopping app alone hears of the start that it asked for; the others wait for the real one.
    if (record->state == GCSE_SERVICE_ACTIVATING)
        sendServiceStartedNotificationToSingleApp(appInstanceId, serviceId);
    --record->refCount;
    OZU_DEBUG(_logger, "SendServiceStopped for Id ", serviceId, "to app_instance_id: ", appInstanceId);
    // Must come before eraseService: with a real handle the notice goes through recipientFor,
    // which drops it once the record is gone.
    sendServiceStoppedNotificationToSingleApp(appInstanceId, stoppedHandle);
    // Only the last app's stop reaches the service manager; with others left, the service runs on
    // for them. The record is still written after eraseService, so it has to outlive its map
    // entry.
    if (record->refCount == 0) {
        if (_serviceManager)
            _serviceManager->deactivateGroupCallService(serviceId);
        OZU_DEBUG(_logger, "Sending deactivate for GCSE to service manager as refCount is : 0");
        eraseService(serviceId);
        OZU_DEBUG(_logger, "Remove from the list : ", appInstanceId);
        record->state = GCSE_SERVICE_STOPPED;
    }
    // Comes last and covers both cases. While other apps remain, it takes this app off the
    // record's appList; after the last stop the record is no longer found and only the app's own
    // list is trimmed.
    unlinkAppAndService(appInstanceId, serviceId);
}

// Keeps the relation in two places: the app's serviceList answers what it may stop or update, the
// record's appList says who is notified. The record must be added first, or only the app's side is
// written. Callers link a pair once, as nothing here tests for a duplicate.
void GroupCallGateway::linkAppAndService(const std::string& appInstanceId, std::uint32_t serviceId)
{
    if (auto* const app = findApp(appInstanceId))
        app->serviceList.push_back(serviceId);
    if (const auto record = findService(serviceId)) {
        OZU_DEBUG(_logger, "Adding app_instance to app list : ", appInstanceId);
        record->appList.push_back(appInstanceId);
    } else {
        OZU_ERROR(_logger, "Error ! service id does not exist");
    }
}

// Undoes both sides of linkAppAndService. Each side is optional, since the record may already be
// erased when the last app stops.
void GroupCallGateway::unlinkAppAndService(const std::string& appInstanceId, std::uint32_t serviceId)
{
    if (const auto record = findService(serviceId)) {
        record->appList.erase(appInstanceId);
    }
    if (auto* const app = findApp(appInstanceId)) {
        app->serviceList.erase(serviceId);
        OZU_DEBUG(_logger, "removed a service from app_id_map list : ", serviceId);
    }
}

// Goes by the app's own list, not by the record's appList, so it can answer true even when the
// record cannot be found; callers look that up separately. An unknown app gives false without a
// line.
bool GroupCallGateway::isServiceInAppServiceList(const std::string& appInstanceId, std::uint32_t serviceId)
{
    const auto* const app = findApp(appInstanceId);
    if (!app)
        return false;
    const bool listed = app->serviceList.contains(serviceId);
    if (listed)
        OZU_DEBUG(_logger, "serviceId: ", serviceId, " exists in service list map for App: ", appInstanceId);
    return listed;
}

} // namespace ozu
