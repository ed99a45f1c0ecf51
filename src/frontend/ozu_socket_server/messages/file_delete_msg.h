#pragma once

#include "frontend/ozu_socket_server/messages/request_message.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"

namespace adp {

/// An app removes delivered files: one file (typeId 12), all its files of a service (13), or one file with the
/// outcome reported as a "resetDownloadKnowledgeResponse" (73, answered with 74).
class file_delete_msg : public request_message
{
public:
    file_delete_msg();

    /// False without a header or a body, or for a member of a type that does not convert. "removeFromFileSystemOnly"
    /// is true for a non-zero number, a non-empty text, array or object.
    bool unpack(const Json::Value& root) override;
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    bool process(ozu_interface& gateway) override;

    /// The reply to a carried-out typeId 73, with the gateway's status.
    csw::base::shared_ptr<std::string> build_reset_response() const;

private:
    ozu::fd_request_result _deleteResult;
};

} // namespace adp
