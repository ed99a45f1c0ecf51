// Consumption reporting, holding a day of one service's reports queued behind a post that is not answered: one report
// added as the report interval passes, the front one sent as its post succeeds, a retry as its post fails, a change
// of the service's procedure, and one of its availability or of the device's area, against every report that waits. The
// queue has no bound of its own; a day of reports at one every 20 s, the shortest interval that an answer's time-out
// leaves them to pile up at, is its fill. Beside it, as many reporting services as the service database holds: one
// service's report timer expiring, one post answered, and an area change that every service's report tells, against
// them all.
#include "bench/held/held.h"
#include "control/platform_services/interface/telephony.h"
#include "control/service_manager/interface/service_list_info.h"
#include "services/consumption_reporting/consumption_reporting.h"
#include "tests/support/file_delivery/fake_file_session_scheduler.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/platform_services/fake_http_client.h"
#include "tests/support/service_discovery/fake_sd_manager.h"
#include "tests/support/service_discovery/null_sd_database.h"
#include "tests/support/service_manager/fake_service_manager.h"

#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace ozu::bench::held {
namespace {

constexpr std::uint32_t service = 7;
constexpr std::uint32_t interval_seconds = 20;

class cr_database : public test::null_sd_database
{
public:
    /// As the database hands them out: each entry after the one before it.
    void get_CR_adp_params(fragment_map<sd_adp>& out) const override
    {
        auto next = out.begin();
        for (const auto& [h, adp] : adps)
            next = std::next(out.insert_or_assign(next, h, adp));
    }
    void get_CR_adp_params_of(const handle_set& handles, fragment_map<sd_adp>& out) const override
    {
        for (const std::int32_t h : handles) {
            if (const auto found = adps.find(h); found != adps.end())
                out[h] = found->second;
        }
    }
    void get_service_ids(std::map<std::int32_t, std::string>& out) const override
    {
        out.insert(ids.begin(), ids.end());
    }
    /// Those services' alone, as the database looks each up.
    void get_service_ids_of(const handle_set& handles, std::map<std::int32_t, std::string>& out) const override
    {
        for (const std::int32_t h : handles) {
            if (const auto found = ids.find(h); found != ids.end())
                out.insert(*found);
        }
    }

    fragment_map<sd_adp> adps;
    std::map<std::int32_t, std::string> ids;
};

/// Service 7 is a MooD service, available over broadcast, whose procedure reports to one of two servers every 20 s.
/// With `reporting`, as many services from 7 on are such services, each reporting. With a `spread`, the services are
/// confirmed from the last down, that long apart, so that their report timers expire that long apart too.
struct cr_held
{
    explicit cr_held(std::uint32_t reporting = 1, std::chrono::nanoseconds spread = {})
    {
        access.sd_manager = sd;
        access.service_manager = services;
        access.file_session_scheduler = schedule;
        access.http_client = http;
        access.telephony_component = std::make_shared<telephony>();
        sd->database = database;
        database->ids[service] = "urn:svc:7";
        auto& adp = database->adps[static_cast<std::int32_t>(service)];
        adp = std::make_shared<sd_adp>();
        adp->_consumptionReport = std::make_shared<ConsumptionReport>();
        adp->_consumptionReport->_serviceUriList = {"http://a.example/cr", "http://b.example/cr"};
        adp->_consumptionReport->_samplePercentage = 100;
        adp->_consumptionReport->_reportIntervalInSeconds = interval_seconds;
        // The queue's own rows keep service 7 as they have measured it; the notices' find each service MooD.
        for (std::uint32_t h = service + 1; h < service + reporting; ++h) {
            database->adps[static_cast<std::int32_t>(h)] = adp;
            services->mood_services.insert({service, h});
        }
        services->mood_services.insert(service);
        services->fill_mood_services = [reporting](std::map<std::uint32_t, UserServiceInfo>& mood) {
            for (std::uint32_t h = service; h < service + reporting; ++h)
                mood[h].availabilityState = AVAILABLE;
        };
        services->list_mood_service_ids = [reporting](std::vector<std::uint32_t>& ids) {
            for (std::uint32_t h = service; h < service + reporting; ++h)
                ids.push_back(h);
        };
        services->mood_state_of = [reporting](std::uint32_t h) -> std::optional<ServiceAvailabilityState> {
            if (h >= service && h < service + reporting)
                return AVAILABLE;
            return std::nullopt;
        };
        services->areas.serviceSaiMap[service] = {5};
        // Spread, every service reports, each of its own id in the current area.
        for (std::uint32_t h = service + 1; spread.count() != 0 && h < service + reporting; ++h) {
            database->ids[static_cast<std::int32_t>(h)] = "urn:svc:" + std::to_string(h);
            services->areas.serviceSaiMap[h] = {5};
        }
        services->areas.currentSAIGroup = {5};
        services->areas.allSAIGroups = {{5}, {6}};
        cr->init();
        cr->start({});
        loop->run();
        if (spread.count() == 0) {
            for (std::uint32_t h = service; h < service + reporting; ++h)
                services->tell(&ServiceManagerListenerInterface::activationConfirmation, h);
        } else {
            // From the last down: the timer that expires first is that of the service that the records hold last.
            for (std::uint32_t n = reporting; n-- > 0;) {
                services->tell(&ServiceManagerListenerInterface::activationConfirmation, service + n);
                loop->run();
                if (n != 0)
                    clock.advance(spread);
            }
        }
        loop->run();
    }

    void answer(std::uint32_t status)
    {
        http->answer(status);
        loop->run();
    }

    test::temp_storage storage;
    test::fake_params_manager parameters;
    test::manual_clock clock;
    const std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    const std::shared_ptr<cr_database> database = std::make_shared<cr_database>();
    const std::shared_ptr<test::fake_sd_manager> sd = std::make_shared<test::fake_sd_manager>();
    const std::shared_ptr<test::fake_service_manager> services = std::make_shared<test::fake_service_manager>();
    const std::shared_ptr<test::fake_file_session_scheduler> schedule =
        std::make_shared<test::fake_file_session_scheduler>();
    const std::shared_ptr<test::fake_http_client> http = std::make_shared<test::fake_http_client>();
    test::fake_component_access access;
    test::recording_component_callback reports;
    const std::shared_ptr<ConsumptionReporting> cr = std::make_shared<ConsumptionReporting>(&access, loop, &reports);
};

subject consumption_reporting_subject()
{
    subject s;
    s.bound = 86'400 / interval_seconds;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<cr_held>();
        // The first report is out; the others wait behind it.
        for (std::size_t n = 1; n < entries; ++n)
            held->clock.advance(std::chrono::seconds(interval_seconds));
        return std::vector<event>{
            {"report_added", false,
             [held](std::size_t) { held->clock.advance(std::chrono::seconds(interval_seconds)); }},
            {"front_sent", false, [held](std::size_t) { held->answer(200); }},
            {"retry", false, [held](std::size_t) { held->answer(500); }},
            // The service's procedure changes its servers, each time dropping one that the reports may go to.
            {"procedure_changed", false,
             [held](std::size_t i) {
                 auto adp = std::make_shared<sd_adp>();
                 adp->_consumptionReport = std::make_shared<ConsumptionReport>(
                     *held->database->adps.at(static_cast<std::int32_t>(service))->_consumptionReport);
                 adp->_consumptionReport->_serviceUriList = {i % 2 == 0 ? "http://a.example/cr" : "http://b.example/cr",
                                                             "http://c.example/cr"};
                 held->database->adps[static_cast<std::int32_t>(service)] = adp;
                 held->sd->notify(
                     sd_notice(MONITOR_ADP_UPDATE, std::make_shared<const sd_notice::service_set>(
                                                       sd_notice::service_set{static_cast<std::int32_t>(service)})));
                 held->loop->run();
             }},
            // The service moves between broadcast and unicast, and the device between areas that hold it: each
            // change queues a report of its own.
            {"availability_change_of_the_service", false,
             [held](std::size_t i) {
                 held->services->tell(&ServiceManagerListenerInterface::serviceAvailabilityChangeNotification, service,
                                      i % 2 == 0 ? AVAILABLE_UC : AVAILABLE);
                 held->loop->run();
             }},
            {"area_change", false,
             [held](std::size_t i) {
                 SaiListsData areas;
                 areas.currentSAIGroup = {i % 2 == 0 ? 6U : 5U};
                 areas.allSAIGroups = {{5, 6}, {7}};
                 areas.serviceSaiMap[service] = {5, 6};
                 held->services->tell(&ServiceManagerListenerInterface::saiChangeNotification, areas);
                 held->loop->run();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(consumption_reporting_queue, consumption_reporting_subject);

/// Consumption reporting as an observer of service discovery, with a reporting service for each entry: an in-band ADP
/// of one service names it, an announcement's names none.
subject consumption_reporting_services_subject()
{
    // The bound is the service database's.
    return {announced_services, [](std::size_t entries) {
                auto held = std::make_shared<cr_held>(static_cast<std::uint32_t>(entries));
                return std::vector<event>{
                    {"inband_adp_of_one_service", false,
                     [held, entries](std::size_t i) {
                         const auto h = static_cast<std::int32_t>(service + (entries - 1 - i % entries));
                         held->sd->notify(sd_notice(MONITOR_ADP_UPDATE, std::make_shared<const sd_notice::service_set>(
                                                                            sd_notice::service_set{h})));
                         held->loop->run();
                     }},
                    {"adp_update_of_every_service", true,
                     [held](std::size_t) {
                         held->sd->notify(MONITOR_ADP_UPDATE);
                         held->loop->run();
                     }},
                    // The device moves to another area, which every service's report tells.
                    {"area_change_of_every_service", true,
                     [held, entries](std::size_t i) {
                         SaiListsData areas;
                         areas.currentSAIGroup = {i % 2 == 0 ? 6U : 5U};
                         areas.allSAIGroups = {{5, 6}, {7}};
                         for (std::uint32_t h = service; h < service + entries; ++h)
                             areas.serviceSaiMap[h] = {5, 6};
                         held->services->tell(&ServiceManagerListenerInterface::saiChangeNotification, areas);
                         held->loop->run();
                     }},
                };
            }};
}

OZU_HELD_SUBJECT(consumption_reporting_services, consumption_reporting_services_subject);

/// Consumption reporting with a reporting service for each entry, each with its first report sent and its report timer
/// set a share of the interval after the one before it: one service's timer expires and its report goes out, and a
/// post is answered, against every service that reports.
subject consumption_reporting_timers_subject()
{
    // The bound is the service database's.
    return {announced_services, [](std::size_t entries) {
                const std::chrono::nanoseconds spread =
                    std::chrono::nanoseconds(std::chrono::seconds(interval_seconds)) / entries;
                auto held = std::make_shared<cr_held>(static_cast<std::uint32_t>(entries), spread);
                // Each first report's post has been answered.
                while (held->http->pending() > 0)
                    held->answer(200);
                const auto next_due = [held, spread](std::size_t) {
                    held->clock.advance(spread);
                    held->loop->run();
                };
                return std::vector<event>{
                    // The next service's report comes due, and its post goes out.
                    {"report_timer_of_one_service", false, next_due},
                    {"post_answered_of_one_service", false, [held](std::size_t) { held->answer(200); }, next_due},
                };
            }};
}

OZU_HELD_SUBJECT(consumption_reporting_timers, consumption_reporting_timers_subject);

} // namespace
} // namespace ozu::bench::held
