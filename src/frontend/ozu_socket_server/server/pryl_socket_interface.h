#pragma once

#include "foundation/common/csw/shared_ptr.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Json {
class Value;
}

namespace adp {

class pryl_client_socket_impl;
class pryl_server_socket_impl;
class pryl_socket_client_callback_interface;
class pryl_socket_server_callback_interface;

/// What both ends of the app socket can do to a connection, named by its client id.
class pryl_socket_interface
{
public:
    virtual ~pryl_socket_interface() = default;

    /// Queues the message, written as styled JSON, behind what the client has not yet been sent; never waits for
    /// the client. False when the client is not connected or its connection has failed.
    virtual bool send_message(const Json::Value& message, const std::uint32_t& client_id) = 0;

    /// Closes the connection; its teardown is reported before this returns. False for an unknown client.
    virtual bool close_client(const std::uint32_t& client_id) = 0;
};

/// The local TCP server that client applications connect to. The socket-server manager owns it; every operation
/// passes on to the implementation that the constructor creates.
///
/// `start` may be called again after it failed, on another port; each call replaces the transport of the one
/// before. Before the first `start`, sends and closes answer false and addresses are empty. Call `shutdown` before
/// the object is destroyed.
class pryl_server_socket_interface : public pryl_socket_interface
{
public:
    pryl_server_socket_interface();
    ~pryl_server_socket_interface() override;

    bool send_message(const Json::Value& message, const std::uint32_t& client_id) override;
    bool close_client(const std::uint32_t& client_id) override;

    /// As `send_message`, for a text that the middleware wrote already in the styled form: it is queued as it is,
    /// and kept only as long as the transport needs it. False also for a null text. A text that was taken and then
    /// never reaches the peer whole, as its connection closes first, calls `on_dropped` once, before the connection's
    /// teardown is reported and on its thread; a text answered false never does.
    bool send_styled(const csw::base::shared_ptr<std::string>& text, std::uint32_t client_id,
                     std::function<void()> on_dropped = {});

    /// Listens on 127.0.0.1 at `port` and reports the clients' events to `callback`. False, with no thread left
    /// running, when the port cannot be bound or listened on.
    virtual bool start(std::uint16_t port,
                       const csw::base::shared_ptr<pryl_socket_server_callback_interface>& callback);

    /// Closes every connection and the listening socket, without teardown reports, and ends the transport's thread.
    virtual void shutdown();

    /// The local IP address of the client's connection, as text; empty for an unknown client.
    std::string get_local_address(std::uint32_t client_id);

    /// Ends the client's connection at once; its teardown follows on the transport's thread. False for an unknown
    /// client.
    bool end_client(std::uint32_t client_id);

    /// Tells the transport whether an app instance is registered on the client's connection; one that is not is
    /// closed past its deadline, and makes room first when the connections run out.
    void set_registered(std::uint32_t client_id, bool registered);

private:
    std::unique_ptr<pryl_server_socket_impl> _impl;
};

/// The client role of the app socket: one connection to a server that speaks the same framing. The middleware does
/// not use it; it is a client application's end, written with the server's own parts.
class pryl_client_socket_interface : public pryl_socket_interface
{
public:
    pryl_client_socket_interface();
    /// Closes the connection, without a teardown report, and ends the transport's thread.
    ~pryl_client_socket_interface() override;

    bool send_message(const Json::Value& message, const std::uint32_t& client_id) override;
    bool close_client(const std::uint32_t& client_id) override;

    /// Connects to the numeric address (IPv6 when it holds a ":") and `port`. The client id of the connection, 0
    /// when no socket could be made, or -1 when the server cannot be reached.
    int connect(const std::string& address, std::uint16_t port,
                const csw::base::shared_ptr<pryl_socket_client_callback_interface>& callback);

private:
    std::unique_ptr<pryl_client_socket_impl> _impl;
};

} // namespace adp
