/*
 * Covers how a database of broadcast services takes in an announcement, a list of fragments headed
 * by an envelope. Each test builds services, turns them into fragments, often alters or removes
 * some, and applies the list. It then checks the service records, the change flags of the latest
 * announcement, the envelope items with their versions, and the files no longer needed. File names
 * are numbered as announcements are parsed, so a name such as mpd_2.mpd tells which parse produced
 * the file. Bootstrap announcements take a path of their own and fill service 0.
 */
#include "tests/control/service_discovery/database/database_fixture.h"

namespace ozu::test {
namespace {

using database_announcement = database_fixture;

constexpr char old_mpd_uri[] = "http://example.com/r9.mpd";

/// The announcement of a Rel-12 streaming service whose USD names a Rel-9 MPD of its own as well.
sd_fragment_list with_both_mpds(const service& tv)
{
    std::vector<fragment> fragments = fragments_of({tv});
    fragments.push_back(broadcaster::mpd_fragment(old_mpd_uri, "r9"));
    const sd_fragment_list announcement = parsed_announcement(fragments);
    // The parsed USD is changed in place. The list refers to its fragments, so the edit is seen by
    // whoever applies it, even though the list itself is const.
    usd_of(announcement)._mpdUri = old_mpd_uri;
    return announcement;
}

TEST_F(database_announcement, first_one_numbers_the_services_and_reports_them)
{
    ASSERT_TRUE(announce({dash_service("tv", 7), repaired_service("news", 8), file_service("maps", 9)}));

    std::map<std::int32_t, std::string> ids;
    database->get_service_ids(ids);
    // Numbers are given in the order of announcement and start at 1, since 0 belongs to the
    // bootstrap service.
    EXPECT_THAT(ids, ElementsAre(Pair(1, "urn:example:tv"), Pair(2, "urn:example:news"), Pair(3, "urn:example:maps")));
    EXPECT_EQ(raised(), "USD SDP schedule MPD ADP segment ");
    EXPECT_THAT(take_unused(), IsEmpty());
    EXPECT_TRUE(log.contains("[SD_ANNOUNCEMENT_DATA] Adding Service 2, service Id: urn:example:news"));
    EXPECT_TRUE(log.contains("[SD_SERVICE_UPDATE_EVENT]No of services added:3 No of services updated:0"));
    EXPECT_EQ(hex_of(packets.payloads(4, 2).at(0)),
              "00 02 40 06 00 00 00 00 00 00 0a 00 " + hex_of("sa_ota.txt") + " 01 00 02 00 00 00 00 00 01 00 02 00");
}

TEST_F(database_announcement, repeated_one_raises_no_flag_and_gives_up_its_files)
{
    service tv = mood_service("tv", 1);
    const auto announcement = [&] {
        sd_fragment_list fragments = with_both_mpds(tv);
        auto& methods = usd_of(fragments)._deliveryMethodList;
        // The extra delivery method goes in front of the service's own. The record must
        // nevertheless begin with the method of "tv", which also carries the application services
        // of both.
        methods.push_front({"http://example.com/first.sdp", "", "first", {"ahead"}, {}});
        fragments.push_back(parsed(broadcaster::sdp_fragment("http://example.com/first.sdp", {})));
        return fragments;
    };
    ASSERT_TRUE(apply(announcement()));
    EXPECT_EQ(record(1)._deliveryMethodList.front()._sdp->_sessionName, "tv");
    EXPECT_THAT(record(1)._deliveryMethodList.front()._broadcastAppServices,
                ElementsAre(tv.base_uri + "low/", "ahead"));

    for (int repeat = 0; repeat < 2; ++repeat) {
        // Emptying the list in each round leaves just the files of the last repeat for the check
        // after the loop.
        take_unused();
        ASSERT_TRUE(apply(announcement()));
        EXPECT_EQ(raised(), "");
    }
    // Each parse writes two MPDs and one initialisation segment. The first announcement made
    // mpd_0, mpd_1 and initSeg_0, which stay in use. The second repeat is the third parse, so its
    // unneeded copies are mpd_4, mpd_5 and initSeg_2.
    EXPECT_THAT(take_unused(), UnorderedElementsAre("mpd_4.mpd", "mpd_5.mpd", "initSeg_2.is"));
    EXPECT_EQ(record(1)._streamingType, STREAMING_TYPE_MOOD);
}

TEST_F(database_announcement, higher_version_raises_the_flag_of_its_kind)
{
    service tv = dash_service("tv", 1);
    // Without procedures the service would have no ADP fragment, and the ADP case below would have
    // nothing to raise.
    tv.procedures.emplace();
    std::vector<fragment> fragments = fragments_of({tv});
    ASSERT_TRUE(apply(fragments));

    const std::pair<std::string, const char*> cases[] = {
        {tv.mpd_uri(), "MPD "},  {tv.usd_uri(), "USD "},           {tv.sdp_uri(), "SDP "},
        {tv.adpd_uri(), "ADP "}, {tv.schedule_uri(), "schedule "}, {tv.init_segment_uri(), "segment "}};
    for (const auto& [uri, flag] : cases) {
        take_unused();
        // The version doesn't fit in 32 bits, so it has to be kept in a wider type. The change
        // stays in the list for the later rounds, where it is no longer new; that is why each
        // round raises a single flag.
        named(fragments, uri).version = 5'000'000'000;
        ASSERT_TRUE(apply(fragments));
        EXPECT_EQ(raised(), flag);
    }
    // The last round is the seventh parse and changes the segment. Its MPD copy, mpd_6, is not
    // needed, and the new segment replaces initSeg_0, which had been in use since the first parse.
    EXPECT_THAT(take_unused(), UnorderedElementsAre("initSeg_0.is", "mpd_6.mpd"));
    EXPECT_THAT(records(), ElementsAre(Key(1)));
}

TEST_F(database_announcement, lower_version_counts_only_with_other_validity_and_is_not_stored)
{
    service news = file_service("news", 1);
    news.version = 7;
    ASSERT_TRUE(announce({news}));

    // Version 5 after 7 with the same validity is ignored, although its TMGI differs, so no flag
    // is raised.
    news.version = 5;
    news.session.tmgis = {42};
    ASSERT_TRUE(announce({news}));
    EXPECT_EQ(raised(), "");

    // With another end of validity the older version is applied and 42 reaches the record. The
    // stored item keeps version 7, so later announcements are still compared with 7.
    news.valid_until = 9000;
    ASSERT_TRUE(announce({news}));
    EXPECT_THAT(record(1)._TMGISet, ElementsAre(42));
    EXPECT_EQ(database->getCurrentURIEnvelopeItemMap().at(news.sdp_uri())->_version, 7u);
}

TEST_F(database_announcement, shared_fragment_changes_for_every_service_and_its_file_stays_while_one_needs_it)
{
    service one = dash_service("tv", 1);
    // Without a segment, the lists of unused files below are about the MPD alone.
    one.init_segment.clear();
    service two = one;
    two.id = "urn:example:two";
    const auto both = [&] { return with_second_usd(one, two, "http://example.com/two.xml"); };
    ASSERT_TRUE(apply(both()));

    one.version = 2;
    one.mpd = "second";
    one.session.tmgis = {42};
    // The new version comes once in the list but must reach both services; a change applied only
    // to the first would leave service 2 with the old TMGI and MPD. As neither needs mpd_0 any
    // longer, it is given up, and listed once.
    ASSERT_TRUE(apply(both()));
    EXPECT_THAT(record(2)._TMGISet, ElementsAre(42));
    EXPECT_EQ(served_mpd(2, MPD_VERSION_R9), "second");
    EXPECT_THAT(take_unused(), ElementsAre("mpd_0.mpd"));

    // Just the first service moves on to the third MPD. The second still serves the previous one,
    // so that file must not be given up.
    one.version = 3;
    ASSERT_TRUE(announce({one}));
    EXPECT_THAT(take_unused(), IsEmpty());
}

// Both USDs carry the same service id, so the second one overwrites the name in record 1 instead
// of adding a record. The log counts it as one added and one updated within a single announcement.
TEST_F(database_announcement, second_usd_with_an_id_updates_the_service_that_the_first_added)
{
    const service news = file_service("news", 1);
    service renamed = news;
    renamed.name = "Renamed";
    ASSERT_TRUE(apply(with_second_usd(news, renamed, "http://example.com/news/renamed.xml")));
    EXPECT_THAT(records(), ElementsAre(Key(1)));
    EXPECT_EQ(record(1)._nameLangList.front().first, "Renamed");
    EXPECT_TRUE(log.contains("[SD_SERVICE_UPDATE_EVENT]No of services added:1 No of services updated:1"));
}

TEST_F(database_announcement, service_takes_a_known_fragment_that_it_does_not_hold_and_the_old_item_is_pruned)
{
    const service news = file_service("news", 1), maps = file_service("maps", 2);
    ASSERT_TRUE(announce({news, maps}));

    const sd_fragment_list announcement = parsed_announcement(fragments_of({news, maps}));
    // News now points to the SDP of maps, whose version is unchanged. It must be taken because
    // news does not hold it yet; a check of versions alone would skip it. TMGI 2 in the record
    // shows that it was taken.
    usd_of(announcement)._deliveryMethodList.front()._sdpUri = maps.sdp_uri();
    ASSERT_TRUE(apply(announcement));
    EXPECT_THAT(record(1)._TMGISet, ElementsAre(2));
    EXPECT_EQ(database->getCurrentURIEnvelopeItemMap().count(news.sdp_uri()), 0u);
}

/// The items are kept by a count of the services that hold each fragment: an item stays while any service holds its
/// fragment, and goes at the announcement after the last one lets it go.
TEST_F(database_announcement, an_item_stays_while_any_service_holds_its_fragment)
{
    const service news = file_service("news", 1), maps = file_service("maps", 2);
    ASSERT_TRUE(announce({news, maps}));
    const auto sharing = [&](sd_fragment_list announcement) {
        usd_of(announcement)._deliveryMethodList.front()._sdpUri = maps.sdp_uri();
        return announcement;
    };
    // Both hold the SDP of maps, and news's own goes.
    ASSERT_TRUE(apply(sharing(parsed_announcement(fragments_of({news, maps})))));
    // The map is held by reference and read again after each later announcement, so the checks
    // rely on the database changing it in place.
    const sd_envelope_map& items = database->getCurrentURIEnvelopeItemMap();
    EXPECT_EQ(items.count(news.sdp_uri()), 0u);

    // News goes, and its USD is not announced again: what only it held goes with it, and the shared SDP stays.
    database->removeServiceFromDatabase(1);
    ASSERT_TRUE(apply(without(parsed_announcement(fragments_of({news, maps})), news.usd_uri())));
    for (const std::string& uri : {news.usd_uri(), news.schedule_uri()})
        EXPECT_EQ(items.count(uri), 0u) << uri;
    for (const std::string& uri : {maps.usd_uri(), maps.sdp_uri(), maps.schedule_uri()})
        EXPECT_EQ(items.count(uri), 1u) << uri;

    // Once maps goes too, nothing holds the SDP.
    database->removeServiceFromDatabase(2);
    ASSERT_TRUE(announce({news}));
    for (const std::string& uri : {maps.usd_uri(), maps.sdp_uri(), maps.schedule_uri()})
        EXPECT_EQ(items.count(uri), 0u) << uri;
    EXPECT_EQ(items.count(news.usd_uri()), 1u);
}

TEST_F(database_announcement, without_an_envelope_changes_no_service)
{
    sd_fragment_list announcement = parsed_announcement(fragments_of({dash_service("tv", 1)}));
    // The envelope is the first fragment. The files were already written during parsing, so a
    // rejected announcement still has to queue them for clean-up.
    announcement.pop_front();
    EXPECT_FALSE(apply(announcement));
    EXPECT_THAT(records(), IsEmpty());
    EXPECT_THAT(take_unused(), ElementsAre("mpd_0.mpd", "initSeg_0.is"));
}

TEST_F(database_announcement, incomplete_service_keeps_its_record_while_the_others_apply)
{
    service tv = mood_service("tv", 1), news = file_service("news", 2);
    // Without a segment, the unused files at the end are MPDs only.
    tv.init_segment.clear();
    ASSERT_TRUE(announce({tv}));
    const sd_serviceDescription before = record(1);
    params.setRefreshCleanupTimerForStreaming(0); // or it would expire like any service that is not announced
    tv.version = 2;

    // Each round lacks one fragment that tv cannot do without. The USD also names an ADP that is
    // not announced and no longer names the consumption report, so a partly applied update would
    // show in the record.
    for (const std::string& missing : {tv.sdp_uri(), tv.schedule_uri()}) {
        const sd_fragment_list announcement = parsed_announcement(fragments_of({tv, news}));
        usd_of(announcement)._deliveryMethodList.front()._adpUri = "http://example.com/other.xml";
        usd_of(announcement)._crepURIR12.clear();
        ASSERT_TRUE(apply(without(announcement, missing)));
        // The whole record is compared, since an incomplete service must be left untouched rather
        // than updated in part.
        EXPECT_EQ(record(1), before);
    }
    EXPECT_EQ(raised(), "");
    EXPECT_EQ(record(1)._deliveryMethodList.front()._adp->getUri(), tv.adpd_uri());
    EXPECT_TRUE(record(1)._consumptionReportAdp->_consumptionReport);
    // The stored USD keeps version 1, so a complete announcement of version 2 still counts as new
    // later on.
    EXPECT_EQ(database->getCurrentURIEnvelopeItemMap().at(tv.usd_uri())->_version, 1u);
    EXPECT_EQ(record(2)._serviceId, news.id);
    // The first parse made mpd_0, which the kept record still uses. The two incomplete rounds made
    // mpd_1 and mpd_2, which nobody took.
    EXPECT_THAT(take_unused(), ElementsAre("mpd_1.mpd", "mpd_2.mpd"));

    EXPECT_TRUE(log.contains("Parse Error in ServiceID -  urn:example:tv ; Error in SDP Fragment - " + tv.sdp_uri()));
    // The second payload belongs to the round without a schedule. The messages are joined with
    // nothing between them.
    EXPECT_THAT(packets.payloads(4, 3).at(1), ::testing::EndsWith("Error in ADP Fragment - http://example.com/other.xml"
                                                                  "Error in SCHEDULE Fragment - " +
                                                                  tv.schedule_uri()));
}

TEST_F(database_announcement, validity_is_what_the_fragments_have_in_common)
{
    service news = file_service("news", 1);
    news.valid_from = 1500;
    news.valid_until = 3000;
    std::vector<fragment> fragments = fragments_of({news});
    fragment& sdp = named(fragments, news.sdp_uri());
    sdp.valid_from = 1000;
    // The SDP ends at 1499 and the rest begins at 1500, so no common time is left. The
    // announcement is still accepted, but the service gets no record.
    sdp.valid_until = 1499;
    ASSERT_TRUE(apply(fragments));
    EXPECT_THAT(records(), IsEmpty());
    EXPECT_THAT(hex_of(packets.payloads(4, 2).at(0)), ::testing::EndsWith("00 00 00 00 00 00 01 00 00 00 00 00"));

    // The common range is now 1500 to 2000. With 5000 below, the other fragments limit it to 3000.
    // No version is raised in between, so the changed validity alone brings the update about.
    sdp.valid_until = 2000;
    ASSERT_TRUE(apply(fragments));
    EXPECT_EQ(record(1)._validFrom, 1500u);
    EXPECT_EQ(record(1)._validUntil, 2000u);

    sdp.valid_until = 5000;
    ASSERT_TRUE(apply(fragments));
    EXPECT_EQ(record(1)._validUntil, 3000u);
}

TEST_F(database_announcement, one_mpd_stands_in_for_the_other_but_for_nothing_else)
{
    const service continuity = mood_service("tv", 1);
    service broadcast_only = continuity;
    // Removing the unicast patterns is what later lets this service use its own MPD in place of
    // the missing older one.
    broadcast_only.unicast_patterns.clear();

    // These three are accepted but leave no record. The first lacks the older MPD while it has
    // unicast patterns; the other two also lack the SDP, which no MPD can replace.
    ASSERT_TRUE(apply(without(with_both_mpds(continuity), old_mpd_uri)));
    ASSERT_TRUE(apply(without(without(with_both_mpds(continuity), continuity.mpd_uri()), continuity.sdp_uri())));
    ASSERT_TRUE(apply(without(without(with_both_mpds(broadcast_only), old_mpd_uri), continuity.sdp_uri())));
    EXPECT_THAT(records(), IsEmpty());

    ASSERT_TRUE(apply(without(with_both_mpds(continuity), continuity.mpd_uri())));
    // With only the older MPD present, the service is recorded as broadcast only, although it was
    // announced with unicast patterns.
    EXPECT_EQ(record(1)._streamingType, STREAMING_TYPE_BC_ONLY);
    EXPECT_EQ(served_mpd(1, MPD_VERSION_R9), "r9");

    broadcast_only.version = 2;
    ASSERT_TRUE(apply(without(with_both_mpds(broadcast_only), old_mpd_uri)));
    // The service without unicast patterns answers a request for the older version with the
    // content of its own MPD.
    EXPECT_EQ(served_mpd(1, MPD_VERSION_R9), broadcast_only.mpd);
}

TEST_F(database_announcement, consumption_report_makes_a_mood_service_for_as_long_as_it_is_announced)
{
    service tv = mood_service("tv", 1);
    tv.procedures->consumption.interval = 0;
    ASSERT_TRUE(announce({tv}));
    EXPECT_EQ(record(1)._streamingType, STREAMING_TYPE_MOOD);
    // The shared pointer is kept on purpose, to see what becomes of a report that someone still
    // holds when the record drops it.
    const auto handed_out = record(1)._consumptionReportAdp;

    tv.version = 2;
    tv.procedures.reset();
    ASSERT_TRUE(announce({tv}));
    EXPECT_EQ(record(1)._streamingType, STREAMING_TYPE_BC_UC_CONTINUITY);
    EXPECT_FALSE(record(1)._consumptionReportAdp);
    // Removing the procedures counts as a change of the ADP, just as a new version does.
    EXPECT_TRUE(flags.isADPChanged());
    // The object handed out earlier is left unchanged, so its holder can go on reading it. The
    // announced interval of 0 was read as 300 seconds.
    EXPECT_EQ(handed_out->_consumptionReport->_reportIntervalInSeconds, 300u);
}

TEST_F(database_announcement, open_ended_service_that_is_dropped_expires_after_its_last_session)
{
    service bounded = file_service("bounded", 3);
    bounded.valid_until = 900'000;
    const service kept = file_service("kept", 4);
    ASSERT_TRUE(announce({dash_service("tv", 1), file_service("news", 2), bounded, kept}));

    // The scheduler gives a last stop for each service, including the two whose end of validity
    // must not follow from it.
    scheduler->last_session_stops = {{1, 2000}, {2, 3000}, {3, 4000}, {4, 5000}};
    ASSERT_TRUE(announce({kept}));
    // The streaming service is kept one day past its last session, until 88,400, and the file
    // service three days, until 262,200. The bounded one keeps its announced end, and the one
    // still announced stays open-ended.
    EXPECT_EQ(record(1)._validUntil, 2000u + 86400);
    EXPECT_EQ(record(2)._validUntil, 3000u + 259200);
    EXPECT_EQ(record(3)._validUntil, 900'000u);
    EXPECT_EQ(record(4)._validUntil, sd_end_of_time);
}

// The unused-file list is looked up rather than gathered at each announcement: what the clean-up takes off it, or a
// start empties, is queued again when it is left again.
TEST_F(database_announcement, file_left_again_is_queued_once_while_it_waits_and_again_once_taken_off)
{
    sd_fragment_list fragments = parsed_announcement(fragments_of({dash_service("tv", 1)}));
    fragments.pop_front(); // without its envelope, nothing of it is applied
    EXPECT_FALSE(apply(fragments));
    EXPECT_FALSE(apply(fragments));
    // The list was parsed once, so both attempts leave the same two names. Queuing them without a
    // check would give four entries.
    EXPECT_EQ(database->getUnusedFileListRef().size(), 2u);

    EXPECT_EQ(database->takeNewestUnusedFiles(1).size(), 1u);
    // One of the two names was taken off and one still waits. This attempt must add the missing
    // one and not repeat the other.
    EXPECT_FALSE(apply(fragments));
    EXPECT_THAT(take_unused(), ElementsAre("mpd_0.mpd", "initSeg_0.is"));
    EXPECT_FALSE(apply(fragments));
    EXPECT_THAT(take_unused(), ElementsAre("mpd_0.mpd", "initSeg_0.is"));
}

TEST_F(database_announcement, bootstrap_becomes_service_zero_for_ever)
{
    service carrier = file_service("carrier", 5);
    // The carrier has no schedule and an early end of validity, so the schedule and the open end
    // found in the record later must come from the database itself.
    carrier.schedule.reset();
    carrier.valid_until = 1700;
    const auto file = [](const std::vector<service>& services) { return parsed_announcement(fragments_of(services)); };

    // A bootstrap must describe exactly one service and bring its USD and SDP. None of these three
    // refusals may create service 0, and the files of the refused "tv" are queued as unused.
    EXPECT_FALSE(bootstrap(file({carrier, dash_service("tv", 1)})));
    EXPECT_FALSE(bootstrap(without(file({carrier}), carrier.usd_uri())));
    EXPECT_FALSE(bootstrap(without(file({carrier}), carrier.sdp_uri())));
    EXPECT_FALSE(database->isAnnouncementServiceExists());
    EXPECT_THAT(take_unused(), ElementsAre("mpd_0.mpd", "initSeg_0.is"));

    ASSERT_TRUE(bootstrap(file({carrier})));
    // Applying it a second time has to update service 0 instead of adding another, as the log line
    // below confirms.
    ASSERT_TRUE(bootstrap(file({carrier})));
    EXPECT_TRUE(log.contains("Bootstrap :: Updating Service 0, service Id: ServiceAnnouncementService"));
    EXPECT_THAT(hex_of(packets.payloads(3, 2).at(0)),
                ::testing::EndsWith("04 05 00 01 ef 00 00 00 00 8d 13 01 00 00 05 00 00 00 00 00 00 00 00"));

    // These announcements don't mention service 0, yet it must not expire as other services do
    // when they are left out.
    for (int repeat = 0; repeat < 2; ++repeat)
        ASSERT_TRUE(announce({file_service("news", 1)}));
    EXPECT_EQ(record(0)._serviceClass, "ServiceAnnouncementService");
    EXPECT_EQ(record(0)._validUntil, sd_end_of_time);
    EXPECT_EQ(record(0)._schedule->_serviceScheduleList.front()->sessionScheduleList.front()->stopTime, 2114380800u);

    database->deleteAnnouncementRecordFromServiceDescription();
    // After the restart service 1 is back and service 0 is not, so the deletion has to outlast the
    // running database.
    restart();
    EXPECT_THAT(records(), ElementsAre(Key(1)));
}

TEST(database_versions, any_other_version_is_a_change_between_two_given_maps)
{
    const auto at = [](std::uint64_t version) {
        return sd_envelope_map{{"u", std::make_shared<sd_envelopeItem>(sd_envelopeItem{"", "u", 0, 0, version, ""})}};
    };
    const auto changed = [](const sd_envelope_map& current, const sd_envelope_map& announced) {
        return sd_serviceDescriptionDatabase::isThereChangeInVersionForGivenMIMEFragment(current, announced, "u");
    };
    // Here a lower version counts as a change, without the look at validity that applying an
    // announcement takes. A fragment missing from both maps also counts as changed, but one that
    // is known and not announced, or announced as null, does not.
    EXPECT_TRUE(changed(at(4), at(3)));
    EXPECT_TRUE(changed({}, {}));
    EXPECT_FALSE(changed(at(4), at(4)));
    EXPECT_FALSE(changed(at(4), {}));
    EXPECT_FALSE(changed(at(4), {{"u", nullptr}}));
}

} // namespace
} // namespace ozu::test
