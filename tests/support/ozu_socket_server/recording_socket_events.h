#pragma once

#include "foundation/common/csw/net/ipaddress.h"
#include "frontend/ozu_socket_server/server/pryl_socket_server_callback_interface.h"
#include "tests/support/foundation/wait_until.h"

#include <json/value.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace adp::test {

/// Stands in for the socket-server manager: keeps every socket event in the order of arrival, from any thread.
class recording_socket_events : public pryl_socket_server_callback_interface
{
public:
    enum class kind
    {
        established,
        message,
        unread, ///< a text that the reader refused
        teardown
    };

    struct event
    {
        kind what;
        std::uint32_t client_id;
        Json::Value message; ///< of a message
        ipaddress peer;      ///< of an establishment
    };

    void message_received(const Json::Value& message, const std::uint32_t& client_id) override
    {
        record({kind::message, client_id, message, {}});
        if (on_message)
            on_message(message, client_id);
    }

    void message_unread(const std::uint32_t& client_id, bool) override { record({kind::unread, client_id, {}, {}}); }

    void connection_established(const std::uint32_t& client_id, const ipaddress& peer) override
    {
        record({kind::established, client_id, {}, peer});
    }

    void connection_teardown(const std::uint32_t& client_id) override
    {
        // First, so that whoever waits for the teardown finds what the hook saw.
        if (on_teardown)
            on_teardown(client_id);
        record({kind::teardown, client_id, {}, {}});
    }

    std::vector<event> events() const
    {
        const std::lock_guard lock(_mutex);
        return _events;
    }

    /// The events of one client, in order.
    std::vector<event> events_of(std::uint32_t client_id) const
    {
        std::vector<event> found;
        for (const event& e : events())
            if (e.client_id == client_id)
                found.push_back(e);
        return found;
    }

    std::size_t count(kind what) const
    {
        std::size_t n = 0;
        for (const event& e : events())
            n += e.what == what;
        return n;
    }

    /// Waits until `n` events of the kind have come.
    [[nodiscard]] bool wait_for(kind what, std::size_t n = 1) const
    {
        return ozu::test::wait_until([&] { return count(what) >= n; });
    }

    /// The id of the `index`th established connection, once it has come; 0 if it does not.
    std::uint32_t client(std::size_t index = 0) const
    {
        if (!wait_for(kind::established, index + 1))
            return 0;
        std::size_t seen = 0;
        for (const event& e : events())
            if (e.what == kind::established && seen++ == index)
                return e.client_id;
        return 0;
    }

    /// Called on the reporting thread after each message is recorded, and before each teardown is. Set before the
    /// server starts, or before anything could call them.
    std::function<void(const Json::Value&, std::uint32_t)> on_message;
    std::function<void(std::uint32_t)> on_teardown;

private:
    void record(event e)
    {
        const std::lock_guard lock(_mutex);
        _events.push_back(std::move(e));
    }

    mutable std::mutex _mutex;
    std::vector<event> _events;
};

} // namespace adp::test
