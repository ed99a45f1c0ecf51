// A file on the air again under a new element while an earlier element of it waits for repair.

#include "foundation/common/csw/reliable_data_storage.h"
#include "tests/services/file_delivery/manager/fdm_fixture.h"

namespace ozu::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

enum class comes_again
{
    during_the_wait, ///< the earlier element waits for repair when the new one is captured
    before_the_wait, ///< both are captured, and then the earlier one goes to wait for repair
};

struct file_again
{
    const char* name;
    csw::base::file::mount_type mount;
    comes_again when;
};

void PrintTo(const file_again& crossing, std::ostream* out)
{
    *out << crossing.name;
}

const TempFilePair earlier_pair{{"t0", 100}, {"t1", 101}};
const TempFilePair newer_pair{{"t2", 102}, {"t3", 103}};

/// The news service's file news/a.txt, on the app's own storage or on pairs that it lends, comes as element 3, and then
/// again as element 4.
class file_again_beside_a_repair_wait : public fdm_test, public ::testing::WithParamInterface<file_again>
{
protected:
    file_again_beside_a_repair_wait()
    {
        csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
        make(GetParam().mount);
        fdm->auto_capture(news, "news", handle, 1, {}, false, false, 0);
        sessions(news).startSession(news, false, 1);
        files(news).startFile(news, "news/a.txt", "");
        loop->run();
        owner->take();
    }

    /// The element is announced, and its capture begins, on `pair` where the app lends its files.
    void captured(std::uint32_t element, const TempFilePair& pair)
    {
        client->announce(monitor(), object(element), "news/a.txt", 5, "text/plain");
        loop->run();
        if (GetParam().mount == csw::base::file::MOUNT_DESCRIPTOR) {
            pool->answer(pair);
            loop->run();
        }
        ASSERT_NE(capture_of(element), 0xFFFFFFFFU);
    }

    void waits_for_repair(std::uint32_t capture)
    {
        client->fail(capture, fdc::error_code::repair_pending);
        loop->run();
    }

    /// Each capture of the file that the delivery client still holds ends with the whole file: a repair that still
    /// runs completes it.
    void every_repair_completes()
    {
        for (const std::uint32_t element : {3U, 4U}) {
            const std::uint32_t capture = capture_of(element);
            if (capture == 0xFFFFFFFFU)
                continue;
            const std::string location = GetParam().mount == csw::base::file::MOUNT_DESCRIPTOR
                                             ? std::string()
                                             : received(csw::base::concat("a", element), "hello");
            client->complete(capture, location, 5, "text/plain");
            loop->run();
        }
    }

    std::uint64_t handle = 0;
};

// The newer element carries the file: the earlier capture is cancelled, which ends its repair at the delivery client,
// and its lent pair goes back to the pool. The app hears of the file once, from the newer element, and of no failure.
TEST_P(file_again_beside_a_repair_wait, cancels_the_earlier_capture_and_tells_the_file_once)
{
    const bool lends = GetParam().mount == csw::base::file::MOUNT_DESCRIPTOR;
    ASSERT_NO_FATAL_FAILURE(captured(3, earlier_pair));
    const std::uint32_t earlier = capture_of(3);
    if (GetParam().when == comes_again::during_the_wait)
        waits_for_repair(earlier);
    ASSERT_NO_FATAL_FAILURE(captured(4, newer_pair));
    if (GetParam().when == comes_again::before_the_wait)
        waits_for_repair(earlier);

    EXPECT_THAT(client->cancelled, Contains(earlier));
    EXPECT_EQ(capture_of(3), 0xFFFFFFFFU) << "the earlier element's repair goes on";
    if (lends) {
        EXPECT_THAT(pool->released_elements, testing::ElementsAre(3U));
    }
    EXPECT_TRUE(fdm->is_file_pending(news, "news/a.txt"));
    reception->take(); // the wait, as of any other

    every_repair_completes();
    std::vector<std::string> told;
    for (const std::string& call : owner->take()) {
        EXPECT_THAT(call, Not(HasSubstr("file_download_error")));
        if (call.rfind("capture_complete", 0) == 0)
            told.push_back(call);
    }
    ASSERT_EQ(told.size(), 1U) << testing::PrintToString(told);
    if (lends) {
        EXPECT_THAT(told.front(), HasSubstr("t2/t3"));
    }
    const std::vector<std::string> received_after = reception->take();
    EXPECT_THAT(received_after, Contains(HasSubstr("fileReceived 7 news/a.txt 1")));
    EXPECT_THAT(received_after, Not(Contains(HasSubstr("fileReceived 7 news/a.txt 0"))));
    EXPECT_FALSE(fdm->is_file_pending(news, "news/a.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    crossings, file_again_beside_a_repair_wait,
    ::testing::Values(
        file_again{"own_storage_during_the_wait", csw::base::file::MOUNT_INTERNAL, comes_again::during_the_wait},
        file_again{"own_storage_before_the_wait", csw::base::file::MOUNT_INTERNAL, comes_again::before_the_wait},
        file_again{"lent_pairs_during_the_wait", csw::base::file::MOUNT_DESCRIPTOR, comes_again::during_the_wait},
        file_again{"lent_pairs_before_the_wait", csw::base::file::MOUNT_DESCRIPTOR, comes_again::before_the_wait}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace ozu::test
