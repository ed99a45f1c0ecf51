#include "foundation/vkosal/md5.h"

#include <benchmark/benchmark.h>

namespace {

void md5(benchmark::State& state)
{
    const std::string message(state.range(0), 'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(md5_of(message));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(md5)->Arg(1400)->Arg(1 << 20);

} // namespace
