#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// The binary format of log packets and stored records: the fields in the order written, without tags or alignment,
// numbers in host byte order. record.h writes and reads a whole record in one expression.

namespace csw::base {

/// Bytes to unpack, and the offset of the next one.
struct byte_stream_reader
{
    byte_stream_reader() = default;
    explicit byte_stream_reader(std::string bytes) : buffer(std::move(bytes)) {}

    std::uint64_t remaining() const { return position < buffer.size() ? buffer.size() - position : 0; }

    std::string buffer;
    std::uint64_t position = 0;
};

// Each appends to `out`. A `long` takes 8 bytes.
void pack_u8(std::string& out, std::uint8_t value);
void pack_u16(std::string& out, std::uint16_t value);
void pack_u32(std::string& out, std::uint32_t value);
void pack_i32(std::string& out, std::int32_t value);
void pack_u64(std::string& out, std::uint64_t value);
void pack_i64(std::string& out, std::int64_t value);
void pack_long(std::string& out, long value);
void pack_float(std::string& out, float value);
void pack_double(std::string& out, double value);
void pack_bytes(std::string& out, const void* source, std::uint32_t size);

/// A 32-bit length, then the bytes.
void pack_string(std::string& out, std::string_view text);

/// Exactly `width` bytes: those of `source`, which may be null, cut or followed by zeros.
void pack_bytes_padded(std::string& out, const void* source, std::uint32_t size, std::uint32_t width);

// Each returns false, and changes nothing, when too few bytes remain.
bool unpack_u8(byte_stream_reader& reader, std::uint8_t& value);
bool unpack_u16(byte_stream_reader& reader, std::uint16_t& value);
bool unpack_u32(byte_stream_reader& reader, std::uint32_t& value);
bool unpack_i32(byte_stream_reader& reader, std::int32_t& value);
bool unpack_u64(byte_stream_reader& reader, std::uint64_t& value);
bool unpack_i64(byte_stream_reader& reader, std::int64_t& value);
bool unpack_long(byte_stream_reader& reader, long& value);
bool unpack_float(byte_stream_reader& reader, float& value);
bool unpack_double(byte_stream_reader& reader, double& value);
bool unpack_bytes(byte_stream_reader& reader, void* destination, std::uint32_t size);

/// Returns false when the length runs past the end; `text` is then unchanged and the length consumed.
/// With fewer than four bytes left it succeeds with an empty text, without moving.
bool unpack_string(byte_stream_reader& reader, std::string& text);

} // namespace csw::base
