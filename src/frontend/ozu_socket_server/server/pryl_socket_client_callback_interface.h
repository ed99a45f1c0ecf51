#pragma once

#include <cstdint>

namespace Json {
class Value;
}

namespace adp {

/// Where the client role of the app socket hears of its one connection, on the transport's thread.
class pryl_socket_client_callback_interface
{
public:
    virtual ~pryl_socket_client_callback_interface() = default;

    virtual void message_received(const Json::Value& message, const std::uint32_t& client_id) = 0;
    /// The server has closed the connection.
    virtual void connection_teardown(const std::uint32_t& client_id) = 0;
};

} // namespace adp
