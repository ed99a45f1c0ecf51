/*
 * Drives a modem link through the life of its bearers, from request and answer to failure, retry,
 * lost coverage and end, against a fake modem and a clock moved by hand. A test tells the modem to
 * answer, ignore or refuse a kind of request, then calls the link or hands it an answer itself. It
 * then compares what the listener heard, what the modem was asked and which log packets were
 * written. Calls to forget() between steps keep the earlier traffic out of the later checks. Waits
 * are measured with seconds_until(), and the retry periods differ so that the number found tells
 * which one ran.
 */
#include "tests/control/modem_link/link_fixture.h"
#include "tests/support/foundation/thread_time.h"

#include <numeric>

namespace ozu::test {
namespace {

using namespace tmgi_service_type;
using lines = std::vector<std::string>;

/// The service is enabled, and each retry period has a length of its own.
class activation : public link_fixture
{
protected:
    // The first two periods are set in the constructor. The 5 and the 11 are not set in this
    // class, so they have to match what the link uses. Two equal values would let a test pass on
    // the wrong timer.
    static constexpr int streaming_retry = 2;
    static constexpr int file_retry = 3;
    static constexpr int out_of_service_retry = 5;
    static constexpr int time_out = 11;
    // What seconds_until() gives when no such request comes.
    static constexpr int never = -1;

    activation()
    {
        params.setStreamingTMGIActivationRetryTimeOut(streaming_retry);
        params.setFileDeliveryTMGIActivationRetryTimeOut(file_retry);
        enable();
    }
};

ipaddressport destination(const char* text, std::uint16_t port)
{
    ipaddress address;
    address.from_string(text);
    return {address, port};
}

TEST_F(activation, sends_the_first_64_areas_and_the_flows)
{
    // The areas run from 100 to 169, so a cut at 64 leaves 100 to 163. Distinct values show that
    // the first ones are kept, in order.
    SaiList sais(70);
    std::iota(sais.begin(), sais.end(), 100);
    std::uint32_t handle = 0;
    ASSERT_TRUE(link->activateTmgi(service_id, 7, &listener, handle, streaming, sais, {5230},
                                   {destination("239.1.2.3", 4000), destination("ff0e::9", 4001)}));
    EXPECT_EQ(handle, 1u);
    EXPECT_THAT(heard(), ElementsAre("flowing 7", "confirmed 7 0"));

    const auto sent = modem->seen().activations.at(0);
    // The call has no argument for a priority; the link supplies the 5.
    EXPECT_EQ(sent.priority, 5);
    EXPECT_EQ(sent.sais, SaiList(sais.begin(), sais.begin() + 64));
    EXPECT_THAT(sent.frequencies, ElementsAre(5230));
    // Reads the start of an address as raw bytes: four that hold 4 or 6, two of port and sixteen
    // of address. Port 4000 is 0x0fa0 and shows as a0 0f. The IPv4 address lies last byte first
    // (03 02 01 ef), while the IPv6 one keeps its written order.
    const auto image = [&](std::size_t index) {
        return hex_of({reinterpret_cast<const char*>(&sent.addresses.at(index)), 22});
    };
    EXPECT_EQ(image(0), "04 00 00 00 a0 0f 03 02 01 ef 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(image(1), "06 00 00 00 a1 0f ff 0e 00 00 00 00 00 00 00 00 00 00 00 00 00 09");
    EXPECT_EQ(sent.addresses[0].length, 4u);
    EXPECT_EQ(sent.addresses[1].length, 16u);
    // The logged size counts the 64 areas sent, at 8 bytes each, and not the 70 asked for: 38 +
    // 512 + 8 = 558.
    EXPECT_EQ(packets.payloads(packet_id, 2).at(0).size(), 38u + 8 * 64 + 8);
}

TEST_F(activation, is_sent_again_until_the_modem_answers)
{
    // Silence and refusal lead to the same 11 s wait. The request that the modem at last answers
    // also comes 11 s after the one before it, and its confirmation ends the repeats.
    modem->ignore(request::activate);
    activate(7);
    EXPECT_EQ(seconds_until(request::activate), time_out);
    modem->refuse(request::activate, 9);
    EXPECT_EQ(seconds_until(request::activate), time_out);
    // The first byte tells the kind of refusal, 08 for an activation, and the code 9 follows as
    // four bytes, lowest first.
    EXPECT_THAT(refusals(), ElementsAre("08 09 00 00 00"));
    modem->answer(request::activate);
    EXPECT_EQ(seconds_until(request::activate), time_out);
    EXPECT_EQ(seconds_until(request::activate), never);
    EXPECT_THAT(heard(), ElementsAre("flowing 7", "confirmed 7 0"));
}

TEST_F(activation, answers_decide_the_reports_and_the_retry)
{
    // Codes 2, 100 and 101 confirm the bearer just as 0 does. Codes 1, 3, 5 and 8 fail it and
    // leave the wait to its type: 2 s for a stream, 3 s for a file, no retry for a group call.
    // Codes 4, 6 and -7 stall it and bring the 5 s wait whatever the type, so even a group call is
    // retried.
    const struct
    {
        std::int32_t code;
        std::uint32_t type;
        lines reports;
        int retry;
    } cases[] = {
        {2, streaming, {"flowing 7", "confirmed 7 2"}, never},
        {100, file_delivery, {"flowing 7", "confirmed 7 100"}, never},
        {101, group_call, {"flowing 7", "confirmed 7 101"}, never},
        {1, streaming, {"failed 7 1"}, streaming_retry},
        {3, file_delivery, {"stalled 7", "failed 7 3"}, file_retry},
        {5, streaming, {"failed 7 5"}, streaming_retry},
        {8, group_call, {"failed 7 8"}, never},
        {4, streaming, {"stalled 7", "failed 7 4"}, out_of_service_retry},
        {6, file_delivery, {"stalled 7", "failed 7 6"}, out_of_service_retry},
        {-7, group_call, {"stalled 7", "failed 7 -7"}, out_of_service_retry},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.code);
        modem->answer(request::activate, expected.code);
        const auto handle = activate(7, expected.type);
        EXPECT_EQ(heard(), expected.reports);
        EXPECT_EQ(seconds_until(request::activate), expected.retry);
        // Ends the bearer so that the next case can ask for TMGI 7 again, which a stream or a file
        // may not do while a record of it exists.
        link->deactivateTmgi(handle);
        forget();
    }
}

TEST_F(activation, a_second_failure_leaves_the_retry_in_place)
{
    // Code 4 starts the 5 s wait. Two seconds later code 1 arrives, which by itself would mean 2 s
    // for a stream. The 3 s that remain show that the first wait runs on, neither replaced by 2
    // nor begun again at 5.
    modem->answer(request::activate, 4);
    activate(7);
    clock.advance(2s);
    forget();
    link->activateTMGIResponse(1, 7);
    EXPECT_THAT(heard(), ElementsAre("failed 7 1"));
    EXPECT_EQ(seconds_until(request::activate), out_of_service_retry - 2);
}

TEST_F(activation, stray_answers_change_nothing)
{
    activate(7);
    forget();
    // Two answers name a bearer that does not exist, and two come for one that is already active.
    // Not even the failure code 4 may take an active bearer down.
    link->activateTMGIResponse(0, 99);
    link->deactivateTMGIResponse(0, 99);
    link->activateTMGIResponse(4, 7);
    link->deactivateTMGIResponse(0, 7);
    EXPECT_THAT(heard(), IsEmpty());
    EXPECT_TRUE(link->isTmgiActivated(7));
    EXPECT_FALSE(link->isTmgiActivated(99));

    // The stray answers are still logged. Byte 22 of the payload carries the service handle, which
    // is 0 where no record of the TMGI exists.
    std::vector<int> service_handles;
    for (const std::string& payload : packets.payloads(packet_id, 4))
        service_handles.push_back(payload.at(22));
    EXPECT_THAT(service_handles, ElementsAre(0, 0, service_id, service_id));
}

TEST_F(activation, a_declined_one_is_retried_and_a_refused_retry_deactivates)
{
    // The modem accepts the bearer but the listener does not, so the link treats it as stalled and
    // tries again after the stream's 2 s.
    listener.keeps_activations = false;
    activate(7);
    EXPECT_THAT(heard(), ElementsAre("flowing 7", "confirmed 7 0", "stalled 7"));
    EXPECT_FALSE(link->isTmgiActivated(7));
    EXPECT_EQ(seconds_until(request::activate), streaming_retry);

    // The next retry is put to the listener, who now says no, so a deactivation goes out at the
    // moment when the activation was due. The count of two covers the first request and the one
    // accepted retry.
    listener.allows_retries = false;
    EXPECT_EQ(seconds_until(request::deactivate), streaming_retry);
    EXPECT_EQ(seconds_until(request::deactivate), time_out);
    EXPECT_EQ(modem->count(request::activate), 2u);
}

TEST_F(activation, a_set_period_serves_streams_and_restarts_any_wait)
{
    activate(7);
    // Setting a period on an active bearer starts nothing, and TMGI 99 has no record to set it on.
    // The 30 s replace the usual 2 s only when the empty active list drops the bearer.
    link->setTmgiRetryTimer(7, 30);
    link->setTmgiRetryTimer(99, 1);
    EXPECT_EQ(seconds_until(request::activate), never);
    link->activeTMGIListNotification({});
    EXPECT_EQ(seconds_until(request::activate), 30);

    modem->answer(request::activate, 4);
    activate(8, file_delivery);
    // The file bearer is in its 5 s wait, which starts anew with 20 s. That holds for this one
    // wait: the retry fails with 4 again and the next wait is back at 5 s.
    link->setTmgiRetryTimer(8, 20);
    EXPECT_EQ(seconds_until(request::activate), 20);
    EXPECT_EQ(seconds_until(request::activate), out_of_service_retry);
}

TEST_F(activation, only_a_group_call_may_be_asked_for_twice)
{
    activate(7);
    EXPECT_EQ(activate(8, group_call), 2u);

    std::uint32_t handle = 0;
    // A second request for a stream is turned down with handle 0, and the bearer that is already
    // up stays as it was.
    EXPECT_FALSE(link->activateTmgi(service_id, 7, &listener, handle, streaming, {2}, {}, {}));
    EXPECT_EQ(handle, 0u);
    EXPECT_TRUE(link->isTmgiActivated(7));

    // For a group call the same request succeeds: it returns the handle it had, 2, and sends a
    // further activation with the new lists, the third that the modem sees.
    EXPECT_TRUE(link->activateTmgi(service_id, 8, &listener, handle, group_call, {2, 3}, {9}, {}));
    EXPECT_EQ(handle, 2u);
    EXPECT_THAT(modem->seen().activations.at(2).sais, ElementsAre(2, 3));
    // The lists can be read back for a group call alone, and they are those of the latest request.
    // A stream and an unknown TMGI both give false.
    SaiList sais;
    FrequencyList frequencies;
    EXPECT_FALSE(link->getGroupCallSaiAndFreqLists(7, sais, frequencies));
    EXPECT_FALSE(link->getGroupCallSaiAndFreqLists(99, sais, frequencies));
    EXPECT_TRUE(link->getGroupCallSaiAndFreqLists(8, sais, frequencies));
    EXPECT_THAT(sais, ElementsAre(2, 3));
    EXPECT_THAT(frequencies, ElementsAre(9));
}

TEST_F(activation, a_refresh_confirms_again_or_retries_now)
{
    // Sets up one bearer in each state: 7 active, 8 failed and waiting to retry, 9 sent but
    // unanswered. The refresh confirms 7 without asking the modem, sends 8 ahead of its wait, and
    // leaves 9 and the unknown 99 alone.
    activate(7);
    modem->answer(request::activate, 4);
    activate(8);
    modem->ignore(request::activate);
    activate(9);
    forget();
    for (const std::uint64_t tmgi : {7, 8, 9, 99})
        link->refreshTmgiActivation(tmgi);
    EXPECT_THAT(heard(), ElementsAre("confirmed 7 0"));
    ASSERT_EQ(modem->count(request::activate), 1u);
    EXPECT_EQ(modem->seen().activations[0].tmgi, 8u);
}

TEST_F(activation, ends_in_any_state_but_succeeds_only_for_an_activated_bearer)
{
    const auto active = activate(7);
    modem->ignore(request::activate);
    const auto pending = activate(8);
    modem->refuse(request::deactivate, 2);
    forget();

    // The result tells whether the bearer was active, not whether the modem agreed: it refuses
    // here and the first call still returns true. The pending bearer gives false although the
    // modem is asked to end it too. The third call finds no record and sends nothing.
    EXPECT_TRUE(link->deactivateTmgi(active));
    EXPECT_FALSE(link->deactivateTmgi(pending));
    EXPECT_FALSE(link->deactivateTmgi(active));
    EXPECT_THAT(modem->seen().deactivations, ElementsAre(7, 8));
    EXPECT_THAT(packets.sub_packet_ids(packet_id), ElementsAre(3, 6));
    EXPECT_THAT(refusals(), ElementsAre("09 02 00 00 00"));
    EXPECT_EQ(seconds_until(request::activate), never);
    // The ended bearer's TMGI can be used again, under a new handle: 1 and 2 are not given out a
    // second time.
    EXPECT_EQ(activate(7), 3u);
}

TEST_F(activation, ends_without_the_modem_while_the_service_is_disabled)
{
    const auto handle = activate(7);
    link->setEmbmsDisabled();
    // With the service disabled the modem is not asked, but the record must still go. Otherwise
    // the activation further down would be turned down as a second request for the same stream.
    EXPECT_FALSE(link->deactivateTmgi(handle));
    EXPECT_EQ(modem->count(request::deactivate), 0u);
    link->enable();
    EXPECT_EQ(activate(7), 2u);
    EXPECT_TRUE(link->isTmgiActivated(7));
}

/// The shutdown disables the service, so nothing that the bearers or the network list wait for can come: their waits
/// end with it, and neither the modem nor the listener hears of them again, nor of a list asked for afterwards.
TEST_F(activation, the_shutdown_ends_what_the_bearers_and_the_network_list_wait_for)
{
    // Leaves three waits open at the shutdown: bearer 7 for its answer, bearer 8 for its retry and
    // the network list for its response.
    modem->ignore(request::activate);
    activate(7);
    modem->answer(request::activate, 1);
    activate(8);
    modem->ignore(request::plmn_list);
    link->getPLMNListRequest();
    // A retry that outlived the shutdown would be refused by the listener and turn into a
    // deactivation.
    listener.allows_retries = false;
    link->shutdown();
    forget();

    // Setting a period restarts a running wait, so this would bring bearer 8 back if its wait had
    // survived.
    link->setTmgiRetryTimer(8, 3);
    link->getPLMNListRequest();
    clock.advance(10min);
    EXPECT_THAT(heard(), IsEmpty());
    EXPECT_THAT(modem->seen().requests, IsEmpty());
}

/// The disabled service would never be asked for it, so no record waits for it, nor holds the caller.
TEST_F(activation, is_refused_after_the_shutdown_and_leaves_no_record)
{
    // Out of coverage a running link accepts a stream and holds it without asking the modem. The
    // refusals below can therefore come only from the shutdown.
    link->broadcastCoverageNotification(OUT_OF_COVERAGE);
    link->shutdown();
    forget();
    for (const auto& [tmgi, type] : {std::pair{7u, streaming}, std::pair{8u, group_call}}) {
        std::uint32_t handle = 0;
        EXPECT_FALSE(link->activateTmgi(service_id, tmgi, &listener, handle, type, {1}, {2}, {}));
        EXPECT_EQ(handle, 0u);
    }
    SaiList sais;
    FrequencyList frequencies;
    EXPECT_FALSE(link->getGroupCallSaiAndFreqLists(8, sais, frequencies));
    clock.advance(10min);
    EXPECT_THAT(heard(), IsEmpty());
    EXPECT_THAT(modem->seen().requests, IsEmpty());
}

TEST_F(activation, may_be_ended_from_inside_any_report)
{
    // Declined activations make the bearer go through all four reports: flowing, confirmed,
    // stalled and, after the wait, the question about a retry.
    listener.keeps_activations = false;
    for (const std::string trigger : {"flowing 7", "confirmed 7 0", "stalled 7", "retry 7"}) {
        SCOPED_TRACE(trigger);
        std::uint32_t handle = 0;
        // The handle is captured by reference because the callback is set before the call that
        // fills it in.
        listener.on_report = [&](const std::string& line) {
            if (line == trigger)
                link->deactivateTmgi(handle);
        };
        ASSERT_TRUE(link->activateTmgi(service_id, 7, &listener, handle, streaming, {}, {}, {}));
        clock.advance(1min);
        // Exactly one activation and one deactivation, wherever the bearer is ended: the report's
        // caller must notice on return that the bearer is gone and must not go on to stall or
        // retry it.
        EXPECT_THAT(modem->seen().requests, ElementsAre(request::activate, request::deactivate));
        forget();
    }
}

/// Lets another thread's work happen just before an activation reaches the modem.
class overtaken_modem : public fake_modem
{
public:
    std::int32_t activateTmgi(std::uint64_t tmgi, std::int32_t priority, const SaiList& sais,
                              const FrequencyList& frequencies, const std::vector<SessionAddress>& addresses) override
    {
        // The hook is emptied before it runs, so it fires once even if it leads to another
        // activation.
        if (const auto first = std::exchange(before_activation, {}))
            first();
        return fake_modem::activateTmgi(tmgi, priority, sais, frequencies, addresses);
    }

    std::function<void()> before_activation;
};

TEST_F(activation, a_bearer_ended_while_its_request_is_on_the_way_is_not_left_up_at_the_modem)
{
    // The constructor has already enabled the fixture's link with its own modem, so a second link
    // is made that connects to this one.
    const auto overtaken = std::make_shared<overtaken_modem>();
    factory->register_embms_service_interface(0, overtaken);
    const auto fresh = std::make_shared<EmbmsManagerImpl>(&manager, loop, &reports);
    manager.embms = fresh;
    fresh->init();
    fresh->start({});
    fresh->postEMBMSEnableRequest();
    settle();

    std::uint32_t handle = 0;
    overtaken->before_activation = [&] { fresh->deactivateTmgi(handle); };
    ASSERT_TRUE(fresh->activateTmgi(service_id, 7, &listener, handle, streaming, {1}, {}, {}));
    settle();
    // The first deactivation reaches the modem before the activation that it is meant to undo, and
    // the modem then brings the bearer up. The link has to send a second one when the activation
    // returns and finds the bearer ended.
    EXPECT_THAT(overtaken->seen().deactivations, ElementsAre(7, 7));
    EXPECT_THAT(overtaken->active_tmgis(), IsEmpty());
    overtaken->disconnect();
}

TEST_F(activation, a_report_may_end_the_other_bearers_of_a_walk)
{
    const std::uint32_t handles[] = {activate(7), activate(8)};
    activate(9);
    forget();
    // The report for 7 removes both 7, where the walk stands, and 8, which comes next. The walk
    // has to go on to 9 without touching either record. Later reports call this again with handles
    // that are already gone, which does nothing.
    listener.on_report = [&](const std::string&) {
        for (const auto handle : handles)
            link->deactivateTmgi(handle);
    };
    link->broadcastCoverageNotification(OUT_OF_COVERAGE);
    EXPECT_THAT(heard(), ElementsAre("stalled 7", "stalled 9", "coverage 1"));
}

TEST_F(activation, waits_out_of_coverage_and_resumes_with_it)
{
    activate(7);
    forget();
    // State 2 counts as out of coverage: the listener hears 1, while the getter returns the 2 as
    // received. The repeated report is logged, hence two packets, but the listener hears it once.
    link->broadcastCoverageNotification(static_cast<bc_coverage_state_enum>(2));
    link->broadcastCoverageNotification(static_cast<bc_coverage_state_enum>(2));
    EXPECT_THAT(heard(), ElementsAre("stalled 7", "coverage 1"));
    EXPECT_EQ(link->getBroadcastCoverageState(), 2u);
    EXPECT_THAT(packets.sub_packet_ids(packet_id), ElementsAre(8, 8));

    // The stream 8 is held in silence, whereas the group call 9 is failed at once with code 6. Of
    // the three, only 7, which had been active, is asked about a retry.
    activate(8);
    activate(9, group_call);
    clock.advance(1min);
    EXPECT_THAT(heard(), ElementsAre("failed 9 6", "retry 7"));
    EXPECT_THAT(modem->seen().requests, IsEmpty());

    // One request for each bearer suffices, and the group call that was reported as failed comes
    // up as well.
    link->broadcastCoverageNotification(IN_COVERAGE);
    clock.advance(1min);
    EXPECT_THAT(modem->active_tmgis(), ElementsAre(7, 8, 9));
    EXPECT_EQ(modem->count(request::activate), 3u);
}

TEST_F(activation, a_bearer_that_leaves_the_active_list_is_retried_by_its_type_and_service_state)
{
    // Reason 1 marks the TMGIs in its list as out of service and brings the 5 s wait, even for a
    // group call. With reason 0 the wait is also 5 s, but 7 is not reported as out of service.
    // Reasons 2 and 7 leave the wait to the type, as does a list that names only 8.
    const struct
    {
        std::uint32_t type;
        std::int32_t oos_reason;
        TmgiList oos_tmgis;
        bool named;
        int retry;
    } cases[] = {
        {streaming, 2, {7}, false, streaming_retry},
        {file_delivery, 1, {8}, false, file_retry},
        {group_call, 7, {7}, false, never},
        {streaming, 0, {7}, false, out_of_service_retry},
        {group_call, 1, {8, 7}, true, out_of_service_retry},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(&expected - cases);
        const auto handle = activate(7, expected.type);
        forget();
        link->oosNotification(expected.oos_reason, expected.oos_tmgis);
        // Bearer 7 has to be in one list before its absence from the next counts as a drop. The
        // third list lacks it as well, but it is stalled only once.
        link->activeTMGIListNotification({8, 7});
        link->activeTMGIListNotification({8});
        link->activeTMGIListNotification({8});
        EXPECT_THAT(heard(), ElementsAre("active [8 7]", "active [8]", "dropped 7", "stalled 7", "active [8]"));
        EXPECT_EQ(link->isTMGI_OOS(7), expected.named);
        EXPECT_EQ(seconds_until(request::activate), expected.retry);
        EXPECT_EQ(link->isTmgiActivated(7), expected.retry != never);
        EXPECT_FALSE(link->isTMGI_OOS(7));
        link->deactivateTmgi(handle);
    }
}

TEST_F(activation, one_bearers_start_and_end_cost_a_logarithm_of_the_bearers_held)
{
    // Out of coverage, the held bearers wait with neither a timer nor a request.
    link->broadcastCoverageNotification(OUT_OF_COVERAGE);
    std::uint64_t next_tmgi = 1;
    const auto start = [&] {
        std::uint32_t handle = 0;
        EXPECT_TRUE(link->activateTmgi(service_id, next_tmgi++, &listener, handle, streaming, {1}, {}, {}));
        return handle;
    };
    unsigned held = 0;
    // Each new bearer has the highest TMGI, the last that a walk of the records would reach.
    const auto start_and_end_beside = [&](unsigned size) {
        // Bearers stay from one size to the next, so going from 2048 to 4096 starts only 2048
        // more. The sizes must therefore rise.
        for (; held < size; ++held)
            start();
        return least_thread_seconds(3, [&] {
            for (int round = 0; round < 100; ++round)
                link->deactivateTmgi(start());
            // Keeps the modem's record of requests from growing over the timed rounds.
            modem->forget();
        });
    };
    EXPECT_EQ(first_growing_size({2048, 4096, 8192, 16384}, 0.002, start_and_end_beside), "");
}

} // namespace
} // namespace ozu::test
