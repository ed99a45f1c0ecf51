#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/file.h"
#include "foundation/vkosal/error.h"
#include "foundation/vkosal/md5.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/capture_layer_rig.h"
#include "tests/support/flute_client/recording_fdc_callback.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/transport/flute_client/capture/recording_receiver.h"
#include "transport/fec/storage/fec_bufferedwriter.h"
#include "transport/flute_client/client/fdc_sm_api_impl.h"
#include "transport/flute_client/interface/fdc_utils.h"
#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

// Captures of one file that share its download, over the real sync engine, capture layer and FEC agents, with
// applications' lent pairs in temporary files: each capture's files hold its own bytes, and no other file is written.

namespace ozu::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

class shared_download : public ::testing::Test, protected capture_layer_rig<fdc::ff::recording_receiver>
{
protected:
    shared_download() : capture_layer_rig(4)
    {
        fdc::ff::resource_manager::set_max_data_rate(100'000'000);
        fdc::fec::BufferedWriter::set_max_write_block(fdc::fec::BufferedWriter::smallest_write_block);
        api->monitor(session_of, {channel}, "", user, false, 0);
        loop->run();
        announce(1, sent.toi);
        const fdc::el_id* const offered = user->offered.empty() ? nullptr : &user->offered.front();
        if (offered)
            file = *offered;
    }

    ~shared_download() override
    {
        fdc::fec::BufferedWriter::set_max_write_block(0);
        api->shutdown();
        for (const int fd : opened)
            ::close(fd);
    }

    /// The sent object, as FDT instance `instance` names it under `toi`.
    void announce(std::uint32_t instance, std::uint64_t toi)
    {
        fdc::se::fdt_file_entry entry;
        entry.content_location = sent.uri;
        entry.toi = toi;
        entry.md5 = "md5";
        engine->process_fdt(session_of,
                            {{instance, {entry}, std::to_string(clock.now().seconds + 2208988860 + instance), true}});
        loop->run();
    }

    /// The file on a new empty pair, "<name>.temp" and "<name>.final".
    fdc::el_id lend(const std::string& name)
    {
        fdc::el_id lent = file;
        lent._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
        lent._temp_uri = name + ".temp";
        lent._final_uri = name + ".final";
        lent._temp_fd = open_file(lent._temp_uri);
        lent._final_fd = open_file(lent._final_uri);
        return lent;
    }

    int open_file(const std::string& name)
    {
        write_file(storage.path(name), "");
        return opened.emplace_back(::open(storage.path(name).c_str(), O_RDWR));
    }

    std::uint32_t capture(const fdc::el_id& element, std::uint32_t mount,
                          const std::shared_ptr<recording_fdc_callback>& to)
    {
        const std::uint32_t handle = api->capture(element, mount, to);
        loop->run();
        return handle;
    }

    /// The user's capture to a path, which downloads, and then one into the new pair "d" told to `pair_told`, which
    /// rides it: the path capture's handle.
    std::uint32_t path_capture_with_a_riding_pair(const std::shared_ptr<recording_fdc_callback>& pair_told)
    {
        const std::uint32_t on_path = capture(file, csw::base::file::MOUNT_INTERNAL, user);
        capture(lend("d"), csw::base::file::MOUNT_DESCRIPTOR, pair_told);
        return on_path;
    }

    /// The file captured to a path through `by_first`, a receiver of one store, and downloaded; `by_second` is one of
    /// another store.
    void download_for_the_first_store()
    {
        ASSERT_NE(file._handle, 0u);
        by_first->of_store = &of_the_first;
        by_second->of_store = &of_the_second;
        capture(file, csw::base::file::MOUNT_INTERNAL, by_first);
        hand_over(file, packets.size());
        loop->run();
        ASSERT_EQ(by_first->completed_at.size(), 1u) << testing::PrintToString(by_first->take());
    }

    /// Every number that was open in `before` and is closed now is taken at once by an unrelated file.
    std::vector<int> reuse_freed(const std::set<int>& before)
    {
        std::vector<int> freed;
        for (const int fd : before) {
            if (::fcntl(fd, F_GETFD) >= 0)
                continue;
            write_file(storage.path(other(fd)), "unrelated");
            const int taken = ::open(storage.path(other(fd)).c_str(), O_RDWR);
            if (taken != fd) {
                ::dup2(taken, fd);
                ::close(taken);
            }
            opened.push_back(fd);
            freed.push_back(fd);
        }
        return freed;
    }

    static std::string other(int fd) { return "other" + std::to_string(fd); }

    /// The files left in the scratch folder, below it too.
    std::vector<std::string> scratch_files() const
    {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch))
            if (entry.is_regular_file())
                found.push_back(entry.path().string());
        return found;
    }

    std::string digest() const { return md5_to_hex(md5_of(sent.content)); }

    static std::size_t count_of(const std::vector<std::string>& notes, const std::string& text)
    {
        return static_cast<std::size_t>(std::count_if(
            notes.begin(), notes.end(), [&](const std::string& note) { return note.find(text) != std::string::npos; }));
    }

    const ipaddressport channel = address_of("239.0.0.1", 4000);
    const fdc::session_id session_of{channel, 3};
    const std::shared_ptr<fdc::se::FDSyncEngineImpl> engine = std::make_shared<fdc::se::FDSyncEngineImpl>(loop, flute);
    const std::shared_ptr<fdc::sm::api_impl> api = std::make_shared<fdc::sm::api_impl>(loop, layer, engine, flute);
    const std::shared_ptr<recording_fdc_callback> user = std::make_shared<recording_fdc_callback>();
    fdc::el_id file;
    std::vector<int> opened;
    int of_the_first = 0; ///< a store
    int of_the_second = 0;
    const std::shared_ptr<recording_fdc_callback> by_first = std::make_shared<recording_fdc_callback>();
    const std::shared_ptr<recording_fdc_callback> by_second = std::make_shared<recording_fdc_callback>();
};

TEST_F(shared_download, a_joiner_and_a_new_toi_leave_the_running_download_on_the_pair_it_writes)
{
    ASSERT_NE(file._handle, 0u);
    // A: on the internal storage, whose download ends with a storage update as B comes on its pair: A stays, B
    // waits for A's agent to go and then downloads; C joins on a pair of its own.
    const std::uint32_t a = capture(file, csw::base::file::MOUNT_INTERNAL, user);
    const auto b_told = std::make_shared<recording_fdc_callback>();
    const auto c_told = std::make_shared<recording_fdc_callback>();
    const fdc::el_id b = lend("b");
    api->mount_update_close_files(a);
    capture(b, csw::base::file::MOUNT_DESCRIPTOR, b_told);
    hand_over(b, packets.size() / 2);
    loop->run();
    const fdc::el_id c = lend("c");
    capture(c, csw::base::file::MOUNT_DESCRIPTOR, c_told);
    const auto entry = engine->find_entry(file);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->_elid._temp_fd, b._temp_fd) << "the file's entry names the files that the download writes";
    EXPECT_EQ(entry->_elid._final_fd, b._final_fd);

    // Another carousel names the file under a new TOI; numbers that it let go of are taken by other files at once.
    const std::set<int> before = open_descriptors();
    announce(2, sent.toi + 1);
    const std::vector<int> freed = reuse_freed(before);
    EXPECT_THAT(freed, testing::IsEmpty()) << "the running download's duplicates were closed under it";
    hand_over(b, packets.size());
    loop->run();

    EXPECT_THAT(b_told->take(), Contains(HasSubstr("complete ")));
    EXPECT_THAT(c_told->take(), Contains(HasSubstr("complete ")));
    EXPECT_TRUE(read_file(storage.path("b.final")) == sent.content) << "B's own file";
    EXPECT_TRUE(read_file(storage.path("c.final")) == sent.content) << "C's own file";
    for (const int fd : freed)
        EXPECT_EQ(read_file(storage.path(other(fd))), "unrelated") << "the file that took " << fd;
}

TEST_F(shared_download, a_path_download_whose_capture_goes_starts_again_into_the_descriptors_of_the_next)
{
    ASSERT_NE(file._handle, 0u);
    // The middleware's own capture downloads into the scratch folder; an application joins on its pair.
    const auto d_told = std::make_shared<recording_fdc_callback>();
    const std::uint32_t on_path = path_capture_with_a_riding_pair(d_told);
    hand_over(file, packets.size() / 2);
    loop->run();

    api->cancel(on_path);
    loop->run();
    hand_over(file, packets.size());
    loop->run();

    const std::vector<std::string> told = d_told->take();
    EXPECT_THAT(told, Contains(HasSubstr("complete "))) << testing::PrintToString(told);
    EXPECT_THAT(told, Not(Contains(HasSubstr("error"))));
    EXPECT_THAT(told, Contains(HasSubstr(digest())));
    EXPECT_TRUE(read_file(storage.path("d.final")) == sent.content) << "the application's own file";
    EXPECT_THAT(scratch_files(), testing::IsEmpty()) << "the path download left its files";
}

TEST_F(shared_download, a_capture_into_descriptors_that_rides_a_path_download_is_told_of_its_own_copy)
{
    ASSERT_NE(file._handle, 0u);
    // The middleware's own capture downloads into the scratch folder to the end; an application rides it on its pair.
    capture(file, csw::base::file::MOUNT_INTERNAL, user);
    const auto d_told = std::make_shared<recording_fdc_callback>();
    const fdc::el_id d = lend("d");
    capture(d, csw::base::file::MOUNT_DESCRIPTOR, d_told);
    hand_over(file, packets.size());
    loop->run();

    EXPECT_THAT(user->take(), Contains(HasSubstr("complete ")));
    ASSERT_EQ(d_told->completed.size(), 1u) << testing::PrintToString(d_told->take());
    const fdc::el_id& told = d_told->completed.front();
    EXPECT_EQ(told._mount_point_type, csw::base::file::MOUNT_DESCRIPTOR);
    EXPECT_EQ(told._final_uri, d._final_uri) << "told of its own file";
    EXPECT_EQ(told._final_fd, d._final_fd);
    EXPECT_TRUE(read_file(storage.path("d.final")) == sent.content) << "the application's own file";
}

TEST_F(shared_download, a_late_report_of_the_pair_of_a_capture_that_went_leaves_the_restarted_download_going)
{
    ASSERT_NE(file._handle, 0u);
    const fdc::el_id a = lend("a");
    const fdc::el_id b = lend("b");
    const auto b_told = std::make_shared<recording_fdc_callback>();
    const std::uint32_t on_a = capture(a, csw::base::file::MOUNT_DESCRIPTOR, user);
    capture(b, csw::base::file::MOUNT_DESCRIPTOR, b_told);
    hand_over(file, packets.size() / 2);
    loop->run();

    // A stops, and the download starts again into B's pair; A's report, on its way before, comes after.
    api->cancel(on_a);
    loop->run();
    api->handle_capture_complete(a._final_uri, sent.content.size(), "text/plain", "", digest(), a, false, 0);
    loop->run();
    const std::vector<std::string> early = b_told->take();
    EXPECT_THAT(early, Not(Contains(HasSubstr("complete ")))) << "B is told nothing of A's files";
    EXPECT_THAT(early, Not(Contains(HasSubstr("error"))));
    hand_over(file, packets.size());
    loop->run();

    const std::vector<std::string> told = b_told->take();
    EXPECT_EQ(count_of(told, "complete "), 1u) << testing::PrintToString(told);
    EXPECT_THAT(told, Not(Contains(HasSubstr("error"))));
    EXPECT_TRUE(read_file(storage.path("b.final")) == sent.content) << "B's own file";
}

TEST_F(shared_download, a_pair_download_whose_capture_goes_starts_again_into_a_pair_that_a_path_capture_shares)
{
    ASSERT_NE(file._handle, 0u);
    // D1 downloads into its pair; P on a path and D2 on a pair of its own join, in that order.
    const fdc::el_id d1 = lend("d1");
    const fdc::el_id d2 = lend("d2");
    const auto p_told = std::make_shared<recording_fdc_callback>();
    const auto d2_told = std::make_shared<recording_fdc_callback>();
    const std::uint32_t on_d1 = capture(d1, csw::base::file::MOUNT_DESCRIPTOR, user);
    capture(file, csw::base::file::MOUNT_INTERNAL, p_told);
    capture(d2, csw::base::file::MOUNT_DESCRIPTOR, d2_told);
    hand_over(file, packets.size() / 2);
    loop->run();

    api->cancel(on_d1);
    loop->run();
    hand_over(file, packets.size());
    loop->run();

    const std::vector<std::string> d2_notes = d2_told->take();
    EXPECT_EQ(count_of(d2_notes, "complete "), 1u) << testing::PrintToString(d2_notes);
    EXPECT_TRUE(read_file(storage.path("d2.final")) == sent.content) << "D2's own file";
    const std::vector<std::string> p_notes = p_told->take();
    EXPECT_EQ(count_of(p_notes, "complete "), 1u) << testing::PrintToString(p_notes);
    ASSERT_EQ(p_told->completed_at.size(), 1u);
    EXPECT_TRUE(read_file(p_told->completed_at[0]) == sent.content) << "the file P is told of";
}

TEST_F(shared_download, a_path_capture_that_rides_a_pair_download_is_told_of_a_scratch_file_of_its_own)
{
    ASSERT_NE(file._handle, 0u);
    // D downloads into its lent pair; the middleware's own capture to a path rides it.
    const fdc::el_id d = lend("d");
    capture(d, csw::base::file::MOUNT_DESCRIPTOR, user);
    const auto p_told = std::make_shared<recording_fdc_callback>();
    capture(file, csw::base::file::MOUNT_INTERNAL, p_told);
    hand_over(file, packets.size());
    loop->run();

    EXPECT_EQ(count_of(user->take(), "complete "), 1u);
    ASSERT_EQ(p_told->completed.size(), 1u) << testing::PrintToString(p_told->take());
    const fdc::el_id& told = p_told->completed.front();
    const std::string& at = p_told->completed_at.front();
    EXPECT_EQ(told._mount_point_type, file._mount_point_type) << "told of its own mount";
    EXPECT_NE(told._final_fd, d._final_fd) << "not told of D's descriptors";
    EXPECT_NE(told._temp_fd, d._temp_fd);
    EXPECT_NE(told._final_uri, d._final_uri);
    EXPECT_NE(at, d._final_uri);
    EXPECT_EQ(at.rfind(storage.internal_root(), 0), 0u) << at << " is a file of the middleware's own storage";
    EXPECT_TRUE(read_file(at) == sent.content) << "its own copy";
    EXPECT_TRUE(read_file(storage.path("d.final")) == sent.content) << "D's own file";
}

// Another store's path capture rides a download into a lent pair, and is cancelled while the copy of the pair made for
// it runs: it is told nothing, its copy goes, and the pair's capture is told once, after the copy. The layer's agent
// ends as a completed one, and leaves no descriptor or file behind.
TEST_F(shared_download, another_store_s_capture_cancelled_while_its_copy_of_the_pair_runs_leaves_nothing_behind)
{
    ASSERT_NE(file._handle, 0u);
    const fdc::el_id d = lend("d");
    const std::size_t descriptors = open_descriptor_count();
    capture(d, csw::base::file::MOUNT_DESCRIPTOR, user);
    int second_store = 0;
    const auto other = std::make_shared<recording_fdc_callback>();
    other->of_store = &second_store;
    const std::uint32_t riding = capture(file, csw::base::file::MOUNT_INTERNAL, other);
    user->take();
    // Up to the unit that completes the download, which begins the copy.
    const std::string copy = "/" + std::to_string(file._handle) + "_" + std::to_string(riding);
    const auto copy_begun = [&] {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(storage.internal_root()))
            files.push_back(entry.path().string());
        return std::any_of(files.begin(), files.end(), [&](const std::string& at) {
            return at.size() > copy.size() && at.compare(at.size() - copy.size(), copy.size(), copy) == 0;
        });
    };
    hand_over(file, packets.size());
    while (!copy_begun() && loop->run_one()) {
    }
    ASSERT_TRUE(copy_begun());
    EXPECT_EQ(count_of(user->take(), "complete "), 0u) << "told before the copy of its pair has ended";
    api->cancel(riding);
    loop->run();

    EXPECT_EQ(count_of(user->take(), "complete "), 1u);
    const auto told = other->take();
    EXPECT_EQ(count_of(told, "complete ") + count_of(told, "error "), 0u) << testing::PrintToString(told);
    EXPECT_TRUE(read_file(storage.path("d.final")) == sent.content);
    EXPECT_TRUE(scratch_files().empty()) << testing::PrintToString(scratch_files());
    EXPECT_FALSE(copy_begun()) << "the copy is removed";
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

// The middleware's own capture to a path is cancelled while the pair of an application that rides its download is
// filled: the pair's capture is told once, and the download's own file, named for the path's capture already, leaves
// the scratch folder, at once, and not only to the capture layer's time to live, which looks for the element's name.
TEST_F(shared_download, a_path_capture_cancelled_while_a_riding_pair_is_filled_leaves_no_file_in_the_scratch_folder)
{
    ASSERT_NE(file._handle, 0u);
    const auto d_told = std::make_shared<recording_fdc_callback>();
    const std::uint32_t on_path = path_capture_with_a_riding_pair(d_told);
    const std::string named = "/" + std::to_string(file._handle) + "_" + std::to_string(on_path);
    const auto named_left = [&] {
        const std::vector<std::string> files = scratch_files();
        return std::any_of(files.begin(), files.end(), [&](const std::string& at) {
            return at.size() > named.size() && at.compare(at.size() - named.size(), named.size(), named) == 0;
        });
    };
    hand_over(file, packets.size());
    while (!named_left() && loop->run_one()) {
    }
    ASSERT_TRUE(named_left()) << testing::PrintToString(scratch_files());
    EXPECT_EQ(count_of(d_told->take(), "complete "), 0u) << "told before the copy into its pair has ended";
    api->cancel(on_path);
    loop->run();

    EXPECT_EQ(count_of(d_told->take(), "complete "), 1u);
    EXPECT_EQ(count_of(user->take(), "complete "), 0u);
    EXPECT_TRUE(read_file(storage.path("d.final")) == sent.content);
    EXPECT_THAT(scratch_files(), testing::IsEmpty()) << "at once";
    clock.advance(std::chrono::minutes(5));
    EXPECT_THAT(scratch_files(), testing::IsEmpty()) << "past the time to live";
}

/// Path captures of two stores, two of the first and one of the second, that ride one download, on a pair or to a
/// path: each store's are told of one whole file, the first store's apart from the second's, so that either moving or
/// deleting its own leaves the other's; no further file is left in the scratch folder.
class two_stores : public shared_download, public testing::WithParamInterface<bool>
{};

TEST_P(two_stores, each_stores_path_captures_share_a_scratch_file_apart_from_the_others)
{
    ASSERT_NE(file._handle, 0u);
    const bool on_a_pair = GetParam();
    int first_store = 0;
    int second_store = 0;
    const auto a_told = std::make_shared<recording_fdc_callback>();
    const auto b_told = std::make_shared<recording_fdc_callback>();
    const auto c_told = std::make_shared<recording_fdc_callback>();
    a_told->of_store = &first_store;
    b_told->of_store = &second_store;
    c_told->of_store = &first_store;
    if (on_a_pair)
        capture(lend("d"), csw::base::file::MOUNT_DESCRIPTOR, user);
    for (const auto& told : {a_told, b_told, c_told})
        capture(file, csw::base::file::MOUNT_INTERNAL, told);
    hand_over(file, packets.size());
    loop->run();

    for (const auto& told : {a_told, b_told, c_told})
        ASSERT_EQ(told->completed_at.size(), 1u) << testing::PrintToString(told->take());
    const std::string& first = a_told->completed_at.front();
    const std::string& second = b_told->completed_at.front();
    EXPECT_EQ(c_told->completed_at.front(), first) << "one file for the first store";
    EXPECT_NE(second, first) << "the second store's own";
    EXPECT_EQ(b_told->completed.front()._mount_point_type, file._mount_point_type);
    std::vector<std::string> expected{first, second};
    std::vector<std::string> left = scratch_files();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(storage.internal_root()))
        if (entry.is_regular_file())
            left.push_back(entry.path().string());
    std::sort(expected.begin(), expected.end());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, expected) << "nothing else in the scratch folders, nor in the internal storage";
    for (const std::string& at : {first, second})
        EXPECT_TRUE(read_file(at) == sent.content) << at;
    csw::base::file::remove(first);
    EXPECT_TRUE(read_file(second) == sent.content) << "left as it was when the first store let go of its file";
}

/// A capture of another store that comes once the download was told to the first store's, whose receiver has not moved
/// its file yet, downloads the file again: the first store's file is neither written again nor taken by the second's
/// receiver, and each is told of a whole file of its own.
TEST_F(shared_download, a_later_download_for_another_store_leaves_the_file_told_to_the_first_in_place)
{
    ASSERT_NO_FATAL_FAILURE(download_for_the_first_store());
    const std::string told_first = by_first->completed_at.front();

    capture(file, csw::base::file::MOUNT_INTERNAL, by_second);
    hand_over(file, packets.size() / 2);
    loop->run();
    EXPECT_TRUE(read_file(told_first) == sent.content) << "written again by the second download";
    hand_over(file, packets.size());
    loop->run();
    ASSERT_EQ(by_second->completed_at.size(), 1u) << testing::PrintToString(by_second->take());
    const std::string told_second = by_second->completed_at.front();
    EXPECT_NE(told_second, told_first);
    // The second store's receiver moves its file away first.
    const std::string stored = storage.path("stored_by_the_second");
    ASSERT_EQ(std::rename(told_second.c_str(), stored.c_str()), 0);
    EXPECT_TRUE(read_file(stored) == sent.content);
    EXPECT_TRUE(read_file(told_first) == sent.content) << "the first store's file is gone with the second's";
}

/// A later download of the element, for another store, writes the element's own name in the scratch folder while the
/// time to live of the completion before runs out there: its file is its own, which the sweep of the file before leaves
/// alone, and the second store is told of it whole. Once each file has been kept its time to live, the folder is empty.
TEST_F(shared_download, a_later_download_outlives_the_time_to_live_of_the_completion_before)
{
    ASSERT_NO_FATAL_FAILURE(download_for_the_first_store());
    // The first store moves its file away.
    ASSERT_EQ(std::rename(by_first->completed_at.front().c_str(), storage.path("stored_by_the_first").c_str()), 0);

    for (std::uint32_t instance = 2; instance <= 4; ++instance) { // the carousel goes on
        clock.advance(std::chrono::seconds(50));
        announce(instance, sent.toi);
    }
    capture(file, csw::base::file::MOUNT_INTERNAL, by_second);
    hand_over(file, packets.size() / 2);
    loop->run();
    // The last packets come, and the result file is written: the first completion's time to live runs out meanwhile.
    hand_over(file, packets.size());
    const std::string result = scratch + std::to_string(file._handle);
    while (!std::filesystem::exists(result) && loop->run_one()) {
    }
    ASSERT_TRUE(std::filesystem::exists(result)) << testing::PrintToString(scratch_files());
    clock.jump(std::chrono::seconds(40));
    loop->run();
    ASSERT_EQ(by_second->completed_at.size(), 1u) << testing::PrintToString(by_second->take());
    EXPECT_TRUE(read_file(by_second->completed_at.front()) == sent.content) << by_second->completed_at.front();
    ASSERT_EQ(std::rename(by_second->completed_at.front().c_str(), storage.path("stored_by_the_second").c_str()), 0);
    clock.advance(std::chrono::minutes(5));
    EXPECT_THAT(scratch_files(), testing::IsEmpty());
}

/// The download's file could not take a name of its own (the scratch folder refuses to rename it), so the first store
/// is told of it at the element's own name, and its receiver leaves it there. A later download for another store takes
/// the name and is cancelled while it collects: the file left at the name is swept in its turn, not left until the next
/// start.
TEST_F(shared_download, a_later_download_cancelled_before_it_writes_leaves_the_name_to_the_sweep)
{
    ASSERT_NE(file._handle, 0u);
    by_first->of_store = &of_the_first;
    by_second->of_store = &of_the_second;
    capture(file, csw::base::file::MOUNT_INTERNAL, by_first);
    const std::string result = scratch + std::to_string(file._handle);
    csw::base::file::set_rename_fault(VKOSAL_EROFS, {result});
    hand_over(file, packets.size());
    loop->run();
    csw::base::file::set_rename_fault(0);
    ASSERT_EQ(by_first->completed_at, std::vector<std::string>{result});

    const std::uint32_t second = capture(file, csw::base::file::MOUNT_INTERNAL, by_second);
    hand_over(file, packets.size() / 4);
    loop->run();
    api->cancel(second);
    loop->run();
    clock.advance(std::chrono::minutes(5));
    EXPECT_FALSE(std::filesystem::exists(result)) << testing::PrintToString(scratch_files());
    EXPECT_THAT(scratch_files(), testing::IsEmpty());
}

/// Something stands at the name the download's file would take, a folder left from an earlier start: the file takes
/// another copy's name, never the element's own, so a later download for another store that completes before the first
/// store's receiver has moved it leaves the first store's file whole.
TEST_F(shared_download, a_file_whose_own_name_is_taken_takes_another_and_a_later_download_leaves_it_whole)
{
    ASSERT_NE(file._handle, 0u);
    by_first->of_store = &of_the_first;
    by_second->of_store = &of_the_second;
    const std::uint32_t first = capture(file, csw::base::file::MOUNT_INTERNAL, by_first);
    const std::string own_name = scratch + fdc::utils::scratch_copy_name(file._handle, first);
    std::filesystem::create_directories(own_name);
    hand_over(file, packets.size());
    loop->run();
    ASSERT_EQ(by_first->completed_at.size(), 1u);
    EXPECT_NE(by_first->completed_at.front(), scratch + std::to_string(file._handle));
    capture(file, csw::base::file::MOUNT_INTERNAL, by_second);
    hand_over(file, packets.size());
    loop->run();
    ASSERT_EQ(by_second->completed_at.size(), 1u);
    EXPECT_TRUE(read_file(by_first->completed_at.front()) == sent.content) << by_first->completed_at.front();
    EXPECT_TRUE(read_file(by_second->completed_at.front()) == sent.content) << by_second->completed_at.front();
}

/// What stands at the name of the copy made for another store's capture.
enum class standing
{
    folder,           ///< left from an earlier start, where handles repeat
    link,             ///< to a file outside
    fifo,             ///< that nothing reads
    fifo_with_reader, ///< which would take what is written into it
};

/// Something stands at the name of the copy made for another store's capture. The copy takes another free name, goes
/// through no link and writes into nothing but a file of its own, without waiting on what stands there: each store is
/// told of a whole file of its own, and the file outside stays as it was.
class taken_copy_name : public shared_download, public testing::WithParamInterface<standing>
{};

TEST_P(taken_copy_name, a_copy_for_another_store_whose_name_is_taken_takes_another_and_its_store_is_told_of_it)
{
    ASSERT_NE(file._handle, 0u);
    by_first->of_store = &of_the_first;
    by_second->of_store = &of_the_second;
    capture(file, csw::base::file::MOUNT_INTERNAL, by_first);
    const std::uint32_t second = capture(file, csw::base::file::MOUNT_INTERNAL, by_second);
    // Where the copies of the internal storage's captures go.
    const std::string copies = csw::base::file::map_path(OzuParamsManager::getInstance()->getScratchSpacePath(),
                                                         csw::base::file::MOUNT_INTERNAL, "");
    const std::string taken = copies + "/" + fdc::utils::scratch_copy_name(file._handle, second);
    const std::string outside = storage.path("outside");
    write_file(outside, "outside");
    std::filesystem::create_directories(copies);
    int reader = -1;
    switch (GetParam()) {
    case standing::folder:
        std::filesystem::create_directories(taken);
        break;
    case standing::link:
        std::filesystem::create_symlink(outside, taken);
        break;
    case standing::fifo:
    case standing::fifo_with_reader:
        ASSERT_EQ(::mkfifo(taken.c_str(), 0600), 0);
        if (GetParam() == standing::fifo_with_reader)
            reader = ::open(taken.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        break;
    }
    hand_over(file, packets.size());
    loop->run();
    if (reader >= 0) {
        char byte = 0;
        EXPECT_LE(::read(reader, &byte, 1), 0) << "written into the FIFO";
        ::close(reader);
    }

    const std::vector<std::string> told = by_second->take();
    EXPECT_THAT(told, Not(Contains(HasSubstr("error")))) << testing::PrintToString(told);
    ASSERT_EQ(by_second->completed_at.size(), 1u) << testing::PrintToString(told);
    ASSERT_EQ(by_first->completed_at.size(), 1u);
    const std::string& copy = by_second->completed_at.front();
    EXPECT_NE(copy, taken);
    EXPECT_NE(copy, by_first->completed_at.front());
    ASSERT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(copy))) << copy;
    EXPECT_TRUE(read_file(copy) == sent.content) << copy;
    EXPECT_TRUE(read_file(by_first->completed_at.front()) == sent.content) << by_first->completed_at.front();
    EXPECT_EQ(read_file(outside), "outside");
}

std::string name_of(const testing::TestParamInfo<standing>& param)
{
    constexpr const char* names[] = {"a_folder", "a_link", "a_fifo", "a_fifo_with_a_reader"};
    return names[static_cast<int>(param.param)];
}

INSTANTIATE_TEST_SUITE_P(standing_there, taken_copy_name,
                         testing::Values(standing::folder, standing::link, standing::fifo, standing::fifo_with_reader),
                         name_of);

INSTANTIATE_TEST_SUITE_P(downloads, two_stores, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "on_a_pair" : "to_a_path";
                         });

} // namespace
} // namespace ozu::test
