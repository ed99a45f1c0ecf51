#include "tests/services/file_delivery/manager/fdm_fixture.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ozu::test {
namespace {

using ::testing::Contains;
using ::testing::Not;

inline constexpr std::uint32_t weather = 8; ///< another file-delivery service, on the news' delivery session

/// A request of the news folder, whose captures belong to the sessions they were made in.
class session_work : public fdm_test
{
protected:
    session_work()
    {
        scheduler->without_carousels.insert(weather);
        make();
        fdm->auto_capture(news, "news", handle, 1, {}, false, false, 0);
    }

    /// The file's transmission starts and the delivery client announces it as `element` on the request's monitor.
    std::uint32_t capturing(std::uint32_t service, std::uint32_t monitor, std::uint32_t element, const std::string& uri,
                            const std::string& md5 = {})
    {
        files(service).startFile(service, uri, "");
        loop->run();
        client->announce(monitor, object(element, md5), uri, 5, "text/plain");
        loop->run();
        return capture_of(element);
    }

    /// In a manager anew, session 1 runs and element 3 is captured as news/a.txt and as `second`, of the news folder's
    /// request or, with `two_requests`, of a request of "news/local", `local`: the capture.
    std::uint32_t capturing_under_two_names(bool two_requests, std::uint64_t& local, std::string& second,
                                            const std::string& md5 = {})
    {
        again();
        local = handle;
        if (two_requests)
            fdm->auto_capture(news, "news/local", local, 1, {}, false, false, 0);
        second = two_requests ? "news/local/c.txt" : "news/c.txt";
        sessions(news).startSession(news, false, 1);
        const std::uint32_t capture = capturing(news, client->monitors.begin()->first, 3, "news/a.txt", md5);
        EXPECT_EQ(capturing(news, client->monitors.rbegin()->first, 3, second, md5), capture) << "not the same capture";
        return capture;
    }

    /// A manager anew, with the news folder's request.
    void again()
    {
        fdm->shutdown();
        client = std::make_shared<fake_delivery_client>();
        make();
        fdm->auto_capture(news, "news", handle, 1, {}, false, false, 0);
    }

    std::uint64_t handle = 0;
};

// Sessions of one service may overlap and stop in either order: a capture made after one of them stopped is of the one
// still running, and ends with its deletion, not with the stopped one's.
TEST_F(session_work, a_capture_made_after_an_overlapping_session_stopped_is_of_the_one_still_running)
{
    const struct
    {
        const char* order;
        std::uint32_t stopped;
        std::uint32_t running;
    } cases[] = {{"the later stops first", 2, 1}, {"the earlier stops first", 1, 2}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.order);
        sessions(news).startSession(news, false, 1);
        sessions(news).startSession(news, false, 2);
        sessions(news).stopSessionOf(news, each.stopped);
        loop->run();
        const std::uint32_t capture = capturing(news, monitor(), 3, "news/a.txt");
        sessions(news).deleteSession(news, each.stopped);
        loop->run();
        EXPECT_THAT(client->cancelled, Not(Contains(capture)));
        EXPECT_TRUE(fdm->is_file_pending(news, "news/a.txt"));

        sessions(news).deleteSession(news, each.running);
        loop->run();
        EXPECT_THAT(client->cancelled, Contains(capture));
        EXPECT_FALSE(fdm->is_file_pending(news, "news/a.txt"));
        sessions(news).stopSessionOf(news, each.running);
        loop->run();
        owner->take();
    }
}

// A stop heard twice for one session, as the carousel's own stop and then the scheduler's, leaves the other running.
TEST_F(session_work, a_stop_of_a_session_that_does_not_run_leaves_the_others_running)
{
    sessions(news).startSession(news, false, 1);
    sessions(news).startSession(news, false, 2);
    sessions(news).stopSessionOf(news, 2);
    sessions(news).stopSessionOf(news, 2);
    loop->run();
    EXPECT_THAT(owner->take(), Not(Contains("session_ended 7")));
    sessions(news).stopSessionOf(news, 1);
    loop->run();
    EXPECT_THAT(owner->take(), Contains("session_ended 7"));
}

// One capture may bring its element under names of other services or of other sessions of the service: a session's
// deletion forgets its own names, and the capture goes on for the others, whose own sessions end it.
TEST_F(session_work, a_deleted_session_leaves_a_capture_that_brings_a_file_of_another_service_or_session)
{
    const struct
    {
        const char* other;
        std::function<std::pair<std::uint32_t, std::string>()> second_name;
    } cases[] = {
        {"another service",
         [this] {
             std::uint64_t other = 0;
             fdm->auto_capture(weather, "weather", other, 1, {}, false, false, 0);
             sessions(weather).startSession(weather, false, 4);
             capturing(weather, client->monitors.rbegin()->first, 3, "weather/a.txt");
             return std::make_pair(weather, std::string("weather/a.txt"));
         }},
        {"the service's next session",
         [this] {
             sessions(news).stopSessionOf(news, 1);
             sessions(news).startSession(news, false, 2);
             capturing(news, monitor(), 3, "news/c.txt");
             return std::make_pair(news, std::string("news/c.txt"));
         }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.other);
        again();
        sessions(news).startSession(news, false, 1);
        const std::uint32_t capture = capturing(news, monitor(), 3, "news/a.txt");
        const auto [service, uri] = each.second_name();
        ASSERT_EQ(capture_of(3), capture) << "not the same capture";
        client->captures.at(capture).callback->decoding_started(capture);
        loop->run();
        owner->ended_decodings.clear();

        sessions(news).deleteSession(news, 1);
        loop->run();
        EXPECT_THAT(client->cancelled, Not(Contains(capture)));
        EXPECT_FALSE(fdm->is_file_pending(news, "news/a.txt"));
        EXPECT_TRUE(fdm->is_file_pending(service, uri));
        EXPECT_THAT(owner->ended_decodings, ElementsAre("news/a.txt"));
        if (client->captures.count(capture) == 0)
            continue; // told above

        write_file(storage.path("scratch"), "hello");
        client->complete(capture, storage.path("scratch"), 5, "text/plain");
        loop->run();
        const std::vector<std::string> told = owner->take();
        EXPECT_THAT(told,
                    Contains(::testing::HasSubstr("capture_complete " + std::to_string(service) + " [" + uri + "]")))
            << ::testing::PrintToString(told);
    }
}

// A capture under two names whose session is deleted after their transmission is one download that did not come: each
// request that waited for it is told once, each notice naming the element, so that the pair lent for it under either
// request's path, to the app or to an app that rides on the download there, goes back.
TEST_F(session_work, a_session_deleted_after_its_transmission_tells_a_capture_under_two_names_once_a_request)
{
    for (const bool two_requests : {false, true}) {
        SCOPED_TRACE(two_requests ? "a request of each name" : "one request of both names");
        std::uint64_t local = 0;
        std::string second;
        const std::uint32_t capture = capturing_under_two_names(two_requests, local, second);
        files(news).stopFile(news, "news/a.txt");
        files(news).stopFile(news, second);
        loop->run();
        owner->take();
        owner->failed_elements.clear();

        sessions(news).deleteSession(news, 1);
        loop->run();
        EXPECT_THAT(client->cancelled, Contains(capture));
        const std::string first_told = "file_download_error 7 news/a.txt " + std::to_string(handle) + " 10";
        if (!two_requests) {
            EXPECT_THAT(owner->take_of("file_download_error"), ElementsAre(first_told));
            EXPECT_THAT(owner->failed_elements, ElementsAre(std::optional<std::uint32_t>(3)));
            continue;
        }
        EXPECT_THAT(owner->take_of("file_download_error"),
                    ElementsAre(first_told, "file_download_error 7 " + second + " " + std::to_string(local) + " 10"));
        EXPECT_THAT(owner->failed_elements,
                    ElementsAre(std::optional<std::uint32_t>(3), std::optional<std::uint32_t>(3)));
    }
}

// A capture under two names that fails, or whose file the manager refuses, is one download that did not come: each
// request that waited for it is told once, under the first name, each notice naming the element.
TEST_F(session_work, a_failed_capture_under_two_names_is_told_once_a_request)
{
    const struct
    {
        const char* outcome;
        std::function<void(std::uint32_t)> end;
    } outcomes[] = {
        {"the delivery client gives it up", [this](std::uint32_t capture) { client->fail(capture, 5); }},
        {"its MD5 mismatches",
         [this](std::uint32_t capture) {
             const auto ended = client->captures.at(capture);
             client->captures.erase(capture);
             write_file(storage.path("scratch"), "hello");
             ended.callback->capture_complete(storage.path("scratch"), 5, "text/plain", "", "m2", ended.element,
                                              capture, false, 0);
         }},
    };
    for (const auto& each : outcomes) {
        for (const bool two_requests : {false, true}) {
            SCOPED_TRACE(std::string(each.outcome) + (two_requests ? ", a request of each name" : ", one request"));
            std::uint64_t local = 0;
            std::string second;
            const std::uint32_t capture = capturing_under_two_names(two_requests, local, second, "m1");
            owner->take();
            owner->failed_elements.clear();

            each.end(capture);
            loop->run();
            const std::vector<std::string> told = owner->take_of("file_download_error");
            EXPECT_EQ(told.size(), two_requests ? 2U : 1U) << ::testing::PrintToString(told);
            if (told.empty())
                continue;
            EXPECT_THAT(told.front(), ::testing::HasSubstr("news/a.txt " + std::to_string(handle) + " 10"));
            if (two_requests) {
                EXPECT_THAT(told.back(), ::testing::HasSubstr(second + " " + std::to_string(local) + " 10"));
                EXPECT_THAT(owner->failed_elements,
                            ElementsAre(std::optional<std::uint32_t>(3), std::optional<std::uint32_t>(3)));
            } else {
                EXPECT_THAT(owner->failed_elements, ElementsAre(std::optional<std::uint32_t>(3)));
            }
        }
    }
}

// A session's deletion withdraws the file schedules of that session: a file scheduled in another session that runs is
// still told as its own schedule and capture end, and not told as withdrawn while it still comes.
TEST_F(session_work, a_deleted_session_leaves_the_file_schedules_of_a_session_that_runs)
{
    {
        SCOPED_TRACE("a later session is cancelled before it starts");
        sessions(news).startSession(news, false, 1);
        files(news).startFile(news, "news/b.txt", "");
        sessions(news).deleteSession(news, 2);
        loop->run();
        owner->take();
        files(news).stopFile(news, "news/b.txt");
        loop->run();
        EXPECT_THAT(owner->take_of("file_download_error"),
                    ElementsAre("file_download_error 7 news/b.txt " + std::to_string(handle) + " 10 randomised"));
    }
    {
        SCOPED_TRACE("an overlapping session is cancelled while the other runs");
        again();
        sessions(news).startSession(news, false, 1);
        sessions(news).startSession(news, false, 2);
        const std::uint32_t capture = capturing(news, monitor(), 3, "news/b.txt");
        owner->take();
        sessions(news).stopSessionOf(news, 1);
        sessions(news).deleteSession(news, 1);
        loop->run();
        EXPECT_THAT(owner->take_of("file_download_error"), IsEmpty());
        EXPECT_THAT(client->cancelled, Not(Contains(capture)));
        client->fail(capture, 5);
        loop->run();
        EXPECT_THAT(owner->take_of("file_download_error"),
                    ElementsAre("file_download_error 7 news/b.txt " + std::to_string(handle) + " 10"));
    }
    {
        SCOPED_TRACE("a file scheduled before its session starts is of that session");
        again();
        const std::uint32_t capture = capturing(news, monitor(), 3, "news/b.txt");
        sessions(news).startSession(news, false, 1);
        sessions(news).deleteSession(news, 2);
        loop->run();
        owner->take();
        client->fail(capture, 5);
        loop->run();
        EXPECT_THAT(owner->take_of("file_download_error"),
                    ElementsAre("file_download_error 7 news/b.txt " + std::to_string(handle) + " 10"));
    }
}

} // namespace
} // namespace ozu::test
