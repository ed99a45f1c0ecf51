#include "frontend/ozu_socket_server/messages/styled_json.h"

#include "frontend/ozu_socket_server/messages/message_template.h"

namespace adp {
namespace {

constexpr unsigned replacement_character = 0xFFFD;

void append_code_unit(std::string& out, unsigned unit)
{
    static constexpr char hex_digits[] = "0123456789abcdef";
    out += "\\u";
    out += hex_digits[(unit >> 12) & 0xF];
    out += hex_digits[(unit >> 8) & 0xF];
    out += hex_digits[(unit >> 4) & 0xF];
    out += hex_digits[unit & 0xF];
}

unsigned continuation(std::string_view::const_iterator at)
{
    return static_cast<unsigned char>(*at) & 0x3Fu;
}

/// The character that begins at `at`, which is left on its last byte. Only the lead byte is judged: a sequence
/// that the text cuts short, an overlong form and an encoded surrogate are the replacement character.
unsigned next_character(std::string_view::const_iterator& at, std::string_view::const_iterator end)
{
    const unsigned lead = static_cast<unsigned char>(*at);
    const auto left = end - at;
    if (lead < 0x80)
        return lead;
    if (lead < 0xE0) {
        if (left < 2)
            return replacement_character;
        const unsigned character = ((lead & 0x1Fu) << 6) | continuation(at + 1);
        at += 1;
        return character < 0x80 ? replacement_character : character;
    }
    if (lead < 0xF0) {
        if (left < 3)
            return replacement_character;
        const unsigned character = ((lead & 0x0Fu) << 12) | (continuation(at + 1) << 6) | continuation(at + 2);
        at += 2;
        if (character >= 0xD800 && character <= 0xDFFF)
            return replacement_character;
        return character < 0x800 ? replacement_character : character;
    }
    if (lead < 0xF8) {
        if (left < 4)
            return replacement_character;
        const unsigned character =
            ((lead & 0x07u) << 18) | (continuation(at + 1) << 12) | (continuation(at + 2) << 6) | continuation(at + 3);
        at += 3;
        return character < 0x10000 ? replacement_character : character;
    }
    return replacement_character;
}

} // namespace

void append_styled_string(std::string& out, std::string_view value)
{
    out += '"';
    const auto end = value.end();
    for (auto at = value.begin(); at != end; ++at) {
        if (const char* const escape = short_json_escape(*at)) {
            out += escape;
            continue;
        }
        const unsigned character = next_character(at, end);
        if (character >= 0x20 && character <= 0x7F) {
            out += static_cast<char>(character);
        } else if (character < 0x10000) {
            append_code_unit(out, character);
        } else {
            const unsigned above = character - 0x10000;
            append_code_unit(out, 0xD800 + ((above >> 10) & 0x3FF));
            append_code_unit(out, 0xDC00 + (above & 0x3FF));
        }
    }
    out += '"';
}

void styled_writer::new_line()
{
    _out += '\n';
    _out.append(_depth, '\t');
}

void styled_writer::open_pending()
{
    open_value& open = _open.back();
    if (open.written)
        return;
    if (!_fresh)
        new_line();
    _out += open.close == '}' ? '{' : '[';
    _fresh = false;
    open.written = true;
    ++_depth;
}

void styled_writer::before_value()
{
    if (_open.empty() || _open.back().close != ']')
        return;
    open_pending();
    open_value& list = _open.back();
    if (!list.empty)
        _out += ',';
    list.empty = false;
    // Each element of a list starts a line of its own.
    if (!_fresh)
        new_line();
    _fresh = true;
}

styled_writer& styled_writer::begin_object()
{
    before_value();
    _open.push_back({'}'});
    return *this;
}

styled_writer& styled_writer::begin_list()
{
    before_value();
    _open.push_back({']'});
    return *this;
}

styled_writer& styled_writer::end_object()
{
    return end_list();
}

styled_writer& styled_writer::end_list()
{
    const open_value open = _open.back();
    _open.pop_back();
    if (!open.written) {
        _out += open.close == '}' ? "{}" : "[]";
    } else {
        --_depth;
        new_line();
        _out += open.close;
    }
    _fresh = false;
    return *this;
}

styled_writer& styled_writer::key(std::string_view name)
{
    open_pending();
    open_value& object = _open.back();
    if (!object.empty)
        _out += ',';
    object.empty = false;
    new_line();
    append_styled_string(_out, name);
    _out += " : ";
    _fresh = false;
    return *this;
}

styled_writer& styled_writer::text(std::string_view value)
{
    before_value();
    append_styled_string(_out, value);
    _fresh = false;
    return *this;
}

styled_writer& styled_writer::number(std::int64_t value)
{
    before_value();
    _out += std::to_string(value);
    _fresh = false;
    return *this;
}

std::string styled_writer::finish()
{
    _out += '\n';
    return std::move(_out);
}

} // namespace adp
