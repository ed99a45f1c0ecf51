#pragma once

#include <cstdint>

namespace ozu {

/// The count of failed broadcast captures in a row, kept as "timeout_counter.txt" in the reliable data storage.
/// Its one owner, the capture callback of service discovery, uses it on the update manager's loop alone.
class timeout_counter
{
public:
    /// Reads the file on first use; 0 when it cannot be read or holds no whole count below the largest.
    std::int32_t get();
    /// Stores the count; a failed store leaves it right in memory.
    void update(const std::int32_t& value);

private:
    std::int32_t _value = -1; ///< -1 until loaded
};

} // namespace ozu
