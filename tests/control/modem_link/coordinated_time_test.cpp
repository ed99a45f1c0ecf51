/*
 * Checks a clock that adds the offset learned from the modem to time that passes on the monotonic
 * clock, and falls back to the system clock while it has none. The service runs beside the
 * fixture's link, on a loop of its own, and sends its time requests through that link. The tests
 * script the modem's answers, move the manual clock, and then compare the static now(), the number
 * of time requests and the reported component states. Installing the service is global: one
 * instance at a time answers now(), and also gives the logs their time.
 */
#include "foundation/common/csw/logging/generic_dump.h"
#include "tests/control/modem_link/link_fixture.h"

#include <limits>

namespace ozu::test {
namespace {

using csw::base::time_spec;

constexpr std::int64_t start_time = manual_clock::default_start;

class coordinated_time : public link_fixture
{
protected:
    coordinated_time()
    {
        modem->configure([](auto& settings) { settings.time_offset = 1000s + 950ms; });
        CoordinatedTimeService::setInstance(service);
        service->init();
    }

    // The periodic fetch begins only if the first answer has already come by the end of settle().
    // A test that lets the start hang or fail has no refresh running.
    void start_service()
    {
        service->start({});
        settle();
        if (service->getState() == COMPONENT_STARTED)
            service->startPeriodicTimeFetch();
    }

    std::size_t requests() const { return modem->count(request::time); }

    recording_component_callback time_reports;
    const std::shared_ptr<CoordinatedTimeService> service =
        std::make_shared<CoordinatedTimeService>(&manager, manual_loop::create(), &time_reports);
};

TEST(coordinated_time_instance, follows_the_system_clock_unless_a_service_is_installed)
{
    manual_clock clock;
    clock.advance(1500ms);
    EXPECT_EQ(CoordinatedTimeService::now(), (time_spec{start_time + 1, 500'000'000}));

    // While the first service lives, installing a second has no effect. Once the first is
    // destroyed, now() returns to the system clock and does not pass to the second. The
    // installation thus does not keep the service alive.
    auto first = std::make_shared<CoordinatedTimeService>(nullptr, nullptr, nullptr);
    const auto second = std::make_shared<CoordinatedTimeService>(nullptr, nullptr, nullptr);
    CoordinatedTimeService::setInstance(first);
    CoordinatedTimeService::setInstance(second);
    EXPECT_EQ(CoordinatedTimeService::getInstance(), first);
    first.reset();
    EXPECT_EQ(CoordinatedTimeService::now().seconds, start_time + 1);
}

TEST(coordinated_time_instance, gives_the_logs_no_time_once_the_installed_service_is_gone)
{
    auto installed = std::make_shared<CoordinatedTimeService>(nullptr, nullptr, nullptr);
    CoordinatedTimeService::setInstance(installed);
    ASSERT_TRUE(csw::logging::coordinated_time());
    std::make_shared<CoordinatedTimeService>(nullptr, nullptr, nullptr).reset(); // another that was never installed
    EXPECT_TRUE(csw::logging::coordinated_time());

    installed.reset();
    EXPECT_FALSE(csw::logging::coordinated_time()) << "as before the first run's service";
}

TEST_F(coordinated_time, starts_on_the_first_good_answer_and_then_follows_the_monotonic_clock)
{
    modem->ignore(request::time);
    start_service();
    EXPECT_EQ(service->getState(), COMPONENT_INITIALIZED);
    EXPECT_EQ(CoordinatedTimeService::now(), (time_spec{start_time, 0}));

    modem->answer(request::time);
    // An error answer, code 3, does not start the service but makes it ask again, and by now the
    // modem answers. This gives the two pairs of request (5) and answer (11) in the log.
    link->timeResponse({3, 5});
    settle();
    EXPECT_THAT(time_reports.states(), ElementsAre(COMPONENT_INITIALIZED, COMPONENT_STARTED));
    EXPECT_THAT(packets.sub_packet_ids(packet_id), ElementsAre(5, 11, 5, 11));

    // Setting the system clock back to 12 s must not show. The time is the offset of 1000.950 s
    // plus the 0.200 s that passed, so 1001.150 s after the start.
    clock.set_system_time({12, 0});
    clock.advance(200ms);
    EXPECT_EQ(CoordinatedTimeService::now(), (time_spec{start_time + 1001, 150'000'000}));
    EXPECT_EQ(clock.now().seconds, start_time + 1001);
    EXPECT_EQ(csw::logging::getTimeFromCTS().seconds, start_time + 1001u);
}

TEST_F(coordinated_time, fails_after_eleven_bad_answers)
{
    modem->answer(request::time, 3);
    start_service();
    // The first request and ten repeats, all without a wait. After the failure now() is still the
    // system time.
    EXPECT_EQ(requests(), 11u);
    EXPECT_EQ(service->getState(), COMPONENT_FAILED);
    EXPECT_EQ(service->getFailedReason(), 10009u);
    EXPECT_EQ(CoordinatedTimeService::now().seconds, start_time);
}

TEST_F(coordinated_time, takes_a_refusal_for_a_bad_answer_without_its_event)
{
    modem->refuse(request::time);
    start_service();
    EXPECT_EQ(requests(), 11u);
    EXPECT_EQ(service->getFailedReason(), 10009u);
    // A refused request uses up a try as an error answer does, but no answer arrived, so no packet
    // 11 is written.
    EXPECT_THAT(packets.payloads(packet_id, 11), IsEmpty());
}

TEST_F(coordinated_time, fails_rather_than_waits_when_there_is_no_modem)
{
    factory->remove_embms_service_interface(0);
    start_service();
    EXPECT_EQ(service->getFailedReason(), 10009u);
}

TEST_F(coordinated_time, refreshes_every_period_whatever_became_of_the_last_request)
{
    start_service();
    // The new offset of -50 s must not take effect while the modem answers with an error or
    // refuses. After 600 s the old one still holds: 600 + 1000.95 gives 1600 whole seconds. The
    // good answer at 900 s then gives 900 - 50 = 850.
    modem->configure([](auto& settings) { settings.time_offset = -50s; });
    modem->answer(request::time, 3);
    clock.advance(299s);
    EXPECT_EQ(requests(), 1u);
    clock.advance(1s);
    modem->refuse(request::time);
    clock.advance(300s);
    EXPECT_EQ(requests(), 3u);
    EXPECT_EQ(CoordinatedTimeService::now().seconds, start_time + 1600);

    modem->answer(request::time);
    clock.advance(300s);
    EXPECT_EQ(CoordinatedTimeService::now().seconds, start_time + 850);
    EXPECT_THAT(time_reports.states(), ElementsAre(COMPONENT_INITIALIZED, COMPONENT_STARTED));
}

TEST_F(coordinated_time, holds_a_refresh_back_until_the_last_is_answered)
{
    start_service();
    modem->ignore(request::time);
    // An hour holds twelve periods, yet only one refresh goes out, since it is never answered.
    // With the request at the start that makes two.
    clock.advance(1h);
    EXPECT_EQ(requests(), 2u);

    modem->answer(request::time);
    // Even an error answer ends the wait, and the refresh that was held back goes out at once, not
    // at the next period.
    link->timeResponse({3, 0});
    settle();
    EXPECT_EQ(requests(), 3u);
    clock.advance(300s);
    EXPECT_EQ(requests(), 4u);

    service->reset();
    clock.advance(1h);
    EXPECT_EQ(requests(), 4u);
}

TEST_F(coordinated_time, keeps_its_nanoseconds_in_range_on_wild_answers)
{
    start_service();
    using limits = std::numeric_limits<std::int64_t>;
    // With -1 ms a plain division would leave negative nanoseconds, so a second has to be
    // borrowed. The two limits, turned into nanoseconds, would not fit in 64 bits.
    for (const std::int64_t milliseconds : {std::int64_t{-1}, limits::min(), limits::max()}) {
        link->timeResponse({0, milliseconds});
        clock.advance(1s);
        EXPECT_THAT(CoordinatedTimeService::now().nanoseconds,
                    testing::AllOf(testing::Ge(0), testing::Lt(1'000'000'000)));
    }
}

TEST_F(coordinated_time, is_the_system_time_without_time_sync)
{
    // Without time sync the service starts without asking the modem, and it follows the system
    // clock even when that is set back.
    params.setEnableTimeSync(false);
    start_service();
    EXPECT_EQ(service->getState(), COMPONENT_STARTED);
    clock.advance(1h);
    clock.set_system_time({12, 0});
    EXPECT_EQ(CoordinatedTimeService::now().seconds, 12);
    EXPECT_THAT(modem->seen().requests, IsEmpty());
}

} // namespace
} // namespace ozu::test
