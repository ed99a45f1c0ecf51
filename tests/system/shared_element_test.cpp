// A file of one service captured at once by two file delivery managers, the second of the file-delivery gateway's
// factory or of the DASH gateway's, whose loop and store differ: one download serves both, and each is told of a
// stored file of its own.

#include "manager/interface/component_ids.h"
#include "over_the_air.h"
#include "services/file_delivery/gateway/fd_gateway.h"
#include "services/file_delivery/interface/lent_descriptors.h"
#include "services/file_delivery/interface/mgmnt_interface.h"
#include "services/file_delivery/interface/ozu_fd_interface.h"
#include "tests/support/file_delivery/recording_fdm_owner.h"
#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/system/middleware.h"
#include "tests/support/system/temp_file_app.h"
#include "tools/broadcaster/announcement/announcement.h"
#include "tools/broadcaster/flute/session.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint32_t news_handle = 1;

/// A file delivery manager made by the DASH gateway's factory or the file-delivery gateway's, with an owner that
/// records what it is told.
struct capturer
{
    capturer(middleware& ozu, bool dash, const std::string& root)
    {
        fdm = (dash ? ozu.manager().getFdm_BCDGW() : ozu.manager().getFdm())
                  ->create_fdm(dash ? "BC_DASH_Gateway" : "FD_Gateway");
        fdm->init(root, csw::base::file::MOUNT_INTERNAL, owner, false, {});
    }
    bool completed()
    {
        for (const std::string& line : owner->take())
            told.push_back(line);
        return std::any_of(told.begin(), told.end(), [](const std::string& line) {
            return line.rfind("capture_complete", 0) == 0 || line.rfind("file_download_error", 0) == 0;
        });
    }
    std::shared_ptr<recording_fdm_owner> owner = std::make_shared<recording_fdm_owner>();
    std::vector<std::string> told;
    std::shared_ptr<mgmnt_interface> fdm;
    std::uint64_t handle = 0;
};

std::vector<std::string> files_under(const std::string& root)
{
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator at(root, error), end; !error && at != end; at.increment(error))
        if (at->is_regular_file())
            found.push_back(at->path().string().substr(root.size()));
    std::sort(found.begin(), found.end());
    return found;
}

/// The running middleware with the news service announced, and a file of it large enough to be sent in halves.
class on_air : public testing::Test
{
protected:
    void start()
    {
        write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({news})));
        if (const char* levels = std::getenv("OZU_CROSSINGS_LOGS"))
            ozu.set_debug_params(element("LogLevels", levels));
        ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
        ozu.settle();
    }

    middleware ozu;
    const broadcaster::service news = scheduled_news(std::time(nullptr));
    const std::string file = news.base_uri + "a.txt";
    const std::string content = numbered_lines();
    const broadcaster::flute_session air = text_file_session(news, file, content);
    const ipaddressport flow{address_of(news.session.group), news.session.port};
};

/// Whether the second manager is of the DASH gateway's factory, on its own loop, or of the file-delivery gateway's,
/// as the first.
class shared_element : public on_air, public testing::WithParamInterface<bool>
{};

TEST_P(shared_element, a_file_that_two_managers_capture_is_stored_for_each)
{
    start();

    capturer fd(ozu, false, "appRoot");
    capturer dash(ozu, GetParam(), "otherRoot");
    ASSERT_EQ(fd.fdm->auto_capture(news_handle, news.base_uri, fd.handle, 1, {}, false, false, 0), fdm_result::success);
    ASSERT_EQ(dash.fdm->auto_capture(news_handle, news.base_uri, dash.handle, 1, {}, false, false, 0),
              fdm_result::success);
    ozu.skip_time(75s);
    const bool both = broadcast_until(news, text_file_session(news, file, "hello over the air"),
                                      [&] { return fd.completed() && dash.completed(); });
    std::this_thread::sleep_for(2s);
    fd.completed();
    dash.completed();
    const auto left = files_under(ozu.internal(""));
    EXPECT_TRUE(both) << testing::PrintToString(fd.told) << testing::PrintToString(dash.told);
    for (const std::string& line : fd.told)
        EXPECT_EQ(line.rfind("file_download_error", 0), std::string::npos)
            << line << " beside " << testing::PrintToString(left);
    for (const std::string& line : dash.told)
        EXPECT_EQ(line.rfind("file_download_error", 0), std::string::npos)
            << line << " beside " << testing::PrintToString(left);

    fd.fdm->cancel_capture(fd.handle, true);
    dash.fdm->cancel_capture(dash.handle, true);
    fd.fdm->shutdown();
    dash.fdm->shutdown();
    ozu.stop();
}

/// The manager whose capture downloads the file cancels it halfway, and the other's capture, riding on the same
/// download, still ends with the whole file.
TEST_P(shared_element, a_cancel_halfway_by_the_downloading_manager_leaves_the_other_its_file)
{
    start();

    capturer first(ozu, GetParam(), "otherRoot");
    capturer rider(ozu, false, "appRoot");
    ASSERT_EQ(first.fdm->auto_capture(news_handle, news.base_uri, first.handle, 1, {}, false, false, 0),
              fdm_result::success);
    ASSERT_EQ(rider.fdm->auto_capture(news_handle, news.base_uri, rider.handle, 1, {}, false, false, 0),
              fdm_result::success);
    ozu.skip_time(75s);
    const broadcaster::packet_list objects = broadcaster::object_packets(air);
    const broadcaster::packet_list half(objects.begin(), objects.begin() + objects.size() / 2);
    for (int round = 0; round < 3; ++round) {
        send_multicast(flow, broadcaster::fdt_packets(air));
        std::this_thread::sleep_for(200ms);
    }
    send_multicast(flow, half);
    std::this_thread::sleep_for(1s);
    first.fdm->cancel_capture(first.handle, true);
    std::this_thread::sleep_for(1s);
    const bool told = broadcast_until(news, air, [&] { return rider.completed(); });
    std::this_thread::sleep_for(1s);
    rider.completed();
    first.completed();
    const auto left = files_under(ozu.internal(""));
    EXPECT_TRUE(told) << testing::PrintToString(rider.told) << testing::PrintToString(left);
    const std::string stored = ozu.internal("FDRoot/service_1/example_com/news/a.txt");
    EXPECT_THAT(rider.told,
                testing::Contains("capture_complete 1 [" + file + "] " + stored + " " + std::to_string(content.size())))
        << testing::PrintToString(rider.told) << testing::PrintToString(first.told) << testing::PrintToString(left);
    EXPECT_TRUE(read_file(stored) == content);

    rider.fdm->cancel_capture(rider.handle, true);
    first.fdm->shutdown();
    rider.fdm->shutdown();
    ozu.stop();
}

/// An app of the file-delivery gateway downloads into the files that it lent while a manager of the DASH gateway's
/// factory rides on the download with a capture to a path; the app goes halfway, its lent numbers are closed and
/// files of the test take them: the rider still ends with the whole file, and those files are not written.
TEST_F(on_air, a_lender_gone_halfway_leaves_the_riders_file_whole_and_the_numbers_new_owners_untouched)
{
    start();
    std::vector<int> closed;
    std::mutex closed_mutex;
    setLentDescriptorCloser([&](std::int32_t number) {
        const std::lock_guard lock(closed_mutex);
        closed.push_back(number);
        ::close(number);
    });

    const auto api = ozu.manager().getFDAPI();
    const auto lender = std::make_shared<temp_file_app>();
    const std::string lender_id = "com.example.lender";
    ASSERT_TRUE(api->fd_register(lender_id, {}, lender, 10, csw::base::file::MOUNT_DESCRIPTOR, true, true, {}));
    api->start_fd_service(lender_id, news_handle, news.base_uri, 1, false, 1, "");
    ozu.settle();
    capturer rider(ozu, true, "otherRoot");
    ASSERT_EQ(rider.fdm->auto_capture(news_handle, news.base_uri, rider.handle, 1, {}, false, false, 0),
              fdm_result::success);
    ozu.skip_time(75s);
    std::optional<TempFileRequestParams> asked;
    ASSERT_TRUE(wait_until([&] {
        send_multicast(flow, broadcaster::fdt_packets(air));
        asked = lender->oldest_request();
        return asked.has_value();
    }));
    TempFilesResponse response;
    response.serviceId = asked->serviceId;
    std::vector<int> lent;
    for (std::uint32_t index = 0; index < asked->count; ++index) {
        const std::string path = ozu.storage.path("lent" + std::to_string(index));
        write_file(path, "");
        lent.push_back(::open(path.c_str(), O_RDWR | O_CLOEXEC));
        response.freeList.push_back({path, lent.back()});
    }
    ASSERT_TRUE(api->temp_file_response(lender_id, response));
    ozu.settle();
    const broadcaster::packet_list objects = broadcaster::object_packets(air);
    send_multicast(flow, broadcaster::fdt_packets(air));
    send_multicast(flow, broadcaster::packet_list(objects.begin(), objects.begin() + objects.size() / 2));
    std::this_thread::sleep_for(1s);
    api->fd_deregister(lender_id, -1);
    const auto gateway =
        std::dynamic_pointer_cast<fd_gateway>(ozu.manager().getGivenOZUComponent(FD_GATEWAY_COMPONENT));
    ASSERT_TRUE(gateway);
    gateway->handle_rttl_expiry(lender_id);
    ozu.settle();
    ASSERT_TRUE(wait_until([&] {
        const std::lock_guard lock(closed_mutex);
        return closed.size() >= lent.size();
    }));
    // Files of the test's own take the lowest free numbers, which the closed ones are, unless the middleware took
    // them first.
    std::vector<int> bystanders;
    for (std::size_t index = 0; index < lent.size(); ++index) {
        const std::string path = ozu.storage.path("bystander" + std::to_string(index));
        write_file(path, "bystander");
        bystanders.push_back(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    }
    const bool told = broadcast_until(news, air, [&] { return rider.completed(); });
    std::this_thread::sleep_for(1s);
    rider.completed();
    const auto left = files_under(ozu.internal(""));
    EXPECT_TRUE(told) << testing::PrintToString(rider.told);
    const std::string stored = ozu.internal("DashRoot/service_1/example_com/news/a.txt");
    EXPECT_THAT(rider.told,
                testing::Contains("capture_complete 1 [" + file + "] " + stored + " " + std::to_string(content.size())))
        << testing::PrintToString(rider.told) << testing::PrintToString(left);
    EXPECT_TRUE(read_file(stored) == content);
    for (std::size_t index = 0; index < lent.size(); ++index)
        EXPECT_EQ(read_file(ozu.storage.path("bystander" + std::to_string(index))), "bystander")
            << "number " << bystanders[index] << " (lent " << testing::PrintToString(lent) << ")";

    rider.fdm->cancel_capture(rider.handle, true);
    rider.fdm->shutdown();
    ozu.stop();
    setLentDescriptorCloser({});
    for (const int number : bystanders)
        ::close(number);
}

INSTANTIATE_TEST_SUITE_P(factories, shared_element, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "dash" : "file_delivery";
                         });

} // namespace
} // namespace ozu::test
