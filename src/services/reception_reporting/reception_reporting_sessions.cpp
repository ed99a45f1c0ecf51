#include "control/modem_link/interface/embms_manager_interface.h"
#include "control/service_manager/interface/service_manager_interface.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "services/reception_reporting/reception_reporting.h"
#include "services/reception_reporting/rr_parser_receptionReportRequest.h"

#include <utility>

namespace ozu {

using csw::base::scope_lock;
using csw::base::shared_ptr;

void reception_reporting::schedule_start_session(std::int32_t serviceId, std::uint32_t sessionIndex)
{
    if (!_adpParamsAvailable)
        return;
    OZU_DEBUG(_logger, "reception report SessionScheduleNotificationInterface startSession received...");
    {
        scope_lock hold(_mutex);
        // The schedule opens a service's first report only; later ones come from the file delivery manager.
        if (_count_info_map.count(serviceId) != 0)
            return;
    }
    const auto serviceManager = get_service_manager();
    if (!serviceManager)
        return;
    if (!serviceManager->isServiceTmgiActivated(static_cast<std::uint32_t>(serviceId))) {
        OZU_DEBUG(_logger, "TMGI not yet active at startSession not starting receptionreporting");
        return;
    }
    OZU_DEBUG(_logger, "Calling Reception report for user started service: ", serviceId);
    {
        scope_lock hold(_mutex);
        // Checked again with the opening, as the file delivery manager may have opened one meanwhile.
        // Only a new report is the schedule's to end: one found running (a restored one) is not.
        if (_count_info_map.count(serviceId) != 0 || !_coordinatedTimeService ||
            !open_session_report(serviceId, sessionIndex, true))
            return;
    }
    sendActiveNotification();
}

void reception_reporting::schedule_stop_session(std::int32_t serviceId)
{
    if (_adpParamsAvailable)
        OZU_DEBUG(_logger, "reception report SessionScheduleNotificationInterface stopSession received...");
    scope_lock hold(_mutex);
    if (end_schedule_report(serviceId))
        isIdle();
}

bool reception_reporting::end_schedule_report(std::int32_t serviceId)
{
    const auto opened = _schedule_sessions.find(serviceId);
    if (opened == _schedule_sessions.end())
        return false;
    const std::uint32_t sessionIndex = opened->second;
    _schedule_sessions.erase(opened);
    const auto queues = _reception_report_service_map.find(serviceId);
    if (queues == _reception_report_service_map.end() || queues->second.size() != RR_QUEUE_COUNT)
        return false;
    rr_report_queue& active = queues->second[ACTIVE_REPORT];
    if (active.empty() || !active.back() || !active.back()->_stop_time_pending ||
        active.back()->_session_start_arg != sessionIndex)
        return false;
    // No file delivery manager took the session up, so no app's record says that its user opted in, and the manager's
    // own stop would pass false: the report goes unposted. Only this one: the service's waiting reports were opted
    // into by their apps.
    OZU_INFO(_logger, "reception report service ", serviceId, " session ", sessionIndex,
             ": the report that the schedule opened ends unposted, as no app opted in to it");
    for (const auto& gone : active)
        note_report_gone(serviceId, gone);
    active.clear();
    _reporting_decision_map[serviceId].sessionActive = false;
    // The session's file notices queued before this end find no report, and open none that no stop would end.
    _stopped_sessions[serviceId] = sessionIndex;
    _inbox.post(&reception_reporting::forget_stopped_session, serviceId, sessionIndex);
    kill_sampling_timers(serviceId);
    store_changes(serviceId);
    return true;
}

void reception_reporting::startSession(std::uint32_t serviceIdArgument, std::uint32_t sessionIndex)
{
    const auto serviceId = static_cast<std::int32_t>(serviceIdArgument);
    if (!_adpParamsAvailable)
        return;
    {
        // The clock too is read under `_mutex`: a reset on another thread releases it there.
        scope_lock hold(_mutex);
        // A session of a service that reports nothing, such as the announcement's, gives the component no work.
        if (!_coordinatedTimeService || !open_session_report(serviceId, sessionIndex))
            return;
    }
    sendActiveNotification();
}

bool reception_reporting::open_session_report(std::int32_t serviceId, std::uint32_t sessionIndex, bool bySchedule)
{
    const csw::base::time_spec start = current_time();
    OZU_INFO(_logger, "reception report startSession received...  For ServiceID: ", serviceId,
             " CurrentTime In UnixFormat Seconds (since 1Jan1900) - ",
             static_cast<std::uint64_t>(start.seconds) + NUMBEROFSECONDS_BETWEEN_1JAN1900_AND_EPOCHTIME);
    OZU_DEBUG(_logger, "reception report startSession iterator find attempted...");
    const auto queues = _reception_report_service_map.find(serviceId);
    if (procedure_of(serviceId) == nullptr || queues == _reception_report_service_map.end() ||
        queues->second.size() != RR_QUEUE_COUNT) {
        OZU_DEBUG(_logger, "no adp found for service_id : ", serviceId);
        return false;
    }
    // Whoever starts the session now, the schedule no longer ends its report: a start that joins it is the file
    // delivery manager's, whose stop will come, and a new report is not the schedule's.
    rr_report_queue& running = queues->second[ACTIVE_REPORT];
    const bool joined = !running.empty() && running.back() && schedule_holds(serviceId, *running.back(), ACTIVE_REPORT);
    _schedule_sessions.erase(serviceId);
    if (!running.empty()) {
        OZU_DEBUG(_logger, "reception report startSession for service received twice : ignoring it ", serviceId);
        if (joined) {
            // An app has opted in to the report that the schedule opened: from now on a restart finds it stored.
            note_report(serviceId, running.back(), ACTIVE_REPORT);
            store_changes(serviceId);
        }
        return true;
    }
    _reporting_decision_map[serviceId].sessionActive = true;
    _stopped_sessions.erase(serviceId);
    // The managers that agreed to an earlier report let it go; but the reports that ran across a restart are still
    // the running session's, which the stop that ends this report ends too: they keep the opt-in kept for that stop.
    if (_services_with_restart_marks.count(serviceId) == 0)
        _reporting_decision_map[serviceId].keptOptIn = false;
    OZU_INFO(_logger, "reception report startSession for service ", serviceId, "... sessionActive is ", 1, " at time ",
             start.seconds);
    auto report = create_report_for_session(serviceId, start, sessionIndex);
    OZU_DEBUG(_logger, "Generating Report for ....");
    report->_stop_time_pending = true;
    running.push_back(report);
    if (bySchedule)
        _schedule_sessions[serviceId] = sessionIndex;
    note_report(serviceId, report, ACTIVE_REPORT);
    store_changes(serviceId);
    schedule_first_sampling(serviceId);
    return true;
}

shared_ptr<rr_parser_receptionReportRequest> reception_reporting::create_report_for_session(std::int32_t serviceId,
                                                                                            csw::base::time_spec start,
                                                                                            std::uint32_t sessionIndex)
{
    OZU_DEBUG(_logger, "reception report startSession iterator find success...");
    auto report = std::make_shared<rr_parser_receptionReportRequest>();
    const PostReceptionReporting* procedure = procedure_of(serviceId);
    const std::uint32_t mode = procedure ? report_mode_of(*procedure) : RR_MODE_RACK;
    if (mode == RR_MODE_STAR_ALL)
        OZU_DEBUG(_logger, "Report made for STAR_ALL");
    else if (mode == RR_MODE_STAR_ONLY)
        OZU_DEBUG(_logger, "Report made for STAR_ONLY");
    else
        OZU_DEBUG(_logger, "Report made for RACk");

    report->setReportMode(mode);
    const auto text = _serviceIdsMap.find(serviceId);
    report->setServiceId(text == _serviceIdsMap.end() ? std::string() : text->second);
    report->setClientId(_clientId);
    report->setStartTime(static_cast<std::uint64_t>(start.seconds) + NUMBEROFSECONDS_BETWEEN_1JAN1900_AND_EPOCHTIME);
    report->_session_start_arg = sessionIndex;

    count_info& counts = _count_info_map[serviceId];
    counts = count_info{};
    counts.isStarAll = mode == RR_MODE_STAR_ALL;
    counts.isRack = mode == RR_MODE_RACK;
    counts.reportMode = static_cast<std::int32_t>(mode);
    return report;
}

void reception_reporting::stopSession(std::uint32_t serviceIdArgument, bool optIn, std::uint32_t requester)
{
    const auto serviceId = static_cast<std::int32_t>(serviceIdArgument);
    // The clock too is read under `_mutex`: a reset on another thread releases it there.
    scope_lock hold(_mutex);
    if (!_coordinatedTimeService || reports_go_on_for_another(serviceId, optIn, requester))
        return;
    if (const auto kept = _reporting_decision_map.find(serviceId); kept != _reporting_decision_map.end()) {
        optIn = kept->second.keptOptIn || optIn;
        kept->second.keptOptIn = false;
    }
    if (!_adpParamsAvailable) {
        end_session_of_gone_procedure(serviceId, optIn);
        return;
    }
    const std::uint64_t stop = current_seconds();
    OZU_INFO(_logger, "reception report stopSession received... For ServiceID: ", serviceId,
             " CurrentTime In UnixFormat Seconds (since 1Jan1900) - ",
             stop + NUMBEROFSECONDS_BETWEEN_1JAN1900_AND_EPOCHTIME);
    OZU_INFO(_logger, "reception report stopSession opt-in/opt-out status is: ", optIn);

    const auto decision = _reporting_decision_map.find(serviceId);
    const auto queues = _reception_report_service_map.find(serviceId);
    OZU_DEBUG(_logger, "reception report stopSession iterator find attempted...");
    if (decision != _reporting_decision_map.end() && queues != _reception_report_service_map.end() &&
        decision->second.sessionActive) {
        OZU_DEBUG(_logger, "reception report stopSession iterator find success...");
        rr_report_queue* active = queues->second.size() == RR_QUEUE_COUNT ? &queues->second[ACTIVE_REPORT] : nullptr;
        if (active)
            OZU_DEBUG(_logger, "reception report stopSession vector of vector not empty...");
        if (active && active->empty()) {
            OZU_ERROR(_logger, "there is no active queue");
            // Where the session ran across a restart, which took its report for stopped and queued it, the stop covers
            // that report alone, and the user's opt-out takes it away; windows stopped before, which the user had
            // opted in to, still wait for their upload. Any other stop that finds no running report (a second app's
            // stop of a session not sampled in) changes nothing and stores nothing.
            if (_services_with_restart_marks.count(serviceId) != 0)
                end_report_of_restart(serviceId, optIn);
        } else if (active && !active->back()) {
            OZU_ERROR(_logger, "There is no report in active queue", active->size());
        } else if (active) {
            OZU_DEBUG(_logger, "reception report stopSession vector not empty...");
            OZU_DEBUG(_logger, "reception report stopSession element not empty...");
            const auto& report = active->back();
            report->_stop_time_pending = false;
            report->setStopTime(stop + NUMBEROFSECONDS_BETWEEN_1JAN1900_AND_EPOCHTIME);
            _stopped_sessions[serviceId] = report->_session_start_arg;
            // Only the notices queued before the stop were overtaken by it: the mark goes behind them.
            _inbox.post(&reception_reporting::forget_stopped_session, serviceId, report->_session_start_arg);
            note_report(serviceId, report, ACTIVE_REPORT);
            // The reports restored from before a restart are covered by this stop too: no later stop is theirs.
            clear_restart_marks(serviceId);
            OZU_DEBUG(_logger, "reception report stopSession element setSessionStopTime complete...");
            collect_qoe_metrics(serviceId);
            OZU_INFO(_logger, "reception report stopSession element set QOE metrics complete...");

            make_sampling_decision(serviceId, current_time());
            const bool collect = _reporting_decision_map[serviceId].shouldCollect;
            OZU_DEBUG(_logger, "reception report should we collect the report !!! ", collect);
            if (collect) {
                stop_session_for_service(optIn, serviceId);
            } else {
                // One offset timer closes the window that was not sampled in; the record itself tells whether it
                // runs, as a restart or an ADP change may have lost it.
                const PostReceptionReporting* procedure = procedure_of(serviceId);
                if (!has_offset_timer(serviceId) && procedure != nullptr) {
                    _reporting_decision_map[serviceId].offsetTimerPending = true;
                    schedule_timer(serviceId, procedure->_offsetTime, false, false, "", "", WAIT_UPLOAD, true);
                }
                // Only this session's report goes: earlier windows that were sampled in still wait for upload.
                for (const auto& gone : *active)
                    note_report_gone(serviceId, gone);
                active->clear();
                OZU_ERROR(_logger, "decided not to log so clear the reports ", active->size());
            }
            store_changes(serviceId);
        }
        kill_sampling_timers(serviceId);
    }
    OZU_DEBUG(_logger, "check if we are idle after handing stop session");
    isIdle();
}

void reception_reporting::end_session_of_gone_procedure(std::int32_t serviceId, bool optIn)
{
    const auto queues = _reception_report_service_map.find(serviceId);
    if (queues == _reception_report_service_map.end() || queues->second.size() != RR_QUEUE_COUNT)
        return;
    const rr_report_queue& active = queues->second[ACTIVE_REPORT];
    if (active.empty() || !active.back() || !active.back()->_stop_time_pending)
        return;
    const auto& report = active.back();
    report->_stop_time_pending = false;
    report->setStopTime(current_seconds() + NUMBEROFSECONDS_BETWEEN_1JAN1900_AND_EPOCHTIME);
    if (!optIn) {
        drop_reports_of_opted_out(serviceId);
        return;
    }
    OZU_INFO(_logger, "reception report stopSession for service ", serviceId,
             " without its procedure: its report waits, stopped, for the procedure to come back");
    note_report(serviceId, report, ACTIVE_REPORT);
    store_changes(serviceId);
}

void reception_reporting::end_report_of_restart(std::int32_t serviceId, bool optIn)
{
    const auto queues = _reception_report_service_map.find(serviceId);
    if (queues == _reception_report_service_map.end())
        return;
    // Either way the stop has come for them; only an opt-out takes them out of their queues.
    std::size_t dropped = 0;
    const auto sweep = [&](rr_report_queue& queue) {
        for (auto at = queue.begin(); at != queue.end();) {
            if (!*at || !(*at)->_running_at_restart) {
                ++at;
                continue;
            }
            (*at)->_running_at_restart = false;
            if (optIn) {
                ++at;
                continue;
            }
            at = queue.erase(at);
            ++dropped;
        }
    };
    for (auto& queue : queues->second)
        sweep(queue);
    if (const auto immediate = _reports_to_upload_immediately.find(serviceId);
        immediate != _reports_to_upload_immediately.end())
        sweep(immediate->second);
    _services_with_restart_marks.erase(serviceId); // every mark went in the sweep
    if (!optIn) {
        _reporting_decision_map[serviceId].sessionActive = false;
        OZU_INFO(_logger, "reception report stopSession for service ", serviceId,
                 " opted out of its session that ran across the restart: ", dropped, " restored report(s) dropped");
        OZU_ERROR(_logger, "opt in value is false ");
    }
    // The reports kept lose their mark in the stored file too, and an opt-out's decision is stored even where it
    // dropped nothing.
    persist_data_for_serviceId(serviceId);
}

void reception_reporting::clear_restart_marks(std::int32_t serviceId)
{
    // Only a restart marks reports, and only once: a stop of a service that holds none walks none of its reports.
    if (_services_with_restart_marks.erase(serviceId) == 0)
        return;
    const auto queues = _reception_report_service_map.find(serviceId);
    if (queues == _reception_report_service_map.end())
        return;
    const auto clear = [&](const rr_report_queue& queue, std::int32_t index) {
        for (const auto& report : queue) {
            if (report && std::exchange(report->_running_at_restart, false))
                note_report(serviceId, report, index); // stored from now on under the queue it waits in
        }
    };
    for (std::size_t index = 0; index < queues->second.size(); ++index)
        clear(queues->second[index], static_cast<std::int32_t>(index));
    if (const auto immediate = _reports_to_upload_immediately.find(serviceId);
        immediate != _reports_to_upload_immediately.end())
        clear(immediate->second, WAIT_UPLOAD);
}

void reception_reporting::drop_reports_of_opted_out(std::int32_t serviceId)
{
    _reporting_decision_map[serviceId].sessionActive = false;
    clean_up_all_reports(serviceId);
    OZU_ERROR(_logger, "opt in value is false ");
}

void reception_reporting::stop_session_for_service(bool optIn, std::int32_t serviceId)
{
    const PostReceptionReporting* procedure = procedure_of(serviceId);
    if (procedure == nullptr) {
        // The procedure has gone while another service keeps its own: the stopped report waits for it to come back,
        // unless the user opted out; and the session is over, so that a later one's stop cannot stamp this report.
        if (!optIn)
            drop_reports_of_opted_out(serviceId);
        else
            _reporting_decision_map[serviceId].sessionActive = false;
        return;
    }
    reporting_decision& decision = _reporting_decision_map[serviceId];
    decision.lastStopTime = current_seconds();
    decision.sessionActive = false;
    OZU_INFO(_logger, "reception report stopSession for service ", serviceId, "... sessionActive is ", 0, " at time ",
             decision.lastStopTime);
    OZU_INFO(_logger, "reception report stopSession for service ", serviceId, "... optIn value is ", optIn);
    if (optIn) {
        aggregate_reports(serviceId);
    } else {
        clean_up_all_reports(serviceId);
        OZU_ERROR(_logger, "opt in value is false ");
    }
    OZU_INFO(_logger, "reception report offsetTime value: ", procedure->_offsetTime);
    OZU_DEBUG(_logger, "reception report stopSession scheduled upload complete...");
}

bool reception_reporting::collect_qoe_metrics(std::int32_t serviceId)
{
    const auto queues = _reception_report_service_map.find(serviceId);
    if (queues == _reception_report_service_map.end() || queues->second.size() != RR_QUEUE_COUNT) {
        OZU_ERROR(_logger, "Could find the entry in reception report service map ", serviceId);
        return false;
    }
    const rr_report_queue& active = queues->second[ACTIVE_REPORT];
    if (active.empty()) {
        OZU_ERROR(_logger, "size of active report queue is zero");
        return false;
    }
    const auto& report = active.back();
    if (!report) {
        OZU_ERROR(_logger, "report is null ", serviceId);
        return false;
    }
    note_report(serviceId, report, ACTIVE_REPORT);

    bool objectLoss = false;
    bool networkResource = false;
    const auto metrics = _serviceToMetricsMap.find(serviceId);
    if (metrics != _serviceToMetricsMap.end() && metrics->second) {
        for (const auto& name : metrics->second->metricList) {
            const std::string upper = to_upper(name);
            objectLoss |= upper == "OBJECT_LOSS";
            networkResource |= upper == "NETWORK_RESOURCE";
        }
    }
    if (networkResource) {
        OZU_DEBUG(_logger, "Reception Report : ACTIVE_REPORT size ", active.size());
        report->addNetworkResourceCellId(_embmsManager ? _embmsManager->getCellGlobalId() : std::string());
    }
    const auto counts = _count_info_map.find(serviceId);
    if (counts != _count_info_map.end()) {
        OZU_INFO(_logger, "reception report handling timer event addLostObject ", counts->second.lostObjects);
        if (objectLoss && !counts->second.isStarAll) {
            report->addNumberOfLostObjects(static_cast<std::uint64_t>(counts->second.lostObjects));
            report->addNumberOfReceivedObjects(static_cast<std::uint64_t>(counts->second.receivedObjects));
        }
        counts->second.lostObjects = 0;
        counts->second.receivedObjects = 0;
    }
    return true;
}

void reception_reporting::forget_stopped_session(std::int32_t serviceId, std::uint32_t sessionIndex)
{
    scope_lock hold(_mutex);
    if (session_stopped(serviceId, sessionIndex))
        _stopped_sessions.erase(serviceId);
}

bool reception_reporting::schedule_holds(std::int32_t serviceId, const rr_parser_receptionReportRequest& report,
                                         std::int32_t queue) const
{
    const auto opened = _schedule_sessions.find(serviceId);
    return queue == ACTIVE_REPORT && opened != _schedule_sessions.end() && report._stop_time_pending &&
           report._session_start_arg == opened->second;
}

bool reception_reporting::session_stopped(std::int32_t serviceId, std::uint32_t sessionIndex) const
{
    const auto stopped = _stopped_sessions.find(serviceId);
    return stopped != _stopped_sessions.end() && stopped->second == sessionIndex;
}

shared_ptr<ServiceManagerInterface> reception_reporting::get_service_manager() const
{
    return _mgr ? _mgr->getServiceManagerInterface() : nullptr;
}

bool reception_reporting::reports_go_on_for_another(std::int32_t serviceId, bool optIn, std::uint32_t requester)
{
    if (requester == no_requester)
        return false;
    const auto serviceManager = get_service_manager();
    if (!serviceManager || !serviceManager->isRequestedByAnother(static_cast<std::uint32_t>(serviceId), requester))
        return false;
    // Kept with the service's stored decision: a restart before the stop that ends the report loses no opt-in.
    if (const auto decision = _reporting_decision_map.find(serviceId);
        optIn && decision != _reporting_decision_map.end() && !decision->second.keptOptIn) {
        decision->second.keptOptIn = true;
        store_changes(serviceId);
    }
    OZU_INFO(_logger, "reception report stopSession for service ", serviceId,
             ": another app still receives it, so its reports go on; opt-in kept: ", optIn);
    return true;
}

} // namespace ozu
