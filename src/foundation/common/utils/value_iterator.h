#pragma once

#include <cstddef>
#include <iterator>
#include <type_traits>

namespace ozu {

/// Walks the values of a map in the order of its keys, as a list of them walks: a container that keeps its items under
/// keys of their order shows them through it. `MapIterator` is the map's iterator or const_iterator; `base` gives it
/// back, for the map's own calls.
template <typename MapIterator>
class value_iterator
{
public:
    using iterator_category = std::bidirectional_iterator_tag;
    using reference = decltype((std::declval<MapIterator>()->second));
    using value_type = std::remove_cv_t<std::remove_reference_t<reference>>;
    using difference_type = std::ptrdiff_t;
    using pointer = std::remove_reference_t<reference>*;

    value_iterator() = default;
    explicit value_iterator(MapIterator at) : _at(at) {}
    reference operator*() const { return _at->second; }
    pointer operator->() const { return &_at->second; }
    value_iterator& operator++()
    {
        ++_at;
        return *this;
    }
    value_iterator operator++(int)
    {
        const value_iterator before = *this;
        ++_at;
        return before;
    }
    value_iterator& operator--()
    {
        --_at;
        return *this;
    }
    bool operator==(const value_iterator& other) const { return _at == other._at; }
    bool operator!=(const value_iterator& other) const { return _at != other._at; }
    MapIterator base() const { return _at; }

private:
    MapIterator _at;
};

} // namespace ozu
