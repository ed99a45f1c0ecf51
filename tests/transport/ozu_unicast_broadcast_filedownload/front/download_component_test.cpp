#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/common/utils/file_utils.h"
#include "foundation/vkosal/error.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/platform_services/fake_http_client.h"
#include "tests/support/platform_services/recording_http_callback.h"
#include "tests/transport/ozu_unicast_broadcast_filedownload/uc/unicast_fixture.h"
#include "transport/ozu_unicast_broadcast_filedownload/front/ozu_ucbc_unicast_broadcast_fileDownload.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_httpclientcallback_impl.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class DownloadComponent : public ::testing::Test
{
protected:
    DownloadComponent()
    {
        access.http_client = http;
        access.time_service = time;
        params.setHTTPRetryAttempts(2);
        params.setHTTPRetryPeriod(5);
    }

    void build()
    {
        component = std::make_unique<ozu_ucbc_unicast_broadcast_fileDownload>(&access, loop, &reports);
        component->init();
    }

    /// A file as the HTTP client leaves it, outside the reliable storage.
    std::string downloaded(const std::string& name, const std::string& content)
    {
        const std::string path = files.root() + "/" + name;
        EXPECT_TRUE(ozu_utils::writeGivenStringtoGivenFileLocation(path, content));
        return path;
    }

    csw::base::shared_ptr<recording_http_callback> get(const std::string& uri, std::int32_t id)
    {
        auto callback = std::make_shared<recording_http_callback>();
        EXPECT_TRUE(component->get(uri, {}, {}, true, id, 5, 6, callback, {}, "apn", 0, "feature", "ANY"));
        loop->run();
        return callback;
    }

    manual_clock clock;
    temp_storage storage;
    temp_directory files;
    fake_params_manager params;
    std::shared_ptr<manual_loop> loop = manual_loop::create();
    csw::base::shared_ptr<fake_http_client> http = std::make_shared<fake_http_client>();
    csw::base::shared_ptr<fixed_time> time = std::make_shared<fixed_time>();
    fake_component_access access;
    recording_component_callback reports;
    std::unique_ptr<ozu_ucbc_unicast_broadcast_fileDownload> component;
};

TEST_F(DownloadComponent, RefusesEveryRequestBeforeInitAndRunsItsStatesInOrder)
{
    component = std::make_unique<ozu_ucbc_unicast_broadcast_fileDownload>(&access, loop, &reports);
    auto callback = std::make_shared<recording_http_callback>();
    EXPECT_FALSE(component->get("http://a.example.com/f", {}, {}, true, 1, 5, 6, callback, {}, "", 0, "", ""));
    EXPECT_FALSE(component->get(unicast_download_options{}));
    EXPECT_EQ(component->getMessageID(), 0U);
    std::uint64_t seconds = 7;
    EXPECT_FALSE(component->getFileDownloadedTimeForGivenURI("http://a.example.com/f", seconds));
    EXPECT_EQ(seconds, 7U);
    NextScheduledEvent event;
    event.eventTime = 7;
    component->getNextScheduledEvent(event);
    EXPECT_EQ(event.eventTime, 7);

    component->init();
    EXPECT_EQ(component->getState(), COMPONENT_INITIALIZED);
    EXPECT_EQ(component->getInitializedValue(), corruptionDetectionEnum::none);
    component->start({});
    EXPECT_EQ(component->getState(), COMPONENT_STARTED);
    component->shutdown();
    EXPECT_EQ(component->getState(), COMPONENT_SHUT);
    EXPECT_TRUE(http->requests().empty());
    EXPECT_TRUE(callback->outcomes().empty());
}

TEST_F(DownloadComponent, GzipAndPlainBodiesReachTheCallerStoredWithNoFileLeftBehind)
{
    build();
    struct body_case
    {
        const char* uri;
        std::string sent;
    };
    const std::string plain = "<bootstrap/>";
    const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xb3\x49\xca\xcf\x2f\x29\x2e\x29\x4a\x2c\xd0"
                           "\xb7\x03\x00\xcf\xf7\x55\x23\x0c\x00\x00\x00",
                           32);
    for (const auto& [uri, sent] :
         {body_case{"http://a.example.com/plain.xml", plain}, body_case{"http://a.example.com/zipped.xml", gzip}}) {
        SCOPED_TRACE(uri);
        auto callback = get(uri, 7);
        const auto file = downloaded("answer", sent);
        http->answer(200, file);
        loop->run();
        ASSERT_EQ(callback->outcomes().size(), 1U);
        EXPECT_EQ(callback->outcomes()[0].rfind("get 7 ", 0), 0U);
        EXPECT_EQ(callback->last_response().statusCode, 200U);
        EXPECT_EQ(callback->last_response().text, plain);
        EXPECT_FALSE(ozu_utils::fileExists(file));
        EXPECT_FALSE(ozu_utils::fileExists(file + "_temp"));
        std::string path;
        ASSERT_TRUE(ozu_ucbc_unicast_request_manager::cachePathOfURI(uri, path));
        EXPECT_EQ(path.rfind("unicastfilecache/", 0), 0U);
        std::string stored;
        EXPECT_EQ(csw::base::reliable_data_storage::get_instance().retrieve(path, stored, UINT64_MAX),
                  csw::base::retrieve_result::ok);
        EXPECT_EQ(stored, plain);
    }
}

TEST_F(DownloadComponent, ACachedAnswerServesARestartAndAForcedRequestFetchesAgain)
{
    build();
    get("http://a.example.com/f.xml", 7);
    http->answer(200, downloaded("answer", "content"));
    loop->run();
    component->shutdown();
    component.reset();

    build();
    auto cached = get("http://a.example.com/f.xml", 8);
    EXPECT_EQ(http->requests().size(), 1U);
    ASSERT_EQ(cached->outcomes().size(), 1U);
    EXPECT_EQ(cached->last_response().text, "content");

    auto callback = std::make_shared<recording_http_callback>();
    EXPECT_TRUE(
        component->get_forceDownload("http://a.example.com/f.xml", {}, {}, true, 9, 5, 6, callback, {}, "", 0, "", ""));
    loop->run();
    EXPECT_EQ(http->requests().size(), 2U);
}

TEST_F(DownloadComponent, AFileThatCameByBroadcastReplacesTheCachedAnswerOfItsUri)
{
    build();
    get("http://a.example.com/bootstrap.xml", 7);
    http->answer(200, downloaded("answer", "unicast"));
    loop->run();
    component->updateUCCacheWithGivenFileForGivenURI("http://a.example.com/bootstrap.xml",
                                                     downloaded("broadcast", "broadcast"));
    // A URI with no cached answer gets none.
    component->updateUCCacheWithGivenFileForGivenURI("http://a.example.com/other.xml", downloaded("other", "other"));

    auto cached = get("http://a.example.com/bootstrap.xml", 8);
    ASSERT_EQ(cached->outcomes().size(), 1U);
    EXPECT_EQ(cached->last_response().text, "broadcast");
    std::uint64_t seconds = 0;
    EXPECT_FALSE(component->getFileDownloadedTimeForGivenURI("http://a.example.com/other.xml", seconds));
    EXPECT_EQ(http->requests().size(), 1U);
}

TEST_F(DownloadComponent, FailuresAreRetriedApartAndOnlyTheLastAnswerIsDelivered)
{
    build();
    auto callback = get("http://a.example.com/f.xml", 7);
    for (int answer = 0; answer < 3; ++answer) {
        ASSERT_EQ(http->requests().size(), static_cast<std::size_t>(answer + 1));
        http->answer(404);
        loop->run();
        if (answer < 2) {
            EXPECT_TRUE(callback->outcomes().empty());
            clock.advance(4s);
            EXPECT_EQ(http->requests().size(), static_cast<std::size_t>(answer + 1));
            clock.advance(1s);
            loop->run();
        }
    }
    ASSERT_EQ(callback->outcomes().size(), 1U);
    EXPECT_EQ(callback->last_response().statusCode, 404U);
    clock.advance(60s);
    EXPECT_EQ(http->requests().size(), 3U);
}

// The setting counts retries: a request is sent once and then once more for each retry allowed, whatever each failed
// try came back as, and the last try's failure reaches every request of the fetch once.
TEST_F(DownloadComponent, EveryKindOfFailedTryCountsAsOneOfTheRetriesAllowed)
{
    build();
    enum class failure
    {
        time_out,
        busy,
        error,
        not_started,
    };
    int fetch = 0;
    for (const std::uint32_t allowed : {0U, 1U, 3U}) {
        for (const auto kind : {failure::time_out, failure::busy, failure::error, failure::not_started}) {
            SCOPED_TRACE(::testing::Message() << allowed << " retries allowed, failure " << static_cast<int>(kind));
            params.setHTTPRetryAttempts(allowed);
            http->forget_requests();
            const std::string uri = "http://a.example.com/f" + std::to_string(++fetch) + ".xml";
            auto first = get(uri, 7);
            auto joined = get(uri, 8);
            for (std::uint32_t sent = 1; sent <= allowed + 1; ++sent) {
                ASSERT_EQ(http->requests().size(), sent);
                EXPECT_TRUE(first->outcomes().empty());
                switch (kind) {
                case failure::time_out:
                    http->answer(408);
                    break;
                case failure::busy:
                    http->answer(503);
                    break;
                case failure::error:
                    http->answer(500);
                    break;
                case failure::not_started:
                    http->refuse();
                    break;
                }
                loop->run();
                clock.advance(5s);
                loop->run();
            }
            const std::string told = (kind == failure::not_started ? "no get " : "get ");
            const std::string tries = " " + std::to_string(allowed + 1);
            EXPECT_THAT(first->outcomes(), ElementsAre(told + "7" + tries));
            EXPECT_THAT(joined->outcomes(), ElementsAre(told + "8" + tries));
            clock.advance(60s);
            loop->run();
            EXPECT_EQ(http->requests().size(), allowed + 1);
            EXPECT_EQ(http->pending(), 0U);
        }
    }
}

// A forced request for a URI still being fetched joins that fetch, whether its try is out or its retry waits, and is
// answered by the fetch's last try. One that reaches the download loop behind the last try's answer finds the fetch
// ended: it begins a fetch of its own, which answers it. Either way each request is answered once.
enum class joined_at
{
    a_try_out,
    the_retry_wait,
    behind_the_last_answer,
};

class ForcedRequestOfAFetchedUri : public DownloadComponent, public ::testing::WithParamInterface<joined_at>
{
protected:
    /// Posts the later request the first time `when` comes, as a requester's thread does: the download loop runs it in
    /// its turn.
    void join_at(joined_at when)
    {
        if (when != GetParam() || later)
            return;
        later = std::make_shared<recording_http_callback>();
        EXPECT_TRUE(component->get_forceDownload(uri, {}, {}, true, 2, 5, 6, later, {}, "apn", 0, "feature", "ANY"));
    }

    const std::string uri = "http://a.example.com/manifest.mpd";
    csw::base::shared_ptr<recording_http_callback> later;
};

TEST_P(ForcedRequestOfAFetchedUri, IsAnsweredOnceByTheFetchItJoinedOrByItsOwn)
{
    build();
    auto first = std::make_shared<recording_http_callback>();
    ASSERT_TRUE(component->get_forceDownload(uri, {}, {}, true, 1, 5, 6, first, {}, "apn", 0, "feature", "ANY"));
    loop->run();
    join_at(joined_at::a_try_out);
    loop->run();
    for (int retry = 0; retry < 2; ++retry) {
        http->answer(408);
        loop->run();
        join_at(joined_at::the_retry_wait);
        loop->run();
        clock.advance(5s);
        loop->run();
    }
    ASSERT_EQ(http->requests().size(), 3U) << "the fetch has had its first try and both retries";
    http->answer(408);
    join_at(joined_at::behind_the_last_answer); // queued behind the answer's handling
    loop->run();
    EXPECT_THAT(first->outcomes(), ElementsAre("get 1 3"));

    if (GetParam() != joined_at::behind_the_last_answer) {
        EXPECT_THAT(later->outcomes(), ElementsAre("get 2 3"));
        clock.advance(60s);
        loop->run();
        EXPECT_EQ(http->requests().size(), 3U) << "a joined request was fetched again";
        return;
    }
    EXPECT_TRUE(later->outcomes().empty()) << "answered by a fetch that had ended before it came";
    ASSERT_EQ(http->requests().size(), 4U) << "no fetch of its own";
    EXPECT_NE(http->last().messageId, http->requests()[2].messageId);
    http->answer(200, downloaded("body", "<MPD/>"));
    loop->run();
    EXPECT_THAT(later->outcomes(), ElementsAre("get 2 1"));
    EXPECT_EQ(later->last_response().text, "<MPD/>");
    EXPECT_THAT(first->outcomes(), ElementsAre("get 1 3"));
}

INSTANTIATE_TEST_SUITE_P(Orders, ForcedRequestOfAFetchedUri,
                         ::testing::Values(joined_at::a_try_out, joined_at::the_retry_wait,
                                           joined_at::behind_the_last_answer));

TEST_F(DownloadComponent, AGetTheClientDoesNotStartIsRetriedAsA404ThenToldAsNotStarted)
{
    build();
    auto callback = get("http://a.example.com/f.xml", 7);
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_EQ(http->requests().size(), static_cast<std::size_t>(attempt + 1));
        http->refuse();
        loop->run();
        if (attempt < 2) {
            EXPECT_TRUE(callback->outcomes().empty());
            clock.advance(5s);
            loop->run();
        }
    }
    ASSERT_EQ(callback->outcomes().size(), 1U);
    EXPECT_EQ(callback->outcomes()[0].rfind("no get 7 ", 0), 0U);
    std::uint64_t seconds = 0;
    EXPECT_FALSE(component->getFileDownloadedTimeForGivenURI("http://a.example.com/f.xml", seconds));
    clock.advance(60s);
    EXPECT_EQ(http->requests().size(), 3U);
}

TEST_F(DownloadComponent, AStatusInTheCallersListIsDeliveredAtOnce)
{
    build();
    unicast_download_options options;
    options.theURI = "http://a.example.com/f.xml";
    options.theUnicastRequestMessageId = 4;
    options.theListOfHTTPResponseCodeForNonRetry = {304};
    auto callback = std::make_shared<recording_http_callback>();
    options.theHttpClientCallback = callback;
    ASSERT_TRUE(component->get(options));
    loop->run();
    http->answer(304);
    loop->run();
    ASSERT_EQ(callback->outcomes().size(), 1U);
    EXPECT_EQ(callback->last_response().statusCode, 304U);
}

// A 200 with no body to read is answered 404; one read whole whose URI has no place in the cache is handed on as it
// came. Neither is cached, and no file is left.
TEST_F(DownloadComponent, A200ThatCannotBeKeptIsAnsweredAsReadAndLeavesNoFile)
{
    build();
    struct case_
    {
        const char* uri;
        bool file;
        std::string content;
        std::uint32_t status;
    };
    for (const auto& [uri, withFile, content, status] :
         {case_{"http://a.example.com/missing", false, "", 404}, case_{"http://a.example.com/empty", true, "", 404},
          case_{"http://a.example.com/../escape", true, "x", 200}, case_{"http://a.example.com", true, "x", 200}}) {
        SCOPED_TRACE(uri);
        auto callback = get(uri, 7);
        const std::string file = files.root() + "/answer";
        if (withFile) {
            downloaded("answer", content);
        }
        http->answer(200, file);
        loop->run();
        ASSERT_EQ(callback->outcomes().size(), 1U);
        EXPECT_EQ(callback->last_response().statusCode, status);
        EXPECT_EQ(callback->last_response().text, content);
        EXPECT_FALSE(ozu_utils::fileExists(file));
        EXPECT_FALSE(ozu_utils::fileExists(file + "_temp"));
        std::uint64_t seconds = 0;
        EXPECT_FALSE(component->getFileDownloadedTimeForGivenURI(uri, seconds));
    }
}

TEST_F(DownloadComponent, ABodyPastItsBoundIsDroppedUnreadAndTheFileOfAnErrorGoesAtOnce)
{
    capturing_log log(log_tag::ozu_sd);
    build();
    const std::string uri = "http://a.example.com/large.xml";
    auto callback = get(uri, 7);
    // The HTTP client hears the bound too, to drop a longer body as it arrives.
    ASSERT_EQ(http->requests().size(), 1U);
    EXPECT_EQ(http->requests()[0].maxContentLength, ozu_ucbc_uc_httpclientcallback_impl::max_body_size);
    const std::string large = downloaded("large", "x");
    std::filesystem::resize_file(large, ozu_ucbc_uc_httpclientcallback_impl::max_body_size + 1);
    http->answer(200, large);
    loop->run();
    ASSERT_EQ(callback->outcomes().size(), 1U);
    EXPECT_EQ(callback->last_response().statusCode, 404U);
    EXPECT_TRUE(log.contains(" bytes is past the bound of 67108864 bytes, and is dropped"));
    EXPECT_FALSE(ozu_utils::fileExists(large));
    EXPECT_FALSE(ozu_utils::fileExists(large + "_temp"));
    std::uint64_t seconds = 0;
    EXPECT_FALSE(component->getFileDownloadedTimeForGivenURI(uri, seconds));

    // An error's body reaches nobody: its file goes as the answer is retried, and as it is delivered.
    auto failed = get("http://a.example.com/missing.xml", 8);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto file = downloaded("error", "not here");
        http->answer(404, file);
        loop->run();
        EXPECT_FALSE(ozu_utils::fileExists(file)) << attempt;
        clock.advance(5s);
        loop->run();
    }
    ASSERT_EQ(failed->outcomes().size(), 1U);
    EXPECT_EQ(failed->last_response().statusCode, 404U);
    EXPECT_EQ(failed->last_response().text, "");
}

TEST_F(DownloadComponent, ABodyIsReadOnceWhetherDownloadedOrCached)
{
    capturing_log log(log_tag::ozu_sd, csw::logging::level::debug);
    build();
    const std::string uri = "http://a.example.com/once.xml";
    auto fetched = get(uri, 7);
    http->answer(200, downloaded("answer", "<once/>"));
    loop->run();
    EXPECT_EQ(fetched->last_response().text, "<once/>");
    // Kept in the storage as it was read, and handed on without reading it back.
    EXPECT_EQ(log.count("readTheDataFromRFS() Invoked"), 0U);

    auto cached = get(uri, 8);
    EXPECT_EQ(http->requests().size(), 1U);
    EXPECT_EQ(cached->last_response().text, "<once/>");
    EXPECT_EQ(log.count("readTheDataFromRFS() Invoked"), 1U);
}

// A body read whole that the storage refuses is the answer all the same, handed on from memory with one line; it is
// not cached, so an earlier cached answer stays, and without one the next request fetches again.
TEST_F(DownloadComponent, A200ThatCannotBeStoredIsHandedOnFromMemoryAndNotCached)
{
    capturing_log log(log_tag::ozu_sd);
    build();
    const auto answerUnstored = [&](const std::string& content) {
        const auto file = downloaded("answer", content);
        http->answer(200, file);
        csw::base::file::set_write_fault(VKOSAL_EIO);
        loop->run();
        csw::base::file::set_write_fault(0);
        EXPECT_FALSE(ozu_utils::fileExists(file));
        EXPECT_FALSE(ozu_utils::fileExists(file + "_temp"));
    };
    const std::string uri = "http://a.example.com/f.xml";
    get(uri, 7);
    http->answer(200, downloaded("answer", "old"));
    loop->run();

    auto forced = std::make_shared<recording_http_callback>();
    ASSERT_TRUE(component->get_forceDownload(uri, {}, {}, true, 8, 5, 6, forced, {}, "", 0, "", ""));
    loop->run();
    answerUnstored("new");
    ASSERT_EQ(forced->outcomes().size(), 1U);
    EXPECT_EQ(forced->last_response().statusCode, 200U);
    EXPECT_EQ(forced->last_response().text, "new");
    EXPECT_EQ(log.count("it is handed on from memory and not cached"), 1U);

    auto cached = get(uri, 9);
    EXPECT_EQ(http->requests().size(), 2U);
    ASSERT_EQ(cached->outcomes().size(), 1U);
    EXPECT_EQ(cached->last_response().statusCode, 200U);
    EXPECT_EQ(cached->last_response().text, "old");

    const std::string fresh = "http://a.example.com/g.xml";
    auto first = get(fresh, 10);
    answerUnstored("<g/>");
    ASSERT_EQ(first->outcomes().size(), 1U);
    EXPECT_EQ(first->last_response().statusCode, 200U);
    EXPECT_EQ(first->last_response().text, "<g/>");
    std::uint64_t seconds = 0;
    EXPECT_FALSE(component->getFileDownloadedTimeForGivenURI(fresh, seconds));
    get(fresh, 11);
    EXPECT_EQ(http->requests().size(), 4U);
}

TEST_F(DownloadComponent, AnAnswerForNoJobOrOneToRetryCallsNobodyAndLeavesNoFile)
{
    build();
    auto dropped = get("http://a.example.com/dropped.xml", 7);
    component->shutdown(); // drops the waiting job
    const auto first = downloaded("first", "content");
    http->answer(200, first);
    loop->run();
    EXPECT_TRUE(dropped->outcomes().empty());
    EXPECT_FALSE(ozu_utils::fileExists(first));

    unicast_download_options options;
    options.theURI = "http://a.example.com/retried.xml";
    options.theListOfHTTPResponseCodeForNonRetry = {};
    auto retried = std::make_shared<recording_http_callback>();
    options.theHttpClientCallback = retried;
    ASSERT_TRUE(component->get(options));
    loop->run();
    const auto second = downloaded("second", "content");
    http->answer(200, second);
    loop->run();
    EXPECT_TRUE(retried->outcomes().empty());
    EXPECT_FALSE(ozu_utils::fileExists(second));
    EXPECT_FALSE(ozu_utils::fileExists(second + "_temp"));
}

// The stop drops a fetch whose retry waits, and its requester with it; the component still takes requests after it. A
// new request of the same URI is a fetch of its own, which the dropped fetch's retry, firing later, neither sends again
// nor answers.
TEST_F(DownloadComponent, ARequestDroppedByTheStopIsNeverAnsweredThoughItsUriIsFetchedAgain)
{
    build();
    const std::string uri = "http://a.example.com/f.xml";
    auto dropped = get(uri, 7);
    http->answer(503);
    loop->run(); // the retry waits
    component->shutdown();

    auto later = get(uri, 8);
    ASSERT_EQ(http->requests().size(), 2U);
    EXPECT_NE(http->requests()[1].messageId, http->requests()[0].messageId);
    clock.advance(5s);
    loop->run();
    EXPECT_EQ(http->requests().size(), 2U) << "the dropped fetch was sent again";

    http->answer(200, downloaded("body", "content"));
    loop->run();
    EXPECT_TRUE(dropped->outcomes().empty());
    EXPECT_THAT(later->outcomes(), ElementsAre("get 8 1"));
    EXPECT_EQ(later->last_response().text, "content");
    clock.advance(60s);
    loop->run();
    EXPECT_EQ(http->requests().size(), 2U);
    EXPECT_TRUE(dropped->outcomes().empty());
}

TEST_F(DownloadComponent, ARetryStillWaitingWhenTheComponentGoesReachesNothingThoughAnAnswerIsStillDue)
{
    build();
    auto retried = get("http://a.example.com/retried.xml", 7);
    auto waiting = get("http://a.example.com/waiting.xml", 8);
    ASSERT_EQ(http->requests().size(), 2U);
    http->answer_request(http->requests()[0].messageId, 404);
    loop->run(); // the retry now waits in the scheduler; the HTTP client keeps the result handling for the other GET
    component->shutdown();
    component.reset();

    const capturing_log log(log_tag::ozu_sd);
    clock.advance(5s);
    loop->run();
    EXPECT_FALSE(log.contains("processRequest()"));
    EXPECT_EQ(http->requests().size(), 2U);

    http->answer(404);
    loop->run();
    EXPECT_TRUE(retried->outcomes().empty());
    EXPECT_TRUE(waiting->outcomes().empty());
}

} // namespace
} // namespace ozu::test
