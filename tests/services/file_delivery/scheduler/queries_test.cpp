#include "services/file_delivery/scheduler/fss_binary_log_events.h"
#include "tests/services/file_delivery/scheduler/scheduler_fixture.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace ozu::test {
namespace {

class queries : public scheduler_fixture
{
protected:
    /// Starts a scheduler of its own with the schedules of two services: 7 from 500 to 600 and 8 from 1000 to
    /// `stop_8`, after `now`.
    void start_with_two_services(FileSessionScheduler& fresh, std::uint64_t now, std::uint64_t stop_8)
    {
        {
            const auto locked = database->lock();
            database->schedules.clear();
            database->schedules[service] = schedule_of({{{session(now + 500, now + 600)}}});
            database->schedules[8] = schedule_of({{{session(now + 1000, now + stop_8)}}});
        }
        fresh.init();
        fresh.start({});
        loop->run();
    }
};
using log_events = scheduler_fixture;

TEST_F(queries, tell_the_current_or_next_session_as_scheduled)
{
    params.setAdvanceWakeupForFiles(60);
    database->schedules[service] = schedule_of({{{session(1000, 2000), session(3000, 4000, 1)},
                                                 {file("a.txt", {{1000, 1100}}), file("b.txt", {{3000, 3100}})},
                                                 {override_of(1, false, 3100, 4000)}}});
    start();
    const auto info_at = [&](std::int64_t time) {
        advance_to(time);
        ServiceInfoMap services{{99, {}}};
        scheduler.getServiceInfo(services);
        EXPECT_EQ(services.size(), 1U);
        // The query of one service tells the same, and nothing of a service without a schedule.
        FSSServiceInfo one;
        EXPECT_TRUE(scheduler.getServiceInfoOf(service, one));
        EXPECT_EQ(std::tie(one.startTime, one.stopTime, one.fileUriSet),
                  std::tie(services[service].startTime, services[service].stopTime, services[service].fileUriSet));
        EXPECT_FALSE(scheduler.getServiceInfoOf(99, one));
        return services[service];
    };

    // The advance wake-up is no part of the session, nor of one that an override moved.
    FSSServiceInfo info = info_at(600);
    EXPECT_EQ(info.startTime, 1000U);
    EXPECT_EQ(info.stopTime, 2000U);
    EXPECT_EQ(info.fileUriSet, (std::set<std::string>{"a.txt", "b.txt"}));
    info = info_at(2500);
    EXPECT_EQ(info.startTime, 3100U);
    EXPECT_EQ(info.stopTime, 4000U);
    EXPECT_EQ(info.fileUriSet, (std::set<std::string>{"b.txt"}));
    info = info_at(4000);
    EXPECT_EQ(info.startTime, 0U);
    EXPECT_EQ(info.stopTime, 0U);
}

TEST_F(queries, see_a_file_transmission_ahead_until_it_starts)
{
    database->schedules[service] = schedule_of({{{session(400, 2000)}, {file("a.txt", {{1000, 1100}})}}});
    start();
    const std::string uri = "a.txt";
    EXPECT_TRUE(scheduler.isFutureTransmissionScheduledForFile(service, uri));
    EXPECT_FALSE(scheduler.isFutureTransmissionScheduledForFile(8, uri));
    EXPECT_FALSE(scheduler.isFutureTransmissionScheduledForFile(service, "b.txt"));
    EXPECT_EQ(scheduler.getNextFileStartTime(service, uri), 1000U);
    advance_to(999);
    EXPECT_TRUE(scheduler.isFutureTransmissionScheduledForFile(service, uri));
    advance_to(1000);
    EXPECT_FALSE(scheduler.isFutureTransmissionScheduledForFile(service, uri));
    EXPECT_EQ(scheduler.getNextFileStartTime(service, uri), 0U);
}

TEST_F(queries, see_each_window_of_a_file_that_a_schedule_lists_twice_with_two_md5s)
{
    // The later listing's MD5 is the one held of the URI; the windows of the earlier one still count for it, after a
    // rebuild of every service and after one of this service alone.
    const auto twice =
        schedule_of({{{session(400, 3000)},
                      {file("a.txt", {{2000, 2100}}, false, "m"), file("a.txt", {{1000, 1100}}, false, "n")}}});
    database->schedules[service] = twice;
    start();
    const std::string uri = "a.txt";
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "whole");
        named_notices = named;
        advance_to(500);
        update(service, twice);
        advance_to(1500);
        EXPECT_TRUE(scheduler.isFutureTransmissionScheduledForFile(service, uri));
        EXPECT_EQ(scheduler.getNextFileStartTime(service, uri), 2000U);
        FSSServiceInfo info;
        ASSERT_TRUE(scheduler.getServiceInfoOf(service, info));
        EXPECT_EQ(info.fileUriSet, std::set<std::string>{uri});
    }
}

TEST_F(queries, give_the_last_session_stop_or_the_time_now)
{
    database->schedules[service] = schedule_of({{{session(1000, 2000), session(3000, 4000, 1)}}});
    start();
    EXPECT_EQ(scheduler.getLastSessionScheduledEvent(service), 4000U);
    EXPECT_EQ(scheduler.getLastSessionScheduledEvent(8), 500U);
    advance_to(4000);
    EXPECT_EQ(scheduler.getLastSessionScheduledEvent(service), 4000U);
    advance_to(4001);
    EXPECT_EQ(scheduler.getLastSessionScheduledEvent(service), 4001U);
}

TEST_F(queries, answer_for_an_empty_timeline)
{
    scheduler.init();
    ServiceInfoMap services{{service, {}}};
    scheduler.getServiceInfo(services);
    EXPECT_TRUE(services.empty());
    EXPECT_EQ(scheduler.getNextFileStartTime(service, "a.txt"), 0U);
    EXPECT_FALSE(scheduler.isFutureTransmissionScheduledForFile(service, "a.txt"));
    EXPECT_EQ(scheduler.getLastSessionScheduledEvent(service), 500U);
}

TEST_F(queries, answer_from_the_last_rebuild_alone)
{
    // Each rebuild gathers the answers again in what the last one held: nothing of a schedule that changed or went
    // stays, whether the next rebuild holds fewer services or more.
    const auto sessions_only = schedule_of({{{session(1500, 2500)}}});
    database->ids[8] = "sport";
    database->ids[9] = "weather";
    database->schedules[service] = schedule_of({{{session(1000, 2000)}, {file("a.txt", {{1000, 1100}})}}});
    database->schedules[8] = sessions_only;
    database->schedules[9] = schedule_of({{{session(1000, 2000)}, {file("c.txt", {{1200, 1300}})}}});
    start();
    struct expected
    {
        std::int32_t id;
        std::string uri;
        bool listed;
        std::uint64_t start, stop, next_file_start;
        bool ahead;
    };
    const auto check = [&](const char* step, std::initializer_list<expected> table) {
        SCOPED_TRACE(step);
        for (const expected& row : table) {
            SCOPED_TRACE(row.id);
            FSSServiceInfo info;
            ASSERT_EQ(scheduler.getServiceInfoOf(row.id, info), row.listed);
            if (row.listed) {
                EXPECT_EQ(std::tie(info.startTime, info.stopTime), std::tie(row.start, row.stop));
            }
            EXPECT_EQ(scheduler.getNextFileStartTime(static_cast<std::uint32_t>(row.id), row.uri), row.next_file_start);
            EXPECT_EQ(scheduler.isFutureTransmissionScheduledForFile(static_cast<std::uint32_t>(row.id), row.uri),
                      row.ahead);
            EXPECT_EQ(scheduler.getLastSessionScheduledEvent(static_cast<std::uint32_t>(row.id)),
                      row.listed ? row.stop : 500U);
        }
    };
    check("first", {{service, "a.txt", true, 1000, 2000, 1000, true},
                    {8, "b.txt", true, 1500, 2500, 1500, false},
                    {9, "c.txt", true, 1000, 2000, 1200, true}});

    std::vector<std::uint32_t> changed;
    const std::uint64_t stamp = scheduler.nextStartsChangedSince(0, changed);
    update(8, nullptr);
    update(9, schedule_of({{{session(3000, 4000)}, {file("d.txt", {{3100, 3200}})}}}));
    check("fewer", {{service, "a.txt", true, 1000, 2000, 1000, true},
                    {8, "b.txt", false, 0, 0, 0, false},
                    {9, "c.txt", true, 3000, 4000, 0, false},
                    {9, "d.txt", true, 3000, 4000, 3100, true}});
    ServiceInfoMap services;
    scheduler.getServiceInfo(services);
    EXPECT_EQ(services.size(), 2U);
    EXPECT_EQ(services[9].fileUriSet, std::set<std::string>{"d.txt"});
    changed.clear();
    scheduler.nextStartsChangedSince(stamp, changed);
    EXPECT_EQ(std::set<std::uint32_t>(changed.begin(), changed.end()), (std::set<std::uint32_t>{7, 8, 9}));

    update(8, sessions_only);
    check("more again", {{service, "a.txt", true, 1000, 2000, 1000, true},
                         {8, "b.txt", true, 1500, 2500, 1500, false},
                         {9, "d.txt", true, 3000, 4000, 3100, true}});
}

TEST_F(queries, tell_a_gone_service_to_each_caller_while_a_start_given_of_it_lies_ahead)
{
    // Two file delivery managers ask with the stamps they hold. Service 8 goes, by a notice that names it or one that
    // names none: each is told, whichever asks first, until the start it may still hold of service 8 has come; then
    // it asks of that start again anyway, and the going is no longer kept.
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named);
        const auto now = static_cast<std::uint64_t>(clock.now().seconds);
        FileSessionScheduler fresh{&manager, loop, &reports};
        named_notices = named;
        start_with_two_services(fresh, now, 2000);
        std::vector<std::uint32_t> none;
        const std::uint64_t held = fresh.nextStartsChangedSince(std::numeric_limits<std::uint64_t>::max(), none);
        ASSERT_EQ(fresh.getNextFileStartTime(8, "b.txt"), now + 1000);
        const auto told_since = [&](std::uint64_t stamp) {
            std::vector<std::uint32_t> changed;
            fresh.nextStartsChangedSince(stamp, changed);
            return std::set<std::uint32_t>(changed.begin(), changed.end());
        };

        update(8, nullptr);
        EXPECT_EQ(fresh.getNextFileStartTime(8, "b.txt"), 0U);
        EXPECT_TRUE(told_since(held).count(8)) << "the first caller";
        advance_to(static_cast<std::int64_t>(now + 900));
        update(service, schedule_of({{{session(now + 950, now + 960)}}}));
        EXPECT_TRUE(told_since(held).count(8)) << "the second caller, after the first and another rebuild";
        advance_to(static_cast<std::int64_t>(now + 1001));
        EXPECT_FALSE(told_since(held).count(8)) << "kept past the start given";
        fresh.shutdown();
    }
}

TEST_F(queries, name_a_service_that_comes_in_the_place_of_one_left_without_events)
{
    // Service 20 is held with a schedule that makes no events: its place among the windows is given back, and
    // service 30, which comes next, takes it. 30 is named as changed, whatever 20 was, and once 20 goes, 30 still is
    // at each change of its own.
    FileSessionScheduler fresh{&manager, loop, &reports};
    fresh.init();
    const auto now = static_cast<std::uint64_t>(clock.now().seconds);
    const auto told_since = [&](std::uint64_t& stamp) {
        std::vector<std::uint32_t> changed;
        stamp = fresh.nextStartsChangedSince(stamp, changed);
        return std::set<std::uint32_t>(changed.begin(), changed.end());
    };
    std::vector<std::uint32_t> none;
    std::uint64_t stamp = fresh.nextStartsChangedSince(std::numeric_limits<std::uint64_t>::max(), none);
    const auto with_session = [&](std::uint64_t from) { return schedule_of({{{session(now + from, now + 2000)}}}); };
    fresh.processScheduleFragment({{20, with_session(500)}});
    fresh.processScheduleFragment({{20, schedule_of({})}});
    told_since(stamp);
    fresh.processScheduleFragment({{20, schedule_of({})}, {30, with_session(500)}});
    EXPECT_TRUE(told_since(stamp).count(30));
    fresh.processScheduleFragment({{30, with_session(600)}});
    EXPECT_EQ(told_since(stamp), (std::set<std::uint32_t>{30}));
    fresh.processScheduleFragmentOf({30}, {{30, with_session(700)}});
    EXPECT_EQ(told_since(stamp), (std::set<std::uint32_t>{30}));
    EXPECT_EQ(fresh.getNextFileStartTime(30, "any"), now + 700);
    loop->run();
    fresh.shutdown();
}

TEST_F(queries, tell_a_gone_service_to_a_caller_whatever_comes_between)
{
    // A file delivery manager holds its stamp and the start that it was given of service 8, which then goes. What
    // happens before it asks again does not keep the going from it while that start lies ahead.
    struct between
    {
        const char* what;
        bool named;
        std::function<void(FileSessionScheduler&, std::uint64_t)> happen;
        std::uint64_t next; ///< what service 8 gives then
    };
    const auto ask = [](FileSessionScheduler& asked, std::uint64_t stamp) {
        std::vector<std::uint32_t> changed;
        return asked.nextStartsChangedSince(stamp, changed);
    };
    const std::vector<between> cases{
        {"the stamps gathered again after many changes of another service", false,
         [&](FileSessionScheduler& asked, std::uint64_t now) {
             for (std::uint64_t n = 0; n < 100; ++n) {
                 update(service, schedule_of({{{session(now + 500 + n, now + 600)}}}));
                 ask(asked, 0);
             }
         },
         0},
        {"another caller that let go of its stamp", false,
         [&](FileSessionScheduler& asked, std::uint64_t) { ask(asked, std::numeric_limits<std::uint64_t>::max()); }, 0},
        {"the service back under its handle with an earlier start, given and gone again", false,
         [&](FileSessionScheduler& asked, std::uint64_t now) {
             update(8, schedule_of({{{session(now + 300, now + 310)}}}));
             ask(asked, 0);
             ASSERT_EQ(asked.getNextFileStartTime(8, "b.txt"), now + 300);
             update(8, nullptr);
             advance_to(static_cast<std::int64_t>(now + 400));
         },
         0},
        {"a notice naming it that gives it a schedule again", true,
         [&](FileSessionScheduler&, std::uint64_t now) {
             update(8, schedule_of({{{session(now + 2000, now + 2100)}}}));
         },
         2000},
    };
    for (const between& each : cases) {
        SCOPED_TRACE(each.what);
        const auto now = static_cast<std::uint64_t>(clock.now().seconds);
        FileSessionScheduler fresh{&manager, loop, &reports};
        named_notices = each.named;
        start_with_two_services(fresh, now, 1100);
        const std::uint64_t held = ask(fresh, std::numeric_limits<std::uint64_t>::max());
        ASSERT_EQ(fresh.getNextFileStartTime(8, "b.txt"), now + 1000);
        update(8, nullptr);
        each.happen(fresh, now);
        std::vector<std::uint32_t> changed;
        fresh.nextStartsChangedSince(held, changed);
        EXPECT_TRUE(std::count(changed.begin(), changed.end(), 8U));
        EXPECT_EQ(fresh.getNextFileStartTime(8, "b.txt"), each.next ? now + each.next : 0);
        fresh.shutdown();
    }
}

TEST_F(queries, tell_a_gone_service_to_a_caller_after_the_clock_was_set_past_its_start_and_back)
{
    // A caller holds its stamp and the start given of service 8 at 1000; the service goes before or after the clock
    // is set to 1500, where another caller asks, and the clock is then set back to 200. The first is told of the going
    // (or to ask every start again); the other, which asked after the going, is told nothing.
    for (const bool gone_past_the_start : {false, true}) {
        SCOPED_TRACE(gone_past_the_start ? "gone once the clock was past the start" : "gone before");
        const auto now = static_cast<std::uint64_t>(clock.now().seconds);
        FileSessionScheduler fresh{&manager, loop, &reports};
        start_with_two_services(fresh, now, 1100);
        std::vector<std::uint32_t> changed;
        const std::uint64_t held = fresh.nextStartsChangedSince(std::numeric_limits<std::uint64_t>::max(), changed);
        ASSERT_EQ(fresh.getNextFileStartTime(8, "b.txt"), now + 1000);
        if (!gone_past_the_start)
            update(8, nullptr);
        clock.set_system_time({static_cast<std::int64_t>(now + 1500), 0});
        if (gone_past_the_start)
            update(8, nullptr);
        const std::uint64_t other = fresh.nextStartsChangedSince(0, changed);
        clock.set_system_time({static_cast<std::int64_t>(now + 200), 0});
        changed.clear();
        fresh.nextStartsChangedSince(held, changed);
        EXPECT_TRUE(std::count(changed.begin(), changed.end(), 8U) ||
                    changed == std::vector{FileSessionSchedulerInterface::all_services});
        changed.clear();
        fresh.nextStartsChangedSince(other, changed);
        EXPECT_EQ(changed, std::vector<std::uint32_t>{});
        fresh.shutdown();
    }
}

TEST_F(queries, name_each_gone_service_while_no_more_are_gone_than_four_times_those_held)
{
    // An announcement replaces 200 services given a start with 200 others: a caller is told each that went, by
    // name. Once one is held beside them, a caller that was not told of them is told to ask every start again.
    const auto now = static_cast<std::uint64_t>(clock.now().seconds);
    const auto services_from = [&](std::int32_t first, std::int32_t count) {
        FileSessionScheduler::schedule_map input;
        for (std::int32_t id = first; id < first + count; ++id)
            input[id] = schedule_of({{{session(now + 1000, now + 1100)}}});
        return input;
    };
    scheduler.init();
    scheduler.processScheduleFragment(services_from(100, 200));
    std::vector<std::uint32_t> changed;
    const std::uint64_t held = scheduler.nextStartsChangedSince(std::numeric_limits<std::uint64_t>::max(), changed);
    for (std::uint32_t id = 100; id < 300; ++id)
        ASSERT_EQ(scheduler.getNextFileStartTime(id, "a"), now + 1000);
    scheduler.processScheduleFragment(services_from(1000, 200));
    const std::uint64_t after = scheduler.nextStartsChangedSince(held, changed);
    EXPECT_EQ(std::count_if(changed.begin(), changed.end(), [](std::uint32_t id) { return id >= 100 && id < 300; }),
              200);
    EXPECT_EQ(std::count(changed.begin(), changed.end(), FileSessionSchedulerInterface::all_services), 0);
    scheduler.processScheduleFragment(services_from(1000, 1));
    changed.clear();
    scheduler.nextStartsChangedSince(after, changed);
    EXPECT_EQ(changed, std::vector<std::uint32_t>{1000}) << "a caller told of those gone is not told again";
    changed.clear();
    scheduler.nextStartsChangedSince(held, changed);
    EXPECT_EQ(changed, std::vector{FileSessionSchedulerInterface::all_services});
}

TEST_F(queries, name_a_service_that_goes_beside_as_many_gone_as_are_kept_to_a_caller_that_asks_after_each_change)
{
    // Services whose starts lie far ahead have gone beside one held, as many as are kept. Then one service after
    // another comes with a start sooner and goes, and a caller asks after each change: each is named to it. Letting go
    // of the one that went last, whose start comes first, would tell that caller to ask every start again each time.
    const auto now = static_cast<std::uint64_t>(clock.now().seconds);
    const auto with = [&](std::int32_t first, std::int32_t count, std::uint64_t lead) {
        FileSessionScheduler::schedule_map input{{1, schedule_of({{{session(now + 200000, now + 200100)}}})}};
        for (std::int32_t id = first; id < first + count; ++id)
            input[id] = schedule_of({{{session(now + lead, now + lead + 100)}}});
        return input;
    };
    scheduler.init();
    scheduler.processScheduleFragment(with(100, 68, 100000));
    std::vector<std::uint32_t> changed;
    std::uint64_t stamp = scheduler.nextStartsChangedSince(std::numeric_limits<std::uint64_t>::max(), changed);
    for (std::uint32_t id = 100; id < 168; ++id)
        ASSERT_EQ(scheduler.getNextFileStartTime(id, "a"), now + 100000);
    scheduler.processScheduleFragment(with(0, 0, 0));
    stamp = scheduler.nextStartsChangedSince(stamp, changed);
    ASSERT_EQ(std::count(changed.begin(), changed.end(), FileSessionSchedulerInterface::all_services), 0);
    for (std::int32_t id = 200; id < 203; ++id) {
        SCOPED_TRACE(id);
        scheduler.processScheduleFragment(with(id, 1, 1000));
        changed.clear();
        stamp = scheduler.nextStartsChangedSince(stamp, changed);
        ASSERT_EQ(scheduler.getNextFileStartTime(static_cast<std::uint32_t>(id), "a"), now + 1000);
        scheduler.processScheduleFragment(with(0, 0, 0));
        changed.clear();
        stamp = scheduler.nextStartsChangedSince(stamp, changed);
        EXPECT_EQ(std::set<std::uint32_t>(changed.begin(), changed.end()),
                  (std::set<std::uint32_t>{1, static_cast<std::uint32_t>(id)}));
    }
}

TEST(fss_log_events, packs_as_the_diagnostic_channel_reads_them)
{
    const FSSEventStarted started({258, 999}, fss_file_schedule, "ab", 7, "a.txt", 2, 5, 0);
    EXPECT_EQ(started.packet_id(), 10);
    EXPECT_EQ(hex_of(started.pack()), "00 00 02 01 00 00 00 00 00 00 00 02 00 61 62 07 00 00 00 00 00 00 00 05 00 61 "
                                      "2e 74 78 74 02 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                                      "00 00");
    EXPECT_EQ(text_of(started), "[ FSS_EVENT_STARTED_EVENT ]Packet ID: <10> Sub packet ID: <0> Version: <0> "
                                "Time stamp: <258 seconds > Schedule type: <0> Service ID length: <2> "
                                "Service ID: <ab> Service handle: <7> File URI length: < 5> File URI: <a.txt> "
                                "Advance wake up for files: <2> Suppress reception time: <5> "
                                "Wake up Interval time: <0> ");

    const FSSEventStopped stopped({1, 0}, fss_carousel_schedule, 0, "", 7, "");
    EXPECT_EQ(hex_of(stopped.pack()), "00 01 01 00 00 00 00 00 00 00 04 00 00 00 07 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(text_of(stopped), "[ FSS_EVENT_STOPPED_EVENT ]Packet ID: <10> Sub packet ID: <1> Version: <0> "
                                "Time stamp: <1 seconds > Schedule type: <4> Schedule reason: <0> "
                                "Service ID length: <0> Service ID: <> Service handle: <7> File URI length: < 0> "
                                "File URI: <> ");
    EXPECT_EQ(text_of(fss_handle_schedule_event(7, 3)), "[FSS_HANDLE_SCHEDULE_EVENT]Service ID:7Schedulec EventType3");
    EXPECT_EQ(fss_process_schedule_event().packet_id(), csw::logging::base_event::no_id);
}

TEST_F(log_events, record_each_start_and_stop_with_its_kind)
{
    params.setSupressReceptionTime(5);
    database->download_services = {service};
    database->schedules[service] = schedule_of({{{carousel(1000, 2000, 600)}}});
    database->schedules[8] = schedule_of({{{session(1000, 2000)}, {file("a.txt", {{1000, 1100}})}}});
    start();
    const std::size_t whole_reads = database->id_lookups;
    advance_to(2000);
    EXPECT_EQ(database->id_lookups, whole_reads) << "each event looks up its own service's id alone";

    const auto type_of = [](const std::string& payload) { return static_cast<int>(payload.at(10)); };
    std::vector<int> starts, stops;
    for (const std::string& payload : packets.payloads(10, 0)) {
        starts.push_back(type_of(payload));
        const std::size_t id = payload[11] | payload[12] << 8;
        const std::size_t uri = payload[21 + id] | payload[22 + id] << 8;
        EXPECT_EQ(payload.size(), 47 + id + uri);
    }
    for (const std::string& payload : packets.payloads(10, 1)) {
        stops.push_back(type_of(payload));
        const std::size_t id = payload[12] | payload[13] << 8;
        const std::size_t uri = payload[22 + id] | payload[23 + id] << 8;
        EXPECT_EQ(payload.size(), 24 + id + uri);
    }
    // At 1000 the carousel session of service 7 as a session and as a carousel, then service 8 and its file.
    EXPECT_EQ(starts, (std::vector<int>{1, 4, 1, 0}));
    EXPECT_EQ(stops, (std::vector<int>{0, 1, 4, 1}));
    EXPECT_EQ(packets.payloads(10, 0).front().substr(13, 4), "news");
}

} // namespace
} // namespace ozu::test
