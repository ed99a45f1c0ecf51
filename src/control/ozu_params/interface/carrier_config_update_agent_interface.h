#pragma once

#include <string>

namespace ozu {

/// Where a carrier can add an agent that keeps its own configuration file up to date.
class OzuCarrierConfigUpdateAgentInterface
{
public:
    virtual ~OzuCarrierConfigUpdateAgentInterface() = default;

    virtual void startUpdate() = 0;

    /// Returns whether the file that has arrived at `path` was taken.
    virtual bool handleReceivedFile(const std::string& path) = 0;

    /// With `freshDownload`, a cached answer will not do.
    virtual void requestFile(bool freshDownload) = 0;

    virtual void stopUpdate() = 0;
};

} // namespace ozu
