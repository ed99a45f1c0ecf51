/*
 * Checks how the lifecycle manager decides whether the middleware may sleep, when it has to wake
 * up and whether that must be in the foreground. Three scheduled components supply the next
 * events, a manual clock moves time without waiting, and a recording sink collects what the
 * application is told. A decision to sleep with an event ahead leaves a plan in storage, which the
 * next start reads and uses up. If the manager stays awake, a guard timer may later ask for the
 * foreground.
 */
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/component/ozu_component.h"
#include "manager/lifecycle/ozu_lifecycle_mgr.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/stored_layout.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/manager/recording_manager_sink.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <gmock/gmock.h>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using csw::base::reliable_data_storage;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr char plan_item[] = "LifecyclePersistDir/LifecyclePersist.data";
constexpr int32_t in_background = 0;
constexpr int32_t in_foreground = 4;

// Hands out a fixed answer set by the test and counts how often it was asked. The event type is
// given once, at construction.
struct scheduled_component : OZUComponent
{
    explicit scheduled_component(uint32_t event_type) : OZUComponent(nullptr) { next.eventType = event_type; }

    void getNextScheduledEvent(NextScheduledEvent& event) override
    {
        ++questions;
        event = next;
    }

    NextScheduledEvent next;
    int questions = 0;
};

struct lifecycle : testing::Test
{
    // With the clock at 1000 s, service discovery is due at 1000 + 3600 = 4600 s. Wake-ups come 30
    // s early, and those for file events another 60 s.
    lifecycle()
    {
        params.setShutdownTimeThreshold(300);
        params.setRelaunchLatency(30);
        params.setAdvanceWakeupForFiles(60);
        params.setServiceDiscoveryWakeupDuration(3600);
        params.setBackgroundToForegroundTimer(20);
        manager.components = {{15, files}, {20, repair}, {10, reports}};
    }

    /// Returns whether a plan was found.
    bool start(int32_t mode = in_foreground)
    {
        // Destroys the previous manager, if there is one, before it builds the new one. A plan can
        // thus pass from one start to the next only through storage.
        subject.emplace(mode, false, &application, &manager);
        return subject->initComponentsAndReadPersistedData();
    }

    temp_storage storage;
    manual_clock clock{1000};
    fake_params_manager params;
    fake_component_access manager;
    recording_manager_sink application;
    std::shared_ptr<scheduled_component> files = std::make_shared<scheduled_component>(2);
    std::shared_ptr<scheduled_component> repair = std::make_shared<scheduled_component>(1);
    std::shared_ptr<scheduled_component> reports = std::make_shared<scheduled_component>(0);
    // Declared last and so destroyed first, while the sink and the component access it points to
    // still exist.
    std::optional<OzuLifecycleManager> subject;
};

TEST_F(lifecycle, sleeps_until_the_next_event_or_service_discovery_unless_that_is_too_close)
{
    // Times are in seconds, notices in milliseconds, and 0 means no event. A file event at 4900 is
    // 300 s after discovery at 4600, so discovery wins: 4600 - 30 = 4570. At 4800 it is only 200 s
    // after, so the manager sleeps through to the event: 4800 - 60 - 30 = 4710. Events at the same
    // time go to files first, then repair, then reports; only a wake-up for files or repair needs
    // the foreground. An event at 1300 is just far enough away, one at 1299 is not. A report that
    // is too close keeps it awake without a notice.
    const struct
    {
        uint64_t file_time, repair_time, report_time;
        bool sleeps;
        std::vector<std::string> notices;
    } cases[] = {
        {5000, 0, 0, true, {"idle 4570000 0"}},
        {4900, 0, 0, true, {"idle 4570000 0"}},
        {4800, 0, 0, true, {"idle 4710000 1"}},
        {0, 4700, 0, true, {"idle 4670000 1"}},
        {3000, 0, 2000, true, {"idle 1970000 0"}},
        {2000, 2000, 2000, true, {"idle 1910000 1"}},
        {0, 2000, 2000, true, {"idle 1970000 1"}},
        {1300, 0, 0, true, {"idle 1210000 1"}},
        {4102444800, 0, 0, true, {"idle 4570000 0"}}, // more than 2^31 seconds away
        {1299, 0, 0, false, {"foreground 1"}},
        {0, 500, 0, false, {"foreground 1"}},
        {5000, 0, 1200, false, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(&row - cases);
        files->next.eventTime = row.file_time;
        repair->next.eventTime = row.repair_time;
        reports->next.eventTime = row.report_time;
        recording_manager_sink sink;
        OzuLifecycleManager planner(in_foreground, false, &sink, &manager);
        // Also uses up the plan left by the previous row, so the check for a stored plan below
        // speaks of this row only.
        planner.initComponentsAndReadPersistedData();

        EXPECT_EQ(planner.handleIdleNotification(), row.sleeps);
        EXPECT_EQ(sink.notices(), row.notices);
        EXPECT_EQ(reliable_data_storage::get_instance().exists(plan_item), row.sleeps);
    }
}

TEST_F(lifecycle, without_any_event_it_sleeps_with_no_plan_and_no_guard_timer)
{
    // A component that is missing altogether counts as one without an event.
    manager.components.erase(20);
    start();
    EXPECT_TRUE(subject->handleIdleNotification());
    clock.advance(1h);
    // Without an event even service discovery sets no wake-up time; otherwise 4570000 would stand
    // here.
    EXPECT_THAT(application.notices(), ElementsAre("idle 0 0"));
    EXPECT_FALSE(start());
}

TEST_F(lifecycle, a_busy_component_keeps_it_awake_and_starts_one_guard_timer)
{
    files->next.eventTime = 5000;
    repair->next.compState = 1;
    start();
    // The first refusal starts the 20 s timer. The second, 10 s later, does not restart it, so it
    // fires 20 s after the first.
    EXPECT_FALSE(subject->handleIdleNotification());
    clock.advance(10s);
    EXPECT_FALSE(subject->handleIdleNotification());
    // The busy repair component settles the matter before the reports component is asked.
    EXPECT_EQ(reports->questions, 0);
    EXPECT_THAT(application.notices(), IsEmpty());

    clock.advance(10s);
    EXPECT_THAT(application.notices(), ElementsAre("foreground 0"));
    clock.advance(1h);
    // The timer has fired once and stays quiet for an hour; only a new refusal arms it again.
    subject->handleIdleNotification();
    clock.advance(20s);
    EXPECT_THAT(application.notices(), ElementsAre("foreground 0", "foreground 0"));
}

TEST_F(lifecycle, the_guard_timer_runs_from_the_start_except_in_modes_2_and_4)
{
    for (const int32_t mode : {0, 1, 2, 3, 4}) {
        const size_t before = application.notices().size();
        start(mode);
        clock.advance(20s);
        EXPECT_EQ(application.notices().size() - before, mode == 2 || mode == 4 ? 0U : 1U) << mode;
    }

    // Destroying the manager must also cancel its timer. The list stays at the three notices from
    // modes 0, 1 and 3.
    start(in_background);
    subject.reset();
    clock.advance(20s);
    EXPECT_THAT(application.notices(), ElementsAre("foreground 0", "foreground 0", "foreground 0"));
}

TEST_F(lifecycle, a_stopped_guard_timer_asks_for_no_foreground_and_is_armed_no_more)
{
    repair->next.compState = 1;
    start(in_background);
    clock.advance(10s);
    subject->stopGuardTimer();
    clock.advance(1h);
    // Both a refusal and the set {10} would arm the timer in other tests, but not once it has been
    // stopped.
    EXPECT_FALSE(subject->handleIdleNotification());
    subject->handleAllAppsDeregistered({10});
    clock.advance(1h);
    EXPECT_THAT(application.notices(), IsEmpty());
}

TEST_F(lifecycle, work_that_outlasts_the_last_application_asks_for_the_foreground)
{
    start();
    subject->handleAllAppsDeregistered({14, 22});
    subject->handleAllAppsDeregistered({10, 15});
    subject->handleAllAppsDeregistered({20});
    clock.advance(1h);
    // Two requests come from the three calls, and no "foreground 0" follows within the hour.
    EXPECT_THAT(application.notices(), ElementsAre("foreground 1", "foreground 1"));

    // This set brings no immediate request, but starts the guard timer, which asks 20 s later.
    subject->handleAllAppsDeregistered({10});
    EXPECT_EQ(application.notices().size(), 2U);
    clock.advance(20s);
    EXPECT_EQ(application.notices().back(), "foreground 0");
}

TEST_F(lifecycle, a_plan_is_found_by_the_next_start_and_by_no_later_one)
{
    files->next.eventTime = 4800;
    EXPECT_FALSE(start());
    subject->handleIdleNotification();

    std::string data;
    reliable_data_storage::get_instance().retrieve(plan_item, data, UINT64_MAX);
    // The s suffix keeps the zero bytes; as a plain C string the text would end at the first of
    // them.
    EXPECT_EQ(data, "\x02\0\0\0\x70\xde\x47\0\0\0\0\0\x01\0\0\0"s);

    capturing_log log(log_tag::ozu_mgr);
    EXPECT_TRUE(start());
    EXPECT_TRUE(log.contains("Event Type: 2 computedNextWakeupTime: 4710000 wakeupInForeground: 1"));
    EXPECT_FALSE(start());
}

TEST_F(lifecycle, a_plan_of_any_stored_version_is_used_once)
{
    auto& items = reliable_data_storage::get_instance();
    items.set_versions("2", "2");
    for (const auto& layout : stored_layouts) {
        SCOPED_TRACE(std::string("versions ") + layout.minor + " and " + layout.major);
        items.store(plan_item, "\x02\0\0\0\x70\xde\x47\0\0\0\0\0\x01\0\0\0"s);
        // Rewrites the versions after storing, as store() itself would not vary them from one
        // layout to the next.
        restamp_versions(plan_item, layout.minor, layout.major);
        capturing_log log(log_tag::ozu_mgr, csw::logging::level::error);
        EXPECT_TRUE(start());
        EXPECT_EQ(log.count(" version "), 0U);
        EXPECT_FALSE(items.exists(plan_item));
    }
}

TEST_F(lifecycle, a_short_or_corrupt_item_gives_no_plan)
{
    auto& items = reliable_data_storage::get_instance();
    // Each size is one byte short of the end of the named field: the fields end at 4, 12 and 16
    // bytes, so 3, 11 and 15 fail at the first, second and third.
    const std::pair<size_t, std::string> cases[] = {
        {3, "computedEventType"}, {11, "computedNextWakeupTime"}, {15, "wakeupInForeground"}};
    const std::string path = reliable_data_storage::path_of(plan_item);
    for (const auto& [size, field] : cases) {
        capturing_log log(log_tag::ozu_mgr, csw::logging::level::error);
        items.store(plan_item, std::string(size, '\1'));
        EXPECT_FALSE(start());
        EXPECT_EQ(log.count("Failed to unpack " + field + ": the stored wake-up plan " + path + " is damaged"), 1U);
        EXPECT_FALSE(items.exists(plan_item));
    }

    items.store(plan_item, std::string(16, '\1'));
    // The item has its full 16 bytes, but the file is changed behind the back of the storage.
    // Unlike the short items, this one is left in place.
    write_file(path, read_file(path) + "x");
    capturing_log log(log_tag::ozu_mgr, csw::logging::level::error);
    EXPECT_FALSE(start());
    EXPECT_EQ(log.count("The stored wake-up plan " + path + " is damaged and is not used"), 1U);
    EXPECT_TRUE(path_exists(path));
}

TEST_F(lifecycle, decides_the_same_with_nobody_to_tell)
{
    OzuLifecycleManager planner(in_background, false, nullptr, &manager);
    planner.initComponentsAndReadPersistedData();
    files->next.eventTime = 5000;
    EXPECT_TRUE(planner.handleIdleNotification());
    // Only 200 s away and so below the threshold of 300 s, although the event at 5000 allowed
    // sleep a moment ago.
    files->next.eventTime = 1200;
    EXPECT_FALSE(planner.handleIdleNotification());
    // Gives a guard timer that is still running the chance to expire with a null sink.
    clock.advance(20s);
}

} // namespace
} // namespace ozu::test
