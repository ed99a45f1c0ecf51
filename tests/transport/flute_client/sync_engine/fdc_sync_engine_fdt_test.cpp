/*
 * Feeds FDT instances to the sync engine and checks which files become entries, which notices the
 * receiver hears and what the engine still holds. A new entry takes the next handle, and a notice
 * starts with its kind, location and handle, so the expected strings also pin the order in which
 * entries were made. notes->take() returns the notices and empties them, so tests call it after
 * their setup. A session's table holds 15 entries; those pushed out before they are whole live on
 * in a second place, whose bytes are bounded per session and in total. Expiry needs
 * clock.advance() followed by loop->run().
 */
#include "tests/support/foundation/capturing_log.h"
#include "tests/transport/flute_client/sync_engine/se_fixture.h"

#include <gmock/gmock.h>

#include <functional>
#include <random>

namespace ozu::test {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using namespace fdc::se;
using namespace std::chrono_literals;

// Begins with an engine that monitors the node "news" and with the notices of that setup already
// taken, so a test sees its own alone.
class sync_engine_fdt : public se_fixture
{
protected:
    sync_engine_fdt()
    {
        create_engine();
        monitor("news");
        notes->take();
    }
};

TEST_F(sync_engine_fdt, announces_new_files_within_the_node_once)
{
    fdt(1, {file("news/a.txt", 10), file("sport/b.txt", 11), file("news/c.txt", 12)});
    // sport/b.txt lies outside the monitored node and uses up no handle: news/c.txt gets 2, not 3.
    EXPECT_THAT(notes->take(), ElementsAre("available news/a.txt 1", "available news/c.txt 2"));

    fdt(1, {file("news/a.txt", 10), file("news/c.txt", 12)});
    EXPECT_THAT(notes->take(), IsEmpty());
    EXPECT_EQ(engine->handle_counter(), 2u);
}

TEST_F(sync_engine_fdt, ignores_instances_that_have_expired_or_say_no_expiry)
{
    // An expiry one second past, an empty one and one that is no number are refused alike. The
    // counter staying at 0 shows that no entry was made and then dropped.
    for (const std::string& expires : {expires_in(-1), std::string(), std::string("soon")}) {
        engine->process_fdt(session, {{1, {file("news/a.txt", 10)}, expires, true}});
        EXPECT_THAT(notes->take(), IsEmpty()) << expires;
    }
    EXPECT_EQ(engine->handle_counter(), 0u);
}

TEST_F(sync_engine_fdt, uses_the_newest_instance_across_a_wrap_of_the_counter)
{
    // One call may bring several instances, of which the newest alone is used. 3 beats 1000, as so
    // large a step back is read as a wrap of the counter; 10 beats 0, as a step of 10 is not. The
    // winner stands second in the first call and first in the second, so its place in the list
    // does not decide. The files of the losers get no handle.
    const std::string expires = expires_in(60);
    engine->process_fdt(
        session, {{1000, {file("news/old.txt", 1)}, expires, true}, {3, {file("news/new.txt", 2)}, expires, true}});
    engine->process_fdt(
        session, {{10, {file("news/ten.txt", 3)}, expires, true}, {0, {file("news/zero.txt", 4)}, expires, true}});
    EXPECT_THAT(notes->take(), ElementsAre("available news/new.txt 1", "available news/ten.txt 2"));
}

TEST_F(sync_engine_fdt, an_equal_md5_under_a_new_toi_keeps_the_handle_and_a_running_download)
{
    fdt(1, {file("news/a.txt", 10, "aa"), file("news/b.txt", 11, "bb")});
    // handle_mount_point_update() starts the download of the first file, and update_entry() marks
    // the second as whole, so the new TOIs meet one entry in each state.
    ASSERT_TRUE(engine->handle_mount_point_update(element(1)));
    ASSERT_TRUE(engine->update_entry(element(2)));
    notes->take();

    fdt(2, {file("news/a.txt", 20, "aa"), file("news/b.txt", 21, "bb")});
    EXPECT_THAT(notes->take(), ElementsAre("available news/a.txt 1", "available news/b.txt 2"));
    // The running download goes on and listens to both TOIs, while the file that was whole starts
    // over from INIT under its old handle.
    EXPECT_EQ(state_of(1), entry_state::DOWNLOADING);
    EXPECT_EQ(state_of(2), entry_state::INIT);
    EXPECT_THAT(engine->find_entry(element(1))->_elid.toi_list, ElementsAre(10u, 20u));
}

TEST_F(sync_engine_fdt, keeps_the_newest_tois_of_a_file_sent_under_a_new_one_each_carousel)
{
    fdt(1, {file("news/a.txt", 100, "aa")});
    ASSERT_TRUE(engine->handle_mount_point_update(element(1)));
    // TOIs 100 to 100 + max + 4 are max + 5 different ones, so the five oldest, 100 to 104, have
    // to go and 105 is the first one left.
    for (std::uint32_t carousel = 1; carousel <= FDSyncEngineImpl::max_tois_per_entry + 4; ++carousel)
        fdt(1 + carousel, {file("news/a.txt", 100 + carousel, "aa")});

    const std::vector<std::uint64_t>& tois = engine->find_entry(element(1))->_elid.toi_list;
    ASSERT_EQ(tois.size(), FDSyncEngineImpl::max_tois_per_entry);
    EXPECT_EQ(tois.front(), 105u);
    EXPECT_EQ(tois.back(), 100u + FDSyncEngineImpl::max_tois_per_entry + 4);
    EXPECT_EQ(state_of(1), entry_state::DOWNLOADING);
}

TEST_F(sync_engine_fdt, keeps_a_toi_that_the_fdt_still_names_among_ever_new_ones)
{
    // One carousel goes on under TOI 100 while the others are numbered anew each time.
    fdt(1, {file("news/a.txt", 100, "aa")});
    ASSERT_TRUE(engine->handle_mount_point_update(element(1)));
    std::uint32_t instance = 1;
    // Each round names 100 again and then a new TOI. With 100 itself that makes max + 1 TOIs for
    // max places, so one must go. Dropping by first appearance would take 100; dropping by last
    // mention takes 101.
    for (std::uint32_t carousel = 1; carousel <= FDSyncEngineImpl::max_tois_per_entry; ++carousel) {
        fdt(++instance, {file("news/a.txt", 100, "aa")});
        fdt(++instance, {file("news/a.txt", 100 + carousel, "aa")});
    }

    const std::vector<std::uint64_t>& tois = engine->find_entry(element(1))->_elid.toi_list;
    ASSERT_EQ(tois.size(), FDSyncEngineImpl::max_tois_per_entry);
    EXPECT_THAT(tois, Contains(100u));
    EXPECT_THAT(tois, Not(Contains(101u)));
}

TEST_F(sync_engine_fdt, a_toi_given_to_another_file_is_taken_from_the_older_entry)
{
    fdt(1, {file("news/a.txt", 10, "aa"), file("news/b.txt", 11, "bb")});
    ASSERT_TRUE(engine->handle_mount_point_update(element(1)));
    // The equal MD5 adds 20 to a.txt, which now listens to 10 and 20; b.txt is unchanged.
    fdt(2, {file("news/a.txt", 20, "aa"), file("news/b.txt", 11, "bb")});
    notes->take();

    // The sender has numbered afresh: TOI 10 is now another file's, and a.txt is sent under 20 alone.
    fdt(3, {file("news/c.txt", 10, "cc"), file("news/a.txt", 20, "aa")});
    // a.txt brings no new TOI here, but is announced again because it has lost 10. A TOI belongs
    // to one entry at a time; otherwise packets of c.txt would go into the download of a.txt.
    EXPECT_THAT(notes->take(), ElementsAre("available news/a.txt 1", "available news/c.txt 3"));
    EXPECT_THAT(engine->find_entry(element(1))->_elid.toi_list, ElementsAre(20u));
    EXPECT_THAT(engine->find_entry(element(3))->_elid.toi_list, ElementsAre(10u));

    // To a known file as to a new one; an announced file is announced again without it.
    fdt(4, {file("news/a.txt", 11, "aa")});
    EXPECT_THAT(notes->take(), ElementsAre("available news/b.txt 2", "available news/a.txt 1"));
    EXPECT_THAT(engine->find_entry(element(1))->_elid.toi_list, ElementsAre(20u, 11u));
    // b.txt loses its one TOI and stays as an entry with an empty list, so code that reads the
    // list must cope with none.
    EXPECT_THAT(engine->find_entry(element(2))->_elid.toi_list, IsEmpty());
}

TEST_F(sync_engine_fdt, keeps_a_toi_above_two_to_the_32_whole)
{
    // 0x100000005 and 5 are equal in their low 32 bits. If either were cut to that width, b.txt
    // would take the TOI away from a.txt, and a.txt would be announced a second time.
    fdt(1, {file("news/a.txt", 0x100000005, "aa")});
    fdt(2, {file("news/b.txt", 5, "bb"), file("news/a.txt", 0x100000005, "aa")});
    EXPECT_THAT(notes->take(), ElementsAre("available news/a.txt 1", "available news/b.txt 2"));
    EXPECT_THAT(engine->find_entry(element(1))->_elid.toi_list, ElementsAre(0x100000005u));
    EXPECT_THAT(engine->find_entry(element(2))->_elid.toi_list, ElementsAre(5u));

    fdt(3, {file("news/c.txt", 0x100000007)});
    fdt(4, {file("news/c.txt", 0x100000007)});
    EXPECT_THAT(notes->take(), ElementsAre("available news/c.txt 3")) << "without an MD5 the same TOI is the same file";
}

TEST_F(sync_engine_fdt, a_changed_md5_replaces_the_entry)
{
    // Three cases side by side: a.txt has an MD5, b.txt has one and is whole, and c.txt has none
    // to compare with.
    fdt(1, {file("news/a.txt", 10, "aa"), file("news/b.txt", 11, "bb"), file("news/c.txt", 12)});
    ASSERT_TRUE(engine->update_entry(element(2)));
    notes->take();

    fdt(2, {file("news/a.txt", 20, "a2"), file("news/b.txt", 21, "b2"), file("news/c.txt", 22, "cc")});
    // Each file gets a new handle, but b.txt has no "removed" notice, as its old entry was whole
    // already. c.txt gains an MD5 and a new TOI at once; with no earlier MD5 to match, it counts
    // as another file.
    EXPECT_THAT(notes->take(),
                ElementsAre("removed news/a.txt 1 0 0", "available news/a.txt 4", "available news/b.txt 5",
                            "removed news/c.txt 3 0 0", "available news/c.txt 6"));
    EXPECT_EQ(engine->find_entry(element(2)), nullptr);
}

TEST_F(sync_engine_fdt, files_sent_with_other_symbols_do_not_join_a_download)
{
    fdt(1, {file("news/a.txt", 10, "aa")});
    ASSERT_TRUE(engine->handle_mount_point_update(element(1)));
    notes->take();

    // The MD5 is equal, so the symbol length is all that speaks against joining. Symbols of 1200
    // bytes cannot be decoded together with those of another length that the download already has,
    // so TOI 20 is not added and nothing is announced.
    fdc::se::fdt_file_entry longer = file("news/a.txt", 20, "aa");
    longer.fec_info._Encoding_Symbol_Length = 1200;
    fdt(2, {longer});
    EXPECT_THAT(notes->take(), IsEmpty());
    EXPECT_THAT(engine->find_entry(element(1))->_elid.toi_list, ElementsAre(10u));
}

TEST_F(sync_engine_fdt, without_md5_the_toi_tells_a_new_file)
{
    fdt(1, {file("news/a.txt", 10), file("news/b.txt", 11)});
    notes->take();

    // Without an MD5 the TOI decides: a.txt keeps 10 and stays silent, while b.txt moves from 11
    // to 12 and is replaced under a new handle.
    fdt(2, {file("news/a.txt", 10), file("news/b.txt", 12)});
    EXPECT_THAT(notes->take(), ElementsAre("removed news/b.txt 2 0 0", "available news/b.txt 3"));
}

TEST_F(sync_engine_fdt, a_repeated_instance_after_a_window_start_announces_again)
{
    fdt(1, {file("news/a.txt", 10, "aa")});
    // The start of a window makes the next instance count as news even though its ID and files are
    // the same. The entry survives, so the handle is still 1, and a second repeat is silent again.
    engine->broadcast_window_start({session}, "embms0", 3);
    loop->run();
    notes->take();

    fdt(1, {file("news/a.txt", 10, "aa")});
    EXPECT_THAT(notes->take(), ElementsAre("available news/a.txt 1"));
    fdt(1, {file("news/a.txt", 10, "aa")});
    EXPECT_THAT(notes->take(), IsEmpty());
}

TEST_F(sync_engine_fdt, a_node_monitored_after_an_instance_hears_its_files_when_the_instance_repeats)
{
    const std::vector<fdt_file_entry> files = {file("news/a.txt", 10), file("sport/b.txt", 11, "bb")};
    fdt(1, files);
    EXPECT_THAT(notes->take(), ElementsAre("available news/a.txt 1"));

    // The new node must make the engine look again at an instance that it has already handled
    // under ID 1. sport/b.txt becomes an entry only now and takes handle 2; a.txt is not announced
    // twice.
    monitor("sport");
    fdt(1, files);
    EXPECT_THAT(notes->take(), ElementsAre("available sport/b.txt 2"));
    fdt(1, files);
    EXPECT_THAT(notes->take(), IsEmpty());
    EXPECT_EQ(engine->handle_counter(), 2u);
}

TEST_F(sync_engine_fdt, a_new_node_hears_the_files_that_a_wider_node_holds_already_once)
{
    // The whole session is monitored too (as for a content type), so the instance's files are entries before the
    // capture of "keep" comes, in this window and after a start of it.
    monitor("");
    const std::vector<fdt_file_entry> files = {file("news/a.txt", 10, "aa"), file("keep/hold.bin", 99, "bb")};
    for (const bool window_started : {false, true}) {
        SCOPED_TRACE(window_started ? "after a window start" : "in the first window");
        // Cancelling "keep" makes the monitor() below a new capture again. The wider node "" still
        // holds the entries, so hold.bin keeps handle 2 through the new window.
        if (window_started) {
            engine->cancel_monitor(session, {channel}, "keep", true);
            engine->broadcast_window_start({session}, "embms0", 3);
            loop->run();
        }
        fdt(1, files);
        notes->take();

        monitor("keep");
        // monitor() itself announces the file that is already an entry, without waiting for the
        // next FDT. The repeat that follows must then not announce it a second time.
        EXPECT_THAT(notes->take(), ElementsAre("available keep/hold.bin 2"));
        fdt(1, files);
        EXPECT_THAT(notes->take(), IsEmpty());
    }
    // One that is whole already is not told again.
    ASSERT_TRUE(engine->update_entry(element(2)));
    engine->cancel_monitor(session, {channel}, "keep", true);
    monitor("keep");
    EXPECT_THAT(notes->take(), IsEmpty());
}

// A new node hears exactly the entries whose locations overlap it: below it, at it, or a folder that holds it; in the
// table and out of it alike, and none whose capture has completed.
TEST_F(sync_engine_fdt, a_new_node_hears_the_entries_that_overlap_it_and_no_other)
{
    monitor("");
    // Handles follow the order of this list: a/x.txt is 1, a/y/z.bin 2, ab/w.txt 3, a 4, b/c.txt 5
    // and a/done.txt 6. The last is marked whole below, so no node may hear it.
    fdt(1, {file("a/x.txt", 10, "aa"), file("a/y/z.bin", 11, "bb"), file("ab/w.txt", 12, "cc"), file("a", 13, "dd"),
            file("b/c.txt", 14, "ee"), file("a/done.txt", 15, "ff")});
    ASSERT_TRUE(engine->update_entry(element(6)));
    notes->take();
    // Overlap goes by whole path segments, not by leading characters: "a" does not reach ab/w.txt,
    // and "a/x" does not reach a/x.txt. "a/x" does hear the entry named "a", which stands above it
    // as a folder would.
    const struct
    {
        const char* node;
        std::vector<std::string> heard;
    } nodes[] = {
        {"a", {"available a/x.txt 1", "available a/y/z.bin 2", "available a 4"}},
        {"a/", {"available a/x.txt 1", "available a/y/z.bin 2", "available a 4"}},
        {"a/y", {"available a/y/z.bin 2", "available a 4"}},
        {"a/y/z.bin/more", {"available a/y/z.bin 2", "available a 4"}},
        {"ab", {"available ab/w.txt 3"}},
        {"a/x", {"available a 4"}},
        {"c", {}},
    };
    for (const bool out_of_the_table : {false, true}) {
        SCOPED_TRACE(out_of_the_table ? "out of the table" : "in the table");
        if (out_of_the_table) {
            // Newer files take the table: the completed one goes, the others wait out of it for their captures.
            std::vector<fdt_file_entry> newer;
            // 15 new files fill the whole table. Their TOIs start at 100, clear of 10 to 15, so no
            // older entry loses its TOI, and "z/" overlaps none of the nodes tried.
            for (std::uint64_t f = 0; f < FDSyncEngineImpl::max_entries; ++f)
                newer.push_back(file("z/" + std::to_string(f), 100 + f));
            fdt(2, newer);
            notes->take();
            ASSERT_EQ(engine->sessions().at(session)._pushed_out.size(), 5u);
        }
        for (const auto& [node, heard] : nodes) {
            SCOPED_TRACE(node);
            monitor(node);
            EXPECT_THAT(notes->take(), ElementsAreArray(heard));
            // Each node is cancelled again, so that the next one is judged alone, and the notices
            // this may cause are thrown away.
            engine->cancel_monitor(session, {channel}, node, true);
            notes->take();
        }
    }
}

TEST_F(sync_engine_fdt, holds_fifteen_entries_and_drops_completed_ones_first_then_the_oldest)
{
    // Each file comes 10 ms after the one before, which gives the entries different ages and makes
    // "the oldest" plain.
    for (std::uint32_t i = 1; i <= 15; ++i) {
        fdt(i, {file("news/" + std::to_string(i), i)});
        clock.advance(std::chrono::milliseconds(10));
    }
    // With the window over, an uncaptured file has no capture to wait for. It is therefore removed
    // with a notice when its place is needed, instead of moving out of the table.
    engine->broadcast_window_end({session});
    loop->run();
    notes->take();

    // The oldest goes: its window ended before its capture started, so none ever will.
    fdt(16, {file("news/16", 16)});
    EXPECT_THAT(notes->take(), ElementsAre("removed news/1 1 0 0", "available news/16 16"));

    ASSERT_TRUE(engine->update_entry(element(5)));
    ASSERT_TRUE(engine->update_entry(element(6)));
    fdt(17, {file("news/17", 17)});
    // Both completed entries go without a notice though a single place was needed: 15 - 2 + 1 =
    // 14.
    EXPECT_THAT(notes->take(), ElementsAre("available news/17 17"));
    EXPECT_EQ(engine->sessions().at(session)._fd_entry_list.size(), 14u);
    EXPECT_EQ(engine->find_entry(element(5)), nullptr);
}

TEST_F(sync_engine_fdt, a_file_pushed_out_of_the_table_before_it_is_whole_goes_on_to_its_expiry_and_repair)
{
    // These instances live 5 seconds, those that follow longer, so one step of the clock expires
    // files 1 to 15 alone. 1 and 3 are being downloaded; 2 is not captured yet.
    for (std::uint32_t i = 1; i <= 15; ++i)
        fdt(i, {file("news/" + std::to_string(i), i)}, 5);
    ASSERT_TRUE(engine->handle_mount_point_update(element(1)));
    ASSERT_TRUE(engine->handle_mount_point_update(element(3)));
    notes->take();

    // Newer files take the places of the oldest, which stay for their captures, unannounced.
    fdt(16, {file("news/16", 16), file("news/17", 17), file("news/18", 18)});
    EXPECT_THAT(notes->take(), ElementsAre("available news/16 16", "available news/17 17", "available news/18 18"));
    // This reference is used up to the last cancel below, while the session exists; it must not be
    // read after that.
    const session_data& stored = engine->sessions().at(session);
    EXPECT_EQ(stored._fd_entry_list.size(), 15u);
    EXPECT_EQ(stored._pushed_out.size(), 3u);
    fdc::el_id capture = element(2); // its capture starts only now
    capture._temp_fd = 7;
    EXPECT_TRUE(engine->update_uri(capture));
    EXPECT_TRUE(engine->handle_mount_point_update(capture));
    fdc::se::fec_info info;
    EXPECT_TRUE(engine->get_fec_info(element(1), info));

    // At their instances' expiry the downloads go to repair, as in the table.
    clock.advance(6s);
    loop->run();
    // Files 4 to 15 expire at the same moment, but as nothing captured them they cause no notice.
    EXPECT_THAT(notes->take(), ElementsAre("removed news/1 1 0 1", "removed news/2 2 0 1", "removed news/3 3 0 1"));
    EXPECT_EQ(state_of(1), entry_state::EXPIRED);
    EXPECT_TRUE(engine->update_entry(element(1))); // repaired
    clock.advance(1s);
    loop->run();
    EXPECT_EQ(state_of(2), entry_state::EXPIRED) << "until its capture ends";
    engine->delete_fdt_entry(element(2)); // its repair failed
    EXPECT_EQ(engine->find_entry(element(2)), nullptr);
    clock.advance(30s); // the repaired and the untouched files wait so long for a capture that comes late
    loop->run();
    EXPECT_EQ(engine->find_entry(element(1)), nullptr);
    // File 3 is the one left: it was captured, and neither repaired nor deleted.
    EXPECT_EQ(stored._pushed_out.size(), 1u);
    // Files 16 to 18 remain in the table, as 37 of their 60 seconds have passed.
    EXPECT_EQ(stored._fd_entry_list.size(), 3u);

    // The last cancel reports it with the table's entries.
    engine->cancel_monitor(session, {channel}, "news", true);
    loop->run();
    EXPECT_THAT(notes->take(), Contains("removed news/3 3 1 0"));
}

TEST_F(sync_engine_fdt, a_pushed_out_file_named_again_is_taken_back_and_gives_up_a_toi_given_to_another)
{
    // The sixteenth file pushes the first out. The MD5s differ from file to file, so a location
    // can be recognised again under another TOI.
    for (std::uint32_t i = 1; i <= 16; ++i)
        fdt(i, {file("news/" + std::to_string(i), i, "m" + std::to_string(i))});
    ASSERT_TRUE(engine->sessions().at(session)._pushed_out.count(1));
    ASSERT_TRUE(engine->handle_mount_point_update(element(1)));
    notes->take();

    // Named again under a second TOI, it goes back in the table with its handle and its download.
    fdt(17, {file("news/1", 41, "m1")});
    EXPECT_THAT(notes->take(), ElementsAre("available news/1 1"));
    const session_data& stored = engine->sessions().at(session);
    EXPECT_EQ(stored._fd_entry_list.size(), 15u);
    // The entry returns at the back of the list, as the newest. Since the table was full, its
    // return pushes out the next oldest, news/2, which is checked below.
    EXPECT_EQ(stored._fd_entry_list.back(), engine->find_entry(element(1)));
    EXPECT_EQ(state_of(1), entry_state::DOWNLOADING);
    ASSERT_EQ(stored._pushed_out.count(2), 1u);

    // TOI 2 is another file's now: the pushed-out news/2 no longer listens to it.
    fdt(18, {file("news/new", 2, "nn")});
    EXPECT_THAT(notes->take(), ElementsAre("available news/2 2", "available news/new 17"));
    EXPECT_THAT(engine->find_entry(element(2))->_elid.toi_list, IsEmpty());
    // Entries out of the table are also indexed by TOI. Giving up a TOI has to clear that index
    // too, or a lookup would still lead to news/2.
    EXPECT_EQ(stored._pushed_out_tois.count(2), 0u);
}

TEST_F(sync_engine_fdt, past_the_bound_of_pushed_out_entries_the_oldest_goes_and_its_capture_is_told)
{
    // Four lists of four URIs, each of 4007 bytes, add 64,112 bytes to an entry, so the bound is
    // reached after a few hundred files at most times and not after many thousands.
    const std::vector<std::string> uris(fdc::se::max_repair_uris, "http://" + std::string(4000, 'u'));
    std::uint32_t files = 0;
    const auto add = [&] {
        ++files;
        fdc::se::fdt_file_entry large = file("news/" + std::to_string(files), files);
        large.base_url_1 = large.base_url_2 = uris;
        large.alternate_location_1 = large.alternate_location_2 = {{1, uris}};
        fdt(files, {large});
    };
    // An add that causes two notices has announced its file and removed another, so the bound is
    // reached and file 1 is gone. File 2 is now the oldest out of the table.
    while (notes->take().size() < 2)
        add();
    const std::size_t kept = engine->sessions().at(session)._pushed_out.size();
    EXPECT_GT(kept, 100u);
    EXPECT_LE(engine->sessions().at(session)._pushed_out_bytes, FDSyncEngineImpl::max_pushed_out_bytes);

    ASSERT_TRUE(engine->handle_mount_point_update(element(2)));
    ASSERT_TRUE(engine->update_entry(element(3)));
    add();
    add();
    // Each file makes one entry, in order, so the number in its name is also its handle.
    const auto told = [](std::uint32_t handle) {
        return "available news/" + std::to_string(handle) + " " + std::to_string(handle);
    };
    // The completed one makes room for the first, unannounced; the oldest goes for the second, and is told.
    EXPECT_THAT(notes->take(), ElementsAre(told(files - 1), "removed news/2 2 1 0", told(files)));
    EXPECT_EQ(engine->find_entry(element(3)), nullptr) << "a completed one goes unannounced";
    // Each of the two adds pushed one entry out and let one go, so the number held is unchanged.
    EXPECT_EQ(engine->sessions().at(session)._pushed_out.size(), kept);
}

// A file that nothing captured at its expiry waits out of the table only for a capture that may come: past the bound,
// it goes before a download that a capture holds.
TEST_F(sync_engine_fdt, a_file_waiting_for_a_late_capture_goes_first_past_the_bound_of_entries_out_of_the_table)
{
    const std::vector<std::string> uris(fdc::se::max_repair_uris, "http://" + std::string(4000, 'u'));
    std::uint32_t files = 0;
    const auto add = [&](std::int64_t lifetime, std::uint64_t size) {
        ++files;
        fdc::se::fdt_file_entry large = file("news/" + std::to_string(files), files);
        large.base_url_1 = large.base_url_2 = uris;
        large.alternate_location_1 = large.alternate_location_2 = {{1, uris}};
        large.content_length = large.transfer_length = size;
        fdt(files, {large}, lifetime);
    };
    add(600, 0);
    ASSERT_TRUE(engine->handle_mount_point_update(element(1))); // downloading, soon out of the table
    // Both helpers look the session up anew at each use, so they give the current values as
    // entries come and go.
    const auto& held = [&]() -> const session_data& { return engine->sessions().at(session); };
    const auto room = [&] { return FDSyncEngineImpl::max_pushed_out_bytes - held()._pushed_out_bytes; };
    // Adds files until the room left is at most twice an average entry plus 64 bytes: with 100
    // entries holding 6,500,000 bytes, that is 130,064. empty() has to be tested first, as the
    // average divides by the number of entries.
    do
        add(600, 0);
    while (held()._pushed_out.empty() || room() > 2 * held()._pushed_out_bytes / held()._pushed_out.size() + 64);
    add(5, 1 << 20); // its capture share is the largest: waiting out of the table, it passes the bound
    ASSERT_EQ(held()._pushed_out.count(1), 1u);
    notes->take();

    clock.advance(6s); // it expires, and nothing captures it
    loop->run();
    EXPECT_THAT(notes->take(), IsEmpty()) << "neither the download nor the file that waited is told gone";
    // Entry 1 is the oldest out of the table, so a rule by age alone would have dropped it here.
    // The uncaptured file goes first, though it came last.
    EXPECT_EQ(state_of(1), entry_state::DOWNLOADING);
    EXPECT_EQ(engine->find_entry(element(files)), nullptr);
    EXPECT_LE(held()._pushed_out_bytes, FDSyncEngineImpl::max_pushed_out_bytes);
}

// A late capture that goes leaves its file waiting uncaptured again, out of the table: past the bound it goes first
// again, though a push while it was captured passed it over.
TEST_F(sync_engine_fdt, a_file_whose_late_capture_went_goes_first_again_past_the_bound_of_entries_out_of_the_table)
{
    const std::vector<std::string> uris(fdc::se::max_repair_uris, "http://" + std::string(4000, 'u'));
    std::uint32_t files = 0;
    const auto add = [&](std::int64_t lifetime) {
        ++files;
        fdc::se::fdt_file_entry large = file("news/" + std::to_string(files), files);
        large.base_url_1 = large.base_url_2 = uris;
        large.alternate_location_1 = large.alternate_location_2 = {{1, uris}};
        fdt(files, {large}, lifetime);
    };
    const auto& held = [&]() -> const session_data& { return engine->sessions().at(session); };
    // Two notices from one add mean that the bound is reached, as each further file then costs an
    // older entry its place.
    do
        add(600);
    while (notes->take().size() < 2); // out of the table to the bound: each file more lets the oldest go
    add(5);
    const std::uint32_t waiting = files;
    // 15 more files take the whole table, so the short-lived one is out of it before it expires.
    for (std::uint32_t pushing = 0; pushing < FDSyncEngineImpl::max_entries; ++pushing)
        add(600);
    ASSERT_EQ(held()._pushed_out.count(waiting), 1u);
    clock.advance(6s); // it expires uncaptured, and waits out of the table
    loop->run();
    notes->take();
    engine->handle_mount_point_update(element(waiting)); // its late capture
    // This push needs room while the late capture holds the file, so an older, untouched entry
    // goes instead. The engine has now passed this file over once, and must still find it later.
    add(600);
    ASSERT_EQ(held()._pushed_out.count(waiting), 1u) << "a file captured late goes before the untouched ones";

    engine->capture_left(element(waiting));
    // The first entry out of the table is taken as the oldest, since handles grow with each entry
    // made. It would be next to go if the file whose capture left were not put ahead of it again.
    const std::uint32_t oldest = held()._pushed_out.begin()->first;
    add(600);
    EXPECT_EQ(engine->find_entry(element(waiting)), nullptr) << "the file that waits uncaptured again stays";
    EXPECT_EQ(held()._pushed_out.count(oldest), 1u);
    EXPECT_LE(held()._pushed_out_bytes, FDSyncEngineImpl::max_pushed_out_bytes);
}

// Whatever befalls the entries out of the table, what their push counted is taken back as they go: once none is out,
// none is counted.
TEST_F(sync_engine_fdt, the_count_of_entries_out_of_the_table_falls_back_to_nothing_whatever_befalls_them)
{
    // The fixed seed gives the same sequence in each run, so the step that a failure names can be
    // reached again.
    std::mt19937 random(7);
    std::uint32_t files = 0;
    const auto& held = [&]() -> const session_data& { return engine->sessions().at(session); };
    for (int step = 0; step < 3000; ++step) {
        // With no file yet, pick is 1, which also avoids a remainder by zero. Picks may name
        // entries that are gone, so the results of the calls below are not checked.
        const std::uint32_t pick = files == 0 ? 1 : 1 + random() % files;
        switch (random() % 8) {
        case 0:
        case 1:
        case 2: {
            ++files;
            fdc::se::fdt_file_entry named = file("news/" + std::to_string(files), files, "m" + std::to_string(files));
            // Size, URL length and lifetime vary, so entries count different amounts and an error
            // in taking one back would not be hidden by another.
            named.content_length = named.transfer_length = 1 + random() % 200000;
            if (random() % 2 == 0)
                named.base_url_1 = {"http://base/" + std::string(random() % 300, 'b')};
            fdt(files, {named}, 5 + random() % 30);
            break;
        }
        case 3: // named again, under its TOI or another
            // At most 3000 files are made, so a TOI from 50000 up belongs to no other file. When
            // the file's entry has gone already, naming it again makes a new one under a new
            // handle.
            fdt(100000 + step,
                {file("news/" + std::to_string(pick), random() % 2 ? pick : 50000 + step, "m" + std::to_string(pick))});
            break;
        case 4:
            engine->update_entry(element(pick));
            break;
        case 5:
            engine->handle_mount_point_update(element(pick));
            break;
        case 6:
            engine->delete_fdt_entry(element(pick));
            break;
        default:
            clock.advance(std::chrono::seconds(random() % 4));
            loop->run();
        }
        // With nothing out of the table, the expected count is known without adding up entries: it
        // must be exactly zero. Checking at each step shows a leftover soon after it arises.
        if (held()._pushed_out.empty()) {
            ASSERT_EQ(held()._pushed_out_bytes, 0u) << "at step " << step;
        }
    }
    // Guards against a sequence that hardly adds files: three of eight choices do, which gives
    // about 1125 in 3000 steps.
    EXPECT_GT(files, 500u);
    // Runs to the handle counter rather than to `files`, because files named again after they were
    // gone have handles beyond that number.
    for (std::uint32_t handle = 1; handle <= engine->handle_counter(); ++handle)
        engine->delete_fdt_entry(element(handle));
    EXPECT_TRUE(held()._pushed_out.empty());
    EXPECT_EQ(held()._pushed_out_bytes, 0u);
}

// Takes the length of the flooding files as its parameter, so that one test covers captures that
// count little and ones that count much.
class sync_engine_flood : public sync_engine_fdt, public testing::WithParamInterface<std::uint64_t>
{};

TEST_P(sync_engine_flood, keeps_no_more_captures_out_of_the_table_than_its_bound_holds)
{
    // Each new file of its own instance, faster than any capture ends: each capture holds its own structures, and
    // what it receives grows with its file.
    const std::uint64_t size = GetParam();
    // A capture counts a fixed part plus the length of its file, up to a cap. The whole bound
    // divided by this share is the largest number of entries that can fit.
    const std::size_t share =
        FDSyncEngineImpl::capture_own_share + std::min<std::size_t>(size, FDSyncEngineImpl::max_capture_share);
    const std::size_t most = FDSyncEngineImpl::max_pushed_out_bytes / share;
    // Twice as many files as can fit are sent, so the bound is reached and has to hold. The lower
    // limit below catches an engine that drops far too early.
    const auto files = static_cast<std::uint32_t>(2 * most);
    for (std::uint32_t i = 1; i <= files; ++i) {
        fdc::se::fdt_file_entry flooded = file("news/flood-" + std::to_string(i) + ".m4s", i);
        flooded.content_length = flooded.transfer_length = size;
        fdt(i, {flooded});
    }
    const auto& kept = engine->sessions().at(session);
    EXPECT_LE(kept._pushed_out.size(), most);
    EXPECT_GT(kept._pushed_out.size(), most / 2) << "the bound is taken";
    EXPECT_LE(kept._pushed_out_bytes, FDSyncEngineImpl::max_pushed_out_bytes);
}

TEST_F(sync_engine_fdt, files_whole_out_of_the_table_go_with_the_next_new_file_as_the_tables_completed_ones_do)
{
    // Each new file of its own instance leaves the table before its capture ends, and is made whole out of it: what
    // the session holds stays at the table's bound, not at the bound of the captures that the entries out of it keep.
    constexpr std::uint32_t files = 2000;
    const auto& held = engine->sessions().at(session);
    for (std::uint32_t i = 1; i <= files; ++i) {
        fdt(i, {file("news/flood-" + std::to_string(i) + ".m4s", i)}, 3600);
        // The first 15 files fill the table. From then on file i pushes out file i - 15: file 16
        // pushes out file 1, which is made whole at once and goes when file 17 comes.
        if (i > FDSyncEngineImpl::max_entries) {
            const std::uint32_t out = i - FDSyncEngineImpl::max_entries;
            ASSERT_EQ(held._pushed_out.count(out), 1u) << "file " << out << " left the table before it was whole";
            ASSERT_TRUE(engine->update_entry(element(out)));
        }
        ASSERT_LE(held._pushed_out.size(), 1u) << "after file " << i;
    }
    EXPECT_EQ(held._fd_entry_list.size(), FDSyncEngineImpl::max_entries);
    // The maps cover the entries in the table and out of it, hence one more than the table holds.
    // Without this check, entries could leave the lists and pile up in the maps.
    EXPECT_LE(held._element_map.size(), FDSyncEngineImpl::max_entries + 1);
    EXPECT_LE(held._location_map.size(), FDSyncEngineImpl::max_entries + 1);
    EXPECT_EQ(engine->find_entry(element(1)), nullptr);
    EXPECT_THAT(notes->take(), Each(StartsWith("available "))) << "they go unannounced, as the table's do";

    // One whose file another capture downloads again once it was whole stays for that capture.
    fdt(files + 1, {file("news/again.m4s", files + 1)}, 3600);
    // File 2001 pushes out file 2001 - 15 = 1986. It is made whole and then captured again, so
    // when file 2002 comes its state is DOWNLOADING and the rule for whole files must not apply.
    const std::uint32_t again = files + 1 - FDSyncEngineImpl::max_entries;
    ASSERT_TRUE(engine->update_entry(element(again)));
    ASSERT_TRUE(engine->handle_mount_point_update(element(again)));
    fdt(files + 2, {file("news/next.m4s", files + 2)}, 3600);
    ASSERT_NE(engine->find_entry(element(again)), nullptr);
    EXPECT_EQ(state_of(again), entry_state::DOWNLOADING);
}

// A file made whole by a late capture's repair after its FDT expired stays out of the table to the end of its wait, as
// no carousel carries it any more: a second late capture goes to repair as the first did, whatever new files came.
TEST_F(sync_engine_fdt, a_file_made_whole_by_a_late_capture_stays_for_the_other_late_captures_of_its_wait)
{
    const auto& held = engine->sessions().at(session);
    // The first file lives 5 seconds and the other fourteen 600, so the step of 6 seconds expires
    // the first alone.
    fdt(1, {file("news/late", 1)}, 5);
    for (std::uint32_t i = 2; i <= FDSyncEngineImpl::max_entries; ++i)
        fdt(i, {file("news/" + std::to_string(i), i)}, 600);
    clock.advance(6s); // it expires uncaptured, and waits out of the table
    loop->run();
    ASSERT_EQ(held._pushed_out.count(1), 1u);
    fdt(16, {file("news/16", 16)}, 600);           // the table is full again
    engine->handle_mount_point_update(element(1)); // the first late capture goes to repair
    ASSERT_TRUE(engine->update_entry(element(1)));

    fdt(17, {file("news/17", 17)}, 600);
    // File 17 pushes file 2 out, the moment at which a whole entry out of the table would
    // otherwise go.
    ASSERT_NE(engine->find_entry(element(1)), nullptr) << "it goes at the end of its wait, not with the next new file";
    engine->handle_mount_point_update(element(1));
    EXPECT_EQ(state_of(1), entry_state::EXPIRED) << "the second late capture goes to repair";
    ASSERT_TRUE(engine->update_entry(element(1)));
    // The wait runs from the expiry and not from the last repair; 31 seconds are past its end.
    clock.advance(31s);
    loop->run();
    EXPECT_EQ(engine->find_entry(element(1)), nullptr) << "whole again, it goes at the end of its wait";
    const std::vector<std::string> told = notes->take();
    EXPECT_EQ(std::count(told.begin(), told.end(), "removed news/late 1 0 1"), 2) << "each capture's expiry, to repair";
}

// A file of 100 bytes leaves a capture near its fixed part, while 1 MiB makes the part that grows
// with the file weigh.
INSTANTIATE_TEST_SUITE_P(small_and_large_files, sync_engine_flood,
                         testing::Values(std::uint64_t{100}, std::uint64_t{1} << 20));

// Many sessions flooded at once keep no more together than one may: the session that holds most gives up its oldest,
// so that each keeps a share, and a quiet one beside them keeps every capture.
class sync_engine_floods : public sync_engine_fdt
{
protected:
    static constexpr std::uint64_t size = std::uint64_t{1} << 20;
    static constexpr std::size_t share = FDSyncEngineImpl::capture_own_share + FDSyncEngineImpl::max_capture_share;
    static constexpr std::size_t most = FDSyncEngineImpl::max_pushed_out_total_bytes / share;

    // Adds a session on the same channel that differs in its TSI alone. The loop has to run before
    // files are sent to it, so that the monitoring is in place.
    fdc::session_id monitored(std::uint64_t tsi)
    {
        const fdc::session_id other{channel, tsi};
        engine->monitor(other, {channel}, "news", true, 0);
        loop->run();
        return other;
    }

    // Both the TSI and the number are in the location, so a notice tells whose file it is. The
    // number serves as instance ID and TOI too, so a caller must use new ones to get new files.
    void flood(const fdc::session_id& key, std::uint32_t i, std::uint64_t length = size)
    {
        fdc::se::fdt_file_entry flooded = file("news/" + std::to_string(key.tsi) + "-" + std::to_string(i), i);
        flooded.content_length = flooded.transfer_length = length;
        engine->process_fdt(key, {{i, {flooded}, expires_in(60), true}});
    }

    // Adds up the sessions' own counts. The tests compare the sum with the total that the engine
    // keeps separately, which must move in step with them.
    std::size_t held_out() const
    {
        std::size_t bytes = 0;
        for (const auto& [key, held] : engine->sessions())
            bytes += held._pushed_out_bytes;
        return bytes;
    }
};

TEST_F(sync_engine_floods, sessions_flooded_together_stay_within_the_total_each_with_a_share)
{
    for (const std::size_t count : {2, 3}) {
        std::vector<fdc::session_id> keys{session};
        // The TSIs are 21 in the first round and 31 and 32 in the second, so no session of one
        // round is taken for one of the other.
        for (std::size_t each = 1; each < count; ++each)
            keys.push_back(monitored(10 * count + each));
        // The first session lives through both rounds and needs new numbers in the second. The
        // handle counter grows by one for each file of each session, so it is at least as high as
        // any number used: two sessions with `most` files each leave it at 2 * most.
        const std::uint32_t first = engine->handle_counter() + 1;
        for (std::uint32_t i = first; i < first + most; ++i)
            for (const fdc::session_id& key : keys)
                flood(key, i);
        EXPECT_LE(engine->pushed_out_total(), FDSyncEngineImpl::max_pushed_out_total_bytes) << count;
        // The total must also stay near its bound, within two shares, so the engine may not buy
        // the limit by dropping more than it needs to.
        EXPECT_GT(engine->pushed_out_total(), FDSyncEngineImpl::max_pushed_out_total_bytes - 2 * share) << count;
        EXPECT_EQ(held_out(), engine->pushed_out_total()) << count;
        // With two sessions each must hold about half of the total and with three about a third,
        // again less two shares.
        for (const fdc::session_id& key : keys)
            EXPECT_GT(engine->sessions().at(key)._pushed_out_bytes,
                      FDSyncEngineImpl::max_pushed_out_total_bytes / count - 2 * share)
                << count << " " << key.tsi;
        for (std::size_t each = 1; each < count; ++each)
            engine->cancel_monitor(keys[each], {channel}, "news", true);
        loop->run();
        EXPECT_EQ(held_out(), engine->pushed_out_total()) << "a session that goes takes its part with it";
    }
}

TEST_F(sync_engine_floods, a_quiet_session_beside_a_flooded_one_keeps_its_captures)
{
    const fdc::session_id quiet = monitored(8);
    for (std::uint32_t i = 1; i <= 40; ++i)
        flood(quiet, i, 1000);
    const std::size_t quiet_out = engine->sessions().at(quiet)._pushed_out.size();
    // Of the 40 small files 15 are in the table, so 25 are out of it and could be dropped for the
    // other session's sake.
    ASSERT_EQ(quiet_out, 40u - FDSyncEngineImpl::max_entries);
    notes->take();
    // Twice what the total can hold comes from one session, so room must be made many times over,
    // each time at that session's own cost.
    for (std::uint32_t i = 1; i <= 2 * most; ++i)
        flood(session, i);
    EXPECT_EQ(engine->sessions().at(quiet)._pushed_out.size(), quiet_out);
    EXPECT_THAT(notes->take(), Not(Contains(testing::StartsWith("removed news/8-"))));
    EXPECT_LE(engine->pushed_out_total(), FDSyncEngineImpl::max_pushed_out_total_bytes);
    EXPECT_GT(engine->sessions().at(session)._pushed_out.size(), most / 2);
}

// Two sessions of equal counts are both in the order by bytes, the captured entries of the session that holds most go
// without a word, and a receiver that deletes entries and ends a session from the notice leaves the counts in step.
TEST_F(sync_engine_floods, equal_counts_captured_entries_and_a_receiver_that_acts_on_the_notice_keep_the_total)
{
    // The TSIs 7 and 8 have one digit each, so the locations of the two sessions are equally long
    // and their entries can count the same.
    const fdc::session_id twin = monitored(8);
    const std::uint32_t first = engine->handle_counter() + 1;
    // The sessions take turns, so their counts are equal after each pair. An order by bytes that
    // kept one session for each count would lose one of them, and the sums would drift apart.
    for (std::uint32_t i = first; i < first + most; ++i) {
        flood(session, i);
        flood(twin, i);
        ASSERT_EQ(held_out(), engine->pushed_out_total()) << i;
    }
    EXPECT_EQ(engine->sessions().at(session)._pushed_out_bytes, engine->sessions().at(twin)._pushed_out_bytes);
    EXPECT_LE(engine->pushed_out_total(), FDSyncEngineImpl::max_pushed_out_total_bytes);
    // Every capture of the twin's is whole: its entries are the first to go, and none is told.
    std::vector<std::uint32_t> handles;
    std::vector<std::string> captured;
    for (const auto& [handle, entry] : engine->sessions().at(twin)._pushed_out) {
        handles.push_back(handle);
        // The space at the end keeps "news/8-1" from also matching a notice about "news/8-10".
        captured.push_back("removed " + entry->_location + " ");
    }
    for (const std::uint32_t handle : handles) {
        fdc::el_id id = element(handle);
        // element() builds the ID for the fixture's own session; without this the calls would look
        // for the twin's handles there.
        id._tsi = twin.tsi;
        ASSERT_TRUE(engine->update_entry(id));
    }
    notes->take();
    // Acts on the engine from inside its own notice: it deletes the entry just told of and ends
    // another session's monitoring. The engine must therefore not rely on entries or sessions it
    // looked up before the notice.
    notes->on_removed = [this](const fdc::el_id& id, std::uint32_t) {
        engine->delete_fdt_entry(id);
        engine->cancel_monitor(session, {channel}, "news", true);
    };
    const std::uint32_t more = engine->handle_counter() + 1;
    for (std::uint32_t i = more; i < more + most; ++i)
        flood(twin, i);
    for (const std::uint32_t handle : handles)
        EXPECT_EQ(engine->sessions().at(twin)._pushed_out.count(handle), 0u) << handle;
    const std::vector<std::string> told = notes->take();
    for (const std::string& whole : captured)
        EXPECT_THAT(told, Not(Contains(testing::StartsWith(whole)))) << whole;
    EXPECT_LE(engine->pushed_out_total(), FDSyncEngineImpl::max_pushed_out_total_bytes);
    EXPECT_EQ(held_out(), engine->pushed_out_total());
    // The first session may have been ended by the callback. Files for it must then change nothing
    // in the counts, and otherwise count as usual.
    for (std::uint32_t i = more + most; i < more + 2 * most; ++i)
        flood(session, i);
    loop->run();
    // The callback is taken away before the final checks, so nothing more is deleted through it.
    notes->on_removed = {};
    EXPECT_EQ(held_out(), engine->pushed_out_total());
    EXPECT_LE(engine->pushed_out_total(), FDSyncEngineImpl::max_pushed_out_total_bytes);
}

TEST_F(sync_engine_fdt, an_instance_adds_no_more_than_a_session_holds_and_each_file_once)
{
    const capturing_log log(ozu::log_tag::fdc_se, csw::logging::level::warn);
    std::vector<fdc::se::fdt_file_entry> files;
    for (std::uint32_t i = 1; i <= 20'000; ++i)
        files.push_back(file("news/" + std::to_string(i), i));
    // One file repeats the location of news/1 under a new TOI, the other the TOI of news/2 under a
    // new location. Either kind counts as a repeat, which makes the 2 in the log line.
    files.push_back(file("news/1", 30'000));
    files.push_back(file("news/again", 2));
    fdt(1, files);
    const std::vector<std::string> told = notes->take();
    // 20,000 different files for 15 places leave out 19,985. Those get neither entry nor handle,
    // which is why news/16 can still become handle 16 below.
    ASSERT_THAT(told, SizeIs(FDSyncEngineImpl::max_entries)) << "none announced only to be dropped";
    EXPECT_EQ(told.front(), "available news/1 1");
    EXPECT_EQ(told.back(), "available news/15 15");
    EXPECT_TRUE(log.contains("names 2 files by a location or a TOI that an earlier File of it has"));
    EXPECT_TRUE(log.contains("names more new files than the 15 that a session holds: 19985 are left out"));

    clock.advance(std::chrono::milliseconds(10));
    fdt(2, {file("news/1", 1), file("news/16", 16)});
    EXPECT_THAT(notes->take(), ElementsAre("available news/16 16"));
    // news/1 is named again in the same instance, so it is fresh and the next oldest, news/2,
    // leaves the table.
    EXPECT_EQ(engine->sessions().at(session)._pushed_out.count(2), 1u) << "out of the table, for its capture";

    // 97 instances follow while the clock stands still, each naming news/1 twice, so the line
    // budget has to hold across instances and not just within one.
    for (std::uint32_t id = 3; id < 100; ++id)
        fdt(id, {file("news/1", 1), file("news/1", 99)});
    EXPECT_EQ(log.count("only the first is taken"), fdc::flute::line_budget::default_lines_per_second)
        << "a few a second, however many instances repeat a file";
}

TEST_F(sync_engine_fdt, a_file_with_a_text_past_its_bound_is_refused_in_one_line_an_instance)
{
    using engine_t = FDSyncEngineImpl;
    // Each row sets one text to a given number of bytes. The location counts its prefix "news/",
    // hence the 5 taken off, and the MD5 is filled with "a", which is a valid hex digit, so the
    // length is its one fault.
    const struct
    {
        const char* name;
        std::function<void(fdc::se::fdt_file_entry&, std::size_t extra)> set;
        std::size_t bound;
    } texts[] = {
        {"Content-Location",
         [](auto& file, std::size_t extra) { file.content_location = "news/" + std::string(extra - 5, 'l'); },
         engine_t::max_uri_bytes},
        {"Content-Type", [](auto& file, std::size_t extra) { file.content_type.assign(extra, 't'); },
         engine_t::max_field_bytes},
        {"Content-Encoding", [](auto& file, std::size_t extra) { file.content_encoding.assign(extra, 'e'); },
         engine_t::max_field_bytes},
        {"Content-MD5", [](auto& file, std::size_t extra) { file.md5.assign(extra, 'a'); }, engine_t::max_md5_hex},
        {"FEC scheme-specific information",
         [](auto& file, std::size_t extra) { file.fec_info._Scheme_Specific_Info.assign(extra, 's'); },
         engine_t::max_field_bytes},
        {"ETag", [](auto& file, std::size_t extra) { file.etag.assign(extra, 'g'); }, engine_t::max_field_bytes},
    };
    std::uint32_t instance = 0;
    for (const auto& text : texts) {
        const capturing_log log(ozu::log_tag::fdc_se, csw::logging::level::warn);
        // TOIs do not repeat between rounds: the first uses 1 and 2, the second 3 and 4.
        fdc::se::fdt_file_entry at_bound = file("news/at-bound", 2 * instance + 1);
        text.set(at_bound, text.bound);
        fdc::se::fdt_file_entry past_bound = file("news/past-bound", 2 * instance + 2);
        text.set(past_bound, text.bound + 1);
        // The refused file stands twice and ahead of the good one. Both copies are counted as
        // refused, so the bound is checked before repeats are sorted out, and the good file behind
        // them is still taken.
        fdt(++instance, {past_bound, past_bound, at_bound});
        const std::vector<std::string> told = notes->take();
        ASSERT_THAT(told, SizeIs(1)) << text.name;
        EXPECT_THAT(told[0], ::testing::StartsWith("available news/")) << text.name;
        // The newest handle must belong to the file at its bound, which shows that the bound
        // itself is still allowed.
        EXPECT_EQ(engine->find_entry(element(engine->handle_counter()))->_elid.first_toi(), at_bound.toi) << text.name;
        EXPECT_THAT(log.messages(), ElementsAre(::testing::HasSubstr(csw::base::concat(
                                        "names 2 files with a text past its bound, which are refused; the first has a ",
                                        text.name, " of ", text.bound + 1, " bytes, of at most ", text.bound))))
            << text.name;
        // Without this the next round's news/at-bound would replace the entry, and a "removed"
        // notice would come beside the expected one.
        engine->delete_fdt_entry(element(engine->handle_counter()));
    }
}

TEST_F(sync_engine_fdt, an_entry_keeps_the_first_repair_uris_within_their_bound_of_each_list)
{
    const capturing_log log(ozu::log_tag::fdc_se, csw::logging::level::warn);
    const std::string too_long = "http://" + std::string(FDSyncEngineImpl::max_uri_bytes, 'u');
    const auto numbered = [](const std::string& prefix, int count) {
        std::vector<std::string> uris;
        for (int i = 0; i < count; ++i)
            uris.push_back(prefix + std::to_string(i));
        return uris;
    };
    fdc::se::fdt_file_entry repairable = file("news/a.txt", 10);
    repairable.base_url_1 = numbered("http://b/", 5);
    // The oversized URI stands second, between good ones. It must be skipped without taking a
    // place, so b/0 to b/3 are kept and b/4 is one too many.
    repairable.base_url_1.insert(repairable.base_url_1.begin() + 1, too_long);
    repairable.base_url_2 = numbered("http://c/", 1000);
    // The limit of four is for the whole list, not for each group. The first group loses its one
    // URI and goes, the second gives three, and the third has room for one of its two.
    repairable.alternate_location_1 = {{1, {too_long}}, {2, numbered("http://d/", 3)}, {3, numbered("http://e/", 2)}};
    // A thousand groups without a URI come before the one good group; if they took up places, that
    // one would be lost.
    repairable.alternate_location_2 = std::vector<fdc::se::alternate_location>(1000, {4, {}});
    repairable.alternate_location_2.push_back({5, {"http://f/0"}});
    // A second file with the same lists doubles the count: 2 + 996 + 3 + 1000 = 2001 for each,
    // 4002 for the instance.
    fdc::se::fdt_file_entry same_lists = repairable;
    same_lists.content_location = "news/b.txt";
    same_lists.toi = 11;
    fdt(1, {repairable, same_lists});

    std::vector<std::string> urls;
    EXPECT_TRUE(engine->get_base_url_1(element(1), urls));
    EXPECT_EQ(urls, numbered("http://b/", 4));
    EXPECT_TRUE(engine->get_base_url_2(element(1), urls));
    EXPECT_EQ(urls, numbered("http://c/", 4));
    std::vector<fdc::se::alternate_location> locations;
    EXPECT_TRUE(engine->get_alternate_location_1(element(1), locations));
    ASSERT_THAT(locations, SizeIs(2));
    EXPECT_EQ(locations[0].availability_time, 2u);
    EXPECT_EQ(locations[0].uris, numbered("http://d/", 3));
    EXPECT_EQ(locations[1].availability_time, 3u);
    EXPECT_EQ(locations[1].uris, numbered("http://e/", 1));
    EXPECT_TRUE(engine->get_alternate_location_2(element(1), locations));
    ASSERT_THAT(locations, SizeIs(1));
    EXPECT_EQ(locations[0].uris, std::vector<std::string>{"http://f/0"});
    // Of each file: 2 base URLs of the first list and 996 of the second; a long URI, the group it leaves empty and one
    // past the bound of the first alternate list; the 1000 empty groups of the second. One line for the instance.
    EXPECT_TRUE(log.contains("FDT instance 1 of session 7 239.1.1.1:4000 leaves 4002 repair locations out of its "
                             "entries: a URI longer than 4096 bytes, one past the 4 that each list of a file keeps, "
                             "or a group without one"));
    EXPECT_EQ(log.count("repair locations out"), 1u);
}

TEST_F(sync_engine_fdt, a_receiver_may_delete_the_entry_that_is_being_replaced)
{
    // As the client's API does for a file that the engine drops.
    notes->on_removed = [this](const fdc::el_id& gone, std::uint32_t) { engine->delete_fdt_entry(gone); };
    fdt(1, {file("news/a.txt", 10, "aa")});
    // The changed MD5 replaces entry 1 by entry 2, and the callback deletes entry 1 while the
    // engine is in the middle of that. It must then not touch the old entry again.
    fdt(2, {file("news/a.txt", 20, "a2")});
    for (std::uint32_t i = 3; i <= 17; ++i)
        fdt(i, {file("news/" + std::to_string(i), i)});

    // The second a.txt made room for the last file, and stays out of the table for its capture.
    const auto& stored = engine->sessions().at(session);
    EXPECT_EQ(stored._fd_entry_list.size(), 15u);
    EXPECT_EQ(stored._location_map.size(), 16u);
    EXPECT_EQ(stored._element_map.size(), 16u);
    // Both entries had the same location. Deleting the old one must not take away the location of
    // the new one, which would leave a.txt unknown to the next FDT.
    EXPECT_EQ(stored._location_map.at("news/a.txt"), engine->find_entry(element(2)));
    EXPECT_EQ(engine->find_entry(element(1)), nullptr);
    EXPECT_EQ(stored._pushed_out.size(), 1u);
}

TEST_F(sync_engine_fdt, an_fdt_for_an_unmonitored_session_is_dropped)
{
    // The address and port are not those of the monitored session, so the TSI of 7 alone must not
    // be enough to match.
    engine->process_fdt({address_of("239.1.1.2", 4000), 7}, {{1, {file("news/a.txt", 10)}, expires_in(60), true}});
    EXPECT_THAT(notes->take(), IsEmpty());
}

TEST_F(sync_engine_fdt, answers_the_fec_agents_questions_about_a_file)
{
    fdc::se::fdt_file_entry described = file("news/a.txt", 10, "aa");
    described.base_url_1 = {"http://repair.example.com/"};
    described.etag = "v1";
    fdt(1, {described, file("news/b.txt", 11)});

    // Filled beforehand to show that a call on a known file without a value returns false and also
    // empties the output.
    std::vector<std::string> urls{"left over"};
    std::string etag = "left over";
    EXPECT_TRUE(engine->get_base_url_1(element(1), urls));
    EXPECT_THAT(urls, ElementsAre("http://repair.example.com/"));
    EXPECT_FALSE(engine->get_base_url_1(element(2), urls));
    EXPECT_THAT(urls, IsEmpty());
    EXPECT_TRUE(engine->get_etag(element(1), etag));
    EXPECT_FALSE(engine->get_etag(element(2), etag));
    EXPECT_EQ(etag, "");

    std::uint32_t expiry = 0;
    EXPECT_TRUE(engine->get_expiry_time(element(1), expiry));
    EXPECT_EQ(expiry, static_cast<std::uint32_t>(start + 60));
    // For an element of a session that is not known, the output is left as it was, unlike the case
    // above of a known file without a value. A caller cannot tell the two apart by the false
    // alone.
    fdc::el_id elsewhere = element(1);
    elsewhere._tsi = 8;
    std::string location = "unchanged";
    EXPECT_FALSE(engine->get_content_location(elsewhere, location));
    EXPECT_EQ(location, "unchanged");
}

TEST_F(sync_engine_fdt, the_handle_counter_only_grows)
{
    engine->set_ozu_handle(40);
    // The lower value is ignored; going back to 20 could give out handles a second time. The next
    // file gets 40 + 1.
    engine->set_ozu_handle(20);
    fdt(1, {file("news/a.txt", 10)});
    EXPECT_THAT(notes->take(), ElementsAre("available news/a.txt 41"));
}

} // namespace
} // namespace ozu::test
