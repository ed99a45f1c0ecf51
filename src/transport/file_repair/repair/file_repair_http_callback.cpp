/*
 * Carries the HTTP client's callbacks over to file repair and keeps track of response files on the
 * way. An answer's file is noted as in transit before the answer goes to the response sink;
 * FileRepair::handleHTTPGetResponse later calls taken to remove the note. After close, files still
 * noted are deleted, and later answers that reach the closed check are dropped along with their
 * files. A mutex guards the closed flag and the in-transit set together. A GET that was never
 * started goes through the second sink, and handleUnicastRequestNotInitiated picks the retry path
 * for it.
 */
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "transport/file_repair/repair/file_repair.h"

namespace ozu {

// Either sink may be empty; both are tested before each call.
HttpClientCallbackImpl::HttpClientCallbackImpl(response_sink onResponse, not_initiated_sink onNotInitiated)
    : _logger(csw::logging::get_logger(log_tag::ozu_fr)),
      _onResponse(std::move(onResponse)),
      _onNotInitiated(std::move(onNotInitiated))
{}

void HttpClientCallbackImpl::http_get_response(const http_response& response, std::uint32_t /*status*/)
{
    OZU_DEBUG(_logger, "Http client Callback get response for HTTP msg id ", response.messageId);
    OZU_INFO(_logger, "For HTTP msg id ", response.messageId, " status code is ", response.statusCode);
    if (!_onResponse) {
        OZU_ERROR(_logger, "FileRepair is uninitialized, Get response will not be processed");
        return;
    }
    bool closed = false;
    {
        // The flag is read and the path noted under one lock. Otherwise close() could run between
        // the two steps and leave a path in the set that nobody deletes.
        const csw::base::scope_lock lock(_mutex);
        closed = _closed;
        if (!closed)
            _inTransit.insert(response.text);
    }
    if (closed) {
        OZU_ERROR(_logger, "File repair has stopped, so the answer to HTTP msg id ", response.messageId, " is dropped");
        if (!response.text.empty())
            csw::base::file::remove(response.text);
        return;
    }
    ArgumentsHTTPGetResponse answer;
    answer.statusCode = static_cast<std::int32_t>(response.statusCode);
    answer.responseFile = response.text;
    answer.headerNames = response.headerNames;
    answer.headerValues = response.headerValues;
    answer.msgId = static_cast<std::int32_t>(response.messageId);
    // Called after the lock is released, since the receiving side takes the same mutex in taken().
    _onResponse(answer);
    OZU_INFO(_logger, "File Repair HTTP GET Response has been placed for processing on ioservice using post");
}

void HttpClientCallbackImpl::http_getrequest_notInitiated(std::uint32_t messageId, std::uint32_t /*status*/)
{
    OZU_DEBUG(_logger, "http_getrequest_notInitiated() for HTTP request id ", messageId);
    if (_onNotInitiated)
        _onNotInitiated(static_cast<std::int32_t>(messageId));
    else
        OZU_ERROR(_logger, "[NIL_POINTER] http_getrequest_notInitiated() FileRepair is uninitialized");
    OZU_DEBUG(_logger, "http_getrequest_notInitiated() leaving");
}

void HttpClientCallbackImpl::taken(const std::string& responseFile)
{
    const csw::base::scope_lock lock(_mutex);
    // Erases by iterator, so just one entry goes. Erasing by value would remove all equal paths
    // from the multiset, including those of answers still in transit.
    if (const auto found = _inTransit.find(responseFile); found != _inTransit.end())
        _inTransit.erase(found);
}

void HttpClientCallbackImpl::close()
{
    std::multiset<std::string> left;
    {
        const csw::base::scope_lock lock(_mutex);
        _closed = true;
        // The swap empties the shared set under the lock, and the files are deleted outside it, so
        // callbacks do not wait on the disk. A second close finds nothing left to delete.
        left.swap(_inTransit);
    }
    for (const std::string& path : left) {
        OZU_ERROR(_logger, "File repair has stopped before it took the answer in ", path, ", which is deleted");
        if (!path.empty())
            csw::base::file::remove(path);
    }
}

void FileRepair::handleUnicastRequestNotInitiated(const std::int32_t& msgId)
{
    OZU_DEBUG(_logger, "handleUnicastRequestNotInitiated() called for request id ", msgId);
    const auto found =
        _mapHttpMsgIdRepairIdRequestId.find(static_cast<std::uint64_t>(static_cast<std::uint32_t>(msgId)));
    if (found == _mapHttpMsgIdRepairIdRequestId.end()) {
        OZU_ERROR(_logger,
                  "handleUnicastRequestNotInitiated() request id not found in _mapHttpMsgIdRepairIdRequestId map ");
        return;
    }
    // Copies both ids out of the map entry, so they stay valid whatever the retries do to the map.
    const auto [repairId, requestId] = found->second;
    const FileRepairReformedMessage* const record = findReformedMessage(repairId);
    const FileRepairRequestRecord* const request = findRequest(repairId, requestId);
    if (record != nullptr && request != nullptr && request->fileRepairTypePerRequest != REPAIR_TYPE_SYMBOL_BASED &&
        record->fileRepairTypePerRepairId != REPAIR_TYPE_SYMBOL_BASED) {
        // A byte-range GET that never left is a location that failed: the same ranges go to the next one, unless
        // the request has been given up already.
        if (!request->responseReceived)
            handleBRHTTPRetries(repairId, {});
        // Also returns when the request was given up, so a byte-range request does not fall
        // through to the retries below.
        return;
    }
    // Reached for symbol-based requests or repairs, and also when either record is missing.
    performHTTPRetries(repairId, requestId);
}

} // namespace ozu
