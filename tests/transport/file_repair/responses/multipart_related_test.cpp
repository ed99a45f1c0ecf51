/*
 * Drives the multipart/related processing of file repair with bodies that are well formed,
 * oversized, damaged or impossible to store. A body is written to a response file, the processor
 * takes its first part out, decodes base64 if the part asks for it, and the tests compare the
 * resulting bytes, the MD5 and the log. Results are reached either over paths or over two open
 * handles, where a flag tells which handle holds the content. Several tests also measure memory,
 * log volume or open descriptors, so they take their first reading before the processor runs.
 */
#include "foundation/common/utils/encoding_utils.h"
#include "tests/support/flute_client/noting_guard.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/transport/file_repair/responses/hostile_bodies.h"
#include "transport/file_repair/responses/body_io.h"
#include "transport/file_repair/responses/file_repair_file_processor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ozu::test {
namespace {

// What md5sum prints for `file_content()`, for "ABCAB" and for nothing.
constexpr char content_md5[] = "dd7023e77e847fc350a70e883e0f010b";
constexpr char abcab_md5[] = "3925f69f56f78778f765215225aab6c2";

/// 3 MiB that begin with a blank, hold near-delimiters and every byte value.
std::string file_content()
{
    // "--frontie" is one character short of the usual delimiter, and the leading blank would be
    // lost if content were trimmed like a header value.
    std::string content = " starts with a blank\r\n--frontie\r\n\t\r\n";
    const std::size_t size = 3 * 1024 * 1024;
    content.reserve(content.size() + size);
    // 131 is odd, so 256 bytes in a row with the same k >> 9 hold each value once. The added k >>
    // 9 shifts the pattern every 512 bytes: k = 0 gives 0 and k = 512 gives 1. A block written
    // twice or out of place therefore tends to change the result.
    for (std::size_t k = 0; k < size; ++k)
        content += static_cast<char>((k * 131 + (k >> 9)) & 0xff);
    return content;
}

/// Base64 in lines of 76 characters, each ended by `line_end`.
std::string base64_lines(const std::string& bytes, const std::string& line_end)
{
    std::string text;
    ozu_utils::base64Encode(bytes.data(), static_cast<std::uint32_t>(bytes.size()), text);
    std::string lines;
    // A full line of 76 characters stands for 57 bytes. The last line may be shorter and gets its
    // line end as well, while empty input gives no line.
    for (std::size_t at = 0; at < text.size(); at += 76)
        lines += text.substr(at, 76) + line_end;
    return lines;
}

/// A body with its own MIME header, a preamble, the part and a second part that must be left alone.
std::string related_body(const std::string& content, const std::string& encoding = "",
                         const std::string& boundary = "frontier")
{
    // The Content-Type is folded: its second line begins with a blank and carries the boundary, so
    // a reader that takes each line alone would miss it. The mixed case of the type is deliberate
    // input too.
    std::string body = "MIME-Version: 1.0\r\nContent-Type: Multipart/Related;\r\n boundary=\"" + boundary +
                       "\"; type=\"application/octet-stream\"\r\n\r\npreamble\r\n--" + boundary +
                       "\r\nContent-Location: file.bin\r\n";
    if (!encoding.empty())
        body += "content-transfer-encoding: " + encoding + "\r\n";
    // The CR LF before the delimiter belongs to the delimiter and not to the content, so content
    // without a line end must come back without one.
    return body + "\r\n" + content + "\r\n--" + boundary + "\r\n\r\nsecond part\r\n--" + boundary + "--\r\n";
}

// The paths are built from `storage`, so it has to be declared before them. Tests that need a
// processor without earlier results make their own.
class multipart_related : public ::testing::Test
{
protected:
    bool by_path(const std::string& body)
    {
        write_file(response, body);
        return by_path_of_written();
    }
    bool by_path_of_written()
    {
        // The HTTP header says text/plain, so success here shows that the body's own MIME header
        // is the one that counts.
        return processor.processMultipartRelatedByPath(response, intermediate, final_path, {"Content-Type"},
                                                       {"text/plain"});
    }

    temp_storage storage;
    capturing_log log{log_tag::ozu_fr};
    const std::string response = storage.path("response");
    const std::string intermediate = storage.path("intermediate");
    const std::string final_path = storage.path("final");
    FileRepairFileProcessor processor;
};

TEST_F(multipart_related, gives_the_file_and_its_md5_over_paths)
{
    const std::string content = file_content();
    ASSERT_TRUE(by_path(related_body(content)));
    EXPECT_EQ(read_file(final_path), content);
    EXPECT_EQ(processor.md5(), content_md5);
    // The intermediate file must be gone once the call has succeeded.
    EXPECT_FALSE(path_exists(intermediate));

    // Encoded lines may end in CR LF or in a bare LF, and the encoding's name is given in capitals
    // to show that its case does not matter.
    for (const char* line_end : {"\r\n", "\n"}) {
        FileRepairFileProcessor decoding;
        write_file(response, related_body(base64_lines(content, line_end), "BASE64"));
        ASSERT_TRUE(decoding.processMultipartRelatedByPath(response, intermediate, final_path, {}, {}));
        EXPECT_EQ(read_file(final_path), content);
        EXPECT_EQ(decoding.md5(), content_md5);
    }
}

TEST_F(multipart_related, gives_the_file_over_handles_and_leaves_them_open)
{
    const std::string content = file_content();
    csw::base::scoped_file temp(csw::base::file::open(storage.path("temp"), "w+b"));
    csw::base::scoped_file final_file(csw::base::file::open(final_path, "w+b"));
    bool left_in_temp = false;
    write_file(response, related_body(content));
    ASSERT_TRUE(processor.processMultipartRelated(response, temp, final_file, {}, {}, left_in_temp));
    // Content that needs no decoding stays in the temporary file and the final one remains empty,
    // so a caller has to look at the flag to know which handle to use.
    EXPECT_TRUE(left_in_temp);
    EXPECT_EQ(processor.md5(), content_md5);
    // The path is read while the handle is still open, so bytes held back in a buffer would show
    // up as missing.
    EXPECT_EQ(read_file(storage.path("temp")), content);
    EXPECT_EQ(read_file(final_path), "");

    // Encoded content goes from the start of the temporary file into the final one.
    FileRepairFileProcessor decoding;
    // The first run left the handle after its content. Without this seek the encoded text would be
    // appended there instead of starting at the front.
    ASSERT_EQ(csw::base::file::seek(temp, 0, csw::base::file::FROM_START), 0);
    write_file(response, related_body(base64_lines(content, "\r\n"), "base64"));
    ASSERT_TRUE(decoding.processMultipartRelated(response, temp, final_file, {}, {}, left_in_temp));
    EXPECT_FALSE(left_in_temp);
    EXPECT_EQ(decoding.md5(), content_md5);
    EXPECT_EQ(read_file(final_path), content);
    // This write shows that the lent handle is still usable and stands at the end of the content,
    // since the "!" must land right behind it.
    EXPECT_EQ(csw::base::file::write("!", 1, 1, final_file), 1U);
    EXPECT_EQ(temp.close(), 0);
    EXPECT_EQ(final_file.close(), 0);
    EXPECT_EQ(read_file(final_path), content + "!");
}

TEST_F(multipart_related, refuse_a_header_of_millions_of_lines_in_bounded_memory_and_log_lines)
{
    // A valid header and part follow the flood of lines, so the refusal can only come from the
    // limit on the header.
    const std::string after = "Content-Type: multipart/related; boundary=frontier\r\n\r\n--frontier\r\n\r\nx\r\n"
                              "--frontier--\r\n";
    const std::function<std::string(std::size_t)> lines[] = {
        [](std::size_t k) { return "X-Header-" + std::to_string(k) + ": value"; },
        [](std::size_t k) { return "no colon in line " + std::to_string(k); }};
    for (const auto& line : lines) {
        write_lines(response, "MIME-Version: 1.0\r\n", 2'000'000, line, after);
        log.clear();
        // The peak is reset after the body is on disk, so the measure covers the processing alone.
        // The body has about 50 MB, and the growth allowed below is 16 MiB, which a processor that
        // kept the lines would exceed.
        reset_peak_resident_bytes();
        const std::uint64_t before = peak_resident_bytes();
        FileRepairFileProcessor fresh;
        EXPECT_FALSE(fresh.processMultipartRelatedByPath(response, intermediate, final_path, {}, {}));
        EXPECT_LT(peak_resident_bytes() - before, 16U << 20);
        EXPECT_TRUE(log.contains("the header holds more than 64 lines or 65536 bytes"));
        // Two million lines without a colon may cause at most three such messages, so the log
        // cannot grow with the input.
        EXPECT_LE(log.count("could not find split name and value"), 3U);
        EXPECT_LT(log.messages().size(), 20U);
    }

    // In a part's header, and a line too long for any header.
    for (const std::string& header :
         {"Content-Type: multipart/related; boundary=frontier\r\n" + overlong_line(),
          std::string("Content-Type: multipart/related; boundary=frontier\r\n\r\n--frontier")}) {
        // The first header holds a line one byte over 64 KiB. The second puts 100 lines into the
        // header of the part, above the limit of 64 that holds there too.
        write_lines(
            response, header + "\r\n", 100, [](std::size_t k) { return "X-" + std::to_string(k) + ": v"; },
            "\r\nx\r\n--frontier--\r\n");
        log.clear();
        FileRepairFileProcessor fresh;
        EXPECT_FALSE(fresh.processMultipartRelatedByPath(response, intermediate, final_path, {}, {}));
        // The overlong line consists of 'a' alone, so this shows that it is not copied into the
        // log.
        EXPECT_EQ(log.count("aaaa"), 0U);
    }
}

TEST_F(multipart_related, pass_over_a_preamble_of_any_lines_in_one_log_line)
{
    const std::string part = "--frontier\r\nContent-Location: f\r\n\r\ncontent\r\n--frontier--\r\nepilogue\r\n";
    const std::string own_header = "Content-Type: multipart/related; boundary=frontier\r\n\r\n";
    struct shape
    {
        const char* name;
        std::string head; ///< the body's own MIME header, if any
        std::size_t lines;
        std::function<std::string(std::size_t)> line;
    };
    // 70 lines lie above the header's limit of 64, so a preamble must not be counted as a header.
    // The near delimiters have text behind or before the boundary, and none of them may start a
    // part.
    const shape shapes[] = {
        {"two lines", "", 2, [](std::size_t k) { return "This is part " + std::to_string(k) + " of a preamble."; }},
        {"seventy lines", "", 70, [](std::size_t k) { return "preamble line " + std::to_string(k); }},
        {"after the header", own_header, 70, [](std::size_t k) { return "note " + std::to_string(k) + ": x"; }},
        {"control bytes", own_header, 3, [](std::size_t) { return std::string(200, '\x01'); }},
        {"long lines", "", 3, [](std::size_t) { return std::string(200 * 1024, 'p'); }},
        {"near delimiters", "", 100,
         [](std::size_t k) { return k % 2 ? "--frontierx" : "see --frontier and --frontier--x"; }},
        {"millions", own_header, 2'000'000, [](std::size_t k) { return "junk " + std::to_string(k); }},
    };
    for (const shape& item : shapes) {
        SCOPED_TRACE(item.name);
        write_lines(response, item.head, item.lines, item.line, part);
        log.clear();
        FileRepairFileProcessor fresh;
        // The boundary is passed in the HTTP header as well, because shapes with an empty head
        // have no other source for it.
        ASSERT_TRUE(fresh.processMultipartRelatedByPath(response, intermediate, final_path, {"Content-Type"},
                                                        {"multipart/related; boundary=frontier"}));
        EXPECT_EQ(read_file(final_path), "content");
        EXPECT_EQ(log.count("[ERROR]"), 0U);
        // The count covers preamble lines alone: 70 lines behind a header of its own are still
        // reported as 70, and a line of 200 KiB counts as one.
        EXPECT_TRUE(log.contains("Passed over a preamble of " + std::to_string(item.lines) + " lines"));
        EXPECT_LT(log.messages().size(), 30U);
    }
}

TEST_F(multipart_related, take_a_boundary_of_1_to_70_characters_and_refuse_any_other)
{
    // 1 and 70 are the ends of the accepted range, 71 is the first length beyond it and 1024 is
    // far out.
    for (const std::size_t size : {1, 70, 71, 1024}) {
        const std::string boundary(size, 'b');
        write_file(response,
                   "\r\n--" + boundary + "\r\nContent-Type: text/plain\r\n\r\nABCAB\r\n--" + boundary + "--\r\n");
        log.clear();
        FileRepairFileProcessor fresh;
        EXPECT_EQ(fresh.processMultipartRelatedByPath(response, intermediate, final_path, {"Content-Type"},
                                                      {"multipart/related; boundary=" + boundary}),
                  size <= 70)
            << size;
        EXPECT_EQ(log.contains("it has 1 to 70 characters"), size > 70) << size;
    }
}

TEST_F(multipart_related, find_the_whole_delimiter_however_short)
{
    // With the boundary "ab" the content holds "--a", "-ab--" and a "--ab" behind a bare LF. None
    // is the full CR LF, two dashes and boundary, so all of it is content.
    EXPECT_TRUE(by_path(related_body("ab\r\n--a\r\n-ab--\n--ab", "", "ab")));
    EXPECT_EQ(read_file(final_path), "ab\r\n--a\r\n-ab--\n--ab");

    // A body without its own header takes the HTTP one.
    write_file(response, "\r\n--b\r\nContent-Type: text/plain\r\n\r\nABCAB\r\n--b--\r\n");
    FileRepairFileProcessor plain;
    ASSERT_TRUE(plain.processMultipartRelatedByPath(response, intermediate, final_path, {"CONTENT-TYPE"},
                                                    {"multipart/related; boundary=b"}));
    EXPECT_EQ(plain.md5(), abcab_md5);
}

TEST_F(multipart_related, decode_base64_line_by_line)
{
    struct example
    {
        const char* text;
        const char* bytes;
    };
    // What base64 -d gives for each line.
    for (const example& item : {example{"QUJD\r\nQUI=\r\n", "ABCAB"}, example{"QUJD\nQUI=", "ABCAB"},
                                example{"QQ==QUJD\r\nQUJD\r\n\r\n", "AABC"}, example{"Q===\r\n====\r\n", ""}}) {
        // Each line is decoded on its own and ends at its padding: "QQ==QUJD" gives only "A", and
        // the next line adds "ABC", hence "AABC". Lines with fewer than two characters before the
        // padding give nothing.
        ASSERT_TRUE(by_path(related_body(item.text, "base64"))) << item.text;
        EXPECT_EQ(read_file(final_path), item.bytes) << item.text;
    }
    EXPECT_TRUE(by_path(related_body("QUJD\r\nQUI=", "base64")));

    // Lines of 100 and of 152 characters, which are read in pieces of 100.
    for (const std::size_t size : {75, 114}) {
        // Both sizes are multiples of 3 and so need no padding: 75 bytes make 100 characters,
        // exactly one piece, and 114 make 152, a piece and a half. Offset 40 lies behind the
        // readable opening of the content.
        const std::string bytes = file_content().substr(40, size);
        std::string text;
        ozu_utils::base64Encode(bytes.data(), static_cast<std::uint32_t>(size), text);
        // The text is sent twice so that a line end right after a full piece, or in the middle of
        // one, has to be told from the start of the next line.
        ASSERT_TRUE(by_path(related_body(text + "\r\n" + text + "\n", "base64"))) << size;
        EXPECT_EQ(read_file(final_path), bytes + bytes) << size;
    }
}

TEST_F(multipart_related, fail_without_a_file_of_their_own_left_open)
{
    const std::size_t descriptors = open_descriptor_count();
    const std::string header = "Content-Type: multipart/related; boundary=b\r\n\r\n--b\r\n\r\n";
    // In order: no Content-Type at all, a type that is not multipart, no boundary, a boundary
    // without "=", no matching delimiter after the content, and a last delimiter that does not
    // close the body. The encoded ones hold a character outside the alphabet, five characters in a
    // line, a blank and a bare CR.
    const std::vector<std::string> bodies{std::string("\r\n--b\r\n\r\nABCAB\r\n--b--\r\n"),
                                          "Content-Type: text/plain; boundary=b\r\n\r\n--b\r\n\r\nx\r\n--b\r\n",
                                          "Content-Type: multipart/related\r\n\r\n--b\r\n\r\nx\r\n--b\r\n",
                                          "Content-Type: multipart/related; boundary\r\n\r\n--b\r\n\r\nx\r\n--b\r\n",
                                          header + "no delimiter after it\r\n--c\r\n",
                                          header + "QUJD\r\n--b\r\n",
                                          related_body("QUJD\r\nQU-D\r\n", "base64"),
                                          related_body("QUJDQ\r\n", "base64"),
                                          related_body("QUJD QUJD\r\n", "base64"),
                                          related_body("QUJD\rQUJD\r\n", "base64")};
    for (const std::string& body : bodies) {
        FileRepairFileProcessor failing;
        write_file(response, body);
        EXPECT_FALSE(failing.processMultipartRelatedByPath(response, intermediate, final_path, {}, {})) << body;
        EXPECT_EQ(failing.md5(), "") << body;
    }
    // One count after all ten failures is enough, as a descriptor left open by any of them would
    // raise it.
    EXPECT_EQ(open_descriptor_count(), descriptors);
    EXPECT_TRUE(log.contains("unable to find = in the boundary string"));
    EXPECT_TRUE(log.contains("Mime message is not terminated with boundary string"));
    EXPECT_TRUE(log.contains("File repair base64 decoding is not completed correctly"));
}

// Into a lent pair a body goes in pieces, each under the lender's hold: a write that comes short in a later piece is
// told with the bytes of the whole write and how many of them reached the file, earlier pieces counted.
TEST(body_writer, a_short_write_into_a_lent_pair_counts_the_pieces_that_went_in)
{
    const temp_directory folder;
    const std::string path = folder.path("final");
    const std::string body(256 * 1024, 'b');
    // The writer is given a pointer to this guard, so the guard is declared first and outlives it.
    const noting_guard lent(path, 100);
    // 150 KiB lets two pieces of 64 KiB through and stops the third after at most 22 KiB.
    const file_size_limit full(150 * 1024);
    csw::base::scoped_file file(csw::base::file::open(path, "wb"));
    file_repair_io::body_writer writer(file, &lent);
    writer.write(body);
    EXPECT_FALSE(writer.finish());
    ASSERT_TRUE(writer.short_write().has_value());
    // The wanted size is that of the whole body, 256 KiB, and not of the piece that failed.
    EXPECT_EQ(writer.short_write()->wanted, body.size());
    // Two whole pieces, and what the file layer passed of the third.
    EXPECT_GE(writer.short_write()->written, 2u * 64 * 1024);
    EXPECT_LE(writer.short_write()->written, 150u * 1024);
    EXPECT_FALSE(writer.taken_back());
}

TEST_F(multipart_related, fail_when_a_write_fails)
{
    const std::string content = file_content();
    const std::size_t descriptors = open_descriptor_count();
    write_file(response, related_body(content));
    {
        // The limit of 1 MiB is below the 3 MiB of content, so writing starts well and fails on
        // the way. The block keeps the limit away from the second half of the test.
        const file_size_limit full(1024 * 1024);
        EXPECT_FALSE(processor.processMultipartRelatedByPath(response, intermediate, final_path, {}, {}));
        EXPECT_EQ(processor.md5(), "");
        EXPECT_TRUE(log.contains("writeBuffer: Total bytes written is "));
        EXPECT_TRUE(log.contains("writeBuffer: the content could not be written"));
    }

    // The final file cannot be written through a handle opened for reading.
    write_file(response, related_body(base64_lines("ABCAB", "\r\n"), "base64"));
    // The final file has to exist beforehand, because opening with "rb" does not create it.
    write_file(final_path, "");
    csw::base::scoped_file temp(csw::base::file::open(storage.path("temp"), "w+b"));
    csw::base::scoped_file final_file(csw::base::file::open(final_path, "rb"));
    // It starts as true, so the check below shows that a failed call sets it to false.
    bool left_in_temp = true;
    FileRepairFileProcessor decoding;
    EXPECT_FALSE(decoding.processMultipartRelated(response, temp, final_file, {}, {}, left_in_temp));
    EXPECT_FALSE(left_in_temp);
    EXPECT_EQ(decoding.md5(), "");
    EXPECT_TRUE(log.contains("File Repair downloaded file is not base64 decoded correctly"));
    // The test's own two handles must be closed before the descriptors are counted again.
    temp.reset();
    final_file.reset();
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

} // namespace
} // namespace ozu::test
