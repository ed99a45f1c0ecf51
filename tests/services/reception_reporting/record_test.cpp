/*
 * The tests build reports through their add, set and remove calls and check the XML text and the
 * packed bytes that come out. Expected results are either literal text or a second report built
 * from scratch with just the entries that should be left. Records are also unpacked again, whole,
 * cut short or damaged, through a byte reader whose position shows how much was consumed. Two
 * tests compare processor time at two sizes or for two kinds of input, so they depend on the ratio
 * between the costs and not on the speed of the machine.
 */
#include "foundation/common/csw/byte_stream.h"
#include "services/reception_reporting/rr_parser_receptionReportRequest.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/thread_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace ozu {
namespace {

using namespace std::chrono_literals;

// The expected texts append to this, so it ends at the closing bracket of the root tag, and the
// line break after it belongs to the text that follows.
constexpr char root_start[] = "<g1:receptionReport xmlns=\"urn:3gpp:ns:metadata\" "
                              "xmlns:g1=\"urn:3gpp:metadata:2008:MBMS:receptionreport\" "
                              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                              "xsi:schemaLocation=\"urn:3gpp:metadata:2008:MBMS:receptionreport "
                              "receptionReport_PRYL_5.2.1.xsd\">";

// Turns a Unix time in seconds, counted from 1970, into NTP seconds, counted from 1900, which is
// the form the stop time has in a record.
constexpr std::uint64_t ntp_offset = 2208988800ULL;

// A failure to write the document is recorded without ending the test, and the text is returned
// either way, so the caller's own comparison may fail as well.
std::string xml_of(rr_parser_receptionReportRequest& report)
{
    const auto [ok, text] = report.createXmlString();
    EXPECT_TRUE(ok) << text;
    return text;
}

bool unpack_text(rr_parser_receptionReportRequest& report, const std::string& bytes, std::uint64_t* position = nullptr)
{
    csw::base::byte_stream_reader reader{bytes};
    const bool ok = report.unpack(reader);
    // Handed back after a failure too: the test of damaged records checks how far a refused record
    // moved the reader.
    if (position)
        *position = reader.position;
    return ok;
}

TEST(rr_record, repeated_cell_ids_are_stored_as_equal_signs)
{
    rr_parser_receptionReportRequest report;
    EXPECT_EQ(report.getLastNetworkResourceCellId(), "none");
    report.addNetworkResourceCellId("none");
    EXPECT_EQ(report.getLastNetworkResourceCellId(), "none");
    // Each id is compared with the one just before it, not with all earlier ones. After the "none"
    // above, which equals the initial last id and gives "=", the calls give A, =, B, = and A. The
    // final A is written out again because B came between.
    for (const char* id : {"A", "A", "B", "B", "A"})
        report.addNetworkResourceCellId(id);
    // The ids were added before the mode was set, and they must still reach the document.
    report.setReportMode(1);
    const std::string text = xml_of(report);
    EXPECT_NE(text.find("networkResourceCellId=\"= A = B = A\""), std::string::npos) << text;
}

TEST(rr_record, a_rack_report_acknowledges_each_file_with_the_client_id)
{
    rr_parser_receptionReportRequest report;
    EXPECT_EQ(xml_of(report), std::string(root_start) +
                                  "\n  <g1:receptionAcknowledgement></g1:receptionAcknowledgement>\n"
                                  "</g1:receptionReport>");
    // The flag says whether the digest counts. A hexadecimal digest is written as the Base64 of
    // its bytes, so 00ff becomes AP8=. The attribute is left out when the digest is not
    // hexadecimal, as in the second call, or when the flag is false, as in the third, though its
    // digest is valid.
    report.addRackFileUri("http://f/1", true, "d41d8cd98f00b204e9800998ecf8427e", "client-1");
    report.addRackFileUri("http://f/2", true, "not hex", "");
    report.addRackFileUri("http://f/2", false, "00ff", "");
    report.addRackFileUri("http://f/3", true, "00ff", "");
    EXPECT_EQ(
        xml_of(report),
        std::string(root_start) +
            "\n  <g1:receptionAcknowledgement>\n"
            "    <g1:fileURI Content-MD5=\"1B2M2Y8AsgTpgAmY7PhCfg==\" clientId=\"client-1\" "
            "receptionSuccess=\"true\">http://f/1</g1:fileURI>\n"
            "    <g1:fileURI clientId=\"\" receptionSuccess=\"true\">http://f/2</g1:fileURI>\n"
            "    <g1:fileURI clientId=\"\" receptionSuccess=\"true\">http://f/2</g1:fileURI>\n"
            "    <g1:fileURI Content-MD5=\"AP8=\" clientId=\"\" receptionSuccess=\"true\">http://f/3</g1:fileURI>\n"
            "  </g1:receptionAcknowledgement>\n"
            "</g1:receptionReport>");

    // One call has to take out both entries of this URI. The two removals after it would otherwise
    // leave one entry, and the last check would fail.
    report.removeFileUri("http://f/2");
    EXPECT_TRUE(report.hasFileUris());
    report.removeFileUri("http://f/1");
    report.removeFileUri("http://f/3");
    EXPECT_FALSE(report.hasFileUris());
}

struct listed_file
{
    const char* uri;
    // Reaches the report in the statistical modes only; `fill` ignores it in mode 0.
    bool success;
    // Hexadecimal digits; an empty string means that the file has no digest, and must be used
    // instead of a null pointer, since `fill` reads the first character.
    const char* md5;
};

/// A record of `files`, in that order, with the same fields whatever they are.
void fill(rr_parser_receptionReportRequest& report, std::uint32_t mode, std::initializer_list<listed_file> files)
{
    report.setReportMode(mode);
    report.setServiceId("urn:svc");
    report.setClientId("client-1");
    // Fixed times keep the packed bytes of two filled reports comparable.
    report.setStartTime(3'900'000'000ULL);
    report.setStopTime(3'900'000'100ULL);
    for (const listed_file& file : files) {
        const bool digest = *file.md5 != '\0';
        if (mode == 0)
            report.addRackFileUri(file.uri, digest, file.md5, "client-1");
        else
            report.addStarFileUri(file.uri, file.success, digest, file.md5);
    }
}

TEST(rr_record, files_taken_out_leave_the_others_as_if_they_alone_had_come)
{
    const char* const digest = "d41d8cd98f00b204e9800998ecf8427e";
    for (const std::uint32_t mode : {0U, 2U}) {
        SCOPED_TRACE(mode);
        rr_parser_receptionReportRequest report;
        // URIs a and b are listed twice, with other entries between. Taking out a, b and later e
        // leaves c and d, and with f added at the end the order is c, d, f, as in `expected`.
        fill(report, mode,
             {{"http://f/a", true, digest},
              {"http://f/b", false, ""},
              {"http://f/a", true, ""},
              {"http://f/c", true, digest},
              {"http://f/d", false, digest},
              {"http://f/b", true, digest},
              {"http://f/e", true, ""}});
        xml_of(report); // the text kept before the files go
        EXPECT_TRUE(report.removeFileUri("http://f/a"));
        EXPECT_TRUE(report.removeFileUri("http://f/b"));
        // The call before took both entries of b, so there is nothing left to find.
        EXPECT_FALSE(report.removeFileUri("http://f/b"));
        // A mere prefix of the listed URIs matches none of them.
        EXPECT_FALSE(report.removeFileUri("http://f/"));
        report.addRackFileUri("http://f/f", true, digest, "client-1");
        // In mode 2 `expected` holds statistical entries only, so the acknowledgement's entry just
        // added is taken out and the file added again as a statistical one. In mode 0 the entry
        // already equals what `fill` adds.
        if (mode != 0) {
            report.removeFileUri("http://f/f");
            report.addStarFileUri("http://f/f", true, true, digest);
        }
        EXPECT_TRUE(report.removeFileUri("http://f/e"));
        EXPECT_EQ(report.listedFileUris(), 3U);

        rr_parser_receptionReportRequest expected;
        fill(expected, mode,
             {{"http://f/c", true, digest}, {"http://f/d", false, digest}, {"http://f/f", true, digest}});
        EXPECT_EQ(xml_of(report), xml_of(expected));
        EXPECT_EQ(report.packed(), expected.packed());
        // Another mode writes every entry again, from what is left.
        report.setReportMode(2 - mode);
        // 2 - mode swaps 0 and 2, so entries added for one kind of report are compared as the
        // other kind writes them.
        expected.setReportMode(2 - mode);
        EXPECT_EQ(xml_of(report), xml_of(expected));

        for (const char* uri : {"http://f/c", "http://f/d", "http://f/f"})
            EXPECT_TRUE(report.removeFileUri(uri));
        EXPECT_FALSE(report.hasFileUris());
        rr_parser_receptionReportRequest empty;
        // The report has changed its mode by now, so the empty one is made in the swapped mode.
        // Ids and times are set even without files, and the packed bytes include them.
        fill(empty, 2 - mode, {});
        EXPECT_EQ(report.packed(), empty.packed());
        // An emptied report must still take new files.
        report.addStarFileUri("http://f/g", true, false, "");
        EXPECT_TRUE(report.hasFileUris());
        EXPECT_NE(xml_of(report).find(">http://f/g</g1:fileURI>"), std::string::npos);
    }
}

TEST(rr_record, any_order_of_files_and_cancellations_writes_what_the_files_left_would)
{
    // Seeded random files from a small pool, so that URIs repeat, some of which the text must escape, cancellations
    // and changes of the report mode, with the document written now and then between them: each time it is the
    // document of a report of the files left alone, in their order, made in the mode of the moment.
    const char* const digest = "0123456789abcdef0123456789abcdef";
    const char* const escaped[] = {"http://f/?a=1&b=2", "http://f/<x>", "http://f/\"q\"", "http://f/'a'&amp;"};
    struct listed
    {
        std::string uri;
        bool success;
        // Kept for each file because the mode may change later, and the expected report has to
        // repeat the same call that first added the file.
        bool rack; ///< added as an acknowledgement's entry
    };
    // `success` also decides whether the digest counts, so entries with and without one both
    // occur.
    const auto add = [&](rr_parser_receptionReportRequest& report, const listed& file) {
        if (file.rack)
            report.addRackFileUri(file.uri, file.success, digest, "client-1");
        else
            report.addStarFileUri(file.uri, file.success, file.success, digest);
    };
    // The standard fixes the sequence of this generator for a given seed, and the draws use plain
    // remainders because the results of the library's distributions may differ between
    // implementations. The generator runs on from the first mode to the second, so the two passes
    // see different steps.
    std::mt19937 random(38);
    for (const std::uint32_t first_mode : {0U, 2U}) {
        SCOPED_TRACE(first_mode);
        std::uint32_t mode = first_mode;
        rr_parser_receptionReportRequest report;
        fill(report, mode, {});
        std::vector<listed> left;
        for (int step = 0; step < 600; ++step) {
            const std::uint32_t drawn = random() % 28;
            // Draws 0 to 23 give plain URIs and 24 to 27 pick one of the four in `escaped`.
            const std::string uri = drawn < 24 ? "http://f/" + std::to_string(drawn) : escaped[drawn - 24];
            const std::uint32_t choice = random() % 30;
            // Of 30 values, 0 to 18 add a file, 19 to 28 cancel one and 29 changes the mode.
            // Additions outnumber cancellations, but a cancellation takes every entry of its URI.
            if (choice < 19) {
                const listed file{uri, random() % 2 == 0, mode == 0};
                add(report, file);
                left.push_back(file);
            } else if (choice < 29) {
                const auto kept =
                    std::remove_if(left.begin(), left.end(), [&](const listed& file) { return file.uri == uri; });
                // Compared before the erase, which invalidates `kept`. The report must return true
                // exactly when the model had at least one entry of the URI.
                EXPECT_EQ(report.removeFileUri(uri), kept != left.end());
                left.erase(kept, left.end());
            } else {
                mode = random() % 3;
                report.setReportMode(mode);
            }
            // About one step in twenty is checked, so several changes pile up between two
            // writings, and the last step is checked in any case.
            if (random() % 20 != 0 && step != 599)
                continue;
            // Set to the current mode before any file is added, whereas the tested report may have
            // changed modes with files already listed.
            rr_parser_receptionReportRequest expected;
            fill(expected, mode, {});
            for (const listed& file : left)
                add(expected, file);
            ASSERT_EQ(report.packed(), expected.packed()) << step;
            // The counts must follow removals and mode changes too, not only additions.
            EXPECT_EQ(report.packed_tally().elements, expected.packed_tally().elements);
            EXPECT_EQ(report.packed_tally().attributes, expected.packed_tally().attributes);
            EXPECT_EQ(report.listedFileUris(), left.size());
            EXPECT_EQ(report.hasFileUris(), !left.empty());
        }
    }
}

/// What `test::costs_within` finds with no floor, but with the smaller cost counted as a millisecond at least: the
/// few files' rounds here take less than the clock's grain on a fast machine.
template <typename Smaller, typename Larger>
test::compared_costs costs_within_a_millisecond(double ratio, int rounds, Smaller&& smaller, Larger&& larger)
{
    test::compared_costs costs;
    // Each try overwrites both costs, so a failure prints the figures of the last try run.
    costs.within = test::holds_at_one_of(3, [&] {
        std::tie(costs.smaller, costs.larger) = test::least_in_turns(rounds, smaller, larger);
        // The costs are in seconds. With a ratio of 64, a smaller cost of 0.0002 counts as 0.001,
        // and the larger one must stay below 0.064.
        return costs.larger < ratio * std::max(costs.smaller, 1e-3);
    });
    return costs;
}

TEST(rr_record, taking_every_file_out_costs_a_look_up_each)
{
    // Every file of a report of 16 x the files against one of x, taken out in an order that is not the order they
    // came in: linear is 16 x, up to twice that once the larger report outgrows the caches, and a walk of the report
    // for each file 256 x. The cheapest of five rounds of each, timed in turns so that a busy machine weighs on both
    // alike, at one of three tries.
    constexpr std::size_t files = 1'000;
    // Returns the time of the removals alone; building the report, writing its text and choosing
    // the order stay outside the measurement.
    const auto round = [](std::size_t count) {
        rr_parser_receptionReportRequest report;
        report.setReportMode(2);
        std::vector<std::string> uris;
        for (std::size_t n = 0; n < count; ++n) {
            uris.push_back("http://example.com/files/f" + std::to_string(n) + ".bin");
            report.addStarFileUri(uris.back(), true, true, "0123456789abcdef0123456789abcdef");
        }
        xml_of(report);
        std::vector<std::string> order;
        for (std::size_t n = 1; n < count; n += 2)
            order.push_back(uris[n]);
        // Odd positions went first, upwards; the even ones follow downwards. For 4 files the order
        // is 1, 3, 2, 0, and for 5 it is 1, 3, 4, 2, 0. With an odd count the last subtraction
        // wraps below zero, and adding 1 brings it back to 0, as unsigned arithmetic allows.
        for (std::size_t n = 0; n < count; n += 2)
            order.push_back(uris[count - 2 - n + (count % 2)]);
        const double start = test::thread_processor_seconds();
        for (const std::string& uri : order)
            report.removeFileUri(uri);
        const double seconds = test::thread_processor_seconds() - start;
        EXPECT_FALSE(report.hasFileUris());
        return seconds;
    };
    // The limit of 64 is twice the worst linear case of 32 and a quarter of the 256 that a walk
    // for each file would cost.
    const test::compared_costs costs = costs_within_a_millisecond(
        64, 5, [&] { return round(files); }, [&] { return round(16 * files); });
    EXPECT_TRUE(costs.within) << costs;
}

TEST(rr_record, a_star_report_has_ids_files_and_qoe_values)
{
    rr_parser_receptionReportRequest report;
    report.setReportMode(2);
    // Ids and times that were never set are still written, as empty strings and zeros, while the
    // object counts and file entries are absent.
    EXPECT_EQ(xml_of(report), std::string(root_start) +
                                  "\n  <g1:statisticalReport clientId=\"\" serviceId=\"\">\n"
                                  "    <g1:qoeMetrics sessionStartTime=\"0\" sessionStopTime=\"0\"></g1:qoeMetrics>\n"
                                  "  </g1:statisticalReport>\n"
                                  "</g1:receptionReport>");
    report.setServiceId("urn:svc");
    report.setClientId("client & co");
    report.setStartTime(3'900'000'000ULL);
    report.setStopTime(3'900'000'100ULL);
    report.addStarFileUri("http://f/<1>", false, false, "");
    // Each call adds one value to a list instead of a sum, and a zero is kept: the calls below
    // give "4 0" and "1 2".
    report.addNumberOfReceivedObjects(4);
    report.addNumberOfLostObjects(1);
    report.addNumberOfReceivedObjects(0);
    report.addNumberOfLostObjects(2);
    EXPECT_EQ(xml_of(report), std::string(root_start) +
                                  "\n  <g1:statisticalReport clientId=\"client &amp; co\" serviceId=\"urn:svc\">\n"
                                  "    <g1:fileURI receptionSuccess=\"false\">http://f/&lt;1&gt;</g1:fileURI>\n"
                                  "    <g1:qoeMetrics numberOfLostObjects=\"1 2\" numberOfReceivedObjects=\"4 0\" "
                                  "sessionStartTime=\"3900000000\" sessionStopTime=\"3900000100\"></g1:qoeMetrics>\n"
                                  "  </g1:statisticalReport>\n"
                                  "</g1:receptionReport>");
}

TEST(rr_record, only_a_trailing_encoded_line_feed_of_a_digest_goes)
{
    const rr_parser_receptionReportRequest report;
    // A line feed goes only directly before the closing quote of a digest, and only one of them.
    // One inside the value, in another attribute or before a missing quote stays, and the last
    // case ends right where a value would begin.
    const std::pair<std::string, std::string> cases[] = {
        {"a Content-MD5=\"x&#xA;\" b Content-MD5=\"y&#xA;\"", "a Content-MD5=\"x\" b Content-MD5=\"y\""},
        {"Content-MD5=\"x&#xA;y\" clientId=\"&#xA;\"", "Content-MD5=\"x&#xA;y\" clientId=\"&#xA;\""},
        {"Content-MD5=\"&#xA;&#xA;\"", "Content-MD5=\"&#xA;\""},
        {"Content-MD5=\"x&#xA; and no quote", "Content-MD5=\"x&#xA; and no quote"},
        {"Content-MD5=", "Content-MD5="},
    };
    // The pair is copied because the method edits the text in place and the cases are const.
    for (auto [text, expected] : cases) {
        report.removeContentMd5LineFeeds(text);
        EXPECT_EQ(text, expected);
    }
}

TEST(rr_record, taking_out_the_line_feeds_of_many_digests_costs_their_bytes)
{
    // A restored report of thousands of files with digests, against one of the same size whose digests have nothing
    // to take out: the cheapest of a few rounds each, timed in turns so that a busy machine weighs on both alike, at
    // one of three tries.
    const rr_parser_receptionReportRequest report;
    constexpr std::size_t files = 20'000;
    std::string with_line_feeds;
    std::string expected;
    std::string without;
    for (std::size_t n = 0; n < files; ++n) {
        const std::string uri = "http://example.com/files/f" + std::to_string(n) + ".bin";
        // The encoded line feed has five characters, like the five plus signs below, so both texts
        // have the same size.
        with_line_feeds += "<g1:fileURI Content-MD5=\"ASNFZ4mrze8BI0VniavN7w==&#xA;\">" + uri + "</g1:fileURI>\n";
        expected += "<g1:fileURI Content-MD5=\"ASNFZ4mrze8BI0VniavN7w==\">" + uri + "</g1:fileURI>\n";
        without += "<g1:fileURI Content-MD5=\"ASNFZ4mrze8BI0VniavN7w==+++++\">" + uri + "</g1:fileURI>\n";
    }
    ASSERT_EQ(with_line_feeds.size(), without.size());
    const auto round = [&](const std::string& text, const std::string& result) {
        // A fresh copy for each round, made before the clock starts, since the edit would leave
        // later rounds nothing to take out.
        std::string edited = text;
        const double start = test::thread_processor_seconds();
        report.removeContentMd5LineFeeds(edited);
        const double seconds = test::thread_processor_seconds() - start;
        EXPECT_EQ(edited, result);
        return seconds;
    };
    // The text is about 2 MB. Moving all that follows for each of the 20,000 digests would cost
    // far more than five times a plain pass.
    const test::compared_costs costs = costs_within_a_millisecond(
        5, 3, [&] { return round(without, without); }, [&] { return round(with_line_feeds, expected); });
    EXPECT_TRUE(costs.within) << costs;
}

TEST(rr_record, a_running_session_is_persisted_with_the_time_of_persisting)
{
    test::manual_clock clock;
    rr_parser_receptionReportRequest report;
    report.setReportMode(1);
    // With this set, packing takes the current time as the stop time, so the same report packed 30
    // seconds later gives a different record.
    report._stop_time_pending = true;
    std::string first;
    report.pack(first);
    clock.advance(30s);
    std::string second;
    report.pack(second);
    // A record starts with the length of its text in 8 bytes, then has the text, then the stop
    // time in 8 bytes. The copies are needed because the stop time may lie at an unaligned
    // address.
    const auto stop_of = [](const std::string& bytes) {
        std::uint64_t length = 0;
        std::memcpy(&length, bytes.data(), 8);
        std::uint64_t stop = 0;
        std::memcpy(&stop, bytes.data() + 8 + length, 8);
        return stop;
    };
    EXPECT_EQ(stop_of(first), static_cast<std::uint64_t>(test::manual_clock::default_start) + ntp_offset);
    EXPECT_EQ(stop_of(second), stop_of(first) + 30);
    // The text inside the record must carry the same time as the field after it.
    EXPECT_NE(second.find("sessionStopTime=\"" + std::to_string(stop_of(second)) + "\""), std::string::npos);
    EXPECT_EQ(static_cast<std::uint8_t>(second.back()), 1);
}

TEST(rr_record, a_restored_report_keeps_its_document_and_counts_its_files)
{
    rr_parser_receptionReportRequest original;
    original.setReportMode(2);
    original.setServiceId("urn:svc");
    original.addStarFileUri("f1", true, false, "");
    original.addStarFileUri("f2", false, false, "");
    original.addStarFileUri("f3", true, true, "00ff");
    original.setStopTime(3'900'000'100ULL);
    std::string bytes;
    original.pack(bytes);
    // Packing appends to the string, so the reader has to stop at the end of the first record,
    // which is exactly half of the bytes.
    original.pack(bytes); // two records back to back

    rr_parser_receptionReportRequest restored;
    std::uint64_t position = 0;
    ASSERT_TRUE(unpack_text(restored, bytes, &position));
    EXPECT_EQ(position, bytes.size() / 2);
    EXPECT_TRUE(restored.isRestored());
    EXPECT_TRUE(restored.hasFileUris());
    EXPECT_EQ(restored.getReportMode(), 2U);
    EXPECT_EQ(restored.getSessionStopTime(), 3'900'000'100ULL);
    EXPECT_EQ(xml_of(restored), xml_of(original));
    restored.addStarFileUri("late", true, false, ""); // does not reach a restored document
    EXPECT_EQ(xml_of(restored), xml_of(original));

    rr_parser_receptionReportRequest rack;
    // The mode is left at its default, so this covers finding files in a restored acknowledgement
    // as well as in a statistical report.
    rack.addRackFileUri("f1", false, "", "c");
    std::string rack_bytes;
    rack.pack(rack_bytes);
    rr_parser_receptionReportRequest rack_restored;
    ASSERT_TRUE(unpack_text(rack_restored, rack_bytes));
    EXPECT_TRUE(rack_restored.hasFileUris());
    EXPECT_EQ(xml_of(rack_restored), xml_of(rack));
}

TEST(rr_record, a_short_or_damaged_record_is_refused)
{
    rr_parser_receptionReportRequest original;
    std::string bytes;
    original.pack(bytes);
    // 7 bytes are one short of the length field and 8 hold nothing but that field; the last cut
    // lacks a single byte.
    for (std::size_t cut : {std::size_t{0}, std::size_t{7}, std::size_t{8}, bytes.size() - 9, bytes.size() - 1}) {
        rr_parser_receptionReportRequest report;
        EXPECT_FALSE(unpack_text(report, bytes.substr(0, cut))) << cut;
    }
    std::string huge = bytes;
    // The largest 64-bit value: added to the position 8 it would wrap to 7 and look like a place
    // inside the record. The length must be refused before the reader moves past its field.
    const std::uint64_t length = ~std::uint64_t{0};
    std::memcpy(huge.data(), &length, 8);
    rr_parser_receptionReportRequest report;
    std::uint64_t position = 0;
    EXPECT_FALSE(unpack_text(report, huge, &position));
    EXPECT_LE(position, 8U);

    std::string damaged = bytes;
    // The first 8 bytes are the length, so this changes the third character of the text while the
    // record keeps its size.
    damaged[10] = '!';
    EXPECT_FALSE(unpack_text(report, damaged));
    // The same object has now refused two records, and neither may leave it marked as restored.
    EXPECT_FALSE(report.isRestored());
    EXPECT_FALSE(report.parseXml(""));
}

} // namespace
} // namespace ozu
