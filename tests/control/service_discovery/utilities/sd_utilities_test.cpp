/*
 * Checks free functions that take their settings, storage root and time from the surroundings and
 * not from arguments. Each test therefore constructs the fake it needs before the call and keeps
 * it alive until the last one.
 */
#include "control/service_discovery/utilities/sd_utilities.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <gtest/gtest.h>

namespace ozu::test {
namespace {

TEST(sd_utilities, fall_back_without_a_parameters_manager)
{
    const capturing_log log(log_tag::ozu_sd);
    // No parameters manager has been constructed here, so these values are the built-in fallbacks.
    EXPECT_EQ(getServiceDiscoveryURI(), "");
    EXPECT_FALSE(getIsBootStrapFileOverBroadCastEnabled());
    EXPECT_EQ(getAnnouncementCaptureWakeupDuration(), 900U);
    EXPECT_EQ(getAnnouncementUnicastCaptureWakeupDuration(), 900U);
    EXPECT_TRUE(log.contains("[ERROR] [NIL_POINTER] getServiceDiscoveryURI myParamsMgr is  nil"));
}

TEST(sd_utilities, prefer_the_configured_announcement_uri)
{
    fake_params_manager params;
    // An empty configured URI counts as not configured, and the manager's other URI is used.
    params.setUnicastSDUri("");
    EXPECT_EQ(getServiceDiscoveryURI(), params.service_discovery_uri);
    params.setUnicastSDUri("http://configured");
    EXPECT_EQ(getServiceDiscoveryURI(), "http://configured");
}

TEST(sd_utilities, only_the_broadcast_wakeup_follows_the_device_type)
{
    fake_params_manager params;
    params.setServiceDiscoveryWakeupDuration(600);
    params.setUnicastServiceDiscoveryWakeupDuration(700);
    params.setDeviceTypeWakeUpDurationMap({{"Tablet", 0}});

    // The lookup is case-sensitive: "tablet" misses the entry for "Tablet" and keeps the general
    // 600. An entry of 0 is a valid result and does not fall back.
    params.setDeviceType("tablet");
    EXPECT_EQ(getAnnouncementCaptureWakeupDuration(), 600U);
    params.setDeviceType("Tablet");
    EXPECT_EQ(getAnnouncementCaptureWakeupDuration(), 0U);
    EXPECT_EQ(getAnnouncementUnicastCaptureWakeupDuration(), 700U);
}

TEST(sd_utilities, paths_follow_the_storage_root)
{
    // The second round has a storage of its own, so the path must come from the root in force at
    // the time of the call.
    for (int run = 0; run < 2; ++run) {
        const temp_storage storage;
        EXPECT_EQ(get_completeMPDFilePath_forGivenMPDFile("mpd_1.mpd"),
                  storage.internal_root() + "/drv/service_discovery/mpd_1.mpd");
    }
}

TEST(sd_utilities, tell_the_time_in_microseconds)
{
    manual_clock clock;
    timeval before{};
    timeval after{};
    getCurrentTime(before);
    clock.advance(std::chrono::milliseconds(1250));
    getCurrentTime(after);
    // Both fields are needed, as the microseconds may wrap: from 0.900000 to 2.150000 is 2000000 -
    // 750000 = 1250000.
    EXPECT_EQ((after.tv_sec - before.tv_sec) * 1000000 + after.tv_usec - before.tv_usec, 1250000);
    EXPECT_EQ(getCurrentTimeInUnixFormatSeconds(), static_cast<std::uint64_t>(after.tv_sec));
}

} // namespace
} // namespace ozu::test
