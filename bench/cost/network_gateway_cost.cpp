// What the network gateway's readers cost by the shape of what the apps ask: their registrations, the signal-level
// monitoring that they switch on and off with a period, and their deregistrations, as the gateway takes them, with
// the notices that their periods bring while time passes, and the lists of apps that it keeps.
//
// An input is a script, a request a line, of about the bytes that the requests take in the apps' messages:
//   r APP          register        e APP SECONDS   monitor with that period     x APP   stop monitoring
//   d APP          deregister      w SECONDS       time passes
// Its bound is the application socket's, what an app may have sent and not yet been read.
#include "bench/cost/cost.h"
#include "bench/cost/inputs.h"
#include "frontend/ozu_socket_server/server/msg_splitter.h"
#include "services/network_gateway/network_gateway.h"
#include "tests/support/foundation/manual_clock.h"

#include <chrono>
#include <sstream>
#include <string>

namespace ozu::bench::cost {
namespace {

/// Counts the notices, as an app takes them, and keeps nothing.
class counting_app final : public network_callback_interface
{
public:
    void signal_level_notification(const std::string&, const std::uint32_t&, const float&) override { ++notices; }
    void broadcast_coverage_notification(const std::string&, const std::uint32_t&, const std::uint32_t&,
                                         const std::string&) override
    {
        ++notices;
    }
    void roamingStateNotification(const std::string&, const std::uint32_t&) override { ++notices; }

    std::size_t notices = 0;
};

void play(const std::string& script)
{
    test::manual_clock clock;
    gateway_neighbours around;
    const auto app = std::make_shared<counting_app>();
    {
        network_gateway gateway(&around.manager, around.loop, &around.reports);
        gateway.init();
        gateway.start({});
        std::istringstream in(script);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            char what = 0;
            std::string name;
            std::int32_t seconds = 0;
            words >> what;
            if (what == 'w') {
                words >> seconds;
                clock.advance(std::chrono::seconds(seconds));
                continue;
            }
            words >> name >> seconds;
            switch (what) {
            case 'r':
                gateway.network_service_register(name, app);
                break;
            case 'e':
                gateway.enable_signal_level_monitoring(name, seconds);
                break;
            case 'x':
                gateway.disable_signal_level_monitoring(name);
                break;
            case 'd':
                gateway.network_service_deregister(name);
                break;
            default:
                break;
            }
            // The loops run between requests, as they do beside the apps' thread.
            clock.advance(std::chrono::nanoseconds(0));
        }
        around.loop->run();
        gateway.shutdown();
    }
}

std::string app_name(std::size_t n)
{
    return "com.example.app" + std::to_string(n) + ":1";
}

/// How many apps make an input of about `bytes` bytes: four requests of about 30 bytes each.
std::size_t apps_for(std::size_t bytes)
{
    return bytes / 120;
}

/// Every app registers and monitors with the period that `period(n)` gives; `between` is what happens then, before
/// each stops and leaves, in the order that `leaving(n, apps)` gives.
template <typename Period, typename Order>
std::string monitored(std::size_t apps, Period period, const std::string& between, Order leaving)
{
    std::string script;
    for (std::size_t n = 0; n < apps; ++n)
        script += "r " + app_name(n) + "\ne " + app_name(n) + " " + std::to_string(period(n)) + "\n";
    script += between;
    for (std::size_t n = 0; n < apps; ++n) {
        const std::string name = app_name(leaving(n, apps));
        script += "x " + name + "\nd " + name + "\n";
    }
    return script;
}

std::size_t in_order(std::size_t n, std::size_t)
{
    return n;
}
std::size_t last_first(std::size_t n, std::size_t apps)
{
    return apps - 1 - n;
}
std::size_t a_minute(std::size_t)
{
    return 60;
}

reader requests_reader()
{
    reader r;
    r.bound = adp::msg_splitter::max_pending;
    // Apps that come, monitor the signal and go, and a minute in which each hears its level.
    r.plain = [](std::size_t bytes) { return monitored(apps_for(bytes), a_minute, "w 60\n", in_order); };
    r.hostile = {
        {"leaving_last_first",
         [](std::size_t bytes) { return monitored(apps_for(bytes), a_minute, "w 60\n", last_first); }},
        {"no_time_passes", [](std::size_t bytes) { return monitored(apps_for(bytes), a_minute, "", last_first); }},
        {"distinct_periods",
         [](std::size_t bytes) {
             return monitored(
                 apps_for(bytes), [](std::size_t n) { return 60 + n % 60; }, "w 60\n", in_order);
         }},
        {"one_app_enabled_again_and_again",
         [](std::size_t bytes) {
             std::string script = "r " + app_name(0) + "\n";
             while (script.size() + 64 < bytes)
                 script += "e " + app_name(0) + " 60\n";
             return script + "w 60\nx " + app_name(0) + "\nd " + app_name(0) + "\n";
         }},
        {"one_app_registered_again_and_again",
         [](std::size_t bytes) {
             std::string script;
             while (script.size() + 64 < bytes)
                 script += "r " + app_name(0) + "\n";
             return script + "d " + app_name(0) + "\n";
         }},
        {"switched_on_and_off",
         [](std::size_t bytes) {
             std::string script;
             const std::size_t apps = apps_for(bytes) / 4;
             for (std::size_t n = 0; n < apps; ++n)
                 script += "r " + app_name(n) + "\n";
             while (script.size() + 64 < bytes) {
                 const std::string name = app_name(script.size() % (apps + 1));
                 script += "e " + name + " 60\nx " + name + "\n";
             }
             return script;
         }},
    };
    r.read = play;
    return r;
}

} // namespace

OZU_COST_READER(network_requests, requests_reader);

} // namespace ozu::bench::cost
