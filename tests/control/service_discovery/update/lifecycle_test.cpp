/*
 * Takes the update manager through init, start, update, stop, shutdown and reset, and checks the
 * states and activity notices that reach the recording listener. A notice of false means idle. An
 * update is answered on the loop, so its notice shows once loop->run() has returned.
 */
#include "tests/control/service_discovery/update/update_fixture.h"

namespace ozu::test {
namespace {

using lifecycle = update_fixture;

TEST_F(lifecycle, start_acquires_nothing_and_is_idle_without_recovered_lifecycle_data)
{
    components.lifecycle_data_read = false;
    restart();
    EXPECT_THAT(download->requests(), IsEmpty());
    // A second manager lets the test clear the reports of init() and see those of start() alone.
    sd_updateManager fresh(&components, loop, &reports);
    fresh.init();
    reports.clear();
    fresh.start({});
    EXPECT_THAT(reports.activity(), ElementsAre(false));
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_STARTED));
    fresh.shutdown();
    fresh.reset();
}

TEST_F(lifecycle, a_mount_point_update_is_answered_by_the_notice_that_the_lifecycle_data_calls_for)
{
    update->update("/storage/sd");
    EXPECT_THAT(reports.activity(), IsEmpty()) << "on the loop";
    loop->run();
    EXPECT_THAT(reports.activity(), ElementsAre(true));

    components.lifecycle_data_read = false;
    restart();
    update->update("/storage/sd");
    loop->run();
    EXPECT_THAT(reports.activity(), ElementsAre(false));
}

TEST_F(lifecycle, without_the_manager_init_still_reports_and_the_rest_does_nothing)
{
    sd_updateManager orphan(nullptr, loop, &reports);
    orphan.init();
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_INITIALIZED));
    EXPECT_EQ(orphan.currentCaptureHandlerName(), "");
    orphan.OZUInActiveState();
    loop->run();
    // A null first argument does not make stop() fail; the shutdown() that follows does.
    EXPECT_TRUE(orphan.stop());
    orphan.shutdown();
    EXPECT_FALSE(orphan.stop()) << "already shut down";
}

TEST_F(lifecycle, reset_keeps_the_current_handler_until_the_end)
{
    select(announcementFileCaptureOption::unicast);
    update->shutdown();
    update->reset();
    EXPECT_EQ(update->currentCaptureHandlerName(), "UC");
}

} // namespace
} // namespace ozu::test
