/*
 * Calls the roaming detection directly and checks its two results: the returned state, in which
 * Wi-Fi counts, and the state written to the last argument, in which it does not. The configured
 * list comes from a fake parameters manager that has to exist during the call, and the log test
 * also makes the call without one.
 */
#include "manager/roaming/ozu_manager_roaming_detection.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <gtest/gtest.h>

namespace ozu::test {
namespace {

TEST(roaming_detection, the_platform_flag_the_configured_list_and_wifi_decide)
{
    fake_params_manager params;
    params.setConfiguredPLMNList({{310, 410}, {1, 1}});
    // Without the platform flag the list does not matter: "26201" is in no entry and still
    // IN_NETWORK. With the flag, "00101" and "001001" both match {1, 1}. "310001" matches nothing,
    // although 310 and 1 each occur in some entry, because both parts must match the same one.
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
        // Starts as unknown, so a call that leaves it unwritten fails the check below.
        roaming_state plmn_state = UNKNOWN_NETWORK_STATE;
        EXPECT_EQ(ozu_manager_roaming_detection().determineTheRoamingState(row.cell, row.platform_roams, row.wifi,
                                                                           plmn_state),
                  row.state);
        EXPECT_EQ(plmn_state, row.plmn_state);
    }
}

// The look-up of the cell in the configured list is logged as it goes, and a missing parameters manager, an empty list,
// once at ERROR.
TEST(roaming_detection, the_look_up_of_the_cell_is_logged)
{
    roaming_state plmn_state = UNKNOWN_NETWORK_STATE;
    {
        fake_params_manager params;
        params.setConfiguredPLMNList({{310, 410}, {1, 1}});
        const capturing_log log(log_tag::ozu_mgr, csw::logging::level::debug);
        EXPECT_EQ(ozu_manager_roaming_detection().determineTheRoamingState("00101", true, false, plmn_state),
                  IN_NETWORK);
        for (const char* line :
             {"[DEBUG] getConfiguredPLMNList() invoked ", "[DEBUG] isGivenPLMNPresentInGivenPLMNList() invoked ",
              "[DEBUG] isGivenPLMNPresentInGivenPLMNList() Given PLMN is found in the Given PLMN list"})
            EXPECT_EQ(log.count(line), 1u) << line;
        EXPECT_EQ(log.count("[ERROR]"), 0u);
    }
    // The fake parameters manager went with the block above. The same cell that was at home there
    // now counts as foreign, because no list can be read.
    const capturing_log log(log_tag::ozu_mgr, csw::logging::level::debug);
    EXPECT_EQ(ozu_manager_roaming_detection().determineTheRoamingState("00101", true, false, plmn_state),
              OUT_OF_NETWORK);
    EXPECT_EQ(log.count("[ERROR] [NIL_POINTER] getConfiguredPLMNList() myParamsManagerInstance is nil"), 1u);
    EXPECT_EQ(log.count("Given PLMN is found"), 0u);
}

} // namespace
} // namespace ozu::test
