#include "transport/flute_client/mcast_source/fdc_mcast_source_manager.h"

#include "transport/flute_client/mcast_source/fdc_mcast_source_factory.h"

#include <iterator>
#include <utility>

namespace ozu {
namespace {

using csw::base::scope_lock;
using csw::base::shared_ptr;

/// The callback of one source, which tells its batches apart from those of the flow's later sockets. The manager
/// outlives the receive thread that calls it.
class MCastManagerCallback final : public FDMessageVectorCallBack
{
public:
    MCastManagerCallback(FDMCastSourceManager& manager, std::uint64_t socket) : _manager(manager), _socket(socket) {}

    void on_packets(datagram_batch packets, const ipaddressport& flow, arrival_time arrived) override
    {
        _manager.handleMCastData(std::move(packets), flow, _socket, arrived);
    }

private:
    FDMCastSourceManager& _manager;
    const std::uint64_t _socket;
};

} // namespace

FDMCastSourceManager::FDMCastSourceManager(ComponentNotificationCallbackInterface* callback,
                                           shared_ptr<csw::base::io_service> loop)
    : OZUComponent(callback), _inbox(this, std::move(loop))
{
    OZU_INFO(_logger, "New FDMCastSourceManager constructor called");
}

FDMCastSourceManager::~FDMCastSourceManager()
{
    _inbox.close();
    _factory.reset(); // The receive thread must end before the inbox does.
}

void FDMCastSourceManager::init()
{
    OZU_DEBUG(_logger, "FDMCastSourceManager::constructor starting UDP Source");
    {
        const scope_lock lock(_mutex);
        _factory = std::make_unique<FDMCastSourceFactory>();
        _nextFlowHandle = 0;
    }
    setStateInitialized();
}

void FDMCastSourceManager::shutdown()
{
    {
        const scope_lock lock(_mutex);
        if (_factory)
            _factory->shutdown();
    }
    setStateShut();
}

MCastFlowHandle FDMCastSourceManager::monitor(const ipaddressport& flow, const std::string& interface_name,
                                              std::uint32_t interface_index,
                                              const shared_ptr<FDMessageVectorCallBack>& callback)
{
    OZU_INFO(_logger, "Source Manager monitor called for: ", flow);
    const scope_lock lock(_mutex);
    MCastFlowHandle handle{flow, _nextFlowHandle++};
    const auto [entry, is_new] = _flowMap.try_emplace(flow);
    entry->second.callbacks.emplace(handle._flowHandle, callback);
    if (is_new) {
        entry->second.socket = handle._flowHandle;
        entry->second.source = create_source(flow, interface_name, interface_index, handle._flowHandle);
    }
    return handle;
}

shared_ptr<FDMCastSourceBase> FDMCastSourceManager::create_source(const ipaddressport& flow,
                                                                  const std::string& interface_name,
                                                                  std::uint32_t interface_index, std::uint64_t socket)
{
    OZU_DEBUG(_logger, "Source Manager creating a mointor source");
    auto source = _factory ? _factory->create_udp_source(flow, interface_name, interface_index,
                                                         std::make_shared<MCastManagerCallback>(*this, socket))
                           : nullptr;
    OZU_DEBUG(_logger, "Insert Macst source in sourcemap for flowid=", flow);
    if (source)
        OZU_DEBUG(_logger, "Source Manager Created monitor Source");
    else
        OZU_ERROR(_logger, "Source Manager unable to create monitor Source");
    return source;
}

void FDMCastSourceManager::cancel_monitor(const MCastFlowHandle& handle)
{
    OZU_INFO(_logger, "Cancel Monitor for IPPrt=", handle._ipPort, "  Unique flow handle=", handle._flowHandle);
    const scope_lock lock(_mutex);
    const auto entry = _flowMap.find(handle._ipPort);
    if (entry == _flowMap.end())
        return;
    monitored_flow& flow = entry->second;
    flow.callbacks.erase(handle._flowHandle);
    if (!flow.callbacks.empty())
        return;
    if (flow.source)
        _factory->remove_udp_source(flow.source);
    _flowMap.erase(entry);
}

void FDMCastSourceManager::handleMCastData(datagram_batch packets, const ipaddressport& flow, std::uint64_t socket,
                                           arrival_time arrived)
{
    OZU_DEBUG(_logger, "handleMCastData() for: ", flow);
    if (!_inbox.loop()) {
        OZU_ERROR(_logger, "handleMCastData : ERROR....IOService is invalid. Ignoring MultiCast data for: ", flow);
        return;
    }
    const fdc::flute::intake_shares::admission admitted = _waiting.admit(flow, packets);
    if (admitted.size() == 0)
        return;
    _inbox.post(&FDMCastSourceManager::invokeCallBacksForMCastData, MCastData{std::move(packets), flow, arrived},
                socket, admitted);
}

void FDMCastSourceManager::invokeCallBacksForMCastData(MCastData data, std::uint64_t socket,
                                                       fdc::flute::intake_shares::admission admitted)
{
    OZU_DEBUG(_logger, "invokeCallBacksForMCastData() for: ", data._ipPort);
    _waiting.release(data._ipPort, admitted);
    const scope_lock lock(_mutex);
    const auto entry = _flowMap.find(data._ipPort);
    if (entry == _flowMap.end() || entry->second.socket != socket)
        return;
    // Each monitor but the last gets a copy of the batch, the last the batch itself.
    const auto& callbacks = entry->second.callbacks;
    if (callbacks.empty())
        return;
    const auto last = std::prev(callbacks.end());
    for (auto callback = callbacks.begin(); callback != last; ++callback)
        callback->second->on_packets(data._packets, data._ipPort, data._arrived);
    last->second->on_packets(std::move(data._packets), data._ipPort, data._arrived);
}

} // namespace ozu
