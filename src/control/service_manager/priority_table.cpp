/*
 * Keeps service records in a binary heap where an activated record rises above lower priorities,
 * and finds them by service id, by TMGI and by suspension. Each record stores its slot in
 * `_entries`, and each TMGI's bucket is ordered by pending state, priority and slot. A record
 * therefore has to leave its bucket before its state, slot or TMGI changes, and return afterwards.
 * `setState` and `setTmgi` do this for held records, and the operations that confirm or suspend
 * services go through `setState`.
 */
#include "control/service_manager/priority_table.h"

#include "foundation/common/csw/logging/logger.h"

#include <algorithm>

namespace ozu {
namespace {

const auto* const logger = csw::logging::get_logger(log_tag::ozu_service_mgr);

// True when `b` should stand above `a`, which takes both a higher priority and activation. A
// pending record of priority 2 does not pass one of priority 0, but does once it is activated.
bool less(const record_type& a, const record_type& b)
{
    return a.priority < b.priority && b.state() == record_type::activated;
}

} // namespace

// Pending records come first, then higher priorities, then lower slots. Records in the table have
// different slots, so two of equal state and priority can still share a bucket.
bool PriorityTable::claim_order::operator()(const record_type* a, const record_type* b) const
{
    const bool aPending = a->_state == record_type::pending;
    if (aPending != (b->_state == record_type::pending))
        return aPending;
    if (a->priority != b->priority)
        return a->priority > b->priority;
    return a->_slot < b->_slot;
}

std::int32_t PriorityTable::getPriorityForServiceType(std::uint32_t serviceType)
{
    if (serviceType == tmgi_service_type::group_call)
        return 2;
    return serviceType == tmgi_service_type::streaming ? 1 : 0;
}

// Returns the new size, at least 1; a refused record gives 0 and leaves the table unchanged.
std::size_t PriorityTable::add_to_priority_table(record_ptr record)
{
    if (!record) {
        OZU_ERROR(logger, "add_to_priority_table: record ptr cannot be null.");
        return 0;
    }
    if (_byServiceId.count(record->serviceId) != 0) {
        OZU_ERROR(logger, "add_to_priority_table: service is in the table already: ", record->serviceId);
        return 0;
    }
    OZU_ERROR(logger, "acquired lock before adding to PT");
    _byServiceId.emplace(record->serviceId, record);
    if (record->_state == record_type::suspended)
        _suspended.insert(record.get());
    record_type& added = *record;
    // The slot is set before the record is listed by TMGI, since the bucket compares slots, and
    // the listing precedes the rise, since `swapSlots` expects to find the bucket.
    _entries.emplace_back();
    place(_entries.size() - 1, std::move(record));
    listTmgi(added);
    siftUp(_entries.size() - 1);
    return size();
}

std::size_t PriorityTable::removeFromPriorityTable(std::uint32_t serviceId)
{
    const auto found = _byServiceId.find(serviceId);
    if (found == _byServiceId.end())
        return size();
    // Keeps the record alive while its entries in the table are taken away.
    const record_ptr record = std::move(found->second);
    _byServiceId.erase(found);
    forgetTmgi(*record);
    _suspended.erase(record.get());

    // The last one takes its place, and finds its own in the heap from there.
    const std::size_t slot = record->_slot;
    record_ptr last = std::move(_entries.back());
    _entries.pop_back();
    // False when the removed record was itself the last. With five entries and slot 1 removed, the
    // record from slot 4 moves into slot 1.
    if (slot < _entries.size()) {
        auto& bucket = _byTmgi.at(last->_tmgi);
        auto listed = bucket.extract(last.get());
        place(slot, std::move(last));
        bucket.insert(std::move(listed));
        // The moved record may come from another branch of the heap, so the slot is checked
        // against its children and then against its parent.
        siftDown(slot);
        siftUp(slot);
    }
    return size();
}

record_ptr PriorityTable::findRecordByServiceId(std::uint32_t serviceId) const
{
    const auto found = _byServiceId.find(serviceId);
    return found == _byServiceId.end() ? nullptr : found->second;
}

// Among several services on one TMGI a pending one is preferred, then the highest priority. The
// bucket holds raw pointers, so the slot leads to the shared one.
record_ptr PriorityTable::findRecordByTmgi(std::uint64_t tmgi) const
{
    const auto on = _byTmgi.find(tmgi);
    return on == _byTmgi.end() ? nullptr : _entries[(*on->second.begin())->_slot];
}

// A record that the table does not hold just takes the state. For a held one, activation can swap
// slots, so a loop over `_entries` must not activate through this call.
void PriorityTable::setState(const record_ptr& record, record_type::record_state state)
{
    if (!holds(record)) {
        record->_state = state;
        return;
    }
    if (record->_state == record_type::suspended)
        _suspended.erase(record.get());
    auto& bucket = _byTmgi.at(record->_tmgi);
    auto listed = bucket.extract(record.get());
    record->_state = state;
    bucket.insert(std::move(listed));
    if (state == record_type::suspended)
        _suspended.insert(record.get());
    // Only an activated service rises; one that is no longer activated holds nothing below it in place.
    if (state == record_type::activated)
        siftUp(record->_slot);
}

void PriorityTable::setTmgi(const record_ptr& record, std::uint64_t tmgi)
{
    if (!holds(record)) {
        record->_tmgi = tmgi;
        return;
    }
    // The old TMGI is the key to the current bucket, so the record is taken out before the value
    // changes.
    forgetTmgi(*record);
    record->_tmgi = tmgi;
    listTmgi(*record);
}

// State and TMGI go through the setters so that the indexes follow; the fields copied directly are
// in no index. The slot is not put back.
void PriorityTable::restore(const record_ptr& record, const record_type& before)
{
    setTmgi(record, before._tmgi);
    setState(record, before._state);
    record->_plmnTmgiMap = before._plmnTmgiMap;
    record->requesters = before.requesters;
    record->failureReported = before.failureReported;
    record->restartedForConflict = before.restartedForConflict;
}

// Activates the pending services on this TMGI, then makes every suspended service pending and
// returns those. A suspended service on the same TMGI thus ends pending, not activated.
record_list PriorityTable::markActivationConfirmed(std::uint64_t tmgi)
{
    // Collected before any state changes, because `setState` removes records from `_suspended`.
    record_list svc_list;
    for (record_type* record : _suspended)
        svc_list.push_back(_entries[record->_slot]);
    std::sort(svc_list.begin(), svc_list.end(),
              [](const record_ptr& a, const record_ptr& b) { return a->_slot < b->_slot; });

    // The pending ones lead their bucket; they are activated in storage order.
    record_list confirmed;
    if (const auto on = _byTmgi.find(tmgi); on != _byTmgi.end()) {
        for (auto next = on->second.begin(); next != on->second.end() && (*next)->_state == record_type::pending;
             ++next)
            confirmed.push_back(_entries[(*next)->_slot]);
    }
    std::sort(confirmed.begin(), confirmed.end(),
              [](const record_ptr& a, const record_ptr& b) { return a->_slot < b->_slot; });
    // The bucket walk is over by now: each activation reorders the bucket and may swap slots.
    for (const record_ptr& record : confirmed) {
        record->restartedForConflict = false;
        setState(record, record_type::activated);
    }
    for (const record_ptr& record : svc_list)
        setState(record, record_type::pending);
    return svc_list;
}

// Activated services whose TMGI is missing from the list fall back to pending; suspended ones stay
// suspended. Leaving activation swaps no slots, so the loop can walk `_entries` directly.
void PriorityTable::markTmgisNotActive(const TmgiList& activeTmgis)
{
    const std::set<std::uint64_t> active(activeTmgis.begin(), activeTmgis.end());
    for (const record_ptr& record : _entries) {
        if (record->_state == record_type::activated && active.count(record->_tmgi) == 0)
            setState(record, record_type::pending);
    }
}

// The limit itself is spared: with 2, services of priority 0 and 1 are suspended and those of 2
// stay. The returned ids include services that were suspended before the call.
std::vector<std::uint32_t> PriorityTable::suspendLowerPriority(std::int32_t priority)
{
    std::vector<std::uint32_t> serviceIds;
    for (const record_ptr& record : _entries) {
        if (record->priority < priority) {
            setState(record, record_type::suspended);
            serviceIds.push_back(record->serviceId);
        }
    }
    return serviceIds;
}

// Services that share a TMGI yield it once.
std::set<std::uint64_t> PriorityTable::getActivatedTmgisAtOrAbove(std::int32_t priority) const
{
    std::set<std::uint64_t> tmgis;
    for (const record_ptr& record : _entries) {
        if (record->_state == record_type::activated && record->priority >= priority)
            tmgis.insert(record->_tmgi);
    }
    return tmgis;
}

// Compares the pointer as well as the id, so a different record with the same service id does not
// count as held.
bool PriorityTable::holds(const record_ptr& record) const
{
    const auto found = _byServiceId.find(record->serviceId);
    return found != _byServiceId.end() && found->second == record;
}

// Leaves the buckets alone, so a record that is already listed must be out of its bucket during
// this call.
void PriorityTable::place(std::size_t slot, record_ptr record)
{
    record->_slot = slot;
    _entries[slot] = std::move(record);
}

void PriorityTable::swapSlots(std::size_t a, std::size_t b)
{
    // Each leaves its bucket while its slot changes, as the bucket is ordered by slot too.
    record_type& first = *_entries[a];
    record_type& second = *_entries[b];
    // Both records must be listed by now, as `at` throws for a missing bucket. The two may share
    // one bucket, so both are extracted before either slot changes.
    auto& firstBucket = _byTmgi.at(first._tmgi);
    auto& secondBucket = _byTmgi.at(second._tmgi);
    auto firstListed = firstBucket.extract(&first);
    auto secondListed = secondBucket.extract(&second);
    std::swap(_entries[a], _entries[b]);
    first._slot = b;
    second._slot = a;
    firstBucket.insert(std::move(firstListed));
    secondBucket.insert(std::move(secondListed));
}

// From slot 4 the parents are 1 and then 0. A record that is not activated stops at the first
// comparison.
void PriorityTable::siftUp(std::size_t slot)
{
    while (slot > 0) {
        const std::size_t parent = (slot - 1) / 2;
        if (!less(*_entries[parent], *_entries[slot]))
            return;
        swapSlots(parent, slot);
        slot = parent;
    }
}

void PriorityTable::siftDown(std::size_t slot)
{
    for (;;) {
        // Slot 1 has its children in 3 and 4; with four entries only the left one exists.
        const std::size_t left = 2 * slot + 1;
        if (left >= _entries.size())
            return;
        std::size_t child = left;
        if (left + 1 < _entries.size() && !less(*_entries[left + 1], *_entries[left]))
            child = left + 1;
        if (!less(*_entries[slot], *_entries[child]))
            return;
        swapSlots(slot, child);
        slot = child;
    }
}

// Creates the bucket for the first service on a TMGI. State and slot must be set already, as they
// decide the place in it.
void PriorityTable::listTmgi(record_type& record)
{
    _byTmgi[record._tmgi].insert(&record);
}

// The record must still have the state and slot it was listed with, or the search would miss it.
// An emptied bucket is dropped, so `findRecordByTmgi` can read the first element of one it finds.
void PriorityTable::forgetTmgi(record_type& record)
{
    const auto on = _byTmgi.find(record._tmgi);
    if (on == _byTmgi.end())
        return;
    on->second.erase(&record);
    if (on->second.empty())
        _byTmgi.erase(on);
}

} // namespace ozu
