#pragma once

#include "services/bc_dash_gateway/interface/dash_store_gateway_interface.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ozu::test {

/// The DASH gateway as the DASH file store sees it: the services it runs, the segment duration, and the 404s that
/// the store reports. Any thread may call.
class fake_dash_store_gateway : public dash_store_gateway_interface
{
public:
    std::atomic<std::uint32_t> segment_duration{2};

    void run(std::uint32_t service)
    {
        const std::lock_guard lock(_mutex);
        _services.insert(service);
    }
    void stop(std::uint32_t service)
    {
        const std::lock_guard lock(_mutex);
        _services.erase(service);
    }
    /// (unicast URL, service) of every 404, in order.
    std::vector<std::pair<std::string, std::uint32_t>> reported() const
    {
        const std::lock_guard lock(_mutex);
        return _reported;
    }

    bool isServiceExisting(std::uint32_t service) override
    {
        const std::lock_guard lock(_mutex);
        return _services.count(service) != 0;
    }
    void notify404ForUri(const std::string& url, std::uint32_t service) override
    {
        const std::lock_guard lock(_mutex);
        _reported.emplace_back(url, service);
    }
    std::uint32_t getMaxSegmentDuration() override { return segment_duration; }
    csw::base::shared_ptr<mgmnt_interface> getFdm() override { return nullptr; }

private:
    mutable std::mutex _mutex;
    std::set<std::uint32_t> _services;
    std::vector<std::pair<std::string, std::uint32_t>> _reported;
};

} // namespace ozu::test
