#pragma once

#include "foundation/common/csw/logging/logger.h"

#include <ostream>
#include <string_view>

namespace adp {

/// What a log line quotes of a text that an app sent, or that holds what it sent: `csw::logging::excerpt` of it, at
/// most its first `csw::logging::excerpt_limit` bytes on one line, escaped, and how many more there were. So a line
/// costs the same however long the text, a message that trickles in costs its log no more than in proportion to its
/// length, and no text an app sends can begin a log line of its own.
///
///     OZU_DEBUG(_logger, "buff : ", excerpt(*text));
class excerpt
{
public:
    explicit excerpt(std::string_view text) : _text(text) {}

    friend std::ostream& operator<<(std::ostream& out, const excerpt& quoted)
    {
        return out << csw::logging::excerpt(quoted._text);
    }

private:
    std::string_view _text;
};

} // namespace adp
