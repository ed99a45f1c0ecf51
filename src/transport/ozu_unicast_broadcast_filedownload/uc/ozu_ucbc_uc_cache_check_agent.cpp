#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_cache_check_agent.h"

#include "foundation/common/csw/logging/logger.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_persistance_visitor_interface.h"

namespace ozu {

void ozu_ucbc_uc_cache_check_agent::processRequest(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job)
{
    if (!hasJob(job)) {
        return;
    }
    OZU_DEBUG(_logger, "ozu_ucbc_uc_cache_check_agent::processRequest() Invoked for message Id: ", job->getMessageID());
    if (!checkIfRequestStateisUCInitial(*job)) {
        OZU_DEBUG(_logger, "processRequest() - State is not UCInitial - No processing is done");
    } else if (ozu_ucbc_uc_response_data record; getAvailableUCResponseData(job->getTheURI(), record, *job)) {
        job->setTheUcResponseData(record);
        job->setJobState(UCFILEDOWNLOADINGCOMPLETE);
    } else {
        OZU_DEBUG(_logger, "processRequest() -No UCResponse is available - Hence no setting of the UCResponse data");
    }
    handOverToNextHandler(job, null_link::logged);
}

bool ozu_ucbc_uc_cache_check_agent::getAvailableUCResponseData(const std::string& uri, ozu_ucbc_uc_response_data& out,
                                                               ozu_ucbc_uc_filerequest_job& job)
{
    auto& manager = theUnicastRequestManagerSharedPointer;
    if (!manager) {
        OZU_ERROR(_logger, "getAvailableUCResponseData() - theUnicastRequestManagerSharedPointer is nil");
        return false;
    }
    if (!manager->getAvailableUCResponseData(uri, out)) {
        return false;
    }
    if (out.getStatusCode() != http_response::ok) {
        return true;
    }
    if (std::string body; readBody(out, body)) {
        job.keepStoredBody(std::move(body));
        return true;
    }
    OZU_ERROR(_logger, "processRequest() - the stored body of a cached answer is lost: ", out.getEntityData());
    manager->removeUCResponseDataForGivenURI(uri);
    manager->persistChangeOfURI(uri);
    return false;
}

bool ozu_ucbc_uc_cache_check_agent::readBody(const ozu_ucbc_uc_response_data& record, std::string& body)
{
    const auto visitor = theUnicastRequestManagerSharedPointer->getPersistanceVisitor();
    return visitor && visitor->readTheDataFromRFS(body, record.getEntityData());
}

} // namespace ozu
