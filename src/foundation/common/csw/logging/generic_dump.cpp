/*
 * Splits a text of any length into numbered pieces and logs each as a packet event stamped with
 * the coordinated time. The clock is a replaceable function pointer shared by all threads, and
 * without a reading the stamp is zero. `generic_dump` reads the time, then `for_each_fragment`
 * calls back once per piece, in order, on the calling thread.
 */
#include "foundation/common/csw/logging/generic_dump.h"

#include <atomic>

namespace csw::logging {
namespace {

constexpr std::size_t fragment_length = 502;

const logger_iface* const _logger = get_logger(ozu::log_tag::ozu_logging);
std::atomic<time_source> the_time_source{nullptr};

} // namespace

void set_time_source(time_source source)
{
    the_time_source = source;
}

std::optional<time_stamp> coordinated_time()
{
    // Loaded once, so the pointer tested is the pointer called even if another thread sets the
    // source to null in between.
    const time_source source = the_time_source;
    return source ? source() : std::nullopt;
}

time_stamp getTimeFromCTS()
{
    const std::optional<time_stamp> now = coordinated_time();
    if (!now) {
        write_bare_line(_logger, level::error, {"getTimeFromCTS() _coordinatedTimeService pointer is nil"});
        return {};
    }
    write_bare_line(_logger, level::info, {"getTimeFromCTS() CurrentTime is  ", now->seconds});
    return *now;
}

void for_each_fragment(const logger_iface* logger, std::string_view text, const fragment_handler& handle)
{
    // An empty text also lands here and still gives one piece, 1 of 1.
    if (text.size() < fragment_length) {
        handle(1, 1, text);
        return;
    }
    // The number and the total travel as 8-bit values, so the cut must come before the total is
    // computed.
    constexpr std::size_t most_fragments = 255;
    if (text.size() > most_fragments * fragment_length) {
        write_bare_line(logger, level::error,
                        {"Dumped only the first ", most_fragments * fragment_length, " bytes of ", text.size()});
        text = text.substr(0, most_fragments * fragment_length);
    }
    // Rounds up: 1200 bytes give (1200 + 501) / 502 = 3 pieces, of 502, 502 and 196 bytes.
    const std::size_t total = (text.size() + fragment_length - 1) / fragment_length;
    write_bare_line(logger, level::debug, {"Total fragments = ", total, "Total length of log_message = ", text.size()});
    for (std::size_t index = 0; index < total; ++index) {
        const std::string_view piece = text.substr(index * fragment_length, fragment_length);
        const bool whole = piece.size() == fragment_length;
        write_bare_line(logger, level::debug,
                        {whole ? "Fragment #" : "Partial fragment #", whole ? index : total,
                         " length of fragment = ", piece.size()});
        handle(static_cast<std::uint8_t>(index + 1), static_cast<std::uint8_t>(total), piece);
    }
}

void generic_dump(std::uint8_t text_level, std::string_view text)
{
    // Read once before the split, so that the pieces of one dump share a stamp.
    const time_stamp now = getTimeFromCTS();
    for_each_fragment(_logger, text, [&](std::uint8_t number, std::uint8_t total, std::string_view piece) {
        log_event(ozu::GenericDumpLogEvent(now, number, total, text_level, piece));
    });
}

} // namespace csw::logging

namespace ozu {

constexpr std::uint16_t generic_dump_packet_id = 17;

// The null class name keeps `pack` from writing its DEBUG lines for each fragment.
GenericDumpLogEvent::GenericDumpLogEvent(csw::logging::time_stamp when, std::uint8_t fragment, std::uint8_t total,
                                         std::uint8_t text_level, std::string_view message)
    : packet_event(nullptr, "[GENERIC_DUMP_EVENT]", {generic_dump_packet_id, 0, 0})
{
    _level = text_level;
    // The message length is added by `print` to the text alone, since `text` already packs a
    // length ahead of the message.
    _fields.u64("Time stamp: <", when.seconds, " secs > ")
        .u64("Time stamp: <", when.nanoseconds, " nsecs > ")
        .u8("Fragment number: <", fragment, " > ")
        .u8("Total fragments: <", total, " > ")
        .print({"Generic message length: <", message.size(), " > "})
        .text("Generic message:", message);
}

} // namespace ozu
