// A request and its reply through the app socket server, beside an echo of the same bytes through a bare server in
// the same run; 200 clients, one of which never reads; and a new app's registration right after forty apps each sent
// a burst of requests whose answers they never read.

#include "bench/figure.h"
#include "foundation/vkosal/debug.h"
#include "frontend/ozu_socket_server/server/ozs_manager.h"
#include "tests/support/foundation/tcp_table.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/ozu_socket_server/app_client.h"
#include "tests/support/ozu_socket_server/fake_facades.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

constexpr std::uint16_t echo_port = 6008;
constexpr double most_of_echo = 5.0;
constexpr int round_trips = 2000;
constexpr int clients = 200;
constexpr int established = 1; ///< the kernel's state of a connected socket
constexpr int deaf_apps = 40;
constexpr int deaf_burst = 1000;
constexpr int newcomer_trials = 20;
constexpr double newcomer_median_ms = 500;
constexpr double newcomer_worst_ms = 1000;

/// How long each of `count` round trips of `client` takes, in microseconds; empty when one fails.
template <typename RoundTrip>
std::vector<double> timed(int count, RoundTrip round_trip)
{
    std::vector<double> spans;
    for (int i = 0; i < count; ++i) {
        const auto begun = clock_type::now();
        if (!round_trip())
            return {};
        spans.push_back(std::chrono::duration<double, std::micro>(clock_type::now() - begun).count());
    }
    return spans;
}

double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

double highest(const std::vector<double>& values)
{
    return *std::max_element(values.begin(), values.end());
}

/// Writes back whatever one client sends, on a thread of its own.
class echo_server
{
public:
    echo_server()
    {
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const auto address = ozu::test::app_client::loopback_address(echo_port);
        _ready = ::bind(_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(_listener, 1) == 0;
        _thread = std::thread([this] { serve(); });
    }
    echo_server(const echo_server&) = delete;
    echo_server& operator=(const echo_server&) = delete;
    ~echo_server()
    {
        ::shutdown(_listener, SHUT_RDWR);
        ::close(_listener);
        _thread.join();
    }

    bool ready() const { return _ready; }

private:
    void serve()
    {
        const int connection = ::accept(_listener, nullptr, nullptr);
        if (connection < 0)
            return;
        const int on = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        char buffer[65536];
        for (;;) {
            const auto n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0 || ::send(connection, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                break;
        }
        ::close(connection);
    }

    int _listener = -1;
    bool _ready = false;
    std::thread _thread;
};

/// The socket server between fake facades.
struct server_under_test
{
    server_under_test()
    {
        // The base library's trace, which the middleware's configuration would set, stays out of the figures.
        vkosal_dbg_lib_init();
        vkosal_dbg_set_level(VKOSAL_MSG_TYPE_FATAL);
        ozu::test::hand_out(manager, facades);
        server = std::make_shared<adp::ozs_manager>(&manager, nullptr);
        server->init();
        server->start({});
    }
    server_under_test(const server_under_test&) = delete;
    server_under_test& operator=(const server_under_test&) = delete;
    ~server_under_test() { server->shutdown(); }

    /// A connection whose app has registered for DASH streaming; null when that failed.
    std::unique_ptr<ozu::test::app_client> registered(const std::string& app) const
    {
        auto client = std::make_unique<ozu::test::app_client>(server->getPortNumber());
        if (!client->connected() || !client->send(ozu::test::app_client::request(1, app)) || !client->receive_type(30))
            return nullptr;
        return client;
    }

    ozu::test::fake_params_manager params;
    std::shared_ptr<ozu::test::fake_facades> facades = std::make_shared<ozu::test::fake_facades>();
    ozu::test::fake_component_access manager;
    std::shared_ptr<adp::ozs_manager> server;
};

/// A start of a DASH service: carried out through the facade and answered with one reply.
std::string start_request(const std::string& app)
{
    Json::Value body;
    body["serviceHandle"] = 7;
    return ozu::test::app_client::request(6, app, body);
}

void request_against_echo(benchmark::State& state)
{
    for (auto _ : state) {
        const echo_server echo;
        server_under_test subject;
        ozu::test::app_client bare(echo_port);
        const auto app = subject.registered("app");
        if (!echo.ready() || !bare.connected() || !app)
            return state.SkipWithError("the servers did not start");
        const auto request = start_request("app");
        const auto echoed = timed(round_trips, [&] { return bare.send(request) && bare.receive().has_value(); });
        const auto answered = timed(round_trips, [&] { return app->send(request) && app->receive_type(30); });
        if (echoed.empty() || answered.empty())
            return state.SkipWithError("a round trip failed");
        const double ratio = median(answered) / median(echoed);
        state.counters["echo_us"] = median(echoed);
        state.counters["request_us"] = median(answered);
        state.counters["of_echo"] = ratio;
        ozu::bench::figure("app_socket/request_and_reply", median(answered), "us", median(echoed), "<=5x");
        if (ratio > most_of_echo)
            state.SkipWithError("a request takes more than five times an echo of its bytes");
    }
}
BENCHMARK(request_against_echo)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

/// The slowest round trip of each of the readers, in turn, while `flood` runs beside them.
std::vector<double> slowest_round_trips(std::vector<std::unique_ptr<ozu::test::app_client>>& readers)
{
    std::vector<double> slowest;
    for (int pass = 0; pass < 5; ++pass) {
        for (std::size_t i = 0; i < readers.size(); ++i) {
            const auto spans = timed(1, [&] {
                return readers[i]->send(start_request("app" + std::to_string(i))) && readers[i]->receive_type(30);
            });
            if (spans.empty())
                return {};
            slowest.push_back(spans.front());
        }
    }
    return slowest;
}

void one_client_never_reads(benchmark::State& state)
{
    for (auto _ : state) {
        server_under_test subject;
        std::vector<std::unique_ptr<ozu::test::app_client>> readers;
        for (int i = 0; i + 1 < clients; ++i)
            if (auto client = subject.registered("app" + std::to_string(i)))
                readers.push_back(std::move(client));
        const auto stuck = subject.registered("stuck");
        if (readers.size() + 1 != clients || !stuck)
            return state.SkipWithError("the clients did not connect");

        const auto calm = slowest_round_trips(readers);
        std::atomic<bool> flooding{true};
        std::int32_t notices = 0;
        std::thread flood([&] {
            const auto callback = subject.facades->dash_callback();
            for (; flooding; ++notices)
                callback->service_started("stuck", notices);
        });
        const auto stormy = slowest_round_trips(readers);
        flooding = false;
        flood.join();
        if (calm.empty() || stormy.empty())
            return state.SkipWithError("a round trip failed");
        state.counters["notices_to_stuck"] = notices;
        state.counters["calm_max_us"] = highest(calm);
        state.counters["flooded_median_us"] = median(stormy);
        state.counters["flooded_max_us"] = highest(stormy);
        // The limit below as a ratio: the baseline adds to the calm median a fifth of the millisecond allowed.
        ozu::bench::figure("app_socket/199_readers_beside_one_that_never_reads", median(stormy), "us",
                           median(calm) + 1000 / most_of_echo, "<=5x");
        // The stuck client costs the others no more than the flood's own work on a shared machine.
        if (median(stormy) > most_of_echo * median(calm) + 1000)
            state.SkipWithError("a client that never reads delays the others");
    }
}
BENCHMARK(one_client_never_reads)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

/// What the server's end of its connections holds that it has not read yet, in bytes (the namespace is the
/// benchmark's own).
std::uint64_t unread_at(std::uint16_t port)
{
    std::uint64_t unread = 0;
    for (const auto& socket : ozu::test::tcp_sockets())
        if (socket.local_port == port && socket.state == established)
            unread += socket.receive_queue;
    return unread;
}

/// Forty apps, each on a connection of its own, that register and send a burst of requests for the service list and
/// never read a reply. Closed with the object, with a reset for what they left unread.
class deaf_crowd
{
public:
    explicit deaf_crowd(std::uint16_t port)
    {
        for (int i = 0; i < deaf_apps; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const auto address = ozu::test::app_client::loopback_address(port);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
                ::close(fd);
                continue;
            }
            const std::string app = "com.example.deaf." + std::to_string(i);
            std::string burst = ozu::test::app_client::request(1, app);
            const std::string request = ozu::test::app_client::request(5, app);
            _request_size = request.size();
            for (int k = 0; k < deaf_burst; ++k)
                burst += request;
            _apps.push_back({fd, std::move(burst)});
        }
    }
    deaf_crowd(const deaf_crowd&) = delete;
    deaf_crowd& operator=(const deaf_crowd&) = delete;
    ~deaf_crowd()
    {
        for (const auto& app : _apps)
            ::close(app.fd);
    }

    bool connected() const { return _apps.size() == deaf_apps; }
    std::size_t request_size() const { return _request_size; }

    /// Hands every burst to the sockets, as fast as the server takes them; false when that takes past a minute.
    bool send_bursts()
    {
        const auto until = clock_type::now() + std::chrono::minutes(1);
        for (;;) {
            std::vector<pollfd> waiting;
            for (auto& app : _apps) {
                while (!app.pending.empty()) {
                    const auto n = ::send(app.fd, app.pending.data(), app.pending.size(), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    app.pending.erase(0, static_cast<std::size_t>(n));
                }
                if (!app.pending.empty())
                    waiting.push_back({app.fd, POLLOUT, 0});
            }
            if (waiting.empty())
                return true;
            if (clock_type::now() > until || ::poll(waiting.data(), waiting.size(), 100) < 0)
                return false;
        }
    }

private:
    struct app
    {
        int fd;
        std::string pending; ///< what is left of its burst
    };
    std::vector<app> _apps;
    std::size_t _request_size = 0;
};

/// A new app's wait for the answer to its registration, from its connect, in milliseconds; none when it fails.
std::optional<double> newcomer_registers(const server_under_test& subject)
{
    const auto begun = clock_type::now();
    if (!subject.registered("com.example.newcomer"))
        return std::nullopt;
    return std::chrono::duration<double, std::milli>(clock_type::now() - begun).count();
}

void newcomer_after_deaf_bursts(benchmark::State& state)
{
    std::vector<double> quiet, after_bursts, unread_requests;
    for (auto _ : state) {
        for (int trial = 0; trial < newcomer_trials; ++trial) {
            server_under_test subject;
            const auto span = newcomer_registers(subject);
            if (!span)
                return state.SkipWithError("a registration on a quiet server failed");
            quiet.push_back(*span);
        }
        for (int trial = 0; trial < newcomer_trials; ++trial) {
            server_under_test subject;
            deaf_crowd crowd(subject.server->getPortNumber());
            if (!crowd.connected() || !crowd.send_bursts())
                return state.SkipWithError("the deaf apps' bursts were not taken");
            const auto span = newcomer_registers(subject);
            if (!span)
                return state.SkipWithError("a new app was not answered after the bursts");
            after_bursts.push_back(*span);
            unread_requests.push_back(static_cast<double>(unread_at(subject.server->getPortNumber())) /
                                      static_cast<double>(crowd.request_size()));
        }
    }
    const double worst = highest(after_bursts);
    state.counters["quiet_median_ms"] = median(quiet);
    state.counters["median_ms"] = median(after_bursts);
    state.counters["worst_ms"] = worst;
    // Requests of the bursts that the server had not yet read when the new app's answer came: the new app did not
    // wait behind them.
    state.counters["requests_unread_at_answer"] = median(unread_requests);
    ozu::bench::figure("app_socket/register_after_40_deaf_bursts/median", median(after_bursts), "ms", median(quiet),
                       "<" + std::to_string(static_cast<int>(newcomer_median_ms)));
    ozu::bench::figure("app_socket/register_after_40_deaf_bursts/worst", worst, "ms", highest(quiet),
                       "<" + std::to_string(static_cast<int>(newcomer_worst_ms)));
    if (worst >= newcomer_worst_ms || median(after_bursts) >= newcomer_median_ms)
        state.SkipWithError("a new app waits too long behind the bursts of apps that never read");
}
BENCHMARK(newcomer_after_deaf_bursts)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
