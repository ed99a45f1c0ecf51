// An in-band update of one service, and an announcement, store what they change beside the table, not the table
// whole; a start replays the changes, drops a damaged tail with one line, and stores the table whole again.
#include "control/service_discovery/persistence/sd_persistanceVisitorImpl.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/record.h"
#include "foundation/vkosal/error.h"
#include "tests/control/service_discovery/database/database_fixture.h"
#include "tests/support/foundation/power_loss.h"

#include <filesystem>
#include <fstream>
#include <regex>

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

/// What a whole write would store of the database now, but for the time of the write.
std::string whole_text(const sd_serviceDescriptionDatabase& database)
{
    std::string text;
    EXPECT_TRUE(sd_persistanceVisitorImpl().pack(database, text));
    return std::regex_replace(text, std::regex("LastUpdatedTime=\"[^\"]*\""), "");
}

/// Appends a record to the log as the log frames it: its length, the MD5 of its bytes in hex, and its bytes.
void append_framed(const std::string& record)
{
    std::string framed;
    csw::base::record_writer(framed)
        .u32(record.size())
        .bytes(csw::base::reliable_data_storage::compute_md5(record))
        .bytes(record);
    std::ofstream(log_path(), std::ios::binary | std::ios::app) << framed;
}

fragment segment_of(std::size_t n, std::uint64_t version)
{
    fragment segment = broadcaster::init_segment_fragment("http://example.com/held/" + std::to_string(n) + "/init.mp4",
                                                          "segment " + std::to_string(n));
    segment.version = version;
    return segment;
}

const char updated[] = "The persistance file - service description database is updated";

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

// A start whose log cannot be opened now (no descriptor free) keeps it, and the table it follows: a start after it
// replays every in-band change.
TEST_F(database_change_log, a_log_that_cannot_be_opened_now_is_kept_for_a_later_start)
{
    service tv = dash_service("tv", 1);
    tv.init_segment.clear();
    const std::vector<service> services{tv, file_service("s2", 2), file_service("s3", 3)};
    ASSERT_TRUE(announce(services));
    ASSERT_TRUE(send_inband(3, schedule_fragment(services[2].schedule_uri(), {{{2200, 3000}}, {}, {}})));
    // The in-band description's file is named by the log alone: no sweep of the kept start takes it.
    ASSERT_TRUE(send_inband(1, mpd_fragment(tv.mpd_uri(), "in-band")));
    const sd_service_map before = records();
    const std::string table = stored_table();
    const std::string logged = read_file(log_path());

    csw::base::file::set_open_fault(VKOSAL_EMFILE, {".log"});
    restart();
    csw::base::file::set_open_fault(0);
    EXPECT_EQ(log.count("is kept for a later start"), 1u);
    EXPECT_FALSE(log.contains("dropped"));
    EXPECT_EQ(stored_table(), table);
    EXPECT_EQ(read_file(log_path()), logged);

    restart();
    EXPECT_EQ(records(), before);
    EXPECT_EQ(start_of(record(3)), 2200u);
    EXPECT_EQ(served_mpd(1, MPD_VERSION_R9), "in-band");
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

// A start whose whole write of the table it replayed fails leaves the table and its log as they were: the log's records
// reach the device first, so that a power loss then takes back none of the changes that the start restored, whether
// the log was whole, cut in its last record, or ended by a record that does not read, and also where the start could
// not read the table and read it again at its first write.
TEST_F(database_change_log, a_power_loss_after_a_start_that_cannot_store_the_table_whole_keeps_what_it_replayed)
{
    const std::vector<service> services = {file_service("news", 1), file_service("maps", 2)};
    for (const std::string tail : {"whole", "cut", "unread", "read again"}) {
        SCOPED_TRACE(tail);
        power_loss loss;
        restart_empty();
        ASSERT_TRUE(announce(services)); // stored whole, on the device
        ASSERT_TRUE(send_inband(1, schedule_fragment(services[0].schedule_uri(), {{{2000, 3000}}, {}, {}})));
        if (tail == "cut") {
            ASSERT_TRUE(send_inband(2, schedule_fragment(services[1].schedule_uri(), {{{2500, 3000}}, {}, {}})));
            std::filesystem::resize_file(log_path(), std::filesystem::file_size(log_path()) - 5);
        }
        if (tail == "unread")
            append_framed("no change of the database");
        if (tail == "read again") {
            csw::base::file::set_read_fault(VKOSAL_EIO);
            ASSERT_EQ(restart(), sd_serviceDescriptionDatabase::load_ok);
            csw::base::file::set_read_fault(0);
        }
        csw::base::file::set_rename_fault(VKOSAL_EROFS);
        if (tail == "read again")
            announce({file_service("radio", 3)}); // reads the table again, and joins it
        else
            restart();
        csw::base::file::set_rename_fault(0);
        ASSERT_EQ(start_of(record(1)), 2000U) << "replayed from the log";
        ASSERT_TRUE(loss.cut({csw::base::reliable_data_storage::path_of(persist_file), log_path()}));
        restart();
        EXPECT_EQ(start_of(record(1)), 2000U) << "the replayed change outlives the power loss";
    }
}

TEST_F(database_change_log, announcements_append_what_they_change_and_a_start_restores_what_a_whole_write_stores)
{
    service tv = dash_service("tv", 1);
    service news = mood_service("news", 2);
    const auto with_segments = [&](const std::vector<service>& services, std::vector<fragment> segments) {
        std::vector<fragment> fragments = fragments_of(services);
        fragments.insert(fragments.end(), segments.begin(), segments.end());
        return fragments;
    };
    ASSERT_TRUE(apply(with_segments({tv, news}, {segment_of(0, 1), segment_of(1, 1), segment_of(2, 1)})));
    const std::string table = stored_table();
    const std::string former_usd = news.usd_uri();
    ASSERT_EQ(database->getCurrentURIEnvelopeItemMap().count(former_usd), 1u);
    log.clear();

    service carrier = file_service("carrier", 5);
    carrier.schedule.reset();
    struct step
    {
        const char* what;
        std::function<bool()> run;
    };
    const std::vector<step> steps = {
        {"one segment changed",
         [&] {
             return apply(with_segments({tv, news}, {segment_of(1, 2)}));
         }},
        {"a segment added",
         [&] {
             return apply(with_segments({tv, news}, {segment_of(7, 1)}));
         }},
        {"nothing but the streams' files stored again",
         [&] {
             return apply(fragments_of({tv, news}));
         }},
        {"an MPD changed, and fragments moved, whose former items go",
         [&] {
             tv.mpd = "<MPD id=\"second\"/>";
             ++tv.version;
             news.base_uri = "http://example.com/news-moved/";
             ++news.version;
             return apply(fragments_of({tv, news}));
         }},
        {"a service added",
         [&] {
             return apply(with_segments({tv, news, file_service("radio", 3)}, {segment_of(2, 3)}));
         }},
        {"a bootstrap", [&] { return bootstrap(parsed_announcement(fragments_of({carrier}))); }},
    };
    for (const step& each : steps) {
        SCOPED_TRACE(each.what);
        const auto log_bytes = std::filesystem::file_size(log_path());
        ASSERT_TRUE(each.run());
        EXPECT_EQ(stored_table(), table) << "the table is not written whole";
        EXPECT_GT(std::filesystem::file_size(log_path()), log_bytes);
        EXPECT_LT(std::filesystem::file_size(log_path()) - log_bytes, table.size()) << "what it changed alone";
    }
    EXPECT_EQ(log.count(updated), steps.size());
    EXPECT_EQ(database->getCurrentURIEnvelopeItemMap().count(former_usd), 0u);

    // The start deletes the unused files and forgets them; all else is what a whole write would have stored.
    take_unused();
    const std::string whole = whole_text(*database);
    restart();
    EXPECT_TRUE(whole_text(*database) == whole);
    EXPECT_EQ(database->getPersistedListRef().size(), 7u) << "the streams' own, the moved one's too, and four held";
    EXPECT_EQ(database->getCurrentURIEnvelopeItemMap().at(segment_of(2, 3).uri)->_version, 3u);
    EXPECT_EQ(served_mpd(1, MPD_VERSION_R9), tv.mpd);
    EXPECT_EQ(record(0)._serviceClass, "ServiceAnnouncementService");
    EXPECT_FALSE(log.contains("[ERROR] The log of changes"));
    EXPECT_NE(stored_table(), table) << "the replayed table is stored whole";
    restart();
    EXPECT_TRUE(whole_text(*database) == whole);

    // The next announcement of the same finds nothing new.
    ASSERT_TRUE(apply(with_segments({tv, news, file_service("radio", 3)}, {segment_of(2, 3)})));
    EXPECT_EQ(raised(), "");
}

TEST_F(database_change_log, announcements_past_the_room_of_the_log_store_the_table_whole_and_begin_it_anew)
{
    // Each announcement adds a service of a long name: its record holds that service alone, and the log takes a few.
    std::vector<service> services;
    std::size_t whole_writes = 0;
    std::string table;
    for (std::uint16_t n = 1; n <= 12; ++n) {
        services.push_back(file_service("s" + std::to_string(n), n));
        services.back().name.assign(std::size_t{60} << 10, 'n');
        ASSERT_TRUE(announce(services));
        whole_writes += std::exchange(table, stored_table()) != table;
    }
    EXPECT_GT(whole_writes, 2u) << "the log passed its room";
    EXPECT_LT(whole_writes, 8u) << "most announcements append";
    const std::string whole = whole_text(*database);
    restart();
    EXPECT_TRUE(whole_text(*database) == whole);
    EXPECT_EQ(records().size(), services.size());
}

TEST_F(database_change_log, an_announcement_that_changes_nothing_stored_writes_nothing)
{
    const std::vector<service> services = {file_service("news", 1), file_service("maps", 2)};
    ASSERT_TRUE(announce(services));
    const auto log_bytes = std::filesystem::file_size(log_path());
    log.clear();
    ASSERT_TRUE(announce(services));
    EXPECT_EQ(std::filesystem::file_size(log_path()), log_bytes);
    EXPECT_FALSE(log.contains(updated));
}

TEST_F(database_change_log, an_announcement_record_cut_or_malformed_is_dropped_with_one_line)
{
    const service tv = dash_service("tv", 1);
    const auto with_segment = [&](std::size_t n) {
        std::vector<fragment> fragments = fragments_of({tv});
        fragments.push_back(segment_of(n, 1));
        return fragments;
    };
    ASSERT_TRUE(apply(with_segment(0)));
    ASSERT_TRUE(apply(with_segment(1)));
    take_unused();
    const std::string whole = whole_text(*database);
    const std::string table = stored_table();
    const std::string kept = read_file(log_path());
    ASSERT_TRUE(apply(with_segment(2)));
    const std::string cut = read_file(log_path());
    const std::string document = R"(<?xml version="1.0"?><ServiceDescriptionData/>)";

    // The last record cut short, or a record of the kind that does not read.
    const std::vector<std::pair<const char*, std::string>> damages = {
        {"cut short", ""},
        {"a length past the record", "AnnouncementChanges 99:http://example.com/a\n" + document},
        {"no colon", "AnnouncementChanges 5 abcde\n" + document},
        {"no length", "AnnouncementChanges :\n" + document},
        {"no line feed", "AnnouncementChanges 1:a"},
        {"no document", "AnnouncementChanges\nnot a document"},
    };
    for (const auto& [damage, record] : damages) {
        SCOPED_TRACE(damage);
        std::ofstream(csw::base::reliable_data_storage::path_of(persist_file), std::ios::binary) << table;
        std::ofstream(log_path(), std::ios::binary) << (record.empty() ? cut.substr(0, cut.size() - 3) : kept);
        if (!record.empty())
            append_framed(record);
        log.clear();
        restart();
        EXPECT_TRUE(whole_text(*database) == whole) << "the records before it are kept";
        EXPECT_EQ(log.count(log_path()), 1u) << "one line names the damaged log";
    }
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
