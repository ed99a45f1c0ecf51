#include "control/service_manager/no_data_timers.h"

namespace ozu {

void no_data_timers::arm(std::uint32_t serviceId, numbered_timer timer)
{
    stop(serviceId);
    _byTimerId.emplace(timer.id, serviceId);
    _byService.emplace(serviceId, std::move(timer));
}

bool no_data_timers::stop(std::uint32_t serviceId)
{
    const auto found = _byService.find(serviceId);
    if (found == _byService.end())
        return false;
    _byTimerId.erase(found->second.id);
    _byService.erase(found);
    return true;
}

std::optional<std::uint32_t> no_data_timers::take(std::uint64_t timerId)
{
    const auto found = _byTimerId.find(timerId);
    if (found == _byTimerId.end())
        return std::nullopt;
    const std::uint32_t serviceId = found->second;
    _byTimerId.erase(found);
    _byService.erase(serviceId);
    return serviceId;
}

void no_data_timers::clear()
{
    _byService.clear();
    _byTimerId.clear();
}

} // namespace ozu
