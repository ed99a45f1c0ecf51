/*
 * Fetches the bootstrap file by HTTP and turns the outcome into either a processed file or the
 * failed state. requestForBootstrapFile gathers the access point settings, refuses or loosens the
 * request when roaming, and sends it with a callback object. That callback runs on the download
 * component's thread, where it logs and packs the answer before handing it on; the update manager
 * then writes a good body to the working file and processes it, or runs the common failure
 * actions. _bootstrapRequestId marks an awaited answer and goes back to 0 however the exchange
 * ends.
 */
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/interface/sd_log_events.h"
#include "control/service_discovery/update/sd_bootstrap_http_callback.h"
#include "control/service_discovery/update/sd_update_manager.h"
#include "control/service_discovery/utilities/sd_utilities.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "foundation/common/csw/logging/log_events.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/common/utils/parameter_constants.h"
#include "foundation/common/utils/string_constants.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_unicast_fileDownload_interface.h"

// The bootstrap file by unicast HTTP: the request, its answer and its failure.

namespace ozu {
namespace {

namespace file = csw::base::file;
using csw::logging::log_event;

} // namespace

void sd_updateManager::captureBootstrapFile()
{
    OZU_DEBUG(sd_logger(), "sd_updateManager::captureBootstrapFile() entering");
    requestForBootstrapFile(false);
    OZU_DEBUG(sd_logger(), "sd_updateManager::captureBootstrapFile() leaving");
}

// Differs from captureBootstrapFile only in that the request goes out through get_forceDownload.
void sd_updateManager::downloadFreshBootstrapFile()
{
    OZU_DEBUG(sd_logger(), "sd_updateManager::downloadFreshBootstrapFile() entering");
    requestForBootstrapFile(true);
    OZU_DEBUG(sd_logger(), "sd_updateManager::downloadFreshBootstrapFile() leaving");
}

// Without a parameter manager it returns with a log entry alone, whereas a roaming refusal is
// reported through the failure actions.
void sd_updateManager::requestForBootstrapFile(bool freshDownload)
{
    OZU_DEBUG(sd_logger(), "sd_updateManager::requestForBootstrapFile() entering");
    if (!_theParamsMgr) {
        OZU_ERROR(sd_logger(),
                  "sd_updateManager::requestForBootstrapFile() _theParamsMgr is NILL - No bootstrap request "
                  "is sent");
        return;
    }
    const ozu_ucbc_unicast_fileDownload_interface::text_map none;

    // Without a service manager the two states count as equal.
    roaming_state platform = IN_NETWORK;
    roaming_state own = IN_NETWORK;
    if (const auto services = _mgr ? _mgr->getServiceManagerInterface() : nullptr)
        services->getPlmnStates(platform, own);

    std::string apn = _theParamsMgr->getSDAccessPointName();
    std::string constraint = _theParamsMgr->getNetworkConstraintForADP();
    if (platform != own) {
        // While the two states differ, a specific access point leads to a refusal and only the
        // default one may go on. For example, an access point called myapn ends here with one
        // trial counted, while parameter_default::host goes out with the constraint ANY.
        if (apn != parameter_default::host) {
            OZU_DEBUG(sd_logger(), "Failing bootstrap attempt in plmn roaming as accespoint is defined");
            HttpClientCallbackData refused;
            refused.theNumberOfRequestTrials = 1;
            refused.theRequestNotInitiated = 1;
            // Posted, not called, so the deletion of the record and the change to the failed state
            // do not happen inside the caller's own step.
            _inbox.post(&sd_updateManager::initiateActionsRelatedToBootStrapFileDownloadFailure, refused);
            return;
        }
        // Replaces the configured constraint for this request only; the parameter itself stays as
        // it is.
        constraint = "ANY";
    }

    std::string feature;
    if (!_theParamsMgr->getAPNFeature(apn, feature))
        OZU_DEBUG(sd_logger(), "Bootstrap file request sent without APN feature name ");
    // The results of the next two lookups are not tested: the list starts empty and the profile at
    // no_profile_index, and these go out when nothing is set for the access point.
    std::list<std::int32_t> capabilities;
    _theParamsMgr->getAPNNetworkCapability(apn, capabilities);
    std::int32_t profile = no_profile_index;
    _theParamsMgr->getAPNProfileIndex(apn, profile);

    if (_unicastBroadcastFileDownload) {
        _bootstrapRequestId = _unicastBroadcastFileDownload->getMessageID();
        getCurrentTime(_bootstrapRequestTime);
        // Has to come before the request goes out, as the answer arrives on another thread and
        // logs this time.
        if (_httpClientCallback)
            _httpClientCallback->setRequestTime(_bootstrapRequestTime);
        const std::string uri = getServiceDiscoveryBootStrapURI();
        bool sent = false;
        if (uri.empty()) {
            OZU_ERROR(sd_logger(),
                      "requestForBootstrapFile() Bootstrap URI is empty. Hence not sending the unicast request ");
        } else {
            // The time-outs are passed on as they are configured, in milliseconds.
            const auto timeout = static_cast<std::int32_t>(_theParamsMgr->getHTTPClientTimeout());
            const auto id = static_cast<std::int32_t>(_bootstrapRequestId);
            // Both calls get the same arguments, with one configured value for both time-outs and
            // no extra texts; freshDownload alone decides between them.
            sent = freshDownload
                       ? _unicastBroadcastFileDownload->get_forceDownload(uri, none, none, true, id, timeout, timeout,
                                                                          _httpClientCallback, capabilities, apn,
                                                                          profile, feature, constraint)
                       : _unicastBroadcastFileDownload->get(uri, none, none, true, id, timeout, timeout,
                                                            _httpClientCallback, capabilities, apn, profile, feature,
                                                            constraint);
            if (!sent)
                OZU_ERROR(sd_logger(), "requestForBootstrapFile() The download component did not take the request");
        }
        // A request that did not go out is never answered: the next trigger may ask again.
        if (!sent)
            _bootstrapRequestId = 0;
    }

    _bootstrapEvent.set_text(csw::base::concat("Request Sent for BootStrap capture - ", " Bootstrap URI - ",
                                               getServiceDiscoveryBootStrapURI()));
    log_event(_bootstrapEvent);
    if (feature.empty())
        _bootstrapEvent.set_text(csw::base::concat("No APN Feature found for ", apn, " Hence no APN feature sent "));
    else
        _bootstrapEvent.set_text(csw::base::concat("APN Name  - ", apn, " APN Feature Name - ", feature));
    log_event(_bootstrapEvent);
    OZU_DEBUG(sd_logger(), "sd_updateManager::requestForBootstrapFile() leaving");
}

// Decides on the status alone: 200 leads to the file, a 404 or any other status to the failure
// actions. It must run on the update manager's loop, since it touches the working file and the
// request id without a lock.
void sd_updateManager::handleBootstrapResponse(const HttpClientCallbackData& answer)
{
    OZU_DEBUG(sd_logger(), "HttpClientCallbackImplServiceDiscovery::handle_get_response() entering");
    if (answer.theStatusCode != http_response::ok) {
        handle_bootstrap_download_failure(answer);
        OZU_DEBUG(sd_logger(), "HttpClientCallbackImplServiceDiscovery::handle_get_response() leaving");
        return;
    }
    sd_bootstrap_event event;
    event.set_text("Successful response for BootStrap capture request ");
    log_event(event);
    const std::string path = file::map_path(persisted::bootstrap_temp_path, file::MOUNT_INTERNAL);
    if (!ozu_utils::writeGivenStringtoGivenFileLocation(path, answer.theResponseBody)) {
        OZU_ERROR(sd_logger(), "Bootstrap file not copied to required location,Further processing cannot be done ");
        // The next trigger may ask again.
        _bootstrapRequestId = 0;
        return;
    }
    OZU_INFO(sd_logger(), "HTTP GET callback returning to Service Discovery on ioservice using post");
    // At once: the working copy is shared with the side-loaded file, which a later activation may process.
    handleCaptureBootstrapFile(path);
    OZU_DEBUG(sd_logger(), "HttpClientCallbackImplServiceDiscovery::handle_get_response() leaving");
}

void sd_updateManager::handle_bootstrap_download_failure(const HttpClientCallbackData& outcome)
{
    OZU_DEBUG(sd_logger(), "handle_bootstrap_download_failure() entering");
    initiateActionsRelatedToBootStrapFileDownloadFailure(outcome);
    OZU_DEBUG(sd_logger(), "handle_bootstrap_download_failure() leaving");
}

// The common end of failed attempts: an answer other than 200, a request that was not sent, and
// the refusal while roaming. It closes the request, has the announcement record and bootstrap file
// deleted, and sets the failed state with a reason.
void sd_updateManager::initiateActionsRelatedToBootStrapFileDownloadFailure(const HttpClientCallbackData& outcome)
{
    _bootstrapRequestId = 0;
    _bootstrapEvent.set_text("Unable to download Bootstrap file");
    log_event(_bootstrapEvent);
    OZU_ERROR(sd_logger(), "Unable to download Bootstrap file");
    log_event(BootstrapReceptionStatusLogEvent(
        getCurrentTimeInUnixFormatSeconds(), 0, BootstrapReceptionStatusLogEvent::download_failed,
        getServiceDiscoveryBootStrapURI(), static_cast<std::uint8_t>(outcome.theNumberOfRequestTrials)));
    // This also forgets the side-loaded fingerprint, so a side-loaded file is read in full again
    // after a failed download.
    deleteAnnouncementFileRecordAndBootStrapFile();
    OZU_ERROR(sd_logger(), "initiateActionsRelatedToBootStrapFileDownloadFailure() Setting the sd_updateManager to "
                           "COMPONENT_FAILED state");
    // The flag is 1 both for the roaming refusal and for http_getrequest_notInitiated, and gives
    // bootstrap_request_not_sent. A 503 answer comes without it and gives
    // bootstrap_answer_not_200.
    if (outcome.theRequestNotInitiated == 1) {
        OZU_DEBUG(sd_logger(), "initiateActionsRelatedToBootStrapFileDownloadFailure() unicast_request_not_initiated "
                               "reason. Setting the failed reason code as ERROR_PRYL_NOT_CONNECTED_TO_HOMECARRIER_LTE");
        setStateFailed(bootstrap_request_not_sent);
    } else {
        setStateFailed(bootstrap_answer_not_200);
    }
}

// The handlers are const and set once, so the download component's thread reads them without the
// lock; only the request time changes later.
HttpClientCallbackImplServiceDiscovery::HttpClientCallbackImplServiceDiscovery(handler onAnswer, handler onFailure)
    : _onAnswer(std::move(onAnswer)), _onFailure(std::move(onFailure))
{}

void HttpClientCallbackImplServiceDiscovery::setRequestTime(const timeval& time)
{
    // A timeval has two fields; without the lock a reader could pair the seconds of one request
    // with the microseconds of another.
    const csw::base::scope_lock lock(_mutex);
    _requestTime = time;
}

// Returns a copy, so the lock is held only for the reading and not while the caller logs.
timeval HttpClientCallbackImplServiceDiscovery::requestTime() const
{
    const csw::base::scope_lock lock(_mutex);
    return _requestTime;
}

// Hands over answers of every status, since the choice between success and failure is made later,
// in handleBootstrapResponse.
void HttpClientCallbackImplServiceDiscovery::http_get_response(const http_response& response, std::uint32_t trials)
{
    OZU_DEBUG(sd_logger(), "HttpClientCallbackImplServiceDiscovery::http_get_response() entering");
    OZU_INFO(sd_logger(), "For Service Discovery id ", response.messageId, " status code is ", response.statusCode);
    if (!_onAnswer) {
        OZU_ERROR(sd_logger(), "service Discovery is uninitialized, Get response will not be processed");
        return;
    }
    HttpClientCallbackData answer;
    answer.theStatusCode = response.statusCode;
    answer.theResponseBody = response.text;
    answer.theNumberOfRequestTrials = trials;

    timeval now{};
    getCurrentTime(now);
    const timeval requested = requestTime();
    // May be null, in which case the log event carries an empty access point name.
    const OzuParamsManager* params = OzuParamsManager::getInstance();
    const std::string uri = getServiceDiscoveryBootStrapURI();
    log_event(BootstrapHTTPLogEvent(now.tv_sec, now.tv_usec, requested.tv_sec, requested.tv_usec, uri,
                                    static_cast<std::uint16_t>(response.statusCode),
                                    params ? params->getSDAccessPointName() : std::string()));
    // Only a good answer is logged as received. The download_failed counterpart is written in
    // initiateActionsRelatedToBootStrapFileDownloadFailure, so a bad status gets no reception
    // entry here.
    if (response.statusCode == http_response::ok)
        log_event(BootstrapReceptionStatusLogEvent(now.tv_sec, now.tv_usec, BootstrapReceptionStatusLogEvent::received,
                                                   uri, static_cast<std::uint8_t>(trials)));
    _onAnswer(answer);
    OZU_DEBUG(sd_logger(), "HttpClientCallbackImplServiceDiscovery::http_get_response() leaving");
}

// The bootstrap file is requested with GET, so a POST answer has nothing to set off.
void HttpClientCallbackImplServiceDiscovery::http_post_response(const http_response&)
{
    OZU_SCOPE_TRACE(sd_logger(), "http_post_response");
}

void HttpClientCallbackImplServiceDiscovery::http_getrequest_notInitiated(std::uint32_t, std::uint32_t trials)
{
    OZU_DEBUG(sd_logger(), "http_request_notInitiated() - Received callback from HTTP Request not initiated");
    if (!_onFailure) {
        OZU_ERROR(sd_logger(), "IO Service is uninitialized, http_getrequest_notInitiated will not be processed");
        return;
    }
    // There is no status or body to pass on here; the flag is what tells this outcome from an
    // answer with a bad status.
    HttpClientCallbackData outcome;
    outcome.theNumberOfRequestTrials = trials;
    outcome.theRequestNotInitiated = 1;
    _onFailure(outcome);
    OZU_DEBUG(sd_logger(), "http_request_notInitiated() leaving");
}

} // namespace ozu
