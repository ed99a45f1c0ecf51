/*
 * Checks updates that replace single fragments of an already announced service. A test first
 * announces its services, then passes fragments to the database through send_inband or
 * update_Inband, and compares the raised flags, the service record, the envelope item map and the
 * files left unused. The announcement has to come first, since an update addresses a service by
 * its handle. Restarts and repeated announcements then show which state wins.
 */
#include "tests/control/service_discovery/database/database_fixture.h"

namespace ozu::test {
namespace {

using broadcaster::adpd_fragment;
using broadcaster::mpd_fragment;
using broadcaster::schedule_fragment;
using database_inband = database_fixture;

TEST_F(database_inband, replaces_a_fragment_for_good)
{
    service tv = dash_service("tv", 1);
    tv.broadcast_patterns = {tv.base_uri};
    tv.procedures.emplace().file_repair.servers = {"http://example.com/first"};
    ASSERT_TRUE(announce({tv}));

    ASSERT_TRUE(send_inband(1, schedule_fragment(tv.schedule_uri(), {{{2000, 3000}}, {}, {}})));
    EXPECT_EQ(raised(), "schedule ");
    ASSERT_TRUE(send_inband(1, mpd_fragment(tv.mpd_uri(), "in-band")));
    EXPECT_EQ(raised(), "inband-MPD ");
    // The file of the announced MPD falls out of use once the in-band one takes its place.
    EXPECT_THAT(take_unused(), ElementsAre("mpd_0.mpd"));
    broadcaster::procedure_description procedures;
    procedures.file_repair.servers = {"http://example.com/second"};
    ASSERT_TRUE(send_inband(1, adpd_fragment(tv.adpd_uri(), procedures)));
    EXPECT_EQ(raised(), "ADP ");
    EXPECT_EQ(packets.payloads(4, 4).at(2).at(10), 3);

    // The announcement repeated here still carries the first repair server and the original MPD.
    // It must raise nothing and undo none of the three replacements, which have to outlive the
    // restart.
    restart();
    ASSERT_TRUE(announce({tv}));
    EXPECT_EQ(raised(), "");
    EXPECT_EQ(record(1)._schedule->_serviceScheduleList.front()->sessionScheduleList.front()->startTime, 2000u);
    EXPECT_EQ(served_mpd(1, MPD_VERSION_R9), "in-band");
    EXPECT_EQ(served_mpd(1, MPD_VERSION_R12), "in-band");
    EXPECT_EQ(record(1)._deliveryMethodList.front()._adp->_fileRepair->_serviceUriList.front(),
              "http://example.com/second");
}

// The fragments of one envelope share a working copy of the service: a refused one must leave it as it found it.
TEST_F(database_inband, fragments_of_one_envelope_apply_in_turn_and_a_refused_one_changes_nothing)
{
    service tv = dash_service("tv", 1);
    tv.valid_until = 3000;
    ASSERT_TRUE(announce({tv}));
    const sd_serviceDescription before = record(1);
    const auto mpd_item = database->getCurrentURIEnvelopeItemMap().at(tv.mpd_uri());

    // Starts at 4000, after the service has ended at 3000, so it is refused.
    fragment too_late = mpd_fragment(tv.mpd_uri(), "late");
    too_late.valid_from = 4000;
    const fragment schedule = schedule_fragment(tv.schedule_uri(), {{{2000, 3000}}, {}, {}});
    std::vector<sd_serviceDescriptionDatabase::inband_update> updates;
    // Refused fragments stand on both sides of the schedule: the one before must not stop it, and
    // those after must not roll it back. Of the four updates only the schedule counts, hence the
    // result of 1.
    for (fragment each : {too_late, schedule, too_late, mpd_fragment("http://example.com/other.mpd", "other")}) {
        each.version = 2;
        const auto envelope = std::static_pointer_cast<sd_parsedEnvelope>(parsed(broadcaster::envelope_of({each})));
        updates.push_back({envelope->getEnvelopeItemList(), parsed(each)});
    }
    flags = {};
    EXPECT_EQ(database->update_Inband(1, updates, flags), 1u);
    EXPECT_EQ(raised(), "schedule ");

    // Comparing the whole record, with just the schedule swapped, catches a change leaking from a
    // refused fragment. The expected schedule is taken from the record itself, so its start time
    // needs the separate check for 2000.
    sd_serviceDescription expected = before;
    expected._schedule = record(1)._schedule;
    EXPECT_EQ(record(1), expected);
    EXPECT_EQ(record(1)._schedule->_serviceScheduleList.front()->sessionScheduleList.front()->startTime, 2000u);
    EXPECT_EQ(database->getCurrentURIEnvelopeItemMap().at(tv.mpd_uri()), mpd_item);
    EXPECT_EQ(served_mpd(1, MPD_VERSION_R9), tv.mpd);
}

TEST_F(database_inband, refusal_changes_neither_record_nor_envelope_items)
{
    service tv = dash_service("tv", 1), past = file_service("past", 2);
    tv.valid_until = 3000;
    past.valid_until = 1599;
    ASSERT_TRUE(announce({tv, past}));
    const sd_service_map services = records();
    const sd_envelope_map items = database->getCurrentURIEnvelopeItemMap();

    fragment too_late = mpd_fragment(tv.mpd_uri(), "late");
    too_late.valid_from = 4000;
    // Covers a URI foreign to the service, a start after its end, a handle that was not announced,
    // another service's schedule, empty procedures, fragment kinds that are refused even under the
    // service's own data, and a service that ended at 1599.
    const std::pair<std::int32_t, fragment> refused[] = {
        {1, mpd_fragment("http://example.com/other.mpd", "other")},
        {1, too_late},
        {9, mpd_fragment(tv.mpd_uri(), "nobody's")},
        {1, schedule_fragment(past.schedule_uri(), *past.schedule)},
        {1, adpd_fragment(tv.adpd_uri(), {})},
        {1, broadcaster::usd_fragment(tv)},
        {1, broadcaster::sdp_fragment(tv.sdp_uri(), tv.session)},
        {1, broadcaster::init_segment_fragment(tv.init_segment_uri(), "bytes")},
        {2, schedule_fragment(past.schedule_uri(), *past.schedule)},
    };
    for (const auto& [handle, update] : refused) {
        EXPECT_FALSE(send_inband(handle, update)) << update.uri;
        EXPECT_EQ(raised(), "");
    }
    // A missing fragment and an empty item list are each refused, even when the other argument is
    // usable.
    EXPECT_FALSE(database->update_Inband(1, nullptr, {items.begin()->second}, flags));
    EXPECT_FALSE(database->update_Inband(1, record(1)._mpd, {}, flags));

    EXPECT_EQ(records(), services);
    EXPECT_EQ(database->getCurrentURIEnvelopeItemMap(), items);
    // The three refused MPDs and the refused init segment each leave a file behind. The announced
    // mpd_0.mpd is absent from the list because the service still uses it.
    EXPECT_THAT(take_unused(), ElementsAre("mpd_1.mpd", "mpd_2.mpd", "mpd_3.mpd", "initSeg_1.is"));
}

TEST_F(database_inband, brings_an_adp_that_the_announcement_lacked)
{
    const service news = repaired_service("news", 1);
    ASSERT_TRUE(apply(without(parsed_announcement(fragments_of({news})), news.adpd_uri())));
    // The delivery method already has an ADP object without its fragment, so the test looks at the
    // file repair inside it.
    EXPECT_FALSE(record(1)._deliveryMethodList.front()._adp->_fileRepair);

    ASSERT_TRUE(send_inband(1, adpd_fragment(news.adpd_uri(), *news.procedures)));
    EXPECT_TRUE(record(1)._deliveryMethodList.front()._adp->_fileRepair);
    EXPECT_EQ(database->getCurrentURIEnvelopeItemMap().at(news.adpd_uri())->_version, 2u);
}

TEST_F(database_inband, consumption_report_is_replaced_and_withdrawn_across_restarts_and_old_announcements)
{
    const service tv = mood_service("tv", 1);
    const std::string report_uri = "http://example.com/report.xml";
    const auto announce_report = [&](std::uint64_t version) {
        std::vector<fragment> fragments = fragments_of({tv});
        fragments.push_back(adpd_fragment(report_uri, *tv.procedures));
        fragments.back().version = version;
        const sd_fragment_list announcement = parsed_announcement(fragments);
        // Points the service at a consumption report under its own URI, apart from the delivery
        // procedures.
        usd_of(announcement)._crepURIR12 = report_uri;
        return apply(announcement);
    };
    ASSERT_TRUE(announce_report(1));
    restart();

    broadcaster::procedure_description update = *tv.procedures;
    update.consumption.interval = 0;
    update.consumption.location = "ECGI";
    // No announcement comes between the restart and this update, so it must work on the restored
    // service alone.
    ASSERT_TRUE(send_inband(1, adpd_fragment(report_uri, update)));
    // Version 1 is older than the in-band fragment and must not bring the old location back. The
    // interval sent as 0 is recorded as 300 seconds.
    ASSERT_TRUE(announce_report(1));
    EXPECT_EQ(record(1)._consumptionReportAdp->_consumptionReport->_locationValue, "ECGI");
    EXPECT_EQ(record(1)._consumptionReportAdp->_consumptionReport->_reportIntervalInSeconds, 300u);

    // An empty description at version 3 withdraws the report, and the service drops from MooD to
    // plain continuity. The old announcement is applied twice because the withdrawal must hold
    // beyond the first repeat.
    ASSERT_TRUE(send_inband(1, adpd_fragment(report_uri, {}), 3));
    for (int repeat = 0; repeat < 2; ++repeat)
        ASSERT_TRUE(announce_report(1));
    EXPECT_EQ(record(1)._streamingType, STREAMING_TYPE_BC_UC_CONTINUITY);
    EXPECT_FALSE(record(1)._consumptionReportAdp);

    // Version 4 is newer than the withdrawal at 3, so this announcement restores the report.
    ASSERT_TRUE(announce_report(4));
    EXPECT_EQ(record(1)._streamingType, STREAMING_TYPE_MOOD);
}

// One ADP fragment serves both as consumption report and as the delivery method's procedures, so a
// single update has to reach both places in the record.
TEST_F(database_inband, adp_with_two_roles_is_replaced_in_both)
{
    service tv = mood_service("tv", 1);
    ASSERT_TRUE(announce({tv}));

    tv.procedures->reception.servers = {"http://example.com/reports"};
    ASSERT_TRUE(send_inband(1, adpd_fragment(tv.adpd_uri(), *tv.procedures)));
    EXPECT_TRUE(record(1)._consumptionReportAdp->_receptionReporting);
    EXPECT_TRUE(record(1)._deliveryMethodList.front()._adp->_receptionReporting);
}

} // namespace
} // namespace ozu::test
