/*
 * Sends the HTTP request of a unicast job and delivers the finished answer to each requester that
 * joined it. `processRequest` acts on the job's state: a new job is sent and left waiting, one in
 * flight is left alone, and a complete one, such as a cache hit, is delivered and handed down the
 * chain. After a send, the HTTP callback object takes over and comes back through
 * `triggerUnicastCallbackForGivenJob`, or through `processRequest` for a retry. The job carries
 * the request, the answer and the callbacks between these steps.
 */
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_request_agent.h"

#include "control/platform_services/interface/http_client_manager_interface.h"
#include "foundation/common/csw/logging/logger.h"
#include "transport/ozu_unicast_broadcast_filedownload/interface/ozu_ucbc_persistance_visitor_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_httpclientcallback_impl.h"

namespace ozu {

namespace {

/// What `pair_up` says of lists that it cannot pair.
struct list_texts
{
    const char* empty;
    const char* unequal;
};

constexpr list_texts header_texts{
    "initiateUnicastRequest() - HeaderNames vector or HeaderValues vector size is empty",
    "initiateUnicastRequest() - HeaderNames vector and HeaderValues vector size are not matching"};
constexpr list_texts param_texts{
    "initiateUnicastRequest() - ParamNames vector or ParamValues vector size is empty",
    "initiateUnicastRequest() - ParamNames vector and ParamValues vector size are not matching"};

/// Pairs the two lists into a map in name order; the first value of a repeated name wins. Lists that are empty or
/// of unequal length give nothing, and a DEBUG line of `texts`.
std::map<std::string, std::string> pair_up(const csw::logging::logger_iface* logger,
                                           const std::vector<std::string>& names,
                                           const std::vector<std::string>& values, const list_texts& texts)
{
    std::map<std::string, std::string> map;
    // Tested before the lengths, so a request that simply has no headers or parameters is logged
    // as empty and not as a mismatch.
    if (names.empty() || values.empty()) {
        OZU_DEBUG(logger, texts.empty);
    } else if (names.size() != values.size()) {
        // Nothing is paired, not even the part that would fit: two names with one value give an
        // empty map, as there is no telling which name the value belongs to.
        OZU_DEBUG(logger, texts.unequal);
    } else {
        for (std::size_t i = 0; i < names.size(); ++i) {
            // `emplace` leaves an existing key alone: the names A, A with the values 1, 2 give A =
            // 1.
            map.emplace(names[i], values[i]);
        }
    }
    return map;
}

} // namespace

ozu_ucbc_uc_request_agent::ozu_ucbc_uc_request_agent(csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> manager)
    : ozu_ucbc_uc_chain_link(std::move(manager))
{
    // Without a manager there is no callback object, and none is needed: `initiateUnicastRequest`
    // then returns before it would pass one to the client.
    if (theUnicastRequestManagerSharedPointer) {
        theUCHttpClientCallback =
            std::make_shared<ozu_ucbc_uc_httpclientcallback_impl>(theUnicastRequestManagerSharedPointer, this);
    }
}

ozu_ucbc_uc_request_agent::~ozu_ucbc_uc_request_agent()
{
    // The callback object is shared with the HTTP client and may outlive this agent, whose raw
    // pointer it holds.
    if (theUCHttpClientCallback) {
        theUCHttpClientCallback->releaseAgent();
    }
}

void ozu_ucbc_uc_request_agent::processRequest(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job)
{
    if (!hasJob(job)) {
        return;
    }
    OZU_DEBUG(_logger, "processRequest() Invoked for message Id: ", job->getMessageID());
    if (checkIfRequestStateisUCInitial(*job)) {
        // True means that the request was given to the client, not that it will succeed; a later
        // refusal arrives through `http_getrequest_notInitiated`.
        if (initiateUnicastRequest(job)) {
            // The answer is handled by work posted to the loop and not inside the client's `get`,
            // so it finds this state already set. The chain is not advanced here; the answer's
            // handling does that.
            job->setJobState(UCFILEDOWNLOADING);
            return;
        }
        // Nothing went out, so no answer will come: end the job as one not initiated rather than leave it for
        // every later request of its URI to join.
        ozu_ucbc_uc_response_data notSent;
        notSent.setMessageID(job->getMessageID());
        notSent.setInitiatedRequest(false);
        job->setTheUcResponseData(notSent);
        // The job now counts as finished and falls through to the delivery below, where its
        // requesters are told that nothing was initiated.
        job->setJobState(UCFILEDOWNLOADINGCOMPLETE);
    } else if (!checkIfRequestStateisUCFileDownloadComplete(*job)) {
        // The answer still to come will serve the callbacks in the job's map, including those that
        // joined after the send.
        OZU_DEBUG(_logger, "processRequest() - State is already UCFILEDOWNLOADINGING - Hence no processing done");
        return;
    }
    OZU_DEBUG(_logger, "processRequest() - State is UCFILEDOWNLOADINGCOMPLETE ");
    OZU_DEBUG(_logger, "ozu_ucbc_uc_request_agent::processRequest UCResponse data entity data is ",
              job->getTheUcResponseData().getEntityData());
    // Set when a cache check has already read the body. The local keeps it alive while the trigger
    // uses the pointer; without it, a null makes the trigger read the stored file.
    const std::optional<std::string> stored = job->takeStoredBody();
    triggerUnicastCallbackForGivenJob(job, stored ? &*stored : nullptr);
    handOverToNextHandler(job);
}

bool ozu_ucbc_uc_request_agent::initiateUnicastRequest(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job)
{
    if (!theUnicastRequestManagerSharedPointer) {
        OZU_ERROR(_logger, "initiateUnicastRequest() - theUnicastRequestManagerSharedPointer is nil");
        return false;
    }
    const auto client = theUnicastRequestManagerSharedPointer->getHTTPClientManagerInterface();
    if (!client) {
        OZU_ERROR(_logger, "initiateUnicastRequest() - myHTTPClientManagerInterfaceSharedPointer is nil");
        return false;
    }
    ozu_ucbc_uc_request_data record;
    // Works on a copy of the job's options, so the job itself is changed only by the count at the
    // end.
    job->getTheUcRequestData(record);

    http_request request;
    request.url = record.getURI();
    request.headers = pair_up(_logger, record.getHeaderNames(), record.getHeaderValues(), header_texts);
    request.parameters = pair_up(_logger, record.getParamNames(), record.getParamValues(), param_texts);
    // The result handling takes the answer's text as the path of the body, whatever the requester asked.
    request.storeInFile = true;
    // The job's own id, not a requester's: the answer brings it back, and the result handling
    // finds the job by it.
    request.messageId = record.getMessageID();
    request.connectionTimeout = record.getConnectionTimeOutInSeconds();
    request.dataTimeout = record.getDataTimeOutInSeconds();
    // The same bound that the result handling applies to the downloaded file, given to the client
    // as well.
    request.maxContentLength = ozu_ucbc_uc_httpclientcallback_impl::max_body_size;
    request.apnName = record.getAPNName();
    request.networkCapabilities = record.getNetworkCapabilities();
    request.profileIndex = static_cast<std::uint32_t>(record.getProfileIndex());
    request.apnFeatureName = record.getAPNFeatureName();
    request.networkConstraint = record.getNetworkConstraintForADP();
    client->get(request, theUCHttpClientCallback);
    // Raised on each send, the first included. The retry check compares this count with the
    // allowed attempts, and the requesters receive it with their answer.
    job->increaseRetryAttempt();
    return true;
}

void ozu_ucbc_uc_request_agent::triggerUnicastCallbackForGivenJob(
    const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job, const std::string* stored)
{
    OZU_DEBUG(_logger, "triggerUnicastCallbackForGivenJob Invoked");
    if (!job) {
        OZU_ERROR(_logger, "triggerUnicastCallback() - aUnicastRequestJobSharedPointer is nil");
        return;
    }
    // The answer and the callbacks are copied out first, so a requester that changes the job's
    // callback map from within its callback does not disturb the loop below.
    ozu_ucbc_uc_response_data response = job->getTheUcResponseData();
    ucbc_callback_map callbacks;
    job->getCallbackMap(callbacks);
    std::string read;
    // A pointer lets the loop use either the caller's body or the one read here without copying
    // it.
    const std::string* body = &read;
    // A body passed in counts only for a 200. Otherwise `readBody` decides, and for another status
    // it leaves the body empty.
    if (stored != nullptr && response.getStatusCode() == http_response::ok) {
        body = stored;
    } else if (response.isInitiatedRequest() && !readBody(response, read)) {
        // `readBody` has turned the answer into a 404; writing it back lets the later links of the
        // chain see what the requesters were told.
        job->setTheUcResponseData(response);
    }
    for (const auto& [id, callback] : callbacks) {
        OZU_DEBUG(_logger,
                  "triggerUnicastCallbackForGivenJob initiateClientUnicastCallback method called for message id ", id);
        OZU_DEBUG(_logger, "triggerUnicastCallbackForGivenJob UCResponse data entity data is ",
                  response.getEntityData());
        initiateClientUnicastCallback(id, callback, response, *body, job->getRetryAttempt());
    }
}

bool ozu_ucbc_uc_request_agent::readBody(ozu_ucbc_uc_response_data& response, std::string& body)
{
    // Other statuses have no stored body, which is not a failure: the answer goes out unchanged
    // with empty text.
    if (response.getStatusCode() != http_response::ok) {
        return true;
    }
    const auto visitor = theUnicastRequestManagerSharedPointer
                             ? theUnicastRequestManagerSharedPointer->getPersistanceVisitor()
                             : nullptr;
    if (visitor && visitor->readTheDataFromRFS(body, response.getEntityData())) {
        return true;
    }
    OZU_ERROR(_logger, "initiateClientUnicastCallback() - reading data from RFS failed for file in RFSPath ",
              response.getEntityData());
    // A read that failed partway may have left something in the string, and the 404 must go out
    // without it.
    body.clear();
    // A local failure, not the server's answer: the cleared message id keeps it out of the cache.
    response.setStatusCode(http_response::not_found);
    response.setEntityData({});
    response.setMessageID(0);
    return false;
}

void ozu_ucbc_uc_request_agent::initiateClientUnicastCallback(
    std::uint32_t messageId, const csw::base::shared_ptr<http_client_callback_interface>& callback,
    const ozu_ucbc_uc_response_data& response, const std::string& body, std::uint32_t retryAttempt)
{
    // Only this requester is passed over; the caller's loop goes on to the next.
    if (!callback) {
        OZU_ERROR(_logger, "initiateClientUnicastCallback() - aHTTPClientCallbackInterface is nil");
        return;
    }
    if (!response.isInitiatedRequest()) {
        OZU_DEBUG(_logger, "initiateClientUnicastCallback is for non Initiated Request ");
        // The requester gets its own id back, and the number of sends so far as the second
        // argument.
        callback->http_getrequest_notInitiated(messageId, retryAttempt);
        return;
    }
    OZU_DEBUG(_logger, "initiateClientUnicastCallback is for Initiated Request ");
    OZU_DEBUG(_logger, "initiateClientUnicastCallback UCResponse data entity data is ", response.getEntityData());
    OZU_DEBUG(_logger, "initiateClientUnicastCallback method called for message id ", messageId, " and Status code ",
              response.getStatusCode());
    http_response answer;
    answer.statusCode = response.getStatusCode();
    // Here the text is the body itself, while in the answer that came from the HTTP client the
    // same field held a file path.
    answer.text = body;
    answer.bytes = response.getRawData();
    answer.headerNames = response.getHeaderNames();
    answer.headerValues = response.getHeaderValues();
    // Each requester knows its request by its own id: when a job with id 7 serves requesters 3 and
    // 5, they receive 3 and 5, and the 7 stays inside.
    answer.messageId = messageId;
    callback->http_get_response(answer, retryAttempt);
}

} // namespace ozu
