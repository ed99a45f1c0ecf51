// The sender must outrun whatever it is used to measure.

#include "bench/figure.h"
#include "tools/broadcaster/flute/multicast_sender.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace ozu::broadcaster {
namespace {

constexpr std::size_t object_size = 256 << 20;

/// The object's megabytes a second over the wall time since `start`.
double megabytes_per_second(const benchmark::State& state, std::chrono::steady_clock::time_point start)
{
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return static_cast<double>(state.iterations()) * object_size / spent.count() / 1e6;
}

flute_session session_with(fec_scheme scheme)
{
    flute_session session;
    session.objects.push_back({1, "large", sample_content(object_size), {scheme}});
    return session;
}

void encode(benchmark::State& state, fec_scheme scheme, const char* name)
{
    const flute_session session = session_with(scheme);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        emit_objects(session, [](std::string_view packet) { benchmark::DoNotOptimize(packet); });
    state.SetBytesProcessed(state.iterations() * object_size);
    ozu::bench::figure(std::string("broadcaster/encode/") + name, megabytes_per_second(state, start), "MB/s");
}

/// The argument is the rate in Mbit/s.
void send(benchmark::State& state, fec_scheme scheme, const char* name)
{
    const flute_session session = session_with(scheme);
    multicast_sender sender("239.1.0.1", 5000, state.range() * 1'000'000);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        sender.send_objects(session);
    state.SetBytesProcessed(state.iterations() * object_size);
    state.SetItemsProcessed(sender.packets_sent());
    const std::string rate = state.range() == 0 ? "at_full_speed" : "at_" + std::to_string(state.range()) + "Mbit_s";
    ozu::bench::figure(std::string("broadcaster/send/") + name + "/" + rate, megabytes_per_second(state, start),
                       "MB/s");
}

BENCHMARK_CAPTURE(encode, no_code, fec_scheme::no_code, "no_code")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encode, raptor, fec_scheme::raptor, "raptor")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encode, raptorq, fec_scheme::raptorq, "raptorq")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(send, no_code, fec_scheme::no_code, "no_code")->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(send, raptorq, fec_scheme::raptorq, "raptorq")
    ->Arg(0)
    ->Arg(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace ozu::broadcaster
