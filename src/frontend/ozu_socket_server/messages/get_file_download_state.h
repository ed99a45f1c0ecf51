#pragma once

#include "frontend/ozu_socket_server/messages/request_message.h"
#include "services/file_delivery/interface/element_info_entry.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"

#include <vector>

namespace adp {

/// An app asks about its downloads: the files still tracked for it (typeId 47, answered "fileDownloadState", 48),
/// or whether one download is known (70, answered "getDownloadStatusResponse", 71; its state follows later in a
/// notification).
class get_file_download_state_msg : public request_message
{
public:
    get_file_download_state_msg();

    /// For 70, false without a body or for a member of a type that does not convert.
    bool unpack(const Json::Value& root) override;
    /// 27 and 1000 have no body.
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    /// The reply to 47.
    bool response_is_styled(std::int32_t code) const override;
    bool process(ozu_interface& gateway) override;

private:
    csw::base::shared_ptr<std::string> pack_file_list() const;

    ozu::DwnldStatusRspParams _statusResponse; ///< what a typeId-70 request names, with the gateway's answer
    std::string _sourceUri;
    std::string _fileUri;
    std::vector<ozu::captured_file_entry> _fileList;
};

} // namespace adp
