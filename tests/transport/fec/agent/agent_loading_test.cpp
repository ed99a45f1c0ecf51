#include "foundation/vkosal/error.h"
#include "tests/support/fec/symbol_file_bytes.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/file_opens.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/transport/fec/agent/agent_fixture.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace fdc::fec {
namespace {

struct stored_case
{
    const char* name;
    bc::object sent;
};

std::ostream& operator<<(std::ostream& out, const stored_case& c)
{
    return out << c.name;
}

class loading : public agent_fixture, public testing::WithParamInterface<stored_case>
{
protected:
    /// Lets a first agent store what it received, and end as when the middleware stops.
    void store(const bc::packet_list& datagrams, S stop_in)
    {
        start_agent();
        deliver_batch(datagrams);
        if (stop_in == S::REPAIRABLE) {
            loop->run();
            agent->pause(0);
        }
        while (agent->get_state() != stop_in)
            ASSERT_TRUE(loop->run_one()) << agent->get_state_name(agent->get_state());
        if (stop_in == S::REPAIRABLE)
            loop->run(); // the pause flushes the symbols and closes the file
        agent->shutdown();
        ASSERT_TRUE(ozu::test::path_exists(symbol_file()));
        owner.reports.clear();
    }

    /// A second agent takes up a quarter of the symbols, stored while the broadcast goes on.
    void load_a_quarter()
    {
        announce(GetParam().sent);
        auto part = packets();
        part.resize(part.size() / 4);
        store(part, S::REPAIRABLE);
        start_agent();
        ASSERT_EQ(agent->get_state(), S::LOADED);
    }

    /// The rest of the broadcast makes the object whole, and its slot goes back.
    void collect_the_rest()
    {
        deliver(packets());
        ASSERT_EQ(agent->get_state(), S::COMPLETED) << subject().get_failure_reason();
        EXPECT_EQ(result(), GetParam().sent.content);
        EXPECT_TRUE(slot_is_free());
    }
};

TEST_P(loading, decodes_a_stored_object_without_a_packet)
{
    const auto& sent = GetParam().sent;
    announce(sent);
    // In DECODE the symbols are all in the file; the result is not written yet.
    store(packets(), S::DECODE);
    start_agent();
    ASSERT_EQ(agent->get_state(), S::COMPLETED) << subject().get_failure_reason();
    EXPECT_THAT(owner.reports, testing::IsSupersetOf({"0>1", "1>5", "6>7"}));
    EXPECT_EQ(result(), sent.content);
    EXPECT_EQ(agent->get_calculated_md5(), md5_hex(sent.content));
    EXPECT_FALSE(ozu::test::path_exists(symbol_file()));
    EXPECT_EQ(pool->blocks_held(), 0u);
}

TEST_P(loading, decodes_a_stored_object_that_a_pause_meets_while_loading)
{
    const auto& sent = GetParam().sent;
    announce(sent);
    store(packets(), S::DECODE);
    agent = factory.create(element, 0, directory, &owner);
    agent->activate();
    agent->start(1'000'000, 0);
    agent->pause(0);
    loop->run();
    ASSERT_EQ(agent->get_state(), S::COMPLETED) << subject().get_failure_reason();
    EXPECT_EQ(result(), sent.content);
}

TEST_P(loading, waits_in_loaded_for_repair_when_symbols_are_missing)
{
    auto sent = GetParam().sent;
    const bc::object_layout layout(sent);
    const bool coded = layout.scheme != bc::fec_scheme::no_code;
    sent.withheld = [layout, coded](std::uint32_t sbn, std::uint32_t esi) {
        return esi == 1 || (coded && esi >= layout.K(sbn)); // no repair symbols either
    };
    announce(sent);
    store(packets(), S::REPAIRABLE);
    start_agent();
    ASSERT_EQ(agent->get_state(), S::LOADED);
    EXPECT_GT(agent->get_number_of_collected_symbols(), 0u);

    agent->pause(0);
    agent->resume(resume_mode::repair);
    loop->run();
    ASSERT_EQ(agent->get_state(), S::REPAIRING);
    const auto missing = agent->get_missing_symbols();
    ASSERT_FALSE(missing.empty());
    std::vector<std::string> data;
    for (const auto& [sbn, esis] : missing) {
        for (const std::int32_t esi : esis)
            data.push_back(source_symbol(sent, sbn, esi));
    }
    std::vector<ozu::FileRepairSymbol> symbols;
    std::size_t next = 0;
    for (const auto& [sbn, esis] : missing) {
        for (const std::int32_t esi : esis) {
            symbols.push_back({static_cast<std::uint16_t>(sbn), static_cast<std::uint64_t>(esi), data[next].data(),
                               data[next].size()});
            ++next;
        }
    }
    agent->add_missing_symbols(symbols);
    loop->run();
    clock.advance(std::chrono::seconds(2));
    ASSERT_EQ(agent->get_state(), S::COMPLETED) << subject().get_failure_reason();
    EXPECT_EQ(result(), sent.content);
}

TEST_P(loading, goes_back_to_reception_holding_a_download_slot)
{
    // Taken up with too few symbols while its broadcast goes on, the object collects again: as any collecting
    // download it holds a slot, and its receiver, active since the start, is not activated twice.
    load_a_quarter();
    EXPECT_TRUE(slot_is_free());

    const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::error);
    agent->pause(0);
    agent->resume(resume_mode::reception);
    loop->run();
    ASSERT_EQ(agent->get_state(), S::COLLECT);
    EXPECT_FALSE(slot_is_free());
    EXPECT_FALSE(log.contains("already activated"));
    collect_the_rest();
}

TEST_P(loading, refused_a_slot_on_its_way_back_to_reception_waits_for_repair_and_asks_again_at_the_next_resume)
{
    load_a_quarter();
    ff::resource_manager::set_max_downloads(0);
    agent->pause(0);
    agent->resume(resume_mode::reception);
    loop->run();
    ff::resource_manager::set_max_downloads(4);
    ASSERT_EQ(agent->get_state(), S::REPAIRABLE) << subject().get_failure_reason();
    EXPECT_TRUE(slot_is_free());

    agent->resume(resume_mode::reception);
    loop->run();
    ASSERT_EQ(agent->get_state(), S::COLLECT);
    collect_the_rest();
}

INSTANTIATE_TEST_SUITE_P(agent, loading,
                         testing::Values(stored_case{"no_code", object_of(bc::fec_scheme::no_code, 10'000, 100, 40)},
                                         stored_case{"raptor", object_of(bc::fec_scheme::raptor, 30'000, 64, 300)},
                                         stored_case{"raptorq",
                                                     object_of(bc::fec_scheme::raptorq, 50'001, 100, 200, 2)}),
                         [](const auto& test) { return std::string(test.param.name); });

/// An object of 300 symbols, of which the first agent collects half.
class stored_symbols : public agent_fixture
{
protected:
    stored_symbols()
    {
        announce(object_of(bc::fec_scheme::no_code, 30'000, 100, 300));
        start_agent();
        auto half = packets();
        half.resize(150);
        deliver(half);
    }
};

TEST_F(stored_symbols, survive_a_stop_between_two_flushes_as_of_the_last_one)
{
    agent->shutdown(); // the symbols were flushed after the 100th, and full pages go out between flushes
    const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::debug);
    start_agent();
    EXPECT_EQ(agent->get_state(), S::LOADED);
    const std::uint32_t stored = agent->get_number_of_collected_symbols();
    EXPECT_GE(stored, 100u);
    EXPECT_LT(stored, 150u);

    // What was taken up is told with its ESIs, in the order of their arrival.
    std::string esis = "{ ";
    for (std::uint32_t esi = 0; esi < stored; ++esi)
        esis += std::to_string(esi) + ' ';
    EXPECT_TRUE(log.contains(" SBN = 0, total number of ESIs = " + std::to_string(stored) + ", ESIs = " + esis + "}"));
}

TEST_F(stored_symbols, go_on_to_repairable_when_a_pause_meets_their_load)
{
    agent->shutdown();
    agent = factory.create(element, 0, directory, &owner);
    agent->activate();
    agent->start(1'000'000, 0);
    agent->pause(0); // runs before the load
    loop->run();
    EXPECT_EQ(agent->get_state(), S::REPAIRABLE);
    agent->resume(resume_mode::repair);
    loop->run();
    EXPECT_EQ(agent->get_state(), S::REPAIRING);
}

TEST_F(stored_symbols, stay_when_the_storage_has_gone_and_go_with_any_other_failure)
{
    agent->deactivate(failure_reason::storage_unmounted);
    loop->run();
    EXPECT_EQ(agent->get_state(), S::FAILED);
    EXPECT_TRUE(ozu::test::path_exists(symbol_file()));

    start_agent();
    ASSERT_EQ(agent->get_state(), S::LOADED);
    agent->deactivate(failure_reason::deactivated);
    loop->run();
    EXPECT_EQ(owner.count("deactivated"), 2u);
}

TEST_F(stored_symbols, go_when_a_collecting_object_fails)
{
    agent->deactivate(failure_reason::deactivated);
    loop->run();
    EXPECT_EQ(agent->get_state(), S::FAILED);
    EXPECT_FALSE(ozu::test::path_exists(symbol_file()));
}

struct stale_case
{
    const char* name;
    bool lent;       ///< the symbol file is a descriptor lent again, not a file under the object's name
    bc::object next; ///< the version that the FDT names after the restart
};

std::ostream& operator<<(std::ostream& out, const stale_case& c)
{
    return out << c.name;
}

/// A symbol file that holds the symbols of an earlier version of the object, whose header disagrees with the FDT.
class stale_symbol_file : public agent_fixture, public testing::WithParamInterface<stale_case>
{};

TEST_P(stale_symbol_file, is_received_afresh_for_the_object_that_the_fdt_names_now)
{
    if (GetParam().lent)
        lend_files();
    announce(object_of(bc::fec_scheme::no_code, 30'000, 100, 300));
    start_agent();
    auto half = packets();
    half.resize(150);
    deliver(half);
    agent->shutdown();
    ASSERT_FALSE(ozu::test::read_file(symbol_file()).empty());

    const auto& next = GetParam().next;
    announce(next);
    start_agent();
    EXPECT_EQ(agent->get_number_of_collected_symbols(), 0u);
    deliver(packets());
    ASSERT_EQ(agent->get_state(), S::COMPLETED) << subject().get_failure_reason();
    EXPECT_EQ(agent->get_calculated_md5(), md5_hex(next.content));
    EXPECT_TRUE(result() == next.content);
}

// The last two are of the same length and FEC parameters, with other bytes: only the MD5 tells them apart.
INSTANTIATE_TEST_SUITE_P(
    agent, stale_symbol_file,
    testing::Values(stale_case{"other_length", false, object_of(bc::fec_scheme::no_code, 20'000, 100, 300, 1, 9)},
                    stale_case{"other_symbol_length", false, object_of(bc::fec_scheme::no_code, 30'000, 50, 300, 1, 9)},
                    stale_case{"other_scheme", false, object_of(bc::fec_scheme::raptorq, 30'000, 100, 200, 2, 9)},
                    stale_case{"lent_other_length", true, object_of(bc::fec_scheme::no_code, 20'000, 100, 300, 1, 9)},
                    stale_case{"lent_other_scheme", true, object_of(bc::fec_scheme::raptor, 30'000, 64, 300, 1, 9)},
                    stale_case{"other_bytes", false, object_of(bc::fec_scheme::no_code, 30'000, 100, 300, 1, 9)},
                    stale_case{"lent_other_bytes", true, object_of(bc::fec_scheme::no_code, 30'000, 100, 300, 1, 9)}),
    [](const auto& test) { return std::string(test.param.name); });

/// A symbol file that holds the whole of an earlier version of the same size and FEC parameters and names no MD5, as
/// one written before symbol files named it: nothing tells it apart before it is decoded.
class unnamed_earlier_version : public agent_fixture, public testing::WithParamInterface<stale_case>
{
protected:
    /// Starts an agent on the earlier version, announced without an MD5, and gives its packets.
    bc::packet_list start_on_the_earlier_version()
    {
        if (GetParam().lent)
            lend_files();
        auto earlier = GetParam().next;
        earlier.content = bc::sample_content(earlier.content.size(), 7);
        announce(earlier);
        element._md5.clear();
        start_agent();
        return packets();
    }
};

TEST_P(unnamed_earlier_version, is_received_afresh_once_its_symbols_decode_to_another_md5)
{
    const auto& next = GetParam().next;
    deliver_batch(start_on_the_earlier_version());
    while (agent->get_state() != S::DECODE)
        ASSERT_TRUE(loop->run_one()) << agent->get_state_name(agent->get_state());
    agent->shutdown();

    announce(next);
    owner.reports.clear();
    start_agent();
    EXPECT_THAT(owner.reports, testing::Contains("6>3"));
    deliver(packets());
    ASSERT_EQ(agent->get_state(), S::COMPLETED) << subject().get_failure_reason();
    EXPECT_EQ(owner.count("6>7"), 1u);
    EXPECT_EQ(agent->get_calculated_md5(), md5_hex(next.content));
    EXPECT_TRUE(result() == next.content);
    EXPECT_EQ(pool->blocks_held(), 0u);
}

TEST_P(unnamed_earlier_version, is_received_afresh_when_part_of_it_was_taken_up_and_the_rest_came_from_the_air)
{
    // A quarter of the earlier version was stored. Taken up, too few, the agent goes back to reception as the capture
    // layer has it while the broadcast goes on, and the other half comes from the air: the mix decodes to another MD5.
    const auto& next = GetParam().next;
    auto part = start_on_the_earlier_version();
    part.resize(part.size() / 4);
    deliver(part);
    agent->pause(0);
    loop->run();
    ASSERT_EQ(agent->get_state(), S::REPAIRABLE);
    agent->shutdown();

    announce(next);
    owner.reports.clear();
    start_agent();
    ASSERT_EQ(agent->get_state(), S::LOADED);
    agent->pause(0);
    agent->resume(resume_mode::reception);
    loop->run();
    ASSERT_EQ(agent->get_state(), S::COLLECT);
    deliver(packets());
    ASSERT_THAT(owner.reports, testing::Contains("6>3"));
    deliver(packets());
    ASSERT_EQ(agent->get_state(), S::COMPLETED) << agent->get_state_name(agent->get_state());
    EXPECT_EQ(agent->get_calculated_md5(), md5_hex(next.content));
    EXPECT_TRUE(result() == next.content);
    EXPECT_EQ(pool->blocks_held(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    agent, unnamed_earlier_version,
    testing::Values(stale_case{"no_code", false, object_of(bc::fec_scheme::no_code, 10'000, 100, 40, 1, 9)},
                    stale_case{"raptorq", false, object_of(bc::fec_scheme::raptorq, 50'001, 100, 200, 2, 9)},
                    stale_case{"lent_raptor", true, object_of(bc::fec_scheme::raptor, 30'000, 64, 300, 1, 9)}),
    [](const auto& test) { return std::string(test.param.name); });

struct damage_case
{
    const char* name;
    void (*damage)(std::string& bytes);
    bool dropped;      ///< the file cannot be read; otherwise what its metadata names is taken up
    bool lent = false; ///< the symbol file is a descriptor that the application lends
};

std::ostream& operator<<(std::ostream& out, const damage_case& c)
{
    return out << c.name;
}

/// Half of an object of 300 symbols stored, then the symbol file damaged before the next start.
class damaged_symbol_file : public agent_fixture, public testing::WithParamInterface<damage_case>
{
protected:
    void store_half_and_damage()
    {
        if (GetParam().lent)
            lend_files();
        announce(sent);
        start_agent();
        auto half = packets();
        half.resize(150);
        deliver(half);
        agent->shutdown();
        auto bytes = ozu::test::read_file(symbol_file());
        GetParam().damage(bytes);
        ozu::test::write_file(symbol_file(), bytes);
        owner.reports.clear();
    }

    const bc::object sent = object_of(bc::fec_scheme::no_code, 30'000, 100, 300);
};

TEST_P(damaged_symbol_file, is_dropped_in_one_line_and_the_capture_goes_on_from_the_air)
{
    store_half_and_damage();
    const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::warn);
    start_agent();
    if (GetParam().dropped) {
        EXPECT_EQ(agent->get_state(), S::WAITING_FOR_FDCP) << agent->get_state_name(agent->get_state());
        EXPECT_EQ(log.count(" ROD file cannot be read: its symbols are dropped and the object is received afresh"), 1u);
        EXPECT_EQ(log.messages().size(), 1u) << testing::PrintToString(log.messages()); // the reader's probe adds none
        EXPECT_EQ(agent->get_number_of_collected_symbols(), 0u);
    } else {
        ASSERT_EQ(agent->get_state(), S::LOADED) << agent->get_state_name(agent->get_state());
        EXPECT_GE(agent->get_number_of_collected_symbols(), 100u);
        agent->pause(0); // the capture layer takes a loaded object back to reception while the broadcast goes on
        agent->resume(resume_mode::reception);
        loop->run();
    }
    deliver(packets());
    ASSERT_EQ(agent->get_state(), S::COMPLETED) << subject().get_failure_reason();
    EXPECT_TRUE(result() == sent.content);
    EXPECT_THAT(owner.reports, testing::Not(testing::Contains(testing::EndsWith(">8"))));
    EXPECT_TRUE(slot_is_free());
    EXPECT_EQ(pool->blocks_held(), 0u);
}

TEST_P(damaged_symbol_file, that_meets_the_end_of_the_window_waits_for_repair_as_with_none)
{
    store_half_and_damage();
    agent = factory.create(element, 0, lent ? "" : directory, &owner);
    agent->activate();
    agent->start(1'000'000, 0);
    agent->pause(0); // the window ends before a packet has come
    loop->run();
    ASSERT_EQ(agent->get_state(), S::REPAIRABLE) << agent->get_state_name(agent->get_state());
    agent->resume(resume_mode::repair);
    loop->run();
    EXPECT_EQ(agent->get_state(), S::REPAIRING);
}

TEST_P(damaged_symbol_file, whose_object_fails_before_a_packet_leaves_nothing_for_a_later_start)
{
    if (!GetParam().dropped)
        return; // a file that still reads is taken up, and goes as a loaded object's does
    store_half_and_damage();
    start_agent();
    agent->deactivate(failure_reason::deactivated); // the capture is cancelled before a packet has come
    loop->run();
    ASSERT_EQ(agent->get_state(), S::FAILED) << agent->get_state_name(agent->get_state());
    // A lent descriptor is the application's: it stays, and the next symbols written into it replace what it holds.
    EXPECT_EQ(ozu::test::path_exists(symbol_file()), GetParam().lent);
    if (GetParam().lent)
        return;
    const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::warn);
    start_agent();
    EXPECT_EQ(agent->get_state(), S::WAITING_FOR_FDCP) << agent->get_state_name(agent->get_state());
    EXPECT_TRUE(log.messages().empty()) << testing::PrintToString(log.messages());
}

INSTANTIATE_TEST_SUITE_P(
    agent, damaged_symbol_file,
    testing::Values(damage_case{"cut_short", [](std::string& bytes) { bytes.resize(rod_page_size + 10); }, true},
                    damage_case{"cut_inside_the_metadata", [](std::string& bytes) { bytes.resize(100); }, true},
                    damage_case{"metadata_page_damaged",
                                [](std::string& bytes) { std::fill_n(bytes.begin() + 4, 16, '\x5a'); }, true},
                    damage_case{"replaced", [](std::string& bytes) { bytes.assign(5000, '\x5a'); }, true},
                    damage_case{"emptied", [](std::string& bytes) { bytes.clear(); }, true},
                    damage_case{"lent_cut_short", [](std::string& bytes) { bytes.resize(rod_page_size + 10); }, true,
                                true},
                    damage_case{"grown", [](std::string& bytes) { bytes.append(3 * rod_page_size, '\x5a'); }, false}),
    [](const auto& test) { return std::string(test.param.name); });

/// Half of an object of 300 symbols stored; the next start finds its symbol file sound but cannot read it.
class unread_symbol_file : public agent_fixture
{
protected:
    ~unread_symbol_file() override { lift(); }

    void store_half()
    {
        if (lend)
            lend_files();
        announce(sent);
        start_agent();
        deliver(first_half());
        agent->pause(0); // the window ends: every symbol is stored
        loop->run();
        ASSERT_EQ(agent->get_state(), S::REPAIRABLE) << agent->get_state_name(agent->get_state());
        agent->shutdown();
        stored = ozu::test::read_file(symbol_file());
        ASSERT_FALSE(stored.empty());
        owner.reports.clear();
    }

    bc::packet_list first_half()
    {
        auto half = packets();
        half.resize(split);
        return half;
    }
    bc::packet_list second_half()
    {
        auto half = packets();
        half.erase(half.begin(), half.begin() + split);
        return half;
    }

    /// What keeps the file from being read until `lift`.
    void impose(const std::string& cause)
    {
        if (cause == "descriptors_taken" || cause == "lent_descriptors_taken")
            descriptors.emplace();
        else if (cause == "pool_dry")
            pool->allocations_left = 0;
        else if (cause == "result_open_emfile" || cause == "result_open_refused")
            csw::base::file::set_open_fault(cause == "result_open_emfile" ? VKOSAL_EMFILE : VKOSAL_EACCES,
                                            {agent->get_object_path()});
        else if (cause == "read_enomem" || cause == "read_eio")
            csw::base::file::set_read_fault(cause == "read_eio" ? VKOSAL_EIO : VKOSAL_ENOMEM);
        else
            csw::base::file::set_open_fault(cause == "open_enfile"   ? VKOSAL_ENFILE
                                            : cause == "open_enomem" ? VKOSAL_ENOMEM
                                            : cause == "open_eio"    ? VKOSAL_EIO
                                                                     : VKOSAL_EACCES,
                                            {"_rod"});
        if (descriptors) {
            ASSERT_TRUE(descriptors->taken()) << "the limit of descriptors could not be lowered";
        }
    }
    void lift()
    {
        descriptors.reset();
        pool->allocations_left = SIZE_MAX;
        csw::base::file::set_read_fault(0);
        csw::base::file::set_open_fault(0);
    }

    /// Starts the agent while `cause` keeps its symbol file from being read, then lifts it: the agent waits for the
    /// parameters beside the file it could not read.
    void start_unable_to_read(const std::string& cause)
    {
        impose(cause);
        start_agent();
        lift();
        ASSERT_EQ(agent->get_state(), S::WAITING_FOR_FDCP) << agent->get_state_name(agent->get_state());
    }

    /// Starts the agent on a symbol file that reads, and lets it run up to its load, which `cause` then keeps from
    /// reading the file until it is lifted.
    void start_and_load_unable_to_read(const std::string& cause, bool paused = false)
    {
        agent = factory.create(element, 0, lent ? "" : directory, &owner);
        agent->activate();
        agent->start(1'000'000, 0);
        while (agent->get_state() != S::LOADING)
            ASSERT_TRUE(loop->run_one()) << agent->get_state_name(agent->get_state());
        impose(cause);
        if (paused)
            agent->pause(0);
        loop->run();
        lift();
    }

    /// Loads the stored half, lets the window end, and resumes the object in `mode` while `cause` keeps its file
    /// from being read back; then lifts it.
    void resume_loaded_unable_to_read(const std::string& cause, std::uint32_t mode)
    {
        start_agent();
        ASSERT_EQ(agent->get_state(), S::LOADED) << agent->get_state_name(agent->get_state());
        agent->pause(0);
        loop->run();
        ASSERT_EQ(agent->get_state(), S::REPAIRABLE) << agent->get_state_name(agent->get_state());
        impose(cause);
        agent->resume(mode);
        loop->run();
        lift();
    }

    /// Loads the stored half and takes it back to reception, where the next symbols need its file again, and gives it
    /// the rest while `cause` keeps the file from taking them; then lifts it.
    void deliver_more_to_a_loaded_object_unable_to_store(const std::string& cause)
    {
        start_agent();
        agent->pause(0);
        agent->resume(resume_mode::reception);
        loop->run();
        ASSERT_EQ(agent->get_state(), S::COLLECT) << agent->get_state_name(agent->get_state());
        impose(cause);
        deliver(second_half());
        lift();
    }

    /// Loads the stored half and takes it to repair, and gives it the symbols that it lacks while `cause` keeps the
    /// file from taking them; then lifts it.
    void repair_a_loaded_object_unable_to_store(const std::string& cause)
    {
        start_agent();
        agent->pause(0);
        loop->run();
        agent->resume(resume_mode::repair);
        loop->run();
        ASSERT_EQ(agent->get_state(), S::REPAIRING) << agent->get_state_name(agent->get_state());
        std::vector<std::string> symbols;
        std::vector<ozu::FileRepairSymbol> repaired;
        symbols.reserve(300 - split);
        for (std::size_t esi = split; esi < 300; ++esi) {
            const std::string& symbol = symbols.emplace_back(source_symbol(sent, 0, static_cast<std::uint32_t>(esi)));
            repaired.push_back({0, esi, symbol.data(), symbol.size()});
        }
        impose(cause);
        agent->add_missing_symbols(repaired);
        loop->run();
        lift();
    }

    void expect_failed_with(std::uint32_t reason)
    {
        ASSERT_EQ(agent->get_state(), S::FAILED) << agent->get_state_name(agent->get_state());
        EXPECT_EQ(subject().get_failure_reason(), reason);
    }

    /// The file stays as it was stored, and the next start takes its symbols up.
    void expect_kept_and_taken_up_at_the_next_start()
    {
        EXPECT_TRUE(ozu::test::read_file(symbol_file()) == stored);
        agent->shutdown();
        start_agent();
        complete_with_the_second_half();
    }

    /// Takes a loaded object back to reception as the capture layer does while the broadcast goes on, gives it the
    /// symbols that the stored ones lack, and checks that it decodes.
    void complete_with_the_second_half()
    {
        ASSERT_EQ(agent->get_state(), S::LOADED) << agent->get_state_name(agent->get_state());
        EXPECT_EQ(agent->get_number_of_collected_symbols(), split);
        agent->pause(0);
        agent->resume(resume_mode::reception);
        loop->run();
        deliver(second_half());
        ASSERT_EQ(agent->get_state(), S::COMPLETED) << subject().get_failure_reason();
        EXPECT_TRUE(result() == sent.content);
        EXPECT_EQ(pool->blocks_held(), 0u);
    }

    bc::object sent = object_of(bc::fec_scheme::no_code, 30'000, 100, 300);
    std::string stored;
    std::size_t split = 150; ///< of the object's 300 symbols, those that `store_half` stores
    std::optional<ozu::test::descriptors_taken> descriptors;
    bool lend = false; ///< the symbol file is a descriptor that the application lends
};

/// For want of a descriptor or of memory, in the process or in the pool.
class symbol_file_not_read_for_now : public unread_symbol_file, public testing::WithParamInterface<const char*>
{
protected:
    symbol_file_not_read_for_now() { lend = std::string(GetParam()).rfind("lent_", 0) == 0; }
};

// The file is kept, looked at again as the first packet brings the parameters, and its symbols are taken up: only the
// half that it lacks comes from the air.
TEST_P(symbol_file_not_read_for_now, at_a_start_is_kept_and_taken_up_with_the_first_packet_once_it_reads)
{
    store_half();
    const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::warn);
    start_unable_to_read(GetParam());
    EXPECT_EQ(log.count(" it is kept, and looked at again before reception writes over it"), 1u);
    EXPECT_EQ(log.messages().size(), 1u) << testing::PrintToString(log.messages());
    EXPECT_TRUE(ozu::test::read_file(symbol_file()) == stored);
    deliver(second_half());
    EXPECT_EQ(log.messages().size(), 1u) << testing::PrintToString(log.messages());
    complete_with_the_second_half();
}

// The parameters that come while the file still cannot be read wait with it, writing nothing over it; the look of the
// next second that reads it takes its symbols up.
TEST_P(symbol_file_not_read_for_now, still_unreadable_when_the_first_packet_comes_is_taken_up_by_a_later_look)
{
    store_half();
    impose(GetParam());
    start_agent();
    deliver_batch(second_half());
    loop->run();
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(agent->get_state(), S::WAITING_FOR_FDCP) << agent->get_state_name(agent->get_state());
    lift();
    EXPECT_TRUE(ozu::test::read_file(symbol_file()) == stored);
    clock.advance(std::chrono::seconds(1));
    complete_with_the_second_half();
}

// A window that ends while the file cannot be read ends the capture and leaves the file for the next start, which
// takes it up; a cancel leaves it too.
TEST_P(symbol_file_not_read_for_now, through_the_window_stays_for_the_next_start)
{
    store_half();
    for (const bool cancelled : {false, true}) {
        impose(GetParam());
        start_agent();
        if (cancelled)
            agent->deactivate(failure_reason::deactivated);
        else
            agent->pause(0);
        loop->run();
        lift();
        ASSERT_EQ(agent->get_state(), S::FAILED) << agent->get_state_name(agent->get_state());
        EXPECT_TRUE(ozu::test::read_file(symbol_file()) == stored) << cancelled;
        agent->shutdown();
    }
    start_agent();
    complete_with_the_second_half();
}

// A window that ends once the file reads again takes it up there, as a paused load: it waits for repair with the
// stored half.
TEST_P(symbol_file_not_read_for_now, that_reads_at_the_end_of_the_window_waits_for_repair_with_its_symbols)
{
    store_half();
    impose(GetParam());
    start_agent();
    lift();
    agent->pause(0);
    loop->run();
    ASSERT_EQ(agent->get_state(), S::REPAIRABLE) << agent->get_state_name(agent->get_state());
    EXPECT_EQ(agent->get_number_of_collected_symbols(), 150u);
    agent->resume(resume_mode::repair);
    loop->run();
    EXPECT_EQ(agent->get_state(), S::REPAIRING);
}

// The look finds the file sound and the load, a runnable later, cannot read it: the agent goes back to wait for the
// parameters beside it, and the look of the next second takes its symbols up once it reads.
TEST_P(symbol_file_not_read_for_now, by_the_load_after_the_look_is_kept_and_taken_up_by_a_later_look)
{
    store_half();
    const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::warn);
    start_and_load_unable_to_read(GetParam());
    ASSERT_EQ(agent->get_state(), S::WAITING_FOR_FDCP) << subject().get_failure_reason();
    EXPECT_EQ(log.count(" it is kept, and looked at again before reception writes over it"), 1u);
    EXPECT_EQ(log.messages().size(), 1u) << testing::PrintToString(log.messages());
    EXPECT_TRUE(ozu::test::read_file(symbol_file()) == stored);
    clock.advance(std::chrono::seconds(1));
    complete_with_the_second_half();
}

// A window that ends as the load cannot read the file ends the capture there, and the file stays for the next start.
TEST_P(symbol_file_not_read_for_now, by_a_load_that_the_end_of_the_window_meets_stays_for_the_next_start)
{
    store_half();
    start_and_load_unable_to_read(GetParam(), true);
    ASSERT_EQ(agent->get_state(), S::FAILED) << agent->get_state_name(agent->get_state());
    EXPECT_EQ(subject().get_failure_reason(), failure_reason::paused);
    EXPECT_TRUE(ozu::test::read_file(symbol_file()) == stored);
    agent->shutdown();
    start_agent();
    complete_with_the_second_half();
}

// A resume that cannot read the file back keeps it with the object, which waits in REPAIRABLE and tries again a second
// later: back to reception, it takes up the stored half.
TEST_P(symbol_file_not_read_for_now, by_a_resume_of_its_loaded_object_is_kept_and_the_resume_tried_again)
{
    store_half();
    const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::warn);
    resume_loaded_unable_to_read(GetParam(), resume_mode::reception);
    ASSERT_EQ(agent->get_state(), S::REPAIRABLE) << agent->get_state_name(agent->get_state());
    EXPECT_TRUE(ozu::test::read_file(symbol_file()) == stored);
    EXPECT_EQ(log.count(" it is kept, and the resume is tried again"), 1u);
    clock.advance(std::chrono::seconds(1));
    ASSERT_EQ(agent->get_state(), S::COLLECT) << agent->get_state_name(agent->get_state());
    deliver(second_half());
    ASSERT_EQ(agent->get_state(), S::COMPLETED) << subject().get_failure_reason();
    EXPECT_TRUE(result() == sent.content);
    EXPECT_EQ(pool->blocks_held(), 0u);
}

// Paused as it waits to try again, the object tries at its next resume, here towards repair.
TEST_P(symbol_file_not_read_for_now, by_a_resume_towards_repair_is_kept_through_a_pause_for_the_next_resume)
{
    store_half();
    resume_loaded_unable_to_read(GetParam(), resume_mode::repair);
    ASSERT_EQ(agent->get_state(), S::REPAIRABLE) << agent->get_state_name(agent->get_state());
    EXPECT_TRUE(ozu::test::read_file(symbol_file()) == stored);
    agent->pause(0);
    loop->run();
    clock.advance(std::chrono::seconds(2));
    ASSERT_EQ(agent->get_state(), S::REPAIRABLE) << agent->get_state_name(agent->get_state());
    agent->resume(resume_mode::repair);
    loop->run();
    EXPECT_EQ(agent->get_state(), S::REPAIRING) << agent->get_state_name(agent->get_state());
    EXPECT_EQ(agent->get_number_of_collected_symbols(), 150u);
}

// Back to reception, the object's next symbol needs its file open again and a page of it read back: when that cannot
// be done for now, the object ends, and the file stays, as of its last flush, for the next start.
TEST_P(symbol_file_not_read_for_now, that_cannot_take_more_symbols_after_a_resume_stays_for_the_next_start)
{
    store_half();
    const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::warn);
    deliver_more_to_a_loaded_object_unable_to_store(GetParam());
    expect_failed_with(failure_reason::symbol_write);
    EXPECT_EQ(log.count(" the object ends, and the file is kept for a later start"), 1u);
    EXPECT_TRUE(ozu::test::read_file(symbol_file()) == stored);
    agent->shutdown();
    start_agent();
    complete_with_the_second_half();
}

// The symbols that complete the object come in one batch after a resume and find the file unable to take them: the
// object ends as it starts to resolve them, and the file stays, as of its last flush, for the next start.
TEST_P(symbol_file_not_read_for_now, that_cannot_take_the_last_symbols_after_a_resume_stays_for_the_next_start)
{
    split = 250;
    store_half();
    const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::debug);
    deliver_more_to_a_loaded_object_unable_to_store(GetParam());
    expect_failed_with(failure_reason::file_access);
    EXPECT_EQ(log.count("Logging object_reception_event"), 1u) << "the object is reported as it ends, once";
    expect_kept_and_taken_up_at_the_next_start();
}

/// A new block's first page reads nothing back: its causes are those that open or take pages.
class new_block_not_stored_for_now : public symbol_file_not_read_for_now
{};

// The first symbols of a block that has none stored read nothing back: the file opens again only as their page is
// written, later, and a file that cannot be opened then stays as well.
TEST_P(new_block_not_stored_for_now, that_cannot_take_a_new_blocks_symbols_after_a_resume_stays_for_the_next_start)
{
    sent = object_of(bc::fec_scheme::no_code, 30'000, 100, 150); // the stored half is block 0, whole
    store_half();
    deliver_more_to_a_loaded_object_unable_to_store(GetParam());
    expect_failed_with(failure_reason::symbol_write);
    expect_kept_and_taken_up_at_the_next_start();
}

// So does an object in repair whose file cannot take the repaired symbols after its resume.
TEST_P(symbol_file_not_read_for_now, that_cannot_take_repaired_symbols_after_a_resume_stays_for_the_next_start)
{
    store_half();
    repair_a_loaded_object_unable_to_store(GetParam());
    expect_failed_with(failure_reason::file_access);
    expect_kept_and_taken_up_at_the_next_start();
}

// A window that ends as the pool has no pages for the flush of the pause ends the object, and the file stays, as of the
// flush before, for the next start.
TEST_F(unread_symbol_file, whose_flush_at_the_end_of_the_window_finds_the_pool_dry_stays_for_the_next_start)
{
    split = 100; // reception flushes the file every 100 symbols
    announce(sent);
    start_agent();
    deliver(first_half());
    stored = ozu::test::read_file(symbol_file());
    impose("pool_dry");
    agent->pause(0);
    loop->run();
    lift();
    expect_failed_with(failure_reason::no_memory);
    expect_kept_and_taken_up_at_the_next_start();
}

// A capture cancelled as its window ends, before the pool refuses the pages of the pause's flush: the object ends once,
// as cancelled, and the file goes with it; a storage that went away keeps it.
TEST_F(unread_symbol_file, cancelled_before_its_flush_at_the_end_of_the_window_finds_the_pool_dry_ends_once)
{
    for (const std::uint32_t reason : {failure_reason::deactivated, failure_reason::storage_unmounted}) {
        SCOPED_TRACE(reason);
        announce(sent);
        start_agent();
        deliver(first_half());
        const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::debug);
        impose("pool_dry");
        agent->pause(0);
        agent->deactivate(reason);
        loop->run();
        lift();
        expect_failed_with(reason);
        EXPECT_EQ(log.count("Logging object_reception_event"), 1u) << "the object is reported as it ends, once";
        EXPECT_EQ(log.count(" the file is kept for a later start"), 0u);
        EXPECT_EQ(ozu::test::path_exists(symbol_file()), reason == failure_reason::storage_unmounted);
        agent->shutdown();
        std::filesystem::remove(symbol_file());
    }
}

/// A sanitizer's runtime opens files of its own as it checks and reports, which a limit of descriptors refuses: the
/// limit is imposed only where none watches.
std::vector<const char*> passing_causes()
{
    std::vector<const char*> causes{"open_enfile", "open_enomem", "read_enomem", "pool_dry"};
    if (!ozu::test::sanitized)
        causes.insert(causes.begin(), {"descriptors_taken", "lent_descriptors_taken"});
    return causes;
}

INSTANTIATE_TEST_SUITE_P(agent, symbol_file_not_read_for_now, testing::ValuesIn(passing_causes()),
                         [](const auto& test) { return std::string(test.param); });

std::vector<const char*> causes_of_a_page_not_read_back()
{
    auto causes = passing_causes();
    causes.erase(std::remove(causes.begin(), causes.end(), std::string_view("read_enomem")), causes.end());
    return causes;
}

INSTANTIATE_TEST_SUITE_P(agent, new_block_not_stored_for_now, testing::ValuesIn(causes_of_a_page_not_read_back()),
                         [](const auto& test) { return std::string(test.param); });

/// The decoding reads the symbols back: of an object collected whole, whose symbol file opens again for reading, or of
/// one loaded whole from a file stored before.
class symbol_file_not_read_back : public unread_symbol_file
{
protected:
    /// Runs the loop until the agent is in `state`, then while `cause` is imposed.
    void run_from(S state, const std::string& cause)
    {
        while (agent->get_state() != state)
            ASSERT_TRUE(loop->run_one()) << agent->get_state_name(agent->get_state());
        impose(cause);
        loop->run();
        lift();
    }

    /// The object fails, its file stays, and the next start decodes it from the file alone.
    void expect_decoded_from_the_kept_file_at_the_next_start(std::uint32_t reason = failure_reason::file_access)
    {
        ASSERT_EQ(agent->get_state(), S::FAILED) << agent->get_state_name(agent->get_state());
        EXPECT_EQ(subject().get_failure_reason(), reason);
        agent->shutdown();
        start_agent();
        ASSERT_EQ(agent->get_state(), S::COMPLETED) << subject().get_failure_reason();
        EXPECT_TRUE(result() == sent.content);
        EXPECT_EQ(pool->blocks_held(), 0u);
    }
};

/// A descriptor is always free there: the symbol file's writer closes before its reader opens.
class symbol_file_not_read_back_for_now : public symbol_file_not_read_back,
                                          public testing::WithParamInterface<const char*>
{};

// The object ends there, and its file stays for the next start.
TEST_P(symbol_file_not_read_back_for_now, as_the_object_decodes_ends_it_and_stays_for_the_next_start)
{
    announce(sent);
    start_agent();
    const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::warn);
    deliver_batch(packets());
    run_from(S::RESOLVE, GetParam());
    EXPECT_EQ(log.count(" the object ends, and the file is kept for a later start"), 1u);
    expect_decoded_from_the_kept_file_at_the_next_start();
}

INSTANTIATE_TEST_SUITE_P(agent, symbol_file_not_read_back_for_now,
                         testing::Values("open_enfile", "open_enomem", "read_enomem"),
                         [](const auto& test) { return std::string(test.param); });

// A read that fails as an object loaded whole decodes keeps the file too.
TEST_F(symbol_file_not_read_back, for_now_as_a_loaded_object_decodes_ends_it_and_stays_for_the_next_start)
{
    announce(sent);
    start_agent();
    deliver_batch(packets());
    while (agent->get_state() != S::DECODE)
        ASSERT_TRUE(loop->run_one()) << agent->get_state_name(agent->get_state());
    agent->shutdown();
    agent = factory.create(element, 0, directory, &owner);
    agent->activate();
    agent->start(1'000'000, 0);
    run_from(S::DECODE, "read_enomem");
    expect_decoded_from_the_kept_file_at_the_next_start();
}

// A medium that fails the read ends the object as before, and the file goes with it; so does a result file that
// cannot be opened for a lasting cause.
TEST_F(symbol_file_not_read_back, for_good_as_the_object_decodes_ends_it_and_goes)
{
    for (const auto& [from, cause] : {std::pair{S::RESOLVE, "read_eio"}, std::pair{S::DECODE, "result_open_refused"}}) {
        announce(sent);
        start_agent();
        deliver_batch(packets());
        run_from(from, cause);
        ASSERT_EQ(agent->get_state(), S::FAILED) << agent->get_state_name(agent->get_state());
        EXPECT_EQ(subject().get_failure_reason(), failure_reason::file_access) << cause;
        EXPECT_FALSE(ozu::test::path_exists(symbol_file())) << cause;
        agent->shutdown();
    }
}

// Decoding needs a descriptor for the result file too, and memory of the pool: an object that cannot have them ends
// there, and the file stays for the next start.
TEST_F(symbol_file_not_read_back, as_the_object_decodes_for_want_of_its_result_file_or_memory_stays_for_the_next_start)
{
    std::vector<std::string> causes{"result_open_emfile", "pool_dry"};
    if (!ozu::test::sanitized)
        causes.emplace_back("descriptors_taken");
    for (const std::string& cause : causes) {
        SCOPED_TRACE(cause);
        announce(sent);
        start_agent();
        const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::warn);
        deliver_batch(packets());
        run_from(S::DECODE, cause);
        EXPECT_EQ(log.count(" the object ends, and the file is kept for a later start"), 1u);
        expect_decoded_from_the_kept_file_at_the_next_start(cause == "pool_dry" ? failure_reason::no_memory
                                                                                : failure_reason::file_access);
        agent->shutdown();
        std::filesystem::remove(symbol_file());
    }
}

/// A refused right lasts, and so does a medium that fails its reads: kept, such a file would hold its object back at
/// every start.
class symbol_file_not_read_for_good : public unread_symbol_file, public testing::WithParamInterface<const char*>
{};

// The file is dropped, as a damaged one is.
TEST_P(symbol_file_not_read_for_good, is_dropped_as_a_damaged_one)
{
    store_half();
    const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::warn);
    start_unable_to_read(GetParam());
    EXPECT_EQ(log.count(" ROD file cannot be read: its symbols are dropped and the object is received afresh"), 1u);
    EXPECT_EQ(log.messages().size(), 1u) << testing::PrintToString(log.messages());
    EXPECT_FALSE(ozu::test::path_exists(symbol_file()));
}

// Met by the load after the look, by a resume or by the next symbol after it, such a fault fails the object, and the
// file goes with it.
TEST_P(symbol_file_not_read_for_good, by_the_load_a_resume_or_the_symbols_after_it_fails_the_object_and_goes)
{
    store_half();
    start_and_load_unable_to_read(GetParam());
    expect_failed_with(failure_reason::internal);
    EXPECT_FALSE(ozu::test::path_exists(symbol_file()));
    agent->shutdown();

    store_half();
    resume_loaded_unable_to_read(GetParam(), resume_mode::reception);
    expect_failed_with(failure_reason::no_memory);
    EXPECT_FALSE(ozu::test::path_exists(symbol_file()));
    agent->shutdown();

    store_half();
    deliver_more_to_a_loaded_object_unable_to_store(GetParam());
    expect_failed_with(failure_reason::symbol_write);
    EXPECT_FALSE(ozu::test::path_exists(symbol_file()));
}

// So does one met by the batch that completes the object, by the symbols of repair, or by the first page of a block
// that had none.
TEST_P(symbol_file_not_read_for_good, by_the_last_symbols_repair_or_a_new_blocks_page_after_a_resume_fails_it_and_goes)
{
    struct meeting
    {
        std::uint32_t symbols; ///< of the object
        std::size_t stored;
        bool repair;
        std::uint32_t reason;
    };
    for (const meeting& m :
         {meeting{300, 250, false, failure_reason::file_access}, meeting{300, 150, true, failure_reason::file_access},
          meeting{150, 150, false, failure_reason::symbol_write}}) {
        if (m.symbols == 150 && GetParam() == std::string("read_eio"))
            continue; // a new block reads nothing back
        SCOPED_TRACE(testing::Message() << m.stored << " of " << m.symbols << (m.repair ? ", repair" : ""));
        sent = object_of(bc::fec_scheme::no_code, 30'000, 100, m.symbols);
        split = m.stored;
        store_half();
        if (m.repair)
            repair_a_loaded_object_unable_to_store(GetParam());
        else
            deliver_more_to_a_loaded_object_unable_to_store(GetParam());
        expect_failed_with(m.reason);
        EXPECT_FALSE(ozu::test::path_exists(symbol_file()));
        agent->shutdown();
    }
}

INSTANTIATE_TEST_SUITE_P(agent, symbol_file_not_read_for_good, testing::Values("open_refused", "open_eio", "read_eio"),
                         [](const auto& test) { return std::string(test.param); });

/// A Raptor object of one block, with no MD5 to catch a wrong result, stored whole from a lossy broadcast; then the
/// first entry of its ESI page after the first that does not end a run is made to name the ESI before it again.
class symbol_file_that_lists_an_esi_twice : public agent_fixture
{};

TEST_F(symbol_file_that_lists_an_esi_twice, is_received_afresh_rather_than_decode_shifted_symbols)
{
    const auto sent = object_of(bc::fec_scheme::raptor, 9'600, 48, 300);
    announce(sent);
    element._md5.clear();
    info->entry.md5.clear();
    start_agent();
    deliver_batch(packets({0.1, 0, 0, 5}));
    while (agent->get_state() != S::DECODE)
        ASSERT_TRUE(loop->run_one()) << agent->get_state_name(agent->get_state());
    agent->shutdown();

    ozu::test::symbol_file_bytes file;
    file.bytes = ozu::test::read_file(symbol_file());
    const std::size_t entries = std::size_t{file.word(117)} * 4096 + 12;
    constexpr std::uint32_t run_end = 1U << 31, esi_bits = (1U << 30) - 1;
    std::size_t at = entries + 4;
    while (file.word(at) & run_end)
        at += 4;
    ASSERT_LT(at, entries + 4 * file.word(entries - 4)) << "no entry to change";
    file.set_word(at, (file.word(at) & ~esi_bits) | (file.word(at - 4) & esi_bits));
    ozu::test::write_file(symbol_file(), file.bytes);

    const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::warn);
    start_agent();
    EXPECT_EQ(agent->get_state(), S::WAITING_FOR_FDCP) << agent->get_state_name(agent->get_state());
    EXPECT_EQ(log.count(" ROD file cannot be read: its symbols are dropped and the object is received afresh"), 1u);
    deliver(packets());
    ASSERT_EQ(agent->get_state(), S::COMPLETED) << subject().get_failure_reason();
    EXPECT_TRUE(result() == sent.content);
    EXPECT_EQ(pool->blocks_held(), 0u);
}

} // namespace
} // namespace fdc::fec
