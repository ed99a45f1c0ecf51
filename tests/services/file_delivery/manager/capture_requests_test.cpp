#include "foundation/common/csw/reliable_data_storage.h"
#include "tests/services/file_delivery/manager/fdm_fixture.h"

namespace ozu::test {
namespace {

using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;

class capture_requests : public fdm_test
{
protected:
    capture_requests() { make(); }

    std::uint64_t capture(std::uint32_t service, const std::string& path)
    {
        std::uint64_t handle = 99;
        EXPECT_EQ(fdm->auto_capture(service, path, handle, 1, {}, false, false, 0), fdm_result::success);
        return handle;
    }
};

TEST_F(fdm_test, refuses_requests_before_init_and_without_storage)
{
    fdm = std::make_shared<mgmnt_pimpl>(services, scheduler, client, loop, reception, "FD_Gateway", store, consumption);
    // A refused request gives a handle that names no request, not one that may name another's.
    std::uint64_t handles[3] = {0, 0, 0};
    EXPECT_EQ(fdm->auto_capture(news, "news", handles[0], 0, {}, false, false, 0), fdm_result::no_owner);
    EXPECT_EQ(fdm->capture_once(news, "news", handles[1], 0), fdm_result::no_owner);
    EXPECT_EQ(fdm->auto_capture_content_type(news, "text/plain", handles[2], 0), fdm_result::no_owner);
    for (const std::uint64_t refused : handles)
        EXPECT_EQ(refused, fdm_no_handle);
    EXPECT_THAT(client->monitors, IsEmpty());

    storage.add_mount("card");
    EXPECT_EQ(fdm->init("appRoot", csw::base::file::MOUNT_EXTERNAL, owner, false, "gone"), fdm_result::no_storage);
    // The request is kept, and its handle written, though the storage is missing.
    std::uint64_t handle = 99;
    EXPECT_EQ(fdm->auto_capture(news, "news", handle, 0, {}, false, false, 0), fdm_result::no_storage);
    EXPECT_EQ(handle, 0U);
    // The stop of a refused request leaves request 0 alone.
    EXPECT_EQ(fdm->cancel_capture(handles[0], false), fdm_result::success);
    EXPECT_EQ(client->monitors.size(), 1U);
    std::string location;
    EXPECT_EQ(fdm->resolve_path("unknown", location), fdm_result::not_resolved);
}

TEST_F(capture_requests, subscribe_once_per_service_and_monitor_each_request)
{
    EXPECT_EQ(capture(news, "news"), 0U);
    EXPECT_EQ(capture(news, "news/sport"), 1U);
    EXPECT_EQ(client->monitors.size(), 2U);
    EXPECT_EQ(scheduler->session_subscribers.size(), 1U);
    EXPECT_EQ(scheduler->file_subscribers.size(), 1U);
    EXPECT_EQ(client->monitors.begin()->second.node, "news");
}

TEST_F(capture_requests, a_session_without_file_schedule_activates_and_its_confirmation_opens_the_window)
{
    capture(news, "news");
    sessions(news).startSession(news, true, 3);
    EXPECT_THAT(services->requests(), IsEmpty()); // nothing happens on the scheduler's thread
    loop->run();
    EXPECT_THAT(services->requests(), ElementsAre("activate 7 1"));
    EXPECT_THAT(owner->take(), ElementsAre("session_started 7"));

    services->tell(&ServiceManagerListenerInterface::activationConfirmation, news);
    loop->run();
    EXPECT_TRUE(client->monitors.at(monitor()).window_open);
    EXPECT_EQ(client->monitors.at(monitor()).interface_name, "lo");
    EXPECT_THAT(reception->take(), ElementsAre("startSession 7 3"));

    sessions(news).stopSession(news);
    loop->run();
    EXPECT_FALSE(client->monitors.at(monitor()).window_open);
    EXPECT_THAT(reception->take(), ElementsAre("stopSession 7 1"));
    EXPECT_THAT(services->requests(), Contains("deactivate 7 1"));
    EXPECT_THAT(owner->take(), ElementsAre("service_reception_stopped 7", "session_ended 7"));
}

TEST_F(capture_requests, the_first_covered_file_start_activates_a_scheduled_session)
{
    capture(news, "news");
    sessions(news).startSession(news, false, 1);
    files(news).startFile(news, "weather/a.txt", "");
    loop->run();
    EXPECT_THAT(services->requests(), IsEmpty());
    files(news).startFile(news, "news/a.txt", "");
    loop->run();
    EXPECT_THAT(services->requests(), ElementsAre("activate 7 1"));
    EXPECT_THAT(owner->take(), ElementsAre("file_started 7"));
}

TEST_F(capture_requests, notices_of_a_withdrawn_subscription_are_dropped)
{
    const std::uint64_t handle = capture(news, "news");
    sessions(news).startSession(news, true, 1);
    EXPECT_EQ(fdm->cancel_capture(handle, false), fdm_result::success);
    loop->run();
    EXPECT_THAT(services->requests(), Not(Contains("activate 7 1")));
    EXPECT_THAT(owner->take(), IsEmpty());
}

TEST_F(capture_requests, only_the_last_cancel_of_a_service_ends_it)
{
    const std::uint64_t first = capture(news, "news");
    const std::uint64_t second = capture(news, "news/sport");
    const std::uint32_t first_monitor = client->monitors.begin()->first;

    EXPECT_EQ(fdm->cancel_capture(77, false), fdm_result::success); // unknown
    EXPECT_EQ(fdm->cancel_capture(first, false), fdm_result::success);
    EXPECT_THAT(client->cancelled, ElementsAre(first_monitor));
    EXPECT_EQ(scheduler->session_subscribers.size(), 1U);
    EXPECT_THAT(consumption->take(), IsEmpty());

    EXPECT_EQ(fdm->cancel_capture(second, false), fdm_result::success);
    EXPECT_THAT(scheduler->session_subscribers, IsEmpty());
    EXPECT_THAT(scheduler->file_subscribers, IsEmpty());
    EXPECT_THAT(consumption->take(), ElementsAre("stopSession 7 1"));
    EXPECT_THAT(reception->take(), ElementsAre("stopSession 7 1"));
    EXPECT_THAT(services->requests(), ElementsAre("deactivate 7 1"));
    EXPECT_THAT(client->monitors, IsEmpty());
}

// An app that opted in captures a service automatically and asks for one file of it once, which the gateway passes
// with no opt-in: in every order of the requests and their cancels, the end of its reception is reported as opted in.
TEST_F(capture_requests, a_capture_once_beside_an_opted_in_capture_keeps_the_apps_opt_in)
{
    for (const bool once_first : {true, false}) {
        for (const bool once_cancelled_first : {true, false}) {
            SCOPED_TRACE(testing::Message() << once_first << once_cancelled_first);
            make();
            std::uint64_t once = 0;
            const auto capture_once = [&] {
                ASSERT_EQ(fdm->capture_once(news, "news/a.txt", once, 0), fdm_result::success);
            };
            if (once_first)
                capture_once();
            const std::uint64_t automatic = capture(news, "news");
            if (!once_first)
                capture_once();
            EXPECT_EQ(fdm->cancel_capture(once_cancelled_first ? once : automatic, false), fdm_result::success);
            EXPECT_EQ(fdm->cancel_capture(once_cancelled_first ? automatic : once, false), fdm_result::success);
            EXPECT_THAT(consumption->take(), ElementsAre("stopSession 7 1"));
            EXPECT_THAT(reception->take(), ElementsAre("stopSession 7 1"));
        }
    }
}

// An app that opted in and then opted out makes its next capture of the service with no opt-in: its choice is that of
// its latest request, so the end of its reception is reported as opted out, whichever capture it cancels first. A
// capture once after it, which carries no choice, leaves the opt-out as it stands.
TEST_F(capture_requests, an_opt_out_with_a_later_capture_holds_for_the_end_of_the_reception)
{
    for (const bool opted_in_cancelled_first : {true, false}) {
        SCOPED_TRACE(opted_in_cancelled_first);
        make();
        const std::uint64_t opted_in = capture(news, "news");
        std::uint64_t opted_out = 0;
        ASSERT_EQ(fdm->auto_capture(news, "news/sport", opted_out, 0, {}, false, false, 0), fdm_result::success);
        std::uint64_t once = 0;
        ASSERT_EQ(fdm->capture_once(news, "news/a.txt", once, 0), fdm_result::success);
        EXPECT_EQ(fdm->cancel_capture(once, false), fdm_result::success);
        EXPECT_EQ(fdm->cancel_capture(opted_in_cancelled_first ? opted_in : opted_out, false), fdm_result::success);
        EXPECT_EQ(fdm->cancel_capture(opted_in_cancelled_first ? opted_out : opted_in, false), fdm_result::success);
        EXPECT_THAT(consumption->take(), ElementsAre("stopSession 7 0"));
        EXPECT_THAT(reception->take(), ElementsAre("stopSession 7 0"));
    }
}

// The reports are the service's: one app's end of its captures stops them only when no other app's manager still
// requests the service, in either order of the two cancels.
TEST_F(capture_requests, the_reports_of_a_service_that_two_apps_capture_stop_with_the_last_of_them)
{
    for (const bool first_leaves_first : {true, false}) {
        SCOPED_TRACE(first_leaves_first);
        make();
        const std::shared_ptr<mgmnt_pimpl> other = another_app();
        std::uint64_t handles[2] = {capture(news, "news"), 0};
        ASSERT_EQ(other->auto_capture(news, "news", handles[1], 1, {}, false, false, 0), fdm_result::success);
        run_confirmed_session(news, 3);
        ASSERT_TRUE(services->isRequestedByAnother(news, invalid_listener_handle));
        consumption->take();
        reception->take();

        mgmnt_pimpl* const managers[2] = {fdm.get(), other.get()};
        const int leaving = first_leaves_first ? 0 : 1;
        EXPECT_EQ(managers[leaving]->cancel_capture(handles[leaving], false), fdm_result::success);
        EXPECT_THAT(consumption->take(), ElementsAre("stopSession 7 1 goes on"));
        EXPECT_THAT(reception->take(), ElementsAre("stopSession 7 1 goes on"));

        EXPECT_EQ(managers[1 - leaving]->cancel_capture(handles[1 - leaving], false), fdm_result::success);
        EXPECT_THAT(consumption->take(), ElementsAre("stopSession 7 1"));
        EXPECT_THAT(reception->take(), ElementsAre("stopSession 7 1"));
        EXPECT_FALSE(services->isRequestedByAnother(news, invalid_listener_handle));
    }
}

// A file that waits for repair ends the reports of a service on which its app has no file under way, unless another
// app still receives the service.
TEST_F(capture_requests, a_repair_wait_of_an_idle_app_leaves_the_reports_of_a_service_that_another_app_receives)
{
    const std::shared_ptr<mgmnt_pimpl> other = another_app();
    std::uint64_t handles[2] = {capture(news, "news"), 0};
    ASSERT_EQ(other->auto_capture(news, "news", handles[1], 1, {}, false, false, 0), fdm_result::success);
    run_confirmed_session(news, 3);
    const auto wait_for_repair = [&](std::uint32_t element) {
        client->announce(monitor(), object(element), "news/" + std::to_string(element) + ".txt", 5, "text/plain");
        loop->run();
        reception->take();
        client->fail(capture_of(element), fdc::error_code::repair_pending);
        loop->run();
        return reception->take();
    };
    EXPECT_THAT(wait_for_repair(3), Not(Contains("stopSession 7 1")));

    // Alone on the service, the app's repair wait ends them.
    ASSERT_EQ(other->cancel_capture(handles[1], false), fdm_result::success);
    EXPECT_THAT(wait_for_repair(4), Contains("stopSession 7 1"));
}

// The confirmation of an activation may be queued behind the end of the file that asked for it: it then opens neither
// the reports nor the broadcast window of a service that this manager no longer requests.
TEST_F(capture_requests, a_confirmation_that_comes_after_the_last_file_ended_resumes_nothing)
{
    capture(news, "news");
    sessions(news).startSession(news, false, 1);
    files(news).startFile(news, "news/a.txt", "");
    loop->run();
    files(news).stopFile(news, "news/a.txt");
    loop->run();
    reception->take();
    services->tell(&ServiceManagerListenerInterface::activationConfirmation, news);
    loop->run();
    EXPECT_THAT(reception->take(), IsEmpty());
    EXPECT_FALSE(client->monitors.at(monitor()).window_open);
}

// A hand-over's cancel of a request is one of its monitor for a hand-over, which the delivery client is told has ended
// once, at the owner's end of it, after the new request's monitor; another request's cancel stays plain.
TEST_F(capture_requests, a_hand_over_cancels_the_request_s_monitor_for_a_hand_over_until_its_end)
{
    const std::uint64_t other = capture(news, "news/sport");
    const std::uint64_t handed = capture(news, "news");
    const std::uint32_t handed_monitor = client->monitors.rbegin()->first;
    fdm_temp_file_map handed_back;
    EXPECT_EQ(fdm->hand_over_capture(handed, handed_back), fdm_result::success);
    EXPECT_THAT(client->handed_over, ElementsAre(handed_monitor));
    EXPECT_THAT(client->cancelled, ElementsAre(handed_monitor));
    capture(news, "news");
    EXPECT_THAT(client->hand_overs_ended, IsEmpty());
    fdm->end_hand_over();
    fdm->end_hand_over();
    EXPECT_THAT(client->hand_overs_ended, ElementsAre(handed_monitor));
    EXPECT_EQ(fdm->cancel_capture(other, false), fdm_result::success);
    EXPECT_THAT(client->handed_over, ElementsAre(handed_monitor));
}

/// A manager on a card that can be taken out and put back.
class removable_storage : public fdm_test
{
protected:
    removable_storage()
    {
        storage.add_mount("card");
        make(csw::base::file::MOUNT_EXTERNAL);
        fdm->set_storage_location("card");
    }

    void take_out()
    {
        csw::base::file::update_mount_points({});
        fdm->resume_or_pause_on_mount_point("appA");
    }
};

TEST_F(removable_storage, the_last_cancel_withdraws_the_current_subscription_after_a_resume)
{
    std::uint64_t handle = 0;
    fdm->auto_capture(news, "news", handle, 1, {}, false, false, 0);
    take_out();
    EXPECT_THAT(scheduler->session_subscribers, IsEmpty());
    storage.add_mount("card");
    fdm->resume_or_pause_on_mount_point("appA");
    EXPECT_EQ(scheduler->session_subscribers.size(), 1U);
    fdm->cancel_capture(handle, false);
    EXPECT_THAT(scheduler->session_subscribers, IsEmpty());
    EXPECT_THAT(scheduler->file_subscribers, IsEmpty());
}

TEST_F(removable_storage, a_request_that_resumes_a_paused_service_subscribes_it_once)
{
    std::uint64_t handle = 0;
    // Riding on another application's download: a subscription to the withdrawals alone, which a request of its own
    // replaces.
    fdm->auto_capture(news, "news", handle, 1, {}, false, true, 0);
    EXPECT_EQ(scheduler->session_subscribers.size(), 1U);
    take_out();
    storage.add_mount("card");
    EXPECT_EQ(fdm->auto_capture(news, "news/sport", handle, 1, {}, false, false, 0), fdm_result::success);
    EXPECT_EQ(scheduler->session_subscribers.size(), 1U);
    EXPECT_EQ(scheduler->file_subscribers.size(), 1U);
}

// An app whose storage goes ends its own reception, not the service's, which another app still receives.
TEST_F(removable_storage, a_pause_for_one_app_leaves_the_reports_of_a_service_that_another_app_receives)
{
    const std::shared_ptr<mgmnt_pimpl> other = another_app();
    std::uint64_t handles[2] = {0, 0};
    ASSERT_EQ(fdm->auto_capture(news, "news", handles[0], 1, {}, false, false, 0), fdm_result::success);
    ASSERT_EQ(other->auto_capture(news, "news", handles[1], 1, {}, false, false, 0), fdm_result::success);
    run_confirmed_session(news, 3);
    owner->take();
    reception->take();

    take_out();
    EXPECT_THAT(owner->take(), Contains("service_reception_stopped 7"));
    EXPECT_THAT(reception->take(), ElementsAre("stopSession 7 1 goes on"));
    EXPECT_TRUE(services->isRequestedByAnother(news, invalid_listener_handle));

    EXPECT_EQ(other->cancel_capture(handles[1], false), fdm_result::success);
    EXPECT_THAT(reception->take(), ElementsAre("stopSession 7 1"));
    EXPECT_THAT(consumption->take(), ElementsAre("stopSession 7 1"));
}

TEST_F(capture_requests, overlapping_sessions_keep_reception_until_the_last_stops)
{
    capture(news, "news");
    sessions(news).startSession(news, true, 1);
    sessions(news).startSession(news, true, 2);
    loop->run();
    owner->take();
    sessions(news).stopSession(news);
    loop->run();
    EXPECT_THAT(owner->take(), IsEmpty());
    // The session still running counts as running: an interface change restarts its window.
    services->tell(&ServiceManagerListenerInterface::interfaceUpdate, std::string("rmnet1"), 4U);
    loop->run();
    EXPECT_EQ(client->monitors.at(monitor()).interface_name, "rmnet1");

    sessions(news).stopSession(news);
    loop->run();
    EXPECT_THAT(owner->take(), ElementsAre("service_reception_stopped 7", "session_ended 7"));
}

TEST_F(capture_requests, a_withdrawn_file_is_reported_only_after_its_transmission)
{
    const std::uint64_t handle = capture(news, "news");
    sessions(news).startSession(news, false, 1);
    files(news).startFile(news, "news/a.txt", "");
    files(news).deleteFile(news, "news/a.txt");
    files(news).startFile(news, "news/b.txt", "");
    files(news).stopFile(news, "news/b.txt");
    loop->run();
    EXPECT_THAT(owner->take(),
                ElementsAre("file_started 7", "file_started 7", "file_download_error 7 news/b.txt 0 10 randomised"));
    (void)handle;
}

TEST_F(capture_requests, a_reset_restarts_the_requests_window_on_the_current_interface)
{
    const std::uint64_t handle = capture(news, "news");
    services->interface_name = "rmnet2";
    EXPECT_EQ(fdm->reset_request(77), fdm_result::success);
    EXPECT_FALSE(client->monitors.at(monitor()).window_open);
    EXPECT_EQ(fdm->reset_request(handle), fdm_result::success);
    EXPECT_TRUE(client->monitors.at(monitor()).window_open);
    EXPECT_EQ(client->monitors.at(monitor()).interface_name, "rmnet2");
}

TEST_F(capture_requests, progress_asked_for_later_follows_the_next_download)
{
    const std::uint64_t handle = capture(news, "news");
    client->announce(monitor(), object(3), "news/a.txt", 5, "text/plain");
    loop->run();
    EXPECT_THAT(client->progress_requests, IsEmpty());
    fdm->update_download_progress_notification(handle, true);
    client->announce(monitor(), object(4), "news/b.txt", 5, "text/plain");
    loop->run();
    ASSERT_EQ(client->progress_requests.size(), 1U);
    EXPECT_EQ(client->progress_requests.front().second._handle, 4U);
}

TEST_F(capture_requests, the_next_event_of_a_file_is_now_while_it_is_received_else_its_next_transmission)
{
    capture(news, "news");
    std::uint64_t time = 1;
    EXPECT_FALSE(fdm->fdm_get_next_schedule_event(news, "news/a.txt", time));
    EXPECT_EQ(time, 0U);

    const std::uint64_t now = static_cast<std::uint64_t>(clock.now().seconds);
    scheduler->next_file_starts[{news, "news/a.txt"}] = now + 300;
    EXPECT_FALSE(fdm->fdm_get_next_schedule_event(news, "news/a.txt", time));
    EXPECT_EQ(time, now + 300);

    sessions(news).startSession(news, true, 1);
    loop->run();
    EXPECT_TRUE(fdm->fdm_get_next_schedule_event(news, "news/a.txt", time));
    EXPECT_EQ(time, 0U);
}

} // namespace
} // namespace ozu::test

namespace ozu::test {
namespace {

// A request that finds many files stored for another app links it to them all with one write of the table, made
// before it is told of any.
TEST_F(capture_requests, a_request_links_the_stored_files_of_another_app_with_one_write)
{
    constexpr std::uint32_t files = 20;
    // The versions that the middleware stamps on its files, so that a restart reads them.
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    const auto table = store->table();
    for (std::uint32_t n = 1; n <= files; ++n) {
        add_element_params params;
        params.path = "news/f" + std::to_string(n);
        params.eid._handle = n;
        params.eid._md5 = "m" + std::to_string(n);
        params.storage_location = "FDRoot/service_7/news/f" + std::to_string(n);
        params.file_size = 5;
        params.download_mode = DOWNLOAD_MODE_FOREGROUND;
        params.service_id = static_cast<std::int32_t>(news);
        params.calculated_md5 = params.eid._md5;
        params.app_instance_id = "appB";
        table->add_element(params);
        // Whole in its place: only such a copy is linked.
        write_file(csw::base::file::map_path(params.storage_location, csw::base::file::MOUNT_INTERNAL), "hello");
    }
    const std::size_t before = table->writes();
    owner->take();
    capture(news, "news");
    EXPECT_EQ(table->writes(), before + 1);
    std::size_t told = 0;
    for (const std::string& call : owner->take())
        told += call.rfind("capture_complete ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(told, files);
    const auto restored = create_storage(STORAGE_KIND_FILE_DELIVERY)->table()->elements();
    ASSERT_EQ(restored.size(), files);
    for (const element_info_entry& element : restored)
        EXPECT_EQ(element.apps.count("appA"), 1U) << element.paths.front();
}

} // namespace
} // namespace ozu::test
