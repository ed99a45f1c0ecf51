/*
 * Feeds hand-built multipart/byteranges bodies to the parser, mostly through a file in temporary
 * storage, and checks the verdict, the ranges gathered and the log lines. A false verdict does not
 * imply an empty list: parts completed before the fault stay in it. The fixture clears neither the
 * list nor the log between parses, so a test that parses repeatedly clears them itself where a
 * check depends on it.
 */
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/transport/file_repair/responses/hostile_bodies.h"
#include "transport/file_repair/responses/multipart_mime_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ozu::test {
namespace {

/// Bytes that a boundary search would trip over: zeros, CR LF and the boundary itself.
std::string awkward_bytes(std::size_t count, char seed)
{
    std::string bytes = "\r\n--frontier\r\n";
    // The zero is appended as a character, because a string built from a plain literal would end
    // at it.
    bytes += '\0';
    // The factor 37 is odd, so the filler runs through all 256 byte values before it repeats; the
    // seed shifts the sequence, which makes the data of two parts differ.
    for (std::size_t k = 0; bytes.size() < count; ++k)
        bytes += static_cast<char>((k * 37 + static_cast<unsigned char>(seed)) & 0xff);
    // The opening takes 15 bytes, so a smaller count is met only by this cut.
    bytes.resize(count);
    return bytes;
}

// The range is the whole header value, unit included, and is not compared with the data's length,
// so a test can pair a range with data that does not fill it. The last CR LF belongs to the
// framing, not to the data.
std::string part(const std::string& range, const std::string& data)
{
    return "--frontier\r\nContent-Type: application/octet-stream\r\nContent-Range: " + range + "\r\n\r\n" + data +
           "\r\n";
}

class byteranges : public ::testing::Test
{
protected:
    bool parse(const std::string& body, const std::string& content_type = "multipart/byteranges; boundary=frontier")
    {
        write_file(path, body);
        // Header names and values go in as two parallel lists, paired by position.
        return parser.parse_http_response(path, {"Content-Type"}, {content_type}, ranges);
    }

    temp_storage storage;
    capturing_log log{log_tag::ozu_fr};
    // Initialised from storage, so it must stay declared after it.
    const std::string path = storage.path("body");
    FileRepairMultipartMimeParser parser;
    std::list<ByteRangeData> ranges;
};

TEST_F(byteranges, give_each_part_its_exact_bytes_in_body_order)
{
    // The data itself contains a full delimiter line. The part comes out whole only if its length
    // is taken from Content-Range: 100-199 includes both ends, hence 100 bytes.
    const std::string first = awkward_bytes(100, 1);
    const std::string second = awkward_bytes(200, 2);
    ASSERT_TRUE(parse("preamble\r\n" + part("bytes 100-199/900", first) + part("bytes 700-899/900", second) +
                      "--frontier--\r\nepilogue\r\n"));
    ASSERT_EQ(ranges.size(), 2U);
    EXPECT_EQ(ranges.front().startRange, 100U);
    EXPECT_EQ(ranges.front().endRange, 199U);
    EXPECT_EQ(ranges.front().data, first);
    EXPECT_EQ(ranges.back().startRange, 700U);
    EXPECT_EQ(ranges.back().endRange, 899U);
    EXPECT_EQ(ranges.back().data, second);
    EXPECT_FALSE(log.contains("a line is ignored!")) << "the preamble and the epilogue are no faults";
    EXPECT_TRUE(log.contains("passed over a preamble of 1 lines"));
}

TEST_F(byteranges, take_a_boundary_of_1_to_70_characters_and_refuse_any_other)
{
    struct example
    {
        std::string boundary;
        bool taken;
    };
    for (const example& item :
         {example{"b", true}, example{std::string(70, 'b'), true}, example{std::string(71, 'b'), false},
          example{std::string(32000, '-'), false}, example{"fron\x01tier", false}}) {
        // The body is well formed for whichever boundary is tried, and even the 32,000-character
        // one stays below the line limit of 65,536 bytes, so a refusal can only come from the
        // boundary itself.
        const std::string body =
            "--" + item.boundary + "\r\nContent-Range: bytes 0-1/2\r\n\r\nab\r\n--" + item.boundary + "--\r\n";
        ranges.clear();
        log.clear();
        EXPECT_EQ(parse(body, "multipart/byteranges; boundary=\"" + item.boundary + "\""), item.taken)
            << item.boundary.size();
        EXPECT_EQ(ranges.size(), item.taken ? 1U : 0U);
        EXPECT_EQ(log.contains("it has 1 to 70 characters"), !item.taken);
    }
}

TEST_F(byteranges, know_a_delimiter_line_by_how_it_begins)
{
    // Lines that hold the boundary elsewhere, or more after it than padding, open no part.
    const std::string others[] = {"x--frontier",   "--frontierx",  "--frontier-",
                                  "--frontier--x", "--frontier x", "- --frontier"};
    for (const std::string& other : others) {
        ranges.clear();
        // The lookalike line is passed over together with the header and data behind it: the parse
        // still succeeds, but bytes 2-3 are never gathered.
        ASSERT_TRUE(parse(part("bytes 0-1/4", "ab") + other + "\r\nContent-Range: bytes 2-3/4\r\n\r\ncd\r\n")) << other;
        EXPECT_EQ(ranges.size(), 1U) << other;
    }
    // Transport padding after a delimiter, and after the closing one, which ends the body before its epilogue.
    ranges.clear();
    // The second part is complete and would be gathered if the padded closing line were not
    // recognised.
    ASSERT_TRUE(parse("--frontier \t\r\nContent-Range: bytes 0-1/4\r\n\r\nab\r\n--frontier-- \r\n" +
                      part("bytes 2-3/4", "cd")));
    ASSERT_EQ(ranges.size(), 1U);
    EXPECT_EQ(ranges.front().data, "ab");
}

TEST_F(byteranges, match_names_media_types_and_quoted_boundaries_in_any_form)
{
    const std::string body = "--frontier\r\ncontent-RANGE: bytes 0-3/4\r\n\r\nabcd\r\n--frontier--\r\n";
    write_file(path, body);
    for (const char* type : {"multipart/byteranges; boundary=\"frontier\"", "Multipart/ByteRanges;BOUNDARY=frontier",
                             "multipart/byteranges; charset=x; boundary=frontier; y=z"}) {
        std::list<ByteRangeData> found;
        // The response's header name and the part's own are both written in unusual case, so both
        // lookups must ignore case.
        EXPECT_TRUE(parser.parse_http_response(path, {"content-type"}, {type}, found)) << type;
        ASSERT_EQ(found.size(), 1U) << type;
        EXPECT_EQ(found.front().data, "abcd");
    }
}

TEST_F(byteranges, take_a_body_without_closing_line_and_parts_without_range)
{
    // The part without a range is skipped and does not fail the body. The second part ends with
    // the file right after its two announced bytes, with neither CR LF nor delimiter.
    EXPECT_TRUE(parse("--frontier\r\nContent-Type: text/plain\r\n\r\nno range here\r\n--frontier\r\n"
                      "Content-Range: bytes 5-6/7\r\n\r\nxy"));
    ASSERT_EQ(ranges.size(), 1U);
    EXPECT_EQ(ranges.front().data, "xy");
}

TEST_F(byteranges, refuse_a_bad_content_range_before_reserving_anything)
{
    // The last announces 2 GB in a body of a few bytes.
    for (const char* range : {"bytes 0-99/*", "bytes 100-199/100", "bytes=0-99/100", "bytes 99-0/100", "bytes 0-99",
                              "bytes -5-10/100", "bytes 0-x/100", "bytes 0-2147483647/4294967296"}) {
        ranges.clear();
        // The good part in front shows where parsing stops: its range is kept while the bad one
        // makes the verdict false.
        EXPECT_FALSE(parse(part("bytes 0-1/2", "ab") + part(range, "cd"))) << range;
        EXPECT_EQ(ranges.size(), 1U) << range;
    }
}

TEST_F(byteranges, refuse_a_body_cut_inside_a_part)
{
    // The second part announces 100 bytes and the file ends after 5.
    EXPECT_FALSE(parse(part("bytes 0-1/300", "ab") + "--frontier\r\nContent-Range: bytes 100-199/300\r\n\r\nshort"));
    EXPECT_EQ(ranges.size(), 1U);
    EXPECT_TRUE(log.contains("wrong data read doesnt match expected size!!"));

    ranges.clear();
    // Here the file ends before the blank line that closes the part header, so no data was ever
    // due.
    EXPECT_FALSE(parse("--frontier\r\nContent-Range: bytes 0-1/2\r\n"));
    EXPECT_TRUE(ranges.empty());
}

TEST_F(byteranges, refuse_bodies_and_types_that_are_not_byteranges)
{
    EXPECT_FALSE(parse("no boundary anywhere\r\n"));
    EXPECT_TRUE(log.contains("First boundary not found"));
    EXPECT_FALSE(parse(part("bytes 0-1/2", "ab"), "multipart/related; boundary=frontier"));
    EXPECT_FALSE(parse(part("bytes 0-1/2", "ab"), "multipart/byteranges"));
    EXPECT_FALSE(parse(part("bytes 0-1/2", "ab"), "multipart/byteranges; boundary="));
    // The remaining two calls fail for want of a Content-Type header and of a body file. The list
    // is not cleared in this test, so the final check covers every call above it.
    EXPECT_FALSE(parser.parse_http_response(path, {"Content-Length"}, {"4"}, ranges));
    EXPECT_FALSE(parser.parse_http_response(storage.path("missing"), {"Content-Type"},
                                            {"multipart/byteranges; boundary=frontier"}, ranges));
    EXPECT_TRUE(ranges.empty());
}

TEST_F(byteranges, refuse_a_line_longer_than_64_kib_as_malformed)
{
    const std::string first = part("bytes 0-1/4", "ab");
    const std::string second = part("bytes 2-3/4", "cd");
    // The long line stands once between two parts and once inside a part header. Unlike a short
    // junk line between parts, which is ignored, it fails the parse in both places.
    for (const std::string& body :
         {first + overlong_line() + "\r\n" + second,
          first + "--frontier\r\nX-Note: " + overlong_line() + "\r\nContent-Range: bytes 2-3/4\r\n\r\ncd\r\n"}) {
        ranges.clear();
        log.clear();
        EXPECT_FALSE(parse(body));
        EXPECT_TRUE(log.contains("a line is longer than 65536 bytes"));
        EXPECT_EQ(log.count("aaaa"), 0U) << "no line quotes the long one";
    }
}

TEST_F(byteranges, lines_of_any_number_cost_a_few_log_lines_and_a_part_header_a_bounded_number)
{
    // Junk before the first delimiter counts as preamble: it is summed up in one log line and
    // never reported as ignored.
    write_lines(
        path, "", 2'000'000, [](std::size_t k) { return "junk line " + std::to_string(k); }, part("bytes 0-1/2", "ab"));
    EXPECT_TRUE(
        parser.parse_http_response(path, {"Content-Type"}, {"multipart/byteranges; boundary=frontier"}, ranges));
    ASSERT_EQ(ranges.size(), 1U);
    EXPECT_EQ(log.count("a line is ignored!"), 0U);
    EXPECT_TRUE(log.contains("passed over a preamble of 2000000 lines"));
    EXPECT_LT(log.messages().size(), 20U);

    // Between parts such lines are faults.
    log.clear();
    write_lines(
        path, part("bytes 0-1/4", "ab"), 2'000'000, [](std::size_t k) { return "junk line " + std::to_string(k); },
        part("bytes 2-3/4", "cd"));
    ranges.clear();
    EXPECT_TRUE(
        parser.parse_http_response(path, {"Content-Type"}, {"multipart/byteranges; boundary=frontier"}, ranges));
    ASSERT_EQ(ranges.size(), 2U);
    // Three lines are logged singly and the rest are summed up: 3 + 1,999,997 = 2,000,000.
    EXPECT_EQ(log.count("a line is ignored!"), 3U);
    EXPECT_TRUE(log.contains("1999997 more lines like the last were not logged"));
    EXPECT_LT(log.messages().size(), 20U);

    log.clear();
    // Each of these header lines is well formed, so it is their number that fails the part,
    // although a valid Content-Range follows them.
    write_lines(
        path, "--frontier\r\n", 2'000'000, [](std::size_t k) { return "X-" + std::to_string(k) + ": v"; },
        "Content-Range: bytes 0-1/2\r\n\r\nab\r\n");
    EXPECT_FALSE(
        parser.parse_http_response(path, {"Content-Type"}, {"multipart/byteranges; boundary=frontier"}, ranges));
    EXPECT_TRUE(log.contains("a part header holds more than 64 lines or 65536 bytes"));
    EXPECT_LT(log.messages().size(), 20U);
}

TEST_F(byteranges, read_a_single_content_range)
{
    // Starting from 1 shows that the call really writes the 0 expected for start.
    std::uint64_t start = 1, end = 1, total = 1;
    ASSERT_TRUE(parser.parseContentRange("bytes 0-99/100", start, end, total));
    EXPECT_EQ(start, 0U);
    EXPECT_EQ(end, 99U);
    EXPECT_EQ(total, 100U);
    EXPECT_FALSE(parser.parseContentRange("bytes 0-99/*", start, end, total));
}

} // namespace
} // namespace ozu::test
