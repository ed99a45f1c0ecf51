#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"

#include <algorithm>

namespace fdc::se {

void FDSyncEngineImpl::remove_fdt_entry(session_data& session, const std::string& location)
{
    // The table's entry of a location is the location map's, unless that one is out of the table.
    const auto named = session._location_map.find(location);
    if (named == session._location_map.end() || !session._fd_entry_list.contains(named->second))
        return;
    remove_table_entry(session, named->second);
}

void FDSyncEngineImpl::remove_table_entry(session_data& session, const entry_ptr& given)
{
    // The caller's pointer may be the location map's, which lets go of it.
    const entry_ptr entry = given; // NOLINT(performance-unnecessary-copy-initialization)
    const std::string& location = entry->_location;
    mark_changed(session._key);
    OZU_INFO(_logger, "Found Element to clean:", location);
    session._location_map.erase(location);
    unindex_entry(session, *entry);
    session._element_map.erase(entry->_elid._handle);
    session._whole_for.erase(entry->_elid._handle);
    // The instances of the entries that this life's FDT made, which are in the table: a few.
    for (auto instance = session._instance_map.begin(); instance != session._instance_map.end(); ++instance) {
        auto& entries = instance->second;
        const auto item = std::find_if(entries.begin(), entries.end(),
                                       [&](const entry_ptr& listed) { return listed->_location == location; });
        if (item == entries.end())
            continue;
        OZU_INFO(_logger, "Delete Entry from FDT instance map: ", location, " current map size ", entries.size());
        entries.erase(item);
        if (entries.empty()) {
            OZU_INFO(_logger, "Last element in fdt instance deleted , cleaning instance: ", location);
            session._instance_map.erase(instance);
            break;
        }
    }
    session._fd_entry_list.erase(entry);
    release_awaiting_repair(*entry);
}

void FDSyncEngineImpl::delete_fdt_entry(const el_id& element)
{
    const auto session = _sessionMap.find(element.session());
    if (session == _sessionMap.end())
        return;
    const auto entry = session->second._element_map.find(element._handle);
    if (entry == session->second._element_map.end())
        return;
    remove_entry(session->second, entry->second);
}

} // namespace fdc::se
