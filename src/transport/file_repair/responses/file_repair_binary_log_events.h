#pragma once

#include "foundation/common/csw/logging/events.h"
#include "foundation/common/csw/time_value.h"

#include <cstdint>
#include <string>

// File repair's packets for the modem's diagnostic channel: packet id 11, version 1. Only the seconds of a time
// stamp are kept, and texts longer than 65535 bytes are cut.

namespace ozu {

class FileRepairLogEvent : public csw::logging::packet_event
{
protected:
    FileRepairLogEvent(const char* class_name, std::string_view tag, std::uint8_t sub_packet, csw::base::time_spec when,
                       std::string_view time_close);
};

/// An accepted repair request and its back-off.
class FileRepairScheduleDecision : public FileRepairLogEvent
{
public:
    FileRepairScheduleDecision(csw::base::time_spec when, const std::string& serviceId, std::uint64_t serviceHandle,
                               const std::string& fileUri, const std::string& md5, std::uint64_t receivedPercent,
                               double threshold, std::uint64_t fdtExpiry, std::uint64_t offsetTime,
                               std::uint64_t randomTimePeriod, std::uint64_t backoffTime);
};

/// A pending repair that has been cancelled.
class FileRepairCancelDecision : public FileRepairLogEvent
{
public:
    FileRepairCancelDecision(csw::base::time_spec when, std::uint32_t reasonCode, const std::string& serviceId,
                             std::uint64_t serviceHandle, const std::string& fileUri);
};

/// An HTTP answer to a repair request. The byte-range fields are packed only for file repair type 2.
class FileRepairHTTPResponse : public FileRepairLogEvent
{
public:
    FileRepairHTTPResponse(csw::base::time_spec when, csw::base::time_spec requestTime, const std::string& serviceId,
                           std::uint64_t serviceHandle, const std::string& fileUri, std::uint16_t responseCode,
                           const std::string& apn, std::int32_t fileRepairType, csw::base::time_spec availabilityTime,
                           const std::string& baseUrl, const std::string& byteRangeLocationUri,
                           const std::string& requestByteRange);
};

/// The end of a repair: status 0 for success, else the failure reason.
class FileRepairSummary : public FileRepairLogEvent
{
public:
    FileRepairSummary(csw::base::time_spec when, std::uint32_t status, const std::string& serviceId,
                      std::uint64_t serviceHandle, const std::string& fileUri, std::uint8_t httpRetries,
                      std::uint64_t retryInterval, double threshold, bool fullFileRepairEnable);
};

} // namespace ozu
