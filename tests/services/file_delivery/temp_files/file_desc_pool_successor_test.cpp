#include "services/file_delivery/interface/lent_descriptors.h"
#include "services/file_delivery/temp_files/file_desc_pool_mgr_impl.h"
#include "tests/services/file_delivery/temp_files/pool_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace ozu::test {
namespace {

/// A pool of app "appA" over files that the test really opens, as the app lends them: each descriptor that the pools
/// give up is closed, and written down.
class lent_files_test : public testing::Test, protected pool_neighbours
{
protected:
    lent_files_test()
    {
        setLentDescriptorCloser([this](std::int32_t descriptor) {
            _closed.push_back(descriptor);
            ::close(descriptor);
        });
        std::filesystem::create_directories(storage.internal_root());
        pool->setFdmFdpmCallback(delivery);
    }
    ~lent_files_test() override
    {
        // Whatever the pools still keep is given up with them.
        pool->closeWork();
        settle();
        EXPECT_EQ(open_descriptors(), _open_before) << "a lent descriptor was left open";
        std::vector<std::int32_t> closed = _closed;
        std::sort(closed.begin(), closed.end());
        EXPECT_EQ(std::adjacent_find(closed.begin(), closed.end()), closed.end()) << "a descriptor was closed twice";
    }

    static std::ptrdiff_t open_descriptors()
    {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
    }

    /// `count` files "<prefix>0", "<prefix>1" … of the app, open.
    std::vector<FileUriDescPair> lend(const std::string& prefix, std::uint32_t count)
    {
        std::vector<FileUriDescPair> made;
        for (std::uint32_t index = 0; index < count; ++index) {
            const std::string uri = storage.internal_root() + "/" + prefix + std::to_string(index);
            const int descriptor = ::open(uri.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            EXPECT_GE(descriptor, 0);
            made.push_back({uri, descriptor});
        }
        return made;
    }

    /// The descriptors closed since the last call.
    std::vector<std::int32_t> closed() { return std::exchange(_closed, {}); }

    static std::vector<std::int32_t> numbers(const std::vector<FileUriDescPair>& files)
    {
        std::vector<std::int32_t> taken;
        for (const FileUriDescPair& file : files)
            taken.push_back(file.fileDescriptor);
        return taken;
    }

    /// The pairs that the pool lent, by their final files' names.
    std::vector<std::string> lent_finals()
    {
        std::vector<std::string> finals;
        for (const FreeFileDescRspParams& answer : std::exchange(_answers, {}))
            finals.push_back(std::filesystem::path(answer.finalTempFile.fileUri).filename());
        return finals;
    }

    void listen(FileDescPoolMgrImpl& to)
    {
        to.setFdmFdpmCallback(delivery);
        delivery->on_answer = [this](const FreeFileDescRspParams& answer) { _answers.push_back(answer); };
    }

    /// The pool asks for files of service 7; `after` that, the app goes and registers again: `succeed`.
    void succeed_the_pool(std::chrono::seconds after)
    {
        pool->registerWithSessionScheduler(7);
        pool->getFreeFileDescPairReq(pair_request(7, 1, "a"));
        settle();
        ASSERT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
        clock.advance(after);
        succeed();
        ASSERT_EQ(handed.size(), 1U);
        EXPECT_EQ(handed.at(7).size(), 1U);
    }

    /// The app's pool goes, as the gateway lets it go, and a new one follows it, handed what the pool before has out
    /// (`handed`), and asks for files of service 7 of its own.
    void succeed()
    {
        handed = pool->handOverRequestsOut();
        const auto later = std::make_shared<FileDescPoolMgrImpl>(&manager, loop, "appA", gateway);
        listen(*later);
        later->succeedsFormerPool(handed);
        pool->closeWork();
        pool = later;
        pool->registerWithSessionScheduler(7);
        pool->getFreeFileDescPairReq(pair_request(7, ++_element, "b"));
        settle();
        ASSERT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    }

    RequestDeadlines handed; ///< by the last `succeed`

    std::shared_ptr<FileDescPoolMgrImpl> pool = std::make_shared<FileDescPoolMgrImpl>(&manager, loop, "appA", gateway);

private:
    const std::ptrdiff_t _open_before = open_descriptors();
    std::vector<std::int32_t> _closed;
    std::vector<FreeFileDescRspParams> _answers;
    std::uint32_t _element = 1; ///< of the last request for a pair
};

// The app that comes back may still answer the requests of its pool before, and answers name no request: they come
// in the order the app was asked, so the former pool's come before the new pool's own, and are given up.
TEST_F(lent_files_test, a_successor_gives_up_the_answer_to_its_former_pools_request_and_takes_its_own)
{
    succeed_the_pool(0s);
    const auto formers = lend("t", 2);
    pool->requestTempFilesResponse({"s7", formers, {}}); // the former pool's answer
    settle();
    EXPECT_THAT(lent_finals(), IsEmpty()) << "the pairs meant for the former pool's request were lent";
    EXPECT_EQ(closed(), numbers(formers));
    pool->requestTempFilesResponse({"s7", lend("u", 10), {}}); // the new pool's own
    settle();
    EXPECT_THAT(lent_finals(), ElementsAre("u1"));
    EXPECT_THAT(closed(), IsEmpty());
}

// An answer with too few files answers its request: the request's timer stays only to ask again, so the pool's
// successor is not handed it as one still out, which would give up the first answer to the successor's own.
TEST_F(lent_files_test, a_request_answered_with_too_few_files_is_not_handed_over_as_out)
{
    pool->registerWithSessionScheduler(7);
    pool->getFreeFileDescPairReq(pair_request(7, 1, "a"));
    settle();
    ASSERT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    pool->requestTempFilesResponse({"s7", lend("t", 1), {}});
    settle();
    EXPECT_THAT(pool->requestsOut(), IsEmpty());
}

// An answer handed to the pool is no request out any more, though the pool's loop has yet to take it: the app that
// answers and goes at once leaves its next pool nothing to wait for.
TEST_F(lent_files_test, an_answer_on_its_way_to_the_pool_is_not_handed_over_as_out)
{
    listen(*pool);
    pool->registerWithSessionScheduler(7);
    pool->getFreeFileDescPairReq(pair_request(7, 1, "a"));
    settle();
    ASSERT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    pool->requestTempFilesResponse({"s7", lend("t", 10), {}}); // in the pool's inbox, not handled yet
    EXPECT_THAT(pool->requestsOut(), IsEmpty());
    settle();
    EXPECT_THAT(lent_finals(), ElementsAre("t1"));
    EXPECT_THAT(pool->requestsOut(), IsEmpty());
}

// A request handed over is timed from when it went, as the pool before timed it: past its deadline, the answer that
// comes is the new pool's own.
TEST_F(lent_files_test, a_former_request_is_given_up_no_later_than_its_own_deadline)
{
    succeed_the_pool(50s);
    clock.advance(20s); // 70 s after the former request went, 20 s after the new pool's own
    pool->requestTempFilesResponse({"s7", lend("u", 10), {}});
    settle();
    EXPECT_THAT(lent_finals(), ElementsAre("u1"));
}

// The gateway tells the new pool of a request of the pool before that it handed over but never sent to the app: the
// first answer is the new pool's own.
TEST_F(lent_files_test, a_former_request_never_sent_is_not_awaited)
{
    succeed_the_pool(0s);
    pool->formerRequestUnsent(7, handed.at(7).front());
    pool->requestTempFilesResponse({"s7", lend("u", 10), {}});
    settle();
    EXPECT_THAT(lent_finals(), ElementsAre("u1"));
}

// After two leavings, the pool is handed the first pool's request and the second's: the one never sent is told by its
// deadline, and the other, which the app still answers, stays awaited, though it was the latest handed over.
TEST_F(lent_files_test, of_the_requests_of_two_pools_before_only_the_one_never_sent_goes)
{
    succeed_the_pool(30s);
    const csw::base::time_spec unsent = handed.at(7).front(); // as the first pool's call is dropped late
    clock.advance(10s);
    succeed();
    ASSERT_EQ(handed.at(7).size(), 2U);
    const csw::base::time_spec sent = handed.at(7).back();
    pool->formerRequestUnsent(7, unsent);
    settle();
    const auto out = pool->requestsOut().at(7);
    ASSERT_EQ(out.size(), 2U); // with the pool's own
    EXPECT_EQ(out.front(), sent);
}

// Once the gateway has read what a pool has out, to hand it to the app's next pool, that pool asks for no files: the
// app's answer would reach the next pool, which was handed nothing of it.
TEST_F(lent_files_test, a_pool_handed_over_asks_for_no_files)
{
    pool->registerWithSessionScheduler(7);
    EXPECT_THAT(pool->handOverRequestsOut(), IsEmpty());
    pool->getFreeFileDescPairReq(pair_request(7, 1, "a"));
    settle();
    EXPECT_THAT(gateway->take(), IsEmpty());
    EXPECT_THAT(pool->requestsOut(), IsEmpty());
}

// The app may go again before the new pool's loop has taken the requests that it was handed, as when it registers,
// leaves and is made room for at once: the pool after it is handed them all the same, and once taken they count once.
TEST_F(lent_files_test, requests_handed_over_and_not_yet_taken_are_handed_on)
{
    pool->registerWithSessionScheduler(7);
    pool->getFreeFileDescPairReq(pair_request(7, 1, "a"));
    settle();
    ASSERT_THAT(gateway->take(), ElementsAre("tempFileRequest appA 7 s7 10 []"));
    const RequestDeadlines out = pool->handOverRequestsOut();
    ASSERT_EQ(out.at(7).size(), 1U);
    const auto later = std::make_shared<FileDescPoolMgrImpl>(&manager, loop, "appA", gateway);
    later->succeedsFormerPool(out);
    pool->closeWork();
    pool = later;
    EXPECT_EQ(pool->requestsOut(), out);
    settle();
    EXPECT_EQ(pool->handOverRequestsOut(), out);
}

// A download that names only one half of the pair lent to it keeps that half and gets a new one for the other: the
// half replaced is given up as the download asked, so the work that holds the pair lent before hears that it went, not
// that the pool took the pair back by itself. The number replaced closes once, when that hold goes, and the kept one
// stays lent.
TEST_F(lent_files_test, a_half_replaced_closes_once_after_the_hold_on_the_pair_lent_before)
{
    std::vector<std::shared_ptr<const held_lent_pair>> holds; // of each pair lent, as a capture holds it
    delivery->on_answer = [&](const FreeFileDescRspParams& answer) { holds.push_back(answer.hold); };
    pool->registerWithSessionScheduler(7);
    pool->getFreeFileDescPairReq(pair_request(7, 1, "a"));
    settle();
    const auto free = lend("t", 4);
    pool->requestTempFilesResponse({"s7", free, {}});
    settle();
    ASSERT_EQ(holds.size(), 1U);
    std::shared_ptr<const held_lent_pair> held = holds.front();
    TempFilePair lent;
    pool->getUsedFileDescPair(7, "a", "f", lent);
    ASSERT_EQ(lent.finalTempFile.fileDescriptor, free[1].fileDescriptor);

    // The element names its final file alone: its undecoded half is replaced by the next free file.
    FreeFileDescReqParams again = pair_request(7, 1, "a");
    again.elementInfo._final_uri = lent.finalTempFile.fileUri;
    again.elementInfo._final_fd = lent.finalTempFile.fileDescriptor;
    pool->getFreeFileDescPairReq(again);
    settle();
    TempFilePair now;
    pool->getUsedFileDescPair(7, "a", "f", now);
    EXPECT_EQ(now.undecodedTempFile.fileDescriptor, free[2].fileDescriptor);
    EXPECT_EQ(now.finalTempFile.fileDescriptor, free[1].fileDescriptor);
    EXPECT_TRUE(held->given_up());
    EXPECT_FALSE(held->given_up_by_the_pool());
    EXPECT_THAT(closed(), IsEmpty()) << "closed under the hold";
    holds.clear();
    EXPECT_THAT(closed(), IsEmpty());
    held.reset();
    EXPECT_EQ(closed(), std::vector<std::int32_t>{free[0].fileDescriptor});
}

} // namespace
} // namespace ozu::test
