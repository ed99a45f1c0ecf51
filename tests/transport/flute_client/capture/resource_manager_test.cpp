/*
 * Checks when downloads are admitted: a request is granted, with a nonzero id, while the number of
 * downloads and the summed rates of their flows stay within the limits. A release takes the same
 * resources and the id that the request gave. The limits are static and outlive a manager, so the
 * fixture sets them again before each test.
 */
#include "tests/support/foundation/capturing_log.h"
#include "transport/flute_client/capture/resource_manager.h"

#include <gtest/gtest.h>

namespace fdc::ff {
namespace {

using common::resource_list;

class admission : public testing::Test
{
protected:
    admission()
    {
        resource_manager::set_max_downloads(2);
        resource_manager::set_max_data_rate(1000);
    }

    // The port tells flows apart, as the address is left empty. The null entry and the largest
    // 32-bit memory amount do not prevent a grant. The CPU entry must stay first, because a later
    // test replaces element 0.
    static resource_list download(std::uint16_t port, std::uint32_t rate)
    {
        return {std::make_shared<common::cpu_resource_description>(), nullptr,
                std::make_shared<common::memory_resource_description>(0xFFFFFFFF),
                std::make_shared<common::bandwidth_resource_description>(ipaddressport({}, port), rate)};
    }

    std::uint32_t request(const resource_list& resources)
    {
        // Neither 0 nor an id expected here, so a refusal that left it unchanged would fail the
        // check below.
        std::uint32_t id = 77;
        const bool granted = manager.request(resources, id);
        EXPECT_EQ(granted, id != 0);
        return id;
    }

    ozu::test::capturing_log log{ozu::log_tag::fdc_ff};
    resource_manager manager;
};

TEST_F(admission, limits_the_number_of_downloads)
{
    EXPECT_EQ(request(download(1, 1)), 1u);
    EXPECT_EQ(request(download(2, 1)), 2u);
    // The rates would just fit, 1 + 1 + 998 = 1000, so the count alone refuses this one.
    EXPECT_EQ(request(download(3, 998)), 0u);
    EXPECT_TRUE(log.contains("exceeds number of downloads limit: 2"));
    // An empty request takes no download slot and is granted at the limit, yet it uses up id 3.
    EXPECT_EQ(request({}), 3u);

    // Releasing a refused request, with id 0, must free no slot.
    manager.release(download(3, 998), 0);
    EXPECT_EQ(request(download(3, 998)), 0u);
    manager.release(download(1, 1), 1);
    EXPECT_EQ(request(download(4, 999)), 4u) << "the refusals took nothing";
}

TEST_F(admission, tells_each_download_once_that_it_is_refused_while_it_waits)
{
    const std::uint32_t held = request(download(1, 1));
    ASSERT_TRUE(held);
    const auto asked_again = [](resource_list resources) {
        resources[0] = std::make_shared<common::cpu_resource_description>(true);
        return resources;
    };
    struct refusal
    {
        std::uint32_t max_downloads;
        resource_list waiting;
        const char* line;
    };
    // With one download of rate 1 held, the first case meets a count limit of 1; the second has
    // room in the count but needs 1 + 1000 of 1000.
    for (const refusal& each : {refusal{1, download(2, 1), "exceeds number of downloads limit"},
                                refusal{20, download(3, 1000), "exceeds bandwidth limit"}}) {
        resource_manager::set_max_downloads(each.max_downloads);
        EXPECT_FALSE(request(each.waiting));
        for (int ask = 0; ask < 4; ++ask)
            EXPECT_FALSE(request(asked_again(each.waiting)));
        EXPECT_EQ(log.count(each.line), 1u);
        EXPECT_FALSE(request(each.waiting)) << "one that did not wait, or waits anew, is told again";
        EXPECT_EQ(log.count(each.line), 2u);
    }
    manager.release(download(1, 1), held);
    EXPECT_TRUE(request(asked_again(download(2, 1)))) << "one that waited is granted as any other";
}

TEST_F(admission, counts_a_flow_once_and_until_its_last_object_ends)
{
    resource_manager::set_max_downloads(20);
    // The flow keeps its first rate of 700 whatever the second object asks, so 301 more is refused
    // until both have ended.
    for (const std::uint32_t second_rate : {700, 100, 0}) {
        const std::uint32_t first = request(download(1, 700));
        const std::uint32_t second = request(download(1, second_rate));
        ASSERT_TRUE(first && second);
        // Added to 700 in 32 bits this would wrap to 444 and seem to fit.
        EXPECT_FALSE(request(download(2, 0xFFFFFF00)));

        manager.release(download(1, 700), first);
        EXPECT_FALSE(request(download(2, 301)));
        manager.release(download(1, second_rate), second);
        const std::uint32_t whole = request(download(2, 1000));
        EXPECT_TRUE(whole);
        manager.release(download(2, 1000), whole);
    }
    EXPECT_TRUE(log.contains("exceeds bandwidth limit"));
    EXPECT_FALSE(log.contains("unknown flow"));
    manager.release(download(9, 1), 1);
    EXPECT_TRUE(log.contains("release: unknown flow being released: 0.0.0.0:9"));
}

TEST_F(admission, refuses_an_unknown_kind)
{
    struct battery : common::resource_description_interface
    {
        std::uint32_t type() const override { return 3; }
    };
    resource_list resources = download(1, 1);
    // Added after entries that would be granted alone, so one unknown kind refuses the whole
    // request.
    resources.push_back(std::make_shared<battery>());
    EXPECT_FALSE(request(resources));
    EXPECT_TRUE(log.contains("unknown resource requested: 3"));
}

} // namespace
} // namespace fdc::ff
