#pragma once

#include "services/file_delivery/scheduler/schedule_event.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

namespace ozu {

/// The starts that have been dispatched and not yet stopped, in the order in which they started, indexed by the key
/// that finds and removes them (a session occurrence, a file), by that key and the start's time, and by service in
/// the order they started, so that no look-up walks the list: a timeline of many sessions or files costs each of them
/// a look-up, not a walk, and the starts of one service are found without those of every other. With `ByTime`, the
/// starts of a key are indexed by their times too, for `contains(key, time)`; without, a start costs no entry for it.
template <typename Key, typename Order = std::less<Key>, bool ByTime = false>
class outstanding_events
{
public:
    using key_of = Key (*)(const ScheduleEventData&);

    explicit outstanding_events(key_of key) : _key(key) {}

    /// In the order in which they started.
    const event_list& events() const { return _events; }
    bool empty() const { return _events.empty(); }

    /// `key` is a `Key`, or what `Order` compares with one.
    template <typename Looked>
    bool contains(const Looked& key) const
    {
        return _positions.find(key) != _positions.end();
    }
    /// Whether one with `key` started at `time`.
    template <typename Looked>
    bool contains(const Looked& key, std::uint64_t time) const
    {
        static_assert(ByTime, "the starts are not indexed by time");
        const auto found = _positions.find(key);
        return found != _positions.end() && found->second.times.count(time) != 0;
    }
    bool contains_service(std::int32_t serviceId) const
    {
        const auto first = _services.lower_bound({serviceId, 0});
        return first != _services.end() && first->first.first == serviceId;
    }

    /// The starts of one service, in the order in which they started.
    std::vector<schedule_event_ptr> of_service(std::int32_t serviceId) const
    {
        std::vector<schedule_event_ptr> found;
        for (auto at = _services.lower_bound({serviceId, 0}); at != _services.end() && at->first.first == serviceId;
             ++at)
            found.push_back(*at->second);
        return found;
    }

    void push_back(schedule_event_ptr event)
    {
        const ScheduleEventData& data = *event;
        const auto position = _events.insert(_events.end(), std::move(event));
        const std::uint64_t started = ++_started;
        bucket& entry = _positions[_key(data)];
        entry.positions.push_back({position, started});
        if constexpr (ByTime)
            ++entry.times[data.eventTime];
        _services.emplace(service_key{data.serviceId, started}, position);
    }

    /// Calls `visit` with the first start of each key, once a key, in the order of the keys.
    template <typename Visit>
    void for_each_key(Visit visit) const
    {
        for (const auto& [key, entry] : _positions)
            visit(**entry.positions.front().first);
    }

    /// Removes the first that started with `key`; false when there is none.
    bool remove_first(const Key& key)
    {
        const auto found = _positions.find(key);
        if (found == _positions.end())
            return false;
        erase(found, found->second.positions.front().first);
        return true;
    }

    /// Removes every one that `match` takes, in one walk.
    template <typename Match>
    void remove_if(Match match)
    {
        for (auto position = _events.begin(); position != _events.end();) {
            const auto next = std::next(position);
            if (match(**position))
                erase(_positions.find(_key(**position)), position);
            position = next;
        }
    }

private:
    template <typename Map, typename K>
    static void lower(Map& counts, const K& key)
    {
        const auto found = counts.find(key);
        if (--found->second == 0)
            counts.erase(found);
    }

    /// A start's place, with the number of its start, which orders the starts of a service.
    using placed = std::pair<typename event_list::iterator, std::uint64_t>;
    using service_key = std::pair<std::int32_t, std::uint64_t>; ///< a service, and the number of a start of it
    struct no_times
    {};
    struct bucket
    {
        /// In the order they started: the first leaves at no cost, however many overlapping windows of one file run.
        std::deque<placed> positions;
        std::conditional_t<ByTime, std::map<std::uint64_t, std::size_t>, no_times> times;
    };
    using bucket_map = std::map<Key, bucket, Order>;

    void erase(typename bucket_map::iterator found, typename event_list::iterator position)
    {
        const ScheduleEventData& data = **position;
        auto& positions = found->second.positions;
        // Starts of one key leave mostly in the order they came: the first is found at once.
        const auto entry = std::find_if(positions.begin(), positions.end(),
                                        [&](const placed& start) { return start.first == position; });
        _services.erase(service_key{data.serviceId, entry->second});
        positions.erase(entry);
        if constexpr (ByTime)
            lower(found->second.times, data.eventTime);
        if (positions.empty())
            _positions.erase(found);
        _events.erase(position);
    }

    key_of _key;
    event_list _events;
    bucket_map _positions;
    std::map<service_key, typename event_list::iterator> _services;
    std::uint64_t _started = 0;
};

} // namespace ozu
