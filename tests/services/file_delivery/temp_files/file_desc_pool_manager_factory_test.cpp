#include "foundation/common/csw/file.h"
#include "foundation/common/csw/record.h"
#include "foundation/vkosal/error.h"
#include "services/file_delivery/interface/lent_file_identity.h"
#include "services/file_delivery/temp_files/file_desc_pool_manager_factory.h"
#include "services/file_delivery/temp_files/file_desc_pool_mgr_impl.h"
#include "tests/services/file_delivery/temp_files/pool_factory_fixture.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/power_loss.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/foundation/stored_layout.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>

namespace ozu::test {
namespace {

const std::string pool_file = "UsedFdPersistDir/appA_7.data";

using testing::Contains;
using testing::Each;
using testing::HasSubstr;
using testing::Not;

class pool_factory_test : public testing::Test, protected factory_neighbours
{
protected:
    /// A start restores service 7's used pair, t0 and t1, and asks appA for them; it stops again after.
    void expect_a_start_to_ask_for_t0_and_t1()
    {
        const auto factory = start();
        EXPECT_THAT(gateway->take(),
                    ElementsAre("cleanupRequest appA 7 s7 [t0 t1]", "tempFileRequest appA 7 s7 0 [t0 t1]"));
        factory->reset();
        gateway->take();
    }

    /// appA's `pool` of `factory`, its restart's actions run, asked for t0 and t1: the answer completes the restart,
    /// and the next start, once the factory stops, asks for them again.
    void expect_t0_and_t1_asked_by_the_restart_and_answered(FileDescPoolMgrFactoryImpl& factory,
                                                            FileDescPoolMgrInterface& pool)
    {
        EXPECT_THAT(gateway->take(),
                    ElementsAre("cleanupRequest appA 7 s7 [t0 t1]", "tempFileRequest appA 7 s7 0 [t0 t1]"));
        EXPECT_TRUE(pool.restartActionsPending());
        pool.requestTempFilesResponse({"s7", {}, {{"t0", 30}, {"t1", 31}}});
        settle();
        EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete appA"));
        factory.reset();
        gateway->take();
        expect_a_start_to_ask_for_t0_and_t1();
    }

    /// Leaves a used pair of source "a" for each of `services` of appA, as a run before the restart did: t0 and t1 for
    /// service 7, v0 and v1 for service 8.
    void run_before_restart(std::initializer_list<std::uint32_t> services = {7U})
    {
        const auto factory = start();
        const auto pool = factory->getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        for (const std::uint32_t service : services) {
            pool->getFreeFileDescPairReq(pair_request(service, 1, "a"));
            settle();
            pool->requestTempFilesResponse(
                {"s" + std::to_string(service), service == 7 ? files("t", 4) : files("v", 4, 200), {}});
            settle();
        }
        factory->reset();
        gateway->take();
        delivery->take();
        reports.clear();
    }

    /// Leaves a used pair of source "a" for each of services 7 (t0 and t1) and 8 (v0 and v1) of appA.
    void run_two_services_before_restart() { run_before_restart({7U, 8U}); }

    /// Descriptions taken anew, as the discovery's database, that describe service 7 as "s7" alone, services 7 and 8
    /// being kept by their ids "s7" and "s8": `describe` adds another later.
    std::shared_ptr<sd_serviceDescriptionDatabase> descriptions_of_7_alone()
    {
        const auto rebuilt = std::make_shared<sd_serviceDescriptionDatabase>();
        describe(*rebuilt, 7, "s7");
        discovery->database = rebuilt;
        gateway->stored_ids = {{7, "s7"}, {8, "s8"}};
        return rebuilt;
    }
    /// Descriptions taken anew, as the discovery's database, that describe nothing yet, service 7 being kept by its id
    /// "s7".
    std::shared_ptr<sd_serviceDescriptionDatabase> descriptions_awaiting_7()
    {
        const auto rebuilt = std::make_shared<sd_serviceDescriptionDatabase>();
        discovery->database = rebuilt;
        gateway->stored_ids = {{7, "s7"}};
        return rebuilt;
    }
    /// `descriptions_awaiting_7`, with pool files of appA of services 6 and 8, described as "s6" and "s8", that hold
    /// the app's id alone: their pairs are lost at the restore, and told, 6 first, before 7 is held.
    std::shared_ptr<sd_serviceDescriptionDatabase> descriptions_awaiting_7_between_6_and_8_lost()
    {
        const auto rebuilt = descriptions_awaiting_7();
        for (const std::uint32_t lost : {6U, 8U}) {
            const std::string id = "s" + std::to_string(lost);
            csw::base::reliable_data_storage::get_instance().store(
                "UsedFdPersistDir/appA_" + std::to_string(lost) + ".data", stored(pool_file).substr(0, 8));
            describe(*rebuilt, lost, id);
            gateway->stored_ids[lost] = id;
        }
        return rebuilt;
    }
    static void describe(sd_serviceDescriptionDatabase& descriptions, std::uint32_t handle, const std::string& id)
    {
        sd_serviceDescription service;
        service._serviceId = id;
        descriptions.getServiceMapRef().putServiceDescription(handle, service);
    }
    /// What the gateway hears once `descriptions` describe service 7 as "s7" and appA's pool of `factory` captures it.
    lines told_once_7_is_described(FileDescPoolMgrFactoryImpl& factory, sd_serviceDescriptionDatabase& descriptions)
    {
        describe(descriptions, 7, "s7");
        const auto pool = factory.getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        pool->registerWithSessionScheduler(7);
        settle();
        return gateway->take();
    }
    /// `leave_a_pool_with_a_cut_log_anew` beside a second pool file of appA, of service 8, that holds the app's id
    /// alone, so that its pairs are lost at the restore; then `_unrun`, `started_unrun` over the descriptions
    /// `rebuilt`, which describe 8 and await 7, taken anew.
    void start_unrun_awaiting_7_with_8_lost(std::shared_ptr<sd_serviceDescriptionDatabase>& rebuilt)
    {
        ASSERT_NO_FATAL_FAILURE(leave_a_pool_with_a_cut_log_anew());
        csw::base::reliable_data_storage::get_instance().store("UsedFdPersistDir/appA_8.data",
                                                               stored(pool_file).substr(0, 8));
        rebuilt = descriptions_awaiting_7();
        describe(*rebuilt, 8, "s8");
        gateway->stored_ids[8] = "s8";
        _unrun = started_unrun({corruptionDetectionEnum::service_discovery_corrupt});
    }
    /// From a storage of no pool file, `run_two_services_before_restart`; then `_unrun`, `started_unrun` over the
    /// descriptions `rebuilt`, taken anew, of 7 alone (`descriptions_of_7_alone`). For each row of a table.
    void start_unrun_awaiting_8_anew(std::shared_ptr<sd_serviceDescriptionDatabase>& rebuilt)
    {
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("UsedFdPersistDir"));
        std::filesystem::remove_all(change_log::folder());
        discovery->database = database;
        run_two_services_before_restart();
        rebuilt = descriptions_of_7_alone();
        _unrun = started_unrun({corruptionDetectionEnum::service_discovery_corrupt});
    }
    /// Once `descriptions` describe service 8 as "s8" and appA's pool of `factory` captures it, the pool asks appA to
    /// clean up 8's files but v0 and v1; the factory stops after.
    void expect_8_cleaned_up_once_described(FileDescPoolMgrFactoryImpl& factory,
                                            sd_serviceDescriptionDatabase& descriptions)
    {
        describe(descriptions, 8, "s8");
        const auto pool = factory.getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        pool->registerWithSessionScheduler(8);
        settle();
        EXPECT_THAT(gateway->take(), Contains("cleanupRequest appA 8 s8 [v0 v1]"));
        factory.reset();
        gateway->take();
        gateway->stored_ids.clear();
    }
    std::unique_ptr<FileDescPoolMgrFactoryImpl> _unrun;
    /// Runs the restart's actions of `factory`, which drop appA's pool as they tell the gateway that service 8 lost
    /// pairs, and call `then` with it there: the dropped pool.
    csw::base::shared_ptr<FileDescPoolMgrInterface>
    drop_as_8_is_told_lost(FileDescPoolMgrFactoryImpl& factory,
                           const std::function<void(FileDescPoolMgrInterface&)>& then)
    {
        csw::base::shared_ptr<FileDescPoolMgrInterface> dropped;
        gateway->on_pairs_lost = [&](std::uint32_t service) {
            if (service != 8 || dropped)
                return;
            dropped = factory.dropFileDescPoolMgr("appA");
            then(*dropped);
        };
        settle();
        gateway->on_pairs_lost = {};
        return dropped;
    }
    /// `pool`, service 7 described as "s7", lends a pair of its own, of source "x", with the files u0 to u3.
    void lend_a_pair_of_its_own(FileDescPoolMgrInterface& pool)
    {
        pool.requestTempFilesResponse({"s7", files("u", 4, 200), {}});
        settle();
        pool.getFreeFileDescPairReq(pair_request(7, 5, "x"));
        settle();
    }
    /// A start after a kill of a pool left by `leave_a_pool_with_a_cut_log`, described anew by `rebuilt`, which
    /// tells the pair of element 1 lost once service 7 is described.
    void expect_pair_1_told_lost_once_7_is_described(sd_serviceDescriptionDatabase& rebuilt)
    {
        const auto factory = start({corruptionDetectionEnum::service_discovery_corrupt});
        EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete appA"));
        expect_first(told_once_7_is_described(*factory, rebuilt), {"lentPairsLost appA 7 [1]"});
        factory->reset();
        gateway->take();
        gateway->stored_ids.clear();
    }
    /// A start that numbers the services anew, its descriptions describing first nothing and then service "s7", which
    /// awaits its description, under handle 9 alone; the gateway's and the delivery's news of the start taken.
    struct described_anew
    {
        std::unique_ptr<FileDescPoolMgrFactoryImpl> factory;
        std::shared_ptr<sd_serviceDescriptionDatabase> descriptions;
    };
    described_anew start_describing_7_under_9()
    {
        auto rebuilt = descriptions_awaiting_7();
        auto factory = start({corruptionDetectionEnum::service_discovery_corrupt});
        EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete appA"));
        delivery->take();
        describe(*rebuilt, 9, "s7");
        return {std::move(factory), std::move(rebuilt)};
    }
    /// `notices` begin with `told`.
    static void expect_first(const lines& notices, const lines& told)
    {
        ASSERT_GE(notices.size(), told.size());
        EXPECT_THAT(lines(notices.begin(), notices.begin() + static_cast<std::ptrdiff_t>(told.size())),
                    testing::ElementsAreArray(told));
    }

    /// A factory started again, the gateway's news of the start taken, and appA's pool in it delivering to
    /// `delivery`.
    struct restarted
    {
        std::unique_ptr<FileDescPoolMgrFactoryImpl> factory;
        csw::base::shared_ptr<FileDescPoolMgrInterface> pool;
    };
    restarted started_again_with_the_app_pool()
    {
        auto factory = start();
        gateway->take();
        auto pool = factory->getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        return {std::move(factory), pool};
    }

    /// `started_again_with_the_app_pool` after `run_before_restart`.
    restarted restart_with_the_app_pool()
    {
        run_before_restart();
        return started_again_with_the_app_pool();
    }

    /// `started_again_with_the_app_pool` after `run_two_services_before_restart`.
    restarted restart_two_services_with_the_app_pool()
    {
        run_two_services_before_restart();
        return started_again_with_the_app_pool();
    }

    /// `run_two_services_before_restart`, started again, and the restart's requests timed out while the app is away.
    restarted restart_timed_out_while_the_app_is_away()
    {
        run_two_services_before_restart();
        auto factory = start();
        gateway->take();
        clock.advance(60s);
        EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete appA"));
        auto pool = factory->getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        return {std::move(factory), pool};
    }

    /// `restart_with_the_app_pool`, asked again and answered once with the used pair's descriptors 30 and 31, after
    /// which a capture of "b" on service 7 asks for files.
    restarted restart_answered_and_capture_of_b_asking()
    {
        auto restart = restart_connected_and_answered();
        restart.pool->getFreeFileDescPairReq(pair_request(7, 2, "b"));
        settle();
        return restart;
    }
    /// `restart_with_the_app_pool`, its application connected and answered the restart's request, the gateway's
    /// messages taken.
    restarted restart_connected_and_answered()
    {
        auto restart = restart_with_the_app_pool();
        restart.pool->askAgainAfterRestart();
        restart.pool->requestTempFilesResponse({"s7", {}, {{"t0", 30}, {"t1", 31}}});
        settle();
        gateway->take();
        return restart;
    }
    /// appA's pool of `factory`, which its application has answered with the descriptors 30 and 31 of service 7's
    /// used pair, t0 and t1.
    auto restored_pool(FileDescPoolMgrFactoryImpl& factory)
    {
        const auto pool = factory.getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        pool->requestTempFilesResponse({"s7", {}, {{"t0", 30}, {"t1", 31}}});
        settle();
        return pool;
    }

    /// appA's pool of `factory`, delivering to `delivery`, which has taken the `free` files of service 7 and lent the
    /// first two to source "a" for element 1, and for the delivery manager's `request` where one is given.
    auto lending_pool(FileDescPoolMgrFactoryImpl& factory, std::vector<FileUriDescPair> free,
                      std::optional<std::uint64_t> request = std::nullopt)
    {
        const auto pool = factory.getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        pool->registerWithSessionScheduler(7);
        pool->requestTempFilesResponse({"s7", std::move(free), {}});
        settle();
        FreeFileDescReqParams lent = pair_request(7, 1, "a");
        lent.request = request;
        pool->getFreeFileDescPairReq(lent);
        settle();
        return pool;
    }

    /// The cleanups of a session's stop of service 7 and of the start after the stop of `factory` both let appA keep
    /// the `kept` files alone.
    void expect_kept_at_a_stop_and_the_next_start(FileDescPoolMgrFactoryImpl& factory, const std::string& kept)
    {
        const std::string cleanup = "cleanupRequest appA 7 s7 [" + kept + "]";
        sessions_of(7, [](auto& subscriber) { subscriber.stopSession(7); });
        EXPECT_THAT(gateway->take(), ElementsAre(cleanup));
        factory.reset();
        gateway->take();
        const auto again = start();
        EXPECT_THAT(gateway->take(), Contains(cleanup));
        again->reset();
    }

    /// Eight free files, t0 to t7, of which t2 and t3, the second pair lent, have long names: its record is larger
    /// than the log may hold beside a small pool file, so that lending it writes the file whole.
    static std::vector<FileUriDescPair> files_of_a_long_pair()
    {
        std::vector<FileUriDescPair> free = files("t", 8);
        for (const std::size_t file : {2, 3})
            free[file].fileUri.resize(FileDescPoolMgrImpl::least_log_bytes, 'n');
        return free;
    }

    /// Leaves appA's pool of service 7 lending pairs of element 1 for "a" and "c", whose log's last record, the
    /// give-up of "b", is cut short.
    void leave_a_pool_with_a_cut_log()
    {
        {
            const auto factory = start();
            const auto pool = factory->getFileDescPoolMgr("appA");
            pool->setFdmFdpmCallback(delivery);
            pool->registerWithSessionScheduler(7);
            pool->requestTempFilesResponse({"s7", files("t", 8), {}});
            settle();
            for (const char* source : {"a", "b", "c"}) { // the first writes the pool file, the others its log
                pool->getFreeFileDescPairReq(pair_request(7, 1, source));
                settle();
            }
            pool->cancelCapture(7, "b");
            settle();
            factory->reset();
        }
        gateway->take();
        const std::string log = storage.internal_root() + "/drv/reliable_data_storage.changes/" + pool_file + ".log";
        std::uint64_t bytes = 0;
        ASSERT_EQ(csw::base::file::size(log, &bytes), 0);
        ASSERT_EQ(csw::base::file::truncate_file(log, static_cast<std::int64_t>(bytes) - 1), 0);
    }

    /// `leave_a_pool_with_a_cut_log` over stores emptied of an earlier round's pools, with the descriptions as at
    /// first.
    void leave_a_pool_with_a_cut_log_anew()
    {
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("UsedFdPersistDir"));
        std::filesystem::remove_all(change_log::folder());
        discovery->database = database;
        ASSERT_NO_FATAL_FAILURE(leave_a_pool_with_a_cut_log());
    }

    /// Leaves appA's pool of service 7 with `lent` pairs of long elements in its log of changes, as a life that lent
    /// past the bound that a start reads: each pair lent again for an element that names a file of a third of it.
    void leave_a_pool_grown_past_its_bound(std::uint32_t lent)
    {
        {
            const auto factory = start();
            const auto pool = factory->getFileDescPoolMgr("appA");
            pool->setFdmFdpmCallback(delivery);
            pool->registerWithSessionScheduler(7);
            pool->requestTempFilesResponse({"s7", files("t", 2 * lent + 2), {}});
            settle();
            for (std::uint32_t element = 1; element <= lent; ++element)
                pool->getFreeFileDescPairReq(pair_request(7, element, "a" + std::to_string(element)));
            settle();
            factory->reset();
        }
        gateway->take();
        {
            TempFilesStore lender;
            change_log log(csw::logging::get_logger(log_tag::ozu_fdpm));
            std::string application;
            std::uint32_t service = 0;
            ASSERT_TRUE(read_back(pool_file, lender, log, application, service));
            ASSERT_TRUE(log.resume());
            lender.addFreeTempFiles(files("u", 2 * lent, 5'000));
            for (std::uint32_t element = 1; element <= lent; ++element) {
                FreeFileDescReqParams again = pair_request(7, element, "a" + std::to_string(element));
                again.elementInfo._temp_uri = std::string(FileDescPoolMgrImpl::max_pool_bytes / 3, 'e');
                TempFilePair pair;
                ASSERT_TRUE(lender.allocateFileDescPair(again, pair));
            }
            std::string changes;
            ASSERT_EQ(lender.takeUsedChanges(changes), lent);
            ASSERT_TRUE(log.append(changes));
        }
    }
};

TEST_F(pool_factory_test, one_pool_serves_each_application)
{
    FileDescPoolMgrFactoryImpl factory(&manager, loop, &reports);
    const auto first = factory.getFileDescPoolMgr("app");
    EXPECT_EQ(factory.getFileDescPoolMgr("app"), first);
    EXPECT_NE(factory.getFileDescPoolMgr("app2"), first);
    EXPECT_NE(factory.getFileDescPoolMgr("ap"), first);
}

TEST_F(pool_factory_test, without_pool_files_the_start_completes_the_restart_actions_at_once)
{
    const auto factory = start();
    EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete DUMMY_APP_INSTANCE_ID"));
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_INITIALIZED, COMPONENT_STARTED));
}

TEST_F(pool_factory_test, after_a_restart_the_application_is_asked_for_the_descriptors_of_its_used_files)
{
    run_before_restart();
    const std::string before = persisted(pool_file);
    const auto factory = start();
    EXPECT_THAT(gateway->take(),
                ElementsAre("cleanupRequest appA 7 s7 [t0 t1]", "tempFileRequest appA 7 s7 0 [t0 t1]"));
    EXPECT_EQ(stored(pool_file), before) << "the restored pool is written whole again";
    EXPECT_TRUE(factory->getFileDescPoolMgr("appA")->restartActionsPending()) << "the gateway holds its captures";

    const auto pool = restored_pool(*factory);
    EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete appA"));
    EXPECT_FALSE(pool->restartActionsPending());
    EXPECT_FALSE(stored(pool_file).empty());

    pool->getFreeFileDescPairReq(pair_request(7, 2, "a"));
    settle();
    pool->requestTempFilesResponse({"s7", files("u", 2), {}});
    settle();
    EXPECT_THAT(delivery->take(), ElementsAre("2 t0/30 t1/31 0"));
}

// The app's answer to the restart leaves out the undecoded file of the restored pair: the pool lets go of the pair,
// and the gateway hears of the copy in it before the restart's actions complete, so that the app is never told of a
// file that the pool's cleanup lets it delete.
TEST_F(pool_factory_test, a_restored_pair_that_the_answer_to_the_restart_lets_go_of_is_told_to_the_gateway)
{
    run_before_restart();
    const auto factory = start();
    gateway->take();
    closed.take();
    const auto pool = factory->getFileDescPoolMgr("appA");
    pool->requestTempFilesResponse({"s7", {}, {{"t1", 31}}});
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("lentPairLetGo appA 7 f 1 t1", "restartActionComplete appA"));
    EXPECT_FALSE(pool->hasUsedTempFiles());
    EXPECT_THAT(closed.take(), ElementsAre(31));
}

// The gateway hears of the pair let go of before the pool file drops it: a kill between the two leaves the pair
// stored, so that the next start tells it again, rather than a pool file without it and copies still told in it.
TEST_F(pool_factory_test, a_pair_that_the_answer_to_the_restart_lets_go_of_is_told_before_its_pool_file_drops_it)
{
    run_before_restart();
    const auto factory = start();
    gateway->take();
    std::string stored_at_the_tell;
    gateway->on_let_go = [&] { stored_at_the_tell = persisted(pool_file); };
    factory->getFileDescPoolMgr("appA")->requestTempFilesResponse({"s7", {}, {{"t1", 31}}});
    settle();
    gateway->on_let_go = {};
    EXPECT_THAT(stored_at_the_tell, HasSubstr("t0"));
    EXPECT_THAT(persisted(pool_file), Not(HasSubstr("t0"))) << "once told, the pool file drops it";
    factory->reset();
}

// Apps reuse their temporary files' names: by the restart the app has deleted the final file of the pair that the
// pool lets go of and made another under its name, perhaps lent for a new copy of the same element. The gateway hears
// of the final file as lent, which the pool file keeps, so that it takes no link to the new file for the old one. A
// pool file written without it, by the versions before, is read as it was: its let-go names the file by its path.
TEST_F(pool_factory_test, a_pair_let_go_at_the_restart_is_named_by_its_final_file_as_lent)
{
    const std::string undecoded = storage.path("t0");
    const std::string final_file = storage.path("t1");
    write_file(undecoded, "");
    write_file(final_file, "");
    // Held open to the end, the old final file keeps its number, which the new one cannot take.
    const int lent_undecoded = ::open(undecoded.c_str(), O_RDONLY | O_CLOEXEC);
    const int lent_final = ::open(final_file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GT(lent_undecoded, 0);
    ASSERT_GT(lent_final, 0);
    const lent_file_identity as_lent = lent_file_identity::of_descriptor(lent_final);
    {
        const auto factory = start();
        const auto pool = factory->getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        pool->getFreeFileDescPairReq(pair_request(7, 1, "a"));
        settle();
        pool->requestTempFilesResponse({"s7", {{undecoded, lent_undecoded}, {final_file, lent_final}}, {}});
        settle();
        factory->reset();
    }
    std::string written_before; // the same pair as the versions before stored it
    csw::base::record_writer(written_before).text("appA").u32(7).u64(1).text(undecoded).text(final_file);
    pair_request(7, 1, "a").elementInfo.pack(written_before);
    csw::base::record_writer(written_before).text("a").text("f").u64(7);
    const std::string written_now = stored(pool_file);
    std::filesystem::remove(final_file);
    write_file(final_file, "");
    ASSERT_FALSE(lent_file_identity::of_path(final_file) == as_lent);
    for (const auto& [payload, told] : {std::make_pair(written_now, as_lent), {written_before, lent_file_identity{}}}) {
        csw::base::reliable_data_storage::get_instance().store(pool_file, payload);
        gateway->take();
        gateway->final_files_let_go.clear();
        const auto factory = start();
        gateway->take();
        // The answer to the restart leaves the undecoded file out: the pool lets go of the pair.
        factory->getFileDescPoolMgr("appA")->requestTempFilesResponse({"s7", {}, {{final_file, 31}}});
        settle();
        EXPECT_THAT(gateway->take(),
                    ElementsAre("lentPairLetGo appA 7 f 1 " + final_file, "restartActionComplete appA"));
        EXPECT_THAT(gateway->final_files_let_go, ElementsAre(told)) << (told.known() ? "now" : "before");
        factory->reset();
    }
    ::close(lent_undecoded);
    ::close(lent_final);
}

// A pair of long names fills two thirds of the pool file's bound, and a pair apart from it, asked for the same source
// and file, would take two more such files: it is refused rather than lent past the bound. Lent or refused, each
// answer names the source path that its request named.
TEST_F(pool_factory_test, a_pair_apart_that_would_grow_the_pool_past_its_bound_is_refused)
{
    const auto factory = start();
    const auto pool = factory->getFileDescPoolMgr("appA");
    pool->setFdmFdpmCallback(delivery);
    std::vector<std::string> named;
    delivery->on_answer = [&](const FreeFileDescRspParams& answer) { named.push_back(answer.sourceUri); };
    std::vector<FileUriDescPair> free = files("t", 4);
    for (FileUriDescPair& file : free)
        file.fileUri.resize(FileDescPoolMgrImpl::max_pool_bytes / 3, 'n');
    pool->registerWithSessionScheduler(7);
    pool->requestTempFilesResponse({"s7", free, {}});
    settle();
    pool->getFreeFileDescPairReq(pair_request(7, 1, "a"));
    settle();
    ASSERT_EQ(delivery->take().size(), 1u);

    capturing_log log(log_tag::ozu_fdpm, csw::logging::level::error);
    FreeFileDescReqParams apart = pair_request(7, 1, "a");
    apart.apart = true;
    pool->getFreeFileDescPairReq(apart);
    settle();
    const lines answers = delivery->take();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.front().back(), '3') << answers.front();
    EXPECT_EQ(log.count("has no room"), 1u);
    EXPECT_EQ(log.count("leaves out"), 0u);
    delivery->on_answer = {};
    EXPECT_EQ(named, (std::vector<std::string>{"a", "a"}));
}

/// How the pairs lent beside a pair of long names are asked for again with an element that names a file of `grown`
/// bytes of its own.
struct growth
{
    const char* name;
    std::size_t grown;
};

class grown_pool_test : public pool_factory_test, public testing::WithParamInterface<growth>
{};

// A pair of long names fills two thirds of the pool file's bound, and the pairs lent after it fit beside it, until
// they are asked for again for elements that name long files: each that would grow the pool past the bound is refused,
// so that the start finds every pair lent, and lets go of none.
TEST_P(grown_pool_test, a_start_finds_every_pair_that_the_pool_lent_again_within_the_bound)
{
    constexpr std::uint32_t lent = 50;
    {
        const auto factory = start();
        const auto pool = factory->getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        std::vector<FileUriDescPair> free = files("t", 2 * lent + 2);
        for (std::size_t file = 0; file < 2; ++file)
            free[file].fileUri.resize(FileDescPoolMgrImpl::max_pool_bytes / 3, 'n');
        pool->registerWithSessionScheduler(7);
        pool->requestTempFilesResponse({"s7", free, {}});
        settle();
        for (std::uint32_t element = 1; element <= lent; ++element)
            pool->getFreeFileDescPairReq(pair_request(7, element, "a" + std::to_string(element)));
        settle();
        delivery->take();
        capturing_log log(log_tag::ozu_fdpm, csw::logging::level::error);
        for (std::uint32_t element = 2; element <= lent; ++element) {
            FreeFileDescReqParams again = pair_request(7, element, "a" + std::to_string(element));
            again.elementInfo._temp_uri = std::string(GetParam().grown, 'e');
            pool->getFreeFileDescPairReq(again);
        }
        settle();
        const lines answers = delivery->take();
        ASSERT_EQ(answers.size(), lent - 1);
        const auto first_refused = std::find_if(answers.begin(), answers.end(),
                                                [](const std::string& answer) { return answer.back() == '3'; });
        ASSERT_NE(first_refused, answers.end()) << "the bound refuses some";
        EXPECT_NE(first_refused, answers.begin()) << "the pairs that fit grow";
        EXPECT_TRUE(std::all_of(first_refused, answers.end(), [](const std::string& answer) {
            return answer.back() == '3';
        })) << "past the bound, each growth is refused";
        EXPECT_EQ(log.count("has no room"), 1u);
        EXPECT_EQ(log.count("leaves out"), 0u);
        factory->reset();
    }
    gateway->take();
    const auto factory = start();
    const lines notices = gateway->take();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.front().rfind("cleanupRequest appA 7 s7 [", 0), 0u) << "no pair is let go";
    EXPECT_EQ(std::count(notices.front().begin(), notices.front().end(), ' '), 4 + 2 * lent - 1)
        << "the cleanup keeps the files of every pair lent";
}

INSTANTIATE_TEST_SUITE_P(growths, grown_pool_test, testing::Values(growth{"small", 40'000}, growth{"large", 100'000}),
                         [](const testing::TestParamInfo<growth>& test) { return std::string(test.param.name); });

// A log of changes that grows the pool past the bound that the start reads, as one of a life that lent past it: the
// start leaves out the pairs lent last, past the bound, and the gateway hears of the copy in each before the cleanup
// lets the app delete their files.
TEST_F(pool_factory_test, the_pairs_that_the_restore_leaves_out_past_the_bound_are_told_to_the_gateway)
{
    constexpr std::uint32_t lent = 8; // their changes take some 11 MiB, within the log's own bound
    // Two pairs of the long elements fit within the bound, those lent first.
    lines told;
    for (std::uint32_t element = 3; element <= lent; ++element)
        told.push_back("lentPairLetGo appA 7 f " + std::to_string(element) + " u" + std::to_string(2 * element - 1));
    told.push_back("cleanupRequest appA 7 s7 [u0 u1 u2 u3]");
    // A service that waits for its description at the start, as one that numbers the services anew, hears of them
    // once it is described.
    for (const bool awaited : {false, true}) {
        SCOPED_TRACE(awaited ? "awaited" : "described");
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("UsedFdPersistDir"));
        std::filesystem::remove_all(change_log::folder());
        discovery->database = database;
        ASSERT_NO_FATAL_FAILURE(leave_a_pool_grown_past_its_bound(lent));
        const auto rebuilt = std::make_shared<sd_serviceDescriptionDatabase>();
        corruption_set found;
        if (awaited) {
            discovery->database = rebuilt;
            gateway->stored_ids = {{7, "s7"}};
            found.insert(corruptionDetectionEnum::service_discovery_corrupt);
        }
        capturing_log errors(log_tag::ozu_fdpm, csw::logging::level::error);
        const auto factory = start(found);
        EXPECT_EQ(errors.count("leaves out the " + std::to_string(lent - 2) + " pairs lent last"), 1u);
        lines notices = gateway->take();
        if (awaited) {
            EXPECT_THAT(notices, ElementsAre("restartActionComplete appA"));
            notices = told_once_7_is_described(*factory, *rebuilt);
        }
        expect_first(notices, told);
        factory->reset();
        gateway->take();
        gateway->stored_ids.clear();
    }
}

// A pool file whose folder turned read-only fails its whole writes at their rename, while its log of changes, in a
// folder of its own, still follows the file on file: the changes go on to the log, the one whose whole write failed
// and those after it, and a kill before the disk recovers loses none of them.
TEST_F(pool_factory_test, the_changes_made_while_the_whole_writes_fail_go_on_to_the_log_and_a_restart_keeps_them)
{
    {
        const auto factory = start();
        const auto pool = lending_pool(*factory, files_of_a_long_pair());
        const capturing_log log(log_tag::ozu_fdpm, csw::logging::level::error);
        csw::base::file::set_rename_fault(VKOSAL_EROFS);
        for (const auto& [element, source] : {std::pair<std::uint32_t, const char*>{2, "b"}, {3, "c"}}) {
            pool->getFreeFileDescPairReq(pair_request(7, element, source));
            settle();
        }
        EXPECT_EQ(log.count("could not be written (error 30): its changes, and every change after them until a write "
                            "succeeds, go on to its log of changes while it has room"),
                  1u);
        factory->reset(); // its last try fails too, as a kill would leave it
        csw::base::file::set_rename_fault(0);
    }
    gateway->take();
    const auto factory = start();
    const lines notices = gateway->take();
    ASSERT_EQ(notices.size(), 3u);
    // The log tells that the writes failed: a start cannot know that it took every change, and names all it kept.
    EXPECT_EQ(notices[0], "lentPairsLost appA 7 [1 2 3]");
    EXPECT_EQ(notices[1].rfind("cleanupRequest appA 7 s7 [t0 t1 t2", 0), 0u);
    EXPECT_THAT(notices[1], testing::EndsWith(" t4 t5]")) << "the pairs lent while the writes failed are kept";
}

// A start whose whole write of the pool it restored fails leaves the file and the log it replayed as they were: the
// log's records reach the device first, so that a power loss then takes back none of the pairs that the start told the
// application of, whether the log was whole or a damaged record ended it.
TEST_F(pool_factory_test, a_power_loss_after_a_start_that_cannot_write_the_pool_whole_keeps_the_pairs_it_restored)
{
    for (const char* tail : {"whole", "torn", "unread"}) {
        SCOPED_TRACE(tail);
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("UsedFdPersistDir"));
        std::filesystem::remove_all(change_log::folder());
        power_loss loss;
        {
            const auto factory = start();
            const auto pool = lending_pool(*factory, files("t", 6)); // written whole
            pool->getFreeFileDescPairReq(pair_request(7, 2, "b"));   // on the log, not synced
            settle();
            factory->reset();
        }
        gateway->take();
        change_log log(nullptr);
        log.set_table_name(pool_file);
        if (std::string_view(tail) == "torn")
            std::ofstream(log.path(), std::ios::app) << "torn";
        if (std::string_view(tail) == "unread")
            append_unread_record(log.path());
        csw::base::file::set_rename_fault(VKOSAL_EROFS);
        start()->reset();
        csw::base::file::set_rename_fault(0);
        const lines held = gateway->take();
        ASSERT_THAT(held, Contains(HasSubstr("cleanupRequest appA 7 s7 [t0 t1 t2 t3]")));
        ASSERT_TRUE(loss.cut({csw::base::reliable_data_storage::path_of(pool_file), log.path()}));
        start()->reset();
        EXPECT_EQ(gateway->take(), held);
    }
}

// A log that refuses its appends too, after the first whole write failed, takes not even the word that changes are
// lost: the mark that the log took at that first failure makes a start tell the gateway which elements' pairs it
// kept, as of a damaged log, so that the copy told in the pair lost is told no more.
TEST_F(pool_factory_test, a_change_lost_while_the_whole_writes_and_the_appends_fail_is_told_at_a_restart)
{
    {
        const auto factory = start();
        const auto pool = lending_pool(*factory, files_of_a_long_pair());
        csw::base::file::set_rename_fault(VKOSAL_EROFS);
        pool->getFreeFileDescPairReq(pair_request(7, 2, "b"));
        settle();
        csw::base::file::set_write_fault(VKOSAL_EROFS, {".log"});
        pool->getFreeFileDescPairReq(pair_request(7, 3, "c"));
        settle();
        factory->reset(); // its last try fails too, as a kill would leave it
        csw::base::file::set_write_fault(0);
        csw::base::file::set_rename_fault(0);
    }
    gateway->take();
    const auto factory = start();
    const lines notices = gateway->take();
    ASSERT_FALSE(notices.empty());
    EXPECT_TRUE(notices[0] == "lentPairsLost appA 7 [1 2]") << "the first of " << notices.size() << " notices";
}

// While the whole writes fail, the log takes the changes up to its own bound: a pair whose record no longer fits in
// it is held in memory alone. The log ends with a word of it and takes no later change, and a kill then leaves a start
// that tells the gateway which elements' pairs it kept, so that the copy told in the lost pair is told no more.
TEST_F(pool_factory_test, a_pair_that_the_log_has_no_room_for_while_the_whole_writes_fail_is_told_lost_at_a_restart)
{
    {
        const auto factory = start();
        // Pairs of a record of some 2.5 MiB: a lend and its give-up add 5 MiB to the log, whose bound is 16 MiB. Three
        // are lent and given up; the fourth has no room.
        constexpr std::uint32_t rounds = 4;
        std::vector<FileUriDescPair> free = files("t", 2 * rounds + 4);
        for (std::size_t file = 2; file < 2 + 2 * rounds; ++file)
            free[file].fileUri.resize(std::size_t{5} << 18, 'n');
        const auto pool = lending_pool(*factory, free);
        const capturing_log log(log_tag::ozu_fdpm, csw::logging::level::error);
        csw::base::file::set_rename_fault(VKOSAL_EROFS);
        std::uint32_t element = 2;
        for (; element < 2 + rounds; ++element) {
            const std::string source = "b" + std::to_string(element);
            pool->getFreeFileDescPairReq(pair_request(7, element, source));
            settle();
            if (element + 1 < 2 + rounds)
                pool->cancelCapture(7, source);
            settle();
        }
        EXPECT_EQ(log.count("has no room for a change"), 1u) << "the log reached its bound";
        pool->getFreeFileDescPairReq(pair_request(7, element, "late")); // small, but after a lost one
        settle();
        factory->reset();
        csw::base::file::set_rename_fault(0);
    }
    gateway->take();
    const auto factory = start();
    EXPECT_THAT(gateway->take(), ElementsAre("lentPairsLost appA 7 [1]", "cleanupRequest appA 7 s7 [t0 t1]",
                                             "tempFileRequest appA 7 s7 0 [t0 t1]"));
}

// While the whole writes fail and the changes go on to the log, a change that the log cannot take either, nor then the
// word that changes were lost, is lost to a restart without a word: one line says so, after the line that said the
// changes go on to the log.
TEST_F(pool_factory_test,
       a_change_that_the_log_cannot_take_while_the_whole_writes_fail_says_that_a_restart_tells_nobody)
{
    const auto factory = start();
    const auto pool = lending_pool(*factory, files_of_a_long_pair());
    const capturing_log log(log_tag::ozu_fdpm, csw::logging::level::error);
    csw::base::file::set_rename_fault(VKOSAL_EROFS);
    pool->getFreeFileDescPairReq(pair_request(7, 2, "b")); // written whole, which fails: on to the log
    settle();
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    pool->getFreeFileDescPairReq(pair_request(7, 3, "c")); // neither on the log nor written whole
    settle();
    pool->getFreeFileDescPairReq(pair_request(7, 4, "d"));
    settle();
    csw::base::file::set_write_fault(0);
    csw::base::file::set_rename_fault(0);
    EXPECT_EQ(log.count("go on to its log of changes while it has room"), 1u);
    EXPECT_EQ(log.count(" could not take a change of "), 1u);
    EXPECT_EQ(log.count("and a restart tells nobody of the copies told in its pairs"), 1u);
}

struct give_back
{
    const char* name;
    std::function<void(FileDescPoolMgrInterface&)> call;
    friend void PrintTo(const give_back& shown, std::ostream* out) { *out << shown.name; }
};

class give_back_after_restart_test : public pool_factory_test, public testing::WithParamInterface<give_back>
{};

// The pool lends by the file: a newer version of a file whose restored pair is still held takes that pair, so no
// second pair of the file is lent, and the newer one's give-back, by its element or by the file, takes the pair.
TEST_P(give_back_after_restart_test, a_newer_version_takes_the_restored_pair_and_its_give_back_takes_it)
{
    run_before_restart();
    const auto factory = start();
    const auto pool = restored_pool(*factory);
    closed.take();

    pool->getFreeFileDescPairReq(pair_request(7, 3, "a"));
    settle();
    pool->requestTempFilesResponse({"s7", files("u", 2), {}});
    settle();
    EXPECT_THAT(delivery->take(), ElementsAre("3 t0/30 t1/31 0"));
    GetParam().call(*pool);
    settle();
    TempFilePair pair;
    pool->getUsedFileDescPair(7, "a", "f", pair);
    EXPECT_EQ(pair.undecodedTempFile.fileUri, "") << "a pair of the file stays lent";
    EXPECT_THAT(closed.take(), ElementsAre(30, 31));
}

INSTANTIATE_TEST_SUITE_P(pools, give_back_after_restart_test,
                         testing::Values(give_back{"by_element",
                                                   [](FileDescPoolMgrInterface& pool) {
                                                       pool.fileAvailableAckFor({"s7", "a", "f", "SUCCESS"}, {3});
                                                   }},
                                         give_back{"by_file",
                                                   [](FileDescPoolMgrInterface& pool) {
                                                       pool.fileAvailableAck({"s7", "a", "f", "SUCCESS"});
                                                   }}),
                         [](const testing::TestParamInfo<give_back>& param) { return std::string(param.param.name); });

TEST_F(pool_factory_test, a_start_replays_the_log_of_changes_up_to_a_cut_record)
{
    ASSERT_NO_FATAL_FAILURE(leave_a_pool_with_a_cut_log());
    capturing_log errors(log_tag::ozu_fdpm, csw::logging::level::error);
    const auto factory = start();
    // The records dropped might have lent pairs that nothing names: the gateway hears which elements' pairs are kept.
    EXPECT_THAT(gateway->take(), ElementsAre("lentPairsLost appA 7 [1]", "cleanupRequest appA 7 s7 [t0 t1 t2 t3 t4 t5]",
                                             "tempFileRequest appA 7 s7 0 [t0 t1 t2 t3 t4 t5]"));
    EXPECT_EQ(errors.count("is damaged"), 1u);
    change_log log(csw::logging::get_logger(log_tag::ozu_fdpm));
    log.set_table_name(pool_file);
    bool damaged = false;
    EXPECT_THAT(log.read(csw::base::reliable_data_storage::compute_md5(stored(pool_file)), damaged), IsEmpty())
        << "the pool, written whole again, begins its log anew";
    EXPECT_FALSE(damaged);
}

// The start keeps the stored pool, file and log, until the restored pool is written whole again, as each whole write
// is, aside and renamed over it: a kill at any point of the restart leaves the one or the other, and the next start
// restores every pair and tells once what the killed one had not told yet.
TEST_F(pool_factory_test, a_kill_during_the_restart_leaves_the_stored_pool_for_the_next_start)
{
    const lines asked{"cleanupRequest appA 7 s7 [t0 t1 t2 t3 t4 t5]",
                      "tempFileRequest appA 7 s7 0 [t0 t1 t2 t3 t4 t5]"};
    struct kill_point
    {
        const char* name;
        bool restart_actions_ran; ///< else killed as the start returned, its actions still posted
    };
    for (const auto& [name, restart_actions_ran] :
         {kill_point{"as_the_start_returns", false}, kill_point{"before_the_answer", true}}) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("UsedFdPersistDir"));
        std::filesystem::remove_all(change_log::folder());
        ASSERT_NO_FATAL_FAILURE(leave_a_pool_with_a_cut_log());
        {
            // Killed: destroyed without a stop, and nothing answered.
            auto factory = std::make_unique<FileDescPoolMgrFactoryImpl>(&manager, loop, &reports);
            factory->init();
            factory->setFdgwFdpmCallback(gateway);
            factory->start({});
            if (restart_actions_ran)
                settle();
        }
        settle();
        const lines first = gateway->take();
        EXPECT_EQ(first.empty(), !restart_actions_ran);
        EXPECT_FALSE(stored(pool_file).empty());

        lines told_again = asked;
        if (!restart_actions_ran)
            told_again.insert(told_again.begin(), "lentPairsLost appA 7 [1]");
        const auto factory = start();
        EXPECT_EQ(gateway->take(), told_again) << "every pair is restored, and the pairs lost are told once";
        factory->reset();
        gateway->take();
        const auto again = start();
        EXPECT_EQ(gateway->take(), asked) << "a second restart reads the pool as written whole";
        again->reset();
        gateway->take();
    }
}

TEST_F(pool_factory_test, a_pool_file_of_any_version_is_restored_without_a_line)
{
    csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
    for (const auto& layout : stored_layouts) {
        SCOPED_TRACE(std::string("versions ") + layout.minor + " and " + layout.major);
        run_before_restart();
        restamp_versions(pool_file, layout.minor, layout.major);
        capturing_log log(log_tag::ozu_fdpm, csw::logging::level::error);
        const auto factory = start();
        EXPECT_THAT(log.messages(), testing::Each(testing::Not(testing::HasSubstr(pool_file))));
        EXPECT_THAT(gateway->take(),
                    ElementsAre("cleanupRequest appA 7 s7 [t0 t1]", "tempFileRequest appA 7 s7 0 [t0 t1]"));
        factory->reset();
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("UsedFdPersistDir"));
        std::filesystem::remove_all(storage.internal_root() + "/drv/reliable_data_storage.changes");
    }
}

// A read that fails for a passing cause says nothing of the file: it stays as it is through that life, whatever the
// app lends and gives up there, and the next start restores its pairs.
TEST_F(pool_factory_test, a_pool_file_that_cannot_be_read_now_is_kept_for_the_next_start)
{
    run_before_restart();
    const std::string path = csw::base::reliable_data_storage::path_of(pool_file);
    const std::string kept = read_file(path);
    {
        capturing_log log(log_tag::ozu_fdpm, csw::logging::level::error);
        csw::base::file::set_read_fault(VKOSAL_EIO);
        const auto factory = start();
        csw::base::file::set_read_fault(0);
        EXPECT_EQ(log.count("The stored temporary file pool " + pool_file +
                            " cannot be read now (error 5): it is kept, unwritten, and none of its files is restored "
                            "in this life"),
                  1u);
        EXPECT_THAT(log.messages(), ElementsAre(testing::HasSubstr(pool_file))) << "one line names it";
        EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete DUMMY_APP_INSTANCE_ID"));

        const auto pool = factory->getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        pool->getFreeFileDescPairReq(pair_request(7, 1, "b"));
        settle();
        pool->requestTempFilesResponse({"s7", files("u", 2), {}});
        settle();
        EXPECT_EQ(read_file(path), kept) << "a lend writes nothing of it";
        pool->cancelCapture(7, "b");
        settle();
        EXPECT_EQ(read_file(path), kept) << "nor does the last give-up remove it";
        factory->reset();
    }
    gateway->take();
    delivery->take();
    const auto factory = start();
    EXPECT_THAT(gateway->take(),
                ElementsAre("cleanupRequest appA 7 s7 [t0 t1]", "tempFileRequest appA 7 s7 0 [t0 t1]"));
}

// Each pool file that a start keeps unread is its own app's to leave alone: a new app's pool takes none of those that
// other apps left, however many there are.
TEST_F(pool_factory_test, a_new_apps_pool_holds_nothing_of_the_pool_files_kept_for_other_apps)
{
    std::size_t held = 0; // by the last pool made
    const auto bytes_of_a_new_pool = [&](std::size_t others) {
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("UsedFdPersistDir"));
        for (std::size_t n = 0; n < others; ++n)
            ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().store(
                "UsedFdPersistDir/gone" + std::to_string(n) + "_7.data", "pool"));
        csw::base::file::set_read_fault(VKOSAL_EIO);
        const auto factory = start();
        csw::base::file::set_read_fault(0);
        gateway->take();
        const std::size_t before = bytes_in_use();
        auto pool = factory->getFileDescPoolMgr("appB");
        held = bytes_in_use() - before;
        pool.reset();
        factory->reset();
        gateway->take();
    };
    bytes_of_a_new_pool(1); // what the first pool of the program sets up once
    bytes_of_a_new_pool(1);
    const std::size_t beside_one = held;
    bytes_of_a_new_pool(256);
    EXPECT_LT(held, beside_one + 512) << "beside 256 kept pool files, against " << beside_one << " bytes beside one";
}

// A pool emptied while its disk is read-only keeps its file, which a start would read as pairs still lent: one line
// says so, and the next change that can removes it.
TEST_F(pool_factory_test, a_pool_file_that_cannot_be_removed_says_so_once_and_the_next_change_removes_it)
{
    {
        const auto factory = start();
        const auto pool = factory->getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        for (const char* source : {"a", "b"})
            pool->getFreeFileDescPairReq(pair_request(7, 1, source));
        settle();
        pool->requestTempFilesResponse({"s7", files("t", 4), {}});
        settle();
        gateway->take();
        capturing_log log(log_tag::ozu_fdpm, csw::logging::level::info);
        // The disk turned read-only: the pool file can be neither written nor removed.
        csw::base::file::set_write_fault(VKOSAL_EROFS);
        csw::base::file::set_remove_fault(VKOSAL_EROFS);
        for (const char* source : {"a", "b"}) {
            pool->cancelCapture(7, source);
            settle();
        }
        pool->getFreeFileDescPairReq(pair_request(8, 2, "c"));
        settle();
        csw::base::file::set_write_fault(0);
        csw::base::file::set_remove_fault(0);
        EXPECT_THAT(gateway->take(), Contains("cleanupRequest appA 7 s7 []")) << "every pair is given back";
        EXPECT_EQ(log.count("The stored temporary file pool " + pool_file +
                            " could not be removed (error 30): its pairs, given back, come back at a restart unless a "
                            "later change removes it"),
                  1u);
        pool->requestTempFilesResponse({"s8", files("u", 2), {}});
        settle();
        EXPECT_EQ(log.count("The stored temporary file pool " + pool_file +
                            " is removed now: none of its pairs comes back at a restart"),
                  1u);
        factory->reset();
    }
    gateway->take();
    const auto factory = start();
    EXPECT_THAT(gateway->take(), Each(Not(HasSubstr("appA 7")))) << "none of its pairs is lent again";
}

// A store whose folder lies on a file system of its own writes each draft beside its item: what a killed life left of
// one, whole or cut, is no pool file of its own.
TEST_F(pool_factory_test, drafts_that_a_killed_life_left_beside_the_pool_files_are_not_read_as_pools)
{
    run_before_restart();
    const std::string folder = csw::base::reliable_data_storage::path_of("UsedFdPersistDir");
    const std::string whole = read_file(folder + "/appA_7.data");
    write_file(folder + "/.appA_7.data.draft.99-00000000000000ff.1", whole);
    write_file(folder + "/.appB_8.data.draft.99-00000000000000ff.2", whole.substr(0, whole.size() / 2));

    capturing_log log(log_tag::ozu_fdpm, csw::logging::level::error);
    const auto factory = start();
    EXPECT_THAT(gateway->take(),
                ElementsAre("cleanupRequest appA 7 s7 [t0 t1]", "tempFileRequest appA 7 s7 0 [t0 t1]"));
    EXPECT_THAT(log.messages(), testing::Each(testing::Not(testing::HasSubstr(".draft."))));
}

// What the storage moved out of a pool file's place, as a link to another store that stood there, is no pool file: a
// later start neither reads it as one, which would call it damaged, nor deletes it.
TEST_F(pool_factory_test, what_the_storage_moved_aside_from_a_pool_files_place_is_not_read_as_a_pool)
{
    run_before_restart();
    const std::string aside = csw::base::reliable_data_storage::path_of("UsedFdPersistDir/appB_8.data.aside");
    const std::string other = csw::base::reliable_data_storage::path_of("other.dat");
    write_file(other, "another store's");
    std::filesystem::create_symlink(other, aside);

    capturing_log log(log_tag::ozu_fdpm, csw::logging::level::error);
    const auto factory = start();
    EXPECT_THAT(gateway->take(),
                ElementsAre("cleanupRequest appA 7 s7 [t0 t1]", "tempFileRequest appA 7 s7 0 [t0 t1]"));
    EXPECT_THAT(log.messages(), Each(Not(HasSubstr(".aside"))));
    EXPECT_TRUE(std::filesystem::is_symlink(aside));
    EXPECT_EQ(read_file(other), "another store's");
}

TEST_F(pool_factory_test, used_files_of_a_service_that_the_descriptions_no_longer_name_are_dropped_at_once)
{
    // The stored descriptions were lost and are taken again: no request could name service 7, nor an answer find it.
    run_before_restart();
    const auto rebuilt = std::make_shared<sd_serviceDescriptionDatabase>();
    discovery->database = rebuilt;
    capturing_log log(log_tag::ozu_fdpm, csw::logging::level::warn);
    const auto factory = start({corruptionDetectionEnum::service_discovery_corrupt});
    EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete appA"))
        << "nothing waits for an answer, and the copy in the pair dropped is told under no handle of this life";
    EXPECT_TRUE(log.contains("1 pairs let go of at the restart by the pool of appA for stored service handle 7, of no "
                             "kept service id, are told to nobody"));
    EXPECT_TRUE(stored(pool_file).empty());

    sd_serviceDescription service;
    service._serviceId = "s7";
    rebuilt->getServiceMapRef().putServiceDescription(7, service);
    const auto pool = factory->getFileDescPoolMgr("appA");
    pool->setFdmFdpmCallback(delivery);
    pool->getFreeFileDescPairReq(pair_request(7, 2, "a"));
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre(testing::StartsWith("tempFileRequest appA 7 s7 "))) << "asked anew";
}

TEST_F(pool_factory_test, used_files_follow_the_service_id_kept_for_their_handle)
{
    // Handle 7 held service "s7" when the pairs were stored; the descriptions of this start, whole or taken anew
    // after a removal of their file, give it to another service. A handle that names none yet waits (below). With the
    // descriptions whole, the element table keeps the links of the stored files under the stored handle: the copy in
    // the pair dropped is told under it, which reaches that link alone, by its path, element and pair.
    struct renumbering
    {
        const char* now; ///< the id of handle 7 now; empty when the descriptions name no handle 7
        const char* kept;
        bool dropped;
    };
    for (const auto& [now, kept, dropped] :
         {renumbering{"s8", "s7", true}, renumbering{"s7", "s7", false}, renumbering{"s8", "", false}}) {
        SCOPED_TRACE(std::string(now) + " " + kept);
        discovery->database = database;
        run_before_restart();
        const auto described = std::make_shared<sd_serviceDescriptionDatabase>();
        sd_serviceDescription service;
        service._serviceId = now;
        if (*now != '\0')
            described->getServiceMapRef().putServiceDescription(7, service);
        discovery->database = described;
        gateway->stored_ids = {{7, kept}};
        capturing_log log(log_tag::ozu_fdpm, csw::logging::level::warn);
        const auto factory = start();
        if (dropped) {
            EXPECT_THAT(gateway->take(), ElementsAre("lentPairLetGo appA 7 f 1 t1", "restartActionComplete appA"))
                << "nothing is asked under " << now;
            EXPECT_TRUE(stored(pool_file).empty());
            EXPECT_TRUE(log.contains("pairs in use are dropped"));
            EXPECT_FALSE(log.contains("told to nobody"));
        } else {
            EXPECT_THAT(gateway->take(),
                        ElementsAre(testing::StartsWith("cleanupRequest appA 7 " + std::string(now)),
                                    testing::StartsWith("tempFileRequest appA 7 " + std::string(now))));
        }
        factory->reset();
        gateway->take();
        gateway->stored_ids.clear();
    }
}

// The services numbered anew give handle 7 to another service: the copies in the pairs dropped are told under the
// handle that their own service holds now, which the app's manager and the element table know them by, or, where it
// holds none, to nobody, with one line; never under 7, which would reach another service's copies.
TEST_F(pool_factory_test, pairs_dropped_at_a_restart_are_told_under_the_handle_of_their_service_in_this_life)
{
    struct numbering
    {
        std::int32_t s7_now; ///< the handle of "s7" in this life; 0 where the descriptions do not name it
        const char* told;
    };
    for (const auto& [s7_now, told] : {numbering{9, "lentPairLetGo appA 9 f 1 t1"}, numbering{0, ""}}) {
        SCOPED_TRACE(s7_now);
        discovery->database = database;
        run_before_restart();
        const auto rebuilt = std::make_shared<sd_serviceDescriptionDatabase>();
        sd_serviceDescription other;
        other._serviceId = "s8";
        rebuilt->getServiceMapRef().putServiceDescription(7, other);
        if (s7_now != 0) {
            sd_serviceDescription own;
            own._serviceId = "s7";
            rebuilt->getServiceMapRef().putServiceDescription(s7_now, own);
        }
        discovery->database = rebuilt;
        gateway->stored_ids = {{7, "s7"}};
        capturing_log log(log_tag::ozu_fdpm, csw::logging::level::warn);
        const auto factory = start({corruptionDetectionEnum::service_discovery_corrupt});
        lines expected{"restartActionComplete appA"};
        if (*told != '\0')
            expected.insert(expected.begin(), told);
        EXPECT_EQ(gateway->take(), expected);
        EXPECT_EQ(log.contains("are told to nobody: the service holds no handle in this life"), s7_now == 0);
        EXPECT_TRUE(stored(pool_file).empty());
        factory->reset();
        gateway->take();
        gateway->stored_ids.clear();
    }
}

// So too the pairs lost with a damaged log: the elements whose pairs the pool kept are named under this life's handle.
TEST_F(pool_factory_test, pairs_lost_at_a_restart_are_told_under_the_handle_of_their_service_in_this_life)
{
    ASSERT_NO_FATAL_FAILURE(leave_a_pool_with_a_cut_log());
    const auto rebuilt = std::make_shared<sd_serviceDescriptionDatabase>();
    for (const auto& [handle, id] : {std::pair{7, "s8"}, std::pair{9, "s7"}}) {
        sd_serviceDescription service;
        service._serviceId = id;
        rebuilt->getServiceMapRef().putServiceDescription(handle, service);
    }
    discovery->database = rebuilt;
    gateway->stored_ids = {{7, "s7"}};
    const auto factory = start({corruptionDetectionEnum::service_discovery_corrupt});
    const lines told = gateway->take();
    EXPECT_THAT(told, Contains("lentPairsLost appA 9 [1]"));
    EXPECT_THAT(told, Each(Not(HasSubstr("appA 7 ")))) << "handle 7 is service s8's in this life";
}

// A start that numbers the services anew runs the pools' restart before the service is described again: the pairs
// in use wait for the id kept for their handle, so that the downloads that hold them go on and deliver no file twice.
TEST_F(pool_factory_test, used_files_of_a_service_known_by_its_id_wait_for_its_description)
{
    for (const char* described_as : {"s7", "s8"}) {
        SCOPED_TRACE(described_as);
        discovery->database = database;
        run_before_restart();
        const auto rebuilt = std::make_shared<sd_serviceDescriptionDatabase>();
        discovery->database = rebuilt;
        gateway->stored_ids = {{7, "s7"}};
        capturing_log log(log_tag::ozu_fdpm, csw::logging::level::warn);
        const auto factory = start({corruptionDetectionEnum::service_discovery_corrupt});
        EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete appA")) << "the restore does not wait";
        EXPECT_FALSE(log.contains("pairs in use are dropped"));
        EXPECT_FALSE(stored(pool_file).empty());

        sd_serviceDescription service;
        service._serviceId = described_as;
        rebuilt->getServiceMapRef().putServiceDescription(7, service);
        sd_serviceDescription own; // where handle 7 went to another service, its own holds 9
        own._serviceId = "s7";
        if (std::string(described_as) != "s7")
            rebuilt->getServiceMapRef().putServiceDescription(9, own);
        const auto pool = factory->getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        pool->registerWithSessionScheduler(7);
        settle();
        if (std::string(described_as) == "s7") {
            EXPECT_THAT(gateway->take(),
                        ElementsAre("cleanupRequest appA 7 s7 [t0 t1]", "tempFileRequest appA 7 s7 0 [t0 t1]"));
            pool->requestTempFilesResponse({"s7", files("t", 2), {}});
            settle();
            TempFilePair pair;
            pool->getUsedFileDescPair(7, "a", "f", pair);
            EXPECT_EQ(pair.undecodedTempFile.fileUri, "t0") << "the download keeps its pair";
        } else {
            EXPECT_THAT(gateway->take(), ElementsAre("lentPairLetGo appA 9 f 1 t1"))
                << "handle 7 names another service now: the copy in the pair dropped is told under its own's";
            EXPECT_TRUE(log.contains("pairs in use are dropped"));
            EXPECT_TRUE(stored(pool_file).empty());
        }
        factory->reset();
        gateway->take();
        gateway->stored_ids.clear();
    }
}

// The stored descriptions, and the id kept for handle 7, were lost with the end of their logs, the services numbered as
// they were: a request now would name service 7 by no id, and the application's answer, naming none, would find no
// request, so that the restore, and the capture in the pair, would wait for the request's time-out. The pairs wait for
// the handle's description instead, also for an application connected before the restart's actions ran, and are
// asked for by the id that it names then, once the capture starts or a session of it starts.
TEST_F(pool_factory_test, used_files_of_a_handle_of_no_kept_id_wait_for_its_description)
{
    for (const bool captured_before : {false, true}) {
        SCOPED_TRACE(captured_before ? "a session start asks" : "the capture asks");
        discovery->database = database;
        run_before_restart();
        const auto described = std::make_shared<sd_serviceDescriptionDatabase>();
        discovery->database = described;
        capturing_log log(log_tag::ozu_fdpm, csw::logging::level::warn);
        const auto factory = started_unrun();
        const auto pool = factory->getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        pool->askAgainAfterRestart();
        settle();
        EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete appA")) << "nothing is asked by no id";
        EXPECT_FALSE(log.contains("pairs in use are dropped"));
        EXPECT_FALSE(stored(pool_file).empty());

        if (captured_before) {
            pool->registerWithSessionScheduler(7);
            settle();
            EXPECT_THAT(gateway->take(), IsEmpty()) << "not described yet";
        }
        describe(*described, 7, "s7");
        if (captured_before)
            sessions_of(7, [](auto& subscriber) { subscriber.startSession(7, false, 0); });
        else
            pool->registerWithSessionScheduler(7);
        settle();
        EXPECT_THAT(gateway->take(),
                    ElementsAre("cleanupRequest appA 7 s7 [t0 t1]", "tempFileRequest appA 7 s7 0 [t0 t1]"));
        pool->requestTempFilesResponse({"s7", {}, {{"t0", 30}, {"t1", 31}}});
        settle();
        TempFilePair pair;
        pool->getUsedFileDescPair(7, "a", "f", pair);
        EXPECT_EQ(pair.undecodedTempFile.fileDescriptor, 30) << "the answer is the request's";
        EXPECT_EQ(pair.finalTempFile.fileDescriptor, 31);
        factory->reset();
        gateway->take();
    }
}

// The handle is described only after the restart's actions completed, while the application is away: the request
// for its stored pairs goes to nobody. The application, connecting before that request times out, is asked again at
// once, as for a request of the restart itself, rather than losing the service at the time-out.
TEST_F(pool_factory_test, an_application_connecting_after_a_late_restart_request_is_asked_again)
{
    discovery->database = database;
    run_before_restart();
    const auto described = std::make_shared<sd_serviceDescriptionDatabase>();
    discovery->database = described;
    const auto factory = started_unrun();
    const auto pool = factory->getFileDescPoolMgr("appA");
    pool->setFdmFdpmCallback(delivery);
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete appA"));
    describe(*described, 7, "s7");
    pool->registerWithSessionScheduler(7);
    settle();
    EXPECT_THAT(gateway->take(),
                ElementsAre("cleanupRequest appA 7 s7 [t0 t1]", "tempFileRequest appA 7 s7 0 [t0 t1]"));
    clock.advance(30s);
    pool->askAgainAfterRestart();
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 0 [t0 t1]"));
    pool->requestTempFilesResponse({"s7", {}, {{"t0", 30}, {"t1", 31}}});
    clock.advance(30s);
    EXPECT_THAT(gateway->take(), IsEmpty()) << "the answer came in time";
    closed.take();
    // The answer to the asking again lends descriptors of the pairs already lent: they are closed, once.
    pool->requestTempFilesResponse({"s7", {}, {{"t0", 40}, {"t1", 41}}});
    settle();
    EXPECT_THAT(closed.take(), testing::UnorderedElementsAre(40, 41));
    TempFilePair pair;
    pool->getUsedFileDescPair(7, "a", "f", pair);
    EXPECT_EQ(pair.undecodedTempFile.fileDescriptor, 30);
    factory->reset();
    EXPECT_THAT(closed.take(), testing::UnorderedElementsAre(30, 31)) << "closed once, at the stop";
    gateway->take();
}

// A stored pool whose log gives back every pair it lent goes at the restart, file and log: a log left behind would
// outlive its pool, and follow a later whole write of the same bytes.
TEST_F(pool_factory_test, a_restored_pool_with_no_pair_left_goes_with_its_log)
{
    {
        const auto factory = start();
        const auto pool = lending_pool(*factory, files("t", 8)); // written whole
        pool->fileAvailableAck({"s7", "a", "f", "SUCCESS"});     // on to its log
        settle();
        factory->reset();
    }
    gateway->take();
    const std::string log = change_log::folder() + pool_file + ".log";
    ASSERT_TRUE(std::filesystem::exists(log));
    ASSERT_FALSE(stored(pool_file).empty());
    const auto factory = start();
    EXPECT_THAT(gateway->take(), ElementsAre("cleanupRequest appA 7 s7 []", "restartActionComplete appA"));
    EXPECT_TRUE(stored(pool_file).empty());
    EXPECT_FALSE(std::filesystem::exists(log)) << "the log goes with its pool file";
}

// A pool file under a name that is not its pool's, as one renamed by hand, is read into the pool that its data names
// and deleted with its log; that pool stores the pairs restored under its own name, so that a kill keeps them.
TEST_F(pool_factory_test, a_pool_file_under_another_name_is_stored_again_under_its_pools_own)
{
    run_before_restart();
    const std::string renamed = "UsedFdPersistDir/appB_7.data";
    const auto path = [](const std::string& name) { return csw::base::reliable_data_storage::path_of(name); };
    const auto log_of = [](const std::string& name) { return change_log::folder() + name + ".log"; };
    std::filesystem::rename(path(pool_file), path(renamed));
    if (std::filesystem::exists(log_of(pool_file)))
        std::filesystem::rename(log_of(pool_file), log_of(renamed));
    const auto factory = start();
    EXPECT_THAT(gateway->take(),
                ElementsAre("cleanupRequest appA 7 s7 [t0 t1]", "tempFileRequest appA 7 s7 0 [t0 t1]"));
    EXPECT_TRUE(stored(renamed).empty());
    EXPECT_FALSE(std::filesystem::exists(log_of(renamed)));
    EXPECT_FALSE(stored(pool_file).empty()) << "the pairs that the app keeps are stored";
}

// A copy of a pool file under another name, as a copy left by hand or by a tool, names the same pairs as the pool's
// own: each pair is restored once, whichever file the start reads first, so that the application is asked for it once
// and its give-back ends it, and the service's last cleanup lets the application remove its files.
TEST_F(pool_factory_test, a_copy_of_a_pool_file_under_another_name_restores_each_pair_once)
{
    run_before_restart();
    const auto path = [](const std::string& name) { return csw::base::reliable_data_storage::path_of(name); };
    for (const char* copy : {"UsedFdPersistDir/appA_7.data.old", "UsedFdPersistDir/%00_7.data"}) {
        SCOPED_TRACE(copy);
        std::filesystem::copy_file(path(pool_file), path(copy), std::filesystem::copy_options::overwrite_existing);
    }
    const auto factory = start();
    EXPECT_THAT(gateway->take(),
                ElementsAre("cleanupRequest appA 7 s7 [t0 t1]", "tempFileRequest appA 7 s7 0 [t0 t1]"));
    const auto pool = factory->findFileDescPoolMgr("appA");
    ASSERT_TRUE(pool);
    pool->setFdmFdpmCallback(delivery);
    pool->requestTempFilesResponse({"s7", {}, {{"t0", 30}, {"t1", 31}}});
    settle();
    pool->fileAvailableAck({"s7", "a", "f", "SUCCESS"});
    pool->cancelCapture(7, "a");
    settle();
    EXPECT_THAT(gateway->take(), Contains("cleanupRequest appA 7 s7 []")) << "a second copy of the pair stays lent";
    factory->reset();
    gateway->take();
}

// Read under another name, a pool file is deleted at once: a stop before the restart's actions, which would store it
// under its pool's own name, stores it then, so that the next start still restores its pairs.
TEST_F(pool_factory_test, a_pool_file_read_under_another_name_is_stored_by_a_stop_before_the_restart_actions)
{
    run_before_restart();
    const std::string renamed = "UsedFdPersistDir/appB_7.data";
    std::filesystem::rename(csw::base::reliable_data_storage::path_of(pool_file),
                            csw::base::reliable_data_storage::path_of(renamed));
    started_unrun()->reset(); // stopped before its loop ran the actions
    settle();
    EXPECT_THAT(gateway->take(), IsEmpty());
    expect_a_start_to_ask_for_t0_and_t1();
}

// Read under another name while its log cannot be read now, for a passing cause, a pool file is held with its log for
// the rest of the life: the start leaves both as they are, and writes nothing under the pool's own name, so that a
// later start that can read the log restores what it holds, once.
TEST_F(pool_factory_test, a_pool_file_read_under_another_name_whose_log_is_kept_unread_stays_with_its_log)
{
    {
        const auto factory = start();
        const auto pool = lending_pool(*factory, files("t", 8)); // t0 and t1 lent, written whole
        pool->fileAvailableAck({"s7", "a", "f", "SUCCESS"});     // and given back, on to its log
        settle();
        factory->reset();
        gateway->take();
        delivery->take();
    }
    const std::string renamed = "UsedFdPersistDir/appB_7.data";
    const std::string log = change_log::folder() + renamed + ".log";
    std::filesystem::rename(csw::base::reliable_data_storage::path_of(pool_file),
                            csw::base::reliable_data_storage::path_of(renamed));
    std::filesystem::rename(change_log::folder() + pool_file + ".log", log);
    const std::string file_before = stored(renamed);
    const std::string log_before = read_file(log);
    csw::base::file::set_open_fault(VKOSAL_EMFILE, {"appB_7.data.log"});
    auto factory = start();
    csw::base::file::set_open_fault(0);
    ASSERT_TRUE(csw::base::reliable_data_storage::get_instance().is_held(renamed));
    factory->reset();
    factory.reset();
    settle();
    gateway->take();
    EXPECT_EQ(stored(renamed), file_before) << "the held pool file was removed";
    EXPECT_EQ(read_file(log), log_before);
    EXPECT_TRUE(stored(pool_file).empty()) << "a later start would restore the pool twice";

    csw::base::reliable_data_storage::get_instance().end_holds(); // a later life
    factory = start();
    EXPECT_THAT(gateway->take(), ElementsAre("cleanupRequest appA 7 s7 []", "restartActionComplete appA"))
        << "the pair that the log gave back is told as lent";
    factory->reset();
    gateway->take();
    EXPECT_TRUE(stored(renamed).empty()) << "read whole, it goes";
    EXPECT_FALSE(std::filesystem::exists(log));
}

// Its own pool file kept, unread for a passing cause, the pool writes nothing under that name in this life: neither a
// stop before the restart's actions nor the actions store there what it read under another name.
TEST_F(pool_factory_test, a_pool_file_read_under_another_name_leaves_its_own_kept_file_unwritten)
{
    const std::string own = csw::base::reliable_data_storage::path_of(pool_file);
    for (const bool actions : {false, true}) {
        SCOPED_TRACE(actions ? "the actions run" : "stopped before the actions");
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("UsedFdPersistDir"));
        std::filesystem::remove_all(change_log::folder());
        run_before_restart();
        std::filesystem::copy_file(own, csw::base::reliable_data_storage::path_of("UsedFdPersistDir/appB_7.data"));
        write_file(own, "kept as it is");
        csw::base::file::set_read_fault(VKOSAL_EIO, {"appB_7.data", "appB_7.data.log"});
        auto factory = started_unrun();
        csw::base::file::set_read_fault(0);
        if (actions)
            settle();
        factory->reset();
        factory.reset();
        settle();
        gateway->take();
        EXPECT_EQ(read_file(own), "kept as it is");
    }
}

// A start that numbers the services anew finds the log of a service that waits for its description cut short: the
// gateway hears of the pairs lost once the service is described, under the handle that it holds then, before the
// cleanup that lets the app delete their files. Until then the pool file stays as read, so that a kill keeps the tell.
TEST_F(pool_factory_test, pairs_lost_of_a_service_awaiting_its_description_are_told_once_it_is_described)
{
    struct description
    {
        const char* at_7; ///< the service that handle 7 is given; "s7" holds 9 where it is another
        lines told;
    };
    for (const auto& [at_7, told] :
         {description{"s7",
                      {"lentPairsLost appA 7 [1]", "cleanupRequest appA 7 s7 [t0 t1 t2 t3 t4 t5]",
                       "tempFileRequest appA 7 s7 0 [t0 t1 t2 t3 t4 t5]"}},
          description{"s8",
                      {"lentPairsLost appA 9 [1]", "lentPairLetGo appA 9 f 1 t1", "lentPairLetGo appA 9 f 1 t3",
                       "lentPairLetGo appA 9 f 1 t5"}}}) {
        SCOPED_TRACE(at_7);
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("UsedFdPersistDir"));
        std::filesystem::remove_all(change_log::folder());
        discovery->database = database;
        ASSERT_NO_FATAL_FAILURE(leave_a_pool_with_a_cut_log());
        const std::string as_read = stored(pool_file);
        const auto rebuilt = std::make_shared<sd_serviceDescriptionDatabase>();
        discovery->database = rebuilt;
        gateway->stored_ids = {{7, "s7"}};
        const auto factory = start({corruptionDetectionEnum::service_discovery_corrupt});
        EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete appA"));
        EXPECT_EQ(stored(pool_file), as_read);

        for (const auto& [handle, id] : {std::pair{7, at_7}, std::pair{9, "s7"}}) {
            sd_serviceDescription service;
            service._serviceId = id;
            rebuilt->getServiceMapRef().putServiceDescription(handle, service);
        }
        const auto pool = factory->getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        pool->registerWithSessionScheduler(7);
        settle();
        EXPECT_EQ(gateway->take(), told);
        EXPECT_NE(stored(pool_file), as_read) << "told, the pool is written whole, or goes with its pairs";
        factory->reset();
        gateway->take();
        gateway->stored_ids.clear();
    }
}

// What the restore has to tell of a service that waits for its description stays in its pool file until it is told: a
// change that writes the pool whole meanwhile keeps it there, so that a kill before the description leaves it for the
// next start, which tells it once the service is described.
TEST_F(pool_factory_test, what_the_restore_holds_for_an_awaited_service_outlives_a_whole_write_and_a_kill)
{
    struct held_tell
    {
        const char* name;
        std::function<void()> leave;
        lines cancelled; ///< the sources whose cancels write the pool whole
        lines told;
    };
    lines let_go; // as the restore of a pool grown past its bound tells them
    for (std::uint32_t element = 3; element <= 8; ++element)
        let_go.push_back("lentPairLetGo appA 7 f " + std::to_string(element) + " u" + std::to_string(2 * element - 1));
    for (const auto& [name, leave, cancelled, told] :
         {held_tell{"pairs lost", [&] { leave_a_pool_with_a_cut_log(); }, {"a"}, {"lentPairsLost appA 7 [1]"}},
          held_tell{"pairs lost, every pair given back since",
                    [&] { leave_a_pool_with_a_cut_log(); },
                    {"a", "b", "c"},
                    {"lentPairsLost appA 7 [1]"}},
          held_tell{"pairs left out", [&] { leave_a_pool_grown_past_its_bound(8); }, {"a1"}, let_go}}) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("UsedFdPersistDir"));
        std::filesystem::remove_all(change_log::folder());
        discovery->database = database;
        ASSERT_NO_FATAL_FAILURE(leave());
        const auto rebuilt = std::make_shared<sd_serviceDescriptionDatabase>();
        discovery->database = rebuilt;
        gateway->stored_ids = {{7, "s7"}};
        {
            const auto factory = start({corruptionDetectionEnum::service_discovery_corrupt});
            const std::string as_read = stored(pool_file);
            for (const std::string& source : cancelled)
                factory->getFileDescPoolMgr("appA")->cancelCapture(7, source);
            settle();
            ASSERT_NE(stored(pool_file), as_read) << "the cancels write the pool whole";
            factory->reset(); // killed: nothing more is written
        }
        EXPECT_THAT(gateway->take(), Not(Contains(HasSubstr("lentPair"))));
        const auto factory = start({corruptionDetectionEnum::service_discovery_corrupt});
        EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete appA"));
        expect_first(told_once_7_is_described(*factory, *rebuilt), told);
        factory->reset();
        gateway->take();
    }
    gateway->stored_ids.clear();
}

// A change that an early request posted as the pool was made comes after its restore but before its restart's
// actions: the whole write that it makes keeps what the restore has to tell, so that a kill before the service is
// described leaves the tell to the next start.
TEST_F(pool_factory_test, a_whole_write_before_the_restart_actions_keeps_what_the_restore_has_to_tell)
{
    ASSERT_NO_FATAL_FAILURE(leave_a_pool_with_a_cut_log());
    const auto rebuilt = descriptions_awaiting_7();
    {
        auto factory = std::make_unique<FileDescPoolMgrFactoryImpl>(&manager, loop, &reports);
        factory->init();
        factory->setFdgwFdpmCallback(gateway);
        factory->getFileDescPoolMgr("appA")->cancelCapture(7, "a"); // runs before the actions that the start posts
        const std::string as_read = stored(pool_file);
        factory->start({corruptionDetectionEnum::service_discovery_corrupt});
        settle();
        ASSERT_NE(stored(pool_file), as_read) << "the cancel writes the pool whole";
        EXPECT_THAT(gateway->take(), Not(Contains(HasSubstr("lentPair"))));
        factory->reset(); // killed: nothing more is written
    }
    expect_pair_1_told_lost_once_7_is_described(*rebuilt);
}

// A change to a restored pool before its restart's actions run is stored by a stop, or the app's leaving, that comes
// before them, with what the restore has to tell: the next start knows the cancel, and still tells the pair lost.
TEST_F(pool_factory_test, a_change_before_the_restart_actions_is_kept_by_a_stop_before_them)
{
    for (const bool leaves : {false, true}) {
        SCOPED_TRACE(leaves ? "the app leaves" : "the factory stops");
        ASSERT_NO_FATAL_FAILURE(leave_a_pool_with_a_cut_log_anew());
        const auto rebuilt = descriptions_awaiting_7();
        {
            auto factory = std::make_unique<FileDescPoolMgrFactoryImpl>(&manager, loop, &reports);
            factory->init();
            factory->setFdgwFdpmCallback(gateway);
            factory->getFileDescPoolMgr("appA")->cancelCapture(7, "a");
            factory->start({corruptionDetectionEnum::service_discovery_corrupt});
            ASSERT_TRUE(loop->run_one()); // the cancel, and not the actions after it
            if (leaves)
                factory->dropFileDescPoolMgr("appA")->closeWork();
            factory->reset();
        }
        settle();
        gateway->take();
        const auto factory = start({corruptionDetectionEnum::service_discovery_corrupt});
        EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete appA"));
        EXPECT_THAT(told_once_7_is_described(*factory, *rebuilt),
                    ElementsAre("lentPairsLost appA 7 [1]", "cleanupRequest appA 7 s7 [t2 t3 t4 t5]",
                                "tempFileRequest appA 7 s7 0 [t2 t3 t4 t5]"));
        factory->reset();
        gateway->take();
    }
    gateway->stored_ids.clear();
}

// A whole write whose log cannot begin again leaves what the restore holds for an awaited service out of both, where
// a kill would lose it: one line says so, and the next change, the disk well again, writes the pool whole with it.
TEST_F(pool_factory_test, a_whole_write_whose_log_cannot_begin_says_that_what_the_restore_holds_is_unstored)
{
    ASSERT_NO_FATAL_FAILURE(leave_a_pool_with_a_cut_log());
    const auto rebuilt = descriptions_awaiting_7();
    {
        const auto factory = start({corruptionDetectionEnum::service_discovery_corrupt});
        const auto pool = factory->getFileDescPoolMgr("appA");
        const capturing_log log(log_tag::ozu_fdpm, csw::logging::level::error);
        csw::base::file::set_rename_fault(VKOSAL_EROFS, {".log.new"});
        pool->cancelCapture(7, "a");
        settle();
        csw::base::file::set_rename_fault(0);
        EXPECT_EQ(log.count("could not take what the restore has to tell of its service once it is described"), 1U);
        pool->cancelCapture(7, "b");
        settle();
        factory->reset(); // killed: nothing more is written
    }
    gateway->take();
    expect_pair_1_told_lost_once_7_is_described(*rebuilt);
}

// Told once its service is described, what the restore held is told no more: a pool written whole while it was held,
// and only logged to since, does not tell it again at the next start, where it would count the pair lent after the
// tell among the pairs lost; nor where the whole writes fail from the tell on, and the lend goes to the log alone.
TEST_F(pool_factory_test, what_the_restore_held_is_told_once_also_after_a_whole_write_while_it_was_held)
{
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "the whole writes fail" : "the whole writes succeed");
        ASSERT_NO_FATAL_FAILURE(leave_a_pool_with_a_cut_log_anew());
        const auto rebuilt = descriptions_awaiting_7();
        {
            const auto factory = start({corruptionDetectionEnum::service_discovery_corrupt});
            const std::string as_read = stored(pool_file);
            factory->getFileDescPoolMgr("appA")->cancelCapture(7, "a");
            settle();
            ASSERT_NE(stored(pool_file), as_read) << "the cancel writes the pool whole";
            gateway->take();
            if (failing)
                csw::base::file::set_rename_fault(VKOSAL_EROFS);
            expect_first(told_once_7_is_described(*factory, *rebuilt), {"lentPairsLost appA 7 [1]"});
            const auto pool = factory->getFileDescPoolMgr("appA");
            pool->requestTempFilesResponse({"s7", {}, {{"t2", 32}, {"t3", 33}, {"t4", 34}, {"t5", 35}}});
            pool->requestTempFilesResponse({"s7", files("u", 2), {}});
            settle();
            pool->getFreeFileDescPairReq(pair_request(7, 5, "x"));
            settle();
            gateway->take();
            factory->reset(); // killed: nothing more is written
            csw::base::file::set_rename_fault(0);
        }
        const auto factory = start();
        EXPECT_THAT(gateway->take(), ElementsAre("cleanupRequest appA 7 s7 [t2 t3 t4 t5 u0 u1]",
                                                 "tempFileRequest appA 7 s7 0 [t2 t3 t4 t5 u0 u1]"));
        factory->reset();
        gateway->take();
    }
    gateway->stored_ids.clear();
}

// Numbered anew, the service of a damaged pool is described only under another handle, the stored one naming nothing:
// found by its kept id, it hears of the pairs lost under its new handle as soon as the app captures there, and of the
// stored pairs, which no request can name, as let go of; their pool file goes. The pair lent there since is no pair
// lost, and nothing is told again once the stored handle is given to another service.
TEST_F(pool_factory_test, pairs_lost_of_a_service_described_only_under_a_new_handle_are_told_under_it)
{
    ASSERT_NO_FATAL_FAILURE(leave_a_pool_with_a_cut_log());
    const auto [factory, rebuilt] = start_describing_7_under_9();
    const auto pool = factory->getFileDescPoolMgr("appA");
    pool->setFdmFdpmCallback(delivery);
    pool->registerWithSessionScheduler(9);
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("lentPairsLost appA 9 [1]", "lentPairLetGo appA 9 f 1 t1",
                                             "lentPairLetGo appA 9 f 1 t3", "lentPairLetGo appA 9 f 1 t5"));
    EXPECT_EQ(gateway->calls_of_pairs_let_go, 1u) << "the pairs let go of together are told in one call";
    EXPECT_TRUE(stored(pool_file).empty());
    pool->requestTempFilesResponse({"s7", files("u", 2), {}});
    settle();
    pool->getFreeFileDescPairReq(pair_request(9, 5, "x"));
    settle();
    ASSERT_THAT(delivery->take(), ElementsAre("5 u0/100 u1/101 0"));
    gateway->take();

    describe(*rebuilt, 7, "s8");
    pool->registerWithSessionScheduler(7);
    settle();
    EXPECT_THAT(gateway->take(), Not(Contains(HasSubstr("lentPair"))));
    factory->reset();
    gateway->stored_ids.clear();
}

// The restart asks an application that is away; once it registers again, the gateway has the pool ask again, and the
// request still waits for its answer, under the timer of the first. Once answered, nothing is asked again.
TEST_F(pool_factory_test, an_application_back_before_it_answered_the_restart_is_asked_again)
{
    run_before_restart();
    const auto factory = start();
    gateway->take();
    const auto pool = factory->getFileDescPoolMgr("appA");
    clock.advance(30s);
    pool->askAgainAfterRestart();
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 0 [t0 t1]"));
    clock.advance(30s);
    EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete appA"))
        << "the restore waits no longer for a request asked again";
    clock.advance(30s);
    EXPECT_THAT(gateway->take(), ElementsAre("cancelPendingDownloadsForService appA 7 0"));
    factory->reset();

    run_before_restart();
    const auto again = start();
    gateway->take();
    const auto answered = again->getFileDescPoolMgr("appA");
    answered->setFdmFdpmCallback(delivery);
    answered->requestTempFilesResponse({"s7", {}, {{"t0", 30}, {"t1", 31}}});
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete appA"));
    answered->askAgainAfterRestart();
    settle();
    EXPECT_THAT(gateway->take(), IsEmpty());
}

// Asked again at the connection just before the restart's time runs out, the app has a full time from then to answer:
// the restore waits no longer than before, and only an app silent that long loses the service.
TEST_F(pool_factory_test, a_restart_request_asked_again_at_the_connection_is_timed_from_it)
{
    for (const bool answers : {false, true}) {
        SCOPED_TRACE(answers ? "answered late" : "never answered");
        const auto [factory, pool] = restart_with_the_app_pool();
        clock.advance(50s);
        pool->askAgainAfterRestart();
        settle();
        EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 0 [t0 t1]"));
        clock.advance(10s);
        EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete appA")) << "failed 10 s after it connected";
        clock.advance(45s);
        EXPECT_THAT(gateway->take(), IsEmpty());
        if (answers) {
            pool->requestTempFilesResponse({"s7", {}, {{"t0", 30}, {"t1", 31}}});
            settle();
        }
        clock.advance(15s);
        const std::vector<std::string> failed{"cancelPendingDownloadsForService appA 7 0"};
        EXPECT_EQ(gateway->take(), answers ? std::vector<std::string>{} : failed);
        factory->reset();
        gateway->take();
        closed.take();
    }
}

// An app that registers before the factory's start is not taken for one away since the restart: its time-out fails.
TEST_F(pool_factory_test, an_application_registered_before_the_start_is_not_away)
{
    run_before_restart();
    const auto factory = std::make_unique<FileDescPoolMgrFactoryImpl>(&manager, loop, &reports);
    factory->init();
    factory->setFdgwFdpmCallback(gateway);
    factory->getFileDescPoolMgr("appA")->askAgainAfterRestart();
    settle();
    factory->start({});
    settle();
    EXPECT_THAT(gateway->take(), Contains("tempFileRequest appA 7 s7 0 [t0 t1]"));
    clock.advance(60s);
    EXPECT_THAT(gateway->take(),
                ElementsAre("cancelPendingDownloadsForService appA 7 0", "restartActionComplete appA"));
}

// The restart's request and the same asked again when the app connects are both out, each timed from when it went:
// a pool that follows this one then gives up both answers, and takes its own.
TEST_F(pool_factory_test, a_restart_request_asked_again_is_handed_to_a_successor_as_two_with_their_own_deadlines)
{
    const auto [factory, pool] = restart_with_the_app_pool();
    clock.advance(30s);
    pool->askAgainAfterRestart();
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 0 [t0 t1]"));
    const RequestDeadlines out = pool->requestsOut();
    ASSERT_EQ(out.count(7), 1U);
    ASSERT_EQ(out.at(7).size(), 2U);
    EXPECT_EQ((out.at(7)[1] - out.at(7)[0]).seconds, 30);

    const auto later = std::make_shared<FileDescPoolMgrImpl>(&manager, loop, "appA", gateway);
    later->setFdmFdpmCallback(delivery);
    later->succeedsFormerPool(out);
    later->registerWithSessionScheduler(7);
    later->getFreeFileDescPairReq(pair_request(7, 2, "b"));
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre(testing::StartsWith("tempFileRequest appA 7 s7 10")));
    later->requestTempFilesResponse({"s7", {}, {{"t0", 30}, {"t1", 31}}});
    later->requestTempFilesResponse({"s7", {}, {{"t0", 40}, {"t1", 41}}});
    settle();
    EXPECT_THAT(delivery->take(), IsEmpty());
    later->requestTempFilesResponse({"s7", files("u", 4, 300), {}});
    settle();
    EXPECT_THAT(delivery->take(), ElementsAre(testing::HasSubstr("u0")));
    later->closeWork();
    settle();
}

// A restart's request asked again at the connection is answered up to a full time from that asking: once the time of
// its first asking has run out, or once it is given up after the restart completed, a successor is handed it with the
// deadline of its asking again, as that asking's own second answer.
TEST_F(pool_factory_test, a_restart_request_asked_again_is_awaited_as_long_as_its_asking_again)
{
    for (const bool given_up : {false, true}) {
        SCOPED_TRACE(given_up ? "given up" : "past its first time");
        const auto [factory, pool] = restart_two_services_with_the_app_pool();
        clock.advance(30s);
        pool->askAgainAfterRestart();
        settle();
        const csw::base::time_spec asked_again = pool->requestsOut().at(7).back();
        if (given_up) {
            pool->requestTempFilesResponse({"s8", {}, {{"v0", 50}, {"v1", 51}}}); // completes the restart
            pool->registerWithSessionScheduler(7);
            pool->deregisterFromSessionScheduler(7);
        } else {
            clock.advance(40s);
        }
        settle();
        EXPECT_EQ(pool->requestsOut().at(7), (std::vector<csw::base::time_spec>{asked_again, asked_again}));
        factory->reset();
        gateway->take();
        closed.take();
    }
}

// An app that comes and goes before it answers is asked again once; its second answer, of the used files alone, is
// no answer to a request for new files that waits meanwhile, whose own answer then serves the capture.
TEST_F(pool_factory_test, an_application_back_twice_is_asked_again_once_and_its_second_answer_answers_nothing_else)
{
    const auto [factory, pool] = restart_with_the_app_pool();
    pool->askAgainAfterRestart();
    pool->askAgainAfterRestart();
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 0 [t0 t1]"));

    pool->requestTempFilesResponse({"s7", {}, {{"t0", 30}, {"t1", 31}}});
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete appA"));
    pool->getFreeFileDescPairReq(pair_request(7, 2, "b"));
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre(testing::StartsWith("tempFileRequest appA 7 s7 ")));
    {
        const capturing_log errors(log_tag::ozu_fdpm, csw::logging::level::error);
        pool->requestTempFilesResponse({"s7", {}, {{"t0", 40}, {"t1", 41}}});
        settle();
        EXPECT_EQ(errors.count("leaves fewer than two free files"), 0U) << "taken as a failed attempt of the request";
    }
    pool->requestTempFilesResponse({"s7", files("u", 2), {}});
    settle();
    EXPECT_THAT(delivery->take(), ElementsAre(testing::HasSubstr("u0")));
}

// The restart asks an application that is away for the used files of services 7 and 8, and service 8's request is
// given up before the app comes back: with its last capture of the service, or with the end of the capture that the
// app started again. Back, the app is asked again for service 7 alone; the request given up still ends with its own
// answer, or with its time.
TEST_F(pool_factory_test, a_restart_request_given_up_is_not_asked_again_when_the_application_comes_back)
{
    for (const bool capture_ended : {false, true}) {
        SCOPED_TRACE(capture_ended ? "its capture ended" : "its last source cancelled");
        const auto [factory, pool] = restart_two_services_with_the_app_pool();
        if (capture_ended) {
            pool->registerWithSessionScheduler(8);
            pool->deregisterFromSessionScheduler(8);
        } else {
            pool->cancelCapture(8, "b"); // of no pair: service 8 keeps the pair of "a"
        }
        settle();
        pool->askAgainAfterRestart();
        settle();
        EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 0 [t0 t1]"));
        pool->requestTempFilesResponse({"s7", {}, {{"t0", 30}, {"t1", 31}}});
        settle();
        EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete appA"));
        factory->reset();
        gateway->take();
        closed.take();
    }
}

// The app back after a restart is asked again and answers the restart; a capture's request is then given up with the
// capture, and the next capture asks anew. The restart's second answer, of its used files, is dropped as what it is: it
// takes the given-up request's place from none, so that the given-up request's own answer, whose files the app may
// delete, is not lent to the next capture, which its own answer serves.
TEST_F(pool_factory_test, the_restarts_second_answer_takes_no_place_of_a_request_given_up_since)
{
    const auto [factory, pool] = restart_answered_and_capture_of_b_asking();
    pool->cancelCapture(7, "b");
    settle();
    pool->getFreeFileDescPairReq(pair_request(7, 3, "c"));
    settle();
    ASSERT_THAT(gateway->take(), Contains("tempFileRequest appA 7 s7 10 []"));
    {
        const capturing_log lines(log_tag::ozu_fdpm, csw::logging::level::info);
        pool->requestTempFilesResponse({"s7", {}, {{"t0", 40}, {"t1", 41}}});
        settle();
        EXPECT_EQ(lines.count("answers the restart's request again"), 1U);
    }
    pool->requestTempFilesResponse({"s7", files("u", 2), {}}); // the given-up request's
    pool->requestTempFilesResponse({"s7", files("w", 2, 300), {}});
    settle();
    EXPECT_THAT(delivery->take(), ElementsAre(HasSubstr("3 w0")));
}

// The same where the app got only the request asked again and so answered the restart once: the given-up request's
// answer, of used files alone, cannot be told from the restart's second and is taken for it. Its next answer, to the
// new capture's request, is then taken for the given-up one's and given up, never lent; the new capture's request
// asks again when its time runs out, at no cost, and that answer serves the capture.
TEST_F(pool_factory_test, an_answer_of_used_files_after_the_restarts_only_answer_lends_nothing_of_a_request_given_up)
{
    const auto [factory, pool] = restart_answered_and_capture_of_b_asking();
    pool->cancelCapture(7, "b");
    pool->getFreeFileDescPairReq(pair_request(7, 3, "c"));
    settle();
    ASSERT_THAT(gateway->take(), Contains("tempFileRequest appA 7 s7 10 []"));
    closed.take();
    pool->requestTempFilesResponse({"s7", {}, {{"t0", 40}, {"t1", 41}}}); // the given-up request's
    pool->requestTempFilesResponse({"s7", files("w", 2, 300), {}});       // the new capture's
    settle();
    EXPECT_THAT(delivery->take(), IsEmpty());
    EXPECT_THAT(closed.take(), testing::IsSupersetOf({300, 301}));
    clock.advance(60s);
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    pool->requestTempFilesResponse({"s7", files("x", 2, 400), {}});
    settle();
    EXPECT_THAT(delivery->take(), ElementsAre("3 x0/400 x1/401 0"));
}

struct second_answer
{
    const char* name;
    std::vector<FileUriDescPair> brings;
    /// The answer of the request for new files, where the second did not serve it.
    std::vector<FileUriDescPair> then;
    friend void PrintTo(const second_answer& shown, std::ostream* out) { *out << shown.name; }
};

class asked_again_test : public pool_factory_test, public testing::WithParamInterface<second_answer>
{};

// The app back after a restart is asked again, answers the restart with its used files, and then once more with free
// files or with nothing: whatever it brings, that answer ends the asking again. A later request for new files that
// the app answers with its used files alone, having none to give, is a failed attempt asked again for the capture
// that waits when its time runs out, not the answer asked again, which would leave the request to time out, fail the
// service and refuse the capture.
TEST_P(asked_again_test, the_answer_after_the_first_ends_the_asking_again_whatever_it_brings)
{
    const auto [factory, pool] = restart_answered_and_capture_of_b_asking();
    pool->requestTempFilesResponse({"s7", GetParam().brings, {}});
    if (!GetParam().then.empty())
        pool->requestTempFilesResponse({"s7", GetParam().then, {}});
    settle();
    ASSERT_THAT(delivery->take(), ElementsAre(HasSubstr(" 0"))) << "the capture of b is served";
    ASSERT_THAT(gateway->take(), Contains("tempFileRequest appA 7 s7 10 []")) << "the pool asks for the next files";

    pool->getFreeFileDescPairReq(pair_request(7, 3, "c"));
    pool->requestTempFilesResponse({"s7", {}, {{"t0", 40}, {"t1", 41}}});
    settle();
    clock.advance(60s);
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    EXPECT_THAT(delivery->take(), IsEmpty()) << "the capture of c still waits";
}

INSTANTIATE_TEST_SUITE_P(pools, asked_again_test,
                         testing::Values(second_answer{"free_files", files("w", 2, 200), {}},
                                         second_answer{"nothing", {}, files("u", 2, 300)}),
                         [](const testing::TestParamInfo<second_answer>& param) {
                             return std::string(param.param.name);
                         });

// The restart asks for the used files of two services, and the app, back before it answered, may be asked again for
// both. The first answer of each service ends its request, whichever service answers first: the other's first
// answer is neither a failed attempt for too few free files nor taken for its second, which would leave its request
// to time out and fail the service.
TEST_F(pool_factory_test, each_service_asked_for_its_used_files_after_a_restart_ends_its_request_with_its_first_answer)
{
    for (const bool asked_again : {false, true}) {
        SCOPED_TRACE(asked_again ? "asked again" : "asked once");
        const auto [factory, pool] = restart_two_services_with_the_app_pool();
        if (asked_again) {
            pool->askAgainAfterRestart();
            settle();
            EXPECT_THAT(gateway->take(),
                        ElementsAre("tempFileRequest appA 7 s7 0 [t0 t1]", "tempFileRequest appA 8 s8 0 [v0 v1]"));
        }
        {
            const capturing_log errors(log_tag::ozu_fdpm, csw::logging::level::error);
            pool->requestTempFilesResponse({"s7", {}, {{"t0", 30}, {"t1", 31}}});
            pool->requestTempFilesResponse({"s8", {}, {{"v0", 40}, {"v1", 41}}});
            settle();
            EXPECT_EQ(errors.count("leaves fewer than two free files"), 0U);
        }
        EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete appA"));
        clock.advance(60s);
        EXPECT_THAT(gateway->take(), IsEmpty()) << "a service answered is not failed when its request's time runs out";
        if (asked_again) {
            pool->requestTempFilesResponse({"s7", {}, {{"t0", 32}, {"t1", 33}}});
            pool->requestTempFilesResponse({"s8", {}, {{"v0", 42}, {"v1", 43}}});
            settle();
        }
        TempFilePair pair;
        pool->getUsedFileDescPair(8, "a", "f", pair);
        EXPECT_EQ(pair.undecodedTempFile.fileDescriptor, 40) << "the first answer's files are lent";
        factory->reset();
        gateway->take();
        closed.take();
    }
}

// A restart request given up with its capture after the restart's actions completed is no longer the restart's: a
// later request of the service that is answered with too few files waits for its time-out before it asks again.
TEST_F(pool_factory_test, a_restart_request_given_up_after_the_restart_completed_leaves_later_requests_as_any)
{
    run_two_services_before_restart();
    const auto factory = start();
    const auto pool = restored_pool(*factory);
    pool->cancelCapture(8, "a");
    settle();
    gateway->take();
    pool->getFreeFileDescPairReq(pair_request(8, 2, "b"));
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre(testing::StartsWith("tempFileRequest appA 8 s8 ")));
    pool->requestTempFilesResponse({"s8", files("w", 1, 300), {}});
    settle();
    EXPECT_THAT(gateway->take(), IsEmpty()) << "asked again at once";
    clock.advance(60s);
    EXPECT_THAT(gateway->take(), ElementsAre(testing::StartsWith("tempFileRequest appA 8 s8 ")))
        << "the request's time-out asks again";
}

// The restart's request of service 8 is still out when service 7's answer completes the restart's actions, and is
// given up with its capture: its late answer, of the used files it asked for, answers it, not the request that a new
// capture makes meanwhile, which it would leave with a failed attempt for too few free files. Asked again, as the app
// came back before it answered, the request is answered twice, and neither answer is the new request's. Asked again
// just before its first time runs out, it awaits those answers for a full time from the connection.
TEST_F(pool_factory_test, a_restart_request_given_up_after_the_restart_completed_is_answered_by_its_own_answer)
{
    const struct
    {
        const char* name;
        bool asked_again;
        std::chrono::seconds connected_at; ///< and, as long after its first time, the new capture asks
    } cases[] = {{"asked once", false, 0s}, {"asked again", true, 0s}, {"asked again late", true, 50s}};
    for (const auto& [name, asked_again, connected_at] : cases) {
        SCOPED_TRACE(name);
        run_two_services_before_restart();
        const auto factory = start();
        const auto pool = factory->getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        clock.advance(connected_at);
        if (asked_again)
            pool->askAgainAfterRestart();
        pool->requestTempFilesResponse({"s7", {}, {{"t0", 30}, {"t1", 31}}});
        settle();
        pool->cancelCapture(8, "a");
        settle();
        clock.advance(connected_at == 0s ? 0s : 60s - connected_at + 5s);
        gateway->take();
        pool->getFreeFileDescPairReq(pair_request(8, 2, "b"));
        settle();
        EXPECT_THAT(gateway->take(), ElementsAre(testing::StartsWith("tempFileRequest appA 8 s8 ")));
        {
            const capturing_log errors(log_tag::ozu_fdpm, csw::logging::level::error);
            for (int answer = 0; answer != (asked_again ? 2 : 1); ++answer)
                pool->requestTempFilesResponse({"s8", {}, {{"v0", 40}, {"v1", 41}}});
            settle();
            EXPECT_EQ(errors.count("leaves fewer than two free files"), 0U)
                << "taken as a failed attempt of the request";
        }
        pool->requestTempFilesResponse({"s8", files("w", 2, 300), {}});
        settle();
        EXPECT_THAT(delivery->take(), Contains(HasSubstr("w0")));
        factory->reset();
        gateway->take();
        closed.take();
    }
}

// The restart's request of service 8 is given up with its capture before the restart's actions complete, and a new
// capture of the service asks for a pair meanwhile: the restart's answer ends the restart's request, and the new
// capture's files are asked for once, by a request whose own answer serves it. Given up, with no capture after it,
// and never answered, the restart's request still ends at its time-out, failing nothing, so that the restart
// completes.
TEST_F(pool_factory_test, a_restart_request_given_up_before_the_restart_completed_is_answered_before_a_new_capture)
{
    const auto requests_of_8 = [](const std::vector<std::string>& calls) {
        return std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
            return call.rfind("tempFileRequest appA 8 s8 10", 0) == 0;
        });
    };
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "never answered");
        run_two_services_before_restart();
        const auto factory = start();
        const auto pool = factory->getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        pool->cancelCapture(8, "a");
        if (answered)
            pool->getFreeFileDescPairReq(pair_request(8, 2, "b"));
        settle();
        std::vector<std::string> calls = gateway->take();
        if (answered) {
            pool->requestTempFilesResponse({"s7", {}, {{"t0", 30}, {"t1", 31}}});
            pool->requestTempFilesResponse({"s8", {}, {{"v0", 40}, {"v1", 41}}});
            settle();
            const auto more = gateway->take();
            calls.insert(calls.end(), more.begin(), more.end());
            EXPECT_EQ(requests_of_8(calls), 1) << testing::PrintToString(calls);
            pool->requestTempFilesResponse({"s8", files("w", 2, 300), {}});
            settle();
            EXPECT_THAT(delivery->take(), ElementsAre(HasSubstr("2 w0")));
        } else {
            clock.advance(60s);
            const auto more = gateway->take();
            EXPECT_THAT(more, Not(Contains("cancelPendingDownloadsForService appA 8 0")));
            EXPECT_THAT(more, Contains("restartActionComplete appA"));
        }
        factory->reset();
        gateway->take();
        delivery->take();
        closed.take();
    }
}

// Service 8 is known by its id alone at the start, and is described only after service 7's answer completed the
// restart's actions: its used files are asked for then, and its answer neither completes the restart again nor, where
// its capture was given up meanwhile, answers the request of a new capture.
TEST_F(pool_factory_test, a_service_described_after_the_restart_completed_leaves_it_complete)
{
    for (const bool given_up : {false, true}) {
        SCOPED_TRACE(given_up ? "given up" : "answered");
        run_two_services_before_restart();
        const auto rebuilt = descriptions_of_7_alone();
        const auto factory = start({corruptionDetectionEnum::service_discovery_corrupt});
        const auto pool = restored_pool(*factory);
        EXPECT_THAT(gateway->take(), Contains("restartActionComplete appA"));

        describe(*rebuilt, 8, "s8");
        pool->getFreeFileDescPairReq(pair_request(8, 2, "a"));
        settle();
        EXPECT_THAT(gateway->take(),
                    ElementsAre("cleanupRequest appA 8 s8 [v0 v1]", "tempFileRequest appA 8 s8 0 [v0 v1]"));
        if (given_up) {
            pool->cancelCapture(8, "a");
            pool->getFreeFileDescPairReq(pair_request(8, 3, "b"));
            settle();
            EXPECT_THAT(gateway->take(), Contains(testing::StartsWith("tempFileRequest appA 8 s8 10")));
        }
        pool->requestTempFilesResponse({"s8", {}, {{"v0", 40}, {"v1", 41}}});
        settle();
        if (given_up)
            EXPECT_THAT(gateway->take(), IsEmpty()) << "the given-up request's answer is taken for the new one's";
        else
            EXPECT_THAT(gateway->take(), ElementsAre(testing::StartsWith("tempFileRequest appA 8 s8 10")))
                << "the restart completes once";
        pool->requestTempFilesResponse({"s8", files("w", 2, 300), {}});
        settle();
        EXPECT_THAT(delivery->take(), ElementsAre(HasSubstr(given_up ? "3 w0" : "2 v0/40 v1/41")));
        factory->reset();
        gateway->take();
        gateway->stored_ids.clear();
        discovery->database = database;
        closed.take();
    }
}

// The restart's request of a service described after the restart is counted out before it goes, as any request: an
// app that goes while the call waits for the gateway hands it to its next pool, which takes no answer to it for its
// own.
TEST_F(pool_factory_test, a_restart_request_of_a_service_described_later_is_counted_out_before_it_goes)
{
    run_two_services_before_restart();
    const auto rebuilt = descriptions_of_7_alone();
    const auto factory = start({corruptionDetectionEnum::service_discovery_corrupt});
    const auto pool = restored_pool(*factory);
    gateway->take();
    std::vector<std::size_t> out_as_it_goes;
    gateway->on_request = [&](std::uint32_t service) {
        const RequestDeadlines out = pool->requestsOut();
        out_as_it_goes.push_back(out.count(service) == 0 ? 0 : out.at(service).size());
    };
    describe(*rebuilt, 8, "s8");
    pool->getFreeFileDescPairReq(pair_request(8, 2, "a"));
    settle();
    gateway->on_request = nullptr;
    EXPECT_THAT(gateway->take(), Contains("tempFileRequest appA 8 s8 0 [v0 v1]"));
    EXPECT_THAT(out_as_it_goes, ElementsAre(1U));
    factory->reset();
    gateway->take();
    gateway->stored_ids.clear();
    discovery->database = database;
    closed.take();
}

// The restart's requests time out while the application has not connected since: the restart's actions complete, and
// nothing of the application's is given up, not even past the count of failed attempts that would give up the whole
// application. When it connects, later, it is asked for the files still in use, with a time of its own from then; left
// unanswered once connected, the request fails its service as for any application.
TEST_F(pool_factory_test, a_restart_request_that_times_out_still_completes_the_restart_actions)
{
    params.setfailedContentURIRequestAttempts(2);
    const auto [factory, pool] = restart_timed_out_while_the_app_is_away();
    EXPECT_FALSE(pool->restartActionsPending());
    // A capture's request for new files, sent while the application is away, fails nothing either: timed out after
    // the application connected, it is asked again.
    pool->getFreeFileDescPairReq(pair_request(9, 5, "c"));
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 9 s9 10 []"));

    clock.advance(30s);
    pool->askAgainAfterRestart();
    settle();
    // The request for new files, which could not reach the application, goes again at the connection too.
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 0 [t0 t1]",
                                             "tempFileRequest appA 8 s8 0 [v0 v1]", "tempFileRequest appA 9 s9 10 []"));
    clock.advance(30s);
    EXPECT_THAT(gateway->take(), IsEmpty()) << "asked at the connection, not again at its first time-out";
    pool->requestTempFilesResponse({"s9", files("w", 4, 300), {}});
    settle();
    EXPECT_THAT(delivery->take(), ElementsAre("5 w0/300 w1/301 0"));
    pool->requestTempFilesResponse({"s8", {}, {{"v0", 30}, {"v1", 31}}});
    clock.advance(29s);
    EXPECT_THAT(gateway->take(), IsEmpty()) << "timed from the connection";
    clock.advance(1s);
    EXPECT_THAT(gateway->take(), ElementsAre("cancelPendingDownloadsForService appA 7 0"));
}

// The application connected after the restart and left again, retained: a capture's request for new files that times
// out meanwhile fails nothing, and goes again when the application comes back.
TEST_F(pool_factory_test, a_request_that_times_out_while_a_retained_application_is_away_fails_nothing)
{
    auto restart = restart_connected_and_answered();
    restart.pool->applicationLeft();
    restart.pool->getFreeFileDescPairReq(pair_request(7, 2, "b"));
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    clock.advance(60s);
    EXPECT_THAT(gateway->take(), IsEmpty()) << "the application could not answer";
    restart.pool->askAgainAfterRestart();
    settle();
    // As at a connection after the restart: the files in use first, then what waits for new ones.
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 0 [t0 t1]"));
    restart.pool->requestTempFilesResponse({"s7", {}, {{"t0", 30}, {"t1", 31}}});
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    restart.pool->requestTempFilesResponse({"s7", files("w", 4, 300), {}});
    settle();
    EXPECT_THAT(delivery->take(), ElementsAre("2 w0/300 w1/301 0"));
}

// An application that connects and leaves again before the pool hears of the connection is still away for it: a request
// that times out then fails nothing.
TEST_F(pool_factory_test, an_application_that_leaves_before_its_connection_is_heard_stays_away)
{
    auto restart = restart_connected_and_answered();
    for (int round = 0; round < 2; ++round) {
        restart.pool->askAgainAfterRestart();
        restart.pool->applicationLeft();
        settle();
        gateway->take();
    }
    restart.pool->getFreeFileDescPairReq(pair_request(7, 2, "b"));
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    clock.advance(60s);
    EXPECT_THAT(gateway->take(), IsEmpty()) << "the application could not answer";
}

// An application that leaves while the pool asks it again for the restart's requests, as the first goes, is not asked
// for the others then, where they would be lost: its next connection asks for them.
TEST_F(pool_factory_test, an_application_that_leaves_while_asked_again_is_asked_for_the_rest_at_its_return)
{
    const auto [factory, pool] = restart_two_services_with_the_app_pool();
    gateway->on_request = [&](std::uint32_t) {
        gateway->on_request = {};
        pool->applicationLeft();
    };
    pool->askAgainAfterRestart();
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 0 [t0 t1]"));
    pool->askAgainAfterRestart();
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 8 s8 0 [v0 v1]"));
    factory->reset();
    gateway->take();
}

// An application that leaves while the pool asks it again, its leave holding the gateway until the request gets there,
// was not registered as it was asked: its return asks again, and the request's time runs from that asking.
TEST_F(pool_factory_test, a_request_asked_again_of_an_application_that_had_just_left_is_asked_again_at_its_return)
{
    const auto [factory, pool] = restart_with_the_app_pool();
    clock.advance(10s);
    const auto leaving = pool;
    gateway->on_request = [&](std::uint32_t) {
        leaving->applicationLeft();
        gateway->registered = false;
        gateway->on_request = {}; // last: the call ends its own closure
    };
    pool->askAgainAfterRestart();
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 0 [t0 t1]"));
    clock.advance(10s);
    gateway->registered = true;
    pool->askAgainAfterRestart();
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 0 [t0 t1]")) << "asked again at its return";
    clock.advance(50s);
    EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete appA")) << "the restart waits no longer";
    clock.advance(10s);
    EXPECT_THAT(gateway->take(), ElementsAre("cancelPendingDownloadsForService appA 7 0"))
        << "failed a full time after its asking at the return";
    factory->reset();
    gateway->take();
}

// A capture's request for new files that the gateway sends while the application is away, the application
// connecting just after, before the pool reads whether it had: it could not reach the application, and goes again at
// the connection rather than failing its service at its time-out.
TEST_F(pool_factory_test, a_request_sent_while_away_as_the_application_connects_is_asked_again_at_the_connection)
{
    const auto [factory, pool] = restart_timed_out_while_the_app_is_away();
    const auto connecting = pool;
    gateway->registered = false;
    gateway->on_request = [&](std::uint32_t) {
        connecting->askAgainAfterRestart();
        gateway->on_request = [&](std::uint32_t) { gateway->registered = true; }; // last: it ends its own closure
    };
    pool->getFreeFileDescPairReq(pair_request(9, 5, "c"));
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 9 s9 10 []", "tempFileRequest appA 7 s7 0 [t0 t1]",
                                             "tempFileRequest appA 8 s8 0 [v0 v1]", "tempFileRequest appA 9 s9 10 []"))
        << "asked again at the connection, not failed at the time-out of a request that could not reach it";
    factory->reset();
    gateway->take();
}

// A capture's request for new files that goes after the application connected, though before the pool hears of the
// connection, reaches it: it is not asked again at the connection.
TEST_F(pool_factory_test, a_request_sent_after_the_connection_is_not_asked_again_for_it)
{
    const auto [factory, pool] = restart_timed_out_while_the_app_is_away();
    pool->getFreeFileDescPairReq(pair_request(9, 5, "c"));
    pool->askAgainAfterRestart();
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 9 s9 10 []", "tempFileRequest appA 7 s7 0 [t0 t1]",
                                             "tempFileRequest appA 8 s8 0 [v0 v1]"));
    factory->reset();
    gateway->take();
}

// The restart's request of service 7 times out while the application is away; service 8, described only later, has its
// request sent then, and it is still out when the application connects: each service is asked once at the connection,
// 7 anew with a time of its own, 8 again.
TEST_F(pool_factory_test, an_application_that_connects_is_asked_once_for_each_service_that_waits_for_it)
{
    run_two_services_before_restart();
    const auto rebuilt = descriptions_of_7_alone();
    const auto factory = start({corruptionDetectionEnum::service_discovery_corrupt});
    const auto pool = factory->getFileDescPoolMgr("appA");
    pool->setFdmFdpmCallback(delivery);
    gateway->take();
    clock.advance(30s);
    describe(*rebuilt, 8, "s8");
    pool->getFreeFileDescPairReq(pair_request(8, 2, "a"));
    settle();
    EXPECT_THAT(gateway->take(),
                ElementsAre("cleanupRequest appA 8 s8 [v0 v1]", "tempFileRequest appA 8 s8 0 [v0 v1]"));
    clock.advance(30s);
    EXPECT_THAT(gateway->take(), IsEmpty());
    pool->askAgainAfterRestart();
    settle();
    EXPECT_THAT(gateway->take(), testing::UnorderedElementsAre("tempFileRequest appA 7 s7 0 [t0 t1]",
                                                               "tempFileRequest appA 8 s8 0 [v0 v1]"));
    factory->reset();
    gateway->take();
    gateway->stored_ids.clear();
    discovery->database = database;
    closed.take();
}

TEST_F(pool_factory_test, pools_of_several_applications_and_services_are_restored_in_order_of_their_ids)
{
    const auto store = [](const std::string& name, const char* application, std::uint32_t service) {
        std::string data;
        csw::base::record_writer(data).text(application).u32(service).u64(0);
        csw::base::reliable_data_storage::get_instance().store("UsedFdPersistDir/" + name, data);
    };
    for (const char* application : {"zed", "appA"}) {
        for (const std::uint32_t service : {8U, 7U})
            store(std::string(application) + "_" + std::to_string(service) + ".data", application, service);
    }
    store("other name", "mid", 8); // the name does not matter
    store("more", "mid", 7);
    store("kept/sub_7.data", "sub", 7); // a folder is not looked into
    const auto factory = start();
    EXPECT_THAT(gateway->take(),
                ElementsAre("cleanupRequest appA 7 s7 []", "cleanupRequest appA 8 s8 []", "restartActionComplete appA",
                            "cleanupRequest mid 7 s7 []", "cleanupRequest mid 8 s8 []", "restartActionComplete mid",
                            "cleanupRequest zed 7 s7 []", "cleanupRequest zed 8 s8 []", "restartActionComplete zed"));
    EXPECT_THAT(files_below(csw::base::reliable_data_storage::path_of("UsedFdPersistDir")),
                ElementsAre("kept/sub_7.data"));
}

// Each pool file read is removed: nothing a link in the folder's place leads to is read, nor removed, out of the
// storage or in another of its folders.
TEST_F(pool_factory_test, a_link_in_the_pool_folders_place_has_nothing_removed_where_it_leads)
{
    const temp_directory outside;
    const std::string folder = csw::base::reliable_data_storage::path_of("UsedFdPersistDir");
    const std::string other = csw::base::reliable_data_storage::path_of("other");
    for (const std::string& target : {outside.root(), other}) {
        SCOPED_TRACE(target);
        write_file(target + "/photo.jpg", "the user's");
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
        std::filesystem::create_directory_symlink(target, folder);
        const auto factory = start();
        EXPECT_EQ(read_file(target + "/photo.jpg"), "the user's");
        EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete DUMMY_APP_INSTANCE_ID"));
        factory->reset();
    }
}

/// Breaks the stored pool file of appA in one way.
using damage = void (*)(const std::string& path, std::string& payload);

struct damaged_file
{
    const char* name;
    damage spoil;
    lines notices; ///< what the gateway hears at the start: the copies in the pairs lost go first
};

class damaged_pool_file_test : public pool_factory_test, public testing::WithParamInterface<damaged_file>
{};

TEST_P(damaged_pool_file_test, restores_nothing_and_the_start_goes_on)
{
    run_before_restart();
    const std::string path = csw::base::reliable_data_storage::path_of(pool_file);
    std::string payload = stored(pool_file);
    GetParam().spoil(path, payload);
    if (!payload.empty())
        csw::base::reliable_data_storage::get_instance().store(pool_file, payload);

    capturing_log log(log_tag::ozu_fdpm, csw::logging::level::error);
    const auto factory = start();
    EXPECT_EQ(log.count("The stored temporary file pool " + pool_file + " is damaged"), 1u)
        << "once, at the level of errors, naming the file";
    EXPECT_EQ(gateway->take(), GetParam().notices);
    EXPECT_FALSE(factory->getFileDescPoolMgr("appA")->hasUsedTempFiles());
    EXPECT_FALSE(path_exists(path));
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_INITIALIZED, COMPONENT_STARTED));
}

INSTANTIATE_TEST_SUITE_P(
    files, damaged_pool_file_test,
    testing::Values(
        damaged_file{"wrong_md5",
                     [](const std::string& path, std::string& payload) {
                         std::string content = read_file(path);
                         content.back() ^= 1;
                         write_file(path, content);
                         payload.clear();
                     },
                     {"lentPairsLost appA 7 []", "restartActionComplete appA"}},
        damaged_file{"cut_record",
                     [](const std::string&, std::string& payload) { payload.pop_back(); },
                     {"lentPairsLost appA 7 []", "cleanupRequest appA 7 s7 []", "restartActionComplete appA"}},
        damaged_file{"huge_count",
                     [](const std::string&, std::string& payload) { payload.replace(12, 8, std::string(8, '\xff')); },
                     {"lentPairsLost appA 7 []", "cleanupRequest appA 7 s7 []", "restartActionComplete appA"}},
        damaged_file{"application_only",
                     [](const std::string&, std::string& payload) { payload.resize(8); },
                     {"lentPairsLost appA 7 []", "restartActionComplete appA"}}),
    [](const testing::TestParamInfo<damaged_file>& test) { return std::string(test.param.name); });

TEST_F(pool_factory_test, without_keeping_files_across_restarts_the_start_leaves_the_pool_files_alone)
{
    run_before_restart();
    params.setEnableFDAcrossRestarts(false);
    const auto factory = start();
    EXPECT_THAT(gateway->take(), IsEmpty());
    EXPECT_FALSE(stored(pool_file).empty());
    EXPECT_FALSE(factory->getFileDescPoolMgr("appA")->hasUsedTempFiles());
}

/// A pool of one service asked for more than the 4 MiB that its stored file may take: `pairs` requests for pairs, of
/// files whose URIs have `name_length` bytes, the first for a source URI of `first_source_length` bytes. The pool
/// refuses `refused` of them, and the next start finds every pair that it lent.
struct overfull_pool
{
    const char* name;
    std::uint32_t pairs;
    std::size_t name_length;
    std::size_t first_source_length;
    std::size_t refused;
};

class overfull_pool_test : public pool_factory_test, public testing::WithParamInterface<overfull_pool>
{
protected:
    /// The URIs that a cleanup request after a restart names.
    static std::size_t uris_named(const std::string& notice)
    {
        const std::size_t list = notice.find('[');
        if (list == std::string::npos || notice.compare(list, 2, "[]") == 0)
            return 0;
        return static_cast<std::size_t>(
                   std::count(notice.begin() + static_cast<std::ptrdiff_t>(list), notice.end(), ' ')) +
               1;
    }
};

// A pair lent past the bound would be left out of the file, and so taken back at a restart from the download and
// from the application told of its copy: it is refused now, and every pair lent comes back.
TEST_P(overfull_pool_test, refuses_the_pairs_past_the_bound_once_in_a_line_and_restores_every_pair_lent)
{
    const overfull_pool& shape = GetParam();
    {
        const auto factory = start();
        const auto pool = factory->getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        std::vector<FileUriDescPair> free = files("t", 2 * shape.pairs);
        for (FileUriDescPair& file : free)
            file.fileUri.resize(shape.name_length, 'n');
        pool->registerWithSessionScheduler(7); // a pool takes files only for what the application captures
        pool->requestTempFilesResponse({"s7", free, {}});
        settle();
        capturing_log log(log_tag::ozu_fdpm, csw::logging::level::error);
        for (std::uint32_t pair = 0; pair < shape.pairs; ++pair) {
            std::string source = "source" + std::to_string(pair);
            if (pair == 0)
                source.resize(std::max(source.size(), shape.first_source_length), 's');
            pool->getFreeFileDescPairReq(pair_request(7, pair + 1, source));
            settle();
        }
        const lines answers = delivery->take();
        EXPECT_EQ(static_cast<std::size_t>(std::count_if(
                      answers.begin(), answers.end(),
                      [](const std::string& answer) { return answer.substr(answer.size() - 2) == " 3"; })),
                  shape.refused);
        EXPECT_EQ(log.count("has no room"), 1u);
        EXPECT_EQ(log.count("leaves out"), 0u);
        EXPECT_LE(stored(pool_file).size(), std::size_t{4} << 20);
        factory->reset();
    }
    gateway->take();

    capturing_log log(log_tag::ozu_fdpm, csw::logging::level::error);
    const auto factory = start();
    const lines notices = gateway->take();
    EXPECT_EQ(log.count("is damaged"), 0u);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.front().substr(0, 23), "cleanupRequest appA 7 s") << "no pair is let go";
    EXPECT_EQ(uris_named(notices.front()), 2 * (shape.pairs - shape.refused));
}

// A pair of the long names takes some 64 KiB, and so 63 fit; a pair for a source URI of 5 MiB does not fit at all.
// Of 160 pairs, those asked for after the pool file's log has outgrown the file are refused as well.
INSTANTIATE_TEST_SUITE_P(shapes, overfull_pool_test,
                         testing::Values(overfull_pool{"long_names", 80, 32'768, 0, 17},
                                         overfull_pool{"past_a_whole_write", 160, 32'768, 0, 97},
                                         overfull_pool{"one_long_record", 4, 10, std::size_t{5} << 20, 1}),
                         [](const testing::TestParamInfo<overfull_pool>& test) {
                             return std::string(test.param.name);
                         });

// Two services asked again at the connection: the restore is complete once, at the time of their first asking, and
// each service is failed once a full time has passed since the connection, unless its answer came meanwhile.
TEST_F(pool_factory_test, two_restart_requests_asked_again_complete_the_restore_once_and_fail_apart)
{
    const auto [factory, pool] = restart_two_services_with_the_app_pool();
    clock.advance(50s);
    pool->askAgainAfterRestart();
    settle();
    EXPECT_THAT(gateway->take(), testing::SizeIs(2));
    clock.advance(10s);
    EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete appA"));
    pool->requestTempFilesResponse({"s8", {}, {{"v0", 40}, {"v1", 41}}});
    settle();
    clock.advance(45s);
    EXPECT_THAT(gateway->take(), IsEmpty());
    clock.advance(10s);
    EXPECT_THAT(gateway->take(), ElementsAre("cancelPendingDownloadsForService appA 7 0"));
    clock.advance(60s);
    EXPECT_THAT(gateway->take(), IsEmpty());
}

// Closed with both times of a request asked again at the connection still running, the pool fails nothing later.
TEST_F(pool_factory_test, a_pool_closed_with_a_restart_request_asked_again_fails_nothing_later)
{
    for (const auto closed_after : {5s, 15s}) {
        SCOPED_TRACE(closed_after.count());
        const auto [factory, pool] = restart_with_the_app_pool();
        clock.advance(50s);
        pool->askAgainAfterRestart();
        settle();
        gateway->take();
        clock.advance(closed_after);
        pool->closeWork();
        settle();
        gateway->take();
        clock.advance(120s);
        EXPECT_THAT(gateway->take(), testing::Not(Contains(testing::StartsWith("cancelPendingDownloadsForService"))));
        factory->reset();
        gateway->take();
        closed.take();
    }
}

// An application whose pool goes and comes back in the same life: the new pool carries the pairs that the pool before
// lent, unasked, so that its first write keeps them, and the cleanups of a session's stop and of the next start name
// them with its own.
TEST_F(pool_factory_test, an_application_back_in_the_same_life_keeps_the_pairs_that_its_pool_before_lent)
{
    const auto factory = start();
    lending_pool(*factory, files("t", 4));
    gateway->take();
    factory->dropFileDescPoolMgr("appA")->closeWork();
    settle();
    const auto pool = factory->getFileDescPoolMgr("appA");
    pool->setFdmFdpmCallback(delivery);
    pool->registerWithSessionScheduler(7);
    pool->requestTempFilesResponse({"s7", files("u", 4), {}});
    settle();
    pool->getFreeFileDescPairReq(pair_request(7, 5, "x"));
    settle();
    EXPECT_THAT(gateway->take(), testing::Not(Contains(HasSubstr("tempFileRequest appA 7 s7 0"))))
        << "the application is asked nothing of them";
    // Nor does a session's stop let it delete their files, in which the gateway still tells copies.
    expect_kept_at_a_stop_and_the_next_start(*factory, "t0 t1 u0 u1");
}

/// What writes the pool file of the next pool of an application that came back whole.
enum class whole_write
{
    none,
    lend_once_described,  ///< a pair of its own, lent once the service is described
    cancel_before_a_stop, ///< a capture's cancel before the service is described, and the middleware stops before that
};

// An application whose pool goes and comes back in the life of a restore while a service awaits its description: its
// next pool tells what the restore held of the service once it is described, as the pool before would have. Its
// cleanup keeps the files of the pairs carried from the pool before, or those pairs are let go of where the handle
// names another service now. A whole write before then keeps what is held for the next start, and one after drops
// what was told.
TEST_F(pool_factory_test, what_the_restore_holds_for_an_awaited_service_is_told_by_the_apps_next_pool)
{
    struct back
    {
        const char* at_7; ///< the service that handle 7 is given, if any; "s7" holds 9 where it is another
        whole_write write;
        lines told;      ///< once the service is described
        lines told_then; ///< by the next start, which describes nothing yet
    };
    const lines told_at_7 = {"lentPairsLost appA 7 [1]", "cleanupRequest appA 7 s7 [t0 t1 t2 t3 t4 t5]"};
    for (const auto& [at_7, write, told, told_then] :
         {back{"s7",
               whole_write::none,
               told_at_7,
               {"cleanupRequest appA 7 s7 [t0 t1 t2 t3 t4 t5]", "tempFileRequest appA 7 s7 0 [t0 t1 t2 t3 t4 t5]"}},
          back{"s7",
               whole_write::lend_once_described,
               told_at_7,
               {"cleanupRequest appA 7 s7 [t0 t1 t2 t3 t4 t5 u0 u1]",
                "tempFileRequest appA 7 s7 0 [t0 t1 t2 t3 t4 t5 u0 u1]"}},
          back{"", whole_write::cancel_before_a_stop, {}, {"lentPairsLost appA 7 [1]", "restartActionComplete appA"}},
          back{"s8",
               whole_write::none,
               {"lentPairsLost appA 9 [1]", "lentPairLetGo appA 9 f 1 t1", "lentPairLetGo appA 9 f 1 t3",
                "lentPairLetGo appA 9 f 1 t5"},
               {"restartActionComplete DUMMY_APP_INSTANCE_ID"}}}) {
        SCOPED_TRACE(std::string(at_7) + " " + std::to_string(static_cast<int>(write)));
        ASSERT_NO_FATAL_FAILURE(leave_a_pool_with_a_cut_log_anew());
        const auto rebuilt = descriptions_awaiting_7();
        {
            const auto factory = start({corruptionDetectionEnum::service_discovery_corrupt});
            EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete appA"));
            factory->dropFileDescPoolMgr("appA")->closeWork(); // the app goes, and comes back
            settle();
            const auto pool = factory->getFileDescPoolMgr("appA");
            pool->setFdmFdpmCallback(delivery);
            if (std::string(at_7) == "s8")
                describe(*rebuilt, 9, "s7");
            if (*at_7 != '\0')
                describe(*rebuilt, 7, at_7);
            pool->registerWithSessionScheduler(7);
            settle();
            EXPECT_EQ(gateway->take(), told);
            if (write == whole_write::cancel_before_a_stop) {
                const std::string as_read = stored(pool_file);
                pool->cancelCapture(7, "b");
                settle();
                ASSERT_NE(stored(pool_file), as_read);
            }
            if (write == whole_write::lend_once_described) {
                lend_a_pair_of_its_own(*pool);
                gateway->take();
            }
            factory->reset();
        }
        gateway->take();
        const auto again = start();
        EXPECT_EQ(gateway->take(), told_then);
        again->reset();
        gateway->stored_ids.clear();
    }
}

// The dropped pool may still capture until the gateway's loop closes it, as under the new handle of a service that
// awaits its description: it leaves the tell to the next pool, which takes the pair lent since the drop for no pair
// lost, and lets the application remove the free files that went with the dropped pool's close.
TEST_F(pool_factory_test, a_dropped_pool_leaves_what_the_restore_holds_to_the_next_which_keeps_what_it_lent_since)
{
    ASSERT_NO_FATAL_FAILURE(leave_a_pool_with_a_cut_log());
    const auto started = start_describing_7_under_9();
    const auto& factory = started.factory;
    const auto dropped = factory->dropFileDescPoolMgr("appA"); // its close is only posted
    dropped->setFdmFdpmCallback(delivery);
    dropped->registerWithSessionScheduler(9);
    dropped->getFreeFileDescPairReq(pair_request(9, 2, "d"));
    settle();
    dropped->requestTempFilesResponse({"s7", files("w", 4, 300), {}});
    settle();
    ASSERT_THAT(delivery->take(), Contains("2 w0/300 w1/301 0"));
    EXPECT_THAT(gateway->take(), Not(Contains(HasSubstr("lentPair"))));
    const auto pool = factory->getFileDescPoolMgr("appA");
    dropped->closeWork();
    pool->setFdmFdpmCallback(delivery);
    pool->registerWithSessionScheduler(9);
    settle();
    // The free files w2 and w3 went with the dropped pool's close: the application may remove them.
    EXPECT_THAT(gateway->take(), ElementsAre("cleanupRequest appA 9 s7 [w0 w1]", "lentPairsLost appA 9 [1 2]",
                                             "lentPairLetGo appA 9 f 1 t1", "lentPairLetGo appA 9 f 1 t3",
                                             "lentPairLetGo appA 9 f 1 t5"));
    factory->reset();
    gateway->stored_ids.clear();
}

// A restored pool dropped with its application before its loop ran the restart's actions, the application back in the
// same life: its next pool runs them as the dropped one would have, whether it is made once the dropped one closed or
// before, and the dropped one runs none. The application is asked for its files in use, the restart completes with
// its answer, and the next start finds them again.
TEST_F(pool_factory_test, the_restart_actions_of_a_pool_dropped_before_they_ran_are_run_by_the_apps_next_pool)
{
    for (const bool made_before_the_close : {false, true}) {
        SCOPED_TRACE(made_before_the_close ? "made before the close" : "made after the close");
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("UsedFdPersistDir"));
        std::filesystem::remove_all(change_log::folder());
        run_before_restart();
        const auto factory = started_unrun();
        const auto dropped = factory->dropFileDescPoolMgr("appA");
        if (!made_before_the_close) {
            dropped->closeWork();
            settle();
        }
        const auto pool = factory->getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        pool->askAgainAfterRestart();
        settle(); // the dropped pool's loop runs too, where it is still open
        dropped->closeWork();
        settle();
        expect_t0_and_t1_asked_by_the_restart_and_answered(*factory, *pool);
    }
}

// The application leaves while the factory's start reads its pool file, and comes back after the start or within it.
// As the gateway does, it keeps the pool of a restart's actions still pending rather than dropping it: pending from
// the restore on, the pool is the application's again, its actions ask for the restored pairs, the restart completes
// with the answer, and the next start finds them again. Dropped all the same, and back within the start, the pool
// hands its actions to the next, which runs them once, whether the start posts them to it or not.
TEST_F(pool_factory_test, a_pool_restored_by_the_start_is_kept_for_its_application_before_its_actions_are_posted)
{
    struct leave
    {
        const char* name;
        bool back_within_the_start;
        bool dropped_all_the_same;
    };
    for (const leave& one : {leave{"back after the start", false, false}, leave{"back within the start", true, false},
                             leave{"dropped, back within the start", true, true}}) {
        SCOPED_TRACE(one.name);
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("UsedFdPersistDir"));
        std::filesystem::remove_all(change_log::folder());
        run_before_restart();
        const auto factory = std::make_unique<FileDescPoolMgrFactoryImpl>(&manager, loop, &reports);
        factory->init();
        factory->setFdgwFdpmCallback(gateway);
        csw::base::shared_ptr<FileDescPoolMgrInterface> kept;
        csw::base::shared_ptr<FileDescPoolMgrInterface> dropped;
        factory->setPoolFileReadHook([&](const std::string& name) {
            if (kept || dropped || name != pool_file)
                return;
            kept = factory->findFileDescPoolMgr("appA");
            if (one.dropped_all_the_same || !kept->restartActionsPending())
                dropped = factory->dropFileDescPoolMgr("appA");
            if (one.back_within_the_start)
                factory->getFileDescPoolMgr("appA");
        });
        factory->start({});
        ASSERT_EQ(dropped != nullptr, one.dropped_all_the_same);
        const auto pool = factory->getFileDescPoolMgr("appA");
        EXPECT_EQ(pool == kept, !one.dropped_all_the_same);
        pool->setFdmFdpmCallback(delivery);
        pool->askAgainAfterRestart();
        settle();
        if (dropped)
            dropped->closeWork();
        expect_t0_and_t1_asked_by_the_restart_and_answered(*factory, *pool);
    }
}

// An application that connects before its pool's loop runs the restart's actions gets their request once: it is asked
// again only once it has left and come back.
TEST_F(pool_factory_test, an_application_connected_before_the_restart_actions_ran_is_asked_again_only_after_a_leave)
{
    run_before_restart();
    const auto factory = started_unrun();
    const auto pool = factory->getFileDescPoolMgr("appA");
    pool->setFdmFdpmCallback(delivery);
    pool->askAgainAfterRestart();
    settle();
    EXPECT_THAT(gateway->take(),
                ElementsAre("cleanupRequest appA 7 s7 [t0 t1]", "tempFileRequest appA 7 s7 0 [t0 t1]"));
    pool->askAgainAfterRestart();
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre());
    pool->applicationLeft();
    pool->askAgainAfterRestart();
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 0 [t0 t1]"));
    factory->reset();
}

// The application leaves while its pool's restart's actions run, as they tell what the restore lost of services 6 and
// 8, before they find that service 7 awaits its description and hold what the restore lost of it: the pool, dropped
// then, and closed then or before the application is back, hands that on too, and the next pool tells it once 7 is
// described, and only then.
TEST_F(pool_factory_test, a_pool_dropped_while_its_restart_actions_run_hands_on_what_they_hold_after_the_drop)
{
    struct drop_case
    {
        const char* name;
        std::uint32_t dropped_at;
        bool closed_at_8;
    };
    for (const drop_case& within : {drop_case{"dropped as 8 is told, closed after the actions", 8, false},
                                    drop_case{"dropped and closed as 8 is told", 8, true},
                                    // The close passes on 7, found awaited since the drop, before it lets it go.
                                    drop_case{"dropped as 6 is told, closed as 8 is", 6, true}}) {
        SCOPED_TRACE(within.name);
        ASSERT_NO_FATAL_FAILURE(leave_a_pool_with_a_cut_log_anew());
        const auto rebuilt = descriptions_awaiting_7_between_6_and_8_lost();
        const auto factory = started_unrun({corruptionDetectionEnum::service_discovery_corrupt});
        csw::base::shared_ptr<FileDescPoolMgrInterface> dropped;
        gateway->on_pairs_lost = [&](std::uint32_t service) {
            if (service == within.dropped_at)
                dropped = factory->dropFileDescPoolMgr("appA");
            if (service == 8 && within.closed_at_8)
                dropped->closeWork();
        };
        settle();
        gateway->on_pairs_lost = {};
        ASSERT_TRUE(dropped);
        // Closed, the pool completes no restart.
        lines told_then{"lentPairsLost appA 6 []", "lentPairsLost appA 8 []"};
        if (!within.closed_at_8)
            told_then.push_back("restartActionComplete appA");
        EXPECT_EQ(gateway->take(), told_then);
        dropped->closeWork();
        settle();
        EXPECT_THAT(told_once_7_is_described(*factory, *rebuilt),
                    ElementsAre("lentPairsLost appA 7 [1]", "cleanupRequest appA 7 s7 [t0 t1 t2 t3 t4 t5]"));
        // Told in this life, it is not told again by the next start, after a whole write of the next pool.
        lend_a_pair_of_its_own(*factory->getFileDescPoolMgr("appA"));
        factory->reset();
        gateway->take();
        const auto again = start({corruptionDetectionEnum::service_discovery_corrupt});
        EXPECT_THAT(gateway->take(), ElementsAre("cleanupRequest appA 7 s7 [t0 t1 t2 t3 t4 t5 u0 u1]",
                                                 "tempFileRequest appA 7 s7 0 [t0 t1 t2 t3 t4 t5 u0 u1]"));
        again->reset();
        gateway->take();
        gateway->stored_ids.clear();
    }
}

// The application leaves while its pool's restart's actions ask for the files of service 7, before they find that 8
// awaits its description: once 8 is described, the next pool asks the application to clean up its files, whether it
// is made once the dropped pool closed, or while the actions still run, or the dropped pool closed while they ran.
TEST_F(pool_factory_test, a_pool_dropped_while_its_restart_requests_run_hands_on_the_services_found_awaited_after)
{
    enum class within_the_actions
    {
        drop,
        drop_and_new_pool,
        drop_and_close
    };
    for (const auto within :
         {within_the_actions::drop, within_the_actions::drop_and_new_pool, within_the_actions::drop_and_close}) {
        SCOPED_TRACE(static_cast<int>(within));
        std::shared_ptr<sd_serviceDescriptionDatabase> rebuilt;
        start_unrun_awaiting_8_anew(rebuilt);
        const auto factory = std::move(_unrun);
        csw::base::shared_ptr<FileDescPoolMgrInterface> dropped;
        csw::base::shared_ptr<FileDescPoolMgrInterface> pool;
        gateway->on_cleanup = [&] {
            if (dropped)
                return;
            dropped = factory->dropFileDescPoolMgr("appA");
            if (within == within_the_actions::drop_and_new_pool)
                pool = factory->getFileDescPoolMgr("appA");
            if (within == within_the_actions::drop_and_close)
                dropped->closeWork();
        };
        settle();
        gateway->on_cleanup = {};
        ASSERT_TRUE(dropped);
        gateway->take();
        dropped->closeWork();
        settle();
        expect_8_cleaned_up_once_described(*factory, *rebuilt);
    }
}

// The application leaves while its pool's restart's actions run, before they held what the restore lost of service 7,
// which awaits its description, and is back, 7 described, before they end: its next pool, which took 7 up as awaited,
// tells what was lost once it has it from the dropped pool, and only then asks the application to clean up 7's files,
// once. The dropped pool's own requests go where the gateway drops them.
TEST_F(pool_factory_test, a_next_pool_made_while_the_dropped_pools_restart_actions_run_tells_what_they_held_first)
{
    std::shared_ptr<sd_serviceDescriptionDatabase> rebuilt;
    ASSERT_NO_FATAL_FAILURE(start_unrun_awaiting_7_with_8_lost(rebuilt));
    const auto factory = std::move(_unrun);
    const auto dropped_asks = std::make_shared<recording_gateway>();
    csw::base::shared_ptr<FileDescPoolMgrInterface> pool;
    const auto dropped = drop_as_8_is_told_lost(*factory, [&](FileDescPoolMgrInterface& former) {
        former.setFdgwFdpmCallback(dropped_asks);
        pool = factory->getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        describe(*rebuilt, 7, "s7");
        pool->registerWithSessionScheduler(7);
    });
    ASSERT_TRUE(pool);
    dropped->closeWork();
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("lentPairsLost appA 8 []", "lentPairsLost appA 7 [1]",
                                             "cleanupRequest appA 7 s7 [t0 t1 t2 t3 t4 t5]"));
    lend_a_pair_of_its_own(*pool);
    EXPECT_THAT(gateway->take(), IsEmpty());
    factory->reset();
    gateway->take();
    gateway->stored_ids.clear();
}

// The same, the next pool writing service 7's file whole, as an end of capture of a pair that it carries has it
// do, before the dropped pool's actions have held what the restore lost of 7: what they hold follows in the log, and a
// stop before 7 is described leaves it for the next start, which tells it once 7 is.
TEST_F(pool_factory_test,
       what_a_next_pool_takes_up_late_of_an_awaited_service_follows_its_whole_write_to_the_next_start)
{
    std::shared_ptr<sd_serviceDescriptionDatabase> rebuilt;
    ASSERT_NO_FATAL_FAILURE(start_unrun_awaiting_7_with_8_lost(rebuilt));
    const auto factory = std::move(_unrun);
    const auto dropped = drop_as_8_is_told_lost(
        *factory, [&](FileDescPoolMgrInterface&) { factory->getFileDescPoolMgr("appA")->cancelCapture(7, "a"); });
    ASSERT_TRUE(dropped);
    dropped->closeWork();
    settle();
    EXPECT_THAT(gateway->take(), Not(Contains(HasSubstr("appA 7"))));
    factory->reset();
    const auto again = start({corruptionDetectionEnum::service_discovery_corrupt});
    gateway->take();
    EXPECT_THAT(told_once_7_is_described(*again, *rebuilt),
                ElementsAre("lentPairsLost appA 7 [1]", "cleanupRequest appA 7 s7 [t2 t3 t4 t5]",
                            "tempFileRequest appA 7 s7 0 [t2 t3 t4 t5]"));
    again->reset();
    gateway->take();
    gateway->stored_ids.clear();
}

// The application back while its dropped pool's restart's actions run, its next pool takes up what they find awaiting
// its description after, service 8, on its loop: dropped in turn before its loop ran that, the next pool hands it on,
// and the pool after asks the application to clean up 8's files once 8 is described.
TEST_F(pool_factory_test, what_a_next_pool_has_yet_to_take_up_from_a_dropped_pool_goes_with_its_own_drop)
{
    run_two_services_before_restart();
    const auto rebuilt = descriptions_of_7_alone();
    const auto factory = started_unrun({corruptionDetectionEnum::service_discovery_corrupt});
    csw::base::shared_ptr<FileDescPoolMgrInterface> dropped;
    gateway->on_cleanup = [&] {
        if (dropped)
            return;
        dropped = factory->dropFileDescPoolMgr("appA");
        factory->getFileDescPoolMgr("appA");
    };
    ASSERT_TRUE(loop->run_one()); // the actions alone
    gateway->on_cleanup = {};
    ASSERT_TRUE(dropped);
    ASSERT_EQ(loop->pending(), 1U) << "the next pool's take-up";
    factory->dropFileDescPoolMgr("appA")->closeWork();
    dropped->closeWork();
    settle();
    gateway->take();
    expect_8_cleaned_up_once_described(*factory, *rebuilt);
}

// The factory stops, or goes, while a pool dropped before runs its restart's actions: what they hold after the drop
// goes nowhere, and a pool of the application's in the factory's next life tells none of it, nor touches the pool
// file, which the next start reads again.
TEST_F(pool_factory_test, a_pool_dropped_before_its_factory_stops_hands_nothing_on_to_the_factory_after)
{
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "the factory destroyed" : "the factory stopped");
        ASSERT_NO_FATAL_FAILURE(leave_a_pool_with_a_cut_log_anew());
        const auto rebuilt = descriptions_awaiting_7_between_6_and_8_lost();
        auto factory = started_unrun({corruptionDetectionEnum::service_discovery_corrupt});
        csw::base::shared_ptr<FileDescPoolMgrInterface> dropped;
        gateway->on_pairs_lost = [&](std::uint32_t service) {
            if (service != 6)
                return;
            dropped = factory->dropFileDescPoolMgr("appA");
            factory->reset();
            if (destroyed) {
                factory.reset();
                return;
            }
            // The application is back in the factory's next life before the actions end.
            factory->setFdgwFdpmCallback(gateway);
            factory->getFileDescPoolMgr("appA");
        };
        settle();
        gateway->on_pairs_lost = {};
        ASSERT_TRUE(dropped);
        dropped->closeWork();
        settle();
        gateway->take();
        if (!destroyed) {
            EXPECT_THAT(told_once_7_is_described(*factory, *rebuilt), ElementsAre());
        }
        EXPECT_TRUE(csw::base::reliable_data_storage::get_instance().exists(pool_file));
        if (factory)
            factory->reset();
        gateway->take();
        gateway->stored_ids.clear();
    }
}

// The application back while its dropped pool's restart's actions run, and gone again before they end: what they find
// awaiting its description after, service 8, reaches its next pool after that pool's own hand-over, as a drop of it
// that comes between the factory finding it and handing it on lets it. The next pool, closed before its loop took that
// up, hands it on at its close, and the pool after asks the application to clean up 8's files once 8 is described.
TEST_F(pool_factory_test, what_reaches_a_next_pool_after_its_own_hand_over_goes_on_at_its_close)
{
    for (const bool closed_before_it_is_handed : {false, true}) {
        SCOPED_TRACE(closed_before_it_is_handed ? "closed before it is handed" : "closed before its loop takes it up");
        std::shared_ptr<sd_serviceDescriptionDatabase> rebuilt;
        start_unrun_awaiting_8_anew(rebuilt);
        const auto factory = std::move(_unrun);
        csw::base::shared_ptr<FileDescPoolMgrInterface> dropped;
        std::shared_ptr<FileDescPoolMgrImpl> next;
        gateway->on_cleanup = [&] {
            if (dropped)
                return;
            dropped = factory->dropFileDescPoolMgr("appA");
            next = std::dynamic_pointer_cast<FileDescPoolMgrImpl>(factory->getFileDescPoolMgr("appA"));
            // The factory found the next pool for what the actions hand on after the drop, and the pool is dropped
            // in turn before its loop takes that up, or before it is handed that.
            std::dynamic_pointer_cast<FileDescPoolMgrImpl>(dropped)->handOver(
                [&](FileDescPoolMgrImpl::handed_over added) {
                    added.pairs.clear();
                    if (closed_before_it_is_handed) {
                        next->closeWork();
                        EXPECT_FALSE(next->takeUpAwaitedOfFormerPool(added)) << "a closed pool's loop never runs";
                        factory->getFileDescPoolMgr("appA");
                        ASSERT_TRUE(std::dynamic_pointer_cast<FileDescPoolMgrImpl>(factory->findFileDescPoolMgr("appA"))
                                        ->takeUpAwaitedOfFormerPool(added));
                    } else {
                        EXPECT_TRUE(next->takeUpAwaitedOfFormerPool(added));
                    }
                });
            factory->dropFileDescPoolMgr("appA");
        };
        ASSERT_TRUE(loop->run_one()); // the actions alone
        gateway->on_cleanup = {};
        ASSERT_TRUE(dropped && next);
        if (!closed_before_it_is_handed) {
            ASSERT_EQ(loop->pending(), 1U) << "the next pool's take-up";
            next->closeWork();
        }
        dropped->closeWork();
        settle();
        gateway->take();
        expect_8_cleaned_up_once_described(*factory, *rebuilt);
    }
}

TEST_F(pool_factory_test, a_next_pool_closed_while_the_factory_hands_on_to_it_leaves_that_to_the_pool_after_it)
{
    for (const bool made_meanwhile : {false, true}) {
        SCOPED_TRACE(made_meanwhile ? "a pool after it made meanwhile" : "no pool after it yet");
        std::shared_ptr<sd_serviceDescriptionDatabase> rebuilt;
        start_unrun_awaiting_8_anew(rebuilt);
        const auto factory = std::move(_unrun);
        csw::base::shared_ptr<FileDescPoolMgrInterface> dropped;
        csw::base::shared_ptr<FileDescPoolMgrInterface> next;
        gateway->on_cleanup = [&] {
            if (dropped)
                return;
            dropped = factory->dropFileDescPoolMgr("appA");
            next = factory->getFileDescPoolMgr("appA");
        };
        // Between the factory's look-up of the next pool and its take-up, that pool is dropped and closed, and the
        // application may come back before the take-up is tried again.
        bool handed_on = false;
        factory->setHandOnHook([&](const std::string& app) {
            if (handed_on || !next)
                return;
            handed_on = true;
            ASSERT_EQ(factory->dropFileDescPoolMgr(app), next);
            next->closeWork();
            if (made_meanwhile)
                factory->getFileDescPoolMgr(app);
        });
        ASSERT_TRUE(loop->run_one()); // the actions alone
        gateway->on_cleanup = {};
        factory->setHandOnHook({});
        ASSERT_TRUE(dropped && next && handed_on);
        dropped->closeWork();
        settle();
        gateway->take();
        expect_8_cleaned_up_once_described(*factory, *rebuilt);
    }
}

/// Pools of an application that came back in the same life.
class former_pool_test : public pool_factory_test
{
protected:
    /// appA's new pool of service 7, given u0 to u3 (descriptors 200 to 203), once its pool before, lending t0 and t1
    /// for element 1 of source "a" and file "f", went with the application.
    csw::base::shared_ptr<FileDescPoolMgrInterface> pool_back_in_the_same_life(FileDescPoolMgrFactoryImpl& factory)
    {
        lending_pool(factory, files("t", 4));
        return pool_back(factory, files("u", 4, 200));
    }

    /// The next start, after `factory`'s stop, keeps nothing of the pair carried from the pool before.
    void expect_the_next_start_to_keep_no_carried_pair(FileDescPoolMgrFactoryImpl& factory)
    {
        factory.reset();
        gateway->take();
        const auto again = start();
        EXPECT_THAT(gateway->take(), Not(Contains(HasSubstr("t0"))));
        again->reset();
    }

    /// appA's new pool of service 7, given the `free` files, once its pool before went with the application.
    csw::base::shared_ptr<FileDescPoolMgrInterface> pool_back(FileDescPoolMgrFactoryImpl& factory,
                                                              std::vector<FileUriDescPair> free)
    {
        factory.dropFileDescPoolMgr("appA")->closeWork();
        settle();
        const auto pool = factory.getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        pool->registerWithSessionScheduler(7);
        pool->requestTempFilesResponse({"s7", std::move(free), {}});
        settle();
        return pool;
    }

    /// appA's next pool, made before or after `dropped` closes, lends u0 and u1 for source "b": the next start keeps
    /// those alone, and nothing of the dropped pool's source "a".
    void expect_the_next_pool_to_carry_nothing_of_a(FileDescPoolMgrFactoryImpl& factory,
                                                    FileDescPoolMgrInterface& dropped, bool closed_first)
    {
        if (closed_first)
            dropped.closeWork();
        const auto pool = factory.getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        pool->registerWithSessionScheduler(7);
        pool->requestTempFilesResponse({"s7", files("u", 4, 200), {}});
        if (!closed_first)
            dropped.closeWork();
        settle();
        pool->getFreeFileDescPairReq(pair_request(7, 5, "b"));
        settle();
        factory.reset();
        gateway->take();
        const auto again = start();
        EXPECT_THAT(gateway->take(), Contains("cleanupRequest appA 7 s7 [u0 u1]"));
        again->reset();
    }
};

// The new pool of an application back in the same life is away once the application leaves again, retained: a
// capture's request for new files that times out meanwhile fails nothing, and goes again when it connects.
TEST_F(former_pool_test, a_new_pool_of_a_retained_application_fails_nothing_while_it_is_away)
{
    const auto factory = start();
    const auto pool = pool_back_in_the_same_life(*factory);
    delivery->take();
    gateway->take();
    pool->applicationLeft();
    pool->getFreeFileDescPairReq(pair_request(7, 2, "b"));
    pool->getFreeFileDescPairReq(pair_request(7, 3, "c"));
    pool->getFreeFileDescPairReq(pair_request(7, 4, "d"));
    settle();
    EXPECT_THAT(delivery->take(), ElementsAre(HasSubstr("u0/200 u1/201"), HasSubstr("u2/202 u3/203")));
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    clock.advance(60s);
    EXPECT_THAT(gateway->take(), IsEmpty()) << "the application could not answer";
    pool->askAgainAfterRestart();
    settle();
    EXPECT_THAT(gateway->take(), Contains(HasSubstr("tempFileRequest appA 7 s7 0 [u0 u1")));
    factory->reset();
    gateway->take();
}

class carried_pairs_test : public former_pool_test, public testing::WithParamInterface<bool>
{};

// The pairs that the pool before lent are the pool file's alone: a look-up or request of the new pool for their source
// and file finds none of them, and lends its own pair beside them. The answer for their file lets them go too, and so
// does the cancel of their source's capture, which, with nothing else lent, lets the application clean up their files:
// no later life holds them.
TEST_P(carried_pairs_test, are_found_by_no_request_of_the_new_pool_and_go_with_its_pair_of_their_file)
{
    const bool given_back = GetParam();
    const auto factory = start();
    const auto pool = pool_back_in_the_same_life(*factory);
    TempFilePair pair;
    pool->getUsedFileDescPair(7, "a", "f", pair);
    EXPECT_EQ(pair.undecodedTempFile.fileUri, "") << "the pair of the pool before is not this pool's";
    delivery->take();
    gateway->take();
    pool->getFreeFileDescPairReq(pair_request(7, 1, "a"));
    settle();
    EXPECT_THAT(delivery->take(), ElementsAre(HasSubstr("u0/200 u1/201")));
    if (given_back) {
        pool->fileAvailableAck({"s7", "a", "f", "SUCCESS"});
        settle();
    } else {
        pool->cancelCapture(7, "a");
        settle();
        EXPECT_THAT(gateway->take(), ElementsAre("cleanupRequest appA 7 s7 []"));
    }
    expect_the_next_start_to_keep_no_carried_pair(*factory);
}

INSTANTIATE_TEST_SUITE_P(former_pools, carried_pairs_test, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& case_of) {
                             return case_of.param ? "given_back" : "cancelled";
                         });

/// What the new pool hears of source "a" and file "f" after it lent its own pair of a newer version, element 2, beside
/// the pair of element 1 carried from the pool before, whose copy was told.
struct carried_answer
{
    const char* name;
    std::function<void(FileDescPoolMgrInterface&)> hear;
    bool lent_newer;               ///< the new pool lends its own pair of element 2 first
    bool carried_go;               ///< the carried pair goes: the next start's cleanup names it no more
    bool own_go = false;           ///< the new pool's own pair goes too
    std::uint32_t own_element = 2; ///< the element that the new pool lends its own pair for

    friend void PrintTo(const carried_answer& answer, std::ostream* out) { *out << answer.name; }
};

class carried_answer_test : public former_pool_test, public testing::WithParamInterface<carried_answer>
{};

/// The answers for source "a" and file "f" that name those elements, in turn.
std::function<void(FileDescPoolMgrInterface&)> answers(std::vector<std::vector<std::uint32_t>> elements)
{
    return [elements = std::move(elements)](FileDescPoolMgrInterface& pool) {
        for (const auto& named : elements)
            pool.fileAvailableAckFor({"s7", "a", "f", "SUCCESS"}, named);
    };
}

// A carried pair goes with the application's answer for its copy, whether or not the new pool lent a pair of its file,
// and with no other give-back: a newer version's failure or answer leaves the copy that the application still holds.
// Each answer lets go of one pair at most, the one that it names: one that the application sends twice lets nothing
// go the second time, and an element that both pairs are lent for names the new pool's own, whose copy its new
// delivery told.
TEST_P(carried_answer_test, lets_a_carried_pair_go_with_the_answer_for_its_copy_alone)
{
    const carried_answer& answer = GetParam();
    const auto factory = start();
    const auto pool = pool_back_in_the_same_life(*factory);
    if (answer.lent_newer) {
        pool->getFreeFileDescPairReq(pair_request(7, answer.own_element, "a"));
        settle();
    }
    answer.hear(*pool);
    settle();
    factory->reset();
    gateway->take();
    const auto again = start();
    const lines told = gateway->take();
    if (answer.carried_go)
        EXPECT_THAT(told, Not(Contains(HasSubstr("t0"))));
    else
        EXPECT_THAT(told, Contains(HasSubstr("cleanupRequest appA 7 s7 [t0 t1")));
    if (answer.lent_newer && !answer.own_go) {
        EXPECT_THAT(told, Contains(HasSubstr("u0 u1]"))) << "the new pool's own pair stays lent";
    }
    if (answer.own_go) {
        EXPECT_THAT(told, Not(Contains(HasSubstr("u0 u1]")))) << "the new pool's own pair goes";
    }
    again->reset();
}

INSTANTIATE_TEST_SUITE_P(
    former_pools, carried_answer_test,
    testing::Values(
        carried_answer{"the_newer_versions_capture_failed",
                       [](FileDescPoolMgrInterface& pool) {
                           pool.releaseElementPair({{"u0", 0}, {"u1", 0}}, 2);
                       },
                       true, false, true},
        carried_answer{"the_capture_of_an_element_that_both_are_lent_for_failed",
                       [](FileDescPoolMgrInterface& pool) {
                           pool.releaseElementPair({{"u0", 0}, {"u1", 0}}, 1);
                       },
                       true, false, true, 1},
        carried_answer{"the_newer_version_answered",
                       [](FileDescPoolMgrInterface& pool) {
                           pool.fileAvailableAckFor({"s7", "a", "f", "SUCCESS"}, {2});
                       },
                       true, false, true},
        carried_answer{"its_version_answered_beside_the_newer",
                       [](FileDescPoolMgrInterface& pool) {
                           pool.fileAvailableAckFor({"s7", "a", "f", "SUCCESS"}, {1});
                       },
                       true, true},
        carried_answer{"answered_with_no_pair_of_the_new_pool",
                       [](FileDescPoolMgrInterface& pool) {
                           pool.fileAvailableAck({"s7", "a", "f", "SUCCESS"});
                       },
                       false, true},
        carried_answer{"answered_for_no_version_beside_the_newer",
                       [](FileDescPoolMgrInterface& pool) {
                           pool.fileAvailableAck({"s7", "a", "f", "SUCCESS"});
                       },
                       true, true},
        // The application's new delivery knows no version of the copy told before.
        carried_answer{"answered_naming_none_with_no_pair_of_the_new_pool",
                       [](FileDescPoolMgrInterface& pool) {
                           pool.fileAvailableAckFor({"s7", "a", "f", "SUCCESS"}, {});
                       },
                       false, true},
        carried_answer{"answered_naming_none_beside_the_newer",
                       [](FileDescPoolMgrInterface& pool) {
                           pool.fileAvailableAckFor({"s7", "a", "f", "SUCCESS"}, {});
                       },
                       true, true},
        carried_answer{"the_newer_answered_and_then_again_naming_none", answers({{2}, {}}), true, false, true},
        carried_answer{"the_newer_answered_twice", answers({{2}, {2}}), true, false, true},
        carried_answer{"an_element_that_both_are_lent_for_answered", answers({{1}}), true, false, true, 1},
        carried_answer{"an_element_that_both_are_lent_for_answered_twice", answers({{1}, {1}}), true, false, true, 1},
        carried_answer{"both_versions_answered_at_once", answers({{1, 2}}), true, true, true},
        carried_answer{"the_carried_copy_answered_and_then_the_newer", answers({{1}, {2}}), true, true, true},
        // A failed file's notice that names no version, of a file whose FDT never came, is no answer of the
        // application, which still holds the copy told before.
        carried_answer{"a_failed_file_of_no_version_given_back",
                       [](FileDescPoolMgrInterface& pool) {
                           pool.takeBackPairLentFor(7, {"s7", "a", "f", "SUCCESS"}, {});
                       },
                       false, false},
        carried_answer{"a_failed_file_of_no_version_given_back_beside_the_newer",
                       [](FileDescPoolMgrInterface& pool) {
                           pool.takeBackPairLentFor(7, {"s7", "a", "f", "SUCCESS"}, {});
                       },
                       true, false},
        carried_answer{"a_failed_newer_version_given_back",
                       [](FileDescPoolMgrInterface& pool) {
                           pool.takeBackPairLentFor(7, {"s7", "a", "f", "SUCCESS"}, {2});
                       },
                       true, false, true},
        // The failed version is the carried copy's element, lent no pair of the new pool: the copy stays.
        carried_answer{"a_failed_version_lent_no_own_pair_given_back",
                       [](FileDescPoolMgrInterface& pool) {
                           pool.takeBackPairLentFor(7, {"s7", "a", "f", "SUCCESS"}, {1});
                       },
                       false, false},
        // The give-back is no answer that a repeat could follow: the application's answer naming none, for the copy
        // told before, still lets the carried pair go.
        carried_answer{"a_failed_newer_version_given_back_and_then_the_carried_copy_answered",
                       [](FileDescPoolMgrInterface& pool) {
                           pool.takeBackPairLentFor(7, {"s7", "a", "f", "SUCCESS"}, {2});
                           pool.fileAvailableAckFor({"s7", "a", "f", "SUCCESS"}, {});
                       },
                       true, true, true},
        // Its element is lent a pair of the new pool apart, after the newer one: the answer for both is for the copies
        // that the new delivery told, and the carried copy stays.
        carried_answer{"both_versions_answered_with_its_element_lent_apart",
                       [](FileDescPoolMgrInterface& pool) {
                           FreeFileDescReqParams apart = pair_request(7, 1, "a");
                           apart.apart = true;
                           pool.getFreeFileDescPairReq(apart);
                           pool.fileAvailableAckFor({"s7", "a", "f", "SUCCESS"}, {2, 1});
                       },
                       true, false, true}),
    [](const testing::TestParamInfo<carried_answer>& case_of) { return std::string(case_of.param.name); });

// The carried copy that an answer naming none leaves, once the newer version's answer let the new pool's pair go, stays
// the application's until its source's capture ends: that end lets it go, and the application cleans up its files.
TEST_F(former_pool_test, a_carried_copy_that_a_repeated_answer_leaves_goes_with_its_sources_capture)
{
    const auto factory = start();
    const auto pool = pool_back_in_the_same_life(*factory);
    pool->getFreeFileDescPairReq(pair_request(7, 2, "a"));
    settle();
    answers({{2}, {}})(*pool);
    settle();
    gateway->take();
    pool->cancelCapture(7, "a");
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("cleanupRequest appA 7 s7 []"));
    expect_the_next_start_to_keep_no_carried_pair(*factory);
}

// The cancel of a source whose carried pair goes while the new pool lends a pair of another source keeps the pool
// file: its log of changes gives the carried pair up at the next start, which names the other pair alone.
TEST_F(former_pool_test, a_cancel_beside_another_sources_pair_lets_its_carried_pair_go_through_the_log)
{
    const auto factory = start();
    const auto pool = pool_back_in_the_same_life(*factory);
    pool->getFreeFileDescPairReq(pair_request(7, 5, "b"));
    settle();
    gateway->take();
    pool->cancelCapture(7, "a");
    settle();
    EXPECT_THAT(gateway->take(), Not(Contains(HasSubstr("cleanupRequest"))));
    factory->reset();
    gateway->take();
    const auto again = start();
    EXPECT_THAT(gateway->take(), Contains("cleanupRequest appA 7 s7 [u0 u1]"));
    again->reset();
}

// An application that goes and comes back twice: its third pool carries what the second carried and what it lent, and
// each carried pair goes with the answer for its own copy.
TEST_F(former_pool_test, an_application_back_twice_keeps_what_its_pool_before_carried_and_lent)
{
    const auto factory = start();
    const auto second = pool_back_in_the_same_life(*factory);
    second->getFreeFileDescPairReq(pair_request(7, 5, "x"));
    settle();
    const auto third = pool_back(*factory, files("w", 4, 300));
    gateway->take();
    sessions_of(7, [](auto& subscriber) { subscriber.stopSession(7); });
    EXPECT_THAT(gateway->take(), ElementsAre("cleanupRequest appA 7 s7 [t0 t1 u0 u1]"));
    third->fileAvailableAckFor({"s7", "a", "f", "SUCCESS"}, {1});
    settle();
    expect_kept_at_a_stop_and_the_next_start(*factory, "u0 u1");
}

// A pool that lent nothing of its own still hands on the pairs that it carried from the pool before it: another
// application's drop, once it has ended, leaves them to the application's next pool, which keeps them at a stop.
TEST_F(former_pool_test, a_pool_that_only_carried_pairs_hands_them_on_past_another_applications_drop)
{
    const auto factory = start();
    pool_back_in_the_same_life(*factory);
    factory->dropFileDescPoolMgr("appA")->closeWork();
    settle();
    factory->getFileDescPoolMgr("appB");
    factory->dropFileDescPoolMgr("appB");
    const auto third = factory->getFileDescPoolMgr("appA");
    third->setFdmFdpmCallback(delivery);
    third->registerWithSessionScheduler(7);
    third->requestTempFilesResponse({"s7", files("w", 4, 300), {}});
    settle();
    gateway->take();
    expect_kept_at_a_stop_and_the_next_start(*factory, "t0 t1");
}

// Applications that come back while their pool before is still open, and go again, leave nothing in the factory once
// their pools have ended, beyond the free files of the latest gone ones that wait untold for their return: no app gone
// holds the factory's memory for the rest of its life. So it is where their pools
// held files of a service that none lends any more, also where the first lent a pair after the next was made, whose
// cancel reached it once the next had gone.
TEST_F(former_pool_test, applications_gone_leave_nothing_of_their_pools_in_the_factory)
{
    enum class uses
    {
        no_file,
        free_files,
        a_pair_lent_late,
    };
    for (const uses use : {uses::no_file, uses::free_files, uses::a_pair_lent_late}) {
        SCOPED_TRACE(static_cast<int>(use));
        const auto factory = start();
        const auto come_back_and_go = [&](const std::string& application) {
            const auto first = factory->getFileDescPoolMgr(application);
            if (use != uses::no_file) {
                first->setFdmFdpmCallback(delivery);
                first->registerWithSessionScheduler(7);
                first->requestTempFilesResponse({"s7", files("t", 4), {}});
                settle();
            }
            factory->dropFileDescPoolMgr(application);
            const auto next = factory->getFileDescPoolMgr(application); // follows the first, still open
            settle();
            if (use == uses::a_pair_lent_late) {
                first->getFreeFileDescPairReq(pair_request(7, 2, "b"));
                settle();
            }
            factory->dropFileDescPoolMgr(application);
            next->closeWork();
            if (use == uses::a_pair_lent_late)
                first->cancelCapture(7, "b");
            first->closeWork();
            settle();
            delivery->take();
            gateway->take();
        };
        // Past as many gone apps as the factory keeps free files untold for, each new one takes the oldest's place.
        for (std::size_t warm = 0; warm <= FileDescPoolMgrFactoryImpl::max_gone_apps_untold; ++warm)
            come_back_and_go("warm" + std::to_string(warm));
        constexpr int applications = 100;
        const long long before = blocks_in_use();
        for (int application = 0; application < applications; ++application)
            come_back_and_go("app" + std::to_string(application));
        EXPECT_LT(blocks_in_use() - before, applications) << "each application gone keeps memory of its pools";
        factory->reset();
    }
}

class queued_cancel_test : public former_pool_test, public testing::WithParamInterface<bool>
{};

// The gateway stops an application's captures as it lets it go, and drops its pool in the same call: the pairs of a
// cancelled source are carried by no later pool, whether the dropped pool closes, throwing the queued cancel away,
// before or after the application's next pool is made.
TEST_P(queued_cancel_test, leaves_the_pairs_of_its_source_uncarried_by_the_next_pool)
{
    const bool closed_first = GetParam();
    const auto factory = start();
    lending_pool(*factory, files("t", 4));
    gateway->take();
    const auto dropped = factory->findFileDescPoolMgr("appA");
    dropped->cancelCapture(7, "a");
    factory->dropFileDescPoolMgr("appA");
    expect_the_next_pool_to_carry_nothing_of_a(*factory, *dropped, closed_first);
}

INSTANTIATE_TEST_SUITE_P(former_pools, queued_cancel_test, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& case_of) {
                             return case_of.param ? "closed_before_the_next_pool" : "next_pool_before_the_close";
                         });

/// A cancel that reaches appA's pool after its drop, as the gateway's end of a hand-over posts it.
struct cancel_after_the_drop
{
    const char* name;
    bool of_the_request; ///< the pair of source "a" is lent for request 11, and that request alone is cancelled
    bool run;            ///< the dropped pool's loop runs the cancel before its close
    bool closed_first;   ///< the dropped pool closes before the application's next pool is made

    friend void PrintTo(const cancel_after_the_drop& cancel, std::ostream* out) { *out << cancel.name; }
};

class cancel_after_the_drop_test : public former_pool_test, public testing::WithParamInterface<cancel_after_the_drop>
{};

// The pairs that a cancel ends after the drop are carried by no later pool, and no later start asks for them: whether
// the cancel runs or the close throws it away, and whether the close comes before or after the next pool is made.
TEST_P(cancel_after_the_drop_test, leaves_the_pairs_of_its_source_uncarried_by_the_next_pool)
{
    const cancel_after_the_drop& cancel = GetParam();
    const auto factory = start();
    lending_pool(*factory, files("t", 4), cancel.of_the_request ? std::make_optional<std::uint64_t>(11) : std::nullopt);
    gateway->take();
    const auto dropped = factory->dropFileDescPoolMgr("appA");
    if (cancel.of_the_request)
        dropped->cancelRequest(7, "a", 11);
    else
        dropped->cancelCapture(7, "a");
    if (cancel.run)
        settle();
    expect_the_next_pool_to_carry_nothing_of_a(*factory, *dropped, cancel.closed_first);
}

INSTANTIATE_TEST_SUITE_P(
    former_pools, cancel_after_the_drop_test,
    testing::Values(cancel_after_the_drop{"thrown_away_by_a_close_before_the_next_pool", false, false, true},
                    cancel_after_the_drop{"run_before_a_close_before_the_next_pool", false, true, true},
                    cancel_after_the_drop{"of_a_request_thrown_away_by_a_close_before_the_next_pool", true, false,
                                          true},
                    cancel_after_the_drop{"thrown_away_by_a_close_after_the_next_pool", false, false, false}),
    [](const testing::TestParamInfo<cancel_after_the_drop>& case_of) { return std::string(case_of.param.name); });

/// A cancel of source "a" posted to appA's pool, lending t0 and t1 for it, before its close.
struct cancel_before_the_close
{
    const char* name;
    bool another_source_lent; ///< the pool lends t2 and t3 for source "b" too
    bool dropped = true;      ///< the gateway drops the pool before its close
    bool run = false;         ///< the pool's loop runs the cancel before the close, which throws it away otherwise
    /// The application's next pool is made before the close, and lends nothing of the service.
    bool next_pool_first = false;

    friend void PrintTo(const cancel_before_the_close& cancel, std::ostream* out) { *out << cancel.name; }
};

class cancel_before_the_close_test : public former_pool_test,
                                     public testing::WithParamInterface<cancel_before_the_close>
{};

// The gateway cancels an application's captures and drops its pool, whose close throws the queued cancel away before
// its loop ran it, and the application does not come back in this life: the pool file keeps no pair of the cancelled
// source, so the next start neither keeps nor asks for it. Where the service has no pair left, the file stays, of
// none, and the next start lets the application clean up all its files, as the cancel would have. A cancel that ran
// removed the file already, and told the application nothing, as it had gone: the close stores the cleanup that the
// pool owes it as a file of none, which the next start tells. The application's next pool, made before the close,
// which holds no pair of the service then, ends the service in the dropped pool's place and tells it: the next start
// tells nothing.
TEST_P(cancel_before_the_close_test, leaves_the_pairs_of_its_source_out_of_the_pool_file)
{
    const cancel_before_the_close& cancel = GetParam();
    const auto factory = start();
    lending_pool(*factory, files("t", 4));
    const auto pool = factory->findFileDescPoolMgr("appA");
    if (cancel.another_source_lent) {
        pool->getFreeFileDescPairReq(pair_request(7, 2, "b"));
        settle();
    }
    gateway->take();
    pool->cancelCapture(7, "a");
    if (cancel.dropped)
        factory->dropFileDescPoolMgr("appA");
    if (cancel.run)
        settle();
    if (cancel.next_pool_first)
        factory->getFileDescPoolMgr("appA");
    pool->closeWork();
    settle();
    factory->reset();
    const auto told = gateway->take();
    if (cancel.next_pool_first) {
        EXPECT_THAT(told, testing::Contains("cleanupRequest appA 7 s7 []"));
    }
    const auto again = start();
    if (cancel.next_pool_first)
        EXPECT_THAT(gateway->take(), ElementsAre("restartActionComplete DUMMY_APP_INSTANCE_ID"));
    else if (cancel.another_source_lent)
        EXPECT_THAT(gateway->take(),
                    ElementsAre("cleanupRequest appA 7 s7 [t2 t3]", "tempFileRequest appA 7 s7 0 [t2 t3]"));
    else
        EXPECT_THAT(gateway->take(), ElementsAre("cleanupRequest appA 7 s7 []", "restartActionComplete appA"));
    again->reset();
}

INSTANTIATE_TEST_SUITE_P(
    former_pools, cancel_before_the_close_test,
    testing::Values(cancel_before_the_close{"thrown_away_with_the_services_last_pair", false},
                    cancel_before_the_close{"thrown_away_beside_another_sources_pair", true},
                    cancel_before_the_close{"thrown_away_by_a_close_without_a_drop", false, false},
                    cancel_before_the_close{"thrown_away_by_a_close_after_the_next_pool", false, true, false, true},
                    cancel_before_the_close{"run_with_the_services_last_pair", false, true, true}),
    [](const testing::TestParamInfo<cancel_before_the_close>& case_of) { return std::string(case_of.param.name); });

/// What the former pool of an application does once it has a new pool, before the gateway's loop closes it.
enum class former_change
{
    lend_queued,      ///< a lend queued on it before its close
    whole_write_owed, ///< the whole write that a failed one owes at its close
    last_pair_goes,   ///< the give-up of its last pair, which goes with the file
};

class dropped_pool_test : public pool_factory_test, public testing::WithParamInterface<former_change>
{};

// An application whose pool went comes back before the gateway's loop has closed that pool: both write the same pool
// file. A lend queued on the former pool, or the whole write that a failed one owes at its close, would write the file
// whole without the new pool's pair, which a capture uses, and its last pair's give-up would remove the file: the next
// start's cleanup would let the application delete it.
TEST_P(dropped_pool_test, stores_nothing_once_its_application_has_a_new_pool)
{
    const former_change change = GetParam();
    {
        const auto factory = start();
        const auto former = lending_pool(*factory, files_of_a_long_pair());
        if (change == former_change::whole_write_owed) {
            csw::base::file::set_rename_fault(VKOSAL_EROFS);
            former->getFreeFileDescPairReq(pair_request(7, 2, "b")); // its whole write fails
            settle();
            csw::base::file::set_rename_fault(0);
        }
        gateway->take();
        const auto dropped = factory->dropFileDescPoolMgr("appA"); // its close is only posted
        const auto pool = factory->getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        pool->registerWithSessionScheduler(7);
        pool->requestTempFilesResponse({"s7", files("u", 4, 200), {}}); // the former pool holds 100 on
        settle();
        pool->getFreeFileDescPairReq(pair_request(7, 5, "x"));
        settle();
        if (change == former_change::lend_queued)
            former->getFreeFileDescPairReq(pair_request(7, 2, "b"));
        if (change == former_change::last_pair_goes)
            former->cancelCapture(7, "a");
        settle();
        dropped->closeWork(); // a failed whole write is owed at it
        settle();
        factory->reset();
    }
    gateway->take();
    const auto again = start();
    // The cancel takes its source's pairs out of what the new pool carries: the file keeps the new pool's pair.
    if (change == former_change::last_pair_goes)
        EXPECT_THAT(gateway->take(), Contains("cleanupRequest appA 7 s7 [u0 u1]"));
    else
        EXPECT_THAT(gateway->take(), Contains(testing::AllOf(testing::StartsWith("cleanupRequest appA 7 s7 [t0 t1 "),
                                                             testing::EndsWith(" u0 u1]"))));
    again->reset();
}

INSTANTIATE_TEST_SUITE_P(former_pools, dropped_pool_test,
                         testing::Values(former_change::lend_queued, former_change::whole_write_owed,
                                         former_change::last_pair_goes),
                         [](const testing::TestParamInfo<former_change>& case_of) {
                             switch (case_of.param) {
                             case former_change::lend_queued:
                                 return "a_lend_queued_before_its_close";
                             case former_change::whole_write_owed:
                                 return "a_whole_write_owed_at_its_close";
                             case former_change::last_pair_goes:
                                 break;
                             }
                             return "its_last_pair_going_before_its_close";
                         });
} // namespace
} // namespace ozu::test
