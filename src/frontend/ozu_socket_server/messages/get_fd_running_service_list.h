#pragma once

#include "frontend/ozu_socket_server/messages/request_message.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"

#include <vector>

namespace adp {

/// An app asks what it receives by file delivery: its running services (typeId 32, answered "runningFdServices",
/// 33) or its pending downloads (68, answered "listPendingDownloadsResponse", 69).
class get_fd_running_services_msg : public request_message
{
public:
    get_fd_running_services_msg();

    bool unpack(const Json::Value& root) override;
    /// 30 gives the whole list; 27 and 1000 have no body.
    csw::base::shared_ptr<std::string> pack_response(std::int32_t code) override;
    /// The replies to 32 and 68.
    bool response_is_styled(std::int32_t code) const override;
    bool process(ozu_interface& gateway) override;

    /// What `process` found for typeId 68.
    const std::vector<ozu::PendingDownload>& pendingDownloads() const { return _pendingDownloadList; }

private:
    csw::base::shared_ptr<std::string> pack_request_success_for_running_fd_services() const;
    csw::base::shared_ptr<std::string> pack_pending_downloads() const;

    std::vector<ozu::fd_running_service> _runningServiceList;
    std::vector<ozu::PendingDownload> _pendingDownloadList;
};

} // namespace adp
