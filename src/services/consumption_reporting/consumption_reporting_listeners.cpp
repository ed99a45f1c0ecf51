#include "services/consumption_reporting/consumption_reporting_listeners.h"

#include "foundation/common/csw/logging/log_tags.h"

namespace ozu::consumption {
namespace {

const csw::logging::logger_iface* logger()
{
    static const csw::logging::logger_iface* const cr_logger = csw::logging::get_logger(log_tag::ozu_cr);
    return cr_logger;
}

httpPostResponseEvent event_of(const http_response& response)
{
    return {response.statusCode, response.text, response.messageId, response.headerNames, response.headerValues};
}

} // namespace

CrAdpMonitorImpl::CrAdpMonitorImpl(const csw::base::inbox<ConsumptionReporting>& inbox)
    : _post(inbox.callback(&ConsumptionReporting::handleAdpUpdate))
{}

void CrAdpMonitorImpl::update(const sd_notice& notice)
{
    OZU_INFO(logger(), "Received update from Service Discovery with type: ", notice.type,
             " Posting it to Cr IoService queue");
    _post(notice);
}

CrSvcMgrListener::CrSvcMgrListener(const csw::base::inbox<ConsumptionReporting>& inbox)
    : _coverage(inbox.callback(&ConsumptionReporting::handleBroadcastCoverageNotification)),
      _confirmation(inbox.callback(&ConsumptionReporting::handleActivationConfirmation)),
      _failure(inbox.callback(&ConsumptionReporting::handleActivationFailure)),
      _sai_change(inbox.callback(&ConsumptionReporting::handleSaiChangeNotification)),
      _availability(inbox.callback(&ConsumptionReporting::handleServiceAvailabilityChange))
{}

void CrSvcMgrListener::broadcastCoverageNotification(bc_coverage_state_enum state)
{
    OZU_DEBUG(logger(), "CrSvcMgrListener,received broadcastCoverageNotification state: ", state,
              " Posting it to CR ioService queue");
    _coverage(state);
}

void CrSvcMgrListener::activationConfirmation(std::uint32_t serviceId)
{
    OZU_DEBUG(logger(), "CrSvcMgrListener,received activationConfirmation for serviceId: ", serviceId,
              " Posting it to CR ioService queue");
    _confirmation(serviceId);
}

void CrSvcMgrListener::activationFailure(std::uint32_t serviceId, std::uint32_t reason)
{
    OZU_DEBUG(logger(), "CrSvcMgrListener,received activationFailure for serviceId: ", serviceId,
              " Posting it to CR ioService queue");
    _failure(ConsumptionReporting::activationFailureEvent{serviceId, reason});
}

void CrSvcMgrListener::saiChangeNotification(const SaiListsData& areas)
{
    OZU_DEBUG(logger(), "CrSvcMgrListener,received saiChangeNotification ", "Posting it to CR ioService queue");
    _sai_change(areas);
}

void CrSvcMgrListener::serviceAvailabilityChangeNotification(std::uint32_t serviceId, ServiceAvailabilityState state)
{
    OZU_DEBUG(logger(), "CrSvcMgrListener,received serviceAvaialbilityChangeNotification for service: ", serviceId,
              " Posting it to CR ioService queue");
    _availability(ConsumptionReporting::svcAvailabilityChangeEvent{serviceId, state});
}

CrHttpClientCallbackIntfImpl::CrHttpClientCallbackIntfImpl(const csw::base::inbox<ConsumptionReporting>& inbox)
    : _response(inbox.callback(&ConsumptionReporting::handlePostResponse)),
      _not_initiated(inbox.callback(&ConsumptionReporting::handlePostResponseNotInitiated))
{}

void CrHttpClientCallbackIntfImpl::http_get_response(const http_response& response, std::uint32_t)
{
    OZU_DEBUG(logger(), "CrHttpClientCallbackIntfImpl: http_get_response: ", response.messageId, " Ignoring...");
}

void CrHttpClientCallbackIntfImpl::http_post_response(const http_response& response)
{
    OZU_DEBUG(logger(), "CrHttpClientCallbackIntfImpl: http_post_response for", "service: ", response.messageId,
              " Posting to Cr ioService queue");
    _response(event_of(response));
}

void CrHttpClientCallbackIntfImpl::http_getrequest_notInitiated(std::uint32_t, std::uint32_t)
{
    OZU_DEBUG(logger(), "CrHttpClientCallbackIntfImpl:http_getrequest_notInitiated");
}

void CrHttpClientCallbackIntfImpl::http_postrequest_notInitiated(std::uint32_t messageId, const std::string& text,
                                                                 std::uint32_t)
{
    OZU_DEBUG(logger(), "CrHttpClientCallbackIntfImpl:http_postrequest_notInitiated");
    httpPostResponseEvent event;
    event.msgId = messageId;
    event.entityData = text;
    _not_initiated(event);
}

sessionScheduleNotificationImpl::sessionScheduleNotificationImpl(const csw::base::inbox<ConsumptionReporting>& inbox)
    : _start(inbox.callback(&ConsumptionReporting::handleStartSession)),
      _stop(inbox.callback(&ConsumptionReporting::handleStopSession))
{}

void sessionScheduleNotificationImpl::startSession(std::int32_t serviceId, bool noFileSchedule, std::uint32_t index)
{
    OZU_DEBUG(logger(), "CR sessionScheduleNotificationImpl: startSession for service: ", serviceId,
              "Posting to Cr IoService");
    _start(ConsumptionReporting::startSessionEvent{static_cast<std::uint32_t>(serviceId), noFileSchedule, index});
}

void sessionScheduleNotificationImpl::stopSession(std::int32_t serviceId)
{
    OZU_DEBUG(logger(), "CR sessionScheduleNotificationImpl: stopSession for serviceId: ", serviceId,
              " Posting to Cr IoService");
    _stop(static_cast<std::uint32_t>(serviceId));
}

} // namespace ozu::consumption
