#include "services/file_delivery/interface/ozu_fd_interface.h"
#include "tests/support/file_delivery/recording_fd_app.h"
#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/foundation/loopback.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/system/middleware.h"
#include "tools/broadcaster/announcement/announcement.h"
#include "tools/broadcaster/flute/session.h"

#include <gmock/gmock.h>

#include <ctime>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t news_handle = 1;

TEST(fd_gateway, a_registered_app_gets_the_file_that_comes_over_the_air)
{
    middleware ozu;
    const std::uint64_t now = std::time(nullptr);
    broadcaster::service news = broadcaster::file_service("news", 1);
    const std::string file = news.base_uri + "a.txt";
    news.schedule = broadcaster::schedule_description{{{now + 60, now + 600}}, {}, {{file, {{now + 70, now + 500}}}}};
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({news})));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();

    // A system app of the middleware, free at the gateway since its captures go through the download component,
    // keeps its storage: the file is announced with where it lies.
    const auto api = ozu.manager().getFDAPI();
    ASSERT_TRUE(api);
    const auto app = std::make_shared<recording_fd_app>();
    api->fd_register("ConfigupdateOTA", {}, app, 10, csw::base::file::MOUNT_INTERNAL, true, true, {});
    api->start_fd_service("ConfigupdateOTA", news_handle, news.base_uri, 1, false, 1, "mine");
    ozu.skip_time(75s);

    broadcaster::flute_session air;
    air.tsi = news.session.tsi;
    air.objects.push_back({1, file, "hello over the air"});
    air.objects.back().content_type = "text/plain";
    const ipaddressport flow{address_of(news.session.group), news.session.port};
    std::vector<fd_params> files;
    const bool arrived = wait_until([&] {
        send_multicast(flow, broadcaster::fdt_packets(air));
        send_multicast(flow, broadcaster::object_packets(air));
        for (auto& told : app->taken_files())
            files.push_back(std::move(told));
        return !files.empty();
    });
    ASSERT_TRUE(arrived);
    EXPECT_EQ(files[0].uri, file);
    EXPECT_EQ(files[0].service_id, static_cast<std::int32_t>(news_handle));
    EXPECT_EQ(read_file(files[0].location), "hello over the air");

    fd_request_result result;
    api->stop_fd_service("ConfigupdateOTA", news_handle, news.base_uri, result);
    EXPECT_EQ(result.status, "REQUEST_VALID");
    api->fd_deregister("ConfigupdateOTA", -1);
    ozu.stop();
}

} // namespace
} // namespace ozu::test
