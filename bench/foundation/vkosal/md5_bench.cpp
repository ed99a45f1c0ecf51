/*
 * Measures the MD5 throughput on messages of 1400 bytes and of 1 MiB, and reports it as a
 * benchmark counter and as a figure.
 */
#include "bench/figure.h"
#include "foundation/vkosal/md5.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

void md5(benchmark::State& state)
{
    const std::string message(state.range(0), 'x');
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(md5_of(message));
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    state.SetBytesProcessed(state.iterations() * state.range(0));
    // 1000 rounds of 1400 bytes in 2 ms come to 700 MB/s, with a megabyte of 1e6 bytes.
    const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(message.size());
    ozu::bench::figure("md5/" + std::to_string(message.size()) + "_bytes", bytes / spent.count() / 1e6, "MB/s");
}

BENCHMARK(md5)->Arg(1400)->Arg(1 << 20);

} // namespace
