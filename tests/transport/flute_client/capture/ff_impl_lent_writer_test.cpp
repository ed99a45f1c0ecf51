#include "foundation/vkosal/md5.h"
#include "services/file_delivery/interface/lent_descriptors.h"
#include "services/file_delivery/temp_files/temp_files_store.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/capture_layer_rig.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/transport/flute_client/capture/recording_receiver.h"
#include "transport/fec/storage/fec_bufferedwriter.h"
#include "transport/flute_client/capture/resource_manager.h"
#include "transport/flute_client/interface/fdc_notification_interface.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <map>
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

/// A download into a pair that a real pool lends, under the pool's guard as the file delivery manager gives it, and
/// the moment at which the pool takes the pair back, held as the manager holds it.
struct give_up
{
    const char* name;
    bool mid_result; ///< the result's writer has written a block; else half the symbols are stored
    bool asked;      ///< the application's acknowledgement; else the pool lets go by itself
};

class pair_taken_back : public testing::TestWithParam<give_up>, protected lent_pair_rig
{
protected:
    pair_taken_back()
    {
        ozu::setLentDescriptorCloser([this](std::int32_t fd) {
            ++closes[fd];
            ::close(fd);
        });
        for (const int fd : std::exchange(opened, {}))
            ::close(fd);
        const int temp = open_file("pool.temp", "");
        const int final = open_file("pool.final", "");
        opened.clear(); // the pool's to close
        lender.addFreeTempFiles({{"pool.temp", temp}, {"pool.final", final}});
        EXPECT_TRUE(lender.allocateFileDescPair({element, "news", "a.txt", 1, {}}, lent));
        element._temp_fd = lent.undecodedTempFile.fileDescriptor;
        element._final_fd = lent.finalTempFile.fileDescriptor;
        hold = std::make_unique<ozu::held_lent_pair>(lent);
        element._pair_guard = std::make_shared<const ozu::lent_pair_writes>(lent, nullptr);
    }

    ~pair_taken_back() override
    {
        lender.clearAll();
        ozu::setLentDescriptorCloser({});
    }

    std::size_t pool_result_size() const { return ozu::test::read_file(storage.path("pool.final")).size(); }

    ozu::TempFilesStore lender;
    ozu::TempFilePair lent;
    std::unique_ptr<ozu::held_lent_pair> hold; ///< the manager's, until the capture has gone
    std::map<std::int32_t, int> closes;
};

// From the give-up on, neither writer of the download puts a byte into the pair, which the application fills again at
// once: the capture fails in place of completing, and, once the capture and the hold have gone, each number closes
// once and files that take the numbers again keep their bytes.
TEST_P(pair_taken_back, the_download_writes_nothing_more_into_the_pair_from_the_give_up_on)
{
    const std::size_t baseline = ozu::test::open_descriptor_count();
    capture(element);
    loop->run();
    if (GetParam().mid_result) {
        hand_over(element, packets.size());
        while (!(pool_result_size() > 0 && pool_result_size() < sent.content.size()) && loop->run_one()) {
        }
        ASSERT_GT(pool_result_size(), 0u) << "the result was never written in parts";
        ASSERT_LT(pool_result_size(), sent.content.size());
    } else {
        hand_over(element, packets.size() / 2);
        loop->run();
        ASSERT_GT(ozu::test::read_file(storage.path("pool.temp")).size(), 0u) << "no symbol was stored";
    }
    const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::error);
    if (GetParam().asked)
        lender.releaseUsedFileDescPair("news", "a.txt");
    else
        ASSERT_EQ(lender.leaveOutPast(0, 0), 1u);
    EXPECT_TRUE(closes.empty()) << "the manager's hold keeps the numbers open";
    // The files are the application's again, and it fills them.
    for (const char* name : {"pool.temp", "pool.final"})
        ozu::test::write_file(storage.path(name), "the app's own");
    if (!GetParam().mid_result)
        hand_over(element, packets.size());
    loop->run();
    // A refused write is told as the pair taken back, not as a fault of the file with whatever error code is left.
    // Midway through the result, the reads of the symbols that the app overwrote fail first.
    if (!GetParam().mid_result) {
        EXPECT_TRUE(log.contains("the lender has taken back the pair")) << testing::PrintToString(log.messages());
    }
    EXPECT_FALSE(log.contains("file write failed")) << testing::PrintToString(log.messages());

    for (const char* name : {"pool.temp", "pool.final"})
        EXPECT_TRUE(ozu::test::read_file(storage.path(name)) == "the app's own") << "the download wrote into " << name;
    ASSERT_FALSE(receiver->lines.empty());
    EXPECT_THAT(receiver->lines, testing::Not(testing::Contains(testing::StartsWith("complete 1 "))));
    // As any write that fails: the file could not be written (the agent's file access failure).
    EXPECT_THAT(receiver->lines.back(), testing::StartsWith("error 8 1 "));

    // What ends the capture now (a stop's cancel, or none); the layer's duplicates have gone with the agent.
    cancel(element, CANCEL_OR_CLEANUP);
    loop->run();
    EXPECT_EQ(ozu::test::open_descriptor_count(), baseline);
    hold.reset();
    for (const ozu::FileUriDescPair* file : {&lent.undecodedTempFile, &lent.finalTempFile})
        EXPECT_EQ(closes[file->fileDescriptor], 1) << file->fileUri;
    EXPECT_EQ(ozu::test::open_descriptor_count(), baseline - 2) << "only the pair given back closes";
    // Files opened now may take the numbers that closed.
    for (const char* name : {"next.temp", "next.final"})
        opened.push_back(open_file(name, "others"));
    loop->run();
    for (const char* name : {"next.temp", "next.final"})
        EXPECT_EQ(ozu::test::read_file(storage.path(name)), "others");
    for (const char* name : {"pool.temp", "pool.final"})
        EXPECT_TRUE(ozu::test::read_file(storage.path(name)) == "the app's own");
}

INSTANTIATE_TEST_SUITE_P(crossings, pair_taken_back,
                         testing::Values(give_up{"mid_symbols_at_the_acknowledgement", false, true},
                                         give_up{"mid_symbols_by_the_pool_alone", false, false},
                                         give_up{"mid_result_at_the_acknowledgement", true, true},
                                         give_up{"mid_result_by_the_pool_alone", true, false}),
                         [](const auto& each) { return std::string(each.param.name); });

} // namespace
} // namespace fdc::ff
