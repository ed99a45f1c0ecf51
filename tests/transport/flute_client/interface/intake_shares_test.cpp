#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/foundation/loopback.h"
#include "tests/support/foundation/manual_clock.h"
#include "transport/flute_client/interface/intake_shares.h"

#include <gtest/gtest.h>

namespace fdc::flute {
namespace {

using namespace std::chrono_literals;
using ozu::test::loopback;
using ozu::test::manual_clock;

/// `count` packets of a file's data, or of the FDT.
ozu::datagram_batch packets(std::size_t count, bool fdt = false)
{
    const auto packet =
        std::make_shared<std::string>(ozu::test::object_packet(1, fdt ? 0 : 7, 0, std::string(100, 'x')));
    return ozu::datagram_batch(count, packet);
}

class intake : public testing::Test
{
protected:
    std::size_t admit(const ipaddressport& flow, std::size_t count)
    {
        ozu::datagram_batch batch = packets(count);
        return shares.admit(flow, batch).size();
    }

    /// The loop takes `count` of the flooded flow every 10 ms, `times` times.
    void take(std::size_t count, int times)
    {
        for (int i = 0; i < times; ++i) {
            clock.advance(10ms);
            shares.release(flooded, {count, 0});
        }
    }

    manual_clock clock;
    csw::logging::logger_iface* const logger = csw::logging::get_logger(ozu::log_tag::fdc_ddf);
    intake_shares shares{8192, logger};
    const ipaddressport flooded = loopback(4000);
    const ipaddressport other = loopback(4001);
};

TEST_F(intake, shares_its_room_evenly_among_the_flows_with_some_waiting_and_takes_what_fits_of_a_batch)
{
    EXPECT_EQ(admit(flooded, 8000), 8000u);
    EXPECT_EQ(admit(other, 100), 100u) << "a flow with nothing waiting always gets in";
    EXPECT_EQ(admit(flooded, 1), 0u) << "past its half";
    EXPECT_EQ(admit(other, 4000), 3996u) << "the first ones, up to its half";
    shares.release(flooded, {8000, 0});
    EXPECT_EQ(admit(flooded, 5000), 4096u);
    EXPECT_EQ(admit(flooded, 100), 0u);
}

TEST_F(intake, holds_what_waits_to_what_the_loop_takes_in_a_tenth_of_a_second)
{
    ASSERT_EQ(admit(flooded, 8192), 8192u);
    take(100, 11); // the first begins the window: 1,000 in the 100 ms after it
    EXPECT_EQ(shares.limit(), 1000u);
    EXPECT_EQ(admit(flooded, 1), 0u) << "7,092 wait already";

    take(7092, 1);
    take(0, 10);
    EXPECT_EQ(shares.limit(), 2000u) << "the queue ran empty: the loop keeps up again";
    ASSERT_EQ(admit(flooded, 3000), 2000u);
    take(1, 10);
    take(1, 10);
    EXPECT_EQ(shares.limit(), intake_shares::min_waiting) << "however slow the loop";

    take(1998, 1);
    for (int window = 0; window < 5; ++window)
        take(0, 10);
    EXPECT_EQ(shares.limit(), 8192u) << "doubling up to its bound";
}

TEST_F(intake, keeps_the_fdt_of_a_flow_past_its_share_ahead_of_the_data_within_a_reserve)
{
    ASSERT_EQ(admit(flooded, 8192), 8192u) << "the share is full";
    // A batch of data with the FDT's packets among it: the FDT's move up, in their order; the data is dropped.
    ozu::datagram_batch batch = packets(10);
    const auto fdt_packet = std::make_shared<std::string>(ozu::test::object_packet(1, 0, 3, "<FDT-Instance/>"));
    batch[2] = fdt_packet;
    batch[7] = fdt_packet;
    const intake_shares::admission taken = shares.admit(flooded, batch);
    EXPECT_EQ(taken.shared, 0u);
    EXPECT_EQ(taken.reserved, 2u);
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0], fdt_packet);
    EXPECT_EQ(batch[1], fdt_packet);

    // A flood of the FDT alone has its reserve and no more, and the reserve comes back as the loop takes it.
    ozu::datagram_batch flood = packets(2 * intake_shares::fdt_reserve, true);
    EXPECT_EQ(shares.admit(flooded, flood).reserved, intake_shares::fdt_reserve - 2);
    shares.release(flooded, taken);
    flood = packets(10, true);
    EXPECT_EQ(shares.admit(flooded, flood).reserved, 2u);
    EXPECT_EQ(admit(flooded, 1), 0u) << "no data past the share";
    shares.release(flooded, {8192, 0});
    EXPECT_EQ(admit(flooded, 1), 1u);
}

TEST(carries_fdt, reads_the_toi_of_each_lct_header_shape_and_refuses_a_short_one)
{
    using ozu::test::bytes_of;
    const struct
    {
        const char* packet;
        bool fdt;
    } cases[] = {
        {"10 a0 04 00  00000000  00000001  00000000", true},                // TSI and TOI of 32 bits
        {"10 a0 04 00  00000000  00000001  00000007", false},               //
        {"10 b0 05 00  00000000  000000000001  000000000000  0000", true},  // of 48 bits
        {"10 b0 05 00  00000000  000000000001  000000000100  0000", false}, // the high half word
        {"10 c0 05 00  00000000  00000001  0000000000000000", true},        // a TOI of 64 bits
        {"14 a0 05 00  00000000  00000000  00000001  00000000", true},      // a CCI of two words
        {"10 a8 05 00  00000000  00000001  00000000  00000000", true},      // with an SCT
        {"10 a0 03 00  00000000  00000001  00000000", false},               // HDR_LEN short of the TOI
        {"10 a0 05 00  00000000  00000001  00000000", false},               // HDR_LEN past the datagram
        {"10 a0 04", false},                                                // shorter than a header
    };
    for (const auto& one : cases)
        EXPECT_EQ(carries_fdt(bytes_of(one.packet)), one.fdt) << one.packet;
    EXPECT_TRUE(carries_fdt(ozu::test::object_packet(5, 0, 1, "abc")));
    EXPECT_FALSE(carries_fdt(ozu::test::object_packet(5, 1, 0, "abc")));
}

} // namespace
} // namespace fdc::flute
