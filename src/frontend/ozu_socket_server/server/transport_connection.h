#pragma once

#include "foundation/common/csw/net/tcpclientsocket.h"
#include "foundation/common/csw/shared_ptr.h"
#include "foundation/vkosal/net.h"
#include "frontend/ozu_socket_server/server/msg_splitter.h"
#include "frontend/ozu_socket_server/server/transport_mgr.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace adp {

/// The connections that the transport may hold: the multiplexer's slots less its own wake-up pipe and the listening
/// socket.
constexpr std::size_t max_clients = VKOSAL_FD_SETSIZE - 2;

/// One accepted connection of the transport.
struct transport_mgr::connection
{
    explicit connection(csw::base::shared_ptr<csw::net::tcpclientsocket> accepted)
        : socket(std::move(accepted)), id(socket->get_fd())
    {}

    void drop_queue()
    {
        unsent.clear();
        front_sent = 0;
        queued = 0;
    }

    const csw::base::shared_ptr<csw::net::tcpclientsocket> socket;
    const std::int32_t id;
    msg_splitter splitter; ///< the transport's thread alone

    std::mutex mutex; ///< guards what follows, and the socket's writes and address
    std::deque<csw::base::shared_ptr<const std::string>> unsent;
    std::size_t front_sent = 0; ///< of the first unsent payload
    std::size_t queued = 0;     ///< bytes not yet written
    bool writable_watched = false;
    bool failed = false;             ///< a write failed or the queue overflowed; the transport's thread closes it
    std::atomic<bool> closed{false}; ///< out of the table and of the multiplexer; set under `mutex`
};

} // namespace adp
