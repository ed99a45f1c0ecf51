#pragma once

#include <cstdint>
#include <vector>

namespace ozu {

/// An index over numbered entries that are kept elsewhere: one flat array of slots, each with a tag (a key's hash, or a
/// small key itself) and the numbers of the first and the last entry of that key. Keys are told apart by the tag and,
/// where two keys may share one, by a predicate that the caller passes with each look-up. A look-up reads a slot or a
/// few beside it, so the index takes no block of its own for each key. It keeps at most half of its slots in use and
/// at least an eighth, giving slots back as keys leave.
///
/// A slot handed out is valid until the next `insert` or `erase`. Not locked.
class job_index
{
public:
    static constexpr std::uint32_t none = ~std::uint32_t{0};

    struct slot
    {
        std::uint32_t tag = 0;
        std::uint32_t first = none;
        std::uint32_t last = none;
    };

    /// The slot of `tag` for which `same` holds, or null.
    template <typename Same>
    slot* find(std::uint32_t tag, Same same)
    {
        return const_cast<slot*>(static_cast<const job_index*>(this)->find(tag, same));
    }
    template <typename Same>
    const slot* find(std::uint32_t tag, Same same) const
    {
        if (_slots.empty()) {
            return nullptr;
        }
        for (std::size_t at = home(tag);; at = (at + 1) & mask()) {
            const slot& each = _slots[at];
            if (each.first == none) {
                return nullptr;
            }
            if (each.tag == tag && same(each)) {
                return &each;
            }
        }
    }

    /// A new slot of `tag`, for a key that is not in the index yet; the caller fills in its entries.
    slot& insert(std::uint32_t tag)
    {
        if ((_used + 1) * 2 > _slots.size()) {
            resize(_slots.empty() ? smallest : _slots.size() * 2);
        }
        ++_used;
        std::size_t at = home(tag);
        while (_slots[at].first != none) {
            at = (at + 1) & mask();
        }
        _slots[at].tag = tag;
        return _slots[at];
    }

    /// Takes out `leaving`, a slot of this index, moving back the slots that had probed past it.
    void erase(slot& leaving)
    {
        std::size_t hole = static_cast<std::size_t>(&leaving - _slots.data());
        for (std::size_t at = (hole + 1) & mask(); _slots[at].first != none; at = (at + 1) & mask()) {
            // A slot may fill the hole when its home does not lie after the hole on its way to it.
            const std::size_t wanted = home(_slots[at].tag);
            if (((at - wanted) & mask()) >= ((at - hole) & mask())) {
                _slots[hole] = _slots[at];
                hole = at;
            }
        }
        _slots[hole] = slot{};
        --_used;
        if (_slots.size() > smallest && _used * 8 < _slots.size()) {
            resize(_slots.size() / 2);
        }
    }

    std::size_t size() const { return _used; }

private:
    static constexpr std::size_t smallest = 8;

    std::size_t mask() const { return _slots.size() - 1; }
    std::size_t home(std::uint32_t tag) const
    {
        return static_cast<std::size_t>((std::uint64_t{tag} * 0x9E3779B97F4A7C15ULL) >> 32) & mask();
    }

    void resize(std::size_t count)
    {
        std::vector<slot> old(count);
        old.swap(_slots);
        for (const slot& each : old) {
            if (each.first == none) {
                continue;
            }
            std::size_t at = home(each.tag);
            while (_slots[at].first != none) {
                at = (at + 1) & mask();
            }
            _slots[at] = each;
        }
    }

    std::vector<slot> _slots;
    std::size_t _used = 0;
};

} // namespace ozu
