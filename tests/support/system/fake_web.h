#pragma once

#include "control/platform_services/interface/http_client_interface.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ozu::test {

/// The application's HTTP client together with the servers behind it. It answers each request before it returns, and
/// with 404 where nothing is served, unless its server holds the answer back for `answer_held`. Any thread may call.
///
///     web.serve("http://sd.example.com/bootstrap.multipart", {200, bundle, {{"ETag", "7"}}});
class fake_web : public http_client_interface
{
public:
    struct request : http_request
    {
        bool is_post = false;
        std::string content; ///< of a POST, also if it came in a file
    };

    struct reply
    {
        std::uint32_t status = 404;
        std::string content = {};
        std::vector<std::pair<std::string, std::string>> headers = {};
        bool held = false; ///< no answer yet: `answer_held` gives it later
    };

    using server = std::function<reply(const request&)>;

    /// The contents of answers are left in `directory`; an answer that no middleware takes leaves none, as the
    /// application's client removes it.
    explicit fake_web(std::string directory) : _directory(std::move(directory)) {}

    // For every URL that begins with `prefix`. The longest prefix wins.
    void serve(const std::string& prefix, reply answer);
    void serve_with(const std::string& prefix, server answer);

    /// Those whose URL begins with `prefix`, in order.
    std::vector<request> requests(const std::string& prefix = "") const;

    /// Those that wait for their answers, in the order in which they came.
    std::vector<request> held() const;
    std::size_t held_count() const { return held().size(); }

    /// Answers the held request at `index`, in the order in which they came, with what `answer` gives for it now.
    /// False when there is no such request.
    bool answer_held(std::size_t index, const server& answer);

    /// Where the answers go. It is not kept alive.
    void connect(const std::shared_ptr<http_client_manager_callback_interface>& client);

    bool get(const http_request& asked) override;
    bool post(const http_request& asked) override;

private:
    /// The answer has the content in `text`; nothing when the server holds it.
    std::optional<http_response> exchange(const request& asked);
    static http_response response_to(const request& asked, const reply& answer);
    void deliver(const request& asked, http_response response);
    std::shared_ptr<http_client_manager_callback_interface> client() const;

    const std::string _directory;

    mutable std::mutex _mutex;
    std::weak_ptr<http_client_manager_callback_interface> _client;
    std::map<std::string, server> _servers;
    std::vector<request> _requests;
    std::vector<request> _held;
};

} // namespace ozu::test
