// The service manager's state of each service, between the real modem link and the real database, holding many
// services of a TMGI each: a TMGI's activation and deactivation, an update of one service in the database, a coverage
// notice, the lists that apps ask for and one service's activation state, against every service held. Its bound is
// the 10,240 services that one announcement can carry. `service_manager_started` holds as many started services, each
// on a bearer of its own, and times one started and one stopped, a bearer's confirmation, which raises its service in
// the priority table, and a look-up of one; `service_manager_no_data_timers` holds as many started MooD streams, each
// with its no-data timer running, and times another stream's timer armed by a change of its areas and its expiry.
#include "bench/held/held.h"
#include "control/modem_link/embms_manager_impl.h"
#include "control/modem_link/embms_service_factory.h"
#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "control/service_manager/service_manager.h"
#include "tests/support/file_delivery/fake_file_session_scheduler.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/modem_link/fake_modem.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/service_discovery/fake_sd_manager.h"
#include "tests/support/service_manager/recording_service_listener.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>

namespace ozu::bench::held {
namespace {

struct service_manager_held
{
    service_manager_held()
    {
        discovery->database = database;
        manager.sd_manager = discovery;
        manager.embms = link;
        manager.embms_service_factory = factory;
        factory->register_embms_service_interface(0, modem);
    }

    ~service_manager_held()
    {
        modem->disconnect();
        services->reset();
    }

    void start()
    {
        link->attachCellPlmnObserver(services);
        link->init();
        services->init();
        link->start({});
        services->start({});
        handle = services->addListener(listener);
        services->forwardToEmbmsManager();
        settle();
    }

    /// A file service of TMGI 1000 + id in area 1, in the database.
    void put(std::int32_t id, const std::string& name = "", sd_streaming_type kind = STREAMING_TYPE_NONE,
             const std::set<std::uint32_t>& areas = {1})
    {
        sd_serviceDescription service;
        service._serviceId = "s" + std::to_string(id) + name;
        service._streamingType = kind;
        if (kind != STREAMING_TYPE_NONE)
            service._mpd = std::make_shared<sd_mpd>();
        const std::set<std::uint64_t> tmgis{1000 + static_cast<std::uint64_t>(id)};
        service._TMGISet = tmgis;
        service._SAIdSet = areas;
        service._radioFrequencySet = {2100, 900};
        const auto sdp = service._deliveryMethodList.emplace_back()._sdp = std::make_shared<sd_sdp>();
        sdp->_downloadSrvDesc._tmgi_list = tmgis;
        sdp->_downloadSrvDesc._channel_list.emplace_back(ipaddress(), 4000);
        database->getServiceMapRef().putServiceDescription(id, service);
    }

    /// Makes it a Release 11 network of one group.
    void report_areas(const std::set<std::uint32_t>& group)
    {
        const SaiList all(group.begin(), group.end());
        modem->link()->saiNotification(all, {static_cast<std::uint32_t>(all.size())}, all);
        settle();
    }

    void confirm(std::uint64_t tmgi)
    {
        modem->link()->activateTMGIResponse(0, tmgi);
        settle();
    }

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
    const std::shared_ptr<sd_serviceDescriptionDatabase> database =
        std::make_shared<sd_serviceDescriptionDatabase>(scheduler);
    const std::shared_ptr<test::fake_sd_manager> discovery = std::make_shared<test::fake_sd_manager>();
    const std::shared_ptr<ServiceManager> services = std::make_shared<ServiceManager>(&manager, loop, &reports);
    const std::shared_ptr<test::recording_service_listener> listener =
        std::make_shared<test::recording_service_listener>();
    std::uint32_t handle = 0;
};

/// The filled manager's events.
using held_events =
    std::function<std::vector<event>(const std::shared_ptr<service_manager_held>& held, std::uint32_t count)>;

/// Of the bound of the service database, which is the services' bound. Without `polling`, the signal is not polled.
subject filled_manager(bool polling, held_events fill)
{
    subject s;
    s.bound = announced_services;
    s.fill = [polling, fill](std::size_t entries) {
        auto held = std::make_shared<service_manager_held>();
        if (!polling)
            held->params.setRSSIPollingInterval(0);
        held->start();
        return fill(held, static_cast<std::uint32_t>(entries));
    };
    return s;
}

subject service_manager_subject()
{
    return filled_manager(true, [](const std::shared_ptr<service_manager_held>& held, std::uint32_t count) {
        for (std::uint32_t id = 1; id <= count; ++id)
            held->put(static_cast<std::int32_t>(id));
        held->discovery->notify(MONITOR_SERVICE_UPDATE);
        held->settle();
        return std::vector<event>{
            {"tmgi_activation_and_deactivation", false,
             [held, count](std::size_t i) {
                 const std::uint32_t id = count - static_cast<std::uint32_t>(i % count);
                 held->services->activate(id, held->handle);
                 held->settle();
                 held->services->deactivate(id, held->handle);
                 held->settle();
             }},
            {"activation_state_of_one", false,
             [held, count](std::size_t i) {
                 const std::uint32_t id = count - static_cast<std::uint32_t>(i % count);
                 benchmark::DoNotOptimize(held->services->isServiceTmgiActivated(id));
                 benchmark::DoNotOptimize(held->services->getActiveTmgiForService(id));
             }},
            // Every service's availability follows the coverage, and the apps are told the list of all.
            {"coverage_notice", true,
             [held](std::size_t i) {
                 held->modem->link()->broadcastCoverageNotification(i % 2 == 0 ? OUT_OF_COVERAGE : IN_COVERAGE);
                 held->settle();
             }},
            // The apps are told the list of all.
            {"update_of_one_service", true,
             [held, count](std::size_t i) {
                 held->put(static_cast<std::int32_t>(count - i % count), std::to_string(i));
                 held->discovery->notify(MONITOR_SERVICE_UPDATE);
                 held->settle();
             }},
            // What service discovery sends at the end of a file window of one service: a notice that names it.
            {"end_of_one_file_of_one_service", false,
             [held, count](std::size_t i) {
                 const auto id = static_cast<std::int32_t>(count - i % count);
                 held->discovery->notify(
                     sd_notice(MONITOR_SERVICE_UPDATE,
                               std::make_shared<const sd_notice::service_set>(sd_notice::service_set{id})));
                 held->settle();
             }},
            {"list_of_file_services", true,
             [held](std::size_t) {
                 benchmark::DoNotOptimize(held->services->getFdServiceListInfo()->services.size());
             }},
        };
    });
}

OZU_HELD_SUBJECT(service_manager, service_manager_subject);

/// More than any event runs.
constexpr std::uint32_t spare_services = 40;

subject service_manager_started_subject()
{
    return filled_manager(true, [](const std::shared_ptr<service_manager_held>& held, std::uint32_t count) {
        for (std::uint32_t id = 1; id <= count + spare_services; ++id)
            held->put(static_cast<std::int32_t>(id));
        held->discovery->notify(MONITOR_SERVICE_UPDATE);
        held->settle();
        for (std::uint32_t id = 1; id <= count; ++id)
            held->services->activate(id, held->handle);
        held->settle();
        const auto spare = [count](std::size_t i) { return count + 1 + static_cast<std::uint32_t>(i); };
        const auto started = [count](std::size_t i) { return count - static_cast<std::uint32_t>(i % count); };
        return std::vector<event>{
            {"start_one", false,
             [held, spare](std::size_t i) {
                 held->services->activate(spare(i), held->handle);
                 held->settle();
             }},
            {"stop_one", false,
             [held, spare](std::size_t i) {
                 held->services->deactivate(spare(i), held->handle);
                 held->settle();
             }},
            // Pending, it stood low in the table; confirmed, it rises above the services of lower priority.
            {"confirmation_of_one", false, [held, started](std::size_t i) { held->confirm(1000 + started(i)); },
             [held, started](std::size_t i) {
                 held->services->deactivate(started(i), held->handle);
                 held->modem->ignore(test::fake_modem::request::activate);
                 held->services->activate(started(i), held->handle);
                 held->modem->answer(test::fake_modem::request::activate);
                 held->settle();
             }},
            {"look_up_of_one", false,
             [held, started](std::size_t i) {
                 benchmark::DoNotOptimize(held->services->isServiceTmgiActivated(started(i)));
                 benchmark::DoNotOptimize(held->services->getActiveTmgiForService(started(i)));
             }},
        };
    });
}

OZU_HELD_SUBJECT(service_manager_started, service_manager_started_subject);

/// Where every stream is offered.
constexpr std::uint32_t common_area = 1;
/// The held streams have one more area, which comes and goes to restart all their timers.
constexpr std::uint32_t shared_area = 50'000;
/// Each other stream has one more area of its own, which comes to arm its timer alone.
constexpr std::uint32_t own_areas = 60'000;

subject service_manager_no_data_timers_subject()
{
    // No polls among the timers' expiries.
    return filled_manager(false, [](const std::shared_ptr<service_manager_held>& held, std::uint32_t count) {
        auto group = std::make_shared<std::set<std::uint32_t>>();
        group->insert(common_area);
        for (std::uint32_t id = 1; id <= count + 2 * spare_services; ++id) {
            const bool other = id > count;
            held->put(static_cast<std::int32_t>(id), "", STREAMING_TYPE_MOOD,
                      {common_area, other ? own_areas + id : shared_area});
        }
        held->discovery->notify(MONITOR_SERVICE_UPDATE);
        held->report_areas(*group);
        for (std::uint32_t id = 1; id <= count + 2 * spare_services; ++id)
            held->services->activate(id, held->handle);
        held->settle();
        const auto toggleShared = [held, group] {
            if (group->erase(shared_area) == 0)
                group->insert(shared_area);
            held->report_areas(*group);
        };
        toggleShared(); // every held stream's timer runs
        const auto other = [count](std::size_t i, std::uint32_t first) {
            return count + first + static_cast<std::uint32_t>(i);
        };
        return std::vector<event>{
            // Each run's timer is armed before the held ones are restarted, each time a little closer to them, and
            // so expires alone.
            {"no_data_timer_expiry", false,
             [held](std::size_t i) {
                 held->clock.advance(std::chrono::seconds(30) - std::chrono::milliseconds(50 - i));
             },
             [held, group, other, toggleShared](std::size_t i) {
                 group->insert(own_areas + other(i, 1));
                 held->report_areas(*group);
                 held->clock.advance(std::chrono::milliseconds(50 - i));
                 toggleShared();
             }},
            // The change of areas is a pass over every service, as each such notice is.
            {"no_data_timer_arm", true,
             [held, group, other](std::size_t i) {
                 group->insert(own_areas + other(i, 1 + spare_services));
                 held->report_areas(*group);
             }},
        };
    });
}

OZU_HELD_SUBJECT(service_manager_no_data_timers, service_manager_no_data_timers_subject);

} // namespace
} // namespace ozu::bench::held
