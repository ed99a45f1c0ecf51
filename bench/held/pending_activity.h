// Service discovery's questions to a component whose unfinished work keeps expired services, as it asks them when it
// plans the services' events.
#pragma once

#include "bench/held/held.h"
#include "foundation/component/component_communication_interface.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace ozu::bench::held {

/// Which services have work waiting, and whether `service` has: each names services, not the work that they hold.
/// `owner` keeps `component` alive as long as the events.
inline std::vector<event> pending_activity_events(std::shared_ptr<const void> owner,
                                                  OzuComponentCommunicationInterface* component, std::uint32_t service)
{
    return {
        {"services_with_pending_activity", false,
         [owner, component](std::size_t) {
             std::list<std::uint32_t> services;
             component->getServicesListWithPendingActivity(services);
             benchmark::DoNotOptimize(services);
         }},
        {"pending_activity_of_one_service", false,
         [owner, component, service](std::size_t) {
             benchmark::DoNotOptimize(component->servicesWithPendingActivityAmong({service}));
         }},
    };
}

} // namespace ozu::bench::held
