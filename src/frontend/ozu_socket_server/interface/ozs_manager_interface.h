#pragma once

#include <cstdint>
#include <string>

namespace adp {

/// The server through which client applications reach the middleware. Any thread may call.
class ozs_manager_interface
{
public:
    virtual ~ozs_manager_interface() = default;

    /// 0 until the server listens.
    virtual std::uint16_t getPortNumber() = 0;

    /// Handles a message from the Java side like one from a socket client.
    virtual void jniJsonMessageToOzu(const std::string& json) = 0;
};

} // namespace adp
