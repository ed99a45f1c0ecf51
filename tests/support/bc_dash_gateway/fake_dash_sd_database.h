/*
 * Keeps what a test stores in three maps and answers the database's read calls from them. The
 * setters move their arguments in and the getters copy them out, both under one mutex, so a reader
 * never sees half an entry and keeps its copy after a later change. Unknown keys make the
 * single-service getters return false. What the other database calls do is left to the base class.
 */
#pragma once

#include "tests/support/service_discovery/null_sd_database.h"

#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace ozu::test {

/// The service description database as the DASH gateway reads it: each service's MPDs by release, its init segments
/// and its description. Fill it before the gateway asks; any thread may read.
class fake_dash_sd_database : public null_sd_database
{
public:
    struct stored_mpd
    {
        std::string url;
        std::string location; ///< the stored file, as the gateway copies it
    };

    void set_mpd(std::int32_t service, sd_mpd_version version, std::string url, std::string location)
    {
        const std::lock_guard lock(_mutex);
        // Replaces an entry that already has this service and version, while other versions of the
        // same service stay: after versions A and B are set for service 7, setting A again changes
        // only A.
        _mpds[{service, version}] = {std::move(url), std::move(location)};
    }
    void remove_mpd(std::int32_t service, sd_mpd_version version)
    {
        const std::lock_guard lock(_mutex);
        // Erasing a key that is absent does nothing, so a test may remove an MPD it never set.
        _mpds.erase({service, version});
    }
    void set_init_segments(std::int32_t service, std::list<std::string> urls, std::list<std::string> locations)
    {
        const std::lock_guard lock(_mutex);
        // URLs go first and locations second, the order in which `get_init_seg` takes them apart.
        // Two empty lists still make an entry, so the service then counts as found.
        _init_segments[service] = {std::move(urls), std::move(locations)};
    }
    void set_service(std::int32_t service, sd_serviceDescription description)
    {
        const std::lock_guard lock(_mutex);
        _services[service] = std::move(description);
    }

    bool get_mpd(std::int32_t service, std::string& url, std::string& location, sd_mpd_version version) const override
    {
        const std::lock_guard lock(_mutex);
        const auto found = _mpds.find({service, version});
        // On a miss `url` and `location` keep what the caller had in them, so only the return
        // value tells whether they were filled.
        if (found == _mpds.end())
            return false;
        url = found->second.url;
        location = found->second.location;
        return true;
    }
    bool get_init_seg(std::int32_t service, std::list<std::string>& urls,
                      std::list<std::string>& locations) const override
    {
        const std::lock_guard lock(_mutex);
        const auto found = _init_segments.find(service);
        if (found == _init_segments.end())
            return false;
        urls = found->second.first;
        locations = found->second.second;
        return true;
    }
    void get_dash_services(sd_service_map& services) const override
    {
        const std::lock_guard lock(_mutex);
        // Replaces the caller's whole map rather than adding to it; with no service set, the
        // caller ends up with an empty one.
        services = _services;
    }

private:
    // Mutable because the const getters lock it too.
    mutable std::mutex _mutex;
    std::map<std::pair<std::int32_t, sd_mpd_version>, stored_mpd> _mpds;
    std::map<std::int32_t, std::pair<std::list<std::string>, std::list<std::string>>> _init_segments;
    sd_service_map _services;
};

} // namespace ozu::test
