/*
 * Drives the service manager against a recorded modem and two requesters, through activation,
 * failure, priority conflicts, cell changes and deactivation. A test announces services, asks for
 * them under a requester's handle, and compares what the modem was sent with what each requester
 * was told. The modem either answers by itself or, after ignore(), only through answer(). Its
 * record grows until forget(), whereas results() hands out each notice once, so a later results()
 * shows only what came since.
 */
#include "tests/control/service_manager/service_manager_fixture.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/thread_time.h"

#include <algorithm>
#include <string>

namespace ozu::test {
namespace {

using activation = service_manager_fixture;

TEST_F(activation, sends_the_nearest_areas_first_and_confirms_to_the_requester)
{
    start();
    announce(1, stream, {11}, {7, 3, 9});
    announce(2, files, {12}, {});
    announce(3, files, {13}, {7, 3, 9});
    // Service 3 asks before any areas are reported, so its list can only be sorted by number; the
    // other two ask afterwards.
    ASSERT_TRUE(activate(3, first));
    report_areas({9, 5}, {{5, 3}, {1}});
    ASSERT_TRUE(activate(1, first));
    ASSERT_TRUE(activate(2, first));

    const auto sent = modem->seen().activations;
    ASSERT_THAT(activations(), ElementsAre(13, 11, 12));
    EXPECT_THAT(sent[0].sais, ElementsAre(3, 7, 9)) << "Release 9 has no groups";
    // Area 9 is in the first list reported, 3 only in a group, and 7 in neither, so 7 goes last.
    EXPECT_THAT(sent[1].sais, ElementsAre(9, 3, 7));
    // The reported list comes before the groups, behind a leading 0, and area 5, which is in both,
    // is sent once.
    EXPECT_THAT(sent[2].sais, ElementsAre(0, 9, 5, 3, 1)) << "without areas of its own, all that were reported";
    EXPECT_THAT(sent[1].frequencies, ElementsAre(900, 2100));
    EXPECT_EQ(sent[1].addresses.at(0).port, 4000);
    EXPECT_THAT(first.results(), ElementsAre("confirmed 3", "confirmed 1", "confirmed 2"));
    EXPECT_THAT(second.results(), IsEmpty());
    EXPECT_EQ(services->getActiveTmgiForService(1), 11U);
    EXPECT_TRUE(services->isServiceTmgiActivated(1));
}

TEST_F(activation, an_unknown_handle_or_service_changes_nothing)
{
    start();
    announce(1, stream, {11});
    forget();
    // No requester was registered under handle 99, and service 2 below was not announced. Both
    // must be refused before anything is recorded or sent.
    EXPECT_FALSE(services->activate(1, 99));
    EXPECT_FALSE(services->activateGroupCallService(call, 21, {}, {}, 99));
    EXPECT_FALSE(activate(2, first));
    EXPECT_FALSE(deactivate(1, first));
    EXPECT_FALSE(services->deactivateGroupCallService(call));
    EXPECT_FALSE(services->suspendService(1));
    EXPECT_FALSE(services->isServiceTmgiActivated(1));
    download_service_description_type description;
    EXPECT_FALSE(services->getDownloadServiceDescription(2, description));
    ASSERT_TRUE(services->getDownloadServiceDescription(1, description));
    EXPECT_THAT(description._tmgi_list, ElementsAre(11));
    // Time for a retry to show itself, had one of the refused calls left something behind.
    clock.advance(6s);
    EXPECT_THAT(modem->seen().requests, IsEmpty());
    EXPECT_THAT(first.listener->take(), IsEmpty());
}

TEST_F(activation, the_bearer_is_freed_with_the_last_requester_however_often_each_asked)
{
    start();
    announce(1, files, {11});
    ASSERT_TRUE(activate(1, first));
    ASSERT_TRUE(activate(1, first));
    ASSERT_TRUE(activate(1, second));
    EXPECT_THAT(activations(), ElementsAre(11));
    // A join to a bearer that is up confirms the service again to all its requesters. The first
    // therefore hears of its own two requests and of the second's, while the second hears once.
    EXPECT_THAT(first.results(), ElementsAre("confirmed 1", "confirmed 1", "confirmed 1"));
    EXPECT_THAT(second.results(), ElementsAre("confirmed 1"));

    // Requesters are kept once each and not counted by request: a single deactivation undoes both
    // activations of the first, and the next one finds nothing to end.
    EXPECT_TRUE(deactivate(1, first));
    EXPECT_FALSE(deactivate(1, first));
    EXPECT_THAT(deactivations(), IsEmpty());
    // What the one requester that is left is told of the others, and what another is told of it.
    EXPECT_FALSE(services->isRequestedByAnother(1, second.handle));
    EXPECT_TRUE(services->isRequestedByAnother(1, first.handle));
    EXPECT_TRUE(deactivate(1, second));
    // The bearer goes only now, when nobody is left on the service.
    EXPECT_THAT(deactivations(), ElementsAre(11));
    EXPECT_FALSE(services->isRequestedByAnother(1, first.handle));
    EXPECT_EQ(services->getActiveTmgiForService(1), 0U);
    EXPECT_THAT(packets.sub_packet_ids(0), ElementsAre(0, 1, 1));
}

TEST_F(activation, a_request_that_joins_waits_while_the_bearer_is_pending_or_has_failed)
{
    start();
    announce(1, files, {11});
    // Without an answer the bearer stays pending, and the second request of the same requester
    // adds no notice: the failure is reported once.
    modem->ignore(request::activate);
    ASSERT_TRUE(activate(1, first));
    ASSERT_TRUE(activate(1, first));
    answer(11, 3);
    // Joining a failed bearer is accepted, but the newcomer is not told of the earlier failure; it
    // waits for the outcome of the next retry.
    ASSERT_TRUE(activate(1, second));
    EXPECT_THAT(first.results(), ElementsAre("failed 1 3"));
    EXPECT_THAT(second.results(), IsEmpty());
    EXPECT_FALSE(services->isServiceTmgiActivated(1));
    EXPECT_TRUE(services->isRequestedByAnother(1, first.handle)); // without a bearer too

    modem->answer(request::activate);
    // Long enough for the retry, which now succeeds and confirms the service to both requesters,
    // the late one included.
    clock.advance(2s);
    EXPECT_THAT(first.results(), ElementsAre("confirmed 1"));
    EXPECT_THAT(second.results(), ElementsAre("confirmed 1"));
}

TEST_F(activation, a_retry_period_set_for_a_stream_paces_the_retries_of_its_failed_bearer)
{
    start();
    announce(1, stream, {11});
    modem->ignore(request::activate);
    ASSERT_TRUE(activate(1, first));
    answer(11, 3);
    forget();
    services->setTmgiRetryTimer(1, 30);
    // Service 2 is not announced, so its period must not touch the bearer of service 1. If it did,
    // a retry would show within the 29 seconds.
    services->setTmgiRetryTimer(2, 5);
    clock.advance(29s);
    EXPECT_THAT(activations(), IsEmpty()) << "the period of one second has been replaced";
    clock.advance(1s);
    EXPECT_THAT(activations(), ElementsAre(11));
}

TEST_F(activation, services_that_share_a_bearer_keep_their_own_ids)
{
    start();
    announce(1, files, {11});
    announce(2, stream, {11});
    modem->ignore(request::activate);
    ASSERT_TRUE(activate(1, first));
    ASSERT_TRUE(activate(2, second));
    answer(11, 0);
    // The running notices name both services on the bearer, but the confirmation names only the
    // one that this listener asked for.
    EXPECT_THAT(first.listener->take({"running", "confirmed"}), ElementsAre("running 1", "running 2", "confirmed 1"));
    EXPECT_THAT(second.results(), ElementsAre("confirmed 2"));

    EXPECT_TRUE(deactivate(1, first));
    // The bearer belongs to both services: the end of service 1 leaves it up for service 2, and
    // only the end of service 2 frees it.
    EXPECT_EQ(services->getActiveTmgiForService(2), 11U);
    EXPECT_THAT(deactivations(), IsEmpty());
    EXPECT_TRUE(deactivate(2, second));
    EXPECT_THAT(activations(), ElementsAre(11));
    EXPECT_THAT(deactivations(), ElementsAre(11));
}

TEST_F(activation, a_bearers_results_reach_its_services_in_the_order_they_joined_it)
{
    start();
    // The order of joining differs from the order of the ids, so that results sorted by id would
    // be noticed.
    for (const std::int32_t id : {3, 1, 2})
        announce(id, files, {11});
    modem->ignore(request::activate);
    for (const std::uint32_t id : {3, 1, 2})
        ASSERT_TRUE(activate(id, first));
    // Leaving while the bearer is pending gives up the place in its order. Joined as 3, 1, 2, it
    // is 3, 2, 1 after service 1 has come back.
    EXPECT_TRUE(deactivate(1, first));
    ASSERT_TRUE(activate(1, first)) << "back, behind the others";
    answer(11, 0);
    EXPECT_THAT(first.results(), ElementsAre("confirmed 3", "confirmed 2", "confirmed 1"));
}

TEST_F(activation, a_refusal_of_the_link_leaves_no_trace)
{
    start(false);
    announce(1, files, {11});
    EXPECT_FALSE(activate(1, first)) << "the modem is not connected yet";
    EXPECT_FALSE(deactivate(1, first));
    clock.advance(6s);
    EXPECT_THAT(first.listener->take({"levels"}), IsEmpty());

    // Connects the modem link, after which the same service can be activated. The refused attempt
    // must not have left the first requester on it, which is why that one hears nothing below.
    services->forwardToEmbmsManager();
    settle();
    ASSERT_TRUE(activate(1, second));
    // Service 1 holds TMGI 11. The refused call must not be recorded either, so there is nothing
    // to deactivate afterwards.
    EXPECT_FALSE(services->activateGroupCallService(call, 11, {}, {}, first.handle)) << "the TMGI is taken";
    EXPECT_FALSE(services->deactivateGroupCallService(call));
    EXPECT_THAT(first.results(), IsEmpty());
    EXPECT_TRUE(deactivate(1, second));
    EXPECT_THAT(activations(), ElementsAre(11));
    EXPECT_THAT(deactivations(), ElementsAre(11));
}

TEST_F(activation, loopback_operation_needs_no_modem)
{
    // With eMBMS disabled the manager confirms requests itself, for services and group calls
    // alike, and names the loopback interface as the network interface.
    params.setiseMBMSEnabled(false);
    start(false);
    announce(1, stream, {11});
    ASSERT_TRUE(services->activate(1, first.handle));
    ASSERT_TRUE(services->activate(1, second.handle));
    ASSERT_TRUE(services->activateGroupCallService(call, 21, {}, {}, second.handle));
    EXPECT_THAT(second.results(), ElementsAre("confirmed 1", "confirmed 61441"));
    EXPECT_TRUE(deactivate(1, first) && deactivate(1, second) && services->deactivateGroupCallService(call));
    settle();
    EXPECT_THAT(modem->seen().requests, IsEmpty());

    std::string name;
    std::uint32_t index = 0;
    services->getNetworkInterface(name, index);
    EXPECT_EQ(name, "lo");
}

TEST_F(activation, a_group_call_sends_its_lists_as_they_are_and_again_when_updated)
{
    start();
    // The lists go out unsorted and with the repeated 5, unlike the areas of an announced service,
    // which are ordered and sent once each.
    ASSERT_TRUE(services->activateGroupCallService(call, 21, {5, 2, 5}, {9, 3}, first.handle));
    settle();
    // The same call on the same TMGI with other lists is an update: it sends a second activation
    // without freeing the bearer first, and adds the second requester.
    ASSERT_TRUE(services->activateGroupCallService(call, 21, {4}, {}, second.handle));
    settle();
    const auto sent = modem->seen().activations;
    ASSERT_THAT(activations(), ElementsAre(21, 21));
    EXPECT_THAT(sent[0].sais, ElementsAre(5, 2, 5));
    EXPECT_THAT(sent[0].frequencies, ElementsAre(9, 3));
    EXPECT_THAT(sent[1].sais, ElementsAre(4));
    EXPECT_THAT(first.results(), ElementsAre("confirmed 61441"));
    EXPECT_THAT(second.results(), ElementsAre("confirmed 61441"));

    // No handle is passed: one call ends the group call for both requesters and frees the bearer.
    EXPECT_TRUE(services->deactivateGroupCallService(call));
    EXPECT_THAT(deactivations(), ElementsAre(21));
    EXPECT_EQ(hex_of(packets.payloads(0, 1).at(0).substr(10, 26)),
              "00 00 01 f0 00 00 00 00 00 00 03 01 00 00 15 00 00 00 00 00 00 00 01 00 ff ff");

    // A TMGI of 0 is refused.
    EXPECT_FALSE(services->activateGroupCallService(call, 0, {}, {}, first.handle));
    EXPECT_THAT(second.listener->take(), ElementsAre("stalled 61441"));
}

TEST_F(activation, a_listener_may_end_a_service_from_inside_a_failure_that_comes_at_once)
{
    start();
    // Out of coverage the activation fails before the call returns, so the listener's notice
    // arrives while the manager is still inside activateGroupCallService.
    report_coverage(OUT_OF_COVERAGE);
    first.listener->on_notice = [this](const std::string& line) {
        // Ending the service here removes it in the middle of the report of its failure; the
        // manager must not go on using its record after the notice.
        if (line == "failed 61441 6")
            services->deactivateGroupCallService(call);
    };
    services->activateGroupCallService(call, 21, {}, {}, first.handle);
    // Coverage is back and half a minute passes, yet nothing is sent: with the service gone, its
    // retry must be gone too.
    report_coverage(IN_COVERAGE);
    clock.advance(30s);
    EXPECT_THAT(first.results(), ElementsAre("failed 61441 6"));
    EXPECT_THAT(activations(), IsEmpty());
}

/// Services 1 (files), 2 and 3 (streams) are up; the modem now answers only by hand.
class conflict : public service_manager_fixture
{
protected:
    // Areas 1 and 2 form separate groups, and the modem is asked for services of one group at a
    // time. Services 1 and 2 are started while it still answers, so bearers 11 and 12 are up; the
    // others are only announced. Each test then refuses a new bearer with code 8, the one that
    // starts the resolution of a conflict.
    conflict()
    {
        start();
        announce(1, files, {11}, {1});
        announce(2, stream, {12}, {2});
        announce(3, stream, {13}, {2});
        announce(4, stream, {14}, {1});
        announce(5, files, {21}, {2});
        report_areas({1}, {{1}, {2}});
        activate(1, first);
        activate(1, second);
        activate(2, first);
        modem->ignore(request::activate);
        forget();
    }
};

TEST_F(conflict, lower_priorities_give_way_and_come_back_with_all_their_requesters)
{
    activate(3, first);
    activate(3, second);
    answer(13, 8);
    // Stream 3 needs area 2, which also carries stream 2 on 12. Only the files of service 1 in
    // area 1 stand in the way, so 11 is freed, and 13 is released and asked for again.
    EXPECT_THAT(deactivations(), ElementsAre(11, 13));
    EXPECT_THAT(activations(), ElementsAre(13, 13));
    EXPECT_THAT(second.results(), ElementsAre("failed 3 8"));

    forget();
    answer(13, 0);
    // Service 1 returns without a new request: its requesters were kept while it was suspended,
    // and both are confirmed once the modem answers for 11.
    EXPECT_THAT(activations(), ElementsAre(11));
    answer(11, 0);
    EXPECT_THAT(first.results(), ElementsAre("confirmed 3", "confirmed 1"));
    EXPECT_THAT(second.results(), ElementsAre("confirmed 3", "confirmed 1"));
}

TEST_F(conflict, on_a_shared_bearer_it_is_resolved_for_the_most_important_service_waiting_for_it)
{
    announce(6, files, {13}, {2});
    // The files of service 6 ask for the bearer first and the stream joins them. Judged by service
    // 6 alone, service 1 would be of equal rank and stay.
    activate(6, first);
    activate(3, second);
    answer(13, 8);
    EXPECT_THAT(deactivations(), ElementsAre(11, 13)) << "the files of service 6 could not have had their way";
    EXPECT_THAT(activations(), ElementsAre(13, 13));

    forget();
    answer(13, 0);
    // TMGI 11 is requested but not yet answered, so the first requester has no confirmation of
    // service 1 below.
    EXPECT_THAT(activations(), ElementsAre(11));
    EXPECT_THAT(second.results(), ElementsAre("confirmed 3", "confirmed 3")) << "again as service 6 comes back";
    EXPECT_THAT(first.results(), ElementsAre("confirmed 6"));
}

TEST_F(conflict, a_group_call_suspends_streams_too_and_is_restarted_with_its_lists)
{
    services->activateGroupCallService(call, 21, {2}, {7}, second.handle);
    answer(21, 8);
    // A group call ranks above streams: service 2 goes too, although service 5 announces TMGI 21
    // for area 2, where 12 is carried.
    EXPECT_THAT(deactivations(), UnorderedElementsAre(11, 12, 21));
    ASSERT_THAT(activations(), ElementsAre(21, 21));
    EXPECT_THAT(modem->seen().activations[1].frequencies, ElementsAre(7));

    // The call returns false but still removes the request, so that only 11 is brought back when
    // the group call is up.
    EXPECT_FALSE(deactivate(2, first)) << "it has no bearer, but ends all the same";
    forget();
    answer(21, 0);
    EXPECT_THAT(activations(), ElementsAre(11));
}

TEST_F(conflict, nobody_gives_way_for_other_failures_or_when_no_group_carries_all_that_is_needed)
{
    activate(3, first);
    // Code 3 is an ordinary failure: it is reported, and no other service is touched.
    answer(13, 3);
    activate(4, first);
    // Stream 4 is carried in area 1 only and stream 2 in area 2 only. Streams do not give way to
    // each other, so no group can serve both, and suspending the files would gain nothing.
    answer(14, 8);
    EXPECT_THAT(deactivations(), IsEmpty());
    EXPECT_THAT(first.results(), ElementsAre("failed 3 3", "failed 4 8"));
}

TEST_F(conflict, a_group_carries_a_tmgi_by_any_stored_service_not_only_the_started_one)
{
    // Service 6 is stored but not started. It makes area 1 carry 12 as well as 14, so the conflict
    // that had no solution without it can be resolved, and the files on 11 give way.
    announce(6, files, {12}, {1});
    activate(4, first);
    answer(14, 8);
    EXPECT_THAT(deactivations(), ElementsAre(11, 14)) << "service 6 carries the TMGI of service 2 in area 1";
    EXPECT_THAT(activations(), ElementsAre(14, 14));
}

/// The database has changed a started service before its notice: the conflict is judged by what it holds now.
TEST_F(conflict, is_judged_by_the_stored_services_before_the_notice_of_their_change)
{
    activate(3, first);
    const struct
    {
        std::set<std::uint64_t> tmgis;
        std::set<std::uint32_t> areas;
    } changes[] = {{{13}, {3}}, {{19}, {2}}};
    // First TMGI 13 moves to area 3, which no reported group contains; then service 3 gets TMGI
    // 19, and no stored service carries 13 any more. Either way the bearer asked for is in no
    // group.
    for (const auto& [tmgis, areas] : changes) {
        // Stores the record without a notice, so the started service still runs on its old data.
        put(3, stream, tmgis, areas);
        answer(13, 8);
        EXPECT_THAT(deactivations(), IsEmpty()) << "no group carries 12 and 13 as the database stands";
        EXPECT_THAT(first.results(), ElementsAre("failed 3 8"));
        forget();
    }
}

TEST_F(conflict, a_bearer_that_the_modem_has_dropped_is_no_longer_needed)
{
    // The list names only 11, so 12 has been dropped and stream 2 no longer ties the modem to area
    // 2. Area 1 is then enough for stream 4, and the files give way.
    report(&modem_says::activeTMGIListNotification, {11});
    activate(4, first);
    answer(14, 8);
    EXPECT_THAT(deactivations(), ElementsAre(11, 14));
}

TEST_F(conflict, one_that_lasts_is_retried_at_the_pace_of_the_link)
{
    // Each activation is now refused with code 8. The first refusal is resolved and asked for
    // again at once; the second must wait for the retry timer, or the two would chase each other
    // without end. Two requests and one for each of three seconds make five.
    modem->answer(request::activate, 8);
    activate(3, first);
    EXPECT_THAT(activations(), ElementsAre(13, 13));
    clock.advance(3s);
    EXPECT_THAT(activations(), testing::SizeIs(5));
}

/// `count` file services, each alone in a group of its own, and a stream whose area is that of the last group.
class conflict_beside_many : public service_manager_fixture
{
protected:
    conflict_beside_many() { start(); }

    /// The least processor time of the stream's conflict, which it can resolve alone.
    double conflict_of_one(unsigned count)
    {
        // Service n gets TMGI 1000 + n and area n. The count already stored is remembered, so a
        // larger size only adds the missing services: 1024 after 512 stores 512 more.
        for (; _filled < count; ++_filled)
            put(static_cast<std::int32_t>(_filled + 1), files, {1000 + _filled + 1}, {_filled + 1});
        announce(stream_id, stream, {99}, {count});
        SaiGroups groups;
        for (std::uint32_t sai = 1; sai <= count; ++sai)
            groups.push_back({sai});
        report_areas({1}, groups);
        modem->ignore(request::activate);
        double least = 1e9;
        // The least of three rounds is kept, as other load on the machine can only lengthen a
        // round.
        for (int round = 0; round < 3; ++round) {
            activate(stream_id, first);
            const double before = thread_processor_seconds();
            // Only this answer is timed. No started service stands in the way, so 99 is freed and
            // requested again.
            answer(99, 8);
            least = std::min(least, thread_processor_seconds() - before);
            EXPECT_THAT(activations(), ElementsAre(99, 99)) << "asked for again";
            // Ends the stream, so that each round begins with a fresh activation and a fresh
            // conflict.
            deactivate(stream_id, first);
            forget();
        }
        return least;
    }

    static constexpr std::int32_t stream_id = 10'000; // above the file services, below the group calls
    std::uint32_t _filled = 0;
};

TEST_F(conflict_beside_many, is_resolved_from_the_started_services_own_records_at_a_logarithm_of_the_groups)
{
    // The sizes double while only one service is started, so a walk through all stored services or
    // a comparison with each group would show as growth.
    EXPECT_EQ(first_growing_size({512, 1024, 2048}, 0.002, [&](unsigned count) { return conflict_of_one(count); }), "");
}

using cell_change = service_manager_fixture;
// The low three bytes hold the network as a PLMN with swapped digits, and the byte above tells
// services apart. Country 001 with network 01 gives 00 F1 10, and 234 with 15 gives 32 F4 51,
// where F fills the missing third digit.
constexpr std::uint64_t home = 0x01'00F110;
constexpr std::uint64_t abroad = 0x01'32F451;

TEST_F(cell_change, moves_a_service_to_the_tmgi_of_the_new_network_with_all_its_requesters)
{
    start();
    announce(1, files, {home, abroad});
    // With a single TMGI the service is not tied to a network, so it keeps its bearer through all
    // the changes below.
    announce(2, files, {0x02'00F110});
    // With two TMGIs the network must be known to choose one. The call returns false, yet the
    // requester is kept: it is confirmed further down without having asked again.
    EXPECT_FALSE(activate(1, first)) << "the cell is not known yet";
    EXPECT_THAT(second.listener->take({"stalled"}), ElementsAre("stalled 1"));
    report(&modem_says::cellGlobalIdNotification, "001", "01", "5");
    ASSERT_TRUE(activate(1, second));
    ASSERT_TRUE(activate(2, second));
    EXPECT_THAT(modem->active_tmgis(), ElementsAre(home, 0x02'00F110));

    forget();
    // Another cell of the same network changes nothing, and neither does a report whose network
    // code has one digit only.
    report(&modem_says::cellGlobalIdNotification, "001", "01", "6");
    report(&modem_says::cellGlobalIdNotification, "234", "1", "6");
    EXPECT_THAT(modem->seen().requests, IsEmpty());

    // Neither TMGI belongs to this network: the bearer is freed and the service stalls, but its
    // requesters stay, ready for the next change.
    report(&modem_says::cellGlobalIdNotification, "310", "410", "7");
    EXPECT_THAT(deactivations(), ElementsAre(home));
    EXPECT_THAT(first.listener->take(), ElementsAre("stalled 1"));

    report(&modem_says::cellGlobalIdNotification, "234", "15", "8");
    EXPECT_THAT(modem->active_tmgis(), ElementsAre(abroad, 0x02'00F110));
    EXPECT_THAT(first.results(), ElementsAre("confirmed 1"));
    EXPECT_THAT(second.results(), ElementsAre("confirmed 1"));

    // The cell is unchanged, but the TMGI for its network is a new one, so the service has to
    // change bearers.
    announce(1, files, {home, 0x03'32F451});
    settle();
    EXPECT_THAT(modem->active_tmgis(), ElementsAre(0x02'00F110, 0x03'32F451)) << "a new announcement moves it too";
}

/// The modem link reports the cell to the service manager until its reset: a change after shutdown moves nothing.
TEST_F(cell_change, after_shutdown_moves_no_service)
{
    start();
    announce(1, files, {home, abroad});
    report(&modem_says::cellGlobalIdNotification, "001", "01", "5");
    ASSERT_TRUE(activate(1, first));
    services->shutdown();
    forget();
    const test::capturing_log log(log_tag::ozu_service_mgr, csw::logging::level::info);
    report(&modem_says::cellGlobalIdNotification, "234", "15", "8");
    // Time for a delayed move to show itself. The modem still holds the home bearer afterwards, as
    // shutdown sent no deactivation in this time.
    clock.advance(61s);
    EXPECT_THAT(modem->seen().requests, IsEmpty());
    EXPECT_THAT(modem->active_tmgis(), ElementsAre(home));
    EXPECT_THAT(first.listener->take(), IsEmpty());
    EXPECT_TRUE(log.contains("Service manager is shut: dropping the cell update"));
}

TEST_F(cell_change, a_new_announcement_moves_a_service_with_one_tmgi_with_all_its_requesters)
{
    start();
    announce(1, files, {11});
    ASSERT_TRUE(activate(1, first));
    ASSERT_TRUE(activate(1, second));
    forget();
    // An announcement that repeats the TMGI must not disturb the running bearer.
    announce(1, files, {11});
    EXPECT_THAT(modem->seen().requests, IsEmpty());

    announce(1, files, {12});
    settle();
    EXPECT_THAT(deactivations(), ElementsAre(11));
    EXPECT_THAT(modem->active_tmgis(), ElementsAre(12));
    EXPECT_THAT(first.results(), ElementsAre("confirmed 1"));
    EXPECT_THAT(second.results(), ElementsAre("confirmed 1"));
    // Both requesters moved along with the service, so each has to leave before the new bearer is
    // freed.
    EXPECT_TRUE(deactivate(1, first));
    EXPECT_TRUE(deactivate(1, second));
    EXPECT_THAT(modem->active_tmgis(), IsEmpty());
}

/// Services 1 to `count` started on the home network's bearer, and one more announced. The modem never answers, so
/// that no join finds the bearer up and confirms every service on it again.
class shared_bearer : public service_manager_fixture
{
public:
    explicit shared_bearer(unsigned count) : _count(count)
    {
        start();
        modem->ignore(request::activate);
        // The cell must be known before the activations, as each service has two TMGIs to choose
        // from.
        report(&modem_says::cellGlobalIdNotification, "001", "01", "5");
        // One service more than is started, kept for join_and_leave. All are stored first and
        // announced by a single notice.
        for (std::uint32_t id = 1; id <= count + 1; ++id)
            put(static_cast<std::int32_t>(id), files, {home, abroad});
        discovery->notify(MONITOR_SERVICE_UPDATE);
        for (std::uint32_t id = 1; id <= count; ++id)
            services->activate(id, first.handle);
        settle();
        // However many services join, the modem is asked for their common bearer once.
        EXPECT_THAT(activations(), ElementsAre(home));
        forget();
    }

    /// The processor time of a change of the cell to `away`, the least of three, each from the home network.
    double cell_change_to(const char* away)
    {
        double least = 1e9;
        for (int round = 0; round < 3; ++round) {
            // Back to the home network, outside the timed part, so that each round moves the same
            // services off the same bearer.
            services->update("00101");
            forget();
            const double begin = thread_processor_seconds();
            services->update(away);
            least = std::min(least, thread_processor_seconds() - begin);
            EXPECT_THAT(deactivations(), ElementsAre(home));
            // The service started last stands for the rest: it has the other TMGI on 234/15 and
            // none on 310/410.
            EXPECT_EQ(services->getActiveTmgiForService(_count), std::string(away) == "23415" ? abroad : 0);
        }
        return least;
    }

    /// The other service joins the shared bearer and leaves it, a hundred times.
    double join_and_leave()
    {
        return least_thread_seconds(3, [&] {
            for (int round = 0; round < 100; ++round) {
                // The join succeeds although the bearer is still pending, and the leave frees
                // nothing, because the other services hold it.
                EXPECT_TRUE(services->activate(_count + 1, second.handle));
                EXPECT_TRUE(services->deactivate(_count + 1, second.handle));
            }
            EXPECT_THAT(deactivations(), IsEmpty());
        });
    }

    // The base class leaves this pure virtual. The tests below construct the fixture as a plain
    // object to choose its size, so the body has nothing to do.
    void TestBody() override {}

private:
    unsigned _count;
};

TEST(shared_bearer, a_cell_change_costs_what_it_moves_on_a_bearer_or_to_none)
{
    for (const char* away : {"23415", "310410"}) {
        SCOPED_TRACE(away);
        const auto change = [away](unsigned count) {
            // A new manager for each size, set up before the timing starts.
            shared_bearer held(count);
            return held.cell_change_to(away);
        };
        // Each service on the bearer has to move, so the time may rise in step with their number
        // but not faster.
        EXPECT_EQ(first_growing_size({1024, 2048, 4096}, 0.02, change, 2.5), "");
    }
}

TEST(shared_bearer, one_service_joins_and_leaves_at_a_logarithm_of_those_on_it)
{
    // Here one service moves beside thousands that stay, so the time must hardly depend on their
    // number.
    const auto beside = [](unsigned count) { return shared_bearer(count).join_and_leave(); };
    EXPECT_EQ(first_growing_size({2048, 4096, 8192}, 0.005, beside), "");
}

} // namespace
} // namespace ozu::test
