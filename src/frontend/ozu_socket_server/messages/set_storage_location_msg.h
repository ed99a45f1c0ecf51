#pragma once

#include "frontend/ozu_socket_server/messages/base_message.h"

namespace adp {

/// typeId 44 sets where the app's files are stored, 66 the root of its temporary files; the gateway judges the
/// path. A 66 is answered with "setTempFileRootDirectoryResponse" (67) and the gateway's status.
class set_storage_location_msg : public base_message
{
public:
    set_storage_location_msg();

    bool unpack(const Json::Value& root) override;
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    bool process(ozu_interface& gateway) override;

private:
    std::string _tempRootStatus;
};

} // namespace adp
