/*
 * Checks the manager that holds the operating networks and the current cell and saves both in
 * ozu_plmn.xml. A changed list stays in memory until persist_data() or a cell report saves it. A
 * new manager reads the file as it is constructed, and the tests use this to look at what was
 * saved. They also cover files that are damaged or of another major version, lists longer than the
 * file may hold, how often a report really writes, and the cost of long lists.
 */
#include "control/ozu_params/plmn/ozu_plmn_manager.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/xml_binding/bounds.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/foundation/thread_time.h"
#include "tests/support/ozu_params/plmn_costs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>

namespace ozu::test {
namespace {

using plmn_list = std::list<PLMNData>;

class saved_plmns : public testing::Test
{
protected:
    // The storage object is shared by the whole process and one test changes its versions, so they
    // are set again before each test.
    saved_plmns() { storage.set_versions("2", "2"); }

    static plmn_manager restart() { return plmn_manager(std::make_shared<ozu_plmn_data_xsde_packer_unpacker>()); }

    static plmn_list list_of(const plmn_manager& manager)
    {
        // The entry given in has to be gone afterwards: a getter that left the list alone, or only
        // added to it, would fail the comparisons with an empty list.
        plmn_list plmns{{999, 999}};
        manager.get_operating_plmn_list(plmns);
        return plmns;
    }

    static void save_one_network()
    {
        plmn_manager manager = restart();
        manager.update_plmn_list({{1, 1}});
        manager.persist_data();
    }

    temp_storage files;
    csw::base::reliable_data_storage& storage = csw::base::reliable_data_storage::get_instance();
};

TEST_F(saved_plmns, the_list_and_the_cell_survive_a_restart_once_saved)
{
    plmn_manager manager = restart();
    manager.update_plmn_list({{310, 410}, {311, 480}, {310, 410}});
    EXPECT_EQ(list_of(restart()), plmn_list{});

    manager.update_current_cell_plmn_and_persist("00101");
    EXPECT_EQ(list_of(restart()), (plmn_list{{310, 410}, {311, 480}}));
    EXPECT_EQ(restart().getCurrentCellPLMN(), (PLMNData{1, 1}));

    // A code with a letter in it stands for an unknown cell, and this is saved over the 1-1 from
    // before.
    manager.update_current_cell_plmn_and_persist("0010x");
    EXPECT_EQ(restart().getCurrentCellPLMN(), PLMNData{});
}

TEST_F(saved_plmns, a_new_list_is_added_entry_by_entry_with_the_lines_of_each_addition)
{
    plmn_manager manager = restart();
    capturing_log log(log_tag::ozu_mgr, csw::logging::level::debug);
    // The third entry repeats the first. Its arrival is logged like the others, hence the count of
    // 2 for 310-410, but the list ends with two entries.
    manager.update_plmn_list({{310, 410}, {311, 480}, {310, 410}});
    EXPECT_EQ(log.count("new mcc 310 new mnc 410"), 2U);
    EXPECT_EQ(log.count("operating PLMNData list is empty"), 1U);
    EXPECT_EQ(log.count("Added a new PLMNData in operating list, new size is 2"), 1U);
    EXPECT_EQ(log.count("[DEBUG] duplicated PLMN not added"), 1U);
    EXPECT_TRUE(log.contains("[DEBUG] update_plmn_list() persisting the data since _operating_plmn_list is updated "));
}

TEST_F(saved_plmns, only_another_major_version_is_deleted)
{
    storage.set_versions("7", "2");
    save_one_network();
    EXPECT_EQ(list_of(restart()), (plmn_list{{1, 1}}));

    // The second argument is the major version. A file of minor version 7 was still read above;
    // one of major version 1 is deleted by the manager that finds it.
    storage.set_versions("2", "1");
    save_one_network();
    EXPECT_EQ(list_of(restart()), plmn_list{});
    EXPECT_FALSE(storage.exists("ozu_plmn.xml"));
}

TEST_F(saved_plmns, a_damaged_file_is_ignored_and_kept)
{
    save_one_network();
    std::string text;
    storage.retrieve("ozu_plmn.xml", text, UINT64_MAX);

    const std::string path = storage.path_of("ozu_plmn.xml");
    // The blank is added past the storage, directly in the file, so the content no longer fits its
    // MD5.
    write_file(path, read_file(path) + " ");
    EXPECT_EQ(list_of(restart()), plmn_list{}) << "wrong MD5";
    EXPECT_TRUE(path_exists(path));

    // Stored in the regular way, so the checksum fits, but without the closing tag of the root;
    // only the XML reader can find this fault.
    storage.store("ozu_plmn.xml", text.substr(0, text.rfind('<')));
    EXPECT_EQ(list_of(restart()), plmn_list{}) << "cut off";
    EXPECT_TRUE(path_exists(path));
}

TEST_F(saved_plmns, a_list_past_what_the_next_start_reads_is_stored_without_its_tail_but_the_last)
{
    // Long numbers pass the reader's bytes first, short ones its elements; both lists are accepted from the files.
    const std::pair<std::uint64_t, std::size_t> lists[] = {{100'000'000, 70'000}, {2, 100'000}};
    for (const auto& [base, count] : lists) {
        plmn_list plmns;
        // Quotient and remainder together differ for each n, so these entries hold no duplicate,
        // and with bases of 100000000 and 2 none of them is 1-1. The list in force is therefore
        // count + 1 long.
        for (std::size_t n = 0; n < count; ++n)
            plmns.push_back({base + n / 1000, base + n % 1000});
        plmns.push_back({1, 1}); // the SIM's, added last
        capturing_log log(log_tag::ozu_mgr);
        {
            plmn_manager manager = restart();
            manager.update_plmn_list(plmns);
            manager.persist_data();
            manager.persist_data();
            EXPECT_EQ(list_of(manager).size(), count + 1) << "all stay in force for the run";
        }
        EXPECT_EQ(log.count("operating PLMNs, the most that its reader takes"), 1U) << count;

        std::string text;
        ASSERT_EQ(storage.retrieve("ozu_plmn.xml", text, UINT64_MAX), csw::base::retrieve_result::ok);
        EXPECT_LE(text.size(), xml::bounds::size);
        const plmn_manager next = restart();
        EXPECT_FALSE(next.stored_data_damaged()) << count;
        const plmn_list stored = list_of(next);
        ASSERT_GT(stored.size(), count / 2) << count;
        EXPECT_LE(stored.size(), count);
        // What is stored is an unbroken run from the start of the list, followed by its last
        // entry; the ones between are left out.
        EXPECT_TRUE(std::equal(stored.begin(), std::prev(stored.end()), plmns.begin())) << "the first ones";
        EXPECT_EQ(stored.back(), (PLMNData{1, 1}));
        EXPECT_TRUE(next.is_plmn_in_operating_list({1, 1}));
    }
}

TEST_F(saved_plmns, a_cut_list_keeps_the_sims_own_where_the_carriers_list_named_it_past_the_cut)
{
    // The SIM's PLMN, given last, is already in the carrier's list, far past what the file may hold: the duplicate is
    // dropped, and the list keeps it where the carrier named it.
    plmn_list plmns;
    for (std::size_t n = 0; n < 70'000; ++n)
        plmns.push_back({100'000'000 + n / 1000, 100'000'000 + n % 1000});
    // Index 68500 lies past the cut, as the size checked below confirms. Giving the entry again at
    // the end makes it the last one added without making the list longer.
    const PLMNData sim = *std::next(plmns.begin(), 68'500);
    plmns.push_back(sim);
    {
        plmn_manager manager = restart();
        manager.update_plmn_list(plmns);
        manager.persist_data();
    }
    const plmn_manager next = restart();
    EXPECT_FALSE(next.stored_data_damaged());
    EXPECT_LT(list_of(next).size(), 68'500U) << "the list is cut before the SIM's place";
    EXPECT_TRUE(next.is_plmn_in_operating_list(sim));
    EXPECT_TRUE(next.is_plmn_in_operating_list(plmns.front()));
}

/// The file's own packer, counting its packs.
struct counting_packer : ozu_plmn_data_packer_unpacker_interface
{
    bool pack(const ozu_plmn_data& data, std::string& text) override
    {
        // Counted before the outcome is known, so a pack that is made to fail counts too.
        ++packs;
        return !fails && real.pack(data, text);
    }
    bool unpack(const std::string& text, ozu_plmn_data& data) override { return real.unpack(text, data); }

    ozu_plmn_data_xsde_packer_unpacker real;
    int packs = 0;
    bool fails = false;
};

TEST_F(saved_plmns, a_cell_report_saves_only_what_changed_since_the_last_save)
{
    // Every save writes the whole operating list: a network-state update of the same cell over lists as last saved
    // writes nothing, and any change, of the cell or of the list, is saved with the next report.
    const auto packer = std::make_shared<counting_packer>();
    plmn_manager manager(packer);
    manager.update_plmn_list({{310, 410}});
    struct step
    {
        std::function<void()> change;
        std::string cell;
        int packs;
        plmn_list stored;
        PLMNData stored_cell;
    };
    // The steps build on each other. The first report saves the list and the cell, and the same
    // report again packs nothing. Adding 311-480 makes the next report save; adding it once more
    // does not, as the list stays the same. After reload() the next report saves even where the
    // file already holds the same. 2620x and 2620y both stand for the unknown cell, so the second
    // of them is no change.
    const step steps[] = {
        {[] {}, "310410", 1, {{310, 410}}, {310, 410}},
        {[] {}, "310410", 0, {{310, 410}}, {310, 410}},
        {[] {}, "26201", 1, {{310, 410}}, {262, 1}},
        {[&] {
             manager.add_plmn_to_operating_list({311, 480});
         },
         "26201",
         1,
         {{310, 410}, {311, 480}},
         {262, 1}},
        {[&] {
             manager.add_plmn_to_operating_list({311, 480});
         },
         "26201",
         0,
         {{310, 410}, {311, 480}},
         {262, 1}},
        {[&] {
             manager.update_plmn_list({{1, 1}});
         },
         "26201",
         1,
         {{1, 1}},
         {262, 1}},
        // What is saved comes back over a list changed since, and is what a look-up answers.
        {[&] {
             manager.clear_operating_plmn_list();
             manager.reload();
         },
         "26201",
         1,
         {{1, 1}},
         {262, 1}},
        {[&] { manager.clear_operating_plmn_list(); }, "26201", 1, {}, {262, 1}},
        {[&] { manager.reload(); }, "26201", 1, {}, {262, 1}},
        {[] {}, "2620x", 1, {}, {}},
        {[] {}, "2620y", 0, {}, {}},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const step& each = steps[i];
        each.change();
        // Set back after the change, so that only the packs of the report are counted.
        packer->packs = 0;
        manager.update_current_cell_plmn_and_persist(each.cell);
        EXPECT_EQ(packer->packs, each.packs) << i;
        // A look-up answers what the list in force holds, after every kind of change.
        const plmn_list in_force = list_of(manager);
        // The look-up has to agree with a plain search of the list after additions, a replacement,
        // a clearing and a reload alike. 262-1 is only ever the cell, which does not make it an
        // operating network.
        for (const PLMNData asked : {PLMNData{310, 410}, PLMNData{311, 480}, PLMNData{1, 1}, PLMNData{262, 1}})
            EXPECT_EQ(manager.is_plmn_in_operating_list(asked),
                      std::find(in_force.begin(), in_force.end(), asked) != in_force.end())
                << i << ": " << asked.mcc << '-' << asked.mnc;
        const plmn_manager next = restart();
        EXPECT_EQ(list_of(next), each.stored) << i;
        EXPECT_EQ(next.getCurrentCellPLMN(), each.stored_cell) << i;
    }
}

TEST_F(saved_plmns, a_save_that_failed_is_made_again_by_the_next_report_of_the_same_cell)
{
    const auto packer = std::make_shared<counting_packer>();
    plmn_manager manager(packer);
    manager.update_plmn_list({{310, 410}});
    packer->fails = true;
    // This save fails, so the manager must not note the cell and the list as saved; the same
    // report below would then count as no change, and nothing would reach the file.
    manager.update_current_cell_plmn_and_persist("310410");
    EXPECT_EQ(restart().getCurrentCellPLMN(), PLMNData{});
    packer->fails = false;
    manager.update_current_cell_plmn_and_persist("310410");
    const plmn_manager next = restart();
    EXPECT_EQ(list_of(next), (plmn_list{{310, 410}})) << "the next start would not know the networks";
    EXPECT_EQ(next.getCurrentCellPLMN(), (PLMNData{310, 410}));
}

TEST_F(saved_plmns, a_list_past_what_the_file_holds_is_packed_once_a_save_after_the_first)
{
    // The first save finds out how many fit; the later saves of the same list start from there.
    const auto packer = std::make_shared<counting_packer>();
    plmn_manager manager(packer);
    plmn_list plmns;
    for (std::size_t n = 0; n < 70'000; ++n)
        plmns.push_back({100'000'000 + n / 1000, 100'000'000 + n % 1000});
    manager.update_plmn_list(plmns);
    manager.update_current_cell_plmn_and_persist("00101");
    // Two or more, because a pack that came out too large has to be made again with fewer entries.
    EXPECT_GE(packer->packs, 2);
    const plmn_list first = list_of(restart());
    // From 1-1 to 310-410 the cell's codes take four more characters in the file, and the list
    // that fitted before still has to fit in a single pack.
    for (const char* cell : {"26201", "310410"}) {
        packer->packs = 0;
        manager.update_current_cell_plmn_and_persist(cell);
        EXPECT_EQ(packer->packs, 1) << cell;
        const plmn_manager next = restart();
        EXPECT_FALSE(next.stored_data_damaged()) << cell;
        EXPECT_EQ(list_of(next), first) << cell;
    }
}

TEST_F(saved_plmns, a_list_four_times_longer_costs_about_four_times_more)
{
    // Were each checked against those kept before it, the update would cost the square of the list.
    const auto list_of = [](std::size_t count) {
        plmn_list plmns;
        for (std::size_t n = 0; n < count; ++n)
            plmns.push_back({200 + n / 1000, n % 1000});
        // Repeats the first entry, so the update has one duplicate to drop and keeps one entry
        // fewer than it was given.
        plmns.push_back(plmns.front());
        return plmns;
    };
    expect_a_cost_in_proportion_to_the_plmns(list_of, [](const plmn_list& plmns) {
        plmn_manager manager = restart();
        // Only the update is timed, in the processor time of this thread; making the manager and
        // reading the list back stay outside.
        const double start = thread_processor_seconds();
        manager.update_plmn_list(plmns);
        const double seconds = thread_processor_seconds() - start;
        plmn_list kept;
        manager.get_operating_plmn_list(kept);
        EXPECT_EQ(kept.size(), plmns.size() - 1);
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), plmns.begin())) << "in their order";
        return seconds;
    });
}

} // namespace
} // namespace ozu::test
