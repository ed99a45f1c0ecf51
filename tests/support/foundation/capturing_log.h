#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "foundation/platform/android_log.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ozu::test {

/// While it lives, keeps every log line of every thread in place of standard error, those of the OS layer's debug
/// print too. Afterwards the loggers that it set have their former levels.
///
///     capturing_log log(log_tag::ozu_sd);
///     ...
///     EXPECT_TRUE(log.contains("not found in URI"));
class capturing_log
{
public:
    /// Sets no logger's level.
    capturing_log();
    explicit capturing_log(const char* tag, std::int32_t level = csw::logging::level::trace);
    explicit capturing_log(std::initializer_list<const char*> tags, std::int32_t level = csw::logging::level::trace);
    capturing_log(const capturing_log&) = delete;
    capturing_log& operator=(const capturing_log&) = delete;
    ~capturing_log();

    void set_level(const char* tag, std::int32_t level);

    /// The lines as they were written.
    std::vector<std::string> lines() const;

    /// The loggers' lines without their position and thread: "[ERROR] the message".
    std::vector<std::string> messages() const;

    /// How many lines hold the text, in either of those two forms.
    std::size_t count(std::string_view text) const;
    bool contains(std::string_view text) const { return count(text) > 0; }

    /// Waits until `times` lines hold the text; false when that takes too long.
    bool wait_for(std::string_view text, std::size_t times = 1) const;

    void clear();

    /// Called with each line on the thread that writes it, once it is kept: set and cleared while no other thread logs.
    std::function<void(std::string_view)> on_line;

private:
    std::size_t count_locked(std::string_view text) const;

    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<std::string> _lines;
    std::map<csw::logging::logger_iface*, std::int32_t> _former_levels;
    std::uint64_t _former_mask;
    platform::log_sink _former_sink;
};

} // namespace ozu::test
