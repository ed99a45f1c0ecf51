#pragma once

#include <cstddef>
#include <ostream>
#include <string_view>

namespace adp {

/// What a log line quotes of a text that an app sent, or that holds what it sent: the first `shown` bytes and,
/// when there are more, the whole length. So a line costs the same however long the text, and a message that
/// trickles in costs its log no more than in proportion to its length.
///
///     OZU_DEBUG(_logger, "buff : ", excerpt(*text));
class excerpt
{
public:
    static constexpr std::size_t shown = 256;

    explicit excerpt(std::string_view text) : _text(text) {}

    friend std::ostream& operator<<(std::ostream& out, const excerpt& quoted)
    {
        if (quoted._text.size() <= shown)
            return out << quoted._text;
        return out << quoted._text.substr(0, shown) << "... (" << quoted._text.size() << " bytes)";
    }

private:
    std::string_view _text;
};

} // namespace adp
