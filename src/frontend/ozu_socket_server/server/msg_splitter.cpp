#include "frontend/ozu_socket_server/server/msg_splitter.h"

#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/logging/logger.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>

namespace adp {

namespace {

constexpr std::string_view marker = "{\"message";

} // namespace

msg_splitter::msg_splitter() : _logger(csw::logging::get_logger(ozu::log_tag::ozi_tm)) {}

bool msg_splitter::frame_messages(const char* data, const std::uint32_t& length, std::vector<std::string>& messages)
{
    messages.clear();
    if (length == 0)
        return true;

    std::string stream = std::move(_pending);
    _pending.clear();
    const bool appended = !stream.empty();
    stream.append(data, length);
    if (appended)
        OZU_DEBUG(_logger, "Appended message", stream);

    std::size_t piece = 0;
    for (std::size_t next = stream.find(marker, piece + 1); next != std::string::npos;
         next = stream.find(marker, piece + 1)) {
        messages.emplace_back(stream, piece, next - piece);
        piece = next;
    }

    std::string rest = stream.substr(piece);
    if (!holds_value(rest.data(), rest.size())) {
        _pending = std::move(rest);
        return _pending.size() <= max_pending;
    }
    if (const std::size_t held_back = trailing_marker_start(rest)) {
        _pending.assign(rest, rest.size() - held_back, held_back);
        rest.resize(rest.size() - held_back);
    }
    OZU_DEBUG(_logger, "store the message into a list", rest);
    messages.push_back(std::move(rest));
    return true;
}

bool msg_splitter::holds_value(const char* text, std::size_t length)
{
    const char* const end = std::find(text, text + length, '\0');
    try {
        Json::Reader reader;
        Json::Value value;
        return reader.parse(text, end, value, false);
    } catch (const std::exception&) {
        return false; // nested too deeply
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
