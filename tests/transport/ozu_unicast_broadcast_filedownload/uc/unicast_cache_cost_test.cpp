// What one request or one stored answer costs against a cache and a job table that are already full: an answer served
// from the cache reads its own body alone and writes nothing, a write past the file's bounds costs about what one
// within them does, and a request finds its running job by its URI. What a change writes is in
// unicast_cache_change_log_test.cpp.
#include "foundation/xml_binding/bounds.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/thread_time.h"
#include "tests/transport/ozu_unicast_broadcast_filedownload/uc/unicast_fixture.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_response_cache_file.h"

#include <algorithm>
#include <chrono>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

class counting_visitor : public ozu_ucbc_persistance_visitor_impl
{
public:
    bool persistToFile(const csw::base::shared_ptr<ozu_ucbc_unicast_request_manager>& manager) override
    {
        ++writes;
        return ozu_ucbc_persistance_visitor_impl::persistToFile(manager);
    }
    bool persistChangeToFile(const csw::base::shared_ptr<ozu_ucbc_unicast_request_manager>& manager,
                             const std::string& uri) override
    {
        ++writes;
        return ozu_ucbc_persistance_visitor_impl::persistChangeToFile(manager, uri);
    }
    bool readTheDataFromRFS(std::string& data, const std::string& path) override
    {
        ++reads;
        return ozu_ucbc_persistance_visitor_impl::readTheDataFromRFS(data, path);
    }
    bool checkIfFileExistsInRFS(const std::string& path) override
    {
        ++reads;
        return ozu_ucbc_persistance_visitor_impl::checkIfFileExistsInRFS(path);
    }
    std::size_t writes = 0;
    std::size_t reads = 0;
};

/// A job that counts how often a request is compared with it.
class counted_job : public ozu_ucbc_uc_filerequest_job
{
public:
    bool isSameUCRequest(const ozu_ucbc_uc_filerequest_job& other) const override
    {
        ++comparisons;
        return ozu_ucbc_uc_filerequest_job::isSameUCRequest(other);
    }
    static inline std::size_t comparisons = 0;
};

std::string uriOf(std::size_t n)
{
    return "http://a.example.com/" + std::to_string(n) + ".xml";
}

class UnicastCacheCost : public ::testing::Test
{
protected:
    UnicastCacheCost() { side.visitor = visitor; }

    /// Requests `uri` and answers it with a 200, which the storage agent stores.
    void answer(const std::string& uri, std::uint32_t requesterId)
    {
        side.manager->handleUnicastRequest(side.job(uri, requesterId, std::make_shared<recording_http_callback>()));
        side.deliver(http->last().messageId, 200, "body of " + uri);
    }

    manual_clock clock;
    temp_storage storage;
    csw::base::shared_ptr<fake_http_client> http = std::make_shared<fake_http_client>();
    unicast_side side{http};
    csw::base::shared_ptr<counting_visitor> visitor = std::make_shared<counting_visitor>();
};

// Against a cache of many answers, one served from it reads its own body once and writes nothing: no look at the
// other entries, their bodies or the cache file.
TEST_F(UnicastCacheCost, AnAnswerServedFromAFullCacheReadsItsOwnBodyAloneAndWritesNothing)
{
    constexpr std::uint32_t held = 256;
    for (std::uint32_t n = 0; n < held; ++n)
        answer(uriOf(n), n + 1);
    clock.advance(2s);
    const std::size_t writes = visitor->writes;
    visitor->reads = 0;
    auto served = std::make_shared<recording_http_callback>();
    side.manager->handleUnicastRequest(side.job(uriOf(held / 2), held + 1, served));
    ASSERT_EQ(served->outcomes().size(), 1U);
    EXPECT_EQ(served->last_response().text, "body of " + uriOf(held / 2));
    clock.advance(2s);
    EXPECT_EQ(visitor->writes, writes);
    EXPECT_EQ(visitor->reads, 1U);
    EXPECT_EQ(http->requests().size(), held);
}

// What each record takes of the cache file is kept as the records change: a write past the file's bounds picks the
// newest that fit by those sizes, and costs about what a write within them does, not a writing of every record alone.
TEST(UnicastCacheWrite, AWritePastTheFilesBoundsCostsAboutWhatAWriteWithinThemDoes)
{
    const capturing_log quiet(log_tag::ozu_sd, csw::logging::level::none);
    temp_storage storage;
    unicast_side side{std::make_shared<fake_http_client>()};
    const std::string entity(4'000, 'e');
    const auto fill = [&](double share) {
        side.manager->storeUCReponseData({});
        const auto records = static_cast<std::size_t>(share * static_cast<double>(xml::bounds::size) / 4'100);
        for (std::size_t n = 0; n < records; ++n) {
            ozu_ucbc_uc_response_data made;
            made.setURI(uriOf(n));
            made.setEntityData(entity);
            made.setStatusCode(404);
            made.setFileDownloadedTime(n);
            side.manager->addUCResponseData(made.getURI(), made);
        }
    };
    const auto least_write = [&] {
        return least_thread_seconds(3, [&] { EXPECT_TRUE(writeUnicastResponseCacheFile(*side.manager)); });
    };
    const auto write_within = [&] {
        fill(0.9);
        const double seconds = least_write();
        EXPECT_EQ(side.manager->unstoredResponses, 0U);
        return seconds;
    };
    const auto write_past = [&] {
        fill(1.1);
        const double seconds = least_write();
        EXPECT_GT(side.manager->unstoredResponses, 0U);
        return seconds;
    };
    const compared_costs costs = costs_within(2, 0.005, write_within, write_past, 2);
    EXPECT_TRUE(costs.within) << costs << ", past the bounds against within them";

    // The newest that fit are stored, and the file is one that the reader takes.
    const auto stored = readUnicastResponseCacheFile();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size() + side.manager->unstoredResponses,
              static_cast<std::size_t>(1.1 * static_cast<double>(xml::bounds::size) / 4'100));
    std::uint64_t oldest = UINT64_MAX;
    for (const auto& record : *stored)
        oldest = std::min(oldest, record.getFileDownloadedTime());
    EXPECT_EQ(oldest, side.manager->unstoredResponses);
}

TEST_F(UnicastCacheCost, ARequestFindsTheRunningJobOfItsUriWithoutComparingItWithEveryJob)
{
    constexpr std::uint32_t running = 2'000;
    for (std::uint32_t n = 0; n < running; ++n) {
        auto job = std::make_shared<counted_job>();
        job->setTheUcRequestData(uriOf(n), ozu_ucbc_uc_filerequest_job::text_map{}, {}, false, n + 1, 5, 6,
                                 std::make_shared<recording_http_callback>(), {4}, "apn", 2, "feature", "ANY", true,
                                 false, {200}, 10'000 + n);
        side.manager->handleUnicastRequest(job);
    }
    ASSERT_EQ(http->requests().size(), running);
    counted_job::comparisons = 0;

    auto joining = std::make_shared<recording_http_callback>();
    side.manager->handleUnicastRequest(side.job(uriOf(running - 1), 1, joining));
    side.manager->handleUnicastRequest(side.job(uriOf(running), 2, std::make_shared<recording_http_callback>()));
    EXPECT_LE(counted_job::comparisons, 2U);
    EXPECT_EQ(http->requests().size(), running + 1);
    EXPECT_TRUE(side.manager->checkIfRequestIsOngoingForGivenURI(uriOf(running - 1)));

    // The joined request is answered with the job it joined.
    side.deliver(10'000 + running - 1, 200, "last");
    ASSERT_EQ(joining->outcomes().size(), 1U);
    EXPECT_EQ(joining->last_response().text, "last");
    EXPECT_FALSE(side.manager->checkIfRequestIsOngoingForGivenURI(uriOf(running - 1)));
}

} // namespace
} // namespace ozu::test
