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

/// A gateway between fake managers on a manual loop, whose apps share one callback.
template <typename Gateway, typename App>
struct gateway_held
{
    gateway_held() { manager.service_manager = services; }

    void start()
    {
        gateway.init();
        gateway.start({});
    }

    std::shared_ptr<test::manual_loop> loop = test::manual_loop::create();
    test::fake_params_manager params;
    test::fake_component_access manager;
    std::shared_ptr<test::fake_service_manager> services = std::make_shared<test::fake_service_manager>();
    test::recording_component_callback reports;
    std::shared_ptr<App> app = std::make_shared<App>();
    Gateway gateway{&manager, loop, &reports};
};

/// A subject of a gateway's apps, filled by `Held`'s registrations: one app deregistered, one registered (which tells
/// every app, where `registration_names_all`), and `notice`, which every app hears.
template <typename Held>
subject apps_subject(std::size_t bound, bool registration_names_all, const char* notice)
{
    subject s;
    s.bound = bound;
    s.fill = [registration_names_all, notice](std::size_t entries) {
        auto held = std::make_shared<Held>();
        for (std::size_t n = 0; n < entries; ++n)
            held->register_app(app_name(n));
        // The deregistrations, from the first app on, make room at the bound for the registrations after them.
        return std::vector<event>{
            {"deregister_one", false, [held](std::size_t i) { held->deregister_app(app_name(i)); }},
            {"register_one", registration_names_all,
             [held, entries](std::size_t i) { held->register_app(app_name(entries + i)); }},
            {notice, true,
             [held](std::size_t i) {
                 held->notice(i);
                 held->loop->run();
             }},
        };
    };
    return s;
}

struct network_held : gateway_held<network_gateway, counted_network_app>
{
    network_held()
    {
        params.setexcessSNRLevels({0, 2, 4, 6, 8});
        start();
        // On the air: the coverage is known, and a new app hears it.
        services->tell(&ServiceManagerListenerInterface::broadcastCoverageNotification, IN_COVERAGE);
        loop->run();
    }

    void register_app(const std::string& name) { gateway.network_service_register(name, app); }
    void deregister_app(const std::string& name) { gateway.network_service_deregister(name); }
    void notice(std::size_t i)
    {
        services->tell(&ServiceManagerListenerInterface::broadcastCoverageNotification,
                       i % 2 ? OUT_OF_COVERAGE : IN_COVERAGE);
    }
};

struct group_call_held : gateway_held<GroupCallGateway, counted_group_call_app>
{
    group_call_held() { start(); }

    void register_app(const std::string& name) { gateway.registerGroupCall(name, app, "1.0"); }
    void deregister_app(const std::string& name) { gateway.deregisterGroupCall(name); }
    void notice(std::size_t i)
    {
        services->tell(&ServiceManagerListenerInterface::interfaceUpdate, std::string(i % 2 ? "rmnet0" : "rmnet1"),
                       static_cast<std::uint32_t>(i));
    }
};

subject network_gateway_subject()
{
    // A registration tells every app the coverage again: it names them all.
    return apps_subject<network_held>(network_gateway_interface::max_apps, true, "coverage_to_all");
}

OZU_HELD_SUBJECT(network_gateway_apps, network_gateway_subject);

subject group_call_subject()
{
    return apps_subject<group_call_held>(GroupCallServiceInterface::max_apps, false, "interface_to_all");
}

OZU_HELD_SUBJECT(group_call_apps, group_call_subject);

} // namespace
} // namespace ozu::bench::held
