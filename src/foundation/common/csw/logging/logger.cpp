/*
 * Keeps one logger per tag in a process-wide map and turns log statements into lines for the OS
 * layer's debug print. A statement checks its logger's level through `is_enabled`, then
 * `write_line` builds the text without asking a logger again. The map's mutex covers the look-up,
 * while levels are atomics, so checking a level takes no lock. `scope_trace` and `write_bare_line`
 * make the level check themselves before they call `write_line`.
 */
#include "foundation/common/csw/logging/logger.h"

#include "foundation/vkosal/debug.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace csw::logging {
namespace {

class log_interface_adapter final : public logger_iface
{
public:
    explicit log_interface_adapter(std::string_view name) : _name(name) {}

    const std::string& get_name() const override { return _name; }
    void set_level(std::uint32_t new_level) override { _level.store(new_level, std::memory_order_relaxed); }
    std::int32_t get_level() const override
    {
        // `level::unset`, 0xFFFFFFFF, becomes -1 here, which is below `level::none`, so
        // `is_enabled` refuses lines of any named level.
        return static_cast<std::int32_t>(_level.load(std::memory_order_relaxed));
    }

    void log(std::int32_t line_level, const char* source, int line, const std::string& text) override
    {
        vkosal_dbg_print(__FILE_NAME__, __LINE__, VKOSAL_MSG_TYPE_ERROR, "%s:%s:%d:%s", get_level_name(line_level),
                         source, line, text.c_str());
    }

private:
    const std::string _name;
    // Relaxed access is enough because the level guards no other data.
    std::atomic<std::uint32_t> _level{level::unset};
};

struct registry
{
    std::mutex mutex;
    // Map nodes stay where they are when others are inserted, so pointers from `get_logger` remain
    // valid. `std::less<>` lets `find` take a `string_view` without building a string.
    std::map<std::string, log_interface_adapter, std::less<>> loggers;
};

/// Never destroyed: other threads and static destructors may log while the process exits.
registry& the_registry()
{
    static auto* const instance = new registry;
    return *instance;
}

std::string_view base_name(std::string_view path)
{
    // Without a slash, `rfind` gives `npos` and adding 1 wraps to 0, which keeps the whole path;
    // "a/b.cpp" gives "b.cpp".
    return path.substr(path.rfind('/') + 1);
}

} // namespace

logger_iface* get_logger(std::string_view tag, std::uint32_t new_level)
{
    auto& [mutex, loggers] = the_registry();
    const std::lock_guard lock(mutex);
    auto found = loggers.find(tag);
    if (found == loggers.end())
        found = loggers.emplace(tag, tag).first;
    // Without this test, a plain look-up would reset a configured logger to silence.
    if (new_level != level::unset)
        found->second.set_level(new_level);
    return &found->second;
}

const char* get_level_name(std::int32_t line_level)
{
    static constexpr const char* names[] = {"NONE", "FATAL", "ERROR", "WARN", "EVENT", "INFO", "DEBUG", "TRACE"};
    return names[std::clamp(line_level, level::none, level::trace)];
}

void write_line(std::int32_t line_level, const char* file, std::uint32_t line, base::text_pieces message)
{
    constexpr std::size_t usual_length = 256;
    std::string text;
    text.reserve(usual_length);
    if (file)
        base::append(text, {base_name(file), ':', line});
    base::append(text, {" ti=", static_cast<unsigned long>(pthread_self()), "  "});
    base::append(text, message);
    // The OS layer gets the fatal type whatever `line_level` is; the line's own level appears in
    // the brackets.
    vkosal_dbg_print(file ? file : __FILE_NAME__, static_cast<int>(line), VKOSAL_MSG_TYPE_FATAL, "[%s] %s",
                     get_level_name(line_level), text.c_str());
}

void write_bare_line(const logger_iface* logger, std::int32_t line_level, base::text_pieces message)
{
    if (is_enabled(logger, line_level))
        write_line(line_level, nullptr, 0, message);
}

scope_trace::scope_trace(const logger_iface* logger, const char* function, const char* file, std::uint32_t line)
    : _logger(logger), _function(function), _file(file), _line(line)
{
    write("Entering ");
}

scope_trace::~scope_trace()
{
    write("Leaving ");
}

void scope_trace::write(const char* verb) const
{
    // Asked anew at each end, so a level changed within the scope can leave one line without its
    // partner.
    if (is_enabled(_logger, level::trace))
        write_line(level::trace, _file, _line, {verb, _function});
}

std::string excerpt(std::string_view text)
{
    constexpr char digits[] = "0123456789abcdef";
    const std::string_view shown = text.substr(0, excerpt_limit);
    std::string out;
    out.reserve(shown.size() + 32);
    for (const char character : shown) {
        // Where `char` is signed, byte 0xE9 would be negative and give a bad index into `digits`;
        // as unsigned it becomes \xe9.
        const auto byte = static_cast<unsigned char>(character);
        if (byte >= 0x20 && byte < 0x7F)
            out += character;
        else if (byte == '\r')
            out += "\\r";
        else if (byte == '\n')
            out += "\\n";
        else if (byte == '\t')
            out += "\\t";
        else
            out.append("\\x").append(1, digits[byte >> 4]).append(1, digits[byte & 0xF]);
    }
    // A text of 300 bytes ends in "... (44 more bytes)".
    if (shown.size() < text.size())
        out.append("... (").append(std::to_string(text.size() - shown.size())).append(" more bytes)");
    return out;
}

} // namespace csw::logging
