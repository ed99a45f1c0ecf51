#pragma once

#include "foundation/common/csw/logging/events.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace csw::logging {

/// Time since the Unix epoch.
struct time_stamp
{
    std::uint64_t seconds = 0;
    std::uint64_t nanoseconds = 0;
};

/// Reads the coordinated time service, on any thread; gives nothing while there is none.
using time_source = std::optional<time_stamp> (*)();

/// Hands in the clock of `getTimeFromCTS`; null takes it away.
void set_time_source(time_source source);

/// Nothing while there is no time service.
std::optional<time_stamp> coordinated_time();

/// The coordinated time, or zero and an ERROR line without it.
time_stamp getTimeFromCTS();

using fragment_handler = std::function<void(std::uint8_t number, std::uint8_t total, std::string_view piece)>;

/// Cuts a text into the pieces that dump packets carry, numbered from 1, and tells `logger` of them at DEBUG. A packet
/// numbers at most 255 pieces, so a longer text gives the first 255 and one ERROR line that tells how much was left.
void for_each_fragment(const logger_iface* logger, std::string_view text, const fragment_handler& handle);

/// Logs a text of any length as `ozu::GenericDumpLogEvent`s of at most 502 bytes, all with one time stamp.
void generic_dump(std::uint8_t text_level, std::string_view text);

} // namespace csw::logging

namespace ozu {

/// One fragment of a `generic_dump`, counted from 1.
class GenericDumpLogEvent : public csw::logging::packet_event
{
public:
    GenericDumpLogEvent(csw::logging::time_stamp when, std::uint8_t fragment, std::uint8_t total,
                        std::uint8_t text_level, std::string_view message);
};

} // namespace ozu
