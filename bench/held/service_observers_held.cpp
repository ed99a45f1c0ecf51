// The observers of service discovery, each real, holding the services of a large announcement: reception reporting
// and consumption reporting, each with a procedure for every service, and the service manager's lists between the
// real modem link and the real database. Each hears what the service discovery manager sends when a file's window of
// one service ends (a service update that names it) and when an in-band ADP of one service comes (an ADP update that
// names it), against every service held. Its bound is the service database's 1,024 services.
#include "bench/held/held.h"
#include "control/modem_link/embms_manager_impl.h"
#include "control/modem_link/embms_service_factory.h"
#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "control/service_manager/service_manager.h"
#include "services/consumption_reporting/consumption_reporting.h"
#include "tests/support/modem_link/fake_modem.h"
#include "tests/support/reception_reporting/rr_harness.h"
#include "tests/support/service_manager/fake_service_manager.h"
#include "tests/support/service_manager/recording_service_listener.h"

#include <chrono>
#include <memory>
#include <string>

namespace ozu::bench::held {
namespace {

// The braced return builds a notice with a set of exactly one handle, held by shared pointer to
// const, so copies of the notice can share the set and no receiver can change it through that
// pointer. `naming(MONITOR_ADP_UPDATE, 7)` concerns service 7 alone, whereas the events that pass
// a bare type to `notify` name no service and so stand for all of them.
sd_notice naming(MONITOR_TYPE_ENUM type, std::int32_t handle)
{
    return {type, std::make_shared<const sd_notice::service_set>(sd_notice::service_set{handle})};
}

/// Reception reporting with a procedure, metrics and an id for each service.
struct rr_services_held : test::rr_harness
{
    // Handles run from 1 to `count`, the same range that the subject's events pick from. `start()`
    // comes last, so what it reads from the database already has every service's id, procedure and
    // metrics.
    explicit rr_services_held(std::size_t count)
    {
        for (std::size_t n = 1; n <= count; ++n) {
            const auto handle = static_cast<std::int32_t>(n);
            database->ids[handle] = "urn:svc:" + std::to_string(n);
            PostReceptionReporting& reporting = *procedure(handle);
            reporting._serviceUriList = {"http://a.example/rr"};
            // At 100 percent, sampling leaves no service out, so the number that report is the
            // number held.
            reporting._samplePercentage = 100;
            reporting._offsetTime = 86'400;
            reporting._reportType = "STAR-ALL";
            auto qoe = std::make_shared<sdpQoeMetrics>();
            qoe->metricList = {"OBJECT_LOSS"};
            database->metrics[handle] = qoe;
        }
        start();
    }
};

/// Consumption reporting with a procedure for each service, every one a MooD service that reports.
struct cr_services_held
{
    // Answers three queries from two maps keyed by service handle and leaves the rest to the null
    // database. The fragments are handed out as shared pointers, so a caller gets the same
    // `sd_adp` that the map holds and not a copy of it.
    class cr_database : public test::null_sd_database
    {
    public:
        // The query for everything: its cost grows with the services held. `insert` keeps an entry
        // that `out` already has for a handle.
        void get_CR_adp_params(fragment_map<sd_adp>& out) const override { out.insert(adps.begin(), adps.end()); }
        void get_CR_adp_params_of(const handle_set& handles, fragment_map<sd_adp>& out) const override
        {
            // Looks up just the handles asked for, so a notice that names one service costs one
            // search here and not a copy of the whole map. A handle without an ADP is skipped and
            // gets no null entry in `out`; one that is found replaces what `out` had.
            for (const std::int32_t handle : handles) {
                if (const auto found = adps.find(handle); found != adps.end())
                    out[handle] = found->second;
            }
        }
        void get_service_ids(std::map<std::int32_t, std::string>& out) const override
        {
            out.insert(ids.begin(), ids.end());
        }

        fragment_map<sd_adp> adps;
        std::map<std::int32_t, std::string> ids;
    };

    // The constructor first fills `access` and the data, then starts the component, then confirms
    // the services. `cr` received the address of `access` while that was still unfilled, so the
    // wiring must be complete before `init()`.
    explicit cr_services_held(std::size_t count)
    {
        access.sd_manager = sd;
        access.service_manager = services;
        access.file_session_scheduler = schedule;
        access.http_client = http;
        access.telephony_component = std::make_shared<telephony>();
        sd->database = database;
        for (std::size_t n = 1; n <= count; ++n) {
            // One number serves as both keys: service n has the signed handle n in the database
            // and the unsigned id n in the service manager.
            const auto handle = static_cast<std::int32_t>(n);
            database->ids[handle] = "urn:svc:" + std::to_string(n);
            auto& adp = database->adps[handle];
            adp = std::make_shared<sd_adp>();
            adp->_consumptionReport = std::make_shared<ConsumptionReport>();
            adp->_consumptionReport->_serviceUriList = {"http://a.example/cr"};
            adp->_consumptionReport->_samplePercentage = 100;
            // An hour between reports. Neither this constructor nor the subject's events advance
            // the manual clock, so the interval does not run out while a notice is timed.
            adp->_consumptionReport->_reportIntervalInSeconds = 3'600;
            services->areas.serviceSaiMap[static_cast<std::uint32_t>(n)] = {5};
            services->mood_services.insert(static_cast<std::uint32_t>(n));
        }
        // Captures `count` by value because the function outlives the constructor's argument. It
        // makes an entry for each id from 1 to `count`, and sets nothing in it but the
        // availability.
        services->fill_mood_services = [count](std::map<std::uint32_t, UserServiceInfo>& mood) {
            for (std::uint32_t n = 1; n <= count; ++n)
                mood[n].availabilityState = AVAILABLE;
        };
        // Area 5 has to agree in three places: each service's entry in `serviceSaiMap`, the
        // current group and the list of groups. With another number here, the services would lie
        // outside the current area.
        services->areas.currentSAIGroup = {5};
        services->areas.allSAIGroups = {{5}};
        cr->init();
        cr->start({});
        // Runs what the start queued before the confirmations are told, so they reach a component
        // that has finished starting.
        loop->run();
        for (std::uint32_t n = 1; n <= count; ++n)
            services->tell(&ServiceManagerListenerInterface::activationConfirmation, n);
        // Drains the work of all the confirmations here, so that the first timed event does not
        // pay for it.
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
    // Declared last because its initializer uses `access`, `loop` and `reports`, and members are
    // built in order of declaration. For the same reason this pointer is released before those
    // three are destroyed.
    const std::shared_ptr<ConsumptionReporting> cr = std::make_shared<ConsumptionReporting>(&access, loop, &reports);
};

/// The service manager's lists of file services, one TMGI each in area 1.
struct sm_services_held
{
    explicit sm_services_held(std::size_t count)
    {
        discovery->database = database;
        manager.sd_manager = discovery;
        manager.embms = link;
        manager.embms_service_factory = factory;
        // The modem must be known to the factory, and the factory to `manager`, before
        // `link->init()`.
        factory->register_embms_service_interface(0, modem);
        link->attachCellPlmnObserver(services);
        link->init();
        services->init();
        link->start({});
        services->start({});
        // The handle returned is dropped: it is needed to activate a service, and no event of this
        // fixture does that.
        services->addListener(listener);
        services->forwardToEmbmsManager();
        for (std::size_t n = 1; n <= count; ++n) {
            sd_serviceDescription service;
            service._serviceId = "s" + std::to_string(n);
            const std::set<std::uint64_t> tmgis{1000 + n};
            service._TMGISet = tmgis;
            service._SAIdSet = {1};
            const auto sdp = service._deliveryMethodList.emplace_back()._sdp = std::make_shared<sd_sdp>();
            sdp->_downloadSrvDesc._tmgi_list = tmgis;
            sdp->_downloadSrvDesc._channel_list.emplace_back(ipaddress(), 4000);
            database->getServiceMapRef().putServiceDescription(static_cast<std::int32_t>(n), service);
            scheduler->service_info[static_cast<std::int32_t>(n)] = {100, 200, {"http://f/" + std::to_string(n)}};
        }
        // The services were put straight into the database, so one notice after the loop announces
        // them all, in place of a notice for each.
        discovery->notify(MONITOR_SERVICE_UPDATE);
        settle();
    }

    // The body runs before any member is destroyed, so the disconnection and the reset still find
    // the loop, the clock and `manager` alive.
    ~sm_services_held()
    {
        modem->disconnect();
        services->reset();
    }

    // Brings the fixture to rest after a notice without letting time pass. The records are dropped
    // after the loop has run, as its work is what adds to them; otherwise they would pile up from
    // one run to the next.
    void settle()
    {
        clock.advance(std::chrono::seconds(0));
        loop->run();
        listener->take();
        modem->forget();
    }

    test::temp_storage storage;
    test::manual_clock clock;
    test::fake_params_manager params;
    test::recording_component_callback reports;
    test::fake_component_access manager;
    const std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    const std::shared_ptr<test::fake_modem> modem = std::make_shared<test::fake_modem>();
    const std::shared_ptr<embms_service_factory> factory = std::make_shared<embms_service_factory>(&manager, nullptr);
    const std::shared_ptr<EmbmsManagerImpl> link = std::make_shared<EmbmsManagerImpl>(&manager, loop, nullptr);
    const std::shared_ptr<test::fake_file_session_scheduler> scheduler =
        std::make_shared<test::fake_file_session_scheduler>();
    // Needs `scheduler` built before it. The constructor fills the file information in that same
    // scheduler, so the database and the test data share one.
    const std::shared_ptr<sd_serviceDescriptionDatabase> database =
        std::make_shared<sd_serviceDescriptionDatabase>(scheduler);
    const std::shared_ptr<test::fake_sd_manager> discovery = std::make_shared<test::fake_sd_manager>();
    const std::shared_ptr<ServiceManager> services = std::make_shared<ServiceManager>(&manager, loop, &reports);
    const std::shared_ptr<test::recording_service_listener> listener =
        std::make_shared<test::recording_service_listener>();
};

subject reception_reporting_observer_subject()
{
    subject s;
    s.bound = 1'024;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<rr_services_held>(entries);
        // Walks down from the last handle and wraps round: with 1,024 entries, i = 0 gives 1,024,
        // i = 1,023 gives 1 and i = 1,024 gives 1,024 again. The result stays within 1 to
        // `entries`, which must not be zero.
        const auto handle = [entries](std::size_t i) { return static_cast<std::int32_t>(entries - i % entries); };
        // Each event captures `held` by value, so the fixture lives as long as its events do. Here
        // the flag after the name is true for the events whose notice names no service.
        return std::vector<event>{
            {"end_of_one_file_of_one_service", false,
             [held, handle](std::size_t i) {
                 // The database is not changed before the notice, so what is timed is the handling
                 // of a service whose data is as before. The loop runs within the event, so queued
                 // work counts towards it and does not leak into the next.
                 held->sd->notify(naming(MONITOR_SERVICE_UPDATE, handle(i)));
                 held->run();
             }},
            {"inband_adp_of_one_service", false,
             [held, handle](std::size_t i) {
                 held->sd->notify(naming(MONITOR_ADP_UPDATE, handle(i)));
                 held->run();
             }},
            // What each of the two cost before a notice named its service, and what an announcement costs now.
            {"service_update_of_every_service", true,
             [held](std::size_t) {
                 held->sd->notify(MONITOR_SERVICE_UPDATE);
                 held->run();
             }},
            {"adp_update_of_every_service", true,
             [held](std::size_t) {
                 held->sd->notify(MONITOR_ADP_UPDATE);
                 held->run();
             }},
        };
    };
    return s;
}

// Times ADP notices alone, one that names a service and one that names none, so the gap between
// the two shows what naming the service saves.
subject consumption_reporting_observer_subject()
{
    subject s;
    s.bound = 1'024;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<cr_services_held>(entries);
        return std::vector<event>{
            {"inband_adp_of_one_service", false,
             [held, entries](std::size_t i) {
                 held->sd->notify(naming(MONITOR_ADP_UPDATE, static_cast<std::int32_t>(entries - i % entries)));
                 held->loop->run();
             }},
            {"adp_update_of_every_service", true,
             [held](std::size_t) {
                 held->sd->notify(MONITOR_ADP_UPDATE);
                 held->loop->run();
             }},
        };
    };
    return s;
}

// Sends service updates alone. Its events end in `settle()` and not in a bare run of the loop,
// because this fixture has a listener and a modem whose records must be emptied as well.
subject service_manager_observer_subject()
{
    subject s;
    s.bound = 1'024;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<sm_services_held>(entries);
        return std::vector<event>{
            {"end_of_one_file_of_one_service", false,
             [held, entries](std::size_t i) {
                 held->discovery->notify(
                     naming(MONITOR_SERVICE_UPDATE, static_cast<std::int32_t>(entries - i % entries)));
                 held->settle();
             }},
            {"service_update_of_every_service", true,
             [held](std::size_t) {
                 held->discovery->notify(MONITOR_SERVICE_UPDATE);
                 held->settle();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(reception_reporting_as_observer, reception_reporting_observer_subject);
OZU_HELD_SUBJECT(consumption_reporting_as_observer, consumption_reporting_observer_subject);
OZU_HELD_SUBJECT(service_manager_as_observer, service_manager_observer_subject);

} // namespace
} // namespace ozu::bench::held
