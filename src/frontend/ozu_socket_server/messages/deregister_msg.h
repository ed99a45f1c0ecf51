#pragma once

#include "frontend/ozu_socket_server/messages/request_message.h"

namespace adp {

/// An app leaves one family of services: DASH (typeId 2), file delivery (4), network notifications (38) or group
/// call (57). The file-delivery deregistration carries the time for which the gateway keeps the app's entry.
class deregister_msg : public request_message
{
public:
    deregister_msg();

    /// False for a typeId of another class, and for a "serviceType" (57) or "timeToLive" that is no number.
    bool unpack(const Json::Value& root) override;
    /// 30 is "serviceSuccess" with "serviceHandle" -1 and the request's typeId; 27 carries "errorMsg" "string".
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    /// Group call is left only for a header "serviceType" of 3. A file-delivery request without a time to live
    /// passes -1.
    bool process(ozu_interface& gateway) override;

private:
    bool _timeToLiveGiven = false;
};

} // namespace adp
