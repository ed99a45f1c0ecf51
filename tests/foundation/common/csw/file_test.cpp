/*
 * Exercises the file layer over ordinary storage, the in-memory store below `/ramfs/` and handles
 * made from a caller's descriptor. The `files` fixture gives a test a temporary storage of its own
 * on which mounts are mapped; the in-memory store lies outside it, so tests choose distinct names
 * there. Failures show as a return value together with a last error that belongs to the calling
 * thread, which is why it is read right after the failing call and on the same thread.
 */
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/ram_file_store.h"
#include "foundation/common/csw/sweep_guard.h"
#include "foundation/vkosal/error.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/foundation/thread_time.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <utility>

using namespace csw::base;
using namespace ozu::test;
using namespace std::string_literals;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

namespace {

std::string read_some(csw::base::file_handle handle, std::size_t bytes)
{
    std::string text(bytes, '?');
    // Cuts the text to the bytes really read, so that a read at the end of the file gives a
    // shorter text and no filler.
    text.resize(file::read(text.data(), 1, bytes, handle));
    return text;
}

std::uint64_t size_of(csw::base::file_handle handle)
{
    std::uint64_t bytes = 0;
    EXPECT_EQ(file::fsize(handle, &bytes), 0);
    return bytes;
}

class files : public testing::Test
{
protected:
    // The fixture closes the descriptor itself, because a handle opened on it leaves it open.
    ~files() override { ::close(fd); }

    // Declared ahead of `path` and `fd`, whose initialisers use it. `path` is just a name: the
    // file does not exist until a test creates it.
    temp_storage storage;
    const std::string path = storage.path("file");
    const int fd = ::open(storage.path("handed over").c_str(), O_RDWR | O_CREAT, 0600);
};

class every_mount : public files, public testing::WithParamInterface<file::mount_type>
{
protected:
    csw::base::file_handle create()
    {
        if (GetParam() == file::MOUNT_DESCRIPTOR)
            return file::open_fd(fd, "w+b");
        // The external mount has to be known before its path is mapped, because an unknown name
        // maps to an empty path.
        storage.add_mount("card");
        EXPECT_TRUE(file::create_directory(file::map_path("folder", GetParam(), "card")));
        return file::open(file::map_path("folder/file", GetParam(), "card"), "w+b");
    }
};

TEST_P(every_mount, writes_seeks_reads_and_truncates_alike)
{
    std::string content;
    // The pattern repeats after 251 bytes, a prime, so it does not line up with blocks of a power
    // of two, and a block that was lost or misplaced shows.
    for (int i = 0; i < 40000; ++i)
        content += static_cast<char>(i % 251);
    scoped_file opened(create());
    // The result counts bytes and not elements: 10000 elements of 4 bytes give 40000.
    ASSERT_EQ(file::write(content.data(), 4, 10000, opened), 40000u);
    EXPECT_EQ(size_of(opened), 40000u);

    // The four bytes cover 32766 to 32769 and so straddle 32768, a likely edge of a buffer.
    ASSERT_EQ(file::seek(opened, 32766, file::FROM_START), 0);
    ASSERT_EQ(file::write_all(opened, "edge"), 0);
    content.replace(32766, 4, "edge");
    // The write ended at 32770. Five back is 32765, and reading six from there ends at 32771, the
    // position told below, with no flush asked for between writing and reading.
    ASSERT_EQ(file::seek(opened, -5, file::FROM_CURRENT), 0);
    EXPECT_EQ(read_some(opened, 6), content.substr(32765, 6));
    EXPECT_EQ(file::eof(opened), 0);
    // A handle on a descriptor tells no position and answers -1.
    EXPECT_EQ(file::tell(opened), GetParam() == file::MOUNT_DESCRIPTOR ? -1 : 32771);

    // An origin of -1 counts as the start, whereas 3 is refused below.
    ASSERT_EQ(file::seek(opened, 0, -1), 0);
    EXPECT_EQ(read_some(opened, 50000), content);
    // The end is reported once a read has asked for more than there was, here 50000 of 40000
    // bytes; the answer is then -1, not 1.
    EXPECT_EQ(file::eof(opened), -1);
    EXPECT_EQ(file::seek(opened, -1, file::FROM_START), -1);
    EXPECT_EQ(file::seek(opened, 0, 3), -1);

    // What was cut off, buffered or not, must not come back when the file grows again.
    ASSERT_EQ(file::write_all(opened, "buffered"), 0);
    // A descriptor handle is cut through `truncate_fd`, which takes the descriptor and the handle
    // together.
    ASSERT_EQ(GetParam() == file::MOUNT_DESCRIPTOR ? file::truncate_fd(fd, opened, 3) : file::truncate(opened, 3), 0);
    // The file now ends at 3, so the position is 5. Writing one byte there leaves a gap at 3 and 4
    // that must read as zeros, not as the old content.
    ASSERT_EQ(file::seek(opened, 2, file::FROM_END), 0);
    ASSERT_EQ(file::write_all(opened, "!"), 0);
    ASSERT_EQ(file::seek(opened, 0, file::FROM_START), 0);
    ASSERT_EQ(file::read_all(opened, content, UINT64_MAX), 0);
    EXPECT_EQ(content, "\0\1\2\0\0!"s);
    EXPECT_EQ(opened.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(files, every_mount,
                         testing::Values(file::MOUNT_INTERNAL, file::MOUNT_EXTERNAL, file::MOUNT_RAM,
                                         file::MOUNT_DESCRIPTOR));

TEST_F(files, maps_paths_by_mount)
{
    const std::string card = storage.add_mount("card");
    EXPECT_EQ(file::map_path("a/b", file::MOUNT_INTERNAL), storage.internal_root() + "/drv/a/b");
    EXPECT_EQ(file::map_path("a/b", file::MOUNT_EXTERNAL), storage.external_root() + "/drv/a/b");
    EXPECT_EQ(file::map_path("a/b", file::MOUNT_EXTERNAL, "card"), card + "/drv/a/b");
    EXPECT_EQ(file::map_path("a/b", file::MOUNT_EXTERNAL, "usb"), "");
    EXPECT_EQ(file::map_path("a/b", file::MOUNT_SECONDARY), "./drv_internal/drv/a/b");
    EXPECT_EQ(file::map_path("a/b", file::MOUNT_RAM), "/ramfs/a/b");
    EXPECT_EQ(file::map_path("a/b", file::MOUNT_DESCRIPTOR), "");
    // An unknown kind of mount gives the word "unsupported", while an unknown mount name and the
    // descriptor mount give an empty path.
    EXPECT_EQ(file::map_path("a/b", file::mount_type{7}), "unsupported");
}

TEST_F(files, a_path_belongs_to_the_longest_root_of_the_last_update)
{
    const std::string outer = storage.path("storage");
    // Two names share the longer root on purpose: the longer root beats "a", and of "b" and "c"
    // the first is told.
    file::update_mount_points({{"a", outer}, {"b", outer + "/sd"}, {"c", outer + "/sd"}});
    std::string name = "untouched";
    // Roots are matched as plain prefixes, without regard to a slash after them. The name is
    // written for an external mount and left alone otherwise.
    EXPECT_EQ(file::get_mount_type("/ramfsx/y", name), file::MOUNT_RAM);
    EXPECT_EQ(file::get_mount_type(storage.internal_root() + "2/x", name), file::MOUNT_INTERNAL);
    EXPECT_EQ(name, "untouched");
    EXPECT_EQ(file::get_mount_type(outer + "/sd/drv/x", name), file::MOUNT_EXTERNAL);
    EXPECT_EQ(name, "b");
    EXPECT_TRUE(file::is_unmounted_path("/elsewhere"));

    ASSERT_EQ(file::remove_directory(outer + "/sd"), 0);
    // The check makes the missing root again, as the next line shows.
    EXPECT_TRUE(file::check_mount_points("b", file::MOUNT_EXTERNAL));
    EXPECT_TRUE(path_exists(outer + "/sd"));

    // An empty update still leaves one mount, the external root under an empty name.
    file::update_mount_points({});
    EXPECT_FALSE(file::check_mount_points("b", file::MOUNT_EXTERNAL));
    EXPECT_TRUE(file::check_mount_points("b", file::MOUNT_INTERNAL));
    file::mount_map mounts;
    file::get_mount_points(mounts);
    EXPECT_EQ(mounts, (file::mount_map{{"", storage.external_root()}}));
}

TEST_F(files, creates_missing_parents_closed_to_others)
{
    // With no mask the mode seen below comes from the call alone. The former mask is back before
    // the first assertion that could end the test.
    const mode_t former_mask = umask(0);
    EXPECT_TRUE(file::create_directory(storage.path("a/b//c/")));
    // Doubled and trailing slashes are accepted, and a folder that is already there counts as
    // success.
    EXPECT_TRUE(file::create_directory(storage.path("a/b/c")));
    umask(former_mask);
    struct stat status = {};
    ASSERT_EQ(stat(storage.path("a/b").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0770u);

    // `ensure_directory` does not make the missing parent `x`, unlike `create_directory`.
    EXPECT_FALSE(file::ensure_directory(storage.path("x/y")));
    write_file(path, "x");
    EXPECT_FALSE(file::create_directory(path + "/below"));
    EXPECT_EQ(file::get_last_error(), VKOSAL_ENOTDIR);

    std::int64_t free_bytes = 0;
    EXPECT_TRUE(file::get_free_space(storage.root(), &free_bytes));
    EXPECT_GT(free_bytes, 0);
    EXPECT_FALSE(file::get_free_space("/ramfs/", &free_bytes));
}

TEST_F(files, lists_and_deletes)
{
    const std::string top = storage.path("top");
    write_file(top + "/a", "x");
    write_file(top + "/sub/deeper/b", "x");
    // Neither a folder nor a regular file, so both listings below must pass over it.
    mkfifo((top + "/fifo").c_str(), 0600);

    std::vector<std::string> found{"earlier"};
    EXPECT_TRUE(file::list_directory(top, found));
    // A missing folder, or a file in place of one, adds nothing and is no failure. Entries already
    // in the list stay.
    EXPECT_TRUE(file::list_directory(top + "/missing", found));
    EXPECT_TRUE(file::list_directory(top + "/a", found));
    EXPECT_THAT(found, ElementsAre("earlier", top + "/a"));
    found.clear();
    EXPECT_TRUE(file::list_directory_recursive(top, found));
    EXPECT_THAT(found, UnorderedElementsAre(top + "/a", top + "/sub/deeper/b"));

    // The missing file is passed over and `a` is deleted. The folder `sub` then ends the run with
    // a failure, so the file listed after it stays.
    EXPECT_FALSE(file::delete_files({top + "/missing", top + "/a", top + "/sub", top + "/sub/deeper/b"}));
    EXPECT_THAT(files_below(top), ElementsAre("sub/deeper/b"));
}

TEST_F(files, removes_unlisted_files_on_every_external_mount)
{
    const std::string card = storage.add_mount("card");
    for (const std::string& root : {card, storage.external_root(), storage.internal_root()}) {
        write_file(root + "/drv/fd/sub/x", "x");
        write_file(root + "/drv/fd/y", "y");
    }
    // The kept path protects that one file, not its name on other mounts: `sub/x` on the external
    // root goes, and the internal root is not swept at all.
    file::remove_unlisted_files("fd", {card + "/drv/fd/sub/x"});
    EXPECT_THAT(files_below(storage.root()),
                ElementsAre("handed over", "internal/drv/fd/sub/x", "internal/drv/fd/y", "mounts/card/drv/fd/sub/x"));
}

// A file on its way to its store is no sweep's while it is guarded, and a sweep that judged it unlisted before a store
// guarded it leaves it, even once the store has ended; what nothing guards goes.
TEST_F(files, a_sweep_leaves_a_file_that_a_store_guards_or_guarded_since_it_was_judged)
{
    const std::string card = storage.add_mount("card") + "/drv/fd/";
    for (const char* name : {"guarded", "judged then guarded", "guarded when judged", "free"})
        write_file(card + name, "x");
    {
        const file::sweep_guard guarded(card + "guarded");
        file::remove_unlisted_files("fd", {});
    }
    EXPECT_THAT(files_below(card), ElementsAre("guarded"));

    for (const char* name : {"judged then guarded", "guarded when judged", "free"})
        write_file(card + name, "x");
    file::sweep_candidates unlisted;
    // `add` is the moment of judging; the removal comes later, and what happens in between must
    // count.
    unlisted.add(card + "judged then guarded");
    unlisted.add(card + "free");
    {
        const file::sweep_guard held(card + "guarded when judged");
        // Judged while its guard is held, the file stays even though the guard is gone by the time
        // of the removal.
        unlisted.add(card + "guarded when judged");
    }
    {
        // A store that begins and ends between judging and removal leaves no guard behind, yet the
        // file must stay, because it may be freshly written.
        const file::sweep_guard store(card + "judged then guarded");
    }
    // Of the three candidates just "free" goes, hence the count of 1.
    EXPECT_EQ(unlisted.remove_all(), 1u);
    EXPECT_THAT(files_below(card), ElementsAre("guarded", "guarded when judged", "judged then guarded"));
}

// A sweep deletes what lies below a folder: never through a link in its place. One that leads out of the storage's
// root is moved aside, and one to another folder of the root (another store's, perhaps) keeps the sweep out of it.
TEST_F(files, a_sweep_deletes_nothing_behind_a_link_in_the_place_of_its_folder)
{
    const temp_directory outside;
    write_file(outside.path("photo.jpg"), "x");
    write_file(outside.path("sub/notes.txt"), "x");
    const std::string card = storage.add_mount("card");
    for (const std::string& root : {storage.internal_root(), card}) {
        write_file(root + "/drv/stores/met.dat", "x");
        // Three kinds of link: `away` leads out of the root, `in` is a relative link to a
        // neighbour, and `held` is an absolute one that is met in the middle of the path
        // `held/sub`.
        std::filesystem::create_directory_symlink(outside.root(), root + "/drv/away");
        std::filesystem::create_directory_symlink("stores", root + "/drv/in");
        std::filesystem::create_directory_symlink(root + "/drv/stores", root + "/drv/held");
    }
    file::remove_unlisted_files("away/", {});
    file::remove_unlisted_files("in", {});
    file::remove_unlisted_files("held/sub", {});
    const std::string internal = file::map_path("", file::MOUNT_INTERNAL);
    EXPECT_FALSE(file::may_sweep(internal + "in/"));
    EXPECT_FALSE(file::may_sweep(internal + "held/sub"));
    // True, because nothing stands in the folder's place once its link out of the root has been
    // moved aside.
    EXPECT_TRUE(file::may_sweep(internal + "away/"));
    // Out of every root, only the folder's own place is looked at.
    std::filesystem::create_directory_symlink(outside.root(), storage.path("loose"));
    EXPECT_FALSE(file::may_sweep(storage.path("loose")));

    EXPECT_THAT(files_below(outside.root()), ElementsAre("photo.jpg", "sub/notes.txt"));
    for (const std::string& root : {storage.internal_root(), card}) {
        EXPECT_TRUE(path_exists(root + "/drv/stores/met.dat"));
        EXPECT_TRUE(std::filesystem::is_symlink(root + "/drv/away.aside"));
        EXPECT_TRUE(std::filesystem::is_symlink(root + "/drv/in"));
        EXPECT_TRUE(std::filesystem::is_symlink(root + "/drv/held"));
    }
}

// A folder made below the storage's root is made there: a link in its place, or in a place that holds it, that leads
// out of the root is moved aside first; one to a folder of the root is that folder.
TEST_F(files, a_folder_is_never_made_through_a_link_out_of_the_root)
{
    const temp_directory outside;
    const std::string root = file::map_path("", file::MOUNT_INTERNAL);
    write_file(root + "kept/x", "x");
    std::filesystem::create_directory_symlink(outside.root(), root + "away");
    std::filesystem::create_directory_symlink("kept", root + "inside");
    EXPECT_TRUE(file::create_directory(root + "away/new/deeper"));
    EXPECT_TRUE(file::create_directory(root + "inside/new/"));
    // `symlink_status` does not follow a link at the end of the path, so the last folder must be a
    // real one.
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(root + "away/new/deeper")));
    EXPECT_TRUE(std::filesystem::is_symlink(root + "away.aside"));
    // The link `inside` stays within the root, so the new folder appears in its target `kept`.
    EXPECT_TRUE(std::filesystem::is_directory(root + "kept/new"));
    EXPECT_TRUE(std::filesystem::is_empty(outside.root()));
}

TEST_F(files, tells_paths_on_other_file_systems_and_only_paths_that_are_there)
{
    write_file(storage.path("top/a"), "x");
    const std::string ram = file::map_path("a", file::MOUNT_RAM);
    EXPECT_FALSE(file::on_other_file_systems(storage.path("top"), storage.path("top/a")));
    // A missing path gives false, the same answer as for one file system, so false alone does not
    // prove that the path exists.
    EXPECT_FALSE(file::on_other_file_systems(storage.path("top"), storage.path("missing")));
    // On Linux `/proc` is a file system of its own.
    EXPECT_TRUE(file::on_other_file_systems(storage.path("top"), "/proc/self"));
    // A path in the in-memory store counts as elsewhere by its name alone; no such file was
    // created.
    EXPECT_TRUE(file::on_other_file_systems(storage.path("top"), ram));
    EXPECT_FALSE(file::on_other_file_systems(ram, ram));
}

TEST_F(files, the_last_error_is_the_threads_own)
{
    EXPECT_EQ(file::remove(path), -1);
    // The other thread fails with a cause of its own. It is joined first, so its error is
    // certainly set by the time this thread reads the one from `remove`.
    std::thread([] { file::close(nullptr); }).join();
    EXPECT_EQ(file::get_last_error(), VKOSAL_ENOENT);
}

TEST_F(files, a_closed_handle_fails_and_reaches_no_other_file)
{
    // The temporary `scoped_file` closes the handle at the end of this statement and leaves the
    // bare value behind. `later` is opened after that, so a reused slot or address would let the
    // stale handle reach it.
    const csw::base::file_handle closed = scoped_file(file::open(path, "w")).get();
    const scoped_file later(file::open(path, "w"));
    EXPECT_EQ(file::write("x", 1, 1, closed), 0u);
    EXPECT_EQ(file::get_last_error(), VKOSAL_EINVAL);
    EXPECT_EQ(file::tell(closed), -1);
    // The causes differ by call: `tell` on a closed handle reports `VKOSAL_EOTHER`, while `write`
    // reports `VKOSAL_EINVAL`.
    EXPECT_EQ(file::get_last_error(), VKOSAL_EOTHER);
    EXPECT_EQ(file::close(closed), -1);
    EXPECT_EQ(size_of(later), 0u);
}

TEST_F(files, descriptor_handles_leak_nothing_and_leave_the_callers_descriptor_open)
{
    const std::size_t descriptors = open_descriptor_count();
    // `dup` returns the lowest free number. Closing it at once frees that number, so the duplicate
    // that `open_fd` makes is expected to get it.
    const int duplicate = dup(fd);
    ::close(duplicate);

    scoped_file opened;
    for (int i = 0; i < 3; ++i) {
        opened.reset(file::open_fd(fd, "wb"));
        // The entry is kept under the handle's own duplicate, not under the caller's descriptor,
        // and closing removes it.
        EXPECT_EQ(file::find_fd_entry(fd), nullptr);
        EXPECT_EQ(file::find_fd_entry(duplicate), opened.get());
        EXPECT_EQ(file::write_all(opened, "x"), 0);
        EXPECT_EQ(opened.close(), 0);
        EXPECT_EQ(file::find_fd_entry(duplicate), nullptr);
    }
    // An unknown mode and descriptor 0 are refused, and the count below shows that a refusal
    // leaves no duplicate open.
    EXPECT_EQ(file::open_fd(fd, "?"), nullptr);
    EXPECT_EQ(file::open_fd(0, "r"), nullptr);
    EXPECT_EQ(open_descriptor_count(), descriptors);
    EXPECT_EQ(::write(fd, "!", 1), 1);
    // A duplicate shares its file position with the original, and "wb" on a descriptor empties
    // nothing. The three handles therefore write one after another, and the caller's own byte
    // lands behind them.
    EXPECT_EQ(read_file(storage.path("handed over")), "xxx!");
}

TEST_F(files, an_empty_file_cannot_be_read_whole_and_its_handle_stays_open)
{
    std::string content = "untouched";
    ASSERT_EQ(file::write_whole_file(path, ""), 0);
    // Reading a whole file that is empty is a failure, not an empty result, and the target keeps
    // its old text.
    EXPECT_EQ(file::read_whole_file(path, content, UINT64_MAX), -1);
    scoped_file opened(file::open(path, "r"));
    EXPECT_EQ(file::read_all(opened, content, UINT64_MAX), -1);
    // Closing succeeds, so the failed `read_all` did not close the handle.
    EXPECT_EQ(opened.close(), 0);
    EXPECT_EQ(content, "untouched");

    ASSERT_EQ(file::append_whole_file(path, "one"), 0);
    ASSERT_EQ(file::append_whole_file(path, "two"), 0);
    ASSERT_EQ(file::truncate_file(path, 5), 0);
    EXPECT_EQ(read_file(path), "onetw");
}

TEST_F(files, a_read_opens_only_a_regular_file)
{
    const std::string fifo = storage.path("fifo");
    const std::string folder = storage.path("folder");
    const std::string link = storage.path("link");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(file::create_directory(folder));
    write_file(path, "x");
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    // A writer holds the FIFO open, so that an open that did not look at what it opens would not wait, but succeed.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    for (const char* mode : {"r", "rb", "r+"}) {
        SCOPED_TRACE(mode);
        EXPECT_FALSE(scoped_file(file::open(fifo, mode)));
        // The cause tells the two apart: `VKOSAL_ENXIO` for the FIFO and `VKOSAL_EISDIR` for the
        // folder.
        EXPECT_EQ(file::get_last_error(), VKOSAL_ENXIO);
        EXPECT_FALSE(scoped_file(file::open(folder, mode)));
        EXPECT_EQ(file::get_last_error(), VKOSAL_EISDIR);
        // Reading follows a link to a regular file, whereas writing refuses a link, as the next
        // test shows.
        EXPECT_TRUE(scoped_file(file::open(link, mode)));
    }
    std::string content;
    EXPECT_EQ(file::read_whole_file(fifo, content, UINT64_MAX), -1);
    ::close(writer);

    EXPECT_TRUE(file::is_regular_file(path));
    EXPECT_TRUE(file::is_regular_file(link));
    EXPECT_FALSE(file::is_regular_file(fifo));
    EXPECT_FALSE(file::is_regular_file(folder));
    EXPECT_FALSE(file::is_regular_file(storage.path("missing")));
    ASSERT_EQ(file::write_whole_file("/ramfs/regular", "x"), 0);
    EXPECT_TRUE(file::is_regular_file("/ramfs/regular"));
    EXPECT_EQ(file::remove("/ramfs/regular"), 0);
    EXPECT_FALSE(file::is_regular_file("/ramfs/regular"));
}

// A stored file's place may be taken from outside while the system runs: a write neither waits on what took it (the
// open of a FIFO without a reader waits for one) nor goes where a link there points.
TEST_F(files, a_write_opens_only_a_regular_file_never_waits_and_never_follows_a_link)
{
    const temp_directory outside;
    const std::string target = outside.path("elsewhere");
    int reader = -1;
    // One way to occupy a file's place, with the cause that a write to it must then report.
    struct taken
    {
        const char* kind;
        std::function<void(const std::string&)> take;
        std::uint32_t cause;
    };
    const std::vector<taken> places = {
        {"fifo", [](const std::string& place) { ASSERT_EQ(mkfifo(place.c_str(), 0600), 0); }, VKOSAL_ENXIO},
        {"fifo with a reader",
         [&](const std::string& place) {
             ASSERT_EQ(mkfifo(place.c_str(), 0600), 0);
             // With a reader present, opening for writing would neither wait nor fail, so just a
             // look at the type of file can refuse it.
             reader = ::open(place.c_str(), O_RDONLY | O_NONBLOCK);
         },
         VKOSAL_ENXIO},
        {"link", [&](const std::string& place) { ASSERT_EQ(symlink(target.c_str(), place.c_str()), 0); }, VKOSAL_ELOOP},
        {"dangling link",
         [&](const std::string& place) { ASSERT_EQ(symlink(outside.path("none").c_str(), place.c_str()), 0); },
         VKOSAL_ELOOP},
        {"folder", [](const std::string& place) { ASSERT_TRUE(file::create_directory(place)); }, VKOSAL_EISDIR},
    };
    // The link's target exists and is empty, so a write that followed the link would leave text
    // there.
    write_file(target, "");
    for (const auto& [kind, take, cause] : places) {
        for (const bool whole : {true, false}) {
            SCOPED_TRACE(std::string(kind) + (whole ? ", whole write" : ", append"));
            const std::string place = storage.path(std::string(kind) + (whole ? ".whole" : ".append"));
            take(place);
            // Runs on its own thread, because a write that waits would hang the test. The last
            // error is fetched on that thread too, since another one would not see it.
            auto written = std::async(std::launch::async, [&] {
                const int result = whole ? file::write_whole_file(place, "table") : file::append_whole_file(place, "x");
                return std::pair(result, file::get_last_error());
            });
            if (written.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                // A reader lets the waiting open go, so that the test ends; it stays until the write has ended.
                const int late_reader = ::open(place.c_str(), O_RDONLY | O_NONBLOCK);
                written.wait();
                ::close(late_reader);
                ADD_FAILURE() << "the write waited on what took the file's place";
                continue;
            }
            EXPECT_EQ(written.get(), std::pair(-1, cause));
            // Set just for the kind with a reader, and put back to -1 so that the next round does
            // not use a closed descriptor.
            if (reader >= 0) {
                char byte = 0;
                EXPECT_LE(::read(reader, &byte, 1), 0) << "the FIFO's reader was written to";
                ::close(std::exchange(reader, -1));
            }
        }
    }
    EXPECT_EQ(read_file(target), "");
    EXPECT_FALSE(std::filesystem::exists(outside.path("none")));
}

TEST_F(files, a_whole_read_past_its_bound_fails_before_it_sets_anything_aside)
{
    std::string content = "untouched";
    ASSERT_EQ(file::write_whole_file(path, "12345"), 0);
    EXPECT_EQ(file::read_whole_file(path, content, 4), -1);
    EXPECT_EQ(file::get_last_error(), VKOSAL_EFBIG);
    EXPECT_EQ(content, "untouched");
    // The bound is inclusive: five bytes pass with a bound of 5 and fail with 4.
    EXPECT_EQ(file::read_whole_file(path, content, 5), 0);
    EXPECT_EQ(content, "12345");

    // A sparse terabyte, which the bound refuses without trying to hold it.
    ASSERT_EQ(file::truncate_file(path, std::int64_t{1} << 40), 0);
    EXPECT_EQ(file::read_whole_file(path, content, std::uint64_t{4} << 20), -1);
    EXPECT_EQ(file::get_last_error(), VKOSAL_EFBIG);
    EXPECT_EQ(content, "12345");

    // The in-memory store keeps the same bound and reports the same cause.
    ASSERT_EQ(file::write_whole_file("/ramfs/bounded", "123"), 0);
    EXPECT_EQ(file::read_whole_file("/ramfs/bounded", content, 2), -1);
    EXPECT_EQ(file::get_last_error(), VKOSAL_EFBIG);
    file::remove("/ramfs/bounded");
}

TEST_F(files, a_full_disk_fails_a_write_that_was_only_buffered)
{
    // A device is no stored file: a whole write refuses it before writing, and a descriptor lent to it stands in.
    EXPECT_EQ(file::append_whole_file("/dev/full", "x"), -1);
    EXPECT_EQ(file::get_last_error(), VKOSAL_ENXIO);
    scoped_file opened(file::open_fd(::open("/dev/full", O_WRONLY | O_CLOEXEC), "w"));
    ASSERT_TRUE(opened);
    // The byte merely reaches the buffer, so this succeeds. The device refuses it when `close`
    // flushes, which is why the result of `close` must be checked after writing.
    EXPECT_EQ(file::write_all(opened, "x"), 0);
    EXPECT_EQ(opened.close(), -1);
    EXPECT_EQ(file::get_last_error(), VKOSAL_ENOSPC);
}

TEST_F(files, a_path_that_cannot_be_truncated_keeps_the_cause)
{
    EXPECT_EQ(file::truncate_file(storage.path("missing/file"), 0), -1);
    EXPECT_EQ(file::get_last_error(), VKOSAL_ENOENT);
    // The cast picks the overload for C strings, where a null path is an error and not a crash.
    EXPECT_EQ(file::truncate_file(static_cast<const char*>(nullptr), 0), -1);
    EXPECT_EQ(file::get_last_error(), VKOSAL_EINVAL);
}

TEST(ram_files, are_created_once_and_removed_only_when_closed)
{
    EXPECT_EQ(file::open("/ramfs/once", "r"), nullptr);
    // A missing file in memory reports `VKOSAL_EOTHER`, where ordinary storage reports
    // `VKOSAL_ENOENT`.
    EXPECT_EQ(file::get_last_error(), VKOSAL_EOTHER);
    ASSERT_EQ(file::write_whole_file("/ramfs/once", "first"), 0);
    // A whole write does not replace a file that exists here; it has to be removed first.
    EXPECT_EQ(file::write_whole_file("/ramfs/once", "second"), -1);
    // Appending in memory writes from the start, so "FI" covers the first two letters and the
    // content reads "FIrst". Truncating to 200 succeeds without making the file longer.
    EXPECT_EQ(file::append_whole_file("/ramfs/once", "FI"), 0);
    EXPECT_EQ(file::truncate_file("/ramfs/once", 200), 0);

    scoped_file opened(file::open("/ramfs/once", "rb"));
    // An open handle holds the file, so it can be removed only after closing. Removing a missing
    // file then counts as success.
    EXPECT_EQ(file::remove("/ramfs/once"), -1);
    EXPECT_EQ(read_some(opened, 10), "FIrst");
    opened.close();
    EXPECT_EQ(file::remove("/ramfs/once"), 0);
    EXPECT_EQ(file::remove("/ramfs/once"), 0);
    std::uint64_t bytes = 0;
    EXPECT_EQ(file::size("/ramfs/once", &bytes), -1);
}

TEST(ram_files, a_missing_file_is_told_at_the_level_of_errors_a_few_times_a_second)
{
    // A capture asks for its symbol file each time a sender repeats a file: one line each would flood the log.
    manual_clock clock;
    std::uint64_t bytes = 0;
    // Moves past a second in which an earlier test may have used up the allowed lines.
    clock.advance(std::chrono::seconds(1));
    file::size("/ramfs/flood/0", &bytes); // ends the second that an earlier test may have begun
    clock.advance(std::chrono::seconds(1));
    const capturing_log log;
    for (int file_number = 1; file_number <= 40; ++file_number)
        EXPECT_EQ(file::size("/ramfs/flood/" + std::to_string(file_number), &bytes), -1);
    // Eight of the 40 lines come through. The other 32 are counted and told with the first line of
    // the next second.
    EXPECT_EQ(log.count("File Fsize RETURN AN ERROR !!!!! for /ramfs/flood/"), 8u);
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(file::size("/ramfs/flood/41", &bytes), -1);
    EXPECT_EQ(log.count("File Fsize RETURN AN ERROR !!!!! for /ramfs/flood/41 (and 32 more such lines left out)"), 1u);
}

TEST(ram_files, handles_keep_their_content_through_a_rename)
{
    file::write_whole_file("/ramfs/a", "moved");
    file::write_whole_file("/ramfs/b", "replaced");
    const scoped_file moved(file::open("/ramfs/a", "r"));
    scoped_file replaced(file::open("/ramfs/b", "r"));
    // The name `/ramfs/b` passes to the first file, while the handle on the replaced file keeps
    // reading its old content.
    ASSERT_EQ(file::rename("/ramfs/a", "/ramfs/b"), 0);
    EXPECT_EQ(file::rename("/ramfs/a", "/ramfs/b"), -1);
    EXPECT_EQ(read_some(moved, 10), "moved");
    EXPECT_EQ(read_some(replaced, 10), "replaced");

    replaced.close();
    // Fails because `moved` still holds the file open under its new name.
    EXPECT_EQ(file::remove("/ramfs/b"), -1);
    std::string content;
    file::read_whole_file("/ramfs/b", content, UINT64_MAX);
    EXPECT_EQ(content, "moved");
}

TEST_F(files, refuse_a_rename_between_the_ram_store_and_the_operating_system)
{
    ASSERT_EQ(file::write_whole_file("/ramfs/leaving", "kept"), 0);
    ASSERT_EQ(file::write_whole_file(path, "stays"), 0);

    // Neither direction is carried out by copying: the rename fails with `VKOSAL_EXDEV`, and both
    // files keep their place and content.
    EXPECT_EQ(file::rename("/ramfs/leaving", path), -1);
    EXPECT_EQ(file::get_last_error(), VKOSAL_EXDEV);
    EXPECT_EQ(file::rename(path, "/ramfs/arriving"), -1);
    EXPECT_EQ(file::get_last_error(), VKOSAL_EXDEV);

    std::string content;
    EXPECT_EQ(file::read_whole_file("/ramfs/leaving", content, UINT64_MAX), 0);
    EXPECT_EQ(content, "kept");
    EXPECT_EQ(file::read_whole_file(path, content, UINT64_MAX), 0);
    EXPECT_EQ(content, "stays");
    EXPECT_EQ(file::remove("/ramfs/leaving"), 0);
}

TEST(ram_files, survive_truncation_under_a_writer_and_refuse_to_pass_two_gigabytes)
{
    const scoped_file writer(file::open("/ramfs/shared", "w"));
    file::write_all(writer, "abcd");
    ASSERT_EQ(file::truncate_file("/ramfs/shared", 1), 0);
    // The writer still stands at 4, beyond the new end at 1, so there is nothing to read. Its next
    // byte goes to 4, and the bytes 1 to 3 between are zeros.
    EXPECT_EQ(read_some(writer, 10), "");
    file::write_all(writer, "e");
    std::string content;
    file::read_whole_file("/ramfs/shared", content, UINT64_MAX);
    EXPECT_EQ(content, "a\0\0\0e"s);

    EXPECT_EQ(file::seek(writer, INT64_MAX, file::FROM_END), -1);
    // The count is 2^31 bytes, far more than the source holds, so it has to be refused before the
    // source is read. The size below must still be 5.
    EXPECT_EQ(file::write("x", 1, 1ULL << 31, writer), 0u);
    EXPECT_EQ(file::truncate(writer, -1), -1);
    EXPECT_EQ(size_of(writer), 5u);
}

// A start clears its folders by listing them, so what an earlier run left in memory must be listed too.
TEST(ram_files, are_listed_below_their_folder_and_cleared_with_it)
{
    // "sub-a" and "sub0" sort on either side of the names below "sub/", which one level passes over.
    for (const char* name : {"/ramfs/left/a", "/ramfs/left/sub/b", "/ramfs/left/sub/b/e", "/ramfs/left//c",
                             "/ramfs/left/sub-a", "/ramfs/left/sub0", "/ramfs/leftover", "/ramfs/lefty/d"})
        ASSERT_EQ(file::write_whole_file(name, "x"), 0) << name;

    std::vector<std::string> files{"before"};
    ASSERT_TRUE(file::list_directory("/ramfs/left/", files));
    // One level leaves out `sub/b` and also `left//c`, whose doubled slash puts it a level deeper.
    EXPECT_THAT(files, ElementsAre("before", "/ramfs/left/a", "/ramfs/left/sub-a", "/ramfs/left/sub0"));
    files.clear();
    ASSERT_TRUE(file::list_directory_entries("/ramfs/left", files));
    EXPECT_THAT(files, ElementsAre("/ramfs/left/a", "/ramfs/left/sub-a", "/ramfs/left/sub0"));

    files.clear();
    ASSERT_TRUE(file::list_directory_recursive("/ramfs/left", files));
    // Names are flat here, so `sub/b` can be a file while `sub/b/e` lies below it. `leftover` and
    // `lefty/d` share just the first letters and do not belong to the folder.
    EXPECT_THAT(files, UnorderedElementsAre("/ramfs/left/a", "/ramfs/left/sub/b", "/ramfs/left/sub/b/e",
                                            "/ramfs/left//c", "/ramfs/left/sub-a", "/ramfs/left/sub0"));
    ASSERT_TRUE(file::delete_files(files));

    std::uint64_t bytes = 0;
    EXPECT_EQ(file::size("/ramfs/left/sub/b", &bytes), -1);
    EXPECT_EQ(file::size("/ramfs/leftover", &bytes), 0);
    EXPECT_EQ(file::size("/ramfs/lefty/d", &bytes), 0);
    file::delete_files({"/ramfs/leftover", "/ramfs/lefty/d"});
}

TEST(ram_files, stat_tells_only_the_size_and_only_of_a_file_that_a_handle_holds_open)
{
    RamFileStore store;
    RamFileHandle* const handle = store.open("told", "w");
    ASSERT_EQ(store.write("12345", 1, 5, handle), 5u);
    struct stat status;
    // Set to something else beforehand, so that the zero below proves that `stat_of` clears the
    // mode.
    status.st_mode = S_IFREG;
    ASSERT_EQ(store.stat_of("told", &status), 0);
    EXPECT_EQ(status.st_size, 5);
    EXPECT_EQ(status.st_mode, 0u);
    EXPECT_EQ(store.stat(handle, nullptr), -1);

    ASSERT_EQ(store.close(handle), 0);
    // After closing, the size can still be had by name through `size_of`, but not through
    // `stat_of`.
    EXPECT_EQ(store.size_of("told"), 5);
    EXPECT_EQ(store.stat_of("told", &status), -1);
}

// A remove or a look-up by name costs the same beside a few open handles or many, as beside a player's many segments.
TEST(ram_files, a_call_by_name_costs_the_same_beside_few_or_many_open_handles)
{
    RamFileStore beside_few;
    RamFileStore store;
    const auto hold = [](RamFileStore& holding, std::size_t held) {
        std::vector<RamFileHandle*> handles;
        // The names are held0, held1 and so on, so none of them is the "asked" that is looked up
        // below.
        while (handles.size() < held)
            handles.push_back(holding.open(("held" + std::to_string(handles.size())).c_str(), "w"));
        return handles;
    };
    const std::vector<RamFileHandle*> few_handles = hold(beside_few, 256);
    const std::vector<RamFileHandle*> handles = hold(store, 16'384);
    const auto seconds_asked = [](RamFileStore& asked) {
        const double start = ozu::test::thread_processor_seconds();
        for (int n = 0; n < 2'000; ++n) {
            // The name does not exist, so a search through the handles would have to pass every
            // one. Processor time of this thread is measured, which leaves out time spent waiting.
            EXPECT_EQ(asked.remove("asked"), 0);
            EXPECT_EQ(asked.find_handle("asked"), nullptr);
        }
        return ozu::test::thread_processor_seconds() - start;
    };
    // There are 64 times as many handles in one store as in the other, so a linear search would
    // exceed the allowed difference by far.
    const compared_costs costs = costs_within(
        3, 0.02, [&] { return seconds_asked(beside_few); }, [&] { return seconds_asked(store); });
    EXPECT_TRUE(costs.within) << costs << ", beside 16,384 open and 256";

    // Two handles of one name: it is open until both have closed, under its new name after a rename.
    RamFileHandle* const first = store.open("twice", "w");
    RamFileHandle* const second = store.open("twice", "r");
    ASSERT_EQ(store.rename("twice", "renamed"), 0);
    // The old name no longer exists, and removing a missing name succeeds even while the renamed
    // file is open.
    EXPECT_EQ(store.remove("twice"), 0);
    EXPECT_EQ(store.close(first), 0);
    // Closing the first handle must leave the second one findable under the new name, and the file
    // protected from removal until that one closes too.
    EXPECT_EQ(store.find_handle("renamed"), second);
    EXPECT_EQ(store.remove("renamed"), -1);
    EXPECT_EQ(store.close(second), 0);
    // Closing a handle a second time fails without disturbing the store.
    EXPECT_EQ(store.close(second), -1);
    EXPECT_EQ(store.remove("renamed"), 0);
    for (RamFileHandle* const handle : handles)
        EXPECT_EQ(store.close(handle), 0);
    for (RamFileHandle* const handle : few_handles)
        EXPECT_EQ(beside_few.close(handle), 0);
}

} // namespace
