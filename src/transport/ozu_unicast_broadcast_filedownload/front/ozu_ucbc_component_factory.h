#pragma once

#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_broadcast_factory_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_unicast_factory_interface.h"

namespace ozu {

class ozu_manager_component_interface;
class ozu_ucbc_uc_request_agent;

/// Builds the download component's long-lived objects once, in its constructor, and hands them out. The unicast
/// request manager loads the response cache on the way, and the broadcast request agent registers the component with
/// the file-delivery gateway. The HTTP client, the coordinated time and the gateway are asked of the middleware manager
/// at every call. Getters may be called from any thread; nothing changes after construction.
class ozu_ucbc_component_factory : public ozu_ucbc_unicast_factory_interface,
                                   public ozu_ucbc_broadcast_factory_interface
{
public:
    /// `manager` is not owned and may be null; it outlives the factory.
    ozu_ucbc_component_factory(csw::base::shared_ptr<csw::base::io_service> ioservice,
                               ozu_manager_component_interface* manager);
    ~ozu_ucbc_component_factory() override;

    csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> getUnicastRequestManager() override;
    csw::base::shared_ptr<ozu_ucbc_persistance_visitor_interface> getPersistanceVisitor() override;
    csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface> getCacheCheckAgent() override;
    csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface> getRequestAgent() override;
    csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface> getStorageAgent() override;
    csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface> getCleanupAgent() override;
    csw::base::shared_ptr<http_client_manager_interface> getHttpClientManager() override;
    csw::base::shared_ptr<csw::base::io_service> getIOService() override;
    csw::base::shared_ptr<CoordinatedTimeServiceInterface> getCoordinatedTimeService() override;
    csw::base::shared_ptr<ozu_ucbc_zipfile_converter_interface> getZipFileConverter() override;

    csw::base::shared_ptr<ozu_ucbc_bc_request_agent> getBCRequestAgent() override;
    csw::base::shared_ptr<ozu_ucbc_broadcast_request_manager> getBroadcastRequestManager() override;
    csw::base::shared_ptr<fd_gateway_interface> getFileDeliveryGateway() override;
    csw::base::shared_ptr<ozu_ucbc_downloadedfile_handler> getDownloadedFileHandler() override;

    /// Drops every unicast job still waiting, unanswered, so that the chain's objects can go, and writes the response
    /// cache's changes that wait for their write. For shutdown.
    void releaseAllJobs();

private:
    void createUnicastBroadcastComponents();

    csw::base::shared_ptr<ozu_ucbc_zipfile_converter_interface> _zipFileConverter;
    csw::base::shared_ptr<ozu_ucbc_persistance_visitor_interface> _persistanceVisitor;
    csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> _unicastRequestManager;
    csw::base::shared_ptr<ozu_ucbc_broadcast_request_manager> _broadcastRequestManager;
    csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface> _cacheCheckAgent;
    csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface> _storageAgent;
    csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface> _cleanupAgent;
    csw::base::shared_ptr<ozu_ucbc_uc_request_agent> _requestAgent;
    csw::base::shared_ptr<ozu_ucbc_bc_request_agent> _bcRequestAgent;
    csw::base::shared_ptr<ozu_ucbc_downloadedfile_handler> _downloadedFileHandler;
    const csw::base::shared_ptr<csw::base::io_service> _ioservice;
    ozu_manager_component_interface* const theOZUManagerComponentInterface;
};

} // namespace ozu
