/*
 * Boots a whole middleware against a fake modem and device, and checks what a start, a stop, a
 * refusal and a crash leave behind. A test changes the fixture's parameters, modem or device
 * before start(), then looks at the manager's state, the files on disk, the log or the modem's
 * record. Several tests start twice on one fixture, so that what the first run stored, locked or
 * left armed meets the second. The crash test runs the middleware in child processes and reads
 * their dumps from the parent.
 */
#include "control/modem_link/interface/coordinated_time_service.h"
#include "foundation/common/csw/folder_lock.h"
#include "foundation/common/csw/logging/generic_dump.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/vkosal/timer.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/locking_process.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/system/middleware.h"

#include <gmock/gmock.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <filesystem>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using request = fake_modem::request;
using testing::Contains;

class boot : public testing::Test
{
protected:
    middleware ozu;
};

TEST_F(boot, starts_every_component_on_an_empty_storage)
{
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();
    for (std::uint32_t id = 0; id < number_of_component_ids; ++id) {
        const auto component = ozu.manager().getGivenOZUComponent(id);
        ASSERT_TRUE(component) << id;
        EXPECT_EQ(component->getComponentId(), id);
        EXPECT_EQ(component->getState(), COMPONENT_STARTED) << id;
    }
    // The two calls pin the upper bound of the loop numbers: 18 is still given a loop, 19 is
    // refused.
    std::shared_ptr<csw::base::io_service> loop;
    EXPECT_TRUE(ozu.manager().getIOService(18, loop));
    EXPECT_FALSE(ozu.manager().getIOService(19, loop));
}

TEST_F(boot, a_run_leaves_no_thread_descriptor_or_component_behind)
{
    // Both baselines are taken before the start; taken later, they would already count what the
    // run opens and hide a leak.
    const auto threads = thread_count();
    const std::size_t descriptors = open_descriptor_count();

    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    EXPECT_GT(thread_count(), 19u);
    // Weak pointers, so that the test's own list keeps no component alive: a shared pointer still
    // held anywhere after stop() shows as an entry that has not expired.
    std::vector<std::weak_ptr<PrylCommonInterface>> components;
    for (std::uint32_t id = 0; id < number_of_component_ids; ++id)
        components.push_back(ozu.manager().getGivenOZUComponent(id));
    ozu.stop();

    EXPECT_TRUE(wait_until([&] { return thread_count() <= threads; }));
    EXPECT_EQ(open_descriptor_count(), descriptors);
    EXPECT_FALSE(vkosal_timer_next_wait()) << "a timer of the run is armed";
    for (std::size_t id = 0; id < components.size(); ++id)
        EXPECT_TRUE(components[id].expired()) << id;
}

TEST_F(boot, runs_on_network_time_and_logs_to_the_modem)
{
    ozu.modem->configure([](fake_modem::settings& modem) { modem.time_offset = 24h; });
    // 24 h is 86400 s, so a clock that still followed the host would miss by 86400, far outside
    // the tolerance of 60.
    const std::int64_t tomorrow = std::time(nullptr) + 86400;
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    EXPECT_NEAR(CoordinatedTimeService::now().seconds, tomorrow, 60);
    EXPECT_NEAR(csw::logging::getTimeFromCTS().seconds, tomorrow, 60);

    ozu.settle();
    EXPECT_THAT(ozu.modem->seen().log_packets, Contains(testing::Key(13)));
}

TEST_F(boot, fails_without_network_time_and_starts_at_the_next_attempt)
{
    ozu.modem->answer(request::time, 1);
    ASSERT_EQ(ozu.start(), OzuStateEnum::FAILED);
    EXPECT_EQ(ozu.manager().getFailedStateReason(), 10009U);

    // The modem goes back to its default answer, and the same middleware object must start without
    // being rebuilt after its failure.
    ozu.modem->answer(request::time);
    EXPECT_EQ(ozu.start(), OzuStateEnum::STARTED);
}

TEST_F(boot, a_second_run_has_working_timers_and_the_stored_guid)
{
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.stop();
    EXPECT_EQ(read_file(ozu.internal(".guid")), "guid-1");

    // The device now offers another GUID, so reading guid-1 after the second start proves that it
    // came from the file; a request count of 1 shows that the device was not asked again.
    ozu.device->guid = "another";
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    EXPECT_EQ(ozu.manager().getGUID(), "guid-1");
    EXPECT_EQ(ozu.device->guid_requests, 1);

    ozu.modem->forget();
    // Time is skipped, not waited for. The modem's record is cleared first, so the one time
    // request counted belongs to the second run.
    ozu.skip_time(301s);
    EXPECT_TRUE(wait_until([&] { return ozu.modem->count(request::time) == 1; }));
}

TEST_F(boot, clearing_the_persisted_data_keeps_the_guid_and_side_loaded_files)
{
    auto& storage = csw::base::reliable_data_storage::get_instance();
    ozu.provision("");
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ASSERT_TRUE(storage.store("folder/item", "data"));
    EXPECT_THAT(read_file(storage.path_of("folder/item")), testing::EndsWith("\n2\n2\ndata"));
    ozu.end_process();

    ozu.clear_persistence = true;
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    EXPECT_FALSE(storage.exists("folder/item"));
    EXPECT_TRUE(path_exists(ozu.internal("provisioning_params.xml")));
    EXPECT_EQ(ozu.device->guid_requests, 1);
}

TEST_F(boot, a_second_middleware_on_the_data_folder_is_refused_and_leaves_the_first_unharmed)
{
    capturing_log log(log_tag::ozu_mgr, csw::logging::level::error);
    auto& storage = csw::base::reliable_data_storage::get_instance();
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ASSERT_TRUE(storage.store("folder/item", "data"));
    const auto stored = files_below(ozu.storage.internal_root());

    {
        // The sink is declared before the manager that reports to it, so it outlives it. The block
        // destroys the second manager ahead of the checks below, which therefore cover its
        // destructor too.
        recording_manager_sink told;
        ozu_manager second(&told, ozu.params.internalDataPath);
        second.setDeviceSIMInformationExtractorInterfacePointer(ozu.device.get());
        second.clearTheEntireOZUPersistanceDataStorage(ozu.params.internalDataPath);
        EXPECT_FALSE(second.initialize(ozu.params));
        EXPECT_THAT(told.states(), testing::ElementsAre(OzuStateEnum::FAILED));
    }
    // Clearing and initialising are refused separately with one message each; they share this
    // beginning, and the ending tells which call wrote it.
    const std::string in_use =
        "The data folder " + ozu.params.internalDataPath + " is in use by another running middleware - ";
    EXPECT_EQ(log.count(in_use + "nothing is deleted"), 1U);
    EXPECT_EQ(log.count(in_use + "setting state to FAILED"), 1U);

    ozu.settle();
    EXPECT_EQ(ozu.manager().getCurrentState(), OzuStateEnum::STARTED);
    std::string data;
    EXPECT_EQ(storage.retrieve("folder/item", data, 100), csw::base::retrieve_result::ok);
    EXPECT_EQ(data, "data");
    const auto now = files_below(ozu.storage.internal_root());
    // Only a vanished file counts as harm, since the first middleware is still running and may
    // have added files after the snapshot.
    for (const std::string& file : stored)
        EXPECT_THAT(now, Contains(file));

    // The first lets go of the folder with its life.
    ozu.stop();
    EXPECT_EQ(ozu.start(), OzuStateEnum::STARTED);
}

// A middleware of another data folder that shares the external storage folder would write and clean the same apps'
// files and scratch space: it is refused as one on the data folder is.
TEST_F(boot, a_folder_held_by_another_process_refuses_the_start_until_that_one_is_killed)
{
    struct held
    {
        const char* kind;
        // A pointer to member lets one loop body take either folder from the parameters. In
        // ozu.params.*folder.folder the plain dots bind first, so it reads
        // (ozu.params).*(folder.folder).
        std::string init_params::*folder;
    };
    for (const held& folder : {held{"data folder", &init_params::internalDataPath},
                               held{"external storage folder", &init_params::externalStoragePath}}) {
        SCOPED_TRACE(folder.kind);
        // Made anew in each pass, so the count of 1 below holds per folder.
        capturing_log log(log_tag::ozu_mgr, csw::logging::level::error);
        const std::string& path = ozu.params.*folder.folder;
        locking_process other(csw::base::folder_lock::path_in(path));
        EXPECT_EQ(ozu.start(), OzuStateEnum::FAILED);
        EXPECT_EQ(log.count(std::string("The ") + folder.kind + " " + path +
                            " is in use by another running middleware - setting state to FAILED"),
                  1U);
        EXPECT_EQ(ozu.manager().getFailedStateReason(), OZU_NO_FAILEDSTATE_ERROR);

        other.kill();
        EXPECT_EQ(ozu.start(), OzuStateEnum::STARTED);
        // The next pass expects its start to be refused because of the other folder, so it has to
        // begin with nothing running.
        ozu.stop();
    }
}

// One folder that serves as the data folder and the external storage folder is held once, and starts.
TEST_F(boot, starts_with_one_folder_as_its_data_folder_and_its_external_storage)
{
    ozu.params.externalStoragePath = ozu.params.internalDataPath;
    EXPECT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.stop();
    EXPECT_EQ(ozu.start(), OzuStateEnum::STARTED);
}

TEST_F(boot, can_be_stopped_at_any_moment_of_its_start)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        ASSERT_TRUE(ozu.begin_start());
        // Even attempts (0, 2, 4, 6) stop right after begin_start(); odd ones (1, 3, 5, 7) first
        // wait for a reported state, so that the stop falls later in the start.
        if (attempt % 2 == 1) {
            ASSERT_TRUE(wait_until([&] { return !ozu.reported().states().empty(); }));
        }
        ozu.stop();
        EXPECT_THAT(ozu.reported().states(), testing::Not(Contains(OzuStateEnum::FAILED)));
    }
}

/// A fault that the processor raises comes back on return from the handler; a signal that is sent must be raised anew.
/// Either way the process ends by the signal, or by the report of a sanitizer whose handler was there first.
TEST_F(boot, a_crash_leaves_a_dump_in_the_internal_data_path)
{
    struct crash
    {
        int number;
        const char* signal;
        // A plain function pointer, so the lambdas in the table can capture nothing.
        void (*cause)();
        const char* address;
    };
    const crash crashes[] = {
        {SIGABRT, "SIGABRT", [] { std::raise(SIGABRT); }, "address 0x0000000000000000"},
        {SIGSEGV, "SIGSEGV",
         [] {
             // Read from a volatile, so that an optimiser sees no constant address to warn of, or to drop the store.
             volatile std::uintptr_t address = 0x10;
             *reinterpret_cast<volatile int*>(address) = 1;
         },
         "address 0x0000000000000010"},
    };

    for (const crash& crash : crashes) {
        SCOPED_TRACE(crash.signal);
        const std::string dumps = ozu.storage.internal_root();
        const auto run_and_crash = [&] {
            // A core size limit of 0 keeps the deliberate crash from writing a core file. It is
            // set in the child, so the test process keeps its own limit.
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            ozu.start();
            crash.cause();
            // Reached only if the cause returns. Status 0 is neither a death by signal nor a
            // non-zero exit, so ended() rejects it and the test fails.
            std::_Exit(0);
        };
        const auto ended = [&](int status) {
            return testing::KilledBySignal(crash.number)(status) ||
                   (sanitized && WIFEXITED(status) && WEXITSTATUS(status) != 0);
        };
        EXPECT_EXIT(run_and_crash(), ended, "");

        const auto files = files_below(dumps);
        // Exactly one dump may be there, which holds for the second crash only because the first
        // one's dump is removed below. The assertion also ensures that find_if has a match to
        // dereference.
        ASSERT_THAT(files, Contains(testing::EndsWith(".dmp")).Times(1));
        const auto dump = dumps + "/" + *std::find_if(files.begin(), files.end(), [](const std::string& name) {
                              return std::filesystem::path(name).extension() == ".dmp";
                          });
        const std::string text = read_file(dump);
        std::filesystem::remove(dump);
        EXPECT_THAT(text, testing::StartsWith(std::string("signal ") + crash.signal));
        EXPECT_THAT(text, testing::HasSubstr(crash.address));
        // At least one register must follow its heading directly, as a lower-case name and 16 hex
        // digits: 0x10 would have to be written 0x0000000000000010.
        EXPECT_THAT(text, testing::ContainsRegex("\nregisters\n[a-z0-9]+ 0x[0-9a-f]{16}\n"));
        EXPECT_THAT(text, testing::HasSubstr("\n\nmemory map\n"));
        // Linux gives this name to the main thread's stack in a process's memory map.
        EXPECT_THAT(text, testing::HasSubstr("[stack]"));
    }
}

} // namespace
} // namespace ozu::test
