/*
 * Gives events their text form and their payload, which are built during construction so that
 * `to_string` and `pack` only hand back finished strings. Each field call on `event_fields`
 * appends to the printed text, to the packed bytes or to both, so the order of the calls is the
 * layout of the packet. The `packet_event` constructor writes the common head first, and derived
 * constructors append after it.
 */
#include "foundation/common/csw/logging/events.h"

#include <charconv>
#include <iterator>
#include <limits>
#include <ostream>

namespace csw::logging {

text_event::text_event(base::text_pieces text, std::string label) : _label(std::move(label))
{
    base::append(_text, text);
}

std::ostream& text_event::to_string(std::ostream& out) const
{
    return out << _text;
}

std::size_t entries_that_fit(std::size_t size, std::uint64_t reach, std::string_view what)
{
    // A size equal to the reach still fits: with a reach of 255, 255 entries pass silently, while
    // 300 return 255 and report 45 left out.
    if (size <= reach)
        return size;
    static const logger_iface* const logger = get_logger(ozu::log_tag::ozu_kordi);
    OZU_WARN(logger, "A log packet counts at most ", reach, " ", what, ": ", size - reach, " of ", size,
             " were left out of it");
    return static_cast<std::size_t>(reach);
}

event_fields& event_fields::text(std::string_view open, std::string_view value, std::string_view close)
{
    payload().text16(value);
    return print({open, value, close});
}

event_fields& event_fields::sized_text(std::string_view open_length, std::string_view open, std::string_view value,
                                       std::string_view close)
{
    // The length is only printed here; the packed one comes from `text`, so packing it here too
    // would shift the fields that follow.
    return print({open_length, value.size(), close}).text(open, value, close);
}

event_fields& event_fields::print(base::text_pieces pieces)
{
    base::append(_printed, pieces);
    return *this;
}

namespace {

std::size_t digits_of(unsigned long long number)
{
    // Starts at one because zero still prints a digit.
    std::size_t digits = 1;
    for (; number >= 10; number /= 10)
        ++digits;
    return digits;
}

template <typename Number>
void append_bracketed(std::string& out, Number number)
{
    // Room for 19 digits and four more characters: the longest number takes 20, sign included, and
    // the brackets two. `to_chars` is kept off the last place, which leaves space for the closing
    // bracket.
    char text[2 + std::numeric_limits<unsigned long long>::digits10 + 2];
    text[0] = '[';
    char* end = std::to_chars(text + 1, std::end(text) - 1, number).ptr;
    *end++ = ']';
    out.append(text, static_cast<std::size_t>(end - text));
}

} // namespace

std::size_t event_fields::bracketed_length(long long number)
{
    // The magnitude of the most negative number is one past the largest positive one.
    const unsigned long long magnitude =
        number < 0 ? 0ULL - static_cast<unsigned long long>(number) : static_cast<unsigned long long>(number);
    // Must agree with what `append_bracketed` writes, as `items` reserves by it: -12 gives 2 + 1 +
    // 2 = 5, for "[-12]".
    return 2 + (number < 0 ? 1 : 0) + digits_of(magnitude);
}

std::size_t event_fields::bracketed_length(unsigned long long number)
{
    return 2 + digits_of(number);
}

void event_fields::print_bracketed(long long number)
{
    append_bracketed(_printed, number);
}

void event_fields::print_bracketed(unsigned long long number)
{
    append_bracketed(_printed, number);
}

event_fields& event_fields::pack_and_print(integer_writer write, base::field_integer value, base::text_pieces pieces)
{
    (payload().*write)(value);
    return print(pieces);
}

packet_event::packet_event(const char* class_name, std::string_view tag, ids identity) : _class_name(class_name)
{
    _packetID = identity.packet;
    _subPacketID = identity.sub_packet;
    _version = identity.version;
    _fields.print({tag, "Packet ID: <", _packetID, "> ", "Sub packet ID: <", _subPacketID, "> "});
    // The payload takes the version before the sub packet id, the reverse of the text. The packet
    // id is not packed; `log_event` passes it beside the payload.
    _fields.u8("Version: <", _version).payload().u8(_subPacketID);
}

std::ostream& packet_event::to_string(std::ostream& out) const
{
    return out << _fields.printed();
}

std::string packet_event::pack() const
{
    static const logger_iface* const logger = get_logger(ozu::log_tag::ozu_kordi);
    if (_class_name) {
        OZU_DEBUG(logger, " ", _class_name, "::pack() ");
        OZU_DEBUG(logger, " ", _class_name, ":: binary blob length", _fields.packed().size());
    }
    return _fields.packed();
}

} // namespace csw::logging
