#include "foundation/common/csw/file.h"
#include "tests/services/file_delivery/temp_files/pool_factory_fixture.h"
#include "tests/support/foundation/capturing_log.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace ozu::test {
namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::Not;

/// Pools of applications that leave while they hold free files, and come back, or never do.
class gone_apps_test : public testing::Test, protected factory_neighbours
{
protected:
    /// `app`'s pool of service 7, given `count` free files, t0 on.
    csw::base::shared_ptr<FileDescPoolMgrInterface> given_pool(FileDescPoolMgrFactoryImpl& factory,
                                                               const std::string& app, std::uint32_t count)
    {
        auto pool = factory.getFileDescPoolMgr(app);
        pool->setFdmFdpmCallback(delivery);
        pool->registerWithSessionScheduler(7);
        pool->requestTempFilesResponse({"s7", files("t", count), {}});
        settle();
        return pool;
    }

    /// `app`'s pool of service 7, given four free files and lending none; dropped and closed as the gateway's going
    /// of the application does, and let go of, so that nothing holds it any more.
    void leave_with_free_files(FileDescPoolMgrFactoryImpl& factory, const std::string& app)
    {
        auto pool = given_pool(factory, app, 4);
        factory.dropFileDescPoolMgr(app);
        pool->closeWork();
        settle();
        pool.reset();
    }

    /// appA left with free files and came back while its pool before is still open: that pool, and the one it came
    /// back with.
    std::pair<csw::base::shared_ptr<FileDescPoolMgrInterface>, csw::base::shared_ptr<FileDescPoolMgrInterface>>
    came_back(FileDescPoolMgrFactoryImpl& factory)
    {
        auto first = given_pool(factory, "appA", 4);
        factory.dropFileDescPoolMgr("appA");
        auto next = factory.getFileDescPoolMgr("appA");
        settle();
        gateway->take();
        return {std::move(first), std::move(next)};
    }

    /// Another application comes and goes with nothing of its own to hand on.
    void another_app_drops(FileDescPoolMgrFactoryImpl& factory, const std::string& app = "appB")
    {
        auto pool = factory.getFileDescPoolMgr(app);
        factory.dropFileDescPoolMgr(app);
        pool->closeWork();
        settle();
    }

    /// The application comes back and captures service 7 again: what its pool tells then.
    lines comes_back(FileDescPoolMgrFactoryImpl& factory, const std::string& app)
    {
        gateway->take();
        const auto pool = factory.getFileDescPoolMgr(app);
        settle();
        EXPECT_THAT(gateway->take(), IsEmpty()) << "told before the app captures the service: the gateway drops it";
        pool->registerWithSessionScheduler(7);
        settle();
        return gateway->take();
    }
};

// appA left holding free files that no pool lends, before another app left: the other's drop forgot nothing of it,
// and appA, back and capturing their service again, is told once that it may remove them; so is it without another drop
// between.
TEST_F(gone_apps_test, a_gone_apps_free_files_are_told_once_it_comes_back)
{
    for (const bool another_drop : {true, false}) {
        SCOPED_TRACE(another_drop ? "after another app's drop" : "with no other drop");
        const auto factory = start();
        leave_with_free_files(*factory, "appA");
        if (another_drop)
            another_app_drops(*factory);
        EXPECT_THAT(comes_back(*factory, "appA"), ElementsAre("cleanupRequest appA 7 s7 []"))
            << "its free files would stay for good";
        factory->dropFileDescPoolMgr("appA");
        EXPECT_THAT(comes_back(*factory, "appA"), IsEmpty()) << "told once";
        factory->reset();
        gateway->take();
    }
}

// appA left holding free files of service 7 that no pool lends, and lent no pair of it, so that no pool file of the
// service was written; the middleware stops before appA is back, with the tell held in the drop's entry, in what the
// factory keeps for gone apps, or in appA's next pool, which waits for appA to capture the service. The next start
// tells appA once that it may remove them, with the restart's actions, and not again when it captures the service. Told
// before the stop, it is told nothing more at the next start.
TEST_F(gone_apps_test, a_gone_apps_free_files_held_untold_at_a_stop_are_told_once_after_the_next_start)
{
    const lines told_at_start{"cleanupRequest appA 7 s7 []", "restartActionComplete appA"};
    const lines none_at_start{"restartActionComplete DUMMY_APP_INSTANCE_ID"};
    for (const auto& [held, expected] :
         std::vector<std::pair<std::string, lines>>{{"in the drop's entry", told_at_start},
                                                    {"for the gone app", told_at_start},
                                                    {"in the next pool", told_at_start},
                                                    {"told before the stop", none_at_start}}) {
        SCOPED_TRACE(held);
        loop = manual_loop::create();
        {
            const auto factory = start();
            leave_with_free_files(*factory, "appA");
            if (held == "for the gone app")
                another_app_drops(*factory);
            if (held == "in the next pool") {
                const auto next = factory->getFileDescPoolMgr("appA");
                settle();
            }
            if (held == "told before the stop") {
                EXPECT_THAT(comes_back(*factory, "appA"), ElementsAre("cleanupRequest appA 7 s7 []"));
            }
            factory->reset();
            EXPECT_THAT(gateway->take(), Not(Contains(HasSubstr("cleanupRequest"))));
        }
        loop = manual_loop::create();
        const auto factory = start();
        EXPECT_EQ(gateway->take(), expected) << "its free files would stay for good";
        EXPECT_THAT(comes_back(*factory, "appA"), IsEmpty()) << "told once";
        factory->reset();
        gateway->take();
        EXPECT_EQ(stored("UsedFdPersistDir/appA_7.data"), "") << "nothing is left to tell at a later start";
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("UsedFdPersistDir"));
    }
}

// appA left holding free files of service 7, stored as a pool file of no pair; back, it captures the service while
// its next pool asks for files of it, so that the free files wait untold. The service's session stops before the
// answer: once the answer comes, the session's cleanup tells appA that it may remove the free files, with those of the
// answer. A later start tells it nothing more, and no pool file of the service is left.
TEST_F(gone_apps_test, free_files_told_by_a_sessions_stop_are_not_told_again_at_the_next_start)
{
    loop = manual_loop::create();
    {
        const auto factory = start();
        leave_with_free_files(*factory, "appA");
        const auto next = factory->getFileDescPoolMgr("appA");
        next->setFdmFdpmCallback(delivery);
        settle();
        next->getFreeFileDescPairReq(pair_request(7, 1, "a"));
        settle();
        next->registerWithSessionScheduler(7);
        settle();
        ASSERT_THAT(gateway->take(), Not(Contains(HasSubstr("cleanupRequest")))) << "told while files are asked for";
        sessions_of(7, [](auto& subscriber) { subscriber.stopSession(7); });
        settle();
        next->requestTempFilesResponse({"s7", files("u", 4), {}});
        settle();
        EXPECT_THAT(gateway->take(), Contains("cleanupRequest appA 7 s7 []"));
        factory->reset();
        gateway->take();
    }
    loop = manual_loop::create();
    const auto factory = start();
    EXPECT_THAT(gateway->take(), Not(Contains(HasSubstr("cleanupRequest appA 7")))) << "told twice";
    factory->reset();
    gateway->take();
    EXPECT_EQ(stored("UsedFdPersistDir/appA_7.data"), "");
}

// appA's pool, restored with a pair of service 8 in use, waits for appA's answer to the restart's request when the free
// files of service 7 that a closed pool gave up reach it. Once the answer completes the restart, appA is told once that
// it may remove them, as soon as it captures service 7, before the answer or after it.
TEST_F(gone_apps_test, free_files_handed_on_while_the_restart_is_pending_are_told_once_it_completes)
{
    for (const bool captured_first : {false, true}) {
        SCOPED_TRACE(captured_first ? "captured before the answer" : "captured after the answer");
        loop = manual_loop::create();
        {
            const auto factory = start();
            const auto pool = factory->getFileDescPoolMgr("appA");
            pool->setFdmFdpmCallback(delivery);
            pool->getFreeFileDescPairReq(pair_request(8, 1, "a"));
            settle();
            pool->requestTempFilesResponse({"s8", files("v", 4, 200), {}});
            settle();
            factory->reset();
            gateway->take();
            delivery->take();
        }
        loop = manual_loop::create();
        const auto factory = start();
        const auto pool = factory->findFileDescPoolMgr("appA");
        ASSERT_TRUE(pool);
        ASSERT_TRUE(pool->restartActionsPending());
        ASSERT_TRUE(std::dynamic_pointer_cast<FileDescPoolMgrImpl>(pool)->formerFreeFilesGone({7}));
        settle();
        if (captured_first) {
            pool->registerWithSessionScheduler(7);
            settle();
        }
        gateway->take();
        pool->requestTempFilesResponse({"s8", {}, {{"v0", 300}, {"v1", 301}}});
        settle();
        if (!captured_first) {
            EXPECT_THAT(gateway->take(), Not(Contains(HasSubstr("cleanupRequest appA 7"))));
            pool->registerWithSessionScheduler(7);
            settle();
        }
        EXPECT_THAT(gateway->take(), Contains("cleanupRequest appA 7 s7 []"));
        factory->dropFileDescPoolMgr("appA");
        EXPECT_THAT(comes_back(*factory, "appA"), Not(Contains(HasSubstr("cleanupRequest appA 7")))) << "told once";
        factory->reset();
        gateway->take();
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("UsedFdPersistDir"));
    }
}

// appA's pool, dropped as appA goes, runs the cancel of its capture, or its session's stop, before the gateway's loop
// closes it: appA has gone, and the cleanup that lets it remove the service's files would reach nobody. Back and
// capturing the service again, it is told once.
TEST_F(gone_apps_test, a_cleanup_that_a_dropped_pool_owes_before_its_close_is_told_once_the_app_is_back)
{
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "its session stops" : "its capture is cancelled");
        const auto factory = start();
        auto pool = given_pool(*factory, "appA", 4);
        gateway->take();
        factory->dropFileDescPoolMgr("appA");
        if (stopped)
            sessions_of(7, [](auto& subscriber) { subscriber.stopSession(7); });
        else
            pool->cancelCapture(7, "a");
        settle();
        EXPECT_THAT(gateway->take(), IsEmpty()) << "told to the application that has gone";
        pool->closeWork();
        settle();
        pool.reset();
        EXPECT_THAT(comes_back(*factory, "appA"), ElementsAre("cleanupRequest appA 7 s7 []"));
        factory->reset();
        gateway->take();
    }
}

// The untold free files of gone apps are held for as many apps as the gateway holds: past that, the oldest app's go,
// with a line, and with its stored tell, so that no later start tells what this life forgot; the others are still
// told when they come back, and their tells stay stored until then.
TEST_F(gone_apps_test, the_free_files_of_the_oldest_gone_app_go_past_the_bound)
{
    const capturing_log log(log_tag::ozu_fdpm, csw::logging::level::info);
    const auto factory = start();
    const std::size_t apps = FileDescPoolMgrFactoryImpl::max_gone_apps_untold + 1;
    const auto tell_stored = [](const std::string& app) {
        return csw::base::reliable_data_storage::get_instance().exists(FileDescPoolMgrImpl::getPersistFileName(app, 7));
    };
    for (std::size_t app = 0; app < apps; ++app) {
        leave_with_free_files(*factory, "app" + std::to_string(app));
        another_app_drops(*factory, "passing" + std::to_string(app));
    }
    EXPECT_EQ(log.count("the free files of gone app app0 go untold"), 1U);
    EXPECT_EQ(log.count("1 stored tells of them are removed"), 1U);
    EXPECT_FALSE(tell_stored("app0")) << "forgotten in this life, and told again by the next start";
    EXPECT_TRUE(tell_stored("app1"));
    EXPECT_TRUE(tell_stored("app" + std::to_string(apps - 1)));
    EXPECT_THAT(comes_back(*factory, "app0"), IsEmpty());
    for (const std::size_t app : {std::size_t{1}, apps - 1}) {
        const std::string name = "app" + std::to_string(app);
        EXPECT_THAT(comes_back(*factory, name), ElementsAre("cleanupRequest " + name + " 7 s7 []"));
    }
    factory->reset();
    gateway->take();
}

// appA left with free files and came back while its pool before was still open; its next pool asks for files of the
// same service as the pool before closes and hands them on, so they wait until nothing waits for the service's files.
// The answer comes, and appA is told once that it may remove them; or appA goes again first, and is told so once it is
// back.
TEST_F(gone_apps_test, free_files_handed_on_while_files_are_asked_for_are_told_once_nothing_waits)
{
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "the answer comes" : "the app goes before the answer");
        const auto factory = start();
        auto [first, next] = came_back(*factory);
        next->setFdmFdpmCallback(delivery);
        next->registerWithSessionScheduler(7);
        next->getFreeFileDescPairReq(pair_request(7, 1, "a"));
        settle();
        ASSERT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
        first->closeWork();
        settle();
        first.reset();
        EXPECT_THAT(gateway->take(), IsEmpty()) << "told while files of the service are asked for";
        if (answered) {
            next->requestTempFilesResponse({"s7", files("u", 10), {}});
            settle();
            EXPECT_THAT(gateway->take(), ElementsAre("cleanupRequest appA 7 s7 [u0 u1 u2 u3 u4 u5 u6 u7 u8 u9]"))
                << "the free files of the pool before would stay for good";
        } else {
            next->cancelCapture(7, "a");
            factory->dropFileDescPoolMgr("appA");
            next->closeWork();
            settle();
            gateway->take();
            EXPECT_THAT(comes_back(*factory, "appA"), ElementsAre("cleanupRequest appA 7 s7 []"))
                << "the free files of the pool before would stay for good";
        }
        next.reset();
        factory->reset();
        gateway->take();
        delivery->take();
    }
}

/// What the application's next pool does between the factory's look-up of it and its hand-on of a closed pool's free
/// files: it is dropped, and closes then or after; the application's pool after it is made then, or once all is done.
struct meanwhile
{
    const char* name;
    bool closes;
    bool comes_back;
};

class next_pool_gone_test : public gone_apps_test, public testing::WithParamInterface<meanwhile>
{};

// appA left with free files and came back; its pool before closes, handing them on to the pool that it came back
// with, which goes in that very moment. The application, back once more, is told once that it may remove them, and
// nothing is told while it is away.
TEST_P(next_pool_gone_test, loses_no_free_files_handed_on_to_it)
{
    const meanwhile& what = GetParam();
    const auto factory = start();
    auto pools = came_back(*factory);
    auto& first = pools.first;
    auto& next = pools.second;
    csw::base::shared_ptr<FileDescPoolMgrInterface> back;
    bool handed_on = false;
    factory->setHandOnHook([&](const std::string& app) {
        if (std::exchange(handed_on, true))
            return;
        ASSERT_EQ(factory->dropFileDescPoolMgr(app), next);
        if (what.closes)
            next->closeWork();
        if (what.comes_back) {
            back = factory->getFileDescPoolMgr(app);
            back->registerWithSessionScheduler(7);
        }
    });
    first->closeWork();
    factory->setHandOnHook({});
    ASSERT_TRUE(handed_on);
    first.reset();
    settle();
    next->closeWork();
    settle();
    next.reset();
    if (!back) {
        EXPECT_THAT(gateway->take(), IsEmpty()) << "told while the application is away";
        back = factory->getFileDescPoolMgr("appA");
        back->registerWithSessionScheduler(7);
        settle();
    }
    EXPECT_THAT(gateway->take(), ElementsAre("cleanupRequest appA 7 s7 []"));
    factory->reset();
    gateway->take();
}

// The same, with the pool before closing on one thread while the gateway drops and closes the next pool on another, in
// whatever order the two meet.
TEST_F(gone_apps_test, free_files_handed_on_while_the_next_pool_goes_on_another_thread_are_told_once)
{
    constexpr int rounds = 50;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        const auto factory = start();
        auto pools = came_back(*factory);
        auto& first = pools.first;
        auto& next = pools.second;
        std::atomic<int> ready{0};
        const auto meet = [&ready] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
        };
        std::thread closing([&] {
            meet();
            first->closeWork();
        });
        meet();
        factory->dropFileDescPoolMgr("appA");
        next->closeWork();
        closing.join();
        first.reset();
        next.reset();
        settle();
        EXPECT_THAT(gateway->take(), IsEmpty()) << "told while the application is away";
        const auto back = factory->getFileDescPoolMgr("appA");
        back->registerWithSessionScheduler(7);
        settle();
        EXPECT_THAT(gateway->take(), ElementsAre("cleanupRequest appA 7 s7 []"));
        factory->reset();
        gateway->take();
    }
}

INSTANTIATE_TEST_SUITE_P(between_look_up_and_hand_on, next_pool_gone_test,
                         testing::Values(meanwhile{"dropped", false, false},
                                         meanwhile{"dropped_and_closed", true, false},
                                         meanwhile{"closed_and_the_app_back", true, true},
                                         meanwhile{"left_to_the_pool_after_it", false, true}),
                         [](const testing::TestParamInfo<meanwhile>& case_of) {
                             return std::string(case_of.param.name);
                         });

// appA left with free files of service 7 and came back while its pool before was still open; the pool before closes,
// giving them up, and the middleware stops before appA is told. The pool file that keeps the tell for the next start is
// the next pool's to write, as the files of appA are: where the next pool lends a pair of the service as the pool
// before closes, the pool file keeps that pair, and the next start asks appA to keep its files rather than letting it
// remove them; where it lends none, or is dropped in turn before the pool before closes, the next start tells appA
// once that it may remove the free files.
TEST_F(gone_apps_test, a_closing_pool_before_leaves_its_tell_to_the_next_pool_which_writes_the_apps_files)
{
    const std::string pool_file = "UsedFdPersistDir/appA_7.data";
    struct next_pool
    {
        const char* meanwhile;
        bool lends;
        bool dropped;
    };
    for (const next_pool& next_case : {next_pool{"the next pool lends as the pool before closes", true, false},
                                       next_pool{"the next pool lends nothing", false, false},
                                       next_pool{"the next pool is dropped in turn", false, true}}) {
        SCOPED_TRACE(next_case.meanwhile);
        const bool lends = next_case.lends;
        loop = manual_loop::create();
        {
            const auto factory = start();
            auto [first, next] = came_back(*factory);
            // The next pool asks for files of the service: their answer lends it its first pair.
            next->setFdmFdpmCallback(delivery);
            next->getFreeFileDescPairReq(pair_request(7, 1, "a"));
            settle();
            const auto lend = [&] {
                next->requestTempFilesResponse({"s7", files("u", 4), {}});
                settle();
            };
            // The first store of the service's pool file while the pool before still closes, before it lets go of its
            // subscription: the answer comes between that close's look for the file and its store.
            bool lent = false;
            csw::base::file::set_rename_hook([&](std::string_view to) {
                if (!lends || to.find("appA_7.data") == std::string_view::npos ||
                    scheduler->session_subscribers.empty() || std::exchange(lent, true))
                    return;
                lend();
            });
            if (next_case.dropped)
                factory->dropFileDescPoolMgr("appA");
            first->closeWork();
            csw::base::file::set_rename_hook({});
            settle();
            first.reset();
            if (lends && !lent)
                lend();
            EXPECT_EQ(persisted(pool_file).find("u0") != std::string::npos, lends)
                << "the pool file lost the lent pair, or holds one never lent";
            EXPECT_THAT(gateway->take(), Not(Contains(HasSubstr("cleanupRequest"))));
            factory->reset();
            gateway->take();
            delivery->take();
        }
        loop = manual_loop::create();
        const auto factory = start();
        const lines expected = lends ? lines{"cleanupRequest appA 7 s7 [u0 u1]", "tempFileRequest appA 7 s7 0 [u0 u1]"}
                                     : lines{"cleanupRequest appA 7 s7 []", "restartActionComplete appA"};
        EXPECT_EQ(gateway->take(), expected) << "appA would remove the files in use, or keep its free files for good";
        factory->reset();
        gateway->take();
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("UsedFdPersistDir"));
    }
}

// appA's pool lent t0 and t1 to source a, and t2 and t3 to source b or none; its next pool carried them and was dropped
// and closed in turn, with no pool after it. The cancel of a's capture that then reaches the first pool is carried out
// on the files left, by a pool whose close, and its end of the service, wait on the factory's loop: the middleware
// stops before that loop runs them. The next start keeps nothing of a's pair, and tells the application to clean up
// a service left with no pair, or asks it to keep b's files.
TEST_F(gone_apps_test, a_stop_before_the_loop_closes_a_pool_of_left_files_loses_nothing_at_the_next_start)
{
    const std::string pool_file = "UsedFdPersistDir/appA_7.data";
    for (const bool beside_b : {false, true}) {
        SCOPED_TRACE(beside_b ? "beside a pair of b" : "the service's only pair");
        loop = manual_loop::create();
        {
            const auto factory = start();
            const auto first = given_pool(*factory, "appA", 6);
            first->getFreeFileDescPairReq(pair_request(7, 1, "a"));
            if (beside_b)
                first->getFreeFileDescPairReq(pair_request(7, 2, "b", "g"));
            settle();
            factory->dropFileDescPoolMgr("appA");
            const auto next = factory->getFileDescPoolMgr("appA");
            settle();
            factory->dropFileDescPoolMgr("appA");
            next->closeWork();
            settle();
            gateway->take();
            const capturing_log log(log_tag::ozu_fdpm, csw::logging::level::info);
            first->cancelCapture(7, "a");
            ASSERT_TRUE(log.contains("its files are written without what it ends now"));
            ASSERT_GT(loop->pending(), 0U) << "the pool of the left files closes on the loop";
            loop->stop();
            factory->reset();
            first->closeWork();
            EXPECT_THAT(gateway->take(), IsEmpty()) << "told before the stop";
        }
        loop = manual_loop::create();
        const auto factory = start();
        const lines told = gateway->take();
        EXPECT_THAT(told, Not(Contains(HasSubstr("t0")))) << "a's files are kept at the next start";
        if (beside_b) {
            EXPECT_THAT(told, Contains(HasSubstr("t2 t3")));
            EXPECT_THAT(persisted(pool_file), HasSubstr("t2"));
        } else {
            EXPECT_THAT(told, ElementsAre("cleanupRequest appA 7 s7 []", "restartActionComplete appA"));
            EXPECT_EQ(stored(pool_file), "");
        }
        factory->reset();
        gateway->take();
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("UsedFdPersistDir"));
    }
}

} // namespace
} // namespace ozu::test
