/*
 * Keeps watch over clients with two timers each, one for the next ping and one for a pong that
 * stays away. The first pong adds the client and starts both; later pongs only renew the timeout.
 * A ping expiry sends a ping and schedules the next, while a timeout expiry removes the client and
 * reports the teardown. _clients and _timers have a mutex each, and no method holds both at once.
 */
#include "frontend/ozu_socket_server/server/ping_pong_handler.h"

#include "frontend/ozu_socket_server/messages/log_excerpt.h"

namespace adp {

ping_pong_handler::ping_pong_handler() : _logger(csw::logging::get_logger(ozu::log_tag::ozi_mgr))
{
    OZU_DEBUG(_logger, "ping_pong_handler ctor");
}

ping_pong_handler::~ping_pong_handler()
{
    // Scheduled timers carry a pointer to this object, so they are called off before its members
    // go.
    _timer.unscheduleAllPendingTimers();
}

void ping_pong_handler::register_callback(ping_pong_callback_interface* callback)
{
    // Not owned, and may be null: the timers then still run, but no ping or teardown is reported.
    _callback = callback;
}

void ping_pong_handler::handle_pong(std::uint32_t client_id, const std::string& app_instance_id,
                                    const std::string& timestamp)
{
    OZU_DEBUG(_logger, "handle_pong");
    OZU_DEBUG(_logger, "handle_pong, timestamp: ", excerpt(timestamp));
    bool first_pong = false;
    {
        const csw::base::scope_lock lock(_client_mutex);
        // emplace leaves an existing entry alone, so second is true only for the first pong of a
        // client.
        first_pong = _clients.emplace(client_id, client_timers{}).second;
    }
    csw::base::timer_id replaced = 0;
    if (first_pong) {
        const auto ping = schedule_timer(client_id, timer_kind::PING_TIMER, ping_period_seconds, app_instance_id);
        if (!store_timer_id(client_id, timer_kind::PING_TIMER, ping, replaced))
            return;
        if (auto* const callback = _callback.load())
            callback->send_ping(client_id, app_instance_id);
    }
    const auto timeout = schedule_timer(client_id, timer_kind::PONG_TIMEOUT_TIMER, pong_timeout_seconds, {});
    // On the first pong the slot held 0 and nothing is cancelled; on the second it held the
    // earlier timeout, which is cancelled now.
    if (store_timer_id(client_id, timer_kind::PONG_TIMEOUT_TIMER, timeout, replaced) && replaced != 0) {
        OZU_DEBUG(_logger, "cancel__timeout_timer, timer_id :", replaced);
        cancel_timer(replaced);
    }
}

void ping_pong_handler::remove_client(std::uint32_t client_id)
{
    OZU_DEBUG(_logger, "remove_client, client id: ", client_id);
    cancel_timers(client_id);
}

void ping_pong_handler::handle_timer_event(csw::base::timer_id id)
{
    OZU_DEBUG(_logger, "handle_timer_event, id: ", id);
    timer_entry entry{};
    {
        const csw::base::scope_lock lock(_timer_mutex);
        const auto found = _timers.find(id);
        if (found == _timers.end()) {
            OZU_ERROR(_logger, "unknown timer id");
            return;
        }
        // Taking the entry out under the lock means an expiry is handled once, and a timer already
        // cancelled is not found.
        entry = std::move(found->second);
        _timers.erase(found);
    }
    auto* const callback = _callback.load();
    if (entry.kind == timer_kind::PONG_TIMEOUT_TIMER) {
        // A client whose teardown came first is gone, and its id may name a new connection by now.
        if (cancel_timers(entry.client_id) && callback)
            callback->handle_ping_pong_teardown(entry.client_id);
        return;
    }
    {
        const csw::base::scope_lock lock(_client_mutex);
        if (_clients.count(entry.client_id) == 0)
            return;
    }
    if (callback)
        callback->send_ping(entry.client_id, entry.app_instance_id);
    const auto next =
        schedule_timer(entry.client_id, timer_kind::PING_TIMER, ping_period_seconds, entry.app_instance_id);
    csw::base::timer_id replaced = 0;
    // The id replaced is that of the timer that just fired, so it needs no cancelling.
    store_timer_id(entry.client_id, timer_kind::PING_TIMER, next, replaced);
}

std::size_t ping_pong_handler::pending_timers() const
{
    const csw::base::scope_lock lock(_timer_mutex);
    return _timers.size();
}

csw::base::timer_id ping_pong_handler::schedule_timer(std::uint32_t client_id, timer_kind kind, std::uint32_t seconds,
                                                      const std::string& app_instance_id)
{
    OZU_DEBUG(_logger, "schedule_periodic_timer");
    csw::base::timer_id id = 0;
    {
        // The entry is in place before the expiry can look for it.
        const csw::base::scope_lock lock(_timer_mutex);
        if (!_timer.schedule(this, id, seconds, 0))
            return 0;
        _timers[id] = timer_entry{kind, client_id, app_instance_id};
    }
    OZU_DEBUG(_logger, "schedule_periodic_timer, timer_id :", id);
    return id;
}

void ping_pong_handler::cancel_timer(csw::base::timer_id id)
{
    // 0 stands for no timer: an unused slot, or a failed schedule_timer.
    if (id == 0)
        return;
    _timer.unschedule(id);
    const csw::base::scope_lock lock(_timer_mutex);
    _timers.erase(id);
}

bool ping_pong_handler::store_timer_id(std::uint32_t client_id, timer_kind kind, csw::base::timer_id id,
                                       csw::base::timer_id& replaced)
{
    {
        const csw::base::scope_lock lock(_client_mutex);
        const auto found = _clients.find(client_id);
        if (found != _clients.end()) {
            auto& slot = kind == timer_kind::PING_TIMER ? found->second.ping_timer_id : found->second.pong_timer_id;
            replaced = slot;
            slot = id;
            return true;
        }
    }
    // The client went away in the meantime, so the new timer must not outlive it.
    cancel_timer(id);
    return false;
}

bool ping_pong_handler::cancel_timers(std::uint32_t client_id)
{
    OZU_DEBUG(_logger, "cancel_timers, client id: ", client_id);
    client_timers timers;
    {
        const csw::base::scope_lock lock(_client_mutex);
        const auto found = _clients.find(client_id);
        if (found == _clients.end()) {
            OZU_ERROR(_logger, "cancel_timers unknown client id: ", client_id);
            return false;
        }
        timers = found->second;
        // Erasing under the lock lets just one of two concurrent callers get true, so a teardown
        // is not reported twice.
        _clients.erase(found);
    }
    cancel_timer(timers.ping_timer_id);
    cancel_timer(timers.pong_timer_id);
    return true;
}

} // namespace adp
