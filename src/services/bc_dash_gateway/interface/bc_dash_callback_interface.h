#pragma once

#include <cstdint>
#include <string>

namespace ozu {

/// How the DASH gateway tells an app about its streaming services. The socket server implements it. Calls come on
/// the gateway's loop, or on a requesting app's thread, with the gateway's lock held: the implementation must not
/// call back into the gateway.
class bc_dash_callback_interface
{
public:
    virtual ~bc_dash_callback_interface() = default;

    virtual void service_started(const std::string& appInstanceId, const std::int32_t& serviceHandle) = 0;
    virtual void service_stopped(const std::string& appInstanceId, const std::int32_t& serviceHandle) = 0;
    /// The MPD of a running service has been updated.
    virtual void loop_back_detected(const std::string& appInstanceId, const std::int32_t& serviceHandle) = 0;
    virtual void service_update_available(const std::string& appInstanceId) = 0;
    virtual void service_error(const std::string& appInstanceId, const std::int32_t& serviceHandle,
                               const std::uint32_t& errorCode, const std::string& errorText) = 0;
    virtual void service_initiated(const std::string& appInstanceId, const std::int32_t& serviceHandle) = 0;
    virtual void service_stalled(const std::string& appInstanceId, const std::int32_t& serviceHandle,
                                 const std::uint32_t& errorCode, const std::string& errorText) = 0;
    /// The service is now delivered as `status` says: "AVAILABLE_BC" or "AVAILABLE_UC".
    virtual void streaming_method_update(const std::string& appInstanceId, const std::int32_t& serviceHandle,
                                         const std::string& status) = 0;
    virtual void dash_signal_level(const std::string& appInstanceId, const std::int32_t& serviceHandle,
                                   const std::uint32_t& signalLevel) = 0;

    virtual std::string get_client_name() = 0;
};

} // namespace ozu
