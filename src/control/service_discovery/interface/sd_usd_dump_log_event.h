#pragma once

#include "foundation/common/csw/logging/events.h"

#include <cstdint>
#include <string_view>

namespace ozu {

/// The events of packet 14, which carry the text of a received file.
class SDUSDLogEvent : public csw::logging::packet_event
{
protected:
    SDUSDLogEvent(const char* class_name, std::string_view tag, uint8_t sub_packet_id, uint64_t seconds);
};

/// One fragment of a text, counted from 1.
class SDUSDDumpLogEvent : public SDUSDLogEvent
{
public:
    SDUSDDumpLogEvent(uint64_t seconds, uint64_t microseconds, uint8_t fragment, uint8_t total,
                      std::string_view message);
};

/// Logs a text of any length as `SDUSDDumpLogEvent`s of at most 502 bytes. `logger` hears of the cuts.
void log_usd_dump(const csw::logging::logger_iface* logger, uint64_t seconds, std::string_view text);

} // namespace ozu
