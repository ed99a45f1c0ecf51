#pragma once

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace ozu::test {

/// Of a server's log lines as `capturing_log::messages` gives them, those that say it cut a client off for its pace.
inline std::vector<std::string> cut_off_lines(const std::vector<std::string>& messages)
{
    std::vector<std::string> cut;
    for (const std::string& line : messages)
        if (line.find("[ERROR] HTTP client ") == 0 && line.find(", its connection is closed") != std::string::npos)
            cut.push_back(line);
    return cut;
}

/// Whether `line` says that a client was cut off for having taken nothing for `stall`, or for having taken less than
/// `rate` bytes a second of a response once `stall` had passed. A client that stops reading is cut off by one or the
/// other: which comes first depends on how much the kernel's queues still took after it stopped, and either says
/// what the server promises.
inline bool cut_off_for_its_pace(const std::string& line, std::chrono::milliseconds stall, std::uint64_t rate)
{
    const std::regex either("\\[ERROR\\] HTTP client (read nothing for " + std::to_string(stall.count()) +
                            " ms|took [0-9]+ bytes of a response in ([0-9]+) ms, less than " + std::to_string(rate) +
                            " bytes a second), its connection is closed");
    std::smatch parts;
    if (!std::regex_match(line, parts, either))
        return false;
    return !parts[2].matched || std::stoll(parts[2].str()) >= stall.count();
}

} // namespace ozu::test
