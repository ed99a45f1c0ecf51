#pragma once

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/vkosal/md5.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fdc {
class pair_writes;
}

// Buffered reading and writing of repair bodies, so that a body of any size passes through a fixed buffer.

namespace ozu::file_repair_io {

/// A header, of a body or of one of its parts, of more lines or bytes than these is refused as malformed.
inline constexpr std::size_t most_header_lines = 64;
inline constexpr std::size_t most_header_bytes = 64 * 1024;

/// A boundary has 1 to this many characters (RFC 2046), none of them a control character.
inline constexpr std::size_t longest_boundary = 70;

/// Whether `boundary` can be one; false, after an ERROR line that `refused` begins, when it cannot.
bool acceptable_boundary(const csw::logging::logger_iface* logger, std::string_view boundary, const char* refused);

/// What a line of a multipart body is, by its delimiter: "--" and the boundary at its start, then "--" for the
/// closing delimiter, then blanks and tabs alone (RFC 2046).
enum class line_kind
{
    other,
    delimiter,
    closing,
};

/// Tells a delimiter line from any other one byte at a time, so that a line is judged in the one pass that reads it.
class delimiter_matcher
{
public:
    /// `delimiter` is "--" and the boundary; it must outlive the matcher.
    explicit delimiter_matcher(std::string_view delimiter) : _delimiter(delimiter) {}

    void feed(char byte);
    void feed(std::string_view bytes);
    /// No byte fed from now on can make the line a delimiter line.
    bool settled() const;
    /// What the bytes fed since the last `reset` make.
    line_kind kind() const;
    void reset();

private:
    enum class state
    {
        prefix,  ///< matching the delimiter
        dashes,  ///< after it, up to two hyphens
        padding, ///< blanks and tabs
        other,
    };

    std::string_view _delimiter;
    std::size_t _matched = 0;
    std::size_t _dashes = 0;
    state _state = state::prefix;
};

/// `text` from outside, fit to stand in a log line: at most 128 bytes of it, each control byte as "?", followed by
/// the length of the whole when it was cut.
std::string quoted(std::string_view text);

/// Logs the first few lines of one kind of fault that one body holds, each quoted, and on destruction how many more
/// there were: a body of any number of such lines costs at most four log lines.
class fault_lines
{
public:
    static constexpr std::size_t logged = 3;

    /// Each line logged reads `before`, the quoted line and `after`.
    fault_lines(const csw::logging::logger_iface* logger, const char* before, const char* after = "");
    ~fault_lines();
    fault_lines(const fault_lines&) = delete;
    fault_lines& operator=(const fault_lines&) = delete;

    void add(std::string_view line);

private:
    const csw::logging::logger_iface* const _logger;
    const char* const _before;
    const char* const _after;
    std::size_t _count = 0;
};

/// Reads a file that the caller keeps open, from its position on.
class body_reader
{
public:
    /// Header lines longer than this end the reading of a line with false.
    static constexpr std::size_t longest_line = 64 * 1024;

    explicit body_reader(csw::base::file_handle file);

    /// False at the end of the file or after a read error.
    bool get(char& byte)
    {
        if (_begin == _end && !refill(1))
            return false;
        byte = _buffer[_begin++];
        return true;
    }
    /// Steps back over the byte that the last `get` gave.
    void unget() { --_begin; }

    /// Buffers at least `count` bytes when the file still has them; returns the bytes buffered.
    std::string_view fill(std::size_t count)
    {
        if (_end - _begin < count)
            refill(std::min(count, _buffer.size() - 1));
        return std::string_view(_buffer.data() + _begin, _end - _begin);
    }
    void consume(std::size_t count) { _begin += count; }

    /// Skips blanks, tabs, CR and LF.
    void skip_whitespace();

    /// One line ended by CR LF, which is not kept. A CR not followed by LF is part of the line. With `unfold`, a
    /// line that is not empty continues after a CR LF followed by a blank or a tab. False when the file ends before
    /// the CR LF or the line grows too long, which `too_long` then tells.
    bool read_line(std::string& line, bool unfold);

    /// One line ended by CR LF, never unfolded, judged by `delimiter` ("--" and the boundary) as it is read. `head`,
    /// unless null, keeps its first `longest_line` bytes; a longer line is read to its end all the same, and
    /// `too_long` tells of it. Empty when the file ends before the CR LF.
    std::optional<line_kind> read_delimiter_line(std::string_view delimiter, std::string* head);

    /// Passes over the lines that are no delimiter lines, each after the white space before it, however long, and
    /// tells the kind of the delimiter line that ends them, or nothing at the end of the file. `passed` grows by the
    /// lines passed over.
    std::optional<line_kind> skip_to_delimiter(std::string_view delimiter, std::size_t& passed);

    /// The last `read_line` or `read_delimiter_line` met a line longer than `longest_line`.
    bool too_long() const { return _too_long; }

    /// The bytes taken from the file so far, less those still buffered.
    std::uint64_t position() const { return _consumed_before + _begin; }

    /// A read of the file failed, as opposed to reaching its end.
    bool failed() const { return _failed; }

private:
    bool refill(std::size_t wanted);
    /// Consumes and returns the buffered bytes up to the next CR, refilling first when nothing is buffered; empty at
    /// a CR or at the end of the file.
    std::string_view take_to_cr();

    csw::base::file_handle _file;
    std::vector<char> _buffer;
    std::size_t _begin = 0;
    std::size_t _end = 0;
    std::uint64_t _consumed_before = 0;
    bool _at_end = false;
    bool _failed = false;
    bool _too_long = false;
    std::size_t _length = 0; ///< of the line that `read_delimiter_line` reads
};

/// Writes to a file that the caller keeps open, and digests exactly the bytes that reached it. Given the guard of a
/// lent pair that the file belongs to, each write goes in, and is flushed, under its hold, 64 KiB at most under one,
/// and fails once the lender took the pair back; the guard must outlive the writer.
class body_writer
{
public:
    explicit body_writer(csw::base::file_handle file, const fdc::pair_writes* guard = nullptr);

    /// False, and nothing more is written, once a write has failed or been short.
    bool write(std::string_view bytes);

    /// Writes what is buffered and flushes the file; false when anything failed.
    bool finish();

    /// The MD5 of what was written, as 32 lower-case hexadecimal digits. After `finish`.
    std::string md5_hex();

    /// The bytes of the write that came short, and how many of them the file took.
    struct shortfall
    {
        std::uint64_t wanted = 0;
        std::uint64_t written = 0;
    };
    /// Set once a write has come short; a failed flush, or a write that the lender refused, leaves it unset.
    const std::optional<shortfall>& short_write() const { return _short_write; }
    /// The writes failed because the lender has taken the pair back: nothing went in from then on.
    bool taken_back() const { return _taken_back; }

private:
    bool drain();

    csw::base::file_handle _file;
    const fdc::pair_writes* const _guard;
    std::string _pending;
    MD5_CTX _md5;
    bool _ok = true;
    bool _taken_back = false;
    std::optional<shortfall> _short_write;
};

} // namespace ozu::file_repair_io
