#include "foundation/common/csw/logging/log_tags.h"
#include "services/bc_dash_gateway/store/dash_unicast_fallback.h"
#include "tests/services/bc_dash_gateway/store/store_fixture.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/log_gate.h"
#include "tests/support/foundation/thread_time.h"
#include "tests/support/foundation/wait_until.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
namespace file = csw::base::file;

constexpr char segment[] = "service_7/cdn.example:8080/live/seg_5.m4s";
constexpr char origin_url[] = "http://cdn.example:8080/live/seg_5.m4s";

class unicast_fallback_test : public dash_store_test
{
protected:
    unicast_fallback_test() { store.setUnicastOrigins(7, {"cdn.example:8080"}); }

    /// Opens `uri`, which the store lacks, answers its fetch, if one is made, with `status` and `body`, and reads
    /// what the open gives.
    /// What happens while the fetch waits is `meanwhile`.
    std::optional<std::string> miss(const std::string& uri, std::uint32_t status = 200,
                                    const std::string& body = "fetched", const std::function<void()>& meanwhile = {})
    {
        auto opened = std::async(std::launch::async, [this, uri] { return fetch(uri); });
        EXPECT_TRUE(
            wait_until([&] { return http->pending() > 0 || opened.wait_for(0s) == std::future_status::ready; }));
        if (http->pending() > 0 && meanwhile)
            meanwhile();
        if (http->pending() > 0)
            http->answer(status, body);
        return opened.get();
    }

    /// Has the service's MPD move to another origin, and that MPD served, just as the fallback stores its fetch of
    /// `uri`: the fetched body is taken back at once.
    void take_back_when_stored(const std::string& uri)
    {
        const auto tester = std::this_thread::get_id();
        store.set_store_hook([this, uri, tester](const std::string& stored) {
            if (stored != uri || std::this_thread::get_id() == tester)
                return;
            store.setUnicastOrigins(7, {"elsewhere.example"});
            store.listedSegmentsServed(7);
        });
    }

    /// Stores a checked copy of `uri` that the gateway wrote, changes it from outside and asks for it, which drops it.
    void drop_checked_copy(const std::string& uri)
    {
        const std::string path = storage.path("init-copy");
        write_file(path, "the init segment, as the gateway wrote it");
        ddf_file_info copy(path, false);
        copy.service = 7;
        copy.keep = true;
        copy.checked = true;
        store.addFileToStore(uri, copy);
        write_file(path, "changed");
        EXPECT_EQ(fetch(uri), std::nullopt);
    }
};

TEST_F(unicast_fallback_test, fetches_as_the_service_the_coverage_and_the_setting_allow)
{
    struct scenario
    {
        const char* name;
        std::optional<bool> unicast_allowed;
        bool out_of_coverage;
        std::uint32_t setting;
        bool fetched;
    };
    const scenario scenarios[] = {
        {"release 12, setting 0", true, false, 0, true},
        {"release 12, out of coverage", true, true, 0, true},
        {"release 9, setting 0", false, false, 0, false},
        {"release 9, setting 2", false, false, 2, true},
        {"release 9, setting 3", false, false, 3, false},
        {"release 9, out of coverage", false, true, 2, false},
        {"unknown service, setting 2", std::nullopt, false, 2, true},
        {"unknown service, out of coverage", std::nullopt, true, 2, false},
    };
    std::uint32_t service = 20;
    for (const scenario& s : scenarios) {
        ++service;
        gateway.run(service);
        store.setUnicastOrigins(service, {"cdn.example:8080"});
        if (s.unicast_allowed)
            store.setServiceInBroadcast(service, *s.unicast_allowed);
        store.setBroadcastCoverage(s.out_of_coverage);
        params.setUnicastFetchForDASH(s.setting);
        const std::size_t before = http->requests().size();
        const std::string uri = "service_" + std::to_string(service) + "/cdn.example:8080/live/seg.m4s";

        const auto content = miss(uri);

        EXPECT_EQ(http->requests().size() - before, s.fetched ? 1u : 0u) << s.name;
        EXPECT_EQ(content, s.fetched ? std::optional<std::string>("fetched") : std::nullopt) << s.name;
    }
}

TEST_F(unicast_fallback_test, a_fetched_segment_is_stored_and_served_again_without_a_fetch)
{
    params.setUnicastFetchForDASH(2);
    ASSERT_EQ(miss(segment), "fetched");
    const auto request = http->last();
    EXPECT_EQ(request.url, origin_url);
    EXPECT_FALSE(request.storeInFile);
    EXPECT_EQ(request.connectionTimeout, 2000u);
    EXPECT_EQ(request.dataTimeout, 2000u);

    EXPECT_EQ(fetch(segment), "fetched");
    EXPECT_EQ(http->requests().size(), 1u);
    const std::string location = store.getLocationForUri(segment);
    EXPECT_EQ(location, file::map_path("temp_" + std::to_string(request.messageId), file::MOUNT_RAM));
}

TEST_F(unicast_fallback_test, a_stop_during_the_fetch_hands_out_no_handle_of_the_stopped_service)
{
    params.setUnicastFetchForDASH(2);
    const auto content = miss(segment, 200, "fetched", [this] {
        gateway.stop(7);
        store.storage_cleanup_onstopservice(7);
    });
    EXPECT_EQ(content, std::nullopt);
    EXPECT_FALSE(store.is_open(store.getLocationForUri(segment)));
}

TEST_F(unicast_fallback_test, a_store_takes_the_bodies_it_fetched_with_it)
{
    params.setUnicastFetchForDASH(2);
    std::string left;
    {
        ddf_file_store other{&manager, loop, &reports};
        other.init();
        other.createHttpClientCallback(&gateway);
        other.setUnicastOrigins(7, {"cdn.example:8080"});
        std::uint64_t handle = 0;
        auto opened = std::async(std::launch::async, [&] { return other.DDF_fopen(segment, &handle); });
        ASSERT_TRUE(wait_until([&] { return http->pending() > 0; }));
        http->answer(200, "fetched");
        ASSERT_EQ(opened.get(), 1u);
        EXPECT_EQ(other.DDF_fclose(handle), 1u);
        left = other.getLocationForUri(segment);
        ASSERT_TRUE(exists(left));
    }
    EXPECT_FALSE(exists(left)) << "a store made later in this process could not fetch under the same id";
    EXPECT_EQ(store.getLocationForUri(segment), "") << "each store knows only its own entries";
}

// The middleware stops while players still hold handles: of a segment that came over the air, of a fetched body, and of
// one taken back as a stop crossed its fetch. A start after it in this process finds the in-memory storage as a fresh
// process does, with none of those files left.
TEST_F(unicast_fallback_test, a_store_gone_with_handles_still_open_leaves_nothing_in_memory_for_the_next_start)
{
    params.setUnicastFetchForDASH(2);
    const std::string root = file::map_path("DashRoot/", file::MOUNT_RAM);
    std::vector<std::string> left;
    {
        ddf_file_store other{&manager, loop, &reports};
        other.init();
        other.createHttpClientCallback(&gateway);
        other.setUnicastOrigins(7, {"cdn.example:8080"});
        ddf_file_info aired(stored_file("aired.m4s", "came over the air"), false);
        aired.service = 7;
        other.addFileToStore("service_7/h/aired.m4s", aired);
        std::uint64_t handle = 0;
        ASSERT_EQ(other.DDF_fopen("service_7/h/aired.m4s", &handle), 1u);
        left.push_back(aired.location);
        for (const char* uri : {segment, "service_7/cdn.example:8080/live/seg_6.m4s"}) {
            auto opened = std::async(std::launch::async, [&] { return other.DDF_fopen(uri, &handle); });
            ASSERT_TRUE(wait_until([&] { return http->pending() > 0; }));
            http->answer(200, "fetched");
            ASSERT_EQ(opened.get(), 1u);
            left.push_back(other.getLocationForUri(uri));
        }
        other.withdraw_fetched("service_7/cdn.example:8080/live/seg_6.m4s", left.back());
        ASSERT_TRUE(exists(left.back())) << "a player still reads it";
        other.shutdown();
        other.reset();
    }
    ddf_file_store next{&manager, loop, &reports};
    next.init();
    for (const std::string& path : left)
        EXPECT_FALSE(exists(path)) << path;
    std::vector<std::string> held;
    ASSERT_TRUE(file::list_directory_recursive(root, held));
    EXPECT_EQ(held, std::vector<std::string>{next.utc_time_file_path()});
}

// A copy that the gateway checks is dropped as changed, and the next request of it is answered by a fetch while its
// making runs: the fetched body serves the URI, so once it has had its time, a request of the URI is one for a missing
// segment and does not ask for the copy again.
TEST_F(unicast_fallback_test, a_body_fetched_for_a_dropped_copy_ends_its_asking)
{
    params.setUnicastFetchForDASH(2);
    const std::string uri = "service_7/cdn.example:8080/live/init.mp4";
    drop_checked_copy(uri);
    ASSERT_EQ(gateway.changed_copies().size(), 1u) << "told at the drop";

    EXPECT_EQ(miss(uri, 200, "the init segment, fetched"), "the init segment, fetched");
    store.making_ended(uri, true);
    clock.advance(25s);
    ASSERT_FALSE(store.location_of(uri)) << "the fetched body has had its time";
    EXPECT_EQ(miss(uri, 200, "fetched again"), "fetched again");
    EXPECT_EQ(gateway.changed_copies().size(), 1u) << "the copy that the fetched body stood for is asked for again";
}

// The body fetched for a dropped copy is taken back as soon as it is stored, since the service's new MPD no longer
// names its origin: the copy is still asked for again once its making ends.
TEST_F(unicast_fallback_test, a_fetched_body_taken_back_leaves_the_dropped_copy_asked_for)
{
    params.setUnicastFetchForDASH(2);
    const std::string uri = "service_7/cdn.example:8080/live/init.mp4";
    drop_checked_copy(uri);
    ASSERT_EQ(gateway.changed_copies().size(), 1u) << "told at the drop";

    take_back_when_stored(uri);
    EXPECT_EQ(miss(uri, 200, "the init segment, fetched"), std::nullopt) << "taken back";
    ASSERT_FALSE(store.location_of(uri));
    store.making_ended(uri, true);
    EXPECT_EQ(fetch(uri), std::nullopt);
    EXPECT_EQ(gateway.changed_copies().size(), 2u) << "the copy is asked for again";
}

TEST_F(unicast_fallback_test, a_foreign_host_is_never_contacted)
{
    params.setUnicastFetchForDASH(2);
    for (const char* uri : {"service_7/evil.example/live/seg_5.m4s", "service_7/cdn.example/live/seg_5.m4s",
                            "service_7/cdn.example:80800/x", "service_7/user@cdn.example:8080/x", "service_7/"})
        EXPECT_EQ(miss(uri), std::nullopt) << uri;
    EXPECT_EQ(http->requests().size(), 0u);
    EXPECT_EQ(miss("service_7/CDN.example:8080/live/seg_5.m4s"), "fetched") << "host names ignore case";
}

TEST_F(unicast_fallback_test, setting_one_fetches_only_within_two_segment_durations_of_the_first_miss)
{
    params.setUnicastFetchForDASH(1);
    EXPECT_EQ(miss("service_7/cdn.example:8080/a.m4s"), "fetched");
    clock.advance(4s);
    EXPECT_EQ(miss("service_7/cdn.example:8080/b.m4s"), "fetched") << "the window's end counts as within";
    clock.advance(1ms);
    EXPECT_EQ(miss("service_7/cdn.example:8080/c.m4s"), std::nullopt);
    EXPECT_EQ(http->requests().size(), 2u);

    // The gateway opens a new window when it starts the service again.
    store.resetSegmentRequestCount(7);
    EXPECT_EQ(miss("service_7/cdn.example:8080/d.m4s"), "fetched");
}

TEST_F(unicast_fallback_test, setting_one_gives_each_service_a_window_of_its_own)
{
    params.setUnicastFetchForDASH(1);
    gateway.run(8);
    store.setUnicastOrigins(8, {"cdn.example:8080"});
    EXPECT_EQ(miss("service_7/cdn.example:8080/a.m4s"), "fetched");
    clock.advance(5s);
    EXPECT_EQ(miss("service_8/cdn.example:8080/a.m4s"), "fetched") << "service 7's window is not service 8's";
    EXPECT_EQ(miss("service_7/cdn.example:8080/b.m4s"), std::nullopt);

    // A new window of one service leaves the other's as it was.
    clock.advance(5s);
    store.resetSegmentRequestCount(8);
    EXPECT_EQ(miss("service_7/cdn.example:8080/c.m4s"), std::nullopt);
    EXPECT_EQ(miss("service_8/cdn.example:8080/c.m4s"), "fetched");
    EXPECT_EQ(http->requests().size(), 3u);
}

TEST_F(unicast_fallback_test, players_that_miss_one_segment_share_its_fetch)
{
    params.setUnicastFetchForDASH(2);
    constexpr int players = 4;
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::debug);
    std::vector<std::future<std::optional<std::string>>> opened;
    for (int i = 0; i < players; ++i)
        opened.push_back(std::async(std::launch::async, [this] { return fetch(segment); }));
    ASSERT_TRUE(wait_until([&] { return http->pending() > 0; }));
    // The others wait for that fetch before the origin answers.
    EXPECT_TRUE(log.wait_for("waiting for that fetch", players - 1));
    http->answer(200, "fetched");
    for (auto& one : opened)
        EXPECT_EQ(one.get(), "fetched");
    EXPECT_EQ(http->requests().size(), 1u) << "one fetch for every player that missed the segment";

    // One whose fetch fails shares its failure at once, not after the segment duration.
    gateway.segment_duration = 60;
    const char other[] = "service_7/cdn.example:8080/live/seg_6.m4s";
    log.clear();
    std::vector<std::future<std::optional<std::string>>> failed;
    for (int i = 0; i < players; ++i)
        failed.push_back(std::async(std::launch::async, [this, other] { return fetch(other); }));
    ASSERT_TRUE(wait_until([&] { return http->pending() > 0; }));
    EXPECT_TRUE(log.wait_for("waiting for that fetch", players - 1));
    const auto start = std::chrono::steady_clock::now();
    http->answer(404);
    for (auto& one : failed)
        EXPECT_EQ(one.get(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(http->requests().size(), 2u);
}

TEST_F(unicast_fallback_test, a_segment_stored_while_its_fetch_is_silent_is_served_when_the_wait_ends)
{
    params.setUnicastFetchForDASH(2);
    gateway.segment_duration = 1;
    auto opened = std::async(std::launch::async, [this] { return fetch(segment); });
    ASSERT_TRUE(wait_until([&] { return http->pending() > 0; }));
    add_segment(segment, "broadcast");
    EXPECT_EQ(opened.get(), "broadcast");
    http->answer(200, "late");
    EXPECT_EQ(fetch(segment), "broadcast") << "the late answer replaces nothing";
}

/// What comes between the fallback's last look at a fetched answer and its store.
enum class before_the_store
{
    a_stop,
    a_broadcast_store,
};

class answer_crossing : public unicast_fallback_test, public ::testing::WithParamInterface<before_the_store>
{};

// The fallback looks at an answer and stores it as one step against another store of the segment, and looks again
// once stored: a stop that came between leaves no entry or body, and a segment that broadcast stored meanwhile stays,
// with its file, and is what the player gets.
TEST_P(answer_crossing, leaves_the_store_as_the_crossing_event_left_it)
{
    params.setUnicastFetchForDASH(2);
    std::optional<log_gate> gate(std::in_place, "UCF: the answer of", log_tag::ozu_bcdgw);
    auto opened = std::async(std::launch::async, [this] { return fetch(segment); });
    ASSERT_TRUE(wait_until([&] { return http->pending() > 0; }));
    http->answer(200, "fetched");
    const bool held = gate->closed();
    if (GetParam() == before_the_store::a_stop) {
        gateway.stop(7);
        store.storage_cleanup_onstopservice(7);
    } else {
        add_segment(segment, "broadcast");
    }
    gate.reset();
    const std::optional<std::string> content = opened.get();
    EXPECT_TRUE(held) << "the fetch never came to its store";
    const std::string body = file::map_path("temp_" + std::to_string(http->last().messageId), file::MOUNT_RAM);
    EXPECT_FALSE(exists(body)) << "the fetched body is left";
    if (GetParam() == before_the_store::a_stop) {
        EXPECT_EQ(content, std::nullopt);
        EXPECT_EQ(store.getLocationForUri(segment), "");
        return;
    }
    EXPECT_EQ(content, "broadcast");
    EXPECT_EQ(fetch(segment), "broadcast");
}

INSTANTIATE_TEST_SUITE_P(crossings, answer_crossing,
                         ::testing::Values(before_the_store::a_stop, before_the_store::a_broadcast_store));

// What stands under the URI as the fallback comes to open the body that it has just stored: the log says what the open
// met, and only a body that its entry still names and that will not open is a file that cannot be opened.
enum class before_the_open
{
    broadcast_stored,
    entry_taken_back,
    body_removed,
};

class body_open : public unicast_fallback_test, public ::testing::WithParamInterface<before_the_open>
{};

TEST_P(body_open, the_log_says_what_the_open_met)
{
    params.setUnicastFetchForDASH(2);
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::info);
    std::optional<log_gate> gate(std::in_place, "UCF: Opening file ", log_tag::ozu_bcdgw, true);
    auto opened = std::async(std::launch::async, [this] { return fetch(segment); });
    ASSERT_TRUE(wait_until([&] { return http->pending() > 0; }));
    http->answer(200, "fetched");
    ASSERT_TRUE(gate->closed());
    const std::string body = store.getLocationForUri(segment);
    switch (GetParam()) {
    case before_the_open::broadcast_stored:
        add_segment(segment, "broadcast");
        break;
    case before_the_open::entry_taken_back:
        store.withdraw_fetched(segment, body);
        break;
    case before_the_open::body_removed:
        file::remove(body);
        break;
    }
    gate.reset();
    const std::optional<std::string> served = opened.get();
    const bool unopenable = GetParam() == before_the_open::body_removed;
    EXPECT_EQ(log.count("UCF: Cannot open file"), unopenable ? 1u : 0u);
    switch (GetParam()) {
    case before_the_open::broadcast_stored:
        EXPECT_EQ(served, "broadcast");
        EXPECT_TRUE(log.contains("in place of the fetched body"));
        break;
    case before_the_open::entry_taken_back:
        EXPECT_EQ(served, std::nullopt);
        EXPECT_TRUE(log.contains("left the store before it was opened"));
        break;
    case before_the_open::body_removed:
        EXPECT_EQ(served, std::nullopt);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(meetings, body_open,
                         ::testing::Values(before_the_open::broadcast_stored, before_the_open::entry_taken_back,
                                           before_the_open::body_removed));

// Broadcast stores a segment just as the fallback opens the body that it fetched for it, before the open or while it
// runs: the player gets one of the two, and the body goes, also from the in-memory storage, which refuses to remove a
// file that is still open. Each round moves the store a little later against the open.
TEST_F(unicast_fallback_test,
       a_broadcast_store_crossing_the_open_of_a_fetched_body_serves_the_segment_and_leaves_no_body)
{
    params.setUnicastFetchForDASH(2);
    int left = 0;
    int refused = 0;
    constexpr int rounds = 300;
    for (int round = 0; round < rounds; ++round) {
        const std::string uri = "service_7/cdn.example:8080/live/race_" + std::to_string(round) + ".m4s";
        std::optional<log_gate> gate(std::in_place, "UCF: Opening file ", log_tag::ozu_bcdgw);
        auto opened = std::async(std::launch::async, [this, uri] { return fetch(uri); });
        ASSERT_TRUE(wait_until([&] { return http->pending() > 0; }));
        http->answer(200, "fetched");
        ASSERT_TRUE(gate->closed());
        const std::string body = store.getLocationForUri(uri.c_str());
        std::atomic<bool> go{false};
        std::thread storing([&] {
            while (!go) {
            }
            for (volatile int spin = 0; spin < round % 50 * 20; ++spin) {
            }
            add_segment(uri, "broadcast");
        });
        go = true;
        gate.reset();
        storing.join();
        const std::optional<std::string> content = opened.get();
        if (!content)
            ++refused;
        else
            EXPECT_TRUE(content == "fetched" || content == "broadcast") << *content;
        loop->run();
        if (exists(body))
            ++left;
    }
    EXPECT_EQ(left, 0) << "of " << rounds << " fetched bodies stay";
    EXPECT_EQ(refused, 0) << "of " << rounds << " players got nothing";
}

TEST_F(unicast_fallback_test, an_origin_error_fails_at_once_and_silence_after_one_segment_duration)
{
    params.setUnicastFetchForDASH(2);
    gateway.segment_duration = 60;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(miss(segment, 404), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "a 404 does not wait for the segment duration";
    EXPECT_EQ(store.getLocationForUri(segment), "");

    gateway.segment_duration = 1;
    std::uint64_t handle = 7;
    EXPECT_EQ(store.DDF_fopen("service_7/cdn.example:8080/silent.m4s", &handle), 0u);
    EXPECT_EQ(handle, 0u);
    ASSERT_EQ(http->pending(), 1u);

    // The answer that comes too late is dropped with its file.
    const std::uint32_t late = http->last().messageId;
    http->answer(200, "late");
    EXPECT_FALSE(exists(file::map_path("temp_" + std::to_string(late), file::MOUNT_RAM)));
    EXPECT_EQ(store.getLocationForUri("service_7/cdn.example:8080/silent.m4s"), "");
}

TEST_F(unicast_fallback_test, without_a_segment_duration_the_fetch_is_sent_and_the_open_fails_at_once)
{
    params.setUnicastFetchForDASH(2);
    gateway.segment_duration = 0;
    std::uint64_t handle = 0;
    EXPECT_EQ(store.DDF_fopen(segment, &handle), 0u);
    ASSERT_EQ(http->pending(), 1u);
    EXPECT_EQ(http->last().connectionTimeout, 0u);
    EXPECT_EQ(http->last().dataTimeout, 0u);
    http->answer(200, "late");
    EXPECT_EQ(store.getLocationForUri(segment), "");
}

TEST_F(unicast_fallback_test, a_body_that_cannot_be_written_fails_the_open)
{
    params.setUnicastFetchForDASH(2);
    // The in-memory file system makes only new files, and the answer's file is there already.
    const std::string path = file::map_path("temp_101", file::MOUNT_RAM);
    ASSERT_EQ(file::write_whole_file(path, "someone else's"), 0);
    EXPECT_EQ(miss(segment), std::nullopt);
    EXPECT_EQ(http->last().messageId, 101u);
    EXPECT_EQ(store.getLocationForUri(segment), "");
    std::string content;
    EXPECT_EQ(file::read_whole_file(path, content, UINT64_MAX), 0);
    EXPECT_EQ(content, "someone else's");
    // The in-memory files outlive the test: a later one's first fetch would find this one in its way.
    EXPECT_EQ(file::remove(path), 0);
}

TEST_F(unicast_fallback_test, a_request_that_never_started_fails_the_open)
{
    params.setUnicastFetchForDASH(2);
    gateway.segment_duration = 60;
    auto opened = std::async(std::launch::async, [this] { return fetch(segment); });
    ASSERT_TRUE(wait_until([&] { return http->pending() > 0; }));
    http->refuse();
    EXPECT_EQ(opened.get(), std::nullopt);
}

TEST_F(unicast_fallback_test, a_request_refused_without_a_notice_fails_the_open_at_once_and_keeps_nothing)
{
    params.setUnicastFetchForDASH(2);
    gateway.segment_duration = 10;
    http->end_requests();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(segment), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "not the segment duration";
    EXPECT_EQ(http->requests().size(), 1u);
    EXPECT_EQ(store.service_entries() - 1, 0u) << "no exchange is kept beside the origins";
}

TEST_F(unicast_fallback_test, each_answer_is_logged_with_its_request)
{
    capturing_binary_logger packets;
    params.setUnicastFetchForDASH(1);
    clock.advance(3s);
    ASSERT_EQ(miss(segment, 200), "fetched");

    const auto logged = packets.payloads(8, 1);
    ASSERT_EQ(logged.size(), 1u);
    const std::string url = origin_url;
    ASSERT_EQ(url.size(), 0x26u);
    EXPECT_EQ(hex_of(logged.front()), hex_of(std::string("\x01\x01"                 // version, sub-packet
                                                         "\x03\xf1\x53\x65\0\0\0\0" // answer seconds
                                                         "\x03\xf1\x53\x65\0\0\0\0" // request seconds
                                                         "\0"                       // two misses or fewer
                                                         "\x07\0\0\0\0\0\0\0"       // service
                                                         "\x26\0",                  // URL length
                                                         29) +
                                             url + std::string("\xc8\0\x01", 3))); // 200, first segments
}

TEST_F(unicast_fallback_test, a_failed_open_reaches_the_gateway_once_the_player_asks_for_another_segment)
{
    params.setUnicastFetchForDASH(0);
    EXPECT_EQ(miss("service_7/cdn.example:8080/u1.m4s"), std::nullopt);
    EXPECT_EQ(miss("service_7/cdn.example:8080/u1.m4s"), std::nullopt);
    EXPECT_TRUE(gateway.reported().empty());
    EXPECT_EQ(miss("service_7/cdn.example:8080/u2.m4s"), std::nullopt);
    using report = std::pair<std::string, std::uint32_t>;
    EXPECT_EQ(gateway.reported(), (std::vector<report>{{"http://cdn.example:8080/u1.m4s", 7}}));

    // A later success of the pending URL cancels its report.
    add_segment("service_7/cdn.example:8080/u2.m4s", "arrived");
    EXPECT_EQ(fetch("service_7/cdn.example:8080/u2.m4s"), "arrived");
    EXPECT_EQ(miss("service_7/cdn.example:8080/u3.m4s"), std::nullopt);
    EXPECT_EQ(gateway.reported().size(), 1u);
    // Each open, failed or not, is told to the metrics object.
    EXPECT_EQ(metrics->take(), (std::vector<std::string>{"open service_7/cdn.example:8080/u1.m4s 7 0",
                                                         "open service_7/cdn.example:8080/u1.m4s 7 0",
                                                         "open service_7/cdn.example:8080/u2.m4s 7 0",
                                                         "open service_7/cdn.example:8080/u2.m4s 7 1",
                                                         "open service_7/cdn.example:8080/u3.m4s 7 0"}));
}

TEST_F(unicast_fallback_test, the_bookkeeping_of_a_failed_open_says_what_it_finds_in_its_order)
{
    params.setUnicastFetchForDASH(0);
    EXPECT_EQ(miss("service_7/cdn.example:8080/u1.m4s"), std::nullopt);
    const capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::debug);
    EXPECT_EQ(miss("service_7/cdn.example:8080/u2.m4s"), std::nullopt);

    const std::vector<std::string> expected{
        "[DEBUG] Read service id to be 7 from URI: service_7/cdn.example:8080/u2.m4s",
        "[ERROR] Failure reported for URI: service_7/cdn.example:8080/u2.m4s and service id: 7",
        "[DEBUG] Found the URI in the map to be service_7/cdn.example:8080/u1.m4s for service id: 7",
        "[DEBUG] uri(service_7/cdn.example:8080/u2.m4s) != URIInMap(service_7/cdn.example:8080/u1.m4s)",
        "[ERROR] Sending ContentDescriptionStatus for 404 failure for segment: service_7/cdn.example:8080/u1.m4s"};
    std::vector<std::string> bookkeeping;
    for (const auto& line : log.messages()) {
        for (const auto& wanted : expected) {
            if (line == wanted)
                bookkeeping.push_back(line);
        }
    }
    EXPECT_EQ(bookkeeping, expected);
}

TEST_F(unicast_fallback_test, an_answer_from_an_origin_that_the_service_no_longer_names_is_neither_stored_nor_served)
{
    params.setUnicastFetchForDASH(2);
    const auto content = miss(segment, 200, "fetched", [this] {
        store.setUnicastOrigins(7, {"mirror.example"});
        store.listedSegmentsServed(7);
    });
    EXPECT_EQ(content, std::nullopt);
    EXPECT_EQ(store.getLocationForUri(segment), "");
    EXPECT_FALSE(exists(file::map_path("temp_" + std::to_string(http->last().messageId), file::MOUNT_RAM)));
}

/// What an MPD of service 7 lists: the segments of one Representation, by the text around their number, and one
/// initialization segment.
dash_listed_segments listing(const std::string& prefix, const std::string& suffix = ".m4s")
{
    dash_listed_segments listed;
    listed.numbered.emplace_back(prefix, suffix);
    listed.whole.insert("http://cdn.example:8080/live/init.mp4");
    return listed;
}

// A fetched body taken back as soon as it is stored, since the service's new MPD no longer names its origin, leaves no
// record of it with the clean-up: the service's last listing, which stays after a stop only while entries of the
// service do, goes with the stop, and no expiry waits for the body.
TEST_F(unicast_fallback_test, a_fetched_body_taken_back_leaves_nothing_of_it_to_the_clean_up)
{
    params.setUnicastFetchForDASH(2);
    store.setListedSegments(7, listing("http://cdn.example:8080/live/seg_"));
    take_back_when_stored(segment);
    EXPECT_EQ(miss(segment), std::nullopt) << "taken back";
    ASSERT_FALSE(store.location_of(segment));
    gateway.stop(7);
    store.serviceStopped(7);
    EXPECT_EQ(store.service_entries(), 0u) << "the stopped service's listing waits for a body that has gone";
}

TEST_F(unicast_fallback_test, a_segment_of_a_representation_that_the_mpd_has_dropped_is_not_fetched)
{
    params.setUnicastFetchForDASH(2);
    const std::string seg = "http://cdn.example:8080/live/seg_";
    const std::string low = "http://cdn.example:8080/live/low_";
    const struct
    {
        const char* uri;
        std::vector<dash_listed_segments> mpds; ///< the service's MPDs, oldest first
        bool fetched;
    } cases[] = {
        {"service_7/cdn.example:8080/live/seg_11.m4s", {listing(seg), listing(low)}, false},
        {"service_7/cdn.example:8080/live/seg_12.m4s",
         {listing(seg), listing(low), listing("http://cdn.example:8080/live/mid_")},
         false},
        {"service_7/cdn.example:8080/live/seg_6.m4s", {listing(seg), listing(seg, "_audio.m4s")}, false},
        {"service_7/cdn.example:8080/live/seg_13.m4s", {listing(seg)}, true},
        {"service_7/cdn.example:8080/live/seg_14.m4s", {listing(low), listing(seg)}, true},
        {"service_7/cdn.example:8080/live/seg_15.m4s", {listing(seg), listing(low), listing(seg)}, true},
        {"service_7/cdn.example:8080/live/init.mp4", {listing(seg), listing(low)}, true},
        // A numbered segment beside the listed ones, with their ending, is another Representation's.
        {"service_7/cdn.example:8080/live/seg_16.m4s", {listing(low)}, false},
        {"service_7/cdn.example:8080/live/seg_x6.m4s", {listing(low)}, false},
        // A query or a fragment of the player's does not hide what its path names.
        {"service_7/cdn.example:8080/live/seg_6.m4s?client=1", {listing(seg), listing(low)}, false},
        {"service_7/cdn.example:8080/live/seg_7.m4s#t=1", {listing(seg), listing(low)}, false},
        // Any other URL goes as before.
        {"service_7/cdn.example:8080/other/seg_17.m4s", {listing(low)}, true},
        {"service_7/cdn.example:8080/live/idx_6.sidx", {listing(seg), listing(low)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri + (" after " + std::to_string(c.mpds.size()) + " MPDs"));
        // Each case is a service that starts afresh, and fetches a segment that none before it stored.
        store.storage_cleanup_onstopservice(7);
        store.setUnicastOrigins(7, {"cdn.example:8080"});
        for (const dash_listed_segments& mpd : c.mpds) {
            store.setListedSegments(7, mpd);
            store.listedSegmentsServed(7);
        }
        const std::size_t before = http->requests().size();
        EXPECT_EQ(miss(c.uri), c.fetched ? std::optional<std::string>("fetched") : std::nullopt);
        EXPECT_EQ(http->requests().size() - before, c.fetched ? 1u : 0u);
    }
}

// A segment of a dropped Representation that came over the air, or was fetched, before the drop is answered as one
// that the store lacks until the clean-up takes it; what the MPD still lists is served as before.
TEST_F(unicast_fallback_test, a_stored_segment_of_a_representation_that_the_mpd_has_dropped_is_not_served)
{
    params.setUnicastFetchForDASH(2);
    const std::string low = "service_7/cdn.example:8080/live/low_5.m4s";
    const std::string seg = "service_7/cdn.example:8080/live/seg_5.m4s";
    store.setListedSegments(7, [] {
        dash_listed_segments both = listing("http://cdn.example:8080/live/low_");
        both.numbered.emplace_back("http://cdn.example:8080/live/seg_", ".m4s");
        return both;
    }());
    ASSERT_EQ(miss(low), "fetched");
    const std::string fetched = store.getLocationForUri(low.c_str());
    const struct
    {
        std::string uri;
        bool captured; ///< over the air, else fetched
    } stored[] = {{low, false},
                  {"service_7/cdn.example:8080/live/low_6.m4s", true},
                  {seg, true},
                  {"service_7/cdn.example:8080/live/mid_5.m4s", true}};
    for (const auto& entry : stored)
        if (entry.captured) {
            ddf_file_info info(stored_file(entry.uri.substr(entry.uri.rfind('/') + 1), "aired"), false);
            info.service = 7;
            info.element_key = "http://" + entry.uri.substr(entry.uri.find('/') + 1);
            store.addFileToStore(entry.uri, info);
        }
    EXPECT_EQ(fetch(low), "fetched");
    EXPECT_EQ(fetch(stored[1].uri), "aired");

    // Players read the old MPD until the new one replaces it.
    store.setListedSegments(7, listing("http://cdn.example:8080/live/seg_"));
    EXPECT_EQ(fetch(low), "fetched") << "refused before the MPD that dropped it is served";
    EXPECT_EQ(fetch(stored[1].uri), "aired") << "refused before the MPD that dropped it is served";
    store.listedSegmentsServed(7);
    const std::size_t requests = http->requests().size();
    for (const std::string& uri : {low, stored[1].uri, stored[1].uri + "?t=1"})
        EXPECT_EQ(fetch(uri), std::nullopt) << uri << " of the dropped Representation is served";
    EXPECT_EQ(http->requests().size(), requests) << "a dropped Representation's segment is fetched";
    EXPECT_EQ(fetch(seg), "aired");
    // A segment that came over the air beside the listed ones, under a name no MPD listed, is served as it came.
    EXPECT_EQ(fetch(stored[3].uri), "aired");
    EXPECT_TRUE(exists(fetched)) << "the refusal took the clean-up's work";

    clock.advance(25s);
    EXPECT_EQ(store.getLocationForUri(low.c_str()), "");
    EXPECT_EQ(store.getLocationForUri(stored[1].uri.c_str()), "");
    EXPECT_FALSE(exists(fetched)) << "the clean-up left the fetched body";
}

// A live SegmentList slides its entries out of its window: a stored entry that the MPD players read no longer names
// is refused as a dropped Representation's segment is, with its line and no fetch, and opens no window; a missing one
// is not fetched.
TEST_F(unicast_fallback_test, a_stored_entry_that_a_sliding_segment_list_left_is_refused_once_its_mpd_is_served)
{
    params.setUnicastFetchForDASH(1);
    const auto window = [](int first, int last) {
        dash_listed_segments listed;
        for (int entry = first; entry <= last; ++entry)
            listed.whole.insert("http://cdn.example:8080/live/b_" + std::to_string(entry) + ".m4s");
        listed.whole.insert("http://cdn.example:8080/live/init_" + std::to_string(first) + ".mp4");
        return listed;
    };
    store.setListedSegments(7, window(0, 3));
    for (const std::string name : {"b_1.m4s", "init_0.mp4"}) {
        ddf_file_info info(stored_file(name, "aired"), false);
        info.service = 7;
        info.element_key = "http://cdn.example:8080/live/" + name;
        store.addFileToStore("service_7/cdn.example:8080/live/" + name, info);
    }
    store.setListedSegments(7, window(2, 4));
    EXPECT_EQ(fetch("service_7/cdn.example:8080/live/b_1.m4s"), "aired") << "refused while players read its MPD";
    store.listedSegmentsServed(7);
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::info);
    for (const char* uri : {"service_7/cdn.example:8080/live/b_1.m4s", "service_7/cdn.example:8080/live/init_0.mp4"})
        EXPECT_EQ(fetch(uri), std::nullopt) << uri << " that the served MPD no longer names is served";
    EXPECT_EQ(log.count("dropped its Representation"), 2u);
    clock.advance(5s);
    EXPECT_EQ(miss("service_7/cdn.example:8080/live/b_4.m4s"), "fetched")
        << "the first real miss is refused: the window opened at a refused read";
    EXPECT_EQ(miss("service_7/cdn.example:8080/live/b_0.m4s"), std::nullopt) << "a slid-out entry is fetched";
    EXPECT_EQ(http->requests().size(), 1u);
}

// The store holds the new MPD's listing from just before the MPD replaces the served one: what the served MPD names
// is fetched meanwhile. A replacement that fails puts the served listing itself back, so that what only the failed MPD
// named is dropped by no later listing.
TEST_F(unicast_fallback_test, the_served_mpds_segments_are_fetched_until_its_replacement_and_a_failed_one_drops_nothing)
{
    params.setUnicastFetchForDASH(2);
    const std::string seg = "http://cdn.example:8080/live/seg_";
    store.setListedSegments(7, listing(seg));
    store.setListedSegments(7, listing("http://cdn.example:8080/live/low_"));
    EXPECT_EQ(miss("service_7/cdn.example:8080/live/seg_8.m4s"), "fetched") << "refused before the new MPD is served";
    store.listedSegmentsWithdrawn(7);
    EXPECT_EQ(miss("service_7/cdn.example:8080/live/seg_9.m4s"), "fetched");
    ddf_file_info info(stored_file("low_5.m4s", "aired"), false);
    info.service = 7;
    info.element_key = "http://cdn.example:8080/live/low_5.m4s";
    store.addFileToStore("service_7/cdn.example:8080/live/low_5.m4s", info);
    // The next MPD follows the one served, not the one withdrawn.
    store.setListedSegments(7, listing(seg));
    store.listedSegmentsServed(7);
    EXPECT_EQ(fetch("service_7/cdn.example:8080/live/low_5.m4s"), "aired")
        << "what only the withdrawn MPD named is refused";

    store.setListedSegments(7, listing("http://cdn.example:8080/live/low_"));
    store.listedSegmentsServed(7);
    const std::size_t requests = http->requests().size();
    EXPECT_EQ(miss("service_7/cdn.example:8080/live/seg_10.m4s"), std::nullopt);
    EXPECT_EQ(http->requests().size(), requests) << "the replaced MPD's segment is fetched";
}

// A served listing that stopped learning at its bound may name what it did not learn: until its MPD is replaced, a
// segment beside its patterns is fetched, and a fetch already out for one goes on, though the new listing refuses it.
TEST_F(unicast_fallback_test, what_an_incomplete_served_listing_did_not_learn_is_fetched_until_its_replacement)
{
    params.setUnicastFetchForDASH(2);
    dash_listed_segments incomplete = listing("http://cdn.example:8080/live/seg_");
    incomplete.complete = false;
    store.setListedSegments(7, incomplete);
    const std::string other = "service_7/cdn.example:8080/live/other_5.m4s";
    EXPECT_EQ(
        miss(other, 200, "fetched", [&] { store.setListedSegments(7, listing("http://cdn.example:8080/live/seg_")); }),
        "fetched")
        << "the fetch out ends at the new listing";
    EXPECT_EQ(miss("service_7/cdn.example:8080/live/other_6.m4s"), "fetched") << "refused before the new MPD is served";
    store.listedSegmentsServed(7);
    const std::size_t requests = http->requests().size();
    EXPECT_EQ(miss("service_7/cdn.example:8080/live/other_7.m4s"), std::nullopt);
    EXPECT_EQ(http->requests().size(), requests);
}

// A failed replacement puts the served listing back while players' threads read: a reader sees the listings as they
// stood together, so that what the served MPD lists is never refused, neither fetched nor stored.
TEST_F(unicast_fallback_test, a_failed_replacement_never_has_a_reader_refuse_what_the_served_mpd_lists)
{
    const std::string seg = "http://cdn.example:8080/live/seg_";
    // Each listing names whole URLs that the next one drops, so that the record of those dropped is read and cut.
    const auto naming = [](dash_listed_segments listed, int first) {
        for (int number = first; number < first + 50; ++number)
            listed.whole.insert("http://cdn.example:8080/live/part_" + std::to_string(number) + ".m4s");
        return listed;
    };
    store.setListedSegments(7, naming(listing(seg), 0));
    store.setListedSegments(7, naming(listing(seg), 50));
    store.listedSegmentsServed(7);
    const std::string whole = "http://cdn.example:8080/live/part_60.m4s";
    const std::string stored = "service_7/cdn.example:8080/live/seg_4.m4s";
    ddf_file_info info(stored_file("seg_4.m4s", "aired"), false);
    info.service = 7;
    info.element_key = seg + "4.m4s";
    store.addFileToStore(stored, info);
    constexpr int least_rounds = 2000;
    constexpr int least_reads = 20000;
    std::atomic<int> reads{0};
    std::atomic<int> refused{0};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            if (!store.lists_segment(7, origin_url) || !store.lists_segment(7, whole) ||
                store.unlisted_segment(stored, 7))
                ++refused;
            ++reads;
        }
    });
    int rounds = 0;
    for (; rounds < least_rounds || reads < least_reads; ++rounds) {
        store.setListedSegments(7, naming(listing("http://cdn.example:8080/live/low_"), 100 + rounds % 50));
        store.listedSegmentsWithdrawn(7);
    }
    done = true;
    reader.join();
    EXPECT_EQ(refused.load(), 0) << "of " << reads.load() << " reads in " << rounds << " rounds";
}

// A stored segment is no miss: its refusal opens no window of first misses.
TEST_F(unicast_fallback_test, a_refused_stored_segment_opens_no_window_and_a_later_miss_is_fetched)
{
    params.setUnicastFetchForDASH(1);
    store.setListedSegments(7, [] {
        dash_listed_segments both = listing("http://cdn.example:8080/live/low_");
        both.numbered.emplace_back("http://cdn.example:8080/live/seg_", ".m4s");
        return both;
    }());
    const std::string low = "service_7/cdn.example:8080/live/low_6.m4s";
    ddf_file_info info(stored_file("low_6.m4s", "aired"), false);
    info.service = 7;
    info.element_key = "http://cdn.example:8080/live/low_6.m4s";
    store.addFileToStore(low, info);
    store.setListedSegments(7, listing("http://cdn.example:8080/live/seg_"));
    store.listedSegmentsServed(7);
    EXPECT_EQ(fetch(low), std::nullopt);
    clock.advance(5s);
    EXPECT_EQ(miss("service_7/cdn.example:8080/live/seg_9.m4s"), "fetched")
        << "the first real miss is refused: the window opened at the refused stored read";
}

// A stop, with or without its clean-up, and a start whose preparation failed keep what the service's last listing
// dropped for its next start, until the service's stored entries have gone.
TEST_F(unicast_fallback_test, a_dropped_representation_stays_refused_across_a_stop_until_its_entries_have_gone)
{
    const auto both = [] {
        dash_listed_segments listed = listing("http://cdn.example:8080/live/low_");
        listed.numbered.emplace_back("http://cdn.example:8080/live/seg_", ".m4s");
        return listed;
    };
    const struct
    {
        const char* name;
        bool served; ///< the MPD that dropped `low_` was served, else the start failed after its listing was set
        bool cleanup;
    } cases[] = {{"a stop with its clean-up", true, true},
                 {"a stop that leaves the entries to their time to live", true, false},
                 {"a failed start", false, true}};
    const std::string low = "service_7/cdn.example:8080/live/low_25.m4s";
    const std::string seg = "service_7/cdn.example:8080/live/seg_25.m4s";
    for (const auto& run : cases) {
        for (const std::string name : {"low_", "seg_"})
            for (int number = 1; number <= 25; ++number) {
                const std::string file = name + std::to_string(number) + ".m4s";
                ddf_file_info info(stored_file(file, "aired"), false);
                info.service = 7;
                info.element_key = "http://cdn.example:8080/live/" + file;
                store.addFileToStore("service_7/cdn.example:8080/live/" + file, info);
            }
        store.setUnicastOrigins(7, {"cdn.example:8080"});
        store.setListedSegments(7, both());
        if (run.served) {
            store.setListedSegments(7, listing("http://cdn.example:8080/live/seg_"));
            store.listedSegmentsServed(7);
            ASSERT_EQ(fetch(low), std::nullopt) << run.name;
        }
        const auto stop = [&] {
            if (run.cleanup) {
                store.storage_cleanup_onstopservice(7);
            } else {
                store.serviceStopped(7);
            }
        };
        if (run.served) {
            stop();
        } else {
            store.serviceStopped(7); // what the gateway does once the preparation has failed
        }
        if (run.served && run.cleanup) {
            EXPECT_TRUE(loop->run_one()) << run.name << ": the clean-up takes its first entries only";
        }

        store.setUnicastOrigins(7, {"cdn.example:8080"});
        store.setListedSegments(7, listing("http://cdn.example:8080/live/seg_"));
        EXPECT_EQ(fetch(low), std::nullopt) << run.name << ": the dropped Representation is served after the start";
        EXPECT_EQ(fetch(seg), "aired") << run.name;

        stop();
        if (!run.cleanup)
            clock.advance(25s);
        loop->run();
        EXPECT_EQ(store.getLocationForUri(low.c_str()), "") << run.name;
        EXPECT_EQ(store.service_entries(), 0u) << run.name << ": the last listing outlives the entries";
    }
}

// A Representation that the MPD drops takes its fetches with it, as a stop does.
TEST_F(unicast_fallback_test, a_fetch_of_a_representation_that_the_mpd_drops_ends_and_its_late_answer_is_dropped)
{
    params.setUnicastFetchForDASH(2);
    gateway.segment_duration = 60;
    store.setListedSegments(7, listing("http://cdn.example:8080/live/seg_"));
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::info);
    const auto start = std::chrono::steady_clock::now();
    auto opened = std::async(std::launch::async, [this] { return fetch(segment); });
    ASSERT_TRUE(wait_until([&] { return http->pending() > 0; }));
    // Players that read the MPD still served may ask for it until the new one replaces it.
    store.setListedSegments(7, listing("http://cdn.example:8080/live/low_"));
    EXPECT_EQ(log.count("no longer lists"), 0u) << "the served MPD's segment is given up";
    store.listedSegmentsServed(7);
    EXPECT_EQ(opened.get(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the player waits no longer for a dropped segment";
    EXPECT_EQ(log.count("has ended: the service's MPD no longer lists the segment"), 1u);
    EXPECT_EQ(log.count("never happen"), 0u) << "an ended wait is logged as a time-out";

    const std::string path = file::map_path("temp_" + std::to_string(http->last().messageId), file::MOUNT_RAM);
    http->answer(200, "late");
    EXPECT_FALSE(exists(path)) << "the late body was written";
    EXPECT_EQ(log.count("any more; its body is dropped"), 1u);
    EXPECT_EQ(store.getLocationForUri(segment), "");
    EXPECT_EQ(miss(segment), std::nullopt) << "a dropped segment is served";
    EXPECT_EQ(http->requests().size(), 1u) << "a dropped segment is fetched again";
    store.storage_cleanup_onstopservice(7);
    EXPECT_EQ(store.service_entries(), 0u);
}

// An MPD update or an announcement that moves the service to other servers ends the fetches from the servers it
// left once the new MPD is served, as a stop does, and leaves those from the servers it keeps as they were.
TEST_F(unicast_fallback_test, a_move_to_another_server_ends_the_fetches_from_the_one_left_and_drops_their_late_answers)
{
    params.setUnicastFetchForDASH(2);
    gateway.segment_duration = 60;
    const std::string kept = "service_7/keep.example/live/seg_5.m4s";
    store.setUnicastOrigins(7, {"cdn.example:8080", "keep.example:80"});
    store.listedSegmentsServed(7);
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::info);
    const auto start = std::chrono::steady_clock::now();
    auto left = std::async(std::launch::async, [this] { return fetch(segment); });
    ASSERT_TRUE(wait_until([&] { return http->pending() == 1; }));
    auto staying = std::async(std::launch::async, [this, kept] { return fetch(kept); });
    ASSERT_TRUE(wait_until([&] { return http->pending() == 2; }));
    const std::vector<fake_http_client::sent_request> sent = http->requests();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[0].url, origin_url);

    store.setUnicastOrigins(7, {"mirror.example:8080", "keep.example:80"});
    EXPECT_EQ(log.count("no longer names the origin of "), 0u)
        << "a fetch from the server that the MPD still served names has ended";
    store.listedSegmentsServed(7);
    EXPECT_EQ(left.get(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the player waits on for the server left";
    EXPECT_EQ(log.count("UCF: the MPD of service 7 no longer names the origin of "), 1u);
    EXPECT_EQ(log.count("has ended: its service has moved to another server"), 1u);
    EXPECT_EQ(log.count("never happen"), 0u) << "an ended wait is logged as a time-out";
    EXPECT_EQ(staying.wait_for(0s), std::future_status::timeout) << "the fetch from a server kept has ended";

    // The server left answers late: nothing of it is written, stored or served.
    const std::string path = file::map_path("temp_" + std::to_string(sent[0].messageId), file::MOUNT_RAM);
    ASSERT_EQ(file::write_whole_file(path, "untouched"), 0);
    http->answer_request(sent[0].messageId, 200, "from the server left");
    std::string content;
    EXPECT_EQ(file::read_whole_file(path, content, UINT64_MAX), 0);
    EXPECT_EQ(content, "untouched") << "the late body was written";
    EXPECT_EQ(file::remove(path), 0);
    EXPECT_EQ(log.count("any more; its body is dropped"), 1u);
    EXPECT_EQ(store.getLocationForUri(segment), "");
    EXPECT_EQ(fetch(segment), std::nullopt) << "what the server left sent is served";
    EXPECT_EQ(http->requests().size(), 2u) << "the server left is asked again";

    // The server kept answers as before.
    http->answer_request(sent[1].messageId, 200, "kept");
    EXPECT_EQ(staying.get(), "kept");
    EXPECT_EQ(fetch(kept), "kept");
    store.storage_cleanup_onstopservice(7);
    EXPECT_EQ(store.service_entries(), 0u);
}

// Players read the served MPD until the new one replaces it: an update that moves the service and fails to replace
// it leaves the fetches from the server that the served MPD names going, and ends only those from the servers that the
// failed one alone named.
TEST_F(unicast_fallback_test, a_fetch_from_the_server_of_the_served_mpd_goes_on_through_a_failed_move_and_is_served)
{
    params.setUnicastFetchForDASH(2);
    gateway.segment_duration = 60;
    store.setListedSegments(7, listing("http://cdn.example:8080/live/seg_"));
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::info);
    auto held = std::async(std::launch::async, [this] { return fetch(segment); });
    ASSERT_TRUE(wait_until([&] { return http->pending() == 1; }));
    const std::uint32_t held_id = http->last().messageId;

    // What the gateway tells the store of an update to another server whose MPD cannot replace the served one.
    store.setUnicastOrigins(7, {"mirror.example:8080"});
    store.setListedSegments(7, listing("http://mirror.example:8080/live/seg_"));
    const std::string moved_uri = "service_7/mirror.example:8080/live/seg_6.m4s";
    auto moved = std::async(std::launch::async, [this, moved_uri] { return fetch(moved_uri); });
    ASSERT_TRUE(wait_until([&] { return http->pending() == 2; }));
    const std::uint32_t moved_id = http->last().messageId;
    store.listedSegmentsWithdrawn(7);
    EXPECT_EQ(moved.get(), std::nullopt);
    EXPECT_EQ(log.count("no longer names the origin of http://mirror.example:8080/"), 1u);
    EXPECT_EQ(log.count("no longer names the origin of http://cdn.example:8080/"), 0u)
        << "the fetch from the served MPD's server has ended";
    http->answer_request(moved_id, 200, "from the server of the withdrawn MPD");
    EXPECT_EQ(store.getLocationForUri(moved_uri.c_str()), "");

    http->answer_request(held_id, 200, "from the server kept");
    EXPECT_EQ(held.get(), "from the server kept");
    EXPECT_EQ(fetch(segment), "from the server kept");
    EXPECT_EQ(miss("service_7/cdn.example:8080/live/seg_8.m4s"), "fetched");
    const std::size_t requests = http->requests().size();
    EXPECT_EQ(miss("service_7/mirror.example:8080/live/seg_7.m4s"), std::nullopt);
    EXPECT_EQ(http->requests().size(), requests) << "the server that only the withdrawn MPD named is asked";
    store.storage_cleanup_onstopservice(7);
    loop->run();
    EXPECT_EQ(store.service_entries(), 0u);
}

// The late answer's body is never written: a file already under its name would be replaced or, as the in-memory
// file system makes only new files, fail the write and be removed with it.
TEST_F(unicast_fallback_test, a_stop_ends_the_wait_for_a_fetch_and_its_late_answer_is_dropped_unwritten)
{
    params.setUnicastFetchForDASH(2);
    gateway.segment_duration = 60;
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::info);
    const auto start = std::chrono::steady_clock::now();
    auto opened = std::async(std::launch::async, [this] { return fetch(segment); });
    ASSERT_TRUE(wait_until([&] { return http->pending() > 0; }));
    gateway.stop(7);
    store.serviceStopped(7);
    EXPECT_EQ(opened.get(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the player waits no longer for a stopped service";
    EXPECT_EQ(store.service_entries(), 0u);
    EXPECT_EQ(log.count("has ended: its service has stopped"), 1u);
    EXPECT_EQ(log.count("never happen"), 0u) << "an ended wait is logged as a time-out";

    const std::string path = file::map_path("temp_" + std::to_string(http->last().messageId), file::MOUNT_RAM);
    ASSERT_EQ(file::write_whole_file(path, "untouched"), 0);
    http->answer(200, "late");
    std::string content;
    EXPECT_EQ(file::read_whole_file(path, content, UINT64_MAX), 0) << "the late body was written";
    EXPECT_EQ(content, "untouched");
    EXPECT_EQ(log.count("any more; its body is dropped"), 1u);
    EXPECT_EQ(store.getLocationForUri(segment), "");
    EXPECT_EQ(store.service_entries(), 0u);
    EXPECT_EQ(file::remove(path), 0);
}

// The manager's stop ends the HTTP client's requests, which drops their callbacks without a word, and then stops the
// store before the HTTP server joins its connection threads.
TEST_F(unicast_fallback_test, the_middlewares_stop_ends_the_waits_for_fetches_and_a_start_fetches_again)
{
    params.setUnicastFetchForDASH(2);
    gateway.segment_duration = 30;
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::debug);
    auto leader = std::async(std::launch::async, [this] { return fetch(segment); });
    ASSERT_TRUE(wait_until([&] { return http->pending() > 0; }));
    auto follower = std::async(std::launch::async, [this] { return fetch(segment); });
    ASSERT_TRUE(log.wait_for("waiting for that fetch", 1));
    // A fetch given up earlier, whose late answer the stop cuts off too.
    gateway.segment_duration = 0;
    std::uint64_t handle = 0;
    EXPECT_EQ(store.DDF_fopen("service_7/cdn.example:8080/given_up.m4s", &handle), 0u);
    gateway.segment_duration = 30;

    const auto stopped = std::chrono::steady_clock::now();
    http->end_requests();
    store.shutdown();
    EXPECT_EQ(leader.get(), std::nullopt);
    EXPECT_EQ(follower.get(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 10s) << "the players waited out the segment duration";
    EXPECT_EQ(store.service_entries() - 1, 0u) << "no exchange is kept beside the origins";
    EXPECT_EQ(fetch("service_7/cdn.example:8080/live/seg_6.m4s"), std::nullopt);
    EXPECT_EQ(http->requests().size(), 2u) << "no fetch once the store has stopped";

    // The next start fetches again.
    http = std::make_shared<fake_http_client>();
    manager.http_client = http;
    store.init();
    store.createHttpClientCallback(&gateway);
    EXPECT_EQ(miss(segment), "fetched");
}

// The last app's leave stops the local server: a player's wait for a fetch of a service that still runs ends before
// the server joins its thread, and the next first registration fetches again.
TEST_F(unicast_fallback_test, the_servers_stop_ends_the_waits_of_running_services_and_its_start_fetches_again)
{
    params.setUnicastFetchForDASH(2);
    gateway.segment_duration = 30;
    auto player = std::async(std::launch::async, [this] { return fetch(segment); });
    ASSERT_TRUE(wait_until([&] { return http->pending() > 0; }));
    const auto stopped = std::chrono::steady_clock::now();
    store.serverStopping();
    EXPECT_EQ(player.get(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 10s) << "the player waited out the segment duration";
    EXPECT_EQ(fetch("service_7/cdn.example:8080/live/seg_6.m4s"), std::nullopt);
    EXPECT_EQ(http->requests().size(), 1u) << "no fetch while the server stops";
    http->answer(200, "late");
    EXPECT_EQ(store.getLocationForUri(segment), "");

    store.serverStarting();
    EXPECT_EQ(miss("service_7/cdn.example:8080/live/seg_8.m4s"), "fetched");
}

// The store shuts just before the DASH gateway, whose first registration in between starts the local server: the
// misses of that server fetch nothing, so its last stop waits for no fetch that the middleware's stop has cut off.
// The store's reset or its next start lets the server's start fetch again.
TEST_F(unicast_fallback_test, a_server_start_after_the_stores_stop_fetches_nothing_until_its_reset_or_init)
{
    params.setUnicastFetchForDASH(2);
    gateway.segment_duration = 30;
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::debug);
    http->end_requests();
    store.shutdown();
    store.serverStarting();
    EXPECT_EQ(log.count("the local server starts after the store's stop"), 1u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(segment), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the player waited out the segment duration";
    EXPECT_EQ(http->requests().size(), 0u) << "a GET went out after the store's stop";

    // One client for both: each new one would number its fetches as the last did, over the body that one stored.
    http = std::make_shared<fake_http_client>();
    manager.http_client = http;
    for (const bool by_reset : {true, false}) {
        SCOPED_TRACE(by_reset ? "reset" : "init");
        store.shutdown();
        if (by_reset) {
            store.reset();
        } else {
            store.init();
            store.createHttpClientCallback(&gateway);
        }
        store.serverStarting();
        const std::string uri = std::string("service_7/cdn.example:8080/live/seg_") + (by_reset ? "6" : "7") + ".m4s";
        EXPECT_EQ(miss(uri), "fetched");
    }
    EXPECT_EQ(log.count("the local server starts after the store's stop"), 1u);
}

/// The fake client, with something done when the fallback takes its message id, just before it records its exchange.
class hooked_http : public fake_http_client
{
public:
    std::function<void()> on_id;
    std::uint32_t getMessageID() override
    {
        if (auto hook = std::exchange(on_id, nullptr))
            hook();
        return fake_http_client::getMessageID();
    }
};

TEST_F(unicast_fallback_test, a_stop_just_before_the_exchange_is_recorded_sends_nothing_and_wakes_the_player)
{
    params.setUnicastFetchForDASH(2);
    gateway.segment_duration = 30;
    const auto hooked = std::make_shared<hooked_http>();
    manager.http_client = hooked;
    hooked->on_id = [this] {
        gateway.stop(7);
        store.storage_cleanup_onstopservice(7);
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(segment), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the player waited out the segment duration";
    EXPECT_EQ(hooked->requests().size(), 0u) << "a GET went out for a stopped service";
    EXPECT_EQ(store.service_entries(), 0u);
}

TEST_F(unicast_fallback_test, a_fetch_given_up_whose_answer_never_comes_is_forgotten_after_its_time_outs)
{
    params.setUnicastFetchForDASH(2);
    gateway.segment_duration = 0;
    std::uint64_t handle = 0;
    EXPECT_EQ(store.DDF_fopen("service_7/cdn.example:8080/a.m4s", &handle), 0u);
    EXPECT_EQ(store.DDF_fopen("service_7/cdn.example:8080/b.m4s", &handle), 0u);
    EXPECT_EQ(store.service_entries() - 1, 2u) << "two given up, waiting for a late answer, beside the origins";

    clock.advance(ucf_exchanges::late_answer_allowance - 1s);
    EXPECT_EQ(store.DDF_fopen("service_7/cdn.example:8080/c.m4s", &handle), 0u);
    EXPECT_EQ(store.service_entries() - 1, 3u) << "a late answer may still come";
    clock.advance(2s);
    EXPECT_EQ(store.DDF_fopen("service_7/cdn.example:8080/d.m4s", &handle), 0u);
    EXPECT_EQ(store.service_entries() - 1, 2u) << "the first two had their time";
}

// Whatever the order of starts, misses, answers, stops with and without cleanup and the passing of time, once every
// service has stopped the store holds nothing for any of them.
TEST_F(unicast_fallback_test, nothing_of_a_service_stays_once_every_service_has_stopped_whatever_the_order)
{
    params.setUnicastFetchForDASH(2);
    gateway.segment_duration = 0;
    gateway.stop(7);
    store.serviceStopped(7);
    for (const unsigned seed : {1U, 2U, 3U, 4U, 5U, 6U, 7U, 8U, 9U, 10U}) {
        std::mt19937 random(seed);
        std::set<std::uint32_t> running;
        int segments = 0;
        const auto url_of = [&](std::uint32_t service) {
            return "service_" + std::to_string(service) + "/cdn.example:8080/s" + std::to_string(++segments) + ".m4s";
        };
        const auto stop = [&](std::uint32_t service) {
            gateway.stop(service);
            if (random() % 2 == 0)
                store.storage_cleanup_onstopservice(service);
            else
                store.serviceStopped(service);
            running.erase(service);
        };
        for (int step = 0; step < 300; ++step) {
            const std::uint32_t service = 20 + random() % 4;
            const bool is_running = running.count(service) != 0;
            std::uint64_t handle = 0;
            switch (random() % 6) {
            case 0: {
                gateway.run(service);
                running.insert(service);
                const std::string prefix = "service_" + std::to_string(service) + "/";
                store.setServiceInBroadcast(service, random() % 2 == 0);
                store.setUnicastOrigins(service, {"cdn.example:8080"});
                store.addToMpdUriSandUriMap(prefix + "cdn.example:8080/live.mpd", prefix + "live_sand.xml");
                break;
            }
            case 1:
                // Both the fetches of the first segments, which keep a window for the service, and the others.
                params.setUnicastFetchForDASH(1 + static_cast<std::uint32_t>(segments % 2));
                store.DDF_fopen(url_of(service).c_str(), &handle);
                break;
            case 2:
                if (is_running)
                    store.reportDDFFileOpenResult(url_of(service), service, random() % 3 == 0 ? 1 : 0);
                break;
            case 3:
                if (http->pending() > 0)
                    http->answer(random() % 2 == 0 ? 200 : 404, "late");
                break;
            case 4:
                if (is_running)
                    stop(service);
                break;
            default:
                clock.advance(std::chrono::seconds(random() % 8));
                break;
            }
        }
        while (!running.empty())
            stop(*running.begin());
        EXPECT_EQ(store.service_entries(), 0u) << "seed " << seed;
        while (http->pending() > 0)
            http->answer(200, "late");
        EXPECT_EQ(store.service_entries(), 0u) << "seed " << seed;
    }
}

// A fetch given up beside many given up before it, whose late answers may still come, costs what it drops: the time of
// each that has passed, not a look at every one held.
TEST_F(unicast_fallback_test, a_fetch_given_up_costs_the_same_beside_few_or_many_given_up)
{
    constexpr std::uint32_t timed = 256;
    const auto given_up_after = [](std::uint32_t held) {
        ucf_exchanges exchanges;
        const auto give_up = [&](std::uint32_t id) {
            UcfPendingRequest request;
            request.service = 7;
            exchanges.add_pending(id, request);
            exchanges.wait(id, 0ms);
        };
        for (std::uint32_t id = 1; id <= held; ++id)
            give_up(id);
        const double start = thread_processor_seconds();
        for (std::uint32_t id = held + 1; id <= held + timed; ++id)
            give_up(id);
        const double spent = thread_processor_seconds() - start;
        EXPECT_EQ(exchanges.size(), held + timed) << "each waits for its late answer";
        return spent;
    };
    // The cheapest of three rounds of each, timed in turns, at one of three tries.
    const compared_costs costs = costs_within(
        3, 0.02, [&] { return given_up_after(512); }, [&] { return given_up_after(16'384); });
    EXPECT_TRUE(costs.within) << costs << ", beside 16,384 against 512";

    // Their time passes in the order they were given up, and then they go.
    ucf_exchanges exchanges;
    for (std::uint32_t id = 1; id <= 3; ++id) {
        exchanges.add_pending(id, {});
        exchanges.wait(id, 0ms);
        clock.advance(1s);
    }
    clock.advance(ucf_exchanges::late_answer_allowance - 2s);
    exchanges.add_pending(10, {});
    EXPECT_EQ(exchanges.size(), 3u) << "the first had its time, the two after it wait";
    clock.advance(1s);
    exchanges.add_pending(11, {});
    EXPECT_EQ(exchanges.size(), 3u) << "the second too";
}

// A stop costs its service's exchanges, not a look at those that other services hold.
TEST_F(unicast_fallback_test, a_stop_costs_the_same_beside_few_or_many_exchanges_of_another_service)
{
    constexpr std::uint32_t stops = 1'024;
    const auto stops_beside = [](std::uint32_t held) {
        ucf_exchanges exchanges;
        const auto give_up = [&](std::uint32_t id, std::uint32_t service) {
            UcfPendingRequest request;
            request.service = service;
            exchanges.add_pending(id, request);
            exchanges.wait(id, 0ms);
        };
        for (std::uint32_t id = 1; id <= held; ++id)
            give_up(id, 9);
        double spent = 0;
        for (std::uint32_t id = held + 1; id <= held + stops; ++id) {
            give_up(id, 7);
            const double start = thread_processor_seconds();
            exchanges.forget_service(7);
            spent += thread_processor_seconds() - start;
        }
        EXPECT_EQ(exchanges.size(), held) << "each stop drops its own, and only its own";
        return spent;
    };
    // The cheapest of three rounds of each, timed in turns, at one of three tries.
    const compared_costs costs = costs_within(
        3, 0.02, [&] { return stops_beside(1'024); }, [&] { return stops_beside(16'384); });
    EXPECT_TRUE(costs.within) << costs << ", beside 16,384 against 1,024";
}

} // namespace
} // namespace ozu::test
