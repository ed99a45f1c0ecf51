// The record of the files told to an app that await its answer: a request's end beside many awaited notices.

#include "services/file_delivery/manager/told_files.h"
#include "tests/support/foundation/thread_time.h"

#include <gtest/gtest.h>

#include <string>

namespace ozu {
namespace {

using test::compared_costs;
using test::costs_within;
using test::thread_processor_seconds;

element_info element_of(std::uint32_t handle)
{
    element_info element;
    element._handle = handle;
    element._final_uri = "final/" + std::to_string(handle);
    return element;
}

// A stopped request's notices await no answer, and the others' still do.
TEST(told_files, a_request_that_goes_takes_its_own_notices_alone)
{
    told_files told;
    told.told(7, "a.txt", element_of(1), 1);
    told.told(7, "b.txt", element_of(2), 2);
    told.told(7, "c.txt", element_of(3), 2);
    told.told(7, "b.txt", element_of(4), 3);
    told.request_gone(2);
    told.request_gone(9);
    EXPECT_EQ(told.forget("a.txt", 7), std::vector<std::uint32_t>{1});
    EXPECT_EQ(told.forget("b.txt", 7), std::vector<std::uint32_t>{4});
    EXPECT_TRUE(told.forget("c.txt", 7).empty());
    told.told(7, "d.txt", element_of(5), 4);
    told.let_go(7, "d.txt", 5, {});
    told.told(7, "d.txt", element_of(6), 5);
    told.request_gone(4);
    EXPECT_EQ(told.forget("d.txt", 7), std::vector<std::uint32_t>{6}) << "a notice told again for another request";
}

// A deleted link forgets its element's mark and wait, but a notice told in a lent pair still awaits the answer that
// gives the pair back; the other elements of the URI are untouched.
TEST(told_files, a_deleted_link_forgets_its_element_alone_and_keeps_a_lent_pairs_wait)
{
    told_files told;
    element_info stored = element_of(1);
    stored._final_uri.clear();
    told.told(7, "a.txt", stored, 1);
    told.told(7, "b.txt", element_of(2), 2);
    told.told(8, "a.txt", element_of(3));
    told.link_deleted(7, "a.txt", 1);
    told.link_deleted(7, "b.txt", 2);
    EXPECT_FALSE(told.marked("a.txt", stored));
    EXPECT_TRUE(told.marked("a.txt", element_of(3))) << "another service's element of the URI";
    EXPECT_TRUE(told.marked("b.txt", element_of(2))) << "told in a lent pair";
    EXPECT_EQ(told.size(), 2U);
    told.request_gone(1);
    EXPECT_EQ(told.forget("b.txt", 7), std::vector<std::uint32_t>{2}) << "the answer still gives the pair back";
    EXPECT_EQ(told.forget("a.txt", 8), std::vector<std::uint32_t>{3});
}

// A notice of request 1 that stops awaiting its answer, in each way, leaves no trace in that request: the same element
// told again for request 2 still awaits its answer after request 1 has gone.
TEST(told_files, a_notice_no_longer_awaited_leaves_its_request_however_it_went)
{
    const struct
    {
        const char* way;
        void (*leave)(told_files& told);
        std::vector<std::uint32_t> awaited;
    } ways[] = {
        {"its pair went back by itself", [](told_files& told) { told.let_go(7, "a.txt", 5, {}); }, {5}},
        {"its answer came", [](told_files& told) { told.forget("a.txt", 7); }, {5}},
        {"told again for request 2", [](told_files&) {}, {5}},
        {"told again for no request", [](told_files& told) { told.told(7, "a.txt", element_of(5)); }, {5}},
        {"a newer element took its pair",
         [](told_files& told) {
             element_info newer = element_of(6);
             newer._final_uri = "final/5";
             told.told(7, "a.txt", newer, 3);
         },
         {5, 6}},
    };
    for (const auto& way : ways) {
        told_files told;
        told.told(7, "a.txt", element_of(5), 1);
        way.leave(told);
        told.told(7, "a.txt", element_of(5), 2);
        told.request_gone(1);
        EXPECT_EQ(told.forget("a.txt", 7), way.awaited) << way.way;
    }
}

// The end of a request costs its own notices, not those that other requests of the app keep awaiting (a retained
// app that never answers keeps thousands).
TEST(told_files, a_request_that_goes_costs_the_same_beside_thousands_awaited)
{
    const auto round = [](std::uint32_t awaited) {
        told_files told;
        for (std::uint32_t file = 0; file < awaited; ++file)
            told.told(7, "kept/" + std::to_string(file), element_of(file + 1), 1);
        for (std::uint32_t request = 2; request < 34; ++request)
            told.told(7, "gone/" + std::to_string(request), element_of(awaited + request), request);
        const double begin = thread_processor_seconds();
        for (std::uint32_t request = 2; request < 34; ++request)
            told.request_gone(request);
        return thread_processor_seconds() - begin;
    };
    const compared_costs costs = costs_within(
        3, 0.0002, [&] { return round(64); }, [&] { return round(16'384); });
    EXPECT_TRUE(costs.within) << costs << ", 32 requests' ends beside 16,384 and 64 awaited notices";
}

// Element 9 is stored and was read late, in a table that made its handle higher than this life's element 3, which is
// newer. Told into the same final file in either order, only the older by age stops being awaited.
TEST(told_files, an_older_element_is_older_by_its_age_not_its_handle)
{
    const struct
    {
        const char* order;
        std::uint32_t first;
        std::uint32_t then;
        std::vector<std::uint32_t> awaited;
    } orders[] = {
        {"the stored older element told after the newer", 3, 9, {3, 9}},
        {"the newer element told after the stored older", 9, 3, {3}},
    };
    for (const auto& order : orders) {
        told_files told;
        told.order_by([](std::uint32_t handle) { return handle == 9 ? 1 : 5; });
        for (const std::uint32_t handle : {order.first, order.then}) {
            element_info element = element_of(handle);
            element._final_uri = "final/x";
            told.told(7, "a.txt", element, 1);
        }
        EXPECT_EQ(told.forget("a.txt", 7), order.awaited) << order.order;
    }
}

} // namespace
} // namespace ozu
