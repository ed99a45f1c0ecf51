#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>

namespace ozu {

/// The FDT expiry recorded for each service, when an FDT that still announces an awaited file expires, and the
/// services in the order of those times. Used under the manager's lock only.
class fdt_expiry_times
{
public:
    /// 0 clears the service's time.
    void set(std::int32_t service_id, std::uint64_t time)
    {
        auto found = _times.find(service_id);
        if (found != _times.end()) {
            _order.erase({found->second, service_id});
            if (time == 0) {
                _times.erase(found);
                return;
            }
            found->second = time;
        } else if (time == 0) {
            return;
        } else {
            found = _times.emplace(service_id, time).first;
        }
        _order.emplace(time, service_id);
    }

    /// The service's time, or 0 when it has none or it lies before `now`, which clears it.
    std::uint64_t recorded(std::int32_t service_id, std::uint64_t now)
    {
        const auto found = _times.find(service_id);
        if (found == _times.end())
            return 0;
        if (found->second >= now)
            return found->second;
        set(service_id, 0);
        return 0;
    }

    /// Clears every time before `now`, as a read of it would: a clock set back later brings none of them back. Costs
    /// what it clears.
    void forget_before(std::uint64_t now)
    {
        while (!_order.empty() && _order.begin()->first < now) {
            _times.erase(_order.begin()->second);
            _order.erase(_order.begin());
        }
    }

    /// Calls `visit(time, service_id)` with each time from `from` on, earliest first.
    template <typename Visit>
    void each_from(std::uint64_t from, Visit visit) const
    {
        for (auto at = _order.lower_bound({from, 0}); at != _order.end(); ++at)
            visit(at->first, at->second);
    }

private:
    std::map<std::int32_t, std::uint64_t> _times;
    std::set<std::pair<std::uint64_t, std::int32_t>> _order;
};

} // namespace ozu
