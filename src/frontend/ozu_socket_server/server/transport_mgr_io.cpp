#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/net/fdiomultiplexermanager.h"
#include "foundation/common/csw/net/tcpserversocket.h"
#include "frontend/ozu_socket_server/messages/log_excerpt.h"
#include "frontend/ozu_socket_server/server/transport_connection.h"
#include "frontend/ozu_socket_server/server/transport_mgr.h"
#include "frontend/ozu_socket_server/server/transport_mgr_callback_interface.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

// What the transport does for each connection: accept, read and frame, write and close.

namespace adp {

namespace {

/// The most that one write is asked to move.
constexpr std::size_t max_write = std::numeric_limits<std::uint32_t>::max() / 2;

/// Whether the connection has closed under its open descriptor: after a reset, or once both ends have closed and
/// each has acknowledged all of the other's. Only a reset leaves it closed with bytes that the peer has not
/// acknowledged.
bool reset_already(const csw::net::tcpclientsocket& socket)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    return ::getsockopt(socket.get_fd(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == TCP_CLOSE;
}

} // namespace

void transport_mgr::accept_connection()
{
    if (_shutting_down) {
        OZU_DEBUG(_logger, "waiting on accept.....on shutdown ignore it");
        return;
    }
    OZU_DEBUG(_logger, "waiting on accept.....");
    csw::base::shared_ptr<csw::net::tcpclientsocket> socket = _server_socket->accept_connection(0);
    if (!socket) {
        OZU_ERROR(_logger, "Failed to accept connection");
        return;
    }
    socket->set_nonblocking();
    socket->enable_nodelay();
    const auto client = std::make_shared<connection>(socket, monotonic_ms());
    client->order = ++_accepted;
    if (!add_client(client) && (!make_room() || !add_client(client))) {
        OZU_ERROR(_logger, "Refused connection ", client->id, ": ", max_clients,
                  " clients are connected and registered");
        socket->close();
        return;
    }
    OZU_DEBUG(_logger, "Connection accepted successfully");
    if (_callback)
        _callback->connection_established(client->id, socket->get_peer_address().get_ipaddress());
    const std::lock_guard lock(client->mutex);
    if (!client->writable_watched)
        watch(*client, false);
}

void transport_mgr::handle_read(const connection_pointer& client)
{
    // One whose messages wait is read again in its turn, once they are delivered.
    if (client->at != connection::place::idle)
        return;
    read_some(*client);
    if (!client->inbox.empty()) {
        client->at = connection::place::quiet;
        _quiet.push_back(client);
    } else if (client->ended) {
        close_client_from_iomux(client);
    } else if (client->more_to_read) {
        set_reading(*client, false);
        client->at = connection::place::busy;
        _busy.push_back(client);
    }
}

void transport_mgr::read_some(connection& client)
{
    OZU_INFO(_logger, "Reading the data ...... ", client.id);
    std::uint32_t length = _read_buffer.size();
    const csw::net::socket_result result = client.socket->RecvLoop(_read_buffer.data(), &length, 0);
    client.more_to_read = result == csw::net::SOCKET_OK && length == _read_buffer.size();

    // What came before a close or an error is delivered first.
    if (length > 0) {
        OZU_INFO(_logger, "Data has been received ", 0, " ", _own_address.to_string());
        OZU_INFO(_logger, "Data: ", excerpt(std::string_view(_read_buffer.data(), length)), length);
        std::vector<std::string> messages;
        const bool within_bound = client.splitter.frame_messages(_read_buffer.data(), length, messages);
        std::fill_n(_read_buffer.begin(), length, '\0');
        // What waits after a whole message began with this read.
        if (client.splitter.pending().empty())
            client.text_since_ms = 0;
        else if (!messages.empty() || client.text_since_ms == 0)
            client.text_since_ms = monotonic_ms();
        for (std::string& text : messages)
            client.inbox.push_back({std::move(text), length});
        if (!within_bound) {
            OZU_ERROR(_logger, "Closing client ", client.id, ": more than ", msg_splitter::max_pending,
                      " bytes of unfinished text");
            {
                // What it still sends is never read, so its close resets the connection in any case.
                const std::lock_guard lock(client.mutex);
                client.reset_on_close();
            }
            client.ended = true;
            client.more_to_read = false;
            return;
        }
    }

    switch (result) {
    case csw::net::SOCKET_OK:
    case csw::net::SOCKET_WOULD_BLOCK:
        return;
    case csw::net::SOCKET_NOT_CONNECTED:
        OZU_INFO(_logger, "socket not connected ", client.id);
        client.ended = true;
        return;
    default:
        OZU_ERROR(_logger, "No data available......");
        return;
    }
}

bool transport_mgr::take_turn()
{
    for (std::size_t step = 0; step < turn_messages; ++step) {
        // A quiet connection's first message goes first, but a busy one's comes between two of them.
        const bool quiet = !_quiet.empty() && (!_quiet_last || _busy.empty());
        std::deque<connection_pointer>& from = quiet ? _quiet : _busy;
        if (from.empty())
            break;
        const connection_pointer next = std::move(from.front());
        from.pop_front();
        _quiet_last = quiet;
        serve(next);
    }
    return !_quiet.empty() || !_busy.empty();
}

void transport_mgr::serve(const connection_pointer& client)
{
    if (client->closed)
        return;
    if (client->inbox.empty() && !client->ended)
        read_some(*client);
    if (!client->inbox.empty()) {
        connection::framed message = std::move(client->inbox.front());
        client->inbox.pop_front();
        deliver(*client, std::move(message.text), message.read_length);
        if (client->closed)
            return;
    }
    if (!client->inbox.empty() || (client->more_to_read && !client->ended)) {
        if (client->at != connection::place::busy)
            set_reading(*client, false);
        client->at = connection::place::busy;
        _busy.push_back(client);
        return;
    }
    if (client->ended) {
        close_client_from_iomux(client);
        return;
    }
    if (client->at == connection::place::busy)
        set_reading(*client, true);
    client->at = connection::place::idle;
}

void transport_mgr::deliver(connection& client, std::string text, std::uint32_t read_length)
{
    OZU_DEBUG(_logger, "message from the list", excerpt(text));
    if (!_callback)
        return;
    // As from a handler of the multiplexer: nothing that the message sets off may end the transport's thread.
    try {
        _callback->message_received(std::make_shared<std::string>(std::move(text)), read_length, client.id);
    } catch (const std::exception& error) {
        OZU_ERROR(_logger, "A message of client ", client.id, " failed: ", error.what());
    }
}

void transport_mgr::set_reading(connection& client, bool reading)
{
    const std::lock_guard lock(client.mutex);
    client.reading = reading;
    // A text that waited while the connection was not read has had no chance to end.
    if (reading && client.text_since_ms != 0)
        client.text_since_ms = monotonic_ms();
    watch(client, client.writable_watched);
}

void transport_mgr::handle_write(const connection_pointer& client)
{
    const std::lock_guard lock(client->mutex);
    if (client->closed || client->failed)
        return;
    if (!flush(*client)) {
        OZU_ERROR(_logger, "Failed to send the queued data of client ", client->id);
        fail(*client);
        return;
    }
    if (client->unsent.empty() && client->writable_watched)
        watch(*client, false);
}

bool transport_mgr::send(const csw::base::shared_ptr<std::string>& payload, const std::int32_t& client_id,
                         dropped_report on_dropped)
{
    OZU_DEBUG(_logger, "Sending data for client : ", client_id);
    OZU_DEBUG(_logger, "payload len: ", payload ? payload->size() : 0);
    const connection_pointer client = find_client(client_id);
    if (!client || !payload) {
        OZU_ERROR(_logger, "TCP Client object not found for the given Client ID");
        return false;
    }

    const std::lock_guard lock(client->mutex);
    if (client->closed || client->failed)
        return false;
    // What waits behind the message being written is bounded, not that message: an answer longer than the bound
    // (a list of tens of thousands of files) goes to a client that has nothing waiting, which reads it at its pace.
    const std::size_t writing = client->unsent.empty() ? 0 : client->unsent.front().text->size() - client->front_sent;
    if (!client->unsent.empty() && payload->size() > max_queued - std::min(client->queued - writing, max_queued)) {
        OZU_ERROR(_logger, "Closing client ", client_id, ": more than ", max_queued, " bytes would wait to be sent");
        fail(*client, true);
        return false;
    }
    const bool was_idle = client->unsent.empty();
    // A client that is behind may not take the queues of all past their bound: the one with the most waiting goes.
    if (!was_idle && payload->size() > max_queued_total - std::min(_queued_total.load(), max_queued_total) &&
        !shed(*client)) {
        OZU_ERROR(_logger, "Closing client ", client_id, ": it has the most of the ", _queued_total.load(),
                  " bytes waiting for every client, past ", max_queued_total);
        fail(*client, true);
        return false;
    }
    client->unsent.push_back({payload, std::move(on_dropped)});
    client->queued += payload->size();
    _queued_total += payload->size();
    if (!was_idle)
        return true; // behind others: the transport's thread writes it once the socket has room

    if (!flush(*client)) {
        OZU_ERROR(_logger, "Failed to send to client ", client_id);
        // The caller hears of this one from the answer, and only from it: it alone waited, and it is still there.
        if (!client->unsent.empty())
            client->unsent.back().on_dropped = nullptr;
        fail(*client);
        return false;
    }
    if (client->unsent.empty())
        OZU_DEBUG(_logger, "Data has been send successfully ", payload->size());
    else
        watch(*client, true);
    return true;
}

bool transport_mgr::flush(connection& client)
{
    bool failed = false;
    while (!client.unsent.empty()) {
        const std::string& front = *client.unsent.front().text;
        const std::size_t left = front.size() - client.front_sent;
        auto length = static_cast<std::uint32_t>(std::min(left, max_write));
        const csw::net::socket_result result = client.socket->SendLoop(front.data() + client.front_sent, &length, 0);
        client.front_sent += length;
        client.written += length;
        client.queued -= length;
        _queued_total -= length;
        if (result == csw::net::SOCKET_WOULD_BLOCK)
            break;
        if (result != csw::net::SOCKET_OK) {
            failed = true;
            break;
        }
        if (client.front_sent == front.size()) {
            // Taken whole, it may still wait in the socket: it has arrived once the peer acknowledges its last byte.
            if (client.unsent.front().on_dropped)
                client.in_flight.push_back({client.written, std::move(client.unsent.front().on_dropped)});
            client.unsent.pop_front();
            client.front_sent = 0;
        }
    }
    settle(client);
    return !failed;
}

void transport_mgr::settle(connection& client)
{
    if (client.in_flight.empty())
        return;
    const std::uint64_t acknowledged = client.written - std::min(unacknowledged(client), client.written);
    while (!client.in_flight.empty() && client.in_flight.front().end <= acknowledged)
        client.in_flight.pop_front();
}

bool transport_mgr::shed(const connection& sending)
{
    connection_pointer most;
    {
        const std::lock_guard lock(_clients_mutex);
        for (const auto& [id, client] : _clients)
            if (client.get() != &sending && !client->closed && client->queued > (most ? most->queued : sending.queued))
                most = client;
    }
    if (!most)
        return false;
    // Its lock after the sender's: only trying, so that two senders that shed each other cannot wait for each other.
    // One that is busy now is shed by a later send.
    const std::unique_lock lock(most->mutex, std::try_to_lock);
    if (!lock.owns_lock() || most->closed || most->failed)
        return true;
    OZU_ERROR(_logger, "Closing client ", most->id, ": it has the most of the ", _queued_total.load(),
              " bytes waiting for every client, past ", max_queued_total);
    fail(*most, true);
    return true;
}

void transport_mgr::fail(connection& client, bool unread)
{
    if (unread)
        client.reset_on_close();
    settle(client);
    client.failed = true;
    client.drop_queue(_queued_total);
    client.fin_queued = vkosal_net_shutdown(client.socket->get_fd(), VKOSAL_SHUT_RDWR) == 0;
}

void transport_mgr::watch(connection& client, bool writable)
{
    if (client.closed || !_iomux)
        return;
    client.writable_watched = writable;
    const std::uint32_t events =
        (client.reading ? csw::net::FD_READABLE : 0U) | (writable ? csw::net::FD_WRITABLE : 0U);
    _iomux->add_fd_object(client.socket, events, this);
}

std::vector<transport_mgr::dropped_report> transport_mgr::retire(connection& client, bool on_iomux_thread)
{
    const std::lock_guard lock(client.mutex);
    client.closed = true;
    client.drop_queue(_queued_total);
    if (_iomux) {
        if (on_iomux_thread)
            _iomux->remove_fd_object(client.socket, true);
        else
            _iomux->remove_fd_object(client.socket);
    }
    return take_reports(client);
}

std::vector<transport_mgr::dropped_report> transport_mgr::take_reports(connection& client)
{
    // With what the peer sent left unread, the close resets the connection, whoever closes it: do it now, and report
    // what the peer has not acknowledged, which the reset drops. Looked at first: the kernel takes a segment's
    // acknowledgement before its data, so what the peer acknowledged with all that lies unread is counted below.
    if (int unread = 0; !client.resets && ::ioctl(client.socket->get_fd(), FIONREAD, &unread) == 0 && unread > 0)
        client.reset_on_close();
    // What the peer acknowledged after the writes ended, as it read on before the close, has reached it.
    settle(client);
    std::vector<dropped_report> dropped;
    // Written before what the queue dropped, so reported before it; only a reset drops them for sure. It drops
    // them now, so that the peer takes no more of what is reported, while the descriptor stays until the teardown.
    // One that the kernel reset as the peer sent more once the transport had ended it has dropped what the peer had
    // not acknowledged then, which the socket still counts: the peer's last segment acknowledged all it had. A reset
    // of the peer's own acknowledges nothing, so what the peer has read may still count, and lets them go.
    if (client.resets || (client.failed && reset_already(*client.socket))) {
        if (client.resets)
            abort_connection(client);
        for (connection::in_flight_message& message : client.in_flight)
            dropped.push_back(std::move(message.on_dropped));
    } else if (!client.in_flight.empty() && reset_already(*client.socket)) {
        // A reset of the peer's own still drops what was never sent: no delay of its acknowledgement covers that.
        const std::uint64_t sent = client.written - std::min(unsent(client), client.written);
        for (connection::in_flight_message& message : client.in_flight)
            if (message.end > sent)
                dropped.push_back(std::move(message.on_dropped));
    }
    client.in_flight.clear();
    for (dropped_report& report : client.dropped)
        dropped.push_back(std::move(report));
    client.dropped.clear();
    return dropped;
}

void transport_mgr::abort_connection(connection& client)
{
    // Dissolving a connected stream's association resets it at once and empties its queues.
    sockaddr none{};
    none.sa_family = AF_UNSPEC;
    if (::connect(client.socket->get_fd(), &none, sizeof none) != 0)
        OZU_ERROR(_logger, "Client ", client.id, " cannot be reset at once: it goes with its descriptor");
}

void transport_mgr::report_dropped(std::int32_t client_id, const std::vector<dropped_report>& dropped)
{
    if (dropped.empty())
        return;
    OZU_ERROR(_logger, "Client ", client_id, " closed with ", dropped.size(),
              " messages that did not reach it whole: their senders hear of it");
    for (const dropped_report& report : dropped) {
        // As a message's delivery: nothing that a report sets off may end the thread that closes the connection.
        try {
            report();
        } catch (const std::exception& error) {
            OZU_ERROR(_logger, "A report of a message dropped for client ", client_id, " failed: ", error.what());
        }
    }
}

std::string transport_mgr::get_local_address(const std::int32_t& client_id)
{
    const connection_pointer client = find_client(client_id);
    if (!client) {
        OZU_ERROR(_logger, "Transport Manager: Address query failed. Client handle not found : ", client_id);
        return {};
    }
    std::string address;
    {
        const std::lock_guard lock(client->mutex);
        address = client->socket->get_local_address().get_ipaddress().to_string();
    }
    OZU_DEBUG(_logger, "Transport Manager: Local Ip address for client handle ", client_id, " is : ", address);
    return address;
}

bool transport_mgr::close_client(const std::int32_t& client_id)
{
    const connection_pointer client = take_client(client_id);
    if (!client) {
        OZU_ERROR(_logger, "TCP Client object not found");
        return false;
    }
    auto dropped = retire(*client, false);
    OZU_DEBUG(_logger, "Remove the fd and close the socket");
    report_dropped(client_id, dropped);
    if (_callback)
        _callback->connection_teardown(client_id);
    // The peer sees the close now; the descriptor goes with the last reference, after the teardown.
    vkosal_net_shutdown(client->socket->get_fd(), VKOSAL_SHUT_RDWR);
    return true;
}

bool transport_mgr::end_client(const std::int32_t& client_id)
{
    const connection_pointer client = find_client(client_id);
    if (!client) {
        OZU_ERROR(_logger, "TCP Client object not found");
        return false;
    }
    const std::lock_guard lock(client->mutex);
    if (!client->closed && !client->failed) {
        OZU_DEBUG(_logger, "Ending the connection of client ", client_id);
        fail(*client);
    }
    return true;
}

void transport_mgr::close_client_from_iomux(const connection_pointer& client)
{
    if (!take_client(client)) {
        OZU_ERROR(_logger, "TCP Client object not found");
        return;
    }
    auto dropped = retire(*client, true);
    OZU_ERROR(_logger, "Remove the fd and close the socket ", client->id);
    report_dropped(client->id, dropped);
    if (_callback)
        _callback->connection_teardown(client->id);
}

} // namespace adp
