#include "foundation/common/csw/concat.h"

#include <charconv>
#include <locale>
#include <sstream>

namespace csw::base {
namespace {

constexpr int significant_digits = 6;

template <typename Number, typename... Format>
void append_number(std::string& out, std::size_t width, Number number, Format... format)
{
    char digits[32];
    const auto length =
        static_cast<std::size_t>(std::to_chars(digits, std::end(digits), number, format...).ptr - digits);
    if (length < width)
        out.append(width - length, '0');
    out.append(digits, length);
}

} // namespace

text_piece::text_piece(const char* text) : text_piece(std::string_view(text ? text : "(null)")) {}
text_piece::text_piece(const std::string& text) : text_piece(std::string_view(text)) {}
text_piece::text_piece(std::string_view text) : _kind(kind::text), _text(text) {}
text_piece::text_piece(char character) : _kind(kind::character), _character(character) {}
text_piece::text_piece(int number) : _kind(kind::signed_number), _signed(number) {}
text_piece::text_piece(unsigned number) : _kind(kind::unsigned_number), _unsigned(number) {}
text_piece::text_piece(long number) : _kind(kind::signed_number), _signed(number) {}
text_piece::text_piece(unsigned long number) : _kind(kind::unsigned_number), _unsigned(number) {}
text_piece::text_piece(long long number) : _kind(kind::signed_number), _signed(number) {}
text_piece::text_piece(unsigned long long number) : _kind(kind::unsigned_number), _unsigned(number) {}
text_piece::text_piece(double number) : _kind(kind::real), _real(number) {}
text_piece::text_piece(hex number) : _kind(kind::hexadecimal), _hex(number) {}
text_piece::text_piece(const void* address) : _kind(kind::address), _unsigned(reinterpret_cast<std::uintptr_t>(address))
{}

void text_piece::append_to(std::string& out) const
{
    switch (_kind) {
    case kind::text:
        out += _text;
        return;
    case kind::character:
        out += _character;
        return;
    case kind::signed_number:
        return append_number(out, 0, _signed);
    case kind::unsigned_number:
        return append_number(out, 0, _unsigned);
    case kind::real:
        return append_number(out, 0, _real, std::chars_format::general, significant_digits);
    case kind::hexadecimal:
        return append_number(out, _hex.width, _hex.value, 16);
    case kind::address:
        out += _unsigned ? "0x" : "";
        return append_number(out, 0, _unsigned, 16);
    case kind::object:
        std::ostringstream stream;
        stream.imbue(std::locale::classic());
        _object.print(stream, _object.object);
        out += stream.str();
        return;
    }
}

void append(std::string& out, text_pieces pieces)
{
    for (const text_piece& piece : pieces)
        piece.append_to(out);
}

} // namespace csw::base
