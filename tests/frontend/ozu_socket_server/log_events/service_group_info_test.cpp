#include "frontend/ozu_socket_server/log_events/service_group_info_log_event.h"
#include "tests/frontend/ozu_socket_server/log_events/i1_fixture.h"

#include <gtest/gtest.h>

namespace adp {
namespace {

using namespace adp::test;

TEST(ServiceGroupInfo, PacksTheCurrentAndAllGroupsWithLow16BitSais)
{
    const ServiceGroupInfoLogEvent event(9, 3, 1, seconds, microseconds, source(), app, {"g", {70000, 5}},
                                         {{"g", {70000, 5}}, {"h", {}}});
    EXPECT_EQ(event.packet_id(), 9);
    EXPECT_EQ(own_hex(event, 3), "01 00 67 02 00 70 11 05 00 02 00 01 00 67 02 00 70 11 05 00 01 00 68 00 00");
    EXPECT_EQ(own_text(event, "[ I1_STREAMING_GROUP_INFO_EVENT ]", 3),
              "Current group name length: <1> Current group name: <g> No of current group SAIs: <2> "
              "Current group SAIs: <[70000][5]> No of all available groups: <2> All available groups: <"
              "[Group name length: <1> Group name: <g> No of SAIs: <2>[70000][5]]"
              "[Group name length: <1> Group name: <h> No of SAIs: <0>]> ");
}

TEST(ServiceGroupInfo, EmptyGroupsPackZeroCountsAndAnotherSubPacketIsUnknown)
{
    const ServiceGroupInfoLogEvent event(7, 4, 1, seconds, microseconds, source(), app, {"", {}}, {});
    EXPECT_EQ(event.packet_id(), 7);
    EXPECT_EQ(own_hex(event, 4), "00 00 00 00 00 00");
    EXPECT_EQ(own_text(event, "[ I1_UNKNOWN_GROUP_INFO_EVENT ]", 4),
              "Current group name length: <0> Current group name: <> No of current group SAIs: <0> "
              "Current group SAIs: <> No of all available groups: <0> All available groups: <> ");
}

} // namespace
} // namespace adp
