// The next-event indices of the files in download: what a query reads of them against a small and a large fill, and
// that what it names stays that of every request's own expiries.
#include "services/file_delivery/manager/pending_file_list.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ozu::test {
namespace {

constexpr std::uint32_t news = 7;
constexpr std::uint32_t weather = 8;
constexpr std::uint64_t now = 1'000'000; // well after every fill's own past expiries
constexpr std::size_t small_fill = 64;
constexpr std::size_t large_fill = 4'096;

/// A list of files in download, each file numbered, which waits for the given requests.
struct expiries
{
    std::uint32_t next_handle = 1;
    pending_file_list list;

    void add(std::uint32_t service, std::vector<std::uint64_t> requests, std::uint64_t expiry)
    {
        pending_file_entry entry;
        entry.capture_handle = next_handle++;
        entry.file_uri = "f/" + std::to_string(entry.capture_handle);
        entry.element._handle = entry.capture_handle;
        entry.element._expiry_time.seconds = static_cast<std::int64_t>(expiry);
        entry.service_id = service;
        entry.request_ids = std::move(requests);
        list.addFile(entry);
    }

    /// The services of the earliest expiry, and the index entries that the query read.
    std::pair<std::vector<std::pair<std::uint64_t, std::uint32_t>>, std::size_t> earliest(std::uint64_t at = now)
    {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> named;
        const std::size_t before = list.steps();
        list.eachEarliestFdtExpiry(
            at, [&](std::uint64_t expiry, std::uint32_t service) { named.emplace_back(expiry, service); });
        return {named, list.steps() - before};
    }
};

/// The shapes whose entries share the earliest expiry, each filled to `n`.
using shape = void (*)(expiries&, std::size_t);

const std::vector<std::pair<const char*, shape>> shapes{
    {"one path, one FDT of n files",
     [](expiries& e, std::size_t n) {
         e.list.watchRequest(news, 1);
         for (std::size_t i = 0; i < n; ++i)
             e.add(news, {1}, now + 50);
     }},
    {"n paths of one service whose files share one expiry",
     [](expiries& e, std::size_t n) {
         for (std::uint64_t r = 1; r <= n; ++r) {
             e.list.watchRequest(news, r);
             e.add(news, {r}, now + 50);
         }
     }},
    {"n requests by content type and n duplicates of a path before the path's own",
     [](expiries& e, std::size_t n) {
         e.list.watchRequest(news, 1);
         for (std::uint64_t r = 2; r < n + 2; ++r)
             e.add(news, {r}, now + 10); // not watched: a request by content type
         for (std::size_t i = 0; i < n; ++i)
             e.add(news, {1, 1'000'000 + i}, now + 50); // the second request of each is a duplicate of the path
     }},
    {"n expiries of the one path passed since the last query",
     [](expiries& e, std::size_t n) {
         e.list.watchRequest(news, 1);
         for (std::size_t i = 0; i < n; ++i)
             e.add(news, {1}, now - n + i);
         e.add(news, {1}, now + 50);
         e.earliest(now - n);
     }},
};

TEST(pending_expiries, a_query_reads_the_services_it_names_however_many_files_share_their_expiry)
{
    for (const auto& [name, fill] : shapes) {
        SCOPED_TRACE(name);
        std::size_t read[2] = {};
        for (int large = 0; large < 2; ++large) {
            expiries e;
            e.list.watchRequest(weather, 99);
            e.add(weather, {99}, now + 60);
            fill(e, large ? large_fill : small_fill);
            const auto [named, steps] = e.earliest();
            EXPECT_EQ(named, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{now + 50, news}}));
            read[large] = steps;
            // Asked again at the same time, nothing has passed.
            EXPECT_EQ(e.earliest().second, 1u);
        }
        EXPECT_LE(read[1], read[0] + 2) << read[0] << " then " << read[1];
    }
}

TEST(pending_expiries, the_next_expiry_follows_additions_removals_hand_overs_and_a_clock_set_back)
{
    expiries e;
    e.list.watchRequest(news, 1);
    e.add(news, {1, 2}, now + 30); // handle 1
    e.add(news, {2}, now + 20);    // handle 2, of the second request of the path only
    e.add(weather, {3}, now + 30); // handle 3, of a path of another service
    e.list.watchRequest(weather, 3);
    using named = std::vector<std::pair<std::uint64_t, std::uint32_t>>;
    EXPECT_EQ(e.earliest().first, (named{{now + 30, news}, {now + 30, weather}}));
    EXPECT_FALSE(e.list.hasWatchedRequestWithoutExpiry(news, now));

    // The first request of the path goes: the second stands for it, with its own earlier file.
    e.list.unwatchRequest(news, 1);
    e.list.watchRequest(news, 2);
    EXPECT_EQ(e.earliest().first, (named{{now + 20, news}}));
    e.list.removeByCaptureHandle(2);
    EXPECT_EQ(e.earliest().first, (named{{now + 30, news}, {now + 30, weather}}));

    // Past the files' expiry, none is named, and each path of both services has no upcoming one.
    EXPECT_TRUE(e.earliest(now + 31).first.empty());
    EXPECT_TRUE(e.list.hasWatchedRequestWithoutExpiry(news, now + 31));
    EXPECT_FALSE(e.list.hasWatchedRequestWithoutExpiry(news, now + 30));
    // A clock set back counts them again.
    EXPECT_EQ(e.earliest().first, (named{{now + 30, news}, {now + 30, weather}}));

    // A service's path without a file of its own has none, whatever its other paths wait for.
    e.list.watchRequest(weather, 4);
    EXPECT_TRUE(e.list.hasWatchedRequestWithoutExpiry(weather, now));
    e.add(weather, {4}, now + 90);
    EXPECT_FALSE(e.list.hasWatchedRequestWithoutExpiry(weather, now));
    e.list.removeAllByCaptureHandle(3);
    EXPECT_EQ(e.earliest().first, (named{{now + 30, news}}));
    e.list.removeRequest(1, 2);
    EXPECT_EQ(e.earliest().first, (named{{now + 90, weather}}));
    EXPECT_TRUE(e.list.hasWatchedRequestWithoutExpiry(news, now)); // the path's request waits for no file now
}

TEST(pending_expiries, a_request_watched_before_the_first_query_counts_its_expiries_past_a_zero_one)
{
    // The second request of a path becomes its first (the first was cancelled) before any query: its files hold an
    // entry without an expiry (0) and one that expires later.
    expiries e;
    e.add(news, {2}, 0);
    e.add(news, {2}, now + 50);
    e.list.watchRequest(news, 2);
    const auto [named, steps] = e.earliest();
    EXPECT_EQ(named, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{now + 50, news}}));
    EXPECT_FALSE(e.list.hasWatchedRequestWithoutExpiry(news, now));
}

} // namespace
} // namespace ozu::test
