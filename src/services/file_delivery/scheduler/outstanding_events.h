#pragma once

#include "services/file_delivery/scheduler/schedule_event.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ozu {

/// The starts that have been dispatched and not yet stopped, in the order in which they started, indexed by the key
/// that finds and removes them (a session occurrence, a file), by that key and the start's time, and by service in
/// the order they started, so that no look-up walks the list: a timeline of many sessions or files costs each of them
/// a look-up, not a walk, and the starts of one service are found without those of every other, side by side in
/// memory. With `ByTime`, the starts of a key are indexed by their times too, for `contains(key, time)`; without, a
/// start costs no entry for it.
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
    bool contains_service(std::int32_t serviceId) const { return _services.count(serviceId) != 0; }

    /// The starts of one service, in the order in which they started: a look-up, and a read of its starts one after
    /// another.
    std::vector<schedule_event_ptr> of_service(std::int32_t serviceId) const
    {
        std::vector<schedule_event_ptr> found;
        const auto starts = _services.find(serviceId);
        if (starts == _services.end())
            return found;
        found.reserve(starts->second.live);
        for (const service_slot& slot : starts->second.slots) {
            if (slot.event)
                found.push_back(slot.event);
        }
        return found;
    }
    /// Calls `visit` with the record of each start of one service that runs when it is called, in the order in which
    /// they started. `visit` may add or remove starts: a start that it removes is not visited after, nor one that it
    /// adds. The record that it is given lasts until it returns.
    template <typename Visit>
    void visit_of_service(std::int32_t serviceId, Visit visit) const
    {
        walk_of_service(serviceId, [&](const service_starts&, const service_slot& slot) {
            const schedule_event_ptr event = slot.event;
            visit(*event);
        });
    }
    /// Calls `visit` with the URI and MD5 of the file of each start of one service that runs when it is called, as
    /// `visit_of_service` does: a look-up, and a read of the service's slots and of its files' texts, each kept side by
    /// side, with no record read. The texts that it is given are copies, which last until it returns.
    template <typename Visit>
    void visit_files_of_service(std::int32_t serviceId, Visit visit) const
    {
        std::string uri;
        std::string md5;
        walk_of_service(serviceId, [&](const service_starts& held, const service_slot& slot) {
            uri.assign(held.bytes, slot.text.offset, slot.text.uri);
            if (slot.text.md5 != 0 || !md5.empty()) // most files have none
                md5.assign(held.bytes, slot.text.offset + slot.text.uri, slot.text.md5);
            visit(uri, md5);
        });
    }

    void push_back(schedule_event_ptr event)
    {
        ++_changes;
        const ScheduleEventData& data = *event;
        const std::uint64_t started = ++_started;
        service_starts& starts = _services[data.serviceId];
        starts.slots.push_back({started, event, starts.hold(data.file)});
        ++starts.live;
        const auto position = _events.insert(_events.end(), std::move(event));
        bucket& entry = _positions[_key(data)];
        entry.positions.push_back({position, started});
        if constexpr (ByTime)
            ++entry.times[data.eventTime];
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
    /// Where the texts of a start's file are among those of its service: its URI from `offset`, and its MD5 after it.
    struct text_span
    {
        std::size_t offset = 0;
        std::uint32_t uri = 0; ///< a schedule document's bound keeps its texts far below 4 GiB
        std::uint32_t md5 = 0;
    };
    /// A start among those of its service, with where its file's texts are, which a replay of the service's files reads
    /// beside each other. The texts of a running start's record stay as they are until it stops.
    struct service_slot
    {
        std::uint64_t started;
        schedule_event_ptr event; ///< empty once it has stopped
        text_span text;
    };
    /// The starts of one service by their numbers, in the order they started: one that leaves leaves a gap, found by
    /// its number in a binary search, and the gaps are closed once they outnumber the starts, at a cost that the
    /// starts that left have paid for. Once few starts are left of many, the memory goes back as well. The texts of
    /// the files that the starts name are kept once a file, one after another in one buffer, however many of its
    /// windows run; those of files that no start names any more are closed up in the same way. A service without
    /// starts has no entry.
    /// What this costs: 40 bytes a start (its slot), and for each running file a node of `texts` (some 80 bytes) and a
    /// copy of its URI and MD5 in `bytes`, beside the shared texts of its record, which `_files` of the scheduler keeps
    /// as well. The texts of a running file are thus held twice, and until dead bytes outnumber the live ones, with the
    /// string's own growth, the copy can take up to twice their size: some 3 x (URI + MD5) + 80 bytes a running file.
    struct service_starts
    {
        /// A file's texts in `bytes`, and how many starts name them.
        struct held_text
        {
            text_span span;
            std::size_t starts = 0;
        };

        std::vector<service_slot> slots;
        std::size_t live = 0;
        std::string bytes;
        std::size_t dead_bytes = 0;             ///< of files that no start names
        std::map<const void*, held_text> texts; ///< by the file's shared texts

        /// The place of the first slot of a start numbered `started` or later.
        std::size_t position_of(std::uint64_t started) const
        {
            return static_cast<std::size_t>(std::lower_bound(slots.begin(), slots.end(), started,
                                                             [](const service_slot& entry, std::uint64_t number) {
                                                                 return entry.started < number;
                                                             }) -
                                            slots.begin());
        }

        /// Where a new start's file's texts are, kept if no other start names them.
        text_span hold(const file_texts& file)
        {
            if (!file.identity())
                return {};
            held_text& held = texts[file.identity()];
            if (held.starts++ == 0) {
                held.span = {bytes.size(), static_cast<std::uint32_t>(file.uri().size()),
                             static_cast<std::uint32_t>(file.md5().size())};
                bytes.append(file.uri()).append(file.md5());
            }
            return held.span;
        }

        void erase(std::uint64_t started, const file_texts& file)
        {
            const auto slot = slots.begin() + static_cast<std::ptrdiff_t>(position_of(started));
            *slot = {started, nullptr, {}};
            --live;
            if (file.identity()) {
                const auto held = texts.find(file.identity());
                if (--held->second.starts == 0) {
                    dead_bytes += held->second.span.uri + held->second.span.md5;
                    texts.erase(held);
                }
            }
            if (slots.size() > 2 * live)
                slots.erase(
                    std::remove_if(slots.begin(), slots.end(), [](const service_slot& entry) { return !entry.event; }),
                    slots.end());
            if (slots.size() < slots.capacity() / 4)
                slots.shrink_to_fit();
            if (dead_bytes > bytes.size() / 2)
                close_texts();
        }

        /// Moves the texts that starts name together, in the order in which their first starts started, and their
        /// starts' spans with them.
        void close_texts()
        {
            static constexpr std::size_t unplaced = static_cast<std::size_t>(-1);
            std::string kept;
            kept.reserve(bytes.size() - dead_bytes);
            for (auto& [identity, held] : texts)
                held.span.offset = unplaced;
            // Each running slot still has its file's old span: the first that names a file moves its texts.
            for (service_slot& slot : slots) {
                if (!slot.event || !slot.event->file.identity())
                    continue;
                text_span& span = texts.at(slot.event->file.identity()).span;
                if (span.offset == unplaced) {
                    span.offset = kept.size();
                    kept.append(bytes, slot.text.offset, slot.text.uri + slot.text.md5);
                }
                slot.text = span;
            }
            bytes.swap(kept);
            dead_bytes = 0;
        }
    };

    /// Calls `take` with each slot of one service's starts that runs when it is reached, by start number, up to the
    /// last start made before the walk. `take` may add or remove starts: the slots may move, and the next is then
    /// found again by its number.
    template <typename Take>
    void walk_of_service(std::int32_t serviceId, Take take) const
    {
        const std::uint64_t changes = _changes;
        const std::uint64_t last = _started;
        auto starts = _services.find(serviceId);
        for (std::size_t at = 0; starts != _services.end() && at < starts->second.slots.size();) {
            const service_starts& held = starts->second;
            const service_slot& slot = held.slots[at];
            if (slot.started > last)
                break;
            if (!slot.event) {
                ++at;
                continue;
            }
            const std::uint64_t next = slot.started + 1;
            take(held, slot);
            if (_changes == changes) {
                ++at;
                continue;
            }
            starts = _services.find(serviceId);
            if (starts != _services.end())
                at = starts->second.position_of(next);
        }
    }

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
        ++_changes;
        const ScheduleEventData& data = **position;
        auto& positions = found->second.positions;
        // Starts of one key leave mostly in the order they came: the first is found at once.
        const auto entry = std::find_if(positions.begin(), positions.end(),
                                        [&](const placed& start) { return start.first == position; });
        const auto starts = _services.find(data.serviceId);
        starts->second.erase(entry->second, data.file);
        if (starts->second.live == 0)
            _services.erase(starts);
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
    std::map<std::int32_t, service_starts> _services;
    std::uint64_t _started = 0;
    std::uint64_t _changes = 0; ///< a start added or removed, which a visit of a service's starts checks for
};

} // namespace ozu
