#pragma once

#include "foundation/common/csw/file.h"
#include "foundation/vkosal/md5.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Buffered reading and writing of repair bodies, so that a body of any size passes through a fixed buffer.

namespace ozu::file_repair_io {

/// Reads a file that the caller keeps open, from its position on.
class body_reader
{
public:
    /// Header lines longer than this end the reading of a line with false.
    static constexpr std::size_t longest_line = 64 * 1024;

    explicit body_reader(csw::base::file_handle file);

    /// False at the end of the file or after a read error.
    bool get(char& byte);
    /// Steps back over the byte that the last `get` gave.
    void unget() { --_begin; }

    /// Buffers at least `count` bytes when the file still has them; returns the bytes buffered.
    std::string_view fill(std::size_t count);
    void consume(std::size_t count) { _begin += count; }

    /// Reads exactly `count` bytes into `bytes`; false when the file has fewer.
    bool read_exact(std::uint64_t count, std::string& bytes);

    /// Skips blanks, tabs, CR and LF.
    void skip_whitespace();

    /// One line ended by CR LF, which is not kept. A CR not followed by LF is part of the line. With `unfold`, a
    /// line that is not empty continues after a CR LF followed by a blank or a tab. False when the file ends before
    /// the CR LF or the line grows too long.
    bool read_line(std::string& line, bool unfold);

    /// The bytes taken from the file so far, less those still buffered.
    std::uint64_t position() const { return _consumed_before + _begin; }

    /// A read of the file failed, as opposed to reaching its end.
    bool failed() const { return _failed; }

private:
    bool refill(std::size_t wanted);

    csw::base::file_handle _file;
    std::vector<char> _buffer;
    std::size_t _begin = 0;
    std::size_t _end = 0;
    std::uint64_t _consumed_before = 0;
    bool _at_end = false;
    bool _failed = false;
};

/// Writes to a file that the caller keeps open, and digests exactly the bytes that reached it.
class body_writer
{
public:
    explicit body_writer(csw::base::file_handle file);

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
    /// Set once a write has come short; a failed flush leaves it unset.
    const std::optional<shortfall>& short_write() const { return _short_write; }

private:
    bool drain();

    csw::base::file_handle _file;
    std::string _pending;
    MD5_CTX _md5;
    bool _ok = true;
    std::optional<shortfall> _short_write;
};

} // namespace ozu::file_repair_io
