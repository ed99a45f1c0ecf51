#pragma once

#include "frontend/ozu_socket_server/messages/base_message.h"

namespace adp {

/// typeId 34 starts the app's signal-level reports every "periodicity" seconds, 35 stops them; 36 is the report
/// itself, "signalLevelNotification", written from the server's envelope.
class network_service_msg : public base_message
{
public:
    network_service_msg();

    bool unpack(const Json::Value& root) override;
    /// Its error replies carry no service handle.
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    /// False for the report.
    bool process(ozu_interface& gateway) override;
};

} // namespace adp
