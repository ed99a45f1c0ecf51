/*
 * Binds the reports of one file delivery manager to the app, the manager number and the pool given
 * at construction. The manager calls the overrides through `callback_interface`, and the gateway
 * is reached only through a weak reference. The members are const, so overrides called from
 * several threads may read them without a lock, and a handler cannot be moved on to another app or
 * manager: a new manager needs a new handler.
 */
#pragma once

#include "services/file_delivery/interface/fd_gateway_events.h"
#include "services/file_delivery/interface/fdm_callback_interface.h"

#include <memory>
#include <optional>
#include <string>

namespace ozu {

class fd_gateway;
class FileDescPoolMgrInterface;

/// What one application's file delivery manager reports, copied and posted to the gateway's loop, each report with
/// the number of the manager (`fd_manager_number`), and a file captured into a lent pair with the pool that lent it.
/// Reports that arrive after the gateway has gone are dropped.
class fdgw_fdm_callback_handler final : public callback_interface
{
public:
    // Both references stay weak, so a handler that outlives the gateway or the pool does not keep
    // either of them alive.
    fdgw_fdm_callback_handler(std::weak_ptr<fd_gateway> gateway, std::string appInstanceId, fd_manager_number manager,
                              std::weak_ptr<FileDescPoolMgrInterface> pool)
        : _gateway(std::move(gateway)),
          _appInstanceId(std::move(appInstanceId)),
          _manager(manager),
          _pool(std::move(pool))
    {}

    void capture_complete(std::uint32_t serviceId, const std::vector<fdm_path_time_type>& files,
                          const std::string& location, const std::string& contentType,
                          const cache_control_t& cacheControl, const std::string& md5, std::uint64_t fileSize,
                          std::uint64_t sequence) override;
    // Told apart from the overload above by its third argument, a pair instead of a location
    // string. Default arguments of virtual functions follow the static type: a call through the
    // interface takes the interface's default, not this `{}`, so the two must be kept alike.
    void capture_complete(std::uint32_t serviceId, const std::vector<fdm_path_time_type>& files,
                          const TempFilePair& pair, const std::string& contentType, const cache_control_t& cacheControl,
                          const std::string& md5, std::uint64_t fileSize, const std::string& sourceUri,
                          const fdm_capture_origin& origin = {}) override;
    void inaccessible_location(std::uint32_t serviceId, const std::string& warning,
                               const std::string& mountPoint) override;
    void insufficient_storage(std::uint32_t serviceId, const std::string& fileUri, std::uint32_t reason,
                              const std::string& mountPoint, std::uint32_t fileSize) override;
    void download_state_update() override;
    void file_previously_downloaded(std::uint32_t serviceId, const std::vector<fdm_path_time_type>& files) override;
    void file_download_error(std::uint32_t serviceId, const std::string& fileUri, std::uint64_t requestHandle,
                             std::uint32_t reason, bool randomise,
                             std::optional<std::uint32_t> element = std::nullopt) override;
    void capture_ended_untold(std::uint32_t serviceId, const std::string& fileUri, std::uint64_t requestHandle,
                              std::uint32_t element) override;
    void activation_failure(std::uint32_t serviceId, std::uint32_t reason) override;
    void session_started(std::uint32_t serviceId) override;
    void session_ended(std::uint32_t serviceId) override;
    void decoding_started(std::uint32_t serviceId, std::uint64_t requestHandle, const std::string& fileUri) override;
    void decoding_ended(std::uint32_t serviceId, const std::string& fileUri) override;
    void file_started(std::uint32_t serviceId) override;
    void file_ended(std::uint32_t serviceId) override;
    // Answered at once from the const member, so it works even when the gateway has gone.
    std::string get_app_instance_id() override { return _appInstanceId; }
    // The numbers come by reference, so a posted report has to carry values, not these references.
    // `requestHandle` has 32 bits here but 64 in `file_download_error`.
    void fileDownloadProgressNotification(const std::uint32_t& serviceHandle, const std::string& filePath,
                                          const std::string& md5, const std::uint32_t& collectedBytes,
                                          const std::uint32_t& neededBytes, const std::uint32_t& decodedBytes,
                                          const std::uint32_t& fileSize, const bool& unicastSymbolCollection,
                                          const std::uint32_t& requestHandle) override;
    void fileDownloadProgressSuspendedNotification(const std::uint32_t& serviceHandle, const std::string& filePath,
                                                   const std::string& md5) override;

private:
    const std::weak_ptr<fd_gateway> _gateway;
    const std::string _appInstanceId;
    const fd_manager_number _manager;
    // `lock()` gives null once the pool has gone, so each use has to test the result.
    const std::weak_ptr<FileDescPoolMgrInterface> _pool;
};

} // namespace ozu
