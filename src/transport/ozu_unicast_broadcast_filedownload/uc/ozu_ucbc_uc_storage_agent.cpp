#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_storage_agent.h"

#include "foundation/common/csw/logging/logger.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_persistance_visitor_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_chain.h"

namespace ozu {

namespace {

const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_sd);

} // namespace

ozu_ucbc_uc_storage_agent::ozu_ucbc_uc_storage_agent(csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> manager)
    : theUnicastRequestManagerSharedPointer(std::move(manager))
{}

void ozu_ucbc_uc_storage_agent::processRequest(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job)
{
    OZU_DEBUG(logger, "ozu_ucbc_uc_storage_agent::processRequest() Invoked");
    if (!job) {
        OZU_ERROR(logger, "processRequest() - aUnicastRequestJobSharedPointer is nil");
        return;
    }
    const std::string uri = job->getTheURI();
    if (!checkIfRequestStateisUCFileDownloadComplete(*job)) {
        OZU_DEBUG(logger, "processRequest() - State is not UCFILEDOWNLOADINGCOMPLETE - No processing is done");
    } else if (uri.empty()) {
        OZU_ERROR(logger, "processRequest() - URI is empty");
    } else if (ozu_ucbc_uc_response_data record = job->getTheUcResponseData();
               checkIfTheResponseDataMustBePersisted(job, record)) {
        OZU_DEBUG(logger, "processRequest() - checkIfTheResponseDataMustBePersisted returned true. Hence  persisting "
                          "the response data");
        store(uri, record);
    } else {
        OZU_DEBUG(logger, "processRequest() - checkIfTheResponseDataMustBePersisted returned false. Hence not "
                          "persisting the response data");
    }
    handOverToNextHandler(job);
}

bool ozu_ucbc_uc_storage_agent::checkIfTheResponseDataMustBePersisted(
    const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job, const ozu_ucbc_uc_response_data& record)
{
    OZU_DEBUG(logger, "checkIfTheResponseDataMustBePersisted() invoked for URI ", job->getTheURI());
    ozu_ucbc_uc_request_data request;
    job->getTheUcRequestData(request);
    bool persist = false;
    if (record.getStatusCode() == ozu_ucbc_uc_response_data::http_ok) {
        persist = request.getPersistSuccessfulResponseOption();
        OZU_DEBUG(logger, persist ? "checkIfTheResponseDataMustBePersisted() - Successful Response Persistance option "
                                  : "checkIfTheResponseDataMustBePersisted() - Successful Response No Persistance "
                                    "option ");
    } else {
        persist = request.getPersistUnSuccessfulResponseOption();
        OZU_DEBUG(logger, persist ? "checkIfTheResponseDataMustBePersisted() - UnSuccessful Response Persistance "
                                    "option "
                                  : "checkIfTheResponseDataMustBePersisted() - UnSuccessful Response No Persistance "
                                    "option ");
        // Only a status that the HTTP client reported: not the stand-in of a request never sent, nor the job's own
        // answer after a local failure.
        persist = persist && record.isInitiatedRequest() && record.getMessageID() == job->getMessageID();
    }
    OZU_DEBUG(logger, "checkIfTheResponseDataMustBePersisted() - leaving with value ", persist ? 1 : 0);
    return persist;
}

void ozu_ucbc_uc_storage_agent::store(const std::string& uri, ozu_ucbc_uc_response_data& record)
{
    auto& manager = theUnicastRequestManagerSharedPointer;
    if (!manager) {
        OZU_ERROR(logger, "getAvailableUCResponseData() - theUnicastRequestManagerSharedPointer is nil");
        return;
    }
    record.setURI(uri);
    manager->addUCResponseData(uri, record);
    const auto visitor = manager->getPersistanceVisitor();
    if (visitor && !visitor->persistToFile(manager)) {
        OZU_ERROR(logger, "getAvailableUCResponseData() - persistToFile() failed");
    }
}

} // namespace ozu
