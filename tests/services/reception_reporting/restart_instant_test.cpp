// A start that comes in the same instant as the stop before it finds the reports that the stop stored.
#include "tests/services/reception_reporting/rr_window_fixture.h"
#include "tests/support/reception_reporting/reception_reporting_access.h"

#include <chrono>
#include <memory>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

class rr_restart_instant : public rr_window_fixture
{
protected:
    static std::size_t waiting(reception_reporting_access& state)
    {
        std::size_t reports = 0;
        for (const auto& queue : state.queues()[service])
            reports += queue.size();
        return reports;
    }

    /// A new component on the same storage, started as the middleware starts it.
    std::shared_ptr<reception_reporting> next_life()
    {
        const auto started = std::make_shared<reception_reporting>(&access, loop, &reports);
        started->init();
        started->start({});
        run();
        return started;
    }

    /// The system time goes back by `span`.
    void set_clock_back(std::chrono::seconds span)
    {
        const csw::base::time_spec now = clock.now();
        clock.set_system_time({now.seconds - span.count(), now.nanoseconds});
    }
};

TEST_F(rr_restart_instant, a_start_in_the_instant_of_the_stop_finds_the_stored_reports)
{
    // Also when the system time is set back between the two lives: the reports stopped "after" the start.
    for (const auto down : {1s, 0s, -60s}) {
        SCOPED_TRACE(down.count());
        csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
        start();
        for (std::uint32_t index = 1; index <= 3; ++index)
            session("http://f/" + std::to_string(index), index);
        ASSERT_EQ(waiting(inside), 3u);
        rr->shutdown();
        if (down < 0s)
            set_clock_back(-down);
        else
            wait(down);
        const auto restarted = next_life();
        reception_reporting_access state(*restarted);
        EXPECT_EQ(waiting(state), 3u);
        restarted->shutdown();
        rr->reset();
        csw::base::reliable_data_storage::get_instance().remove("reception_report_persistence/service_7.dat");
    }
}

TEST_F(rr_restart_instant, a_report_from_a_clock_set_back_is_sent_once_its_offset_from_the_first_start_has_passed)
{
    // Each start that found the report stopped "after" it counted the whole offset from itself again: restarted
    // within every offset, the middleware never sent it.
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    start();
    session("http://f/1");
    rr->shutdown();
    set_clock_back(60s);
    // Offset 10 s, back-off up to 5 s: three lives of 3 s each, then one that runs on.
    for (int life = 0; life < 3; ++life) {
        SCOPED_TRACE(life);
        const auto restarted = next_life();
        reception_reporting_access state(*restarted);
        EXPECT_EQ(waiting(state), 1u);
        wait(3s);
        restarted->shutdown();
    }
    const auto last = next_life();
    wait(1s);
    EXPECT_TRUE(http->requests().empty()) << "10 s after the first start";
    wait(5s);
    ASSERT_EQ(http->requests().size(), 1u) << "its offset and back-off have passed since the first start";
    EXPECT_NE(read_file(posted_file()).find("http://f/1"), std::string::npos);
    wait(60s);
    EXPECT_EQ(http->requests().size(), 1u);
    last->shutdown();
}

} // namespace
} // namespace ozu::test
