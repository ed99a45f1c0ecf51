#include "manager/roaming/ozu_manager_roaming_detection.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <gtest/gtest.h>

namespace ozu::test {
namespace {

TEST(roaming_detection, the_platform_flag_the_configured_list_and_wifi_decide)
{
    fake_params_manager params;
    params.setConfiguredPLMNList({{310, 410}, {1, 1}});
    const struct
    {
        const char* cell;
        bool platform_roams, wifi;
        roaming_state state, plmn_state;
    } cases[] = {
        {"26201", false, false, IN_NETWORK, IN_NETWORK},         {"", false, false, IN_NETWORK, IN_NETWORK},
        {"00101", true, false, IN_NETWORK, IN_NETWORK},          {"001001", true, true, IN_NETWORK, IN_NETWORK},
        {"310001", true, false, OUT_OF_NETWORK, OUT_OF_NETWORK}, {"0011", true, false, OUT_OF_NETWORK, OUT_OF_NETWORK},
        {"26201", true, true, IN_NETWORK, OUT_OF_NETWORK},       {"0011", true, true, IN_NETWORK, OUT_OF_NETWORK},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(&row - cases);
        roaming_state plmn_state = UNKNOWN_NETWORK_STATE;
        EXPECT_EQ(ozu_manager_roaming_detection().determineTheRoamingState(row.cell, row.platform_roams, row.wifi,
                                                                           plmn_state),
                  row.state);
        EXPECT_EQ(plmn_state, row.plmn_state);
    }
}

} // namespace
} // namespace ozu::test
