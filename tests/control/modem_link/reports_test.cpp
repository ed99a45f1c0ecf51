/*
 * Plays the modem's side of the link: the tests call the link's report and request methods
 * directly, then read the lines the listener took, the events in `packets` and the requests the
 * fake modem saw. The fixture enables the link in its constructor, so a test body starts with a
 * running link. Reading with `heard()` or calling `forget()` uses up what was recorded, so the
 * order of calls and checks matters. Waits are played out by advancing the fixture's clock. The
 * last two tests bring in real threads, to find held locks and clashes.
 */
#include "tests/control/modem_link/link_fixture.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/service_manager/fake_service_manager.h"

#include <future>
#include <thread>

namespace ozu::test {
namespace {

// Turns a plain function into an observer, so that a test can collect cell reports or run a check
// inside the call.
class cell_observer : public csw::patterns::Observer<std::string>
{
public:
    explicit cell_observer(std::function<void(const std::string&)> handle) : _handle(std::move(handle)) {}
    void update(const std::string& plmn) override { _handle(plmn); }

private:
    std::function<void(const std::string&)> _handle;
};

class modem_reports : public link_fixture
{
protected:
    modem_reports() { enable(); }

    /// Whether a report on an object of that size reaches the modem.
    bool is_sent(std::uint64_t tmgi, std::int32_t type, std::int32_t size = 1)
    {
        // Drops what came before, so that the count covers this one report. Whatever a test still
        // wants from earlier calls has to be read before.
        forget();
        link->contentDescriptionUpdate(tmgi, {{EMBMS_CONTENT_DESC_OBJECT_SIZE, size}, {25, 1}, {24, -2}}, type);
        return modem->count(request::content_description) == 1;
    }

    /// One of each report that the link takes only while it is started.
    void report_everything()
    {
        // The first test's list of ids has one entry per call here, in this order: the area report
        // is the seventh call and its id 14 the seventh entry. A call added or moved here moves
        // that list too. The values leave the radio unavailable and the coverage lost, for a test
        // that goes on afterwards to restore.
        link->activeTMGIListNotification({});
        link->availableTMGIListNotification({7});
        link->oosNotification(1, {7});
        link->broadcastCoverageNotification(OUT_OF_COVERAGE);
        link->cellGlobalIdNotification("310", "26", "77");
        link->radioStateNotification(RADIO_UNAVAILABLE);
        link->saiNotification({1}, {1}, {1});
        link->disableResponse(EMBMS_SUCCESS);
        link->activateTMGIResponse(0, 7);
        link->deactivateTMGIResponse(0, 7);
        link->activeLogPacketIDsResponse({5});
        link->signalStrengthResponse({});
        link->contentDescriptionPerObjectControl(7, 1, 1);
        link->getPLMNListResponse({"310"}, {"26"});
        link->getInterestedTMGIListRequest();
    }
};

TEST_F(modem_reports, leave_their_events_even_without_listeners_but_only_while_started)
{
    link->registerEmbmsManagerCallback(nullptr);
    report_everything();
    settle();
    EXPECT_THAT(packets.sub_packet_ids(packet_id), ElementsAre(21, 9, 9, 8, 12, 13, 14, 1, 4, 4, 16, 10, 18, 20, 22));

    // The listener is put back before the stop, so the silence checked below comes from the stop
    // and not from a missing listener.
    link->registerEmbmsManagerCallback(&listener);
    link->shutdown();
    forget();
    report_everything();
    EXPECT_THAT(heard(), IsEmpty());
    EXPECT_THAT(packets.packets(), IsEmpty());
}

TEST_F(modem_reports, an_available_list_is_passed_on_when_its_set_changes_or_it_follows_areas)
{
    link->availableTMGIListNotification({10, 20});
    EXPECT_THAT(heard(), ElementsAre("available"));
    // Lists are compared as sets: {20, 10, 20} names the same bearers as {10, 20}, so nothing is
    // passed on. The list that is kept is still the latest one as it came, with its order and
    // repeats.
    link->availableTMGIListNotification({20, 10, 20});
    EXPECT_THAT(heard(), IsEmpty());
    EXPECT_THAT(link->getAvailableTmgiList(), ElementsAre(20, 10, 20));

    // An area report raises a flag that lets the next list through although its set is the same.
    // That list lowers the flag, so the second of the two equal lists is held back.
    link->saiNotification({1, 2}, {}, {});
    settle();
    EXPECT_TRUE(link->getSaiNotificationReceived());
    link->availableTMGIListNotification({10, 20});
    link->availableTMGIListNotification({10, 20});
    EXPECT_THAT(heard(), ElementsAre("available"));
    EXPECT_FALSE(link->getSaiNotificationReceived());

    link->availableTMGIListNotification({10, 30});
    link->availableTMGIListNotification({});
    EXPECT_THAT(heard(), ElementsAre("available", "available"));
}

TEST_F(modem_reports, service_areas_are_grouped_behind_area_zero)
{
    // The second argument holds group sizes and the third the areas of the groups in one run:
    // sizes {2, 1} cut {101, 102, 205} into 101 102 and 205. A list with entries gets a zero in
    // front, even if it already begins with one, while an empty list stays empty.
    link->saiNotification({101, 102}, {2, 1}, {101, 102, 205});
    link->saiNotification({}, {2, 0, 1}, {1, 2, 3});
    link->saiNotification({0}, {1}, {0});
    link->saiNotification({}, {}, {});
    EXPECT_THAT(heard(), ElementsAre("sais [0 101 102] [[0 101 102] [0 205]]", "sais [] [[0 1 2] [] [0 3]]",
                                     "sais [0 0] [[0 0]]", "sais [] []"));

    // Numbers that do not fit together: two own areas against a whole list of one, then sizes
    // adding up to 0 and to 2 for a single area. In the last report 0xFFFFFFFF and 3 add up to 2
    // in 32 bits, the very number of areas, so a wrapped sum must not be taken for a match.
    link->saiNotification({1, 2}, {1}, {1});
    link->saiNotification({1}, {}, {1});
    link->saiNotification({1}, {1, 1}, {1});
    link->saiNotification({1}, {0xFFFFFFFF, 3}, {1, 2});
    EXPECT_THAT(heard(), IsEmpty());
    // Four reports passed on and four refused make eight: the event is logged in either case.
    EXPECT_EQ(packets.payloads(packet_id, 14).size(), 8u);
}

TEST_F(modem_reports, every_cell_report_reaches_the_observers)
{
    std::vector<std::string> plmns;
    link->attachCellPlmnObserver(std::make_shared<cell_observer>([&](const auto& plmn) { plmns.push_back(plmn); }));
    // The cells differ, but 310 and 26 give the network 31026 both times. The observer is still
    // called twice, so a repeated network must not be filtered out.
    link->cellGlobalIdNotification("310", "26", "77");
    link->cellGlobalIdNotification("310", "26", "78");
    settle();
    EXPECT_THAT(plmns, ElementsAre("31026", "31026"));
    EXPECT_EQ(link->getCellGlobalId(), "3102678");
}

TEST_F(modem_reports, the_sim_stands_in_for_a_missing_network_list)
{
    modem->configure([](auto& settings) { settings.mccs = {"310", "311"}; });
    link->getPLMNListRequest();
    clock.advance(1min);
    EXPECT_THAT(heard(), ElementsAre("plmns [310 311] [01]"));
    EXPECT_EQ(hex_of(packets.payloads(packet_id, 20).at(0).substr(10)), "00");

    modem->ignore(request::plmn_list);
    link->getPLMNListRequest();
    clock.advance(500ms);
    link->getPLMNListRequest();
    clock.advance(999ms);
    EXPECT_THAT(heard(), IsEmpty());
    clock.advance(1ms);
    link->getPLMNListResponse({"310"}, {"26"});
    EXPECT_THAT(heard(), ElementsAre("plmns [001] [001]", "plmns [310] [26]"));

    forget();
    modem->refuse(request::plmn_list, 4);
    link->getPLMNListRequest();
    EXPECT_THAT(listener.take(), ElementsAre("plmns [001] [001]"));
    clock.advance(1min);
    EXPECT_THAT(heard(), IsEmpty());
    EXPECT_THAT(packets.sub_packet_ids(packet_id), ElementsAre(5, 19, 6));
}

TEST_F(modem_reports, the_bearers_of_interest_are_the_started_ones_and_the_announcement)
{
    const auto services = std::make_shared<fake_service_manager>();
    // Repeat and order are there to be undone: the list sent is {10, 30}. After `reset()` these
    // two are gone from the list, while the announcement's 20 remains.
    services->started_tmgis = {30, 10, 30};
    manager.service_manager = services;
    link->init();
    link->start({});
    link->getInterestedTMGIListRequest();
    settle();
    activate_sdch(20);
    link->getInterestedTMGIListRequest();
    settle();
    link->reset();
    link->getInterestedTMGIListRequest();
    settle();
    EXPECT_THAT(modem->seen().interested_lists, ElementsAre(TmgiList{10, 30}, TmgiList{10, 20, 30}, TmgiList{20}));
}

TEST_F(modem_reports, object_reports_obey_the_modems_controls)
{
    EXPECT_TRUE(is_sent(7, CONTENT_DESCRIPTION_SESSION));
    EXPECT_FALSE(is_sent(7, CONTENT_DESCRIPTION_OBJECT));
    EXPECT_FALSE(is_sent(7, CONTENT_DESCRIPTION_OBJECT_STATUS));

    // Control 0 blocks, 1 passes even a size of 1, 2 passes sizes from 50000 on, and 3 blocks. 258
    // is 256 + 2 and acts like 2, so the low byte decides.
    const struct
    {
        std::int32_t control;
        std::int32_t size;
        bool sent;
    } cases[] = {{0, 90000, false}, {1, 1, true},       {2, 49999, false},
                 {2, 50000, true},  {258, 50000, true}, {3, 90000, false}};
    for (const auto& [control, size, sent] : cases) {
        SCOPED_TRACE(control);
        // Bearer 7 gets the control for objects and bearer 8 the one for status reports, with 0
        // for the other kind. The two negative checks then catch a control applied to the wrong
        // kind or bearer.
        link->contentDescriptionPerObjectControl(7, control, 0);
        link->contentDescriptionPerObjectControl(8, 0, control);
        EXPECT_EQ(is_sent(7, CONTENT_DESCRIPTION_OBJECT, size), sent);
        EXPECT_EQ(is_sent(8, CONTENT_DESCRIPTION_OBJECT_STATUS, size), sent);
        EXPECT_FALSE(is_sent(7, CONTENT_DESCRIPTION_OBJECT_STATUS, size));
        EXPECT_FALSE(is_sent(8, CONTENT_DESCRIPTION_OBJECT, size));
    }
}

TEST_F(modem_reports, a_status_report_leaves_out_the_size_and_an_empty_one_is_dropped)
{
    link->contentDescriptionPerObjectControl(7, 1, 1);
    ASSERT_TRUE(is_sent(7, CONTENT_DESCRIPTION_OBJECT));
    EXPECT_THAT(modem->seen().descriptions[0].keys, ElementsAre(22, 25, 24));
    // The size, key 22, is not sent here, though it still counts for the control's limit, as the
    // test above shows with 49999 and 50000.
    ASSERT_TRUE(is_sent(7, CONTENT_DESCRIPTION_OBJECT_STATUS));
    EXPECT_THAT(modem->seen().descriptions[0].keys, ElementsAre(25, 24));
    EXPECT_THAT(modem->seen().descriptions[0].values, ElementsAre(1, -2));

    EXPECT_FALSE(is_sent(7, 3));
    link->contentDescriptionUpdate(7, {}, CONTENT_DESCRIPTION_SESSION);
    link->contentDescriptionUpdate(7, {}, CONTENT_DESCRIPTION_OBJECT_STATUS);
    // Not empty as it arrives, but taking out both sizes leaves nothing to send.
    link->contentDescriptionUpdate(7, {{22, 1}, {22, 2}}, CONTENT_DESCRIPTION_OBJECT_STATUS);
    EXPECT_THAT(modem->seen().requests, IsEmpty());
}

TEST_F(modem_reports, group_calls_silence_the_other_bearers_while_one_is_up)
{
    activate(7);
    const auto first = activate(8, tmgi_service_type::group_call);
    const auto second = activate(9, tmgi_service_type::group_call);
    // The group call's own reports pass, and so do those on 99, a bearer that was not activated
    // here.
    EXPECT_TRUE(is_sent(8, CONTENT_DESCRIPTION_SESSION));
    EXPECT_TRUE(is_sent(99, CONTENT_DESCRIPTION_SESSION));
    link->deactivateTmgi(first);
    EXPECT_FALSE(is_sent(7, CONTENT_DESCRIPTION_SESSION));
    link->deactivateTmgi(second);
    EXPECT_TRUE(is_sent(7, CONTENT_DESCRIPTION_SESSION));
}

TEST_F(modem_reports, only_an_activated_group_call_keeps_the_other_bearers_silent)
{
    using tmgi_service_type::group_call;
    activate(7);
    // Each case starts the group calls `first` and `first + 1`, changes `first`, and ends the other one.
    const struct
    {
        const char* change;
        std::function<void(std::uint64_t first)> apply;
        bool silent; ///< whether bearer 7 stays silent after the other group call's end
    } cases[] = {
        {"none", [](std::uint64_t) {}, true},
        {"left the active list",
         [&](std::uint64_t first) {
             // The modem's list no longer names `first`, so it stops counting although nobody
             // ended it.
             link->activeTMGIListNotification({7, first + 1});
         },
         false},
        {"left it and came back",
         [&](std::uint64_t first) {
             // The loss has to take effect before the refresh, which makes `first` count again.
             link->activeTMGIListNotification({7, first + 1});
             settle();
             link->refreshTmgiActivation(first);
         },
         true},
        {"asked for again and not answered yet",
         [&](std::uint64_t first) {
             // With the modem ignoring it, the repeated request stays open, and an open request
             // does not count as an active group call. Answers are switched back on for the next
             // cases.
             modem->ignore(request::activate);
             activate(first, group_call);
             modem->answer(request::activate);
         },
         false},
        {"declined when confirmed again",
         [&](std::uint64_t first) {
             listener.keeps_activations = false;
             activate(first, group_call);
             listener.keeps_activations = true;
         },
         false},
        {"lost with the coverage", [&](std::uint64_t) { link->broadcastCoverageNotification(OUT_OF_COVERAGE); }, false},
    };
    std::uint64_t first = 10;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.change);
        const auto changed = activate(first, group_call);
        const auto other = activate(first + 1, group_call);
        each.apply(first);
        // The change has to be worked through before the other call ends, because that end is when
        // the remaining bearers are searched for an active group call.
        settle();
        link->deactivateTmgi(other);
        EXPECT_EQ(is_sent(7, CONTENT_DESCRIPTION_SESSION), !each.silent);
        link->deactivateTmgi(changed);
        EXPECT_TRUE(is_sent(7, CONTENT_DESCRIPTION_SESSION));
        // Fresh bearer numbers, 10 and 11, then 20 and 21, keep what one case leaves behind out of
        // the next.
        first += 10;
    }
}

TEST_F(modem_reports, the_end_of_a_bearer_names_each_active_group_call_and_each_bearer_only_at_debug)
{
    using tmgi_service_type::group_call;
    activate(7);
    activate(8, group_call);
    activate(9, group_call);
    const auto ended = activate(10, group_call);
    link->activeTMGIListNotification({7, 8, 10});
    settle();
    // The error pass ends 10, and the debug pass ends 11, which is activated for it. The debug
    // walk therefore meets 7, 8 and 9. Bearer 9 has the group type 3 but was left out of the
    // active list, so it is in state 3 and is not named as found.
    for (const auto level : {csw::logging::level::error, csw::logging::level::debug}) {
        SCOPED_TRACE(level);
        const capturing_log log(log_tag::ozu_embms, level);
        link->deactivateTmgi(level == csw::logging::level::debug ? activate(11) : ended);
        std::vector<std::string> walk;
        for (const std::string& line : log.messages()) {
            if (line.find("isAnyOtherGcseTmgiActive") != std::string::npos ||
                line.find("GCSE service") != std::string::npos)
                walk.push_back(line);
        }
        if (level == csw::logging::level::error)
            EXPECT_THAT(walk, ElementsAre("[ERROR] GCSE service found - TMGI :  8"));
        else
            EXPECT_THAT(walk, ElementsAre("[DEBUG] isAnyOtherGcseTmgiActive  _serviceType: 0_state: 2",
                                          "[DEBUG] isAnyOtherGcseTmgiActive  _serviceType: 3_state: 2",
                                          "[ERROR] GCSE service found - TMGI :  8",
                                          "[DEBUG] isAnyOtherGcseTmgiActive  _serviceType: 3_state: 3"));
    }
}

TEST_F(modem_reports, log_packet_ids_go_to_their_own_listener_and_a_delivery_logs_no_event)
{
    recording_embms_listener logger;
    link->registerLogPacketListener(&logger);
    // The request leaves events 15 and 16, while the delivery below reaches the modem without
    // adding a third.
    link->getActiveLogPacketIDs({5, 13});
    link->deliverLogPacket(13, "abc");
    EXPECT_THAT(heard(), IsEmpty());
    EXPECT_THAT(logger.take(), ElementsAre("packets [5 13]"));
    EXPECT_THAT(modem->seen().log_packets, ElementsAre(testing::Pair(13, "abc")));
    EXPECT_THAT(packets.sub_packet_ids(packet_id), ElementsAre(15, 16));
}

TEST_F(modem_reports, each_refusal_is_logged_under_its_request_type)
{
    // The refusals share the code 2, so the records differ in their first byte, the request type.
    // The other four bytes are the 2, low byte first.
    for (const auto kind : {request::signal_strength, request::time, request::log_packet_ids,
                            request::content_description, request::plmn_list, request::interested_list})
        modem->refuse(kind, 2);
    link->getSignalStrength();
    link->getTime();
    link->getActiveLogPacketIDs({});
    // One pair is needed, as an empty report is dropped before the modem could refuse it.
    link->contentDescriptionUpdate(7, {{2, 3}}, CONTENT_DESCRIPTION_SESSION);
    link->getPLMNListRequest();
    link->getInterestedTMGIListRequest();
    settle();
    EXPECT_THAT(refusals(), ElementsAre("04 02 00 00 00", "05 02 00 00 00", "0a 02 00 00 00", "0b 02 00 00 00",
                                        "0c 02 00 00 00", "0d 02 00 00 00"));
}

TEST_F(modem_reports, are_made_with_no_lock_held)
{
    // Each report waits for another thread to get through the link's lock; a held one hangs the test.
    std::set<std::string> kinds;
    listener.on_report = [&](const std::string& line) {
        // A separate thread is needed because a recursive lock would let the reporting thread
        // itself through.
        std::thread([&] { link->getCellGlobalId(); }).join();
        kinds.insert(line.substr(0, line.find(' ')));
    };
    link->attachCellPlmnObserver(std::make_shared<cell_observer>(listener.on_report));
    link->registerLogPacketListener(&listener);

    link->enableResponse(0, "rmnet0", 2);
    activate(7);
    link->refreshTmgiActivation(7);
    report_everything();
    // The network list is reported on three paths: the modem's answer in `report_everything()`,
    // the expired wait, for which the request has to be ignored, and a refusal. The set of kinds
    // cannot tell them apart, but a lock held on one would hang the test.
    modem->ignore(request::plmn_list);
    settle();
    link->getPLMNListRequest();
    activate(8, tmgi_service_type::group_call);
    link->radioStateNotification(RADIO_UNAVAILABLE);
    clock.advance(1min);
    modem->refuse(request::plmn_list);
    link->getPLMNListRequest();
    EXPECT_EQ(kinds, (std::set<std::string>{"31026", "active", "available", "confirmed", "coverage", "dropped",
                                            "failed", "flowing", "interface", "packets", "plmns", "retry", "sais",
                                            "signal", "stalled"}));
}

TEST_F(modem_reports, callers_the_modem_and_the_loop_may_all_run_at_once)
{
    constexpr int rounds = 60;
    params.setEMBMSStopTimerPeriodicityInMinutes(1);
    const auto use_bearer = [&](std::uint64_t tmgi, std::uint32_t type) {
        for (int round = 0; round < rounds; ++round) {
            std::uint32_t handle = 0;
            EXPECT_TRUE(link->activateTmgi(service_id, tmgi, &listener, handle, type, {1}, {}, {}));
            link->refreshTmgiActivation(tmgi);
            link->contentDescriptionUpdate(tmgi, {{22, 1}}, CONTENT_DESCRIPTION_OBJECT);
            link->getSignalStrength();
            link->getPLMNListRequest();
            link->deactivateTmgi(handle);
        }
    };
    std::future<void> threads[] = {
        std::async(std::launch::async, use_bearer, 7, tmgi_service_type::streaming),
        std::async(std::launch::async, use_bearer, 8, tmgi_service_type::group_call),
        std::async(std::launch::async,
                   [&] {
                       for (int round = 0; round < rounds; ++round) {
                           report_everything();
                           // Undoes the lost radio and coverage, so that the other threads meet
                           // both states.
                           link->radioStateNotification(RADIO_AVAILABLE);
                           link->broadcastCoverageNotification(IN_COVERAGE);
                       }
                   }),
    };
    for (auto& thread : threads) {
        // The zero wait just polls. Moving the clock meanwhile lets timers expire in the middle of
        // the threads' calls.
        while (thread.wait_for(0s) != std::future_status::ready)
            clock.advance(1s);
    }

    clock.advance(1min);
    // A further minute lets pending timers run out; -1 says that no activation is waiting to be
    // repeated.
    EXPECT_EQ(seconds_until(request::activate), -1);
    // Handles count up without gaps: two threads with 60 activations used 120, so this one gets
    // 121.
    EXPECT_EQ(activate(7), 2u * rounds + 1);
    EXPECT_TRUE(link->isTmgiActivated(7));
}

} // namespace
} // namespace ozu::test
