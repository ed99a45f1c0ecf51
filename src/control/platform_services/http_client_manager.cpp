#include "control/platform_services/http_client_manager.h"

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/logger.h"

namespace ozu {
namespace {

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_http_client);

/// Never set back, so that a late answer from an earlier run matches no request of this one.
std::atomic<std::uint32_t> last_message_id{100};

/// The GETs into files that earlier runs left out, by message id; the oldest are forgotten past the bound.
struct abandoned_gets
{
    static constexpr std::size_t most = 4096;

    std::mutex mutex;
    std::set<std::uint32_t> ids;

    void add(const std::set<std::uint32_t>& left)
    {
        const std::lock_guard lock(mutex);
        ids.insert(left.begin(), left.end());
        while (ids.size() > most)
            ids.erase(ids.begin());
    }

    /// Whether `id` was one, which it then no longer is.
    bool take(std::uint32_t id)
    {
        const std::lock_guard lock(mutex);
        return ids.erase(id) != 0;
    }
};

abandoned_gets& abandoned()
{
    static abandoned_gets kept;
    return kept;
}

} // namespace

http_client_manager::http_client_manager(csw::base::shared_ptr<csw::base::io_service> eventLoop,
                                         ComponentNotificationCallbackInterface* notificationCallback)
    : OZUComponent(notificationCallback), _loop(std::move(eventLoop))
{}

http_client_manager::~http_client_manager()
{
    const std::lock_guard lock(_mutex);
    abandoned().add(_into_file);
}

std::uint32_t http_client_manager::getMessageID()
{
    const std::uint32_t id = ++last_message_id;
    OZU_INFO(logger, "http_client_manager::getMessageID()", id);
    return id;
}

// A callback enters the table before its request leaves, as the answer may come before the client returns.

void http_client_manager::end_requests()
{
    std::map<std::uint32_t, callback_ptr> ended;
    {
        const std::lock_guard lock(_mutex);
        _ended = true;
        abandoned().add(_into_file);
        _into_file.clear();
        ended.swap(_callbacks);
    }
    // The requesters are released here, outside the lock.
    if (!ended.empty())
        OZU_INFO(logger, "http_client_manager: the stop ends ", ended.size(), " request(s) still out");
}

bool http_client_manager::get(const http_request& request, callback_ptr callback)
{
    if (auto* const service = _http_client_service.load()) {
        std::unique_lock lock(_mutex);
        if (_ended) {
            lock.unlock();
            return refuse_after_stop(request.messageId);
        }
        const bool added = _callbacks.try_emplace(request.messageId, callback).second;
        if (added && request.storeInFile)
            _into_file.insert(request.messageId);
        lock.unlock();
        if (service->get(request)) {
            return true;
        }
        if (added && !(callback = take_callback(request.messageId))) {
            return answered_although_failed(request.messageId);
        }
    } else {
        OZU_ERROR(logger, "http_client_manager::get() The _http_client_service is nill");
    }
    post_not_initiated(std::move(callback), [id = request.messageId](http_client_callback_interface& requester) {
        requester.http_getrequest_notInitiated(id, http_callback_status);
    });
    return false;
}

bool http_client_manager::post(const http_request& request, callback_ptr callback)
{
    OZU_ERROR(logger, "http post for url ", request.url, " , ", request.messageId);
    if (auto* const service = _http_client_service.load()) {
        std::unique_lock lock(_mutex);
        if (_ended) {
            lock.unlock();
            return refuse_after_stop(request.messageId);
        }
        _callbacks[request.messageId].swap(callback);
        lock.unlock();
        if (service->post(request)) {
            return true;
        }
        if (!(callback = take_callback(request.messageId))) {
            return answered_although_failed(request.messageId);
        }
    } else {
        OZU_ERROR(logger, "http_client_manager::post() The _http_client_service is nill");
    }
    post_not_initiated(std::move(callback), [id = request.messageId](http_client_callback_interface& requester) {
        requester.http_postrequest_notInitiated(id, "", http_callback_status);
    });
    return false;
}

void http_client_manager::get_response(const http_response& response)
{
    if (const auto callback = take_callback(response.messageId)) {
        callback->http_get_response(response, http_callback_status);
        return;
    }
    if (abandoned().take(response.messageId)) {
        // Its requester went with a stop, of this run or an earlier one, and only the manager can still delete what it
        // asked the client for.
        OZU_INFO(logger, "http_client_manager::get_response() the late answer ", response.messageId,
                 " of a request that a stop ended is dropped with its body file");
        if (!response.text.empty() && csw::base::file::remove(response.text) != 0)
            OZU_ERROR(logger, "http_client_manager::get_response() cannot delete the body file of ",
                      response.messageId);
        return;
    }
    OZU_ERROR(logger, "http_client_manager::get_response() There is no callback pointer for the message id",
              response.messageId);
}

void http_client_manager::post_response(const http_response& response)
{
    if (const auto callback = take_callback(response.messageId)) {
        callback->http_post_response(response);
        return;
    }
    OZU_ERROR(logger, "http_client_manager::post_response() There is no callback pointer for the message id",
              response.messageId);
}

bool http_client_manager::refuse_after_stop(std::uint32_t messageId)
{
    // The requester goes with the stop: a notice would reach it as a failed attempt, and it might give up, and
    // delete, what the next start is to take up.
    OZU_INFO(logger, "http_client_manager: the middleware stops; request ", messageId, " is not sent");
    return false;
}

// The client reached Java, which answered and then failed: the requester has heard all there is.
bool http_client_manager::answered_although_failed(std::uint32_t messageId)
{
    OZU_ERROR(logger, "http_client_manager: the request failed after its answer, message id ", messageId);
    return true;
}

http_client_manager::callback_ptr http_client_manager::take_callback(std::uint32_t messageId)
{
    const std::lock_guard lock(_mutex);
    _into_file.erase(messageId);
    auto entry = _callbacks.extract(messageId);
    return entry ? std::move(entry.mapped()) : nullptr;
}

template <class Notice>
void http_client_manager::post_not_initiated(callback_ptr callback, Notice notice)
{
    if (!_loop) {
        OZU_ERROR(logger, "[NIL_POINTER] theHTTPClientIOService is nil");
        return;
    }
    auto deliver = [requester = std::move(callback), notice] {
        if (!requester) {
            OZU_ERROR(logger, "[NIL_POINTER] theHTTPClientCallBackPtr is nil");
            return;
        }
        notice(*requester);
    };
    _loop->post(
        csw::base::make_runnable("ozu_http_client_nillHTTPClientService_triggerCallback_runnable", std::move(deliver)));
}

} // namespace ozu
