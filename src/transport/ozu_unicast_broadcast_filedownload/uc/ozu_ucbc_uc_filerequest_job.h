#pragma once

#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_request_data.h"

#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace ozu {

class ozu_ucbc_uc_request_handler_interface;

enum ucbc_job_state : std::uint32_t
{
    UCInitial = 0,                 ///< created, or set back before a retry
    UCFILEDOWNLOADING = 1,         ///< the HTTP request has been sent
    UCFILEDOWNLOADINGCOMPLETE = 2, ///< the answer is in the job
};

/// One unicast download in flight, travelling along its own chain of links. The front builds and fills it on the
/// requester's thread; once posted it is used on the download loop alone, and only its callback map is guarded.
/// Held by shared pointers; it ends with its last holder.
class ozu_ucbc_uc_filerequest_job
{
public:
    using handler_ptr = csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface>;
    using text_map = std::map<std::string, std::string>;

    ozu_ucbc_uc_filerequest_job();
    virtual ~ozu_ucbc_uc_filerequest_job();

    /// False, leaving `handler` as it was, when the chain is empty; else takes the front link, which may be null.
    virtual bool getNextRequestHandler(handler_ptr& handler);
    virtual void setJobState(std::uint32_t state) { _state = state; }
    virtual std::uint32_t getJobState() const { return _state; }
    virtual void addRequestHandler(const handler_ptr& handler) { _chain.push_back(handler); }

    /// Fills the request; the callback joins the map under the requester's `requesterMessageId`, and `jobMessageId`
    /// (never 0) becomes the request's own.
    virtual void
    setTheUcRequestData(const std::string& uri, const std::vector<std::string>& headerNames,
                        const std::vector<std::string>& headerValues, const std::vector<std::string>& paramNames,
                        const std::vector<std::string>& paramValues, bool storeInFile, std::uint32_t requesterMessageId,
                        std::uint32_t connectionTimeOut, std::uint32_t dataTimeOut,
                        const csw::base::shared_ptr<http_client_callback_interface>& callback,
                        const std::list<std::int32_t>& networkCapabilities, const std::string& apnName,
                        std::int32_t profileIndex, const std::string& apnFeatureName,
                        const std::string& networkConstraintForADP, bool persistSuccessful, bool persistUnsuccessful,
                        const std::list<http_status_code>& nonRetryCodes, std::uint32_t jobMessageId);
    virtual void addCallbackToMap(std::uint32_t messageId,
                                  const csw::base::shared_ptr<http_client_callback_interface>& callback);
    virtual void removeCallbackFromMap(std::uint32_t messageId);
    virtual void setTheUcResponseData(const ozu_ucbc_uc_response_data& response);
    /// A default record (status 404) until an answer is stored.
    virtual ozu_ucbc_uc_response_data getTheUcResponseData() const;
    /// The same request exactly when the URIs are equal byte for byte.
    virtual bool isSameUCRequest(const ozu_ucbc_uc_filerequest_job& other) const;
    virtual std::string getTheURI() const;
    /// The job's own id, which keys the job table and every HTTP request sent for it.
    virtual std::uint32_t getMessageID() const;
    /// Copies every option, the answer and the callbacks into `out`; its retry count stays.
    virtual void getTheUcRequestData(ozu_ucbc_uc_request_data& out);
    virtual void increaseRetryAttempt();
    virtual std::uint32_t getRetryAttempt() const;
    virtual void getCallbackMap(ucbc_callback_map& out);
    virtual bool hasRequestHandler() const { return !_chain.empty(); }
    virtual handler_ptr takeFirstRequestHandler();
    virtual handler_ptr getFirstRequestHandler() const { return _chain.front(); }
    virtual void removeFirstRequestHandler() { _chain.pop_front(); }
    virtual std::uint32_t getRequestHandlerCount() const { return static_cast<std::uint32_t>(_chain.size()); }

    /// The same with headers and parameters as maps, which go into the lists in name order.
    void setTheUcRequestData(const std::string& uri, const text_map& headers, const text_map& parameters,
                             bool storeInFile, std::uint32_t requesterMessageId, std::uint32_t connectionTimeOut,
                             std::uint32_t dataTimeOut,
                             const csw::base::shared_ptr<http_client_callback_interface>& callback,
                             const std::list<std::int32_t>& networkCapabilities, const std::string& apnName,
                             std::int32_t profileIndex, const std::string& apnFeatureName,
                             const std::string& networkConstraintForADP, bool persistSuccessful,
                             bool persistUnsuccessful, const std::list<http_status_code>& nonRetryCodes,
                             std::uint32_t jobMessageId);

    /// The body of the stored answer, kept by the cache check that has read it so that it is read only once.
    void keepStoredBody(std::string body) { _storedBody = std::move(body); }
    /// That body, once: null when none is kept.
    std::optional<std::string> takeStoredBody() { return std::exchange(_storedBody, std::nullopt); }

private:
    std::uint32_t _state = UCInitial;
    std::optional<std::string> _storedBody;
    std::deque<handler_ptr> _chain;
    std::unique_ptr<ozu_ucbc_uc_request_data> _request;
};

} // namespace ozu
