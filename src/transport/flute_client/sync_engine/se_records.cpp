#include "transport/flute_client/sync_engine/se_records.h"

#include <algorithm>

namespace fdc::se {

void entry_table::push_back(const entry_ptr& entry)
{
    entry->_table_order = ++_last_order;
    _entries.emplace_hint(_entries.end(), entry->_table_order, entry);
    index_tois(*entry);
    if (entry->_state == entry_state::INIT)
        _maybe_init.insert(entry->_table_order);
}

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

entry_table::const_iterator entry_table::erase(const_iterator position)
{
    unindex_tois(**position);
    _maybe_init.erase(position.base()->first);
    return const_iterator(_entries.erase(position.base()));
}

void entry_table::clear()
{
    _entries.clear();
    _tois.clear();
    _maybe_init.clear();
}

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
}

void entry_table::drop_toi(const entry_ptr& entry, std::vector<std::uint64_t>::iterator position)
{
    auto& tois = entry->_elid.toi_list;
    const std::uint64_t toi = *position;
    tois.erase(position);
    // A damaged table may have given an entry a TOI twice: it carries it while one is left.
    if (contains(entry) && std::find(tois.begin(), tois.end(), toi) == tois.end())
        _tois.erase({toi, entry->_table_order});
}

void entry_table::became_init(const fd_entry& entry)
{
    const auto found = _entries.find(entry._table_order);
    if (found != _entries.end() && found->second.get() == &entry)
        _maybe_init.insert(entry._table_order);
}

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
