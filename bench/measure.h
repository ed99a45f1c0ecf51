// What the benchmarks that run their subjects in child processes share: their settings from the environment, the
// processor time that they weigh, and the median that counts.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace ozu::bench {

/// The positive number that the environment variable `name` holds, else `otherwise`.
inline double environment_number(const char* name, double otherwise)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return otherwise;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    return end && !*end && value > 0 ? value : otherwise;
}

/// The processor time of the whole process so far, in seconds.
inline double processor_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

/// The middle value (of an even count, the upper of the two); NAN for none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return NAN;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

/// The sum over the count; NAN for none.
inline double mean(const std::vector<double>& values)
{
    double sum = 0;
    for (const double value : values)
        sum += value;
    return values.empty() ? NAN : sum / static_cast<double>(values.size());
}

/// Registers the benchmark `name`, of one iteration in milliseconds, that `measure` runs.
inline void register_once(const std::string& name, std::function<void(benchmark::State&)> measure)
{
    benchmark::RegisterBenchmark(name.c_str(),
                                 [measure = std::move(measure)](benchmark::State& state) {
                                     for (auto _ : state)
                                         measure(state);
                                 })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

} // namespace ozu::bench
