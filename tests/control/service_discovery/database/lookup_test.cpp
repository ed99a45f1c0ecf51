/*
 * Exercises the read side of the service description database: lists by type, single-service
 * queries, copies of stored MPDs and init segments, radio queries and fragment maps. The fixture
 * announces three services before each test, and the tests then move the clock, announce changed
 * copies or damage stored files and look at what the lookups return. Time is shared state: news
 * ends at 2000, so a set_time call decides which services later lines of the same test can see.
 * Many lookups add to the container they are given, and several tests reuse one container on
 * purpose to show it. The last test runs lookups on a second thread while the first one updates.
 */
#include "tests/control/service_discovery/database/database_fixture.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/stored_layout.h"

#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

namespace ozu::test {
namespace {

/// Handle 1 streams in areas 10 and 11, 2 delivers files in 11 until 2000, and 3 names no area.
class database_lookup : public database_fixture
{
protected:
    // The services are changed before the announcement, and their order in its list gives them
    // handles 1, 2 and 3, which the tests use as plain numbers. Adding a service anywhere but at
    // the end would renumber the others.
    database_lookup()
    {
        tv.service_areas = {10, 11};
        tv.frequencies = {100};
        tv.session.qoe_metrics = "metrics={Object_Loss};rate=End;resolution=5";
        news.service_areas = {11};
        news.frequencies = {200, 201};
        news.valid_until = 2000;
        news.access_point_name = "repair";
        // Filled by position, so the order of the session's fields matters. The download test
        // reads these values back: group and port as ff1e::8:4008, 88 as the TSI, 8 and 9 as TMGIs
        // and 25 as the FEC redundancy.
        news.session = {"news", "2001:db8::1", "ff1e::8", 4008, 88, {8, 9}, 2000, 1, 25, ""};
        announce({tv, news, dash_service("radio", 3)});
    }

    // Kept as members so that a test can change one, raise its version and announce it again, or
    // compare an answer with what was announced. Their initialisers run before the constructor's
    // body, which edits them.
    service tv = mood_service("tv", 7);
    service news = repaired_service("news", 8);
};

TEST_F(database_lookup, lists_the_valid_services_of_a_type_with_their_next_session)
{
    // Only handle 2 has a next session. The streams 1 and 3 are listed all the same, and the lack
    // is merely logged.
    scheduler->service_info = {{2, {1700, 1800, {"b", "a"}}}};
    // The entry under 9 is there beforehand to show that the call adds to the map and does not
    // clear it.
    sd_service_list streams = {{9, {}}}, deliveries;
    database->get_dash_services(streams);
    EXPECT_THAT(streams, ElementsAre(Key(1), Key(3), Key(9)));
    EXPECT_TRUE(log.contains("unable to find service_id in FSS map 3"));

    // The end time itself still counts as valid, so news is listed at 2000 and gone at 2001.
    set_time(2000);
    log.clear();
    database->get_fd_services(deliveries);
    ASSERT_THAT(deliveries, ElementsAre(Key(2)));
    EXPECT_EQ(deliveries[2].startTime, 1700u);
    EXPECT_EQ(deliveries[2].stopTime, 1800u);
    // The session named its files as b, a; the list hands them out sorted.
    EXPECT_THAT(deliveries[2].fileUriList, ElementsAre("a", "b"));
    EXPECT_EQ(deliveries[2].record->_serviceId, news.id);

    // The same vectors go through both calls. The one at 2000 appends handle 2, and the one at
    // 2001 neither appends nor clears, which leaves exactly one entry.
    std::vector<std::uint32_t> handles;
    std::vector<shared_service_id> ids;
    database->get_fd_services(handles, ids);
    set_time(2001);
    database->get_fd_services(handles, ids);
    EXPECT_THAT(handles, ElementsAre(2));
    EXPECT_THAT(ids, ElementsAre(Pointee(news.id)));
}

TEST_F(database_lookup, a_list_shares_the_records_and_stays_as_it_was_handed_out_through_later_changes)
{
    // With no change between the two calls, both lists must point to the same record, not to equal
    // copies.
    sd_service_list first, again;
    database->get_fd_services(first);
    database->get_fd_services(again);
    ASSERT_THAT(first, ElementsAre(Key(2)));
    EXPECT_EQ(first.at(2).record, again.at(2).record) << "each list copied the record";

    // An update has to put a new record in place of the old one. Editing the record in place would
    // show 12 instead of 8 and 9 in the list handed out before the announcement.
    news.name = "evening news";
    ++news.version;
    news.session.tmgis = {12};
    ASSERT_TRUE(announce({tv, news, dash_service("radio", 3)}));
    sd_service_list later;
    database->get_fd_services(later);
    ASSERT_THAT(later, ElementsAre(Key(2)));
    EXPECT_THAT(later.at(2).record->_nameLangList, ElementsAre(Pair("evening news", "en")));
    EXPECT_THAT(later.at(2).record->_TMGISet, ElementsAre(12));
    EXPECT_THAT(first.at(2).record->_nameLangList, ElementsAre(Pair("news", "en")));
    EXPECT_THAT(first.at(2).record->_TMGISet, ElementsAre(8, 9));

    // Removal drops the service from the database only. A list shares ownership of its records, so
    // both the old and the updated description stay readable through the lists that hold them.
    database->removeServiceFromDatabase(2);
    sd_service_list none;
    database->get_fd_services(none);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(first.at(2).record->_serviceId, news.id);
    EXPECT_EQ(later.at(2).description()._serviceId, news.id);
}

TEST_F(database_lookup, describes_one_service_while_it_is_valid)
{
    download_service_description_type session;
    ASSERT_TRUE(database->get_download_service_description(2, session));
    EXPECT_EQ(std::tie(session._service_id, session._sa_serviceid, session._serviceType, session._protocol,
                       session._FECRedundancyLevel, session._session.tsi),
              std::make_tuple(2, news.id, 1u, 6, 25, 88u));
    EXPECT_EQ(session._channel_list.front().to_string(), "ff1e::8:4008");
    EXPECT_THAT(session._tmgi_list, ElementsAre(8, 9));

    std::string feature, apn, id;
    std::list<std::int32_t> capabilities;
    std::int32_t profile = 0;
    ASSERT_TRUE(database->get_apn_info(2, feature, capabilities, apn, profile));
    EXPECT_EQ(apn, "repair");
    EXPECT_THAT(capabilities, ElementsAre(12));

    // From here news has expired, while 9 was never given out. The queries for valid services
    // refuse both alike.
    set_time(2001);
    for (const std::int32_t handle : {2, 9}) {
        EXPECT_FALSE(database->get_download_service_description(handle, session));
        EXPECT_FALSE(database->get_apn_info(handle, feature, capabilities, apn, profile));
        // The order 2, 9 matters. For 2 the identifier is found although the service has expired;
        // for 9 the string is left untouched, so it still holds the identifier from the pass
        // before.
        database->getServiceIdString(handle, id);
        EXPECT_EQ(id, news.id);
    }
    // Service identifiers are compared with regard to case.
    EXPECT_EQ(database->getServiceHandle("urn:example:NEWS"), -1);
}

TEST_F(database_lookup, a_lookup_counts_the_last_second_of_a_service_and_its_validity_event_does_not)
{
    // A copy of the record, so both validity checks judge the same description while the clock
    // moves.
    const sd_serviceDescription service = record(2);
    // The two checks differ in one second only. With an end of 2000, a lookup accepts time 2000,
    // but the check behind the validity event already rejects it, so an event triggered at 2000
    // finds the service ended.
    struct
    {
        std::int64_t time;
        bool looked_up;
        // The result expected of checkIfServiceisValid, which excludes the end time.
        bool due;
    } const cases[] = {{1999, true, true}, {2000, true, false}, {2001, false, false}};
    download_service_description_type session;
    for (const auto& at : cases) {
        set_time(at.time);
        EXPECT_EQ(database->isServiceValid(service), at.looked_up) << at.time;
        EXPECT_EQ(database->get_download_service_description(2, session), at.looked_up) << at.time;
        EXPECT_EQ(database->checkIfServiceisValid(service), at.due) << at.time;
    }
}

TEST_F(database_lookup, hands_out_plain_copies_of_the_stored_files)
{
    EXPECT_EQ(served_mpd(1, MPD_VERSION_R12), tv.mpd);
    EXPECT_EQ(served_mpd(1, MPD_VERSION_R9), "none");
    EXPECT_EQ(served_mpd(1, static_cast<sd_mpd_version>(2)), "none");

    // Only what is named is handed, whatever other segments are held; a URI that none has is passed over.
    const std::string radio = "http://example.com/radio/init.mp4";
    std::list<std::string> uris, paths;
    // Handle 9 belongs to no service, yet the call succeeds: the URIs, not the handle, select the
    // segments.
    ASSERT_TRUE(database->get_init_seg(9, {radio, "http://example.com/none/init.mp4"}, uris, paths));
    EXPECT_THAT(uris, ElementsAre(radio));
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(read_file(paths.back()), "initialisation segment of radio");
    // The results are appended, so the one URI from before and these two make three.
    ASSERT_TRUE(database->get_init_seg(1, {tv.init_segment_uri(), radio}, uris, paths));
    EXPECT_EQ(uris.size(), 3u);
    // With none named, every one held is handed under its own URI.
    std::list<std::string> every, copies;
    ASSERT_TRUE(database->get_init_seg(1, {}, every, copies));
    EXPECT_THAT(every, UnorderedElementsAre(tv.init_segment_uri(), radio));
    EXPECT_EQ(copies.size(), 2u);

    // A lost segment fails the service that names it, and no other.
    ASSERT_TRUE(storage().remove(stored("initSeg_1.is"))); // the radio's
    // Emptied because the calls append; the sizes below then count these two lookups alone.
    uris.clear();
    paths.clear();
    EXPECT_TRUE(database->get_init_seg(1, {tv.init_segment_uri()}, uris, paths));
    EXPECT_FALSE(database->get_init_seg(3, {radio}, uris, paths));
    // The failed lookup has already added its URI but no path, giving two URIs and one path. After
    // a false result the two lists can't be paired by position.
    EXPECT_EQ(uris.size(), 2u);
    EXPECT_EQ(paths.size(), 1u);
}

TEST_F(database_lookup, a_plain_copy_that_stands_as_written_is_left_alone_and_one_changed_is_written_again)
{
    // Players read the copies, and the DASH store checks each against the write that made it: a lookup that found it as
    // it was written leaves the very file in place, and one that finds it changed in any way writes it whole again, a
    // folder in its place moved aside.
    const std::string radio = "http://example.com/radio/init.mp4";
    // Returns the path of the copy, or an empty string when none was handed out, so the caller can
    // assert on it.
    const auto copy_of_radio = [&] {
        std::list<std::string> uris, paths;
        EXPECT_TRUE(database->get_init_seg(3, {radio}, uris, paths));
        return paths.empty() ? std::string() : paths.back();
    };
    const std::string path = copy_of_radio();
    ASSERT_FALSE(path.empty());
    const std::string whole = read_file(path);
    // Taken before the second lookup, so that a rewrite with identical bytes would still show as a
    // difference.
    const auto written = csw::base::file::look_at(path);
    EXPECT_EQ(copy_of_radio(), path);
    EXPECT_EQ(csw::base::file::look_at(path), written) << "not written again";

    // The first damage keeps both length and times, so comparing only those would miss it. The
    // last one makes a folder with something inside, which a plain removal of an empty folder
    // couldn't clear away.
    const std::function<void()> damages[] = {
        [&] { overwrite_keeping_times(path, std::string(whole.size(), 'x')); },
        [&] { write_file(path, "cut"); },
        [&] { ASSERT_EQ(csw::base::file::remove(path), 0); },
        [&] {
            ASSERT_EQ(csw::base::file::remove(path), 0);
            ASSERT_TRUE(csw::base::file::create_directory(path + "/inside"));
        },
    };
    // Each damage starts from the sound copy that the lookup before it restored, and the copy must
    // come back under the same path.
    for (const auto& damage : damages) {
        damage();
        EXPECT_EQ(copy_of_radio(), path);
        EXPECT_EQ(read_file(path), whole);
    }
}

TEST_F(database_lookup, a_lookup_that_nobody_is_told_of_refuses_a_missing_or_empty_file_in_its_own_line_once)
{
    const std::string radio = "http://example.com/radio/init.mp4";
    const auto radio_segment = [&] {
        std::list<std::string> uris, paths;
        return database->get_init_seg(3, {radio}, uris, paths) ? read_file(paths.back()) : "none";
    };
    // Read while the record is intact, since both the damage and the expected log line need the
    // file's name.
    const std::string mpd_file = record(1)._mpdR12->_physical_location;
    const struct
    {
        const char* name;
        std::function<std::string()> lookup;
        std::function<void()> damage;
        std::string told;
    } cases[] = {
        {"missing", [&] { return served_mpd(1, MPD_VERSION_R12); }, [&] { ASSERT_TRUE(storage().remove(mpd_file)); },
         "sd_serviceDescriptionDatabase::copyFileFromRFS() No file in RFS: " + mpd_file},
        {"empty", radio_segment, [&] { ASSERT_TRUE(storage().store(stored("initSeg_1.is"), "")); },
         "sd_serviceDescriptionDatabase::copyFileFromRFS() MPD file:  size is 0"},
    };
    for (const auto& each : cases) {
        // The lookup must work first, so that the later refusal is due to the damage alone.
        ASSERT_NE(each.lookup(), "none") << each.name;
        each.damage();
        log.clear();
        EXPECT_EQ(each.lookup(), "none") << each.name;
        EXPECT_EQ(each.lookup(), "none") << each.name;
        // Two refused lookups give one line. The second count, on the function's name alone, shows
        // that no differently worded line was written either.
        EXPECT_EQ(log.count(each.told), 1U) << each.name;
        EXPECT_EQ(log.count("copyFileFromRFS()"), 1U) << each.name;
    }
}

TEST_F(database_lookup, a_stored_init_segment_in_whose_place_another_store_is_linked_is_not_handed_out)
{
    // A copy of a data folder that kept its hard links, or a user's tidying, leaves another store's sound item in the
    // segment's place: its MD5 matches, but its bytes are not the segment's, and no player may be served them.
    const std::string radio = "http://example.com/radio/init.mp4";
    const std::string other = "other_store.dat";
    ASSERT_TRUE(storage().store(other, "1048577"));
    const std::string place = csw::base::reliable_data_storage::path_of(stored("initSeg_1.is")); // the radio's
    // The old name has to go first, since link() fails when the target exists.
    ASSERT_EQ(std::remove(place.c_str()), 0);
    ASSERT_EQ(::link(csw::base::reliable_data_storage::path_of(other).c_str(), place.c_str()), 0);
    // The restarted database has to judge the file from what is on disk.
    restart();
    std::list<std::string> uris, paths;
    const bool served = database->get_init_seg(3, {radio}, uris, paths);
    // A refusal passes, and so does a lookup that serves other bytes; only the foreign content
    // fails. The check for empty paths must come before back().
    EXPECT_FALSE(served && !paths.empty() && read_file(paths.back()) == "1048577")
        << "another store's bytes are handed out as the segment";
}

TEST_F(database_lookup, a_stored_file_of_any_version_is_handed_out)
{
    const std::string radio = "http://example.com/radio/init.mp4";
    for (const auto& layout : stored_layouts) {
        SCOPED_TRACE(std::string("versions ") + layout.minor + " and " + layout.major);
        restamp_versions(stored("initSeg_1.is"), layout.minor, layout.major); // the radio's
        // Made anew for each layout, so an error is reported under the versions that caused it.
        capturing_log log(log_tag::ozu_sd, csw::logging::level::error);
        std::list<std::string> uris, paths;
        EXPECT_TRUE(database->get_init_seg(3, {radio}, uris, paths));
        EXPECT_THAT(log.messages(), IsEmpty());
    }
}

TEST_F(database_lookup, maps_the_valid_services_to_the_fragments_they_have)
{
    sd_serviceDescriptionDatabase::fragment_map<sd_adp> procedures, reports;
    database->get_adp_params(procedures);
    EXPECT_THAT(procedures, ElementsAre(Key(2)));

    set_time(2001);
    sd_serviceDescriptionDatabase::fragment_map<sd_sdp> sdps;
    sd_serviceDescriptionDatabase::fragment_map<sd_schedule> schedules;
    sd_serviceDescriptionDatabase::fragment_map<sdpQoeMetrics> metrics;
    database->get_CR_adp_params(reports);
    database->get_sdp_params(sdps);
    database->get_schedule_params(schedules);
    database->get_qoeMetric_params(metrics);
    // This map differs from the one for procedures: a valid service without a reporting fragment
    // gets an entry with a null pointer, while get_adp_params leaves such a service out. Readers
    // of this map must test the pointer.
    EXPECT_THAT(reports, ElementsAre(Pair(1, ::testing::NotNull()), Pair(3, nullptr)));
    EXPECT_THAT(sdps, ElementsAre(Key(1), Key(3)));
    EXPECT_THAT(schedules, ElementsAre(Key(1), Key(3)));
    EXPECT_THAT(metrics, ElementsAre(Key(1)));

    // A notice's services alone: the valid ones that have a schedule.
    sd_serviceDescriptionDatabase::fragment_map<sd_schedule> named;
    // Of the three handles, 2 has expired by 2001 and 99 is unknown; both are passed over without
    // an entry.
    database->get_schedule_params_of({2, 3, 99}, named);
    EXPECT_THAT(named, ElementsAre(Pair(3, schedules.at(3))));
}

TEST_F(database_lookup, radio_queries_know_expired_services_too)
{
    set_time(2001);
    std::set<std::uint64_t> tmgis;
    database->getTMGISet({10, 99}, tmgis);
    EXPECT_THAT(tmgis, ElementsAre(7));
    database->getTMGISet({11}, tmgis);
    EXPECT_THAT(tmgis, ElementsAre(7, 8, 9));

    std::set<std::uint32_t> numbers;
    // The list type is spelled out because a bare {10} would also fit the overload that takes a
    // handle.
    database->getRadioFrequencySet(std::list<std::uint32_t>{10}, numbers);
    database->getRadioFrequencySet(2, numbers);
    database->getServiceAreaIdSet(2, numbers);
    // An unknown handle adds nothing and clears nothing. The set gathers 100 from area 10, then
    // 200 and 201, then area 11 from news.
    database->getServiceAreaIdSet(9, numbers);
    EXPECT_THAT(numbers, ElementsAre(11, 100, 200, 201));

    const auto handles = [&](const std::list<std::uint32_t>& sais, std::int32_t type) {
        std::set<std::uint32_t> found;
        database->getServiceHandleSet(sais, found, type);
        return found;
    };
    EXPECT_THAT(handles({11}, SD_STREAMING_SERVICE), ElementsAre(1, 3));
    EXPECT_THAT(handles({11}, SD_FILE_DELIVERY_SERVICE), ElementsAre(2));
    // Type 2 does not narrow the search, so streams and file deliveries are both found.
    EXPECT_THAT(handles({11}, 2), ElementsAre(1, 2, 3));
    // A service that names no area matches whichever area is asked for, hence 3 here. An empty
    // list of areas finds nothing, not even 3.
    EXPECT_THAT(handles({99}, 2), ElementsAre(3));
    EXPECT_THAT(handles({}, 2), IsEmpty());
}

TEST_F(database_lookup, counts_each_change_of_the_init_segments_and_nothing_else)
{
    const std::uint64_t first = database->init_segments_version();
    ASSERT_TRUE(announce({tv, news, dash_service("radio", 3)}));
    EXPECT_EQ(database->init_segments_version(), first);
    // A raised version of one service is enough to move the count. Only growth is checked, so a
    // reader should compare for change and not expect steps of one.
    tv.version += 1;
    ASSERT_TRUE(announce({tv, news, dash_service("radio", 3)}));
    EXPECT_GT(database->init_segments_version(), first);
}

TEST_F(database_lookup, another_thread_sees_whole_services_during_updates)
{
    std::atomic<bool> done{false};
    // Taken before the thread starts, because the loop below changes tv and the reader must not
    // touch it meanwhile.
    const std::set<std::string> segment{tv.init_segment_uri()};
    std::thread reader([&] {
        while (!done) {
            sd_service_list streams;
            database->get_dash_services(streams);
            // The reference stays valid through this pass because streams holds the record, even
            // if an update replaces it in the database.
            const sd_serviceDescription& seen = *streams.at(1).record;
            // Each round announces a different TMGI, so a record caught halfway through an update
            // would disagree with its own SDP. The next line pairs the streaming type with the
            // consumption report in the same way, as the in-band change alters both.
            EXPECT_EQ(seen._TMGISet, seen._deliveryMethodList.front()._sdp->_tmgi_list);
            EXPECT_EQ(seen._streamingType == STREAMING_TYPE_MOOD, seen._consumptionReportAdp != nullptr);
            std::list<std::string> uris, paths;
            EXPECT_TRUE(database->get_init_seg(1, segment, uris, paths));
        }
    });
    // Failures here are EXPECT and not ASSERT: an early return would destroy a thread that is
    // still joinable, which ends the process.
    for (int round = 0; round < 10; ++round) {
        // Versions keep rising across both channels: from v, the announcement carries v+2, the
        // in-band change v+3 and the next announcement v+4.
        tv.version += 2;
        tv.session.tmgis = {tv.version};
        EXPECT_TRUE(announce({tv, news}));
        EXPECT_TRUE(send_inband(1, broadcaster::adpd_fragment(tv.adpd_uri(), {}), tv.version + 1));
    }
    // Must be set before join(), or the reader would loop for ever.
    done = true;
    reader.join();
}

} // namespace
} // namespace ozu::test
