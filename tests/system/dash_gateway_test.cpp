#include "manager/interface/component_ids.h"
#include "services/bc_dash_gateway/interface/bc_dash_gateway_interface.h"
#include "tests/support/bc_dash_gateway/recording_dash_callback.h"
#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/foundation/loopback.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/system/middleware.h"
#include "tools/broadcaster/announcement/announcement.h"
#include "tools/broadcaster/flute/session.h"

#include <gmock/gmock.h>

#include <cstdio>

// A DASH service through the whole middleware: announced, started by an app, its segments over multicast with
// RaptorQ and loss, and everything served by the local DASH server.

namespace ozu::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

constexpr std::uint32_t tv_handle = 1;

/// What curl fetches, or the status code alone.
std::string curl(const std::string& arguments)
{
    std::string output;
    FILE* const pipe = ::popen(("curl -s --max-time 20 " + arguments).c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    ::pclose(pipe);
    return output;
}

TEST(dash_gateway, a_started_service_serves_its_mpd_init_segment_and_each_segment_that_comes_over_the_air)
{
    middleware ozu;
    broadcaster::service tv = broadcaster::dash_service("tv", 1);
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({tv})));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();

    const auto api = std::dynamic_pointer_cast<bc_dash_gateway_interface>(
        ozu.manager().getGivenOZUComponent(DASH_GATEWAY_COMPONENT));
    ASSERT_TRUE(api);
    const auto player = std::make_shared<recording_dash_callback>();
    api->registerDashService("player", player, "1.9.0");
    api->startService("player", tv_handle);
    ozu.settle();
    const std::string base = "http://127.0.0.1:" + std::to_string(ozu.manager().getDASHHTTPServerListeningPort()) +
                             "/service_1/example.com/tv/";
    EXPECT_THAT(curl(base + "manifest.mpd"), HasSubstr("/service_1/example.com/tv/"));
    EXPECT_EQ(curl(base + "init.mp4"), tv.init_segment);

    broadcaster::flute_session air;
    air.tsi = tv.session.tsi;
    for (std::uint64_t number = 1; number <= 2; ++number) {
        air.objects.push_back({number,
                               tv.base_uri + "segment-" + std::to_string(number) + ".m4s",
                               broadcaster::sample_content(40'000, number),
                               {broadcaster::fec_scheme::raptorq}});
        air.objects.back().content_type = "video/mp4";
    }
    air.air.loss = 0.05;
    const ipaddressport flow{address_of(tv.session.group), tv.session.port};
    const bool served = wait_until([&] {
        send_multicast(flow, broadcaster::fdt_packets(air));
        send_multicast(flow, broadcaster::object_packets(air));
        return curl(base + "segment-2.m4s") == air.objects[1].content;
    });
    ASSERT_TRUE(served);
    EXPECT_EQ(curl(base + "segment-1.m4s"), air.objects[0].content);
    ASSERT_TRUE(wait_until([&] {
        const auto told = player->take();
        return std::find(told.begin(), told.end(), "started player 1") != told.end();
    }));

    api->stopService("player", tv_handle, true);
    api->deregisterDashService("player");
    ozu.settle();
    ozu.stop();
}

} // namespace
} // namespace ozu::test
