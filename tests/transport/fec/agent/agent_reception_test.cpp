/*
 * Sends whole objects through an FEC agent and checks that the result matches what was sent, down
 * to its MD5, with the reports and leftover files to go with it. An object is announced, the agent
 * started and the packets delivered, while the tests drive loop and clock by hand so that states
 * can be asserted between steps. The parameterized suite takes scheme, block layout and channel
 * damage from a table. The other two fixtures cover a sub-block that is pure padding and an agent
 * that writes to descriptors opened by the application.
 */
#include "tests/support/foundation/capturing_log.h"
#include "tests/transport/fec/agent/agent_fixture.h"

#include <fcntl.h>
#include <unistd.h>

namespace fdc::fec {
namespace {

using testing::Contains;

struct scheme_case
{
    const char* name;
    bc::object sent;
    bc::impairments air;
};

// GoogleTest prints a failing parameter through this operator; without it the message would be a
// dump of the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const scheme_case& c)
{
    return out << c.name;
}

class reception : public agent_fixture, public testing::WithParamInterface<scheme_case>
{};

TEST_P(reception, restores_the_object_byte_for_byte_with_its_md5)
{
    const auto& sent = GetParam().sent;
    announce(sent);
    start_agent();
    ASSERT_EQ(agent->get_state(), S::WAITING_FOR_FDCP);
    deliver(packets(GetParam().air));
    clock.advance(std::chrono::seconds(2)); // a decodable object that is not complete resolves after a quiet period

    ASSERT_EQ(agent->get_state(), S::COMPLETED)
        << agent->get_state_name(agent->get_state()) << " reason " << subject().get_failure_reason();
    EXPECT_EQ(result(), sent.content);
    EXPECT_EQ(agent->get_calculated_md5(), md5_hex(sent.content));
    // State changes are reported by number, and 7 is COMPLETED.
    EXPECT_THAT(owner.reports, Contains("6>7"));
    EXPECT_FALSE(ozu::test::path_exists(symbol_file()));
    EXPECT_EQ(pool->blocks_held(), 0u);
    EXPECT_TRUE(slot_is_free());

    agent->deactivate(failure_reason::deactivated);
    loop->run();
    EXPECT_EQ(owner.count("deactivated"), 1u);
}

const bc::impairments rough_air{0.05, 0.05, 16, 11};

class padding : public agent_fixture
{};

/// Four bytes in symbols of two sub-blocks of four: the second sub-block begins where the object ends.
TEST_F(padding, a_sub_block_wholly_past_the_end_is_written_without_a_checksum_error)
{
    // With alignment 4 the 8-byte symbol splits into two parts of 4 bytes: the object fills bytes
    // 0 to 3, and the second sub-block covers 4 to 7.
    auto sent = object_of(bc::fec_scheme::raptorq, 4, 8, 10, 2);
    sent.fec.alignment = 4;
    announce(sent);
    // Set up before the agent starts, so that the log covers the whole reception.
    const ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::error);
    start_agent();
    deliver(packets());
    clock.advance(std::chrono::seconds(2));
    ASSERT_EQ(agent->get_state(), S::COMPLETED) << subject().get_failure_reason();
    EXPECT_EQ(result(), sent.content);
    EXPECT_EQ(agent->get_calculated_md5(), md5_hex(sent.content));
    EXPECT_FALSE(log.contains("error in checksum calculation")) << testing::PrintToString(log.messages());
}

INSTANTIATE_TEST_SUITE_P(
    agent, reception,
    testing::Values(scheme_case{"no_code", object_of(bc::fec_scheme::no_code, 100'000, 1000, 30), {0, 0.1, 16, 3}},
                    scheme_case{"no_code_three_symbols_a_packet",
                                [] {
                                    // 9'999 bytes make 100 symbols, the last one byte short, in
                                    // blocks of 34, 33 and 33. As 34 is no multiple of three, that
                                    // block does not divide evenly into packets.
                                    auto sent = object_of(bc::fec_scheme::no_code, 9'999, 100, 40);
                                    sent.fec.symbols_per_packet = 3;
                                    return sent;
                                }(),
                                {}},
                    scheme_case{"raptor", object_of(bc::fec_scheme::raptor, 30'000, 64, 300, 2), rough_air},
                    // Blocks of 313 and 312 symbols of 48 bytes: the first is decoded in one area, the second in two.
                    scheme_case{"raptor_blocks_of_two_memory_modes", object_of(bc::fec_scheme::raptor, 30'000, 48, 313),
                                rough_air},
                    scheme_case{"raptorq", object_of(bc::fec_scheme::raptorq, 50'001, 100, 200, 2), rough_air}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace fdc::fec

namespace fdc::fec {
namespace {

class descriptors : public agent_fixture
{};

/// The application's file is never cut short afterwards, so the padding of the last symbol must not reach it.
TEST_F(descriptors, receive_exactly_the_bytes_of_the_object)
{
    // 101 symbols, the last with 50 bytes of content: writing it whole would leave a file of
    // 10'100 bytes.
    const auto sent = object_of(bc::fec_scheme::no_code, 10'050, 100, 40);
    announce(sent);
    const std::string symbols_path = storage.path("symbols"), result_path = storage.path("result");
    // Both files must exist beforehand, since open is called without O_CREAT.
    ozu::test::write_file(symbols_path, "");
    ozu::test::write_file(result_path, "");
    element._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
    element._temp_fd = ::open(symbols_path.c_str(), O_RDWR);
    element._final_fd = ::open(result_path.c_str(), O_RDWR);
    agent = factory.create(element, 0, "", &owner);
    agent->activate();
    agent->start(1'000'000, 0);
    loop->run();
    deliver(packets());
    EXPECT_EQ(agent->get_state(), S::COMPLETED);
    const std::string received = ozu::test::read_file(result_path);
    EXPECT_EQ(received.size(), sent.content.size());
    // Compared as a boolean, so that a mismatch does not print both contents.
    EXPECT_TRUE(received == sent.content);
    EXPECT_EQ(agent->get_calculated_md5(), md5_hex(sent.content));
    // The agent ends on the loop before the descriptors are closed, so its last steps still find
    // them open.
    agent->deactivate(failure_reason::deactivated);
    loop->run();
    ::close(element._temp_fd);
    ::close(element._final_fd);
}

} // namespace
} // namespace fdc::fec
