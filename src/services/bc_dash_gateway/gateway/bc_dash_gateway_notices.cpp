/*
 * Turns events of running services into changes of the service record and into callbacks to the
 * apps that use the service. The handlers that touch a service take `_mutex` themselves, while the
 * send and release functions take no lock and count on a caller that holds it. A captured file
 * goes to service discovery if it is an envelope, otherwise into the file store. Failures, stalls
 * and session ends all pass through `sendServiceStalledUpdate`, which settles for each app what it
 * is told. It relies on `_notificationMap`, where the start notices leave an entry for each
 * service the app has heard of.
 */
#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "foundation/common/utils/string_constants.h"
#include "foundation/common/utils/uri_utils.h"
#include "services/bc_dash_gateway/gateway/bc_dash_gateway.h"
#include "services/bc_dash_gateway/interface/bc_dash_callback_interface.h"
#include "services/bc_dash_gateway/interface/ddf_file_info.h"
#include "services/bc_dash_gateway/interface/ddf_file_store_interface.h"
#include "services/file_delivery/interface/mgmnt_interface.h"

// The notices of running services: captured files, stalls, failures, and what the apps are told.

namespace ozu {
namespace {

// An activation failure with this reason is told as a radio conflict, and one with another reason
// as an unavailable bearer.
constexpr std::uint32_t radio_conflict_reason = 8;

// Every value other than `casting_unicast` comes out as broadcast, so a caller that may hold an
// out-of-range value has to sort it out first, as `sendStreamingMethodUpdate` does.
const char* streaming_method_of(std::uint32_t castingType)
{
    return castingType == casting_unicast ? "AVAILABLE_UC" : "AVAILABLE_BC";
}

/// Calls `notify` with each app of the service that is still registered, in the order in which they joined.
template <class Notify>
void for_each_app(std::map<std::string, dash_app_info>& apps, const std::list<std::string>& appList, Notify notify)
{
    // The list is walked in place, so `notify` must not take the current app out of it: that would
    // invalidate the loop's iterator. An id that stands in the list twice is notified twice.
    for (const std::string& appId : appList) {
        const auto app = apps.find(appId);
        // The null check is made here for all callers, which is why their lambdas use `_callback`
        // without one.
        if (app != apps.end() && app->second._callback)
            notify(appId, app->second);
    }
}

// For service 7 and a URI that is host/a.mp4 once stripped, the key is service_7/host/a.mp4.
// `getDashServices` ends the URLs it hands out in the same form, so the two must change together.
std::string store_key(std::int32_t serviceId, const std::string& uri)
{
    std::string stripped;
    ozu_utils::stripHttpScheme(uri, stripped);
    return "service_" + std::to_string(serviceId) + "/" + stripped;
}

} // namespace

// A capture takes one of three ways: an envelope to service discovery, a file of an unknown
// service to deletion, and a file of a known service into the store.
void bc_dash_gateway::handleCaptureComplete(const capture_complete_params& params)
{
    const csw::base::scope_lock lock(_mutex);
    // An empty file list gives an empty URI here instead of a call of `front()` on an empty
    // container. It is refused only after the envelope branch, so an envelope notice without files
    // is still passed on.
    const std::string contentUri = params.files.empty() ? std::string() : params.files.front().path;
    // This comes before the service lookup, so an envelope needs no running service in this
    // gateway. Its deletion and replacement objects carry the sequence of this capture, like the
    // deletion further down.
    if (params.content_type == envelope_content_type) {
        if (_sdManager)
            _sdManager->processInbandUpdate(params.service_id, params.location, contentUri, params.md5,
                                            stored_path_deletion(getFdm(), {contentUri, params.location},
                                                                 params.sequence,
                                                                 static_cast<std::uint32_t>(params.service_id)),
                                            stored_path_replaced(getFdm(), params.location, params.sequence));
        return;
    }
    const auto service = lookupService(params.service_id);
    OZU_INFO(_logger, "Capture Complete Recieved for service ", params.service_id, " For URI ", params.location);
    // Without a file there is no content URI to store or delete by. The return also leaves
    // `first_segment_received` as it was, so an empty notice does not count as a start of
    // reception.
    if (params.files.empty()) {
        OZU_ERROR(_logger, "Capture complete without a captured file for service ", params.service_id);
        return;
    }
    if (!service) {
        OZU_ERROR(_logger, "Service not found for captured file");
        // By the file told, whose report has reached this gateway: the manager forgets its record of that report with
        // the file, and a file captured into the place since stays.
        if (const auto fdm = getFdm())
            fdm->delete_stored_path({contentUri, params.location}, params.sequence,
                                    static_cast<std::uint32_t>(params.service_id));
        return;
    }
    // Any captured file of the service counts, not just a media segment. From now on failures and
    // stalls are told with the codes for a running service instead of those for a failed start.
    service->first_segment_received = true;
    // The entry takes over the service's limits as they stand now. With a bound of 30 files, a
    // segment named by the MPD gets 30 and is marked as a segment, another object gets 30 without
    // the mark, and an init or index segment gets 0 and no mark.
    ddf_file_info entry(params.location, false);
    entry.element_key = contentUri;
    entry.service = static_cast<std::uint32_t>(params.service_id);
    entry.tsb = service->tsb_applied;
    entry.tsb_depth = service->tsb_depth;
    // The init, index and switching segments that the MPD names are read beside every segment: counted among the
    // session's other objects, they would be the oldest there, and a flood of those would take them before their
    // segments. They are few, as the MPD names them, and go with their time to live alone.
    entry.tsb_files = service->mpd.names_companion(contentUri) ? 0 : service->tsb_files;
    // Counted apart from the session's other objects, which would otherwise use up the segments' bound.
    entry.tsb_segment = entry.tsb_files != 0 && service->mpd.names_segment(contentUri);
    entry.segment_duration = service->mpd.getMaxSegmentDuration();
    entry.content_type = params.content_type;
    // The sequence tells this capture from a later one stored at the same location, as in the
    // deletion above.
    entry.store_sequence = params.sequence;
    if (_ddfFileStore)
        _ddfFileStore->addFileToStore(store_key(params.service_id, contentUri), entry);
    // Reached only for a real file of a known service, still under the lock, and also when no file
    // store is set.
    check_for_drift_and_update_ast(params);
}

// Both kinds of failure mark the service stalled before they notify, and stay silent if it is
// stalled already. A row of failures therefore gives the apps one report until something else
// changes the state.
void bc_dash_gateway::handleActivationFailure(const activation_failure_params& params)
{
    OZU_INFO(_logger, "Handle activation Failure: ", params.service_id);
    const csw::base::scope_lock lock(_mutex);
    const auto service = lookupService(params.service_id);
    if (!service) {
        OZU_ERROR(_logger, "Service not found for activation failure: ", params.service_id);
        return;
    }
    // A radio conflict has the same error code before and after the first captured file; only the
    // bearer errors below make that distinction.
    if (params.reason == radio_conflict_reason) {
        if (service->state == SERVICE_STALLED) {
            OZU_ERROR(_logger, " Service is already stalled, suppressing sending radio conflict error");
            return;
        }
        OZU_ERROR(_logger, " Service was not stalled, marking it stalled and sending radio conflict error");
        service->state = SERVICE_STALLED;
        sendServiceStalledUpdate(params.service_id, dash_error_radio_conflict, "Radio conflict");
        return;
    }
    if (service->state == SERVICE_STALLED) {
        OZU_ERROR(_logger, " Service is already stalled, suppressing sending bearer unavailable error");
        return;
    }
    OZU_ERROR(_logger, " Service was not stalled, marking it stalled and sending bearer unavailable error");
    service->state = SERVICE_STALLED;
    // The flag comes from `handleCaptureComplete`: a service that fails before its first file is
    // told as a failure at initiation.
    if (service->first_segment_received)
        sendServiceStalledUpdate(params.service_id, dash_error_bearer_unavailable, "Bearer unavailable");
    else
        sendServiceStalledUpdate(params.service_id, dash_error_bearer_unavailable_at_start,
                                 "Bearer unavailable at initiation");
}

// Only a service that is starting or started can become stalled here.
void bc_dash_gateway::handleStalledNotification(const stalled_notification_params& params)
{
    const csw::base::scope_lock lock(_mutex);
    const auto service = lookupService(params.service_id);
    OZU_INFO(_logger, "Service Stalled notification recieved for service ", params.service_id);
    if (!service) {
        OZU_ERROR(_logger, "Service not found for stalled notification");
        return;
    }
    // A notice that the stall is over is just logged: the state stays as it is and no app is told.
    if (!params.stalled) {
        if (service->state == SERVICE_STALLED)
            OZU_INFO(_logger, "Clearing Service Stalled Notification, WHEN FIRST SEGMENT IS RECEIVED");
        else
            OZU_INFO(_logger, "No need to clear stalled notification. Service not stalled.");
        return;
    }
    // `SERVICE_STALLED` fails this test too, so a repeated notice is not told twice.
    if (service->state != SERVICE_STARTING && service->state != SERVICE_STARTED) {
        OZU_INFO(_logger, "No need to send stalled notification. Service not started.");
        return;
    }
    OZU_INFO(_logger, "Sending Service Stalled Notification");
    service->state = SERVICE_STALLED;
    // The error code of the notice is passed on only once a file has been captured. Before that,
    // the apps get the code for a failure at the start in its place.
    sendServiceStalledUpdate(
        params.service_id, service->first_segment_received ? params.error_code : dash_error_bearer_unavailable_at_start,
        "");
}

// Unlike the other two stall handlers, this one does not look at the state first, so the apps of a
// service that is already stalled still hear that its session has ended.
void bc_dash_gateway::handleSessionEnd(std::uint32_t serviceId)
{
    const csw::base::scope_lock lock(_mutex);
    const auto id = static_cast<std::int32_t>(serviceId);
    const auto service = lookupService(id);
    OZU_INFO(_logger, "Service Stalled notification send at stop session for service ", serviceId);
    if (!service) {
        OZU_ERROR(_logger, "Service not found for stalled notification");
        return;
    }
    service->session_started = false;
    service->state = SERVICE_STALLED;
    // This code is the one that is never withheld, so apps of a unicast capable service are told
    // as well.
    sendServiceStalledUpdate(id, dash_error_session_ended, "");

    // A MooD service's MPD and SAND files become ordinary entries, which the store drops when their time runs out.
    sd_serviceDescription description;
    // The order of the tests matters, as the description may be read only after `get_service` has
    // filled it. Without a database or a record the service is treated as not being MooD, and its
    // files are not handed over.
    if (!_sdDatabase || !_sdDatabase->get_service(id, SD_STREAMING_SERVICE, description) ||
        description._streamingType != STREAMING_TYPE_MOOD) {
        OZU_DEBUG(_logger, "Service is not MOOD no need to delete MPD segements ");
        return;
    }
    releaseServedFiles(*service, serviceId);
}

// Each file is handed over by itself, so a service without a SAND file still releases its MPD.
void bc_dash_gateway::releaseServedFiles(const dash_service_info& service, std::uint32_t serviceId)
{
    releaseServedFile(service, serviceId, service.mpd_location, service.mpd_uri, " mpd uri: ");
    releaseServedFile(service, serviceId, service.sand_location, service.sand_uri, " sand uri: ");
}

// The store key is the URI just as the service record holds it, not one made by `store_key`. If
// the location or the URI is empty, there is no file to hand over and nothing happens.
void bc_dash_gateway::releaseServedFile(const dash_service_info& service, std::uint32_t serviceId,
                                        const std::string& location, const std::string& uri, const char* label)
{
    if (location.empty() || uri.empty())
        return;
    ddf_file_info entry(location, false);
    entry.service = serviceId;
    entry.tsb = service.tsb_applied;
    entry.tsb_depth = service.tsb_depth;
    // The service's bound applies here in full, whereas a captured file that the MPD names as a
    // companion gets 0.
    entry.tsb_files = service.tsb_files;
    entry.segment_duration = service.mpd.getMaxSegmentDuration();
    OZU_INFO(_logger, "service: ", serviceId, label, uri, " location: ", location);
    if (_ddfFileStore)
        _ddfFileStore->addFileToStore(uri, entry);
}

void bc_dash_gateway::handleBroadcastCoverage(std::uint32_t state)
{
    OZU_DEBUG(_logger, "broadcast Coverage Notification by bcdgw state: ", state);
    // The flag is true for every state but `IN_COVERAGE`, so a state added later would be grouped
    // with those outside coverage.
    if (_ddfFileStore)
        _ddfFileStore->setBroadcastCoverage(state != IN_COVERAGE);
}

// Tells one app of the start and then at once of the streaming method, which `sendServiceStarted`
// leaves to a separate call. The app must be registered, but need not be in the service's list.
void bc_dash_gateway::sendServiceStartedToApp(const std::string& appInstanceId, std::int32_t serviceId,
                                              std::uint32_t /*status*/)
{
    const auto service = lookupService(serviceId);
    const auto app = _app_id_map.find(appInstanceId);
    if (!service || app == _app_id_map.end() || !app->second._callback) {
        OZU_ERROR(_logger, "Service or app not found for started notification: ", serviceId, " ", appInstanceId);
        return;
    }
    OZU_DEBUG(_logger, " service_started notification for app : ", appInstanceId);
    app->second._callback->service_started(appInstanceId, serviceId);
    // `emplace` leaves an entry that is there already, so a repeated start does no harm.
    // `sendServiceStalledUpdate` reads this entry to see whether the app knows of the start.
    app->second._notificationMap.emplace(serviceId, app_notification_enum::service_started);
    app->second._callback->streaming_method_update(appInstanceId, serviceId,
                                                   streaming_method_of(service->casting_type));
}

void bc_dash_gateway::sendServiceStarted(std::int32_t serviceId, std::uint32_t /*status*/)
{
    const auto service = lookupService(serviceId);
    if (!service) {
        OZU_ERROR(_logger, "Service not found for started notification");
        return;
    }
    // An app without a record or callback is passed over silently here, where the form for one app
    // logs an error.
    for_each_app(_app_id_map, service->app_list, [&](const std::string& appId, dash_app_info& app) {
        OZU_DEBUG(_logger, " service_started notification for app : ", appId);
        app._callback->service_started(appId, serviceId);
        app._notificationMap.emplace(serviceId, app_notification_enum::service_started);
    });
}

// Has to run while the service is still in the map. After its removal the lookup fails, the app is
// not told, and its entry in `_notificationMap` stays behind.
void bc_dash_gateway::sendServiceStoppedToApp(const std::string& appInstanceId, std::int32_t serviceId)
{
    const auto app = _app_id_map.find(appInstanceId);
    if (!lookupService(serviceId) || app == _app_id_map.end() || !app->second._callback) {
        OZU_ERROR(_logger, "Service or app not found for stopped notification: ", serviceId, " ", appInstanceId);
        return;
    }
    OZU_DEBUG(_logger, " service_stopped notification for app : ", appInstanceId);
    app->second._callback->service_stopped(appInstanceId, serviceId);
    // With the entry gone, the app counts as not told of a start, which matters if the service
    // runs again and then stalls.
    app->second._notificationMap.erase(serviceId);
}

void bc_dash_gateway::sendMpdUpdated(std::int32_t serviceId)
{
    const auto service = lookupService(serviceId);
    if (!service) {
        OZU_ERROR(_logger, "Service not found for mpd updated notification");
        return;
    }
    // The apps hear of the update through `loop_back_detected`; the service's state and the
    // notification entries stay untouched.
    for_each_app(_app_id_map, service->app_list, [&](const std::string& appId, dash_app_info& app) {
        OZU_DEBUG(_logger, " mpd_updated notification for app : ", appId);
        app._callback->loop_back_detected(appId, serviceId);
    });
}

void bc_dash_gateway::sendStreamingMethodUpdate(std::int32_t serviceId, std::uint32_t castingType)
{
    const auto service = lookupService(serviceId);
    if (!service) {
        OZU_ERROR(_logger, "Service not found for streaming method update");
        return;
    }
    // The method is told once for each service: further calls return here without a log line until
    // the flag is cleared.
    if (service->streaming_method_sent)
        return;
    service->streaming_method_sent = true;
    // `casting_unicast` is taken as the highest valid value. Without this test a larger one would
    // be told to the apps as broadcast.
    if (castingType > casting_unicast) {
        OZU_ERROR(_logger, "unexpecetd state ", castingType);
        return;
    }
    for_each_app(_app_id_map, service->app_list, [&](const std::string& appId, dash_app_info& app) {
        OZU_DEBUG(_logger, " streaming method update for app : ", appId, " state ", castingType);
        app._callback->streaming_method_update(appId, serviceId, streaming_method_of(castingType));
    });
}

// Say apps A and B use a unicast capable service and only A was told of its start. When the bearer
// fails, B gets `service_started` and A gets nothing; when the session ends, both get
// `service_stalled`.
void bc_dash_gateway::sendServiceStalledUpdate(std::int32_t serviceId, std::uint32_t errorCode,
                                               const std::string& errorText)
{
    const auto service = lookupService(serviceId);
    if (!service) {
        OZU_ERROR(_logger, "Service not found for stalled notification");
        return;
    }
    // A service that can go on over unicast hides its stalls, except the end of its session.
    const bool withhold = errorCode != dash_error_session_ended && isServiceUnicastCapable(serviceId);
    for_each_app(_app_id_map, service->app_list, [&](const std::string& appId, dash_app_info& app) {
        OZU_DEBUG(_logger, " service_stalled updated notification for app : ", appId);
        const bool told_started = app._notificationMap.count(serviceId) != 0;
        if (!withhold) {
            // The notification entry is kept, so an app that was told of a stall still counts as
            // told of the start.
            app._callback->service_stalled(appId, serviceId, errorCode, errorText);
        } else if (!told_started) {
            OZU_DEBUG(_logger, " service_started notification for app : ", appId);
            // The app is still waiting for its start, and the service can go on over unicast, so
            // it gets the start in place of the stall. The entry made next causes later stalls to
            // be dropped for this app.
            app._callback->service_started(appId, serviceId);
            app._notificationMap.emplace(serviceId, app_notification_enum::service_started);
        } else {
            OZU_DEBUG(_logger, "Ignoring service_stalled updated notification for app : ", appId);
        }
    });
}

void bc_dash_gateway::sendServiceError(std::int32_t serviceId)
{
    const auto service = lookupService(serviceId);
    if (!service) {
        OZU_ERROR(_logger, "Service not found for error notification");
        return;
    }
    // An error is not withheld from apps of unicast capable services, and it leaves the service's
    // state alone.
    for_each_app(_app_id_map, service->app_list, [&](const std::string& appId, dash_app_info& app) {
        OZU_DEBUG(_logger, " service_error notfication for app : ", appId);
        app._callback->service_error(appId, serviceId, dash_error_invalid_service, "invalid service");
    });
}

void bc_dash_gateway::send_dash_signal_level(std::int32_t serviceId, std::int32_t level)
{
    const auto service = lookupService(serviceId);
    if (!service) {
        OZU_ERROR(_logger, "Service not found in Dash / Not a Dash Service");
        return;
    }
    for_each_app(_app_id_map, service->app_list, [&](const std::string& appId, dash_app_info& app) {
        OZU_DEBUG(_logger, " dash_signal_level notification for app : ", appId);
        // The cast keeps the bits and not the sign: a level of -1 arrives as 4294967295, and the
        // app has to convert it back.
        app._callback->dash_signal_level(appId, serviceId, static_cast<std::uint32_t>(level));
    });
}

void bc_dash_gateway::stopServiceForAllApps(std::int32_t serviceId, bool cleanup)
{
    const auto service = lookupService(serviceId);
    if (!service) {
        OZU_ERROR(_logger, "Service not found for stopping it for every app");
        return;
    }
    // Each stop takes its app out of the list, and the last one the service out of the map.
    const std::list<std::string> apps = service->app_list;
    // `service` is not read again after the copy, as its record may be gone once the last app has
    // stopped. `cleanup` goes unchanged to each stop.
    for (const std::string& appId : apps) {
        OZU_DEBUG(_logger, " service stopped ", serviceId, " for app : ", appId);
        stopService(appId, serviceId, cleanup);
    }
}

} // namespace ozu
