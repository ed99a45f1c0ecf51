#include "control/service_discovery/persistence/sd_persistanceVisitorImpl.h"
#include "foundation/common/csw/file.h"
#include "foundation/vkosal/error.h"
#include "foundation/xml_binding/bounds.h"
#include "tests/control/service_discovery/database/database_fixture.h"
#include "tests/support/foundation/process_resources.h"

#include <algorithm>
#include <filesystem>

namespace ozu::test {
namespace {

using database_lifetime = database_fixture;

service valid(service made, std::uint64_t from, std::uint64_t until)
{
    made.valid_from = from;
    made.valid_until = until;
    return made;
}

TEST_F(database_lifetime, each_service_has_an_event_at_its_next_start_or_end)
{
    ASSERT_TRUE(announce({valid(file_service("now", 1), 1600, 2000), valid(file_service("later", 2), 1800, 2200)}));
    flags = {};
    database->updateServiceEventList(flags, {}, {});
    std::vector<std::pair<std::int32_t, std::uint64_t>> events;
    for (const auto& event : database->getServiceEventList())
        events.emplace_back(event->_serviceIndex, event->_triggerTime);
    EXPECT_THAT(events, ElementsAre(Pair(1, 2000), Pair(2, 1800)));
    EXPECT_EQ(database->getServiceEventList().front()->_eventName, "ServiceEvent");

    database->updateServiceInDatabase(2, flags);
    database->updateServiceInDatabase(9, flags);
    set_time(2000);
    database->updateServiceInDatabase(1, flags);
    EXPECT_EQ(raised(), "");
    database->updateServiceInDatabase(2, flags);
    EXPECT_EQ(raised(), "USD schedule ADP ");
}

TEST_F(database_lifetime, expired_service_goes_with_its_files_once_nothing_is_pending)
{
    ASSERT_TRUE(announce({valid(dash_service("tv", 1), 0, 2000), valid(dash_service("radio", 2), 0, 2000),
                          valid(file_service("news", 3), 0, 2000)}));
    ASSERT_NE(served_mpd(1, MPD_VERSION_R9), "none");
    set_time(2000);
    flags = {};

    database->updateServiceEventList(flags, {2}, {1, 3});
    EXPECT_EQ(raised(), "USD schedule ADP ");
    EXPECT_THAT(database->getServiceEventList(), IsEmpty());
    EXPECT_FALSE(storage().exists(stored("mpd_0.mpd")));
    EXPECT_FALSE(path_exists(stored("mpd_0.mpd")));
    EXPECT_TRUE(storage().exists(stored("mpd_1.mpd")));
    restart();
    EXPECT_THAT(records(), ElementsAre(Key(2), Key(3)));

    database->updateServiceEventList(flags, {}, {});
    ASSERT_TRUE(announce({dash_service("tv", 1)}));
    EXPECT_THAT(records(), ElementsAre(Key(4)));
}

TEST_F(database_lifetime, mpd_of_an_expired_service_stays_for_another_that_shares_it)
{
    const service tv = dash_service("tv", 1);
    service brief = tv;
    brief.id = "urn:example:brief";
    std::vector<fragment> fragments = with_second_usd(tv, brief, "http://example.com/brief.xml");
    fragments.back().valid_until = 1600;
    ASSERT_TRUE(apply(fragments));

    database->updateServiceEventList(flags, {}, {});
    EXPECT_THAT(records(), ElementsAre(Key(1)));
    EXPECT_EQ(served_mpd(1, MPD_VERSION_R9), tv.mpd);
}

TEST_F(database_lifetime, restart_restores_the_services_continues_the_counters_and_deletes_unused_files)
{
    service tv = mood_service("tv", 1), news = repaired_service("news", 2);
    news.session.group = "ff1e::2";
    news.session.source = "2001:db8::1";
    news.session.redundancy_percent = 20;
    news.service_areas = {5};
    news.frequencies = {66};
    ASSERT_TRUE(announce({tv, news}));
    ASSERT_NE(served_mpd(1, MPD_VERSION_R12), "none");
    tv.version = 2;
    ASSERT_TRUE(announce({tv, news}));
    const auto former = database;

    ASSERT_EQ(restart(), 9);
    EXPECT_TRUE(*database == *former);
    EXPECT_EQ(record(1)._streamingType, STREAMING_TYPE_MOOD);
    EXPECT_EQ(record(2)._FECRedundancyLevel, 20);
    EXPECT_EQ(served_mpd(1, MPD_VERSION_R12), tv.mpd);
    EXPECT_FALSE(path_exists(stored("mpd_0.mpd")));
    EXPECT_FALSE(storage().exists(stored("initSeg_0.is")));

    ASSERT_TRUE(announce({tv, news}));
    EXPECT_EQ(raised(), "");
    EXPECT_THAT(take_unused(), ElementsAre("mpd_2.mpd", "initSeg_2.is"));
    ASSERT_TRUE(announce({tv, news, file_service("maps", 3)}));
    EXPECT_EQ(database->getServiceHandle("urn:example:maps"), 3);
    EXPECT_TRUE(*database != *former);
}

TEST_F(database_lifetime, a_start_moves_aside_what_takes_the_place_of_a_numbered_file_and_counts_each_kind)
{
    ASSERT_TRUE(announce({mood_service("tv", 1)}));
    const std::string folder = csw::base::reliable_data_storage::path_of(stored("mpd_7.mpd"));
    ASSERT_TRUE(std::filesystem::create_directories(folder + "/inner"));
    ASSERT_TRUE(storage().store(stored("initSeg_8.is"), "left by a crash"));
    ASSERT_TRUE(storage().store(stored("mpd_9.mpd"), "left by a crash"));
    log.clear();

    ASSERT_EQ(restart(), 9);
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(std::filesystem::is_directory(folder + ".aside/inner"));
    EXPECT_FALSE(storage().exists(stored("initSeg_8.is")));
    EXPECT_FALSE(storage().exists(stored("mpd_9.mpd")));
    EXPECT_EQ(log.count("held no file of the storage and is moved aside"), 1U)
        << testing::PrintToString(log.messages());
    EXPECT_EQ(log.count("Deleted 2 stored MPD and init segment files that the service description database does not "
                        "name"),
              1U)
        << testing::PrintToString(log.messages());
    EXPECT_EQ(log.count("and moved aside 1 entries of another kind"), 1U);
    EXPECT_EQ(served_mpd(1, MPD_VERSION_R12), mood_service("tv", 1).mpd);

    log.clear();
    ASSERT_EQ(restart(), 9);
    EXPECT_FALSE(log.contains("moved aside")) << "what was moved aside is left alone at the next start";
}

TEST_F(database_lifetime, load_tells_what_is_wrong_with_the_stored_file)
{
    EXPECT_EQ(restart(), 9);

    storage().set_versions("2", "3");
    ASSERT_TRUE(announce({file_service("news", 1)}));
    {
        const capturing_log log(log_tag::ozu_sd, csw::logging::level::error);
        EXPECT_EQ(restart(), 5);
        EXPECT_EQ(log.count(std::string("The stored service description database ") + persist_file +
                            " is of major version 3: no service is restored"),
                  1U);
    }
    EXPECT_THAT(records(), IsEmpty());
    EXPECT_TRUE(storage().exists(persist_file));

    storage().set_versions("7", "2");
    ASSERT_TRUE(storage().store(persist_file, "<nonsense/>"));
    {
        // At the level of errors alone, as the storage layer's own line is not shown.
        const capturing_log log(log_tag::ozu_sd, csw::logging::level::error);
        EXPECT_EQ(restart(), 1);
        EXPECT_EQ(log.count(std::string("The stored service description database ") + persist_file +
                            " is damaged: it is cut short or malformed"),
                  1U);
    }
    EXPECT_TRUE(storage().exists(persist_file));

    ASSERT_TRUE(announce({file_service("news", 1)}));
    EXPECT_EQ(restart(), 9);
    const std::string path = storage().path_of(persist_file);
    write_file(path, read_file(path) + ' ');
    {
        const capturing_log log(log_tag::ozu_sd, csw::logging::level::error);
        EXPECT_EQ(restart(), 1);
        EXPECT_EQ(log.count(std::string("The stored service description database ") + persist_file +
                            " is damaged and deleted: its MD5 does not match"),
                  1U);
    }
    EXPECT_FALSE(storage().exists(persist_file));
}

// A read that fails for a passing cause says nothing of the file: it stays, with its log and its files, while the
// services found meanwhile take the handles that the other stores know them by, or one above all of those; the first
// update that reads it joins its services to this life's, and then finds them under their stored handles.
TEST_F(database_lifetime, a_table_that_cannot_be_read_now_keeps_its_handles_and_joins_at_the_first_update_that_reads_it)
{
    const service tv = dash_service("tv", 1);
    ASSERT_TRUE(announce({tv, file_service("news", 2), file_service("maps", 3)}));
    ASSERT_EQ(restart(), 9);
    const std::string path = storage().path_of(persist_file);
    const std::string table = read_file(path);
    const service radio = dash_service("radio", 4);
    {
        const capturing_log errors(log_tag::ozu_sd, csw::logging::level::error);
        csw::base::file::set_read_fault(VKOSAL_EIO);
        EXPECT_EQ(restart(), 9) << "the services are not numbered anew";
        // The stored captures know news by its handle, and the stored files name handles up to 3.
        database->keep_stored_handles({{2, "urn:example:news"}}, 3);
        const bool announced = announce({file_service("news", 2), radio});
        csw::base::file::set_read_fault(0);
        ASSERT_TRUE(announced);
        EXPECT_EQ(errors.count("The stored service description database service_discovery_persist.xml cannot be "
                               "read now (error 5): it is kept"),
                  1U);
        EXPECT_EQ(errors.count("still cannot be read (error 5)"), 1U);
        EXPECT_EQ(errors.count("damaged"), 0U);
    }
    EXPECT_EQ(read_file(path), table);
    EXPECT_EQ(database->getServiceHandle("urn:example:news"), 2);
    EXPECT_EQ(database->getServiceHandle("urn:example:radio"), 4);
    EXPECT_EQ(database->getServiceHandle("urn:example:tv"),
              sd_serviceDescription_database_interface::no_service_handle);
    database->deleteServiceDescriptionDatabasePersistFile();
    EXPECT_EQ(read_file(path), table);

    // Now it reads: its services that this life lacks join, with their files, and the whole is written, once the
    // wait after the failed read has passed.
    set_time(1660);
    ASSERT_TRUE(announce({file_service("news", 2), radio}));
    EXPECT_NE(read_file(path), table);
    for (int start = 0; start < 2; ++start) {
        EXPECT_EQ(database->getServiceHandle("urn:example:tv"), 1);
        EXPECT_EQ(database->getServiceHandle("urn:example:news"), 2);
        EXPECT_EQ(database->getServiceHandle("urn:example:maps"), 3);
        EXPECT_EQ(database->getServiceHandle("urn:example:radio"), 4);
        EXPECT_EQ(served_mpd(1, MPD_VERSION_R9), tv.mpd);
        EXPECT_EQ(served_mpd(4, MPD_VERSION_R9), radio.mpd);
        ASSERT_EQ(restart(), 9);
    }
    ASSERT_TRUE(announce({dash_service("sport", 5)}));
    EXPECT_EQ(database->getServiceHandle("urn:example:sport"), 5);

    // Once the fault has passed, a service that no other store knew comes back under its stored handle too.
    csw::base::file::set_read_fault(VKOSAL_EIO);
    ASSERT_EQ(restart(), 9);
    csw::base::file::set_read_fault(0);
    database->keep_stored_handles({}, 0);
    ASSERT_TRUE(announce({file_service("maps", 3)}));
    EXPECT_EQ(database->getServiceHandle("urn:example:maps"), 3);
    EXPECT_EQ(database->getServiceHandle("urn:example:sport"), 5);

    // With nothing known of the stored handles, a service found during the fault may take one: the stored service of
    // that handle is then dropped, with one line, so that one handle names one service.
    csw::base::file::set_read_fault(VKOSAL_EIO);
    ASSERT_EQ(restart(), 9);
    database->keep_stored_handles({}, 0);
    const bool announced = announce({file_service("weather", 6)});
    csw::base::file::set_read_fault(0);
    ASSERT_TRUE(announced);
    ASSERT_EQ(database->getServiceHandle("urn:example:weather"), 1);
    const capturing_log errors(log_tag::ozu_sd, csw::logging::level::error);
    set_time(1720);
    ASSERT_TRUE(announce({file_service("weather", 6)}));
    EXPECT_EQ(errors.count("is read again: 4 of its services join this life's, and 1 whose handles this life gave "
                           "out are dropped"),
              1U);
    EXPECT_EQ(database->getServiceHandle("urn:example:tv"),
              sd_serviceDescription_database_interface::no_service_handle);
    EXPECT_EQ(database->getServiceHandle("urn:example:sport"), 5);
}

// What a life removes while the stored table is unread stays removed when the table is read again: a service that
// expired, the announcement record that a failed download dropped, and a stored service whose validity has ended.
TEST_F(database_lifetime, a_table_read_again_takes_back_nothing_that_this_life_removed_or_that_has_expired)
{
    const service news = valid(file_service("news", 2), 0, 2000);
    service carrier = file_service("carrier", 5);
    carrier.schedule.reset();
    ASSERT_TRUE(announce({dash_service("tv", 1), news}));
    ASSERT_TRUE(bootstrap(parsed_announcement(fragments_of({carrier}))));
    ASSERT_EQ(restart(), 9);
    ASSERT_TRUE(database->isAnnouncementServiceExists());
    const std::string table = read_file(storage().path_of(persist_file));

    csw::base::file::set_read_fault(VKOSAL_EIO);
    ASSERT_EQ(restart(), 9);
    database->keep_stored_handles({{2, "urn:example:news"}}, 2);
    const bool announced = announce({news});
    const bool bootstrapped = bootstrap(parsed_announcement(fragments_of({carrier})));
    csw::base::file::set_read_fault(0);
    ASSERT_TRUE(announced);
    ASSERT_TRUE(bootstrapped);
    ASSERT_EQ(database->getServiceHandle("urn:example:news"), 2);

    set_time(2000);
    NotificationFlags expired;
    database->expireServices({2}, expired, {}, {});
    database->deleteAnnouncementRecordFromServiceDescription();
    EXPECT_EQ(database->getServiceHandle("urn:example:news"),
              sd_serviceDescription_database_interface::no_service_handle);
    EXPECT_FALSE(database->isAnnouncementServiceExists());
    EXPECT_FALSE(read_file(storage().path_of(persist_file)) == table) << "a removal past the wait reads the table";

    // It was read again at the removal, and written: only tv joined.
    ASSERT_TRUE(announce({dash_service("radio", 4)}));
    for (int start = 0; start < 2; ++start) {
        EXPECT_EQ(database->getServiceHandle("urn:example:news"),
                  sd_serviceDescription_database_interface::no_service_handle);
        EXPECT_FALSE(database->isAnnouncementServiceExists());
        EXPECT_EQ(database->getServiceHandle("urn:example:tv"), 1);
        ASSERT_EQ(restart(), 9);
    }

    // A stored service whose validity ended while the table was unread joins no more than one removed.
    ASSERT_TRUE(announce({valid(file_service("maps", 3), 0, 2500)}));
    ASSERT_EQ(restart(), 9);
    csw::base::file::set_read_fault(VKOSAL_EIO);
    ASSERT_EQ(restart(), 9);
    csw::base::file::set_read_fault(0);
    set_time(2500);
    ASSERT_TRUE(announce({dash_service("radio", 4)}));
    EXPECT_EQ(database->getServiceHandle("urn:example:maps"),
              sd_serviceDescription_database_interface::no_service_handle);
    EXPECT_EQ(database->getServiceHandle("urn:example:tv"), 1);
}

// While the cause lasts, the whole table is read again only at the first announcement and then after waits that
// double from a minute up to four: neither the announcements between nor the in-band changes and expiries in a wait
// read it.
TEST_F(database_lifetime, a_table_that_stays_unreadable_is_read_again_after_waits_that_double)
{
    constexpr std::int32_t no_handle = sd_serviceDescription_database_interface::no_service_handle;
    ASSERT_TRUE(announce({dash_service("tv", 1)}));
    ASSERT_EQ(restart(), 9);
    csw::base::file::set_read_fault(VKOSAL_EIO);
    ASSERT_EQ(restart(), 9);
    database->keep_stored_handles({{1, "urn:example:tv"}}, 1);
    const auto read_when = [&](std::int64_t at, bool fault) {
        set_time(at);
        csw::base::file::set_read_fault(fault ? static_cast<std::uint32_t>(VKOSAL_EIO) : 0U);
        const bool announced = announce({valid(file_service("news", 2), 0, static_cast<std::uint64_t>(at) + 1)});
        const std::int32_t news = database->getServiceHandle("urn:example:news");
        set_time(at + 1);
        NotificationFlags expired;
        database->expireServices({news}, expired, {}, {});
        csw::base::file::set_read_fault(0);
        return announced && database->getServiceHandle("urn:example:news") == no_handle &&
               database->getServiceHandle("urn:example:tv") == 1;
    };
    EXPECT_FALSE(read_when(1600, true)) << "the first announcement reads it, and fails";
    for (int update = 0; update < 100; ++update)
        ASSERT_FALSE(read_when(1600 + update * 59 / 100, false)) << update;
    EXPECT_FALSE(read_when(1660, true)) << "read again after a minute, and fails";
    EXPECT_FALSE(read_when(1778, false));
    EXPECT_FALSE(read_when(1780, true)) << "read again after two minutes, and fails";
    EXPECT_FALSE(read_when(2020, true)) << "read again after four minutes, and fails";
    EXPECT_FALSE(read_when(2258, false));
    EXPECT_TRUE(read_when(2259, false)) << "the wait stays at four minutes: the expiry at 2260 reads it";
}

// A fault that clears soon after a read failed costs no more than the wait: the first write after it reads the table,
// joins it and stores what this life removed, so that a kill then does not bring back a removed service.
TEST_F(database_lifetime, a_write_after_the_wait_reads_the_unread_table_and_stores_what_this_life_removed)
{
    const service news = valid(file_service("news", 2), 0, 1670);
    ASSERT_TRUE(announce({dash_service("tv", 1), news}));
    ASSERT_EQ(restart(), 9);
    csw::base::file::set_read_fault(VKOSAL_EIO);
    ASSERT_EQ(restart(), 9);
    database->keep_stored_handles({{1, "urn:example:tv"}, {2, "urn:example:news"}}, 2);
    const bool announced = announce({news});
    csw::base::file::set_read_fault(0);
    ASSERT_TRUE(announced);

    set_time(1670);
    NotificationFlags expired;
    database->expireServices({2}, expired, {}, {});
    ASSERT_EQ(restart(), 9); // as a kill would leave it
    EXPECT_EQ(database->getServiceHandle("urn:example:news"),
              sd_serviceDescription_database_interface::no_service_handle);
    EXPECT_EQ(database->getServiceHandle("urn:example:tv"), 1);
}

// A stored init segment whose URI this life holds already, in a newer file, is not taken again: its file waits to be
// deleted, and is neither counted as held nor written with the table.
TEST_F(database_lifetime, a_stored_init_segment_that_this_life_replaced_leaves_its_file_to_be_deleted_at_the_join)
{
    const service tv = dash_service("tv", 1);
    ASSERT_TRUE(announce({tv}));
    const std::string uri = tv.init_segment_uri();
    const std::string stored_file = database->findInitSegment(uri)->_physical_location;
    restart();
    csw::base::file::set_read_fault(VKOSAL_EIO);
    restart();
    const bool announced = announce({tv});
    csw::base::file::set_read_fault(0);
    ASSERT_TRUE(announced);
    const std::string held_file = database->findInitSegment(uri)->_physical_location;
    ASSERT_NE(held_file, stored_file);
    take_unused();

    // The wait after the failed read has passed.
    set_time(1660);
    ASSERT_TRUE(announce({tv}));
    const auto& segments = database->getPersistedListRef();
    EXPECT_EQ(std::count_if(segments.begin(), segments.end(), [&](const auto& each) { return each->getUri() == uri; }),
              1);
    EXPECT_EQ(database->findInitSegment(uri)->_physical_location, held_file);
    EXPECT_FALSE(database->holdsInitSegmentFile(stored_file));
    EXPECT_THAT(take_unused(), ::testing::Contains(stored_file.substr(getServiceDiscoveryFolderPath().size())));
}

TEST_F(database_lifetime, a_stored_table_removed_between_two_starts_counts_as_damaged_at_the_first)
{
    ASSERT_TRUE(announce({file_service("news", 1), file_service("maps", 2)}));
    ASSERT_EQ(restart(), 9);
    const auto remove_table = [] { ASSERT_TRUE(storage().remove(persist_file)); };
    remove_table();
    {
        const capturing_log log(log_tag::ozu_sd, csw::logging::level::error);
        EXPECT_EQ(restart(), 1);
        EXPECT_EQ(log.count(std::string("The stored service description database ") + persist_file +
                            " was removed: no service is restored, and the services are numbered afresh"),
                  1U);
    }
    EXPECT_THAT(records(), IsEmpty());
    EXPECT_EQ(restart(), 9) << "nothing was stored since";

    // Numbered afresh: the service that had handle 2 now has 1.
    ASSERT_TRUE(announce({file_service("maps", 2)}));
    EXPECT_EQ(database->getServiceHandle("urn:example:maps"), 1);
    remove_table();
    EXPECT_EQ(restart(), 1);
    EXPECT_EQ(restart(), 9);
}

TEST_F(database_lifetime, a_stored_counter_past_its_range_makes_the_file_damaged)
{
    ASSERT_TRUE(announce({file_service("news", 1)}));
    std::string text;
    ASSERT_EQ(storage().retrieve(persist_file, text, UINT64_MAX), csw::base::retrieve_result::ok);
    const struct
    {
        const char* element;
        const char* value;
        bool taken;
    } cases[] = {
        {"ServiceHandle", "2147483646", true},  {"ServiceHandle", "2147483647", false},
        {"ServiceHandle", "4294967295", false}, {"MPDCounter", "2147483647", false},
        {"ISCounter", "4294967295", false},     {"ISCounter", "18446744073709551615", false},
    };
    for (const auto& c : cases) {
        const std::string open = std::string("<") + c.element + ">";
        const std::size_t from = text.find(open) + open.size();
        ASSERT_NE(from, std::string::npos + open.size()) << c.element;
        std::string edited = text;
        edited.replace(from, edited.find('<', from) - from, c.value);
        ASSERT_TRUE(storage().store(persist_file, edited));
        const capturing_log log(log_tag::ozu_sd, csw::logging::level::error);
        EXPECT_EQ(restart(), c.taken ? 9 : 1) << c.element << ' ' << c.value;
        EXPECT_EQ(records().size(), c.taken ? 1U : 0U) << c.element << ' ' << c.value;
        EXPECT_EQ(log.count(" is damaged: it is cut short or malformed"), c.taken ? 0U : 1U) << c.element;
        EXPECT_EQ(log.count(std::string("The stored ") + c.element + ' ' + c.value + " is outside 0 to 2147483646"),
                  c.taken || std::string(c.value).size() > 10 ? 0U : 1U)
            << c.element << ' ' << c.value;
        if (c.taken) {
            EXPECT_EQ(sd_database_content::getServiceHandleCounter(), 2147483646U);
        }
    }
}

TEST_F(database_lifetime, full_disk_costs_neither_the_stored_database_nor_the_one_in_memory)
{
    ASSERT_TRUE(announce({file_service("news", 1)}));
    {
        const file_size_limit full(100);
        EXPECT_TRUE(announce({file_service("maps", 2)}));
    }
    EXPECT_THAT(records(), ElementsAre(Key(1), Key(2)));
    EXPECT_EQ(restart(), 9);
    EXPECT_THAT(records(), ElementsAre(Key(1)));
}

TEST_F(database_lifetime, a_stored_table_past_its_bounds_is_told_once_a_start)
{
    ASSERT_TRUE(announce({file_service("one", 1), file_service("two", 2), file_service("three", 3)}));
    const sd_persistanceVisitorImpl visitor;
    std::string text;
    ASSERT_TRUE(visitor.pack(*database, text));
    // Room for some of the services only.
    xml::limits bounds = xml::bounds::of_a_stored_table;
    bounds.size = text.size() / 2;
    const auto leave_out_twice = [&] {
        ASSERT_TRUE(visitor.pack(*database, text, bounds));
        ASSERT_TRUE(visitor.pack(*database, text, bounds));
        EXPECT_LE(text.size(), bounds.size);
    };
    log.clear();
    leave_out_twice();
    EXPECT_EQ(log.count("leaves out"), 1U);

    // A second start in the same process, with the services it stored, tells it again, as the first did.
    restart();
    leave_out_twice();
    EXPECT_EQ(log.count("leaves out"), 2U);
}

} // namespace
} // namespace ozu::test
