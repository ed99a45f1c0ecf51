#include "services/file_delivery/manager/scheduled_starts.h"

#include "services/file_delivery/interface/file_session_scheduler_interface.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace ozu {

void scheduled_starts::add(FileSessionSchedulerInterface* scheduler, std::uint32_t service_id, const std::string& path,
                           std::uint64_t now)
{
    _now = std::max(_now, now);
    if (_starts.empty() && scheduler) {
        // Nothing held can be out of date: the changes that count are those from now on.
        std::vector<std::uint32_t> none;
        _stamp = scheduler->nextStartsChangedSince(std::numeric_limits<std::uint64_t>::max(), none);
    }
    const auto at = _starts.emplace(key{service_id, path}, 0).first;
    if (scheduler)
        ask(*scheduler, at);
}

void scheduled_starts::remove(std::uint32_t service_id, const std::string& path)
{
    const auto at = _starts.find(key{service_id, path});
    if (at == _starts.end())
        return;
    _order.erase({at->second, &at->first});
    _starts.erase(at);
}

void scheduled_starts::ask(FileSessionSchedulerInterface& scheduler, starts::iterator at)
{
    if (at->second != 0)
        _order.erase({at->second, &at->first});
    at->second = scheduler.getNextFileStartTime(at->first.first, at->first.second);
    if (at->second != 0)
        _order.emplace(at->second, &at->first);
}

void scheduled_starts::refresh(FileSessionSchedulerInterface& scheduler, std::uint64_t now)
{
    const bool went_back = now < _now;
    _now = now;
    if (_starts.empty())
        return;
    std::vector<std::uint32_t> changed;
    _stamp = scheduler.nextStartsChangedSince(_stamp, changed);
    const bool every =
        std::find(changed.begin(), changed.end(), FileSessionSchedulerInterface::all_services) != changed.end();
    if (went_back || every) {
        // A start that has come may lie ahead again, or the scheduler no longer knows which services changed.
        for (auto at = _starts.begin(); at != _starts.end(); ++at)
            ask(scheduler, at);
        return;
    }
    for (const std::uint32_t service_id : changed) {
        for (auto at = _starts.lower_bound(key{service_id, std::string()});
             at != _starts.end() && at->first.first == service_id; ++at)
            ask(scheduler, at);
    }
    // A start that has come gives way to the next one; each is asked once here, whatever it gives.
    std::vector<starts::iterator> come;
    for (const auto& [time, path] : _order) {
        if (time > now)
            break;
        come.push_back(_starts.find(*path));
    }
    for (const auto at : come)
        ask(scheduler, at);
}

} // namespace ozu
