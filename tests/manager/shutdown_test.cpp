/*
 * Checks how the manager shuts down: it stops the loops, calls `shutdown` on the components, waits
 * for their reports, then resets and releases them. The scripts hold back or repeat reports to
 * show what each step waits for. The journal gives the order of the calls, and `ozu.reported()`
 * what the application was told.
 */
#include "control/platform_services/http_client_manager.h"
#include "tests/manager/probed_middleware.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/platform_services/recording_http_callback.h"

#include <thread>

namespace ozu::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;

using shut_down = probed_middleware;

TEST_F(shut_down, stops_the_loops_then_shuts_resets_and_releases_every_component)
{
    // The caller's id is taken here, on the test's thread. With the loops stopped, the step has to
    // run on the thread that asked for the stop.
    scripts[0].shutdown = [caller = std::this_thread::get_id()](probe& self) {
        EXPECT_TRUE(self.loop->is_stopped());
        EXPECT_EQ(std::this_thread::get_id(), caller);
        self.setStateShut();
    };
    ASSERT_EQ(ozu.start(), state::STARTED);
    ozu.stop();

    EXPECT_EQ(calls.ids("shutdown"), probed);
    EXPECT_EQ(calls.ids("reset"), probed);
    // The components are released in reverse order, though they are shut down and reset in
    // ascending order.
    EXPECT_EQ(calls.ids("destroy"), id_list(probed.rbegin(), probed.rend()));
    EXPECT_THAT(ozu.reported().states(), ElementsAre(state::INITIALIZED, state::STARTED, state::SHUTDOWN));
}

TEST_F(shut_down, waits_for_the_last_component_and_runs_once)
{
    // Component 3 keeps the shutdown open until the test reports for it.
    scripts[3].shutdown = stay_silent;
    ASSERT_EQ(ozu.start(), state::STARTED);
    component(2).setStateShut(); // and once more in its `shutdown`
    EXPECT_TRUE(ozu.manager().shutdown());
    // A call during a running shutdown also returns true but starts nothing: the journal below has
    // each component once. After SHUTDOWN the call returns false.
    EXPECT_TRUE(ozu.manager().shutdown());

    // Reports are handled in order, so the warning comes after all of theirs.
    component(3).notifyWarning(1);
    ASSERT_TRUE(wait_until([&] { return !ozu.reported().notices().empty(); }));
    EXPECT_THAT(calls.ids("reset"), IsEmpty());

    component(3).setStateShut();
    ASSERT_TRUE(wait_until([&] { return ozu.manager().getCurrentState() == state::SHUTDOWN; }));
    EXPECT_FALSE(ozu.manager().shutdown());
    EXPECT_EQ(calls.ids("shutdown"), probed);
}

TEST_F(shut_down, resets_no_component_that_is_still_in_its_shutdown)
{
    // Once the warning has arrived, the shut report sent before it has been handled too. The reset
    // must still wait until this step returns.
    scripts[34].shutdown = [&](probe& self) {
        self.setStateShut();
        self.notifyWarning(1);
        EXPECT_TRUE(wait_until([&] { return !ozu.reported().notices().empty(); }));
        EXPECT_THAT(calls.ids("reset"), IsEmpty());
    };
    ASSERT_EQ(ozu.start(), state::STARTED);
    ozu.stop();
}

TEST_F(shut_down, during_start_up_starts_nothing_more)
{
    scripts[COORDINATED_TIME_COMPONENT].start = stay_silent;
    // The overdue start report comes only now. It must not set off the start of the other
    // components in the middle of the shutdown.
    scripts[COORDINATED_TIME_COMPONENT].shutdown = [](probe& self) {
        self.setStateStarted();
        self.setStateShut();
    };
    ozu.begin_start();
    ozu.settle();
    ozu.stop();
    EXPECT_THAT(calls.ids("start"), ElementsAre(COORDINATED_TIME_COMPONENT));
    EXPECT_THAT(ozu.reported().states(), ElementsAre(state::INITIALIZED, state::SHUTDOWN));
}

TEST_F(shut_down, ends_the_requests_still_out_and_drops_their_late_answers_with_the_fetched_body)
{
    // A late answer reached its requester, which had shut down with its loop: the fetched body stayed on disk until
    // the next start.
    ozu.web.serve("http://late.example.com/", {200, "", {}, true});
    ASSERT_EQ(ozu.start(), state::STARTED);
    const auto http = ozu.manager().getHttpClientManager();
    const auto requester = std::make_shared<recording_http_callback>();
    const auto asked = [&](const std::string& path, bool into_file) {
        http_request made;
        made.url = "http://late.example.com/" + path;
        made.storeInFile = into_file;
        made.body = "report";
        // The id also names the file of a fetched body, `answer-` and the number, which is looked
        // for below.
        made.messageId = http->getMessageID();
        return made;
    };
    const http_request fetch = asked("segment", true);
    ASSERT_TRUE(http->get(fetch, requester));
    ASSERT_TRUE(http->get(asked("mpd", false), requester));
    ASSERT_TRUE(http->post(asked("report", false), requester));
    ASSERT_EQ(ozu.web.held_count(), 3u);

    ASSERT_TRUE(ozu.manager().shutdown());
    ASSERT_TRUE(wait_until([&] { return ozu.manager().getCurrentState() == state::SHUTDOWN; }));
    const capturing_log log(log_tag::ozu_http_client);
    // Answers the first held request again and again until none is left.
    while (ozu.web.answer_held(0, [](const fake_web::request&) { return fake_web::reply{200, "late"}; })) {
    }
    EXPECT_FALSE(path_exists(ozu.storage.path("web") + "/answer-" + std::to_string(fetch.messageId)));
    EXPECT_EQ(log.count("of a request that a stop ended is dropped with its body file"), 1u);
    EXPECT_EQ(log.count("There is no callback pointer"), 2u) << "one line for each other late answer";
    EXPECT_FALSE(http->get(asked("after", true), requester)) << "nothing leaves once the stop has begun";
    EXPECT_EQ(ozu.web.held_count(), 0u);
    EXPECT_THAT(requester->outcomes(), IsEmpty());
    ozu.stop();
}

/// Reports from its destructor.
class late_reporter : public probe
{
public:
    using probe::probe;
    // Runs while the manager lets go of its components, so the report arrives in the midst of
    // that.
    ~late_reporter() override { sendIdleNotification(); }
};

TEST_F(shut_down, is_made_up_for_by_the_destructor)
{
    use<late_reporter>(FD_GATEWAY_COMPONENT);
    ASSERT_EQ(ozu.start(), state::STARTED);
    ozu.destroy();
    EXPECT_EQ(calls.ids("shutdown"), probed);
    EXPECT_EQ(calls.ids("reset"), probed);
    // The destructor shuts down and resets the components, but the application is told of no
    // SHUTDOWN.
    EXPECT_THAT(ozu.reported().states(), Not(Contains(state::SHUTDOWN)));
}

} // namespace
} // namespace ozu::test
