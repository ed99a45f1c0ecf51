#include "tests/services/reception_reporting/rr_fixture.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/thread_time.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/manager/fake_device.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <thread>
#include <utility>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

using component_test = rr_fixture;

TEST_F(component_test, start_takes_the_procedures_and_subscribes_each_service)
{
    procedure(9)->_serviceUriList = {"http://c.example/rr"};
    database->adps[11] = std::make_shared<sd_adp>(); // without reception reporting
    start();

    EXPECT_TRUE(inside.adp_params_available());
    EXPECT_EQ(inside.adps().size(), 2U);
    EXPECT_EQ(schedule->session_subscribers.size(), 2U);
    EXPECT_EQ(schedule->file_subscribers.size(), 2U);
    EXPECT_TRUE(sd->has_monitors());
    EXPECT_EQ(inside.queues().at(service).size(), 3U);
    EXPECT_EQ(reports.states(), (std::vector<ComponentState>{COMPONENT_INITIALIZED, COMPONENT_STARTED}));
    EXPECT_EQ(reports.activity(), std::vector<bool>{false});
}

TEST_F(component_test, start_without_a_procedure_waits_for_an_update)
{
    database->adps[service]->_receptionReporting.reset();
    start();

    EXPECT_FALSE(inside.adp_params_available());
    EXPECT_TRUE(schedule->session_subscribers.empty());
    EXPECT_TRUE(sd->has_monitors());
    EXPECT_EQ(reports.states().back(), COMPONENT_STARTED);

    procedure()->_reportType = "RACK";
    sd->notify(MONITOR_ADP_UPDATE);
    EXPECT_TRUE(inside.adp_params_available());
    EXPECT_EQ(schedule->session_subscribers.size(), 1U);
}

/// A database whose first answer to the procedures is already out of date: an announcement lands right after it.
struct racing_database : rr_database
{
    void get_adp_params(fragment_map<sd_adp>& out) const override
    {
        rr_database::get_adp_params(out);
        if (!std::exchange(read, true))
            landed();
    }
    mutable bool read = false;
    std::function<void()> landed;
};

TEST_F(component_test, an_update_that_lands_while_start_reads_the_procedures_is_heard)
{
    const auto racing = std::make_shared<racing_database>();
    racing->ids = database->ids;
    racing->landed = [&] {
        racing->adps = database->adps;
        sd->notify(MONITOR_ADP_UPDATE);
    };
    sd->database = racing;
    start();

    EXPECT_TRUE(inside.adp_params_available());
    EXPECT_EQ(schedule->session_subscribers.size(), 1U);
    EXPECT_EQ(inside.queues().at(service).size(), 3U);
}

TEST_F(component_test, the_client_id_is_the_device_id_or_else_the_guid)
{
    const std::pair<std::string, std::string> cases[] = {{"NO_ID", "guid-1"}, {"", "guid-1"}, {"dev-1", "dev-1"}};
    for (const auto& [device, expected] : cases) {
        const auto phone = std::make_shared<fake_device>();
        phone->device_id = device;
        access.telephony_component->setTelephonyInterface(phone);
        reception_reporting subject(&access, loop, nullptr);
        reception_reporting_access view(subject);
        subject.init();
        subject.start({});
        EXPECT_EQ(view.client_id(), expected) << device;
        subject.shutdown();
    }
}

TEST_F(component_test, the_next_event_is_the_earliest_timer_but_a_sampling_one)
{
    start();
    NextScheduledEvent event;
    event.eventType = 9;
    rr->getNextScheduledEvent(event);
    EXPECT_EQ(event.eventTime, 0U);
    EXPECT_EQ(event.eventType, scheduled_event::reception_reporting);

    const auto now = static_cast<std::uint64_t>(clock.now().seconds);
    inside.schedule_timer(9, 3, true, false, false); // sampling: not counted
    inside.schedule_timer(8, 20, false, false, true);
    inside.schedule_timer(service, 20, false, false, false);
    inside.schedule_timer(service, 40, false, true, false);
    rr->getNextScheduledEvent(event);
    EXPECT_EQ(event.eventTime, now + 20);
    EXPECT_EQ(event._serviceId, 7U); // the lower id wins a tie

    std::list<std::uint32_t> services{9, 3, 3};
    inside.retries()[service].emplace_back();
    inside.retries()[4].emplace_back();
    inside.timers()[5]; // an empty list does not count
    rr->getServicesListWithPendingActivity(services);
    EXPECT_EQ(services, (std::list<std::uint32_t>{3, 4, 7, 8, 9}));
    // Asked by their ids, the same answer for those asked alone; the sampling timer counts here too.
    EXPECT_EQ(rr->servicesWithPendingActivityAmong({3, 4, 5, 7, 8, 9, 10}), (std::vector<std::uint32_t>{4, 7, 8, 9}));
    EXPECT_TRUE(rr->servicesWithPendingActivityAmong({}).empty());
}

/// One timer record of a service, as the next-event tests place them.
struct placed_timer
{
    std::int32_t service;
    std::uint64_t timerId;
    char kind; ///< 's'ampling, 'r'etry, 'o'ffset, 'u'pload
    std::uint64_t expiry;
};

void place(reception_reporting_access& inside, const placed_timer& timer)
{
    timer_data record;
    record.timerId = timer.timerId;
    record.isSamplingEvent = timer.kind == 's';
    record.isRetryEvent = timer.kind == 'r';
    record.isOffsetEvent = timer.kind == 'o';
    record.expiryTime = timer.expiry;
    inside.timers()[timer.service].emplace(timer.timerId, record);
}

/// The next event found by reading every record of every service: services ascending, records in the order they were
/// scheduled, sampling timers and records of no expiry (0, a time that answers "none") skipped, and only an earlier
/// expiry replacing the one taken.
std::pair<std::uint64_t, std::uint32_t> every_record_read(reception_reporting_access& inside)
{
    std::pair<std::uint64_t, std::uint32_t> next{0, 0};
    for (const auto& [serviceId, records] : inside.timers()) {
        for (const auto& [timerId, record] : records) {
            if (record.isSamplingEvent || record.expiryTime == 0)
                continue;
            if (next.first == 0 || record.expiryTime < next.first)
                next = {record.expiryTime, static_cast<std::uint32_t>(serviceId)};
        }
    }
    return next;
}

TEST_F(component_test, the_next_event_is_the_same_for_every_shape_of_the_timers_held)
{
    start();
    const std::uint64_t now = static_cast<std::uint64_t>(clock.now().seconds);
    struct shape
    {
        const char* name;
        std::vector<placed_timer> timers;
        std::vector<std::pair<std::int32_t, std::uint64_t>> removed; ///< service and timer id; id 0: the whole service
        std::uint64_t eventTime;
        std::uint32_t serviceId;
    };
    const std::vector<shape> shapes = {
        {"no report waiting", {}, {}, 0, 0},
        {"only a sampling timer", {{9, 1, 's', now + 3}}, {}, 0, 0},
        {"one report waiting", {{7, 1, 'u', now + 20}}, {}, now + 20, 7},
        {"a report due in the past", {{7, 1, 'u', now + 30}, {8, 2, 'r', now - 50}}, {}, now - 50, 8},
        {"several services",
         {{9, 1, 'r', now + 20}, {8, 2, 'o', now + 20}, {7, 3, 's', now + 1}, {10, 4, 'u', now + 5}},
         {},
         now + 5,
         10},
        {"a tie goes to the lower service", {{9, 1, 'r', now + 20}, {8, 2, 'o', now + 20}}, {}, now + 20, 8},
        {"a later record of a service", {{7, 5, 'u', now + 9}, {7, 6, 'r', now + 4}}, {}, now + 4, 7},
        {"the earliest removed", {{7, 1, 'u', now + 2}, {8, 2, 'r', now + 6}}, {{7, 1}}, now + 6, 8},
        {"its service dropped",
         {{7, 1, 'u', now + 2}, {7, 2, 'r', now + 3}, {8, 3, 'r', now + 6}},
         {{7, 0}},
         now + 6,
         8},
        {"every service dropped", {{7, 1, 'u', now + 2}, {8, 2, 'r', now + 6}}, {{7, 0}, {8, 0}}, 0, 0},
        // A record made while no clock could be read hides none of the reports that wait after it.
        {"a record of no expiry after a waiting one", {{7, 1, 'r', now + 50}, {8, 2, 'u', 0}}, {}, now + 50, 7},
        {"a record of no expiry before a waiting one", {{7, 1, 'u', 0}, {7, 2, 'o', now + 9}}, {}, now + 9, 7},
    };
    for (const shape& each : shapes) {
        inside.timers().clear();
        for (const placed_timer& timer : each.timers)
            place(inside, timer);
        for (const auto& [serviceId, timerId] : each.removed) {
            if (timerId == 0)
                inside.timers().erase(serviceId);
            else
                inside.timers()[serviceId].erase(timerId);
        }
        NextScheduledEvent event;
        rr->getNextScheduledEvent(event);
        EXPECT_EQ(event.eventTime, each.eventTime) << each.name;
        if (each.eventTime != 0) {
            EXPECT_EQ(event._serviceId, each.serviceId) << each.name;
        }
        EXPECT_EQ(event.eventType, scheduled_event::reception_reporting) << each.name;
    }
}

TEST_F(component_test, the_next_event_follows_every_arrival_and_removal_of_timers)
{
    // Timers arrive (some of no expiry), expire, are stopped through their list as a stop walks it, and go with their
    // services, in a seeded order; at each step the answer is the one that reading every record gives.
    start();
    inside.timers().clear();
    std::mt19937 random(45);
    std::vector<placed_timer> held;
    std::uint64_t lastId = 0;
    for (int step = 0; step < 3000; ++step) {
        const unsigned choice = random() % 10;
        if (choice < 5 || held.empty()) {
            const placed_timer timer{static_cast<std::int32_t>(random() % 12), ++lastId, "sroou"[random() % 5],
                                     random() % 41};
            place(inside, timer);
            held.push_back(timer);
        } else if (choice < 9) {
            const std::size_t at = random() % held.size();
            timer_records& records = inside.timers()[held[at].service];
            if (choice < 7)
                records.erase(held[at].timerId);
            else
                records.erase(records.find(held[at].timerId));
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            const std::int32_t dropped = held[random() % held.size()].service;
            inside.timers().erase(dropped);
            held.erase(std::remove_if(held.begin(), held.end(),
                                      [dropped](const placed_timer& timer) { return timer.service == dropped; }),
                       held.end());
        }
        const auto expected = every_record_read(inside);
        NextScheduledEvent event;
        rr->getNextScheduledEvent(event);
        ASSERT_EQ(event.eventTime, expected.first) << "step " << step;
        if (expected.first != 0) {
            ASSERT_EQ(event._serviceId, expected.second) << "step " << step;
        }
    }
}

TEST_F(component_test, the_next_event_costs_the_same_however_many_timers_wait)
{
    // The lifecycle's question walked every timer of every service, the retry timers of every file that waits among
    // them: thirty-two times the timers cost as much more. Each service's first expiry is kept in order.
    start();
    const auto questions = [&](int timers) {
        auto& records = inside.timers()[service];
        for (int n = 0; n < timers; ++n) {
            timer_data retry;
            retry.timerId = 1'000'000 + static_cast<std::uint64_t>(n);
            retry.isRetryEvent = true;
            retry.expiryTime = 5'000'000'000ULL - static_cast<std::uint64_t>(n);
            records.emplace(retry.timerId, retry);
        }
        NextScheduledEvent event;
        const double begin = thread_processor_seconds();
        for (int question = 0; question < 3000; ++question)
            rr->getNextScheduledEvent(event);
        const double seconds = thread_processor_seconds() - begin;
        EXPECT_EQ(event.eventTime, 5'000'000'001ULL - static_cast<std::uint64_t>(timers));
        inside.timers().erase(service);
        return seconds;
    };
    // With the clock's grain and a busy machine beside it: a walk of 16,000 timers at each of 3,000 questions costs
    // tens of milliseconds, far past the 2 ms allowed. The cheapest of three rounds of each, timed in turns, at one of
    // three tries.
    const compared_costs costs = costs_within(
        3, 0.002, [&] { return questions(500); }, [&] { return questions(16000); });
    EXPECT_TRUE(costs.within) << costs;
}

TEST_F(component_test, it_is_idle_unless_a_service_with_reports_has_a_file_out)
{
    start();
    reports.clear();
    inside.retries()[42].emplace_back(); // no reports of its own
    EXPECT_TRUE(inside.is_idle());
    inside.retries()[service].emplace_back();
    EXPECT_FALSE(inside.is_idle());
    EXPECT_EQ(reports.activity(), std::vector<bool>{false});
}

TEST_F(component_test, the_idle_check_costs_the_same_however_many_services_have_queues)
{
    // It closes every update, an in-band ADP of one service among them; it looks from the uploads still out, which are
    // few, and walks no service's queues. Both counts run in this process, so the machine's speed cancels out.
    start();
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    constexpr std::int32_t most = 16000;
    inside.retries()[42].emplace_back(); // of a service without queues
    // The queues of `held` services, and no more, each round.
    const auto checks = [&](std::int32_t held) {
        for (std::int32_t n = held; n < most; ++n)
            inside.queues().erase(1000 + n);
        for (std::int32_t n = 0; n < held; ++n)
            inside.queues().emplace(1000 + n, rr_queues(RR_QUEUE_COUNT));
        const double begin = thread_processor_seconds();
        for (int check = 0; check < 2000; ++check)
            EXPECT_TRUE(inside.is_idle());
        return thread_processor_seconds() - begin;
    };
    // A walk of the queues is 32 times; the floor is for a busy machine's noise on a few milliseconds. The cheapest
    // of three rounds of each, timed in turns, at one of three tries.
    const compared_costs costs = costs_within(
        3, 0.02, [&] { return checks(500); }, [&] { return checks(most); });
    EXPECT_TRUE(costs.within) << costs;
}

TEST_F(component_test, a_service_update_refreshes_metrics_and_ids_and_other_notices_change_nothing)
{
    start();
    auto qoe = std::make_shared<sdpQoeMetrics>();
    qoe->metricList = {"OBJECT_LOSS"};
    database->metrics[service] = qoe;
    database->ids[service] = "urn:svc:7b";
    for (const auto kind : {MONITOR_SCHEDULE_UPDATE, MONITOR_MPD_CHANGED_IN_SA, MONITOR_MPD_CHANGED_IN_INBAND})
        sd->notify(kind);
    EXPECT_TRUE(inside.metrics().empty());

    sd->notify(MONITOR_SERVICE_UPDATE);
    EXPECT_EQ(inside.metrics().at(service), qoe);
}

TEST_F(component_test, a_service_update_forgets_the_metrics_and_services_no_longer_announced)
{
    auto qoe = std::make_shared<sdpQoeMetrics>();
    qoe->resolution = 4;
    database->metrics[service] = qoe;
    database->ids[9] = "urn:svc:9";
    start();
    ASSERT_EQ(inside.metrics().count(service), 1U);

    database->metrics.clear(); // service 7's SDP drops its QoE metrics
    database->ids.erase(9);    // service 9 leaves
    sd->notify(MONITOR_SERVICE_UPDATE);
    EXPECT_TRUE(inside.metrics().empty());
    EXPECT_EQ(inside.ids(), (std::map<std::int32_t, std::string>{{service, "urn:svc:7"}}));

    rr->startSession(service, 1); // no longer sampled
    const auto records = inside.timer_list(service);
    EXPECT_TRUE(std::none_of(records.begin(), records.end(), [](const timer_data& r) { return r.isSamplingEvent; }));
}

TEST_F(component_test, schedule_notices_reach_the_loop_and_not_the_caller)
{
    start();
    const auto subscriber = schedule->file_subscribers.begin()->second.subscriber;
    subscriber->startFile(service, "a.txt", "");
    subscriber->deleteFile(service, "a.txt");
    EXPECT_GT(loop->pending(), 0U);
    run();
}

TEST_F(component_test, after_reset_notices_expiries_and_answers_are_ignored)
{
    start();
    inside.schedule_timer(service, 5, false, false, true);
    inside.retries()[service].emplace_back();
    const auto subscriber = schedule->session_subscribers.begin()->second.subscriber;
    const auto files = schedule->file_subscribers.begin()->second.subscriber;
    rr->reset();

    EXPECT_TRUE(inside.timers().empty());
    EXPECT_TRUE(inside.retries().empty());
    EXPECT_TRUE(inside.queues().empty());
    EXPECT_FALSE(sd->has_monitors());
    EXPECT_TRUE(schedule->session_subscribers.empty());
    subscriber->startSession(service, false, 1);
    subscriber->deleteSession(service, 1);
    files->deleteFile(service, "a.txt");
    sd->notify(MONITOR_ADP_UPDATE);
    wait(30s);
    EXPECT_EQ(loop->pending(), 0U);
    EXPECT_TRUE(inside.adps().empty());
}

TEST_F(component_test, a_destroyed_component_leaves_its_subscribers_harmless)
{
    start();
    const auto subscriber = schedule->session_subscribers.begin()->second.subscriber;
    inside.schedule_timer(service, 5, false, false, true);
    rr->shutdown();
    {
        auto gone = std::make_shared<reception_reporting>(&access, loop, &reports);
        gone->init();
        gone->start({});
        const auto late = schedule->session_subscribers.begin()->second.subscriber;
        gone.reset();
        late->startSession(service, false, 2);
        late->deleteSession(service, 2);
    }
    subscriber->stopSession(service);
    wait(30s);
}

} // namespace
} // namespace ozu::test

namespace ozu::test {
namespace {

TEST_F(component_test, a_reset_waits_for_a_notice_that_runs_on_another_thread)
{
    start();
    const auto monitor_calls = std::make_shared<std::atomic<int>>(0);
    std::thread notifier([this, monitor_calls] {
        for (int i = 0; i < 2000; ++i) {
            sd->notify(MONITOR_SERVICE_UPDATE);
            ++*monitor_calls;
        }
    });
    ASSERT_TRUE(wait_until([&] { return *monitor_calls >= 10; }));
    rr->reset();
    notifier.join();
    EXPECT_EQ(*monitor_calls, 2000);
    EXPECT_FALSE(sd->has_monitors());
}

} // namespace
} // namespace ozu::test
