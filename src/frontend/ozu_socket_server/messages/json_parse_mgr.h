#pragma once

#include "foundation/common/csw/shared_ptr.h"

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

    json_parse_mgr();
    virtual ~json_parse_mgr() = default;

    /// Reads the first JSON value of `text` into `value`, up to the first NUL. Comments, any kind of root and text
    /// after the value are accepted. False, with `value` unspecified, for malformed or too deeply nested text.
    bool parse(const csw::base::shared_ptr<std::string>& text, Json::Value& value) const;

    /// Writes the styled, tab-indented form of `value` into a new string held by `text`, which lets the string it
    /// held before go. False, with `text` unchanged, when the form is empty.
    bool toJsonString(const Json::Value& value, csw::base::shared_ptr<std::string>& text) const;

private:
    const csw::logging::logger_iface* const _logger;
};

} // namespace adp
