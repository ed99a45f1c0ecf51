#pragma once

#include "control/platform_services/interface/http_client_interface.h"

#include <functional>
#include <memory>
#include <mutex>

namespace ozu::test {

/// The application's HTTP client together with the servers behind it. It answers each request before it returns, and
/// with 404 where nothing is served. Any thread may call.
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
    };

    using server = std::function<reply(const request&)>;

    /// The contents of answers are left in `directory`.
    explicit fake_web(std::string directory) : _directory(std::move(directory)) {}

    // For every URL that begins with `prefix`. The longest prefix wins.
    void serve(const std::string& prefix, reply answer);
    void serve_with(const std::string& prefix, server answer);

    /// Those whose URL begins with `prefix`, in order.
    std::vector<request> requests(const std::string& prefix = "") const;

    /// Where the answers go. It is not kept alive.
    void connect(const std::shared_ptr<http_client_manager_callback_interface>& client);

    bool get(const http_request& asked) override;
    bool post(const http_request& asked) override;

private:
    /// The answer has the content in `text`.
    http_response exchange(const request& asked);
    std::shared_ptr<http_client_manager_callback_interface> client() const;

    const std::string _directory;

    mutable std::mutex _mutex;
    std::weak_ptr<http_client_manager_callback_interface> _client;
    std::map<std::string, server> _servers;
    std::vector<request> _requests;
};

} // namespace ozu::test
