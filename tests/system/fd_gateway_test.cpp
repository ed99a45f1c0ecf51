/*
 * Runs the whole middleware on one announced service: an app registers at the gateway and starts a
 * capture, the clock moves on, the file is broadcast until the app is told of it, and the capture
 * and registration are then undone before the middleware stops.
 */
#include "over_the_air.h"
#include "services/file_delivery/interface/ozu_fd_interface.h"
#include "tests/support/file_delivery/recording_fd_app.h"
#include "tests/support/system/middleware.h"

#include <gmock/gmock.h>

#include <ctime>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

// Written down here, not looked up in the database, so the test relies on its single announced
// service getting this handle.
constexpr std::uint32_t news_handle = 1;

TEST(fd_gateway, a_registered_app_gets_the_file_that_comes_over_the_air)
{
    middleware ozu;
    const broadcaster::service news = scheduled_news(std::time(nullptr));
    const std::string file = news.base_uri + "a.txt";
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({news})));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();

    // A system app of the middleware, free at the gateway since its captures go through the download component,
    // keeps its storage: the file is announced with where it lies.
    const auto api = ozu.manager().getFDAPI();
    ASSERT_TRUE(api);
    const auto app = std::make_shared<recording_fd_app>();
    api->fd_register("ConfigupdateOTA", {}, app, 10, csw::base::file::MOUNT_INTERNAL, true, true, {});
    // The path is the service's base URI, so the request covers a.txt as a file below it without
    // naming it.
    api->start_fd_service("ConfigupdateOTA", news_handle, news.base_uri, 1, false, 1, "mine");
    ozu.skip_time(75s);

    std::vector<fd_params> files;
    // The condition can run repeatedly while the broadcast goes on; it gathers what the app was
    // told into files, which keeps the arrival for the checks below.
    const bool arrived = broadcast_until(news, text_file_session(news, file, "hello over the air"), [&] {
        for (auto& told : app->taken_files())
            files.push_back(std::move(told));
        return !files.empty();
    });
    // Ends the test if nothing came, because files[0] below needs a non-empty vector.
    ASSERT_TRUE(arrived);
    EXPECT_EQ(files[0].uri, file);
    EXPECT_EQ(files[0].service_id, static_cast<std::int32_t>(news_handle));
    EXPECT_EQ(read_file(files[0].location), "hello over the air");

    fd_request_result result;
    // Names the same app, handle and path as the start; the outcome comes back through result.
    api->stop_fd_service("ConfigupdateOTA", news_handle, news.base_uri, result);
    EXPECT_EQ(result.status, "REQUEST_VALID");
    api->fd_deregister("ConfigupdateOTA", -1);
    ozu.stop();
}

} // namespace
} // namespace ozu::test
