#include "frontend/ozu_socket_server/server/interface_mgr_callback_impl.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/server/ozs_manager.h"

#include <utility>

namespace adp {

interface_mgr_callback_impl::interface_mgr_callback_impl(ozs_manager* owner)
    : _owner(owner), _logger(csw::logging::get_logger(ozu::log_tag::ozi_intmgr))
{
    OZU_SCOPE_TRACE(_logger, "interface_mgr_callback_impl");
    OZU_DEBUG(_logger, "interface_mgr_callback_impl constructor has been called\n");
}

template <typename Method, typename... Args>
void interface_mgr_callback_impl::forward(const char* missing_line, Method method, Args&&... args) const
{
    auto* const manager = _owner.load();
    if (manager)
        (manager->*method)(std::forward<Args>(args)...);
    else
        OZU_ERROR(_logger, missing_line);
}

namespace {

/// A notification record for the app, with its type and service handle.
notification_params addressed(const std::string& app, std::int32_t typeId, std::int32_t handle = 0)
{
    notification_params params;
    params.appInstanceId = app;
    params.typeId = typeId;
    params.serviceHandle = handle;
    return params;
}

} // namespace

void interface_mgr_callback_impl::notify(const std::string& app, std::int32_t typeId, std::int32_t handle)
{
    notification_params params = addressed(app, typeId, handle);
    forward("[NIL_POINTER] send_notification() Invoked", &ozs_manager::send_notification, params);
}

void interface_mgr_callback_impl::notify_error(const std::string& app, std::int32_t typeId, std::int32_t handle,
                                               std::int32_t error_id, const std::string& error_text)
{
    notification_params params = addressed(app, typeId, handle);
    params.errorId = error_id;
    params.errorMsg = error_text;
    forward("[NIL_POINTER] send_notification() Invoked", &ozs_manager::send_notification, params);
}

void interface_mgr_callback_impl::service_started(const std::string& app, std::int32_t handle)
{
    OZU_INFO(_logger, "Got Notification from Interface mgr\n");
    notify(app, 19, handle);
}

void interface_mgr_callback_impl::service_stopped(const std::string& app, std::int32_t handle)
{
    OZU_INFO(_logger, "Got notification from Interface mgr for service stopped ", handle);
    notify(app, 20, handle);
}

void interface_mgr_callback_impl::loop_back_detected(const std::string& app, std::int32_t handle)
{
    OZU_INFO(_logger, "Got notification from Interface mgr for loop back ", handle);
    notify(app, 21, handle);
}

void interface_mgr_callback_impl::service_update_available(const std::string& app, service_type type)
{
    OZU_INFO(_logger, "Got notification from Interface mgr for service update available ", excerpt(app), " : ", type);
    notify(app, 23);
}

void interface_mgr_callback_impl::service_error(const std::string& app, std::int32_t handle, std::int32_t error_id,
                                                const std::string& error_text)
{
    OZU_INFO(_logger, "Got notification from Interface mgr for service error ", handle, ":", excerpt(app));
    notify_error(app, 26, handle, error_id, error_text);
}

void interface_mgr_callback_impl::service_initiated(const std::string& app, std::int32_t handle)
{
    OZU_INFO(_logger, "Got notification from Interface mgr for service initiated ", handle, ":", excerpt(app));
    notify(app, 28, handle);
}

void interface_mgr_callback_impl::service_stalled(const std::string& app, std::int32_t handle, std::int32_t error_id,
                                                  const std::string& error_text)
{
    OZU_INFO(_logger, "Got notification from Interface mgr for service_stalled ", handle, ":", excerpt(app));
    notify_error(app, 25, handle, error_id, error_text);
}

void interface_mgr_callback_impl::streaming_method_update(const std::string& app, std::int32_t handle,
                                                          const std::string& status)
{
    OZU_INFO(_logger, "Got notification from Interface mgr for streaming method update ", handle, ":", excerpt(app),
             ":", status);
    notification_params params = addressed(app, 80, handle);
    params.streamingMethod = status;
    forward("[NIL_POINTER] streaming_method_update() Invoked", &ozs_manager::sendStreamingMethodUpdate, params);
}

void interface_mgr_callback_impl::dash_signal_level(const std::string& app, std::int32_t handle, std::int32_t level)
{
    OZU_INFO(_logger, "dash_signal_level from OZU");
    OZU_INFO(_logger, "Got Notification from Interface mgr: signal_level_notification\n");
    notification_params params = addressed(app, 36, handle);
    params.signalLevel = level;
    params.excessSNR = 1.0F;
    forward("[NIL_POINTER] dash_signal_level() Invoked", &ozs_manager::send_notification, params);
}

void interface_mgr_callback_impl::file_download_state_update_notification(const std::string& app)
{
    OZU_INFO(_logger, "Got notification from Interface mgr for file download state updates available ", excerpt(app));
    notify(app, 49);
}

void interface_mgr_callback_impl::inaccessible_location(const std::string& app, const std::string& warning,
                                                        const std::string& mount_point)
{
    OZU_INFO(_logger, "Got notification from Interface mgr for inaccessible location");
    notification_params params = addressed(app, 46);
    params.warningMsg = warning;
    params.mountPoint = mount_point;
    forward("[NIL_POINTER] inaccessible_location() Invoked", &ozs_manager::send_notification, params);
}

void interface_mgr_callback_impl::insufficient_storage(const std::string& app, std::int32_t handle,
                                                       const std::string& uri, std::int32_t reason,
                                                       const std::string& mount_point, std::uint64_t storage_needed)
{
    OZU_INFO(_logger, "Got notification from Interface mgr for insufficient storage");
    notification_params params = addressed(app, 45, handle);
    params.uri = uri;
    params.reasonID = reason;
    params.mountPoint = mount_point;
    params.totalStorageNeeded = storage_needed;
    forward("[NIL_POINTER] insufficient_storage() Invoked", &ozs_manager::send_notification, params);
}

void interface_mgr_callback_impl::file_available(const ozu::fd_params& params)
{
    OZU_INFO(_logger, "Got a file available event from OZU");
    OZU_DEBUG(_logger, "Service id ", params.service_id);
    OZU_DEBUG(_logger, "path : ", excerpt(params.uri));
    OZU_DEBUG(_logger, "location: ", params.location);
    OZU_DEBUG(_logger, "no-cache : ", params.no_cache);
    OZU_DEBUG(_logger, "max_stale :  ", params.max_stale);
    OZU_DEBUG(_logger, "expires :  ", params.expires);
    forward("[NIL_POINTER] file_available() Invoked", &ozs_manager::file_available_to_app, params);
}

void interface_mgr_callback_impl::fileUnavailableNotification(const std::string& app, std::int32_t handle,
                                                              const std::string& uri)
{
    OZU_INFO(_logger, "Got a file unavailable event from OZU");
    OZU_DEBUG(_logger, "Service id ", handle);
    OZU_DEBUG(_logger, "URI : ", excerpt(uri));
    forward("[NIL_POINTER] fileUnavailableNotification() Invoked", &ozs_manager::send_file_event, app, handle, uri);
}

void interface_mgr_callback_impl::broadcast_coverage_notification(const std::string& app, std::int32_t state,
                                                                  const std::string& message, service_type type)
{
    OZU_INFO(_logger, "Got notification from Interface mgr for broadcast coverage");
    OZU_DEBUG(_logger, "app_instance_id ", excerpt(app));
    OZU_DEBUG(_logger, "error code : ", state);
    OZU_DEBUG(_logger, "data : ", message);
    OZU_DEBUG(_logger, "type : ", type);
    notification_params params = addressed(app, 24);
    params.state = state;
    params.msg = message;
    forward("[NIL_POINTER] broadcast_coverage_notification() Invoked", &ozs_manager::send_notification, params);
}

void interface_mgr_callback_impl::roamingStateNotification(const std::string& app, std::uint32_t state,
                                                           service_type type)
{
    OZU_DEBUG(_logger, "roamingStateNotification() Invoked");
    OZU_DEBUG(_logger, "app_instance_id : ", excerpt(app), "aRoamingState : ", state, "service_type : ", type);
    forward("[NIL_POINTER] roamingStateNotification() Invoked", &ozs_manager::sendRoamingStateNotification, app, state);
}

void interface_mgr_callback_impl::signal_level_notification(const std::string& app, std::int32_t level,
                                                            float excess_snr)
{
    OZU_INFO(_logger, "Got Notification from Interface mgr: signal_level_notification\n");
    notification_params params = addressed(app, 36);
    params.signalLevel = level;
    params.excessSNR = excess_snr;
    forward("[NIL_POINTER] signal_level_notification() Invoked", &ozs_manager::send_notification, params);
}

void interface_mgr_callback_impl::fileDownloadProgressNotification(
    const std::string& app, std::uint32_t service_id, const std::string& path, const std::string& md5,
    std::uint32_t received_bytes, std::uint32_t needed_bytes, std::uint32_t decoded_bytes, std::uint32_t total_bytes,
    bool unicast, const std::string& source_uri, const std::string& opaque_data, std::int32_t subscription_id)
{
    OZU_DEBUG(_logger, "interface_mgr_callback_impl::fileDownloadProgressNotification() Invoked");
    forward("[NIL_POINTER] fileDownloadProgressNotification() Invoked", &ozs_manager::fileDownloadProgressNotification,
            app, service_id, path, md5, received_bytes, needed_bytes, decoded_bytes, total_bytes, unicast, source_uri,
            opaque_data, subscription_id);
}

void interface_mgr_callback_impl::fileDownloadProgressSuspendedNotification(const std::string& app,
                                                                            std::uint32_t service_id,
                                                                            const std::string& path,
                                                                            const std::string& md5)
{
    OZU_DEBUG(_logger, "interface_mgr_callback_impl::fileDownloadProgressSuspendedNotification() Invoked");
    forward("[NIL_POINTER] fileDownloadProgressSuspendedNotification() Invoked",
            &ozs_manager::fileDownloadProgressSuspendedNotification, app, service_id, path, md5);
}

void interface_mgr_callback_impl::interfaceIndication(const std::string& app, const std::string& name,
                                                      std::uint32_t index)
{
    OZU_INFO(_logger, "Got Notification from Interface mgr: interfaceIndication");
    forward("[NIL_POINTER] interfaceIndication() Invoked", &ozs_manager::interfaceIndication, app, name, index);
}

void interface_mgr_callback_impl::updateServiceHandle(const std::string& app, std::uint64_t tmgi, std::uint32_t handle)
{
    OZU_INFO(_logger, "Got Notification from Interface mgr: updateServiceHandle");
    forward("[NIL_POINTER] updateServiceHandle() Invoked", &ozs_manager::updateServiceHandle, app, tmgi, handle);
}

void interface_mgr_callback_impl::saiListUpdate(const std::string& app, const ozu::SaiList& current,
                                                const ozu::SaiGroups& all)
{
    OZU_INFO(_logger, "Got Notification from Interface mgr: saiListUpdate");
    forward("[NIL_POINTER] saiListUpdate() Invoked", &ozs_manager::saiListUpdate, app, current, all);
}

void interface_mgr_callback_impl::handleMbmsTempFileRequest(const std::string& app,
                                                            const ozu::TempFileRequestParams& request)
{
    forward("[NIL_POINTER] handleMbmsTempFileRequest() Invoked", &ozs_manager::tempFileRequest, app, request);
}

void interface_mgr_callback_impl::handleMbmsListPendingDownloadsRsp(const std::string& app,
                                                                    const std::vector<ozu::PendingDownload>& downloads)
{
    forward("[NIL_POINTER] handleMbmsListPendingDownloadsRsp() Invoked", &ozs_manager::sendListPendingDownloadsRsp, app,
            downloads);
}

void interface_mgr_callback_impl::handleMbmsCleanupRequest(const std::string& app,
                                                           const ozu::CleanupRequestParams& request)
{
    forward("[NIL_POINTER] handleMbmsCleanupRequest() Invoked", &ozs_manager::cleanupRequest, app, request);
}

void interface_mgr_callback_impl::handleMbmsFileDownloadFailure(const std::string& app,
                                                                const ozu::file_download_failure_params& failure)
{
    forward("[NIL_POINTER] handleMbmsFileDownloadFailure() Invoked", &ozs_manager::download_failure_to_app, app,
            failure);
}

void interface_mgr_callback_impl::file_download_state_updates_available(const std::string& app,
                                                                        const ozu::DwnldStatusRspParams& status)
{
    forward("[NIL_POINTER] file_download_state_updates_available() Invoked",
            &ozs_manager::sendDownloadStatusNotification, app, status);
}

} // namespace adp
