#pragma once

#include "foundation/common/csw/shared_ptr.h"

namespace csw::base {
class io_service;
}

namespace ozu {

class CoordinatedTimeServiceInterface;
class http_client_manager_interface;
class ozu_ucbc_persistance_visitor_interface;
class ozu_ucbc_uc_request_handler_interface;
class ozu_ucbc_unicast_request_manager;
class ozu_ucbc_zipfile_converter_interface;

/// What the download component's factory hands to the unicast side. Each getter returns a copy, empty when the object
/// is missing, and has no other effect. The four agents are single instances shared by every job.
class ozu_ucbc_unicast_factory_interface
{
public:
    virtual ~ozu_ucbc_unicast_factory_interface() = default;

    virtual csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> getUnicastRequestManager() = 0;
    virtual csw::base::shared_ptr<ozu_ucbc_persistance_visitor_interface> getPersistanceVisitor() = 0;
    virtual csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface> getCacheCheckAgent() = 0;
    virtual csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface> getRequestAgent() = 0;
    virtual csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface> getStorageAgent() = 0;
    virtual csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface> getCleanupAgent() = 0;
    virtual csw::base::shared_ptr<http_client_manager_interface> getHttpClientManager() = 0;
    virtual csw::base::shared_ptr<csw::base::io_service> getIOService() = 0;
    virtual csw::base::shared_ptr<CoordinatedTimeServiceInterface> getCoordinatedTimeService() = 0;
    virtual csw::base::shared_ptr<ozu_ucbc_zipfile_converter_interface> getZipFileConverter() = 0;
};

} // namespace ozu
