// Sweeps and trials that take too long for the tests. They count failures; their times mean nothing.

#include "bench/figure.h"
#include "tests/support/raptor/codec.h"
#include "transport/raptor/raptorq_engine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unordered_set>

namespace tu::test {
namespace {

/// RFC 6330, section 5.8: from K' + n symbols chosen at random, decoding fails at most once in 100^(n + 1) times.
void raptorq_recovery_rate(benchmark::State& state)
{
    const int K = state.range(0);
    const int surplus = state.range(1);
    decoder receiver({code::raptorq, rq::mode_two_blocks}, K, 1, K + surplus);
    std::mt19937 random(K + surplus);
    int failures = 0;
    for (auto _ : state) {
        std::unordered_set<int> chosen;
        receiver.reset();
        while (static_cast<int>(chosen.size()) < K + surplus)
            if (const int id = random() % rq::symbol_id_limit; chosen.insert(id).second)
                receiver.add(id);
        failures += receiver.prepare(K) != 0;
    }
    const double allowed = state.iterations() / std::pow(100, surplus + 1);
    state.counters["failures"] = failures;
    state.counters["allowed"] = allowed;
    char limit[32];
    std::snprintf(limit, sizeof limit, "<=%g", allowed);
    ozu::bench::figure("raptorq_recovery/K'=" + std::to_string(K) + "+" + std::to_string(surplus), failures, "failures",
                       ozu::bench::none, limit);
    if (failures > allowed)
        state.SkipWithError("fails more often than the standard allows");
}
BENCHMARK(raptorq_recovery_rate)->ArgsProduct({{10, 101, 1002}, {0, 1}})->Iterations(100'000);

/// Encodes and decodes a block of every K or K', which needs its systematic schedule, under light and total loss.
/// Now and then, even K + 24 of Raptor's symbols do not determine a large block.
void every_block_size(benchmark::State& state, code kind)
{
    const bool raptor = kind == code::raptor;
    const int surplus = raptor ? 24 : 2;
    const auto padded = [&](int K) { return raptor ? K : TuRQGetPaddedK(K, rq::version); };
    const int largest = raptor ? r10::max_source_symbols : rq::max_source_symbols;
    std::mt19937 random(1);
    int blocks = 0, insufficient = 0, wrong = 0;
    for (auto _ : state) {
        for (int K = r10::min_source_symbols; K <= largest; ++K) {
            K = padded(K);
            const bytes source = sample_source(K, 1);
            const encoder sender(kind, K, 1, source);
            for (const int lost : {(K + 9) / 10, K}) {
                decoder receiver({kind, 0}, K, 1, K + surplus);
                receiver.add_all(lossy_ids(K, lost, surplus, random));
                ++blocks;
                if (receiver.prepare(K) == error::insufficient_symbols)
                    ++insufficient;
                else if (receiver.decode(K, sender) != source)
                    ++wrong;
            }
        }
    }
    state.counters["blocks"] = blocks;
    state.counters["insufficient"] = insufficient;
    const std::string name = std::string("every_block_size/") + (raptor ? "raptor" : "raptorq");
    ozu::bench::figure(name + "/insufficient_of_all_blocks", insufficient, "blocks", blocks);
    ozu::bench::figure(name + "/decoded_wrong", wrong, "blocks", ozu::bench::none, "=0");
    if (wrong != 0)
        state.SkipWithError("wrong result");
}
BENCHMARK_CAPTURE(every_block_size, raptor, code::raptor)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(every_block_size, raptorq, code::raptorq)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace tu::test
