#include "transport/flute_client/interface/intake_shares.h"

#include "foundation/vkosal/clock.h"

#include <algorithm>

namespace fdc::flute {
namespace {

std::chrono::nanoseconds monotonic_time()
{
    csw::base::time_spec now;
    vkosal_time_get_monotonic(&now);
    return std::chrono::seconds(now.seconds) + std::chrono::nanoseconds(now.nanoseconds);
}

} // namespace

std::size_t intake_shares::admit(const ipaddressport& flow, std::size_t count)
{
    const std::lock_guard lock(_mutex);
    flow_account& account = _flows[flow];
    const std::size_t busy_flows =
        1 + static_cast<std::size_t>(std::count_if(_flows.begin(), _flows.end(), [&](const auto& other) {
            return other.second.waiting != 0 && other.first != flow;
        }));
    const std::size_t share = _limit / busy_flows;
    std::size_t room = share > account.waiting ? share - account.waiting : 0;
    if (account.waiting == 0)
        room = std::max<std::size_t>(room, 1);
    const std::size_t admitted = std::min(count, room);
    account.waiting += admitted;
    _waiting += admitted;
    if (admitted < count) {
        if (const std::uint64_t dropped = account.dropped.count(count - admitted))
            OZU_WARN(_logger, "Dropped ", dropped, " datagrams of ", flow, ": ", account.waiting,
                     " of the flow wait on the loop already, its share of ", share, " (of ", _limit,
                     " in all, what the loop takes in ", max_backlog_time.count(), " ms, at most ", _max, ")");
    }
    return admitted;
}

void intake_shares::release(const ipaddressport& flow, std::size_t count)
{
    const std::lock_guard lock(_mutex);
    const auto account = _flows.find(flow);
    if (account == _flows.end())
        return;
    const std::size_t taken = std::min(count, account->second.waiting);
    account->second.waiting -= taken;
    _waiting -= std::min(taken, _waiting);
    if (account->second.waiting == 0 && account->second.dropped.idle())
        _flows.erase(account);
    measure_pace(taken);
}

void intake_shares::measure_pace(std::size_t taken)
{
    const std::chrono::nanoseconds now = monotonic_time();
    if (!_window_start || now < *_window_start) { // the first, or a clock that went back: a window begins
        _window_start = now;
        _taken_in_window = 0;
        _ran_empty = _waiting == 0;
        return;
    }
    _taken_in_window += taken;
    _ran_empty = _ran_empty || _waiting == 0;
    const std::chrono::nanoseconds window = now - *_window_start;
    if (window < max_backlog_time)
        return;
    const std::size_t floor = std::min(min_waiting, _max);
    if (_ran_empty) { // the loop kept up
        _limit = std::min(_max, _limit * 2);
    } else { // some waited all along: so many are what the loop takes in the time
        const auto in_time = static_cast<std::uint64_t>(static_cast<double>(_taken_in_window) *
                                                        static_cast<double>(max_backlog_time.count()) * 1e6 /
                                                        static_cast<double>(window.count()));
        _limit = static_cast<std::size_t>(std::clamp<std::uint64_t>(in_time, floor, _max));
    }
    _window_start = now;
    _taken_in_window = 0;
    _ran_empty = _waiting == 0;
}

std::size_t intake_shares::limit() const
{
    const std::lock_guard lock(_mutex);
    return _limit;
}

} // namespace fdc::flute
