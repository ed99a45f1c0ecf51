/*
 * Writes a text to the log as a run of numbered events. `log_usd_dump` has the text cut and logs
 * one event for each piece, and the constructors add the fields in the order they appear, the base
 * class's time stamp first.
 */
#include "control/service_discovery/interface/sd_usd_dump_log_event.h"

#include "foundation/common/csw/logging/generic_dump.h"

namespace ozu {

constexpr uint16_t usd_packet_id = 14;

SDUSDLogEvent::SDUSDLogEvent(const char* class_name, std::string_view tag, uint8_t sub_packet_id, uint64_t seconds)
    : packet_event(class_name, tag, {usd_packet_id, sub_packet_id, 0})
{
    _fields.u64("Time stamp: <", seconds, " secs > ");
}

SDUSDDumpLogEvent::SDUSDDumpLogEvent(uint64_t seconds, uint64_t, uint8_t fragment, uint8_t total,
                                     std::string_view message)
    : SDUSDLogEvent("SDUSDDumpLogEvent", "[ SD_USD_DUMP_EVENT ]", 0, seconds)
{
    // The length is that of this fragment, not of the whole text.
    _fields.u8("Fragment number: <", fragment, " > ")
        .u8("Total fragments: <", total, " > ")
        .print({"USD message length: <", message.size(), " > "})
        .text("USD message:", message);
}

void log_usd_dump(const csw::logging::logger_iface* logger, uint64_t seconds, std::string_view text)
{
    // All pieces carry the same `seconds`, and with their number and total they can be put
    // together again. A text of 1100 bytes needs at least three.
    csw::logging::for_each_fragment(logger, text, [seconds](uint8_t number, uint8_t total, std::string_view piece) {
        csw::logging::log_event(SDUSDDumpLogEvent(seconds, 0, number, total, piece));
    });
}

} // namespace ozu
