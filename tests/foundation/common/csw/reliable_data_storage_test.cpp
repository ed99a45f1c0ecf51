#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/error.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/temp_storage.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

using namespace csw::base;
using namespace ozu::test;
using namespace std::string_literals;
using testing::ElementsAre;

namespace {

/// For the cases that are not about a bound.
constexpr std::uint64_t any_size = UINT64_MAX;

/// "a", LF, NUL, "b" under minor version 3 and major version 1.
const std::string stored_item = "288cebb0ecf7945b57c5d93b92429ea1\n3\n1\na\n\0b"s;

/// Whether `calls` returned within `limit`. Past it, a call held in the open of the FIFO at `fifo` is let go by a
/// writer until they return, so that a failure ends the test rather than hangs it.
template <typename Result>
bool returned_in_time(std::future<Result>& calls, const std::string& fifo, std::chrono::seconds limit)
{
    if (calls.wait_for(limit) == std::future_status::ready)
        return true;
    do {
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            close(writer);
    } while (calls.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready);
    return false;
}

class reliable_storage : public testing::Test
{
protected:
    reliable_storage() { items.set_versions("2", "2"); }

    std::string path(const std::string& name) const { return drv + "/reliable_data_storage/" + name; }

    temp_storage storage;
    const std::string drv = storage.internal_root() + "/drv";
    reliable_data_storage& items = reliable_data_storage::get_instance();
    std::string data, minor, major;
};

TEST_F(reliable_storage, writes_the_checksum_then_the_minor_and_the_major_version)
{
    items.set_versions("3", "1");
    ASSERT_TRUE(items.store("/deep/er/item", "a\n\0b"s));
    EXPECT_EQ(read_file(path("deep/er/item")), stored_item);

    write_file(path("older"), stored_item);
    items.set_versions("2", "2");
    ASSERT_EQ(items.retrieve("older", data, minor, major, any_size), retrieve_result::ok);
    EXPECT_EQ(std::tie(data, minor, major), std::tuple("a\n\0b"s, "3", "1"));
}

TEST_F(reliable_storage, an_item_stored_in_pieces_is_the_item_stored_whole)
{
    items.set_versions("3", "1");
    const std::vector<std::string> pieces = {"a", "", "\n\0"s, "b"};
    ASSERT_TRUE(items.store_pieces("pieces", [&](const reliable_data_storage::piece_sink& out) {
        for (const std::string& piece : pieces)
            out(piece);
        return true;
    }));
    EXPECT_EQ(read_file(path("pieces")), stored_item);

    // A writer that gives up leaves the earlier item, and no draft; it tells why itself, so no failure is logged.
    capturing_log log;
    EXPECT_FALSE(items.store_pieces("pieces", [](const reliable_data_storage::piece_sink& out) {
        out("half of it");
        return false;
    }));
    EXPECT_FALSE(log.contains("could not be opened"));
    EXPECT_EQ(read_file(path("pieces")), stored_item);
    EXPECT_THAT(files_below(drv), ElementsAre("reliable_data_storage/pieces"));

    // So does one that gives up once its pieces are given, as one that finds them stored already, on a disk too full
    // for its draft; and it fails no store of the item: the next failure is told as the first.
    vkosal_dbg_mask = VKOSAL_MSG_TYPE_ERROR;
    // A draft that cannot be opened at all, as in a process out of descriptors, still lets the writer find so.
    const auto gives_up = [](const reliable_data_storage::piece_sink& out) {
        out(std::string(100'000, 'x'));
        return false;
    };
    {
        const file_size_limit limit(100);
        EXPECT_FALSE(items.store_pieces("pieces", gives_up));
    }
    file::set_open_fault(VKOSAL_EMFILE);
    EXPECT_FALSE(items.store_pieces("pieces", gives_up));
    file::set_open_fault(0);
    EXPECT_FALSE(log.contains("could not"));
    EXPECT_EQ(read_file(path("pieces")), stored_item);
    EXPECT_THAT(files_below(drv), ElementsAre("reliable_data_storage/pieces"));
    file::set_rename_fault(VKOSAL_EROFS);
    EXPECT_FALSE(items.store("pieces", "lost"));
    file::set_rename_fault(0);
    EXPECT_TRUE(log.contains("RFS: the draft of " + path("pieces") + " could not be renamed into place"));
}

TEST_F(reliable_storage, an_item_outlives_the_process_that_stored_it)
{
    EXPECT_EXIT(_exit(items.store("item", "\n\0\n"s) && items.store("empty", {})), testing::ExitedWithCode(1), "");
    ASSERT_EQ(items.retrieve("item", data, minor, major, any_size), retrieve_result::ok);
    EXPECT_EQ(std::tie(data, minor, major), std::tuple("\n\0\n"s, "2", "2"));
    EXPECT_EQ(items.retrieve("empty", data, any_size), retrieve_result::ok);
    EXPECT_EQ(data, "");
    EXPECT_EQ(items.retrieve("never stored", data, any_size), retrieve_result::missing);
}

TEST_F(reliable_storage, any_cut_and_any_changed_byte_is_corruption)
{
    read_fault fault = read_fault::none;
    for (std::size_t i = 0; i < stored_item.size(); ++i) {
        write_file(path("item"), stored_item.substr(0, i));
        EXPECT_EQ(items.retrieve("item", data, any_size, &fault), retrieve_result::corrupt) << "cut at " << i;
        EXPECT_EQ(fault, read_fault::damaged) << "cut at " << i;

        std::string changed = stored_item;
        changed[i] ^= 'a' - 'A';
        write_file(path("item"), changed);
        EXPECT_EQ(items.retrieve("item", data, any_size, &fault), retrieve_result::corrupt) << "changed at " << i;
        EXPECT_EQ(fault, read_fault::damaged) << "changed at " << i;
    }
    write_file(path("item"), "26ab0db90d72e28ad0ba1e22ee510510\n2\n");
    EXPECT_EQ(items.retrieve("item", data, any_size), retrieve_result::corrupt) << "no major version";
    EXPECT_TRUE(items.exists("item"));
}

TEST_F(reliable_storage, an_item_past_its_readers_bound_is_corrupt_and_is_not_read)
{
    ASSERT_TRUE(items.store("item", "1234"));
    EXPECT_EQ(items.retrieve("item", data, 4), retrieve_result::ok);
    EXPECT_EQ(data, "1234");
    EXPECT_EQ(items.retrieve("item", data, minor, major, 3), retrieve_result::corrupt);

    // A sparse file that replaced the item, which only an attempt to read it would make costly.
    ASSERT_EQ(file::truncate_file(path("item"), std::int64_t{1} << 36), 0);
    read_fault fault = read_fault::none;
    EXPECT_EQ(items.retrieve("item", data, std::uint64_t{64} << 20, &fault), retrieve_result::corrupt);
    EXPECT_EQ(file::get_last_error(), VKOSAL_EFBIG);
    EXPECT_EQ(fault, read_fault::damaged);
    EXPECT_TRUE(items.exists("item"));
}

TEST_F(reliable_storage, a_failing_read_tells_a_passing_cause_from_damage_and_leaves_the_item)
{
    ASSERT_TRUE(items.store("item", "good"));
    const std::string before = read_file(path("item"));
    read_fault fault = read_fault::damaged;
    file::set_read_fault(VKOSAL_EIO);
    EXPECT_EQ(items.retrieve("item", data, any_size, &fault), retrieve_result::corrupt);
    file::set_read_fault(0);
    EXPECT_EQ(file::get_last_error(), VKOSAL_EIO);
    EXPECT_EQ(fault, read_fault::unreadable);
    EXPECT_EQ(read_file(path("item")), before);
    EXPECT_EQ(items.retrieve("item", data, any_size, &fault), retrieve_result::ok);
    EXPECT_EQ(fault, read_fault::none);
    EXPECT_EQ(data, "good");

    // A file that the fault spares reads through it; the others do not.
    ASSERT_TRUE(items.store("other", "kept"));
    file::set_read_fault(VKOSAL_EIO, {"/item"});
    EXPECT_EQ(items.retrieve("item", data, any_size, &fault), retrieve_result::ok);
    EXPECT_EQ(items.retrieve("other", data, any_size, &fault), retrieve_result::corrupt);
    file::set_read_fault(0);
    EXPECT_EQ(fault, read_fault::unreadable);

    // Only a cause that can pass; a refused right lasts, and would keep the item unwritten in every life.
    for (const auto& [error, expected] :
         {std::pair{VKOSAL_ENOMEM, read_fault::unreadable}, std::pair{VKOSAL_EINTR, read_fault::unreadable},
          std::pair{VKOSAL_EAGAIN, read_fault::unreadable}, std::pair{VKOSAL_EACCES, read_fault::damaged},
          std::pair{VKOSAL_EPERM, read_fault::damaged}}) {
        file::set_read_fault(error);
        EXPECT_EQ(items.retrieve("item", data, any_size, &fault), retrieve_result::corrupt);
        file::set_read_fault(0);
        EXPECT_EQ(fault, expected) << error;
    }
    EXPECT_EQ(read_file(path("item")), before);

    // Nothing in the place is missing, not a fault; something of another kind in it is damage.
    ASSERT_TRUE(items.remove("item"));
    EXPECT_EQ(items.retrieve("item", data, any_size, &fault), retrieve_result::missing);
    EXPECT_EQ(fault, read_fault::none);
    std::filesystem::create_directories(path("item"));
    EXPECT_EQ(items.retrieve("item", data, any_size, &fault), retrieve_result::corrupt);
    EXPECT_EQ(fault, read_fault::damaged);
}

TEST_F(reliable_storage, a_full_disk_leaves_the_earlier_item_and_no_draft)
{
    write_file(drv + "/reliable_data_storage.tmp/0.1", "left by a crash");
    ASSERT_TRUE(items.store("item", "good"));

    // The smaller one fits the stream's buffer, and so fails only when the file is closed.
    for (const std::size_t size : {200, 100'000}) {
        const file_size_limit limit(100);
        EXPECT_FALSE(items.store("item", std::string(size, 'x')));
    }
    EXPECT_EQ(items.retrieve("item", data, any_size), retrieve_result::ok);
    EXPECT_EQ(data, "good");
    EXPECT_THAT(files_below(drv), ElementsAre("reliable_data_storage/item"));
}

/// While it lives, the process has no descriptor free: every open fails with `VKOSAL_EMFILE`.
class no_descriptor_free
{
public:
    no_descriptor_free()
    {
        getrlimit(RLIMIT_NOFILE, &_former);
        const std::set<int> open = open_descriptors();
        rlimit limit = _former;
        limit.rlim_cur = static_cast<rlim_t>(*open.rbegin() + 1);
        setrlimit(RLIMIT_NOFILE, &limit);
        // The numbers free below the highest are taken too.
        for (int taken = dup(0); taken >= 0; taken = dup(0))
            _taken.push_back(taken);
    }
    no_descriptor_free(const no_descriptor_free&) = delete;
    no_descriptor_free& operator=(const no_descriptor_free&) = delete;
    ~no_descriptor_free()
    {
        for (const int taken : _taken)
            close(taken);
        setrlimit(RLIMIT_NOFILE, &_former);
    }

private:
    rlimit _former{};
    std::vector<int> _taken;
};

// An item whose stores keep failing, as on a disk turned read-only, says so in one ERROR line, and its later failures
// in lines below it, until a store succeeds; a failure after that is told again, and another item's failure stays its
// own.
TEST_F(reliable_storage, an_item_that_keeps_failing_tells_so_once_until_it_is_stored_again)
{
    const std::string item = path("item");
    const std::string failed = "RFS: the draft of " + item + " could not be renamed into place : 30";
    const auto stores = [&](std::uint64_t mask) {
        capturing_log log;
        vkosal_dbg_mask = mask;
        file::set_rename_fault(VKOSAL_EROFS);
        for (int store = 0; store < 3; ++store)
            EXPECT_FALSE(items.store("item", "lost"));
        EXPECT_FALSE(items.store("other", "lost"));
        file::set_rename_fault(0);
        EXPECT_TRUE(items.store("item", "kept"));
        file::set_rename_fault(VKOSAL_EROFS);
        EXPECT_FALSE(items.store("item", "lost"));
        file::set_rename_fault(0);
        EXPECT_TRUE(items.store("item", "kept"));
        EXPECT_TRUE(items.store("other", "kept"));
        return std::pair{log.count(failed), log.count("RFS: the draft of " + path("other") + " could not be renamed")};
    };
    EXPECT_EQ(stores(VKOSAL_MSG_TYPE_ERROR), std::pair(std::size_t{2}, std::size_t{1}))
        << "the first of three failures, and the one after a store";
    EXPECT_EQ(stores(VKOSAL_DBG_MASK_ALL), std::pair(std::size_t{4}, std::size_t{1})) << "each failure has its line";
}

// While a table's whole writes fail, a change tries one only after as many changes as would fill it, or once the
// retry period has passed since the last try, however large the table; and the table's end, or its own retry, tries
// whatever the changes. A try without a change is the store's own timer's: the pacing sets none, and while a timer
// tries, no change does.
TEST(whole_write_pacing, tries_again_after_the_changes_that_fill_the_table_or_after_its_period)
{
    using namespace std::chrono_literals;
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    csw::base::whole_write_pacing pacing;
    EXPECT_TRUE(pacing.try_now(start)) << "while the writes succeed, every change";
    pacing.failed(4 * csw::base::whole_write_pacing::change_bytes, start);
    EXPECT_FALSE(pacing.try_now(start + 1ms));
    EXPECT_FALSE(pacing.try_now(start + 2ms));
    EXPECT_FALSE(pacing.try_now(start + 3ms));
    EXPECT_TRUE(pacing.try_now(start + 4ms)) << "the fourth change after a failure of four changes' bytes";
    pacing.failed(1 << 30, start + 4ms);
    EXPECT_FALSE(pacing.try_now(start + 1s));
    EXPECT_TRUE(pacing.try_now(start + 4ms + csw::base::whole_write_pacing::retry_period))
        << "a large table's next try waits no longer than the period";
    pacing.failed(1 << 30, start + 3s);
    EXPECT_TRUE(pacing.owed());
    EXPECT_TRUE(pacing.owed_at_end());
    EXPECT_TRUE(pacing.try_now(start + 3s)) << "at the table's end";
    pacing.succeeded();
    EXPECT_FALSE(pacing.owed());
    EXPECT_FALSE(pacing.owed_at_end());
    EXPECT_TRUE(pacing.try_now(start + 3s));
    // A store whose own timer tries again: no change does, however many come and however long after.
    pacing.failed(4 * csw::base::whole_write_pacing::change_bytes, start + 4s);
    pacing.retried_by_timer();
    for (int change = 0; change < 8; ++change)
        EXPECT_FALSE(pacing.try_now(start + 4s + change * csw::base::whole_write_pacing::retry_period)) << change;
    EXPECT_TRUE(pacing.owed_at_end());
    EXPECT_TRUE(pacing.try_now(start + 4s)) << "the timer's try";
    pacing.failed(1, start + 5s);
    EXPECT_TRUE(pacing.try_now(start + 5s)) << "a failure that no timer follows is tried by a change again";
}

// A store's own timer waits twice as long after each failure in a row, up to its bound, and the period again once a
// write works.
TEST(whole_write_pacing, its_timer_waits_longer_after_each_failure_in_a_row)
{
    using namespace std::chrono_literals;
    csw::base::whole_write_pacing pacing;
    std::vector<std::chrono::seconds> waits;
    for (int failure = 0; failure < 7; ++failure) {
        pacing.failed(1);
        waits.push_back(pacing.retry_after());
    }
    EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{2s, 4s, 8s, 16s, 32s, 60s, 60s}));
    pacing.succeeded();
    pacing.failed(1);
    EXPECT_EQ(pacing.retry_after(), csw::base::whole_write_pacing::retry_period);
}

// A store that succeeds is no error: at the ERROR level it logs nothing.
TEST_F(reliable_storage, a_store_that_succeeds_logs_no_error)
{
    capturing_log log;
    vkosal_dbg_mask = VKOSAL_MSG_TYPE_ERROR;
    EXPECT_TRUE(items.store("item", "kept"));
    EXPECT_EQ(log.count("stored in RFS"), 0U);
}

// Each step of a store that fails says, in one line with its cause, what did not happen: a draft that was opened and
// then came up short is no draft that could not be opened. A draft renamed into place before it reached the device
// would leave, after a power loss, the new name over data that never reached it, and the earlier item gone.
TEST_F(reliable_storage, each_failing_step_of_a_store_is_logged_as_itself_with_its_cause_and_leaves_the_earlier_item)
{
    const std::string item = path("item");
    const struct
    {
        const char* kind;
        std::function<std::shared_ptr<void>()> fault; ///< what it gives holds the fault while it lives
        std::function<void()> clear;
        std::uint32_t cause;
        std::string line;
    } faults[] = {
        {"open", [] { return std::shared_ptr<void>(std::make_shared<no_descriptor_free>()); }, [] {}, VKOSAL_EMFILE,
         "File could not be opened in write mode :" + item + " : 24"},
        {"write",
         []() -> std::shared_ptr<void> {
             file::set_write_fault(VKOSAL_ENOSPC);
             return nullptr;
         },
         [] { file::set_write_fault(0); }, VKOSAL_ENOSPC,
         "RFS: the draft of " + item + " could not be written whole : 28 : the earlier item stays"},
        {"flush", [] { return std::shared_ptr<void>(std::make_shared<file_size_limit>(40)); }, [] {}, VKOSAL_EFBIG,
         "RFS: the draft of " + item + " could not be flushed to its file : 27 : the earlier item stays"},
        {"sync",
         []() -> std::shared_ptr<void> {
             file::set_sync_fault(VKOSAL_EIO);
             return nullptr;
         },
         [] { file::set_sync_fault(0); }, VKOSAL_EIO,
         "RFS: the draft of " + item + " could not be synced to the device : 5 : the earlier item stays"},
        {"rename",
         []() -> std::shared_ptr<void> {
             file::set_rename_fault(VKOSAL_EROFS);
             return nullptr;
         },
         [] { file::set_rename_fault(0); }, VKOSAL_EROFS,
         "RFS: the draft of " + item + " could not be renamed into place : 30 : the earlier item stays"},
    };
    ASSERT_TRUE(items.store("item", "good"));
    for (const auto& fault : faults) {
        // A sanitizer's runtime checks a call through descriptors of its own, and takes it for a fault where none is
        // free: the case of the open runs unwatched builds alone.
        if (sanitized && fault.cause == VKOSAL_EMFILE)
            continue;
        SCOPED_TRACE(fault.kind);
        {
            capturing_log log;
            std::uint32_t cause = 0;
            {
                const auto held = fault.fault();
                EXPECT_FALSE(items.store("item", "lost"));
                cause = file::get_last_error();
                fault.clear();
            }
            EXPECT_EQ(cause, fault.cause);
            EXPECT_TRUE(log.contains(fault.line)) << testing::PrintToString(log.lines());
            EXPECT_EQ(log.count(item), 1u) << "one line";
            EXPECT_EQ(log.count("File could not be opened"), fault.cause == VKOSAL_EMFILE ? 1u : 0u);
        }
        EXPECT_EQ(items.retrieve("item", data, any_size), retrieve_result::ok);
        EXPECT_EQ(data, "good");
        EXPECT_THAT(files_below(drv), ElementsAre("reliable_data_storage/item"));
    }
    EXPECT_TRUE(items.store("item", "next"));
}

// A draft is renamed into place, which only works within one file system: with the items on a file system of their
// own, each draft is written beside its item, and the leftovers of a killed life beside the folder's items, of an item
// that is not stored again as well, are swept at the first store there.
TEST_F(reliable_storage, items_on_another_file_system_than_the_drafts_are_stored_whole_from_drafts_beside_them)
{
    ASSERT_TRUE(items.store("folder/item", "good"));
    write_file(path("folder/.item.draft.1-0.1"), "left by a killed life");
    write_file(path("folder/.gone.draft.12-00ff.3"), "left by a killed life");
    write_file(path("folder/.kept"), "no draft");
    EXPECT_TRUE(reliable_data_storage::is_draft(path("folder/.gone.draft.12-00ff.3")));
    EXPECT_FALSE(reliable_data_storage::is_draft(path("folder/.kept")));
    capturing_log log;
    file::set_rename_fault(VKOSAL_EXDEV, {"/reliable_data_storage.tmp/"});
    // A draft that cannot be copied beside its item leaves the earlier item, and neither draft.
    file::set_write_fault(VKOSAL_EIO, {"/.item.draft."});
    EXPECT_FALSE(items.store("folder/item", "lost"));
    file::set_write_fault(0);
    EXPECT_TRUE(log.contains("RFS: the draft of " + path("folder/item") +
                             " could not be written whole : 5 : the earlier item stays"));
    EXPECT_EQ(items.retrieve("folder/item", data, any_size), retrieve_result::ok);
    EXPECT_EQ(data, "good");
    EXPECT_THAT(files_below(drv),
                ElementsAre("reliable_data_storage/folder/.kept", "reliable_data_storage/folder/item"));
    ASSERT_TRUE(std::filesystem::remove(path("folder/.kept")));

    const std::string large(200'000, 'x');
    for (const std::string& stored : {"first"s, large, "third"s}) {
        EXPECT_TRUE(items.store("folder/item", stored));
        EXPECT_EQ(items.retrieve("folder/item", data, any_size), retrieve_result::ok);
        EXPECT_EQ(data, stored);
        EXPECT_THAT(files_below(drv), ElementsAre("reliable_data_storage/folder/item"));
    }
    file::set_rename_fault(0);
    EXPECT_EQ(log.count("lies on another file system than " + path("folder/item") +
                        ": from now on each draft is written beside its item"),
              1u)
        << "said once";
}

// The look that finds the items on another file system than the drafts comes before any draft is written: a drafts
// folder whose file system is full fails no store of an item whose own has room.
TEST_F(reliable_storage, items_on_another_file_system_are_stored_while_the_drafts_folder_is_full)
{
    ASSERT_TRUE(items.store("folder/item", "good"));
    capturing_log log;
    file::set_file_systems_apart({"/reliable_data_storage/folder"});
    file::set_write_fault(VKOSAL_ENOSPC, {"/reliable_data_storage.tmp/"});
    EXPECT_TRUE(items.store("folder/item", "next"));
    EXPECT_TRUE(items.store("folder/item", "last"));
    file::set_write_fault(0);
    file::set_file_systems_apart({});
    EXPECT_EQ(items.retrieve("folder/item", data, any_size), retrieve_result::ok);
    EXPECT_EQ(data, "last");
    EXPECT_THAT(files_below(drv), ElementsAre("reliable_data_storage/folder/item"));
    EXPECT_EQ(log.count("from now on each draft is written beside its item"), 1u);
}

// The item is in place, but the store fails: a power loss may still bring back the earlier one, so its owner must not
// begin a log of changes that follows it.
TEST_F(reliable_storage, an_items_folder_that_cannot_reach_the_device_fails_the_store_with_the_item_in_place)
{
    capturing_log log;
    file::set_sync_fault(VKOSAL_EIO, {"/reliable_data_storage"});
    EXPECT_FALSE(items.store("item", "next"));
    file::set_sync_fault(0);
    EXPECT_TRUE(log.contains("RFS: the folder of " + path("item") +
                             " could not be synced to the device : 5 : a power loss may bring back the earlier item"));
    EXPECT_EQ(items.retrieve("item", data, any_size), retrieve_result::ok);
    EXPECT_EQ(data, "next");
}

TEST_F(reliable_storage, the_first_store_of_a_life_sweeps_every_draft_that_an_earlier_life_left)
{
    // A life that starts in a pid namespace of its own has the pid of every earlier one; a killed one's drafts, of
    // any number, go all the same.
    const std::string drafts = drv + "/reliable_data_storage.tmp/";
    const std::string pid = std::to_string(getpid());
    for (const std::string& left : {"1.1"s, pid + ".1", pid + ".999", pid + "-0123456789abcdef.7"})
        write_file(drafts + left, "left by a killed life");
    ASSERT_TRUE(items.store("item", "good"));
    EXPECT_THAT(files_below(drv), ElementsAre("reliable_data_storage/item"));
}

TEST_F(reliable_storage, the_first_store_of_a_life_sweeps_nothing_through_a_link_in_the_drafts_folders_place)
{
    // Out of the storage, or to another of its folders: what lies there is no draft.
    const temp_directory outside;
    for (const bool out : {true, false}) {
        SCOPED_TRACE(out ? "out of the storage" : "to another folder of it");
        const temp_storage life; // whose first store sweeps
        const std::string other = out ? outside.root() : life.internal_root() + "/drv/other";
        write_file(other + "/photo.jpg", "the user's");
        std::filesystem::create_directories(life.internal_root() + "/drv");
        std::filesystem::create_directory_symlink(other, life.internal_root() + "/drv/reliable_data_storage.tmp");
        ASSERT_TRUE(items.store("item", "good"));
        EXPECT_EQ(read_file(other + "/photo.jpg"), "the user's");
    }
}

TEST_F(reliable_storage, recovers_when_its_folders_are_removed_from_outside)
{
    ASSERT_TRUE(items.store("folder/item", "first"));
    std::filesystem::remove_all(drv);
    EXPECT_TRUE(items.store("folder/item", "second"));
    EXPECT_THAT(files_below(drv), ElementsAre("reliable_data_storage/folder/item"));
}

TEST_F(reliable_storage, a_reader_never_sees_half_of_what_several_writers_store)
{
    ASSERT_TRUE(items.store("item", ""));
    std::vector<std::thread> threads;
    for (const char letter : {'a', 'b', 'c'}) {
        threads.emplace_back([this, letter] {
            for (int round = 0; round < 20; ++round) {
                std::string seen;
                EXPECT_TRUE(items.store("item", std::string(letter * 100, letter)));
                EXPECT_EQ(items.retrieve("item", seen, any_size), retrieve_result::ok);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

TEST_F(reliable_storage, removes_items_and_empties_folders)
{
    for (const char* name : {"a/1", "a/b/2", "c", "d"})
        ASSERT_TRUE(items.store(name, "x"));
    EXPECT_TRUE(items.remove("a", true));
    EXPECT_TRUE(items.remove("c", false));
    EXPECT_FALSE(items.remove("c", false));
    EXPECT_THAT(files_below(path("")), ElementsAre("d"));
    EXPECT_TRUE(path_exists(path("a/b")));
}

TEST_F(reliable_storage, what_took_the_place_of_an_item_or_a_folder_is_moved_aside_and_the_next_write_stores)
{
    // Each place below the storage's root, taken by something of the other kind; an earlier ".aside" is replaced.
    const struct
    {
        const char* taken;
        bool by_folder;
    } cases[] = {
        {"/reliable_data_storage/a/item", true},
        {"/reliable_data_storage/a", false},
        {"/reliable_data_storage", false},
        {"/reliable_data_storage.tmp", false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.taken);
        std::filesystem::remove_all(drv);
        const std::string place = drv + each.taken;
        write_file(place + ".aside/older", "x");
        if (each.by_folder)
            write_file(place + "/inside", "x");
        else
            write_file(place, "x");
        ASSERT_TRUE(items.store("a/item", "stored"));
        ASSERT_EQ(items.retrieve("a/item", data, any_size), retrieve_result::ok);
        EXPECT_EQ(data, "stored");
        EXPECT_EQ(std::filesystem::is_directory(place + ".aside"), each.by_folder);
        EXPECT_FALSE(path_exists(place + ".aside/older"));
    }
}

TEST_F(reliable_storage, removing_an_item_or_a_folder_whose_place_another_kind_took_frees_the_place)
{
    write_file(path("a/item/inside"), "x");
    write_file(path("b"), "x");
    EXPECT_EQ(items.retrieve("a/item", data, any_size), retrieve_result::corrupt);
    EXPECT_TRUE(items.remove("a/item"));
    EXPECT_TRUE(items.remove("b", true));
    EXPECT_FALSE(path_exists(path("a/item")));
    EXPECT_FALSE(path_exists(path("b")));
    EXPECT_EQ(read_file(path("a/item.aside/inside")), "x");
}

// A deployment may link a folder of the storage to another folder of the storage: the link is that folder, for
// stores below it, new subfolders included, and for the remove of an item. The folder it leads to may belong to
// another store: a remove of a folder's items through the link, at it or above, refuses with its line.
TEST_F(reliable_storage, a_folder_that_is_a_link_to_a_folder_of_the_storage_keeps_its_items)
{
    ASSERT_TRUE(items.store("a/one", "1"));
    const std::string moved = drv + "/moved";
    std::filesystem::rename(path("a"), moved);
    std::filesystem::create_directory_symlink("../moved", path("a"));
    ASSERT_TRUE(items.store("a/b/two", "2"));
    ASSERT_TRUE(items.store("a/three", "3"));
    ASSERT_EQ(items.retrieve("a/one", data, any_size), retrieve_result::ok);
    EXPECT_EQ(data, "1");
    EXPECT_THAT(files_below(moved), ElementsAre("b/two", "one", "three"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path("a.aside"))));
    EXPECT_TRUE(items.remove("a/three"));
    EXPECT_THAT(files_below(moved), ElementsAre("b/two", "one"));
    for (const std::string folder : {"a", "a/b"}) {
        SCOPED_TRACE(folder);
        capturing_log log;
        EXPECT_FALSE(items.remove(folder, true));
        EXPECT_EQ(log.count("another folder of the storage: nothing is swept there"), 1U);
        EXPECT_FALSE(log.contains("Failed to deleted"));
    }
    EXPECT_TRUE(std::filesystem::is_symlink(path("a")));
    EXPECT_THAT(files_below(moved), ElementsAre("b/two", "one"));
}

// A link in a folder's place that leads out of the storage, to no folder, or to a folder that holds it, is no folder
// of the storage: a store or a remove moves it aside with its line, and what it leads to is left as it is.
TEST_F(reliable_storage, a_folder_link_that_leads_out_of_the_storage_is_moved_aside_and_nothing_goes_through_it)
{
    const temp_directory outside;
    const std::string folder = drv + "/reliable_data_storage";
    capturing_log log;
    write_file(outside.path("item"), stored_item);
    write_file(drv + "/file", "x");
    const auto outside_untouched = [&] {
        EXPECT_THAT(files_below(outside.root()), ElementsAre("item"));
        EXPECT_EQ(read_file(outside.path("item")), stored_item);
    };
    const struct
    {
        std::string place;
        std::string target;
    } cases[] = {
        {path("a"), outside.root()}, {drv + "/reliable_data_storage.tmp", outside.root()},
        {path("a"), drv + "/file"},  {path("a"), drv + "/none"},
        {path("a"), path("")},       {folder, drv},
    };
    for (const auto& [place, target] : cases) {
        SCOPED_TRACE(place + " -> " + target);
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(drv + "/reliable_data_storage.tmp");
        std::filesystem::create_directories(folder);
        std::filesystem::remove_all(place);
        std::filesystem::create_directory_symlink(target, place);
        log.clear();
        ASSERT_TRUE(items.store("a/item", "stored"));
        EXPECT_EQ(log.count(place + " held no folder of the storage and is moved aside to " + place + ".aside"), 1U);
        EXPECT_TRUE(std::filesystem::is_symlink(place + ".aside"));
        ASSERT_EQ(items.retrieve("a/item", data, any_size), retrieve_result::ok);
        EXPECT_EQ(data, "stored");
        outside_untouched();
    }
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "a remove of the folder" : "a remove of an item");
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::filesystem::create_directory_symlink(outside.root(), path("a"));
        EXPECT_TRUE(whole ? items.remove("a", true) : items.remove("a/item"));
        EXPECT_TRUE(std::filesystem::is_symlink(path("a.aside")));
        outside_untouched();
    }
}

// A FIFO, which holds an open or a read until a writer comes, is looked at and not opened: it reads as damaged at once,
// and the next store or remove moves it aside.
TEST_F(reliable_storage, a_fifo_in_an_items_place_reads_as_damaged_at_once_and_is_moved_aside)
{
    struct outcome
    {
        bool there = false;
        retrieve_result read = retrieve_result::ok;
        bool freed = false;
    };
    for (const bool by_store : {true, false}) {
        SCOPED_TRACE(by_store ? "the next store" : "a remove");
        std::filesystem::remove_all(drv);
        data.clear();
        const std::string fifo = path("a/item");
        std::filesystem::create_directories(path("a"));
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        auto reading = std::async(std::launch::async, [&] {
            outcome seen;
            seen.there = items.exists("a/item");
            std::string read;
            seen.read = items.retrieve("a/item", read, any_size);
            seen.freed = by_store ? items.store("a/item", "stored") : items.remove("a/item");
            return seen;
        });
        EXPECT_TRUE(returned_in_time(reading, fifo, std::chrono::seconds(5))) << "the FIFO held a call";
        const outcome seen = reading.get();
        EXPECT_TRUE(seen.there);
        EXPECT_EQ(seen.read, retrieve_result::corrupt);
        EXPECT_TRUE(seen.freed);
        EXPECT_TRUE(std::filesystem::is_fifo(fifo + ".aside"));
        EXPECT_EQ(items.retrieve("a/item", data, any_size), by_store ? retrieve_result::ok : retrieve_result::missing);
        EXPECT_EQ(data, by_store ? "stored" : "");
    }
}

// The kind of what stands in an item's place is told by the open itself: a FIFO that takes the place of a sound item
// between a look at the place and its open still reads as damaged at once, and the sound item reads as it is. The
// place swaps between the two until the reads have met each often.
TEST_F(reliable_storage, a_fifo_swapped_into_an_items_place_never_holds_a_read)
{
    std::filesystem::create_directories(path("a"));
    const std::string item = path("a/item");
    const std::string fifo = path("fifo"); // the one FIFO, kept reachable so that a held open can be let go
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    write_file(item, stored_item);
    std::atomic<bool> stop{false};
    std::atomic<bool> swapped_last{false};
    const auto swap = [&] {
        for (std::uint64_t turn = 0; !stop; ++turn) {
            const std::string spare = path("spare" + std::to_string(turn % 2));
            if (turn % 2 == 0)
                ASSERT_EQ(link(fifo.c_str(), spare.c_str()), 0);
            else
                write_file(spare, stored_item);
            ASSERT_EQ(std::rename(spare.c_str(), item.c_str()), 0);
        }
    };
    std::thread swapper([&] {
        swap();
        swapped_last = true;
    });
    struct outcome
    {
        std::size_t sound = 0;
        std::size_t damaged = 0;
        std::size_t other = 0;
    };
    constexpr std::size_t each_kind = 50;
    auto reading = std::async(std::launch::async, [&] {
        outcome seen;
        std::string read;
        read_fault fault = read_fault::none;
        while ((seen.sound < each_kind || seen.damaged < each_kind) && !swapped_last) {
            const retrieve_result result = items.retrieve("a/item", read, any_size, &fault);
            if (result == retrieve_result::ok && read == "a\n\0b"s)
                ++seen.sound;
            else if (result == retrieve_result::corrupt && fault == read_fault::damaged)
                ++seen.damaged;
            else
                ++seen.other;
        }
        return seen;
    });
    // Reads that keep going end in well under a second.
    EXPECT_TRUE(returned_in_time(reading, fifo, std::chrono::seconds(30))) << "the FIFO held a read";
    stop = true;
    swapper.join();
    const outcome seen = reading.get();
    EXPECT_EQ(seen.other, 0u);
    EXPECT_GE(seen.sound, each_kind);
    EXPECT_GE(seen.damaged, each_kind);
}

// An item is written by a rename and is never a link: a link in its place is no item, whatever it leads to, and the
// next store replaces the link alone.
TEST_F(reliable_storage, a_link_in_an_items_place_reads_as_damaged_and_the_next_store_replaces_it)
{
    const std::string elsewhere = storage.internal_root() + "/elsewhere";
    write_file(elsewhere, stored_item);
    std::filesystem::create_directories(path("a"));
    std::filesystem::create_symlink(elsewhere, path("a/item"));
    read_fault fault = read_fault::none;
    EXPECT_EQ(items.retrieve("a/item", data, any_size, &fault), retrieve_result::corrupt);
    EXPECT_EQ(fault, read_fault::damaged);
    ASSERT_TRUE(items.store("a/item", "stored"));
    EXPECT_FALSE(std::filesystem::is_symlink(path("a/item")));
    EXPECT_EQ(items.retrieve("a/item", data, any_size), retrieve_result::ok);
    EXPECT_EQ(data, "stored");
    EXPECT_EQ(read_file(elsewhere), stored_item);
}

TEST_F(reliable_storage, no_name_leads_out_of_the_storage)
{
    ASSERT_TRUE(items.store("a..b/..c", "x"));
    write_file(drv + "/victim", stored_item);
    EXPECT_FALSE(items.store("../victim", "x"));
    EXPECT_FALSE(items.store("cut\0short"s, "x"));
    EXPECT_EQ(items.retrieve("../victim", data, any_size), retrieve_result::missing);
    EXPECT_FALSE(items.remove("../victim", false));
    EXPECT_FALSE(items.remove("..", true));
    EXPECT_EQ(read_file(drv + "/victim"), stored_item);
}

} // namespace
