#pragma once

#include "foundation/common/csw/inbox.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/mutex.h"
#include "foundation/component/ozu_component.h"
#include "transport/flute_client/interface/intake_shares.h"
#include "transport/flute_client/mcast_source/fdc_mcast_source_factory_interface.h"

#include <map>
#include <memory>

namespace ozu {

/// The component that owns the multicast sockets, from `init` on. The receive thread only posts each batch to this
/// component's loop, where it goes to the monitors that its flow has by then, oldest first; but a batch of a socket
/// that has closed meanwhile goes to none, not even to the monitors of a new socket of the flow, which came after it.
/// At most `max_waiting_datagrams` wait on the loop, shared out among the flows as `intake_shares` does.
///
/// Callbacks run, and the factory is called, under the one lock. The receive thread never takes it.
class FDMCastSourceManager final : public FDMCastSourceManagerInterface, public OZUComponent
{
public:
    FDMCastSourceManager(ComponentNotificationCallbackInterface* callback,
                         csw::base::shared_ptr<csw::base::io_service> loop);
    ~FDMCastSourceManager() override;

    void init() override;
    void shutdown() override;
    void reset() override {}

    MCastFlowHandle monitor(const ipaddressport& flow, const std::string& interface_name, std::uint32_t interface_index,
                            const csw::base::shared_ptr<FDMessageVectorCallBack>& callback) override;
    void cancel_monitor(const MCastFlowHandle& handle) override;

    /// Called on the receive thread, for what the flow's socket read. `socket` is the flow handle of the monitor that
    /// made it.
    void handleMCastData(datagram_batch packets, const ipaddressport& flow, std::uint64_t socket,
                         arrival_time arrived = std::nullopt);

    /// Some two socket buffers: a loop that falls behind, or is held up, must not queue a fast sender's packets
    /// without end.
    static constexpr std::size_t max_waiting_datagrams = 8192;

private:
    struct monitored_flow
    {
        std::map<std::uint64_t, csw::base::shared_ptr<FDMessageVectorCallBack>> callbacks; ///< by flow handle
        csw::base::shared_ptr<FDMCastSourceBase> source; ///< stays empty if the first monitor could not make one
        std::uint64_t socket = 0;                        ///< the flow handle of that first monitor
    };

    csw::base::shared_ptr<FDMCastSourceBase> create_source(const ipaddressport& flow, const std::string& interface_name,
                                                           std::uint32_t interface_index, std::uint64_t socket);
    void invokeCallBacksForMCastData(MCastData data, std::uint64_t socket,
                                     fdc::flute::intake_shares::admission admitted);

    csw::logging::logger_iface* const _logger = csw::logging::get_logger(log_tag::fdc_mc);
    fdc::flute::intake_shares _waiting{max_waiting_datagrams, _logger};
    csw::base::mutex _mutex;
    std::uint32_t _nextFlowHandle = 0;
    std::map<ipaddressport, monitored_flow> _flowMap;
    std::unique_ptr<FDMCastSourceFactoryInterface> _factory;
    csw::base::inbox<FDMCastSourceManager> _inbox;
};

} // namespace ozu
