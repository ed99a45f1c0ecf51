#include "foundation/common/csw/folder_lock.h"
#include "tests/support/foundation/locking_process.h"
#include "tests/support/foundation/temp_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>

using csw::base::folder_lock;
using namespace ozu::test;

namespace {

using result = folder_lock::result;

TEST(folder_lock, excludes_a_second_holder_until_the_first_lets_go)
{
    temp_directory data;
    const std::string folder = data.path("not/yet/made");
    folder_lock first;
    ASSERT_EQ(first.take(folder), result::held);
    EXPECT_TRUE(path_exists(folder_lock::path_in(folder)));

    // Two holders in one process exclude each other as two processes do.
    folder_lock second;
    EXPECT_EQ(second.take(folder), result::held_elsewhere);
    EXPECT_FALSE(second.held());
    EXPECT_EQ(first.take(folder), result::held) << "taking it again lets go of it first";

    first.release();
    {
        folder_lock scoped;
        ASSERT_EQ(scoped.take(folder), result::held);
        EXPECT_EQ(first.take(folder), result::held_elsewhere);
    }
    EXPECT_EQ(first.take(folder), result::held) << "its destruction lets go of it";
}

TEST(folder_lock, knows_its_folder_under_another_name_and_no_other_folder)
{
    temp_directory data;
    const std::string folder = data.path("held");
    folder_lock lock;
    EXPECT_FALSE(lock.holds(folder)) << "nothing is held yet";
    ASSERT_EQ(lock.take(folder), result::held);
    ASSERT_EQ(::symlink(folder.c_str(), data.path("link").c_str()), 0);
    for (const std::string& name : {folder, folder + "/.", data.path("link")})
        EXPECT_TRUE(lock.holds(name)) << name;
    folder_lock other;
    ASSERT_EQ(other.take(data.path("other")), result::held);
    EXPECT_FALSE(lock.holds(data.path("other")));
    EXPECT_FALSE(lock.holds(data.path("missing")));
}

TEST(folder_lock, is_refused_while_another_process_holds_it_and_free_once_that_one_is_killed)
{
    temp_directory data;
    locking_process running(folder_lock::path_in(data.root()));
    folder_lock lock;
    EXPECT_EQ(lock.take(data.root()), result::held_elsewhere);

    running.kill();
    EXPECT_EQ(lock.take(data.root()), result::held);
}

TEST(folder_lock, is_let_go_of_at_once_while_a_child_forked_before_still_holds_its_descriptor)
{
    // A program that another thread spawns holds a copy of every descriptor from the fork until its exec, however
    // briefly; a restart in that moment must find the folder free all the same.
    temp_directory data;
    folder_lock first;
    ASSERT_EQ(first.take(data.root()), result::held);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;)
            ::pause();
    }
    first.release();
    folder_lock next;
    EXPECT_EQ(next.take(data.root()), result::held);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(folder_lock, moves_aside_what_took_the_lock_file_s_place)
{
    const std::vector<std::pair<const char*, std::function<void(const std::string& place, const temp_directory&)>>>
        cases = {
            {"a folder", [](const std::string& place, const temp_directory&) { write_file(place + "/inner", "x"); }},
            {"a FIFO",
             [](const std::string& place, const temp_directory&) { ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); }},
            {"a link out of the folder",
             [](const std::string& place, const temp_directory& data) {
                 write_file(data.path("outside"), "the user's own file");
                 ASSERT_EQ(::symlink(data.path("outside").c_str(), place.c_str()), 0);
             }},
            {"a dangling link",
             [](const std::string& place, const temp_directory& data) {
                 ASSERT_EQ(::symlink(data.path("nowhere").c_str(), place.c_str()), 0);
             }},
        };
    for (const auto& [what, put] : cases) {
        SCOPED_TRACE(what);
        temp_directory data;
        const std::string folder = data.path("data");
        const std::string place = folder_lock::path_in(folder);
        write_file(folder + "/store", "kept");
        put(place, data);

        folder_lock lock;
        ASSERT_EQ(lock.take(folder), result::held);
        struct stat status = {};
        ASSERT_EQ(::lstat(place.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(::lstat((place + ".aside").c_str(), &status), 0) << "what stood there is moved aside";
        EXPECT_EQ(read_file(folder + "/store"), "kept");
        if (path_exists(data.path("outside"))) {
            EXPECT_EQ(read_file(data.path("outside")), "the user's own file");
        }
    }
}

TEST(folder_lock, tells_a_folder_that_cannot_be_made)
{
    temp_directory data;
    write_file(data.path("file"), "no folder");
    folder_lock lock;
    EXPECT_EQ(lock.take(data.path("file/data")), result::unusable);
    EXPECT_NE(lock.error(), 0);
    EXPECT_FALSE(lock.held());
}

} // namespace
