#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <vector>

namespace ozu {

/// A component whose unfinished work keeps an expired service in the database.
class OzuComponentCommunicationInterface
{
public:
    virtual ~OzuComponentCommunicationInterface() = default;

    /// Adds the handles of those services, and leaves the list sorted and without repeats. Called on the loop of
    /// service discovery, under its scope lock.
    virtual void getServicesListWithPendingActivity(std::list<std::uint32_t>& services) = 0;
    /// Those of `services`, sorted and without repeats, that have such work, in their order. A component that holds
    /// much work answers with a look-up for each service asked; this default walks the whole list. Called as above.
    virtual std::vector<std::uint32_t> servicesWithPendingActivityAmong(const std::vector<std::uint32_t>& services)
    {
        std::list<std::uint32_t> all;
        getServicesListWithPendingActivity(all);
        std::vector<std::uint32_t> pending;
        std::set_intersection(services.begin(), services.end(), all.begin(), all.end(), std::back_inserter(pending));
        return pending;
    }

    /// Told a service's handle when the component's last pending work for it ends: once for each time the service
    /// goes from having such work to having none, and never while any remains. Called on the component's own thread,
    /// possibly under its lock, so it only hands the handle over to the listener's own loop.
    using pending_activity_ended = std::function<void(std::uint32_t service)>;
    /// Replaces the listener; an empty one tells nobody. A component that never tells keeps this default.
    virtual void setPendingActivityEndedListener(const pending_activity_ended& /*listener*/) {}
};

} // namespace ozu
