#pragma once

#include "foundation/common/csw/concat.h"
#include "foundation/common/csw/logging/base_event.h"
#include "foundation/common/csw/record.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

// Bases that make an event no more than its constructor.

namespace csw::logging {

/// An event for the text log alone.
///
///     sd_notify_event::sd_notify_event(int type) : text_event({"[SD_NOTIFY_EVENT]", "notification type:", type}) {}
class text_event : public base_event
{
public:
    explicit text_event(base::text_pieces text, std::string label = {});

    std::ostream& to_string(std::ostream& out) const override;
    std::string label() const override { return _label; }

protected:
    std::string _text;

private:
    std::string _label;
};

/// The leading entries of a list, walked as the list itself is.
template <typename Iterator>
class leading_entries
{
public:
    leading_entries(Iterator first, Iterator last, std::size_t count) : _first(first), _last(last), _count(count) {}

    Iterator begin() const { return _first; }
    Iterator end() const { return _last; }
    std::size_t size() const { return _count; }

private:
    Iterator _first;
    Iterator _last;
    std::size_t _count;
};

/// How many of `size` entries a count field that reaches `reach` numbers. Past it, writes one WARN line on
/// "ozu_kordi" that says how many of `what` were left out of the packet.
std::size_t entries_that_fit(std::size_t size, std::uint64_t reach, std::string_view what);

/// The entries of `list` that a packet may hold when it numbers them in a field of type `Count`: all of them, or the
/// first as many as the field reaches, so that a reader takes the count that was written and finds what follows the
/// entries where the layout puts it. A cut list costs one WARN line and the walk to its last entry kept.
///
///     const auto kept = fitting<std::uint16_t>(plmns, "operational PLMNs");
///     fields.payload().u16(kept.size());
///     for (const PLMNData& plmn : kept) ...
template <typename Count, typename Items>
auto fitting(const Items& list, std::string_view what)
{
    const std::size_t size = std::size(list);
    const std::size_t count = entries_that_fit(size, std::numeric_limits<Count>::max(), what);
    auto last = std::end(list);
    if (count != size) {
        last = std::begin(list);
        std::advance(last, count);
    }
    return leading_entries<decltype(last)>(std::begin(list), last, count);
}

/// The text form and the payload of a packet, written side by side so that each field is named once.
class event_fields
{
public:
    static constexpr std::string_view usual_close = "> ";

    /// Prints `open`, the whole value and `close`, and packs the value at the named width.
    // clang-format off
    template <typename T> event_fields& u8(std::string_view open, T value, std::string_view close = usual_close)
    { return pack_and_print(&base::record_writer::u8, value, {open, value, close}); }
    template <typename T> event_fields& u16(std::string_view open, T value, std::string_view close = usual_close)
    { return pack_and_print(&base::record_writer::u16, value, {open, value, close}); }
    template <typename T> event_fields& u32(std::string_view open, T value, std::string_view close = usual_close)
    { return pack_and_print(&base::record_writer::u32, value, {open, value, close}); }
    template <typename T> event_fields& u64(std::string_view open, T value, std::string_view close = usual_close)
    { return pack_and_print(&base::record_writer::u64, value, {open, value, close}); }
    // clang-format on

    /// Prints `open`, the text and `close`, and packs a 16-bit length and the text.
    event_fields& text(std::string_view open, std::string_view value, std::string_view close = usual_close);

    /// The same, with the length printed first, after `open_length`.
    event_fields& sized_text(std::string_view open_length, std::string_view open, std::string_view value,
                             std::string_view close = usual_close);

    /// Prints `open`, each item in square brackets and `close`, and packs each as `record_writer::each` does.
    /// The count is a field of its own.
    /// A list of numbers makes the text grow once for all of them.
    template <typename Items, typename Write>
    event_fields& items(std::string_view open, const Items& list, Write write, std::string_view close = usual_close)
    {
        return items(open, list, list, write, close);
    }

    /// The same, with every item of `list` printed and only those of `packed`, its leading entries (see `fitting`),
    /// packed: for a packet whose text shows the whole list.
    template <typename Items, typename Packed, typename Write>
    event_fields& items(std::string_view open, const Items& list, const Packed& packed, Write write,
                        std::string_view close)
    {
        print({open});
        using item_type = std::decay_t<decltype(*std::begin(list))>;
        if constexpr (std::is_integral_v<item_type> && !std::is_same_v<item_type, char>) {
            std::size_t length = 0;
            for (const auto item : list)
                length += bracketed_length(widened(item));
            if (length != 0) // an empty list leaves the text as it is, in its own small buffer
                base::reserve_more(_printed, length);
            for (const auto item : list)
                print_bracketed(widened(item));
        } else {
            for (const auto& item : list)
                print({'[', item, ']'});
        }
        payload().each(packed, write);
        return print({close});
    }

    /// Adds to the text form alone.
    event_fields& print(base::text_pieces pieces);

    /// Adds to the payload alone.
    base::record_writer payload() { return base::record_writer(_packed); }

    const std::string& printed() const { return _printed; }
    const std::string& packed() const { return _packed; }

private:
    using integer_writer = base::record_writer& (base::record_writer::*)(base::field_integer);

    event_fields& pack_and_print(integer_writer write, base::field_integer value, base::text_pieces pieces);

    template <typename Number>
    static auto widened(Number number)
    {
        if constexpr (std::is_signed_v<Number>)
            return static_cast<long long>(number);
        else
            return static_cast<unsigned long long>(number);
    }

    /// The length of the number in square brackets, and its printing at the end of the text.
    static std::size_t bracketed_length(long long number);
    static std::size_t bracketed_length(unsigned long long number);
    void print_bracketed(long long number);
    void print_bracketed(unsigned long long number);

    std::string _printed;
    std::string _packed;
};

/// An event with a packet. Its text opens with its tag, its ids and its version, and its payload with the version
/// and the sub packet id; a family's base then adds the time stamp to `_fields`, and each event its own fields.
///
///     OZUCommonSideloading::OZUCommonSideloading(time when, file_type type, const std::string& location)
///         : OZUCommonLogEvent("OZUCommonSideloading", "[ OZU_COMMON_SIDELOADING_EVENT ]", 2, when)
///     {
///         _fields.u8("File type: <", type, " > ").text("File location: <", location, " >");
///     }
class packet_event : public base_event
{
public:
    std::ostream& to_string(std::ostream& out) const override;
    std::string pack() const override;

protected:
    struct ids
    {
        std::uint16_t packet;
        std::uint8_t sub_packet;
        std::uint8_t version;
    };

    /// `class_name`, a literal, names the event in the two DEBUG lines that `pack` writes to "ozu_kordi"; with null
    /// it writes none.
    packet_event(const char* class_name, std::string_view tag, ids identity);

    event_fields _fields;

private:
    const char* _class_name;
};

} // namespace csw::logging
