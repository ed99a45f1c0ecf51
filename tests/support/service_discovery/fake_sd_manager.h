/*
 * Stands between a component and the test for service discovery: it stores in-band updates, passes
 * monitors on to the `Subject` base, and returns whatever database the test has set. Updates are
 * only recorded; the test reads them back and decides whether to call their callbacks.
 */
#pragma once

#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"

#include <utility>
#include <vector>

namespace ozu::test {

/// Hands out the database that the test gives it, and calls its monitors when the test says `notify`.
class fake_sd_manager : public sd_manager_interface, public csw::patterns::Subject<sd_notice>
{
public:
    struct inband_update
    {
        std::uint32_t service;
        std::string location;
        std::string uri;
        std::string md5;
        inband_remover remove;
        inband_replaced replaced;
    };

    // Reports every update as accepted, and calls neither `remove` nor `replaced` itself.
    bool processInbandUpdate(std::uint32_t service, const std::string& location, const std::string& uri,
                             const std::string& md5, inband_remover remove, inband_replaced replaced) override
    {
        const csw::base::scope_lock lock(_mutex);
        _inband_updates.push_back({service, location, uri, md5, std::move(remove), std::move(replaced)});
        return true;
    }

    std::uint32_t registerMonitor(monitor_ptr monitor) override { return attach(std::move(monitor)); }
    void pendingActivityEnded(std::uint32_t) override {}
    void deregisterMonitor(std::uint32_t handle) override { detach(handle); }

    // Null until the test sets `database`, so set it before the component asks.
    csw::base::shared_ptr<sd_serviceDescription_database_interface> getServiceDescriptionDatabase() override
    {
        return database;
    }

    bool has_monitors()
    {
        const csw::base::scope_lock lock(_mutex);
        return has_observers();
    }

    // Returns a copy, so the callbacks can be called without holding the lock. The list is not
    // emptied: a second call returns the earlier updates again.
    std::vector<inband_update> inband_updates()
    {
        const csw::base::scope_lock lock(_mutex);
        return _inband_updates;
    }

    csw::base::shared_ptr<sd_serviceDescription_database_interface> database;

private:
    std::vector<inband_update> _inband_updates;
};

} // namespace ozu::test
