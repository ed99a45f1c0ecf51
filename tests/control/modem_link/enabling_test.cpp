/*
 * Checks how a modem link enables and disables the broadcast service: version test, retries, loss
 * of the radio, rest when unused, and shutdown. The first tests script the fake modem's answers
 * and measure waits on the manual clock. The power saving ones let the service rest and look at
 * which use wakes it. The rest shut the link down at a chosen moment: from inside a modem request,
 * from inside a listener's report, or while another thread is held at a log line. They share one
 * rule: once the shutdown has begun, nothing more is reported, and the modem ends up disabled.
 */
#include "control/modem_link/embms_version.h"
#include "tests/control/modem_link/link_fixture.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/log_gate.h"

#include <thread>

namespace ozu::test {
namespace {

using enabling = link_fixture;

TEST(embms_version, needs_the_same_major_and_a_recent_minor)
{
    // A version needs three fields, major 0 and a minor of 4 or more. Leading zeros do not matter,
    // an empty field between two dots is not counted, and x passes as a major of 0. Two or four
    // fields are refused, and so is a major too large for an integer.
    for (const char* version : {"00.09.00", "0.5.3", "0.4.0", "0..10.1", "x.12.y"})
        EXPECT_TRUE(isServerVersionCompatible(version)) << version;
    for (const char* version : {"0.0.0", "0.3.99", "1.9.1", "0.10", "", "0.9.1.2", "99999999999999999999.9.1"})
        EXPECT_FALSE(isServerVersionCompatible(version)) << version;
}

TEST_F(enabling, waits_for_the_first_request_and_reports_only_a_changed_interface)
{
    clock.advance(1h);
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_INITIALIZED, COMPONENT_STARTED));
    EXPECT_THAT(modem->seen().requests, IsEmpty());

    // The second request finds the first under way or done, so the modem is connected, asked for
    // its version and enabled once.
    link->postEMBMSEnableRequest();
    link->postEMBMSEnableRequest();
    EXPECT_THAT(heard(), ElementsAre("interface lo 1"));
    EXPECT_THAT(modem->seen().requests, ElementsAre(request::connect, request::version, request::enable));
    EXPECT_THAT(packets.sub_packet_ids(packet_id), ElementsAre(7, 0, 1));

    // The answer repeats the name and index already reported, so the listener hears nothing. A
    // change of either one is enough for a new report.
    link->enableResponse(0, "lo", 1);
    link->enableResponse(0, "lo", 2);
    link->enableResponse(0, "rmnet0", 2);
    EXPECT_THAT(heard(), ElementsAre("interface lo 2", "interface rmnet0 2"));
    std::string name;
    std::uint32_t index = 0;
    link->getNetworkInterface(name, index);
    EXPECT_EQ(name, "rmnet0");
    EXPECT_EQ(index, 2u);
}

TEST_F(enabling, fails_on_an_incompatible_version)
{
    modem->configure([](auto& settings) { settings.version = "0.3.99"; });
    link->postEMBMSEnableRequest();
    EXPECT_EQ(seconds_until(request::enable), -1);
    EXPECT_EQ(modem->count(request::enable), 0u);
    EXPECT_EQ(link->getState(), COMPONENT_FAILED);
    EXPECT_EQ(link->getFailedReason(), 10010u);
}

TEST_F(enabling, fails_without_a_service_of_the_configured_type_and_then_asks_nothing)
{
    // No service of type 1 is registered with the factory, so the link fails with the same reason
    // as for a wrong version.
    params.seteMBMSServiceType(1);
    link->enable();
    EXPECT_EQ(link->getFailedReason(), 10010u);

    std::uint32_t handle = 0;
    // A failed link has no modem behind it. Each of these calls has to return without using one,
    // and the shutdown still brings the component to its final state.
    EXPECT_FALSE(link->activateTmgi(1, 7, &listener, handle, 0, {}, {}, {}));
    EXPECT_FALSE(link->deactivateTmgi(1));
    link->getSignalStrength();
    link->getPLMNListRequest();
    link->getActiveLogPacketIDs({5});
    link->deliverLogPacket(5, "x");
    link->contentDescriptionUpdate(7, {{1, 2}}, CONTENT_DESCRIPTION_SESSION);
    link->shutdown();
    EXPECT_EQ(link->getState(), COMPONENT_SHUT);
    clock.advance(1min);
    EXPECT_THAT(modem->seen().requests, IsEmpty());
    EXPECT_THAT(heard(), IsEmpty());
}

TEST_F(enabling, gives_a_refusing_modem_six_requests_and_stays_open_to_later_ones)
{
    // The first request and five retries, a second apart, make six. When they have run out the
    // component is still started, because a refused request is not an error answer.
    modem->refuse(request::enable, 3);
    link->postEMBMSEnableRequest();
    for (int retry = 0; retry < 5; ++retry)
        EXPECT_EQ(seconds_until(request::enable), 1);
    EXPECT_EQ(seconds_until(request::enable), -1);
    EXPECT_EQ(refusals(), std::vector<std::string>(6, "06 03 00 00 00"));
    EXPECT_EQ(link->getState(), COMPONENT_STARTED);

    // A later request goes out once, the seventh in all, and gets no retries of its own. The
    // return of the radio, on the other hand, starts a new attempt after 2 s.
    link->postEMBMSEnableRequest();
    EXPECT_EQ(seconds_until(request::enable), -1);
    EXPECT_EQ(modem->count(request::enable), 7u);

    link->radioStateNotification(RADIO_UNAVAILABLE);
    link->radioStateNotification(RADIO_AVAILABLE);
    EXPECT_EQ(seconds_until(request::enable), 2);

    modem->answer(request::enable);
    link->postEMBMSEnableRequest();
    EXPECT_THAT(heard(), ElementsAre("interface lo 1"));
}

TEST_F(enabling, is_asked_for_again_once_the_retries_after_the_radio_have_run_out)
{
    enable();
    modem->refuse(request::enable);
    link->radioStateNotification(RADIO_UNAVAILABLE);
    link->radioStateNotification(RADIO_AVAILABLE);
    clock.advance(1min);
    EXPECT_EQ(modem->count(request::enable), 6u);

    // A bearer's activation asks for the service again if it is not enabled, so used-up retries do
    // not block it for good.
    modem->answer(request::enable);
    activate(7);
    EXPECT_EQ(modem->count(request::enable), 7u);
    EXPECT_TRUE(link->isTmgiActivated(7));
}

TEST_F(enabling, fails_after_six_error_answers_in_a_row)
{
    // Requests at 0, 1, 2 and 3 s get the error and the one at 4 s succeeds, five in all.
    modem->answer(request::enable, 2);
    link->postEMBMSEnableRequest();
    clock.advance(3s);
    modem->answer(request::enable);
    clock.advance(1min);
    EXPECT_EQ(modem->count(request::enable), 5u);

    forget();
    modem->answer(request::enable, 2);
    // The count of errors starts from zero after the success. Were the four earlier ones kept, the
    // second error would already fail the link. Now requests go out at 0 to 5 s, so it is still
    // started at 4.999 s and fails with the sixth error.
    link->enable();
    clock.advance(4999ms);
    EXPECT_EQ(link->getState(), COMPONENT_STARTED);
    clock.advance(1min);
    EXPECT_EQ(modem->count(request::enable), 6u);
    EXPECT_EQ(link->getFailedReason(), 10019u);
}

TEST_F(enabling, sends_nothing_for_an_expiry_that_an_answer_overtook)
{
    modem->refuse(request::enable);
    link->postEMBMSEnableRequest();
    settle();
    // The refusal has set a retry for one second later. The answer is handed in before that second
    // is up, so the expiry finds the service enabled and must not send again.
    link->enableResponse(0, "lo", 1);
    clock.jump(1s);
    clock.advance(1min);
    EXPECT_EQ(modem->count(request::enable), 1u);
}

TEST_F(enabling, stalls_bearers_without_the_radio_and_enables_again_two_seconds_after_its_return)
{
    enable();
    activate(7);
    forget();
    // None of these five reports stalls the bearer or starts an enable, though three of them are
    // logged.
    for (const int ignored : {4, 100, 0, -1, 0})
        link->radioStateNotification(static_cast<radio_state_enum>(ignored));
    EXPECT_EQ(seconds_until(request::enable), -1);
    EXPECT_THAT(heard(), IsEmpty());
    EXPECT_THAT(packets.sub_packet_ids(packet_id), ElementsAre(13, 13, 13));

    link->radioStateNotification(RADIO_UNAVAILABLE_ALIAS);
    EXPECT_THAT(heard(), ElementsAre("stalled 7"));
    link->radioStateNotification(RADIO_AVAILABLE_ALIAS);
    // Coverage is reported within the two seconds before the service is enabled again. The bearer
    // must wait for that, so the enable comes before the activation.
    link->broadcastCoverageNotification(IN_COVERAGE);
    EXPECT_EQ(seconds_until(request::enable), 2);
    EXPECT_THAT(modem->seen().requests, ElementsAre(request::enable, request::activate));
    EXPECT_THAT(heard(), ElementsAre("coverage 0", "flowing 7", "confirmed 7 0"));
}

TEST_F(enabling, rescues_a_bearer_whose_coverage_returned_while_the_radio_was_away)
{
    enable();
    link->broadcastCoverageNotification(OUT_OF_COVERAGE);
    settle();
    activate(7);
    // The bearer was waiting for coverage, which comes back while the radio is away, so nothing
    // can be sent then. When the radio returns, the enable has to pick the bearer up, as no
    // further coverage report will come.
    link->radioStateNotification(RADIO_UNAVAILABLE);
    link->broadcastCoverageNotification(IN_COVERAGE);
    EXPECT_EQ(seconds_until(request::activate), -1);

    link->radioStateNotification(RADIO_AVAILABLE);
    EXPECT_EQ(seconds_until(request::activate), 2);
    EXPECT_TRUE(link->isTmgiActivated(7));
}

TEST_F(enabling, stays_enabled_without_a_stop_timer)
{
    enable();
    link->deactivateTmgi(activate_sdch(7));
    EXPECT_EQ(seconds_until(request::disable), -1);
    EXPECT_EQ(modem->count(request::disable), 0u);
}

TEST_F(enabling, reports_a_refused_disable_at_shutdown_and_stops_retrying)
{
    // The refused enable leaves a retry waiting, which the shutdown has to stop. The refused
    // disable does not keep the component from shutting. It is logged as kind 07 with the code -1,
    // hence the four ff bytes.
    modem->refuse(request::enable);
    modem->refuse(request::disable, -1);
    enable();
    link->shutdown();
    EXPECT_EQ(link->getState(), COMPONENT_SHUT);
    EXPECT_THAT(packets.sub_packet_ids(packet_id), ElementsAre(0, 6));
    EXPECT_THAT(refusals(), ElementsAre("07 ff ff ff ff"));
    EXPECT_EQ(seconds_until(request::enable), -1);
}

TEST_F(enabling, sends_nothing_for_an_answer_that_comes_after_the_shutdown)
{
    modem->ignore(request::enable);
    link->postEMBMSEnableRequest();
    settle();
    std::uint32_t handle = 0;
    // This bearer waits for the enable answer. When the answer comes after the shutdown, it must
    // neither send nor report the bearer.
    ASSERT_TRUE(link->activateTmgi(service_id, 7, &listener, handle, tmgi_service_type::streaming, {}, {}, {}));
    forget();
    link->shutdown();
    link->enableResponse(0, "lo", 1);
    settle();
    EXPECT_THAT(modem->seen().requests, ElementsAre(request::disable));
    EXPECT_THAT(listener.take(), IsEmpty());
}

class power_saving : public link_fixture
{
protected:
    // The tests below find this 20 served as 20 seconds of quiet.
    power_saving() { params.setEMBMSStopTimerPeriodicityInMinutes(20); }

    /// Leaves the service connected, disabled and on demand.
    void rest()
    {
        enable();
        clock.advance(20s);
        forget();
    }
};

TEST_F(power_saving, disables_after_that_many_quiet_seconds)
{
    enable();
    // Each use starts the 20 s anew. Had the first timer run on, the service would have been
    // disabled 5 s after the second use.
    clock.advance(15s);
    link->postEMBMSEnableRequest();
    clock.advance(15s);
    link->getSignalStrength();
    EXPECT_EQ(seconds_until(request::disable), 20);

    // An active bearer stops the timer, and its end starts the full 20 s, not what was left.
    const auto handle = activate(7);
    EXPECT_TRUE(link->isTmgiActivated(7));
    EXPECT_EQ(seconds_until(request::disable), -1);
    link->deactivateTmgi(handle);
    EXPECT_EQ(seconds_until(request::disable), 20);
}

TEST_F(power_saving, keeps_the_service_for_a_bearer_that_waits_for_coverage)
{
    rest();
    link->broadcastCoverageNotification(OUT_OF_COVERAGE);
    settle();
    const auto handle = activate(7);
    // The service is enabled for the bearer although there is no coverage, and it is not disabled
    // while the bearer is held.
    EXPECT_EQ(modem->count(request::enable), 1u);
    EXPECT_EQ(seconds_until(request::disable), -1);
    link->deactivateTmgi(handle);
    EXPECT_EQ(seconds_until(request::disable), 20);
}

TEST_F(power_saving, enables_for_an_announcement_and_disables_right_after_it)
{
    rest();
    // On demand, the end of the announcement disables the service without the 20 s. There is no
    // second connect, since the rest left the link connected, but the version is asked for again.
    link->deactivateTmgi(activate_sdch(7));
    EXPECT_THAT(modem->seen().requests, ElementsAre(request::version, request::enable, request::activate,
                                                    request::deactivate, request::disable));
}

TEST_F(power_saving, returns_to_on_demand_when_only_the_announcement_is_left)
{
    rest();
    const auto announcement = activate_sdch(7);
    // The end of bearer 8 starts no timer, because the announcement still needs the service. When
    // that ends too, the disable follows at once, as on demand.
    link->deactivateTmgi(activate(8));
    EXPECT_EQ(seconds_until(request::disable), -1);
    link->deactivateTmgi(announcement);
    EXPECT_EQ(modem->count(request::disable), 1u);
}

TEST_F(power_saving, enables_for_a_second_user_that_comes_during_an_announcement)
{
    rest();
    activate_sdch(7);
    // The service goes down under the announcement, so bearer 8 needs a second enable before it
    // can come up.
    link->setEmbmsDisabled();
    activate(8);
    EXPECT_EQ(modem->count(request::enable), 2u);
    EXPECT_TRUE(link->isTmgiActivated(8));
}

TEST_F(power_saving, enables_for_a_signal_request_and_then_sends_it_once)
{
    rest();
    activate_sdch(7);
    link->setEmbmsDisabled();
    forget();
    modem->configure([](auto& settings) { settings.signal_strength = {0, {1, 2}, {3.5}, {}, {1}, {7}}; });
    link->getSignalStrength();
    EXPECT_THAT(heard(), ElementsAre("signal [1 2] [3.5] [7]"));

    // The signal request waited for the service and was sent when the enable was answered. A
    // second answer must not send it again.
    link->enableResponse(0, "lo", 1);
    settle();
    EXPECT_THAT(modem->seen().requests, ElementsAre(request::version, request::enable, request::signal_strength));
}

/// The shutdown disables the service for good: neither a late use nor the end of the last bearers wakes it or disables
/// it again, nor waits to.
TEST_F(power_saving, after_the_shutdown_nothing_enables_or_disables_it_again)
{
    rest();
    const auto announcement = activate_sdch(7);
    link->shutdown();
    forget();
    // Tries each way to wake the service in turn: an enable request, a direct enable, the end of
    // the last bearer and a new bearer.
    link->postEMBMSEnableRequest();
    link->enable();
    link->deactivateTmgi(announcement);
    std::uint32_t handle = 0;
    link->activateTmgi(service_id, 8, &listener, handle, tmgi_service_type::streaming, {}, {}, {});
    link->deactivateTmgi(handle);
    clock.advance(1min);
    EXPECT_THAT(modem->seen().requests, IsEmpty());
}

/// The same in interactive mode, where the end of the last bearer would start the stop timer.
TEST_F(power_saving, the_end_of_a_bearer_after_the_shutdown_waits_for_no_rest)
{
    enable();
    const auto handle = activate(7);
    link->shutdown();
    forget();
    link->deactivateTmgi(handle);
    EXPECT_EQ(seconds_until(request::disable), -1);
}

/// A modem at which the link is shut down while one of its requests is there, before the request is taken.
class shut_midway_modem : public fake_modem
{
public:
    std::string getVersion() override
    {
        // The shutdown runs before the fake modem notes this request, so the disable stands ahead
        // of it in the list of requests.
        shut(request::version);
        return fake_modem::getVersion();
    }

    std::int32_t getPLMNListRequest() override
    {
        shut(request::plmn_list);
        return fake_modem::getPLMNListRequest();
    }

    std::int32_t enable() override
    {
        shut(request::enable);
        return fake_modem::enable();
    }

    /// Runs `after_disable` once the modem has taken the disable.
    std::int32_t disable() override
    {
        // The modem notes the disable first and the hook runs after it, while the link is still
        // inside its shutdown. The hook is emptied before it is called, so a further disable does
        // not run it again.
        const std::int32_t result = fake_modem::disable();
        if (after_disable)
            std::exchange(after_disable, {})();
        return result;
    }

    /// Runs `after_activate` once the modem has taken the activation.
    std::int32_t activateTmgi(std::uint64_t tmgi, std::int32_t priority, const SaiList& sais,
                              const FrequencyList& frequencies, const std::vector<SessionAddress>& addresses) override
    {
        const std::int32_t result = fake_modem::activateTmgi(tmgi, priority, sais, frequencies, addresses);
        if (after_activate)
            std::exchange(after_activate, {})();
        return result;
    }

    // None of the overridden requests is a connect, so with this value nothing is shut down until
    // a test picks a kind.
    request during = request::connect;
    std::shared_ptr<EmbmsManagerImpl> link;
    std::function<void()> after_disable;
    std::function<void()> after_activate;

private:
    void shut(request kind)
    {
        // The modem lets go of the link as it makes the call, so one shut_during() gives one
        // shutdown.
        if (kind == during)
            std::exchange(link, {})->shutdown();
    }
};

/// What the request would have led to after the modem took it is neither sent nor reported.
class shut_midway : public link_fixture
{
protected:
    // Takes the place of the fixture's modem before the link first connects. These tests must look
    // at `midway`, as the fixture's `modem` sees no request.
    shut_midway() { factory->register_embms_service_interface(0, midway); }
    ~shut_midway() override { midway->disconnect(); }

    void shut_during(request kind)
    {
        midway->during = kind;
        midway->link = link;
    }

    /// Forgets what came before; the listener then shuts the link down from inside the report that it notes as `line`.
    void shut_on_hearing(std::string line)
    {
        // The fixture's forget() does not clear this modem's record, so it is cleared separately.
        forget();
        midway->forget();
        // The line is copied into the callback, which runs long after this call has returned.
        listener.on_report = [this, line](const std::string& heard) {
            if (heard == line)
                link->shutdown();
        };
    }

    const std::shared_ptr<shut_midway_modem> midway = std::make_shared<shut_midway_modem>();
};

TEST_F(shut_midway, an_enable_request_asks_nothing_more)
{
    // Had the enable gone out, the refusal would also have led to retries within the minute.
    midway->refuse(request::enable);
    shut_during(request::version);
    link->postEMBMSEnableRequest();
    clock.advance(1min);
    EXPECT_THAT(midway->seen().requests, ElementsAre(request::connect, request::disable, request::version));
    EXPECT_EQ(link->getState(), COMPONENT_SHUT);
}

/// The shut component is not failed by a version that the modem gave as the shutdown came.
TEST_F(shut_midway, an_incompatible_version_fails_nothing)
{
    midway->configure([](auto& settings) { settings.version = "0.3.99"; });
    shut_during(request::version);
    link->postEMBMSEnableRequest();
    clock.advance(1min);
    EXPECT_EQ(reports.states().back(), COMPONENT_SHUT);
    EXPECT_THAT(midway->seen().requests, ElementsAre(request::connect, request::disable, request::version));
}

/// The shutdown meets an enable request on its way to the modem, either side of the disable: the disable comes last.
TEST_F(shut_midway, an_enable_request_leaves_the_service_disabled)
{
    shut_during(request::enable);
    link->postEMBMSEnableRequest();
    settle();
    // The first disable is made inside the enable request and precedes it at the modem, which then
    // takes the enable. The second disable undoes that.
    EXPECT_THAT(midway->seen().requests,
                ElementsAre(request::connect, request::version, request::disable, request::enable, request::disable));
}

TEST_F(shut_midway, an_enable_retry_arms_no_further_retry)
{
    midway->refuse(request::enable);
    link->postEMBMSEnableRequest();
    settle();
    // Set only after the first request has been refused, so the shutdown meets the retry.
    shut_during(request::enable);
    const capturing_log log(log_tag::ozu_embms);
    clock.advance(1min);
    // One expiry is logged and no more, although this retry is refused as well. The modem did not
    // take the enable, so no second disable has to follow it.
    EXPECT_EQ(log.count(" expired. Sending request #"), 1u);
    EXPECT_THAT(midway->seen().requests,
                ElementsAre(request::connect, request::version, request::enable, request::disable, request::enable));
}

TEST_F(shut_midway, an_enable_asked_for_as_the_modem_takes_its_disable_sends_nothing)
{
    enable();
    midway->forget();
    // The link is already shutting down but has not returned from the modem's disable, the moment
    // at which an enable could still slip through.
    midway->after_disable = [this] { link->enable(); };
    link->shutdown();
    settle();
    EXPECT_THAT(midway->seen().requests, ElementsAre(request::disable));
}

TEST_F(shut_midway, a_bearer_retried_as_the_modem_takes_its_disable_sends_nothing)
{
    enable();
    midway->ignore(request::activate);
    activate(7);
    midway->forget();
    // Moves the clock past the bearer's 11 s wait in the middle of the shutdown, so that its
    // repeat falls due there.
    midway->after_disable = [this] { clock.advance(10min); };
    link->shutdown();
    clock.advance(10min);
    EXPECT_THAT(midway->seen().requests, ElementsAre(request::disable));
}

TEST_F(shut_midway, a_refused_network_list_is_not_answered_with_the_sim_network)
{
    enable();
    midway->forget();
    midway->refuse(request::plmn_list);
    // The shutdown comes before the refusal gets back to the link, whose usual substitute answer
    // must then not be given.
    shut_during(request::plmn_list);
    link->getPLMNListRequest();
    clock.advance(1min);
    EXPECT_THAT(heard(), IsEmpty());
    EXPECT_THAT(midway->seen().requests, ElementsAre(request::disable, request::plmn_list));
}

/// A report of the modem that the loop takes up while the shutdown disables the service: it passes the test of the
/// link's state, which is still started, and meets the shutdown after it.
struct late_report
{
    const char* name;
    void (*report)(EmbmsManagerImpl& link);
    bool answers_the_activation = true; ///< false: the modem leaves bearer 7 activating, for the report to answer
};

// GoogleTest finds this by argument-dependent lookup and shows the name instead of the object's
// bytes.
void PrintTo(const late_report& report, std::ostream* out)
{
    *out << report.name;
}

class report_as_the_link_shuts : public shut_midway, public testing::WithParamInterface<late_report>
{};

/// Nobody hears of it, nothing of it is kept, and the modem is asked nothing more.
TEST_P(report_as_the_link_shuts, is_dropped)
{
    if (!GetParam().answers_the_activation)
        midway->ignore(request::activate);
    // Without a registered listener the log packets would go unheard whether or not they were
    // dropped.
    link->registerLogPacketListener(&listener);
    enable();
    activate(7);
    midway->forget();
    listener.take();
    // The report is only queued here. The settle() in the hook makes the loop handle it while the
    // shutdown is waiting for the modem's disable.
    GetParam().report(*link);
    midway->after_disable = [this] { settle(); };
    link->shutdown();
    clock.advance(10min);
    EXPECT_THAT(heard(), IsEmpty());
    // The bearer keeps the state it had before the report: active in the cases where the modem
    // answered, and not active where the dropped report was the answer itself.
    EXPECT_EQ(link->isTmgiActivated(7), GetParam().answers_the_activation);
    EXPECT_FALSE(link->isTMGI_OOS(7));
    EXPECT_FALSE(link->getSaiNotificationReceived());
    EXPECT_THAT(link->getAvailableTmgiList(), IsEmpty());
    EXPECT_EQ(link->getCellGlobalId(), "");
    EXPECT_THAT(midway->seen().requests, ElementsAre(request::disable));
}

// Each report carries something that a check above would show if it were taken: the empty active
// list would drop bearer 7, the out of service one would mark it, and the lists and the cell id
// would come back from their getters.
INSTANTIATE_TEST_SUITE_P(
    reports, report_as_the_link_shuts,
    testing::Values(late_report{"sai", [](auto& link) { link.saiNotification({5}, {1}, {5}); }},
                    late_report{"out of service", [](auto& link) { link.oosNotification(1, {7}); }},
                    late_report{"active list", [](auto& link) { link.activeTMGIListNotification({}); }},
                    late_report{"available list", [](auto& link) { link.availableTMGIListNotification({9}); }},
                    late_report{"cell id", [](auto& link) { link.cellGlobalIdNotification("001", "01", "9"); }},
                    late_report{"activation answer", [](auto& link) { link.activateTMGIResponse(0, 7); }, false},
                    late_report{"network list", [](auto& link) { link.getPLMNListResponse({"001"}, {"01"}); }},
                    late_report{"signal strength", [](auto& link) { link.signalStrengthResponse({}); }},
                    late_report{"log packets", [](auto& link) { link.activeLogPacketIDsResponse({5}); }}));

/// The listener declines the bearer and shuts the link down from inside the confirmation.
TEST_F(shut_midway, a_confirmation_declined_as_the_link_shuts_stalls_nothing)
{
    enable();
    midway->ignore(request::activate);
    activate(7);
    shut_on_hearing("confirmed 7 0");
    listener.keeps_activations = false;
    link->activateTMGIResponse(0, 7);
    clock.advance(10min);
    listener.on_report = nullptr;
    // A declined confirmation otherwise brings a stall and a retry. Neither may follow here.
    EXPECT_THAT(heard(), ElementsAre("flowing 7", "confirmed 7 0"));
    EXPECT_THAT(midway->seen().requests, ElementsAre(request::disable));
}

/// The listener refuses the retry and shuts the link down from inside the question.
TEST_F(shut_midway, a_retry_refused_as_the_link_shuts_asks_nothing_more)
{
    enable();
    activate(7);
    link->broadcastCoverageNotification(OUT_OF_COVERAGE);
    shut_on_hearing("retry 7");
    // A refused retry normally sends a deactivation, so the lone disable shows that the link looks
    // at its state again after the listener returns.
    listener.allows_retries = false;
    clock.advance(10min);
    listener.on_report = nullptr;
    EXPECT_THAT(heard(), ElementsAre("retry 7"));
    EXPECT_THAT(midway->seen().requests, ElementsAre(request::disable));
}

/// A report that tells the listener or the modem of each bearer in turn, for bearers 7 and 8.
struct bearer_walk
{
    enum service_state
    {
        enabled,
        enabled_out_of_coverage,
        enabling ///< the bearers wait for the answer
    };

    // The fields give the state to prepare, the report to make and the traces expected from it.
    const char* name;
    service_state before;
    void (*report)(EmbmsManagerImpl& link);
    std::vector<std::string> heard; ///< what the listener hears, the call that shuts the link included
    std::vector<request> requests;  ///< what the modem is asked from the report on
    const char* walked;             ///< the line of a bearer that the walk reaches only after the shutdown
};

void PrintTo(const bearer_walk& walk, std::ostream* out)
{
    *out << walk.name;
}

/// The link is shut down from inside the first call that the report makes to the listener or the modem.
class walk_as_the_link_shuts : public shut_midway, public testing::WithParamInterface<bearer_walk>
{
protected:
    void prepare()
    {
        if (GetParam().before == bearer_walk::enabling) {
            // The enable is left unanswered, so the bearers started afterwards are held until the
            // report under test answers it.
            midway->ignore(request::enable);
            link->postEMBMSEnableRequest();
            settle();
            return;
        }
        enable();
        if (GetParam().before == bearer_walk::enabled_out_of_coverage)
            link->broadcastCoverageNotification(OUT_OF_COVERAGE);
        settle();
    }

    void shut_once()
    {
        // Sets the flag before the call, so that a report made from within the shutdown does not
        // shut the link again.
        if (!std::exchange(shut, true))
            link->shutdown();
    }

    const capturing_log log{log_tag::ozu_embms};
    bool shut = false;
};

/// No bearer after the shutdown is stalled, sent or reported, nor is the report's end.
TEST_P(walk_as_the_link_shuts, goes_no_further)
{
    prepare();
    activate(7);
    activate(8);
    forget();
    midway->forget();
    // Both ways out of the link are hooked, and whichever the report takes first does the
    // shutdown.
    listener.on_report = [this](const std::string&) { shut_once(); };
    midway->after_activate = [this] { shut_once(); };
    GetParam().report(*link);
    clock.advance(10min);
    listener.on_report = nullptr;
    EXPECT_THAT(heard(), testing::ElementsAreArray(GetParam().heard));
    EXPECT_THAT(midway->seen().requests, testing::ElementsAreArray(GetParam().requests));
    // An unheard bearer may still have been handled, since reports are suppressed after the
    // shutdown. Only the log shows that the walk did not reach it.
    EXPECT_EQ(log.count(GetParam().walked), 0u);
}

// Where the walk itself makes the first call, for bearer 7, the line looked for names 8. The
// active list and the enable answer are reported to the listener before their walks begin, so
// there not even 7 may be reached. The return of coverage calls the modem first, which is why
// nothing is heard.
INSTANTIATE_TEST_SUITE_P(
    walks, walk_as_the_link_shuts,
    testing::Values(bearer_walk{"active list",
                                bearer_walk::enabled,
                                [](auto& link) { link.activeTMGIListNotification({}); },
                                {"active []"},
                                {request::disable},
                                "tmgi: 7 is deactivated by modem"},
                    bearer_walk{"coverage lost",
                                bearer_walk::enabled,
                                [](auto& link) { link.broadcastCoverageNotification(OUT_OF_COVERAGE); },
                                {"stalled 7"},
                                {request::disable},
                                "STALLED tmgi 8"},
                    bearer_walk{"radio lost",
                                bearer_walk::enabled,
                                [](auto& link) { link.radioStateNotification(RADIO_UNAVAILABLE); },
                                {"stalled 7"},
                                {request::disable},
                                "STALLED tmgi 8"},
                    bearer_walk{"coverage back",
                                bearer_walk::enabled_out_of_coverage,
                                [](auto& link) { link.broadcastCoverageNotification(IN_COVERAGE); },
                                {},
                                {request::activate, request::disable},
                                "ACTIVATING tmgi  8"},
                    bearer_walk{"enable answer",
                                bearer_walk::enabling,
                                [](auto& link) { link.enableResponse(0, "lo", 1); },
                                {"interface lo 1"},
                                {request::disable},
                                "TMGI: 7 is in activating state"}));

/// A report that has passed the test of the link's state is held at a line that it logs next, on a thread of its own,
/// while the shutdown runs.
class report_midway : public link_fixture
{
protected:
    void hold_as_the_link_shuts(const char* line, const char* tag)
    {
        log_gate gate(line, tag, true);
        // The loop runs on its own thread and stops at the gate in the middle of the report, past
        // the test of the state. The shutdown then runs to its end on this thread before the gate
        // opens.
        std::thread reporting([this] { loop->run(); });
        const bool held = gate.closed();
        link->shutdown();
        gate.open();
        reporting.join();
        // Checked only after the join: a failed assertion returns from here, and destroying a
        // thread that can still be joined ends the program.
        ASSERT_TRUE(held);
    }

    void radio_as_the_link_shuts(radio_state_enum state)
    {
        // Empties the loop first, so that the report is what the other thread takes up.
        settle();
        link->radioStateNotification(state);
        hold_as_the_link_shuts("received radio state notification with state ", log_tag::ozu_embms);
    }

    /// Held at the text of the answer's event.
    void enable_answer_as_the_link_shuts(std::int32_t code)
    {
        settle();
        link->enableResponse(code, "lo", 1);
        hold_as_the_link_shuts("EMBMS_ENABLE_RESPONSE_EVENT", log_tag::kordi_log_events);
    }

    const capturing_log log{log_tag::ozu_embms};
};

TEST_F(report_midway, a_loss_of_the_radio_stalls_no_bearer)
{
    enable();
    activate(7);
    forget();
    radio_as_the_link_shuts(RADIO_UNAVAILABLE);
    clock.advance(10min);
    EXPECT_THAT(heard(), IsEmpty());
    EXPECT_THAT(modem->seen().requests, ElementsAre(request::disable));
}

TEST_F(report_midway, a_loss_of_coverage_stalls_no_bearer_and_is_not_reported)
{
    enable();
    activate(7);
    forget();
    link->broadcastCoverageNotification(OUT_OF_COVERAGE);
    hold_as_the_link_shuts("BROADCAST_COVERAGE_EVENT", log_tag::kordi_log_events);
    clock.advance(10min);
    EXPECT_THAT(heard(), IsEmpty());
    EXPECT_THAT(modem->seen().requests, ElementsAre(request::disable));
}

TEST_F(report_midway, a_return_of_the_radio_waits_to_enable_nothing)
{
    enable();
    link->radioStateNotification(RADIO_UNAVAILABLE);
    forget();
    radio_as_the_link_shuts(RADIO_AVAILABLE);
    clock.advance(1min);
    // After a shutdown the modem would not be asked even if the 2 s wait ran out. The log line
    // tells whether that wait was started at all.
    EXPECT_EQ(log.count("Calling enable now!!"), 0u);
    EXPECT_THAT(modem->seen().requests, ElementsAre(request::disable));
}

TEST_F(report_midway, an_enable_answer_sends_nothing_that_waited_for_it)
{
    modem->ignore(request::enable);
    link->postEMBMSEnableRequest();
    settle();
    // The service is not enabled yet, so the bearer is held for the answer, which would otherwise
    // send it.
    activate(7);
    forget();
    enable_answer_as_the_link_shuts(0);
    clock.advance(10min);
    EXPECT_THAT(heard(), IsEmpty());
    EXPECT_THAT(modem->seen().requests, ElementsAre(request::disable));
}

TEST_F(report_midway, an_enable_error_after_the_last_retry_fails_nothing)
{
    modem->refuse(request::enable, 3);
    link->postEMBMSEnableRequest();
    // Uses up the retries, so that the error answer has none left to fall back on. The last state
    // must still be the shut one, not a failure.
    clock.advance(1min);
    forget();
    enable_answer_as_the_link_shuts(2);
    clock.advance(1min);
    EXPECT_EQ(reports.states().back(), COMPONENT_SHUT);
    EXPECT_THAT(modem->seen().requests, ElementsAre(request::disable));
}

TEST(service_factory, keeps_the_latest_implementation_of_each_type_until_it_is_removed)
{
    recording_component_callback reports;
    embms_service_factory factory(nullptr, &reports);
    const auto first = std::make_shared<fake_modem>();
    const auto second = std::make_shared<fake_modem>();
    factory.register_embms_service_interface(0, first);
    factory.register_embms_service_interface(0, second);
    // Registering a second implementation of the same type releases the first, so the test holds
    // the only reference.
    EXPECT_EQ(first.use_count(), 1);

    factory.init();
    factory.start({});
    factory.shutdown();
    factory.reset();
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_INITIALIZED, COMPONENT_STARTED, COMPONENT_SHUT));
    // Neither the shutdown and reset nor the removal of another type touches what is registered
    // for type 0. After its own removal, the lookup gives null.
    factory.remove_embms_service_interface(1);
    EXPECT_EQ(factory.get_embms_service_interface(0), second);
    factory.remove_embms_service_interface(0);
    EXPECT_EQ(factory.get_embms_service_interface(0), nullptr);
}

} // namespace
} // namespace ozu::test
