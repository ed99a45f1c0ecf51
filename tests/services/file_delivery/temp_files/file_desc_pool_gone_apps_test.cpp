#include "tests/services/file_delivery/temp_files/pool_factory_fixture.h"
#include "tests/support/foundation/capturing_log.h"

#include <memory>
#include <string>

namespace ozu::test {
namespace {

using testing::IsEmpty;

/// Pools of applications that leave while they hold free files, and come back, or never do.
class gone_apps_test : public testing::Test, protected factory_neighbours
{
protected:
    /// `app`'s pool of service 7, given four free files and lending none; dropped and closed as the gateway's going
    /// of the application does, and let go of, so that nothing holds it any more.
    void leave_with_free_files(FileDescPoolMgrFactoryImpl& factory, const std::string& app)
    {
        auto pool = factory.getFileDescPoolMgr(app);
        pool->registerWithSessionScheduler(7);
        pool->requestTempFilesResponse({"s7", files("t", 4), {}});
        settle();
        factory.dropFileDescPoolMgr(app);
        pool->closeWork();
        settle();
        pool.reset();
    }

    /// Another application comes and goes with nothing of its own to hand on.
    void another_app_drops(FileDescPoolMgrFactoryImpl& factory, const std::string& app = "appB")
    {
        auto pool = factory.getFileDescPoolMgr(app);
        factory.dropFileDescPoolMgr(app);
        pool->closeWork();
        settle();
    }

    /// The application comes back: what its pool tells at once.
    lines comes_back(FileDescPoolMgrFactoryImpl& factory, const std::string& app)
    {
        gateway->take();
        const auto pool = factory.getFileDescPoolMgr(app);
        settle();
        return gateway->take();
    }
};

// appA left holding free files that no pool lends, before another app left: the other's drop forgot nothing of it,
// and appA, back, is told once that it may remove them; so is it without another drop between.
TEST_F(gone_apps_test, a_gone_apps_free_files_are_told_once_it_comes_back)
{
    for (const bool another_drop : {true, false}) {
        SCOPED_TRACE(another_drop ? "after another app's drop" : "with no other drop");
        const auto factory = start();
        leave_with_free_files(*factory, "appA");
        if (another_drop)
            another_app_drops(*factory);
        EXPECT_THAT(comes_back(*factory, "appA"), testing::ElementsAre("cleanupRequest appA 7 s7 []"))
            << "its free files would stay for good";
        factory->dropFileDescPoolMgr("appA");
        EXPECT_THAT(comes_back(*factory, "appA"), IsEmpty()) << "told once";
        factory->reset();
        gateway->take();
    }
}

// The untold free files of gone apps are held for as many apps as the gateway holds: past that, the oldest app's go,
// with a line, while the others are still told when they come back.
TEST_F(gone_apps_test, the_free_files_of_the_oldest_gone_app_go_past_the_bound)
{
    const capturing_log log(log_tag::ozu_fdpm, csw::logging::level::info);
    const auto factory = start();
    const std::size_t apps = FileDescPoolMgrFactoryImpl::max_gone_apps_untold + 1;
    for (std::size_t app = 0; app < apps; ++app) {
        leave_with_free_files(*factory, "app" + std::to_string(app));
        another_app_drops(*factory, "passing" + std::to_string(app));
    }
    EXPECT_EQ(log.count("the free files of gone app app0 go untold"), 1U);
    EXPECT_THAT(comes_back(*factory, "app0"), IsEmpty());
    for (const std::size_t app : {std::size_t{1}, apps - 1}) {
        const std::string name = "app" + std::to_string(app);
        EXPECT_THAT(comes_back(*factory, name), testing::ElementsAre("cleanupRequest " + name + " 7 s7 []"));
    }
    factory->reset();
    gateway->take();
}

} // namespace
} // namespace ozu::test
