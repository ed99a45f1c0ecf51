/*
 * Runs the multipart/related reader on files written to temporary storage and checks what it gives
 * back: whether the container was accepted, which fragments came out and what was logged. The
 * fixture's parse() writes the text to one file and reads it with a new parser; fragments() and
 * error_events() then turn the parser's object list and the captured log into plain text to
 * compare. Most parts are MPDs, because their stored content shows how lines, folds and delimiters
 * were handled. Tests that measure allocations or enlarge the file do these steps themselves
 * instead of calling parse().
 */
#include "control/service_discovery/interface/sd_initSegment.h"
#include "control/service_discovery/interface/sd_mpd.h"
#include "control/service_discovery/manager/sd_parser_multipartMime.h"
#include "control/service_discovery/parsers/sd_parser_support.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/temp_storage.h"
#include "tools/broadcaster/announcement/announcement.h"

#include <gmock/gmock.h>

#include <random>

namespace ozu::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using texts = std::vector<std::string>;

// The two header lines that open a container, in the order the reader asks for them. Tests of
// another Content-Type put their own line after `version`.
const std::string version = "MIME-Version: 1.0\r\n";
const std::string related = "Content-Type: multipart/related; boundary=\"b\"; type=x\r\n";
const std::string header = version + related;

/// An MPD is stored as it comes, and so shows what the reader has made of a body.
std::string mpd_part(const std::string& uri, const std::string& body = "body\r\n")
{
    // No blank line stands between the headers and the body: the first line that is not a header
    // starts the body. A CRLF in the body comes back as a line feed, so the default body reads
    // `body\n`.
    return "Content-Type: application/dash+xml\r\nContent-Location: " + uri + "\r\n" + body;
}

class multipart_reader : public testing::Test
{
protected:
    bool parse(const std::string& content)
    {
        // The log is cleared and the parser replaced on every call, so that what a test sees next
        // comes from this content alone. With the old parser, fragments of an earlier accepted
        // file could pass for those of a refused one.
        log.clear();
        write_file(storage.path("file"), content);
        parser = {};
        return parser.parse(storage.path("file"));
    }

    /// "uri=content" of each MPD and init segment, and the URI alone of any other fragment.
    texts fragments() const
    {
        texts found;
        for (const sd_parsed_ptr& fragment : parser.getParsedObjectList()) {
            found.push_back(fragment->getUri());
            // The content is fetched through the object's physical location, so a comparison
            // covers the storing of a fragment too. A part without a Content-Location has an empty
            // URI and shows as `=body\n`.
            if (const auto* mpd = dynamic_cast<const sd_mpd*>(fragment.get()))
                found.back() += '=' + stored(mpd->_physical_location);
            if (const auto* segment = dynamic_cast<const sd_initSegment*>(fragment.get()))
                found.back() += '=' + stored(segment->_physical_location);
        }
        return found;
    }

    static std::string stored(const std::string& name)
    {
        std::string content;
        csw::base::reliable_data_storage::get_instance().retrieve(name, content, UINT64_MAX);
        return content;
    }

    /// The lines at the levels that a log shows by default, those of faults and events.
    std::size_t told_lines() const
    {
        std::size_t lines = 0;
        // `rfind(text, 0)` can match at position 0 alone, which makes it a prefix test: a level
        // name quoted later in a message does not count.
        for (const std::string& message : log.messages())
            lines +=
                message.rfind("[ERROR]", 0) == 0 || message.rfind("[WARN]", 0) == 0 || message.rfind("[EVENT]", 0) == 0;
        return lines;
    }

    /// The texts of the announcement parsing events, each followed by "|".
    std::string error_events() const
    {
        constexpr std::string_view tag = "[SD_ANNOUNCEMENT_PARSE] ";
        std::string events;
        for (const std::string& message : log.messages()) {
            // The tag is searched for anywhere in the message, and what follows it is kept. Events
            // `v=0` and `s=x` give `v=0|s=x|`, so one comparison fixes their text, order and
            // number.
            if (const std::size_t at = message.find(tag); at != std::string::npos)
                events += message.substr(at + tag.size()) + '|';
        }
        return events;
    }

    temp_storage storage;
    capturing_log log{{log_tag::ozu_sd, log_tag::log_events}};
    sd_parser_multipartMime parser;
};

TEST_F(multipart_reader, reads_every_fragment_that_the_broadcaster_writes)
{
    broadcaster::service tv = broadcaster::dash_service("tv", 1);
    tv.procedures.emplace().file_repair.servers = {"http://example.com/repair"};
    // The byte 0xfe occurs in no UTF-8 text, so this segment stands for binary content that has to
    // come back byte for byte.
    tv.init_segment = std::string(300, '\xfe');
    ASSERT_TRUE(parse(multipart(broadcaster::fragments_of({tv}))));
    EXPECT_THAT(fragments(),
                ElementsAre("http://example.com/envelope.xml", tv.usd_uri(), tv.sdp_uri(), tv.schedule_uri(),
                            tv.adpd_uri(), tv.mpd_uri() + '=' + tv.mpd, tv.init_segment_uri() + '=' + tv.init_segment));
    EXPECT_EQ(error_events(), "");
}

TEST_F(multipart_reader, refuses_a_container_with_other_headers)
{
    const auto typed = [](const std::string& type) { return version + "Content-Type: " + type + "\r\n--b\r\n"; };
    // Each case pairs a container with part of the log line that must give the reason. A line that
    // begins with a space continues the one before it, so `version + " " + related` makes one long
    // version value and ends in a version mismatch, not in a missing Content-Type. The boundary of
    // 131072 characters is longer than a read window, and is still refused by its length.
    const std::pair<std::string, const char*> cases[] = {
        {"", "could not read line"},
        {" \r\n\t", "could not read line"},
        {"MIME-Version: 1.0\nContent-Type: multipart/related; boundary=\"b\";\n--b\n", "could not read line"},
        {"mime-version: 1.0\r\n" + related, "found name is not MIME-Version but mime-version"},
        {": 1.0\r\n" + related, "found name is not MIME-Version but "},
        {"hello\r\n", "could not find split name and value hello"},
        {"MIME-Version: 1.01\r\n" + related, "Version mismatch: 1.01 needed 1.0"},
        {version + " " + related + "--b\r\n", "Version mismatch"},
        {version, "parse header line for Content-Type failed!"},
        {typed("multipart/related"), "Content-Type separator ; not found!"},
        {typed("multipart/mixed; boundary=\"b\";"), "Is not multipart/related!"},
        {typed("multipart/related; boundary=\"b\""), "separator ; for boundary not found!"},
        {typed("multipart/related; type=\"boundary\"; boundary=\"b\";"), "did not find boundary string!"},
        {typed("multipart/related; boundary=b;"), "did not find the first quotation mark!"},
        {typed("multipart/related; boundary=\"\";"), "Refused a boundary of 0 characters: it has 1 to 70"},
        {typed("multipart/related; boundary=\"" + std::string(71, 'b') + "\";"), "Refused a boundary of 71"},
        {typed("multipart/related; boundary=\"" + std::string(1 << 17, '-') + "\";"), "Refused a boundary of 131072"},
        {header + "Date: today\r\n--b\r\n", "parse header line for Content-Description failed"},
    };
    for (const auto& [content, reason] : cases) {
        // Content longer than the 74 bytes of `header` gets a complete part and a closing
        // delimiter, so that the lack of a part cannot be the cause of the refusal. Shorter
        // content stays as it is: the lone version line has to end the file there, or the part's
        // own Content-Type would be read as the container's.
        EXPECT_FALSE(parse(content + (content.size() > header.size() ? mpd_part("m") + "--b--\r\n" : ""))) << content;
        EXPECT_TRUE(log.contains(reason)) << content;
        EXPECT_THAT(fragments(), IsEmpty());
    }
    EXPECT_FALSE(sd_parser_multipartMime().parse(storage.path("missing")));
}

TEST_F(multipart_reader, accepts_the_variants_of_the_header)
{
    // In order: blank lines and spaces around names and values, a Content-Type folded over three
    // lines, a boundary without its closing quotation mark, and a preamble. In the preamble, `--b`
    // within a line and `--bb` are no delimiters, while `--b` followed by blanks is one.
    for (const std::string& begin : texts{
             "\r\n  MIME-Version :  1.0 \r\n\r\n Content-Type:  multipart/related ; boundary=\"b\";\r\n\r\n--b\r\n",
             version + "Content-Type: multipart/related;\r\n\tboundary=\"b\";\r\n type=x\r\n--b\r\n",
             version + "Content-Type: multipart/related; boundary=\"b;\r\n--b\r\n",
             header + "Content-Description: d\r\nA preamble\r\nand --b within a line\r\n--bb\r\n--b \t\r\n",
             // The first delimiter in place of the description, with the transport padding that a gateway may add.
             header + "--b \t\r\n",
         }) {
        EXPECT_TRUE(parse(begin + mpd_part("m") + "--b--\r\n")) << begin;
        EXPECT_THAT(fragments(), ElementsAre("m=body\n")) << begin;
    }
    // The upper end of the accepted lengths; the refusal test has the 71 characters that are one
    // too many.
    const std::string longest(70, 'b');
    EXPECT_TRUE(parse(version + "Content-Type: multipart/related; boundary=\"" + longest + "\";\r\n--" + longest +
                      "\r\n" + mpd_part("m") + "--" + longest + "--\r\n"));
    EXPECT_THAT(fragments(), ElementsAre("m=body\n"));
    // Without a first delimiter everything after the header is preamble. The container is still
    // accepted, and gives no fragments.
    EXPECT_TRUE(parse(header + "Content-Description: d\r\n" + mpd_part("m")));
    EXPECT_THAT(fragments(), IsEmpty());
}

TEST_F(multipart_reader, cuts_parts_and_bodies)
{
    const std::string root = "<MPD xmlns=\"urn:mpeg\">";
    // These texts follow a first delimiter. A part counts once a delimiter line comes after it:
    // `cut` has none and is dropped, while `n`, which follows a padded `--b--`, has one and is
    // read. Blank lines and leading spaces before a body are dropped, headers after a blank line
    // still count and the last Content-Location wins. In `a\r\n  b\r\n\r\n  c\rd\ne`, the fold
    // joins a and b, the blank line vanishes, and the lone CR and LF stay.
    const std::pair<std::string, texts> cases[] = {
        // The end of the file
        {mpd_part("m") + "--b--", {"m=body\n"}},
        {mpd_part("m") + "--b--\r", {"m=body\n"}},
        {mpd_part("m") + "--b--\r\n ", {"m=body\n"}},
        {mpd_part("m") + "--b--\r\n" + mpd_part("epilogue"), {"m=body\n"}},
        {mpd_part("m") + "--b\r\n" + mpd_part("cut"), {"m=body\n"}},
        // Delimiters
        {"--b\r\n" + mpd_part("m", "body\r\nx--b\r\n--bx\r\n--b---\r\n--b-- \t\r\n") + mpd_part("n") + "--b\t\r\n",
         {"m=body\nx--b\n--bx\n--b---\n", "n=body\n"}},
        // Where a body begins
        {mpd_part("m", "\r\n" + root + "\r\n</MPD>\r\n--b"), {"m=" + root + "\n</MPD>\n"}},
        {mpd_part("m", "\r\n  " + root + "</MPD>\r\n--b"), {"m=" + root + "</MPD>\n"}},
        {mpd_part("m", "\r\nContent-Location: last\r\ncontent-type: x\r\nbody\r\na: b\r\n--b"), {"last=body\na: b\n"}},
        {mpd_part("m", "only: headers\r\n--b\r\n") + mpd_part("n") + "--b", {"n=body\n"}},
        // Lines
        {mpd_part("m", "a\r\n  b\r\n\r\n  c\rd\ne\r\n--b"), {"m=a  b\nc\rd\ne\n"}},
        // Parsers
        {mpd_part("i", "Content-Transfer-Encoding: BASE64\r\nYWJj\r\n--b"), {"i=abc"}},
        {"Content-Type: text/plain\r\nContent-Location: t\r\ntext\r\n--b\r\n" + mpd_part("m") + "--b", {"m=body\n"}},
    };
    for (const auto& [parts, expected] : cases) {
        EXPECT_TRUE(parse(header + "--b\r\n" + parts)) << parts;
        EXPECT_EQ(fragments(), expected) << parts;
        // None of these cases is a fault, not even the part of type text/plain that gives no
        // fragment, so no error event may appear.
        EXPECT_EQ(error_events(), "") << parts;
    }
}

// The file is read a window at a time: a line end or a fold that a window's edge cuts reads as any other.
TEST_F(multipart_reader, reads_lines_across_the_edges_of_its_window)
{
    const std::size_t window = sd_parser_multipartMime::read_window;
    const std::string before = header + "--b\r\nContent-Type: application/dash+xml\r\nContent-Location: m\r\n";
    for (std::size_t shift = 0; shift < 5; ++shift) {
        // Places the CRLF at offset `window - 2 + shift`. With shift 0 the window ends just after
        // the line end, so the space of the fold opens the next one; with 1 the edge falls between
        // CR and LF; with 2 it falls before the CR; with 3 and 4 it cuts the run of x.
        const std::string long_line(window - before.size() - 2 + shift, 'x');
        ASSERT_TRUE(parse(before + long_line + "\r\n continued\r\n--b--\r\n")) << shift;
        EXPECT_THAT(fragments(), ElementsAre("m=" + long_line + " continued\n")) << shift;
    }
}

// A container refused by its header is read no further, and the body of a part that nothing reads is not kept.
TEST_F(multipart_reader, holds_a_window_of_a_file_that_it_passes_over)
{
    // The lines begin with two dashes as a delimiter does, and add up to a little over 8 MiB,
    // twice the allocation that the check below allows. Keeping them in one block would therefore
    // fail the test.
    const std::string dashes = std::string(1000, '-') + "\r\n";
    std::string lines;
    while (lines.size() < (std::size_t{8} << 20))
        lines += dashes;
    const std::pair<std::string, bool> cases[] = {
        {version + "Content-Type: multipart/related; boundary=\"" + std::string(100, '-') + "\";\r\n" + lines, false},
        {header + "--b\r\nContent-Type: text/plain\r\nContent-Location: t\r\n" + lines + "--b\r\n" + mpd_part("m") +
             "--b--\r\n",
         true},
    };
    for (const auto& [content, accepted] : cases) {
        // The steps of parse() are written out so that the record of the largest allocation is
        // reset after the file is written. Otherwise the test's own strings would be measured
        // along with the reader.
        write_file(storage.path("file"), content);
        parser = {};
        forget_largest_allocation();
        EXPECT_EQ(parser.parse(storage.path("file")), accepted);
        EXPECT_LT(largest_allocation(), std::size_t{4} << 20);
    }
    EXPECT_THAT(fragments(), ElementsAre("m=body\n"));
}

// What the reader takes at once follows what it is sent: a small announcement takes blocks of its own size, never a
// window sized for a large one, and a large part grows as its lines come.
TEST_F(multipart_reader, takes_blocks_the_size_of_what_it_reads)
{
    const std::string small = multipart(broadcaster::fragments_of({broadcaster::file_service("news", 1)}));
    const std::string large_body(std::size_t{1} << 20, 'x');
    // Each limit is a multiple of the input, which leaves room for a buffer that grows by
    // doubling: 4 MiB for the body of 1 MiB.
    const std::pair<std::string, std::size_t> cases[] = {
        {small, 2 * small.size()},
        {header + "--b\r\n" + mpd_part("m", large_body + "\r\n") + "--b--\r\n", 4 * large_body.size()},
    };
    for (const auto& [content, most] : cases) {
        write_file(storage.path("file"), content);
        parser = {};
        forget_largest_allocation();
        EXPECT_TRUE(parser.parse(storage.path("file")));
        EXPECT_LT(largest_allocation(), most) << content.size();
        EXPECT_THAT(parser.getParsedObjectList(), testing::Not(IsEmpty()));
    }
    EXPECT_LT(sd_parser_multipartMime::read_window, std::size_t{128} << 10);
}

TEST_F(multipart_reader, takes_damaged_files_in_its_stride)
{
    broadcaster::service tv = broadcaster::dash_service("tv", 1);
    tv.init_segment = "segment";
    const std::string whole = multipart(broadcaster::fragments_of({tv}));
    const std::string bytes = "\r\n \t:;\"<>=-b";
    // The fixed seed gives the same damage on every run, so a failure can be repeated. Adding,
    // removing or reordering a call to `random` changes all the cases after it.
    std::mt19937 random(9);
    for (int run = 0; run < 300; ++run) {
        std::string damaged = whole;
        for (int change = 0; change < 8; ++change) {
            // The modulo needs text that is not empty. An edit removes at most 39 bytes, so up to
            // 273 can be gone before the eighth.
            const std::size_t at = random() % damaged.size();
            const char byte = random() % 2 ? bytes[random() % bytes.size()] : static_cast<char>(random());
            switch (random() % 3) {
            case 0:
                damaged[at] = byte;
                break;
            case 1:
                damaged.insert(at, 1, byte);
                break;
            default:
                damaged.erase(at, random() % 40);
            }
        }
        bool accepted = false;
        // The length runs from 0 to the whole size, so the file may also end in the middle of a
        // header, a delimiter or a body. A refused container must leave no fragments behind.
        EXPECT_NO_THROW(accepted = parse(damaged.substr(0, random() % (damaged.size() + 1)))) << damaged;
        if (!accepted) {
            EXPECT_THAT(fragments(), IsEmpty()) << damaged;
        }
        EXPECT_NO_THROW(sd_parser_multipartMime::logMIMEFragment(damaged));
    }
}

TEST_F(multipart_reader, logs_a_bad_part_and_keeps_the_others)
{
    const std::string schedule = "Content-Type: application/mbms-schedule+xml\r\nContent-Location: s\r\n<a>b</a>\r\n";
    const std::string nameless = "Content-Type: application/dash+xml\r\nbody\r\n";
    ASSERT_TRUE(parse(header + "--b\r\n" + schedule + "--b\r\n" + nameless + "--b\r\n" + mpd_part("m") + "--b--\r\n"));
    // The schedule is refused by its parser and gives no fragment. The part without a
    // Content-Location is kept under an empty URI and is logged as well.
    EXPECT_THAT(fragments(), ElementsAre("=body\n", "m=body\n"));
    EXPECT_THAT(error_events(),
                testing::EndsWith("ERROR-FRAGMENT START|Content-Type: application/mbms-schedule+xml|"
                                  "Content-Location: s|<![CDATA[|<a>|b|</a>|]]>|ERROR-FRAGMENT END|"
                                  "ERROR-FRAGMENT START|Content-Type: application/dash+xml|body|ERROR-FRAGMENT END|"));
}

TEST_F(multipart_reader, logs_a_fragment_in_pieces)
{
    // Plain lines become one piece each until the first `<`, which opens the CDATA section; from
    // there tags and the text between them are pieces. A stray `>` shifts the pairing:
    // `<a>1>2</a>` gives `<a>`, `1`, `>2<` and `/a`. Text after the last tag, such as `tail`,
    // gives none.
    const std::pair<const char*, std::string> cases[] = {
        {" \n\n ", ""},
        {"v=0\n  \ns=x", "v=0|s=x|"},
        {"<a> \n<b>\t</b>tail", "<![CDATA[|<a>|<b>|\t|</b>|]]>|"},
        {"<a>1>2</a>", "<![CDATA[|<a>|1|>2<|/a|]]>|"},
        {"x<", "x|<![CDATA[|]]>|"},
    };
    for (const auto& [fragment, pieces] : cases) {
        log.clear();
        sd_parser_multipartMime::logMIMEFragment(fragment);
        EXPECT_EQ(error_events(), "ERROR-FRAGMENT START|" + pieces + "ERROR-FRAGMENT END|");
    }
}

TEST_F(multipart_reader, refuses_a_container_past_its_bound_unread)
{
    // The file starts with a container that would be accepted, so its size alone can be the reason
    // for refusal: 64 GiB against a bound of 64 MiB.
    write_file(storage.path("file"), header + "--b\r\n" + mpd_part("m") + "--b--\r\n");
    // Sparse, so that only an attempt to read it would cost its size.
    ASSERT_EQ(csw::base::file::truncate_file(storage.path("file"), std::int64_t{1} << 36), 0);
    // The fixture's parse() would write the file anew and undo its size, so the parser is called
    // directly.
    log.clear();
    EXPECT_FALSE(parser.parse(storage.path("file")));
    EXPECT_TRUE(log.contains("larger than 67108864 bytes"));
    EXPECT_THAT(fragments(), IsEmpty());
}

TEST_F(multipart_reader, logs_a_bounded_number_of_lines_for_one_container)
{
    const auto count = [this](std::string_view text) { return log.count(text); };
    std::string preamble;
    for (int line = 0; line < 10'000; ++line)
        preamble += "preamble line " + std::to_string(line) + "\r\n";
    // Every bad part ends with its own delimiter, so the long part can follow directly as the last
    // and largest of them.
    std::string bad_parts;
    for (int part = 0; part < 1'000; ++part)
        bad_parts += "Content-Type: application/mbms-schedule+xml\r\nContent-Location: s\r\n<a>b</a>\r\n--b\r\n";
    std::string long_part = "Content-Type: application/mbms-schedule+xml\r\nContent-Location: s\r\n<a>";
    for (int element = 0; element < 10'000; ++element)
        long_part += "<b>" + std::string(1'000, 'x') + "</b>";
    ASSERT_TRUE(parse(header + "Content-Description: d\r\n" + preamble + "--b\r\n" + bad_parts + long_part +
                      "</a>\r\n--b\r\n" + mpd_part("m") + "--b--\r\n"));
    EXPECT_THAT(fragments(), ElementsAre("m=body\n"));
    // The 10,000 preamble lines share one log line, which quotes the first of them and gives their
    // number.
    EXPECT_EQ(count("read line: preamble line 0 ignoring! (10000 lines in all)"), 1U);
    EXPECT_EQ(count("preamble line 1"), 0U);
    EXPECT_GT(count("ERROR-FRAGMENT START"), 0U);
    EXPECT_LE(count("ERROR-FRAGMENT START"), fault_budget::told);
    EXPECT_EQ(count(" more faults in " + storage.path("file") + " not logged"), 1U);
    EXPECT_LT(told_lines(), 400U);
    for (const std::string& line : log.messages())
        EXPECT_LT(line.size(), 2'000U);

    log.clear();
    sd_parser_multipartMime::logMIMEFragment(long_part);
    // The text has 30,003 pieces: two header lines, `<a>`, and three for each of the 10,000
    // elements. With 29,747 left out, 256 are told, so this number has to move with the element
    // count. The allowance of 10 below covers the lines around the pieces.
    EXPECT_EQ(count("29747 more pieces not logged"), 1U);
    EXPECT_LT(told_lines(), sd_parser_multipartMime::told_pieces + 10);
    EXPECT_FALSE(log.contains(std::string(csw::logging::excerpt_limit + 1, 'x')));
}

} // namespace
} // namespace ozu::test
