#pragma once

#include "foundation/component/gateway_facade.h"
#include "services/file_delivery/interface/ozu_fd_interface.h"

namespace ozu {

class ozu_manager_component_interface;
class sd_manager_interface;

/// The file-delivery facade: a component that forwards each request to the gateway it found at `init`. It has no
/// loop; the gateway serialises the work. `init`, `reset` and destruction are the manager's, and a request may come
/// on any thread meanwhile: it runs against the gateway it took as it began, which lives until it ends, or finds none
/// and then does nothing, logs nothing and answers false.
class ozu_fd_impl final : public ozu_fd_interface,
                          public gateway_facade<fd_gateway_interface, ozu_manager_component_interface>
{
public:
    ozu_fd_impl(ozu_manager_component_interface* manager, ComponentNotificationCallbackInterface* callback);

    /// Finds the service discovery manager, which it holds but never calls, then the gateway.
    void init() override;
    /// Lets the gateway go, then the service discovery manager.
    void reset() override;

    bool fd_register(const std::string& appInstanceId, const std::string& wakeupDestination,
                     csw::base::shared_ptr<fd_callback_interface> callback, std::uint64_t rttl, std::uint32_t mountType,
                     bool monitorOption, bool flagB, const std::string& mountPoint) override;
    void fd_deregister(const std::string& appInstanceId, std::int64_t ttl) override;
    void start_fd_service(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                          std::int32_t optIn, bool reportProgress, std::uint32_t subId,
                          const std::string& opaqueData) override;
    void update_fd_service_path(const std::string& appInstanceId, std::uint32_t serviceId,
                                const std::vector<std::string>& paths, std::int32_t optIn) override;
    void stop_fd_service(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                         fd_request_result& result) override;
    void stop_fd_service_no_path(const std::string& appInstanceId, std::uint32_t serviceId,
                                 const std::string& path) override;
    void handle_file_available_response(const std::string& appInstanceId, const FileAvailableAck& ack) override;
    void download_progress_request(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                   const std::string& sourceUri, const std::string& unused,
                                   const std::string& enable) override;
    void get_fd_services(const std::string& appInstanceId, csw::base::shared_ptr<ServiceListInfo>& services) override;
    void delete_file(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri,
                     bool fileSystemOnly) override;
    void delete_file_ext(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri,
                         fd_request_result& result) override;
    void set_storage_location(const std::string& appInstanceId, const std::string& mountPoint) override;
    void set_temp_file_root_location(const std::string& appInstanceId, const std::string& mountPoint,
                                     const std::string& tempRoot, std::string& result) override;
    void set_opt_in_out(const std::string& appInstanceId, std::int32_t option) override;
    bool set_service_class_filter(const std::string& appInstanceId, const std::set<std::string>& classes) override;
    void get_captured_file_list(const std::string& appInstanceId, std::vector<captured_file_entry>& files) override;
    void return_captured_files(const std::string& appInstanceId, std::uint32_t serviceId,
                               const std::vector<captured_file_entry>& files) override;
    void get_running_service_list(const std::string& appInstanceId, std::vector<fd_running_service>& services) override;
    void get_running_service_list_json(const std::string& appInstanceId,
                                       std::vector<PendingDownload>& downloads) override;
    void get_file_download_state_list(const std::string& appInstanceId,
                                      std::vector<captured_file_entry>& files) override;
    void get_file_download_state_list_json(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                           const std::string& sourceUri, const std::string& fileUri,
                                           std::string& result) override;
    bool temp_file_response(const std::string& appInstanceId, const TempFilesResponse& response) override;

private:
    csw::base::shared_ptr<sd_manager_interface> _sdManager; ///< read and written atomically
};

} // namespace ozu
