#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/platform_services/interface/http_messages.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_events.h"
#include "services/consumption_reporting/consumption_reporting.h"
#include "services/consumption_reporting/consumption_reporting_log_events.h"
#include "services/consumption_reporting/redirect_url.h"

#include <algorithm>

namespace ozu {
namespace {

constexpr unsigned most_redirects_in_a_row = 5;

enum class outcome
{
    success,
    redirect,
    error,
    other_success,
};

outcome outcome_of(std::uint32_t status)
{
    if (status == http_response::ok)
        return outcome::success;
    if (status == 301 || status == 302 || status == 307)
        return outcome::redirect;
    // Below 200 and above 599 no server has answered finally.
    if (status < 200 || status >= 400)
        return outcome::error;
    return outcome::other_success;
}

/// Whether an announcement has dropped the server of a post from the record's servers since the post went out.
bool dropped(const ConsumptionReportManagement& record, const std::string& server)
{
    return server != record.selectedUri &&
           std::find(record.serviceUriList.begin(), record.serviceUriList.end(), server) == record.serviceUriList.end();
}

} // namespace

bool ConsumptionReporting::takeRequest(const httpPostResponseEvent& event, RequestData& request)
{
    const auto found = requestDataMap.find(event.msgId);
    if (found == requestDataMap.end()) {
        OZU_ERROR(_logger, "No Request Data found with Id: ", event.msgId);
        return false;
    }
    request = found->second;
    requestDataMap.erase(found);
    if (csw::base::file::remove(request.filePath) != 0)
        OZU_ERROR(_logger, "Failed to delete file: ", request.filePath);
    // Only the answer to the post of the front report moves the queue; a late one of an earlier run does not.
    const auto front = frontMessageId.find(request.serviceHandle);
    if (front == frontMessageId.end() || front->second != event.msgId) {
        OZU_INFO(_logger, "Answer ", event.msgId,
                 " is not for the report in flight of service: ", request.serviceHandle);
        return false;
    }
    frontMessageId.erase(front);
    return true;
}

void ConsumptionReporting::handlePostResponse(const httpPostResponseEvent& event)
{
    RequestData request;
    if (!takeRequest(event, request))
        return;
    const auto h = request.serviceHandle;
    ConsumptionReportManagement r;
    if (!getConsumptionRecord(h, r)) {
        // Reporting has stopped, and the queue drains: each answer lets the next report go.
        OZU_ERROR(_logger, "No CR for service: ", h);
        processNextQueuedReport(h);
        return;
    }
    auto kind = outcome_of(event.statusCode);
    if (kind == outcome::redirect && ++redirectCount[h] > most_redirects_in_a_row) {
        OZU_ERROR(_logger, "Too many redirects in a row for service: ", h);
        kind = outcome::error;
    }
    switch (kind) {
    case outcome::success:
        handlePostSuccess(request);
        break;
    case outcome::redirect:
        handleRedirectResponse(event.entityData, request, r, event);
        break;
    case outcome::error:
        handleErrorResponse(request, r);
        break;
    case outcome::other_success:
        OZU_INFO(_logger, "Post response for service with statusCode: ", event.statusCode,
                 " considered successfull: ", h);
        processNextQueuedReport(h);
        break;
    }
    const std::uint32_t status = kind == outcome::success || kind == outcome::other_success ? 0 : 1;
    csw::logging::log_event(ConsumptionReportUploadStatus(CoordinatedTimeService::now(), getServiceIdText(h), h,
                                                          event.msgId, event.statusCode, status));
}

void ConsumptionReporting::handlePostResponseNotInitiated(const httpPostResponseEvent& event)
{
    OZU_DEBUG(_logger, "In handlePostResponseNotInitiated with msgId: ", event.msgId);
    RequestData request;
    if (!takeRequest(event, request))
        return;
    if (consumptionMap.count(request.serviceHandle) == 0)
        OZU_ERROR(_logger, "No CR for service: ", request.serviceHandle);
    processNextQueuedReport(request.serviceHandle);
}

void ConsumptionReporting::processNextQueuedReport(std::uint32_t h)
{
    redirectCount.erase(h);
    const auto queue = CrPostQueueMap.find(h);
    if (queue == CrPostQueueMap.end()) {
        OZU_ERROR(_logger, "No  entry for service id : ", h, " in CrPostQueueMap");
        return;
    }
    if (queue->second.empty()) {
        OZU_ERROR(_logger, "Queue is empty ");
        return;
    }
    OZU_DEBUG(_logger, "Queue is not empty");
    queue->second.pop_front();
    if (!queue->second.empty()) {
        OZU_DEBUG(_logger, "More than one element present in the queue");
        const ConsumptionReportManagement next = routed(h, queue->second.front());
        uploadConsumptionReport(h, next);
        return;
    }
    // A queue kept after its service stopped reporting goes once it has drained.
    if (consumptionMap.count(h) == 0)
        eraseQueue(h);
}

void ConsumptionReporting::handlePostSuccess(const RequestData& request)
{
    OZU_INFO(_logger, "Successful post response for service: ", request.serviceHandle);
    processNextQueuedReport(request.serviceHandle);
}

void ConsumptionReporting::handleRedirectResponse(const std::string& body, const RequestData& request,
                                                  ConsumptionReportManagement r, const httpPostResponseEvent& event)
{
    const auto h = request.serviceHandle;
    OZU_INFO(_logger, "301/302/307 post response for service: ", h);
    std::string url;
    if (!redirect::getRedirectedUrlFromHttpHeaders(event.headerNames, event.headerValues, url, _logger)) {
        OZU_ERROR(_logger, "Redirected URL not found for service: ", h, " in Response Headers, Checking in Entity");
        if (!redirect::getRedirectedUrlFromEntity(body, url)) {
            OZU_ERROR(_logger, "Redirected URL not found for service: ", h, "entityData received in Http response is ",
                      body);
            processNextQueuedReport(h);
            return;
        }
    }
    if (url.empty()) {
        OZU_ERROR(_logger, "Redirected URL is empty for service: ", h, " Aborting Current Consumption Report");
        processNextQueuedReport(h);
        return;
    }
    OZU_INFO(_logger, "Redirected Url for service: ", h, " is: ", url);
    // A server that an announcement has dropped since the post no longer says where reports go: the report goes
    // again to the record's choice.
    if (dropped(r, request.server))
        OZU_INFO(_logger, "Redirect of dropped server ", request.server, " not followed for service: ", h);
    else
        r.redirectedUri = url;
    resendFrontReport(h, r);
}

void ConsumptionReporting::resendFrontReport(std::uint32_t h, const ConsumptionReportManagement& r)
{
    updateUriInfoInQueue(h, r);
    updateConsumptionRecord(h, r);
    const auto queue = CrPostQueueMap.find(h);
    if (queue == CrPostQueueMap.end() || queue->second.empty()) {
        OZU_ERROR(_logger, "No  entry for service id : ", h, " in CrPostQueueMap");
        return;
    }
    const ConsumptionReportManagement front = routed(h, queue->second.front());
    uploadConsumptionReport(h, front);
}

void ConsumptionReporting::handleErrorResponse(const RequestData& request, ConsumptionReportManagement r)
{
    const auto h = request.serviceHandle;
    OZU_INFO(_logger, "4xx/5xx post response for service: ", h);
    redirectCount.erase(h);
    const ConsumptionReport* params = reportParams(h);
    if (!params) {
        OZU_ERROR(_logger, "Could not find Adp parameters for service: ", h);
        return;
    }
    // The server of the failed post, which an announcement may have replaced as the record's choice since, or dropped.
    const auto failed = std::find(r.serviceUriList.begin(), r.serviceUriList.end(), request.server);
    if (failed != r.serviceUriList.end())
        r.serviceUriList.erase(failed);
    r.redirectedUri.clear();
    if (!r.serviceUriList.empty()) {
        r.selectedUri = selectRandomUri(r.serviceUriList);
        OZU_INFO(_logger, "URI selected for CR is: ", r.selectedUri);
        resendFrontReport(h, r);
        return;
    }
    OZU_INFO(_logger, "Uri's from serviceUri list exhausted",
             "Will reload ADPD list for retry during next scheduled post");
    r.serviceUriList = params->_serviceUriList;
    r.selectedUri = selectRandomUri(r.serviceUriList);
    OZU_INFO(_logger, "URI selected for next scheduled CR is: ", r.selectedUri);
    updateUriInfoInQueue(h, r);
    updateConsumptionRecord(h, r);
    processNextQueuedReport(h);
}

} // namespace ozu
