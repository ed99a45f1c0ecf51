#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/vkosal/md5.h"
#include "tests/support/file_repair/fake_file_repair.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/capture_layer_rig.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/transport/flute_client/capture/recording_receiver.h"
#include "tools/broadcaster/flute/session.h"
#include "transport/flute_client/capture/resource_manager.h"
#include "transport/flute_client/interface/fdc_notification_interface.h"
#include "transport/flute_client/interface/fdc_utils.h"
#include "transport/flute_client/interface/task_manager.h"
#include "transport/flute_client/receiver/fdc_alc_parser.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <deque>
#include <filesystem>

// The capture layer over real FEC agents, with the delivery client's admission limits.

namespace fdc::ff {
namespace {

namespace bc = ozu::broadcaster;
using testing::Contains;

/// What the layer logs, as text and as events, from before the layer exists.
struct captured_logs
{
    ozu::test::capturing_log log{{ozu::log_tag::fdc_ff, ozu::log_tag::log_events}, csw::logging::level::event};
    const ozu::test::capturing_binary_logger binary;
};

class admitted_capture : public testing::Test,
                         protected captured_logs,
                         protected ozu::test::capture_layer_rig<recording_receiver>
{
protected:
    admitted_capture() : capture_layer_rig(20)
    {
        resource_manager::set_max_data_rate(60'000); // the rate of one channel, not of two
    }

    static el_id element(std::uint32_t handle, std::uint16_t port = 4000)
    {
        return ozu::test::element_of(handle, {ozu::test::address_of("239.0.0.1", port), 3}, {5});
    }

    /// Hands the element's download the first `count` packets, as the FLUTE receiver does.
    void deliver(const el_id& id, std::size_t count)
    {
        hand_over(id, count);
        loop->run();
    }

    std::vector<std::string> results() { return std::exchange(receiver->lines, {}); }
};

TEST_F(admitted_capture, runs_twenty_downloads_of_one_channel_and_lets_another_wait_for_a_slot_without_failing)
{
    for (std::uint32_t handle = 1; handle <= 21; ++handle) {
        capture(element(handle));
        deliver(element(handle), 1);
    }
    const std::vector<std::string> first = results();
    for (std::uint32_t handle = 1; handle <= 21; ++handle)
        EXPECT_THAT(first, Contains(csw::base::concat("description ", handle, " 10000 100")));
    EXPECT_EQ(std::count_if(first.begin(), first.end(), [](const auto& line) { return line.rfind("error", 0) == 0; }),
              0)
        << testing::PrintToString(first);
    EXPECT_TRUE(log.contains("exceeds number of downloads limit: 20"));
    for (int batch = 0; batch < 3; ++batch)
        deliver(element(21), 1);
    EXPECT_EQ(log.count("exceeds number of downloads limit"), 1u) << "told once, not with each batch it waits through";

    capture(element(22, 4001));
    deliver(element(22, 4001), 1);
    EXPECT_EQ(results(), std::vector<std::string>{"description 22 10000 100"})
        << "a second channel exceeds the data rate, and waits too";
    EXPECT_TRUE(log.contains("exceeds bandwidth limit"));

    // The first object ends, and its slot is free again; the rate of its channel still counts for the others.
    deliver(element(1), packets.size());
    const std::vector<std::string> completed = results();
    ASSERT_EQ(completed.size(), 2u);
    EXPECT_EQ(completed[0], "decoding 1");
    EXPECT_THAT(completed[1], testing::StartsWith("complete 1 " + scratch + "1 10000 "));
    EXPECT_THAT(completed[1], testing::HasSubstr(md5_to_hex(md5_of(sent.content))));
    cancel(element(1), CANCEL_AFTER_CAPTURE_COMPLETE);
    EXPECT_FALSE(fec::TaskManager::instance().has_element(element(1))) << "the agent has gone";

    // The download that waited takes the slot with its next packet, and its object comes whole.
    deliver(element(21), packets.size());
    const std::vector<std::string> waited = results();
    ASSERT_EQ(waited.size(), 2u) << testing::PrintToString(waited);
    EXPECT_EQ(waited[0], "decoding 21");
    EXPECT_THAT(waited[1], testing::StartsWith("complete 21 " + scratch + "21 10000 "));
    cancel(element(21), CANCEL_AFTER_CAPTURE_COMPLETE);

    // Each download entered COLLECT, which the diagnostic log shows as text alone: what reaches the modem is the
    // reception record of each object that ended (packet 1).
    for (std::uint32_t handle = 1; handle <= 21; ++handle)
        EXPECT_THAT(log.messages(), Contains(csw::base::concat("[EVENT] [FEC_ENTER_COLLECT] el_id: ", handle)));
    const auto modem = binary.packets();
    EXPECT_EQ(modem.size(), 2u);
    for (const auto& packet : modem)
        EXPECT_EQ(packet.id, 1u);
}

TEST_F(admitted_capture, keeps_what_the_broadcast_left_incomplete_until_it_is_refreshed_or_cancelled)
{
    const auto symbol_file = [this](std::uint32_t handle) {
        return ozu::test::path_exists(utils::symbol_file_path(element(handle), scratch));
    };
    for (std::uint32_t handle = 1; handle <= 3; ++handle) {
        capture(element(handle));
        deliver(element(handle), 60);
        cancel(element(handle), BROADCAST_END);
        EXPECT_EQ(results().back(), csw::base::concat("error 18 ", handle, " repaired 0"));
        EXPECT_TRUE(layer->check_capture(element(handle))) << "18 is not final";
        EXPECT_TRUE(symbol_file(handle));
    }

    // A new window reaches the running download through the refresh.
    ASSERT_TRUE(layer->refresh_registered_element(element(1)));
    loop->run();
    deliver(element(1), packets.size());
    const std::vector<std::string> finished = results();
    ASSERT_EQ(finished.size(), 2u) << testing::PrintToString(finished);
    EXPECT_EQ(finished[0], "decoding 1");
    EXPECT_THAT(finished[1], testing::HasSubstr(md5_to_hex(md5_of(sent.content))));
    EXPECT_FALSE(symbol_file(1));

    cancel(element(2), EXTERNAL_DRIVE_UNMOUNTED);
    EXPECT_TRUE(symbol_file(2)) << "for when the drive comes back";
    EXPECT_EQ(results(), std::vector<std::string>{"error 20 2 repaired 0"}) << "which ends its captures";
    cancel(element(3), CANCEL_OR_CLEANUP);
    EXPECT_FALSE(symbol_file(3));
    EXPECT_TRUE(results().empty()) << "its caller has gone";
    EXPECT_FALSE(fec::TaskManager::instance().has_element(element(3)));
}

TEST_F(admitted_capture, deletes_the_symbols_of_an_expired_file_that_nothing_captures_or_repairs)
{
    const auto symbol_file = [this](std::uint32_t handle) { return utils::symbol_file_path(element(handle), scratch); };
    const auto file_repair = std::make_shared<ozu::test::fake_file_repair>();
    layer->set_file_repair(file_repair);

    // 1 is captured and goes to repair; 2's capture ended with its drive; 3's symbols were stored before a restart.
    for (const std::uint32_t handle : {1, 2}) {
        capture(element(handle));
        deliver(element(handle), 60);
        cancel(element(handle), BROADCAST_END);
    }
    cancel(element(2), EXTERNAL_DRIVE_UNMOUNTED);
    ASSERT_TRUE(ozu::test::path_exists(symbol_file(2)));
    ozu::test::write_file(symbol_file(3), "stored symbols");
    results();

    for (const std::uint32_t handle : {1, 2, 3})
        cancel(element(handle), FDT_EXPIRY);
    EXPECT_TRUE(ozu::test::path_exists(symbol_file(1))) << "its repair reads it";
    EXPECT_EQ(file_repair->requests.size(), 1u);
    EXPECT_FALSE(ozu::test::path_exists(symbol_file(2)));
    EXPECT_FALSE(ozu::test::path_exists(symbol_file(3)));
    EXPECT_TRUE(results().empty()) << "nobody is told of what nobody captures";
    EXPECT_FALSE(log.contains("is not deleted"));

    cancel(element(3), FDT_EXPIRY); // again, with nothing left
    EXPECT_FALSE(log.contains("is not deleted"));
    cancel(element(1), CANCEL_OR_CLEANUP);
    EXPECT_FALSE(ozu::test::path_exists(symbol_file(1)));
}

TEST_F(admitted_capture, listens_to_the_new_toi_of_an_object_that_waits_for_its_fec_parameters)
{
    // Taken up from the stored table after a restart, the download waits under the object's old TOI; the FDT now
    // names the same object under another, which the refresh brings.
    capture(element(1));
    EXPECT_EQ(flute->tois[1], (std::set<std::uint64_t>{5}));
    el_id renamed = element(1);
    renamed.toi_list = {5, 9};
    ASSERT_TRUE(layer->refresh_registered_element(renamed));
    loop->run();
    EXPECT_EQ(flute->tois[1], (std::set<std::uint64_t>{5, 9}));

    deliver(renamed, packets.size());
    const std::vector<std::string> seen = results();
    ASSERT_EQ(seen.size(), 3u) << testing::PrintToString(seen);
    EXPECT_THAT(seen[2], testing::HasSubstr(md5_to_hex(md5_of(sent.content))));
    cancel(renamed, CANCEL_AFTER_CAPTURE_COMPLETE);
    EXPECT_EQ(flute->tois.count(1), 0u) << "every TOI is let go";
}

TEST_F(admitted_capture, lets_go_of_the_tois_that_the_element_no_longer_has)
{
    // The FDT has given TOI 5 to another file, or the engine has dropped it as too old: the running download no
    // longer takes its packets.
    el_id element_1 = element(1);
    element_1.toi_list = {5, 9};
    capture(element_1);
    EXPECT_EQ(flute->tois[1], (std::set<std::uint64_t>{5, 9}));
    el_id kept = element(1);
    kept.toi_list = {9};
    ASSERT_TRUE(layer->refresh_registered_element(kept));
    loop->run();
    EXPECT_EQ(flute->tois[1], (std::set<std::uint64_t>{9}));
    EXPECT_EQ(flute->handlers.count(1), 1u) << "the download goes on";
}

TEST_F(admitted_capture, repairs_what_the_fdt_expiry_left_and_drops_answers_that_come_too_late)
{
    const auto file_repair = std::make_shared<ozu::test::fake_file_repair>();
    layer->set_file_repair(file_repair);
    const auto expire = [this](std::uint32_t handle) {
        capture(element(handle));
        deliver(element(handle), 60);
        cancel(element(handle), FDT_EXPIRY);
    };

    expire(1);
    ASSERT_EQ(file_repair->requests.size(), 1u);
    EXPECT_EQ(results().back(), "error 18 1 repaired 0");
    const ozu::FileRepairResponseMessage whole{
        true, 0, true, storage.path("fetched.bin"), md5_to_hex(md5_of(sent.content)), nullptr};
    ozu::test::write_file(whole.fileLocation, sent.content);
    file_repair->respond(whole);
    loop->run();
    const std::vector<std::string> fetched = results();
    ASSERT_EQ(fetched.size(), 2u) << testing::PrintToString(fetched);
    EXPECT_EQ(fetched[0], "decoding 1");
    EXPECT_THAT(fetched[1], testing::StartsWith("complete 1 " + whole.fileLocation + " 10000 "));
    EXPECT_THAT(fetched[1], testing::HasSubstr(whole.calculatedMD5));
    cancel(element(1), CANCEL_AFTER_CAPTURE_COMPLETE);

    expire(2);
    results();
    file_repair->respond({});
    loop->run();
    EXPECT_THAT(results(), Contains(testing::StartsWith("error 20 2 ")));

    // File repair hands the agent the missing source symbols.
    expire(5);
    results();
    const auto repaired = file_repair->requests.back().request->fec_agent;
    const bc::object_layout layout(sent);
    std::deque<std::string> fetched_symbols; // where the symbols stay while the agent takes them
    std::vector<ozu::FileRepairSymbol> symbols;
    for (const auto& [sbn, esis] : repaired->get_missing_symbols()) {
        for (const std::int32_t esi : esis) {
            std::string& symbol = fetched_symbols.emplace_back(
                sent.content.substr(layout.block_offset(sbn) + std::uint64_t{layout.T} * esi, layout.T));
            symbol.resize(layout.T, '\0');
            symbols.push_back(
                {static_cast<std::uint16_t>(sbn), static_cast<std::uint64_t>(esi), symbol.data(), symbol.size()});
        }
    }
    ASSERT_FALSE(symbols.empty());
    repaired->add_missing_symbols(symbols);
    loop->run();
    file_repair->respond({true, 0, false, {}, {}, nullptr});
    loop->run();
    const std::vector<std::string> by_symbols = results();
    ASSERT_EQ(by_symbols.size(), 2u) << testing::PrintToString(by_symbols);
    EXPECT_EQ(by_symbols[0], "decoding 5");
    EXPECT_THAT(by_symbols[1], testing::StartsWith("complete 5 " + scratch + "5 10000 "));
    EXPECT_THAT(by_symbols[1], testing::HasSubstr(whole.calculatedMD5 + " repaired 1"));
    cancel(element(5), CANCEL_AFTER_CAPTURE_COMPLETE);

    // The layer goes while one object waits for its repair and another collects; the repair's answer then finds
    // nobody.
    expire(3);
    capture(element(4));
    deliver(element(4), 10);
    results();
    layer.reset();
    file_repair->respond({});
    loop->run();
    EXPECT_TRUE(results().empty());
    EXPECT_FALSE(fec::TaskManager::instance().has_element(element(3)));
    EXPECT_FALSE(fec::TaskManager::instance().has_element(element(4)));
}

} // namespace
} // namespace fdc::ff
