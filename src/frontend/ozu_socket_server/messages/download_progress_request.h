#pragma once

#include "frontend/ozu_socket_server/messages/request_message.h"

namespace adp {

/// An app switches the progress reports of one of its file-delivery captures on or off (typeId 77). Every answer
/// is a "reportDownloadProgressResponse" (78) with "REQUEST_VALID" or "REQUEST_INVALID".
class download_progress_request : public request_message
{
public:
    download_progress_request();

    /// False without a header or a body, or for a member of a type that does not convert. "enable" is read as a
    /// text: the boolean true gives "true", which alone switches the reports on.
    bool unpack(const Json::Value& root) override;
    /// "REQUEST_VALID" for 30, "REQUEST_INVALID" for 27, 1000 and 1001, an empty status for any other code.
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    bool process(ozu_interface& gateway) override;

    /// The reply with `status`.
    csw::base::shared_ptr<std::string> build_report_response(const std::string& status) const;

private:
    std::string _sourceUri;
    std::string _enable;
};

} // namespace adp
