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
    /// has grown past `max_pending`. A read costs time in proportion to its own bytes, not to the text that waits, so
    /// that a client trickling a long text holds up no other.
    bool frame_messages(const char* data, const std::uint32_t& length, std::vector<std::string>& messages);

    const std::string& pending() const { return _pending; }

private:
    /// What the bytes read so far say of the waiting text's first value.
    enum class verdict
    {
        open,    ///< only more bytes can tell
        settled, ///< closed, cut off by a NUL or broken: what follows cannot change whether it reads
        scalar,  ///< neither an object, an array nor a text; the JSON reader judges it at each read
    };

    /// How far the waiting text has been read for the end of its first value. Kept between reads, so that each byte
    /// is looked at once however slowly a long text arrives; the reader's rules for texts and comments are followed.
    struct value_scan
    {
        enum class mode : std::uint8_t
        {
            plain,
            text,
            escape,
            slash,
            line_comment,
            block_comment,
            block_star,
        };

        std::size_t scanned = 0;
        std::size_t depth = 0;
        mode at = mode::plain;
        bool started = false;
        verdict found = verdict::open;
    };

    /// Reads the waiting text on from where the last read stopped.
    verdict scan();
    /// Hands the waiting text on as one message, keeping back a beginning of the next marker behind its value.
    void deliver(std::vector<std::string>& messages);

    /// Whether a JSON value can be read from the start of the text, up to its first NUL, or one that the reader
    /// finds nested too deeply. Only a text whose first value has closed, or that a NUL cuts off, is asked.
    static bool holds_value(const char* text, std::size_t length);
    /// How many bytes at the end of `piece` begin a marker, after a whole value; 0 when none do.
    static std::size_t trailing_marker_start(const std::string& piece);

    std::string _pending;
    value_scan _scan;
    bool _holds_none = false; ///< the waiting text can never begin with a value; only a marker ends it
    csw::logging::logger_iface* const _logger;
};

} // namespace adp
