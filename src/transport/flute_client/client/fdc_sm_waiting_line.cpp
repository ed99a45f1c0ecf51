/*
 * Keeps deferred work in arrival order beside four tallies of the keys it names; push raises them
 * and pop lowers them by the same keys, so a lookup never walks the queue.
 */
#include "transport/flute_client/client/fdc_sm_waiting_line.h"

#include <algorithm>

namespace fdc::sm {

template <class Key>
void waiting_line::count(counts<Key>& into, const std::vector<Key>& keys, bool add)
{
    for (const Key& key : keys) {
        if (add) {
            ++into[key];
            continue;
        }
        const auto found = into.find(key);
        // A count that reaches 0 must leave the map, as any_of tests presence alone. A key pushed
        // twice stands at 1 after the first pop and still matches.
        if (found != into.end() && --found->second == 0)
            into.erase(found);
    }
}

template <class Key>
bool waiting_line::any_of(const counts<Key>& in, const std::vector<Key>& keys)
{
    return std::any_of(keys.begin(), keys.end(), [&](const Key& key) { return in.count(key) != 0; });
}

bool waiting_line::concerns_any(const concerns& keys) const
{
    return any_of(_elements, keys.elements) || any_of(_stores, keys.stores) || any_of(_handles, keys.handles) ||
           any_of(_sessions, keys.sessions);
}

void waiting_line::push(concerns keys, std::function<void()> work)
{
    // Counting comes before the move below, which takes the vectors' contents.
    count(_elements, keys.elements, true);
    count(_stores, keys.stores, true);
    count(_handles, keys.handles, true);
    count(_sessions, keys.sessions, true);
    _waiting.push_back({std::move(keys), std::move(work)});
}

std::function<void()> waiting_line::pop()
{
    // The line must not be empty here: front() on an empty deque is undefined.
    waiting first = std::move(_waiting.front());
    _waiting.pop_front();
    count(_elements, first.keys.elements, false);
    count(_stores, first.keys.stores, false);
    count(_handles, first.keys.handles, false);
    count(_sessions, first.keys.sessions, false);
    return std::move(first.work);
}

void waiting_line::clear()
{
    // Queue and tallies empty together; leftover counts would match work that is gone.
    _waiting.clear();
    _elements.clear();
    _stores.clear();
    _handles.clear();
    _sessions.clear();
}

} // namespace fdc::sm
