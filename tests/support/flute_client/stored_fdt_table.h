#pragma once

#include "foundation/common/csw/record.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace ozu::test {

/// A location of a stored FDT session of many entries, of one length whatever its number.
inline std::string stored_location(std::size_t n)
{
    char location[32];
    std::snprintf(location, sizeof location, "t/%07zu", n);
    return location;
}

inline std::string le32(std::uint32_t value)
{
    std::string bytes;
    csw::base::record_writer(bytes).u32(value);
    return bytes;
}

inline std::string le64(std::uint64_t value)
{
    std::string bytes;
    csw::base::record_writer(bytes).u64(value);
    return bytes;
}

inline void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

/// Of a stored FDT table of one session whose one entry lies at `stored_location(0)`, of handle `handle` and TOI `toi`:
/// the table with `count` copies of that entry in its place, the nth at `stored_location(n)`, of handle and TOI `n`
/// below those, each as `change` then leaves its bytes, as only a damaged or foreign table holds them.
inline std::string with_copies_of_its_entry(const std::string& table, std::size_t count, std::uint32_t handle,
                                            std::uint32_t toi,
                                            const std::function<void(std::string&, std::size_t)>& change = {})
{
    const std::size_t first = table.find(stored_location(0)) - 16; // past the instance and the location's length
    const std::string entry = table.substr(first, table.size() - 8 - first);
    std::string entries;
    for (std::size_t n = 0; n < count; ++n) {
        std::string copy = entry;
        replace_all(copy, stored_location(0), stored_location(n));
        replace_all(copy, le32(handle), le32(static_cast<std::uint32_t>(handle - n)));
        replace_all(copy, le32(toi), le32(static_cast<std::uint32_t>(toi - n)));
        if (change)
            change(copy, n);
        entries += copy;
    }
    return table.substr(0, first - 8) + le64(count) + entries + table.substr(table.size() - 8);
}

} // namespace ozu::test
