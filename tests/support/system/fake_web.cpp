/*
 * Answers HTTP requests from functions registered by URL prefix, with no network behind them.
 * `get` and `post` record the request and run the chosen server through `exchange`, then `deliver`
 * hands the response to the connected client on the same thread; a held request waits in a list
 * until `answer_held` sends it the same way. The mutex covers only the lists and maps, never a
 * call to a server or the client, so either may make further requests from inside its call.
 */
#include "tests/support/system/fake_web.h"

#include "foundation/common/utils/text_utils.h"
#include "tests/support/foundation/temp_storage.h"

#include <algorithm>

namespace ozu::test {

void fake_web::serve(const std::string& prefix, reply answer)
{
    serve_with(prefix, [answer = std::move(answer)](const request&) { return answer; });
}

void fake_web::serve_with(const std::string& prefix, server answer)
{
    const std::lock_guard lock(_mutex);
    // Serving a prefix again replaces its former server.
    _servers[prefix] = std::move(answer);
}

std::vector<fake_web::request> fake_web::requests(const std::string& prefix) const
{
    const std::lock_guard lock(_mutex);
    std::vector<request> matching;
    std::copy_if(_requests.begin(), _requests.end(), std::back_inserter(matching),
                 [&](const request& asked) { return ozu_utils::startsWith(asked.url, prefix); });
    return matching;
}

void fake_web::connect(const std::shared_ptr<http_client_manager_callback_interface>& client)
{
    const std::lock_guard lock(_mutex);
    _client = client;
}

std::shared_ptr<http_client_manager_callback_interface> fake_web::client() const
{
    const std::lock_guard lock(_mutex);
    return _client.lock();
}

std::vector<fake_web::request> fake_web::held() const
{
    const std::lock_guard lock(_mutex);
    return _held;
}

bool fake_web::answer_held(std::size_t index, const server& answer)
{
    request asked;
    {
        const std::lock_guard lock(_mutex);
        // The check, the copy and the removal share one lock, so two callers cannot answer the
        // same request. Those behind it move up: after index 0 is answered, the former 1 is the
        // new 0.
        if (index >= _held.size())
            return false;
        asked = _held[index];
        _held.erase(_held.begin() + static_cast<std::ptrdiff_t>(index));
    }
    // The `held` flag of this reply is not looked at; the answer goes out in any case.
    deliver(asked, response_to(asked, answer(asked)));
    return true;
}

bool fake_web::get(const http_request& asked)
{
    const request made{asked, false, ""};
    if (auto response = exchange(made))
        deliver(made, std::move(*response));
    // True even for a 404 or a held request; the outcome reaches the caller only through the
    // client.
    return true;
}

bool fake_web::post(const http_request& asked)
{
    namespace file = csw::base::file;
    // For a POST, `storeInFile` means that the body is the path of a file. It is read before the
    // server runs, so the recorded content does not depend on the file staying there.
    const std::string content =
        asked.storeInFile ? read_file(file::map_path(asked.body, file::MOUNT_INTERNAL)) : asked.body;
    const request made{asked, true, content};
    if (auto response = exchange(made))
        deliver(made, std::move(*response));
    return true;
}

void fake_web::deliver(const request& asked, http_response response)
{
    // An answer that no middleware takes, as one that comes after its stop, leaves no body file: the application's
    // client removes the file of an answer not taken.
    const auto receiver = client();
    if (!receiver)
        return;
    if (!asked.is_post) {
        if (asked.storeInFile) {
            // The message id keeps the files of different requests apart.
            const std::string path = _directory + "/answer-" + std::to_string(asked.messageId);
            write_file(path, response.text);
            response.text = path;
        } else {
            // The content moves to `bytes` and its length takes its place: "hello" leaves "5" in
            // `text`. The length is worked out before `exchange` is entered, while `text` is still
            // whole.
            response.bytes = std::exchange(response.text, std::to_string(response.text.size()));
        }
    }
    if (asked.is_post)
        receiver->post_response(response);
    else
        receiver->get_response(response);
}

std::optional<http_response> fake_web::exchange(const request& asked)
{
    // The default `reply` has status 404, which is what an unserved URL gets.
    server chosen = [](const request&) { return reply{}; };
    {
        const std::lock_guard lock(_mutex);
        // Recorded before the server runs, so a server that calls `requests` finds the current one
        // included.
        _requests.push_back(asked);
        for (const auto& [prefix, candidate] : _servers) { // of those that match, the longest comes last
            if (ozu_utils::startsWith(asked.url, prefix))
                chosen = candidate;
        }
    }

    const reply answer = chosen(asked);
    if (answer.held) {
        const std::lock_guard lock(_mutex);
        _held.push_back(asked);
        return std::nullopt;
    }
    return response_to(asked, answer);
}

http_response fake_web::response_to(const request& asked, const reply& answer)
{
    http_response response;
    response.statusCode = answer.status;
    response.text = answer.content;
    response.messageId = asked.messageId;
    for (const auto& [name, value] : answer.headers) {
        response.headerNames.push_back(name);
        response.headerValues.push_back(value);
    }
    return response;
}

} // namespace ozu::test
