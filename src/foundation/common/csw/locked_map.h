#pragma once

#include "foundation/common/csw/mutex.h"

#include <cstddef>
#include <map>
#include <optional>

namespace csw::base {

/// A map with its own leaf lock, held for one step at a time. Values are copied in and out, so no reference into
/// the map outlives the lock.
template <typename Key, typename Value>
class locked_map
{
public:
    using map_type = std::map<Key, Value>;

    /// Replaces an entry of the same key. Returns the entry that the key had, if any.
    std::optional<Value> set(const Key& key, const Value& value)
    {
        const scope_lock lock(_mutex);
        return set_locked(key, value);
    }

    /// As `set`, with `stamp` called on `value` under the lock just before it is stored, so that what the stamp draws
    /// (a number that grows with each call, say) follows the order in which the map takes its entries. The lock stays a
    /// leaf: the stamp takes no other lock.
    template <typename Stamp>
    std::optional<Value> set_stamped(const Key& key, Value& value, Stamp stamp)
    {
        const scope_lock lock(_mutex);
        stamp(value);
        return set_locked(key, value);
    }

    /// Adds the entry unless the key has one, the test and the add as one step against the other calls. True when it
    /// added.
    bool add(const Key& key, const Value& value)
    {
        const scope_lock lock(_mutex);
        return _map.emplace(key, value).second;
    }

    /// As `add`, with `stamp` called on `value` under the lock just before it is added, as `set_stamped` calls it; not
    /// called when the key has an entry.
    template <typename Stamp>
    bool add_stamped(const Key& key, Value& value, Stamp stamp)
    {
        const scope_lock lock(_mutex);
        const auto at = _map.lower_bound(key);
        if (at != _map.end() && !_map.key_comp()(key, at->first))
            return false;
        stamp(value);
        _map.emplace_hint(at, key, value);
        return true;
    }

    std::optional<Value> find(const Key& key) const
    {
        const scope_lock lock(_mutex);
        const auto found = _map.find(key);
        if (found == _map.end())
            return std::nullopt;
        return found->second;
    }

    bool contains(const Key& key) const
    {
        const scope_lock lock(_mutex);
        return _map.count(key) != 0;
    }

    /// True when the key was there.
    bool erase(const Key& key)
    {
        const scope_lock lock(_mutex);
        return _map.erase(key) != 0;
    }

    /// Erases the entry of `key` only while `test` holds for its value, the test and the erase as one step against the
    /// other calls. True when it erased.
    template <typename Test>
    bool erase_if(const Key& key, Test test)
    {
        const scope_lock lock(_mutex);
        const auto found = _map.find(key);
        if (found == _map.end() || !test(static_cast<const Value&>(found->second)))
            return false;
        _map.erase(found);
        return true;
    }

    /// Lets `change` change the value of `key`, if the key has one, as one step against the other calls. True when it
    /// did.
    template <typename Change>
    bool update(const Key& key, Change change)
    {
        const scope_lock lock(_mutex);
        const auto found = _map.find(key);
        if (found == _map.end())
            return false;
        change(found->second);
        return true;
    }

    map_type copy() const
    {
        const scope_lock lock(_mutex);
        return _map;
    }

    std::size_t size() const
    {
        const scope_lock lock(_mutex);
        return _map.size();
    }

private:
    std::optional<Value> set_locked(const Key& key, const Value& value)
    {
        std::optional<Value> previous;
        if (const auto found = _map.find(key); found != _map.end()) {
            previous = found->second;
            found->second = value;
        } else {
            _map.emplace(key, value);
        }
        return previous;
    }

    mutable mutex _mutex;
    map_type _map;
};

} // namespace csw::base
