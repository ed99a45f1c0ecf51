/*
 * Feeds network states to a running middleware and checks, after each, whether the client it hands
 * out is its own HTTP client manager.
 */
#include "control/platform_services/http_client_manager.h"
#include "tests/support/system/middleware.h"

#include <gtest/gtest.h>

namespace ozu::test {
namespace {

TEST(roaming, reaches_the_choice_of_http_client_through_the_service_manager)
{
    middleware ozu;
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    const auto unicast_allowed_in = [&](const std::string& cell, bool roaming) {
        ozu.manager().networkStateUpdate(cell, roaming, false, true);
        ozu.settle();
        return ozu.manager().getHttpClient() == ozu.manager().getHttpClientManager();
    };

    EXPECT_TRUE(unicast_allowed_in("00101", false));
    EXPECT_FALSE(unicast_allowed_in("310410", true));
    // Repeats the first state, so that a refusal outlasting the roaming one is caught.
    EXPECT_TRUE(unicast_allowed_in("00101", false));
}

} // namespace
} // namespace ozu::test
