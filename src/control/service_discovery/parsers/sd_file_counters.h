#pragma once

#include <atomic>
#include <cstdint>

/// The numbers of the next files that the parsers store. A parser advances its counter once the file is written; the
/// database persists and restores both, so that no number is used twice.
namespace ozu::sd_file_counters {

inline std::atomic<std::uint32_t> MPDCounter{0};
inline std::atomic<std::uint32_t> ISCounter{0};

} // namespace ozu::sd_file_counters
