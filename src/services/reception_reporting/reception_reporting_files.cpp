#include "services/reception_reporting/reception_reporting.h"
#include "services/reception_reporting/rr_parser_receptionReportRequest.h"
#include "services/reception_reporting/rr_waiting_index.h"

#include <algorithm>

namespace ozu {

using csw::base::scope_lock;

namespace {

/// About what one entry takes in a stored report beside its URI, its digest and its client: its element and
/// attributes. A file event's change is counted by it, to judge when its store is due (`store_changes_soon`).
constexpr std::size_t entry_markup_bytes = 64;

/// The report that a file can join: the newest of the queue, unless it was restored, whose document is fixed.
rr_parser_receptionReportRequest* joinable(rr_queues& queues, std::uint32_t queueIndex)
{
    if (queues.size() != RR_QUEUE_COUNT || queues[queueIndex].empty())
        return nullptr;
    const auto& report = queues[queueIndex].back();
    return report && !report->isRestored() ? report.get() : nullptr;
}

} // namespace

void reception_reporting::handle_file_received_event(const fileReceivedEventParams& event)
{
    const std::int32_t serviceId = event.serviceId;
    OZU_DEBUG(_logger, "reception report fileReceivedEvent received... For ServiceID: ", serviceId);
    if (_adpParamsAvailable) {
        scope_lock hold(_mutex);
        const auto decision = _reporting_decision_map.find(serviceId);
        const auto queues = _reception_report_service_map.find(serviceId);
        const PostReceptionReporting* procedure = procedure_of(serviceId);
        if (decision == _reporting_decision_map.end() || !decision->second.shouldCollect) {
            OZU_ERROR(_logger, "no entry in reception_report decision map for service_id: ", serviceId);
        } else if (queues != _reception_report_service_map.end() && procedure != nullptr) {
            const std::string type = report_type_of(*procedure);
            if (type == "RACK" && !event.receptionSuccess) {
                OZU_INFO(_logger, "reception report RACK MODE do not report : ", event.fileUri, " for service_id ",
                         serviceId);
                return;
            }
            if ((type == "STAR-ALL" || type == "STAR-ONLY") && event.is_repaired) {
                OZU_INFO(_logger, "reception report STAR -ALL and STAR-ONLY MODE do not report for repaired file : ",
                         event.fileUri, " for service_id ", serviceId);
                return;
            }
            OZU_INFO(_logger, "reception report fileReceivedEvent checking size of structure before adding URI... id: ",
                     serviceId);
            rr_queues& held = queues->second;
            const auto add_to = [&](std::uint32_t queueIndex) {
                add_file_uri_to_report(serviceId, event.fileUri, event.receptionSuccess, event.contentMd5Present,
                                       event.contentMd5, queueIndex);
            };
            if (joinable(held, ACTIVE_REPORT)) {
                OZU_INFO(_logger, " updating the file uri in ACTIVE Report queue ", serviceId);
                add_to(ACTIVE_REPORT);
            } else if (held.size() != RR_QUEUE_COUNT) {
                // A service without its queues takes no file.
            } else if (joinable(held, WAIT_OFFSET_EXPIRTY)) {
                OZU_INFO(_logger, "reception report fileReceivedEvent for service id: ", serviceId,
                         " no active report add report waiting upload ", event.fileUri);
                add_to(WAIT_OFFSET_EXPIRTY);
            } else if (session_stopped(serviceId, event.sessionIndex)) {
                // Its notice was queued before the stop, which ran first: a report opened now would be one that
                // no stop ends. So too in an acknowledgement's mode, whose late file would open its own report.
                OZU_INFO(_logger, "reception report fileReceivedEvent for service id: ", serviceId, " session ",
                         event.sessionIndex, " came after its session's stop and is dropped: ", event.fileUri);
            } else if (type == "RACK") {
                OZU_INFO(_logger, " setting isRack to TRUE ");
                OZU_DEBUG(_logger, "fileReceivedEvent received for RACK Mode for service_id: ", serviceId);
                handle_file_repair_event(serviceId, event.fileUri, event.receptionSuccess, event.is_repaired,
                                         event.contentMd5Present, event.contentMd5, event.sessionIndex);
            } else {
                OZU_INFO(_logger,
                         "reception report fileReceivedEvent going to call startSession for service id: ", serviceId,
                         " due to in-band ADP update");
                startSession(static_cast<std::uint32_t>(serviceId), event.sessionIndex);
                // Without a clock no report was opened, and the file has nothing to join.
                if (joinable(held, ACTIVE_REPORT))
                    add_to(ACTIVE_REPORT);
            }
        }
    }
    OZU_DEBUG(_logger, "reception report fileReceivedEvent done processing... id: ", serviceId);
}

void reception_reporting::handle_file_repair_event(std::int32_t serviceId, const std::string& fileUri,
                                                   bool receptionSuccess, bool, bool contentMd5Present,
                                                   const std::string& contentMd5, std::uint32_t sessionIndex)
{
    const auto queues = _reception_report_service_map.find(serviceId);
    if (queues == _reception_report_service_map.end()) {
        OZU_ERROR(_logger, "unable to find service id in reception report service map ", serviceId);
        return;
    }
    rr_queues& held = queues->second;
    const PostReceptionReporting* procedure = procedure_of(serviceId);
    if (held.size() != RR_QUEUE_COUNT || procedure == nullptr)
        return;
    if (joinable(held, ACTIVE_REPORT)) {
        add_file_uri_to_report(serviceId, fileUri, receptionSuccess, contentMd5Present, contentMd5, ACTIVE_REPORT);
        return;
    }
    if (joinable(held, WAIT_OFFSET_EXPIRTY)) {
        OZU_DEBUG(_logger, "WAIT update the file URI in the report for file repair event....");
        add_file_uri_to_report(serviceId, fileUri, receptionSuccess, contentMd5Present, contentMd5,
                               WAIT_OFFSET_EXPIRTY);
        return;
    }
    // A late file: a report of its own, closed at once, that waits for the offset like a stopped session's.
    const csw::base::time_spec now = current_time();
    OZU_DEBUG(_logger, "generating report for file repair event....");
    auto report = create_report_for_session(serviceId, now, sessionIndex);
    report->setStopTime(static_cast<std::uint64_t>(now.seconds) + NUMBEROFSECONDS_BETWEEN_1JAN1900_AND_EPOCHTIME);
    held[WAIT_OFFSET_EXPIRTY].push_back(report);
    note_report(serviceId, report, WAIT_OFFSET_EXPIRTY);
    OZU_DEBUG(_logger, "update the file URI in the report for file repair event....");
    add_file_uri_to_report(serviceId, fileUri, receptionSuccess, contentMd5Present, contentMd5, WAIT_OFFSET_EXPIRTY);
    OZU_DEBUG(_logger, "schedule a timer for Offset time for file repair event....", procedure->_offsetTime);
    schedule_timer(serviceId, procedure->_offsetTime, false, false, "", "", WAIT_UPLOAD, true);
}

void reception_reporting::add_file_uri_to_report(std::int32_t serviceId, const std::string& fileUri,
                                                 bool receptionSuccess, bool contentMd5Present,
                                                 const std::string& contentMd5, std::uint32_t queueIndex)
{
    const auto decision = _reporting_decision_map.find(serviceId);
    if (decision == _reporting_decision_map.end()) {
        OZU_ERROR(_logger, "unable to find entry in decision map for service id ", serviceId);
        return;
    }
    const auto queues = _reception_report_service_map.find(serviceId);
    if (queues == _reception_report_service_map.end()) {
        OZU_ERROR(_logger, "unable to find service id in reception report service map ", serviceId);
        return;
    }
    rr_parser_receptionReportRequest* report = joinable(queues->second, queueIndex);
    count_info& counts = _count_info_map[serviceId];
    // An acknowledgement lists only what arrived, whatever the announced type.
    const bool listed =
        counts.reportMode == RR_MODE_STAR_ALL || (counts.reportMode == RR_MODE_RACK && receptionSuccess);
    if (listed && report != nullptr) {
        OZU_INFO(_logger, "reception report fileReceivedEvent adding URI... id: ", serviceId);
        // Each entry is written once, when it is added, and the service's other reports are stored from their kept
        // text; the whole stored file is written again only once its changes are a share of it: a file costs what
        // it adds to the report, however many it lists.
        if (decision->second.shouldCollect) {
            std::size_t added = fileUri.size() + contentMd5.size() + entry_markup_bytes;
            if (counts.reportMode == RR_MODE_STAR_ALL) {
                report->addStarFileUri(fileUri, receptionSuccess, contentMd5Present, contentMd5);
            } else {
                report->addRackFileUri(fileUri, contentMd5Present, contentMd5, _clientId);
                added += _clientId.size();
            }
            const auto& joined = queues->second[queueIndex].back();
            note_report(serviceId, joined, static_cast<std::int32_t>(queueIndex));
            // The file is listed by the report it joined: a cancel of it finds the report without a walk.
            queues->second.waiting().listed(joined, fileUri);
            store_changes_soon(serviceId, added);
        }
    }
    if (receptionSuccess)
        ++counts.receivedObjects;
    else
        ++counts.lostObjects;
}

void reception_reporting::clean_up_all_reports(const std::int32_t& serviceId)
{
    OZU_DEBUG(_logger, "clean up of all reports");
    const auto queues = _reception_report_service_map.find(serviceId);
    if (queues == _reception_report_service_map.end()) {
        OZU_ERROR(_logger, "unable to find entry in service map for ", serviceId);
        return;
    }
    for (auto& queue : queues->second)
        queue.clear();
    persist_data_for_serviceId(serviceId);
}

void reception_reporting::delete_file(std::int32_t serviceId, const std::string& fileUri)
{
    scope_lock hold(_mutex);
    const auto decision = _reporting_decision_map.find(serviceId);
    if (decision == _reporting_decision_map.end()) {
        OZU_ERROR(_logger, "unable to find entry in decision map for service id ", serviceId);
        return;
    }
    if (!_adpParamsAvailable || !decision->second.shouldCollect)
        return;
    const auto queues = _reception_report_service_map.find(serviceId);
    if (queues == _reception_report_service_map.end()) {
        OZU_ERROR(_logger, " no entry found for service id ", serviceId);
        return;
    }
    // Only a change is stored, and, as an added file, with others once the stored file is large. Only the reports
    // that list the file are visited.
    rr_waiting_index* index = waiting_index_of(serviceId);
    if (index == nullptr)
        return;
    bool changed = false;
    index->each_listing(fileUri, [&](const auto& report, std::int32_t queue) -> std::size_t {
        const std::size_t gone = report->takeOutFileUri(fileUri);
        if (gone == 0)
            return 0;
        changed = true;
        note_report(serviceId, report, queue);
        OZU_INFO(_logger, "reception report deleteFile received... id: file removed ", fileUri);
        return gone;
    });
    if (changed)
        store_changes_soon(serviceId, fileUri.size() + entry_markup_bytes);
}

rr_waiting_index* reception_reporting::waiting_index_of(std::int32_t serviceId)
{
    const auto queues = _reception_report_service_map.find(serviceId);
    if (queues == _reception_report_service_map.end() || queues->second.size() != RR_QUEUE_COUNT)
        return nullptr;
    return &queues->second.waiting();
}

void reception_reporting::delete_session(std::int32_t serviceId, std::uint32_t sessionIndex)
{
    if (!_adpParamsAvailable)
        return;
    OZU_DEBUG(_logger, "reception report deleteSession received...");
    scope_lock hold(_mutex);
    OZU_DEBUG(_logger, "reception report deleteSession iterator find attempted...");
    if (_reception_report_service_map.count(serviceId) == 0)
        return;
    delete_session_reports(serviceId, sessionIndex);
    // Uploads under way, of this session or another, go on: their records and files stay.
    store_changes(serviceId);
}

void reception_reporting::delete_session_reports(std::int32_t serviceId, std::uint32_t sessionIndex)
{
    rr_waiting_index* index = waiting_index_of(serviceId);
    if (index == nullptr)
        return;
    // The session's reports alone are looked up, and each leaves its queue by its key there, at a logarithm of what the
    // queue holds. A restored report is of the session that its stored file kept, and of none where it kept none.
    const auto gone = index->of_session(sessionIndex);
    if (gone.empty())
        return;
    rr_queues& queues = _reception_report_service_map.find(serviceId)->second;
    std::vector<const rr_parser_receptionReportRequest*> unkeyed[RR_QUEUE_COUNT];
    for (const auto& [report, queue, key] : gone) {
        if (key == 0 || !queues[queue].erase_at(key, report.get()))
            unkeyed[queue].push_back(report.get());
    }
    // A report that a queue holds more than once has no one key there: those leave it in one pass.
    for (const std::int32_t queue : {WAIT_OFFSET_EXPIRTY, ACTIVE_REPORT}) {
        std::vector<const rr_parser_receptionReportRequest*>& doomed = unkeyed[queue];
        if (doomed.empty())
            continue;
        std::sort(doomed.begin(), doomed.end(), std::less<>{});
        queues[queue].erase_if([&](const rr_report_queue::value_type& report) {
            return std::binary_search(doomed.begin(), doomed.end(), report.get(), std::less<>{});
        });
    }
    for (const auto& entry : gone) {
        note_report_gone(serviceId, entry.report);
        OZU_INFO(_logger, "reception report deleteFile reprot for session index ", sessionIndex);
    }
}

} // namespace ozu
