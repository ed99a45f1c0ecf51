/*
 * Receives the answers to unicast GETs, moves them to the download loop and there decides between
 * another try and delivery. The client's two callbacks build a response record and `post` it;
 * `handleUnicastResponse` then finds the job by message id and weighs the status and the retry
 * count. A final 200 is read from its file, stored and passed on in memory through the agent. A
 * retry sets the job back to `UCInitial` and waits in the event scheduler until `handle_event`
 * gives the job to the agent again. The agent is a raw pointer, so `releaseAgent` must run before
 * it is destroyed.
 */
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_httpclientcallback_impl.h"

#include "control/modem_link/interface/coordinated_time_service.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/file_utils.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_downloadedfile_handler.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_persistance_visitor_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_chain.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_request_agent.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_unicast_request_manager.h"

#include <algorithm>
#include <utility>

namespace ozu {

namespace {

const csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_sd);

// Labels the retry events for the scheduler; the job is told apart by the message id passed beside
// it.
constexpr const char* retry_event_name = "unicast_request_retry";
// The two defaults apply when there is no params manager; a value from the manager is used as it
// is.
constexpr std::uint32_t default_retry_attempts = 1;
constexpr std::uint32_t default_retry_period_seconds = 60;

// An empty path or a file already gone is passed over, so the handling may call this twice for one
// body, as it does for a failed answer that has no job.
void removeIfPresent(const std::string& path)
{
    if (!path.empty() && ozu_utils::fileExists(path)) {
        OZU_DEBUG(logger, "deleteTheOriginalDownloadedFile() Invoked for path ", path);
        csw::base::file::remove(path);
    }
}

/// The body file of an answer on its way to the download loop. Nobody else knows of it any more, so it goes with the
/// work that carries it, unless the handling took it: a stop drops that work.
class body_in_transit
{
public:
    body_in_transit(std::string path, std::uint32_t messageId) : _path(std::move(path)), _messageId(messageId) {}
    // The source must end up with an empty path, which a plain string move does not promise: its
    // destructor would otherwise delete the file while the new holder still carries it.
    body_in_transit(body_in_transit&& other) noexcept
        : _path(std::exchange(other._path, {})), _messageId(other._messageId)
    {}
    // A copy would give the file two owners, and the first to go would delete it under the other.
    body_in_transit(const body_in_transit&) = delete;
    body_in_transit& operator=(const body_in_transit&) = delete;
    body_in_transit& operator=(body_in_transit&&) = delete;

    // An empty path means that the file was moved on, was taken by the handling, or never existed,
    // as with a request that was not initiated.
    ~body_in_transit()
    {
        if (_path.empty()) {
            return;
        }
        OZU_INFO(logger, "the answer to request ", _messageId, " is dropped unhandled, with its body file");
        removeIfPresent(_path);
    }

    /// The handling deletes the file from here on.
    void take() { _path.clear(); }

private:
    std::string _path;
    std::uint32_t _messageId;
};

// Lets the constructor set `_ioService` in its initialiser list, before `_inbox` is built on it.
// The result is null without a manager or when the manager gives no loop.
csw::base::shared_ptr<csw::base::io_service>
loopOf(const csw::base::shared_ptr<ozu_ucbc_unicast_request_manager>& manager)
{
    csw::base::shared_ptr<csw::base::io_service> loop;
    if (manager) {
        manager->getIOService(loop);
    }
    return loop;
}

} // namespace

// The retry event.

ozu_ucbc_unicast_retry_event_callback::ozu_ucbc_unicast_retry_event_callback(
    csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> manager, ozu_ucbc_uc_request_agent* agent)
    : theUnicastRequestManagerSharedPointer(std::move(manager)), theUCRequestAgent(agent)
{}

// Runs when a retry period has passed. The event carries a message id and not the job, so the job
// is looked up afresh at that moment.
void ozu_ucbc_unicast_retry_event_callback::handle_event(const csw::base::shared_ptr<ozu_ucbc_cb_event_data>& event)
{
    OZU_DEBUG(logger, " handle_event Invoked ");
    if (!theUnicastRequestManagerSharedPointer) {
        OZU_ERROR(logger, "handle_event() - theUnicastRequestManagerSharedPointer is nil");
        return;
    }
    if (!theUCRequestAgent) {
        OZU_ERROR(logger, "handle_event() - theUCRequestAgent is nil");
        return;
    }
    if (!event) {
        OZU_ERROR(logger, "handle_event() - eventDataPtr is nil");
        return;
    }
    csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job> job;
    theUnicastRequestManagerSharedPointer->getUCFileRequestJobForGivenMessageID(event->theUnicastRequestMessageID, job);
    // The lookup's result is not tested here because `processRequest` checks the job before using
    // it. The job was set back to `UCInitial` when the retry was scheduled, and that state is what
    // makes the agent send again.
    theUCRequestAgent->processRequest(job);
}

// Construction.

ozu_ucbc_uc_httpclientcallback_impl::ozu_ucbc_uc_httpclientcallback_impl(
    csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> manager, ozu_ucbc_uc_request_agent* agent)
    : theUnicastRequestManagerSharedPointer(std::move(manager)),
      theUCRequestAgent(agent),
      theRetryEventCallback(
          std::make_shared<ozu_ucbc_unicast_retry_event_callback>(theUnicastRequestManagerSharedPointer, agent)),
      _ioService(loopOf(theUnicastRequestManagerSharedPointer)),
      _inbox(this, _ioService)
{
    // Built even without a manager, then with a null converter, because `readDownloadedBody` uses
    // the handler without testing it.
    theDownloadedFileHandler = std::make_unique<ozu_ucbc_downloadedfile_handler>(
        theUnicastRequestManagerSharedPointer ? theUnicastRequestManagerSharedPointer->getZipFileConverter() : nullptr);
    if (!theUnicastRequestManagerSharedPointer) {
        return;
    }
    theCoordinatedTimeService = theUnicastRequestManagerSharedPointer->getCoordinatedTimeService();
    // The scheduler needs the loop to run its events. Without one it stays null, and
    // `scheduleRetryOfUnicastRequest` and `post` each log the lack and return.
    if (_ioService) {
        theEventScheduler = std::make_unique<ozu_ucbc_event_scheduler>(_ioService);
        theEventScheduler->setCoordinatedTimeService(theCoordinatedTimeService);
    } else {
        OZU_ERROR(logger, "ozu_ucbc_uc_httpclientcallback_impl() - NIL IOService from UnicastRequest manager");
    }
}

ozu_ucbc_uc_httpclientcallback_impl::~ozu_ucbc_uc_httpclientcallback_impl()
{
    // The inbox holds a raw pointer to this object, so it is closed here, before any member is
    // destroyed.
    _inbox.close();
}

void ozu_ucbc_uc_httpclientcallback_impl::releaseAgent()
{
    // The retry callback points at the agent too; only this scheduler ever calls it.
    theEventScheduler.reset();
    // An answer handled after this still goes into its job and along the chain;
    // `handleUnicastResponse` sees the null and leaves out the delivery to the requesters.
    theUCRequestAgent = nullptr;
}

// Answers, on the thread that delivers them.

void ozu_ucbc_uc_httpclientcallback_impl::http_get_response(const http_response& response, std::uint32_t /*status*/)
{
    OZU_DEBUG(logger, "http_get_response() Invoked with status code ", response.statusCode, " and message Id ",
              response.messageId);
    ozu_ucbc_uc_response_data data;
    // The text is the path of the downloaded file and not the body itself, since the agent sends
    // each request with `storeInFile` set. `post` and the handling rely on this when they delete
    // it.
    data.setEntityData(response.text);
    data.setRawData(response.bytes);
    data.setHeaderNames(response.headerNames);
    data.setHeaderValues(response.headerValues);
    // The client returns the id that the request was sent with, which is the job's own and
    // therefore finds the job again on the loop.
    data.setMessageID(response.messageId);
    data.setStatusCode(response.statusCode);
    // The time is taken here, on arrival, so that waiting for the loop does not shift it.
    data.setFileDownloadedTime(getCurrentTime());
    post(data);
}

void ozu_ucbc_uc_httpclientcallback_impl::http_getrequest_notInitiated(std::uint32_t messageId,
                                                                       std::uint32_t /*status*/)
{
    OZU_DEBUG(logger, "http_request_notInitiated() Invoked of http request  ", messageId);
    OZU_DEBUG(logger, "createUnicastResponseObjectForNonInitiatedRequest() - called for message Id ", messageId);
    ozu_ucbc_uc_response_data response;
    // No status is set, so the record keeps its default of 404 and passes through the same retry
    // check as a real 404. With 404 missing from the job's non-retry codes, a request that could
    // not be started is tried again.
    response.setMessageID(messageId);
    response.setInitiatedRequest(false);
    post(response);
}

void ozu_ucbc_uc_httpclientcallback_impl::post(const ozu_ucbc_uc_response_data& response)
{
    OZU_DEBUG(logger, "postHandlingOfUnicastResponseToUCBCThread() Invoked ");
    // Made before the loop is tested, so that the early return below also removes the file.
    body_in_transit body{response.getEntityData(), response.getMessageID()};
    if (!_ioService) {
        OZU_ERROR(logger, "_ioService is nil");
        return;
    }
    // The record is captured by copy because the caller's own is gone by the time the loop runs
    // this. The lambda is mutable because `take` changes the captured guard.
    _inbox.post([this, response, body = std::move(body)]() mutable {
        // Taken before the handling starts: from here `handleUnicastResponse` removes the file on
        // each of its paths, and the guard must not report the answer as dropped.
        body.take();
        handleUnicastResponse(response);
    });
}

std::uint64_t ozu_ucbc_uc_httpclientcallback_impl::getCurrentTime() const
{
    if (!theCoordinatedTimeService) {
        return 0;
    }
    const auto seconds = theCoordinatedTimeService->getCurrentTime().seconds;
    // Zero stands for an unknown time. Negative seconds are caught before the cast, which would
    // turn -1 into 18446744073709551615.
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// On the download loop.

void ozu_ucbc_uc_httpclientcallback_impl::handleUnicastResponse(const ozu_ucbc_uc_response_data& response)
{
    // The order matters: find the job, clear away a useless body, decide on a retry, and only then
    // store and deliver. Both a missing manager and an unknown id leave `job` null and end at the
    // same check.
    OZU_DEBUG(logger, "handleUnicastResponse() - called for message Id ", response.getMessageID());
    job_ptr job;
    if (!theUnicastRequestManagerSharedPointer) {
        OZU_ERROR(logger, "getUCFileRequestJobForGivenMessageID() - theUnicastRequestManagerSharedPointer is nil");
    } else if (!theUnicastRequestManagerSharedPointer->getUCFileRequestJobForGivenMessageID(response.getMessageID(),
                                                                                            job)) {
        OZU_DEBUG(logger, "getUCFileRequestJobForGivenMessageID() - No job is present for the given message id");
    }
    // The body of any other answer than 200 reaches no requester, so its file goes at once.
    if (response.getStatusCode() != http_response::ok) {
        removeIfPresent(response.getEntityData());
    }
    if (!job) {
        OZU_ERROR(logger, "handleUnicastResponse() - No job is present for the given message id");
        // This is for a 200 without a job; the file of any other status has already gone above.
        removeIfPresent(response.getEntityData());
        return;
    }
    // The status is judged first and the count second. A 200 has no special case: it is final on
    // first arrival only when the job lists it among its non-retry codes, or else once the
    // attempts are used up.
    if (checkIfUnicastRetryRequired(response.getStatusCode(), job) &&
        !checkIfRetryAttemptsExceededForGivenRequest(job)) {
        // The next try downloads the file anew, so even the body of a 200 is dropped here. The
        // requesters hear nothing yet, and their callbacks stay in the job.
        removeIfPresent(response.getEntityData());
        scheduleRetryOfUnicastRequest(response.getMessageID());
        // `processRequest` sends a job only in this state; left at `UCFILEDOWNLOADING`, the retry
        // event would do nothing.
        job->setJobState(UCInitial);
        return;
    }
    std::string body;
    // Must come before the trigger, which reads the record back out of the job. `body` stays empty
    // unless a 200 was read.
    setUCResponseDataIntoFileRequestJob(response, job, body);
    OZU_DEBUG(logger, "triggerUnicastCallbackForGivenJob() Invoked for message Id: ", response.getMessageID());
    if (theUCRequestAgent) {
        // Passing the body spares the agent a read from storage, and is the only source of it when
        // storing failed. The agent ignores it when the job's status is not 200.
        theUCRequestAgent->triggerUnicastCallbackForGivenJob(job, &body);
    } else {
        OZU_ERROR(logger, "triggerUnicastCallback() - theUCRequestAgent is nil");
    }
    job->setJobState(UCFILEDOWNLOADINGCOMPLETE);
    handOverToNextHandler(job);
}

void ozu_ucbc_uc_httpclientcallback_impl::setUCResponseDataIntoFileRequestJob(const ozu_ucbc_uc_response_data& response,
                                                                              const job_ptr& job, std::string& body)
{
    // Such an answer is recorded as it came, with its status and headers, and nothing is read or
    // stored for it.
    if (response.getStatusCode() != http_response::ok) {
        job->setTheUcResponseData(response);
        return;
    }
    if (!readDownloadedBody(response, body)) {
        // A body that could not be read is answered as a 404. The record answers no request of the job, so it is
        // never cached.
        body.clear();
        job->setTheUcResponseData(ozu_ucbc_uc_response_data{});
        return;
    }
    // A body read whole is the answer, whether or not the storage takes it: without a stored path it is handed on
    // from memory and never cached.
    auto kept = response;
    std::string storedPath;
    // Status, headers, message id and time stay as received; only the path changes, from the
    // download that has just been deleted to the stored copy.
    kept.setEntityData(storeBody(job, body, storedPath) ? storedPath : std::string{});
    job->setTheUcResponseData(kept);
}

bool ozu_ucbc_uc_httpclientcallback_impl::readDownloadedBody(const ozu_ucbc_uc_response_data& response,
                                                             std::string& content)
{
    const std::string downloaded = response.getEntityData();
    const auto dropDownload = [&] {
        OZU_DEBUG(logger, "setUCResponseDataIntoFileRequestJob() - Deleting the original downloaded file ", downloaded);
        removeIfPresent(downloaded);
        // The inflated copy lies beside the download under this suffix. It is tried on each path,
        // since an inflation that stopped halfway may have left one.
        removeIfPresent(downloaded + "_temp");
    };
    std::uint64_t size = 0;
    // `file::size` gives 0 for success, so this catches an empty path as well as a file that
    // cannot be measured.
    if (downloaded.empty() || csw::base::file::size(downloaded, &size) != 0) {
        OZU_ERROR(logger, "setUCResponseDataIntoFileRequestJob() - problem in creating a copy of the downloaded file ",
                  downloaded);
        dropDownload();
        return false;
    }
    // Checked before anything is inflated or loaded, to keep an oversized file out of memory. A
    // body of exactly `max_body_size` bytes still passes.
    if (size > max_body_size) {
        OZU_ERROR(logger, "setUCResponseDataIntoFileRequestJob() - the downloaded body of ", size,
                  " bytes is past the bound of ", max_body_size, " bytes, and is dropped");
        dropDownload();
        return false;
    }
    // A gzip body is read inflated, within the same bound; any other is read where it lies. Either is read once.
    std::string inflated;
    const std::string& source =
        theDownloadedFileHandler->handleDownloadedZippedFileScenario(downloaded, inflated) ? inflated : downloaded;
    // The bound is given again because a small gzip file can inflate past it. Empty content counts
    // as a failure, so an empty 200 ends as a 404.
    if (!ozu_utils::loadContentFromGivenFilePathInGivenString(source, content, max_body_size) || content.empty()) {
        OZU_ERROR(logger, "readTheContentOfDownloadedFile() Problem in reading the content of the file ", source);
        OZU_ERROR(logger, "setUCResponseDataIntoFileRequestJob() - problem in reading the  file ", source);
        dropDownload();
        return false;
    }
    // The content is in memory now, so neither file is needed any longer.
    dropDownload();
    return true;
}

bool ozu_ucbc_uc_httpclientcallback_impl::storeBody(const job_ptr& job, const std::string& content,
                                                    std::string& storedPath)
{
    // The path is derived from the URI alone, so a later answer for the same URI goes to the same
    // place.
    if (!ozu_ucbc_unicast_request_manager::cachePathOfURI(job->getTheURI(), storedPath)) {
        OZU_ERROR(logger, "getFilePathforTheFileToBeStoredInRFS() Problem in converting the URI to PATH ",
                  job->getTheURI(), ": its body is handed on from memory and not cached");
        return false;
    }
    OZU_DEBUG(logger, "persistTheFileContentIntoRFS() Invoked for  RFSPath ", storedPath);
    // The manager is not tested here: this is reached only with a job, and the job came from the
    // manager. `storedPath` may already be filled when the write fails, so the caller uses it only
    // on true.
    const auto visitor = theUnicastRequestManagerSharedPointer->getPersistanceVisitor();
    if (!visitor || !visitor->persistTheFileContentIntoRFS(content, storedPath)) {
        OZU_ERROR(logger, "persistTheUnicastFileIntoRFS() - the body of ", job->getTheURI(), " could not be stored at ",
                  storedPath, ": it is handed on from memory and not cached");
        return false;
    }
    return true;
}

// Retries.

bool ozu_ucbc_uc_httpclientcallback_impl::checkIfUnicastRetryRequired(std::uint32_t status, const job_ptr& job)
{
    OZU_DEBUG(logger, "checkIfUnicastRetryRequired() - invoked with ", status);
    ozu_ucbc_uc_request_data request;
    job->getTheUcRequestData(request);
    const auto codes = request.getNonRetryHttpCodes();
    // With the codes 200 and 404 listed, a 503 asks for a retry and a 404 does not. An empty list
    // makes each status ask for one, leaving the retry count as the sole limit.
    const bool required = std::find(codes.begin(), codes.end(), status) == codes.end();
    OZU_DEBUG(logger, required ? "checkIfUnicastRetryRequired() - The http response code is not in the list hence "
                                 "retry is required"
                               : "checkIfUnicastRetryRequired() - The http response code is in the list hence retry "
                                 "is not required");
    OZU_DEBUG(logger, "checkIfUnicastRetryRequired() - leaving  with ", required ? 1 : 0);
    return required;
}

bool ozu_ucbc_uc_httpclientcallback_impl::checkIfRetryAttemptsExceededForGivenRequest(const job_ptr& job)
{
    const auto allowed = getHTTPRetryAttemptsFromParamsManager();
    const auto current = job->getRetryAttempt();
    OZU_DEBUG(logger, "getAttemptsFromFileRequestJob() retry attempts from job is  ", current);
    // The agent raises the count after each send, so it covers the first request too. With 1
    // allowed, a count of 1 gives 1 < 1, false, and one more try; a count of 2 gives 1 < 2, true,
    // and the answer is final. With 0 allowed, the first answer is final.
    if (allowed < current) {
        OZU_DEBUG(logger, "checkIfRetryAttemptsExceededForGivenRequest() retry not required ");
        return true;
    }
    OZU_DEBUG(logger, "checkIfRetryAttemptsExceededForGivenRequest() retry required  ");
    OZU_DEBUG(logger, "checkIfRetryAttemptsExceededForGivenRequest() myCurrentJobAttempts ", current,
              " myDefinedAttempts  ", allowed);
    return false;
}

std::uint32_t ozu_ucbc_uc_httpclientcallback_impl::getHTTPRetryAttemptsFromParamsManager()
{
    const OzuParamsManager* const params = OzuParamsManager::getInstance();
    if (!params) {
        return default_retry_attempts;
    }
    const auto attempts = static_cast<std::uint32_t>(params->getHTTPRetryAttempts());
    OZU_DEBUG(logger, "getHTTPRetryAttemptsFromParamsManager() retry attempts from params manager is  ", attempts);
    return attempts;
}

std::uint32_t ozu_ucbc_uc_httpclientcallback_impl::getHTTPRetryPeriodFromParamsManager()
{
    const OzuParamsManager* const params = OzuParamsManager::getInstance();
    if (!params) {
        OZU_ERROR(logger, "theParamsMgr is nil");
        return default_retry_period_seconds;
    }
    // Read anew for each retry, so a changed setting applies from the next one scheduled.
    const auto period = static_cast<std::uint32_t>(params->getHTTPRetryPeriod());
    OZU_DEBUG(logger, "getHTTPRetryPeriodFromParamsManager() retry attempt period from params manager is  ", period);
    return period;
}

void ozu_ucbc_uc_httpclientcallback_impl::scheduleRetryOfUnicastRequest(std::uint32_t messageId)
{
    OZU_DEBUG(logger, "scheduleRetryOfUnicastRequest() Invoked ");
    // Null without a loop and after `releaseAgent`.
    if (!theEventScheduler) {
        OZU_ERROR(logger, "theEventScheduler is nil");
        return;
    }
    // The period is in seconds. The event gets the message id, which `handle_event` later turns
    // back into the job.
    theEventScheduler->addNewEvent(retry_event_name, messageId, getHTTPRetryPeriodFromParamsManager(),
                                   theRetryEventCallback);
}

} // namespace ozu
