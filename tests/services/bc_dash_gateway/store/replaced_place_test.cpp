#include "tests/services/bc_dash_gateway/store/store_fixture.h"
#include "tests/support/file_delivery/fake_fdm.h"
#include "tests/support/foundation/wait_until.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ozu::test {
namespace {

class replaced_place_test : public dash_store_test
{
protected:
    /// A segment captured into "DashRoot/<id>-a.m4s" with the count 1 and stored under `uri`, whose entry is replaced
    /// by a file of another place while a player reads it.
    struct replaced_while_read
    {
        ddf_file_info captured;
        ddf_file_info other;
        std::uint64_t reading = 0;
    };
    replaced_while_read replace_while_read(const std::string& uri, const std::string& id,
                                           std::map<std::string, std::uint64_t>& placed)
    {
        replaced_while_read replaced{add_captured(uri, id + "-a.m4s", "captured first", 1, placed),
                                     ddf_file_info(stored_file(id + "-b.m4s", "another file"), false)};
        EXPECT_EQ(store.DDF_fopen(uri.c_str(), &replaced.reading), 1u);
        replaced.other.service = 7;
        store.addFileToStore(uri, replaced.other);
        EXPECT_TRUE(exists(replaced.captured.location)) << "a player still reads it";
        return replaced;
    }
};

// A segment's entry is replaced while a player reads its file, and a capture puts a new file into the same place before
// that player closes: the close leaves the new file, whether the capture's entry is stored before the close or after.
TEST_F(replaced_place_test, a_replaced_file_held_open_leaves_the_capture_put_into_its_place_before_the_close)
{
    const auto fdm = std::make_shared<fake_fdm>();
    gateway.fdm = fdm;
    for (const bool stored_first : {true, false}) {
        SCOPED_TRACE(stored_first ? "the capture's entry is stored before the close" : "the close comes first");
        const std::string id = stored_first ? "first" : "late";
        const std::string uri = "service_7/h/" + id + "/a.m4s";
        const auto [captured, other, reading] = replace_while_read(uri, id, fdm->placed);

        // Captured again into the first place: moved there over the file that the player holds.
        const std::string moved = stored_file(id + "-a.m4s.scratch", "captured again");
        ASSERT_EQ(csw::base::file::rename(moved, captured.location), 0);
        fdm->placed[captured.location] = 2;
        ddf_file_info again = captured;
        again.store_sequence = 2;
        if (stored_first)
            store.addFileToStore(uri, again);
        EXPECT_EQ(store.DDF_fclose(reading), 1u);
        loop->run();
        if (!stored_first)
            store.addFileToStore(uri, again);
        EXPECT_TRUE(exists(captured.location));
        EXPECT_EQ(fetch(uri), "captured again");
        EXPECT_FALSE(exists(other.location)) << "the file that the capture replaced goes";
    }
}

/// A file delivery manager whose lock a capture's move into place holds across a copy between file systems, for as
/// long as the test holds `moving`.
class moving_fdm : public fake_fdm
{
public:
    std::mutex moving;
    bool remove_stored_path(const std::string& location, std::uint64_t sequence) override
    {
        const std::lock_guard lock(moving);
        return fake_fdm::remove_stored_path(location, sequence);
    }
};

// A player closes the replaced file that it read while a capture of another file is being copied into place: the close
// returns at once, and the file goes once the copy is done, unless its place was captured again meanwhile.
TEST_F(replaced_place_test, a_players_close_of_a_replaced_file_does_not_wait_for_a_capture_being_copied_into_place)
{
    const auto fdm = std::make_shared<moving_fdm>();
    gateway.fdm = fdm;
    for (const bool captured_again : {false, true}) {
        SCOPED_TRACE(captured_again ? "its place is captured again before the copy ends" : "nothing else comes");
        const std::string id = captured_again ? "again" : "alone";
        const std::string uri = "service_7/h/" + id + "/a.m4s";
        const replaced_while_read replaced = replace_while_read(uri, id, fdm->placed);
        const ddf_file_info& captured = replaced.captured;

        std::unique_lock moving(fdm->moving);
        std::atomic<pid_t> closer{0};
        std::atomic<bool> closed{false};
        std::thread closing([&] {
            closer = static_cast<pid_t>(syscall(SYS_gettid));
            EXPECT_EQ(store.DDF_fclose(replaced.reading), 1u);
            closed = true;
        });
        EXPECT_TRUE(wait_until([&] { return closed || (closer != 0 && waits_for_a_lock(closer)); }));
        EXPECT_TRUE(closed) << "the close waits for the copy";
        if (captured_again) {
            fdm->placed[captured.location] = 2;
            ddf_file_info again = captured;
            again.store_sequence = 2;
            store.addFileToStore(uri, again);
        }
        moving.unlock();
        closing.join();
        loop->run();
        EXPECT_EQ(exists(captured.location), captured_again);
        EXPECT_EQ(fdm->placed.count(captured.location), captured_again ? 1u : 0u) << "the count goes with its file";
    }
}

// The manager's stop ends the loops before the HTTP server joins its connection threads, so a player's last close of a
// replaced file may post its removal to a loop that never runs it again, or the removal may still wait when the store
// ends. The store's end removes the file all the same, through its count: a capture into its place since keeps it, and
// a removal that runs after the end finds nothing left to do.
TEST_F(replaced_place_test, a_replaced_file_closed_as_the_store_stops_goes_with_the_store_unless_captured_again)
{
    const auto fdm = std::make_shared<fake_fdm>();
    gateway.fdm = fdm;
    const std::string root = csw::base::file::map_path("DashRoot/", csw::base::file::MOUNT_RAM);
    const auto files_in_root = [&] {
        std::vector<std::string> files;
        csw::base::file::list_directory_recursive(root, files);
        return files.size();
    };
    struct
    {
        const char* name;
        bool loop_stopped;
        bool captured_again;
    } const cases[] = {
        {"its removal still waits on the loop", false, false},
        {"its removal is dropped with the stopped loop", true, false},
        {"its place is captured again before the end", true, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string id = std::string("end") + std::to_string(&test - cases);
        const std::string uri = "service_7/h/" + id + "/a.m4s";
        const replaced_while_read replaced = replace_while_read(uri, id, fdm->placed);
        const ddf_file_info& captured = replaced.captured;
        if (test.loop_stopped)
            loop->stop();
        EXPECT_EQ(store.DDF_fclose(replaced.reading), 1u);
        if (test.captured_again)
            fdm->placed[captured.location] = 2; // its entry is on its way, on the stopped loop
        const std::size_t before = files_in_root();

        store.shutdown();
        store.reset();
        EXPECT_EQ(exists(captured.location), test.captured_again);
        EXPECT_EQ(files_in_root(), before - (test.captured_again ? 0 : 1));
        EXPECT_EQ(fdm->placed.count(captured.location), test.captured_again ? 1u : 0u)
            << "the count goes with its file";
        EXPECT_TRUE(exists(replaced.other.location)) << "the file of the entry stays";

        fdm->take();
        loop->run();
        EXPECT_TRUE(fdm->take_of("remove_stored_path").empty()) << "a removal that runs after the end finds nothing";
        store.init();
        store.createHttpClientCallback(&gateway);
    }
}

// A player's close and the replacement of its entry cross: the replaced file goes, whichever of the two comes first,
// also from the in-memory storage, which refuses to remove a file that is still open.
TEST_F(replaced_place_test, a_close_crossing_the_replacement_of_its_entry_leaves_no_file)
{
    int left = 0;
    constexpr int rounds = 3000;
    for (int round = 0; round < rounds; ++round) {
        const std::string uri = "service_7/h/race/" + std::to_string(round) + ".m4s";
        const std::string location = add_segment(uri, "read while replaced");
        std::uint64_t handle = 0;
        ASSERT_EQ(store.DDF_fopen(uri.c_str(), &handle), 1u);
        ddf_file_info other(stored_file("race-other-" + std::to_string(round) + ".m4s", "x"), false);
        other.service = 7;
        std::atomic<int> ready{0};
        std::thread closing([&] {
            ++ready;
            while (ready < 2) {
            }
            store.DDF_fclose(handle);
        });
        ++ready;
        while (ready < 2) {
        }
        store.addFileToStore(uri, other);
        closing.join();
        loop->run();
        if (exists(location))
            ++left;
    }
    EXPECT_EQ(left, 0) << "of " << rounds << " replaced files stay";
}

// A replaced file that a player still reads when the store ends stays for that player, counted or not, and goes at its
// close: the end neither removes it from under the reader nor forgets that it is to go.
TEST_F(replaced_place_test, a_replaced_file_still_read_as_the_store_ends_goes_at_its_close)
{
    const auto fdm = std::make_shared<fake_fdm>();
    gateway.fdm = fdm;
    for (const bool counted : {true, false}) {
        SCOPED_TRACE(counted ? "a captured file" : "a file that no capture counted");
        const std::string id = counted ? "held-counted" : "held-uncounted";
        const std::string uri = "service_7/h/" + id + "/a.m4s";
        std::string location;
        std::uint64_t reading = 0;
        if (counted) {
            const replaced_while_read replaced = replace_while_read(uri, id, fdm->placed);
            location = replaced.captured.location;
            reading = replaced.reading;
        } else {
            location = add_segment(uri, "captured first");
            ASSERT_EQ(store.DDF_fopen(uri.c_str(), &reading), 1u);
            ddf_file_info other(stored_file(id + "-b.m4s", "another file"), false);
            other.service = 7;
            store.addFileToStore(uri, other);
        }
        fdm->take();

        store.shutdown();
        store.reset();
        EXPECT_TRUE(exists(location));
        EXPECT_EQ(read_all(reading), "captured first");
        EXPECT_TRUE(fdm->take_of("remove_stored_path").empty());
        EXPECT_EQ(store.DDF_fclose(reading), 1u);
        loop->run();
        EXPECT_FALSE(exists(location));
        EXPECT_EQ(fdm->placed.count(location), 0u) << "the count goes with its file";
        store.init();
        store.createHttpClientCallback(&gateway);
    }
}

} // namespace
} // namespace ozu::test
