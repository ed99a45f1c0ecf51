/*
 * Drives an agent through starts, pauses, deactivations and failures, and checks how the capture
 * ends: its state and failure reason, the files it leaves and the resources it gives back.
 * Commands wait on the loop, so a test picks the moment of an event by running the loop a unit at
 * a time up to a state or a sign on disk, and then queues the command. The outcome is read from
 * the owner's reports, the binary log and the fixture's probes. A report such as "6>8" is a move
 * between numbered states: 3 waits for the FDCP, 6 decodes, 7 is completed and 8 failed.
 */
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/transport/fec/agent/agent_fixture.h"

namespace fdc::fec {
namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::Not;

class lifecycle : public agent_fixture
{
protected:
    /// Runs the loop a unit at a time until the agent is in `state`.
    bool run_until_state(S state)
    {
        // The state is looked at between units, so one that comes and goes within a unit is
        // missed. An empty loop gives false rather than an endless wait.
        while (agent->get_state() != state) {
            if (!loop->run_one())
                return false;
        }
        return true;
    }

    /// Receives the one-block object whole and runs the loop until its decoding has begun.
    void decode_one_block()
    {
        announce(object_of(bc::fec_scheme::raptorq, 10'000, 100, 200));
        start_agent();
        // deliver() would not do here: it runs the loop dry after each batch and so would go past
        // the start of the decoding.
        deliver_batch(packets());
        ASSERT_TRUE(run_until_state(S::DECODE));
    }

    /// The failure code of each object reception event, in order: the field before the mount point that ends it.
    std::vector<int> logged_failures() const
    {
        std::vector<int> failures;
        for (const std::string& payload : events.payloads(1, 0)) {
            // The mount point "internal" has 8 characters, so the code is read 12 bytes before the
            // end, low byte first. The unsigned casts keep a byte above 127 from turning negative
            // and filling the upper bits. A payload must be at least that long.
            const std::size_t at = payload.size() - element._mount_point.size() - 4;
            failures.push_back(static_cast<unsigned char>(payload[at]) | static_cast<unsigned char>(payload[at + 1])
                                                                             << 8);
        }
        return failures;
    }

    // As a member of the derived class it is gone before the fixture's destructor shuts the agent
    // down, so what a test reads here comes from its own steps.
    ozu::test::capturing_binary_logger events;

    // The registration in the process-wide TaskManager counts as held too: while an element has
    // one, a new agent for it does nothing. The slot check leaves the download limit at 4.
    void expect_nothing_held()
    {
        EXPECT_EQ(pool->blocks_held(), 0u);
        EXPECT_TRUE(slot_is_free());
        EXPECT_FALSE(TaskManager::instance().has_element(element));
    }
};

TEST_F(lifecycle, reports_each_command_and_ends_with_one_deactivate_complete)
{
    announce(object_of(bc::fec_scheme::no_code, 10'000, 100, 40));
    start_agent();
    EXPECT_THAT(owner.reports, testing::ElementsAre("activated", "0>3", "started"));
    agent->deactivate(failure_reason::deactivated);
    // Queued behind the deactivation, these two find the agent ended, so no "paused" and no second
    // "started" may follow. The deactivate() after the run must not be reported again either.
    agent->pause(0);
    agent->start(0, 0);
    loop->run();
    agent->deactivate(failure_reason::deactivated);
    loop->run();
    EXPECT_EQ(agent->get_state(), S::FAILED);
    EXPECT_EQ(subject().get_failure_reason(), failure_reason::deactivated);
    EXPECT_EQ(owner.count("deactivated"), 1u);
    EXPECT_THAT(owner.reports, Not(Contains("paused")));
    EXPECT_EQ(owner.count("started"), 1u);
    EXPECT_EQ(flute->downloads_stopped, 1);
    expect_nothing_held();
}

// Queued work has to belong to the agent, not to the element that both agents share. If the
// leftover pause and resume were matched by element, they would reach the second agent, and its
// reports would show more than a plain start.
TEST_F(lifecycle, work_queued_for_an_ended_agent_never_reaches_the_next_agent_of_its_element)
{
    announce(object_of(bc::fec_scheme::no_code, 10'000, 100, 40));
    start_agent();
    const auto first = agent;
    first->deactivate(failure_reason::deactivated);
    first->pause(0);
    first->resume(resume_mode::reception);
    loop->run_one(); // the deactivation ends the first agent; its pause and resume are still queued
    ASSERT_EQ(owner.count("deactivated"), 1u);

    ozu::test::recording_agent_owner second_owner;
    const auto second = factory.create(element, 0, directory, &second_owner);
    second->activate();
    second->start(1000, 0);
    loop->run();
    EXPECT_THAT(owner.reports, Not(Contains("paused")));
    EXPECT_THAT(second_owner.reports, testing::ElementsAre("activated", "0>3", "started"));
    EXPECT_EQ(second->get_state(), S::WAITING_FOR_FDCP);
    // The fixture's destructor shuts down `agent` alone, and second_owner ends with this test.
    second->shutdown();
}

// While the first agent holds the element, commands to a second one have no effect and bring no
// report. Neither its deactivation nor its destruction may take away the first one's registration,
// which is why has_element() is asked after the reset.
TEST_F(lifecycle, a_second_agent_of_an_element_does_nothing)
{
    announce(object_of(bc::fec_scheme::no_code, 10'000, 100, 40));
    start_agent();
    ozu::test::recording_agent_owner second_owner;
    auto second = factory.create(element, 0, directory, &second_owner);
    second->activate();
    second->start(1000, 0);
    second->deactivate(failure_reason::deactivated);
    loop->run();
    second.reset();
    EXPECT_TRUE(second_owner.reports.empty());
    EXPECT_TRUE(TaskManager::instance().has_element(element));
    EXPECT_EQ(agent->get_state(), S::WAITING_FOR_FDCP);
}

TEST_F(lifecycle, an_owner_may_let_go_of_its_agent_when_told_that_it_has_ended)
{
    announce(object_of(bc::fec_scheme::no_code, 10'000, 100, 40));
    start_agent();
    // Drops the test's reference from inside the agent's own report, so the agent must stay alive
    // until that call has returned. The expired watcher then shows that neither the loop nor the
    // FLUTE manager still holds it.
    owner.on_deactivated = [this] { agent.reset(); };
    std::weak_ptr<AgentInterface> watcher = agent;
    agent->deactivate(failure_reason::deactivated);
    loop->run();
    EXPECT_TRUE(watcher.expired());
    EXPECT_EQ(owner.count("deactivated"), 1u);
}

// Two deactivations meet one decoding under way, and both together must give a single report. The
// end state is held only to be other than COMPLETED; the result file, the pool, the slot and the
// registration must all be gone.
TEST_F(lifecycle, a_deactivation_mid_decode_fails_the_object_and_gives_everything_back)
{
    announce(object_of(bc::fec_scheme::raptor, 30'000, 64, 300, 2));
    start_agent();
    deliver_batch(packets());
    ASSERT_TRUE(run_until_state(S::DECODE));
    agent->deactivate(failure_reason::deactivated);
    loop->run_one();
    agent->deactivate(failure_reason::deactivated); // a second one, while the first waits for the decoding
    loop->run();
    EXPECT_EQ(owner.count("deactivated"), 1u);
    EXPECT_NE(agent->get_state(), S::COMPLETED);
    EXPECT_FALSE(ozu::test::path_exists(agent->get_object_path()));
    expect_nothing_held();
}

TEST_F(lifecycle, a_deactivation_in_decode_ends_in_failed_and_leaves_no_files)
{
    announce(object_of(bc::fec_scheme::raptorq, 50'001, 100, 200, 2));
    start_agent();
    deliver_batch(packets());
    ASSERT_TRUE(run_until_state(S::DECODE));
    // Going on until the result file exists gives the deactivation a file to remove. The assertion
    // ends the test if the loop runs dry first.
    while (agent->get_state() == S::DECODE && !ozu::test::path_exists(agent->get_object_path()))
        ASSERT_TRUE(loop->run_one());
    agent->deactivate(failure_reason::deactivated);
    loop->run();
    EXPECT_EQ(agent->get_state(), S::FAILED);
    EXPECT_THAT(owner.reports, Contains("6>8")); // the decoding stops at its next step, before the next block
    EXPECT_EQ(owner.count("deactivated"), 1u);
    EXPECT_FALSE(ozu::test::path_exists(agent->get_object_path()));
    EXPECT_FALSE(ozu::test::path_exists(symbol_file()));
    expect_nothing_held();
}

// With more blocks to come the decoding would stop before the next one. Here the step under way is
// the last, and finishing it must neither complete the object nor leave its file behind.
TEST_F(lifecycle, a_deactivation_during_the_last_blocks_decoding_leaves_no_decoded_file)
{
    // One source block: the decoding that the deactivation waits for ends the object, and nothing is told of it.
    ASSERT_NO_FATAL_FAILURE(decode_one_block());
    agent->deactivate(failure_reason::deactivated);
    loop->run();
    EXPECT_EQ(owner.count("deactivated"), 1u);
    EXPECT_NE(agent->get_state(), S::COMPLETED);
    EXPECT_FALSE(ozu::test::path_exists(agent->get_object_path())) << agent->get_object_path() << " is left";
    expect_nothing_held();
}

TEST_F(lifecycle, a_deactivation_during_the_last_blocks_decoding_writes_nothing_more_into_a_lent_result)
{
    // The lender may take its pair back once the deactivation is asked for: the decoding that it waits for must not
    // go on writing the object into the lent result.
    lend_files();
    // A fatal assertion inside a helper leaves just the helper; this wrapper ends the test as
    // well, so nothing below runs without a decoding in progress.
    ASSERT_NO_FATAL_FAILURE(decode_one_block());
    const std::string at_the_deactivation = result();
    agent->deactivate(failure_reason::deactivated);
    loop->run();
    EXPECT_EQ(owner.count("deactivated"), 1u);
    EXPECT_NE(agent->get_state(), S::COMPLETED);
    // A lent file stays where it is after the failure, so its growth is checked instead of its
    // existence. result() reads it by its path, apart from the lent descriptor.
    EXPECT_EQ(result().size(), at_the_deactivation.size()) << "written into the lent result after the deactivation";
    expect_nothing_held();
}

TEST_F(lifecycle, a_deactivation_as_the_decoded_object_closes_fails_it_without_the_object_and_unreported)
{
    // The result is flushed and digested, and the symbol file's cleanup is on its way, when the capture is cancelled.
    ASSERT_NO_FATAL_FAILURE(decode_one_block());
    // A calculated MD5 shows that the result has been digested, while the state is still DECODE.
    // The deactivation therefore lands in the gap between the end of the data and the report
    // "6>7".
    while (agent->get_calculated_md5().empty())
        ASSERT_TRUE(loop->run_one());
    ASSERT_EQ(agent->get_state(), S::DECODE);
    agent->deactivate(failure_reason::deactivated);
    loop->run();
    EXPECT_EQ(agent->get_state(), S::FAILED);
    EXPECT_EQ(subject().get_failure_reason(), failure_reason::deactivated);
    EXPECT_THAT(owner.reports, Not(Contains("6>7"))) << "a completion that nobody may take is told";
    EXPECT_EQ(owner.count("6>8"), 1u);
    EXPECT_EQ(owner.count("deactivated"), 1u);
    // One event with the reason of the cancel: an object that completes is logged with
    // failure_reason::none instead.
    EXPECT_THAT(logged_failures(), testing::ElementsAre(failure_reason::deactivated));
    EXPECT_FALSE(ozu::test::path_exists(agent->get_object_path())) << agent->get_object_path() << " is left";
    EXPECT_FALSE(ozu::test::path_exists(symbol_file()));
    expect_nothing_held();
}

// Unlike a cancel, a failed repair does not say that the object is unwanted, just that no more
// symbols will come from there. The deactivation is still reported once, but the decoding runs to
// its end and the event carries no failure.
TEST_F(lifecycle, a_failed_repair_that_meets_the_last_blocks_decoding_lets_the_object_complete)
{
    // The symbols that came before the failure have made the object decodable: the capture still wants it.
    ASSERT_NO_FATAL_FAILURE(decode_one_block());
    agent->deactivate(failure_reason::repair_failed);
    loop->run();
    EXPECT_EQ(agent->get_state(), S::COMPLETED);
    EXPECT_EQ(owner.count("6>7"), 1u);
    EXPECT_EQ(owner.count("deactivated"), 1u);
    EXPECT_THAT(logged_failures(), testing::ElementsAre(failure_reason::none));
    EXPECT_EQ(result(), session.objects[0].content);
    expect_nothing_held();
}

// One or two reasons queued back to back in mid-decode, and the one with which the capture must
// end.
struct deactivations_case
{
    const char* name;
    std::uint32_t first;
    std::uint32_t second; ///< none for a single deactivation
    // Expected from the agent and from the logged event alike.
    std::uint32_t fails_with;
};

// The first reason holds, with one exception: repair_failed does not end a capture that may still
// decode, so a cancel behind it decides. The symbol file outlives a capture that ends with
// storage_unmounted: "unmount then cancel" keeps it, while "cancel then unmount" removes it.
TEST_F(lifecycle, deactivations_mid_decode_end_the_object_once_with_the_first_reason_and_keep_symbols_for_lost_storage)
{
    // The middleware deactivates twice: a cancel and then the clear of its agents, a failed repair and then the
    // application's cancel, a cancel and then the unmount.
    const deactivations_case cases[] = {
        {"cancel then clear", failure_reason::deactivated, failure_reason::internal, failure_reason::deactivated},
        {"clear then cancel", failure_reason::internal, failure_reason::deactivated, failure_reason::internal},
        {"failed repair then cancel", failure_reason::repair_failed, failure_reason::deactivated,
         failure_reason::deactivated},
        {"cancel then unmount", failure_reason::deactivated, failure_reason::storage_unmounted,
         failure_reason::deactivated},
        {"unmount", failure_reason::storage_unmounted, failure_reason::none, failure_reason::storage_unmounted},
        {"unmount then cancel", failure_reason::storage_unmounted, failure_reason::deactivated,
         failure_reason::storage_unmounted},
    };
    for (const deactivations_case& c : cases) {
        SCOPED_TRACE(c.name);
        announce(object_of(bc::fec_scheme::raptorq, 50'001, 100, 200, 2)); // five source blocks
        start_agent();
        deliver_batch(packets());
        ASSERT_TRUE(run_until_state(S::DECODE));
        // The cases share the owner and the log. Clearing both here, once in DECODE, drops the
        // reports of the start as well, so the counts below are of this ending alone.
        owner.reports.clear();
        events.clear();
        agent->deactivate(c.first);
        if (c.second != failure_reason::none)
            agent->deactivate(c.second);
        loop->run();
        EXPECT_EQ(agent->get_state(), S::FAILED);
        EXPECT_EQ(subject().get_failure_reason(), c.fails_with);
        EXPECT_EQ(owner.count("deactivated"), 1u);
        // With blocks still to do, the end may catch the capture in state 6 or in state 5. Either
        // way it fails once, hence the sum.
        EXPECT_EQ(owner.count("6>8") + owner.count("5>8"), 1u);
        EXPECT_THAT(logged_failures(), testing::ElementsAre(c.fails_with));
        EXPECT_FALSE(ozu::test::path_exists(agent->get_object_path()));
        const bool kept = c.fails_with == failure_reason::storage_unmounted;
        EXPECT_EQ(ozu::test::path_exists(symbol_file()), kept) << symbol_file();
        EXPECT_EQ(pool->blocks_held(), 0u);
        EXPECT_FALSE(TaskManager::instance().has_element(element));
        // The element is registered no longer, so the next case can create a working agent for it.
        agent.reset();
        if (kept) { // the next case's agent would load them
            ASSERT_EQ(csw::base::file::remove(symbol_file()), 0);
        }
    }
}

struct failure_case
{
    const char* name;
    std::uint32_t reason;
    std::uint32_t error;
};

// Without a packet the FDT is the one place from which the agent could learn the FEC parameters.
// The pause ends the wait with neither, so the capture fails straight from state 3 instead of
// becoming repairable.
TEST_F(lifecycle, a_pause_before_any_packet_fails_with_reason_12_where_the_fdt_tells_no_fec_parameters)
{
    announce(object_of(bc::fec_scheme::no_code, 10'000, 100, 40));
    // Overwrites what announce() has set, and does so before the agent is started.
    info->entry.fec_info._Encoding_ID = 3; // a scheme that nothing here decodes
    start_agent();
    agent->pause(0);
    loop->run();
    EXPECT_EQ(agent->get_state(), S::FAILED);
    EXPECT_EQ(subject().get_failure_reason(), failure_reason::paused);
    EXPECT_EQ(agent->get_capture_error(), 4u);
    EXPECT_THAT(owner.reports, Contains("3>8"));
}

/// The delivery client's limit: 1,000 downloads collect at once, and one more waits for a slot rather than failing.
TEST_F(lifecycle, a_download_refused_its_slot_waits_and_collects_once_one_ends)
{
    constexpr std::uint32_t limit = 1000;
    ff::resource_manager::set_max_downloads(limit);
    std::vector<std::pair<common::resource_list, std::uint32_t>> others(limit);
    // Takes all the slots, so that the agent's own request is the 1,001st. Each entry keeps the
    // slot and the id that request() gave it, since release() needs both.
    for (auto& [slot, id] : others) {
        slot = {std::make_shared<common::cpu_resource_description>()};
        ASSERT_TRUE(admission->request(slot, id));
    }
    announce(object_of(bc::fec_scheme::no_code, 10'000, 100, 40));
    start_agent();
    const bc::packet_list datagrams = packets();
    deliver_batch({datagrams.begin(), datagrams.begin() + 10});
    loop->run();
    EXPECT_EQ(agent->get_state(), S::COLLECT);
    // Packets that come while there is no slot are not stored. The ten are sent again below with
    // the rest, or the object would lack them.
    EXPECT_EQ(agent->get_number_of_collected_symbols(), 0u);

    admission->release(others.back().first, others.back().second);
    // This slot is given back already, and the loop at the end must not release it a second time.
    others.pop_back();
    deliver(datagrams);
    EXPECT_EQ(agent->get_state(), S::COMPLETED);
    EXPECT_EQ(result(), session.objects[0].content);
    for (auto& [slot, id] : others)
        admission->release(slot, id);
    EXPECT_TRUE(slot_is_free());
}

TEST_F(lifecycle, a_download_refused_its_slot_to_the_end_of_its_window_waits_for_repair)
{
    announce(object_of(bc::fec_scheme::no_code, 10'000, 100, 40));
    // A limit of 0 refuses the slot for the whole window, so no packet is stored. The end of the
    // window must still leave a repairable capture, with a symbol file for the repair to fill.
    ff::resource_manager::set_max_downloads(0);
    start_agent();
    deliver_batch(packets());
    loop->run();
    agent->pause(0);
    loop->run();
    ff::resource_manager::set_max_downloads(4);
    EXPECT_EQ(agent->get_state(), S::REPAIRABLE);
    EXPECT_TRUE(ozu::test::path_exists(symbol_file()));
    EXPECT_TRUE(slot_is_free());
}

TEST_F(lifecycle, a_failed_resolve_fails_with_reason_8_and_gives_everything_back)
{
    // K = 10 with three source symbols lost and exactly three repair symbols, a set that this code cannot solve.
    auto sent = object_of(bc::fec_scheme::raptor, 640, 64, 10);
    sent.fec.repair_percent = 100;
    // True means that the symbol is lost. Of ESIs 0 to 9 all but 1, 4 and 7 arrive, which makes
    // seven, and of the repair symbols 12, 13 and 14. That is ten, equal to K, so there are enough
    // to try and the failure comes from the solving.
    sent.withheld = [](std::uint32_t, std::uint32_t esi) {
        return esi < 10 ? esi == 1 || esi == 4 || esi == 7 : esi < 12 || esi > 14;
    };
    announce(sent);
    start_agent();
    deliver_batch(packets());
    loop->run();
    // The clock stands still, so no quiet period can run out; the pause is what sets off the
    // resolve.
    agent->pause(0); // every block holds its K symbols
    loop->run();
    EXPECT_EQ(agent->get_state(), S::FAILED);
    EXPECT_EQ(subject().get_failure_reason(), failure_reason::resolve);
    EXPECT_EQ(agent->get_capture_error(), 6u);
    EXPECT_THAT(owner.reports, Contains("5>8"));
    EXPECT_FALSE(ozu::test::path_exists(symbol_file()));
    EXPECT_EQ(pool->blocks_held(), 0u);
    EXPECT_TRUE(slot_is_free());
}

TEST_F(lifecycle, a_result_that_cannot_be_written_fails_with_reason_7)
{
    announce(object_of(bc::fec_scheme::no_code, 10'000, 100, 40));
    // A directory named after the element's id, 12, takes the place of the result, so no file of
    // that name can be opened for writing.
    std::filesystem::create_directories(directory + "12"); // where the result file should go
    start_agent();
    deliver(packets());
    EXPECT_EQ(agent->get_state(), S::FAILED);
    EXPECT_EQ(subject().get_failure_reason(), failure_reason::file_access);
    EXPECT_EQ(agent->get_capture_error(), 8u);
    EXPECT_EQ(pool->blocks_held(), 0u);
    EXPECT_TRUE(slot_is_free());
}

TEST_F(lifecycle, a_refused_object_download_fails_with_reason_13)
{
    announce(object_of(bc::fec_scheme::no_code, 10'000, 100, 40));
    // Must be set before start_agent(), which asks for the download. The agent then fails during
    // its start, before any packet.
    flute->refuse.insert("download");
    start_agent();
    EXPECT_EQ(agent->get_state(), S::FAILED);
    EXPECT_EQ(subject().get_failure_reason(), failure_reason::receiver);
}

// Observers see fewer states than the agent has: repairing counts as in progress, like collecting,
// and FAILED is shown as suspended, like REPAIRABLE.
TEST_F(lifecycle, publishes_download_states_for_its_observers)
{
    struct recorder : csw::patterns::Observer<ozu::file_download_state>
    {
        std::vector<ozu::file_download_state> seen;
        void update(const ozu::file_download_state& state) override { seen.push_back(state); }
    };
    announce(object_of(bc::fec_scheme::no_code, 10'000, 100, 40));
    start_agent();
    // Attached after the start, so the changes of the start itself are not among those seen.
    auto observer = std::make_shared<recorder>();
    agent->get_state_notification_subject()->attach(observer);
    // Hands the states straight to the notification, without taking the capture through them.
    for (const S state : {S::COLLECT, S::REPAIRING, S::COMPLETED, S::FAILED, S::REPAIRABLE})
        agent->notify_state_change_to_Observers(state);
    using D = ozu::file_download_state;
    EXPECT_THAT(observer->seen,
                testing::ElementsAre(D::in_progress, D::in_progress, D::complete, D::suspended, D::suspended));
}

TEST_F(lifecycle, a_decodable_object_resolves_after_a_quiet_period_of_100_ms_a_block)
{
    auto sent = object_of(bc::fec_scheme::raptor, 30'000, 64, 300);
    // With ESI 0 lost the source symbols alone are not enough, so the object needs a resolve. ESIs
    // from 240 are held back so that one of them can arrive later as a new symbol.
    sent.withheld = [](std::uint32_t, std::uint32_t esi) { return esi == 0 || esi >= 240; };
    announce(sent);
    const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::info);
    start_agent();
    deliver(packets());
    clock.advance(150ms);
    ASSERT_EQ(agent->get_state(), S::COLLECT);
    // The period in seconds and milliseconds.
    const std::size_t period = 100 * subject().get_source_symbols_per_block().size();
    // Keeps the seconds of the logged period at 0, as the expected text has them.
    ASSERT_LT(period, 1000u);
    EXPECT_EQ(log.count(" resolvepossible: scheduled timer for 0 : " + std::to_string(period)), 1u);

    // Now everything is withheld but ESI 240 of block 0, which the agent has not had yet.
    session.objects[0].withheld = [](std::uint32_t sbn, std::uint32_t esi) { return sbn != 0 || esi != 240; };
    deliver(packets()); // a symbol stored within the period keeps the object collecting for another
    // With two blocks the period is 200 ms, first set at 0. The new symbol comes at 150, so the
    // timer at 200 does not resolve but starts another full period, up to 400. The three steps
    // look at 250, 350 and 450 ms, and the last one finds the object complete.
    clock.advance(100ms);
    EXPECT_EQ(agent->get_state(), S::COLLECT);
    clock.advance(100ms);
    EXPECT_EQ(agent->get_state(), S::COLLECT);
    clock.advance(100ms);
    EXPECT_EQ(agent->get_state(), S::COMPLETED);
    EXPECT_EQ(result(), sent.content);
    EXPECT_TRUE(log.contains(" resolve_timer_event: scheduled timer for 0 : " + std::to_string(period)));
}

TEST_F(lifecycle, takes_a_large_batch_a_hundred_records_at_a_time)
{
    announce(object_of(bc::fec_scheme::no_code, 30'000, 100, 300));
    const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::info);
    start_agent();
    auto all = packets();
    all.resize(250);
    deliver_batch(all);
    loop->run_one(); // the FDCP record
    // 250 datagrams make two steps of 100 and one of 50. The loop runs a unit at a time, so a unit
    // that took more than a hundred would overshoot the count and fail the comparison.
    for (const std::uint32_t collected : {100u, 200u, 250u}) {
        while (agent->get_number_of_collected_symbols() < collected)
            ASSERT_TRUE(loop->run_one());
        EXPECT_EQ(agent->get_number_of_collected_symbols(), collected);
    }
    // Every hundredth symbol is told.
    EXPECT_EQ(log.count(" collected 100 packets of size: "), 1u);
    EXPECT_EQ(log.count(" collected 200 packets of size: "), 1u);
    EXPECT_EQ(log.count(" collected 250 packets of size: "), 0u);
}

/// Without a code a packet of several symbols names the first one's ESI, of 16 bits: the symbols that would lie past
/// ESI 65535 belong nowhere in the block, and above all not at its start.
TEST_F(lifecycle, drops_packets_without_a_whole_fec_payload_id_of_an_unknown_block_or_past_the_largest_esi)
{
    const auto sent = object_of(bc::fec_scheme::no_code, 10'000, 100, 40);
    announce(sent);
    start_agent();
    auto all = packets();
    const std::string first = all.front();
    // The third byte of an LCT header is its length in 32-bit words, so a 4 there means 16 bytes.
    // The FEC payload ID follows: 16 bits of block number, then 16 bits of ESI.
    const std::size_t header = (static_cast<std::uint8_t>(first[2]) & 0xff) * 4;
    // Half a payload ID, a whole one with no symbol behind it, and one that names block 9, which
    // the object does not have.
    bc::packet_list bad = {first.substr(0, header + 2), first.substr(0, header + 4),
                           first.substr(0, header) + ozu::test::bytes_of("0009 0000") + first.substr(header + 4)};
    all.insert(all.begin() + 3, bad.begin(), bad.end());
    // 200 bytes are two symbols: ESI 65535 and the next, which wraps to 0 in 16 bits. The packet
    // goes in front of all others, so a wrapped symbol would reach ESI 0 of block 0 before the
    // true one and put its 'x' bytes into the result.
    all.insert(all.begin(), first.substr(0, header) + ozu::test::bytes_of("0000 FFFF") + std::string(200, 'x'));
    deliver(all);
    ASSERT_EQ(agent->get_state(), S::COMPLETED);
    EXPECT_TRUE(result() == sent.content) << "a symbol past ESI 65535 was taken for the first of its block";
}

TEST_F(lifecycle, tells_of_records_of_an_unknown_block_or_past_its_end_a_few_times_a_second)
{
    const auto sent = object_of(bc::fec_scheme::no_code, 10'000, 100, 40);
    announce(sent);
    const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::error);
    start_agent();
    auto all = packets();
    const std::string first = all.front();
    const std::size_t header = (static_cast<std::uint8_t>(first[2]) & 0xff) * 4;
    const std::string unknown_block =
        first.substr(0, header) + ozu::test::bytes_of("0009 0000") + first.substr(header + 4);
    // ESI 0FFF is 4095, far past the end of an object of 100 symbols.
    const std::string past_the_block =
        first.substr(0, header) + ozu::test::bytes_of("0000 0FFF") + first.substr(header + 4);
    // A thousand of each kind arrive while the manual clock stands still, so they all fall into
    // the same second. Each kind has its own allowance of lines: both counts below reach the full
    // number, neither at the cost of the other.
    all.insert(all.begin() + 3, 1000, unknown_block);
    all.insert(all.begin() + 3, 1000, past_the_block);
    deliver(all);
    ASSERT_EQ(agent->get_state(), S::COMPLETED);
    EXPECT_EQ(log.count("ignoring invalid srcBlock"), flute::line_budget::default_lines_per_second);
    EXPECT_EQ(log.count("ignoring INVALID PACKET FORMAT"), flute::line_budget::default_lines_per_second);
    // Such records are dropped before the decoder gets them, so its own complaints must not
    // appear.
    EXPECT_FALSE(log.contains("esi out of range") || log.contains("add fdp header failed")) << "the decoder's none";
}

} // namespace
} // namespace fdc::fec
