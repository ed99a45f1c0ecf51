#pragma once

#include "frontend/ozu_socket_server/messages/base_message.h"

namespace adp {

/// typeId 22 "fileAvailable" in the form of the socket protocol: read from an envelope and written back. It carries
/// nothing out; the middleware's own notice of a file is a `FileAvailableJsonMsg`.
class notify_file_available_msg : public base_message
{
public:
    notify_file_available_msg();

    bool unpack(const Json::Value& root) override;
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    /// False: nothing to carry out.
    bool process(ozu_interface& gateway) override;

private:
    std::int32_t _handle = 0;
    std::string _downloadLocation;
    std::string _downloadHttpUrl;
    std::string _fileUri;
    std::string _md5;
};

} // namespace adp
