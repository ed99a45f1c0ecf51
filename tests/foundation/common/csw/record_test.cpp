/*
 * Packs values into byte strings, compares the exact bytes and reads them back, first with the
 * free pack and unpack functions, then with the chained record writer and reader. The bytes carry
 * no field names or types, so both sides must name the same fields in the same order and widths. A
 * chain is judged once, by ok at its end. The expected bytes assume a little-endian host.
 */
#include "foundation/common/csw/record.h"
#include "tests/support/foundation/capturing_binary_logger.h"

#include <gmock/gmock.h>

#include <set>

namespace csw::base {
namespace {

using ozu::test::hex_of;
using testing::ElementsAre;
using namespace std::string_literals;

enum class mode
{
    off,
    on = 7
};

// Some members are wider than their packed form: offset travels in 4 bytes and each area in 2, so
// larger values would not survive the trip.
struct entry
{
    mode state = mode::off;
    bool flag = false;
    std::int64_t offset = 0;
    double rate = 0;
    std::string name;
    std::set<std::uint32_t> areas;
    std::vector<std::string> files;

    void pack(std::string& out) const
    {
        record_writer writer(out);
        writer.u32(state).u8(flag).i32(offset).f64(rate).text16(name);
        // The counts are written by hand, one byte for areas and four for files; each adds only
        // the items.
        writer.u8(areas.size()).each(areas, &record_writer::u16).u32(files.size()).each(files, &record_writer::text);
    }

    bool unpack(byte_stream_reader& stream)
    {
        record_reader reader(stream);
        reader.u32(state).u8(flag).i32(offset).f64(rate).text16(name);
        // The count type must match what pack wrote: one byte is named for areas, while files use
        // the default of four.
        reader.list<std::uint8_t>(areas, &record_reader::u16<std::uint32_t>).list(files, &record_reader::text);
        return reader.ok();
    }
};

std::string packed_entry()
{
    std::string bytes;
    record_writer(bytes).record(entry{mode::on, true, -2, 1.0, "ab", {1, 0x203}, {"x", ""}});
    return bytes;
}

TEST(byte_stream, packs_numbers_in_host_order_and_reads_them_back)
{
    byte_stream_reader in;
    pack_u8(in.buffer, 0xFE);
    pack_u16(in.buffer, 0x1234);
    pack_i32(in.buffer, -2);
    pack_long(in.buffer, 0x0102030405060708);
    pack_float(in.buffer, 1.0F);
    pack_string(in.buffer, "abc");
    EXPECT_EQ(hex_of(in.buffer), "fe 34 12 fe ff ff ff 08 07 06 05 04 03 02 01 00 00 80 3f 03 00 00 00 61 62 63");

    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::int32_t i32 = 0;
    long wide = 0;
    float real = 0;
    std::string text;
    ASSERT_TRUE(unpack_u8(in, u8) && unpack_u16(in, u16) && unpack_i32(in, i32) && unpack_long(in, wide) &&
                unpack_float(in, real) && unpack_string(in, text));
    EXPECT_EQ(std::tie(u8, u16, i32, wide, real, text),
              std::make_tuple(0xFE, 0x1234, -2, 0x0102030405060708, 1.0F, "abc"));
    EXPECT_EQ(in.remaining(), 0U);
}

TEST(byte_stream, pads_or_cuts_to_a_fixed_width)
{
    std::string out;
    pack_bytes_padded(out, "abc", 3, 5);
    pack_bytes_padded(out, "12345678", 8, 5);
    pack_bytes_padded(out, "zz", 2, 0);
    pack_bytes_padded(out, nullptr, 4, 2);
    // Width 0 adds nothing, and a null source gives only padding. The literals stay apart because
    // \0 followed by 12 would read as the octal escape \012.
    EXPECT_EQ(out, "abc\0\0"s + "12345\0\0"s);
}

TEST(byte_stream, stops_at_the_end_of_the_buffer)
{
    byte_stream_reader three_left("abc");
    std::uint32_t number = 9;
    EXPECT_FALSE(unpack_u32(three_left, number));
    EXPECT_EQ(number, 9U);

    std::string text = "kept";
    byte_stream_reader too_long("\xff\xff\xff\xffwxyz");
    // The prefix claims 4294967295 bytes and 4 follow. The text is untouched, but the position has
    // moved past the prefix.
    EXPECT_FALSE(unpack_string(too_long, text));
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(too_long.position, 4U);

    // Three bytes cannot hold a length prefix; that reads as an empty text, with success and
    // without moving.
    EXPECT_TRUE(unpack_string(three_left, text));
    EXPECT_EQ(text, "");
    EXPECT_EQ(three_left.position, 0U);
}

TEST(record, is_its_fields_in_order)
{
    byte_stream_reader stream(packed_entry());
    EXPECT_EQ(hex_of(stream.buffer), "07 00 00 00 01 fe ff ff ff 00 00 00 00 00 00 f0 3f 02 00 61 62 "
                                     "02 01 00 03 02 02 00 00 00 01 00 00 00 78 00 00 00 00");
    entry read;
    ASSERT_TRUE(record_reader(stream).record(read).ok());
    EXPECT_EQ(std::tie(read.state, read.flag, read.offset, read.rate, read.name),
              std::make_tuple(mode::on, true, -2, 1.0, "ab"));
    EXPECT_THAT(read.areas, ElementsAre(1, 0x203));
    EXPECT_THAT(read.files, ElementsAre("x", ""));
}

TEST(record, a_log_packet_text_beyond_its_16_bit_length_is_cut_and_the_next_field_stays_in_place)
{
    std::string bytes;
    // Length and text are both cut to 65535. A length that wrapped would be 4464, and the next
    // field would then be read from the middle of the text.
    record_writer(bytes).text16(std::string(70000, 'a')).u8(7);
    std::string text;
    std::uint8_t next = 0;
    byte_stream_reader stream(bytes);
    ASSERT_TRUE(record_reader(stream).text16(text).u8(next).ok());
    EXPECT_EQ(text.size(), 65535U);
    EXPECT_EQ(next, 7);
}

TEST(record, cut_anywhere_fails_to_read)
{
    const std::string bytes = packed_entry();
    // The last cuts fall inside the length of the empty second file, where unpack_string alone
    // would report success; the record must fail.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        byte_stream_reader stream(bytes.substr(0, size));
        EXPECT_FALSE(entry().unpack(stream)) << size;
    }
}

TEST(record, reads_nothing_after_a_failure)
{
    byte_stream_reader stream("\1\2\3");
    int first = 0;
    int second = 0;
    int third = 0;
    // After the first byte two remain, too few for the second field. The third would fit, yet must
    // stay 0.
    EXPECT_FALSE(record_reader(stream).u8(first).u32(second).u8(third).ok());
    EXPECT_EQ(std::tie(first, second, third), std::make_tuple(1, 0, 0));
}

TEST(record, refuses_a_count_that_the_bytes_cannot_hold)
{
    // The count is 2147483647 with four bytes behind it. It is refused before any item is stored,
    // though four one-byte items could be read.
    byte_stream_reader stream("\xff\xff\xff\x7f....");
    std::vector<int> items;
    EXPECT_FALSE(record_reader(stream).list(items, [](record_reader& in, int& item) { in.u8(item); }).ok());
    EXPECT_TRUE(items.empty());
}

} // namespace
} // namespace csw::base
