/*
 * Checks that each of the four reception reporting log events packs to an exact byte string and
 * prints the expected text. The helpers `bytes`, `text16` and `header` rebuild the expected
 * packing field by field, and each test joins them in the order in which the event writes its
 * fields. The sizes are asserted separately as a fixed part plus the lengths of the texts. The
 * last two tests go past what a 16-bit length or count can hold.
 */
#include "services/reception_reporting/reception_reporting_log_events.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/count_reach.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ozu {
namespace {

// The second member is non-zero on purpose: neither the packed header nor the printed time stamp
// carries it, only the whole seconds.
const csw::base::time_spec when{1'700'000'000, 123'000};

using test::text_of;

/// Little-endian bytes as the packer writes them on this host.
template <typename T>
std::string bytes(T value)
{
    // The width of `T` decides how many bytes come out, so callers name the type: a bare `7` would
    // be an `int` and not fill an eight-byte field.
    std::string out(sizeof value, '\0');
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

std::string text16(const std::string& text)
{
    // The cast wraps above 65,535 while the text is appended whole: 70,000 characters would be
    // announced as 4,464. Expected texts must therefore be shorter.
    return bytes(static_cast<std::uint16_t>(text.size())) + text;
}

std::string header(std::uint8_t sub_packet)
{
    // The zero byte is built by count because a `"\0"` literal would convert to an empty string.
    // The header takes 1 + 1 + 8 = 10 bytes.
    return std::string(1, '\0') + std::string(1, static_cast<char>(sub_packet)) + bytes<std::int64_t>(when.seconds);
}

TEST(reception_reporting_log_events, a_decision_packs_and_prints_its_metrics)
{
    const ReceptionReportingLogDecision none(when, "svc", 7, 2, 42, 10, 50, {});
    EXPECT_EQ(none.pack(), header(0) + text16("svc") + bytes<std::uint64_t>(7) + "\x02" + bytes<std::uint64_t>(42) +
                               bytes<std::uint64_t>(10) + bytes<std::uint64_t>(50) + bytes<std::uint16_t>(0));
    // 47 is the header's 10, the id's length 2, the handle 8, the report type 1, three numbers of
    // 8 and the metric count 2; the 3 is "svc".
    EXPECT_EQ(none.pack().size(), 47U + 3);
    // The whole text is compared, so the uneven spacing counts too. The packet ID 12 is printed
    // but is not among the packed bytes.
    EXPECT_EQ(text_of(none),
              "[ RECEPTION_REPORTING_LOG_DECISION_EVENT ]Packet ID: <12> Sub packet ID: <0> Version: <0> "
              "Time stamp: <1700000000 seconds > Service ID length: <3> Service ID: <svc> "
              "Service handle: <7> Report type: <2> Random number: <42> Backoff time: <10> "
              "Sample percentage: < 50> Number of metrics: <0> Metrics: <>");

    const ReceptionReportingLogDecision two(when, "svc", 7, 0, 1, 0, 100, {"OBJECT_LOSS", "NR"});
    const std::string packed = two.pack();
    // The last 19 bytes are the count, 2, then 2 + 11 for "OBJECT_LOSS" and 2 + 2 for "NR".
    EXPECT_EQ(packed.substr(packed.size() - 19), bytes<std::uint16_t>(2) + text16("OBJECT_LOSS") + text16("NR"));
    EXPECT_NE(text_of(two).find("Number of metrics: <2> Metrics: <[ < Length of metric name: 11> <Metric name: "
                                "OBJECT_LOSS> ][ < Length of metric name: 2> <Metric name: NR> ]>"),
              std::string::npos);
}

TEST(reception_reporting_log_events, an_aggregation_carries_both_times)
{
    const ReceptionReportingAggregateDecision open(when, "svc", 7, 1, {1'700'000'010, 0}, {1'700'000'000, 5});
    EXPECT_EQ(open.pack(), header(1) + text16("svc") + bytes<std::uint64_t>(7) + "\x01" +
                               bytes<std::int64_t>(1'700'000'010) + bytes<std::int64_t>(1'700'000'000));
    EXPECT_EQ(open.pack().size(), 37U + 3);
    const ReceptionReportingAggregateDecision joined(when, "svc", 7, 1, {}, {});
    EXPECT_NE(text_of(joined).find("Aggregation end time: <0 secs > Session end time: <0 secs > "), std::string::npos);
}

TEST(reception_reporting_log_events, an_upload_attempt_carries_the_uri_and_access_point)
{
    const ReceptionReportingUploadAttempt attempt(when, "svc", 7, 0, "http://a/rr", 10, 5, "");
    EXPECT_EQ(attempt.pack(), header(2) + text16("svc") + bytes<std::uint64_t>(7) + std::string(1, '\0') +
                                  text16("http://a/rr") + bytes<std::uint64_t>(10) + bytes<std::uint64_t>(5) +
                                  bytes<std::uint16_t>(0));
    EXPECT_EQ(attempt.pack().size(), 41U + 3 + 11);
    EXPECT_NE(text_of(attempt).find("Post reception report URI length: <11 > Post reception report URI: <http://a/rr > "
                                    "Offset time: <10> Random time period: <5> Access point node: <> "),
              std::string::npos);
}

TEST(reception_reporting_log_events, a_summary_carries_the_outcome_and_retries)
{
    const ReceptionReportingSummary summary(when, 1, {1'699'999'000, 7}, "svc", 7, 2, 60);
    EXPECT_EQ(summary.pack(), header(3) + "\x01" + bytes<std::int64_t>(1'699'999'000) + text16("svc") +
                                  bytes<std::uint64_t>(7) + "\x02" + bytes<std::uint64_t>(60));
    EXPECT_EQ(summary.pack().size(), 38U + 3);
    EXPECT_NE(
        text_of(summary).find("Status: <1> Request time stamp: <1699999000 secs > Service ID length: <3> "
                              "Service ID: <svc> Service handle: <7> No of HTTP retries: <2> Retry interval: <60> "),
        std::string::npos);
}

TEST(reception_reporting_log_events, a_text_too_long_for_its_length_is_cut)
{
    const std::string huge(70'000, 'x');
    const ReceptionReportingUploadAttempt attempt(when, "svc", 7, 0, huge, 10, 5, "apn");
    // Of the 70,000 characters 65,535 stay, the most that a 16-bit length can tell, and the access
    // point after them is still packed whole.
    EXPECT_EQ(attempt.pack().size(), 41U + 3 + 65'535 + 3);
}

TEST(reception_reporting_log_events, a_decision_past_its_metric_count_keeps_the_metrics_the_count_reaches)
{
    test::expect_cut_where_the_count_reaches(
        [](std::size_t n) {
            return ReceptionReportingLogDecision(when, "svc", 7, 1, 2, 3, 4, std::list<std::string>(n, "m"));
        },
        65535, "metrics");
}

} // namespace
} // namespace ozu
