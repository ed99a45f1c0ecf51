#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace csw::logging {
class logger_iface;
}

namespace adp {

/// Cuts one connection's byte stream into message texts. Every message begins with `{"message`; nothing else
/// frames them. Used on the transport's thread alone.
class msg_splitter
{
public:
    /// The unfinished text that a connection may leave behind. A client that passes it is closed.
    static constexpr std::size_t max_pending = std::size_t{1} << 20;

    msg_splitter();

    /// Fills `messages` with the texts that the bytes of one read finish, in stream order: each piece up to the next
    /// marker, and the last piece once it holds a whole JSON value. The rest waits for the next read, and so does a
    /// beginning of the marker that follows a whole value. False, with the texts before it, when the waiting text
    /// has grown past `max_pending`.
    bool frame_messages(const char* data, const std::uint32_t& length, std::vector<std::string>& messages);

    const std::string& pending() const { return _pending; }

private:
    /// Whether a JSON value can be read from the start of the text, up to its first NUL.
    static bool holds_value(const char* text, std::size_t length);
    /// How many bytes at the end of `piece` begin a marker, after a whole value; 0 when none do.
    static std::size_t trailing_marker_start(const std::string& piece);

    std::string _pending;
    csw::logging::logger_iface* const _logger;
};

} // namespace adp
