/*
 * Decides by a random draw whether a service's reception is reported, and moves finished reports
 * into the queue that waits for the upload offset to pass. Both steps start from the service's
 * procedure, which supplies the share, the report type and the offset, and do nothing but log an
 * error when it is missing. make_sampling_decision writes its result to _reporting_decision_map
 * and keeps it there for later calls; aggregate_reports works on the queues in
 * _reception_report_service_map and opens one offset window at a time for a service.
 */
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "foundation/common/csw/logging/base_event.h"
#include "foundation/vkosal/utilities.h"
#include "services/reception_reporting/reception_reporting.h"
#include "services/reception_reporting/reception_reporting_log_events.h"

#include <algorithm>
#include <limits>

namespace ozu {

namespace {

/// The share as the decision event carries it: truncated, and 0 for what is no share at all.
std::uint64_t whole_percent(double percentage)
{
    // A value that is not a number fails both comparisons and gives 0. The upper bound keeps the
    // cast within range; 12.9 becomes 12.
    return percentage >= 0 && percentage < 1e18 ? static_cast<std::uint64_t>(percentage) : 0;
}

/// `seconds` after `from`; the latest time when the announced span does not fit.
std::int64_t seconds_after(std::int64_t from, std::uint64_t seconds)
{
    constexpr std::int64_t latest = std::numeric_limits<std::int64_t>::max();
    // Compares with the room that is left instead of adding first, as signed overflow is
    // undefined. From 1000, a span of 300 gives 1300, and the largest unsigned span gives the
    // latest time.
    if (from >= 0 && seconds > static_cast<std::uint64_t>(latest - from))
        return latest;
    return from + static_cast<std::int64_t>(std::min(seconds, static_cast<std::uint64_t>(latest)));
}

} // namespace

// Changes the letters a to z only, whatever the locale, so "Star-All" matches "STAR-ALL".
std::string reception_reporting::to_upper(const std::string& text)
{
    std::string upper = text;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

std::string reception_reporting::report_type_of(const PostReceptionReporting& procedure)
{
    // An absent report type means RAck.
    return procedure._reportType.empty() ? std::string("RACK") : to_upper(procedure._reportType);
}

// Any type other than the two STAR ones gives the RAck mode, including a text that is not known
// here.
std::uint32_t reception_reporting::report_mode_of(const PostReceptionReporting& procedure)
{
    const std::string type = report_type_of(procedure);
    if (type == "STAR-ALL")
        return RR_MODE_STAR_ALL;
    if (type == "STAR-ONLY")
        return RR_MODE_STAR_ONLY;
    return RR_MODE_RACK;
}

// Returns an empty string when there is no database or it has no id for the service.
std::string reception_reporting::get_service_id_string(std::int32_t serviceId) const
{
    // That service's id alone: an event costs what it names, not a copy of every service's id.
    std::map<std::int32_t, std::string> ids;
    if (_sdDatabase)
        _sdDatabase->get_service_ids_of({serviceId}, ids);
    const auto found = ids.find(serviceId);
    return found == ids.end() ? std::string() : found->second;
}

void reception_reporting::make_sampling_decision(std::int32_t serviceId, csw::base::time_spec now)
{
    const PostReceptionReporting* procedure = procedure_of(serviceId);
    if (procedure == nullptr) {
        OZU_ERROR(_logger, "unable to find entry in adp map for service id ", serviceId);
        return;
    }
    const auto found = _reporting_decision_map.find(serviceId);
    if (found == _reporting_decision_map.end()) {
        OZU_ERROR(_logger, "unable to find entry in decision map for service id ", serviceId);
        return;
    }
    reporting_decision& decision = found->second;
    // The draw runs from 1 to 100, so a share of 0 never collects and one of 100 does each time.
    // With a share of 25, a draw of 25 collects and 26 does not.
    const std::uint64_t draw = static_cast<std::uint64_t>(vkosal_rand()) % 100 + 1;
    OZU_INFO(_logger, "reception report random sampling number for service ", serviceId, "... is ", draw);
    // A time of 0 means that nothing has been decided yet. Later calls still draw and log a
    // number, but the first decision stands.
    if (decision.decisionTime == 0) {
        // A share that is not a number never collects.
        decision.shouldCollect = procedure->_samplePercentage >= static_cast<double>(draw);
        if (decision.shouldCollect)
            OZU_DEBUG(_logger, "reception report should collect the report : true");
        else
            OZU_DEBUG(_logger, "reception report should collect the report : false");
        decision.decisionTime = static_cast<std::uint64_t>(now.seconds);
    }
    const std::uint32_t mode = report_mode_of(*procedure);
    // RAck reports are not sampled, so the draw is overruled. The test is on the type and not on
    // `mode`, because an unknown type also maps to the RAck mode but keeps its sampled result.
    if (report_type_of(*procedure) == "RACK")
        decision.shouldCollect = true;

    std::list<std::string> metrics;
    const auto qoe = _serviceToMetricsMap.find(serviceId);
    if (qoe != _serviceToMetricsMap.end() && qoe->second)
        metrics = qoe->second->metricList;
    csw::logging::log_event(ReceptionReportingLogDecision(
        current_time(), get_service_id_string(serviceId), static_cast<std::uint64_t>(serviceId), mode, draw,
        procedure->_offsetTime, whole_percent(procedure->_samplePercentage), metrics));
}

std::int32_t reception_reporting::aggregate_reports(std::int32_t serviceId)
{
    const PostReceptionReporting* procedure = procedure_of(serviceId);
    if (procedure == nullptr) {
        OZU_ERROR(_logger, "unable to find entry in adp map for service id ", serviceId);
        return 0;
    }
    const auto found = _reception_report_service_map.find(serviceId);
    // The size check protects the indexing by queue number below.
    if (found == _reception_report_service_map.end() || found->second.size() != RR_QUEUE_COUNT) {
        OZU_ERROR(_logger, "unable to find entry in reception report service map ", serviceId);
        return 0;
    }
    rr_queues& queues = found->second;
    // Both times stay zero, and are logged so, when a window is already open; only the call that
    // opens one sets them.
    csw::base::time_spec sessionEnd{};
    csw::base::time_spec aggregationEnd{};
    // The window is open while its offset timer is: that timer, not the waiting queue, which a restart or an ADP
    // removal can leave without one.
    if (!has_offset_timer(serviceId)) {
        sessionEnd = current_time();
        aggregationEnd.seconds = seconds_after(sessionEnd.seconds, procedure->_offsetTime);
        OZU_DEBUG(_logger, "reception report schedule the offset timer ", serviceId);
        schedule_timer(serviceId, procedure->_offsetTime, false, false, "", "", WAIT_UPLOAD, true);
        OZU_INFO(_logger, "reception report do not aggregated for service ", serviceId);
    }
    rr_report_queue& active = queues[ACTIVE_REPORT];
    rr_report_queue& waiting = queues[WAIT_OFFSET_EXPIRTY];
    for (const auto& report : active)
        note_report(serviceId, report, WAIT_OFFSET_EXPIRTY);
    // Appended, so reports already waiting from earlier sessions keep their place in front and go
    // with the same window.
    waiting.insert(waiting.end(), active.begin(), active.end());
    OZU_INFO(_logger, "reception report aggregated ", active.size(), "number of reports");
    active.clear();
    // Stored only after both queues have changed, so that what is written does not show a report
    // in the wrong queue or in both.
    store_changes(serviceId);
    csw::logging::log_event(ReceptionReportingAggregateDecision(
        current_time(), get_service_id_string(serviceId), static_cast<std::uint64_t>(serviceId),
        report_mode_of(*procedure), aggregationEnd, sessionEnd));
    return 0;
}

} // namespace ozu
