#pragma once

#include "services/bc_dash_gateway/interface/dash_store_gateway_interface.h"

#include <atomic>
#include <functional>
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
    /// The gateway's file delivery manager; none unless a test sets one before the store runs.
    csw::base::shared_ptr<mgmnt_interface> fdm;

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

    /// Runs `work` once, in the next `isServiceExisting`, after its answer is found: what happens between the
    /// store's check of a service and its open.
    void after_next_check(std::function<void()> work)
    {
        const std::lock_guard lock(_mutex);
        _after_check = std::move(work);
    }

    bool isServiceExisting(std::uint32_t service) override
    {
        std::function<void()> after;
        bool running = false;
        {
            const std::lock_guard lock(_mutex);
            running = _services.count(service) != 0;
            after = std::exchange(_after_check, nullptr);
        }
        if (after)
            after();
        return running;
    }
    void notify404ForUri(const std::string& url, std::uint32_t service) override
    {
        const std::lock_guard lock(_mutex);
        _reported.emplace_back(url, service);
    }
    /// (URI, service) of every copy that the store found changed, in order.
    std::vector<std::pair<std::string, std::uint32_t>> changed_copies() const
    {
        const std::lock_guard lock(_mutex);
        return _changed;
    }
    void servedCopyChanged(const std::string& uri, std::uint32_t service) override
    {
        const std::lock_guard lock(_mutex);
        _changed.emplace_back(uri, service);
    }
    std::uint32_t getMaxSegmentDuration() override { return segment_duration; }
    csw::base::shared_ptr<mgmnt_interface> getFdm() override { return fdm; }

private:
    mutable std::mutex _mutex;
    std::set<std::uint32_t> _services;
    std::vector<std::pair<std::string, std::uint32_t>> _reported;
    std::vector<std::pair<std::string, std::uint32_t>> _changed;
    std::function<void()> _after_check;
};

} // namespace ozu::test
