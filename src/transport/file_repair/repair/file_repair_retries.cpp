#include "control/ozu_params/interface/ozu_params_manager_interface.h"
#include "control/service_discovery/interface/sd_adp.h"
#include "transport/file_repair/repair/file_repair.h"
#include "transport/file_repair/repair/file_repair_failures.h"
#include "transport/file_repair/repair/repair_checks.h"
#include "transport/file_repair/repair/repair_query.h"

#include <algorithm>
#include <iterator>

namespace ozu {

void FileRepair::performHTTPRetries(const std::uint64_t& repairId, const std::uint64_t& requestId)
{
    OZU_DEBUG(_logger, "performHTTPRetries() called repairId: ", repairId, " requestId: ", requestId);
    FileRepairReformedMessage* const record = findReformedMessage(repairId);
    if (!repair_checks::still_waiting(_logger, record, repairId, requestId))
        return;
    const auto adp = _serviceToAdpMap.find(record->serviceId);
    if (adp == _serviceToAdpMap.end() || !adp->second || !adp->second->_fileRepair) {
        OZU_ERROR(_logger, "ADP doesn't exist for service id ", record->serviceId);
        sendFileRepairFailureResponse(repairId, REASON_NO_ADP);
        return;
    }
    // Held by the map until the next ADP update, which runs on this loop too.
    const std::list<std::string>& servers = adp->second->_fileRepair->_serviceUriList;
    FileRepairRequestRecord* const request = findRequest(repairId, requestId);
    if (request == nullptr) {
        OZU_ERROR(_logger, "ERROR !!!!  Request ID : ", requestId, " is not found in repair id ", repairId);
        return;
    }
    // The servers used are known by their URIs, so that a list changed meanwhile neither asks a server again nor
    // skips a new one.
    const std::vector<std::int32_t> left = repair_checks::servers_left(servers, *request);
    if (left.empty()) {
        const std::int32_t attempts = _paramsManager ? _paramsManager->getHTTPRetryAttempts() : 0;
        const std::int32_t period = _paramsManager ? _paramsManager->getHTTPRetryPeriod() : 0;
        csw::base::timer_id timer = 0;
        if (static_cast<std::int64_t>(request->retryCount) < attempts &&
            scheduleTimer(static_cast<std::uint64_t>(std::max(period, 0)), timer)) {
            OZU_INFO(_logger, "All file repair servers have been exhausted, a retry attempt will be made after ",
                     period, " seconds");
            ++request->retryCount;
            request->usedUriIndices.clear();
            request->usedUris.clear();
            addRetryTimer(timer, repairId, requestId);
            return;
        }
        OZU_ERROR(_logger, "All file repair servers have been exhausted, ", attempts,
                  " retry attempts have already be made. The File repair procedure is being ceased for repair id ",
                  repairId, " and request id ", requestId);
        sendFileRepairFailureResponse(repairId, REASON_RETRIES_EXHAUSTED);
        return;
    }
    const std::int32_t position = left[drawRandom() % left.size()];
    if (static_cast<std::size_t>(position) > servers.size()) {
        OZU_ERROR(_logger, "randomUri is not obtained correctly for repair id ", repairId, " and request id ",
                  requestId);
        sendFileRepairFailureResponse(repairId, REASON_NO_RANDOM_URI);
        return;
    }
    const std::string& uri = *std::next(servers.begin(), position - 1);
    request->usedUriIndices.push_back(position);
    request->usedUris.push_back(uri);
    OZU_DEBUG(_logger, "For repair id ", repairId, " and request id ", requestId, " number of left URIs is ",
              left.size());
    OZU_DEBUG(_logger, "For repair id ", repairId, " and request id ", requestId, " random URI index is ", position);
    OZU_DEBUG(_logger, "For repair id ", repairId, " and request id ", requestId, " random URI is ", uri);
    const std::string query = repair_query::query_of(request->requestUrl);
    OZU_DEBUG(_logger, "file repair uri ", query);
    OZU_DEBUG(_logger, "file repair request uri ", uri + query);
    ++record->numHttpRetries;
    resendWithinWindow(repairId, requestId, uri + query);
}

} // namespace ozu
