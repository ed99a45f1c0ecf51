#include "services/bc_dash_gateway/store/tsb_log_events.h"

namespace ozu {
namespace {

constexpr std::uint16_t tsb_packet_id = 8;
constexpr std::uint8_t tsb_version = 1;
constexpr std::size_t largest_16 = 0xFFFF;

/// A text that its 16-bit length can describe.
std::string_view fit(std::string_view text)
{
    return text.substr(0, largest_16);
}

} // namespace

TSBLogEvent::TSBLogEvent(const char* class_name, std::string_view tag, std::uint8_t sub_packet, std::int64_t seconds,
                         std::string_view seconds_close)
    : packet_event(class_name, tag, {tsb_packet_id, sub_packet, tsb_version})
{
    _fields.u64("Time stamp: <", seconds, seconds_close);
}

TSBLocalMPDUpdate::TSBLocalMPDUpdate(std::int64_t seconds, std::int64_t /*microseconds*/, std::uint32_t reason,
                                     std::int64_t service, double segment_duration, std::uint32_t dash_profile,
                                     std::uint32_t schema_namespace, std::string_view mpd_uri,
                                     std::uint32_t ast_update_method, csw::base::time_spec original_ast,
                                     csw::base::time_spec modified_ast, std::int64_t original_depth,
                                     std::int64_t modified_depth, bool base_url_status, std::string_view base_url,
                                     std::int32_t httpxsdate_state)
    : TSBLogEvent("TSBLocalMPDUpdate", "[ TSB_LOCAL_MPD_UPDATE_EVENT ]", 0, seconds, " seconds > ")
{
    _fields.u8("Reason for update: <", reason).u64("Service handle: <", service);
    _fields.print({"Segment duration: <", segment_duration, "> "}).payload().f64(segment_duration);
    _fields.u8("DASH profile: <", dash_profile)
        .u8("Namespace of XML schema: <", schema_namespace)
        .sized_text("MPD URI length: < ", "MPD URI: <", fit(mpd_uri))
        .u8("Update method for availability start time: <", ast_update_method)
        .u64("Original availability start time: seconds: <", original_ast.seconds, ">")
        .u64("nanoseconds: <", original_ast.nanoseconds)
        .u64("Modified availability start time: seconds: <", modified_ast.seconds, ">")
        .u64("nanoseconds: <", modified_ast.nanoseconds)
        .u64("Original TSB depth: <", original_depth)
        .u64("Modified TSB depth: <", modified_depth)
        .u8("Base URL status: <", base_url_status ? 1 : 0);
    const std::string_view url = fit(base_url);
    _fields.print({"Base URL length: <", url.size(), "> ", "Base URL: <", url, "> "});
    if (base_url_status)
        _fields.payload().text16(url);
    _fields.u8("Httpxsdate state: <", httpxsdate_state);
}

HTTPResponseForUFC::HTTPResponseForUFC(std::int64_t seconds, std::int64_t /*microseconds*/,
                                       std::int64_t request_seconds, std::int64_t /*request_microseconds*/,
                                       std::uint32_t type, std::int64_t service, std::string_view url,
                                       std::uint16_t response_code, std::uint32_t enable_ufc)
    : TSBLogEvent("HTTPResponseForUFC", "[ TSB_HTTP_RESPONSE_FOR_UFC_EVENT ]", 1, seconds, " secs > ")
{
    _fields.u64("Request time stamp: <", request_seconds, " secs > ")
        .u8("Type: <", type)
        .u64("Service handle: <", service)
        .sized_text("URL length: < ", "URL: < ", fit(url))
        .u16("Response code: <", response_code)
        .print({"Enable UFC for DASH: < ", enable_ufc & 0xFFFFu, "> "});
    _fields.payload().u8(enable_ufc);
}

TSBSetup::TSBSetup(std::int64_t seconds, std::int64_t /*microseconds*/, std::int64_t service, std::int64_t config_depth,
                   std::int64_t provisioning_depth, std::int64_t margin_seconds, double margin_percentage,
                   float available_memory, std::int64_t expected_segment_buffer_time)
    : TSBLogEvent("TSBSetup", "[ TSB_SETUP_EVENT ]", 2, seconds, " secs > ")
{
    _fields.u64("Service handle: <", service)
        .u64("TSB config depth: < ", config_depth)
        .u64("TSB provisioning depth: < ", provisioning_depth)
        .u64("TSB margin seconds: <", margin_seconds);
    _fields.print({"TSB margin percentage: < ", margin_percentage, "> "}).payload().f64(margin_percentage);
    _fields.print({"Available memory: <", available_memory, "> "}).payload().f32(available_memory);
    _fields.u64("Expected segment buffer time: < ", expected_segment_buffer_time);
}

DriftMonitoringEvent::DriftMonitoringEvent(std::int64_t seconds, std::int64_t /*microseconds*/, std::int64_t service,
                                           std::uint16_t periodicity, float delay_factor,
                                           csw::base::time_spec reception, csw::base::time_spec adjusted_availability,
                                           std::string_view segment_url, bool segment_found, bool drift_detected,
                                           std::uint64_t segment_duration)
    : TSBLogEvent("DriftMonitoringEvent", "[ DRIFT_MONITORING_EVENT ]", 3, seconds, " seconds > ")
{
    _fields.u64("Service handle: <", service).u16("Drift detection periodicity: <", periodicity);
    _fields.print({"Drift detection delay factor: <", delay_factor, "> "}).payload().f32(delay_factor);
    const std::string_view url = fit(segment_url);
    _fields.u64("Segment reception time: seconds: <", reception.seconds)
        .u64("nanoseconds: <", reception.nanoseconds)
        .u64("Adjusted segment availability time: seconds: <", adjusted_availability.seconds)
        .u64("nanoseconds: <", adjusted_availability.nanoseconds)
        .sized_text("Drift segment URL length: <", "Drift segment URL: <", url)
        .u8("Segment found in MPD: <", segment_found ? 1 : 0)
        .u8("Drift Detected: <", drift_detected ? 1 : 0)
        .u64("Segment duration: <", segment_duration * 1000);
}

} // namespace ozu
