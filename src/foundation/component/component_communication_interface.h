#pragma once

#include <algorithm>
#include <cstdint>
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
};

} // namespace ozu
