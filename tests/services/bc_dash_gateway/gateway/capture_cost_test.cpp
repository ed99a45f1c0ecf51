#include "tests/services/bc_dash_gateway/gateway/dash_gateway_fixture.h"
#include "tests/support/foundation/thread_time.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace ozu::test {
namespace {

constexpr std::int32_t service_id = 7;
constexpr std::int64_t now_seconds = manual_clock::default_start;

/// A dynamic MPD of `representations` Representations "r0".., each of segments "seg-$RepresentationID$-$Number$.m4s";
/// the first lasts `first` seconds, the last `last`, the others 2.
std::string mpd_of(std::size_t representations, int first = 2, int last = 2)
{
    std::string mpd = "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" "
                      "availabilityStartTime=\"2023-11-14T21:00:00Z\" minimumUpdatePeriod=\"PT5S\"><Period id=\"p0\" "
                      "start=\"PT0S\"><AdaptationSet><SegmentTemplate media=\"seg-$RepresentationID$-$Number$.m4s\" "
                      "initialization=\"init.mp4\" startNumber=\"1\"/>";
    for (std::size_t n = 0; n < representations; ++n) {
        const int duration = n == 0 ? first : n + 1 == representations ? last : 2;
        mpd += "<Representation id=\"r" + std::to_string(n) + "\" bandwidth=\"1000\"><SegmentTemplate duration=\"" +
               std::to_string(duration) + "\"/></Representation>";
    }
    return mpd + "</AdaptationSet></Period></MPD>";
}

/// The walk of every record that the durations were once found by.
std::pair<double, double> walked_durations(const mpd_handler& mpd)
{
    const auto& records = mpd.url_info_list();
    if (records.empty())
        return {0.0, 0.0};
    double largest = 0.0;
    double smallest = records.front().segment_duration;
    for (const url_info& info : records) {
        largest = std::max(largest, info.segment_duration);
        smallest = std::min(smallest, info.segment_duration);
    }
    return {largest, smallest};
}

class capture_cost_test : public dash_gateway_fixture
{
protected:
    csw::base::shared_ptr<dash_service_info> start_with(const std::string& mpd)
    {
        announce(service_id, mpd);
        register_app("player");
        auto service = start("player", service_id);
        store->take();
        return service;
    }

    void update_to(const std::string& mpd)
    {
        write_file(database->release9.at(service_id).path, mpd);
        gateway->mpdUpdateNotification(mpd_update_enum::announcement);
        loop->run();
    }
};

TEST_F(capture_cost_test, the_segment_durations_follow_each_mpd_adopted_as_the_walk_of_its_records_gives_them)
{
    const auto service = start_with(mpd_of(64, 3, 1));
    ASSERT_TRUE(service);
    ASSERT_EQ(service->mpd.url_info_list().size(), 64u);
    EXPECT_EQ(walked_durations(service->mpd), std::make_pair(3.0, 1.0));
    EXPECT_DOUBLE_EQ(service->mpd.getMaxSegmentDuration(), 3.0);
    EXPECT_DOUBLE_EQ(service->mpd.getMinSegmentduration(), 1.0);

    // An update adopted aside and exchanged brings its own; a captured segment is stored with the new largest.
    update_to(mpd_of(128, 2, 6));
    ASSERT_EQ(service->mpd.url_info_list().size(), 128u);
    EXPECT_EQ(walked_durations(service->mpd), std::make_pair(6.0, 2.0));
    EXPECT_DOUBLE_EQ(service->mpd.getMaxSegmentDuration(), 6.0);
    EXPECT_DOUBLE_EQ(service->mpd.getMinSegmentduration(), 2.0);
    capture(service_id, "seg-r5-10.m4s", {now_seconds, 0});
    ddf_file_info entry({}, false);
    ASSERT_TRUE(store->entry("service_7/origin.example/live/seg-r5-10.m4s", entry));
    EXPECT_DOUBLE_EQ(entry.segment_duration, 6.0);

    // One that fails to parse leaves the durations of the MPD served.
    update_to("<MPD");
    EXPECT_DOUBLE_EQ(service->mpd.getMaxSegmentDuration(), 6.0);
    EXPECT_DOUBLE_EQ(service->mpd.getMinSegmentduration(), 2.0);

    // A handler without a document has none.
    const mpd_handler empty;
    EXPECT_DOUBLE_EQ(empty.getMaxSegmentDuration(), 0.0);
    EXPECT_DOUBLE_EQ(empty.getMinSegmentduration(), 0.0);
}

TEST_F(capture_cost_test, a_captured_segment_costs_the_same_beside_an_mpd_of_1k_2k_or_4k_representations)
{
    // 10,000 segments against each MPD, in rounds of 2,000 of which the least counts, the MPDs in turns, so that a
    // busy machine's moments fall on each; timed by the processor time of this thread, which runs the gateway's loop.
    constexpr int rounds = 5;
    constexpr int per_round = 2000;
    const std::vector<std::size_t> sizes = {1024, 2048, 4096};
    std::map<std::size_t, std::string> mpds;
    for (const std::size_t representations : sizes)
        mpds[representations] = mpd_of(representations);
    announce(service_id, mpds.at(sizes.front()));
    register_app("player");
    ASSERT_TRUE(start("player", service_id));
    // One round: the MPD of `representations` announced, then the segments captured beside it.
    const auto round = [&](std::size_t representations) {
        announce(service_id, mpds.at(representations));
        gateway->mpdUpdateNotification(mpd_update_enum::announcement);
        loop->run();
        const auto service = gateway->lookupService(service_id);
        EXPECT_TRUE(service);
        if (service) {
            EXPECT_EQ(service->mpd.url_info_list().size(), representations);
        }
        store->take();
        const double start = thread_processor_seconds();
        for (int n = 0; n < per_round; ++n)
            capture(service_id, "seg-r" + std::to_string(n % 64) + "-" + std::to_string(n % 16 + 1) + ".m4s",
                    {now_seconds, 0});
        return (thread_processor_seconds() - start) / per_round;
    };
    // Below a couple of microseconds the difference is the caches' and the clock's: a walk of 1k records costs more.
    constexpr double grain = 2e-6;
    std::vector<double> times;
    // At one of three tries.
    holds_at_one_of(3, [&] {
        times = least_at_each_in_turns(rounds, sizes, round);
        for (std::size_t step = 1; step < times.size(); ++step)
            if (!(times[step] < 1.5 * times[step - 1] + grain))
                return false;
        return true;
    });
    for (std::size_t step = 0; step < times.size(); ++step)
        std::printf("a captured segment beside %zu Representations: %.2f us\n", sizes[step], times[step] * 1e6);
    for (std::size_t step = 1; step < times.size(); ++step)
        EXPECT_LT(times[step], 1.5 * times[step - 1] + grain) << sizes[step - 1] << " to " << sizes[step];
}

} // namespace
} // namespace ozu::test
