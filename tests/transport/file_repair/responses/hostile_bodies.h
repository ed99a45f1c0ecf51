#pragma once

#include <cstddef>
#include <fstream>
#include <functional>
#include <string>

// Bodies that a hostile server may send, written piece by piece so that the test never holds them whole.

namespace ozu::test {

/// `head`, then `count` lines that `line` makes from their number, each ended by CR LF, then `tail`.
inline void write_lines(const std::string& path, const std::string& head, std::size_t count,
                        const std::function<std::string(std::size_t)>& line, const std::string& tail)
{
    std::ofstream out(path, std::ios::binary);
    out << head;
    for (std::size_t k = 0; k < count; ++k)
        out << line(k) << "\r\n";
    out << tail;
}

/// What a line of 64 KiB and one byte holds.
inline std::string overlong_line()
{
    return std::string(64 * 1024 + 1, 'a');
}

} // namespace ozu::test
