#include "frontend/ozu_socket_server/log_events/i1_streaming_events.h"
#include "tests/frontend/ozu_socket_server/log_events/i1_fixture.h"

#include <gtest/gtest.h>

namespace adp {
namespace {

using namespace adp::test;

TEST(StreamingEvents, RequestsAndNotificationsPackTypeHandleAndCode)
{
    const StreamingRequestLogEvent start(seconds, microseconds, source(), app, 3, 7);
    EXPECT_EQ(start.packet_id(), 7);
    EXPECT_EQ(own_hex(start, 0), "03 07 00 00 00 00 00 00 00");
    EXPECT_EQ(own_text(start, "[ I1_STREAMING_REQUEST_EVENT ]", 0), "Type: <3> Service handle: <7> ");

    const StreamingNotificationLogEvent stall(seconds, microseconds, source(), app, 3, 7, 2);
    EXPECT_EQ(own_hex(stall, 1), "03 07 00 00 00 00 00 00 00 02 00");
    EXPECT_EQ(own_text(stall, "[ I1_STREAMING_NOTIFICATION_EVENT ]", 1),
              "Type: <3> Service handle: <7> Stalled error code: <2> ");

    const StreamingNotificationLogEvent started(seconds, microseconds, source(), app, 0x100, 7, 0x10002);
    EXPECT_EQ(own_hex(started, 1), "00 07 00 00 00 00 00 00 00 02 00");
}

streaming_service_list_entry service(std::uint32_t availability)
{
    return {9, "tv", availability, "http://m/a.mpd", 100, 0x1'0000'0001};
}

TEST(StreamingEvents, AServiceListEntryPacksItsFieldsAndLow16BitSais)
{
    const StreamingServiceListLogEvent event(seconds, microseconds, source(), app, 3, service(0), 2, {70000, 5});
    EXPECT_EQ(own_hex(event, 2), "03 00 02 00 02 00 74 76 09 00 00 00 00 00 00 00 00 "
                                 "0e 00 68 74 74 70 3a 2f 2f 6d 2f 61 2e 6d 70 64 "
                                 "64 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00 "
                                 "02 00 70 11 05 00");
    EXPECT_EQ(own_text(event, "[ I1_STREAMING_LIST_EVENT ]", 2),
              "Total no of services: <3> Index of service: <2> Service ID length: <2> Service ID: <tv> "
              "Service Handle: <9> Service Availability: <0> MPD URI length: <14> MPD URI: <http://m/a.mpd> "
              "Session start time: <100> Session end time: <4294967297> Number of SAIs: <2> [70000][5]> ");
}

TEST(StreamingEvents, AvailabilityOneAndTwoAreExchangedAndUnknownIsTwo)
{
    const std::pair<std::uint32_t, int> cases[] = {{0, 0}, {1, 2}, {2, 1}, {7, 2}};
    for (const auto& [stored, recorded] : cases) {
        const StreamingServiceListLogEvent event(seconds, microseconds, source(), app, 1, service(stored), 1, {});
        const std::string packed = event.pack();
        EXPECT_EQ(static_cast<unsigned char>(packed[header_bytes + 16]), recorded) << stored;
        const std::string text = ozu::test::text_of(event);
        EXPECT_NE(text.find("Service Availability: <" + std::to_string(recorded) + "> "), std::string::npos);
        EXPECT_EQ(text.substr(text.size() - 22), "Number of SAIs: <0> > ") << text;
    }
}

} // namespace
} // namespace adp
