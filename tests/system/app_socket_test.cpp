#include "manager/ozu_manager.h"
#include "tests/support/ozu_socket_server/app_client.h"
#include "tests/support/system/middleware.h"

#include <gmock/gmock.h>

namespace ozu::test {
namespace {

TEST(AppSocket, AnAppReachesTheRealGatewaysAndItsDepartureIsCleanedUp)
{
    middleware ozu;
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    const auto port = static_cast<std::uint16_t>(ozu.manager().get_ozi_port());
    EXPECT_EQ(port, 5008);
    {
        app_client app(port);
        ASSERT_TRUE(app.connected());
        app.send(app_client::request(37, "app"));
        EXPECT_TRUE(app.receive_type(30));
        app.send(app_client::request(3, "app"));
        EXPECT_TRUE(app.receive_type(30));
        app.send(app_client::request(8, "app"));
        const auto services = app.receive_type(17);
        ASSERT_TRUE(services);
        EXPECT_EQ((*services)["message"]["header"]["type"].asString(), "FileDeliveryServices");
    }
    // The closed connection's teardown deregistered the app, so a new connection may take its id afresh.
    app_client again(port);
    again.send(app_client::request(52, "app"));
    EXPECT_TRUE(again.receive_type(53));
    ozu.stop();
}

} // namespace
} // namespace ozu::test
