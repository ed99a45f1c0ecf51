#pragma once

#include "foundation/common/csw/logging/events.h"
#include "foundation/common/csw/time_value.h"

#include <cstdint>
#include <string>
#include <string_view>

// The DASH gateway's diagnostic events: packet 8, read by tools outside the system. Integers are packed in host
// byte order at the widths below; a text is a 16-bit length and its bytes, at most 65535 of them.

namespace ozu {

/// The family's base: ids, version and the time stamp, whose microseconds are neither printed nor packed.
class TSBLogEvent : public csw::logging::packet_event
{
protected:
    /// `seconds_close` ends the printed time stamp: " secs > " or " seconds > ".
    TSBLogEvent(const char* class_name, std::string_view tag, std::uint8_t sub_packet, std::int64_t seconds,
                std::string_view seconds_close);
};

/// How the local MPD of a service was rewritten, sub-packet 0. The codes are packed in one byte each.
class TSBLocalMPDUpdate : public TSBLogEvent
{
public:
    /// The base URL is packed only when `base_url_status` is set, and always printed.
    TSBLocalMPDUpdate(std::int64_t seconds, std::int64_t microseconds, std::uint32_t reason, std::int64_t service,
                      double segment_duration, std::uint32_t dash_profile, std::uint32_t schema_namespace,
                      std::string_view mpd_uri, std::uint32_t ast_update_method, csw::base::time_spec original_ast,
                      csw::base::time_spec modified_ast, std::int64_t original_depth, std::int64_t modified_depth,
                      bool base_url_status, std::string_view base_url, std::int32_t httpxsdate_state);
};

/// The answer to one fetch of the unicast fallback, sub-packet 1. Only the seconds of the times are printed and
/// packed.
class HTTPResponseForUFC : public TSBLogEvent
{
public:
    /// `type` is 1 when more than two segments were missed; `enable_ufc` is the fetch kind, 1 or 2.
    HTTPResponseForUFC(std::int64_t seconds, std::int64_t microseconds, std::int64_t request_seconds,
                       std::int64_t request_microseconds, std::uint32_t type, std::int64_t service,
                       std::string_view url, std::uint16_t response_code, std::uint32_t enable_ufc);
};

/// The limits that sized a service's time-shift buffer, sub-packet 2; always 62 bytes.
class TSBSetup : public TSBLogEvent
{
public:
    /// `available_memory` in MiB.
    TSBSetup(std::int64_t seconds, std::int64_t microseconds, std::int64_t service, std::int64_t config_depth,
             std::int64_t provisioning_depth, std::int64_t margin_seconds, double margin_percentage,
             float available_memory, std::int64_t expected_segment_buffer_time);
};

/// A segment that arrived out of step with the MPD's availability start time, sub-packet 3.
class DriftMonitoringEvent : public TSBLogEvent
{
public:
    /// `segment_duration` in whole seconds; it is printed and packed in milliseconds.
    DriftMonitoringEvent(std::int64_t seconds, std::int64_t microseconds, std::int64_t service,
                         std::uint16_t periodicity, float delay_factor, csw::base::time_spec reception,
                         csw::base::time_spec adjusted_availability, std::string_view segment_url, bool segment_found,
                         bool drift_detected, std::uint64_t segment_duration);
};

} // namespace ozu
