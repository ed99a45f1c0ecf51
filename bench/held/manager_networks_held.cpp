// The middleware manager, started with a stand-in for each component, beside a provisioning file that lists many
// networks: the application's network-state update (the roaming decision, its log event, which lists every
// configured network, the cell stored beside the operating networks, and the notices to the service manager and the
// state monitor), of the same cell and of another, its question whether a SIM's network is configured, and the service
// manager's look-up of whether one network is an operating one, as it asks at each change of cell, against every
// network listed. The bound is what the parameter files' reader takes: three elements a network.
#include "bench/held/held.h"
#include "control/ozu_params/interface/ozu_params_manager.h"
#include "foundation/component/ozu_component.h"
#include "foundation/xml_binding/bounds.h"
#include "manager/component_context.h"
#include "manager/ozu_manager.h"
#include "tests/support/ozu_params/parameter_documents.h"
#include "tests/support/system/middleware.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

namespace ozu::bench::held {
namespace {

/// A component that does nothing but go through its states when asked.
class stand_in : public OZUComponent
{
public:
    explicit stand_in(const component_context& context) : OZUComponent(context.reports) {}

    void init() override { setStateInitialized(); }
    void start(const corruption_set&) override { setStateStarted(); }
    void shutdown() override { setStateShut(); }
    void reset() override {}
};

/// Network `n`: MCC 100 on, a thousand networks each.
PLMNData network(std::size_t n)
{
    return {100 + n / 1000, n % 1000};
}

/// Its text, of a three-digit MNC.
std::string text_of(std::size_t n)
{
    const std::string mnc = std::to_string(network(n).mnc);
    return std::to_string(network(n).mcc) + std::string(3 - mnc.size(), '0') + mnc;
}

/// The middleware of stand-ins, provisioned with networks 0 to `count` - 1.
std::shared_ptr<test::middleware> provisioned(std::size_t count)
{
    auto ozu = std::make_shared<test::middleware>();
    for (std::uint32_t id = 0; id < number_of_component_ids; ++id) {
        if (id != HTTP_CLIENT_COMPONENT && id != TELEPHONY_COMPONENT)
            ozu->substitute(OZUComponentListEnum{id},
                            [](const component_context& context) { return std::make_shared<stand_in>(context); });
    }
    test::plmn_list networks;
    for (std::size_t n = 0; n < count; ++n)
        networks.push_back(network(n));
    ozu->provision(test::carrier_section(networks));
    ozu->params.simPLMN = text_of(0);
    ozu->params.cellPLMN = text_of(0);
    if (ozu->start() != OzuStateEnum::STARTED)
        throw std::runtime_error("the middleware did not start");
    return ozu;
}

subject manager_networks_subject()
{
    return {(xml::bounds::elements - 16) / 3, [](std::size_t entries) {
                auto ozu = provisioned(entries);
                const std::string home = text_of(entries - 1);
                return std::vector<event>{
                    // Each update's log event lists every configured network.
                    {"network_state_update_of_the_same_cell", true,
                     [ozu, home](std::size_t i) {
                         ozu->manager().networkStateUpdate(home, true, i % 2 == 0, true);
                         ozu->settle();
                     }},
                    // Cells in turn at home, at the last network listed, and abroad.
                    {"network_state_update_of_another_cell", true,
                     [ozu, home](std::size_t i) {
                         ozu->manager().networkStateUpdate(i % 2 == 0 ? home : std::string("26201"), true, false, true);
                         ozu->settle();
                     }},
                    // Its log event lists the operating networks that the SIM is checked against.
                    {"sim_network_configured", true,
                     [ozu, home](std::size_t) { benchmark::DoNotOptimize(ozu->manager().isSIMPLMNConfigured(home)); }},
                    // Networks from the end of the list, and one that it does not hold.
                    {"operating_network_look_up", false,
                     [entries](std::size_t i) {
                         const PLMNData asked = i % 2 == 0 ? network(entries - 1 - i / 2) : PLMNData{999, 99};
                         benchmark::DoNotOptimize(OzuParamsManager::getInstance()->isOperatingPLMN(asked));
                     }},
                };
            }};
}

OZU_HELD_SUBJECT(manager_networks, manager_networks_subject);

} // namespace
} // namespace ozu::bench::held
