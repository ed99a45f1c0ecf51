#pragma once

#include "frontend/ozu_socket_server/messages/base_message.h"

namespace adp {

/// typeId 15: the app limits itself to the service classes that it names, in both gateways. No list clears the
/// filter.
class service_class_msg : public base_message
{
public:
    service_class_msg();

    bool unpack(const Json::Value& root) override;
    /// 30 names the request's typeId.
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    bool process(ozu_interface& gateway) override;
};

} // namespace adp
