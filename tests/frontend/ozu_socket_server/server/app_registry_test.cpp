#include "frontend/ozu_socket_server/server/app_registry.h"

#include <gtest/gtest.h>

namespace adp {
namespace {

using added = app_registry::added;

TEST(AppRegistry, AnAppMovesWithAllItsTypesToTheConnectionItRegisteredOnLast)
{
    app_registry registry;
    EXPECT_EQ(registry.add(5, "app", service_type::dash), added::fresh);
    EXPECT_EQ(registry.add(5, "app", service_type::file_delivery), added::fresh);
    EXPECT_EQ(registry.add(5, "app", service_type::dash), added::unchanged);
    EXPECT_EQ(registry.add(5, "other", service_type::network), added::fresh);

    EXPECT_EQ(registry.add(9, "app", service_type::group_call), added::moved);
    EXPECT_EQ(registry.client_of("app"), 9u);
    EXPECT_FALSE(registry.holds(5, "app"));
    EXPECT_EQ(registry.apps_of(9).at("app"),
              (app_registry::service_types{service_type::dash, service_type::file_delivery, service_type::group_call}));
    EXPECT_EQ(registry.apps_of(5).size(), 1u);
    EXPECT_EQ(registry.size(), 2u);
}

TEST(AppRegistry, AnAppLeavesWithItsLastTypeAndAConnectionWithItsLastApp)
{
    app_registry registry;
    registry.add(5, "app", service_type::dash);
    registry.add(5, "app", service_type::network);
    EXPECT_FALSE(registry.remove(6, "app", service_type::dash));
    EXPECT_TRUE(registry.holds(5, "app", service_type::dash));
    EXPECT_TRUE(registry.remove(5, "app", service_type::dash));
    EXPECT_FALSE(registry.holds(5, "app", service_type::dash));
    EXPECT_TRUE(registry.holds(5, "app", service_type::network));
    EXPECT_FALSE(registry.holds(6, "app", service_type::network));
    EXPECT_EQ(registry.client_of("app"), 5u);
    EXPECT_TRUE(registry.remove(5, "app", service_type::network));
    EXPECT_EQ(registry.client_of("app"), 0u);
    EXPECT_FALSE(registry.is_registered(5));

    registry.add(7, "a", service_type::dash);
    registry.add(7, "b", service_type::dash);
    registry.forget(7);
    EXPECT_EQ(registry.client_of("a") + registry.client_of("b"), 0u);
    EXPECT_EQ(registry.size(), 0u);
}

} // namespace
} // namespace adp
