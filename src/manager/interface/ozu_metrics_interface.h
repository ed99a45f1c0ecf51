#pragma once

#include <cstdint>
#include <string>

namespace ozu {

/// Where a carrier may collect figures about the running middleware. Any thread may call.
class ozu_metrics_interface
{
public:
    virtual ~ozu_metrics_interface() = default;

    virtual void startCollection() = 0;
    virtual void record(const std::string& metric, std::int64_t value) = 0;
    virtual void stopCollection() = 0;
};

} // namespace ozu
