#include "transport/flute_client/interface/intake_shares.h"

#include <algorithm>

namespace fdc::flute {

bool intake_shares::admit(const ipaddressport& flow, std::size_t count)
{
    const std::lock_guard lock(_mutex);
    flow_account& account = _flows[flow];
    const std::size_t busy_flows =
        1 + static_cast<std::size_t>(std::count_if(_flows.begin(), _flows.end(), [&](const auto& other) {
            return other.second.waiting != 0 && other.first != flow;
        }));
    const std::size_t share = limit_locked() / busy_flows;
    if (account.waiting == 0 || account.waiting + count <= share) {
        account.waiting += count;
        return true;
    }
    if (const std::uint64_t dropped = account.dropped.count(count))
        OZU_WARN(_logger, "Dropped ", dropped, " datagrams of ", flow, ": ", account.waiting,
                 " of the flow wait on the loop already, its share of ", share);
    return false;
}

void intake_shares::release(const ipaddressport& flow, std::size_t count)
{
    const std::lock_guard lock(_mutex);
    const auto account = _flows.find(flow);
    if (account == _flows.end())
        return;
    account->second.waiting -= std::min(count, account->second.waiting);
    if (account->second.waiting == 0 && account->second.dropped.idle())
        _flows.erase(account);
}

void intake_shares::handled(std::size_t count, std::chrono::nanoseconds took)
{
    if (count == 0)
        return;
    const std::int64_t each = std::max<std::int64_t>(took.count(), 0) / static_cast<std::int64_t>(count);
    const std::lock_guard lock(_mutex);
    // An eighth of the way to each batch's figure: a few slow batches do not shut the intake, a slow loop soon does.
    _nanoseconds_per_datagram =
        _nanoseconds_per_datagram == 0 ? each : _nanoseconds_per_datagram + (each - _nanoseconds_per_datagram) / 8;
}

std::size_t intake_shares::limit() const
{
    const std::lock_guard lock(_mutex);
    return limit_locked();
}

std::size_t intake_shares::limit_locked() const
{
    if (_nanoseconds_per_datagram <= 0)
        return _max;
    const auto in_time =
        static_cast<std::size_t>(std::chrono::nanoseconds(max_backlog_time).count() / _nanoseconds_per_datagram);
    return std::clamp(in_time, std::min(min_waiting, _max), _max);
}

} // namespace fdc::flute
