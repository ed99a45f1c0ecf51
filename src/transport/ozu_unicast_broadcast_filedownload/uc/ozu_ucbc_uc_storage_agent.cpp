#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_storage_agent.h"

#include "foundation/common/csw/logging/logger.h"

namespace ozu {

namespace {

/// Whether the two records keep the same in the cache file.
bool sameStored(const ozu_ucbc_uc_response_data& kept, const ozu_ucbc_uc_response_data& record)
{
    return kept.getURI() == record.getURI() && kept.getStatusCode() == record.getStatusCode() &&
           kept.getEntityData() == record.getEntityData() &&
           kept.getFileDownloadedTime() == record.getFileDownloadedTime() &&
           kept.getHeaderNames() == record.getHeaderNames() && kept.getHeaderValues() == record.getHeaderValues();
}

} // namespace

void ozu_ucbc_uc_storage_agent::processRequest(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job)
{
    OZU_DEBUG(_logger, "ozu_ucbc_uc_storage_agent::processRequest() Invoked");
    if (!hasJob(job)) {
        return;
    }
    const std::string uri = job->getTheURI();
    if (!checkIfRequestStateisUCFileDownloadComplete(*job)) {
        OZU_DEBUG(_logger, "processRequest() - State is not UCFILEDOWNLOADINGCOMPLETE - No processing is done");
    } else if (isEmptyString(uri)) {
        OZU_ERROR(_logger, "processRequest() - URI is empty");
    } else if (ozu_ucbc_uc_response_data record = job->getTheUcResponseData();
               checkIfTheResponseDataMustBePersisted(job, record)) {
        OZU_DEBUG(_logger, "processRequest() - checkIfTheResponseDataMustBePersisted returned true. Hence  persisting "
                           "the response data");
        store(uri, record);
    } else {
        OZU_DEBUG(_logger, "processRequest() - checkIfTheResponseDataMustBePersisted returned false. Hence not "
                           "persisting the response data");
    }
    handOverToNextHandler(job);
}

bool ozu_ucbc_uc_storage_agent::checkIfTheResponseDataMustBePersisted(
    const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job, const ozu_ucbc_uc_response_data& record)
{
    OZU_DEBUG(_logger, "checkIfTheResponseDataMustBePersisted() invoked for URI ", job->getTheURI());
    ozu_ucbc_uc_request_data request;
    job->getTheUcRequestData(request);
    bool persist = false;
    if (record.getStatusCode() == http_response::ok) {
        // A 200 whose body the storage did not take names no stored body, and is not cached.
        persist = request.getPersistSuccessfulResponseOption() && !record.getEntityData().empty();
        OZU_DEBUG(_logger, persist ? "checkIfTheResponseDataMustBePersisted() - Successful Response Persistance option "
                                   : "checkIfTheResponseDataMustBePersisted() - Successful Response No Persistance "
                                     "option ");
    } else {
        persist = request.getPersistUnSuccessfulResponseOption();
        OZU_DEBUG(_logger, persist ? "checkIfTheResponseDataMustBePersisted() - UnSuccessful Response Persistance "
                                     "option "
                                   : "checkIfTheResponseDataMustBePersisted() - UnSuccessful Response No Persistance "
                                     "option ");
        // Only a status that the HTTP client reported: not the stand-in of a request never sent, nor the job's own
        // answer after a local failure.
        persist = persist && record.isInitiatedRequest() && record.getMessageID() == job->getMessageID();
    }
    OZU_DEBUG(_logger, "checkIfTheResponseDataMustBePersisted() - leaving with value ", persist ? 1 : 0);
    return persist;
}

void ozu_ucbc_uc_storage_agent::store(const std::string& uri, ozu_ucbc_uc_response_data& record)
{
    auto& manager = theUnicastRequestManagerSharedPointer;
    if (!manager) {
        OZU_ERROR(_logger, "getAvailableUCResponseData() - theUnicastRequestManagerSharedPointer is nil");
        return;
    }
    record.setURI(uri);
    if (ozu_ucbc_uc_response_data kept; manager->getAvailableUCResponseData(uri, kept) && sameStored(kept, record)) {
        OZU_DEBUG(_logger, "processRequest() - the response cache holds the answer already");
        return;
    }
    manager->addUCResponseData(uri, record);
    // On disk before the chain goes on: one record of the answer, appended to the cache file's log of changes.
    // A run of failed writes is told at ERROR by its first; the cache file's writer says why, once for the run too.
    if (manager->persistChangeOfURI(uri))
        _persistFailing = false;
    else if (!_persistFailing.exchange(true))
        OZU_ERROR(_logger, "getAvailableUCResponseData() - persistToFile() failed");
    else
        OZU_DEBUG(_logger, "getAvailableUCResponseData() - persistToFile() failed");
}

} // namespace ozu
