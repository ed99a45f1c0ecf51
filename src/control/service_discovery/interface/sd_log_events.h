#pragma once

#include "control/service_discovery/interface/tmgi_set.h"
#include "foundation/common/csw/logging/events.h"
#include "foundation/common/csw/net/ipaddress.h"

#include <cstdint>
#include <set>
#include <string_view>

// The diagnostic packets of service discovery. Each begins with the time of the occurrence, of which only the seconds
// since 1970 are kept. The layouts are those that the reader of the diagnostic channel expects.

namespace ozu {

/// The events of packet 3, about the bootstrap file.
class SDBootstrapLogEvent : public csw::logging::packet_event
{
protected:
    SDBootstrapLogEvent(const char* class_name, std::string_view tag, uint8_t sub_packet_id, uint64_t seconds);
};

/// The events of packet 4, about the announcement.
class SDLogEvent : public csw::logging::packet_event
{
protected:
    SDLogEvent(const char* class_name, std::string_view tag, uint8_t sub_packet_id, uint64_t seconds);
};

class BootstrapHTTPLogEvent : public SDBootstrapLogEvent
{
public:
    BootstrapHTTPLogEvent(uint64_t seconds, uint64_t microseconds, uint64_t request_seconds,
                          uint64_t request_microseconds, std::string_view uri, uint16_t response_code,
                          std::string_view apn);
};

class BootstrapReceptionStatusLogEvent : public SDBootstrapLogEvent
{
public:
    enum reception_status : uint32_t
    {
        received = 0,
        download_failed = 1
    };

    BootstrapReceptionStatusLogEvent(uint64_t seconds, uint64_t microseconds, uint32_t status, std::string_view uri,
                                     uint8_t http_retries);
};

class BootstrapSuccessfulParsingLogEvent : public SDBootstrapLogEvent
{
public:
    /// `ip_version` is 4 or 6. The port of `address` is not used.
    BootstrapSuccessfulParsingLogEvent(uint64_t seconds, uint64_t microseconds, std::string_view uri,
                                       std::string_view apn, uint64_t wakeup_duration, uint32_t file_type,
                                       uint64_t file_receive_wait_time, uint8_t ip_version,
                                       const ipaddressport& address, uint16_t port, const tmgi_set& tmgis,
                                       bool available);
};

class BootstrapFailedParsingLogEvent : public SDBootstrapLogEvent
{
public:
    BootstrapFailedParsingLogEvent(uint64_t seconds, uint64_t microseconds, std::string_view uri,
                                   std::string_view message);
};

class SDSuccessfulReceptionLogEvent : public SDLogEvent
{
public:
    enum reception_status : uint32_t
    {
        over_broadcast = 0,
        downloaded_before = 1,
        over_unicast = 2,
        not_modified = 3
    };

    /// The file is described only if it has just been received. `content_type` is 1 for gzip, else 0.
    SDSuccessfulReceptionLogEvent(uint64_t seconds, uint64_t microseconds, uint32_t status, std::string_view file_name,
                                  uint32_t content_type, uint64_t file_size, std::string_view md5);
};

class SDFailedReceptionLogEvent : public SDLogEvent
{
public:
    SDFailedReceptionLogEvent(uint64_t seconds, uint64_t microseconds, uint32_t error_code, uint64_t wakeup_duration,
                              uint8_t retries, uint64_t unicast_wakeup_duration);
};

class SDSuccessfulParsingLogEvent : public SDLogEvent
{
public:
    SDSuccessfulParsingLogEvent(uint64_t seconds, uint64_t microseconds, std::string_view file_name,
                                uint16_t added_streaming, uint16_t added_fd, uint16_t deleted_streaming,
                                uint16_t deleted_fd, uint16_t total_streaming, uint16_t total_fd);
};

class SDFailedParsingLogEvent : public SDLogEvent
{
public:
    SDFailedParsingLogEvent(uint64_t seconds, uint64_t microseconds, std::string_view file_name,
                            std::string_view message);
};

/// What an in-band update carries, as its two events say it.
enum sd_inband_content : uint32_t
{
    INBAND_OTHER = 0,
    INBAND_SCHEDULE = 1,
    INBAND_MPD = 2,
    INBAND_ADP = 3
};

class SDSuccessfulParsingInbandLogEvent : public SDLogEvent
{
public:
    SDSuccessfulParsingInbandLogEvent(uint64_t seconds, uint64_t microseconds, uint32_t content_type,
                                      std::string_view uri, uint64_t fragment_version, uint32_t service_handle,
                                      std::string_view service_id);
};

class SDFailedParsingInbandLogEvent : public SDLogEvent
{
public:
    SDFailedParsingInbandLogEvent(uint64_t seconds, uint64_t microseconds, uint32_t content_type, std::string_view uri,
                                  uint64_t fragment_version, std::string_view message);
};

class SDConvertISFromBase64ToBinaryLogEvent : public SDLogEvent
{
public:
    /// `status` is 0 when the init segment was decoded, and 1 when not.
    SDConvertISFromBase64ToBinaryLogEvent(uint64_t seconds, uint64_t microseconds, uint32_t status,
                                          std::string_view uri);
};

} // namespace ozu
