#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace ozu {

/// File delivery as applications reach it, through the socket server's adapter and the announcement update. Each
/// operation forwards to the file-delivery gateway on the caller's thread; without a gateway it does nothing and
/// answers false.
class ozu_fd_interface
{
public:
    virtual ~ozu_fd_interface() = default;

    /// False when the gateway did not take the application, or there is none.
    virtual bool fd_register(const std::string& appInstanceId, const std::string& wakeupDestination,
                             csw::base::shared_ptr<fd_callback_interface> callback, std::uint64_t rttl,
                             std::uint32_t mountType, bool monitorOption, bool flagB,
                             const std::string& mountPoint) = 0;
    virtual void fd_deregister(const std::string& appInstanceId, std::int64_t ttl) = 0;
    virtual void start_fd_service(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                                  std::int32_t optIn, bool reportProgress, std::uint32_t subId,
                                  const std::string& opaqueData) = 0;
    /// Asks the gateway whether the application holds each path; changes nothing.
    virtual void update_fd_service_path(const std::string& appInstanceId, std::uint32_t serviceId,
                                        const std::vector<std::string>& paths, std::int32_t optIn) = 0;
    virtual void stop_fd_service(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                                 fd_request_result& result) = 0;
    virtual void stop_fd_service_no_path(const std::string& appInstanceId, std::uint32_t serviceId,
                                         const std::string& path) = 0;
    virtual void handle_file_available_response(const std::string& appInstanceId, const FileAvailableAck& ack) = 0;
    virtual void download_progress_request(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                           const std::string& sourceUri, const std::string& unused,
                                           const std::string& enable) = 0;
    virtual void get_fd_services(const std::string& appInstanceId,
                                 csw::base::shared_ptr<ServiceListInfo>& services) = 0;
    virtual void delete_file(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri,
                             bool fileSystemOnly) = 0;
    virtual void delete_file_ext(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri,
                                 fd_request_result& result) = 0;
    virtual void set_storage_location(const std::string& appInstanceId, const std::string& mountPoint) = 0;
    /// The mount point is not used: the temp root alone changes.
    virtual void set_temp_file_root_location(const std::string& appInstanceId, const std::string& mountPoint,
                                             const std::string& tempRoot, std::string& result) = 0;
    virtual void set_opt_in_out(const std::string& appInstanceId, std::int32_t option) = 0;
    virtual bool set_service_class_filter(const std::string& appInstanceId, const std::set<std::string>& classes) = 0;
    virtual void get_captured_file_list(const std::string& appInstanceId, std::vector<captured_file_entry>& files) = 0;
    /// Puts files of a captured-file list that the application was not told of back, to be listed again; as the
    /// gateway's `return_captured_files`.
    virtual void return_captured_files(const std::string& appInstanceId, std::uint32_t serviceId,
                                       const std::vector<captured_file_entry>& files) = 0;
    virtual void get_running_service_list(const std::string& appInstanceId,
                                          std::vector<fd_running_service>& services) = 0;
    virtual void get_running_service_list_json(const std::string& appInstanceId,
                                               std::vector<PendingDownload>& downloads) = 0;
    virtual void get_file_download_state_list(const std::string& appInstanceId,
                                              std::vector<captured_file_entry>& files) = 0;
    virtual void get_file_download_state_list_json(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                                   const std::string& sourceUri, const std::string& fileUri,
                                                   std::string& result) = 0;
    /// True once the gateway has the response: from then on it closes each descriptor that it does not keep. False
    /// when no gateway is there to take it (before `init`, after `reset`): nothing is taken, and the caller, which
    /// holds the descriptors still, gives them up.
    virtual bool temp_file_response(const std::string& appInstanceId, const TempFilesResponse& response) = 0;
};

} // namespace ozu
