#include "foundation/common/csw/logging/log_tags.h"
#include "services/bc_dash_gateway/mpd/mpd_internal.h"
#include "tests/services/bc_dash_gateway/gateway/dash_gateway_fixture.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/wait_until.h"

#include <dirent.h>
#include <gmock/gmock.h>

#include <atomic>
#include <cstring>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::int32_t service_id = 7;
constexpr std::uint8_t local_mpd_update_event = 0;

class mpd_update_test : public dash_gateway_fixture
{
protected:
    const std::string radio = "http://origin.example/radio/init.mp4";
    const std::string tv = "http://origin.example/tv/init.mp4";

    csw::base::shared_ptr<dash_service_info> start_live(const std::string& mpd, bool release12 = false,
                                                        ServiceAvailabilityState availability = AVAILABLE)
    {
        announce(service_id, mpd, release12, availability);
        register_app("app");
        auto service = start("app", service_id);
        EXPECT_TRUE(service);
        store->take();
        return service;
    }

    /// The service manager says that the MPDs have changed, with `mpd` now stored for the service.
    void update_to(const std::string& mpd, mpd_update_enum kind = mpd_update_enum::announcement)
    {
        write_file(database->release9.at(service_id).path, mpd);
        gateway->mpdUpdateNotification(kind);
        loop->run();
    }

    /// The files beside the served MPD.
    std::vector<std::string> files_beside(const std::string& path)
    {
        const std::string folder = path.substr(0, path.rfind('/'));
        std::vector<std::string> names;
        if (DIR* const directory = opendir(folder.c_str())) {
            while (const dirent* const entry = readdir(directory)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..")
                    names.push_back(name);
            }
            closedir(directory);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    /// Radio's init segment and tv's held, tv's left out of every call for every one held, as one kept to be read
    /// again.
    void hold_radio_and_unreadable_tv()
    {
        database->init_urls = {radio, tv};
        database->init_paths = {storage.path("sd/radio.mp4"), storage.path("sd/tv.mp4")};
        write_file(database->init_paths.front(), "radio");
        write_file(database->init_paths.back(), "tv");
        database->init_urls_unreadable = {tv};
    }

    static std::string with_start(const std::string& start, const std::string& extra = {})
    {
        std::string mpd = live_mpd(extra);
        const std::string old = "2023-11-14T21:00:00Z";
        mpd.replace(mpd.find(old), old.size(), start);
        return mpd;
    }
};

TEST_F(mpd_update_test, the_init_segments_that_the_mpd_names_are_asked_again_only_when_they_or_the_mpd_change)
{
    start_live(live_mpd());
    ASSERT_EQ(database->init_segments_named.size(), 1u);
    EXPECT_THAT(database->init_segments_named.back(), ElementsAre(std::string(origin) + "init-v.mp4"));
    update_to(live_mpd());
    EXPECT_EQ(database->init_segments_named.size(), 1u) << "neither the MPD nor its init segments changed";
    ++database->init_segments_changes;
    update_to(live_mpd());
    EXPECT_EQ(database->init_segments_named.size(), 2u);
    update_to(live_mpd("minimumUpdatePeriod=\"PT6S\""));
    EXPECT_EQ(database->init_segments_named.size(), 3u);
}

TEST_F(mpd_update_test, every_init_segment_held_is_asked_again_at_each_refresh_until_none_is_left_out)
{
    // The MPD names no init segment that is held, so every one held is served: one that cannot be read now is left
    // out, and the others are served.
    hold_radio_and_unreadable_tv();
    const auto served = [this](const std::string& uri) {
        ddf_file_info entry({}, false);
        return store->entry("service_7/" + uri.substr(std::strlen("http://")), entry) ? read_file(entry.location)
                                                                                      : std::string("none");
    };
    start_live(live_mpd());
    EXPECT_EQ(database->every_init_segment_asked, 1u);
    EXPECT_EQ(served(radio), "radio");
    EXPECT_EQ(served(tv), "none");

    // Neither the MPD nor the database's init segments change: the one left out is asked for again all the same, and
    // once each is served nothing is asked until something changes.
    struct refresh
    {
        bool readable; ///< the one left out, from now on
        std::size_t asked;
        const char* tv_served;
    };
    for (const auto& [readable, asked, tv_served] :
         {refresh{false, 2, "none"}, refresh{true, 3, "tv"}, refresh{true, 3, "tv"}}) {
        if (readable)
            database->init_urls_unreadable.clear();
        update_to(live_mpd());
        EXPECT_EQ(database->every_init_segment_asked, asked) << asked;
        EXPECT_EQ(served(tv), tv_served) << asked;
        EXPECT_EQ(served(radio), "radio") << asked;
    }
}

TEST_F(mpd_update_test, a_service_whose_mpd_names_no_init_segment_starts_with_those_held_when_one_cannot_be_read)
{
    // With no init segment named, every one held is handed: one that cannot be read now costs the others nothing,
    // and the start nothing.
    hold_radio_and_unreadable_tv();
    std::string mpd = live_mpd();
    const std::string named = " initialization=\"init-v.mp4\"";
    mpd.erase(mpd.find(named), named.size());
    announce(service_id, mpd);
    register_app("app");
    EXPECT_TRUE(start("app", service_id));
    ddf_file_info entry({}, false);
    EXPECT_TRUE(store->entry("service_7/origin.example/radio/init.mp4", entry));
}

TEST_F(mpd_update_test, an_update_replaces_the_served_mpd_in_place_and_keeps_the_depth)
{
    params.setMaxTSBDepth(30);
    const auto service = start_live(live_mpd("timeShiftBufferDepth=\"PT1M\""));
    const std::string served = service->mpd_location;
    const std::string uri = service->mpd_uri;
    ASSERT_EQ(service->tsb_depth, 30U);

    // The new MPD asks for more than the service keeps: the served one says 30 s.
    update_to(live_mpd("timeShiftBufferDepth=\"PT2M\" mediaPresentationDuration=\"PT1H\""));
    EXPECT_EQ(service->mpd_location, served);
    EXPECT_EQ(service->mpd_uri, uri);
    const std::string text = read_file(served);
    EXPECT_THAT(text, HasSubstr("mediaPresentationDuration=\"PT1H\""));
    EXPECT_EQ(service->mpd.get_tsb_duration(), 30U);
    EXPECT_THAT(files_beside(served), ElementsAre(served.substr(served.rfind('/') + 1)));
    ddf_file_info entry("", false);
    ASSERT_TRUE(store->entry(uri, entry));
    EXPECT_EQ(entry.location, served);
    EXPECT_TRUE(entry.keep);
    EXPECT_THAT(store->take(), Contains("origins 7 [origin.example:80]"));

    // One that asks for less keeps its own.
    update_to(live_mpd("timeShiftBufferDepth=\"PT20S\""));
    EXPECT_EQ(service->mpd.get_tsb_duration(), 20U);
    EXPECT_EQ(binary_log.payloads(8, local_mpd_update_event).size(), 2U + 1U); // the start's, then one each

    // Segments half as long: the buffer may hold twice as many of them.
    const std::uint32_t files = service->tsb_files;
    update_to(live_mpd("timeShiftBufferDepth=\"PT20S\"", "1"));
    EXPECT_GT(service->tsb_files, files + files / 2) << files;
}

TEST_F(mpd_update_test, an_update_that_drops_a_stream_or_lengthens_its_segments_leaves_the_buffer_its_count)
{
    // Those stored stay for their time, and a player within the depth still reads those of the streams that stay; a
    // bound that fell would take the oldest of every stream.
    std::string two_streams = live_mpd("timeShiftBufferDepth=\"PT1H\"");
    two_streams.insert(
        two_streams.find("</Period>"),
        "<AdaptationSet><Representation id=\"a\" bandwidth=\"8000\"><SegmentTemplate "
        "media=\"seg-$RepresentationID$-$Number$.m4s\" duration=\"2\"/></Representation></AdaptationSet>");
    const auto service = start_live(two_streams);
    const std::uint32_t files = service->tsb_files;
    ASSERT_NE(files, 0U);
    update_to(live_mpd("timeShiftBufferDepth=\"PT1H\""));
    EXPECT_EQ(service->mpd.url_info_list().size(), 1U);
    EXPECT_EQ(service->tsb_files, files) << "the audio dropped";
    update_to(live_mpd("timeShiftBufferDepth=\"PT1H\"", "4"));
    EXPECT_EQ(service->tsb_files, files) << "segments of 4 s";
    update_to(live_mpd("timeShiftBufferDepth=\"PT1H\"", "1\" timescale=\"2"));
    EXPECT_GT(service->tsb_files, files) << "segments of 0.5 s";

    // A pattern without a duration leaves it the most that a buffer holds, and so it stays.
    update_to(live_mpd("timeShiftBufferDepth=\"PT1H\"", "none"));
    EXPECT_EQ(service->tsb_files, bc_dash_gateway::most_tsb_files);
    update_to(live_mpd("timeShiftBufferDepth=\"PT1H\""));
    EXPECT_EQ(service->tsb_files, bc_dash_gateway::most_tsb_files);
}

TEST_F(mpd_update_test, an_mpd_that_moves_to_another_url_leaves_its_old_copy_to_the_service_s_files)
{
    const auto service = start_live(live_mpd());
    const std::string old_uri = service->mpd_uri;
    const std::string old_location = service->mpd_location;
    auto& announced = database->release9.at(service_id);
    announced.url = "http://mirror.example/live/manifest.mpd";
    announced.path = storage.path("sd/mpd_moved.mpd");
    update_to(live_mpd("mediaPresentationDuration=\"PT1H\""));
    ASSERT_NE(service->mpd_uri, old_uri);

    // No longer kept, it goes with the service's segments, at the latest when the service stops.
    ddf_file_info entry("", false);
    ASSERT_TRUE(store->entry(old_uri, entry));
    EXPECT_EQ(entry.location, old_location);
    EXPECT_FALSE(entry.keep);
    EXPECT_EQ(entry.service, static_cast<std::uint32_t>(service_id));
    ASSERT_TRUE(store->entry(service->mpd_uri, entry));
    EXPECT_TRUE(entry.keep);
}

TEST_F(mpd_update_test, an_update_keeps_the_drift_correction)
{
    struct drift_case
    {
        const char* start;
        bool later;
        csw::base::time_spec expected; ///< seconds after 21:00:00, nanoseconds
    };
    const drift_case cases[] = {{"2023-11-14T21:00:10.9Z", true, {13, 100000000}},
                                {"2023-11-14T21:00:10.9Z", false, {8, 700000000}},
                                {"2023-11-14T21:00:10.1Z", false, {7, 900000000}}};
    const std::int64_t base = 1699995600; // 2023-11-14T21:00:00Z
    const auto service = start_live(live_mpd());
    for (const auto& c : cases) {
        service->ast_updated = true;
        service->delta_ast = {2, 200000000};
        service->delta_ast_positive = c.later;
        // Each a new MPD: the same one again would not be prepared again.
        update_to(with_start(c.start, "minimumUpdatePeriod=\"PT" + std::to_string(&c - cases + 1) + "S\""));
        EXPECT_EQ(service->mpd.availability_start_time().seconds, base + c.expected.seconds) << c.start;
        // The parsed start time carries the error of a double at this size, below a microsecond.
        EXPECT_NEAR(service->mpd.availability_start_time().nanoseconds, c.expected.nanoseconds, 1000) << c.start;
    }
}

TEST_F(mpd_update_test, a_failed_update_leaves_the_served_mpd_as_it_was)
{
    const auto service = start_live(live_mpd());
    const std::string served = service->mpd_location;
    const std::string uri = service->mpd_uri;
    const std::string before = read_file(served);
    const auto unchanged = [&](const char* what) {
        EXPECT_EQ(read_file(served), before) << what;
        EXPECT_EQ(service->mpd_location, served) << what;
        EXPECT_EQ(service->mpd_uri, uri) << what;
        EXPECT_THAT(files_beside(served), ElementsAre(served.substr(served.rfind('/') + 1))) << what;
        EXPECT_THAT(store->take(), Not(Contains("add " + uri))) << what;
    };

    update_to("<MPD");
    unchanged("unparsable");

    const std::string stored = database->release9.at(service_id).path;
    database->release9.erase(service_id);
    gateway->mpdUpdateNotification(mpd_update_enum::announcement);
    loop->run();
    unchanged("no MPD in the database");
    database->release9[service_id] = {"http://elsewhere.example/other.mpd", stored};

    // A stored location that climbs out of the service's folder: the update would put its MPD over the stored one.
    const std::string folder = stored.substr(0, stored.rfind('/'));
    const std::string climbing = folder + "/x/" + [] {
        std::string up;
        for (int i = 0; i < 40; ++i)
            up += "../";
        return up;
    }() + stored.substr(1);
    const std::string beside = served.substr(0, served.rfind('/')) + "/x";
    csw::base::file::create_directory(folder + "/x");
    csw::base::file::create_directory(beside);
    write_file(stored, live_mpd("mediaPresentationDuration=\"PT4H\""));
    database->release9[service_id] = {database->release9.at(service_id).url, climbing};
    gateway->mpdUpdateNotification(mpd_update_enum::announcement);
    loop->run();
    EXPECT_THAT(read_file(stored), HasSubstr("PT4H"));
    EXPECT_THAT(read_file(stored), Not(HasSubstr("service_7")));
    EXPECT_EQ(read_file(served), before);
    EXPECT_EQ(service->mpd_location, served);
    csw::base::file::remove_directory(beside);
    database->release9[service_id] = {"http://elsewhere.example/other.mpd", stored};

    // The served file cannot be replaced, by an MPD of segments half as long: the buffer keeps counting the served
    // one's.
    const std::uint32_t files = service->tsb_files;
    ASSERT_NE(files, 0U);
    csw::base::file::remove(served);
    csw::base::file::create_directory(served);
    update_to(live_mpd("minimumUpdatePeriod=\"PT5S\"", "1"));
    EXPECT_EQ(service->mpd_location, served);
    EXPECT_EQ(service->mpd_uri, uri);
    EXPECT_THAT(files_beside(served), ElementsAre(served.substr(served.rfind('/') + 1)));
    EXPECT_EQ(service->mpd.getMaxSegmentDuration(), 2.0);
    EXPECT_EQ(service->tsb_files, files);
}

// A player that reads the new MPD at once may ask for what it alone names, and one that still reads the old may ask
// for what that alone names until the new one is served; a replacement that fails leaves the store with what the
// served MPD names.
TEST_F(mpd_update_test, the_store_learns_what_a_new_mpd_names_before_it_is_served_and_keeps_the_old_if_it_is_not)
{
    const auto service = start_live(live_mpd());
    const std::string served = service->mpd_location;
    std::vector<std::string> served_at_listing;
    std::vector<std::size_t> listings_when_served;
    store->on_listed = [&](std::uint32_t) { served_at_listing.push_back(read_file(served)); };
    store->on_served = [&](std::uint32_t) {
        listings_when_served.push_back(served_at_listing.size());
        EXPECT_THAT(read_file(served), HasSubstr("PT1H")) << "the old MPD's listing was let go before it was replaced";
    };
    update_to(live_mpd("mediaPresentationDuration=\"PT1H\""));
    ASSERT_EQ(served_at_listing.size(), 1u);
    EXPECT_THAT(served_at_listing.front(), Not(HasSubstr("PT1H"))) << "the new MPD was served before its listing";
    EXPECT_THAT(read_file(served), HasSubstr("PT1H"));
    EXPECT_THAT(listings_when_served, ElementsAre(1u));
    store->on_served = [&](std::uint32_t) { listings_when_served.push_back(served_at_listing.size()); };
    std::vector<std::size_t> listings_when_withdrawn;
    store->on_withdrawn = [&](std::uint32_t) { listings_when_withdrawn.push_back(served_at_listing.size()); };
    store->take();

    csw::base::file::remove(served);
    csw::base::file::create_directory(served);
    std::string elsewhere = live_mpd("mediaPresentationDuration=\"PT2H\"");
    elsewhere.replace(elsewhere.find("media=\"seg-"), 11, "media=\"http://cdn.example/seg-");
    update_to(elsewhere);
    EXPECT_EQ(served_at_listing.size(), 2u) << "the listing put back was built anew";
    EXPECT_THAT(listings_when_withdrawn, ElementsAre(2u)) << "the listing was not put back";
    EXPECT_THAT(listings_when_served, ElementsAre(1u)) << "the listing that was not served is taken as served";
    std::vector<std::string> origins;
    for (const std::string& line : store->take())
        if (line.rfind("origins 7 ", 0) == 0)
            origins.push_back(line);
    EXPECT_THAT(origins, ElementsAre("origins 7 [cdn.example:80 origin.example:80]"))
        << "a failed replacement sets origins again: its withdrawal puts the served ones back";
    store->on_listed = nullptr;
    store->on_served = nullptr;
    store->on_withdrawn = nullptr;
}

TEST_F(mpd_update_test, a_unicast_mpd_is_read_from_its_download_and_removed)
{
    const auto service = start_live(live_mpd(), true);
    service->casting_type = casting_unicast;
    const std::string fetched = storage.path("unicast/fetched.mpd");
    service->unicast_mpd_location = fetched;
    write_file(fetched, live_mpd("mediaPresentationDuration=\"PT2H\""));
    gateway->handle_mpd_update_for_running_service(service_id, mpd_update_from_unicast);
    EXPECT_THAT(read_file(service->mpd_location), HasSubstr("PT2H"));
    EXPECT_FALSE(path_exists(fetched));
    EXPECT_TRUE(service->unicast_mpd_location.empty());
}

TEST_F(mpd_update_test, only_a_changed_mpd_is_recorded)
{
    start_live(live_mpd());
    const auto reasons = [this] {
        std::vector<int> found;
        for (const auto& payload : binary_log.payloads(8, local_mpd_update_event))
            found.push_back(static_cast<unsigned char>(payload.at(10)));
        return found;
    };
    gateway->handle_mpd_update_for_running_service(service_id, mpd_update_after_list_update);
    EXPECT_THAT(reasons(), ElementsAre(0));
    update_to(live_mpd("minimumUpdatePeriod=\"PT6S\""), mpd_update_enum::inband);
    update_to(live_mpd("minimumUpdatePeriod=\"PT7S\""), mpd_update_enum::announcement);
    EXPECT_THAT(reasons(), ElementsAre(0, 1, 2));
    update_to(live_mpd("minimumUpdatePeriod=\"PT7S\""), mpd_update_enum::announcement);
    EXPECT_THAT(reasons(), ElementsAre(0, 1, 2)) << "the same MPD again is not prepared again";
}

TEST_F(mpd_update_test, an_mpd_is_parsed_once_however_often_it_is_announced)
{
    capturing_log log(log_tag::ozu_bcdgw);
    const auto service = start_live(live_mpd());
    const std::string served = read_file(service->mpd_location);
    for (const auto kind : {mpd_update_enum::announcement, mpd_update_enum::inband})
        update_to(live_mpd(), kind);
    gateway->handle_mpd_update_for_running_service(service_id, mpd_update_after_list_update);
    loop->run();
    EXPECT_EQ(log.count("PARSE MPD STRATED"), 1U);
    EXPECT_EQ(read_file(service->mpd_location), served);

    // Another URL of the same bytes makes another MPD.
    database->release9.at(service_id).url = "http://other.example/live/manifest.mpd";
    gateway->handle_mpd_update_for_running_service(service_id, mpd_update_after_list_update);
    EXPECT_EQ(log.count("PARSE MPD STRATED"), 2U);
}

TEST_F(mpd_update_test, apps_are_served_while_the_loop_parses_a_new_mpd)
{
    const auto service = start_live(live_mpd());
    // Read here only: the loop's thread changes the record.
    const std::string served = service->mpd_location;
    const std::size_t files = files_beside(served).size();
    write_file(database->release9.at(service_id).path, live_mpd("mediaPresentationDuration=\"PT3H\""));
    auto parsing = std::make_unique<held_parse>();
    gateway->mpdUpdateNotification(mpd_update_enum::announcement);
    std::atomic<bool> stopping{false};
    std::thread loop_thread([&] { (void)loop->run_until([&] { return stopping.load(); }); });
    // The copy beside the served MPD is made just before the parse.
    EXPECT_TRUE(wait_until([&] { return files_beside(served).size() > files; }));

    EXPECT_TRUE(ends_soon([&] {
        register_app("other");
        csw::base::shared_ptr<ServiceListInfo> listed;
        gateway->getDashServices("other", listed);
        gateway->startService("other", service_id);
    }));
    parsing.reset();
    EXPECT_TRUE(wait_until([&] { return read_file(served).find("PT3H") != std::string::npos; }));
    stopping = true;
    loop_thread.join();
    EXPECT_EQ(service->ref_count, 2U);
}

/// 32 BaseURLs at each of the four levels: a million segment URLs for its one Representation.
std::string base_urls_a_level(int k)
{
    const auto urls = [k](const std::string& stem) {
        std::string text;
        for (int i = 0; i < k; ++i)
            text += "<BaseURL>" + stem + std::to_string(i) + "/</BaseURL>";
        return text;
    };
    std::string mpd = live_mpd();
    mpd.replace(mpd.find("<Period"), 0, urls("http://bc.example/m"));
    mpd.replace(mpd.find("<AdaptationSet>"), 0, urls("p"));
    mpd.replace(mpd.find("<Representation"), 0, urls("a"));
    mpd.replace(mpd.find("<SegmentTemplate"), 0, urls("r"));
    return mpd;
}

// Each parse is held while the other apps ask: their answers cannot have waited for it. Past the bound on its
// BaseURLs the MPD is refused, so that the start fails and the update keeps the served MPD.
TEST_F(mpd_update_test, apps_are_answered_while_an_mpd_of_32_base_urls_a_level_is_started_and_updated)
{
    capturing_log log(log_tag::ozu_bcdgw);
    const auto service = start_live(live_mpd());
    const std::string served = service->mpd_location;
    const std::string served_text = read_file(served);
    announce(8, base_urls_a_level(32));
    const auto ask = [&](const std::string& app) {
        return ends_soon([&] {
            register_app(app);
            csw::base::shared_ptr<ServiceListInfo> listed;
            gateway->getDashServices(app, listed);
            gateway->startService(app, service_id);
        });
    };
    std::atomic<bool> stopping{false};
    auto parsing = std::make_unique<held_parse>();
    gateway->startService("app", 8);
    std::thread loop_thread([&] { (void)loop->run_until([&] { return stopping.load(); }); });
    const std::string copy = csw::base::file::map_path("DashRoot/service_8/" + database->release9.at(8).path,
                                                       csw::base::file::MOUNT_INTERNAL);
    EXPECT_TRUE(wait_until([&] { return path_exists(copy); })) << copy;
    EXPECT_TRUE(ask("starting"));
    parsing.reset();
    EXPECT_TRUE(log.wait_for("MPD refused"));

    const std::size_t files = files_beside(served).size();
    parsing = std::make_unique<held_parse>();
    write_file(database->release9.at(service_id).path, base_urls_a_level(32));
    gateway->mpdUpdateNotification(mpd_update_enum::announcement);
    EXPECT_TRUE(wait_until([&] { return files_beside(served).size() > files; }));
    EXPECT_TRUE(ask("updating"));
    parsing.reset();
    EXPECT_TRUE(log.wait_for("MPD refused", 2));
    EXPECT_TRUE(wait_until([&] { return files_beside(served).size() == files; })) << "the copy is removed";
    stopping = true;
    loop_thread.join();

    EXPECT_EQ(read_file(served), served_text);
    EXPECT_EQ(service->ref_count, 3U);
    EXPECT_FALSE(gateway->lookupService(8));
    EXPECT_THAT(apps.at("app")->take(), Contains("error app 8 1007 "));
}

TEST_F(mpd_update_test, a_stalled_service_is_updated_only_while_its_session_runs)
{
    const auto service = start_live(live_mpd());
    service->state = SERVICE_STALLED;
    update_to(live_mpd("mediaPresentationDuration=\"PT3H\""));
    EXPECT_THAT(read_file(service->mpd_location), Not(HasSubstr("PT3H")));
    service->session_started = true;
    update_to(live_mpd("mediaPresentationDuration=\"PT3H\""));
    EXPECT_THAT(read_file(service->mpd_location), HasSubstr("PT3H"));
}

TEST_F(mpd_update_test, a_unicast_service_without_an_update_period_fetches_every_second)
{
    const auto service = start_live(live_mpd(""), true, AVAILABLE_UC);
    database->release9[service_id] = database->release12.at(service_id);
    service->mpd_url = std::string(origin) + "manifest.mpd";
    gateway->handle_mpd_update_for_running_service(service_id, mpd_update_after_list_update);
    EXPECT_EQ(service->min_update_period, 1U);
    EXPECT_TRUE(service->mpd_update_timer_running);
    EXPECT_THAT(gateway->timer_ids(), Contains(testing::Pair(service->mpd_update_timer_id, 7U)));
    download->take();
    clock.advance(1s);
    EXPECT_THAT(download->take(), Contains(HasSubstr("http://origin.example/live/manifest.mpd")));
}

TEST_F(mpd_update_test, a_sub_second_segment_counts_as_one_second)
{
    const auto service = start_live(live_mpd("minimumUpdatePeriod=\"PT5S\"", "1\" timescale=\"4"), true);
    database->release9[service_id] = database->release12.at(service_id);
    update_to(live_mpd("minimumUpdatePeriod=\"PT5S\"", "1\" timescale=\"4"));
    EXPECT_EQ(gateway->getMaxSegmentDuration(), 1U);
    mpd_handler served;
    ASSERT_TRUE(served.parse_mpd(service->mpd_location, "http://origin.example/live/", {}, {}));
    EXPECT_EQ(served.minimum_update_period(), 1);
}

} // namespace
} // namespace ozu::test
