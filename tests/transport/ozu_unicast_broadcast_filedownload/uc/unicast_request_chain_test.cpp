#include "foundation/common/csw/file.h"
#include "foundation/vkosal/error.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/transport/ozu_unicast_broadcast_filedownload/uc/unicast_fixture.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_response_cache_file.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_uc_httpclientcallback_impl.h"

#include <algorithm>
#include <functional>

namespace ozu::test {
namespace {

using ::testing::ElementsAre;
using namespace std::string_literals;

csw::base::reliable_data_storage& rds()
{
    return csw::base::reliable_data_storage::get_instance();
}

std::string cacheFile()
{
    std::string text;
    rds().retrieve(unicast_response_cache_file, text, UINT64_MAX);
    return text;
}

/// Whether the next start finds an answer for `uri`: in the cache file or its log of changes.
bool stored(const std::string& uri)
{
    const auto records = readUnicastResponseCacheFile();
    return records && std::any_of(records->begin(), records->end(),
                                  [&](const ozu_ucbc_uc_response_data& record) { return record.getURI() == uri; });
}

class UnicastChain : public ::testing::Test
{
protected:
    csw::base::shared_ptr<recording_http_callback> caller(std::uint32_t requesterId, const std::string& uri,
                                                          bool persistSuccess = true, bool persistFailure = false,
                                                          bool forced = false)
    {
        auto callback = std::make_shared<recording_http_callback>();
        auto job = side.job(uri, requesterId, callback, persistSuccess, persistFailure);
        if (forced) {
            side.manager->handleForceUnicastRequest(job);
        } else {
            side.manager->handleUnicastRequest(job);
        }
        return callback;
    }

    bool cached(const std::string& uri)
    {
        ozu_ucbc_uc_response_data record;
        return side.manager->getAvailableUCResponseData(uri, record);
    }

    temp_storage storage;
    csw::base::shared_ptr<fake_http_client> http = std::make_shared<fake_http_client>();
    unicast_side side{http};
};

TEST_F(UnicastChain, RequestsForOneUriShareOneGetAndEachIsAnsweredUnderItsOwnId)
{
    auto first = caller(7, "http://a.example.com/f.xml");
    auto second = caller(9, "http://a.example.com/f.xml");
    auto otherCase = caller(3, "http://a.example.com/F.xml");
    auto trailing = caller(4, "http://a.example.com/f.xml/");
    ASSERT_EQ(http->requests().size(), 3U);

    const auto sent = http->requests().front();
    EXPECT_EQ(sent.url, "http://a.example.com/f.xml");
    EXPECT_TRUE(sent.storeInFile);
    EXPECT_EQ(sent.headers, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(sent.connectionTimeout, 5U);
    EXPECT_EQ(sent.dataTimeout, 6U);
    EXPECT_EQ(sent.apnName, "apn");
    EXPECT_EQ(sent.profileIndex, 2U);
    EXPECT_EQ(sent.networkConstraint, "ANY");

    side.deliver(sent.messageId, 200, "body", {"ETag"}, {"7"});
    EXPECT_THAT(first->outcomes(), ElementsAre("get 7 1"));
    EXPECT_THAT(second->outcomes(), ElementsAre("get 9 1"));
    EXPECT_EQ(second->last_response().text, "body");
    EXPECT_THAT(second->last_response().headerValues, ElementsAre("7"));
    EXPECT_TRUE(otherCase->outcomes().empty());
    EXPECT_TRUE(trailing->outcomes().empty());
}

TEST_F(UnicastChain, TheRequestAgentTakesTheAnswersToItsGetsItself)
{
    auto requester = caller(7, "http://a.example.com/f.xml");
    write_file(storage.path("download"), "body");
    http->answer(200, storage.path("download"));
    side.loop->run();
    EXPECT_THAT(requester->outcomes(), ElementsAre("get 7 1"));
    EXPECT_EQ(requester->last_response().text, "body");
    EXPECT_TRUE(cached("http://a.example.com/f.xml"));
}

TEST_F(UnicastChain, PersistedAnswerServesLaterRequestsWithoutGetAlsoAfterRestart)
{
    caller(1, "http://a.example.com/f.xml");
    side.deliver(http->last().messageId, 200, "v1");

    side.build();
    auto later = caller(2, "http://a.example.com/f.xml");
    EXPECT_EQ(http->requests().size(), 1U);
    EXPECT_THAT(later->outcomes(), ElementsAre("get 2 0"));
    EXPECT_EQ(later->last_response().text, "v1");

    auto forced = caller(3, "http://a.example.com/f.xml", true, false, true);
    ASSERT_EQ(http->requests().size(), 2U);
    side.deliver(http->last().messageId, 200, "v2");
    EXPECT_EQ(forced->last_response().text, "v2");
    EXPECT_EQ(caller(4, "http://a.example.com/f.xml")->last_response().text, "v2");
}

TEST_F(UnicastChain, OnlyReportedFailuresAreCachedAndOnlyWhenAsked)
{
    caller(1, "http://a.example.com/plain");
    side.deliver(http->last().messageId, 404);
    EXPECT_FALSE(cached("http://a.example.com/plain"));

    caller(2, "http://a.example.com/kept", true, true);
    side.deliver(http->last().messageId, 404);
    EXPECT_TRUE(cached("http://a.example.com/kept"));

    auto refused = caller(3, "http://a.example.com/unsent", true, true);
    side.notInitiated(http->last().messageId);
    EXPECT_THAT(refused->outcomes(), ElementsAre("no get 3 1"));
    EXPECT_FALSE(cached("http://a.example.com/unsent"));

    // A 200 whose body was lost here is no answer of the server: 404 to the requester, nothing cached.
    caller(4, "http://a.example.com/lost", true, true);
    csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job> job;
    ASSERT_TRUE(side.manager->getUCFileRequestJobForGivenMessageID(http->last().messageId, job));
    ozu_ucbc_uc_response_data lost;
    lost.setStatusCode(200);
    lost.setEntityData("unicastfilecache/missing");
    lost.setMessageID(job->getMessageID());
    job->setTheUcResponseData(lost);
    job->setJobState(UCFILEDOWNLOADINGCOMPLETE);
    auto lostCaller = std::make_shared<recording_http_callback>();
    job->addCallbackToMap(5, lostCaller);
    side.request->processRequest(job);
    EXPECT_EQ(lostCaller->last_response().statusCode, 404U);
    EXPECT_FALSE(cached("http://a.example.com/lost"));
}

TEST_F(UnicastChain, EntityDataOfAFailureIsNeverUsedAsAPath)
{
    ASSERT_TRUE(rds().store("precious", "keep me"));
    auto first = caller(1, "http://a.example.com/x", true, true);
    side.deliver(http->last().messageId, 500, "precious");
    EXPECT_EQ(first->last_response().statusCode, 500U);
    EXPECT_EQ(first->last_response().text, "");

    auto again = caller(2, "http://a.example.com/x");
    EXPECT_EQ(again->last_response().text, "");
    side.manager->updateUCCacheWithGivenFileForGivenURI("http://a.example.com/x", storage.path("none"));
    side.manager->clearUCResponseDataForGivenURI("http://a.example.com/x");
    std::string kept;
    ASSERT_EQ(rds().retrieve("precious", kept, UINT64_MAX), csw::base::retrieve_result::ok);
    EXPECT_EQ(kept, "keep me");
}

TEST_F(UnicastChain, ACachedBodyThatIsGoneOrDamagedIsFetchedAgain)
{
    for (const bool damage : {false, true}) {
        const std::string uri = damage ? "http://a.example.com/damaged" : "http://a.example.com/deleted";
        caller(1, uri);
        side.deliver(http->last().messageId, 200, "old");
        std::string path;
        ASSERT_TRUE(ozu_ucbc_unicast_request_manager::cachePathOfURI(uri, path));
        if (damage) {
            write_file(csw::base::reliable_data_storage::path_of(path), "garbage");
        } else {
            ASSERT_TRUE(rds().remove(path));
        }
        const auto sent = http->requests().size();
        auto later = caller(2, uri);
        EXPECT_EQ(http->requests().size(), sent + 1) << uri;
        EXPECT_TRUE(later->outcomes().empty());
        EXPECT_FALSE(stored(uri)) << uri;
    }
}

TEST_F(UnicastChain, HostsThatDifferOnlyInDotColonOrUnderscoreKeepBodiesOfTheirOwnAlsoFromAnOlderCache)
{
    const std::vector<std::pair<std::string, std::string>> bodies = {{"http://a.b/x", "dot"},
                                                                     {"http://a_b/x", "underscore"},
                                                                     {"http://h:8080/x", "port"},
                                                                     {"http://h_8080/x", "no port"},
                                                                     {"http://plain.example/y", "plain"}};
    for (const auto& [uri, body] : bodies) {
        caller(1, uri);
        side.deliver(http->last().messageId, 200, body);
    }
    side.build();
    for (const auto& [uri, body] : bodies)
        EXPECT_EQ(caller(2, uri)->last_response().text, body) << uri;
    EXPECT_EQ(http->requests().size(), bodies.size());

    // As an older build stored them: "." and ":" both became "_", so that two of these records name one file, which
    // holds the body of whichever came last, and two name a file that is no longer their URI's own.
    std::string text = cacheFile();
    for (const auto& [now, before] : {std::pair{"a%5Fb", "a_b"}, {"h%3A8080", "h_8080"}, {"h%5F8080", "h_8080"}}) {
        const std::string from = "unicastfilecache/"s + now + "/x";
        ASSERT_NE(text.find(from), std::string::npos) << text;
        text.replace(text.find(from), from.size(), "unicastfilecache/"s + before + "/x");
    }
    ASSERT_TRUE(rds().store(unicast_response_cache_file, text));
    ASSERT_TRUE(rds().store("unicastfilecache/a_b/x", "underscore"));
    ASSERT_TRUE(rds().store("unicastfilecache/h_8080/x", "no port"));
    side.build();

    // Each is a miss and a fresh fetch, never the other's body; the plain host name is served as before.
    const auto sent = http->requests().size();
    EXPECT_EQ(caller(3, "http://plain.example/y")->last_response().text, "plain");
    for (std::size_t index = 0; index + 1 < bodies.size(); ++index) {
        const auto& [uri, body] = bodies[index];
        const auto later = caller(4, uri);
        ASSERT_EQ(http->requests().size(), sent + index + 1) << uri;
        side.deliver(http->last().messageId, 200, body + " again");
        EXPECT_EQ(later->last_response().text, body + " again") << uri;
    }
    EXPECT_FALSE(rds().exists("unicastfilecache/h_8080/x"));
}

TEST_F(UnicastChain, ADamagedCacheFileIsReportedOnceAndWrittenAnewAtTheStart)
{
    caller(1, "http://a.example.com/old");
    side.deliver(http->last().messageId, 200, "old");
    const std::string place = csw::base::reliable_data_storage::path_of(unicast_response_cache_file);
    const std::string text = "<UnicastResponseDataCollection><UnicastResponseData><URI>u</URI>"
                             "</UnicastResponseData></UnicastResponseDataCollection>";
    const std::vector<std::pair<std::function<void()>, std::string>> damages = {
        {[&] { write_file(place, "0\n0\n1\n" + text); }, "is damaged: its MD5 does not match"},
        // A good checksum over a record that lacks its fields.
        {[&] { ASSERT_TRUE(rds().store(unicast_response_cache_file, text)); },
         "is damaged: it is cut short or malformed"},
        {[&] {
             ASSERT_TRUE(rds().remove(unicast_response_cache_file));
             write_file(place + "/inside", "kept");
         },
         "cannot be read: what stands in its place is no file"},
    };
    for (const auto& [damage, said] : damages) {
        damage();
        capturing_log log(log_tag::ozu_sd, csw::logging::level::error);
        side.build();
        // Told once at the default levels, naming the file, though the storage layer's own line is not shown there.
        EXPECT_THAT(log.messages(), ElementsAre(::testing::HasSubstr(
                                        "The stored unicast response cache UnicastResponse_persist.xml " + said)));
        EXPECT_FALSE(cached("http://a.example.com/old"));
        // The start has written the empty cache in its place, so that the next start finds it whole.
        capturing_log next(log_tag::ozu_sd, csw::logging::level::error);
        side.build();
        EXPECT_THAT(next.messages(), ::testing::IsEmpty()) << said;
        EXPECT_EQ(cacheFile(), packTheUCResponseData({})) << said;
    }
    EXPECT_EQ(read_file(place + ".aside/inside"), "kept");
    caller(2, "http://a.example.com/new");
    side.deliver(http->last().messageId, 200, "new");
    side.build();
    EXPECT_TRUE(cached("http://a.example.com/new"));
}

TEST_F(UnicastChain, ACacheFileThatFailsToReadForAPassingCauseIsKeptForTheNextStart)
{
    caller(1, "http://a.example.com/old");
    side.deliver(http->last().messageId, 200, "old");
    const std::string place = csw::base::reliable_data_storage::path_of(unicast_response_cache_file);
    const std::string before = read_file(place);
    {
        capturing_log log(log_tag::ozu_sd, csw::logging::level::error);
        csw::base::file::set_read_fault(VKOSAL_EIO);
        side.build();
        csw::base::file::set_read_fault(0);
        EXPECT_THAT(log.messages(), ElementsAre(::testing::HasSubstr(
                                        "The stored unicast response cache UnicastResponse_persist.xml cannot be read "
                                        "now (error 5): it is kept as it is")));
    }
    EXPECT_FALSE(cached("http://a.example.com/old"));
    EXPECT_EQ(read_file(place), before);
    side.build();
    EXPECT_TRUE(cached("http://a.example.com/old"));
}

// The cache's first write reads the file that its start kept unread again, and keeps its answers that still hold beside
// this run's own: an answer of this run wins over the stored one of its URI. A file that still cannot be read then is
// written anew with this run's answers alone, in one line.
TEST_F(UnicastChain, TheFirstWriteAfterAStartThatCouldNotReadTheCacheFileKeepsItsAnswers)
{
    const auto lines_of_the_file = [](const capturing_log& log) {
        std::vector<std::string> lines;
        for (const std::string& line : log.messages()) {
            if (line.find("stored unicast response cache") != std::string::npos)
                lines.push_back(line);
        }
        return lines;
    };
    const auto store_old_answers = [this] {
        for (const char* uri : {"http://a.example.com/kept", "http://a.example.com/again"}) {
            caller(1, uri);
            side.deliver(http->last().messageId, 200, "old");
        }
        csw::base::file::set_read_fault(VKOSAL_EIO);
        side.build();
        csw::base::file::set_read_fault(0);
        ASSERT_FALSE(cached("http://a.example.com/kept"));
    };
    store_old_answers();
    {
        capturing_log log(log_tag::ozu_sd, csw::logging::level::error);
        caller(1, "http://a.example.com/again");
        side.deliver(http->last().messageId, 200, "this run's");
        EXPECT_THAT(lines_of_the_file(log), ::testing::IsEmpty());
    }
    EXPECT_TRUE(cached("http://a.example.com/kept"));
    caller(1, "http://a.example.com/new");
    side.deliver(http->last().messageId, 200, "new");
    side.build();
    for (const char* uri : {"http://a.example.com/kept", "http://a.example.com/again", "http://a.example.com/new"})
        EXPECT_TRUE(cached(uri)) << uri;
    ozu_ucbc_uc_response_data record;
    ASSERT_TRUE(side.manager->getAvailableUCResponseData("http://a.example.com/again", record));
    std::string body;
    ASSERT_EQ(rds().retrieve(record.getEntityData(), body, UINT64_MAX), csw::base::retrieve_result::ok);
    EXPECT_EQ(body, "this run's");

    // Still unreadable at the first write, here a failure that the cache keeps, which reads no body.
    for (const char* uri : {"http://a.example.com/kept", "http://a.example.com/again", "http://a.example.com/new"})
        side.manager->clearUCResponseDataForGivenURI(uri);
    store_old_answers();
    {
        capturing_log log(log_tag::ozu_sd, csw::logging::level::error);
        csw::base::file::set_read_fault(VKOSAL_EIO);
        caller(1, "http://a.example.com/gone", true, true);
        side.deliver(http->last().messageId, 404);
        csw::base::file::set_read_fault(0);
        EXPECT_THAT(lines_of_the_file(log),
                    ElementsAre(::testing::HasSubstr("The stored unicast response cache UnicastResponse_persist.xml "
                                                     "still cannot be read (error 5): it is written anew")));
    }
    EXPECT_FALSE(stored("http://a.example.com/kept"));
    EXPECT_TRUE(stored("http://a.example.com/gone"));
}

// A kept file read again at the first write drops a stored answer whose body is not its URI's own, as a start does, but
// never deletes a body that this run's answers hold: here an older build's record names this run's body.
TEST_F(UnicastChain, TheFirstWriteOverAKeptFileKeepsTheBodiesOfThisRunsAnswers)
{
    caller(1, "http://a.example.com/other");
    side.deliver(http->last().messageId, 200, "other's");
    side.build(); // which writes the file whole
    std::string others;
    std::string mine;
    ASSERT_TRUE(ozu_ucbc_unicast_request_manager::cachePathOfURI("http://a.example.com/other", others));
    ASSERT_TRUE(ozu_ucbc_unicast_request_manager::cachePathOfURI("http://a.example.com/mine", mine));
    std::string text = cacheFile();
    ASSERT_NE(text.find(others), std::string::npos) << text;
    text.replace(text.find(others), others.size(), mine);
    ASSERT_TRUE(rds().store(unicast_response_cache_file, text));
    csw::base::file::set_read_fault(VKOSAL_EIO);
    side.build();
    csw::base::file::set_read_fault(0);

    caller(1, "http://a.example.com/mine");
    side.deliver(http->last().messageId, 200, "this run's");
    EXPECT_FALSE(cached("http://a.example.com/other"));
    std::string body;
    ASSERT_EQ(rds().retrieve(mine, body, UINT64_MAX), csw::base::retrieve_result::ok);
    EXPECT_EQ(body, "this run's");
    side.build();
    EXPECT_EQ(caller(2, "http://a.example.com/mine")->last_response().text, "this run's");
}

TEST_F(UnicastChain, AStartDropsAnAnswerWhoseBodyPlaceHoldsAFolderAndMovesTheFolderAside)
{
    for (const char* uri : {"http://a.example.com/folder", "http://a.example.com/file"}) {
        caller(1, uri);
        side.deliver(http->last().messageId, 200, "body");
    }
    std::string body;
    ASSERT_TRUE(ozu_ucbc_unicast_request_manager::cachePathOfURI("http://a.example.com/folder", body));
    const std::string place = csw::base::reliable_data_storage::path_of(body);
    ASSERT_TRUE(rds().remove(body));
    write_file(place + "/inside", "kept");

    capturing_log log(log_tag::ozu_sd, csw::logging::level::error);
    side.build();
    EXPECT_EQ(log.count("body files"), 1U) << ::testing::PrintToString(log.messages());
    EXPECT_TRUE(log.contains("names 1 body files whose places hold no file"));
    EXPECT_EQ(read_file(place + ".aside/inside"), "kept");
    EXPECT_FALSE(path_exists(place));
    // Dropped from the cache and from what the next start finds, before anyone asks for it; the other is kept.
    EXPECT_FALSE(cached("http://a.example.com/folder"));
    EXPECT_FALSE(stored("http://a.example.com/folder"));
    EXPECT_TRUE(stored("http://a.example.com/file"));
    const auto sent = http->requests().size();
    EXPECT_EQ(caller(2, "http://a.example.com/file")->last_response().text, "body");
    caller(3, "http://a.example.com/folder");
    ASSERT_EQ(http->requests().size(), sent + 1);
    side.deliver(http->last().messageId, 200, "again");
    EXPECT_EQ(caller(4, "http://a.example.com/folder")->last_response().text, "again");
}

TEST_F(UnicastChain, ClearRemovesEntryBodyAndRecordButNotWhileFetching)
{
    const std::string uri = "http://a.example.com/f.xml";
    caller(1, uri);
    side.deliver(http->last().messageId, 200, "v1");
    std::string path;
    ASSERT_TRUE(ozu_ucbc_unicast_request_manager::cachePathOfURI(uri, path));

    caller(2, uri, true, false, true);
    side.manager->clearUCResponseDataForGivenURI(uri);
    EXPECT_TRUE(cached(uri));
    side.deliver(http->last().messageId, 200, "v2");

    side.manager->clearUCResponseDataForGivenURI(uri);
    EXPECT_FALSE(cached(uri));
    EXPECT_FALSE(rds().exists(path));
    EXPECT_FALSE(stored(uri));
}

TEST_F(UnicastChain, UpdateReplacesTheBodyOfAnEntryOnlyWhenItCanBeStored)
{
    const std::string uri = "http://a.example.com/f.xml";
    caller(1, uri, true, true);
    side.deliver(http->last().messageId, 404);
    write_file(storage.path("new.xml"), "fresh");

    side.manager->updateUCCacheWithGivenFileForGivenURI("http://a.example.com/uncached", storage.path("new.xml"));
    EXPECT_FALSE(cached("http://a.example.com/uncached"));
    write_file(storage.path("empty.xml"), "");
    // Past the bound of a downloaded body, and sparse, so that nothing needs to be written.
    ASSERT_EQ(csw::base::file::truncate_file(storage.path("past.xml"),
                                             ozu_ucbc_uc_httpclientcallback_impl::max_body_size + 1),
              0);
    ozu_ucbc_uc_response_data record;
    for (const char* unusable : {"absent.xml", "empty.xml", "past.xml"}) {
        side.manager->updateUCCacheWithGivenFileForGivenURI(uri, storage.path(unusable));
        ASSERT_TRUE(side.manager->getAvailableUCResponseData(uri, record));
        EXPECT_EQ(record.getStatusCode(), 404U) << unusable;
    }

    side.time->seconds = 1800000000;
    side.manager->updateUCCacheWithGivenFileForGivenURI(uri, storage.path("new.xml"));
    ASSERT_TRUE(side.manager->getAvailableUCResponseData(uri, record));
    EXPECT_EQ(record.getStatusCode(), 200U);
    EXPECT_EQ(record.getEntityData(), "unicastfilecache/a_example_com/f.xml");
    EXPECT_EQ(record.getFileDownloadedTime(), 1800000000U);
    EXPECT_EQ(caller(2, uri)->last_response().text, "fresh");
}

TEST_F(UnicastChain, AUriThatLeavesTheCacheFolderIsNeverStored)
{
    std::string path;
    EXPECT_FALSE(ozu_ucbc_unicast_request_manager::cachePathOfURI("http://a.example.com/../../etc/x", path));
    EXPECT_FALSE(ozu_ucbc_unicast_request_manager::cachePathOfURI("http://a.example.com", path));
}

TEST_F(UnicastChain, AnEmptyUriIsAnswered404WithoutAGet)
{
    auto empty = caller(1, "");
    EXPECT_TRUE(http->requests().empty());
    EXPECT_THAT(empty->outcomes(), ElementsAre("get 1 0"));
    EXPECT_EQ(empty->last_response().statusCode, 404U);
}

TEST_F(UnicastChain, WithoutAnHttpClientEveryRequesterHearsNotInitiatedAndTheJobEnds)
{
    http = nullptr;
    side.http = nullptr;
    auto first = caller(1, "http://a.example.com/f.xml", true, true);
    EXPECT_THAT(first->outcomes(), ElementsAre("no get 1 0"));
    EXPECT_FALSE(side.manager->checkIfRequestIsOngoingForGivenURI("http://a.example.com/f.xml"));
    EXPECT_FALSE(cached("http://a.example.com/f.xml"));
}

/// The link after the one under test: keeps every job that reaches it.
class next_link : public ozu_ucbc_uc_request_handler_interface
{
public:
    void processRequest(const csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>& job) override { jobs.push_back(job); }

    std::vector<csw::base::shared_ptr<ozu_ucbc_uc_filerequest_job>> jobs;
};

TEST(UnicastChainLink, WithoutAManagerEveryLinkHandsTheJobOnAndANullJobGoesNoFurther)
{
    const std::vector<csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface>> links{
        std::make_shared<ozu_ucbc_uc_cache_check_agent>(nullptr), std::make_shared<ozu_ucbc_uc_request_agent>(nullptr),
        std::make_shared<ozu_ucbc_uc_storage_agent>(nullptr), std::make_shared<ozu_ucbc_uc_cleanup_agent>(nullptr)};
    for (std::size_t link = 0; link < links.size(); ++link) {
        // A job that each link would work on with a manager: not yet looked up or sent, or a 200 to be kept.
        for (const bool complete : {false, true}) {
            auto next = std::make_shared<next_link>();
            auto job = std::make_shared<ozu_ucbc_uc_filerequest_job>();
            job->setTheUcRequestData("http://a.example.com/f.xml", {}, {}, false, 1, 5, 6,
                                     std::make_shared<recording_http_callback>(), {}, "", 0, "", "", true, true, {},
                                     77);
            if (complete) {
                ozu_ucbc_uc_response_data answer;
                answer.setStatusCode(200);
                answer.setEntityData("unicastfilecache/a_example_com/f.xml");
                answer.setMessageID(77);
                job->setTheUcResponseData(answer);
                job->setJobState(UCFILEDOWNLOADINGCOMPLETE);
            }
            job->addRequestHandler(next);
            links[link]->processRequest(job);
            EXPECT_THAT(next->jobs, ElementsAre(job)) << "link " << link << (complete ? ", complete" : ", initial");
        }
        capturing_log log(log_tag::ozu_sd, csw::logging::level::error);
        links[link]->processRequest(nullptr);
        EXPECT_THAT(log.messages(), ElementsAre("[ERROR] processRequest() - aUnicastRequestJobSharedPointer is nil"))
            << "link " << link;
    }
}

TEST(UnicastChainLink, OnlyTheCacheCheckAgentReportsANullLinkInTheChain)
{
    const std::vector<std::pair<csw::base::shared_ptr<ozu_ucbc_uc_request_handler_interface>, bool>> links{
        {std::make_shared<ozu_ucbc_uc_cache_check_agent>(nullptr), true},
        {std::make_shared<ozu_ucbc_uc_request_agent>(nullptr), false},
        {std::make_shared<ozu_ucbc_uc_storage_agent>(nullptr), false},
        {std::make_shared<ozu_ucbc_uc_cleanup_agent>(nullptr), false}};
    for (std::size_t link = 0; link < links.size(); ++link) {
        // Complete, so that the request agent hands it on too; the link after the null one never sees it.
        auto job = std::make_shared<ozu_ucbc_uc_filerequest_job>();
        job->setJobState(UCFILEDOWNLOADINGCOMPLETE);
        job->addRequestHandler(nullptr);
        auto after = std::make_shared<next_link>();
        job->addRequestHandler(after);
        capturing_log log(log_tag::ozu_sd, csw::logging::level::error);
        links[link].first->processRequest(job);
        const auto& lines = log.messages();
        const bool reported =
            std::find(lines.begin(), lines.end(),
                      "[ERROR] handOverTheJobToNextHandler() - myNextRequestHandler is nil") != lines.end();
        EXPECT_EQ(reported, links[link].second) << "link " << link;
        EXPECT_TRUE(after->jobs.empty()) << "link " << link;
    }
}

TEST(UnicastChainLink, OnlyATextOfNoCharactersIsAnEmptyUri)
{
    EXPECT_TRUE(ozu_ucbc_uc_cache_check_agent::isEmptyString(""));
    for (const char* uri : {" ", "/", "http://a.example.com/f.xml"}) {
        EXPECT_FALSE(ozu_ucbc_uc_cache_check_agent::isEmptyString(uri)) << uri;
    }
}

TEST(UnicastJob, ChainStateAndCallbacks)
{
    ozu_ucbc_uc_filerequest_job job;
    EXPECT_EQ(job.getJobState(), UCInitial);
    EXPECT_EQ(job.getTheUcResponseData().getStatusCode(), 404U);
    ozu_ucbc_uc_filerequest_job::handler_ptr out;
    EXPECT_FALSE(job.getNextRequestHandler(out));

    auto a = std::make_shared<recording_http_callback>();
    auto b = std::make_shared<recording_http_callback>();
    job.addCallbackToMap(5, a);
    job.addCallbackToMap(5, b);
    job.addCallbackToMap(6, a);
    job.removeCallbackFromMap(8);
    ucbc_callback_map map;
    job.getCallbackMap(map);
    ASSERT_EQ(map.size(), 2U);
    EXPECT_EQ(map[5], b);

    job.increaseRetryAttempt();
    job.increaseRetryAttempt();
    ozu_ucbc_uc_request_data copy;
    job.getTheUcRequestData(copy);
    EXPECT_EQ(job.getRetryAttempt(), 2U);
    EXPECT_EQ(copy.getRetryAttempt(), 0U);
    EXPECT_EQ(copy.getProfileIndex(), -1);
    EXPECT_THAT(copy.getNonRetryHttpCodes(), ElementsAre(200U));
}

} // namespace
} // namespace ozu::test
