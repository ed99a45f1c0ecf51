#include "tests/support/allocation/allocation_count.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_broadcast_request_manager.h"

#include <gtest/gtest.h>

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
        ozu_ucbc_broadcast_request_manager manager(nullptr);
        ASSERT_TRUE(manager.handleFDRegister("a", nullptr));
        for (int n = 0; n < jobs; ++n)
            manager.handleStartService("a", 7, "files/f" + std::to_string(n), 0, false);
        ASSERT_EQ(manager.getBCFileRequestJobs(7).size(), std::size_t{jobs});
        // The request, the job and its one caller, and one entry in each index over a table that may be half empty.
        const long long per_job = (blocks_in_use() - before) / jobs;
        EXPECT_LE(per_job, 7) << per_job << " blocks a job";
        for (int n = 0; n < jobs; ++n)
            manager.handleStopService("a", 7, "files/f" + std::to_string(n));
        EXPECT_TRUE(manager.getBCFileRequestJobs(7).empty());
    }
    EXPECT_EQ(blocks_in_use(), before);
}

} // namespace
} // namespace ozu::test
