#pragma once

#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/csw/mutex.h"
#include "foundation/common/csw/timer.h"
#include "frontend/ozu_socket_server/server/ping_pong_interface.h"

#include <atomic>
#include <map>
#include <memory>

namespace adp {

/// Pings each client that has sent a pong every 10 s, and asks for its connection to be closed 20 s after its last
/// pong. Expiries run on the timer manager's loop; pongs and removals on their callers' threads.
///
/// The client table and the timer table each have a leaf mutex, held for one step; neither is held while the timer or
/// the callback is called. A client removed while one of its expiries is under way gets no further ping or timer.
class ping_pong_handler : public ping_pong_interface, public csw::base::timer_callback
{
public:
    static constexpr std::uint32_t ping_period_seconds = 10;
    static constexpr std::uint32_t pong_timeout_seconds = 20;

    ping_pong_handler();
    /// Waits for an expiry that is running on another thread.
    ~ping_pong_handler() override;

    void handle_pong(std::uint32_t client_id, const std::string& app_instance_id,
                     const std::string& timestamp) override;
    void remove_client(std::uint32_t client_id) override;
    void register_callback(ping_pong_callback_interface* callback) override;

    void handle_timer_event(csw::base::timer_id id) override;

    /// The number of pending keep-alive timers: at most two a client.
    std::size_t pending_timers() const;

private:
    enum class timer_kind
    {
        PING_TIMER,
        PONG_TIMEOUT_TIMER
    };

    struct client_timers
    {
        csw::base::timer_id ping_timer_id = 0;
        csw::base::timer_id pong_timer_id = 0;
    };

    struct timer_entry
    {
        timer_kind kind;
        std::uint32_t client_id;
        std::string app_instance_id; ///< empty for a pong time-out
    };

    csw::base::timer_id schedule_timer(std::uint32_t client_id, timer_kind kind, std::uint32_t seconds,
                                       const std::string& app_instance_id);
    void cancel_timer(csw::base::timer_id id);
    /// False for a client without a record.
    bool cancel_timers(std::uint32_t client_id);

    /// Stores the new id of the client's timer of that kind, and returns the one it replaces. False when the client
    /// has no record (any more); the new timer is then cancelled.
    bool store_timer_id(std::uint32_t client_id, timer_kind kind, csw::base::timer_id id,
                        csw::base::timer_id& replaced);

    csw::logging::logger_iface* const _logger;
    std::atomic<ping_pong_callback_interface*> _callback{nullptr};

    mutable csw::base::mutex _client_mutex;
    std::map<std::uint32_t, client_timers> _clients;

    mutable csw::base::mutex _timer_mutex;
    std::map<csw::base::timer_id, timer_entry> _timers;

    csw::base::timer _timer; ///< last, so that its expiries end before the tables go
};

} // namespace adp
