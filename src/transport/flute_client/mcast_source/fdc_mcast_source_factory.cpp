#include "transport/flute_client/mcast_source/fdc_mcast_source_factory.h"

#include "foundation/common/csw/net/fdiomultiplexermanager.h"
#include "foundation/common/csw/thread.h"
#include "foundation/vkosal/debug.h"
#include "transport/flute_client/mcast_source/fdc_mcast_source_udp.h"

namespace ozu {
namespace {

using csw::base::shared_ptr;
using csw::net::fdiomultiplexermanager;

/// One class more urgent than the event loops.
constexpr std::uint32_t receive_priority = 2;

class IOMuxRunnable final : public csw::base::runnable
{
public:
    explicit IOMuxRunnable(shared_ptr<fdiomultiplexermanager> multiplexer) : _multiplexer(std::move(multiplexer)) {}

    void run() override
    {
        VKOSAL_PRINT(LOW, "Runnable::Execute running Thread ");
        _multiplexer->start();
    }

    std::string name() override { return "io_mux"; }

private:
    const shared_ptr<fdiomultiplexermanager> _multiplexer;
};

} // namespace

FDMCastSourceFactory::FDMCastSourceFactory() : _ioMuxManager(std::make_shared<fdiomultiplexermanager>())
{
    if (_ioMuxManager->init() != 0) {
        OZU_ERROR(_logger, "Could not initialise the IO multiplexor");
        return;
    }
    auto thread = std::make_unique<csw::base::thread>(std::make_shared<IOMuxRunnable>(_ioMuxManager));
    thread->set_priority(receive_priority);
    OZU_DEBUG(_logger, "Starting IoMux thread");
    if (const std::uint32_t error = thread->start(); error != 0) {
        OZU_ERROR(_logger, "Could not start the IoMux thread: ", error);
        return;
    }
    _receiveThread = std::move(thread);
}

FDMCastSourceFactory::~FDMCastSourceFactory()
{
    if (_receiveThread)
        shutdown();
}

shared_ptr<FDMCastSourceBase>
FDMCastSourceFactory::create_udp_source(const ipaddressport& flow, const std::string& /*interface_name*/,
                                        std::uint32_t interface_index,
                                        const shared_ptr<FDMessageVectorCallBack>& callback)
{
    OZU_INFO(_logger, "Factory creating udp source");
    auto source = std::make_shared<FDMCastSourceUDP>(flow, interface_index, callback);
    if (!source->socket()) {
        OZU_ERROR(_logger, "unable to create udp source");
        return nullptr;
    }
    if (!has_receive_thread())
        return source;
    if (_ioMuxManager->add_fd_object(source->socket(), csw::net::FD_READABLE, source) != 0) {
        OZU_ERROR(_logger, "unable to create udp source for ", flow,
                  ": the receive thread watches as many sockets as "
                  "it can");
        source->close();
        return nullptr;
    }
    OZU_INFO(_logger, "Add UDP Object to IO multiplexor");
    return source;
}

void FDMCastSourceFactory::remove_udp_source(const shared_ptr<FDMCastSourceBase>& source)
{
    auto& udp_source = static_cast<FDMCastSourceUDP&>(*source);
    if (has_receive_thread() && udp_source.socket())
        _ioMuxManager->remove_fd_object(udp_source.socket());
    udp_source.close();
    OZU_INFO(_logger, "Remove UDP Object to IO multiplexor and close socket");
}

void FDMCastSourceFactory::shutdown()
{
    if (_ioMuxManager) {
        OZU_ERROR(_logger, "Calling _ioMuxManager->shutdown()");
        _ioMuxManager->shutdown();
        OZU_ERROR(_logger, "_ioMuxManager->shutdown() completed");
    }
    OZU_DEBUG(_logger, "shutdown_fdio thread closed gracefully");
    if (_receiveThread)
        _receiveThread->join();
    _receiveThread.reset();
    _ioMuxManager.reset(); // and with it, its hold on the sockets
}

bool FDMCastSourceFactory::has_receive_thread() const
{
    if (!_receiveThread)
        OZU_ERROR(_logger, "IOMuxThread doesn't exists");
    return _receiveThread != nullptr;
}

} // namespace ozu
