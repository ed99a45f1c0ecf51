#pragma once

#include <cstdint>
#include <string>

namespace ozu {

/// How the network gateway tells an app what it knows. The socket server implements it; one object may serve every
/// app. Calls come on the gateway's loop, the timer manager's loop or a registering app's thread, with the gateway's
/// lock held: the implementation must not call back into the gateway.
class network_callback_interface
{
public:
    virtual ~network_callback_interface() = default;

    virtual void signal_level_notification(const std::string& app_id, const std::uint32_t& level,
                                           const float& excess_snr) = 0;

    /// `unused` is always 0 and `message` always empty.
    virtual void broadcast_coverage_notification(const std::string& app_id, const std::uint32_t& unused,
                                                 const std::uint32_t& state, const std::string& message) = 0;

    virtual void roamingStateNotification(const std::string& app_id, const std::uint32_t& state) = 0;

    /// The network gateway never calls it.
    virtual void interfaceIndication(const std::string& /*app_id*/, const std::string& /*name*/,
                                     const std::uint32_t& /*index*/)
    {}
};

} // namespace ozu
