/*
 * Checks one rule: after a refresh, the starts that scheduled_starts hands out are those the
 * scheduler answers when asked path by path. Schedules go into the database, reach the scheduler
 * through notices and the loop, and from there reach the starts through add and refresh. Two tests
 * make seeded random changes and compare whole multisets; the other two follow fixed cases of
 * paths removed, services gone and a clock set back. The tests keep their own list of the paths
 * they added, since a walk of the starts gives a time and a service but no path.
 */
#include "services/file_delivery/manager/scheduled_starts.h"
#include "tests/services/file_delivery/scheduler/scheduler_fixture.h"
#include "tests/support/foundation/capturing_log.h"

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace ozu::test {
namespace {

using scheduled_starts_test = scheduler_fixture;

/// A random schedule from `from` on: sessions, some whose files come without notices, and files of a few windows.
csw::base::shared_ptr<sd_schedule> random_schedule(std::mt19937& random, std::uint64_t from, bool carousels)
{
    // The end is exclusive: with `from` 500 and a span of 400, a start falls between 500 and 899.
    // Starts are drawn independently, so sessions and windows may overlap and come in any order.
    const auto at = [&](std::uint64_t span) { return from + random() % span; };
    service_schedule record;
    // The bound is drawn anew before each turn: the first turn runs whatever is drawn, the second
    // in two draws of three, the third in one of three, and a fourth cannot, since 1 + 2 is below
    // 4.
    for (std::uint32_t index = 1; index <= 1 + random() % 3; ++index) {
        const std::uint64_t start = at(400);
        record.sessions.push_back(carousels ? carousel(start, start + 200 + random() % 200, 30 + random() % 60, index)
                                            : session(start, start + 50 + random() % 300, index));
    }
    for (const char* uri : {"a.txt", "b.txt"}) {
        // About one time in three the file is left out, so paths are also asked of a schedule that
        // does not name them.
        if (random() % 3 == 0)
            continue;
        std::list<ParsedDeliveryInfo> windows;
        for (int window = 0; window < 1 + static_cast<int>(random() % 3); ++window) {
            const std::uint64_t start = at(400);
            windows.push_back({start, start + 5 + random() % 30});
        }
        record.files.push_back(file(uri, std::move(windows), random() % 5 == 0));
    }
    return schedule_of({record});
}

TEST_F(scheduled_starts_test, each_start_is_what_the_scheduler_answers_through_rebuilds_resets_and_time)
{
    const capturing_log quiet(log_tag::ozu_fss, csw::logging::level::none);
    std::mt19937 random(45);
    params.setAdvanceWakeupForFiles(10);
    database->download_services = {8};
    database->schedules[service] = random_schedule(random, 500, false);
    database->schedules[8] = random_schedule(random, 500, true);
    start();
    // No random schedule lists a file "news" or "any", and service 9 has no schedule until an
    // update draws one, so paths without an entry of their own are compared too.
    const std::vector<std::pair<std::uint32_t, std::string>> paths{
        {service, "a.txt"}, {service, "b.txt"}, {service, "news"}, {8, "a.txt"}, {8, "any"}, {9, "b.txt"}};
    scheduled_starts starts;
    for (const auto& [id, path] : paths)
        starts.add(&scheduler, id, path, 500);
    for (int step = 0; step < 300; ++step) {
        const auto now = static_cast<std::uint64_t>(clock.now().seconds);
        switch (random() % 5) {
        case 0:
        case 1: {
            const std::int32_t id = std::vector<std::int32_t>{service, 8, 9}[random() % 3];
            named_notices = random() % 2 == 0;
            // One draw in six passes null in place of a schedule.
            update(id, random() % 6 == 0 ? nullptr : random_schedule(random, now, id == 8));
            break;
        }
        case 2:
            scheduler.resetCarouselIntervals(8, 1 + random() % 3);
            break;
        default:
            clock.advance(std::chrono::seconds(random() % 40));
            loop->run();
            break;
        }
        const auto later = static_cast<std::uint64_t>(clock.now().seconds);
        starts.refresh(scheduler, later);
        // A multiset, because two paths of one service can share a start: both then give the same
        // pair, and a set would hide the loss of one.
        std::multiset<std::pair<std::uint64_t, std::uint32_t>> held;
        starts.each([&](std::uint64_t time, std::uint32_t id) { return held.emplace(time, id), true; });
        std::multiset<std::pair<std::uint64_t, std::uint32_t>> asked;
        for (const auto& [id, path] : paths) {
            // Zero stands for no start and is left out, so a start held at time 0 would fail the
            // comparison.
            if (const std::uint64_t time = scheduler.getNextFileStartTime(id, path))
                asked.emplace(time, id);
        }
        ASSERT_EQ(held, asked) << "step " << step << " at " << later;
    }
}

TEST_F(scheduled_starts_test, a_path_added_or_removed_is_asked_or_forgotten_and_time_gone_back_asks_again)
{
    // The session starts at 600, but the file list names only a.txt, with windows from 650 and
    // 900. The starts expected below follow those windows, and b.txt adds none.
    database->schedules[service] = schedule_of({{{session(600, 700, 1)}, {file("a.txt", {{650, 660}, {900, 950}})}}});
    start();
    scheduled_starts starts;
    const auto held = [&] {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> all;
        starts.each([&](std::uint64_t time, std::uint32_t id) { return all.emplace_back(time, id), true; });
        return all;
    };
    starts.add(&scheduler, service, "a.txt", 500);
    starts.add(&scheduler, service, "b.txt", 500);
    // With no scheduler to ask, the path is taken without a start. The later refreshes do have a
    // scheduler, and still nothing of service 8 is expected.
    starts.add(nullptr, 8, "a.txt", 500);
    using times = std::vector<std::pair<std::uint64_t, std::uint32_t>>;
    EXPECT_EQ(held(), (times{{650, service}}));
    advance_to(700);
    starts.refresh(scheduler, 700);
    EXPECT_EQ(held(), (times{{900, service}})) << "the start that came gives way to the next";
    clock.jump(std::chrono::seconds(-100));
    starts.refresh(scheduler, 600);
    // At 600 the window from 650 lies ahead again, so the 900 held until now is no longer the next
    // start.
    EXPECT_EQ(held(), (times{{scheduler.getNextFileStartTime(service, "a.txt"), service}})) << "the clock went back";
    starts.remove(service, "a.txt");
    // Refreshing at an unchanged time shows that a removed path is not asked for again.
    starts.refresh(scheduler, 600);
    EXPECT_EQ(held(), times{});
}

TEST_F(scheduled_starts_test, a_start_held_of_a_service_gone_is_let_go_however_the_scheduler_forgot_the_going)
{
    // A manager holds a start of a service that then goes; the scheduler lets the going go, because the clock was set
    // past that start and back, or because far more services went than it holds. After a refresh nothing gone is held.
    const capturing_log quiet(log_tag::ozu_fss, csw::logging::level::none);
    struct order
    {
        const char* name;
        bool clock_back;
        std::int32_t gone;
    };
    start();
    // Both orders run on one scheduler, and the second begins where the first left the clock, 200
    // seconds on, so all times are counted from `now`.
    for (const order& order : {order{"the clock set past the start and back", true, 1},
                               order{"many more gone than held, each with a start far ahead", false, 200}}) {
        SCOPED_TRACE(order.name);
        const auto now = static_cast<std::uint64_t>(clock.now().seconds);
        // The argument is how many services, from id 100 up, have a schedule afterwards: with 200
        // in the order, 200 writes ids 100 to 299 and 0 erases them all. The lock is released on
        // return, before update is called.
        const auto schedules = [&](std::int32_t gone) {
            const auto held = database->lock();
            for (std::int32_t id = 100; id < 100 + order.gone; ++id) {
                if (id < 100 + gone)
                    database->schedules[id] = schedule_of({{{session(now + 1000, now + 1100)}}});
                else
                    database->schedules.erase(id);
            }
        };
        schedules(order.gone);
        update(service, schedule_of({{{session(now + 500, now + 600)}}}));
        scheduled_starts starts;
        std::vector<std::pair<std::uint32_t, std::string>> paths{{service, "a.txt"}};
        for (std::int32_t id = 100; id < 100 + order.gone; ++id)
            paths.emplace_back(id, "a.txt");
        for (const auto& [id, path] : paths)
            starts.add(&scheduler, id, path, now);
        schedules(0);
        update(service, schedule_of({{{session(now + 500, now + 600)}}}));
        // If now is 1000, the starts held are at 1500 and 2000. The clock goes to 2500, past both,
        // where `other` asks, then back to 1200, where both lie ahead again: time alone gives no
        // reason to drop the start of the service gone.
        if (order.clock_back) {
            clock.set_system_time({static_cast<std::int64_t>(now + 1500), 0});
            scheduled_starts other; // a manager that asks while the clock is past the start
            other.add(&scheduler, service, "b.txt", now + 1500);
            other.refresh(scheduler, now + 1500);
            clock.set_system_time({static_cast<std::int64_t>(now + 200), 0});
        }
        const auto later = static_cast<std::uint64_t>(clock.now().seconds);
        starts.refresh(scheduler, later);
        std::vector<std::pair<std::uint64_t, std::uint32_t>> held;
        starts.each([&](std::uint64_t time, std::uint32_t id) { return held.emplace_back(time, id), true; });
        const std::vector<std::pair<std::uint64_t, std::uint32_t>> asked{
            {scheduler.getNextFileStartTime(service, "a.txt"), service}};
        EXPECT_EQ(held, asked);
    }
}

TEST_F(scheduled_starts_test, each_managers_starts_are_the_schedulers_while_services_come_and_go_and_the_clock_steps)
{
    // Three managers hold paths of three lasting services and of many that come and go with starts near or far ahead;
    // they ask at their own times while the clock moves on, is set back a little or far, or is set ahead and back
    // with another manager asking between. After each refresh a manager holds what the scheduler answers.
    const capturing_log quiet(log_tag::ozu_fss, csw::logging::level::none);
    for (const unsigned seed : {1U, 2U, 3U, 4U, 5U, 6U, 7U, 8U}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        constexpr std::int64_t floor = 100'000;
        clock.set_system_time({floor, 0});
        // Each seed has its own scheduler, started on an emptied database, so nothing learned
        // under the seed before carries over.
        FileSessionScheduler fresh{&manager, loop, &reports};
        {
            const auto held = database->lock();
            database->schedules.clear();
        }
        fresh.init();
        fresh.start({});
        loop->run();
        using path = std::pair<std::uint32_t, std::string>;
        // One manager: its starts, and the paths added and not yet removed. Both must change
        // together, or the comparison asks for the wrong paths.
        struct caller
        {
            scheduled_starts starts;
            std::set<path> paths;
        };
        std::vector<caller> callers(3);
        // Returns whether both sides agree instead of asserting, since a fatal gtest assertion
        // needs a function that returns void.
        const auto refresh = [&](caller& one) {
            const auto now = static_cast<std::uint64_t>(clock.now().seconds);
            one.starts.refresh(fresh, now);
            std::multiset<std::pair<std::uint64_t, std::uint32_t>> held;
            one.starts.each([&](std::uint64_t time, std::uint32_t id) { return held.emplace(time, id), true; });
            std::multiset<std::pair<std::uint64_t, std::uint32_t>> asked;
            for (const auto& [id, name] : one.paths) {
                if (const std::uint64_t time = fresh.getNextFileStartTime(id, name))
                    asked.emplace(time, id);
            }
            return held == asked;
        };
        const auto transient = [&] { return static_cast<std::int32_t>(100 + random() % 400); };
        // Changes only the database; the scheduler is told by the notice its caller sends. A start
        // lies 10 to 309 or 5000 to 104999 seconds ahead, and the lead is drawn even for a service
        // that goes.
        const auto change = [&](std::int32_t id, bool gone) {
            const auto now = static_cast<std::uint64_t>(clock.now().seconds);
            const std::uint64_t lead = random() % 2 ? 10 + random() % 300 : 5000 + random() % 100000;
            const auto held = database->lock();
            if (gone)
                database->schedules.erase(id);
            else
                database->schedules[id] = schedule_of({{{session(now + lead, now + lead + 50)}}});
        };
        for (int step = 0; step < 400; ++step) {
            const auto now = static_cast<std::int64_t>(clock.now().seconds);
            // `most` is exclusive, and a draw of 0 keeps the same second. With now at 100020 and
            // 40 drawn, 99980 is below the floor, so 100000 is taken.
            const auto back_by = [&](std::uint32_t most) {
                return std::max(floor, now - static_cast<std::int64_t>(random() % most));
            };
            // This manager is the one refreshed at the end of the step, so the others can fall
            // several changes and clock steps behind.
            caller& one = callers[random() % callers.size()];
            switch (random() % 9) {
            case 0: { // a notice of one service, which comes, changes or goes
                const std::int32_t id = random() % 4 ? transient() : static_cast<std::int32_t>(7 + random() % 3);
                change(id, random() % 3 == 0);
                named_notices = random() % 2 == 0;
                sd->notify(named_notices
                               ? sd_notice(MONITOR_SCHEDULE_UPDATE,
                                           std::make_shared<const sd_notice::service_set>(sd_notice::service_set{id}))
                               : sd_notice(MONITOR_SCHEDULE_UPDATE));
                loop->run();
                break;
            }
            case 1: { // an announcement that replaces the services that come and go by others, few or many
                // Ids are gathered under the lock and erased after its release: change locks by
                // itself, and erasing during the walk would take the element from under the
                // iterator.
                std::set<std::int32_t> present;
                {
                    const auto held = database->lock();
                    for (const auto& [id, schedule] : database->schedules)
                        if (id >= 100)
                            present.insert(id);
                }
                for (const std::int32_t id : present)
                    change(id, true);
                // The count is drawn once, 0 to 3 or 0 to 89. An id drawn twice has its schedule
                // replaced, so fewer services may come.
                for (int n = static_cast<int>(random() % (random() % 2 ? 4 : 90)); n > 0; --n)
                    change(transient(), false);
                sd->notify(MONITOR_SCHEDULE_UPDATE);
                loop->run();
                break;
            }
            case 2: { // paths added or let go, of one service or of many that come and go
                std::vector<path> named{{random() % 2 ? static_cast<std::uint32_t>(transient())
                                                      : static_cast<std::uint32_t>(7 + random() % 3),
                                         random() % 2 ? "a.txt" : "any"}};
                if (random() % 2) {
                    const auto held = database->lock();
                    for (const auto& [id, schedule] : database->schedules)
                        if (id >= 100 && random() % 2)
                            named.emplace_back(static_cast<std::uint32_t>(id), "a.txt");
                }
                // A path is removed if this manager has it and added if not. One named twice, once
                // drawn and once found in the database, ends as it began.
                for (const path& each : named) {
                    if (one.paths.count(each)) {
                        one.starts.remove(each.first, each.second);
                        one.paths.erase(each);
                    } else {
                        one.starts.add(&fresh, each.first, each.second, static_cast<std::uint64_t>(now));
                        one.paths.insert(each);
                    }
                }
                break;
            }
            case 3:
                // Unlike in the first test, the loop is not run after the clock moves, so the
                // refresh comes first.
                clock.advance(std::chrono::seconds(random() % 400));
                break;
            case 4: // set back a little
                clock.set_system_time({back_by(3), 500'000'000});
                break;
            case 5: // set back far
                clock.set_system_time({back_by(2000), 0});
                break;
            case 6: { // set ahead, another manager asks, and set back
                clock.set_system_time({now + static_cast<std::int64_t>(random() % 100000), 0});
                caller& other = callers[random() % callers.size()];
                ASSERT_TRUE(refresh(other)) << "step " << step << ", the clock set ahead";
                // Counted from the `now` read at the start of the step, so the clock ends at most
                // 49 seconds before that, not near the time set ahead.
                clock.set_system_time({back_by(50), 0});
                break;
            }
            default:
                break;
            }
            ASSERT_TRUE(refresh(one)) << "step " << step << " at " << clock.now().seconds;
        }
        // The loop runs once more while `fresh` still exists, before the next seed puts another
        // scheduler on it.
        fresh.shutdown();
        loop->run();
    }
}

} // namespace
} // namespace ozu::test
