// An announcement costs the init segments that it names and changes, not every init segment held beside them: it
// stores what it changed beside the table, and does not write the table whole.
#include "tests/control/service_discovery/database/database_fixture.h"
#include "tests/support/foundation/thread_time.h"

#include <string>
#include <vector>

namespace ozu::test {
namespace {

using database_held_init_segments = database_fixture;

fragment segment_of(std::size_t n)
{
    return broadcaster::init_segment_fragment("http://example.com/held/" + std::to_string(n) + "/init.mp4",
                                              "segment " + std::to_string(n));
}

TEST_F(database_held_init_segments, a_segment_replaced_keeps_its_place_and_the_others_and_their_items)
{
    const service tv = dash_service("tv", 1);
    std::vector<fragment> fragments = fragments_of({tv});
    for (std::size_t n = 0; n < 3; ++n)
        fragments.push_back(segment_of(n));
    ASSERT_TRUE(apply(fragments));
    const auto uris = [&] {
        std::vector<std::string> held;
        for (const auto& segment : database->getPersistedListRef())
            held.push_back(segment->getUri());
        return held;
    };
    const std::vector<std::string> first = uris();
    ASSERT_EQ(first.size(), 4u);

    // Only the tv's fragments, the second held segment changed: the others stay, with their envelope items.
    std::vector<fragment> again = fragments_of({tv});
    again.push_back(segment_of(1));
    again.back().version = 7;
    const std::string before = database->findInitSegment(again.back().uri)->_physical_location;
    ASSERT_TRUE(apply(again));
    EXPECT_EQ(raised(), "segment ");
    EXPECT_EQ(uris(), first);
    const auto replaced = database->findInitSegment(again.back().uri);
    EXPECT_NE(replaced->_physical_location, before);
    EXPECT_TRUE(database->holdsInitSegmentFile(replaced->_physical_location));
    EXPECT_FALSE(database->holdsInitSegmentFile(before));
    EXPECT_THAT(take_unused(), ::testing::Contains(before.substr(getServiceDiscoveryFolderPath().size())));
    for (const std::string& uri : first)
        EXPECT_EQ(database->getCurrentURIEnvelopeItemMap().count(uri), 1u) << uri;
    EXPECT_EQ(database->getCurrentURIEnvelopeItemMap().at(again.back().uri)->_version, 7u);

    ASSERT_TRUE(apply(fragments_of({tv})));
    EXPECT_EQ(raised(), "");
    EXPECT_EQ(uris(), first);
}

TEST_F(database_held_init_segments, an_announcement_costs_the_same_beside_many_segments_held)
{
    const service tv = dash_service("tv", 1);
    const auto seconds_of_announcements = [&](std::size_t held) {
        restart_empty();
        std::vector<fragment> fragments = fragments_of({tv});
        for (std::size_t n = 0; n < held; ++n)
            fragments.push_back(segment_of(n));
        EXPECT_TRUE(apply(fragments));
        const std::string table = read_file(storage().path_of(persist_file));
        std::uint64_t version = 1;
        const double seconds = least_thread_seconds(5, [&] {
            std::vector<fragment> one = fragments_of({tv});
            one.push_back(segment_of(held / 2));
            one.back().version = ++version;
            EXPECT_TRUE(apply(one));
            EXPECT_EQ(raised(), "segment ");
            EXPECT_TRUE(apply(fragments_of({tv})));
            EXPECT_EQ(raised(), "");
        });
        EXPECT_EQ(read_file(storage().path_of(persist_file)), table) << "the table is not written whole";
        return seconds;
    };
    // Were the segments held copied, indexed, gathered or written at each announcement, 16 times as many would cost
    // some 16 times as much: about 0.15 s more beside 4,096 in a debug build.
    const compared_costs costs = costs_within(
        3, 0.05, [&] { return seconds_of_announcements(256); }, [&] { return seconds_of_announcements(4'096); }, 2);
    EXPECT_TRUE(costs.within) << costs << ", beside 4,096 segments and 256";
}

} // namespace
} // namespace ozu::test
