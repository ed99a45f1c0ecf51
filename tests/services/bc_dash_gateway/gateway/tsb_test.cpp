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
    const auto admitted = start_with("timeShiftBufferDepth=\"PT1H\"", 1);
    EXPECT_EQ(admitted->tsb_depth, 600U);
    // The room that its stored files may take afterwards, however fast they come.
    EXPECT_NEAR(static_cast<double>(admitted->tsb_room), static_cast<double>(needed), 64.0);
    manager.free_memory = needed - 1;
    const auto short_of_memory = start_with("timeShiftBufferDepth=\"PT1H\"", 2);
    EXPECT_EQ(short_of_memory->tsb_depth, 0U);
    EXPECT_EQ(short_of_memory->tsb_room, 0U);
    EXPECT_EQ(served_depth(*short_of_memory), 0U);
    manager.free_memory = 0; // no report from the Java side
    EXPECT_EQ(start_with("timeShiftBufferDepth=\"PT1H\"", 3)->tsb_depth, 0U);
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

} // namespace
} // namespace ozu::test
