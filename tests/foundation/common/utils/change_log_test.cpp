#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/change_log.h"
#include "foundation/vkosal/error.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/power_loss.h"
#include "tests/support/foundation/temp_storage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

namespace ozu::test {
namespace {

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t least = 256 * KiB;

class change_log_test : public ::testing::Test
{
protected:
    change_log_test()
    {
        // A log is begun only beside its stored table.
        EXPECT_TRUE(csw::base::reliable_data_storage::get_instance().store("table.dat", "the table"));
        log.set_table_name("table.dat");
        EXPECT_TRUE(log.restart("0123456789abcdef0123456789abcdef"));
    }
    // A case that stops early leaves no fault behind for the next test.
    ~change_log_test() override
    {
        csw::base::file::set_open_fault(0);
        csw::base::file::set_sync_fault(0);
    }

    temp_storage storage;
    change_log log{csw::logging::get_logger("change_log_test")};
};

TEST_F(change_log_test, ALogGrowsToItsTablesSizeHoweverNearTheTableStandsToItsBound)
{
    // A table just below its 16 MiB bound, at it, and one that passes it (its whole write leaves entries out): the
    // log may grow as large as the table, so that a whole write comes only after as many bytes of changes.
    const struct
    {
        std::uint64_t table;
        std::uint64_t room;
    } cases[] = {
        {0, least},
        {4 * MiB, 4 * MiB},
        {16 * MiB - 1, 16 * MiB - 1},
        {16 * MiB, 16 * MiB},
        {20 * MiB, change_log::most_bytes},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.table);
        const std::uint64_t held = log.bytes();
        // A record's frame is its length and its MD5.
        const std::uint64_t frame = 4 + 32;
        EXPECT_TRUE(log.has_room(each.room - held - frame, each.table, least));
        EXPECT_FALSE(log.has_room(each.room - held - frame + 1, each.table, least));
    }
    log.close();
    EXPECT_FALSE(log.has_room(1, 4 * MiB, least)) << "a closed log takes nothing";
}

TEST_F(change_log_test, WhatTookThePlaceOfALogItsDraftOrItsFolderIsMovedAsideAndTheLogBeginsAgain)
{
    const std::string path = log.path();
    const std::string folder = path.substr(0, path.rfind('/'));
    const struct
    {
        std::string taken;
        bool by_folder;
    } cases[] = {{path, true}, {path + ".new", true}, {folder, false}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.taken);
        std::filesystem::remove_all(folder);
        if (each.by_folder)
            write_file(each.taken + "/inside", "x");
        else
            write_file(each.taken, "x");
        ASSERT_TRUE(log.restart("0123456789abcdef0123456789abcdef"));
        EXPECT_TRUE(log.append("change"));
        bool damaged = true;
        EXPECT_EQ(log.read("0123456789abcdef0123456789abcdef", damaged), std::vector<std::string>{"change"});
        EXPECT_FALSE(damaged);
        EXPECT_TRUE(std::filesystem::exists(each.taken + ".aside"));
    }
}

TEST_F(change_log_test, AFifoOrALinkThatTakesARunningLogsPlaceFailsTheAppendAtOnceAndTheWholeWriteReplacesIt)
{
    // Put there from outside while the table is in use: the append neither waits for a reader of the FIFO nor goes
    // where a link in the log's place or in its folder's points; the table is then stored whole, and the log begins
    // again in its place.
    const temp_directory outside;
    const std::string target = outside.path("elsewhere");
    write_file(target, "");
    const std::string folder = log.path().substr(0, log.path().rfind('/'));
    const struct
    {
        const char* kind;
        std::function<int()> take;
        const char* found;
    } takers[] = {
        {"fifo", [&] { return std::filesystem::remove(log.path()) ? mkfifo(log.path().c_str(), 0600) : -1; },
         "is no longer a regular file"},
        {"link", [&] { return std::filesystem::remove(log.path()) ? symlink(target.c_str(), log.path().c_str()) : -1; },
         "is no longer a regular file"},
        {"link in the folder's place",
         [&] {
             std::filesystem::remove_all(folder);
             return symlink(outside.root().c_str(), folder.c_str());
         },
         "is missing"},
    };
    for (const auto& [kind, take, found] : takers) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(log.restart("0123456789abcdef0123456789abcdef"));
        ASSERT_TRUE(log.append("kept by the table"));
        ASSERT_EQ(take(), 0);
        const capturing_log lines("change_log_test");
        auto appended = std::async(std::launch::async, [this] { return log.append("change"); });
        if (appended.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // A reader lets the waiting append go, so that the test ends; it stays until the append has ended.
            const int reader = open(log.path().c_str(), O_RDONLY | O_NONBLOCK);
            appended.wait();
            close(reader);
            FAIL() << "the append waited on the FIFO";
        }
        EXPECT_FALSE(appended.get());
        EXPECT_EQ(lines.count("The log of changes " + log.path() + " " + found +
                              " since it was begun: the change is stored with its table table.dat whole"),
                  1u);
        EXPECT_EQ(lines.count(log.path()), 1u);
        EXPECT_FALSE(log.has_room(1, MiB, least)) << "the next change stores its table whole";

        ASSERT_TRUE(log.restart("fedcba9876543210fedcba9876543210"));
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(log.path())));
        EXPECT_TRUE(log.append("change"));
        bool damaged = true;
        EXPECT_EQ(log.read("fedcba9876543210fedcba9876543210", damaged), std::vector<std::string>{"change"});
        EXPECT_FALSE(damaged);
    }
    EXPECT_EQ(read_file(target), "");
    EXPECT_EQ(files_below(outside.root()), std::vector<std::string>{"elsewhere"});
}

TEST_F(change_log_test, ALogThatFollowsAnotherWriteOfItsTableSaysOnceWhatItSetsAside)
{
    // The log of the table's write before the stored one (a stop before the log began again), or of one after it (an
    // older table put back): its records are not replayed, one line names the log, the table and how many they are,
    // and the log goes, so that a later read tells nothing again.
    ASSERT_TRUE(log.append("first"));
    ASSERT_TRUE(log.append("second"));
    const capturing_log lines("change_log_test");
    bool damaged = true;
    EXPECT_TRUE(log.read("fedcba9876543210fedcba9876543210", damaged).empty());
    EXPECT_FALSE(damaged);
    EXPECT_EQ(lines.count("The log of changes " + log.path() +
                          " follows another whole write of the stored table "
                          "table.dat than the one stored: it is dropped with its 2 records"),
              1u);
    EXPECT_FALSE(std::filesystem::exists(log.path()));
    EXPECT_TRUE(log.read("fedcba9876543210fedcba9876543210", damaged).empty());
    EXPECT_TRUE(log.read("0123456789abcdef0123456789abcdef", damaged).empty());
    EXPECT_EQ(lines.count(log.path()), 1u);
    // One that holds no record drops nothing, and goes without a line.
    ASSERT_TRUE(log.restart("0123456789abcdef0123456789abcdef"));
    EXPECT_TRUE(log.read("fedcba9876543210fedcba9876543210", damaged).empty());
    EXPECT_FALSE(std::filesystem::exists(log.path()));
    EXPECT_EQ(lines.count(log.path()), 1u);
}

TEST_F(change_log_test, AWholeLogReadBackGoesOnWhereItStoodAndAnyOtherDoesNot)
{
    constexpr char table[] = "0123456789abcdef0123456789abcdef";
    ASSERT_TRUE(log.append("first"));
    const std::uint64_t bytes = log.bytes();
    change_log again{csw::logging::get_logger("change_log_test")};
    again.set_table_name("table.dat");
    bool damaged = true;
    EXPECT_EQ(again.read(table, damaged), std::vector<std::string>{"first"});
    EXPECT_FALSE(damaged);
    ASSERT_TRUE(again.resume());
    EXPECT_EQ(again.bytes(), bytes);
    EXPECT_EQ(again.bytes_written(), 0u) << "nothing is written to go on";
    ASSERT_TRUE(again.append("second"));
    EXPECT_EQ(again.read(table, damaged), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(again.resume());
    EXPECT_FALSE(again.resume()) << "once for each read";

    // A log cut short, one that follows another write, and none at all are begun anew, not gone on.
    const std::string whole = read_file(again.path());
    const capturing_log quiet("change_log_test", csw::logging::level::none);
    write_file(again.path(), whole.substr(0, whole.size() - 3));
    again.read(table, damaged);
    EXPECT_TRUE(damaged);
    EXPECT_FALSE(again.resume());
    write_file(again.path(), whole);
    again.read("fedcba9876543210fedcba9876543210", damaged);
    EXPECT_FALSE(again.resume());
    again.read(table, damaged);
    EXPECT_FALSE(again.resume());

    // A table written whole since the read, as by a rewrite renamed into place whose folder could not be synced: the
    // log names the table before it, and does not go on.
    write_file(again.path(), whole);
    EXPECT_EQ(again.read(table, damaged), (std::vector<std::string>{"first", "second"}));
    ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store("table.dat", "the table, replayed"));
    EXPECT_FALSE(again.resume());
}

TEST_F(change_log_test, TheRecordsKeptBeforeADamagedTailReachTheDeviceWhenTheOwnerGoesOnWithThem)
{
    // The owner acts on the records kept before the torn tail, as on those of a whole log: a power loss must not take
    // them back before its next whole write, though the log does not go on past the damage.
    constexpr char table[] = "0123456789abcdef0123456789abcdef";
    const struct
    {
        const char* call;
        std::function<bool(change_log&)> go_on;
    } owners[] = {
        {"resume_synced", [](change_log& again) { return again.resume_synced(); }},
        {"resume_after_failed_write", [](change_log& again) { return again.resume_after_failed_write(); }},
        {"sync_after_failed_write",
         [](change_log& again) {
             again.sync_after_failed_write();
             return again.resume();
         }},
    };
    for (const auto& [call, go_on] : owners) {
        SCOPED_TRACE(call);
        power_loss loss;
        ASSERT_TRUE(log.restart(table));
        ASSERT_TRUE(log.append("first"));
        ASSERT_TRUE(log.append("second"));
        const std::string path = log.path();
        std::filesystem::resize_file(path, std::filesystem::file_size(path) - 3); // torn by a crash in its append
        change_log again{csw::logging::get_logger("change_log_test")};
        again.set_table_name("table.dat");
        const capturing_log lines("change_log_test");
        bool damaged = false;
        ASSERT_EQ(again.read(table, damaged), std::vector<std::string>{"first"});
        ASSERT_TRUE(damaged);
        EXPECT_FALSE(go_on(again)) << "the log does not go on after a damaged record";
        EXPECT_EQ(lines.count("ERROR"), 1u) << "the damage's line alone";
        ASSERT_TRUE(loss.cut({path}));
        EXPECT_EQ(again.read(table, damaged), std::vector<std::string>{"first"});
    }
}

TEST_F(change_log_test, ALogThatCannotBeSyncedAfterItsReadCostsOneLineForTheRead)
{
    // Its records may not reach the device, whether its sync fails or no descriptor is left to open it with: one line
    // says so, also where an owner that could not go on with the synced log, and then could not write its table whole
    // either, goes on with it as after a failed write. The log still outlives a crash of the process.
    constexpr char table[] = "0123456789abcdef0123456789abcdef";
    const struct
    {
        const char* what;
        std::function<bool()> go_on;
        const char* error;
    } cases[] = {
        {"no descriptor left",
         [this] {
             csw::base::file::set_open_fault(VKOSAL_EMFILE, {".log"});
             const bool gone_on = log.resume_after_failed_write();
             csw::base::file::set_open_fault(0);
             return gone_on;
         },
         "(error 24)"},
        {"the sync fails",
         [this] {
             csw::base::file::set_sync_fault(VKOSAL_EIO, {".log"});
             EXPECT_FALSE(log.resume_synced());
             const bool gone_on = log.resume_after_failed_write();
             csw::base::file::set_sync_fault(0);
             return gone_on;
         },
         "(error 5)"},
    };
    for (const auto& [what, go_on, error] : cases) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(log.restart(table));
        ASSERT_TRUE(log.append("first"));
        bool damaged = true;
        ASSERT_EQ(log.read(table, damaged).size(), 1u);
        const capturing_log lines("change_log_test");
        EXPECT_TRUE(go_on());
        EXPECT_EQ(lines.count("The log of changes " + log.path() + " could not be synced to the device " + error), 1u);
        EXPECT_EQ(lines.count("ERROR"), 1u);
        EXPECT_TRUE(log.append("second"));
    }
}

TEST_F(change_log_test, ALogThatCannotReachTheDeviceIsNotBegun)
{
    // Its draft renamed over the old log before it reached the device would leave, after a power loss, a log that
    // follows no table; its folder's entry that does not reach it leaves the log begun, with its line.
    const struct
    {
        const char* faulted;
        bool begun;
        const char* line;
    } cases[] = {
        {".log.new", false, " could not be begun (error 5): changes store its table whole"},
        {"/reliable_data_storage.changes", true,
         " could not be synced to the device (error 5): a power loss may bring back the log before it"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.faulted);
        const capturing_log lines("change_log_test");
        csw::base::file::set_sync_fault(VKOSAL_EIO, {each.faulted});
        EXPECT_EQ(log.restart("fedcba9876543210fedcba9876543210"), each.begun);
        csw::base::file::set_sync_fault(0);
        EXPECT_EQ(lines.count(log.path() + each.line), 1u);
        EXPECT_EQ(log.append("change"), each.begun);
        EXPECT_EQ(std::filesystem::exists(log.path()), each.begun);
        EXPECT_FALSE(std::filesystem::exists(log.path() + ".new"));
    }
}

TEST_F(change_log_test, AFolderInALogsPlaceIsDroppedByTheReadThatFindsIt)
{
    log.remove();
    write_file(log.path() + "/inside", "x");
    bool damaged = false;
    EXPECT_TRUE(log.read("0123456789abcdef0123456789abcdef", damaged).empty());
    EXPECT_TRUE(damaged);
    EXPECT_FALSE(std::filesystem::exists(log.path()));
}

TEST_F(change_log_test, AFifoInALogsPlaceIsDroppedAtOnceAndMovedAside)
{
    // Opening a FIFO to read waits for a writer: a read that did so would hold every start.
    log.remove();
    ASSERT_EQ(mkfifo(log.path().c_str(), 0600), 0);
    auto read = std::async(std::launch::async, [this] {
        bool damaged = false;
        const std::size_t records = log.read("0123456789abcdef0123456789abcdef", damaged).size();
        return std::pair(records, damaged);
    });
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Lets the waiting read go, so that the test ends.
        close(open(log.path().c_str(), O_WRONLY | O_NONBLOCK));
        read.wait();
        FAIL() << "the read waited on the FIFO";
    }
    EXPECT_EQ(read.get(), std::pair(std::size_t{0}, true));
    EXPECT_FALSE(std::filesystem::exists(log.path()));
    EXPECT_TRUE(std::filesystem::is_fifo(log.path() + ".aside"));
}

TEST_F(change_log_test, AChangeThatTheAppendTakesAfterTheLogWasRemovedIsReadBack)
{
    // The log removed from outside while its table is in use: an append that says it stored the change must leave a
    // log that the next start reads it from; else it fails, and the table is stored whole.
    constexpr char table[] = "0123456789abcdef0123456789abcdef";
    ASSERT_TRUE(log.append("first"));
    std::filesystem::remove(log.path());
    const capturing_log quiet("change_log_test", csw::logging::level::none);
    if (!log.append("second"))
        return;
    bool damaged = true;
    EXPECT_EQ(log.read(table, damaged), std::vector<std::string>{"second"})
        << "the append took the change, and the next start drops it";
}

TEST_F(change_log_test, ATableOrLogChangedFromOutsideFailsTheNextAppendWithOneLine)
{
    // Whatever a look at the two finds changed since the log began: the append takes nothing, one line names the
    // store and what was found, the table is to be stored whole, and a log removed is not begun again headless.
    namespace file = csw::base::file;
    const std::string table_file = csw::base::reliable_data_storage::path_of("table.dat");
    const auto replace = [](const std::string& path, const std::string& bytes) {
        write_file(path + ".other", bytes);
        std::filesystem::rename(path + ".other", path);
    };
    const struct
    {
        const char* what;
        std::function<void()> damage;
        std::string line;
    } cases[] = {
        {"table removed", [&] { std::filesystem::remove(table_file); },
         "The stored table table.dat is missing since its last whole write"},
        {"table a folder",
         [&] {
             std::filesystem::remove(table_file);
             std::filesystem::create_directory(table_file);
         },
         "The stored table table.dat is no longer a regular file"},
        {"table replaced", [&] { replace(table_file, read_file(table_file)); },
         "The stored table table.dat was replaced by another file"},
        {"table cut", [&] { std::filesystem::resize_file(table_file, 3); },
         "The stored table table.dat holds 3 bytes, not the "},
        // Same bytes, same size: only its times tell, which a look before it makes fine-grained.
        {"table written in place", [&] { ASSERT_EQ(file::write_whole_file(table_file, read_file(table_file)), 0); },
         "The stored table table.dat was written to"},
        {"log removed", [&] { std::filesystem::remove(log.path()); },
         "The log of changes " + log.path() + " is missing"},
        {"log replaced", [&] { replace(log.path(), read_file(log.path())); },
         "The log of changes " + log.path() + " was replaced by another file"},
        {"log cut", [&] { std::filesystem::resize_file(log.path(), 10); },
         "The log of changes " + log.path() + " holds 10 bytes, not the "},
        {"log grown", [&] { write_file(log.path(), read_file(log.path()) + "x"); },
         "The log of changes " + log.path() + " holds "},
        // Its last record's bytes turned at their size: a change appended after them would be dropped with them at
        // the next start, while its append said it took it.
        {"log written in place",
         [&] {
             std::string bytes = read_file(log.path());
             bytes.back() = 'X';
             ASSERT_EQ(file::write_whole_file(log.path(), bytes), 0);
         },
         "The log of changes " + log.path() + " was written to"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        std::filesystem::remove_all(table_file);
        ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store("table.dat", "the table"));
        ASSERT_TRUE(log.restart("0123456789abcdef0123456789abcdef"));
        ASSERT_TRUE(log.append("first"));
        each.damage();
        const std::uint64_t bytes = file::look_at(log.path()).size;
        const capturing_log lines("change_log_test");
        EXPECT_FALSE(log.append("second"));
        EXPECT_EQ(lines.count(each.line), 1u);
        EXPECT_EQ(lines.count("ERROR"), 1u) << "one line";
        EXPECT_FALSE(log.has_room(1, MiB, least)) << "the table is stored whole next";
        EXPECT_EQ(file::look_at(log.path()).size, bytes) << "nothing appended, no log begun";
    }
    // Nothing changed: appends go on, one after the other, also after a read that goes on.
    std::filesystem::remove_all(table_file);
    ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store("table.dat", "the table"));
    ASSERT_TRUE(log.restart("0123456789abcdef0123456789abcdef"));
    const capturing_log lines("change_log_test");
    EXPECT_TRUE(log.append("first"));
    EXPECT_TRUE(log.append("second"));
    bool damaged = true;
    ASSERT_EQ(log.read("0123456789abcdef0123456789abcdef", damaged).size(), 2u);
    ASSERT_TRUE(log.resume());
    EXPECT_TRUE(log.append("third"));
    EXPECT_EQ(lines.count("ERROR"), 0u);
}

TEST_F(change_log_test, NoLogIsBegunBesideNoStoredTable)
{
    csw::base::reliable_data_storage::get_instance().remove("table.dat");
    const capturing_log lines("change_log_test");
    EXPECT_FALSE(log.restart("fedcba9876543210fedcba9876543210"));
    EXPECT_EQ(lines.count("The log of changes " + log.path() +
                          " is not begun: no table table.dat is stored in its place; changes store it whole"),
              1u);
    EXPECT_FALSE(std::filesystem::exists(log.path()));
    EXPECT_FALSE(log.append("change"));
}

constexpr char table_md5[] = "0123456789abcdef0123456789abcdef";

/// A start whose log cannot be opened for a cause that passes: a process at its descriptor limit, or the system's; no
/// memory; an interrupted or refused-for-now call; an I/O error.
class change_log_passing_fault_test : public change_log_test, public ::testing::WithParamInterface<std::uint32_t>
{};

TEST_P(change_log_passing_fault_test, TheLogIsKeptAndItsTableIsNotWrittenOverUntilALaterStartReadsIt)
{
    auto& storage_ = csw::base::reliable_data_storage::get_instance();
    ASSERT_TRUE(log.append("one"));
    ASSERT_TRUE(log.append("two"));
    const std::uint64_t bytes = log.bytes();
    {
        const capturing_log lines("change_log_test");
        change_log start(csw::logging::get_logger("change_log_test"));
        start.set_table_name("table.dat");
        csw::base::file::set_open_fault(GetParam(), {".log"});
        bool damaged = true;
        EXPECT_TRUE(start.read(table_md5, damaged).empty());
        csw::base::file::set_open_fault(0);
        EXPECT_FALSE(damaged);
        EXPECT_TRUE(start.kept());
        EXPECT_EQ(lines.count("is kept for a later start"), 1u);
        EXPECT_EQ(lines.count("dropped"), 0u);
        // Nothing of this life begins the log anew, removes it, or stores its table whole or removes it: each would
        // leave the log's records behind. Another log of the same table keeps it too.
        EXPECT_FALSE(start.restart(table_md5));
        start.remove();
        change_log other(csw::logging::get_logger("change_log_test"));
        other.set_table_name("table.dat");
        EXPECT_FALSE(other.restart(table_md5));
        other.remove();
        EXPECT_FALSE(storage_.store("table.dat", "a table without the log's changes"));
        EXPECT_FALSE(storage_.remove("table.dat"));
        EXPECT_EQ(std::filesystem::file_size(log.path()), bytes);
    }
    std::string data;
    ASSERT_EQ(storage_.retrieve("table.dat", data, 1024), csw::base::retrieve_result::ok);
    EXPECT_EQ(data, "the table");
    // A later start, with descriptors to spare, replays every record. It may be a new life in the same process, which
    // ends the holds of the last: it then stores the table with the records and begins the log anew.
    storage_.end_holds();
    change_log later(csw::logging::get_logger("change_log_test"));
    later.set_table_name("table.dat");
    bool damaged = true;
    EXPECT_EQ(later.read(table_md5, damaged), (std::vector<std::string>{"one", "two"}));
    EXPECT_FALSE(damaged);
    EXPECT_FALSE(later.kept());
    EXPECT_TRUE(storage_.store("table.dat", "the table, one, two"));
    EXPECT_TRUE(later.restart(csw::base::reliable_data_storage::compute_md5("the table, one, two")));
}

INSTANTIATE_TEST_SUITE_P(passing_causes, change_log_passing_fault_test,
                         ::testing::Values(VKOSAL_EMFILE, VKOSAL_ENFILE, VKOSAL_ENOMEM, VKOSAL_EINTR, VKOSAL_EAGAIN,
                                           VKOSAL_EIO));

/// A log under a bad sector fails every start with an I/O error: the second start in a row that finds it so drops it as
/// damage, so that its table takes changes again; a cause that passes keeps it at every start, and a start between
/// that reads it ends the run.
TEST_F(change_log_test, ALogThatTwoStartsInARowCannotReadForAnIOErrorIsDroppedAndItsTableStoredAgain)
{
    auto& storage_ = csw::base::reliable_data_storage::get_instance();
    enum outcome
    {
        kept,
        dropped,
        read
    };
    const struct
    {
        const char* what;
        std::vector<std::uint32_t> causes; ///< of each start's read of the log; 0 reads it
        std::vector<outcome> outcomes;
    } cases[] = {
        {"a lasting I/O error", {VKOSAL_EIO, VKOSAL_EIO, 0}, {kept, dropped, read}},
        {"no descriptor free", {VKOSAL_EMFILE, VKOSAL_EMFILE, VKOSAL_EMFILE}, {kept, kept, kept}},
        {"none free in the system", {VKOSAL_ENFILE, VKOSAL_ENFILE, VKOSAL_ENFILE}, {kept, kept, kept}},
        {"an I/O error that passes", {VKOSAL_EIO, 0, VKOSAL_EIO}, {kept, read, kept}},
        {"another cause between", {VKOSAL_EIO, VKOSAL_EMFILE, VKOSAL_EIO}, {kept, kept, dropped}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        storage_.end_holds();
        ASSERT_TRUE(storage_.store("table.dat", "the table"));
        ASSERT_TRUE(log.restart(table_md5));
        ASSERT_TRUE(log.append("one"));
        log.close();
        const std::string aside = log.path() + ".aside";
        std::filesystem::remove(aside);
        // The last case's last start may have left its note for the next.
        std::filesystem::remove(log.path() + ".unread");
        for (std::size_t at = 0; at < each.causes.size(); ++at) {
            SCOPED_TRACE(at);
            // Each start is a new life, which ends the holds of the last.
            storage_.end_holds();
            const capturing_log lines("change_log_test");
            change_log start(csw::logging::get_logger("change_log_test"));
            start.set_table_name("table.dat");
            csw::base::file::set_open_fault(each.causes[at], {".log"});
            bool damaged = false;
            const std::vector<std::string> records = start.read(table_md5, damaged);
            // A second read in the same life is no second start.
            change_log again(csw::logging::get_logger("change_log_test"));
            again.set_table_name("table.dat");
            bool damaged_again = false;
            again.read(table_md5, damaged_again);
            csw::base::file::set_open_fault(0);
            EXPECT_EQ(start.kept(), each.outcomes[at] == kept);
            EXPECT_EQ(damaged, each.outcomes[at] == dropped);
            EXPECT_EQ(lines.count("is kept for a later start"), each.outcomes[at] == kept ? 2u : 0u);
            EXPECT_EQ(lines.count("as at the start before: it is dropped as damaged"),
                      each.outcomes[at] == dropped ? 1u : 0u);
            EXPECT_EQ(records,
                      each.outcomes[at] == read ? std::vector<std::string>{"one"} : std::vector<std::string>{});
            // What the owner does after its read: a table held keeps its file; any other is stored with what it read,
            // and its log begun anew.
            const bool stored = storage_.store("table.dat", "the table");
            EXPECT_EQ(stored, each.outcomes[at] != kept);
            if (each.outcomes[at] == dropped) {
                EXPECT_TRUE(std::filesystem::is_regular_file(aside)) << "the unread bytes stay aside";
                EXPECT_TRUE(start.restart(table_md5));
                EXPECT_TRUE(start.append("one"));
            }
        }
    }
}

TEST_F(change_log_test, ADamagedLogIsStillDroppedWithOneLineAndItsTableStoredAgain)
{
    ASSERT_TRUE(log.append("one"));
    ASSERT_TRUE(log.append("two"));
    const std::string path = log.path();
    const std::uint64_t whole = log.bytes();
    log.close();
    const struct
    {
        const char* what;
        std::function<void()> damage;
        std::vector<std::string> kept;
        const char* line;
    } cases[] = {
        {"a cut record", [&] { std::filesystem::resize_file(path, whole - 1); }, {"one"}, "is damaged"},
        {"past its bound",
         [&] { std::filesystem::resize_file(path, change_log::most_bytes + 1); },
         {},
         "passes its bound: it is dropped"},
        {"a folder",
         [&] {
             std::filesystem::remove(path);
             std::filesystem::create_directory(path);
         },
         {},
         "passes its bound: it is dropped"},
        {"a refused right",
         [] { csw::base::file::set_open_fault(VKOSAL_EACCES, {".log"}); },
         {},
         "passes its bound: it is dropped"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        ASSERT_TRUE(log.restart(table_md5));
        ASSERT_TRUE(log.append("one"));
        ASSERT_TRUE(log.append("two"));
        log.close();
        each.damage();
        const capturing_log lines("change_log_test");
        change_log start(csw::logging::get_logger("change_log_test"));
        start.set_table_name("table.dat");
        bool damaged = false;
        EXPECT_EQ(start.read(table_md5, damaged), each.kept);
        csw::base::file::set_open_fault(0);
        EXPECT_TRUE(damaged);
        EXPECT_FALSE(start.kept());
        EXPECT_EQ(lines.count(each.line), 1u);
        EXPECT_EQ(lines.count("kept for a later start"), 0u);
        EXPECT_TRUE(csw::base::reliable_data_storage::get_instance().store("table.dat", "the table"));
        EXPECT_TRUE(start.restart(table_md5));
        EXPECT_TRUE(std::filesystem::is_regular_file(path));
    }
}

} // namespace
} // namespace ozu::test
