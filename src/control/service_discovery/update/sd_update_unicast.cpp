/*
 * Fetches the announcement over HTTP and hands the received file to the update manager. A capture
 * is posted to the loop by sd_update_unicast, which notes its time and asks the client; the client
 * posts again, then sends a conditional GET under a fresh message id. The callback object turns
 * the download component's answer into HttpClientCallbackData and passes it through the client's
 * inbox to the handlers for answers and failures. The client keeps the awaited message id, against
 * which each outcome is checked, and the Last-Modified and ETag values that make the next request
 * conditional. Those two are replaced only after the manager has accepted the file.
 */
#include "control/service_discovery/update/sd_update_unicast.h"

#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/service_discovery/interface/sd_content_types.h"
#include "control/service_discovery/interface/sd_log.h"
#include "control/service_discovery/interface/sd_log_events.h"
#include "control/service_discovery/update/sd_update_manager.h"
#include "control/service_discovery/utilities/sd_utilities.h"
#include "foundation/common/csw/logging/log_events.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/common/utils/text_utils.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_unicast_fileDownload_interface.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace ozu {
namespace {

namespace file = csw::base::file;
using csw::logging::log_event;

// One fixed place for the announcement of each fetch, relative to the internal mount.
constexpr char received_announcement[] = "service_discovery/sa_ota_temp.txt";
constexpr std::uint32_t unicast_download_failed = 2;

// Cleans the end of a header value so that it can be compared whole: "gzip\r" becomes "gzip".
// Leading space is kept, and a text of nothing but space becomes empty.
std::string without_trailing_space(std::string text)
{
    // The cast is needed because std::isspace is undefined for a negative char, which a byte above
    // 127 can be.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

} // namespace

// HTTP header names ignore case but the map's keys do not. The exact spelling is tried first as
// the quick way, then a scan finds "etag" for "ETag". If several spellings match in the scan, the
// first in map order wins. A missing header and an empty one both give an empty string.
std::string getHeaderValue(const std::string& name, const std::map<std::string, std::string>& headers)
{
    const auto exact = headers.find(name);
    if (exact != headers.end())
        return exact->second;
    const auto found = std::find_if(headers.begin(), headers.end(), [&](const auto& header) {
        return ozu_utils::equalsIgnoreCase(header.first, name);
    });
    return found == headers.end() ? std::string() : found->second;
}

// Gives 0 for whatever yields no usable number, so callers read 0 as "not known". "123abc" gives
// 123, since the parse stops at the first character that is no digit; "abc" and a missing header
// give 0.
std::int64_t getHeaderValueAsInteger(const std::string& name, const std::map<std::string, std::string>& headers)
{
    // A server's text: a negative or out-of-range number is no size either.
    const std::string value = getHeaderValue(name, headers);
    // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left from an
    // earlier call would turn a good number into 0.
    errno = 0;
    const long long number = std::strtoll(value.c_str(), nullptr, 10);
    return number < 0 || errno == ERANGE ? 0 : static_cast<std::int64_t>(number);
}

// Either handler may be empty; the outcome meant for it is then logged and dropped.
HttpClientCallbackImpl_Unitcast_ServiceDiscovery::HttpClientCallbackImpl_Unitcast_ServiceDiscovery(handler onAnswer,
                                                                                                   handler onFailure)
    : _onAnswer(std::move(onAnswer)), _onFailure(std::move(onFailure))
{}

// Passes on each answer that came back, whatever its status code; the client sorts success from
// failure later, on the loop.
void HttpClientCallbackImpl_Unitcast_ServiceDiscovery::http_get_response(const http_response& response,
                                                                         std::uint32_t trials)
{
    OZU_DEBUG(sd_logger(), "HttpClientCallbackImpl_Unitcast_ServiceDiscovery::http_get_response() entering");
    OZU_INFO(sd_logger(), "HttpClientCallbackImpl_Unitcast_ServiceDiscovery::For message Id ", response.messageId,
             " status code is ", response.statusCode);
    if (!_onAnswer) {
        OZU_ERROR(sd_logger(),
                  "HttpClientCallbackImpl_Unitcast_ServiceDiscovery::sdUpdateManager is uninitialized, Get "
                  "response will not be processed");
        return;
    }
    // theRequestNotInitiated keeps its 0 here, which marks a request that was really sent.
    HttpClientCallbackData answer;
    answer.theStatusCode = response.statusCode;
    answer.theResponseBody = response.text;
    answer.theNumberOfRequestTrials = trials;
    answer.theMessageId = response.messageId;
    // Names and values arrive as two parallel lists. The shorter one sets the limit: three names
    // with two values give two headers, and no index runs past an end.
    const std::size_t pairs = std::min(response.headerNames.size(), response.headerValues.size());
    // emplace does not overwrite, so the first value of a repeated name is kept. Names that differ
    // in case count as different keys here.
    for (std::size_t i = 0; i < pairs; ++i)
        answer.theResponseHeaders.emplace(response.headerNames[i], response.headerValues[i]);
    _onAnswer(answer);
    OZU_DEBUG(sd_logger(), "HttpClientCallbackImpl_Unitcast_ServiceDiscovery::http_get_response() leaving");
}

// The client sends GET requests, so there is no POST outcome to pass on.
void HttpClientCallbackImpl_Unitcast_ServiceDiscovery::http_post_response(const http_response&)
{
    OZU_SCOPE_TRACE(sd_logger(), "http_post_response");
}

// The request never went out, so the outcome has no body or headers and its status code stays 0.
// The message id goes along because the client drops an outcome that is not for the awaited
// request.
void HttpClientCallbackImpl_Unitcast_ServiceDiscovery::http_getrequest_notInitiated(std::uint32_t messageId,
                                                                                    std::uint32_t trials)
{
    OZU_DEBUG(sd_logger(), "HttpClientCallbackImpl_Unitcast_ServiceDiscovery::http_getrequest_notInitiated() - "
                           "Received callback from HTTP Request not initiated");
    if (!_onFailure) {
        OZU_ERROR(sd_logger(), "HttpClientCallbackImpl_Unitcast_ServiceDiscovery::IO Service is uninitialized, "
                               "http_getrequest_notInitiated will not be processed");
        return;
    }
    HttpClientCallbackData outcome;
    outcome.theNumberOfRequestTrials = trials;
    outcome.theRequestNotInitiated = 1;
    outcome.theMessageId = messageId;
    _onFailure(outcome);
    OZU_DEBUG(sd_logger(), "HttpClientCallbackImpl_Unitcast_ServiceDiscovery::http_request_notInitiated() leaving");
}

void HttpClientCallbackImpl_Unitcast_ServiceDiscovery::http_postrequest_notInitiated(std::uint32_t, const std::string&,
                                                                                     std::uint32_t)
{
    OZU_SCOPE_TRACE(sd_logger(), "http_postrequest_notInitiated");
}

// The client is built even when the manager component or its download interface is missing;
// handleCaptureOnce then logs the lack and sends nothing.
HttpClient_Unicast_ServiceDiscoveryImpl::HttpClient_Unicast_ServiceDiscoveryImpl(
    ozu_manager_component_interface* mgr, csw::base::shared_ptr<csw::base::io_service> loop, sd_updateManager* manager)
    : _sdUpdateManager(manager), _inbox(this, std::move(loop))
{
    if (mgr) {
        _theUnicastFileDownloadInterfaceSharedPointer = mgr->get_unicast_broadcast_filedowload();
        if (!_theUnicastFileDownloadInterfaceSharedPointer)
            OZU_ERROR(sd_logger(), "HttpClient_Unicast_ServiceDiscoveryImpl::get_unicast_broadcast_filedowload Failed "
                                   "inside constructor");
    } else {
        OZU_ERROR(sd_logger(), "HttpClient_Unicast_ServiceDiscoveryImpl::[NIL_POINTER] sd_update_unicast mgr is nil");
    }
    // Both handlers are wrapped by _inbox, which the initializer list has already built, so
    // outcomes are handled on the loop, where the client's state is used. The same callback object
    // serves each request; the message id tells the answers apart.
    _httpClientCallback = std::make_shared<HttpClientCallbackImpl_Unitcast_ServiceDiscovery>(
        _inbox.callback(&HttpClient_Unicast_ServiceDiscoveryImpl::handle_get_response),
        _inbox.callback(&HttpClient_Unicast_ServiceDiscoveryImpl::handle_download_failure));
}

void HttpClient_Unicast_ServiceDiscoveryImpl::captureOnce(const std::uint64_t& requestTime,
                                                          const std::string& requestUrl)
{
    OZU_DEBUG(sd_logger(), "HttpClient_Unicast_ServiceDiscoveryImpl::captureOnce() entering");
    OZU_DEBUG(sd_logger(), "HttpClient_Unicast_ServiceDiscoveryImpl::captureOnce() requestTime: ", requestTime,
              ", requestUrl: ", requestUrl);
    // The arguments are in the order of handleCaptureOnce, address first and time second, the
    // reverse of this method's own parameters.
    _inbox.post(&HttpClient_Unicast_ServiceDiscoveryImpl::handleCaptureOnce, requestUrl, requestTime);
    OZU_DEBUG(sd_logger(), "HttpClient_Unicast_ServiceDiscoveryImpl::captureOnce() leaving");
}

// Sets the value that the next request sends as If-Modified-Since. An empty value removes the
// condition, which is how the broadcast handler makes the next fetch bring the whole announcement.
void HttpClient_Unicast_ServiceDiscoveryImpl::setLastModified(const std::string& value)
{
    OZU_DEBUG(sd_logger(),
              "HttpClient_Unicast_ServiceDiscoveryImpl::setLastModified invoked with theLastModified: ", value);
    _theLastModified = value;
    OZU_DEBUG(sd_logger(), "HttpClient_Unicast_ServiceDiscoveryImpl::_theLastModified: ", _theLastModified);
}

// The counterpart of setLastModified for If-None-Match. Clearing only one of the two would leave
// the other condition in force, and the server could still answer that nothing has changed.
void HttpClient_Unicast_ServiceDiscoveryImpl::setETag(const std::string& value)
{
    OZU_DEBUG(sd_logger(), "HttpClient_Unicast_ServiceDiscoveryImpl::setETag invoked with theETag: ", value);
    _theETag = value;
    OZU_DEBUG(sd_logger(), "HttpClient_Unicast_ServiceDiscoveryImpl::_theETag: ", _theETag);
}

// Builds and sends one GET from the address, the access point settings and the stored validators.
// The awaited message id changes only when the download component accepts the request, so each
// early return leaves an earlier request awaited.
void HttpClient_Unicast_ServiceDiscoveryImpl::handleCaptureOnce(const std::string& requestUrl,
                                                                const std::uint64_t& requestTime)
{
    OZU_DEBUG(sd_logger(), "HttpClient_Unicast_ServiceDiscoveryImpl::handleCaptureOnce() entering");
    const OzuParamsManager* params = OzuParamsManager::getInstance();
    // Checked before any member is changed: without the download interface or the parameters, the
    // address and time of the previous request remain.
    if (!_theUnicastFileDownloadInterfaceSharedPointer || !params) {
        OZU_ERROR(sd_logger(), "HttpClient_Unicast_ServiceDiscoveryImpl::[NIL_POINTER] "
                               "_theUnicastFileDownloadInterfaceSharedPointer is nil");
        return;
    }
    _theSAHttpRequestURI = requestUrl;
    _theSARequestTime = requestTime;

    // The feature, capabilities and profile index are all looked up by this access point name. A
    // missing feature name is only logged, and the request still goes out.
    std::string apn = params->getSDAccessPointName();
    std::string feature;
    if (!params->getAPNFeature(apn, feature))
        OZU_DEBUG(sd_logger(),
                  "HttpClient_Unicast_ServiceDiscoveryImpl::SA file request sent without APN feature name ");
    std::list<std::int32_t> capabilities;
    params->getAPNNetworkCapability(apn, capabilities);
    // Starts as "no profile", so a lookup that sets nothing does not leave an arbitrary index in
    // the request.
    std::int32_t profile = no_profile_index;
    params->getAPNProfileIndex(apn, profile);
    std::string constraint = params->getNetworkConstraintForADP();
    // A configured unicast address overrides the network constraint from the parameters with
    // "ANY".
    if (!params->getUnicastSDUri().empty()) {
        constraint = "ANY";
        OZU_DEBUG(sd_logger(), "mark network constraint to ANY because unicast SDURI is defined");
    }

    // The id is drawn before the address is checked, so an empty address uses one up. It is held
    // apart from the awaited id until the request has been accepted.
    _theSAUnicastRequestMsgId = _theUnicastFileDownloadInterfaceSharedPointer->getMessageID();
    OZU_DEBUG(sd_logger(),
              "HttpClient_Unicast_ServiceDiscoveryImpl::_theSAUnicastRequestMsgId: ", _theSAUnicastRequestMsgId);
    // With no address there is nothing to fetch. The manager is not told of a download failure in
    // this case.
    if (_theSAHttpRequestURI.empty()) {
        OZU_ERROR(sd_logger(),
                  "HttpClient_Unicast_ServiceDiscoveryImpl::theSAHttpRequestURI() is empty. Hence not sending "
                  "the unicast request ");
        OZU_DEBUG(sd_logger(), "HttpClient_Unicast_ServiceDiscoveryImpl::handleCaptureOnce() leaving");
        return;
    }

    // Passed to the download component with the request. Conditions are added only where a value
    // is known, so a first fetch carries neither and asks for the full announcement.
    ozu_ucbc_unicast_fileDownload_interface::text_map headers;
    // A condition of the request, sent only once the last answer has given its value.
    const auto add_condition = [&headers](const char* name, const std::string& value) {
        const bool known = !value.empty();
        if (known)
            headers.emplace(name, value);
        OZU_DEBUG(sd_logger(), "HttpClient_Unicast_ServiceDiscoveryImpl::", known ? "yes " : "no ", name);
    };
    OZU_DEBUG(sd_logger(), "HttpClient_Unicast_ServiceDiscoveryImpl::_theLastModified: ", _theLastModified);
    // Both conditions are sent when both values are known. They let the server answer "not
    // modified" without a body, which handle_get_response treats as success.
    add_condition("If-Modified-Since", _theLastModified);
    OZU_DEBUG(sd_logger(), "HttpClient_Unicast_ServiceDiscoveryImpl::_theETag: ", _theETag);
    add_condition("If-None-Match", _theETag);
    headers.emplace("Accept-Encoding", "gzip, deflate");

    OZU_DEBUG(sd_logger(), "HttpClient_Unicast_ServiceDiscoveryImpl::unicast send request to http download interface");
    const auto timeout = static_cast<std::int32_t>(params->getHTTPClientTimeout());
    // Only the answer to this request is taken from now on; one that the download component refused is never
    // answered, and leaves the request before it awaited.
    if (_theUnicastFileDownloadInterfaceSharedPointer->get_forceDownload(
            _theSAHttpRequestURI, headers, {}, true, static_cast<std::int32_t>(_theSAUnicastRequestMsgId), timeout,
            timeout, _httpClientCallback, capabilities, apn, profile, feature, constraint))
        _awaitedRequestMsgId = _theSAUnicastRequestMsgId;
    OZU_DEBUG(sd_logger(), "HttpClient_Unicast_ServiceDiscoveryImpl::unicast request sent");
    OZU_DEBUG(sd_logger(), "HttpClient_Unicast_ServiceDiscoveryImpl::handleCaptureOnce() leaving");
}

// Compares message ids. If request 7 is followed by an accepted request 8, a late answer to 7 is
// dropped; if 8 was refused, 7 is still awaited and its answer counts. A match does not clear the
// id, which matters because a failed answer is checked twice on its way to
// handle_download_failure.
bool HttpClient_Unicast_ServiceDiscoveryImpl::answers_the_awaited_request(const HttpClientCallbackData& outcome) const
{
    if (outcome.theMessageId == _awaitedRequestMsgId)
        return true;
    // A late answer of an earlier fetch, or that of another requester that the download component joined to it.
    OZU_INFO(sd_logger(), "HttpClientCallbackImpl_Unitcast_ServiceDiscovery::The answer for message Id ",
             outcome.theMessageId, " is not for the awaited request ", _awaitedRequestMsgId, ": it is dropped");
    return false;
}

// Sorts an answer into three: a new announcement, an unchanged one, and a failure. An outcome for
// another request is dropped before its status is looked at, so a stale error cannot report a
// failure of the current fetch.
void HttpClient_Unicast_ServiceDiscoveryImpl::handle_get_response(const HttpClientCallbackData& answer)
{
    OZU_DEBUG(sd_logger(), "HttpClientCallbackImpl_Unitcast_ServiceDiscovery::handle_get_response() entering");
    if (!answers_the_awaited_request(answer))
        return;
    if (answer.theStatusCode == http_response::ok) {
        handleAnnouncement(answer);
    } else if (answer.theStatusCode == http_response::not_modified) {
        // The announcement held is still current: no file is written, the validators stay as they
        // are and only the reception event is logged.
        OZU_INFO(sd_logger(),
                 "HttpClientCallbackImpl_Unitcast_ServiceDiscovery::HTTP GET callback returning to Service "
                 "Discovery on ioservice using post. No change since last HTTP get");
        timeval now{};
        getCurrentTime(now);
        log_event(SDSuccessfulReceptionLogEvent(now.tv_sec, now.tv_usec, SDSuccessfulReceptionLogEvent::not_modified,
                                                {}, 0, 0, {}));
    } else {
        // Any status other than the two above ends here and is treated like a request that was
        // never sent.
        handle_download_failure(answer);
    }
    OZU_DEBUG(sd_logger(), "HttpClientCallbackImpl_Unitcast_ServiceDiscovery::handle_get_response() leaving");
}

// Stores the body, lets the update manager process the file, and only then remembers the
// validators. The order matters: a validator kept for an announcement that was not taken would
// make the server answer "not modified" next time, and the announcement would stay missing.
void HttpClient_Unicast_ServiceDiscoveryImpl::handleAnnouncement(const HttpClientCallbackData& answer)
{
    const std::string path = file::map_path(received_announcement, file::MOUNT_INTERNAL);
    // On a failed write the validators are unchanged, so the next fetch can bring the same body
    // again.
    if (!ozu_utils::writeGivenStringtoGivenFileLocation(path, answer.theResponseBody)) {
        OZU_ERROR(sd_logger(), "HttpClientCallbackImpl_Unitcast_ServiceDiscovery::Service Discovery file not copied to "
                               "required location,Further processing cannot be done ");
        return;
    }
    fd_params record;
    record.location = path;
    record.content_type = "text";
    // The declared length is used when it is a positive number. If it is missing, unreadable or 0,
    // the size of the body stands in: with no Content-Length and a body of 9000 bytes, the size is
    // 9000. The declared length need not equal the number of bytes written to the file.
    std::int64_t size = getHeaderValueAsInteger("Content-Length", answer.theResponseHeaders);
    if (size == 0)
        size = static_cast<std::int64_t>(answer.theResponseBody.size());
    OZU_DEBUG(sd_logger(), "HttpClientCallbackImpl_Unitcast_ServiceDiscovery::Content length: ", size);
    // The cast loses nothing, as getHeaderValueAsInteger gives no negative number.
    record.file_size = static_cast<std::uint64_t>(size);
    // The download component has inflated the body already; only the reception event tells of the encoding.
    std::string type = without_trailing_space(getHeaderValue("Content-Encoding", answer.theResponseHeaders));
    // Only this exact lower-case spelling is mapped to the content type; other values, and the
    // empty one of an answer without encoding, go on unchanged.
    if (type == "gzip")
        type = sd_content_type::gzip;
    OZU_DEBUG(sd_logger(), "HttpClientCallbackImpl_Unitcast_ServiceDiscovery::Original ContentType: ", type);
    // False means that the manager did not take the file. Returning here keeps the old validators,
    // so the next request is not conditional on the refused version.
    if (!_sdUpdateManager->handleProcessMultipartMimeUpdate(SDSuccessfulReceptionLogEvent::over_unicast, type, record))
        return;
    // Each validator is replaced only if the answer carries it. An answer with an ETag but no
    // Last-Modified changes the ETag and leaves the earlier date in place.
    const std::string lastModified = getHeaderValue("Last-Modified", answer.theResponseHeaders);
    if (!lastModified.empty())
        setLastModified(lastModified);
    const std::string etag = getHeaderValue("ETag", answer.theResponseHeaders);
    if (!etag.empty())
        setETag(etag);
    OZU_INFO(sd_logger(),
             "HttpClientCallbackImpl_Unitcast_ServiceDiscovery::HTTP GET callback returning to Service "
             "Discovery on ioservice using post. Last-Modified: ",
             lastModified, ", ETag: ", etag);
}

// Reached in two ways: directly, when the request was not sent, and from handle_get_response, for
// an error status. The id is checked here for the sake of the first way; on the second the same
// check simply passes again. The validators are not touched, so the next fetch keeps its
// conditions.
void HttpClient_Unicast_ServiceDiscoveryImpl::handle_download_failure(const HttpClientCallbackData& outcome)
{
    OZU_DEBUG(sd_logger(),
              "HttpClientCallbackImpl_Unitcast_ServiceDiscovery::handle_bootstrap_download_failure() entering");
    if (!answers_the_awaited_request(outcome))
        return;
    _announcementEvent.set_text("Unable to download Service Announcement file");
    log_event(_announcementEvent);
    OZU_ERROR(sd_logger(),
              "HttpClientCallbackImpl_Unitcast_ServiceDiscovery::Unable to download Service Announcement file");
    timeval now{};
    getCurrentTime(now);
    // Goes into the failure event as the interval between unicast captures; it plans nothing here.
    const std::uint32_t duration = getAnnouncementUnicastCaptureWakeupDuration();
    // The first trial is no retry; a count of 0 is none either.
    const std::uint32_t retries = outcome.theNumberOfRequestTrials == 0 ? 0 : outcome.theNumberOfRequestTrials - 1;
    // Three trials give 2 retries and one trial gives 0. Without the test for 0, the unsigned
    // subtraction would wrap and the event would report 255 retries after the cast to 8 bits.
    OZU_DEBUG(sd_logger(),
              "HttpClientCallbackImpl_Unitcast_ServiceDiscovery::handle_bootstrap_download_failure() "
              "aHttpClientCallbackData.theNumberOfRequestTrials: ",
              outcome.theNumberOfRequestTrials, ", myRetryNum: ", retries);
    log_event(SDFailedReceptionLogEvent(now.tv_sec, now.tv_usec, unicast_download_failed, 0,
                                        static_cast<std::uint8_t>(retries), duration));
    // The manager is told last, once both events have been logged, and decides what follows the
    // failure.
    _sdUpdateManager->handleSdUnicastDownloadFailure();
    OZU_DEBUG(sd_logger(),
              "HttpClientCallbackImpl_Unitcast_ServiceDiscovery::handle_bootstrap_download_failure() leaving");
}

// The client is shared with the broadcast handler, which uses it for its own unicast fetches. Both
// therefore work with the same validators and the same awaited id, and a newer accepted fetch by
// either one replaces the request awaited before. The manager and the client are used without a
// null check, so both must be given.
sd_update_unicast::sd_update_unicast(csw::base::shared_ptr<csw::base::io_service> loop, sd_updateManager* manager,
                                     csw::base::shared_ptr<HttpClient_Unicast_ServiceDiscovery_interface> client)
    : _sdUpdateManager(manager), _httpClientUnicastServiceDiscovery(std::move(client)), _inbox(this, std::move(loop))
{
    OZU_INFO(sd_logger(), "sd_update_unicast constructor called");
}

void sd_update_unicast::initiateCaptureOfAnnouncementFile()
{
    OZU_DEBUG(sd_logger(), "sd_update_unicast::initiateCaptureAnnouncement() Invoked ");
    // A duration of 0 turns unicast capture off altogether, not just its repetition. It is tested
    // before posting, so neither a request nor a new last capture time results.
    if (getWakeupDuration() == 0) {
        OZU_DEBUG(sd_logger(), "sd_update_unicast::initiateCaptureOfAnnouncementFile duration is 0. No fetch");
        return;
    }
    _inbox.post(&sd_update_unicast::handleInitiateCaptureOfAnnouncementFile);
    OZU_DEBUG(sd_logger(), "sd_update_unicast::initiateCaptureAnnouncement() Leaving ");
}

// There is no cancelling of a fetch. One that is under way runs on after a switch to another
// handler, and its answer is still processed if its id is the awaited one.
void sd_update_unicast::stopCaptureOfAnnouncementFile()
{
    OZU_DEBUG(sd_logger(), "sd_update_unicast::stopCaptureOfAnnouncementFile() Invoked - Not performing any action ");
}

// Unicast has its own interval, apart from the one that the broadcast and null handlers report.
std::uint32_t sd_update_unicast::getWakeupDuration()
{
    return getAnnouncementUnicastCaptureWakeupDuration();
}

void sd_update_unicast::handleInitiateCaptureOfAnnouncementFile()
{
    OZU_DEBUG(sd_logger(), "sd_update_unicast::handleInitiateCaptureOfAnnouncementFile() Invoked ");
    OZU_DEBUG(sd_logger(),
              "sd_update_unicast::handleInitiateCaptureOfAnnouncementFile()  stopping the existing capture of "
              "announcement service if it is already in progess ");
    stopCaptureOfAnnouncementFile();
    // One reading of the clock serves both as the last capture time and as the request time. It is
    // recorded before the outcome is known, so a fetch that fails still counts as the last capture
    // when the manager plans after a switch.
    const std::uint64_t now = getCurrentTimeInUnixFormatSeconds();
    _sdUpdateManager->theLastAnnouncementFileCaptureInitiatedTime(now);
    // captureOnce only posts, so the request is built in a later step of the loop; the address is
    // the one in force now.
    _httpClientUnicastServiceDiscovery->captureOnce(now, getServiceDiscoveryURI());
    OZU_DEBUG(sd_logger(), "sd_update_unicast::handleInitiateCaptureOfAnnouncementFile()  Leaving ");
}

} // namespace ozu
