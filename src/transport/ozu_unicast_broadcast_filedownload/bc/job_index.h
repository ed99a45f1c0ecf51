#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace ozu {

/// An index over numbered entries that are kept elsewhere: one flat array of slots, each with a tag (a key's hash, or a
/// small key itself) and the numbers of the first and the last entry of that key. Keys are told apart by the tag and,
/// where two keys may share one, by a predicate that the caller passes with each look-up. A look-up reads a slot or a
/// few beside it, so the index takes no block of its own for each key. It keeps at most half of its slots in use and
/// at least an eighth, giving slots back as keys leave.
///
/// A tag's slot is placed by the tag mixed with a seed, and a text's tag is best made by `hashed` under the same seed:
/// keys picked without the seed then spread over the slots like any others, whatever their values.
///
/// A slot handed out is valid until the next `reserve`, `insert` or `erase`. Not locked.
class job_index
{
public:
    static constexpr std::uint32_t none = ~std::uint32_t{0};

    /// `seed` is best drawn from the system's random source, once for the owner's indices.
    explicit job_index(std::uint64_t seed = 0) : _seed(seed) {}

    /// `value` and `seed` mixed through every bit of the result.
    static std::uint64_t mixed(std::uint64_t value, std::uint64_t seed)
    {
        std::uint64_t x = value ^ seed;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
        return x ^ (x >> 31);
    }
    /// `text` under `seed`, eight bytes at a step, each mixed into all that went before.
    static std::uint64_t hashed(std::string_view text, std::uint64_t seed)
    {
        std::uint64_t hash = mixed(text.size(), seed);
        for (std::size_t at = 0; at < text.size(); at += sizeof(std::uint64_t)) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + at, std::min(sizeof word, text.size() - at));
            hash = mixed(word, hash);
        }
        return hash;
    }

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

    /// Makes room for one more key, so that the `insert` after it takes nothing. Throws `std::bad_alloc`, leaving
    /// the index as it was.
    void reserve()
    {
        if ((_used + 1) * 2 > _slots.size()) {
            resize(_slots.empty() ? smallest : _slots.size() * 2);
        }
    }

    /// A new slot of `tag`, for a key that is not in the index yet; the caller fills in its entries. Throws only
    /// where no `reserve` came before it.
    slot& insert(std::uint32_t tag)
    {
        reserve();
        ++_used;
        std::size_t at = home(tag);
        while (_slots[at].first != none) {
            at = (at + 1) & mask();
        }
        _slots[at].tag = tag;
        return _slots[at];
    }

    /// Takes out `leaving`, a slot of this index, moving back the slots that had probed past it. Throws nothing: a
    /// smaller table that cannot be had is done without.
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
            try {
                resize(_slots.size() / 2);
            } catch (const std::bad_alloc&) {
                // The larger table serves as well.
            }
        }
    }

    /// Names `to` in every slot that named `from`: a walk of every slot, for an entry that its key no longer finds.
    void renumber(std::uint32_t from, std::uint32_t to)
    {
        for (slot& each : _slots) {
            if (each.first == from) {
                each.first = to;
            }
            if (each.last == from) {
                each.last = to;
            }
        }
    }

    std::size_t size() const { return _used; }

private:
    static constexpr std::size_t smallest = 8;

    std::size_t mask() const { return _slots.size() - 1; }
    std::size_t home(std::uint32_t tag) const { return static_cast<std::size_t>(mixed(tag, _seed) >> 32) & mask(); }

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

    std::uint64_t _seed;
    std::vector<slot> _slots;
    std::size_t _used = 0;
};

} // namespace ozu
