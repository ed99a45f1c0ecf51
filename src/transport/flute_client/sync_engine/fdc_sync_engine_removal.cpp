#include "transport/flute_client/sync_engine/fdc_sync_engine_impl.h"

#include <algorithm>

namespace fdc::se {

void FDSyncEngineImpl::remove_fdt_entry(session_data& session, const std::string& given_location)
{
    // The caller's text may belong to the entry that goes.
    const std::string location = given_location;
    auto& list = session._fd_entry_list;
    const auto position =
        std::find_if(list.begin(), list.end(), [&](const entry_ptr& entry) { return entry->_location == location; });
    if (position == list.end())
        return;

    const entry_ptr entry = *position;
    mark_changed(session._key);
    OZU_INFO(_logger, "Found Element to clean:", location);
    session._location_map.erase(entry->_location);
    unindex_entry(session, *entry);
    session._element_map.erase(entry->_elid._handle);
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
    list.erase(position);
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
