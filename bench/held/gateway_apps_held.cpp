// The network and group-call gateways, each holding its bound of registered apps: one app registered, one
// deregistered, and a notice that every app hears (coverage for the network gateway, a new interface for the
// group-call gateway), against every app held.
#include "bench/held/held.h"
#include "services/group_call/gcse_gateway.h"
#include "services/network_gateway/network_gateway.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/service_manager/fake_service_manager.h"

#include <memory>
#include <string>

namespace ozu::bench::held {
namespace {

std::string app_name(std::size_t n)
{
    return "app" + std::to_string(n);
}

/// Counts what it hears, and keeps nothing.
class counted_network_app : public network_callback_interface
{
public:
    void signal_level_notification(const std::string&, const std::uint32_t&, const float&) override { ++heard; }
    void broadcast_coverage_notification(const std::string&, const std::uint32_t&, const std::uint32_t&,
                                         const std::string&) override
    {
        ++heard;
    }
    void roamingStateNotification(const std::string&, const std::uint32_t&) override { ++heard; }
    std::size_t heard = 0;
};

class counted_group_call_app : public GroupCallServiceCallbackInterface
{
public:
    void onServiceStarted(const std::string&, std::uint32_t) override { ++heard; }
    void onServiceStopped(const std::string&, std::uint32_t) override { ++heard; }
    void onServiceError(const std::string&, std::uint32_t, std::uint32_t, const std::string&) override { ++heard; }
    void onServiceStalled(const std::string&, std::uint32_t, std::uint32_t, const std::string&) override { ++heard; }
    void onInterfaceIndication(const std::string&, const std::string&, std::uint32_t) override { ++heard; }
    void onUpdateServiceHandle(const std::string&, std::uint64_t, std::uint32_t) override { ++heard; }
    void onSaiListUpdate(const std::string&, const SaiList&, const SaiGroups&) override { ++heard; }
    std::size_t heard = 0;
};

struct network_held
{
    network_held()
    {
        manager.service_manager = services;
        params.setexcessSNRLevels({0, 2, 4, 6, 8});
        gateway.init();
        gateway.start({});
        // On the air: the coverage is known, and a new app hears it.
        services->tell(&ServiceManagerListenerInterface::broadcastCoverageNotification, IN_COVERAGE);
        loop->run();
    }

    std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    test::fake_params_manager params;
    test::fake_component_access manager;
    std::shared_ptr<test::fake_service_manager> services = std::make_shared<test::fake_service_manager>();
    test::recording_component_callback reports;
    std::shared_ptr<counted_network_app> app = std::make_shared<counted_network_app>();
    network_gateway gateway{&manager, loop, &reports};
};

subject network_gateway_subject()
{
    subject s;
    s.bound = network_gateway_interface::max_apps;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<network_held>();
        for (std::size_t n = 0; n < entries; ++n)
            held->gateway.network_service_register(app_name(n), held->app);
        // The deregistrations, from the first app on, make room at the bound for the registrations after them.
        return std::vector<event>{
            {"deregister_one", false, [held](std::size_t i) { held->gateway.network_service_deregister(app_name(i)); }},
            // A registration tells every app the coverage again: it names them all.
            {"register_one", true,
             [held, entries](std::size_t i) {
                 held->gateway.network_service_register(app_name(entries + i), held->app);
             }},
            {"coverage_to_all", true,
             [held](std::size_t i) {
                 held->services->tell(&ServiceManagerListenerInterface::broadcastCoverageNotification,
                                      i % 2 ? OUT_OF_COVERAGE : IN_COVERAGE);
                 held->loop->run();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(network_gateway_apps, network_gateway_subject);

struct group_call_held
{
    group_call_held()
    {
        manager.service_manager = services;
        gateway.init();
        gateway.start({});
    }

    std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    test::fake_params_manager params;
    test::fake_component_access manager;
    std::shared_ptr<test::fake_service_manager> services = std::make_shared<test::fake_service_manager>();
    test::recording_component_callback reports;
    std::shared_ptr<counted_group_call_app> app = std::make_shared<counted_group_call_app>();
    GroupCallGateway gateway{&manager, loop, &reports};
};

subject group_call_subject()
{
    subject s;
    s.bound = GroupCallServiceInterface::max_apps;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<group_call_held>();
        for (std::size_t n = 0; n < entries; ++n)
            held->gateway.registerGroupCall(app_name(n), held->app, "1.0");
        return std::vector<event>{
            {"deregister_one", false, [held](std::size_t i) { held->gateway.deregisterGroupCall(app_name(i)); }},
            {"register_one", false,
             [held, entries](std::size_t i) {
                 held->gateway.registerGroupCall(app_name(entries + i), held->app, "1.0");
             }},
            {"interface_to_all", true,
             [held](std::size_t i) {
                 held->services->tell(&ServiceManagerListenerInterface::interfaceUpdate,
                                      std::string(i % 2 ? "rmnet0" : "rmnet1"), static_cast<std::uint32_t>(i));
                 held->loop->run();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(group_call_apps, group_call_subject);

} // namespace
} // namespace ozu::bench::held
