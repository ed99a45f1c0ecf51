#pragma once

#include "foundation/common/csw/logging/events.h"
#include "foundation/common/csw/time_value.h"

#include <cstdint>
#include <string>

// Consumption reporting's diagnostic packets (id 18). Texts have 32-bit lengths and are never cut here.

namespace ozu {

/// Their common part: the time stamp in seconds, then the service's text id.
class CrLogEvent : public csw::logging::packet_event
{
protected:
    CrLogEvent(const char* class_name, std::string_view tag, std::uint8_t sub_packet, csw::base::time_spec when,
               const std::string& serviceId, std::uint32_t serviceHandle);
};

/// Whether the device takes part for the service: status 0 without, 1 with its first report planned. Backoff time
/// and report interval are packed only with status 1.
class ConsumptionReportingLogDecision : public CrLogEvent
{
public:
    ConsumptionReportingLogDecision(csw::base::time_spec when, const std::string& serviceId,
                                    std::uint32_t serviceHandle, std::uint32_t decisionStatus,
                                    std::uint32_t samplePercentage, std::uint32_t backoffTime,
                                    std::uint32_t reportInterval);
};

/// A report has been posted; `report` is the document without the declaration.
class ConsumptionReportingUploadLog : public CrLogEvent
{
public:
    ConsumptionReportingUploadLog(csw::base::time_spec when, const std::string& serviceId, std::uint32_t serviceHandle,
                                  std::uint32_t requestId, const std::string& uri, const std::string& report);
};

/// The answer to a post: status 0 ends the upload, 1 goes on to another URL.
class ConsumptionReportUploadStatus : public CrLogEvent
{
public:
    ConsumptionReportUploadStatus(csw::base::time_spec when, const std::string& serviceId, std::uint32_t serviceHandle,
                                  std::uint32_t requestId, std::uint32_t responseCode, std::uint32_t responseStatus);
};

} // namespace ozu
