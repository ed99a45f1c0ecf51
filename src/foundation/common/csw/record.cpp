/*
 * Appends integers, floats and strings to a byte string, and reads strings back from a stream.
 * Writers return themselves so that calls chain, and fixed-width fields go through the pack
 * functions. Readers share one flag, `_ok`, which `require` can clear but not set again, so the
 * first failure holds for the rest of the chain.
 */
#include "foundation/common/csw/record.h"

#include <algorithm>

namespace csw::base {
namespace {

/// What a record usually adds after a list: a count, a code, a short text.
constexpr std::size_t small_fields = 64;

} // namespace

void reserve_more(std::string& out, std::size_t bytes)
{
    const std::size_t wanted = out.size() + bytes + small_fields;
    // With size 900, capacity 1000 and 50 bytes to come, 1014 are wanted and 2000 reserved.
    // Without the test, a smaller request could shrink the string on some libraries.
    if (wanted > out.capacity())
        out.reserve(std::max(wanted, 2 * out.capacity()));
}

record_writer& record_writer::u8(field_integer value)
{
    pack_u8(_out, static_cast<std::uint8_t>(value.bits));
    return *this;
}

record_writer& record_writer::u16(field_integer value)
{
    pack_u16(_out, static_cast<std::uint16_t>(value.bits));
    return *this;
}

record_writer& record_writer::u32(field_integer value)
{
    pack_u32(_out, static_cast<std::uint32_t>(value.bits));
    return *this;
}

record_writer& record_writer::u64(field_integer value)
{
    pack_u64(_out, value.bits);
    return *this;
}

record_writer& record_writer::f32(float value)
{
    pack_float(_out, value);
    return *this;
}

record_writer& record_writer::f64(double value)
{
    pack_double(_out, value);
    return *this;
}

record_writer& record_writer::text(std::string_view value)
{
    pack_string(_out, value);
    return *this;
}

record_writer& record_writer::text16(std::string_view value)
{
    // Cut before the length is taken, so that the 16-bit count and the bytes agree: 70000 bytes
    // are written as 65535.
    const std::string_view packed = value.substr(0, 0xFFFF);
    return u16(static_cast<std::uint16_t>(packed.size())).bytes(packed);
}

record_writer& record_writer::bytes(std::string_view value)
{
    _out += value;
    return *this;
}

record_writer& record_writer::padded(std::string_view value, std::uint32_t width)
{
    pack_bytes_padded(_out, value.data(), static_cast<std::uint32_t>(value.size()), width);
    return *this;
}

record_reader& record_reader::require(bool condition)
{
    _ok = _ok && condition;
    return *this;
}

record_reader& record_reader::text(std::string& value)
{
    std::uint32_t length = 0;
    u32(length);
    // If the length could not be read, the reader has already failed and `bytes` leaves `value`
    // alone.
    return bytes(value, length);
}

record_reader& record_reader::text16(std::string& value)
{
    std::uint16_t length = 0;
    u16(length);
    return bytes(value, length);
}

record_reader& record_reader::bytes(std::string& value, std::uint32_t size)
{
    // Tested before the resize, so a stated length of 4000000000 with 10 bytes left fails without
    // allocating. It also stops a reader that failed earlier, whatever `size` is.
    if (!require(size <= _stream.remaining()))
        return *this;
    value.resize(size);
    return require(unpack_bytes(_stream, value.data(), size));
}

} // namespace csw::base
