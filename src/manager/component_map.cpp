#include "manager/component_map.h"

#include "manager/interface/component_ids.h"

namespace ozu {

const char* component_name(std::uint32_t id)
{
    static constexpr const char* names[number_of_component_ids] = {"AppAuthenticationInterface",
                                                                   " CoordinatedTimeService ",
                                                                   "FDMCastSourceManager",
                                                                   "Sd_manager",
                                                                   "FileSessionScheduler",
                                                                   " EmbmsManagerImpl ",
                                                                   "ServiceManager ",
                                                                   "Http_client ",
                                                                   "Telephony ",
                                                                   " Service_manager_interface (DDF) ",
                                                                   "Reception_Reporting ",
                                                                   "Fdm_factory (for BCDGW) ",
                                                                   " Fdm_factory for FDGW",
                                                                   " DDf_file_store ",
                                                                   "Bc_dash_gateway ",
                                                                   "Fd_gateway",
                                                                   "Network_gateway ",
                                                                   " OZU_dash_impl ",
                                                                   " OZU_fd_impl",
                                                                   " OZU_net_impl",
                                                                   "FileRepair ",
                                                                   " Ozi_manager ",
                                                                   "Sd_updateManager ",
                                                                   "HTTP_SERVER",
                                                                   " OzuConfigUpdateManager ",
                                                                   " kordi_logger ",
                                                                   " unicast_broadcast_filedownload ",
                                                                   " CARRIER_CONFIG_UPDATE_MANAGER ",
                                                                   " fd_file_store ",
                                                                   "FD_HTTP_SERVER",
                                                                   "embms service factory ",
                                                                   "Consumption_Reporting ",
                                                                   " ozuGroupCallGateway ",
                                                                   " ozuGroupCallImpl ",
                                                                   "FileDescPoolMgrFactory "};
    return id < number_of_component_ids ? names[id] : "";
}

void component_map::insertOrReplace(std::uint32_t id, component added)
{
    const std::lock_guard lock(_mutex);
    _components[id].swap(added);
}

std::optional<component_map::component> component_map::find(std::uint32_t id) const
{
    const std::lock_guard lock(_mutex);
    const auto found = _components.find(id);
    if (found == _components.end())
        return std::nullopt;
    return found->second;
}

component_map::snapshot component_map::copy() const
{
    const std::lock_guard lock(_mutex);
    return _components;
}

std::uint32_t component_map::size() const
{
    const std::lock_guard lock(_mutex);
    return static_cast<std::uint32_t>(_components.size());
}

void component_map::clear()
{
    snapshot released;
    {
        const std::lock_guard lock(_mutex);
        released.swap(_components);
    }
    for (auto entry = released.rbegin(); entry != released.rend(); ++entry)
        entry->second.reset();
}

} // namespace ozu
