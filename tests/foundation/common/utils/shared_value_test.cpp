#include "foundation/common/utils/shared_value.h"
#include "tests/support/allocation/allocation_count.h"

#include <gtest/gtest.h>

#include <list>
#include <thread>
#include <utility>
#include <vector>

namespace ozu::test {
namespace {

using numbers = shared_value<std::list<int>>;

TEST(shared_value, a_copy_keeps_what_it_was_given_while_the_other_is_written)
{
    numbers written{std::list{1, 2}};
    const numbers copy = written;
    EXPECT_TRUE(copy.shares(written));
    written.write().push_back(3);
    EXPECT_EQ(copy.get(), (std::list{1, 2}));
    EXPECT_EQ(written.get(), (std::list{1, 2, 3}));

    // Written through the copy's side too: the first copy still has its own.
    numbers again = copy;
    again.write().clear();
    EXPECT_EQ(copy.get(), (std::list{1, 2}));

    // A value moved on takes its sharing with it.
    numbers moved = std::move(again);
    const numbers held = moved;
    moved.write().push_back(9);
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(moved.get(), std::list{9});
}

TEST(shared_value, an_assigned_value_is_shared_with_its_source_whatever_the_target_held)
{
    // Targets that hold values of their own, written in place until now.
    numbers source{std::list{1}};
    numbers copied{std::list{7}};
    copied.write().push_back(8);
    copied = source;
    copied.write().push_back(2);
    EXPECT_EQ(source.get(), std::list{1});
    source.write().push_back(3);
    EXPECT_EQ(copied.get(), (std::list{1, 2}));

    // A value moved in brings its sharing with a copy that still holds it.
    numbers moved{std::list{7}};
    moved.write().push_back(8);
    const numbers held = source;
    moved = std::move(source);
    moved.write().clear();
    EXPECT_EQ(held.get(), (std::list{1, 3}));
}

TEST(shared_value, copies_taken_on_several_threads_at_once_keep_their_own)
{
    const numbers source{std::list{1, 2}};
    std::vector<std::thread> threads;
    for (int n = 0; n < 3; ++n)
        threads.emplace_back([&source, n] {
            for (int round = 0; round < 200; ++round) {
                numbers copy = source;
                copy.write().push_back(n);
                EXPECT_EQ(copy.size(), 3u);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    numbers written = source;
    written.write().clear();
    EXPECT_EQ(source.get(), (std::list{1, 2}));
}

TEST(shared_value, a_value_that_was_never_shared_is_written_in_place)
{
    // As a reader fills a record entry by entry: each write costs the entry alone.
    numbers filled;
    filled.write().push_back(0);
    const std::size_t before = allocations();
    for (int n = 1; n <= 1000; ++n)
        filled.write().push_back(n);
    EXPECT_EQ(allocations() - before, 1000u);

    // Once shared, one write copies it, and those after it write the copy in place.
    const numbers copy = filled;
    const std::size_t shared = allocations();
    filled.write().push_back(1001);
    filled.write().push_back(1002);
    EXPECT_EQ(allocations() - shared, 1u + 1001u + 2u);
    EXPECT_EQ(copy.size(), 1001u);
    EXPECT_EQ(filled.size(), 1003u);
}

} // namespace
} // namespace ozu::test
