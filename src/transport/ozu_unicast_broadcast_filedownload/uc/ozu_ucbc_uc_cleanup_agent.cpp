#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_cleanup_agent.h"

#include "foundation/common/csw/logging/logger.h"

namespace ozu {

void ozu_ucbc_uc_cleanup_agent::processRequest(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job)
{
    OZU_DEBUG(_logger, "ozu_ucbc_uc_cleanup_agent::processRequest() Invoked ");
    if (!hasJob(job)) {
        return;
    }
    if (!checkIfRequestStateisUCFileDownloadComplete(*job)) {
        OZU_DEBUG(_logger, "processRequest() - State is not UCFILEDOWNLOADINGCOMPLETE - No processing is done");
    } else if (!theUnicastRequestManagerSharedPointer) {
        OZU_ERROR(_logger, "deleteTheUnicastFileRequestJob() - theUnicastRequestManagerSharedPointer is nil");
    } else {
        theUnicastRequestManagerSharedPointer->deleteTheUnicastFileRequestJob(job);
    }
    handOverToNextHandler(job);
}

} // namespace ozu
