#pragma once

#include <cstdint>
#include <list>

namespace ozu {

/// A component whose unfinished work keeps an expired service in the database.
class OzuComponentCommunicationInterface
{
public:
    virtual ~OzuComponentCommunicationInterface() = default;

    /// Adds the handles of those services, and leaves the list sorted and without repeats. Called on the loop of
    /// service discovery, under its scope lock.
    virtual void getServicesListWithPendingActivity(std::list<std::uint32_t>& services) = 0;
};

} // namespace ozu
