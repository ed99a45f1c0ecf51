#include "services/file_delivery/scheduler/node_reserve.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

namespace ozu::test {
namespace {

using table = std::map<int, std::vector<int>>;

TEST(node_reserve, refills_a_table_in_its_own_nodes_as_a_filling_of_an_empty_one_would)
{
    // Random fillings of a table refilled in place, against the same steps played into an empty table: what a
    // filling names holds what it was given since it was first named, what it erased is gone, whether it was held
    // before or put in by the filling, and what it never named goes at the release. An entry named again keeps its
    // node.
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        node_reserve<table> reserve;
        table held;
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(testing::Message() << "round " << round);
            std::map<int, const void*> nodes;
            for (const auto& [key, value] : held)
                nodes[key] = &value;
            table expected;
            reserve.refill(held);
            for (int step = 0, steps = static_cast<int>(random() % 40); step < steps; ++step) {
                const int key = static_cast<int>(random() % 24);
                if (random() % 4 == 0) {
                    const auto found = held.find(key);
                    // An entry not named yet in this filling may be erased too: what the last one left.
                    if (found != held.end()) {
                        reserve.erase(held, found);
                        expected.erase(key);
                        nodes[key] = nullptr;
                    }
                    continue;
                }
                const bool first = !expected.count(key);
                const auto entry = reserve.find_or_add(held, key);
                ASSERT_EQ(entry->first, key);
                if (first) {
                    EXPECT_TRUE(entry->second.empty()) << "a value named anew kept what the last filling gave it";
                    if (const auto node = nodes.find(key); node != nodes.end() && node->second) {
                        EXPECT_EQ(node->second, &entry->second) << "an entry named again left its node";
                    }
                }
                nodes[key] = nullptr; // erased or named now: its node is no longer the last filling's
                entry->second.push_back(step);
                expected[key].push_back(step);
            }
            if (random() % 5 != 0) {
                reserve.release();
                ASSERT_EQ(held, expected);
            } else {
                // A filling left unreleased ends where the next begins; one that names nothing leaves nothing.
                reserve.refill(held);
                ASSERT_EQ(held, expected);
                reserve.release();
                ASSERT_TRUE(held.empty());
            }
        }
        reserve.release();
    }
}

} // namespace
} // namespace ozu::test
