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

[[gnu::format(printf, 1, 0)]] std::string formatted(const char* format, va_list arguments)
{
    va_list measured;
    va_copy(measured, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measured);
    va_end(measured);

    std::string text(std::max(length, 0), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    return text;
}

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
    __android_log_write(priority, tag, formatted(format, arguments).c_str());
}

ozu::platform::log_sink ozu::platform::set_log_sink(log_sink sink)
{
    const std::lock_guard lock(output().mutex);
    return std::exchange(output().sink, std::move(sink));
}
