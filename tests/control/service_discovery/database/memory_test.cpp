// What the database holds while it takes an announcement, against the announcement's own bytes: the services' records
// and the stored document that they are written from, but neither a copy of every record nor the stored text whole,
// which is several times larger than the announcement.
#include "tests/control/service_discovery/database/database_fixture.h"
#include "tests/support/allocation/allocation_count.h"

namespace ozu::test {
namespace {

using database_memory = database_fixture;

/// File services of their own SDPs, each of as many TMGIs as an ordinary large announcement's, to about `bytes`.
std::vector<fragment> ordinary(std::size_t bytes)
{
    std::vector<service> services;
    std::size_t made = 0;
    for (std::uint16_t number = 1; made < bytes; ++number) {
        service each = file_service("s" + std::to_string(number), number);
        for (std::uint64_t more = 1; more < 1'000; ++more)
            each.session.tmgis.push_back(number + (more << 20));
        for (const fragment& part : fragments_of({each}))
            made += part.body.size();
        services.push_back(std::move(each));
    }
    return fragments_of(services);
}

std::size_t bytes_of(const std::vector<fragment>& fragments)
{
    std::size_t bytes = 0;
    for (const fragment& each : fragments)
        bytes += each.body.size();
    return bytes;
}

TEST_F(database_memory,
       what_an_announcement_holds_at_its_height_is_bounded_by_its_bytes_and_its_stored_text_is_never_held_whole)
{
    // As in the field, where the database's dump at the information level is off; the test's own log holds no more.
    log.set_level(log_tag::ozu_sd, csw::logging::level::error);
    log.set_level(log_tag::log_events, csw::logging::level::error);
    // Twice, so that the second finds every service stored and updates it.
    const std::vector<fragment> announcement = ordinary(std::size_t{1} << 20);
    const std::size_t bytes = bytes_of(announcement);
    for (const char* round : {"new", "updated"}) {
        const sd_fragment_list fragments = parsed_announcement(announcement);
        const std::size_t held_before = bytes_in_use();
        forget_peak_bytes();
        forget_largest_allocation();
        ASSERT_TRUE(apply(fragments)) << round;
        const std::size_t height = peak_bytes() - held_before;
        const std::size_t largest = largest_allocation();

        // The records hold each SDP's TMGIs at 8 bytes an entry, for some 11 bytes of text, and the stored document
        // holds each three times over. A tree of them (48 bytes an entry), a copy of every record, or the stored text
        // whole (some 8 bytes for each byte sent) would pass this bound.
        EXPECT_LE(height, 4 * bytes) << round << ": " << height << " bytes held at the height for " << bytes;
        EXPECT_LT(largest, bytes / 2) << round << ": a block of " << largest << " bytes for " << bytes;
    }

    // What was stored in pieces reads back whole.
    const std::size_t services = records().size();
    restart();
    EXPECT_EQ(records().size(), services);
    EXPECT_GT(services, 50u);
}

TEST_F(database_memory, a_list_of_every_file_service_shares_the_records_and_holds_a_few_bytes_for_each)
{
    // The test's log would keep a line for each service that the scheduler does not know.
    log.set_level(log_tag::ozu_sd, csw::logging::level::error);
    sd_service_map_holder& services = database->getServiceMapRef();
    constexpr std::int32_t held = 1'024;
    for (std::int32_t handle = 1; handle <= held; ++handle) {
        sd_serviceDescription service;
        service._serviceId = "urn:example:file-service-" + std::to_string(handle);
        service._serviceClass = "urn:example:class:files";
        service._nameLangList = {{"a service of files", "en"}};
        service._TMGISet = {static_cast<std::uint64_t>(handle)};
        services.putServiceDescription(handle, service);
    }
    sd_service_list listed;
    const std::size_t before = bytes_in_use();
    forget_peak_bytes();
    database->get_fd_services(listed);
    const std::size_t kept = bytes_in_use() - before;
    const std::size_t height = peak_bytes() - before;
    ASSERT_EQ(listed.size(), static_cast<std::size_t>(held));
    EXPECT_EQ(listed.rbegin()->second.record->_serviceId, "urn:example:file-service-1024");
    // A copy of a record alone, with its strings and sets, is several times this; the list's own entry fits in it.
    EXPECT_LT(kept, held * sizeof(sd_serviceDescription) / 3) << kept << " bytes kept for a list of " << held;
    // The entries go into the list as they are read: nothing of them all is held on the side.
    EXPECT_LT(height, kept + kept / 4) << height << " bytes at the height for a list of " << kept;
}

TEST_F(database_memory, an_announcement_repeated_as_it_stands_writes_each_service_once_and_copies_only_those_it_names)
{
    log.set_level(log_tag::ozu_sd, csw::logging::level::error);
    log.set_level(log_tag::log_events, csw::logging::level::error);
    std::vector<service> services;
    for (std::uint16_t number = 1; number <= 64; ++number)
        services.push_back(file_service("s" + std::to_string(number), number));
    const std::vector<fragment> announcement = fragments_of(services);
    // Counted in allocations, which no machine's speed changes: the first stores every service, the second compares
    // each with what the first held, and the third with what the second noted of it.
    std::vector<std::size_t> costs;
    for (int round = 0; round < 3; ++round) {
        const sd_fragment_list fragments = parsed_announcement(announcement);
        const std::size_t before = allocations();
        ASSERT_TRUE(apply(fragments)) << round;
        costs.push_back(allocations() - before);
    }
    // The first writes each service once, into the record that stores them; the third writes each once to tell that
    // it has not changed, and stores nothing. A second write of each, or a copy of every record held, would bring it
    // near the first.
    EXPECT_LT(costs[2], costs[0] * 3 / 4) << costs[2] << " allocations for a repeat, " << costs[0] << " for the first";
    EXPECT_EQ(records().size(), services.size());
}

TEST_F(database_memory, an_announcement_costs_the_services_that_it_names_and_a_few_bytes_for_each_other_one_held)
{
    log.set_level(log_tag::ozu_sd, csw::logging::level::error);
    log.set_level(log_tag::log_events, csw::logging::level::error);
    // Of the services held, the announcement names the first alone; the others are looked at for whether it removed
    // them, by their summaries, and their envelope items by the count of the services that hold each fragment.
    const auto cost_beside = [&](std::uint16_t held) {
        restart();
        std::vector<service> services;
        for (std::uint16_t number = 1; number <= held; ++number)
            services.push_back(file_service("s" + std::to_string(number), number));
        EXPECT_TRUE(announce(services));
        const std::vector<fragment> first = fragments_of({services.front()});
        std::size_t cost = 0;
        for (int round = 0; round < 3; ++round) {
            const sd_fragment_list fragments = parsed_announcement(first);
            const std::size_t before = allocations();
            EXPECT_TRUE(apply(fragments));
            cost = allocations() - before;
        }
        EXPECT_EQ(records().size(), held);
        return cost;
    };
    constexpr std::uint16_t few = 16, many = 272;
    const std::size_t beside_few = cost_beside(few);
    const std::size_t beside_many = cost_beside(many);
    const std::size_t copy_of_one = [&] {
        const auto record = database->getServiceMapRef().find(2);
        const std::size_t before = allocations();
        const sd_serviceDescription copy = *record;
        return allocations() - before - (copy._serviceId.empty() ? 1 : 0);
    }();
    const double each = static_cast<double>(beside_many - beside_few) / (many - few);
    // What each other one costs is its entry among those that the announcement left out, and the lines that say so.
    // A copy of each, a walk of their fragments into a set of URIs, or their ids gathered into maps, would each cost
    // several allocations more for every one held.
    EXPECT_LT(each, 8.0) << beside_few << " allocations beside " << few << ", " << beside_many << " beside " << many
                         << "; " << copy_of_one << " for a copy of one record";
}

TEST_F(database_memory, what_is_noted_of_mpds_refused_as_unusable_goes_with_the_streams_that_named_them)
{
    log.set_level(log_tag::ozu_sd, csw::logging::level::fatal);
    log.set_level(log_tag::log_events, csw::logging::level::fatal);
    // Told to a manager that drops nothing yet.
    database->setFragmentFileRefusalListener(
        [](const std::string&, const std::string&, sd_serviceDescriptionDatabase::fragment_file_refusal) {});
    const auto refuse = [&](const service& each) {
        const std::int32_t handle = database->getServiceHandle(each.id);
        std::string uri;
        std::string path;
        ASSERT_TRUE(database->get_mpd(handle, uri, path, MPD_VERSION_R9)) << each.id;
        database->refuse_mpd(handle, path, MPD_VERSION_R9);
    };
    // A stream that every round announces again keeps its note; each round's other streams, whose MPDs do not parse,
    // are refused by their player and end, and their notes go at the next announcement's pass.
    service lasting = dash_service("lasting", 1);
    lasting.mpd = "<provisioning/>";
    constexpr std::uint16_t streams = 32;
    std::int64_t now = 1600;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::vector<service> announced{lasting};
        for (std::uint16_t number = 2; number <= streams + 1; ++number) {
            service each = dash_service("r" + std::to_string(round) + "s" + std::to_string(number), number);
            each.mpd = "<provisioning/>";
            each.valid_until = static_cast<std::uint64_t>(now + 10);
            announced.push_back(std::move(each));
        }
        ASSERT_TRUE(announce(announced));
        std::set<std::int32_t> ending;
        for (const service& each : announced) {
            if (each.id != lasting.id)
                ending.insert(database->getServiceHandle(each.id));
            // The lasting stream's file stays refused until an announcement brings another.
            if (each.id != lasting.id || round == 0)
                refuse(each);
        }
        EXPECT_EQ(database->unusableMpdsNoted(), streams + 1U);
        now += 20;
        set_time(now);
        NotificationFlags expired;
        database->expireServices(ending, expired, {}, {});
        ASSERT_EQ(records().size(), 1U);
    }
}

TEST_F(database_memory, the_init_segments_and_envelope_items_of_ended_streams_go_at_the_next_announcement)
{
    log.set_level(log_tag::ozu_sd, csw::logging::level::fatal);
    log.set_level(log_tag::log_events, csw::logging::level::fatal);
    // Each round announces other streams, which end before the next: what the next announcement's pass leaves is that
    // announcement's own, a segment and five items for each stream.
    constexpr std::uint16_t streams = 32;
    std::int64_t now = 1600;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::vector<service> announced;
        for (std::uint16_t number = 1; number <= streams; ++number) {
            service each = dash_service("r" + std::to_string(round) + "s" + std::to_string(number), number);
            each.valid_until = static_cast<std::uint64_t>(now + 10);
            announced.push_back(std::move(each));
        }
        ASSERT_TRUE(announce(announced));
        EXPECT_EQ(database->getPersistedListRef().size(), streams);
        EXPECT_EQ(database->getCurrentURIEnvelopeItemMap().size(), 5U * streams);
        // The ended segments' files are left to the clean-up, as are those that a segment replaced.
        const std::vector<std::string> unused = take_unused();
        EXPECT_EQ(std::count_if(unused.begin(), unused.end(),
                                [](const std::string& file) { return file.rfind("initSeg_", 0) == 0; }),
                  round == 0 ? 0 : streams);
        if (round == 2) {
            // What is stored holds no more than that either.
            restart();
            EXPECT_EQ(database->getPersistedListRef().size(), streams);
        }
        std::set<std::int32_t> ending;
        for (const auto& [handle, record] : records())
            ending.insert(handle);
        now += 20;
        set_time(now);
        NotificationFlags expired;
        database->expireServices(ending, expired, {}, {});
        ASSERT_TRUE(records().empty());
    }
}

TEST_F(database_memory, an_init_segment_carried_again_for_a_later_end_is_kept_to_that_end_after_a_restart_too)
{
    service tv = dash_service("tv", 1);
    tv.valid_until = 1700;
    ASSERT_TRUE(announce({tv}));
    set_time(1650);
    tv.valid_until = 1800;
    ASSERT_TRUE(announce({tv}));
    restart();
    const auto held = [&] {
        std::vector<std::string> uris;
        for (const auto& segment : database->getPersistedListRef())
            uris.push_back(segment->getUri());
        return uris;
    };
    const service other = dash_service("other", 2);
    set_time(1750);
    ASSERT_TRUE(announce({other}));
    EXPECT_THAT(held(), UnorderedElementsAre(tv.init_segment_uri(), other.init_segment_uri()));
    set_time(1850);
    ASSERT_TRUE(announce({other}));
    EXPECT_THAT(held(), ElementsAre(other.init_segment_uri()));
}

TEST_F(database_memory, an_init_segment_that_has_ended_stays_gone_after_a_restart_and_its_file_stays_unnamed)
{
    service tv = dash_service("tv", 1);
    tv.valid_until = 1700;
    ASSERT_TRUE(announce({tv}));
    const std::string file = database->findInitSegment(tv.init_segment_uri())->_physical_location;
    const service other = dash_service("other", 2);
    const std::string table = read_file(storage().path_of(persist_file));
    set_time(1750);
    ASSERT_TRUE(announce({other}));
    ASSERT_EQ(database->findInitSegment(tv.init_segment_uri()), nullptr);
    EXPECT_EQ(read_file(storage().path_of(persist_file)), table) << "the removal is stored as a change";
    for (const char* start : {"first", "second"}) {
        restart();
        EXPECT_EQ(database->findInitSegment(tv.init_segment_uri()), nullptr) << start;
        EXPECT_FALSE(database->holdsInitSegmentFile(file)) << start;
        EXPECT_NE(database->findInitSegment(other.init_segment_uri()), nullptr) << start;
        ASSERT_TRUE(announce({other}));
        EXPECT_FALSE(flags._initSegmentChanged) << start << ": nothing came back to go again";
    }
}

TEST_F(database_memory, an_init_segment_carried_again_unchanged_after_its_end_is_not_taken_in_again)
{
    service tv = dash_service("tv", 1);
    tv.valid_until = 1700;
    const std::vector<fragment> fragments = fragments_of({tv});
    ASSERT_TRUE(apply(fragments));
    set_time(1750);
    ASSERT_TRUE(apply(fragments));
    ASSERT_EQ(database->findInitSegment(tv.init_segment_uri()), nullptr);
    take_unused();
    const std::size_t ends = log.count("has ended: it is no longer held");
    for (const std::int64_t now : {1760, 1770}) {
        set_time(now);
        ASSERT_TRUE(apply(fragments));
        EXPECT_FALSE(flags._initSegmentChanged) << now << ": no DASH app is refreshed for it";
        EXPECT_EQ(database->findInitSegment(tv.init_segment_uri()), nullptr) << now;
        EXPECT_EQ(log.count("has ended: it is no longer held"), ends) << now;
        for (const std::string& file : take_unused())
            EXPECT_FALSE(database->holdsInitSegmentFile(getServiceDiscoveryFolderPath() + file)) << file;
    }
}

TEST_F(database_memory, an_init_segment_whose_item_ends_first_is_kept_while_its_stream_is_valid)
{
    service tv = dash_service("tv", 1);
    tv.valid_until = 1800;
    std::vector<fragment> fragments = fragments_of({tv});
    for (fragment& each : fragments)
        if (each.uri == tv.init_segment_uri())
            each.valid_until = 1700;
    ASSERT_TRUE(apply(fragments));
    const auto served = [&] {
        std::list<std::string> uris;
        std::list<std::string> paths;
        database->get_init_seg(0, {tv.init_segment_uri()}, uris, paths);
        return uris;
    };
    ASSERT_THAT(served(), ElementsAre(tv.init_segment_uri()));
    const std::string file = database->getPersistedListRef().front()->_physical_location;
    // The same announcement again after the segment's item has ended, while the stream it serves is still valid.
    set_time(1750);
    ASSERT_TRUE(apply(fragments));
    EXPECT_THAT(served(), ElementsAre(tv.init_segment_uri()));
    EXPECT_THAT(take_unused(), testing::Not(testing::Contains(file)));
    // And after a restart, at another stream's announcement.
    restart();
    set_time(1760);
    ASSERT_TRUE(announce({dash_service("other", 2)}));
    EXPECT_THAT(served(), ElementsAre(tv.init_segment_uri()));
    EXPECT_THAT(take_unused(), testing::Not(testing::Contains(file)));
}

TEST_F(database_memory, a_service_of_many_areas_and_many_tmgis_costs_its_record_and_not_its_areas_times_its_tmgis)
{
    sd_service_map_holder& services = database->getServiceMapRef();
    const std::size_t before = bytes_in_use();
    sd_serviceDescription wide;
    wide._serviceId = "urn:example:wide";
    for (std::uint32_t area = 1; area <= 2'000; ++area)
        wide._SAIdSet.insert(area);
    for (std::uint64_t tmgi = 1; tmgi <= 4'096; ++tmgi)
        wide._TMGISet.insert(tmgi << 8);
    for (std::uint32_t frequency = 1; frequency <= 2'000; ++frequency)
        wide._radioFrequencySet.insert(frequency);
    const std::size_t record = bytes_in_use() - before;
    // The record is held once, and each of its areas once for the handle; a copy of its values for each area would be
    // some 100 MB.
    services.putServiceDescription(7, wide);
    const std::size_t held = bytes_in_use() - before - record;
    EXPECT_LE(held, 4 * record) << held << " bytes held for a record of " << record;

    std::set<std::uint64_t> tmgis;
    database->getTMGISet({1'999, 3}, tmgis);
    EXPECT_EQ(tmgis, wide._TMGISet);
    std::set<std::uint32_t> frequencies;
    database->getRadioFrequencySet(std::list<std::uint32_t>{2'000}, frequencies);
    EXPECT_EQ(frequencies, wide._radioFrequencySet);
}

} // namespace
} // namespace ozu::test
