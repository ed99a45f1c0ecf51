#pragma once

#include <chrono>
#include <cstdarg>
#include <functional>
#include <string_view>

// Stand-in for the Android log: each call writes one whole line, such as "D/tag: text", to standard error.
// Any thread may call.
//
// Standard error may be a pipe that nobody reads. The lines wait for it at most `log_wait_budget` in each
// `log_wait_window`, so a full log never holds up the threads that log, nor a shutdown; past the budget a line
// that standard error does not take at once is dropped and counted, and the first line that gets through again
// is preceded by "W/log: N lines dropped (B bytes), as standard error took nothing".

enum log_priority
{
    ANDROID_LOG_VERBOSE = 2,
    ANDROID_LOG_DEBUG,
    ANDROID_LOG_INFO,
    ANDROID_LOG_WARN,
    ANDROID_LOG_ERROR,
    ANDROID_LOG_FATAL
};

void __android_log_write(int priority, const char* tag, const char* text);
[[gnu::format(printf, 3, 4)]] void __android_log_print(int priority, const char* tag, const char* format, ...);
[[gnu::format(printf, 3, 0)]] void __android_log_vprint(int priority, const char* tag, const char* format,
                                                        va_list arguments);

namespace ozu::platform {

inline constexpr std::chrono::milliseconds log_wait_budget{100};
inline constexpr std::chrono::seconds log_wait_window{1};

/// Takes the lines in place of standard error. It is called by one thread at a time and must not log.
using log_sink = std::function<void(int priority, std::string_view tag, std::string_view text)>;

/// Returns the sink that was replaced, which is not called again. An empty sink means standard error.
log_sink set_log_sink(log_sink sink);

} // namespace ozu::platform
