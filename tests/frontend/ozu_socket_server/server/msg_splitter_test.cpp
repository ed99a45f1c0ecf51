/*
 * Checks how msg_splitter turns a stream of JSON texts, cut into reads at arbitrary places, back
 * into whole texts. The frame helpers feed reads to a splitter and gather what comes out, while
 * pending() shows what is held back. A text leaves when its value is complete or when the
 * nine-character marker {"message of the next one arrives; until then it waits, within
 * max_pending. Other tests cover values too deep or too large to read, and the cost of tiny reads.
 */
#include "frontend/ozu_socket_server/messages/json_parse_mgr.h"
#include "frontend/ozu_socket_server/server/msg_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace adp {
namespace {

using texts = std::vector<std::string>;

/// Feeds the reads in turn and gathers every text that comes out.
texts frame(msg_splitter& splitter, const std::vector<std::string>& reads)
{
    texts all;
    for (const std::string& read : reads) {
        // A new vector for each read keeps the gathered result independent of whether
        // frame_messages appends to its output or replaces it.
        texts out;
        const auto length = static_cast<std::uint32_t>(read.size());
        EXPECT_TRUE(splitter.frame_messages(read.data(), length, out));
        all.insert(all.end(), out.begin(), out.end());
    }
    return all;
}

// Starts with a new splitter, so no pending text passes from one case to the next.
texts frame(const std::vector<std::string>& reads)
{
    msg_splitter splitter;
    return frame(splitter, reads);
}

const std::string first = R"({"message":{"header":{"typeId":3}}})";
// The body holds the marker's characters with an escaped quote inside a string, which must not be
// taken for the start of a message.
const std::string second = R"({"message":{"header":{"typeId":8},"body":{"x":"{\"message"}}})";
const std::string third = "{\"message\":{}}\n";

TEST(msg_splitter, cuts_reads_at_each_marker)
{
    // In the second row the cut at 20 falls right after the key "header". In the third the first
    // read ends with exactly the nine marker characters, and substr(9) supplies the rest. The
    // letters "abcde" are no JSON value, so they come out as a text of their own when the marker
    // behind them arrives.
    struct
    {
        const char* name;
        std::vector<std::string> reads;
        texts expected;
    } cases[] = {
        {"three in one read", {first + second + third}, {first, second, third}},
        {"a half waits for its rest", {first + second.substr(0, 20), second.substr(20)}, {first, second}},
        {"a bare marker waits", {first + "{\"message", second.substr(9)}, {first, second}},
        {"letters before a message", {"abcde", first}, {"abcde", first}},
        {"a line end stays with its message", {third}, {third}},
        {"a bare number is a message", {"123"}, {"123"}},
        {"text after the value goes with it", {first + " trailing"}, {first + " trailing"}},
        {"a value before a NUL counts", {first + std::string(1, '\0') + "x"}, {first + std::string(1, '\0') + "x"}},
        {"an empty read changes nothing", {"{\"mess", "", "age\":1}"}, {"{\"message\":1}"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frame(c.reads), c.expected) << c.name;
}

TEST(msg_splitter, a_read_that_ends_inside_the_next_marker_loses_neither_message)
{
    const std::string stream = first + second + first;
    // Tries each cut that leaves both reads non-empty, so the boundary also falls inside strings,
    // keys and markers.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        EXPECT_EQ(frame({stream.substr(0, cut), stream.substr(cut)}), (texts{first, second, first})) << cut;
    }
    // Within the marker itself, after a whole value, for every length of its beginning.
    for (std::size_t part = 1; part < 9; ++part) {
        msg_splitter splitter;
        // With part = 3 the read is the first message followed by {"m: the message leaves at once,
        // the three characters stay pending, and the next read completes them into the second
        // message.
        EXPECT_EQ(frame(splitter, {first + second.substr(0, part)}), texts{first}) << part;
        EXPECT_EQ(splitter.pending(), second.substr(0, part));
        EXPECT_EQ(frame(splitter, {second.substr(part)}), texts{second}) << part;
    }
}

// Brackets and quotes inside strings or comments must not count towards the end of a value.
// Nothing may leave before the last byte, and that byte must release the text without a marker
// behind it.
TEST(msg_splitter, a_value_trickled_a_byte_at_a_time_leaves_with_its_last_byte)
{
    const std::string values[] = {
        R"({"message":{"a":"}\"{[","b":[1,{"c":"]"}]}})",
        "{\"message\": /* } \" ] */ {\"b\":1} // }\"\n}",
        "{\"message\":1 /**/}",
        R"("a text")",
    };
    for (const std::string& value : values) {
        msg_splitter splitter;
        texts out;
        for (std::size_t i = 0; i + 1 < value.size(); ++i) {
            ASSERT_TRUE(splitter.frame_messages(&value[i], 1, out));
            ASSERT_TRUE(out.empty()) << value << " at " << i;
        }
        ASSERT_TRUE(splitter.frame_messages(&value.back(), 1, out));
        EXPECT_EQ(out, texts{value});
    }
}

TEST(msg_splitter, a_long_text_trickled_in_small_reads_is_read_once)
{
    // Read again from its start at every read, this text would keep the transport busy for hours.
    msg_splitter splitter;
    texts out;
    const std::string head = R"({"message":{"body":")";
    ASSERT_TRUE(splitter.frame_messages(head.data(), static_cast<std::uint32_t>(head.size()), out));
    // Half a mebibyte arrives one byte at a time. Rescanning from the start at each read would
    // touch about n * n / 2 bytes, some 137 billion here, so the splitter has to remember how far
    // it has read.
    for (std::size_t fed = 0; fed < 512 * 1024; ++fed) {
        ASSERT_TRUE(splitter.frame_messages("a", 1, out));
        ASSERT_TRUE(out.empty());
    }
    // These three bytes close the string and both objects. The finished text is 20 + 524288 + 3 =
    // 524311 bytes long.
    ASSERT_TRUE(splitter.frame_messages("\"}}", 3, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front().size(), head.size() + 512 * 1024 + 3);
}

TEST(msg_splitter, a_value_broken_off_inside_waits)
{
    msg_splitter splitter;
    EXPECT_TRUE(frame(splitter, {R"({"message":{"a":[1,2)"}).empty());
    // The closers after the NUL would complete the value if they were read. They are not, so the
    // whole text stays pending, unlike the table's row where the NUL follows a value already
    // complete.
    EXPECT_TRUE(frame(splitter, {std::string(1, '\0') + "]}}"}).empty()) << "a NUL ends what is read";
    EXPECT_EQ(splitter.pending(), std::string(R"({"message":{"a":[1,2)") + std::string(1, '\0') + "]}}");
}

TEST(msg_splitter, a_whole_value_nested_too_deeply_to_read_is_handed_on_at_once)
{
    // The receiver refuses it aloud; kept back, it would wait for a marker that a last message never gets.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    msg_splitter splitter;
    EXPECT_EQ(frame(splitter, {deep}), (texts{deep}));
    // The same splitter goes on working: nothing of the deep text is left in front of the next
    // message.
    EXPECT_EQ(frame(splitter, {first}), (texts{first}));
    EXPECT_TRUE(frame(splitter, {std::string(5000, '[')}).empty()) << "unclosed, it waits like any other";
}

TEST(msg_splitter, a_whole_value_too_large_to_read_is_handed_on_unread)
{
    // Past the JSON reader's bounds on values and numbers, no tree of it is built to judge it: the receiver refuses it
    // unread. Each ends in a fault that the JSON reader would find only once it had read the rest.
    std::string many_values = "[";
    // Running up to and including max_values gives one entry more than the bound allows; the
    // number below is likewise one digit too long.
    for (std::size_t entry = 0; entry <= json_parse_mgr::max_values; ++entry)
        many_values += "1,";
    const std::string long_number = "[" + std::string(json_parse_mgr::max_number_length + 1, '7') + ",x]";
    for (const std::string& large : {many_values + "x]", long_number}) {
        msg_splitter splitter;
        EXPECT_EQ(frame(splitter, {large}), (texts{large})) << large.substr(0, 40);
        EXPECT_TRUE(splitter.pending().empty());
    }
}

TEST(msg_splitter, refuses_to_keep_more_than_a_mebibyte_unfinished)
{
    msg_splitter splitter;
    const std::string chunk(8192, 'x');
    texts out;
    std::size_t fed = 0;
    // Fills the splitter to the last multiple of 8192 within max_pending, which for a mebibyte is
    // 128 chunks. A run of x is neither a value nor a marker, so nothing leaves and the next chunk
    // has to be refused.
    while (fed + chunk.size() <= msg_splitter::max_pending) {
        ASSERT_TRUE(splitter.frame_messages(chunk.data(), static_cast<std::uint32_t>(chunk.size()), out));
        fed += chunk.size();
    }
    EXPECT_FALSE(splitter.frame_messages(chunk.data(), static_cast<std::uint32_t>(chunk.size()), out));
}

TEST(msg_splitter, a_long_pending_text_leaves_once_a_marker_follows)
{
    msg_splitter splitter;
    const std::string unfinished = "{\"message\":" + std::string(600000, ' ');
    EXPECT_TRUE(frame(splitter, {unfinished}).empty());
    // The marker releases the broken text as it stands, and the message that brought the marker
    // leaves in the same read because it is complete.
    EXPECT_EQ(frame(splitter, {first}), (texts{unfinished, first}));
}

} // namespace
} // namespace adp
