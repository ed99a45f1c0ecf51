#include "foundation/common/csw/logging/log_tags.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/transport/fec/storage/storage_fixture.h"
#include "transport/fec/storage/fec_rod_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace fdc::fec {
namespace {

std::tuple<std::uint32_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint8_t, std::uint8_t>
fields(const FECConfiguration& c)
{
    return {c.transfer_length, c.source_blocks, c.symbol_length, c.sub_blocks, c.alignment, c.scheme_code};
}

/// The streams of the process opened on a duplicate of a descriptor.
std::size_t descriptor_stream_count()
{
    std::size_t streams = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const std::string name = entry.path().filename().string();
        streams += static_cast<bool>(csw::base::file::find_fd_entry(std::stoull(name)));
    }
    return streams;
}

class symbol_storage : public storage_fixture
{
protected:
    /// Every sub-block of every block, as read back, against what was written.
    void expect_sub_blocks(const std::vector<std::uint32_t>& sizes)
    {
        for (const auto& [sbn, esis] : arrived) {
            std::uint32_t offset = 0;
            for (std::uint16_t j = 0; j < sizes.size(); ++j) {
                const auto packets = static_cast<std::uint32_t>(esis.size());
                EXPECT_TRUE(read(static_cast<std::uint16_t>(sbn), j, packets, packets * sizes[j]) ==
                            expected_sub_block(sbn, offset, sizes[j]))
                    << "block " << sbn << " sub-block " << j;
                offset += sizes[j];
            }
        }
    }

    void expect_received_symbols()
    {
        sbn_esi_list received;
        ASSERT_EQ(manager->get_received_symbols(received), blocks.size());
        for (const auto& [sbn, esis] : received)
            EXPECT_EQ(esis, arrived[sbn]) << "block " << sbn;
    }
};

TEST_F(symbol_storage, gives_back_each_sub_block_in_the_order_of_arrival)
{
    // Two blocks of 1100 symbols, of which the shuffled ESIs need more than one ESI page each.
    describe(2 * 1100 * 1024, 1024, 4, 2, 3, 40);
    start_writing();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> order;
    for (std::uint32_t sbn = 0; sbn < 2; ++sbn) {
        for (std::uint32_t esi = 0; esi < 1100; ++esi)
            order.emplace_back(sbn, esi);
    }
    std::shuffle(order.begin(), order.end(), std::mt19937(5));
    for (const auto& [sbn, esi] : order) {
        ASSERT_EQ(write(sbn, esi), 0);
        loop->run_one();
    }
    toggle();
    expect_received_symbols();
    expect_sub_blocks({344, 340, 340});
    EXPECT_TRUE(manager->is_active());
}

TEST_F(symbol_storage, writes_the_pages_that_queued_behind_fast_packets_in_a_few_turns_of_the_loop)
{
    // Symbols of a page each, all come before the loop turns, as they do behind a fast sender.
    describe(400 * 4096, 4096, 4, 1, 1, 0);
    start_writing();
    for (std::uint32_t esi = 0; esi < 400; ++esi)
        ASSERT_EQ(write(0, esi), 0);
    manager->toggle_mode();
    std::size_t turns = 0;
    while (owner.answers.empty() && loop->run_one())
        ++turns;
    ASSERT_EQ(owner.take(), (std::map<std::string, int>{{"toggle", 1}}));
    EXPECT_LT(turns, 100u); // a page in each write takes two turns for each
    expect_received_symbols();
    expect_sub_blocks({4096});
}

TEST_F(symbol_storage, stores_a_sub_symbol_larger_than_a_page_page_by_page)
{
    describe(20 * 10000, 10000, 4, 1, 1, 0);
    start_writing();
    for (std::uint32_t esi : {3, 0, 7, 8, 9, 1})
        ASSERT_EQ(write(0, esi), 0);
    manager->flush();
    loop->run();
    ASSERT_EQ(write(0, 19), 0);
    toggle();
    expect_received_symbols();
    expect_sub_blocks({10000});
}

TEST_F(symbol_storage, lays_out_the_file_as_its_format_says)
{
    describe(1'000'000, 1024, 4, 1, 1, 50);
    TaskManager::instance().remove_element(element);
    element._md5 = "d41d8cd98f00b204e9800998ecf8427e"; // the FDT's Content-MD5
    TaskManager::instance().add_element(element);
    start_writing();
    for (std::uint32_t esi : {10, 11, 12, 20})
        ASSERT_EQ(write(0, esi), 0);
    toggle();

    const std::string file = ozu::test::read_file(symbol_file());
    ASSERT_EQ(file.size() % 4096, 0u);
    EXPECT_EQ(file.substr(0, 19), std::string("\x2B\x80\xE2\xB6\xF8\x75\x11\xE1\x9B\xB6\x00\x1C\xC4\xC1\xC0\xA6"
                                              "\x02\x00\x01",
                                              19));
    EXPECT_EQ(value_at<std::uint32_t>(file, 19), 4096u);              // P
    EXPECT_EQ(value_at<std::uint32_t>(file, 23), 1u);                 // M
    EXPECT_EQ(value_at<std::uint32_t>(file, 27), 1165u);              // metadata length
    EXPECT_EQ(value_at<std::uint32_t>(file, 31), file.size() / 4096); // next free page
    EXPECT_EQ(value_at<std::uint32_t>(file, 37), 1027u);              // K + extra
    EXPECT_EQ(value_at<std::uint32_t>(file, 57), 977u);               // Kt
    EXPECT_EQ(value_at<std::uint32_t>(file, 97), 257u);               // Q
    EXPECT_EQ(value_at<std::uint32_t>(file, 101), 1021u);
    EXPECT_EQ(value_at<std::uint32_t>(file, 105), 1048u); // E
    EXPECT_EQ(value_at<std::uint32_t>(file, 109), 1036u); // R
    EXPECT_EQ(value_at<std::uint32_t>(file, 113), 1048u); // table size
    EXPECT_EQ(file.substr(77, 16), std::string("\xD4\x1D\x8C\xD9\x8F\x00\xB2\x04\xE9\x80\x09\x98\xEC\xF8\x42\x7E", 16));

    // The block's entry, its one data page and its ESI page with the run 10 to 12.
    const std::uint32_t esi_page = value_at<std::uint32_t>(file, 117);
    EXPECT_EQ(value_at<std::uint32_t>(file, 117 + 4), esi_page);
    EXPECT_EQ(value_at<std::uint32_t>(file, 117 + 8), 4u);
    EXPECT_EQ(value_at<std::uint32_t>(file, 117 + 12), 1u);    // pages of sub-block 0
    EXPECT_EQ(value_at<std::uint32_t>(file, 117 + 16), 4096u); // its last page is full
    const std::size_t page = std::size_t{esi_page} * 4096;
    EXPECT_EQ(value_at<std::uint32_t>(file, page + 4), 4u);
    EXPECT_EQ(value_at<std::uint32_t>(file, page + 8), 3u);
    EXPECT_EQ(value_at<std::uint32_t>(file, page + 12), 10u | 1u << 30);
    EXPECT_EQ(value_at<std::uint32_t>(file, page + 16), 12u | 1u << 31);
    EXPECT_EQ(value_at<std::uint32_t>(file, page + 20), 20u);
    expect_received_symbols();
}

class restarts : public symbol_storage, public testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        if (!GetParam())
            return;
        // The application's descriptor of the undecoded file.
        ozu::test::write_file(storage.path("app/symbols"), "");
        element._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
        element._temp_fd = ::open(storage.path("app/symbols").c_str(), O_RDWR);
        ASSERT_GE(element._temp_fd, 0);
    }

    void TearDown() override
    {
        if (!GetParam())
            return;
        EXPECT_NE(::fcntl(element._temp_fd, F_GETFD), -1) << "the application's descriptor was closed";
        ::close(element._temp_fd);
    }
};

TEST_P(restarts, go_on_after_a_pause_and_load_after_a_restart)
{
    describe(300 * 64, 64, 4, 3, 2, 2);
    start_writing();
    for (std::uint32_t esi = 0; esi < 150; esi += 3) {
        for (std::uint32_t sbn = 0; sbn < 3; ++sbn)
            ASSERT_EQ(write(sbn, esi), 0);
    }
    manager->flush();
    loop->run();
    for (std::uint32_t esi = 1; esi < 40; esi += 3)
        ASSERT_EQ(write(1, esi), 0);
    manager->pause();
    loop->run();
    // Resumed, as for a repair that may wait long beside thousands of others, it holds no stream of its file until
    // the next symbol comes, and no descriptor of one named by its path; of a lent one it keeps a bare duplicate.
    const std::size_t paused = ozu::test::open_descriptor_count();
    const std::size_t paused_streams = descriptor_stream_count();
    manager->resume();
    loop->run();
    ASSERT_EQ(owner.take(), (std::map<std::string, int>{{"pause", 1}, {"resume", 1}}));
    EXPECT_EQ(ozu::test::open_descriptor_count(), paused + (GetParam() ? 1 : 0));
    EXPECT_EQ(descriptor_stream_count(), paused_streams);
    for (std::uint32_t esi = 40; esi < 102; ++esi)
        ASSERT_EQ(write(esi % 3, esi + 110), 0); // ESIs that no block holds yet
    toggle();
    expect_received_symbols();
    expect_sub_blocks({32, 32});

    // A pause in read mode, and a resume to write more.
    manager->pause();
    manager->resume();
    loop->run();
    ASSERT_EQ(owner.take(), (std::map<std::string, int>{{"pause", 1}, {"resume", 1}}));
    ASSERT_EQ(write(2, 240), 0);
    toggle();
    retire();

    // The next run.
    manager = configured_manager();
    manager->open_file_reader();
    auto stored = csw::base::make_shared<FECConfiguration>();
    manager->read_fec_configuration(stored);
    EXPECT_EQ(fields(*stored), fields({300 * 64, 3, 64, 2, 4, 6}));
    expect_received_symbols();
    expect_sub_blocks({32, 32});
}

INSTANTIATE_TEST_SUITE_P(paths_and_descriptors, restarts, testing::Bool());

TEST_F(symbol_storage, a_writer_resumed_on_a_lent_descriptor_writes_nothing_into_a_file_that_takes_its_number_later)
{
    ozu::test::write_file(storage.path("app/symbols"), "");
    element._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
    element._temp_fd = ::open(storage.path("app/symbols").c_str(), O_RDWR);
    ASSERT_GE(element._temp_fd, 0);
    describe(20 * 64, 64, 4, 1, 1, 2);
    start_writing();
    for (std::uint32_t esi = 0; esi < 10; ++esi)
        ASSERT_EQ(write(0, esi), 0);
    manager->pause();
    manager->resume();
    loop->run();
    ASSERT_EQ(owner.take(), (std::map<std::string, int>{{"pause", 1}, {"resume", 1}}));

    // While the object waits, the application lets go of the lent number, and an open elsewhere takes it: a file
    // that reads as the symbol file does, so that only a write can tell the two apart.
    const std::string others = ozu::test::read_file(storage.path("app/symbols"));
    ozu::test::write_file(storage.path("other"), others);
    const int other = ::open(storage.path("other").c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::dup2(other, element._temp_fd), element._temp_fd);
    ::close(other);
    for (std::uint32_t esi = 10; esi < 14; ++esi)
        ASSERT_EQ(write(0, esi), 0);
    toggle();
    EXPECT_TRUE(ozu::test::read_file(storage.path("other")) == others) << "another file was written";
    EXPECT_NE(ozu::test::read_file(storage.path("app/symbols")).find(symbol(0, 13)), std::string::npos);
    ::close(element._temp_fd);
}

TEST_F(symbol_storage, goes_on_from_the_last_flush_when_the_file_went_further)
{
    describe(100 * 64, 64, 4, 1, 1, 2);
    start_writing();
    for (std::uint32_t esi = 0; esi < 30; esi += 2)
        ASSERT_EQ(write(0, esi), 0);
    manager->flush();
    loop->run();
    const std::string metadata = ozu::test::read_file(symbol_file()).substr(0, 4096);
    const auto flushed = arrived;

    // Stopped after the pages of the next flush, before its metadata: the ESI page lists more than the table.
    for (std::uint32_t esi = 30; esi < 60; esi += 3)
        ASSERT_EQ(write(0, esi), 0);
    manager->flush();
    loop->run();
    retire();
    std::string file = ozu::test::read_file(symbol_file());
    file.replace(0, 4096, metadata);
    ozu::test::write_file(symbol_file(), file);

    arrived = flushed;
    manager = configured_manager();
    manager->open_file_reader();
    expect_received_symbols();
    expect_sub_blocks({64});

    // Writing goes on where the table ends.
    manager->pause();
    manager->resume();
    loop->run();
    ASSERT_EQ(owner.take(), (std::map<std::string, int>{{"pause", 1}, {"resume", 1}}));
    for (std::uint32_t esi = 61; esi < 70; ++esi)
        ASSERT_EQ(write(0, esi), 0);
    toggle();
    expect_received_symbols();
    expect_sub_blocks({64});
}

/// A resume of a large object beside many others costs its table, not a walk of every block's pages and ESIs: the
/// table that the manager wrote is taken back as it is, and what it names is checked as it is used. A table that
/// changed while the file was closed is checked whole.
TEST_F(symbol_storage, a_resume_takes_back_the_table_it_left_and_checks_one_that_changed)
{
    constexpr std::size_t table = 117; // where the entry of block 0 begins
    describe(300 * 64, 64, 4, 2, 1, 2);
    const auto write_and_pause = [this] {
        start_writing();
        for (std::uint32_t esi = 0; esi < 20; ++esi) {
            for (std::uint32_t sbn = 0; sbn < 2; ++sbn)
                ASSERT_EQ(write(sbn, esi), 0);
        }
        manager->pause();
        loop->run();
        ASSERT_EQ(owner.take(), (std::map<std::string, int>{{"pause", 1}}));
    };
    const auto damage = [this](std::size_t offset, std::uint32_t value) {
        std::string file = ozu::test::read_file(symbol_file());
        std::memcpy(file.data() + offset, &value, sizeof value);
        ozu::test::write_file(symbol_file(), file);
    };

    // Block 0's ESI page loses its count, which a walk of the file would refuse; its table stays.
    write_and_pause();
    const auto esi_page = value_at<std::uint32_t>(ozu::test::read_file(symbol_file()), table);
    damage(std::size_t{esi_page} * 4096 + 4, 0);
    manager->resume();
    loop->run();
    EXPECT_EQ(owner.take(), (std::map<std::string, int>{{"resume", 1}}));
    EXPECT_EQ(write(1, 20), 0) << "a block whose pages are sound";
    EXPECT_LT(write(0, 20), 0) << "the damaged block, read as its first symbol since comes";
    EXPECT_EQ(owner.take(), (std::map<std::string, int>{{"write failed", 1}}));
    retire(true);

    // The table counts one ESI more than block 0 has data for.
    write_and_pause();
    damage(table + 8, 21);
    manager->resume();
    loop->run();
    EXPECT_EQ(owner.take(), (std::map<std::string, int>{{"resume failed", 1}}));
    retire(true);
}

TEST_F(symbol_storage, a_run_that_ends_while_a_flush_is_written_leaves_every_symbol_of_that_flush)
{
    // The table of two large blocks takes pages apart from the header, so that a flush writes data pages, the header
    // and the table in steps. The run ends after each of them in turn: its loop no longer turns, and no cleanup comes.
    describe(2 * 1000 * 4096, 4096, 4, 2, 1, 2);
    for (std::size_t turns = 0;; ++turns) {
        arrived.clear();
        start_writing();
        for (std::uint32_t esi = 0; esi < 40; ++esi)
            ASSERT_EQ(write(0, esi), 0);
        manager->flush();
        loop->run();
        for (std::uint32_t esi = 0; esi < 600; ++esi)
            ASSERT_EQ(write(1, esi), 0);
        loop->run();
        manager->toggle_mode();
        loop->run_one(); // the flush queues what the blocks hold, the header and the table
        for (std::size_t turn = 0; turn < turns; ++turn)
            loop->run_one();
        const bool whole = !owner.take().empty();
        manager.reset();
        loop->run();

        manager = configured_manager();
        manager->open_file_reader();
        expect_received_symbols();
        expect_sub_blocks({4096});
        retire();
        if (whole || HasFailure())
            break;
    }
}

TEST_F(symbol_storage, reads_only_a_sub_block_of_the_length_asked_for)
{
    describe(100 * 64, 64, 4, 2, 1, 2);
    start_writing();
    for (std::uint32_t esi = 0; esi < 10; ++esi)
        ASSERT_EQ(write(0, esi), 0);
    toggle();
    EXPECT_EQ(read(0, 0, 9, 640), std::nullopt) << "fewer packets than stored";
    EXPECT_FALSE(manager->is_active());

    const auto reopen = [this] {
        retire();
        manager = configured_manager();
        manager->open_file_reader();
    };
    for (const auto& [packets, room] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{11, 704}, {10, 639}}) {
        reopen();
        EXPECT_EQ(read(0, 0, packets, room), std::nullopt) << packets << " packets into " << room;
    }
    reopen();
    EXPECT_TRUE(read(0, 0, 10, 640) == expected_sub_block(0, 0, 64));
    EXPECT_EQ(read(1, 0, 0, 640), std::nullopt) << "a block without symbols";
}

TEST_F(symbol_storage, a_reader_of_a_missing_or_damaged_file_answers_zeros)
{
    describe(100 * 64, 64, 4, 2, 1, 2);
    for (const std::string damage : {"missing", "cut", "garbled"}) {
        if (damage != "missing") {
            start_writing();
            for (std::uint32_t esi = 0; esi < 10; ++esi)
                ASSERT_EQ(write(0, esi), 0);
            toggle();
            retire();
            std::string file = ozu::test::read_file(symbol_file());
            if (damage == "cut")
                file.resize(file.size() - 4096);
            else
                file[117 + 8] = 11; // one ESI more than there is data for
            ozu::test::write_file(symbol_file(), file);
        }
        owner.take();
        manager = configured_manager();
        {
            const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::error);
            manager->open_file_reader();
            EXPECT_EQ(log.count(" the stored symbol file " + symbol_file() + " is damaged"),
                      damage == "missing" ? 0U : 1U)
                << damage;
        }
        auto stored = csw::base::make_shared<FECConfiguration>();
        manager->read_fec_configuration(stored);
        EXPECT_EQ(fields(*stored), fields({})) << damage;
        sbn_esi_list received;
        EXPECT_EQ(manager->get_received_symbols(received), 0) << damage;
        EXPECT_TRUE(received.empty());
        EXPECT_EQ(read(0, 0, 10, 640), std::nullopt) << damage;
        retire();

        // Nor does a resume take the file up, and the log says which.
        manager = configured_manager();
        manager->open_file_reader();
        manager->pause();
        const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::error);
        manager->resume();
        loop->run();
        EXPECT_EQ(owner.take(), (std::map<std::string, int>{{"pause", 1}, {"resume failed", 1}})) << damage;
        EXPECT_EQ(log.count(" the stored symbol file " + symbol_file() +
                            " is damaged or unreadable (error -1026): its symbols are not taken up"),
                  1U)
            << damage;
        retire(true);
    }
}

TEST_F(symbol_storage, a_failed_page_write_ends_the_service)
{
    describe(1000 * 1024, 1024, 4, 1, 1, 2);
    start_writing();
    {
        const ozu::test::file_size_limit full_disk(4096);
        for (std::uint32_t esi = 0; esi < 8; ++esi)
            write(0, esi);
        loop->run();
    }
    EXPECT_EQ(owner.take(), (std::map<std::string, int>{{"write failed", 1}}));
    EXPECT_FALSE(manager->is_active());
    EXPECT_LT(write(0, 9), 0);
    EXPECT_FALSE(manager->check_packet_buffer_availability(0));
    manager->toggle_mode();
    loop->run();
    EXPECT_EQ(owner.take(), (std::map<std::string, int>{{"write failed", 1}, {"toggle failed", 1}}));
}

TEST_F(symbol_storage, a_flush_that_fails_answers_the_toggle_once)
{
    describe(1000 * 1024, 1024, 4, 1, 1, 2);
    for (const bool pause : {false, true}) {
        start_writing();
        ASSERT_EQ(write(0, 0), 0);
        pool->allocations_left = 0;
        if (pause)
            manager->pause();
        else
            manager->toggle_mode();
        loop->run();
        pool->allocations_left = SIZE_MAX;
        std::map<std::string, int> expected{{"write failed", 1}, {"toggle failed", 1}};
        if (pause)
            expected["pause failed"] = 1;
        EXPECT_EQ(owner.take(), expected);
        EXPECT_FALSE(manager->is_active());
        retire();
    }
}

TEST_F(symbol_storage, cleanup_gives_everything_back_also_with_writes_queued)
{
    describe(1000 * 1024, 1024, 4, 1, 1, 2);
    for (const bool remove : {true, false}) {
        start_writing();
        for (std::uint32_t esi = 0; esi < 40; ++esi)
            ASSERT_EQ(write(0, esi), 0);
        manager->flush();
        manager->cleanup(remove);
        EXPECT_GT(pool->blocks_held(), 0u);
        loop->run();
        EXPECT_EQ(owner.take(), (std::map<std::string, int>{{"cleanup", 1}}));
        EXPECT_EQ(pool->blocks_held(), 0u);
        EXPECT_EQ(ozu::test::path_exists(symbol_file()), !remove);
        manager.reset();
    }
}

TEST_F(symbol_storage, queued_work_of_a_removed_element_does_nothing)
{
    describe(1000 * 1024, 1024, 4, 1, 1, 2);
    start_writing();
    for (std::uint32_t esi = 0; esi < 40; ++esi)
        ASSERT_EQ(write(0, esi), 0);
    manager->toggle_mode();
    TaskManager::instance().remove_element(element);
    manager->pause();
    loop->run();
    EXPECT_TRUE(owner.take().empty());
    EXPECT_EQ(loop->pending(), 0u);

    TaskManager::instance().add_element(element);
    manager->cleanup(true);
    loop->run();
    EXPECT_EQ(pool->blocks_held(), 0u);
    manager.reset();
}

TEST_F(symbol_storage, a_reader_counts_every_recorded_symbol_and_lists_the_source_ones_apart)
{
    struct quiet_reader_owner final : FECRODReaderResponseInterface
    {
        void file_reader_response(bool /*success*/) override {}
    } reader_owner;

    // K is 10: ESIs from 10 on are repair symbols.
    describe(10 * 64, 64, 4, 1, 1, 4);
    start_writing();
    for (const std::uint32_t esi : {4U, 11U, 0U, 3U, 13U, 9U})
        ASSERT_EQ(write(0, esi), 0) << esi;
    toggle();
    retire();

    const FECRODReader reader(symbol_file(), element, &reader_owner, pool);
    EXPECT_EQ(reader.getEsiCount(0), 6u);
    std::vector<std::uint32_t> all{7};
    ASSERT_EQ(reader.getEsiList(0, all), ROD_OK);
    EXPECT_EQ(all, (std::vector<std::uint32_t>{7, 4, 11, 0, 3, 13, 9})) << "appended, in the order of recording";
    std::vector<std::uint32_t> source;
    reader.getSourceEsiList(0, source);
    EXPECT_EQ(source, (std::vector<std::uint32_t>{4, 0, 3, 9}));

    EXPECT_EQ(reader.getEsiCount(1), 0u) << "a block that does not exist";
    std::vector<std::uint32_t> none;
    reader.getSourceEsiList(1, none);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(reader.getEsiList(1, none), ROD_BAD_ARGUMENT);
}

TEST_F(symbol_storage, takes_the_pages_of_a_block_only_when_its_first_symbol_comes)
{
    // Symbols of one byte in 2048 blocks: a page for each sub-block and one for the ESIs of each, were they taken at
    // the start, would be 16 MiB before a symbol had come.
    describe(16 << 20, 1, 1, 2048, 1, 2);
    start_writing();
    ASSERT_TRUE(manager->is_active());
    EXPECT_EQ(pool->blocks_held(), 1u) << "the metadata only";
    ASSERT_EQ(write(5, 0), 0);
    ASSERT_EQ(write(5, 1), 0);
    EXPECT_EQ(pool->blocks_held(), 3u) << "and the block's page of symbols and page of ESIs";
    loop->run();
    toggle();
    EXPECT_EQ(read(5, 0, 2, 2), expected_sub_block(5, 0, 1));
    EXPECT_TRUE(manager->is_active());
}

TEST_F(symbol_storage, refuses_an_object_whose_sizes_do_not_fit_in_32_bits)
{
    // A sub-block of 2^22 symbols of 1024 bytes would be 4 GiB long.
    describe(UINT32_MAX, 1024, 4, 1, 1, 0);
    start_writing();
    EXPECT_FALSE(manager->is_active());
    EXPECT_EQ(pool->blocks_held(), 0u);
}

// Whatever a capture asks of its manager, in whatever state and however its loop turns between, the manager touches no
// writer, buffer or reader that it does not hold then (each is made when needed), and its cleanup gives everything
// back. Every sequence of three commands, with no turn, one or three between.
TEST_F(symbol_storage, commands_in_any_order_touch_only_what_the_manager_holds_and_cleanup_gives_all_back)
{
    describe(300 * 64, 64, 4, 2, 1, 2);
    std::string result(64, 'r');
    std::string room(64 * 400, '\0');
    const std::vector<std::function<void()>> commands = {
        [&] { manager->toggle_mode(); },
        [&] { manager->pause(); },
        [&] { manager->resume(); },
        [&] {
            manager->read(0, 0, reinterpret_cast<std::uint8_t*>(room.data()), static_cast<std::uint32_t>(room.size()),
                          20);
        },
        [&] {
            manager->write_result(reinterpret_cast<const std::uint8_t*>(result.data()),
                                  static_cast<std::uint32_t>(result.size()));
        },
        [&] { manager->flush_result(); },
        [&] { manager->flush(); },
        [&] { manager->cleanup(false); },
        [&] {
            sbn_esi_list symbols;
            manager->get_received_symbols(symbols);
            manager->close_result();
            write(1, 100);
        },
    };
    const std::size_t n = commands.size();
    for (std::size_t run = 0; run < n * n * n * 9; ++run) {
        const std::size_t first = run % n, second = run / n % n, third = run / n / n % n;
        const std::size_t turns[] = {0, 1, 3};
        const std::size_t gap_1 = turns[run / n / n / n % 3], gap_2 = turns[run / n / n / n / 3 % 3];
        start_writing();
        for (std::uint32_t esi = 0; esi < 20; ++esi)
            write(0, esi);
        for (const auto& [command, gap] :
             {std::pair{first, gap_1}, std::pair{second, gap_2}, std::pair{third, std::size_t{9}}}) {
            commands[command]();
            for (std::size_t turn = 0; turn < gap; ++turn)
                loop->run_one();
        }
        loop->run();
        owner.take();
        manager->cleanup(true);
        loop->run();
        EXPECT_EQ(owner.take(), (std::map<std::string, int>{{"cleanup", 1}})) << first << ' ' << second << ' ' << third;
        EXPECT_EQ(pool->blocks_held(), 0u) << first << ' ' << second << ' ' << third;
        manager.reset();
        loop->run();
        arrived.clear();
    }
}

} // namespace
} // namespace fdc::fec
