// Random orders of what apps do to the running middleware's file-delivery gateway while its services' sessions come
// and go and the apps' pools wait for temporary files. Whatever the order, once the apps have gone and the sessions
// have ended, the gateway has told the manager that it is idle, and a new app's start of each service captures.

#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "manager/interface/component_ids.h"
#include "over_the_air.h"
#include "services/file_delivery/gateway/fd_gateway.h"
#include "services/file_delivery/interface/lent_descriptors.h"
#include "services/file_delivery/interface/ozu_fd_interface.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/system/middleware.h"
#include "tests/support/system/temp_file_app.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/mman.h>

#include <algorithm>
#include <ctime>
#include <random>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> app_ids{"com.example.a", "com.example.b"};
const std::vector<std::string> paths{"p", "q"};
/// The app that lends its own temporary files; the other stores into the middleware's storage.
const std::string lending_app = "com.example.b";
constexpr char lent_name[] = "orders-lent";

std::uint32_t mount_of(const std::string& id)
{
    return id == lending_app ? csw::base::file::MOUNT_DESCRIPTOR : csw::base::file::MOUNT_INTERNAL;
}

class fd_gateway_orders : public testing::TestWithParam<std::uint32_t>
{
protected:
    std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); }

    std::minstd_rand random{GetParam()};
};

TEST_P(fd_gateway_orders, leave_the_gateway_idle_and_every_service_free_to_start)
{
    middleware ozu;
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    broadcaster::service news = scheduled_news(now);
    broadcaster::service weather = broadcaster::file_service("weather", 2);
    weather.schedule = broadcaster::schedule_description{{{now + 90, now + 400}}, {}, {}};
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({news, weather})));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.stop_the_clocks();
    ozu.settle();
    const auto api = ozu.manager().getFDAPI();
    const auto gateway =
        std::dynamic_pointer_cast<fd_gateway>(ozu.manager().getGivenOZUComponent(FD_GATEWAY_COMPONENT));
    ASSERT_TRUE(api && gateway);
    const auto database = std::dynamic_pointer_cast<sd_manager_interface>(ozu.manager().get_sd_manager())
                              ->getServiceDescriptionDatabase();
    std::vector<std::uint32_t> services;
    for (const auto* service : {&news, &weather}) {
        const auto handle = database->getServiceHandle(service->id);
        ASSERT_GE(handle, 0) << service->id;
        services.push_back(static_cast<std::uint32_t>(handle));
    }

    std::map<std::string, std::shared_ptr<temp_file_app>> apps;
    for (const auto& id : app_ids) {
        apps[id] = std::make_shared<temp_file_app>();
        api->fd_register(id, {}, apps[id], 10, mount_of(id), true, true, {});
    }
    std::uint32_t next_file = 0;
    std::int64_t skipped = 0;
    std::string played;
    constexpr int steps = 60;
    for (int index = 0; index < steps; ++index) {
        const std::string& id = app_ids[pick(app_ids.size())];
        const std::uint32_t service = services[pick(services.size())];
        const std::string& path = paths[pick(paths.size())];
        auto& app = apps[id];
        if (!app)
            app = std::make_shared<temp_file_app>();
        switch (pick(8)) {
        case 0:
            played += "register " + id + "\n";
            api->fd_register(id, {}, app, 10, mount_of(id), true, true, {});
            break;
        case 1:
            played += "deregister " + id + "\n";
            api->fd_deregister(id, -1);
            break;
        case 2:
        case 3:
            played += "start " + id + " " + std::to_string(service) + " " + path + "\n";
            api->start_fd_service(id, service, path, 1, false, 1, "");
            break;
        case 4: {
            played += "stop " + id + " " + std::to_string(service) + " " + path + "\n";
            fd_request_result result;
            api->stop_fd_service(id, service, path, result);
            break;
        }
        case 5:
        case 7: {
            // The app answers its oldest request; now and then it deregisters, and its retention runs out, just
            // before, while the captures that it ends have not yet ended on their loops.
            const bool going = pick(2) == 0;
            played += std::string(going ? "deregister " + id + ", retention ends, then " : "") + "temp files from " +
                      id + "\n";
            const auto asked = app->oldest_request();
            if (!asked)
                break;
            if (going) {
                api->fd_deregister(id, -1);
                gateway->handle_rttl_expiry(id);
            }
            TempFilesResponse response;
            response.serviceId = asked->serviceId;
            // The pool closes the descriptors that it is lent where it gives their files up.
            for (std::uint32_t file = 0; file < asked->count; ++file, ++next_file)
                response.freeList.push_back(
                    {ozu.storage.path("tmp" + std::to_string(next_file)), ::memfd_create(lent_name, MFD_CLOEXEC)});
            if (!api->temp_file_response(id, response)) {
                giveUpDescriptors(response.freeList);
            }
            break;
        }
        case 6:
            played += "20 s pass\n";
            ozu.skip_time(20s);
            skipped += 20;
            break;
        }
        ozu.settle();
    }
    SCOPED_TRACE("seed " + std::to_string(GetParam()) + ", after:\n" + played);

    // Every app comes back once to stop what it has, and goes; then every session ends.
    for (const auto& id : app_ids) {
        api->fd_register(id, {}, apps[id], 10, mount_of(id), true, true, {});
        std::vector<fd_running_service> running;
        api->get_running_service_list(id, running);
        for (std::size_t stops = 0; !running.empty() && stops < 16; ++stops) {
            fd_request_result result;
            api->stop_fd_service(id, running.front().service_id, running.front().path, result);
            running.clear();
            api->get_running_service_list(id, running);
        }
        api->fd_deregister(id, -1);
    }
    ozu.skip_time(std::chrono::seconds(std::max<std::int64_t>(700 - skipped, 0)));
    ozu.settle();
    EXPECT_FALSE(gateway->is_active());

    const auto probe = std::make_shared<temp_file_app>();
    api->fd_register("com.example.probe", {}, probe, 10, csw::base::file::MOUNT_INTERNAL, true, true, {});
    for (const std::uint32_t service : services)
        api->start_fd_service("com.example.probe", service, "probe", 1, false, 1, "");
    ozu.settle();
    std::list<std::uint32_t> started;
    gateway->getStartedServices(started);
    for (const std::uint32_t service : services)
        EXPECT_THAT(started, testing::Contains(service)) << "the start of service " << service << " captures";
    EXPECT_THAT(probe->refused(), testing::IsEmpty());
    ozu.stop();
    EXPECT_EQ(open_memory_file_count(lent_name), 0U) << "the middleware's stop leaves files that the app lent open";
}

INSTANTIATE_TEST_SUITE_P(seeds, fd_gateway_orders, testing::Range<std::uint32_t>(1, 11));

} // namespace
} // namespace ozu::test
