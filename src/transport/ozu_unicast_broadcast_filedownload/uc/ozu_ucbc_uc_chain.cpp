#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_chain.h"

#include "foundation/common/csw/logging/logger.h"

#include <utility>

namespace ozu {

namespace {

const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_sd);

} // namespace

ozu_ucbc_uc_chain_link::ozu_ucbc_uc_chain_link(csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> manager)
    : _logger(csw::logging::get_logger(log_tag::ozu_sd)), theUnicastRequestManagerSharedPointer(std::move(manager))
{}

bool ozu_ucbc_uc_chain_link::hasJob(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job) const
{
    if (!job) {
        OZU_ERROR(_logger, "processRequest() - aUnicastRequestJobSharedPointer is nil");
        return false;
    }
    return true;
}

void handOverToNextHandler(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job, null_link onNullLink)
{
    if (!job) {
        OZU_ERROR(logger, "aUnicastRequestJobSharedPointer is nil");
        return;
    }
    csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface> next;
    if (!job->getNextRequestHandler(next)) {
        return;
    }
    if (!next) {
        if (onNullLink == null_link::logged) {
            OZU_ERROR(logger, "handOverTheJobToNextHandler() - myNextRequestHandler is nil");
        }
        return;
    }
    next->processRequest(job);
}

bool checkIfRequestStateisUCInitial(const ozu_ucbc_uc_filerequest_job& job)
{
    if (job.getJobState() == UCInitial) {
        return true;
    }
    OZU_DEBUG(logger, "checkIfRequestStateisUCInitial() - State is not UCInitial");
    return false;
}

bool checkIfRequestStateisUCFileDownloadComplete(const ozu_ucbc_uc_filerequest_job& job)
{
    if (job.getJobState() == UCFILEDOWNLOADINGCOMPLETE) {
        return true;
    }
    OZU_DEBUG(logger, "checkIfRequestStateisUCFileDownloadComplete() - State is not UCFILEDOWNLOADINGCOMPLETE");
    return false;
}

} // namespace ozu
