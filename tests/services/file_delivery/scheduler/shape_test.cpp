// What a rebuild costs by the shape of the schedules: in proportion to their records, whatever names what.

#include "tests/services/file_delivery/scheduler/scheduler_fixture.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/thread_time.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <tuple>
#include <utility>

namespace ozu::test {
namespace {

using schedules = sd_serviceDescription_database_interface::fragment_map<sd_schedule>;

constexpr std::size_t records = 8000;

/// Services of a session ahead each, with a file in it: what the hostile shapes are weighed against.
schedules plain()
{
    schedules made;
    for (std::size_t n = 0; n < records / 2; ++n)
        made[static_cast<std::int32_t>(n + 100)] = schedule_of(
            {{{session(5000 + n, 5100 + n, 1)}, {file(csw::base::concat("f", n), {{5010 + n, 5050 + n}})}}});
    return made;
}

/// One service of many sessions ahead, and as many overrides, which move (or cancel) them.
schedules overriding(bool cancel)
{
    service_schedule one{{}};
    for (std::uint32_t n = 0; n < records / 2; ++n) {
        one.sessions.push_back(session(5000 + n * 100, 5050 + n * 100, n));
        one.overrides.push_back(cancel ? override_of(n, true) : override_of(n, false, 90000 + n, 90010 + n));
    }
    return {{100, schedule_of({one})}};
}

/// Many services whose sessions and files run now: all of them start at once.
schedules running(bool one_uri)
{
    schedules made;
    for (std::size_t n = 0; n < records / 2; ++n)
        made[static_cast<std::int32_t>(n + 100)] =
            schedule_of({{{session(400, 5000, 1)},
                          {file(one_uri ? std::string("one") : csw::base::concat("f", n), {{450, 4000}})}}});
    return made;
}

/// One service with as many files running now as its share of events holds, each under a URI of its own.
schedules files_of_one_service()
{
    service_schedule one{{session(400, 5000, 1)}};
    for (std::size_t n = 0; n < records; ++n)
        one.files.push_back(file(csw::base::concat("f", n), {{450, 4000}}));
    return {{100, schedule_of({one})}};
}

class shapes : public scheduler_fixture
{
protected:
    /// The seconds of a rebuild of `input` on a scheduler of its own, for which `subscribe` registers before its start,
    /// and those of what `then` does with it next.
    template <typename Subscribe, typename Then>
    std::pair<double, double> rebuild_then(const schedules& input, Subscribe&& subscribe, Then&& then)
    {
        FileSessionScheduler fresh{&manager, loop, &reports};
        subscribe(fresh);
        fresh.init();
        const double began = thread_processor_seconds();
        fresh.processScheduleFragment(input);
        const double rebuild = thread_processor_seconds() - began;
        const double next = thread_processor_seconds();
        then(fresh);
        return {rebuild, thread_processor_seconds() - next};
    }

    /// The seconds of a rebuild of `input` on a scheduler of its own, for which `subscribe` registers before its start.
    template <typename Subscribe>
    double rebuild_seconds(const schedules& input, Subscribe&& subscribe)
    {
        return rebuild_then(input, subscribe, [](FileSessionScheduler&) {}).first;
    }
};

struct shape
{
    const char* name;
    std::function<schedules()> make;
};

TEST_F(shapes, cost_no_more_than_plain_schedules_of_as_many_records)
{
    scheduler.init();
    // One round on a scheduler of its own.
    const auto seconds_of = [&](const schedules& input) {
        const double seconds = rebuild_seconds(input, [&](FileSessionScheduler& fresh) {
            fresh.registerForAllSessionUpdates(subscriber);
            fresh.registerForAllFileUpdates(subscriber);
        });
        subscriber->take();
        return seconds;
    };
    const schedules ordinary = plain();
    for (const shape& hostile : {shape{"moving overrides", [] { return overriding(false); }},
                                 shape{"cancelling overrides", [] { return overriding(true); }},
                                 shape{"running files", [] { return running(false); }},
                                 shape{"running files of one URI", [] { return running(true); }},
                                 shape{"files of one service", files_of_one_service}}) {
        SCOPED_TRACE(hostile.name);
        const schedules input = hostile.make();
        // A quadratic shape costs hundreds of times the plain one here; one in proportion, a few times at most. The
        // cheapest of three rounds of each, timed in turns, at one of three tries.
        const test::compared_costs costs = test::costs_within(
            10, 0.05, [&] { return seconds_of(ordinary); }, [&] { return seconds_of(input); });
        EXPECT_TRUE(costs.within) << costs << ", hostile against plain";
    }
}

TEST_F(shapes, tell_each_due_event_to_its_own_services_subscribers_in_a_look_up)
{
    // Every service has subscribers of its own, as the file delivery managers register them, and every one of its
    // sessions and files is due: an event reaches its service's subscribers without a walk of all the others.
    const capturing_log quiet(log_tag::ozu_fss, csw::logging::level::none);
    scheduler.init();
    const schedules input = running(false);
    // One round on a scheduler of its own.
    const auto seconds_of = [&](bool each_service) {
        const double seconds = rebuild_seconds(input, [&](FileSessionScheduler& fresh) {
            if (each_service) {
                for (const auto& [id, schedule] : input) {
                    fresh.registerForSessionUpdates(static_cast<std::uint32_t>(id), subscriber);
                    fresh.registerForFileUpdates(static_cast<std::uint32_t>(id), subscriber);
                }
            } else {
                fresh.registerForAllSessionUpdates(subscriber);
                fresh.registerForAllFileUpdates(subscriber);
            }
        });
        EXPECT_EQ(subscriber->take().size(), records) << "a session and a file start for each service";
        return seconds;
    };
    // A walk of every subscriber for each event costs a hundred times the one subscriber for all here. The cheapest
    // of three rounds of each, timed in turns, at one of three tries.
    const test::compared_costs costs = test::costs_within(
        4, 0.05, [&] { return seconds_of(false); }, [&] { return seconds_of(true); });
    EXPECT_TRUE(costs.within) << costs << ", for each service against for all";
}

/// Whether the second of the two seconds that `round` times on a scheduler of its own stays below `ratio` times the
/// first, plus 50 ms for a busy machine: the cheapest of three rounds, at one of three tries.
template <typename Round>
compared_costs pair_within(double ratio, Round&& round)
{
    compared_costs costs;
    costs.within = holds_at_one_of(3, [&] {
        std::tie(costs.smaller, costs.larger) = least_of_pairs(3, round);
        return costs.larger < ratio * costs.smaller + 0.05;
    });
    return costs;
}

TEST_F(shapes, replay_to_a_new_subscriber_the_starts_of_its_own_service_alone)
{
    // What runs is replayed to each subscriber that registers for a service, as a file delivery manager does for
    // each service it captures: its own service's starts, found without a walk, or a copy, of every service's.
    const capturing_log quiet(log_tag::ozu_fss, csw::logging::level::none);
    const schedules input = running(false);
    // One round on a scheduler of its own: its rebuild, and the replays to its subscribers.
    const auto round = [&] {
        const auto seconds = rebuild_then(
            input, [](FileSessionScheduler&) {},
            [&](FileSessionScheduler& fresh) {
                for (const auto& [id, schedule] : input) {
                    fresh.registerForSessionUpdates(static_cast<std::uint32_t>(id), subscriber);
                    fresh.registerForFileUpdates(static_cast<std::uint32_t>(id), subscriber);
                }
                loop->run();
            });
        EXPECT_EQ(subscriber->take().size(), records) << "each told its own session and file";
        return seconds;
    };
    // A walk of every running start for each subscriber costs a hundred times the rebuild here. The cheapest of three
    // rounds, at one of three tries.
    const compared_costs costs = pair_within(4, round);
    EXPECT_TRUE(costs.within) << costs << ", its replays against a rebuild";
}

TEST_F(shapes, answer_each_service_and_file_in_a_look_up)
{
    // The database asks each service for its last session, and the gateway each file it gives up.
    const capturing_log quiet(log_tag::ozu_fss, csw::logging::level::none);
    const schedules input = plain();
    // One round on a scheduler of its own: its rebuild, and the questions about each of its services.
    const auto round = [&] {
        return rebuild_then(
            input, [](FileSessionScheduler&) {},
            [&](FileSessionScheduler& fresh) {
                for (std::size_t n = 0; n < records / 2; ++n) {
                    const auto id = static_cast<std::uint32_t>(n + 100);
                    EXPECT_EQ(fresh.getLastSessionScheduledEvent(id), 5100 + n);
                    EXPECT_TRUE(fresh.isFutureTransmissionScheduledForFile(id, csw::base::concat("f", n)));
                    EXPECT_FALSE(fresh.isFutureTransmissionScheduledForFile(id, "elsewhere"));
                }
            });
    };
    // The cheapest of three rounds, at one of three tries.
    const compared_costs costs = pair_within(10, round);
    EXPECT_TRUE(costs.within) << costs << ", its answers against a rebuild";
}

TEST_F(shapes, ask_the_database_for_every_service_once_a_rebuild)
{
    constexpr std::int32_t services = 300;
    for (std::int32_t id = 100; id < 100 + services; ++id) {
        database->schedules[id] = schedule_of({{{carousel(400, 1000, 100, 1)}}, {{session(450, 5000, 2)}}});
        database->download_services.insert(id);
        database->ids[id] = csw::base::concat("service-", id);
    }
    start();
    EXPECT_EQ(subscriber->take().size(), 0U); // its own service has no schedule
    // The start fetches the schedules once, not once a session, and each event looks up its own service's id alone.
    EXPECT_LE(database->schedule_lookups, 3U);
    EXPECT_EQ(database->id_lookups, 0U);
    // A registration for a carousel's rounds, and a reset of them, ask for no list of every service's schedules.
    const std::size_t fetched = database->schedule_lookups;
    for (std::int32_t id = 100; id < 100 + services; ++id) {
        EXPECT_NE(scheduler.registerForCarouselIntervalUpdates(static_cast<std::uint32_t>(id), subscriber), 0U);
        scheduler.resetCarouselIntervals(static_cast<std::uint32_t>(id), 1);
    }
    EXPECT_EQ(database->schedule_lookups, fetched);
}

TEST_F(shapes, write_each_error_line_of_a_rebuild_once_and_count_the_rest)
{
    // Fifty daily occurrences, which are no carousel and have no intervals; two carousels of a service that is no
    // download service; three overrides that would stop occurrences before they start.
    database->schedules[service] = schedule_of(
        {{{daily(1000, 1100, 50), carousel(2000, 2600, 60, 100), carousel(3000, 3600, 60, 101)},
          {},
          {override_of(2, false, 5000, 4000), override_of(3, false, 5000, 4000), override_of(4, false, 5000, 4000)}}});
    const capturing_log log(log_tag::ozu_fss, csw::logging::level::error);
    start();
    update(service, database->schedules[service]);

    const auto lines = log.messages();
    const auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
    const auto left_out = [&](std::size_t more, const std::string& text) {
        return count(
            csw::base::concat("[ERROR] This schedule update left out ", more, " more lines of \"", text, "\""));
    };
    // Each of the two rebuilds writes each line once, and what it left out of it.
    EXPECT_EQ(count("[ERROR] Going through session schedule for service7"), 2);
    EXPECT_EQ(left_out(2, "Going through session schedule for service"), 2);
    EXPECT_EQ(count("[ERROR] mode is true for carousel of service 7. Ignoring this carousel"), 2);
    EXPECT_EQ(left_out(49, ". Ignoring this carousel"), 2);
    EXPECT_EQ(count("[ERROR] Service 7 is not a valid FD service. Not generating carousel interval events"), 2);
    EXPECT_EQ(left_out(1, " is not a valid FD service. Not generating carousel interval events"), 2);
    EXPECT_EQ(count("[ERROR] No carousel intervals found. Not inserting any events to schedule events"), 2);
    EXPECT_EQ(left_out(51, "No carousel intervals found. Not inserting any events to schedule events"), 2);
    EXPECT_EQ(left_out(2, "; the occurrence is left out"), 2);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("Override of session") != line.npos; }),
              2);
    EXPECT_LT(lines.size(), 40U);
}

} // namespace
} // namespace ozu::test
