/*
 * Checks that OzuGroupCallImpl passes each call on to the gateway that the manager supplies, and
 * that its calls do nothing but log an error while it has none. The facade picks up the gateway in
 * init and lets go of it in reset, so the tests differ in when they make the same five calls.
 */
#include "services/group_call/ozu_group_call_impl.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/recording_component_callback.h"
#include "tests/support/group_call/recording_group_call_callback.h"
#include "tests/support/group_call/recording_group_call_gateway.h"
#include "tests/support/manager/fake_component_access.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ozu::test {
namespace {

using ::testing::ElementsAre;

class ozu_group_call_impl_test : public ::testing::Test
{
protected:
    // Makes each of the five calls once, so that a test can count in fives.
    void call_each()
    {
        facade.registerGroupCall("app", callback, "2.0");
        // The TMGI needs more than 32 bits, so a narrowing on the way would change the
        // 20015998343868 expected below. The repeated 5 shows that the lists are neither sorted
        // nor freed of duplicates.
        facade.startGroupCallService("app", 0x123456789ABCULL, {5, 5, 2}, {700});
        facade.updateGroupCallService("app", 4, {9}, {});
        std::uint32_t handle = 4;
        facade.stopGroupCallService("app", 0x123456789ABCULL, handle);
        facade.deregisterGroupCall("app");
    }

    // Declared before the facade, whose constructor already writes a line that the first test
    // looks for.
    capturing_log log{log_tag::ozu_mgr, csw::logging::level::error};
    fake_component_access manager;
    recording_component_callback reports;
    OzuGroupCallImpl facade{&manager, &reports};
    const std::shared_ptr<recording_group_call_gateway> gateway = std::make_shared<recording_group_call_gateway>();
    const csw::base::shared_ptr<GroupCallServiceCallbackInterface> callback =
        std::make_shared<recording_group_call_callback>();
};

TEST_F(ozu_group_call_impl_test, each_call_reaches_the_gateway_unchanged)
{
    EXPECT_TRUE(log.contains("New OzuGroupCallImpl constructor called"));
    manager.group_call_gateway = gateway;
    facade.init();
    call_each();
    EXPECT_THAT(gateway->calls, ElementsAre("registerGroupCall app 2.0",
                                            "startGroupCallService app 20015998343868 sais 5 5 2 frequencies 700",
                                            "updateGroupCallService app 4 sais 9 frequencies",
                                            "stopGroupCallService app 20015998343868 4", "deregisterGroupCall app"));
    EXPECT_EQ(gateway->last_callback, callback.get());
}

TEST_F(ozu_group_call_impl_test, without_a_gateway_it_initialises_and_does_nothing)
{
    call_each();
    facade.init();
    EXPECT_TRUE(log.contains("getGroupCallGateway Failed inside OzuGroupCallImpl :"));
    // A missing gateway does not fail init: the component still reports itself initialised.
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_INITIALIZED));
    EXPECT_EQ(static_cast<int>(facade.getInitializedValue()), 9);
    call_each();

    manager.group_call_gateway = gateway;
    facade.init();
    // The manager still has the gateway, but the facade must not use it again before another init.
    facade.reset();
    call_each();
    EXPECT_TRUE(gateway->calls.empty());
    // Three rounds of five calls: before init, after an init that found no gateway, and after
    // reset.
    EXPECT_EQ(log.count("_GCSEGateway pointer is nil"), 15U);
}

} // namespace
} // namespace ozu::test
