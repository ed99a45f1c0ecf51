/*
 * Runs unicast downloads and keeps their answers. A request whose URI is already being fetched
 * hands its callbacks to the running job; any other gets a chain of handlers from the factory, is
 * entered in the job table and is started. Answers live in an in-memory cache that also keeps a
 * running total of what its records take on disk, and the persistance visitor writes changes of it
 * to the cache file. The job table and the cache each have their own mutex, and objects taken out
 * of the job table are released after its lock has ended. The factory may be null, so each use of
 * it is checked first.
 */
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_unicast_request_manager.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/uri_utils.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_persistance_visitor_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_uc_request_handler_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_unicast_factory_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_response_cache_file.h"

namespace ozu {

namespace {

const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_sd);

// Ends in a slash because cachePathOfURI appends the relative path directly: "a/b" becomes
// "unicastfilecache/a/b".
constexpr char cache_folder[] = "unicastfilecache/";

} // namespace

// Fills the cache from the persistance file as its last step, when the members the load may reach
// are built. Without a factory or a visitor the manager still comes up, with an empty cache.
ozu_ucbc_unicast_request_manager::ozu_ucbc_unicast_request_manager(ozu_ucbc_unicast_factory_interface* factory)
    : cacheChanges(logger),
      theUnicastFactoryInterfacePointer(factory),
      myInbox(this, factory != nullptr ? factory->getIOService() : nullptr)
{
    // Set ahead of the early returns, so the table has its name even when nothing can be loaded.
    cacheChanges.set_table_name(unicast_response_cache_file);
    if (factory == nullptr) {
        OZU_ERROR(logger, "ozu_ucbc_unicast_request_manager() - theUnicastFactoryInterfacePointer is nil ");
        return;
    }
    const auto visitor = factory->getPersistanceVisitor();
    if (!visitor) {
        OZU_ERROR(logger, "ozu_ucbc_unicast_request_manager() - myPersistanceVisitorSharedPointer is nil ");
        return;
    }
    visitor->loadFromPersistanceFile(this);
}

ozu_ucbc_unicast_request_manager::~ozu_ucbc_unicast_request_manager()
{
    // The retry callback holds a plain pointer to this object and is started on this inbox, so the
    // inbox is closed and the timer stopped before any member is destroyed.
    myInbox.close();
    cacheRetryTimer.stop();
}

// Requests.

void ozu_ucbc_unicast_request_manager::handleUnicastRequest(const job_ptr& job)
{
    OZU_DEBUG(logger, "handleUnicastRequest() Invoked");
    handle(job, false);
}

// Forcing leaves out the cache check agent and nothing else: a forced request still joins a job
// already running for its URI.
void ozu_ucbc_unicast_request_manager::handleForceUnicastRequest(const job_ptr& job)
{
    OZU_DEBUG(logger, "handleForceUnicastRequest() Invoked for message Id: ", job ? job->getMessageID() : 0);
    handle(job, true);
}

// Joins the job to a running one of the same URI, or sets it up and starts it. A null job matches
// nothing, and each helper below then turns it away, so nothing is stored or started.
void ozu_ucbc_unicast_request_manager::handle(const job_ptr& job, bool forced)
{
    std::uint32_t runningId = 0;
    if (!checkIfUnicastRequestAlreadyAvailable(job, runningId)) {
        OZU_DEBUG(logger, forced ? "handleForceUnicastRequest() - Similar Job does not exists"
                                 : "handleUnicastRequest() - Similar Job does not exists");
        if (forced) {
            addHandlersForForceUnicastRequest(job);
        } else {
            addHandlersForUnicastRequest(job);
        }
        // Entered before it is started: the first handler runs inside initiateUnicastJob, and by
        // then the job must be in the table for lookups by id or URI to find it.
        addUCFileRequestJob(job);
        initiateUnicastJob(job);
        return;
    }
    OZU_DEBUG(logger, forced ? "handleForceUnicastRequest() - Similar Job already exists"
                             : "handleUnicastRequest() - Similar Job already exists");
    // The new job itself is neither entered nor started; only its callbacks live on, in the
    // running job. If job 7 runs and a job with a callback under id 9 asks for the same URI, job 7
    // ends up holding the callback for 9 as well, and its answer serves both.
    job_ptr running;
    getUCFileRequestJobForGivenMessageID(runningId, running);
    addCallBackFromSourceFileRequestJobToDestinationFileRequestJob(running, job);
}

// Finds the job with the lowest message id for a URI, or null. The index is ordered by URI and
// then id, so the search starts at the pair of the URI and 0.
ozu_ucbc_unicast_request_manager::job_ptr ozu_ucbc_unicast_request_manager::firstJobOfURI(std::string_view uri)
{
    const csw::base::scope_lock lock(myUCFileRequestJobMapMutex);
    const auto found = myJobsOfURI.lower_bound({uri, 0});
    // The search may land on the next URI in order. With ("a", 5), ("a", 9) and ("b", 2) in the
    // index, "a" gives job 5, while "aa" lands on "b" and gives null.
    if (found == myJobsOfURI.end() || found->first != uri) {
        return nullptr;
    }
    // Throws if the index names an id that the table lacks, so both must change together under
    // this one lock.
    return myUCFileRequestJobMap.at(found->second).job;
}

// Tells whether a job for the same request is running. The message id is written only when the
// result is true.
bool ozu_ucbc_unicast_request_manager::checkIfUnicastRequestAlreadyAvailable(const job_ptr& job,
                                                                             std::uint32_t& messageId)
{
    if (!job) {
        return false;
    }
    // Two requests are the same exactly when their URIs are: the running job of that URI is found by it.
    const auto running = firstJobOfURI(job->getTheURI());
    if (!running || !running->isSameUCRequest(*job)) {
        OZU_DEBUG(logger, "checkIfUnicastRequestAlreadyAvailable() - no ozu_ucbc_uc_filerequest_job matches ");
        return false;
    }
    messageId = running->getMessageID();
    return true;
}

bool ozu_ucbc_unicast_request_manager::checkIfRequestIsOngoingForGivenURI(const std::string& uri)
{
    // A URI counts as ongoing from the moment its job is entered in the table until the last job
    // for it is taken out, whatever state the job is in.
    return firstJobOfURI(uri) != nullptr;
}

// Puts the cache check agent ahead of the chain that a forced request gets, so that the cache is
// consulted before anything is sent.
void ozu_ucbc_unicast_request_manager::addHandlersForUnicastRequest(const job_ptr& job)
{
    OZU_DEBUG(logger, "addHandlersForUnicastRequest() Invoked ");
    if (job && theUnicastFactoryInterfacePointer != nullptr) {
        job->addRequestHandler(theUnicastFactoryInterfacePointer->getCacheCheckAgent());
    }
    addHandlersForForceUnicastRequest(job);
}

void ozu_ucbc_unicast_request_manager::addHandlersForForceUnicastRequest(const job_ptr& job)
{
    OZU_DEBUG(logger, "addHandlersForForceUnicastRequest() Invoked ");
    if (!job) {
        OZU_ERROR(logger, "addHandlersForUnicastRequest() - aUCFilerequestJob is nil ");
        return;
    }
    auto* const factory = theUnicastFactoryInterfacePointer;
    if (factory == nullptr) {
        OZU_ERROR(logger, "addHandlersForUnicastRequest() - theUnicastFactoryInterfacePointer is nil ");
        return;
    }
    // The order matters: the storage agent only acts on a job whose download is complete, so it
    // has to follow the request agent, and cleanup comes last.
    job->addRequestHandler(factory->getRequestAgent());
    job->addRequestHandler(factory->getStorageAgent());
    job->addRequestHandler(factory->getCleanupAgent());
}

// Copies the callbacks and leaves the source as it was. A callback whose message id the
// destination already holds takes the place of the older one.
void ozu_ucbc_unicast_request_manager::addCallBackFromSourceFileRequestJobToDestinationFileRequestJob(
    const job_ptr& destination, const job_ptr& source)
{
    OZU_DEBUG(logger, "addCallBackFromSourceFileRequestJobToDestinationFileRequestJob() Invoked ");
    if (!destination || !source) {
        OZU_ERROR(logger, "addCallBackFromSourceFileRequestJobToDestinationFileRequestJob() - aUCSourceFilerequestJob "
                          "is nil or aUCDestinationFilerequestJob is nil");
        return;
    }
    // Taken as a copy first, so the loop walks a local map and not one that others may be
    // changing.
    ucbc_callback_map callbacks;
    source->getCallbackMap(callbacks);
    for (const auto& [id, callback] : callbacks) {
        destination->addCallbackToMap(id, callback);
    }
}

// Starts the chain by running the job's next handler in the caller's thread. The later handlers
// are not called from here: each link hands the job over to the one after it.
void ozu_ucbc_unicast_request_manager::initiateUnicastJob(const job_ptr& job)
{
    if (!job) {
        OZU_ERROR(logger, "initiateUnicastJob() - aUCSourceFilerequestJob is nil ");
        return;
    }
    OZU_DEBUG(logger, "initiateUnicastJob() Invoked for message Id: ", job->getMessageID());
    csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface> handler;
    // A job that got no handlers, as when the factory is null, ends here with an error in the log.
    if (!job->getNextRequestHandler(handler)) {
        OZU_ERROR(logger, "initiateUnicastJob() - No next handler ");
        return;
    }
    // A handler may be present in the chain and still be nil, so this is checked apart from the
    // call's result.
    if (!handler) {
        OZU_ERROR(logger, "initiateUnicastJob() - aRequestHandler is nil ");
        return;
    }
    handler->processRequest(job);
}

// The job table.

void ozu_ucbc_unicast_request_manager::addUCFileRequestJob(const job_ptr& job)
{
    if (!job) {
        return;
    }
    OZU_DEBUG(logger, "addUCFileRequestJob() Invoked");
    const std::uint32_t id = job->getMessageID();
    // An id of 0 is refused. Such a job is still started by handle, but it cannot be looked up and
    // no later request joins it.
    if (id == 0) {
        OZU_ERROR(logger, "addUCFileRequestJob() - messageID is 0 ");
        return;
    }
    // Built before the lock is taken and destroyed after it ends. The swap below leaves the job
    // formerly kept under this id in it, so that job is released with the mutex free.
    kept_job replaced{job, job->getTheURI()};
    const csw::base::scope_lock lock(myUCFileRequestJobMapMutex);
    const auto [kept, added] = myUCFileRequestJobMap.try_emplace(id);
    if (!added) {
        // The old pair is found by the URI kept in the table, so it has to go before the swap puts
        // the new URI there. Left behind, it would lead lookups of the old URI to the new job.
        myJobsOfURI.erase({kept->second.uri, id});
    }
    std::swap(kept->second, replaced);
    // Uses the URI text of the table's own record, which stays in place as long as the index entry
    // does.
    myJobsOfURI.emplace(kept->second.uri, id);
}

// Leaves the output untouched and returns false when the id is unknown.
bool ozu_ucbc_unicast_request_manager::getUCFileRequestJobForGivenMessageID(const std::uint32_t& messageId,
                                                                            job_ptr& out)
{
    const csw::base::scope_lock lock(myUCFileRequestJobMapMutex);
    const auto found = myUCFileRequestJobMap.find(messageId);
    if (found == myUCFileRequestJobMap.end()) {
        OZU_ERROR(logger, "getUCFileRequestJobForGivenMessageID() - No response found for given message ID ");
        return false;
    }
    out = found->second.job;
    return true;
}

void ozu_ucbc_unicast_request_manager::deleteTheUnicastFileRequestJob(const job_ptr& job)
{
    OZU_DEBUG(logger, "deleteTheUnicastFileRequestJob() Invoked");
    if (!job) {
        return;
    }
    // Declared before the lock so that the last reference to the job, if this is it, goes after
    // the unlock.
    kept_job released;
    const std::uint32_t id = job->getMessageID();
    const csw::base::scope_lock lock(myUCFileRequestJobMapMutex);
    // Looked up by message id alone: whatever job is kept under that id is removed, even if it is
    // another object than the one passed in. An unknown id is ignored.
    const auto found = myUCFileRequestJobMap.find(id);
    if (found != myUCFileRequestJobMap.end()) {
        // The URI kept at entry is used, not the job's present one, so the pair matches what was
        // put in the index.
        myJobsOfURI.erase({found->second.uri, id});
        released = std::move(found->second);
        myUCFileRequestJobMap.erase(found);
    }
}

void ozu_ucbc_unicast_request_manager::releaseAllJobs()
{
    // Takes over the jobs and outlives the lock, so their destructors run with the mutex free.
    std::map<std::uint32_t, kept_job> released;
    // Retries of the cache file are ended before the jobs go.
    endUnicastResponseCacheRetries(*this);
    const csw::base::scope_lock lock(myUCFileRequestJobMapMutex);
    // Index and table are emptied under the same lock, so that no lookup meets an index entry
    // whose job has gone.
    myJobsOfURI.clear();
    released.swap(myUCFileRequestJobMap);
}

// The response cache.

bool ozu_ucbc_unicast_request_manager::getAvailableUCResponseData(const std::string& uri,
                                                                  ozu_ucbc_uc_response_data& out)
{
    OZU_DEBUG(logger, "getAvailableUCResponseData() Invoked");
    // An empty URI counts as found and yields a 404, leaving the other fields of the output as
    // they came. Callers that need a real record must test for the empty URI themselves, as the
    // clear and update methods do.
    if (uri.empty()) {
        OZU_DEBUG(logger, "getAvailableUCResponseData() Request URI is empty. No Unicast request is triggered. Unicast "
                          "callback is triggered with 404 response code");
        out.setStatusCode(http_response::not_found);
        out.setURI(uri);
        return true;
    }
    const csw::base::scope_lock lock(myUCResponseDataMapMutex);
    const auto found = myUCResponseDataMap.find(uri);
    if (found == myUCResponseDataMap.end()) {
        return false;
    }
    // The kept pair is the answer and its size in the cache file; only the answer is handed out.
    out = found->second.first;
    return true;
}

// Enters or replaces the answer for a URI in memory only; the caller has it written with
// persistChangeOfURI.
void ozu_ucbc_unicast_request_manager::addUCResponseData(const std::string& uri,
                                                         const ozu_ucbc_uc_response_data& response)
{
    // What the record takes of the cache file is learnt once, as it comes, so that no write sizes every record.
    stored_response added{response, storedSizeOf(response)};
    const csw::base::scope_lock lock(myUCResponseDataMapMutex);
    const auto [kept, inserted] = myUCResponseDataMap.try_emplace(uri);
    if (!inserted) {
        // The old record's share leaves the total before the record is overwritten. With 500 bytes
        // in total, replacing a record of 120 by one of 80 gives 500 - 120 + 80 = 460.
        myStoredSize.bytes -= kept->second.second.bytes;
        myStoredSize.elements -= kept->second.second.elements;
    }
    kept->second = std::move(added);
    myStoredSize.bytes += kept->second.second.bytes;
    myStoredSize.elements += kept->second.second.elements;
}

// Keeps an existing record as it is and returns false; the total then stays unchanged too, since
// nothing was added.
bool ozu_ucbc_unicast_request_manager::addUCResponseDataIfAbsent(const std::string& uri,
                                                                 const ozu_ucbc_uc_response_data& response)
{
    stored_response added{response, storedSizeOf(response)};
    const csw::base::scope_lock lock(myUCResponseDataMapMutex);
    const auto [kept, inserted] = myUCResponseDataMap.try_emplace(uri, std::move(added));
    if (!inserted)
        return false;
    myStoredSize.bytes += kept->second.second.bytes;
    myStoredSize.elements += kept->second.second.elements;
    return true;
}

void ozu_ucbc_unicast_request_manager::removeUCResponseDataForGivenURI(const std::string& uri)
{
    const csw::base::scope_lock lock(myUCResponseDataMapMutex);
    const auto found = myUCResponseDataMap.find(uri);
    if (found == myUCResponseDataMap.end()) {
        return;
    }
    // Subtracted before the erase, which makes the iterator invalid. Without this the total would
    // go on counting a record that is gone.
    myStoredSize.bytes -= found->second.second.bytes;
    myStoredSize.elements -= found->second.second.elements;
    myUCResponseDataMap.erase(found);
}

void ozu_ucbc_unicast_request_manager::getAllAvailableUCResponseData(std::list<ozu_ucbc_uc_response_data>& out)
{
    OZU_DEBUG(logger, "getAllAvailableUCResponseData() Invoked");
    const csw::base::scope_lock lock(myUCResponseDataMapMutex);
    // Appends to the list without clearing it, so a caller that wants only the cache's records
    // passes an empty one.
    for (const auto& [uri, record] : myUCResponseDataMap) {
        out.push_back(record.first);
    }
}

// Copies the record and its size under the lock, so the caller can work on them without it. An
// empty result means that the cache has no record for the URI, as after
// removeUCResponseDataForGivenURI.
std::optional<ozu_ucbc_unicast_request_manager::stored_response>
ozu_ucbc_unicast_request_manager::getResponseToStore(const std::string& uri)
{
    const csw::base::scope_lock lock(myUCResponseDataMapMutex);
    const auto found = myUCResponseDataMap.find(uri);
    if (found == myUCResponseDataMap.end())
        return std::nullopt;
    return found->second;
}

// Copies the records and returns their total under one lock, so the two agree. The total covers
// the cache alone, not what the vector held before the call.
stored_size ozu_ucbc_unicast_request_manager::getResponsesToStore(std::vector<stored_response>& out)
{
    const csw::base::scope_lock lock(myUCResponseDataMapMutex);
    out.reserve(out.size() + myUCResponseDataMap.size());
    for (const auto& [uri, record] : myUCResponseDataMap) {
        out.push_back(record);
    }
    return myStoredSize;
}

// Replaces the whole cache in memory with the given records. Where two of them share a URI, the
// later one stays.
void ozu_ucbc_unicast_request_manager::storeUCReponseData(const std::list<ozu_ucbc_uc_response_data>& records)
{
    OZU_DEBUG(logger, "storeUCReponseData() Invoked");
    {
        const csw::base::scope_lock lock(myUCResponseDataMapMutex);
        myUCResponseDataMap.clear();
        // Reset along with the map, since the additions below count every record from zero.
        myStoredSize = {};
    }
    // Runs after the block above has given up the lock, because addUCResponseData takes the same
    // mutex for each record.
    for (const auto& record : records) {
        addUCResponseData(record.getURI(), record);
    }
}

// For an empty URI this returns true with 0 seconds, because the lookup reports it as found and
// the fresh record has time 0.
bool ozu_ucbc_unicast_request_manager::getFileDownloadedTimeForGivenURI(const std::string& uri, std::uint64_t& seconds)
{
    ozu_ucbc_uc_response_data record;
    if (!getAvailableUCResponseData(uri, record)) {
        return false;
    }
    seconds = record.getFileDownloadedTime();
    return true;
}

// Drops the answer for a URI: the stored body first, then the record in memory, then the change in
// the cache file. A URI with a running job is left alone.
void ozu_ucbc_unicast_request_manager::clearUCResponseDataForGivenURI(const std::string& uri)
{
    OZU_DEBUG(logger, "clearUCResponseDataForGivenURI() Invoked for URI", uri);
    if (checkIfRequestIsOngoingForGivenURI(uri)) {
        OZU_DEBUG(logger, "There is already a request ongoing given URI- Hence not clearing the Response data");
        return;
    }
    ozu_ucbc_uc_response_data record;
    // The test for an empty URI is needed because the lookup would answer true for it.
    if (uri.empty() || !getAvailableUCResponseData(uri, record)) {
        OZU_DEBUG(logger, "There is no UC response data for the given URI");
        return;
    }
    // Only a 200 names a stored body; any other entity data is the server's and no path to act on.
    if (record.getStatusCode() == http_response::ok) {
        deleteStoredFileFromRFS(record.getEntityData());
    }
    removeUCResponseDataForGivenURI(uri);
    // Comes after the removal, so that the cache no longer has the record when the visitor is
    // asked to write the change.
    persistChangeOfURI(uri);
}

bool ozu_ucbc_unicast_request_manager::cachePathOfURI(const std::string& uri, std::string& path)
{
    std::string relative;
    // An empty relative path is refused, since the result would be the cache folder itself and not
    // a file in it. The output is written only on success.
    if (!ozu_utils::convert_uri_to_path(uri, relative) || relative.empty()) {
        return false;
    }
    path = cache_folder + relative;
    return true;
}

// Replaces the stored body of a URI with the content of a local file. Only a URI that already has
// a record is updated; for any other nothing is stored.
void ozu_ucbc_unicast_request_manager::updateUCCacheWithGivenFileForGivenURI(const std::string& uri,
                                                                             const std::string& filePath)
{
    OZU_DEBUG(logger, "updateUCCacheWithGivenFileForGivenURI() Invoked for URI ", uri, " aFilePath ", filePath);
    ozu_ucbc_uc_response_data record;
    if (uri.empty() || !getAvailableUCResponseData(uri, record)) {
        OZU_DEBUG(logger, "There is no UC response data for the given URI");
        return;
    }
    std::string path;
    if (!cachePathOfURI(uri, path)) {
        OZU_ERROR(logger, "updateUCCacheWithGivenFileForGivenURI() - the URI gives no cache path ", uri);
        return;
    }
    const bool stored = storeContentOfGivenFilePathInRFS(path, filePath);
    OZU_DEBUG(logger, "Is File write successful in RFS Cache ", stored ? 1 : 0);
    // The file is stored before the record is touched, so a failed store leaves the old record in
    // force.
    if (!stored) {
        return;
    }
    // Starts from the old record, so its headers stay while status, body name and time are
    // renewed. A cached 404 thus becomes a 200 that names the new file.
    record.setStatusCode(http_response::ok);
    record.setEntityData(path);
    record.setFileDownloadedTime(getCurrentTime());
    addUCResponseData(uri, record);
    persistChangeOfURI(uri);
}

// The reliable storage.

bool ozu_ucbc_unicast_request_manager::checkIfFileExistsInRFS(const std::string& path)
{
    // False also when there is no factory or visitor to ask, so it does not prove that the file is
    // missing.
    OZU_DEBUG(logger, "checkIfFileExistsInRFS() Invoked for RFSPath ", path);
    if (theUnicastFactoryInterfacePointer == nullptr) {
        OZU_ERROR(logger, "checkIfFileExistsInRFS() - theUnicastFactoryInterfacePointer is nil ");
        return false;
    }
    const auto visitor = getPersistanceVisitor();
    if (!visitor) {
        OZU_ERROR(logger, "checkIfFileExistsInRFS() - myPersistanceVisitorSharedPointer is nil ");
        return false;
    }
    return visitor->checkIfFileExistsInRFS(path);
}

void ozu_ucbc_unicast_request_manager::deleteStoredFileFromRFS(const std::string& path)
{
    OZU_DEBUG(logger, "deleteStoredFileFromRFS() Invoked for Path", path);
    const auto visitor = getPersistanceVisitor();
    if (!visitor) {
        OZU_ERROR(logger, "myPersistanceVisitor is nil");
        return;
    }
    visitor->deleteFilefromRFS(path);
}

// The first path is the target in the reliable storage, the second the file to copy from. False
// when there is no visitor or the visitor reports failure.
bool ozu_ucbc_unicast_request_manager::storeContentOfGivenFilePathInRFS(const std::string& path,
                                                                        const std::string& source)
{
    OZU_DEBUG(logger, "storeContentOfGivenFilePathInRFS() Invoked for RFSPath ", path, " aSourceFilePath ", source);
    const auto visitor = getPersistanceVisitor();
    if (!visitor) {
        OZU_ERROR(logger, "myPersistanceVisitor is nil");
        return false;
    }
    return visitor->storeContentOfGivenFilePathInRFS(path, source);
}

// Gathers what a write of the cache file needs: the visitor, and this manager as a shared pointer.
// The visitor's write calls take the shared pointer, so it comes from the factory and not from the
// plain this. On false the visitor may already be set.
bool ozu_ucbc_unicast_request_manager::cacheWriter(
    csw::base::shared_ptr<ozu_ucbc_persistance_visitor_interface>& visitor,
    csw::base::shared_ptr<ozu_ucbc_unicast_request_manager>& self)
{
    visitor = getPersistanceVisitor();
    if (!visitor) {
        OZU_ERROR(logger, "myPersistanceVisitor is nil");
        return false;
    }
    if (theUnicastFactoryInterfacePointer == nullptr) {
        OZU_ERROR(logger, "theUnicastFactoryInterfacePointer is nil");
        return false;
    }
    self = theUnicastFactoryInterfacePointer->getUnicastRequestManager();
    return true;
}

// Writes the change of one URI and not the whole cache. Call it after the record in memory has
// been added, replaced or removed. False means that the visitor was missing or the write failed.
bool ozu_ucbc_unicast_request_manager::persistChangeOfURI(const std::string& uri)
{
    OZU_DEBUG(logger, "persistChangeOfURI() Invoked for URI ", uri);
    csw::base::shared_ptr<ozu_ucbc_persistance_visitor_interface> visitor;
    csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> self;
    return cacheWriter(visitor, self) && visitor->persistChangeToFile(self, uri);
}

void ozu_ucbc_unicast_request_manager::writePendingResponseCache()
{
    // Writes the whole file only while this flag is set; otherwise nothing is owed to the disk.
    if (cacheFileUnstored)
        writeCacheFile();
}

// Schedules another try at the cache file, unless retries have been ended. The pacing is told of
// the retry only when the timer really started.
void ozu_ucbc_unicast_request_manager::retryCacheFileLater()
{
    // A disk that works again stores what the changes since the failure left in memory, also in a quiet spell that a
    // crash ends; a change that comes meanwhile waits for this try.
    if (!cacheRetriesEnded &&
        cacheRetryTimer.start(myInbox, cachePacing.retry_after(), [this] { retryUnicastResponseCacheFile(*this); }))
        cachePacing.retried_by_timer();
}

// Hands the entire cache to the visitor, in contrast to persistChangeOfURI.
bool ozu_ucbc_unicast_request_manager::writeCacheFile()
{
    csw::base::shared_ptr<ozu_ucbc_persistance_visitor_interface> visitor;
    csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> self;
    return cacheWriter(visitor, self) && visitor->persistToFile(self);
}

// What the factory holds.

csw::base::shared_ptr<http_client_manager_interface> ozu_ucbc_unicast_request_manager::getHTTPClientManagerInterface()
{
    if (theUnicastFactoryInterfacePointer == nullptr) {
        OZU_ERROR(logger, "theUnicastFactoryInterfacePointer is nil");
        return {};
    }
    return theUnicastFactoryInterfacePointer->getHttpClientManager();
}

// True means only that there was a factory to ask; the pointer it gave is passed on unchecked. On
// false the output is untouched.
bool ozu_ucbc_unicast_request_manager::getIOService(csw::base::shared_ptr<csw::base::io_service>& out)
{
    if (theUnicastFactoryInterfacePointer == nullptr) {
        OZU_ERROR(logger, "getIOService() - theUnicastFactoryInterfacePointer is nil ");
        return false;
    }
    out = theUnicastFactoryInterfacePointer->getIOService();
    return true;
}

csw::base::shared_ptr<ozu_ucbc_persistance_visitor_interface> ozu_ucbc_unicast_request_manager::getPersistanceVisitor()
{
    // Silent, unlike most getters here: the methods above that need the visitor log its absence
    // themselves.
    if (theUnicastFactoryInterfacePointer == nullptr) {
        return {};
    }
    return theUnicastFactoryInterfacePointer->getPersistanceVisitor();
}

csw::base::shared_ptr<CoordinatedTimeServiceInterface> ozu_ucbc_unicast_request_manager::getCoordinatedTimeService()
{
    if (theUnicastFactoryInterfacePointer == nullptr) {
        OZU_ERROR(logger, "theUnicastFactoryInterfacePointer is nil");
        return {};
    }
    return theUnicastFactoryInterfacePointer->getCoordinatedTimeService();
}

csw::base::shared_ptr<ozu_ucbc_zipfile_converter_interface> ozu_ucbc_unicast_request_manager::getZipFileConverter()
{
    if (theUnicastFactoryInterfacePointer == nullptr) {
        return {};
    }
    return theUnicastFactoryInterfacePointer->getZipFileConverter();
}

// Seconds from the coordinated time service, or 0 when the factory or the service is missing. A 0
// can therefore mean that the time is unknown.
std::uint64_t ozu_ucbc_unicast_request_manager::getCurrentTime()
{
    if (theUnicastFactoryInterfacePointer == nullptr) {
        OZU_ERROR(logger, "theUnicastFactoryInterfacePointer is nil");
        return 0;
    }
    const auto time = theUnicastFactoryInterfacePointer->getCoordinatedTimeService();
    if (!time) {
        OZU_ERROR(logger, "getCurrentTime _coordinatedTimeService is NILL hence returning 0");
        return 0;
    }
    const auto now = time->getCurrentTime();
    // A negative time becomes 0; cast directly, -1 would turn into the largest 64-bit value.
    return now.seconds < 0 ? 0 : static_cast<std::uint64_t>(now.seconds);
}

} // namespace ozu
