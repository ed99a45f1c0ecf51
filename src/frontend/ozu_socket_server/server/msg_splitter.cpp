#include "frontend/ozu_socket_server/server/msg_splitter.h"

#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/messages/json_parse_mgr.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>

namespace adp {

namespace {

constexpr std::string_view marker = "{\"message";

/// A waiting text that begins with neither a bracket nor a quote is judged again at each read up to this length;
/// past it, one that does not read never will.
constexpr std::size_t short_scalar = 64;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

msg_splitter::msg_splitter() : _logger(csw::logging::get_logger(ozu::log_tag::ozi_tm)) {}

bool msg_splitter::frame_messages(const char* data, const std::uint32_t& length, std::vector<std::string>& messages)
{
    messages.clear();
    if (length == 0)
        return true;

    // The waiting text holds no marker past its start, so a new one begins at most a marker's length before the end.
    const std::size_t waited = _pending.size();
    _pending.append(data, length);
    if (waited > 0)
        OZU_DEBUG(_logger, "Appended message", excerpt(_pending));
    const std::size_t search_from = std::max<std::size_t>(1, waited >= marker.size() ? waited - marker.size() + 1 : 1);

    std::size_t piece = 0;
    for (std::size_t next = _pending.find(marker, search_from); next != std::string::npos;
         next = _pending.find(marker, piece + 1)) {
        messages.emplace_back(_pending, piece, next - piece);
        piece = next;
    }
    if (piece > 0) {
        _pending.erase(0, piece);
        _scan = value_scan{};
        _holds_none = false;
    }

    if (!_holds_none) {
        const verdict found = scan();
        if (found != verdict::open) {
            if (holds_value(_pending.data(), _pending.size())) {
                deliver(messages);
                return true;
            }
            _holds_none = found == verdict::settled || _pending.size() > short_scalar;
        }
    }
    return _pending.size() <= max_pending;
}

void msg_splitter::deliver(std::vector<std::string>& messages)
{
    std::string rest = std::move(_pending);
    _pending.clear();
    _scan = value_scan{};
    _holds_none = false;
    if (const std::size_t held_back = trailing_marker_start(rest)) {
        _pending.assign(rest, rest.size() - held_back, held_back);
        rest.resize(rest.size() - held_back);
    }
    OZU_DEBUG(_logger, "store the message into a list", excerpt(rest));
    messages.push_back(std::move(rest));
}

msg_splitter::verdict msg_splitter::scan()
{
    using mode = value_scan::mode;
    value_scan& s = _scan;
    if (s.found != verdict::open)
        return s.found;
    for (; s.scanned < _pending.size(); ++s.scanned) {
        const char c = _pending[s.scanned];
        if (c == '\0') // the reader stops there, so nothing later counts
            return s.found = verdict::settled;
        switch (s.at) {
        case mode::text:
            if (c == '\\') {
                s.at = mode::escape;
            } else if (c == '"') {
                s.at = mode::plain;
                if (s.depth == 0)
                    return s.found = verdict::settled;
            }
            break;
        case mode::escape:
            s.at = mode::text;
            break;
        case mode::slash:
            if (c != '*' && c != '/')
                return s.found = verdict::settled; // no comment, so no value
            s.at = c == '*' ? mode::block_comment : mode::line_comment;
            break;
        case mode::line_comment:
            if (c == '\n' || c == '\r')
                s.at = mode::plain;
            break;
        case mode::block_comment:
            if (c == '*')
                s.at = mode::block_star;
            break;
        case mode::block_star:
            s.at = c == '/' ? mode::plain : c == '*' ? mode::block_star : mode::block_comment;
            break;
        case mode::plain:
            if (is_blank(c))
                break;
            if (c == '/') {
                s.at = mode::slash;
                break;
            }
            if (!s.started) {
                s.started = true;
                if (c != '{' && c != '[' && c != '"')
                    return s.found = verdict::scalar;
            }
            if (c == '"') {
                s.at = mode::text;
            } else if (c == '{' || c == '[') {
                ++s.depth;
            } else if (c == '}' || c == ']') {
                if (s.depth <= 1)
                    return s.found = verdict::settled;
                --s.depth;
            }
            break;
        }
    }
    return verdict::open;
}

bool msg_splitter::holds_value(const char* text, std::size_t length)
{
    const char* const end = std::find(text, text + length, '\0');
    // Too deep or of too many values to be read, yet whole: handed on unread, so that the receiver refuses it aloud,
    // and no tree of it is built here.
    if (!json_parse_mgr::within_bounds(text, static_cast<std::size_t>(end - text)))
        return true;
    try {
        Json::Reader reader;
        Json::Value value;
        return reader.parse(text, end, value, false);
    } catch (const std::exception&) {
        // Nested too deeply to read, yet whole: handed on, so that the receiver refuses it aloud, as it does when
        // a later marker cuts it off.
        return true;
    }
}

std::size_t msg_splitter::trailing_marker_start(const std::string& piece)
{
    for (std::size_t size = std::min(marker.size() - 1, piece.size() - 1); size > 0; --size) {
        const std::size_t start = piece.size() - size;
        if (piece.compare(start, size, marker.data(), size) == 0 && holds_value(piece.data(), start))
            return size;
    }
    return 0;
}

} // namespace adp
