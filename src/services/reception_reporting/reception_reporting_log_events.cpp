/*
 * Builds reception reporting's four diagnostic packets, each completely in its constructor.
 * `RRLogEvent` sets up the packet's identity and writes the time stamp, then the derived
 * constructor adds its own fields through chained calls on `_fields`, so the order of the calls is
 * the order of the fields. Texts pass through `fitted` first, which keeps a printed length in step
 * with the text that it describes.
 */
#include "services/reception_reporting/reception_reporting_log_events.h"

#include <limits>

namespace ozu {
namespace {

constexpr std::uint16_t rr_packet_id = 12;
constexpr std::uint8_t rr_packet_version = 0;
constexpr std::size_t longest_field = std::numeric_limits<std::uint16_t>::max();

/// What a 16-bit length can carry.
std::string_view fitted(const std::string& text)
{
    // A shorter text comes back whole, while one of 70000 bytes gives its first 65535; the cut
    // counts bytes and may split a multi-byte character. The view points into `text`, which must
    // outlive it.
    return std::string_view(text).substr(0, longest_field);
}

/// The decision's metric list: "[ < Length of metric name: 11> <Metric name: OBJECT_LOSS> ]" for each.
template <typename Metrics>
std::string metric_text(const Metrics& metrics)
{
    // Entries follow each other without a separator, and an empty list gives an empty text.
    std::string text;
    for (const auto& name : metrics)
        csw::base::append(
            text, {"[ ", "< Length of metric name: ", fitted(name).size(), "> <Metric name: ", fitted(name), "> ]"});
    return text;
}

} // namespace

// `sub_packet` tells the four packets apart (0 to 3 below), so a new one needs a number of its
// own.
RRLogEvent::RRLogEvent(const char* class_name, std::string_view tag, std::uint8_t sub_packet, csw::base::time_spec when)
    : packet_event(class_name, tag, {rr_packet_id, sub_packet, rr_packet_version})
{
    // Base constructors run first, so the time stamp comes before the fields of any derived
    // packet. The part of the time below a second is dropped.
    _fields.u64("Time stamp: <", when.seconds, " seconds > ");
}

ReceptionReportingLogDecision::ReceptionReportingLogDecision(csw::base::time_spec when, const std::string& serviceId,
                                                             std::uint64_t serviceHandle, std::uint32_t reportType,
                                                             std::uint64_t randomNumber, std::uint64_t backoffTime,
                                                             std::uint64_t samplePercentage,
                                                             const std::list<std::string>& metrics)
    : RRLogEvent("ReceptionReportingLogDecision", "[ RECEPTION_REPORTING_LOG_DECISION_EVENT ]", 0, when)
{
    // The count, the printed list and the packed names below all use `kept`; taking one of them
    // from `metrics` would make them disagree once the list is cut.
    const auto kept = csw::logging::fitting<std::uint16_t>(metrics, "metrics");
    _fields.sized_text("Service ID length: <", "Service ID: <", fitted(serviceId))
        .u64("Service handle: <", serviceHandle)
        .u8("Report type: <", reportType)
        .u64("Random number: <", randomNumber)
        .u64("Backoff time: <", backoffTime)
        .u64("Sample percentage: < ", samplePercentage)
        .u16("Number of metrics: <", kept.size())
        .print({"Metrics: <", metric_text(kept), ">"});
    // The names are packed after the fixed fields, in the order of the printed list. The count
    // written above tells a reader how many to expect: for two metrics, 2 and then two names. With
    // no metrics nothing is added here.
    auto payload = _fields.payload();
    for (const auto& name : kept)
        payload.text16(fitted(name));
}

ReceptionReportingAggregateDecision::ReceptionReportingAggregateDecision(
    csw::base::time_spec when, const std::string& serviceId, std::uint64_t serviceHandle, std::uint32_t reportType,
    csw::base::time_spec aggregationEnd, csw::base::time_spec sessionEnd)
    : RRLogEvent("ReceptionReportingAggregateDecision", "[ RECEPTION_REPORTING_AGGREGATE_DECISION_EVENT ]", 1, when)
{
    // Both end times are written in whole seconds, like the time stamp.
    _fields.sized_text("Service ID length: <", "Service ID: <", fitted(serviceId))
        .u64("Service handle: <", serviceHandle)
        .u8("Report type: <", reportType)
        .u64("Aggregation end time: <", aggregationEnd.seconds, " secs > ")
        .u64("Session end time: <", sessionEnd.seconds, " secs > ");
}

ReceptionReportingUploadAttempt::ReceptionReportingUploadAttempt(
    csw::base::time_spec when, const std::string& serviceId, std::uint64_t serviceHandle, std::uint32_t reportType,
    const std::string& uri, std::uint64_t offsetTime, std::uint64_t randomTimePeriod, const std::string& accessPoint)
    : RRLogEvent("ReceptionReportingUploadAttempt", "[ RECEPTION_REPORTING_UPLOAD_ATTEMPT_EVENT ]", 2, when)
{
    // The URI's length is taken after the cut, so a URI of 70000 bytes is shown with length 65535.
    // The access point is cut the same way, but no length is printed for it here.
    _fields.sized_text("Service ID length: <", "Service ID: <", fitted(serviceId))
        .u64("Service handle: <", serviceHandle)
        .u8("Report type: <", reportType)
        .print({"Post reception report URI length: <", fitted(uri).size(), " > "})
        .text("Post reception report URI: <", fitted(uri), " > ")
        .u64("Offset time: <", offsetTime)
        .u64("Random time period: <", randomTimePeriod)
        .text("Access point node: <", fitted(accessPoint));
}

ReceptionReportingSummary::ReceptionReportingSummary(csw::base::time_spec when, std::uint32_t status,
                                                     csw::base::time_spec requestTime, const std::string& serviceId,
                                                     std::uint64_t serviceHandle, std::uint8_t retries,
                                                     std::uint64_t retryInterval)
    : RRLogEvent("ReceptionReportingSummary", "[ RECEPTION_REPORTING_SUMMARY_EVENT ]", 3, when)
{
    // The request time is a separate value from the packet's own time stamp, which the base has
    // already written. `retries` is 8 bits wide in the signature, so a caller's wider count is
    // narrowed before it gets here: 256 would arrive as 0.
    _fields.u8("Status: <", status)
        .u64("Request time stamp: <", requestTime.seconds, " secs > ")
        .sized_text("Service ID length: <", "Service ID: <", fitted(serviceId))
        .u64("Service handle: <", serviceHandle)
        .u8("No of HTTP retries: <", retries)
        .u64("Retry interval: <", retryInterval);
}

} // namespace ozu
