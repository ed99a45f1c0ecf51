/*
 * Drives a file access manager through writing, toggling, reading and cleanup, and keeps its own
 * record of what should be stored. A test calls describe, then start_writing, then write for each
 * symbol; toggle switches to reading, and read fetches one sub-block to compare with
 * expected_sub_block. The manager answers through the owner, mostly once the loop has been run by
 * hand, so the helpers run the loop before they look at the answers. Symbol contents are computed
 * from their numbers, so only the order of arrival has to be remembered.
 */
#pragma once

#include "tests/support/fec/counting_allocator.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/temp_storage.h"
#include "transport/fec/storage/file_access_manager_factory.h"
#include "transport/flute_client/interface/task_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string_view>

namespace fdc::fec {

/// The value of type `T` stored at `offset` of `bytes`, in host order.
template <class T>
T value_at(std::string_view bytes, std::size_t offset)
{
    T value{};
    // Copied rather than cast, because packed fields start at odd offsets such as 37. The caller
    // must keep offset plus the size of T within the bytes.
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

/// Counts the answers of a file access manager by name.
struct recording_manager_owner final : FileAccessManagerNotificationInterface
{
    void write_command_failure_response() override { ++answers["write failed"]; }
    void read_command_response(bool success) override { ++answers[success ? "read" : "read failed"]; }
    void cleanup_command_response() override { ++answers["cleanup"]; }
    void famgr_pause_response(bool success) override { ++answers[success ? "pause" : "pause failed"]; }
    void famgr_resume_response(bool success) override { ++answers[success ? "resume" : "resume failed"]; }
    void toggle_mode_command_response(bool success) override { ++answers[success ? "toggle" : "toggle failed"]; }
    void result_write_response(bool success) override { ++answers[success ? "result" : "result failed"]; }
    void result_flush_response(bool success) override { ++answers[success ? "flush" : "flush failed"]; }

    /// The answers since the last call.
    std::map<std::string, int> take() { return std::exchange(answers, {}); }

    std::map<std::string, int> answers;
};

/// The encoding symbols of one object, and a manager that stores them, on a hand-driven loop.
class storage_fixture : public testing::Test
{
protected:
    static constexpr std::uint16_t header_bytes = 9; ///< of an FDP record with a 32-bit ESI

    storage_fixture() { TaskManager::instance().add_element(element); }

    // The element is removed last, because queued work of a removed element does nothing and the
    // cleanup would then not be carried out. The loop runs again after the reset for whatever the
    // manager's end has queued.
    ~storage_fixture() override
    {
        if (manager) {
            manager->cleanup(false);
            loop->run();
        }
        manager.reset();
        loop->run();
        TaskManager::instance().remove_element(element);
    }

    /// The layout of the object, before the manager is made.
    void describe(std::uint32_t F, std::uint16_t T, std::uint8_t Al, std::uint32_t Z, std::uint32_t N,
                  std::uint32_t extra)
    {
        transfer_length = F;
        symbol_size = T;
        alignment = Al;
        this->extra = extra;
        // Z blocks with N zeros each, one for each sub-block. This replaces the layout of an
        // earlier call.
        blocks.assign(Z, source_block_record{0, std::vector<std::uint32_t>(N)});
    }

    // Only configures the manager. The caller starts it with initialize to write, or with
    // open_file_reader to take up a file left by an earlier run.
    csw::base::shared_ptr<FileAccessManagerInterface> configured_manager()
    {
        auto made = FileAccessManagerFactory().create();
        made->set_configuration(element, directory, result_path, &owner, loop, pool);
        made->set_fec_parameters(6, transfer_length, symbol_size, header_bytes, alignment, blocks, extra);
        return made;
    }

    void start_writing()
    {
        manager = configured_manager();
        manager->initialize(0, 0);
        loop->run();
    }

    /// The same symbol wherever it is asked for.
    std::string symbol(std::uint32_t sbn, std::uint32_t esi) const
    {
        // The block and symbol numbers make the seed: block 0 ESI 7 gives 7, block 1 ESI 0 gives
        // 1,000,003. No bytes need to be kept for the comparison.
        std::mt19937 random(sbn * 1'000'003 + esi);
        std::string bytes(symbol_size, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(random());
        return bytes;
    }

    std::int32_t write(std::uint32_t sbn, std::uint32_t esi)
    {
        // The filler in place of a header has a value of its own, so that storing it along with
        // the symbol would show when the symbols are read back.
        auto packet = csw::base::make_shared<std::string>(header_bytes, '\x0B');
        *packet += symbol(sbn, esi);
        // Only an accepted symbol is noted as arrived, so the record matches what the file should
        // list even where a test provokes failures.
        const std::int32_t result = manager->write_symbol(static_cast<std::uint16_t>(sbn), esi, packet, 0);
        if (result >= 0)
            arrived[sbn].push_back(esi);
        return result;
    }

    /// Sub-symbol `sub_block` of every symbol of the block, in the order of arrival.
    std::string expected_sub_block(std::uint32_t sbn, std::uint32_t offset, std::uint32_t size) const
    {
        std::string bytes;
        // A block without an accepted symbol has no entry here, and at() throws for it.
        for (const std::uint32_t esi : arrived.at(sbn))
            bytes += symbol(sbn, esi).substr(offset, size);
        return bytes;
    }

    /// Reads one sub-block in read mode; empty when the read is refused.
    std::optional<std::string> read(std::uint16_t sbn, std::uint16_t sub_block, std::uint32_t packets,
                                    std::uint32_t room)
    {
        // The pattern shows whether a refused read touched the buffer.
        std::string bytes(room, '\xAA');
        manager->read(sbn, sub_block, reinterpret_cast<std::uint8_t*>(bytes.data()), room, packets);
        loop->run();
        // Exactly one answer must be waiting. An answer left over from an earlier step would make
        // a good read look refused, so tests take theirs before they read.
        if (const auto heard = owner.take(); heard != std::map<std::string, int>{{"read", 1}}) {
            EXPECT_TRUE(bytes == std::string(room, '\xAA')) << "a refused read copied bytes";
            EXPECT_EQ(heard, (std::map<std::string, int>{{"read failed", 1}}));
            return std::nullopt;
        }
        return bytes;
    }

    /// Cleans the manager up, as each run ends.
    void retire(bool remove_symbol_file = false)
    {
        // The manager object stays, but its work is over; a test that goes on makes a new one.
        manager->cleanup(remove_symbol_file);
        loop->run();
        EXPECT_EQ(owner.take(), (std::map<std::string, int>{{"cleanup", 1}}));
    }

    void toggle()
    {
        manager->toggle_mode();
        loop->run();
        // A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_EQ(owner.take(), (std::map<std::string, int>{{"toggle", 1}}));
    }

    // Built from the element below: TSI 3, source address and port, then element number 12. The
    // directory already ends in a slash.
    std::string symbol_file() const { return directory + "3_239.0.0.1_4000/12_rod"; }

    ozu::test::temp_storage storage;
    std::shared_ptr<ozu::test::manual_loop> loop = ozu::test::manual_loop::create();
    std::shared_ptr<ozu::test::counting_allocator> pool = std::make_shared<ozu::test::counting_allocator>();
    recording_manager_owner owner;
    el_id element = ozu::test::element_of(12, {ozu::test::address_of("239.0.0.1", 4000), 3}, {5});
    // Initialised from storage, which therefore has to be declared first.
    const std::string directory = storage.path("s/");
    const std::string result_path = storage.path("result.bin");

    std::uint32_t transfer_length = 0;
    std::uint16_t symbol_size = 0;
    std::uint8_t alignment = 0;
    std::uint32_t extra = 0;
    source_block_list blocks;

    csw::base::shared_ptr<FileAccessManagerInterface> manager;
    // Accepted ESIs by block, in the order of writing. A test that starts over with an empty file
    // must clear it.
    std::map<std::uint32_t, std::vector<std::uint32_t>> arrived;
};

} // namespace fdc::fec
