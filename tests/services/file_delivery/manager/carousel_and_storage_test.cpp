/*
 * Checks when a file delivery manager starts, holds and ends a reception session, and what it does
 * with files and subscriptions when coverage or the storage card goes and comes back. A test plays
 * the outside world through the fixture's scheduler, services and delivery client, and then reads
 * what the manager asked of the services or told its owner. Calls into the manager are queued in
 * many places, so loop->run() has to come between a stimulus and its check; time passes only
 * through clock.advance(). Reading owner->take() also empties it, which is why many tests call it
 * once just to drop earlier notices. The carousel tests come first, then loss of the mount point,
 * then files in the card's scratch space, and last a capture that rides on another app's download.
 */
#include "foundation/common/utils/encoding_utils.h"
#include "tests/services/file_delivery/manager/fdm_fixture.h"
#include "tests/support/foundation/capturing_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Not;

// Gives each test a fresh manager that already captures the news service, with a ten second limit
// on the wait for a first FDT. The waits of 9, 10 and 30 seconds in the tests are measured against
// that limit.
class carousels_test : public fdm_test
{
protected:
    carousels_test()
    {
        params.setCarouselFirstFDTArrivalWaitTimeInSeconds(10);
        // Done ahead of make(), as in the other tests here that look at carousels, so the manager
        // finds the scheduler in this state from its start.
        scheduler->without_carousels.clear();
        make();
        fdm->auto_capture(news, "news", handle, 1, {}, false, false, 0);
    }

    // Sends the state as a broadcast and runs the loop, so the manager has handled the change by
    // the time this returns and the next call meets the new state.
    void coverage(bc_coverage_state_enum state)
    {
        services->tell(&ServiceManagerListenerInterface::broadcastCoverageNotification, state);
        loop->run();
    }

    std::uint64_t handle = 0;
};

TEST_F(carousels_test, an_interval_in_coverage_starts_the_session_until_ten_seconds_pass_without_an_fdt)
{
    carousels(news).startCarouselInterval(news, 1);
    loop->run();
    EXPECT_THAT(services->requests(), ElementsAre("activate 7 1"));
    // Nine seconds is one short of the limit: the exact match below shows only the start. That
    // take() empties the list, so the next one holds just what the tenth second brought, with
    // reception stopped before the session ends.
    clock.advance(9s);
    EXPECT_THAT(owner->take(), ElementsAre("session_started 7"));
    clock.advance(1s);
    EXPECT_THAT(owner->take(), ElementsAre("service_reception_stopped 7", "session_ended 7"));
    EXPECT_THAT(services->requests(), Contains("deactivate 7 1"));
}

TEST_F(carousels_test, a_hint_of_the_next_round_keeps_the_session_until_that_round_has_passed)
{
    carousels(news).startCarouselInterval(news, 1);
    // The hint comes before any time passes. Without it the ten seconds below would end the
    // session, as in the test above.
    carousels(news).hintCarouselInterval(news, 1);
    loop->run();
    clock.advance(10s);
    EXPECT_THAT(owner->take(), Not(Contains("session_ended 7")));

    // Starting the hinted round uses the hint up. No further hint follows, so this round's ten
    // seconds do end the session.
    carousels(news).startCarouselInterval(news, 1); // the hinted round
    loop->run();
    clock.advance(10s);
    EXPECT_THAT(owner->take(), Contains("session_ended 7"));
}

TEST_F(carousels_test, an_interval_waits_for_its_pending_file_and_then_stops)
{
    carousels(news).startCarouselInterval(news, 1);
    loop->run();
    // The loop has run since the start, so the session is already up when the file arrives. From
    // here the pending file, not the FDT wait, decides when the session ends.
    client->announce(monitor(), object(3), "news/a.txt", 5, "text/plain");
    loop->run();
    // Three times the ten second limit, to show that the wait no longer applies while a file is
    // pending.
    clock.advance(30s);
    // Drops the notices so far, so that the session_ended expected at the end of the test can only
    // come from the completion.
    owner->take();
    EXPECT_THAT(services->requests(), Not(Contains("deactivate 7 1")));

    const std::uint32_t capture = capture_of(3);
    write_file(storage.path("a"), "hello");
    client->complete(capture, storage.path("a"), 5, "text/plain");
    loop->run();
    EXPECT_THAT(owner->take(), Contains("session_ended 7"));
}

// So too for a file announced before the interval's start reaches the manager: its capture is of that session, and is
// reported as received in it.
TEST_F(carousels_test, an_interval_waits_for_a_file_announced_before_it_started)
{
    client->announce(monitor(), object(3), "news/a.txt", 5, "text/plain");
    loop->run();
    // The announcement has been handled by now, so the capture exists before the interval does;
    // the manager has to count it as pending in a session that starts later.
    carousels(news).startCarouselInterval(news, 1);
    loop->run();
    clock.advance(30s);
    EXPECT_THAT(owner->take(), Not(Contains("session_ended 7")));
    EXPECT_THAT(services->requests(), Not(Contains("deactivate 7 1")));

    write_file(storage.path("a"), "hello");
    client->complete(capture_of(3), storage.path("a"), 5, "text/plain");
    loop->run();
    EXPECT_THAT(owner->take(), Contains("session_ended 7"));
    // The exact match also shows that the file is reported once, not once for the capture and
    // again for the interval.
    EXPECT_THAT(reception->received_sessions, ElementsAre(1U)) << "reported as received in its session";
}

// Two files are pending and fail in different ways, the first by its hash and the second by its
// path. A failed file has to count as finished just as a stored one does, or the session would
// stay up waiting for it.
TEST_F(carousels_test, a_rejected_or_unstorable_last_file_stops_the_session_at_once)
{
    carousels(news).startCarouselInterval(news, 1);
    loop->run();
    client->announce(monitor(), object(3, "m1"), "news/a.txt", 5, "text/plain");
    // The path climbs out of the root: the first ".." cancels "news", the second goes one level
    // above, and b.txt would land there.
    client->announce(monitor(), object(4), "news/../../b.txt", 5, "text/plain");
    loop->run();
    owner->take();

    const std::uint32_t mismatched = capture_of(3);
    // A copy, because the erase on the next line destroys the table's entry while its callback and
    // element are still needed. The callback is called directly so that the test can hand over the
    // hash "m2" against the announced "m1"; client->complete() is given no hash.
    const auto ended = client->captures.at(mismatched);
    client->captures.erase(mismatched);
    write_file(storage.path("a"), "hello");
    ended.callback->capture_complete(storage.path("a"), 5, "text/plain", "", "m2", ended.element, mismatched, false, 0);
    loop->run();
    EXPECT_THAT(owner->take(), Not(Contains("session_ended 7"))); // the second file is still pending

    write_file(storage.path("b"), "hello");
    client->complete(capture_of(4), storage.path("b"), 5, "text/plain"); // refused: no path under the root
    // The clock is not advanced anywhere in this test, so the end of the session comes from
    // handling the last failure and not from a timer.
    loop->run();
    EXPECT_THAT(owner->take(), Contains("session_ended 7"));
    EXPECT_THAT(services->requests(), Contains("deactivate 7 1"));
}

TEST_F(carousels_test, an_already_stored_file_stops_the_session_after_half_a_second)
{
    carousels(news).startCarouselInterval(news, 1);
    loop->run();
    client->announce(monitor(), object(3, "m1"), "news/a.txt", 5, "text/plain");
    loop->run();
    write_file(storage.path("a"), "hello");
    client->complete(capture_of(3), storage.path("a"), 5, "text/plain");
    loop->run();
    // The first round stored the file with hash "m1" and is over. This second round is offered the
    // same file with the same hash.
    carousels(news).startCarouselInterval(news, 2);
    loop->run();
    // Drops the first round's notices, its session_ended among them, which would otherwise satisfy
    // the last check of this test.
    owner->take();

    client->announce(monitor(), object(3, "m1"), "news/a.txt", 5, "text/plain");
    loop->run();
    // No new capture is made for a file that is already stored, so no completion will come to end
    // the session; the half second delay does it instead.
    EXPECT_THAT(client->captures, IsEmpty());
    // 499 ms gives nothing and one more gives the end, which pins the delay at 500 ms, well below
    // the ten second FDT wait.
    clock.advance(499ms);
    EXPECT_THAT(owner->take(), IsEmpty());
    clock.advance(1ms);
    EXPECT_THAT(owner->take(), Contains("session_ended 7"));
}

TEST_F(carousels_test, out_of_coverage_nothing_starts)
{
    coverage(OUT_OF_COVERAGE);
    carousels(news).startCarouselInterval(news, 1);
    loop->run();
    EXPECT_THAT(services->requests(), IsEmpty());
}

TEST_F(carousels_test, coverage_returning_after_more_than_an_interval_resets_and_replays)
{
    scheduler->carousel_intervals[{news, 1}] = 5;
    // The absences below add up to 11 seconds (5 and 6), more than the fixture's ten. The longer
    // wait keeps the FDT limit from ending the session in the middle of the test.
    params.setCarouselFirstFDTArrivalWaitTimeInSeconds(1000);
    carousels(news).startCarouselInterval(news, 1);
    loop->run();
    coverage(OUT_OF_COVERAGE);
    // Drops resets made so far, so that the empty check below speaks only of the return to
    // coverage.
    scheduler->carousel_resets.clear();
    // Exactly the interval of 5, which is not yet more than one interval: the comparison is
    // strict. The second absence, of 6 seconds, is over it and brings both the reset and the
    // replay.
    clock.advance(5s);
    coverage(IN_COVERAGE);
    EXPECT_THAT(scheduler->carousel_resets, IsEmpty()); // not more than one interval
    coverage(OUT_OF_COVERAGE);
    clock.advance(6s);
    coverage(IN_COVERAGE);
    EXPECT_THAT(scheduler->carousel_resets, Contains(std::pair<std::uint32_t, std::uint32_t>(news, 1)));
    EXPECT_FALSE(scheduler->replays.empty());
}

// Uses the plain fixture because carousels_test has already made its manager in its constructor,
// while here the coverage must be set before make(). No broadcast follows, so the manager has to
// start from the state it finds.
TEST_F(fdm_test, a_manager_made_in_coverage_starts_intervals_before_any_coverage_notice)
{
    scheduler->without_carousels.clear();
    services->coverage = IN_COVERAGE;
    make();
    std::uint64_t handle = 0;
    fdm->auto_capture(news, "news", handle, 0, {}, false, false, 0);
    carousels(news).startCarouselInterval(news, 1);
    loop->run();
    EXPECT_THAT(services->requests(), ElementsAre("activate 7 1"));
}

TEST_F(fdm_test, losing_the_mount_point_pauses_every_service_and_its_return_resumes_them)
{
    scheduler->without_carousels.clear();
    storage.add_mount("card");
    make(csw::base::file::MOUNT_EXTERNAL);
    fdm->set_storage_location("card");
    std::uint64_t handle = 0;
    ASSERT_EQ(fdm->auto_capture(news, "news", handle, 0, {}, false, false, 0), fdm_result::success);
    fdm->auto_capture(tv, "", handle, 0, {}, false, false, 0);
    // Only news gets a session, so the activation expected after the card's return is that of a
    // session that was running when the card went.
    sessions(news).startSession(news, true, 1);
    loop->run();

    csw::base::file::update_mount_points({});
    fdm->resume_or_pause_on_mount_point("appA");
    EXPECT_THAT(scheduler->session_subscribers, IsEmpty());
    EXPECT_THAT(scheduler->file_subscribers, IsEmpty());
    EXPECT_THAT(scheduler->carousel_subscribers, IsEmpty());
    services->requests();

    storage.add_mount("card");
    fdm->resume_or_pause_on_mount_point("appA");
    // Two of each, one for news and one for tv: a service that had no session running is
    // subscribed again as well.
    EXPECT_EQ(scheduler->session_subscribers.size(), 2U);
    EXPECT_EQ(scheduler->file_subscribers.size(), 2U);
    EXPECT_EQ(scheduler->carousel_subscribers.size(), 2U);
    EXPECT_THAT(services->requests(), Contains("activate 7 1"));
}

/// A manager on the card, capturing the news service in a session with a file schedule.
class on_a_card : public fdm_test
{
protected:
    on_a_card()
    {
        storage.add_mount("card");
        make(csw::base::file::MOUNT_EXTERNAL);
        // The location is set before auto_capture, so the capture belongs to the card from its
        // start and is hit when the card goes.
        fdm->set_storage_location("card");
        // EXPECT and not ASSERT, because googletest's fatal assertions return from the function
        // and cannot be used in a constructor.
        EXPECT_EQ(fdm->auto_capture(news, "news", request, 0, {}, false, false, 0), fdm_result::success);
        sessions(news).startSession(news, false, 1);
        loop->run();
    }

    // Filled in by auto_capture; copy_in_flight uses it to cancel the capture.
    std::uint64_t request = 0;
};

TEST_F(on_a_card, a_file_schedule_that_finds_its_storage_gone_pauses_the_services_and_tells_the_app)
{
    owner->take();

    csw::base::file::update_mount_points({});
    // The test makes no resume_or_pause_on_mount_point call, so handling this schedule is what has
    // to bring the manager to the missing card.
    files(news).startFile(news, "news/a.txt", "");
    loop->run();
    EXPECT_THAT(owner->take(), Contains("inaccessible_location 7 warning"));
    EXPECT_THAT(scheduler->session_subscribers, IsEmpty());
    EXPECT_THAT(scheduler->file_subscribers, IsEmpty());
}

TEST_F(on_a_card, a_file_announced_while_its_storage_is_gone_is_not_taken_and_the_loss_is_told_once)
{
    files(news).startFile(news, "news/a.txt", "");
    loop->run();
    owner->take();
    // Read while the card is still there, because the services are paused after the first
    // announcement and the second one must still reach the same monitor.
    const std::uint32_t monitored = monitor();

    csw::base::file::update_mount_points({});
    client->announce(monitored, object(3), "news/a.txt", 5, "text/plain");
    loop->run();
    client->announce(monitored, object(4), "news/b.txt", 5, "text/plain");
    loop->run();
    // An exact match, so the second announcement must add neither a second warning nor a second
    // stop.
    EXPECT_THAT(owner->take(), ElementsAre("service_reception_stopped 7", "inaccessible_location 7 warning"));
    EXPECT_THAT(client->captures, IsEmpty());
    EXPECT_THAT(scheduler->session_subscribers, IsEmpty());
}

TEST_F(on_a_card, a_copy_on_the_card_that_the_store_refuses_leaves_its_scratch_space)
{
    // The delivery client made this capture a copy of a shared download in the card's own scratch space; the store
    // has no room for it.
    files(news).startFile(news, "news/a.txt", "");
    loop->run();
    client->announce(monitor(), object(3), "news/a.txt", 5, "text/plain");
    loop->run();
    owner->take();
    // Lowered only now, once the capture is under way, so that the refusal falls on storing the
    // finished file and not on starting it.
    store->get_met()->setStorageQuota(1);
    const std::string copy = csw::base::file::map_path("scratch", csw::base::file::MOUNT_EXTERNAL, "card") + "/3";
    write_file(copy, "hello");
    const capturing_log log(log_tag::ozu_fdm, csw::logging::level::warn);
    client->complete(capture_of(3), copy, 5, "text/plain");
    loop->run();
    EXPECT_THAT(owner->take(), Not(Contains(::testing::StartsWith("capture_complete"))));
    EXPECT_TRUE(std::filesystem::exists(copy)) << "it waits behind the notices sent with it";
    // This releases what waits behind the notices, but the removal itself still needs the loop run
    // that follows.
    client->notices_sent();
    loop->run();
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_EQ(log.count("the store refused the file " + copy + " of el_id: 3: it leaves the scratch space"), 1u);
}

/// A copy on the card's scratch space whose completion is on its way to the manager, when a mount-point sweep of the
/// scratch folders runs: the element has left the delivery client's table meanwhile, so the sweep names nothing.
class copy_in_flight : public on_a_card
{
protected:
    copy_in_flight()
    {
        files(news).startFile(news, "news/a.txt", "");
        loop->run();
        client->announce(monitor(), object(3), "news/a.txt", 5, "text/plain");
        loop->run();
        owner->take();
        write_file(copy, "hello");
        client->complete(capture_of(3), copy, 5, "text/plain");
        // The loop is deliberately not run after complete(), so the completion is still queued
        // when the sweep runs. The empty list names no file to keep, and only the manager's or
        // client's hold on the copy can spare it.
        csw::base::file::remove_unlisted_files("scratch", {});
    }

    /// The files left in the card's scratch folder.
    std::size_t left_in_scratch() const
    {
        // The listing is recursive, so a file left in a subfolder counts too.
        std::vector<std::string> files;
        csw::base::file::list_directory_recursive(scratch, files);
        return files.size();
    }

    // Member initialisers run after the base constructor, which mounts the card, and before this
    // class's constructor body, which writes the copy. This member must stay declared ahead of the
    // next one, which is built from it.
    const std::string scratch = csw::base::file::map_path("scratch", csw::base::file::MOUNT_EXTERNAL, "card");
    const std::string copy = scratch + "/3";
};

TEST_F(copy_in_flight, is_left_by_the_sweep_for_its_store_to_take)
{
    // Checked before the loop runs, while the completion is still on its way.
    EXPECT_TRUE(std::filesystem::exists(copy)) << "the sweep took the copy on its way to its store";
    loop->run();
    EXPECT_THAT(owner->take(), Contains(::testing::StartsWith("capture_complete 7 [news/a.txt]")));
    client->notices_sent();
    loop->run();
    EXPECT_EQ(left_in_scratch(), 0u);
}

TEST_F(copy_in_flight, that_no_store_wants_leaves_the_scratch_space_all_the_same)
{
    // Cancelled before the loop runs, so the completion reaches a manager whose request is gone.
    // No one is told of the file, yet it still has to be removed.
    fdm->cancel_capture(request, false);
    loop->run();
    client->notices_sent();
    loop->run();
    EXPECT_THAT(owner->take(), Not(Contains(::testing::StartsWith("capture_complete"))));
    EXPECT_EQ(left_in_scratch(), 0u);
    // Nothing guards it once its notice has run: the next sweep may take what is left.
    write_file(copy, "hello");
    // The same call on the same path spared the file in the fixture's constructor; now it removes
    // it, which shows that the guard ended with the completion.
    csw::base::file::remove_unlisted_files("scratch", {});
    EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(fdm_test, a_file_told_to_a_manager_without_a_store_leaves_the_scratch_space)
{
    // Set before make(), so the manager is built with no store. The capture is still accepted and
    // runs to its completion, and the file then has to go with nothing to take it over.
    store = nullptr;
    make();
    std::uint64_t handle = 0;
    EXPECT_EQ(fdm->auto_capture(news, "news", handle, 0, {}, false, false, 0), fdm_result::success);
    sessions(news).startSession(news, false, 1);
    files(news).startFile(news, "news/a.txt", "");
    loop->run();
    client->announce(monitor(), object(3), "news/a.txt", 5, "text/plain");
    loop->run();
    const std::uint32_t capture = capture_of(3);
    ASSERT_TRUE(client->captures.count(capture));
    // Its own store, so that no other receiver is told of the file that it is told of.
    EXPECT_NE(client->captures.at(capture).callback->store(), nullptr);
    const std::string copy = received("3_4", "hello");
    client->complete(capture, copy, 5, "text/plain");
    loop->run();
    EXPECT_TRUE(std::filesystem::exists(copy)) << "it waits behind the notices sent with it";
    client->notices_sent();
    loop->run();
    EXPECT_FALSE(std::filesystem::exists(copy));
}

// A ride of an app on the card, which rides on another app's download, while its storage goes and comes back.
class paused_ride : public fdm_test
{
protected:
    // Leaves the ride made but paused: the card is taken away after auto_capture and the manager
    // is told to look. The seventh argument of auto_capture, true here and false in the other
    // tests, is what makes this capture a ride.
    paused_ride()
    {
        storage.add_mount("card");
        make(csw::base::file::MOUNT_EXTERNAL);
        fdm->set_storage_location("card");
        fdm->auto_capture(news, "news", ride, 0, {}, false, true, 0);
        csw::base::file::update_mount_points({});
        fdm->resume_or_pause_on_mount_point("appA");
        loop->run();
    }

    void card_comes_back()
    {
        storage.add_mount("card");
        fdm->resume_or_pause_on_mount_point("appA");
        loop->run();
    }

    std::uint64_t ride = 0;
};

// The paused ride is offered another app's copy of a file that it has not heard of: it takes no session up while its
// services are paused, so the loss is told once, and it resumes with its own.
TEST_F(paused_ride, offered_a_copy_takes_up_its_session_only_as_it_resumes)
{
    owner->take();
    ASSERT_THAT(scheduler->session_subscribers, IsEmpty());

    // The temporary file is empty and the final one holds the content. The hash and size in the
    // offer are those of "hello", so the copy matches its own description and the pause is what is
    // being tested.
    const std::string temp = received("a.tmp", "");
    const std::string final_file = received("a.final", "hello");
    const int temp_fd = ::open(temp.c_str(), O_RDWR);
    const int final_fd = ::open(final_file.c_str(), O_RDWR);
    fdCapturefromOtherAppParams offer;
    offer.serviceId = news;
    offer.fileUris = {"news/a.txt"};
    offer.sourceUri = "news";
    offer.md5 = ozu_utils::md5Hex("hello");
    offer.fileSize = 5;
    offer.tempFileUri = temp;
    offer.tempFileDescriptor = static_cast<std::uint32_t>(temp_fd);
    offer.finalFileUri = final_file;
    offer.finalFileDescriptor = static_cast<std::uint32_t>(final_fd);
    // Both descriptors are closed right after this call and before the loop runs, so work left to
    // the loop cannot count on these descriptor numbers.
    fdm->captureCompleteOtherApp(offer);
    ::close(temp_fd);
    ::close(final_fd);
    loop->run();
    EXPECT_THAT(scheduler->session_subscribers, IsEmpty());

    card_comes_back();
    ASSERT_EQ(scheduler->session_subscribers.size(), 1U);
    // Drops what the resume itself asked for, so the activation below has to come from the session
    // start that follows.
    services->forget_requests();
    sessions(news).startSession(news, true, 1);
    loop->run();
    EXPECT_THAT(services->requests(), Contains("activate 7 1")) << "the session resumed is the app's own";
}

// The ride asks for no reception of its own, also once its services resume: the capturing app's end of the service's
// reception is not held up by it.
TEST_F(paused_ride, resumes_asking_for_no_reception_of_its_own)
{
    services->forget_requests();
    card_comes_back();
    // Guards the next check, which would also pass if the ride had never resumed and so had asked
    // for nothing.
    ASSERT_EQ(scheduler->session_subscribers.size(), 1U) << "it rides again";
    // The prefix covers every session number of service 7, and does not match a "deactivate 7"
    // request.
    EXPECT_THAT(services->requests(), Not(Contains(testing::StartsWith("activate 7"))));
}

} // namespace
} // namespace ozu::test
