#pragma once

#include <cstdint>

class ipaddress;

namespace Json {
class Value;
}

namespace adp {

/// Where the socket server hears of its clients. The socket-server manager implements it.
///
/// Events come on the transport's thread, in the order in which they happened on each connection: a connection is
/// established before its first message, and torn down after its last. A teardown that a local `close_client` causes
/// comes on the thread that called it, before that call returns. Nothing arrives after `shutdown` has returned.
class pryl_socket_server_callback_interface
{
public:
    virtual ~pryl_socket_server_callback_interface() = default;

    /// One message, parsed. `client_id` may name a connection that the receiver does not know.
    virtual void message_received(const Json::Value& message, const std::uint32_t& client_id) = 0;

    /// One text that the reader refused: nothing of it was taken, in the place of the message it would have been.
    /// `may_lend` is false for a text that cannot name a descriptor: it holds no "fileDescriptor" and no escape that
    /// could spell one.
    virtual void message_unread(const std::uint32_t& client_id, bool may_lend) = 0;

    virtual void connection_established(const std::uint32_t& client_id, const ipaddress& peer) = 0;

    /// The connection is closed; a later connection may get the same id.
    virtual void connection_teardown(const std::uint32_t& client_id) = 0;
};

} // namespace adp
