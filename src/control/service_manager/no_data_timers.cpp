/*
 * Keeps each running timer in two indexes, by service and by due time, which change together.
 * Arming replaces the service's timer, and the owner takes expired ones one by one.
 */
#include "control/service_manager/no_data_timers.h"

namespace ozu {

void no_data_timers::arm(std::uint32_t serviceId, std::uint64_t id, due_time due)
{
    stop(serviceId);
    _byDue.emplace(due, id, serviceId);
    _byService.emplace(serviceId, std::make_pair(due, id));
}

bool no_data_timers::stop(std::uint32_t serviceId)
{
    const auto found = _byService.find(serviceId);
    if (found == _byService.end())
        return false;
    // The ordered set is searched by the whole key, so the due time and id come from the service's
    // entry, which is erased afterwards.
    _byDue.erase({found->second.first, found->second.second, serviceId});
    _byService.erase(found);
    return true;
}

std::optional<no_data_timers::due_timer> no_data_timers::takeDue(due_time now)
{
    // A timer due exactly at `now` counts as due.
    if (_byDue.empty() || std::get<0>(*_byDue.begin()) > now)
        return std::nullopt;
    const auto [due, id, serviceId] = *_byDue.begin();
    _byDue.erase(_byDue.begin());
    _byService.erase(serviceId);
    return due_timer{serviceId, id};
}

std::optional<no_data_timers::due_time> no_data_timers::next() const
{
    if (_byDue.empty())
        return std::nullopt;
    return std::get<0>(*_byDue.begin());
}

void no_data_timers::clear()
{
    _byService.clear();
    _byDue.clear();
}

} // namespace ozu
