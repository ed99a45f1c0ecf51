#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "frontend/ozu_socket_server/server/interface_mgr_callback_interface.h"
#include "services/bc_dash_gateway/interface/bc_dash_callback_interface.h"
#include "services/group_call/interface/group_call_service_callback_interface.h"
#include "services/network_gateway/interface/network_callback_interface.h"

namespace csw::logging {
class logger_iface;
}

// One adapter a gateway, which serves every app of that gateway: each hands the events on, unchanged, to the one event
// sink. They hold no state, post nothing and run on the gateway's thread.

namespace adp {

using event_sink = csw::base::shared_ptr<interface_mgr_callback_interface>;

class fd_callback_impl_adp : public ozu::fd_callback_interface
{
public:
    explicit fd_callback_impl_adp(const event_sink& sink);

    void file_available(const ozu::fd_params& params) override;
    void file_unavailable(const std::string& app, std::uint32_t handle, const std::string& uri) override;
    void service_update_available(const std::string& app) override;
    void service_error(const std::string& app, std::uint32_t handle, std::uint32_t code,
                       const std::string& text) override;
    void file_download_state_update(const std::string& app) override;
    void file_download_state_updates_available(const std::string& app,
                                               const ozu::DwnldStatusRspParams& status) override;
    void inaccessible_location(const std::string& app, const std::string& warning,
                               const std::string& mount_point) override;
    void insufficient_storage(const std::string& app, std::uint32_t handle, const std::string& uri,
                              std::uint32_t reason, const std::string& mount_point,
                              std::uint32_t storage_needed) override;
    void fileDownloadProgressNotification(const std::string& app, std::uint32_t service_id, const std::string& path,
                                          const std::string& md5, std::uint32_t received_bytes,
                                          std::uint32_t needed_bytes, std::uint32_t decoded_bytes,
                                          std::uint32_t total_bytes, bool unicast, const std::string& source_uri,
                                          const std::string& opaque_data, std::int32_t subscription_id) override;
    void fileDownloadProgressSuspendedNotification(const std::string& app, std::uint32_t service_id,
                                                   const std::string& path, const std::string& md5) override;
    void handleMbmsTempFileRequest(const std::string& app, std::uint32_t service_id,
                                   const ozu::TempFileRequestParams& request) override;
    void handleMbmsListPendingDownloadsRsp(const std::string& app,
                                           const std::vector<ozu::PendingDownload>& downloads) override;
    void handleMbmsCleanupRequest(const std::string& app, std::uint32_t service_id,
                                  const ozu::CleanupRequestParams& request) override;
    void file_download_failure(const std::string& app, const ozu::file_download_failure_params& failure) override;

private:
    csw::logging::logger_iface* const _logger;
    const event_sink _callBack;
};

class bc_dash_callback_impl_adp : public ozu::bc_dash_callback_interface
{
public:
    explicit bc_dash_callback_impl_adp(const event_sink& sink);

    void service_started(const std::string& app, const std::int32_t& handle) override;
    void service_stopped(const std::string& app, const std::int32_t& handle) override;
    void loop_back_detected(const std::string& app, const std::int32_t& handle) override;
    void service_update_available(const std::string& app) override;
    void service_error(const std::string& app, const std::int32_t& handle, const std::uint32_t& code,
                       const std::string& text) override;
    void service_initiated(const std::string& app, const std::int32_t& handle) override;
    void service_stalled(const std::string& app, const std::int32_t& handle, const std::uint32_t& code,
                         const std::string& text) override;
    void streaming_method_update(const std::string& app, const std::int32_t& handle,
                                 const std::string& status) override;
    void dash_signal_level(const std::string& app, const std::int32_t& handle, const std::uint32_t& level) override;
    /// "adaptor"
    std::string get_client_name() override;

private:
    csw::logging::logger_iface* const _logger;
    const event_sink _callBack;
};

class network_callback_impl_adp : public ozu::network_callback_interface
{
public:
    explicit network_callback_impl_adp(const event_sink& sink);

    void signal_level_notification(const std::string& app, const std::uint32_t& level,
                                   const float& excess_snr) override;
    /// `unused` goes nowhere.
    void broadcast_coverage_notification(const std::string& app, const std::uint32_t& unused,
                                         const std::uint32_t& state, const std::string& message) override;
    void roamingStateNotification(const std::string& app, const std::uint32_t& state) override;
    void interfaceIndication(const std::string& app, const std::string& name, const std::uint32_t& index) override;
    /// "adaptor"
    std::string get_client_name();

private:
    csw::logging::logger_iface* const _logger;
    const event_sink _callBack;
};

class GroupCallServiceCallbackImpl : public ozu::GroupCallServiceCallbackInterface
{
public:
    explicit GroupCallServiceCallbackImpl(const event_sink& sink);

    void onServiceStarted(const std::string& app, std::uint32_t handle) override;
    void onServiceStopped(const std::string& app, std::uint32_t handle) override;
    void onServiceError(const std::string& app, std::uint32_t handle, std::uint32_t code,
                        const std::string& text) override;
    void onServiceStalled(const std::string& app, std::uint32_t handle, std::uint32_t code,
                          const std::string& text) override;
    void onInterfaceIndication(const std::string& app, const std::string& name, std::uint32_t index) override;
    void onUpdateServiceHandle(const std::string& app, std::uint64_t tmgi, std::uint32_t handle) override;
    void onSaiListUpdate(const std::string& app, const ozu::SaiList& current, const ozu::SaiGroups& all) override;

private:
    csw::logging::logger_iface* const _logger;
    const event_sink _callBack;
};

} // namespace adp
