#pragma once

#include "control/platform_services/interface/http_client_manager_interface.h"

#include <mutex>

namespace ozu::test {

/// The HTTP client as a component sees it. It keeps the requests, and the test gives each its outcome, which reaches
/// the callback on the test's thread. Any thread may call.
///
///     auto http = std::make_shared<test::fake_http_client>();
///     manager.http_client = http;
///     ...
///     EXPECT_EQ(http->last().url, "http://sd.example.com/bootstrap.multipart");
///     http->answer(200, path_of_the_content, {{"ETag", "7"}});
class fake_http_client : public http_client_manager_interface
{
public:
    using header_list = std::vector<std::pair<std::string, std::string>>;

    struct sent_request : http_request
    {
        bool is_post = false;
    };

    /// Every request so far, in order.
    std::vector<sent_request> requests() const;

    /// Throws if there has been none.
    sent_request last() const;

    /// Forgets the requests made so far, for a test that makes many more than it reads back; pending ones stay.
    void forget_requests();

    /// How many still wait for their outcome.
    std::size_t pending() const;

    /// Answers the oldest pending request; throws if there is none. `content` is the text of the answer, except for a
    /// GET without `storeInFile`, where it is the bytes.
    void answer(std::uint32_t statusCode, const std::string& content = "", const header_list& headers = {});

    /// The same for the pending request with that id.
    void answer_request(std::uint32_t messageId, std::uint32_t statusCode, const std::string& content = "",
                        const header_list& headers = {});

    /// Gives the oldest pending request the null object's not-initiated notice.
    void refuse();

    /// From now on every request is refused as the manager's client refuses them once its requests have ended: `get`
    /// and `post` return false and no notice follows.
    void end_requests();

    bool get(const http_request& request, csw::base::shared_ptr<http_client_callback_interface> callback) override;
    bool post(const http_request& request, csw::base::shared_ptr<http_client_callback_interface> callback) override;
    std::uint32_t getMessageID() override;

private:
    struct exchange
    {
        sent_request request;
        csw::base::shared_ptr<http_client_callback_interface> callback;
    };

    bool keep(exchange made);
    std::uint32_t oldest_id() const;
    exchange take(std::uint32_t messageId);

    mutable std::mutex _mutex;
    std::vector<sent_request> _requests;
    std::list<exchange> _pending;
    std::uint32_t _last_id = 100;
    bool _ended = false;
};

} // namespace ozu::test
