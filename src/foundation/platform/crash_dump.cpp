#include "foundation/platform/crash_dump.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace ozu::platform {
namespace {

/// The VM's entry for applications that take its signals over. Returns non-zero when the fault was its own.
using vm_signal_filter = int (*)(int signal, siginfo_t* info, void* context, int abort_if_unrecognized);

struct crash_signal
{
    int number;
    const char* name;
    struct sigaction previous = {};
    std::atomic<vm_signal_filter> vm_filter{nullptr};
};

crash_signal crash_signals[] = {{SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGFPE, "SIGFPE"},
                                {SIGILL, "SIGILL"},   {SIGBUS, "SIGBUS"},   {SIGTRAP, "SIGTRAP"}};

char dump_path[PATH_MAX];
std::atomic<bool> handler_installed{false};

enum class dump_state
{
    none,
    being_written,
    written
};
std::atomic<dump_state> dump{dump_state::none};

// From here to `handle_signal`, only calls that are safe in a signal handler.

void write_text(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<size_t>(written));
    }
}

void write_value(int fd, std::string_view label, std::uint64_t value)
{
    char text[] = " 0x0000000000000000\n";
    for (char* digit = text + sizeof text - 3; value != 0; value /= 16)
        *digit-- = "0123456789abcdef"[value % 16];
    write_text(fd, label);
    write_text(fd, text);
}

void write_registers(int fd, const mcontext_t& machine)
{
    write_text(fd, "\nregisters\n");
#if defined(__x86_64__)
    // In the kernel's order.
    static constexpr const char* names[] = {"r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "rdi",
                                            "rsi", "rbp", "rbx", "rdx", "rax", "rcx", "rsp", "rip", "eflags"};
    for (size_t i = 0; i < std::size(names); ++i)
        write_value(fd, names[i], static_cast<std::uint64_t>(machine.gregs[i]));
#elif defined(__aarch64__)
    for (size_t i = 0; i < std::size(machine.regs); ++i) {
        const char name[] = {'x', static_cast<char>('0' + i / 10), static_cast<char>('0' + i % 10), '\0'};
        write_value(fd, name, machine.regs[i]);
    }
    write_value(fd, "sp", machine.sp);
    write_value(fd, "pc", machine.pc);
    write_value(fd, "pstate", machine.pstate);
#else
#error "The registers of this processor have no names here"
#endif
}

void write_memory_map(int fd)
{
    write_text(fd, "\nmemory map\n");
    const int map = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (map < 0)
        return;
    static char block[4096]; // the stack may be nearly used up
    for (ssize_t size; (size = read(map, block, sizeof block)) > 0;)
        write_text(fd, {block, static_cast<size_t>(size)});
    close(map);
}

void write_dump(const crash_signal& signal, const siginfo_t& info, const ucontext_t& context)
{
    // Neither a link in the dump's place leads it elsewhere nor a FIFO there holds the crashing process.
    const int fd = open(dump_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return;
    write_text(fd, "signal ");
    write_text(fd, signal.name);
    write_value(fd, "\ncode", static_cast<std::uint32_t>(info.si_code));
    write_value(fd, "address", info.si_code > 0 ? reinterpret_cast<std::uintptr_t>(info.si_addr) : 0);
    write_registers(fd, context.uc_mcontext);
    write_memory_map(fd);
    close(fd);
}

/// A thread that crashes second gives the first some time to finish before it ends the process.
void await_dump()
{
    constexpr timespec pause{0, 10'000'000};
    for (int pauses = 0; pauses < 200 && dump == dump_state::being_written; ++pauses)
        nanosleep(&pause, nullptr);
}

void handle_crash(const crash_signal& signal, const siginfo_t& info, const ucontext_t& context)
{
    dump_state expected = dump_state::none;
    if (dump.compare_exchange_strong(expected, dump_state::being_written)) {
        write_dump(signal, info, context);
        dump = dump_state::written;
    }
    await_dump();

    // A faulting instruction runs again on return and meets the former handler. Anything else must be raised anew.
    sigaction(signal.number, &signal.previous, nullptr);
    if (info.si_code <= 0 || signal.number == SIGTRAP)
        raise(signal.number);
}

void handle_signal(int number, siginfo_t* info, void* context)
{
    const int former_errno = errno;
    for (const crash_signal& signal : crash_signals) {
        if (signal.number != number)
            continue;
        const vm_signal_filter filter = signal.vm_filter;
        if (!filter || filter(number, info, context, 0) == 0)
            handle_crash(signal, *info, *static_cast<const ucontext_t*>(context));
    }
    errno = former_errno;
}

/// The filter of the VM whose handler `action` is, or null. Where a chaining library stands between, as on Android, the
/// VM has seen each fault before this handler does and must not be asked again.
vm_signal_filter vm_filter_behind(const struct sigaction& action)
{
    Dl_info owner{};
    if ((action.sa_flags & SA_SIGINFO) == 0 || dladdr(reinterpret_cast<void*>(action.sa_sigaction), &owner) == 0)
        return nullptr;
    void* const library = dlopen(owner.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return nullptr;
    void* const filter = dlsym(library, "JVM_handle_linux_signal");
    dlclose(library);
    return reinterpret_cast<vm_signal_filter>(filter);
}

void take_over(crash_signal& signal)
{
    sigaction(signal.number, nullptr, &signal.previous);
    signal.vm_filter = vm_filter_behind(signal.previous);

    struct sigaction action = {};
    action.sa_sigaction = handle_signal;
    action.sa_mask = signal.previous.sa_mask;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigaction(signal.number, &action, nullptr);
}

} // namespace

crash_dump_handler::crash_dump_handler(const std::string& directory)
{
    const std::string path =
        directory + '/' + std::to_string(std::time(nullptr)) + '-' + std::to_string(getpid()) + ".dmp";
    if (directory.empty() || path.size() >= sizeof dump_path || handler_installed.exchange(true))
        return;
    _installed = true;
    dump_path[path.copy(dump_path, path.size())] = '\0';
    dump = dump_state::none;
    for (crash_signal& signal : crash_signals)
        take_over(signal);
}

crash_dump_handler::~crash_dump_handler()
{
    if (!_installed)
        return;
    for (const crash_signal& signal : crash_signals)
        sigaction(signal.number, &signal.previous, nullptr);
    handler_installed = false;
}

} // namespace ozu::platform
