/*
 * Brings a TCP endpoint up in a server or a client role, decides which connections must go, and
 * takes everything down again. `listen` and `connect` each open a socket and hand it to a
 * multiplexer loop on a thread of its own, whose events come back through the handlers here. A
 * timer callback sweeps the connections for missed deadlines and arms its own successor. Both
 * threads and outside callers meet in the client table, under `_clients_mutex`, while a
 * connection's queue and state have that connection's own lock. `shutdown` undoes this in a fixed
 * order: sweep, loop thread, connections, listening socket, dropped reports.
 */
#include "frontend/ozu_socket_server/server/transport_mgr.h"

#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/net/fdiomultiplexermanager.h"
#include "foundation/common/csw/net/tcpserversocket.h"
#include "foundation/common/csw/thread.h"
#include "foundation/vkosal/debug.h"
#include "frontend/ozu_socket_server/server/transport_connection.h"
#include "frontend/ozu_socket_server/server/transport_mgr_callback_interface.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

namespace adp {

namespace {

constexpr std::uint32_t listen_backlog = 5;
constexpr std::uint32_t iomux_priority_class = 2;
// Deadlines are only looked at in a sweep, so a connection can outlive its deadline by about this
// long.
constexpr std::uint32_t sweep_period_seconds = 1;
/// What a client must take of what was sent to it, between two sweeps or more, to count as reading.
constexpr std::uint64_t read_quantum = 16 * 1024;

constexpr std::int64_t milliseconds_of(std::chrono::seconds span)
{
    return std::chrono::milliseconds(span).count();
}

/// The transport whose loop runs on the calling thread, if any.
thread_local const void* own_transport = nullptr;

/// Runs the multiplexer's loop on the transport's thread, and keeps the multiplexer alive while it does.
class IOMuxRunnable
{
public:
    IOMuxRunnable(csw::base::shared_ptr<csw::net::fdiomultiplexermanager> iomux, const void* transport)
        : _iomux(std::move(iomux)), _transport(transport)
    {}

    void run()
    {
        VKOSAL_PRINT(LOW, "Runnable::Execute running Thread ");
        // Set before the loop starts, because any handler that the loop calls may reach
        // `stop_iomux_thread`, which compares this with its own transport to avoid joining itself.
        own_transport = _transport;
        _iomux->start();
    }

    std::string name() { return "io_mux"; }

private:
    const csw::base::shared_ptr<csw::net::fdiomultiplexermanager> _iomux;
    const void* const _transport;
};

} // namespace

transport_mgr::transport_mgr(const ipaddressport& own_address)
    : _own_address(own_address), _logger(csw::logging::get_logger(ozu::log_tag::ozi_tm))
{}

transport_mgr::~transport_mgr()
{
    // A thread is still held here if nobody shut the transport down, or if `shutdown` ran on the
    // transport's own thread and had to leave it joinable.
    if (_thread)
        shutdown();
}

void transport_mgr::register_callback(const csw::base::shared_ptr<transport_mgr_callback_interface>& callback)
{
    _callback = callback;
}

bool transport_mgr::listen()
{
    _server_socket = std::make_shared<csw::net::tcpserversocket>();
    if (_server_socket->open() != csw::net::SOCKET_OK) {
        OZU_ERROR(_logger, "open failed on socket");
        return false;
    }
    // A pending connection can vanish between the readiness event and the accept; a blocking
    // accept would then stall the thread that serves every client.
    if (!_server_socket->set_nonblocking()) {
        OZU_ERROR(_logger, "setting non blocking failed!");
        return false;
    }
    // Has to precede the bind, which is where the kernel consults the option.
    if (!_server_socket->enable_address_reuse()) {
        OZU_ERROR(_logger, "set 'reuse' option failed on OZI server socket!");
        return false;
    }
    OZU_DEBUG(_logger, "Listening on port ", _own_address.get_port());
    if (_server_socket->Bind(_own_address) != csw::net::SOCKET_OK) {
        OZU_ERROR(_logger, "Bind failed to ipPort", _own_address.to_string());
        _server_socket->close();
        return false;
    }
    OZU_DEBUG(_logger, "Bind Succeeded to ipPort", _own_address.to_string());
    // The thread is started only if the socket listens, so a failure of either step leaves no
    // thread behind and only the socket to close.
    if (!start_listening() || !start_iomux_thread(_server_socket)) {
        _server_socket->close();
        return false;
    }
    {
        const std::lock_guard lock(_sweep_mutex);
        _sweep_timer = std::make_unique<csw::base::timer>();
    }
    // Outside the block above because `schedule_sweep` locks `_sweep_mutex` itself, and a
    // `std::mutex` cannot be locked twice by one thread.
    schedule_sweep();
    return true;
}

bool transport_mgr::start_listening()
{
    if (const csw::net::socket_result result = _server_socket->listen(listen_backlog); result != csw::net::SOCKET_OK) {
        OZU_ERROR(_logger, "Failed to listen on", _own_address.to_string(), " ", result);
        return false;
    }
    OZU_ERROR(_logger, "Started listening on ", _own_address.to_string());
    return true;
}

template <typename Socket>
bool transport_mgr::start_iomux_thread(const csw::base::shared_ptr<Socket>& first)
{
    _iomux = std::make_shared<csw::net::fdiomultiplexermanager>();
    if (_iomux->init() != 0) {
        OZU_ERROR(_logger, "The multiplexer of the transport cannot be initialised");
        return false;
    }
    // Installed before the thread exists, so the loop never runs without its turns. The result of
    // `take_turn` tells the loop whether messages still wait for delivery.
    _iomux->set_between_waits([this] { return take_turn(); });
    _thread = std::make_unique<csw::base::thread>(std::make_shared<IOMuxRunnable>(_iomux, this));
    _thread->set_priority(iomux_priority_class);
    if (_thread->start() != 0) {
        OZU_ERROR(_logger, "IOMuxThread doesn't exists");
        // `_thread` is non-null only for a thread that started; `stop_iomux_thread` and the
        // destructor rely on that to decide whether there is something to join.
        _thread.reset();
        _iomux->shutdown();
        return false;
    }
    _iomux->add_fd_object(first, csw::net::FD_READABLE, this);
    return true;
}

int transport_mgr::connect()
{
    auto socket = std::make_shared<csw::net::tcpclientsocket>();
    if (socket->open() != csw::net::SOCKET_OK) {
        OZU_ERROR(_logger, "open failed on socket");
        return 0;
    }
    if (!socket->enable_address_reuse()) {
        OZU_ERROR(_logger, "set socket options failed!");
        return 0;
    }
    if (socket->connect(_own_address) != csw::net::SOCKET_OK) {
        OZU_ERROR(_logger, "Failed to connect on port ", _own_address.to_string());
        return -1;
    }
    // Left until the connection stands: a non-blocking connect would return before the handshake
    // had ended, and its outcome would not be known here.
    socket->set_nonblocking();
    socket->enable_nodelay();
    const auto server = std::make_shared<connection>(socket, monotonic_ms());
    server->registered = true; // the one connection of this role, with nothing to register
    // Entered in the table before the thread starts, since `handle_client_event` ignores an event
    // whose socket it cannot find there.
    add_client(server);
    if (!start_iomux_thread(socket)) {
        take_client(server);
        return -1;
    }
    return server->id;
}

void transport_mgr::close_connection()
{
    shutdown();
}

// Each step removes a source of work before what that work uses: no sweep and, except on the
// transport's own thread, no handler runs by the time the connections are closed.
void transport_mgr::shutdown()
{
    OZU_DEBUG(_logger, "shutdown from transport_mgr ");
    // Raised first, so that a sweep already running does not arm another one at its end.
    _shutting_down = true;
    std::unique_ptr<csw::base::timer> sweep_timer;
    {
        const std::lock_guard lock(_sweep_mutex);
        // Only the swap is done under the lock. Destroying the timer waits for a running sweep,
        // and that sweep ends in `schedule_sweep`, which needs the same lock: holding it meanwhile
        // would deadlock.
        sweep_timer.swap(_sweep_timer);
    }
    sweep_timer.reset(); // waits for a sweep under way
    stop_iomux_thread();

    // The two rings belong to the transport's thread. If it is still there, because this call runs
    // on it or the join failed, a turn may be using them, so they are left alone.
    if (!_thread) {
        _quiet.clear();
        _busy.clear();
    }
    std::map<std::int32_t, connection_pointer> clients;
    {
        const std::lock_guard lock(_clients_mutex);
        // Empties the table in one step: from here lookups find no client, and the closes below
        // run without the table's lock.
        clients.swap(_clients);
    }
    std::vector<std::pair<std::int32_t, std::vector<dropped_report>>> dropped;
    for (const auto& [id, client] : clients) {
        OZU_DEBUG(_logger, "shutdown and close fd ", id);
        const std::lock_guard lock(client->mutex);
        client->closed = true;
        client->drop_queue(_queued_total);
        // Taken after the queue is dropped and before the socket closes, since only an open
        // descriptor can still tell what the peer has acknowledged.
        if (std::vector<dropped_report> reports = take_reports(*client); !reports.empty())
            dropped.emplace_back(id, std::move(reports));
        client->socket->close();
    }
    if (_server_socket)
        _server_socket->close();
    // Their senders are still there to hear of them: what a message took for its peer goes back before they stop.
    for (const auto& [id, reports] : dropped)
        report_dropped(id, reports);
}

void transport_mgr::stop_iomux_thread()
{
    if (_iomux)
        _iomux->shutdown();
    // The transport's own thread cannot wait for itself: it leaves the loop once its handler returns, and stays
    // joinable, so that the stop that comes before the transport goes waits for it.
    if (!_thread || own_transport == this)
        return;
    if (const std::uint32_t error = _thread->join()) {
        OZU_ERROR(_logger, "The transport's thread cannot be joined: ", error);
        // `_thread` stays set, so a later call or the destructor tries the join again.
        return;
    }
    _thread.reset();
}

void transport_mgr::handle_server_event(const csw::base::shared_ptr<csw::net::tcpserversocket>& socket,
                                        std::uint32_t events)
{
    if ((events & csw::net::FD_READABLE) == 0)
        return;
    OZU_DEBUG(_logger, "got a read socket event ", socket->get_fd());
    accept_connection();
}

void transport_mgr::handle_client_event(const csw::base::shared_ptr<csw::net::tcpclientsocket>& socket,
                                        std::uint32_t events)
{
    // Looked up by socket object and not by descriptor alone: the kernel reuses descriptor
    // numbers, and a late event for a closed socket must not reach its successor.
    const connection_pointer client = find_client(*socket);
    if (!client) {
        OZU_ERROR(_logger, "TCP client object not found");
        return;
    }
    if (events & csw::net::FD_WRITABLE)
        handle_write(client);
    // `closed` is tested after the write, which may have ended the connection. An exceptional
    // event goes through the read path as well.
    if ((events & (csw::net::FD_READABLE | csw::net::FD_EXCEPTIONAL)) && !client->closed) {
        OZU_DEBUG(_logger, "Read event is received from ", socket->get_peer_address().get_ipaddress().to_string());
        handle_read(client);
    }
}

void transport_mgr::schedule_sweep()
{
    const std::lock_guard lock(_sweep_mutex);
    csw::base::timer_id id = 0;
    // After `shutdown` has taken the timer, or raised its flag, this does nothing, which ends the
    // chain of sweeps.
    if (_sweep_timer && !_shutting_down)
        _sweep_timer->schedule(this, id, sweep_period_seconds, 0);
}

void transport_mgr::handle_timer_event(csw::base::timer_id /*id*/)
{
    const std::int64_t now = monotonic_ms();
    std::vector<connection_pointer> clients;
    {
        // Copies the pointers so that the table's lock is not held while each client's lock is
        // awaited; the copies keep a connection alive if it leaves the table meanwhile.
        const std::lock_guard lock(_clients_mutex);
        clients.reserve(_clients.size());
        for (const auto& [id, client] : _clients)
            clients.push_back(client);
    }
    for (const connection_pointer& client : clients) {
        // With the 30 s deadline, a connection unregistered since 5,000 ms is due in the first
        // sweep at or after 35,000 ms.
        const bool unregistered =
            !client->registered && now - client->unregistered_since_ms >= milliseconds_of(registration_deadline);
        const std::lock_guard lock(client->mutex);
        if (client->closed || client->failed)
            continue;
        settle(*client); // a peer that has read what it was sent lets its reports go, whether more is sent or not
        // A connection that is not read while its messages wait for their turns cannot end its text.
        const std::int64_t text_since = client->text_since_ms;
        const bool unfinished =
            client->reading && text_since != 0 && now - text_since >= milliseconds_of(message_deadline);
        // `reads` also moves the client's measure forward, so it is asked only when no other
        // reason to close has been found.
        const bool unread = !unregistered && !unfinished && !reads(*client, now);
        if (!unregistered && !unfinished && !unread)
            continue;
        if (unregistered)
            OZU_ERROR(_logger, "Closing client ", client->id, ": no registration within ",
                      registration_deadline.count(), " s");
        else if (unfinished)
            OZU_ERROR(_logger, "Closing client ", client->id, ": a message not whole within ", message_deadline.count(),
                      " s");
        else
            OZU_ERROR(_logger, "Closing client ", client->id, ": it took none of the ",
                      client->queued + unacknowledged(*client), " bytes sent or waiting for it within ",
                      write_deadline.count(), " s");
        // Only a client that does not read is marked for a reset. The sweep merely fails the
        // connection; the transport's thread does the closing.
        fail(*client, unread);
    }
    // Armed at the end, so a long sweep delays the next one and two never overlap.
    schedule_sweep();
}

// Uses the kernel's count of the send queue. With the end of the writes queued, a count of 101
// means 100 bytes; a count of 0 returns early, so the subtraction cannot wrap.
std::uint64_t transport_mgr::unacknowledged(const connection& client)
{
    int held = 0;
    if (::ioctl(client.socket->get_fd(), SIOCOUTQ, &held) != 0 || held <= 0)
        return 0;
    // The end of the writes takes a place in the stream until the peer acknowledges it, after every byte.
    return static_cast<std::uint64_t>(held) - (client.fin_queued ? 1 : 0);
}

// Counts only what has not gone out yet. With 5,000 bytes held, 3,000 of them sent but not
// acknowledged, this gives 2,000 where `unacknowledged` gives 5,000.
std::uint64_t transport_mgr::unsent(const connection& client)
{
    int held = 0;
    if (::ioctl(client.socket->get_fd(), SIOCOUTQNSD, &held) != 0 || held <= 0)
        return 0;
    // The end of the writes comes after every byte: while it waits, it is counted too.
    return static_cast<std::uint64_t>(held) - (client.fin_queued ? 1 : 0);
}

bool transport_mgr::reads(connection& client, std::int64_t now_ms)
{
    const std::uint64_t held = unacknowledged(client);
    // The `min` keeps the unsigned difference from wrapping should the kernel report more than
    // `written`.
    const std::uint64_t taken = client.written - std::min(held, client.written);
    if (held == 0 && client.unsent.empty()) {
        client.unread_since_ms = 0; // nothing waits for it
        return true;
    }
    // A peer that reads nothing may still take a little as its kernel packs what it holds: that is not reading. One
    // that has taken all that had been sent when the measure began reads, however little has come since: a notice
    // sent just before each look must not make a peer that reads every one of them look deaf.
    if (client.unread_since_ms == 0 || taken >= client.taken + read_quantum || taken >= client.outstanding) {
        client.taken = taken;
        client.outstanding = client.written;
        client.unread_since_ms = now_ms;
        return true;
    }
    // No progress: the start time stays as it was, so successive sweeps add up until 20 s have
    // passed.
    return now_ms - client.unread_since_ms < milliseconds_of(write_deadline);
}

// Picks a victim under the table's lock and closes it after releasing that lock. An unregistered
// connection goes first; failing that, the registered one unread longest. False if there is
// neither.
bool transport_mgr::make_room()
{
    const std::int64_t now = monotonic_ms();
    connection_pointer longest;
    connection_pointer unread; ///< registered, and on its way to its read deadline
    {
        const std::lock_guard lock(_clients_mutex);
        for (const auto& [id, client] : _clients) {
            if (client->closed)
                continue;
            const std::int64_t since = client->unread_since_ms;
            if (client->registered) {
                // Half the write deadline is 10,000 ms. A start of 0 means that nothing waits for
                // the client, so it is no candidate.
                if (since != 0 && now - since >= milliseconds_of(write_deadline) / 2 &&
                    (!unread || since < unread->unread_since_ms))
                    unread = client;
                continue;
            }
            // Two connections can share a millisecond; the lower `order` then decides.
            if (!longest || client->unregistered_since_ms < longest->unregistered_since_ms ||
                (client->unregistered_since_ms == longest->unregistered_since_ms && client->order < longest->order))
                longest = client;
        }
    }
    if (longest) {
        OZU_ERROR(_logger, "Closing client ", longest->id,
                  " to make room for a new connection: it has registered nothing for ",
                  now - longest->unregistered_since_ms, " ms");
        close_client_from_iomux(longest);
        return true;
    }
    if (!unread)
        return false;
    OZU_ERROR(_logger, "Closing client ", unread->id, " to make room for a new connection: it has read nothing for ",
              now - unread->unread_since_ms, " ms");
    {
        const std::lock_guard lock(unread->mutex);
        // Makes the close below a reset, which discards what the peer left unread.
        if (!unread->closed && !unread->failed)
            unread->reset_on_close();
    }
    close_client_from_iomux(unread);
    return true;
}

void transport_mgr::set_registered(const std::int32_t& client_id, bool registered)
{
    const connection_pointer client = find_client(client_id);
    if (!client)
        return;
    // The clock restarts only when a registration is really lost; repeating `false` cannot prolong
    // a stay. It is stamped before the flag changes, so that a sweep in between does not measure
    // from the old start.
    if (!registered && client->registered)
        client->unregistered_since_ms = monotonic_ms();
    client->registered = registered;
}

transport_mgr::connection_pointer transport_mgr::find_client(std::int32_t client_id)
{
    const std::lock_guard lock(_clients_mutex);
    const auto found = _clients.find(client_id);
    return found == _clients.end() ? nullptr : found->second;
}

transport_mgr::connection_pointer transport_mgr::find_client(const csw::net::tcpclientsocket& socket)
{
    const std::lock_guard lock(_clients_mutex);
    const auto found = _clients.find(socket.get_fd());
    return found == _clients.end() || found->second->socket.get() != &socket ? nullptr : found->second;
}

// Lookup and removal happen under one lock, so of two threads that take the same id only one gets
// the connection; the other gets null.
transport_mgr::connection_pointer transport_mgr::take_client(std::int32_t client_id)
{
    const std::lock_guard lock(_clients_mutex);
    auto entry = _clients.extract(client_id);
    return entry ? std::move(entry.mapped()) : nullptr;
}

bool transport_mgr::take_client(const connection_pointer& client)
{
    const std::lock_guard lock(_clients_mutex);
    const auto found = _clients.find(client->id);
    // Compares the connection too, since its id may by now belong to a newer one that must keep
    // its entry.
    if (found == _clients.end() || found->second != client)
        return false;
    _clients.erase(found);
    return true;
}

bool transport_mgr::add_client(const connection_pointer& client)
{
    const std::lock_guard lock(_clients_mutex);
    // The limit applies to new ids only: an entry under an id already present is replaced, which
    // does not enlarge a full table.
    if (_clients.count(client->id) == 0 && _clients.size() >= max_clients)
        return false;
    _clients[client->id] = client;
    return true;
}

} // namespace adp
