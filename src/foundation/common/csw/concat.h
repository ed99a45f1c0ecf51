#pragma once

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>

namespace csw::base {

/// Prints a number in lower-case hexadecimal, without a prefix, padded with zeros to `width` digits.
struct hex
{
    explicit hex(std::uint64_t number, unsigned digits = 0) : value(number), width(digits) {}

    std::uint64_t value;
    unsigned width;
};

/// One argument of `concat` or of a log statement. It refers to its value, so it lives only within that call.
///
/// Values print as on a default stream in the "C" locale, whatever the locale of the process: a `bool` as 1 or 0, a
/// real with six significant digits, a class through its `operator<<`. Unlike on a stream, `std::uint8_t`,
/// `std::int8_t` and every enumeration print as numbers, and a null `const char*` as "(null)".
class text_piece
{
public:
    text_piece(const char* text);
    text_piece(const std::string& text);
    text_piece(std::string_view text);
    text_piece(char character);
    text_piece(int number);
    text_piece(unsigned number);
    text_piece(long number);
    text_piece(unsigned long number);
    text_piece(long long number);
    text_piece(unsigned long long number);
    text_piece(double number);
    text_piece(hex number);
    text_piece(const void* address);

    template <typename Enum, std::enable_if_t<std::is_enum_v<Enum>, int> = 0>
    text_piece(Enum value) : text_piece(+static_cast<std::underlying_type_t<Enum>>(value))
    {}

    template <typename Class, std::enable_if_t<std::is_class_v<Class>, int> = 0>
    text_piece(const Class& object) : _kind(kind::object), _object{&object, &print<Class>}
    {}

    void append_to(std::string& out) const;

private:
    enum class kind
    {
        text,
        character,
        signed_number,
        unsigned_number,
        real,
        hexadecimal,
        address,
        object
    };

    struct printable
    {
        const void* object;
        void (*print)(std::ostream&, const void*);
    };

    template <typename Class>
    static void print(std::ostream& out, const void* object)
    {
        out << *static_cast<const Class*>(object);
    }

    kind _kind;
    union
    {
        std::string_view _text;
        char _character;
        long long _signed;
        unsigned long long _unsigned;
        double _real;
        hex _hex;
        printable _object;
    };
};

using text_pieces = std::initializer_list<text_piece>;

/// Prints the pieces one after the other at the end of `out`. No piece may refer to `out`.
void append(std::string& out, text_pieces pieces);

/// Returns the values printed one after the other: `concat("bytes=", first, "-", last)`.
template <typename... Values>
std::string concat(const Values&... values)
{
    std::string text;
    append(text, {values...});
    return text;
}

} // namespace csw::base
