// The files that path rides left to the downloads they ride on: the cost of a file left and of its notice at the bound.

#include "services/file_delivery/manager/left_unheard_files.h"
#include "tests/support/foundation/thread_time.h"

#include <gtest/gtest.h>

#include <string>

namespace ozu {
namespace {

using test::compared_costs;
using test::costs_within;
using test::thread_processor_seconds;

// A file left past the bound drops the oldest by an index of their ages, and a notice finds its own file: beside a
// service's whole schedule of files left, both cost what they cost beside a few.
TEST(left_unheard_files, a_file_left_and_its_notice_cost_the_same_at_the_bound_as_beside_a_few)
{
    const auto round = [](std::size_t held) {
        left_unheard_files left;
        for (std::size_t file = 0; file < held; ++file)
            left.left(7, "held/" + std::to_string(file), "news");
        const double begin = thread_processor_seconds();
        for (std::size_t file = 0; file < 256; ++file) {
            left.left(7, "burst/" + std::to_string(file), "news");
            left.take(7, "burst/" + std::to_string(file / 2), "news");
        }
        return thread_processor_seconds() - begin;
    };
    const compared_costs costs = costs_within(
        3, 0.0005, [&] { return round(64); }, [&] { return round(left_unheard_files::bound); });
    EXPECT_TRUE(costs.within) << costs << ", 256 files left and told beside " << left_unheard_files::bound
                              << " and 64 held";
}

// Each service is bounded apart, and the oldest goes first; a file left again counts as left then.
TEST(left_unheard_files, the_oldest_of_a_service_goes_past_its_bound)
{
    left_unheard_files left;
    left.left(8, "other", "news");
    EXPECT_FALSE(left.left(7, "first", "news"));
    EXPECT_FALSE(left.left(7, "second", "news"));
    EXPECT_FALSE(left.left(7, "first", "news")) << "left again";
    for (std::size_t file = 2; file < left_unheard_files::bound; ++file)
        EXPECT_FALSE(left.left(7, std::to_string(file), "news"));
    const auto dropped = left.left(7, "last", "news");
    ASSERT_TRUE(dropped);
    EXPECT_EQ(*dropped, (std::pair<std::string, std::string>("second", "news")));
    EXPECT_TRUE(left.take(8, "other", "news")) << "another service's file stays";
    EXPECT_TRUE(left.take(7, "first", "news"));
    EXPECT_FALSE(left.take(7, "first", "news")) << "told once";
    left.forget_path(7, "news");
    EXPECT_EQ(left.size(), 0U);
}

} // namespace
} // namespace ozu
