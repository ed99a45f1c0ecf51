/*
 * Runs the decoder through losses, duplicates, sliced work, reuse and abandoned blocks, for each
 * flavour that `all_flavours` lists. The usual path is to add symbol IDs, prepare, write the
 * symbols into the block in the order their IDs were added, attach, and recover, after which the
 * block begins with the source. Preparing and recovering return what remains of their work, 0 when
 * done, or an error. `rank_counter` is an independent judge of when the received symbols suffice.
 */
#include "tests/support/raptor/codec.h"
#include "transport/raptor/support/galois_field.h"

#include <gtest/gtest.h>

namespace tu::test {
namespace {

/// Finds, by plain Gaussian elimination, whether some encoding symbols determine their block. The block's source
/// symbols are the unit vectors, so that each encoding symbol spells out its own equation.
class rank_counter
{
public:
    // With K symbols of K bytes each and the identity matrix as source, the bytes of an encoding
    // symbol are the coefficients by which it combines the source symbols.
    rank_counter(code kind, int K) : _equations(kind, K, K, unit_vectors(K)), _pivots(K) {}

    // A column without a pivot is an unknown that no received symbol settles yet, so full rank
    // means that no entry is left empty.
    bool is_full() const { return std::count(_pivots.begin(), _pivots.end(), bytes()) == 0; }

    // Reduces the new row by the pivots from left to right. It either becomes the pivot of the
    // first column that has none, or shrinks to zeros and is dropped, as a duplicate does.
    void add(int id)
    {
        bytes row = _equations.symbol(id);
        for (std::size_t column = 0; column < row.size(); ++column) {
            if (row[column] == 0)
                continue;
            bytes& pivot = _pivots[column];
            if (pivot.empty())
                return pivot.swap(row);
            // The quotient is taken before the loop changes row[column]. Adding the pivot times
            // that quotient clears the column, because addition in this field is XOR. Pivots are
            // not normalised to 1: for a row entry equal to the pivot's, the quotient is 1 and the
            // pivot is added as it is.
            const u8 exponent = exponent_of_quotient(row[column], pivot[column]);
            // Both rows are zero before `column`, so the earlier bytes need no work.
            for (std::size_t i = column; i < row.size(); ++i)
                row[i] ^= scaled(pivot[i], exponent);
        }
    }

private:
    static bytes unit_vectors(int K)
    {
        bytes matrix(K * K);
        for (int i = 0; i < K; ++i)
            matrix[i * K + i] = 1;
        return matrix;
    }

    encoder _equations;
    std::vector<bytes> _pivots; ///< by their first column
};

class decoding : public testing::TestWithParam<flavour>
{
protected:
    bool is_raptor() const { return way.kind == code::raptor; }
    // Symbols beyond K that make a failure to decode unlikely. RaptorQ comes close to an ideal
    // code and gets by with 2; Raptor needs a wider margin.
    int surplus() const { return is_raptor() ? 24 : 2; }
    encoder sender(int K, int T) const { return {way.kind, K, T, sample_source(K, T)}; }

    void expect_round_trip(decoder& receiver, int K, int T, const ids& received, int per_mille = 1000)
    {
        ASSERT_EQ(receiver.reset(), 0);
        // The IDs must be added in the same order in which the symbols lie in the block, since a
        // symbol is known by its slot.
        receiver.add_all(received);
        EXPECT_TRUE(receiver.decode(K, sender(K, T), per_mille) == sample_source(K, T))
            << "K = " << K << ", T = " << T << ", " << per_mille << " per mille";
    }

    void expect_round_trip(int K, int T, const ids& received, int per_mille = 1000)
    {
        decoder receiver(way, K, T, received.size());
        expect_round_trip(receiver, K, T, received, per_mille);
    }

    const flavour way = GetParam();
    // The seed is fixed and each test gets a new fixture, so a failure repeats no matter which
    // tests ran before.
    std::mt19937 random{20240607};
};

INSTANTIATE_TEST_SUITE_P(each, decoding, testing::ValuesIn(all_flavours()), testing::PrintToStringParamName());

TEST_P(decoding, recovers_the_source_under_any_loss)
{
    for (const int K : {is_raptor() ? 4 : 1, 5, 10, 11, 27, 150, 151, 499, 500, 600, 601, 1000, 2500})
        for (const int T : {1, 10, 12, K < 200 ? 1024 : 72})
            for (const int lost : {1, (K + 9) / 10, (K + 1) / 2, K})
                expect_round_trip(K, T, lossy_ids(K, lost, surplus(), random));
}

TEST_P(decoding, recovers_the_largest_block)
{
    const int K = is_raptor() ? r10::max_source_symbols : rq::max_source_symbols;
    expect_round_trip(K, 12, lossy_ids(K, K / 10, surplus(), random));
}

TEST_P(decoding, is_not_troubled_by_duplicates_or_a_great_surplus)
{
    for (const int K : {10, 300, 3000}) {
        ids received = lossy_ids(K, K / 5, surplus(), random);
        // A copy is needed, because inserting a vector's own range into itself is undefined. For K
        // = 10 the first 5 IDs are repeated from slot 3 on, so duplicates stand among the first K
        // slots.
        const ids again(received.begin(), received.begin() + K / 2);
        received.insert(received.begin() + K / 3, again.begin(), again.end());
        expect_round_trip(K, 10, received);
        expect_round_trip(K, 10, lossy_ids(K, K / 5, K, random));
    }
}

TEST_P(decoding, slices_of_any_size_give_the_same_bytes_and_count_down_in_tens)
{
    constexpr int T = 12;
    for (const int K : {20, 700}) {
        const ids received = lossy_ids(K, K / 4, surplus(), random);
        for (const int per_mille : {1, 25, 1000}) {
            // Calls `slice` until nothing remains and checks that each answer is a smaller
            // multiple of ten. From 1000 downwards that allows at most 100 calls, even for slices
            // of 1 per mille.
            const auto count_calls = [&](auto slice) {
                int calls = 0;
                for (int before = 1000; before > 0; ++calls) {
                    const int remaining = slice();
                    EXPECT_TRUE(remaining >= 0 && remaining < before && remaining % 10 == 0) << remaining;
                    // An answer that does not fall ends the loop, so a decoder that makes no
                    // progress fails the test and does not hang it.
                    before = remaining < before ? remaining : 0;
                }
                EXPECT_EQ(slice(), 0);
                EXPECT_TRUE(per_mille == 1000 ? calls == 1 : calls > 5) << calls << " calls of " << per_mille;
            };
            decoder receiver(way, K, T);
            receiver.add_all(received);
            // Preparing works on the IDs alone; the symbols are written into the block after it
            // has finished.
            count_calls([&] { return receiver.prepare(K, per_mille); });
            sender(K, T).write(received, receiver.block());
            ASSERT_EQ(receiver.attach(), 0);
            count_calls([&] { return receiver.recover(per_mille); });
            EXPECT_EQ(bytes(receiver.block(), receiver.block() + K * T), sample_source(K, T));
        }
    }
}

TEST_P(decoding, resumes_after_too_few_symbols)
{
    // Duplicates make up the number but not the rank: a few leave it to the half or HDPC rows, more put it beyond them,
    // and very many inactivate more columns than there is room for.
    constexpr int T = 10;
    for (const auto& [K, duplicates] : {std::pair{13, 1}, {95, 3}, {95, 25}, {1000, 2}, {1000, 30}, {1000, 400}}) {
        SCOPED_TRACE(testing::Message() << "K = " << K << " with " << duplicates << " duplicates");
        const ids fresh = lossy_ids(K, K / 3, 40, random);
        // The receiver first gets K - duplicates distinct symbols, then repeats of the earliest
        // ones. For {13, 1} that is 12 symbols and one repeat: 13 slots filled, but a rank of 12
        // at most.
        auto next = fresh.begin() + (K - duplicates);
        decoder receiver(way, K, T, K + duplicates + 40);
        receiver.add_all({fresh.begin(), next});
        EXPECT_EQ(receiver.prepare(K), error::insufficient_symbols);
        receiver.add_all({fresh.begin(), fresh.begin() + duplicates});

        int result;
        // Each refusal is answered with one fresh symbol and another try on the same state, so a
        // refused preparation must leave it able to go on.
        while ((result = receiver.prepare_fully(K, 200)) == error::insufficient_symbols && next != fresh.end())
            ASSERT_EQ(receiver.add(*next++), 0);
        ASSERT_EQ(result, 0);
        // Fewer than K distinct symbols can never determine the block, so a smaller count would
        // mean a false success.
        EXPECT_GE(next - fresh.begin(), K);
        EXPECT_LE(next - fresh.begin(), K + (is_raptor() ? 12 : 2));
        EXPECT_EQ(receiver.decode(K, sender(K, T)), sample_source(K, T));
    }
}

TEST_P(decoding, is_ready_as_soon_as_the_symbols_determine_the_block)
{
    constexpr int T = 3, capacity = 300;
    for (int K = r10::min_source_symbols; K <= 60; ++K) {
        decoder receiver(way, K, T, capacity);
        rank_counter rank(way.kind, K);
        // Preparation is tried after each symbol and must succeed exactly when the rank becomes
        // full. This rules out both giving up on a solvable block and accepting an unsolvable one.
        // An ID drawn twice takes a second slot but adds no rank.
        while (!rank.is_full()) {
            const int id = random() % (3 * K); // with many duplicates
            ASSERT_EQ(receiver.add(id), 0);
            rank.add(id);
            ASSERT_EQ(receiver.prepare(K), rank.is_full() ? 0 : error::insufficient_symbols) << "K = " << K;
        }
        EXPECT_EQ(receiver.decode(K, sender(K, T)), sample_source(K, T));
    }
}

TEST_P(decoding, only_reorders_when_all_source_symbols_came)
{
    constexpr int K = 53, T = 10;
    ids received = lossy_ids(K, 0, 5, random);
    received.push_back(7);
    decoder receiver(way, K, T);
    receiver.add_all(received);
    // A budget of 1 per mille is enough to finish in one call, here and in `recover`, because
    // there is nothing to solve. The extra 7 is a duplicate that must not disturb the order.
    EXPECT_EQ(receiver.prepare(K, 1), 0);
    sender(K, T).write(received, receiver.block());
    ASSERT_EQ(receiver.attach(), 0);
    EXPECT_EQ(receiver.recover(1), 0);
    EXPECT_EQ(bytes(receiver.block(), receiver.block() + K * T), sample_source(K, T));
}

TEST_P(decoding, tells_where_a_source_symbol_first_came)
{
    constexpr int K = 11;
    decoder receiver(way, K, 4);
    receiver.add_all({40, 3, 3});
    // The slots now hold 40, 3, 3 and eleven times 41. That is 14 symbols, more than K = 11, but
    // with 3 distinct IDs.
    receiver.add_all(ids(K, 41));
    ASSERT_EQ(receiver.prepare(K), error::insufficient_symbols);
    ASSERT_EQ(receiver.add(5), 0); // after RaptorQ's padding rows
    EXPECT_EQ(receiver.position_of(3), 1);
    // Positions count the added symbols from 0: 3 + 11 places the late symbol in slot 14. For ID 3
    // the first of its slots, 1, is reported and not 2.
    EXPECT_EQ(receiver.position_of(5), 3 + K);
    EXPECT_EQ(receiver.position_of(4), error::source_not_received);
    EXPECT_EQ(receiver.position_of(K), error::invalid_symbol_id);
}

TEST_P(decoding, a_reset_state_takes_blocks_of_other_sizes)
{
    // 97 to 101 share a K'. A block that lost nothing leaves the systematic schedule unbuilt.
    constexpr int T = 12;
    decoder receiver(way, 400, T);
    for (const auto& [K, lost] :
         {std::pair{99, 0}, {101, 9}, {98, 9}, {100, 9}, {100, 30}, {400, 40}, {12, 3}, {99, 0}, {99, 5}, {400, 400}})
        expect_round_trip(receiver, K, T, lossy_ids(K, lost, surplus(), random));

    ASSERT_EQ(receiver.reset(), 0);
    receiver.add_all(lossy_ids(200, 20, surplus(), random));
    // A positive answer shows that the preparation is under way but unfinished, so the reset that
    // follows has to clear half-built data.
    ASSERT_GT(receiver.prepare(200, 100), 0);
    expect_round_trip(receiver, 200, T, lossy_ids(200, 20, surplus(), random));
}

TEST_P(decoding, a_state_decodes_every_block_after_blocks_left_at_any_step)
{
    // Random K on one state, IDs with duplicates, placeholders and the highest IDs; some blocks are left short, after
    // their preparation, or in the middle of their recovery.
    constexpr int most_K = 120, T = 4, capacity = most_K + 40;
    const int least_K = is_raptor() ? r10::min_source_symbols : rq::min_source_symbols;
    const int id_limit = is_raptor() ? r10::symbol_id_limit : rq::symbol_id_limit;
    decoder receiver(way, most_K, T, capacity);
    int decoded = 0;
    for (int block = 0; block < 400; ++block) {
        const int K = least_K + random() % (most_K - least_K + 1);
        SCOPED_TRACE(testing::Message() << "block " << block << ", K = " << K);
        ASSERT_EQ(receiver.reset(), 0);
        ids received;
        // Between K - 3 and K + 31 IDs are drawn, so some blocks start too short. For the smallest
        // K of RaptorQ the count can be negative, and the block then starts with no symbols.
        for (int i = K - 3 + random() % 35; i > 0; --i) {
            const int pick = random() % 5;
            if (pick == 0 && !received.empty())
                received.push_back(received[random() % received.size()]);
            else if (pick == 1)
                received.push_back(id_limit - 1 - random() % 50);
            else if (pick == 2 && is_raptor())
                received.push_back(r10::placeholder_id);
            else
                received.push_back(random() % (pick == 3 ? id_limit : K + 100));
        }
        receiver.add_all(received);
        const int per_mille = 1 + random() % 1000;
        int result;
        while ((result = receiver.prepare_fully(K, per_mille)) == error::insufficient_symbols &&
               received.size() < capacity && random() % 4 != 0) {
            // `received` has to mirror the slots of the receiver, because the sender later writes
            // the symbols by this list.
            received.push_back(K + random() % 30000);
            ASSERT_EQ(receiver.add(received.back()), 0);
        }
        if (result == error::insufficient_symbols || random() % 10 == 0)
            continue;
        ASSERT_EQ(result, 0);
        sender(K, T).write(received, receiver.block());
        ASSERT_EQ(receiver.attach(), 0);
        const int slice = 1 + random() % 1000;
        // About one slice in fifty is the last one, which leaves the block in the middle of its
        // recovery.
        while ((result = receiver.recover(slice)) > 0 && random() % 50 != 0) {
        }
        if (result > 0)
            continue;
        ASSERT_EQ(result, 0);
        ASSERT_EQ(bytes(receiver.block(), receiver.block() + K * T), sample_source(K, T));
        ++decoded;
    }
    // Guards against a run in which nearly every block was abandoned and little was compared.
    EXPECT_GT(decoded, 40);
}

TEST_P(decoding, attaching_again_decodes_another_sub_block)
{
    constexpr int K = 60, T = 12;
    decoder receiver(way, K, T);
    receiver.add_all(lossy_ids(K, 9, surplus(), random));
    ASSERT_EQ(receiver.decode(K, sender(K, T)), sample_source(K, T));
    // In this mode a prepared state serves one recovery. Attaching again is still accepted; it is
    // `recover` that reports the error.
    if (is_raptor() && way.mode == r10::mode_one_schedule) {
        ASSERT_EQ(receiver.attach(), 0);
        EXPECT_EQ(receiver.recover(), error::internal);
        return;
    }
    const bytes other = sample_source(K * T, 1);
    EXPECT_EQ(receiver.decode(K, encoder(way.kind, K, T, other)), other);
}

TEST_P(decoding, the_symbol_size_may_be_given_after_preparing)
{
    constexpr int K = 60, T = 40;
    decoder receiver({way.kind, way.mode}, K, T);
    receiver.add_all(lossy_ids(K, 9, surplus(), random));
    const memory scratch(1 << 16);
    ASSERT_EQ(is_raptor() ? TuR10DecPrepare(receiver.state(), K, 1, 1000)
                          : TuRQDecPrepareWithScratch(receiver.state(), K, 1, scratch.data(), 1000),
              0);
    // The scratch memory is overwritten between preparing and decoding, so a state that still
    // relied on it would give wrong bytes.
    scratch.soil();
    EXPECT_EQ(receiver.decode(K, sender(K, T)), sample_source(K, T));
}

TEST_P(decoding, interleaved_states_stay_apart)
{
    constexpr int T = 10;
    const int K[] = {90, 1200};
    decoder receivers[] = {{way, K[0], T}, {way, K[1], T}};
    for (const int i : {0, 1}) {
        const ids received = lossy_ids(K[i], K[i] / 3, surplus(), random);
        receivers[i].add_all(received);
        sender(K[i], T).write(received, receivers[i].block());
    }
    // std::max evaluates both calls in each round, so the slices of the two states alternate. The
    // one that finishes first is called again and has to keep answering 0.
    while (std::max(receivers[0].prepare(K[0], 30), receivers[1].prepare(K[1], 30)) > 0) {
    }
    ASSERT_EQ(receivers[0].attach() | receivers[1].attach(), 0);
    while (std::max(receivers[0].recover(30), receivers[1].recover(30)) > 0) {
    }
    for (const int i : {0, 1})
        EXPECT_EQ(bytes(receivers[i].block(), receivers[i].block() + K[i] * T), sample_source(K[i], T));
}

TEST(raptor_decoding, placeholders_take_a_slot_and_count_for_nothing)
{
    constexpr int K = 30, T = 8;
    for (const int mode : {r10::mode_in_place, r10::mode_one_schedule, r10::mode_two_blocks}) {
        decoder receiver({code::raptor, mode}, K, T);
        ASSERT_EQ(receiver.add(r10::placeholder_id, 3), 0);
        // Three placeholders and the source symbols 3 to 29 fill K = 30 slots but bring 27
        // symbols, so the preparation must refuse. The 20 repair symbols added next make up for
        // the three.
        ASSERT_EQ(receiver.add(3, K - 3), 0);
        EXPECT_EQ(receiver.prepare(K), error::insufficient_symbols);
        ASSERT_EQ(receiver.add(K, 20), 0);
        EXPECT_EQ(receiver.decode(K, encoder(code::raptor, K, T, sample_source(K, T))), sample_source(K, T));
    }
}

} // namespace
} // namespace tu::test
