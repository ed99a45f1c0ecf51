#pragma once

#include "foundation/common/csw/logging/events.h"
#include "foundation/common/csw/net/ipaddress.h"

#include <cstdint>
#include <string>

// The diagnostic events of the application interface. Each opens its payload with the same header: version, sub
// packet id, time stamp, source address and app instance id. Diagnostic tools read the payloads, so every byte is
// fixed.

namespace adp {

/// The packet ids of the three families: what belongs to no service, streaming and file delivery.
inline constexpr std::uint8_t common_packet = 6;
inline constexpr std::uint8_t streaming_packet = 7;
inline constexpr std::uint8_t fd_packet = 9;

/// A time as seconds and microseconds within the second.
struct I1TimeStamp
{
    std::int64_t tv_sec = 0;
    std::int64_t tv_usec = 0;
};

/// Writes the header; a family's event then adds its own fields to `_fields`.
class I1LogEvent : public csw::logging::packet_event
{
protected:
    enum class id_length
    {
        bits16,
        bits32
    };

    /// An IPv4 source takes eight bytes, its value with the first octet most significant; any other sixteen.
    I1LogEvent(const char* class_name, std::string_view tag, ids identity, std::uint64_t seconds,
               std::uint64_t microseconds, const ipaddress& source, const std::string& appInstanceId,
               id_length length = id_length::bits16);

    /// The low 16 bits of the length and the first 256 bytes: the URIs of the list events.
    static void pack_capped(csw::base::record_writer out, const std::string& text);
};

/// Packet 6: what belongs to no service.
class I1CommonLogEvent : public I1LogEvent
{
protected:
    I1CommonLogEvent(const char* class_name, std::string_view tag, std::uint8_t sub_packet, std::uint64_t seconds,
                     std::uint64_t microseconds, const ipaddress& source, const std::string& appInstanceId,
                     id_length length = id_length::bits16);
};

/// Packet 7: streaming services.
class I1StreamingLogEvent : public I1LogEvent
{
protected:
    I1StreamingLogEvent(const char* class_name, std::string_view tag, std::uint8_t sub_packet, std::uint64_t seconds,
                        std::uint64_t microseconds, const ipaddress& source, const std::string& appInstanceId);
};

/// Packet 9: file delivery.
class I1FDLogEvent : public I1LogEvent
{
protected:
    I1FDLogEvent(const char* class_name, std::string_view tag, std::uint8_t sub_packet, std::uint64_t seconds,
                 std::uint64_t microseconds, const ipaddress& source, const std::string& appInstanceId);
};

} // namespace adp
