#pragma once

#include "frontend/ozu_socket_server/messages/base_message.h"

namespace adp {

/// typeIds 1, 3, 37 and 56: an app instance registers for DASH, file delivery, network notices or group calls.
/// The server records the registration; this class reads it, hands it on and answers it.
class register_msg : public base_message
{
public:
    register_msg();

    bool unpack(const Json::Value& root) override;
    /// 30 has no body, and 27 a fixed one.
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    /// 56 is carried out only with the header's "serviceType" 3.
    bool process(ozu_interface& gateway) override;

    std::int32_t getTimeToLive() const { return _timeToLive; }
    const std::string& getWakeupNotificationDestinationId() const { return _wakeupNotificationDestinationId; }
    const std::string& getMountPoint() const { return _mountPoint; }
    /// False after `process` when the gateway refused the app instance, which is answered with 27.
    bool taken() const { return _taken; }

private:
    bool _taken = true;
};

} // namespace adp
