/*
 * Exercises the manager that passes HTTP requests to a client and routes each answer back to the
 * requester's callback by message id, together with its null-object variant. A scripted client
 * decides whether a request is accepted and may answer from inside the call. Failure notices are
 * posted to a manual loop, so they stay unseen until the test runs it. The recording callbacks
 * list what arrived, and their use counts show whether the manager still holds them.
 */
#include "control/platform_services/http_client_manager_nullObject.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/platform_services/recording_http_callback.h"

#include <gmock/gmock.h>

#include <thread>

namespace ozu {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Both kinds of request go through one handler, so a test that must tell them apart has to do so
// by the request's content. By default a request is accepted and left unanswered.
struct scripted_client : http_client_interface
{
    std::function<bool(const http_request&)> on_request = [](const http_request&) { return true; };

    bool get(const http_request& request) override { return on_request(request); }
    bool post(const http_request& request) override { return on_request(request); }
};

// The body is filled for gets too, and storeInFile keeps its default, which the test of late
// answers relies on to have its body file deleted.
http_request request(std::uint32_t id)
{
    http_request made;
    made.messageId = id;
    made.body = "report";
    return made;
}

http_response response(std::uint32_t id)
{
    // The explicit length keeps the byte after the embedded NUL; built from the literal alone, the
    // string would end at "a".
    return {200, "3", std::string("a\0b", 3), {"ETag"}, {"7"}, id};
}

struct HttpClientManager : testing::Test
{
    HttpClientManager() { manager.setHttpClientService(&client); }

    std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    std::shared_ptr<test::recording_http_callback> first = std::make_shared<test::recording_http_callback>();
    std::shared_ptr<test::recording_http_callback> second = std::make_shared<test::recording_http_callback>();
    // The manager is given the bare address of this client, so the client is declared first and
    // thus destroyed after it.
    scripted_client client;
    http_client_manager manager{loop, nullptr};
    http_client_manager_nullObject null_object{loop, nullptr};
};

TEST_F(HttpClientManager, IdsGoOnAcrossInstances)
{
    // The numbers run on from one object to the next and between the two classes, so requests of
    // different managers don't share an id.
    EXPECT_EQ(manager.getMessageID(), 101U);
    EXPECT_EQ(null_object.getMessageID(), 102U);
    EXPECT_EQ(http_client_manager(loop, nullptr).getMessageID(), 103U);
}

TEST_F(HttpClientManager, AnAnswerReachesItsCallbackOnce)
{
    const test::capturing_log log(log_tag::ozu_http_client);
    EXPECT_TRUE(manager.get(request(1), first));
    EXPECT_TRUE(manager.post(request(2), second));
    // The answers come in the reverse order of the requests and are matched by id. The second
    // round finds both callbacks gone, which gives two log lines, and the unknown id 3 gives the
    // third.
    for (int round = 0; round < 2; ++round) {
        manager.post_response(response(2));
        manager.get_response(response(1));
    }
    manager.get_response(response(3));

    EXPECT_THAT(first->outcomes(), ElementsAre("get 1 1"));
    EXPECT_THAT(second->outcomes(), ElementsAre("post 2"));
    EXPECT_EQ(first->last_response().bytes, std::string("a\0b", 3));
    EXPECT_EQ(log.count("There is no callback pointer"), 3U);
    // A count of one means the manager let go of the callback once it was answered.
    EXPECT_EQ(first.use_count(), 1);
}

TEST_F(HttpClientManager, ALateAnswerToAGetIntoAFileOfAnEarlierRunIsDroppedWithItsBodyFile)
{
    // The application's client answers after the run that asked has shut down: only the run after it can delete.
    const test::temp_directory folder;
    // Ids can be drawn from the later manager because the counter is shared across instances.
    const std::uint32_t into_file = manager.getMessageID();
    const std::uint32_t into_memory = manager.getMessageID();
    const std::uint32_t answered = manager.getMessageID();
    {
        // The inner scope ends this manager while two gets are still open. The third is answered
        // first, so it is no longer open when the run stops.
        http_client_manager earlier(loop, nullptr);
        earlier.setHttpClientService(&client);
        http_request in_memory = request(into_memory);
        in_memory.storeInFile = false;
        EXPECT_TRUE(earlier.get(request(into_file), first));
        EXPECT_TRUE(earlier.get(in_memory, first));
        EXPECT_TRUE(earlier.get(request(answered), first));
        earlier.get_response(response(answered));
    }
    const auto body_of = [&](std::uint32_t id) {
        // For an answer stored in a file, the text field holds the path of the body file, and that
        // path is what the manager deletes.
        const std::string path = folder.path("answer-" + std::to_string(id));
        test::write_file(path, "body");
        return http_response{200, path, {}, {}, {}, id};
    };
    const http_response late = body_of(into_file);
    // This id lies 100 above the first one drawn, so no manager here has sent a request with it.
    const http_response unknown = body_of(into_file + 100);
    const http_response again = body_of(answered);

    const test::capturing_log log(log_tag::ozu_http_client);
    manager.get_response(late);
    manager.get_response(unknown);
    manager.get_response(again);
    EXPECT_FALSE(test::path_exists(late.text));
    EXPECT_EQ(log.count("of a request that a stop ended is dropped with its body file"), 1U);
    // What no run of this process asked for into a file is not this process's to delete.
    EXPECT_TRUE(test::path_exists(unknown.text));
    EXPECT_TRUE(test::path_exists(again.text));
    EXPECT_EQ(log.count("There is no callback pointer"), 2U);
    EXPECT_THAT(first->outcomes(), ElementsAre("get " + std::to_string(answered) + " 1"));
}

// The two kinds treat a repeated id differently: a second get leaves the first callback in place,
// while a second post replaces it. One answer then serves one callback, and the other hears
// nothing.
TEST_F(HttpClientManager, OfTwoRequestsWithOneIdTheEarlierGetAndTheLaterPostAreAnswered)
{
    manager.get(request(1), first);
    manager.get(request(1), second);
    manager.post(request(2), first);
    manager.post(request(2), second);
    manager.get_response(response(1));
    manager.post_response(response(2));

    EXPECT_THAT(first->outcomes(), ElementsAre("get 1 1"));
    EXPECT_THAT(second->outcomes(), ElementsAre("post 2"));
}

TEST_F(HttpClientManager, AnswersThatComeBeforeGetReturnsAreNotLost)
{
    // The answer arrives inside the client call, on the requesting thread. The callback must
    // therefore be registered before the client is called, or the answer would find nobody. Four
    // threads with 100 requests each must give 400 outcomes.
    client.on_request = [&](const http_request& sent) {
        manager.get_response(response(sent.messageId));
        return true;
    };
    std::vector<std::thread> requesters;
    for (int count = 0; count < 4; ++count) {
        requesters.emplace_back([&] {
            for (int sent = 0; sent < 100; ++sent) {
                manager.get(request(manager.getMessageID()), first);
            }
        });
    }
    for (auto& requester : requesters) {
        requester.join();
    }
    EXPECT_EQ(first->outcomes().size(), 400U);
}

TEST_F(HttpClientManager, ARequestThatCannotLeaveIsReportedOnTheLoopAndForgotten)
{
    client.on_request = [](const http_request&) { return false; };
    EXPECT_FALSE(manager.get(request(1), first));
    EXPECT_FALSE(manager.post(request(2), first));
    // Having no client at all is handled like a client that refuses: the call returns false and a
    // notice follows.
    manager.setHttpClientService(nullptr);
    EXPECT_FALSE(manager.get(request(3), first));
    EXPECT_FALSE(manager.post(request(4), first));
    // The failed requests are already forgotten, so answers to them reach no callback, and the
    // notices still wait for the loop.
    manager.get_response(response(1));
    manager.post_response(response(2));
    EXPECT_THAT(first->outcomes(), IsEmpty());

    loop->run();
    EXPECT_THAT(first->outcomes(), ElementsAre("no get 1 1", "no post 2 '' 1", "no get 3 1", "no post 4 '' 1"));
}

TEST_F(HttpClientManager, ARequestAfterTheStopIsRefusedWithoutANotice)
{
    // The refusal was told as not initiated: a requester counted it as a failed attempt, and could give up what the
    // next start was to take up.
    std::size_t sent = 0;
    // The comma expression counts the call and still accepts it, so a request that slipped through
    // would show up in the count.
    client.on_request = [&](const http_request&) { return ++sent, true; };
    manager.end_requests();
    const test::capturing_log log(log_tag::ozu_http_client, csw::logging::level::info);
    EXPECT_FALSE(manager.get(request(1), first));
    EXPECT_FALSE(manager.post(request(2), first));
    // Running the loop proves that no notice was queued; without this line a pending one would go
    // unnoticed.
    loop->run();
    EXPECT_EQ(sent, 0U);
    EXPECT_THAT(first->outcomes(), IsEmpty());
    EXPECT_EQ(log.count("the middleware stops; request "), 2U);
    EXPECT_EQ(first.use_count(), 1);
}

TEST_F(HttpClientManager, ARequestThatFailsAfterItsAnswerIsNotReportedAgain)
{
    client.on_request = [&](const http_request& sent) {
        const http_response answer = response(sent.messageId);
        // An empty body marks the get, which is why the test clears the body of its first request.
        sent.body.empty() ? manager.get_response(answer) : manager.post_response(answer);
        return false; // as when Java throws after it has answered
    };
    http_request get = request(1);
    get.body.clear();
    // The client returns false, yet the result is true: the answer has already used up the entry,
    // so nothing is left to report as failed.
    EXPECT_TRUE(manager.get(get, first));
    EXPECT_TRUE(manager.post(request(2), first));

    loop->run();
    EXPECT_THAT(first->outcomes(), ElementsAre("get 1 1", "post 2"));
}

// Unlike the real manager without a client, this one returns true, and the requester learns of the
// failure when the loop runs. Its notice for a post carries the request's body, where the real
// manager's is empty.
TEST_F(HttpClientManager, TheNullObjectAcceptsAndThenReportsNotInitiated)
{
    EXPECT_TRUE(null_object.get(request(1), first));
    EXPECT_TRUE(null_object.post(request(2), first));
    EXPECT_THAT(first->outcomes(), IsEmpty());

    loop->run();
    EXPECT_THAT(first->outcomes(), ElementsAre("no get 1 1", "no post 2 'report' 1"));
}

TEST_F(HttpClientManager, AMissingLoopOrCallbackCostsALogLine)
{
    const test::capturing_log log(log_tag::ozu_http_client);
    // Neither object has a loop to post the failure notice to, so the call returns false and the
    // callback is never told.
    EXPECT_FALSE(http_client_manager(nullptr, nullptr).get(request(1), first));
    EXPECT_FALSE(http_client_manager_nullObject(nullptr, nullptr).post(request(2), first));
    // This temporary manager is destroyed before the loop runs, so work it leaves on the loop must
    // not need it any more.
    http_client_manager(loop, nullptr).post(request(3), nullptr);
    null_object.get(request(4), nullptr);
    loop->run();

    EXPECT_EQ(log.count("theHTTPClientIOService is nil"), 2U);
    EXPECT_EQ(log.count("theHTTPClientCallBackPtr is nil"), 2U);
    EXPECT_THAT(first->outcomes(), IsEmpty());
}

} // namespace
} // namespace ozu
