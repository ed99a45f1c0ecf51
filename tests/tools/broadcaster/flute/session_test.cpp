/*
 * Tests the sending side without a receiver: how an object is laid out in blocks, how the
 * simulated channel harms its packets, and how the sender paces, stops and fails. The layout and
 * channel tests work on packet lists in memory, while the sender tests open multicast senders.
 */
#include "tools/broadcaster/flute/multicast_sender.h"

#include <gmock/gmock.h>

#include <set>

namespace ozu::broadcaster {
namespace {

TEST(object_layout, stays_within_what_each_scheme_can_carry)
{
    // The rows sit at the limits. Raptor needs 4 symbols, so 3 go out without a code, and 7 stay
    // one block although 4 is the maximum asked for. 8193 symbols exceed Raptor's 8192 and split
    // into 4097 and 4096. RaptorQ has at most 255 blocks, so 2551 symbols get blocks of up to 11
    // instead of 10.
    const struct
    {
        fec_scheme scheme;
        std::size_t symbols;
        std::uint16_t max_block_length;
        fec_scheme sent_as;
        std::uint32_t Z;
        std::uint32_t first_K;
    } cases[] = {
        {fec_scheme::no_code, 977, 64, fec_scheme::no_code, 16, 62},
        {fec_scheme::raptor, 3, 64, fec_scheme::no_code, 1, 3},
        {fec_scheme::raptor, 4, 64, fec_scheme::raptor, 1, 4},
        {fec_scheme::raptor, 7, 4, fec_scheme::raptor, 1, 7},
        {fec_scheme::raptor, 8193, 60000, fec_scheme::raptor, 2, 4097},
        {fec_scheme::raptorq, 1, 64, fec_scheme::raptorq, 1, 1},
        {fec_scheme::raptorq, 766959, 3008, fec_scheme::raptorq, 255, 3008}, // 1 GiB in symbols of 1400 bytes
        {fec_scheme::raptorq, 2551, 10, fec_scheme::raptorq, 255, 11},
    };
    for (const auto& [scheme, symbols, max_block_length, sent_as, Z, first_K] : cases) {
        // One byte short of full symbols, so the symbol count has to be rounded up.
        const object_layout layout({1, "a", std::string(symbols * 4 - 1, 'x'), {scheme, 4, max_block_length}});
        EXPECT_EQ(std::tuple(layout.scheme, layout.Z, layout.K(0)), std::tuple(sent_as, Z, first_K)) << symbols;
    }

    EXPECT_THAT(object_packets({1, {{1, "empty", "", {fec_scheme::raptorq}}}}), testing::IsEmpty());
    // One byte more than RaptorQ can carry in one-byte symbols: 255 blocks of 56,403 symbols each.
    const std::string content(255 * 56403 + 1, 'x');
    // In turn: symbols of no length, a length that is no multiple of the alignment of 4, three
    // sub-blocks for a symbol of two alignment units, and the content that is one byte too long.
    for (const fec_options& fec :
         {fec_options{fec_scheme::no_code, 0}, fec_options{fec_scheme::raptor, 1001},
          fec_options{fec_scheme::raptorq, 8, 9, 1, 3}, fec_options{fec_scheme::raptorq, 1, 9, 1, 1, 1}})
        EXPECT_THROW(object_layout({1, "a", content, fec}), std::invalid_argument);
}

TEST(lossy_channel, loses_doubles_and_reorders_as_its_seed_says)
{
    flute_session session{1, {{1, "a", sample_content(40000), {fec_scheme::no_code, 4, 10000}}}};
    const packet_list clean = object_packets(session);
    ASSERT_EQ(clean.size(), 10000u);
    // Packets in sending order are also in byte order, which lets sorting undo the shuffling
    // below.
    ASSERT_TRUE(std::is_sorted(clean.begin(), clean.end()));

    session.air.reorder_window = 16;
    packet_list shuffled = object_packets(session);
    EXPECT_NE(shuffled, clean);
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, clean);

    session.air = {0.2, 0.1};
    const packet_list harmed = object_packets(session);
    const std::size_t distinct = std::set(harmed.begin(), harmed.end()).size();
    // Of 10,000 packets 80% survive, and a tenth of those 8000 are doubled, about 800. The fixed
    // seed makes the outcome repeatable in spite of the tolerances.
    EXPECT_NEAR(distinct, 8000, 150);
    EXPECT_NEAR(harmed.size() - distinct, 800, 100);
    EXPECT_EQ(object_packets(session), harmed);
    ++session.air.seed;
    EXPECT_NE(object_packets(session), harmed);
}

TEST(multicast_sender, never_exceeds_its_rate)
{
    multicast_sender sender("239.1.0.1", 5000, 8'000'000);
    const auto start = std::chrono::steady_clock::now();
    sender.send(packet_list(101, std::string(1000, 'x')));
    // A packet of 8000 bits takes 1 ms at this rate, and 101 packets have 100 gaps between them.
    // Only the lower bound is tested, so a slow machine cannot fail it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(sender.packets_sent(), 101u);
}

TEST(multicast_sender, once_stopped_encodes_nothing_more)
{
    flute_session session{1, {{1, "a", sample_content(1 << 20), {fec_scheme::raptorq, 1024, 64}}}};
    std::uint32_t packets_made = 0;
    // Withholds nothing; it only counts the packets as they are made. The object has 1024 source
    // symbols, so a count of 1 shows that encoding ended at once.
    session.objects[0].withheld = [&](std::uint32_t, std::uint32_t) { return ++packets_made, false; };
    multicast_sender sender("239.1.0.1", 5000);
    sender.stop();
    sender.send_objects(session);
    EXPECT_EQ(packets_made, 1u);
    EXPECT_EQ(sender.packets_sent(), 0u);
}

TEST(multicast_sender, throws_for_what_it_cannot_send)
{
    EXPECT_THROW(multicast_sender("nowhere", 5000), std::invalid_argument);
    EXPECT_THROW(multicast_sender("239.1.0.1", 5000, 1, "none0"), std::system_error);
    // Larger than any UDP datagram, so the error comes from sending, not from the constructor.
    EXPECT_THROW(multicast_sender("239.1.0.1", 5000).send({std::string(70000, 'x')}), std::system_error);
}

} // namespace
} // namespace ozu::broadcaster
