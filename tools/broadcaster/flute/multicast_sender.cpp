/*
 * Paces packets onto a UDP multicast socket. `queue` gathers them into one buffer, and `flush`
 * sleeps until the batch is due, hands it to the kernel and sets the due time of the next from its
 * size. `send` feeds in finished packets, while `send_objects` feeds them in as they are encoded
 * and ends the encoding with an exception once stopped. The carousel runs both in turn on its own
 * thread, which reports back through an atomic count and a future.
 */
#include "tools/broadcaster/flute/multicast_sender.h"

#include "foundation/common/csw/net/socket_address.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <system_error>
#include <thread>

namespace ozu::broadcaster {

namespace {

using namespace std::chrono_literals;

/// Packets leave in batches of at most so many, and of about so much time at the set rate.
constexpr std::size_t max_batch_packets = 32;
constexpr auto max_batch_time = 1ms;

/// A sender that has fallen behind, as it does to encode a block, catches up in a burst of at most so much time.
constexpr auto max_arrears = 10ms;

/// Ends the encoding of a session that a stopped sender would only drop.
struct stopped_sending
{};

ipaddress parsed(const std::string& text)
{
    ipaddress address;
    if (!address.from_string(text))
        throw std::invalid_argument("not an address: " + text);
    return address;
}

void check(bool succeeded, const std::string& action)
{
    if (!succeeded)
        throw std::system_error(errno, std::generic_category(), "cannot " + action);
}

bool choose_interface(int fd, bool is_ipv6, unsigned index)
{
    if (is_ipv6)
        return setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) == 0;
    ip_mreqn request{};
    request.imr_ifindex = static_cast<int>(index);
    return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request) == 0;
}

} // namespace

multicast_sender::multicast_sender(const std::string& group, std::uint16_t port, std::uint64_t bits_per_second,
                                   const std::string& interface_name)
    : _socket(parsed(group).get_type()), _bits_per_second(bits_per_second)
{
    const ipaddressport flow(parsed(group), port);
    const bool is_ipv6 = flow.get_ipaddress().get_type() == ipaddress::IPV6;
    const unsigned index = if_nametoindex(interface_name.c_str());
    check(index != 0, "find the interface " + interface_name);
    check(_socket.open() == csw::net::SOCKET_OK, "open a socket");
    check(choose_interface(_socket.get_fd(), is_ipv6, index), "send by " + interface_name);
    csw::net::socket_address to(is_ipv6 ? AF_INET6 : AF_INET, flow, index);
    // Connecting fixes the destination once, so the messages in `flush` need no address.
    check(connect(_socket.get_fd(), to.get(), to.length()) == 0, "send to " + flow.to_string());
}

void multicast_sender::send(const packet_list& packets)
{
    // Idle time since the last call earns no credit; otherwise the first batches would leave in a
    // burst.
    _next_batch_due = std::max(_next_batch_due, clock::now());
    for (const std::string& packet : packets)
        queue(packet);
    flush();
}

void multicast_sender::send_objects(const flute_session& session)
{
    _next_batch_due = std::max(_next_batch_due, clock::now());
    try {
        emit_objects(session, [this](std::string_view packet) {
            if (_stopped)
                throw stopped_sending{};
            queue(packet);
        });
    } catch (const stopped_sending&) {
        _batch.clear();
        _sizes.clear();
        return;
    }
    flush();
}

void multicast_sender::queue(std::string_view packet)
{
    if (_stopped)
        return;
    _batch += packet;
    _sizes.push_back(packet.size());
    // The count limit also keeps within the arrays of `flush`. For an unlimited sender the time is
    // 0, so only the count ends its batches.
    if (_sizes.size() == max_batch_packets || time_to_send(_batch.size()) >= max_batch_time)
        flush();
}

void multicast_sender::flush()
{
    std::array<iovec, max_batch_packets> pieces;
    std::array<mmsghdr, max_batch_packets> messages{};
    const std::size_t count = _sizes.size();
    for (std::size_t i = 0, offset = 0; i < count; offset += _sizes[i++]) {
        // Pointers into the batch are taken only now, since appending a packet may move its bytes.
        pieces[i] = {&_batch[offset], _sizes[i]};
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }

    std::this_thread::sleep_until(_next_batch_due);
    // At 10 Mbit/s a batch of 1400 bytes takes 1.12 ms. If it was due 50 ms ago, the next is due
    // 10 - 1.12 = 8.88 ms ago, so that one leaves at once, and the rest of the delay is forgiven.
    _next_batch_due = std::max(_next_batch_due, clock::now() - max_arrears) + time_to_send(_batch.size());
    std::size_t done = 0;
    while (done < count) {
        const int sent = sendmmsg(_socket.get_fd(), &messages[done], count - done, 0);
        if (sent < 0 && errno != EINTR)
            break;
        // A call may take only some of the messages; an interrupted one gives -1, which counts as
        // none.
        done += std::max(sent, 0);
    }
    _packets_sent += done;
    _batch.clear();
    _sizes.clear();
    check(done == count, "send a packet");
}

multicast_sender::clock::duration multicast_sender::time_to_send(std::size_t bytes) const
{
    return _bits_per_second == unlimited ? 0ns
                                         : std::chrono::nanoseconds(bytes * 8 * std::nano::den / _bits_per_second);
}

carousel::carousel(flute_session session, const std::string& group, std::uint16_t port, std::uint64_t bits_per_second,
                   const std::string& interface_name)
    : _sender(group, port, bits_per_second, interface_name)
{
    // Built once, on the caller's thread, so that a failure leaves the constructor, and before the
    // session is moved into the thread's function.
    packet_list fdt = fdt_packets(session);
    _thread = std::async(std::launch::async, [this, fdt = std::move(fdt), session = std::move(session)]() mutable {
        for (; !_sender.is_stopped(); ++_rounds, ++session.air.seed) {
            _sender.send(fdt);
            _sender.send_objects(session);
        }
    });
}

std::uint32_t carousel::rounds()
{
    // `get` rethrows what ended the thread and leaves the future invalid, so later calls skip it
    // and just return the count.
    if (_thread.valid() && _thread.wait_for(0s) == std::future_status::ready)
        _thread.get();
    return _rounds;
}

} // namespace ozu::broadcaster
