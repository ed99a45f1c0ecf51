#include "frontend/ozu_socket_server/log_events/i1_common_events.h"
#include "tests/frontend/ozu_socket_server/log_events/i1_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace adp {
namespace {

using namespace adp::test;

struct common_case
{
    const char* name;
    std::function<std::unique_ptr<csw::logging::base_event>()> make;
    const char* tag;
    int sub_packet;
    const char* bytes;
    const char* text;
};

template <typename Event, typename... Own>
std::function<std::unique_ptr<csw::logging::base_event>()> event_of(Own... own)
{
    return [=] { return std::make_unique<Event>(seconds, microseconds, source(), app, own...); };
}

class CommonEvents : public testing::TestWithParam<common_case>
{};

TEST_P(CommonEvents, PackAndPrintTheirOwnFields)
{
    const common_case& c = GetParam();
    const auto event = c.make();
    EXPECT_EQ(event->packet_id(), 6);
    EXPECT_EQ(own_hex(*event, c.sub_packet), c.bytes);
    EXPECT_EQ(own_text(*event, c.tag, c.sub_packet), c.text);
}

const std::vector<std::string> filters = {"a", "bc"};

INSTANTIATE_TEST_SUITE_P(
    Cases, CommonEvents,
    testing::Values(
        common_case{"ServiceClassFilters", event_of<CommonReceiveRequestLogEvent>(4u, filters),
                    "[ I1_COMMON_REQUEST_RECEIVE_EVENT ]", 0, "04 02 01 00 61 02 00 62 63",
                    "Type: <4> Service class filters length: <2> Service class filters: <[a][bc]> "},
        common_case{"NetworkDeregistration", event_of<CommonReceiveRequestLogEvent>(3u, std::vector<std::string>{}),
                    "[ I1_COMMON_REQUEST_RECEIVE_EVENT ]", 0, "03 00",
                    "Type: <3> Service class filters length: <0> Service class filters: <> "},
        common_case{"WideTypeIsCut", event_of<CommonReceiveRequestLogEvent>(0x105u, std::vector<std::string>{}),
                    "[ I1_COMMON_REQUEST_RECEIVE_EVENT ]", 0, "05 00",
                    "Type: <261> Service class filters length: <0> Service class filters: <> "},
        common_case{"ServiceUpdate", event_of<ServiceUpdateNotificationLogEvent>(),
                    "[ I1_SERVICE_UPDATE_NOTIFICATION_EVENT ]", 1, "", ""},
        common_case{"Coverage", event_of<BroadcastCoverageNotificationLogEvent>(1u),
                    "[ I1_BROADCAST_COVERAGE_NOTIFICATION_EVENT ]", 2, "01", "Broadcast notification: <1> "},
        common_case{"ParseError", event_of<ServiceErrorNotificationLogEvent>(5u, 1000u), "[ I1_SERVICE_ERROR_EVENT ]",
                    3, "05 00 00 00 00 00 00 00 e8 03", "Service handle: <5> Error code: <1000> "},
        common_case{"LargestHandle", event_of<ServiceErrorNotificationLogEvent>(0xFFFFFFFFu, 0x10001u),
                    "[ I1_SERVICE_ERROR_EVENT ]", 3, "ff ff ff ff 00 00 00 00 01 00",
                    "Service handle: <4294967295> Error code: <65537> "},
        common_case{"NegativeSignalLevel", event_of<SignalLevelNotificationLogEvent>(-3, 1.5f),
                    "[ I1_SIGNAL_LEVEL_EVENT ]", 4, "fd ff ff ff ff ff ff ff 00 00 c0 3f",
                    "Signal level: <-3> Excess SNR: <1.5> "},
        common_case{"MiddlewareInformation",
                    event_of<GetPRYLInfoNotificationLogEvent>(std::string("20.08.02"), std::string("n1")),
                    "[ I1_PRYL_INFO_NOTIFICATION_EVENT ]", 6, "08 00 32 30 2e 30 38 2e 30 32 02 00 6e 31",
                    "Layer 1 interface version length: <8> Layer 1 interface version: <20.08.02> "
                    "Network identifier length: <2> Network identifier: <n1> "},
        common_case{"Ping",
                    event_of<IssuingPingLogEvent>(I1TimeStamp{12, 999999}, I1TimeStamp{10, 5}, I1TimeStamp{20, 7}),
                    "[ I1_ISSUING_PING_EVENT ]", 7,
                    "0c 00 00 00 00 00 00 00 18 c6 9a 3b 00 00 00 00 "
                    "0a 00 00 00 00 00 00 00 14 00 00 00 00 00 00 00",
                    "Ping time stamp: <12 seconds > Ping time stamp: <999999000 nanoseconds > "
                    "Ping generation period: <10 seconds > Ping timeout period: <20 seconds > "},
        common_case{"Pong", event_of<ReceivingPongLogEvent>(I1TimeStamp{3, 2}), "[ I1_RECEIVING_PONG_EVENT ]", 8,
                    "03 00 00 00 00 00 00 00 d0 07 00 00 00 00 00 00",
                    "Pong time stamp: <3 seconds > Pong time stamp: <2000 nanoseconds > "}),
    [](const testing::TestParamInfo<common_case>& param_info) { return param_info.param.name; });

TEST(CommonEvents, TheRoamingNotificationCarriesItsStateAfterA32BitIdLength)
{
    const NetworkNotificationLogEvent event(source(), app, 0x100, {seconds, microseconds});
    EXPECT_EQ(ozu::test::hex_of(event.pack().substr(27)), "02 00 00 00 61 62 00");
    EXPECT_NE(ozu::test::text_of(event).find("App instance id: <ab> Network State: <256> "), std::string::npos);
}

} // namespace
} // namespace adp
