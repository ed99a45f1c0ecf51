#pragma once

#include "frontend/ozu_socket_server/messages/base_message.h"

namespace adp {

/// The server's periods of the keep-alive, announced in every ping, in seconds.
inline constexpr std::int32_t ping_periodicity = 10;
inline constexpr std::int32_t pong_timeout = 20;

/// A message that only the server makes, for an app instance, and sends with 30. Its texts for 27, 1000 and 1001
/// have no body but the server's usual one for 1001.
class server_message : public base_message
{
public:
    /// True for the message's own typeId alone.
    bool unpack(const Json::Value& root) override;
    /// 30 is the message while its typeId is its own.
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    /// Nothing to carry out: true.
    bool process(ozu_interface& gateway) override;

protected:
    /// `handled` is the log line of a read envelope.
    server_message(std::string appInstanceId, std::int32_t typeId, const char* handled);

    /// The message's text.
    virtual csw::base::shared_ptr<std::string> message_text() = 0;

private:
    const std::int32_t _ownTypeId;
    const char* const _handled;
};

/// typeId 50: the ping that the server sends a client, stamped in milliseconds of the coordinated time.
class ping_msg : public server_message
{
public:
    explicit ping_msg(std::string appInstanceId);

private:
    csw::base::shared_ptr<std::string> message_text() override;
};

/// typeId 51: a client's pong, accepted also from a client that never registered.
class pong_msg : public base_message
{
public:
    static constexpr std::int32_t type_id = 51;

    pong_msg();

    bool unpack(const Json::Value& root) override;
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    bool process(ozu_interface& gateway) override;

    /// The client's text, which only the log uses.
    const std::string& getTimestamp() const { return _timestamp; }

private:
    std::string _timestamp;
};

/// The address that an app instance id begins with, before its first ":"; "0.0.0.0" when it is no IPv4 address.
ipaddress address_in_app_id(const std::string& appInstanceId);

} // namespace adp
