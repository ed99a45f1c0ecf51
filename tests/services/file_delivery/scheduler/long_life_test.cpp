// What one event costs against what the scheduler holds: files of long URIs and many windows, many files of many
// services, and the queries and notices about one of them.

#include "tests/services/file_delivery/scheduler/scheduler_fixture.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/thread_time.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <tuple>

namespace ozu::test {
namespace {

using schedules = sd_serviceDescription_database_interface::fragment_map<sd_schedule>;

/// Counts the file notices and the bytes of URI that they hand over, without keeping them.
class counting_subscriber : public FileScheduleNotificationInterface
{
public:
    void startFile(std::int32_t, const std::string& uri, const std::string&) override { count(starts, uri); }
    void stopFile(std::int32_t, const std::string& uri) override { count(stops, uri); }
    void deleteFile(std::int32_t, const std::string& uri) override { count(deletes, uri); }
    void hintFile(std::int32_t, const std::string& uri) override { count(hints, uri); }

    std::size_t starts = 0, stops = 0, deletes = 0, hints = 0;
    std::size_t bytes = 0;

private:
    void count(std::size_t& kind, const std::string& uri)
    {
        ++kind;
        bytes += uri.size();
    }
};

/// `count` windows of `length` seconds, one after another from `first`.
std::list<ParsedDeliveryInfo> windows(std::size_t count, std::uint64_t first, std::uint64_t length = 10)
{
    std::list<ParsedDeliveryInfo> made;
    for (std::size_t n = 0; n < count; ++n)
        made.push_back({first + n * length, first + n * length + length - 1});
    return made;
}

/// Windows that all run now, each starting a second after the one before, so that each starts as its own file.
std::list<ParsedDeliveryInfo> running_windows(std::size_t count)
{
    std::list<ParsedDeliveryInfo> made;
    for (std::size_t n = 0; n < count; ++n)
        made.push_back({400 - n % 300, 5000 + n});
    return made;
}

/// Services 100 to 103, each of a session ahead that sends a quarter of `files`, a window each, one after another.
void add_files_ahead(schedules& input, std::size_t files)
{
    for (std::size_t service_id = 100; service_id < 104; ++service_id) {
        service_schedule one{{session(1000, 100000, 1)}};
        for (std::size_t n = 0; n < files / 4; ++n)
            one.files.push_back(file(csw::base::concat("f", n), windows(1, 2000 + n)));
        input[static_cast<std::int32_t>(service_id)] = schedule_of({one});
    }
}

/// The processor time of this thread that `run` takes.
double seconds_of(const std::function<void()>& run)
{
    const double began = test::thread_processor_seconds();
    run();
    return test::thread_processor_seconds() - began;
}

/// Records the seconds that `seconds_with`, a round on a state of its own, gives beside `files` and four times as
/// many, and expects the second to cost hardly more: a walk of what is held would cost four times as much. The
/// cheapest of three rounds of each, timed in turns, at one of three tries.
void expect_alike_after_two_doublings(std::size_t files, const std::function<double(std::size_t)>& seconds_with)
{
    const test::compared_costs costs = test::costs_within(
        2.25, 0.01, [&] { return seconds_with(files); }, [&] { return seconds_with(4 * files); });
    testing::Test::RecordProperty(csw::base::concat("seconds_at_", files, "_files"), std::to_string(costs.smaller));
    testing::Test::RecordProperty(csw::base::concat("seconds_at_", 4 * files, "_files"), std::to_string(costs.larger));
    EXPECT_TRUE(costs.within) << costs << ", beside " << 4 * files << " and " << files;
}

/// Records the seconds that `seconds_with` gives beside `count` of what it names and ten times as many, and expects
/// the second to cost at most 2.5 times the first, plus `floor_seconds`: a walk of what is held would cost ten times.
/// The cheapest of three rounds of each, timed in turns, at one of three tries.
void expect_alike_beside_ten_times(const char* what, std::size_t count, double floor_seconds,
                                   const std::function<double(std::size_t)>& seconds_with)
{
    const test::compared_costs costs = test::costs_within(
        2.5, floor_seconds, [&] { return seconds_with(count); }, [&] { return seconds_with(10 * count); });
    testing::Test::RecordProperty(csw::base::concat("seconds_beside_", count, "_", what),
                                  std::to_string(costs.smaller));
    testing::Test::RecordProperty(csw::base::concat("seconds_beside_", 10 * count, "_", what),
                                  std::to_string(costs.larger));
    EXPECT_TRUE(costs.within) << costs << ", beside " << 10 * count << " " << what << " against " << count;
}

class long_life : public scheduler_fixture
{
protected:
    /// A scheduler of its own, initialised, whose file notices `counted` counts.
    std::unique_ptr<FileSessionScheduler> counted_scheduler(const std::shared_ptr<counting_subscriber>& counted)
    {
        auto made = std::make_unique<FileSessionScheduler>(&manager, loop, &reports);
        made->registerForAllFileUpdates(counted);
        made->init();
        loop->run();
        return made;
    }

    /// One round on a scheduler of its own: a schedule that runs already, and then the same once more, which meets
    /// its files running, and `then`.
    double rebuild_seconds(const schedules& input, const std::function<void(FileSessionScheduler&)>& then)
    {
        FileSessionScheduler fresh{&manager, loop, &reports};
        fresh.registerForAllFileUpdates(std::make_shared<counting_subscriber>());
        fresh.init();
        loop->run();
        fresh.processScheduleFragment(input);
        return seconds_of([&] {
            fresh.processScheduleFragment(input);
            then(fresh);
        });
    }
};

TEST_F(long_life, rebuild_a_file_of_a_long_uri_and_many_windows_at_the_cost_of_its_bytes)
{
    // One file of a 2 MB URI and 2,000 windows running, beside as many files of 1 kB URIs with a window each:
    // comparing the URI once a window costs 4 GB of comparisons a pass of the timeline.
    const capturing_log quiet(log_tag::ozu_fss, csw::logging::level::none);
    constexpr std::size_t count = 2000;
    const std::string long_uri = std::string(2'000'000, 'u') + "/a.txt";
    const schedules hostile = {
        {service, schedule_of({{{session(300, 6000)}, {file(long_uri, running_windows(count))}}})}};
    service_schedule plain{{session(300, 6000)}};
    for (std::size_t n = 0; n < count; ++n)
        plain.files.push_back(file(std::string(1000, 'p') + std::to_string(n), running_windows(1)));
    const schedules ordinary = {{service, schedule_of({plain})}};

    // The queries that walk the timeline, or look a file up, are asked too.
    const auto ask = [&](const std::string& uri) {
        return [uri](FileSessionScheduler& scheduler) {
            ServiceInfoMap services;
            scheduler.getServiceInfo(services);
            EXPECT_EQ(services[service].fileUriSet.size() == 1, uri.size() > 1'000'000);
            // Each window has started.
            EXPECT_FALSE(scheduler.isFutureTransmissionScheduledForFile(service, uri));
            EXPECT_EQ(scheduler.getNextFileStartTime(service, uri), 0U);
        };
    };
    // In proportion to its bytes a few times the plain schedule at most; once a window, hundreds of times. The
    // cheapest of three rounds of each, timed in turns, at one of three tries.
    const test::compared_costs costs = test::costs_within(
        5, 0.05, [&] { return rebuild_seconds(ordinary, ask(plain.files.back()->fileUri)); },
        [&] { return rebuild_seconds(hostile, ask(long_uri)); });
    RecordProperty("plain_seconds", std::to_string(costs.smaller));
    RecordProperty("hostile_seconds", std::to_string(costs.larger));
    EXPECT_TRUE(costs.within) << costs << ", hostile against plain";
}

TEST_F(long_life, rebuild_a_schedule_again_in_the_records_of_the_last_timeline)
{
    // A new version of a schedule of many windows makes its timeline in the records and nodes of the last one, rather
    // than free them all and ask the allocator for as many again; the record of what runs stays what it was.
    const capturing_log quiet(log_tag::ozu_fss, csw::logging::level::none);
    constexpr std::size_t count = 2000;
    const auto now = static_cast<std::uint64_t>(clock.now().seconds);
    std::list<ParsedDeliveryInfo> listed = windows(count, now + 100);
    listed.push_front({now - 10, now + 50});
    const schedules input = {{service, schedule_of({{{session(300, now + 90000)}, {file("a.txt", listed)}}})}};
    const auto counted = std::make_shared<counting_subscriber>();
    const auto scheduler = counted_scheduler(counted);
    scheduler->processScheduleFragment(input);
    ASSERT_EQ(counted->starts, 1U);

    const std::size_t before = test::allocations();
    scheduler->processScheduleFragment(input);
    const std::size_t made = test::allocations() - before;
    RecordProperty("allocations", std::to_string(made));
    // A window is three events, each a record and a node when made anew; beside them, its two times are indexed.
    EXPECT_LT(made, 3 * count);

    EXPECT_EQ(counted->starts, 1U) << "what runs is not started again";
    advance_to(static_cast<std::int64_t>(now + 50));
    EXPECT_EQ(counted->stops, 1U);
    EXPECT_TRUE(scheduler->isFutureTransmissionScheduledForFile(service, "a.txt"));
    advance_to(static_cast<std::int64_t>(now + 100));
    EXPECT_EQ(counted->starts, 2U);
    scheduler->shutdown();
}

TEST_F(long_life, hold_no_more_after_many_rebuilds_of_the_same_schedules_than_after_one)
{
    // Service 1 has many sessions, the others one each, all of them before service 1's first: each rebuild gathers
    // its services in the order of their first events, not of their ids. The room of service 1's times does not
    // pass to another service's entry at each rebuild: the same schedules rebuilt again hold what they held.
    constexpr std::size_t sessions = 1000;
    constexpr std::int32_t others = 30;
    service_schedule many;
    for (std::uint32_t n = 0; n < sessions; ++n)
        many.sessions.push_back(session(5000 + 10 * n, 5005 + 10 * n, n));
    schedules input{{1, schedule_of({many})}};
    for (std::int32_t id = 10; id < 10 + others; ++id)
        input[id] = schedule_of({{{session(1000 + static_cast<std::uint64_t>(id), 2000)}}});
    FileSessionScheduler fresh{&manager, loop, &reports};
    fresh.init();
    // The timer manager's loop takes each rebuild's arming and stop of the timer, which would otherwise wait there.
    const auto rebuild = [&] {
        fresh.processScheduleFragment(input);
        loop->run();
        clock.timer_loop()->run();
    };
    rebuild();
    rebuild();
    const std::size_t held = test::bytes_in_use();
    for (std::int32_t n = 0; n < others; ++n)
        rebuild();
    const std::size_t after = test::bytes_in_use();
    const std::size_t grown = after > held ? after - held : 0;
    RecordProperty("bytes_grown", std::to_string(grown));
    // Less than one list of service 1's times.
    EXPECT_LT(grown, sessions * sizeof(std::uint64_t));
    FSSServiceInfo info;
    ASSERT_TRUE(fresh.getServiceInfoOf(1, info));
    EXPECT_EQ(std::tie(info.startTime, info.stopTime), std::tuple(5000U, 5005U));
    EXPECT_EQ(fresh.getNextFileStartTime(1, "any"), 5000U);
    fresh.shutdown();
}

TEST_F(long_life, hold_no_more_of_files_that_each_rebuild_names_anew_than_of_those_named)
{
    // Each announcement names the files of a service by new URIs, one of them running: a whole rebuild keeps the
    // texts of what it names again and of what runs, and lets go of the files that neither names any more.
    constexpr std::size_t rounds = 40;
    constexpr std::size_t files = 8;
    const std::string long_part(2000, 'u');
    FileSessionScheduler fresh{&manager, loop, &reports};
    fresh.registerForAllFileUpdates(std::make_shared<counting_subscriber>());
    fresh.init();
    loop->run();
    const auto round = [&](std::size_t n) {
        service_schedule one{{session(400, 100000)}};
        one.files.push_back(file(csw::base::concat("running-", n, long_part), {{450, 90000}}));
        for (std::size_t k = 0; k < files; ++k)
            one.files.push_back(file(csw::base::concat("next-", n, '-', k, long_part), windows(2, 2000 + 100 * k)));
        fresh.processScheduleFragment({{service, schedule_of({one})}});
        loop->run();
        clock.timer_loop()->run();
        packets.clear(); // the diagnostic channel's record of each round
    };
    std::size_t n = 0;
    for (; n < 4; ++n)
        round(n);
    const std::size_t held = test::bytes_in_use();
    for (; n < 4 + rounds; ++n)
        round(n);
    const std::size_t after = test::bytes_in_use();
    const std::size_t grown = after > held ? after - held : 0;
    RecordProperty("bytes_grown", std::to_string(grown));
    // Less than the URIs of one round.
    EXPECT_LT(grown, files * long_part.size());
    EXPECT_FALSE(fresh.isFutureTransmissionScheduledForFile(service, csw::base::concat("next-0-0", long_part)));
    EXPECT_TRUE(
        fresh.isFutureTransmissionScheduledForFile(service, csw::base::concat("next-", n - 1, "-0", long_part)));
    fresh.shutdown();
}

TEST_F(long_life, hold_no_more_of_services_that_came_and_went_than_of_those_held)
{
    // Each announcement brings a service of a new handle and drops the one before, by a notice that names them or one
    // that names none; a file delivery manager asks what changed and the next start of each. What is kept of the gone
    // ones ends once the starts given of them have come, or once they are many more than those held where the starts
    // lie far ahead, so it holds what a few services hold, however many went.
    constexpr std::size_t rounds = 300;
    struct round_kind
    {
        bool named;
        std::uint64_t lead; ///< of the start given of each service
    };
    for (const auto [named, lead] : {round_kind{false, 5}, round_kind{true, 5}, round_kind{false, 100000}}) {
        SCOPED_TRACE(testing::Message() << "named " << named << ", lead " << lead);
        FileSessionScheduler fresh{&manager, loop, &reports};
        fresh.init();
        std::vector<std::uint32_t> none;
        std::uint64_t stamp = fresh.nextStartsChangedSince(std::numeric_limits<std::uint64_t>::max(), none);
        const auto round = [&](std::int32_t id) {
            const auto now = static_cast<std::uint64_t>(clock.now().seconds);
            const schedules input{{id, schedule_of({{{session(now + lead, now + lead + 3)}}})}};
            if (named)
                fresh.processScheduleFragmentOf({id - 1, id}, input);
            else
                fresh.processScheduleFragment(input);
            loop->run();
            clock.timer_loop()->run();
            std::vector<std::uint32_t> changed;
            stamp = fresh.nextStartsChangedSince(stamp, changed);
            EXPECT_EQ(fresh.getNextFileStartTime(static_cast<std::uint32_t>(id), "any"), now + lead);
            advance_to(static_cast<std::int64_t>(now + 10));
            packets.clear(); // the diagnostic channel's record of each round
        };
        std::int32_t id = named ? 100000 : 1000;
        for (std::size_t n = 0; n < rounds; ++n)
            round(id++);
        const std::size_t held = test::bytes_in_use();
        for (std::size_t n = 0; n < rounds; ++n)
            round(id++);
        const std::size_t after = test::bytes_in_use();
        const std::size_t grown = after > held ? after - held : 0;
        RecordProperty(csw::base::concat("bytes_grown", named ? "_named" : "", lead > 5 ? "_far_ahead" : ""),
                       std::to_string(grown));
        // Less than a byte a service that went.
        EXPECT_LT(grown, rounds);
        fresh.shutdown();
    }
}

TEST_F(long_life, hold_no_more_once_many_services_have_gone_than_ever_holding_those_left)
{
    // Many services, rebuilt again as a file delivery manager asks what changed between, give way to one: the
    // scheduler then holds about what one that only ever held that service holds, not the room of their stamps.
    constexpr std::size_t many = 5000;
    const auto bytes_held_after = [&](std::size_t services) {
        const std::size_t before = test::bytes_in_use();
        FileSessionScheduler fresh{&manager, loop, &reports};
        fresh.init();
        std::vector<std::uint32_t> changed;
        {
            schedules input;
            for (std::size_t n = 1; n <= services; ++n)
                input[static_cast<std::int32_t>(n)] = schedule_of({{{session(1000 + n, 1010 + n)}}});
            for (int round = 0; round < 3; ++round) {
                fresh.processScheduleFragment(input);
                fresh.nextStartsChangedSince(std::numeric_limits<std::uint64_t>::max(), changed);
            }
        }
        fresh.processScheduleFragment({{1, schedule_of({{{session(900, 910)}}})}});
        fresh.nextStartsChangedSince(std::numeric_limits<std::uint64_t>::max(), changed);
        loop->run();
        clock.timer_loop()->run();
        const std::size_t held = test::bytes_in_use() - before;
        fresh.shutdown();
        loop->run();
        clock.timer_loop()->run();
        return held;
    };
    const std::size_t alone = bytes_held_after(1);
    const std::size_t after_many = bytes_held_after(many);
    RecordProperty("bytes_held_alone", std::to_string(alone));
    RecordProperty("bytes_held_after_many", std::to_string(after_many));
    // Less than a byte a service that went.
    EXPECT_LT(after_many, alone + many);
}

TEST_F(long_life, answer_a_notice_and_what_changed_beside_many_gone_services_at_the_cost_of_one)
{
    // Services given a start far ahead go beside one held; a notice naming the held service and a file delivery
    // manager's questions after it cost that service, beside ten times as many gone.
    const capturing_log quiet(log_tag::ozu_fss, csw::logging::level::none);
    constexpr std::size_t notices = 400;
    const auto seconds_with = [&](std::size_t gone) {
        FileSessionScheduler fresh{&manager, loop, &reports};
        fresh.init();
        std::vector<std::uint32_t> changed;
        std::uint64_t stamp = 0;
        {
            schedules input;
            for (std::size_t n = 1; n <= gone + 1; ++n)
                input[static_cast<std::int32_t>(n)] = schedule_of({{{session(100000 + n, 100010 + n)}}});
            fresh.processScheduleFragment(input);
            stamp = fresh.nextStartsChangedSince(std::numeric_limits<std::uint64_t>::max(), changed);
            for (std::size_t n = 1; n <= gone + 1; ++n)
                fresh.getNextFileStartTime(static_cast<std::uint32_t>(n), "a");
        }
        fresh.processScheduleFragment({{1, schedule_of({{{session(90000, 90010)}}})}});
        changed.clear();
        stamp = fresh.nextStartsChangedSince(stamp, changed);
        // Far more gone than held are not kept: the caller is told to ask every start again.
        EXPECT_EQ(changed, std::vector{FileSessionSchedulerInterface::all_services});
        const double seconds = seconds_of([&] {
            for (std::size_t n = 0; n < notices; ++n) {
                fresh.processScheduleFragmentOf({1}, {{1, schedule_of({{{session(90000 + n, 90010 + n)}}})}});
                changed.clear();
                stamp = fresh.nextStartsChangedSince(stamp, changed);
                EXPECT_EQ(fresh.getNextFileStartTime(1, "a"), 90000 + n);
            }
        });
        fresh.shutdown();
        loop->run();
        clock.timer_loop()->run();
        return seconds;
    };
    expect_alike_beside_ten_times("gone", 500, 0.005, seconds_with);
}

TEST_F(long_life, cancel_a_file_of_many_windows_once_and_stop_what_runs_of_it)
{
    // A 1 MB URI with windows of which three run: each that runs is stopped, and the file is cancelled once, however
    // many windows the schedule lists, up to more than a service's share of events.
    const std::string uri = std::string(1'000'000, 'c') + "/a.txt";
    for (const std::size_t count : {10, 1000, 30000}) {
        SCOPED_TRACE(count);
        const auto counted = std::make_shared<counting_subscriber>();
        const auto scheduler = counted_scheduler(counted);
        FileSessionScheduler& fresh = *scheduler;
        const std::uint64_t now = static_cast<std::uint64_t>(clock.now().seconds);
        std::list<ParsedDeliveryInfo> listed = windows(count, now + 5000);
        for (const std::uint64_t start : {now + 30, now + 20, now + 10})
            listed.push_front({start, now + 4000});
        fresh.processScheduleFragment({{service, schedule_of({{{session(300, now + 90000)}, {file(uri, listed)}}})}});
        advance_to(static_cast<std::int64_t>(now + 30)); // each of the three starts on its own
        EXPECT_EQ(counted->starts, 3U);
        fresh.processScheduleFragment(
            {{service, schedule_of({{{session(300, now + 90000)}, {file(uri, listed, /*cancelled=*/true)}}})}});
        EXPECT_EQ(counted->stops, 3U);
        EXPECT_EQ(counted->deletes, 1U);
        EXPECT_EQ(counted->bytes, (counted->hints + 7) * uri.size()) << "hints, three starts and stops, one cancel";
        fresh.shutdown();
    }
}

TEST_F(long_life, fire_each_timer_and_reset_a_carousel_without_a_walk_of_the_timeline_even_with_debug_lines_on)
{
    // Files that start one a second, far more than fire: each expiry costs what it fires, not a line an event held; and
    // so does a reset of a carousel far ahead.
    const capturing_log debug(log_tag::ozu_fss, csw::logging::level::debug);
    constexpr std::uint32_t carousels = service + 1;
    database->download_services = {carousels};
    database->ids[carousels] = "carousels";
    const auto counted = std::make_shared<counting_subscriber>();
    const auto scheduler = counted_scheduler(counted);
    FileSessionScheduler& fresh = *scheduler;
    // Started, so that it knows its services from the database; what it rebuilds then is empty.
    fresh.start({});
    loop->run();
    const std::size_t started = debug.count("Dump Event List");
    const std::uint64_t now = static_cast<std::uint64_t>(clock.now().seconds);
    service_schedule one{{session(300, now + 100000)}};
    for (std::uint64_t n = 0; n < 500; ++n)
        one.files.push_back(file(csw::base::concat("f", n), windows(1, now + 10 + n)));
    fresh.processScheduleFragment(
        {{service, schedule_of({one})}, {carousels, schedule_of({{{carousel(now + 200000, now + 206000, 100)}}})}});
    EXPECT_EQ(debug.count("Dump Event List"), started + 1) << "the rebuild dumps its timeline";
    const std::size_t dumped = debug.count("\tIntervalInSeconds:");
    EXPECT_GT(dumped, 1000U);
    for (std::int64_t second = 1; second <= 20; ++second)
        advance_to(static_cast<std::int64_t>(now + 10) + second);
    EXPECT_EQ(counted->starts, 21U);
    EXPECT_EQ(debug.count("Dump Event List"), started + 1);
    EXPECT_EQ(debug.count("\tIntervalInSeconds:"), dumped) << "a timer's expiry dumped the timeline";
    fresh.resetCarouselIntervals(carousels, 0);
    EXPECT_EQ(debug.count("is not an FD service"), 0U);
    EXPECT_EQ(debug.count("Dump Event List"), started + 1) << "a carousel's reset dumped the timeline";
    EXPECT_EQ(debug.count("\tIntervalInSeconds:"), dumped);
    fresh.shutdown();
}

TEST_F(long_life, answer_a_files_next_start_in_a_look_up_of_what_is_held)
{
    // Services of many files ahead each, with carousels and sessions that bring their files without notices: one
    // query costs a look-up whatever the timeline holds.
    const capturing_log quiet(log_tag::ozu_fss, csw::logging::level::none);
    constexpr std::size_t asked = 2000;
    const auto seconds_with = [&](std::size_t files) {
        schedules input;
        add_files_ahead(input, files);
        FileSessionScheduler fresh{&manager, loop, &reports};
        fresh.init();
        fresh.processScheduleFragment(input);
        return seconds_of([&] {
            for (std::size_t n = 0; n < asked; ++n)
                EXPECT_EQ(fresh.getNextFileStartTime(100 + n % 4, csw::base::concat("f", n % (files / 4))),
                          2000 + n % (files / 4));
        });
    };
    // Two doublings: a walk of the timeline costs four times as much, a look-up hardly more.
    expect_alike_after_two_doublings(2000, seconds_with);
}

TEST_F(long_life, build_again_one_services_part_of_the_timeline_on_a_notice_that_names_it)
{
    // Services of a session and a file window each; notices of one service's new schedule, as its own session brings
    // it, cost what that schedule holds: beside ten times as many services, hardly more. A rebuild of every service's
    // part would cost ten times as much.
    const capturing_log quiet(log_tag::ozu_fss, csw::logging::level::none);
    constexpr std::size_t notices = 50;
    const auto one_service = [](std::size_t n, std::uint64_t window) {
        return schedule_of({{{session(1000, 100000)}, {file(csw::base::concat("f", n), windows(1, window))}}});
    };
    const auto seconds_with = [&](std::size_t services) {
        {
            const auto held = database->lock();
            database->schedules.clear();
            for (std::size_t n = 1; n <= services; ++n)
                database->schedules[static_cast<std::int32_t>(n)] = one_service(n, 2000 + n);
        }
        FileSessionScheduler fresh{&manager, loop, &reports};
        fresh.init();
        fresh.start({});
        const double seconds = seconds_of([&] {
            for (std::size_t i = 0; i < notices; ++i) {
                const auto id = static_cast<std::int32_t>(1 + i * services / notices);
                {
                    const auto held = database->lock();
                    database->schedules[id] = one_service(static_cast<std::size_t>(id), 3001);
                }
                sd->notify(sd_notice(MONITOR_SCHEDULE_UPDATE,
                                     std::make_shared<const sd_notice::service_set>(sd_notice::service_set{id})));
            }
        });
        EXPECT_EQ(fresh.getNextFileStartTime(1, "f1"), 3001U);
        fresh.shutdown();
        return seconds;
    };
    expect_alike_beside_ten_times("services", 300, 0.01, seconds_with);
}

TEST_F(long_life, tell_one_services_windows_at_the_cost_of_its_own_events)
{
    // One service of one file ahead, beside four services of many file windows ahead: the query of that one service,
    // which the service manager asks on each notice that names it, costs that service's events alone.
    const capturing_log quiet(log_tag::ozu_fss, csw::logging::level::none);
    constexpr std::size_t asked = 200;
    const auto seconds_with = [&](std::size_t files) {
        schedules input{{service, schedule_of({{{session(1000, 100000)}, {file("mine", windows(1, 1500))}}})}};
        add_files_ahead(input, files);
        FileSessionScheduler fresh{&manager, loop, &reports};
        fresh.init();
        fresh.processScheduleFragment(input);
        const double seconds = seconds_of([&] {
            for (std::size_t n = 0; n < asked; ++n) {
                FSSServiceInfo info;
                EXPECT_TRUE(fresh.getServiceInfoOf(service, info));
                EXPECT_EQ(std::tie(info.startTime, info.stopTime), std::tuple(1000U, 100000U));
                EXPECT_EQ(info.fileUriSet, std::set<std::string>{"mine"});
            }
        });
        fresh.shutdown();
        return seconds;
    };
    // Two doublings: a walk of the timeline costs four times as much, the service's own events the same.
    expect_alike_after_two_doublings(4000, seconds_with);
}

TEST_F(long_life, reset_a_carousels_rounds_at_the_cost_of_its_own_rounds)
{
    // A carousel of 50 rounds beside services of many file windows ahead: a reset takes out and puts in the rounds of
    // its occurrence, whatever else the timeline holds.
    const capturing_log quiet(log_tag::ozu_fss, csw::logging::level::none);
    database->download_services = {service};
    const auto seconds_with = [&](std::size_t files) {
        schedules input{{service, schedule_of({{{carousel(1000, 6000, 100)}}})}};
        add_files_ahead(input, files);
        {
            const auto held = database->lock();
            database->schedules = input;
        }
        FileSessionScheduler fresh{&manager, loop, &reports};
        fresh.init();
        fresh.start({});
        const double seconds = seconds_of([&] {
            for (int reset = 0; reset < 100; ++reset)
                fresh.resetCarouselIntervals(service, 0);
        });
        EXPECT_EQ(fresh.getNextFileStartTime(service, "any"), 1000U);
        fresh.shutdown();
        return seconds;
    };
    // Two doublings: a sort and a walk of the timeline cost four times as much, the occurrence's rounds the same.
    expect_alike_after_two_doublings(2000, seconds_with);
}

TEST_F(long_life, give_the_next_start_of_a_file_from_every_kind_of_event_that_brings_it)
{
    params.setSupressReceptionTime(5);
    database->download_services = {8};
    database->schedules[service] = schedule_of({{{session(600, 700, 1)}, {file("a.txt", {{650, 660}, {900, 950}})}}});
    database->schedules[8] = schedule_of({{{carousel(1000, 1300, 100, 2)}}});
    database->schedules[9] = schedule_of({{{session(800, 900, 3), session(1200, 1300, 4)}}});
    start();
    const struct
    {
        std::int64_t time;
        std::uint32_t service;
        const char* uri;
        std::uint64_t next;
    } cases[] = {
        // in the order of time, which only moves on
        {500, service, "a.txt", 645}, // the hint before the window's start
        {500, service, "b.txt", 0},   // a file that the service does not send
        {500, 8, "any.txt", 1000},    // a carousel's first interval
        {500, 9, "any.txt", 800},     // a session whose files come without notices
        {647, service, "a.txt", 650}, // the start once the hint has passed
        {700, service, "a.txt", 895}, // the next window's hint
        {800, 9, "any.txt", 800},     // a session counts while it is due
        {801, 9, "any.txt", 1200},    // and then the next
        {951, service, "a.txt", 0},   // no window left
        {1001, 8, "any.txt", 1095},   // the carousel's next hint
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.time);
        advance_to(row.time);
        EXPECT_EQ(scheduler.getNextFileStartTime(row.service, row.uri), row.next);
    }
}

} // namespace
} // namespace ozu::test
