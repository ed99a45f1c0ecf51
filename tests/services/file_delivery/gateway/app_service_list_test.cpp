#include "services/file_delivery/gateway/app_service_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ozu::test {
namespace {

service_info service(std::int32_t id, const std::string& path)
{
    return {id, {{path, {}}}};
}

/// The first path of the first service of `id`, or "none".
std::string found(const app_service_list& list, std::int32_t id)
{
    const auto at = list.find(id);
    return at == list.end() ? "none" : at->paths.front().first;
}

/// The first path of each service of `id`, in the order visited.
std::vector<std::string> each(app_service_list& list, std::int32_t id)
{
    std::vector<std::string> paths;
    list.each_of(id, [&](service_info& info) { paths.push_back(info.paths.front().first); });
    return paths;
}

TEST(app_service_list_test, finds_the_first_service_of_an_id_and_visits_each_of_it_in_order_after_each_change)
{
    // A stored table may hold two services of one id: the first added answers, and both are visited in that order.
    app_service_list list;
    list.push_back(service(7, "a"));
    list.push_back(service(8, "b"));
    list.push_back(service(7, "c"));
    EXPECT_EQ(found(list, 7), "a");
    EXPECT_EQ(found(list, 9), "none");
    EXPECT_EQ(each(list, 7), (std::vector<std::string>{"a", "c"}));

    // A service moved out before it is erased, as a stop does to note it, still leaves the index.
    const service_info removed = std::move(list.front());
    list.erase(list.begin());
    EXPECT_EQ(found(list, 7), "c");
    EXPECT_EQ(removed.paths.front().first, "a");
    list.push_back(service(7, "d"));
    EXPECT_EQ(each(list, 7), (std::vector<std::string>{"c", "d"}));
    EXPECT_EQ(list.remove_if([](const service_info& info) { return info.paths.front().first == "c"; }), 1U);
    EXPECT_EQ(found(list, 7), "d");

    // A service renumbered in place and erased before it is told leaves the index all the same; one kept is found
    // under its new id once told.
    list.back().service_id = 9;
    list.erase(std::prev(list.end()));
    EXPECT_EQ(found(list, 7), "none");
    list.front().service_id = 10;
    list.ids_changed();
    EXPECT_EQ(found(list, 10), "b");
    EXPECT_EQ(found(list, 8), "none");
    EXPECT_EQ(found(list, 9), "none");
}

/// Each service as its id and its paths, in list order.
std::vector<std::pair<std::int32_t, std::vector<std::string>>> layout(const app_service_list& list)
{
    std::vector<std::pair<std::int32_t, std::vector<std::string>>> services;
    for (const auto& info : list) {
        services.emplace_back(info.service_id, std::vector<std::string>{});
        for (const auto& [path, params] : info.paths)
            services.back().second.push_back(path);
    }
    return services;
}

TEST(app_service_list_test, keeps_one_service_an_id_when_services_are_merged_or_renumbered_onto_one)
{
    using expected = std::vector<std::pair<std::int32_t, std::vector<std::string>>>;
    app_service_list list;
    list.push_back(service(7, "a"));
    list.push_back(service(8, "b"));
    list.merge({7, {{"c", {}}, {"a", {}}, {"d", {}}}});
    list.merge(service(9, "e"));
    EXPECT_EQ(layout(list), (expected{{7, {"a", "c", "d"}}, {8, {"b"}}, {9, {"e"}}}));

    list.find(9)->service_id = 7;
    list.front().service_id = 8;
    list.ids_changed();
    list.merge_same_ids();
    EXPECT_EQ(layout(list), (expected{{8, {"a", "c", "d", "b"}}, {7, {"e"}}})) << "the first of an id keeps its place";
    EXPECT_EQ(each(list, 8), std::vector<std::string>{"a"});
    EXPECT_EQ(found(list, 7), "e");
}

TEST(app_service_list_test, a_copy_and_a_move_find_their_own_services)
{
    app_service_list list;
    list.push_back(service(7, "a"));
    list.push_back(service(8, "b"));
    app_service_list copy = list;
    copy.erase(copy.begin());
    list.find(8)->paths.front().first = "changed";
    EXPECT_EQ(found(copy, 7), "none");
    EXPECT_EQ(found(copy, 8), "b") << "the copy's own service, not the source's";
    EXPECT_EQ(&*copy.find(8), &copy.front());

    app_service_list moved = std::move(list);
    EXPECT_EQ(found(moved, 8), "changed");
    EXPECT_EQ(&*moved.find(7), &moved.front());
    copy = std::move(moved);
    EXPECT_EQ(found(copy, 7), "a");
    copy = app_service_list();
    EXPECT_EQ(found(copy, 7), "none");
    EXPECT_TRUE(copy.empty());
}

} // namespace
} // namespace ozu::test
