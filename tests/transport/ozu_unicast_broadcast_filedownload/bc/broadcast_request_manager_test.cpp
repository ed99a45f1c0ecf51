#include "tests/support/allocation/allocation_count.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/job_index.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_broadcast_request_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ozu::test {
namespace {

/// The (service, path, options) of each job of `service`, in the order the manager hands them out.
std::vector<std::pair<std::string, std::uint32_t>> jobs_of(ozu_ucbc_broadcast_request_manager& manager,
                                                           std::uint32_t service)
{
    std::vector<std::pair<std::string, std::uint32_t>> found;
    for (const auto& job : manager.getBCFileRequestJobs(service))
        found.emplace_back(job->getTheBcRequestData()->getBroadCastURI(), job->getTheBcRequestData()->getOptions());
    return found;
}

TEST(BroadcastRequestManager, KeepsTheJobsOfAServiceAndOfAPathInTheOrderTheyStartedThroughStops)
{
    ozu_ucbc_broadcast_request_manager manager(nullptr);
    ASSERT_TRUE(manager.handleFDRegister("a", nullptr));
    ASSERT_TRUE(manager.handleFDRegister("b", nullptr));
    manager.handleStartService("a", 7, "p", 0, false);
    manager.handleStartService("a", 7, "q", 0, false);
    manager.handleStartService("b", 7, "p", 1, false);
    manager.handleStartService("a", 8, "p", 0, false);
    manager.handleStartService("b", 7, "r", 0, false);
    manager.handleStartService("b", 7, "q", 0, false); // joins a's job
    using list = std::vector<std::pair<std::string, std::uint32_t>>;
    EXPECT_EQ(jobs_of(manager, 7), (list{{"p", 0}, {"q", 0}, {"p", 1}, {"r", 0}}));
    EXPECT_EQ(jobs_of(manager, 8), (list{{"p", 0}}));

    ozu_ucbc_broadcast_request_manager::job_ptr first;
    ASSERT_TRUE(manager.getBCFileRequestJob(7, "p", first));
    EXPECT_EQ(first->getTheBcRequestData()->getOptions(), 0U);

    manager.handleStopService("a", 7, "p"); // the first of the path and of the service
    EXPECT_EQ(jobs_of(manager, 7), (list{{"q", 0}, {"p", 1}, {"r", 0}}));
    ASSERT_TRUE(manager.getBCFileRequestJob(7, "p", first));
    EXPECT_EQ(first->getTheBcRequestData()->getOptions(), 1U);
    manager.handleStopService("a", 7, "q"); // b still waits on it
    manager.handleStopService("b", 7, "r"); // the last of the service
    EXPECT_EQ(jobs_of(manager, 7), (list{{"q", 0}, {"p", 1}}));
    manager.handleStopService("b", 7, "p");
    manager.handleStopService("b", 7, "q");
    EXPECT_TRUE(jobs_of(manager, 7).empty());
    EXPECT_FALSE(manager.getBCFileRequestJob(7, "p", first));
    EXPECT_EQ(jobs_of(manager, 8), (list{{"p", 0}}));

    manager.handleStartService("a", 7, "q", 0, false); // a service and a path come back after they were emptied
    EXPECT_EQ(jobs_of(manager, 7), (list{{"q", 0}}));
}

// Each job is one request of a local app: what it keeps is what the request needs, not a container's spare room.
TEST(BroadcastRequestManager, KeepsFewBlocksForEachJobAndGivesThemAllBack)
{
    constexpr int jobs = 2000;
    const long long before = blocks_in_use();
    {
        const std::size_t empty = bytes_in_use();
        ozu_ucbc_broadcast_request_manager manager(nullptr);
        ASSERT_TRUE(manager.handleFDRegister("a", nullptr));
        for (int n = 0; n < jobs; ++n)
            manager.handleStartService("a", 7, "files/f" + std::to_string(n), 0, false);
        ASSERT_EQ(manager.getBCFileRequestJobs(7).size(), std::size_t{jobs});
        // The request, the job and its one caller, and one entry in each index over a table that may be half empty.
        const long long per_job = (blocks_in_use() - before) / jobs;
        EXPECT_LE(per_job, 7) << per_job << " blocks a job";
        // The tables give their room back as the jobs stop, not only when the manager goes.
        const std::size_t bytes_of_one = [] {
            ozu_ucbc_broadcast_request_manager alone(nullptr);
            const std::size_t none = bytes_in_use();
            alone.handleFDRegister("a", nullptr);
            alone.handleStartService("a", 7, "files/f0", 0, false);
            return bytes_in_use() - none;
        }();
        const std::size_t at_height = bytes_in_use() - empty;
        for (int n = 1; n < jobs; ++n)
            manager.handleStopService("a", 7, "files/f" + std::to_string(n));
        EXPECT_LE(bytes_in_use() - empty, 2 * bytes_of_one) << "of " << at_height << " bytes for " << jobs << " jobs";
        manager.handleStopService("a", 7, "files/f0");
        EXPECT_TRUE(manager.getBCFileRequestJobs(7).empty());
    }
    EXPECT_EQ(blocks_in_use(), before);
}

// Random starts and stops of three apps over a few services, paths and options, against a list of the jobs in the
// order they were added: each job's callers, which job a stop ends, the order of a service's jobs and the first job of
// a path hold after every step, whichever job of a path or service leaves first, and everything is given back.
TEST(BroadcastRequestManager, KeepsTheJobsOfARandomRunOfStartsAndStopsInOrder)
{
    struct job
    {
        std::uint32_t service, options;
        std::string path;
        std::set<std::string> apps;
    };
    const std::vector<std::string> apps{"a", "b", "c"};
    std::vector<std::string> paths{"p", "files/q", "a/path/that/needs/a/block/of/its/own/" + std::string(40, 'x')};
    for (int n = 0; n < 20; ++n)
        paths.push_back("files/f" + std::to_string(n));
    std::mt19937 random(2026);
    constexpr std::size_t services = 4;
    const long long before = blocks_in_use();
    {
        ozu_ucbc_broadcast_request_manager manager(nullptr);
        for (const auto& app : apps)
            ASSERT_TRUE(manager.handleFDRegister(app, nullptr));
        std::vector<job> model;
        auto pick = [&random](std::size_t count) {
            return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
        };
        for (int step = 0; step < 6000; ++step) {
            const std::string& app = apps[pick(apps.size())];
            const auto service = static_cast<std::uint32_t>(pick(services));
            const std::string path = paths[pick(paths.size())]; // a copy of its own, as a caller's text is
            if (pick(5) < 3) {
                const auto options = static_cast<std::uint32_t>(pick(3));
                manager.handleStartService(app, service, path, options, false);
                const auto same = std::find_if(model.begin(), model.end(), [&](const job& each) {
                    return each.service == service && each.path == path && each.options == options;
                });
                if (same == model.end())
                    model.push_back({service, options, path, {app}});
                else
                    same->apps.insert(app);
            } else {
                manager.handleStopService(app, service, path);
                const auto held = std::find_if(model.begin(), model.end(), [&](const job& each) {
                    return each.service == service && each.path == path && each.apps.count(app) != 0;
                });
                if (held != model.end() && held->apps.erase(app) != 0 && held->apps.empty())
                    model.erase(held);
            }
            for (std::uint32_t each = 0; each < services; ++each) {
                std::vector<std::pair<std::string, std::uint32_t>> expected;
                for (const job& kept : model)
                    if (kept.service == each)
                        expected.emplace_back(kept.path, kept.options);
                ASSERT_EQ(jobs_of(manager, each), expected) << "step " << step << ", service " << each;
            }
            const auto first = std::find_if(model.begin(), model.end(), [&](const job& each) {
                return each.service == service && each.path == path;
            });
            ozu_ucbc_broadcast_request_manager::job_ptr found;
            ASSERT_EQ(manager.getBCFileRequestJob(service, path, found), first != model.end()) << "step " << step;
            if (found) {
                ASSERT_EQ(found->getTheBcRequestData()->getOptions(), first->options) << "step " << step;
            }
        }
        for (const job& kept : std::vector<job>(model))
            for (const auto& app : kept.apps)
                manager.handleStopService(app, kept.service, kept.path);
        for (std::uint32_t each = 0; each < services; ++each)
            EXPECT_TRUE(jobs_of(manager, each).empty());
    }
    EXPECT_EQ(blocks_in_use(), before);
}

// The index of the jobs against a map, through random inserts and erases of keys whose tags collide often (a tag of
// eight values over up to a few hundred keys), so that probes run long, erases move the slots after them back, and the
// index grows and shrinks many times.
TEST(JobIndex, FindsEveryKeyThroughInsertsAndErasesOfCollidingTags)
{
    std::mt19937 random(38);
    job_index index;
    std::map<std::uint32_t, std::uint32_t> model; // key -> tag
    auto same_key = [](std::uint32_t key) { return [key](const job_index::slot& each) { return each.last == key; }; };
    for (int step = 0; step < 20000; ++step) {
        const std::uint32_t key =
            std::uniform_int_distribution<std::uint32_t>(0, step % 4000 < 2000 ? 400 : 40)(random);
        const std::uint32_t tag = key % 8;
        job_index::slot* const found = index.find(tag, same_key(key));
        ASSERT_EQ(found != nullptr, model.count(key) != 0) << "step " << step << ", key " << key;
        if (found) {
            index.erase(*found);
            model.erase(key);
        } else {
            job_index::slot& added = index.insert(tag);
            added.first = key;
            added.last = key;
            model.emplace(key, tag);
        }
        ASSERT_EQ(index.size(), model.size());
    }
    for (const auto& [key, tag] : model) {
        const job_index::slot* const found = index.find(tag, same_key(key));
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(found->first, key);
    }
}

} // namespace
} // namespace ozu::test
