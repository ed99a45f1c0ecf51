#pragma once

#include "frontend/ozu_socket_server/messages/base_message.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"

namespace adp {

/// typeId 7 stops a DASH streaming service of the app, 10 a file-delivery capture and 59 a group call (only with
/// the header's "serviceType" 3). A stopped capture is answered with "stopCaptureResponse" (79).
class stop_service_msg : public base_message
{
public:
    stop_service_msg();

    /// False without a body, or with a member that does not convert.
    bool unpack(const Json::Value& root) override;
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    bool process(ozu_interface& gateway) override;

private:
    std::uint64_t _tmgi = 0;
    ozu::fd_request_result _stopCaptureResult;
};

} // namespace adp
