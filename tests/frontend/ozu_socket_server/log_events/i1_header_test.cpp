#include "foundation/common/csw/logging/log_events.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "frontend/ozu_socket_server/log_events/i1_common_events.h"
#include "frontend/ozu_socket_server/log_events/i1_fd_events.h"
#include "frontend/ozu_socket_server/log_events/i1_streaming_events.h"
#include "tests/frontend/ozu_socket_server/log_events/i1_fixture.h"
#include "tests/support/foundation/capturing_log.h"

#include <gtest/gtest.h>

namespace adp {
namespace {

using namespace adp::test;
using ozu::test::hex_of;
using ozu::test::text_of;

TEST(I1Header, PacksTheTimeTheIPv4SourceLastOctetFirstAndTheAppId)
{
    const ServiceUpdateNotificationLogEvent event(seconds, microseconds, source(), app);
    EXPECT_EQ(hex_of(event.pack()), "01 01 " + header_tail_hex);
    EXPECT_EQ(text_of(event), header_text("[ I1_SERVICE_UPDATE_NOTIFICATION_EVENT ]", 6, 1));
}

TEST(I1Header, PacksAnIPv6SourceInNetworkOrder)
{
    ipaddress v6;
    ASSERT_TRUE(v6.from_string("2001:db8::1"));
    const BroadcastCoverageNotificationLogEvent event(1, 0, v6, "abcde", 1);
    const std::string packed = event.pack();
    EXPECT_EQ(hex_of(packed.substr(18)), "06 20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01 "
                                         "05 00 61 62 63 64 65 01");
    EXPECT_NE(text_of(event).find("IP address type: <6> Source IP: <2001:db8::1> "), std::string::npos);
}

TEST(I1Header, UnsetSourceAndEmptyIdPackAsZeros)
{
    const ServiceUpdateNotificationLogEvent event(0, 0, ipaddress(), "");
    EXPECT_EQ(hex_of(event.pack()), "01 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                    "04 00 00 00 00 00 00 00 00 00 00");
    EXPECT_NE(text_of(event).find("Source IP: <0.0.0.0> App instance id length: <0> App instance id: <> "),
              std::string::npos);
}

TEST(I1Header, TheNetworkNotificationHasA32BitIdLength)
{
    const NetworkNotificationLogEvent event(source(), app, 1, {12, 999999});
    EXPECT_EQ(hex_of(event.pack()), "01 05 0c 00 00 00 00 00 00 00 18 c6 9a 3b 00 00 00 00 "
                                    "04 14 01 a8 c0 00 00 00 00 02 00 00 00 61 62 01");
    EXPECT_EQ(text_of(event), header_text("[ I1_NETWORK_NOTIFICATION_EVENT ]", 6, 5) + "Network State: <1> ");
}

TEST(I1Header, ThePacketIdIsNotInTheBytes)
{
    const ServiceUpdateNotificationLogEvent common(seconds, microseconds, source(), app);
    const StreamingNotificationLogEvent streaming(seconds, microseconds, source(), app, 0, 0, 0);
    const FDCaptureLogEvent fd(seconds, microseconds, source(), app, 0, 0, "", "");
    EXPECT_EQ(common.pack(), streaming.pack().substr(0, header_bytes));
    EXPECT_EQ(common.pack(), fd.pack().substr(0, header_bytes));
    EXPECT_EQ(common.packet_id(), 6);
    EXPECT_EQ(streaming.packet_id(), 7);
    EXPECT_EQ(fd.packet_id(), 9);
}

TEST(I1Header, RecordedEventsReachTheBinaryLoggerAndTheEventLog)
{
    ozu::test::capturing_log log(ozu::log_tag::kordi_log_events);
    ozu::test::capturing_binary_logger binary;
    const ServiceUpdateNotificationLogEvent common(seconds, microseconds, source(), app);
    const StreamingRequestLogEvent streaming(seconds, microseconds, source(), app, 3, 7);
    const FDFailureNotificationLogEvent fd(seconds, microseconds, source(), app, 4, "f");
    csw::logging::log_event(common);
    csw::logging::log_event(streaming);
    csw::logging::log_event(fd);

    const auto packets = binary.packets();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].id, 6);
    EXPECT_EQ(packets[1].id, 7);
    EXPECT_EQ(packets[2].id, 9);
    EXPECT_EQ(packets[1].payload, streaming.pack());
    EXPECT_TRUE(log.contains(text_of(common)));
    EXPECT_TRUE(log.contains(text_of(streaming)));
    EXPECT_TRUE(log.contains(text_of(fd)));
}

TEST(I1Header, AnIdTooLongForItsLengthIsCutInThePacketOnly)
{
    const std::string id(0x10005, 'i');
    const FDFailureNotificationLogEvent event(seconds, microseconds, source(), id, 4, "f");
    const std::string packed = event.pack();
    EXPECT_EQ(hex_of(packed.substr(27, 2)), "ff ff");
    EXPECT_EQ(hex_of(packed.substr(29 + 0xFFFF)), "04 00 00 00 00 00 00 00 01 00 66");
    EXPECT_NE(text_of(event).find("App instance id length: <65541> "), std::string::npos);
}

TEST(I1Header, PackingWritesTheDebugLinesOnlyAtDebug)
{
    ozu::test::capturing_log log(ozu::log_tag::ozu_kordi, csw::logging::level::info);
    const FDCaptureLogEvent capture(seconds, microseconds, source(), app, 0, 1, "u", "m");
    const CommonFDReceiveRequestLogEvent request(seconds, microseconds, source(), app, 0, 0, "", "");
    capture.pack();
    request.pack();
    EXPECT_TRUE(log.lines().empty());

    log.set_level(ozu::log_tag::ozu_kordi, csw::logging::level::debug);
    capture.pack();
    request.pack();
    EXPECT_TRUE(log.contains(" FDCaptureLogEvent::pack() "));
    EXPECT_TRUE(log.contains(" FDCaptureLogEvent:: binary blob length" + std::to_string(capture.pack().size())));
    EXPECT_TRUE(log.contains(" CommonFDReceiveRequestLogEvent::pack() "));
    EXPECT_TRUE(
        log.contains(" CommonFDReceiveRequestLogEvent:: binary blob length " + std::to_string(request.pack().size())));
}

} // namespace
} // namespace adp
