/*
 * Holds entries under rising order numbers and keeps indexes and byte totals beside them, so that
 * lookups need no walk over the whole table. Some entries form the stored part; the numbers of the
 * rest sit in _out. After stored(), the table notes how it departs from that copy: entries changed
 * inside the part, entries changed outside it, and locations that left. Entries numbered above
 * _stored_order need no note, as they go as joined. forget_stored() ends the notes until the next
 * stored().
 */
#include "transport/flute_client/sync_engine/se_records.h"

#include <algorithm>

namespace fdc::se {

void entry_table::push_back(const entry_ptr& entry)
{
    // push_back() gives no number twice, as clear() does not reset the counter. The newest entry
    // thus sorts last, which makes the end() hint below right.
    entry->_table_order = ++_last_order;
    entry->_in_part = false; // until a write stores it
    _entries.emplace_hint(_entries.end(), entry->_table_order, entry);
    _out.insert(entry->_table_order);
    _bytes += entry->_stored_bytes;
    index_tois(*entry);
    if (entry->_state == entry_state::INIT)
        _maybe_init.insert(entry->_table_order);
}

// The number alone is no proof: replace() hands it to a fresh entry while the old one still
// carries it, so the pointer is compared too.
bool entry_table::contains(const entry_ptr& entry) const
{
    const auto found = _entries.find(entry->_table_order);
    return found != _entries.end() && found->second == entry;
}

bool entry_table::erase(const entry_ptr& entry)
{
    const auto found = _entries.find(entry->_table_order);
    if (found == _entries.end() || found->second != entry)
        return false;
    erase(const_iterator(found));
    return true;
}

// The position must not be the end. The entry stays in _entries until the last step, because
// in_part() looks it up there before it adjusts _part_bytes.
entry_table::const_iterator entry_table::erase(const_iterator position)
{
    const std::uint64_t order = position.base()->first;
    _bytes -= (*position)->_stored_bytes;
    unindex_tois(**position);
    _maybe_init.erase(order);
    _touched_out.erase(order);
    if ((*position)->_in_part) {
        if (_keeps_changes && order <= _stored_order)
            left_stored(order, (*position)->_location);
        in_part(**position, false);
    }
    // Must follow in_part(), which has just put the number into _out.
    _out.erase(order);
    return const_iterator(_entries.erase(position.base()));
}

// This may end the notes, so a caller that goes on noting checks _keeps_changes again. With 4
// entries held, the 21st location does it.
void entry_table::left_stored(std::uint64_t order, const std::string& location)
{
    _touched.erase(order);
    _left.push_back(location);
    // A departure costs its location: past as many as the table holds, a whole write costs no more.
    if (_left.size() > _entries.size() + 16)
        forget_stored();
}

// The flag changes even for an entry that the table does not hold; the totals change only for a
// held one.
void entry_table::in_part(fd_entry& entry, bool held)
{
    if (entry._in_part == held)
        return;
    entry._in_part = held;
    const auto found = _entries.find(entry._table_order);
    if (found == _entries.end() || found->second.get() != &entry)
        return;
    if (held) {
        _part_bytes += entry._stored_bytes;
        _out.erase(entry._table_order);
    } else {
        _part_bytes -= entry._stored_bytes;
        _out.insert(entry._table_order);
    }
}

// With _stored_order 9 and 8 the first left out, the answer is false if 9 is in the part; if 9 is
// out too, it is true as long as 8 fits the room.
bool entry_table::rejoins_alone(std::uint64_t room) const
{
    if (!_keeps_changes || _out.empty() || *_out.begin() > _stored_order)
        return false;
    const auto first = _entries.find(*_out.begin());
    if (first->second->_stored_bytes > room)
        return false;
    // It stops at the first entry of the part after it: a few steps, unless others left out follow it.
    for (auto each = std::next(first); each != _entries.end() && each->first <= _stored_order; ++each) {
        if (each->second->_in_part)
            return false;
    }
    return true;
}

// With _stored_order 9 and 6 the first left out, those of 7 to 9 in the part are noted as left and
// _stored_order falls to 5, so 6 to 9 count as joined. The _in_part flags stay as they are.
bool entry_table::rejoin_from_left_out()
{
    if (!_keeps_changes || _out.empty() || *_out.begin() > _stored_order)
        return false;
    // Those after it in the stored part leave it, and all from it on join again in their order: a replay appends
    // what joins, so the part comes back as the table holds it.
    const std::uint64_t first = *_out.begin();
    for (auto each = _entries.lower_bound(first); each != _entries.end() && each->first <= _stored_order; ++each) {
        _touched_out.erase(each->first);
        if (each->second->_in_part)
            left_stored(each->first, each->second->_location);
        if (!_keeps_changes)
            return false;
    }
    _stored_order = first - 1;
    return true;
}

void entry_table::leaves_part(const entry_ptr& entry)
{
    if (!entry->_in_part || !contains(entry))
        return;
    if (_keeps_changes && entry->_table_order <= _stored_order)
        left_stored(entry->_table_order, entry->_location);
    in_part(*entry, false);
}

void entry_table::clear()
{
    _entries.clear();
    _tois.clear();
    _maybe_init.clear();
    _out.clear();
    _bytes = 0;
    _part_bytes = 0;
    forget_stored();
}

void entry_table::replace(const entry_ptr& old, const entry_ptr& fresh)
{
    const auto found = _entries.find(old->_table_order);
    if (found == _entries.end() || found->second != old)
        return;
    unindex_tois(*old);
    _maybe_init.erase(found->first);
    // Must come before the swap: in_part() compares pointers and would leave _part_bytes alone
    // once the fresh entry sits here.
    in_part(*old, false);
    // Unsigned wrap is harmless here: from 100 bytes to 40, the sum still ends 60 lower.
    _bytes += fresh->_stored_bytes - old->_stored_bytes;
    fresh->_in_part = false;
    fresh->_table_order = found->first;
    found->second = fresh;
    index_tois(*fresh);
    if (fresh->_state == entry_state::INIT)
        _maybe_init.insert(found->first);
    touch(*fresh);
}

void entry_table::stored()
{
    _keeps_changes = true;
    _stored_order = _last_order;
    _touched.clear();
    _touched_out.clear();
    _left.clear();
}

// An entry that does not fit is passed over, and smaller ones after it may still go in: with a
// bound of 100, sizes 60, 50 and 30 store the first and third, 90 in all.
void entry_table::stored_whole(std::uint64_t bound)
{
    std::uint64_t part = 0;
    for (const auto& [order, entry] : _entries) {
        const bool fits = part + entry->_stored_bytes <= bound;
        in_part(*entry, fits);
        part += fits ? entry->_stored_bytes : 0;
    }
    stored();
}

void entry_table::forget_stored()
{
    _keeps_changes = false;
    _touched.clear();
    _touched_out.clear();
    _left.clear();
}

// A held entry's size has to change through here, or erase() would later subtract bytes that were
// never added.
void entry_table::measured(fd_entry& entry, std::uint64_t bytes)
{
    const auto found = _entries.find(entry._table_order);
    if (found != _entries.end() && found->second.get() == &entry) {
        _bytes += bytes - entry._stored_bytes;
        if (entry._in_part)
            _part_bytes += bytes - entry._stored_bytes;
    }
    entry._stored_bytes = bytes;
}

void entry_table::touch(const fd_entry& entry)
{
    if (!_keeps_changes || entry._table_order > _stored_order)
        return; // nothing is kept, or it goes as one that joined
    const auto found = _entries.find(entry._table_order);
    if (found != _entries.end() && found->second.get() == &entry)
        (entry._in_part ? _touched : _touched_out).insert(entry._table_order);
}

namespace {

entry_list at_places(const std::map<std::uint64_t, entry_ptr>& entries, const std::set<std::uint64_t>& places)
{
    entry_list found_at;
    for (const std::uint64_t order : places) {
        if (const auto found = entries.find(order); found != entries.end())
            found_at.push_back(found->second);
    }
    return found_at;
}

} // namespace

entry_list entry_table::changed_in_place() const
{
    return at_places(_entries, _touched);
}

entry_list entry_table::changed_out() const
{
    return at_places(_entries, _touched_out);
}

// Pairs sort by TOI, then by number, so the result comes in table order.
std::vector<entry_ptr> entry_table::carrying(std::uint64_t toi) const
{
    std::vector<entry_ptr> found;
    for (auto each = _tois.lower_bound({toi, 0}); each != _tois.end() && each->first == toi; ++each) {
        if (const auto entry = _entries.find(each->second); entry != _entries.end())
            found.push_back(entry->second);
    }
    return found;
}

void entry_table::add_toi(const entry_ptr& entry, std::uint64_t toi)
{
    entry->_elid.toi_list.push_back(toi);
    if (contains(entry))
        _tois.emplace(toi, entry->_table_order);
    touch(*entry);
}

void entry_table::drop_toi(const entry_ptr& entry, std::vector<std::uint64_t>::iterator position)
{
    auto& tois = entry->_elid.toi_list;
    // Read before the erase, which invalidates the position.
    const std::uint64_t toi = *position;
    tois.erase(position);
    // A damaged table may have given an entry a TOI twice: it carries it while one is left.
    if (contains(entry) && std::find(tois.begin(), tois.end(), toi) == tois.end())
        _tois.erase({toi, entry->_table_order});
    touch(*entry);
}

// Needed whenever a held entry returns to INIT, as init_entries() looks only at the numbers in
// _maybe_init.
void entry_table::became_init(const fd_entry& entry)
{
    const auto found = _entries.find(entry._table_order);
    if (found != _entries.end() && found->second.get() == &entry)
        _maybe_init.insert(entry._table_order);
    touch(entry);
}

// _maybe_init may hold entries that have since left INIT; their numbers are dropped here, so the
// next call does not meet them again.
entry_list entry_table::init_entries()
{
    entry_list found;
    for (auto order = _maybe_init.begin(); order != _maybe_init.end();) {
        const auto entry = _entries.find(*order);
        if (entry == _entries.end() || entry->second->_state != entry_state::INIT) {
            order = _maybe_init.erase(order);
            continue;
        }
        found.push_back(entry->second);
        ++order;
    }
    return found;
}

void entry_table::index_tois(const fd_entry& entry)
{
    for (const std::uint64_t toi : entry._elid.toi_list)
        _tois.emplace(toi, entry._table_order);
}

void entry_table::unindex_tois(const fd_entry& entry)
{
    for (const std::uint64_t toi : entry._elid.toi_list)
        _tois.erase({toi, entry._table_order});
}

} // namespace fdc::se
