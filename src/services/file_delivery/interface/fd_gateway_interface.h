#pragma once

#include "foundation/common/csw/shared_ptr.h"
#include "services/file_delivery/interface/element_info_entry.h"
#include "services/file_delivery/interface/temp_file_records.h"

#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <vector>

namespace ozu {

struct ServiceListInfo;

/// A file stored for an application, as the gateway announces it.
struct fd_params
{
    std::string app_instance_id;
    std::int32_t service_id = 0; ///< the service's handle
    std::string uri;
    std::string location; ///< where the middleware's own users find the file
    std::string reserved;
    std::string content_type;
    std::uint8_t no_cache = 0;
    std::uint8_t max_stale = 0;
    std::uint32_t expires = 0;
    std::string md5;
    std::uint64_t file_size = 0;
    std::uint64_t file_delete_time = 0; ///< seconds of coordinated time
    std::string source_uri;             ///< the path that the application asked for
    std::string opaque_data;
    std::string temp_file_root;
    std::string download_location;
    std::vector<std::string> undecoded_file_uri_list;
    std::int64_t subscription_id = 0;
    std::string service_id_string;
};

/// A file that failed for an application whose storage is its own pool of temporary files.
struct file_download_failure_params
{
    std::uint32_t service_handle = 0;
    std::string service_id;
    std::string source_uri;
    std::string failure_reason; ///< "IO_ERROR"
    std::string opaque_data;
    std::string temp_file_root;
    std::vector<std::string> undecoded_file_uri_list; ///< the final file's URI, then the undecoded file's
    std::int32_t subscription_id = 0;
};

/// The state of one download, as the application asked for it.
struct DwnldStatusRspParams
{
    std::uint32_t service_handle = 0;
    std::string file_uri;
    std::string source_uri;
    std::string opaque_data;
    std::int32_t subscription_id = 0;
    std::string status; ///< "PENDING" or "IN_PROGRESS"
};

/// One service that an application has started, with the last path that it asked for.
struct fd_running_service
{
    std::int32_t service_id = 0;
    std::string path;
};

/// A file that is still on its way to an application.
struct PendingDownload
{
    std::uint32_t service_handle = 0;
    std::string service_id;
    std::string file_uri;
    std::string source_uri;
    std::string opaque_data;
    std::int32_t subscription_id = 0;
};

/// The outcome of a stop or a deletion: the service and path it named, and "REQUEST_VALID" or "REQUEST_INVALID".
struct fd_request_result
{
    std::uint32_t service_id = 0;
    std::string path;
    std::string status;
};

/// Where the gateway tells one application what became of its files. Called on the gateway's loop or on the
/// requesting thread, under the gateway's lock: an implementation posts, or takes only leaf locks.
class fd_callback_interface
{
public:
    virtual ~fd_callback_interface() = default;

    virtual void file_available(const fd_params& /*params*/) {}
    virtual void file_unavailable(const std::string& /*appInstanceId*/, std::uint32_t /*serviceId*/,
                                  const std::string& /*fileUri*/)
    {}
    virtual void file_previously_downloaded(const std::string& /*appInstanceId*/, std::int32_t /*serviceId*/,
                                            const std::string& /*fileUri*/, const std::string& /*path*/)
    {}
    virtual void service_update_available(const std::string& /*appInstanceId*/) {}
    /// 1002 for a start that was refused.
    virtual void service_error(const std::string& /*appInstanceId*/, std::uint32_t /*serviceId*/,
                               std::uint32_t /*errorCode*/, const std::string& /*text*/)
    {}
    virtual void file_download_state_update(const std::string& /*appInstanceId*/) {}
    virtual void file_download_state_updates_available(const std::string& /*appInstanceId*/,
                                                       const DwnldStatusRspParams& /*status*/)
    {}
    virtual void inaccessible_location(const std::string& /*appInstanceId*/, const std::string& /*warning*/,
                                       const std::string& /*mountPoint*/)
    {}
    virtual void insufficient_storage(const std::string& /*appInstanceId*/, std::uint32_t /*serviceId*/,
                                      const std::string& /*uri*/, std::uint32_t /*warningId*/,
                                      const std::string& /*mountPoint*/, std::uint32_t /*storageNeeded*/)
    {}
    virtual void fileDownloadProgressNotification(const std::string& /*appInstanceId*/, std::uint32_t /*serviceId*/,
                                                  const std::string& /*filePath*/, const std::string& /*md5*/,
                                                  std::uint32_t /*receivedBytes*/, std::uint32_t /*neededBytes*/,
                                                  std::uint32_t /*decodedBytes*/, std::uint32_t /*totalBytes*/,
                                                  bool /*unicastSymbolCollection*/, const std::string& /*sourceUri*/,
                                                  const std::string& /*opaqueData*/, std::int32_t /*subscriptionId*/)
    {}
    virtual void fileDownloadProgressSuspendedNotification(const std::string& /*appInstanceId*/,
                                                           std::uint32_t /*serviceId*/, const std::string& /*filePath*/,
                                                           const std::string& /*md5*/)
    {}
    virtual void handleMbmsTempFileRequest(const std::string& /*appInstanceId*/, std::uint32_t /*serviceId*/,
                                           const TempFileRequestParams& /*request*/)
    {}
    virtual void handleMbmsListPendingDownloadsRsp(const std::string& /*appInstanceId*/,
                                                   const std::vector<PendingDownload>& /*downloads*/)
    {}
    virtual void handleMbmsCleanupRequest(const std::string& /*appInstanceId*/, std::uint32_t /*serviceId*/,
                                          const CleanupRequestParams& /*request*/)
    {}
    virtual void file_download_failure(const std::string& /*appInstanceId*/,
                                       const file_download_failure_params& /*failure*/)
    {}
};

/// What applications ask of file delivery, through the file-delivery facade. Any thread may call; the calls
/// serialise on the gateway's lock. An unknown application changes nothing. A call that comes after the gateway's
/// shutdown, before it is initialised again, is dropped with one line: it changes, writes and reports nothing, and
/// answers false, "REQUEST_INVALID" or leaves its outputs as they were, as for an unknown application; the
/// descriptors of a temporary-file response are closed.
class fd_gateway_interface
{
public:
    virtual ~fd_gateway_interface() = default;

    /// Registers the application, or registers a retained one again with the new callback. Every user application
    /// gets its own pool of temporary files as storage. At most `app_table::max_user_apps` user applications are
    /// kept: at that bound a new one takes the place of the retained one that left first, and when every one is
    /// registered it is refused. False when the application is not registered on return.
    virtual bool fd_register(const std::string& appInstanceId, const std::string& wakeupDestination,
                             csw::base::shared_ptr<fd_callback_interface> callback, std::uint64_t rttl,
                             std::uint32_t mountType, bool monitorOption, bool flagB,
                             const std::string& mountPoint) = 0;
    /// An application with services is retained, its captures going on; one without is removed.
    virtual void fd_deregister(const std::string& appInstanceId, std::int64_t ttl) = 0;
    virtual void start_fd_service(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                                  std::int32_t optIn, bool reportProgress, std::uint32_t subId,
                                  const std::string& opaqueData) = 0;
    /// Captures the next file of `path` on the service, then stops. Only the gateway itself does anything here.
    virtual void start_fd_service_capture_once(const std::string& /*appInstanceId*/, std::uint32_t /*serviceId*/,
                                               const std::string& /*path*/, std::int32_t /*value*/)
    {}
    /// Logs, for each path, whether the application holds it on the service.
    virtual void update_fd_service_path(const std::string& appInstanceId, std::uint32_t serviceId,
                                        const std::vector<std::string>& paths, std::int32_t optIn) = 0;
    /// "REQUEST_INVALID" for an unknown application or a path that it does not hold.
    virtual void stop_fd_service(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                                 fd_request_result& result) = 0;
    virtual void stop_fd_service_no_path(const std::string& appInstanceId, std::uint32_t serviceId,
                                         const std::string& path) = 0;
    virtual void file_available_response(const std::string& appInstanceId, const FileAvailableAck& ack) = 0;
    /// Progress is reported for the path exactly when `enable` is "true".
    virtual void download_progress_request(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                           const std::string& sourceUri, const std::string& unused,
                                           const std::string& enable) = 0;
    /// The file-delivery services that the application's filter lets through; all of them for an unknown one.
    virtual void get_fd_services(const std::string& appInstanceId,
                                 csw::base::shared_ptr<ServiceListInfo>& services) = 0;
    virtual void setOptInOptOut(const std::string& appInstanceId, std::int32_t option) = 0;
    /// Ignored while files are served over HTTP.
    virtual void set_storage_location(const std::string& appInstanceId, const std::string& location) = 0;
    /// "SUCCESS", or "CANNOT_CHANGE" while the application has a started service.
    virtual void set_temp_root(const std::string& appInstanceId, const std::string& tempRoot, std::string& result) = 0;
    virtual void delete_file(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri,
                             bool fileSystemOnly) = 0;
    virtual void delete_file_ext(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri,
                                 fd_request_result& result) = 0;
    /// False for an unknown application.
    virtual bool set_service_class_filter(const std::string& appInstanceId, const std::set<std::string>& classes) = 0;
    /// The files captured while the application was away; each is listed once.
    virtual void get_captured_file_list(const std::string& appInstanceId, std::vector<captured_file_entry>& files) = 0;
    /// The application's captured files that lie on `path` of the service, or are the file `path` names, each added
    /// to the file store as the whole list adds it. The application's other captured files are neither added nor
    /// renewed: the call costs the files that it names.
    virtual void get_captured_files_on_path(const std::string& appInstanceId, std::uint32_t serviceId,
                                            const std::string& path, std::vector<captured_file_entry>& files) = 0;
    /// Puts those entries of `get_captured_files_on_path` that the caller could not tell its application of back in
    /// the background: a later join lists them again. The entries name the elements taken, so that a newer version
    /// captured on the same path since stays as it is; a lent file whose entry is `told` stays awaiting the answer.
    virtual void return_captured_files(const std::string& appInstanceId, std::uint32_t serviceId,
                                       const std::vector<captured_file_entry>& files) = 0;
    virtual void get_running_service_list(const std::string& appInstanceId,
                                          std::vector<fd_running_service>& services) = 0;
    /// The downloads that are still to come for the application; the list only fills `downloads`.
    virtual void get_running_service_list(const std::string& appInstanceId,
                                          std::vector<PendingDownload>& downloads) = 0;
    virtual void get_file_download_state_list(const std::string& appInstanceId,
                                              std::vector<captured_file_entry>& files) = 0;
    /// Fills `reply` with the request and "REQUEST_VALID", or "REQUEST_INVALID" for an unknown source URI; the
    /// state itself comes later through the application's callback.
    virtual void get_file_download_status(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                          const std::string& sourceUri, const std::string& fileUri,
                                          DwnldStatusRspParams& reply) = 0;
    virtual void tempFileResponse(const std::string& appInstanceId, const TempFilesResponse& response) = 0;
};

} // namespace ozu
