#include "frontend/ozu_socket_server/log_events/i1_fd_events.h"
#include "tests/frontend/ozu_socket_server/log_events/i1_fixture.h"

#include <gtest/gtest.h>

namespace adp {
namespace {

using namespace adp::test;
using ozu::test::hex_of;

const std::string long_uri = std::string(300, 'u');

/// The packed form of a capped URI: 256 as length and 256 bytes of 'u'.
std::string capped_hex()
{
    std::string hex = "00 01";
    for (int i = 0; i < 256; ++i)
        hex += " 75";
    return hex;
}

TEST(FDEvents, RequestsPackTheirTypeTimeToLiveAndTexts)
{
    const CommonFDReceiveRequestLogEvent request(seconds, microseconds, source(), app, 0x105, -1, "w", "/m");
    EXPECT_EQ(request.packet_id(), 9);
    EXPECT_EQ(own_hex(request, 0), "05 ff ff ff ff ff ff ff ff 01 00 77 02 00 2f 6d");
    EXPECT_EQ(own_text(request, "[ I1_COMMON_FD_REQUEST_RECEIVE_EVENT ]", 0),
              "Type: <261> Time to live: <-1> Wake up Notification Destination ID length: <1> "
              "Wake up Notification Destination ID: <w> Mount Point location length:  < 2 > "
              "Mount Point location: < /m > ");

    const FDCaptureLogEvent capture(seconds, microseconds, source(), app, 2, 0xFFFFFFFF, "f", "");
    EXPECT_EQ(own_hex(capture, 1), "02 ff ff ff ff 00 00 00 00 01 00 66 00 00");
    EXPECT_EQ(own_text(capture, "[ I1_FD_CAPTURE_RECEIVE_EVENT ]", 1),
              "Type: <2> Service ID: <4294967295> URI length: <1> URI: <f> Mode length: <0> Mode: <> ");
}

TEST(FDEvents, AServiceListEntryCapsItsFileUrisInThePacketOnly)
{
    const fd_service_list_entry service{4, "s", 1, {long_uri, "b"}, 5, 6};
    const FDServiceListLogEvent event(seconds, microseconds, source(), app, 3, service, 2);
    EXPECT_EQ(own_hex(event, 2), "03 00 02 00 01 00 73 04 00 00 00 00 00 00 00 01 02 00 " + capped_hex() +
                                     " 01 00 62 05 00 00 00 00 00 00 00 06 00 00 00 00 00 00 00");
    EXPECT_EQ(own_text(event, "[ I1_FD_SERVICE_LIST_EVENT ]", 2),
              "Total no of services: <3> Index of service: <2> Service ID length: <1> Service ID: <s> "
              "Service Handle: <4> Service Availability: <1> Number of files: <2> File URIs: <[" +
                  long_uri + "][b]> Session start time: <5> Session end time: <6>");
}

TEST(FDEvents, AFileAvailableEventPadsTheMd5To26BytesAndPrintsFlagsAsOneOrZero)
{
    const FDFileAvailableLogEvent event(seconds, microseconds, source(), app, 1, "u", "l", "", "m", "c", 7, 2, 0, 8, 9,
                                        std::string(24, '5'));
    EXPECT_EQ(own_hex(event, 4), "01 00 00 00 00 00 00 00 01 00 75 01 00 6c 00 00 01 00 6d 01 00 63 "
                                 "07 00 00 00 00 00 00 00 02 00 08 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00 "
                                 "35 35 35 35 35 35 35 35 35 35 35 35 35 35 35 35 35 35 35 35 35 35 35 35 00 00");
    EXPECT_EQ(own_text(event, "[ I1_FD_FILE_AVAILABLE_EVENT ]", 4),
              "Service ID: <1> URI length: <1> URI: <u> Location length: <1> Location: <l> "
              "Download httpurl length: <0> Download httpurl: <> Mode length: <1> Mode: <m> "
              "Content type length: <1> Content type: <c> Cache control expires: <7> Max stale: <1> No cache: <0> "
              "File size: <8> File Delete time: <9> MD5: <" +
                  std::string(24, '5') + "> ");
}

TEST(FDEvents, TheFileListCapsUrisAndAnEmptyListIsACountOfZero)
{
    const fd_file_list_entry file{7, 1, long_uri, "l", "m", "c", 3, 0, 2, 5};
    const FDFileListLogEvent event(seconds, microseconds, source(), app, {file});
    EXPECT_EQ(own_hex(event, 5), "01 00 07 00 00 00 00 00 00 00 01 " + capped_hex() +
                                     " 01 00 6c 01 00 6d 01 00 63 03 00 00 00 00 00 00 00 00 02 "
                                     "05 00 00 00 00 00 00 00");
    EXPECT_EQ(own_text(event, "[ I1_FILE_LIST_EVENT ]", 5),
              "No of services: <1> Service meta data: <[Service Handle: <7> No of files per service: <1> "
              "[URI length: <300> URI: <" +
                  long_uri +
                  "> Location length: <1> Location: <l> Mode length: <1> Mode: <m> Content type length: <1> "
                  "Content type: <c> Cache control expires: <3> Max stale: <0> No cache: <1> File size: <5>]]> ");

    const FDFileListLogEvent empty(seconds, microseconds, source(), app, {});
    EXPECT_EQ(own_hex(empty, 5), "00 00");
    EXPECT_EQ(own_text(empty, "[ I1_FILE_LIST_EVENT ]", 5), "No of services: <0> Service meta data: <> ");
}

TEST(FDEvents, RunningServicesCapTheirUris)
{
    const RunningFDFileListLogEvent event(seconds, microseconds, source(), app, {{2, long_uri}, {3, ""}});
    EXPECT_EQ(own_hex(event, 6), "02 00 02 00 00 00 00 00 00 00 " + capped_hex() + " 03 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(own_text(event, "[ I1_RUNNING_FD_SERVICES_EVENT ]", 6),
              "No of services: <2> Service meta data: <[Service Handle: <2> URI length: <300> URI: <" + long_uri +
                  ">][Service Handle: <3> URI length: <0> URI: <>]> ");
}

TEST(FDEvents, FailureStorageAndLocationNotifications)
{
    const FDFailureNotificationLogEvent failure(seconds, microseconds, source(), app, 4, "f");
    EXPECT_EQ(own_hex(failure, 7), "04 00 00 00 00 00 00 00 01 00 66");
    EXPECT_EQ(own_text(failure, "[ I1_FD_FAILURE_NOTIFICATION_EVENT ]", 7),
              "Service handle: <4> URI length: <1> URI: <f> ");

    const FDInsufficientStorageLogEvent storage(seconds, microseconds, source(), app, 4, "f", 1, "/m", 3000000000);
    EXPECT_EQ(own_hex(storage, 8), "04 00 00 00 00 00 00 00 01 00 66 01 02 00 2f 6d 00 5e d0 b2 00 00 00 00");
    EXPECT_EQ(own_text(storage, "[ I1_FD_INSUFFICIENT_STORAGE_NOTIFICATION_EVENT ]", 8),
              "Service handle: <4> URI length: <1> URI: <f> warning id: <1> Mount Point Location Length: <2>"
              "Mount Point Location: </m > total storage needed: <3000000000 > ");

    const FDInaccessibleLocationLogEvent location(seconds, microseconds, source(), app, 4, "w", "/m");
    EXPECT_EQ(own_hex(location, 9), "01 00 77 02 00 2f 6d");
    EXPECT_EQ(own_text(location, "[ I1_FD_INACCESSIBLE_LOCATION_NOTIFICATION_EVENT ]", 9),
              "warning message Length: <1>warning message: <w>Mount Point Location Length: <2 >"
              "Mount Point Location: </m > ");
}

TEST(FDEvents, ProgressKeepsTheMd5LengthAndASuspensionEndsAfterTheReceivedBytes)
{
    const std::string md5(30, 'a');
    const FDProgressIndicationLogEvent progress(seconds, microseconds, source(), app, "f", md5, 0, 1, 2, 3, 4, 5);
    std::string md5_hex;
    for (int i = 0; i < 26; ++i)
        md5_hex += " 61";
    EXPECT_EQ(own_hex(progress, 10), "01 00 66 1e 00" + md5_hex +
                                         " 00 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 "
                                         "03 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00");
    EXPECT_EQ(own_text(progress, "[ I1_FD_PROGRESS_INDICATION_EVENT ]", 10),
              "URI length: <1> URI: <f> MD5 length : <30> MD5: <" + md5 +
                  "> File download type: <0> Bytes received: <1> Bytes needed: <2> Bytes decoded: <3> "
                  "File size: <4> Current reception method: <5> ");

    const FDProgressIndicationLogEvent suspended(seconds, microseconds, source(), app, "f", "", 1, 1, 0, 0, 0, 0);
    std::string zeros;
    for (int i = 0; i < 26; ++i)
        zeros += " 00";
    EXPECT_EQ(own_hex(suspended, 10), "01 00 66 00 00" + zeros + " 01 01 00 00 00 00 00 00 00");
    EXPECT_EQ(own_text(suspended, "[ I1_FD_PROGRESS_INDICATION_EVENT ]", 10),
              "URI length: <1> URI: <f> MD5 length : <0> MD5: <> File download type: <1> Bytes received: <1> ");
}

} // namespace
} // namespace adp
