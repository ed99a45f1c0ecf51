#pragma once

#include "foundation/common/csw/net/ipaddress.h"
#include "foundation/common/csw/shared_ptr.h"
#include "foundation/common/csw/timer.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace csw::base {
class thread;
}

namespace csw::logging {
class logger_iface;
}

namespace csw::net {
class fdiomultiplexermanager;
class tcpclientsocket;
class tcpserversocket;
} // namespace csw::net

namespace adp {

class transport_mgr_callback_interface;

/// The TCP server under the app socket. One thread of its own accepts, reads, frames and reports every connection,
/// and writes what a send could not. A client id is the descriptor of the client's accepted socket.
///
/// Sends run on the caller's thread and never wait: each connection's messages go out whole and in the order of
/// their sends, and what the socket cannot take at once is queued. A connection whose queue, behind the message being
/// written to it, passes `max_queued` (one message longer than that goes to a client with nothing waiting), or whose
/// unfinished text passes the framing's bound, is closed by the transport's thread with a teardown report; so
/// is the one with the most waiting once the queues of all would pass `max_queued_total`.
/// So is a connection beyond what the multiplexer can watch, which is closed at once and never reported.
///
/// No connection holds its place for nothing. One on which its owner has registered nothing (`set_registered`) is
/// closed `registration_deadline` after it connected or lost its last registration, a text that has not become a
/// whole message `message_deadline` after its first byte closes its connection, and so does a client that, with
/// something sent or waiting for it that it has not acknowledged, acknowledges less than 16 KiB more for
/// `write_deadline`, registered or not: a client that reads nothing is closed once its socket buffers are full and
/// that time has passed, or once its queue passes `max_queued`, whichever comes first, with a reset that drops what it
/// never read. When every place is taken, the unregistered connection that has waited longest is closed to make room
/// for a new one, or, with every one registered, the one that has read nothing longest, if that is half its read
/// deadline or more; a registered one that reads what it is sent never is, since a newcomer could then close an app
/// that is merely quiet. The
/// deadlines are checked every second on the timer manager's loop; without a timer manager only the last rule holds.
///
/// No connection waits behind what another sends. A read takes at most 8 KiB of one connection, and what it frames
/// waits in that connection's inbox until its turn; the connection is read again only once its inbox is delivered.
/// Between two looks at the sockets, a turn delivers at most `turn_messages` messages: the first message of a
/// connection that was quiet (nothing of it waited to be read or delivered) goes before the messages of the busy
/// ones, which take theirs one at a time in a ring, and a quiet one and a busy one alternate while both wait. So a new
/// or quiet app's request is carried out after at most about two turns, however many apps send bursts beside it and
/// however long those are, and each connection's messages, and with them its answers, keep their order.
///
/// Calling order: `register_callback`, `listen`; then `send`, `get_local_address`, `close_client` and `end_client`
/// from any thread;
/// `shutdown` last, from any thread but the transport's. No callback comes after `shutdown` has returned.
class transport_mgr : private csw::base::timer_callback
{
public:
    /// The most that a client may leave unsent behind the message being written to it before it is closed.
    static constexpr std::size_t max_queued = std::size_t{8} << 20;
    /// The most that all clients together may leave unsent: past it, a send to a client that is behind closes the
    /// client with the most waiting.
    static constexpr std::size_t max_queued_total = std::size_t{64} << 20;
    /// How long a connection may stay without a registration.
    static constexpr std::chrono::seconds registration_deadline{30};
    /// How long a message may take to arrive whole.
    static constexpr std::chrono::seconds message_deadline{20};
    /// How long a client may leave what was sent or waits to be sent to it unread.
    static constexpr std::chrono::seconds write_deadline{20};
    /// The most messages that one turn delivers before the sockets are looked at again.
    static constexpr std::size_t turn_messages = 8;

    /// Called once for a message that `send` took and that never reached the peer whole: its connection closed or
    /// failed with it still waiting or part of it written, or the connection was reset (a client that does not read,
    /// whose text passed its bound, or whose input lies unread at any close; or by the kernel, as the peer sent more
    /// once the transport had ended its connection) while the peer had not acknowledged its last byte when it closed,
    /// which the reset then drops; or the peer reset the connection while the socket had not yet sent its last byte. On
    /// the thread that closes the connection, the transport's own or `close_client`'s caller, before the teardown
    /// report, under no lock of the transport; at `shutdown`, on its caller's thread once every socket is closed, so
    /// that what the message took can still go back before the middleware stops. A message that the socket took whole
    /// counts as delivered on any other close: the kernel still sends it, and a peer that ends its connection may not
    /// have acknowledged all that it read.
    using dropped_report = std::function<void()>;

    explicit transport_mgr(const ipaddressport& own_address);
    /// Shuts the transport down if its owner has not.
    ~transport_mgr() override;

    transport_mgr(const transport_mgr&) = delete;
    transport_mgr& operator=(const transport_mgr&) = delete;

    void register_callback(const csw::base::shared_ptr<transport_mgr_callback_interface>& callback);

    /// Binds the own address and listens there, then starts the transport's thread. False, and no thread, when any
    /// step fails.
    bool listen();

    /// Queues the payload's bytes, unchanged, for the client. The text is kept until it is written, not copied, so
    /// the caller must not change it. False for an unknown client, one whose connection has failed, and one that this
    /// send would take past `max_queued` behind the message being written; the last is then closed. A message that
    /// true was answered for and that does not reach the peer whole is reported through `on_dropped`; one answered
    /// false never is.
    bool send(const csw::base::shared_ptr<std::string>& payload, const std::int32_t& client_id,
              dropped_report on_dropped = {});

    /// The IP address of the connection's local end, as text; empty for an unknown client.
    std::string get_local_address(const std::int32_t& client_id);

    /// Reports the client's teardown on this thread, and only then lets its descriptor go. False for an unknown
    /// client, with no report.
    bool close_client(const std::int32_t& client_id);

    /// Ends the client's connection without waiting: the transport's thread then delivers what the client had sent,
    /// closes it and reports its teardown, so that the teardown never runs beside the client's own messages. False
    /// for an unknown client.
    bool end_client(const std::int32_t& client_id);

    /// Whether an app instance is registered on the client's connection. Unknown clients are ignored.
    void set_registered(const std::int32_t& client_id, bool registered);

    /// Accepts no more, ends the transport's thread and closes every socket, without teardown reports; then reports
    /// the messages that those closes dropped.
    void shutdown();

    /// The client role: connects to the own address and serves that one connection as the server role serves each
    /// of its own, without an establishment report. The client id; 0 when no socket could be made, -1 when the
    /// connection failed.
    int connect();
    /// Ends the client role's connection and the transport's thread, without a teardown report.
    void close_connection();
    /// Ends the transport's thread and waits for it. `shutdown` does this too.
    void stop_iomux_thread();

    // The multiplexer's handlers, on the transport's thread.
    void handle_fd_event(const csw::base::shared_ptr<csw::net::tcpserversocket>& socket, std::uint32_t events)
    {
        handle_server_event(socket, events);
    }
    void handle_fd_event(const csw::base::shared_ptr<csw::net::tcpclientsocket>& socket, std::uint32_t events)
    {
        handle_client_event(socket, events);
    }

private:
    struct connection;
    using connection_pointer = csw::base::shared_ptr<connection>;

    /// The deadline sweep, on the timer manager's loop.
    void handle_timer_event(csw::base::timer_id id) override;
    void schedule_sweep();
    /// Closes the unregistered connection that has waited longest; false when every connection is registered.
    bool make_room();

    void handle_server_event(const csw::base::shared_ptr<csw::net::tcpserversocket>& socket, std::uint32_t events);
    void handle_client_event(const csw::base::shared_ptr<csw::net::tcpclientsocket>& socket, std::uint32_t events);
    bool start_listening();
    /// Starts the transport's thread, which then serves `first`.
    template <typename Socket>
    bool start_iomux_thread(const csw::base::shared_ptr<Socket>& first);
    void accept_connection();
    /// A readable connection that was idle: reads it once, and queues it for its turn if that framed a message.
    void handle_read(const connection_pointer& client);
    /// Reads at most one buffer of the connection into its inbox.
    void read_some(connection& client);
    /// Delivers up to `turn_messages` waiting messages, quiet connections first. True while any wait.
    bool take_turn();
    /// The connection's step of a turn: its next message, read first if its inbox is empty; then it waits in the ring,
    /// goes back to idle, or is closed once its peer has ended and everything it sent is delivered.
    void serve(const connection_pointer& client);
    void deliver(connection& client, std::string text, std::uint32_t read_length);
    /// Watches the connection for reading, or not; under no lock of the connection.
    void set_reading(connection& client, bool reading);
    void handle_write(const connection_pointer& client);
    void close_client_from_iomux(const connection_pointer& client);
    /// Stops watching the connection and marks it closed, so that no later send watches it again. The reports of
    /// the messages that it dropped, to be made before its teardown.
    std::vector<dropped_report> retire(connection& client, bool on_iomux_thread);
    /// The reports of what the closing connection dropped: all that waits, and, if the close resets it (as it does
    /// with input left unread) or the kernel reset it for what the peer sent after its end, what the peer has not
    /// acknowledged, which the reset drops. Under the client's lock, with its queue dropped.
    std::vector<dropped_report> take_reports(connection& client);
    /// Resets the connection now, dropping what its socket holds, and keeps its descriptor. Under the client's lock.
    void abort_connection(connection& client);
    /// Makes the reports of the messages that the client's connection dropped.
    void report_dropped(std::int32_t client_id, const std::vector<dropped_report>& dropped);
    void watch(connection& client, bool writable);
    /// Fails the client, other than `sending`, with the most waiting, if it has more than `sending` (unless its lock is
    /// held: it goes at a later send). False when there is none: `sending` has the most, and must go. Called under
    /// `sending`'s lock.
    bool shed(const connection& sending);
    /// The bytes that the client's socket took and its peer has not acknowledged, also once `fail` has ended its
    /// writes.
    static std::uint64_t unacknowledged(const connection& client);
    /// The bytes that the client's socket took and has not sent yet.
    static std::uint64_t unsent(const connection& client);
    /// The sweep, under the client's lock: false once the peer, with something sent or waiting for it that it has
    /// not acknowledged, has acknowledged less than 16 KiB more for `write_deadline`.
    bool reads(connection& client, std::int64_t now_ms);
    /// Writes what is queued, while the socket takes it. False when the connection has failed.
    bool flush(connection& client);
    /// Lets go of the reports of the messages that the peer has acknowledged whole. Under the client's lock; asks the
    /// socket only while a report is in flight.
    static void settle(connection& client);
    /// Ends a failed connection's writes; its reads then see the close, and the transport's thread closes it. For a
    /// client that did not read what it was sent, the close resets the connection.
    void fail(connection& client, bool unread = false);

    connection_pointer find_client(std::int32_t client_id);
    /// Only the entry that holds this very socket.
    connection_pointer find_client(const csw::net::tcpclientsocket& socket);
    connection_pointer take_client(std::int32_t client_id);
    /// False when the table holds another connection under its id.
    bool take_client(const connection_pointer& client);
    /// False when the table is full.
    bool add_client(const connection_pointer& client);

    const ipaddressport _own_address;
    csw::base::shared_ptr<transport_mgr_callback_interface> _callback;
    csw::base::shared_ptr<csw::net::tcpserversocket> _server_socket;
    std::map<std::int32_t, connection_pointer> _clients;
    std::mutex _clients_mutex;
    std::atomic<bool> _shutting_down{false};
    std::array<char, 8192> _read_buffer{};
    // The turns, on the transport's thread alone.
    std::deque<connection_pointer> _quiet;     ///< each with its first message since it was idle
    std::deque<connection_pointer> _busy;      ///< each with more to deliver or to read
    bool _quiet_last = false;                  ///< whether the last message delivered was a quiet one's
    std::atomic<std::size_t> _queued_total{0}; ///< what waits for every client
    std::uint64_t _accepted = 0;               ///< the transport's thread alone
    csw::base::shared_ptr<csw::net::fdiomultiplexermanager> _iomux;
    std::unique_ptr<csw::base::thread> _thread;
    std::mutex _sweep_mutex; ///< guards the sweep timer's replacement against a sweep that schedules the next
    std::unique_ptr<csw::base::timer> _sweep_timer;
    csw::logging::logger_iface* const _logger;
};

} // namespace adp
