#pragma once

namespace ozu {

/// Takes `member` out of the set that an index (a map of sets) holds under `key`, and the key with its last member.
/// Costs two look-ups in the index and one in the set; an absent key or member changes nothing.
template <typename Index, typename Key, typename Member>
void erase_from_index(Index& index, const Key& key, const Member& member)
{
    const auto found = index.find(key);
    if (found == index.end())
        return;
    found->second.erase(member);
    if (found->second.empty())
        index.erase(found);
}

} // namespace ozu
