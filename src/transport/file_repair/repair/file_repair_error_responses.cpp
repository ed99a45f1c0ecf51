/*
 * Decides what a repair does after an answer that brings no usable data: ask again, follow a
 * redirect, move to another repair server, ask for the entire file, or fail with a reason code.
 * Handlers for 302, 400, 501 and unlisted statuses first ask still_waiting, and drop the answer
 * when it says no. A 400 leads to switchServer or switchToEntireFile by the error code in its
 * body, and a 501 can lead only to the latter. Both of these choose a server from the service's
 * ADP and send through resendWithinWindow, which refuses once the repair window has passed. The
 * methods share the repair's record and its request records, where used servers, redirect counts
 * and the entire-file flag are kept between answers.
 */
#include "control/ozu_params/interface/ozu_params_manager_interface.h"
#include "control/service_discovery/interface/sd_adp.h"
#include "foundation/common/csw/file.h"
#include "transport/file_repair/repair/file_repair.h"
#include "transport/file_repair/repair/file_repair_failures.h"
#include "transport/file_repair/repair/repair_checks.h"
#include "transport/file_repair/repair/repair_files.h"
#include "transport/file_repair/repair/repair_query.h"

#include <algorithm>
#include <iterator>

namespace ozu {
namespace {

/// A request follows at most this many redirects; a loop ends there.
constexpr std::uint32_t max_redirects = 10;

/// A 400 answer names its error codes in a few bytes; one longer than this is not read.
constexpr std::uint64_t error_answer_bound = 64 * 1024;

// Compared with the whole Server value, so a value with further text after it does not match.
constexpr char mbms_server[] = "MBMS/6";

/// The ADP's repair servers, or null without an ADP that has them.
const std::list<std::string>* repairServers(const std::map<std::uint32_t, csw::base::shared_ptr<sd_adp>>& adps,
                                            std::uint32_t serviceId)
{
    // find is used so that an unknown service adds no empty entry to the map. The pointer returned
    // points into the ADP's own list and is good only as long as that ADP keeps it.
    const auto found = adps.find(serviceId);
    if (found == adps.end() || !found->second || !found->second->_fileRepair)
        return nullptr;
    return &found->second->_fileRepair->_serviceUriList;
}

/// The 1-based entry of the list, or nothing.
const std::string* uriAt(const std::list<std::string>& uris, std::int64_t index)
{
    // With three entries, 1 to 3 are accepted, while 0, -1 and 4 give null. The lower bound is
    // tested first, as a negative index cast to unsigned would be huge.
    if (index < 1 || static_cast<std::uint64_t>(index) > uris.size())
        return nullptr;
    // Index 1 moves the iterator by 0 and so gives the first entry.
    return &*std::next(uris.begin(), index - 1);
}

/// 0 where the redirection names a location to follow; else the failure reason, with its ERROR line.
std::uint32_t missingLocation(const csw::logging::logger_iface* logger, const repair_query::header_lookup& location,
                              std::uint64_t repairId, std::uint64_t requestId)
{
    // A header that is absent and one that is present without a value have separate reasons, so
    // the name is tested before the value.
    if (!location.named) {
        OZU_ERROR(logger, "Location response-header field is not available in 302 HTTP Response for repair id ",
                  repairId, " and request id ", requestId);
        return REASON_NO_LOCATION;
    }
    if (!location.value || location.value->empty()) {
        OZU_ERROR(logger, "Location response-header value is not available in 302 HTTP Response for repair id ",
                  repairId, " and request id ", requestId);
        return REASON_NO_LOCATION_VALUE;
    }
    return 0;
}

/// Counts one more redirection of the request; false, with an ERROR line, once there are too many.
bool mayRedirect(const csw::logging::logger_iface* logger, FileRepairRequestRecord& request, std::uint64_t repairId,
                 std::uint64_t requestId)
{
    // The count rises before the comparison: the tenth redirect gives 10 and is followed, the
    // eleventh gives 11 and is refused.
    if (++request.redirectCount <= max_redirects)
        return true;
    OZU_ERROR(logger, "More than ", max_redirects, " redirections for repair id ", repairId, " and request id ",
              requestId);
    return false;
}

} // namespace

// Sends the request to the given URL if the repair window is still open, else fails the repair.
// The record must exist, as it is dereferenced without a check.
void FileRepair::resendWithinWindow(const std::uint64_t& repairId, const std::uint64_t& requestId,
                                    const std::string& url)
{
    const FileRepairReformedMessage& record = *findReformedMessage(repairId);
    // The end of the window is the sum of three parts and is itself still inside. With an expiry
    // of 1000, an offset of 60 and a random period of 30, second 1090 still sends and second 1091
    // fails.
    if (nowSeconds() <= record.fdtExpiryTime + record.offsetTime + record.randomTimePeriod) {
        postHTTPGetRequest(repairId, requestId, url, {});
        return;
    }
    OZU_ERROR(_logger, "Backoff time passed the max Random Period so file repair failed for service id ",
              record.serviceId);
    sendFileRepairFailureResponse(repairId, REASON_WINDOW_PASSED);
}

// A 401 does not end the repair here: like 408 and 503 it goes to the common retry path.
void FileRepair::handleUnauthorizedResponse(const std::uint64_t& repairId, const std::uint64_t& requestId)
{
    OZU_DEBUG(_logger, "File repair processing 401 Unauthorized response for repair id ", repairId, " and request id ",
              requestId);
    performHTTPRetries(repairId, requestId);
}

void FileRepair::handleRequestTimeoutResponse(const std::uint64_t& repairId, const std::uint64_t& requestId)
{
    OZU_DEBUG(_logger, "File repair processing 408 Request timeout response for repair id ", repairId,
              " and request id ", requestId);
    performHTTPRetries(repairId, requestId);
}

void FileRepair::handleServiceUnavailableResponse(const std::uint64_t& repairId, const std::uint64_t& requestId)
{
    OZU_DEBUG(_logger, "File repair processing 503 Service Unavailable response for repair id ", repairId,
              " and request id ", requestId);
    performHTTPRetries(repairId, requestId);
}

void FileRepair::handleDefaultResponse(const std::uint64_t& repairId, const std::uint64_t& requestId)
{
    OZU_DEBUG(_logger, "File repair processing Default response for repair id ", repairId, " and request id ",
              requestId);
    // Without this check a late answer could fail a repair that no longer waits for this request.
    if (!repair_checks::still_waiting(_logger, findReformedMessage(repairId), repairId, requestId))
        return;
    sendFileRepairFailureResponse(repairId, REASON_UNHANDLED_STATUS);
}

// Used for symbol-based repairs. A redirect that cannot be followed ends the whole repair, unlike
// the byte-range variant, which goes on to its retries.
void FileRepair::handleRedirectResponse(const std::vector<std::string>& headerNames,
                                        const std::vector<std::string>& headerValues, const std::uint64_t& repairId,
                                        const std::uint64_t& requestId)
{
    OZU_DEBUG(_logger, "File repair processing 302 Found - Redirection response for repair id ", repairId,
              " and request id ", requestId);
    if (!repair_checks::still_waiting(_logger, findReformedMessage(repairId), repairId, requestId))
        return;
    const repair_query::header_lookup location = repair_query::find_header(headerNames, headerValues, "Location");
    if (const std::uint32_t reason = missingLocation(_logger, location, repairId, requestId)) {
        sendFileRepairFailureResponse(repairId, reason);
        return;
    }
    FileRepairRequestRecord* const request = findRequest(repairId, requestId);
    if (request == nullptr)
        return;
    if (!mayRedirect(_logger, *request, repairId, requestId)) {
        // Too many redirects have no reason of their own and are reported as an unhandled status.
        sendFileRepairFailureResponse(repairId, REASON_UNHANDLED_STATUS);
        return;
    }
    // The server's Location is joined with the query of the request's own URL, so the new place is
    // asked for the same data. Sent without extra headers.
    postHTTPGetRequest(repairId, requestId, *location.value + repair_query::query_of(request->requestUrl), {});
}

// Used for byte-range repairs. A missing Location, too many redirects or a GET that cannot be
// posted counts as a failed location and goes to handleBRHTTPRetries, so the repair is not failed
// here.
void FileRepair::handleBRRedirectResponse(const std::string& responseFile, const std::vector<std::string>& headerNames,
                                          const std::vector<std::string>& headerValues, const std::uint64_t& repairId,
                                          const std::uint64_t& requestId)
{
    OZU_DEBUG(_logger, "File repair processing 302 Found - Redirection response for repair id ", repairId,
              " and request id ", requestId);
    // Deleted before the checks, so that none of the returns below leaves it on disk. It is also
    // why handleBRHTTPRetries is later given an empty file name.
    deleteHTTPResponseFile(responseFile);
    if (!repair_checks::still_waiting(_logger, findReformedMessage(repairId), repairId, requestId))
        return;
    FileRepairRequestRecord* const request = findRequest(repairId, requestId);
    if (request == nullptr || request->responseReceived)
        return; // given up already
    const repair_query::header_lookup location = repair_query::find_header(headerNames, headerValues, "Location");
    // The order matters: a redirect without a usable Location stops the evaluation and is not
    // added to the redirect count.
    if (missingLocation(_logger, location, repairId, requestId) != 0 ||
        !mayRedirect(_logger, *request, repairId, requestId)) {
        handleBRHTTPRetries(repairId, {});
        return;
    }
    // Copied, so that the argument does not refer into the request record while postHTTPGetRequest
    // works with that same request. The Location is used as it stands, with no query added.
    const repair_header_map headers = request->headers;
    if (!postHTTPGetRequest(repairId, requestId, *location.value, headers))
        handleBRHTTPRetries(repairId, {});
}

// Chooses the recovery from the error code in the body: 0001 and 0002 try another server, 0003 to
// 0006 ask for the entire file, and a body with none of them fails the repair.
void FileRepair::handleBadRequestResponse(const std::string& responseFile, const std::uint64_t& repairId,
                                          const std::uint64_t& requestId)
{
    OZU_DEBUG(_logger, "File repair processing 400 Bad Request response for repair id ", repairId, " and request id ",
              requestId);
    std::string body;
    // The body is read before the file is deleted, and the file is deleted before still_waiting is
    // asked, so a dropped answer leaves nothing behind. The result is judged only afterwards, so
    // that an unreadable late answer does not fail the repair.
    const bool read = repair_files::read_answer(_logger, responseFile, error_answer_bound, body);
    deleteHTTPResponseFile(responseFile);
    if (!repair_checks::still_waiting(_logger, findReformedMessage(repairId), repairId, requestId))
        return;
    if (!read) {
        OZU_ERROR(_logger, "Data file ", responseFile, " is not read correctly");
        sendFileRepairFailureResponse(repairId, REASON_BODY_NOT_READ);
        return;
    }
    // A code counts wherever its digits stand in the body; the text around it is not parsed.
    const auto holds = [&body](const char* code) { return body.find(code) != std::string::npos; };
    // Tested first, so a body with both 0001 and 0003 switches the server and does not ask for the
    // entire file.
    if (holds("0001") || holds("0002")) {
        switchServer(repairId, requestId);
        return;
    }
    if (holds("0003") || holds("0004") || holds("0005") || holds("0006")) {
        switchToEntireFile(repairId, requestId, false);
        return;
    }
    OZU_ERROR(_logger, "HTTP 400 Bad Request response received is improper");
    sendFileRepairFailureResponse(repairId, REASON_IMPROPER_BAD_REQUEST);
}

// Falls back to the entire file only if the Server header is exactly the expected one. A missing
// header has its own reason, while a missing value and a different value share one and differ only
// in the log.
void FileRepair::handleNotImplementedResponse(const std::vector<std::string>& headerNames,
                                              const std::vector<std::string>& headerValues,
                                              const std::uint64_t& repairId, const std::uint64_t& requestId)
{
    OZU_DEBUG(_logger, "File repair processing 501 Not Implemented response for repair id ", repairId,
              " and request id ", requestId);
    if (!repair_checks::still_waiting(_logger, findReformedMessage(repairId), repairId, requestId))
        return;
    const repair_query::header_lookup server = repair_query::find_header(headerNames, headerValues, "Server");
    if (!server.named) {
        OZU_ERROR(_logger, "Server response-header field is not available in 501 HTTP Response for repair id ",
                  repairId, " and request id ", requestId);
        sendFileRepairFailureResponse(repairId, REASON_NO_SERVER);
        return;
    }
    if (!server.value) {
        OZU_ERROR(_logger, "Server response-header value is not available in 501 HTTP Response for repair id ",
                  repairId, " and request id ", requestId);
        sendFileRepairFailureResponse(repairId, REASON_SERVER_NOT_MBMS);
        return;
    }
    if (*server.value != mbms_server) {
        OZU_ERROR(_logger, "Server response-header value is not equal to MBMS/6 in 501 HTTP Response for repair id ",
                  repairId, " and request id ", requestId);
        sendFileRepairFailureResponse(repairId, REASON_SERVER_NOT_MBMS);
        return;
    }
    switchToEntireFile(repairId, requestId, true);
}

// Draws at random one of the servers this request has not used and sends the same query there. The
// caller must have made sure that the repair's record exists.
void FileRepair::switchServer(const std::uint64_t& repairId, const std::uint64_t& requestId)
{
    const FileRepairReformedMessage& record = *findReformedMessage(repairId);
    const std::list<std::string>* const servers = repairServers(_serviceToAdpMap, record.serviceId);
    if (servers == nullptr) {
        OZU_ERROR(_logger, "ADP doesn't exist for service id ", record.serviceId);
        sendFileRepairFailureResponse(repairId, REASON_NO_ADP);
        return;
    }
    FileRepairRequestRecord* const request = findRequest(repairId, requestId);
    if (request == nullptr)
        return;
    const std::vector<std::int32_t> left = repair_checks::servers_left(*servers, *request);
    // This must come before the draw, since a remainder by a size of 0 is undefined.
    if (left.empty()) {
        OZU_ERROR(
            _logger,
            "All file repair servers have been exhausted, the File repair procedure is being ceased for repair id ",
            repairId, " and request id ", requestId);
        sendFileRepairFailureResponse(repairId, REASON_SERVERS_EXHAUSTED);
        return;
    }
    // The draw picks a place in `left`, and the value there is a 1-based place in the server list.
    // With `left` holding 1, 3 and 4, a draw of 7 gives 7 % 3 = 1 and so server 3.
    const std::int32_t index = left[drawRandom() % left.size()];
    const std::string* const uri = uriAt(*servers, index);
    if (uri == nullptr) {
        OZU_ERROR(_logger, "randomUri is not obtained correctly for repair id ", repairId, " and request id ",
                  requestId);
        sendFileRepairFailureResponse(repairId, REASON_NO_RANDOM_URI);
        return;
    }
    // Position and URI are both kept: the list may change later, and the URI still identifies the
    // server when its position no longer does. Noted before the send, so that a further 400 does
    // not draw this server again.
    request->usedUriIndices.push_back(index);
    request->usedUris.push_back(*uri);
    OZU_DEBUG(_logger, "For repair id ", repairId, " and request id ", requestId, " number of left URIs is ",
              left.size());
    OZU_DEBUG(_logger, "For repair id ", repairId, " and request id ", requestId, " random URI index is ", index);
    OZU_DEBUG(_logger, "For repair id ", repairId, " and request id ", requestId, " random URI is ", *uri);
    resendWithinWindow(repairId, requestId, *uri + repair_query::query_of(request->requestUrl));
}

// Replaces the repair's single request by one for the entire file. `notImplemented` selects only
// the log text and reason for a 501 rather than a 400; the steps are the same.
void FileRepair::switchToEntireFile(const std::uint64_t& repairId, const std::uint64_t& requestId, bool notImplemented)
{
    FileRepairReformedMessage& record = *findReformedMessage(repairId);
    // Stops a loop: if the entire-file request is itself refused, there is nothing larger to fall
    // back to.
    if (record.entireFile) {
        OZU_ERROR(_logger, notImplemented ? "For entire file request, HTTP 501 Not Implemented message is received"
                                          : "For entire file request, HTTP 400 Bad Request message is received");
        sendFileRepairFailureResponse(repairId, notImplemented ? REASON_ENTIRE_FILE_NOT_IMPLEMENTED
                                                               : REASON_ENTIRE_FILE_BAD_REQUEST);
        return;
    }
    // A missing params manager counts as the feature being off.
    if (!_paramsManager || !_paramsManager->getFullFileRepairEnable()) {
        OZU_ERROR(_logger, "Entire file download is not supported");
        sendFileRepairFailureResponse(repairId, REASON_ENTIRE_FILE_NOT_SUPPORTED);
        return;
    }
    // One entire-file request can stand in for only one request. The test also rules out an empty
    // list, which front() below needs.
    if (record.requests.size() != 1) {
        OZU_ERROR(_logger, notImplemented ? "501 is not handled if more than one requests are there"
                                          : "400 is not handled if more than one requests are there");
        sendFileRepairFailureResponse(repairId, REASON_SEVERAL_REQUESTS);
        return;
    }
    // Set before the GET goes out, so that a 400 or 501 to it meets the first check above.
    record.entireFile = true;
    const std::list<std::string>* const servers = repairServers(_serviceToAdpMap, record.serviceId);
    if (servers == nullptr) {
        OZU_ERROR(_logger, "ADP doesn't exist for service id ", record.serviceId);
        sendFileRepairFailureResponse(repairId, REASON_NO_ADP);
        return;
    }
    FileRepairRequestRecord& request = record.requests.front();
    // The server that the request went to last, wherever the list holds it now; if the list no longer names it, the
    // server at its position, or the last listed where the list has shrunk below it. Either counts as used from now on.
    const std::int32_t last = repair_checks::last_server(*servers, request);
    const std::string* uri = last != 0 ? uriAt(*servers, last) : nullptr;
    if (last == 0 && !servers->empty()) {
        // With 5 as the last used position and three servers now listed, min(5, 3) picks the
        // third. A request with no recorded position takes the first.
        const std::int64_t place = request.usedUriIndices.empty() ? 1 : request.usedUriIndices.back();
        uri = uriAt(*servers, std::min<std::int64_t>(place, static_cast<std::int64_t>(servers->size())));
        if (uri != nullptr)
            request.usedUris.push_back(*uri);
    }
    // An empty server list ends here, because neither branch above sets the URI.
    if (uri == nullptr) {
        OZU_ERROR(_logger, "randomUri is not obtained correctly for repair id ", repairId, " and request id ",
                  requestId);
        sendFileRepairFailureResponse(repairId, REASON_NO_RANDOM_URI);
        return;
    }
    std::string query;
    if (!createRepairServiceQuery(repairId, query)) {
        OZU_ERROR(_logger, "URI Query is not created for repair id ", repairId);
        sendFileRepairFailureResponse(repairId, REASON_NO_QUERY);
        return;
    }
    // From now on the request asks for the entire file: its retries and redirects take this query.
    request.requestUrl = *uri + "?" + query;
    // The window is checked here too, so a switch made too late fails the repair instead of
    // sending.
    resendWithinWindow(repairId, requestId, request.requestUrl);
}

} // namespace ozu
