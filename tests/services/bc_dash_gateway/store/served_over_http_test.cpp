#include "frontend/http_server/interface/http_server_controller.h"
#include "tests/services/bc_dash_gateway/store/store_fixture.h"
#include "tests/support/foundation/command_output.h"
#include "tests/support/http_server/slow_reader.h"

#include <gmock/gmock.h>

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

/// A player reading a large segment slowly when something ends the send in the middle of its body.
struct cut_case
{
    const char* name;
    bool range;        ///< a byte range of the segment, answered 206, or the whole, answered 200
    bool whole_server; ///< the DASH server stops, or only the segment's service
};

class cut_in_flight_test : public served_over_http_test, public testing::WithParamInterface<cut_case>
{};

TEST_P(cut_in_flight_test, a_body_cut_under_its_status_ends_its_connection_and_its_file_is_given_back_once)
{
    // Larger than what the kernel's queues hold between the two ends, so that the send is under way at the event.
    std::string content(16 << 20, '\0');
    for (std::size_t at = 0; at < content.size(); ++at)
        content[at] = static_cast<char>('a' + (at * 7 + at / 4096) % 26);
    const std::string uri = "service_7/cdn.example/v/big.m4s";
    const std::string location = add_segment(uri, content);
    gateway.run(8);
    add_segment("service_8/cdn.example/w/next.m4s", std::string(8 << 10, 'Z'), 8);
    const std::uint64_t first = GetParam().range ? 1000 : 0;
    const std::uint64_t last = GetParam().range ? content.size() - 1001 : content.size() - 1;
    const std::string expected = content.substr(first, last - first + 1);

    // The player asks for a segment of another service right behind: were the connection kept after a cut, that
    // answer would be taken for the rest of the body.
    const std::string range = "Range: bytes=" + std::to_string(first) + "-" + std::to_string(last) + "\r\n";
    slow_reader player(base + uri, GetParam().range ? range : std::string(),
                       get_request(base + "service_8/cdn.example/w/next.m4s"));
    ASSERT_TRUE(player.sent());
    player.read_up_to(64 << 10);
    ASSERT_THAT(player.status(), testing::EndsWith(GetParam().range ? " 206 Partial Content" : " 200 OK"));

    if (GetParam().whole_server) {
        server->StopServer();
    } else {
        gateway.stop(7);
        store.storage_cleanup_onstopservice(7);
    }
    player.read_the_body();
    EXPECT_EQ(player.announced_length(), expected.size());
    ASSERT_LT(player.body().size(), expected.size()) << "the send was over before the event; nothing was cut";
    EXPECT_TRUE(player.ended()) << player.body().size() << " bytes of " << expected.size()
                                << " and the connection stays: the cut cannot be told from a whole body";
    EXPECT_TRUE(player.body() == expected.substr(0, player.body().size())) << "a body of another file";

    // The handle that the connection held is closed, by whichever side came first, and the file is free.
    server->StopServer();
    loop->run();
    EXPECT_FALSE(store.is_open(location));
    EXPECT_EQ(csw::base::file::remove(location), 0) << "the file is still held open";
    if (!GetParam().whole_server) {
        EXPECT_FALSE(store.uri_location_map().find(uri)) << "the stopped service's segment is still served";
    }
}

INSTANTIATE_TEST_SUITE_P(events, cut_in_flight_test,
                         testing::Values(cut_case{"whole_at_a_service_stop", false, false},
                                         cut_case{"range_at_a_service_stop", true, false},
                                         cut_case{"whole_at_a_server_stop", false, true}),
                         [](const testing::TestParamInfo<cut_case>& instance) { return instance.param.name; });

} // namespace
} // namespace ozu::test
