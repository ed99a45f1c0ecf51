#pragma once

#include "foundation/common/csw/concat.h"
#include "foundation/common/csw/logging/log_tags.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

/// A log line is one statement: a logger, then the values of the message, printed as `csw::base::text_piece` says.
///
///     csw::logging::logger_iface* const _logger = csw::logging::get_logger(ozu::log_tag::ozu_fdm);
///     OZU_DEBUG(_logger, "Scheduled timer for: ", period, " seconds for app: ", app_id);
///
/// Below the logger's level the values are not evaluated. Any thread may log.
#define OZU_FATAL(logger, ...) OZU_LOG(logger, ::csw::logging::level::fatal, __VA_ARGS__)
#define OZU_ERROR(logger, ...) OZU_LOG(logger, ::csw::logging::level::error, __VA_ARGS__)
#define OZU_WARN(logger, ...) OZU_LOG(logger, ::csw::logging::level::warn, __VA_ARGS__)
#define OZU_EVENT(logger, ...) OZU_LOG(logger, ::csw::logging::level::event, __VA_ARGS__)
#define OZU_INFO(logger, ...) OZU_LOG(logger, ::csw::logging::level::info, __VA_ARGS__)
#define OZU_DEBUG(logger, ...) OZU_LOG(logger, ::csw::logging::level::debug, __VA_ARGS__)
#define OZU_TRACE(logger, ...) OZU_LOG(logger, ::csw::logging::level::trace, __VA_ARGS__)

/// The same, for a level chosen at run time.
#define OZU_LOG(logger, line_level, ...)                                                                               \
    (::csw::logging::is_enabled(logger, line_level)                                                                    \
         ? ::csw::logging::write_line(line_level, __FILE_NAME__, __LINE__, {__VA_ARGS__})                              \
         : void())

/// Writes "Entering `function`" at TRACE here, and "Leaving `function`" at the end of the scope.
#define OZU_SCOPE_TRACE(logger, function)                                                                              \
    const ::csw::logging::scope_trace ozu_scope_trace(logger, function, __FILE_NAME__, __LINE__)

namespace csw::logging {

/// A line is written when its logger's level is at least its own.
namespace level {
inline constexpr std::int32_t none = 0;
inline constexpr std::int32_t fatal = 1;
inline constexpr std::int32_t error = 2;
inline constexpr std::int32_t warn = 3;
inline constexpr std::int32_t event = 4;
inline constexpr std::int32_t info = 5;
inline constexpr std::int32_t debug = 6;
inline constexpr std::int32_t trace = 7;

/// The level of a logger that nobody has configured. It reads back as -1, so such a logger is silent.
inline constexpr std::uint32_t unset = 0xFFFFFFFF;
} // namespace level

/// The text logger of one module. Any thread may use it.
class logger_iface
{
public:
    virtual ~logger_iface() = default;

    virtual const std::string& get_name() const = 0;
    virtual void set_level(std::uint32_t new_level) = 0;
    virtual std::int32_t get_level() const = 0;

    /// Writes "LEVEL:source:line:text" as an error of the OS layer, whatever the logger's level.
    virtual void log(std::int32_t line_level, const char* source, int line, const std::string& text) = 0;
};

/// Returns the one logger of the module, never null, and gives it `new_level` unless that is `level::unset`.
/// Loggers are never destroyed: keep the pointer, in a member or at namespace scope, as the look-up takes a lock.
logger_iface* get_logger(std::string_view tag, std::uint32_t new_level = level::unset);

/// "NONE" to "TRACE". A number outside the levels gets the name of the nearest one.
const char* get_level_name(std::int32_t line_level);

/// Whether a line of that level would be written. A null logger is silent.
inline bool is_enabled(const logger_iface* logger, std::int32_t line_level)
{
    return logger && logger->get_level() >= line_level;
}

/// Writes "[LEVEL] file:line ti=thread  message" without asking any logger; a null `file` leaves out "file:line".
void write_line(std::int32_t line_level, const char* file, std::uint32_t line, base::text_pieces message);

/// How the logging layer writes its own lines: without file and line, if the logger's level admits them.
void write_bare_line(const logger_iface* logger, std::int32_t line_level, base::text_pieces message);

/// How many bytes of a text from outside a log line quotes.
inline constexpr std::size_t excerpt_limit = 256;

/// `text` as a log line quotes a text from outside (a file, a peer, the air): at most `excerpt_limit` bytes, each byte
/// outside printable ASCII written as \r, \n, \t or \xHH, and then how many bytes were left out, if any. One line of
/// bounded length, whatever the text.
///
///     OZU_ERROR(logger, "refused part: ", csw::logging::excerpt(part));
std::string excerpt(std::string_view text);

/// See `OZU_SCOPE_TRACE`. The texts must outlive it.
class scope_trace
{
public:
    scope_trace(const logger_iface* logger, const char* function, const char* file, std::uint32_t line);
    ~scope_trace();

    scope_trace(const scope_trace&) = delete;
    scope_trace& operator=(const scope_trace&) = delete;

private:
    void write(const char* verb) const;

    const logger_iface* _logger;
    const char* _function;
    const char* _file;
    std::uint32_t _line;
};

} // namespace csw::logging
