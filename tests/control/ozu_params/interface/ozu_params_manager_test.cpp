/*
 * Tests how the parameters manager answers, looks up access points and publishes updates. Setters
 * change the values in effect, and getters or the read() of a derived class see them as one
 * consistent set, also while another thread writes. Copies of the values share their large
 * containers until an update replaces or changes one. Allocation counts before and after a call
 * show that its cost does not grow with the containers.
 */
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <thread>

namespace ozu::test {
namespace {

TEST(params_accessors, the_instance_is_the_manager_that_lives)
{
    {
        // The inner scope matters: building the manager makes it the instance, and its end has to
        // clear the instance again. The retry period was not set, so it answers with its default
        // of 60.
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
    // The entry {9, 9} belongs to the caller. It stays in front of the configured {1, 1} and must
    // not become a configured network itself.
    std::list<PLMNData> plmns{{9, 9}};
    params.getConfiguredPLMNList(plmns);
    EXPECT_EQ(plmns, (std::list<PLMNData>{{9, 9}, {1, 1}}));
    EXPECT_TRUE(params.isConfiguredPLMN({1, 1}));
    EXPECT_FALSE(params.isConfiguredPLMN({9, 9}));

    // Here the caller's 9 is gone afterwards, unlike in the list above.
    std::list<float> levels{9};
    params.getexcessSNRLevels(levels);
    EXPECT_EQ(levels, (std::list<float>{0, 1, 2, 3, 4}));

    std::map<std::string, uint32_t> durations{{"old", 1}};
    params.setDeviceTypeWakeUpDurationMap({{"Tablet", 100}, {"TV", 200}});
    // Overwrites the values of the device types already in the map, 100 and 200, and keeps their
    // names. The getter then drops the caller's "old" entry.
    params.setAllDeviceTypeWakeUpDurations(70);
    params.getDeviceTypeWakeUpDurationMap(durations);
    EXPECT_EQ(durations, (std::map<std::string, uint32_t>{{"Tablet", 70}, {"TV", 70}}));
}

TEST(params_accessors, a_flagged_configuration_value_counts_only_while_its_flag_is_set)
{
    fake_params_manager params;
    PRYLConfigParams config;
    // This value has no flag and counts at once. The file delivery time below has one that is
    // still unset, so its 8 is ignored and 7200 stays.
    config._httpRetryPeriod = 7;
    config._maxFileDeliveryTTL = 8;
    params.setConfigParams(config);
    EXPECT_EQ(params.getHTTPRetryPeriod(), 7);
    EXPECT_EQ(params.getMaxFileDeliveryTTL(), 7200);
    EXPECT_EQ(params.getRegionChangeInterval(), 180u);
    EXPECT_EQ(params.getRefreshCleanupTimerForStreaming(), 86400u);
    EXPECT_EQ(params.getRefreshCleanupTimerForFD(), 259200u);
    EXPECT_EQ(params.getNetworkConstraintForADP(), "LTE");

    // The same 8 counts as soon as its flag is set and the configuration is handed over again.
    config._maxFileDeliveryTTL_present = true;
    params.setConfigParams(config);
    EXPECT_EQ(params.getMaxFileDeliveryTTL(), 8);
}

TEST(access_points, capabilities_come_from_every_spelling_or_else_are_internet)
{
    fake_params_manager params;
    params.setAPNCapabilityMap({{"IMS", {{4, 5}}}, {"ims", {{6}}}, {"bare", {}}});
    // Takes the list by value, so each call starts with just the entries given. The getter appends
    // to them.
    const auto capabilities = [&](const std::string& apn, std::list<int32_t> list = {}) {
        EXPECT_TRUE(params.getAPNNetworkCapability(apn, list));
        return list;
    };
    // The caller's 1 stays in front, then come 4 and 5 from "IMS" and 6 from "ims", in map order.
    EXPECT_EQ(capabilities("Ims", {1}), (std::list{1, 4, 5, 6}));
    EXPECT_EQ(capabilities("other"), std::list{12});
    // An entry without capabilities is treated like an unknown name.
    EXPECT_EQ(capabilities("bare"), std::list{12});
    // The fallback of 12 is added only if the list is still empty after the look-up, and the
    // caller's own 1 already prevents that.
    EXPECT_EQ(capabilities("other", {1}), std::list{1});

    // The call succeeds without a feature and clears what the caller had in the string.
    std::string feature = "stale";
    EXPECT_TRUE(params.getAPNFeature("IMS", feature));
    EXPECT_EQ(feature, "");
}

TEST(access_points, the_profile_index_falls_back_to_service_discovery_and_then_to_default)
{
    fake_params_manager params;
    params.setSDAccessPointName("sd");
    // The name is passed by reference and comes back as the one whose index was used, so the
    // result shows both. The 99 would remain visible if no index were written.
    const auto profile = [&](std::string apn) {
        int32_t index = 99;
        EXPECT_TRUE(params.getAPNProfileIndex(apn, index));
        return apn + '=' + std::to_string(index);
    };
    EXPECT_EQ(profile("other"), "default=-1");

    // "SD" and "Default" are spelled unlike the names asked for, to show that the fallbacks ignore
    // case too. "IMS" has no index, while the later "ims" has one.
    params.setAPNCapabilityMap({{"own", {{}, true, 1}},
                                {"SD", {{}, true, 2}},
                                {"Default", {{}, true, 3}},
                                {"IMS", {}},
                                {"ims", {{}, true, 4}}});
    // A name that is found keeps the caller's spelling, not the map's.
    EXPECT_EQ(profile("OWN"), "OWN=1");
    EXPECT_EQ(profile("other"), "sd=2");
    EXPECT_EQ(profile("ims"), "sd=2") << "only the first spelling is looked at";
    // An empty name skips service discovery and goes straight to default.
    EXPECT_EQ(profile(""), "default=3");
    params.setSDAccessPointName("unlisted");
    EXPECT_EQ(profile("other"), "default=3");
}

TEST(access_points, a_profile_index_comes_from_one_set_of_values)
{
    fake_params_manager params;
    params.setSDAccessPointName("sd");
    // With this map "own" is missing and the fallback gives 2; with the other one "own" gives 1. A
    // look-up that searched for "own" in this map and for "sd" in the other would find neither and
    // answer -1.
    const APNCapabilityMap by_sd{{"sd", {{}, true, 2}}};
    const APNCapabilityMap by_own{{"own", {{}, true, 1}}};
    params.setAPNCapabilityMap(by_sd);

    std::atomic<bool> done = false;
    std::thread writer([&] {
        for (int round = 0; !done; ++round)
            params.setAPNCapabilityMap(round % 2 ? by_sd : by_own);
    });
    for (int round = 0; round < 20000 && !HasFailure(); ++round) {
        // Set again in each round, because the look-up may have changed it to "sd".
        std::string apn = "own";
        int32_t index = 0;
        params.getAPNProfileIndex(apn, index);
        // EXPECT and not ASSERT: a return from here would destroy a thread that is still joinable,
        // which ends the program. The loop condition stops after the first failure instead.
        EXPECT_TRUE(index == 1 || index == 2) << apn << '=' << index;
    }
    // Has to come before the join, or the writer would never leave its loop.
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
        // Sizes are compared first, since std::equal reads as many characters of the second name
        // as the first has. The casts keep negative characters away from std::tolower, for which
        // they are undefined.
        const auto same = [&](const std::string& name) {
            return name.size() == apn.size() && std::equal(name.begin(), name.end(), apn.begin(), [](char x, char y) {
                       return std::tolower(static_cast<unsigned char>(x)) ==
                              std::tolower(static_cast<unsigned char>(y));
                   });
        };
        std::list<int32_t> capabilities;
        // Empty means that no match was seen yet. The first match fills it, with "none" if it has
        // no index, so a later spelling cannot supply one. For "ims" the capabilities are 4, 5, 7,
        // 6 and the profile is "none", because "IMS" comes first.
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
    // Neither this name nor "default" is in the map, so a fallback cannot find an index that the
    // walk would not know of.
    params.setSDAccessPointName("unlisted");
    params.setAPNCapabilityMap(apns);
    // Beside spellings in other cases there are a prefix, "ow", a longer neighbour, "own3", an
    // empty name and one outside ASCII.
    for (const std::string apn :
         {"IMS", "ims", "iMS", "own", "OWN", "own2", "ow", "own3", "bare", "sd", "A", "b", "", "absent", "Ä"}) {
        std::list<int32_t> capabilities;
        params.getAPNNetworkCapability(apn, capabilities);
        std::string tried = apn;
        int32_t index = 0;
        params.getAPNProfileIndex(tried, index);
        // A changed name means that the look-up went on to a fallback, which the walk calls
        // "none".
        const std::string profile = tried == apn && !apn.empty() ? std::to_string(index) : "none";
        EXPECT_EQ(std::pair(capabilities, profile), walk(apn)) << apn;
    }
}

TEST(access_points, a_look_up_costs_as_much_beside_many_access_points_as_beside_few)
{
    fake_params_manager params;
    params.setSDAccessPointName("sd");
    // Returns the allocations of one capability and one profile look-up. Both ask in another case
    // than the map's "Wanted", so an exact search of the map would not be enough.
    const auto look_up_allocations = [&](std::size_t others) {
        APNCapabilityMap apns{{"Wanted", {{4, 5}, true, 3}}, {"SD", {{}, true, 2}}};
        for (std::size_t n = 0; n < others; ++n)
            apns["access-point-with-a-long-name-" + std::to_string(n)] = {{1, 2, 3}, true, static_cast<int32_t>(n)};
        params.setAPNCapabilityMap(std::move(apns));
        // Read after the map is handed over, so that the cost of preparing it stays out of the
        // count.
        const std::size_t before = allocations();
        std::list<int32_t> capabilities;
        params.getAPNNetworkCapability("wanted", capabilities);
        std::string apn = "WANTED";
        int32_t index = 0;
        params.getAPNProfileIndex(apn, index);
        // Taken before the checks, which may allocate themselves.
        const std::size_t made = allocations() - before;
        EXPECT_EQ(capabilities, (std::list{4, 5}));
        EXPECT_EQ(index, 3);
        return made;
    };
    EXPECT_EQ(look_up_allocations(4), look_up_allocations(20000));
}

/// A reader that keeps the values in effect, as one on another thread keeps what it has read while updates go on.
class holding_params_manager : public fake_params_manager
{
public:
    ParameterValues held() const
    {
        // The lambda returns by value, so the copy stays usable after read() has returned.
        return read([](const ParameterValues& values) { return values; });
    }
};

/// Fills every large container of the values with `entries` entries.
void fill_containers(fake_params_manager& params, std::size_t entries)
{
    // "Wanted" is there for every size, with an index of 3 that the later tests change to 7.
    APNCapabilityMap apns{{"Wanted", {{4, 5}, true, 3}}};
    std::list<PLMNData> plmns;
    PRYLServiceClassList classes;
    TuneAwayPriorityMap priorities;
    std::map<std::string, uint32_t> durations;
    for (std::size_t n = 0; n < entries; ++n) {
        const std::string name = "access-point-with-a-long-name-" + std::to_string(n);
        apns[name] = {{1, 2, 3}, true, static_cast<int32_t>(n)};
        plmns.push_back({100 + n, 10});
        classes.push_back(std::make_shared<PRYLServiceClassInfo>(PRYLServiceClassInfo{name, {}}));
        priorities[static_cast<uint32_t>(n)] = 1;
        // Differs from the 70 that a later test sets for all devices, so that the update is
        // visible.
        durations[name] = 600;
    }
    params.setAPNCapabilityMap(std::move(apns));
    params.setConfiguredPLMNList(std::move(plmns));
    params.setServiceClassList(std::move(classes));
    params.setTuneAwayStreamingPriority(std::move(priorities));
    params.setDeviceTypeWakeUpDurationMap(std::move(durations));
}

TEST(parameter_updates, one_setting_costs_as_much_beside_large_containers_as_beside_small_ones)
{
    const std::pair<const char*, std::function<void(holding_params_manager&, int)>> updates[] = {
        {"a plain setting", [](holding_params_manager& params, int round) { params.setHTTPRetryAttempts(round); }},
        {"a configuration of one setting",
         [](holding_params_manager& params, int round) {
             // The configuration in effect, with one value changed.
             PRYLConfigParams config = params.held().config;
             // The interval counts only with its flag set; without it this row would not measure a
             // change.
             config._rssiPollingInterval_present = true;
             config._rssiPollingInterval = static_cast<float>(round);
             params.setConfigParams(config);
         }},
        {"the access point of service discovery",
         [](holding_params_manager& params, int round) { params.setSDAccessPointName("sd" + std::to_string(round)); }},
    };
    for (const auto& [what, update] : updates) {
        // The init-capture gives the structured binding a name of its own, because before C++20 a
        // lambda may not capture such a binding directly.
        const auto allocations_beside = [&, &update = update](std::size_t entries) {
            holding_params_manager params;
            fill_containers(params, entries);
            // Takes any one-time cost before the counting starts. The counted update uses another
            // round, so it changes the value again.
            update(params, 1);
            const std::size_t before = allocations();
            update(params, 2);
            return allocations() - before;
        };
        EXPECT_EQ(allocations_beside(4), allocations_beside(20000)) << what;
    }
}

/// The large containers of `values`, written out.
std::string containers_of(const ParameterValues& values)
{
    std::string out;
    const auto& carrier = values.provisioning._carrierNetworkParams;
    for (const auto& [name, info] : carrier._apnCapabilityMap.get())
        out += name + '=' + std::to_string(info._profileIndex) + ' ';
    for (const PLMNData& plmn : carrier._plmnList)
        out += std::to_string(plmn.mcc) + '-' + std::to_string(plmn.mnc) + ' ';
    for (const auto& service_class : values.provisioning._serviceClassList)
        out += service_class->_prylServiceClassName + ' ';
    for (const auto& [service, priority] : values.debug._tuneAwayStreamingPriority)
        out += std::to_string(service) + ':' + std::to_string(priority) + ' ';
    for (const auto& [device_type, seconds] : values.config._deviceTypeWakeupDurationMap)
        out += device_type + ':' + std::to_string(seconds) + ' ';
    return out;
}

TEST(parameter_updates, values_that_a_reader_holds_do_not_change_under_a_later_update)
{
    // Every update touches one of the containers. The first edits values in a map that the held
    // copy still shares, so that map has to be separated before it is written.
    const std::pair<const char*, std::function<void(holding_params_manager&)>> updates[] = {
        {"durations changed in place",
         [](holding_params_manager& params) { params.setAllDeviceTypeWakeUpDurations(70); }},
        {"a configuration's access points",
         [](holding_params_manager& params) {
             PRYLConfigParams config = params.held().config;
             config._apnCapabilityMap_present = true;
             config._apnCapabilityMap = APNCapabilityMap{{"Wanted", {{}, true, 7}}};
             params.setConfigParams(config);
         }},
        {"the PLMN list",
         [](holding_params_manager& params) {
             params.setConfiguredPLMNList({{1, 1}});
         }},
        {"the service classes", [](holding_params_manager& params) { params.setServiceClassList({}); }},
        {"the tune-away priorities", [](holding_params_manager& params) { params.setTuneAwayStreamingPriority({}); }},
    };
    for (const auto& [what, update] : updates) {
        holding_params_manager params;
        fill_containers(params, 4);
        const ParameterValues held = params.held();
        // Written out before the update, as a record that does not depend on the held values
        // staying the same.
        const std::string was = containers_of(held);
        update(params);
        EXPECT_EQ(containers_of(held), was) << what;
        // Makes sure that the update had an effect; without one, the check above would prove
        // nothing.
        EXPECT_NE(containers_of(params.held()), was) << what;
    }
}

TEST(parameter_updates, a_changed_container_is_published_and_the_others_stay_shared)
{
    holding_params_manager params;
    fill_containers(params, 4);
    const ParameterValues before = params.held();
    const auto profile_of_wanted = [&] {
        std::string apn = "wanted";
        int32_t index = 0;
        params.getAPNProfileIndex(apn, index);
        return index;
    };
    // Looks up once before the change, so that a look-up kept from the old map would show as 3
    // after it.
    EXPECT_EQ(profile_of_wanted(), 3);

    PRYLConfigParams config = before.config;
    config._apnCapabilityMap_present = true;
    config._apnCapabilityMap = APNCapabilityMap{{"Wanted", {{}, true, 7}}};
    params.setConfigParams(config);
    const ParameterValues after = params.held();
    EXPECT_EQ(profile_of_wanted(), 7);
    // Compares the storage and not the contents. The earlier values are still held, so the old map
    // lives on beside the new one.
    EXPECT_FALSE(after.provisioning._carrierNetworkParams._apnCapabilityMap.shares(
        before.provisioning._carrierNetworkParams._apnCapabilityMap));
    EXPECT_TRUE(after.provisioning._carrierNetworkParams._apnCapabilityMap.shares(after.config._apnCapabilityMap))
        << "the configuration's map is taken, not copied";
    // Containers that the configuration did not bring are passed on by sharing, which keeps an
    // update cheap beside large ones.
    EXPECT_TRUE(
        after.provisioning._carrierNetworkParams._plmnList.shares(before.provisioning._carrierNetworkParams._plmnList));
    EXPECT_TRUE(after.provisioning._serviceClassList.shares(before.provisioning._serviceClassList));
    EXPECT_TRUE(after.debug._tuneAwayStreamingPriority.shares(before.debug._tuneAwayStreamingPriority));

    // A later update of one setting keeps the map that was published, and the look-ups that it gives.
    params.setHTTPRetryAttempts(5);
    EXPECT_TRUE(params.held().provisioning._carrierNetworkParams._apnCapabilityMap.shares(
        after.provisioning._carrierNetworkParams._apnCapabilityMap));
    EXPECT_EQ(profile_of_wanted(), 7);
    EXPECT_EQ(params.getHTTPRetryAttempts(), 5);
}

TEST(parameter_updates, a_reader_on_another_thread_keeps_what_it_read)
{
    holding_params_manager params;
    fill_containers(params, 64);
    std::atomic<bool> done = false;
    std::thread writer([&] {
        // Runs without pause until the flag is set, so updates fall into as many of the reader's
        // copies as possible.
        for (uint32_t round = 0; !done; ++round)
            params.setAllDeviceTypeWakeUpDurations(round);
    });
    // Every update sets all durations alike, so a held map whose durations differ has changed under its reader.
    const auto alike = [](const ParameterValues& values) {
        // Each duration is compared with the first. For an empty map the predicate is not called,
        // so begin() is not dereferenced.
        const auto& durations = values.config._deviceTypeWakeupDurationMap;
        return std::all_of(durations.begin(), durations.end(),
                           [&](const auto& entry) { return entry.second == durations.begin()->second; });
    };
    // Holding the set from the round before as well gives the writer time to update while an older
    // set is still in use, and that set is checked again.
    ParameterValues previous = params.held();
    for (int round = 0; round < 2000 && !HasFailure(); ++round) {
        ParameterValues held = params.held();
        EXPECT_TRUE(alike(held) && alike(previous)) << round;
        previous = std::move(held);
    }
    // The writer loops until it sees this, so the join below depends on it.
    done = true;
    writer.join();
}

} // namespace
} // namespace ozu::test
