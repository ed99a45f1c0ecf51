/*
 * Checks how polled signal strengths become a level for each running service, what starts and ends
 * the polling, and how often it happens. A test starts its services with `run_services`, sets the
 * modem's next answer and lets time pass through `levels_for`, then compares the "levels" line
 * told to the listener. Thresholds and polling interval are parameters that must be set before the
 * service manager starts, which `run_services` does.
 */
#include "tests/control/service_manager/service_manager_fixture.h"

#include <cmath>

namespace ozu::test {
namespace {

class signal_levels : public service_manager_fixture
{
protected:
    /// The services 1 to `count`, on the TMGIs 11 and up.
    void run_services(std::uint32_t count)
    {
        params.setexcessSNRLevels({1, 2, 3, 4, 5});
        start();
        for (std::uint32_t id = 1; id <= count; ++id) {
            // Service 1 gets TMGI 11, service 2 gets 12 and so on, which the expected lines below
            // rely on.
            announce(static_cast<std::int32_t>(id), files, {10 + id});
            activate(id, first);
        }
        forget();
    }

    /// What the listeners are told after the modem has been polled.
    lines levels_for(std::size_t areas, const std::vector<float>& snrs, const std::vector<std::int32_t>& per_area,
                     const TmgiList& tmgis)
    {
        modem->configure([&](fake_modem::settings& settings) {
            // `per_area` says how many entries of the flat list `tmgis` belong to each area. The
            // lists may disagree in length, which some tests use on purpose.
            settings.signal_strength = {0, std::vector<std::int32_t>(areas), snrs, snrs, per_area, tmgis};
        });
        clock.advance(5s);
        // Read from the second listener, which activated nothing: levels go to listeners that did
        // not ask for the service as well.
        return second.listener->take({"levels"});
    }

    bool is_monitoring()
    {
        // Forgets earlier levels and polls, so that just the next ten seconds count. Either sign,
        // a told level or a request to the modem, is enough.
        forget();
        clock.advance(10s);
        return !second.listener->take({"levels"}).empty() || modem->count(request::signal_strength) != 0;
    }
};

TEST_F(signal_levels, follow_the_thresholds_and_the_coverage)
{
    run_services(5);
    const auto all = [this] { return levels_for(5, {0.5, 1, 2.5, 3.5, 7}, {1, 1, 1, 1, 1}, {11, 12, 13, 14, 15}); };
    // A level counts the thresholds reached: 0.5 reaches none, exactly 1 reaches the first, 2.5
    // two. An SNR of 7 passes all five but gives 4, the highest level.
    EXPECT_THAT(all(), ElementsAre("levels 1=0 2=1 3=2 4=3 5=4"));
    report(&modem_says::oosNotification, 1, {12});
    // With activations left unanswered, a renewed request cannot bring service 2 back before the
    // look.
    modem->ignore(request::activate);
    EXPECT_THAT(all(), ElementsAre("levels 1=0 2=-1 3=2 4=3 5=4"));
    report_coverage(OUT_OF_COVERAGE);
    EXPECT_THAT(all(), ElementsAre("levels 1=-1 2=-1 3=-1 4=-1 5=-1"));
}

TEST_F(signal_levels, odd_reports_are_read_as_far_as_they_go)
{
    run_services(3);
    // Area one holds 11 and 99, area two 11 and 12. The unknown 99 is passed over, and service 1
    // keeps the level of the first area that lists it, 1 and not 4.
    EXPECT_THAT(levels_for(2, {1, 9}, {2, 2}, {11, 99, 11, 12}), ElementsAre("levels 1=1 2=4"));
    // A negative count takes nothing, so the second area gets 11 and 12, and the count of 1000
    // ends with the list at 13.
    EXPECT_THAT(levels_for(3, {1, 2, 3}, {-4, 2, 1000}, {11, 12, 13}), ElementsAre("levels 1=2 2=2 3=3"));
    EXPECT_THAT(levels_for(3, {1}, {1, 1, 1}, {11, 12, 13}), ElementsAre("levels 1=1"));
    EXPECT_THAT(levels_for(3, {2, 2, 2}, {1}, {11, 12, 13}), ElementsAre("levels 1=2"));
    // NaN reaches no threshold and so gives level 0.
    EXPECT_THAT(levels_for(1, {NAN}, {1}, {11}), ElementsAre("levels 1=0"));
    EXPECT_THAT(levels_for(1, {1}, {1}, {}), ElementsAre("levels"));
}

TEST_F(signal_levels, stop_with_the_last_service_however_it_ends)
{
    run_services(1);
    services->activateGroupCallService(call, 21, {}, {}, first.handle);
    deactivate(1, first);
    // The group call alone keeps the polling alive after the last ordinary service has gone.
    EXPECT_TRUE(is_monitoring());
    services->deactivateGroupCallService(call);
    EXPECT_FALSE(is_monitoring());

    activate(1, first);
    ASSERT_TRUE(services->suspendService(1));
    // A suspended service still counts as running; deactivating it is what ends the polling.
    EXPECT_TRUE(is_monitoring());
    deactivate(1, first);
    EXPECT_FALSE(is_monitoring());

    activate(1, first);
    services->shutdown();
    EXPECT_FALSE(is_monitoring());
    deactivate(1, first);
    activate(1, first);
    EXPECT_FALSE(is_monitoring()) << "a service started between shutdown and reset";
}

struct polling
{
    float interval;
    std::size_t polls; ///< in 25.6 seconds
};

class signal_polling : public signal_levels, public testing::WithParamInterface<polling>
{};

TEST_P(signal_polling, keeps_the_interval)
{
    // Must precede `run_services`, which starts the service manager.
    params.setRSSIPollingInterval(GetParam().interval);
    run_services(1);
    clock.advance(25600ms);
    // The end of the window counts: 25.6 / 2.56 puts the tenth poll on its last instant, and 25.6
    // / 0.5 = 51.2 leaves 51. Zero, negative and huge intervals give no poll.
    EXPECT_EQ(modem->count(request::signal_strength), GetParam().polls);
}

INSTANTIATE_TEST_SUITE_P(intervals, signal_polling,
                         testing::Values(polling{2.56F, 10}, polling{0.5F, 51}, polling{0, 0}, polling{-1, 0},
                                         polling{1e30F, 0}));

} // namespace
} // namespace ozu::test
