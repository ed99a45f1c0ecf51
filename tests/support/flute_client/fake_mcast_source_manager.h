#pragma once

#include "transport/flute_client/interface/mcast_source_manager_interface.h"

#include <map>

namespace ozu::test {

/// The multicast source manager without sockets or a loop: the test plays the network. For one thread.
class fake_mcast_source_manager : public FDMCastSourceManagerInterface
{
public:
    struct active_monitor
    {
        ipaddressport flow;
        std::string interface_name;
        std::uint32_t interface_index;
        csw::base::shared_ptr<FDMessageVectorCallBack> callback;
    };

    /// Those that are not cancelled, by flow handle.
    std::map<std::uint64_t, active_monitor> monitors;

    /// Hands the batch to every monitor of the flow, as taken off its socket at `arrived`; by default at no known
    /// time, as a source without that would.
    void receive(const ipaddressport& flow, const datagram_batch& batch, arrival_time arrived = std::nullopt) const
    {
        for (const auto& [handle, entry] : monitors) {
            if (entry.flow == flow)
                entry.callback->on_packets(batch, flow, arrived);
        }
    }

    MCastFlowHandle monitor(const ipaddressport& flow, const std::string& interface_name, std::uint32_t interface_index,
                            const csw::base::shared_ptr<FDMessageVectorCallBack>& callback) override
    {
        monitors[_next_handle] = {flow, interface_name, interface_index, callback};
        return {flow, _next_handle++};
    }

    void cancel_monitor(const MCastFlowHandle& handle) override { monitors.erase(handle._flowHandle); }

private:
    std::uint64_t _next_handle = 0;
};

} // namespace ozu::test
