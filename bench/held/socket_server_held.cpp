// The app socket server, holding as many connections as it serves at once, each with an app registered for the
// network gateway's notices: a request of one app among them all and its answer, a connection that registers and
// closes, a notice for one app, and a notice that every app hears, against every connection held. Beside it, the
// server's sweep of every connection's deadlines, once a second on the timer manager's loop, which names them all. And
// a connect, and a request, of one app beside the descriptors that the rest of the process holds, and a new
// connection's first loan of descriptors, or its first refused text, beside them. And an app's list of the files it
// captured, against the files listed.
#include "bench/held/held.h"
#include "frontend/ozu_socket_server/server/app_registry.h"
#include "frontend/ozu_socket_server/server/ozs_manager.h"
#include "frontend/ozu_socket_server/server/transport_connection.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/ozu_socket_server/app_client.h"
#include "tests/support/ozu_socket_server/fake_facades.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace ozu::bench::held {
namespace {

std::string app_name(std::size_t n)
{
    return "app" + std::to_string(n);
}

struct socket_held
{
    socket_held()
    {
        test::hand_out(manager, facades);
        manager.message_to_application = [](const std::string&) {};
        server = std::make_shared<adp::ozs_manager>(&manager, &reports);
        server->init();
        server->start({});
        port = server->getPortNumber();
    }
    ~socket_held()
    {
        clients.clear();
        server->shutdown();
    }

    /// Connects `count` apps, each registered for the network gateway's notices.
    void connect(std::size_t count)
    {
        for (std::size_t n = 0; n < count; ++n) {
            clients.push_back(std::make_unique<test::app_client>(port));
            ask(*clients.back(), 37, app_name(n));
        }
    }

    /// The typeId of the answer to the request; the information request (52) is answered with 53 and then 30.
    static int ask(test::app_client& client, int typeId, const std::string& app)
    {
        client.send(test::app_client::request(typeId, app));
        const auto reply = client.receive();
        const int answer = reply ? (*reply)["message"]["header"]["typeId"].asInt() : -1;
        if (typeId == 52 && answer == 53 && !client.receive_type(30))
            return -1;
        return answer;
    }

    test::fake_params_manager params;
    std::shared_ptr<test::fake_facades> facades = std::make_shared<test::fake_facades>();
    test::fake_component_access manager;
    test::recording_component_callback reports;
    std::shared_ptr<adp::ozs_manager> server;
    std::uint16_t port = 0;
    std::vector<std::unique_ptr<test::app_client>> clients;
};

subject socket_server_subject()
{
    subject s;
    // One place is left for the connection that comes and goes.
    s.bound = adp::max_clients - 1;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<socket_held>();
        held->connect(entries);
        return std::vector<event>{
            {"request_of_one_app", false,
             [held, entries](std::size_t i) {
                 socket_held::ask(*held->clients[i % entries], 52, app_name(i % entries));
             }},
            {"notice_to_one_app", false,
             [held, entries](std::size_t i) {
                 const std::size_t n = i % entries;
                 held->facades->network_callback()->broadcast_coverage_notification(app_name(n), 0, 1, "");
                 held->clients[n]->receive_type(24);
             }},
            {"notice_to_every_app", true,
             [held, entries](std::size_t) {
                 const auto callback = held->facades->network_callback();
                 for (std::size_t n = 0; n < entries; ++n)
                     callback->broadcast_coverage_notification(app_name(n), 0, 1, "");
                 for (std::size_t n = 0; n < entries; ++n)
                     held->clients[n]->receive_type(24);
             }},
            {"connect_register_close", false,
             [held, entries](std::size_t i) {
                 {
                     test::app_client client(held->port);
                     socket_held::ask(client, 37, "late" + std::to_string(i));
                 }
                 benchmark::DoNotOptimize(
                     test::wait_until([&] { return held->server->connection_count() == entries; }));
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(socket_server_connections, socket_server_subject);

/// Every connection that the server serves, bar one, holding as many app instances as a connection may, each
/// registered for the network gateway's notices: a request of one app instance and a notice to one, an app instance
/// registered on one connection and deregistered, and a new connection that registers and closes, against every app
/// instance held. The last connection keeps a place free for the one registered in turn.
subject socket_server_apps_subject()
{
    subject s;
    s.bound = (adp::max_clients - 1) * adp::app_registry::max_apps_per_connection - 1;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<socket_held>();
        const std::size_t connections = std::min<std::size_t>(adp::max_clients - 1, entries);
        for (std::size_t c = 0; c < connections; ++c)
            held->clients.push_back(std::make_unique<test::app_client>(held->port));
        // App instance `n` on connection `n % connections`: each connection's registrations go out together and
        // are answered in turn.
        for (std::size_t c = 0; c < connections; ++c) {
            std::size_t sent = 0;
            for (std::size_t n = c; n < entries; n += connections, ++sent)
                held->clients[c]->send(test::app_client::request(37, app_name(n)));
            for (; sent > 0; --sent)
                if (!held->clients[c]->receive_type(30))
                    std::abort();
        }
        const auto client_of = [held, connections](std::size_t n) -> test::app_client& {
            return *held->clients[n % connections];
        };
        return std::vector<event>{
            {"request_of_one_app", false,
             [client_of, entries](std::size_t i) {
                 const std::size_t n = i * 7 % entries;
                 socket_held::ask(client_of(n), 52, app_name(n));
             }},
            {"notice_to_one_app", false,
             [held, client_of, entries](std::size_t i) {
                 const std::size_t n = i * 11 % entries;
                 held->facades->network_callback()->broadcast_coverage_notification(app_name(n), 0, 1, "");
                 client_of(n).receive_type(24);
             }},
            // On the connection that the fill left a place on; the information request after it is answered once
            // the deregistration has been taken.
            {"register_and_deregister_one_app", false,
             [client_of, entries, connections](std::size_t i) {
                 test::app_client& client = client_of(entries);
                 const std::string app = "late" + std::to_string(i);
                 socket_held::ask(client, 37, app);
                 client.send(test::app_client::request(38, app));
                 client.send(test::app_client::request(52, app_name(entries - connections)));
                 if (!client.receive_type(53) || !client.receive_type(30))
                     std::abort();
             }},
            {"connect_register_close", false,
             [held, connections](std::size_t i) {
                 {
                     test::app_client client(held->port);
                     socket_held::ask(client, 37, "late_connection" + std::to_string(i));
                 }
                 benchmark::DoNotOptimize(
                     test::wait_until([&] { return held->server->connection_count() == connections; }));
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(socket_server_apps, socket_server_apps_subject);

/// A few apps' connections beside the descriptors that the rest of the process holds: lent pairs, stores, sockets.
struct descriptors_held
{
    explicit descriptors_held(std::size_t count)
    {
        const int spare = ::open("/dev/null", O_RDONLY);
        for (std::size_t n = 0; n < count && spare >= 0; ++n)
            if (const int fd = ::dup(spare); fd >= 0)
                fds.push_back(fd);
        if (spare >= 0)
            ::close(spare);
    }
    ~descriptors_held()
    {
        for (const int fd : fds)
            ::close(fd);
    }

    std::vector<int> fds;
    socket_held server;
};

/// Sends, over a new connection, a text of `app` with the body `body` that the reader refuses, then an information
/// request, and waits for the request's answer.
void refuse(const socket_held& server, const std::string& app, const std::string& body)
{
    test::app_client client(server.port);
    client.send(R"({"message":{"appInstanceId":")" + app + R"(","header":{"typeId":65},"body":{)" + body + "},,}}" +
                test::app_client::request(52, app));
    benchmark::DoNotOptimize(client.receive_type(30));
}

subject socket_server_descriptors_subject()
{
    subject s;
    // Two descriptors for each of a day's lent pairs, and what the stores and sockets keep open beside them.
    s.bound = 8192;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<descriptors_held>(entries);
        constexpr std::size_t apps = 4;
        held->server.connect(apps);
        const auto wait_for_close = [held, apps] {
            benchmark::DoNotOptimize(test::wait_until([&] { return held->server.server->connection_count() == apps; }));
        };
        return std::vector<event>{
            {"connect_register_close", false,
             [held, wait_for_close](std::size_t i) {
                 {
                     test::app_client client(held->server.port);
                     socket_held::ask(client, 37, "late" + std::to_string(i));
                 }
                 wait_for_close();
             }},
            {"request_of_one_app", false,
             [held, apps](std::size_t i) {
                 socket_held::ask(*held->server.clients[i % apps], 52, app_name(i % apps));
             }},
            // A new connection of this process that registers and lends (nothing), and is answered.
            {"first_loan_of_a_new_connection", false,
             [held, wait_for_close](std::size_t i) {
                 {
                     test::app_client client(held->server.port);
                     const std::string app = "late" + std::to_string(i);
                     socket_held::ask(client, 37, app);
                     Json::Value body;
                     body["serviceId"] = "svc";
                     client.send(test::app_client::request(65, app, body));
                     benchmark::DoNotOptimize(client.receive_type(30));
                 }
                 wait_for_close();
             }},
            // A new connection's text that the reader refuses, then a request: one that names no descriptor, and
            // one that may lend, which asks where the connection's peer is.
            {"refused_text_of_a_new_connection", false,
             [held, wait_for_close](std::size_t i) {
                 refuse(held->server, "late" + std::to_string(i), R"("freeList":[])");
                 wait_for_close();
             }},
            {"refused_loan_of_a_new_connection", false,
             [held, wait_for_close](std::size_t i) {
                 refuse(held->server, "late" + std::to_string(i), R"("freeList":[{"fileDescriptor":-1}])");
                 wait_for_close();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(socket_server_descriptors, socket_server_descriptors_subject);

/// The server under a clock that the benchmark moves, so that its sweep runs when the clock passes a second, on the
/// benchmark's thread.
struct swept_held
{
    test::manual_clock clock;
    socket_held server;
};

subject socket_server_sweep_subject()
{
    subject s;
    s.bound = adp::max_clients - 1;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<swept_held>();
        held->server.connect(entries);
        return std::vector<event>{
            {"sweep", true,
             [held, entries](std::size_t) {
                 held->clock.advance(std::chrono::seconds(1));
                 if (held->server.server->connection_count() != entries)
                     std::abort();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(socket_server_sweep, socket_server_sweep_subject);

/// One app's getCapturedFileList, against the files that it lists: the answer, far larger than the socket's buffers
/// once it names thousands of files, goes out through the transport's queue and its wait for the socket to take more.
subject socket_server_list_reply_subject()
{
    subject s;
    s.bound = 16384; // the files of a long day, listed to an app that comes back for them
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<socket_held>();
        for (std::size_t n = 0; n < entries; ++n)
            held->facades->captured_files.push_back(test::listed_file(n));
        held->clients.push_back(std::make_unique<test::app_client>(held->port));
        if (socket_held::ask(*held->clients[0], 3, "keeper") != 30)
            std::abort();
        return std::vector<event>{
            {"list_of_every_file", true,
             [held, entries](std::size_t) {
                 test::app_client& client = *held->clients[0];
                 client.send(test::app_client::request(11, "keeper"));
                 const auto reply = client.receive_type(29);
                 if (!reply || (*reply)["message"]["body"]["fileInfoMap"][0]["fileInfoList"].size() != entries)
                     std::abort();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(socket_server_list_reply, socket_server_list_reply_subject);

} // namespace
} // namespace ozu::bench::held
