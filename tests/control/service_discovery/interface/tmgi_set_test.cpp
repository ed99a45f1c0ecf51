/*
 * Checks that tmgi_set behaves as a sorted set without repeats. The first test goes through single
 * operations with values picked by hand, the second compares range construction and range
 * insertion with std::set on generated lists.
 */
#include "control/service_discovery/interface/tmgi_set.h"

#include <gmock/gmock.h>

#include <random>

namespace ozu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(tmgi_set, holds_each_tmgi_once_in_ascending_order_however_they_come)
{
    tmgi_set tmgis{9, 3, 9, 5};
    EXPECT_THAT(tmgis, ElementsAre(3, 5, 9));
    // 4 belongs between 3 and 5, so this insertion goes into the middle, while the 10 below goes
    // to the end.
    const auto [at, added] = tmgis.insert(4);
    EXPECT_TRUE(added);
    EXPECT_EQ(at, tmgis.find(4));
    EXPECT_FALSE(tmgis.insert(9).second);
    EXPECT_TRUE(tmgis.insert(10).second);
    EXPECT_EQ(tmgis.count(4), 1u);
    EXPECT_EQ(tmgis.count(6), 0u);
    EXPECT_EQ(tmgis.find(6), tmgis.end());
    EXPECT_EQ(tmgis.erase(3), 1u);
    EXPECT_EQ(tmgis.erase(3), 0u);
    EXPECT_THAT(tmgis, ElementsAre(4, 5, 9, 10));
    EXPECT_EQ(tmgis, (std::set<std::uint64_t>{4, 5, 9, 10}));
    EXPECT_NE(tmgis, (std::set<std::uint64_t>{4, 5, 9}));
    EXPECT_EQ(tmgi_set(std::set<std::uint64_t>{2, 1}), (tmgi_set{1, 2}));
    tmgis.clear();
    EXPECT_TRUE(tmgis.empty());
}

TEST(tmgi_set, a_list_in_any_order_goes_in_as_a_standard_set_would_take_it)
{
    // The fixed seed gives the same lists on every run, so a failing round can be repeated by its
    // number.
    std::mt19937_64 random(38);
    for (int round = 0; round < 50; ++round) {
        std::vector<std::uint64_t> held(random() % 40);
        std::vector<std::uint64_t> added(random() % 40);
        for (auto* list : {&held, &added}) {
            // Up to 39 values are drawn from just 60, which makes repeats likely within a list and
            // between the two; a list may also be empty.
            for (std::uint64_t& tmgi : *list)
                tmgi = random() % 60;
            if (round % 3 == 0)
                std::sort(list->begin(), list->end()); // the quick path, which must still drop repeats
        }
        tmgi_set tmgis(held.begin(), held.end());
        std::set<std::uint64_t> expected(held.begin(), held.end());
        tmgis.insert(added.begin(), added.end());
        expected.insert(added.begin(), added.end());
        // Compares order as well as content, since the standard set is walked in ascending order.
        EXPECT_THAT(tmgis, ElementsAreArray(expected)) << "round " << round;
    }
}

} // namespace
} // namespace ozu::test
