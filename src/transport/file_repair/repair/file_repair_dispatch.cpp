/*
 * Routes each finished HTTP GET of a file repair to the method that deals with its status code.
 * The message id leads to a repair id and request id, and these to the repair's record and the
 * request's record; an answer that fails any of these lookups has its response file deleted and
 * goes no further. Symbol-based repairs and byte-range repairs then take separate switches, since
 * the same status calls for different recovery in each. Throughout, the response file on disk must
 * end with one owner: it is deleted here or handed to a handler by name.
 */
#include "control/modem_link/interface/coordinated_time_service.h"
#include "foundation/common/csw/logging/base_event.h"
#include "transport/file_repair/repair/file_repair.h"
#include "transport/file_repair/repair/repair_files.h"
#include "transport/file_repair/responses/file_repair_binary_log_events.h"
#include "transport/file_repair/responses/file_repair_log_events.h"

namespace ozu {
namespace {

// Unscoped with a 32-bit signed base, so the names serve directly as case labels for the status
// code.
enum : std::int32_t
{
    HTTP_OK = 200,
    HTTP_PARTIAL_CONTENT = 206,
    HTTP_FOUND = 302,
    HTTP_BAD_REQUEST = 400,
    HTTP_UNAUTHORIZED = 401,
    HTTP_REQUEST_TIMEOUT = 408,
    HTTP_NOT_IMPLEMENTED = 501,
    HTTP_SERVICE_UNAVAILABLE = 503,
};

bool isByteRangeType(std::uint32_t type)
{
    return type == REPAIR_TYPE_ALTERNATE_LOCATION_1 || type == REPAIR_TYPE_ALTERNATE_LOCATION_2;
}

} // namespace

// Every early return deletes the response file, because no later step would know of it. The checks
// run from cheap lookup to record to request, and each later step relies on the earlier ones
// having passed.
void FileRepair::handleHTTPGetResponse(const ArgumentsHTTPGetResponse& response)
{
    // Takes the file off the callback's in-transit set, so that HttpClientCallbackImpl::close()
    // does not also delete it. From here on this method answers for it.
    if (_httpClientCallback)
        _httpClientCallback->taken(response.responseFile);
    csw::logging::log_event(file_repair_http_response_event(response.msgId, response.statusCode));
    // The id is widened through its unsigned 32-bit form. An id of 4294967295 arrives as -1, and a
    // direct cast to 64 bits would give 18446744073709551615, a different key.
    const auto entry =
        _mapHttpMsgIdRepairIdRequestId.find(static_cast<std::uint64_t>(static_cast<std::uint32_t>(response.msgId)));
    if (entry == _mapHttpMsgIdRepairIdRequestId.end()) {
        OZU_ERROR(_logger, "No file repair request for HTTP msg id ", response.msgId);
        deleteHTTPResponseFile(response.responseFile);
        return;
    }
    // Named, not bound, since lambdas below capture them.
    const auto repairId = entry->second.first;
    const auto requestId = entry->second.second;
    // Taken before any handling, so the log event below can hold this time beside the later one in
    // `again`. Without a time service both are default values.
    const csw::base::time_spec handled =
        _coordinatedTimeService ? _coordinatedTimeService->getCurrentTime() : csw::base::time_spec{};
    // An answer for a repair that has ended, or whose pair has gone back to its lender since the request, is dropped
    // unread: it writes nothing and asks nothing again.
    if (!isReformedMessagePresent(repairId) || endIfPairTakenBack(repairId)) {
        deleteHTTPResponseFile(response.responseFile);
        return;
    }
    // The dereference relies on the isReformedMessagePresent check just above.
    const FileRepairReformedMessage& record = *findReformedMessage(repairId);
    std::string serviceIdText;
    getServiceIdString(record.serviceId, serviceIdText);
    const FileRepairRequestRecord* const request = findRequest(repairId, requestId);
    if (request == nullptr) {
        OZU_ERROR(_logger, "ERROR !!!!  Request ID : ", requestId, " is not found in repair id ", repairId);
        deleteHTTPResponseFile(response.responseFile);
        return;
    }
    const std::uint32_t requestType = request->fileRepairTypePerRequest;
    const std::uint32_t repairType = record.fileRepairTypePerRepairId;
    OZU_DEBUG(_logger, "File repair handling http get response for repair id ", repairId, " and request id ", requestId,
              " status code is ", response.statusCode, " response file : ", response.responseFile,
              "  fileRepairTypePerRequest: ", requestType, "  fileRepairTypePerRepairId :", repairType);
    const std::string& file = response.responseFile;
    const auto& names = response.headerNames;
    const auto& values = response.headerValues;
    // A body goes into the file's storage, which must have room for the whole file.
    const auto storageTakesBody = [&]() {
        // handleEntireFileResponse looks up this entry with at() and uses its fec_agent unchecked,
        // so both must be established here first.
        const auto message = _mapRepairIdRequestMessage.find(repairKey(repairId));
        if (message == _mapRepairIdRequestMessage.end() || !message->second || !message->second->fec_agent) {
            OZU_ERROR(_logger, "File repair message with repair id ", repairId, " doesn't exist or already responded");
            deleteHTTPResponseFile(file);
            return false;
        }
        const auto& agent = message->second->fec_agent;
        const std::uint32_t reason =
            repair_files::check_storage(_logger, agent->get_el_id(), agent->get_transfer_length(), repairId);
        if (reason == repair_files::STORAGE_OK)
            return true;
        // On lack of room the repair ends with the reason that check_storage gave. The caller only
        // has to return, as file and repair are both dealt with.
        deleteHTTPResponseFile(file);
        sendFileRepairFailureResponse(repairId, reason);
        return false;
    };

    if (requestType == REPAIR_TYPE_SYMBOL_BASED && repairType == REPAIR_TYPE_SYMBOL_BASED) {
        // The stored millisecond part is scaled by 1000, so 250 becomes 250000.
        const csw::base::time_spec requested{static_cast<std::int64_t>(record.lastRequestTimeSec),
                                             static_cast<std::int64_t>(record.lastRequestTimeMsec) * 1000};
        const csw::base::time_spec again =
            _coordinatedTimeService ? _coordinatedTimeService->getCurrentTime() : csw::base::time_spec{};
        csw::logging::log_event(FileRepairHTTPResponse(
            handled, requested, serviceIdText, record.serviceId, record.lastRequestUrl,
            static_cast<std::uint16_t>(response.statusCode), record.apnName, 0, again, {}, {}, {}));
        switch (response.statusCode) {
        // Only the 200 and 400 handlers receive the file, since they read the body. The other
        // cases delete it before their handler runs.
        case HTTP_OK:
            if (storageTakesBody())
                process200Response(file, names, values, repairId, requestId);
            return;
        case HTTP_FOUND:
            deleteHTTPResponseFile(file);
            handleRedirectResponse(names, values, repairId, requestId);
            return;
        case HTTP_BAD_REQUEST:
            handleBadRequestResponse(file, repairId, requestId);
            return;
        case HTTP_UNAUTHORIZED:
            deleteHTTPResponseFile(file);
            handleUnauthorizedResponse(repairId, requestId);
            return;
        case HTTP_REQUEST_TIMEOUT:
            deleteHTTPResponseFile(file);
            handleRequestTimeoutResponse(repairId, requestId);
            return;
        case HTTP_NOT_IMPLEMENTED:
            deleteHTTPResponseFile(file);
            handleNotImplementedResponse(names, values, repairId, requestId);
            return;
        case HTTP_SERVICE_UNAVAILABLE:
            deleteHTTPResponseFile(file);
            handleServiceUnavailableResponse(repairId, requestId);
            return;
        default:
            deleteHTTPResponseFile(file);
            handleDefaultResponse(repairId, requestId);
            return;
        }
    }
    // Reached also when request and repair disagree on being symbol-based. From here only the
    // repair's type counts, and a repair that is not byte-range has its answer dropped.
    if (!isByteRangeType(repairType)) {
        deleteHTTPResponseFile(file);
        return;
    }
    OZU_DEBUG(_logger, "File repair processing response status code is : ", response.statusCode, " repair id ",
              repairId, " and request id ", requestId);
    switch (response.statusCode) {
    // A server may answer a range request with 200 and the whole file, so the body is taken as the
    // entire file and not as a range.
    case HTTP_OK:
        if (storageTakesBody())
            handleEntireFileResponse(file, names, values, repairId, requestId);
        return;
    case HTTP_PARTIAL_CONTENT:
        if (storageTakesBody())
            processByteRange206Response(file, names, values, repairId, requestId);
        return;
    // The file goes along undeleted because handleBRRedirectResponse deletes it itself.
    case HTTP_FOUND:
        handleBRRedirectResponse(file, names, values, repairId, requestId);
        return;
    // Here 400, 401, 408, 501 and 503 are not told apart: each one means that this location
    // failed.
    default:
        handleBRHTTPRetries(repairId, file);
        return;
    }
}

} // namespace ozu
