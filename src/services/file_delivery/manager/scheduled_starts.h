#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace ozu {

class FileSessionSchedulerInterface;

/// The scheduler's next start (`FileSessionSchedulerInterface::getNextFileStartTime`) of each service and path that a
/// request by path names, as last asked, and those that have one in time order. A start is asked again once it has
/// come, for each path of a service whose starts the scheduler tells have changed, and for every path when time went
/// back or the scheduler tells `all_services`, so that after `refresh` each is what the scheduler answers then. Used
/// under the manager's lock only.
class scheduled_starts
{
public:
    /// Asks the scheduler, if any, for the path's start, at `now`.
    void add(FileSessionSchedulerInterface* scheduler, std::uint32_t service_id, const std::string& path,
             std::uint64_t now);
    void remove(std::uint32_t service_id, const std::string& path);
    /// Brings each start up to `now`: costs the paths of the services changed and the starts come since the last.
    void refresh(FileSessionSchedulerInterface& scheduler, std::uint64_t now);

    /// Calls `visit(time, service_id)` with each start that there is, earliest first, until it returns false.
    template <typename Visit>
    void each(Visit visit) const
    {
        for (const auto& [time, path] : _order) {
            if (!visit(time, path->first))
                return;
        }
    }

private:
    using key = std::pair<std::uint32_t, std::string>;
    using starts = std::map<key, std::uint64_t, std::less<>>;

    void ask(FileSessionSchedulerInterface& scheduler, starts::iterator at);

    starts _starts;
    std::set<std::pair<std::uint64_t, const key*>> _order; ///< the starts other than 0
    std::uint64_t _stamp = 0;                              ///< of the scheduler's changes
    std::uint64_t _now = 0;                                ///< of the last refresh
};

} // namespace ozu
