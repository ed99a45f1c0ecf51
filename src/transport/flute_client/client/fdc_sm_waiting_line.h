#pragma once

#include "transport/flute_client/interface/session_id.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace fdc::sm {

/// What a notice or a call of the delivery client's API concerns, as far as the order of its work goes.
struct concerns
{
    std::vector<std::uint32_t> elements; ///< element handles
    std::vector<const void*> stores;     ///< the stores told of it (`store()`), compared only
    std::vector<std::uint32_t> handles;  ///< of monitors and captures
    std::vector<session_id> sessions;
};

/// The work that waits behind a held completion, in the order it came, with a count of what each waiting piece
/// concerns: later work that concerns any of that waits behind it, and the rest need not. Looking one up costs a
/// logarithm of what waits.
class waiting_line
{
public:
    bool empty() const { return _waiting.empty(); }
    std::size_t size() const { return _waiting.size(); }
    /// Whether waiting work concerns anything of `keys`.
    bool concerns_any(const concerns& keys) const;
    void push(concerns keys, std::function<void()> work);
    /// The first waiting work, taken out of the line: what it concerns waits no more for it.
    std::function<void()> pop();
    void clear();

private:
    template <class Key>
    using counts = std::map<Key, std::size_t>;
    template <class Key>
    static void count(counts<Key>& into, const std::vector<Key>& keys, bool add);
    template <class Key>
    static bool any_of(const counts<Key>& in, const std::vector<Key>& keys);

    struct waiting
    {
        concerns keys;
        std::function<void()> work;
    };
    std::deque<waiting> _waiting;
    counts<std::uint32_t> _elements;
    counts<const void*> _stores;
    counts<std::uint32_t> _handles;
    counts<session_id> _sessions;
};

} // namespace fdc::sm
