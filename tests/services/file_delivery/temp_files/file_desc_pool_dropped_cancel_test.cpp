#include "tests/services/file_delivery/temp_files/pool_factory_fixture.h"
#include "tests/support/foundation/little_endian.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

namespace ozu::test {
namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

const std::string pool_file = "UsedFdPersistDir/appA_7.data";

/// A pool of appA dropped by the gateway, with a cancel of its capture still to reach it or run.
class dropped_cancel_test : public testing::Test, protected factory_neighbours
{
protected:
    /// appA's pool of service 7, given the `free` files and lending none of them.
    csw::base::shared_ptr<FileDescPoolMgrInterface> given_pool(FileDescPoolMgrFactoryImpl& factory,
                                                               std::vector<FileUriDescPair> free)
    {
        const auto pool = factory.getFileDescPoolMgr("appA");
        pool->setFdmFdpmCallback(delivery);
        pool->registerWithSessionScheduler(7);
        pool->requestTempFilesResponse({"s7", std::move(free), {}});
        settle();
        return pool;
    }

    /// appA's pool of service 7, given the `free` files and lending the first two to source `source`.
    csw::base::shared_ptr<FileDescPoolMgrInterface> lending_pool(FileDescPoolMgrFactoryImpl& factory,
                                                                 std::vector<FileUriDescPair> free,
                                                                 const std::string& source = "a",
                                                                 std::uint32_t element = 1)
    {
        const auto pool = given_pool(factory, std::move(free));
        pool->getFreeFileDescPairReq(pair_request(7, element, source));
        settle();
        return pool;
    }

    /// Drops appA's pool; its next pool, made and dropped in turn, closes, and no pool comes after it. Returns the
    /// next pool, held as the gateway's loop may still hold it.
    csw::base::shared_ptr<FileDescPoolMgrInterface>
    drop_the_pool_and_close_the_next(FileDescPoolMgrFactoryImpl& factory)
    {
        factory.dropFileDescPoolMgr("appA");
        const auto next = factory.getFileDescPoolMgr("appA");
        settle();
        factory.dropFileDescPoolMgr("appA");
        next->closeWork();
        settle();
        gateway->take();
        return next;
    }

    /// Leaves, as a life before did, a pool file of service 7 of appA that holds no pair: the gateway cancelled the
    /// capture of the service's last pair and dropped the pool, whose close threw the cancel away.
    void leave_a_pool_file_of_no_pair()
    {
        const auto factory = start();
        const auto pool = lending_pool(*factory, files("t", 4));
        cancel_drop_close_and_stop(*factory, *pool);
        delivery->take();
    }
};

// The pool file of no pair that a thrown-away cancel leaves tells the next start to let the application clean up, once:
// that start's actions remove it, and the start after finds nothing.
TEST_F(dropped_cancel_test, a_pool_file_of_no_pair_is_told_at_the_next_start_and_goes_with_it)
{
    leave_a_pool_file_of_no_pair();
    ASSERT_NE(stored(pool_file), "");
    {
        const auto factory = start();
        EXPECT_THAT(gateway->take(), testing::ElementsAre("cleanupRequest appA 7 s7 []", "restartActionComplete appA"));
        EXPECT_EQ(stored(pool_file), "") << "told, the file of no pair goes";
        factory->reset();
        gateway->take();
    }
    const auto factory = start();
    EXPECT_THAT(gateway->take(), testing::ElementsAre("restartActionComplete DUMMY_APP_INSTANCE_ID"));
    factory->reset();
}

// The pool file of no pair of a service that waits for its description at the next start (the descriptions were taken
// anew) keeps the cleanup that it carries until the service is described: a stop before then leaves it for a later
// start, which tells it once the service is described, and then it goes.
TEST_F(dropped_cancel_test, a_pool_file_of_no_pair_of_a_service_awaiting_its_description_keeps_its_cleanup)
{
    leave_a_pool_file_of_no_pair();
    const auto rebuilt = std::make_shared<sd_serviceDescriptionDatabase>();
    discovery->database = rebuilt;
    gateway->stored_ids = {{7, "s7"}};
    {
        const auto factory = start({corruptionDetectionEnum::service_discovery_corrupt});
        EXPECT_THAT(gateway->take(), Not(Contains(HasSubstr("cleanupRequest"))));
        factory->reset();
        gateway->take();
    }
    EXPECT_NE(stored(pool_file), "") << "the cleanup that it carries is not told yet";
    const auto factory = start({corruptionDetectionEnum::service_discovery_corrupt});
    gateway->take();
    sd_serviceDescription service;
    service._serviceId = "s7";
    rebuilt->getServiceMapRef().putServiceDescription(7, service);
    const auto pool = factory->getFileDescPoolMgr("appA");
    pool->setFdmFdpmCallback(delivery);
    pool->registerWithSessionScheduler(7);
    settle();
    EXPECT_THAT(gateway->take(), Contains("cleanupRequest appA 7 s7 []"));
    EXPECT_EQ(stored(pool_file), "") << "told, the file of no pair goes";
    factory->reset();
    gateway->take();
    gateway->stored_ids.clear();
}

// The middleware stops while the cancel of a capture is still queued on the pools' loop, which drops it: the pool file
// keeps none of its pairs, so the next start neither keeps nor asks for them, and lets the application clean up the
// service's files, as the cancel would have.
TEST_F(dropped_cancel_test, a_cancel_that_a_stop_drops_leaves_its_pairs_out_of_the_pool_file)
{
    {
        const auto factory = start();
        const auto pool = lending_pool(*factory, files("t", 4));
        pool->cancelCapture(7, "a");
        factory->reset();
        gateway->take();
    }
    const auto factory = start();
    EXPECT_THAT(gateway->take(), testing::ElementsAre("cleanupRequest appA 7 s7 []", "restartActionComplete appA"));
    factory->reset();
}

// A lend queued before the cancel of its source runs after the drop, which ended the cancel's pairs already, and the
// application's next pool is made before the cancel runs: the next pool carries none of the pairs of the cancelled
// source, and no later start asks for them.
TEST_F(dropped_cancel_test, a_lend_that_runs_between_the_drop_and_its_sources_cancel_is_not_carried)
{
    {
        const auto factory = start();
        const auto pool = lending_pool(*factory, files("t", 6));
        pool->getFreeFileDescPairReq(pair_request(7, 2, "a"));
        pool->cancelCapture(7, "a");
        factory->dropFileDescPoolMgr("appA");
        csw::base::shared_ptr<FileDescPoolMgrInterface> next;
        delivery->on_answer = [&](const FreeFileDescRspParams& answer) {
            if (answer.elementInfo._handle == 2 && !next)
                next = factory->getFileDescPoolMgr("appA"); // between the lend and the cancel
        };
        settle();
        delivery->on_answer = {};
        ASSERT_TRUE(next);
        EXPECT_THAT(delivery->take(), Contains(HasSubstr("t2/102 t3/103")));
        pool->closeWork();
        settle();
        factory->reset();
        gateway->take();
    }
    const auto factory = start();
    EXPECT_THAT(gateway->take(), Not(Contains(HasSubstr("t2"))));
    factory->reset();
}

class cancel_after_the_release_test : public dropped_cancel_test, public testing::WithParamInterface<bool>
{};

// A cancel that reaches a pool already released, by its close or by the factory's stop, finds nothing to end: the
// pool's close or end after it leaves its pool file as the release stored it, with the pairs of the other sources.
TEST_P(cancel_after_the_release_test, leaves_the_pool_file_as_the_release_stored_it)
{
    const bool released_by_the_stop = GetParam();
    {
        const auto factory = start();
        auto pool = lending_pool(*factory, files("t", 6));
        pool->getFreeFileDescPairReq(pair_request(7, 2, "b"));
        settle();
        if (released_by_the_stop) {
            factory->reset();
        } else {
            factory->dropFileDescPoolMgr("appA");
            pool->closeWork();
        }
        pool->cancelCapture(7, "a");
        if (released_by_the_stop)
            pool->closeWork();
        pool.reset();
        factory->reset();
        gateway->take();
    }
    const auto factory = start();
    EXPECT_THAT(gateway->take(), Contains("cleanupRequest appA 7 s7 [t0 t1 t2 t3]"));
    factory->reset();
}

INSTANTIATE_TEST_SUITE_P(released, cancel_after_the_release_test, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& case_of) {
                             return case_of.param ? "by_the_factorys_stop" : "by_its_close";
                         });

/// What reaches appA's pool after the gateway dropped it and the application's next pool, made before its close,
/// lends u0 and u1 to source "x".
enum class late_to_the_dropped_pool
{
    cancel_of_its_last_source, ///< the cancel of the capture of its last pair, as the end of a hand-over posts it
    session_stop,              ///< the stop of the service's session, to which the dropped pool is still subscribed
};

class left_to_the_next_pool_test : public dropped_cancel_test,
                                   public testing::WithParamInterface<late_to_the_dropped_pool>
{};

// Once the application's next pool stores its files, the dropped pool lets the application remove none of the files
// that the next pool lends: a cleanup of the dropped pool would name none of them.
TEST_P(left_to_the_next_pool_test, lets_the_application_remove_nothing_that_the_next_pool_lends)
{
    const auto factory = start();
    lending_pool(*factory, files("t", 4));
    const auto dropped = factory->dropFileDescPoolMgr("appA");
    lending_pool(*factory, files("u", 4, 200), "x", 5);
    gateway->take();
    if (GetParam() == late_to_the_dropped_pool::cancel_of_its_last_source) {
        dropped->cancelCapture(7, "a");
        settle();
    } else {
        sessions_of(7, [](auto& subscriber) { subscriber.stopSession(7); });
    }
    for (const std::string& told : gateway->take())
        if (told.rfind("cleanupRequest appA 7 ", 0) == 0) {
            EXPECT_THAT(told, HasSubstr("u0 u1")) << "lets the application remove the files that x downloads into";
        }
    dropped->closeWork();
    settle();
    factory->reset();
    gateway->take();
}

INSTANTIATE_TEST_SUITE_P(late, left_to_the_next_pool_test,
                         testing::Values(late_to_the_dropped_pool::cancel_of_its_last_source,
                                         late_to_the_dropped_pool::session_stop),
                         [](const testing::TestParamInfo<late_to_the_dropped_pool>& case_of) {
                             return case_of.param == late_to_the_dropped_pool::session_stop
                                        ? "a_session_stop"
                                        : "a_cancel_of_its_last_source";
                         });

/// A cancel that reaches appA's dropped pool once the application's next pool carries its pairs.
struct cancel_of_carried
{
    const char* name;
    std::string second_source;              ///< of t2 and t3, lent for request 12 for another file
    std::optional<std::uint64_t> cancelled; ///< the request cancelled; none for the source's whole capture
    /// The next pool is dropped too before the cancel, and closed before the pool after it is made, which lends v0
    /// and v1 to source c.
    bool next_dropped = false;
};

class cancel_of_carried_test : public dropped_cancel_test, public testing::WithParamInterface<cancel_of_carried>
{};

// The dropped pool lent t0 and t1 to source a for request 11, and t2 and t3 for request 12; the next pool carries them
// and lends u0 and u1 to a for a request of its own. The cancel that reaches the dropped pool then takes the pairs that
// it ends out of what the next pool carries, and out of the pool file, and no other pair: no later start asks the
// application to keep them.
TEST_P(cancel_of_carried_test, takes_its_pairs_out_of_what_the_next_pool_carries)
{
    const cancel_of_carried& cancel = GetParam();
    {
        const auto factory = start();
        const auto dropped = factory->getFileDescPoolMgr("appA");
        dropped->setFdmFdpmCallback(delivery);
        dropped->registerWithSessionScheduler(7);
        dropped->requestTempFilesResponse({"s7", files("t", 6), {}});
        settle();
        for (const auto& [element, source, file, request] :
             {std::tuple<std::uint32_t, std::string, std::string, std::uint64_t>{1, "a", "f", 11},
              {2, cancel.second_source, "g", 12}}) {
            FreeFileDescReqParams lent = pair_request(7, element, source, file);
            lent.request = request;
            dropped->getFreeFileDescPairReq(lent);
            settle();
        }
        factory->dropFileDescPoolMgr("appA");
        const auto next = lending_pool(*factory, files("u", 4, 200), "a", 5);
        delivery->take();
        gateway->take();
        if (cancel.next_dropped)
            factory->dropFileDescPoolMgr("appA");
        if (cancel.cancelled)
            dropped->cancelRequest(7, "a", *cancel.cancelled);
        else
            dropped->cancelCapture(7, "a");
        settle();
        dropped->closeWork();
        if (cancel.next_dropped) {
            next->closeWork();
            lending_pool(*factory, files("v", 2, 300), "c", 9);
        }
        settle();
        factory->reset();
        gateway->take();
    }
    const auto factory = start();
    EXPECT_THAT(gateway->take(), Contains(cancel.next_dropped ? "cleanupRequest appA 7 s7 [t2 t3 u0 u1 v0 v1]"
                                                              : "cleanupRequest appA 7 s7 [t2 t3 u0 u1]"));
    factory->reset();
}

// The dropped pool lent t0 and t1 to source a, the service's only pairs, and the next pool lends none of its own. The
// cancel that reaches the dropped pool, once the next pool carries them or while it is still queued as that pool is
// made, leaves the service with no pair: the application hears at once that it may remove the service's files, as at
// the cancel of the last source of a pool that was not dropped, and the pool file goes.
TEST_F(dropped_cancel_test, a_cancel_ending_the_last_pairs_that_the_next_pool_carries_lets_the_app_clean_up)
{
    for (const bool queued_at_the_next_pool : {false, true}) {
        SCOPED_TRACE(queued_at_the_next_pool ? "still queued as the next pool is made"
                                             : "after the next pool was made");
        const auto factory = start();
        const auto dropped = lending_pool(*factory, files("t", 4));
        gateway->take();
        factory->dropFileDescPoolMgr("appA");
        if (queued_at_the_next_pool)
            dropped->cancelCapture(7, "a");
        const auto next = factory->getFileDescPoolMgr("appA");
        if (!queued_at_the_next_pool) {
            settle();
            ASSERT_THAT(gateway->take(), IsEmpty());
            dropped->cancelCapture(7, "a");
        }
        settle();
        EXPECT_THAT(gateway->take(), testing::ElementsAre("cleanupRequest appA 7 s7 []"))
            << "once, from the next pool alone";
        EXPECT_EQ(stored(pool_file), "");
        dropped->closeWork();
        settle();
        factory->reset();
        gateway->take();
    }
}

// The pool is released, as by the factory's stop, before its loop runs the end of a service that a cancel left with no
// pair, its own or one that reached the dropped pool before it: the pool file of no pair that the release stored stays,
// for the next start to let the application clean up.
TEST_F(dropped_cancel_test, a_release_before_the_loop_ends_the_service_leaves_its_cleanup_to_the_next_start)
{
    for (const bool to_the_dropped_pool : {false, true}) {
        SCOPED_TRACE(to_the_dropped_pool ? "a cancel to the dropped pool" : "a cancel to the pool itself");
        {
            const auto factory = start();
            auto cancelled = lending_pool(*factory, files("t", 4));
            csw::base::shared_ptr<FileDescPoolMgrInterface> next; // held on, as by a delivery manager
            if (to_the_dropped_pool) {
                factory->dropFileDescPoolMgr("appA");
                next = factory->getFileDescPoolMgr("appA");
                settle();
            }
            cancelled->cancelCapture(7, "a");
            factory->reset();
            settle();
            cancelled->closeWork();
            gateway->take();
        }
        ASSERT_NE(stored(pool_file), "");
        const auto factory = start();
        EXPECT_THAT(gateway->take(), testing::ElementsAre("cleanupRequest appA 7 s7 []", "restartActionComplete appA"));
        factory->reset();
        gateway->take();
    }
}

// The dropped pool lent t0 and t1 to source a, and t2 and t3 to source b or none; the next pool carried them and was
// dropped and closed in turn, and no pool came after it. The cancel of a's capture that then reaches the dropped pool
// is carried out at once, on the files that the closed pool left: a's pair leaves the pool file, and a service left
// with no pair keeps a pool file of none until it lets the application clean up once it is back and captures the
// service; no later start asks it to keep a's files, or tells the cleanup again. The application's next pool carries
// b's pair alone: the cancel of b then frees the service.
TEST_F(dropped_cancel_test, a_cancel_after_the_next_pool_closed_with_none_after_it_is_carried_out_at_once)
{
    for (const bool beside_b : {false, true}) {
        SCOPED_TRACE(beside_b ? "beside a pair of b" : "the service's only pair");
        {
            const auto factory = start();
            const auto dropped = lending_pool(*factory, files("t", 6));
            if (beside_b) {
                dropped->getFreeFileDescPairReq(pair_request(7, 2, "b", "g"));
                settle();
            }
            const auto next = drop_the_pool_and_close_the_next(*factory);
            dropped->cancelCapture(7, "a");
            settle();
            if (beside_b) {
                EXPECT_THAT(gateway->take(), IsEmpty());
                EXPECT_THAT(persisted(pool_file), Not(HasSubstr("t0")));
                EXPECT_THAT(persisted(pool_file), HasSubstr("t2"));
                // The application's next pool takes its files from there, b's pair alone.
                const auto back = factory->getFileDescPoolMgr("appA");
                settle();
                back->cancelCapture(7, "b");
                settle();
                EXPECT_THAT(gateway->take(), testing::ElementsAre("cleanupRequest appA 7 s7 []"));
                back->closeWork();
                dropped->closeWork();
            } else {
                EXPECT_THAT(gateway->take(), IsEmpty()) << "told while the application is away";
                // The cleanup that it is owed is stored until it is told, as a pool file of no pair.
                EXPECT_EQ(stored(pool_file), le(4, 4) + "appA" + le(7, 4) + le(std::uint64_t{1} << 63, 8));
                // Back and capturing the service again, the application is told once that it may remove its files.
                dropped->closeWork();
                settle();
                const auto back = factory->getFileDescPoolMgr("appA");
                back->registerWithSessionScheduler(7);
                settle();
                EXPECT_THAT(gateway->take(), testing::ElementsAre("cleanupRequest appA 7 s7 []"));
                back->closeWork();
            }
            settle();
            factory->reset();
            gateway->take();
        }
        const auto factory = start();
        EXPECT_THAT(gateway->take(), testing::ElementsAre("restartActionComplete DUMMY_APP_INSTANCE_ID"));
        factory->reset();
        gateway->take();
    }
}

// The same cancel, where the application's next pool comes before the loop has run what the cancel carried out: that
// pool takes the files with the service's end, and lets the application clean up in this life, its pool file gone.
TEST_F(dropped_cancel_test, a_cancel_carried_out_on_left_files_ends_the_service_also_when_the_app_comes_back_at_once)
{
    const auto factory = start();
    const auto dropped = lending_pool(*factory, files("t", 6));
    const auto next = drop_the_pool_and_close_the_next(*factory);
    dropped->cancelCapture(7, "a");
    const auto back = factory->getFileDescPoolMgr("appA");
    settle();
    EXPECT_THAT(gateway->take(), testing::ElementsAre("cleanupRequest appA 7 s7 []"))
        << "the service would wait for the next start to be cleaned up";
    EXPECT_EQ(stored(pool_file), "");
    back->closeWork();
    dropped->closeWork();
    settle();
    factory->reset();
    gateway->take();
}

// The dropped pool lent t0 and t1 to source a and held t2 to t5 free as it closed, after the application's next pool
// was made, or before it, or with a request for files of the next pool out. The free files are lent by no pool now:
// the next pool lets the application remove them, naming what it carries and its own free files among those kept,
// without a session of the service, once the application captures the service; one that still waits for files tells
// them once nothing waits.
TEST_F(dropped_cancel_test, the_free_files_of_a_closed_dropped_pool_are_the_apps_to_remove)
{
    enum class closed
    {
        after_the_next_pool_was_made,
        before_the_next_pool_was_made,
        while_the_next_pool_waits_for_files,
    };
    const struct
    {
        closed when;
        lines told;
    } cases[] = {
        {closed::after_the_next_pool_was_made, {"cleanupRequest appA 7 s7 [t0 t1 u0 u1 u2 u3]"}},
        {closed::before_the_next_pool_was_made, {"cleanupRequest appA 7 s7 [t0 t1]"}},
        {closed::while_the_next_pool_waits_for_files, {}},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(static_cast<int>(each.when));
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("UsedFdPersistDir"));
        const auto factory = start();
        gateway->take();
        const auto dropped = lending_pool(*factory, files("t", 6));
        factory->dropFileDescPoolMgr("appA");
        csw::base::shared_ptr<FileDescPoolMgrInterface> next;
        if (each.when == closed::before_the_next_pool_was_made) {
            dropped->closeWork();
            next = factory->getFileDescPoolMgr("appA");
            next->registerWithSessionScheduler(7);
        } else {
            next = factory->getFileDescPoolMgr("appA");
            next->setFdmFdpmCallback(delivery);
            next->registerWithSessionScheduler(7);
            if (each.when == closed::while_the_next_pool_waits_for_files)
                next->getFreeFileDescPairReq(pair_request(7, 5, "x"));
            else
                next->requestTempFilesResponse({"s7", files("u", 4, 200), {}});
            settle();
            gateway->take();
            dropped->closeWork();
        }
        settle();
        EXPECT_EQ(gateway->take(), each.told);
        factory->reset();
        gateway->take();
    }
}

// The dropped pool lent t0 and t1 to source a and held t2 to t5 free as it closed, after the application's next pool
// was made; that pool was dropped in turn before its loop told the free files, and closed or not before the pool after
// it was made. They reach the pool after it, which lets the application remove them: the pool dropped tells nothing
// once its files are left or its loop closed.
TEST_F(dropped_cancel_test, the_free_files_of_a_closed_dropped_pool_go_on_with_the_next_pools_files)
{
    for (const bool closed_first : {false, true}) {
        SCOPED_TRACE(closed_first ? "the next pool closed before the one after it" : "the next pool still open");
        std::filesystem::remove_all(csw::base::reliable_data_storage::path_of("UsedFdPersistDir"));
        const auto factory = start();
        const auto dropped = lending_pool(*factory, files("t", 6));
        factory->dropFileDescPoolMgr("appA");
        const auto left = factory->getFileDescPoolMgr("appA");
        settle();
        gateway->take();
        dropped->closeWork();
        factory->dropFileDescPoolMgr("appA");
        if (closed_first)
            left->closeWork();
        const auto next = factory->getFileDescPoolMgr("appA");
        next->registerWithSessionScheduler(7);
        settle();
        EXPECT_THAT(gateway->take(), testing::ElementsAre("cleanupRequest appA 7 s7 [t0 t1]"))
            << "t2 to t5 are lent by no pool and would stay until a later start";
        left->closeWork();
        settle();
        EXPECT_THAT(gateway->take(), IsEmpty()) << "told once";
        factory->reset();
        gateway->take();
    }
}

/// Where the dropped pool lends source b a pair that the next pool does not carry, beside the cancel of source a's.
enum class lent_by_the_dropped_pool
{
    queued_as_the_next_pool_is_made,       ///< the lend and the cancel still queued as the next pool is made
    queued_before_a_forwarded_cancel,      ///< the lend queued once the next pool carries a's pairs, then the cancel
    after_the_next_pool_ended_the_service, ///< the lend queued after the cancel ended the service
    before_a_session_stop,                 ///< no cancel: the service's session stops once the next pool follows it too
};

class lent_by_the_dropped_pool_test : public dropped_cancel_test,
                                      public testing::WithParamInterface<lent_by_the_dropped_pool>
{};

// The dropped pool lent t0 and t1 to source a, and lends b a pair after the application's next pool was made, which
// that pool does not carry. The cancel of a's capture leaves the next pool with no pair of the service, but the
// application is not let remove the files that b downloads into.
TEST_P(lent_by_the_dropped_pool_test, the_app_removes_no_file_that_the_dropped_pool_lends)
{
    const auto order = GetParam();
    const auto factory = start();
    const auto dropped = lending_pool(*factory, files("t", 6));
    delivery->take();
    gateway->take();
    factory->dropFileDescPoolMgr("appA");
    if (order == lent_by_the_dropped_pool::queued_as_the_next_pool_is_made) {
        dropped->getFreeFileDescPairReq(pair_request(7, 2, "b"));
        dropped->cancelCapture(7, "a");
    }
    const auto next = factory->getFileDescPoolMgr("appA");
    if (order == lent_by_the_dropped_pool::before_a_session_stop) {
        next->setFdmFdpmCallback(delivery);
        next->registerWithSessionScheduler(7);
        settle();
        dropped->getFreeFileDescPairReq(pair_request(7, 2, "b"));
        settle();
        sessions_of(7, [](auto& subscriber) { subscriber.stopSession(7); });
    } else if (order != lent_by_the_dropped_pool::queued_as_the_next_pool_is_made) {
        settle();
        if (order == lent_by_the_dropped_pool::queued_before_a_forwarded_cancel)
            dropped->getFreeFileDescPairReq(pair_request(7, 2, "b"));
        dropped->cancelCapture(7, "a");
        if (order == lent_by_the_dropped_pool::after_the_next_pool_ended_the_service) {
            settle();
            dropped->getFreeFileDescPairReq(pair_request(7, 2, "b"));
        }
    }
    settle();
    const lines lent = delivery->take();
    const lines told = gateway->take();
    const bool lends_b = std::any_of(lent.begin(), lent.end(), [](const std::string& answer) {
        return answer.find("t2/102 t3/103") != std::string::npos;
    });
    if (lends_b)
        for (const std::string& cleanup : told)
            if (cleanup.rfind("cleanupRequest appA 7 ", 0) == 0) {
                EXPECT_THAT(cleanup, HasSubstr("t2 t3")) << "would let the application remove what b downloads into";
            }
    if (order == lent_by_the_dropped_pool::after_the_next_pool_ended_the_service) {
        EXPECT_FALSE(lends_b) << "the cancel's end forgot the dropped pool's free files too";
        EXPECT_THAT(told, Contains("cleanupRequest appA 7 s7 []"));
    }
    dropped->closeWork();
    settle();
    factory->reset();
    gateway->take();
}

// The same, where the service's last pair that a later pool knows of ends in that pool: the next pool's own, at the
// cancel of its source, or one that it carried, at a cancel that reaches the dropped pool once the next pool was
// dropped and closed in turn, and let go, and the pool after it was made. Once the dropped pool closes, b's pair goes
// with it, and the later pool ends the service that it held back.
TEST_F(dropped_cancel_test, a_later_pool_lets_the_app_remove_no_file_that_a_dropped_pool_lends)
{
    for (const bool own_pair_of_the_next_pool : {true, false}) {
        SCOPED_TRACE(own_pair_of_the_next_pool ? "the next pool's own" : "after the next pool closed");
        const auto factory = start();
        const auto dropped = lending_pool(*factory, files("t", 6));
        factory->dropFileDescPoolMgr("appA");
        auto next = own_pair_of_the_next_pool ? lending_pool(*factory, files("u", 4, 200), "x", 5)
                                              : factory->getFileDescPoolMgr("appA");
        settle();
        dropped->getFreeFileDescPairReq(pair_request(7, 2, "b"));
        settle();
        ASSERT_THAT(delivery->take(), Contains(HasSubstr("t2/102 t3/103")));
        gateway->take();
        csw::base::shared_ptr<FileDescPoolMgrInterface> after;
        if (own_pair_of_the_next_pool) {
            dropped->cancelCapture(7, "a");
            settle();
            next->cancelCapture(7, "x");
        } else {
            factory->dropFileDescPoolMgr("appA");
            next->closeWork();
            next.reset();
            dropped->cancelCapture(7, "a");
            after = factory->getFileDescPoolMgr("appA");
        }
        settle();
        EXPECT_THAT(gateway->take(), Not(Contains(HasSubstr("cleanupRequest appA 7"))))
            << "would let the application remove t2 and t3, which b downloads into";
        dropped->closeWork();
        settle();
        EXPECT_THAT(gateway->take(), Contains("cleanupRequest appA 7 s7 []"))
            << "b's pair, which held the end back, went with the dropped pool's close";
        factory->reset();
        gateway->take();
    }
}

// The cancel of the next pool's last source leaves it with no pair while its files are still asked for: the cleanup
// waits for them, and the dropped pool lends b a pair meanwhile. The answer does not let the application remove the
// files that b downloads into; the end of b's capture does.
TEST_F(dropped_cancel_test, a_cleanup_that_waited_for_files_lets_the_app_remove_no_file_that_a_dropped_pool_lends)
{
    const auto factory = start();
    const auto dropped = given_pool(*factory, files("t", 4));
    factory->dropFileDescPoolMgr("appA");
    const auto next = factory->getFileDescPoolMgr("appA");
    next->setFdmFdpmCallback(delivery);
    next->registerWithSessionScheduler(7);
    next->getFreeFileDescPairReq(pair_request(7, 5, "x"));
    settle();
    next->cancelCapture(7, "x");
    settle();
    dropped->getFreeFileDescPairReq(pair_request(7, 2, "b"));
    settle();
    ASSERT_THAT(delivery->take(), Contains(HasSubstr("t0/100 t1/101")));
    gateway->take();
    next->requestTempFilesResponse({"s7", files("u", 4, 200), {}});
    settle();
    EXPECT_THAT(gateway->take(), Not(Contains(HasSubstr("cleanupRequest appA 7"))))
        << "would let the application remove t0 and t1, which b downloads into";
    dropped->cancelCapture(7, "b");
    settle();
    EXPECT_THAT(gateway->take(), Contains("cleanupRequest appA 7 s7 []")) << "once b's pair ends, nothing is lent";
    dropped->closeWork();
    settle();
    factory->reset();
    gateway->take();
}

// Once the pair that the dropped pool lent after the next pool was made ends too, nothing of the service is lent: the
// application is let clean up in this life, once. So it is where the app's acknowledgement gave the pair back before
// the cancel of its source, which then ends no pair; a cancel that ends nothing while the pair is still lent lets it
// clean up nothing.
TEST_F(dropped_cancel_test, the_end_of_a_pair_the_dropped_pool_lent_late_lets_the_app_clean_up)
{
    for (const bool given_back_first : {false, true}) {
        SCOPED_TRACE(given_back_first ? "given back before its cancel" : "ended by its cancel");
        const auto factory = start();
        const auto dropped = lending_pool(*factory, files("t", 6));
        delivery->take();
        gateway->take();
        factory->dropFileDescPoolMgr("appA");
        const auto next = factory->getFileDescPoolMgr("appA");
        settle();
        dropped->getFreeFileDescPairReq(pair_request(7, 2, "b"));
        dropped->cancelCapture(7, "a");
        settle();
        ASSERT_THAT(delivery->take(), Contains(HasSubstr("t2/102 t3/103")));
        ASSERT_THAT(gateway->take(), Not(Contains(HasSubstr("cleanupRequest appA 7"))));
        if (given_back_first) {
            dropped->cancelCapture(7, "c");
            settle();
            EXPECT_THAT(gateway->take(), Not(Contains(HasSubstr("cleanupRequest appA 7"))))
                << "would let the application remove t2 and t3, which b downloads into";
            dropped->releaseFileDescPair({{"t2", 102}, {"t3", 103}});
            settle();
        }
        dropped->cancelCapture(7, "b");
        settle();
        EXPECT_THAT(gateway->take(), testing::ElementsAre("cleanupRequest appA 7 s7 []"));
        dropped->closeWork();
        settle();
        factory->reset();
        gateway->take();
    }
}

// The dropped pool lends nothing but holds free files, and no longer follows the service's sessions, as the gateway
// stops the services of an application that goes. The next pool's own last source is cancelled, or the service's
// session stops: the app is let remove every file of the service that the next pool does not lend, the dropped pool's
// free ones too, which that pool lends no more.
TEST_F(dropped_cancel_test, the_next_pools_cleanup_of_a_service_takes_the_free_files_of_the_dropped_pool)
{
    for (const bool session_stops : {false, true}) {
        SCOPED_TRACE(session_stops ? "the session stops" : "the last source is cancelled");
        const auto factory = start();
        const auto dropped = given_pool(*factory, files("t", 6));
        dropped->deregisterFromSessionScheduler(7);
        factory->dropFileDescPoolMgr("appA");
        const auto next = lending_pool(*factory, files("u", 4, 200), "x", 5);
        delivery->take();
        gateway->take();
        if (session_stops)
            sessions_of(7, [](auto& subscriber) { subscriber.stopSession(7); });
        else
            next->cancelCapture(7, "x");
        settle();
        ASSERT_THAT(gateway->take(),
                    Contains(session_stops ? "cleanupRequest appA 7 s7 [u0 u1]" : "cleanupRequest appA 7 s7 []"));
        dropped->getFreeFileDescPairReq(pair_request(7, 2, "b"));
        settle();
        EXPECT_THAT(delivery->take(), Not(Contains(HasSubstr("t0/100"))))
            << "lends files that the application was let remove";
        dropped->closeWork();
        settle();
        factory->reset();
        gateway->take();
        delivery->take();
    }
}

INSTANTIATE_TEST_SUITE_P(late, lent_by_the_dropped_pool_test,
                         testing::Values(lent_by_the_dropped_pool::queued_as_the_next_pool_is_made,
                                         lent_by_the_dropped_pool::queued_before_a_forwarded_cancel,
                                         lent_by_the_dropped_pool::after_the_next_pool_ended_the_service,
                                         lent_by_the_dropped_pool::before_a_session_stop),
                         [](const testing::TestParamInfo<lent_by_the_dropped_pool>& case_of) {
                             switch (case_of.param) {
                             case lent_by_the_dropped_pool::queued_as_the_next_pool_is_made:
                                 return "queued_as_the_next_pool_is_made";
                             case lent_by_the_dropped_pool::queued_before_a_forwarded_cancel:
                                 return "queued_before_a_forwarded_cancel";
                             case lent_by_the_dropped_pool::after_the_next_pool_ended_the_service:
                                 return "after_the_next_pool_ended_the_service";
                             default:
                                 return "before_a_session_stop";
                             }
                         });

INSTANTIATE_TEST_SUITE_P(carried, cancel_of_carried_test,
                         testing::Values(cancel_of_carried{"a_capture_beside_another_source", "b", std::nullopt},
                                         cancel_of_carried{"one_request_of_two_of_its_source", "a", 11},
                                         cancel_of_carried{"after_the_next_pool_was_dropped_too", "b", 11, true}),
                         [](const testing::TestParamInfo<cancel_of_carried>& case_of) {
                             return std::string(case_of.param.name);
                         });

} // namespace
} // namespace ozu::test
