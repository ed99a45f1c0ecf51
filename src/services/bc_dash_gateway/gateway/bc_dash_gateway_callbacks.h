#pragma once

#include "control/platform_services/interface/http_client_manager_interface.h"
#include "control/service_manager/interface/service_manager_listener_interface.h"
#include "foundation/common/csw/mutex.h"
#include "services/file_delivery/interface/fdm_callback_interface.h"

#include <memory>
#include <string>

namespace ozu {

class bc_dash_gateway;

/// What the service manager tells the gateway. Inert until `attach` and once `detach` has run: the registration
/// outlives shutdown, and a notice never reaches a gateway that has gone.
class bc_dash_gateway_ServiceManagerListener final : public ServiceManagerListenerInterface
{
public:
    void attach(std::weak_ptr<bc_dash_gateway> gateway);
    void detach();

    void broadcastCoverageNotification(bc_coverage_state_enum state) override;
    void serviceListUpdate(ServiceTypeEnum type, service_list_update_state reason,
                           const named_service_ids& named) override;
    void mpdUpdate(mpd_update_enum kind) override;
    void stalledNotification(std::uint32_t serviceId, bool stalled, std::uint32_t reason) override;
    void signalLevelNotification(const signal_level_map& levels) override;

private:
    std::shared_ptr<bc_dash_gateway> gateway() const;

    mutable csw::base::mutex _mutex;
    std::weak_ptr<bc_dash_gateway> _gateway;
};

/// What the gateway's file delivery manager reports; each is copied and posted to the gateway's loop. Reports that
/// come after the gateway has gone are dropped. A stored file reported without the count of its move into place is
/// given the count of its place as it is reported (a look-up of the store's counts).
class fdm_callback_handler final : public callback_interface
{
public:
    explicit fdm_callback_handler(std::weak_ptr<bc_dash_gateway> gateway) : _gateway(std::move(gateway)) {}

    using callback_interface::capture_complete;

    void capture_complete(std::uint32_t serviceId, const std::vector<fdm_path_time_type>& files,
                          const std::string& location, const std::string& contentType,
                          const cache_control_t& cacheControl, const std::string& md5, std::uint64_t fileSize,
                          std::uint64_t sequence) override;
    void activation_failure(std::uint32_t serviceId, std::uint32_t reason) override;
    void session_started(std::uint32_t serviceId) override;
    void session_ended(std::uint32_t serviceId) override;
    void dsync_fdt_received(std::uint32_t serviceId, const std::string& fileUri, const element_info& element) override;
    std::string get_app_instance_id() override { return "DashApplication"; }
    void fileDownloadProgressNotification(const std::uint32_t&, const std::string&, const std::string&,
                                          const std::uint32_t&, const std::uint32_t&, const std::uint32_t&,
                                          const std::uint32_t&, const bool&, const std::uint32_t&) override
    {}
    void fileDownloadProgressSuspendedNotification(const std::uint32_t&, const std::string&,
                                                   const std::string&) override
    {}

private:
    const std::weak_ptr<bc_dash_gateway> _gateway;
};

/// The answers to the gateway's unicast MPD requests, and the notices of those that never started, posted to the
/// gateway's loop.
class HttpClientCallbackImplMPDUpdate final : public http_client_callback_interface
{
public:
    explicit HttpClientCallbackImplMPDUpdate(std::weak_ptr<bc_dash_gateway> gateway) : _gateway(std::move(gateway)) {}

    void http_get_response(const http_response& response, std::uint32_t status) override;
    void http_getrequest_notInitiated(std::uint32_t messageId, std::uint32_t status) override;

private:
    const std::weak_ptr<bc_dash_gateway> _gateway;
};

} // namespace ozu
