// The local HTTP server, as players keep their connections open to it: a persistent server whose pool holds one
// handler a connection, every connection kept open after its first answer, up to the 256 that the server's room and
// pool serve at most. Against them, a GET on one of the open connections, and the end of one connection with a new
// one in its place, answered in turn. The server works on threads of its own, whose processor time is counted with
// the client's; one handler is spare, so that a new connection never waits for a handler to come back to the pool.
//
// Beside it, the server's room full of connections that have sent nothing yet, as many as the pool has handlers, which
// the server thread watches until they ask or their time runs out: a new connection that asks beside them, answered
// and closed.
#include "bench/held/held.h"
#include "frontend/http_server/interface/http_server_controller.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/http_server/memory_store.h"
#include "tests/support/http_server/raw_client.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ozu::bench::held {
namespace {

constexpr char loopback[] = "127.0.0.1";
constexpr std::uint16_t first_port = 4300;
constexpr char request[] = "GET /segments/1.m4s HTTP/1.1\r\nHost: localhost\r\n\r\n";

struct server_held
{
    explicit server_held(std::size_t connections)
    {
        store.add("segments/1.m4s", std::string(1000, 's'));
        server = HTTPServer::iHTTPServerController::create(&store, &reports, first_port, 50, connections + 1, 1);
        server->init();
        if (!server->StartServer())
            throw std::runtime_error("the HTTP server did not start");
        server->GetProperty(HTTPServer::HTTP_SERVER_PROPERTY_LISTENING_PORT, port);
    }

    ~server_held()
    {
        clients.clear();
        server->StopServer();
    }

    /// A new connection, answered once.
    std::unique_ptr<test::raw_client> connect()
    {
        auto client = std::make_unique<test::raw_client>(loopback, static_cast<std::uint16_t>(port));
        ask(*client);
        return client;
    }

    static void ask(test::raw_client& client)
    {
        client.send(request);
        const auto answer = client.read_response();
        if (!answer || answer->body.size() != 1000)
            throw std::runtime_error("the HTTP server did not answer");
    }

    test::fake_params_manager params;
    test::memory_store store;
    test::recording_component_callback reports;
    std::shared_ptr<HTTPServer::iHTTPServerController> server;
    std::uint64_t port = 0;
    std::vector<std::unique_ptr<test::raw_client>> clients;
};

subject http_server_connections_subject()
{
    subject s;
    s.bound = 256;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<server_held>(entries);
        for (std::size_t n = 0; n < entries; ++n)
            held->clients.push_back(held->connect());
        return std::vector<event>{
            {"request_on_one_open_connection", false,
             [held, entries](std::size_t i) { server_held::ask(*held->clients[i * 7 % entries]); }},
            {"end_of_one_connection_and_a_new_one", false,
             [held, entries](std::size_t i) {
                 auto& client = held->clients[i * 11 % entries];
                 client.reset();
                 client = held->connect();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(http_server_connections, http_server_connections_subject);

subject http_server_room_subject()
{
    subject s;
    s.bound = 256;
    s.fill = [](std::size_t entries) {
        // The room holds as many as the pool: one more than the silent connections, for the one that asks.
        auto held = std::make_shared<server_held>(entries);
        for (std::size_t n = 0; n < entries; ++n)
            held->clients.push_back(
                std::make_unique<test::raw_client>(loopback, static_cast<std::uint16_t>(held->port)));
        return std::vector<event>{
            {"new_connection_beside_silent_ones", false, [held](std::size_t) { held->connect(); }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(http_server_room, http_server_room_subject);

} // namespace
} // namespace ozu::bench::held
