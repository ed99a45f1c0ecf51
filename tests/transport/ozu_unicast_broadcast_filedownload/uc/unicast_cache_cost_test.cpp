// What one request or one stored answer costs against a cache and a job table that are already full: the cache file is
// written once for the answers that come together, and a request finds its running job by its URI.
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
    std::size_t writes = 0;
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

std::size_t storedAnswers()
{
    const auto stored = readUnicastResponseCacheFile();
    return stored ? stored->size() : 0;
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

    /// The cache holds `count` answers already, as a day of requests leaves it.
    void fill(std::size_t count)
    {
        for (std::size_t n = 0; n < count; ++n) {
            ozu_ucbc_uc_response_data held;
            held.setURI("http://held.example.com/" + std::to_string(n));
            held.setStatusCode(404);
            side.manager->addUCResponseData(held.getURI(), held);
        }
    }

    manual_clock clock;
    temp_storage storage;
    csw::base::shared_ptr<fake_http_client> http = std::make_shared<fake_http_client>();
    unicast_side side{http};
    csw::base::shared_ptr<counting_visitor> visitor = std::make_shared<counting_visitor>();
};

TEST_F(UnicastCacheCost, AnswersStoredWithinTheIntervalShareOneWriteOfTheCacheFile)
{
    fill(500);
    constexpr std::size_t burst = 40;
    for (std::size_t n = 0; n < burst; ++n)
        answer(uriOf(n), static_cast<std::uint32_t>(n + 1));
    // The first is written at once, as a lone answer is; the others wait for one write together.
    EXPECT_EQ(visitor->writes, 1U);
    EXPECT_EQ(storedAnswers(), 500 + 1U);

    clock.advance(ozu_ucbc_unicast_request_manager::cache_write_interval);
    EXPECT_EQ(visitor->writes, 2U);
    EXPECT_EQ(storedAnswers(), 500 + burst);
    side.build();
    ozu_ucbc_uc_response_data last;
    EXPECT_TRUE(side.manager->getAvailableUCResponseData(uriOf(burst - 1), last));
}

TEST_F(UnicastCacheCost, ALoneAnswerIsWrittenAtOnceAndOneThatWaitsIsWrittenAtShutdown)
{
    answer(uriOf(1), 1);
    clock.advance(2 * ozu_ucbc_unicast_request_manager::cache_write_interval);
    answer(uriOf(2), 2);
    EXPECT_EQ(visitor->writes, 2U);
    EXPECT_EQ(storedAnswers(), 2U);

    answer(uriOf(3), 3);
    EXPECT_EQ(storedAnswers(), 2U);
    // The download loop has stopped: shutdown writes what waits, and the timer writes nothing after it.
    side.manager->writePendingResponseCache();
    EXPECT_EQ(storedAnswers(), 3U);
    EXPECT_EQ(visitor->writes, 3U);
    clock.advance(2 * ozu_ucbc_unicast_request_manager::cache_write_interval);
    EXPECT_EQ(visitor->writes, 3U);
    side.manager->writePendingResponseCache();
    EXPECT_EQ(visitor->writes, 3U);
}

TEST_F(UnicastCacheCost, AnAnswerServedFromTheCacheWritesNothing)
{
    answer(uriOf(1), 1);
    clock.advance(2 * ozu_ucbc_unicast_request_manager::cache_write_interval);
    auto served = std::make_shared<recording_http_callback>();
    side.manager->handleUnicastRequest(side.job(uriOf(1), 2, served));
    ASSERT_EQ(served->outcomes().size(), 1U);
    EXPECT_EQ(served->last_response().text, "body of " + uriOf(1));
    clock.advance(2 * ozu_ucbc_unicast_request_manager::cache_write_interval);
    EXPECT_EQ(visitor->writes, 1U);
    EXPECT_EQ(http->requests().size(), 1U);
}

TEST_F(UnicastCacheCost, AClearOrALostBodyWithinTheIntervalWaitsForTheSameWrite)
{
    answer(uriOf(1), 1);
    answer(uriOf(2), 2);
    side.manager->clearUCResponseDataForGivenURI(uriOf(1));
    EXPECT_EQ(visitor->writes, 1U);
    clock.advance(ozu_ucbc_unicast_request_manager::cache_write_interval);
    EXPECT_EQ(visitor->writes, 2U);
    const auto stored = readUnicastResponseCacheFile();
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1U);
    EXPECT_EQ(stored->front().getURI(), uriOf(2));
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
        double best = 1e9;
        for (int round = 0; round < 3; ++round) {
            const double began = thread_processor_seconds();
            EXPECT_TRUE(writeUnicastResponseCacheFile(*side.manager));
            best = std::min(best, thread_processor_seconds() - began);
        }
        return best;
    };
    fill(0.9);
    const double within = least_write();
    EXPECT_EQ(side.manager->unstoredResponses, 0U);
    fill(1.1);
    const double past = least_write();
    EXPECT_GT(side.manager->unstoredResponses, 0U);
    EXPECT_LT(past, 2 * within + 0.005) << within << " s within the bounds, then " << past << " s past them";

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
