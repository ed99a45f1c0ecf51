/*
 * Turns a repair's URLs into HTTP GETs in two stages. The posting methods record the request, draw
 * a message id, tie it to the repair and request ids, and post the arguments to the inbox.
 * `sendHTTPGetRequest` later takes them from there, checks that the repair still lives and hands
 * the GET to the client for the request's APN. Because a repair may end between the stages, the
 * message id map and the repair's record are what decide whether a posted request is still sent.
 */
#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager_interface.h"
#include "foundation/common/csw/logging/base_event.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "transport/file_repair/repair/file_repair.h"
#include "transport/file_repair/repair/repair_files.h"
#include "transport/file_repair/responses/file_repair_log_events.h"

#include <algorithm>

namespace ozu {
namespace {

constexpr char placed_on_loop[] = "File Repair HTTP GET Requests have been placed on ioservice using post";

} // namespace

// Posts one symbol request for each URL, in order, and stops at the first that cannot be placed.
// Those placed before it stay posted, so false does not mean that nothing was sent. An empty list
// gives true.
bool FileRepair::postHTTPGetRequest(const std::uint64_t& repairId, const std::vector<std::string>& urls)
{
    OZU_DEBUG(_logger, "File repair posting HTTP request for repair id ", repairId);
    if (findReformedMessage(repairId) == nullptr) {
        OZU_ERROR(_logger, "File repair message with repair id ", repairId, " doesn't exist or already responded");
        return false;
    }
    for (const std::string& url : urls) {
        // A request of its own, without headers, that has used the repair's server.
        if (!postNewRequest(repairId, url, repair_header_map{}))
            return false;
        // `postNewRequest` appended its record last, so `back()` is the request for this URL. The
        // symbol type set here replaces the repair-wide type that it copied in.
        FileRepairReformedMessage& record = *findReformedMessage(repairId);
        FileRepairRequestRecord& request = record.requests.back();
        request.usedUriIndices = {static_cast<std::int32_t>(record.randomUriIndex)};
        request.usedUris = {record.randomUri};
        request.fileRepairTypePerRequest = REPAIR_TYPE_SYMBOL_BASED;
        OZU_TRACE(_logger, "symbol based request ID : ", request.requestId,
                  " filerepairtype : ", REPAIR_TYPE_SYMBOL_BASED);
    }
    OZU_TRACE(_logger, placed_on_loop);
    return true;
}

// Posts one new request with its headers. Unlike the list form, it leaves the request's type as
// the repair's own and its lists of used servers empty.
bool FileRepair::postHTTPGetRequest(const std::uint64_t& repairId, const std::string& url,
                                    const repair_header_map& headers)
{
    OZU_DEBUG(_logger, "File repair posting HTTP request for repair id ", repairId);
    if (findReformedMessage(repairId) == nullptr) {
        OZU_ERROR(_logger, "File repair message with repair id ", repairId, " doesn't exist or already responded");
        return false;
    }
    if (!postNewRequest(repairId, url, headers))
        return false;
    OZU_TRACE(_logger, placed_on_loop);
    return true;
}

// Adds a request record and places its GET, undoing the record if that fails. The record pointer
// is not tested here, so callers must first have made sure that the repair exists.
bool FileRepair::postNewRequest(const std::uint64_t& repairId, const std::string& url, const repair_header_map& headers)
{
    FileRepairReformedMessage* const record = findReformedMessage(repairId);
    FileRepairRequestRecord request;
    request.requestId = record->lastRequestId + 1;
    request.requestUrl = url;
    request.fileRepairTypePerRequest = record->fileRepairTypePerRepairId;
    request.headers = headers;
    // Copied out because the record is moved into the list on the next line, while the id is still
    // needed after that.
    const std::uint64_t requestId = request.requestId;
    record->requests.push_back(std::move(request));
    if (!placeHTTPGetRequest(repairId, requestId, url, headers)) {
        // Takes off the record just pushed. `lastRequestId` has not moved yet, so the next try
        // gets the same number: after a failed first request it is still 0, and the next request
        // is 1 again.
        record->requests.pop_back();
        return false;
    }
    record->lastRequestId = requestId;
    csw::logging::log_event(file_repair_http_request_event(repairKey(repairId), url));
    return true;
}

// Places a GET under a request id that the caller names. It adds no request record and leaves
// `lastRequestId` alone, so the repair's numbering does not change.
bool FileRepair::postHTTPGetRequest(const std::uint64_t& repairId, const std::uint64_t& requestId,
                                    const std::string& url, const repair_header_map& headers)
{
    OZU_DEBUG(_logger, "File repair posting HTTP request for repair id ", repairId, " and request id ", requestId);
    if (!isReformedMessagePresent(repairId)) {
        OZU_ERROR(_logger, "Not sending HTTP request since repair ID was not found");
        return false;
    }
    if (!placeHTTPGetRequest(repairId, requestId, url, headers))
        return false;
    OZU_INFO(_logger, placed_on_loop);
    return true;
}

// Gives the GET a message id, fills in its arguments and posts them; nothing is sent yet. The
// repair's record must exist, as it is used below without a test. A false return comes before the
// message id is drawn, so it leaves no entry to remove.
bool FileRepair::placeHTTPGetRequest(const std::uint64_t& repairId, const std::uint64_t& requestId,
                                     const std::string& url, const repair_header_map& headers)
{
    if (_ozuManager == nullptr) {
        OZU_ERROR(_logger, "[NIL_POINTER] postHTTPGetRequest() _ozuManager is nil");
        return false;
    }
    // This client serves to draw the message id; the one that sends is chosen by APN name in
    // `sendHTTPGetRequest`.
    _httpClientService = _ozuManager->getHttpClient();
    if (!_httpClientService) {
        OZU_ERROR(_logger, "[NIL_POINTER] postHTTPGetRequest() _httpClientService is nil");
        return false;
    }
    _httpMsgId = _httpClientService->getMessageID();
    // Must come before the post: a request whose message id is not in the map is dropped when its
    // turn comes.
    addRequestMessage(_httpMsgId, repairId, requestId);

    FileRepairReformedMessage& record = *findReformedMessage(repairId);
    ArgumentsHTTPGetRequest request;
    request.uri = url;
    request.headers = headers;
    request.msgId = static_cast<std::uint32_t>(_httpMsgId);
    // One setting serves both timeouts, and both are 0 without a parameters manager.
    request.connectionTimeout = _paramsManager ? _paramsManager->getHTTPClientTimeout() : 0;
    request.dataTimeout = _paramsManager ? _paramsManager->getHTTPClientTimeout() : 0;
    // Bounds the answer by what this request asks for, so it depends on the headers as well as on
    // the record.
    request.maxContentLength = answerBound(repairId, record, headers);
    request.callback = _httpClientCallback;
    request.networkCapabilities = record.apnNetworkCapabilities;
    request.apnName = record.apnName;
    request.apnProfileIndex = record.apnProfileIndex;
    request.apnFeature = record.apnFeature;
    request.networkConstraint = record.networkConstraint;
    const csw::base::time_spec now =
        _coordinatedTimeService ? _coordinatedTimeService->getCurrentTime() : csw::base::time_spec{};
    // Noted at posting, not at sending, so a request that is dropped later still counts as the
    // last one here.
    record.lastRequestTimeSec = static_cast<std::uint64_t>(now.seconds);
    record.lastRequestTimeMsec = static_cast<std::uint64_t>(now.microseconds());
    record.lastRequestUrl = url;
    _inbox.post(&FileRepair::sendHTTPGetRequest, std::move(request));
    return true;
}

// Picks the bound by the kind of request: entire file first, then byte ranges, then symbols. The
// transfer length comes from the stored request's FEC agent, and is 0 when the message or the
// agent is gone.
std::uint64_t FileRepair::answerBound(const std::uint64_t& repairId, const FileRepairReformedMessage& record,
                                      const repair_header_map& headers) const
{
    const auto message = _mapRepairIdRequestMessage.find(repairKey(repairId));
    const std::uint64_t length =
        message != _mapRepairIdRequestMessage.end() && message->second && message->second->fec_agent
            ? message->second->fec_agent->get_transfer_length()
            : 0;
    // Tested before the headers, so a repair of the entire file is bounded by the file even if
    // range headers are present.
    if (record.entireFile)
        return repair_files::entire_file_bound(length);
    const std::vector<byte_range> ranges = repair_files::requested_ranges(headers);
    // The larger of the two is taken, since a server may ignore the ranges: with a length of 5000
    // and a bound of 700 for the ranges, the answer may hold 5000.
    if (!ranges.empty()) // answered by the ranges, or by the whole file
        return std::max(length, repair_files::ranges_answer_bound(ranges));
    return symbolAnswerBound(record);
}

// Second stage, run from the inbox. What held at posting may have changed since, so the repair is
// looked up afresh through the message id.
void FileRepair::sendHTTPGetRequest(const ArgumentsHTTPGetRequest& request)
{
    // A repair that has ended since the request was posted (its capture was cancelled, or it failed) has let go of
    // its message ids: its request goes nowhere.
    const auto entry = _mapHttpMsgIdRepairIdRequestId.find(request.msgId);
    // Both tests are needed: the message id must still be mapped, and the repair that it names
    // must still have a record.
    if (entry == _mapHttpMsgIdRepairIdRequestId.end() || findReformedMessage(entry->second.first) == nullptr) {
        OZU_ERROR(_logger, "HTTP request for msg id ", request.msgId, " is dropped: its file repair has ended");
        return;
    }
    // Nor does one whose pair has gone back to its lender meanwhile: the repair ends, as cancelled.
    if (endIfPairTakenBack(entry->second.first))
        return;
    // From here on only the request's own copy of the arguments is read, not the map entry or the
    // repair's record.
    OZU_DEBUG(_logger, "HTTP request is being sent for msg id ", request.msgId, " with URI as ", request.uri);
    for (const auto& [name, value] : request.headers)
        OZU_TRACE(_logger, " HTTP reques Header name  ", name, "HTTP reques Header value size ", value.size(),
                  " Header value ", value);
    // Replaces the client left in the member by the last placement, which may have belonged to
    // another repair. Without a manager that client stays in use.
    if (_ozuManager != nullptr)
        _httpClientService = _ozuManager->get_http_client(request.apnName);
    if (!_httpClientService) {
        OZU_ERROR(_logger, "get_http_client failed inside File Repair");
        return;
    }
    // `placeHTTPGetRequest` sets neither `parameters` nor `storeInFile`, so for its requests the
    // defaults apply: no parameters, and the body stored in a file.
    http_request get;
    get.url = request.uri;
    get.headers = request.headers;
    get.parameters = request.parameters;
    get.storeInFile = request.storeInFile;
    get.messageId = request.msgId;
    get.connectionTimeout = request.connectionTimeout;
    get.dataTimeout = request.dataTimeout;
    get.maxContentLength = request.maxContentLength;
    get.apnName = request.apnName;
    get.networkCapabilities = request.networkCapabilities;
    get.profileIndex = static_cast<std::uint32_t>(request.apnProfileIndex);
    get.apnFeatureName = request.apnFeature;
    get.networkConstraint = request.networkConstraint;
    _httpClientService->get(get, request.callback);
}

} // namespace ozu
