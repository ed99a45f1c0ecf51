#include "bench/cost/cost.h"

#include "bench/figure.h"
#include "bench/measure.h"
#include "foundation/vkosal/debug.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

namespace ozu::bench::cost {
namespace {

/// A hostile input may cost this many times the ordinary one of its size, and twice an input this many times it.
constexpr const char* shape_limit = "<=5x";
constexpr const char* doubling_limit = "<=2.5x";

/// Below these, a ratio would measure the clock's and the page's grain, not the reader.
constexpr double time_floor_ms = 5;
constexpr double memory_floor_mb = 1;

/// Each child times this many reads of its input after the first, whatever its size: a count that fell with the time
/// of a read would compare the best of few long runs with the best of many short ones, and on a busy machine the
/// larger input would lose by that alone.
constexpr int timed_runs = 3;

struct measured
{
    double milliseconds[timed_runs] = {};
    double megabytes = NAN;
    bool finished = false;
};

/// How long one input may take before it is stopped: OZU_BENCH_COST_LIMIT seconds, 60 by default.
double time_limit_seconds()
{
    return environment_number("OZU_BENCH_COST_LIMIT", 60);
}

/// How many times each input is read, each time in a child of its own: OZU_BENCH_COST_ROUNDS, 5 by default.
int rounds()
{
    return static_cast<int>(environment_number("OZU_BENCH_COST_ROUNDS", 5));
}

/// The share of each reader's bound that the largest input takes: OZU_BENCH_COST_SCALE, 1 by default.
double scale()
{
    return std::min(1.0, environment_number("OZU_BENCH_COST_SCALE", 1));
}

/// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
double status_kilobytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::strtod(line.c_str() + field.size() + 1, nullptr);
    }
    return NAN;
}

/// In the child: the peak memory of the first read above what the process held before it, and the time of each of the
/// runs after it.
[[noreturn]] void read_in_child(const reader& reader, const maker& make, std::size_t bytes, int to_parent)
{
    vkosal_dbg_lib_init();
    vkosal_dbg_set_level(VKOSAL_MSG_TYPE_FATAL);
    const std::string input = make(bytes);
    malloc_trim(0);
    // What the first read takes stays the process's for the reads after it, as below: glibc would otherwise give the
    // top of its heap back whenever a read frees more than its trim threshold, which it moves after the largest block
    // freed so far (the parent's, the making of the input's), so that the reads of one size would fault their pages
    // in afresh and those of another not; and it maps blocks of 32 MiB or more apart, to give them back as they are
    // freed. Every block comes from the heap now, which keeps what it has.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    {
        std::ofstream("/proc/self/clear_refs") << "5";
    } // the peak resident size starts again from the present
    const double before_kb = status_kilobytes("VmRSS");
    measured result;
    // The first read takes the process's memory from the system, page by page, and is counted for the memory alone:
    // a larger input would otherwise pay more of it in a run that is read once than a small one read ten times.
    reader.read(input);
    result.megabytes = std::max(0.0, status_kilobytes("VmHWM") - before_kb) / 1024;
    for (double& milliseconds : result.milliseconds) {
        const double start = processor_seconds();
        reader.read(input);
        milliseconds = 1e3 * (processor_seconds() - start);
    }
    result.finished = true;
    const bool written = write(to_parent, &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    _exit(written ? 0 : 1);
}

/// Reads one input in a child process, stopped at the time limit.
measured read_apart(const reader& reader, const maker& make, std::size_t bytes)
{
    // The child's temporary files go in a folder of its own, removed once it has ended however it ended.
    std::string folder = (std::filesystem::temp_directory_path() / "ozu-cost-XXXXXX").string();
    int ends[2];
    if (!mkdtemp(folder.data()) || pipe(ends) != 0)
        return {};
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        setenv("TMPDIR", folder.c_str(), 1);
        read_in_child(reader, make, bytes, ends[1]);
    }
    close(ends[1]);
    measured result;
    if (child > 0) {
        pollfd ready{ends[0], POLLIN, 0};
        const int waited = poll(&ready, 1, static_cast<int>(1e3 * time_limit_seconds()));
        if (waited <= 0 || read(ends[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) {
            kill(child, SIGKILL);
            result = {};
        }
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    close(ends[0]);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return result;
}

/// What one shape cost at one size: the median of the times of every round's runs, and the least peak memory.
struct cost_at_size
{
    std::vector<double> runs;
    double milliseconds = NAN;
    double megabytes = NAN;
    bool finished = false;
};

/// The cost of one shape at a quarter, a half and all of the bound.
struct series
{
    std::string name;
    cost_at_size at[3];
};

constexpr const char* fraction_names[3] = {"quarter", "half", "whole"};

double floored_time(const cost_at_size& cost)
{
    return std::max(time_floor_ms, cost.milliseconds);
}

/// A reader's memory is judged against the input that it was sent, at the least.
double floored_memory(const cost_at_size& cost, std::size_t bytes)
{
    return std::max({memory_floor_mb, static_cast<double>(bytes) / (1 << 20), cost.megabytes});
}

void report(const std::string& reader_name, const series& plain, const std::vector<series>& hostile,
            const std::size_t (&bytes)[3], benchmark::State& state)
{
    const std::string prefix = "cost/" + reader_name + "/";
    for (const series& shape : hostile) {
        for (int f = 0; f < 3; ++f) {
            const std::string name = prefix + shape.name + "/" + fraction_names[f];
            const cost_at_size& cost = shape.at[f];
            figure(name + "/time", cost.finished ? cost.milliseconds : 1e3 * time_limit_seconds(), "ms",
                   floored_time(plain.at[f]), shape_limit);
            figure(name + "/memory", cost.finished ? floored_memory(cost, bytes[f]) : INFINITY, "MB",
                   floored_memory(plain.at[f], bytes[f]), shape_limit);
            if (!cost.finished)
                state.counters[shape.name + "_" + fraction_names[f] + "_stopped"] = 1;
        }
    }
    std::vector<const series*> every{&plain};
    for (const series& shape : hostile)
        every.push_back(&shape);
    for (const series* shape : every) {
        // The worse of the two doublings.
        int worst_time = 1;
        int worst_memory = 1;
        for (int f = 1; f < 3; ++f) {
            const auto time_ratio = [&](int g) { return floored_time(shape->at[g]) / floored_time(shape->at[g - 1]); };
            const auto memory_ratio = [&](int g) {
                return floored_memory(shape->at[g], bytes[g]) / floored_memory(shape->at[g - 1], bytes[g - 1]);
            };
            if (time_ratio(f) > time_ratio(worst_time))
                worst_time = f;
            if (memory_ratio(f) > memory_ratio(worst_memory))
                worst_memory = f;
        }
        const std::string name = prefix + shape->name + "/doubling";
        figure(name + "/time", floored_time(shape->at[worst_time]), "ms", floored_time(shape->at[worst_time - 1]),
               doubling_limit);
        figure(name + "/memory", floored_memory(shape->at[worst_memory], bytes[worst_memory]), "MB",
               floored_memory(shape->at[worst_memory - 1], bytes[worst_memory - 1]), doubling_limit);
    }
}

void measure(const std::string& name, reader (*make)(), benchmark::State& state)
{
    const reader reader = make();
    const auto whole = static_cast<std::size_t>(static_cast<double>(reader.bound) * scale());
    const std::size_t bytes[3] = {whole / 4, whole / 2, whole};
    series plain{"plain", {}};
    std::vector<series> hostile;
    for (const shape& shape : reader.hostile)
        hostile.push_back({shape.name, {}});
    // Every size of every shape in turn, a few rounds over, so that the machine's load weighs on them alike. The
    // median of all the runs of an input counts, the same number at every size: a busy machine slows some runs of
    // each, and the median is the time of a run that it did not. The least peak memory counts. An input that ran out
    // of time is not tried again.
    const auto measure_into = [&](series& shape, const maker& input, int f, int round) {
        cost_at_size& kept = shape.at[f];
        if (round > 0 && !kept.finished)
            return;
        const measured now = read_apart(reader, input, bytes[f]);
        if (round == 0)
            kept.finished = now.finished;
        if (!now.finished)
            return;
        kept.runs.insert(kept.runs.end(), std::begin(now.milliseconds), std::end(now.milliseconds));
        kept.megabytes = round == 0 ? now.megabytes : std::min(kept.megabytes, now.megabytes);
    };
    for (int round = 0; round < rounds(); ++round) {
        for (int f = 0; f < 3; ++f) {
            measure_into(plain, reader.plain, f, round);
            for (std::size_t s = 0; s < hostile.size(); ++s)
                measure_into(hostile[s], reader.hostile[s].make, f, round);
        }
    }
    const auto take_medians = [](series& shape) {
        for (cost_at_size& cost : shape.at) {
            if (!cost.finished || cost.runs.empty()) {
                cost.milliseconds = 1e3 * time_limit_seconds(); // what a run that was stopped took at the least
                continue;
            }
            cost.milliseconds = median(cost.runs);
        }
    };
    take_medians(plain);
    for (series& shape : hostile)
        take_medians(shape);
    for (int f = 0; f < 3; ++f) {
        if (!plain.at[f].finished)
            state.SkipWithError("the plain input did not finish in time");
    }
    report(name, plain, hostile, bytes, state);
}

} // namespace

int add(const char* name, reader (*make)())
{
    const std::string label = name;
    register_once("cost/" + label, [label, make](benchmark::State& state) { measure(label, make, state); });
    return 0;
}

} // namespace ozu::bench::cost
