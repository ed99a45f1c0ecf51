#include "control/platform_services/http_client_manager_nullObject.h"

#include "foundation/common/csw/logging/logger.h"

namespace ozu {
namespace {

csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_http_client);

/// The lines that a notice writes before it is delivered, or instead.
struct notice_lines
{
    const char* no_callback;
    const char* invoking;
};

constexpr notice_lines get_notice{
    "[NIL_POINTER] ozu_http_client_getrequest_notInitiated_triggerCallback_runnable theHTTPClientCallBackPtr is nil",
    "Invoking http_client_getrequest_notInitiated for HTTPRequestID "};
constexpr notice_lines post_notice{
    "[NIL_POINTER] ozu_http_client_postrequest_notInitiated_triggerCallback_runnable theHTTPClientCallBackPtr is nil",
    "Invoking http_client_postrequest_notInitiated for HTTPRequestID "};

/// Whether there is anyone to tell.
bool announce_notice(const notice_lines& lines, std::uint32_t messageId, const http_client_callback_interface* callback)
{
    if (!callback) {
        OZU_ERROR(logger, lines.no_callback);
        return false;
    }
    OZU_DEBUG(logger, lines.invoking, messageId);
    return true;
}

} // namespace

bool http_client_manager_nullObject::get(const http_request& request, callback_ptr callback)
{
    OZU_DEBUG(logger, "http_client_manager_nullObject::get() for HTTPRequestID ", request.messageId);
    return handleUnicastGetRequest(request.messageId, callback);
}

bool http_client_manager_nullObject::post(const http_request& request, callback_ptr callback)
{
    OZU_DEBUG(logger, "http_client_manager_nullObject::post() for HTTPRequestID ", request.messageId);
    return handleUnicastPostRequest(request.messageId, callback, request.body);
}

bool http_client_manager_nullObject::handleUnicastGetRequest(std::uint32_t messageId, const callback_ptr& callback)
{
    return queue_notice("[NIL_POINTER] handleUnicastGetRequest() theHTTPClientIOService is nil", messageId,
                        [messageId, callback] {
                            if (announce_notice(get_notice, messageId, callback.get())) {
                                callback->http_getrequest_notInitiated(messageId, http_callback_status);
                            }
                        });
}

bool http_client_manager_nullObject::handleUnicastPostRequest(std::uint32_t messageId, const callback_ptr& callback,
                                                              const std::string& body)
{
    return queue_notice("[NIL_POINTER] handleUnicastPostRequest() theHTTPClientIOService is nil", messageId,
                        [messageId, callback, body] {
                            if (announce_notice(post_notice, messageId, callback.get())) {
                                callback->http_postrequest_notInitiated(messageId, body, http_callback_status);
                            }
                        });
}

template <class Notice>
bool http_client_manager_nullObject::queue_notice(const char* no_loop, std::uint32_t messageId, Notice notice)
{
    OZU_DEBUG(logger, "http_client_manager_nullObject::handleUnicastRequest() for HTTPRequestID ", messageId);
    if (!_loop) {
        OZU_ERROR(logger, no_loop);
        return false;
    }
    _loop->post(csw::base::make_runnable("ozu_http_client_getrequest_notInitiated_triggerCallback_runnable",
                                         std::move(notice)));
    return true;
}

} // namespace ozu
