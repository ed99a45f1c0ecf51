#include "frontend/ozu_socket_server/server/pryl_socket_interface.h"
#include "frontend/ozu_socket_server/server/transport_mgr.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/ozu_socket_server/recording_socket_events.h"
#include "tests/support/ozu_socket_server/tcp_test_client.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

/// A socket whose next look at its unacknowledged bytes is followed at once by `after_outq`: what its peer does
/// between two looks of the server's.
std::atomic<int> outq_fd{-1};
std::function<void()> after_outq;

} // namespace

// Every call of the process goes to the kernel as it is; only the look that the test waits for is followed.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list args;
    va_start(args, request);
    void* const argument = va_arg(args, void*);
    va_end(args);
    const int result = static_cast<int>(::syscall(SYS_ioctl, fd, request, argument));
    if (int expected = fd; request == SIOCOUTQ && fd >= 0 && outq_fd.compare_exchange_strong(expected, -1))
        after_outq();
    return result;
}

namespace adp {
namespace {

using namespace std::chrono_literals;
using ozu::test::thread_count;
using test::recording_socket_events;
using test::tcp_test_client;
using kind = recording_socket_events::kind;

constexpr std::uint16_t port = 5008;

/// A request as a client writes it.
std::string request(int type_id, const std::string& body_text = "x")
{
    return R"({"message":{"appInstanceId":"app","header":{"typeId":)" + std::to_string(type_id) +
           R"(},"body":{"text":")" + body_text + R"("}}})";
}

int type_id_of(const Json::Value& message)
{
    return message.isObject() ? message["message"]["header"]["typeId"].asInt() : 0;
}

std::vector<int> type_ids(const std::vector<recording_socket_events::event>& events)
{
    std::vector<int> ids;
    for (const auto& e : events)
        ids.push_back(e.what == kind::message    ? type_id_of(e.message)
                      : e.what == kind::teardown ? -1
                      : e.what == kind::unread   ? -2
                                                 : 0);
    return ids;
}

/// How many styled messages the stream holds whole, counted by their closing lines alone.
std::size_t styled_ends(const std::string& stream)
{
    std::size_t ends = 0;
    for (std::size_t at = stream.find("\n}\n"); at != std::string::npos; at = stream.find("\n}\n", at + 1))
        ++ends;
    return ends;
}

/// What the server writes is styled JSON, whose top level alone closes at the start of a line.
std::vector<Json::Value> split_styled(const std::string& stream)
{
    std::vector<Json::Value> messages;
    Json::Reader reader;
    std::size_t start = 0;
    for (std::size_t end = stream.find("\n}\n"); end != std::string::npos; end = stream.find("\n}\n", start)) {
        Json::Value value;
        EXPECT_TRUE(reader.parse(stream.substr(start, end + 3 - start), value));
        messages.push_back(value);
        start = end + 3;
    }
    EXPECT_EQ(start, stream.size()) << "every message whole";
    return messages;
}

Json::Value notice(int thread, int sequence, std::size_t size)
{
    Json::Value value;
    value["message"]["header"]["typeId"] = 22;
    value["message"]["body"]["thread"] = thread;
    value["message"]["body"]["sequence"] = sequence;
    value["message"]["body"]["filler"] = std::string(size, 'f');
    return value;
}

class pryl_server_socket_test : public ::testing::Test
{
protected:
    ~pryl_server_socket_test() override { server.shutdown(); }

    void start(std::uint16_t on = port) { ASSERT_TRUE(server.start(on, events)); }

    const std::shared_ptr<recording_socket_events> events = std::make_shared<recording_socket_events>();
    pryl_server_socket_interface server;
};

TEST_F(pryl_server_socket_test, before_start_sends_and_closes_nothing)
{
    EXPECT_FALSE(server.send_message(notice(0, 0, 1), 5));
    EXPECT_FALSE(server.close_client(5));
    EXPECT_EQ(server.get_local_address(5), "");
}

TEST_F(pryl_server_socket_test, a_failed_start_leaves_no_thread_and_the_next_port_serves)
{
    tcp_test_client blocker(1);
    const int occupied = ::socket(AF_INET, SOCK_STREAM, 0);
    // An earlier test's connection on this port may still linger in TIME_WAIT.
    const int reuse = 1;
    ASSERT_EQ(::setsockopt(occupied, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(occupied, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(occupied, 1), 0);

    const std::size_t threads = thread_count();
    EXPECT_FALSE(server.start(port, events));
    EXPECT_EQ(thread_count(), threads);

    start(port + 1);
    tcp_test_client client(port + 1);
    ASSERT_TRUE(client.connected());
    const std::uint32_t id = events->client();
    ASSERT_NE(id, 0U);
    EXPECT_EQ(events->events()[0].peer.to_string(), "127.0.0.1");
    EXPECT_EQ(server.get_local_address(id), "127.0.0.1");
    EXPECT_EQ(server.get_local_address(id + 1000), "");
    ::close(occupied);
}

TEST_F(pryl_server_socket_test, listens_on_the_loopback_address_alone)
{
    start();
    EXPECT_FALSE(tcp_test_client(port, "127.0.0.2").connected());
    EXPECT_TRUE(tcp_test_client(port, "127.0.0.1").connected());
}

TEST_F(pryl_server_socket_test, delivers_each_request_once_and_in_order)
{
    start();
    tcp_test_client client(port);
    const std::uint32_t id = events->client();
    client.write("123");
    ASSERT_TRUE(events->wait_for(kind::message, 1)) << "a bare number is delivered too";

    const std::string large = request(2, std::string(20000, 'L'));
    client.write(request(1) + large + request(3));
    ASSERT_TRUE(events->wait_for(kind::message, 4));
    client.write("not json at all");
    client.write(request(4));
    ASSERT_TRUE(events->wait_for(kind::message, 5));
    client.write(std::string(5000, '[') + std::string(5000, ']'));
    client.write(request(5));
    ASSERT_TRUE(events->wait_for(kind::message, 6));

    const auto seen = events->events_of(id);
    EXPECT_EQ(seen[1].message.asInt(), 123);
    // Each text that cannot be read is reported in its place.
    EXPECT_EQ(type_ids(seen), (std::vector<int>{0, 0, 1, 2, 3, -2, 4, -2, 5}));
    EXPECT_EQ(seen[3].message["message"]["body"]["text"].asString(), std::string(20000, 'L'));
}

TEST_F(pryl_server_socket_test, requests_followed_at_once_by_a_close_are_carried_out_first)
{
    start();
    for (int round = 0; round < 20; ++round) {
        tcp_test_client client(port);
        client.write(request(1) + request(2) + request(3, std::string(9000, 'z')));
        client.close();
    }
    ASSERT_TRUE(events->wait_for(kind::teardown, 20));
    for (std::size_t n = 0; n < 20; ++n) {
        // Descriptors are reused, so each connection's events run from its establishment to its teardown.
        const auto all = events->events();
        std::vector<recording_socket_events::event> one;
        std::size_t established = 0;
        for (const auto& e : all) {
            if (e.what == kind::established && established++ == n)
                one.push_back(e);
            else if (!one.empty() && one.back().what != kind::teardown && e.client_id == one[0].client_id)
                one.push_back(e);
        }
        EXPECT_EQ(type_ids(one), (std::vector<int>{0, 1, 2, 3, -1})) << n;
    }
}

TEST_F(pryl_server_socket_test, close_client_reports_the_teardown_before_it_returns)
{
    start();
    tcp_test_client client(port);
    const std::uint32_t id = events->client();
    ASSERT_NE(id, 0U);

    // The descriptor, which a new connection could take. The flag outlives this test's body, since the
    // transport's thread reports the teardown of the next connection after it has ended.
    const auto open_during_teardown = std::make_shared<std::atomic<bool>>(false);
    events->on_teardown = [open_during_teardown](std::uint32_t closed) {
        *open_during_teardown = ::fcntl(int(closed), F_GETFD) != -1;
    };
    EXPECT_TRUE(server.close_client(id));
    EXPECT_EQ(events->count(kind::teardown), 1U);
    EXPECT_TRUE(*open_during_teardown) << "the descriptor is let go after the report";
    EXPECT_TRUE(client.wait_closed());
    EXPECT_FALSE(server.close_client(id));
    EXPECT_FALSE(server.send_message(notice(0, 0, 1), id));
    EXPECT_EQ(events->count(kind::teardown), 1U);

    tcp_test_client next(port);
    ASSERT_NE(events->client(1), 0U) << "a new connection, perhaps with the same descriptor, is served afresh";
    next.write(request(7));
    ASSERT_TRUE(events->wait_for(kind::message));
    EXPECT_EQ(type_ids(events->events_of(events->client(1))).back(), 7);
}

TEST_F(pryl_server_socket_test, end_client_leaves_the_close_and_the_teardown_to_the_transports_thread)
{
    std::atomic<bool> on_the_callers_thread{true};
    const auto caller = std::this_thread::get_id();
    events->on_teardown = [&](std::uint32_t) { on_the_callers_thread = std::this_thread::get_id() == caller; };
    start();
    tcp_test_client client(port);
    const std::uint32_t id = events->client();
    ASSERT_NE(id, 0U);

    EXPECT_TRUE(server.end_client(id));
    ASSERT_TRUE(events->wait_for(kind::teardown));
    EXPECT_FALSE(on_the_callers_thread);
    EXPECT_EQ(events->count(kind::teardown), 1U);
    EXPECT_TRUE(client.wait_closed());
    EXPECT_FALSE(server.end_client(id));
}

TEST_F(pryl_server_socket_test, a_client_closed_while_its_messages_are_delivered_gets_no_more)
{
    start();
    events->on_message = [this](const Json::Value& message, std::uint32_t client_id) {
        if (type_id_of(message) == 2) {
            EXPECT_TRUE(server.close_client(client_id));
        }
    };
    tcp_test_client client(port);
    const std::uint32_t id = events->client();
    client.write(request(1) + request(2) + request(3));
    ASSERT_TRUE(events->wait_for(kind::teardown));
    EXPECT_TRUE(client.wait_closed());
    EXPECT_EQ(type_ids(events->events_of(id)), (std::vector<int>{0, 1, 2, -1}));
}

TEST_F(pryl_server_socket_test, a_client_that_closes_is_torn_down)
{
    std::atomic<bool> open_during_teardown{false};
    events->on_teardown = [&](std::uint32_t closed) { open_during_teardown = ::fcntl(int(closed), F_GETFD) != -1; };
    start();
    tcp_test_client client(port);
    const std::uint32_t id = events->client();
    client.reset();
    ASSERT_TRUE(events->wait_for(kind::teardown));
    EXPECT_TRUE(open_during_teardown);
    EXPECT_EQ(events->events().back().client_id, id);
    EXPECT_TRUE(ozu::test::wait_until([&] { return !server.send_message(notice(0, 0, 1), id); }));
}

TEST_F(pryl_server_socket_test, concurrent_sends_reach_a_slow_reader_whole_and_in_order)
{
    start();
    tcp_test_client client(port, "127.0.0.1", 4096);
    const std::uint32_t id = events->client();

    constexpr int senders = 4;
    constexpr int per_sender = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < senders; ++t) {
        threads.emplace_back([&, t] {
            for (int s = 0; s < per_sender; ++s)
                EXPECT_TRUE(server.send_message(notice(t, s, 1000 + 997 * s % 70000), id));
        });
    }
    for (std::thread& thread : threads)
        thread.join(); // before the client reads anything: no send waits for it

    const std::string stream = client.read_until([](const std::string& text) {
        std::size_t ends = 0;
        for (std::size_t at = text.find("\n}\n"); at != std::string::npos; at = text.find("\n}\n", at + 1))
            ++ends;
        return ends == senders * per_sender;
    });
    const std::vector<Json::Value> messages = split_styled(stream);
    ASSERT_EQ(messages.size(), std::size_t{senders * per_sender});
    std::vector<int> next(senders, 0);
    for (const Json::Value& m : messages) {
        const Json::Value& body = m["message"]["body"];
        const int t = body["thread"].asInt();
        EXPECT_EQ(body["sequence"].asInt(), next[t]++);
        EXPECT_EQ(body["filler"].asString().size(), 1000 + 997 * body["sequence"].asUInt() % 70000);
    }
}

/// How a client reads a large answer: all it can, or a slice at a time, well within the slow-client rule.
struct reader_pace
{
    const char* name;
    std::size_t slice;                 ///< bytes a read takes at most
    std::chrono::milliseconds pause;   ///< between two reads
    std::chrono::milliseconds limit;   ///< for the whole answer
    bool answered_on_transport_thread; ///< sent while the request is delivered, as a manager answers it
};

/// Reads from the client, at its pace, until a whole message has come or `limit` has passed.
std::string read_paced(tcp_test_client& client, const reader_pace& pace)
{
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + pace.limit;
    std::vector<char> buffer(pace.slice);
    const auto whole = [&] { return received.size() > 3 && received.compare(received.size() - 3, 3, "\n}\n") == 0; };
    while (!whole() && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{client.fd(), POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(client.fd(), buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        received.append(buffer.data(), static_cast<std::size_t>(n));
        std::this_thread::sleep_for(pace.pause);
    }
    return received;
}

TEST_F(pryl_server_socket_test, an_answer_far_larger_than_the_socket_buffers_reaches_its_reader_whole)
{
    const reader_pace paces[] = {
        {"full speed", 1 << 16, 0ms, 1s, false},
        {"full speed, answered on the transport's thread", 1 << 16, 0ms, 1s, true},
        {"slowly", 16 << 10, 2ms, 20s, false},
    };
    constexpr std::size_t filler = 4 << 20;
    std::atomic<std::uint32_t> answer_to{0};
    events->on_message = [&](const Json::Value&, std::uint32_t client_id) {
        if (client_id == answer_to) {
            EXPECT_TRUE(server.send_message(notice(2, 2, filler), client_id));
        }
    };
    start();
    for (std::size_t n = 0; n < std::size(paces); ++n) {
        const reader_pace& pace = paces[n];
        SCOPED_TRACE(pace.name);
        tcp_test_client client(port);
        const std::uint32_t id = events->client(n);
        ASSERT_NE(id, 0U);
        const auto begun = std::chrono::steady_clock::now();
        if (pace.answered_on_transport_thread) {
            answer_to = id;
            client.write(request(5));
        } else {
            ASSERT_TRUE(server.send_message(notice(2, 2, filler), id));
        }
        const std::string received = read_paced(client, pace);
        const auto took = std::chrono::steady_clock::now() - begun;
        EXPECT_LT(took, pace.limit);
        const std::vector<Json::Value> got = split_styled(received);
        ASSERT_EQ(got.size(), 1U) << received.size() << " bytes came";
        EXPECT_EQ(got[0]["message"]["body"]["filler"].asString(), std::string(filler, 'f'));
        EXPECT_EQ(events->count(kind::teardown), n) << "the reader is not shed";
        client.reset();
        ASSERT_TRUE(events->wait_for(kind::teardown, n + 1));
    }
}

TEST_F(pryl_server_socket_test, what_is_sent_while_a_large_answer_is_half_written_follows_it_whole_and_in_order)
{
    start();
    constexpr std::size_t large = 4 << 20;
    // The second first answer, a list of tens of thousands of files, is longer than what a client may leave waiting
    // behind the message being written to it.
    const std::size_t firsts[] = {large, 12 << 20};
    for (std::size_t c = 0; c < std::size(firsts); ++c) {
        const std::size_t first = firsts[c];
        SCOPED_TRACE(first);
        tcp_test_client client(port);
        const std::uint32_t id = events->client(c);
        ASSERT_TRUE(server.send_message(notice(0, 0, first), id));
        // Notices from two threads, and a second large answer, while the first waits for the socket.
        std::vector<std::thread> senders;
        for (int t = 1; t <= 2; ++t)
            senders.emplace_back([&, t] {
                for (int s = 0; s < 20; ++s)
                    EXPECT_TRUE(server.send_message(notice(t, s, 100), id));
            });
        for (std::thread& sender : senders)
            sender.join();
        ASSERT_TRUE(server.send_message(notice(0, 1, large), id));

        const std::vector<Json::Value> got =
            split_styled(client.read_until([](const std::string& text) { return styled_ends(text) == 42; }, 10s));
        ASSERT_EQ(got.size(), 42U);
        EXPECT_EQ(got.front()["message"]["body"]["filler"].asString().size(), first);
        EXPECT_EQ(got.back()["message"]["body"]["filler"].asString().size(), large);
        std::vector<int> next(3, 0);
        for (const Json::Value& message : got) {
            const Json::Value& body = message["message"]["body"];
            EXPECT_EQ(body["sequence"].asInt(), next[body["thread"].asInt()]++);
        }
        EXPECT_EQ(events->count(kind::teardown), c) << "the reader is not shed";
        client.reset();
        ASSERT_TRUE(events->wait_for(kind::teardown, c + 1));
    }

    // Behind a long answer, what waits is still bounded: a client that reads nothing is closed once that passes it.
    tcp_test_client deaf(port, "127.0.0.1", 4096);
    const std::uint32_t deaf_id = events->client(std::size(firsts));
    ASSERT_TRUE(server.send_message(notice(1, 0, 12 << 20), deaf_id));
    EXPECT_TRUE(server.send_message(notice(1, 1, large), deaf_id));
    EXPECT_FALSE(server.send_message(notice(1, 2, 5 << 20), deaf_id));
    ASSERT_TRUE(events->wait_for(kind::teardown, std::size(firsts) + 1));
    EXPECT_EQ(events->events_of(deaf_id).back().what, kind::teardown);
}

TEST_F(pryl_server_socket_test, a_client_that_goes_while_its_answers_are_half_written_leaves_nothing_queued)
{
    start();
    // Together past the bound of all clients' queues, had what each left unsent stayed counted.
    constexpr std::size_t large = 7 << 20;
    constexpr std::size_t leaving_clients = 24;
    for (std::size_t n = 0; n < leaving_clients; ++n) {
        tcp_test_client leaving(port, "127.0.0.1", 4096);
        const std::uint32_t id = events->client(n);
        ASSERT_TRUE(server.send_message(notice(0, 0, large), id));
        ASSERT_TRUE(server.send_message(notice(0, 1, 100), id));
        leaving.read_until([](const std::string& text) { return !text.empty(); });
        leaving.reset();
        ASSERT_TRUE(events->wait_for(kind::teardown, n + 1));
    }
    // A client that is behind may queue up to its own bound.
    tcp_test_client behind(port, "127.0.0.1", 4096);
    const std::uint32_t id = events->client(leaving_clients);
    for (int n = 0; n < 7; ++n)
        EXPECT_TRUE(server.send_message(notice(1, n, 1 << 20), id)) << n;
    EXPECT_EQ(events->count(kind::teardown), leaving_clients);
}

TEST_F(pryl_server_socket_test, each_message_taken_that_never_left_whole_is_reported_once_before_the_teardown)
{
    start();
    std::mutex mutex;
    std::vector<std::string> dropped; ///< each with the teardowns already reported when it was
    const auto styled = [](const Json::Value& value) { return std::make_shared<std::string>(value.toStyledString()); };
    const auto report = [&](std::string name) {
        return [&, name] {
            const std::lock_guard lock(mutex);
            dropped.push_back(name + " " + std::to_string(events->count(kind::teardown)));
        };
    };
    tcp_test_client leaving(port, "127.0.0.1", 4096);
    const std::uint32_t id = events->client(0);
    // The first leaves at once; the second, far larger than the buffers, is cut short; the third waits behind it.
    ASSERT_TRUE(server.send_styled(styled(notice(0, 0, 100)), id, report("whole")));
    ASSERT_TRUE(server.send_styled(styled(notice(0, 1, 7 << 20)), id, report("cut short")));
    ASSERT_TRUE(server.send_styled(styled(notice(0, 2, 100)), id, report("waiting")));
    leaving.read_until([](const std::string& text) { return !text.empty(); });
    leaving.reset();
    ASSERT_TRUE(events->wait_for(kind::teardown, 1));
    // Refused, as the connection has gone: the answer tells it, and no report.
    EXPECT_FALSE(server.send_styled(styled(notice(0, 3, 100)), id, report("refused")));
    {
        const std::lock_guard lock(mutex);
        EXPECT_THAT(dropped, ::testing::ElementsAre("cut short 0", "waiting 0"));
    }

    // The middleware's stop reports what it cuts short or leaves waiting, with no teardown, and only that: what the
    // socket took whole still goes out as the descriptor closes.
    tcp_test_client staying(port, "127.0.0.1", 4096);
    const std::uint32_t other = events->client(1);
    ASSERT_TRUE(server.send_styled(styled(notice(1, 0, 100)), other, report("whole at the stop")));
    ASSERT_TRUE(server.send_styled(styled(notice(1, 1, 7 << 20)), other, report("cut short at the stop")));
    ASSERT_TRUE(server.send_styled(styled(notice(1, 2, 100)), other, report("waiting at the stop")));
    staying.read_until([](const std::string& text) { return !text.empty(); });
    server.shutdown();
    const std::lock_guard lock(mutex);
    EXPECT_THAT(dropped,
                ::testing::ElementsAre("cut short 0", "waiting 0", "cut short at the stop 1", "waiting at the stop 1"));
}

/// The reports of the messages that never reached their peer, by name, from any thread.
class dropped_reports
{
public:
    transport_mgr::dropped_report operator()(std::string name)
    {
        return [this, name = std::move(name)] {
            const std::lock_guard lock(_mutex);
            _names.push_back(name);
        };
    }

    std::vector<std::string> names() const
    {
        const std::lock_guard lock(_mutex);
        return _names;
    }

private:
    mutable std::mutex _mutex;
    std::vector<std::string> _names;
};

csw::base::shared_ptr<std::string> styled(const Json::Value& value)
{
    return std::make_shared<std::string>(value.toStyledString());
}

TEST_F(pryl_server_socket_test, a_reset_for_not_reading_reports_what_the_socket_took_whole_and_the_peer_never_had)
{
    start();
    dropped_reports report;
    tcp_test_client deaf(port, "127.0.0.1", 4096);
    const std::uint32_t id = events->client(0);
    ASSERT_TRUE(server.send_styled(styled(notice(0, 0, 100)), id, report("read")));
    deaf.read_until([](const std::string& text) { return styled_ends(text) == 1; });
    // Within what the server's socket takes at once, past what the peer, which reads nothing more, lets in.
    ASSERT_TRUE(server.send_styled(styled(notice(0, 1, 12000)), id, report("held in the socket")));
    ASSERT_TRUE(server.send_styled(styled(notice(0, 2, 7 << 20)), id, report("cut short")));
    // Past the queue's bound: refused, and the client is reset, which drops what its socket holds.
    EXPECT_FALSE(server.send_styled(styled(notice(0, 3, 9 << 20)), id, report("refused")));
    ASSERT_TRUE(events->wait_for(kind::teardown, 1));
    EXPECT_THAT(report.names(), ::testing::ElementsAre("held in the socket", "cut short"));
}

/// A deaf client, which reads its first notice and then nothing, and another client, whose message then holds the
/// transport's thread in the test's `on_message` until the gate opens, at the latest as the test ends.
struct held_transport
{
    void connect(pryl_server_socket_interface& server, recording_socket_events& events)
    {
        deaf = std::make_unique<tcp_test_client>(port, "127.0.0.1", 4096);
        id = events.client(0);
        holding = std::make_unique<tcp_test_client>(port);
        ASSERT_NE(events.client(1), 0U);
        ASSERT_TRUE(server.send_styled(styled(notice(0, 0, 100)), id, report("read")));
        deaf->read_until([](const std::string& text) { return styled_ends(text) == 1; });
        holding->write(request(9));
        ASSERT_TRUE(events.wait_for(kind::message));
    }

    void open() { open_gate.reset(); }

    /// Holds the transport's thread in the other client's message, starts the server and connects the two, then
    /// sends the deaf client a notice that it cannot take whole, which its socket then holds.
    void hold_a_notice(pryl_server_socket_interface& server, const std::shared_ptr<recording_socket_events>& events)
    {
        events->on_message = [held = opened](const Json::Value&, std::uint32_t) { held.wait(); };
        ASSERT_TRUE(server.start(port, events));
        ASSERT_NO_FATAL_FAILURE(connect(server, *events));
        ASSERT_TRUE(server.send_styled(styled(notice(0, 1, 12000)), id, report("held in the socket")));
    }

    std::promise<void> gate;
    const std::shared_future<void> opened = gate.get_future().share();
    dropped_reports report;
    std::unique_ptr<std::promise<void>, void (*)(std::promise<void>*)> open_gate{
        &gate, [](std::promise<void>* closed) { closed->set_value(); }};
    std::unique_ptr<tcp_test_client> deaf;
    std::unique_ptr<tcp_test_client> holding;
    std::uint32_t id = 0;
};

TEST_F(pryl_server_socket_test, a_reset_reports_only_what_the_peer_had_not_acknowledged_when_it_closed)
{
    // The transport's thread waits in another client's message while the deaf client is reset and then reads.
    held_transport clients;
    events->on_message = [opened = clients.opened](const Json::Value&, std::uint32_t) { opened.wait(); };
    start();
    ASSERT_NO_FATAL_FAILURE(clients.connect(server, *events));
    const std::uint32_t id = clients.id;
    dropped_reports& report = clients.report;
    ASSERT_TRUE(server.send_styled(styled(notice(0, 1, 12000)), id, report("held in the socket")));
    ASSERT_TRUE(server.send_styled(styled(notice(0, 2, 7 << 20)), id, report("cut short")));
    EXPECT_FALSE(server.send_styled(styled(notice(0, 3, 9 << 20)), id, report("refused")));
    // Before its connection closes, the peer takes all that the socket held, up to the end of the writes.
    ASSERT_TRUE(clients.deaf->wait_closed());
    EXPECT_EQ(styled_ends(clients.deaf->read_until([](const std::string&) { return true; })), 2U);
    ASSERT_TRUE(ozu::test::wait_until([&] {
        int held = 0;
        return ::ioctl(static_cast<int>(id), SIOCOUTQ, &held) == 0 && held <= 1;
    }));
    EXPECT_EQ(events->count(kind::teardown), 0U);
    clients.open();
    ASSERT_TRUE(events->wait_for(kind::teardown, 1));
    EXPECT_THAT(report.names(), ::testing::ElementsAre("cut short"));
}

TEST_F(pryl_server_socket_test, a_stop_with_input_left_unread_reports_what_the_peer_had_not_acknowledged)
{
    // The transport's thread waits in another client's message while the deaf client sends, and stops the server
    // from there: what the deaf client sent is never read, so its close resets the connection.
    std::promise<void> stopped;
    held_transport clients;
    events->on_message = [&, opened = clients.opened](const Json::Value&, std::uint32_t) {
        opened.wait();
        server.shutdown();
        stopped.set_value();
    };
    start();
    ASSERT_NO_FATAL_FAILURE(clients.connect(server, *events));
    ASSERT_TRUE(server.send_styled(styled(notice(0, 1, 12000)), clients.id, clients.report("held in the socket")));
    clients.deaf->write(request(1));
    ASSERT_TRUE(ozu::test::wait_until([&] {
        int unread = 0;
        return ::ioctl(static_cast<int>(clients.id), FIONREAD, &unread) == 0 && unread > 0;
    }));
    clients.open();
    ASSERT_EQ(stopped.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_THAT(clients.report.names(), ::testing::ElementsAre("held in the socket"));
}

TEST_F(pryl_server_socket_test, a_close_with_input_left_unread_reports_what_the_peer_had_not_acknowledged)
{
    // What the deaf client sends lies unread when the owner closes it, so the close resets the connection.
    held_transport clients;
    ASSERT_NO_FATAL_FAILURE(clients.hold_a_notice(server, events));
    clients.deaf->write(request(1));
    ASSERT_TRUE(ozu::test::wait_until([&] {
        int unread = 0;
        return ::ioctl(static_cast<int>(clients.id), FIONREAD, &unread) == 0 && unread > 0;
    }));
    ASSERT_TRUE(server.close_client(clients.id));
    // Before the close returns, and only what the peer had not acknowledged: the notice it read went whole.
    EXPECT_THAT(clients.report.names(), ::testing::ElementsAre("held in the socket"));
    EXPECT_EQ(events->count(kind::teardown), 1U);
}

TEST_F(pryl_server_socket_test, a_client_that_sends_once_it_is_ended_is_reset_and_told_of_what_it_never_had)
{
    // Once the server has ended the connection, what the client still sends makes the kernel reset it, dropping what
    // the client had not acknowledged, before the transport's thread closes it.
    held_transport clients;
    ASSERT_NO_FATAL_FAILURE(clients.hold_a_notice(server, events));
    ASSERT_TRUE(server.end_client(clients.id));
    clients.deaf->write(request(1));
    ASSERT_TRUE(ozu::test::wait_until([&] {
        tcp_info info{};
        socklen_t size = sizeof info;
        return ::getsockopt(static_cast<int>(clients.id), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
               info.tcpi_state == TCP_CLOSE;
    }));
    clients.open();
    ASSERT_TRUE(events->wait_for(kind::teardown, 1));
    EXPECT_THAT(clients.report.names(), ::testing::ElementsAre("held in the socket"));
}

TEST_F(pryl_server_socket_test, a_client_that_resets_itself_is_told_of_what_was_never_sent_to_it)
{
    // Its reset drops what its full window kept in the server's socket, unsent; what it had read is not reported.
    held_transport clients;
    ASSERT_NO_FATAL_FAILURE(clients.hold_a_notice(server, events));
    clients.deaf->reset();
    clients.open();
    ASSERT_TRUE(events->wait_for(kind::teardown, 1));
    EXPECT_THAT(clients.report.names(), ::testing::ElementsAre("held in the socket"));
}

TEST_F(pryl_server_socket_test, a_request_that_lands_as_its_client_closes_reports_no_reply_that_it_acknowledged)
{
    start();
    dropped_reports report;
    tcp_test_client peer(port);
    const std::uint32_t id = events->client(0);
    // The peer holds back its acknowledgements, which its next request then carries.
    const int at_once = 0;
    ::setsockopt(peer.fd(), IPPROTO_TCP, TCP_QUICKACK, &at_once, sizeof at_once);
    ASSERT_TRUE(server.send_styled(styled(notice(0, 0, 100)), id, report("read")));
    peer.read_until([](const std::string& text) { return styled_ends(text) == 1; });
    // It lands as the close looks at what the peer has acknowledged: the close resets the connection, but the
    // request acknowledged the reply first.
    after_outq = [&peer] { peer.write("{"); };
    outq_fd = static_cast<int>(id);
    ASSERT_TRUE(server.close_client(id));
    EXPECT_EQ(outq_fd.exchange(-1), -1);
    EXPECT_THAT(report.names(), ::testing::IsEmpty());
}

TEST_F(pryl_server_socket_test, a_text_past_its_bound_resets_its_client_and_reports_what_the_peer_never_had)
{
    std::unique_ptr<tcp_test_client> deaf;
    // The peer reads on as its client is torn down, before the descriptor goes: what it may still get is not reported.
    events->on_teardown = [&](std::uint32_t) {
        deaf->read_until([](const std::string& text) { return styled_ends(text) == 2; });
    };
    start();
    dropped_reports report;
    deaf = std::make_unique<tcp_test_client>(port, "127.0.0.1", 4096);
    const std::uint32_t id = events->client(0);
    ASSERT_TRUE(server.send_styled(styled(notice(0, 0, 100)), id, report("read")));
    deaf->read_until([](const std::string& text) { return styled_ends(text) == 1; });
    ASSERT_TRUE(server.send_styled(styled(notice(0, 1, 12000)), id, report("held in the socket")));
    // The close of a connection whose text is left unread resets it, dropping what its peer has not acknowledged.
    deaf->write("{\"message\":\"");
    const std::string chunk(64 * 1024, 'e');
    for (int n = 0; n < 17 && !events->count(kind::teardown); ++n)
        deaf->write(chunk);
    ASSERT_TRUE(events->wait_for(kind::teardown, 1));
    EXPECT_THAT(report.names(), ::testing::ElementsAre("held in the socket"));
    ASSERT_TRUE(deaf->wait_closed());
    EXPECT_EQ(styled_ends(deaf->read_until([](const std::string&) { return true; })), 1U);
}

/// What a new client's first request waited for, beside clients that send bursts of requests without pause.
struct newcomer_wait
{
    std::size_t behind = 0; ///< the busy clients' messages delivered after it was written and before it
    std::size_t still_to_come =
        0;                        ///< the busy clients' messages not yet delivered when it was: how far the attack came
    std::size_t out_of_order = 0; ///< busy clients' messages delivered before one they sent earlier
};

/// Runs `busy` clients, each writing `burst` requests at once, then connects a new client that writes one request.
newcomer_wait wait_beside_bursts(std::uint16_t on, std::size_t busy, std::size_t burst)
{
    const auto events = std::make_shared<recording_socket_events>();
    pryl_server_socket_interface server;
    std::atomic<std::uint32_t> newcomer_id{0};
    std::atomic<std::size_t> delivered{0};
    std::atomic<std::size_t> delivered_at_answer{0};
    std::atomic<std::size_t> out_of_order{0};
    std::atomic<std::size_t> served{0};         // busy clients with a message delivered
    std::map<std::uint32_t, int> last_sequence; // the transport's thread alone
    events->on_message = [&](const Json::Value& message, std::uint32_t client_id) {
        if (client_id == newcomer_id) {
            delivered_at_answer = delivered.load();
            return;
        }
        const int sequence = std::stoi(message["message"]["body"]["text"].asString());
        auto [last, first] = last_sequence.try_emplace(client_id, sequence);
        if (first)
            ++served;
        else if (sequence != last->second + 1)
            ++out_of_order;
        last->second = sequence;
        ++delivered;
    };
    EXPECT_TRUE(server.start(on, events));

    std::vector<std::unique_ptr<tcp_test_client>> clients;
    for (std::size_t n = 0; n < busy; ++n) {
        clients.push_back(std::make_unique<tcp_test_client>(on));
        EXPECT_NE(events->client(n), 0U); // one at a time, within the listening backlog
    }
    std::vector<std::thread> writers;
    for (auto& client : clients)
        writers.emplace_back([&client, burst] {
            std::string requests;
            for (std::size_t k = 0; k < burst; ++k)
                requests += request(5, std::to_string(k));
            client->write(requests);
        });
    // Every busy client has been served once: each has its place in the turns.
    EXPECT_TRUE(ozu::test::wait_until([&] { return served.load() == busy; }));

    tcp_test_client newcomer(on);
    newcomer_id = events->client(busy);
    // Counted once the request is in the server's socket: a machine that takes the test's thread away between the
    // count and the write would count the turns of that pause against the server.
    newcomer.write(request(1));
    const std::size_t delivered_at_write = delivered.load();
    EXPECT_TRUE(ozu::test::wait_until([&] { return delivered_at_answer.load() != 0; }));
    for (auto& writer : writers)
        writer.join();
    EXPECT_TRUE(events->wait_for(kind::message, busy * burst + 1));
    server.shutdown();

    newcomer_wait wait;
    wait.behind = delivered_at_answer - std::min(delivered_at_answer.load(), delivered_at_write);
    wait.still_to_come = busy * burst - delivered_at_answer;
    wait.out_of_order = out_of_order;
    return wait;
}

TEST(pryl_server_socket_turns, a_new_client_waits_behind_a_few_messages_however_many_send_bursts_and_however_long)
{
    // Each of the busy clients' reads frames some 90 requests: served a read at a time, the new client waited
    // behind hundreds of them, twice as many for twice the clients.
    const struct
    {
        std::size_t busy;
        std::size_t burst;
    } cases[] = {{8, 1000}, {16, 1000}, {8, 2000}};
    // The turn under way when its request came, and the one that serves it.
    const std::size_t bound = 2 * transport_mgr::turn_messages;
    for (const auto& c : cases) {
        const newcomer_wait wait = wait_beside_bursts(port + 2, c.busy, c.burst);
        SCOPED_TRACE(std::to_string(c.busy) + " clients of " + std::to_string(c.burst) + " requests");
        EXPECT_LE(wait.behind, bound);
        EXPECT_GT(wait.still_to_come, 0U) << "the bursts went on while the new client was answered";
        EXPECT_EQ(wait.out_of_order, 0U);
    }
}

TEST_F(pryl_server_socket_test, a_client_that_never_reads_is_closed_and_delays_no_other)
{
    start();
    tcp_test_client stuck(port, "127.0.0.1", 4096);
    const std::uint32_t stuck_id = events->client();
    tcp_test_client reader(port);
    const std::uint32_t reader_id = events->client(1);

    const Json::Value large = notice(0, 0, 512 * 1024);
    int accepted = 0;
    while (server.send_message(large, stuck_id) && accepted < 100)
        ++accepted;
    EXPECT_LT(accepted, 100) << "the queue is bounded";
    EXPECT_GE(accepted, 8) << "and generous";

    ASSERT_TRUE(events->wait_for(kind::teardown));
    EXPECT_EQ(events->events().back().client_id, stuck_id);
    EXPECT_TRUE(stuck.wait_closed());

    EXPECT_TRUE(server.send_message(notice(1, 1, 10), reader_id));
    const auto got =
        split_styled(reader.read_until([](const std::string& text) { return !text.empty() && text.back() == '\n'; }));
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0]["message"]["body"]["thread"].asInt(), 1);
}

TEST_F(pryl_server_socket_test, the_queues_of_all_clients_are_bounded_and_the_one_with_the_most_goes_first)
{
    start();
    tcp_test_client reader(port);
    const std::uint32_t reader_id = events->client();
    // Clients that never read, each kept under its own bound: together far past the bound of all.
    std::vector<std::unique_ptr<tcp_test_client>> deaf;
    std::vector<std::uint32_t> ids;
    for (std::size_t n = 0; n < 40; ++n) {
        deaf.push_back(std::make_unique<tcp_test_client>(port, "127.0.0.1", 4096));
        ids.push_back(events->client(n + 1));
    }
    const Json::Value large = notice(0, 0, 1024 * 1024);
    for (int n = 0; n < 7; ++n)
        ASSERT_TRUE(server.send_message(large, ids[0])) << n;
    std::size_t refused = 0;
    for (std::size_t n = 1; n < ids.size(); ++n)
        for (int k = 0; k < 5; ++k)
            refused += server.send_message(large, ids[n]) ? 0 : 1;

    ASSERT_TRUE(events->wait_for(kind::teardown));
    EXPECT_EQ(events->events_of(ids[0]).back().what, kind::teardown) << "the one with the most waiting goes first";
    // What the others were sent was 195 MiB; the socket buffers hold some, the queues no more than their bound.
    std::size_t torn_down = 0;
    EXPECT_TRUE(ozu::test::wait_until([&] { return (torn_down = events->count(kind::teardown)) >= 10; }));
    EXPECT_LT(torn_down, ids.size());
    EXPECT_LE(refused, torn_down);

    EXPECT_TRUE(server.send_message(notice(1, 1, 10), reader_id));
    const auto got =
        split_styled(reader.read_until([](const std::string& text) { return !text.empty() && text.back() == '\n'; }));
    ASSERT_EQ(got.size(), 1U);
}

/// The deadlines' sweep on the test's clock.
class pryl_server_socket_deadlines : public pryl_server_socket_test
{
protected:
    ozu::test::manual_clock clock;
};

TEST_F(pryl_server_socket_deadlines,
       a_registered_client_that_reads_nothing_of_what_it_was_sent_is_closed_at_its_deadline)
{
    start();
    tcp_test_client queued(port, "127.0.0.1", 4096);
    tcp_test_client buffered(port, "127.0.0.1", 4096);
    tcp_test_client slow(port, "127.0.0.1", 4096);
    const std::vector<std::uint32_t> ids = {events->client(), events->client(1), events->client(2)};
    for (const std::uint32_t id : ids)
        server.set_registered(id, true);

    // More than the socket buffers hold, less than the queue's bound, so that bytes wait for two of them; for the
    // third, what the buffers hold.
    const Json::Value large = notice(0, 0, 1024 * 1024);
    ASSERT_TRUE(server.send_message(large, ids[1]));
    for (int n = 0; n < 7; ++n) {
        ASSERT_TRUE(server.send_message(large, ids[0])) << n;
        ASSERT_TRUE(server.send_message(large, ids[2])) << n;
    }
    // Reading would end the test's deafness: the server's report tells whether it closed the client.
    const auto torn_down = [&](std::size_t count) {
        return ozu::test::wait_until([&] { return events->count(kind::teardown) >= count; }, 200ms);
    };
    clock.advance(10s);
    EXPECT_FALSE(torn_down(1));
    // The slow one reads all of it, so that what waited for it went out within its deadline.
    const auto whole = [](const std::string& text) {
        std::size_t ends = 0;
        for (std::size_t at = text.find("\n}\n"); at != std::string::npos; at = text.find("\n}\n", at + 1))
            ++ends;
        return ends == 7;
    };
    ASSERT_TRUE(whole(slow.read_until(whole)));
    clock.advance(9s);
    EXPECT_FALSE(torn_down(1));
    clock.advance(2s); // the sweep, once a second, first saw them read no more a second after the sends
    ASSERT_TRUE(torn_down(2));
    for (const std::uint32_t id : {ids[0], ids[1]})
        EXPECT_EQ(events->events_of(id).back().what, kind::teardown) << id;
    EXPECT_TRUE(queued.wait_closed());
    EXPECT_TRUE(buffered.wait_closed());

    clock.advance(60s);
    EXPECT_TRUE(server.send_message(notice(1, 1, 10), ids[2])) << "a client that reads stays";
    EXPECT_EQ(events->count(kind::teardown), 2U);
}

TEST_F(pryl_server_socket_deadlines, a_full_server_makes_room_by_a_registered_client_that_has_stopped_reading)
{
    start();
    std::vector<std::unique_ptr<tcp_test_client>> clients;
    for (std::size_t n = 0; n < 254; ++n) {
        clients.push_back(std::make_unique<tcp_test_client>(port, "127.0.0.1", n == 7 ? 4096 : 0));
        ASSERT_TRUE(events->wait_for(kind::established, n + 1)) << n; // the listening backlog is short
        server.set_registered(events->client(n), true);
    }
    // More than the deaf one's buffers hold, under its queue's bound.
    ASSERT_TRUE(server.send_message(notice(0, 0, 1024 * 1024), events->client(7)));
    clock.advance(5s);
    {
        tcp_test_client refused(port);
        EXPECT_TRUE(refused.wait_closed()) << "a client that read nothing for a while may only be catching up";
    }
    EXPECT_EQ(events->count(kind::teardown), 0U);
    clock.advance(6s);
    tcp_test_client newcomer(port);
    ASSERT_TRUE(events->wait_for(kind::established, 255));
    ASSERT_TRUE(events->wait_for(kind::teardown));
    EXPECT_EQ(events->events_of(events->client(7)).back().what, kind::teardown);
    EXPECT_EQ(events->count(kind::teardown), 1U);
    EXPECT_TRUE(clients[7]->wait_closed());
}

TEST_F(pryl_server_socket_test, an_endless_message_closes_only_its_client)
{
    start();
    tcp_test_client endless(port);
    const std::uint32_t endless_id = events->client();
    tcp_test_client other(port);
    const std::uint32_t other_id = events->client(1);

    endless.write("{\"message\":\"");
    const std::string chunk(64 * 1024, 'e');
    for (int n = 0; n < 17 && !events->count(kind::teardown); ++n)
        endless.write(chunk);
    ASSERT_TRUE(events->wait_for(kind::teardown));
    EXPECT_EQ(events->events().back().client_id, endless_id);

    other.write(request(9));
    ASSERT_TRUE(events->wait_for(kind::message));
    EXPECT_EQ(type_ids(events->events_of(other_id)).back(), 9);
}

TEST_F(pryl_server_socket_test, a_full_server_makes_room_by_the_unregistered_connection_that_waited_longest)
{
    start();
    std::vector<std::unique_ptr<tcp_test_client>> clients;
    for (std::size_t n = 0; n < 254; ++n) {
        clients.push_back(std::make_unique<tcp_test_client>(port));
        ASSERT_TRUE(events->wait_for(kind::established, n + 1)) << n; // the listening backlog is short
    }
    const auto id_of = [&](std::size_t n) { return events->client(n); };
    for (std::size_t n = 0; n < 254; ++n)
        if (n != 5 && n != 9)
            server.set_registered(id_of(n), true);
    const auto torn_down = [&](std::size_t count) {
        std::vector<std::uint32_t> ids;
        EXPECT_TRUE(events->wait_for(kind::teardown, count));
        for (const auto& e : events->events())
            if (e.what == kind::teardown)
                ids.push_back(e.client_id);
        return ids;
    };

    std::vector<std::unique_ptr<tcp_test_client>> newer;
    newer.push_back(std::make_unique<tcp_test_client>(port));
    EXPECT_EQ(torn_down(1), (std::vector<std::uint32_t>{id_of(5)}));
    EXPECT_TRUE(clients[5]->wait_closed());
    newer.push_back(std::make_unique<tcp_test_client>(port));
    EXPECT_EQ(torn_down(2), (std::vector<std::uint32_t>{id_of(5), id_of(9)})) << "older than the first newcomer";
    ASSERT_TRUE(events->wait_for(kind::established, 256));
    server.set_registered(id_of(254), true);
    server.set_registered(id_of(255), true);

    // With every place held by a registration, a newcomer is closed at once and never reported.
    for (int n = 0; n < 3; ++n) {
        tcp_test_client refused(port);
        EXPECT_TRUE(refused.wait_closed()) << n;
    }
    EXPECT_EQ(events->count(kind::established), 256U);
    EXPECT_EQ(events->count(kind::teardown), 2U);

    // One that loses its registration is the next to make room.
    server.set_registered(id_of(100), false);
    tcp_test_client late(port);
    EXPECT_TRUE(events->wait_for(kind::established, 257));
    EXPECT_EQ(torn_down(3).back(), id_of(100));
    for (std::size_t n = 0; n < 254; ++n) {
        if (n == 5 || n == 9 || n == 100)
            EXPECT_TRUE(clients[n]->wait_closed()) << n;
        else
            EXPECT_FALSE(clients[n]->wait_closed(std::chrono::milliseconds(0))) << n;
    }
}

TEST_F(pryl_server_socket_test, shutdown_closes_every_client_unreported_and_frees_the_port)
{
    start();
    tcp_test_client first(port);
    tcp_test_client second(port);
    ASSERT_TRUE(events->wait_for(kind::established, 2));

    const std::size_t running = thread_count();
    server.shutdown();
    // A joined thread may still be listed for a moment while the kernel lets go of it.
    EXPECT_TRUE(ozu::test::wait_until([&] { return thread_count() == running - 1; }))
        << "the transport's thread has ended: " << thread_count() << " threads, " << running << " before";
    EXPECT_TRUE(first.wait_closed());
    EXPECT_TRUE(second.wait_closed());
    EXPECT_EQ(events->count(kind::teardown), 0U);

    pryl_server_socket_interface again;
    const auto later = std::make_shared<recording_socket_events>();
    ASSERT_TRUE(again.start(port, later));
    tcp_test_client third(port);
    EXPECT_NE(later->client(), 0U);
    again.shutdown();
}

} // namespace
} // namespace adp
