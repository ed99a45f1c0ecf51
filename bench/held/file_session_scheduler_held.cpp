// The file session scheduler, holding one file of many windows. A file of a long URI, the URI and its windows grown
// together to what one schedule document brings, rebuilt when its schedule comes again; and a file of a 1 MB URI
// cancelled with all its windows, weighed by what its notices hand the subscribers. Each names every window of the
// file, and so may cost what the windows are; a notice costs the subscribers one copy of the URI, whatever the
// windows. Beside them, one service's windows asked of a scheduler that holds many services' windows, and the events
// of one subscriber, one file and one timer's expiry against as many windows and subscribers.
#include "bench/held/held.h"
#include "control/service_discovery/interface/download_service_description_type.h"
#include "services/file_delivery/scheduler/file_session_scheduler.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/service_discovery/fake_sd_manager.h"
#include "tests/support/service_discovery/null_sd_database.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace ozu::bench::held {
namespace {

constexpr std::int32_t service = 7;
constexpr std::uint64_t now = 1'900'000'000;

/// Keeps what each notice hands over, as a subscriber's loop holds its posts until they run.
class holding_subscriber : public FileScheduleNotificationInterface
{
public:
    void startFile(std::int32_t, const std::string& uri, const std::string&) override { posts.push_back(uri); }
    void stopFile(std::int32_t, const std::string& uri) override { posts.push_back(uri); }
    void deleteFile(std::int32_t, const std::string& uri) override { posts.push_back(uri); }
    void hintFile(std::int32_t, const std::string& uri) override { posts.push_back(uri); }

    std::vector<std::string> posts;
};

/// A scheduler on a manual loop between a fake service discovery manager and a subscriber of every service.
struct scheduler_held
{
    scheduler_held()
    {
        params.setAdvanceWakeupForFiles(0);
        params.setSupressReceptionTime(0);
        sd->database = std::make_shared<test::null_sd_database>();
        manager.sd_manager = sd;
        scheduler.registerForAllFileUpdates(subscriber);
        scheduler.init();
        loop->run();
    }
    ~scheduler_held() { scheduler.shutdown(); }

    /// The service's schedule becomes one session of one file, as the service discovery manager hands it over.
    void schedule(const std::string& uri, const std::list<ParsedDeliveryInfo>& windows, bool cancelled)
    {
        apply(document(uri, windows, cancelled));
    }

    /// What the parsers make of the service's schedule of one session of one file.
    static FileSessionScheduler::schedule_map document(const std::string& uri,
                                                       const std::list<ParsedDeliveryInfo>& windows, bool cancelled)
    {
        auto file = std::make_shared<ParsedFileSchedule>();
        file->fileUri = uri;
        file->deliveryInfoList = windows;
        file->cancelled = cancelled;
        auto session = std::make_shared<ParsedSessionSchedule>();
        session->startTime = now - 600;
        session->stopTime = now + 10'000'000;
        auto record = std::make_shared<ParsedServiceSchedule>();
        record->sessionScheduleList = {session};
        record->fileScheduleList = {file};
        auto document = std::make_shared<sd_schedule>();
        document->setServiceScheduleList({record});
        return {{service, document}};
    }

    void apply(const FileSessionScheduler::schedule_map& schedules)
    {
        scheduler.processScheduleFragment(schedules);
        loop->run();
    }

    test::manual_clock clock{static_cast<std::int64_t>(now)};
    test::fake_params_manager params;
    std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    std::shared_ptr<test::fake_sd_manager> sd = std::make_shared<test::fake_sd_manager>();
    test::fake_component_access manager;
    test::recording_component_callback reports;
    std::shared_ptr<holding_subscriber> subscriber = std::make_shared<holding_subscriber>();
    FileSessionScheduler scheduler{&manager, loop, &reports};
};

/// Windows that all run now, each starting a second after the one before, so that each starts as its own file.
std::list<ParsedDeliveryInfo> running_windows(std::size_t count)
{
    std::list<ParsedDeliveryInfo> made;
    for (std::size_t n = 0; n < count; ++n)
        made.push_back({now - 100 - n % 300, now + 5'000 + n});
    return made;
}

/// `count` windows of ten seconds, one after another, from an hour ahead.
std::list<ParsedDeliveryInfo> windows_ahead(std::size_t count)
{
    std::list<ParsedDeliveryInfo> made;
    for (std::size_t n = 0; n < count; ++n)
        made.push_back({now + 3'600 + 10 * n, now + 3'609 + 10 * n});
    return made;
}

subject schedule_rebuild_subject()
{
    subject s;
    // A schedule document's bound of 4 MiB holds a URI of 3.7 MB and 6,666 windows beside it.
    s.bound = 6'666;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<scheduler_held>();
        const std::string uri = std::string(entries * 555, 'u') + "/a.txt";
        const auto windows = running_windows(entries);
        held->schedule(uri, windows, false);
        held->subscriber->posts.clear();
        auto next = std::make_shared<FileSessionScheduler::schedule_map>();
        return std::vector<event>{
            // The same schedule again, as a new version of the document brings it: every window is met running. A
            // new version comes seldom, and finds what it reads out of the caches. The document is the parsers' work,
            // made before the run and let go at the next one's making.
            {"rebuild_of_the_file", true,
             [held, next](std::size_t) {
                 held->apply(*next);
                 held->subscriber->posts.clear();
             },
             [next, uri, windows](std::size_t) {
                 *next = scheduler_held::document(uri, windows, false);
                 leave_caches_cold();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(schedule_rebuild, schedule_rebuild_subject);

subject cancelled_windows_subject()
{
    subject s;
    // What the parsers accept of a file beside a 1 MB URI, within the document's 4 MiB.
    s.bound = 32'768;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<scheduler_held>();
        const auto windows = windows_ahead(entries);
        const auto uri_of = [](std::size_t i) { return std::to_string(i) + std::string(1'000'000, 'c') + "/a.txt"; };
        held->schedule(uri_of(0), windows, false);
        return std::vector<event>{
            // The file of all those windows is cancelled; the next run's file takes its place.
            {"cancel_the_file", true,
             [held, windows, uri_of](std::size_t i) {
                 held->subscriber->posts.clear();
                 held->schedule(uri_of(i), windows, true);
                 held->schedule(uri_of(i + 1), windows, false);
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(cancelled_windows, cancelled_windows_subject);

/// One session of an hour from `from`, with one file sent in its first minute.
csw::base::shared_ptr<sd_schedule> hour_of_one_file(std::size_t n, std::uint64_t from)
{
    auto session = std::make_shared<ParsedSessionSchedule>();
    session->startTime = from;
    session->stopTime = from + 3'600;
    auto file = std::make_shared<ParsedFileSchedule>();
    file->fileUri = "http://example.com/s" + std::to_string(n) + "/f";
    file->deliveryInfoList = {ParsedDeliveryInfo{from, from + 60}};
    auto record = std::make_shared<ParsedServiceSchedule>();
    record->sessionScheduleList = {session};
    record->fileScheduleList = {file};
    auto document = std::make_shared<sd_schedule>();
    document->setServiceScheduleList({record});
    return document;
}

/// The schedules of every service of an announcement, an hour of one file each. A schedule in-band of one service is
/// a schedule update that names that service, on which the scheduler builds that service's part of its timeline again
/// from its schedule alone. An update that names none, as an announcement's, builds it again from the schedules of
/// every service: its row names every entry. Its bound is the services that one announcement can carry.
subject services_rebuild_subject()
{
    // The bound is the service database's.
    return {announced_services, [](std::size_t entries) {
                auto held = std::make_shared<scheduler_held>();
                auto schedules = std::make_shared<FileSessionScheduler::schedule_map>();
                for (std::size_t n = 1; n <= entries; ++n)
                    (*schedules)[static_cast<std::int32_t>(n)] = hour_of_one_file(n, now + 1'000);
                held->scheduler.processScheduleFragment(*schedules);
                held->loop->run();
                return std::vector<event>{
                    {"inband_schedule_of_one_service", false,
                     [held, schedules, entries](std::size_t i) {
                         const auto n = static_cast<std::int32_t>(entries - i % entries);
                         (*schedules)[n] = hour_of_one_file(static_cast<std::size_t>(n), now + 2'000 + i);
                         held->scheduler.processScheduleFragmentOf({n}, {{n, (*schedules)[n]}});
                         held->loop->run();
                     }},
                    {"schedule_update_naming_no_service", true,
                     [held, schedules, entries](std::size_t i) {
                         const std::size_t n = entries - i % entries;
                         (*schedules)[static_cast<std::int32_t>(n)] = hour_of_one_file(n, now + 3'000 + i);
                         held->scheduler.processScheduleFragment(*schedules);
                         held->loop->run();
                     }},
                };
            }};
}

OZU_HELD_SUBJECT(schedule_rebuild_of_services, services_rebuild_subject);

/// Services of many files ahead, a window each, beside service 7 of one file: the query of one service, which the
/// service database asks on each notice that names that service, and the list of every service's windows. Four services
/// at their share of events (a session, and a start and a stop a window) hold its bound of file windows.
subject service_info_subject()
{
    constexpr std::size_t services = 4;
    constexpr std::size_t windows_per_service = (FileSessionScheduler::max_events_per_service - 2) / 2;
    return {services * windows_per_service, [](std::size_t entries) {
                auto held = std::make_shared<scheduler_held>();
                FileSessionScheduler::schedule_map schedules;
                const auto schedule_of = [](std::size_t files, const std::string& prefix) {
                    auto session = std::make_shared<ParsedSessionSchedule>();
                    session->startTime = now + 1'000;
                    session->stopTime = now + 10'000'000;
                    auto record = std::make_shared<ParsedServiceSchedule>();
                    record->sessionScheduleList = {session};
                    for (std::size_t n = 0; n < files; ++n) {
                        auto file = std::make_shared<ParsedFileSchedule>();
                        file->fileUri = prefix + std::to_string(n);
                        file->deliveryInfoList = {ParsedDeliveryInfo{now + 3'600 + 10 * n, now + 3'609 + 10 * n}};
                        record->fileScheduleList.push_back(file);
                    }
                    auto document = std::make_shared<sd_schedule>();
                    document->setServiceScheduleList({record});
                    return document;
                };
                schedules[service] = schedule_of(1, "http://example.com/mine/f");
                for (std::size_t n = 0; n < services; ++n)
                    schedules[static_cast<std::int32_t>(100 + n)] =
                        schedule_of(entries / services, "http://example.com/s" + std::to_string(n) + "/f");
                held->scheduler.processScheduleFragment(schedules);
                held->loop->run();
                return std::vector<event>{
                    {"service_info_of_one_service", false,
                     [held](std::size_t) {
                         FSSServiceInfo info;
                         benchmark::DoNotOptimize(held->scheduler.getServiceInfoOf(service, info));
                     }},
                    // An app asks seldom, and its answer finds what it reads out of the caches.
                    {"service_info_of_every_service", true,
                     [held](std::size_t) {
                         ServiceInfoMap all;
                         held->scheduler.getServiceInfo(all);
                         benchmark::DoNotOptimize(all.size());
                     },
                     [](std::size_t) { leave_caches_cold(); }},
                };
            }};
}

OZU_HELD_SUBJECT(service_info_of_services, service_info_subject);

/// Services of many windows: four of files ahead, a window each and each window ten seconds after the one before
/// across them, beside a service of files running now and service 7 of one running file; a subscriber of no schedule
/// for every 64 windows. Against it: a subscriber's registration and its going, the replay of what runs to a new
/// subscriber of service 7 (and of the service whose files all run, which names each of them), the timer's expiry of
/// the next window's start and of the window before's stop, and an app's queries of one file and one service.
constexpr std::int32_t running_service = 200;

constexpr std::uint64_t first_window = now + 3'600;

subject timeline_events_subject()
{
    constexpr std::size_t services = 4;
    constexpr std::size_t windows_per_service = (FileSessionScheduler::max_events_per_service - 2) / 2;
    return {services * windows_per_service, [](std::size_t entries) {
                auto held = std::make_shared<scheduler_held>();
                const auto uri_of = [](std::size_t s, std::size_t n) {
                    return "http://example.com/s" + std::to_string(s) + "/f" + std::to_string(n);
                };
                const auto schedule_of = [](std::uint64_t from,
                                            std::list<csw::base::shared_ptr<ParsedFileSchedule>> files) {
                    auto session = std::make_shared<ParsedSessionSchedule>();
                    session->startTime = from;
                    session->stopTime = now + 10'000'000;
                    auto record = std::make_shared<ParsedServiceSchedule>();
                    record->sessionScheduleList = {session};
                    record->fileScheduleList = std::move(files);
                    auto document = std::make_shared<sd_schedule>();
                    document->setServiceScheduleList({record});
                    return document;
                };
                const auto file_of = [](std::string uri, std::uint64_t start, std::uint64_t stop) {
                    auto file = std::make_shared<ParsedFileSchedule>();
                    file->fileUri = std::move(uri);
                    file->deliveryInfoList = {ParsedDeliveryInfo{start, stop}};
                    return file;
                };
                FileSessionScheduler::schedule_map schedules;
                schedules[service] =
                    schedule_of(now - 600, {file_of("http://example.com/mine/f", now - 100, now + 9'000'000)});
                const std::size_t per_service = entries / services;
                for (std::size_t s = 0; s < services; ++s) {
                    std::list<csw::base::shared_ptr<ParsedFileSchedule>> files;
                    for (std::size_t n = 0; n < per_service; ++n) {
                        const std::uint64_t start = first_window + 10 * (n * services + s);
                        files.push_back(file_of(uri_of(s, n), start, start + 9));
                    }
                    schedules[static_cast<std::int32_t>(100 + s)] = schedule_of(now + 1'000, std::move(files));
                }
                std::list<csw::base::shared_ptr<ParsedFileSchedule>> running;
                for (std::size_t n = 0; n < entries / 8; ++n)
                    running.push_back(file_of(uri_of(running_service, n), now - 100 - n % 300, now + 9'000'000 + n));
                schedules[running_service] = schedule_of(now - 600, std::move(running));
                held->scheduler.processScheduleFragment(schedules);
                held->loop->run();
                for (std::size_t n = 0; n < entries / 64; ++n)
                    held->scheduler.registerForFileUpdates(static_cast<std::uint32_t>(1'000 + n),
                                                           std::make_shared<holding_subscriber>());
                const std::uint32_t mine =
                    held->scheduler.registerForFileUpdates(service, std::make_shared<holding_subscriber>());
                auto every_running = std::make_shared<holding_subscriber>();
                const std::uint32_t all_running =
                    held->scheduler.registerForFileUpdates(running_service, every_running);
                held->loop->run();
                held->subscriber->posts.clear();
                auto handles = std::make_shared<std::vector<std::uint32_t>>();
                const auto window_file = [uri_of, per_service](std::size_t i) {
                    return uri_of(i % services, (i / services) % per_service);
                };
                return std::vector<event>{
                    // Each registration is replayed what service 7 runs, its one file; the next event lets it go.
                    {"register_one_subscriber", false,
                     [held, handles](std::size_t) {
                         handles->push_back(
                             held->scheduler.registerForFileUpdates(service, std::make_shared<holding_subscriber>()));
                         held->loop->run();
                     }},
                    {"deregister_one_subscriber", false,
                     [held, handles](std::size_t i) { held->scheduler.deregisterForFileUpdates(handles->at(i)); }},
                    {"replay_of_one_services_running_file", false,
                     [held, mine](std::size_t) {
                         held->scheduler.notifyPastFileStartEvents(mine);
                         held->loop->run();
                     }},
                    // The subscriber lets go of the last replay's copies first, as one that acts on them would.
                    {"replay_of_every_running_file_of_a_service", true,
                     [held, all_running](std::size_t) {
                         held->scheduler.notifyPastFileStartEvents(all_running);
                         held->loop->run();
                     },
                     [every_running](std::size_t) { every_running->posts.clear(); }},
                    {"next_file_start_time", false,
                     [held, window_file](std::size_t i) {
                         benchmark::DoNotOptimize(held->scheduler.getNextFileStartTime(
                             static_cast<std::uint32_t>(100 + i % services), window_file(i * 7)));
                     }},
                    {"future_transmission_of_a_file", false,
                     [held, window_file](std::size_t i) {
                         benchmark::DoNotOptimize(held->scheduler.isFutureTransmissionScheduledForFile(
                             static_cast<std::uint32_t>(100 + i % services), window_file(i * 7)));
                     }},
                    {"last_session_event_of_a_service", false,
                     [held](std::size_t i) {
                         benchmark::DoNotOptimize(held->scheduler.getLastSessionScheduledEvent(
                             static_cast<std::uint32_t>(100 + i % services)));
                     }},
                    // The clock goes to the start of the `i`th window: the window before stops and this one starts.
                    {"timer_expiry_of_a_window", false,
                     [held](std::size_t i) {
                         const auto at = static_cast<std::int64_t>(first_window + 10 * i);
                         held->clock.advance(std::chrono::seconds(at - held->clock.now().seconds));
                         held->loop->run();
                         held->subscriber->posts.clear();
                     }},
                };
            }};
}

OZU_HELD_SUBJECT(timeline_events, timeline_events_subject);

} // namespace
} // namespace ozu::bench::held
