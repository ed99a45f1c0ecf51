/*
 * Takes the place of the platform's log sink and opens the debug mask, then stores each line under
 * a mutex and wakes whoever waits in `wait_for`. Searches look at a line both as written and in
 * the short form that `message_of` makes of it. The destructor puts back the levels, the mask and
 * the sink that were found.
 */
#include "tests/support/foundation/capturing_log.h"

#include "foundation/vkosal/debug.h"

#include <algorithm>

namespace ozu::test {
namespace {

/// Empty for a line that no logger wrote.
std::string message_of(const std::string& line)
{
    // "[ERROR] a.cpp:9 ti=12  not found" becomes "[ERROR] not found": the first of the two blanks
    // is dropped, the second kept as separator. Without " ti=" the outer search starts at npos and
    // fails too. An empty line also fails there, so `front` is not reached for it.
    const std::size_t message = line.find("  ", line.find(" ti="));
    if (message == std::string::npos || line.front() != '[')
        return {};
    return line.substr(0, line.find(' ')) + line.substr(message + 1);
}

} // namespace

// The exchange opens all debug groups and saves the former mask in one step.
capturing_log::capturing_log() : _former_mask(vkosal_dbg_mask.exchange(VKOSAL_DBG_MASK_ALL))
{
    _former_sink = platform::set_log_sink([this](int, std::string_view, std::string_view text) {
        {
            const std::lock_guard lock(_mutex);
            _lines.emplace_back(text);
            _changed.notify_all();
        }
        // Called with the mutex released, so that the callback can use `lines` or `count` on this
        // log without a deadlock.
        if (on_line)
            on_line(text);
    });
}

capturing_log::capturing_log(const char* tag, std::int32_t level) : capturing_log()
{
    set_level(tag, level);
}

capturing_log::capturing_log(std::initializer_list<const char*> tags, std::int32_t level) : capturing_log()
{
    for (const char* tag : tags)
        set_level(tag, level);
}

capturing_log::~capturing_log()
{
    for (const auto& [logger, level] : _former_levels)
        logger->set_level(static_cast<std::uint32_t>(level));
    vkosal_dbg_mask = _former_mask;
    platform::set_log_sink(std::move(_former_sink));
}

void capturing_log::set_level(const char* tag, std::int32_t level)
{
    csw::logging::logger_iface* const logger = csw::logging::get_logger(tag);
    // `emplace` keeps an entry that is already there, so after several calls for one logger the
    // level from before the first call is the one restored.
    _former_levels.emplace(logger, logger->get_level());
    logger->set_level(static_cast<std::uint32_t>(level));
}

std::vector<std::string> capturing_log::lines() const
{
    const std::lock_guard lock(_mutex);
    return _lines;
}

std::vector<std::string> capturing_log::messages() const
{
    std::vector<std::string> found;
    // Works on the copy that `lines` returns, so the mutex is not held while the messages are cut
    // out.
    for (const std::string& line : lines()) {
        if (std::string message = message_of(line); !message.empty())
            found.push_back(std::move(message));
    }
    return found;
}

std::size_t capturing_log::count(std::string_view text) const
{
    const std::lock_guard lock(_mutex);
    return count_locked(text);
}

bool capturing_log::wait_for(std::string_view text, std::size_t times) const
{
    std::unique_lock lock(_mutex);
    // Lines kept before the call count as well, so it returns at once if enough are there. The
    // wait releases the mutex, which lets the sink add lines meanwhile, and gives up after 60
    // seconds.
    return _changed.wait_for(lock, std::chrono::seconds(60), [&] { return count_locked(text) >= times; });
}

void capturing_log::clear()
{
    const std::lock_guard lock(_mutex);
    _lines.clear();
}

// The caller must hold `_mutex`. A line that matches in both forms counts once. The short form is
// what finds a text such as "[ERROR] not found", whose parts lie apart in the written line.
std::size_t capturing_log::count_locked(std::string_view text) const
{
    return static_cast<std::size_t>(std::count_if(_lines.begin(), _lines.end(), [text](const std::string& line) {
        return line.find(text) != std::string::npos || message_of(line).find(text) != std::string::npos;
    }));
}

} // namespace ozu::test
