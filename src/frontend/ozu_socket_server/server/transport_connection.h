#pragma once

#include "foundation/common/csw/net/tcpclientsocket.h"
#include "foundation/common/csw/shared_ptr.h"
#include "foundation/vkosal/clock.h"
#include "foundation/vkosal/net.h"
#include "frontend/ozu_socket_server/server/msg_splitter.h"
#include "frontend/ozu_socket_server/server/transport_mgr.h"

#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace adp {

/// The connections that the transport may hold: the multiplexer's slots less its own wake-up pipe and the listening
/// socket.
constexpr std::size_t max_clients = VKOSAL_FD_SETSIZE - 2;

/// The monotonic clock, on which the connections' deadlines are kept, in milliseconds.
inline std::int64_t monotonic_ms()
{
    vkosal_timespec now;
    vkosal_time_get_monotonic(&now);
    return now.seconds * 1000 + now.nanoseconds / 1'000'000;
}

/// One accepted connection of the transport.
struct transport_mgr::connection
{
    connection(csw::base::shared_ptr<csw::net::tcpclientsocket> accepted, std::int64_t now_ms)
        : socket(std::move(accepted)), id(socket->get_fd()), unregistered_since_ms(now_ms)
    {}

    /// Makes the descriptor's close reset the connection, dropping what the peer never read rather than leaving it to
    /// the kernel to send. Under `mutex`.
    void reset_on_close()
    {
        const linger hard{1, 0};
        ::setsockopt(socket->get_fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        resets = true;
    }

    /// Forgets what waits, and takes it off the transport's `total`. The reports of the messages that never left
    /// whole (the one being written among them) are kept in `dropped`, for the close to make; those of the messages
    /// that the socket took whole stay in `in_flight` until their peer acknowledges them or the connection closes.
    void drop_queue(std::atomic<std::size_t>& total)
    {
        for (queued_message& message : unsent)
            if (message.on_dropped)
                dropped.push_back(std::move(message.on_dropped));
        unsent.clear();
        front_sent = 0;
        total -= queued.exchange(0);
    }

    /// Where the connection stands in the transport's turns.
    enum class place : std::uint8_t
    {
        idle,  ///< nothing framed waits: watched for reading
        quiet, ///< in the queue of connections that were idle, for its first message
        busy,  ///< in the ring of connections with more to deliver or to read; not watched for reading
    };

    /// A framed text that waits for its turn, with the size of the read that brought it.
    struct framed
    {
        std::string text;
        std::uint32_t read_length;
    };

    const csw::base::shared_ptr<csw::net::tcpclientsocket> socket;
    const std::int32_t id;

    // The transport's thread alone.
    msg_splitter splitter;
    std::deque<framed> inbox; ///< what the reads framed and the turns have not yet delivered
    place at = place::idle;
    bool more_to_read = false; ///< the last read filled the buffer
    bool ended = false;        ///< the peer has closed, or its text passed its bound: closed once the inbox is empty

    // The deadlines, on the monotonic clock in milliseconds; read by the sweep, written by the transport's thread and
    // the owner's.
    std::uint64_t order = 0; ///< of acceptance; set before the connection is shared
    std::atomic<bool> registered{false};
    std::atomic<std::int64_t> unregistered_since_ms; ///< when it connected, or lost its last registration
    std::atomic<std::int64_t> text_since_ms{0};      ///< when its unfinished text began; 0 with none

    std::mutex mutex; ///< guards what follows, and the socket's writes and address
    /// A payload that waits to be written, with what to call should it never reach the peer whole.
    struct queued_message
    {
        csw::base::shared_ptr<const std::string> text;
        transport_mgr::dropped_report on_dropped;
    };
    std::deque<queued_message> unsent;
    /// A message that the socket took whole, with its report, until the peer has acknowledged its last byte, the
    /// `end`th of `written`. A close that resets the connection drops what the peer has not acknowledged, and so
    /// reports these; any other close lets them go, as the kernel still sends them and a peer that ends its connection
    /// may not have acknowledged all that it read.
    struct in_flight_message
    {
        std::uint64_t end;
        transport_mgr::dropped_report on_dropped;
    };
    std::deque<in_flight_message> in_flight;            ///< in the order written; only those with a report
    std::vector<transport_mgr::dropped_report> dropped; ///< of the messages the queue dropped; made at the close
    std::size_t front_sent = 0;                         ///< of the first unsent payload
    std::atomic<std::size_t> queued{0}; ///< bytes not yet written; read without `mutex` when the transport sheds
    std::uint64_t written = 0;          ///< bytes that the socket took
    // The sweep's measure of the peer's reading: what it had acknowledged of `written`, and since when it has
    // acknowledged no more while something was sent or waiting (0 while nothing is; read without `mutex` when the
    // transport makes room).
    std::uint64_t taken = 0;
    std::uint64_t outstanding = 0; ///< `written` when the measure last began
    std::atomic<std::int64_t> unread_since_ms{0};
    bool writable_watched = false;
    bool reading = true;             ///< watched for reading: not while it waits in the busy ring
    bool failed = false;             ///< a write failed or the queue overflowed; the transport's thread closes it
    bool resets = false;             ///< its close resets the connection (`reset_on_close`)
    bool fin_queued = false;         ///< `fail` ended its writes, whose end the socket counts as unacknowledged
    std::atomic<bool> closed{false}; ///< out of the table and of the multiplexer; set under `mutex`
};

} // namespace adp
