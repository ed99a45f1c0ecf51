#pragma once

#include <cstdint>
#include <string>

namespace adp {

/// What the keep-alive asks of the socket server. Called on the transport's thread or the timer manager's loop, with
/// no lock of the keep-alive held.
class ping_pong_callback_interface
{
public:
    virtual ~ping_pong_callback_interface() = default;

    /// The client's pong did not come in time: close its connection.
    virtual void handle_ping_pong_teardown(std::uint32_t client_id) = 0;

    /// Sends one ping to the client, addressed to the app instance of its first pong.
    virtual void send_ping(std::uint32_t client_id, const std::string& app_instance_id) = 0;
};

/// Keeps clients alive that have asked for it with a pong. Any thread may call.
class ping_pong_interface
{
public:
    virtual ~ping_pong_interface() = default;

    /// The client's first pong sends a ping at once and one every period after; each pong moves its deadline.
    /// `timestamp` is only logged.
    virtual void handle_pong(std::uint32_t client_id, const std::string& app_instance_id,
                             const std::string& timestamp) = 0;

    /// Forgets the client and its timers. Nothing happens for a client that never sent a pong.
    virtual void remove_client(std::uint32_t client_id) = 0;

    /// `callback` is not owned and must outlive the handler; until it is given, nothing is sent or closed.
    virtual void register_callback(ping_pong_callback_interface* callback) = 0;
};

} // namespace adp
