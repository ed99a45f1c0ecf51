/*
 * Reads the process's descriptors, threads and peak memory from /proc/self, and lowers the limit
 * on file size for the lifetime of an object. The figures are taken afresh at each call and other
 * threads may change them meanwhile.
 */
#include "tests/support/foundation/process_resources.h"

#include "tests/support/foundation/wait_until.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

namespace ozu::test {
namespace {

std::size_t entries_of(const char* folder)
{
    const std::filesystem::directory_iterator entries(folder);
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

std::uint64_t exchange_file_size_limit(std::uint64_t bytes)
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit changes; the hard one stays, so the former value can be restored without
    // privilege.
    const std::uint64_t former = std::exchange(limit.rlim_cur, bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
    return former;
}

} // namespace

std::size_t open_descriptor_count()
{
    return entries_of("/proc/self/fd");
}

std::set<int> open_descriptors()
{
    std::set<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        fds.insert(std::stoi(entry.path().filename().string()));
    // The folder iterator is closed by now, so its own number, listed with the rest, fails
    // `F_GETFD` and is erased.
    for (auto fd = fds.begin(); fd != fds.end();)
        fd = ::fcntl(*fd, F_GETFD) < 0 ? fds.erase(fd) : std::next(fd); // the listing's own
    return fds;
}

std::size_t open_memory_file_count(const std::string& name)
{
    std::size_t open = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor closed since it was listed sets the error and is not counted, where the
        // other overload would throw.
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        // The link reads like "/memfd:name (deleted)", and the space after the name keeps "log"
        // from matching "log2".
        open += !error && target.rfind("/memfd:" + name + " ", 0) == 0;
    }
    return open;
}

std::size_t thread_count()
{
    // Being static, this runs once, and callers that arrive meanwhile wait for it.
    static const bool first_made = [] {
        pid_t made = 0;
        std::thread([&made] { made = ::gettid(); }).join();
        // Joined, a thread is still listed until the kernel has let go of it: a count taken then, the baseline of a
        // test among them, would hold one thread too many.
        const std::string listed = "/proc/self/task/" + std::to_string(made);
        return wait_until([&] { return !std::filesystem::exists(listed); });
    }();
    static_cast<void>(first_made);
    return entries_of("/proc/self/task");
}

std::uint64_t peak_resident_bytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // A line "VmHWM: 5120 kB" gives 5120 * 1024 = 5,242,880 bytes; `stoull` skips the blanks
        // and stops at the unit.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

void reset_peak_resident_bytes()
{
    // The temporary stream is flushed and closed at the end of the statement, so the write is made
    // before the function returns.
    std::ofstream("/proc/self/clear_refs") << "5";
}

file_size_limit::file_size_limit(std::uint64_t bytes)
{
    // By default this signal ends the process; ignored, it lets the write fail with `EFBIG`
    // instead. It is set before the limit can bite.
    std::signal(SIGXFSZ, SIG_IGN);
    _former_limit = exchange_file_size_limit(bytes);
}

file_size_limit::~file_size_limit()
{
    exchange_file_size_limit(_former_limit);
}

} // namespace ozu::test
