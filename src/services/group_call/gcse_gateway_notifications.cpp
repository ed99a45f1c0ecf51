// What the apps are told, and the handlers of the service manager's reports.

#include "services/group_call/gcse_gateway.h"

#include <algorithm>

namespace ozu {
namespace {

// Links a failure reason to its outcome. `code` and `text` go to the apps through
// onServiceStalled, while `marking` and `suppression` only reach the log, one or the other
// depending on the record's state. The pointers refer to string literals, so a copy owns nothing
// and frees nothing.
struct stall_cause
{
    std::uint32_t code;
    const char* text;
    const char* marking;     ///< logged when the service becomes stalled
    const char* suppression; ///< logged when it already was
};

/// The stall that an activation failure's reason gives.
stall_cause stallFor(std::uint32_t reason)
{
    // Reasons and the codes sent to apps are separate number sets: reason 8 becomes 1003, reason 5
    // becomes 30009. The default catches everything else, including the 0 that
    // startGroupCallService posts for a refused activation, so a caller gets a usable cause for
    // any input.
    switch (reason) {
    case 8:
        return {1003, "Radio conflict", " Service was not stalled, marking it stalled and sending radio conflict error",
                " Service is already stalled, suppressing sending radio conflict error"};
    case 4:
        return {1009, "Out of service", " Service was not stalled, marking it stalled and sending Out of service error",
                " Service is already stalled, suppressing sending Out of service error"};
    case 5:
        return {30009, "Bearer unavailable at Init",
                " Service was not stalled, marking it stalled and sending Bearer unavailable at Init error",
                " Service is already stalled, suppressing sending Bearer unavailable at Init error"};
    case 6:
        return {1011, "Out of coverage",
                " Service was not stalled, marking it stalled and sending Out of coverage error",
                " Service is already stalled, suppressing sending Out of coverage error"};
    // This marking ends in an open label because handleActivationFailure appends the raw reason to
    // it. The markings above are complete sentences and are logged alone.
    default:
        return {1012, "No Reason code ",
                " Service was not stalled, marking it stalled and sending No Reason code error - _reason_code: ",
                " Service is already stalled, suppressing sending No Reason code error"};
    }
}

} // namespace

// Takes no lock itself, so the caller must hold _gatewayMutex, as handleActivationConfirmation
// does. It does not touch the record's state either; the caller sets that first.
void GroupCallGateway::sendServiceStartedNotification(std::uint32_t serviceId)
{
    const auto record = findService(serviceId);
    if (!record) {
        OZU_ERROR(_logger, "sendServiceStartedNotification: no service ", serviceId);
        return;
    }
    // The loop walks the record's live appList. A callback that stopped the service from in here
    // would erase from the list being walked. Ids that no longer resolve to a registered app are
    // skipped without a line.
    for (const auto& appId : record->appList) {
        if (auto* const app = findApp(appId)) {
            OZU_DEBUG(_logger, " sendServiceStartedNotification for appId : ", appId, " serviceId: ", serviceId);
            app->callback->onServiceStarted(appId, serviceId);
        }
    }
}

// Passes code and text on unchanged to each registered app of the service. Whether a stall is new
// is the caller's decision, since nothing here compares or sets the state.
void GroupCallGateway::sendServiceStalledNotification(std::uint32_t serviceId, std::uint32_t errorCode,
                                                      const std::string& text)
{
    const auto record = findService(serviceId);
    if (!record) {
        OZU_ERROR(_logger, "sendServiceStalledNotification: no service ", serviceId);
        return;
    }
    for (const auto& appId : record->appList) {
        if (auto* const app = findApp(appId)) {
            OZU_DEBUG(_logger, " sendServiceStalledNotification for appId : ", appId, " serviceId: ", serviceId,
                      " errorCode: ", errorCode);
            app->callback->onServiceStalled(appId, serviceId, errorCode, text);
        }
    }
}

// Common gate of the single-app notices: the service must have a record and the app must be
// registered. A missing service is logged under the name in `operation`, a missing app gives null
// silently. It does not check that the app holds the service. The pointer leads into _appMap, so
// use it under the lock and before the entry is erased.
GcseAppData* GroupCallGateway::recipientFor(const char* operation, const std::string& appInstanceId,
                                            std::uint32_t serviceId)
{
    if (!findService(serviceId)) {
        OZU_ERROR(_logger, operation, ": no service ", serviceId);
        return nullptr;
    }
    return findApp(appInstanceId);
}

void GroupCallGateway::sendServiceStartedNotificationToSingleApp(const std::string& appInstanceId,
                                                                 std::uint32_t serviceId)
{
    if (auto* const app = recipientFor("sendServiceStartedNotificationToSingleApp", appInstanceId, serviceId)) {
        OZU_DEBUG(_logger, " sendServiceStartedNotificationToSingleApp for appId : ", appInstanceId,
                  " serviceId: ", serviceId);
        app->callback->onServiceStarted(appInstanceId, serviceId);
    }
}

void GroupCallGateway::sendServiceStoppedNotificationToSingleApp(const std::string& appInstanceId,
                                                                 std::uint32_t serviceId)
{
    // A stop by TMGI is answered with the handle that the app used, which names no record.
    auto* const app = serviceId == no_service
                          ? findApp(appInstanceId)
                          : recipientFor("sendServiceStoppedNotificationToSingleApp", appInstanceId, serviceId);
    if (app) {
        OZU_DEBUG(_logger, " sendServiceStoppedNotificationToSingleApp for app : ", appInstanceId,
                  " serviceId: ", serviceId);
        app->callback->onServiceStopped(appInstanceId, serviceId);
    }
}

// Tells one app without marking the record stalled, so the other apps hear nothing and a later
// confirmation or failure is still handled as for an activating service. The error text is empty;
// the code alone carries the cause.
void GroupCallGateway::sendServiceStalledNotificationToSingleApp(const std::string& appInstanceId,
                                                                 std::uint32_t serviceId, std::uint32_t errorCode)
{
    if (auto* const app = recipientFor("sendServiceStalledNotificationToSingleApp", appInstanceId, serviceId)) {
        OZU_DEBUG(_logger, " sendServiceStalledNotificationToSingleApp for appId : ", appInstanceId,
                  " serviceId: ", serviceId, " errorCode: ", errorCode);
        app->callback->onServiceStalled(appInstanceId, serviceId, errorCode, "");
    }
}

// The record must already be in the service map, or recipientFor drops the notice.
// startGroupCallService therefore calls this after addService, and before the started or stalled
// notices that use the handle.
void GroupCallGateway::sendUpdateHandleNotificationToSingleApp(const std::string& appInstanceId, std::uint64_t tmgi,
                                                               std::uint32_t serviceId)
{
    if (auto* const app = recipientFor("sendUpdateHandleNotificationToSingleApp", appInstanceId, serviceId)) {
        OZU_DEBUG(_logger, " sendUpdateHandleNotificationToSingleApp : ", appInstanceId, " tmgi: ", tmgi,
                  " serviceId: ", serviceId);
        app->callback->onUpdateServiceHandle(appInstanceId, tmgi, serviceId);
    }
}

// Sends whatever interface was stored last, without testing that one was ever reported;
// registerGroupCall makes that test before calling.
void GroupCallGateway::sendInterfaceIndicationNotificationToSingleApp(const std::string& appInstanceId)
{
    auto* const app = findApp(appInstanceId);
    if (!app) {
        OZU_ERROR(_logger, "app_instance_id  ", appInstanceId, "  not found in appMap");
        return;
    }
    OZU_DEBUG(_logger, " sendInterfaceIndicationNotificationToSingleApp for appId : ", appInstanceId,
              " networkInterfaceName: ", _networkInterfaceName, " networkInterfaceIndex: ", _networkInterfaceIndex);
    app->callback->onInterfaceIndication(appInstanceId, _networkInterfaceName, _networkInterfaceIndex);
}

void GroupCallGateway::sendSaiListUpdateNotificationToSingleApp(const std::string& appInstanceId)
{
    auto* const app = findApp(appInstanceId);
    if (!app) {
        OZU_ERROR(_logger, "app_instance_id  ", appInstanceId, "  not found in appMap");
        return;
    }
    OZU_DEBUG(_logger, " sendSaiListUpdateNotificationToSingleApp for appId : ", appInstanceId);
    app->callback->onSaiListUpdate(appInstanceId, _currentSAIGroup, _allSAIGroups);
}

// The earlier state is not consulted. A confirmation therefore also takes a stalled service back
// to started, and a repeated one tells the apps again.
void GroupCallGateway::handleActivationConfirmation(std::uint32_t serviceId)
{
    const csw::base::scope_lock lock(_gatewayMutex);
    OZU_INFO(_logger, "ActivationConfirmation recieved for service ", serviceId);
    const auto record = findService(serviceId);
    if (!record) {
        OZU_ERROR(_logger, "Service not found for ActivationConfirmation");
        return;
    }
    sendContentDescriptionUpdate(record->tmgi);
    // Set under the lock together with the notices, so an app that joins the service later finds
    // the started state in startGroupCallService and gets its own notice there.
    record->state = GCSE_SERVICE_STARTED;
    OZU_DEBUG(_logger, " Marking Service as Started and sending to APPs");
    sendServiceStartedNotification(serviceId);
}

// Handles stalls reported for a service that was activating or running; failures of the activation
// itself go through handleActivationFailure, which maps reasons to codes. Here the reported error
// code reaches the apps as it came, with an empty text.
void GroupCallGateway::handleStalledNotification(const GcseStalledNotificationParams& params)
{
    const csw::base::scope_lock lock(_gatewayMutex);
    const auto record = findService(params._service_id);
    if (!record) {
        OZU_ERROR(_logger, "Service not found for stalled notification");
        return;
    }
    // A report that the stall is over changes nothing here. The way back to started is
    // handleActivationConfirmation.
    if (!params._stalled)
        return;
    // Lets one notice through per stall. If the same report comes twice, the first sets
    // GCSE_SERVICE_STALLED and tells the apps, and the second ends here because the state is no
    // longer activating or started.
    if (record->state != GCSE_SERVICE_ACTIVATING && record->state != GCSE_SERVICE_STARTED) {
        OZU_INFO(_logger, "No need to send stalled notification. Service not started.");
        return;
    }
    OZU_INFO(_logger, "Sending service Stalled notification for serviceId: ", params._service_id,
             " errCode: ", params._error_code);
    record->state = GCSE_SERVICE_STALLED;
    sendServiceStalledNotification(params._service_id, params._error_code, "");
}

// Besides reports of the service manager, this also takes the failure that startGroupCallService
// posts to _inbox when an activation is refused at once. That one carries reason 0 and so reaches
// the apps as code 1012.
void GroupCallGateway::handleActivationFailure(const GcseActivationFailureParams& params)
{
    OZU_INFO(_logger, "Handle activation Failure for serviceId: ", params._service_id,
             " reasonCode: ", params._reason_code);
    const csw::base::scope_lock lock(_gatewayMutex);
    const auto record = findService(params._service_id);
    if (!record) {
        OZU_ERROR(_logger, "Handle activation Failure: no service ", params._service_id);
        return;
    }
    const auto cause = stallFor(params._reason_code);
    // Tested once for the whole service: every registered app of a shared service hears of the failure.
    if (record->state == GCSE_SERVICE_STALLED) {
        OZU_ERROR(_logger, cause.suppression);
        return;
    }
    // Looks for a listener before the state changes. Marking the service stalled with nobody to
    // tell would make the test above suppress the next failure, and an app that could have heard
    // of it would not.
    const bool anyRegistered = std::any_of(record->appList.begin(), record->appList.end(),
                                           [this](const std::string& appId) { return findApp(appId) != nullptr; });
    if (!anyRegistered)
        return;
    // 1012 comes only from the default branch of stallFor, so this picks out the unmapped reasons.
    // Reason 42, for example, is logged as 42 here, while the apps see only 1012; the log keeps
    // the number that would otherwise be lost.
    if (cause.code == 1012) {
        OZU_ERROR(_logger, cause.marking, params._reason_code);
        OZU_DEBUG(_logger, " Service was not stalled, marking it stalled and sending ", cause.code);
    } else {
        OZU_ERROR(_logger, cause.marking);
    }
    record->state = GCSE_SERVICE_STALLED;
    for (const auto& appId : record->appList) {
        if (auto* const app = findApp(appId)) {
            OZU_DEBUG(_logger, " activation failure notfication for app : ", appId);
            app->callback->onServiceStalled(appId, params._service_id, cause.code, cause.text);
        }
    }
}

void GroupCallGateway::sendInterfaceIndicationNotification(const GcseInterfaceIndicationParams& params)
{
    const csw::base::scope_lock lock(_gatewayMutex);
    // Stored before the apps are told, and kept afterwards, so that registerGroupCall can repeat
    // the last interface to an app that registers later.
    _networkInterfaceName = params._network_interface_name;
    _networkInterfaceIndex = params._network_interface_index;
    for (const auto& [appId, app] : _appMap) {
        // An entry with an empty id stays in the map but is left out of this broadcast.
        if (appId.empty())
            continue;
        OZU_DEBUG(_logger, " sendInterfaceIndicationNotification for app : ", appId,
                  " networkInterfaceName: ", _networkInterfaceName, " networkInterfaceIndex: ", _networkInterfaceIndex);
        app.callback->onInterfaceIndication(appId, _networkInterfaceName, _networkInterfaceIndex);
    }
}

void GroupCallGateway::sendSaiListUpdateNotification(const GcseSaiListUpdateParams& params)
{
    const csw::base::scope_lock lock(_gatewayMutex);
    // Both lists are replaced as a whole, not merged. A later registration repeats them only if
    // neither is empty.
    _currentSAIGroup = params._current_sai_group;
    _allSAIGroups = params._all_sai_groups;
    for (const auto& [appId, app] : _appMap) {
        if (appId.empty())
            continue;
        OZU_DEBUG(_logger, " sendSaiListUpdateNotification for app : ", appId);
        app.callback->onSaiListUpdate(appId, _currentSAIGroup, _allSAIGroups);
    }
}

} // namespace ozu
