/*
 * Keeps maps from entry hash and from session to the waiting and running reports, in step with the
 * service's queues. `rr_queues` owns the index and gives each queue a pointer to it and a number;
 * the queues pass arrivals and departures on to `entered` and `left`. A report's first arrival
 * fills the maps and its last departure clears them, as the per-queue counts in `_held` tell.
 * `listed` and `forget` follow the entries that a held report gains or loses in between.
 */
#include "services/reception_reporting/rr_waiting_index.h"

#include "services/reception_reporting/rr_parser_receptionReportRequest.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace ozu {

namespace {

/// The two queues that the index holds, by their place in `held_report::places`; -1 for another.
int place_of(std::int32_t queue)
{
    // `left` reads the other queue's count as `places[1 - place]` and `queue_of` tests place 0
    // first, so the two values must stay 0 and 1.
    return queue == WAIT_OFFSET_EXPIRTY ? 0 : queue == ACTIVE_REPORT ? 1 : -1;
}

} // namespace

void rr_report_queue::tell_entered(const value_type& report, key_type key)
{
    _index->entered(report, _number, key);
}

void rr_report_queue::tell_left(const value_type& report, key_type key) noexcept
{
    _index->left(report, _number, key);
}

rr_queues::rr_queues() : _index(std::make_unique<rr_waiting_index>()) {}

rr_queues::rr_queues(std::size_t count) : _queues(count), _index(std::make_unique<rr_waiting_index>())
{
    watch();
}

rr_queues::rr_queues(rr_queues&& other) noexcept : _queues(std::move(other._queues)), _index(std::move(other._index))
{
    // The queues keep their places in the vector moved, and so their index.
    other._queues.clear();
}

rr_queues& rr_queues::operator=(rr_queues&& other) noexcept
{
    if (this != &other) {
        // The queues are replaced before the index, so that the old ones go while the index they
        // point to still exists.
        _queues = std::move(other._queues);
        _index = std::move(other._index);
        other._queues.clear();
    }
    return *this;
}

rr_queues::~rr_queues() = default;

void rr_queues::resize(std::size_t count)
{
    // Moved to a new place, a queue would tell the index that its reports left.
    for (rr_report_queue& queue : _queues)
        queue.watched_by(nullptr, 0);
    _queues.resize(count);
    watch();
}

// Makes the index anew from what the queues hold now. A queue's number is its position in the
// vector, which `place_of` compares with the queue constants.
void rr_queues::watch()
{
    _index = std::make_unique<rr_waiting_index>();
    for (std::size_t number = 0; number < _queues.size(); ++number) {
        rr_report_queue& queue = _queues[number];
        queue.watched_by(_index.get(), static_cast<std::int32_t>(number));
        queue.entered(queue._reports.begin(), queue._reports.end());
    }
}

std::uint64_t rr_waiting_index::hash_of(const std::string& uri)
{
    return std::hash<std::string_view>{}(uri);
}

void rr_waiting_index::entered(const report_ptr& report, std::int32_t queue, rr_report_queue::key_type key)
{
    const int place = place_of(queue);
    if (!report || place < 0)
        return;
    auto [at, added] = _held.try_emplace(report.get());
    held_report& held = at->second;
    // Counted even for a report already held: one that waits and starts running goes from {1, 0}
    // to {1, 1}, then to {0, 1} as it leaves the first queue, and its entries are never indexed
    // again.
    ++held.places[place];
    held.keys[place] = key;
    if (!added)
        return;
    if (!report->eachEntryUriHash([&](std::uint64_t hash) { _by_uri.emplace(hash, report); })) {
        held.unhashed = true;
        _unhashed.push_back(report);
    }
    // A restored report whose stored file kept no session is of no session of this life.
    if (report->hasSession()) {
        held.has_session = true;
        // The iterator stays valid while other reports come and go, so `left` can erase exactly
        // this element.
        held.session = _by_session.emplace(report->_session_start_arg, report);
    }
}

void rr_waiting_index::left(const report_ptr& report, std::int32_t queue, rr_report_queue::key_type key) noexcept
{
    const int place = place_of(queue);
    if (!report || place < 0)
        return;
    const auto at = _held.find(report.get());
    // A count of zero must not be decremented: it is unsigned and would wrap.
    if (at == _held.end() || at->second.places[place] == 0)
        return;
    held_report& held = at->second;
    // Where the report is held there more than once, the key kept may be of the place that it left.
    if (--held.places[place] != 0 && held.keys[place] == key)
        held.keys[place] = 0;
    if (held.places[place] != 0 || held.places[1 - place] != 0)
        return;
    // Relies on the report listing now what the index holds for it; a URI listed twice gives its
    // hash twice, and each call drops one element.
    report->eachEntryUriHash([&](std::uint64_t hash) { forget_one(hash, report.get()); });
    if (held.unhashed)
        _unhashed.erase(std::find(_unhashed.begin(), _unhashed.end(), report));
    if (held.has_session)
        _by_session.erase(held.session);
    _held.erase(at);
}

void rr_waiting_index::listed(const report_ptr& report, const std::string& uri)
{
    const auto at = report ? _held.find(report.get()) : _held.end();
    if (at == _held.end() || at->second.unhashed)
        return;
    _by_uri.emplace(hash_of(uri), report);
}

// Returns copies, so the caller can take the reports out of their queues, which changes
// `_by_session`, while walking the result.
std::vector<rr_waiting_index::place> rr_waiting_index::of_session(std::uint32_t session) const
{
    std::vector<place> found;
    for (auto [at, end] = _by_session.equal_range(session); at != end; ++at) {
        const held_report& held = _held.at(at->second.get());
        const std::int32_t queue = queue_of(held);
        const int number = place_of(queue);
        found.push_back({at->second, queue, held.places[number] == 1 ? held.keys[number] : 0});
    }
    return found;
}

bool rr_waiting_index::holds(const rr_parser_receptionReportRequest* report, std::int32_t& queue) const
{
    const auto at = _held.find(report);
    if (at == _held.end())
        return false;
    queue = queue_of(at->second);
    return true;
}

// Matches by hash alone, so a report found may not list the URI itself.
std::vector<std::pair<rr_waiting_index::report_ptr, std::int32_t>> rr_waiting_index::listing(std::uint64_t key) const
{
    std::vector<std::pair<report_ptr, std::int32_t>> found;
    for (auto [at, end] = _by_uri.equal_range(key); at != end; ++at) {
        // Each report leaves with its entries, so each entry's report is held.
        if (const auto held = _held.find(at->second.get()); held != _held.end())
            found.emplace_back(at->second, queue_of(held->second));
    }
    // A report that lists the URI twice is visited once.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return std::less<>{}(a.first.get(), b.first.get()); });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const auto& a, const auto& b) { return a.first.get() == b.first.get(); }),
                found.end());
    return found;
}

void rr_waiting_index::forget(std::uint64_t key, std::vector<std::pair<report_ptr, std::size_t>>& taken)
{
    if (taken.empty())
        return;
    const auto by_report = [](const auto& a, const auto& b) { return std::less<>{}(a.first.get(), b.first.get()); };
    std::sort(taken.begin(), taken.end(), by_report);
    auto [at, end] = _by_uri.equal_range(key);
    while (at != end) {
        // The zero only completes the pair: `by_report` compares addresses alone.
        const auto found =
            std::lower_bound(taken.begin(), taken.end(), std::make_pair(at->second, std::size_t{0}), by_report);
        // With a count of 2, the report's first two elements under the key go and a third would
        // stay.
        if (found != taken.end() && found->first.get() == at->second.get() && found->second != 0) {
            --found->second;
            at = _by_uri.erase(at);
        } else {
            ++at;
        }
    }
}

void rr_waiting_index::forget_one(std::uint64_t key, const rr_parser_receptionReportRequest* report) noexcept
{
    for (auto [at, end] = _by_uri.equal_range(key); at != end; ++at) {
        if (at->second.get() == report) {
            _by_uri.erase(at);
            return;
        }
    }
}

} // namespace ozu
