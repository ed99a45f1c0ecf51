// The broadcast download's requests, filled through the request manager's own starts: one request added, one joined,
// one stopped, the look-up of a file's job that each notice makes, a notice of a file told to its jobs' callers on the
// download loop, and the deregistration of an app with its share, against every job held. The jobs have no bound of
// their own (each is one start of a local app); the row goes to 16,384 jobs, about what the 512 KiB of requests of the
// cost benchmark's row make.
#include "bench/held/held.h"
#include "tests/support/foundation/manual_loop.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_bc_fdclientcallback_impl.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_broadcast_request_manager.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace ozu::bench::held {
namespace {

/// The jobs lie on a few services, many paths each, and each of a few dozen apps holds its share of them.
constexpr std::uint32_t services = 4;
constexpr std::size_t apps = 32;

std::uint32_t serviceOf(std::size_t n)
{
    return 7 + static_cast<std::uint32_t>(n % services);
}

std::string pathOf(std::size_t n)
{
    return "service/files/f" + std::to_string(n);
}

std::string appOf(std::size_t n)
{
    return "app" + std::to_string(n % apps);
}

subject broadcast_requests_subject()
{
    subject s;
    s.bound = 16'384;
    s.fill = [](std::size_t entries) {
        auto manager = std::make_shared<ozu_ucbc_broadcast_request_manager>(nullptr);
        for (std::size_t n = 0; n < apps; ++n)
            manager->handleFDRegister(appOf(n), nullptr);
        manager->handleFDRegister("joiner", nullptr);
        for (std::size_t n = 0; n < entries; ++n)
            manager->handleStartService(appOf(n), serviceOf(n), pathOf(n), 0, false);
        // The gateway's notices, posted onto a download loop that each event runs.
        const auto loop = test::manual_loop::create();
        const auto notices = std::make_shared<ozu_ucbc_bc_fdclientcallback_impl>(manager, loop);
        return std::vector<event>{
            {"add_one", false,
             [manager, entries](std::size_t i) {
                 const std::size_t n = entries + i;
                 manager->handleStartService(appOf(n), serviceOf(n), pathOf(n), 0, false);
             }},
            {"join_one", false,
             [manager](std::size_t i) { manager->handleStartService("joiner", serviceOf(i), pathOf(i), 0, false); }},
            // A job's only caller stops it, from the far end, which no other event reaches.
            {"stop_one", false,
             [manager, entries](std::size_t i) {
                 const std::size_t n = entries - 1 - i;
                 manager->handleStopService(appOf(n), serviceOf(n), pathOf(n));
             }},
            {"find_job_of_file", false,
             [manager, entries](std::size_t i) {
                 const std::size_t n = entries / 2 + i;
                 ozu_ucbc_broadcast_request_manager::job_ptr job;
                 if (!manager->getBCFileRequestJob(serviceOf(n), pathOf(n), job))
                     std::abort();
                 benchmark::DoNotOptimize(job);
             }},
            // The gateway tells that one file of a service went: its jobs are those whose path overlaps the file's.
            {"file_notice", false,
             [notices, loop, entries](std::size_t i) {
                 const std::size_t n = entries / 2 + i;
                 notices->file_unavailable(appOf(n), serviceOf(n), pathOf(n));
                 loop->run();
             }},
            // An app that came for one file goes again, and its share with it.
            {"deregister_one", false,
             [manager, entries](std::size_t i) {
                 const std::string app = "leaver" + std::to_string(i);
                 manager->handleFDRegister(app, nullptr);
                 manager->handleStartService(app, serviceOf(i), pathOf(entries / 4 + i), 0, false);
                 manager->handleFDDeRegister(app);
             }},
        };
    };
    return s;
}

OZU_HELD_SUBJECT(broadcast_requests, broadcast_requests_subject);

} // namespace
} // namespace ozu::bench::held
