// An in-band update of one service stores that service's change beside the table, not the table whole; a start
// replays the changes, drops a damaged tail with one line, and stores the table whole again.
#include "foundation/common/csw/file.h"
#include "tests/control/service_discovery/database/database_fixture.h"

#include <filesystem>

namespace ozu::test {
namespace {

using broadcaster::mpd_fragment;
using broadcaster::schedule_fragment;
using database_change_log = database_fixture;

std::string log_path()
{
    return csw::base::file::map_path(std::string("reliable_data_storage.changes/") + persist_file + ".log",
                                     csw::base::file::MOUNT_INTERNAL);
}

std::string stored_table()
{
    return read_file(csw::base::reliable_data_storage::path_of(persist_file));
}

std::uint64_t start_of(const sd_serviceDescription& service)
{
    return service._schedule->_serviceScheduleList.front()->sessionScheduleList.front()->startTime;
}

TEST_F(database_change_log, an_inband_update_appends_its_service_and_a_start_replays_it_and_stores_the_table_whole)
{
    std::vector<service> services;
    for (std::uint16_t n = 1; n <= 8; ++n)
        services.push_back(file_service("s" + std::to_string(n), n));
    ASSERT_TRUE(announce(services));
    const std::string table = stored_table();
    const auto log_bytes = std::filesystem::file_size(log_path());

    ASSERT_TRUE(send_inband(3, schedule_fragment(services[2].schedule_uri(), {{{2000, 3000}}, {}, {}})));
    ASSERT_TRUE(send_inband(5, schedule_fragment(services[4].schedule_uri(), {{{2500, 3000}}, {}, {}})));
    ASSERT_TRUE(send_inband(3, schedule_fragment(services[2].schedule_uri(), {{{2200, 3000}}, {}, {}}), 3));
    EXPECT_EQ(stored_table(), table) << "the table is not written whole";
    const auto grown = std::filesystem::file_size(log_path()) - log_bytes;
    EXPECT_GT(grown, 0u);
    EXPECT_LT(grown, table.size()) << "three changes of one service each";

    const sd_service_map before = records();
    restart();
    EXPECT_EQ(records(), before);
    EXPECT_EQ(start_of(record(3)), 2200u);
    EXPECT_EQ(start_of(record(5)), 2500u);
    EXPECT_EQ(database->getCurrentURIEnvelopeItemMap().at(services[2].schedule_uri())->_version, 3u);
    EXPECT_NE(stored_table(), table) << "the replayed table is stored whole";
    EXPECT_FALSE(log.contains("[ERROR] The log of changes"));

    // The log begins anew after that table: a second start finds the same.
    restart();
    EXPECT_EQ(records(), before);
    // The next announcement knows the in-band versions: nothing changes.
    ASSERT_TRUE(announce(services));
    EXPECT_EQ(raised(), "");
}

TEST_F(database_change_log, a_change_past_the_tables_bound_is_logged_and_the_table_stays)
{
    // Once the stored table left services out, every change wrote it whole: 64 MiB for each in-band update. Services
    // of long names pass the bound.
    std::vector<service> services;
    for (std::uint16_t n = 1; n <= 28; ++n) {
        services.push_back(file_service("s" + std::to_string(n), n));
        services.back().name.assign(std::size_t{5} << 19, 'n');
    }
    ASSERT_TRUE(announce(services));
    EXPECT_EQ(log.count("leaves out"), 1U);
    const std::string table = stored_table();
    ASSERT_LE(table.size(), std::size_t{64} << 20);
    ASSERT_TRUE(std::filesystem::exists(log_path())) << "a log follows the table that leaves services out";
    const auto log_bytes = std::filesystem::file_size(log_path());

    ASSERT_TRUE(send_inband(3, schedule_fragment(services[2].schedule_uri(), {{{2000, 3000}}, {}, {}})));
    EXPECT_EQ(stored_table(), table) << "the table is not written whole";
    EXPECT_LT(std::filesystem::file_size(log_path()) - log_bytes, std::size_t{4} << 20) << "one service's record";

    // The next start replays it over the table, and its whole write leaves out again what does not fit.
    restart();
    EXPECT_EQ(start_of(record(3)), 2000U);
    EXPECT_FALSE(log.contains("damaged"));
    EXPECT_LE(stored_table().size(), std::size_t{64} << 20);
}

TEST_F(database_change_log, a_damaged_record_and_those_after_it_are_dropped_with_one_line)
{
    const std::vector<service> services = {file_service("news", 1), file_service("maps", 2)};
    ASSERT_TRUE(announce(services));
    ASSERT_TRUE(send_inband(1, schedule_fragment(services[0].schedule_uri(), {{{2000, 3000}}, {}, {}})));
    ASSERT_TRUE(send_inband(2, schedule_fragment(services[1].schedule_uri(), {{{2500, 3000}}, {}, {}})));
    std::filesystem::resize_file(log_path(), std::filesystem::file_size(log_path()) - 5);

    restart();
    EXPECT_EQ(start_of(record(1)), 2000u);
    EXPECT_NE(start_of(record(2)), 2500u);
    EXPECT_EQ(log.count(log_path()), 1u) << "one line names the damaged log";
}

// A table that is damaged or missing takes the announcement again: its log follows nothing and is not replayed.
TEST_F(database_change_log, a_log_beside_a_damaged_or_missing_table_is_dropped)
{
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "missing" : "damaged");
        const std::vector<service> services = {file_service("news", 1)};
        ASSERT_TRUE(announce(services));
        ASSERT_TRUE(send_inband(records().begin()->first,
                                schedule_fragment(services[0].schedule_uri(), {{{2000, 3000}}, {}, {}})));
        const std::string table = csw::base::reliable_data_storage::path_of(persist_file);
        if (missing)
            std::filesystem::remove(table);
        else
            std::filesystem::resize_file(table, std::filesystem::file_size(table) - 10);

        restart();
        EXPECT_THAT(records(), IsEmpty());
        EXPECT_FALSE(std::filesystem::exists(log_path()));
    }
}

// An update of one service does not walk the others: the file that it leaves, which another service still holds, is
// not queued to be deleted.
TEST_F(database_change_log, a_file_that_another_service_holds_outlives_an_inband_mpd_of_one)
{
    service one = dash_service("tv", 1);
    one.init_segment.clear();
    service two = one;
    two.id = "urn:example:two";
    ASSERT_TRUE(apply(with_second_usd(one, two, "http://example.com/two.xml")));
    ASSERT_EQ(records().size(), 2u);

    ASSERT_TRUE(send_inband(1, mpd_fragment(one.mpd_uri(), "in-band")));
    EXPECT_THAT(take_unused(), IsEmpty());
    ASSERT_TRUE(send_inband(2, mpd_fragment(one.mpd_uri(), "in-band too")));
    EXPECT_THAT(take_unused(), ElementsAre("mpd_0.mpd"));
    restart();
    EXPECT_EQ(served_mpd(1, MPD_VERSION_R9), "in-band");
    EXPECT_EQ(served_mpd(2, MPD_VERSION_R9), "in-band too");
}

} // namespace
} // namespace ozu::test
