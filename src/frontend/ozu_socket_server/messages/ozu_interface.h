#pragma once

#include "control/modem_link/interface/embms_types.h"
#include "foundation/common/csw/shared_ptr.h"
#include "services/file_delivery/interface/fd_gateway_interface.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace ozu {
struct ServiceListInfo;
}

namespace adp {

/// The one way by which the request classes reach the gateways. Each operation hands the request on, unchanged, to
/// the gateway that serves it, on the caller's thread, and returns whether that gateway is there: what the gateway
/// decides comes back in the lists, records and texts passed in, or later through the app's callbacks.
/// Service handles are the service description database's.
class ozu_interface
{
public:
    virtual ~ozu_interface() = default;

    // Registration, typeIds 1 to 4, 37, 38, 56 and 57.
    /// `taken` is set false when the gateway refuses the app: it holds its bound of apps.
    virtual bool register_dash_service(const std::string& appInstanceId, const std::string& version, bool& taken) = 0;
    virtual bool deregister_dash_service(const std::string& appInstanceId) = 0;
    /// `timeToLive` is -1 when the request named none. `taken` as for DASH.
    virtual bool register_fd_service(const std::string& appInstanceId, const std::string& wakeupDestination,
                                     std::int32_t timeToLive, bool firstFlag, bool secondFlag,
                                     const std::string& mountPoint, bool& taken) = 0;
    virtual bool deregister_fd_service(const std::string& appInstanceId, std::int32_t timeToLive) = 0;
    /// `taken` as for DASH.
    virtual bool register_network_service(const std::string& appInstanceId, bool& taken) = 0;
    virtual bool deregister_network_service(const std::string& appInstanceId) = 0;
    /// `taken` as for DASH.
    virtual bool register_group_call_service(const std::string& appInstanceId, const std::string& version,
                                             bool& taken) = 0;
    virtual bool deregister_group_call_service(const std::string& appInstanceId) = 0;

    // Starting and stopping, typeIds 6, 7, 9, 10 and 58 to 60.
    virtual bool start_dash_service(const std::string& appInstanceId, std::uint32_t serviceHandle) = 0;
    virtual bool stop_dash_service(const std::string& appInstanceId, std::uint32_t serviceHandle) = 0;
    virtual bool start_fd_service(const std::string& appInstanceId, std::uint32_t serviceHandle, const std::string& uri,
                                  bool reportDownloadProgress, const std::string& opaqueData,
                                  std::int32_t subscriptionId) = 0;
    /// `uri` is the source URI of the capture; the gateway fills `result`.
    virtual bool stop_fd_service(const std::string& appInstanceId, std::uint32_t serviceHandle, const std::string& uri,
                                 ozu::fd_request_result& result) = 0;
    virtual bool start_group_call_service(const std::string& appInstanceId, std::uint64_t tmgi,
                                          const ozu::SaiList& sais, const ozu::FrequencyList& frequencies) = 0;
    virtual bool update_group_call_service(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                           const ozu::SaiList& sais, const ozu::FrequencyList& frequencies) = 0;
    virtual bool stop_group_call_service(const std::string& appInstanceId, std::uint64_t tmgi,
                                         std::uint32_t serviceHandle) = 0;

    // Service lists, typeIds 5 and 8. The gateway stores a new list in `services`.
    virtual bool get_dash_service(const std::string& appInstanceId,
                                  csw::base::shared_ptr<ozu::ServiceListInfo>& services) = 0;
    /// Whether the app speaks Release 12; false also without a DASH gateway.
    virtual bool get_app_version_info(const std::string& appInstanceId) = 0;
    virtual bool get_fd_service(const std::string& appInstanceId,
                                csw::base::shared_ptr<ozu::ServiceListInfo>& services) = 0;

    // The app's files and downloads, typeIds 11, 32, 47, 68 and 70. The gateway fills the containers.
    virtual bool fd_get_captured_file_list(const std::string& appInstanceId,
                                           std::vector<ozu::captured_file_entry>& files) = 0;
    /// Hands files of a captured-file list that the app was not told of back to the gateway, which lists them again
    /// at the app's next list; the entries are those of the list, all of one service handle.
    virtual bool fd_return_captured_files(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                          const std::vector<ozu::captured_file_entry>& files) = 0;
    virtual bool fd_get_running_service_list(const std::string& appInstanceId,
                                             std::vector<ozu::fd_running_service>& services) = 0;
    virtual bool fd_get_running_service_list_json(const std::string& appInstanceId,
                                                  std::vector<ozu::PendingDownload>& downloads) = 0;
    virtual bool fd_get_file_download_state(const std::string& appInstanceId,
                                            std::vector<ozu::captured_file_entry>& files) = 0;
    /// The gateway sets `status` to "REQUEST_VALID" or "REQUEST_INVALID" and answers later through the callback.
    virtual bool fd_get_file_download_state_json(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                                 const std::string& sourceUri, const std::string& fileUri,
                                                 std::string& status) = 0;

    // The app's settings, typeIds 15, 31, 44 and 66. Each needs both the file-delivery and the DASH gateway.
    virtual bool set_storage_location(const std::string& appInstanceId, const std::string& mountPoint) = 0;
    /// The gateway sets `status` to "SUCCESS" or "CANNOT_CHANGE".
    virtual bool set_temp_file_root_location(const std::string& appInstanceId, const std::string& directory,
                                             std::string& status) = 0;
    virtual bool set_opt_in(const std::string& appInstanceId, std::int32_t optIn) = 0;
    /// True when a gateway took the filter; an empty set clears it.
    virtual bool set_service_class_filter(const std::string& appInstanceId,
                                          const std::set<std::string>& serviceClasses) = 0;

    // Files, typeIds 12, 13, 65, 73, 75 and 77.
    virtual bool delete_file(const std::string& appInstanceId, std::uint32_t serviceHandle, const std::string& uri,
                             bool removeFromFileSystemOnly) = 0;
    /// The gateway fills `result`.
    virtual bool delete_file_ext(const std::string& appInstanceId, std::uint32_t serviceHandle, const std::string& uri,
                                 ozu::fd_request_result& result) = 0;
    /// Every file of the service that the app holds.
    virtual bool delete_files(const std::string& appInstanceId, std::uint32_t serviceHandle) = 0;
    virtual bool file_available_response(const std::string& appInstanceId, const ozu::FileAvailableAck& ack) = 0;
    /// Progress is reported for the capture exactly when `enable` is "true".
    virtual bool download_progress_request(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                           const std::string& sourceUri, const std::string& enable) = 0;
    virtual bool temp_file_response(const std::string& appInstanceId, const ozu::TempFilesResponse& response) = 0;

    // Signal level, typeIds 34 and 35.
    virtual bool start_signal_level_monitoring(const std::string& appInstanceId, std::int32_t periodicity) = 0;
    virtual bool stop_signal_level_monitoring(const std::string& appInstanceId) = 0;
};

} // namespace adp
