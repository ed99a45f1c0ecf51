/*
 * Exercises the three FEC decoders through their common interface, without an agent: hand-built
 * messages go in, and answers, statistics, memory use and decoded bytes are checked. The fixture
 * follows the order the decoders need: set up, add symbols, resolve a block, give it buffers,
 * write the stored symbols into them, decode, clear. It keeps the accepted ESIs in order of
 * arrival, because a symbol's position in that list is its slot in the decoder's buffer. Pool
 * memory comes from a counting allocator, so tests can count the blocks held and make allocations
 * fail.
 */
#include "tests/support/fec/counting_allocator.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/raptor/codec.h"
#include "transport/fec/decoders/decoder_factories.h"

#include <gmock/gmock.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <numeric>

namespace fdc::fec {
namespace {

using testing::ElementsAre;
using testing::Pair;
using tu::test::bytes;

constexpr std::uint32_t message_offset = 5;

template <class... Fields>
ozu::datagram_buffer message(std::uint8_t type, Fields... fields)
{
    // Five filler bytes, the type, two zero bytes where a repair record carries its TOI, then the
    // fields packed in host byte order. The type of each argument sets its width in the message,
    // which is why callers cast: a uint16_t takes two bytes, a uint32_t four.
    std::string text = std::string(message_offset, '\xff') + static_cast<char>(type) + std::string(2, '\0');
    (text.append(reinterpret_cast<const char*>(&fields), sizeof fields), ...);
    return std::make_shared<std::string>(text);
}

// The second argument is a count, not an end: range(10, 26) runs from 10 to 35.
esi_list range(std::uint32_t first, std::uint32_t count)
{
    esi_list esis(count);
    std::iota(esis.begin(), esis.end(), first);
    return esis;
}

/// A sub-block as its sender sees it.
struct sub_block
{
    std::uint32_t symbol_size;
    bytes source;
};

/// What the program holds of the heap, where the C library tells it (0 elsewhere, or under a sanitizer).
std::size_t heap_bytes_in_use()
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    // mallinfo2 came with glibc 2.33, hence the guard. Where 0 is returned instead, the heap
    // differences that the memory test takes are 0 and stay under its limits.
    return mallinfo2().uordblks;
#else
    return 0;
#endif
}

/// Drives a decoder as the FEC agent does.
class decoders : public testing::Test
{
protected:
    decoders()
    {
        // The allocators are static members that outlive a test, so each test installs its own
        // pool before it creates a decoder.
        raptor_fec::FECRaptorDecoderFactory::allocator = pool;
        raptor_q_fec::FECRaptorQDecoderFactory::allocator = pool;
    }

    void create(FECTypeEnum scheme)
    {
        static const compact_no_fec::NoFECDecoderFactory no_code;
        static const raptor_fec::FECRaptorDecoderFactory raptor;
        static const raptor_q_fec::FECRaptorQDecoderFactory raptor_q;
        for (const auto* factory : std::array<const DecoderFactoryInterface*, 3>{&no_code, &raptor, &raptor_q}) {
            if (factory->get_fec_type() == scheme)
                decoder = factory->create();
        }
        type = scheme;
        // The new decoder has no symbols yet. A test that hands stored ESIs to it has to put them
        // back after this call.
        stored.clear();
    }

    bool start(FECTypeEnum scheme, std::uint32_t F, std::uint16_t T, std::uint16_t Z_or_B)
    {
        create(scheme);
        // Z_or_B is the number of blocks for the Raptor codes but the longest block, in symbols,
        // for no-code. With the value 3, ten symbols make three blocks of 4, 3 and 3 in the first
        // case and four of 3, 3, 2 and 2 in the second.
        const auto fdcp = message(10, F, std::uint8_t{0}, T, Z_or_B, std::uint16_t{1}, std::uint8_t{4});
        return decoder->initialize_decoder(element, fdcp, message_offset);
    }

    /// 'x' refused, '-' discarded, or taken: 'C' complete, 'd' decodable, '.' neither. One for each symbol.
    std::string add(std::uint16_t sbn, const esi_list& esis)
    {
        std::string answers;
        for (const std::uint32_t esi : esis) {
            const auto fdp = type == COMPACT_NO_CODE ? message(11, sbn, std::uint16_t(esi)) : message(11, sbn, esi);
            // The last two start as true, so a decoder that failed to write them would show up as
            // a wrong 'C'.
            bool discarded = false, complete = true, decodable = true;
            const bool accepted = decoder->add_fdp_header(fdp, message_offset, discarded, complete, decodable);
            // Both flags speak of the whole object, not of block sbn, so an object of three blocks
            // gives 'C' once. A symbol that was not kept must not report the object as decodable.
            EXPECT_TRUE(decodable || !complete);
            EXPECT_FALSE((discarded || !accepted) && decodable);
            answers += !accepted ? 'x' : discarded ? '-' : complete ? 'C' : decodable ? 'd' : '.';
            // What was refused or discarded takes no slot, so it must stay out of this list or the
            // later symbols would be written one slot too far.
            if (accepted && !discarded)
                stored[sbn].push_back(esi);
        }
        return answers;
    }

    /// Shuffled, and with a code a fifth lost and more than the full surplus.
    esi_list arrivals(int K)
    {
        // Without a code a loss cannot be made up, so no-code gets each of its K symbols.
        const auto ids =
            type == COMPACT_NO_CODE ? tu::test::lossy_ids(K, 0, 0, random) : tu::test::lossy_ids(K, K / 5, 30, random);
        return {ids.begin(), ids.end()};
    }

    sbn_esi_list missing() const
    {
        sbn_esi_list list;
        EXPECT_TRUE(decoder->get_missing_symbols(list));
        return list;
    }

    bool resolve(std::uint16_t sbn, std::uint32_t step = 1000)
    {
        // Starts at 1 just to enter the loop; the decoder sets it to 0 when the block is resolved,
        // and a refusal ends the loop early.
        std::uint32_t remaining = 1;
        while (remaining > 0) {
            if (!decoder->resolve(sbn, step, remaining))
                return false;
        }
        return true;
    }

    void write_stored_symbols(std::uint16_t sbn, const sub_block& sent, std::uint8_t* slots)
    {
        const int T = sent.symbol_size;
        if (type == COMPACT_NO_CODE) {
            // copy_n returns the end of what it wrote, so the i-th stored symbol lands in slot i
            // whatever its ESI.
            for (const std::uint32_t esi : stored[sbn])
                slots = std::copy_n(&sent.source[esi * T], T, slots);
            return;
        }
        const auto code = type == RAPTOR ? tu::test::code::raptor : tu::test::code::raptorq;
        tu::test::encoder(code, sent.source.size() / T, T, sent.source)
            .write({stored[sbn].begin(), stored[sbn].end()}, slots);
    }

    /// The first sub-block's buffers serve the others.
    void expect_decodes(std::uint16_t sbn, int K, const std::vector<std::uint32_t>& symbol_sizes,
                        std::uint32_t step = 25)
    {
        ASSERT_EQ(decoder->get_symbols_received(sbn), stored[sbn].size());
        // Resolving has to come first: until then initialize_code_block refuses the block.
        ASSERT_TRUE(resolve(sbn, 100));
        std::vector<common::pool_block> owned;
        std::vector<std::uint8_t*> buffers;
        for (const std::uint32_t T : symbol_sizes) {
            std::vector<std::uint32_t> sizes;
            ASSERT_TRUE(decoder->get_block_memory_sizes(sbn, T, sizes));
            // Buffers are sized for the first symbol size; later rounds may add one but do not
            // enlarge any. A list such as {344, 340, 340} therefore has to start with its largest
            // size.
            while (buffers.size() < sizes.size())
                buffers.push_back(owned.emplace_back(common::allocate_block(pool, sizes[buffers.size()])).get());
            buffers_used = buffers.size();

            std::vector<std::uint8_t*> locations;
            ASSERT_TRUE(decoder->initialize_code_block(sbn, buffers, T));
            ASSERT_TRUE(decoder->get_receiver_block_locations(sbn, locations));
            sub_block sent{T, bytes(K * T)};
            std::generate(sent.source.begin(), sent.source.end(), std::ref(random));
            // locations[0] is input and output at once: received symbols go in by order of
            // arrival, and decoding leaves the source symbols there by ESI.
            write_stored_symbols(sbn, sent, locations[0]);

            for (std::uint32_t remaining = 1; remaining > 0;)
                ASSERT_TRUE(decoder->decode_block(sbn, step, remaining));
            ASSERT_TRUE(std::equal(sent.source.begin(), sent.source.end(), locations[0])) << "T = " << T;
        }
        EXPECT_TRUE(decoder->clear_block(sbn));
    }

    using statistic = bool (DecoderInterface::*)(std::uint64_t&, std::uint64_t&, std::uint64_t&) const;

    std::vector<std::uint64_t> min_max_mean(statistic which) const
    {
        // A 99 in the result marks a value that the statistic did not write, and an empty vector a
        // call that was refused.
        std::vector<std::uint64_t> values(3, 99);
        return (*decoder.*which)(values[0], values[1], values[2]) ? values : std::vector<std::uint64_t>{};
    }

    const std::shared_ptr<ozu::test::counting_allocator> pool = std::make_shared<ozu::test::counting_allocator>();
    std::mt19937 random{11};
    el_id element;
    FECTypeEnum type = COMPACT_NO_CODE;
    std::unique_ptr<DecoderInterface> decoder;
    std::map<std::uint16_t, esi_list> stored;
    std::size_t buffers_used = 0;
};

TEST_F(decoders, restore_objects_of_several_blocks_and_sub_blocks_in_both_memory_modes)
{
    const struct
    {
        FECTypeEnum scheme;
        std::vector<std::uint32_t> symbol_sizes;
        // How many memory areas the decoder asks for: two for the Raptor codes with symbols of 4
        // bytes, one for the other rows.
        std::size_t buffers;
    } cases[] = {
        {COMPACT_NO_CODE, {100}, 1},    {COMPACT_NO_CODE, {3000}, 1}, {RAPTOR, {1000}, 1},
        {RAPTOR, {344, 340, 340}, 1},   {RAPTOR, {4, 4}, 2},          {RAPTOR_Q, {1000}, 1},
        {RAPTOR_Q, {344, 340, 340}, 1}, {RAPTOR_Q, {4, 4}, 2},
    };
    for (const auto& [scheme, symbol_sizes, buffers] : cases) {
        const std::uint32_t T = std::accumulate(symbol_sizes.begin(), symbol_sizes.end(), 0U);
        SCOPED_TRACE(testing::Message() << "scheme " << scheme << ", T = " << T);
        const int K[] = {334, 333, 333};
        // F is one byte short of 1000 symbols, so the last is padded. Three blocks, or a limit of
        // 400 symbols a block, both cut them into 334, 333 and 333.
        ASSERT_TRUE(start(scheme, 1000 * T - 1, T, scheme == COMPACT_NO_CODE ? 400 : 3));

        std::string answers;
        // The blocks come out of order, and 'C' may appear just once, when the last block still
        // short has enough.
        for (const std::uint16_t sbn : {1, 2, 0})
            answers += add(sbn, arrivals(K[sbn]));
        EXPECT_EQ(std::count(answers.begin(), answers.end(), 'C'), 1);
        for (const std::uint16_t sbn : {0, 1, 2})
            expect_decodes(sbn, K[sbn], symbol_sizes);
        EXPECT_EQ(buffers_used, buffers);
        EXPECT_EQ(pool->blocks_held(), 0u);
    }
}

TEST_F(decoders, no_code_reports_the_end_only_after_the_last_exchange)
{
    ASSERT_TRUE(start(COMPACT_NO_CODE, 2001 * 4, 4, 2001));
    add(0, range(0, 1998));
    // Slots 1998 to 2000 now hold symbols 2000, 1998 and 1999, so the symbols out of place sit at
    // the very end, where stopping early would leave them unsorted.
    add(0, {2000, 1998, 1999});
    expect_decodes(0, 2001, {4}, 499); // the second slice leaves 3 symbols
    ASSERT_TRUE(start(COMPACT_NO_CODE, 5000 * 4, 4, 5000));
    add(0, arrivals(5000));
    // A step of 0 must still move the work on, or the loop in expect_decodes would not end.
    expect_decodes(0, 5000, {4}, 0);
}

TEST_F(decoders, no_code_counts_each_symbol_once)
{
    ASSERT_TRUE(start(COMPACT_NO_CODE, 1000, 100, 3));
    EXPECT_THAT(missing(),
                ElementsAre(Pair(0, range(0, 3)), Pair(1, range(0, 3)), Pair(2, range(0, 2)), Pair(3, range(0, 2))));
    std::uint32_t persistent = 0, scratch = 1, receiver = 0;
    ASSERT_TRUE(decoder->get_decoder_max_memory_size(0, 100, persistent, scratch, receiver));
    EXPECT_EQ(std::tuple(persistent, scratch, receiver), std::tuple(9, 0, 300));

    // Symbol 2 is taken once and discarded twice, 3 lies past the end of the block and is refused,
    // and the second 1 is refused because the block is full by then.
    EXPECT_EQ(add(0, {2, 2, 2, 3, 0, 1, 1}), ".--x..x");
    EXPECT_EQ(add(4, {0}), "x");
    EXPECT_EQ(add(1, {1}), ".");
    EXPECT_EQ(decoder->get_fraction_collected(0), 1000u);
    // Thousandths, rounded up: one symbol of three is 333.3 and gives 334.
    EXPECT_EQ(decoder->get_fraction_collected(1), 334u);
    EXPECT_EQ(decoder->get_incomplete_block_count(), 3u);
    EXPECT_THAT(missing().front(), Pair(1, ElementsAre(0, 2)));
    EXPECT_FALSE(resolve(1));
    // Block 0 counts its 3 symbols and 2 repeats but not the refused ones, and block 1 has 1. That
    // is 6 over four blocks, a mean of 1 after rounding down.
    EXPECT_THAT(min_max_mean(&DecoderInterface::get_total_received_symbols_stats), ElementsAre(0, 5, 1));
    EXPECT_THAT(min_max_mean(&DecoderInterface::get_symbols_used_for_decoding_stats), ElementsAre(0, 3, 1));
    EXPECT_THAT(min_max_mean(&DecoderInterface::get_unique_systematic_symbols_stats), ElementsAre(0, 0, 0));

    EXPECT_EQ(add(1, {0, 2}) + add(3, {1, 0}), "....");
    EXPECT_EQ(add(2, {1, 0}), ".C");
}

TEST_F(decoders, a_block_is_decodable_and_then_done)
{
    // The block has K = 10 source symbols. With repair symbols Raptor is decodable from the 11th
    // symbol and done at the 34th, K + 24; RaptorQ is decodable at the 10th and done at the 12th,
    // K + 2. The last missing source symbol ends either at once. The highest ESI taken is 65534
    // for Raptor and 16777214 for RaptorQ; one higher is discarded.
    const struct
    {
        FECTypeEnum scheme;
        esi_list after_nine_source_symbols;
        std::string answers;
    } cases[] = {
        {RAPTOR, range(10, 26), "." + std::string(23, 'd') + "C-"},
        {RAPTOR_Q, range(10, 4), "d.C-"},
        {RAPTOR, {9, 10}, "C-"},
        {RAPTOR_Q, {9, 10}, "C-"},
        {RAPTOR, {50, 9}, ".C"},
        {RAPTOR_Q, {50, 9}, "dC"},
        {RAPTOR, {3, 37, 37, 65535, 65534}, "-.--d"}, // 3 and 37 share a bucket
        {RAPTOR_Q, {16777215, 0xFFFFFFFF, 16777214}, "--d"},
    };
    for (const auto& [scheme, esis, answers] : cases) {
        ASSERT_TRUE(start(scheme, 160, 16, 1));
        EXPECT_EQ(add(0, range(0, 9)), ".........");
        EXPECT_EQ(add(0, esis), answers) << "scheme " << scheme;
        bool complete = false, decodable = false;
        decoder->get_object_state(complete, decodable);
        EXPECT_EQ(complete, answers.find('C') != std::string::npos);
        EXPECT_TRUE(decodable);
        // With a single block, minimum, maximum and mean are the same number. Symbols that come
        // after completion count here as well as true repeats.
        const std::uint64_t refused = std::count(answers.begin(), answers.end(), '-');
        EXPECT_THAT(min_max_mean(&DecoderInterface::get_discarded_duplicate_symbols_stats),
                    ElementsAre(refused, refused, refused));
    }
}

TEST_F(decoders, an_object_needs_every_block)
{
    ASSERT_TRUE(start(RAPTOR_Q, 12 * 16, 16, 3));
    // Four symbols are enough for this block, yet no 'd' comes, because the other two blocks have
    // nothing so far.
    EXPECT_EQ(add(1, range(0, 4)), "....");
    EXPECT_EQ(add(0, range(1, 5)), ".....");
    EXPECT_EQ(add(3, {0}), "x");
    EXPECT_EQ(add(2, {0, 1, 2, 2, 3}), "...-d");
    // Block 0 now has ESIs 1 to 6, which is K + 2 symbols, and that ends the object although its
    // source symbol 0 is still missing.
    EXPECT_EQ(add(0, {6}), "C");

    // The blocks have 3, 4 and 4 source symbols: 11 over 3 rounds down to 3.
    EXPECT_THAT(min_max_mean(&DecoderInterface::get_unique_systematic_symbols_stats), ElementsAre(3, 4, 3));
    EXPECT_THAT(min_max_mean(&DecoderInterface::get_unique_repair_symbols_stats), ElementsAre(0, 3, 1));
    // Here the blocks count 6, 4 and 4, leaving out the repeat in block 2, so the mean is 14 over
    // 3, or 4. The total of systematic symbols does include that repeat, as 3, 4 and 5.
    EXPECT_THAT(min_max_mean(&DecoderInterface::get_total_received_symbols_stats), ElementsAre(4, 6, 4));
    EXPECT_THAT(min_max_mean(&DecoderInterface::get_discarded_duplicate_symbols_stats), ElementsAre(0, 1, 0));
    EXPECT_THAT(min_max_mean(&DecoderInterface::get_symbols_used_for_decoding_stats), ElementsAre(4, 4, 4));
    EXPECT_THAT(min_max_mean(&DecoderInterface::get_total_systematic_symbols_stats), ElementsAre(3, 5, 4));
    decoder->finalize_decoder();
    EXPECT_THAT(min_max_mean(&DecoderInterface::get_total_systematic_symbols_stats), ElementsAre());
}

TEST_F(decoders, progress_and_missing_symbols_follow_the_symbol_limit)
{
    // The limit is K + 24 symbols a block for Raptor and K + 2 for RaptorQ, so a block of 334 may
    // take 358 or 336.
    for (const auto& [scheme, limit, listed, fraction] :
         {std::tuple(RAPTOR, 358u + 357 + 357, 20, 807u), std::tuple(RAPTOR_Q, 336u + 335 + 335, 12, 981u)}) {
        ASSERT_TRUE(start(scheme, 1'000'000, 1000, 3));
        EXPECT_EQ(decoder->get_total_max_symbols(), limit);
        EXPECT_THAT(missing(), ElementsAre(Pair(0, range(0, 334)), Pair(1, range(0, 333)), Pair(2, range(0, 333))));

        ASSERT_TRUE(start(scheme, 1600, 16, 1));
        add(0, range(0, 30));
        add(0, range(50, 60));
        // 90 symbols are in and K is 100. Raptor may take 124, 34 more, so the 20 missing source
        // symbols are listed in full; RaptorQ may take 102, so the list stops after 12.
        EXPECT_THAT(missing(), ElementsAre(Pair(0, range(30, listed))));
        add(0, range(200, 10));
        // 100 symbols of 124 or of 102, in thousandths rounded up.
        EXPECT_EQ(decoder->get_fraction_collected(0), fraction);
    }
}

TEST_F(decoders, a_new_decoder_takes_over_from_the_stored_esis)
{
    for (const FECTypeEnum scheme : {COMPACT_NO_CODE, RAPTOR, RAPTOR_Q}) {
        SCOPED_TRACE(scheme);
        ASSERT_TRUE(start(scheme, 3200, 16, scheme == COMPACT_NO_CODE ? 100 : 2));
        const esi_list esis = arrivals(100);
        add(0, esis);
        add(1, {esis.begin(), esis.begin() + 60});
        const sbn_esi_list missed = missing();
        const auto on_disk = stored;

        create(scheme);
        stored = on_disk;
        // The record gives 2 blocks for each scheme, whereas the FDCP above gave no-code its block
        // length of 100.
        const auto record = std::make_shared<fec_parameter_record>(fec_parameter_record{3200, 2, 16, 1, 4, 0});
        ASSERT_TRUE(decoder->initialize_decoder(element, record));
        bool discarded = false, complete = true, decodable = true;
        // Block 7 does not exist and must be passed over without failing the call. Block 1 brings
        // 60 symbols, too few, so the object is not decodable yet.
        EXPECT_TRUE(
            decoder->add_symbols_info({{0, stored[0]}, {7, {1}}, {1, stored[1]}}, discarded, complete, decodable));
        EXPECT_FALSE(complete || decodable);
        EXPECT_EQ(missing(), missed);

        // The 60 stored symbols are recognised as repeats. New ones take the slots behind them, so
        // the decoding below also shows that the order of slots survived the change of decoder.
        EXPECT_THAT(add(1, esis), testing::MatchesRegex("-{60}[.d]+C-*"));
        expect_decodes(0, 100, {16});
        expect_decodes(1, 100, {16});

        create(scheme);
        ASSERT_TRUE(decoder->initialize_decoder(element, record));
        EXPECT_TRUE(decoder->add_symbols_info({{0, esis}, {1, esis}}, discarded, complete, decodable));
        EXPECT_TRUE(complete && decodable && !discarded);
    }
}

TEST_F(decoders, refuse_objects_that_can_never_be_decoded)
{
    // Several rows miss a limit by one: 8193 symbols in a Raptor block, 56404 in a RaptorQ block,
    // or 65537 blocks of one symbol, more than a 16-bit block number can tell apart. Two symbols
    // also cannot fill three blocks.
    const struct
    {
        FECTypeEnum scheme;
        std::uint32_t F;
        std::uint16_t T;
        std::uint16_t Z_or_B;
    } cases[] = {
        {RAPTOR, 1000, 10, 0},
        {RAPTOR, 1000, 0, 1},
        {RAPTOR, 70, 10, 2}, // the second block has 3 symbols
        {RAPTOR, 8193, 1, 1},
        {RAPTOR_Q, 56404, 1, 1},
        {RAPTOR_Q, 20, 10, 3},
        {RAPTOR_Q, (1 << 24) + 1, 1, 1000},
        {COMPACT_NO_CODE, (1 << 24) + 1, 1, 60000},
        {COMPACT_NO_CODE, 65537, 1, 1},
        {COMPACT_NO_CODE, 1000, 0, 10},
    };
    for (const auto& [scheme, F, T, Z_or_B] : cases) {
        EXPECT_FALSE(start(scheme, F, T, Z_or_B)) << "scheme " << scheme << ", F = " << F;
        // A decoder whose set-up failed must still answer calls, by refusing the symbol, and must
        // hold no memory.
        EXPECT_EQ(add(0, {0}), "x");
        EXPECT_EQ(pool->blocks_held(), 0u);
    }
    for (const FECTypeEnum scheme : {COMPACT_NO_CODE, RAPTOR}) {
        create(scheme);
        // This message ends after F, so the set-up has to refuse it rather than read past its end.
        EXPECT_FALSE(decoder->initialize_decoder(element, message(10, std::uint32_t{1000}), message_offset));
    }
}

TEST_F(decoders, calls_out_of_turn_or_range_are_refused)
{
    for (const FECTypeEnum scheme : {COMPACT_NO_CODE, RAPTOR, RAPTOR_Q}) {
        SCOPED_TRACE(scheme);
        ASSERT_TRUE(start(scheme, 320, 16, scheme == COMPACT_NO_CODE ? 10 : 2));
        add(0, range(0, 10));
        add(1, range(0, 9));
        // Starts at 7 to show that a refusal sets it to 0.
        std::uint32_t remaining = 7;
        EXPECT_FALSE(decoder->resolve(1, 1000, remaining)) << "too few symbols";
        EXPECT_EQ(remaining, 0u);

        std::uint8_t byte = 0;
        std::vector<std::uint32_t> sizes;
        // The buffers are one byte long, so the refusal has to come before anything is written to
        // them.
        EXPECT_FALSE(decoder->initialize_code_block(0, {&byte, &byte}, 16));
        EXPECT_FALSE(decoder->decode_block(0, 1000, remaining));
        ASSERT_TRUE(resolve(0));
        EXPECT_FALSE(resolve(0));
        // A resolved block takes no more symbols, since its decoding is already laid out for those
        // it had.
        EXPECT_EQ(add(0, {5}), "x");
        EXPECT_FALSE(decoder->initialize_code_block(0, {}, 16));
        EXPECT_FALSE(decoder->decode_block(0, 1000, remaining)) << "no buffers";

        // Clearing a block twice succeeds, but a cleared block cannot be decoded.
        EXPECT_TRUE(decoder->clear_block(0) && decoder->clear_block(0));
        EXPECT_FALSE(decoder->decode_block(0, 1000, remaining));
        EXPECT_FALSE(resolve(2) || decoder->clear_block(2) || decoder->decode_block(2, 1000, remaining) ||
                     decoder->get_block_memory_sizes(2, 16, sizes) || decoder->initialize_code_block(2, {&byte}, 16));
    }
}

TEST_F(decoders, pool_memory_goes_back_from_every_state)
{
    ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::error);
    ASSERT_TRUE(start(RAPTOR_Q, 4 * 3200, 16, 4));
    for (const std::uint16_t sbn : {0, 1, 2, 3})
        add(sbn, arrivals(200));
    // One ESI table for each of the four blocks.
    EXPECT_EQ(pool->blocks_held(), 4u);

    std::uint32_t remaining = 0;
    ASSERT_TRUE(decoder->resolve(0, 10, remaining));
    ASSERT_GT(remaining, 0u);
    EXPECT_EQ(pool->blocks_held(), 5u) << "a decoder state and a scratch area in place of an ESI table";
    ASSERT_TRUE(resolve(0));
    // The scratch area has gone back: three tables and the decoder state of block 0 remain.
    EXPECT_EQ(pool->blocks_held(), 4u);
    // Block 1 is left half resolved, so that finalize_decoder has to release a block in that state
    // too.
    ASSERT_TRUE(decoder->resolve(1, 10, remaining));

    // The one allocation goes to the decoder state, so the scratch area fails. The second try has
    // none left and fails at its first request, hence the other message.
    pool->allocations_left = 1;
    EXPECT_FALSE(resolve(2));
    EXPECT_TRUE(log.contains(" Error allocating scratch memory of size "));
    EXPECT_FALSE(resolve(2));
    EXPECT_TRUE(log.contains(" Error allocating memory of size "));

    EXPECT_TRUE(decoder->clear_block(3));
    EXPECT_EQ(add(3, {100000}), "x");
    EXPECT_TRUE(decoder->finalize_decoder());
    EXPECT_EQ(pool->blocks_held(), 0u);
    ASSERT_TRUE(start(RAPTOR, 3200, 16, 1)) << "the set-up takes nothing from the pool";
    pool->allocations_left = 0;
    // Without memory the symbol is discarded, not refused, and leaves no trace: the same ESI
    // counts as new once memory is back.
    EXPECT_EQ(add(0, {7, 7}), "--") << "no memory for the ESI table";
    EXPECT_TRUE(log.contains(" no memory for the ESI table: discarding: "));
    pool->allocations_left = SIZE_MAX;
    EXPECT_EQ(add(0, {7, 7}), ".-");
}

/// What the parameters of an object announce is taken only as its symbols come: a block and its table are made at
/// its first symbol, and the table grows with the symbols, so that no shape of the parameters costs more than a
/// pointer a block before them. An object cut into symbols so short that their bookkeeping would outweigh their bytes
/// is refused.
TEST_F(decoders, memory_grows_with_the_symbols_not_with_the_parameters)
{
    ozu::test::capturing_log log(ozu::log_tag::fdc_fec, csw::logging::level::error);
    constexpr std::uint32_t F = 16 << 20;
    // F is 16 MiB. The refused shapes keep to the limits on block length, such as 8192 symbols in
    // each of 2048 Raptor blocks, so the short symbols are what rules them out: with 16384 blocks,
    // 255 bytes are refused and 256 accepted.
    const struct
    {
        FECTypeEnum scheme;
        std::uint16_t T;
        std::uint16_t Z_or_B;
        bool accepted;
    } cases[] = {
        {RAPTOR, 1, 2048, false},          {RAPTOR_Q, 1, 298, false},     {COMPACT_NO_CODE, 1, 65535, false},
        {RAPTOR, 255, 16384, false},       {RAPTOR, 256, 16384, true},    {RAPTOR_Q, 256, 65535, true},
        {COMPACT_NO_CODE, 256, 512, true}, {RAPTOR, 1, 16384 / 4, false},
    };
    for (const auto& [scheme, T, Z_or_B, accepted] : cases) {
        SCOPED_TRACE(testing::Message() << "scheme " << scheme << ", T = " << T << ", Z or B = " << Z_or_B);
        const std::size_t heap_before = heap_bytes_in_use();
        ASSERT_EQ(start(scheme, F, T, Z_or_B), accepted);
        EXPECT_EQ(pool->blocks_held(), 0u);
        // A pointer for each of 65535 blocks is about 512 KiB on a 64-bit platform and fits under
        // this 1 MiB; more than 16 bytes a block would not.
        EXPECT_LT(heap_bytes_in_use() - heap_before, 1u << 20);
        if (!accepted) {
            EXPECT_TRUE(log.contains(" cannot set up "));
            continue;
        }

        // The first symbol of the first block: the table has room for a few, not for the block.
        EXPECT_NE(add(0, {0})[0], 'x');
        EXPECT_LE(pool->blocks_held(), 1u);
        EXPECT_LT(heap_bytes_in_use() - heap_before, 1u << 20);

        EXPECT_EQ(decoder->get_symbols_received(0), 1u);
        EXPECT_EQ(decoder->get_symbols_received(1), 0u) << "a block not yet made answers as an empty one";
        std::uint64_t min = 0, max = 0, mean = 0;
        EXPECT_TRUE(decoder->get_total_received_symbols_stats(min, max, mean));
        // The statistics cover blocks that are not made yet, and these count as 0, hence a minimum
        // of 0.
        EXPECT_EQ(max, 1u);
        EXPECT_EQ(min, 0u);
        EXPECT_TRUE(decoder->finalize_decoder());
        // Destroyed before the next round takes heap_before, so that its memory does not enter
        // that round's difference.
        decoder.reset();
        EXPECT_EQ(pool->blocks_held(), 0u);
    }
}

} // namespace
} // namespace fdc::fec
