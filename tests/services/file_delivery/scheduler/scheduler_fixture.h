/*
 * Runs a scheduler against in-memory doubles and keeps what it tells its subscriber as text lines
 * that a test can compare. A test fills the database with schedules made by the builder functions
 * and wrapped by `schedule_of`, then calls `start()`, which registers the subscriber and brings
 * the scheduler up. From there `update()` swaps one service's schedule and sends a notice, and
 * `advance_to()` moves the clock. The database is shared between the test and the scheduler's
 * lookups, so its mutex guards both sides.
 */
#pragma once

#include "control/service_discovery/interface/download_service_description_type.h"
#include "services/file_delivery/scheduler/file_session_scheduler.h"
#include "tests/services/file_delivery/scheduler/timed_calls.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/service_discovery/fake_sd_manager.h"
#include "tests/support/service_discovery/null_sd_database.h"

#include <gtest/gtest.h>

#include <mutex>

namespace ozu::test {

using namespace std::chrono_literals;

/// Answers with the schedules, the textual ids and the download services that the test gives it.
class schedule_database : public null_sd_database
{
public:
    void get_schedule_params(fragment_map<sd_schedule>& out) const override
    {
        const std::lock_guard lock(_mutex);
        ++schedule_lookups;
        out.insert(schedules.begin(), schedules.end());
    }
    // Leaves `schedule_lookups` alone, so a test that limits fetches of the whole list is not
    // charged for lookups by handle. A handle without a schedule adds nothing to `out`.
    void get_schedule_params_of(const handle_set& handles, fragment_map<sd_schedule>& out) const override
    {
        const std::lock_guard lock(_mutex);
        for (const std::int32_t handle : handles) {
            if (const auto found = schedules.find(handle); found != schedules.end())
                out.insert(*found);
        }
    }
    void get_service_ids(std::map<std::int32_t, std::string>& out) const override
    {
        const std::lock_guard lock(_mutex);
        ++id_lookups;
        out.insert(ids.begin(), ids.end());
    }
    // With ids {7: "news"} and handles {7, 8}, `out` gains the entry for 7 alone. An entry that
    // `out` already holds under a handle stays as it was, since a map's insert does not overwrite.
    void get_service_ids_of(const handle_set& handles, std::map<std::int32_t, std::string>& out) const override
    {
        const std::lock_guard lock(_mutex);
        for (const std::int32_t handle : handles) {
            if (const auto found = ids.find(handle); found != ids.end())
                out.insert(*found);
        }
    }
    // For a handle outside `download_services` the description stays untouched and the answer is
    // false; otherwise the service type is the one field filled in.
    bool get_download_service_description(std::int32_t handle,
                                          download_service_description_type& description) const override
    {
        const std::lock_guard lock(_mutex);
        if (!download_services.count(handle))
            return false;
        description._serviceType = 1;
        return true;
    }

    // Set these before the scheduler starts, or under `lock()`.
    fragment_map<sd_schedule> schedules;
    std::map<std::int32_t, std::string> ids;
    std::set<std::int32_t> download_services;
    /// How often the lists of every service were asked for: each costs the number of services.
    mutable std::size_t schedule_lookups = 0;
    mutable std::size_t id_lookups = 0;

    // The caller holds the mutex for as long as the returned lock lives. The mutex is not
    // recursive, so a lookup on the same thread in that time would block on itself.
    std::unique_lock<std::mutex> lock() { return std::unique_lock(_mutex); }

private:
    // Mutable because the const lookups lock it; the counters above are mutable for the same
    // reason.
    mutable std::mutex _mutex;
};

/// Writes every call it gets as one line: "start_session 7 0 1", "stop_file 7 a.txt", …
class recording_subscriber : public SessionScheduleNotificationInterface,
                             public FileScheduleNotificationInterface,
                             public SessionScheduleCarouselIntervalNotificationInterface,
                             public timed_calls
{
public:
    using timed_calls::timed_calls;

    // clang-format off
    void startSession(std::int32_t id, bool noFileSchedule, std::uint32_t index) override
    { record({"start_session ", id, ' ', noFileSchedule ? 1 : 0, ' ', index}); }
    // Carries no index, unlike the start and delete lines, so where two sessions of a service
    // overlap the line does not tell which one stopped.
    void stopSession(std::int32_t id) override { record({"stop_session ", id}); }
    void deleteSession(std::int32_t id, std::uint32_t index) override { record({"delete_session ", id, ' ', index}); }
    // The hash and the space before it appear only when there is one: "start_file 7 a.txt abc",
    // but "start_file 7 a.txt" without a trailing space.
    void startFile(std::int32_t id, const std::string& uri, const std::string& md5) override
    { record({"start_file ", id, ' ', uri, md5.empty() ? "" : " ", md5}); }
    void stopFile(std::int32_t id, const std::string& uri) override { record({"stop_file ", id, ' ', uri}); }
    void deleteFile(std::int32_t id, const std::string& uri) override { record({"delete_file ", id, ' ', uri}); }
    void hintFile(std::int32_t id, const std::string& uri) override { record({"hint_file ", id, ' ', uri}); }
    void startCarouselInterval(std::int32_t id, std::uint32_t index) override
    { record({"start_interval ", id, ' ', index}); }
    void hintCarouselInterval(std::int32_t id, std::uint32_t index) override
    { record({"hint_interval ", id, ' ', index}); }
    // clang-format on
};

// Schedules as the parsers give them.

inline csw::base::shared_ptr<ParsedSessionSchedule> session(std::uint64_t start, std::uint64_t stop,
                                                            std::uint32_t index = 0)
{
    // Fields not set here keep the defaults of the parsed type; `daily` and `carousel` build on
    // this result and set theirs on top.
    auto made = std::make_shared<ParsedSessionSchedule>();
    made->startTime = start;
    made->stopTime = stop;
    made->index = index;
    return made;
}

inline csw::base::shared_ptr<ParsedSessionSchedule> daily(std::uint64_t start, std::uint64_t stop, std::uint32_t times,
                                                          std::uint64_t until = 0)
{
    // The index is fixed at 1, so a test that puts other sessions beside it picks indices well
    // apart, such as 100 and 101 beside fifty occurrences.
    auto made = session(start, stop, 1);
    made->setReoccurencePattern("daily");
    made->numberOfTimes = times;
    // Left at 0, it does not cut the count short: `daily(1000, 1100, 50)` is expected to give all
    // fifty occurrences.
    made->reoccurenceStopTime = until;
    return made;
}

inline csw::base::shared_ptr<ParsedSessionSchedule> carousel(std::uint64_t start, std::uint64_t stop,
                                                             std::uint64_t interval, std::uint32_t index = 0)
{
    auto made = session(start, stop, index);
    // The scheduler ignores a session whose mode is true when it makes carousel intervals, so
    // without this line the session would have no rounds.
    made->mode = false;
    made->intervalInSeconds = interval;
    return made;
}

// Each inner pair of `windows` is one delivery window: `{{450, 4000}}` is a single window from 450
// to 4000.
inline csw::base::shared_ptr<ParsedFileSchedule> file(std::string uri, std::list<ParsedDeliveryInfo> windows,
                                                      bool cancelled = false, std::string md5 = {})
{
    auto made = std::make_shared<ParsedFileSchedule>();
    made->fileUri = std::move(uri);
    made->deliveryInfoList = std::move(windows);
    made->cancelled = cancelled;
    made->contentMD5 = std::move(md5);
    return made;
}

// `index` names the session or occurrence to change; a cancelling override can leave the times at
// 0. Nothing here checks their order, which lets a test pass 5000 and 4000 to see the scheduler
// leave that occurrence out.
inline csw::base::shared_ptr<ParsedSessionScheduleOverride> override_of(std::uint32_t index, bool cancelled,
                                                                        std::uint64_t start = 0, std::uint64_t stop = 0)
{
    auto made = std::make_shared<ParsedSessionScheduleOverride>();
    made->index = index;
    made->cancelled = cancelled;
    made->startTime = start;
    made->stopTime = stop;
    return made;
}

struct service_schedule
{
    std::list<csw::base::shared_ptr<ParsedSessionSchedule>> sessions;
    // The empty initialisers here and below let a record be written with its sessions alone, as in
    // `{{session(450, 5000, 2)}}`.
    std::list<csw::base::shared_ptr<ParsedFileSchedule>> files = {};
    std::list<csw::base::shared_ptr<ParsedSessionScheduleOverride>> overrides = {};
};

// Several records become several entries, in the same order, of one service's schedule, not
// schedules of several services.
inline csw::base::shared_ptr<sd_schedule> schedule_of(std::initializer_list<service_schedule> records)
{
    sd_schedule::service_schedule_list list;
    for (const service_schedule& record : records) {
        auto made = std::make_shared<ParsedServiceSchedule>();
        // The elements of an initializer list are const, so the lists are copied, but the
        // sessions, files and overrides they point to stay shared with the caller.
        made->sessionScheduleList = record.sessions;
        made->fileScheduleList = record.files;
        made->sessionScheduleOverrideList = record.overrides;
        list.push_back(made);
    }
    auto schedule = std::make_shared<sd_schedule>();
    schedule->setServiceScheduleList(std::move(list));
    return schedule;
}

/// A scheduler on a manual loop, between a fake service discovery manager and a recording subscriber for service 7.
/// The clock starts at 500 with no advance wake-up and no suppression, so that times read as in the schedules.
class scheduler_fixture : public ::testing::Test
{
protected:
    static constexpr std::int32_t service = 7;

    scheduler_fixture()
    {
        params.setAdvanceWakeupForFiles(0);
        params.setSupressReceptionTime(0);
        sd->database = database;
        // The scheduler member already exists and was given `&manager` by now, so this must be set
        // before a test initialises it.
        manager.sd_manager = sd;
        database->ids[service] = "news";
    }

    ~scheduler_fixture() override
    {
        // A test may end without having started the scheduler, or after shutting it down itself.
        // The shutdown happens in the destructor's body, while the loop, the manager and the
        // subscriber still exist.
        if (scheduler.getState() == COMPONENT_STARTED)
            scheduler.shutdown();
    }

    /// Starts the scheduler with the database's schedules; the subscriber registers for service 7 first.
    void start()
    {
        scheduler.registerForSessionUpdates(service, subscriber);
        scheduler.registerForFileUpdates(service, subscriber);
        // Lets anything the registrations posted finish before the scheduler initialises.
        loop->run();
        scheduler.init();
        scheduler.start({});
        // Runs the work that starting posted, so a test can read the subscriber's lines once this
        // returns.
        loop->run();
    }

    /// Replaces the schedules and tells the scheduler, as the service discovery manager does: with a notice that
    /// names that service where `named_notices`, else with one that names none.
    void update(std::int32_t id, csw::base::shared_ptr<sd_schedule> schedule)
    {
        {
            // The inner block releases the lock before the notice goes out, because the
            // scheduler's lookups take the same mutex. A null schedule removes the service's
            // entry.
            const auto held = database->lock();
            if (schedule)
                database->schedules[id] = std::move(schedule);
            else
                database->schedules.erase(id);
        }
        if (named_notices)
            sd->notify(sd_notice(MONITOR_SCHEDULE_UPDATE,
                                 std::make_shared<const sd_notice::service_set>(sd_notice::service_set{id})));
        else
            sd->notify(MONITOR_SCHEDULE_UPDATE);
        loop->run();
    }

    // `time` is absolute, on the schedules' scale: at 500, `advance_to(1000)` moves the clock by
    // 500 seconds. A time already past would give a negative step.
    void advance_to(std::int64_t time) { clock.advance(std::chrono::seconds(time - clock.now().seconds)); }

    bool named_notices = false;
    manual_clock clock{500};
    fake_params_manager params;
    capturing_binary_logger packets;
    std::shared_ptr<manual_loop> loop = manual_loop::create();
    std::shared_ptr<schedule_database> database = std::make_shared<schedule_database>();
    std::shared_ptr<fake_sd_manager> sd = std::make_shared<fake_sd_manager>();
    fake_component_access manager;
    recording_component_callback reports;
    std::shared_ptr<recording_subscriber> subscriber = std::make_shared<recording_subscriber>(clock);
    // Declared last, so it is destroyed first: it holds pointers to `manager` and `reports`, which
    // must outlive it.
    FileSessionScheduler scheduler{&manager, loop, &reports};
};

} // namespace ozu::test
