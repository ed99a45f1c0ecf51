#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_cleanup_agent.h"

#include "foundation/common/csw/logging/logger.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_chain.h"

namespace ozu {

namespace {

const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_sd);

} // namespace

ozu_ucbc_uc_cleanup_agent::ozu_ucbc_uc_cleanup_agent(csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> manager)
    : theUnicastRequestManagerSharedPointer(std::move(manager))
{}

void ozu_ucbc_uc_cleanup_agent::processRequest(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job)
{
    OZU_DEBUG(logger, "ozu_ucbc_uc_cleanup_agent::processRequest() Invoked ");
    if (!job) {
        OZU_ERROR(logger, "processRequest() - aUnicastRequestJobSharedPointer is nil");
        return;
    }
    if (!checkIfRequestStateisUCFileDownloadComplete(*job)) {
        OZU_DEBUG(logger, "processRequest() - State is not UCFILEDOWNLOADINGCOMPLETE - No processing is done");
    } else if (!theUnicastRequestManagerSharedPointer) {
        OZU_ERROR(logger, "deleteTheUnicastFileRequestJob() - theUnicastRequestManagerSharedPointer is nil");
    } else {
        theUnicastRequestManagerSharedPointer->deleteTheUnicastFileRequestJob(job);
    }
    handOverToNextHandler(job);
}

} // namespace ozu
