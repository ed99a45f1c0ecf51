#include "foundation/common/csw/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace csw::base {

static_assert(sizeof(long) == 8 && sizeof(float) == 4 && sizeof(double) == 8, "stored records depend on these sizes");

void pack_u8(std::string& out, std::uint8_t value)
{
    pack_bytes(out, &value, sizeof value);
}

void pack_u16(std::string& out, std::uint16_t value)
{
    pack_bytes(out, &value, sizeof value);
}

void pack_u32(std::string& out, std::uint32_t value)
{
    pack_bytes(out, &value, sizeof value);
}

void pack_i32(std::string& out, std::int32_t value)
{
    pack_bytes(out, &value, sizeof value);
}

void pack_u64(std::string& out, std::uint64_t value)
{
    pack_bytes(out, &value, sizeof value);
}

void pack_i64(std::string& out, std::int64_t value)
{
    pack_bytes(out, &value, sizeof value);
}

void pack_long(std::string& out, long value)
{
    pack_bytes(out, &value, sizeof value);
}

void pack_float(std::string& out, float value)
{
    pack_bytes(out, &value, sizeof value);
}

void pack_double(std::string& out, double value)
{
    pack_bytes(out, &value, sizeof value);
}

void pack_bytes(std::string& out, const void* source, std::uint32_t size)
{
    if (size != 0)
        out.append(static_cast<const char*>(source), size);
}

void pack_string(std::string& out, std::string_view text)
{
    pack_u32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

void pack_bytes_padded(std::string& out, const void* source, std::uint32_t size, std::uint32_t width)
{
    const std::uint32_t copied = source ? std::min(size, width) : 0;
    pack_bytes(out, source, copied);
    out.append(width - copied, '\0');
}

bool unpack_u8(byte_stream_reader& reader, std::uint8_t& value)
{
    return unpack_bytes(reader, &value, sizeof value);
}

bool unpack_u16(byte_stream_reader& reader, std::uint16_t& value)
{
    return unpack_bytes(reader, &value, sizeof value);
}

bool unpack_u32(byte_stream_reader& reader, std::uint32_t& value)
{
    return unpack_bytes(reader, &value, sizeof value);
}

bool unpack_i32(byte_stream_reader& reader, std::int32_t& value)
{
    return unpack_bytes(reader, &value, sizeof value);
}

bool unpack_u64(byte_stream_reader& reader, std::uint64_t& value)
{
    return unpack_bytes(reader, &value, sizeof value);
}

bool unpack_i64(byte_stream_reader& reader, std::int64_t& value)
{
    return unpack_bytes(reader, &value, sizeof value);
}

bool unpack_long(byte_stream_reader& reader, long& value)
{
    return unpack_bytes(reader, &value, sizeof value);
}

bool unpack_float(byte_stream_reader& reader, float& value)
{
    return unpack_bytes(reader, &value, sizeof value);
}

bool unpack_double(byte_stream_reader& reader, double& value)
{
    return unpack_bytes(reader, &value, sizeof value);
}

bool unpack_bytes(byte_stream_reader& reader, void* destination, std::uint32_t size)
{
    if (size > reader.remaining())
        return false;
    if (size != 0)
        std::memcpy(destination, reader.buffer.data() + reader.position, size);
    reader.position += size;
    return true;
}

bool unpack_string(byte_stream_reader& reader, std::string& text)
{
    std::uint32_t length = 0;
    unpack_u32(reader, length);
    if (length > reader.remaining())
        return false;
    text.resize(length);
    return unpack_bytes(reader, text.data(), length);
}

} // namespace csw::base
