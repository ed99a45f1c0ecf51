#include "foundation/platform/android_log.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace {

using log_clock = std::chrono::steady_clock;

/// What standard error has not taken: lines dropped since it last took one whole.
struct log_backlog
{
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
    /// A line was cut short, so the next text begins on a line of its own.
    bool cut = false;
};

struct log_output
{
    std::mutex mutex;
    ozu::platform::log_sink sink;
    log_backlog dropped;
    /// The lines may wait for standard error at most `ozu::platform::log_wait_budget` in each window.
    log_clock::time_point window_start{};
    log_clock::duration waited{};
};

/// Never destroyed: threads and static objects still log while the process exits.
log_output& output()
{
    static auto& instance = *new log_output;
    return instance;
}

char letter_of(int priority)
{
    return "VDIWEF"[std::clamp<int>(priority, ANDROID_LOG_VERBOSE, ANDROID_LOG_FATAL) - ANDROID_LOG_VERBOSE];
}

/// Waits until `fd` takes bytes or the deadline passes. A regular file always takes them at once.
bool wait_writable(int fd, log_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - log_clock::now());
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready > 0)
            return (entry.revents & POLLOUT) != 0;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

/// Writes `text` in pieces that a pipe with room takes without blocking, each after `fd` has said it has room,
/// so that no piece waits past the deadline. Returns the bytes written.
std::size_t write_until(int fd, std::string_view text, log_clock::time_point deadline)
{
    std::size_t written = 0;
    while (written < text.size()) {
        if (!wait_writable(fd, deadline))
            break;
        const auto piece = std::min<std::size_t>(text.size() - written, PIPE_BUF);
        const auto result = ::write(fd, text.data() + written, piece);
        if (result > 0)
            written += static_cast<std::size_t>(result);
        else if (result == 0 || (errno != EINTR && errno != EAGAIN))
            break;
    }
    return written;
}

/// Writes `text` whole or counts it dropped; a cut line is counted as dropped too.
bool write_or_drop(log_output& out, std::string_view text, log_clock::time_point deadline)
{
    const auto written = write_until(STDERR_FILENO, text, deadline);
    if (written == text.size())
        return true;
    ++out.dropped.lines;
    out.dropped.bytes += text.size();
    out.dropped.cut = out.dropped.cut || written != 0;
    return false;
}

/// Writes one line to standard error, or drops it when standard error has taken nothing within what is left of
/// the window's budget. Once lines are dropped, the next line that gets through is preceded by one that says how
/// many; until then a line waits for nothing.
void write_to_standard_error(log_output& out, std::string_view line)
{
    const auto now = log_clock::now();
    if (now - out.window_start >= ozu::platform::log_wait_window) {
        out.window_start = now;
        out.waited = {};
    }
    const auto budget = out.dropped.lines != 0
                            ? log_clock::duration{}
                            : std::max(log_clock::duration{}, ozu::platform::log_wait_budget - out.waited);
    const auto deadline = now + budget;
    if (out.dropped.lines != 0) {
        const auto dropped = out.dropped;
        const auto notice = std::string(dropped.cut ? "\n" : "") + "W/log: " + std::to_string(dropped.lines) +
                            " lines dropped (" + std::to_string(dropped.bytes) +
                            " bytes), as standard error took nothing\n";
        if (const auto written = write_until(STDERR_FILENO, notice, deadline); written != notice.size()) {
            ++out.dropped.lines;
            out.dropped.bytes += line.size();
            out.dropped.cut = out.dropped.cut || written != 0;
            return;
        }
        out.dropped = {};
    }
    write_or_drop(out, line, deadline);
    out.waited += log_clock::now() - now;
}

/// Most lines fit here, formatted in one pass and with no allocation; a longer one is formatted again on the heap.
constexpr std::size_t usual_line = 1024;

} // namespace

void __android_log_write(int priority, const char* tag, const char* text)
{
    // Callers log a failure first and read its cause afterwards.
    const int cause = errno;
    const std::lock_guard lock(output().mutex);
    if (output().sink) {
        output().sink(priority, tag, text);
    } else {
        std::string line{letter_of(priority), '/'};
        line.append(tag).append(": ").append(text).push_back('\n');
        write_to_standard_error(output(), line);
    }
    errno = cause;
}

void __android_log_print(int priority, const char* tag, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    __android_log_vprint(priority, tag, format, arguments);
    va_end(arguments);
}

void __android_log_vprint(int priority, const char* tag, const char* format, va_list arguments)
{
    char usual[usual_line];
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(usual, sizeof usual, format, arguments);
    if (length < 0 || static_cast<std::size_t>(length) < sizeof usual) {
        va_end(again);
        __android_log_write(priority, tag, length < 0 ? "" : usual);
        return;
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    __android_log_write(priority, tag, text.c_str());
}

ozu::platform::log_sink ozu::platform::set_log_sink(log_sink sink)
{
    const std::lock_guard lock(output().mutex);
    return std::exchange(output().sink, std::move(sink));
}
