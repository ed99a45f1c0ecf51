// What the group call gateway's readers cost by the shape of what the apps ask: their registrations, starts with
// their SAI and frequency lists, updates, stops and deregistrations, and the service manager's confirmations, as the
// gateway takes them, with the tables of apps and services that they fill and empty.
//
// An input is a script, a request a line, of about the bytes that the requests take in the apps' messages:
//   r APP               register          s APP TMGI SAI,...   start        u APP TMGI SAI,...   update
//   t APP TMGI          stop by TMGI      d APP                deregister   c TMGI               confirmation
// Its bound is the application socket's, what an app may have sent and not yet been read; the apps of the plain input
// and of the shapes of many apps reach at that bound the most that the gateway serves at once.
#include "bench/cost/cost.h"
#include "bench/cost/inputs.h"
#include "frontend/ozu_socket_server/server/msg_splitter.h"
#include "services/group_call/gcse_gateway.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <unordered_map>

namespace ozu::bench::cost {
namespace {

/// Keeps the handle of each TMGI, as an app does, and tells nothing else.
class handle_keeper final : public GroupCallServiceCallbackInterface
{
public:
    void onServiceStarted(const std::string&, std::uint32_t) override {}
    void onServiceStopped(const std::string&, std::uint32_t) override {}
    void onServiceError(const std::string&, std::uint32_t, std::uint32_t, const std::string&) override {}
    void onServiceStalled(const std::string&, std::uint32_t, std::uint32_t, const std::string&) override {}
    void onInterfaceIndication(const std::string&, const std::string&, std::uint32_t) override {}
    void onUpdateServiceHandle(const std::string&, std::uint64_t tmgi, std::uint32_t id) override
    {
        handles[tmgi] = id;
    }
    void onSaiListUpdate(const std::string&, const SaiList&, const SaiGroups&) override {}

    std::unordered_map<std::uint64_t, std::uint32_t> handles;
};

SaiList numbers(const std::string& text)
{
    SaiList list;
    std::istringstream in(text);
    std::uint32_t number = 0;
    char comma = 0;
    while (in >> number) {
        list.push_back(number);
        in >> comma;
    }
    return list;
}

void play(const std::string& script)
{
    gateway_neighbours around;
    const auto keeper = std::make_shared<handle_keeper>();
    GroupCallGateway gateway(&around.manager, around.loop, &around.reports);
    gateway.init();
    gateway.start({});
    std::istringstream in(script);
    std::string line;
    const FrequencyList frequencies{1850};
    while (std::getline(in, line)) {
        std::istringstream words(line);
        char what = 0;
        std::string app;
        std::uint64_t tmgi = 0;
        std::string list;
        words >> what;
        if (what == 'c') {
            words >> tmgi;
            gateway.handleActivationConfirmation(keeper->handles[tmgi]);
            continue;
        }
        words >> app >> tmgi >> list;
        switch (what) {
        case 'r':
            gateway.registerGroupCall(app, keeper, "1.0");
            break;
        case 's':
            gateway.startGroupCallService(app, tmgi, numbers(list), frequencies);
            break;
        case 'u':
            gateway.updateGroupCallService(app, keeper->handles[tmgi], numbers(list), frequencies);
            break;
        case 't':
            gateway.stopGroupCallService(app, tmgi, GroupCallServiceInterface::no_service);
            break;
        case 'd':
            gateway.deregisterGroupCall(app);
            break;
        default:
            break;
        }
        around.loop->run();
    }
    around.loop->run();
    gateway.shutdown();
}

std::string app_name(std::size_t n)
{
    return "com.example.app" + std::to_string(n) + ":1";
}

const std::string three_sais = " 101,102,103\n";

/// An SAI list of about `bytes` characters, its line's end included.
std::string sais_of(std::size_t bytes)
{
    std::string sais = " 101";
    for (std::size_t sai = 102; sais.size() + 5 < bytes; ++sai)
        sais += "," + std::to_string(sai);
    return sais + "\n";
}

/// How many apps make an input of about `bytes` bytes: at the bound as many as the gateway serves at once, so that
/// every size measures apps that it takes, not its refusals.
std::size_t apps_for(std::size_t bytes)
{
    return std::max<std::size_t>(1, bytes * GroupCallServiceInterface::max_apps / adp::msg_splitter::max_pending);
}

/// As many apps as `bytes` holds, that each register and start the TMGI that `tmgi(n)` gives with an SAI list that
/// makes up its share of the bytes, are confirmed, and then leave in the order that `leaving(n, apps)` gives by the
/// line that `leave(app, tmgi)` makes.
template <typename Tmgi, typename Order, typename Leave>
std::string joined_then_left(std::size_t bytes, Tmgi tmgi, Order leaving, Leave leave)
{
    const std::size_t apps = apps_for(bytes);
    // A register, a leave and the start's head take about 100 bytes of each app's share.
    const std::string sais = sais_of(bytes / apps - std::min<std::size_t>(bytes / apps, 100));
    std::string script;
    for (std::size_t n = 0; n < apps; ++n)
        script += "r " + app_name(n) + "\n";
    for (std::size_t n = 0; n < apps; ++n)
        script += "s " + app_name(n) + " " + std::to_string(tmgi(n)) + sais;
    for (std::size_t n = 0; n < apps; ++n) {
        if (tmgi(n) == n + 1 || n == 0)
            script += "c " + std::to_string(tmgi(n)) + "\n";
    }
    for (std::size_t n = 0; n < apps; ++n) {
        const std::size_t who = leaving(n, apps);
        script += leave(app_name(who), tmgi(who));
    }
    return script;
}

std::size_t own_tmgi(std::size_t n)
{
    return n + 1;
}
std::size_t shared_tmgi(std::size_t)
{
    return 7;
}
std::size_t in_order(std::size_t n, std::size_t)
{
    return n;
}
std::size_t last_first(std::size_t n, std::size_t apps)
{
    return apps - 1 - n;
}
std::string stop(const std::string& app, std::size_t tmgi)
{
    return "t " + app + " " + std::to_string(tmgi) + "\n";
}
std::string deregister(const std::string& app, std::size_t)
{
    return "d " + app + "\n";
}

reader requests_reader()
{
    reader r;
    r.bound = adp::msg_splitter::max_pending;
    // Apps that each start a call of their own, and leave in turn.
    r.plain = [](std::size_t bytes) { return joined_then_left(bytes, own_tmgi, in_order, deregister); };
    r.hostile = {
        {"one_tmgi_stopped_in_order",
         [](std::size_t bytes) { return joined_then_left(bytes, shared_tmgi, in_order, stop); }},
        {"one_tmgi_stopped_last_first",
         [](std::size_t bytes) { return joined_then_left(bytes, shared_tmgi, last_first, stop); }},
        {"one_tmgi_deregistered_last_first",
         [](std::size_t bytes) { return joined_then_left(bytes, shared_tmgi, last_first, deregister); }},
        {"own_tmgis_stopped_last_first",
         [](std::size_t bytes) { return joined_then_left(bytes, own_tmgi, last_first, stop); }},
        {"one_app_of_many_tmgis",
         [](std::size_t bytes) {
             std::string script = "r " + app_name(0) + "\n";
             const std::size_t calls = bytes / 80;
             for (std::size_t n = 0; n < calls; ++n)
                 script += "s " + app_name(0) + " " + std::to_string(n + 1) + three_sais;
             for (std::size_t n = 0; n < calls; ++n)
                 script += "c " + std::to_string(n + 1) + "\n";
             return script + "d " + app_name(0) + "\n";
         }},
        {"one_start_repeated",
         [](std::size_t bytes) {
             std::string script = "r " + app_name(0) + "\n";
             while (script.size() + 64 < bytes)
                 script += "s " + app_name(0) + " 7" + three_sais;
             return script + "d " + app_name(0) + "\n";
         }},
        {"long_sai_lists",
         [](std::size_t bytes) {
             std::string sais = " 1";
             for (std::size_t sai = 2; sai <= 1000; ++sai)
                 sais += "," + std::to_string(sai);
             std::string script = "r " + app_name(0) + "\ns " + app_name(0) + " 7" + sais + "\n";
             while (script.size() + sais.size() + 64 < bytes)
                 script += "u " + app_name(0) + " 7" + sais + "\n";
             return script + "d " + app_name(0) + "\n";
         }},
        {"one_app_registered_again_and_again",
         [](std::size_t bytes) {
             std::string script;
             while (script.size() + 64 < bytes)
                 script += "r " + app_name(0) + "\ns " + app_name(0) + " 7" + three_sais;
             return script;
         }},
    };
    r.read = play;
    return r;
}

} // namespace

OZU_COST_READER(group_call_requests, requests_reader);

} // namespace ozu::bench::cost
