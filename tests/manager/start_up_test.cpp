/*
 * Checks the way from BEGIN through INITIALIZED and STARTING to STARTED, and what makes it fail.
 * The components are initialised first, then the time service starts alone, and its report lets
 * the others start. Silent scripts stop this at a chosen point: `begin_start` sets it going,
 * `settle` lets the reports be handled, and `await_start` waits for the outcome. Some tests start
 * twice, after `stop` within one process or after `end_process`, to show what one life leaves to
 * the next.
 */
#include "foundation/common/csw/logging/events.h"
#include "foundation/common/csw/logging/log_events.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/vkosal/debug.h"
#include "tests/manager/probed_middleware.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/process_resources.h"

#include <sys/mman.h>

#include <future>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

class start_up : public probed_middleware
{
protected:
    void expect_one_failure(std::uint32_t reason)
    {
        EXPECT_EQ(ozu.manager().getFailedStateReason(), reason);
        // Stopping comes before the states are read, so a second FAILED sent late would still be
        // counted.
        ozu.stop();
        const auto states = ozu.reported().states();
        EXPECT_EQ(std::count(states.begin(), states.end(), state::FAILED), 1);
        EXPECT_EQ(states.back(), state::SHUTDOWN);
    }

    // Asks for the first loop only; the answer is false when the start-up failed before there were
    // loops.
    bool has_loops()
    {
        std::shared_ptr<csw::base::io_service> loop;
        return ozu.manager().getIOService(0, loop);
    }
};

TEST_F(start_up, initialises_in_order_and_starts_the_time_service_alone_then_the_scheduler)
{
    // The silent time service holds the start-up in STARTING, so that the moment before the other
    // starts can be looked at.
    scripts[COORDINATED_TIME_COMPONENT].start = stay_silent;
    ASSERT_TRUE(ozu.begin_start());
    ozu.settle();
    EXPECT_EQ(calls.ids("init"), probed);
    EXPECT_THAT(calls.ids("start"), ElementsAre(COORDINATED_TIME_COMPONENT));
    EXPECT_EQ(ozu.manager().getCurrentState(), state::STARTING);
    EXPECT_FALSE(ozu.manager().startup());

    component(COORDINATED_TIME_COMPONENT).setStateStarted();
    // The repeated report must not start the other components a second time.
    component(COORDINATED_TIME_COMPONENT).setStateStarted();
    ASSERT_EQ(ozu.await_start(), state::STARTED);
    // Two hours are longer than the longest start-up wait tested below, 3315 s, so a wait left
    // running would show as a failure.
    ozu.skip_time(2h);
    // Then the file session scheduler, so that it follows the database before service discovery fills it.
    id_list expected = probed;
    // The time service has id 1. From 0, 1, 2, 3 the swap makes 1, 0, 2, 3, and the scheduler then
    // moves to second place: 1, scheduler, 0, 2, 3 and so on.
    std::swap(expected[0], expected[1]);
    expected.erase(std::find(expected.begin(), expected.end(), FILE_SESSION_SCHEDULER_COMPONENT));
    expected.insert(expected.begin() + 1, FILE_SESSION_SCHEDULER_COMPONENT);
    EXPECT_EQ(calls.ids("start"), expected);
    EXPECT_THAT(ozu.reported().states(), ElementsAre(state::INITIALIZED, state::STARTED));
}

TEST_F(start_up, gives_each_component_its_loop)
{
    constexpr int none = -1;
    // Indexed by component id: component 0 runs on loop 12, and components 13 to 16 and 28 share
    // loop 2.
    const int loop_of[number_of_component_ids] = {12, 11,   16, 6, 5, 8,    8,    14,   none, 0,    4, 1,
                                                  3,  2,    2,  2, 2, none, none, none, 7,    none, 6, none,
                                                  4,  none, 13, 4, 2, none, none, 15,   17,   none, 18};
    ASSERT_EQ(ozu.start(), state::STARTED);
    for (const std::uint32_t id : probed) {
        std::shared_ptr<csw::base::io_service> loop;
        // For `none` the look-up of -1 fails and leaves `loop` null, so the next line then checks
        // that the component was given no loop.
        EXPECT_EQ(ozu.manager().getIOService(loop_of[id], loop), loop_of[id] != none);
        EXPECT_EQ(component(id).loop, loop) << id;
    }
}

/// Each loop may work 980 ms of every 990: two units of 60 ms follow each other at once, and so does a third. Were the
/// two numbers taken the other way round, one of the gaps would be a sleep of 980 ms.
TEST_F(start_up, lets_every_loop_work_most_of_each_second)
{
    using clock = std::chrono::steady_clock;
    constexpr auto work = 60ms;
    const auto busy = [work] {
        // Spins instead of sleeping, so the loop is really at work for the whole time.
        for (const auto end = clock::now() + work; clock::now() < end;) {
        }
    };
    ASSERT_EQ(ozu.start(), state::STARTED);

    struct run
    {
        clock::time_point begun;
        std::promise<clock::time_point> third;
    };
    // Sized once and never grown, because the posted work keeps references to its elements.
    std::vector<run> runs(NUMBER_OF_IOS);
    for (std::uint32_t index = 0; index < NUMBER_OF_IOS; ++index) {
        std::shared_ptr<csw::base::io_service> loop;
        ASSERT_TRUE(ozu.manager().getIOService(index, loop));
        run& run = runs[index];
        loop->post(csw::base::make_runnable("first", [&run, busy] {
            run.begun = clock::now();
            busy();
        }));
        loop->post(csw::base::make_runnable("second", busy));
        // Setting the promise also makes `begun`, written on the loop's thread, visible to the
        // test that waits for the future.
        loop->post(csw::base::make_runnable("third", [&run] { run.third.set_value(clock::now()); }));
    }
    for (std::uint32_t index = 0; index < NUMBER_OF_IOS; ++index) {
        auto third = runs[index].third.get_future();
        ASSERT_EQ(third.wait_for(30s), std::future_status::ready) << index;
        const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(third.get() - runs[index].begun);
        // Two units make 120 ms, and 500 ms are allowed for a busy machine. The limit of 620 ms
        // stays below a single sleep of 980 ms.
        EXPECT_LT(taken.count(), (2 * work + 500ms).count()) << "loop " << index;
    }
}

TEST_F(start_up, hands_every_corruption_to_every_component)
{
    // The two reports of 4 become one entry, and 9 is not handed on, so each component sees 4 and
    // 7.
    for (const auto& [id, value] : {std::pair{2, 9U}, {3, 4U}, {15, 4U}, {34, 7U}})
        scripts[id].init = [found = corruptionDetectionEnum{value}](probe& self) { self.setStateInitialized(found); };
    ASSERT_EQ(ozu.start(), state::STARTED);
    for (const std::uint32_t id : probed)
        EXPECT_THAT(component(id).corruptions_at_start,
                    ElementsAre(corruptionDetectionEnum{4}, corruptionDetectionEnum{7}));
}

TEST_F(start_up, a_repeated_report_does_not_count_for_a_missing_one)
{
    // Only the first two steps are replaced. `shutdown` keeps its default, so the fixture can
    // still be shut down.
    scripts[3] = {stay_silent, stay_silent};
    ozu.begin_start();
    // Component 2 has already reported from its own `init`. Were reports merely counted, this one
    // would stand in for component 3.
    component(2).setStateInitialized();
    ozu.settle();
    EXPECT_EQ(ozu.manager().getCurrentState(), state::BEGIN);

    component(3).setStateInitialized();
    ozu.settle();
    component(2).setStateStarted();
    // Neither the second start report of component 2 nor the late init report of component 4 may
    // count as the start of component 3.
    component(4).setStateInitialized();
    ozu.settle();
    EXPECT_EQ(ozu.manager().getCurrentState(), state::STARTING);
    EXPECT_THAT(ozu.reported().states(), ElementsAre(state::INITIALIZED));
}

TEST_F(start_up, is_not_initialized_before_its_own_init_has_finished)
{
    scripts[34].init = [&](probe& self) {
        self.setStateInitialized();
        // Makes sure the report has been handled while this `init` is still running.
        ozu.settle();
        EXPECT_THAT(ozu.reported().states(), IsEmpty());
    };
    EXPECT_EQ(ozu.start(), state::STARTED);
}

TEST_F(start_up, a_malformed_sim_fails_before_any_file_is_read)
{
    // Too short, four digits, seven digits, a letter among the digits, and empty. The cells
    // accepted elsewhere have five or six digits.
    for (const char* sim : {"31", "0010", "0010100", "00a01", ""}) {
        const capturing_binary_logger packets;
        ozu.params.simPLMN = sim;
        EXPECT_FALSE(ozu.begin_start());
        EXPECT_FALSE(has_loops());
        EXPECT_EQ(packets.sub_packet_ids(13).size(), 2U); // the SIM's status and the failure
        // These getters and calls come after a failed start, when no parameters have been read.
        // They must return their fallback values or do nothing.
        EXPECT_EQ(ozu.manager().getHttpRetryAttempts(), 0xFFFFFFFF);
        EXPECT_EQ(ozu.manager().getNetworkConstraintForADP(), "");
        EXPECT_FALSE(ozu.manager().isSIMPLMNConfigured("00101"));
        ozu.manager().networkStateUpdate("00101", false, false, true);
        ozu.manager().jsonMessageToOZU("{}");
        // Also stops the manager, which the next round needs for a start of its own.
        expect_one_failure(10018);
        EXPECT_THAT(files_below(ozu.storage.root()), IsEmpty());
    }
}

TEST_F(start_up, a_temporary_file_response_that_finds_no_socket_server_gives_up_what_it_lends)
{
    ozu.params.simPLMN = "31";
    EXPECT_FALSE(ozu.begin_start());
    const capturing_log log(log_tag::ozi_pm, csw::logging::level::error);
    // Counted after the failed start and with the log in place, so the two files below are the
    // only difference.
    const auto before = open_descriptor_count();
    const int free = ::memfd_create("free", MFD_CLOEXEC);
    const int used = ::memfd_create("used", MFD_CLOEXEC);
    ASSERT_EQ(open_descriptor_count(), before + 2);
    const auto entry = [](const char* uri, int fd) {
        return R"({"fileUri":")" + std::string(uri) + R"(","fileDescriptor":)" + std::to_string(fd) + "}";
    };
    // The message carries the descriptors as plain numbers, and ownership passes with it. The
    // manager closes them even though it can't carry the response out, so the test must not close
    // them itself.
    ozu.manager().jsonMessageToOZU(R"({"message":{"appInstanceId":"app","header":{"version":"1.0","typeId":65},)"
                                   R"("body":{"serviceId":"svc","freeList":[)" +
                                   entry("free", free) + R"(],"usedList":[)" + entry("used", used) + "]}}}");
    EXPECT_EQ(open_descriptor_count(), before);
    EXPECT_EQ(log.count("temporary-file response not carried out: its 2 files are given up"), 1U);
    expect_one_failure(10018);
}

TEST_F(start_up, an_unparsable_provisioning_file_fails)
{
    // The element is never closed, so the file can't be parsed.
    write_file(ozu.internal("provisioning_params.xml"), "<PRYLProvisioningParams");
    EXPECT_FALSE(ozu.begin_start());
    EXPECT_FALSE(has_loops());
    expect_one_failure(10006);
}

TEST_F(start_up, a_refused_carrier_change_fails)
{
    ozu.provision(carrier_section({{1, 1}}, element("allowCarrierChange", "false")));
    ASSERT_EQ(ozu.start(), state::STARTED);
    // Ends the first life as a process would end, so the second start has to learn the earlier
    // carrier from what was stored.
    ozu.end_process();

    ozu.params.simPLMN = "26201";
    EXPECT_FALSE(ozu.begin_start());
    expect_one_failure(10021);
}

TEST_F(start_up, warnings_are_passed_on)
{
    ozu.provision(carrier_section({{2, 2}}));
    ASSERT_EQ(ozu.start(), state::STARTED);
    ozu.end_process();

    ozu.provision(carrier_section({{3, 3}}));
    ASSERT_EQ(ozu.start(), state::STARTED);
    component(20).notifyWarning(4711);
    ozu.settle();
    // Only 4711 comes from a probe. The other warning is raised in the course of a start-up and so
    // stands first.
    EXPECT_THAT(ozu.reported().notices(), ElementsAre("warning 70001", "warning 4711"));
}

TEST_F(start_up, a_component_fails_it_with_its_own_reason_but_not_without_one)
{
    ASSERT_EQ(ozu.start(), state::STARTED);
    // A failure that gives no reason is ignored, and the manager stays STARTED.
    component(3).setStateFailed(OZU_NO_FAILEDSTATE_ERROR);
    ozu.settle();
    EXPECT_EQ(ozu.manager().getCurrentState(), state::STARTED);

    component(4).setStateFailed(10012);
    component(5).setStateFailed(10013); // the first reason stands
    ozu.settle();
    expect_one_failure(10012);
}

/// An expiry of a start-up wait may already be on its way when the step that it watches completes and the next wait
/// begins, or when the start-up has failed otherwise: it then changes nothing.
TEST_F(start_up, a_start_up_wait_that_runs_out_too_late_changes_nothing)
{
    // Imitates the expiry by hand, since a real timer could not be made to run out at exactly the
    // wrong moment. The C-style cast is needed because it may convert to a private base, which
    // `static_cast` may not.
    const auto expire_late = [this] {
        // What the wait timer calls: the manager's side that is private to it.
        auto& watched = (component_report_handler&)ozu.manager();
        watched.setFailedReason(10000);
        watched.setCurrentState(static_cast<std::uint32_t>(state::FAILED));
        ozu.settle();
    };
    // The time service's wait runs out as the wait for the components begins.
    scripts[3].start = stay_silent;
    ozu.begin_start();
    ozu.settle();
    expire_late();
    EXPECT_EQ(ozu.manager().getCurrentState(), state::STARTING);
    component(3).setStateStarted();

    ASSERT_EQ(ozu.await_start(), state::STARTED);
    expire_late();
    EXPECT_EQ(ozu.manager().getCurrentState(), state::STARTED);
    EXPECT_EQ(ozu.manager().getFailedStateReason(), OZU_NO_FAILEDSTATE_ERROR);
    EXPECT_THAT(ozu.reported().states(), ElementsAre(state::INITIALIZED, state::STARTED));

    component(4).setStateFailed(10012);
    ozu.settle();
    // The failure with 10012 came first, so the 10000 of the expiry must neither replace it nor
    // cause a second FAILED.
    expire_late();
    expect_one_failure(10012);
}

TEST_F(start_up, a_silent_component_fails_it_and_a_late_report_starts_nothing)
{
    struct silence
    {
        std::uint32_t id;
        bool in_init;
        std::chrono::seconds limit;
    };
    // Component 1, the time service, has a far longer limit for its start, 3315 s, than the 195 s
    // of the other steps.
    for (const auto& [id, in_init, limit] : {silence{9, true, 195s}, {1, false, 3315s}, {9, false, 195s}}) {
        // Removes the silence of the round before, which would otherwise stop this one too.
        scripts.clear();
        (in_init ? scripts[id].init : scripts[id].start) = stay_silent;
        ozu.begin_start();
        // Stops 30 s short of the limit, at 165 s for a limit of 195 s, where the manager must not
        // have failed yet. The next 30 s reach the limit.
        ozu.skip_time(limit - 30s); // the clock runs on meanwhile
        EXPECT_NE(ozu.manager().getCurrentState(), state::FAILED);
        ozu.skip_time(30s);
        ASSERT_EQ(ozu.await_start(), state::FAILED);

        // The journal runs on over the rounds, so the starts are compared with those just before
        // the late report.
        const id_list started = calls.ids("start");
        in_init ? component(id).setStateInitialized() : component(id).setStateStarted();
        ozu.settle();
        EXPECT_EQ(calls.ids("start"), started);
        EXPECT_EQ(ozu.manager().getCurrentState(), state::FAILED);
        expect_one_failure(10000);
    }
}

/// Takes the events that wait for a binary logger, and any logged while it is attached.
class waiting_events : public csw::logging::binary_logger_iface
{
public:
    /// Each packet id with the payload's version and sub packet id, in order.
    std::vector<std::pair<std::uint16_t, std::string>> taken()
    {
        struct marker : csw::logging::packet_event
        {
            marker() : packet_event(nullptr, "[MARKER]", {127, 1, 1}) {}
        };
        auto& events = *csw::logging::log_events::get_instance();
        events.set_binary_logger(this);
        // Logging something is what sends the waiting events out, so the marker itself is the last
        // entry in each result.
        csw::logging::log_event(marker()); // the waiting ones go out first
        // Detached again, so that later events wait once more.
        events.set_binary_logger(nullptr);
        return std::exchange(_ids, {});
    }

    void log_packet(std::uint16_t packet_id, std::string payload) override
    {
        // Keeps the first two bytes only, so two starts compare equal even if the rest of their
        // payloads differs.
        _ids.emplace_back(packet_id, payload.substr(0, 2));
    }

private:
    std::vector<std::pair<std::uint16_t, std::string>> _ids;
};

TEST_F(start_up, a_second_start_in_the_process_sends_no_event_that_the_first_left_waiting)
{
    waiting_events binary;
    ASSERT_EQ(ozu.start(), state::STARTED);
    ozu.settle(); // STARTED is logged after it is told
    const auto first = binary.taken();
    // The marker alone accounts for one entry, so there must be more than that to show that the
    // start logged anything.
    ASSERT_GT(first.size(), 1U);
    ozu.stop(); // its events wait: no binary logger takes them

    ASSERT_EQ(ozu.start(), state::STARTED);
    ozu.settle();
    EXPECT_EQ(binary.taken(), first);
    ozu.stop();
}

TEST_F(start_up, a_second_start_in_the_process_holds_no_table_that_the_first_held)
{
    // A store of the first life could not read a table's log, and held the table for the rest of that life.
    auto& storage = csw::base::reliable_data_storage::get_instance();
    // Both begin with the wrong answer, so the test fails if the second `init` never runs.
    bool held = true;
    bool stored = false;
    scripts[34].init = [&](probe& self) {
        storage.hold("held.table");
        self.setStateInitialized();
    };
    ASSERT_EQ(ozu.start(), state::STARTED);
    ASSERT_TRUE(storage.is_held("held.table"));
    ozu.stop();

    // The store of the next reads the log again: the table is its own to write.
    scripts[34].init = [&](probe& self) {
        // Asked inside `init`, because a hold left from the first life would have to be gone
        // before the components begin to work.
        held = storage.is_held("held.table");
        stored = storage.store("held.table", "the table");
        self.setStateInitialized();
    };
    ASSERT_EQ(ozu.start(), state::STARTED);
    EXPECT_FALSE(held);
    EXPECT_TRUE(stored);
    ozu.stop();
}

TEST_F(start_up, takes_the_log_levels_from_the_debug_file)
{
    const capturing_log log;
    // The last entry for a name wins, so `a` gets 6, and the empty entry is skipped. The doubled
    // sign in `b==4` does no harm. `c=1=2` is ignored and leaves -1, while `d=x` gives 0.
    ozu.set_debug_params(element("LogLevels", "ozu_mgr=5;a=3;;a=6;b==4;c=1=2;d=x;ozu_vkosal=4"));
    ASSERT_EQ(ozu.start(), state::STARTED);

    for (const auto& [name, level] : {std::pair{"a", 6}, {"b", 4}, {"c", -1}, {"d", 0}})
        EXPECT_EQ(csw::logging::get_logger(name)->get_level(), level) << name;
    // Follows from `ozu_vkosal=4` above, which lets medium messages through but not low ones.
    EXPECT_TRUE(vkosal_dbg_enabled(VKOSAL_MSG_TYPE_MED));
    EXPECT_FALSE(vkosal_dbg_enabled(VKOSAL_MSG_TYPE_LOW));
    EXPECT_TRUE(log.contains("Dravelon (DRV), Version : PRYL_5.2.1"));
    EXPECT_THAT(log.messages(), testing::Contains("[INFO] FDF startup Params:  config_file:config.xml "
                                                  "log_lvl:fdc_ff=2;fdc_fec=2;fdc_se=2;fdc_bsm=2;fdc_sm=2;fdc_mc"));
    EXPECT_TRUE(log.contains("ozu_manager state is modified from BEGIN to INITIALIZED"));
    ozu.stop();
}

TEST_F(start_up, log_levels_keep_to_the_levels_and_name_a_bounded_number_of_modules)
{
    // Values beyond 0 to 7 are moved to the nearer end, even those too large for 32 bits: `e`
    // becomes 7 and `i` becomes 0. `+5` is within the range and is taken as 5.
    std::string levels = "e=99999999999;f=-3;g=8;h=+5;i=-99999999999";
    for (int module = 0; module < 1000; ++module)
        levels += ";many" + std::to_string(module) + "=1";
    const capturing_log log(log_tag::ozu_mgr, csw::logging::level::error);
    ozu.set_debug_params(element("LogLevels", levels));
    ASSERT_EQ(ozu.start(), state::STARTED);

    for (const auto& [name, level] : {std::pair{"e", 7}, {"f", 0}, {"g", 7}, {"h", 5}, {"i", 0}, {"many250", 1}})
        EXPECT_EQ(csw::logging::get_logger(name)->get_level(), level) << name;
    EXPECT_EQ(log.count("LogLevels gives e the level 99999999999, outside 0 to 7, so 7 is used"), 1U);
    // One line each for `e`, `f`, `g` and `i`; `h` needs none.
    EXPECT_EQ(log.count("LogLevels gives "), 4U);
    EXPECT_EQ(log.count("LogLevels names more than 256 modules: the rest are ignored"), 1U);
    // The five names `e` to `i` and `many0` to `many250` make 256, so `many251` is the first to be
    // ignored and stays at -1, the level of a logger that was given none.
    EXPECT_EQ(csw::logging::get_logger("many251")->get_level(), -1);
    ozu.stop();
}

TEST_F(start_up, a_second_start_in_the_process_takes_no_log_level_of_the_first)
{
    ozu.set_debug_params(element("LogLevels", "ozu_sd=6;a=3"));
    ASSERT_EQ(ozu.start(), state::STARTED);
    ozu.stop();
    ozu.set_debug_params(element("LogLevels", "a=2"));
    ASSERT_EQ(ozu.start(), state::STARTED);

    // The second file doesn't name this module, so the 6 of the first start must be taken back and
    // not merely left unreplaced.
    EXPECT_EQ(csw::logging::get_logger(log_tag::ozu_sd)->get_level(), -1);
    EXPECT_EQ(csw::logging::get_logger("a")->get_level(), 2);
    EXPECT_EQ(csw::logging::get_logger(log_tag::ozu_mgr)->get_level(), csw::logging::level::error);
    ozu.stop();
}

} // namespace
} // namespace ozu::test
