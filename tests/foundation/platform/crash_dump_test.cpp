/*
 * Lets child processes die and then reads what the crash handler left on disk. EXPECT_EXIT runs
 * each crash in a process of its own, so signal handlers and limits set there do not reach the
 * test, while the dump directory is shared by both. The order in the child matters: the former
 * signal handler must be in place before the crash handler is built, and that one must still exist
 * when the fault comes.
 */
#include "foundation/platform/crash_dump.h"
#include "tests/support/foundation/temp_storage.h"

#include <gmock/gmock.h>
#include <sys/resource.h>

#include <csignal>

namespace {

using namespace ozu::test;
using testing::HasSubstr;

/// For the dying process: no core file, and no sanitizer's handler in the way.
void prepare_to_die(void (*segv_handler)(int) = SIG_DFL)
{
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    std::signal(SIGSEGV, segv_handler);
    std::signal(SIGABRT, SIG_DFL);
}

// The volatile address keeps the compiler from seeing the bad write and removing it, and the
// attribute keeps sanitizers from reporting it first. The dump must later name this same address.
[[gnu::no_sanitize("address", "thread", "undefined")]] void write_to_nowhere()
{
    volatile std::uintptr_t address = 0x1230;
    *reinterpret_cast<volatile int*>(address) = 1;
}

class crash_dump : public testing::Test
{
protected:
    std::string only_dump() const
    {
        const auto files = files_below(directory.root());
        EXPECT_THAT(files, testing::ElementsAre(testing::EndsWith(".dmp")));
        // Without a file an empty text is returned, so the caller's checks fail instead of reading
        // files[0].
        return files.empty() ? "" : read_file(directory.path(files[0]));
    }

    temp_directory directory;
};

TEST_F(crash_dump, a_fault_leaves_one_file_and_still_ends_the_process)
{
    const auto crash = [&] {
        prepare_to_die();
        const ozu::platform::crash_dump_handler handler(directory.root());
        write_to_nowhere();
    };
    EXPECT_EXIT(crash(), testing::KilledBySignal(SIGSEGV), "");

    const std::string dump = only_dump();
    EXPECT_THAT(dump, testing::StartsWith("signal SIGSEGV\n"));
    EXPECT_THAT(dump, HasSubstr("\naddress 0x0000000000001230\n"));
    // At least one digit must not be zero, so a program counter that was never filled in does not
    // pass.
    EXPECT_THAT(dump, testing::ContainsRegex("\n(rip|pc) 0x0*[1-9a-f]"));
    EXPECT_THAT(dump, HasSubstr("[stack]"));
}

TEST_F(crash_dump, the_former_handler_runs_and_its_abort_does_not_replace_the_dump)
{
    const auto crash = [&] {
        // The abort raises a second signal while the first is being handled. The process then ends
        // by SIGABRT, but the single dump still tells of SIGSEGV.
        prepare_to_die([](int) { std::abort(); });
        const ozu::platform::crash_dump_handler handler(directory.root());
        std::raise(SIGSEGV);
    };
    EXPECT_EXIT(crash(), testing::KilledBySignal(SIGABRT), "");
    EXPECT_THAT(only_dump(), testing::StartsWith("signal SIGSEGV\n"));
}

TEST_F(crash_dump, a_destroyed_handler_writes_nothing)
{
    const auto crash = [&] {
        prepare_to_die();
        {
            // Two handlers overlap and go in reverse order; after that the default action must be
            // back, with no dump.
            const ozu::platform::crash_dump_handler handler(directory.root());
            const ozu::platform::crash_dump_handler second(directory.root());
        }
        write_to_nowhere();
    };
    EXPECT_EXIT(crash(), testing::KilledBySignal(SIGSEGV), "");
    EXPECT_THAT(files_below(directory.root()), testing::IsEmpty());
}

} // namespace
