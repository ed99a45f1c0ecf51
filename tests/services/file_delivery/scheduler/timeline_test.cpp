#include "control/modem_link/interface/coordinated_time_service.h"
#include "foundation/common/csw/logging/generic_dump.h"
#include "tests/services/file_delivery/scheduler/scheduler_fixture.h"
#include "tests/support/foundation/capturing_log.h"

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <tuple>
#include <utility>
#include <vector>

namespace ozu::test {
namespace {

using calls = std::vector<std::string>;
/// What runs of the service, what a late subscriber has the schedule become once told `first`, all it is told, and what
/// a later subscriber is replayed.
struct replay_case
{
    bool rounds;
    std::vector<std::uint32_t> running;
    std::vector<std::uint32_t> kept;
    std::string first;
    calls told;
    calls later;
};

/// Each case runs twice: told by notices that name no service, on which the whole timeline is built again, and by
/// notices that name the service, on which its own part alone is.
class timeline : public scheduler_fixture, public testing::WithParamInterface<bool>
{
protected:
    timeline() { named_notices = GetParam(); }

    friend class meddling_subscriber;
    friend void check_replay_while_a_subscriber_changes_the_schedule(timeline& test, const replay_case& step);
};
INSTANTIATE_TEST_SUITE_P(notices, timeline, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& notice) {
                             return notice.param ? "naming_the_service" : "naming_none";
                         });

TEST_P(timeline, repeats_a_daily_session_from_its_schedule)
{
    params.setAdvanceWakeupForFiles(2);
    params.setNumberOfSecondsInDay(1000);
    database->schedules[service] = schedule_of({{{daily(1000, 1100, 3)}}});
    start();
    advance_to(4000);
    EXPECT_EQ(subscriber->calls(), (calls{"998 start_session 7 1 1", "1100 stop_session 7", "1998 start_session 7 1 2",
                                          "2100 stop_session 7", "2998 start_session 7 1 3", "3100 stop_session 7"}));
}

TEST_P(timeline, counts_repetitions_up_to_their_end)
{
    params.setNumberOfSecondsInDay(1000);
    database->schedules[service] = schedule_of({{{daily(1000, 1100, 0, 3000)}}});
    database->schedules[8] = schedule_of({{{daily(1000, 1100, 0, 999)}}}); // ends before it begins: once
    const auto other = std::make_shared<recording_subscriber>(clock);
    scheduler.registerForSessionUpdates(8, other);
    start();
    advance_to(5000);
    EXPECT_EQ(subscriber->calls().size(), 6U); // 1000, 2000 and 3000
    EXPECT_EQ(other->calls(), (calls{"1000 start_session 8 1 1", "1100 stop_session 8"}));
}

TEST_P(timeline, orders_sessions_around_their_files_at_equal_times)
{
    params.setAdvanceWakeupForFiles(2);
    params.setSupressReceptionTime(5);
    database->schedules[service] =
        schedule_of({{{session(1000, 1100)}, {file("a.txt", {{1000, 1100}}, false, "0123abcd")}}});
    start();
    advance_to(1200);
    EXPECT_EQ(subscriber->calls(),
              (calls{"995 hint_file 7 a.txt", "998 start_session 7 0 0", "998 start_file 7 a.txt 0123abcd",
                     "1100 stop_file 7 a.txt", "1100 stop_session 7"}));
}

TEST_P(timeline, gives_nothing_for_a_window_that_ends_as_it_begins)
{
    database->schedules[service] =
        schedule_of({{{session(1000, 2000)}, {file("a.txt", {{1500, 1500}, {1600, 1400}})}}});
    start();
    advance_to(2100);
    EXPECT_EQ(subscriber->calls(), (calls{"1000 start_session 7 0 0", "2000 stop_session 7"}));
}

TEST_P(timeline, keeps_the_running_and_next_occurrences_of_an_endless_repetition)
{
    capturing_log log(log_tag::ozu_fss, csw::logging::level::error);
    params.setNumberOfSecondsInDay(10);
    database->schedules[service] = schedule_of({{{daily(100, 105, 0xFFFFFFFF)}}});
    start(); // in bounded time and memory
    EXPECT_TRUE(log.contains("the rest are left out"));
    EXPECT_EQ(subscriber->take(), (calls{"500 start_session 7 1 41"}));
    advance_to(520);
    EXPECT_EQ(subscriber->calls(), (calls{"505 stop_session 7", "510 start_session 7 1 42", "515 stop_session 7",
                                          "520 start_session 7 1 43"}));
}

TEST_P(timeline, keeps_a_running_session_beside_an_endless_repetition)
{
    params.setNumberOfSecondsInDay(10);
    database->schedules[service] = schedule_of({{{daily(1000, 1005, 0xFFFFFFFF), session(400, 600, 9)}}});
    start();
    EXPECT_EQ(subscriber->take(), (calls{"500 start_session 7 1 9"}));
    advance_to(1005);
    EXPECT_EQ(subscriber->calls(), (calls{"600 stop_session 7", "1000 start_session 7 1 1", "1005 stop_session 7"}));
}

// Occurrences of one service may overlap and stop in another order than they started: each stop names its own, so
// that what a subscriber holds of the one that still runs stays its.
TEST_P(timeline, names_the_occurrence_that_stops_where_occurrences_overlap)
{
    class occurrence_stops : public recording_subscriber
    {
    public:
        using recording_subscriber::recording_subscriber;
        void stopSessionOf(std::int32_t id, std::uint32_t index) override { record({"stop_session ", id, ' ', index}); }
    };
    database->schedules[service] = schedule_of({{{session(1000, 3000, 1), session(1500, 2000, 2)}}});
    const auto named = std::make_shared<occurrence_stops>(clock);
    scheduler.registerForSessionUpdates(service, named);
    start();
    advance_to(3100);
    EXPECT_EQ(named->calls(), (calls{"1000 start_session 7 1 1", "1500 start_session 7 1 2", "2000 stop_session 7 2",
                                     "3000 stop_session 7 1"}));
    EXPECT_EQ(subscriber->calls(), (calls{"1000 start_session 7 1 1", "1500 start_session 7 1 2", "2000 stop_session 7",
                                          "3000 stop_session 7"}))
        << "a subscriber that tells no occurrences apart hears the stops as before";
}

TEST_P(timeline, joins_what_runs_at_the_start_and_a_late_subscriber_too)
{
    database->schedules[service] = schedule_of({{{session(400, 1000)}, {file("a.txt", {{450, 900}}, false, "ff")}}});
    start();
    EXPECT_EQ(subscriber->take(), (calls{"500 start_session 7 0 0", "500 start_file 7 a.txt ff"}));

    const auto late = std::make_shared<recording_subscriber>(clock);
    const auto everything = std::make_shared<recording_subscriber>(clock);
    scheduler.registerForSessionUpdates(service, late);
    scheduler.registerForFileUpdates(service, late);
    scheduler.registerForAllSessionUpdates(everything);
    loop->run();
    EXPECT_EQ(late->take(), (calls{"500 start_session 7 0 0", "500 start_file 7 a.txt ff"}));
    EXPECT_TRUE(everything->calls().empty()); // those for all services get no replay

    advance_to(1000);
    EXPECT_EQ(late->calls(), (calls{"900 stop_file 7 a.txt", "1000 stop_session 7"}));
    EXPECT_EQ(everything->calls(), (calls{"1000 stop_session 7"}));
}

TEST_P(timeline, replays_the_started_files_to_a_file_subscriber_that_asks_again)
{
    database->schedules[service] = schedule_of({{{session(400, 1000)}, {file("a.txt", {{450, 900}}, false, "ff")}}});
    start();
    const auto late = std::make_shared<recording_subscriber>(clock);
    const std::uint32_t handle = scheduler.registerForFileUpdates(service, late);
    loop->run();
    EXPECT_EQ(late->take(), (calls{"500 start_file 7 a.txt ff"}));

    scheduler.notifyPastFileStartEvents(handle);
    scheduler.notifyPastFileStartEvents(0); // no subscriber has it
    loop->run();
    EXPECT_EQ(late->take(), (calls{"500 start_file 7 a.txt ff"}));

    advance_to(950); // the file is over: nothing to replay
    late->take();
    scheduler.notifyPastFileStartEvents(handle);
    loop->run();
    EXPECT_TRUE(late->calls().empty());
}

/// A subscriber that, once told the start `trigger` ("500 start_file 7 a.txt aa"), has the schedule of the service
/// become `next`, told by a notice as the case's runs tell it.
class meddling_subscriber : public recording_subscriber
{
public:
    meddling_subscriber(timeline& test, csw::base::shared_ptr<sd_schedule> next, std::string trigger)
        : recording_subscriber(test.clock), _test(test), _next(std::move(next)), _trigger(std::move(trigger))
    {}
    void startSession(std::int32_t id, bool noFileSchedule, std::uint32_t index) override
    {
        recording_subscriber::startSession(id, noFileSchedule, index);
        meddle_if_told();
    }
    void startFile(std::int32_t id, const std::string& uri, const std::string& md5) override
    {
        recording_subscriber::startFile(id, uri, md5);
        meddle_if_told();
    }
    void startCarouselInterval(std::int32_t id, std::uint32_t index) override
    {
        recording_subscriber::startCarouselInterval(id, index);
        meddle_if_told();
    }

private:
    void meddle_if_told()
    {
        if (!_next || calls().back() != _trigger)
            return;
        {
            const auto held = _test.database->lock();
            _test.database->schedules[_test.service] = std::exchange(_next, nullptr);
        }
        if (_test.named_notices)
            _test.sd->notify(sd_notice(MONITOR_SCHEDULE_UPDATE, std::make_shared<const sd_notice::service_set>(
                                                                    sd_notice::service_set{_test.service})));
        else
            _test.sd->notify(MONITOR_SCHEDULE_UPDATE);
    }

    timeline& _test;
    csw::base::shared_ptr<sd_schedule> _next;
    std::string _trigger;
};

TEST_P(timeline, a_replay_tells_what_runs_as_it_stands_when_a_subscriber_changes_it_meanwhile)
{
    // Told the first file, the subscriber has the schedule drop the second and third and start a fifth: the replay goes
    // on with what still runs of what ran when it began, and tells the texts each file had, MD5 or none.
    const auto four = schedule_of({{{session(400, 1000)},
                                    {file("a.txt", {{450, 900}}, false, "aa"), file("b.txt", {{450, 900}}),
                                     file("c.txt", {{450, 900}}, false, "cc"), file("d.txt", {{450, 900}})}}});
    database->schedules[service] = four;
    start();
    subscriber->take();
    const auto fewer = schedule_of({{{session(400, 1000)},
                                     {file("a.txt", {{450, 900}}, false, "aa"), file("d.txt", {{450, 900}}),
                                      file("e.txt", {{450, 900}}, false, "ee")}}});
    const auto late = std::make_shared<meddling_subscriber>(*this, fewer, "500 start_file 7 a.txt aa");
    const std::uint32_t handle = scheduler.registerForFileUpdates(service, late);
    loop->run();
    const calls told = late->take();
    EXPECT_EQ(told.front(), "500 start_file 7 a.txt aa");
    EXPECT_EQ(std::count(told.begin(), told.end(), "500 stop_file 7 b.txt"), 1);
    EXPECT_EQ(std::count(told.begin(), told.end(), "500 stop_file 7 c.txt"), 1);
    EXPECT_EQ(std::count(told.begin(), told.end(), "500 start_file 7 b.txt"), 0) << "b stopped before its turn";
    EXPECT_EQ(std::count(told.begin(), told.end(), "500 start_file 7 c.txt cc"), 0);
    // d runs still and is replayed once; e started during the replay, which told it then, and the replay not again.
    EXPECT_EQ(std::count(told.begin(), told.end(), "500 start_file 7 d.txt"), 1);
    EXPECT_EQ(std::count(told.begin(), told.end(), "500 start_file 7 e.txt ee"), 1);

    scheduler.notifyPastFileStartEvents(handle);
    loop->run();
    EXPECT_EQ(late->take(),
              (calls{"500 start_file 7 a.txt aa", "500 start_file 7 d.txt", "500 start_file 7 e.txt ee"}));
}

void check_replay_while_a_subscriber_changes_the_schedule(timeline& test, const replay_case& step)
{
    const auto schedule = [&](const std::vector<std::uint32_t>& indexes) {
        service_schedule made;
        for (const std::uint32_t index : indexes)
            made.sessions.push_back(step.rounds ? carousel(600, 2000, 300, index) : session(600, 2000, index));
        return schedule_of({made});
    };
    const auto subscribe = [&](std::shared_ptr<recording_subscriber> subscriber) {
        step.rounds ? test.scheduler.registerForCarouselIntervalUpdates(test.service, std::move(subscriber))
                    : test.scheduler.registerForSessionUpdates(test.service, std::move(subscriber));
        test.loop->run();
    };
    test.database->download_services = {test.service};
    test.database->schedules[test.service] = schedule(step.running);
    test.start();
    test.advance_to(600);
    const auto late = std::make_shared<meddling_subscriber>(test, schedule(step.kept), step.first);
    subscribe(late);
    EXPECT_EQ(late->take(), step.told);

    const auto later = std::make_shared<recording_subscriber>(test.clock);
    subscribe(later);
    EXPECT_EQ(later->take(), step.later);
}

TEST_P(timeline, a_replay_of_sessions_tells_none_after_its_stop_when_a_subscriber_changes_them_meanwhile)
{
    // Told the first of two running sessions, the subscriber has the schedule drop the second, which then stops.
    check_replay_while_a_subscriber_changes_the_schedule(*this, {false,
                                                                 {1, 2},
                                                                 {1},
                                                                 "600 start_session 7 1 1",
                                                                 {"600 start_session 7 1 1", "600 stop_session 7"},
                                                                 {"600 start_session 7 1 1"}});
}

TEST_P(timeline, a_replay_of_carousel_rounds_tells_none_after_its_stop_when_a_subscriber_changes_them_meanwhile)
{
    // A service runs one round at a time. Told it, the subscriber has the schedule put another session in place of
    // its session: the round ends with its session, and is replayed to no later subscriber.
    check_replay_while_a_subscriber_changes_the_schedule(
        *this, {true, {1}, {2}, "600 start_interval 7 1", {"600 start_interval 7 1"}, {}});
}

TEST_P(timeline, replays_what_runs_in_the_order_it_started_however_the_files_before_it_stopped)
{
    // Files of one window each, of random starts and lengths, some running from the first: at each step a late
    // subscriber is replayed just what the live one was told started and not yet stopped, in the order it was told,
    // while files stop out of the order they started in and the most of them stop.
    const capturing_log quiet(log_tag::ozu_fss, csw::logging::level::none);
    std::mt19937 random(45);
    service_schedule one{{session(400, 90000)}};
    for (int n = 0; n < 300; ++n) {
        const std::uint64_t start = 400 + random() % 3000;
        one.files.push_back(file(csw::base::concat("f", n), {{start, start + 1 + random() % 2000}}));
    }
    database->schedules[service] = schedule_of({one});
    start();
    std::vector<std::string> running;
    const auto follow = [&] {
        for (const std::string& call : subscriber->take()) {
            std::istringstream fields(call);
            std::string time, kind, id, uri;
            fields >> time >> kind >> id >> uri;
            if (kind == "start_file")
                running.push_back(uri);
            else if (kind == "stop_file")
                running.erase(std::find(running.begin(), running.end(), uri));
        }
    };
    std::size_t most = 0;
    for (std::int64_t at = 500; at <= 6000; at += 1 + static_cast<std::int64_t>(random() % 120)) {
        advance_to(at);
        loop->run();
        follow();
        most = std::max(most, running.size());
        const auto late = std::make_shared<recording_subscriber>(clock);
        scheduler.deregisterForFileUpdates(scheduler.registerForFileUpdates(service, late));
        scheduler.notifyPastFileStartEvents(scheduler.registerForFileUpdates(service, late));
        loop->run();
        std::vector<std::string> told;
        for (const std::string& uri : running)
            told.push_back(csw::base::concat(at, " start_file 7 ", uri));
        const std::vector<std::string> replays = late->take();
        ASSERT_EQ(replays.size(), 2 * told.size()) << "at " << at;
        EXPECT_TRUE(std::equal(told.begin(), told.end(), replays.begin())) << "at " << at;
        EXPECT_TRUE(std::equal(told.begin(), told.end(), replays.begin() + static_cast<std::ptrdiff_t>(told.size())))
            << "at " << at;
    }
    EXPECT_GT(most, 100U) << "many ran at once";
    EXPECT_TRUE(running.empty()) << "all stopped";
}

TEST_P(timeline, leaves_what_runs_alone_when_the_schedule_is_rebuilt)
{
    // Two sessions of one index, two windows of one file and two files of one second: each pair once confused
    // the rebuild into stopping or starting again what was running.
    const auto running = schedule_of({{{session(100, 200), session(400, 1000)},
                                       {file("a.txt", {{100, 150}, {450, 900}}), file("b.txt", {{450, 900}})}}});
    database->schedules[service] = running;
    start();
    EXPECT_EQ(subscriber->take(),
              (calls{"500 start_session 7 0 0", "500 start_file 7 a.txt", "500 start_file 7 b.txt"}));
    update(service, running);
    update(service, running);
    EXPECT_TRUE(subscriber->calls().empty());
    advance_to(1000);
    EXPECT_EQ(subscriber->calls(), (calls{"900 stop_file 7 a.txt", "900 stop_file 7 b.txt", "1000 stop_session 7"}));
}

TEST_P(timeline, starts_each_window_with_the_md5_that_the_schedule_gives_it_then)
{
    // A file's MD5 changes while a window of it runs, and again while none does, with a rebuild of another service
    // between: the window that runs goes on, and each later one starts with the MD5 that its schedule gives it then.
    const auto of_a = [](std::list<ParsedDeliveryInfo> windows, std::string md5) {
        return schedule_of({{{session(400, 3000)}, {file("a.txt", std::move(windows), false, std::move(md5))}}});
    };
    database->schedules[service] = of_a({{400, 700}}, "aa");
    start();
    EXPECT_EQ(subscriber->take(), (calls{"500 start_session 7 0 0", "500 start_file 7 a.txt aa"}));
    update(service, of_a({{400, 700}, {800, 900}}, "bb"));
    update(8, of_a({{400, 700}}, "cc"));
    EXPECT_TRUE(subscriber->take().empty()) << "what runs was started or stopped again";
    EXPECT_EQ(scheduler.getNextFileStartTime(service, "a.txt"), 800U);
    advance_to(1000);
    update(service, of_a({{1200, 1300}}, ""));
    advance_to(1350);
    update(8, nullptr);
    update(service, of_a({{1200, 1300}, {1400, 1500}}, "aa"));
    advance_to(1600);
    EXPECT_EQ(subscriber->calls(), (calls{"700 stop_file 7 a.txt", "800 hint_file 7 a.txt", "800 start_file 7 a.txt bb",
                                          "900 stop_file 7 a.txt", "1200 hint_file 7 a.txt", "1200 start_file 7 a.txt",
                                          "1300 stop_file 7 a.txt", "1400 hint_file 7 a.txt",
                                          "1400 start_file 7 a.txt aa", "1500 stop_file 7 a.txt"}));
}

TEST_P(timeline, stops_a_cancelled_file_of_two_that_started_together)
{
    database->schedules[service] =
        schedule_of({{{session(400, 1000)}, {file("a.txt", {{450, 900}}), file("b.txt", {{450, 900}})}}});
    start();
    subscriber->take();
    update(service, schedule_of({{{session(400, 1000)},
                                  {file("a.txt", {{450, 900}}), file("b.txt", {{450, 900}, {950, 990}}, true)}}}));
    // The window that runs stops; the file of two windows is cancelled once.
    EXPECT_EQ(subscriber->take(), (calls{"500 stop_file 7 b.txt", "500 delete_file 7 b.txt"}));
    advance_to(1000);
    EXPECT_EQ(subscriber->calls(), (calls{"900 stop_file 7 a.txt", "1000 stop_session 7"}));
}

TEST_P(timeline, cancels_files_whether_or_not_they_started)
{
    database->schedules[service] = schedule_of({{{session(400, 1000)}, {file("gone.txt", {}, true)}}});
    start();
    EXPECT_EQ(subscriber->take(),
              (calls{"500 stop_file 7 gone.txt", "500 delete_file 7 gone.txt", "500 start_session 7 0 0"}));
    update(service, schedule_of({{{session(400, 1000)}, {file("later.txt", {{2000, 2100}}, true)}}}));
    EXPECT_EQ(subscriber->calls(), (calls{"500 delete_file 7 later.txt"}));
}

TEST_P(timeline, cancels_a_running_occurrence)
{
    database->schedules[service] = schedule_of({{{session(400, 1000), session(2000, 3000, 1)}}});
    start();
    subscriber->take();
    update(service, schedule_of({{{session(400, 1000), session(2000, 3000, 1)}, {}, {override_of(0, true)}}}));
    EXPECT_EQ(subscriber->take(), (calls{"500 stop_session 7", "500 delete_session 7 0"}));
    // Each rebuild tells of the cancellation again; the other occurrence is untouched.
    update(service, schedule_of({{{session(400, 1000), session(2000, 3000, 1)}, {}, {override_of(0, true)}}}));
    advance_to(3000);
    EXPECT_EQ(subscriber->calls(),
              (calls{"500 delete_session 7 0", "2000 start_session 7 1 1", "3000 stop_session 7"}));
}

TEST_P(timeline, moves_an_occurrence_only_where_its_override_gives_times)
{
    params.setAdvanceWakeupForFiles(60);
    database->schedules[service] = schedule_of({{{session(1000, 1100), session(2000, 2100, 1)},
                                                 {},
                                                 {override_of(0, false), override_of(1, false, 2500, 2600)}}});
    start();
    advance_to(3000);
    EXPECT_EQ(subscriber->calls(), (calls{"940 start_session 7 1 0", "1100 stop_session 7", "2500 start_session 7 1 1",
                                          "2600 stop_session 7"}));
}

TEST_P(timeline, stops_what_runs_when_the_schedule_moves_it_later_and_starts_it_again_in_its_window)
{
    database->schedules[service] = schedule_of({{{session(400, 1000, 1)}, {file("a.txt", {{450, 1000}})}}});
    start();
    EXPECT_EQ(subscriber->take(), (calls{"500 start_session 7 0 1", "500 start_file 7 a.txt"}));
    // An override moves the running occurrence, a new window the running file: neither runs now.
    update(service,
           schedule_of({{{session(400, 1000, 1)}, {file("a.txt", {{750, 850}})}, {override_of(1, false, 700, 900)}}}));
    EXPECT_EQ(subscriber->take(), (calls{"500 stop_file 7 a.txt", "500 stop_session 7"}));
    advance_to(3000);
    EXPECT_EQ(subscriber->calls(), (calls{"700 start_session 7 0 1", "750 hint_file 7 a.txt", "750 start_file 7 a.txt",
                                          "850 stop_file 7 a.txt", "900 stop_session 7"}));
}

TEST_P(timeline, leaves_what_runs_in_its_advance_wake_up_alone_when_the_schedule_is_rebuilt)
{
    params.setAdvanceWakeupForFiles(60);
    const auto early = schedule_of({{{session(540, 1000)}, {file("a.txt", {{550, 900}})}}});
    database->schedules[service] = early;
    start();
    EXPECT_EQ(subscriber->take(), (calls{"500 start_session 7 0 0", "500 start_file 7 a.txt"}));
    update(service, early);
    advance_to(1000);
    EXPECT_EQ(subscriber->calls(), (calls{"550 hint_file 7 a.txt", "900 stop_file 7 a.txt", "1000 stop_session 7"}));
}

TEST_P(timeline, leaves_out_an_occurrence_that_its_override_makes_stop_before_it_starts)
{
    database->schedules[service] = schedule_of({{{session(1000, 1100), session(2000, 2100, 1)},
                                                 {},
                                                 {override_of(0, false, 1200), override_of(1, false, 0, 1900)}}});
    start();
    advance_to(3000);
    EXPECT_TRUE(subscriber->calls().empty());
}

TEST_P(timeline, stops_once_what_ended_while_the_schedule_changed)
{
    const auto file_a = file("a.txt", {{450, 550}});
    database->schedules[service] = schedule_of({{{session(400, 600)}, {file_a}}});
    start();
    subscriber->take();
    clock.jump(200s); // both expiries are on their way when the update comes
    // Another occurrence has ended meanwhile too, without ever running.
    update(service, schedule_of({{{session(400, 600), session(450, 580, 2)}, {file_a}}}));
    EXPECT_EQ(subscriber->take(), (calls{"700 stop_file 7 a.txt", "700 stop_session 7"}));
    update(service, schedule_of({{{session(400, 600), session(650, 1000, 1)}, {file_a}}}));
    EXPECT_EQ(subscriber->calls(), (calls{"700 start_session 7 0 1"}));
}

TEST_P(timeline, stops_what_ended_before_it_starts_what_follows)
{
    database->schedules[service] = schedule_of({{{session(400, 600)}}});
    start();
    subscriber->take();
    clock.jump(200s); // the stop is on its way when the update comes, with a later occurrence that runs already
    update(service, schedule_of({{{session(400, 600), session(650, 1000, 1)}}}));
    EXPECT_EQ(subscriber->calls(), (calls{"700 stop_session 7", "700 start_session 7 1 1"}));
}

TEST_P(timeline, stops_what_the_schedule_no_longer_holds)
{
    database->schedules[service] =
        schedule_of({{{session(400, 1000)}, {file("a.txt", {{450, 900}}), file("b.txt", {{450, 900}})}}});
    start();
    subscriber->take();
    update(service, schedule_of({{{session(400, 1000)}, {file("a.txt", {{450, 900}})}}}));
    EXPECT_EQ(subscriber->take(), (calls{"500 stop_file 7 b.txt"}));
    update(service, schedule_of({{{session(400, 1000, 3)}, {file("a.txt", {{450, 900}})}}})); // numbered anew
    EXPECT_EQ(subscriber->take(), (calls{"500 stop_session 7", "500 start_session 7 0 3"}));
    update(service, nullptr);
    EXPECT_EQ(subscriber->take(), (calls{"500 stop_file 7 a.txt", "500 stop_session 7"}));
    advance_to(2000);
    EXPECT_TRUE(subscriber->calls().empty());
}

using timeline_of_services = scheduler_fixture;

TEST_F(timeline_of_services, builds_again_only_the_part_of_the_services_that_a_notice_names)
{
    // Service 8 runs a file and has another window of it ahead; a notice of service 7 reads 7's schedule alone
    // and leaves what 8 runs, its events and its timer as they were, while 7's new events take their places among them.
    named_notices = true;
    database->schedules[service] = schedule_of({{{session(400, 3000)}, {file("a.txt", {{450, 900}})}}});
    database->schedules[8] = schedule_of({{{session(400, 3000)}, {file("b.txt", {{450, 900}, {1000, 1100}})}}});
    const auto everything = std::make_shared<recording_subscriber>(clock);
    scheduler.registerForAllSessionUpdates(everything);
    scheduler.registerForAllFileUpdates(everything);
    start();
    everything->take();
    const std::size_t lookups = database->schedule_lookups;

    update(service, schedule_of({{{session(400, 3000)},
                                  {file("a.txt", {{450, 900}}), file("c.txt", {{1050, 1100}}, false, "cc")}}}));
    EXPECT_EQ(database->schedule_lookups, lookups) << "the notice read the schedules of every service";
    EXPECT_TRUE(everything->calls().empty()) << "what ran was started or stopped again";
    EXPECT_TRUE(scheduler.isFutureTransmissionScheduledForFile(service, "c.txt"));
    EXPECT_TRUE(scheduler.isFutureTransmissionScheduledForFile(8, "b.txt"));
    EXPECT_EQ(scheduler.getNextFileStartTime(8, "b.txt"), 1000U);

    advance_to(1200);
    EXPECT_EQ(everything->take(),
              (calls{"900 stop_file 7 a.txt", "900 stop_file 8 b.txt", "1000 hint_file 8 b.txt",
                     "1000 start_file 8 b.txt", "1050 hint_file 7 c.txt", "1050 start_file 7 c.txt cc",
                     "1100 stop_file 7 c.txt", "1100 stop_file 8 b.txt"}));

    // A named service whose schedule has gone stops what it runs; the other keeps its own.
    update(8, nullptr);
    EXPECT_EQ(everything->take(), (calls{"1200 stop_session 8"}));
    EXPECT_FALSE(scheduler.isFutureTransmissionScheduledForFile(8, "b.txt"));
    advance_to(3000);
    EXPECT_EQ(everything->take(), (calls{"3000 stop_session 7"}));
}

/// A random schedule of sessions, overrides and carousels, and of up to five files of windows one after another, with
/// or without an MD5; a cancelled file has windows, since one without is stopped again at every rebuild.
csw::base::shared_ptr<sd_schedule> random_schedule(std::mt19937& random)
{
    const auto below = [&](std::uint64_t bound) { return random() % bound; };
    service_schedule record;
    for (std::uint32_t index = 0, sessions = 1 + static_cast<std::uint32_t>(below(3)); index < sessions; ++index) {
        const std::uint64_t from = 400 + below(1500);
        const std::uint64_t to = from + 1 + below(800);
        record.sessions.push_back(below(4) == 0 ? carousel(from, to, 50 + below(100), index)
                                                : session(from, to, index));
    }
    if (below(3) == 0) {
        const std::uint64_t from = 400 + below(1500);
        record.overrides.push_back(
            override_of(static_cast<std::uint32_t>(below(3)), below(2) == 0, from, from + below(400)));
    }
    for (char name = 'a', last = static_cast<char>('a' + below(5)); name < last; ++name) {
        std::list<ParsedDeliveryInfo> windows;
        for (std::uint64_t from = 400 + below(600), count = below(3); count > 0; --count) {
            const std::uint64_t start = from + below(300);
            windows.push_back({start, start + 1 + below(300)});
            from = windows.back().stopTime + 1;
        }
        const bool cancelled = below(8) == 0 && !windows.empty();
        record.files.push_back(file(std::string(1, name) + ".txt", std::move(windows), cancelled,
                                    std::string(below(2), static_cast<char>('m' + below(3)))));
    }
    return schedule_of({record});
}

/// Asserts that two schedulers give the same answers of every query about those services and files.
void expect_same_answers(FileSessionScheduler& one, FileSessionScheduler& other, const std::vector<std::int32_t>& ids,
                         std::initializer_list<const char*> uris)
{
    for (const std::int32_t id : ids) {
        const auto serviceId = static_cast<std::uint32_t>(id);
        ASSERT_EQ(one.getLastSessionScheduledEvent(serviceId), other.getLastSessionScheduledEvent(serviceId)) << id;
        for (const char* uri : uris) {
            ASSERT_EQ(one.getNextFileStartTime(serviceId, uri), other.getNextFileStartTime(serviceId, uri))
                << id << ' ' << uri;
            ASSERT_EQ(one.isFutureTransmissionScheduledForFile(serviceId, uri),
                      other.isFutureTransmissionScheduledForFile(serviceId, uri))
                << id << ' ' << uri;
        }
        FSSServiceInfo of_one, of_other;
        ASSERT_EQ(one.getServiceInfoOf(id, of_one), other.getServiceInfoOf(id, of_other)) << id;
        ASSERT_EQ(std::tie(of_one.startTime, of_one.stopTime, of_one.fileUriSet),
                  std::tie(of_other.startTime, of_other.stopTime, of_other.fileUriSet))
            << id;
    }
}

TEST_F(timeline_of_services, tells_the_files_and_answers_alike_whether_it_rebuilds_all_or_the_services_named)
{
    // Two schedulers follow the same random updates of two services and resets of their rounds, one rebuilding the
    // whole timeline at each update, the other the updated service's part alone or, now and then, the whole: what
    // runs, what each rebuild keeps of the files it names again and what it lets go must tell the same file notices
    // and give the same answers. A whole rebuild tells the cancellations of every service again, which those lines
    // leave out. Beside them forty more services come and go, so that services that went give back their places
    // among the windows for others to take, and the places of those held are packed while their events run or wait.
    std::vector<std::int32_t> ids{service, 8};
    for (std::int32_t extra = 20; extra < 60; ++extra)
        ids.push_back(extra);
    database->download_services = {ids.begin(), ids.end()};
    FileSessionScheduler mixed{&manager, loop, &reports};
    const auto told_whole = std::make_shared<recording_subscriber>(clock);
    const auto told_mixed = std::make_shared<recording_subscriber>(clock);
    scheduler.registerForAllFileUpdates(told_whole);
    mixed.registerForAllFileUpdates(told_mixed);
    for (FileSessionScheduler* each : {&scheduler, &mixed}) {
        each->init();
        each->start({});
    }
    loop->run();
    const auto file_lines = [](std::vector<std::string> told) {
        told.erase(std::remove_if(told.begin(), told.end(),
                                  [](const std::string& line) { return line.find("delete_file") != line.npos; }),
                   told.end());
        return told;
    };
    for (unsigned seed = 1; seed <= 100; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        database->schedules.clear();
        for (const std::int32_t id : ids)
            if (id == service || id == 8 || random() % 2 == 0)
                database->schedules[id] = random_schedule(random);
        FileSessionScheduler::schedule_map all;
        database->get_schedule_params(all);
        scheduler.processScheduleFragment(all);
        mixed.processScheduleFragment(all);
        loop->run();
        for (int step = 0; step < 30; ++step) {
            SCOPED_TRACE(testing::Message() << "step " << step);
            if (random() % 4 == 0) {
                advance_to(clock.now().seconds + static_cast<std::int64_t>(random() % 150));
            } else if (random() % 4 == 0) {
                // A carousel occurrence's rounds counted anew from now, or nothing where it has none.
                const auto id =
                    static_cast<std::uint32_t>(random() % 2 ? ids[random() % ids.size()] : ids[random() % 2]);
                const auto index = static_cast<std::uint32_t>(random() % 3);
                scheduler.resetCarouselIntervals(id, index);
                mixed.resetCarouselIntervals(id, index);
                loop->run();
                std::uint64_t of_whole = 0, of_mixed = 0;
                ASSERT_EQ(scheduler.getCarouselIntervalInSeconds(id, index, of_whole),
                          mixed.getCarouselIntervalInSeconds(id, index, of_mixed));
                ASSERT_EQ(of_whole, of_mixed);
            } else {
                // One service or a few at once; the forty go as often as they come.
                std::set<std::int32_t> named;
                for (std::size_t count = 1 + random() % 3; named.size() < count;)
                    named.insert(random() % 2 ? ids[random() % 2] : ids[random() % ids.size()]);
                for (const std::int32_t id : named) {
                    if (random() % (id == service || id == 8 ? 10 : 2) == 0)
                        database->schedules.erase(id);
                    else
                        database->schedules[id] = random_schedule(random);
                }
                all.clear();
                database->get_schedule_params(all);
                scheduler.processScheduleFragment(all);
                if (random() % 3 == 0)
                    mixed.processScheduleFragment(all);
                else
                    mixed.processScheduleFragmentOf(named, all);
                loop->run();
            }
            ASSERT_EQ(file_lines(told_whole->calls()), file_lines(told_mixed->calls()));
            ASSERT_NO_FATAL_FAILURE(expect_same_answers(scheduler, mixed, ids, {"a.txt", "b.txt", "c.txt", "d.txt"}));
        }
        // The next seed starts from no schedule, with nothing running.
        database->schedules.clear();
        scheduler.processScheduleFragment({});
        mixed.processScheduleFragment({});
        loop->run();
        ASSERT_EQ(file_lines(told_whole->take()), file_lines(told_mixed->take()));
    }
    mixed.shutdown();
}

/// A random schedule of one or two records over a few file names, which a record may name twice with MD5s of their own,
/// and which the services share.
csw::base::shared_ptr<sd_schedule> random_schedule_of_shared_names(std::mt19937& random)
{
    const auto below = [&](std::uint64_t bound) { return random() % bound; };
    const auto record = [&](std::uint32_t first_index) {
        service_schedule made;
        const std::uint64_t from = 400 + below(1200);
        made.sessions.push_back(below(6) == 0 ? carousel(from, from + 1 + below(900), 50 + below(100), first_index)
                                              : session(from, from + 1 + below(900), first_index));
        for (std::uint64_t count = below(5); count > 0; --count) {
            std::list<ParsedDeliveryInfo> windows;
            for (std::uint64_t at = 400 + below(800), n = 1 + below(2); n > 0; --n) {
                const std::uint64_t start = at + below(300);
                windows.push_back({start, start + 1 + below(300)});
                at = windows.back().stopTime + 1;
            }
            made.files.push_back(file(std::string(1, static_cast<char>('a' + below(3))) + ".txt", std::move(windows),
                                      below(10) == 0, std::string(below(2), static_cast<char>('m' + below(2)))));
        }
        return made;
    };
    if (below(3) == 0)
        return schedule_of({record(0), record(5)});
    return schedule_of({record(0)});
}

TEST_F(timeline_of_services, answers_after_any_run_of_updates_as_a_scheduler_that_reads_the_same_schedules_afresh)
{
    // Random updates name files again, give them new MD5s, drop them and name them once more, in one service or in
    // another of the same names, and drop and bring back whole services, each rebuilt whole or alone, while the clock
    // runs: after each, every answer is that of a scheduler that reads the same schedules at that time and has held
    // nothing before.
    const std::vector<std::int32_t> ids{service, 8, 9};
    database->download_services = {ids.begin(), ids.end()};
    scheduler.registerForAllFileUpdates(std::make_shared<recording_subscriber>(clock));
    scheduler.init();
    scheduler.start({});
    loop->run();
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        advance_to(500);
        for (int step = 0; step < 25; ++step) {
            SCOPED_TRACE(testing::Message() << "step " << step);
            if (random() % 4 == 0) {
                advance_to(clock.now().seconds + static_cast<std::int64_t>(random() % 200));
            } else {
                std::set<std::int32_t> named;
                for (std::size_t count = 1 + random() % 2; named.size() < count;)
                    named.insert(ids[random() % ids.size()]);
                for (const std::int32_t id : named) {
                    if (random() % 5 == 0)
                        database->schedules.erase(id);
                    else
                        database->schedules[id] = random_schedule_of_shared_names(random);
                }
                FileSessionScheduler::schedule_map all;
                database->get_schedule_params(all);
                if (random() % 2 == 0)
                    scheduler.processScheduleFragment(all);
                else
                    scheduler.processScheduleFragmentOf(named, all);
            }
            loop->run();
            FileSessionScheduler fresh{&manager, loop, &reports};
            fresh.init();
            fresh.start({});
            loop->run();
            ASSERT_NO_FATAL_FAILURE(expect_same_answers(scheduler, fresh, ids, {"a.txt", "b.txt", "c.txt"}));
            fresh.shutdown();
        }
        database->schedules.clear();
        scheduler.processScheduleFragment({});
        loop->run();
    }
}

TEST_F(timeline_of_services, fires_once_what_fell_due_before_a_notice_while_its_timer_waits)
{
    // Service 8's start at 1000 is due but its timer has not run when a notice of service 7 places a start of 7 in
    // that second, after 8's events: each start is told once.
    named_notices = true;
    database->schedules[service] = schedule_of({{{session(400, 3000)}}});
    database->schedules[8] = schedule_of({{{session(400, 3000)}, {file("b.txt", {{1000, 1100}})}}});
    const auto everything = std::make_shared<recording_subscriber>(clock);
    scheduler.registerForAllSessionUpdates(everything);
    scheduler.registerForAllFileUpdates(everything);
    start();
    everything->take();
    clock.jump(500s); // 8's expiry is on its way when the notice comes
    update(service, schedule_of({{{session(400, 3000)}, {file("a.txt", {{1000, 1100}})}}}));
    clock.advance(0s);
    EXPECT_EQ(everything->take(),
              (calls{"1000 hint_file 8 b.txt", "1000 start_file 8 b.txt", "1000 start_file 7 a.txt"}));
}

/// A random schedule of one or two records whose times all lie ahead of `from`, on a coarse grid so that many events
/// share a second: sessions, carousels, overrides that move or cancel an occurrence, and files of several windows.
csw::base::shared_ptr<sd_schedule> schedule_ahead(std::mt19937& random, std::uint64_t from)
{
    const auto below = [&](std::uint64_t bound) { return random() % bound; };
    const auto at = [&](std::uint64_t after) { return after + 50 * (1 + below(8)); };
    sd_schedule::service_schedule_list list;
    for (std::uint64_t records = 1 + below(2); records > 0; --records) {
        service_schedule record;
        for (std::uint32_t index = 0, sessions = 1 + static_cast<std::uint32_t>(below(3)); index < sessions; ++index) {
            const std::uint64_t start = at(from);
            const std::uint64_t stop = at(start);
            record.sessions.push_back(below(4) == 0 ? carousel(start, stop, 50 * (1 + below(3)), index)
                                                    : session(start, stop, index));
        }
        for (std::uint64_t overrides = below(3); overrides > 0; --overrides) {
            const std::uint64_t start = at(from);
            record.overrides.push_back(
                override_of(static_cast<std::uint32_t>(below(3)), below(3) == 0, start, at(start)));
        }
        for (char name = 'a', last = static_cast<char>('a' + below(4)); name < last; ++name) {
            std::list<ParsedDeliveryInfo> windows;
            for (std::uint64_t start = at(from), count = 1 + below(3); count > 0; --count, start = at(start)) {
                const std::uint64_t stop = at(start);
                windows.push_back({start, stop});
                start = stop;
            }
            record.files.push_back(file(std::string(1, name) + ".txt", std::move(windows), below(10) == 0));
        }
        list.push_back(schedule_of({record})->_serviceScheduleList.front());
    }
    auto schedule = std::make_shared<sd_schedule>();
    schedule->setServiceScheduleList(std::move(list));
    return schedule;
}

TEST_F(timeline_of_services, tells_alike_from_a_timeline_rebuilt_in_the_records_of_many_before_it)
{
    // A scheduler rebuilt many times over, whose timeline reuses the records of the last one and sorts by moving their
    // contents, and one that builds the same schedules for the first time, tell the same notices in the same order,
    // at equal times too, and answer alike.
    const std::vector<std::int32_t> services = {service, 8, 9};
    database->download_services = {services.begin(), services.end()};
    const auto told_worn = std::make_shared<recording_subscriber>(clock);
    scheduler.registerForAllSessionUpdates(told_worn);
    scheduler.registerForAllFileUpdates(told_worn);
    start();
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        const auto from = static_cast<std::uint64_t>(clock.now().seconds);
        const auto random_schedules = [&] {
            FileSessionScheduler::schedule_map all;
            for (const std::int32_t id : services)
                if (random() % 5 != 0)
                    all[id] = schedule_ahead(random, from);
            return all;
        };
        for (int rebuild = 0; rebuild < 4; ++rebuild) {
            scheduler.processScheduleFragment(random_schedules());
            loop->run();
        }
        const FileSessionScheduler::schedule_map last = random_schedules();
        database->schedules = last;
        FileSessionScheduler fresh{&manager, loop, &reports};
        const auto told_fresh = std::make_shared<recording_subscriber>(clock);
        fresh.registerForAllSessionUpdates(told_fresh);
        fresh.registerForAllFileUpdates(told_fresh);
        told_worn->take();
        scheduler.processScheduleFragment(last);
        fresh.init();
        fresh.start({});
        loop->run();
        // One that builds each service's part apart and sorts it alone, then places it among the others', tells the
        // same notices in each second, if not in the same order at equal times across services.
        FileSessionScheduler apart{&manager, loop, &reports};
        const auto told_apart = std::make_shared<recording_subscriber>(clock);
        apart.registerForAllSessionUpdates(told_apart);
        apart.registerForAllFileUpdates(told_apart);
        database->schedules.clear();
        apart.init();
        apart.start({});
        loop->run();
        database->schedules = last;
        apart.processScheduleFragmentOf({services.begin(), services.end()}, last);
        loop->run();
        // A subscriber for rounds is taken for a service whose schedule has them.
        std::vector<std::uint32_t> rounds;
        for (const std::int32_t id : services) {
            const auto id_of = static_cast<std::uint32_t>(id);
            rounds.push_back(scheduler.registerForCarouselIntervalUpdates(id_of, told_worn));
            ASSERT_EQ(rounds.back() != 0, fresh.registerForCarouselIntervalUpdates(id_of, told_fresh) != 0) << id;
            ASSERT_EQ(rounds.back() != 0, apart.registerForCarouselIntervalUpdates(id_of, told_apart) != 0) << id;
        }
        loop->run();
        for (const std::int32_t id : services) {
            FSSServiceInfo of_worn, of_fresh;
            ASSERT_EQ(scheduler.getServiceInfoOf(id, of_worn), fresh.getServiceInfoOf(id, of_fresh)) << id;
            ASSERT_EQ(std::tie(of_worn.startTime, of_worn.stopTime, of_worn.fileUriSet),
                      std::tie(of_fresh.startTime, of_fresh.stopTime, of_fresh.fileUriSet))
                << id;
            for (const char* uri : {"a.txt", "b.txt", "c.txt"})
                ASSERT_EQ(scheduler.getNextFileStartTime(static_cast<std::uint32_t>(id), uri),
                          fresh.getNextFileStartTime(static_cast<std::uint32_t>(id), uri))
                    << id << ' ' << uri;
        }
        advance_to(static_cast<std::int64_t>(from + 3000));
        const std::vector<std::string> told = told_fresh->take();
        ASSERT_EQ(told_worn->take(), told);
        const auto by_second = [](std::vector<std::string> lines) {
            std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
                return std::stoull(a) < std::stoull(b);
            });
            for (auto second = lines.begin(); second != lines.end();) {
                const auto next = std::find_if(second, lines.end(), [&](const std::string& line) {
                    return std::stoull(line) != std::stoull(*second);
                });
                std::sort(second, next);
                second = next;
            }
            return lines;
        };
        ASSERT_EQ(by_second(told_apart->take()), by_second(told));
        fresh.shutdown();
        apart.shutdown();
        for (const std::uint32_t handle : rounds)
            if (handle != 0)
                scheduler.deregisterForCarouselIntervalUpdates(handle);
    }
}

/// The fixture's clock, which moves on one second just after the first reading once `armed`, as the network time may
/// tick in the middle of a rebuild.
class ticking_time : public CoordinatedTimeServiceInterface
{
public:
    explicit ticking_time(manual_clock& clock) : _clock(clock) {}
    csw::base::time_spec getCurrentTime() const override
    {
        const csw::base::time_spec read = _clock.now();
        if (std::exchange(armed, false))
            _clock.set_system_time({read.seconds + 1, read.nanoseconds});
        return read;
    }
    void startPeriodicTimeFetch() override {}

    mutable bool armed = false;

private:
    manual_clock& _clock;
};

TEST_F(timeline_of_services, fires_once_what_falls_due_while_a_notice_is_read)
{
    // The notice of service 7 is read at 500 and places a start at 501; the second ticks before the rebuild ends.
    named_notices = true;
    database->schedules[service] = schedule_of({{{session(400, 3000)}}});
    const auto time = std::make_shared<ticking_time>(clock);
    {
        const CoordinatedTimeService installing(nullptr, nullptr, nullptr); // a service installed earlier gives way
        CoordinatedTimeService::setInstance(time);
    }
    csw::logging::set_time_source(nullptr); // the scheduler alone reads it
    start();
    subscriber->take();
    time->armed = true;
    update(service, schedule_of({{{session(400, 3000)}, {file("a.txt", {{501, 600}})}}}));
    ASSERT_FALSE(time->armed);
    clock.advance(0s);
    EXPECT_EQ(subscriber->take(), (calls{"501 hint_file 7 a.txt", "501 start_file 7 a.txt"}));
}

TEST_P(timeline, tells_of_a_past_occurrence_only_while_the_service_is_idle)
{
    database->schedules[service] = schedule_of({{{session(100, 200)}}});
    database->schedules[8] = schedule_of({{{session(100, 900, 3), session(200, 400, 4)}}}); // one runs, one ended
    const auto other = std::make_shared<recording_subscriber>(clock);
    scheduler.registerForSessionUpdates(8, other);
    start();
    EXPECT_EQ(subscriber->calls(), (calls{"500 stop_session 7"}));
    EXPECT_EQ(other->calls(), (calls{"500 start_session 8 1 3"}));
}

TEST_P(timeline, keeps_to_the_schedule_across_long_waits_and_steps_of_the_time)
{
    database->schedules[service] = schedule_of({{{session(1000, 400'000)}}});
    start();
    clock.set_system_time({400, 0}); // the network corrects the time by 100 s back
    advance_to(1000);
    EXPECT_EQ(subscriber->take(), (calls{"1000 start_session 7 1 0"}));
    advance_to(399'999);
    EXPECT_TRUE(subscriber->take().empty());
    advance_to(400'000);
    EXPECT_EQ(subscriber->calls(), (calls{"400000 stop_session 7"}));
}

TEST_P(timeline, fires_nothing_after_shutdown)
{
    database->schedules[service] = schedule_of({{{session(1000, 1100)}}});
    start();
    scheduler.shutdown();
    EXPECT_FALSE(sd->has_monitors());
    advance_to(2000);
    EXPECT_TRUE(subscriber->calls().empty());
    EXPECT_EQ(reports.states(),
              (std::vector<ComponentState>{COMPONENT_INITIALIZED, COMPONENT_STARTED, COMPONENT_SHUT}));
}

/// The service discovery manager works on a loop of its own, so an announcement may land while the scheduler starts,
/// after it has read the schedules and before its monitor is there to hear of the new ones.
TEST_P(timeline, follows_a_schedule_that_lands_while_it_starts)
{
    class busy_sd_manager : public fake_sd_manager
    {
    public:
        std::function<void()> before_registration;

        std::uint32_t registerMonitor(monitor_ptr monitor) override
        {
            before_registration();
            return fake_sd_manager::registerMonitor(std::move(monitor));
        }
    };
    const auto busy = std::make_shared<busy_sd_manager>();
    busy->database = database;
    busy->before_registration = [&] {
        const auto held = database->lock();
        database->schedules[service] = schedule_of({{{session(1000, 1100)}}});
    };
    manager.sd_manager = busy;

    start();
    advance_to(1200);
    EXPECT_EQ(subscriber->calls(), (calls{"1000 start_session 7 1 0", "1100 stop_session 7"}));
}

TEST_P(timeline, hands_out_handles_from_one_counter)
{
    EXPECT_EQ(scheduler.registerForSessionUpdates(service, nullptr), 0U);
    EXPECT_EQ(scheduler.registerForSessionUpdates(service, subscriber), 1U);
    EXPECT_EQ(scheduler.registerForAllFileUpdates(subscriber), 2U);
    EXPECT_EQ(scheduler.registerForCarouselIntervalUpdates(service, subscriber), 0U); // no carousel
    scheduler.deregisterForFileUpdates(2);
    EXPECT_EQ(scheduler.registerForFileUpdates(service, subscriber), 3U);
}

} // namespace
} // namespace ozu::test
