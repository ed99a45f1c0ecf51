// A service's handle is found by its id without a walk of every service held, and follows every change of the map.
#include "tests/control/service_discovery/database/database_fixture.h"
#include "tests/support/allocation/allocation_count.h"

#include <time.h>

#if defined(__SANITIZE_ADDRESS__)
#define OZU_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OZU_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef OZU_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace ozu::test {
namespace {

using database_held_lookup = database_fixture;

double thread_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

sd_serviceDescription service_of(const std::string& id)
{
    sd_serviceDescription service;
    service._serviceId = id;
    return service;
}

TEST_F(database_held_lookup, the_handle_of_an_id_follows_every_change_and_costs_the_same_among_many_services)
{
    sd_service_map_holder& services = database->getServiceMapRef();
    services.putServiceDescription(5, service_of("urn:example:a"));
    services.putServiceDescription(3, service_of("urn:example:a"));
    services.putServiceDescription(4, service_of("urn:example:b"));
    EXPECT_EQ(database->getServiceHandle("urn:example:a"), 3) << "the lowest handle of the id";
    services.putServiceDescription(3, service_of("urn:example:c"));
    EXPECT_EQ(database->getServiceHandle("urn:example:a"), 5);
    EXPECT_EQ(database->getServiceHandle("urn:example:c"), 3);
    services.erase(5);
    EXPECT_EQ(database->getServiceHandle("urn:example:a"), -1);
    sd_service_map replaced;
    replaced[9] = service_of("urn:example:z");
    services.replaceServiceMap(replaced);
    EXPECT_EQ(database->getServiceHandle("urn:example:b"), -1);
    EXPECT_EQ(database->getServiceHandle("urn:example:z"), 9);

    const auto seconds_of_lookups = [&](std::int32_t held) {
        const double start = thread_seconds();
        for (std::int32_t round = 0; round < 2'000; ++round)
            EXPECT_EQ(database->getServiceHandle("urn:example:s" + std::to_string(round % held)), round % held + 100);
        return thread_seconds() - start;
    };
    for (std::int32_t n = 0; n < 16; ++n)
        services.putServiceDescription(n + 100, service_of("urn:example:s" + std::to_string(n)));
    const double few = seconds_of_lookups(16);
    for (std::int32_t n = 16; n < 4'096; ++n)
        services.putServiceDescription(n + 100, service_of("urn:example:s" + std::to_string(n)));
    const double many = seconds_of_lookups(4'096);
    // A walk of the services costs some 250 times as much with 256 times the services.
    EXPECT_LT(many, 8 * few + 0.005) << few << " s among 16 services, " << many << " s among 4,096";
}

TEST_F(database_held_lookup, an_update_of_a_service_costs_the_same_among_many_services)
{
    sd_service_map_holder& services = database->getServiceMapRef();
    std::int32_t held = 0;
    const auto hold = [&](std::int32_t upto) {
        for (; held < upto; ++held)
            services.putServiceDescription(held + 1, service_of("urn:example:s" + std::to_string(held + 1)));
    };
    const auto seconds_of_updates = [&] {
        const double start = thread_seconds();
        for (int round = 0; round < 1'000; ++round)
            services.putServiceDescription(1, service_of("urn:example:u" + std::to_string(round % 2)));
        return thread_seconds() - start;
    };
    hold(512);
    const double few = seconds_of_updates();
    hold(32'768);
    const double many = seconds_of_updates();

    std::vector<std::pair<std::int32_t, std::string>> first;
    services.for_each_summary([&](std::int32_t handle, const auto& summary, std::size_t count) {
        if (first.size() < 2)
            first.emplace_back(handle, summary.serviceId);
        EXPECT_EQ(count, 32'768u);
    });
    EXPECT_EQ(first, (std::vector<std::pair<std::int32_t, std::string>>{{1, "urn:example:u1"}, {2, "urn:example:s2"}}));
    EXPECT_EQ(database->getServiceHandle("urn:example:u1"), 1);
    // Were the summaries after the first moved out and back at each update, 64 times as many would cost some 64 times
    // as much.
    EXPECT_LT(many, 3 * few + 0.005) << few << " s among 512 services, " << many << " s among 32,768";
}

TEST_F(database_held_lookup, a_removal_of_the_first_services_costs_the_same_among_many_and_the_walk_lists_those_held)
{
    sd_service_map_holder& services = database->getServiceMapRef();
    std::int32_t held = 0;
    std::int32_t removed = 0;
    const auto seconds_of_removals = [&](std::int32_t upto) {
        for (; held < upto; ++held)
            services.putServiceDescription(held + 1, service_of("urn:example:s" + std::to_string(held + 1)));
        const double start = thread_seconds();
        for (const std::int32_t last = removed + 400; removed < last; ++removed)
            services.erase(removed + 1);
        return thread_seconds() - start;
    };
    const double few = seconds_of_removals(1'024);
    const double many = seconds_of_removals(32'768);
    // Were the summaries after each one removed moved up, 32 times as many would cost some 32 times as much.
    EXPECT_LT(many, 3 * few + 0.005) << few << " s among 1,024 services, " << many << " s among 32,768";

    // Half of those left go too, which closes up the places of all removed, and one removed is put back: the walk lists
    // each held once, in order, with its own id.
    for (std::int32_t handle = removed + 1; handle <= held; handle += 2)
        services.erase(handle);
    services.putServiceDescription(5, service_of("urn:example:again"));
    std::vector<std::int32_t> walked;
    std::size_t mismatched = 0;
    services.for_each_summary([&](std::int32_t handle, const auto& summary, std::size_t count) {
        walked.push_back(handle);
        mismatched +=
            summary.serviceId != (handle == 5 ? "urn:example:again" : "urn:example:s" + std::to_string(handle));
        EXPECT_EQ(count, services.size());
    });
    std::vector<std::int32_t> expected{5};
    for (std::int32_t handle = removed + 2; handle <= held; handle += 2)
        expected.push_back(handle);
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(mismatched, 0u);
}

TEST_F(database_held_lookup, the_ids_handed_out_stay_as_they_were_and_those_held_follow_the_services_through_changes)
{
    const auto id_of = [](std::int32_t handle, int round) {
        return "urn:example:service-with-an-id-longer-than-a-string-holds-" + std::to_string(handle) + "-" +
               std::to_string(round);
    };
    // A few services change their ids at every round, and one more is added, whose id stays: what is written of the
    // ids in a round lies beside an id that is still held.
    constexpr std::int32_t changing = 32;
    constexpr int rounds = 256;
    const auto last_id = [&](std::int32_t handle) { return id_of(handle, handle <= changing ? rounds : 0); };
    std::size_t at_start = bytes_in_use();
    auto direct = std::make_unique<sd_service_map_holder>();
    for (std::int32_t handle = 1; handle <= changing + rounds; ++handle)
        direct->putServiceDescription(handle, service_of(last_id(handle)));
    const std::size_t direct_bytes = bytes_in_use() - at_start;
    direct.reset();

    sd_service_map_holder& services = database->getServiceMapRef();
    at_start = bytes_in_use();
    for (std::int32_t handle = 1; handle <= changing; ++handle)
        services.putServiceDescription(handle, service_of(id_of(handle, 0)));
    std::vector<std::uint32_t> first_handles;
    std::vector<shared_service_id> first;
    database->get_fd_services(first_handles, first);
    ASSERT_EQ(first.size(), static_cast<std::size_t>(changing));
    for (int round = 1; round <= rounds; ++round) {
        for (std::int32_t handle = 1; handle <= changing; ++handle)
            services.putServiceDescription(handle, service_of(id_of(handle, round)));
        services.putServiceDescription(changing + round, service_of(id_of(changing + round, 0)));
    }
    // Were every id written kept with those held beside it, some 8,400 ids of 90 bytes and more would stay.
    const std::size_t grown = bytes_in_use() - at_start;
    EXPECT_LT(grown, direct_bytes + 256'000u)
        << grown << " bytes for what the same services cost put directly in " << direct_bytes;

    std::vector<std::uint32_t> handles;
    std::vector<shared_service_id> ids;
    database->get_fd_services(handles, ids);
    ASSERT_EQ(handles.size(), static_cast<std::size_t>(changing + rounds));
    for (std::size_t n = 0; n < handles.size(); ++n)
        EXPECT_EQ(*ids[n], last_id(static_cast<std::int32_t>(handles[n]))) << handles[n];
    for (std::int32_t handle = 1; handle <= changing; ++handle)
        EXPECT_EQ(*first[static_cast<std::size_t>(handle - 1)], id_of(handle, 0)) << "a list given out changed";
}

/// The ids of the summaries, in handle order, as a list shares them.
std::vector<shared_service_id> ids_held(const sd_service_map_holder& services)
{
    std::vector<shared_service_id> ids;
    services.for_each_summary([&](std::int32_t, const sd_service_map_holder::service_summary& summary, std::size_t) {
        ids.push_back(summary.sharedId);
    });
    return ids;
}

TEST(database_held_ids, the_ids_of_services_put_in_turn_lie_one_after_another_each_with_its_count)
{
    // Each id and its count take one place of a block; were they larger than a place, they would be allocated apart,
    // and the places would not follow one another.
    constexpr std::size_t put = 256;
    constexpr std::ptrdiff_t block_bytes = 16 * 1024;
    sd_service_map_holder services;
    for (std::size_t handle = 1; handle <= put; ++handle)
        services.putServiceDescription(static_cast<std::int32_t>(handle), service_of("s" + std::to_string(handle)));
    const std::vector<shared_service_id> ids = ids_held(services);
    ASSERT_EQ(ids.size(), put);
    const auto at = [&](std::size_t n) { return reinterpret_cast<const char*>(ids[n].get()); };
    const std::ptrdiff_t step = at(1) - at(0);
    ASSERT_GT(step, 0);
    for (std::size_t n = 1; n < put; ++n)
        ASSERT_EQ(at(n) - at(n - 1), step) << "the id of handle " << n + 1;
    EXPECT_LE(step * static_cast<std::ptrdiff_t>(put), block_bytes);
}

/// Holds `held` services, "id-HANDLE-0", and runs `write` while another thread calls `list` over and over, taking lists
/// and letting them go, from before the first write to after the last.
template <typename List, typename Write>
void write_beside_lists(sd_service_map_holder& services, std::int32_t held, List list, Write write)
{
    for (std::int32_t handle = 1; handle <= held; ++handle)
        services.putServiceDescription(handle, service_of("id-" + std::to_string(handle) + "-0"));
    std::atomic<bool> done{false};
    std::atomic<std::size_t> lists{0};
    std::thread reader([&] {
        while (!done) {
            list();
            ++lists;
        }
    });
    while (lists == 0)
        std::this_thread::yield();
    write();
    done = true;
    reader.join();
}

/// The id of `handle` as the writer puts it in `round`.
std::string id_of_round(std::int32_t handle, int round)
{
    return "id-" + std::to_string(handle) + "-" + std::to_string(round);
}

TEST(database_held_ids, lists_released_on_another_thread_leave_the_ids_written_meanwhile_whole)
{
    // The writer changes ids, in the block being written and in new blocks as the ids held are written again, while
    // another thread takes lists and lets them go, freeing ids of those blocks.
    constexpr std::int32_t held = 64;
    sd_service_map_holder services;
    write_beside_lists(
        services, held,
        [&] {
            std::vector<shared_service_id> ids = ids_held(services);
            ASSERT_EQ(ids.size(), static_cast<std::size_t>(held));
        },
        [&] {
            for (int round = 1; round <= 200; ++round) {
                for (std::int32_t handle = 1; handle <= held; ++handle)
                    services.putServiceDescription(handle, service_of(id_of_round(handle, round)));
            }
        });
    const std::vector<shared_service_id> ids = ids_held(services);
    for (std::int32_t handle = 1; handle <= held; ++handle)
        EXPECT_EQ(*ids[static_cast<std::size_t>(handle - 1)], id_of_round(handle, 200));
}

TEST(database_held_records, records_released_on_another_thread_as_the_writer_replaces_them_stay_whole)
{
    // The records' counts are taken from places that a release on any thread gives back and the writer takes again:
    // the lists of one thread free records while the writer makes new ones, and each record reads as it was put.
    constexpr std::int32_t held = 64;
    sd_service_map_holder services;
    write_beside_lists(
        services, held,
        [&] {
            std::vector<sd_service_map_holder::record_ptr> records;
            services.for_each_summary(
                [&](std::int32_t handle, const sd_service_map_holder::service_summary& summary, std::size_t) {
                    records.push_back(summary.record);
                    ASSERT_EQ(summary.record->_serviceId.rfind("id-" + std::to_string(handle) + "-", 0), 0u);
                });
        },
        [&] {
            for (int round = 1; round <= 200; ++round) {
                sd_service_map_holder::record_map put;
                for (std::int32_t handle = 1; handle <= held; ++handle)
                    put[handle] = services.make_record(service_of(id_of_round(handle, round)));
                services.putRecords(std::move(put));
            }
        });
    services.for_each_summary([&](std::int32_t handle, const sd_service_map_holder::service_summary& summary,
                                  std::size_t) { EXPECT_EQ(summary.record->_serviceId, id_of_round(handle, 200)); });
}

TEST(database_held_records, outlive_their_holder_and_go_on_another_thread_with_their_weak_pointers_as_before)
{
    // A record's count lies among the holder's: a record let go after the holder, on another thread, still gives its
    // place back, and a weak pointer to it, the last to go, tells as ever whether it lives.
    auto services = std::make_unique<sd_service_map_holder>();
    sd_service_map_holder::record_ptr record = services->make_record(service_of("urn:example:kept"));
    sd_service_map_holder::record_ptr other = services->make_record(service_of("urn:example:other"));
    const std::weak_ptr<const sd_serviceDescription> weak = record;
    EXPECT_TRUE(weak.owner_before(other) != other.owner_before(weak));
    services.reset();
    std::thread([kept = std::move(record)]() mutable {
        EXPECT_EQ(kept->_serviceId, "urn:example:kept");
        kept.reset();
    }).join();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(weak.lock(), nullptr);
    EXPECT_EQ(other->_serviceId, "urn:example:other");
    other.reset();
}

// Only the address sanitizer can tell what it sees: other builds have no such test.
#ifdef OZU_ADDRESS_SANITIZER
TEST(database_held_ids, the_address_sanitizer_sees_a_read_of_an_id_gone_whose_block_is_still_held)
{
    sd_service_map_holder services;
    services.putServiceDescription(1, service_of("first"));
    const std::string* gone = ids_held(services).front().get();
    ASSERT_FALSE(__asan_address_is_poisoned(gone));
    // A new id in the same block takes the place of the first, which no list holds any more.
    services.putServiceDescription(1, service_of("second"));
    EXPECT_TRUE(__asan_address_is_poisoned(gone));
    const shared_service_id held = ids_held(services).front();
    EXPECT_FALSE(__asan_address_is_poisoned(held.get()));
    EXPECT_EQ(*held, "second");
    // Past the last id handed out, the block is not yet in use.
    EXPECT_TRUE(__asan_address_is_poisoned(reinterpret_cast<const char*>(held.get()) + 2 * 1024));
}
#endif

TEST_F(database_held_lookup, a_join_of_stored_services_below_those_held_costs_what_it_joins_and_the_walk_lists_each)
{
    sd_service_map_holder& services = database->getServiceMapRef();
    constexpr std::int32_t count = 8'192;
    const auto id_of = [](std::int32_t handle) { return "urn:example:s" + std::to_string(handle); };
    // This life's services lie above the handles that a store kept. A start's join puts the stored services among
    // them in a replacement of every service; services announced again are put in with the handles kept for them.
    const auto seconds_of = [&](std::int32_t first_stored, bool joined) {
        sd_service_map held;
        for (std::int32_t handle = count + 1; handle <= 2 * count; ++handle)
            held.emplace(handle, service_of(id_of(handle)));
        services.replaceServiceMap(held);
        sd_service_map_holder::record_map put;
        for (std::int32_t handle = first_stored; handle < first_stored + count; ++handle) {
            held.emplace(handle, service_of(id_of(handle)));
            put.emplace(handle, std::make_shared<const sd_serviceDescription>(service_of(id_of(handle))));
        }
        const double start = thread_seconds();
        if (joined)
            services.replaceServiceMap(std::move(held));
        else
            services.putRecords(std::move(put));
        return thread_seconds() - start;
    };
    for (const bool joined : {true, false}) {
        const double above = seconds_of(2 * count + 1, joined);
        const double below = seconds_of(1, joined);
        // Were the summaries after each stored one moved up, below would cost the stored times those held.
        EXPECT_LT(below, 3 * above + 0.005)
            << (joined ? "joined: " : "put: ") << above << " s above those held, " << below << " s below";
    }

    std::vector<std::int32_t> walked;
    std::size_t mismatched = 0;
    services.for_each_summary([&](std::int32_t handle, const auto& summary, std::size_t listed) {
        walked.push_back(handle);
        mismatched += summary.serviceId != id_of(handle) || *summary.sharedId != id_of(handle);
        EXPECT_EQ(listed, services.size());
    });
    std::vector<std::int32_t> expected(2 * count);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(mismatched, 0u);
}

sd_serviceDescription stream_of(const std::string& id)
{
    sd_serviceDescription service = service_of(id);
    service._mpd = std::make_shared<sd_mpd>();
    return service;
}

TEST_F(database_held_lookup, services_put_back_into_their_marked_places_cost_the_same_among_many_services)
{
    sd_service_map_holder& services = database->getServiceMapRef();
    const auto id_of = [](std::int32_t handle) { return "urn:example:s" + std::to_string(handle); };
    const auto seconds_of = [&](std::int32_t count) {
        sd_service_map held;
        for (std::int32_t handle = 1; handle <= count; ++handle)
            held.emplace(handle, service_of(id_of(handle)));
        services.replaceServiceMap(std::move(held));
        const double start = thread_seconds();
        // Two services go and come back in one announcement, into the places their removal marked.
        for (int round = 0; round < 200; ++round) {
            services.erase(2);
            services.erase(3);
            sd_service_map_holder::record_map put;
            for (const std::int32_t handle : {2, 3})
                put.emplace(handle, std::make_shared<const sd_serviceDescription>(service_of(id_of(handle))));
            services.putRecords(std::move(put));
        }
        return thread_seconds() - start;
    };
    const double few = seconds_of(1'024);
    const double many = seconds_of(32'768);
    // Were the summaries made again for each put, 32 times as many would cost some 32 times as much.
    EXPECT_LT(many, 3 * few + 0.005) << few << " s among 1,024 services, " << many << " s among 32,768";

    // A put of several among those held that also changes held services: each summary reads its own record, and an
    // id that stays is the same shared string.
    const auto summaries = [&] {
        std::map<std::int32_t, std::tuple<std::string, shared_service_id, std::uint64_t, sd_service_type>> out;
        services.for_each_summary([&](std::int32_t handle, const auto& summary, std::size_t) {
            out.emplace(handle, std::make_tuple(summary.serviceId, summary.sharedId, summary.validUntil, summary.type));
        });
        return out;
    };
    sd_service_map held;
    for (const std::int32_t handle : {10, 20, 30, 40})
        held.emplace(handle, service_of(id_of(handle)));
    services.replaceServiceMap(std::move(held));
    const auto before = summaries();
    sd_service_map_holder::record_map put;
    for (const std::int32_t handle : {5, 15, 25})
        put.emplace(handle, std::make_shared<const sd_serviceDescription>(service_of(id_of(handle))));
    sd_serviceDescription longer = service_of(id_of(20));
    longer._validUntil = 77;
    put.emplace(20, std::make_shared<const sd_serviceDescription>(longer));
    put.emplace(30, std::make_shared<const sd_serviceDescription>(stream_of("urn:example:renamed")));
    services.putRecords(std::move(put));
    const auto after = summaries();
    ASSERT_EQ(after.size(), 7u);
    EXPECT_EQ(std::get<2>(after.at(20)), 77u);
    EXPECT_EQ(std::get<1>(after.at(20)), std::get<1>(before.at(20)));
    EXPECT_EQ(std::get<0>(after.at(30)), "urn:example:renamed");
    EXPECT_EQ(*std::get<1>(after.at(30)), "urn:example:renamed");
    EXPECT_EQ(std::get<3>(after.at(30)), SD_STREAMING_SERVICE);
    EXPECT_EQ(*std::get<1>(before.at(30)), id_of(30));
    EXPECT_EQ(std::get<1>(after.at(40)), std::get<1>(before.at(40)));
    EXPECT_EQ(std::get<0>(after.at(15)), id_of(15));
}

/// Each listed service's handle, id, next session and files, in the list's order.
using listed = std::vector<std::tuple<std::int32_t, std::string, std::uint64_t, std::uint64_t, std::list<std::string>>>;

listed summary_of(const sd_service_list& services)
{
    listed out;
    for (const auto& [handle, service] : services) {
        const sd_serviceDescription description = service.description();
        out.emplace_back(handle, description._serviceId, description._startTime, description._stopTime,
                         description._fileUriList);
    }
    return out;
}

TEST_F(database_held_lookup, the_lists_of_streams_and_of_file_services_follow_every_change_of_the_services)
{
    set_time(1000);
    sd_service_map_holder& services = database->getServiceMapRef();
    services.putServiceDescription(1, stream_of("urn:example:tv"));
    services.putServiceDescription(2, service_of("urn:example:news"));
    services.putServiceDescription(3, stream_of("urn:example:radio"));
    sd_serviceDescription later = stream_of("urn:example:later");
    later._validFrom = 2000;
    services.putServiceDescription(4, later);
    sd_serviceDescription gone = service_of("urn:example:gone");
    gone._validUntil = 500;
    services.putServiceDescription(5, gone);
    services.putServiceDescription(6, service_of("urn:example:weather"));
    scheduler->service_info = {{1, {1100, 1200, {}}}, {2, {1300, 1400, {"b", "a"}}}, {5, {1, 2, {"c"}}}};

    const auto lists = [&] {
        sd_service_list streams, deliveries;
        streams[9].record = std::make_shared<const sd_serviceDescription>(stream_of("urn:example:kept"));
        database->get_dash_services(streams);
        database->get_fd_services(deliveries);
        return std::pair(summary_of(streams), summary_of(deliveries));
    };
    const std::list<std::string> none;
    EXPECT_EQ(lists(), std::pair(listed{{1, "urn:example:tv", 1100, 1200, none},
                                        {3, "urn:example:radio", 0, 0, none},
                                        {9, "urn:example:kept", 0, 0, none}},
                                 listed{{2, "urn:example:news", 1300, 1400, {"a", "b"}},
                                        {6, "urn:example:weather", 0, 0, none}}));

    services.putServiceDescription(2, stream_of("urn:example:news"));
    services.erase(3);
    services.erase(6);
    // A record replaced by one of the same type is listed as it now stands.
    services.putServiceDescription(1, stream_of("urn:example:tv-again"));
    EXPECT_EQ(lists(), std::pair(listed{{1, "urn:example:tv-again", 1100, 1200, none},
                                        {2, "urn:example:news", 1300, 1400, {"a", "b"}},
                                        {9, "urn:example:kept", 0, 0, none}},
                                 listed{}));

    services.replaceServiceMap({{7, service_of("urn:example:only")}});
    EXPECT_EQ(lists(),
              std::pair(listed{{9, "urn:example:kept", 0, 0, none}}, listed{{7, "urn:example:only", 0, 0, none}}));
}

TEST_F(database_held_lookup, the_list_of_streams_costs_the_streams_and_not_the_file_services_held_beside_them)
{
    sd_service_map_holder& services = database->getServiceMapRef();
    services.putServiceDescription(1, stream_of("urn:example:tv"));
    scheduler->service_info[1] = {10, 20, {}};
    const auto hold_file_services = [&](std::int32_t upto) {
        for (std::int32_t handle = static_cast<std::int32_t>(scheduler->service_info.size()) + 1; handle <= upto;
             ++handle) {
            services.putServiceDescription(handle, service_of("urn:example:f" + std::to_string(handle)));
            FSSServiceInfo& files = scheduler->service_info[handle];
            for (int file = 0; file < 16; ++file)
                files.fileUriSet.insert("http://example.com/a/long/path/to/file/" + std::to_string(file));
        }
    };
    const auto seconds_of_lists = [&] {
        const double start = thread_seconds();
        for (int round = 0; round < 200; ++round) {
            sd_service_list streams;
            database->get_dash_services(streams);
            EXPECT_EQ(streams.size(), 1u);
        }
        return thread_seconds() - start;
    };
    hold_file_services(512);
    const double few = seconds_of_lists();
    hold_file_services(2'048);
    const double many = seconds_of_lists();
    EXPECT_EQ(scheduler->whole_info_reads, 0u) << "the schedule of every service was gathered";
    // Were the file services gathered, four times as many would cost about four times as much.
    EXPECT_LT(many, 2 * few + 0.005) << few << " s beside 512 file services, " << many << " s beside 2,048";
}

sd_serviceDescription in_areas(const std::string& id, std::set<std::uint32_t> areas, bool stream,
                               std::uint64_t tmgi = 0)
{
    sd_serviceDescription service = stream ? stream_of(id) : service_of(id);
    service._SAIdSet = std::move(areas);
    if (tmgi != 0)
        service._TMGISet = {tmgi};
    return service;
}

TEST_F(database_held_lookup, the_services_of_areas_follow_every_change_and_cost_what_is_found_among_many_areas)
{
    sd_service_map_holder& services = database->getServiceMapRef();
    const auto handles = [&](const std::list<std::uint32_t>& sais, std::int32_t type) {
        std::set<std::uint32_t> found;
        database->getServiceHandleSet(sais, found, type);
        return std::vector<std::uint32_t>(found.begin(), found.end());
    };
    const auto tmgis = [&](const std::list<std::uint32_t>& sais) {
        std::set<std::uint64_t> found;
        database->getTMGISet(sais, found);
        return std::vector<std::uint64_t>(found.begin(), found.end());
    };
    constexpr std::int32_t any_type = 2;
    using uints = std::vector<std::uint32_t>;
    using tmgi_list = std::vector<std::uint64_t>;
    // A service that names no area is offered in every area, but has no TMGI of an area.
    services.putServiceDescription(1, in_areas("urn:example:a", {10, 11}, true, 71));
    services.putServiceDescription(2, in_areas("urn:example:b", {11}, false, 72));
    services.putServiceDescription(3, in_areas("urn:example:c", {}, true, 73));
    services.putServiceDescription(4, in_areas("urn:example:d", {}, false, 74));
    struct asked
    {
        std::list<std::uint32_t> sais;
        std::int32_t type;
        uints expected;
    };
    const std::vector<asked> cases{
        {{10}, SD_STREAMING_SERVICE, {1, 3}},
        {{10}, SD_FILE_DELIVERY_SERVICE, {4}},
        {{11}, any_type, {1, 2, 3, 4}},
        {{12}, any_type, {3, 4}},
        {std::list<std::uint32_t>{}, any_type, uints{}},
        {{10, 11}, SD_STREAMING_SERVICE, {1, 3}},
    };
    for (const auto& [sais, type, expected] : cases)
        EXPECT_EQ(handles(sais, type), expected) << sais.size() << " areas, type " << type;
    EXPECT_EQ(tmgis({11, 10}), (tmgi_list{71, 72}));
    EXPECT_EQ(tmgis({12}), tmgi_list{});

    // A service that moves to another area and becomes a stream, one removed, and all replaced.
    services.putServiceDescription(2, in_areas("urn:example:b", {12}, true, 72));
    EXPECT_EQ(handles({11}, SD_FILE_DELIVERY_SERVICE), uints{4});
    EXPECT_EQ(tmgis({12}), tmgi_list{72});
    // The same area, a new record: the query reads the new one.
    services.putServiceDescription(2, in_areas("urn:example:b", {12}, true, 76));
    EXPECT_EQ(tmgis({12}), tmgi_list{76});
    services.putServiceDescription(2, in_areas("urn:example:b", {12}, true, 72));
    EXPECT_EQ(handles({12}, SD_STREAMING_SERVICE), (uints{2, 3}));
    services.erase(1);
    EXPECT_EQ(handles({10}, SD_STREAMING_SERVICE), uints{3});
    EXPECT_EQ(tmgis({10, 11, 12}), tmgi_list{72});
    services.replaceServiceMap({{5, in_areas("urn:example:e", {10}, false, 75)}});
    EXPECT_EQ(handles({10, 12}, any_type), uints{5});
    EXPECT_EQ(tmgis({10}), tmgi_list{75});

    // Each stream in an area of its own, as each group of many names its own: a query of one area costs what it finds.
    const auto seconds_of_queries = [&](std::int32_t count) {
        sd_service_map held;
        for (std::int32_t handle = 1; handle <= count; ++handle)
            held.emplace(handle, in_areas("urn:example:s" + std::to_string(handle),
                                          {static_cast<std::uint32_t>(handle + 1'000)}, true));
        services.replaceServiceMap(std::move(held));
        std::size_t wrong = 0;
        const double start = thread_seconds();
        for (std::int32_t round = 0; round < 2'000; ++round) {
            const auto handle = static_cast<std::uint32_t>(round % count + 1);
            wrong += handles({handle + 1'000}, SD_STREAMING_SERVICE) != uints{handle};
        }
        const double seconds = thread_seconds() - start;
        EXPECT_EQ(wrong, 0u);
        return seconds;
    };
    const double few = seconds_of_queries(512);
    const double many = seconds_of_queries(8'192);
    // Were every service walked for each query, 16 times as many would cost some 16 times as much.
    EXPECT_LT(many, 3 * few + 0.005) << few << " s among 512 services, " << many << " s among 8,192";
}

/// What the queries by areas answer: the TMGIs, the frequencies and the handles of each type selector.
using area_answers = std::tuple<std::set<std::uint64_t>, std::set<std::uint32_t>, std::vector<std::set<std::uint32_t>>>;

constexpr std::int32_t type_selectors[] = {SD_STREAMING_SERVICE, SD_FILE_DELIVERY_SERVICE, 2};

area_answers asked(const sd_serviceDescriptionDatabase& database, const std::list<std::uint32_t>& sais)
{
    area_answers answers;
    auto& [tmgis, frequencies, handles] = answers;
    database.getTMGISet(sais, tmgis);
    database.getRadioFrequencySet(sais, frequencies);
    for (const std::int32_t type : type_selectors)
        database.getServiceHandleSet(sais, handles.emplace_back(), type);
    return answers;
}

/// The same answers from a walk of every service, area by area.
area_answers walked(const sd_service_map& services, const std::list<std::uint32_t>& sais)
{
    area_answers answers;
    auto& [tmgis, frequencies, handles] = answers;
    handles.resize(std::size(type_selectors));
    for (const std::uint32_t sai : sais) {
        for (const auto& [handle, service] : services) {
            if (service.isSAIdPresent(sai)) {
                tmgis.insert(service._TMGISet.begin(), service._TMGISet.end());
                frequencies.insert(service._radioFrequencySet.begin(), service._radioFrequencySet.end());
            }
            if (!service.isSAIdPresent(sai) && !service._SAIdSet.empty())
                continue;
            for (std::size_t n = 0; n < std::size(type_selectors); ++n) {
                if (type_selectors[n] == 2 || type_selectors[n] == service.getServiceType())
                    handles[n].insert(static_cast<std::uint32_t>(handle));
            }
        }
    }
    return answers;
}

std::string shown(const area_answers& answers)
{
    std::string text;
    const auto list = [&](const char* name, const auto& values) {
        text += name;
        for (const auto value : values)
            text += " " + std::to_string(value);
        text += ";";
    };
    list(" tmgis", std::get<0>(answers));
    list(" frequencies", std::get<1>(answers));
    for (const auto& handles : std::get<2>(answers))
        list(" handles", handles);
    return text;
}

TEST_F(database_held_lookup, the_queries_by_areas_answer_as_a_walk_of_every_service_after_each_change_of_a_record)
{
    sd_service_map_holder& services = database->getServiceMapRef();
    const auto made = [](std::int32_t handle, std::set<std::uint32_t> areas, bool stream, std::uint64_t tmgi,
                         std::uint32_t frequency = 0) {
        sd_serviceDescription service =
            in_areas("urn:example:s" + std::to_string(handle), std::move(areas), stream, tmgi);
        if (frequency != 0)
            service._radioFrequencySet = {frequency, frequency + 1};
        return service;
    };
    const auto put = [&](std::int32_t handle, std::set<std::uint32_t> areas, bool stream, std::uint64_t tmgi,
                         std::uint32_t frequency = 0) {
        services.putServiceDescription(handle, made(handle, std::move(areas), stream, tmgi, frequency));
    };
    const auto shared = [&](std::int32_t handle, std::set<std::uint32_t> areas, bool stream, std::uint64_t tmgi) {
        return std::make_shared<const sd_serviceDescription>(made(handle, std::move(areas), stream, tmgi, 3'000));
    };
    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"services of both types, in areas shared and in none",
         [&] {
             put(1, {1, 2}, true, 101, 2'000);
             put(2, {1}, false, 102, 2'010);
             put(3, {2, 3}, true, 103);
             put(4, {3}, true, 104, 2'030);
             put(5, {}, false, 105, 2'040);
             put(6, {}, true, 106);
         }},
        // More than the queries read ahead, some with nothing to read.
        {"a block of many in one area",
         [&] {
             for (std::int32_t handle = 10; handle < 50; ++handle)
                 put(handle, {4}, handle % 3 == 0, handle % 2 == 0 ? 0 : 1'000 + handle, handle % 5 == 0 ? 0 : 4'000);
         }},
        {"a new record of the same type and areas", [&] { put(2, {1}, false, 202, 2'210); }},
        {"the first of a block removed: the last takes its place", [&] { services.erase(10); }},
        {"the entry that moved given a new record", [&] { put(49, {4}, false, 249, 2'490); }},
        {"the entry that moved removed, then one in the middle and the new last",
         [&] {
             services.erase(49);
             services.erase(25);
             services.erase(48);
         }},
        {"a service that moves to other areas",
         [&] {
             put(3, {3, 5}, true, 303);
         }},
        // The values of a block lie apart from its entries: a record with more or fewer of them than before moves
        // them, and those left behind are closed up once they are many.
        {"records of the same areas with more TMGIs, and with fewer frequencies",
         [&] {
             sd_serviceDescription more = made(2, {1}, false, 202, 2'210);
             more._TMGISet = {212, 213, 214};
             services.putServiceDescription(2, more);
             sd_serviceDescription fewer = made(20, {4}, true, 1'020);
             fewer._radioFrequencySet = {4'020};
             services.putServiceDescription(20, fewer);
         }},
        {"many changes of the values of a block, then removals",
         [&] {
             for (std::uint32_t round = 0; round < 12; ++round) {
                 for (const std::int32_t handle : {21, 27, 33}) {
                     sd_serviceDescription service = made(handle, {4}, false, 0);
                     for (std::uint32_t n = 0; n <= (round + static_cast<std::uint32_t>(handle)) % 4; ++n) {
                         service._TMGISet.insert(10'000 + 100 * static_cast<std::uint64_t>(handle) + round + n);
                         service._radioFrequencySet.insert(5'000 + round * 10 + n);
                     }
                     services.putServiceDescription(handle, service);
                 }
             }
             services.erase(27);
             services.erase(13);
         }},
        {"a stream that becomes a file service in the same areas", [&] { put(4, {3}, false, 404, 2'430); }},
        {"a service that names no area any more, and one that names one now",
         [&] {
             put(1, {}, true, 501);
             put(6, {2}, true, 506, 2'060);
         }},
        {"a service removed and stored again under its handle in other areas",
         [&] {
             services.erase(2);
             put(2, {2, 4}, true, 602, 2'620);
         }},
        {"a batch of new records among those held",
         [&] {
             sd_service_map_holder::record_map batch;
             batch.emplace(3, shared(3, {3, 5}, true, 703));
             batch.emplace(4, shared(4, {1}, true, 704));
             batch.emplace(11, services.find_record(11));
             batch.emplace(60, shared(60, {1, 4}, false, 760));
             batch.emplace(61, shared(61, {}, true, 761));
             services.putRecords(std::move(batch));
         }},
        {"every record replaced, some with the same areas and some not",
         [&] {
             sd_service_map all = records();
             all.erase(12);
             all.erase(60);
             for (auto& [handle, service] : all)
                 service._TMGISet = {static_cast<std::uint64_t>(8'000 + handle)};
             all.at(11)._SAIdSet = {5};
             all.emplace(70, made(70, {4, 5}, true, 870, 2'700));
             services.replaceServiceMap(std::move(all));
         }},
        {"the services cleared", [&] { services.replaceServiceMap({}); }},
        {"the services stored again",
         [&] {
             put(1, {1, 2}, true, 901, 2'000);
             put(2, {1}, false, 902);
             put(3, {}, false, 903);
         }},
    };
    const std::vector<std::list<std::uint32_t>> queries{{},  {1},    {2},    {3},    {4},         {5},
                                                        {9}, {1, 2}, {2, 2}, {4, 1}, {5, 3, 1, 4}};
    for (const auto& [change, make] : changes) {
        make();
        const sd_service_map held = records();
        for (const auto& sais : queries) {
            const std::string named = "after " + std::string(change) + ", " + std::to_string(sais.size()) +
                                      " areas from " +
                                      (sais.empty() ? std::string("none") : std::to_string(sais.front()));
            EXPECT_EQ(shown(asked(*database, sais)), shown(walked(held, sais))) << named;
        }
    }
}

TEST_F(database_held_lookup, the_queries_by_areas_answer_as_a_walk_of_every_service_through_announcements_and_starts)
{
    service tv = dash_service("tv", 1), news = file_service("news", 2), maps = file_service("maps", 3);
    tv.service_areas = {1, 2};
    tv.frequencies = {100};
    news.service_areas = {2};
    news.frequencies = {200, 201};
    maps.service_areas = {3};
    maps.frequencies = {300};
    const auto answers_as_walked = [&](const std::string& after) {
        const sd_service_map held = records();
        for (const std::list<std::uint32_t>& sais : std::vector<std::list<std::uint32_t>>{{1}, {2}, {3}, {3, 2, 1}})
            EXPECT_EQ(shown(asked(*database, sais)), shown(walked(held, sais))) << "after " << after;
    };
    ASSERT_TRUE(announce({tv, news, maps}));
    answers_as_walked("the first announcement");
    // Each store after the first reads the records anew.
    ASSERT_EQ(restart(), sd_serviceDescriptionDatabase::load_ok);
    answers_as_walked("a start");
    ++news.version;
    news.session.tmgis = {22};
    ++maps.version;
    maps.service_areas = {1};
    ASSERT_TRUE(announce({tv, news, maps}));
    answers_as_walked("an announcement that changes a service's TMGI and another's areas");
    database->removeServiceFromDatabase(1);
    ASSERT_TRUE(database->persistToServiceDescriptionDatabasePersistFile());
    answers_as_walked("a removal");
    ASSERT_EQ(restart(), sd_serviceDescriptionDatabase::load_ok);
    answers_as_walked("a start after the removal");
    EXPECT_EQ(shown(asked(*database, {1})), " tmgis 3; frequencies 300; handles; handles 3; handles 3;");
}

// Random changes of the records, of every kind the holder takes, and after each the queries by areas answer as a walk
// of the records: the values of a block follow each record, whether they are written in place, moved or closed up.
TEST_F(database_held_lookup, the_queries_by_areas_answer_as_a_walk_of_the_records_over_random_changes)
{
    sd_service_map_holder& services = database->getServiceMapRef();
    std::mt19937 random(20'270'104);
    const auto below = [&](std::uint32_t bound) { return static_cast<std::uint32_t>(random() % bound); };
    // A record of random areas and type, or of those of `like`.
    const auto made = [&](std::int32_t handle, const sd_serviceDescription* like = nullptr) {
        std::set<std::uint32_t> areas;
        for (std::uint32_t n = below(6); n > 0; --n)
            areas.insert(1 + below(6));
        const bool stream = below(2) == 0;
        sd_serviceDescription service =
            in_areas("urn:example:r" + std::to_string(handle), like ? like->_SAIdSet : std::move(areas),
                     like ? like->getServiceType() == SD_STREAMING_SERVICE : stream);
        // Now and then one of several areas whose values, counted once an area, lie a few either side of 1,024:
        // its blocks read it from its record above, and copy its values at or below.
        const std::size_t areas_named = service._SAIdSet.size();
        if (areas_named > 1 && below(3) == 0) {
            for (std::uint64_t tmgi = 0; tmgi < 1'024 / areas_named - 3 + below(6); ++tmgi)
                service._TMGISet.insert(1'000 * static_cast<std::uint64_t>(handle) + tmgi);
        } else {
            for (std::uint32_t n = below(5); n > 0; --n)
                service._TMGISet.insert(1'000 * static_cast<std::uint64_t>(handle) + below(8));
        }
        for (std::uint32_t n = below(4); n > 0; --n)
            service._radioFrequencySet.insert(100 * static_cast<std::uint32_t>(handle) + below(6));
        return service;
    };
    // The same areas and type as the record held, with values drawn afresh: a record that crosses the line, either
    // way, keeps its entries in its blocks.
    const auto remade = [&](std::int32_t handle) { return made(handle, services.find_record(handle).get()); };
    const auto some_handle = [&] { return static_cast<std::int32_t>(1 + below(30)); };
    const std::vector<std::list<std::uint32_t>> queries{{1}, {2}, {3}, {4}, {5}, {6}, {7}, {1, 4}, {6, 2, 3, 5}};
    // Each query logs every value it answers.
    log.set_level(log_tag::ozu_sd, csw::logging::level::error);
    for (int step = 0; step < 800; ++step) {
        const std::uint32_t kind = below(20);
        std::string change;
        if (kind < 8) {
            const std::int32_t handle = some_handle();
            change = "a record put under " + std::to_string(handle);
            services.putServiceDescription(handle, made(handle));
        } else if (kind < 12) {
            const std::int32_t handle = some_handle();
            change = "a record of the same areas put under " + std::to_string(handle);
            services.putServiceDescription(handle, remade(handle));
        } else if (kind < 16) {
            const std::int32_t handle = some_handle();
            change = "the record of " + std::to_string(handle) + " removed";
            services.erase(handle);
        } else if (kind < 19) {
            change = "a batch of records put";
            sd_service_map_holder::record_map batch;
            for (std::uint32_t n = 1 + below(5); n > 0; --n) {
                const std::int32_t handle = some_handle();
                auto held = services.find_record(handle);
                batch[handle] =
                    held && below(3) == 0
                        ? held
                        : std::make_shared<const sd_serviceDescription>(below(2) == 0 ? made(handle) : remade(handle));
            }
            services.putRecords(std::move(batch));
        } else {
            change = "every record replaced";
            sd_service_map all = records();
            for (auto& [handle, service] : all) {
                if (below(2) == 0)
                    service = below(2) == 0 ? made(handle) : remade(handle);
            }
            services.replaceServiceMap(std::move(all));
        }
        const sd_service_map held = records();
        for (const auto& sais : queries) {
            ASSERT_EQ(shown(asked(*database, sais)), shown(walked(held, sais)))
                << "step " << step << ", after " << change << ", areas from " << sais.front();
        }
    }
}

TEST_F(database_held_lookup, a_query_of_every_area_of_a_service_of_many_areas_reads_its_tmgis_once)
{
    sd_serviceDescription wide = service_of("urn:example:wide");
    std::list<std::uint32_t> every;
    for (std::uint32_t area = 1; area <= 2'000; ++area) {
        wide._SAIdSet.insert(area);
        every.push_back(area);
    }
    for (std::uint64_t tmgi = 1; tmgi <= 4'096; ++tmgi)
        wide._TMGISet.insert(tmgi << 8);
    database->getServiceMapRef().putServiceDescription(7, wide);
    log.set_level(log_tag::ozu_sd, csw::logging::level::error);
    const auto seconds_of = [&](const std::list<std::uint32_t>& areas) {
        const double start = thread_seconds();
        std::set<std::uint64_t> tmgis;
        database->getTMGISet(areas, tmgis);
        const double seconds = thread_seconds() - start;
        EXPECT_EQ(tmgis, wide._TMGISet);
        return seconds;
    };
    const double one = seconds_of({1'000});
    const double all = seconds_of(every);
    // Once an area it would be 2,000 times the TMGIs; once, the TMGIs and a look-up an area.
    EXPECT_LT(all, 10 * one + 0.01) << all << " s for every area, " << one << " s for one";
}

/// Each service of a type as its summary tells it: handle, record, validity and id.
using summarised =
    std::vector<std::tuple<std::int32_t, const sd_serviceDescription*, std::uint64_t, std::uint64_t, std::string>>;

summarised summaries_of_type(const sd_service_map_holder& services, sd_service_type type)
{
    summarised out;
    services.for_each_summary_of_type(type, [&](std::int32_t handle, const sd_service_map_holder::service_summary& s) {
        EXPECT_EQ(s.type, type) << handle;
        out.emplace_back(handle, s.record.get(), s.validFrom, s.validUntil, s.serviceId);
    });
    return out;
}

summarised records_of_type(const sd_service_map_holder& services, sd_service_type type)
{
    summarised out;
    services.for_each([&](std::int32_t handle, const sd_serviceDescription& service) {
        if (service.getServiceType() == type)
            out.emplace_back(handle, &service, service._validFrom, service._validUntil, service._serviceId);
    });
    return out;
}

TEST(database_held_summaries, the_summaries_of_a_type_hold_the_records_of_the_map_through_random_changes)
{
    sd_service_map_holder services;
    std::mt19937 random(45);
    const auto made = [&](std::int32_t handle) {
        sd_serviceDescription service = random() % 2 ? stream_of("") : service_of("");
        service._serviceId = "urn:example:s" + std::to_string(handle) + (random() % 3 ? "" : "-renamed");
        service._validFrom = random() % 4;
        service._validUntil = random() % 3 ? sd_end_of_time : 10 + random() % 4;
        return service;
    };
    const auto any_handle = [&] { return static_cast<std::int32_t>(1 + random() % 48); };
    for (int step = 0; step < 3'000; ++step) {
        const auto kind = random() % 20;
        if (kind < 8) {
            const std::int32_t handle = any_handle();
            services.putServiceDescription(handle, made(handle));
        } else if (kind < 14) {
            services.erase(any_handle());
        } else if (kind < 19) {
            // Some held, some new, some the very record held.
            sd_service_map_holder::record_map put;
            for (auto n = random() % 5; n > 0; --n) {
                const std::int32_t handle = any_handle();
                const auto held = services.find_record(handle);
                put[handle] =
                    held && random() % 3 == 0 ? held : std::make_shared<const sd_serviceDescription>(made(handle));
            }
            services.putRecords(std::move(put));
        } else if (random() % 2) {
            // A run of removals, enough that the places they mark are closed up.
            for (std::int32_t handle = any_handle(), last = handle + 16; handle < last; ++handle)
                services.erase(handle);
        } else {
            // A reload: some stay, some go, some change.
            sd_service_map all;
            services.for_each([&](std::int32_t handle, const sd_serviceDescription& service) {
                if (random() % 4 != 0)
                    all.emplace(handle, random() % 2 ? service : made(handle));
            });
            if (random() % 4 == 0)
                all.clear();
            services.replaceServiceMap(std::move(all));
        }
        for (const auto type : {SD_STREAMING_SERVICE, SD_FILE_DELIVERY_SERVICE})
            ASSERT_EQ(summaries_of_type(services, type), records_of_type(services, type)) << "step " << step;
    }
}

} // namespace
} // namespace ozu::test
