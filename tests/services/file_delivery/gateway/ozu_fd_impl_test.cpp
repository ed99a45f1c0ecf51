#include "services/file_delivery/gateway/ozu_fd_impl.h"
#include "tests/services/file_delivery/gateway/fd_gateway_fixture.h"

namespace ozu::test {
namespace {

TEST_F(fd_gateway_fixture, the_facade_forwards_to_the_gateway_it_found_and_does_nothing_without_one)
{
    ozu_fd_impl facade(&manager, &reports);
    facade.init();
    EXPECT_THAT(reports.states(), ElementsAre(COMPONENT_INITIALIZED));
    EXPECT_FALSE(facade.set_service_class_filter("appA", {"x"}));
    facade.fd_register("appA", {}, nullptr, 1, 1, true, true, {});

    start();
    manager.fd_gateway = gateway;
    facade.init();
    facade.fd_register("appA", {}, nullptr, 1, 1, true, true, {});
    EXPECT_TRUE(facade.set_service_class_filter("appA", {"x"}));
    fd_request_result result;
    facade.stop_fd_service("appB", 7, "a", result);
    EXPECT_EQ(result.status, "REQUEST_INVALID");

    facade.reset();
    EXPECT_FALSE(facade.set_service_class_filter("appA", {"x"}));
    manager.fd_gateway = nullptr;
}

} // namespace
} // namespace ozu::test
