/*
 * Checks the budgets that limit how much passes per second: one that may be overdrawn and then
 * pays back its debt, one that counts takes, and one for log lines that also reports how many were
 * left out. Time moves only when a test advances the manual clock, so the expected counts are
 * exact arithmetic rather than measurements. In each kind a refused take costs nothing later.
 */
#include "tests/support/foundation/manual_clock.h"
#include "transport/flute_client/interface/fdc_drop_tally.h"

#include <gtest/gtest.h>

#include <sstream>

namespace fdc::flute {
namespace {

using namespace std::chrono_literals;
using ozu::test::manual_clock;

TEST(rate_budget, lets_a_piece_through_while_anything_is_left_and_pays_back_what_it_took_beyond)
{
    manual_clock clock;
    rate_budget budget(1000);
    EXPECT_TRUE(budget.take(600));
    EXPECT_TRUE(budget.take(3000)) << "400 were left: a piece larger than a second's worth passes too";
    EXPECT_FALSE(budget.take(1));
    clock.advance(2s);
    EXPECT_FALSE(budget.available()) << "2600 were owed";
    EXPECT_FALSE(budget.take(1));
    // After 2 s, 600 are still owed: 600 ms clear the debt exactly, and the extra millisecond
    // earns the one that the take below uses.
    clock.advance(600ms + 1ms);
    EXPECT_TRUE(budget.available());
    EXPECT_TRUE(budget.available()) << "looking takes nothing";
    EXPECT_TRUE(budget.take(1));
    clock.advance(1h);
    EXPECT_TRUE(budget.take(1000));
    EXPECT_FALSE(budget.take(1)) << "a second's worth is the most that an idle hour saves";
}

TEST(rate_budget, pays_back_in_the_same_time_however_often_it_is_asked)
{
    manual_clock clock;
    rate_budget budget(1000);
    ASSERT_TRUE(budget.take(3600)); // 2,600 owed: paid back after 2.601 s
    const auto ask_every_1500us_for = [&](int steps) {
        for (int step = 0; step < steps; ++step) {
            clock.advance(1500us);
            budget.available();
        }
    };
    // Each 1.5 ms step earns 1.5 bytes. If a look rounded down and dropped the rest, 1,740 steps
    // would pay back 1,740 bytes instead of 2,610, and part of the 2,600 owed would remain.
    ask_every_1500us_for(1720); // 2.58 s
    EXPECT_FALSE(budget.available());
    ask_every_1500us_for(20); // 2.61 s
    EXPECT_TRUE(budget.available()) << "each look kept the half millisecond towards the next byte";
}

TEST(rate_budget, holds_a_flood_to_its_rate_with_no_more_than_what_is_in_hand_besides)
{
    manual_clock clock;
    rate_budget budget(64, 32);
    int passed = 0;
    for (int ms = 0; ms < 5000; ++ms, clock.advance(1ms))
        passed += budget.take() ? 1 : 0;
    // One piece is earned every 15.625 ms, which makes 320 in 5 s; the 32 that may be in hand at
    // the start can come on top.
    EXPECT_GE(passed, 5 * 64);
    EXPECT_LE(passed, 5 * 64 + 32);

    ASSERT_TRUE(budget.take(1000)); // far more than is in hand: paid back first
    clock.advance(1h);
    passed = 0;
    while (budget.take())
        ++passed;
    EXPECT_EQ(passed, 32) << "an idle hour after a large piece saves what is in hand and no more";
}

TEST(rate_budget, charged_by_when_pieces_came_lets_late_ones_through_and_gains_nothing_from_their_order)
{
    manual_clock clock;
    rate_budget budget(64, 32);
    const csw::base::time_spec start = clock.now();
    const auto came = [&](int piece) {
        return start + csw::base::time_spec::from(piece * (std::chrono::nanoseconds(1s) / 64));
    };
    // Charged by the clock, this hour would save only 32, and the 33rd piece would be refused.
    // Charged by its own time, each piece uses the one earned in the 15.625 ms since the piece
    // before it.
    clock.advance(1h);
    for (int piece = 0; piece < 64 * 10; ++piece)
        ASSERT_TRUE(budget.take(1, came(piece))) << piece << ": ten seconds at the rate, all taken an hour late";

    // Pieces of other sources, taken out of their order: those that came before the last one charged gain nothing.
    int passed = 0;
    for (int piece = 0; piece < 64 * 10; ++piece)
        passed += budget.take(1, came(piece)) ? 1 : 0;
    EXPECT_LE(passed, 32);
}

TEST(per_second_budget, lets_so_many_through_a_second_and_looking_counts_none)
{
    manual_clock clock;
    per_second_budget budget(2);
    EXPECT_TRUE(budget.available());
    EXPECT_TRUE(budget.take());
    // Were looks counted as takes, the second take below would already be refused.
    EXPECT_TRUE(budget.available());
    EXPECT_TRUE(budget.take());
    EXPECT_FALSE(budget.available());
    EXPECT_FALSE(budget.take());
    clock.advance(1s);
    EXPECT_TRUE(budget.available());
}

TEST(line_budget, lets_a_few_lines_through_a_second_and_the_next_one_counts_the_rest)
{
    manual_clock clock;
    line_budget budget(2);
    const auto note = [&] {
        // An empty optional means that the line must not be written. A line that may be written
        // with nothing left out before it prints as empty text, so "none" keeps the two apart.
        const std::optional<left_out> taken = budget.take();
        if (!taken)
            return std::string("none");
        std::ostringstream out;
        out << *taken;
        return out.str();
    };
    EXPECT_EQ(note(), "");
    EXPECT_EQ(note(), "");
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(note(), "none");
    clock.advance(1s);
    // Reporting the 5 refused lines also resets their count, so the next line carries no suffix.
    EXPECT_EQ(note(), " (and 5 more such lines left out)");
    EXPECT_EQ(note(), "");
}

} // namespace
} // namespace fdc::flute
