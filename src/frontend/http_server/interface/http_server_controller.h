#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "foundation/component/ozu_component.h"

#include <cstdint>

class iDDFInterface;

namespace HTTPServer {

inline constexpr std::uint64_t HTTP_SERVER_PROPERTY_PORT = 0x10000; ///< the first port that is tried
inline constexpr std::uint64_t HTTP_SERVER_PROPERTY_MAX_CONNECTIONS = 0x10001;
inline constexpr std::uint64_t HTTP_SERVER_PROPERTY_LISTENING_PORT = 0x10003; ///< read only; 0 until one is bound

inline constexpr std::uint64_t HTTP_SERVER_EVENT_ACCEPT_ERROR = 0x20000;

/// A local HTTP server. Its operations run on the caller's thread. Starting the component binds no port.
class iHTTPServerController : public ozu::OZUComponent
{
public:
    using event_callback = void (*)(std::uint64_t event);

    using OZUComponent::OZUComponent;

    /// A server of `store`, which is not owned and must outlive it. Ports tried run from `starting_port` to
    /// `starting_port + port_range`. A `persistent` server keeps connections open between requests.
    static csw::base::shared_ptr<iHTTPServerController> create(iDDFInterface* store,
                                                               ozu::ComponentNotificationCallbackInterface* callback,
                                                               std::uint64_t starting_port, std::uint64_t port_range,
                                                               std::uint64_t max_connections, std::uint8_t persistent);

    /// Serves on the first free port of its range. With false, the component has reported COMPONENT_FAILED.
    virtual bool StartServer() = 0;
    virtual bool StopServer() = 0;

    // Both return false, and change nothing, for a key that they do not know.
    virtual bool SetProperty(std::uint64_t key, std::uint64_t value) = 0;
    virtual bool GetProperty(std::uint64_t key, std::uint64_t& value) = 0;

    /// Refuses null.
    virtual bool RegisterEventCallback(event_callback callback) = 0;
};

} // namespace HTTPServer
