#pragma once

#include "frontend/ozu_socket_server/messages/base_message.h"

#include <optional>

namespace adp {

/// typeId 6 starts a DASH streaming service for the app, 9 a capture of a file-delivery service's files.
class start_service_msg : public base_message
{
public:
    start_service_msg();

    /// False without a body, or with a member that does not convert.
    bool unpack(const Json::Value& root) override;
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    bool process(ozu_interface& gateway) override;

    /// The body's "reportDownloadProgress" as a boolean, false when absent; empty when it does not convert.
    std::optional<bool> getReportDownloadProgress(const Json::Value& body) const;

private:
    bool _reportDownloadProgress = false;
    std::string _opaqueData;
    std::int32_t _subscriptionId = 0;
};

} // namespace adp
