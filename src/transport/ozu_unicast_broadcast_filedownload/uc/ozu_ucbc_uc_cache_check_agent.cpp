#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_cache_check_agent.h"

#include "foundation/common/csw/logging/logger.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_persistance_visitor_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_chain.h"

namespace ozu {

namespace {

const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_sd);

} // namespace

ozu_ucbc_uc_cache_check_agent::ozu_ucbc_uc_cache_check_agent(
    csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> manager)
    : theUnicastRequestManagerSharedPointer(std::move(manager))
{}

void ozu_ucbc_uc_cache_check_agent::processRequest(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job)
{
    if (!job) {
        OZU_ERROR(logger, "processRequest() - aUnicastRequestJobSharedPointer is nil");
        return;
    }
    OZU_DEBUG(logger, "ozu_ucbc_uc_cache_check_agent::processRequest() Invoked for message Id: ", job->getMessageID());
    if (!checkIfRequestStateisUCInitial(*job)) {
        OZU_DEBUG(logger, "processRequest() - State is not UCInitial - No processing is done");
    } else if (ozu_ucbc_uc_response_data record; getAvailableUCResponseData(job->getTheURI(), record)) {
        job->setTheUcResponseData(record);
        job->setJobState(UCFILEDOWNLOADINGCOMPLETE);
    } else {
        OZU_DEBUG(logger, "processRequest() -No UCResponse is available - Hence no setting of the UCResponse data");
    }
    handOverToNextHandler(job);
}

bool ozu_ucbc_uc_cache_check_agent::getAvailableUCResponseData(const std::string& uri, ozu_ucbc_uc_response_data& out)
{
    auto& manager = theUnicastRequestManagerSharedPointer;
    if (!manager) {
        OZU_ERROR(logger, "getAvailableUCResponseData() - theUnicastRequestManagerSharedPointer is nil");
        return false;
    }
    if (!manager->getAvailableUCResponseData(uri, out)) {
        return false;
    }
    if (out.getStatusCode() != ozu_ucbc_uc_response_data::http_ok || bodyIsReadable(out)) {
        return true;
    }
    OZU_ERROR(logger, "processRequest() - the stored body of a cached answer is lost: ", out.getEntityData());
    manager->removeUCResponseDataForGivenURI(uri);
    manager->persistTheUCResponseDataMap();
    return false;
}

bool ozu_ucbc_uc_cache_check_agent::bodyIsReadable(const ozu_ucbc_uc_response_data& record)
{
    const auto visitor = theUnicastRequestManagerSharedPointer->getPersistanceVisitor();
    std::string body;
    return visitor && visitor->readTheDataFromRFS(body, record.getEntityData());
}

} // namespace ozu
