#include "tests/support/platform_services/fake_http_client.h"

#include <algorithm>
#include <stdexcept>

namespace ozu::test {

std::vector<fake_http_client::sent_request> fake_http_client::requests() const
{
    const std::lock_guard lock(_mutex);
    return _requests;
}

fake_http_client::sent_request fake_http_client::last() const
{
    const std::lock_guard lock(_mutex);
    if (_requests.empty()) {
        throw std::logic_error("no HTTP request was made");
    }
    return _requests.back();
}

void fake_http_client::forget_requests()
{
    const std::lock_guard lock(_mutex);
    std::vector<sent_request>().swap(_requests);
}

std::size_t fake_http_client::pending() const
{
    const std::lock_guard lock(_mutex);
    return _pending.size();
}

void fake_http_client::answer(std::uint32_t statusCode, const std::string& content, const header_list& headers)
{
    answer_request(oldest_id(), statusCode, content, headers);
}

void fake_http_client::answer_request(std::uint32_t messageId, std::uint32_t statusCode, const std::string& content,
                                      const header_list& headers)
{
    const auto [request, callback] = take(messageId);
    const bool as_bytes = !request.is_post && !request.storeInFile;

    http_response response;
    response.statusCode = statusCode;
    response.text = as_bytes ? std::to_string(content.size()) : content;
    response.bytes = as_bytes ? content : "";
    response.messageId = messageId;
    for (const auto& [name, value] : headers) {
        response.headerNames.push_back(name);
        response.headerValues.push_back(value);
    }

    if (request.is_post) {
        callback->http_post_response(response);
    } else {
        callback->http_get_response(response, http_callback_status);
    }
}

void fake_http_client::refuse()
{
    const auto [request, callback] = take(oldest_id());
    if (request.is_post) {
        callback->http_postrequest_notInitiated(request.messageId, request.body, http_callback_status);
    } else {
        callback->http_getrequest_notInitiated(request.messageId, http_callback_status);
    }
}

void fake_http_client::end_requests()
{
    const std::lock_guard lock(_mutex);
    _ended = true;
}

bool fake_http_client::get(const http_request& request, csw::base::shared_ptr<http_client_callback_interface> callback)
{
    return keep({{request, false}, std::move(callback)});
}

bool fake_http_client::post(const http_request& request, csw::base::shared_ptr<http_client_callback_interface> callback)
{
    return keep({{request, true}, std::move(callback)});
}

std::uint32_t fake_http_client::getMessageID()
{
    const std::lock_guard lock(_mutex);
    return ++_last_id;
}

bool fake_http_client::keep(exchange made)
{
    const std::lock_guard lock(_mutex);
    _requests.push_back(made.request);
    if (_ended)
        return false;
    _pending.push_back(std::move(made));
    return true;
}

std::uint32_t fake_http_client::oldest_id() const
{
    const std::lock_guard lock(_mutex);
    if (_pending.empty()) {
        throw std::logic_error("no HTTP request is pending");
    }
    return _pending.front().request.messageId;
}

fake_http_client::exchange fake_http_client::take(std::uint32_t messageId)
{
    const std::lock_guard lock(_mutex);
    const auto found = std::find_if(_pending.begin(), _pending.end(),
                                    [&](const exchange& made) { return made.request.messageId == messageId; });
    if (found == _pending.end()) {
        throw std::logic_error("no HTTP request with the id " + std::to_string(messageId) + " is pending");
    }
    exchange taken = std::move(*found);
    _pending.erase(found);
    return taken;
}

} // namespace ozu::test
