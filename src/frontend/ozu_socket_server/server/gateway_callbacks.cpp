#include "frontend/ozu_socket_server/server/gateway_callbacks.h"

#include "foundation/common/csw/logging/logger.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"

namespace adp {
namespace {

std::int32_t as_signed(std::uint32_t value)
{
    return static_cast<std::int32_t>(value);
}

} // namespace

fd_callback_impl_adp::fd_callback_impl_adp(const event_sink& sink)
    : _logger(csw::logging::get_logger(ozu::log_tag::ozi_intmgr)), _callBack(sink)
{
    OZU_SCOPE_TRACE(_logger, "fd_callback_impl_adp");
    OZU_DEBUG(_logger, "fd_callback_impl_adp constructor has been called");
}

void fd_callback_impl_adp::file_available(const ozu::fd_params& params)
{
    OZU_INFO(_logger, "file_available callback has been received for ");
    _callBack->file_available(params);
}

void fd_callback_impl_adp::file_unavailable(const std::string& app, std::uint32_t handle, const std::string& uri)
{
    OZU_INFO(_logger, "file_unavailable callback has been received for ");
    _callBack->fileUnavailableNotification(app, as_signed(handle), uri);
}

void fd_callback_impl_adp::service_update_available(const std::string& app)
{
    OZU_DEBUG(_logger, "service update available");
    _callBack->service_update_available(app, service_type::file_delivery);
}

void fd_callback_impl_adp::service_error(const std::string& app, std::uint32_t handle, std::uint32_t code,
                                         const std::string& text)
{
    OZU_INFO(_logger, "service_error  ");
    _callBack->service_error(app, as_signed(handle), as_signed(code), text);
}

void fd_callback_impl_adp::file_download_state_update(const std::string& app)
{
    OZU_DEBUG(_logger, "file download state updates available");
    _callBack->file_download_state_update_notification(app);
}

void fd_callback_impl_adp::file_download_state_updates_available(const std::string& app,
                                                                 const ozu::DwnldStatusRspParams& status)
{
    _callBack->file_download_state_updates_available(app, status);
}

void fd_callback_impl_adp::inaccessible_location(const std::string& app, const std::string& warning,
                                                 const std::string& mount_point)
{
    OZU_INFO(_logger, "inaccessible_location  ");
    _callBack->inaccessible_location(app, warning, mount_point);
}

void fd_callback_impl_adp::insufficient_storage(const std::string& app, std::uint32_t handle, const std::string& uri,
                                                std::uint32_t reason, const std::string& mount_point,
                                                std::uint32_t storage_needed)
{
    OZU_INFO(_logger, "insufficient_storage  ");
    _callBack->insufficient_storage(app, as_signed(handle), uri, as_signed(reason), mount_point, storage_needed);
}

void fd_callback_impl_adp::fileDownloadProgressNotification(
    const std::string& app, std::uint32_t service_id, const std::string& path, const std::string& md5,
    std::uint32_t received_bytes, std::uint32_t needed_bytes, std::uint32_t decoded_bytes, std::uint32_t total_bytes,
    bool unicast, const std::string& source_uri, const std::string& opaque_data, std::int32_t subscription_id)
{
    _callBack->fileDownloadProgressNotification(app, service_id, path, md5, received_bytes, needed_bytes, decoded_bytes,
                                                total_bytes, unicast, source_uri, opaque_data, subscription_id);
}

void fd_callback_impl_adp::fileDownloadProgressSuspendedNotification(const std::string& app, std::uint32_t service_id,
                                                                     const std::string& path, const std::string& md5)
{
    _callBack->fileDownloadProgressSuspendedNotification(app, service_id, path, md5);
}

void fd_callback_impl_adp::handleMbmsTempFileRequest(const std::string& app, std::uint32_t /*service_id*/,
                                                     const ozu::TempFileRequestParams& request)
{
    _callBack->handleMbmsTempFileRequest(app, request);
}

void fd_callback_impl_adp::handleMbmsListPendingDownloadsRsp(const std::string& app,
                                                             const std::vector<ozu::PendingDownload>& downloads)
{
    _callBack->handleMbmsListPendingDownloadsRsp(app, downloads);
}

void fd_callback_impl_adp::handleMbmsCleanupRequest(const std::string& app, std::uint32_t /*service_id*/,
                                                    const ozu::CleanupRequestParams& request)
{
    _callBack->handleMbmsCleanupRequest(app, request);
}

void fd_callback_impl_adp::file_download_failure(const std::string& app,
                                                 const ozu::file_download_failure_params& failure)
{
    _callBack->handleMbmsFileDownloadFailure(app, failure);
}

bc_dash_callback_impl_adp::bc_dash_callback_impl_adp(const event_sink& sink)
    : _logger(csw::logging::get_logger(ozu::log_tag::ozi_intmgr)), _callBack(sink)
{
    OZU_SCOPE_TRACE(_logger, "bc_dash_callback_impl_adp");
    OZU_DEBUG(_logger, "bc_dash_callback_impl_adp constructor has been called");
}

void bc_dash_callback_impl_adp::service_started(const std::string& app, const std::int32_t& handle)
{
    OZU_INFO(_logger, "service_started callback has been received for ");
    _callBack->service_started(app, handle);
}

void bc_dash_callback_impl_adp::service_stopped(const std::string& app, const std::int32_t& handle)
{
    OZU_INFO(_logger, "service_stopped callback has been received for ");
    _callBack->service_stopped(app, handle);
}

void bc_dash_callback_impl_adp::loop_back_detected(const std::string& app, const std::int32_t& handle)
{
    OZU_INFO(_logger, "Loop back detected callback has been received for ");
    _callBack->loop_back_detected(app, handle);
}

void bc_dash_callback_impl_adp::service_update_available(const std::string& app)
{
    OZU_INFO(_logger, "service update available ");
    _callBack->service_update_available(app, service_type::dash);
}

void bc_dash_callback_impl_adp::service_error(const std::string& app, const std::int32_t& handle,
                                              const std::uint32_t& code, const std::string& text)
{
    OZU_INFO(_logger, "service_error  ");
    _callBack->service_error(app, handle, as_signed(code), text);
}

void bc_dash_callback_impl_adp::service_initiated(const std::string& app, const std::int32_t& handle)
{
    OZU_INFO(_logger, "service_initiated ");
    _callBack->service_initiated(app, handle);
}

void bc_dash_callback_impl_adp::service_stalled(const std::string& app, const std::int32_t& handle,
                                                const std::uint32_t& code, const std::string& text)
{
    OZU_INFO(_logger, "service stalled ");
    _callBack->service_stalled(app, handle, as_signed(code), text);
}

void bc_dash_callback_impl_adp::streaming_method_update(const std::string& app, const std::int32_t& handle,
                                                        const std::string& status)
{
    OZU_INFO(_logger, "streaming method update ");
    _callBack->streaming_method_update(app, handle, status);
}

void bc_dash_callback_impl_adp::dash_signal_level(const std::string& app, const std::int32_t& handle,
                                                  const std::uint32_t& level)
{
    OZU_INFO(_logger, "dash_signal_level");
    _callBack->dash_signal_level(app, handle, as_signed(level));
}

std::string bc_dash_callback_impl_adp::get_client_name()
{
    OZU_DEBUG(_logger, "Get name of the Client", "Adaptor", "\n");
    return "adaptor";
}

network_callback_impl_adp::network_callback_impl_adp(const event_sink& sink)
    : _logger(csw::logging::get_logger(ozu::log_tag::ozi_intmgr)), _callBack(sink)
{
    OZU_SCOPE_TRACE(_logger, "network_callback_impl_adp");
    OZU_DEBUG(_logger, "network_callback_impl_adp constructor has been called");
}

void network_callback_impl_adp::signal_level_notification(const std::string& app, const std::uint32_t& level,
                                                          const float& excess_snr)
{
    OZU_INFO(_logger, "signal_level_notification callback has been received for app:", excerpt(app));
    _callBack->signal_level_notification(app, as_signed(level), excess_snr);
}

void network_callback_impl_adp::broadcast_coverage_notification(const std::string& app, const std::uint32_t& /*unused*/,
                                                                const std::uint32_t& state, const std::string& message)
{
    OZU_INFO(_logger, "broad cast coverage msg has been received ");
    _callBack->broadcast_coverage_notification(app, as_signed(state), message, service_type::network);
}

void network_callback_impl_adp::roamingStateNotification(const std::string& app, const std::uint32_t& state)
{
    OZU_INFO(_logger, "roamingStateNotification is invoked for appID ", excerpt(app), " with state ", state);
    if (!_callBack) {
        OZU_ERROR(_logger, "[NIL_POINTER] roamingStateNotification() _callBack is nil ");
        return;
    }
    _callBack->roamingStateNotification(app, state, service_type::network);
}

void network_callback_impl_adp::interfaceIndication(const std::string& app, const std::string& name,
                                                    const std::uint32_t& index)
{
    OZU_INFO(_logger, "interfaceIndication");
    _callBack->interfaceIndication(app, name, index);
}

std::string network_callback_impl_adp::get_client_name()
{
    OZU_DEBUG(_logger, "Get name of the Client", "Adaptor", "\n");
    return "adaptor";
}

GroupCallServiceCallbackImpl::GroupCallServiceCallbackImpl(const event_sink& sink)
    : _logger(csw::logging::get_logger(ozu::log_tag::ozi_intmgr)), _callBack(sink)
{
    OZU_SCOPE_TRACE(_logger, "GroupCallServiceCallbackImpl");
    OZU_DEBUG(_logger, "GroupCallServiceCallbackImpl constructor has been called");
}

void GroupCallServiceCallbackImpl::onServiceStarted(const std::string& app, std::uint32_t handle)
{
    OZU_INFO(_logger, "service_started callback has been received for ");
    _callBack->service_started(app, as_signed(handle));
}

void GroupCallServiceCallbackImpl::onServiceStopped(const std::string& app, std::uint32_t handle)
{
    OZU_INFO(_logger, "service_stopped callback has been received for ");
    _callBack->service_stopped(app, as_signed(handle));
}

void GroupCallServiceCallbackImpl::onServiceError(const std::string& app, std::uint32_t handle, std::uint32_t code,
                                                  const std::string& text)
{
    OZU_INFO(_logger, "service_error  ");
    _callBack->service_error(app, as_signed(handle), as_signed(code), text);
}

void GroupCallServiceCallbackImpl::onServiceStalled(const std::string& app, std::uint32_t handle, std::uint32_t code,
                                                    const std::string& text)
{
    OZU_INFO(_logger, "service stalled ");
    _callBack->service_stalled(app, as_signed(handle), as_signed(code), text);
}

void GroupCallServiceCallbackImpl::onInterfaceIndication(const std::string& app, const std::string& name,
                                                         std::uint32_t index)
{
    OZU_INFO(_logger, "interfaceIndication");
    _callBack->interfaceIndication(app, name, index);
}

void GroupCallServiceCallbackImpl::onUpdateServiceHandle(const std::string& app, std::uint64_t tmgi,
                                                         std::uint32_t handle)
{
    OZU_INFO(_logger, "updateHandle serviceHandle : ", handle);
    _callBack->updateServiceHandle(app, tmgi, handle);
}

void GroupCallServiceCallbackImpl::onSaiListUpdate(const std::string& app, const ozu::SaiList& current,
                                                   const ozu::SaiGroups& all)
{
    OZU_INFO(_logger, "saiListUpdate ");
    _callBack->saiListUpdate(app, current, all);
}

} // namespace adp
