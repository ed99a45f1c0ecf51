#include "services/file_delivery/gateway/request_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ozu::test {
namespace {

path_entry request(const std::string& path, std::optional<std::uint64_t> handle)
{
    path_entry entry{path, {}};
    entry.second.has_handle = handle.has_value();
    entry.second.handle = handle.value_or(0);
    return entry;
}

std::string path_of(const path_entry* entry)
{
    return entry ? entry->first : "none";
}

TEST(request_list_test, finds_the_first_of_a_path_the_first_of_a_prefix_and_the_last_of_a_handle_after_each_change)
{
    request_list list;
    list.push_back(request("news/b", 4));
    list.emplace_back("news/a", path_params_type{});
    list.push_back(request("news/a", 4));
    list.push_back(request("sport", std::nullopt));
    EXPECT_EQ(list.first_of("news/a"), &*std::next(list.begin()));
    EXPECT_EQ(path_of(list.first_beginning_with("news")), "news/b") << "the first made, not the first by name";
    EXPECT_EQ(list.last_with_handle(4), &*std::next(list.begin(), 2));
    EXPECT_EQ(path_of(list.last_with_handle(7)), "none");

    // A handle set in place is found once told, and no longer under the one it had.
    auto sport = std::prev(list.end());
    sport->second.has_handle = true;
    sport->second.handle = 7;
    list.handle_changed(sport);
    EXPECT_EQ(path_of(list.last_with_handle(7)), "sport");
    std::next(list.begin(), 2)->second.handle = 9;
    EXPECT_EQ(path_of(list.last_with_handle(4)), "news/b") << "a handle changed untold is passed over";

    // A copy finds its own entries; what it or the source erase leaves the other as it was.
    request_list copy = list;
    copy.erase(copy.begin());
    list.pop_back();
    EXPECT_EQ(path_of(copy.first_beginning_with("news")), "news/a");
    EXPECT_EQ(copy.first_of("sport"), &copy.back());
    EXPECT_EQ(path_of(list.first_of("sport")), "none");
    EXPECT_EQ(list.last_with_handle(4), &list.front());

    request_list moved = std::move(copy);
    EXPECT_EQ(moved.first_of("sport"), &moved.back());
    moved.clear();
    EXPECT_EQ(path_of(moved.first_beginning_with("")), "none");
}

TEST(request_list_test, finds_each_request_of_a_path_to_change_it_and_erases_one_whose_contents_were_moved_out)
{
    request_list list;
    list.push_back(request("news", 1));
    list.push_back(request("sport", 2));
    list.push_back(request("news", 3));
    ASSERT_EQ(list.find("news"), list.begin());
    EXPECT_EQ(list.find("weather"), list.end());
    const auto news = list.all_of("news");
    ASSERT_EQ(news.size(), 2U);
    EXPECT_EQ(news.back()->second.handle, 3U) << "in the order made";

    // A stop moves the request out before erasing it, to note it: its path's index goes with it all the same.
    const auto sport = list.find("sport");
    const path_entry removed = std::move(*sport);
    list.erase(sport);
    EXPECT_EQ(list.find("sport"), list.end());
    EXPECT_EQ(path_of(list.last_with_handle(2)), "none");
    list.push_back(request("sport", 4));
    EXPECT_EQ(list.first_of("sport"), &list.back());
    EXPECT_EQ(removed.first, "sport");
}

} // namespace
} // namespace ozu::test
