#pragma once

#include "frontend/ozu_socket_server/messages/request_message.h"
#include "services/file_delivery/interface/element_info_entry.h"

#include <vector>

namespace adp {

/// An app asks for the files that the middleware captured for it (typeId 11); the reply is "fileList" (29).
class get_captured_file_msg : public request_message
{
public:
    get_captured_file_msg();

    bool unpack(const Json::Value& root) override;
    /// 30 gives the whole file list; 27 and 1000 have no body.
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    /// The file list.
    bool response_is_styled(std::int32_t code) const override;
    bool process(ozu_interface& gateway) override;
    /// The files listed go back to the gateway, service by service, so that the app's next list shows them again.
    void reply_not_sent(ozu_interface& gateway) override;
    bool holds_for_reply() const override { return !_capturedFiles.empty(); }

private:
    csw::base::shared_ptr<std::string> pack_request_success_for_captured_files() const;

    std::vector<ozu::captured_file_entry> _capturedFiles;
};

} // namespace adp
