#include "services/file_delivery/scheduler/file_download_progress_monitor.h"
#include "tests/services/file_delivery/scheduler/timed_calls.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <typeinfo>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using calls = std::vector<std::string>;

/// Once `gone`, it answers as the progress data of a download whose agent has gone.
struct figures : file_download_progress_data_interface
{
    std::string get_file_md5sum() const override { return gone ? "" : md5; }
    symbol_collection_method get_symbol_collection_method() const override
    {
        return gone ? symbol_collection_method::broadcast : method.load();
    }
    std::uint32_t get_collected_symbols_inBytes() const override { return gone ? 0 : collected.load(); }
    std::uint32_t get_total_needed_symbols_inBytes() const override { return gone ? 0 : 100; }
    std::uint32_t get_decoded_data_inBytes() const override { return gone ? 0 : decoded.load(); }
    std::uint32_t get_total_file_size_inBytes() const override { return gone ? 0 : 1000; }
    bool download_gone() const override { return gone; }

    std::atomic<symbol_collection_method> method{symbol_collection_method::broadcast};
    std::atomic<std::uint32_t> collected{40};
    std::atomic<std::uint32_t> decoded{0};
    std::atomic<bool> gone{false};
    std::string md5 = "ff"; ///< set before the monitor reads it
};

/// Writes each report as "505 progress 7 a.txt ff 40/100/0/1000 broadcast 3" or "505 suspended 7 a.txt ff".
class recording_owner : public callback_interface, public timed_calls
{
public:
    using timed_calls::timed_calls;

    void fileDownloadProgressNotification(const std::uint32_t& service, const std::string& path, const std::string& md5,
                                          const std::uint32_t& collected, const std::uint32_t& needed,
                                          const std::uint32_t& decoded, const std::uint32_t& size, const bool& unicast,
                                          const std::uint32_t& request) override
    {
        record({"progress ", service, ' ', path, ' ', md5, ' ', collected, '/', needed, '/', decoded, '/', size,
                unicast ? " unicast " : " broadcast ", request});
    }

    void fileDownloadProgressSuspendedNotification(const std::uint32_t& service, const std::string& path,
                                                   const std::string& md5) override
    {
        record({"suspended ", service, ' ', path, ' ', md5});
    }
};

class progress_monitor : public ::testing::Test
{
protected:
    /// A monitor for "a.txt" of service 7, request 3, that the delivery client has visited.
    csw::base::shared_ptr<file_download_progress_monitor_interface> visited(const std::string& path = "a.txt")
    {
        auto monitor = file_download_progress_monitor_factory_create(owner, 7, {}, path, 3, loop);
        monitor->getFileDownloadProgressMonitorVisitor()->visit(data);
        monitor->getFileDownloadProgressMonitorVisitor()->visit(subject);
        loop->run();
        return monitor;
    }

    void publish(file_download_state state)
    {
        subject->notify(state);
        loop->run();
    }

    manual_clock clock{500};
    fake_params_manager params;
    std::shared_ptr<manual_loop> loop = manual_loop::create();
    std::shared_ptr<recording_owner> owner = std::make_shared<recording_owner>(clock);
    std::shared_ptr<figures> data = std::make_shared<figures>();
    std::shared_ptr<file_download_state_subject> subject = std::make_shared<file_download_state_subject>();
};

TEST_F(progress_monitor, reports_at_once_and_then_every_period)
{
    const auto monitor = visited();
    publish(file_download_state::in_progress);
    // The first report over broadcast counts nothing collected.
    EXPECT_EQ(owner->take(), (calls{"500 progress 7 a.txt ff 0/100/0/1000 broadcast 3"}));
    clock.advance(10s);
    data->decoded = 10; // once anything is decoded, all that was needed has come
    clock.advance(5s);
    EXPECT_EQ(owner->take(), (calls{"505 progress 7 a.txt ff 40/100/0/1000 broadcast 3",
                                    "510 progress 7 a.txt ff 40/100/0/1000 broadcast 3",
                                    "515 progress 7 a.txt ff 100/100/10/1000 broadcast 3"}));
    monitor->reportFileDownloadProgress();
    EXPECT_EQ(owner->take().size(), 1U);
}

TEST_F(progress_monitor, counts_what_a_repair_has_collected_from_the_first_report)
{
    params.setFileDownloadProgressReportingPeriodictyInSeconds(2);
    data->method = symbol_collection_method::unicast;
    const auto monitor = visited();
    publish(file_download_state::in_progress);
    clock.advance(2s);
    EXPECT_EQ(owner->take(), (calls{"500 progress 7 a.txt ff 40/100/0/1000 unicast 3",
                                    "502 progress 7 a.txt ff 40/100/0/1000 unicast 3"}));
}

TEST_F(progress_monitor, reports_a_suspension_once_and_a_completion_never)
{
    const auto monitor = visited();
    publish(file_download_state::in_progress);
    owner->take();
    monitor->handleSessionScheduleEnd();
    publish(file_download_state::suspended);
    monitor->handleFileScheduleEnd();
    clock.advance(20s);
    EXPECT_EQ(owner->take(), (calls{"500 suspended 7 a.txt ff"}));

    publish(file_download_state::in_progress); // a repair begins
    EXPECT_EQ(owner->take(), (calls{"520 progress 7 a.txt ff 0/100/0/1000 broadcast 3"}));
    publish(file_download_state::complete);
    monitor->reportFileDownloadProgress();
    clock.advance(20s);
    EXPECT_TRUE(owner->take().empty());
}

TEST_F(progress_monitor, tells_nothing_of_a_download_that_went_while_its_end_is_on_the_way)
{
    const auto monitor = visited();
    publish(file_download_state::in_progress);
    clock.advance(5s);
    EXPECT_EQ(owner->take().size(), 2U);
    // The period's tick waits on the loop as the download completes and its agent goes; the completion comes after it.
    clock.jump(5s);
    std::thread agent([this] {
        data->gone = true;
        subject->notify(file_download_state::complete);
    });
    agent.join();
    const capturing_log log(log_tag::ozu_fdprg, csw::logging::level::info);
    loop->run();
    // So does the start of a download that went before its start reached the loop: neither falls back to nothing.
    subject = std::make_shared<file_download_state_subject>();
    const auto overtaken = visited("b.txt");
    publish(file_download_state::in_progress);
    EXPECT_TRUE(owner->take().empty());
    calls told = log.messages();
    told.erase(std::remove_if(told.begin(), told.end(), [](const std::string& line) { return line[1] != 'I'; }),
               told.end());
    EXPECT_EQ(told, (calls{"[INFO] the download of a.txt has gone: its progress is not reported",
                           "[INFO] the download of b.txt has gone: its progress is not reported"}));
}

TEST_F(progress_monitor, keeps_two_downloads_apart)
{
    const auto first = visited("a.txt");
    publish(file_download_state::in_progress);
    clock.advance(2s);
    subject = std::make_shared<file_download_state_subject>();
    const auto second = visited("b.txt");
    publish(file_download_state::in_progress);
    first->handleTimerEvent(0);   // another timer of the file delivery manager
    second->handleTimerEvent(99); // or another download's
    clock.advance(5s);
    calls reports = owner->take();
    for (std::string& report : reports)
        report = report.substr(0, report.find(" ff")); // time and file
    EXPECT_EQ(reports,
              (calls{"500 progress 7 a.txt", "502 progress 7 b.txt", "505 progress 7 a.txt", "507 progress 7 b.txt"}));
}

TEST_F(progress_monitor, takes_states_from_other_threads_on_its_own_loop)
{
    const auto monitor = visited();
    std::thread agent([this] { subject->notify(file_download_state::in_progress); });
    agent.join();
    EXPECT_TRUE(owner->take().empty());
    loop->run();
    EXPECT_EQ(owner->take().size(), 1U);
}

TEST_F(progress_monitor, ignores_what_comes_after_it_is_gone)
{
    auto monitor = visited();
    const auto visitor = monitor->getFileDownloadProgressMonitorVisitor();
    const capturing_log log(log_tag::ozu_fdprg, csw::logging::level::error);
    monitor.reset();
    // The subject and the delivery client keep what they were given: each says that the monitor is gone, and a state
    // only when it is a change.
    subject->notify(file_download_state::in_progress);
    subject->notify(file_download_state::in_progress);
    visitor->visit(data);
    visitor->visit(subject);
    subject->notify(file_download_state::complete);
    loop->run();
    clock.advance(10s);
    EXPECT_TRUE(owner->take().empty());
    EXPECT_EQ(log.messages(), (calls{"[ERROR] Update()  _FileDownloadProgressMonitor is nill",
                                     "[ERROR] visit(csw::base::shared_ptr<file_download_progress_data_interface>) "
                                     "_FileDownloadProgressMonitor is nil ",
                                     "[ERROR] visit(csw::base::shared_ptr<csw::patterns::Subject<file_download_state>) "
                                     "_FileDownloadProgressMonitor is nil ",
                                     "[ERROR] Update()  _FileDownloadProgressMonitor is nill"}));
}

TEST_F(progress_monitor, arms_a_reporters_timer_only_with_a_loop_to_deliver_through)
{
    const auto lines_of = [&](const std::shared_ptr<csw::base::io_service>& through) {
        const capturing_log log(log_tag::ozu_fdprg, csw::logging::level::debug);
        {
            const file_download_progress_inbox inbox(nullptr, through);
            const auto reporter = file_download_progress_reporter_create(0, owner, inbox, 7, "a.txt", 9, data);
            reporter->init();
        }
        std::vector<std::string> timer;
        for (const std::string& line : log.messages())
            if (line.find("Timer") != line.npos || line.find("timer") != line.npos)
                timer.push_back(line);
        return timer;
    };
    const calls armed = lines_of(loop);
    // The timer is made, then armed one period ahead, and stopped as the reporter goes.
    EXPECT_EQ(
        std::vector<std::string>(armed.begin(), armed.begin() + 7),
        (calls{"[DEBUG] createReportingTimer()  Invoked",
               "[DEBUG] file_download_progress_reporting_timer() Constructor Invoked ",
               "[DEBUG] createReportingPeriodicityTimer()  Invoked",
               "[DEBUG] createReportingPeriodicityTimer()  Leaving",
               "[DEBUG] scheduleFileDownloadProgressTimer()  Invoked", "[DEBUG] scheduleTimer()  Invoked  with timer 5",
               "[DEBUG] scheduleTimer() Timer scheduled by 5 seconds "}));
    EXPECT_EQ(std::count(armed.begin(), armed.end(), "[DEBUG] stopTimer()  Invoked"), 1);
    EXPECT_EQ(std::count_if(armed.begin(), armed.end(), [](const std::string& line) { return line[1] == 'E'; }), 0);

    // Without a loop nothing is armed; the first report is sent all the same.
    owner->take();
    const calls unarmed = lines_of(nullptr);
    EXPECT_EQ(std::count(unarmed.begin(), unarmed.end(), "[ERROR] scheduleTimer()  _TimerCallbackPointer is nil"), 1);
    EXPECT_EQ(std::count(unarmed.begin(), unarmed.end(), "[ERROR] stopTimer()  _timer_id is 0"), 1);
    EXPECT_EQ(std::count(unarmed.begin(), unarmed.end(), "[DEBUG] scheduleTimer() Timer scheduled by 5 seconds "), 0);
    EXPECT_EQ(owner->take().size(), 1U);
}

TEST_F(progress_monitor, waits_for_a_first_state)
{
    const auto monitor = visited();
    monitor->handleTimerEvent(1);
    monitor->reportFileDownloadProgress();
    clock.advance(10s);
    EXPECT_TRUE(owner->take().empty());
}

TEST_F(progress_monitor, builds_each_a_new_monitor_of_its_own)
{
    const long owners = owner.use_count();
    const auto first = file_download_progress_monitor_factory_create(owner, 7, {}, "a.txt", 3, loop);
    const auto second = file_download_progress_monitor_factory_create(owner, 7, {}, "a.txt", 3, loop);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(owner.use_count(), owners + 2); // one each, kept by the monitors
    EXPECT_EQ(first->getServiceHandleID(), 7U);
    EXPECT_NE(file_download_progress_monitor_factory_create(nullptr, 7, {}, "", 0, nullptr), nullptr);
}

TEST_F(progress_monitor, builds_the_reporter_that_its_type_names)
{
    const file_download_progress_inbox inbox(nullptr, loop); // the reporters below arm no timer
    const struct
    {
        std::uint32_t type;
        const std::type_info* built;
        std::uint32_t request; ///< what the report carries of the request handle 9
    } cases[] = {{0, &typeid(file_download_progress_reporter), 9},
                 {1, &typeid(file_download_progress_suspended_reporter), 0},
                 {2, &typeid(file_download_progress_null_reporter), 0},
                 {3, nullptr, 0},
                 {0xFFFFFFFF, nullptr, 0}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.type);
        const long owners = owner.use_count();
        const auto reporter = file_download_progress_reporter_create(row.type, owner, inbox, 7, "a.txt", 9, data);
        if (!row.built) {
            EXPECT_EQ(reporter, nullptr);
            EXPECT_EQ(owner.use_count(), owners);
            continue;
        }
        ASSERT_NE(reporter, nullptr);
        EXPECT_EQ(typeid(*reporter), *row.built);
        EXPECT_EQ(reporter.use_count(), 1);
        const auto& built = dynamic_cast<const file_download_progress_reporter&>(*reporter);
        EXPECT_EQ(built.getFileDownloadProgressData().requestHandle, row.request);
        EXPECT_EQ(built.getFileDownloadProgressData().filePath, "a.txt");
        EXPECT_NE(reporter, file_download_progress_reporter_create(row.type, owner, inbox, 7, "a.txt", 9, data));
    }
    EXPECT_NE(file_download_progress_reporter_create(1, nullptr, inbox, 0, "", 0, nullptr), nullptr);
}

// A download that fails and goes before its suspension reaches the loop: the notice still names the file's MD5, as
// the monitor last read it, and not the empty MD5 of progress data that has outlived its download. One whose MD5 was
// never read, or that the data of another download would tell, stays empty.
TEST_F(progress_monitor, tells_a_suspension_after_the_download_went_with_the_md5_last_read)
{
    const auto monitor = visited();
    publish(file_download_state::in_progress);
    owner->take();
    std::thread agent([this] {
        subject->notify(file_download_state::suspended);
        data->gone = true;
    });
    agent.join();
    loop->run();
    EXPECT_EQ(owner->take(), (calls{"500 suspended 7 a.txt ff"}));

    // Another download's monitor, whose first state is the suspension of a download that has gone already.
    data = std::make_shared<figures>();
    data->gone = true;
    subject = std::make_shared<file_download_state_subject>();
    const auto unread = visited("b.txt");
    publish(file_download_state::suspended);
    EXPECT_EQ(owner->take(), (calls{"500 suspended 7 b.txt "}));
}

// The monitor is handed the data of a new download of its file (a later version) while it reports, and that download
// fails and goes before anything read it: its suspension does not name the MD5 that the earlier download gave.
TEST_F(progress_monitor, tells_a_suspension_of_a_new_download_without_the_md5_of_the_one_before)
{
    const auto monitor = visited();
    publish(file_download_state::in_progress);
    EXPECT_EQ(owner->take(), (calls{"500 progress 7 a.txt ff 0/100/0/1000 broadcast 3"}));
    const auto later = std::make_shared<figures>();
    later->md5 = "ee";
    later->gone = true;
    monitor->getFileDownloadProgressMonitorVisitor()->visit(later);
    loop->run();
    publish(file_download_state::suspended);
    EXPECT_EQ(owner->take(), (calls{"500 suspended 7 a.txt "}));
}

} // namespace
} // namespace ozu::test
