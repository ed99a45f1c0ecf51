// The parameters manager, holding the access points of a large provisioning file: the access point of one post looked
// up, as every component's post asks for it (its network capabilities and its profile index, as the service
// database's APN information gives them), against every access point held. A provisioning file at the 4 MiB that one
// document may hold names some 32,768 access points of a hundred-odd bytes each; the manager takes them from the file's
// reader in one map, as the load hands them over. Beside them, a configuration that sets one value puts it into effect,
// as a configuration file of one setting does.
#include "bench/held/held.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <list>
#include <memory>
#include <string>

namespace ozu::bench::held {
namespace {

/// The name of the `n`th access point, as an operator's provisioning names them.
std::string access_point(std::size_t n)
{
    char name[48];
    std::snprintf(name, sizeof name, "apn%06zu.mbms.operator.example", n);
    return name;
}

subject parameters_access_points_subject()
{
    subject s;
    s.bound = 32'768;
    s.fill = [](std::size_t entries) {
        auto params = std::make_shared<test::fake_params_manager>();
        APNCapabilityMap access_points;
        for (std::size_t n = 0; n < entries; ++n) {
            APNCapabilityInfo& info = access_points[access_point(n)];
            info._networkCapabilities = {12, 4};
            info._profileIndex_present = true;
            info._profileIndex = static_cast<std::int32_t>(n % 16);
        }
        params->setAPNCapabilityMap(std::move(access_points));
        return std::vector<event>{
            {"access_point_of_one_post", false,
             [params, entries](std::size_t i) {
                 std::string name = access_point(i % entries);
                 std::list<std::int32_t> capabilities;
                 std::int32_t profile = 0;
                 params->getAPNNetworkCapability(name, capabilities);
                 params->getAPNProfileIndex(name, profile);
                 benchmark::DoNotOptimize(profile);
             }},
            // A configuration that sets one value, as a configuration file of one setting gives it.
            {"configuration_of_one_setting", false,
             [params](std::size_t i) {
                 PRYLConfigParams config = OzuParamsManager::getConfigParams();
                 config._rssiPollingInterval_present = true;
                 config._rssiPollingInterval = static_cast<float>(1 + i);
                 params->setConfigParams(config);
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(parameters_access_points, parameters_access_points_subject);

} // namespace
} // namespace ozu::bench::held
