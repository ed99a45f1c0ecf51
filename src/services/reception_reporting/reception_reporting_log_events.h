#pragma once

#include "foundation/common/csw/logging/events.h"
#include "foundation/common/csw/time_value.h"

#include <cstdint>
#include <list>
#include <string>

// Reception reporting's diagnostic packets (id 12). Texts and the metric count have 16-bit lengths; a longer text
// is cut at 65535 bytes, and only the first 65535 metric names are packed.

namespace ozu {

/// Their common part: version 0, the sub packet id and the time stamp in seconds.
class RRLogEvent : public csw::logging::packet_event
{
protected:
    RRLogEvent(const char* class_name, std::string_view tag, std::uint8_t sub_packet, csw::base::time_spec when);
};

/// A sampling decision at a session stop. `reportType`: 0 RACK, 1 STAR-ONLY, 2 STAR-ALL.
class ReceptionReportingLogDecision : public RRLogEvent
{
public:
    ReceptionReportingLogDecision(csw::base::time_spec when, const std::string& serviceId, std::uint64_t serviceHandle,
                                  std::uint32_t reportType, std::uint64_t randomNumber, std::uint64_t backoffTime,
                                  std::uint64_t samplePercentage, const std::list<std::string>& metrics);
};

/// The reports of a stopped session joined a reporting window; both times are 0 when the window was open already.
class ReceptionReportingAggregateDecision : public RRLogEvent
{
public:
    ReceptionReportingAggregateDecision(csw::base::time_spec when, const std::string& serviceId,
                                        std::uint64_t serviceHandle, std::uint32_t reportType,
                                        csw::base::time_spec aggregationEnd, csw::base::time_spec sessionEnd);
};

/// One post of a report file.
class ReceptionReportingUploadAttempt : public RRLogEvent
{
public:
    ReceptionReportingUploadAttempt(csw::base::time_spec when, const std::string& serviceId,
                                    std::uint64_t serviceHandle, std::uint32_t reportType, const std::string& uri,
                                    std::uint64_t offsetTime, std::uint64_t randomTimePeriod,
                                    const std::string& accessPoint);
};

/// How an upload ended: status 0 delivered, 1 given up.
class ReceptionReportingSummary : public RRLogEvent
{
public:
    ReceptionReportingSummary(csw::base::time_spec when, std::uint32_t status, csw::base::time_spec requestTime,
                              const std::string& serviceId, std::uint64_t serviceHandle, std::uint8_t retries,
                              std::uint64_t retryInterval);
};

} // namespace ozu
