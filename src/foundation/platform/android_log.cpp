#include "foundation/platform/android_log.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

namespace {

struct log_output
{
    std::mutex mutex;
    ozu::platform::log_sink sink;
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
        std::fprintf(stderr, "%c/%s: %s\n", letter_of(priority), tag, text);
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
