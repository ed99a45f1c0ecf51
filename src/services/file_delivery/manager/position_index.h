#pragma once

#include <cstdint>

namespace ozu {

/// Takes the position `at` out of those of `key` in an index of sets of positions, and the key with its last one.
template <typename Index, typename Key>
void erase_position(Index& index, const Key& key, std::uint64_t at)
{
    const auto found = index.find(key);
    if (found == index.end())
        return;
    found->second.erase(at);
    if (found->second.empty())
        index.erase(found);
}

} // namespace ozu
