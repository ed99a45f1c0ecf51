#include "services/file_delivery/manager/scheduled_starts.h"
#include "tests/services/file_delivery/scheduler/scheduler_fixture.h"
#include "tests/support/foundation/capturing_log.h"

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
    const auto at = [&](std::uint64_t span) { return from + random() % span; };
    service_schedule record;
    for (std::uint32_t index = 1; index <= 1 + random() % 3; ++index) {
        const std::uint64_t start = at(400);
        record.sessions.push_back(carousels ? carousel(start, start + 200 + random() % 200, 30 + random() % 60, index)
                                            : session(start, start + 50 + random() % 300, index));
    }
    for (const char* uri : {"a.txt", "b.txt"}) {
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
        std::multiset<std::pair<std::uint64_t, std::uint32_t>> held;
        starts.each([&](std::uint64_t time, std::uint32_t id) { return held.emplace(time, id), true; });
        std::multiset<std::pair<std::uint64_t, std::uint32_t>> asked;
        for (const auto& [id, path] : paths) {
            if (const std::uint64_t time = scheduler.getNextFileStartTime(id, path))
                asked.emplace(time, id);
        }
        ASSERT_EQ(held, asked) << "step " << step << " at " << later;
    }
}

TEST_F(scheduled_starts_test, a_path_added_or_removed_is_asked_or_forgotten_and_time_gone_back_asks_again)
{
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
    starts.add(nullptr, 8, "a.txt", 500);
    using times = std::vector<std::pair<std::uint64_t, std::uint32_t>>;
    EXPECT_EQ(held(), (times{{650, service}}));
    advance_to(700);
    starts.refresh(scheduler, 700);
    EXPECT_EQ(held(), (times{{900, service}})) << "the start that came gives way to the next";
    clock.jump(std::chrono::seconds(-100));
    starts.refresh(scheduler, 600);
    EXPECT_EQ(held(), (times{{scheduler.getNextFileStartTime(service, "a.txt"), service}})) << "the clock went back";
    starts.remove(service, "a.txt");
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
    for (const order& order : {order{"the clock set past the start and back", true, 1},
                               order{"many more gone than held, each with a start far ahead", false, 200}}) {
        SCOPED_TRACE(order.name);
        const auto now = static_cast<std::uint64_t>(clock.now().seconds);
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

} // namespace
} // namespace ozu::test
