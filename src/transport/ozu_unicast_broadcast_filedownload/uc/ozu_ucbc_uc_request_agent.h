#pragma once

#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_chain.h"

namespace ozu {

class ozu_ucbc_uc_httpclientcallback_impl;

/// The link that talks to the network. A job in `UCInitial` has its GET sent, under the job's message id, with the
/// answer going to the download component's HTTP result callback; the job then rests in `UCFILEDOWNLOADING` until
/// that callback has stored the answer and comes back. A complete job has every requester called back, each under
/// its own message id, and moves on. Runs on the download loop.
class ozu_ucbc_uc_request_agent : public ozu_ucbc_uc_chain_link
{
public:
    /// With a manager, makes the HTTP result callback that every GET names; without one there is none, and nothing
    /// is ever sent.
    explicit ozu_ucbc_uc_request_agent(csw::base::shared_ptr<ozu_ucbc_unicast_request_manager> manager);
    /// The HTTP client may still hold the callback for an answer due: the callback's retries go with this agent, and
    /// it no longer points back here.
    ~ozu_ucbc_uc_request_agent() override;

    void processRequest(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job) override;

    /// Calls every requester, in ascending message id, with the job's answer. The body of a 200 is `stored` when the
    /// caller has it at hand, and else read from the reliable data storage; one that cannot be read is answered as 404.
    /// Any other status has an empty body.
    void triggerUnicastCallbackForGivenJob(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job,
                                           const std::string* stored = nullptr);

private:
    /// False when nothing could be sent.
    bool initiateUnicastRequest(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job);
    void initiateClientUnicastCallback(std::uint32_t messageId,
                                       const csw::base::shared_ptr<http_client_callback_interface>& callback,
                                       const ozu_ucbc_uc_response_data& response, const std::string& body,
                                       std::uint32_t retryAttempt);
    /// Reads the body of a 200 answer; false, turning it into a 404, when that fails.
    bool readBody(ozu_ucbc_uc_response_data& response, std::string& body);

    /// Keeps a plain pointer back to this agent; released before the manager.
    csw::base::shared_ptr<ozu_ucbc_uc_httpclientcallback_impl> theUCHttpClientCallback;
};

} // namespace ozu
