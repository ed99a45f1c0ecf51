/*
 * Brings a repair to its end, in success or failure, and clears away what is kept for it.
 * markResponseReceived runs from the inbox once an answer has been dealt with, and goes on to an
 * outcome when no request of the record is still open. Both outcomes take the same path: log the
 * summary, release the descriptors, call the delivery client back, then removeRepair. The state is
 * a set of maps keyed by repairKey(repairId), and the reformed message serves as the sign that a
 * repair is alive, so a late or second call finds no record and returns. endIfPairTakenBack can
 * cut in before success and turn it into a cancellation.
 */
#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager_interface.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/base_event.h"
#include "transport/file_repair/repair/file_repair.h"
#include "transport/file_repair/repair/file_repair_failures.h"
#include "transport/file_repair/repair/repair_checks.h"
#include "transport/file_repair/responses/file_repair_binary_log_events.h"
#include "transport/file_repair/responses/file_repair_log_events.h"
#include "transport/flute_client/interface/pair_writes.h"

#include <algorithm>

namespace ozu {
namespace {

/// What the delivery client learns of a failure.
constexpr std::int32_t result_failed = 16;
// Sent for REASON_ENTIRE_FILE_NOT_SUPPORTED, the refusal given when too much is missing for a
// partial repair and whole-file repair is switched off.
constexpr std::int32_t result_entire_file_not_supported = 17;

// True when no block still lists an ESI. With blocks 3:[] and 5:[12] the result is false, because
// ESI 12 of block 5 is outstanding; a record with no blocks at all counts as complete.
bool allSymbolsArrived(const FileRepairReformedMessage& record)
{
    return std::all_of(record.symbolElements.begin(), record.symbolElements.end(),
                       [](const auto& block) { return block.second.empty(); });
}

} // namespace

// Closes one request and, if it was the last one open, settles the whole repair. It is posted to
// the inbox, so the repair may have ended between the posting and this call; that is why the
// record is looked up afresh and may be null.
void FileRepair::markResponseReceived(const std::uint64_t& repairId, const std::uint64_t& requestId)
{
    FileRepairReformedMessage* const record = findReformedMessage(repairId);
    if (record == nullptr) {
        OZU_ERROR(_logger, "Repair ID ", repairId, " not found for request id ", requestId,
                  " Not proceeding further with adding symbols");
        return;
    }
    // A pair gone back to its lender since the hand-over keeps none of it: the repair ends as cancelled, not repaired.
    if (endIfPairTakenBack(repairId))
        return;
    // An unknown request id is passed over without an error, and the check of the other requests
    // below still runs.
    if (FileRepairRequestRecord* const request = findRequest(repairId, requestId)) {
        request->responseReceived = true;
        OZU_DEBUG(_logger, "Response marked as received for request id ", requestId, " and repair id ", repairId);
    }
    // One open request is enough to wait. With requests 1 and 2 answered and 3 open, this stops at
    // 3 and returns; the call that closes 3 then finds none pending and carries on.
    const auto pending = std::find_if(record->requests.begin(), record->requests.end(),
                                      [](const FileRepairRequestRecord& request) { return !request.responseReceived; });
    if (pending != record->requests.end()) {
        OZU_INFO(_logger, "response request  ", pending->requestId, ", is not received ");
        OZU_INFO(_logger, " allResponsesReceived :   ", 0);
        return;
    }
    OZU_INFO(_logger, " allResponsesReceived :   ", 1);
    // Answers can all arrive and still lack symbols, so a symbol-based repair must also have its
    // lists emptied before it may succeed. Byte-range repairs are not tested here:
    // addByteRangeSymbols posts this call after counting as many runs as it expects. A whole-file
    // repair does not depend on single symbols.
    if (record->fileRepairTypePerRepairId == REPAIR_TYPE_SYMBOL_BASED && !record->entireFile &&
        !allSymbolsArrived(*record)) {
        OZU_ERROR(_logger, "All responses received for repair id ", repairId,
                  ", but requested symbols are missing in them");
        sendFileRepairFailureResponse(repairId, REASON_BODY_MALFORMED);
        return;
    }
    OZU_INFO(_logger, "All responses received for repair id ", repairId, ", so responding back");
    // Handed on as constructed: the success path fills in the success flag and the agent, while
    // the file location and the calculated MD5 keep their initial values.
    FileRepairResponseMessage response;
    if (!isRequestMessagePresent(repairId))
        OZU_ERROR(_logger, "Unable to read the agent since repair id is not found!");
    sendFileRepairSuccessResponse(repairId, response);
}

// Reports success once and then forgets the repair. The response comes from the caller and is
// completed here, so whatever the caller has set about a downloaded file reaches both the log and
// the callback.
void FileRepair::sendFileRepairSuccessResponse(const std::uint64_t& repairId, FileRepairResponseMessage& response)
{
    OZU_DEBUG(_logger, "Sending File Repair successful response message back to DDF");
    // A pair taken back after the last write and before this end keeps none of it: the repair ends as cancelled.
    if (endIfPairTakenBack(repairId))
        return;
    // Null once the repair has been reported and removed, which keeps the client from being told
    // twice.
    const FileRepairReformedMessage* const record = findReformedMessage(repairId);
    if (record == nullptr) {
        OZU_ERROR(_logger, "File repair message with repair id ", repairId, " doesn't exist or already responded");
        return;
    }
    response.success = true;
    // The agent is copied into the response now, because removeRepair erases the request message
    // that holds it.
    if (const auto request = _mapRepairIdRequestMessage.find(repairKey(repairId));
        request != _mapRepairIdRequestMessage.end() && request->second)
        response.agent = request->second->fec_agent;

    // Without a parameter manager the fallbacks 0.0 and false go into the log and nowhere else; no
    // decision hangs on them here.
    const double threshold = _paramsManager ? _paramsManager->getFileRepairThreshold() : 0.0;
    const bool fullFileEnabled = _paramsManager && _paramsManager->getFullFileRepairEnable();
    csw::logging::log_event(file_repair_summary_event(
        repairKey(repairId), record->fileUri, record->contentMD5, static_cast<std::int32_t>(record->serviceId),
        record->sizeEncodingSymbol, static_cast<std::int32_t>(record->missingPercent), threshold, fullFileEnabled,
        response.entireFileDownloaded, response.fileLocation, response.calculatedMD5));
    OZU_INFO(_logger, "File Repair Summary for Repair Id ", repairId, " File URI: ", record->fileUri,
             " Content MD5: ", record->contentMD5, " Service Id: ", record->serviceId,
             " Symbol Size: ", record->sizeEncodingSymbol, " Missing Percent: ", record->missingPercent,
             " Threshold: ", threshold, " Entire file download permitted: ", fullFileEnabled ? 1 : 0,
             " Entire file downloaded: ", response.entireFileDownloaded ? 1 : 0,
             " File Location: ", response.fileLocation, " Calculated MD5: ", response.calculatedMD5);
    std::string serviceIdText;
    getServiceIdString(record->serviceId, serviceIdText);
    const csw::base::time_spec now =
        _coordinatedTimeService ? _coordinatedTimeService->getCurrentTime() : csw::base::time_spec{};
    // The 0 stands where the failure path passes its reason.
    csw::logging::log_event(
        FileRepairSummary(now, 0, serviceIdText, record->serviceId, record->fileUri, record->numHttpRetries,
                          static_cast<std::uint64_t>(_paramsManager ? _paramsManager->getHTTPRetryPeriod() : 0),
                          threshold, fullFileEnabled));
    // Its descriptors are let go before the delivery client hears of the end.
    _mapRepairIdDescriptors.erase(repairKey(repairId));
    // A repair without a registered callback is still removed below; just the notice is skipped.
    if (const auto callback = _mapRepairIdCallback.find(repairKey(repairId));
        callback != _mapRepairIdCallback.end() && callback->second)
        callback->second->fileRepairResponse(response);
    // Has to follow the callback, since it erases the callback entry as well as the record that
    // the steps above read.
    removeRepair(repairId);
    OZU_INFO(_logger, "File Repair successful response message has been sent back to DDF");
}

// Ends a repair as failed, whatever stage it has reached. It does not call endIfPairTakenBack,
// which itself ends up here, so the two cannot recurse.
void FileRepair::sendFileRepairFailureResponse(std::uint64_t repairId, std::uint32_t reason)
{
    OZU_DEBUG(_logger, "Sending File Repair failure response message back to DDF for repairId: ", repairId);
    const FileRepairReformedMessage* const record = findReformedMessage(repairId);
    if (record == nullptr) {
        OZU_ERROR(_logger, "File repair message with repair id ", repairId, " doesn't exist or already responded");
        return;
    }
    std::string serviceIdText;
    getServiceIdString(record->serviceId, serviceIdText);
    const csw::base::time_spec now =
        _coordinatedTimeService ? _coordinatedTimeService->getCurrentTime() : csw::base::time_spec{};
    // This event is where the exact reason is kept; the response below carries a coarser code.
    csw::logging::log_event(
        FileRepairSummary(now, reason, serviceIdText, record->serviceId, record->fileUri, record->numHttpRetries,
                          static_cast<std::uint64_t>(_paramsManager ? _paramsManager->getHTTPRetryPeriod() : 0),
                          _paramsManager ? _paramsManager->getFileRepairThreshold() : 0.0,
                          _paramsManager && _paramsManager->getFullFileRepairEnable()));

    FileRepairResponseMessage response;
    // Reasons collapse into two codes: REASON_CANCELLED and REASON_BODY_MALFORMED both become 16,
    // and just the whole-file refusal becomes 17.
    response.resultCode = reason == REASON_ENTIRE_FILE_NOT_SUPPORTED ? result_entire_file_not_supported : result_failed;
    if (const auto request = _mapRepairIdRequestMessage.find(repairKey(repairId));
        request != _mapRepairIdRequestMessage.end() && request->second)
        response.agent = request->second->fec_agent;
    // Its descriptors are let go before the delivery client hears of the end.
    _mapRepairIdDescriptors.erase(repairKey(repairId));
    if (const auto callback = _mapRepairIdCallback.find(repairKey(repairId));
        callback != _mapRepairIdCallback.end() && callback->second)
        callback->second->fileRepairResponse(response);
    // A failed repair is over: its records, its FEC agent and its service's pending activity go with it.
    removeRepair(repairId);
    OZU_INFO(_logger, "File Repair failure response message has been sent back to DDF for repairId: ", repairId);
}

// Tests whether the lender has withdrawn the files and, if so, ends the repair. After true the
// record and the map entries are gone, so a caller must return at once and not touch pointers it
// fetched before. False means the repair goes on, which includes a repair with no descriptors or
// with no guard on them.
bool FileRepair::endIfPairTakenBack(std::uint64_t repairId)
{
    const auto held = _mapRepairIdDescriptors.find(repairKey(repairId));
    const fdc::pair_writes* const guard = held == _mapRepairIdDescriptors.end() ? nullptr : held->second.guard();
    if (guard == nullptr)
        return false;
    {
        // gone() is read under the hold. The inner scope lets the hold go before the failure path
        // starts, because that path erases the descriptor entry through which the guard was
        // reached and calls out to the delivery client.
        const auto lock = guard->hold();
        if (!guard->gone())
            return false;
    }
    OZU_INFO(_logger, "File repair id ", repairId, " ends: the lender has taken back the pair that it repairs");
    sendFileRepairFailureResponse(repairId, REASON_CANCELLED);
    return true;
}

// The result is dropped because there is no further work here to stop.
void FileRepair::endAtTakeBack(std::uint64_t repairId)
{
    endIfPairTakenBack(repairId);
}

// Forgets everything kept under the repair id. Without a record it does nothing, so a repeated
// call neither erases again nor raises another idle check.
void FileRepair::removeRepair(const std::uint64_t& repairId)
{
    const FileRepairReformedMessage* const record = findReformedMessage(repairId);
    if (record == nullptr)
        return;
    // Copied out because the record is erased before the element id is needed for the backoff
    // deadline.
    const std::int64_t elementId = record->elementId;
    OZU_INFO(_logger, "File repair, repair id: ", repairId, "el_id: ", elementId);
    _mapRepairIdRequestMessage.erase(repairKey(repairId));
    // The last the repair does with the application's files: it lets go of its descriptors.
    _mapRepairIdDescriptors.erase(repairKey(repairId));
    eraseReformedMessage(repairId);
    _mapRepairIdCallback.erase(repairKey(repairId));
    // Another repair of the element, waiting or under way, still counts on its deadline: for the manager's next
    // event, for the idle notice and across a restart.
    if (!isElementClaimed(elementId))
        eraseBackoffDeadline(elementId);
    // Its timers are called off, and answers that still come for it find nothing.
    unscheduleBackoffTimers(repairId);
    forgetRequestsInFlight(repairId);
    // Comes last, when the repair has left the maps and its timers and requests have been dropped.
    checkAndRaiseIdleNotification();
}

void FileRepair::getServiceIdString(std::uint32_t serviceId, std::string& text)
{
    // Cleared first, so without a database the caller gets an empty text and not a leftover.
    text.clear();
    if (_sdDatabase)
        _sdDatabase->getServiceIdString(static_cast<std::int32_t>(serviceId), text);
}

// A miss is logged as an error, so this suits callers that expect the message to exist.
bool FileRepair::isRequestMessagePresent(const std::uint64_t& repairId)
{
    if (_mapRepairIdRequestMessage.count(repairKey(repairId)) != 0)
        return true;
    OZU_ERROR(_logger, "Unable to find FileRepairRequestMessage for repairId = ", repairId);
    return false;
}

bool FileRepair::isReformedMessagePresent(const std::uint64_t& repairId)
{
    if (findReformedMessage(repairId) != nullptr)
        return true;
    OZU_ERROR(_logger, "Unable to find FileRepairReformedMessage for repairId = ", repairId);
    return false;
}

// Moves a byte-range repair on to its next location. The lists are used from the front, so erasing
// the first entry makes the second one current.
void FileRepair::dropUsedByteRangeLocation(const std::uint64_t& repairId)
{
    FileRepairReformedMessage* const record = findReformedMessage(repairId);
    if (!repair_checks::still_waiting(_logger, record, repairId))
        return;
    // Each type other than REPAIR_TYPE_ALTERNATE_LOCATION_1 falls to the second list.
    std::vector<byteRangeUrlInfo>& list = record->fileRepairTypePerRepairId == REPAIR_TYPE_ALTERNATE_LOCATION_1
                                              ? record->_listAlternateLocation1Baseurl
                                              : record->_listAlternateLocation2Baseurl;
    if (!list.empty())
        list.erase(list.begin());
}

// Removes an answer's file once it is finished with. An empty path means there is nothing to
// remove.
void FileRepair::deleteHTTPResponseFile(const std::string& path)
{
    // The debug setting that keeps the byte-range answers keeps every answer of file repair.
    if (path.empty() || (_paramsManager && _paramsManager->getStoreHttpHeadersForByteRangeFileReapir()))
        return;
    // A failed removal is logged and otherwise ignored; the file stays and the repair is not
    // affected.
    if (csw::base::file::remove(path) != 0)
        OZU_ERROR(_logger, "HTTP response file ", path, " is not deleted successfully");
}

} // namespace ozu
