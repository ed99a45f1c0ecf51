/*
 * Checks where log lines go and what happens when standard error accepts no more. A sink takes
 * lines in place of standard error until the former one is put back. For the second case a full
 * pipe replaces standard error, so that writers have to give up on lines, and the lines lost are
 * reported once there is room again.
 */
#include "foundation/platform/android_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

TEST(android_log, writes_whole_lines_to_standard_error_unless_a_sink_takes_them)
{
    const std::string long_text(5000, 'x');
    std::string taken;
    testing::internal::CaptureStderr();

    // The sink spoils errno on purpose. Code that logs between a failed call and its look at errno
    // relies on the log to restore it.
    auto former = ozu::platform::set_log_sink([&](int, std::string_view, std::string_view text) {
        taken = text;
        errno = EBADF;
    });
    errno = ENOENT;
    // The text is written as it is, so "%s" must not be read as a format.
    __android_log_write(ANDROID_LOG_DEBUG, "tag", "100%s");
    EXPECT_EQ(errno, ENOENT);
    ozu::platform::set_log_sink(std::move(former));
    // The sink is gone, so this line reaches standard error, uncut at more than 5000 characters.
    // The captured text holds it alone, which shows that the sink had kept the first line away.
    __android_log_print(ANDROID_LOG_ERROR, "tag", "%d %s", 7, long_text.c_str());

    EXPECT_EQ(testing::internal::GetCapturedStderr(), "E/tag: 7 " + long_text + "\n");
    EXPECT_EQ(taken, "100%s");
}

} // namespace

namespace {

/// Standard error as a pipe that nobody reads, filled to the brim; the former one is back at the end.
class full_pipe_on_standard_error
{
public:
    full_pipe_on_standard_error()
    {
        // Both ends are non-blocking while the pipe is filled, so the write that finds no room
        // fails and ends the loop. The write end then blocks again, so a plain write to standard
        // error would wait for ever.
        EXPECT_EQ(::pipe(_ends), 0);
        ::fcntl(_ends[0], F_SETFL, O_NONBLOCK);
        ::fcntl(_ends[1], F_SETFL, O_NONBLOCK);
        const std::string block(4096, 'f');
        while (::write(_ends[1], block.data(), block.size()) > 0) {
        }
        ::fcntl(_ends[1], F_SETFL, 0);
        // Text still buffered belongs to the former standard error and must leave before the swap.
        std::fflush(stderr);
        _former = ::dup(STDERR_FILENO);
        ::dup2(_ends[1], STDERR_FILENO);
    }
    // Standard error comes back first, so that it never refers to a closed pipe.
    ~full_pipe_on_standard_error()
    {
        ::dup2(_former, STDERR_FILENO);
        ::close(_former);
        ::close(_ends[0]);
        ::close(_ends[1]);
    }

    /// What the pipe holds now, which empties it.
    std::string read_all() const
    {
        std::string taken;
        char buffer[4096];
        // The read end has stayed non-blocking: an empty pipe gives -1 and ends the loop instead
        // of waiting.
        for (ssize_t got; (got = ::read(_ends[0], buffer, sizeof buffer)) > 0;)
            taken.append(buffer, static_cast<std::size_t>(got));
        return taken;
    }

private:
    int _ends[2]{-1, -1};
    int _former = -1;
};

TEST(android_log, a_standard_error_that_nobody_reads_holds_up_no_line_past_the_budget_and_the_drop_is_told)
{
    const full_pipe_on_standard_error pipe;
    const std::string long_text(10000, 'x');

    // Every hundredth line carries 10000 more characters, so both short and long lines meet the
    // full pipe.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i != 2000; ++i)
        __android_log_print(ANDROID_LOG_DEBUG, "tag", "line %d %s", i, i % 100 ? "" : long_text.c_str());
    const auto spent = std::chrono::steady_clock::now() - start;
    // The budget of one window, and far less than a line waiting for ever.
    EXPECT_LT(spent, ozu::platform::log_wait_budget * 10);

    // Not even part of a line may have got in. Reading also makes the room that the next line
    // needs.
    const auto held = pipe.read_all();
    EXPECT_EQ(held.find("line"), std::string::npos);
    __android_log_write(ANDROID_LOG_INFO, "tag", "reader is back");
    const auto after = pipe.read_all();
    // The notice counts all 2000 lines, and the new line follows on a line of its own.
    EXPECT_NE(after.find("W/log: 2000 lines dropped ("), std::string::npos) << after;
    EXPECT_NE(after.find("\nI/tag: reader is back\n"), std::string::npos) << after;
}

} // namespace
