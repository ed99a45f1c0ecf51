#pragma once

#include "frontend/ozu_socket_server/messages/base_message.h"

namespace adp {

/// typeId 31: the app opts in to the broadcast services ("optIn" not 0) or out of them, in both gateways.
class opt_in_out_msg : public base_message
{
public:
    opt_in_out_msg();

    bool unpack(const Json::Value& root) override;
    /// 30 has no body.
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    bool process(ozu_interface& gateway) override;
};

} // namespace adp
