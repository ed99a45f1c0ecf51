#include "foundation/vkosal/md5.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/capture_layer_rig.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/transport/flute_client/capture/recording_receiver.h"
#include "transport/fec/storage/fec_bufferedwriter.h"
#include "transport/flute_client/capture/resource_manager.h"
#include "transport/flute_client/interface/fdc_notification_interface.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <set>

// The capture layer over real FEC agents and their writers on an application's lent pair, which its pool closes at a
// stop while the cancel is still on its way to the layer, and whose numbers other files take meanwhile.

namespace fdc::ff {
namespace {

/// When the pool closes the pair, against what the download has done by then.
enum class moment
{
    before_the_first_packet, ///< no writer has opened a file yet
    mid_write,               ///< the result's writer has written a block, and has more to write
};

void PrintTo(moment each, std::ostream* out)
{
    *out << (each == moment::before_the_first_packet ? "before the first packet" : "mid-write");
}

/// Element 1 on an application's new pair, "app.temp" and "app.final", over real agents.
class lent_pair_rig : protected ozu::test::capture_layer_rig<recording_receiver>
{
protected:
    lent_pair_rig() : capture_layer_rig(4)
    {
        resource_manager::set_max_data_rate(100'000'000);
        // Blocks smaller than the object, so that its result is written in several turns of the loop.
        fec::BufferedWriter::set_max_write_block(fec::BufferedWriter::smallest_write_block);
        element._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
        // Empty, as a new pair is: a lent symbol file that holds bytes is taken for stored symbols.
        element._temp_fd = open_file("app.temp", "");
        element._final_fd = open_file("app.final", "");
    }

    ~lent_pair_rig()
    {
        fec::BufferedWriter::set_max_write_block(0);
        for (const int fd : opened)
            ::close(fd);
    }

    int open_file(const std::string& name, const std::string& content)
    {
        ozu::test::write_file(storage.path(name), content);
        const int fd = ::open(storage.path(name).c_str(), O_RDWR);
        opened.push_back(fd);
        return fd;
    }

    /// The pool closes both lent numbers, and two unrelated files take them.
    void close_and_reuse()
    {
        for (const int fd : {element._temp_fd, element._final_fd}) {
            ::close(fd);
            take_number(fd);
        }
    }

    /// An unrelated file takes the closed number `fd`.
    void take_number(int fd)
    {
        ozu::test::write_file(storage.path(other(fd)), "unrelated");
        const int taken = ::open(storage.path(other(fd)).c_str(), O_RDWR);
        ASSERT_GE(taken, 0);
        if (taken != fd) {
            ASSERT_EQ(::dup2(taken, fd), fd);
            ::close(taken);
        }
    }

    static std::string other(int fd) { return "other" + std::to_string(fd); }

    std::size_t result_size() const { return ozu::test::read_file(storage.path("app.final")).size(); }

    el_id element = ozu::test::element_of(1, {ozu::test::address_of("239.0.0.1", 4000), 3}, {5});
    std::vector<int> opened;
};

class lent_pair_writers : public testing::TestWithParam<moment>, protected lent_pair_rig
{};

TEST_P(lent_pair_writers, write_the_application_s_files_alone_after_the_pool_has_closed_the_pair)
{
    const std::size_t baseline = ozu::test::open_descriptor_count();
    capture(element);
    loop->run();
    if (GetParam() == moment::before_the_first_packet)
        close_and_reuse();
    hand_over(element, packets.size());
    if (GetParam() == moment::mid_write) {
        // One unit at a time, until the result's writer has written a block of the object and not the last.
        while (!(result_size() > 0 && result_size() < sent.content.size()) && loop->run_one()) {
        }
        ASSERT_GT(result_size(), 0u) << "the result was never written in parts";
        ASSERT_LT(result_size(), sent.content.size());
        close_and_reuse();
    }
    loop->run();

    const std::vector<std::string> told = std::exchange(receiver->lines, {});
    ASSERT_FALSE(told.empty());
    EXPECT_THAT(told.back(), testing::StartsWith("complete 1 "));
    EXPECT_THAT(told.back(), testing::HasSubstr(md5_to_hex(md5_of(sent.content))));
    EXPECT_TRUE(ozu::test::read_file(storage.path("app.final")) == sent.content) << "the application's file";
    for (const int fd : {element._temp_fd, element._final_fd})
        EXPECT_EQ(ozu::test::read_file(storage.path(other(fd))), "unrelated") << "the file that took " << fd;

    // The cancel that the stop posted reaches the layer now; what the layer opened of the pair goes with its agent.
    cancel(element, CANCEL_OR_CLEANUP);
    EXPECT_EQ(ozu::test::open_descriptor_count(), baseline);
    for (const int fd : {element._temp_fd, element._final_fd})
        EXPECT_EQ(ozu::test::read_file(storage.path(other(fd))), "unrelated");
}

INSTANTIATE_TEST_SUITE_P(, lent_pair_writers, testing::Values(moment::before_the_first_packet, moment::mid_write));

/// A new TOI of the file, announced halfway through its download, on the pair of another capture (true) or on none
/// (descriptors 0), as the sync engine's entry may name them.
class refreshed_download : public testing::TestWithParam<bool>, protected lent_pair_rig
{};

TEST_P(refreshed_download, writes_the_files_it_was_given_and_no_other)
{
    capture(element);
    hand_over(element, packets.size() / 2);
    loop->run();

    el_id renewed = element;
    renewed.toi_list = {5, 6};
    if (GetParam()) {
        renewed._temp_fd = open_file("other_app.temp", "");
        renewed._final_fd = open_file("other_app.final", "");
    } else {
        renewed._temp_fd = renewed._final_fd = 0;
    }
    const std::set<int> before = ozu::test::open_descriptors();
    ASSERT_TRUE(layer->refresh_registered_element(renewed));
    loop->run();
    // Whatever number the notice let go of is taken by an unrelated file at once.
    std::vector<int> freed;
    for (const int fd : before)
        if (::fcntl(fd, F_GETFD) < 0)
            freed.push_back(fd);
    for (const int fd : freed) {
        take_number(fd);
        opened.push_back(fd);
    }
    EXPECT_THAT(freed, testing::IsEmpty()) << "the running download's duplicates were closed under it";
    hand_over(element, packets.size());
    loop->run();

    ASSERT_FALSE(receiver->lines.empty());
    EXPECT_THAT(receiver->lines.back(), testing::StartsWith("complete 1 "));
    EXPECT_TRUE(ozu::test::read_file(storage.path("app.final")) == sent.content) << "the application's file";
    for (const int fd : freed)
        EXPECT_EQ(ozu::test::read_file(storage.path(other(fd))), "unrelated") << "the file that took " << fd;
    if (GetParam()) {
        EXPECT_EQ(ozu::test::read_file(storage.path("other_app.final")), "") << "the other capture's file";
    }
    cancel(element, CANCEL_OR_CLEANUP);
}

INSTANTIATE_TEST_SUITE_P(, refreshed_download, testing::Bool());

} // namespace
} // namespace fdc::ff
