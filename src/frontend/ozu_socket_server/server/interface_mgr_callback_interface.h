/*
 * Declares the abstract boundary across which gateways report streaming, file-delivery, coverage
 * and network events for an app. Each event is one pure virtual method that returns nothing, so a
 * gateway learns nothing from the call about whether the event was delivered. Strings and
 * structures come in by const reference, and an implementation that needs them after it returns
 * has to copy them. interface_mgr_callback_impl implements the methods and passes the events to
 * the socket-server manager.
 */
#pragma once

#include "control/modem_link/interface/embms_types.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"

#include <cstdint>
#include <string>
#include <vector>

namespace adp {

/// The kind of service that an app instance registered for.
enum class service_type : std::uint32_t
{
    // The numbers are written out, so reordering the names cannot change them. A cast from a raw
    // 32-bit number can still yield a value above 4 that matches no name.
    dash = 0,
    file_delivery = 1,
    network = 2,
    group_call = 3,
    // Since unknown is 4 and not 0, a zero-initialised service_type reads as dash; unknown has to
    // be set explicitly.
    unknown = 4
};

/// The socket server's one receiver of the gateways' events for apps, reached through the four callback adapters.
/// Runs on the calling gateway's thread, perhaps under its lock: nothing here blocks or calls back into a gateway.
class interface_mgr_callback_interface
{
public:
    // Virtual so that deleting an implementation through a pointer to this interface runs its own
    // destructor.
    virtual ~interface_mgr_callback_interface() = default;

    virtual void service_started(const std::string& app, std::int32_t handle) = 0;
    virtual void service_stopped(const std::string& app, std::int32_t handle) = 0;
    /// The MPD of a running service was updated.
    virtual void loop_back_detected(const std::string& app, std::int32_t handle) = 0;
    /// `type` only shows in the log.
    virtual void service_update_available(const std::string& app, service_type type) = 0;
    virtual void service_error(const std::string& app, std::int32_t handle, std::int32_t error_id,
                               const std::string& error_text) = 0;
    virtual void service_initiated(const std::string& app, std::int32_t handle) = 0;
    virtual void service_stalled(const std::string& app, std::int32_t handle, std::int32_t error_id,
                                 const std::string& error_text) = 0;
    virtual void streaming_method_update(const std::string& app, std::int32_t handle, const std::string& status) = 0;
    // Brings a handle but no excess SNR; signal_level_notification brings an excess SNR but no
    // handle.
    virtual void dash_signal_level(const std::string& app, std::int32_t handle, std::int32_t level) = 0;

    // Tells only which app is concerned. The similarly named file_download_state_updates_available
    // also carries a status, so the two are not interchangeable.
    virtual void file_download_state_update_notification(const std::string& app) = 0;
    virtual void inaccessible_location(const std::string& app, const std::string& warning,
                                       const std::string& mount_point) = 0;
    // The storage figure is 64 bits wide because it can pass the 32-bit limit of 4294967295: 5
    // GiB, for instance, is 5368709120 bytes.
    virtual void insufficient_storage(const std::string& app, std::int32_t handle, const std::string& uri,
                                      std::int32_t reason, const std::string& mount_point,
                                      std::uint64_t storage_needed) = 0;
    // The one event without an app argument, so an app id can only come from the parameters.
    virtual void file_available(const ozu::fd_params& params) = 0;
    virtual void fileUnavailableNotification(const std::string& app, std::int32_t handle, const std::string& uri) = 0;

    virtual void broadcast_coverage_notification(const std::string& app, std::int32_t state, const std::string& message,
                                                 service_type type) = 0;
    /// 1 in network, 2 out of it.
    virtual void roamingStateNotification(const std::string& app, std::uint32_t state, service_type type) = 0;
    virtual void signal_level_notification(const std::string& app, std::int32_t level, float excess_snr) = 0;

    // The four byte counts are unsigned 32-bit numbers, so none can express more than 4294967295
    // bytes, one short of 4 GiB.
    virtual void fileDownloadProgressNotification(const std::string& app, std::uint32_t service_id,
                                                  const std::string& path, const std::string& md5,
                                                  std::uint32_t received_bytes, std::uint32_t needed_bytes,
                                                  std::uint32_t decoded_bytes, std::uint32_t total_bytes, bool unicast,
                                                  const std::string& source_uri, const std::string& opaque_data,
                                                  std::int32_t subscription_id) = 0;
    virtual void fileDownloadProgressSuspendedNotification(const std::string& app, std::uint32_t service_id,
                                                           const std::string& path, const std::string& md5) = 0;

    virtual void interfaceIndication(const std::string& app, const std::string& name, std::uint32_t index) = 0;
    // The handle is unsigned here but signed in the service events: the same 32 bits that read as
    // -1 there read as 4294967295 here.
    virtual void updateServiceHandle(const std::string& app, std::uint64_t tmgi, std::uint32_t handle) = 0;
    virtual void saiListUpdate(const std::string& app, const ozu::SaiList& current, const ozu::SaiGroups& all) = 0;

    // What the file-delivery gateway sends an app's Java side, or its socket when it has one.
    virtual void handleMbmsTempFileRequest(const std::string& app, const ozu::TempFileRequestParams& request) = 0;
    virtual void handleMbmsListPendingDownloadsRsp(const std::string& app,
                                                   const std::vector<ozu::PendingDownload>& downloads) = 0;
    virtual void handleMbmsCleanupRequest(const std::string& app, const ozu::CleanupRequestParams& request) = 0;
    virtual void handleMbmsFileDownloadFailure(const std::string& app,
                                               const ozu::file_download_failure_params& failure) = 0;
    virtual void file_download_state_updates_available(const std::string& app,
                                                       const ozu::DwnldStatusRspParams& status) = 0;
};

} // namespace adp
