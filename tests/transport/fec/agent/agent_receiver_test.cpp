#include "tests/support/fec/fake_file_info.h"
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/flute_client/fake_flute_manager.h"
#include "tests/support/foundation/capturing_log.h"
#include "transport/fec/agent/fec_agentreceiver.h"
#include "transport/flute_client/receiver/fdc_alc_parser.h"

#include <gmock/gmock.h>

namespace fdc::fec {
namespace {

using ozu::test::bytes_of;

struct payload_id_case
{
    std::uint64_t encoding;
    const char* payload_id;
    const char* record; ///< as the rewrite leaves it, from its offset on
};

class fec_payload_id : public testing::TestWithParam<payload_id_case>
{};

TEST_P(fec_payload_id, becomes_an_fdp_record_in_front_of_the_symbols)
{
    const auto& c = GetParam();
    const std::string datagram = ozu::test::lct_packet(1, 0x12345, "", bytes_of(c.payload_id) + "symbols");
    auto packet = std::make_shared<std::string>(datagram);
    flute::alc_header header;
    flute::parse_alc_packet(header, reinterpret_cast<const std::uint8_t*>(packet->data()), packet->size());

    const std::int64_t offset = rewrite_fec_payload_id(packet, header, c.encoding, 0x12345);
    const std::size_t record_size = c.encoding == 0 ? 7 : 9;
    ASSERT_EQ(offset, std::int64_t(header.hdr_len * 4 + 4 - record_size));
    EXPECT_EQ(packet->substr(offset), bytes_of(c.record) + "symbols");
}

INSTANTIATE_TEST_SUITE_P(agent, fec_payload_id,
                         testing::Values(payload_id_case{6, "01 00 00 2A", "0B 4523 0100 2A000000"},
                                         payload_id_case{0, "00 03 00 07", "0B 4523 0300 0700"},
                                         payload_id_case{1, "00 02 01 00", "0B 4523 0200 00010000"}));

TEST(fec_payload_id, is_not_read_from_a_packet_too_short_for_it)
{
    const std::string datagram = ozu::test::lct_packet(1, 5, "", bytes_of("00 01 00"));
    auto packet = std::make_shared<std::string>(datagram);
    flute::alc_header header;
    flute::parse_alc_packet(header, reinterpret_cast<const std::uint8_t*>(packet->data()), packet->size());
    EXPECT_EQ(rewrite_fec_payload_id(packet, header, 1, 5), -1);
    EXPECT_EQ(*packet, datagram);
    header.hdr_len = 1; // a header of one word leaves no room in front of the FEC payload ID
    EXPECT_EQ(rewrite_fec_payload_id(packet, header, 1, 5), -1);
}

TEST(fdcp_record, packs_each_scheme_as_the_agent_reads_it)
{
    const auto* logger = csw::logging::get_logger(ozu::log_tag::fdc_fec);
    const el_id element = ozu::test::element_of(1, {}, {0x10005});
    se::fec_info fec;
    fec._Encoding_Symbol_Length = 1024;
    fec._Maximum_Source_Block_Length = 1'000'000;
    EXPECT_EQ(make_fdcp_record(element, fec, 70000, logger), bytes_of("0A 0500 70110100 00 0004 FFFF"));
    fec._Encoding_ID = 1;
    fec._Scheme_Specific_Info = bytes_of("00 01 01 04");
    EXPECT_EQ(make_fdcp_record(element, fec, 70000, logger), bytes_of("0A 0500 70110100 01 0004 0100 0100 04"));
    fec._Encoding_ID = 6;
    fec._Scheme_Specific_Info = bytes_of("01 00 01 04");
    EXPECT_EQ(make_fdcp_record(element, fec, 70000, logger), bytes_of("0A 0500 70110100 80 0004 0100 0100 04"));
}

struct counting_sink : receiver_sink
{
    std::vector<std::size_t> fdp_batches;
    int fdcp = 0;
    int errors = 0;

    void post_fdcp_message(const ozu::datagram_batch&, const offset_list&) override { ++fdcp; }
    void post_fdp_message(const ozu::datagram_batch& packets, const offset_list&, std::uint32_t) override
    {
        fdp_batches.push_back(packets.size());
    }
    void post_receiver_error() override { ++errors; }
};

TEST(agent_receiver, keeps_one_download_for_both_kinds_and_holds_data_until_the_parameters_are_taken)
{
    counting_sink agent;
    auto flute = std::make_shared<ozu::test::fake_flute_manager>();
    AgentReceiver receiver(&agent, ozu::test::element_of(1, {}, {5}), flute, nullptr);
    EXPECT_FALSE(receiver.start_monitoring(MONITOR_FDCP)); // remembered until the activation
    EXPECT_TRUE(receiver.activate());
    EXPECT_EQ(flute->downloads_started, 1);

    const ozu::datagram_batch two{std::make_shared<std::string>("a"), std::make_shared<std::string>("b")};
    receiver.handle_fdp(two, {0, 0});
    receiver.handle_fdp(two, {0, 0});
    EXPECT_TRUE(agent.fdp_batches.empty());
    EXPECT_TRUE(receiver.start_fdp_monitoring());
    EXPECT_TRUE(receiver.stop_monitoring(MONITOR_FDCP));
    EXPECT_EQ(flute->downloads_started, 1);
    EXPECT_EQ(flute->downloads_stopped, 0);
    EXPECT_THAT(agent.fdp_batches, testing::ElementsAre(4u));

    receiver.deactivate();
    EXPECT_EQ(flute->downloads_stopped, 1);
    receiver.activate();
    EXPECT_EQ(flute->downloads_started, 2);
    EXPECT_TRUE(receiver.is_monitoring(MONITOR_FDP));
}

TEST(agent_receiver, drops_the_data_of_an_object_whose_parameters_were_refused)
{
    counting_sink agent;
    auto flute = std::make_shared<ozu::test::fake_flute_manager>();
    AgentReceiver receiver(&agent, ozu::test::element_of(1, {}, {5}), flute, nullptr);
    receiver.activate();
    receiver.start_monitoring(MONITOR_FDCP);
    const ozu::datagram_batch one{std::make_shared<std::string>("a")};
    receiver.handle_fdp(one, {0});
    receiver.discard_fdp_records();
    receiver.handle_fdp(one, {0});
    EXPECT_EQ(receiver.queued_fdp_records(), 0u);
}

TEST(agent_receiver, holds_back_no_more_records_than_its_bound_while_the_parameters_are_taken)
{
    const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::warn);
    counting_sink agent;
    auto flute = std::make_shared<ozu::test::fake_flute_manager>();
    AgentReceiver receiver(&agent, ozu::test::element_of(1, {}, {5}), flute, nullptr);
    receiver.activate();
    receiver.start_monitoring(MONITOR_FDCP);
    const std::size_t half = AgentReceiver::max_queued_fdp_records / 2 + 100;
    const ozu::datagram_batch records(half, std::make_shared<std::string>("a"));
    for (int i = 0; i < 3; ++i)
        receiver.handle_fdp(records, offset_list(half, 0));
    EXPECT_EQ(receiver.queued_fdp_records(), AgentReceiver::max_queued_fdp_records);
    EXPECT_EQ(log.count(" dropped 200 fdp packets: 4096 wait for the fdcp already"), 1u);
    EXPECT_EQ(log.count(" dropped "), 1u) << "once a second";
    receiver.start_fdp_monitoring();
    EXPECT_THAT(agent.fdp_batches, testing::ElementsAre(AgentReceiver::max_queued_fdp_records));
}

TEST(agent_receiver, tells_of_unusable_packets_and_parameters_a_few_times_a_second)
{
    ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::error);
    counting_sink agent;
    auto flute = std::make_shared<ozu::test::fake_flute_manager>();
    const auto file = std::make_shared<ozu::test::fake_file_info>();
    file->entry.transfer_length = 1000;
    file->entry.fec_info._Encoding_Symbol_Length = 100;
    file->entry.fec_info._Maximum_Source_Block_Length = 10;
    const el_id element = ozu::test::element_of(1, {}, {5});
    AgentReceiver receiver(&agent, element, flute, file);
    receiver.activate();
    receiver.start_monitoring(MONITOR_FDCP);
    receiver.start_fdp_monitoring();

    flute::alc_header header;
    header.hdr_len = 10; // longer than the datagram
    const ozu::datagram_batch packets(100, std::make_shared<std::string>("short"));
    flute->handler->process_alc_packets(element, packets, std::vector<flute::alc_header>(100, header));
    EXPECT_EQ(log.count("dropping a packet without a whole FEC payload ID"),
              flute::line_budget::default_lines_per_second);
    EXPECT_TRUE(agent.fdp_batches.empty());
    EXPECT_EQ(log.lines().size(), flute::line_budget::default_lines_per_second) << "nothing said of an empty batch";

    log.clear();
    AgentReceiver refused(&agent, element, flute, file);
    file->entry.fec_info._Encoding_ID = 9;
    refused.activate();
    refused.start_monitoring(MONITOR_FDCP);
    for (int i = 0; i < 100; ++i)
        flute->handler->process_alc_packets(element, {packets[0]}, {header});
    EXPECT_EQ(log.count("Unsupported Encoding ID: 9"), 1u);
    EXPECT_EQ(log.count("process fec info failed"), flute::line_budget::default_lines_per_second);
}

TEST(agent_receiver, reports_a_refused_download)
{
    counting_sink agent;
    auto flute = std::make_shared<ozu::test::fake_flute_manager>();
    flute->refuse.insert("download");
    AgentReceiver receiver(&agent, ozu::test::element_of(1, {}, {5}), flute, nullptr);
    receiver.activate();
    EXPECT_FALSE(receiver.start_monitoring(MONITOR_FDCP));
    EXPECT_EQ(agent.errors, 1);
}

} // namespace
} // namespace fdc::fec
