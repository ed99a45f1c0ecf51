#include "transport/ozu_unicast_broadcast_filedownload/front/ozu_ucbc_component_factory.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/platform_services/interface/http_client_manager_interface.h"
#include "foundation/common/csw/logging/logger.h"
#include "manager/interface/ozu_manager_component_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_bc_request_agent.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_broadcast_request_manager.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_downloadedfile_handler.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_persistance_visitor_impl.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_cache_check_agent.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_cleanup_agent.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_request_agent.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_storage_agent.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_unicast_request_manager.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_zipfile_converter_impl.h"

namespace ozu {

namespace {

const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_sd);

} // namespace

ozu_ucbc_component_factory::ozu_ucbc_component_factory(csw::base::shared_ptr<csw::base::io_service> ioservice,
                                                       ozu_manager_component_interface* manager)
    : _ioservice(std::move(ioservice)), theOZUManagerComponentInterface(manager)
{
    createUnicastBroadcastComponents();
}

ozu_ucbc_component_factory::~ozu_ucbc_component_factory()
{
    releaseAllJobs();
}

void ozu_ucbc_component_factory::createUnicastBroadcastComponents()
{
    _zipFileConverter = std::make_shared<ozu_ucbc_zipfile_converter_impl>();
    // The request manager loads the cache through the visitor, so the visitor comes first.
    _persistanceVisitor = std::make_shared<ozu_ucbc_persistance_visitor_impl>();
    _unicastRequestManager = std::make_shared<ozu_ucbc_unicast_request_manager>(this);
    _broadcastRequestManager = std::make_shared<ozu_ucbc_broadcast_request_manager>(this);
    _cacheCheckAgent = std::make_shared<ozu_ucbc_uc_cache_check_agent>(_unicastRequestManager);
    _storageAgent = std::make_shared<ozu_ucbc_uc_storage_agent>(_unicastRequestManager);
    _cleanupAgent = std::make_shared<ozu_ucbc_uc_cleanup_agent>(_unicastRequestManager);
    _requestAgent = std::make_shared<ozu_ucbc_uc_request_agent>(_unicastRequestManager);
    // Registers the component with the file-delivery gateway.
    _bcRequestAgent = std::make_shared<ozu_ucbc_bc_request_agent>(_broadcastRequestManager);
    _downloadedFileHandler = std::make_shared<ozu_ucbc_downloadedfile_handler>(_zipFileConverter);
}

void ozu_ucbc_component_factory::releaseAllJobs()
{
    if (_unicastRequestManager) {
        _unicastRequestManager->releaseAllJobs();
        // The cache file is written whole once more when its last write failed.
        _unicastRequestManager->writePendingResponseCache();
    }
}

csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> ozu_ucbc_component_factory::getUnicastRequestManager()
{
    return _unicastRequestManager;
}

csw::base::shared_ptr<ozu_ucbc_persistance_visitor_interface> ozu_ucbc_component_factory::getPersistanceVisitor()
{
    return _persistanceVisitor;
}

csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface> ozu_ucbc_component_factory::getCacheCheckAgent()
{
    return _cacheCheckAgent;
}

csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface> ozu_ucbc_component_factory::getRequestAgent()
{
    return _requestAgent;
}

csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface> ozu_ucbc_component_factory::getStorageAgent()
{
    return _storageAgent;
}

csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface> ozu_ucbc_component_factory::getCleanupAgent()
{
    return _cleanupAgent;
}

csw::base::shared_ptr<http_client_manager_interface> ozu_ucbc_component_factory::getHttpClientManager()
{
    if (!theOZUManagerComponentInterface) {
        OZU_ERROR(logger, "theOZUManagerComponentInterface is nil");
        return {};
    }
    return theOZUManagerComponentInterface->getHttpClient();
}

csw::base::shared_ptr<csw::base::io_service> ozu_ucbc_component_factory::getIOService()
{
    return _ioservice;
}

csw::base::shared_ptr<CoordinatedTimeServiceInterface> ozu_ucbc_component_factory::getCoordinatedTimeService()
{
    if (!theOZUManagerComponentInterface) {
        OZU_ERROR(logger, "theOZUManagerComponentInterface is nil");
        return {};
    }
    return theOZUManagerComponentInterface->getCoordinatedTimeService();
}

csw::base::shared_ptr<ozu_ucbc_zipfile_converter_interface> ozu_ucbc_component_factory::getZipFileConverter()
{
    return _zipFileConverter;
}

csw::base::shared_ptr<ozu_ucbc_bc_request_agent> ozu_ucbc_component_factory::getBCRequestAgent()
{
    return _bcRequestAgent;
}

csw::base::shared_ptr<ozu_ucbc_broadcast_request_manager> ozu_ucbc_component_factory::getBroadcastRequestManager()
{
    return _broadcastRequestManager;
}

csw::base::shared_ptr<fd_gateway_interface> ozu_ucbc_component_factory::getFileDeliveryGateway()
{
    return theOZUManagerComponentInterface ? theOZUManagerComponentInterface->getFdGatewayInterface() : nullptr;
}

csw::base::shared_ptr<ozu_ucbc_downloadedfile_handler> ozu_ucbc_component_factory::getDownloadedFileHandler()
{
    return _downloadedFileHandler;
}

} // namespace ozu
