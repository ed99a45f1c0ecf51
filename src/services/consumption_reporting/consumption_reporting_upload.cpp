/*
 * Queues consumption reports per service and posts them over HTTP one at a time. A report goes
 * into its service's queue first and is sent at once only if that queue was empty; otherwise it
 * waits behind those before it. Sending turns the report into XML, writes that to an internal file
 * named after the service and the message id, records the request under that id and posts it. A
 * report that fails before the post hands over to `processNextQueuedReport`, so that it does not
 * hold up its queue.
 */
#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "control/platform_services/interface/http_client_manager_interface.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "foundation/common/csw/concat.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_events.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/common/utils/string_constants.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "services/consumption_reporting/consumption_report_document.h"
#include "services/consumption_reporting/consumption_reporting.h"
#include "services/consumption_reporting/consumption_reporting_listeners.h"
#include "services/consumption_reporting/consumption_reporting_log_events.h"

namespace ozu {
namespace {

constexpr char content_type[] = "application/mbms-consumption-report+xml";
constexpr char declaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

} // namespace

// Takes the report by value so that it can be stamped. The upload is given this local copy and not
// the queue's element, so its reference stays valid whatever happens to the queue during the call.
void ConsumptionReporting::checkAndUploadConsumptionReport(std::uint32_t h, ConsumptionReportManagement report)
{
    OZU_INFO(_logger, "checkAndUploadConsumptionReport for Service ID : ", h);
    // Stamped before the push, so that the queued copy and the one sent carry the same number. The
    // counter is shared by all services.
    report.queuedAs = ++_queuedReports;
    const auto queue = CrPostQueueMap.find(h);
    if (queue == CrPostQueueMap.end()) {
        CrPostQueueMap[h].push_back(report);
        OZU_DEBUG(_logger, "checkAndUploadConsumptionReport:: Adding first entry to map and QUEUE : ", h);
        uploadConsumptionReport(h, report);
        return;
    }
    // Read before the push, after which the queue is no longer empty. A service found in the map
    // may have an empty queue, so the entry alone does not tell that a report is under way. With A
    // queued and being sent, B finds the queue filled and only waits.
    const bool was_empty = queue->second.empty();
    queue->second.push_back(report);
    if (!was_empty) {
        OZU_DEBUG(_logger, "crMgmtDataQueue is not empty. QUEUE the report : ", h);
        return;
    }
    OZU_DEBUG(_logger, "crMgmtDataQueue is empty. QUEUE and upload the report : ", h);
    uploadConsumptionReport(h, report);
}

void ConsumptionReporting::uploadConsumptionReport(std::uint32_t h, const ConsumptionReportManagement& report)
{
    OZU_INFO(_logger, "Uploading Consumption report");
    // The service has no front message id until a report is about to be posted, so one that fails
    // below does not leave the id of an earlier request standing for it.
    frontMessageId.erase(h);
    if (_ozuMgr)
        _http_client_service = _ozuMgr->getHttpClient();
    std::string document;
    if (!_ozuMgr) {
        OZU_ERROR(_logger, "_ozuMgr is NULL in uploadConsumptionReport");
    } else if (!_http_client_service) {
        OZU_ERROR(_logger, "_http_client_service is NULL in uploadConsumptionReport");
    } else if (!createXmlContent(report, document, _logger)) {
        OZU_ERROR(_logger, "Could not create Xml content");
    } else {
        // The id is taken before the write because it names the file as well as the request: for
        // service 7 and id 42 the name ends in "7_42.xml".
        const std::uint32_t m = _http_client_service->getMessageID();
        const std::string relative =
            csw::base::concat(persisted::consumption_report_folder, consumption_report_prefix, h, "_", m, ".xml");
        const std::string path = csw::base::file::map_path(relative, csw::base::file::MOUNT_INTERNAL);
        // A link in the folder's place that leads out of the storage is moved aside first, with its line: nothing is
        // removed, moved aside or written where it leads, and while one stays the report fails.
        std::string folder;
        csw::base::file::get_parent_directory(path, folder);
        const bool ours =
            csw::base::file::clear_folder_places(folder, csw::base::file::map_path("", csw::base::file::MOUNT_INTERNAL),
                                                 csw::base::file::clearing::links_alone);
        // Stays false also when the folder could not be cleared, which then takes the same way out
        // as a failed write.
        bool written = false;
        if (ours) {
            csw::base::file::remove(path);
            // Message ids start again with each run, so a folder left at the name would fail the report that takes it
            // in every run: it is moved aside, with its line.
            csw::base::file::clear_place(path, csw::base::file::place_kind::file);
            OZU_INFO(_logger, "Writing CR for service: ", h, " to file: ", relative);
            written = ozu_utils::writeGivenStringtoGivenFileLocation(
                path, csw::base::concat(declaration, "\n", document, "\n"));
            if (!written) {
                OZU_ERROR(_logger, "file write failed for consumption reporting!");
                // A failed write may leave part of the document behind, and no entry of
                // `requestDataMap` would lead to it.
                csw::base::file::remove(path);
            }
        }
        if (written) {
            // Both maps are filled before the post, so that an answer finds its request however
            // early it comes. The entry keeps the selected URI even when the post goes to a
            // redirected one.
            requestDataMap[m] = RequestData{h, path, report.selectedUri};
            frontMessageId[h] = m;

            http_request request;
            request.url = report.redirectedUri.empty() ? report.selectedUri : report.redirectedUri;
            request.headers["Content-Type"] = content_type;
            request.storeInFile = true;
            // With `storeInFile` the body holds the file's relative name and not the XML; the
            // mapped path is the one kept in `requestDataMap`.
            request.body = relative;
            request.messageId = m;
            request.connectionTimeout = _paramsManager->getHTTPClientTimeout();
            request.dataTimeout = _paramsManager->getHTTPClientTimeout();
            request.networkConstraint = _paramsManager->getNetworkConstraintForADP();
            // Without a database or an APN for the service, the error is logged and the report is
            // still posted, with profile 0 unless the look-up set another.
            std::int32_t profile = 0;
            if (!_sdDatabase || !_sdDatabase->get_apn_info(static_cast<std::int32_t>(h), request.apnFeatureName,
                                                           request.networkCapabilities, request.apnName, profile))
                OZU_ERROR(_logger, "No APN available for service ", h);
            request.profileIndex = static_cast<std::uint32_t>(profile);
            OZU_DEBUG(_logger, "Posting Consumption report for service: ", h, " to URL: ", request.url);
            _http_client_service->post(request, _listeners ? _listeners->_httpClientCallback : nullptr);
            csw::logging::log_event(ConsumptionReportingUploadLog(CoordinatedTimeService::now(), getServiceIdText(h), h,
                                                                  m, request.url, document));
            // The posted report is left in its queue, so later ones for the service keep waiting
            // behind it.
            return;
        }
    }
    // No answer will come for a report that was not posted: it goes, and the next one is sent.
    processNextQueuedReport(h);
}

} // namespace ozu
