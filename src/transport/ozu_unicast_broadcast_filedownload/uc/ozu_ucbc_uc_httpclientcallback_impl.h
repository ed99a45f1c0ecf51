#pragma once

#include "control/platform_services/interface/http_client_manager_interface.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_event_scheduler.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_response_data.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_zipfile_converter_impl.h"

namespace ozu {

class CoordinatedTimeServiceInterface;
class ozu_ucbc_uc_filerequest_job;
class ozu_ucbc_uc_request_agent;
class ozu_ucbc_unicast_request_manager;
class ozu_ucbc_downloadedfile_handler;

/// Hands a job whose retry has come due back to the request agent, which sends its request again.
class ozu_ucbc_unicast_retry_event_callback : public ozu_ucbc_cb_event_callback_interface
{
public:
    /// `agent` is not owned. Only the HTTP result callback's scheduler calls this object, and that goes with the agent.
    ozu_ucbc_unicast_retry_event_callback(csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> manager,
                                          ozu_ucbc_uc_request_agent* agent);

    void handle_event(const csw::base::shared_ptr<ozu_ucbc_cb_event_data>& event) override;

private:
    const csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> theUnicastRequestManagerSharedPointer;
    ozu_ucbc_uc_request_agent* const theUCRequestAgent;
};

/// Where the answers to unicast GETs arrive. An answer is turned into a record on the thread that delivers it and
/// handled on the download loop: retried after `HTTPRetryPeriod` seconds while its status is not in the job's list and
/// attempts are left, else stored in its job (a 200 body under "unicastfilecache/") and delivered to every requester.
/// A 200 whose file is past `max_body_size`, empty or unreadable is delivered as a 404 that is never cached; one read
/// whole that cannot be stored is delivered as it came, from memory, and never cached.
/// The downloaded file is read once, inflated first when it is gzip; it, its inflated "_temp" copy and the file of any
/// other answer than 200 are removed on every path, also when a stop drops the answer before the loop has handled it.
class ozu_ucbc_uc_httpclientcallback_impl : public http_client_callback_interface
{
public:
    /// The largest body, as downloaded and as inflated, that a request of the download keeps: the files that it fetches
    /// (bootstrap and announcement files, MPDs, configurations) are kept whole in memory and in the storage.
    static constexpr std::uint64_t max_body_size = ozu_ucbc_zipfile_converter_impl::max_inflated_size;

    /// `agent` is not owned; it owns this object.
    ozu_ucbc_uc_httpclientcallback_impl(csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> manager,
                                        ozu_ucbc_uc_request_agent* agent);
    ~ozu_ucbc_uc_httpclientcallback_impl() override;

    void http_get_response(const http_response& response, std::uint32_t status) override;
    void http_getrequest_notInitiated(std::uint32_t messageId, std::uint32_t status) override;

    /// Runs on the download loop.
    void handleUnicastResponse(const ozu_ucbc_uc_response_data& response);

    /// Called by the agent as it goes, on the download loop or while that loop is stopped. The HTTP client may keep
    /// this object for an answer still due: the retries still waiting are dropped and the agent is forgotten, so that
    /// neither that answer nor a retry reaches it.
    void releaseAgent();

private:
    using job_ptr = csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>;

    bool checkIfUnicastRetryRequired(std::uint32_t status, const job_ptr& job);
    bool checkIfRetryAttemptsExceededForGivenRequest(const job_ptr& job);
    static std::uint32_t getHTTPRetryAttemptsFromParamsManager();
    static std::uint32_t getHTTPRetryPeriodFromParamsManager();
    void scheduleRetryOfUnicastRequest(std::uint32_t messageId);
    /// `body` becomes the body of a 200 that was read, for the requesters.
    void setUCResponseDataIntoFileRequestJob(const ozu_ucbc_uc_response_data& response, const job_ptr& job,
                                             std::string& body);
    /// Reads the downloaded file of a 200 into `content`, within `max_body_size`, and removes it; false when it is
    /// missing, past the bound, empty or unreadable.
    bool readDownloadedBody(const ozu_ucbc_uc_response_data& response, std::string& content);
    /// Stores `content` under the job's path in "unicastfilecache/", left in `storedPath`; false, with one line, when
    /// the URI has no such path or the storage refuses the write.
    bool storeBody(const job_ptr& job, const std::string& content, std::string& storedPath);
    std::uint64_t getCurrentTime() const;
    void post(const ozu_ucbc_uc_response_data& response);

    const csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> theUnicastRequestManagerSharedPointer;
    ozu_ucbc_uc_request_agent* theUCRequestAgent; ///< null once the agent has gone
    csw::base::shared_ptr<ozu_ucbc_cb_event_callback_interface> theRetryEventCallback;
    csw::base::shared_ptr<csw::base::io_service> _ioService;
    csw::base::shared_ptr<CoordinatedTimeServiceInterface> theCoordinatedTimeService;
    /// Makes the private copy of each downloaded body, inflated when it is gzip.
    std::unique_ptr<ozu_ucbc_downloadedfile_handler> theDownloadedFileHandler;
    std::unique_ptr<ozu_ucbc_event_scheduler> theEventScheduler; ///< null without a loop, and once the agent has gone
    csw::base::inbox<ozu_ucbc_uc_httpclientcallback_impl> _inbox;
};

} // namespace ozu
