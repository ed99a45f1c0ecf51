// The sender must outrun whatever it is used to measure.

#include "tools/broadcaster/flute/multicast_sender.h"

#include <benchmark/benchmark.h>

namespace ozu::broadcaster {
namespace {

constexpr std::size_t object_size = 256 << 20;

flute_session session_with(fec_scheme scheme)
{
    flute_session session;
    session.objects.push_back({1, "large", sample_content(object_size), {scheme}});
    return session;
}

void encode(benchmark::State& state, fec_scheme scheme)
{
    const flute_session session = session_with(scheme);
    for (auto _ : state)
        emit_objects(session, [](std::string_view packet) { benchmark::DoNotOptimize(packet); });
    state.SetBytesProcessed(state.iterations() * object_size);
}

/// The argument is the rate in Mbit/s.
void send(benchmark::State& state, fec_scheme scheme)
{
    const flute_session session = session_with(scheme);
    multicast_sender sender("239.1.0.1", 5000, state.range() * 1'000'000);
    for (auto _ : state)
        sender.send_objects(session);
    state.SetBytesProcessed(state.iterations() * object_size);
    state.SetItemsProcessed(sender.packets_sent());
}

BENCHMARK_CAPTURE(encode, no_code, fec_scheme::no_code)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encode, raptor, fec_scheme::raptor)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encode, raptorq, fec_scheme::raptorq)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(send, no_code, fec_scheme::no_code)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(send, raptorq, fec_scheme::raptorq)->Arg(0)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace ozu::broadcaster
