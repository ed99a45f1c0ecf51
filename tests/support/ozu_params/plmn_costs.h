#pragma once

#include "tests/support/foundation/thread_time.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace ozu::test {

/// Expects `seconds_of` what `lists_of` makes of 32,000 PLMNs to be less than nine times its seconds of what it makes
/// of 8,000. A parameter file may name any number of PLMNs: a cost in proportion to the list is some four times as
/// much, one that checks each PLMN against the others sixteen times. Both are timed in this process, so the
/// machine's speed cancels out of the ratio.
template <typename Lists, typename Seconds>
void expect_a_cost_in_proportion_to_the_plmns(Lists&& lists_of, Seconds&& seconds_of)
{
    const auto shorter = lists_of(std::size_t{8'000});
    const auto longer = lists_of(std::size_t{32'000});
    const compared_costs costs = costs_within(
        9, 0, [&] { return seconds_of(shorter); }, [&] { return seconds_of(longer); });
    EXPECT_TRUE(costs.within) << costs;
}

} // namespace ozu::test
