#include "tests/services/bc_dash_gateway/gateway/dash_gateway_fixture.h"

#include <gmock/gmock.h>

namespace ozu::test {
namespace {

class tsb_test : public dash_gateway_fixture
{
protected:
    /// The depth of the served MPD as a player reads it; 4294967295 when it has none.
    std::uint32_t served_depth(const dash_service_info& service)
    {
        mpd_handler served;
        EXPECT_TRUE(served.parse_mpd(service.mpd_location, "http://origin.example/live/", {}, {}));
        return served.get_tsb_duration();
    }

    csw::base::shared_ptr<dash_service_info> start_with(const std::string& depth_attribute, std::int32_t id = 7)
    {
        announce(id, live_mpd(depth_attribute));
        if (!apps.count("app"))
            register_app("app");
        return start("app", id);
    }
};

TEST_F(tsb_test, the_depth_is_the_smallest_of_the_mpds_and_the_two_limits)
{
    struct depth_case
    {
        const char* attribute;
        std::int32_t provisioned;
        std::int32_t configured;
        std::uint32_t expected;
        std::uint32_t served; ///< what the served MPD then says
    };
    const depth_case cases[] = {
        {"timeShiftBufferDepth=\"PT1H\"", 1800, 600, 600, 600},
        {"timeShiftBufferDepth=\"PT2M\"", 600, 600, 120, 120},
        {"timeShiftBufferDepth=\"PT30M\"", 1800, 3600, 1800, 1800},
        {"", 1800, 600, 600, 4294967295U},                  // the MPD keeps having none
        {"timeShiftBufferDepth=\"PT0S\"", 1800, 600, 0, 0}, // a zero depth stays zero
    };
    std::int32_t id = 1;
    for (const auto& c : cases) {
        params.setMaxTSBDepth(c.provisioned);
        params.setTimeShiftedBufferDepth(c.configured);
        const auto service = start_with(c.attribute, id++);
        ASSERT_TRUE(service) << c.attribute;
        EXPECT_TRUE(service->tsb_applied);
        EXPECT_EQ(service->tsb_depth, c.expected) << c.attribute;
        EXPECT_EQ(served_depth(*service), c.served) << c.attribute;
    }
}

TEST_F(tsb_test, the_depth_falls_to_zero_when_free_memory_is_short)
{
    // 1 Mbit/s is 125000 bytes a second, kept for 1.2 x (5 s lifetime + 600 s depth + 4 s margin).
    const std::uint64_t needed = 125000ULL * 12 * 609 / 10;
    manager.free_memory = needed;
    EXPECT_EQ(start_with("timeShiftBufferDepth=\"PT1H\"", 1)->tsb_depth, 600U);
    manager.free_memory = needed - 1;
    const auto short_of_memory = start_with("timeShiftBufferDepth=\"PT1H\"", 2);
    EXPECT_EQ(short_of_memory->tsb_depth, 0U);
    EXPECT_EQ(served_depth(*short_of_memory), 0U);
    manager.free_memory = 0; // no report from the Java side
    EXPECT_EQ(start_with("timeShiftBufferDepth=\"PT1H\"", 3)->tsb_depth, 0U);
}

TEST_F(tsb_test, the_buffer_holds_as_many_files_as_a_player_within_the_depth_may_read)
{
    // A video of 2 s segments and an audio of 1 s ones, each with its initialization segment.
    const std::string two_streams =
        "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" "
        "availabilityStartTime=\"2023-11-14T21:00:00Z\" timeShiftBufferDepth=\"PT6S\"><Period id=\"p0\" "
        "start=\"PT0S\"><AdaptationSet><Representation id=\"v\" bandwidth=\"25604\"><SegmentTemplate "
        "media=\"seg-$RepresentationID$-$Number$.m4s\" initialization=\"init-$RepresentationID$.mp4\" duration=\"2\"/>"
        "</Representation></AdaptationSet><AdaptationSet><Representation id=\"a\" bandwidth=\"8000\"><SegmentTemplate "
        "media=\"seg-$RepresentationID$-$Number$.m4s\" initialization=\"init-$RepresentationID$.mp4\" duration=\"1\"/>"
        "</Representation></AdaptationSet></Period></MPD>";
    // The same video beside an audio of 1 s segments that only its timeline gives, over a depth of 600 s.
    std::string timed_audio = two_streams;
    timed_audio.replace(timed_audio.find("PT6S"), 4, "PT1H");
    const std::string audio_template = "media=\"seg-$RepresentationID$-$Number$.m4s\" "
                                       "initialization=\"init-$RepresentationID$.mp4\" duration=\"1\"/>";
    timed_audio.replace(timed_audio.rfind(audio_template), audio_template.size(),
                        "media=\"seg-$RepresentationID$-$Time$.m4s\" initialization=\"init-$RepresentationID$.mp4\">"
                        "<SegmentTimeline><S t=\"0\" d=\"1\" r=\"-1\"/></SegmentTimeline></SegmentTemplate>");
    // A template with both a duration of 2 s and a timeline of 1 s segments, which the format forbids.
    std::string timeline_and_duration = live_mpd("timeShiftBufferDepth=\"PT1H\"");
    timeline_and_duration.replace(timeline_and_duration.find("startNumber=\"1\"/>"), 16,
                                  "startNumber=\"1\"><SegmentTimeline><S t=\"0\" d=\"1\" r=\"-1\"/></SegmentTimeline>"
                                  "</SegmentTemplate>");
    constexpr std::uint32_t most = bc_dash_gateway::most_tsb_files;
    struct count_case
    {
        std::string mpd;
        std::int32_t margin_seconds;
        double margin;
        bool memory_short;
        std::uint32_t expected;
    };
    const count_case cases[] = {
        // A segment stays 5 + 6 + 2 s: 7 of them at most. Counted over 1.2 x (13 + 4) s, one more, and the init.
        {live_mpd("timeShiftBufferDepth=\"PT6S\""), 4, 0.2, false, 11 + 1 + 1},
        // Without margins no fewer than stay for their time.
        {live_mpd("timeShiftBufferDepth=\"PT6S\""), 0, 0.0, false, 7 + 1 + 1},
        // The depth of 600 s.
        {live_mpd("timeShiftBufferDepth=\"PT1H\""), 4, 0.2, false, 367 + 1 + 1},
        // A depth of 0 for want of memory: the time to live and the segment alone.
        {live_mpd("timeShiftBufferDepth=\"PT1H\""), 4, 0.2, true, 7 + 1 + 1},
        // Each stream at the shortest segment: 1.2 x 17 s of 1 s segments, and two inits.
        {two_streams, 4, 0.2, false, 2 * (21 + 1) + 2},
        // No segment duration to count by: the most that a buffer holds.
        {live_mpd("timeShiftBufferDepth=\"PT6S\"", "none"), 4, 0.2, false, most},
        // Nor for one of the streams: 608 of its segments stay, where 368 of each stream at 2 s would be counted.
        {timed_audio, 4, 0.2, false, most},
        // Nor by a duration beside a timeline: 608 segments stay, where 368 would be counted.
        {timeline_and_duration, 4, 0.2, false, most},
        // Segments of a nanosecond would count billions: held to the most that a buffer holds.
        {live_mpd("timeShiftBufferDepth=\"PT1H\"", "1\" timescale=\"1000000000"), 4, 0.2, false, most},
    };
    params.setDASHSegmentTTL(5);
    std::int32_t id = 1;
    for (const count_case& c : cases) {
        params.setTSBMarginSecond(c.margin_seconds);
        params.setTSBMarginPercentage(c.margin);
        manager.free_memory = c.memory_short ? 0 : 1ULL << 32;
        announce(id, c.mpd);
        if (!apps.count("app"))
            register_app("app");
        const auto service = start("app", id);
        ASSERT_TRUE(service) << id;
        EXPECT_EQ(service->tsb_files, c.expected) << id;
        // Each segment stored carries it to the store.
        capture(id, "seg-v-1.m4s", {1700000000, 0});
        ddf_file_info entry("", false);
        ASSERT_TRUE(store->entry("service_" + std::to_string(id) + "/origin.example/live/seg-v-1.m4s", entry)) << id;
        EXPECT_TRUE(entry.tsb);
        EXPECT_EQ(entry.tsb_files, c.expected) << id;
        // A segment that the patterns name is counted apart from the session's other objects.
        EXPECT_TRUE(entry.tsb_segment) << id;
        capture(id, "flood-1.m4s", {1700000000, 0});
        ASSERT_TRUE(store->entry("service_" + std::to_string(id) + "/origin.example/live/flood-1.m4s", entry)) << id;
        EXPECT_FALSE(entry.tsb_segment) << id;
        EXPECT_EQ(entry.tsb_files, c.expected) << id;
        ++id;
    }
}

TEST_F(tsb_test, the_estimate_follows_the_margins)
{
    params.setTSBMarginPercentage(0.1);
    params.setTSBMarginSecond(10);
    params.setDASHSegmentTTL(30);
    params.setMaxTSBDepth(60);
    // 500000 bytes a second x 1.1 x (30 + 60 + 10) s.
    const auto service = std::make_shared<dash_service_info>();
    const std::string path = storage.path("m.mpd");
    write_file(path,
               "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" timeShiftBufferDepth=\"PT2M\"><Period><AdaptationSet>"
               "<Representation id=\"v\" bandwidth=\"4000000\"/></AdaptationSet></Period></MPD>");
    ASSERT_TRUE(service->mpd.parse_mpd(path, "http://o/", {}, {}));
    manager.free_memory = 55000000;
    EXPECT_TRUE(gateway->checkMemoryForTsb(service, 60));
    manager.free_memory = 54999999;
    EXPECT_FALSE(gateway->checkMemoryForTsb(service, 60));
    params.setTSBMarginPercentage(0);
    params.setTSBMarginSecond(0);
    manager.free_memory = 500000ULL * 90;
    EXPECT_TRUE(gateway->checkMemoryForTsb(service, 60));
    // Without a parsed MPD the bitrate reads as the largest value, beyond any memory.
    EXPECT_FALSE(gateway->checkMemoryForTsb(std::make_shared<dash_service_info>(), 60));
}

// The init, index and switching files are counted in no buffer: among the session's other objects, a flood of those
// would take them before the segments that a player reads them beside.
TEST_F(tsb_test, a_segment_that_the_mpd_names_whole_is_counted_as_a_segment_and_its_init_and_index_files_nowhere)
{
    const std::string head = "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" "
                             "availabilityStartTime=\"2023-11-14T21:00:00Z\" timeShiftBufferDepth=\"PT6S\"><Period "
                             "id=\"p0\" start=\"PT0S\"><AdaptationSet><Representation id=\"v\" bandwidth=\"25604\">";
    const std::string tail = "</Representation></AdaptationSet></Period></MPD>";
    enum class counted
    {
        segment,
        other,
        nowhere,
    };
    struct named_case
    {
        const char* holder;
        std::vector<std::pair<const char*, counted>> files; ///< each captured file, and where it is counted
    };
    const named_case cases[] = {
        {"<SegmentList duration=\"2\"><Initialization sourceURL=\"init-v.mp4\"/>"
         "<RepresentationIndex sourceURL=\"index-v.sidx\"/><BitstreamSwitching sourceURL=\"switch-v.mp4\"/>"
         "<SegmentURL media=\"list-a.m4s\" index=\"list-a.sidx\"/><SegmentURL media=\"list-b.m4s\"/></SegmentList>",
         {{"list-b.m4s", counted::segment},
          {"list-a.m4s", counted::segment},
          {"flood-1.m4s", counted::other},
          {"init-v.mp4", counted::nowhere},
          {"index-v.sidx", counted::nowhere},
          {"switch-v.mp4", counted::nowhere},
          {"list-a.sidx", counted::nowhere}}},
        // A template's Initialization child and its index attribute name whole files beside the numbered segments.
        {"<SegmentTemplate media=\"t-$Number$.m4s\" index=\"t-all.sidx\" duration=\"2\"><Initialization "
         "sourceURL=\"t-init.mp4\"/><RepresentationIndex sourceURL=\"t-index.sidx\"/></SegmentTemplate>",
         {{"t-5.m4s", counted::segment},
          {"t-init.mp4", counted::nowhere},
          {"t-all.sidx", counted::nowhere},
          {"t-index.sidx", counted::nowhere}}},
    };
    register_app("app");
    std::int32_t id = 1;
    for (const named_case& c : cases) {
        announce(id, head + c.holder + tail);
        ASSERT_TRUE(start("app", id)) << c.holder;
        ddf_file_info entry("", false);
        for (const auto& [name, kind] : c.files) {
            capture(id, name, {1700000000, 0});
            const std::string uri = "service_" + std::to_string(id) + "/origin.example/live/" + name;
            ASSERT_TRUE(store->entry(uri, entry)) << name;
            EXPECT_TRUE(entry.tsb) << name;
            EXPECT_EQ(entry.tsb_segment, kind == counted::segment) << name;
            EXPECT_EQ(entry.tsb_files == 0, kind == counted::nowhere) << name;
        }
        ++id;
    }
}

} // namespace
} // namespace ozu::test
