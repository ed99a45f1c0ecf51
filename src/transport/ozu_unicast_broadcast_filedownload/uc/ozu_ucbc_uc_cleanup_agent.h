#pragma once

#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_uc_request_handler_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_unicast_request_manager.h"

namespace ozu {

/// The last link: removes a complete job from the job table. A job in any other state stays there.
class ozu_ucbc_uc_cleanup_agent : public ozu_ucbc_uc_request_handler_interface
{
public:
    explicit ozu_ucbc_uc_cleanup_agent(csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> manager);

    void processRequest(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job) override;

private:
    const csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> theUnicastRequestManagerSharedPointer;
};

} // namespace ozu
