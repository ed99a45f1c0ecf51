// An app that lends its own temporary files is told of a file, stops its request and asks for the path again while the
// file is still on the air: the new request downloads the same file into a new pair, and the app's late answer for
// the notice of the stopped request gives that pair back neither while its download runs nor after; once the middleware
// has stopped and the app has closed what it kept, the process holds no descriptor more than before its start.

#include "over_the_air.h"
#include "services/file_delivery/interface/lent_descriptors.h"
#include "services/file_delivery/interface/ozu_fd_interface.h"
#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/system/middleware.h"
#include "tests/support/system/temp_file_app.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t news_handle = 1;
constexpr char app_id[] = "com.example.lender";
constexpr char monitor_id[] = "com.example.monitor";

TEST(stopped_answer, the_late_answer_for_a_stopped_requests_notice_leaves_the_new_requests_pair_of_the_file)
{
    middleware ozu;
    const broadcaster::service news = scheduled_news(std::time(nullptr));
    const std::string uri = news.base_uri + "a.txt";
    const std::string content = numbered_lines();
    const broadcaster::flute_session air = text_file_session(news, uri, content);
    const ipaddressport flow{address_of(news.session.group), news.session.port};
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({news})));
    if (const char* levels = std::getenv("OZU_CROSSINGS_LOGS"))
        ozu.set_debug_params(element("LogLevels", levels));
    const std::size_t descriptors_before = open_descriptor_count();
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();

    std::mutex closed_mutex;
    std::set<int> closed;
    setLentDescriptorCloser([&](std::int32_t number) {
        const std::lock_guard lock(closed_mutex);
        closed.insert(number);
        ::close(number);
    });
    const auto is_closed = [&](int number) {
        const std::lock_guard lock(closed_mutex);
        return closed.count(number) != 0;
    };
    const auto api = ozu.manager().getFDAPI();
    ASSERT_TRUE(api);
    const auto app = std::make_shared<temp_file_app>();
    ASSERT_TRUE(api->fd_register(app_id, {}, app, 10, csw::base::file::MOUNT_DESCRIPTOR, true, true, {}));
    api->start_fd_service(app_id, news_handle, news.base_uri, 1, false, 1, "");
    // Another app's capture of another path keeps the service's session, and its announced files, through the stop.
    const auto monitor = std::make_shared<temp_file_app>();
    ASSERT_TRUE(api->fd_register(monitor_id, {}, monitor, 100000, csw::base::file::MOUNT_INTERNAL, true, true, {}));
    api->start_fd_service(monitor_id, news_handle, news.base_uri + "elsewhere/", 1, true, 1, "");
    ozu.settle();
    ozu.skip_time(75s);

    std::vector<int> lent;
    const auto lend_for = [&](const TempFileRequestParams& asked) {
        TempFilesResponse response;
        response.serviceId = asked.serviceId;
        for (std::uint32_t index = 0; index < asked.count; ++index) {
            const std::string path = ozu.storage.path("lent" + std::to_string(lent.size()));
            write_file(path, "");
            lent.push_back(::open(path.c_str(), O_RDWR | O_CLOEXEC));
            response.freeList.push_back({path, lent.back()});
        }
        EXPECT_TRUE(api->temp_file_response(app_id, response));
    };
    const auto lend = [&] {
        while (const auto asked = app->oldest_request())
            lend_for(*asked);
    };
    std::vector<fd_params> told;
    const auto told_of_file = [&] {
        lend();
        for (fd_params& notice : app->take_available())
            if (notice.uri == uri)
                told.push_back(std::move(notice));
        return !told.empty();
    };
    ASSERT_TRUE(broadcast_until(news, air, told_of_file));
    const fd_params first = told.front();
    told.clear();
    ozu.settle();
    lend();
    ozu.settle();

    // The app stops the path and asks for it again: the new request is lent files of its own for the file.
    fd_request_result stopped;
    api->stop_fd_service(app_id, news_handle, news.base_uri, stopped);
    ASSERT_EQ(stopped.status, "REQUEST_VALID");
    ozu.settle();
    lend();
    ozu.settle();
    // The stop gave up the numbers that the app lent so far, which its new files may take again.
    {
        const std::lock_guard lock(closed_mutex);
        closed.clear();
    }
    const std::size_t lent_before = lent.size();
    api->start_fd_service(app_id, news_handle, news.base_uri, 1, false, 1, "");
    ozu.settle();
    std::optional<TempFileRequestParams> asked;
    ASSERT_TRUE(wait_until([&] {
        send_multicast(flow, broadcaster::fdt_packets(air));
        asked = app->oldest_request();
        return asked.has_value();
    }));
    // The new request's capture of the file waits for its pair.
    send_multicast(flow, broadcaster::fdt_packets(air));
    ozu.settle();

    // The app lends its files, and its answer for the notice of the stopped request follows at once: the pool takes
    // the answer after it lends the new pair, before the new request's capture can tell of the file in it.
    lend_for(*asked);
    api->handle_file_available_response(app_id, {first.service_id_string, first.source_uri, first.uri, "SUCCESS"});
    const std::vector<int> new_pair(lent.begin() + static_cast<std::ptrdiff_t>(lent_before), lent.end());
    ozu.settle();
    std::this_thread::sleep_for(200ms);
    ozu.settle();
    for (const int number : new_pair)
        EXPECT_FALSE(is_closed(number)) << "number " << number << " of the new request's pair closed by the answer";

    // The new request's download ends in its own pair, which is whole.
    EXPECT_TRUE(broadcast_until(news, air, told_of_file));
    for (const fd_params& notice : told) {
        const std::string where = notice.location.empty() ? notice.download_location : notice.location;
        EXPECT_TRUE(read_file(where) == content) << "told of " << where;
    }
    for (const int number : new_pair)
        EXPECT_FALSE(is_closed(number)) << "number " << number << " closed before the new notice's answer";

    fd_request_result ignored;
    api->stop_fd_service(app_id, news_handle, news.base_uri, ignored);
    api->fd_deregister(app_id, 0);
    api->stop_fd_service(monitor_id, news_handle, news.base_uri + "elsewhere/", ignored);
    api->fd_deregister(monitor_id, 0);
    ozu.settle();
    ozu.stop();
    setLentDescriptorCloser({});
    const std::lock_guard lock(closed_mutex);
    for (auto number = lent.begin() + static_cast<std::ptrdiff_t>(lent_before); number != lent.end(); ++number)
        if (closed.count(*number) == 0)
            ::close(*number);
    EXPECT_EQ(open_descriptor_count(), descriptors_before) << "descriptors that the run left open";
}

} // namespace
} // namespace ozu::test
