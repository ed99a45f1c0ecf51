#include "bench/held/held.h"

#include "bench/figure.h"
#include "bench/measure.h"
#include "foundation/vkosal/debug.h"
#include "tests/support/allocation/allocation_count.h"

#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

namespace ozu::bench::held {
namespace {

constexpr const char* event_limit = "<=1.5x";
constexpr const char* naming_limit = "<=2.5x";

/// Below these, a ratio would measure the clock's grain and the allocator's, not the component.
constexpr double time_floor_us = 20;
constexpr double memory_floor_kb = 64;

constexpr const char* fraction_names[3] = {"quarter", "half", "whole"};

/// How long one fill and its events may take before the child is stopped: OZU_BENCH_HELD_LIMIT seconds, 300 by
/// default.
double time_limit_seconds()
{
    return environment_number("OZU_BENCH_HELD_LIMIT", 300);
}

/// How many times each fill is made, each in a child of its own: OZU_BENCH_HELD_ROUNDS, 3 by default.
int rounds()
{
    return static_cast<int>(environment_number("OZU_BENCH_HELD_ROUNDS", 3));
}

/// How many times each event is run against one fill: OZU_BENCH_HELD_RUNS, 33 by default.
std::size_t runs()
{
    return static_cast<std::size_t>(environment_number("OZU_BENCH_HELD_RUNS", 33));
}

/// The share of each subject's bound that the whole fill takes: OZU_BENCH_HELD_SCALE, 1 by default (the quick run of
/// scripts/bench sets OZU_BENCH_COST_SCALE, which serves here too).
double scale()
{
    return std::min(1.0, environment_number("OZU_BENCH_HELD_SCALE", environment_number("OZU_BENCH_COST_SCALE", 1)));
}

/// Lets the allocator do now, untimed, what it defers from the frees before it. glibc keeps small freed blocks aside,
/// merges them at the next request of a large block and sorts what it merged, at most ten thousand blocks a request,
/// as later requests come: at a whole fill the frees of the fill and of the events before put up to some milliseconds
/// into one of an event's runs, which its median passes by but the mean of its 33 runs does not; the frees of a run's
/// untimed preparation (a restart's table) put theirs into that run, at every run. Large requests, each freed at once,
/// have that done here; unlike a trim, they leave the heap's free pages in place, so that no run touches them afresh.
void settle_allocator()
{
    constexpr std::size_t large_block = 64 * 1024;
    constexpr int requests = 64;
    for (int n = 0; n < requests; ++n) {
        void* block = std::malloc(large_block);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
}

/// In the child: fills the subject and runs each event, writing a line for each as it is done,
/// "fill SECONDS" and then "EVENT NAMES_ALL MICROSECONDS KILOBYTES".
[[noreturn]] void fill_in_child(subject (*make)(), std::size_t entries, int to_parent)
{
    vkosal_dbg_lib_init();
    vkosal_dbg_set_level(VKOSAL_MSG_TYPE_FATAL);
    const auto say = [to_parent](const std::string& line) {
        const std::string whole = line + "\n";
        return write(to_parent, whole.data(), whole.size()) == static_cast<ssize_t>(whole.size());
    };
    bool written = true;
    {
        const subject subject = make();
        const double filling = processor_seconds();
        std::vector<event> events = subject.fill(entries);
        written = say("fill " + std::to_string(processor_seconds() - filling));
        for (const event& each : events) {
            if (each.before)
                each.before(0);
            each.run(0); // what a first run of its kind sets up once (a cache, a file) is not its cost
            settle_allocator();
            std::vector<double> micros;
            std::vector<double> kilobytes;
            for (std::size_t i = 1; i <= runs() && written; ++i) {
                if (each.before) {
                    each.before(i);
                    settle_allocator(); // what the preparation freed (a restart's table) is not the run's to sort
                }
                test::forget_peak_bytes();
                const auto before = static_cast<double>(test::bytes_in_use());
                const double start = processor_seconds();
                each.run(i);
                micros.push_back(1e6 * (processor_seconds() - start));
                kilobytes.push_back(std::max(0.0, static_cast<double>(test::peak_bytes()) - before) / 1024);
            }
            // The median is what one event costs as a rule; the mean, the total of the runs over their count, is
            // what a cost paid once every few events (a whole write, a copy of the table) adds to each.
            std::ostringstream line;
            line << each.name << ' ' << each.names_all << ' ' << median(micros) << ' ' << median(kilobytes) << ' '
                 << mean(micros) << ' ' << mean(kilobytes);
            written = written && say(line.str());
        }
    }
    _exit(written ? 0 : 1);
}

/// How one event's runs against one fill are summed up.
enum measure_kind : std::size_t
{
    median_time,
    median_memory,
    mean_time,
    mean_memory,
    measure_kinds
};

constexpr const char* measure_names[measure_kinds] = {"time", "memory", "amortised_time", "amortised_memory"};
constexpr const char* measure_units[measure_kinds] = {"us", "KB", "us", "KB"};
constexpr double measure_floors[measure_kinds] = {time_floor_us, memory_floor_kb, time_floor_us, memory_floor_kb};

struct event_cost
{
    bool names_all = false;
    std::vector<double> values[measure_kinds]; ///< one a round
};

struct fill_cost
{
    std::vector<double> seconds; ///< a fill a round
    bool stopped = false;
    std::map<std::string, event_cost> events;
};

/// Runs one fill in a child process, stopped at the time limit, and adds what it reported to `cost`.
void fill_apart(subject (*make)(), std::size_t entries, fill_cost& cost)
{
    // The child's temporary files go in a folder of its own, removed once it has ended however it ended.
    std::string folder = (std::filesystem::temp_directory_path() / "ozu-held-XXXXXX").string();
    int ends[2];
    if (!mkdtemp(folder.data()) || pipe(ends) != 0) {
        cost.stopped = true;
        return;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        setenv("TMPDIR", folder.c_str(), 1);
        fill_in_child(make, entries, ends[1]);
    }
    close(ends[1]);
    std::string said;
    bool finished = false;
    if (child > 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(time_limit_seconds());
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{ends[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[4096];
            const ssize_t got = read(ends[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                finished = got == 0;
                break;
            }
            said.append(buffer, static_cast<std::size_t>(got));
        }
        if (!finished)
            kill(child, SIGKILL);
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        finished = finished && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    close(ends[0]);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    cost.stopped = cost.stopped || !finished;
    std::istringstream lines(said);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        if (name == "fill") {
            double seconds = NAN;
            fields >> seconds;
            cost.seconds.push_back(seconds);
            continue;
        }
        event_cost& event = cost.events[name];
        fields >> event.names_all;
        for (std::vector<double>& values : event.values) {
            double value = NAN;
            fields >> value;
            values.push_back(value);
        }
    }
}

double floored(double value, double floor)
{
    return std::isnan(value) ? INFINITY : std::max(floor, value);
}

void report(const std::string& name, const fill_cost (&fills)[3], const std::size_t (&entries)[3],
            benchmark::State& state)
{
    const std::string prefix = "held/" + name + "/";
    for (int f = 0; f < 3; ++f) {
        const std::string at = prefix + "fill/" + fraction_names[f];
        figure(at + "/entries", static_cast<double>(entries[f]), "entries");
        figure(at + "/time", fills[f].seconds.empty() ? INFINITY : median(fills[f].seconds), "s");
        figure(at + "/finished", fills[f].stopped ? 0 : 1, "bool", none, "=1");
        if (fills[f].stopped)
            state.counters[std::string(fraction_names[f]) + "_stopped"] = 1;
    }
    // Every event that any fill reported; one that a fill did not report (it was stopped first) costs without bound.
    std::map<std::string, bool> names;
    for (const fill_cost& fill : fills) {
        for (const auto& [event, cost] : fill.events)
            names[event] = cost.names_all;
    }
    for (const auto& [event, names_all] : names) {
        const char* limit = names_all ? naming_limit : event_limit;
        for (std::size_t kind = 0; kind < measure_kinds; ++kind) {
            // A time is the median of the rounds; a memory, the least of them, since what else the process held
            // meanwhile only adds to it.
            const bool memory = kind == median_memory || kind == mean_memory;
            double costs[3];
            for (int f = 0; f < 3; ++f) {
                const auto found = fills[f].events.find(event);
                const std::vector<double>* values =
                    found == fills[f].events.end() ? nullptr : &found->second.values[kind];
                costs[f] = !values || values->empty() ? NAN
                           : memory                   ? *std::min_element(values->begin(), values->end())
                                                      : median(*values);
                figure(prefix + event + "/" + fraction_names[f] + "/" + measure_names[kind], costs[f],
                       measure_units[kind]);
            }
            // The worse of the two doublings.
            const double floor = measure_floors[kind];
            int larger = 1;
            for (int f = 2; f < 3; ++f) {
                if (floored(costs[f], floor) / floored(costs[f - 1], floor) >
                    floored(costs[larger], floor) / floored(costs[larger - 1], floor))
                    larger = f;
            }
            figure(prefix + event + "/doubling/" + measure_names[kind], floored(costs[larger], floor),
                   measure_units[kind], floored(costs[larger - 1], floor), limit);
        }
    }
}

void measure(const std::string& name, subject (*make)(), benchmark::State& state)
{
    const auto whole = static_cast<std::size_t>(static_cast<double>(make().bound) * scale());
    const std::size_t entries[3] = {std::max<std::size_t>(1, whole / 4), std::max<std::size_t>(2, whole / 2),
                                    std::max<std::size_t>(4, whole)};
    fill_cost fills[3];
    // Every fill in turn, a few rounds over, so that the machine's load weighs on them alike. A fill that ran out of
    // time is not tried again.
    for (int round = 0; round < rounds(); ++round) {
        for (int f = 0; f < 3; ++f) {
            if (round == 0 || !fills[f].stopped)
                fill_apart(make, entries[f], fills[f]);
        }
    }
    report(name, fills, entries, state);
}

} // namespace

void leave_caches_cold()
{
    // Four times the last-level cache of the machines that the benchmark runs on, written a byte a line.
    constexpr std::size_t bytes = 64 * 1024 * 1024;
    constexpr std::size_t line = 64;
    static char* const buffer = static_cast<char*>(std::malloc(bytes));
    if (!buffer)
        return;
    for (std::size_t at = 0; at < bytes; at += line)
        buffer[at] = static_cast<char>(buffer[at] + 1);
    benchmark::ClobberMemory();
}

int add(const char* name, subject (*make)())
{
    const std::string label = name;
    register_once("held/" + label, [label, make](benchmark::State& state) { measure(label, make, state); });
    return 0;
}

} // namespace ozu::bench::held
