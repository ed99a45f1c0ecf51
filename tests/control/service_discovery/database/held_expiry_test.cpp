// The validity end of one streaming service looks up its own files, not every init segment held beside it.
#include "tests/control/service_discovery/database/database_fixture.h"
#include "tests/support/foundation/thread_time.h"

#include <algorithm>
#include <string>
#include <vector>

namespace ozu::test {
namespace {

using database_held_expiry = database_fixture;

TEST_F(database_held_expiry, an_mpd_file_that_an_init_segment_is_stored_in_outlives_its_service)
{
    service tv = dash_service("tv", 1);
    std::vector<fragment> fragments = fragments_of({tv, dash_service("radio", 2)});
    ASSERT_TRUE(apply(fragments));
    const std::string first = stored("initSeg_0.is");
    ASSERT_TRUE(database->holdsInitSegmentFile(first));

    // A damaged stored table may name one file for both.
    sd_serviceDescription radio = record(2);
    radio._mpd->_physical_location = first;
    radio._validUntil = 1700;
    database->getServiceMapRef().putServiceDescription(2, radio);
    set_time(1700);
    NotificationFlags expired;
    database->expireServices({2}, expired, {}, {});
    EXPECT_THAT(records(), ElementsAre(Key(1)));
    EXPECT_TRUE(storage().exists(first));

    // The count follows a replaced segment, and a restart.
    named(fragments, tv.init_segment_uri()).version = 9;
    ASSERT_TRUE(apply(fragments));
    ASSERT_TRUE(flags._initSegmentChanged);
    const std::string replaced = database->getPersistedListRef().front()->_physical_location;
    EXPECT_NE(replaced, first);
    EXPECT_TRUE(database->holdsInitSegmentFile(replaced));
    EXPECT_FALSE(database->holdsInitSegmentFile(first));
    ASSERT_TRUE(database->persistToServiceDescriptionDatabasePersistFile());
    restart();
    EXPECT_TRUE(database->holdsInitSegmentFile(replaced));
    EXPECT_FALSE(database->holdsInitSegmentFile(first));
}

TEST_F(database_held_expiry, the_validity_end_of_one_stream_costs_the_same_beside_many_streams)
{
    constexpr std::uint64_t ending = 8;
    const auto seconds_of_expiries = [&](std::size_t held) {
        set_time(1600);
        restart_empty();
        std::vector<service> services;
        for (std::size_t n = 1; n <= held; ++n) {
            services.push_back(dash_service("d" + std::to_string(n), static_cast<std::uint16_t>(n)));
            if (n <= ending) {
                services.back().valid_from = 0;
                services.back().valid_until = 2000 + n;
            }
        }
        EXPECT_TRUE(announce(services));
        NotificationFlags listed;
        database->updateServiceEventList(listed, {}, {});
        // The changes of the ends go to an empty log, not into a whole write of the table.
        EXPECT_TRUE(database->persistToServiceDescriptionDatabasePersistFile());
        double least = 1e9;
        for (std::uint64_t n = 1; n <= ending; ++n) {
            set_time(static_cast<std::int64_t>(2000 + n));
            const auto due = database->servicesDueBy(2000 + n);
            NotificationFlags expired;
            const double begin = thread_processor_seconds();
            database->expireServices(due, expired, {}, {});
            least = std::min(least, thread_processor_seconds() - begin);
        }
        EXPECT_EQ(records().size(), held - ending);
        return least;
    };
    // Were every init segment's file gathered at each end, eight times the streams would cost some six times as much.
    const compared_costs costs = costs_within(
        2, 0.0003, [&] { return seconds_of_expiries(128); }, [&] { return seconds_of_expiries(1'024); }, 2);
    EXPECT_TRUE(costs.within) << costs << ", beside 1,024 streams and 128";
}

} // namespace
} // namespace ozu::test
