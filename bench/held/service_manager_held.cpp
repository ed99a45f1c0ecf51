// The service manager's state of each service, between the real modem link and the real database, holding many
// services of a TMGI each: a TMGI's activation and deactivation, an update of one service in the database, a coverage
// notice, the lists that apps ask for and one service's activation state, against every service held. Its bound is
// the 1,024 services of the service database's.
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
    void put(std::int32_t id, const std::string& name = "")
    {
        sd_serviceDescription service;
        service._serviceId = "s" + std::to_string(id) + name;
        service._streamingType = STREAMING_TYPE_NONE;
        const std::set<std::uint64_t> tmgis{1000 + static_cast<std::uint64_t>(id)};
        service._TMGISet = tmgis;
        service._SAIdSet = {1};
        service._radioFrequencySet = {2100, 900};
        const auto sdp = service._deliveryMethodList.emplace_back()._sdp = std::make_shared<sd_sdp>();
        sdp->_downloadSrvDesc._tmgi_list = tmgis;
        sdp->_downloadSrvDesc._channel_list.emplace_back(ipaddress(), 4000);
        database->getServiceMapRef().putServiceDescription(id, service);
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

subject service_manager_subject()
{
    subject s;
    s.bound = 1'024;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<service_manager_held>();
        held->start();
        for (std::size_t id = 1; id <= entries; ++id)
            held->put(static_cast<std::int32_t>(id));
        held->discovery->notify(MONITOR_SERVICE_UPDATE);
        held->settle();
        const auto count = static_cast<std::uint32_t>(entries);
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
    };
    return s;
}

OZU_HELD_SUBJECT(service_manager, service_manager_subject);

} // namespace
} // namespace ozu::bench::held
