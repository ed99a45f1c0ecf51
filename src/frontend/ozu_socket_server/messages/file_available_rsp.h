#pragma once

#include "frontend/ozu_socket_server/messages/request_message.h"

namespace adp {

/// An app's answer to a file-available message (typeId 75): the service, the file and the app's outcome, which the
/// file-delivery gateway hands to the app's pool of temporary files. "FAILURE" keeps the file's temporary files.
class file_available_rsp : public request_message
{
public:
    file_available_rsp();

    /// False without a header or a body, or for a member that is not a text.
    bool unpack(const Json::Value& root) override;
    /// The replies carry the service id as the text of "serviceHandle".
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    bool process(ozu_interface& gateway) override;

private:
    std::string _serviceId;
    std::string _fileUri;
    std::string _sourceUri;
    std::string _result;
};

} // namespace adp
