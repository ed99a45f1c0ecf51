// The file session scheduler, holding the schedules of a large announcement: a session and a file of one window for
// each service. A schedule of one service that comes in-band is a schedule update, on which the scheduler builds its
// timeline again from the schedules of every service; that is what the update asks of it, so its row names every
// entry. Its bound is the service database's 1,024 services.
#include "bench/held/held.h"
#include "services/file_delivery/scheduler/file_session_scheduler.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/service_discovery/fake_sd_manager.h"
#include "tests/support/service_discovery/null_sd_database.h"

#include <memory>
#include <string>

namespace ozu::bench::held {
namespace {

constexpr std::uint64_t start_seconds = 500;

class schedules_database : public test::null_sd_database
{
public:
    void get_schedule_params(fragment_map<sd_schedule>& out) const override
    {
        out.insert(schedules.begin(), schedules.end());
    }
    void get_service_ids(std::map<std::int32_t, std::string>& out) const override
    {
        out.insert(ids.begin(), ids.end());
    }

    fragment_map<sd_schedule> schedules;
    std::map<std::int32_t, std::string> ids;
};

/// One session from `from` for an hour, with one file sent in its first minute.
csw::base::shared_ptr<sd_schedule> schedule_of(std::size_t n, std::uint64_t from)
{
    auto session = std::make_shared<ParsedSessionSchedule>();
    session->startTime = from;
    session->stopTime = from + 3'600;
    auto file = std::make_shared<ParsedFileSchedule>();
    file->fileUri = "http://example.com/s" + std::to_string(n) + "/f";
    file->deliveryInfoList = {ParsedDeliveryInfo{from, from + 60}};
    auto service = std::make_shared<ParsedServiceSchedule>();
    service->sessionScheduleList = {session};
    service->fileScheduleList = {file};
    auto schedule = std::make_shared<sd_schedule>();
    schedule->setServiceScheduleList({service});
    return schedule;
}

struct schedule_held
{
    explicit schedule_held(std::size_t count)
    {
        params.setAdvanceWakeupForFiles(0);
        params.setSupressReceptionTime(0);
        sd->database = database;
        manager.sd_manager = sd;
        for (std::size_t n = 1; n <= count; ++n) {
            database->ids[static_cast<std::int32_t>(n)] = "s" + std::to_string(n);
            database->schedules[static_cast<std::int32_t>(n)] = schedule_of(n, start_seconds + 1'000);
        }
        scheduler.init();
        scheduler.start({});
        loop->run();
    }

    ~schedule_held() { scheduler.shutdown(); }

    test::manual_clock clock{start_seconds};
    test::fake_params_manager params;
    const std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    const std::shared_ptr<schedules_database> database = std::make_shared<schedules_database>();
    const std::shared_ptr<test::fake_sd_manager> sd = std::make_shared<test::fake_sd_manager>();
    test::fake_component_access manager;
    test::recording_component_callback reports;
    FileSessionScheduler scheduler{&manager, loop, &reports};
};

subject schedule_rebuild_subject()
{
    subject s;
    s.bound = 1'024;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<schedule_held>(entries);
        return std::vector<event>{
            {"inband_schedule_of_one_service", true,
             [held, entries](std::size_t i) {
                 const auto n = static_cast<std::int32_t>(entries - i % entries);
                 held->database->schedules[n] = schedule_of(static_cast<std::size_t>(n), start_seconds + 2'000 + i);
                 held->sd->notify(MONITOR_SCHEDULE_UPDATE);
                 held->loop->run();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(file_session_scheduler_rebuild, schedule_rebuild_subject);

} // namespace
} // namespace ozu::bench::held
