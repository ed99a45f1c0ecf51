#pragma once

#include "frontend/ozu_socket_server/messages/base_message.h"
#include "services/file_delivery/interface/temp_file_records.h"

namespace adp {

/// typeId 65: the app's answer to a "tempFileRequest", the temporary files that it hands over. Its replies carry
/// the service id as the text "serviceHandle".
class tempFileResponseMsg : public base_message
{
public:
    static constexpr std::int32_t type_id = 65;

    tempFileResponseMsg();

    /// False only for a member that does not convert; a missing body hands over nothing.
    bool unpack(const Json::Value& root) override;
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    bool process(ozu_interface& gateway) override;

private:
    ozu::TempFilesResponse _response;
};

} // namespace adp
