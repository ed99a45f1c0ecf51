/*
 * Drives the sync engine's sessions through monitors, cancels, FDT instances, broadcast windows,
 * expiry and scratch purges. Outcomes are read from the call strings of the fake FLUTE manager,
 * the notes of the recorded notification, the engine's own session table and the files left on
 * disk. A typical test monitors a node, delivers files with fdt(), marks some of them as captured
 * or finished, drops the notes so far with take(), then acts and compares what follows. Handles
 * count up from 1 in the order of the files in the FDT, so element(2) is the second file. Where
 * manager calls or their errors are checked, the loop has to run first.
 */
#include "tests/support/foundation/flapping_mounts.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/transport/flute_client/sync_engine/se_fixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace ozu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace fdc::se;
using namespace std::chrono_literals;

// The engine is made in the constructor, when the members of the fixture already exist, so each
// test starts with an engine and no session. A test that needs a fresh one calls create_engine()
// again.
class sync_engine_sessions : public se_fixture
{
protected:
    sync_engine_sessions() { create_engine(); }

    // Differs from the fixture's channel by its port alone, so it can serve as an extra channel of
    // a session or as the address of another one.
    const ipaddressport second_channel = address_of("239.1.1.1", 4002);
};

// Both nodes and channels are counted per session. After the three monitors "news" stands at 2 and
// "sport" at 1, port 4000 at 3 and port 4002 at 1.
TEST_F(sync_engine_sessions, counts_monitors_of_nodes_and_channels)
{
    monitor("news");
    engine->monitor(session, {channel, second_channel}, "news", true, 0);
    engine->monitor(session, {channel}, "sport", true, 0);
    loop->run();
    // Three monitors make just two calls: the first starts the session, the second adds the
    // channel that was not there yet, and the third brings nothing new.
    EXPECT_THAT(flute->calls,
                ElementsAre("start 7 239.1.1.1:4000 239.1.1.1:4000", "add 7 239.1.1.1:4000 239.1.1.1:4002"));

    // This takes port 4002 from 1 to 0, which removes the channel. The next cancel takes "news" to
    // 0 but leaves port 4000 with one user, so the remove is still the last call and the session
    // stays for "sport".
    engine->cancel_monitor(session, {channel, second_channel}, "news", true);
    engine->cancel_monitor(session, {channel}, "news", true);
    loop->run();
    EXPECT_THAT(flute->calls.back(), "remove 7 239.1.1.1:4000 239.1.1.1:4002");
    EXPECT_EQ(engine->sessions().count(session), 1u);

    // The last node goes here, so the final call is a stop of the whole session.
    engine->cancel_monitor(session, {channel}, "sport", true);
    loop->run();
    EXPECT_THAT(flute->calls.back(), "stop 7 239.1.1.1:4000");
    EXPECT_EQ(engine->sessions().count(session), 0u);
}

TEST_F(sync_engine_sessions, a_known_node_monitored_again_hears_its_files_again_unless_completed)
{
    monitor("news");
    fdt(1, {file("news/a.txt", 10), file("news/b.txt", 11), file("news/c.txt", 12)});
    // Completes news/c.txt, the third file, which must then be absent when the node is monitored
    // again.
    ASSERT_TRUE(engine->update_entry(element(3)));
    monitor("sport");
    // Drops the notes of the FDT and of the "sport" monitor, so that what is compared below comes
    // from the repeated monitor alone.
    notes->take();

    monitor("news");
    EXPECT_THAT(notes->take(), ElementsAre("available news/a.txt 1", "available news/b.txt 2"));
}

// A refused stop must not keep the session alive: the error is told first, then each entry is
// reported as removed with force 1 and reason 0, and the session leaves the table.
TEST_F(sync_engine_sessions, the_last_cancel_stops_the_session_and_reports_its_entries)
{
    monitor("");
    fdt(1, {file("a.txt", 10), file("b.txt", 11)});
    notes->take();
    flute->refuse = {"stop"};

    engine->cancel_monitor(session, {channel}, "", true);
    loop->run();
    EXPECT_THAT(notes->take(), ElementsAre("error 10 7 239.1.1.1:4000", "removed a.txt 1 1 0", "removed b.txt 2 1 0"));
    EXPECT_TRUE(engine->sessions().empty());
}

TEST_F(sync_engine_sessions, reports_what_fails)
{
    // Same address as the fixture's session but TSI 8, so finding it by address alone would
    // wrongly succeed.
    const fdc::session_id unknown{channel, 8};
    flute->refuse = {"start"};
    // monitor() runs the loop, so the refusal has already come back when the next line looks: a
    // session that failed to start is not kept.
    monitor("news");
    EXPECT_TRUE(engine->sessions().empty());
    engine->cancel_monitor(unknown, {channel}, "news", true);
    engine->broadcast_window_start({unknown}, "embms0", 3);
    engine->broadcast_window_end({unknown});
    loop->run();

    // Assigning a new set lifts the refusal of "start", so the next monitor does create the
    // session that the later failures need.
    flute->refuse = {"add", "remove", "window_start", "window_stop"};
    engine->monitor(session, {channel}, "news", true, 0);
    engine->monitor(session, {second_channel}, "sport", true, 0);
    // "weather" was never monitored, so this cancel fails in the engine's own count, whatever the
    // manager answers.
    engine->cancel_monitor(session, {channel}, "weather", true);
    engine->broadcast_window_start({session}, "embms0", 3);
    engine->broadcast_window_end({session});
    engine->cancel_monitor(session, {second_channel}, "sport", true);
    engine->cancel_monitor(session, {channel}, "news", true);
    loop->run();
    const std::string known = " 7 239.1.1.1:4000";
    const std::string other = " 8 239.1.1.1:4000";
    // The codes come in the order of the calls: 9 for the refused start, 13 for each of the three
    // calls on the unknown session, 11 for the refused add, 14 for the node that was not
    // monitored, 10 for each refused window call and 12 for the refused removal of channels.
    EXPECT_THAT(notes->take(),
                ElementsAre("error 9" + known, "error 13" + other, "error 13" + other, "error 13" + other,
                            "error 11" + known, "error 14" + known, "error 10" + known, "error 10" + known,
                            "error 12" + known, "error 12" + known));
    // A failed removal of channels is told, and the session stops all the same with its last node.
    EXPECT_EQ(engine->sessions().count(session), 0u);
}

TEST_F(sync_engine_sessions, a_window_end_reports_each_untouched_file_once)
{
    monitor("");
    fdt(1, {file("a.txt", 10), file("b.txt", 11)});
    // Gives b.txt a capture, so it no longer counts as untouched and the end of the window passes
    // over it.
    ASSERT_TRUE(engine->handle_mount_point_update(element(2)));
    notes->take();

    // The first end reports a.txt with reason 2 and drops its entry. The second finds nothing
    // untouched and must stay silent, which is why a single note is expected for two calls.
    engine->broadcast_window_end({session});
    engine->broadcast_window_end({session});
    loop->run();
    EXPECT_THAT(notes->take(), ElementsAre("removed a.txt 1 0 2"));
    // The entry of a.txt went with its report, so a capture that names its handle now is turned
    // away.
    EXPECT_FALSE(engine->handle_mount_point_update(element(1)));
    EXPECT_THAT(flute->calls.back(), "window_stop 7 239.1.1.1:4000");
}

// Three files meet the same expiry in different states: a.txt untouched, b.txt captured but
// unfinished, c.txt finished. With a lifetime of 5 seconds, all are in the table at 4 seconds and
// expired at 6.
TEST_F(sync_engine_sessions, expiry_drops_finished_and_untouched_files_and_reports_downloads_once)
{
    monitor("");
    fdt(1, {file("a.txt", 10), file("b.txt", 11), file("c.txt", 12)}, 5);
    ASSERT_TRUE(engine->handle_mount_point_update(element(2)));
    ASSERT_TRUE(engine->update_entry(element(3)));
    notes->take();

    clock.advance(4s);
    EXPECT_EQ(engine->sessions().at(session)._fd_entry_list.size(), 3u);
    clock.advance(2s);
    // Only the running download is told, with reason 1. It stays in the table as EXPIRED, while
    // the other two move to _pushed_out without a note.
    EXPECT_THAT(notes->take(), ElementsAre("removed b.txt 2 0 1"));
    EXPECT_EQ(state_of(2), entry_state::EXPIRED);
    EXPECT_EQ(engine->sessions().at(session)._fd_entry_list.size(), 1u);
    EXPECT_EQ(engine->sessions().at(session)._pushed_out.size(), 2u)
        << "the untouched and the finished file wait out of the table for a capture that comes late";
    // At 9 seconds further expiry checks have had their chance, and b.txt must not be reported a
    // second time.
    clock.advance(3s);
    EXPECT_THAT(notes->take(), IsEmpty());
    clock.advance(30s); // no capture came for either: they go untold
    EXPECT_EQ(engine->sessions().at(session)._pushed_out.size(), 0u);
    EXPECT_THAT(notes->take(), IsEmpty());
}

TEST_F(sync_engine_sessions, a_file_that_waits_uncaptured_after_its_expiry_is_told_gone_once_as_it_leaves)
{
    // Each case is a way for the waiting entry to leave, with the note it must produce. The
    // lambdas reach the engine through the fixture when they are called, so they act on the engine
    // made in that round. Replacement is told with force 0, the stop of the session with force 1.
    const struct
    {
        const char* how;
        std::function<void()> leave;
        const char* told;
    } cases[] = {
        {"replaced by a file of another MD5", [&] { fdt(2, {file("a.txt", 10, "bb")}); }, "removed a.txt 1 0 0"},
        {"as its session stops", [&] { engine->cancel_monitor(session, {channel}, "", false); }, "removed a.txt 1 1 0"},
    };
    for (const auto& each : cases) {
        create_engine();
        monitor("", false); // unstored: each engine starts from handle 1
        fdt(1, {file("a.txt", 10, "aa")}, 2);
        clock.advance(3s); // expired, and nothing captured it: it waits for a late capture
        loop->run();
        // An expired entry that waits outside the table is still found by its handle; otherwise
        // state_of would give 99.
        ASSERT_EQ(state_of(1), entry_state::EXPIRED) << each.how;
        notes->take();
        each.leave();
        loop->run();
        const std::vector<std::string> told = notes->take();
        // Counts by prefix, whatever force and reason follow, so a second report with other flags
        // would be noticed too. The space after the handle keeps handles such as 10 from matching.
        EXPECT_EQ(std::count_if(told.begin(), told.end(),
                                [](const std::string& note) { return note.rfind("removed a.txt 1 ", 0) == 0; }),
                  1)
            << each.how << ": " << testing::PrintToString(told);
        EXPECT_THAT(told, testing::Contains(each.told)) << each.how;
        // The next round shares this loop and clock, so the old engine's expiry must end before
        // the clock advances again.
        engine->stop_timers();
    }
}

TEST_F(sync_engine_sessions, stop_timers_ends_the_expiry)
{
    monitor("");
    fdt(1, {file("a.txt", 10)}, 1);
    // The file would expire after 1 second and, being untouched, leave the table. That it is still
    // there after 5 shows that no expiry ran.
    engine->stop_timers();
    clock.advance(5s);
    EXPECT_EQ(engine->sessions().at(session)._fd_entry_list.size(), 1u);
}

TEST_F(sync_engine_sessions, update_uri_finds_the_entry_by_its_handle_alone)
{
    monitor("");
    fdt(1, {file("a.txt", 10)});
    fdc::el_id capture = element(1);
    // The session has TSI 7, so a lookup that also compared the TSI would miss this entry. Handle
    // 1 alone must be enough, and the new descriptor must show when the entry is looked up again.
    capture._tsi = 99;
    capture._temp_uri = "temp";
    capture._final_fd = 12;
    EXPECT_TRUE(engine->update_uri(capture));
    EXPECT_EQ(engine->find_entry(element(1))->_elid._final_fd, 12);
    EXPECT_FALSE(engine->update_uri(element(2)));
}

// The internal storage's scratch folder holds the symbols, decoded objects and copies of the captures stored there, as
// a card's does: a mount-point change sweeps what no entry names in both, and what downloads set aside there.
TEST_F(sync_engine_sessions, the_scratch_purge_keeps_the_files_of_known_entries_on_a_card_and_the_internal_storage)
{
    params.setScratchSpacePath("scratch");
    csw::base::file::update_mount_points({});
    monitor("");
    fdt(1, {file("a.txt", 10), file("b.txt", 11)});
    // The mount type recorded in each entry decides in which scratch folder its files count as
    // known: entry 1 on the external mount, entry 2 on the internal one.
    fdc::el_id on_card = element(1);
    on_card._mount_point_type = csw::base::file::MOUNT_EXTERNAL;
    ASSERT_TRUE(engine->handle_mount_point_update(on_card));
    fdc::el_id inside = element(2);
    inside._mount_point_type = csw::base::file::MOUNT_INTERNAL;
    ASSERT_TRUE(engine->handle_mount_point_update(inside));

    const std::string card = csw::base::file::map_path("scratch", csw::base::file::MOUNT_EXTERNAL) + "/";
    const std::string internal = csw::base::file::map_path("scratch", csw::base::file::MOUNT_INTERNAL) + "/";
    const std::string session_directory = "7_239.1.1.1_4000/";
    // Symbols lie in the session's folder as the handle with "_rod", decoded objects in the root
    // under the handle alone. 1_3 is a copy for capture 3 and is kept on the internal storage
    // although object 1 itself lies on the card.
    const std::vector<std::string> kept{card + session_directory + "1_rod", card + "1",
                                        internal + session_directory + "2_rod", internal + "2", internal + "1_3"};
    // No entry has handle 4, so all its names go. The internal "1" goes although entry 1 is known,
    // because that entry's object belongs on the card.
    const std::vector<std::string> stale{card + session_directory + "4_rod",
                                         card + "4",
                                         internal + session_directory + "4_rod",
                                         internal + "4",
                                         internal + "4_5",
                                         internal + "1",
                                         internal + "6.aside/left"};
    for (const std::string& path : kept)
        ASSERT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(path, "x"));
    for (const std::string& path : stale)
        ASSERT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(path, "x"));

    // The empty list says that no element is running, so only the engine's entries protect files
    // here.
    engine->purge_scratch_files({});
    for (const std::string& path : kept)
        EXPECT_TRUE(ozu_utils::fileExists(path)) << path;
    for (const std::string& path : stale)
        EXPECT_FALSE(ozu_utils::fileExists(path)) << path;
    // The folder itself has to go, not just the file in it.
    EXPECT_FALSE(std::filesystem::exists(internal + "6.aside"));
}

// What downloads moved aside as they began, at an object's name, its session's folder or its symbol file, goes with
// the purge that empties it: a folder with its folders, and a link, which is not followed. Other folders stay.
TEST_F(sync_engine_sessions, the_scratch_purge_removes_what_downloads_set_aside_and_follows_no_link)
{
    namespace fs = std::filesystem;
    params.setScratchSpacePath("scratch");
    csw::base::file::update_mount_points({});
    const std::string scratch = csw::base::file::map_path("scratch", csw::base::file::MOUNT_EXTERNAL) + "/";
    const std::string session_directory = scratch + "7_239.1.1.1_4000/";
    // Lies outside the scratch space as the target of the links below. Its file must still be
    // readable at the end, which shows that a link is removed without touching what it points to.
    const temp_directory outside;
    ASSERT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(outside.path("held/file"), "outside"));
    // Folders set aside under a handle or a symbol file's name must go, even with folders inside.
    // "notes.aside" and "x.aside" carry no such name, and "4" is a folder without the suffix, so
    // these three stay.
    for (const std::string& path :
         {scratch + "1.aside/left", scratch + "1.aside/deeper/left", session_directory + "2_rod.aside/left",
          scratch + "notes.aside/left", session_directory + "x.aside/left", scratch + "4/left"})
        ASSERT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(path, "x")) << path;
    // One link for each kind of name that can be set aside: a session's folder, an object and a
    // symbol file. Two lead to a folder and one to a file.
    fs::create_symlink(outside.path("held"), scratch + "7_239.1.1.1_4000.aside");
    fs::create_symlink(outside.path("held/file"), scratch + "3.aside");
    fs::create_symlink(outside.path("held"), session_directory + "5_rod.aside");

    engine->purge_scratch_files({});
    // Looks at the link itself. A check that follows links would also say "gone" for a link left
    // behind after its target was deleted, and so hide both mistakes.
    const auto stands = [](const std::string& path) {
        std::error_code failed;
        return fs::symlink_status(path, failed).type() != fs::file_type::not_found;
    };
    for (const std::string& path :
         {scratch + "1.aside", session_directory + "2_rod.aside", scratch + "7_239.1.1.1_4000.aside",
          scratch + "3.aside", session_directory + "5_rod.aside"})
        EXPECT_FALSE(stands(path)) << path;
    for (const std::string& path :
         {scratch + "notes.aside", session_directory + "x.aside", scratch + "4", session_directory})
        EXPECT_TRUE(stands(path)) << path;
    EXPECT_EQ(read_file(outside.path("held/file")), "outside");
}

// The purge names what it keeps and walks the mounts of one look at the registry: a card that the platform takes away
// and gives back as fast as it can during every purge keeps the symbols of its entries.
TEST_F(sync_engine_sessions, no_scratch_purge_loses_a_cards_symbols_while_the_card_comes_and_goes)
{
    params.setScratchSpacePath("scratch");
    storage.add_mount("sdcard");
    monitor("");
    // File n.txt has TOI n and gets handle n, so the loops below can name entries and symbol files
    // by the same number, 1 to 15.
    constexpr std::uint32_t entries = 15;
    std::vector<fdc::se::fdt_file_entry> files;
    for (std::uint32_t toi = 1; toi <= entries; ++toi)
        files.push_back(file(std::to_string(toi) + ".txt", toi));
    fdt(1, files);
    const std::string session_directory =
        csw::base::file::map_path("scratch", csw::base::file::MOUNT_EXTERNAL, "sdcard") + "/7_239.1.1.1_4000/";
    for (std::uint32_t handle = 1; handle <= entries; ++handle) {
        fdc::el_id capture = element(handle);
        capture._mount_point_type = csw::base::file::MOUNT_EXTERNAL;
        capture._mount_point = "sdcard";
        ASSERT_TRUE(engine->handle_mount_point_update(capture)) << handle;
        ASSERT_TRUE(
            ozu_utils::writeGivenStringtoGivenFileLocation(session_directory + std::to_string(handle) + "_rod", "x"));
    }

    std::uint32_t flaps = 0;
    {
        // Mounts flap for as long as this object lives. The inner block ends that before the files
        // are counted, so the count sees a card at rest. The loop goes on until both counts reach
        // 500: with 500 purges done but only 120 flaps, it keeps purging.
        const flapping_mounts platform;
        // The card comes and goes at least as often as the scratch space is purged.
        for (std::uint32_t purge = 0; purge < 500 || platform.flaps() < 500; ++purge)
            engine->purge_scratch_files({});
        flaps = platform.flaps();
    }
    EXPECT_EQ(files_below(session_directory).size(), entries) << "after " << flaps << " comings and goings";
}

// A completed object's copies for other stores or storages wait in any mount's scratch folder, named for their
// captures, until their store takes them: a mount-point change sweeps none of them away while their element is known
// or running.
TEST_F(sync_engine_sessions, the_scratch_purge_keeps_the_copies_of_known_and_running_objects_on_every_mount)
{
    params.setScratchSpacePath("scratch");
    csw::base::file::update_mount_points({});
    storage.add_mount("card");
    monitor("");
    fdt(1, {file("a.txt", 10)});
    fdc::el_id known = element(1);
    known._mount_point_type = csw::base::file::MOUNT_EXTERNAL;
    ASSERT_TRUE(engine->handle_mount_point_update(known));
    // No entry has handle 5, so only the list given to the purge can protect its copies.
    fdc::el_id running = element(5); // into descriptors, its entry gone
    running._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;

    const std::string root = csw::base::file::map_path("scratch", csw::base::file::MOUNT_EXTERNAL) + "/";
    const std::string card = csw::base::file::map_path("scratch", csw::base::file::MOUNT_EXTERNAL, "card") + "/";
    // The object of entry 1 in its own mount, its copies on either mount, and a copy of the
    // running element 5.
    const std::vector<std::string> kept{root + "1", root + "1_2", card + "1_3", card + "5_6"};
    // The object's own name on another mount than its element's is a download that left that mount, no copy.
    const std::vector<std::string> stale{root + "2",    root + "2_4",   card + "2_7", root + "1_", root + "1_x",
                                         root + "01_2", card + "5_6_7", card + "1",   root + "5"};
    // The stale names fail for different reasons: handle 2 is unknown; "1_", "1_x", "01_2" and
    // "5_6_7" are not a plain handle and capture joined by one underscore; and the running element
    // writes into descriptors, so "5" is not its object.
    for (const std::string& path : kept)
        ASSERT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(path, "x"));
    for (const std::string& path : stale)
        ASSERT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(path, "x"));

    engine->purge_scratch_files({running});
    for (const std::string& path : kept)
        EXPECT_TRUE(ozu_utils::fileExists(path)) << path;
    for (const std::string& path : stale)
        EXPECT_FALSE(ozu_utils::fileExists(path)) << path;
}

// Whatever the order of monitors, cancels, windows, FDT instances and expiry, and whichever calls of the FLUTE manager
// fail on the way, a session is kept across restarts while any of its monitors asked for it, and once every monitor
// has been cancelled no session is left in the engine nor in the manager.
TEST_F(sync_engine_sessions, every_session_ends_with_its_last_cancel_whatever_the_order_and_the_failures)
{
    // The first two sessions share an address and differ in TSI. The third has second_channel as
    // its own address.
    const std::vector<fdc::session_id> keys{session, {channel, 8}, {second_channel, 9}};
    const std::vector<std::string> nodes{"", "news", "sport"};
    // "start" is left out on purpose of the model: a refused start drops the session at once,
    // while the list of monitors below would still count it.
    const std::vector<std::string> refusals{"add", "remove", "stop", "window_start", "window_stop"};
    // Fixed seeds with plain remainders of mt19937 give the same steps on every run, so a failure
    // can be repeated from its seed and step.
    for (const unsigned seed : {1U, 2U, 3U, 4U, 5U, 6U, 7U, 8U, 9U, 10U}) {
        std::mt19937 random(seed);
        // The test's own record of a monitor still in force. It keeps all the arguments because
        // the cancel has to hand back the same ones.
        struct monitored
        {
            fdc::session_id key;
            std::vector<ipaddressport> channels;
            std::string node;
            bool persist = false;
        };
        std::vector<monitored> monitors;
        std::uint32_t instance = 0;
        for (int step = 0; step < 300; ++step) {
            const fdc::session_id& key = keys[random() % keys.size()];
            // Refusals last one step. About one step in three refuses a single kind of call, which
            // may or may not be made in that step.
            flute->refuse.clear();
            if (random() % 3 == 0)
                flute->refuse.insert(refusals[random() % refusals.size()]);
            // Two of the seven cases monitor and one cancels, so monitors tend to pile up and
            // leave work for the cancels after the loop.
            switch (random() % 7) {
            case 0:
            case 1: {
                // For the third session the extra channel equals its own address, so the list can
                // name the same channel twice, and the counts must survive that.
                std::vector<ipaddressport> channels{key.address};
                if (random() % 2 == 0)
                    channels.push_back(second_channel);
                monitors.push_back({key, channels, nodes[random() % nodes.size()], random() % 2 == 0});
                engine->monitor(key, channels, monitors.back().node, monitors.back().persist, 0);
                break;
            }
            case 2:
                if (!monitors.empty()) {
                    const auto cancelled = monitors.begin() + static_cast<long>(random() % monitors.size());
                    // The record is erased only after the call, which still reads its fields
                    // through the iterator.
                    engine->cancel_monitor(cancelled->key, cancelled->channels, cancelled->node, cancelled->persist);
                    monitors.erase(cancelled);
                }
                break;
            case 3:
                engine->broadcast_window_start({key}, "embms0", 3);
                break;
            case 4:
                engine->broadcast_window_end({key});
                break;
            case 5:
                // Each instance brings a new news file and the same sport location under a new
                // TOI: instance 4 gives TOIs 4 and 1004. At most 300 steps keep the two ranges
                // apart. A lifetime may be 0, so a file can arrive at its expiry.
                engine->process_fdt(key, {{++instance,
                                           {file("news/a" + std::to_string(instance) + ".txt", instance),
                                            file("sport/b.txt", 1000 + instance)},
                                           expires_in(random() % 20),
                                           true}});
                break;
            default:
                clock.advance(std::chrono::seconds(random() % 5));
                break;
            }
            loop->run();
            // After each step the persist flag of every held session must equal what the remaining
            // monitors ask for, so cancelling the last persistent one has to clear it while others
            // keep the session.
            for (const auto& held : engine->sessions()) {
                const bool asked = std::any_of(monitors.begin(), monitors.end(), [&](const monitored& each) {
                    return each.key == held.first && each.persist;
                });
                ASSERT_EQ(held.second._persist, asked) << "seed " << seed << ", step " << step;
            }
        }
        // Cancels whatever is left, still with random refusals, since a failed remove or stop must
        // not keep a session in the engine.
        for (const monitored& left : monitors) {
            flute->refuse.clear();
            if (random() % 3 == 0)
                flute->refuse.insert(refusals[random() % refusals.size()]);
            engine->cancel_monitor(left.key, left.channels, left.node, left.persist);
            loop->run();
        }
        flute->refuse.clear();
        EXPECT_TRUE(engine->sessions().empty()) << "seed " << seed;
        // A refused stop leaves the manager's session, and nothing else would stop it either.
        for (const auto& [key, callback] : std::exchange(flute->sessions, {}))
            EXPECT_NE(std::find(flute->calls.begin(), flute->calls.end(), csw::base::concat("stop ", key)),
                      flute->calls.end())
                << "seed " << seed;
        // The engine and the manager serve the next seed too. Without this, a stop from an earlier
        // seed could vouch for a session that a later one never tried to stop.
        flute->calls.clear();
        notes->take();
    }
}

} // namespace
} // namespace ozu::test
