#include "tests/support/allocation/allocation_count.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <thread>

namespace ozu::test {
namespace {

TEST(params_accessors, the_instance_is_the_manager_that_lives)
{
    {
        fake_params_manager params;
        params.setHTTPRetryAttempts(3);
        EXPECT_EQ(OzuParamsManager::getInstance()->getHTTPRetryAttempts(), 3);
        EXPECT_EQ(OzuParamsManager::getInstance()->getHTTPRetryPeriod(), 60);
    }
    EXPECT_EQ(OzuParamsManager::getInstance(), nullptr);
}

TEST(params_accessors, some_append_to_the_callers_list_and_some_replace_it)
{
    fake_params_manager params;
    std::list<PLMNData> plmns{{9, 9}};
    params.getConfiguredPLMNList(plmns);
    EXPECT_EQ(plmns, (std::list<PLMNData>{{9, 9}, {1, 1}}));
    EXPECT_TRUE(params.isConfiguredPLMN({1, 1}));
    EXPECT_FALSE(params.isConfiguredPLMN({9, 9}));

    std::list<float> levels{9};
    params.getexcessSNRLevels(levels);
    EXPECT_EQ(levels, (std::list<float>{0, 1, 2, 3, 4}));

    std::map<std::string, uint32_t> durations{{"old", 1}};
    params.setDeviceTypeWakeUpDurationMap({{"Tablet", 100}, {"TV", 200}});
    params.setAllDeviceTypeWakeUpDurations(70);
    params.getDeviceTypeWakeUpDurationMap(durations);
    EXPECT_EQ(durations, (std::map<std::string, uint32_t>{{"Tablet", 70}, {"TV", 70}}));
}

TEST(params_accessors, a_flagged_configuration_value_counts_only_while_its_flag_is_set)
{
    fake_params_manager params;
    PRYLConfigParams config;
    config._httpRetryPeriod = 7;
    config._maxFileDeliveryTTL = 8;
    params.setConfigParams(config);
    EXPECT_EQ(params.getHTTPRetryPeriod(), 7);
    EXPECT_EQ(params.getMaxFileDeliveryTTL(), 7200);
    EXPECT_EQ(params.getRegionChangeInterval(), 180u);
    EXPECT_EQ(params.getRefreshCleanupTimerForStreaming(), 86400u);
    EXPECT_EQ(params.getRefreshCleanupTimerForFD(), 259200u);
    EXPECT_EQ(params.getNetworkConstraintForADP(), "LTE");

    config._maxFileDeliveryTTL_present = true;
    params.setConfigParams(config);
    EXPECT_EQ(params.getMaxFileDeliveryTTL(), 8);
}

TEST(access_points, capabilities_come_from_every_spelling_or_else_are_internet)
{
    fake_params_manager params;
    params.setAPNCapabilityMap({{"IMS", {{4, 5}}}, {"ims", {{6}}}, {"bare", {}}});
    const auto capabilities = [&](const std::string& apn, std::list<int32_t> list = {}) {
        EXPECT_TRUE(params.getAPNNetworkCapability(apn, list));
        return list;
    };
    EXPECT_EQ(capabilities("Ims", {1}), (std::list{1, 4, 5, 6}));
    EXPECT_EQ(capabilities("other"), std::list{12});
    EXPECT_EQ(capabilities("bare"), std::list{12});
    EXPECT_EQ(capabilities("other", {1}), std::list{1});

    std::string feature = "stale";
    EXPECT_TRUE(params.getAPNFeature("IMS", feature));
    EXPECT_EQ(feature, "");
}

TEST(access_points, the_profile_index_falls_back_to_service_discovery_and_then_to_default)
{
    fake_params_manager params;
    params.setSDAccessPointName("sd");
    const auto profile = [&](std::string apn) {
        int32_t index = 99;
        EXPECT_TRUE(params.getAPNProfileIndex(apn, index));
        return apn + '=' + std::to_string(index);
    };
    EXPECT_EQ(profile("other"), "default=-1");

    params.setAPNCapabilityMap({{"own", {{}, true, 1}},
                                {"SD", {{}, true, 2}},
                                {"Default", {{}, true, 3}},
                                {"IMS", {}},
                                {"ims", {{}, true, 4}}});
    EXPECT_EQ(profile("OWN"), "OWN=1");
    EXPECT_EQ(profile("other"), "sd=2");
    EXPECT_EQ(profile("ims"), "sd=2") << "only the first spelling is looked at";
    EXPECT_EQ(profile(""), "default=3");
    params.setSDAccessPointName("unlisted");
    EXPECT_EQ(profile("other"), "default=3");
}

TEST(access_points, a_profile_index_comes_from_one_set_of_values)
{
    fake_params_manager params;
    params.setSDAccessPointName("sd");
    const APNCapabilityMap by_sd{{"sd", {{}, true, 2}}};
    const APNCapabilityMap by_own{{"own", {{}, true, 1}}};
    params.setAPNCapabilityMap(by_sd);

    std::atomic<bool> done = false;
    std::thread writer([&] {
        for (int round = 0; !done; ++round)
            params.setAPNCapabilityMap(round % 2 ? by_sd : by_own);
    });
    for (int round = 0; round < 20000 && !HasFailure(); ++round) {
        std::string apn = "own";
        int32_t index = 0;
        params.getAPNProfileIndex(apn, index);
        EXPECT_TRUE(index == 1 || index == 2) << apn << '=' << index;
    }
    done = true;
    writer.join();
}

TEST(access_points, a_look_up_answers_as_a_walk_of_the_map_would)
{
    const APNCapabilityMap apns{{"IMS", {{4, 5}}},        {"Ims", {{7}, true, 8}},
                                {"ims", {{6}, true, 9}},  {"own", {{}, true, 1}},
                                {"own2", {{3}, true, 2}}, {"bare", {}},
                                {"SD", {{2}, true, 5}},   {"a", {{1}}},
                                {"B", {{1}, true, 6}}};
    // Every name that matches regardless of case gives its capabilities, in map order; the first one found gives the
    // profile index, or none.
    const auto walk = [&](const std::string& apn) {
        const auto same = [&](const std::string& name) {
            return name.size() == apn.size() && std::equal(name.begin(), name.end(), apn.begin(), [](char x, char y) {
                       return std::tolower(static_cast<unsigned char>(x)) ==
                              std::tolower(static_cast<unsigned char>(y));
                   });
        };
        std::list<int32_t> capabilities;
        std::string profile;
        for (const auto& [name, entry] : apns) {
            if (!same(name))
                continue;
            capabilities.insert(capabilities.end(), entry._networkCapabilities.begin(),
                                entry._networkCapabilities.end());
            if (profile.empty())
                profile = entry._profileIndex_present ? std::to_string(entry._profileIndex) : "none";
        }
        return std::pair(capabilities.empty() ? std::list{12} : capabilities, profile.empty() ? "none" : profile);
    };
    fake_params_manager params;
    params.setSDAccessPointName("unlisted");
    params.setAPNCapabilityMap(apns);
    for (const std::string apn :
         {"IMS", "ims", "iMS", "own", "OWN", "own2", "ow", "own3", "bare", "sd", "A", "b", "", "absent", "Ä"}) {
        std::list<int32_t> capabilities;
        params.getAPNNetworkCapability(apn, capabilities);
        std::string tried = apn;
        int32_t index = 0;
        params.getAPNProfileIndex(tried, index);
        const std::string profile = tried == apn && !apn.empty() ? std::to_string(index) : "none";
        EXPECT_EQ(std::pair(capabilities, profile), walk(apn)) << apn;
    }
}

TEST(access_points, a_look_up_costs_as_much_beside_many_access_points_as_beside_few)
{
    fake_params_manager params;
    params.setSDAccessPointName("sd");
    const auto look_up_allocations = [&](std::size_t others) {
        APNCapabilityMap apns{{"Wanted", {{4, 5}, true, 3}}, {"SD", {{}, true, 2}}};
        for (std::size_t n = 0; n < others; ++n)
            apns["access-point-with-a-long-name-" + std::to_string(n)] = {{1, 2, 3}, true, static_cast<int32_t>(n)};
        params.setAPNCapabilityMap(std::move(apns));
        const std::size_t before = allocations();
        std::list<int32_t> capabilities;
        params.getAPNNetworkCapability("wanted", capabilities);
        std::string apn = "WANTED";
        int32_t index = 0;
        params.getAPNProfileIndex(apn, index);
        const std::size_t made = allocations() - before;
        EXPECT_EQ(capabilities, (std::list{4, 5}));
        EXPECT_EQ(index, 3);
        return made;
    };
    EXPECT_EQ(look_up_allocations(4), look_up_allocations(20000));
}

} // namespace
} // namespace ozu::test
