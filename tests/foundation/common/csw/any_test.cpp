/*
 * Checks that `any_cast` yields a value to its exact type alone, and leaves the target untouched
 * on a mismatch or an empty `any`.
 */
#include "foundation/common/csw/any.h"

#include <gtest/gtest.h>

namespace {

TEST(any, gives_its_value_to_exactly_its_type)
{
    int32_t same = 0;
    uint32_t similar = 9;
    EXPECT_TRUE(csw::base::any_cast(int32_t{-5}, same));
    EXPECT_FALSE(csw::base::any_cast(int32_t{5}, similar));
    EXPECT_FALSE(csw::base::any_cast({}, same));
    EXPECT_EQ(same, -5);
    EXPECT_EQ(similar, 9U);
}

} // namespace
