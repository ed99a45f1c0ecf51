// What the service manager, the delivery manager and the HTTP client tell the gateway, and how it reaches its loop.

#include "services/bc_dash_gateway/gateway/bc_dash_gateway_callbacks.h"

#include "control/platform_services/interface/http_messages.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "services/bc_dash_gateway/gateway/bc_dash_gateway.h"
#include "services/file_delivery/interface/mgmnt_interface.h"

namespace ozu {

using csw::base::scope_lock;

// Taken by value and moved in, so a caller's temporary costs no second copy. The pointer stays
// weak because the registration would otherwise keep the gateway alive through this listener. The
// lock is needed since notices read `_gateway` while the lifecycle calls change it.
void bc_dash_gateway_ServiceManagerListener::attach(std::weak_ptr<bc_dash_gateway> gateway)
{
    const scope_lock lock(_mutex);
    _gateway = std::move(gateway);
}

// Waits only for a notice that is reading `_gateway`, not for one that already holds the strong
// pointer: such a notice still finishes its call after this returns.
void bc_dash_gateway_ServiceManagerListener::detach()
{
    const scope_lock lock(_mutex);
    _gateway.reset();
}

// The strong pointer returned keeps the gateway alive for the length of one notice. `_mutex` is
// released on return, so no notice calls into the gateway while holding it, and `attach` or
// `detach` cannot be blocked by a slow call.
std::shared_ptr<bc_dash_gateway> bc_dash_gateway_ServiceManagerListener::gateway() const
{
    const scope_lock lock(_mutex);
    return _gateway.lock();
}

// Goes straight to a handler, where the other notices here go through a `...Notification` method
// that posts. Nothing at this point moves the work off the caller's thread.
void bc_dash_gateway_ServiceManagerListener::broadcastCoverageNotification(bc_coverage_state_enum state)
{
    if (const auto target = gateway())
        target->handleBroadcastCoverage(state);
}

// The update state is dropped; the gateway gets the type and the ids, which are copied at this
// call because its parameter is by value.
void bc_dash_gateway_ServiceManagerListener::serviceListUpdate(ServiceTypeEnum type, service_list_update_state,
                                                               const named_service_ids& named)
{
    if (const auto target = gateway())
        target->serviceListUpdateNotification(type, named);
}

void bc_dash_gateway_ServiceManagerListener::mpdUpdate(mpd_update_enum kind)
{
    if (const auto target = gateway())
        target->mpdUpdateNotification(kind);
}

// The gateway keys its services by signed 32-bit ids. An id above 2147483647 turns negative here,
// 3000000000 into -1294967296, and casting back to unsigned restores it, as the signal level task
// does.
void bc_dash_gateway_ServiceManagerListener::stalledNotification(std::uint32_t serviceId, bool stalled,
                                                                 std::uint32_t reason)
{
    if (const auto target = gateway())
        target->stalledNotification(static_cast<std::int32_t>(serviceId), stalled, reason);
}

void bc_dash_gateway_ServiceManagerListener::signalLevelNotification(const signal_level_map& levels)
{
    if (const auto target = gateway())
        target->signalLevelNotification(levels);
}

void fdm_callback_handler::capture_complete(std::uint32_t serviceId, const std::vector<fdm_path_time_type>& files,
                                            const std::string& location, const std::string& contentType,
                                            const cache_control_t&, const std::string& md5, std::uint64_t,
                                            std::uint64_t sequence)
{
    // Held to the end of the call, so the gateway cannot go between the look-up of the count and
    // the post.
    const auto target = _gateway.lock();
    if (!target)
        return;
    // A stored file told again comes without the count of its move into place, and a deletion without a count takes
    // whatever lies in the place when it runs: a newer version captured there since as well. The count is taken here,
    // on the manager's thread under its lock, as its own reports take theirs: the file in place as it was told.
    if (sequence == 0) {
        // `getFdm` takes just `_fdmMutex`, so this look-up does not wait for work done under the
        // gateway's main `_mutex`. After `reset` there is no manager and the count stays 0. A
        // report with count 5 passes unchanged, while one with 0 for a place whose count is 6 goes
        // on with 6.
        if (const auto fdm = target->getFdm())
            sequence = fdm->stored_path_sequence(location);
    }
    target->captureCompleteNotification(
        {static_cast<std::int32_t>(serviceId), files, location, contentType, md5, sequence});
}

void fdm_callback_handler::activation_failure(std::uint32_t serviceId, std::uint32_t reason)
{
    if (const auto target = _gateway.lock())
        target->activationFailureNotification(static_cast<std::int32_t>(serviceId), reason);
}

void fdm_callback_handler::session_started(std::uint32_t serviceId)
{
    if (const auto target = _gateway.lock())
        target->sessionStartNotification(serviceId);
}

void fdm_callback_handler::session_ended(std::uint32_t serviceId)
{
    if (const auto target = _gateway.lock())
        target->sessionEndNotification(serviceId);
}

void fdm_callback_handler::dsync_fdt_received(std::uint32_t serviceId, const std::string& fileUri,
                                              const element_info& element)
{
    if (const auto target = _gateway.lock())
        target->monitorCompleteNotification(static_cast<std::int32_t>(serviceId), fileUri, element);
}

void HttpClientCallbackImplMPDUpdate::http_get_response(const http_response& response, std::uint32_t)
{
    // Looked up once, at the first response, and shared by all instances of this class.
    static const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_bcdgw);
    OZU_DEBUG(logger, "HttpClientCallbackImplMPDUpdate::http_get_response() entering");
    if (const auto target = _gateway.lock())
        target->httpGetResponseNotification(response);
    OZU_TRACE(logger, "HttpClientCallbackImplMPDUpdate::http_get_response() leaving");
}

void HttpClientCallbackImplMPDUpdate::http_getrequest_notInitiated(std::uint32_t messageId, std::uint32_t)
{
    if (const auto target = _gateway.lock())
        target->httpGetRequestNotStartedNotification(messageId);
}

// The gateway's intake: each report is copied onto the gateway's loop.

void bc_dash_gateway::mpdUpdateNotification(mpd_update_enum kind)
{
    OZU_INFO(_logger, "MPD update notification received by bcdgw ");
    _inbox.post(&bc_dash_gateway::handle_service_update_for_mpd, kind);
}

// `named` is this call's own copy, so it can be moved into the task and outlives the caller's set.
void bc_dash_gateway::serviceListUpdateNotification(ServiceTypeEnum type, named_service_ids named)
{
    OZU_INFO(_logger,
             "service list update notification recieved by bcdgw , serviceType: ", static_cast<std::uint32_t>(type));
    _inbox.post(&bc_dash_gateway::handleServiceListUpdate, type, std::move(named));
}

void bc_dash_gateway::stalledNotification(std::int32_t serviceId, bool stalled, std::uint32_t errorCode)
{
    _inbox.post(&bc_dash_gateway::handleStalledNotification,
                stalled_notification_params{serviceId, stalled, errorCode});
}

void bc_dash_gateway::activationFailureNotification(std::int32_t serviceId, std::uint32_t reason)
{
    OZU_INFO(_logger, "activation Failure for service id : ", serviceId);
    _inbox.post(&bc_dash_gateway::handleActivationFailure, activation_failure_params{serviceId, reason});
}

void bc_dash_gateway::sessionStartNotification(std::uint32_t serviceId)
{
    OZU_INFO(_logger, "session start received by bcdgw ");
    _inbox.post(&bc_dash_gateway::handleSessionStart, serviceId);
}

void bc_dash_gateway::sessionEndNotification(std::uint32_t serviceId)
{
    OZU_INFO(_logger, "session end received by bcdgw ");
    _inbox.post(&bc_dash_gateway::handleSessionEnd, serviceId);
}

// The files, location and checksum travel in one owned struct; nothing in the task refers to the
// reporter's strings, which need not last beyond the callback.
void bc_dash_gateway::captureCompleteNotification(capture_complete_params params)
{
    _inbox.post(&bc_dash_gateway::handleCaptureComplete, std::move(params));
}

// The references are copied into the struct before posting. Its fourth field starts out empty.
void bc_dash_gateway::monitorCompleteNotification(std::int32_t serviceId, const std::string& fdtUri,
                                                  const element_info& element)
{
    _inbox.post(&bc_dash_gateway::handleMonitorComplete, monitor_complete_params{serviceId, element, fdtUri, {}});
}

void bc_dash_gateway::httpGetResponseNotification(http_response response)
{
    _inbox.post(&bc_dash_gateway::handleHttpGetResponse, std::move(response));
}

void bc_dash_gateway::httpGetRequestNotStartedNotification(std::uint32_t messageId)
{
    _inbox.post(&bc_dash_gateway::handleHttpGetRequestNotStarted, static_cast<std::uint64_t>(messageId));
}

// The records that the levels are sent for change on the gateway's loop, so the levels go there too.
void bc_dash_gateway::signalLevelNotification(const signal_level_map& levels)
{
    // `levels` is captured by copy because the caller's map may be gone when the task runs.
    _inbox.post([this, levels] {
        // Taken inside the task, not at the post, so the caller never waits for the gateway's
        // lock. It stays held while the levels are sent.
        const csw::base::scope_lock lock(_mutex);
        dash_service_map::map_type services;
        // Iterating over a snapshot keeps the loop valid even if the service map changes
        // meanwhile.
        _service_map.snapshot(services);
        for (const auto& [id, service] : services) {
            const auto found = levels.find(static_cast<std::uint32_t>(id));
            send_dash_signal_level(id, found == levels.end() ? -1 : found->second);
        }
    });
}

} // namespace ozu
