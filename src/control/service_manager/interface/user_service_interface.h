#pragma once

#include <cstdint>
#include <list>

namespace ozu {

/// A component that runs services for applications.
class UserServiceInterface
{
public:
    virtual ~UserServiceInterface() = default;

    /// Appends the ids of the services that it has started. Any thread may call.
    virtual void getStartedServices(std::list<std::uint32_t>& serviceIds) = 0;
};

} // namespace ozu
