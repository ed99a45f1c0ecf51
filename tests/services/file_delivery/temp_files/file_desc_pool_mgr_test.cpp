#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/csw/record.h"
#include "foundation/platform/android_log.h"
#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/error.h"
#include "services/file_delivery/interface/lent_file_identity.h"
#include "services/file_delivery/temp_files/file_desc_pool_mgr_impl.h"
#include "tests/services/file_delivery/temp_files/pool_fixture.h"
#include "tests/support/file_delivery/file_desc_pool_access.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/log_gate.h"
#include "tests/support/foundation/thread_time.h"
#include "tests/support/foundation/wait_until.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>

namespace ozu::test {
namespace {

using testing::ElementsAreArray;

/// Runs `action` once, on the thread that logs the first line holding `text`, where it logs it; the action logs
/// nothing.
class log_hook
{
public:
    log_hook(std::string text, std::function<void()> action)
        : _text(std::move(text)),
          _action(std::move(action)),
          _logger(csw::logging::get_logger(log_tag::ozu_fdpm)),
          _former_level(_logger->get_level())
    {
        _logger->set_level(csw::logging::level::debug);
        _former_sink = platform::set_log_sink([this](int, std::string_view, std::string_view line) {
            if (_done || line.find(_text) == std::string_view::npos)
                return;
            _done = true;
            // The log is held while its sink runs: what the action does writes nothing.
            const std::uint64_t mask = vkosal_dbg_mask.exchange(0);
            _action();
            vkosal_dbg_mask = mask;
        });
    }
    ~log_hook()
    {
        platform::set_log_sink(std::move(_former_sink));
        _logger->set_level(static_cast<std::uint32_t>(_former_level));
    }
    log_hook(const log_hook&) = delete;
    log_hook& operator=(const log_hook&) = delete;

private:
    const std::string _text;
    const std::function<void()> _action;
    csw::logging::logger_iface* const _logger;
    const std::int32_t _former_level;
    platform::log_sink _former_sink;
    bool _done = false;
};

class pool_test : public testing::Test, protected pool_neighbours
{
protected:
    pool_test() { pool->setFdmFdpmCallback(delivery); }

    void request(std::uint32_t service, std::uint32_t element, const std::string& source, const std::string& file = "f")
    {
        pool->getFreeFileDescPairReq(pair_request(service, element, source, file));
        settle();
    }

    void respond(const std::string& service, std::vector<FileUriDescPair> free, std::vector<FileUriDescPair> used = {})
    {
        pool->requestTempFilesResponse({service, std::move(free), std::move(used)});
        settle();
    }

    void acknowledge(const std::string& source, const std::string& result)
    {
        pool->fileAvailableAck({"s7", source, "f", result});
        settle();
    }

    /// Holds the loop between packing the pool file with a new pair of `source` and writing it, while the gateway
    /// cancels that source on a thread of its own; once that thread waits for a lock, or is done, the loop goes on.
    void race_a_new_pair_with_its_cancel(const std::string& source)
    {
        log_gate gate("File name for persist file is", log_tag::ozu_fdpm);
        pool->getFreeFileDescPairReq(pair_request(7, 9, source));
        std::thread loop_thread([this] { settle(); });
        EXPECT_TRUE(gate.closed()); // the loop has packed the pool file and waits to write it
        std::atomic<pid_t> canceller{0};
        std::atomic<bool> cancelled{false};
        std::thread gateway_thread([&] {
            canceller = static_cast<pid_t>(syscall(SYS_gettid));
            pool->cancelCapture(7, source);
            cancelled = true;
        });
        EXPECT_TRUE(wait_until([&] { return cancelled || (canceller != 0 && waits_for_a_lock(canceller)); }));
        gate.open();
        loop_thread.join();
        gateway_thread.join();
        settle();
        EXPECT_EQ(used_pair(source).undecodedTempFile.fileUri, "");
    }

    /// Lends 40 pairs of service 7 from 200 free files: pairs enough that, once the pool file fails, a whole write
    /// is tried only now and then.
    void lend_many_pairs()
    {
        request(7, 1, "a");
        respond("s7", files("t", 200));
        for (std::uint32_t element = 2; element <= 40; ++element)
            request(7, element, "s" + std::to_string(element));
    }

    TempFilePair used_pair(const std::string& source)
    {
        TempFilePair pair;
        pool->getUsedFileDescPair(7, source, "f", pair);
        return pair;
    }

    std::shared_ptr<FileDescPoolMgrImpl> pool = std::make_shared<FileDescPoolMgrImpl>(&manager, loop, "appA", gateway);
};

TEST_F(pool_test, requests_wait_for_the_application_and_then_get_the_oldest_files_in_order)
{
    request(7, 1, "a");
    request(7, 2, "b");
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    EXPECT_THAT(delivery->take(), IsEmpty());

    respond("s7", files("t", 10));
    EXPECT_THAT(delivery->take(), ElementsAre("1 t0/100 t1/101 0", "2 t2/102 t3/103 0"));
    EXPECT_THAT(gateway->take(), IsEmpty()); // six are left, above the threshold of two
    EXPECT_TRUE(pool->hasUsedTempFiles());
    EXPECT_EQ(used_pair("b").finalTempFile.fileUri, "t3");
}

TEST_F(pool_test, a_response_serves_the_requests_that_its_files_can_take_and_leaves_the_others_as_they_wait)
{
    for (std::uint32_t element = 1; element <= 200; ++element)
        request(7, element, "s" + std::to_string(element));
    gateway->take();

    const ozu::test::capturing_log log(log_tag::ozu_fdpm, csw::logging::level::info);
    respond("s7", files("t", 10));
    EXPECT_THAT(delivery->take(), ElementsAre("1 t0/100 t1/101 0", "2 t2/102 t3/103 0", "3 t4/104 t5/105 0",
                                              "4 t6/106 t7/107 0", "5 t8/108 t9/109 0"));
    EXPECT_EQ(log.count("Processing queued request"), 5u) << "the 195 left wait as they are, unhandled";
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []")) << "once, for them";

    respond("s7", files("u", 4, 200));
    EXPECT_THAT(delivery->take(), ElementsAre("6 u0/200 u1/201 0", "7 u2/202 u3/203 0"));
}

TEST_F(pool_test, a_response_with_free_files_closes_the_used_ones_that_it_does_not_take)
{
    request(7, 1, "a");
    respond("s7", files("t", 4), files("u", 2, 50));
    EXPECT_THAT(delivery->take(), ElementsAre("1 t0/100 t1/101 0"));
    EXPECT_THAT(closed.take(), ElementsAre(50, 51));
}

TEST_F(pool_test, files_that_no_pool_can_take_are_closed_at_once)
{
    // Service 8 has no pool: the used files that the application lists for it name no pair.
    respond("s8", {}, files("u", 2, 50));
    EXPECT_THAT(closed.take(), ElementsAre(50, 51));

    // A service that has left the database: no request can take its files.
    request(7, 1, "a");
    respond("gone", files("t", 4), files("v", 1, 60));
    EXPECT_THAT(closed.take(), ElementsAre(60, 100, 101, 102, 103));
    EXPECT_THAT(delivery->take(), IsEmpty()); // the request of service 7 still waits for its own files

    // A known service that the application never captured, and that nothing asked files for, makes no pool.
    respond("s9", files("w", 4, 70));
    EXPECT_THAT(closed.take(), ElementsAre(70, 71, 72, 73));
    request(9, 2, "b");
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []", "tempFileRequest appA 9 s9 10 []"));
    EXPECT_THAT(delivery->take(), IsEmpty());
}

TEST_F(pool_test, fewer_than_two_free_files_ask_the_application_again)
{
    request(7, 1, "a");
    gateway->take();
    respond("s7", files("t", 4));
    EXPECT_THAT(gateway->take(), IsEmpty()); // two are left: enough

    request(7, 2, "b");
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    request(7, 3, "c"); // waits for the answer that is asked for already
    EXPECT_THAT(gateway->take(), IsEmpty());
    EXPECT_THAT(delivery->take(), ElementsAre("1 t0/100 t1/101 0", "2 t2/102 t3/103 0"));

    respond("s7", files("u", 2, 200));
    EXPECT_THAT(delivery->take(), ElementsAre("3 u0/200 u1/201 0"));
}

TEST_F(pool_test, a_silent_application_fails_the_service_until_its_session_stops)
{
    pool->registerWithSessionScheduler(7);
    request(7, 1, "a");
    clock.advance(59s);
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));

    clock.advance(1s);
    EXPECT_THAT(gateway->take(), ElementsAre("cancelPendingDownloadsForService appA 7 0"));
    // The request that waited hears of the failure at once, as every later one does: its file is not coming.
    EXPECT_THAT(delivery->take(), ElementsAre("1 /0 /0 2"));
    request(7, 2, "b");
    EXPECT_THAT(delivery->take(), ElementsAre("2 /0 /0 2"));
    respond("s7", files("t", 2), files("u", 1, 50)); // too late: the pool keeps none of them
    EXPECT_THAT(delivery->take(), IsEmpty());
    EXPECT_FALSE(pool->hasUsedTempFiles());
    EXPECT_THAT(closed.take(), ElementsAre(50, 100, 101));

    sessions_of(7, [](auto& subscriber) { subscriber.stopSession(7); });
    EXPECT_THAT(gateway->take(), ElementsAre("cleanupRequest appA 7 s7 []"));
    request(7, 3, "c");
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    respond("s7", files("u", 10));
    EXPECT_THAT(delivery->take(), ElementsAre("3 u0/100 u1/101 0"));
}

TEST_F(pool_test, three_time_outs_in_a_row_give_up_the_application)
{
    for (const std::uint32_t service : {7, 8, 9})
        pool->registerWithSessionScheduler(service);
    request(7, 1, "a");
    request(8, 2, "b");
    clock.advance(60s);
    respond("s9", files("t", 2)); // an accepted answer starts the count again
    for (const std::uint32_t service : {7, 8})
        sessions_of(service, [&](auto& subscriber) { subscriber.stopSession(static_cast<std::int32_t>(service)); });
    gateway->take();

    request(7, 3, "c");
    request(8, 4, "d");
    request(9, 5, "e");
    clock.advance(60s);
    EXPECT_THAT(gateway->take(),
                ElementsAre("tempFileRequest appA 7 s7 10 []", "tempFileRequest appA 8 s8 10 []",
                            "tempFileRequest appA 9 s9 10 []", "cancelPendingDownloadsForService appA 7 0",
                            "cancelPendingDownloadsForService appA 8 0", "cancelPendingDownloadsForService appA 9 0",
                            "cancelPendingDownloadsForApp appA 1"));
    request(9, 6, "f");
    // Each time-out fails the requests that waited for its service.
    EXPECT_THAT(delivery->take(),
                ElementsAre("1 /0 /0 2", "2 /0 /0 2", "5 t0/100 t1/101 0", "3 /0 /0 2", "4 /0 /0 2", "6 /0 /0 1"));
}

TEST_F(pool_test, an_application_that_answers_without_a_pair_is_asked_once_a_time_out_and_then_given_up)
{
    request(7, 1, "a");
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        respond("s7", attempt == 2 ? files("t", 1) : std::vector<FileUriDescPair>{});
        request(7, 1 + attempt, "a"); // a new file waits as well, and asks nothing
        if (attempt == 3)
            break;
        EXPECT_THAT(gateway->take(), IsEmpty()) << "not asked again at once";
        EXPECT_THAT(delivery->take(), IsEmpty());
        clock.advance(59s);
        EXPECT_THAT(gateway->take(), IsEmpty());
        clock.advance(1s);
        EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    }
    // The attempts have run out: what waited is refused as at a time-out, the application is given up, and the file
    // that asks after it hears so.
    EXPECT_THAT(gateway->take(),
                ElementsAre("cancelPendingDownloadsForService appA 7 0", "cancelPendingDownloadsForApp appA 1"));
    EXPECT_THAT(delivery->take(), ElementsAre("1 /0 /0 2", "2 /0 /0 2", "3 /0 /0 2", "4 /0 /0 1"));
    clock.advance(300s);
    EXPECT_THAT(gateway->take(), IsEmpty());
}

TEST_F(pool_test, an_acknowledgement_releases_the_pair_and_rewrites_the_pool_file)
{
    const std::string name = "UsedFdPersistDir/appA_7.data";
    request(7, 1, "a");
    respond("s7", files("t", 10));
    request(7, 2, "b");
    const std::string with_both = persisted(name);

    acknowledge("a", "FAILURE");
    EXPECT_EQ(persisted(name), with_both);
    EXPECT_EQ(used_pair("a").undecodedTempFile.fileUri, "t0");
    EXPECT_THAT(closed.take(), IsEmpty());

    acknowledge("a", "SUCCESS");
    EXPECT_EQ(used_pair("a").undecodedTempFile.fileUri, "");
    EXPECT_LT(persisted(name).size(), with_both.size());
    EXPECT_THAT(closed.take(), ElementsAre(100, 101)); // the middleware is done with them
    acknowledge("b", "");
    EXPECT_FALSE(pool->hasUsedTempFiles());
    acknowledge("b", "SUCCESS");
    EXPECT_THAT(closed.take(), ElementsAre(102, 103));

    request(7, 3, "c"); // released files stay the application's
    EXPECT_THAT(delivery->take(), ElementsAre("1 t0/100 t1/101 0", "2 t2/102 t3/103 0", "3 t4/104 t5/105 0"));
}

// A pool file that cannot be written holds its changes in memory alone: one line says so with the cause when its
// writes begin to fail, and one when a write succeeds again, however many changes come between.
TEST_F(pool_test, a_pool_file_that_cannot_be_written_says_so_once_and_once_when_it_is_written_again)
{
    const std::string name = "UsedFdPersistDir/appA_7.data";
    request(7, 1, "a");
    respond("s7", files("t", 10));
    const ozu::test::capturing_log log(log_tag::ozu_fdpm, csw::logging::level::info);
    // The disk turned read-only: the log of changes, and then every whole write, fails.
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    request(7, 2, "b");
    request(7, 3, "c");
    acknowledge("a", "SUCCESS");
    csw::base::file::set_write_fault(0);
    const std::string failed = "The stored temporary file pool " + name +
                               " could not be written (error 30): its "
                               "changes, and every change after them until a write succeeds, are held in memory "
                               "alone and lost at a restart";
    EXPECT_EQ(log.count(failed), 1U);
    EXPECT_EQ(log.count("is written again"), 0U);
    request(7, 4, "d");
    clock.advance(csw::base::whole_write_pacing::retry_period);
    EXPECT_EQ(log.count("The stored temporary file pool " + name +
                        " is written again: the changes held in memory alone are stored"),
              1U);
    EXPECT_EQ(log.count(failed), 1U);
}

// A disk turned read-only fails every whole write of a pool file, and each change would try one: a lent pair costs
// the same beside a few used pairs and beside many, as the writes are tried only now and then.
TEST_F(pool_test, while_the_pool_file_cannot_be_written_a_lent_pair_costs_the_same_beside_few_used_pairs_and_many)
{
    const ozu::test::capturing_log quiet(log_tag::ozu_fdpm, csw::logging::level::none);
    struct lending
    {
        std::shared_ptr<FileDescPoolMgrImpl> pool;
        std::uint32_t next;
    };
    std::vector<lending> pools;
    for (const std::uint32_t used : {16U, 2048U}) {
        auto own = std::make_shared<FileDescPoolMgrImpl>(&manager, loop, "app" + std::to_string(used), gateway);
        own->setFdmFdpmCallback(delivery);
        own->registerWithSessionScheduler(7);
        own->getFreeFileDescPairReq(pair_request(7, 1, "s1"));
        settle();
        // Descriptors of its own: a pool refuses those that another holds.
        own->requestTempFilesResponse({"s7", files("t", 2 * (used + 1024), 10000 * (1 + pools.size())), {}});
        for (std::uint32_t element = 2; element <= used; ++element)
            own->getFreeFileDescPairReq(pair_request(7, element, "s" + std::to_string(element)));
        settle();
        pools.push_back({own, used + 1});
    }
    const auto lend = [&](lending& each, int count) {
        const double start = thread_processor_seconds();
        for (int pair = 0; pair < count; ++pair, ++each.next)
            each.pool->getFreeFileDescPairReq(pair_request(7, each.next, "s" + std::to_string(each.next)));
        settle();
        return thread_processor_seconds() - start;
    };
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    for (lending& each : pools)
        lend(each, 1);
    const compared_costs costs = costs_within(
        2.0, 2e-3, [&] { return lend(pools[0], 64); }, [&] { return lend(pools[1], 64); });
    csw::base::file::set_write_fault(0);
    std::printf("64 pairs lent from a failing pool file beside 2048 used pairs and beside 16: %.4f s against %.4f s\n",
                costs.larger, costs.smaller);
    EXPECT_TRUE(costs.within) << costs;
    for (const lending& each : pools)
        each.pool->closeWork();
}

// What changes while the pool file cannot be written stays in memory, where beside many pairs a whole write is tried
// only now and then, and is on file once the pool ends.
TEST_F(pool_test, the_changes_made_while_the_pool_file_cannot_be_written_are_stored_at_the_pools_end)
{
    const std::string name = "UsedFdPersistDir/appA_7.data";
    lend_many_pairs();
    const ozu::test::capturing_log quiet(log_tag::ozu_fdpm, csw::logging::level::none);
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    for (std::uint32_t element = 41; element <= 44; ++element)
        request(7, element, "late" + std::to_string(element));
    csw::base::file::set_write_fault(0);
    ASSERT_EQ(persisted(name).find("late"), std::string::npos) << "the changes are held in memory alone";
    // The stop releases the pool, and lets go of it.
    pool->release();
    pool = nullptr;
    for (std::uint32_t element = 41; element <= 44; ++element)
        EXPECT_NE(persisted(name).find("late" + std::to_string(element)), std::string::npos) << element;
}

// What changes while the pool file cannot be written is on file once it can, also when no change comes after: the pool
// tries again on its loop each retry period until a write succeeds, and a kill then loses none of it; no change tries
// meanwhile, on the thread that made it. While the writes succeed, and after the pool's release, nothing waits on the
// loop.
TEST_F(pool_test, the_changes_made_while_the_pool_file_cannot_be_written_are_stored_by_its_loop_without_another_change)
{
    const std::string name = "UsedFdPersistDir/appA_7.data";
    lend_many_pairs();
    const ozu::test::capturing_log quiet(log_tag::ozu_fdpm, csw::logging::level::none);
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    request(7, 41, "late41");
    const std::uint64_t written = pool->bytesWritten();
    // More changes than the pool's pairs, after which a change would try the whole write.
    for (std::uint32_t element = 42; element <= 84; ++element)
        request(7, element, "late" + std::to_string(element));
    EXPECT_EQ(pool->bytesWritten(), written) << "no change writes the file on its thread";
    clock.advance(csw::base::whole_write_pacing::retry_period);
    EXPECT_GT(pool->bytesWritten(), written) << "the write is tried again while it fails";
    csw::base::file::set_write_fault(0);
    ASSERT_EQ(persisted(name).find("late"), std::string::npos) << "the changes are held in memory alone";
    clock.advance(csw::base::whole_write_pacing::retry_period);
    for (std::uint32_t element = 41; element <= 84; ++element)
        EXPECT_NE(persisted(name).find("late" + std::to_string(element)), std::string::npos) << element;
    const std::uint64_t stored = pool->bytesWritten();
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(pool->bytesWritten(), stored) << "no write is tried while the writes succeed";
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    request(7, 45, "last");
    pool->release();
    csw::base::file::set_write_fault(0);
    const std::uint64_t released = pool->bytesWritten();
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(pool->bytesWritten(), released) << "the release stops the tries";
}

TEST_F(pool_test, a_pair_given_back_by_the_manager_is_released_and_the_pool_file_rewritten)
{
    const std::string name = "UsedFdPersistDir/appA_7.data";
    request(7, 1, "a");
    respond("s7", files("t", 10));
    request(7, 2, "b");
    const std::string with_both = persisted(name);

    pool->releaseFileDescPair({{"t9", 0}, {"t8", 0}}); // lent to nobody: nothing changes
    settle();
    EXPECT_EQ(persisted(name), with_both);
    pool->releaseFileDescPair({{"t0", 0}, {"t1", 0}});
    settle();
    EXPECT_EQ(used_pair("a").undecodedTempFile.fileUri, "");
    EXPECT_EQ(used_pair("b").undecodedTempFile.fileUri, "t2");
    EXPECT_LT(persisted(name).size(), with_both.size());
    EXPECT_THAT(closed.take(), ElementsAre(100, 101));
}

// The manager gives a request's pairs back late, after the app had the pair back and lent the same files anew for a
// newer request of the source: the late give-back, by the request's id, takes back what was lent for that request
// alone, and the newer request keeps its pair and its place in the queue.
TEST_F(pool_test, a_late_give_back_of_one_requests_pairs_leaves_those_of_a_newer_request_of_the_source)
{
    pool->registerWithSessionScheduler(7);
    const auto ask = [this](std::uint32_t element, std::uint64_t by) {
        FreeFileDescReqParams wanted = pair_request(7, element, "a", "f" + std::to_string(element));
        wanted.request = by;
        pool->getFreeFileDescPairReq(wanted);
        settle();
    };
    const auto lent_for = [this](std::uint32_t element) {
        TempFilePair pair;
        pool->getUsedFileDescPair(7, "a", "f" + std::to_string(element), pair);
        return pair.undecodedTempFile.fileDescriptor;
    };
    ask(1, 4);
    respond("s7", files("t", 2));
    pool->releaseRequestPair({{"t0", 0}, {"t1", 0}}, 4);
    settle();
    EXPECT_THAT(closed.take(), ElementsAre(100, 101));
    respond("s7", files("t", 2, 110)); // the same two files, lent anew
    ask(2, 5);
    EXPECT_EQ(lent_for(2), 110);
    ask(3, 6); // waits for files

    pool->releaseRequestPair({{"t0", 0}, {"t1", 0}}, 4);
    pool->cancelRequest(7, "a", 4);
    settle();
    EXPECT_EQ(lent_for(2), 110) << "a newer request's pair went back";
    EXPECT_THAT(closed.take(), IsEmpty());
    delivery->take();
    respond("s7", files("u", 2, 120));
    EXPECT_THAT(delivery->take(), ElementsAre("3 u0/120 u1/121 0")) << "a newer request no longer waits";

    pool->cancelRequest(7, "a", 5);
    settle();
    EXPECT_EQ(lent_for(2), 0);
    EXPECT_EQ(lent_for(3), 120) << "the pairs of another request went";
    pool->cancelCapture(7, "a"); // by name: every pair of the source
    settle();
    EXPECT_EQ(lent_for(3), 0);
    EXPECT_THAT(closed.take(), ElementsAre(110, 111, 120, 121));
}

// A file's newer version takes the pair of the version before it, whose failure is still on its way to the manager:
// that late give-back, for the older element, leaves the pair lent for the newer one, whose own give-back takes it.
TEST_F(pool_test, a_late_give_back_for_an_older_version_leaves_the_pair_lent_since_for_the_newer)
{
    request(7, 1, "a");
    respond("s7", files("t", 4));
    request(7, 2, "a");
    EXPECT_THAT(delivery->take(), ElementsAre("1 t0/100 t1/101 0", "2 t0/100 t1/101 0"));

    pool->releaseElementPair({{"t0", 0}, {"t1", 0}}, 1);
    settle();
    EXPECT_EQ(used_pair("a").undecodedTempFile.fileDescriptor, 100) << "the newer version's pair went back";
    EXPECT_THAT(closed.take(), IsEmpty());
    pool->releaseElementPair({{"t0", 0}, {"t1", 0}}, 2);
    settle();
    EXPECT_EQ(used_pair("a").undecodedTempFile.fileUri, "");
    EXPECT_THAT(closed.take(), ElementsAre(100, 101));
}

TEST_F(pool_test, an_answer_for_an_older_version_leaves_the_pair_lent_since_for_the_newer)
{
    request(7, 1, "a");
    respond("s7", files("t", 4));
    request(7, 2, "a");
    EXPECT_THAT(delivery->take(), ElementsAre("1 t0/100 t1/101 0", "2 t0/100 t1/101 0"));

    // The app was told of the first version alone, or of none: the answer is not the newer one's.
    for (const std::vector<std::uint32_t>& told : {std::vector<std::uint32_t>{1}, std::vector<std::uint32_t>{}}) {
        pool->fileAvailableAckFor({"s7", "a", "f", "SUCCESS"}, told);
        settle();
        EXPECT_EQ(used_pair("a").undecodedTempFile.fileDescriptor, 100) << "the newer version's pair went back";
        EXPECT_THAT(closed.take(), IsEmpty());
    }
    pool->fileAvailableAckFor({"s7", "a", "f", "SUCCESS"}, {1, 2});
    settle();
    EXPECT_EQ(used_pair("a").undecodedTempFile.fileUri, "");
    EXPECT_THAT(closed.take(), ElementsAre(100, 101));
}

// A failure notice names the pair that it gives back, in one step: a newer version of the file whose request the
// pool's loop handles afterwards gets other files, not those that the app is told of as the failed version's.
TEST_F(pool_test, a_failure_notice_takes_back_at_once_the_pair_that_it_names)
{
    const std::string name = "UsedFdPersistDir/appA_7.data";
    request(7, 1, "a");
    respond("s7", files("t", 4));
    EXPECT_THAT(delivery->take(), ElementsAre("1 t0/100 t1/101 0"));
    const std::string lent = persisted(name);
    pool->getFreeFileDescPairReq(pair_request(7, 2, "a"));

    const TempFilePair named = pool->takeBackPairLentFor(7, {"s7", "a", "f", "SUCCESS"}, {1});
    EXPECT_EQ(named.undecodedTempFile.fileUri + " " + named.finalTempFile.fileUri, "t0 t1");
    EXPECT_THAT(closed.take(), ElementsAre(100, 101));
    EXPECT_NE(persisted(name), lent) << "stored before it returns";
    settle();
    EXPECT_THAT(delivery->take(), ElementsAre("2 t2/102 t3/103 0"));
}

// A copy of a file stored before, linked to the stored element, holds that one: the pool file says so before the call
// returns, as the link is stored, and the answer for that element gives the pair back.
TEST_F(pool_test, a_pair_that_holds_a_stored_elements_copy_is_stored_so_at_once_and_its_answer_gives_it_back)
{
    const std::string name = "UsedFdPersistDir/appA_7.data";
    const TempFilePair pair{{"t0", 0}, {"t1", 0}};
    request(7, 1, "a");
    respond("s7", files("t", 4));
    EXPECT_THAT(delivery->take(), ElementsAre("1 t0/100 t1/101 0"));
    const std::string lent = persisted(name);

    pool->pairHoldsElement(pair, 2, 3);
    EXPECT_EQ(persisted(name), lent) << "a pair lent for another element stays";
    pool->pairHoldsElement(pair, 1, 3);
    EXPECT_NE(persisted(name), lent) << "stored before a stop can come";
    EXPECT_FALSE(pool->lentSinceForAnother(pair, 3));
    EXPECT_TRUE(pool->lentSinceForAnother(pair, 1));
    pool->fileAvailableAckFor({"s7", "a", "f", "SUCCESS"}, {3});
    settle();
    EXPECT_EQ(used_pair("a").undecodedTempFile.fileUri, "");
    EXPECT_THAT(closed.take(), ElementsAre(100, 101));
}

TEST_F(pool_test, a_session_stop_lists_the_used_files_and_forgets_the_free_ones)
{
    pool->registerWithSessionScheduler(7);
    pool->registerWithSessionScheduler(7);
    EXPECT_EQ(scheduler->session_subscribers.size(), 1U);

    sessions_of(7, [](auto& subscriber) { subscriber.startSession(7, false, 0); });
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    respond("s7", files("t", 10));
    sessions_of(7, [](auto& subscriber) { subscriber.startSession(7, false, 1); });
    request(7, 1, "a");
    request(7, 2, "b");
    EXPECT_THAT(gateway->take(), IsEmpty());

    sessions_of(7, [](auto& subscriber) { subscriber.stopSession(7); });
    EXPECT_THAT(gateway->take(), ElementsAre("cleanupRequest appA 7 s7 [t0 t1 t2 t3]"));
    EXPECT_THAT(closed.take(), ElementsAre(104, 105, 106, 107, 108, 109)); // the free ones, which it may remove
    request(7, 3, "c");
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
}

// The app may have sent the files asked for before it hears of the stop: a cleanup then would let it delete files
// that the pool keeps and lends. The stop's cleanup waits for the answer; what waited for the stopped session's files
// is refused at the stop, so that the answer lends nothing that the cleanup lets the app delete.
TEST_F(pool_test, a_session_stop_while_files_are_asked_for_cleans_up_once_the_answer_is_taken)
{
    struct stop_case
    {
        const char* name;
        bool capture_waits;
        lines refused;
    };
    const stop_case cases[] = {
        {"a session's start asked", false, {}},
        {"a capture waits", true, {"1 /0 /0 2"}},
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto own = std::make_shared<FileDescPoolMgrImpl>(&manager, loop, "appX", gateway);
        own->setFdmFdpmCallback(delivery);
        own->registerWithSessionScheduler(7);
        settle();
        if (c.capture_waits)
            own->getFreeFileDescPairReq(pair_request(7, 1, "a"));
        else
            sessions_of(7, [](auto& subscriber) { subscriber.startSession(7, false, 1); });
        settle();
        EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appX 7 s7 10 []"));

        sessions_of(7, [](auto& subscriber) { subscriber.stopSession(7); });
        EXPECT_THAT(gateway->take(), IsEmpty()) << "a cleanup went out while files were asked for";
        EXPECT_THAT(delivery->take(), ElementsAreArray(c.refused));
        own->requestTempFilesResponse({"s7", files("t", 4), {}});
        settle();
        EXPECT_THAT(delivery->take(), IsEmpty());
        EXPECT_THAT(gateway->take(), ElementsAre("cleanupRequest appX 7 s7 []"));
        EXPECT_THAT(closed.take(), ElementsAre(100, 101, 102, 103));
        EXPECT_FALSE(own->hasUsedTempFiles());

        // The next session's capture is not lent the files that the app was told it may delete.
        sessions_of(7, [](auto& subscriber) { subscriber.startSession(7, false, 2); });
        own->getFreeFileDescPairReq(pair_request(7, 2, "b"));
        settle();
        EXPECT_THAT(delivery->take(), IsEmpty());
        EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appX 7 s7 10 []"));
        own->closeWork();
        closed.take();
    }

    // A request for files that never went out: only the capture waited, and the stop's cleanup goes at once.
    const auto unasked = std::make_shared<FileDescPoolMgrImpl>(&manager, loop, "appY", nullptr);
    unasked->setFdmFdpmCallback(delivery);
    unasked->registerWithSessionScheduler(8);
    unasked->getFreeFileDescPairReq(pair_request(8, 3, "c"));
    settle();
    unasked->setFdgwFdpmCallback(gateway);
    sessions_of(8, [](auto& subscriber) { subscriber.stopSession(8); });
    EXPECT_THAT(delivery->take(), ElementsAre("3 /0 /0 2"));
    EXPECT_THAT(gateway->take(), ElementsAre("cleanupRequest appY 8 s8 []"));
    unasked->closeWork();
}

TEST_F(pool_test, cancelling_the_last_source_lets_the_application_clean_up_and_deletes_the_pool_file)
{
    request(7, 1, "a");
    respond("s7", files("t", 10));
    request(7, 2, "b");
    gateway->take();

    pool->cancelCapture(7, "a");
    settle();
    EXPECT_THAT(gateway->take(), IsEmpty());
    EXPECT_FALSE(persisted("UsedFdPersistDir/appA_7.data").empty());
    EXPECT_THAT(closed.take(), ElementsAre(100, 101));

    pool->cancelCapture(7, "b");
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("cleanupRequest appA 7 s7 []"));
    EXPECT_THAT(closed.take(), ElementsAre(102, 103, 104, 105, 106, 107, 108, 109));
    EXPECT_FALSE(csw::base::reliable_data_storage::get_instance().exists("UsedFdPersistDir/appA_7.data"));
}

TEST_F(pool_test, a_pair_lent_to_another_source_across_a_cancel_keeps_its_files_and_the_application_keeps_them_too)
{
    request(7, 1, "a");
    respond("s7", files("t", 10));
    delivery->take();
    gateway->take();
    // The loop is about to lend a pair to "b" as the gateway cancels "a": the loop's work runs at the first line that
    // the cancel writes after its test that no pair is used, as a loop on a thread of its own may run it.
    pool->getFreeFileDescPairReq(pair_request(7, 2, "b"));
    {
        const log_hook hook("Deleting all free tempfiles", [this] { settle(); });
        pool->cancelCapture(7, "a");
        settle();
    }
    EXPECT_THAT(delivery->take(), ElementsAre("2 t2/102 t3/103 0"));
    EXPECT_EQ(used_pair("b").finalTempFile.fileUri, "t3");
    EXPECT_THAT(gateway->take(), IsEmpty()) << "the application may delete the files that b writes into";
    EXPECT_THAT(closed.take(), ElementsAre(100, 101));
}

TEST_F(pool_test, the_pools_end_gives_up_every_file_it_keeps_or_that_comes_after_and_ends_its_subscriptions)
{
    pool->registerWithSessionScheduler(7);
    request(7, 1, "a");
    respond("s7", files("t", 4));
    delivery->take();
    pool->closeWork();
    EXPECT_THAT(closed.take(), ElementsAre(100, 101, 102, 103)); // the lent pair too: its application has gone
    EXPECT_THAT(scheduler->session_subscribers, IsEmpty());
    EXPECT_FALSE(pool->hasUsedTempFiles());
    respond("s7", files("u", 2, 50), files("v", 1, 60));
    EXPECT_THAT(closed.take(), ElementsAre(50, 51, 60));

    // A pool that goes with its last holder, with a response still on its way to the loop.
    auto other = std::make_shared<FileDescPoolMgrImpl>(&manager, loop, "appB", gateway);
    other->registerWithSessionScheduler(8);
    other->getFreeFileDescPairReq(pair_request(8, 1, "a"));
    settle();
    other->requestTempFilesResponse({"s8", files("w", 3, 70), {}});
    settle();
    other->requestTempFilesResponse({"s8", files("x", 2, 80), {}});
    other.reset();
    settle();
    EXPECT_THAT(closed.take(), ElementsAre(70, 71, 72, 80, 81));
    EXPECT_THAT(scheduler->session_subscribers, IsEmpty());
}

TEST_F(pool_test, a_file_without_a_descriptor_or_a_name_is_not_lent_and_the_application_is_asked_again)
{
    request(7, 1, "a");
    gateway->take();
    respond("s7", {{"none", -1}, {"", 60}, {"zero", 0}, {"t0", 100}});
    EXPECT_THAT(delivery->take(), IsEmpty());
    EXPECT_THAT(closed.take(), ElementsAre(60));
    EXPECT_THAT(gateway->take(), IsEmpty()); // too few: asked again when the request's time is up
    clock.advance(60s);
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    respond("s7", files("u", 2, 50));
    EXPECT_THAT(delivery->take(), ElementsAre("1 t0/100 u0/50 0"));
}

TEST_F(pool_test, a_service_that_the_application_captures_no_more_is_not_followed_or_waited_for)
{
    pool->registerWithSessionScheduler(7);
    request(7, 1, "a");
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    pool->cancelCapture(7, "a");
    pool->deregisterFromSessionScheduler(7);
    settle();
    EXPECT_THAT(scheduler->session_subscribers, IsEmpty());
    gateway->take();
    clock.advance(61s);
    EXPECT_THAT(gateway->take(), IsEmpty()) << "the request's time-out counts against the application";
    respond("s7", files("t", 2)); // late: nothing asks for it now
    EXPECT_THAT(closed.take(), ElementsAre(100, 101));
    EXPECT_THAT(delivery->take(), IsEmpty());

    // A new capture of the service is served again.
    pool->registerWithSessionScheduler(7);
    request(7, 2, "b");
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    respond("s7", files("u", 2, 50));
    EXPECT_THAT(delivery->take(), ElementsAre("2 u0/50 u1/51 0"));
}

TEST_F(pool_test, services_written_in_turn_leave_no_record_behind)
{
    const file_desc_pool_access inside(*pool);
    const std::size_t before = inside.unstored_pairs().size();
    for (std::uint32_t service = 100; service < 300; ++service) {
        sd_serviceDescription description;
        description._serviceId = "s" + std::to_string(service);
        database->getServiceMapRef().putServiceDescription(static_cast<std::int32_t>(service), description);
        request(service, 1, "a");
        respond(description._serviceId,
                files("t" + std::to_string(service) + "_", 4, static_cast<std::int32_t>(10 * service)));
        request(service, 2, "b");
        pool->cancelCapture(service, "a"); // the pool file is written again
        settle();
        if (service % 2 == 0) {
            pool->cancelCapture(service, "b"); // the service goes, and its pool file with it
            settle();
        }
    }
    EXPECT_EQ(inside.unstored_pairs().size(), before);
}

// A pair asked for again grows its record, by a longer element or by a free file of a longer name for the half that
// its download no longer names: past the pool file's bound it is refused, as a new pair past it is, and the pair stays
// as it was lent, so that no whole write leaves it out and every pair lent comes back at a restart.
TEST_F(pool_test, a_pair_asked_for_again_past_the_bound_is_refused_and_stays_as_it_was_lent)
{
    const std::string name = "UsedFdPersistDir/appA_7.data";
    const file_desc_pool_access inside(*pool);
    // Two files of long names, two of short ones, one long again and two short: the long ones take a third of the
    // bound each, and a pair is lent only while two files are free.
    std::vector<FileUriDescPair> free = files("t", 7);
    for (const std::size_t index : {0, 1, 4})
        free[index].fileUri.resize(FileDescPoolMgrImpl::max_pool_bytes / 3, 'n');
    request(7, 1, "a");
    respond("s7", free);
    request(7, 2, "b");
    ASSERT_THAT(delivery->take(), testing::Each(testing::EndsWith(" 0")));
    const auto status = [&](const FreeFileDescReqParams& again) {
        pool->getFreeFileDescPairReq(again);
        settle();
        const lines answers = delivery->take();
        return answers.size() == 1 ? answers.front().back() : '-';
    };
    const auto with_element = [](std::uint32_t element, std::size_t named) {
        FreeFileDescReqParams again = pair_request(7, element, "a");
        again.elementInfo._temp_uri = std::string(named, 'e');
        return again;
    };
    EXPECT_EQ(status(with_element(3, 1'000)), '0') << "within the bound";
    EXPECT_EQ(status(with_element(4, FileDescPoolMgrImpl::max_pool_bytes)), '3') << "past the bound";
    // The download of "b" names its undecoded file and another final one: the pair would take the long free file.
    FreeFileDescReqParams other_final = pair_request(7, 5, "b");
    other_final.elementInfo._temp_uri = free[2].fileUri;
    other_final.elementInfo._temp_fd = free[2].fileDescriptor;
    other_final.elementInfo._final_uri = "elsewhere";
    EXPECT_EQ(status(other_final), '3') << "a half filled anew past the bound";

    EXPECT_TRUE(inside.unstored_pairs().empty()) << "no pair is left out";
    const std::string stored_pool = persisted(name);
    EXPECT_LE(stored_pool.size(), FileDescPoolMgrImpl::max_pool_bytes);
    EXPECT_NE(stored_pool.find(std::string(1'000, 'e')), std::string::npos) << "the pair as it was lent last";
    EXPECT_EQ(used_pair("b").finalTempFile.fileUri, free[3].fileUri);
}

TEST_F(pool_test, of_the_loop_and_the_gateway_writing_one_pool_file_the_later_state_stays)
{
    const std::string name = "UsedFdPersistDir/appA_7.data";
    request(7, 1, "a");
    respond("s7", files("t", 10));
    request(7, 2, "b");
    race_a_new_pair_with_its_cancel("c"); // the pool file is rewritten
    csw::base::byte_stream_reader data(persisted(name));
    std::string application;
    std::uint32_t service = 0;
    std::uint64_t pairs = 0;
    ASSERT_TRUE(csw::base::record_reader(data).text(application).u32(service).u64(pairs));
    EXPECT_EQ(pairs, identified_pairs | 2U);

    for (const char* source : {"a", "b"})
        acknowledge(source, "SUCCESS");
    race_a_new_pair_with_its_cancel("d"); // the pool file is deleted
    EXPECT_FALSE(csw::base::reliable_data_storage::get_instance().exists(name));
}

TEST_F(pool_test, a_lend_or_a_give_up_beside_a_pool_at_or_past_its_bound_writes_a_few_records)
{
    constexpr std::size_t bound = 4'096;
    constexpr std::size_t events = 32;
    const file_desc_pool_access inside(*pool);
    // Short sources; and sources of a deep folder, whose pairs are lent until the pool file has no room for another
    // within its 4 MiB.
    for (const auto& [service, folder] : {std::pair<std::uint32_t, std::size_t>{7, 0}, {8, 1'200}}) {
        const std::string name = "UsedFdPersistDir/appA_" + std::to_string(service) + ".data";
        pool->registerWithSessionScheduler(service);
        respond("s" + std::to_string(service), files("tmp/" + std::to_string(service) + "-", 6 * bound + 2 * events,
                                                     static_cast<std::int32_t>(100'000 * service)));
        const std::string deep = "news/" + std::string(folder, 'f') + "/";
        const auto source = [&deep](std::size_t n) { return deep + "item-" + std::to_string(n) + ".bin"; };
        const auto full = [&] { return inside.full_pools().count(service) != 0; };
        std::size_t lent = 0;
        for (; lent < bound || (folder != 0 && !full() && lent < 3 * bound); ++lent)
            request(service, 1, source(lent));
        ASSERT_EQ(full(), folder != 0);
        ASSERT_TRUE(inside.unstored_pairs().empty()) << "no pair is left out";
        const std::uint64_t table = stored(name).size();
        ASSERT_GT(table, bound * 64);
        ASSERT_LE(table, FileDescPoolMgrImpl::max_pool_bytes);

        const std::uint64_t before = pool->bytesWritten();
        for (std::size_t n = 0; n < events; ++n) {
            request(service, 1, source(lent + n));
            pool->cancelCapture(service, source(n));
            settle();
        }
        // A change is one record of a pair's bytes; a whole write of the pool, when the log outgrows it, is paid for
        // by as many bytes of records.
        RecordProperty("bytes_written_" + std::to_string(folder), std::to_string(pool->bytesWritten() - before));
        EXPECT_LT(pool->bytesWritten() - before, 2 * events * (folder + 1'024) + table) << folder;

        csw::base::byte_stream_reader data(persisted(name));
        std::string application;
        std::uint32_t stored_service = 0;
        std::uint64_t pairs = 0;
        ASSERT_TRUE(csw::base::record_reader(data).text(application).u32(stored_service).u64(pairs));
        EXPECT_NE(pairs & identified_pairs, 0U);
        if (folder == 0)
            EXPECT_EQ(pairs & ~identified_pairs, bound);
        else
            EXPECT_LT(pairs & ~identified_pairs, lent);
    }
}

// A pool emptied while its file cannot be written goes with its file, which a line tells, as it told of the failed
// writes: nothing is held in memory alone any more.
TEST_F(pool_test, a_pool_emptied_while_its_writes_fail_says_so_as_its_file_goes)
{
    const std::string name = "UsedFdPersistDir/appA_7.data";
    request(7, 1, "a");
    respond("s7", files("t", 10));
    request(7, 2, "b");
    const ozu::test::capturing_log log(log_tag::ozu_fdpm, csw::logging::level::info);
    csw::base::file::set_write_fault(VKOSAL_EROFS);
    for (const char* source : {"a", "b"}) {
        pool->cancelCapture(7, source);
        settle();
    }
    csw::base::file::set_write_fault(0);
    EXPECT_EQ(log.count(" could not be written (error 30)"), 1U);
    EXPECT_EQ(log.count("The stored temporary file pool " + name +
                        " is removed with its service's last pair: nothing of it is held in memory alone now"),
              1U);
    EXPECT_FALSE(csw::base::reliable_data_storage::get_instance().exists(name));
}

// A pool file that could not be removed with its last pair is tried again as the pool ends, not only at a later
// change of the app's pools, which may never come.
TEST_F(pool_test, a_pool_file_left_unremoved_is_tried_again_as_the_pool_ends)
{
    const std::string name = "UsedFdPersistDir/appA_7.data";
    for (const bool removable : {true, false}) {
        SCOPED_TRACE(removable ? "removable at the end" : "never removable");
        const auto own = std::make_shared<FileDescPoolMgrImpl>(&manager, loop, "appA", gateway);
        own->setFdmFdpmCallback(delivery);
        own->registerWithSessionScheduler(7);
        own->getFreeFileDescPairReq(pair_request(7, 1, "a"));
        settle();
        own->requestTempFilesResponse({"s7", files("t", 4), {}});
        settle();
        const ozu::test::capturing_log log(log_tag::ozu_fdpm, csw::logging::level::info);
        csw::base::file::set_remove_fault(VKOSAL_EROFS);
        own->cancelCapture(7, "a");
        settle();
        EXPECT_EQ(log.count(name + " could not be removed (error 30)"), 1U);
        if (removable)
            csw::base::file::set_remove_fault(0);
        own->closeWork();
        csw::base::file::set_remove_fault(0);
        EXPECT_EQ(log.count(name + " is removed now"), removable ? 1U : 0U);
        EXPECT_EQ(log.count(name + " could still not be removed as its pool ends"), removable ? 0U : 1U);
        EXPECT_EQ(csw::base::reliable_data_storage::get_instance().exists(name), !removable);
        csw::base::reliable_data_storage::get_instance().remove(name);
        gateway->take();
        delivery->take();
    }
}

TEST_F(pool_test, cancelling_a_capture_drops_the_requests_that_wait_for_its_source)
{
    request(7, 1, "a");
    request(7, 2, "b");
    request(7, 3, "a", "g");
    pool->cancelCapture(7, "a");
    respond("s7", files("t", 10));
    EXPECT_THAT(delivery->take(), ElementsAre("2 t0/100 t1/101 0"));
}

// The app is told that it may remove every file of the service only once no pair is lent and nothing waits for
// files: what it is asked for would otherwise go to a capture as files that it may have deleted.
TEST_F(pool_test, a_cancel_while_files_are_waited_for_cleans_up_once_nothing_waits)
{
    pool->registerWithSessionScheduler(7);
    request(7, 1, "a");
    request(7, 2, "b");
    gateway->take();
    pool->cancelCapture(7, "a");
    settle();
    EXPECT_THAT(gateway->take(), IsEmpty()) << "b waits for the files asked for";

    respond("s7", files("t", 10));
    EXPECT_THAT(delivery->take(), ElementsAre("2 t0/100 t1/101 0"));
    EXPECT_THAT(gateway->take(), IsEmpty());
    EXPECT_THAT(closed.take(), IsEmpty());

    pool->cancelCapture(7, "b");
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("cleanupRequest appA 7 s7 []"));
    EXPECT_THAT(closed.take(), ElementsAre(100, 101, 102, 103, 104, 105, 106, 107, 108, 109));
    EXPECT_FALSE(csw::base::reliable_data_storage::get_instance().exists("UsedFdPersistDir/appA_7.data"));
}

// The last cancelled source leaves the request to the app out: its answer, or its time-out, brings the cleanup.
TEST_F(pool_test, the_cleanup_that_a_request_to_the_app_held_back_comes_with_its_answer_or_its_time_out)
{
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "timed out");
        const std::string app = answered ? "appB" : "appC";
        const auto own = std::make_shared<FileDescPoolMgrImpl>(&manager, loop, app, gateway);
        own->setFdmFdpmCallback(delivery);
        own->registerWithSessionScheduler(7);
        own->getFreeFileDescPairReq(pair_request(7, 1, "a"));
        own->cancelCapture(7, "a");
        settle();
        EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest " + app + " 7 s7 10 []"));
        if (answered) {
            own->requestTempFilesResponse({"s7", files("t", 4), {}});
            settle();
            EXPECT_THAT(gateway->take(), ElementsAre("cleanupRequest appB 7 s7 []"));
            EXPECT_THAT(closed.take(), ElementsAre(100, 101, 102, 103));
        } else {
            clock.advance(60s);
            EXPECT_THAT(gateway->take(),
                        ElementsAre("cancelPendingDownloadsForService appC 7 0", "cleanupRequest appC 7 s7 []"));
        }
        EXPECT_THAT(delivery->take(), IsEmpty());
        EXPECT_FALSE(
            csw::base::reliable_data_storage::get_instance().exists(FileDescPoolMgrImpl::getPersistFileName(app, 7)));
        own->closeWork();
    }
}

// A cancel drops the requests of its own source, not walking those of the others.
TEST_F(pool_test, a_cancel_costs_its_own_waiting_requests_not_every_one_that_waits)
{
    const std::string folder(830, 'f');
    const auto source = [&](std::size_t n) { return "news/" + folder + "/item-" + std::to_string(n) + ".bin"; };
    std::vector<std::shared_ptr<FileDescPoolMgrImpl>> pools;
    const std::string growing = first_growing_size(
        {1'000, 8'000}, 50e-6,
        [&](unsigned waiting) {
            auto& own = pools.emplace_back(
                std::make_shared<FileDescPoolMgrImpl>(&manager, loop, "app" + std::to_string(pools.size()), gateway));
            own->setFdmFdpmCallback(delivery);
            own->registerWithSessionScheduler(8);
            for (std::size_t n = 0; n < waiting; ++n)
                own->getFreeFileDescPairReq(pair_request(8, static_cast<std::uint32_t>(n + 1), source(n)));
            settle();
            std::size_t next = waiting / 2;
            return least_thread_seconds(15, [&] {
                own->cancelCapture(8, source(next++));
                settle();
            });
        },
        2.0);
    EXPECT_EQ(growing, "");
}

// Each pair holds the identity of its final file as lent, its device and inode, by which a let-go at a restart tells
// it from a file made since under the same name.
TEST_F(pool_test, the_pool_file_holds_the_application_the_service_and_each_used_pair)
{
    FreeFileDescReqParams wanted = pair_request(7, 5, "http://x/src", "http://x/file");
    wanted.elementInfo._md5 = "md5";
    pool->getFreeFileDescPairReq(wanted);
    settle();
    const std::string final_file = storage.path("finA");
    write_file(final_file, "");
    const int lent = ::open(final_file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GT(lent, 0);
    // Not the name that the app gives beside the number, "finA": the pool looks at the number alone.
    respond("s7", {{"tmpA", 1'000}, {"finA", lent}});

    std::string expected;
    csw::base::record_writer(expected).text("appA").u32(7).u64(identified_pairs | 1).text("tmpA").text("finA");
    wanted.elementInfo.pack(expected);
    csw::base::record_writer(expected).text("http://x/src").text("http://x/file").u64(7);
    const lent_file_identity identity = lent_file_identity::of_descriptor(lent);
    csw::base::record_writer(expected).u64(identity.device).u64(identity.inode).u64(identity.generation);
    EXPECT_EQ(persisted("UsedFdPersistDir/appA_7.data"), expected);
    ::close(lent);
}

// A capture writes into its pair as soon as the manager has it: a crash from then on must find the pair stored as
// used, or the next start lends other files and the download begins anew. So it is, whether the pair waited for the
// application's files or was lent at once.
TEST_F(pool_test, a_pair_is_stored_as_used_before_the_manager_has_it)
{
    const std::string name = "UsedFdPersistDir/appA_7.data";
    std::vector<std::string> stored_at_answer;
    delivery->on_answer = [&](const FreeFileDescRspParams&) { stored_at_answer.push_back(persisted(name)); };

    request(7, 1, "a");
    respond("s7", files("t", 10));
    const std::string with_a = persisted(name);
    request(7, 2, "b");
    const std::string with_b = persisted(name);

    EXPECT_THAT(delivery->take(), ElementsAre("1 t0/100 t1/101 0", "2 t2/102 t3/103 0"));
    EXPECT_NE(with_a, with_b);
    EXPECT_THAT(stored_at_answer, ElementsAre(with_a, with_b));
}

TEST_F(pool_test, a_change_of_the_root_forgets_every_file_and_asks_the_running_sessions_again)
{
    pool->registerWithSessionScheduler(7);
    const std::uint32_t first = scheduler->session_subscribers.begin()->first;
    request(7, 1, "a");
    respond("s7", files("t", 10));
    gateway->take();

    pool->onTempFileRootDirChange();
    EXPECT_FALSE(pool->hasUsedTempFiles());
    EXPECT_THAT(closed.take(), ElementsAre(100, 101, 102, 103, 104, 105, 106, 107, 108, 109));
    EXPECT_EQ(scheduler->session_subscribers.count(first), 0U);
    // Nothing of the service is in use: its pool file and log go, rather than the application's id alone, which the
    // next start would read as a damaged pool.
    EXPECT_THAT(files_below(storage.internal_root()), IsEmpty());

    sessions_of(7, [](auto& subscriber) { subscriber.startSession(7, false, 0); });
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
}

struct escaped_name
{
    std::string application;
    std::string file;
};

class pool_file_name_test : public testing::TestWithParam<escaped_name>, protected pool_neighbours
{};

TEST_P(pool_file_name_test, stays_in_the_pool_folder)
{
    const auto pool = std::make_shared<FileDescPoolMgrImpl>(&manager, loop, GetParam().application, gateway);
    pool->getFreeFileDescPairReq(pair_request(7, 1, "a"));
    settle();
    pool->requestTempFilesResponse({"s7", files("t", 2), {}});
    settle();
    // The pool file, and its log of changes beside the reliable storage's items.
    EXPECT_THAT(files_below(storage.internal_root()),
                ElementsAre("drv/reliable_data_storage.changes/UsedFdPersistDir/" + GetParam().file + ".log",
                            "drv/reliable_data_storage/UsedFdPersistDir/" + GetParam().file));

    csw::base::byte_stream_reader data(stored("UsedFdPersistDir/" + GetParam().file));
    std::string application;
    ASSERT_TRUE(csw::base::record_reader(data).text(application));
    EXPECT_EQ(application, GetParam().application);

    pool->cancelCapture(7, "a");
    settle();
    EXPECT_THAT(files_below(storage.internal_root()), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(applications, pool_file_name_test,
                         testing::Values(escaped_name{"appA", "appA_7.data"},
                                         escaped_name{"../../x", "..%2F..%2Fx_7.data"}, escaped_name{"..", ".._7.data"},
                                         escaped_name{"50%/", "50%25%2F_7.data"},
                                         escaped_name{std::string("a\0b", 3), "a%00b_7.data"}));

// An answer that the loop takes between a capture's cancel and the end of the app's last capture of the service, in
// either order, is given up: the app was told that it may delete every file of the service, and a later capture asks.
TEST_F(pool_test, an_answer_between_the_last_cancel_and_the_captures_end_is_not_kept)
{
    for (const bool cancel_first : {true, false}) {
        SCOPED_TRACE(cancel_first ? "cancelled, then ended" : "ended, then cancelled");
        pool->registerWithSessionScheduler(7);
        request(7, 1, "a");
        gateway->take();
        if (cancel_first)
            pool->cancelCapture(7, "a");
        else
            pool->deregisterFromSessionScheduler(7);
        pool->requestTempFilesResponse({"s7", files("t", 2), {}}); // the app's answer, from its own thread
        if (cancel_first)
            pool->deregisterFromSessionScheduler(7);
        else
            pool->cancelCapture(7, "a");
        settle();
        EXPECT_THAT(closed.take(), ElementsAre(100, 101)) << "the answer's files were kept";
        gateway->take();
        pool->registerWithSessionScheduler(7);
        request(7, 2, "b");
        EXPECT_THAT(delivery->take(), IsEmpty());
        EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
        pool->cancelCapture(7, "b");
        pool->deregisterFromSessionScheduler(7);
        settle();
        gateway->take();
        closed.take();
    }
}

// The gateway's cleanup call takes the gateway's lock, under which an app's answer waits for its delivery manager,
// which may be storing a held copy in the pool at that time: the pool's store is free while the gateway is called.
TEST_F(pool_test, the_cleanup_that_an_answer_brings_calls_the_gateway_with_the_pool_file_free)
{
    pool->registerWithSessionScheduler(7);
    request(7, 1, "a");
    pool->cancelCapture(7, "a");
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    std::atomic<bool> stored{false};
    bool free_meanwhile = false;
    std::thread manager_thread;
    gateway->on_cleanup = [&] {
        manager_thread = std::thread([&] {
            pool->pairHoldsElement({{"t0", 0}, {"t1", 0}}, 1, 3);
            stored = true;
        });
        free_meanwhile = wait_until([&] { return stored.load(); });
    };
    respond("s7", files("t", 4));
    gateway->on_cleanup = nullptr;
    manager_thread.join();
    EXPECT_TRUE(free_meanwhile) << "the delivery manager waited for the gateway";
    EXPECT_THAT(gateway->take(), ElementsAre("cleanupRequest appA 7 s7 []"));
}

// An app that comes back may still answer a request of its pool before this one, and answers name no request: one
// that comes while none of the new pool's requests for the service is out gives its files up, and one that comes
// while a request is out is that request's. The app's first pool takes what the app sends while it captures.
TEST_F(pool_test, a_pool_that_succeeds_a_former_one_takes_only_the_answers_that_come_while_it_asks)
{
    for (const bool succeeds : {false, true}) {
        SCOPED_TRACE(succeeds ? "succeeds a former pool" : "the app's first pool");
        const auto later = std::make_shared<FileDescPoolMgrImpl>(&manager, loop, "appB", gateway);
        later->setFdmFdpmCallback(delivery);
        if (succeeds)
            later->succeedsFormerPool({});
        later->registerWithSessionScheduler(7);
        later->requestTempFilesResponse({"s7", files("t", 2), {}});
        settle();
        const std::vector<std::int32_t> given_up =
            succeeds ? std::vector<std::int32_t>{100, 101} : std::vector<std::int32_t>();
        EXPECT_EQ(closed.take(), given_up);
        later->getFreeFileDescPairReq(pair_request(7, 1, "a"));
        settle();
        if (succeeds) {
            EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appB 7 s7 10 []"));
            later->requestTempFilesResponse({"s7", files("u", 2, 50), {}});
            settle();
        }
        EXPECT_THAT(delivery->take(), ElementsAre(succeeds ? "1 u0/50 u1/51 0" : "1 t0/100 t1/101 0"));
        later->closeWork();
        settle();
        closed.take();
        gateway->take();
    }
}

// The app answers a request before it hears of the cleanup that the end of its capture sends, and may capture the
// service again before the pool's loop takes the answer: the answer brings files that the app was told it may delete.
TEST_F(pool_test, an_answer_to_a_request_given_up_with_the_capture_is_not_lent_to_the_next_capture)
{
    pool->registerWithSessionScheduler(7);
    request(7, 1, "a");
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    pool->deregisterFromSessionScheduler(7);
    pool->cancelCapture(7, "a");
    settle();
    EXPECT_THAT(gateway->take(), ElementsAre("cleanupRequest appA 7 s7 []"));

    pool->registerWithSessionScheduler(7);
    request(7, 2, "b");
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    respond("s7", files("t", 2)); // the answer to the request given up
    EXPECT_THAT(delivery->take(), IsEmpty()) << "files that the app was told it may delete are lent";
    EXPECT_THAT(closed.take(), ElementsAre(100, 101));
    respond("s7", files("u", 2, 50)); // the answer to the new capture's request
    EXPECT_THAT(delivery->take(), ElementsAre("2 u0/50 u1/51 0"));

    // The capture of `ended` ends; a new one asks for files, and ends before the app answers.
    const auto capture_again_and_give_up = [&](const char* ended, std::uint32_t element, const char* source) {
        pool->deregisterFromSessionScheduler(7);
        pool->cancelCapture(7, ended);
        pool->registerWithSessionScheduler(7);
        request(7, element, source);
        gateway->take();
        pool->deregisterFromSessionScheduler(7);
        pool->cancelCapture(7, source);
        settle();
    };

    // A request given up that the app never answers costs the app nothing, and holds back no later answer.
    capture_again_and_give_up("b", 3, "c");
    clock.advance(61s);
    EXPECT_THAT(gateway->take(), ElementsAre("cleanupRequest appA 7 s7 []"));
    pool->registerWithSessionScheduler(7);
    request(7, 4, "d");
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    respond("s7", files("v", 2, 60));
    EXPECT_THAT(delivery->take(), ElementsAre("4 v0/60 v1/61 0"));

    // Nor does one that the app leaves unanswered as it captures the service again within the time-out: the answer
    // to the new request is taken as the given-up one's, and the new request's time-out asks once more, at no cost.
    capture_again_and_give_up("d", 5, "e");
    clock.advance(10s);
    pool->registerWithSessionScheduler(7);
    request(7, 6, "f");
    gateway->take();
    respond("s7", files("w", 2, 70)); // the new request's answer
    EXPECT_THAT(delivery->take(), IsEmpty());
    clock.advance(60s);
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    respond("s7", files("x", 2, 80));
    EXPECT_THAT(delivery->take(), ElementsAre("6 x0/80 x1/81 0"));

    // Where it was the given-up request's own answer, and the new request goes unanswered, the service fails one
    // time-out later.
    capture_again_and_give_up("f", 7, "g");
    pool->registerWithSessionScheduler(7);
    request(7, 8, "h");
    gateway->take();
    respond("s7", files("y", 2, 90)); // the given-up request's answer
    clock.advance(60s);
    EXPECT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    clock.advance(60s);
    EXPECT_THAT(gateway->take(), ElementsAre("cancelPendingDownloadsForService appA 7 0"));
    EXPECT_THAT(delivery->take(), ElementsAre("8 /0 /0 2"));
}

// A pool file that does not read tells whose pairs it held by its name alone: a name reads back as the application
// and the service that it was made of, escapes and all, and one that no pool file has reads as none.
TEST(pool_file_name_test, reads_back_the_application_and_the_service_that_it_was_made_of)
{
    std::string app;
    std::uint32_t service = 0;
    for (const std::string& made :
         {std::string("appA"), std::string("a_b%2F/c"), std::string("x\0y", 3), std::string()}) {
        ASSERT_TRUE(FileDescPoolMgrImpl::parsePersistFileName(FileDescPoolMgrImpl::getPersistFileName(made, UINT32_MAX),
                                                              app, service));
        EXPECT_EQ(app, made);
        EXPECT_EQ(service, UINT32_MAX);
    }
    for (const char* name :
         {"UsedFdPersistDir/appA_.data", "UsedFdPersistDir/appA_4294967296.data", "UsedFdPersistDir/appA_07.data",
          "UsedFdPersistDir/a%2fb_7.data", "UsedFdPersistDir/a%2Gb_7.data", "UsedFdPersistDir/a/b_7.data",
          "Other/appA_7.data", "UsedFdPersistDir/appA_7.log"})
        EXPECT_FALSE(FileDescPoolMgrImpl::parsePersistFileName(name, app, service)) << name;
}

} // namespace
} // namespace ozu::test
