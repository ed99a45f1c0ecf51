#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

namespace ozu {

/// The TMGIs of a session, in ascending order, each once: a set kept as a sorted array, at 8 bytes an entry where a
/// tree of nodes takes 48. One SDP of an announcement may list millions, and its service and its download description
/// each hold them too.
///
/// Adding a TMGI above all that it holds costs a constant; adding one below them moves those above it, so a list that
/// comes in any order goes in through `insert(first, last)`, which sorts what it adds once.
class tmgi_set
{
public:
    using value_type = std::uint64_t;
    using size_type = std::size_t;
    using const_iterator = std::vector<std::uint64_t>::const_iterator;
    using iterator = const_iterator;

    tmgi_set() = default;
    tmgi_set(std::initializer_list<std::uint64_t> values) { insert(values.begin(), values.end()); }
    /// For those who have their TMGIs in a standard set.
    tmgi_set(const std::set<std::uint64_t>& values) : _values(values.begin(), values.end()) {}
    template <typename Iterator>
    tmgi_set(Iterator first, Iterator last)
    {
        insert(first, last);
    }

    const_iterator begin() const { return _values.begin(); }
    const_iterator end() const { return _values.end(); }
    size_type size() const { return _values.size(); }
    bool empty() const { return _values.empty(); }

    const_iterator find(std::uint64_t tmgi) const
    {
        const auto at = std::lower_bound(_values.begin(), _values.end(), tmgi);
        return at != _values.end() && *at == tmgi ? at : _values.end();
    }
    size_type count(std::uint64_t tmgi) const { return find(tmgi) != end() ? 1 : 0; }

    /// As a set's: where the TMGI stands, and whether it is new.
    std::pair<const_iterator, bool> insert(std::uint64_t tmgi)
    {
        if (_values.empty() || tmgi > _values.back()) {
            _values.push_back(tmgi);
            return {std::prev(_values.end()), true};
        }
        const auto at = std::lower_bound(_values.begin(), _values.end(), tmgi);
        if (*at == tmgi)
            return {at, false};
        return {_values.insert(at, tmgi), true};
    }
    /// The hint is not needed.
    const_iterator insert(const_iterator /*hint*/, std::uint64_t tmgi) { return insert(tmgi).first; }

    /// Adds them all, in whatever order, at the cost of one sort of what they add.
    template <typename Iterator>
    void insert(Iterator first, Iterator last)
    {
        const auto held = static_cast<std::ptrdiff_t>(_values.size());
        _values.insert(_values.end(), first, last);
        const auto added = _values.begin() + held;
        if (added == _values.end())
            return;
        // Strictly ascending, and above all that was held: as a sorted list from a stored file or another set comes.
        if (std::adjacent_find(added, _values.end(), std::greater_equal<>()) == _values.end() &&
            (held == 0 || *std::prev(added) < *added))
            return;
        std::sort(added, _values.end());
        std::inplace_merge(_values.begin(), added, _values.end());
        _values.erase(std::unique(_values.begin(), _values.end()), _values.end());
    }

    size_type erase(std::uint64_t tmgi)
    {
        const auto at = find(tmgi);
        if (at == _values.end())
            return 0;
        _values.erase(at);
        return 1;
    }
    void clear() { _values.clear(); }

    friend bool operator==(const tmgi_set& a, const tmgi_set& b) { return a._values == b._values; }
    friend bool operator!=(const tmgi_set& a, const tmgi_set& b) { return !(a == b); }
    friend bool operator==(const tmgi_set& a, const std::set<std::uint64_t>& b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator!=(const tmgi_set& a, const std::set<std::uint64_t>& b) { return !(a == b); }

private:
    std::vector<std::uint64_t> _values;
};

} // namespace ozu
