/*
 * Checks what the start of a service prepares from the MPD in the database: a rewritten copy in
 * the service's folder, store entries for it and its init segments, and a sand message for a
 * release 12 service. The test database decides what is handed out, `start` runs the preparation,
 * and the outcome is read from the service record, the files and the store. `take` empties the
 * store's list of calls, while `entry` looks up what it holds now. Later work, such as making a
 * dropped copy again, runs only when the loop is run.
 */
#include "tests/services/bc_dash_gateway/gateway/dash_gateway_fixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>

namespace ozu::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::int32_t service_id = 12;

class mpd_preparation_test : public dash_gateway_fixture
{
protected:
    void SetUp() override
    {
        params.setDASHServerHostname("127.0.0.1");
        // Two URLs but one path, on purpose: URLs and paths are paired by position, so the audio
        // segment has no file to serve.
        database->init_urls = {"http://bc.example/live/video/init.mp4", "http://bc.example/live/audio/init.mp4"};
        database->init_paths = {storage.path("sd/init-video.mp4")};
        player = register_app("player");
    }

    std::shared_ptr<recording_dash_callback> player;
};

TEST_F(mpd_preparation_test, serves_a_local_copy_under_the_service_with_its_init_segments)
{
    // 4900 / 1000 is a segment of 4.9 s, which the gateway reports further down as 4: the fraction
    // is cut off, not rounded.
    announce(service_id, live_mpd("", "4900\" timescale=\"1000"));
    // The database hands its plain copy out by its whole path in the service discovery folder, and the served copy
    // lies at that whole path below the service's folder: the storage's own path comes twice in it.
    const std::string plain = storage.internal_root() + "/drv/service_discovery/mpd_0.mpd";
    write_file(plain, read_file(database->release9[service_id].path));
    database->release9[service_id].path = plain;
    const auto service = start("player", service_id);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->mpd_uri, "service_12/origin.example/live/manifest.mpd");
    EXPECT_EQ(service->mpd_location, storage.internal_root() + "/drv/DashRoot/service_12/" + storage.internal_root() +
                                         "/drv/service_discovery/mpd_0.mpd");
    // The host comes from the parameter set in `SetUp`, so that players ask the local server for
    // the segments.
    EXPECT_THAT(read_file(service->mpd_location), HasSubstr("http://127.0.0.1:8080/service_12/"));

    const auto calls = store->take();
    EXPECT_THAT(calls, Contains("origins 12 [origin.example:80]"));
    EXPECT_THAT(calls, Contains("add service_12/origin.example/live/manifest.mpd"));
    // The shorter of the two lists counts.
    EXPECT_THAT(calls, Contains("add service_12/bc.example/live/video/init.mp4"));
    EXPECT_THAT(calls, Not(Contains("add service_12/bc.example/live/audio/init.mp4")));
    ddf_file_info entry({}, false);
    ASSERT_TRUE(store->entry("service_12/origin.example/live/manifest.mpd", entry));
    EXPECT_TRUE(entry.is_mpd);
    EXPECT_TRUE(entry.keep);
    // A kept entry is dated far ahead of the clock rather than at its real arrival.
    EXPECT_EQ(entry.arrival.seconds, manual_clock::default_start + 9999999);
    ASSERT_TRUE(store->entry("service_12/bc.example/live/video/init.mp4", entry));
    // The entry points at the database's own file; unlike the MPD, an init segment is not copied
    // into the service's folder.
    EXPECT_EQ(entry.location, storage.path("sd/init-video.mp4"));
    EXPECT_TRUE(entry.keep);
    EXPECT_EQ(gateway->getMaxSegmentDuration(), 4u);
    EXPECT_EQ(binary_log.payloads(8, 0).size(), 1u);
    EXPECT_EQ(binary_log.payloads(8, 2).size(), 1u);
}

// A copy that the store dropped as changed is made again; its making tells the store whether a later one may store it.
TEST_F(mpd_preparation_test, the_making_of_a_dropped_copy_tells_whether_a_later_making_may_store_it)
{
    announce(service_id, live_mpd());
    const auto service = start("player", service_id);
    ASSERT_TRUE(service);
    const std::string init = "service_12/bc.example/live/video/init.mp4";
    // One copy to be made again: `found` says whether the database can hand init segments now,
    // `told` how the store is answered. " again" lets a later making store the copy, " forgotten"
    // ends that.
    struct remake
    {
        const char* name;
        std::string uri;
        std::uint32_t service;
        bool found;
        std::string told;
    };
    // A database that cannot hand a segment now may do so later, so that copy is not forgotten. A
    // copy is forgotten when the MPD does not name it although the rest was handed whole, or when
    // its service, here 99, does not run.
    const remake remakes[] = {
        {"the MPD, written again", service->mpd_uri, service_id, true, " again"},
        {"an init segment stored again", init, service_id, true, " again"},
        {"an init segment the database cannot hand now", init, service_id, false, " again"},
        {"one that the MPD does not name, the rest handed whole", "service_12/bc.example/old/init.mp4", service_id,
         true, " forgotten"},
        {"one of a service that is gone", init, 99, true, " forgotten"},
    };
    for (const auto& [name, uri, of, found, told] : remakes) {
        SCOPED_TRACE(name);
        // Set anew in each row, so that the failure of one does not carry over to the next.
        database->init_segments_found = found;
        store->take();
        gateway->servedCopyChanged(uri, of);
        // The notification only queues the work; without running the loop the store would have
        // been told nothing yet.
        loop->run();
        EXPECT_THAT(store->take(), Contains("making_ended " + uri + told));
    }
}

TEST_F(mpd_preparation_test, a_release12_service_gets_its_sand_message_and_the_shortest_segment_as_update_period)
{
    describe_release12(service_id);
    announce(service_id, release12_mpd(), true);
    const auto service = start("player", service_id);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->casting_type, casting_broadcast);
    EXPECT_EQ(service->min_update_period, 30u);
    // The served MPD asks players to refresh every second, while the service record keeps a period
    // of 30 s: the two are separate values.
    EXPECT_THAT(read_file(service->mpd_location), HasSubstr("minimumUpdatePeriod=\"PT1S\""));

    const std::string sand_path = "service_12/origin.example/live/manifest_sand.xml";
    // The service's folder comes twice: the sand path already begins with it and is then put below
    // the service's base URL, which ends in service_12/ itself. The store has to hold the file
    // under that doubled path, as this is what a player asks for.
    EXPECT_EQ(service->sand_uri, "service_12/" + sand_path);
    // The message lies beside the served MPD, its name made by replacing the extension with
    // "_sand.xml".
    EXPECT_EQ(service->sand_location, service->mpd_location.substr(0, service->mpd_location.rfind('.')) + "_sand.xml");
    const auto calls = store->take();
    EXPECT_THAT(calls, Contains("sand " + service->mpd_uri + " http://127.0.0.1:8080/service_12/" + sand_path));
    EXPECT_THAT(calls, Contains("add service_12/" + sand_path));
    const std::string sand = read_file(service->sand_location);
    EXPECT_THAT(sand, HasSubstr("baseUrl=\"http://127.0.0.1:8080/service_12/bc.example/live/video\" "
                                "status=\"available\""));
    // The unicast base keeps its own address and is marked unavailable; only the broadcast one is
    // turned into a local URL.
    EXPECT_THAT(sand, HasSubstr("baseUrl=\"uc.example/a/\" status=\"unavailable\""));
    EXPECT_EQ(binary_log.payloads(8, 4).size(), 1u);
    // Only the init segments of its own Representations are asked for, each where its BaseURL puts it; its base
    // patterns come from its own description.
    ASSERT_EQ(database->init_segments_named.size(), 1u);
    EXPECT_THAT(database->init_segments_named.back(),
                ElementsAre("http://bc.example/live/video/init.mp4", "http://uc.example/a/audio/init.mp4"));
    EXPECT_EQ(database->lists, 0u);
}

TEST_F(mpd_preparation_test, fails_without_an_mpd_a_readable_copy_or_a_release12_extension)
{
    announce(service_id, live_mpd());
    // An MPD whose init segments cannot be handed fails the start: the app gets error 1007 and no
    // service comes back.
    database->init_segments_found = false;
    EXPECT_FALSE(start("player", service_id));
    EXPECT_THAT(player->take(), ElementsAre("error player 12 1007 "));

    // Only the file's own name counts: the dot of a folder above it is no extension.
    describe_release12(service_id);
    // Taking the last dot of the whole path would cut the second name inside "feed.d" and make a
    // "feed_sand.xml" outside that folder, so the dot has to be looked for after the last slash.
    for (const std::string name : {"sd/manifest", "sd/feed.d/manifest"}) {
        const std::string dotless = storage.path(name);
        write_file(dotless, release12_mpd());
        // URL and path both lose the extension, so neither can supply one.
        database->release12[service_id] = {std::string(origin) + "manifest", dotless};
        store->take();
        EXPECT_FALSE(start("player", service_id));
        EXPECT_THAT(player->take(), ElementsAre("error player 12 1007 ")) << name;
        const auto calls = store->take();
        for (const std::string& call : calls)
            EXPECT_THAT(call, Not(StartsWith("add "))) << call;
        // The origins and the listing that the parse set go with the failed start.
        const auto origins = std::find_if(calls.begin(), calls.end(),
                                          [](const std::string& call) { return call.rfind("origins 12 ", 0) == 0; });
        ASSERT_NE(origins, calls.end()) << name;
        // The search begins at the origins call, so only a "stopped" that follows it counts: one
        // from before would not have undone them.
        EXPECT_NE(std::find(origins, calls.end(), "stopped 12"), calls.end()) << name;
        EXPECT_FALSE(gateway->lookupService(service_id));
    }
}

TEST_F(mpd_preparation_test, a_url_without_http_is_still_prepared_with_an_empty_path)
{
    announce(service_id, live_mpd());
    database->release9[service_id].url = "ftp://origin.example/live/manifest.mpd";
    const auto service = start("player", service_id);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->mpd_uri, "service_12/ftp://origin.example/live/manifest.mpd");
}

TEST_F(mpd_preparation_test, the_delayed_start_time_is_the_processing_delay_after_the_parsed_one)
{
    params.setSegmentProcDelayedBase(2500);
    announce(service_id, live_mpd());
    const auto service = start("player", service_id);
    ASSERT_TRUE(service);
    gateway->writeMpdWithDelayedAvailability(service);
    // The second call must not add the delay again: 2500 ms after the parsed 21:00:00 is
    // 21:00:02.5, where adding to the last result would give 21:00:05.
    gateway->writeMpdWithDelayedAvailability(service);
    EXPECT_THAT(read_file(service->mpd_location), HasSubstr("availabilityStartTime=\"2023-11-14T21:00:02.5Z\""));
}

TEST_F(mpd_preparation_test, each_init_segment_is_named_as_a_player_asks_for_it_or_every_one_held_is_added)
{
    // `set` goes into the AdaptationSet before its Representation and `representation` inside the
    // latter, so a row can name the init segment at either level.
    const auto mpd_of = [](const std::string& set, const std::string& representation) {
        return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\" "
               "availabilityStartTime=\"2023-11-14T21:00:00Z\" minimumUpdatePeriod=\"PT5S\"><Period id=\"p0\" "
               "start=\"PT0S\"><AdaptationSet>" +
               set + "<Representation id=\"v1\" bandwidth=\"64000\">" + representation +
               "</Representation></AdaptationSet></Period></MPD>";
    };
    // A template without an initialization attribute: the init segment then has to come from a
    // SegmentList or SegmentBase, or is not named at all.
    const std::string media = "<SegmentTemplate media=\"$Number$.m4s\" duration=\"2\"/>";
    struct row
    {
        std::string set;
        std::string representation;
        std::string held; ///< the URI under which the init segment was announced
    };
    // Relative names are resolved against the MPD's folder, live/: "../init/v1.mp4" becomes
    // /init/v1.mp4, and a BaseURL of "v1/" goes in between. In the third row "$$" stands for one
    // dollar sign and "%08d" pads the bandwidth 64000 to 00064000.
    const row rows[] = {
        {"",
         "<SegmentTemplate media=\"$Number$.m4s\" initialization=\"../init/$RepresentationID$.mp4\" duration=\"2\"/>",
         "http://origin.example/init/v1.mp4"},
        {"<SegmentTemplate media=\"$Number$.m4s\" initialization=\"$RepresentationID$/$RepresentationID$-init.mp4\" "
         "duration=\"2\"/>",
         "", "http://origin.example/live/v1/v1-init.mp4"},
        {"", "<SegmentTemplate media=\"$Number$.m4s\" initialization=\"i$$$Bandwidth%08d$.mp4\" duration=\"2\"/>",
         "http://origin.example/live/i$00064000.mp4"},
        {"<SegmentList duration=\"2\"><Initialization sourceURL=\"../list/init.mp4\"/></SegmentList>", media,
         "http://origin.example/list/init.mp4"},
        {"", "<BaseURL>v1/</BaseURL><SegmentBase><Initialization sourceURL=\"./init.mp4\"/></SegmentBase>" + media,
         "http://origin.example/live/v1/init.mp4"},
        // No init segment named: every one held is added under its own URI.
        {"", media, "http://origin.example/elsewhere/init.mp4"},
    };
    // Each row gets a service of its own, from 20 upwards, so that no entry or file of an earlier
    // row can satisfy a later one.
    std::int32_t service = 20;
    for (const row& row : rows) {
        // The content names its URI, so reading the entry back shows which segment was stored
        // under the key.
        const std::string bytes = "init of " + row.held;
        const std::string path = storage.path("sd/init-" + std::to_string(service) + ".mp4");
        write_file(path, bytes);
        database->init_urls = {row.held};
        database->init_paths = {path};
        announce(service, mpd_of(row.set, row.representation));
        ASSERT_TRUE(start("player", service)) << row.held;
        ddf_file_info entry({}, false);
        // The key a player's request leads to: the service's folder, then the URI without its
        // scheme. Dots and placeholders must be resolved by then, or the lookup finds nothing.
        const std::string key = "service_" + std::to_string(service) + "/" + row.held.substr(std::strlen("http://"));
        ASSERT_TRUE(store->entry(key, entry)) << key;
        EXPECT_EQ(read_file(entry.location), bytes) << key;
        ++service;
    }
}

} // namespace
} // namespace ozu::test
