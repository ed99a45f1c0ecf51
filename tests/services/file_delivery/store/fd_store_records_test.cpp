/*
 * Pins the byte layout and printed text of three store log events, and the packed form of
 * fd_file_info. Events are built with fixed values, then packed and printed, so a reordered or
 * resized field shows up as a changed size, hex string or text. The file record is also read back,
 * once whole and once cut short.
 */
#include "services/file_delivery/interface/fd_file_info.h"
#include "services/file_delivery/store/fd_store_log_events.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/capturing_log.h"

#include <gtest/gtest.h>

namespace ozu::test {
namespace {

TEST(fd_store_log_events, PackAndPrintTheirFields)
{
    // The 60 bytes are 2 of header, three 8-byte numbers, then each string behind a 2-byte length:
    // 2 + 24 + (2 + 10) + (2 + 20).
    const FDStoreSuccessfulAddingLogEvent added(7, 1000, 5, "0123456789", std::string(20, 'l'));
    EXPECT_EQ(added.pack().size(), 60u);
    EXPECT_EQ(text_of(added), "[FD_STORE_SUCCESSFUL_ADDING_EVENT]Packet ID: <16> Sub packet ID: <0> Version: <0> "
                              "Time stamp: <7 seconds > Available quota: <1000> File size: <5 > "
                              "File URI length: <10> File URI: < 0123456789 > File location length: <20> "
                              "File location: <llllllllllllllllllll >");

    const FDStoreFailedAddingLogEvent refused(7, 1, 2, "u");
    EXPECT_EQ(hex_of(refused.pack()),
              "00 01 07 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 01 00 75");
    EXPECT_EQ(text_of(refused), "[FD_STORE_FAILED_ADDING_EVENT]Packet ID: <16> Sub packet ID: <1> Version: <0> "
                                "Time stamp: <7 seconds > Available quota: <1> File size: <2 > "
                                "File URI length: <1> File URI: < u > ");

    // Type takes a single byte between the time stamp and the quota, and an empty URI still packs
    // its two length bytes.
    const FDStoreDeleteLogEvent deleted(7, FDStoreDeleteLogEvent::BY_STORE, 1, 2, "");
    EXPECT_EQ(hex_of(deleted.pack()),
              "00 02 07 00 00 00 00 00 00 00 01 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(text_of(deleted), "[FD_STORE_DELETE_EVENT]Packet ID: <16> Sub packet ID: <2> Version: <0> "
                                "Time stamp: <7 seconds > Type: <1> Available quota: <1> File size: <2 > "
                                "File URI length: <0> File URI: <  > ");
}

TEST(fd_file_info, PacksItsTenFields)
{
    fd_file_info info;
    info.serviceId = -1;
    info.file_size = 0.1;
    std::string packed;
    info.pack(packed);
    ASSERT_EQ(packed.size(), 60u);
    // Offset 24 holds while both leading strings are empty: two 4-byte lengths and two 8-byte
    // fields precede serviceId.
    EXPECT_EQ(hex_of(packed.substr(24, 8)), "ff ff ff ff ff ff ff ff");

    info.location = "loc";
    info.fd_ttl = 7200;
    info.theAPPInstanceID = "app";
    packed.clear();
    info.pack(packed);
    fd_file_info read;
    csw::base::byte_stream_reader whole(packed);
    ASSERT_TRUE(read.unpack(whole));
    EXPECT_EQ(read.serviceId, -1);
    EXPECT_EQ(read.file_size, 0.1);
    EXPECT_EQ(read.fd_ttl, 7200u);
    EXPECT_EQ(read.theAPPInstanceID, "app");

    capturing_log log(log_tag::ozu_bcdgw);
    fd_file_info cut;
    // The sum keeps everything before fd_ttl, with "loc" as the 3, and then only three bytes of
    // fd_ttl itself.
    csw::base::byte_stream_reader short_one(packed.substr(0, 4 + 3 + 4 + 8 + 8 + 8 + 8 + 3));
    EXPECT_FALSE(cut.unpack(short_one));
    EXPECT_TRUE(log.contains("Failed to unpack fd_ttl"));
    // A failed unpack leaves the fields it had already read in place, so callers must check the
    // result.
    EXPECT_EQ(cut.location, "loc");
    EXPECT_EQ(cut.file_size, 0.1);
}

} // namespace
} // namespace ozu::test
