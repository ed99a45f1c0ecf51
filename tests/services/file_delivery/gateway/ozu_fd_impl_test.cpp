#include "services/file_delivery/gateway/ozu_fd_impl.h"
#include "services/file_delivery/interface/lent_descriptors.h"
#include "tests/services/file_delivery/gateway/fd_gateway_fixture.h"

#include <atomic>
#include <thread>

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

TEST_F(fd_gateway_fixture,
       a_temporary_file_response_without_a_gateway_is_not_carried_out_and_its_numbers_stay_the_callers)
{
    std::vector<std::int32_t> closed;
    setLentDescriptorCloser([&](std::int32_t descriptor) { closed.push_back(descriptor); });
    TempFilesResponse response;
    response.serviceId = "s7";
    response.freeList = {{"tmp1", 41}};
    response.usedList = {{"tmp2", 42}};
    ozu_fd_impl facade(&manager, &reports);
    EXPECT_FALSE(facade.temp_file_response("appA", response)) << "before the gateway is found";

    start();
    manager.fd_gateway = gateway;
    facade.init();
    EXPECT_TRUE(facade.temp_file_response("appA", response));
    settle();
    EXPECT_THAT(closed, ElementsAre(41, 42)) << "the gateway closes what no pool of the app's takes";

    // After the middleware's stop the facade has no gateway: the caller holds the numbers still, to give them up.
    closed.clear();
    facade.reset();
    EXPECT_FALSE(facade.temp_file_response("appA", response));
    settle();
    EXPECT_THAT(closed, IsEmpty());
    setLentDescriptorCloser({});
    manager.fd_gateway = nullptr;
}

TEST_F(fd_gateway_fixture, a_request_that_crosses_the_stop_runs_against_a_live_gateway_or_finds_none)
{
    // The manager's stop resets the facade on its own thread while apps' requests still come on theirs. Each round
    // lends the facade the gateway through a handle of its own, so that the facade's reset lets the last of it go.
    start();
    register_app("appA");
    ozu_fd_impl facade(&manager, &reports);
    constexpr int rounds = 300;
    std::atomic<int> round{0};
    std::atomic<bool> handle_out{false};
    std::atomic<int> answered{0};
    std::atomic<int> refused{0};
    std::thread app([&] {
        while (round.load() < rounds) {
            (facade.set_service_class_filter("appA", {"x"}) ? answered : refused)++;
            std::vector<captured_file_entry> files;
            facade.get_captured_file_list("appA", files);
        }
    });
    for (; round.load() < rounds; ++round) {
        handle_out = true;
        manager.fd_gateway =
            std::shared_ptr<fd_gateway_interface>(gateway.get(), [&](fd_gateway_interface*) { handle_out = false; });
        facade.init();
        manager.fd_gateway = nullptr;
        ASSERT_TRUE(handle_out.load()) << "the facade holds the gateway it found";
        std::this_thread::yield();
        facade.reset();
        // The app's call in flight may hold the handle a little longer; it lets it go as it ends.
        while (handle_out.load())
            std::this_thread::yield();
    }
    app.join();
    EXPECT_GT(answered.load() + refused.load(), 0);
    EXPECT_FALSE(facade.set_service_class_filter("appA", {"x"})) << "after the last reset";
}

} // namespace
} // namespace ozu::test
