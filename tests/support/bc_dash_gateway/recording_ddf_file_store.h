#pragma once

#include "foundation/component/ozu_component.h"
#include "services/bc_dash_gateway/interface/ddf_file_info.h"
#include "services/bc_dash_gateway/interface/ddf_file_store_interface.h"
#include "tests/support/foundation/call_log.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace ozu::test {

/// The DASH file store as the gateway fills it: the entries by URI, and one line a call, "add service_7/a.m4s" or
/// "origins 7 [a:80]". Any thread may call. It is also the component that the manager hands out.
class recording_ddf_file_store : public OZUComponent, public ddf_file_store_interface, public call_log
{
public:
    recording_ddf_file_store() : OZUComponent(nullptr) {}

    void addFileToStore(const std::string& uri, const ddf_file_info& info) override
    {
        {
            const std::lock_guard lock(_entries_mutex);
            _entries.insert_or_assign(uri, info);
        }
        add("add ", uri);
    }
    std::optional<std::string> location_of(const std::string& uri) const override
    {
        ddf_file_info info({}, false);
        if (!entry(uri, info))
            return std::nullopt;
        return info.location;
    }
    void making_ended(const std::string& uri, bool again) override
    {
        add("making_ended ", uri, again ? " again" : " forgotten");
    }
    /// Writes, unrecorded: the gateway writes its MPD many times.
    bool rewrite_checked(const std::string&, const std::string&, const std::function<bool()>& write) override
    {
        return write();
    }
    void addToMpdUriSandUriMap(const std::string& mpd_uri, const std::string& sand_uri) override
    {
        add("sand ", mpd_uri, ' ', sand_uri);
    }
    void setServiceInBroadcast(std::uint32_t service, bool unicast_allowed) override
    {
        add("in_broadcast ", service, unicast_allowed ? " unicast allowed" : "");
    }
    void setListedSegments(std::uint32_t service, dash_listed_segments) override
    {
        if (on_listed)
            on_listed(service);
    }
    void listedSegmentsServed(std::uint32_t service) override
    {
        if (on_served)
            on_served(service);
    }
    void listedSegmentsWithdrawn(std::uint32_t service) override
    {
        if (on_withdrawn)
            on_withdrawn(service);
    }
    void setUnicastOrigins(std::uint32_t service, std::set<std::string> origins) override
    {
        std::string listed;
        for (const std::string& origin : origins)
            listed += (listed.empty() ? "" : " ") + origin;
        add("origins ", service, " [", listed, ']');
    }
    void setBroadcastCoverage(bool out_of_coverage) override { add("coverage ", out_of_coverage ? "out" : "in"); }
    void storage_cleanup_onstopservice(std::uint32_t service) override { add("cleanup ", service); }
    void serviceStopped(std::uint32_t service) override { add("stopped ", service); }
    void createHttpClientCallback(dash_store_gateway_interface* gateway) override
    {
        add("gateway ", gateway ? "attached" : "detached");
    }
    void resetSegmentRequestCount(std::uint32_t service) override { add("reset_segment_requests ", service); }
    // Counted, not recorded: every first registration and last deregistration makes them.
    void serverStopping() override { ++server_stoppings; }
    void serverStarting() override {}

    std::atomic<int> server_stoppings{0};
    /// Called with the service at each listing; set it before the gateway runs.
    std::function<void(std::uint32_t)> on_listed;
    /// Called with the service once the MPD whose listing was set last is served; set it before the gateway runs.
    std::function<void(std::uint32_t)> on_served;
    /// Called with the service when the listing set last is withdrawn; set it before the gateway runs.
    std::function<void(std::uint32_t)> on_withdrawn;

    /// Forgets the entry of `uri`, as the real store's clean-up at a stop does; the fake's clean-up keeps it.
    void forget(const std::string& uri)
    {
        const std::lock_guard lock(_entries_mutex);
        _entries.erase(uri);
    }

    /// The entry last added under `uri`, if any.
    bool entry(const std::string& uri, ddf_file_info& info) const
    {
        const std::lock_guard lock(_entries_mutex);
        const auto found = _entries.find(uri);
        if (found == _entries.end())
            return false;
        info = found->second;
        return true;
    }

private:
    mutable std::mutex _entries_mutex;
    std::map<std::string, ddf_file_info> _entries;
};

} // namespace ozu::test
