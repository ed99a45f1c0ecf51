#include "tests/services/file_delivery/scheduler/scheduler_fixture.h"

#include <algorithm>
#include <map>
#include <utility>

namespace ozu::test {
namespace {

using calls = std::vector<std::string>;
using namespace std::chrono_literals;

/// Service 7 sends its files in a carousel from 1000 to 4000, a new round every 600 seconds, with hints 30 ahead.
class carousel_test : public scheduler_fixture
{
protected:
    carousel_test()
    {
        params.setSupressReceptionTime(30);
        database->download_services = {service, 8};
        database->schedules[service] = schedule_of({{{carousel(1000, 4000, 600)}, {file("a.txt", {{1000, 1100}})}}});
    }

    void start_with_rounds()
    {
        start();
        ASSERT_NE(scheduler.registerForCarouselIntervalUpdates(service, rounds), 0U);
        loop->run();
    }

    std::shared_ptr<recording_subscriber> rounds = std::make_shared<recording_subscriber>(clock);
};

TEST_F(carousel_test, starts_a_round_every_interval_with_a_hint_before_all_but_the_first)
{
    start_with_rounds();
    advance_to(4000);
    EXPECT_EQ(rounds->calls(), (calls{"1000 start_interval 7 0", "1570 hint_interval 7 0", "1600 start_interval 7 0",
                                      "2170 hint_interval 7 0", "2200 start_interval 7 0", "2770 hint_interval 7 0",
                                      "2800 start_interval 7 0", "3370 hint_interval 7 0", "3400 start_interval 7 0"}));
    // A carousel session takes its files without a file schedule.
    EXPECT_EQ(subscriber->calls(), (calls{"1000 start_session 7 1 0", "4000 stop_session 7"}));
}

TEST_F(carousel_test, tells_a_deregistered_subscriber_no_more_rounds)
{
    start();
    const std::uint32_t handle = scheduler.registerForCarouselIntervalUpdates(service, rounds);
    advance_to(1000);
    EXPECT_EQ(rounds->take(), (calls{"1000 start_interval 7 0"}));
    scheduler.deregisterForCarouselIntervalUpdates(handle);
    advance_to(4000);
    EXPECT_TRUE(rounds->calls().empty());
    EXPECT_EQ(subscriber->calls(), (calls{"1000 start_session 7 1 0", "4000 stop_session 7"}));
}

TEST_F(carousel_test, counts_the_rounds_anew_from_a_reset)
{
    database->schedules[8] = schedule_of({{{session(500, 1300)}}});
    const auto other = std::make_shared<recording_subscriber>(clock);
    scheduler.registerForSessionUpdates(8, other);
    start_with_rounds();
    advance_to(1100);
    rounds->take();
    scheduler.resetCarouselIntervals(service, 0); // while the timer waits for service 8
    // Its session is still told as it was.
    FSSServiceInfo info;
    EXPECT_TRUE(scheduler.getServiceInfoOf(service, info));
    EXPECT_EQ(info.startTime, 1000U);
    EXPECT_EQ(info.stopTime, 4000U);
    advance_to(4000);
    EXPECT_EQ(rounds->calls(), (calls{"1700 start_interval 7 0", "2270 hint_interval 7 0", "2300 start_interval 7 0",
                                      "2870 hint_interval 7 0", "2900 start_interval 7 0"}));
    EXPECT_EQ(other->calls(), (calls{"500 start_session 8 1 0", "1300 stop_session 8"}));
}

TEST_F(carousel_test, a_reset_arms_the_timer_for_its_new_rounds_when_the_next_event_was_one_of_its_own)
{
    database->schedules[8] = schedule_of({{{session(1650, 1800)}}});
    const auto other = std::make_shared<recording_subscriber>(clock);
    scheduler.registerForSessionUpdates(8, other);
    start_with_rounds();
    advance_to(1100);
    rounds->take();
    scheduler.resetCarouselIntervals(service, 0); // while the timer waits for the hint at 1570
    advance_to(2400);
    EXPECT_EQ(rounds->calls(), (calls{"1700 start_interval 7 0", "2270 hint_interval 7 0", "2300 start_interval 7 0"}));
    EXPECT_EQ(other->calls(), (calls{"1650 start_session 8 1 0", "1800 stop_session 8"}));
    rounds->take();
    scheduler.resetCarouselIntervals(service, 0); // again: the rounds of the first reset at 2870 and 2900 go
    advance_to(4000);
    EXPECT_EQ(rounds->calls(), (calls{"3000 start_interval 7 0"}));
}

TEST_F(carousel_test, a_reset_leaves_the_timer_of_another_kind_of_event_armed)
{
    database->schedules[8] = schedule_of({{{session(1200, 1400)}, {file("b.txt", {{1300, 1400}})}}});
    const auto other = std::make_shared<recording_subscriber>(clock);
    scheduler.registerForFileUpdates(8, other);
    start_with_rounds();
    advance_to(1269);
    clock.jump(1s); // the hint's second has come, and its expiry is on its way
    scheduler.resetCarouselIntervals(service, 0);
    advance_to(1500);
    EXPECT_EQ(other->calls(), (calls{"1270 hint_file 8 b.txt", "1300 start_file 8 b.txt", "1400 stop_file 8 b.txt"}));
}

TEST_F(carousel_test, resets_the_rounds_of_a_service_whose_windows_moved_once_many_services_went)
{
    // Services 7 and 60 take the first places among the services' windows; 20 to 49 take the next. Once all but 20
    // and 21 have gone, the places are packed in the order of the services' ids and 60 moves past them: its rounds,
    // reset and then built again alone, must be told of 60 and leave the windows of the service in its old place alone.
    constexpr std::int32_t moved = 60;
    database->download_services.insert(moved);
    database->schedules[moved] = schedule_of({{{carousel(1000, 4000, 600)}}});
    const auto moved_rounds = std::make_shared<recording_subscriber>(clock);
    start();
    ASSERT_NE(scheduler.registerForCarouselIntervalUpdates(moved, moved_rounds), 0U);
    FileSessionScheduler::schedule_map all = database->schedules;
    for (std::int32_t id = 20; id < 50; ++id) {
        database->download_services.insert(id);
        all[id] = schedule_of({{{session(500, 3000)}}});
    }
    scheduler.processScheduleFragment(all);
    for (auto held = all.begin(); held != all.end();)
        held = held->first > 21 && held->first != moved ? all.erase(held) : std::next(held);
    scheduler.processScheduleFragment(all);
    loop->run();
    advance_to(1100);
    moved_rounds->take();
    scheduler.resetCarouselIntervals(moved, 0);
    FSSServiceInfo info;
    for (const std::int32_t id : {20, 21}) {
        ASSERT_TRUE(scheduler.getServiceInfoOf(id, info)) << id;
        EXPECT_EQ(std::pair(info.startTime, info.stopTime), std::pair(std::uint64_t{500}, std::uint64_t{3000})) << id;
    }
    ASSERT_TRUE(scheduler.getServiceInfoOf(moved, info));
    EXPECT_EQ(std::pair(info.startTime, info.stopTime), std::pair(std::uint64_t{1000}, std::uint64_t{4000}));
    scheduler.resetCarouselIntervals(moved, 0);
    database->schedules = all;
    scheduler.processScheduleFragmentOf({moved, 20}, all);
    loop->run();
    for (const auto& [id, last] :
         std::map<std::int32_t, std::uint64_t>{{moved, 4000}, {20, 3000}, {21, 3000}, {22, 1100}})
        EXPECT_EQ(scheduler.getLastSessionScheduledEvent(static_cast<std::uint32_t>(id)), last) << id;
    advance_to(4000);
    EXPECT_EQ(moved_rounds->calls(),
              (calls{"1570 hint_interval 60 0", "1600 start_interval 60 0", "2170 hint_interval 60 0",
                     "2200 start_interval 60 0", "2770 hint_interval 60 0", "2800 start_interval 60 0",
                     "3370 hint_interval 60 0", "3400 start_interval 60 0"}));
}

TEST_F(carousel_test, answers_the_interval_of_a_carousel_occurrence_only)
{
    database->schedules[8] = schedule_of({{{session(1000, 4000)}}});
    start_with_rounds();
    std::uint64_t interval = 1;
    EXPECT_TRUE(scheduler.getCarouselIntervalInSeconds(service, 0, interval));
    EXPECT_EQ(interval, 600U);
    EXPECT_FALSE(scheduler.getCarouselIntervalInSeconds(service, 1, interval));
    EXPECT_EQ(interval, 0U);
    EXPECT_FALSE(scheduler.getCarouselIntervalInSeconds(8, 0, interval));
    EXPECT_EQ(scheduler.registerForCarouselIntervalUpdates(8, rounds), 0U); // no carousel
    EXPECT_EQ(scheduler.registerForCarouselIntervalUpdates(9, rounds), 0U); // no schedule
    EXPECT_EQ(scheduler.registerForCarouselIntervalUpdates(service, nullptr), 0U);
}

TEST_F(carousel_test, replays_the_running_round_to_its_own_service_only)
{
    advance_to(1200);
    start_with_rounds();
    EXPECT_EQ(rounds->take(), (calls{"1200 start_interval 7 0"}));
    scheduler.notifyPastCarouselIntervalEvents(scheduler.registerForCarouselIntervalUpdates(service, rounds));
    EXPECT_EQ(rounds->take(), (calls{"1200 start_interval 7 0"})); // at once; the posted replay follows
    loop->run();
    EXPECT_EQ(rounds->take(), (calls{"1200 start_interval 7 0"}));

    // Once the session is over, so are its rounds: a new subscriber hears of none.
    advance_to(4100);
    rounds->take();
    const auto late = std::make_shared<recording_subscriber>(clock);
    scheduler.registerForCarouselIntervalUpdates(service, late);
    loop->run();
    EXPECT_TRUE(late->calls().empty());
}

TEST_F(carousel_test, bounds_the_rounds_of_a_tiny_interval)
{
    database->schedules[service] = schedule_of({{{carousel(0, 4'000'000'000, 1)}}});
    advance_to(1000);
    start_with_rounds();
    EXPECT_EQ(rounds->take(), (calls{"1000 start_interval 7 0"}));
    advance_to(1002);
    calls starts = rounds->calls();
    starts.erase(std::remove_if(starts.begin(), starts.end(),
                                [](const std::string& call) { return call.find("hint") != std::string::npos; }),
                 starts.end());
    EXPECT_EQ(starts, (calls{"1001 start_interval 7 0", "1002 start_interval 7 0"}));
}

TEST_F(carousel_test, keeps_the_running_occurrence_of_a_long_repetition_of_many_rounds)
{
    params.setNumberOfSecondsInDay(100);
    auto repeated = carousel(0, 90, 1); // some 150 events an occurrence
    repeated->setReoccurencePattern("daily");
    repeated->numberOfTimes = 1000;
    database->schedules[service] = schedule_of({{{repeated}}});
    advance_to(50'050); // in occurrence 500, far past what the bound on events holds from the first
    start_with_rounds();
    EXPECT_EQ(subscriber->take(), (calls{"50050 start_session 7 1 500"}));
    EXPECT_EQ(rounds->take(), (calls{"50050 start_interval 7 500"}));
    advance_to(50'051);
    EXPECT_EQ(rounds->take(), (calls{"50051 start_interval 7 500", "50051 hint_interval 7 500"}));
}

} // namespace
} // namespace ozu::test
