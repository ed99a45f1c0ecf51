#pragma once

#include "foundation/common/csw/net/udpsocket.h"
#include "tools/broadcaster/flute/session.h"

#include <atomic>
#include <chrono>
#include <future>

namespace ozu::broadcaster {

/// Sends to one multicast group, IPv4 or IPv6, on the caller's thread. Each call returns once its packets have left,
/// and throws if they cannot.
class multicast_sender
{
public:
    static constexpr std::uint64_t unlimited = 0;

    /// The rate counts the bytes of the UDP payloads. Nothing slows an unlimited sender down for its receivers.
    multicast_sender(const std::string& group, std::uint16_t port, std::uint64_t bits_per_second = unlimited,
                     const std::string& interface_name = "lo");

    void send(const packet_list& packets);
    void send_fdt(const flute_session& session) { send(fdt_packets(session)); }

    /// Encodes as it sends. For the highest and steadiest rates, `send` the session's `object_packets`.
    void send_objects(const flute_session& session);

    // Any thread may call these.

    /// From now on packets are dropped, without waiting for their time, and `send_objects` encodes no more.
    void stop() { _stopped = true; }
    bool is_stopped() const { return _stopped; }
    std::uint64_t packets_sent() const { return _packets_sent; }

private:
    using clock = std::chrono::steady_clock;

    void queue(std::string_view packet);
    void flush();
    clock::duration time_to_send(std::size_t bytes) const;

    csw::net::udpsocket _socket;
    const std::uint64_t _bits_per_second;
    clock::time_point _next_batch_due;
    std::string _batch;              ///< the waiting packets, one after the other
    std::vector<std::size_t> _sizes; ///< of each of them
    std::atomic<bool> _stopped = false;
    std::atomic<std::uint64_t> _packets_sent = 0;
};

/// Repeats a session, the FDT and then the objects, on a thread of its own until it is destroyed. Each round meets
/// other losses.
class carousel
{
public:
    /// Throws at once for a session or an address that cannot be sent.
    carousel(flute_session session, const std::string& group, std::uint16_t port, std::uint64_t bits_per_second,
             const std::string& interface_name = "lo");
    ~carousel() { _sender.stop(); }

    /// How many are complete. Throws, once, what has ended the sending, if anything has.
    std::uint32_t rounds();

private:
    multicast_sender _sender;
    std::atomic<std::uint32_t> _rounds = 0;
    std::future<void> _thread; ///< last, as its destructor waits for the thread
};

} // namespace ozu::broadcaster
