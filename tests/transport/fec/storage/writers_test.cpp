/*
 * Drives the buffered result writer, the symbol page writer and the sub-block file reader against
 * real files, one event loop turn at a time. A test posts its operations, then runs the loop, and
 * only then do the queued steps execute and report to one shared recorder, whose list of answers
 * is compared in order. Counting turns and looking at the file size between them shows how the
 * work is cut up. The failure tests lower process limits, inject a write fault or take back a
 * guard, then check that an answer still arrives for what was posted. Contents are compared after
 * a close, because a successful flush can leave a tail in a buffer.
 */
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/vkosal/error.h"
#include "tests/support/flute_client/noting_guard.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/transport/fec/storage/storage_fixture.h"
#include "transport/fec/storage/fec_bufferedwriter.h"
#include "transport/fec/storage/fec_filereader.h"
#include "transport/fec/storage/fec_rq_filewriter.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fdc::fec {
namespace {

// One recorder serves the three response interfaces, so answers from different writers land in a
// single list and their relative order can be checked. The label tells which interface was called.
struct recording_writer_owner final : BufferedWriterResponseInterface,
                                      FECBufferedWriterResponseInterface,
                                      FECRODReaderResponseInterface
{
    void write_response(bool success, std::int32_t op_id) override { answers.push_back({"write", success, op_id}); }
    void flush_response(bool success, std::int32_t op_id) override { answers.push_back({"flush", success, op_id}); }
    void fec_write_response(bool success, std::int32_t op_id) override { answers.push_back({"pages", success, op_id}); }
    // The reader's response carries no operation id, so 0 stands in its place.
    void file_reader_response(bool success) override { answers.push_back({"read", success, 0}); }

    struct answer
    {
        std::string name;
        bool success;
        std::int32_t op_id;
        bool operator==(const answer& other) const
        {
            return name == other.name && success == other.success && op_id == other.op_id;
        }
    };
    friend std::ostream& operator<<(std::ostream& out, const answer& a)
    {
        // Lets a failed comparison print its answers readably, for example "write false 5".
        return out << a.name << (a.success ? " true " : " false ") << a.op_id;
    }

    // Hands over the answers and leaves the list empty, so the next expectation sees only what
    // came after this call.
    std::vector<answer> take() { return std::exchange(answers, {}); }

    std::vector<answer> answers;
};

using answers = std::vector<recording_writer_owner::answer>;

class writers : public storage_fixture
{
protected:
    // The block size is static, shared by the whole process, and some tests change it. Setting it
    // here gives each test the same start whatever ran before.
    writers() { BufferedWriter::set_max_write_block(16384); }

    std::uint64_t size_of(const std::string& path) const { return std::filesystem::file_size(path); }

    std::string bytes(std::size_t count) const
    {
        std::string made(count, '\0');
        // The term i * 7 alone repeats every 256 bytes; i / 251 shifts each repetition, so a block
        // written at the wrong place shows up. Byte 0 is 0, while byte 16384, the start of the
        // second block, is 65.
        for (std::size_t i = 0; i < count; ++i)
            made[i] = static_cast<char>(i * 7 + i / 251);
        return made;
    }

    recording_writer_owner answered;
};

TEST_F(writers, a_result_writer_writes_whole_blocks_one_in_each_turn)
{
    const std::string data = bytes(40000);
    BufferedWriter writer(result_path, element, &answered, loop, false);
    writer.post_write(reinterpret_cast<const std::uint8_t*>(data.data()), 40000, -1);
    std::vector<std::uint64_t> sizes;
    // The 40000 bytes take three turns: two whole blocks of 16384 and a rest of 7232. The size on
    // disk trails by one block, and the write is answered true while the rest is still held back.
    while (loop->run_one())
        sizes.push_back(size_of(result_path));
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{0, 16384, 32768}));
    EXPECT_EQ(answered.take(), (answers{{"write", true, -1}}));

    writer.post_flush(-1);
    loop->run();
    EXPECT_EQ(answered.take(), (answers{{"flush", true, -1}}));
    EXPECT_TRUE(writer.close(false));
    EXPECT_EQ(ozu::test::read_file(result_path), data);
}

TEST_F(writers, a_result_writer_keeps_its_block_within_bounds)
{
    // Too large a request comes down to 4194304 and 1 goes up to 4096, but 0 selects 16384 rather
    // than the lower bound.
    const struct
    {
        std::uint32_t asked;
        std::uint32_t block;
    } cases[] = {{4294967295U, 4 << 20}, {0, 16384}, {1, 4096}};
    for (const auto& given : cases) {
        SCOPED_TRACE(given.asked);
        // The capture must exist before the setter runs, as the message is logged inside that
        // call.
        ozu::test::capturing_log log(ozu::log_tag::fdc_fec);
        BufferedWriter::set_max_write_block(given.asked);
        EXPECT_TRUE(log.contains("a write block of " + std::to_string(given.asked) +
                                 " bytes is outside 4096 to "
                                 "4194304; " +
                                 std::to_string(given.block) + " bytes are used"));
        EXPECT_EQ(BufferedWriter::max_write_block(), given.block);

        // Ten bytes more than a block force a second turn, so the recorded sizes reveal the block
        // actually in use.
        const std::string data = bytes(given.block + 10);
        BufferedWriter writer(result_path, element, &answered, loop, false);
        writer.post_write(reinterpret_cast<const std::uint8_t*>(data.data()), given.block + 10, 3);
        std::vector<std::uint64_t> sizes;
        while (loop->run_one())
            sizes.push_back(size_of(result_path));
        EXPECT_EQ(sizes, (std::vector<std::uint64_t>{0, given.block}));
        writer.post_flush(4);
        loop->run();
        EXPECT_EQ(answered.take(), (answers{{"write", true, 3}, {"flush", true, 4}}));
        EXPECT_TRUE(writer.close(false));
        EXPECT_EQ(ozu::test::read_file(result_path), data);
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
/// Lets the process map no more than `headroom` bytes beyond what it maps now, until the result is destroyed.
class address_space_limit
{
public:
    explicit address_space_limit(std::uint64_t headroom)
    {
        // The first field of statm is the mapped size in pages, hence the multiplication by the
        // page size below. With 50000 pages of 4096 bytes and a headroom of 1048576, the bound is
        // 205848576 bytes.
        std::uint64_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        // Exit code 2 keeps a limit that could not be set apart from wrong answers, which end the
        // child with 1.
        if (getrlimit(RLIMIT_AS, &_former) != 0)
            std::_Exit(2);
        // Only the soft limit is lowered. The hard limit stays as it was, since an unprivileged
        // process could not raise it again and the destructor could not restore the former value.
        const rlimit bound{pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) + headroom, _former.rlim_max};
        if (setrlimit(RLIMIT_AS, &bound) != 0)
            std::_Exit(2);
    }
    address_space_limit(const address_space_limit&) = delete;
    address_space_limit& operator=(const address_space_limit&) = delete;
    ~address_space_limit() { setrlimit(RLIMIT_AS, &_former); }

private:
    rlimit _former{};
};

// The largest block does not fit in the 1 MiB of headroom, so the writer cannot obtain it. Both
// writes and the flush must still be answered, false and in the order posted. Sanitizer builds
// leave this out because their runtimes map vast address ranges of their own.
TEST_F(writers, a_block_that_cannot_be_had_fails_its_write_and_answers_it)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    BufferedWriter::set_max_write_block(BufferedWriter::largest_write_block);
    const std::string data = bytes(100);
    const auto* const start = reinterpret_cast<const std::uint8_t*>(data.data());
    // The child that runs this is a new process, with a fixture and a directory of its own, which it removes.
    const auto write_with_no_memory_left = [&] {
        BufferedWriter writer(result_path, element, &answered, loop, false);
        {
            // The writer is built before the limit applies, so the shortage meets the posted
            // operations. The limit ends with this scope, before the expected answers are built
            // and compared, which itself needs memory.
            const address_space_limit limit(1 << 20);
            writer.post_write(start, 100, 5);
            writer.post_write(start, 100, 6);
            writer.post_flush(7);
            loop->run();
        }
        const answers expected{{"write", false, 5}, {"write", false, 6}, {"flush", false, 7}};
        // An expectation failing in the child would not count in the parent, so the outcome
        // travels as the exit code.
        const bool as_expected = answered.take() == expected;
        std::error_code ignored;
        std::filesystem::remove_all(storage.root(), ignored);
        std::_Exit(as_expected ? 0 : 1);
    };
    EXPECT_EXIT(write_with_no_memory_left(), testing::ExitedWithCode(0), "");
}
#endif

TEST_F(writers, a_result_writer_answers_false_after_a_failed_write)
{
    const std::string data = bytes(20000);
    BufferedWriter writer(result_path, element, &answered, loop, false);
    {
        // The 20000 bytes exceed one block, so a block really goes to the file during the write
        // and hits the limit there. A smaller write would be held back and fail only at the close.
        const ozu::test::file_size_limit full_disk(1000);
        writer.post_write(reinterpret_cast<const std::uint8_t*>(data.data()), 20000, -1);
        loop->run();
    }
    // The limit is gone and ten bytes would fit, yet the answer is false: once a write has failed,
    // the writer keeps refusing.
    writer.post_write(reinterpret_cast<const std::uint8_t*>(data.data()), 10, -1);
    writer.post_flush(-1);
    loop->run();
    EXPECT_EQ(answered.take(), (answers{{"write", false, -1}, {"write", false, -1}, {"flush", false, -1}}));
    EXPECT_FALSE(writer.close(false)) << "the failed write is still pending";
}

TEST_F(writers, a_failed_write_is_logged_with_its_file_and_cause)
{
    const std::string data = bytes(20000);
    const std::string symbols = storage.path("s/12_rod");
    BufferedWriter result(result_path, element, &answered, loop, false);
    FECBufferedWriter pages(symbols, element, &answered, loop, false);
    ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::error);
    csw::base::file::set_write_fault(VKOSAL_EIO);
    result.post_write(reinterpret_cast<const std::uint8_t*>(data.data()), 20000, -1);
    pages.write(reinterpret_cast<const std::uint8_t*>(data.data()), 4096, 1, 3, 0);
    loop->run();
    // The fault is set for the file layer as a whole, not for one writer, so it must be cleared
    // before anything else writes.
    csw::base::file::set_write_fault(0);
    // The page write answers first although it was posted second: one page needs one turn, while
    // the result's 20000 bytes need a second turn, queued behind it.
    EXPECT_EQ(answered.take(), (answers{{"pages", false, 3}, {"write", false, -1}}));
    EXPECT_TRUE(log.contains("file write failed with error code: 5 in " + result_path));
    EXPECT_TRUE(log.contains("file write failed with error code: 5 in " + symbols));
}

// Into a lent pair, a result block and a flush of symbol pages go in 64 KiB at a time, each piece under a hold of the
// lender's guard: a give-up, which waits for the hold, waits for one piece, and one between two pieces stops the write
// there.
TEST_F(writers, a_block_into_a_lent_pair_holds_the_guard_for_a_piece_at_a_time_and_stops_at_the_give_up)
{
    constexpr std::size_t piece = 64 * 1024;
    const std::string data = bytes(4 * piece + 100);
    // With the default block of 16384 the data would be cut below 64 KiB anyway, and the piece
    // limit would not be tested. The largest block holds the whole 262244 bytes.
    BufferedWriter::set_max_write_block(BufferedWriter::largest_write_block);
    const std::string symbols = storage.path("s/12_rod");
    // The plain open below creates a file but not its directory.
    std::filesystem::create_directories(std::filesystem::path(symbols).parent_path());
    // Each writer's first hold empties its file; a guard lent for three holds lets two pieces in.
    for (const std::size_t lent_for : {std::size_t{100}, std::size_t{3}}) {
        const bool taken_back = lent_for == 3;
        SCOPED_TRACE(taken_back ? "taken back after two pieces" : "lent throughout");
        el_id lent = element;
        lent._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
        // The test owns both descriptors and closes them only after the writers' scope has ended.
        // Truncating here keeps the sizes of the previous round out of this one.
        lent._final_fd = ::open(result_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        lent._temp_fd = ::open(symbols.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(lent._final_fd, 0);
        ASSERT_GE(lent._temp_fd, 0);
        const auto result_guard = std::make_shared<ozu::test::noting_guard>(result_path, lent_for);
        const auto pages_guard = std::make_shared<ozu::test::noting_guard>(symbols, lent_for);
        {
            lent._pair_guard = result_guard;
            BufferedWriter result(result_path, lent, &answered, loop, false);
            result.post_write(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), -1);
            result.post_flush(-1);
            loop->run();
            // The data is smaller than a block, so the write only buffers it and is true even when
            // the guard is taken back. The flush moves the pieces and reports the loss: of three
            // holds one empties the file and two write, leaving 131072 bytes.
            EXPECT_EQ(answered.take(), (answers{{"write", true, -1}, {"flush", !taken_back, -1}}));
            EXPECT_EQ(size_of(result_path), taken_back ? 2 * piece : data.size());

            lent._pair_guard = pages_guard;
            FECBufferedWriter pages(symbols, lent, &answered, loop, false);
            // This call writes at once and returns its result, so no loop run is needed and no
            // answer is recorded.
            EXPECT_EQ(pages.write_now(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), 0), !taken_back);
            EXPECT_EQ(size_of(symbols), taken_back ? 2 * piece : data.size());
        }
        ::close(lent._final_fd);
        ::close(lent._temp_fd);
        for (const auto* guard : {result_guard.get(), pages_guard.get()}) {
            // Lent throughout, there are at least six holds: one to empty the file, four full
            // pieces and one for the last 100 bytes.
            ASSERT_GE(guard->sizes.size(), taken_back ? 3u : 6u);
            for (std::size_t hold = 1; hold < guard->sizes.size(); ++hold)
                EXPECT_LE(guard->sizes[hold] - guard->sizes[hold - 1], piece) << "at hold " << hold;
        }
    }
}

TEST_F(writers, a_close_that_loses_the_tail_is_false)
{
    const std::string data = bytes(100);
    BufferedWriter writer(result_path, element, &answered, loop, false);
    writer.post_write(reinterpret_cast<const std::uint8_t*>(data.data()), 100, -1);
    writer.post_flush(-1);
    // Set after the posts, which only queue work, and kept to the end of the test so that it also
    // covers the close.
    const ozu::test::file_size_limit full_disk(10);
    loop->run();
    // The tail lies in the file layer's buffer until the close.
    EXPECT_EQ(answered.take(), (answers{{"write", true, -1}, {"flush", true, -1}}));
    EXPECT_FALSE(writer.close(false)) << "a lost tail counted as written";
}

TEST_F(writers, a_symbol_file_writer_writes_one_item_in_each_turn)
{
    const std::string path = storage.path("s/12_rod");
    const std::string data = bytes(3 * 4096);
    FECBufferedWriter writer(path, element, &answered, loop, false);
    writer.write(reinterpret_cast<const std::uint8_t*>(data.data()), 4096, 3, 2, 8192);
    writer.write(reinterpret_cast<const std::uint8_t*>(data.data()), 4096, 1, 7, 0);
    // Three turns write the three pages and one answers the second write, which is refused because
    // the first is still under way. The refusal takes the second turn, so it is answered before
    // the first write completes.
    EXPECT_EQ(loop->run(), 4u);
    // The refusal carries the 7 it was posted with, while the completed write, posted with 2, is
    // answered with 0.
    EXPECT_EQ(answered.take(), (answers{{"pages", false, 7}, {"pages", true, 0}}));
    EXPECT_TRUE(ozu::test::read_file(path).substr(8192) == data);
    EXPECT_TRUE(ozu::test::read_file(path).substr(0, 8192) == std::string(8192, 0)) << "the refused write wrote";

    // Closing in the middle of a write answers it at the next step.
    writer.write(reinterpret_cast<const std::uint8_t*>(data.data()), 4096, 3, 0, 0);
    // One turn leaves the write unfinished. A close with false then declines, and a close with
    // true goes through and abandons the remaining pages.
    loop->run_one();
    EXPECT_FALSE(writer.close(false));
    EXPECT_TRUE(writer.close(true));
    loop->run();
    EXPECT_EQ(answered.take(), (answers{{"pages", false, 0}}));
    std::string back(3 * 4096, '\0');
    EXPECT_FALSE(writer.read(reinterpret_cast<std::uint8_t*>(back.data()), 4096, 1, 0));

    // Reopened, the file keeps what it holds, and can be read.
    FECBufferedWriter reopened(path, element, &answered, loop, true);
    // These are still the pages of the first write. Had the abandoned write reached its third
    // page, offset 8192 would now hold different bytes.
    EXPECT_TRUE(reopened.read(reinterpret_cast<std::uint8_t*>(back.data()), 4096, 3, 8192));
    EXPECT_TRUE(back == data);
    // The file ends exactly at 20480, which is 8192 plus three pages, so not one byte can be read
    // here.
    EXPECT_FALSE(reopened.read(reinterpret_cast<std::uint8_t*>(back.data()), 4096, 1, 5 * 4096)) << "past the end";
}

TEST_F(writers, a_file_reader_gathers_one_sub_block_chunk_by_chunk)
{
    // Chunks of 4 packets of 100 bytes; the sub-block wanted is bytes 20 to 49 of each.
    std::string file;
    for (int chunk = 0; chunk < 3; ++chunk) {
        for (char part : {'a', 'b', 'c'}) {
            // Within a chunk the file is ordered by sub-block, not by packet: 80 bytes of a, 120
            // of b, then 200 of c. The wanted part is therefore contiguous, at offset 80 of each
            // 400 bytes. The fill character differs for each part, chunk and packet, so a
            // misplaced piece is noticed.
            const std::size_t size = part == 'a' ? 20 : part == 'b' ? 30 : 50;
            for (int packet = 0; packet < 4; ++packet)
                file += std::string(size, static_cast<char>(part + 3 * chunk + packet * 16));
        }
    }
    ASSERT_EQ(file.size(), 1200u);
    const std::string path = storage.path("chunks");
    ozu::test::write_file(path, file);
    std::string expected;
    for (int chunk = 0; chunk < 3; ++chunk)
        expected += file.substr(chunk * 400 + 80, 120);

    struct read_case
    {
        std::uint32_t max_packets;
        std::uint32_t max_len;
        std::size_t steps;
        bool success;
        std::size_t bytes;
    };
    // Ten packets are two chunks and half of a third, 120 + 120 + 60 = 300 bytes. Asking for 20
    // succeeds with the 12 the file has. A room of 200 takes the first 120 bytes but not the next
    // 120, so the read fails in its second step. Zero packets succeed with nothing read.
    for (const read_case c :
         {read_case{12, 360, 3, true, 360}, read_case{10, 360, 4, true, 300}, read_case{20, 360, 3, true, 360},
          read_case{12, 200, 2, false, 120}, read_case{0, 360, 1, true, 0}}) {
        FileReader reader(path, element, &answered, loop);
        std::string destination(c.max_len, '\0');
        // Packets are 100 bytes, the sub-block starts at 20 and is 30 long, and a chunk has 4
        // packets. The destination is filled while the loop runs, so it must outlive that run.
        reader.read_subblock(
            {1, 100, 20, 30, 4, reinterpret_cast<std::uint8_t*>(destination.data()), c.max_len, c.max_packets});
        EXPECT_EQ(loop->run(), c.steps) << c.max_packets << " into " << c.max_len;
        EXPECT_EQ(answered.take(), (answers{{"read", c.success, 0}}));
        // The failing case is compared too: the chunk gathered before the failure stays in the
        // destination.
        EXPECT_EQ(destination.substr(0, c.bytes), expected.substr(0, c.bytes));
    }
}

} // namespace
} // namespace fdc::fec
