#include "control/service_manager/sai_lists.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/thread_time.h"

#include <gtest/gtest.h>

namespace ozu {
namespace {

TEST(sai_lists, areas_are_compared_as_sets)
{
    const struct
    {
        SaiList first, second;
        bool differ;
    } cases[] = {
        {{5}, {}, true},
        {{}, {}, false},
        {{7, 7}, {7}, false},
        {{3, 1, 1}, {1, 3}, false},
        {{1, 2, 3}, {1, 2, 4}, true},
        {{3, 2, 1}, {1, 2, 4}, true},
    };
    for (const auto& each : cases)
        EXPECT_EQ(compareSAIGroups(each.first, each.second), each.differ) << each.first.size();
}

/// Two lists of `count` areas in descending order, compared with every line written.
double logged_comparison_of(unsigned count)
{
    SaiList descending;
    for (std::uint32_t sai = count; sai > 0; --sai)
        descending.push_back(sai);
    return test::least_thread_seconds(3, [&] { EXPECT_FALSE(compareSAIGroups(descending, descending)); });
}

/// The modem's lists need not ascend; each area of one is then looked up in the other at a logarithm.
TEST(sai_lists, a_logged_comparison_of_unordered_areas_grows_with_them_alone)
{
    const test::capturing_log log(log_tag::ozu_service_mgr, csw::logging::level::debug);
    EXPECT_EQ(test::first_growing_size({1024, 2048, 4096, 8192}, 0.002, logged_comparison_of, 2.5), "");
}

TEST(sai_lists, activation_sends_the_current_group_then_the_other_groups_then_the_services_own_areas)
{
    const struct
    {
        std::set<std::uint32_t> service;
        SaiList current;
        SaiGroups all;
        SaiList ordered;
    } cases[] = {
        {{7, 3, 9}, {}, {}, {3, 7, 9}},
        {{7, 3, 9}, {9, 5}, {{5, 3}, {1}}, {9, 3, 7}},
        {{}, {9, 5}, {{5, 3}, {1}, {9}}, {9, 5, 3, 1}},
        {{1, 2}, {2, 2}, {{1, 2}, {1}}, {2, 1}},
    };
    for (const auto& each : cases)
        EXPECT_EQ(orderSaisForActivation(each.service, each.current, each.all), each.ordered) << each.ordered.size();
}

/// A service of `count` areas, all of them in the current group and in one other: each is found placed at a
/// logarithm, not by a walk of those placed.
double ordering_of(unsigned count)
{
    std::set<std::uint32_t> service;
    SaiList current;
    for (std::uint32_t sai = 1; sai <= count; ++sai) {
        service.insert(sai);
        current.push_back(sai);
    }
    const SaiGroups all = {current};
    return test::least_thread_seconds(3, [&] { EXPECT_EQ(orderSaisForActivation(service, current, all), current); });
}

TEST(sai_lists, the_order_for_activation_grows_with_the_areas_alone)
{
    EXPECT_EQ(test::first_growing_size({4096, 8192, 16384}, 0.002, ordering_of, 2.5), "");
}

} // namespace
} // namespace ozu
