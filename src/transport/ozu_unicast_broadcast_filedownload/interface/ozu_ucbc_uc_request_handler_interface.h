#pragma once

#include "foundation/common/csw/shared_ptr.h"

namespace ozu {

class ozu_ucbc_uc_filerequest_job;

/// One link of the unicast request chain. A link that is done with a job takes the next one off the job's own chain
/// and passes the job on; one instance serves every job and keeps nothing of it. Runs on the download loop.
class ozu_ucbc_uc_request_handler_interface
{
public:
    virtual ~ozu_ucbc_uc_request_handler_interface() = default;

    virtual void processRequest(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job) = 0;
};

} // namespace ozu
