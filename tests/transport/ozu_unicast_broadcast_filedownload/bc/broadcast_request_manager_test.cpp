#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/thread_time.h"
#include "transport/flute_client/interface/fdc_utils.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/job_index.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_bc_fdclientcallback_impl.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_broadcast_request_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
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

/// One start or stop of an app, as a caller would send it.
struct request
{
    bool start = true;
    std::string app;
    std::uint32_t service = 0;
    std::string path;
    std::uint32_t options = 0;
};

/// Each job of `service` in the order the manager hands them out: its path, its options and the apps that wait on it.
struct job_seen
{
    std::string path;
    std::uint32_t options = 0;
    std::set<std::string> apps;
    bool operator==(const job_seen& other) const
    {
        return path == other.path && options == other.options && apps == other.apps;
    }
};

std::vector<job_seen> callers_of(ozu_ucbc_broadcast_request_manager& manager, std::uint32_t service)
{
    std::vector<job_seen> found;
    for (const auto& job : manager.getBCFileRequestJobs(service)) {
        fd_client_callback_registry::callback_map callers;
        job->getFDClientCallbacks(callers);
        job_seen seen{job->getTheBcRequestData()->getBroadCastURI(), job->getTheBcRequestData()->getOptions(), {}};
        for (const auto& each : callers)
            seen.apps.insert(each.first);
        found.push_back(std::move(seen));
    }
    return found;
}

/// Plays `requests` of registered `apps` over the services below `services`, against a plain list of the jobs in the
/// order they were added, whose stop ends the first job of the path that holds the app: after every step the jobs of
/// the step's service, in order, with each job's apps, and the first job of its path are the list's; at the end every
/// job stops and everything is given back.
void play(const std::vector<std::string>& apps, std::uint32_t services, const std::vector<request>& requests)
{
    struct job
    {
        std::uint32_t service, options;
        std::string path;
        std::set<std::string> apps;
    };
    const long long before = blocks_in_use();
    {
        ozu_ucbc_broadcast_request_manager manager(nullptr);
        for (const auto& app : apps)
            ASSERT_TRUE(manager.handleFDRegister(app, nullptr));
        std::vector<job> model;
        for (std::size_t step = 0; step < requests.size(); ++step) {
            const request& next = requests[step];
            const std::string path = next.path; // a copy of its own, as a caller's text is
            if (next.start) {
                manager.handleStartService(next.app, next.service, path, next.options, false);
                const auto same = std::find_if(model.begin(), model.end(), [&](const job& each) {
                    return each.service == next.service && each.path == path && each.options == next.options;
                });
                if (same == model.end())
                    model.push_back({next.service, next.options, path, {next.app}});
                else
                    same->apps.insert(next.app);
            } else {
                manager.handleStopService(next.app, next.service, path);
                const auto held = std::find_if(model.begin(), model.end(), [&](const job& each) {
                    return each.service == next.service && each.path == path && each.apps.count(next.app) != 0;
                });
                if (held != model.end() && held->apps.erase(next.app) != 0 && held->apps.empty())
                    model.erase(held);
            }
            std::vector<job_seen> expected;
            for (const job& kept : model)
                if (kept.service == next.service)
                    expected.push_back({kept.path, kept.options, kept.apps});
            ASSERT_EQ(callers_of(manager, next.service), expected) << "step " << step;
            const auto first = std::find_if(model.begin(), model.end(), [&](const job& each) {
                return each.service == next.service && each.path == path;
            });
            ozu_ucbc_broadcast_request_manager::job_ptr found;
            ASSERT_EQ(manager.getBCFileRequestJob(next.service, path, found), first != model.end()) << "step " << step;
            if (found) {
                ASSERT_EQ(found->getTheBcRequestData()->getOptions(), first->options) << "step " << step;
            }
        }
        for (const job& kept : std::vector<job>(model))
            for (const auto& app : kept.apps)
                manager.handleStopService(app, kept.service, kept.path);
        for (std::uint32_t each = 0; each < services; ++each)
            EXPECT_TRUE(callers_of(manager, each).empty());
    }
    EXPECT_EQ(blocks_in_use(), before);
}

// Random starts and stops, in shapes where a stop must choose among many jobs of its path: three apps over a few
// services, paths and options; several apps over many options of one path, with stops by an app that holds nothing
// there; and apps that each start options of one path, join others' and stop them again in the reverse order.
TEST(BroadcastRequestManager, StopsTheFirstJobOfThePathThatHoldsTheAppInRandomRunsOfStartsAndStops)
{
    std::mt19937 random(2026);
    auto pick = [&random](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    {
        SCOPED_TRACE("three apps over services, paths and options");
        const std::vector<std::string> apps{"a", "b", "c"};
        std::vector<std::string> paths{"p", "files/q", "a/path/that/needs/a/block/of/its/own/" + std::string(40, 'x')};
        for (int n = 0; n < 20; ++n)
            paths.push_back("files/f" + std::to_string(n));
        std::vector<request> requests;
        for (int step = 0; step < 6000; ++step)
            requests.push_back({pick(5) < 3, apps[pick(apps.size())], static_cast<std::uint32_t>(pick(4)),
                                paths[pick(paths.size())], static_cast<std::uint32_t>(pick(3))});
        play(apps, 4, requests);
    }
    {
        SCOPED_TRACE("many options of one path, stopped by apps that may hold nothing there");
        const std::vector<std::string> apps{"a", "b", "c", "d", "idle"};
        std::vector<request> requests;
        for (int step = 0; step < 4000; ++step) {
            const bool start = pick(2) == 0;
            // The last app never starts: each of its stops finds nothing among the path's jobs.
            const std::string& app = apps[pick(start ? apps.size() - 1 : apps.size())];
            requests.push_back({start, app, 1, pick(8) == 0 ? "q" : "p", static_cast<std::uint32_t>(pick(40))});
        }
        play(apps, 2, requests);
    }
    {
        SCOPED_TRACE("options of one path, each stopped in the reverse order by the apps that hold it");
        std::vector<std::string> apps;
        for (int n = 0; n < 12; ++n)
            apps.push_back("app" + std::to_string(n));
        std::vector<request> requests;
        for (int round = 0; round < 6; ++round) {
            std::vector<request> starts;
            for (std::uint32_t option = 0; option < 30; ++option) {
                starts.push_back({true, apps[option % apps.size()], 0, "p", option});
                // Another app joins an earlier option now and then, so that an app holds jobs of the path out of the
                // order in which it joined them.
                if (pick(3) == 0)
                    starts.push_back(
                        {true, apps[pick(apps.size())], 0, "p", static_cast<std::uint32_t>(pick(option + 1))});
            }
            requests.insert(requests.end(), starts.begin(), starts.end());
            for (auto each = starts.rbegin(); each != starts.rend(); ++each)
                requests.push_back({false, each->app, 0, "p", 0});
        }
        play(apps, 1, requests);
    }
}

// A stop by an app that holds nothing on a path of many jobs, and the stops of many apps of one path each holding a
// job of its own, in the reverse order of their starts: each finds its job in a look-up, not in a walk of the path.
// Four times the stops and the jobs cost about four times the processor time; a walk would cost sixteen.
TEST(BroadcastRequestManager, StopsInTimeInProportionToTheStopsWhateverTheJobsOfThePath)
{
    const capturing_log quiet(log_tag::ozu_sd, csw::logging::level::none);
    const auto idle_stops = [](int jobs) {
        ozu_ucbc_broadcast_request_manager manager(nullptr);
        manager.handleFDRegister("a", nullptr);
        manager.handleFDRegister("idle", nullptr);
        for (int n = 0; n < jobs; ++n)
            manager.handleStartService("a", 7, "p", static_cast<std::uint32_t>(n), false);
        const double began = thread_processor_seconds();
        for (int n = 0; n < jobs; ++n)
            manager.handleStopService("idle", 7, "p");
        const double spent = thread_processor_seconds() - began;
        EXPECT_EQ(manager.getBCFileRequestJobs(7).size(), std::size_t(jobs));
        return spent;
    };
    const auto reverse_stops = [](int jobs) {
        ozu_ucbc_broadcast_request_manager manager(nullptr);
        for (int n = 0; n < jobs; ++n) {
            manager.handleFDRegister("app" + std::to_string(n), nullptr);
            manager.handleStartService("app" + std::to_string(n), 7, "p", static_cast<std::uint32_t>(n), false);
        }
        const double began = thread_processor_seconds();
        for (int n = jobs - 1; n >= 0; --n)
            manager.handleStopService("app" + std::to_string(n), 7, "p");
        const double spent = thread_processor_seconds() - began;
        EXPECT_TRUE(manager.getBCFileRequestJobs(7).empty());
        return spent;
    };
    for (const auto& [name, stops] :
         {std::pair{"an idle app's stops", +idle_stops}, std::pair{"stops in the reverse order", +reverse_stops}}) {
        SCOPED_TRACE(name);
        const compared_costs costs = costs_within(
            10, 0.01, [&stops = stops] { return stops(1000); }, [&stops = stops] { return stops(4000); });
        EXPECT_TRUE(costs.within) << costs << ", beside 4,000 jobs and 1,000";
    }
}

// Should a kept job's keys no longer find it (its request changed after it was kept), a stop of another job still
// takes the leaving job out of the array, with one line, and the moved job stays where its chains name it.
TEST(BroadcastRequestManager, GivesBackAStoppedJobWhenTheJobMovedIntoItsPlaceIsMissingFromTheIndices)
{
    capturing_log log(log_tag::ozu_sd, csw::logging::level::error);
    ozu_ucbc_broadcast_request_manager manager(nullptr);
    ASSERT_TRUE(manager.handleFDRegister("a", nullptr));
    manager.handleStartService("a", 7, "p", 0, false);
    manager.handleStartService("a", 7, "q", 0, false);
    std::weak_ptr<ozu_ucbc_bc_filerequest_job> stopped;
    {
        ozu_ucbc_broadcast_request_manager::job_ptr first;
        ozu_ucbc_broadcast_request_manager::job_ptr last;
        ASSERT_TRUE(manager.getBCFileRequestJob(7, "p", first));
        ASSERT_TRUE(manager.getBCFileRequestJob(7, "q", last));
        stopped = first;
        last->getTheBcRequestData()->setBroadCastURI("r");
    }
    manager.handleStopService("a", 7, "p");
    EXPECT_EQ(log.count("is missing from the request indices"), 1U);
    EXPECT_TRUE(stopped.expired()) << "the stopped job is still kept";
    const auto left = manager.getBCFileRequestJobs(7);
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(left[0]->getTheBcRequestData()->getBroadCastURI(), "r");
    manager.handleStartService("a", 7, "s", 0, false);
    manager.handleStopService("a", 7, "s");
    EXPECT_EQ(manager.getBCFileRequestJobs(7).size(), 1U);
    EXPECT_EQ(log.count("is missing from the request indices"), 1U);
}

// Should a kept job's request be replaced, its callers' stops still find it under the request it was kept with: the
// last stop lets it go, with its entries for the stops, and the other jobs of the path are stopped as before.
TEST(BroadcastRequestManager, StopsAndGivesBackAJobWhoseRequestWasReplacedAfterItWasKept)
{
    capturing_log log(log_tag::ozu_sd, csw::logging::level::error);
    ozu_ucbc_broadcast_request_manager manager(nullptr);
    const std::string app(40, 'a'); // a name of a block of its own, as the entries for the stops view it
    ASSERT_TRUE(manager.handleFDRegister(app, nullptr));
    manager.handleStartService(app, 7, "p", 0, false);
    manager.handleStartService(app, 7, "q", 0, false);
    std::weak_ptr<ozu_ucbc_bc_filerequest_job> replaced;
    {
        ozu_ucbc_broadcast_request_manager::job_ptr job;
        ASSERT_TRUE(manager.getBCFileRequestJob(7, "q", job));
        replaced = job;
        auto other = std::make_shared<ozu_ucbc_bc_request_data>(*job->getTheBcRequestData());
        other->setOptions(5);
        job->setTheBcRequestData(std::move(other));
    }
    manager.handleStopService(app, 7, "q");
    // Neither the array nor an entry for a stop holds it any more.
    EXPECT_TRUE(replaced.expired()) << "the stopped job is still kept";
    EXPECT_GE(log.count("is kept under a request it no longer has"), 1U);
    manager.handleStartService(app, 7, "z", 0, false);
    manager.handleStopService(app, 7, "z");
    manager.handleStopService(app, 7, "p");
    EXPECT_TRUE(manager.getBCFileRequestJobs(7).empty());
}

// A file's jobs are those whose path overlaps the file's URI either way, found through the index of paths: each file
// of a table against paths that are its folders, with and without their slashes, lie within it, or only begin alike,
// against the rule itself over every job of the service, in the order the jobs were added.
TEST(BroadcastRequestManager, FindsTheJobsOfAFileAsTheirPathsOverlapItsUri)
{
    const std::vector<std::string> paths{"a/b/c.txt", "a",          "a/b/",    "",        "a/bc",  "a/b",
                                         "ab",        "a//",        "a/b/c",   "/a/b",    "a/b/",  "a/b/c/d/",
                                         "b",         "a/b/c.txt/", "a/b/c.t", "a/",      "a/b/d", "a\xff",
                                         "a\xff/y",   "a/b-c",      "a/b.x",   "a/b/c-1", "a/b/c0"};
    const std::vector<std::string> files{"a/b/c.txt", "a/b",       "a/b/",      "a",       "a/",
                                         "a//b",      "a/b/c",     "/a/b/c",    "ab/c",    "b",
                                         "c",         "a/b/c/d/e", "a\xff/y/z", "a/b-c/d", "a/b/c.txt/"};
    ozu_ucbc_broadcast_request_manager manager(nullptr);
    ASSERT_TRUE(manager.handleFDRegister("a", nullptr));
    // Each path on the service twice, the second under other options, and once on another service.
    for (std::uint32_t options : {0U, 1U})
        for (const auto& path : paths)
            manager.handleStartService("a", 7, path, options, false);
    manager.handleStartService("a", 8, "a/b/c.txt", 0, false);
    const auto all = manager.getBCFileRequestJobs(7);
    ASSERT_EQ(all.size(), 2 * std::set<std::string>(paths.begin(), paths.end()).size())
        << "a start of an equal request joins";
    for (const auto& file : files) {
        std::vector<ozu_ucbc_broadcast_request_manager::job_ptr> expected;
        for (const auto& job : all)
            if (fdc::utils::paths_overlap(job->getTheBcRequestData()->getBroadCastURI(), file))
                expected.push_back(job);
        EXPECT_EQ(manager.getBCFileRequestJobsOfFile(7, file), expected) << file;
    }
    EXPECT_EQ(manager.getBCFileRequestJobsOfFile(7, ""), all);
    EXPECT_TRUE(manager.getBCFileRequestJobsOfFile(9, "a/b/c.txt").empty());
    EXPECT_EQ(manager.getBCFileRequestJobsOfFile(8, "a/b").size(), 1U);
    // Stopped jobs leave the index.
    for (int each_option = 0; each_option < 2; ++each_option)
        for (const auto& path : paths)
            manager.handleStopService("a", 7, path);
    EXPECT_TRUE(manager.getBCFileRequestJobsOfFile(7, "a/b/c.txt").empty());
}

// One service whose apps each asked for files of their own: a notice of one file finds its jobs in a look-up or a few,
// however many other files the service's jobs name. Before, each notice walked and compared every job of the service.
TEST(BroadcastRequestManager, TellsOfAFileInTimeThatDoesNotGrowWithTheOtherJobsOfItsService)
{
    const capturing_log quiet(log_tag::ozu_sd, csw::logging::level::none);
    constexpr int notices = 200;
    const auto seconds_with = [](std::size_t jobs) {
        auto manager = std::make_shared<ozu_ucbc_broadcast_request_manager>(nullptr);
        manager->handleFDRegister("app", nullptr);
        for (std::size_t n = 0; n < jobs; ++n)
            manager->handleStartService("app", 7, "service/files/f" + std::to_string(n), 0, false);
        auto loop = manual_loop::create();
        auto callback = std::make_shared<ozu_ucbc_bc_fdclientcallback_impl>(manager, loop);
        return least_thread_seconds(3, [&] {
            for (int notice = 0; notice < notices; ++notice) {
                callback->file_unavailable("app", 7, "service/files/f" + std::to_string(notice));
                loop->run();
            }
        });
    };
    // Below the floor, the time is the notices' own, whatever the ratio.
    const compared_costs costs = costs_within(
        1.5, 0.02, [&] { return seconds_with(4096); }, [&] { return seconds_with(8192); }, 2);
    RecordProperty("seconds_beside_4096_jobs", std::to_string(costs.smaller));
    RecordProperty("seconds_beside_8192_jobs", std::to_string(costs.larger));
    EXPECT_TRUE(costs.within) << notices << " notices: " << costs << ", beside 8,192 jobs and 4,096";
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
