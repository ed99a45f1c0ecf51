#pragma once

#include "frontend/ozu_socket_server/messages/keep_alive_msg.h"

namespace adp {

/// The middleware's version, as the information reply tells it.
inline constexpr char middleware_version[] = "20.08.02";

/// typeId 52: a client asks for the middleware's information; also from a client that never registered. The
/// server answers with a `pryl_info_msg`, then with this request's own 30.
class get_pryl_info_msg : public base_message
{
public:
    static constexpr std::int32_t type_id = 52;

    get_pryl_info_msg();

    bool unpack(const Json::Value& root) override;
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    bool process(ozu_interface& gateway) override;
};

/// typeId 53 "prylInfo": the information that the server sends.
class pryl_info_msg : public server_message
{
public:
    explicit pryl_info_msg(std::string appInstanceId);

private:
    csw::base::shared_ptr<std::string> message_text() override;
};

} // namespace adp
