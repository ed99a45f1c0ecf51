#pragma once

#include "control/platform_services/interface/http_client_manager_interface.h"
#include "control/platform_services/interface/http_messages.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"

#include <functional>

namespace ozu {

/// Receives the answers to the configuration update manager's unicast requests and hands each on whole, as `deliver`
/// is told, on the thread that brought it. `deliver` posts it to the manager's loop.
class HttpClientCallbackImplConfigUpdate : public http_client_callback_interface
{
public:
    using delivery = std::function<void(const http_response&)>;

    explicit HttpClientCallbackImplConfigUpdate(delivery deliver) : _deliver(std::move(deliver)) {}

    void http_get_response(const http_response& response, std::uint32_t status) override;
    /// No POST is sent.
    void http_post_response(const http_response& response) override;

private:
    const delivery _deliver;
};

/// Receives the broadcast notices of the configuration file and hands them on as it is told, on the thread that
/// brought them: `deliver` gets the location of each file, `update` each service update. Both post to the manager's
/// loop.
class ozu_fd_callback : public fd_callback_interface
{
public:
    ozu_fd_callback(std::function<void(const std::string&)> deliver, std::function<void()> update)
        : _deliver(std::move(deliver)), _update(std::move(update))
    {}

    void file_available(const fd_params& params) override;
    void service_update_available(const std::string& appInstanceId) override;
    /// Only logged.
    void service_error(const std::string& appInstanceId, std::uint32_t serviceId, std::uint32_t errorCode,
                       const std::string& text) override;
    void file_download_state_updates_available(const std::string& appInstanceId,
                                               const DwnldStatusRspParams& status) override;

private:
    const std::function<void(const std::string&)> _deliver;
    const std::function<void()> _update;
};

} // namespace ozu
