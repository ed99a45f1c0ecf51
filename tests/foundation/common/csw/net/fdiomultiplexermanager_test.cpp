/*
 * Checks the multiplexer that watches descriptors and calls a handler when one is ready. Requests
 * to add or remove a socket are queued and applied by the loop, or by pass(), which runs a single
 * round on the test's own thread. Handlers append letters to a shared string or count bytes, which
 * shows who was served and in what order. Many tests rely on the system giving a new descriptor
 * the lowest free number, so that a closed socket's number is taken over at once.
 */
#include "foundation/common/csw/net/fdiomultiplexermanager.h"
#include "foundation/common/csw/net/tcpserversocket.h"
#include "foundation/common/csw/net/udpsocket.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/loopback.h"
#include "tests/support/foundation/wait_until.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <functional>
#include <numeric>

using namespace csw::net;
using namespace ozu::test;

namespace {

struct function_handler
{
    void handle_fd_event(const std::shared_ptr<base_socket>&, std::uint32_t) const { action(); }

    std::function<void()> action;
};

/// A pipe's read end that counts how often it is asked for its number.
struct counted_pipe
{
    counted_pipe() { EXPECT_EQ(::pipe(ends), 0); }
    ~counted_pipe()
    {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    counted_pipe(const counted_pipe&) = delete;
    counted_pipe& operator=(const counted_pipe&) = delete;

    int get_fd() const
    {
        ++asked;
        return ends[0];
    }

    int ends[2] = {-1, -1};
    mutable std::size_t asked = 0;
};

struct pipe_handler
{
    // Leaves the byte in the pipe, so the pipe stays ready and is served again in each pass.
    void handle_fd_event(const std::shared_ptr<counted_pipe>&, std::uint32_t) const { ++served; }

    std::size_t& served;
};

class multiplexer : public testing::Test
{
protected:
    multiplexer() { EXPECT_EQ(manager.init(), 0); }
    // Shutdown comes before the join, which would otherwise wait forever. Doing both here also
    // covers a test that an ASSERT ends early, as destroying a thread that was not joined ends the
    // program.
    ~multiplexer() override
    {
        manager.shutdown();
        if (loop.joinable())
            loop.join();
    }

    void start_loop()
    {
        loop = std::thread([this] { manager.start(); });
    }

    int watch(const std::shared_ptr<base_socket>& socket, std::function<void()> action,
              std::uint32_t events = FD_READABLE)
    {
        // The result tells whether the request was accepted; 0 does not mean that the socket is
        // watched yet.
        return manager.add_fd_object(socket, events,
                                     std::make_shared<function_handler>(function_handler{std::move(action)}));
    }

    /// A new socket is always writable, so its handler is due in every pass.
    std::shared_ptr<udpsocket> watch_writable(std::function<void()> action)
    {
        const auto socket = open_udp();
        watch(socket, std::move(action), FD_WRITABLE);
        return socket;
    }

    static std::shared_ptr<udpsocket> open_udp()
    {
        auto socket = std::make_shared<udpsocket>();
        EXPECT_EQ(socket->open(), 0);
        return socket;
    }

    std::function<void()> note(char letter)
    {
        // Adds to calls without a lock. Tests that run the loop on its own thread must join it
        // before they read the string.
        return [this, letter] { calls += letter; };
    }

    /// Applies what is queued, and returns what the handlers note in one pass.
    std::string pass()
    {
        // The queue goes first, so that requests made just before count in this pass. A timeout of
        // 0 keeps the poll from blocking when nothing is ready.
        manager.process_select_msg_queue();
        manager.poll_multiplexer(0);
        return std::exchange(calls, {});
    }

    // Declared before the manager and so destroyed after it, because the handlers that the manager
    // holds refer to these two.
    std::string calls;
    std::atomic<std::uint32_t> bytes{0};
    fdiomultiplexermanager manager;
    std::thread loop;
};

TEST_F(multiplexer, serves_a_multicast_group_and_the_connections_that_a_handler_adds)
{
    const ipaddressport group(address_of("239.1.2.3"), 6000);
    const auto member = open_udp();
    ASSERT_EQ(member->Bind(group), 0);
    ASSERT_TRUE(member->addToGroupWithIFIndex(group.get_ipaddress(), loopback_index()));
    watch(member, [=] {
        char buffer[100];
        std::uint32_t length = sizeof buffer;
        member->recvfrom(buffer, &length, group);
        bytes += length;
    });

    const auto server = std::make_shared<tcpserversocket>();
    server->open();
    ASSERT_EQ(server->Bind(6001), 0);
    ASSERT_EQ(server->listen(20), 0);
    watch(server, [=] {
        const std::shared_ptr<tcpclientsocket> connection = server->accept_connection();
        watch(connection, [=] {
            std::string text;
            std::uint32_t length = 100;
            // The client is destroyed at the end of each round of the sending loop, and its
            // connection then reports this. Removing it directly lets the manager drop its hold on
            // the connection.
            if (connection->Recv(text, &length, 0, 0) == SOCKET_NOT_CONNECTED) {
                EXPECT_EQ(manager.remove_fd_object(connection, true), 0);
            }
            bytes += length;
        });
    });
    start_loop();

    const auto sender = open_udp();
    ASSERT_EQ(sender->Bind(loopback(0)), 0);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(sender->sendto("datagram", 8, group), 0);
        tcpclientsocket client;
        client.open();
        ASSERT_EQ(client.connect(loopback(6001)), 0);
        std::uint32_t length = 5;
        ASSERT_EQ(client.SendLoop("hello", &length, 0), 0);
    }
    // 20 datagrams of 8 bytes and 20 greetings of 5 make 260. The comparison is exact, so a byte
    // counted twice would fail it too.
    EXPECT_TRUE(wait_until([&] { return bytes == 20 * (8 + 5); }));
    // The loop is already running, so a second start is refused.
    EXPECT_EQ(manager.start(), -1);
}

TEST_F(multiplexer, requests_never_wait_for_the_loop_and_apply_in_order)
{
    const auto first = watch_writable(note('a'));
    const auto second = watch_writable(note('b'));
    for (int i = 0; i < 20000; ++i) // more wake-ups than the pipe holds
        manager.remove_fd_object(first);
    watch(first, note('c'), FD_WRITABLE);
    watch(first, note('d'), FD_WRITABLE);
    // The later addition of the same socket replaces the earlier one, so d is called and c is not.
    // Having been removed and added again, the socket comes after b.
    EXPECT_EQ(pass(), "bd");

    manager.remove_fd_object(first);
    EXPECT_EQ(pass(), "b");
    // The test holds the last reference, so the manager has let go of the socket.
    EXPECT_EQ(first.use_count(), 1);
}

TEST_F(multiplexer, an_event_is_dropped_when_an_earlier_handler_removes_its_socket)
{
    std::shared_ptr<udpsocket> victim;
    // Registered first, so it runs before the victim's handler in the same pass, when the victim's
    // event has already been found.
    watch_writable([&] {
        // The newcomer takes over the victim's descriptor number, but must not get its event.
        const int fd = victim->get_fd();
        manager.remove_fd_object(victim);
        victim->close();
        victim = open_udp();
        EXPECT_EQ(victim->get_fd(), fd);
        watch(victim, note('n'));
    });
    victim = watch_writable(note('v'));
    watch_writable(note('z'));
    EXPECT_EQ(pass(), "z");
}

TEST_F(multiplexer, the_direct_removal_sees_queued_additions)
{
    const auto socket = watch_writable(note('a'));
    // The addition still waits in the queue, yet the direct removal finds it and returns 0. The
    // second call finds nothing and returns -1.
    EXPECT_EQ(manager.remove_fd_object(socket, true), 0);
    EXPECT_EQ(manager.remove_fd_object(socket, true), -1);
    EXPECT_EQ(pass(), "");
}

TEST_F(multiplexer, a_socket_closed_while_watched_or_a_throwing_handler_does_not_stop_the_others)
{
    const auto closed = watch_writable(note('a'));
    watch_writable([] { throw std::runtime_error("bad input"); });
    watch_writable(note('b'));
    const capturing_log log;
    EXPECT_EQ(pass(), "ab");
    closed->close();
    EXPECT_EQ(pass(), "b");
    // One for each pass: the handler that throws stays watched and is called again.
    EXPECT_EQ(log.count("bad input"), 2u);
}

TEST_F(multiplexer, a_socket_closed_while_watched_whose_number_a_stranger_takes_is_let_go_when_it_is_ready)
{
    const auto closed = watch_writable(note('a'));
    watch_writable(note('b'));
    EXPECT_EQ(pass(), "ab");
    const int fd = closed->get_fd();
    closed->close();
    const auto stranger = open_udp();
    ASSERT_EQ(stranger->get_fd(), fd);
    // The stranger is writable, so the old number reports ready, but the closed socket's handler
    // must not run for it.
    EXPECT_EQ(pass(), "b");
    EXPECT_EQ(closed.use_count(), 1);
    EXPECT_EQ(pass(), "b");
}

TEST_F(multiplexer, a_socket_closed_while_watched_whose_number_goes_to_an_idle_stranger_is_let_go_in_its_turn)
{
    std::vector<std::shared_ptr<udpsocket>> idle(4);
    for (auto& socket : idle) {
        socket = open_udp();
        watch(socket, note('i'));
    }
    // A reference and not a copy, so that a use_count of 1 further down means that the vector
    // alone holds the socket.
    const std::shared_ptr<udpsocket>& closed = idle[1];
    EXPECT_EQ(pass(), "");
    const int fd = closed->get_fd();
    closed->close();
    // A pipe that is never written takes the number: the wait neither fails nor finds it ready.
    int stranger[2] = {-1, -1};
    ASSERT_EQ(::pipe(stranger), 0);
    // Puts the pipe on the closed socket's number, whichever numbers pipe() chose.
    ASSERT_EQ(::dup2(stranger[0], fd), fd);
    // With nothing ready, as many passes as there are sockets are enough for the stale one to be
    // found.
    for (std::size_t wake_up = 0; wake_up < idle.size(); ++wake_up)
        EXPECT_EQ(pass(), "");
    EXPECT_EQ(closed.use_count(), 1);
    ::close(fd);
    ::close(stranger[0]);
    ::close(stranger[1]);
}

TEST_F(multiplexer, refuses_a_socket_beyond_its_room_and_says_so_until_one_goes)
{
    const capturing_log log;
    std::vector<std::shared_ptr<udpsocket>> sockets;
    while (sockets.size() < fdiomultiplexermanager::max_watched)
        sockets.push_back(watch_writable(note('x')));
    const auto refused = open_udp();
    EXPECT_EQ(watch(refused, note('r'), FD_WRITABLE), -1);
    EXPECT_EQ(log.count("cannot watch fd"), 1u);
    EXPECT_EQ(pass().size(), fdiomultiplexermanager::max_watched);

    // The removal is still queued, but its place can be given out at once, first to the same
    // socket and then to another.
    manager.remove_fd_object(sockets.back());
    EXPECT_EQ(watch(sockets.back(), note('y'), FD_WRITABLE), 0) << "the place of a removal that waits is its own";
    manager.remove_fd_object(sockets.back());
    EXPECT_EQ(watch(refused, note('r'), FD_WRITABLE), 0);
    // The refused socket has taken the free place, so the room is full again.
    EXPECT_EQ(watch(open_udp(), note('z'), FD_WRITABLE), -1);
    sockets.front()->close(); // closed while watched, its place is given up at the next pass
    EXPECT_EQ(pass().find('r') != std::string::npos, true);
    EXPECT_EQ(watch(open_udp(), note('z'), FD_WRITABLE), 0);
    EXPECT_EQ(pass().size(), fdiomultiplexermanager::max_watched);
}

TEST_F(multiplexer, a_shutdown_before_the_start_keeps_the_loop_from_running)
{
    EXPECT_EQ(manager.shutdown(), 0);
    EXPECT_EQ(manager.start(), -1);
    EXPECT_TRUE(manager.is_exited());
    // After the shutdown the manager keeps no reference to a socket that is added.
    EXPECT_EQ(watch_writable(note('a')).use_count(), 1);
}

TEST_F(multiplexer, a_handler_may_shut_the_loop_down)
{
    watch_writable([this] { manager.shutdown(); });
    watch_writable(note('a'));
    // Runs the loop on the test's thread until the first handler stops it. The second socket is
    // ready in the same pass, but its handler is no longer called.
    EXPECT_EQ(manager.start(), 0);
    EXPECT_TRUE(manager.is_exited());
    EXPECT_EQ(calls, "");
}

TEST_F(multiplexer, work_between_waits_goes_on_with_no_socket_ready_until_it_says_it_is_done)
{
    // A socket that nothing reaches: only the work can keep the loop from waiting.
    const auto silent = open_udp();
    watch(silent, note('s'));
    std::atomic<int> rounds{0};
    // Returning true asks for another round without waiting. The third call returns false, and the
    // loop goes back to waiting.
    manager.set_between_waits([&] { return ++rounds < 3; });
    start_loop();
    EXPECT_TRUE(wait_until([&] { return rounds.load() >= 3; }));
    // Done: the loop waits again, and a socket's event brings one more round.
    const auto woken = watch_writable([this] { calls += 'w'; });
    EXPECT_TRUE(wait_until([&] { return rounds.load() >= 4; }));
    manager.shutdown();
    loop.join();
    EXPECT_EQ(calls.find('s'), std::string::npos);
}

TEST_F(multiplexer, a_wake_up_looks_at_what_is_ready_and_not_at_every_socket_watched)
{
    std::size_t served = 0;
    std::vector<std::shared_ptr<counted_pipe>> pipes;
    while (pipes.size() < fdiomultiplexermanager::max_watched) {
        pipes.push_back(std::make_shared<counted_pipe>());
        ASSERT_EQ(
            manager.add_fd_object(pipes.back(), FD_READABLE, std::make_shared<pipe_handler>(pipe_handler{served})), 0);
    }
    ASSERT_EQ(::write(pipes.back()->ends[1], "x", 1), 1);
    pass();
    const auto asked = [&] {
        return std::accumulate(pipes.begin(), pipes.end(), std::size_t{0},
                               [](std::size_t sum, const auto& pipe) { return sum + pipe->asked; });
    };
    // Taken after the first pass, so that the calls made while adding the pipes do not count.
    const std::size_t before = asked();
    constexpr std::size_t passes = 10;
    for (std::size_t i = 0; i < passes; ++i)
        pass();
    EXPECT_EQ(served, passes + 1);
    // Allows two questions per pass, 20 in all, however many pipes are watched.
    EXPECT_LE(asked() - before, 2 * passes) << "each wake-up asked every watched socket for its number";
}

} // namespace
