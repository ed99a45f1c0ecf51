#include "manager/interface/component_ids.h"
#include "services/bc_dash_gateway/interface/bc_dash_gateway_interface.h"
#include "tests/support/bc_dash_gateway/recording_dash_callback.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/http_server/cut_off.h"
#include "tests/support/ozu_params/parameter_documents.h"
#include "tests/support/system/middleware.h"
#include "tools/broadcaster/announcement/announcement.h"
#include "tools/broadcaster/flute/multicast_sender.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

// Players of a broadcast DASH stream against the whole middleware's DASH server, with its real bounds: 20 s for a peer
// that takes nothing, and 64 KiB a second once an answer has gone on for 20 s. Each player reads by the wall clock at
// its pace, in bursts, with its receive buffer as the kernel sizes it, and keeps its requests in flight, for a minute
// past those first 20 s; every answer must come whole and the connection must never be cut. Beside them, one that
// stops reading is cut off.

namespace ozu::test {
namespace {

using clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint32_t tv_handle = 1;
/// How long the players read: the server's grace for a response, and a minute past it.
constexpr auto playing = 20s + 62s;
/// A player's step: it reads what it has earned, then waits for the next.
constexpr auto step = 100ms;

struct segment
{
    std::string name;
    std::string content;
};

/// Media segments of broadcast size: 1 to 6 s of video at 2 Mbit/s.
std::vector<segment> broadcast_segments()
{
    std::vector<segment> made;
    std::uint64_t number = 1;
    for (const std::uint64_t size : {256 * KiB, 384 * KiB, 512 * KiB, 768 * KiB, 1024 * KiB, 1536 * KiB}) {
        made.push_back({"segment-" + std::to_string(number) + ".m4s", broadcaster::sample_content(size, number)});
        ++number;
    }
    return made;
}

int connect_to(std::uint16_t port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket >= 0 && ::connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
        return socket;
    if (socket >= 0)
        ::close(socket);
    return -1;
}

std::uint16_t local_port(int socket)
{
    sockaddr_in own{};
    socklen_t length = sizeof own;
    return ::getsockname(socket, reinterpret_cast<sockaddr*>(&own), &length) == 0 ? ntohs(own.sin_port) : 0;
}

std::string get(const std::string& path)
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

/// The body of a GET answered 200, read whole on a connection of its own; empty otherwise.
std::string fetch(std::uint16_t port, const std::string& path)
{
    const int socket = connect_to(port);
    if (socket < 0)
        return {};
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const timeval limit{20, 0};
    std::string answer;
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0 &&
        ::send(socket, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[64 * KiB];
        for (ssize_t got; (got = ::recv(socket, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(socket);
    const std::size_t end = answer.find("\r\n\r\n");
    if (answer.rfind("HTTP/1.0 200 ", 0) != 0 || end == std::string::npos)
        return {};
    return answer.substr(end + 4);
}

/// The largest send and receive queues that the kernel showed for each connection of the server's port, by the
/// client's port, sampled every quarter of a second from /proc/net/tcp.
class queue_sampler
{
public:
    struct largest
    {
        std::uint64_t server_send = 0;    ///< bytes the server's socket held that the player had not acknowledged
        std::uint64_t player_receive = 0; ///< bytes the player's kernel held that the player had not read
    };

    explicit queue_sampler(std::uint16_t server_port) : _port(server_port), _thread([this] { run(); }) {}
    ~queue_sampler()
    {
        _stop = true;
        _thread.join();
    }

    largest of(std::uint16_t player_port) const
    {
        const std::lock_guard lock(_mutex);
        const auto found = _largest.find(player_port);
        return found == _largest.end() ? largest{} : found->second;
    }

private:
    void run()
    {
        while (!_stop) {
            sample();
            std::this_thread::sleep_for(250ms);
        }
    }

    void sample()
    {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            const auto port_of = [](const std::string& address) {
                return static_cast<std::uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
            };
            const std::size_t colon = queues.find(':');
            if (colon == std::string::npos || local.find(':') == std::string::npos ||
                remote.find(':') == std::string::npos)
                continue;
            const std::uint64_t send = std::stoull(queues.substr(0, colon), nullptr, 16);
            const std::uint64_t receive = std::stoull(queues.substr(colon + 1), nullptr, 16);
            const std::lock_guard lock(_mutex);
            if (port_of(local) == _port)
                _largest[port_of(remote)].server_send = std::max(_largest[port_of(remote)].server_send, send);
            else if (port_of(remote) == _port)
                _largest[port_of(local)].player_receive = std::max(_largest[port_of(local)].player_receive, receive);
        }
    }

    const std::uint16_t _port;
    mutable std::mutex _mutex;
    std::map<std::uint16_t, largest> _largest;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

/// A player on one connection to the DASH server. It asks for the segments in turn and keeps `in_flight` requests
/// pipelined: each answer read whole sends the next request. It reads by the wall clock, every `step`, what its rate
/// has earned since its start and it has not yet read: never ahead of the pace, and, when its thread was late, all it
/// fell behind at once, as a player's socket drains in bursts. One given `stops_after` reads that many bytes and then
/// nothing more, but watches whether its connection ends.
class player
{
public:
    static constexpr std::uint64_t never = ~0ULL;

    player(std::string name, std::uint16_t port, std::string base, const std::vector<segment>& segments,
           std::uint64_t rate, std::size_t in_flight, std::uint64_t stops_after = never)
        : name(std::move(name)),
          rate(rate),
          in_flight(in_flight),
          _base(std::move(base)),
          _segments(segments),
          _stops_after(stops_after),
          _socket(connect_to(port)),
          _port(local_port(_socket))
    {}
    player(const player&) = delete;
    player& operator=(const player&) = delete;
    ~player()
    {
        if (_socket >= 0)
            ::close(_socket);
    }

    /// Plays until `until`, or until its connection ends. On its own thread.
    void play(clock::time_point until)
    {
        _start = clock::now();
        if (_socket < 0) {
            ended = "no connection";
            return;
        }
        for (std::size_t i = 0; i < in_flight; ++i)
            ask();
        auto next = _start;
        while (ended.empty() && clock::now() < until) {
            const auto now = clock::now();
            const auto earned = static_cast<std::uint64_t>(static_cast<double>(rate) *
                                                           std::chrono::duration<double>(now - _start).count());
            const std::uint64_t wanted = std::min(earned, _stops_after);
            lag = std::max(lag, wanted > taken ? wanted - taken : 0);
            if (wanted > taken)
                read(wanted - taken);
            else if (taken >= _stops_after)
                watch();
            next += step;
            if (next < clock::now())
                next = clock::now() + step;
            std::this_thread::sleep_until(next);
        }
        seconds = std::chrono::duration<double>((ended.empty() ? clock::now() : _ended_at) - _start).count();
    }

    /// Seconds from the start to the end of the connection, once it has ended.
    double ended_after() const { return std::chrono::duration<double>(_ended_at - _start).count(); }
    std::uint16_t port() const { return _port; }

    const std::string name;
    const std::uint64_t rate;
    const std::size_t in_flight;

    // The figures, once `play` has returned.
    std::uint64_t taken = 0; ///< bytes read, headers included
    std::uint64_t body_bytes = 0;
    std::size_t answers = 0; ///< whole, 200 and byte for byte the segment asked for
    std::size_t wrong = 0;   ///< answers that were not
    std::uint64_t lag = 0;   ///< the most it was ever behind its pace at a step, in bytes
    std::string ended;       ///< how its connection ended, if it did before the player was done
    double seconds = 0;

private:
    void ask()
    {
        const std::string request = get(_base + _segments[_asked % _segments.size()].name);
        ++_asked;
        if (::send(_socket, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            end("a request could not be sent: " + std::string(std::strerror(errno)));
    }

    void read(std::uint64_t allowed)
    {
        char buffer[64 * KiB];
        while (allowed > 0 && ended.empty()) {
            const ssize_t got = ::recv(_socket, buffer, std::min<std::uint64_t>(allowed, sizeof buffer), MSG_DONTWAIT);
            if (got == 0)
                return end("closed by the server");
            if (got < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    end(errno == ECONNRESET ? "reset by the server" : std::strerror(errno));
                return;
            }
            taken += static_cast<std::uint64_t>(got);
            allowed -= static_cast<std::uint64_t>(got);
            take({buffer, static_cast<std::size_t>(got)});
        }
    }

    /// Without reading: an error or a hang-up shows that the server gave the connection up.
    void watch()
    {
        pollfd watched{_socket, 0, 0};
        if (::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLERR | POLLHUP)) != 0)
            end("cut off");
    }

    void end(const std::string& how)
    {
        ended = how;
        _ended_at = clock::now();
    }

    /// Follows the answers through the bytes read: a head, then as many bytes of body as it announced.
    void take(std::string_view bytes)
    {
        while (!bytes.empty()) {
            if (!_in_body) {
                const std::size_t before = _head.size();
                _head.append(bytes);
                const std::size_t end = _head.find("\r\n\r\n");
                if (end == std::string::npos)
                    return;
                bytes.remove_prefix(end + 4 - before);
                _head.resize(end + 4);
                begin_body();
                _head.clear();
                continue;
            }
            const std::string& expected = _segments[_answered % _segments.size()].content;
            const std::size_t count = std::min<std::size_t>(bytes.size(), _length - _at);
            if (_length != expected.size() || expected.compare(_at, count, bytes.data(), count) != 0)
                _whole = false;
            _at += count;
            body_bytes += count;
            bytes.remove_prefix(count);
            if (_at == _length)
                finish_answer();
        }
    }

    void begin_body()
    {
        const std::string length_field = "Content-Length: ";
        const std::size_t at = _head.find(length_field);
        _length = at == std::string::npos ? 0 : std::stoull(_head.substr(at + length_field.size()));
        _whole = _head.rfind("HTTP/1.0 200 OK\r\n", 0) == 0 && at != std::string::npos;
        _at = 0;
        _in_body = true;
        if (_length == 0)
            finish_answer();
    }

    void finish_answer()
    {
        ++(_whole ? answers : wrong);
        ++_answered;
        _in_body = false;
        ask();
    }

    const std::string _base;
    const std::vector<segment>& _segments;
    const std::uint64_t _stops_after;
    const int _socket;
    const std::uint16_t _port;
    clock::time_point _start{};
    clock::time_point _ended_at{};
    std::size_t _asked = 0;
    std::size_t _answered = 0;
    std::string _head;
    bool _in_body = false;
    bool _whole = true;
    std::uint64_t _length = 0;
    std::uint64_t _at = 0;
};

TEST(pace, players_at_the_pace_with_requests_in_flight_get_every_answer_whole_and_one_that_stops_is_cut_off)
{
    middleware ozu;
    broadcaster::service tv = broadcaster::dash_service("tv", 1);
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({tv})));
    // The segments stay for the whole run: what is at stake is how they are sent, not how long they are kept.
    ozu.set_debug_params(element("DASHSegmentTTL", "PT1H"));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();
    const auto gateway = std::dynamic_pointer_cast<bc_dash_gateway_interface>(
        ozu.manager().getGivenOZUComponent(DASH_GATEWAY_COMPONENT));
    ASSERT_TRUE(gateway);
    const auto told = std::make_shared<recording_dash_callback>();
    gateway->registerDashService("player", told, "1.9.0");
    gateway->startService("player", tv_handle);
    ozu.settle();
    const auto port = static_cast<std::uint16_t>(ozu.manager().getDASHHTTPServerListeningPort());
    const std::string base = "/service_1/example.com/tv/";

    const std::vector<segment> segments = broadcast_segments();
    {
        broadcaster::flute_session air;
        air.tsi = tv.session.tsi;
        air.fdt.instance_id = 1;
        std::uint64_t toi = 1;
        for (const segment& sent : segments) {
            air.objects.push_back({toi++, tv.base_uri + sent.name, sent.content, {broadcaster::fec_scheme::raptorq}});
            air.objects.back().content_type = "video/mp4";
        }
        const broadcaster::carousel on_air(air, tv.session.group, tv.session.port, 40'000'000);
        ASSERT_TRUE(wait_until(
            [&] {
                return std::all_of(segments.begin(), segments.end(),
                                   [&](const segment& one) { return fetch(port, base + one.name) == one.content; });
            },
            120s))
            << "the segments did not come over the air";
    }

    capturing_log log(log_tag::ozu_http, csw::logging::level::error);
    std::vector<std::unique_ptr<player>> players;
    for (const std::uint64_t rate : {64 * KiB, 96 * KiB, 160 * KiB}) {
        for (const std::size_t in_flight : {2, 20})
            players.push_back(std::make_unique<player>(std::to_string(rate / KiB) + " KiB/s, " +
                                                           std::to_string(in_flight) + " in flight",
                                                       port, base, segments, rate, in_flight));
    }
    players.push_back(
        std::make_unique<player>("stops after 64 KiB, 20 in flight", port, base, segments, 64 * KiB, 20, 64 * KiB));
    const queue_sampler queues(port);
    const auto until = clock::now() + playing;
    std::vector<std::thread> threads;
    for (const auto& one : players)
        threads.emplace_back([&one, until] { one->play(until); });
    for (std::thread& thread : threads)
        thread.join();

    for (const auto& one : players) {
        const auto largest = queues.of(one->port());
        std::cout << one->name << ": " << one->taken << " bytes (" << one->body_bytes << " of bodies, " << one->answers
                  << " answers whole, " << one->wrong << " not) in " << one->seconds << " s, at most " << one->lag
                  << " bytes behind its pace; the server's send queue held at most " << largest.server_send
                  << " bytes, the player's receive queue " << largest.player_receive
                  << (one->ended.empty() ? "" : "; " + one->ended) << std::endl;
    }
    const std::unique_ptr<player> stopping = std::move(players.back());
    players.pop_back();
    for (const auto& one : players) {
        SCOPED_TRACE(one->name);
        EXPECT_EQ(one->ended, "") << "after " << one->seconds << " s and " << one->taken << " bytes";
        EXPECT_EQ(one->wrong, 0u);
        // How far the run came: a machine too slow to let a player keep its pace fails short.
        const auto paced = static_cast<std::uint64_t>(static_cast<double>(one->rate) *
                                                      std::chrono::duration<double>(playing).count() * 0.9);
        EXPECT_GE(one->taken, paced);
        EXPECT_GE(one->answers, 3u);
    }
    // It took its last bytes within its first second or two. The server gives a peer 20 s to take something, and
    // looks at it at least once a second meanwhile.
    EXPECT_EQ(stopping->ended, "cut off");
    EXPECT_GE(stopping->ended_after(), 20.0);
    EXPECT_LT(stopping->ended_after(), 30.0);
    // One line says why; whether it took nothing for the stall or too little for the rate is the kernel's timing.
    const auto cut = cut_off_lines(log.messages());
    EXPECT_EQ(cut.size(), 1u);
    for (const std::string& line : cut)
        EXPECT_TRUE(cut_off_for_its_pace(line, 20s, 64 * KiB)) << line;
    if (HasFailure()) {
        for (const std::string& line : log.messages())
            std::cout << "the server logged: " << line << std::endl;
    }

    gateway->stopService("player", tv_handle, true);
    gateway->deregisterDashService("player");
    ozu.settle();
    ozu.stop();
}

} // namespace
} // namespace ozu::test
