#pragma once

#include "frontend/ozu_socket_server/messages/base_message.h"

namespace adp {

/// The server's periods of the keep-alive, announced in every ping, in seconds.
inline constexpr std::int32_t ping_periodicity = 10;
inline constexpr std::int32_t pong_timeout = 20;

/// typeId 50: the ping that the server sends a client. Only the server makes one.
class ping_msg : public base_message
{
public:
    explicit ping_msg(std::string appInstanceId);

    bool unpack(const Json::Value& root) override;
    /// 30 is the ping, stamped in milliseconds of the coordinated time.
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    bool process(ozu_interface& gateway) override;
};

/// typeId 51: a client's pong, accepted also from a client that never registered.
class pong_msg : public base_message
{
public:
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

/// The short error texts of the messages that the server starts itself, for 27, 1000 and 1001.
csw::base::shared_ptr<std::string> server_message_error(std::int32_t code, const std::string& appInstanceId,
                                                        const std::string& version);

} // namespace adp
