// libozu.so in a JVM with the host's classes: how long a start takes, and what it costs to sit idle.

#include "bench/figure.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/jvm/embedded_jvm.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr double idle_percent_limit = 0.5;

class java_host
{
public:
    static java_host& instance()
    {
        static java_host host;
        return host;
    }

    /// Also sets up the simulated modem, and reports the mount points and the network afterwards.
    void start() const
    {
        const jmethodID method = _env->GetStaticMethodID(
            _service, "start", "(Lcom/norvane/tavrin/host/Device;Ljava/util/function/Consumer;)I");
        if (_env->CallStaticIntMethod(_service, method, _device, nullptr) != 1) {
            throw std::runtime_error("the middleware did not start; see " + _data.path("log"));
        }
    }

    void stop() const { _env->CallStaticVoidMethod(_service, _env->GetStaticMethodID(_service, "stop", "()V")); }

    /// Of the last `start`, the time from the call of `jinitialize` to its return, which STARTED releases.
    std::chrono::duration<double> last_initialize_time() const
    {
        const jlong nanoseconds =
            _env->GetStaticLongField(_service, _env->GetStaticFieldID(_service, "lastInitializeNanos", "J"));
        return std::chrono::nanoseconds(nanoseconds);
    }

private:
    java_host()
    {
        if (!std::freopen(_data.path("log").c_str(), "w", stderr)) {
            throw std::runtime_error("no file for the log");
        }
        const jclass device = _env->FindClass("com/norvane/tavrin/host/Device");
        const jmethodID of = _env->GetStaticMethodID(
            device, "of", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Lcom/norvane/tavrin/host/Device;");
        _device = _env->CallStaticObjectMethod(device, of, _env->NewStringUTF(_data.root().c_str()),
                                               _env->NewStringUTF("00101"), _env->NewStringUTF("lo"));
    }

    const ozu::test::temp_directory _data;
    const ozu::test::embedded_jvm _jvm{
        {"-Djava.class.path=" OZU_LIBRARY_DIR "/ozu-host.jar", "-Djava.library.path=" OZU_LIBRARY_DIR}};
    JNIEnv* const _env = _jvm.env;
    const jclass _service = _env->FindClass("com/norvane/tavrin/LTEBroadcastService");
    jobject _device = nullptr;
};

double resident_mebibytes()
{
    double size = 0;
    double resident_pages = 0;
    std::ifstream("/proc/self/statm") >> size >> resident_pages;
    return resident_pages * sysconf(_SC_PAGESIZE) / (1 << 20);
}

/// The time is that of the first start, which loads the library and the classes. The processor's share is the whole
/// process's, and so includes the JVM's.
void first_start_then_idle(benchmark::State& state)
{
    constexpr auto settling_time = 1s;
    constexpr auto idle_time = 10s;

    const java_host& host = java_host::instance();
    const double bare_jvm = resident_mebibytes();
    for ([[maybe_unused]] auto once : state) {
        host.start();
    }

    std::this_thread::sleep_for(settling_time);
    const std::clock_t before = std::clock();
    std::this_thread::sleep_for(idle_time);
    const double percent = 100.0 * (std::clock() - before) / CLOCKS_PER_SEC / idle_time.count();

    state.counters["idle_percent_of_core"] = percent;
    state.counters["process_MiB"] = resident_mebibytes();
    state.counters["beyond_bare_jvm_MiB"] = resident_mebibytes() - bare_jvm;
    ozu::bench::figure("jvm/idle_processor", percent, "%_of_a_core", ozu::bench::none, "<0.5");
    ozu::bench::figure("jvm/idle_resident_beyond_bare_jvm", resident_mebibytes() - bare_jvm, "MiB");
    host.stop();
    if (percent >= idle_percent_limit) {
        state.SkipWithError("the idle middleware uses too much processor time");
    }
}

/// Only `jinitialize` is timed: not the host's set-up before it, nor the reports of mount points and network after it.
void start_until_started(benchmark::State& state)
{
    const java_host& host = java_host::instance();
    double seconds = 0;
    for ([[maybe_unused]] auto run : state) {
        host.start();
        seconds += host.last_initialize_time().count();
        state.SetIterationTime(host.last_initialize_time().count());
        host.stop();
    }
    ozu::bench::figure("jvm/jinitialize_to_started", 1e3 * seconds / static_cast<double>(state.iterations()), "ms");
}

BENCHMARK(first_start_then_idle)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(start_until_started)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
