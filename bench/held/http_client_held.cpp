// The platform's HTTP client manager, holding many requests in flight, half of them GETs into files: a GET and its
// answer, a POST and its answer, the answer of one held request and the request asked again under its id, an answer
// that matches none, a request that the application's client refuses, whose requester hears of it on the client's
// loop, and the stop that ends every request held. The table itself has no bound; its bound here is the 4,096 GETs
// into files that the process keeps for late answers across runs, which is also more than the requesters on the
// device keep out at once.
#include "bench/held/held.h"
#include "control/platform_services/http_client_manager.h"
#include "tests/support/foundation/manual_loop.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace ozu::bench::held {
namespace {

/// The application's client: it takes every request, and refuses those whose id is `refused`.
class taking_client : public http_client_interface
{
public:
    bool get(const http_request& request) override { return request.messageId != refused; }
    bool post(const http_request& request) override { return request.messageId != refused; }

    std::uint32_t refused = 0;
};

/// A requester that counts what it hears.
class counting_requester : public http_client_callback_interface
{
public:
    void http_get_response(const http_response&, std::uint32_t) override { ++heard; }
    void http_post_response(const http_response&) override { ++heard; }
    void http_getrequest_notInitiated(std::uint32_t, std::uint32_t) override { ++heard; }
    void http_postrequest_notInitiated(std::uint32_t, const std::string&, std::uint32_t) override { ++heard; }

    std::size_t heard = 0;
};

http_request request_of(std::uint32_t id, bool into_file)
{
    http_request request;
    request.url = "http://repair.example.com/content/section/item-" + std::to_string(id) + ".bin";
    request.headers = {{"Accept", "*/*"}, {"Range", "bytes=0-1023"}};
    request.messageId = id;
    request.storeInFile = into_file;
    request.connectionTimeout = 5000;
    request.dataTimeout = 5000;
    request.networkConstraint = "ANY";
    return request;
}

http_response answer_of(std::uint32_t id)
{
    http_response response;
    response.statusCode = http_response::ok;
    response.messageId = id;
    response.headerNames = {"Content-Length"};
    response.headerValues = {"1024"};
    return response;
}

struct http_client_held
{
    /// A new manager holding `entries` requests in flight, every other one a GET into a file.
    void fill(std::size_t entries)
    {
        manager = std::make_unique<http_client_manager>(loop, nullptr);
        manager->setHttpClientService(&client);
        held.clear();
        for (std::size_t n = 0; n < entries; ++n) {
            const std::uint32_t id = manager->getMessageID();
            held.push_back(id);
            if (n % 3 == 2)
                manager->post(request_of(id, false), requester);
            else
                manager->get(request_of(id, n % 3 == 0), requester);
        }
    }

    const std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    taking_client client;
    const std::shared_ptr<counting_requester> requester = std::make_shared<counting_requester>();
    std::unique_ptr<http_client_manager> manager;
    std::vector<std::uint32_t> held;
};

subject http_client_subject()
{
    return {4'096, [](std::size_t entries) {
                auto held = std::make_shared<http_client_held>();
                held->fill(entries);
                const auto one_held = [held](std::size_t i) {
                    return held->held[held->held.size() - 1 - i % held->held.size()];
                };
                return std::vector<event>{
                    {"get_and_its_answer", false,
                     [held](std::size_t) {
                         const std::uint32_t id = held->manager->getMessageID();
                         held->manager->get(request_of(id, true), held->requester);
                         held->manager->get_response(answer_of(id));
                     }},
                    {"post_and_its_answer", false,
                     [held](std::size_t) {
                         const std::uint32_t id = held->manager->getMessageID();
                         held->manager->post(request_of(id, false), held->requester);
                         held->manager->post_response(answer_of(id));
                     }},
                    // A repair's GET answered, and the next range asked under the same id.
                    {"answer_of_one_held_and_ask_again", false,
                     [held, one_held](std::size_t i) {
                         const std::uint32_t id = one_held(i);
                         held->manager->get_response(answer_of(id));
                         held->manager->get(request_of(id, true), held->requester);
                     }},
                    {"answer_that_matches_none", false,
                     [held](std::size_t i) {
                         held->manager->get_response(answer_of(static_cast<std::uint32_t>(1'000'000'000 + i)));
                     }},
                    {"refused_request", false,
                     [held](std::size_t) {
                         const std::uint32_t id = held->client.refused = held->manager->getMessageID();
                         held->manager->get(request_of(id, true), held->requester);
                         held->loop->run();
                     }},
                    // The stop of the middleware: every request held is ended, those into files kept for their late
                    // answers.
                    {"stop_ends_every_request", true, [held](std::size_t) { held->manager->end_requests(); },
                     [held, entries](std::size_t) { held->fill(entries); }},
                };
            }};
}

OZU_HELD_SUBJECT(http_client, http_client_subject);

} // namespace
} // namespace ozu::bench::held
