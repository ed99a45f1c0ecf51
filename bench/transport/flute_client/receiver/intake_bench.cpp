#include "bench/figure.h"
#include "foundation/vkosal/debug.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/fake_mcast_source_manager.h"
#include "tests/support/flute_client/fdt_samples.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "transport/flute_client/interface/task_manager.h"
#include "transport/flute_client/receiver/fdc_flutemgr_impl.h"
#include "transport/flute_client/receiver/fdc_session_se_hdlr.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace fdc;
using namespace ozu::test;

constexpr std::uint64_t tsi = 7;
constexpr std::uint64_t toi = 5;

struct idle_handler : flute::ALCCallbackInterface
{
    void process_alc_packets(const el_id&, const ozu::datagram_batch&, const std::vector<flute::alc_header>&) override
    {}
};

/// Takes the batch from the source manager's callback to the handler of its TOI, or to the sync engine's door. With
/// `a_second_apart` each batch comes a second after the one before, as an FDT instance of a session is parsed only
/// so many times a second.
void take_in(benchmark::State& state, const std::string& figure, const std::vector<std::string>& datagrams,
             bool a_second_apart = false)
{
    vkosal_dbg_set_level(VKOSAL_MSG_TYPE_FATAL);
    manual_clock clock;
    const auto loop = manual_loop::create();
    const auto network = std::make_shared<fake_mcast_source_manager>();
    const session_id session{address_of("239.1.1.1", 4000), tsi};
    const el_id element = element_of(1, session, {toi});
    fec::TaskManager::instance().add_element(element);

    flute::FluteManager manager(network, loop);
    manager.start_session(session, {session.address},
                          se::SessionMgr::make(std::weak_ptr<se::fdt_processor_interface>(), loop));
    manager.session_transmission_start(session, "", 1);
    manager.start_object_download(element, std::make_shared<idle_handler>());

    const ozu::datagram_batch batch = batch_of(datagrams);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (a_second_apart)
            clock.jump(std::chrono::seconds(1));
        network->receive(session.address, batch);
        loop->run();
    }
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(batch.size()));
    ozu::bench::figure(figure, spent.count() / static_cast<double>(state.iterations()), "us");
}

void intake_of_object_packets(benchmark::State& state)
{
    take_in(state, "flute_receiver/intake_of_object_packets/batch_of_" + std::to_string(state.range(0)),
            std::vector(state.range(0), object_packet(tsi, toi, 0, std::string(1400, 'x'))));
}

void intake_of_an_fdt_instance(benchmark::State& state)
{
    take_in(state, "flute_receiver/intake_of_an_fdt_instance", fdt_packets(tsi, 1, r12_fdt), true);
}

BENCHMARK(intake_of_object_packets)->ArgName("batch")->Arg(1)->Arg(32);
BENCHMARK(intake_of_an_fdt_instance);

} // namespace
