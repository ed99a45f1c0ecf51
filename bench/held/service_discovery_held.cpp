// The service discovery manager and its observers, holding the file services of a large announcement and the
// system's eight observers: the opening of one service's validity and the end of another's, each a timer's expiry that
// the observers hear as a change of the service lists; the file session scheduler's notice of one file's end, which
// they hear the same way; an in-band schedule of one service; and the announcement again with one service changed,
// against every service held; and the opening of one service among services that have expired and are kept for their
// reports, a few of which each event looks at again, and an in-band schedule of one of those, which settles that
// service alone, as the others go when their components tell that their work has ended; and the end of one streaming
// service's validity among streaming services, each with its MPD and init segment. Its bound is the service database's
// 10,240 services, about what one announcement's documents carry.
#include "bench/held/held.h"
#include "control/service_discovery/manager/sd_manager.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/vkosal/md5.h"
#include "tests/support/file_delivery/fake_file_session_scheduler.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tools/broadcaster/announcement/announcement.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <memory>
#include <set>
#include <vector>

namespace ozu::bench::held {
namespace {

namespace bc = broadcaster;

/// The first services open one after the other, this far apart, and stay valid for the rest of the run; as many after
/// them end one after the other, from `first_end_seconds` after the start on.
constexpr std::uint64_t opening_gap_seconds = 2;
constexpr std::size_t most_openings = 64;
constexpr std::uint64_t first_end_seconds = 100'000;

class counting_monitor : public csw::patterns::Observer<sd_notice>
{
public:
    void update(const sd_notice&) override { ++heard; }
    std::size_t heard = 0;
};

/// Has reports still to send for the services that it lists.
struct busy_reports : OzuComponentCommunicationInterface
{
    void getServicesListWithPendingActivity(std::list<std::uint32_t>& services) override { services = pending; }
    /// A look-up each, as the real components answer.
    std::vector<std::uint32_t> servicesWithPendingActivityAmong(const std::vector<std::uint32_t>& services) override
    {
        std::vector<std::uint32_t> found;
        for (const std::uint32_t service : services) {
            if (held.count(service) != 0)
                found.push_back(service);
        }
        return found;
    }
    std::list<std::uint32_t> pending;
    std::set<std::uint32_t> held; ///< `pending`, for the look-ups
};

/// What the services held are.
enum class held_services
{
    files,
    /// The file services that do not open end together at the start, and are kept for their reports instead.
    files_kept_for_reports,
    /// Streaming services, each with its MPD and init segment.
    streams,
};

struct service_discovery_held
{
    explicit service_discovery_held(std::size_t count, held_services kind = held_services::files)
    {
        const bool kept_for_reports = kind == held_services::files_kept_for_reports;
        csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
        components.file_session_scheduler = sessions;
        if (kept_for_reports)
            components.reception_reporting_communication = reports_due;
        manager = std::make_unique<sd_manager>(&components, loop, &reports);
        manager->init();
        for (int n = 0; n < 8; ++n)
            manager->registerMonitor(monitors.emplace_back(std::make_shared<counting_monitor>()));
        manager->start({});
        run_loops();
        for (std::size_t n = 1; n <= count; ++n) {
            const std::string name = "s" + std::to_string(n);
            const auto number = static_cast<std::uint16_t>(n);
            bc::service& added = services.emplace_back(kind == held_services::streams ? bc::dash_service(name, number)
                                                                                      : bc::file_service(name, number));
            const std::size_t timed = std::min(most_openings, count / 4);
            if (n <= timed) {
                added.valid_from = test::manual_clock::default_start + n * opening_gap_seconds;
                added.valid_until = test::manual_clock::default_start + 1'000'000;
            } else if (kept_for_reports) {
                added.valid_until = test::manual_clock::default_start + 1;
                reports_due->pending.push_back(static_cast<std::uint32_t>(n));
                reports_due->held.insert(static_cast<std::uint32_t>(n));
            } else if (n <= 2 * timed) {
                added.valid_until = test::manual_clock::default_start + first_end_seconds + n * opening_gap_seconds;
            }
        }
        announce();
        if (kept_for_reports)
            clock.advance(std::chrono::seconds(1));
    }

    ~service_discovery_held() { manager->shutdown(); }

    /// Lets time pass to the end of the `i`th of the services that end.
    void end_validity_of(std::size_t i)
    {
        const std::size_t timed = std::min(most_openings, services.size() / 4);
        const auto ends_at = std::chrono::seconds(test::manual_clock::default_start + first_end_seconds +
                                                  (timed + 1 + i) * opening_gap_seconds);
        const auto now = std::chrono::seconds(clock.now().seconds);
        clock.advance(ends_at > now ? ends_at - now : std::chrono::seconds(0));
    }

    /// An in-band schedule of service `n`, of version `version`.
    void inband_schedule_of(std::size_t n, std::size_t version)
    {
        bc::fragment update = bc::schedule_fragment(services[n].schedule_uri(),
                                                    {{{2000 + static_cast<std::uint64_t>(version), 3000}}, {}, {}});
        update.version = 2 + version;
        const std::string content = bc::inband_envelope_of({update}).body;
        csw::base::file::write_whole_file(received, content);
        manager->processInbandUpdate(static_cast<std::uint32_t>(n + 1), received, "http://example.com/inband.xml",
                                     md5_to_hex(md5_of(content)), {}, {});
        run_loops();
    }

    void announce()
    {
        csw::base::file::write_whole_file(received, bc::multipart(bc::fragments_of(services)));
        manager->processMultipartMimeUpdate(received);
        run_loops();
    }

    /// Runs what the work posted, on the manager's loop and on the timers' loop, which the middleware runs as
    /// requests come: an event's arms and disarms of timers are its own cost, not the next event's that lets time pass.
    static void run_loops() { test::manual_loop::run_all(); }

    test::temp_storage files;
    const std::string received = files.path("received.txt");
    test::manual_clock clock;
    test::fake_params_manager params;
    const std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    const std::shared_ptr<test::fake_file_session_scheduler> sessions =
        std::make_shared<test::fake_file_session_scheduler>();
    test::fake_component_access components;
    test::recording_component_callback reports;
    const std::shared_ptr<busy_reports> reports_due = std::make_shared<busy_reports>();
    std::vector<std::shared_ptr<counting_monitor>> monitors;
    std::unique_ptr<sd_manager> manager;
    std::vector<bc::service> services;
};

subject service_discovery_subject()
{
    subject s;
    s.bound = 10'240;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<service_discovery_held>(entries);
        return std::vector<event>{
            // First, while the openings are still to come.
            {"validity_opening_of_one_service", false,
             [held](std::size_t) { held->clock.advance(std::chrono::seconds(opening_gap_seconds)); }},
            {"end_of_one_file_to_observers", false,
             [held, entries](std::size_t i) {
                 for (auto& [handle, subscription] : held->sessions->file_subscribers)
                     subscription.subscriber->deleteFile(static_cast<std::int32_t>(entries - i % entries),
                                                         "http://example.com/f" + std::to_string(i));
                 held->run_loops();
             }},
            {"inband_schedule_of_one_service", false,
             [held, entries](std::size_t i) { held->inband_schedule_of(entries - 1 - i % entries, i); }},
            {"announcement_with_one_service_changed", true,
             [held](std::size_t i) {
                 bc::service& changed = held->services.at(held->services.size() - 1 - i % held->services.size());
                 changed.name += "x";
                 ++changed.version;
                 held->announce();
             }},
            // Last, as the services that end are not announced again.
            {"validity_end_of_one_service", false, [held](std::size_t i) { held->end_validity_of(i); }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(service_discovery, service_discovery_subject);

/// A subject of services of `kind`, and its one event.
subject one_event_subject(held_services kind, const char* name, void (*run)(service_discovery_held&, std::size_t))
{
    subject s;
    s.bound = 10'240;
    s.fill = [kind, name, run](std::size_t entries) {
        auto held = std::make_shared<service_discovery_held>(entries, kind);
        return std::vector<event>{{name, false, [held, run](std::size_t i) { run(*held, i); }}};
    };
    return s;
}

/// Streaming services, whose validity ends one after the other: each end deletes the service's MPD files, and keeps
/// those that another service or an init segment still holds.
subject service_discovery_streams_subject()
{
    return one_event_subject(held_services::streams, "validity_end_of_one_streaming_service",
                             [](service_discovery_held& held, std::size_t i) { held.end_validity_of(i); });
}

OZU_HELD_SUBJECT(service_discovery_streams, service_discovery_streams_subject);

/// File services, all but those that open expired and kept for their reports, which the events look at again.
subject service_discovery_kept_subject()
{
    return one_event_subject(held_services::files_kept_for_reports, "validity_opening_among_services_kept_for_reports",
                             [](service_discovery_held& held, std::size_t) {
                                 held.clock.advance(std::chrono::seconds(opening_gap_seconds));
                             });
}

OZU_HELD_SUBJECT(service_discovery_kept, service_discovery_kept_subject);

/// The same services, and an in-band schedule of one of those kept for their reports, from the last on.
subject service_discovery_kept_inband_subject()
{
    return one_event_subject(held_services::files_kept_for_reports, "inband_schedule_of_a_service_kept_for_reports",
                             [](service_discovery_held& held, std::size_t i) {
                                 held.inband_schedule_of(held.services.size() - 1 - i % held.services.size(), i);
                             });
}

OZU_HELD_SUBJECT(service_discovery_kept_inband, service_discovery_kept_inband_subject);

} // namespace
} // namespace ozu::bench::held
