#pragma once

#include "foundation/common/csw/byte_stream.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace csw::base {

/// Any integer, `bool` or enumeration on its way into a field. A narrower field takes its low bytes; in a wider one
/// a negative number keeps its sign.
struct field_integer
{
    template <typename T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
    field_integer(T value) : bits(static_cast<std::uint64_t>(value))
    {}

    std::uint64_t bits;
};

/// Makes room in `out` for `bytes` more and a few small fields after them, in one allocation. Capacity at least
/// doubles when it grows, on every standard library, so that many calls on one string still cost what it holds.
void reserve_more(std::string& out, std::size_t bytes);

/// Appends the fields of a record to a byte string, which must outlive it.
///
///     record_writer(out).u8(version).u64(seconds).text(app_id).u32(sais.size()).each(sais, &record_writer::u32);
class record_writer
{
public:
    explicit record_writer(std::string& out) : _out(out) {}

    record_writer& u8(field_integer value);
    record_writer& u16(field_integer value);
    record_writer& u32(field_integer value);
    record_writer& u64(field_integer value);
    record_writer& i32(field_integer value) { return u32(value); }
    record_writer& i64(field_integer value) { return u64(value); }
    record_writer& f32(float value);
    record_writer& f64(double value);

    /// A 32-bit length, then the bytes: the text of stored records.
    record_writer& text(std::string_view value);

    /// A 16-bit length, then the bytes: the text of log packets. A longer text is cut at 65535 bytes, so that its
    /// length stays true and the fields after it stay in place.
    record_writer& text16(std::string_view value);

    /// The bytes alone.
    record_writer& bytes(std::string_view value);

    /// Exactly `width` bytes: the value, cut or followed by zeros.
    record_writer& padded(std::string_view value, std::uint32_t width);

    /// A record that has `pack(std::string&)`.
    template <typename Record>
    record_writer& record(Record&& value)
    {
        value.pack(_out);
        return *this;
    }

    /// Every item, without a count. `write` is a member such as `&record_writer::text`, or takes (writer, item).
    /// Integers written by a member all take the width of the first, so the output grows once for all of them.
    template <typename Items, typename Write>
    record_writer& each(const Items& items, Write write)
    {
        using item_type = std::decay_t<decltype(*std::begin(items))>;
        constexpr bool fixed_width = std::is_integral_v<item_type> && std::is_member_function_pointer_v<Write>;
        [[maybe_unused]] bool first = true;
        for (const auto& item : items) {
            [[maybe_unused]] const std::size_t before = _out.size();
            if constexpr (std::is_member_function_pointer_v<Write>)
                (this->*write)(item);
            else
                write(*this, item);
            if constexpr (fixed_width) {
                if (std::exchange(first, false))
                    reserve_more(_out, (_out.size() - before) * (std::size(items) - 1));
            }
        }
        return *this;
    }

private:
    std::string& _out;
};

/// Reads the fields of a record from a stream, which must outlive it. The first field that runs past the end fails
/// the reader: that output and all later ones stay as they were, so one test at the end is enough.
///
///     return record_reader(stream).u8(_version).u64(_seconds).text(_app_id).ok();
///
/// A number is read into any integer, `bool` or enumeration; whether it names an enumerator is the caller's to check.
class record_reader
{
public:
    explicit record_reader(byte_stream_reader& stream) : _stream(stream) {}

    bool ok() const { return _ok; }
    explicit operator bool() const { return _ok; }

    /// Fails the reader unless the caller's own check of a field holds.
    record_reader& require(bool condition);

    // clang-format off
    template <typename T> record_reader& u8(T& value) { return number<std::uint8_t>(value); }
    template <typename T> record_reader& u16(T& value) { return number<std::uint16_t>(value); }
    template <typename T> record_reader& u32(T& value) { return number<std::uint32_t>(value); }
    template <typename T> record_reader& u64(T& value) { return number<std::uint64_t>(value); }
    template <typename T> record_reader& i32(T& value) { return number<std::int32_t>(value); }
    template <typename T> record_reader& i64(T& value) { return number<std::int64_t>(value); }
    // clang-format on
    record_reader& f32(float& value) { return number<float>(value); }
    record_reader& f64(double& value) { return number<double>(value); }

    /// A 32-bit length, then the bytes. Unlike `unpack_string`, it fails when the length itself is missing.
    record_reader& text(std::string& value);

    /// A 16-bit length, then the bytes.
    record_reader& text16(std::string& value);

    record_reader& bytes(std::string& value, std::uint32_t size);

    /// A record that has `bool unpack(byte_stream_reader&)`.
    template <typename Record>
    record_reader& record(Record& value)
    {
        return require(_ok && value.unpack(_stream));
    }

    /// Calls `read_item()` `count` times, or until the reader fails. An item takes at least one byte, so a count
    /// beyond the bytes that remain fails at once.
    template <typename ReadItem>
    record_reader& repeat(std::uint64_t count, ReadItem read_item)
    {
        require(count <= _stream.remaining());
        for (; _ok && count > 0; --count)
            read_item();
        return *this;
    }

    /// A count of type `Count`, then that many items, each added to the end of a sequence or a set once it is whole.
    /// `read` is a member such as `&record_reader::text`, or takes (reader, item).
    template <typename Count = std::uint32_t, typename Items, typename Read>
    record_reader& list(Items& items, Read read)
    {
        Count count = 0;
        number<Count>(count);
        return repeat(count, [&] {
            typename Items::value_type item{};
            if constexpr (std::is_member_function_pointer_v<Read>)
                (this->*read)(item);
            else
                read(*this, item);
            if (_ok)
                items.insert(items.end(), std::move(item));
        });
    }

private:
    template <typename Field, typename T>
    record_reader& number(T& value)
    {
        Field field{};
        if (require(_ok && unpack_bytes(_stream, &field, sizeof field)))
            value = static_cast<T>(field);
        return *this;
    }

    byte_stream_reader& _stream;
    bool _ok = true;
};

} // namespace csw::base
