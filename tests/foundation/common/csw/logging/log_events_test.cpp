/*
 * Checks how log_event turns an event into text for the loggers and, when the event has a packet
 * id, into a binary payload. Small event types fill their fields through a record writer, and the
 * tests compare the printed text, the packed bytes and the order of delivery. Levels, the binary
 * logger, the payloads that wait for it and the time source last beyond a single call, so a test
 * sets those it depends on before it logs. The last tests cover generic_dump, which cuts a message
 * into numbered fragments that go out as packets.
 */
#include "foundation/common/csw/logging/events.h"
#include "foundation/common/csw/logging/generic_dump.h"
#include "foundation/common/csw/logging/log_events.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/capturing_log.h"

#include <gmock/gmock.h>

#include <limits>
#include <set>
#include <thread>

namespace csw::logging {
namespace {

using namespace ozu::test;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;
namespace log_tag = ozu::log_tag;

constexpr std::uint16_t test_packet = 127;
constexpr std::uint16_t dump_packet = 17;

// The number becomes the sub packet id, by which the tests tell payloads apart and check their
// order. It is cast to one byte, so a number above 255 would wrap and match another event's.
struct numbered_event : packet_event
{
    explicit numbered_event(int number)
        : packet_event("numbered_event", "[NUMBER]", {test_packet, static_cast<std::uint8_t>(number), 1})
    {}
};

struct tuning_event : numbered_event
{
    tuning_event(int kind, const std::string& name, const std::vector<int>& areas) : numbered_event(2)
    {
        // The text shows a value as given, while the payload keeps just the bytes of the field's
        // width. A kind of 257 prints as 257 but packs as 01.
        _fields.u8("Kind: <", kind, " > ").sized_text("Name length: <", "Name: <", name);
        _fields.u16("Number of areas: <", areas.size()).items("Areas: <", areas, &base::record_writer::u64);
    }
};

/// Lists of numbers of each width and sign at their extremes, then one of texts and a field after them all.
struct lists_event : numbered_event
{
    lists_event() : numbered_event(3)
    {
        using limits = std::numeric_limits<std::int64_t>;
        // The empty list and the field after the lists matter: "None" must print as <> and add no
        // bytes, and "After" would land at the wrong offset if a list packed one byte too many or
        // too few.
        _fields
            .items("Signed: <", std::vector<std::int64_t>{limits::min(), -1, 0, limits::max()},
                   &base::record_writer::i64)
            .items("Unsigned: <", std::set<std::uint64_t>{9, 10, std::numeric_limits<std::uint64_t>::max()},
                   &base::record_writer::u64)
            .items("Bytes: <", std::vector<std::uint8_t>{255, 0}, &base::record_writer::u8)
            .items("Short: <", std::vector<std::int16_t>{-32'768}, &base::record_writer::u16)
            .items("None: <", std::vector<int>{}, &base::record_writer::u32)
            .items("Names: <", std::vector<std::string>{"a", "bc"}, &base::record_writer::text16)
            .u8("After: <", 7);
    }
};

class log_events_test : public testing::Test
{
protected:
    // The time source is shared by the whole process. Without this reset, the test that expects no
    // clock would depend on which test ran before it.
    ~log_events_test() override { set_time_source(nullptr); }

    capturing_log log{{log_tag::log_events, log_tag::kordi_log_events}, level::event};
    capturing_binary_logger binary;
};

TEST_F(log_events_test, packet_event_prints_and_packs_each_field)
{
    log.set_level(log_tag::ozu_kordi, level::debug);
    log.set_level(log_tag::log_events, level::none);
    // With log_events at none, the text comes from the kordi_log_events logger alone, so the event
    // is expected once. The two debug lines appear because ozu_kordi is at debug.
    log_event(tuning_event(257, "ab", {5, -1}));

    EXPECT_THAT(log.messages(),
                ElementsAre("[EVENT] [NUMBER]Packet ID: <127> Sub packet ID: <2> Version: <1> Kind: <257 > "
                            "Name length: <2> Name: <ab> Number of areas: <2> Areas: <[5][-1]> ",
                            "[DEBUG]  numbered_event::pack() ", "[DEBUG]  numbered_event:: binary blob length25"));
    // An event's line carries the thread but no source position between the level and "ti=".
    EXPECT_THAT(log.lines().front(), StartsWith("[EVENT]  ti="));
    // Version 01, sub packet id 02 and kind 01 come first, then the name length 02 00 and "ab",
    // the area count 02 00, and two areas of 8 bytes, low byte first. That makes 3 + 4 + 2 + 16 =
    // 25 bytes, the blob length logged above.
    EXPECT_EQ(hex_of(binary.payloads(test_packet, 2).at(0)),
              "01 02 01 02 00 61 62 02 00 05 00 00 00 00 00 00 00 ff ff ff ff ff ff ff ff");
}

TEST_F(log_events_test, lists_print_and_pack_every_number_whole_at_its_width)
{
    log.set_level(log_tag::log_events, level::none);
    log_event(lists_event());
    EXPECT_THAT(log.messages(),
                ElementsAre("[EVENT] [NUMBER]Packet ID: <127> Sub packet ID: <3> Version: <1> "
                            "Signed: <[-9223372036854775808][-1][0][9223372036854775807]> "
                            "Unsigned: <[9][10][18446744073709551615]> Bytes: <[255][0]> Short: <[-32768]> None: <> "
                            "Names: <[a][bc]> After: <7> "));
    // After the version and sub packet id, the smallest signed number ends in 80 and the largest
    // in 7f, as the high byte comes last. The lists carry no count of their own, but each name has
    // a two-byte length before it: 01 00 61, then 02 00 62 63.
    EXPECT_EQ(hex_of(binary.payloads(test_packet, 3).at(0)),
              "01 03 00 00 00 00 00 00 00 80 ff ff ff ff ff ff ff ff 00 00 00 00 00 00 00 00 ff ff ff ff ff ff ff 7f "
              "09 00 00 00 00 00 00 00 0a 00 00 00 00 00 00 00 ff ff ff ff ff ff ff ff ff 00 00 80 "
              "01 00 61 02 00 62 63 07");
}

TEST_F(log_events_test, event_without_a_packet_id_is_text_only)
{
    // Silencing the packet events' logger shows that a text event goes to the log_events logger.
    log.set_level(log_tag::kordi_log_events, level::none);
    log_event(text_event({"[NOTE]", 7}));
    EXPECT_THAT(log.messages(), ElementsAre("[EVENT] [NOTE]7"));
    EXPECT_THAT(binary.packets(), IsEmpty());
}

TEST_F(log_events_test, long_text_is_cut_into_labelled_pieces)
{
    log.set_level(log_tag::log_events, level::debug);
    const std::string piece(750, 'a');
    // 749 characters stay on one line, without the label and without the debug line about
    // fragments. That debug line starts at 750, even when there is a single piece.
    log_event(text_event({piece.substr(1)}, "L"));
    log_event(text_event({piece}));
    // 750 + 750 + 1 = 1501 characters give three pieces. The cut ignores where one part of the
    // text ends and the next begins, and the last piece holds the lone z.
    log_event(text_event({piece, piece, 'z'}, "L"));
    EXPECT_THAT(log.messages(),
                ElementsAre("[EVENT] " + piece.substr(1),
                            "[DEBUG] Total fragments = 1 Total length of log_message = 750", "[EVENT] " + piece,
                            "[DEBUG] Total fragments = 3 Total length of log_message = 1501", "[EVENT] [L] " + piece,
                            "[EVENT] [L] " + piece, "[EVENT] [L] z"));
}

TEST_F(log_events_test, a_text_from_outside_gives_a_bounded_number_of_lines)
{
    log.set_level(log_tag::log_events, level::debug);
    log_event(text_event({std::string(std::size_t{4} << 20, 'a')}, "L"));
    // One debug line, 64 pieces and one closing line make 66. The pieces hold 64 * 750 = 48000 of
    // the 4194304 bytes, which leaves the 4146304 named in the closing line.
    ASSERT_EQ(log.messages().size(), 66U);
    EXPECT_EQ(log.messages()[64], "[EVENT] [L] " + std::string(750, 'a'));
    EXPECT_EQ(log.messages().back(), "[EVENT] [L] ... (4146304 more bytes)");
}

TEST_F(log_events_test, text_is_made_only_for_a_logger_that_writes_it_and_each_starts_from_a_plain_stream)
{
    // Logs another event from within its text, and leaves its stream in hexadecimal.
    struct nesting_event : text_event
    {
        nesting_event(int number, int* texts) : text_event({"[OUTER]"}), number(number), texts(texts) {}

        // Counts its calls, so that a test can tell whether the text was made at all. The inner
        // event is logged while the outer text is half made, so the two must not share a stream's
        // contents.
        std::ostream& to_string(std::ostream& out) const override
        {
            ++*texts;
            log_event(text_event({"[INNER]", number}));
            return out << _text << number << std::hex << ' ' << number;
        }

        int number;
        int* texts;
    };
    int texts = 0;
    log.set_level(log_tag::log_events, level::warn);
    log_event(nesting_event(26, &texts));
    // At warn nobody writes an event's text, so to_string must not have run.
    EXPECT_EQ(texts, 0);

    log.set_level(log_tag::log_events, level::event);
    log_event(nesting_event(26, &texts));
    log_event(nesting_event(27, &texts));
    EXPECT_EQ(texts, 2);
    // The inner line comes first because the outer one is written after its to_string returns. 27
    // must print in decimal before its 1b: a std::hex left over from the first event would turn it
    // into 1b as well.
    EXPECT_THAT(log.messages(),
                ElementsAre("[EVENT] [INNER]26", "[EVENT] [OUTER]26 1a", "[EVENT] [INNER]27", "[EVENT] [OUTER]27 1b"));
}

TEST_F(log_events_test, event_logged_while_its_thread_ends_is_written_whole)
{
    struct farewell
    {
        // Runs during the destruction of the thread's local objects, when the stream kept for the
        // thread is already gone. Logging must still work then.
        ~farewell() { log_event(text_event({"[LAST]", 2})); }
    };
    std::thread([] {
        // Made before the thread's kept stream, and so destroyed after it.
        thread_local const farewell last;
        static_cast<void>(last);
        log_event(text_event({"[FIRST]", 1}));
    }).join();
    EXPECT_THAT(log.messages(), ElementsAre("[EVENT] [FIRST]1", "[EVENT] [LAST]2"));
}

TEST_F(log_events_test, twenty_five_payloads_wait_for_the_binary_logger)
{
    log.set_level(log_tag::kordi_log_events, level::none);
    log_events::get_instance()->set_binary_logger(nullptr);
    std::vector<int> expected;
    for (int number = 0; number < 30; ++number) {
        // Numbers 0 to 24 fill the queue, and 25 to 29 are dropped because they come too late. The
        // oldest payloads are the ones kept.
        log_event(numbered_event(number));
        if (number < 25)
            expected.push_back(number);
    }
    log_events::get_instance()->set_binary_logger(&binary);
    // Neither setting the binary logger nor logging a text event delivers what waits. That takes
    // the next event with a packet id.
    log_event(text_event({"drains nothing"}));
    EXPECT_THAT(binary.packets(), IsEmpty());

    // Sends the 25 waiting payloads first and then its own, so the order of logging is kept across
    // the wait.
    log_event(numbered_event(98));
    log_event(numbered_event(99));
    expected.insert(expected.end(), {98, 99});
    EXPECT_EQ(binary.sub_packet_ids(test_packet), expected);
    EXPECT_FALSE(log.contains("[NUMBER]"));
}

TEST_F(log_events_test, an_event_is_taken_while_a_logger_writes_it_or_a_packet_has_somewhere_to_go)
{
    log.set_level(log_tag::log_events, level::none);
    log.set_level(log_tag::kordi_log_events, level::none);
    log_events::get_instance()->set_binary_logger(nullptr);
    EXPECT_FALSE(takes_event(false));
    // A payload waits for the binary logger while there is room for it, and goes to one once it is set.
    for (int number = 0; number < 25; ++number) {
        EXPECT_TRUE(takes_event(true)) << number;
        log_event(numbered_event(number));
    }
    // The queue now holds 25 payloads and both loggers are silent, so one more packet event would
    // go nowhere.
    EXPECT_FALSE(takes_event(true));
    log_events::get_instance()->set_binary_logger(&binary);
    EXPECT_TRUE(takes_event(true));
    EXPECT_FALSE(takes_event(false));

    // A text is taken by the logger of its kind at its level, and by the events' logger at DEBUG.
    log.set_level(log_tag::log_events, level::event);
    EXPECT_TRUE(takes_event(false));
    EXPECT_FALSE(takes_event(false, level::info));
    log.set_level(log_tag::log_events, level::none);
    log.set_level(log_tag::kordi_log_events, level::event);
    EXPECT_FALSE(takes_event(false));
    // The queue is still full, since no event was logged after the binary logger was set. The
    // packet event is taken for its text alone.
    log_events::get_instance()->set_binary_logger(nullptr);
    EXPECT_TRUE(takes_event(true));
    log.set_level(log_tag::kordi_log_events, level::none);
    log.set_level(log_tag::log_events, level::debug);
    EXPECT_TRUE(takes_event(true, level::trace));
}

TEST_F(log_events_test, binary_logger_may_log_an_event_while_the_queue_drains)
{
    struct talkative_logger : capturing_binary_logger
    {
        void log_packet(std::uint16_t id, std::string payload) override
        {
            // Recording comes before the check of the count, so that exactly the first packet
            // triggers the extra event. Without that condition each delivery would log another
            // one.
            capturing_binary_logger::log_packet(id, std::move(payload));
            if (packets().size() == 1)
                log_event(numbered_event(50));
        }
    } talkative;
    log_events::get_instance()->set_binary_logger(nullptr);
    log_event(numbered_event(1));
    log_event(numbered_event(2));
    log_events::get_instance()->set_binary_logger(&talkative);
    // This call starts the drain. Event 50 is logged while 1 is delivered, so it lines up behind
    // 2, which already waited, and still goes out before 3.
    log_event(numbered_event(3));
    EXPECT_THAT(talkative.sub_packet_ids(test_packet), ElementsAre(1, 2, 50, 3));
}

TEST_F(log_events_test, no_payload_is_lost_when_threads_log_while_the_binary_logger_is_set)
{
    log_events::get_instance()->set_binary_logger(nullptr);
    std::vector<std::thread> threads;
    for (int number = 0; number < 4; ++number) {
        threads.emplace_back([number] {
            // Four threads with six events each make 24 payloads, which fit the queue of 25 even
            // if all of them are logged before the binary logger is set.
            for (int i = 0; i < 6; ++i)
                log_event(numbered_event(number));
        });
    }
    log_events::get_instance()->set_binary_logger(&binary);
    for (std::thread& thread : threads)
        thread.join();
    // Delivers whatever still waits, and is itself the 25th packet.
    log_event(numbered_event(4));
    EXPECT_EQ(binary.packets().size(), 25U);
}

TEST_F(log_events_test, generic_dump_goes_out_in_fragments_of_502_bytes)
{
    set_time_source([] { return std::optional<time_stamp>({0x0102, 3}); });
    log.set_level(log_tag::ozu_logging, level::debug);
    generic_dump(level::warn, std::string(502, 'a') + 'z');

    const std::vector<std::string> payloads = binary.payloads(dump_packet, 0);
    ASSERT_EQ(payloads.size(), 2U);
    // Two zero bytes for version and sub packet id, then 8 bytes of seconds (0x0102 = 258) and 8
    // of nanoseconds, low byte first: 18 bytes that both fragments share.
    const std::string head = "00 00 02 01 00 00 00 00 00 00 03 00 00 00 00 00 00 00 ";
    // Fragment 1 of 2 with length f6 01, which is 0x01f6 = 502. These 4 bytes bring the header to
    // 22, and the message follows.
    EXPECT_EQ(hex_of(payloads[0].substr(0, 22)), head + "01 02 f6 01");
    EXPECT_EQ(payloads[0].substr(22), std::string(502, 'a'));
    EXPECT_EQ(hex_of(payloads[1]), head + "02 02 01 00 7a");
    EXPECT_TRUE(log.contains("Fragment #0 length of fragment = 502"));
    EXPECT_TRUE(log.contains("Partial fragment #2 length of fragment = 1"));
    EXPECT_EQ(log.messages().back(), "[WARN] [GENERIC_DUMP_EVENT]Packet ID: <17> Sub packet ID: <0> Version: <0> "
                                     "Time stamp: <258 secs > Time stamp: <3 nsecs > Fragment number: <2 > "
                                     "Total fragments: <2 > Generic message length: <1 > Generic message:z> ");
}

TEST_F(log_events_test, a_dump_holds_as_many_fragments_as_its_numbers_can_count)
{
    log.set_level(log_tag::ozu_logging, level::error);
    generic_dump(level::warn, std::string(std::size_t{1} << 20, 'a'));
    const std::vector<std::string> payloads = binary.payloads(dump_packet, 0);
    ASSERT_EQ(payloads.size(), 255U);
    // The fragment number and the total are one byte each, so 255 is the most they can count. 255
    // * 502 = 128010 bytes are sent, and the rest is reported as left out.
    EXPECT_EQ(hex_of(payloads.back().substr(18, 2)), "ff ff");
    EXPECT_TRUE(log.contains("Dumped only the first 128010 bytes of 1048576"));
}

TEST_F(log_events_test, generic_dump_without_a_clock_is_stamped_zero)
{
    log.set_level(log_tag::ozu_logging, level::error);
    generic_dump(level::debug, "");
    EXPECT_THAT(log.messages(), ElementsAre("[ERROR] getTimeFromCTS() _coordinatedTimeService pointer is nil"));
    // An empty message still sends one fragment: a zero header, then number 1, total 1 and length
    // 0. The explicit size of 4 keeps the zero bytes in the string.
    EXPECT_THAT(binary.payloads(dump_packet, 0), ElementsAre(std::string(18, '\0') + std::string("\1\1\0\0", 4)));
}

} // namespace
} // namespace csw::logging
