// Reception reporting, holding one service's reports of a day-long reporting window up to what its stored file may
// take: a session's start, a QoE sampling of it and its stop, each stored when its call returns, and service
// discovery's questions of the services that have reports waiting, against every report that waits for the window's
// end. The reports are of one file each, of a URI of 400 bytes, so that the whole fill takes about 14.6 MiB of the 16
// MiB that the stored file may; beside it, of 600 bytes, so that the whole fill passes that bound near its 15,000th
// report, and each later one leaves the oldest out of what is stored.
#include "bench/held/held.h"
#include "bench/held/pending_activity.h"
#include "tests/support/reception_reporting/rr_harness.h"

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace ozu::bench::held {
namespace {

constexpr std::int32_t service = 7;
constexpr std::uint32_t sampling_seconds = 10;
constexpr std::size_t uri_bytes = 400;
constexpr std::size_t past_bound_uri_bytes = 600;
constexpr std::size_t most_reports = 16'384;

/// Service 7 reports STAR-ALL to one server, always, a day after its window's first stop; its sessions are sampled
/// every 10 s.
/// With `services`, as many services from 7 on have that procedure and those metrics.
struct rr_held : test::rr_harness
{
    explicit rr_held(std::size_t length, std::int32_t services = 1) : uri_length(length)
    {
        database->ids[service] = "urn:svc:7";
        PostReceptionReporting& reporting = *procedure(service);
        reporting._serviceUriList = {"http://a.example/rr"};
        reporting._samplePercentage = 100;
        reporting._offsetTime = 86'400;
        reporting._reportType = "STAR-ALL";
        auto qoe = std::make_shared<sdpQoeMetrics>();
        qoe->metricList = {"OBJECT_LOSS"};
        qoe->resolution = sampling_seconds;
        database->metrics[service] = qoe;
        for (std::int32_t h = service + 1; h < service + services; ++h) {
            database->ids[h] = "urn:svc:" + std::to_string(h);
            database->adps[h] = database->adps[service];
            database->metrics[h] = qoe;
        }
        start();
    }

    void start_session(std::size_t index)
    {
        rr->startSession(service, static_cast<std::uint32_t>(index));
        active = true;
    }
    void stop_session()
    {
        rr->stopSession(service, true, FDMNotificationInterface::no_requester);
        active = false;
    }

    /// The URI of file `index`, of this fill's length.
    std::string uri_of(std::size_t index) const
    {
        std::string uri = "http://f/" + std::to_string(index) + '/';
        uri.resize(uri_length, 'u');
        return uri;
    }

    /// One session of one received file.
    void session(std::size_t index)
    {
        start_session(index);
        rr->fileReceivedEvent(service, uri_of(index), true, false, false, "", static_cast<std::uint32_t>(index));
        run();
        stop_session();
    }

    const std::size_t uri_length;
    bool active = false;
};

/// A window of `entries` sessions of one file each, whose reports wait for its end.
std::shared_ptr<rr_held> window_of(std::size_t uri_length, std::size_t entries)
{
    auto held = std::make_shared<rr_held>(uri_length);
    for (std::size_t n = 0; n < entries; ++n)
        held->session(n);
    return held;
}

/// The same window once the middleware has stopped, storing what it had still to store, and a second has passed, as
/// a start comes.
std::shared_ptr<rr_held> stopped_window_of(std::size_t entries)
{
    auto held = window_of(uri_bytes, entries);
    test::manual_loop::run_all();
    held->rr->shutdown();
    held->run();
    held->clock.advance(std::chrono::seconds(1));
    return held;
}

/// The schedule's cancels, through its subscriber `files`, of a file that one report of `held`'s window lists and of a
/// file that none lists; what `kept` holds lives as long as they do.
template <typename Files, typename Kept>
std::vector<event> file_cancels(const std::shared_ptr<rr_held>& held, const Files& files, const Kept& kept,
                                std::size_t entries)
{
    const auto cancel = [held, files, kept](const std::string& uri) {
        files->deleteFile(service, uri);
        held->run();
    };
    return {
        {"cancel_of_a_file_of_one_report", false,
         [held, cancel, entries](std::size_t i) { cancel(held->uri_of(entries / 2 + i)); }},
        {"cancel_of_a_file_of_no_report", false,
         [held, cancel, entries](std::size_t i) { cancel(held->uri_of(2 * entries + i)); }},
    };
}

/// A subject of as many reports as a window holds, whose fill is the window as its day leaves it, and whose events
/// `events_of` gives against it through the schedule's subscribers of files and of sessions.
template <typename Events>
subject of_window(Events events_of)
{
    subject s;
    s.bound = most_reports;
    s.fill = [events_of](std::size_t entries) {
        auto held = window_of(uri_bytes, entries);
        test::manual_loop::run_all();
        return events_of(held, held->schedule->file_subscribers.begin()->second.subscriber,
                         held->schedule->session_subscribers.begin()->second.subscriber, entries);
    };
    return s;
}

/// A subject of as many reports as a window holds, whose fill is the window stopped, as a start finds it, and whose
/// events `events_of` gives against it.
template <typename Events>
subject of_stopped_window(Events events_of)
{
    subject s;
    s.bound = most_reports;
    s.fill = [events_of](std::size_t entries) { return events_of(stopped_window_of(entries), entries); };
    return s;
}

/// A reception reporting component of a new life, started on `loop` over what the window's stopped component stored.
template <typename Loop>
std::shared_ptr<reception_reporting> started_over(rr_held& held, const Loop& loop,
                                                  test::recording_component_callback* told)
{
    auto started = std::make_shared<reception_reporting>(&held.access, loop, told);
    started->init();
    started->start({});
    return started;
}

/// A start over what `held`'s stopped component stored, on a loop of its own, and its stop: what a restart reads.
void start_and_stop_over(rr_held& held)
{
    test::recording_component_callback told;
    const auto loop = test::manual_loop::create();
    const auto started = started_over(held, loop, &told);
    loop->run();
    started->shutdown();
    loop->run();
}

/// A session of the new life of `started`, beside what it read back: its start, with file `index`, its stop, and the
/// store within a second.
void session_of_one_file(rr_held& held, reception_reporting& started, std::size_t index)
{
    started.startSession(service, static_cast<std::uint32_t>(index));
    started.fileReceivedEvent(service, held.uri_of(index), true, false, false, "", static_cast<std::uint32_t>(index));
    held.run();
    started.stopSession(service, true, FDMNotificationInterface::no_requester);
    held.run();
    held.clock.advance(std::chrono::seconds(1));
    held.run();
}

subject reception_reporting_subject_of(std::size_t uri_length)
{
    subject s;
    s.bound = most_reports;
    s.fill = [uri_length](std::size_t entries) {
        auto held = window_of(uri_length, entries);
        // Each session's start and stop post its sampling timer's arm and disarm to the timers' loop, which the
        // middleware runs as they come: they are the fill's, and are run with it, not by the first event that lets
        // time pass (nor the allocator's sorting of what they free, by the event after it).
        test::manual_loop::run_all();
        // Each run's session has a number of its own, past the fill's.
        const auto index = [entries](std::size_t i) { return entries + 1 + i; };
        const auto running = [held, index](std::size_t i) {
            if (!held->active)
                held->start_session(index(i));
        };
        std::vector<event> events{
            {"session_start", false, [held, index](std::size_t i) { held->start_session(index(i)); },
             [held](std::size_t) {
                 if (held->active)
                     held->stop_session();
             }},
            {"sampling", false,
             [held](std::size_t) {
                 held->clock.advance(std::chrono::seconds(sampling_seconds));
                 held->run();
             },
             running},
            {"session_stop", false, [held](std::size_t) { held->stop_session(); }, running},
        };
        // The one service has reports waiting, whatever their number.
        for (event& each : pending_activity_events(held, held->rr.get(), service))
            events.push_back(std::move(each));
        return events;
    };
    return s;
}

subject reception_reporting_subject()
{
    return reception_reporting_subject_of(uri_bytes);
}

subject reception_reporting_past_bound_subject()
{
    return reception_reporting_subject_of(past_bound_uri_bytes);
}

OZU_HELD_SUBJECT(reception_reporting_window, reception_reporting_subject);
OZU_HELD_SUBJECT(reception_reporting_window_past_bound, reception_reporting_past_bound_subject);

/// The file schedule's cancel of one file (a window of it gone from the schedule) against the same window of
/// reports, of a file that one report lists and of a file that none lists; and its cancel of one session, whose
/// report waits among them.
subject reception_reporting_cancelled_file_subject()
{
    return of_window(
        [](const std::shared_ptr<rr_held>& held, const auto& files, const auto& sessions, std::size_t entries) {
            auto events = file_cancels(held, files, nullptr, entries);
            // A session gone from the schedule takes its report with it.
            events.push_back({"cancel_of_a_session_of_one_report", false, [held, sessions, entries](std::size_t i) {
                                  sessions->deleteSession(service, static_cast<std::uint32_t>(entries / 2 + i));
                                  held->run();
                              }});
            return events;
        });
}

OZU_HELD_SUBJECT(reception_reporting_cancelled_file, reception_reporting_cancelled_file_subject);

/// The same cancels against the same window, each after the change of a queue that the window's day brings between
/// two schedule updates: a session's stop (its report joins those waiting), or a session's start and stop together.
subject reception_reporting_cancel_after_a_change_subject()
{
    return of_window(
        [](const std::shared_ptr<rr_held>& held, const auto& files, const auto& sessions, std::size_t entries) {
            // Each run's session has a number of its own, past the fill's; its file is received, as the fill's are.
            const auto session_of = [held, entries](std::size_t i) { held->session(2 * entries + 1 + i); };
            const auto cancel = [held, files](const std::string& uri) {
                files->deleteFile(service, uri);
                held->run();
            };
            return std::vector<event>{
                {"cancel_of_a_file_after_a_stop", false,
                 [held, cancel, entries](std::size_t i) { cancel(held->uri_of(entries / 2 + i)); }, session_of},
                {"session_and_cancel_of_a_file", false,
                 [held, cancel, session_of, entries](std::size_t i) {
                     session_of(entries + i);
                     cancel(held->uri_of(entries / 4 + i));
                 }},
                {"cancel_of_a_session_after_a_stop", false,
                 [held, sessions, entries](std::size_t i) {
                     sessions->deleteSession(service, static_cast<std::uint32_t>(entries / 4 * 3 + i));
                     held->run();
                 },
                 session_of},
            };
        });
}

OZU_HELD_SUBJECT(reception_reporting_cancel_after_a_change, reception_reporting_cancel_after_a_change_subject);

/// The same cancels against the same window once the middleware has stopped and started again, so that each report
/// that waits is one read back from its stored text.
subject reception_reporting_cancel_after_a_restart_subject()
{
    return of_stopped_window([](const std::shared_ptr<rr_held>& held, std::size_t entries) {
        const auto told = std::make_shared<test::recording_component_callback>();
        const auto started = started_over(*held, held->loop, told.get());
        held->run();
        test::manual_loop::run_all();
        const auto files = held->schedule->file_subscribers.rbegin()->second.subscriber;
        const auto sessions = held->schedule->session_subscribers.rbegin()->second.subscriber;
        auto events = file_cancels(held, files, std::make_pair(started, told), entries);
        events.insert(events.end(),
                      {{"cancel_of_a_session_of_one_report", false,
                        [held, sessions, entries](std::size_t i) {
                            sessions->deleteSession(service, static_cast<std::uint32_t>(entries / 4 * 3 + i));
                            held->run();
                        }},
                       // A session of this life beside the restored ones: its start, with its file, and its stop.
                       {"session_of_one_file", false, [held, started, entries](std::size_t i) {
                            session_of_one_file(*held, *started, 3 * entries + 1 + i);
                        }}});
        return events;
    });
}

OZU_HELD_SUBJECT(reception_reporting_cancel_after_a_restart, reception_reporting_cancel_after_a_restart_subject);

/// The most files that one session's report lists in these fills: its stored document stays under 4 MiB.
constexpr std::size_t long_session_bound = 8'192;

/// One session of `entries` files received, still running.
std::shared_ptr<rr_held> long_session_of(std::size_t entries)
{
    auto held = std::make_shared<rr_held>(uri_bytes);
    held->start_session(0);
    for (std::size_t n = 0; n < entries; ++n) {
        held->rr->fileReceivedEvent(service, held->uri_of(n), true, false, false, "", 0);
        if (n % 64 == 63)
            held->run();
    }
    held->run();
    test::manual_loop::run_all();
    return held;
}

/// One session that runs all day, its report listing every file received in it, up to what one report's document
/// may take (4 MiB: some 8,900 entries of a 400-byte URI; a larger report is not stored): one more file received, and
/// with the store that follows it within a second, a QoE sampling of the session, and the cancel of one of its files.
subject reception_reporting_long_session_subject()
{
    subject s;
    s.bound = long_session_bound;
    s.fill = [](std::size_t entries) {
        auto held = long_session_of(entries);
        const auto uri_of = [held](std::size_t index) { return held->uri_of(index); };
        const auto files = held->schedule->file_subscribers.begin()->second.subscriber;
        return std::vector<event>{
            {"file_received", false,
             [held, uri_of, entries](std::size_t i) {
                 held->rr->fileReceivedEvent(service, uri_of(entries + i), true, false, false, "", 0);
                 held->run();
             }},
            {"sampling", false,
             [held](std::size_t) {
                 held->clock.advance(std::chrono::seconds(sampling_seconds));
                 held->run();
             }},
            // A file's change waits at most a second for its store: a file a second or fewer costs that store too.
            {"file_received_and_stored", false,
             [held, uri_of, entries](std::size_t i) {
                 held->rr->fileReceivedEvent(service, uri_of(2 * entries + i), true, false, false, "", 0);
                 held->run();
                 held->clock.advance(std::chrono::seconds(1));
                 held->run();
             }},
            {"cancel_of_one_file", false,
             [held, files, uri_of, entries](std::size_t i) {
                 files->deleteFile(service, uri_of(entries / 2 + i));
                 held->run();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(reception_reporting_long_session, reception_reporting_long_session_subject);

/// A start reading back the stored reports of the window: it names every report held.
subject reception_reporting_start_subject()
{
    return of_stopped_window([](const std::shared_ptr<rr_held>& held, std::size_t) {
        return std::vector<event>{
            {"start_reading_the_reports", true, [held](std::size_t) { start_and_stop_over(*held); }},
        };
    });
}

OZU_HELD_SUBJECT(reception_reporting_start, reception_reporting_start_subject);

/// One session's report of `entries` files, stored as its session stopped, once the middleware has stopped and a
/// second has passed, as a start comes.
std::shared_ptr<rr_held> stopped_long_session_of(std::size_t entries)
{
    auto held = long_session_of(entries);
    held->stop_session();
    held->run();
    held->clock.advance(std::chrono::seconds(1));
    held->run();
    test::manual_loop::run_all();
    held->rr->shutdown();
    held->run();
    held->clock.advance(std::chrono::seconds(1));
    return held;
}

/// A start reading back one session's stored report: it names every file of it.
subject reception_reporting_restored_report_start_subject()
{
    return {long_session_bound, [](std::size_t entries) {
                const auto held = stopped_long_session_of(entries);
                return std::vector<event>{
                    {"start_reading_the_report", true, [held](std::size_t) { start_and_stop_over(*held); }}};
            }};
}

OZU_HELD_SUBJECT(reception_reporting_restored_report_start, reception_reporting_restored_report_start_subject);

/// Against one session's report read back by a start: the cancel of a file that it lists and of one that it does not,
/// and a session of the new life beside it.
subject reception_reporting_restored_report_subject()
{
    return {long_session_bound, [](std::size_t entries) {
                const auto held = stopped_long_session_of(entries);
                const auto told = std::make_shared<test::recording_component_callback>();
                const auto started = started_over(*held, held->loop, told.get());
                held->run();
                test::manual_loop::run_all();
                auto events = file_cancels(held, held->schedule->file_subscribers.rbegin()->second.subscriber,
                                           std::make_pair(started, told), entries);
                events.push_back({"session_of_one_file", false, [held, started, entries](std::size_t i) {
                                      session_of_one_file(*held, *started, 3 * entries + 1 + i);
                                  }});
                return events;
            }};
}

OZU_HELD_SUBJECT(reception_reporting_restored_report, reception_reporting_restored_report_subject);

/// Reception reporting as an observer of service discovery, with a procedure for each entry: the end of a file window
/// of one service and an in-band ADP of one service name it, an announcement's notices name none.
subject reception_reporting_services_subject()
{
    // The bound is the service database's.
    return {announced_services, [](std::size_t entries) {
                auto held = std::make_shared<rr_held>(uri_bytes, static_cast<std::int32_t>(entries));
                const auto naming = [entries](MONITOR_TYPE_ENUM type, std::size_t i) {
                    const auto h = static_cast<std::int32_t>(service + (entries - 1 - i % entries));
                    return sd_notice(type, std::make_shared<const sd_notice::service_set>(sd_notice::service_set{h}));
                };
                const auto run = [held](sd_notice notice) {
                    held->sd->notify(notice);
                    held->run();
                };
                return std::vector<event>{
                    {"end_of_one_file_of_one_service", false,
                     [run, naming](std::size_t i) { run(naming(MONITOR_SERVICE_UPDATE, i)); }},
                    {"inband_adp_of_one_service", false,
                     [run, naming](std::size_t i) { run(naming(MONITOR_ADP_UPDATE, i)); }},
                    {"service_update_of_every_service", true, [run](std::size_t) { run(MONITOR_SERVICE_UPDATE); }},
                    {"adp_update_of_every_service", true, [run](std::size_t) { run(MONITOR_ADP_UPDATE); }},
                };
            }};
}

OZU_HELD_SUBJECT(reception_reporting_services, reception_reporting_services_subject);

/// Service 7 with a short window (its reports go a second after the stop), whose server has refused a day of its
/// report files: each waits for its next try, and its stored name with it. Against them, the upload of one more
/// window and its answer, the answers to a new upload alone, taken or refused, and an in-band ADP of the service.
subject reception_reporting_uploads_subject()
{
    subject s;
    // A day of 21-second windows, each refused once; each waits for its retry, whose period is longer than the run,
    // so that none falls due in it.
    s.bound = 4'096;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<rr_held>(uri_bytes);
        held->parameters.setHTTPRetryAttempts(5);
        held->parameters.setHTTPRetryPeriod(10 * 86'400);
        PostReceptionReporting& reporting = *held->procedure(service);
        reporting._offsetTime = 1;
        reporting._randomTimePeriod = 0;
        const auto upload = [held](std::size_t index) {
            held->session(index);
            held->clock.advance(std::chrono::seconds(1));
            held->run();
            held->clock.advance(std::chrono::seconds(1));
            held->run();
            test::manual_loop::run_all();
            if (held->http->pending() == 0)
                throw std::runtime_error("a window's report was not posted");
        };
        for (std::size_t n = 0; n < entries; ++n) {
            upload(n);
            held->http->answer(500);
            held->run();
        }
        held->clock.advance(std::chrono::seconds(2));
        held->run();
        test::manual_loop::run_all();
        const auto index = [entries](std::size_t i) { return entries + 1 + i; };
        const auto answered = [held](std::uint32_t status) {
            held->http->answer(status);
            held->run();
            held->clock.advance(std::chrono::seconds(2));
            held->run();
        };
        return std::vector<event>{
            {"upload_of_one_window_taken", false,
             [upload, answered, index](std::size_t i) {
                 upload(index(i));
                 answered(200);
             }},
            {"new_upload_taken", false, [answered](std::size_t) { answered(200); },
             [upload, index](std::size_t i) { upload(index(1'000 + i)); }},
            {"new_upload_refused", false, [answered](std::size_t) { answered(500); },
             [upload, index](std::size_t i) { upload(index(2'000 + i)); }},
            // Its procedure as it was: no timer of a retry changes, nor anything that the service stores.
            {"inband_adp_of_the_service", false,
             [held](std::size_t) {
                 held->sd->notify(sd_notice(MONITOR_ADP_UPDATE, std::make_shared<const sd_notice::service_set>(
                                                                    sd_notice::service_set{service})));
                 held->run();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(reception_reporting_uploads, reception_reporting_uploads_subject);

/// Service discovery's notices that name the window's service, against the window of its reports: an in-band ADP of
/// it (its procedure as it was, or with another offset), and the end of one of its file windows.
subject reception_reporting_window_notices_subject()
{
    return of_window([](const std::shared_ptr<rr_held>& held, const auto&, const auto&, std::size_t) {
        const auto naming = [held](MONITOR_TYPE_ENUM type) {
            held->sd->notify(
                sd_notice(type, std::make_shared<const sd_notice::service_set>(sd_notice::service_set{service})));
            held->run();
        };
        return std::vector<event>{
            {"inband_adp_of_the_service", false, [naming](std::size_t) { naming(MONITOR_ADP_UPDATE); }},
            {"inband_adp_of_the_service_with_another_offset", false,
             [held, naming](std::size_t i) {
                 held->procedure(service)->_offsetTime = 86'400 + 1 + static_cast<std::uint32_t>(i);
                 naming(MONITOR_ADP_UPDATE);
             }},
            {"end_of_one_file_of_the_service", false, [naming](std::size_t) { naming(MONITOR_SERVICE_UPDATE); }},
        };
    });
}

OZU_HELD_SUBJECT(reception_reporting_window_notices, reception_reporting_window_notices_subject);

} // namespace
} // namespace ozu::bench::held
