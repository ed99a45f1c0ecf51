// The network and group-call gateways, each holding its bound of registered apps: one app registered, one
// deregistered, and a notice that every app hears (coverage for the network gateway, a new interface for the
// group-call gateway), against every app held. Beside them, the events that are not registrations: for the network
// gateway a roaming notice that every app hears, and each app's signal-level monitoring (its enable, which arms its
// response timer, its disable, and the timer's expiry, which tells it the level); for the group-call gateway one app's
// start and stop of a service while every app holds services of its own, its update of its own, the service manager's
// reports of one service (its activation, a stall, an activation's failure), and a SAI-list notice that every app
// hears.
#include "bench/held/held.h"
#include "services/group_call/gcse_gateway.h"
#include "services/network_gateway/network_gateway.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"
#include "tests/support/service_manager/fake_service_manager.h"

#include <chrono>
#include <map>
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
/// the new app alone), and `notice`, which every app hears.
template <typename Held>
subject apps_subject(std::size_t bound, const char* notice)
{
    subject s;
    s.bound = bound;
    s.fill = [notice](std::size_t entries) {
        auto held = std::make_shared<Held>();
        for (std::size_t n = 0; n < entries; ++n)
            held->register_app(app_name(n));
        // The deregistrations, from the first app on, make room at the bound for the registrations after them.
        return std::vector<event>{
            {"deregister_one", false, [held](std::size_t i) { held->deregister_app(app_name(i)); }},
            {"register_one", false, [held, entries](std::size_t i) { held->register_app(app_name(entries + i)); }},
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
    return apps_subject<network_held>(network_gateway_interface::max_apps, "coverage_to_all");
}

OZU_HELD_SUBJECT(network_gateway_apps, network_gateway_subject);

subject group_call_subject()
{
    return apps_subject<group_call_held>(GroupCallServiceInterface::max_apps, "interface_to_all");
}

OZU_HELD_SUBJECT(group_call_apps, group_call_subject);

using namespace std::chrono_literals;

/// A day, the period of every app's signal level but the one whose expiry is timed.
constexpr std::int32_t day_seconds = 86'400;

/// The clock of the timers, made before the gateway that owns them.
struct on_manual_clock
{
    test::manual_clock clock;
};

/// The network gateway on a manual clock, every app monitoring the signal once a day.
struct network_signal_held : on_manual_clock, gateway_held<network_gateway, counted_network_app>
{
    explicit network_signal_held(std::size_t entries)
    {
        params.setexcessSNRLevels({0, 2, 4, 6, 8});
        start();
        services->tell(&ServiceManagerListenerInterface::broadcastCoverageNotification, IN_COVERAGE);
        loop->run();
        for (std::size_t n = 0; n < entries; ++n) {
            gateway.network_service_register(app_name(n), app);
            gateway.enable_signal_level_monitoring(app_name(n), day_seconds);
        }
        services->forget_requests();
    }
};

subject network_signal_subject()
{
    subject s;
    s.bound = network_gateway_interface::max_apps;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<network_signal_held>(entries);
        const auto quiet = [held](std::size_t) { held->services->forget_requests(); };
        return std::vector<event>{
            {"roaming_to_all", true,
             [held](std::size_t i) {
                 held->services->tell(&ServiceManagerListenerInterface::roamingNotification,
                                      i % 2 ? OUT_OF_NETWORK : IN_NETWORK);
                 held->loop->run();
             },
             quiet},
            // An enable of an app that monitors already starts its period again: its timer is disarmed and armed.
            {"enable_one", false,
             [held](std::size_t i) { held->gateway.enable_signal_level_monitoring(app_name(i), day_seconds); }, quiet},
            {"disable_one", false,
             [held](std::size_t i) { held->gateway.disable_signal_level_monitoring(app_name(i)); }, quiet},
            // The app of the run, and it alone, is due in a second; the one before it goes back to a day.
            {"response_expiry", false, [held](std::size_t) { held->clock.advance(1s); },
             [held](std::size_t i) {
                 held->services->forget_requests();
                 if (i > 0)
                     held->gateway.enable_signal_level_monitoring(app_name(i + 99), day_seconds);
                 held->gateway.enable_signal_level_monitoring(app_name(i + 100), 1);
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(network_gateway_signal, network_signal_subject);

/// Notes the handle that each TMGI's service was given.
class handle_noting_group_call_app : public counted_group_call_app
{
public:
    void onUpdateServiceHandle(const std::string&, std::uint64_t tmgi, std::uint32_t handle) override
    {
        handles[tmgi] = handle;
    }
    std::map<std::uint64_t, std::uint32_t> handles;
};

/// The group-call gateway, every app holding a service of its own TMGI.
struct group_call_services_held : gateway_held<GroupCallGateway, handle_noting_group_call_app>
{
    explicit group_call_services_held(std::size_t entries)
    {
        start();
        for (std::size_t n = 0; n < entries; ++n) {
            gateway.registerGroupCall(app_name(n), app, "1.0");
            gateway.startGroupCallService(app_name(n), own_tmgi(n), {}, {});
        }
        loop->run();
        services->forget_requests();
    }

    static std::uint64_t own_tmgi(std::size_t n) { return 0x100000 + n; }
    static std::uint64_t new_tmgi(std::size_t i) { return 0x900000 + i; }
    /// The handle of app `n`'s own service.
    std::uint32_t own_handle(std::size_t n) const { return app->handles.at(own_tmgi(n)); }
};

subject group_call_services_subject()
{
    subject s;
    s.bound = GroupCallServiceInterface::max_apps;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<group_call_services_held>(entries);
        const auto quiet = [held](std::size_t) { held->services->forget_requests(); };
        return std::vector<event>{
            // A service that nobody holds yet is activated; its stop deactivates it.
            {"start_new", false,
             [held](std::size_t i) {
                 held->gateway.startGroupCallService(app_name(i), group_call_services_held::new_tmgi(i), {}, {});
                 held->loop->run();
             },
             quiet},
            {"stop_last", false,
             [held](std::size_t i) {
                 held->gateway.stopGroupCallService(app_name(i), group_call_services_held::new_tmgi(i),
                                                    GroupCallServiceInterface::no_service);
                 held->loop->run();
             },
             quiet},
            // An app joins the service of the next app, and leaves it again.
            {"join_held", false,
             [held](std::size_t i) {
                 held->gateway.startGroupCallService(app_name(i), group_call_services_held::own_tmgi(i + 1), {}, {});
                 held->loop->run();
             },
             quiet},
            {"leave_held", false,
             [held](std::size_t i) {
                 held->gateway.stopGroupCallService(app_name(i), group_call_services_held::own_tmgi(i + 1),
                                                    GroupCallServiceInterface::no_service);
                 held->loop->run();
             },
             quiet},
            // An app's update of its own service, and the service manager's reports of one service to its app:
            // each of another service, from the last on, while the services before it are as the fill left them.
            {"update_one", false,
             [held, entries](std::size_t i) {
                 const std::size_t n = entries - 1 - i % entries;
                 held->gateway.updateGroupCallService(app_name(n), held->own_handle(n), {7, 9}, {});
                 held->loop->run();
             },
             quiet},
            {"activation_confirmation_of_one", false,
             [held, entries](std::size_t i) {
                 held->services->tell(&ServiceManagerListenerInterface::activationConfirmation,
                                      held->own_handle(entries - 1 - i % entries));
                 held->loop->run();
             },
             quiet},
            {"stall_of_one", false,
             [held, entries](std::size_t i) {
                 held->services->tell(&ServiceManagerListenerInterface::stalledNotification,
                                      held->own_handle(entries - 1 - i % entries), true, 4U);
                 held->loop->run();
             },
             quiet},
            {"activation_failure_of_one", false,
             [held, entries](std::size_t i) {
                 held->services->tell(&ServiceManagerListenerInterface::activationFailure,
                                      held->own_handle(i % entries), 6U);
                 held->loop->run();
             },
             quiet},
            {"sai_list_to_all", true,
             [held](std::size_t i) {
                 const SaiList current{static_cast<std::uint32_t>(i), 7, 9};
                 held->services->tell(&ServiceManagerListenerInterface::saiListUpdate, current,
                                      SaiGroups{current, {1, 2, 3}});
                 held->loop->run();
             },
             quiet},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(group_call_services, group_call_services_subject);

} // namespace
} // namespace ozu::bench::held
