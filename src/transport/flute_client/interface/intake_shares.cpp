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
    const std::size_t share = _max / busy_flows;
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

} // namespace fdc::flute
