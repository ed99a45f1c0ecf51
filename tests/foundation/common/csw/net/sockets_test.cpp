/*
 * Drives real sockets over the loopback interface and checks the numeric results that the wrappers
 * return, where 0 is success. The first cases use bare sockets for opening, binding, options and
 * datagrams; the TCP cases start from a fixture that leaves a connected pair. Ports are fixed,
 * 5000 to 5003. Byte counts mostly travel through one in-out length: the room or size going in,
 * the bytes moved coming out.
 */
#include "foundation/common/csw/net/tcpserversocket.h"
#include "foundation/common/csw/net/udpsocket.h"
#include "tests/support/foundation/loopback.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/foundation/wait_until.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

using namespace csw::net;
using namespace ozu::test;

namespace {

// Each look polls without waiting, so how long this may take is up to wait_until alone.
bool becomes(const base_socket& socket, short events)
{
    return wait_until([&] {
        pollfd entry{socket.get_fd(), events, 0};
        // poll also reports errors and hang-ups that were not asked for; the mask keeps them from
        // passing as the awaited event.
        return poll(&entry, 1, 0) == 1 && (entry.revents & events);
    });
}

TEST(sockets, report_what_keeps_them_from_opening_and_binding)
{
    EXPECT_EQ(base_socket(PROTOCOL_TCP_IPV6).open(), 14);
    EXPECT_EQ(udpsocket().open(-1), 19);
    EXPECT_EQ(tcpserversocket().listen(1), 5);

    udpsocket first, second;
    EXPECT_EQ(first.Bind(5000), 5);
    first.open();
    second.open();
    EXPECT_EQ(first.Bind(5000), 0);
    EXPECT_EQ(second.Bind(loopback(5000)), 32);

    base_socket adopter(PROTOCOL_TCP);
    // dup gives the adopter a descriptor of its own. Though made for TCP, it takes on the protocol
    // of the socket it adopts.
    EXPECT_EQ(adopter.open(dup(first.get_fd())), 0);
    EXPECT_EQ(adopter.get_protocol(), PROTOCOL_UDP);
    EXPECT_EQ(adopter.get_local_address().to_string(), "0.0.0.0:5000");
}

TEST(sockets, options_reach_the_system)
{
    tcpclientsocket socket;
    EXPECT_FALSE(socket.enable_keepalive());
    socket.open();
    ASSERT_TRUE(socket.enable_keepalive() && socket.enable_nodelay() && socket.set_ttl(7) &&
                socket.set_send_timeout(2500) && socket.set_receive_buffer_size(20000));
    EXPECT_TRUE(socket.is_keepalive() && socket.is_nodelay());
    EXPECT_FALSE(socket.is_broadcast());
    EXPECT_EQ(socket.get_ttl(), 7u);
    EXPECT_EQ(socket.get_send_timeout(), 2500u);
    EXPECT_EQ(socket.get_receive_timeout(), 0u);
    EXPECT_EQ(socket.get_receive_buffer_size(), 40000u) << "Linux doubles it";
}

TEST(udp, datagrams_arrive_singly_or_in_a_batch)
{
    udpsocket receiver, sender;
    receiver.open();
    sender.open();
    ASSERT_EQ(receiver.Bind(5001), 0);
    ASSERT_EQ(sender.connect(loopback(5001)), 0);
    EXPECT_EQ(sender.connect(loopback(5001)), 3);
    // A UDP datagram over IPv4 carries at most 65507 bytes, so 70000 are refused whole and "one"
    // is still the first to arrive.
    EXPECT_EQ(sender.send(std::string(70000, 'x').data(), 70000), 16);
    for (const std::string text : {"one", "", "too long"})
        ASSERT_EQ(sender.send(text.data(), text.size()), 0);

    char buffers[3][5];
    std::uint32_t length = sizeof buffers[0];
    ASSERT_EQ(receiver.recv(buffers[0], &length), 0);
    EXPECT_EQ(std::string(buffers[0], length), "one");

    std::vector<std::string> rest;
    // A batch may bring fewer datagrams than were sent, so the loop runs until both are in. Array
    // and count are set up anew each turn, because the call overwrites them with what it received.
    while (rest.size() < 2) {
        vkosal_datagram batch[] = {{buffers[0], 5}, {buffers[1], 5}, {buffers[2], 5}};
        std::uint32_t count = 3;
        ASSERT_EQ(receiver.recv_batch(batch, &count, loopback(5001)), 0);
        for (std::uint32_t i = 0; i < count; ++i)
            rest.emplace_back(buffers[i], batch[i].length);
    }
    EXPECT_EQ(rest, (std::vector<std::string>{"", "too l"}));

    receiver.set_nonblocking();
    // The length still holds 3 from "one", so the 0 checked next was written by the failing call.
    EXPECT_EQ(receiver.recvfrom(buffers[0], &length, loopback(5001)), 30);
    EXPECT_EQ(length, 0u);
}

TEST(udp, groups_are_joined_and_left_once_and_ipv6_ones_only_by_index)
{
    for (const ipaddress& group : {address_of("239.1.1.1"), address_of("ff1e::1")}) {
        udpsocket socket(group.get_type());
        ASSERT_EQ(socket.open(), 0);
        EXPECT_EQ(socket.Bind({group, 5002}), 0);
        EXPECT_TRUE(socket.addToGroupWithIFIndex(group, loopback_index()));
        EXPECT_TRUE(socket.removeFromGroupWithIFIndex(group, loopback_index()));
        EXPECT_FALSE(socket.removeFromGroupWithIFIndex(group, loopback_index()));
        EXPECT_EQ(socket.addToGroup(group, htonl(INADDR_LOOPBACK)), group.get_type() == ipaddress::IPV4);
        EXPECT_EQ(socket.removeFromGroup(group, htonl(INADDR_LOOPBACK)), group.get_type() == ipaddress::IPV4);
    }
}

class tcp : public testing::Test
{
protected:
    void SetUp() override
    {
        server.open();
        // Each case binds port 5003 again; without reuse, an earlier case's connection in
        // TIME_WAIT could make the bind fail.
        server.enable_address_reuse();
        ASSERT_EQ(server.Bind(address), 0);
        ASSERT_EQ(server.listen(5), 0);
        client.open();
        ASSERT_EQ(client.connect(address), 0);
        // A call that yields nothing must leave the connection pending: the client connects once,
        // and the next call still has to find it.
        EXPECT_EQ(server.accept_connection(5), nullptr);
        accepted = server.accept_connection(0);
        ASSERT_NE(accepted, nullptr);
    }

    // Waits until the accepted end is readable, so that even a non-blocking read finds data.
    // Overwrites the shared length.
    void send(const std::string& text)
    {
        length = text.size();
        ASSERT_EQ(client.SendLoop(text.data(), &length, 0), 0);
        ASSERT_TRUE(becomes(*accepted, POLLIN));
    }

    /// Closes so that the peer sees a reset.
    static void abort(tcpclientsocket& socket)
    {
        // Lingering for zero seconds makes close send a reset in place of the orderly end, so it
        // must be set first.
        const linger at_once{1, 0};
        socket.set_socket_options(VKOSAL_SOL_SOCKET, VKOSAL_SO_LINGER, &at_once, sizeof at_once);
        socket.close();
    }

    const ipaddressport address = loopback(5003);
    tcpserversocket server;
    tcpclientsocket client;
    std::unique_ptr<tcpclientsocket> accepted;
    char buffer[100];
    std::uint32_t length = 0;
};

TEST_F(tcp, both_ends_know_each_other)
{
    EXPECT_EQ(accepted->get_peer_address(), client.get_local_address());
    EXPECT_EQ(accepted->get_local_address(), address);
    EXPECT_EQ(client.connect(address), 3);
    client.close();
    EXPECT_FALSE(client.is_connected());
    EXPECT_TRUE(accepted->is_connected());
}

TEST_F(tcp, connects_with_a_time_out_and_stays_blocking)
{
    // Opening again replaces the connected socket; on the old one, connect would give 3.
    client.open();
    EXPECT_EQ(client.connect(loopback(1)), 26);
    client.open();
    EXPECT_EQ(client.connect(loopback(1), 30000), 34);
    // A connect with a time-out must leave the socket blocking even when it fails.
    EXPECT_FALSE(client.is_nonblocking() || client.is_connected());
    client.open();
    EXPECT_EQ(client.connect(address, 30000), 0);
    EXPECT_FALSE(client.is_nonblocking());
    EXPECT_EQ(server.accept_connection()->get_peer_address(), client.get_local_address());
}

TEST_F(tcp, the_receive_loop_tells_how_far_it_came)
{
    accepted->set_nonblocking();
    send("0123456789");
    // Of the 100 bytes wanted 10 are waiting; the next read would block, which ends the loop with
    // 30 and a length of 10.
    EXPECT_EQ(accepted->RecvLoop(buffer, &(length = sizeof buffer), 0), 30);
    EXPECT_EQ(std::string(buffer, length), "0123456789");

    // Blocking again, the loop waits for the client's close after the 3 bytes instead of stopping
    // at an empty buffer.
    accepted->set_blocking();
    send("bye");
    client.close();
    EXPECT_EQ(accepted->RecvLoop(buffer, &(length = sizeof buffer), 0), 23);
    EXPECT_EQ(std::string(buffer, length), "bye");
}

TEST_F(tcp, a_reset_and_then_a_broken_pipe_are_results_not_signals)
{
    abort(client);
    // The read meets the reset itself; the sends after it meet a broken pipe, whose SIGPIPE would
    // by default end the process.
    EXPECT_EQ(accepted->RecvLoop(buffer, &(length = 1), 0), 23);
    EXPECT_EQ(accepted->SendLoop("x", &(length = 1), 0), 23);
    EXPECT_EQ(accepted->Send("x", &(length = 1), 0), 23);
    EXPECT_EQ(accepted->Send("x", &(length = 1), 100, 0), 23);
    EXPECT_EQ(length, 0u);
}

TEST_F(tcp, time_outs_keep_the_partial_count_and_the_blocking_mode)
{
    // The text already there shows that Recv appends: 4 of 10 bytes come before the time-out.
    std::string text = "kept ";
    send("part");
    EXPECT_EQ(accepted->Recv(text, &(length = 10), 100, 0), 29);
    EXPECT_EQ(text, "kept part");
    EXPECT_FALSE(accepted->is_nonblocking());

    client.set_send_buffer_size(4096);
    const std::string flood(4 << 20, 'x');
    // Nobody reads the other end, so the buffers fill and the send stops partway through the
    // 4194304 bytes.
    EXPECT_EQ(client.Send(flood, &(length = UINT32_MAX), 100, 0), 29);
    EXPECT_GT(length, 0u);
    EXPECT_LT(length, flood.size());
    EXPECT_FALSE(client.is_nonblocking());
}

TEST_F(tcp, the_loops_move_more_than_the_socket_holds)
{
    std::string sent(8 << 20, 'x');
    // A changing mark every 1000 bytes makes a lost, repeated or shifted block show in the
    // comparison.
    for (std::size_t i = 0; i < sent.size(); i += 1000)
        sent[i] = static_cast<char>(i / 1000);
    std::string received(sent.size(), '?');
    // The reader needs its own thread: 8 MiB exceed the socket buffers, so the send finishes only
    // while someone reads.
    std::thread reader([&] {
        std::uint32_t wanted = received.size();
        EXPECT_EQ(accepted->RecvLoop(received.data(), &wanted, 0), 0);
    });
    EXPECT_EQ(client.Send(sent, &(length = sent.size()), 1'000'000, 0), 0);
    reader.join();
    EXPECT_TRUE(received == sent);
}

TEST_F(tcp, a_connection_reset_before_it_is_accepted_leaks_no_descriptor)
{
    const std::size_t descriptors = open_descriptor_count();
    // The reset may arrive after the accept. Such a round drops its connection with the temporary
    // pointer and tries again, so the descriptor count stays comparable.
    const bool refused = wait_until([&] {
        tcpclientsocket hasty;
        hasty.open();
        EXPECT_EQ(hasty.connect(address), 0);
        EXPECT_TRUE(becomes(server, POLLIN));
        abort(hasty);
        return server.accept_connection() == nullptr; // once the reset has won the race
    });
    EXPECT_TRUE(refused);
    EXPECT_EQ(open_descriptor_count(), descriptors);
}

} // namespace
