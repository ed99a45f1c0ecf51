/*
 * Takes a `bc_dash_gateway` through `init`, `start`, `shutdown`, `reset` and destruction over
 * fakes, and checks what each step tells its neighbours and what it leaves behind. The fixture has
 * already called `init` before a test body runs, so `reports` opens with `COMPONENT_INITIALIZED`
 * and `fdms->made.at(0)` belongs to the fixture's gateway. Notifications from the service manager
 * are posted to a manual loop, so their effects show only after `loop->run()`. The recorders'
 * `take()` also clears what it returns, which lets a test discard the setup's messages first.
 */
#include "services/bc_dash_gateway/gateway/bc_dash_gateway_callbacks.h"
#include "tests/services/bc_dash_gateway/gateway/dash_gateway_fixture.h"

#include <gmock/gmock.h>

namespace ozu::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class component_test : public dash_gateway_fixture
{};

TEST_F(component_test, init_wires_the_neighbours_and_the_delivery_manager)
{
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_INITIALIZED));
    EXPECT_THAT(fdms->made.at(0)->take(), ElementsAre("init DashRoot 3"));
    EXPECT_EQ(fdms->made.at(0)->owner->get_app_instance_id(), "DashApplication");
    EXPECT_EQ(services->listeners.snapshot().size(), 1U);
    EXPECT_THAT(store->take(), ElementsAre("gateway attached"));
    EXPECT_EQ(gateway->getFdm(), fdms->made.at(0));

    gateway->start({});
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_INITIALIZED, COMPONENT_STARTED));
    EXPECT_THAT(reports.activity(), ElementsAre(false));
}

// Withdrawal is checked by both routes: through `shutdown`, and through `reset` alone in the
// second life. The repeated `init` must not add a second listener, or the gateway would hear each
// notification twice.
TEST_F(component_test, the_listener_is_withdrawn_at_the_stop_and_a_second_life_listens_once)
{
    gateway->start({});
    gateway->shutdown();
    EXPECT_THAT(services->listeners.snapshot(), IsEmpty());
    gateway->reset();
    gateway->init();
    gateway->init();
    EXPECT_EQ(services->listeners.snapshot().size(), 1U);
    gateway->reset();
    EXPECT_THAT(services->listeners.snapshot(), IsEmpty());
}

TEST_F(component_test, device_storage_is_asked_for_by_name)
{
    // Set before `other` is initialised; the fixture's gateway had its `init` without this setting
    // and passed 3, where "internal" gives 0.
    params.setStreamingStorage("internal");
    bc_dash_gateway other(&manager, loop, nullptr);
    other.init();
    EXPECT_THAT(fdms->made.at(1)->take(), ElementsAre("init DashRoot 0"));
}

TEST_F(component_test, init_stops_at_a_missing_neighbour_and_reports_nothing)
{
    fake_component_access bare;
    bare.sd_manager = sd;
    recording_component_callback bare_reports;
    auto lonely = std::make_shared<bc_dash_gateway>(&bare, loop, &bare_reports);
    lonely->init();
    EXPECT_THAT(bare_reports.states(), IsEmpty());
    EXPECT_EQ(fdms->made.size(), 1U); // the fixture's own
    // `reset` has to cope with an `init` that stopped partway.
    lonely->reset();

    // Without the unicast download the delivery manager is made and set up all the same.
    manager.unicast_download = nullptr;
    recording_component_callback late_reports;
    auto without_unicast = std::make_shared<bc_dash_gateway>(&manager, loop, &late_reports);
    without_unicast->init();
    // The missing report is the only sign of the failure here, because the delivery manager has
    // been set up by then.
    EXPECT_THAT(late_reports.states(), IsEmpty());
    EXPECT_THAT(fdms->made.at(1)->take(), ElementsAre("init DashRoot 3"));
    without_unicast->reset();
}

TEST_F(component_test, started_services_are_appended_in_ascending_order)
{
    announce(7, live_mpd());
    announce(3, live_mpd());
    register_app("app");
    start("app", 7);
    start("app", 3);
    // The 42 shows that the list is added to, not cleared; 7 was started before 3, yet 3 comes out
    // first.
    std::list<std::uint32_t> ids{42};
    gateway->getStartedServices(ids);
    EXPECT_THAT(ids, ElementsAre(42U, 3U, 7U));

    gateway->reset();
    std::list<std::uint32_t> after;
    gateway->getStartedServices(after);
    EXPECT_THAT(after, IsEmpty());
    // `Contains` rather than an exact list, as the store still holds the "gateway attached" of the
    // fixture's `init`, which was never taken.
    EXPECT_THAT(store->take(), Contains("gateway detached"));
    EXPECT_EQ(gateway->getFdm(), nullptr);
}

// The middleware stops the local server with the gateway: whatever the apps of the last life held, the next life
// serves a new app, or the same one under its old id, as if it were the first.
TEST_F(component_test, a_restart_forgets_the_apps_of_the_last_life)
{
    struct shape
    {
        const char* name;
        std::size_t apps_before; // registered before the stop, "old" among them
        const char* app_after;
    };
    const shape shapes[] = {
        {"a new app after one that never left", 1, "new"},
        {"the same app under its old id", 1, "old"},
        {"a new app after a full gateway", bc_dash_gateway_interface::max_apps, "new"},
    };
    // Each pass expects an initialised gateway with no apps: the fixture provides it for the
    // first, and the `reset` and `init` at the end of the body for the next.
    for (const auto& [name, apps_before, app_after] : shapes) {
        SCOPED_TRACE(name);
        announce(7, live_mpd());
        gateway->start({});
        register_app("old");
        // Counts from 1 because "old" is already registered, so `max_apps` means "old" and
        // `max_apps - 1` others.
        for (std::size_t app = 1; app < apps_before; ++app)
            register_app("app" + std::to_string(app));
        start("old", 7);
        // Read after the old life has started the server, so that the later `starts + 1` counts
        // the new life's start alone.
        const int starts = manager.dash_server_starts;

        gateway->shutdown();
        gateway->reset();
        gateway->init();
        gateway->start({});
        EXPECT_THAT(gateway->apps(), IsEmpty());

        // Called directly because `register_app` drops the result, and a refusal must end the test
        // here.
        ASSERT_TRUE(gateway->registerDashService(app_after, std::make_shared<recording_dash_callback>(), "1.10.0"));
        EXPECT_EQ(manager.dash_server_starts, starts + 1) << "the first app of a life starts the local server";
        EXPECT_THAT(gateway->apps().at(app_after)._service_list, IsEmpty());
        start(app_after, 7);
        ASSERT_TRUE(gateway->lookupService(7));
        // Exactly one entry: in the second shape, "old" surviving from the last life could
        // otherwise appear twice.
        EXPECT_THAT(gateway->lookupService(7)->app_list, ElementsAre(app_after));
        EXPECT_THAT(gateway->apps().at(app_after)._service_list, ElementsAre(7));

        gateway->shutdown();
        gateway->reset();
        gateway->init();
    }
}

TEST_F(component_test, after_shutdown_the_service_manager_is_not_heard)
{
    announce(7, live_mpd());
    const auto app = register_app("app");
    start("app", 7);
    // Drops what the start itself sent, so that anything found later must come from the stalled
    // notification.
    app->take();
    gateway->shutdown();
    services->tell(&ServiceManagerListenerInterface::stalledNotification, 7U, true, 1004U);
    loop->run();
    EXPECT_THAT(app->take(), IsEmpty());
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_INITIALIZED, COMPONENT_SHUT));
}

TEST_F(component_test, signal_levels_go_to_the_apps_of_each_service)
{
    announce(3, live_mpd());
    announce(7, live_mpd());
    const auto app = register_app("app");
    start("app", 3);
    start("app", 7);
    app->take();
    // The map and the started services overlap only in 7. Service 3 has no level and is reported
    // as 4294967295, the largest 32-bit unsigned value; 9 was not started, so its level reaches no
    // app.
    services->tell(&ServiceManagerListenerInterface::signalLevelNotification, signal_level_map{{7U, 4}, {9U, 2}});
    EXPECT_THAT(app->take(), IsEmpty()); // handled on the gateway's loop
    loop->run();
    EXPECT_THAT(app->take(), ElementsAre("signal app 3 4294967295", "signal app 7 4"));
}

TEST_F(component_test, a_record_outlives_its_removal_while_a_handler_holds_it)
{
    announce(7, live_mpd());
    register_app("app");
    // `held` shares ownership of the record, so it stays readable after the gateway drops its own
    // reference, and it shows the final state written by the stop.
    const auto held = start("app", 7);
    gateway->stopService("app", 7, true);
    EXPECT_FALSE(gateway->lookupService(7));
    EXPECT_EQ(held->service_id, 7);
    EXPECT_EQ(held->state, SERVICE_STOPPED);
}

// Does without the fixture, whose destructor calls `reset` on its gateway and so needs one that
// still exists.
TEST(bc_dash_gateway_lifetime, destruction_detaches_from_the_store_and_drops_late_reports)
{
    manual_clock clock;
    fake_params_manager params;
    const auto loop = manual_loop::create();
    fake_component_access manager;
    const auto services = std::make_shared<fake_service_manager>();
    const auto sd = std::make_shared<fake_sd_manager>();
    const auto store = std::make_shared<recording_ddf_file_store>();
    const auto fdms = std::make_shared<fake_fdm_factory>();
    manager.service_manager = services;
    manager.sd_manager = sd;
    sd->database = std::make_shared<null_sd_database>();
    manager.http_client = std::make_shared<fake_http_client>();
    manager.dash_fdm_factory = fdms;
    manager.unicast_download = std::make_shared<fake_unicast_download>();
    auto gateway = std::make_shared<bc_dash_gateway>(&manager, loop, nullptr);
    gateway->set_ddf_file_store(store);
    gateway->init();
    const auto owner = fdms->made.at(0)->owner;
    owner->session_started(7); // posted, not yet run
    // This resets the pointer, destroying the gateway, and is not the gateway's own `reset()`. The
    // detachment is expected before the loop runs, so the task already queued must not keep the
    // gateway alive.
    gateway.reset();
    EXPECT_THAT(store->take(), ElementsAre("gateway attached", "gateway detached"));
    owner->session_ended(7);
    services->tell(&ServiceManagerListenerInterface::mpdUpdate, mpd_update_enum::inband);
    // Runs the report posted before the destruction along with anything posted by the two calls
    // after it.
    loop->run(); // nothing reaches the gateway that has gone
}

} // namespace
} // namespace ozu::test
