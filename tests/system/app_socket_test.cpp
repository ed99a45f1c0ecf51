#include "manager/ozu_manager.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/ozu_socket_server/app_client.h"
#include "tests/support/system/middleware.h"
#include "tools/broadcaster/announcement/announcement.h"

#include <gmock/gmock.h>

namespace ozu::test {
namespace {

TEST(AppSocket, AnAppReachesTheRealGatewaysAndItsDepartureIsCleanedUp)
{
    middleware ozu;
    // The app makes the middleware active, which then fetches its bootstrap file.
    const std::string bootstrap = "http://bootstrap.example.com/bootstrap.multipart";
    ozu.provision(
        element("ServiceAnnouncement", element("ServiceDiscoveryBootstrap", element("BootstrapURI", bootstrap))));
    ozu.web.serve(bootstrap, {200, multipart(broadcaster::fragments_of({broadcaster::file_service("sd", 9)}))});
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
    EXPECT_TRUE(wait_until([&] { return ozu.web.requests(bootstrap).size() == 1; }));
    ozu.stop();
}

} // namespace
} // namespace ozu::test
