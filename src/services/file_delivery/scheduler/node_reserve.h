#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ozu {

/// Empties a value for its next use, keeping what it has allocated. A vector keeps its room only up to `kept_room`
/// elements: a node goes to whichever key comes first, so that the room of the largest value that it ever held would
/// otherwise pass from one entry to another at each filling, and what the map holds would grow with its history.
struct clear_value
{
    static constexpr std::size_t kept_room = 16;

    template <typename T>
    void operator()(T& value) const
    {
        clear(value, 0);
    }

private:
    template <typename T, typename Allocator>
    static void clear(std::vector<T, Allocator>& value, int)
    {
        if (value.capacity() > kept_room)
            std::vector<T, Allocator>().swap(value);
        else
            value.clear();
    }
    template <typename T>
    static auto clear(T& value, int) -> decltype(value.clear(), void())
    {
        value.clear();
    }
    template <typename T>
    static void clear(T& value, long)
    {
        value = T{};
    }
};

/// The nodes of a map that is emptied and filled again whole, kept between the two, so that the filling allocates only
/// for the entries that it holds more than the last time. The nodes are handed out again in the order of their keys,
/// which is the order in which a walk in key order fills the map, so that entries near each other stay near each other.
/// While it is filled, the entry found last is kept, so that a filling that goes through the keys in order, as a
/// timeline's events of one time go through their services, finds each entry at the last one or the next, at no
/// search. One reserve may fill many maps of its type, one after another. What the filling did not take is let go at
/// `release`, after which the map is the caller's again.
template <typename Map>
class node_reserve
{
public:
    /// Fills `map` again in its own nodes, for a reserve that fills that one map: an entry whose key the filling names
    /// again keeps its node, its value emptied as it is first named, and the others go at `release`. No node leaves the
    /// tree or comes back to it, so a filling of the keys of the last one rebalances nothing, and its keys are looked
    /// up in one array, the next after the last one found, or else by a binary search of it, not by a walk of the
    /// tree. `map` is filled and erased from through the reserve alone until `release`.
    void refill(Map& map)
    {
        if (_refilled)
            release(); // a filling that was not released ends here
        _refilled = &map;
        _keys.reserve(map.size());
        _held.reserve(map.size());
        _state.assign(map.size(), untouched);
        for (auto entry = map.begin(); entry != map.end(); ++entry) {
            _keys.push_back(entry->first);
            _held.push_back(entry);
        }
        _filling = true;
        _lastOf = nullptr;
        _lastHeld = none;
    }

    /// The entry of `key` in `map`, put in if there is none, its value made anew.
    typename Map::iterator find_or_add(Map& map, const typename Map::key_type& key)
    {
        if (&map == _refilled)
            return find_or_add_held(map, key);
        const auto less = map.key_comp();
        typename Map::iterator at;
        if (_lastOf == &map && !less(key, _last->first)) {
            if (!less(_last->first, key))
                return _last;
            at = std::next(_last);
            if (at != map.end() && less(at->first, key))
                at = map.lower_bound(key);
        } else {
            at = map.lower_bound(key);
        }
        if (at == map.end() || less(key, at->first))
            at = map.emplace_hint(at, key, typename Map::mapped_type{});
        if (_filling) {
            _last = at;
            _lastOf = &map;
        }
        return at;
    }

    /// Erases an entry of `map`, which a call out of the filling may do.
    void erase(Map& map, typename Map::iterator entry)
    {
        if (&map == _refilled) {
            const std::size_t held = held_index(entry->first);
            if (held != none && _state[held] != erased && _held[held] == entry)
                _state[held] = erased;
        }
        if (_lastOf == &map && _last == entry)
            _lastOf = nullptr;
        map.erase(entry);
    }

    /// Lets go of the nodes that were not taken, and of the room that held them; a map filled again in its own nodes
    /// loses the entries that the filling did not name.
    void release()
    {
        if (_refilled) {
            for (std::size_t held = 0; held < _held.size(); ++held)
                if (_state[held] == untouched)
                    _refilled->erase(_held[held]);
            std::vector<typename Map::key_type>().swap(_keys);
            std::vector<typename Map::iterator>().swap(_held);
            std::vector<std::uint8_t>().swap(_state);
            _refilled = nullptr;
        }
        _filling = false;
        _lastOf = nullptr;
    }

private:
    static constexpr std::size_t none = ~std::size_t{0};
    enum : std::uint8_t
    {
        untouched,
        named,
        erased
    };

    /// The place of `key` among the keys that the refilled map held, or `none`.
    std::size_t held_index(const typename Map::key_type& key) const
    {
        const auto less = typename Map::key_compare();
        const auto at = std::lower_bound(_keys.begin(), _keys.end(), key, less);
        return at == _keys.end() || less(key, *at) ? none : static_cast<std::size_t>(at - _keys.begin());
    }

    typename Map::iterator find_or_add_held(Map& map, const typename Map::key_type& key)
    {
        const auto less = map.key_comp();
        if (_lastOf == &map && !less(key, _last->first) && !less(_last->first, key))
            return _last;
        std::size_t held = none;
        if (_lastHeld != none && _lastHeld + 1 < _keys.size() && !less(key, _keys[_lastHeld + 1]) &&
            !less(_keys[_lastHeld + 1], key))
            held = _lastHeld + 1;
        else
            held = held_index(key);
        typename Map::iterator found;
        if (held != none && _state[held] != erased) {
            found = _held[held];
            if (_state[held] == untouched) {
                clear_value{}(found->second);
                _state[held] = named;
            }
            _lastHeld = held;
        } else {
            // A key that the map did not hold before the filling: put in now, or at an earlier naming.
            found = map.lower_bound(key);
            if (found == map.end() || less(key, found->first))
                found = map.emplace_hint(found, key, typename Map::mapped_type{});
            _lastHeld = none;
        }
        _last = found;
        _lastOf = &map;
        return found;
    }

    bool _filling = false;
    const Map* _lastOf = nullptr; ///< the map of `_last`, while it is filled: a reserve may fill many
    typename Map::iterator _last{};
    // The map filled again in its own nodes, and what it held before the filling, in the order of its keys.
    Map* _refilled = nullptr;
    std::vector<typename Map::key_type> _keys;
    std::vector<typename Map::iterator> _held;
    std::vector<std::uint8_t> _state;
    std::size_t _lastHeld = none; ///< the place among those held of the entry found last, if it was held
};

} // namespace ozu
