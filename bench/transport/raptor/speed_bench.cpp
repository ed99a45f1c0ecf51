// How long a block takes to decode, schedule included, against one `memcpy` of it. A tenth of the source symbols are
// lost, and each decode has a new state, as in the receiver.

#include "bench/figure.h"
#include "tests/support/raptor/codec.h"

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstring>
#include <sstream>

namespace tu::test {
namespace {

constexpr int T = 1280;
constexpr double most_copies = 100;

template <class Work>
double processor_seconds(Work work)
{
    const auto now = [] {
        timespec time{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        return time.tv_sec + time.tv_nsec * 1e-9;
    };
    const double start = now();
    work();
    return now() - start;
}

void decode(benchmark::State& state, flavour way, int K)
{
    const int surplus = way.kind == code::raptor ? 24 : 2;
    const bytes source = sample_source(K, T);
    const encoder sender(way.kind, K, T, source);
    bytes copy(source.size());
    std::mt19937 random(K);
    double copying = 0, preparing = 0, recovering = 0;
    int insufficient = 0;
    for (auto _ : state) {
        const auto copy_block = [&] { benchmark::DoNotOptimize(std::memcpy(copy.data(), source.data(), copy.size())); };
        copy_block(); // the copy that counts finds the caches as warm as they can be
        copying += processor_seconds(copy_block);

        // Now and then a draw of Raptor's symbols does not determine the block; the receiver would wait for more.
        int result;
        double prepared;
        ids received;
        decoder receiver(way, K, T, K + surplus);
        do {
            received = lossy_ids(K, K / 10, surplus, random);
            result = receiver.reset();
            prepared = processor_seconds([&] {
                receiver.add_all(received);
                result |= receiver.prepare(K);
            });
            insufficient += result == error::insufficient_symbols;
        } while (result == error::insufficient_symbols);
        sender.write(received, receiver.block());
        const double recovered = processor_seconds([&] {
            result |= receiver.attach();
            result |= receiver.recover();
        });
        if (result != 0 || std::memcmp(receiver.block(), source.data(), source.size()) != 0)
            return state.SkipWithError("wrong result");
        state.SetIterationTime(prepared + recovered);
        preparing += prepared;
        recovering += recovered;
    }
    const double copies = (preparing + recovering) / copying;
    state.SetBytesProcessed(state.iterations() * source.size());
    state.counters["memcpys"] = copies;
    state.counters["of_them_schedule"] = preparing / copying;
    state.counters["insufficient"] = insufficient;
    if (copies > most_copies)
        state.SetLabel("TOO SLOW");
    std::ostringstream name;
    name << "decode/" << way << '/' << K;
    const double runs = static_cast<double>(state.iterations());
    ozu::bench::figure(name.str(), 1e3 * (preparing + recovering) / runs, "ms", 1e3 * copying / runs,
                       "<=" + std::to_string(static_cast<int>(most_copies)) + "x");
}

const bool registered = [] {
    for (const flavour way : all_flavours()) {
        for (const int K : {1000, 8192, 56403}) {
            if (way.kind == code::raptor && K > r10::max_source_symbols)
                continue;
            std::ostringstream name;
            name << "decode/" << way << '/' << K;
            benchmark::RegisterBenchmark(name.str().c_str(), decode, way, K)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

} // namespace
} // namespace tu::test
