#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "control/service_manager/interface/service_list_info.h"
#include "foundation/common/utils/string_constants.h"
#include "services/file_delivery/interface/lent_descriptors.h"
#include "services/file_delivery/temp_files/temp_files_store.h"
#include "tests/services/file_delivery/gateway/fd_gateway_fixture.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/log_gate.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/service_discovery/fake_sd_manager.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

namespace ozu::test {
namespace {

class gateway_requests_test : public fd_gateway_fixture
{
protected:
    void SetUp() override { start(); }

    /// A new start where appA starts the download of "a/b" on service 7 and appB and appC ride on it, their managers'
    /// calls so far taken.
    void start_three_apps_on_one_download()
    {
        start();
        for (const char* app : {"appA", "appB", "appC"}) {
            callbacks[app] = register_app(app);
            gateway->start_fd_service(app, 7, "a/b", 1, false, 1, {});
        }
        for (std::size_t k = 0; k < 3; ++k)
            fdm_of(k)->take();
    }

    /// appA's manager reports a file of "a/b" on service 7, and appA stops the path and goes for good before the
    /// report runs.
    void appA_reports_a_file_and_goes()
    {
        const TempFilePair pair{{"undecoded-a/b", 3}, {"final-a/b", 4}};
        fdm_of(0)->owner->capture_complete(7, {{"a/b", 0, 0}}, pair, "text/plain", {}, "md5", 42, "a/b", {0, 1});
        fd_request_result result;
        gateway->stop_fd_service("appA", 7, "a/b", result);
        gateway->fd_deregister("appA", 0);
        ASSERT_FALSE(gateway->is_app_registered("appA"));
    }

    /// On three apps on one download, appA asks for the folder "a" too; its "a/b" request's file is reported, and
    /// appA stops "a/b" while the riders, which keep their copies' holds, copy it. The folder request's handle.
    std::uint64_t appA_stops_its_path_while_the_riders_copy()
    {
        start_three_apps_on_one_download();
        gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
        settle();
        std::uint64_t folder = 0;
        for (const std::string& call : fdm_of(0)->take())
            if (call.rfind("auto_capture 7 a ", 0) == 0)
                folder = std::stoull(call.substr(call.rfind(' ') + 1));
        for (std::size_t k : {1U, 2U})
            fdm_of(k)->keep_copy_holds = true;
        const TempFilePair stopped{{"undecoded-b", 9001}, {"final-b", 9002}};
        fdm_of(0)->owner->capture_complete(7, {{"a/b", 0, 0}}, stopped, "text/plain", {}, "md5", 42, "a/b", {0, 1});
        fd_request_result result;
        gateway->stop_fd_service("appA", 7, "a/b", result);
        settle();
        return folder;
    }

    std::map<std::string, std::shared_ptr<recording_fd_app>> callbacks; ///< of the three apps' last start
};

TEST_F(gateway_requests_test, a_registered_app_gets_its_file_with_its_request_and_its_ack_reaches_the_pool)
{
    const auto app = register_app("appA");
    gateway->setTempRootInAppMap("appA", "/tmp/appA");
    gateway->start_fd_service("appA", 7, "news/a.txt", 1, false, 5, "opaque-1");
    const auto fdm = fdm_of(0);
    EXPECT_THAT(fdm->take(),
                ElementsAre("init FDRoot/app_appA 4", "set_pool", "mode 1", "auto_capture 7 news/a.txt -> 0",
                            "auto_capture_content_type 7 application/mbms-envelope+xml -> 1"));

    const auto now = static_cast<std::uint64_t>(CoordinatedTimeService::now().seconds);
    complete(*fdm, 7, "news/a.txt", "news/a.txt");
    const auto files = app->taken_files();
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files[0].uri, "news/a.txt");
    EXPECT_EQ(files[0].source_uri, "news/a.txt");
    EXPECT_EQ(files[0].opaque_data, "opaque-1");
    EXPECT_EQ(files[0].subscription_id, 5);
    EXPECT_EQ(files[0].temp_file_root, "/tmp/appA");
    EXPECT_EQ(files[0].download_location, "final-news/a.txt");
    EXPECT_THAT(files[0].undecoded_file_uri_list, ElementsAre("undecoded-news/a.txt"));
    EXPECT_TRUE(files[0].location.empty());
    EXPECT_EQ(files[0].file_delete_time, now + 7200);

    fdm->take();
    gateway->file_available_response("appA", {"s7", "news/a.txt", "news/a.txt", "SUCCESS"});
    EXPECT_THAT(pools->pools.at("appA")->take(), ElementsAre("register 7", "ack s7 news/a.txt news/a.txt SUCCESS"));
    // The app's manager records it, so that no later start tells it of the file again, with the path that the answer
    // names, whose notices alone it answers; a failure records nothing.
    EXPECT_THAT(fdm->take(), ::testing::Contains("acknowledged news/a.txt of news/a.txt"));
    gateway->file_available_response("appA", {"s7", "news/a.txt", "news/a.txt", "FAILURE"});
    EXPECT_THAT(fdm->take(), ::testing::Not(::testing::Contains(::testing::HasSubstr("acknowledged news/a.txt"))));
}

// The pool ends the service's subscription before it cancels the last capture: an answer that it takes between the
// two would otherwise be kept for a service of which the app was told it may delete every file. The manager's copies
// into the stopped request's pairs are undone before the pool is told to take those pairs back.
TEST_F(gateway_requests_test, the_last_stop_of_a_service_ends_its_sessions_before_it_cancels_the_capture)
{
    register_app("appA");
    gateway->start_fd_service("appA", 7, "news/a.txt", 1, false, 5, {});
    gateway->start_fd_service("appA", 7, "news/b.txt", 1, false, 6, {});
    const auto pool = pools->pools.at("appA");
    pool->take();
    std::vector<std::vector<std::string>> pool_calls_at_undo;
    const auto fdm = fdms->last();
    fdm->on_undo_copies = [&] { pool_calls_at_undo.push_back(pool->take()); };
    fd_request_result result;
    gateway->stop_fd_service("appA", 7, "news/a.txt", result);
    EXPECT_THAT(pool_calls_at_undo, ElementsAre(IsEmpty())) << "the copies were not undone before the pool's cancel";
    fdm->on_undo_copies = {};
    EXPECT_THAT(pool->take(), ElementsAre("cancelCapture 7 news/a.txt"));
    gateway->stop_fd_service("appA", 7, "news/b.txt", result);
    EXPECT_THAT(pool->take(), ElementsAre("deregister 7", "cancelCapture 7 news/b.txt"));
}

TEST_F(fd_gateway_fixture, envelopes_go_to_service_discovery_and_not_to_the_app)
{
    const auto discovery = std::make_shared<fake_sd_manager>();
    manager.sd_manager = discovery;
    start();
    const auto app = register_app("appA");
    gateway->start_fd_service("appA", 7, "news/", 1, false, 1, {});
    fdm_of(0)->owner->capture_complete(7, {{"envelope.xml", 0, 0}}, "loc/envelope.xml", envelope_content_type, {},
                                       "md5", 10, 4);
    settle();
    EXPECT_THAT(app->take(), IsEmpty());
    const auto updates = discovery->inband_updates();
    ASSERT_EQ(updates.size(), 1U);
    EXPECT_EQ(updates[0].service, 7U);
    EXPECT_EQ(updates[0].location, "loc/envelope.xml");
    EXPECT_EQ(updates[0].uri, "envelope.xml");
    EXPECT_EQ(updates[0].md5, "md5");
    // Once read, the file goes through its manager, with its record, unless captured again since its move there.
    fdm_of(0)->take();
    ASSERT_TRUE(updates[0].remove);
    updates[0].remove();
    EXPECT_THAT(fdm_of(0)->take(), ElementsAre("delete_stored_path 7 envelope.xml 4"));
    // The place holds a later capture once the store's count has moved on from the one told.
    ASSERT_TRUE(updates[0].replaced);
    for (const auto& [count, replaced] : {std::pair{0U, false}, std::pair{4U, false}, std::pair{5U, true}}) {
        fdm_of(0)->stored_sequence = count;
        EXPECT_EQ(updates[0].replaced(), replaced) << count;
    }
}

TEST_F(fd_gateway_fixture, a_file_handed_to_one_of_the_middlewares_own_users_counts_as_acknowledged)
{
    start();
    const auto own = register_app("ConfigupdateOTA");
    const auto client = register_app("appA");
    gateway->start_fd_service("ConfigupdateOTA", 7, "config.xml", 1, false, 1, {});
    gateway->start_fd_service("appA", 7, "news/a.txt", 1, false, 2, {});
    fdm_of(0)->take();
    fdm_of(1)->take();
    // Such a user never answers, so its manager would otherwise tell it of the file again in every later life.
    fdm_of(0)->owner->capture_complete(7, {{"config.xml", 0, 0}}, "loc/config.xml", "text/xml", {}, "md5", 10);
    settle();
    EXPECT_THAT(own->take(), ::testing::Contains(::testing::HasSubstr("config.xml")));
    EXPECT_THAT(fdm_of(0)->take(), ::testing::Contains("acknowledged config.xml"));
    // Its manager is asked of the report as it is relayed, as of any, so that it keeps no record of it on its way.
    EXPECT_THAT(fdm_of(0)->asked_awaiting, ElementsAre("config.xml"));
    // A client app's file waits for the app's own answer.
    complete(*fdm_of(1), 7, "news/a.txt", "news/a.txt");
    EXPECT_THAT(fdm_of(1)->take(),
                ::testing::Not(::testing::Contains(::testing::HasSubstr("acknowledged news/a.txt"))));
}

// The riders copy the capturing app's file out of its lent pair off their loops: the app is told of the file, and may
// use its files again, only once the last rider's copy has ended.
TEST_F(gateway_requests_test, the_capturing_app_is_told_of_its_file_once_every_riders_copy_has_ended)
{
    const auto first = register_app("appA");
    register_app("appB");
    register_app("appC");
    gateway->start_fd_service("appA", 7, "a/b", 1, false, 1, {});
    gateway->start_fd_service("appB", 7, "a/b", 1, false, 2, {});
    gateway->start_fd_service("appC", 7, "a/b", 1, false, 3, {});
    for (std::size_t i = 1; i <= 2; ++i) {
        fdm_of(i)->keep_copy_holds = true;
        fdm_of(i)->take();
    }
    first->take();

    complete(*fdm_of(0), 7, "a/b", "a/b");
    EXPECT_THAT(fdm_of(1)->take(), ElementsAre("captureCompleteOtherApp appA a/b"));
    EXPECT_THAT(fdm_of(2)->take(), ElementsAre("captureCompleteOtherApp appA a/b"));
    EXPECT_THAT(fdm_of(1)->offered, ElementsAre(std::optional<std::uint32_t>(1)))
        << "the offer names the element downloaded";
    EXPECT_THAT(first->take(), IsEmpty());
    fdm_of(1)->copy_holds.clear();
    settle();
    EXPECT_THAT(first->take(), IsEmpty()) << "told while appC still copies the file";
    fdm_of(2)->copy_holds.clear();
    settle();
    EXPECT_THAT(first->take(), ElementsAre("file_available 7 a/b"));
}

// An app that goes for good while a rider still copies its file, and registers and captures the path again at once
// under the same id, is a new capture: the copy's end tells the gone capture's file to nobody.
TEST_F(gateway_requests_test, a_riders_copy_that_ends_after_its_app_went_for_good_tells_the_app_back_nothing)
{
    register_app("appA");
    register_app("appB");
    gateway->start_fd_service("appA", 7, "a/b", 1, false, 1, {});
    gateway->start_fd_service("appB", 7, "a/b", 1, false, 2, {});
    fdm_of(1)->keep_copy_holds = true;
    complete(*fdm_of(0), 7, "a/b", "a/b");
    ASSERT_THAT(fdm_of(1)->copy_holds, ::testing::SizeIs(1));

    gateway->fd_deregister("appA", 0);
    gateway->handle_rttl_expiry("appA");
    settle();
    const auto back = register_app("appA");
    gateway->start_fd_service("appA", 7, "a/b", 1, false, 1, {});
    settle();
    back->take();
    fdm_of(1)->copy_holds.clear();
    settle();
    EXPECT_THAT(back->take(), IsEmpty());
}

// The app's manager reported a file of the download that a rider shares, and the app stopped the path and went for
// good before the report ran, then came back and asked for the path again, with a new manager whose handles count
// from 0 again. Until its hand-over has run, the stopped download still serves the rider; the app's new request is
// not the one that the file was for, and the app is told nothing of it.
TEST_F(gateway_requests_test, a_file_of_the_manager_that_went_with_its_app_serves_the_riders_alone)
{
    register_app("appA");
    const auto rider = register_app("appB");
    gateway->start_fd_service("appA", 7, "a/b", 1, false, 1, {});
    gateway->start_fd_service("appB", 7, "a/b", 1, false, 2, {});
    appA_reports_a_file_and_goes();
    const auto back = register_app("appA");
    gateway->start_fd_service("appA", 7, "a/b", 1, false, 1, {});
    fdm_of(1)->take();
    settle();
    EXPECT_THAT(fdm_of(1)->take(), ::testing::Contains("captureCompleteOtherApp appA a/b"));
    EXPECT_THAT(back->take(), IsEmpty());
    EXPECT_THAT(rider->take(), IsEmpty()) << "told by its own manager once its copy is made";
}

// appA's download is linked to an element stored before with the same bytes: its notice names that one, and its offer
// the element downloaded, which the riders heard of.
TEST_F(gateway_requests_test, the_offer_of_a_download_linked_to_a_stored_element_names_the_element_downloaded)
{
    register_app("appA");
    register_app("appB");
    gateway->start_fd_service("appA", 7, "a/b", 1, false, 1, {});
    gateway->start_fd_service("appB", 7, "a/b", 1, false, 2, {});
    fdm_of(1)->take();
    const TempFilePair pair{{"undecoded-a/b", 3}, {"final-a/b", 4}};
    fdm_of(0)->owner->capture_complete(7, {{"a/b", 0, 0}}, pair, "text/plain", {}, "md5", 42, "a/b",
                                       {std::nullopt, 3, 5});
    settle();
    EXPECT_THAT(fdm_of(1)->take(), ElementsAre("captureCompleteOtherApp appA a/b"));
    EXPECT_THAT(fdm_of(1)->offered, ElementsAre(std::optional<std::uint32_t>(5)));
}

// appA's manager reported a file of "a/b" that appB rides on, and appA stopped the path and went for good before the
// report ran: its entry, manager and pool went with it. Until the hand-over has run, the stopped download still serves
// the rider.
TEST_F(gateway_requests_test, a_file_of_an_app_gone_for_good_serves_the_riders_until_the_hand_over_has_run)
{
    register_app("appA");
    register_app("appB");
    gateway->start_fd_service("appA", 7, "a/b", 1, false, 1, {});
    gateway->start_fd_service("appB", 7, "a/b", 1, false, 2, {});
    appA_reports_a_file_and_goes();
    fdm_of(1)->take();
    settle();
    const auto rider = fdm_of(1)->take();
    ASSERT_FALSE(rider.empty());
    EXPECT_EQ(rider.front(), "captureCompleteOtherApp appA a/b");
}

// appA's manager reported a file of "a/b" that no app rode on, and appA stopped the path and went for good before the
// report ran; it came back with a new manager, asked for the path again, and stopped it as appB rode on it. The
// hand-over then pending is of the new life's download: the former file serves no rider of it, and its pair goes back
// to the pool that lent it.
TEST_F(gateway_requests_test, a_file_of_the_manager_that_went_with_its_app_serves_no_rider_of_the_apps_new_life)
{
    register_app("appA");
    gateway->start_fd_service("appA", 7, "a/b", 1, false, 1, {});
    const auto former_pool = pools->pools.at("appA");
    appA_reports_a_file_and_goes();
    register_app("appA");
    gateway->start_fd_service("appA", 7, "a/b", 1, false, 1, {});
    register_app("appB");
    gateway->start_fd_service("appB", 7, "a/b", 1, false, 2, {});
    fdm_of(2)->take();
    fd_request_result result;
    gateway->stop_fd_service("appA", 7, "a/b", result);
    settle();
    EXPECT_THAT(fdm_of(2)->take(), ::testing::Not(::testing::Contains("captureCompleteOtherApp appA a/b")));
    EXPECT_THAT(former_pool->released_elements, ElementsAre(1U));
}

TEST_F(gateway_requests_test, two_apps_share_one_download_and_the_second_takes_it_over)
{
    const auto first = register_app("appA");
    const auto second = register_app("appB");
    gateway->start_fd_service("appA", 7, "a/b", 1, false, 1, {});
    gateway->start_fd_service("appB", 7, "a/b", 1, false, 2, {});
    const auto fdm_a = fdm_of(0);
    const auto fdm_b = fdm_of(1);
    fdm_a->take();
    EXPECT_THAT(fdm_b->take(),
                ElementsAre("init FDRoot/app_appB 4", "set_pool", "mode 1", "auto_capture 7 a/b shared -> 0"));

    // A suspension reaches every app of the download, whether it asked for progress or not.
    fdm_a->owner->fileDownloadProgressSuspendedNotification(7, "a/b", "md5");
    settle();
    EXPECT_THAT(first->take(), ElementsAre("suspended appA 7 a/b"));
    EXPECT_THAT(second->take(), ElementsAre("suspended appB 7 a/b"));

    complete(*fdm_a, 7, "a/b", "a/b");
    EXPECT_THAT(fdm_b->take(), ElementsAre("captureCompleteOtherApp appA a/b"));
    EXPECT_THAT(first->take(), ElementsAre("file_available 7 a/b"));

    fd_request_result result;
    gateway->stop_fd_service("appA", 7, "a/b", result);
    EXPECT_EQ(result.status, "REQUEST_VALID");
    EXPECT_THAT(fdm_a->take(), ElementsAre("cancel_capture 0", "cleanup_met 7", "cancel_capture 1"));
    settle(); // the hand-over runs on the gateway's loop
    EXPECT_THAT(fdm_b->take(), ElementsAre("hand_over_capture 0", "auto_capture 7 a/b -> 1", "end_hand_over",
                                           "auto_capture_content_type 7 application/mbms-envelope+xml -> 2"));

    // The new handle is the app's own now: progress for it reaches the app when it asked.
    gateway->download_progress_request("appB", 7, "a/b", {}, "true");
    fdm_b->owner->fileDownloadProgressNotification(7, "a/b", "md5", 10, 20, 0, 20, false, 1);
    settle();
    EXPECT_THAT(second->take(), ElementsAre("progress appB 7 a/b 10 a/b"));
    complete(*fdm_b, 7, "a/b", "a/b");
    EXPECT_THAT(second->take(), ElementsAre("file_available 7 a/b"));
}

TEST_F(gateway_requests_test, a_stop_cancels_only_what_the_app_s_manager_issued_for_that_request)
{
    register_app("appA");
    register_app("appB");
    gateway->start_fd_service("appA", 7, "a/b", 1, false, 1, {});
    gateway->start_fd_service("appB", 7, "a/b", 1, false, 1, {});
    const auto fdm_a = fdm_of(0);
    const auto fdm_b = fdm_of(1);
    fdm_a->take();
    fdm_b->take();
    fd_request_result result;
    gateway->stop_fd_service("appB", 7, "a/b", result);
    // Its shared request has the handle 0 of its own manager, but no in-band capture: that one is appA's.
    EXPECT_THAT(fdm_b->take(), ElementsAre("cancel_capture 0", "cleanup_met 7"));
    EXPECT_EQ(result.status, "REQUEST_VALID");
    settle();
    EXPECT_THAT(fdm_a->take(), IsEmpty()); // it rode on appA's download, so nothing is handed over
}

TEST_F(gateway_requests_test, an_app_that_cannot_serve_its_download_any_more_hands_it_to_the_apps_that_ride_on_it)
{
    // appA starts the download of "a/b", appB and appC ride on it, and appA can no longer serve it: it leaves (its
    // capture goes on, retained), or its pool gives the service up. appB takes the download over at once and appC
    // rides on appB's: neither waits for appA's files.
    struct cause
    {
        const char* name;
        std::function<void(fd_gateway&, FdgwFdpmCallbackInterface&)> action;
    };
    const cause causes[] = {
        {"appA leaves", [](fd_gateway& gw, FdgwFdpmCallbackInterface&) { gw.fd_deregister("appA", 0); }},
        {"appA's pool gives the service up",
         [](fd_gateway&, FdgwFdpmCallbackInterface& pool) { pool.cancelPendingDownloadsForService("appA", 7, 0); }},
    };
    for (const auto& [name, action] : causes) {
        SCOPED_TRACE(name);
        start_three_apps_on_one_download();
        const auto fdm_a = fdm_of(0);
        const auto fdm_b = fdm_of(1);
        const auto fdm_c = fdm_of(2);
        action(*gateway, *pools->callback);
        settle();
        EXPECT_THAT(fdm_a->take(), ::testing::Not(::testing::Contains(::testing::HasSubstr("cancel_capture"))));
        EXPECT_THAT(fdm_b->take(), ElementsAre("hand_over_capture 0", "auto_capture 7 a/b -> 1", "end_hand_over",
                                               "auto_capture_content_type 7 application/mbms-envelope+xml -> 2"));
        EXPECT_THAT(fdm_c->take(), IsEmpty());
        // appA's download goes on: a file that it then finishes is offered to the taker, whose own capture began too
        // late for the symbols sent so far; the rider is offered it by the taker's download, which serves it now.
        complete(*fdm_a, 7, "a/b", "a/b");
        EXPECT_THAT(fdm_b->take(), ElementsAre("captureCompleteOtherApp appA a/b"));
        EXPECT_THAT(fdm_c->take(), IsEmpty());
        complete(*fdm_b, 7, "a/b", "a/b");
        EXPECT_THAT(fdm_c->take(), ElementsAre("captureCompleteOtherApp appB a/b"));
        // A second hand-over of what appB has taken over already changes nothing.
        gateway->fd_deregister("appA", 0);
        pools->callback->cancelPendingDownloadsForService("appA", 7, 0);
        settle();
        EXPECT_THAT(fdm_b->take(), IsEmpty());
        EXPECT_THAT(fdm_c->take(), IsEmpty());
        gateway->reset();
        gateway.reset();
        fdms->made.clear();
    }
}

// A pool's request for files tells it whether the app was registered as it was asked: an app that has left, retained,
// still gets it but cannot answer before it is back, and once its entry has gone the request reaches nobody.
TEST_F(gateway_requests_test, a_request_for_files_tells_the_pool_whether_its_app_was_registered)
{
    ASSERT_TRUE(gateway->fd_register("appA", "", nullptr, 60, 4, true, true, ""));
    gateway->start_fd_service("appA", 7, "a/b", 1, false, 1, {});
    const auto pool = pools->pools.at("appA");
    socket_server->take();
    const TempFileRequestParams request{"s7", {}, 0, {"t0", "t1"}};
    EXPECT_TRUE(pool->gateway->tempFileRequest("appA", 7, request));
    gateway->fd_deregister("appA", 0);
    EXPECT_FALSE(pool->gateway->tempFileRequest("appA", 7, request)) << "left";
    ASSERT_TRUE(gateway->fd_register("appA", "", nullptr, 60, 4, true, true, ""));
    EXPECT_TRUE(pool->gateway->tempFileRequest("appA", 7, request)) << "back";
    EXPECT_THAT(socket_server->take(),
                ElementsAre("temp_file_request appA ", "temp_file_request appA ", "temp_file_request appA "));
    gateway->fd_deregister("appA", 0);
    gateway->handle_rttl_expiry("appA");
    settle();
    EXPECT_FALSE(pool->gateway->tempFileRequest("appA", 7, request)) << "gone";
    EXPECT_THAT(socket_server->take(), IsEmpty());
}

TEST_F(gateway_requests_test, a_late_call_of_an_apps_former_pool_reaches_nothing_of_the_apps_new_life)
{
    // appA leaves for good and comes back capturing service 7 before the gateway's loop has closed its former pool,
    // whose time-out, failure count or queued work then calls the gateway with appA's id: nothing of it reaches the
    // new life, whose own pool still does.
    struct late_call
    {
        const char* name;
        std::function<void(FdgwFdpmCallbackInterface&)> call;
    };
    const late_call calls[] = {
        {"the service's files did not come", [](auto& pool) { pool.cancelPendingDownloadsForService("appA", 7, 0); }},
        {"too many requests failed", [](auto& pool) { pool.cancelPendingDownloadsForApp("appA", 1); }},
        {"files asked for",
         [](auto& pool) {
             pool.tempFileRequest("appA", 7, {"s7", {}, 10, {}});
         }},
        {"every file of the service let go",
         [](auto& pool) {
             pool.cleanupRequest("appA", 7, {"s7", {}, {}});
         }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(gateway->fd_register("appA", "", nullptr, 60, 4, true, true, ""));
        gateway->start_fd_service("appA", 7, "a/b", 1, false, 1, {});
        const auto former = pools->pools.at("appA");
        gateway->fd_deregister("appA", 0);
        gateway->handle_rttl_expiry("appA");
        ASSERT_TRUE(gateway->fd_register("appA", "", nullptr, 60, 4, true, true, ""));
        gateway->start_fd_service("appA", 7, "a/b", 1, false, 1, {});
        const auto fdm = fdms->made.back();
        const auto pool = pools->pools.at("appA");
        ASSERT_NE(pool, former);
        fdm->take();
        socket_server->take();

        call(*former->gateway);
        settle();
        EXPECT_EQ(former->closed, 1);
        // Nor is service 7 blocked for the new life: a new path of it is captured.
        gateway->start_fd_service("appA", 7, "c/d", 1, false, 1, {});
        EXPECT_THAT(fdm->take(), ElementsAre("auto_capture 7 c/d -> 2"));
        EXPECT_THAT(socket_server->take(), IsEmpty());

        pool->gateway->tempFileRequest("appA", 7, {"s7", {}, 10, {}});
        EXPECT_THAT(socket_server->take(), ElementsAre("temp_file_request appA "));
        gateway->fd_deregister("appA", 0);
        gateway->handle_rttl_expiry("appA");
        settle();
    }
}

// The answers of an app name no request: once it comes back with a new pool, what it answers the pool before goes to
// the new one, which takes only what comes while it asks. Its first pool, a retained app's own pool and another
// app's take what their app sends.
TEST_F(gateway_requests_test, the_pool_of_an_app_that_comes_back_knows_that_it_succeeds_a_former_one)
{
    const auto succeeds = [&](const std::string& app) {
        const auto told = pools->pools.at(app)->take();
        return std::find(told.begin(), told.end(), "succeedsFormerPool") != told.end();
    };
    ASSERT_TRUE(gateway->fd_register("appA", "", nullptr, 60, 4, true, true, ""));
    EXPECT_FALSE(succeeds("appA"));
    gateway->start_fd_service("appA", 7, "a/b", 1, false, 1, {});
    gateway->fd_deregister("appA", 60); // retained with its capture: the same pool
    ASSERT_TRUE(gateway->fd_register("appA", "", nullptr, 60, 4, true, true, ""));
    EXPECT_FALSE(succeeds("appA"));
    const auto former = pools->pools.at("appA");
    gateway->fd_deregister("appA", 0);
    gateway->handle_rttl_expiry("appA");
    ASSERT_TRUE(gateway->fd_register("appA", "", nullptr, 60, 4, true, true, ""));
    ASSERT_NE(pools->pools.at("appA"), former);
    EXPECT_TRUE(succeeds("appA"));
    ASSERT_TRUE(gateway->fd_register("appB", "", nullptr, 60, 4, true, true, ""));
    EXPECT_FALSE(succeeds("appB"));
    settle();
}

/// Services 7 and 8, named "s7" and "s8", and app "appA" registered with a pool, whose requests out the test sets.
class pools_gone_test : public fd_gateway_fixture
{
protected:
    pools_gone_test()
    {
        const auto discovery = std::make_shared<fake_sd_manager>();
        const auto database = std::make_shared<sd_serviceDescriptionDatabase>();
        for (const std::int32_t handle : {7, 8}) {
            sd_serviceDescription service;
            service._serviceId = "s" + std::to_string(handle);
            database->getServiceMapRef().putServiceDescription(handle, service);
        }
        discovery->database = database;
        manager.sd_manager = discovery;
        start();
        EXPECT_TRUE(gateway->fd_register("appA", "", nullptr, 60, 4, true, true, ""));
    }

    /// The app's pool of now, which tells `out` as its requests still out.
    std::shared_ptr<fake_pool> pool_with_requests_out(const RequestDeadlines& out)
    {
        const auto pool = pools->pools.at("appA");
        const std::lock_guard<std::mutex> lock(pool->requests_out_mutex);
        pool->requests_out = out;
        return pool;
    }

    /// The app leaves for good, and its pool goes with its entry.
    void leave()
    {
        gateway->fd_deregister("appA", 0);
        gateway->handle_rttl_expiry("appA");
    }

    /// What the app's next pool is told of the pool before it.
    std::vector<std::string> registered_again()
    {
        EXPECT_TRUE(gateway->fd_register("appA", "", nullptr, 60, 4, true, true, ""));
        return pools->pools.at("appA")->take();
    }
};

// The pool that goes with the app's entry hands its requests still out to the app's next pool, each with its deadline,
// less those that the app answered meanwhile, which no pool took: the app answers the oldest first, and all of them
// before any of the next pool's.
TEST_F(pools_gone_test, the_next_pool_of_an_app_is_handed_the_requests_that_its_pool_gone_left_unanswered)
{
    pool_with_requests_out({{7, {{100, 0}, {130, 0}}}, {8, {{110, 0}}}});
    leave();
    gateway->tempFileResponse("appA", {"s8", {}, {}}); // no pool takes it
    gateway->tempFileResponse("appA", {"s7", {}, {}});
    EXPECT_THAT(registered_again(), testing::Contains("succeedsFormerPool 7:1"));
    EXPECT_EQ(pools->pools.at("appA")->handed_over, (RequestDeadlines{{7, {{130, 0}}}}));
    settle();
}

// A pool counts its request before it calls the gateway: where its entry goes meanwhile, the request is never sent to
// the app, so the app's next pool is not handed it; where the app is back by then, its next pool is told that it was
// not sent. The request not sent is told by its deadline.
TEST_F(pools_gone_test, a_request_of_a_pool_gone_that_the_app_is_never_asked_is_not_handed_over)
{
    for (const bool back : {false, true}) {
        SCOPED_TRACE(back ? "the app is back first" : "the app is not back yet");
        // Counted as it goes, the latest; its call waits for the gateway.
        const auto former = pool_with_requests_out({{7, {{100, 0}, {160, 0}}}});
        leave();
        if (back) {
            EXPECT_THAT(registered_again(), testing::Contains("succeedsFormerPool 7:2"));
        }
        former->gateway->tempFileRequest("appA", 7, {"s7", {}, 10, {}, {160, 0}}); // dropped: the app is not asked
        if (back) {
            EXPECT_THAT(pools->pools.at("appA")->take(), ElementsAre("formerRequestUnsent 7 160"));
        } else {
            EXPECT_THAT(registered_again(), testing::Contains("succeedsFormerPool 7:1"));
            EXPECT_EQ(pools->pools.at("appA")->handed_over, (RequestDeadlines{{7, {{100, 0}}}}));
        }
        EXPECT_THAT(socket_server->take(), testing::Not(testing::Contains(testing::HasSubstr("temp_file_request"))));
        settle();
    }
}

// A request that the pool counts after the gateway read its requests out, when the app went, was never handed over:
// dropped, it takes none of those handed over with it, though they are older.
TEST_F(pools_gone_test, a_request_counted_after_its_pool_went_takes_none_of_those_handed_over)
{
    const auto former = pool_with_requests_out({{7, {{100, 0}}}}); // sent before, still out
    leave();
    former->gateway->tempFileRequest("appA", 7, {"s7", {}, 10, {}, {160, 0}}); // dropped
    EXPECT_THAT(registered_again(), testing::Contains("succeedsFormerPool 7:1"));
    EXPECT_EQ(pools->pools.at("appA")->handed_over, (RequestDeadlines{{7, {{100, 0}}}}));
    settle();
}

// The app's answer is counted off its pool's requests out as the gateway hands it over, under the lock under which
// the app's going reads them: an app that answers and goes at once leaves its next pool no request of the answered.
TEST_F(pools_gone_test, an_answer_on_its_way_to_the_pool_is_not_handed_over_as_a_request_out)
{
    const auto pool = pool_with_requests_out({{7, {{100, 0}}}});
    pool->on_response = [&](const TempFilesResponse&) {
        const std::lock_guard<std::mutex> lock(pool->requests_out_mutex);
        pool->requests_out.erase(7);
    };
    log_gate gate("sent temp file response to corresponding FDPM", log_tag::ozu_bcdgw);
    std::thread answering([&] { gateway->tempFileResponse("appA", {"s7", {}, {}}); });
    ASSERT_TRUE(gate.closed()); // the gateway hands the answer over now
    std::atomic<pid_t> leaver{0};
    std::atomic<bool> left{false};
    std::thread going([&] {
        leaver = static_cast<pid_t>(syscall(SYS_gettid));
        leave();
        left = true;
    });
    EXPECT_TRUE(wait_until([&] { return left || (leaver != 0 && waits_for_a_lock(leaver)); }));
    gate.open();
    answering.join();
    going.join();
    EXPECT_THAT(registered_again(), testing::Contains("succeedsFormerPool"));
    settle();
}

TEST_F(gateway_requests_test, a_stop_and_a_hand_over_each_end_by_dropping_the_copies_that_no_request_asks_for)
{
    // A cancel keeps another app's copy that waited for a pair, for the app that asks for the path again as it takes a
    // download over: once the stop, or the hand-over, is done, its manager lets go of those that no request asks for.
    start_three_apps_on_one_download();
    fd_request_result result;
    gateway->stop_fd_service("appA", 7, "a/b", result);
    settle();
    ASSERT_THAT(fdm_of(1)->take(), ::testing::Contains("auto_capture 7 a/b -> 1"));
    EXPECT_EQ(fdm_of(0)->unasked_copies_dropped, 1U);
    EXPECT_EQ(fdm_of(1)->unasked_copies_dropped, 1U);
    EXPECT_EQ(fdm_of(2)->unasked_copies_dropped, 0U);
}

TEST_F(gateway_requests_test, a_user_app_rides_only_on_a_download_that_lends_pairs_as_it_does)
{
    // The configuration update keeps its files at a path, and every user app lends pairs: a ride on lent pairs is
    // filled from the pair of the download it rides on, and a path-stored file has none. So appB downloads for itself
    // beside it, and appC rides on appB's download, hears only of it, and takes it over.
    const std::vector<std::shared_ptr<recording_fd_app>> apps{register_app("ConfigupdateOTA"), register_app("appB"),
                                                              register_app("appC")};
    for (const char* app : {"ConfigupdateOTA", "appB", "appC"})
        gateway->start_fd_service(app, 7, "a/b", 1, false, 1, {});
    EXPECT_THAT(fdm_of(1)->take(), ::testing::Contains("auto_capture 7 a/b -> 0"));
    EXPECT_THAT(fdm_of(2)->take(), ::testing::Contains("auto_capture 7 a/b shared -> 0"));

    complete(*fdm_of(1), 7, "a/b", "a/b");
    EXPECT_THAT(fdm_of(2)->take(), ElementsAre("captureCompleteOtherApp appB a/b"));
    apps[2]->take();
    fdm_of(0)->owner->file_download_error(7, "a/b/f.txt", 0, fdm_reason_file_unavailable, false);
    settle();
    EXPECT_THAT(apps[2]->take(), IsEmpty());

    fd_request_result result;
    gateway->stop_fd_service("appB", 7, "a/b", result);
    settle();
    EXPECT_THAT(fdm_of(2)->take(), ::testing::Contains("auto_capture 7 a/b -> 1"));
}

TEST_F(gateway_requests_test, the_second_taker_in_a_line_of_hand_overs_is_offered_what_the_first_owner_finishes)
{
    // appA leaves, its capture going on, and appB takes its download over; then appB stops, or leaves too, and appC
    // takes the download over from appB. What appA's capture still finishes reaches appC.
    struct cause
    {
        const char* name;
        std::function<void()> action;
    };
    const cause causes[] = {
        {"appB stops",
         [this] {
             fd_request_result result;
             gateway->stop_fd_service("appB", 7, "a/b", result);
         }},
        {"appB leaves", [this] { gateway->fd_deregister("appB", 0); }},
    };
    for (const auto& [name, action] : causes) {
        SCOPED_TRACE(name);
        start_three_apps_on_one_download();
        gateway->fd_deregister("appA", 0);
        settle();
        EXPECT_THAT(fdm_of(1)->take(), ::testing::Contains("auto_capture 7 a/b -> 1"));
        action();
        settle();
        EXPECT_THAT(fdm_of(2)->take(), ::testing::Contains("auto_capture 7 a/b -> 1"));
        complete(*fdm_of(0), 7, "a/b", "a/b");
        EXPECT_THAT(fdm_of(2)->take(), ElementsAre("captureCompleteOtherApp appA a/b"));
        gateway->reset();
        gateway.reset();
        fdms->made.clear();
    }
}

TEST_F(gateway_requests_test, a_file_the_owner_finished_just_before_its_stop_reaches_the_riders_from_pairs_still_lent)
{
    // appA's manager reports a finished file, and appA stops "a/b" before the gateway's loop has run the report: the
    // riders are offered the copy, and appA's pool takes the pairs back only after that.
    start_three_apps_on_one_download();
    const auto fdm_b = fdm_of(1);
    const auto fdm_c = fdm_of(2);
    const auto pool = pools->pools.at("appA");
    std::vector<std::string> b_before_the_pairs_went;
    std::vector<std::string> c_before_the_pairs_went;
    pool->on_cancel = [&] {
        b_before_the_pairs_went = fdm_b->take();
        c_before_the_pairs_went = fdm_c->take();
    };
    pool->take();
    callbacks.at("appA")->take();
    const TempFilePair pair{{"undecoded-a/b", 3}, {"final-a/b", 4}};
    fdm_of(0)->owner->capture_complete(7, {{"a/b", 0, 0}}, pair, "text/plain", {}, "md5", 42, "a/b");
    fd_request_result result;
    gateway->stop_fd_service("appA", 7, "a/b", result);
    EXPECT_THAT(pool->take(), IsEmpty());
    settle();
    // appB takes the download over after its offer, and appC rides on it.
    EXPECT_THAT(b_before_the_pairs_went,
                ElementsAre("captureCompleteOtherApp appA a/b", "hand_over_capture 0", "auto_capture 7 a/b -> 1",
                            "end_hand_over", "auto_capture_content_type 7 application/mbms-envelope+xml -> 2"));
    EXPECT_THAT(c_before_the_pairs_went, ElementsAre("captureCompleteOtherApp appA a/b"));
    EXPECT_THAT(pool->take(), ElementsAre("deregister 7", "cancelRequest 7 a/b 0"));
    // appA stopped the path before the report ran: it is told nothing of the file.
    EXPECT_THAT(callbacks.at("appA")->take(), IsEmpty());
}

TEST_F(gateway_requests_test, a_file_reported_after_the_hand_over_of_a_stopped_download_is_copied_to_no_rider)
{
    // The report comes once appB has taken the download over: the riders have the taker's download, and the pair of
    // the stopped one goes back to appA's pool untouched.
    start_three_apps_on_one_download();
    const auto fdm_b = fdm_of(1);
    const auto fdm_c = fdm_of(2);
    const auto pool = pools->pools.at("appA");
    fd_request_result result;
    gateway->stop_fd_service("appA", 7, "a/b", result);
    settle();
    fdm_b->take();
    pool->take();
    for (const auto& [app, callback] : callbacks)
        callback->take();
    complete(*fdm_of(0), 7, "a/b", "a/b");
    EXPECT_THAT(fdm_b->take(), IsEmpty());
    EXPECT_THAT(fdm_c->take(), IsEmpty());
    EXPECT_THAT(pool->take(), ElementsAre("release undecoded-a/b final-a/b"));
    EXPECT_THAT(pool->released_elements, ElementsAre(1U)) << "given back by its names alone";
    for (const char* app : {"appA", "appB", "appC"})
        EXPECT_THAT(callbacks.at(app)->take(), IsEmpty()) << app;
}

TEST_F(gateway_requests_test, a_riders_file_reported_as_its_download_is_handed_over_to_it_is_still_its_requests)
{
    // appA stops "a/b", and appB's manager reports the file that it copied for its ride (its request 0) before the
    // gateway's loop has run the hand-over, which gives appB's request a capture of its own (request 1): the file is
    // still the request's, and appB is told of it.
    start_three_apps_on_one_download();
    fd_request_result result;
    gateway->stop_fd_service("appA", 7, "a/b", result);
    const TempFilePair pair{{"undecoded-b", 0}, {"final-b", 0}};
    fdm_of(1)->owner->capture_complete(7, {{"a/b", 0, 0}}, pair, "text/plain", {}, "md5", 42, "a/b", {0, 5});
    callbacks.at("appB")->take();
    settle();
    EXPECT_THAT(fdm_of(1)->take(), ::testing::Contains("auto_capture 7 a/b -> 1"));
    EXPECT_THAT(callbacks.at("appB")->take(), ::testing::Contains("file_available 7 a/b"));
}

// A hand-over ends as a stop without one does: the giver's copies into the pairs that its pool is to take back are
// undone first. Its give-back comes late, behind the hand-over, so the pool takes back the pairs of the request
// handed over alone, not those that the giver may have been lent since for the same path.
TEST_F(gateway_requests_test, the_end_of_a_hand_over_undoes_the_givers_copies_and_takes_back_its_requests_pairs)
{
    start_three_apps_on_one_download();
    const auto fdm_a = fdm_of(0);
    const auto pool = pools->pools.at("appA");
    pool->take();
    std::vector<std::vector<std::string>> pool_calls_at_undo;
    fdm_a->on_undo_copies = [&] { pool_calls_at_undo.push_back(pool->take()); };
    fd_request_result result;
    gateway->stop_fd_service("appA", 7, "a/b", result);
    EXPECT_THAT(pool_calls_at_undo, IsEmpty()) << "the download is handed over: its pairs stay lent until the end";
    settle();
    fdm_a->on_undo_copies = {};
    EXPECT_THAT(pool_calls_at_undo, ElementsAre(IsEmpty()))
        << "the giver's copies were not undone before its pool took the pairs back";
    EXPECT_THAT(pool->take(), ElementsAre("deregister 7", "cancelRequest 7 a/b 0"));
}

// The giver asks for the path again before its hand-over has run: its new request is another, whose pairs its manager
// awaits answers for, and the stopped request's pairs still go back at the end, as at a stop without a hand-over. Its
// manager forgot the notices told in them with the stop, so an answer for one would never give its pair back.
TEST_F(gateway_requests_test, a_giver_that_asks_again_during_its_hand_over_still_gives_the_stopped_requests_pairs_back)
{
    start_three_apps_on_one_download();
    const auto pool = pools->pools.at("appA");
    pool->take();
    fd_request_result result;
    gateway->stop_fd_service("appA", 7, "a/b", result);
    gateway->start_fd_service("appA", 7, "a/b", 1, false, 1, {});
    settle();
    EXPECT_THAT(pool->take(), ::testing::Contains("cancelRequest 7 a/b 0"));
}

TEST_F(gateway_requests_test, the_riders_copy_from_a_pair_that_its_pool_gave_up_before_the_report_ran)
{
    // appA's manager reports a file finished into its lent pair, and appA's pool gives the pair up (appA answered an
    // earlier notice of the file) before the gateway's loop has run the report, in which the riders copy from the
    // pair: the numbers still name the pair then, and close once after.
    start_three_apps_on_one_download();
    TempFilePair pair{{storage.path("undecoded"), 0}, {storage.path("final"), 0}};
    for (FileUriDescPair* file : {&pair.undecodedTempFile, &pair.finalTempFile}) {
        file->fileDescriptor = ::open(file->fileUri.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GT(file->fileDescriptor, 0);
    }
    std::map<std::int32_t, int> closes;
    setLentDescriptorCloser([&](std::int32_t fd) {
        ++closes[fd];
        ::close(fd);
    });
    fdm_of(0)->owner->capture_complete(7, {{"a/b", 0, 0}}, pair, "text/plain", {}, "md5", 42, "a/b");
    TempFilePair given_up = pair;
    giveUpDescriptor(given_up.undecodedTempFile);
    giveUpDescriptor(given_up.finalTempFile);
    EXPECT_THAT(closes, IsEmpty());
    settle();
    EXPECT_THAT(fdm_of(1)->take(), ElementsAre("captureCompleteOtherApp appA a/b"));
    EXPECT_THAT(fdm_of(2)->take(), ElementsAre("captureCompleteOtherApp appA a/b"));
    EXPECT_THAT(callbacks.at("appA")->take(), ::testing::Not(::testing::Contains("file_available 7 a/b")))
        << "appA is told of a pair that it has back";
    EXPECT_THAT(closes, ElementsAre(::testing::Pair(pair.undecodedTempFile.fileDescriptor, 1),
                                    ::testing::Pair(pair.finalTempFile.fileDescriptor, 1)));
    setLentDescriptorCloser({});
}

/// Whether appA's pool lets go of the pair while the riders copy from it, or before the gateway's loop runs the report.
class gateway_pool_let_go_test : public gateway_requests_test, public ::testing::WithParamInterface<bool>
{};

TEST_P(gateway_pool_let_go_test, the_riders_keep_their_copy_of_a_file_whose_pair_the_pool_let_go_of_by_itself)
{
    // appA's pool gives up the pair of appA's finished file by itself (it leaves the pair out of what it stores)
    // before the gateway's loop has run the report, or while the riders still copy from it: appA, which still asks,
    // hears once that the file is unavailable, and answers nothing, so that its decoding ends there; the riders, who
    // copy the file from the numbers, keep their copies and hear nothing of it.
    const bool while_copying = GetParam();
    start_three_apps_on_one_download();
    std::map<std::int32_t, int> closes;
    setLentDescriptorCloser([&](std::int32_t fd) { ++closes[fd]; }); // numbers that no file of the process holds
    const std::shared_ptr<void> closing_again(nullptr, [](void*) { setLentDescriptorCloser({}); });
    TempFilesStore lender;
    lender.addFreeTempFiles({{"undecoded-b", 9001}, {"final-b", 9002}});
    const FreeFileDescReqParams asking = pair_asked(1, "a/b", "a/b");
    TempFilePair pair;
    ASSERT_TRUE(lender.allocateFileDescPair(asking, pair));
    for (std::size_t k : {1U, 2U})
        fdm_of(k)->keep_copy_holds = while_copying;
    fdm_of(0)->owner->decoding_started(7, 0, "a/b");
    fdm_of(0)->owner->capture_complete(7, {{"a/b", 0, 0}}, pair, "text/plain", {}, "md5", 42, "a/b", {0, 1});
    if (while_copying)
        settle();
    ASSERT_EQ(lender.leaveOutPast(0, 0), 1U);
    for (const char* app : {"appA", "appB", "appC"})
        callbacks.at(app)->take();
    for (std::size_t k : {1U, 2U})
        fdm_of(k)->copy_holds.clear();
    settle();
    EXPECT_THAT(fdm_of(1)->take(), ElementsAre("captureCompleteOtherApp appA a/b"));
    EXPECT_THAT(fdm_of(2)->take(), ElementsAre("captureCompleteOtherApp appA a/b"));
    EXPECT_THAT(callbacks.at("appA")->take(), ElementsAre("file_download_failure appA 7 a/b IO_ERROR"));
    EXPECT_THAT(fdm_of(0)->take(), ::testing::Contains("lent_pair_let_go 7 a/b 1 " + pair.finalTempFile.fileUri))
        << "appA's copy would be told again";
    EXPECT_THAT(callbacks.at("appB")->take(), IsEmpty());
    EXPECT_THAT(callbacks.at("appC")->take(), IsEmpty());
    EXPECT_EQ(gateway->counted_decodings("appA"), 0) << "the decoding awaits an answer that never comes";
    EXPECT_EQ(closes, (std::map<std::int32_t, int>{{9001, 1}, {9002, 1}}));
}

INSTANTIATE_TEST_SUITE_P(moments, gateway_pool_let_go_test, ::testing::Bool(), [](const auto& test) {
    return std::string(test.param ? "while_the_riders_copy" : "before_the_report_runs");
});

/// Whether appA asks for the path again after stopping it.
class gateway_stop_while_copying_test : public gateway_requests_test, public ::testing::WithParamInterface<bool>
{};

TEST_P(gateway_stop_while_copying_test,
       a_file_untold_as_its_app_stopped_the_path_while_the_riders_copied_ends_its_decoding)
{
    // appA stops "a/b" while the riders copy its finished file, and keeps another capture of the service: it is not
    // told of the file, so no answer comes for it, and its decoding ends when the copies end, not when appA leaves.
    start_three_apps_on_one_download();
    gateway->start_fd_service("appA", 7, "c/d", 1, false, 1, {});
    fdm_of(1)->keep_copy_holds = true;
    fdm_of(2)->keep_copy_holds = true;
    fdm_of(0)->owner->decoding_started(7, 0, "a/b");
    const TempFilePair pair{{"undecoded-b", 9001}, {"final-b", 9002}};
    fdm_of(0)->owner->capture_complete(7, {{"a/b", 0, 0}}, pair, "text/plain", {}, "md5", 42, "a/b", {0, 1});
    settle();
    ASSERT_EQ(gateway->counted_decodings("appA"), 1);
    fd_request_result result;
    gateway->stop_fd_service("appA", 7, "a/b", result);
    if (GetParam())
        gateway->start_fd_service("appA", 7, "a/b", 1, false, 1, {});
    settle();
    callbacks.at("appA")->take();
    for (std::size_t k : {1U, 2U})
        fdm_of(k)->copy_holds.clear();
    settle();
    EXPECT_THAT(callbacks.at("appA")->take(), IsEmpty());
    EXPECT_EQ(gateway->counted_decodings("appA"), 0) << "the decoding awaits an answer that never comes";
}

INSTANTIATE_TEST_SUITE_P(moments, gateway_stop_while_copying_test, ::testing::Bool(),
                         [](const auto& test) { return std::string(test.param ? "asked_again" : "stopped"); });

TEST_F(gateway_requests_test, a_file_untold_whose_decoding_ended_at_its_report_leaves_a_later_decoding_of_its_uri)
{
    // appA stops "a/b" before its file's report runs, so that the file's decoding ends at the report while the riders
    // copy it; appA's request of the folder "a" is told the same file since, whose answer appA still owes when the
    // copies end.
    const std::uint64_t folder = appA_stops_its_path_while_the_riders_copy();
    ASSERT_EQ(gateway->counted_decodings("appA"), 0);
    fdm_of(0)->owner->decoding_started(7, folder, "a/b");
    const TempFilePair later{{"undecoded-c", 9003}, {"final-c", 9004}};
    fdm_of(0)->owner->capture_complete(7, {{"a/b", 0, 0}}, later, "text/plain", {}, "md5", 42, "a", {folder, 2});
    settle();
    ASSERT_EQ(gateway->counted_decodings("appA"), 1);
    for (std::size_t k : {1U, 2U})
        fdm_of(k)->copy_holds.clear();
    settle();
    EXPECT_EQ(gateway->counted_decodings("appA"), 1) << "the later file's decoding ended before its answer";
}

/// Whether the app's new ask of a path has settled before its folder request's file of the path is reported.
class gateway_ask_again_test : public gateway_requests_test, public ::testing::WithParamInterface<bool>
{};

TEST_P(gateway_ask_again_test, a_folder_file_reported_as_the_app_asks_again_for_its_path_is_told_once)
{
    // appA asks for the folder "a" and for "a/b", which appB and appC ride on. Its "a/b" request's file is reported,
    // and appA stops "a/b" while the riders copy it; it asks for "a/b" again, now riding on appB's download. The
    // folder request's file "a/b" is reported in the same turn as the new ask, or after it has settled. The folder
    // request still asks for that file: appA is told of it once, and its decoding is counted and ends once, here as
    // appA leaves without answering. The stopped request's file, whose copies end after the new ask, is told to no
    // request.
    const std::uint64_t folder = appA_stops_its_path_while_the_riders_copy();
    callbacks.at("appA")->take();
    gateway->start_fd_service("appA", 7, "a/b", 1, false, 1, {});
    if (GetParam())
        settle();
    EXPECT_THAT(fdm_of(0)->take(), ::testing::Contains(::testing::StartsWith("auto_capture 7 a/b shared")));
    fdm_of(0)->owner->decoding_started(7, folder, "a/b");
    const TempFilePair told{{"undecoded-c", 9003}, {"final-c", 9004}};
    fdm_of(0)->owner->capture_complete(7, {{"a/b", 0, 0}}, told, "text/plain", {}, "md5", 42, "a", {folder, 2});
    settle();
    EXPECT_THAT(callbacks.at("appA")->take(), ElementsAre("file_available 7 a/b"));
    EXPECT_EQ(gateway->counted_decodings("appA"), 1);
    for (std::size_t k : {1U, 2U})
        fdm_of(k)->copy_holds.clear();
    settle();
    EXPECT_THAT(callbacks.at("appA")->take(), IsEmpty()) << "the stopped request's file is told to the new one";
    EXPECT_EQ(gateway->counted_decodings("appA"), 1);
    gateway->fd_deregister("appA", 0);
    settle();
    EXPECT_EQ(gateway->counted_decodings("appA"), 0) << "the decoding awaits an answer that never comes";
}

INSTANTIATE_TEST_SUITE_P(moments, gateway_ask_again_test, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "settled" : "in_one_turn"; });

TEST_F(gateway_requests_test, a_download_handed_back_and_forth_is_never_offered_to_its_own_app)
{
    // appA and appB hand the download of "a/b" to each other: the giver leaves, comes back and rides on the taker's
    // download. Each taker is offered what the downloads that it took over finish, and never what its own finishes.
    start();
    for (const char* app : {"appA", "appB"}) {
        register_app(app);
        gateway->start_fd_service(app, 7, "a/b", 1, false, 1, {});
    }
    settle();
    std::size_t taker = 1;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const char* giver = taker == 1 ? "appA" : "appB";
        gateway->fd_deregister(giver, 60);
        settle();
        EXPECT_THAT(fdm_of(taker)->take(), ::testing::Contains(::testing::StartsWith("auto_capture 7 a/b -> ")));
        register_app(giver);
        fd_request_result result{};
        gateway->stop_fd_service(giver, 7, "a/b", result);
        gateway->start_fd_service(giver, 7, "a/b", 1, false, 1, {});
        settle();
        fdm_of(1 - taker)->take();
        complete(*fdm_of(taker), 7, "a/b", "a/b");
        EXPECT_THAT(fdm_of(taker)->take(), IsEmpty()) << "its own download's file is not offered to itself";
        EXPECT_THAT(fdm_of(1 - taker)->take(), ElementsAre(::testing::StartsWith("captureCompleteOtherApp")));
        taker = 1 - taker;
    }
}

TEST_F(gateway_requests_test, a_rider_hears_of_a_failed_file_only_from_the_download_that_serves_it)
{
    // appA starts the download of "a/b", appB and appC ride on it, and appA's manager gives a file up. While appA's
    // download serves the riders, they hear of it with appA. Once appB has taken the download over (appA's pool gave
    // the service up, as it does before it refuses appA's waiting files; appA left, and perhaps came back), the
    // riders hear what appB's download brings.
    struct cause
    {
        const char* name;
        std::function<void()> action;
        bool handed_over;
    };
    const cause causes[] = {
        {"appA serves", [] {}, false},
        {"appA's pool gives the service up",
         [this] { pools->callback->cancelPendingDownloadsForService("appA", 7, 0); }, true},
        {"appA leaves", [this] { gateway->fd_deregister("appA", 0); }, true},
        {"appA leaves and comes back",
         [this] {
             gateway->fd_deregister("appA", 0);
             settle();
             register_app("appA");
         },
         true},
    };
    for (const auto& [name, action, handed_over] : causes) {
        SCOPED_TRACE(name);
        start();
        std::vector<std::shared_ptr<recording_fd_app>> apps;
        for (const char* app : {"appA", "appB", "appC"}) {
            apps.push_back(register_app(app));
            gateway->start_fd_service(app, 7, "a/b", 1, false, 1, {});
        }
        action();
        fdm_of(0)->owner->file_download_error(7, "a/b/f.txt", 0, fdm_reason_file_unavailable, false);
        settle();
        const std::vector<std::string> told{"file_download_failure appB 7 a/b IO_ERROR"};
        EXPECT_EQ(apps[1]->take(), handed_over ? std::vector<std::string>{} : told);
        EXPECT_EQ(apps[2]->take(), handed_over ? std::vector<std::string>{}
                                               : std::vector<std::string>{"file_download_failure appC 7 a/b IO_ERROR"});
        // A rider told of the failure lets its ride go, whose pair the acknowledgement gives back; the failing app
        // has no ride.
        const std::string given_up = "ride_given_up 7 a/b a/b/f.txt";
        EXPECT_THAT(fdm_of(0)->take(), ::testing::Not(::testing::Contains(given_up)));
        for (std::size_t rider : {1U, 2U}) {
            const auto calls = fdm_of(rider)->take();
            EXPECT_EQ(std::count(calls.begin(), calls.end(), given_up), handed_over ? 0 : 1) << rider;
        }
        if (handed_over) {
            fdm_of(2)->take();
            complete(*fdm_of(1), 7, "a/b", "a/b");
            EXPECT_THAT(fdm_of(2)->take(), ElementsAre("captureCompleteOtherApp appB a/b"));
        }
        gateway->reset();
        gateway.reset();
        fdms->made.clear();
    }
}

TEST_F(gateway_requests_test, a_rider_hears_once_of_a_file_that_two_own_downloads_of_its_path_give_up)
{
    // appB took appA's download over when appA's pool gave the service up, and appA's own download went on. The
    // session's end lifts the block, so both serve again; appC rides on the taker's download and hears of it alone.
    start();
    std::vector<std::shared_ptr<recording_fd_app>> apps;
    for (const char* app : {"appA", "appB", "appC"}) {
        apps.push_back(register_app(app));
        gateway->start_fd_service(app, 7, "a/b", 1, false, 1, {});
    }
    pools->callback->cancelPendingDownloadsForService("appA", 7, 0);
    settle();
    EXPECT_THAT(fdm_of(1)->take(), ::testing::Contains("auto_capture 7 a/b -> 1"));
    fdm_of(0)->owner->session_ended(7);
    fdm_of(0)->owner->file_download_error(7, "a/b/f.txt", 0, fdm_reason_file_unavailable, false);
    fdm_of(1)->owner->file_download_error(7, "a/b/f.txt", 1, fdm_reason_file_unavailable, false);
    settle();
    EXPECT_THAT(apps[0]->take(), ElementsAre("file_download_failure appA 7 a/b IO_ERROR"));
    EXPECT_THAT(apps[1]->take(), ElementsAre("file_download_failure appB 7 a/b IO_ERROR"));
    EXPECT_THAT(apps[2]->take(), ElementsAre("file_download_failure appC 7 a/b IO_ERROR"));
}

TEST_F(gateway_requests_test, a_rider_is_offered_a_file_only_by_the_download_that_serves_it)
{
    // As above, both own downloads serve again. appA's finishes the file: it is offered to appB, which took appA's
    // download over, but appC rides on appB's and is offered the file by appB alone. Otherwise appC, told of appB's
    // failure of the file, would then be told of appA's copy.
    start();
    for (const char* app : {"appA", "appB", "appC"}) {
        register_app(app);
        gateway->start_fd_service(app, 7, "a/b", 1, false, 1, {});
    }
    pools->callback->cancelPendingDownloadsForService("appA", 7, 0);
    settle();
    fdm_of(0)->owner->session_ended(7);
    settle();
    for (std::size_t app = 0; app < 3; ++app)
        fdm_of(app)->take();
    complete(*fdm_of(0), 7, "a/b", "a/b");
    EXPECT_THAT(fdm_of(1)->take(), ElementsAre("captureCompleteOtherApp appA a/b"));
    EXPECT_THAT(fdm_of(2)->take(), IsEmpty());
    complete(*fdm_of(1), 7, "a/b", "a/b");
    EXPECT_THAT(fdm_of(2)->take(), ElementsAre("captureCompleteOtherApp appB a/b"));
}

TEST_F(gateway_requests_test, riders_are_offered_the_file_of_a_download_whose_owner_is_away_as_every_app_was)
{
    // As after a restart, every app of the path is away when appA leaves: its download goes to appB, which cannot
    // serve either. appC, which rode on appA's and comes back, is offered what appB's download finishes.
    start_three_apps_on_one_download();
    gateway->fd_deregister("appB", 60);
    gateway->fd_deregister("appC", 60);
    gateway->fd_deregister("appA", 60);
    settle();
    EXPECT_THAT(fdm_of(1)->take(), ::testing::Contains(::testing::StartsWith("auto_capture 7 a/b -> ")));
    register_app("appC");
    settle();
    fdm_of(2)->take();
    complete(*fdm_of(1), 7, "a/b", "a/b");
    EXPECT_THAT(fdm_of(2)->take(), ElementsAre("captureCompleteOtherApp appB a/b"));
}

TEST(fd_service_data_test, a_stopped_envelope_capture_is_not_handed_to_a_request_that_holds_its_own)
{
    // The stopped one is then cancelled by its caller, and the remaining request's capture is kept and known as the
    // app's, whichever of the two was added last.
    for (const bool stopped_last : {false, true}) {
        SCOPED_TRACE(stopped_last ? "the stopped request added last" : "the stopped request added first");
        FDServiceData service;
        std::vector<std::pair<const char*, std::uint64_t>> requests{{"a", 3U}, {"b", 4U}};
        if (stopped_last)
            std::swap(requests[0], requests[1]);
        for (const auto& [path, handle] : requests) {
            path_params_type request;
            request.app_instance_id = "appA";
            request.in_band_handle = handle;
            request.has_in_band_handle = true;
            service.add(path, request);
        }
        ASSERT_TRUE(service.erase("appA", "a"));
        EXPECT_FALSE(service.hand_envelopes_on("appA", 3));
        EXPECT_EQ(service.find("appA", "b")->in_band_handle, 4U);
        EXPECT_TRUE(service.captures_envelopes("appA"));
    }
}

TEST_F(gateway_requests_test, a_download_that_no_pool_serves_passes_over_a_rider_whose_pool_gave_the_service_up)
{
    // appB's pool gives service 7 up before appA's does, or after the hand-over to appB was posted: appC takes the
    // download over, and appB, whose pool refuses the service, gets nothing to capture.
    for (const bool b_first : {true, false}) {
        SCOPED_TRACE(b_first ? "appB blocked first" : "appB blocked after the hand-over was posted");
        start_three_apps_on_one_download();
        const auto fdm_b = fdm_of(1);
        const auto fdm_c = fdm_of(2);
        if (b_first)
            pools->callback->cancelPendingDownloadsForService("appB", 7, 0);
        pools->callback->cancelPendingDownloadsForService("appA", 7, 0);
        if (!b_first)
            pools->callback->cancelPendingDownloadsForService("appB", 7, 0);
        settle();
        EXPECT_THAT(fdm_b->take(), IsEmpty());
        EXPECT_THAT(fdm_c->take(), ElementsAre("hand_over_capture 0", "auto_capture 7 a/b -> 1", "end_hand_over",
                                               "auto_capture_content_type 7 application/mbms-envelope+xml -> 2"));
        gateway->reset();
        gateway.reset();
        fdms->made.clear();
    }
}

TEST_F(gateway_requests_test, a_leave_hands_over_to_a_rider_that_came_back_after_every_other_rider_stopped)
{
    // appA's download had riders, lost them all, and took one again: its leave still finds that one.
    for (const char* app : {"appA", "appB", "appC"}) {
        register_app(app);
        gateway->start_fd_service(app, 7, "a/b", 1, false, 1, {});
    }
    fd_request_result result{};
    gateway->stop_fd_service("appB", 7, "a/b", result);
    gateway->stop_fd_service("appC", 7, "a/b", result);
    gateway->start_fd_service("appB", 7, "a/b", 1, false, 1, {});
    settle();
    const auto fdm_b = fdm_of(1);
    fdm_b->take();
    gateway->fd_deregister("appA", 60);
    settle();
    EXPECT_THAT(fdm_b->take(), ::testing::Contains(::testing::StartsWith("auto_capture 7 a/b -> ")));
}

TEST_F(gateway_requests_test, a_request_after_the_app_that_started_the_download_left_downloads_the_path_itself)
{
    register_app("appA");
    const auto second = register_app("appB");
    gateway->start_fd_service("appA", 7, "a/b", 1, false, 1, {});
    gateway->fd_deregister("appA", 0);
    settle();
    const auto fdm_b = fdm_of(1);
    fdm_b->take();
    gateway->start_fd_service("appB", 7, "a/b", 1, false, 1, {});
    EXPECT_THAT(fdm_b->take(), ::testing::Contains("auto_capture 7 a/b -> 0"));
    complete(*fdm_b, 7, "a/b", "a/b");
    EXPECT_THAT(second->take(), ElementsAre("file_available 7 a/b"));
}

TEST_F(gateway_requests_test, a_stop_of_a_capture_that_its_manager_refused_cancels_nothing)
{
    register_app("appA");
    gateway->start_fd_service("appA", 7, "a/bc", 1, false, 1, {});
    const auto fdm = fdm_of(0);
    fdm->capture_result = fdm_result::no_owner;
    gateway->start_fd_service("appA", 7, "a/b", 1, false, 2, {});
    fdm->take();
    fd_request_result result;
    gateway->stop_fd_service("appA", 7, "a/b", result);
    for (const std::string& call : fdm->take())
        EXPECT_NE(call.rfind("cancel_capture 2", 0), 0U) << "the refused request's handle names nothing: " << call;
}

TEST_F(gateway_requests_test, requests_are_told_apart_exactly)
{
    register_app("appA");
    gateway->start_fd_service("appA", 7, "a/bc", 1, false, 1, "bc");
    gateway->start_fd_service("appA", 7, "a/b", 1, false, 2, "b");
    const auto fdm = fdm_of(0);
    EXPECT_THAT(fdm->take().back(), "auto_capture 7 a/b -> 2");

    fd_request_result result;
    gateway->stop_fd_service("appA", 7, "a/b", result);
    EXPECT_EQ(result.status, "REQUEST_VALID");
    EXPECT_THAT(fdm->take(), ElementsAre("cancel_capture 2", "cleanup_met 7"));
    std::vector<fd_running_service> running;
    gateway->get_running_service_list("appA", running);
    ASSERT_EQ(running.size(), 1U);
    EXPECT_EQ(running[0].path, "a/bc");

    gateway->stop_fd_service("appA", 7, "a/", result);
    EXPECT_EQ(result.status, "REQUEST_INVALID");
    gateway->stop_fd_service("nobody", 7, "a/bc", result);
    EXPECT_EQ(result.status, "REQUEST_INVALID");
    EXPECT_TRUE(gateway->is_path_requested("appA", 7, "a/bc"));
}

TEST_F(gateway_requests_test, running_services_name_each_service_once_and_pending_downloads_every_capture)
{
    register_app("appA");
    gateway->start_fd_service("appA", 7, "a/first", 1, false, 1, "one");
    gateway->start_fd_service("appA", 7, "a/second", 1, false, 2, "two");

    std::vector<fd_running_service> running;
    gateway->get_running_service_list("appA", running);
    ASSERT_EQ(running.size(), 1U);
    EXPECT_EQ(running[0].service_id, 7);
    EXPECT_EQ(running[0].path, "a/second");

    std::vector<PendingDownload> downloads;
    gateway->get_running_service_list("appA", downloads);
    ASSERT_EQ(downloads.size(), 2U);
    EXPECT_EQ(downloads[0].source_uri, "a/first");
    EXPECT_EQ(downloads[1].source_uri, "a/second");
    EXPECT_EQ(downloads[1].subscription_id, 2);

    std::vector<fd_running_service> none;
    gateway->get_running_service_list("nobody", none);
    EXPECT_TRUE(none.empty());
}

TEST_F(gateway_requests_test, an_app_deletes_one_file_by_uri_or_every_file_of_a_service)
{
    register_app("appA");
    gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
    const auto fdm = fdm_of(0);
    fdm->take();
    fd_request_result result;
    gateway->delete_file_ext("appA", 7, "a/1.txt", result);
    EXPECT_EQ(result.status, "REQUEST_VALID");
    EXPECT_EQ(result.service_id, 7U);
    EXPECT_EQ(result.path, "a/1.txt");
    gateway->delete_file_ext("appA", 7, "", result);
    EXPECT_THAT(fdm->take(), ElementsAre("delete_paths 7 a/1.txt", "cleanup_met 7"));

    gateway->delete_file_ext("nobody", 7, "a/1.txt", result);
    EXPECT_EQ(result.status, "REQUEST_INVALID");
    EXPECT_THAT(fdm->take(), IsEmpty());
}

TEST_F(gateway_requests_test, a_pool_that_gives_an_app_up_stops_all_its_services)
{
    register_app("appA");
    gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
    gateway->start_fd_service("appA", 8, "b", 1, false, 1, {});
    pools->callback->cancelPendingDownloadsForApp("appA", 0); // not a give-up
    EXPECT_TRUE(gateway->is_path_requested("appA", 7, "a"));

    pools->callback->cancelPendingDownloadsForApp("appA", 1);
    EXPECT_FALSE(gateway->is_path_requested("appA", 7, "a"));
    EXPECT_FALSE(gateway->is_path_requested("appA", 8, "b"));
    std::list<std::uint32_t> started;
    gateway->getStartedServices(started);
    EXPECT_THAT(started, IsEmpty());
}

TEST_F(gateway_requests_test, the_download_state_list_is_what_the_apps_manager_has_in_download)
{
    register_app("appA");
    captured_file_entry file;
    file.service_id = 7;
    file.uri = "a/1.txt";
    fdm_of(0)->downloading = {file};
    std::vector<captured_file_entry> files;
    gateway->get_file_download_state_list("appA", files);
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files[0].uri, "a/1.txt");

    files.clear();
    gateway->get_file_download_state_list("nobody", files);
    EXPECT_THAT(files, IsEmpty());
}

TEST_F(gateway_requests_test, a_path_asked_twice_once_is_captured_once_and_one_stop_ends_it)
{
    register_app("appA");
    gateway->start_fd_service_capture_once("appA", 7, "once/x", 1);
    gateway->start_fd_service_capture_once("appA", 7, "once/x", 1);
    const auto fdm = fdm_of(0);
    const auto calls = fdm->take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "capture_once 7 once/x -> 0"), 1);
    std::vector<PendingDownload> downloads;
    gateway->get_running_service_list("appA", downloads);
    ASSERT_EQ(downloads.size(), 1U);
    EXPECT_EQ(downloads[0].subscription_id, 1);

    fd_request_result result;
    gateway->stop_fd_service("appA", 7, "once/x", result);
    EXPECT_EQ(result.status, "REQUEST_VALID");
    EXPECT_THAT(fdm->take(), ElementsAre("cancel_capture 0 last", "cleanup_met 7"));
    EXPECT_FALSE(gateway->is_path_requested("appA", 7, "once/x"));
}

TEST_F(gateway_requests_test, stopping_a_service_stops_every_request_of_the_app)
{
    register_app("appA");
    gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
    gateway->start_fd_service("appA", 7, "b", 1, false, 1, {});
    const auto fdm = fdm_of(0);
    fdm->take();
    gateway->stop_service(7, "appA");
    EXPECT_THAT(fdm->take(), ElementsAre("cancel_capture 0", "cleanup_met 7", "cancel_capture 2 last", "cleanup_met 7",
                                         "cancel_capture 1 last"));
    std::list<std::uint32_t> started;
    gateway->getStartedServices(started);
    EXPECT_THAT(started, IsEmpty());
}

TEST_F(gateway_requests_test, an_app_captures_the_envelopes_of_a_service_once_whatever_the_number_of_its_requests)
{
    // Each capture of envelopes is called back for every file of its service: an app makes one a service, the request
    // that holds it hands it to another of the app's requests as it stops, and the app's last stop on the service
    // cancels it.
    register_app("appA");
    const auto fdm = fdm_of(0);
    fdm->take();
    const auto envelope_captures = [](const std::vector<std::string>& calls, std::uint32_t service) {
        const auto made = "auto_capture_content_type " + std::to_string(service) + " ";
        return std::count_if(calls.begin(), calls.end(),
                             [&](const std::string& call) { return call.compare(0, made.size(), made) == 0; });
    };
    constexpr int paths = 200;
    for (int k = 0; k < paths; ++k)
        gateway->start_fd_service("appA", 7, "d/" + std::to_string(k), 1, false, 1, {});
    gateway->start_fd_service("appA", 8, "d/0", 1, false, 1, {});
    auto calls = fdm->take();
    EXPECT_EQ(envelope_captures(calls, 7), 1);
    EXPECT_EQ(envelope_captures(calls, 8), 1);
    ASSERT_EQ(calls.at(1), "auto_capture_content_type 7 application/mbms-envelope+xml -> 1");

    for (int k = 0; k + 1 < paths; ++k)
        gateway->stop_fd_service_no_path("appA", 7, "d/" + std::to_string(k));
    EXPECT_THAT(fdm->take(), ::testing::Not(::testing::Contains("cancel_capture 1")));
    gateway->stop_fd_service_no_path("appA", 7, "d/" + std::to_string(paths - 1));
    EXPECT_THAT(fdm->take(), ::testing::Contains("cancel_capture 1"));
    gateway->start_fd_service("appA", 7, "d/0", 1, false, 1, {});
    EXPECT_EQ(envelope_captures(fdm->take(), 7), 1);

    // A ride that the app takes over makes none beside the app's own.
    register_app("appB");
    const auto taker = fdm_of(1);
    gateway->start_fd_service("appB", 7, "own", 1, false, 1, {});
    gateway->start_fd_service("appB", 7, "d/0", 1, false, 1, {});
    EXPECT_EQ(envelope_captures(taker->take(), 7), 1);
    gateway->stop_fd_service_no_path("appA", 7, "d/0");
    settle();
    calls = taker->take();
    EXPECT_THAT(calls, ::testing::Contains(::testing::HasSubstr("auto_capture 7 d/0 -> ")));
    EXPECT_EQ(envelope_captures(calls, 7), 0);
}

TEST_F(gateway_requests_test, a_start_of_a_blocked_service_is_refused_to_its_app_alone_until_the_block_is_lifted)
{
    // The block is that of the app whose pool gave the service up: the end of the service's session lifts it, and so
    // does every way in which that app stops capturing the service. A retained app still captures, and keeps it.
    // Every other app, new or registered, is served the service meanwhile.
    struct lift
    {
        const char* name;
        std::function<void(fd_gateway&, fake_fdm&)> action;
    };
    const lift lifts[] = {
        {"session end", [](fd_gateway&, fake_fdm& fdm) { fdm.owner->session_ended(7); }},
        {"stop of the capture",
         [](fd_gateway& gw, fake_fdm&) {
             fd_request_result result;
             gw.stop_fd_service("appA", 7, "a", result);
         }},
        {"stop of the service", [](fd_gateway& gw, fake_fdm&) { gw.stop_service(7, "appA"); }},
        {"retention expiry",
         [](fd_gateway& gw, fake_fdm&) {
             gw.fd_deregister("appA", -1);
             gw.handle_rttl_expiry("appA");
         }},
        {"the pool giving the app up", [](fd_gateway& gw, fake_fdm&) { gw.cancelPendingDownloadsForApp("appA", 1); }},
    };
    for (const auto& [name, action] : lifts) {
        SCOPED_TRACE(name);
        start();
        auto blocked = register_app("appA");
        gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
        const auto other = register_app("appC");
        gateway->start_fd_service("appC", 7, "c", 1, false, 1, {});
        pools->callback->cancelPendingDownloadsForService("appA", 7, 0);
        pools->callback->cancelPendingDownloadsForService("appC", 8, 0); // appC does not capture 8: no block
        auto blocked_fdm = fdm_of(0);
        blocked_fdm->take();
        // A registered app's new path and a new app's start are captured as if no pool had given the service up.
        gateway->start_fd_service("appC", 7, "c2", 1, false, 1, {});
        gateway->start_fd_service("appC", 8, "c", 1, false, 1, {});
        const auto newcomer = register_app("appB");
        gateway->start_fd_service("appB", 7, "b", 1, false, 1, {});
        EXPECT_THAT(other->take(), IsEmpty());
        EXPECT_THAT(newcomer->take(), IsEmpty());
        EXPECT_THAT(fdm_of(1)->take(), ::testing::Contains(::testing::HasSubstr("auto_capture 7 c2 -> ")));
        EXPECT_THAT(fdms->last()->take(), ::testing::Contains("auto_capture 7 b -> 0"));

        gateway->start_fd_service("appA", 7, "a2", 1, false, 1, {});
        EXPECT_THAT(blocked->take(), ElementsAre("service_error appA 7 1002 "));
        EXPECT_THAT(blocked_fdm->take(), IsEmpty());
        // The start that was recorded without a capture leaves the app's list with its stop.
        fd_request_result result;
        gateway->stop_fd_service("appA", 7, "a2", result);
        EXPECT_EQ(result.status, "REQUEST_VALID");
        EXPECT_FALSE(gateway->is_path_requested("appA", 7, "a2"));

        action(*gateway, *blocked_fdm);
        settle();
        if (!gateway->is_app_registered("appA")) {
            blocked = register_app("appA");
            blocked_fdm = fdms->last();
        }
        blocked->take();
        blocked_fdm->take();
        gateway->start_fd_service("appA", 7, "a2", 1, false, 1, {});
        EXPECT_THAT(blocked->take(), IsEmpty());
        EXPECT_THAT(blocked_fdm->take(), ::testing::Contains(::testing::HasSubstr("auto_capture 7 a2 -> ")));
        gateway->reset();
        gateway.reset();
        fdms->made.clear();
    }
}

TEST_F(gateway_requests_test, settings_of_an_app)
{
    register_app("appA");
    const auto& entry = [&] {
        csw::base::shared_ptr<fd_app_params_type> app;
        gateway->get_app_params("appA", app);
        return app;
    };
    gateway->setOptInOptOut("appA", 0);
    EXPECT_EQ(entry()->optIn, 0);
    gateway->setOptInOptOut("appA", 3);
    EXPECT_EQ(entry()->optIn, 1);
    EXPECT_EQ(entry()->registration_ttl, 1000000000U);
    EXPECT_EQ(entry()->mount_type, 4U);

    std::string result;
    gateway->set_temp_root("appA", "/t1", result);
    EXPECT_EQ(result, "SUCCESS");
    gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
    gateway->set_temp_root("appA", "/t2", result);
    EXPECT_EQ(result, "CANNOT_CHANGE");
    EXPECT_EQ(entry()->temp_root, "/t1");
    EXPECT_FALSE(gateway->set_service_class_filter("nobody", {"x"}));
}

TEST_F(gateway_requests_test, an_app_sees_the_services_of_its_classes_and_a_stranger_sees_all)
{
    register_app("appA");
    const struct
    {
        const char* app;
        std::set<std::string> filter;
        std::vector<std::uint32_t> shown;
    } cases[] = {
        {"nobody", {}, {1, 2, 3, 4}}, {"appA", {}, {1}}, {"appA", {"A", "B"}, {2, 3}}, {"appA", {"", "A"}, {1, 2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app + std::to_string(c.filter.size()));
        auto offered = std::make_shared<ServiceListInfo>();
        const char* classes[] = {"", "A", "B", "C"};
        for (std::uint32_t id = 1; id <= 4; ++id)
            offered->services[id].description._serviceClass = classes[id - 1];
        services->fd_services = offered;
        gateway->set_service_class_filter("appA", c.filter);
        csw::base::shared_ptr<ServiceListInfo> listed;
        gateway->get_fd_services(c.app, listed);
        ASSERT_TRUE(listed);
        std::vector<std::uint32_t> shown;
        for (const auto& [id, service] : listed->services)
            shown.push_back(id);
        EXPECT_EQ(shown, c.shown);
    }
}

TEST_F(gateway_requests_test, an_app_id_never_leads_its_root_out_of_the_delivery_root)
{
    register_app("../../etc");
    register_app("a%2Fb");
    register_app("plain-id");
    EXPECT_EQ(fdm_of(0)->app_root, "FDRoot/app_..%2F..%2Fetc");
    EXPECT_EQ(fdm_of(1)->app_root, "FDRoot/app_a%252Fb");
    EXPECT_EQ(fdm_of(2)->app_root, "FDRoot/app_plain-id");
}

TEST_F(gateway_requests_test, an_app_back_on_external_storage_that_is_gone_hears_of_it)
{
    const auto app = std::make_shared<recording_fd_app>();
    gateway->fd_register("ConfigupdateOTA", {}, app, 10, csw::base::file::MOUNT_EXTERNAL, true, true, "no-such-mount");
    gateway->start_fd_service("ConfigupdateOTA", 7, "a", 1, false, 1, {});
    gateway->fd_deregister("ConfigupdateOTA", -1);
    app->take();
    gateway->fd_register("ConfigupdateOTA", {}, app, 10, csw::base::file::MOUNT_EXTERNAL, true, true, "no-such-mount");
    EXPECT_THAT(app->take(), ElementsAre("inaccessible_location ConfigupdateOTA inaccessible"));
}

TEST_F(gateway_requests_test, the_first_user_app_makes_the_gateway_active_and_the_last_one_idle)
{
    reports.clear();
    gateway->fd_register("serviceDiscovery", {}, nullptr, 0, 0, true, true, {});
    gateway->fd_register("serviceDiscovery", {}, nullptr, 0, 0, true, true, {});
    EXPECT_THAT(reports.activity(), IsEmpty());
    register_app("appA");
    register_app("appB");
    EXPECT_THAT(reports.activity(), ElementsAre(true));
    EXPECT_THAT(services->requests(), ElementsAre("forwardToEmbmsManager"));

    gateway->fd_deregister("appA", -1);
    gateway->fd_deregister("appB", -1);
    EXPECT_THAT(reports.activity(), ElementsAre(true, false));

    // A session or a file transmission still running makes the last deregistration tell the manager instead.
    using event = void (callback_interface::*)(std::uint32_t);
    const std::pair<event, event> runs[] = {{&callback_interface::session_started, &callback_interface::session_ended},
                                            {&callback_interface::file_started, &callback_interface::file_ended}};
    int told = 0;
    for (const auto& [begins, ends] : runs) {
        register_app("appA");
        gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
        const auto fdm = fdms->last(); // the earlier entry of appA was removed with its manager
        ((*fdm->owner).*begins)(7);
        settle();
        gateway->fd_deregister("appA", -1);
        EXPECT_EQ(manager.all_apps_deregistered, ++told);
        ((*fdm->owner).*ends)(7);
        settle();
    }
    EXPECT_THAT(reports.activity(), ElementsAre(true, false, true, false, true, false));
}

TEST_F(gateway_requests_test, a_deregistered_app_with_services_is_retained_and_one_without_is_removed)
{
    const auto app = register_app("appA");
    register_app("appB");
    gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
    gateway->fd_deregister("appA", 60);
    gateway->fd_deregister("appB", 60);
    EXPECT_TRUE(gateway->is_app_registered("appA"));
    EXPECT_FALSE(gateway->is_app_registered("appB"));
    complete(*fdm_of(0), 7, "a", "a");
    EXPECT_THAT(app->take(), ElementsAre("file_available 7 a")); // it keeps downloading and hears of its files
}

TEST_F(gateway_requests_test, a_retained_app_is_removed_when_its_registration_time_to_live_runs_out)
{
    constexpr std::chrono::seconds retention{1000000000};
    register_app("appA");
    register_app("appB");
    gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
    gateway->start_fd_service("appB", 8, "b", 1, false, 1, {});
    gateway->fd_deregister("appA", 60);
    gateway->fd_deregister("appB", 60);
    clock.advance(retention / 2);
    register_app("appB"); // registering again keeps the app for good
    clock.advance(retention / 2 - std::chrono::seconds(1));
    EXPECT_TRUE(gateway->is_app_registered("appA"));

    clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(gateway->is_app_registered("appA"));
    EXPECT_TRUE(gateway->is_app_registered("appB"));
    clock.advance(retention);
    EXPECT_TRUE(gateway->is_app_registered("appB"));
}

TEST_F(gateway_requests_test, the_gateway_keeps_its_bound_of_user_apps_and_the_retained_app_that_left_first_makes_room)
{
    const auto user = [this](const std::string& app) {
        return gateway->fd_register(app, "", nullptr, 60, 1, true, true, "");
    };
    for (std::size_t k = 0; k < app_table::max_user_apps; ++k)
        ASSERT_TRUE(user("app" + std::to_string(k))) << k;
    const auto made = fdms->made.size();
    {
        capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::error);
        for (int k = 0; k < 100; ++k)
            EXPECT_FALSE(user("one_too_many"));
        EXPECT_FALSE(gateway->is_app_registered("one_too_many"));
        EXPECT_EQ(fdms->made.size(), made) << "nothing of a refused app is made";
        const auto told = log.count("registration of app instance one_too_many refused");
        EXPECT_GE(told, 1u);
        EXPECT_LE(told, fdc::flute::line_budget::default_lines_per_second) << "a flood costs a few lines a second";
    }
    // An app of the table is not counted again, and the middleware's own users come on top.
    EXPECT_TRUE(user("app0"));
    EXPECT_TRUE(gateway->fd_register("serviceDiscovery", "", nullptr, 0, 0, true, false, ""));
    EXPECT_EQ(fdms->made.size(), made + 1);

    gateway->start_fd_service("app5", 7, "a", 1, false, 1, {});
    gateway->start_fd_service("app3", 7, "b", 1, false, 1, {});
    gateway->fd_deregister("app5", 60);
    clock.advance(std::chrono::seconds(1));
    gateway->fd_deregister("app3", 60);
    EXPECT_TRUE(user("newcomer"));
    EXPECT_FALSE(gateway->is_app_registered("app5")) << "it left first";
    EXPECT_EQ(pools->pools.count("app5"), 0u) << "its pool goes with it";
    EXPECT_TRUE(gateway->is_app_registered("app3"));
    EXPECT_TRUE(user("second_newcomer"));
    EXPECT_FALSE(gateway->is_app_registered("app3"));
    EXPECT_FALSE(user("one_too_many"));
}

TEST_F(gateway_requests_test, the_next_scheduled_event_is_the_earliest_of_the_user_apps)
{
    register_app("appA");
    gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
    gateway->start_fd_service("appA", 8, "b", 1, false, 1, {});
    fdm_of(0)->next_events = {{{7, "a"}, 500}, {{8, "b"}, 300}};
    NextScheduledEvent event;
    gateway->getNextScheduledEvent(event);
    EXPECT_EQ(event.eventTime, 300U);
    EXPECT_EQ(event._serviceId, 8U);
    EXPECT_EQ(event.eventType, 2U);
    EXPECT_EQ(event.compState, 0U);
}

TEST_F(gateway_requests_test, the_next_scheduled_event_of_equal_times_is_the_first_apps_first_listed_service)
{
    register_app("appB");
    register_app("appA");
    gateway->start_fd_service("appB", 9, "z", 1, false, 1, {});
    gateway->start_fd_service("appA", 8, "x", 1, false, 1, {});
    gateway->start_fd_service("appA", 7, "y", 1, false, 1, {});
    auto& b = fdm_of(0)->next_events;
    auto& a = fdm_of(1)->next_events;
    using answer = std::tuple<std::uint64_t, std::uint32_t, std::uint32_t>; // time, service, busy
    const auto next = [&] {
        NextScheduledEvent event;
        gateway->getNextScheduledEvent(event);
        return answer{event.eventTime, event._serviceId, event.compState};
    };
    EXPECT_EQ(next(), answer(0, 0, 0)) << "no path has an event";
    a = {{{7, "y"}, 300}, {{8, "x"}, 300}};
    b = {{{9, "z"}, 300}};
    EXPECT_EQ(next(), answer(300, 8, 0)) << "the app of the lower id, and its service listed first";
    b = {{{9, "z"}, 200}};
    EXPECT_EQ(next(), answer(200, 9, 0));
    a = {{{7, "y"}, 1}, {{8, "x"}, 1}};
    EXPECT_EQ(next(), answer(0, 8, 1)) << "due now: the first listed service of the app";
}

} // namespace
} // namespace ozu::test

namespace ozu::test {
namespace {

TEST_F(gateway_requests_test, a_file_downloaded_before_is_told_to_the_app_that_asked_only)
{
    const auto first = register_app("appA");
    const auto second = register_app("appB");
    gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
    gateway->start_fd_service("appB", 7, "a", 1, false, 1, {});
    fdm_of(1)->owner->file_previously_downloaded(7, {{"a/1.txt", 0, 0}});
    settle();
    EXPECT_THAT(first->take(), IsEmpty());
    EXPECT_THAT(second->take(), ElementsAre("file_previously_downloaded appB 7 a/1.txt"));
    // A copy that went with its pair since the manager's report is told nowhere.
    fdm_of(1)->unresolved.insert("a/2.txt");
    fdm_of(1)->owner->file_previously_downloaded(7, {{"a/2.txt", 0, 0}});
    settle();
    EXPECT_THAT(second->take(), IsEmpty());
}

TEST_F(gateway_requests_test, a_file_carries_the_opaque_data_of_exactly_its_request)
{
    const auto app = register_app("appA");
    gateway->start_fd_service("appA", 7, "a/b", 1, false, 1, "b");
    gateway->start_fd_service("appA", 7, "a/bc", 1, false, 2, "bc");
    complete(*fdm_of(0), 7, "a/b/1.txt", "a/b");
    const auto files = app->taken_files();
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files[0].opaque_data, "b");
    EXPECT_EQ(files[0].subscription_id, 1);
}

TEST_F(gateway_requests_test, a_file_told_without_its_request_carries_the_opaque_data_and_subscription_of_one_request)
{
    const auto app = register_app("appA");
    gateway->start_fd_service("appA", 7, "a", 1, false, 1, "first");
    gateway->start_fd_service("appA", 7, "b", 1, false, 2, "second");
    fdm_of(0)->owner->capture_complete(7, {{"b/1.txt", 0, 0}}, "/loc/b/1.txt", "text/plain", {}, "md5", 42);
    settle();
    const auto files = app->taken_files();
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files[0].opaque_data, "first");
    EXPECT_EQ(files[0].subscription_id, 1);
}

} // namespace
} // namespace ozu::test

namespace ozu::test {
namespace {

/// appA downloads "a" of service 7 and appB rides on it; appA's stop hands the download over to appB.
class hand_over_test : public gateway_requests_test
{
protected:
    ~hand_over_test() override
    {
        for (const int fd : {from, to})
            if (fd >= 0)
                ::close(fd);
    }

    /// `symbols` are what appA's download holds of element 5; appB's manager holds `older` for it when given.
    void share(const std::string& symbols, const std::optional<std::string>& older)
    {
        register_app("appA");
        register_app("appB");
        gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
        gateway->start_fd_service("appB", 7, "a", 1, false, 1, {});
        from = open_with("from", symbols);
        fdm_of(0)->files_of[0] = {{5, {{{"from", from}, {}}, {}}}};
        if (older) {
            to = open_with("to", *older);
            fdm_of(1)->files_of[0] = {{5, {{{"to", to}, {}}, {}}}};
        }
    }

    int open_with(const std::string& name, const std::string& content)
    {
        write_file(storage.internal_root() + "/" + name, content);
        const int fd = ::open((storage.internal_root() + "/" + name).c_str(), O_RDWR);
        EXPECT_GE(fd, 0);
        return fd;
    }

    void stop_first()
    {
        fd_request_result result;
        gateway->stop_fd_service("appA", 7, "a", result);
    }

    static std::ptrdiff_t open_descriptors()
    {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
    }

    std::string taken() const { return read_file(storage.internal_root() + "/to"); }

    int from = -1;
    int to = -1;
};

TEST_F(hand_over_test, the_app_that_takes_a_download_over_gets_the_symbols_collected_so_far)
{
    share("symbols so far", "older bytes of another file");
    // The pool of the app that stops closes the descriptors of its download, and the number may be taken anew.
    const int closed = from;
    pools->getFileDescPoolMgr("appA");
    pools->pools["appA"]->on_cancel = [&] {
        ::close(from);
        from = open_with("other", "someone else's file");
    };
    const auto open_before = open_descriptors();
    stop_first();
    settle();
    EXPECT_EQ(from, closed);
    EXPECT_EQ(taken(), "symbols so far");
    // The duplicate made for the hand-over is closed again: the reused number only stands for the closed one.
    EXPECT_EQ(open_descriptors(), open_before);
}

TEST_F(hand_over_test, a_hand_over_dropped_by_a_shutdown_leaves_no_descriptor_open)
{
    share("symbols so far", std::nullopt);
    const auto open_before = open_descriptors();
    stop_first();
    // The middleware stops before the gateway's loop has run the hand-over.
    gateway->shutdown();
    gateway->reset();
    gateway.reset();
    settle();
    EXPECT_EQ(open_descriptors(), open_before);
}

TEST_F(hand_over_test, a_large_download_is_taken_over_whole_a_piece_at_a_time)
{
    std::string symbols;
    for (int i = 0; symbols.size() < 1024 * 1024 + 17; ++i)
        symbols += std::to_string(i) + ",";
    share(symbols, std::string(symbols.size() + 100, 'x'));
    start_measuring_blocks();
    stop_first();
    settle();
    const auto largest_block = stop_measuring_blocks();
    EXPECT_EQ(taken(), symbols);
    EXPECT_LT(largest_block, 256U * 1024);
}

TEST_F(hand_over_test, a_download_is_taken_over_whole_wherever_its_descriptors_stand)
{
    share("symbols so far", "older bytes of another file");
    // Another reader of the download moved the offset that its descriptions share, and the app's own file was read.
    ASSERT_GT(::lseek(from, 0, SEEK_END), 0);
    ASSERT_EQ(::lseek(to, 9, SEEK_SET), 9);
    stop_first();
    settle();
    EXPECT_EQ(taken(), "symbols so far");
}

} // namespace
} // namespace ozu::test

namespace ozu::test {
namespace {

TEST_F(gateway_requests_test, stopping_every_path_of_an_app_writes_the_table_once)
{
    // Beside a large app, one of many paths and one of a single path.
    register_app("large");
    for (int k = 0; k < 500; ++k)
        gateway->start_fd_service("large", 8, "l/" + std::to_string(k), 1, false, 1, {});
    register_app("many");
    for (int k = 0; k < 64; ++k)
        gateway->start_fd_service("many", 7, "m/" + std::to_string(k), 1, false, 1, {});
    register_app("one");
    gateway->start_fd_service("one", 9, "o", 1, false, 1, {});

    // One stop of one path writes once.
    const app_table& table = gateway->stored_apps();
    const std::size_t before_one = table.writes();
    fd_request_result result{};
    gateway->stop_fd_service("one", 9, "o", result);
    EXPECT_EQ(table.writes() - before_one, 1U);

    // Before, each of the 64 stops wrote again: the stops of one event now come to one write.
    const std::size_t before_all = table.writes();
    gateway->cancelPendingDownloadsForApp("many", 1);
    EXPECT_EQ(table.writes() - before_all, 1U);
    std::vector<fd_running_service> running;
    gateway->get_running_service_list("many", running);
    EXPECT_THAT(running, IsEmpty());
}

TEST_F(gateway_requests_test, a_path_start_and_stop_cost_the_path_whatever_else_the_app_and_the_service_hold)
{
    // Two apps, each with n paths on each of two services, then 2n: a start and a stop of one more path allocate
    // the same at both. Before, each copied the app's every service and path, and walked every app's requests.
    const auto name = [](int k) { return "content/provider/channel/daily/edition/item-" + std::to_string(k); };
    int added = 0;
    const auto add_paths = [&](int count) {
        for (int k = 0; k < count; ++k, ++added)
            for (const char* app : {"appA", "appB"})
                for (const std::uint32_t service : {7U, 8U})
                    gateway->start_fd_service(app, service, name(added), 1, false, 1, "opaque");
    };
    const auto allocations_of = [&](const std::function<void()>& event) {
        const std::size_t before = allocations();
        event();
        return allocations() - before;
    };
    register_app("appA");
    register_app("appB");
    std::vector<std::size_t> starts;
    std::vector<std::size_t> stops;
    for (const int paths : {100, 100}) {
        add_paths(paths);
        starts.push_back(allocations_of([&] { gateway->start_fd_service("appA", 7, "one/more", 1, false, 1, {}); }));
        fd_request_result result{};
        stops.push_back(allocations_of([&] { gateway->stop_fd_service("appA", 7, "one/more", result); }));
        EXPECT_EQ(result.status, "REQUEST_VALID");
    }
    EXPECT_LE(starts[1], starts[0] + 4) << starts[0];
    EXPECT_LE(stops[1], stops[0] + 4) << stops[0];
    EXPECT_LT(stops[0], 100U);
}

/// Whether a thread of the pools, asking the gateway what pools may ask, gets its answer. One that waits for the
/// gateway's lock is left to get it later.
bool pool_reaches_the_gateway(const csw::base::shared_ptr<FdgwFdpmCallbackInterface>& gateway)
{
    const auto asked = std::make_shared<std::promise<void>>();
    const auto answered = asked->get_future();
    std::thread([gateway, asked] {
        (void)gateway->storedServiceId(7);
        asked->set_value();
    }).detach();
    return answered.wait_for(generous_limit) == std::future_status::ready;
}

TEST_F(gateway_requests_test, the_pool_of_an_app_that_leaves_is_closed_outside_the_lock_even_once_the_loop_has_stopped)
{
    // Closing a pool waits for its work in progress, which may be waiting for the gateway's lock. The middleware's
    // stop ends the gateway's loop before the pools' loop and the socket server, whose apps may still leave.
    for (const bool loop_stopped : {false, true}) {
        SCOPED_TRACE(loop_stopped ? "the loop has stopped" : "the loop runs");
        const std::string app = loop_stopped ? "appB" : "appA";
        ASSERT_TRUE(gateway->fd_register(app, "", nullptr, 60, 4, true, true, ""));
        const auto pool = pools->pools.at(app);
        std::vector<bool> reached;
        pool->on_close = [&] { reached.push_back(pool_reaches_the_gateway(pools->callback)); };
        if (loop_stopped)
            loop->stop();
        gateway->fd_deregister(app, -1);
        settle();
        if (loop_stopped)
            gateway->shutdown();
        EXPECT_EQ(pool->closed, 1);
        EXPECT_THAT(reached, ElementsAre(true)) << "closed under the gateway's lock";
    }
}

TEST_F(gateway_requests_test, a_query_of_the_running_services_costs_what_it_answers)
{
    register_app("appA");
    for (int k = 0; k < 200; ++k)
        gateway->start_fd_service("appA", 7, "p/" + std::to_string(k), 1, false, 1, {});
    capturing_log log(log_tag::ozu_bcdgw, csw::logging::level::trace);
    std::vector<fd_running_service> running;
    gateway->get_running_service_list("appA", running);
    ASSERT_EQ(running.size(), 1U);
    EXPECT_EQ(running[0].path, "p/199");
    // Before, the query walked every path of the service, to log each twice.
    EXPECT_LT(log.lines().size(), 10U);
}

} // namespace
} // namespace ozu::test
