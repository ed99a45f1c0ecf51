#include "tests/services/file_delivery/manager/fdm_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace ozu::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

class scheduled_files : public fdm_test
{
protected:
    scheduled_files()
    {
        make();
        fdm->auto_capture(news, "news", handle, 1, {}, false, false, 0);
        sessions(news).startSession(news, false, 1);
        loop->run();
    }

    /// Receives the file in its transmission and lets the transmission end.
    void deliver(std::uint32_t element, const std::string& uri, const std::string& md5)
    {
        files(news).startFile(news, uri, md5);
        loop->run();
        client->announce(monitor(), object(element, md5), uri, 5, "text/plain");
        loop->run();
        write_file(storage.path("scratch"), "hello");
        client->complete(capture_of(element), storage.path("scratch"), 5, "text/plain");
        files(news).stopFile(news, uri);
        loop->run();
    }

    /// Starts the file's transmission and its capture; the capture's handle.
    std::uint32_t capturing(std::uint32_t element, const std::string& uri)
    {
        files(news).startFile(news, uri, "");
        loop->run();
        client->announce(monitor(), object(element), uri, 5, "text/plain");
        loop->run();
        return capture_of(element);
    }

    /// The names of a capture of two: element 3 under news/a.txt and news/c.txt, or element 4 under news/b.txt and
    /// news/d.txt.
    struct two_names
    {
        std::uint32_t element;
        std::string first;
        std::string second;
    };

    /// Starts the capture of `names.element` under its first name, and then the transmission of its second name, which
    /// its FDT gives to the same element: `capture` is the capture of both.
    void capturing_under(const two_names& names, std::uint32_t& capture)
    {
        capture = capturing(names.element, names.first);
        files(news).startFile(news, names.second, "");
        client->announce(monitor(), object(names.element), names.second, 5, "text/plain");
        loop->run();
        ASSERT_EQ(capture_of(names.element), capture) << "not the same capture";
    }

    const two_names of_element_3{3, "news/a.txt", "news/c.txt"};
    const two_names of_element_4{4, "news/b.txt", "news/d.txt"};

    std::size_t activations()
    {
        std::size_t count = 0;
        for (const std::string& request : services->requests())
            count += request.rfind("activate ", 0) == 0 ? 1 : 0;
        return count;
    }

    std::uint64_t handle = 0;
};

TEST_F(scheduled_files, a_file_delivered_in_the_past_is_not_awaited_again)
{
    deliver(3, "news/a.txt", "m1");
    owner->take();
    const std::size_t before = activations();
    files(news).startFile(news, "news/a.txt", "m1");
    files(news).stopFile(news, "news/a.txt");
    files(news).deleteFile(news, "news/a.txt");
    loop->run();
    EXPECT_EQ(activations(), before);
    EXPECT_THAT(owner->take(), Not(Contains(HasSubstr("file_download_error"))));
}

TEST_F(scheduled_files, a_file_stored_only_for_another_app_is_downloaded_again)
{
    FileScheduleNotificationInterface& mine = files(news);
    const auto other = another_app(csw::base::file::MOUNT_INTERNAL);
    std::uint64_t other_handle = 0;
    other->auto_capture(news, "weather", other_handle, 0, {}, false, false, 0);
    const std::uint32_t other_monitor = client->monitors.rbegin()->first;
    client->announce(other_monitor, object(3, "m1"), "news/a.txt", 5, "text/plain");
    loop->run();
    write_file(storage.path("scratch"), "hello");
    client->complete(capture_of(3), storage.path("scratch"), 5, "text/plain");
    loop->run();

    const std::size_t before = activations();
    mine.startFile(news, "news/a.txt", "m1");
    loop->run();
    EXPECT_THAT(owner->take(), Contains("file_started 7"));
    EXPECT_EQ(activations(), before + 1);
}

TEST_F(scheduled_files, a_file_delivered_beside_another_apps_copy_on_another_storage_is_not_awaited_again)
{
    // The other app stores the file on the external storage first; this app, which stores inside, then its own copy.
    FileScheduleNotificationInterface& mine = files(news);
    const auto other = another_app(csw::base::file::MOUNT_EXTERNAL);
    std::uint64_t other_handle = 0;
    other->auto_capture(news, "weather", other_handle, 0, {}, false, false, 0);
    for (const std::uint32_t monitor : {client->monitors.rbegin()->first, client->monitors.begin()->first}) {
        client->announce(monitor, object(3, "m1"), "news/a.txt", 5, "text/plain");
        loop->run();
        write_file(storage.path("scratch"), "hello");
        client->complete(capture_of(3), storage.path("scratch"), 5, "text/plain");
        loop->run();
    }
    ASSERT_EQ(store->table()->elements().size(), 2U);
    owner->take();

    const std::size_t before = activations();
    mine.startFile(news, "news/a.txt", "m1");
    loop->run();
    EXPECT_EQ(activations(), before) << "its own copy, not the other storage's, is found";
}

// Both apps capture one element; the other app's copy is stored, on the storage this app stores on, before the
// delivery client gives this app's capture up as gone: a copy still whole serves it, and it is told of that copy once.
// Where that copy is no longer whole, the app is told that its file did not come.
TEST_F(scheduled_files, a_capture_given_up_as_gone_is_served_by_another_apps_whole_copy)
{
    struct case_
    {
        bool whole;
        std::uint32_t element;
        std::string uri;
    };
    const std::vector<case_> cases = {{false, 4, "news/b.txt"}, {true, 3, "news/a.txt"}};
    std::vector<std::string> uris;
    for (const case_& each : cases)
        uris.push_back(each.uri);
    std::uint32_t other_monitor = 0;
    const auto other = another_app_capturing_news(uris, "m1", other_monitor);
    for (const case_& each : cases) {
        SCOPED_TRACE(each.uri);
        client->announce(monitor(), object(each.element, "m1"), each.uri, 5, "text/plain");
        loop->run();
        const std::uint32_t mine = capture_of(each.element);
        client->announce(other_monitor, object(each.element, "m1"), each.uri, 5, "text/plain");
        loop->run();
        ASSERT_EQ(client->captures.size(), 2U);
        const std::uint32_t theirs = client->captures.rbegin()->first;
        ASSERT_NE(mine, theirs);
        const std::string stored = storage.path("s" + std::to_string(each.element));
        write_file(stored, "hello");
        client->complete(theirs, stored, 5, "text/plain");
        loop->run();
        if (!each.whole)
            write_file(csw::base::file::map_path("FDRoot/service_7/" + each.uri, csw::base::file::MOUNT_INTERNAL),
                       "hel");
        const std::size_t elements = store->table()->elements().size();
        owner->take();

        client->fail(mine, fdc::error_code::file_gone);
        loop->run();
        const std::vector<std::string> told = owner->take();
        if (each.whole)
            EXPECT_THAT(told, ElementsAre(HasSubstr("capture_complete 7 [" + each.uri + "]")));
        else
            EXPECT_THAT(told, ElementsAre("file_download_error 7 " + each.uri + " 0 10"));
        EXPECT_EQ(store->table()->elements().size(), elements) << "the stored copy is linked, not copied";
        EXPECT_FALSE(fdm->is_file_pending(news, each.uri));
    }
}

// A capture under two names, given up as gone, is served by another app's copy stored under both: linked under the
// first, the app is told of that copy once, and not told after that its second name did not come.
TEST_F(scheduled_files, a_capture_under_two_names_served_by_a_stored_copy_is_told_once)
{
    for (const char* uri : {"news/a.txt", "news/c.txt"})
        files(news).startFile(news, uri, "m1");
    loop->run();
    const auto other = another_app(csw::base::file::MOUNT_INTERNAL);
    std::uint64_t other_handle = 0;
    other->auto_capture(news, "news", other_handle, 0, {}, false, false, 0);
    const std::uint32_t other_monitor = client->monitors.rbegin()->first;
    for (const char* uri : {"news/a.txt", "news/c.txt"}) {
        client->announce(monitor(), object(3, "m1"), uri, 5, "text/plain");
        client->announce(other_monitor, object(3, "m1"), uri, 5, "text/plain");
        loop->run();
    }
    const std::uint32_t mine = capture_of(3);
    ASSERT_EQ(client->captures.size(), 2U);
    const std::uint32_t theirs =
        client->captures.begin()->first == mine ? client->captures.rbegin()->first : client->captures.begin()->first;
    const std::string stored = storage.path("s3");
    write_file(stored, "hello");
    client->complete(theirs, stored, 5, "text/plain");
    loop->run();
    owner->take();

    client->fail(mine, fdc::error_code::file_gone);
    loop->run();
    const std::vector<std::string> told = owner->take();
    EXPECT_THAT(told, ElementsAre(HasSubstr("capture_complete 7 [news/a.txt")));
    EXPECT_THAT(told.front(), HasSubstr("news/c.txt")) << "the copy holds both names";
    EXPECT_FALSE(fdm->is_file_pending(news, "news/c.txt"));
}

TEST_F(scheduled_files, a_failure_while_the_schedule_runs_reports_once_randomised_only_for_error_17)
{
    files(news).startFile(news, "news/a.txt", "");
    files(news).startFile(news, "news/b.txt", "");
    loop->run();
    client->announce(monitor(), object(3), "news/a.txt", 5, "text/plain");
    client->announce(monitor(), object(4), "news/b.txt", 5, "text/plain");
    loop->run();
    owner->take();
    client->fail(capture_of(3), 17);
    client->fail(capture_of(4), fdc::error_code::capture_failed);
    loop->run();
    files(news).stopFile(news, "news/a.txt");
    loop->run();
    EXPECT_THAT(owner->take(), ElementsAre("file_download_error 7 news/a.txt 0 10 randomised",
                                           "file_download_error 7 news/b.txt 0 10"));
}

TEST_F(scheduled_files, a_session_deleted_during_its_transmission_cancels_its_captures_and_tells_nothing)
{
    const std::uint32_t capture = capturing(3, "news/a.txt");
    ASSERT_TRUE(fdm->is_file_pending(news, "news/a.txt"));
    owner->take();

    sessions(news).deleteSession(news, 1);
    loop->run();
    EXPECT_THAT(client->cancelled, Contains(capture));
    EXPECT_FALSE(fdm->is_file_pending(news, "news/a.txt"));
    EXPECT_THAT(owner->take(), Not(Contains(HasSubstr("file_download_error"))));
}

TEST_F(scheduled_files, a_session_deleted_after_its_transmission_tells_each_file_still_awaited_once)
{
    capturing(3, "news/a.txt");
    files(news).stopFile(news, "news/a.txt");
    loop->run();
    owner->take();

    sessions(news).deleteSession(news, 1);
    sessions(news).deleteSession(news, 1);
    loop->run();
    EXPECT_FALSE(fdm->is_file_pending(news, "news/a.txt"));
    EXPECT_THAT(owner->take(), ElementsAre("file_download_error 7 news/a.txt 0 10"));
}

// A capture made while no session of its service runs, whether the start of the first has not reached the manager yet
// or the last has ended, is of the session that starts next: that session's deletion ends it.
TEST_F(fdm_test, a_capture_made_while_no_session_runs_ends_with_the_deletion_of_the_next_to_start)
{
    for (const bool after_an_ended_session : {false, true}) {
        SCOPED_TRACE(after_an_ended_session ? "after an ended session" : "before any start");
        if (fdm)
            fdm->shutdown();
        client = std::make_shared<fake_delivery_client>();
        make();
        std::uint64_t handle = 0;
        fdm->auto_capture(news, "news", handle, 1, {}, false, false, 0);
        if (after_an_ended_session) {
            sessions(news).startSession(news, false, 1);
            sessions(news).stopSession(news);
        }
        client->announce(monitor(), object(3), "news/a.txt", 5, "text/plain");
        loop->run();
        const std::uint32_t capture = capture_of(3);
        ASSERT_TRUE(fdm->is_file_pending(news, "news/a.txt"));
        sessions(news).startSession(news, false, 2);
        sessions(news).deleteSession(news, 2);
        loop->run();
        EXPECT_THAT(client->cancelled, Contains(capture));
        EXPECT_FALSE(fdm->is_file_pending(news, "news/a.txt"));
    }
}

// A capture still under way when its file's schedule or session goes after the transmission is told as failed with
// its version: the notice is what lets the pool take back the pair lent for that version.
TEST_F(scheduled_files, a_file_withdrawn_after_its_transmission_is_told_failed_with_its_version)
{
    for (const bool whole_session : {false, true}) {
        SCOPED_TRACE(whole_session ? "session deleted" : "file schedule deleted");
        capturing(3, "news/a.txt");
        EXPECT_THAT(withdraw_after_transmission("news/a.txt", whole_session),
                    ElementsAre("file_download_error 7 news/a.txt 0 10"));
        EXPECT_THAT(owner->failed_elements, ElementsAre(std::optional<std::uint32_t>(3)));
        sessions(news).startSession(news, false, 1);
        loop->run();
    }
}

// The notice names the request that waited for the file, by which the gateway finds the path whose pair the pool
// takes back: a request of the file's directory is not found by the file's own URI, and need not be the first.
TEST_F(scheduled_files, a_file_withdrawn_after_its_transmission_is_told_failed_to_the_request_that_captured_it)
{
    fdm->cancel_capture(handle, false);
    fdm->auto_capture(news, "news", handle, 1, {}, false, false, 0);
    loop->run();
    ASSERT_NE(handle, 0U);
    for (const bool whole_session : {false, true}) {
        SCOPED_TRACE(whole_session ? "session deleted" : "file schedule deleted");
        sessions(news).startSession(news, false, 1);
        capturing(3, "news/a.txt");
        EXPECT_THAT(withdraw_after_transmission("news/a.txt", whole_session),
                    ElementsAre("file_download_error 7 news/a.txt " + std::to_string(handle) + " 10"));
    }
}

// A file not being captured whose schedule ends without an FDT, or that is withdrawn after its transmission, is told
// failed to the request that covers it most closely: the manager's first request may be of another path, whose path,
// data and subscription the gateway would give the notice. Once no request covers it, no app waits for it.
TEST_F(fdm_test, a_file_not_being_captured_is_told_failed_to_the_request_that_covers_it_most_closely)
{
    const auto told = [&](const std::string& uri, std::uint64_t handle, const char* randomised) {
        return "file_download_error 7 " + uri + " " + std::to_string(handle) + " 10" + randomised;
    };
    const struct
    {
        const char* ending;
        std::function<void()> end;
        const char* randomised;
    } cases[] = {
        {"schedules end without an FDT",
         [&] {
             files(news).stopFile(news, "news/a.txt");
             files(news).stopFile(news, "news/local/b.txt");
         },
         " randomised"},
        {"schedules withdrawn after the session",
         [&] {
             sessions(news).stopSession(news);
             files(news).deleteFile(news, "news/a.txt");
             files(news).deleteFile(news, "news/local/b.txt");
         },
         ""},
        {"session deleted after it ended",
         [&] {
             sessions(news).stopSession(news);
             sessions(news).deleteSession(news, 1);
         },
         ""},
    };
    for (const auto& each : cases) {
        for (const bool news_cancelled : {false, true}) {
            SCOPED_TRACE(std::string(each.ending) + (news_cancelled ? ", news cancelled" : ""));
            if (fdm)
                fdm->shutdown();
            make();
            std::uint64_t handles[4] = {};
            fdm->auto_capture(news, "sport", handles[0], 1, {}, false, false, 0);
            fdm->auto_capture(news, "news", handles[1], 1, {}, false, false, 0);
            fdm->auto_capture(news, "news/local", handles[2], 1, {}, false, false, 0);
            fdm->auto_capture(news, "news/local", handles[3], 1, {}, false, false, 0);
            ASSERT_EQ(handles[0], 0U);
            sessions(news).startSession(news, false, 1);
            files(news).startFile(news, "news/a.txt", "");
            files(news).startFile(news, "news/local/b.txt", "");
            loop->run();
            if (news_cancelled) {
                for (const std::uint64_t handle : {handles[1], handles[2], handles[3]})
                    fdm->cancel_capture(handle, false);
            }
            owner->take();
            each.end();
            loop->run();
            const std::vector<std::string> failures = owner->take_of("file_download_error");
            if (news_cancelled) {
                EXPECT_THAT(failures, IsEmpty()) << "sport's request 0 does not cover the files";
                continue;
            }
            // The folder's request, and of the deeper folder's two the first.
            EXPECT_THAT(failures, ElementsAre(told("news/a.txt", handles[1], each.randomised),
                                              told("news/local/b.txt", handles[2], each.randomised)));
        }
    }
}

// A file announced on lent temporary files waits for its pair: withdrawn then, it is told failed to the request that
// it was announced to (not the manager's first, of another path), and it is not captured when its pair comes, which
// goes back to the pool.
TEST_F(fdm_test, a_file_withdrawn_while_it_waits_for_its_pair_is_told_to_its_request_and_not_captured)
{
    make(csw::base::file::MOUNT_DESCRIPTOR);
    std::uint64_t first = 0;
    std::uint64_t handle = 0;
    fdm->auto_capture(news, "sports", first, 1, {}, false, false, 0);
    fdm->auto_capture(news, "news", handle, 1, {}, false, false, 0);
    ASSERT_NE(first, handle);
    for (const bool whole_session : {false, true}) {
        SCOPED_TRACE(whole_session ? "session deleted" : "file schedule deleted");
        const std::uint32_t element = whole_session ? 4 : 3;
        sessions(news).startSession(news, false, 1);
        files(news).startFile(news, "news/a.txt", "");
        loop->run();
        client->announce(client->monitors.rbegin()->first, object(element), "news/a.txt", 5, "text/plain");
        loop->run();
        ASSERT_EQ(pool->requests.size(), 1U);
        EXPECT_THAT(withdraw_after_transmission("news/a.txt", whole_session),
                    ElementsAre("file_download_error 7 news/a.txt " + std::to_string(handle) + " 10"));
        pool->answer({{"t0", 100}, {"t1", 101}});
        loop->run();
        EXPECT_EQ(capture_of(element), 0xFFFFFFFFU) << "the withdrawn file is captured";
        EXPECT_THAT(pool->released_elements, Contains(element));
        EXPECT_THAT(owner->take(), Not(Contains(HasSubstr("capture_complete"))));
    }
}

TEST_F(scheduled_files, a_deleted_file_schedule_cancels_the_files_capture)
{
    const std::uint32_t capture = capturing(3, "news/a.txt");
    files(news).deleteFile(news, "news/a.txt");
    loop->run();
    EXPECT_THAT(client->cancelled, Contains(capture));
    EXPECT_FALSE(fdm->is_file_pending(news, "news/a.txt"));
}

// A capture that also brings another file whose schedule runs goes on for that one: only the withdrawn name is
// forgotten, and the other file is still captured and told. Withdrawn after its transmission, that name is told failed
// without the element, whose pair the other file keeps.
TEST_F(scheduled_files, a_file_withdrawn_under_one_of_two_names_leaves_the_capture_to_the_other)
{
    for (const bool after_transmission : {false, true}) {
        SCOPED_TRACE(after_transmission ? "after the transmission" : "during the transmission");
        const two_names& names = after_transmission ? of_element_4 : of_element_3;
        const std::string& kept = names.first;
        const std::string& gone = names.second;
        std::uint32_t capture = 0;
        ASSERT_NO_FATAL_FAILURE(capturing_under(names, capture));
        if (after_transmission) {
            files(news).stopFile(news, kept);
            files(news).stopFile(news, gone);
            loop->run();
        }
        owner->take();
        owner->failed_elements.clear();

        files(news).deleteFile(news, gone);
        loop->run();
        EXPECT_THAT(client->cancelled, Not(Contains(capture)));
        EXPECT_FALSE(fdm->is_file_pending(news, gone));
        EXPECT_TRUE(fdm->is_file_pending(news, kept));
        if (after_transmission) {
            EXPECT_THAT(owner->take(), ElementsAre("file_download_error 7 " + gone + " 0 10"));
            EXPECT_THAT(owner->failed_elements, ElementsAre(std::nullopt));
        }

        write_file(storage.path("scratch"), "hello");
        client->complete(capture, storage.path("scratch"), 5, "text/plain");
        loop->run();
        const std::vector<std::string> told = owner->take();
        EXPECT_THAT(told, Contains(HasSubstr("capture_complete 7 [" + kept + "]"))) << ::testing::PrintToString(told);
        EXPECT_THAT(told, Not(Contains(HasSubstr(gone))));
    }
}

// The withdrawn name's decoding ends with it, whichever of the capture's names it is; the name that goes on is
// delivered, and its decoding ends with the app's answer, not at the delivery.
TEST_F(scheduled_files, a_name_withdrawn_from_a_capture_that_goes_on_ends_its_own_decoding)
{
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "the first name withdrawn" : "the second name withdrawn");
        const two_names& names = first ? of_element_3 : of_element_4;
        const std::string& gone = first ? names.first : names.second;
        std::uint32_t capture = 0;
        ASSERT_NO_FATAL_FAILURE(capturing_under(names, capture));
        client->captures.at(capture).callback->decoding_started(capture);
        loop->run();
        owner->ended_decodings.clear();

        files(news).deleteFile(news, gone);
        loop->run();
        EXPECT_THAT(owner->ended_decodings, ElementsAre(gone));

        write_file(storage.path("scratch"), "hello");
        client->complete(capture, storage.path("scratch"), 5, "text/plain");
        loop->run();
        EXPECT_THAT(owner->ended_decodings, ElementsAre(gone));
    }
}

// An older version that waits for repair and a newer one that runs both end with the file: none is left capturing
// a file that no schedule lists.
TEST_F(scheduled_files, a_deleted_file_schedule_cancels_every_capture_of_the_file)
{
    const std::uint32_t older = capturing(3, "news/a.txt");
    client->fail(older, fdc::error_code::repair_pending);
    loop->run();
    client->announce(monitor(), object(4), "news/a.txt", 5, "text/plain");
    loop->run();
    const std::uint32_t newer = capture_of(4);
    ASSERT_NE(newer, 0xFFFFFFFFU);
    ASSERT_THAT(client->cancelled, Not(Contains(older))) << "the older one no longer waits";

    files(news).deleteFile(news, "news/a.txt");
    loop->run();
    EXPECT_THAT(client->cancelled, Contains(older));
    EXPECT_THAT(client->cancelled, Contains(newer));
    EXPECT_FALSE(fdm->is_file_pending(news, "news/a.txt"));
}

TEST_F(fdm_test, the_pause_closes_the_captures_of_every_request)
{
    storage.add_mount("card");
    make(csw::base::file::MOUNT_EXTERNAL);
    fdm->set_storage_location("card");
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    fdm->auto_capture(news, "news", first, 1, {}, false, false, 0);
    fdm->auto_capture(news, "news/sport", second, 1, {}, false, false, 0);
    client->announce(client->monitors.begin()->first, object(3), "news/a.txt", 5, "text/plain");
    client->announce(client->monitors.rbegin()->first, object(4), "news/sport/b.txt", 5, "text/plain");
    loop->run();
    const std::uint32_t first_capture = capture_of(3);
    const std::uint32_t second_capture = capture_of(4);
    csw::base::file::update_mount_points({});
    fdm->resume_or_pause_on_mount_point("appA");
    EXPECT_THAT(client->closed_captures, ElementsAre(first_capture, second_capture));
    EXPECT_FALSE(fdm->is_file_pending(news, "news/sport/b.txt"));
}

TEST_F(scheduled_files, sizes_above_four_gibibytes_are_counted_in_full)
{
    constexpr std::uint64_t five_gib = 5ULL << 30;
    constexpr std::uint64_t one_pib = 1ULL << 50; // more than any disk here has free
    client->announce(monitor(), object(3), "news/huge.bin", one_pib, "application/octet-stream");
    loop->run();
    EXPECT_THAT(owner->take(), Contains("insufficient_storage 7 news/huge.bin 1 4294967295"));
    EXPECT_NE(capture_of(3), 0xFFFFFFFFU); // the warning does not stop the capture

    params.setMaxUnnotifiedFileDownloadQuota(6ULL << 30);
    fdm->set_file_download_mode(DOWNLOAD_MODE_BACKGROUND);
    client->announce(monitor(), object(4), "news/big.bin", five_gib, "application/octet-stream");
    loop->run();
    EXPECT_NE(capture_of(4), 0xFFFFFFFFU);
}

TEST_F(fdm_test, nothing_reaches_a_manager_that_has_gone)
{
    make();
    std::uint64_t handle = 0;
    fdm->auto_capture(news, "news", handle, 1, {}, false, false, 0);
    const auto proxy = client->monitors.at(monitor()).callback;
    sessions(news).startSession(news, true, 1); // queued on the loop
    fdm->shutdown();
    fdm.reset();
    proxy->monitor_callback("news/a.txt", 5, 1, "text/plain", object(3), 0);
    proxy->error(19, 0, false, 5, 3);
    services->tell(&ServiceManagerListenerInterface::broadcastCoverageNotification, OUT_OF_COVERAGE);
    loop->run();
    EXPECT_THAT(owner->take(), IsEmpty());
    EXPECT_THAT(scheduler->session_subscribers, IsEmpty());
    // The storage manager may still ask the detached proxy to forget an entry.
    EXPECT_TRUE(std::static_pointer_cast<fdcs_proxy_interface>(std::dynamic_pointer_cast<fdcs_proxy_interface>(proxy))
                    ->delete_file(object(3)));
}

TEST_F(fdm_test, a_shut_down_manager_activates_nothing_that_was_queued)
{
    make();
    std::uint64_t handle = 0;
    fdm->auto_capture(news, "news", handle, 1, {}, false, false, 0);
    sessions(news).startSession(news, true, 1); // queued on the loop
    fdm->shutdown();
    EXPECT_THAT(scheduler->session_subscribers, IsEmpty());
    EXPECT_THAT(scheduler->file_subscribers, IsEmpty());
    loop->run();
    EXPECT_THAT(services->requests(), Not(Contains(::testing::StartsWith("activate"))));
    EXPECT_THAT(owner->take(), IsEmpty());
}

} // namespace
} // namespace ozu::test
