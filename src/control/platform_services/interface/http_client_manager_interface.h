#pragma once

#include "control/platform_services/interface/http_messages.h"
#include "foundation/common/csw/shared_ptr.h"

namespace ozu {

/// The status that comes with every GET answer and every not-initiated notice.
inline constexpr std::uint32_t http_callback_status = 1;

/// Hears the outcome of a request, once. Answers come on a thread of the application, at times before `get` or `post`
/// has returned, and notices on the HTTP client's loop: post them to your own. A requester overrides the pair of its
/// method.
class http_client_callback_interface
{
public:
    virtual ~http_client_callback_interface() = default;

    virtual void http_get_response(const http_response& /*response*/, std::uint32_t /*status*/) {}
    virtual void http_post_response(const http_response& /*response*/) {}

    /// The request was not sent. `text` is its body where unicast must not be used, and empty otherwise.
    virtual void http_getrequest_notInitiated(std::uint32_t /*messageId*/, std::uint32_t /*status*/) {}
    virtual void http_postrequest_notInitiated(std::uint32_t /*messageId*/, const std::string& /*text*/,
                                               std::uint32_t /*status*/)
    {}
};

/// How components make HTTP requests. Any thread may call. Nothing here times out or retries.
///
/// The callback is kept until it has been called, which may be after its requester has gone. It hears of a request
/// that was not sent whatever `get` or `post` returned: false says only that the application could not be reached.
class http_client_manager_interface
{
public:
    virtual ~http_client_manager_interface() = default;

    /// If the id is pending already, the earlier callback gets the answer.
    virtual bool get(const http_request& request, csw::base::shared_ptr<http_client_callback_interface> callback) = 0;

    /// If the id is pending already, this callback gets the answer.
    virtual bool post(const http_request& request, csw::base::shared_ptr<http_client_callback_interface> callback) = 0;

    /// Counts from 101, across all clients and all runs in the process.
    virtual std::uint32_t getMessageID() = 0;
};

} // namespace ozu
