#include "tests/support/foundation/manual_clock.h"
#include "transport/flute_client/interface/fdc_drop_tally.h"

#include <gtest/gtest.h>

#include <sstream>

namespace fdc::flute {
namespace {

using namespace std::chrono_literals;
using ozu::test::manual_clock;

TEST(byte_budget, lets_a_piece_through_while_anything_is_left_and_pays_back_what_it_took_beyond)
{
    manual_clock clock;
    byte_budget budget(1000);
    EXPECT_TRUE(budget.take(600));
    EXPECT_TRUE(budget.take(3000)) << "400 were left: a piece larger than a second's worth passes too";
    EXPECT_FALSE(budget.take(1));
    clock.advance(2s);
    EXPECT_FALSE(budget.available()) << "2600 were owed";
    EXPECT_FALSE(budget.take(1));
    clock.advance(600ms + 1ms);
    EXPECT_TRUE(budget.available());
    EXPECT_TRUE(budget.available()) << "looking takes nothing";
    EXPECT_TRUE(budget.take(1));
    clock.advance(1h);
    EXPECT_TRUE(budget.take(1000));
    EXPECT_FALSE(budget.take(1)) << "a second's worth is the most that an idle hour saves";
}

TEST(byte_budget, pays_back_in_the_same_time_however_often_it_is_asked)
{
    manual_clock clock;
    byte_budget budget(1000);
    ASSERT_TRUE(budget.take(3600)); // 2,600 owed: paid back after 2.601 s
    const auto ask_every_1500us_for = [&](int steps) {
        for (int step = 0; step < steps; ++step) {
            clock.advance(1500us);
            budget.available();
        }
    };
    ask_every_1500us_for(1720); // 2.58 s
    EXPECT_FALSE(budget.available());
    ask_every_1500us_for(20); // 2.61 s
    EXPECT_TRUE(budget.available()) << "each look kept the half millisecond towards the next byte";
}

TEST(per_second_budget, lets_so_many_through_a_second_and_looking_counts_none)
{
    manual_clock clock;
    per_second_budget budget(2);
    EXPECT_TRUE(budget.available());
    EXPECT_TRUE(budget.take());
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
    EXPECT_EQ(note(), " (and 5 more such lines left out)");
    EXPECT_EQ(note(), "");
}

} // namespace
} // namespace fdc::flute
