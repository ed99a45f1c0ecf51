/*
 * Checks two small pieces of the socket server: the address lookup through an installed server
 * pointer, and the text form and log route of two events. The lookup goes through static state, so
 * the test must end with no server installed.
 */
#include "frontend/ozu_socket_server/messages/ozs_helper.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/capturing_log.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace adp {
namespace {

// Knows one app; for others the address stays as constructed, which reads 0.0.0.0.
class known_clients : public client_address_source
{
public:
    ipaddress getClientIPAddressForGivenAppInstanceID(const std::string& app) override
    {
        ipaddress address;
        if (app == "known")
            address.from_string("127.0.0.1");
        return address;
    }
};

TEST(ozs_helper, answers_the_installed_servers_addresses_and_none_without_one)
{
    EXPECT_EQ(ozs_helper::getClientIpAddress("").to_string(), "0.0.0.0");
    known_clients server;
    ozs_helper::setOzsRef(&server);
    EXPECT_EQ(ozs_helper::getClientIpAddress("known").to_string(), "127.0.0.1");
    EXPECT_EQ(ozs_helper::getClientIpAddress("other").to_string(), "0.0.0.0");
    // The helper was given the address of a local object, so the pointer must be taken back before
    // that object goes out of scope.
    ozs_helper::setOzsRef(nullptr);
    EXPECT_EQ(ozs_helper::getClientIpAddress("known").to_string(), "0.0.0.0");
}

TEST(socket_text_events, reach_the_text_log_alone)
{
    ozu::test::capturing_binary_logger binary;
    ozu::test::capturing_log log(ozu::log_tag::log_events, csw::logging::level::event);
    EXPECT_EQ(ozu::test::text_of(ozu::ui_to_ozs_message_event(12)), "[UI_TO_OZS_MESSAGE_EVENT]Client Id:12");
    EXPECT_EQ(ozu::test::text_of(ozu::ozs_to_ui_message_event("{\"a\" : 1}")),
              "[OZS_TO_UI_MESSAGE_EVENT]tcp buffer:{\"a\" : 1}");

    csw::logging::log_event(ozu::ui_to_ozs_message_event(12));
    // The line may reach the log later than the call returns, hence the wait before looking at the
    // binary side.
    EXPECT_TRUE(log.wait_for("[UI_TO_OZS_MESSAGE_EVENT]Client Id:12"));
    EXPECT_TRUE(binary.packets().empty());

    // With the limit at warn, an event no longer reaches the log. Clearing afterwards removes the
    // earlier lines.
    log.set_level(ozu::log_tag::log_events, csw::logging::level::warn);
    log.clear();
    csw::logging::log_event(ozu::ozs_to_ui_message_event("quiet"));
    EXPECT_FALSE(log.contains("quiet"));
}

} // namespace
} // namespace adp
