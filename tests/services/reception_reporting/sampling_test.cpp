/*
 * Checks how a service's reports are sampled and gathered into windows by calling the component's
 * internals through `inside`, without sessions or files. A decision is drawn once per window and
 * kept with its opening time, while aggregation moves reports from the active queue to the one
 * that waits for the offset timer. The results are read back from the queues, the timer list and
 * the logged binary events, whose fields are picked out by byte offset. Time moves only through
 * `wait`, so window ends can be compared exactly.
 */
#include "tests/services/reception_reporting/rr_fixture.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

class sampling_test : public rr_fixture
{
protected:
    void SetUp() override { start(); }

    // Indexing creates a missing entry, so a test that expects no decision has to look with
    // `count` instead.
    reporting_decision& decision() { return inside.decisions()[service]; }

    /// Draws decisions in new windows; how many of them collect.
    int collected_of(int windows)
    {
        int collected = 0;
        for (int i = 0; i < windows; ++i) {
            // A zero time makes the next call open a new window and draw again; otherwise the
            // first draw would be repeated for all windows.
            decision().decisionTime = 0;
            inside.make_sampling_decision(service);
            collected += decision().shouldCollect ? 1 : 0;
        }
        return collected;
    }

    std::shared_ptr<rr_parser_receptionReportRequest> active_report()
    {
        auto report = std::make_shared<rr_parser_receptionReportRequest>();
        inside.queues()[service][ACTIVE_REPORT].push_back(report);
        return report;
    }

    std::size_t offset_timers()
    {
        std::size_t count = 0;
        for (const auto& record : inside.timer_list(service))
            count += record.isOffsetEvent ? 1 : 0;
        return count;
    }
};

TEST_F(sampling_test, the_share_decides_each_window_unless_the_mode_is_rack)
{
    struct share_case
    {
        double percentage;
        std::string type;
        int collected_of_200;
    };
    // A share of 0 tells the modes apart: RACK in any letter case still collects all 200 windows,
    // while the STAR types, and plain "STAR", collect none. A share that is not a number collects
    // nothing.
    const share_case cases[] = {
        {100, "STAR-ALL", 200}, {0, "STAR-ALL", 0}, {0, "star-only", 0}, {0, "RACK", 200},
        {0, "Rack", 200},       {0, "", 200},       {0, "STAR", 0},      {std::nan(""), "STAR-ALL", 0},
    };
    for (const auto& c : cases) {
        procedure()->_samplePercentage = c.percentage;
        procedure()->_reportType = c.type;
        EXPECT_EQ(collected_of(200), c.collected_of_200) << c.percentage << " " << c.type;
    }
    procedure()->_reportType = "STAR-ALL";
    procedure()->_samplePercentage = 33.7; // collects on draws 1 to 33
    // About 33% of 2000 windows, or 660, should collect. The bounds lie 160 to either side, more
    // than seven standard deviations, so chance alone practically cannot fail the test.
    const int some = collected_of(2000);
    EXPECT_GT(some, 500);
    EXPECT_LT(some, 820);
}

TEST_F(sampling_test, one_draw_holds_for_the_window)
{
    procedure()->_samplePercentage = 50;
    inside.make_sampling_decision(service);
    const bool first = decision().shouldCollect;
    const auto opened = decision().decisionTime;
    EXPECT_EQ(opened, static_cast<std::uint64_t>(clock.now().seconds));
    // The clock must move, or a decision drawn anew would carry the same opening time and go
    // unnoticed. At a share of 50, fifty fresh draws would also hardly all agree with the first.
    wait(1s);
    for (int i = 0; i < 50; ++i) {
        inside.make_sampling_decision(service);
        EXPECT_EQ(decision().shouldCollect, first);
    }
    EXPECT_EQ(decision().decisionTime, opened);
    EXPECT_EQ(packets.payloads(12, 0).size(), 51U); // every stop is logged, with its own draw
}

TEST_F(sampling_test, a_service_without_a_procedure_or_decision_gets_none)
{
    inside.decisions().erase(service);
    inside.make_sampling_decision(service);
    inside.make_sampling_decision(99);
    EXPECT_EQ(inside.decisions().count(service), 0U);
    EXPECT_TRUE(packets.payloads(12, 0).empty());
}

TEST_F(sampling_test, the_decision_event_carries_the_draw_the_share_and_the_metrics)
{
    auto qoe = std::make_shared<sdpQoeMetrics>();
    qoe->metricList = {"OBJECT_LOSS", "NETWORK_RESOURCE"};
    inside.metrics()[service] = qoe;
    procedure()->_samplePercentage = 99.9;
    // Taken after the start, so that only reads made by the decision itself count.
    const std::size_t whole_reads = database->whole_reads;
    inside.make_sampling_decision(service);
    EXPECT_EQ(database->whole_reads, whole_reads) << "the service's id is looked up alone";
    const auto payloads = packets.payloads(12, 0);
    ASSERT_EQ(payloads.size(), 1U);
    const std::string& p = payloads.front();
    const std::string id = "urn:svc:7";
    // Each metric adds two bytes and its name: 11 for OBJECT_LOSS and 16 for NETWORK_RESOURCE.
    // With the 9 characters of the id the event has 47 + 9 + 2 + 11 + 2 + 16 = 87 bytes.
    ASSERT_EQ(p.size(), 47 + id.size() + 2 + 11 + 2 + 16);
    EXPECT_EQ(p.substr(12, id.size()), id);
    std::uint64_t percentage = 0;
    // The share starts at byte 46, which need not be aligned for a 64-bit read, hence the copy.
    // The event holds whole percents: 99.9 is cut to 99, not rounded to 100.
    std::memcpy(&percentage, p.data() + 12 + id.size() + 8 + 1 + 8 + 8, 8);
    EXPECT_EQ(percentage, 99U);
    std::uint64_t backoff = 0;
    std::memcpy(&backoff, p.data() + 12 + id.size() + 8 + 1 + 8, 8);
    EXPECT_EQ(backoff, 10U);
    EXPECT_EQ(static_cast<std::uint8_t>(p[12 + id.size() + 8]), 2); // STAR-ALL
}

TEST_F(sampling_test, the_first_stop_of_a_window_starts_its_offset_timer_and_later_ones_join)
{
    const auto first = active_report();
    inside.aggregate_reports(service);
    EXPECT_EQ(offset_timers(), 1U);
    EXPECT_TRUE(inside.queues()[service][ACTIVE_REPORT].empty());
    wait(4s);
    const auto second = active_report();
    inside.aggregate_reports(service);
    EXPECT_EQ(offset_timers(), 1U);
    EXPECT_EQ(inside.queues()[service][WAIT_OFFSET_EXPIRTY], (rr_report_queue{first, second}));

    const auto events = packets.payloads(12, 1);
    ASSERT_EQ(events.size(), 2U);
    const std::size_t aggregation_end = 10 + 2 + std::strlen("urn:svc:7") + 8 + 1;
    // The two 64-bit times are the last fields: 30 bytes before them and 16 for both make 46,
    // which is 37 plus the id's 9.
    ASSERT_EQ(events[0].size(), 37 + std::strlen("urn:svc:7"));
    std::int64_t end = 0;
    std::memcpy(&end, events[0].data() + aggregation_end, 8);
    // The first stop came 4 s ago and the offset is 10 s, so the window ends 6 s from now.
    EXPECT_EQ(end, clock.now().seconds - 4 + 10);
    std::memcpy(&end, events[0].data() + aggregation_end + 8, 8);
    EXPECT_EQ(end, clock.now().seconds - 4);
    std::memcpy(&end, events[1].data() + aggregation_end, 8);
    EXPECT_EQ(end, 0); // joined an open window
}

TEST_F(sampling_test, an_offset_beyond_the_clock_ends_the_window_at_the_latest_time)
{
    // Added to the clock without a limit, this value would wrap around to two seconds before now
    // and close the window at once.
    procedure()->_offsetTime = std::numeric_limits<std::uint64_t>::max() - 1; // as an announcement may carry it
    active_report();
    inside.aggregate_reports(service);
    EXPECT_EQ(offset_timers(), 1U);
    const auto events = packets.payloads(12, 1);
    ASSERT_EQ(events.size(), 1U);
    std::int64_t end = 0;
    std::memcpy(&end, events[0].data() + 10 + 2 + std::strlen("urn:svc:7") + 8 + 1, 8);
    EXPECT_EQ(end, std::numeric_limits<std::int64_t>::max());
    wait(100000h);
    EXPECT_TRUE(inside.queues()[service][WAIT_UPLOAD].empty()) << "the window is still open";
}

TEST_F(sampling_test, a_window_without_its_offset_timer_gets_a_new_one)
{
    // As after a restart or a lost procedure: reports wait, but no timer closes their window.
    inside.queues()[service][WAIT_OFFSET_EXPIRTY].push_back(std::make_shared<rr_parser_receptionReportRequest>());
    active_report();
    inside.aggregate_reports(service);
    EXPECT_EQ(offset_timers(), 1U);
    // The new timer runs the full offset and then releases both reports, the stranded one and the
    // one just stopped.
    wait(10s);
    EXPECT_EQ(inside.queues()[service][WAIT_UPLOAD].size(), 2U);
}

TEST_F(sampling_test, aggregation_needs_a_procedure_and_queues)
{
    active_report();
    // Fewer queues than the component uses: aggregation has to notice this before it indexes one
    // that is not there.
    inside.queues()[service].resize(1);
    inside.aggregate_reports(service);
    inside.aggregate_reports(99);
    EXPECT_EQ(offset_timers(), 0U);
    EXPECT_TRUE(packets.payloads(12, 1).empty());
}

} // namespace
} // namespace ozu::test
