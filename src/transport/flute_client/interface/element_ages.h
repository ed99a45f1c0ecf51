#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace fdc {

/// How new an element is, from its handle: a higher age is a newer element. Handles are given in the order in which
/// the elements come, and their age is their own order, but for a stored FDT table that a start could not read and
/// that was read later: its elements, of an earlier life, may hold higher handles than those that this life gave
/// before the read. Those are older than every element that this life numbered, and the elements numbered after the
/// read are newer than both. Any thread.
class element_ages
{
public:
    /// The spans of handles, first and last, that this life gave before the read of a stored table whose handles
    /// reach `stored_last`.
    using spans = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    void read_late(spans given_before, std::uint32_t stored_last)
    {
        const std::lock_guard lock(_mutex);
        _given_before = std::move(given_before);
        _stored_last = stored_last;
    }

    std::uint64_t age(std::uint32_t handle) const
    {
        const std::lock_guard lock(_mutex);
        if (_given_before.empty())
            return handle;
        constexpr std::uint64_t life = std::uint64_t{1} << 32;
        if (handle > _stored_last)
            return 2 * life + handle;
        for (const auto& [first, last] : _given_before) {
            if (first <= handle && handle <= last)
                return life + handle;
        }
        return handle;
    }

private:
    mutable std::mutex _mutex;
    spans _given_before;
    std::uint32_t _stored_last = 0;
};

} // namespace fdc
