#pragma once

#include "foundation/common/csw/shared_ptr.h"

#include <cstdint>
#include <string>

namespace ozu {

class network_callback_interface;

/// Coverage, roaming and signal level as apps reach them, through the socket server's adapter. Each operation
/// forwards to the network gateway on the caller's thread; without a gateway it logs and does nothing.
class ozu_network_interface
{
public:
    virtual ~ozu_network_interface() = default;

    /// False when the gateway is missing or did not register the app.
    virtual bool network_service_register(const std::string& appInstanceId,
                                          const csw::base::shared_ptr<network_callback_interface>& callback) = 0;
    virtual void enable_signal_level_monitoring(const std::string& appInstanceId, const std::int32_t& periodicity) = 0;
    virtual void disable_signal_level_monitoring(const std::string& appInstanceId) = 0;
    virtual void network_service_deregister(const std::string& appInstanceId) = 0;
};

} // namespace ozu
