/*
 * Implements the gateway callbacks by reaching the socket-server manager through one atomic
 * pointer that it does not own. Three private helpers serve the handlers: forward takes a manager
 * operation with its arguments, while notify and notify_error take an app, a numeric type id and a
 * handle for a notification record. The manager pointer is the only member that can change after
 * construction. It can only go from set to null, so a detached object stays detached for the rest
 * of its life.
 */
#pragma once

#include "frontend/ozu_socket_server/server/interface_mgr_callback_interface.h"

#include <atomic>

namespace csw::logging {
class logger_iface;
}

namespace adp {

class ozs_manager;

/// Turns each gateway event into one operation of the socket-server manager: most into a notification record for its
/// templates. Runs on the gateway's thread. Inert once `detach` has been called, so that a gateway that outlives the
/// manager reaches nothing.
class interface_mgr_callback_impl : public interface_mgr_callback_interface
{
public:
    // Keeps the pointer without owning it: the class has no destructor that would delete the
    // manager. Being explicit, the constructor stops a bare manager pointer from converting
    // silently into a callback object.
    explicit interface_mgr_callback_impl(ozs_manager* owner);

    // An atomic store, so a handler that loads the pointer afterwards finds null. Calling it twice
    // changes nothing more.
    void detach() { _owner = nullptr; }

    // With override on each handler, a signature changed in the interface breaks the build here
    // instead of leaving a handler that no gateway call reaches.
    void service_started(const std::string& app, std::int32_t handle) override;
    void service_stopped(const std::string& app, std::int32_t handle) override;
    void loop_back_detected(const std::string& app, std::int32_t handle) override;
    void service_update_available(const std::string& app, service_type type) override;
    void service_error(const std::string& app, std::int32_t handle, std::int32_t error_id,
                       const std::string& error_text) override;
    void service_initiated(const std::string& app, std::int32_t handle) override;
    void service_stalled(const std::string& app, std::int32_t handle, std::int32_t error_id,
                         const std::string& error_text) override;
    void streaming_method_update(const std::string& app, std::int32_t handle, const std::string& status) override;
    void dash_signal_level(const std::string& app, std::int32_t handle, std::int32_t level) override;
    void file_download_state_update_notification(const std::string& app) override;
    void inaccessible_location(const std::string& app, const std::string& warning,
                               const std::string& mount_point) override;
    void insufficient_storage(const std::string& app, std::int32_t handle, const std::string& uri, std::int32_t reason,
                              const std::string& mount_point, std::uint64_t storage_needed) override;
    void file_available(const ozu::fd_params& params) override;
    void fileUnavailableNotification(const std::string& app, std::int32_t handle, const std::string& uri) override;
    void broadcast_coverage_notification(const std::string& app, std::int32_t state, const std::string& message,
                                         service_type type) override;
    void roamingStateNotification(const std::string& app, std::uint32_t state, service_type type) override;
    void signal_level_notification(const std::string& app, std::int32_t level, float excess_snr) override;
    void fileDownloadProgressNotification(const std::string& app, std::uint32_t service_id, const std::string& path,
                                          const std::string& md5, std::uint32_t received_bytes,
                                          std::uint32_t needed_bytes, std::uint32_t decoded_bytes,
                                          std::uint32_t total_bytes, bool unicast, const std::string& source_uri,
                                          const std::string& opaque_data, std::int32_t subscription_id) override;
    void fileDownloadProgressSuspendedNotification(const std::string& app, std::uint32_t service_id,
                                                   const std::string& path, const std::string& md5) override;
    void interfaceIndication(const std::string& app, const std::string& name, std::uint32_t index) override;
    void updateServiceHandle(const std::string& app, std::uint64_t tmgi, std::uint32_t handle) override;
    void saiListUpdate(const std::string& app, const ozu::SaiList& current, const ozu::SaiGroups& all) override;
    void handleMbmsTempFileRequest(const std::string& app, const ozu::TempFileRequestParams& request) override;
    void handleMbmsListPendingDownloadsRsp(const std::string& app,
                                           const std::vector<ozu::PendingDownload>& downloads) override;
    void handleMbmsCleanupRequest(const std::string& app, const ozu::CleanupRequestParams& request) override;
    void handleMbmsFileDownloadFailure(const std::string& app,
                                       const ozu::file_download_failure_params& failure) override;
    void file_download_state_updates_available(const std::string& app,
                                               const ozu::DwnldStatusRspParams& status) override;

private:
    /// Calls the manager's operation with the arguments, or logs the ERROR line given once it has gone.
    template <typename Method, typename... Args>
    void forward(const char* missing_line, Method method, Args&&... args) const;
    // The default handle of 0 serves events that bring none, such as service_update_available.
    // Record types 23 and 49, for example, have no handle in their text, so the 0 never shows
    // there.
    void notify(const std::string& app, std::int32_t typeId, std::int32_t handle = 0);
    // Carries the error id and text that service_error and service_stalled bring. Record types 25
    // and 26 are the ones whose templates print both values.
    void notify_error(const std::string& app, std::int32_t typeId, std::int32_t handle, std::int32_t error_id,
                      const std::string& error_text);

    // Atomic because a gateway's thread reads it while another thread may clear it. Code that
    // tests the pointer and then uses it has to load it once into a local, since a second load can
    // return null after the first did not.
    std::atomic<ozs_manager*> _owner;
    csw::logging::logger_iface* const _logger;
};

} // namespace adp
