#pragma once

#include "foundation/common/csw/shared_ptr.h"

#include <cstddef>
#include <string>

namespace Json {
class Value;
}

namespace csw::logging {
class logger_iface;
}

namespace adp {

/// Turns the protocol's texts into JSON values and back. Keeps no state between calls, so any thread may call at any
/// time. Nothing is thrown for bad input.
class json_parse_mgr
{
public:
    /// Values nested deeper than this are refused, so that no text can exhaust the stack.
    static constexpr unsigned max_depth = 1000;
    /// Texts of more values than this, members and list entries counted alike, are refused before they are read, so
    /// that what one message costs in memory is bounded by its bytes whatever their shape. Four times what the
    /// longest lists of a request (`json_read::max_list_entries` entries of a few members each) need.
    static constexpr std::size_t max_values = 16384;
    /// Numbers of more characters than this are refused before they are read.
    static constexpr std::size_t max_number_length = 64;

    json_parse_mgr();

    /// Whether the `size` bytes at `text` keep within `max_depth`, `max_values` and `max_number_length`, as `parse`
    /// asks before it reads. One pass, and no memory.
    static bool within_bounds(const char* text, std::size_t size);
    virtual ~json_parse_mgr() = default;

    /// Reads the first JSON value of `text` into `value`, up to the first NUL. Comments, any kind of root and text
    /// after the value are accepted. False, with `value` unspecified, for malformed or too deeply nested text, and
    /// for one of more than `max_values` values or a number longer than `max_number_length`. Costs one pass over the
    /// text before it is read.
    bool parse(const csw::base::shared_ptr<std::string>& text, Json::Value& value) const;

    /// As `parse`, without the bounds, for a text that the middleware wrote itself, such as a reply on its way out:
    /// its shape is the writer's, and its length follows what it answers (a list of thousands of files), not what an
    /// app sent.
    bool parse_own(const std::string& text, Json::Value& value) const;

    /// Writes the styled, tab-indented form of `value` into a new string held by `text`, which lets the string it
    /// held before go. False, with `text` unchanged, when the form is empty.
    bool toJsonString(const Json::Value& value, csw::base::shared_ptr<std::string>& text) const;

private:
    /// Reads the `size` bytes at `begin`, which the caller has bounded.
    bool read(const char* begin, std::size_t size, Json::Value& value) const;

    const csw::logging::logger_iface* const _logger;
};

} // namespace adp
