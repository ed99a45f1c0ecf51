#pragma once

#include "frontend/ozu_socket_server/messages/base_message.h"

namespace adp {

/// The notices of a service and of coverage: started 19, stopped 20, MPD updated 21, updates available 23, coverage
/// 24, stalled 25, error 26, initiated 28, file download states available 49. The server writes the envelope of an
/// event, and this class the notice that the app receives.
class notify_msg : public base_message
{
public:
    notify_msg();

    bool unpack(const Json::Value& root) override;
    /// 30 is the notice of the typeId.
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    /// False: nothing to carry out.
    bool process(ozu_interface& gateway) override;

private:
    std::int32_t _handle = 0;
};

} // namespace adp
