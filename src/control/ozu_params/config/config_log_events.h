#pragma once

#include "control/ozu_params/interface/plmn_data.h"
#include "foundation/common/csw/logging/events.h"

#include <cstdint>
#include <list>
#include <string_view>

// What becomes of the configuration and provisioning files. Of a time stamp only the seconds are written, of a
// parsing message only the first 500 bytes, and of a PLMN list only the first 65535, the rest costing one WARN line.

namespace ozu {

enum ConfigRequestType : uint32_t
{
    CONFIG_REQUEST = 0,
    CONFIG_CARRIER_REQUEST = 1,
};

/// The events of packet 15.
class ConfigLogEvent : public csw::logging::packet_event
{
public:
    /// The statuses of the two update reports.
    static constexpr uint32_t FILE_TAKEN = 0;
    static constexpr uint32_t FILE_NOT_TAKEN = 1;

protected:
    ConfigLogEvent(const char* class_name, std::string_view tag, uint8_t sub_packet_id, int64_t seconds);
};

class ConfigReceiveLogEvent : public ConfigLogEvent
{
public:
    ConfigReceiveLogEvent(int64_t seconds, int64_t fraction, ConfigRequestType type, std::string_view fileURI);
};

class ConfigSuccessfulParsingLogEvent : public ConfigLogEvent
{
public:
    ConfigSuccessfulParsingLogEvent(int64_t seconds, int64_t fraction, ConfigRequestType type, std::string_view fileURI,
                                    float schemaVersion);
};

class ConfigFailedParsingLogEvent : public ConfigLogEvent
{
public:
    ConfigFailedParsingLogEvent(int64_t seconds, int64_t fraction, ConfigRequestType type, std::string_view fileURI,
                                std::string_view parsingMessage, float schemaVersion);
};

class ProvisioningSuccessfulParsingLogEvent : public ConfigLogEvent
{
public:
    ProvisioningSuccessfulParsingLogEvent(int64_t seconds, int64_t fraction, std::string_view fullFileName);
};

class ProvisioningFailedParsingLogEvent : public ConfigLogEvent
{
public:
    ProvisioningFailedParsingLogEvent(int64_t seconds, int64_t fraction, std::string_view fullFileName,
                                      std::string_view parsingMessage);
};

class ProvisioningUpdateReportLogEvent : public ConfigLogEvent
{
public:
    ProvisioningUpdateReportLogEvent(int64_t seconds, int64_t fraction, uint32_t status,
                                     const std::list<PLMNData>& plmnList, uint64_t simMCC, uint64_t simMNC);
};

class ConfigUpdateReportLogEvent : public ConfigLogEvent
{
public:
    ConfigUpdateReportLogEvent(int64_t seconds, int64_t fraction, uint32_t status, const std::list<PLMNData>& plmnList,
                               uint64_t simMCC, uint64_t simMNC);
};

} // namespace ozu
