// Players that the DASH server serves while the unicast fallback's fetch of their segment is out, when the player, its
// service, the service's MPD or the middleware goes before the origin answers: what each player is answered, and what
// the late answer leaves behind in descriptors, files and the store's records.

#include "foundation/common/csw/logging/log_tags.h"
#include "frontend/http_server/interface/http_server_controller.h"
#include "tests/services/bc_dash_gateway/store/store_fixture.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/http_server/raw_client.h"
#include "tests/support/http_server/slow_reader.h"

#include <gmock/gmock.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ozu::test {
namespace {

namespace file = csw::base::file;

constexpr char segment[] = "service_7/cdn.example:8080/live/seg_5.m4s";
constexpr char stored_segment[] = "service_7/cdn.example:8080/live/seg_4.m4s";

class fallback_in_flight_test : public dash_store_test
{
protected:
    fallback_in_flight_test()
    {
        params.setUnicastFetchForDASH(2);
        // Long, so that a player answered only once its wait has run out shows as one left unanswered.
        gateway.segment_duration = 60;
        store.setUnicastOrigins(7, {"cdn.example:8080"});
        add_segment(stored_segment, "stored segment");
        // Counted before the server listens: its own descriptors go with its stop, and counted after its start they
        // would hide as many left open by a connection.
        descriptors_before = open_descriptor_count();
        EXPECT_TRUE(server->StartServer());
        std::uint64_t listening = 0;
        EXPECT_TRUE(server->GetProperty(HTTPServer::HTTP_SERVER_PROPERTY_LISTENING_PORT, listening));
        port = static_cast<std::uint16_t>(listening);
    }
    ~fallback_in_flight_test() override { server->StopServer(); }

    /// A player on a connection of its own, which has asked for `target`.
    std::unique_ptr<raw_client> player_asking(const std::string& target)
    {
        auto player = std::make_unique<raw_client>("127.0.0.1", port);
        EXPECT_TRUE(player->connected());
        player->send(request_for(target));
        return player;
    }

    std::string request_for(const std::string& target) const
    {
        return get_request("http://127.0.0.1:" + std::to_string(port) + "/" + target);
    }

    /// The paths of the fetched bodies in the in-memory file system.
    static std::vector<std::string> fetched_bodies()
    {
        const std::string prefix = file::map_path("temp_", file::MOUNT_RAM);
        std::vector<std::string> files;
        EXPECT_TRUE(file::list_directory(prefix.substr(0, prefix.rfind('/')), files));
        std::vector<std::string> bodies;
        for (const std::string& path : files)
            if (path.rfind(prefix, 0) == 0)
                bodies.push_back(path);
        return bodies;
    }

    /// Once every player has gone and the server has stopped, the process holds no descriptor more than before, and no
    /// handle of `location` is open.
    void expect_nothing_left(const std::string& location = {})
    {
        server->StopServer();
        EXPECT_TRUE(wait_until([&] { return open_descriptor_count() <= descriptors_before; }))
            << open_descriptor_count() << " descriptors, " << descriptors_before << " before";
        if (!location.empty()) {
            EXPECT_FALSE(store.is_open(location));
        }
    }

    csw::base::shared_ptr<HTTPServer::iHTTPServerController> server =
        HTTPServer::iHTTPServerController::create(&store, &reports, 4009, 10, 4, 1);
    std::uint16_t port = 0;
    std::size_t descriptors_before = 0;
};

/// What goes while the fetch is out, and the player still waits.
struct going_case
{
    const char* name;
    std::function<void(ddf_file_store&, fake_dash_store_gateway&)> go;
    bool service_stops;
};

void PrintTo(const going_case& going, std::ostream* out)
{
    *out << going.name;
}

class what_goes_test : public fallback_in_flight_test, public testing::WithParamInterface<going_case>
{};

TEST_P(what_goes_test, the_player_is_answered_at_once_and_the_late_answer_leaves_nothing)
{
    auto waiting = player_asking(segment);
    ASSERT_TRUE(wait_until([&] { return http->pending() == 1; }));
    const std::uint32_t id = http->last().messageId;

    GetParam().go(store, gateway);
    const auto answered = waiting->read_response();
    ASSERT_TRUE(answered) << "the player is left waiting for a fetch that has ended";
    EXPECT_EQ(answered->status, "HTTP/1.0 404 File Not Found");

    http->answer_request(id, 200, "late body");
    EXPECT_THAT(fetched_bodies(), testing::IsEmpty()) << "the late answer's body was written";
    EXPECT_FALSE(store.uri_location_map().find(segment)) << "the late answer was stored";
    waiting.reset();
    expect_nothing_left();
    if (GetParam().service_stops) {
        EXPECT_EQ(store.service_entries(), 0u) << "a record of the stopped service is kept";
    }
}

INSTANTIATE_TEST_SUITE_P(events, what_goes_test,
                         testing::Values(going_case{"its_service_stops",
                                                    [](ddf_file_store& store, fake_dash_store_gateway& gateway) {
                                                        gateway.stop(7);
                                                        store.storage_cleanup_onstopservice(7);
                                                    },
                                                    true},
                                         going_case{"its_service_leaves_the_announcement",
                                                    [](ddf_file_store& store, fake_dash_store_gateway& gateway) {
                                                        // Stopped without the clean-up: its stored segments stay until
                                                        // they expire.
                                                        gateway.stop(7);
                                                        store.serviceStopped(7);
                                                    },
                                                    true},
                                         going_case{"its_mpd_moves_to_another_server",
                                                    [](ddf_file_store& store, fake_dash_store_gateway&) {
                                                        store.setUnicastOrigins(7, {"mirror.example:8080"});
                                                        store.listedSegmentsServed(7);
                                                    },
                                                    false},
                                         going_case{"its_mpd_drops_the_segment",
                                                    [](ddf_file_store& store, fake_dash_store_gateway&) {
                                                        dash_listed_segments listed;
                                                        listed.numbered.emplace_back(
                                                            "http://cdn.example:8080/live/low_", ".m4s");
                                                        store.setListedSegments(7, listed);
                                                        store.listedSegmentsServed(7);
                                                    },
                                                    false},
                                         going_case{"the_middleware_stops",
                                                    [](ddf_file_store& store, fake_dash_store_gateway&) {
                                                        store.shutdown();
                                                        store.reset();
                                                    },
                                                    false}),
                         [](const testing::TestParamInfo<going_case>& instance) { return instance.param.name; });

// A player that goes while its segment's fetch is out: the answer that comes after is written into no connection but
// its own, which the server still holds, and leaves no handle open.
TEST_F(fallback_in_flight_test, a_player_that_goes_while_its_fetch_is_out_costs_the_next_player_nothing)
{
    auto gone = player_asking(segment);
    ASSERT_TRUE(wait_until([&] { return http->pending() == 1; }));
    gone.reset();

    auto next = player_asking(stored_segment);
    const auto first = next->read_response();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "stored segment");

    http->answer(200, "fetched for the player gone");
    // The segment is the service's, stored for its next players as one that came over the air.
    ASSERT_TRUE(wait_until([&] { return store.uri_location_map().find(segment).has_value(); }));
    const std::string location = store.getLocationForUri(segment);
    EXPECT_THAT(fetched_bodies(), testing::ElementsAre(location));
    EXPECT_TRUE(wait_until([&] { return !store.is_open(location); })) << "the gone player's handle stays open";
    next->send(request_for(stored_segment));
    const auto second = next->read_response();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, "stored segment");
    EXPECT_EQ(next->read_some(1 << 16), "") << "the late answer went to the next player's connection";
    next.reset();
    expect_nothing_left(location);
}

// A middleware stop with a fetch given up and its answer still out: the answer that comes after the stop writes no
// body, and none is left for the next start to find.
TEST_F(fallback_in_flight_test, a_stop_with_a_given_up_fetch_out_leaves_no_body)
{
    gateway.segment_duration = 1;
    auto waiting = player_asking(segment);
    const auto answered = waiting->read_response();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, "HTTP/1.0 404 File Not Found");
    ASSERT_EQ(http->pending(), 1u);
    waiting.reset();

    store.shutdown();
    store.reset();
    http->answer(200, "after the stop");
    EXPECT_THAT(fetched_bodies(), testing::IsEmpty());
    expect_nothing_left();
}

// Two players miss one segment, which one fetch serves; one of them goes while it is out, and the other is answered,
// once, with the segment.
TEST_F(fallback_in_flight_test, one_of_two_players_of_one_fetch_goes_and_the_other_is_answered_once)
{
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::debug);
    std::size_t joined = 0;
    for (const bool first_goes : {true, false}) {
        SCOPED_TRACE(first_goes ? "the player whose miss sent the fetch goes" : "the player that joined it goes");
        const std::string missed = first_goes ? std::string(segment) : "service_7/cdn.example:8080/live/seg_6.m4s";
        const std::size_t before = http->requests().size();
        auto first = player_asking(missed);
        ASSERT_TRUE(wait_until([&] { return http->pending() == 1; }));
        auto second = player_asking(missed);
        ASSERT_TRUE(wait_until([&] { return log.count("is being fetched; waiting for that fetch") == joined + 1; }));
        ++joined;
        (first_goes ? first : second).reset();
        http->answer(200, "shared");
        raw_client& staying = first_goes ? *second : *first;
        const auto answered = staying.read_response();
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->status, "HTTP/1.0 200 OK");
        EXPECT_EQ(answered->body, "shared");
        staying.send(request_for(stored_segment));
        const auto next = staying.read_response();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->body, "stored segment") << "answered twice";
        EXPECT_EQ(http->requests().size() - before, 1u);
        const std::string location = store.getLocationForUri(missed.c_str());
        EXPECT_TRUE(wait_until([&] { return !store.is_open(location); }));
    }
    expect_nothing_left();
}

} // namespace
} // namespace ozu::test
