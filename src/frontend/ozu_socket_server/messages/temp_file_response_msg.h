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

    /// False for a member that does not convert, which refuses the whole message; a missing body hands over
    /// nothing. Every descriptor that can be read is kept, also of an entry that cannot, so that a refused message
    /// can give them up.
    bool unpack(const Json::Value& root) override;
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    /// The descriptors go to the gateway, which closes those that it does not keep.
    bool process(ozu_interface& gateway) override;
    void give_up_lent_descriptors() override;

    const ozu::TempFilesResponse& response() const { return _response; }

private:
    ozu::TempFilesResponse _response;
};

} // namespace adp
