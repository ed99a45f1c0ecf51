#include "tests/services/file_delivery/temp_files/pool_factory_fixture.h"

#include <memory>

namespace ozu::test {
namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::Not;

/// appA's pool of service 7, lending two of its four files to source "a", whose cleanups its own pool leaves out.
class left_cleanup_test : public testing::Test, protected factory_neighbours
{
protected:
    csw::base::shared_ptr<FileDescPoolMgrInterface> lending_pool(FileDescPoolMgrFactoryImpl& factory)
    {
        const auto pool = factory.getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        pool->registerWithSessionScheduler(7);
        pool->requestTempFilesResponse({"s7", files("t", 4), {}});
        settle();
        pool->getFreeFileDescPairReq(pair_request(7, 1, "a"));
        settle();
        return pool;
    }

    static bool tells_cleanup_of_7(const std::vector<std::string>& told)
    {
        for (const auto& line : told)
            if (line.rfind("cleanupRequest appA 7 s7", 0) == 0)
                return true;
        return false;
    }
};

/// What the dropped pool leaves out once the application's next pool is made.
enum class left_out
{
    queued_cancel, ///< the cleanup of the cancel of its last source, queued before the drop
    session_stop,  ///< the stop's cleanup, with the carried pairs' source ended in the next pool after it
};

class left_out_cleanup_test : public left_cleanup_test, public testing::WithParamInterface<left_out>
{};

// The dropped pool sends no cleanup once the next pool stores the application's files, and the next pool never uses
// the service again: the application still hears that it may remove the service's files, at the latest at the next
// start, and never keeps them for good. A cancel queued at the drop leaves the next pool no pair of the service: that
// pool tells the application at once, as the cancel would have.
TEST_P(left_out_cleanup_test, reaches_the_application_by_the_next_start)
{
    bool told = false;
    {
        const auto factory = start();
        const auto pool = lending_pool(*factory);
        if (GetParam() == left_out::queued_cancel)
            pool->cancelCapture(7, "a");
        factory->dropFileDescPoolMgr("appA");
        const auto next = factory->getFileDescPoolMgr("appA");
        settle();
        if (GetParam() == left_out::session_stop) {
            sessions_of(7, [](auto& subscriber) { subscriber.stopSession(7); });
            settle();
            next->cancelCapture(7, "a");
            settle();
        }
        told = tells_cleanup_of_7(gateway->take());
        if (GetParam() == left_out::queued_cancel) {
            EXPECT_TRUE(told) << "by the next pool, which holds no pair of the service";
        }
        pool->closeWork();
        settle();
        factory->reset();
        gateway->take();
    }
    const auto factory = start();
    EXPECT_TRUE(told || tells_cleanup_of_7(gateway->take()));
    factory->reset();
}

INSTANTIATE_TEST_SUITE_P(dropped, left_out_cleanup_test,
                         testing::Values(left_out::queued_cancel, left_out::session_stop),
                         [](const testing::TestParamInfo<left_out>& case_of) {
                             return case_of.param == left_out::queued_cancel ? "a_queued_cancel" : "a_session_stop";
                         });

// A pool file of no pair kept for a service that awaits its description goes once the gateway keeps no id for its
// handle: the service is never described under it again.
TEST_F(left_cleanup_test, a_kept_pool_file_of_no_pair_goes_once_its_service_is_known_no_more)
{
    const std::string pool_file = "UsedFdPersistDir/appA_7.data";
    {
        const auto factory = start();
        const auto pool = lending_pool(*factory);
        cancel_drop_close_and_stop(*factory, *pool);
    }
    ASSERT_NE(stored(pool_file), "");
    discovery->database = std::make_shared<sd_serviceDescriptionDatabase>();
    gateway->stored_ids = {{7, "s7"}};
    for (const bool known : {true, false}) {
        if (!known)
            gateway->stored_ids.clear();
        start({corruptionDetectionEnum::service_discovery_corrupt})->reset();
        gateway->take();
        EXPECT_EQ(stored(pool_file) != "", known) << (known ? "kept for its description" : "known no more");
    }
}

} // namespace
} // namespace ozu::test
