// File repair beside the services that the service database describes, each with its session and its repair
// procedure, up to the database's bound: a file of one service that asks for repair (its deadline drawn and stored),
// and a service update naming one service, against every service held. The file's service is the last that the
// service database numbers, so that what finds it meets every other service first.
#include "bench/held/held.h"
#include "tests/support/file_repair/repair_neighbours.h"
#include "transport/file_repair/repair/file_repair.h"

#include <memory>
#include <string>
#include <vector>

namespace ozu::bench::held {
namespace {

constexpr std::int32_t first_service = 1'000;
/// The service of the files that ask for repair: numbered past every other.
constexpr std::int32_t last_service = 1'000'000;
constexpr std::uint32_t last_tsi = 77;

struct repair_services_held : test::repair_neighbours
{
    explicit repair_services_held(std::size_t services)
    {
        for (std::size_t n = 0; n < services; ++n)
            describe(first_service + static_cast<std::int32_t>(n), static_cast<std::uint32_t>(1'000 + n));
        describe(last_service, last_tsi);
        repair->seedRandom(7);
        repair->init();
        repair->start({});
        test::manual_loop::run_all();
    }
    ~repair_services_held() { repair->shutdown(); }

    /// A service whose files come in session TSI `tsi`, with a procedure of its own.
    void describe(std::int32_t handle, std::uint32_t tsi)
    {
        auto agent = make_agent(0, 0);
        agent->element._tsi = tsi;
        database->sdps[handle] = sdp_of(agent->element);
        procedure(handle)._offsetTime = 60;
        procedure(handle)._randomTimePeriod = 30;
        procedure(handle)._serviceUriList = {"http://repair" + std::to_string(handle) + ".example/fr"};
    }

    /// File `n` of the last service asks for repair.
    void request(std::uint32_t n)
    {
        auto agent = make_agent(n, now() + 100'000);
        agent->element._tsi = last_tsi;
        auto message = std::make_shared<FileRepairRequestMessage>();
        message->fec_agent = agent;
        repair->requestFileRepair({message, callback});
        test::manual_loop::run_all();
    }

    const std::shared_ptr<FileRepair> repair = std::make_shared<FileRepair>(&access, loop, &reports);
    const csw::base::shared_ptr<test::recording_repair_callback> callback =
        std::make_shared<test::recording_repair_callback>();
};

subject file_repair_services_subject()
{
    subject s;
    // The services that the service database holds at most.
    s.bound = announced_services;
    s.fill = [](std::size_t entries) {
        auto held = std::make_shared<repair_services_held>(entries);
        const auto named = std::make_shared<const sd_notice::service_set>(sd_notice::service_set{first_service});
        return std::vector<event>{
            {"request_in_the_last_service", false,
             [held](std::size_t i) { held->request(static_cast<std::uint32_t>(i)); }},
            {"service_update_naming_one", false,
             [held, named](std::size_t) {
                 held->sd->notify(sd_notice(MONITOR_SERVICE_UPDATE, named));
                 test::manual_loop::run_all();
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(file_repair_services, file_repair_services_subject);

} // namespace
} // namespace ozu::bench::held
