#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_broadcast_fileDownload_impl.h"

#include "foundation/common/csw/logging/logger.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_broadcast_request_manager.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_broadcast_factory_interface.h"

namespace ozu {

namespace {

const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_sd);

} // namespace

ozu_ucbc_broadcast_fileDownload_impl::ozu_ucbc_broadcast_fileDownload_impl(
    ozu_manager_component_interface* /*manager*/, csw::base::shared_ptr<csw::base::io_service> loop,
    csw::base::shared_ptr<ozu_ucbc_broadcast_factory_interface> factory)
    : _ioService(std::move(loop)), _broadcastFactory(std::move(factory))
{
    if (_broadcastFactory) {
        theBroadCastRequestManager = _broadcastFactory->getBroadcastRequestManager();
    } else {
        OZU_ERROR(logger, "ozu_ucbc_broadcast_fileDownload_impl theBroadCastRequestManager is Nill");
    }
}

ozu_ucbc_broadcast_fileDownload_impl::~ozu_ucbc_broadcast_fileDownload_impl()
{
    theBroadCastRequestManager.reset();
    _broadcastFactory.reset();
    _ioService.reset();
}

const csw::base::shared_ptr<ozu_ucbc_broadcast_request_manager>& ozu_ucbc_broadcast_fileDownload_impl::manager() const
{
    if (!theBroadCastRequestManager) {
        OZU_ERROR(logger, "theBroadCastRequestManager is Nill");
    }
    return theBroadCastRequestManager;
}

bool ozu_ucbc_broadcast_fileDownload_impl::fd_register(const std::string& appInstanceId,
                                                       const std::string& /*wakeupDestination*/,
                                                       csw::base::shared_ptr<fd_callback_interface> callback,
                                                       std::uint64_t /*rttl*/, std::uint32_t /*mountType*/,
                                                       bool /*monitorOption*/, bool /*flagB*/,
                                                       const std::string& /*mountPoint*/)
{
    ozu_ucbc_bc_request_params params;
    params.appInstanceId = appInstanceId;
    params.callback = std::move(callback);
    handleFDRegister(params);
    return true;
}

void ozu_ucbc_broadcast_fileDownload_impl::fd_deregister(const std::string& appInstanceId, std::int64_t /*ttl*/)
{
    ozu_ucbc_bc_request_params params;
    params.appInstanceId = appInstanceId;
    handleFDDeRegister(params);
}

void ozu_ucbc_broadcast_fileDownload_impl::start_fd_service(const std::string& appInstanceId, std::uint32_t serviceId,
                                                            const std::string& path, std::int32_t optIn,
                                                            bool reportProgress, std::uint32_t /*subId*/,
                                                            const std::string& /*opaqueData*/)
{
    ozu_ucbc_bc_request_params params;
    params.appInstanceId = appInstanceId;
    params.serviceId = serviceId;
    params.path = path;
    params.options = static_cast<std::uint32_t>(optIn);
    params.reportProgress = reportProgress;
    handleStartService(params);
}

void ozu_ucbc_broadcast_fileDownload_impl::stop_fd_service_no_path(const std::string& appInstanceId,
                                                                   std::uint32_t serviceId, const std::string& path)
{
    ozu_ucbc_bc_request_params params;
    params.appInstanceId = appInstanceId;
    params.serviceId = serviceId;
    params.path = path;
    handleStopService(params);
}

void ozu_ucbc_broadcast_fileDownload_impl::setOptInOptOut(const std::string& appInstanceId, std::int32_t option)
{
    ozu_ucbc_bc_request_params params;
    params.appInstanceId = appInstanceId;
    params.optIn = option;
    handleSetOptInOptOut(params);
}

void ozu_ucbc_broadcast_fileDownload_impl::get_fd_services(const std::string& appInstanceId,
                                                           csw::base::shared_ptr<ServiceListInfo>& services)
{
    if (!theBroadCastRequestManager) {
        OZU_ERROR(logger, "get_fd_services theBroadCastRequestManager is Nill");
        return;
    }
    theBroadCastRequestManager->handleGetFDServices(appInstanceId, services);
}

bool ozu_ucbc_broadcast_fileDownload_impl::set_service_class_filter(const std::string& appInstanceId,
                                                                    const std::set<std::string>& classes)
{
    if (!theBroadCastRequestManager) {
        OZU_ERROR(logger, "set_service_class_filter theBroadCastRequestManager is Nill");
        return false;
    }
    return theBroadCastRequestManager->set_service_class_filter(appInstanceId, classes);
}

void ozu_ucbc_broadcast_fileDownload_impl::handleFDRegister(ozu_ucbc_bc_request_params& params)
{
    if (const auto& target = manager()) {
        target->handleFDRegister(params.appInstanceId, params.callback);
    }
}

void ozu_ucbc_broadcast_fileDownload_impl::handleFDDeRegister(ozu_ucbc_bc_request_params& params)
{
    if (const auto& target = manager()) {
        target->handleFDDeRegister(params.appInstanceId);
    }
}

void ozu_ucbc_broadcast_fileDownload_impl::handleStartService(ozu_ucbc_bc_request_params& params)
{
    if (const auto& target = manager()) {
        target->handleStartService(params.appInstanceId, params.serviceId, params.path, params.options,
                                   params.reportProgress);
    }
}

void ozu_ucbc_broadcast_fileDownload_impl::handleStopService(ozu_ucbc_bc_request_params& params)
{
    if (const auto& target = manager()) {
        target->handleStopService(params.appInstanceId, params.serviceId, params.path);
    }
}

void ozu_ucbc_broadcast_fileDownload_impl::handleSetOptInOptOut(ozu_ucbc_bc_request_params& params)
{
    if (const auto& target = manager()) {
        target->setOptInOptOut(params.appInstanceId, params.optIn);
    }
}

} // namespace ozu
