#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "transport/flute_client/mcast_source/fdc_mcast_source_factory_interface.h"

#include <memory>

namespace csw::base {
class thread;
}
namespace csw::net {
class fdiomultiplexermanager;
}

namespace ozu {

/// Owns the receive thread, which runs the runnable "io_mux" (the OS thread itself keeps no name), from its
/// construction until `shutdown` or its destruction.
class FDMCastSourceFactory final : public FDMCastSourceFactoryInterface
{
public:
    FDMCastSourceFactory();
    ~FDMCastSourceFactory() override;

    csw::base::shared_ptr<FDMCastSourceBase>
    create_udp_source(const ipaddressport& flow, const std::string& interface_name, std::uint32_t interface_index,
                      const csw::base::shared_ptr<FDMessageVectorCallBack>& callback) override;
    void remove_udp_source(const csw::base::shared_ptr<FDMCastSourceBase>& source) override;
    void shutdown() override;

private:
    bool has_receive_thread() const;

    csw::logging::logger_iface* const _logger = csw::logging::get_logger(log_tag::fdc_mc);
    csw::base::shared_ptr<csw::net::fdiomultiplexermanager> _ioMuxManager;
    std::unique_ptr<csw::base::thread> _receiveThread; ///< null unless it runs
};

} // namespace ozu
