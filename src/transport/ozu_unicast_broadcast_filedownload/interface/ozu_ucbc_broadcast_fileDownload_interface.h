#pragma once

#include "services/file_delivery/interface/fd_gateway_interface.h"

namespace ozu {

/// How components receive files over broadcast: the download component seen as if it were the file-delivery
/// gateway. A caller registers with its own instance id and callback, sets a service-class filter, starts and stops
/// the capture of a service and path, and hears of each delivered file through `file_available`, with its own
/// instance id and the location of a private copy that it may delete (gzip content inflated). Callers that start the
/// same service, path, options and progress flag share one capture; one that joins a running capture is told at once
/// of the files already captured for it. Toward the gateway the whole component is one application.
///
/// Any thread may call; the calls run on the caller's thread under the component's request lock, which is recursive,
/// so a caller's callback may call back in. Notices reach the callbacks on the download component's loop. Only the
/// operations below act; every other gateway operation does nothing and leaves its out-arguments as they were.
class ozu_ucbc_broadcast_fileDownload_interface : public fd_gateway_interface
{
public:
    ~ozu_ucbc_broadcast_fileDownload_interface() override = default;

    /// Refused, keeping the first callback, when `appInstanceId` is already registered. The other values are not
    /// passed on. True when the request was handed on, false without a download component.
    bool fd_register(const std::string& appInstanceId, const std::string& wakeupDestination,
                     csw::base::shared_ptr<fd_callback_interface> callback, std::uint64_t rttl, std::uint32_t mountType,
                     bool monitorOption, bool flagB, const std::string& mountPoint) override = 0;
    /// Stops nothing: the caller's captures go on until it stops them.
    void fd_deregister(const std::string& appInstanceId, std::int64_t ttl) override = 0;
    /// Does nothing for a caller that is not registered. `subId` and `opaqueData` are not passed on.
    void start_fd_service(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                          std::int32_t optIn, bool reportProgress, std::uint32_t subId,
                          const std::string& opaqueData) override = 0;
    /// Ends the caller's share of the capture of `serviceId` and `path`; the last caller's stop ends the capture.
    void stop_fd_service_no_path(const std::string& appInstanceId, std::uint32_t serviceId,
                                 const std::string& path) override = 0;
    /// The gateway's answer for the whole component, whatever caller asks.
    void get_fd_services(const std::string& appInstanceId,
                         csw::base::shared_ptr<ServiceListInfo>& services) override = 0;
    /// One value for the whole component: the last caller's holds.
    void setOptInOptOut(const std::string& appInstanceId, std::int32_t option) override = 0;
    /// One filter for the whole component: the last caller's holds. The gateway's answer.
    bool set_service_class_filter(const std::string& appInstanceId, const std::set<std::string>& classes) override = 0;

    void update_fd_service_path(const std::string& /*appInstanceId*/, std::uint32_t /*serviceId*/,
                                const std::vector<std::string>& /*paths*/, std::int32_t /*optIn*/) override
    {}
    /// The same stop as `stop_fd_service_no_path`; `result` is left as it was.
    void stop_fd_service(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                         fd_request_result& /*result*/) override
    {
        stop_fd_service_no_path(appInstanceId, serviceId, path);
    }
    void file_available_response(const std::string& /*appInstanceId*/, const FileAvailableAck& /*ack*/) override {}
    void download_progress_request(const std::string& /*appInstanceId*/, std::uint32_t /*serviceHandle*/,
                                   const std::string& /*sourceUri*/, const std::string& /*unused*/,
                                   const std::string& /*enable*/) override
    {}
    void set_storage_location(const std::string& /*appInstanceId*/, const std::string& /*location*/) override {}
    void set_temp_root(const std::string& /*appInstanceId*/, const std::string& /*tempRoot*/,
                       std::string& /*result*/) override
    {}
    void delete_file(const std::string& /*appInstanceId*/, std::uint32_t /*serviceId*/, const std::string& /*fileUri*/,
                     bool /*fileSystemOnly*/) override
    {}
    void delete_file_ext(const std::string& /*appInstanceId*/, std::uint32_t /*serviceId*/,
                         const std::string& /*fileUri*/, fd_request_result& /*result*/) override
    {}
    void get_captured_file_list(const std::string& /*appInstanceId*/,
                                std::vector<captured_file_entry>& /*files*/) override
    {}
    void get_captured_files_on_path(const std::string& /*appInstanceId*/, std::uint32_t /*serviceId*/,
                                    const std::string& /*path*/, std::vector<captured_file_entry>& /*files*/) override
    {}
    void return_captured_files(const std::string& /*appInstanceId*/, std::uint32_t /*serviceId*/,
                               const std::vector<captured_file_entry>& /*files*/) override
    {}
    void get_running_service_list(const std::string& /*appInstanceId*/,
                                  std::vector<fd_running_service>& /*services*/) override
    {}
    void get_running_service_list(const std::string& /*appInstanceId*/,
                                  std::vector<PendingDownload>& /*downloads*/) override
    {}
    void get_file_download_state_list(const std::string& /*appInstanceId*/,
                                      std::vector<captured_file_entry>& /*files*/) override
    {}
    void get_file_download_status(const std::string& /*appInstanceId*/, std::uint32_t /*serviceHandle*/,
                                  const std::string& /*sourceUri*/, const std::string& /*fileUri*/,
                                  DwnldStatusRspParams& /*reply*/) override
    {}
    void tempFileResponse(const std::string& /*appInstanceId*/, const TempFilesResponse& /*response*/) override {}
};

} // namespace ozu
