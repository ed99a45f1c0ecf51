// A 1 MB segment read through the DASH store as the DASH server's connection threads read it, in the server's
// 64 KiB pieces, beside the same bytes read from an OS file as a server without the store would. The throughput
// bench of the server uses OS files; this one shows what the store's handles and its in-memory files cost on top.

#include "bench/figure.h"
#include "foundation/common/csw/file.h"
#include "foundation/vkosal/debug.h"
#include "services/bc_dash_gateway/store/ddf_file_store.h"
#include "tests/support/bc_dash_gateway/fake_dash_store_gateway.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/manager/fake_component_access.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace ozu::test {
namespace {

namespace file = csw::base::file;

constexpr std::size_t segment_size = 1 << 20;
constexpr std::uint32_t piece = 64 * 1024;
constexpr char segment_uri[] = "service_7/cdn.example/live/seg_1.m4s";

/// One store, on the in-memory storage that segments use by default, holding the segment; shared by all threads.
struct served_segment
{
    served_segment()
    {
        // The base library's trace, which the middleware's configuration would set, stays out of the figures.
        vkosal_dbg_lib_init();
        vkosal_dbg_set_level(VKOSAL_MSG_TYPE_FATAL);
        store.init();
        store.createHttpClientCallback(&gateway);
        gateway.run(7);
        const std::string bytes(segment_size, 's');
        ddf_file_info info(file::map_path("DashRoot/seg_1.m4s", file::MOUNT_RAM), false);
        info.service = 7;
        file::write_whole_file(info.location, bytes);
        store.addFileToStore(segment_uri, info);
        file::write_whole_file(os_file, bytes);
    }

    temp_storage storage;
    manual_clock clock;
    fake_params_manager params;
    std::shared_ptr<manual_loop> loop = manual_loop::create();
    fake_component_access manager;
    recording_component_callback reports;
    fake_dash_store_gateway gateway;
    ddf_file_store store{&manager, loop, &reports};
    const std::string os_file = storage.path("seg_1.m4s");
};

served_segment& segment()
{
    static served_segment served;
    return served;
}

/// The megabytes a second of an OS file's reads, by the number of threads, once they have been measured.
std::map<int, double> os_file_rates;

/// All threads' megabytes a second, as the first thread saw its reads since `start`. The others read alike.
double megabytes_per_second(const benchmark::State& state, std::chrono::steady_clock::time_point start)
{
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return static_cast<double>(state.threads() * state.iterations() * segment_size) / spent.count() / 1e6;
}

std::string figure_name(const benchmark::State& state)
{
    const int threads = state.threads();
    return "dash_store/read_1MB_segment/" + std::to_string(threads) + (threads == 1 ? "_thread" : "_threads");
}

void through_the_dash_store(benchmark::State& state)
{
    ddf_file_store& store = segment().store;
    std::vector<char> buffer(piece);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::uint64_t handle = 0;
        std::uint64_t size = 0;
        if (store.DDF_fopen(segment_uri, &handle) != 1 || store.DDF_ioctl(handle, DDF_IOCTL_FILE_SIZE, &size) != 1) {
            state.SkipWithError("the segment does not open");
            break;
        }
        std::int32_t count = 0;
        while (store.DDF_fread(handle, buffer.data(), piece, &count) == 1 && count > 0)
            benchmark::DoNotOptimize(buffer.data());
        store.DDF_fclose(handle);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * segment_size));
    if (state.thread_index() == 0) {
        const auto baseline = os_file_rates.find(state.threads());
        ozu::bench::figure(figure_name(state), megabytes_per_second(state, start), "MB/s",
                           baseline == os_file_rates.end() ? ozu::bench::none : baseline->second);
    }
}

void from_an_os_file(benchmark::State& state)
{
    const std::string& path = segment().os_file;
    std::vector<char> buffer(piece);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (descriptor < 0) {
            state.SkipWithError("the file does not open");
            break;
        }
        while (::read(descriptor, buffer.data(), piece) > 0)
            benchmark::DoNotOptimize(buffer.data());
        ::close(descriptor);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * segment_size));
    if (state.thread_index() == 0)
        os_file_rates[state.threads()] = megabytes_per_second(state, start);
}

// The OS file first: it is the store's baseline.
BENCHMARK(from_an_os_file)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(through_the_dash_store)->Threads(1)->Threads(4)->UseRealTime();

} // namespace
} // namespace ozu::test
