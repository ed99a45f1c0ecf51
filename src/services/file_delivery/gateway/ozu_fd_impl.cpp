#include "services/file_delivery/gateway/ozu_fd_impl.h"

#include "foundation/common/csw/logging/log_tags.h"
#include "manager/interface/ozu_manager_component_interface.h"

namespace ozu {

using csw::base::shared_ptr;

ozu_fd_impl::ozu_fd_impl(ozu_manager_component_interface* manager, ComponentNotificationCallbackInterface* callback)
    : OZUComponent(callback), _manager(manager), _logger(csw::logging::get_logger(log_tag::ozu_mgr))
{
    OZU_INFO(_logger, "New ozu_fd_impl  constructor called");
}

void ozu_fd_impl::init()
{
    _sdManager = _manager->get_sd_manager();
    if (!_sdManager)
        OZU_ERROR(_logger, "ozu_fd_impl::init() could not get the service discovery manager");
    _gateway = _manager->getFdGatewayInterface();
    if (!_gateway)
        OZU_ERROR(_logger, "ozu_fd_impl::init() could not get the file-delivery gateway");
    setStateInitialized(corruptionDetectionEnum::none);
}

void ozu_fd_impl::start(const corruption_set&)
{
    setStateStarted();
}

void ozu_fd_impl::shutdown()
{
    setStateShut();
}

void ozu_fd_impl::reset()
{
    _gateway.reset();
    _sdManager.reset();
}

bool ozu_fd_impl::fd_register(const std::string& appInstanceId, const std::string& wakeupDestination,
                              shared_ptr<fd_callback_interface> callback, std::uint64_t rttl, std::uint32_t mountType,
                              bool monitorOption, bool flagB, const std::string& mountPoint)
{
    return _gateway && _gateway->fd_register(appInstanceId, wakeupDestination, std::move(callback), rttl, mountType,
                                             monitorOption, flagB, mountPoint);
}

void ozu_fd_impl::fd_deregister(const std::string& appInstanceId, std::int64_t ttl)
{
    if (_gateway)
        _gateway->fd_deregister(appInstanceId, ttl);
}

void ozu_fd_impl::start_fd_service(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                                   std::int32_t optIn, bool reportProgress, std::uint32_t subId,
                                   const std::string& opaqueData)
{
    if (_gateway)
        _gateway->start_fd_service(appInstanceId, serviceId, path, optIn, reportProgress, subId, opaqueData);
}

void ozu_fd_impl::update_fd_service_path(const std::string& appInstanceId, std::uint32_t serviceId,
                                         const std::vector<std::string>& paths, std::int32_t optIn)
{
    if (_gateway)
        _gateway->update_fd_service_path(appInstanceId, serviceId, paths, optIn);
}

void ozu_fd_impl::stop_fd_service(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& path,
                                  fd_request_result& result)
{
    if (_gateway)
        _gateway->stop_fd_service(appInstanceId, serviceId, path, result);
}

void ozu_fd_impl::stop_fd_service_no_path(const std::string& appInstanceId, std::uint32_t serviceId,
                                          const std::string& path)
{
    if (_gateway)
        _gateway->stop_fd_service_no_path(appInstanceId, serviceId, path);
}

void ozu_fd_impl::handle_file_available_response(const std::string& appInstanceId, const FileAvailableAck& ack)
{
    if (_gateway)
        _gateway->file_available_response(appInstanceId, ack);
}

void ozu_fd_impl::download_progress_request(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                            const std::string& sourceUri, const std::string& unused,
                                            const std::string& enable)
{
    if (_gateway)
        _gateway->download_progress_request(appInstanceId, serviceHandle, sourceUri, unused, enable);
}

void ozu_fd_impl::get_fd_services(const std::string& appInstanceId, shared_ptr<ServiceListInfo>& services)
{
    if (_gateway)
        _gateway->get_fd_services(appInstanceId, services);
}

void ozu_fd_impl::delete_file(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri,
                              bool fileSystemOnly)
{
    if (_gateway)
        _gateway->delete_file(appInstanceId, serviceId, fileUri, fileSystemOnly);
}

void ozu_fd_impl::delete_file_ext(const std::string& appInstanceId, std::uint32_t serviceId, const std::string& fileUri,
                                  fd_request_result& result)
{
    if (_gateway)
        _gateway->delete_file_ext(appInstanceId, serviceId, fileUri, result);
}

void ozu_fd_impl::set_storage_location(const std::string& appInstanceId, const std::string& mountPoint)
{
    if (_gateway)
        _gateway->set_storage_location(appInstanceId, mountPoint);
}

void ozu_fd_impl::set_temp_file_root_location(const std::string& appInstanceId, const std::string& /*mountPoint*/,
                                              const std::string& tempRoot, std::string& result)
{
    if (_gateway)
        _gateway->set_temp_root(appInstanceId, tempRoot, result);
}

void ozu_fd_impl::set_opt_in_out(const std::string& appInstanceId, std::int32_t option)
{
    if (_gateway)
        _gateway->setOptInOptOut(appInstanceId, option);
}

bool ozu_fd_impl::set_service_class_filter(const std::string& appInstanceId, const std::set<std::string>& classes)
{
    return _gateway && _gateway->set_service_class_filter(appInstanceId, classes);
}

void ozu_fd_impl::get_captured_file_list(const std::string& appInstanceId, std::vector<captured_file_entry>& files)
{
    if (_gateway)
        _gateway->get_captured_file_list(appInstanceId, files);
}

void ozu_fd_impl::get_running_service_list(const std::string& appInstanceId, std::vector<fd_running_service>& services)
{
    if (_gateway)
        _gateway->get_running_service_list(appInstanceId, services);
}

void ozu_fd_impl::get_running_service_list_json(const std::string& appInstanceId,
                                                std::vector<PendingDownload>& downloads)
{
    if (_gateway)
        _gateway->get_running_service_list(appInstanceId, downloads);
}

void ozu_fd_impl::get_file_download_state_list(const std::string& appInstanceId,
                                               std::vector<captured_file_entry>& files)
{
    if (_gateway)
        _gateway->get_file_download_state_list(appInstanceId, files);
}

void ozu_fd_impl::get_file_download_state_list_json(const std::string& appInstanceId, std::uint32_t serviceHandle,
                                                    const std::string& sourceUri, const std::string& fileUri,
                                                    std::string& result)
{
    if (!_gateway)
        return;
    DwnldStatusRspParams reply;
    _gateway->get_file_download_status(appInstanceId, serviceHandle, sourceUri, fileUri, reply);
    result = reply.status;
}

bool ozu_fd_impl::temp_file_response(const std::string& appInstanceId, const TempFilesResponse& response)
{
    if (!_gateway)
        return false;
    _gateway->tempFileResponse(appInstanceId, response);
    return true;
}

} // namespace ozu
