#include "services/consumption_reporting/consumption_reporting_log_events.h"

namespace ozu {
namespace {

constexpr std::uint16_t cr_packet_id = 18;
constexpr std::uint8_t cr_packet_version = 0;

} // namespace

CrLogEvent::CrLogEvent(const char* class_name, std::string_view tag, std::uint8_t sub_packet, csw::base::time_spec when,
                       const std::string& serviceId, std::uint32_t serviceHandle)
    : packet_event(class_name, tag, {cr_packet_id, sub_packet, cr_packet_version})
{
    _fields.u64("Time stamp: <", when.seconds, " seconds > ")
        .print({"Service ID length: <", serviceId.size(), "> ", "Service ID: <", serviceId, "> "})
        .payload()
        .text(serviceId);
    _fields.u32("Service handle: <", serviceHandle);
}

ConsumptionReportingLogDecision::ConsumptionReportingLogDecision(
    csw::base::time_spec when, const std::string& serviceId, std::uint32_t serviceHandle, std::uint32_t decisionStatus,
    std::uint32_t samplePercentage, std::uint32_t backoffTime, std::uint32_t reportInterval)
    : CrLogEvent("ConsumptionReportingLogDecision", "[ CONSUMPTION_REPORTING_LOG_DECISION_EVENT ]", 0, when, serviceId,
                 serviceHandle)
{
    // The text shows all four in another order than the payload, which leaves out the last two without a decision.
    _fields.u32("Decision Status: <", decisionStatus);
    _fields.print({"Backoff time: <", backoffTime, "> ", "Report Interval: <", reportInterval, "> "});
    _fields.u32("Sample percentage: <", samplePercentage);
    if (decisionStatus != 0)
        _fields.payload().u32(backoffTime).u32(reportInterval);
}

ConsumptionReportingUploadLog::ConsumptionReportingUploadLog(csw::base::time_spec when, const std::string& serviceId,
                                                             std::uint32_t serviceHandle, std::uint32_t requestId,
                                                             const std::string& uri, const std::string& report)
    : CrLogEvent("ConsumptionReportingUploadLog", "[ CONSUMPTION_REPORTING_UPLOAD_LOG_EVENT ]", 1, when, serviceId,
                 serviceHandle)
{
    _fields.u32("Request Id: <", requestId)
        .print({"CR Post Uri length: <", uri.size(), "> ", "CR Post Uri: <", uri, "> "})
        .print({"CR String length: <", report.size(), "> ", "CR String: <", report, "> "})
        .payload()
        .text(uri)
        .text(report);
}

ConsumptionReportUploadStatus::ConsumptionReportUploadStatus(csw::base::time_spec when, const std::string& serviceId,
                                                             std::uint32_t serviceHandle, std::uint32_t requestId,
                                                             std::uint32_t responseCode, std::uint32_t responseStatus)
    : CrLogEvent("ConsumptionReportUploadStatus", "[ CONSUMPTION_REPORTING_UPLOAD_STATUS_EVENT ]", 2, when, serviceId,
                 serviceHandle)
{
    _fields.u32("RequestID: <", requestId)
        .u32("Response Code: <", responseCode)
        .u32("responseStatus: <", responseStatus);
}

} // namespace ozu
