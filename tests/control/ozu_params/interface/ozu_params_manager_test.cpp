#include "tests/support/ozu_params/fake_params_manager.h"

#include <gtest/gtest.h>

#include <atomic>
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

} // namespace
} // namespace ozu::test
