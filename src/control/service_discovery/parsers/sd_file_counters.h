#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>

/// The numbers of the next files that the parsers store. A parser advances its counter once the file is written; the
/// database persists and restores both, and sets both to 0 when it is built, as a new process has them.
namespace ozu::sd_file_counters {

inline std::atomic<std::uint32_t> MPDCounter{0};
inline std::atomic<std::uint32_t> ISCounter{0};

/// How the parsers name their files in the service discovery folder: the prefix, the number, the suffix.
inline constexpr std::string_view mpd_prefix = "mpd_";
inline constexpr std::string_view mpd_suffix = ".mpd";
inline constexpr std::string_view segment_prefix = "initSeg_";
inline constexpr std::string_view segment_suffix = ".is";

/// Whether `name` is one that the parsers give: a prefix, one or more digits and its suffix.
inline bool is_numbered_file_name(std::string_view name)
{
    for (const auto& [prefix, suffix] :
         {std::pair(mpd_prefix, mpd_suffix), std::pair(segment_prefix, segment_suffix)}) {
        if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
            name.substr(name.size() - suffix.size()) != suffix)
            continue;
        const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (digits.find_first_not_of("0123456789") == std::string_view::npos)
            return true;
    }
    return false;
}

} // namespace ozu::sd_file_counters
