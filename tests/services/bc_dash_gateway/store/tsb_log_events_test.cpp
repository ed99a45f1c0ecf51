#include "services/bc_dash_gateway/store/tsb_log_events.h"
#include "tests/support/foundation/capturing_binary_logger.h"

#include <gtest/gtest.h>

namespace ozu::test {
namespace {

TEST(http_response_for_ufc, prints_and_packs_its_fields_in_order)
{
    const HTTPResponseForUFC event(1700000003, 5, 1700000001, 6, 1, 7, "http://a/b", 404, 0x10002);
    EXPECT_EQ(text_of(event), "[ TSB_HTTP_RESPONSE_FOR_UFC_EVENT ]Packet ID: <8> Sub packet ID: <1> Version: <1> "
                              "Time stamp: <1700000003 secs > Request time stamp: <1700000001 secs > Type: <1> "
                              "Service handle: <7> URL length: < 10> URL: < http://a/b> Response code: <404> "
                              "Enable UFC for DASH: < 2> ");
    EXPECT_EQ(hex_of(event.pack()), hex_of(std::string("\x01\x01\x03\xf1\x53\x65\0\0\0\0\x01\xf1\x53\x65\0\0\0\0"
                                                       "\x01\x07\0\0\0\0\0\0\0\x0a\0",
                                                       29) +
                                           "http://a/b" + std::string("\x94\x01\x02", 3)));
}

} // namespace
} // namespace ozu::test
