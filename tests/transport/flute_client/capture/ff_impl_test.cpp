#include "tests/support/fec/fake_agent.h"
#include "tests/support/file_repair/fake_file_repair.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/transport/flute_client/capture/recording_receiver.h"
#include "transport/flute_client/capture/ff_impl.h"
#include "transport/flute_client/interface/fdc_notification_interface.h"
#include "transport/flute_client/interface/fdc_utils.h"
#include "transport/flute_client/interface/task_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

namespace fdc::ff {
namespace {

using fec::OperationalStateEnum;
using ozu::test::fake_agent;
using strings = std::vector<std::string>;

class capture_layer : public testing::Test
{
protected:
    capture_layer()
    {
        layer->register_notification(receiver);
        layer->set_file_repair(file_repair);
    }

    static el_id element(std::uint32_t handle, std::uint64_t toi = 7)
    {
        el_id id;
        id._handle = handle;
        id._tsi = 3;
        ipaddress group;
        group.from_string("239.1.1.1");
        id._channel = ipaddressport(group, 4000);
        id.toi_list = {toi};
        return id;
    }

    /// Captures and lets the loop run; returns the new agent.
    std::shared_ptr<fake_agent> capture(const el_id& id)
    {
        layer->capture(id, capture_data_rate, capture_fraction, id._mount_point_type);
        loop->run();
        return factory->agent(id._handle);
    }

    void cancel(const el_id& id, std::uint32_t reason)
    {
        layer->cancel(id, reason);
        loop->run();
    }

    /// Takes an agent through a whole broadcast reception.
    static void receive(fake_agent& agent)
    {
        for (const auto state : {OperationalStateEnum::WAITING_FOR_FDCP, OperationalStateEnum::COLLECT,
                                 OperationalStateEnum::RESOLVE, OperationalStateEnum::DECODE})
            agent.move_to(state);
    }

    strings results() { return std::exchange(receiver->lines, {}); }

    /// The element of `handle` on the card "sd" is captured, its agent writes a symbol file, and the card goes: the
    /// element and the symbol file that its download left there.
    std::pair<el_id, std::string> lost_with_the_card(std::uint32_t handle)
    {
        el_id on_card = element(handle);
        on_card._mount_point_type = csw::base::file::MOUNT_EXTERNAL;
        on_card._mount_point = "sd";
        const auto lost = capture(on_card);
        const std::string symbols = fdc::utils::symbol_file_path(on_card, lost->directory);
        ozu::test::write_file(symbols, "symbols");
        cancel(on_card, EXTERNAL_DRIVE_UNMOUNTED);
        lost->complete_deactivation();
        return {on_card, symbols};
    }

    ozu::test::manual_clock clock;
    ozu::test::fake_params_manager params;
    ozu::test::temp_storage storage;
    ozu::test::capturing_log log{ozu::log_tag::fdc_ff};
    const std::string scratch = storage.path("scratch/");
    const std::shared_ptr<ozu::test::manual_loop> loop = ozu::test::manual_loop::create();
    const std::shared_ptr<ozu::test::fake_agent_factory> factory = std::make_shared<ozu::test::fake_agent_factory>();
    const std::shared_ptr<ozu::test::fake_file_repair> file_repair = std::make_shared<ozu::test::fake_file_repair>();
    const std::shared_ptr<recording_receiver> receiver = std::make_shared<recording_receiver>();
    std::unique_ptr<ff_interface> layer = std::make_unique<ff_impl>(
        ff_handles{loop, nullptr, {{{csw::base::file::MOUNT_INTERNAL, ""}, scratch}}, factory}, 180);
};

TEST_F(capture_layer, reports_an_object_once_whole_and_drops_its_agent_after_the_last_cancel)
{
    const el_id id = element(1);
    const auto agent = capture(id);
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->directory, scratch);
    EXPECT_EQ(agent->commands, (strings{"activate", "start 50000 200"}));
    EXPECT_TRUE(layer->check_capture(id));

    agent->transfer_length = 5000;
    agent->encoding_symbol_length = 1400;
    agent->calculated_md5 = "9e107d9d372bb6826bd81d3542a419d6";
    agent->last_esi = 3;
    receive(*agent);
    agent->move_to(OperationalStateEnum::COMPLETED);
    EXPECT_EQ(results(), (strings{"description 1 5000 1400", "decoding 1",
                                  "complete 1 " + scratch +
                                      "/1 5000 text/plain 9e107d9d372bb6826bd81d3542a419d6 "
                                      "repaired 0 esi 3"}));
    EXPECT_EQ(agent->published,
              (std::vector{ozu::file_download_state::in_progress, ozu::file_download_state::complete}));
    EXPECT_FALSE(layer->handle_cancel(id)) << "completed";

    cancel(id, CANCEL_AFTER_CAPTURE_COMPLETE);
    EXPECT_EQ(agent->last_command(), "deactivate 11");
    EXPECT_FALSE(layer->check_capture(id));
    EXPECT_TRUE(layer->handle_cancel(id));

    agent->complete_deactivation();
    EXPECT_EQ(factory->alive(), 1u) << "only the test holds it";
    EXPECT_TRUE(results().empty());
}

TEST_F(capture_layer, starts_a_capture_once_and_only_with_a_receiver)
{
    layer->unregister_notification();
    layer->capture(element(1), capture_data_rate, capture_fraction, 0);
    layer->cancel(element(1), CANCEL_OR_CLEANUP);
    EXPECT_EQ(loop->pending(), 0u);
    EXPECT_TRUE(log.contains("capture: callback is null!"));
    EXPECT_TRUE(log.contains("cancel: callback is null!"));

    layer->register_notification(receiver);
    el_id same = element(1, 8);
    same._mount_point = "other";
    same._temp_fd = 5;
    layer->capture(element(1), capture_data_rate, capture_fraction, 0);
    capture(same);
    EXPECT_EQ(factory->made(), 1u);
    EXPECT_EQ(log.count("capture already ongoing/pending el_id: 1"), 1u);
    EXPECT_EQ(factory->agent(1)->get_el_id().first_toi(), 7u) << "the first capture goes on unchanged";
    EXPECT_EQ(log.count("Entering capture"), 3u); // the refused one too
    EXPECT_EQ(log.count("Leaving handle_capture"), 2u);

    el_id other_md5 = element(1);
    other_md5._md5 = "1B2M2Y8AsgTpgAmY7PhCfg==";
    capture(other_md5);
    EXPECT_EQ(log.count("capture already ongoing/pending el_id: 1"), 1u) << "another object";
    EXPECT_TRUE(layer->check_capture(other_md5));
    EXPECT_EQ(factory->made(), 1u) << "the handle's agent stays";

    capture(element(2));
    EXPECT_EQ(factory->made(), 2u);
    layer->unregister_notification();
    EXPECT_FALSE(layer->check_capture(element(1)));
}

TEST_F(capture_layer, writes_a_few_lines_a_second_at_the_level_of_errors_however_many_captures_begin)
{
    // A sender that repeats its files begins a capture each time: one ERROR line pair each would flood the log.
    for (std::uint32_t handle = 1; handle <= 40; ++handle)
        capture(element(handle));
    EXPECT_EQ(factory->made(), 40u);
    EXPECT_EQ(log.count("el_id : "), 2 * flute::line_budget::default_lines_per_second) << "the layer's and its agent's";
    clock.advance(std::chrono::seconds(1));
    capture(element(41));
    EXPECT_EQ(log.count("el_id : 41mount point type 0 mount point name :  (and 32 more such lines left out)"), 2u);
}

TEST_F(capture_layer, takes_the_steps_of_each_cancel_reason)
{
    struct reason_case
    {
        std::uint32_t reason;
        strings steps;
        bool still_ongoing;
        std::size_t repairs_cancelled;
    };
    const reason_case cases[] = {
        {CANCEL_OR_CLEANUP, {"deactivate 11"}, false, 1},
        {FDT_EXPIRY, {"pause 1", "resume 0"}, true, 0},
        {BROADCAST_END, {"pause 1"}, true, 0},
        {EXTERNAL_DRIVE_UNMOUNTED, {"pause 1", "deactivate 17"}, false, 1},
        {CANCEL_AFTER_CAPTURE_COMPLETE, {"deactivate 11"}, false, 1},
        {7, {"deactivate 11"}, true, 1}, // ends the agent, but not the capture
    };
    std::uint32_t handle = 10;
    for (const auto& [reason, steps, still_ongoing, repairs_cancelled] : cases) {
        SCOPED_TRACE(reason);
        const el_id id = element(++handle);
        const auto agent = capture(id);
        file_repair->cancelled.clear();
        cancel(id, reason);
        EXPECT_EQ(strings(agent->commands.begin() + 2, agent->commands.end()), steps);
        EXPECT_EQ(layer->check_capture(id), still_ongoing);
        EXPECT_EQ(file_repair->cancelled.size(), repairs_cancelled);
    }

    cancel(element(99), CANCEL_AFTER_CAPTURE_COMPLETE);
    EXPECT_FALSE(log.contains("el_id:99CANCEL_AFTER_CAPTURE_COMPLETE")) << "never captured";
    cancel(element(99), FDT_EXPIRY);
    EXPECT_FALSE(log.contains("Repairing failed")) << "no repair was asked for what nothing captures";
    cancel(element(99), BROADCAST_END);
    EXPECT_TRUE(log.contains("el_id:99BROADCAST_END from FF_da"));
}

TEST_F(capture_layer, an_fdt_expiry_after_a_cancel_that_ended_the_agent_is_logged_as_the_cancel)
{
    const el_id id = element(20);
    const auto agent = capture(id);
    cancel(id, 7); // ends the agent, but not the capture
    log.clear();
    cancel(id, FDT_EXPIRY);
    EXPECT_FALSE(log.contains("Repairing failed"));
    EXPECT_EQ(log.count(" has been cancelled: its repair is dropped"), 1u);
    EXPECT_EQ(agent->commands.back(), "deactivate 11") << "nothing resumes the ended agent";
}

TEST_F(capture_layer, keeps_a_file_only_while_it_is_resolved_decoded_or_complete)
{
    const el_id id = element(1);
    const auto agent = capture(id);
    for (std::uint32_t state = 0; state <= 10; ++state) {
        agent->current = static_cast<OperationalStateEnum>(state);
        EXPECT_EQ(layer->handle_cancel(id), state < 5 || state > 7) << state;
    }
    EXPECT_TRUE(layer->handle_cancel(element(2))) << "not ongoing";
}

TEST_F(capture_layer, finishes_an_object_after_the_broadcast_ended_once_it_is_refreshed)
{
    const el_id id = element(1);
    const auto agent = capture(id);
    receive(*agent);
    agent->current = OperationalStateEnum::COLLECT;
    results();

    cancel(id, BROADCAST_END);
    agent->move_to(OperationalStateEnum::REPAIRABLE);
    EXPECT_EQ(results(), strings{"error 18 1 repaired 0"});
    EXPECT_TRUE(layer->check_capture(id)) << "18 is not final";

    const el_id renewed = element(1, 9);
    EXPECT_TRUE(layer->refresh_registered_element(renewed));
    EXPECT_FALSE(layer->refresh_registered_element(element(2)));
    EXPECT_EQ(strings(agent->commands.end() - 2, agent->commands.end()), (strings{"update_el_id 9", "resume 1"}));
    agent->move_to(OperationalStateEnum::COLLECT);
    agent->move_to(OperationalStateEnum::RESOLVE);
    agent->move_to(OperationalStateEnum::COMPLETED);
    const strings seen = results();
    ASSERT_EQ(seen.size(), 2u) << "no second description";
    EXPECT_EQ(seen[0], "decoding 1");
    EXPECT_EQ(seen[1].rfind("complete 1 ", 0), 0u);
}

TEST_F(capture_layer, tells_that_an_object_loaded_from_before_a_restart_is_incomplete_and_goes_on_receiving_it)
{
    // Started during its broadcast, the agent finds the symbols that it stored before, too few: the pause that
    // follows the load makes it REPAIRABLE, which is told, and it goes back to reception while the broadcast goes on.
    const el_id id = element(1);
    const auto agent = capture(id);
    agent->activation = fec::activation_state::STARTED;
    agent->move_to(OperationalStateEnum::LOADING);
    agent->move_to(OperationalStateEnum::LOADED);
    EXPECT_EQ(agent->last_command(), "pause 0");
    agent->activation = fec::activation_state::PAUSED;
    agent->move_to(OperationalStateEnum::REPAIRABLE);
    EXPECT_EQ(results(), strings{"error 18 1 repaired 0"});
    EXPECT_EQ(agent->last_command(), "resume 1");
    agent->move_to(OperationalStateEnum::COLLECT);
    agent->move_to(OperationalStateEnum::RESOLVE);
    agent->move_to(OperationalStateEnum::COMPLETED);
    const strings seen = results();
    ASSERT_EQ(seen.size(), 2u) << testing::PrintToString(seen);
    EXPECT_EQ(seen[1].rfind("complete 1 ", 0), 0u);

    // Its broadcast ends before the pause after the load has taken effect, or had ended before the load: either way
    // it waits for repair, as an object whose broadcast ended does.
    const auto ended = capture(element(2));
    ended->activation = fec::activation_state::STARTED;
    ended->move_to(OperationalStateEnum::LOADING);
    ended->move_to(OperationalStateEnum::LOADED);
    cancel(element(2), BROADCAST_END);
    ended->activation = fec::activation_state::PAUSED;
    ended->move_to(OperationalStateEnum::REPAIRABLE);
    const auto late = capture(element(3));
    late->activation = fec::activation_state::PAUSED;
    late->move_to(OperationalStateEnum::LOADING);
    late->move_to(OperationalStateEnum::LOADED);
    late->move_to(OperationalStateEnum::REPAIRABLE);
    EXPECT_EQ(results(), (strings{"error 18 2 repaired 0", "error 18 3 repaired 0"}));
    EXPECT_EQ(ended->last_command(), "pause 1");
    EXPECT_EQ(late->last_command(), "pause 0");
}

class repair : public capture_layer
{
protected:
    /// An agent that the FDT expiry has sent to file repair.
    std::shared_ptr<fake_agent> repairing(std::uint32_t handle = 1)
    {
        const auto agent = capture(element(handle));
        receive(*agent);
        agent->move_to(OperationalStateEnum::REPAIRABLE);
        cancel(element(handle), FDT_EXPIRY);
        EXPECT_EQ(agent->last_command(), "resume 0");
        agent->move_to(OperationalStateEnum::REPAIRING);
        results();
        return agent;
    }

    /// The whole file fetched to a path for `agent`, or for the one that the repair holds.
    static ozu::FileRepairResponseMessage whole_file(const std::string& location,
                                                     csw::base::shared_ptr<AgentFileRepairInterface> agent = {})
    {
        ozu::FileRepairResponseMessage whole;
        whole.success = true;
        whole.entireFileDownloaded = true;
        whole.fileLocation = location;
        whole.agent = std::move(agent);
        return whole;
    }
};

TEST_F(repair, hands_the_agent_to_file_repair_and_completes_it_with_the_repaired_symbols)
{
    const auto agent = repairing();
    ASSERT_EQ(file_repair->requests.size(), 1u);
    EXPECT_EQ(file_repair->requests[0].request->fec_agent, agent);

    agent->report_first_repaired_symbol();
    loop->run();
    EXPECT_EQ(agent->published.back(), ozu::file_download_state::in_progress);

    ozu::FileRepairResponseMessage done;
    done.success = true;
    file_repair->respond(done);
    EXPECT_EQ(loop->pending(), 0u) << "the symbols are in the agent already";
    agent->repair_attempted = true;
    agent->move_to(OperationalStateEnum::RESOLVE);
    agent->move_to(OperationalStateEnum::COMPLETED);
    const strings seen = results();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[1].find("repaired 1"), std::string::npos);
}

TEST_F(repair, completes_an_object_with_the_whole_file_that_was_fetched)
{
    const auto agent = repairing();
    ozu::FileRepairResponseMessage whole;
    whole.success = true;
    whole.entireFileDownloaded = true;
    whole.fileLocation = storage.path("fetched");
    whole.calculatedMD5 = "d41d8cd98f00b204e9800998ecf8427e";
    file_repair->respond(whole);
    EXPECT_TRUE(results().empty()) << "carried onto the loop first";
    loop->run();
    EXPECT_EQ(results(), strings{"decoding 1"});
    EXPECT_EQ(agent->last_command(), "deactivate_entire_file " + whole.fileLocation);

    agent->object_path = whole.fileLocation;
    agent->calculated_md5 = whole.calculatedMD5;
    agent->move_to(OperationalStateEnum::COMPLETED);
    EXPECT_EQ(results(), strings{"complete 1 " + whole.fileLocation +
                                 " 0 text/plain d41d8cd98f00b204e9800998ecf8427e repaired 0 esi 0"});
}

TEST_F(repair, gives_the_object_up_when_the_repair_fails_or_there_is_no_file_repair)
{
    const auto agent = repairing();
    file_repair->respond({});
    loop->run();
    EXPECT_EQ(agent->last_command(), "deactivate 16");
    agent->capture_error = error_code::capture_failed;
    agent->move_to(OperationalStateEnum::FAILED);
    EXPECT_EQ(results(), strings{"error 20 1 repaired 0"});

    layer->set_file_repair(nullptr);
    const auto unrepaired = repairing(2);
    EXPECT_EQ(unrepaired->last_command(), "deactivate 16") << "at once";
    EXPECT_EQ(file_repair->requests.size(), 1u);
}

TEST_F(repair, drops_a_response_that_comes_too_late)
{
    const auto first = repairing(1);
    const auto second = repairing(2);

    // The first element has a new agent by the time its old repair fails.
    cancel(element(1), CANCEL_OR_CLEANUP);
    first->complete_deactivation();
    const auto successor = capture(element(1));
    ASSERT_NE(successor, first);
    file_repair->requests[0].callback->fileRepairResponse({false, 16, false, {}, {}, first});
    loop->run();
    EXPECT_EQ(successor->last_command(), "start 50000 200");

    // The layer is gone by the time the second repair ends.
    layer.reset();
    file_repair->respond({});
    loop->run();
    EXPECT_EQ(second->last_command(), "shutdown");
}

TEST_F(repair, a_late_answer_that_no_cancel_dropped_is_not_logged_as_a_cancel)
{
    struct late
    {
        const char* name;
        std::uint32_t reason; ///< what ended the first agent
        bool gone;            ///< the first agent has gone, and a new one captures the element
        const char* line;
    };
    const std::vector<late> cases = {
        {"replaced by a new agent", CANCEL_OR_CLEANUP, true, " has a new agent: the repair answer for its earlier one"},
        {"ending under a waiting capture", EXTERNAL_DRIVE_UNMOUNTED, false, " is ending while a new capture waits"},
    };
    std::uint32_t handle = 0;
    for (const late& late : cases) {
        SCOPED_TRACE(late.name);
        const el_id id = element(++handle);
        const auto first = repairing(handle);
        cancel(id, late.reason);
        if (late.gone)
            first->complete_deactivation();
        capture(id);
        log.clear();
        file_repair->requests.back().callback->fileRepairResponse(whole_file(storage.path("fetched"), first));
        loop->run();
        EXPECT_EQ(log.count(" has been cancelled"), 0u);
        EXPECT_EQ(log.count(late.line), 1u);
        EXPECT_FALSE(log.contains("Repairing failed"));
        results();
    }
}

TEST_F(repair, deletes_the_whole_file_fetched_for_a_capture_that_has_gone)
{
    struct gone
    {
        const char* name;
        bool deactivated; ///< the agent has reported its end, and its entry is gone too
        bool successor;   ///< a new capture of the element has its own agent
        bool kept;
    };
    const std::vector<gone> cases = {
        {"cancelled", false, false, false},
        {"deactivated", true, false, false},
        {"replaced by a new capture", true, true, true},
    };
    std::uint32_t handle = 0;
    for (const gone& gone : cases) {
        SCOPED_TRACE(gone.name);
        const auto agent = repairing(++handle);
        cancel(element(handle), CANCEL_OR_CLEANUP);
        if (gone.deactivated)
            agent->complete_deactivation();
        const auto successor = gone.successor ? capture(element(handle)) : nullptr;
        const std::string fetched = storage.path("file_repair/fr_entire_file_" + std::to_string(handle));
        ozu::test::write_file(fetched, "the whole file");
        ozu::FileRepairResponseMessage whole;
        whole.success = true;
        whole.entireFileDownloaded = true;
        whole.fileLocation = fetched;
        file_repair->respond(whole);
        loop->run();
        EXPECT_EQ(ozu::test::path_exists(fetched), gone.kept);
        EXPECT_NE(agent->last_command(), "deactivate_entire_file " + fetched);
        EXPECT_EQ(results(), strings{});
        if (!successor)
            continue;
        // The new agent completes by broadcast: the file that it never took goes with it.
        receive(*successor);
        successor->move_to(OperationalStateEnum::COMPLETED);
        cancel(element(handle), CANCEL_AFTER_CAPTURE_COMPLETE);
        EXPECT_TRUE(ozu::test::path_exists(fetched)) << "until the agent has gone";
        successor->complete_deactivation();
        EXPECT_FALSE(ozu::test::path_exists(fetched));
        results();
    }
}

TEST_F(repair, deletes_at_shutdown_the_whole_file_that_a_gone_capture_left_under_a_new_agent_s_name)
{
    const auto old = repairing(1);
    cancel(element(1), CANCEL_OR_CLEANUP);
    old->complete_deactivation();
    const auto successor = capture(element(1));
    const std::string fetched = storage.path("file_repair/fr_entire_file_1");
    ozu::test::write_file(fetched, "the whole file");
    file_repair->requests[0].callback->fileRepairResponse(whole_file(fetched, old));
    loop->run();
    ASSERT_TRUE(ozu::test::path_exists(fetched)) << "held for the new agent";

    loop->stop();
    layer->shutdown();
    EXPECT_FALSE(ozu::test::path_exists(fetched)) << "nobody would take it at the next start";
    EXPECT_EQ(successor->last_command(), "shutdown");
}

/// Whether the repair answers before the delivery client's loop stops, so that the stop drops the answer waiting
/// there, or after it.
class repair_at_the_stop : public repair, public testing::WithParamInterface<bool>
{};

TEST_P(repair_at_the_stop, deletes_the_whole_file_of_an_answer_that_the_loop_dropped)
{
    const auto agent = repairing(1);
    const std::string fetched = storage.path("file_repair/fr_entire_file_1");
    ozu::test::write_file(fetched, "the whole file");
    if (!GetParam())
        loop->stop();
    file_repair->respond(whole_file(fetched));
    loop->stop();
    EXPECT_FALSE(ozu::test::path_exists(fetched)) << "nobody would take it";
    EXPECT_NE(agent->last_command(), "deactivate_entire_file " + fetched);
    layer->shutdown();
}

INSTANTIATE_TEST_SUITE_P(answers, repair_at_the_stop, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& answered) {
                             return answered.param ? "before_the_stop" : "after_the_stop";
                         });

TEST_F(repair, a_new_agent_keeps_the_whole_file_that_its_own_repair_fetched_under_the_name_an_old_one_left)
{
    const auto old = repairing(1);
    cancel(element(1), CANCEL_OR_CLEANUP);
    old->complete_deactivation();
    const auto successor = repairing(1);
    ASSERT_NE(successor, old);
    const std::string fetched = storage.path("file_repair/fr_entire_file_1");
    ozu::test::write_file(fetched, "the whole file");
    file_repair->requests[0].callback->fileRepairResponse(whole_file(fetched, old)); // the old repair's, late
    loop->run();
    file_repair->respond(whole_file(fetched, old)); // the new agent's own, under the same name
    loop->run();
    EXPECT_EQ(successor->last_command(), "deactivate_entire_file " + fetched);
    successor->complete_deactivation();
    EXPECT_TRUE(ozu::test::path_exists(fetched)) << "the agent's own, to do with as it does";
}

TEST_F(capture_layer, fails_a_capture_whose_mount_it_does_not_know)
{
    el_id id = element(1);
    id._mount_point_type = csw::base::file::MOUNT_EXTERNAL;
    id._mount_point = "sd";
    EXPECT_FALSE(capture(id));
    EXPECT_EQ(results(), strings{"error 20 1 repaired 0"});
    EXPECT_TRUE(log.contains(" did not find mount pnt: sd"));
    EXPECT_FALSE(log.contains(" not found")) << "a capture that failed at once is not started";
    EXPECT_FALSE(log.contains("[ERROR] size of agent map"));

    factory->refuse = true;
    EXPECT_FALSE(capture(element(2)));
    EXPECT_EQ(results(), strings{"error 20 2 repaired 0"});
}

TEST_F(capture_layer, gives_each_registered_mount_a_scratch_directory)
{
    storage.add_mount("sd1");
    storage.add_mount("sd2");
    layer->update_mount_points();
    for (const char* const name : {"sd1", "sd2"}) {
        el_id id = element(name[2] == '1' ? 1 : 2);
        id._mount_point_type = csw::base::file::MOUNT_EXTERNAL;
        id._mount_point = name;
        const auto agent = capture(id);
        ASSERT_TRUE(agent) << name;
        EXPECT_EQ(agent->directory.back(), '/');
        EXPECT_EQ(agent->directory.find(storage.path("mounts/") + name), 0u) << agent->directory;
        EXPECT_TRUE(ozu::test::path_exists(agent->directory));
    }
}

TEST_F(capture_layer, deletes_the_symbols_left_on_a_storage_that_went_once_the_download_has_moved_or_expired)
{
    const std::string card = storage.add_mount("sd");
    layer->update_mount_points();
    const auto lose_card = [&](std::uint32_t handle) {
        const std::string symbols = lost_with_the_card(handle).second;
        EXPECT_TRUE(ozu::test::path_exists(symbols)) << "the loss keeps them";
        return symbols;
    };
    const auto lose_card_then_move = [&](std::uint32_t handle) {
        const std::string symbols = lose_card(handle);
        capture(element(handle)); // the download starts again on another storage
        return symbols;
    };

    el_id resumed = element(3);
    resumed._mount_point_type = csw::base::file::MOUNT_EXTERNAL;
    resumed._mount_point = "sd";
    // The download lost with the card starts nowhere else; the card comes back, and its service resumes the same
    // element there: the symbols it collected are its own again.
    const std::string kept = lose_card(3);
    layer->update_mount_points();
    EXPECT_TRUE(ozu::test::path_exists(kept)) << "the download may resume on the card";
    ASSERT_TRUE(capture(resumed));
    EXPECT_EQ(ozu::test::read_file(kept), "symbols");

    // A download lost with the card that never resumes: its file goes when its FDT entry expires.
    el_id ended = element(4);
    ended._mount_point_type = csw::base::file::MOUNT_EXTERNAL;
    ended._mount_point = "sd";
    const std::string expired = lose_card(4);
    layer->update_mount_points();
    EXPECT_TRUE(ozu::test::path_exists(expired));
    cancel(ended, FDT_EXPIRY);
    EXPECT_FALSE(ozu::test::path_exists(expired));

    // The card comes back while the moved download goes on.
    const std::string first = lose_card_then_move(1);
    layer->update_mount_points();
    EXPECT_FALSE(ozu::test::path_exists(first));

    // The moved download ends while the card is away, and its FDT entry expires once the card is back.
    const std::string second = lose_card_then_move(2);
    const std::string away = card + ".away";
    ASSERT_EQ(::rename(card.c_str(), away.c_str()), 0);
    csw::base::file::forget_mount_points();
    cancel(element(2), CANCEL_AFTER_CAPTURE_COMPLETE);
    factory->agent(2)->complete_deactivation();
    ASSERT_EQ(::rename(away.c_str(), card.c_str()), 0);
    storage.add_mount("sd");
    EXPECT_TRUE(ozu::test::path_exists(second)) << "not deleted while its storage was away";
    cancel(element(2), FDT_EXPIRY);
    EXPECT_FALSE(ozu::test::path_exists(second));
}

TEST_F(capture_layer, deletes_the_symbols_left_on_a_storage_that_went_once_nothing_would_resume_them)
{
    const std::string card = storage.add_mount("sd");
    layer->update_mount_points();
    const auto on_card = [](std::uint32_t handle) {
        el_id id = element(handle);
        id._mount_point_type = csw::base::file::MOUNT_EXTERNAL;
        id._mount_point = "sd";
        return id;
    };
    const auto lose_card = [&](const el_id& id) {
        const auto lost = capture(id);
        const std::string symbols = fdc::utils::symbol_file_path(id, lost->directory);
        ozu::test::write_file(symbols, "symbols");
        cancel(id, EXTERNAL_DRIVE_UNMOUNTED);
        lost->complete_deactivation();
        return symbols;
    };

    // The card is back, and the download never resumed there: its file stays while the session is monitored, and
    // goes when nothing monitors it any more, as no capture of the session comes back to take it up.
    const el_id unresumed = on_card(1);
    const std::string unresumed_symbols = lose_card(unresumed);
    layer->update_mount_points();
    el_id other_session = unresumed;
    other_session._tsi = 4;
    layer->drop_stranded_symbols(other_session.session());
    EXPECT_TRUE(ozu::test::path_exists(unresumed_symbols)) << "its service may still resume it on the card";
    // A download of the session that moved to another storage keeps its file until its agent goes.
    const std::string moved_symbols = lose_card(on_card(2));
    ASSERT_TRUE(capture(element(2)));
    layer->drop_stranded_symbols(unresumed.session());
    EXPECT_FALSE(ozu::test::path_exists(unresumed_symbols));
    EXPECT_TRUE(ozu::test::path_exists(moved_symbols));
    cancel(element(2), CANCEL_OR_CLEANUP);
    factory->agent(2)->complete_deactivation();
    EXPECT_FALSE(ozu::test::path_exists(moved_symbols));

    // The element's last capture goes after its agent, here one that failed at once on a storage the layer does not
    // know: nothing resumes the file on the card.
    const el_id cancelled = on_card(3);
    const std::string cancelled_symbols = lose_card(cancelled);
    el_id nowhere = element(3);
    nowhere._mount_point_type = csw::base::file::MOUNT_EXTERNAL;
    nowhere._mount_point = "usb";
    EXPECT_FALSE(capture(nowhere));
    EXPECT_TRUE(ozu::test::path_exists(cancelled_symbols));
    cancel(nowhere, CANCEL_OR_CLEANUP);
    EXPECT_FALSE(ozu::test::path_exists(cancelled_symbols));

    // Let go of while the card is away (its FDT entry expires then): deleted once the card is back.
    const el_id expired = on_card(4);
    const std::string expired_symbols = lose_card(expired);
    const std::string away = card + ".away";
    ASSERT_EQ(::rename(card.c_str(), away.c_str()), 0);
    csw::base::file::forget_mount_points();
    cancel(expired, FDT_EXPIRY);
    ASSERT_EQ(::rename(away.c_str(), card.c_str()), 0);
    storage.add_mount("sd");
    EXPECT_TRUE(ozu::test::path_exists(expired_symbols)) << "not deleted while its storage was away";
    layer->update_mount_points();
    EXPECT_FALSE(ozu::test::path_exists(expired_symbols));
}

// Nothing that would capture the element again monitors its session: the symbols its download left on a storage that
// went go, whatever else monitors the session, but for those of a download that a live agent has moved elsewhere.
TEST_F(capture_layer, deletes_the_symbols_left_on_a_storage_that_went_once_nothing_would_capture_the_element_again)
{
    storage.add_mount("sd");
    layer->update_mount_points();
    const std::vector<std::string> files_before = ozu::test::files_below(storage.root());
    const auto [let_go, let_go_symbols] = lost_with_the_card(1);
    const auto [moved, moved_symbols] = lost_with_the_card(2);
    ASSERT_TRUE(capture(element(2)));

    layer->drop_stranded_symbols(let_go);
    layer->drop_stranded_symbols(moved);
    EXPECT_FALSE(ozu::test::path_exists(let_go_symbols));
    EXPECT_TRUE(ozu::test::path_exists(moved_symbols)) << "the moved download's end deletes it";
    cancel(element(2), CANCEL_OR_CLEANUP);
    factory->agent(2)->complete_deactivation();
    EXPECT_FALSE(ozu::test::path_exists(moved_symbols));
    EXPECT_EQ(ozu::test::files_below(storage.root()), files_before);
}

TEST_F(capture_layer, a_download_that_resumes_on_another_storage_deletes_the_symbols_left_on_the_first)
{
    // Before a restart the element's download wrote its symbols on one storage; after it, the element is captured into
    // an application's descriptors or on another storage, and nothing would read those symbols again.
    storage.add_mount("sd");
    layer->update_mount_points();
    const std::string card =
        csw::base::file::map_path(params.getScratchSpacePath(), csw::base::file::MOUNT_EXTERNAL, "sd") + "/";
    const auto on = [](el_id id, csw::base::file::mount_type type) {
        id._mount_point_type = type;
        id._mount_point = type == csw::base::file::MOUNT_EXTERNAL ? "sd" : "";
        return id;
    };
    const auto left = [&](const el_id& id, const std::string& directory) {
        const std::string symbols = fdc::utils::symbol_file_path(id, directory);
        ozu::test::write_file(symbols, "symbols");
        return symbols;
    };
    el_id other_session = element(1);
    other_session._tsi = 4;
    const strings bystanders{left(element(4), scratch), left(element(4), card), left(other_session, scratch)};

    struct resumed
    {
        std::uint32_t handle;
        csw::base::file::mount_type mount;
        bool kept_internal;
        bool kept_on_card;
    };
    for (const resumed& one : {resumed{1, csw::base::file::MOUNT_DESCRIPTOR, false, false},
                               resumed{2, csw::base::file::MOUNT_EXTERNAL, false, true},
                               resumed{3, csw::base::file::MOUNT_INTERNAL, true, false}}) {
        SCOPED_TRACE(one.handle);
        const std::string internal = left(element(one.handle), scratch);
        const std::string on_card = left(element(one.handle), card);
        ASSERT_TRUE(capture(on(element(one.handle), one.mount)));
        EXPECT_EQ(ozu::test::path_exists(internal), one.kept_internal);
        EXPECT_EQ(ozu::test::path_exists(on_card), one.kept_on_card);
    }
    for (const std::string& path : bystanders)
        EXPECT_TRUE(ozu::test::path_exists(path)) << path;

    // A download that lost its card moves to descriptors: its symbols there go once the card is back, as before.
    const el_id lost = on(element(5), csw::base::file::MOUNT_EXTERNAL);
    const auto agent = capture(lost);
    const std::string stranded = left(lost, card);
    cancel(lost, EXTERNAL_DRIVE_UNMOUNTED);
    agent->complete_deactivation();
    ASSERT_TRUE(capture(on(element(5), csw::base::file::MOUNT_DESCRIPTOR)));
    EXPECT_TRUE(ozu::test::path_exists(stranded));
    layer->update_mount_points();
    EXPECT_FALSE(ozu::test::path_exists(stranded));
}

TEST_F(capture_layer, deletes_the_symbols_left_on_a_card_that_was_out_when_the_download_resumed_elsewhere)
{
    // Before a restart the downloads wrote their symbols on the card; after it the card is out, and they resume on
    // internal storage.
    const std::string root = storage.add_mount("sd");
    layer->update_mount_points();
    const std::string card =
        csw::base::file::map_path(params.getScratchSpacePath(), csw::base::file::MOUNT_EXTERNAL, "sd") + "/";
    el_id on_card = element(2);
    on_card._mount_point_type = csw::base::file::MOUNT_EXTERNAL;
    on_card._mount_point = "sd";
    const strings stale{fdc::utils::symbol_file_path(element(1), card), fdc::utils::symbol_file_path(on_card, card)};
    for (const std::string& symbols : stale)
        ozu::test::write_file(symbols, "symbols of before the restart");
    const std::string away = root + ".away";
    ASSERT_EQ(::rename(root.c_str(), away.c_str()), 0);
    csw::base::file::forget_mount_points();
    ASSERT_TRUE(capture(element(1)));
    ASSERT_TRUE(capture(element(2)));
    cancel(element(2), CANCEL_AFTER_CAPTURE_COMPLETE);
    factory->agent(2)->complete_deactivation();
    ASSERT_EQ(::rename(away.c_str(), root.c_str()), 0);
    storage.add_mount("sd");
    for (const std::string& symbols : stale)
        EXPECT_TRUE(ozu::test::path_exists(symbols)) << symbols;

    // The second is captured onto the card again before the card is announced: its agent finds no stale symbols.
    ASSERT_TRUE(capture(on_card));
    EXPECT_FALSE(ozu::test::path_exists(stale[1]));
    // The card is announced while the first goes on on internal storage.
    ozu::test::write_file(stale[1], "the new agent's own");
    layer->update_mount_points();
    EXPECT_FALSE(ozu::test::path_exists(stale[0]));
    EXPECT_EQ(ozu::test::read_file(stale[1]), "the new agent's own");
}

TEST_F(capture_layer, deletes_no_made_up_location_of_an_object_in_descriptors)
{
    el_id id = element(1);
    id._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
    const auto in_descriptors = capture(id);
    EXPECT_EQ(in_descriptors->directory, "");
    in_descriptors->object_path = "/1";
    in_descriptors->move_to(OperationalStateEnum::COMPLETED);
    EXPECT_FALSE(log.contains("scratch mngr add node:"));

    capture(element(2))->move_to(OperationalStateEnum::COMPLETED);
    EXPECT_TRUE(log.contains("scratch mngr add node:" + scratch + "/2"));
    EXPECT_EQ(results().size(), 2u);
}

/// Elements on an application's lent descriptors, whose pool closes them at a stop while the cancel is still on its
/// way to the layer, and other files that take their numbers.
class lent_descriptors : public capture_layer
{
protected:
    ~lent_descriptors() override
    {
        for (const int fd : opened)
            ::close(fd);
    }

    /// Element 1 on a new pair of files, "<name>.temp" and "<name>.final".
    el_id lend(const std::string& name)
    {
        el_id id = element(1);
        id._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
        id._temp_fd = open_file(name + ".temp", "temporary");
        id._final_fd = open_file(name + ".final", "final");
        return id;
    }

    int open_file(const std::string& name, const std::string& content)
    {
        ozu::test::write_file(storage.path(name), content);
        const int fd = ::open(storage.path(name).c_str(), O_RDWR);
        opened.push_back(fd);
        return fd;
    }

    /// The pool closes the pair, and two unrelated files take its numbers.
    void close_and_reuse(const el_id& id)
    {
        for (const int fd : {id._temp_fd, id._final_fd}) {
            ::close(fd);
            const std::string name = "other" + std::to_string(fd);
            ozu::test::write_file(storage.path(name), "unrelated");
            const int taken = ::open(storage.path(name).c_str(), O_RDWR);
            ASSERT_GE(taken, 0);
            if (taken != fd) {
                ASSERT_EQ(::dup2(taken, fd), fd);
                ::close(taken);
            }
        }
    }

    /// What the agent's writers open and write, after the numbers have been reused, is still the application's.
    void expect_writes_reach(const el_id& given, const el_id& lent, const std::string& name)
    {
        SCOPED_TRACE(name);
        EXPECT_NE(given._temp_fd, lent._temp_fd);
        EXPECT_NE(given._final_fd, lent._final_fd);
        for (const int fd : {given._temp_fd, given._final_fd}) {
            ASSERT_EQ(::ftruncate(fd, 0), 0);
            ASSERT_EQ(::pwrite(fd, "decoded", 7, 0), 7);
        }
        EXPECT_EQ(ozu::test::read_file(storage.path(name + ".temp")), "decoded");
        EXPECT_EQ(ozu::test::read_file(storage.path(name + ".final")), "decoded");
        for (const int fd : {lent._temp_fd, lent._final_fd})
            EXPECT_EQ(ozu::test::read_file(storage.path("other" + std::to_string(fd))), "unrelated");
    }

    /// Captures the element, whose FDT then expires with its file incomplete: its repair is requested.
    std::shared_ptr<fake_agent> capture_into_repair(const el_id& id)
    {
        const auto agent = capture(id);
        receive(*agent);
        agent->move_to(OperationalStateEnum::REPAIRABLE);
        cancel(id, FDT_EXPIRY);
        agent->move_to(OperationalStateEnum::REPAIRING);
        return agent;
    }

    std::vector<int> opened;
};

TEST_F(lent_descriptors, an_agent_works_with_the_layer_s_own_until_it_has_gone)
{
    const el_id id = lend("app");
    const std::size_t baseline = ozu::test::open_descriptor_count();
    const auto agent = capture(id);
    close_and_reuse(id);
    expect_writes_reach(agent->get_el_id(), id, "app");

    cancel(id, CANCEL_OR_CLEANUP);
    EXPECT_GT(ozu::test::open_descriptor_count(), baseline) << "held while the agent deactivates";
    agent->complete_deactivation();
    loop->run();
    EXPECT_EQ(ozu::test::open_descriptor_count(), baseline);
}

/// While it lives, the process is at its descriptor limit: the limit is the lowest number that is free.
class descriptor_limit_reached
{
public:
    descriptor_limit_reached()
    {
        const int free = ::open("/dev/null", O_RDONLY);
        if (free < 0 || ::getrlimit(RLIMIT_NOFILE, &_saved) != 0)
            return;
        ::close(free);
        rlimit lowered = _saved;
        lowered.rlim_cur = static_cast<rlim_t>(free);
        _reached = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~descriptor_limit_reached()
    {
        if (_reached)
            ::setrlimit(RLIMIT_NOFILE, &_saved);
    }
    descriptor_limit_reached(const descriptor_limit_reached&) = delete;
    descriptor_limit_reached& operator=(const descriptor_limit_reached&) = delete;

    bool reached() const { return _reached; }

private:
    rlimit _saved{};
    bool _reached = false;
};

TEST_F(lent_descriptors, a_pair_that_cannot_be_duplicated_fails_its_capture_and_nothing_works_with_its_numbers)
{
    // Numbers that name no file any more, in every build; and, where no sanitizer's runtime needs descriptors of its
    // own to check and print, a process held at its descriptor limit.
    for (const bool at_the_limit : {false, true}) {
        if (at_the_limit && ozu::test::sanitized)
            continue;
        SCOPED_TRACE(at_the_limit ? "at the descriptor limit" : "numbers closed");
        log.clear();
        el_id id = lend("app");
        id._handle = at_the_limit ? 3 : 1;
        if (!at_the_limit) {
            // Far above what the process opens, so that nothing takes them meanwhile.
            id._temp_fd = 4000;
            id._final_fd = 4001;
            ASSERT_EQ(::fcntl(id._temp_fd, F_GETFD), -1);
            ASSERT_EQ(::fcntl(id._final_fd, F_GETFD), -1);
        }
        const std::size_t baseline = ozu::test::open_descriptor_count();
        const std::size_t made = factory->made();
        {
            std::optional<descriptor_limit_reached> limit;
            if (at_the_limit) {
                limit.emplace();
                ASSERT_TRUE(limit->reached());
            }
            EXPECT_FALSE(capture(id));
        }
        EXPECT_EQ(factory->made(), made)
            << "an agent would write through numbers that the pool may give to another file";
        EXPECT_EQ(results(), strings{"error 20 " + std::to_string(id._handle) + " repaired 0"});
        EXPECT_EQ(log.count(" that cannot be duplicated (error "), 1u);
        EXPECT_FALSE(log.contains(" not found")) << "the refusal says it in one line: nothing starts";
        EXPECT_FALSE(log.contains("[ERROR] size of agent map"));
        EXPECT_EQ(ozu::test::open_descriptor_count(), baseline);
    }

    // A pair that can be duplicated is captured through the layer's own duplicates.
    el_id again = lend("again");
    again._handle = 2;
    const auto agent = capture(again);
    ASSERT_TRUE(agent);
    EXPECT_NE(agent->get_el_id()._final_fd, again._final_fd);
}

TEST_F(lent_descriptors, a_waiting_capture_holds_its_pair_from_when_it_comes_and_keeps_it_through_a_refresh)
{
    const el_id first = lend("first");
    const auto old = capture(first);
    cancel(first, CANCEL_OR_CLEANUP);
    const el_id second = lend("second");
    capture(second); // waits for the old agent
    // A notice of the file meanwhile names no files of its own (descriptors 0): the waiting capture keeps its pair.
    el_id stale = second;
    stale._temp_fd = stale._final_fd = 0;
    ASSERT_TRUE(layer->refresh_registered_element(stale));
    close_and_reuse(second);
    old->complete_deactivation();
    loop->run();
    const auto successor = factory->agent(1);
    ASSERT_NE(successor, old);
    ASSERT_GT(successor->get_el_id()._temp_fd, 0);
    ASSERT_GT(successor->get_el_id()._final_fd, 0);
    expect_writes_reach(successor->get_el_id(), second, "second");

    // A notice that names another pair gives the running download its TOIs alone.
    el_id third = lend("third");
    third.toi_list = {6};
    ASSERT_TRUE(layer->refresh_registered_element(third));
    EXPECT_EQ(successor->get_el_id().toi_list, third.toi_list);
    close_and_reuse(third);
    expect_writes_reach(successor->get_el_id(), second, "second");
    EXPECT_EQ(ozu::test::read_file(storage.path("third.final")), "final");
}

TEST_F(lent_descriptors, a_repair_keeps_the_layer_s_own_open_in_place_of_duplicates_until_it_lets_go_of_them)
{
    const el_id id = lend("app");
    const std::size_t baseline = ozu::test::open_descriptor_count();
    const auto agent = capture_into_repair(id);
    ASSERT_EQ(file_repair->requests.size(), 1u);
    ASSERT_TRUE(file_repair->requests[0].request->descriptors) << "the repair needs no duplicates of its own";

    // The capture ends and its agent goes while the repair still holds the request.
    cancel(id, CANCEL_OR_CLEANUP);
    agent->complete_deactivation();
    loop->run();
    close_and_reuse(id);
    expect_writes_reach(agent->get_el_id(), id, "app");
    file_repair->requests[0].request->descriptors.reset();
    EXPECT_EQ(ozu::test::open_descriptor_count(), baseline) << "closed once the repair has let go";
}

TEST_F(lent_descriptors, a_repairing_agent_and_its_request_keep_their_pair_though_a_refresh_names_another)
{
    const el_id first = lend("first");
    const auto agent = capture_into_repair(first);
    ASSERT_EQ(file_repair->requests.size(), 1u);

    // Before file repair takes the request in, the file is announced with the pair of another capture.
    const el_id second = lend("second");
    ASSERT_TRUE(layer->refresh_registered_element(second));
    const ozu::FileRepairRequestMessage& request = *file_repair->requests[0].request;
    el_id kept = first;
    kept._temp_fd = request.temp_fd;
    kept._final_fd = request.final_fd;
    EXPECT_EQ(agent->get_el_id()._temp_fd, kept._temp_fd) << "the agent keeps its pair";
    EXPECT_EQ(agent->get_el_id()._final_fd, kept._final_fd) << "the agent keeps its pair";
    close_and_reuse(first);
    expect_writes_reach(kept, first, "first");
}

TEST_F(capture_layer, holds_a_new_capture_until_the_cancelled_agent_has_gone)
{
    const el_id id = element(1);
    const auto old = capture(id);
    cancel(id, CANCEL_OR_CLEANUP);
    capture(id);
    EXPECT_EQ(factory->made(), 1u);

    old->capture_error = error_code::capture_failed;
    old->move_to(OperationalStateEnum::FAILED);
    EXPECT_TRUE(results().empty()) << "the old agent speaks for nobody now";
    EXPECT_TRUE(layer->handle_cancel(id));

    old->complete_deactivation();
    const auto successor = factory->agent(1);
    ASSERT_NE(successor, old);
    EXPECT_EQ(successor->commands, (strings{"activate", "start 50000 200"}));
    receive(*successor);
    EXPECT_EQ(results(), (strings{"description 1 0 0", "decoding 1"}));

    // A cancel while it waits drops it.
    cancel(id, CANCEL_OR_CLEANUP);
    capture(id);
    cancel(id, CANCEL_OR_CLEANUP);
    successor->complete_deactivation();
    EXPECT_EQ(factory->made(), 2u);
    EXPECT_FALSE(layer->check_capture(id));
}

TEST_F(capture_layer, hears_a_cancelled_agent_only_when_its_capture_waits_for_the_end)
{
    // A capture ended by its caller: whatever its agent says on the way out belongs to no capture, even to a new one
    // that the caller has made meanwhile and that has not reached the layer yet.
    const auto cancelled = capture(element(1));
    receive(*cancelled);
    results();
    cancel(element(1), CANCEL_OR_CLEANUP);
    cancelled->capture_error = error_code::capture_failed;
    cancelled->move_to(OperationalStateEnum::FAILED);
    EXPECT_TRUE(results().empty());
    cancelled->complete_deactivation();

    // An unmounted drive: the caller keeps its capture until the agent's error ends it.
    const auto unmounted = capture(element(2));
    cancel(element(2), EXTERNAL_DRIVE_UNMOUNTED);
    unmounted->capture_error = error_code::capture_failed;
    unmounted->move_to(OperationalStateEnum::FAILED);
    EXPECT_EQ(results(), strings{"error 20 2 repaired 0"});
}

TEST_F(capture_layer, lets_agents_finish_their_deactivation_after_unregistering)
{
    const auto first = capture(element(1));
    const auto second = capture(element(2));
    layer->unregister_notification();
    EXPECT_EQ(first->last_command(), "deactivate 14");
    EXPECT_EQ(second->last_command(), "deactivate 14");
    EXPECT_EQ(file_repair->cancelled.size(), 2u) << "their repairs end with them";
    first->move_to(OperationalStateEnum::FAILED);
    first->complete_deactivation();
    EXPECT_TRUE(results().empty());

    // The layer's destruction ends the rest at once.
    layer.reset();
    EXPECT_EQ(second->last_command(), "shutdown");
    EXPECT_FALSE(second->is_in_task_manager());
}

TEST_F(capture_layer, shuts_down_after_the_loop_has_stopped_without_the_deactivations)
{
    const auto first = capture(element(1));
    const auto second = capture(element(2));
    receive(*second);
    results();
    layer->cancel(element(2), CANCEL_OR_CLEANUP); // posted, and never run
    loop->stop();

    layer->shutdown();
    for (const auto& agent : {first, second}) {
        EXPECT_EQ(agent->commands.back(), "shutdown");
        EXPECT_EQ(std::count(agent->commands.begin(), agent->commands.end(), "deactivate 14"), 0);
        EXPECT_FALSE(agent->is_in_task_manager());
    }
    EXPECT_EQ(fec::TaskManager::instance().get_task_count(element(1)), 0u);
    EXPECT_FALSE(layer->check_capture(element(1)));
    EXPECT_EQ(first.use_count(), 1) << "let go";
    EXPECT_EQ(second.use_count(), 1) << "let go";
    layer.reset();
    EXPECT_TRUE(results().empty());
}

class recording_visitor final : public ozu::file_download_progress_monitor_visitor_interface
{
public:
    void visit(csw::base::shared_ptr<ozu::file_download_progress_data_interface> progress) override
    {
        seen.push_back(progress ? "progress" : "no progress");
    }
    void visit(csw::base::shared_ptr<ozu::file_download_state_subject> subject) override
    {
        seen.push_back(subject ? "subject" : "no subject");
        subjects.push_back(std::move(subject));
    }

    strings seen;
    std::vector<csw::base::shared_ptr<ozu::file_download_state_subject>> subjects;
};

TEST_F(capture_layer, lets_a_visitor_see_the_progress_and_the_state_of_a_download)
{
    const auto agent = capture(element(1));
    agent->subject = std::make_shared<ozu::file_download_state_subject>();
    const auto visitor = std::make_shared<recording_visitor>();
    layer->accept(visitor, element(1));
    layer->accept(visitor, element(2));
    EXPECT_TRUE(visitor->seen.empty()) << "on the loop";
    loop->run();
    EXPECT_EQ(visitor->seen, (strings{"no progress", "subject"}));
    EXPECT_TRUE(log.contains("fec_resource_manager::accept() el_id not found in fec_agent list"));
}

TEST_F(capture_layer, shows_a_capture_that_waits_for_the_element_s_earlier_agent_to_its_visitor_once_it_starts)
{
    // The capture comes while the element's earlier agent deactivates, and its progress monitor asks at once: it is
    // shown the new agent, never the one that is going, nor nothing at all.
    const el_id id = element(1);
    const auto old = capture(id);
    cancel(id, CANCEL_OR_CLEANUP);
    capture(id);
    const auto visitor = std::make_shared<recording_visitor>();
    layer->accept(visitor, id);
    loop->run();
    EXPECT_TRUE(visitor->seen.empty()) << "nothing to see yet";
    EXPECT_FALSE(log.contains("el_id not found in fec_agent list"));

    old->complete_deactivation();
    const auto successor = factory->agent(1);
    ASSERT_NE(successor, old);
    EXPECT_EQ(visitor->seen, (strings{"no progress", "subject"}));
    ASSERT_EQ(visitor->subjects.size(), 1u);
    EXPECT_EQ(visitor->subjects.front(), successor->subject);
    EXPECT_EQ(successor->commands, (strings{"activate", "start 50000 200"}));

    // A waiting capture that is cancelled takes its visitor with it.
    cancel(id, CANCEL_OR_CLEANUP);
    capture(id);
    const auto dropped = std::make_shared<recording_visitor>();
    layer->accept(dropped, id);
    loop->run();
    cancel(id, CANCEL_OR_CLEANUP);
    successor->complete_deactivation();
    EXPECT_TRUE(dropped->seen.empty());
    EXPECT_EQ(dropped.use_count(), 1) << "let go";

    // A monitor that goes while the capture waits is not kept alive, and is shown nothing once the capture starts.
    const auto going = capture(id);
    cancel(id, CANCEL_OR_CLEANUP);
    capture(id);
    auto gone = std::make_shared<recording_visitor>();
    const std::weak_ptr<recording_visitor> watched = gone;
    layer->accept(gone, id);
    loop->run();
    gone.reset();
    EXPECT_TRUE(watched.expired()) << "a waiting capture keeps a monitor that went";
    going->complete_deactivation();
    EXPECT_NE(factory->agent(1), going) << "the capture started";
}

TEST_F(capture_layer, finds_an_ongoing_capture_by_its_handle_whatever_else_runs_and_keeps_their_order)
{
    const auto thread_seconds = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
    };
    const auto seconds_of_checks = [&](std::uint32_t running) {
        const double start = thread_seconds();
        for (std::uint32_t round = 0; round < 4'000; ++round)
            EXPECT_TRUE(layer->check_capture(element(1 + round % running)));
        return thread_seconds() - start;
    };
    for (std::uint32_t handle = 1; handle <= 16; ++handle)
        layer->capture(element(handle), capture_data_rate, capture_fraction, 0);
    loop->run();
    const double few = seconds_of_checks(16);
    for (std::uint32_t handle = 17; handle <= 16'384; ++handle)
        layer->capture(element(handle), capture_data_rate, capture_fraction, 0);
    loop->run();
    const double many = seconds_of_checks(16'384);
    // Each check writes its lines; a walk of the captures adds some ten times as much among 16,384 of them.
    EXPECT_LT(many, 3 * few + 0.005) << few << " s among 16 captures, " << many << " s among 16,384";

    // One of another MD5 under the same handle is another capture; the order of their starts stays.
    el_id other = element(2);
    other._md5 = "1B2M2Y8AsgTpgAmY7PhCfg==";
    EXPECT_FALSE(layer->check_capture(other));
    cancel(element(2), CANCEL_OR_CLEANUP);
    EXPECT_FALSE(layer->check_capture(element(2)));
    const std::vector<el_id> ongoing = layer->ongoing_captures();
    ASSERT_EQ(ongoing.size(), 16'383u);
    EXPECT_EQ(ongoing[0]._handle, 1u);
    EXPECT_EQ(ongoing[1]._handle, 3u);
    EXPECT_EQ(ongoing.back()._handle, 16'384u);
}

} // namespace
} // namespace fdc::ff

namespace fdc::ff {
namespace {

TEST_F(repair, a_capture_that_completes_while_its_repair_is_out_ends_the_repair)
{
    const auto agent = repairing();
    ASSERT_EQ(file_repair->requests.size(), 1u);
    // The first answer's symbols decode the object; the repair's other requests are still out.
    agent->repair_attempted = true;
    agent->move_to(OperationalStateEnum::RESOLVE);
    agent->move_to(OperationalStateEnum::COMPLETED);
    results();
    cancel(element(1), CANCEL_AFTER_CAPTURE_COMPLETE);
    EXPECT_EQ(file_repair->cancelled.size(), 1u) << "the repair of a capture that has ended goes on";
}

} // namespace
} // namespace fdc::ff
