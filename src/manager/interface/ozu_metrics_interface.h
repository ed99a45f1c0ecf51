#pragma once

#include <cstdint>
#include <string>

namespace ozu {

/// A DASH service that has just been stopped.
struct dash_service_stopped_record
{
    std::uint32_t service = 0;
};

/// Where a carrier may collect figures about the running middleware: for now what the DASH file store sees. The
/// manager makes it with the components and keeps it for its whole life. Any thread may call.
class ozu_metrics_interface
{
public:
    virtual ~ozu_metrics_interface() = default;

    /// One open of a file of the DASH file store: its URL, the service that asked, and whether it opened.
    virtual void dashFileOpenResult(const std::string& url, std::uint32_t service, bool success) = 0;
    virtual void dashServiceStopped(const dash_service_stopped_record& stopped) = 0;
};

} // namespace ozu
