#include "frontend/http_server/interface/http_server_controller.h"
#include "tests/services/bc_dash_gateway/store/store_fixture.h"
#include "tests/support/foundation/command_output.h"

namespace ozu::test {
namespace {

class served_over_http_test : public dash_store_test
{
protected:
    served_over_http_test()
    {
        EXPECT_TRUE(server->StartServer());
        std::uint64_t port = 0;
        EXPECT_TRUE(server->GetProperty(HTTPServer::HTTP_SERVER_PROPERTY_LISTENING_PORT, port));
        base = "http://127.0.0.1:" + std::to_string(port) + "/";
    }
    ~served_over_http_test() override { server->StopServer(); }

    csw::base::shared_ptr<HTTPServer::iHTTPServerController> server =
        HTTPServer::iHTTPServerController::create(&store, &reports, 4009, 10, 4, 1);
    std::string base;
};

TEST_F(served_over_http_test, players_fetch_stored_segments_and_the_time_through_the_dash_server)
{
    add_segment("service_7/cdn.example/v/1.m4s", "first segment");
    EXPECT_EQ(curl(base + "service_7/cdn.example/v/1.m4s"), "first segment");
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' " + base + "service_7/cdn.example/v/2.m4s"), "404")
        << "a missing segment of a broadcast-only service";
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' " + base + "other/1.m4s"), "404");

    const std::string key = "service_7" + store.utc_time_file_path();
    store.addFileToStore(key, ddf_file_info(store.utc_time_file_path(), false));
    EXPECT_EQ(curl(base + key), "2023-11-14T22:13:20.001Z");
}

} // namespace
} // namespace ozu::test
