/*
 * Checks that a file notice without a body is refused with a logged handle of 0 and can still be
 * packed as an error reply.
 */
#include "frontend/ozu_socket_server/messages/notify_file_available_msg.h"
#include "tests/support/foundation/capturing_log.h"

#include <gtest/gtest.h>
#include <json/value.h>

namespace adp {
namespace {

TEST(NotifyFileAvailable, NamesItsHandleAlsoWithoutABodyAndLogsItsRefusal)
{
    // The debug level is needed because packing logs the reply text at that level, below the error
    // line of the refusal.
    ozu::test::capturing_log log(ozu::log_tag::ozi_pm, csw::logging::level::debug);
    notify_file_available_msg message;
    Json::Value root;
    root["message"]["header"]["typeId"] = 22;
    root["message"]["appInstanceId"] = "app";
    EXPECT_FALSE(message.unpack(root));
    EXPECT_TRUE(log.contains("[ERROR] Unpack the message service_id0"));
    ASSERT_TRUE(message.pack_response(1001));
    EXPECT_TRUE(log.contains("[DEBUG] Message: {\"message\":{\"appInstanceId\":\"app\""));
}

} // namespace
} // namespace adp
