#pragma once

#include "foundation/common/csw/shared_ptr.h"

namespace csw::base {
class io_service;
}

namespace ozu {

class fd_gateway_interface;
class ozu_ucbc_bc_request_agent;
class ozu_ucbc_broadcast_request_manager;
class ozu_ucbc_downloadedfile_handler;
class ozu_ucbc_unicast_request_manager;
class ozu_ucbc_zipfile_converter_interface;

/// What the download component's factory hands to the broadcast side. Each getter returns a copy, empty when the
/// object is missing, and has no other effect. The file-delivery gateway is asked of the middleware manager at every
/// call, so callers do not keep it.
class ozu_ucbc_broadcast_factory_interface
{
public:
    virtual ~ozu_ucbc_broadcast_factory_interface() = default;

    virtual csw::base::shared_ptr<ozu_ucbc_bc_request_agent> getBCRequestAgent() = 0;
    virtual csw::base::shared_ptr<ozu_ucbc_broadcast_request_manager> getBroadcastRequestManager() = 0;
    virtual csw::base::shared_ptr<fd_gateway_interface> getFileDeliveryGateway() = 0;
    virtual csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> getUnicastRequestManager() = 0;
    virtual csw::base::shared_ptr<csw::base::io_service> getIOService() = 0;
    virtual csw::base::shared_ptr<ozu_ucbc_zipfile_converter_interface> getZipFileConverter() = 0;
    virtual csw::base::shared_ptr<ozu_ucbc_downloadedfile_handler> getDownloadedFileHandler() = 0;
};

} // namespace ozu
