/*
 * Announces one file service with a session and a file window, then reads the schedule back from a
 * running middleware, once before the session and once after it. Both the service database and the
 * file session scheduler are asked, so the two must agree on whether the file is still to come.
 */
#include "control/service_discovery/interface/sd_manager_interface.h"
#include "control/service_discovery/interface/sd_serviceDescription_database_interface.h"
#include "services/file_delivery/interface/file_session_scheduler_interface.h"
#include "tests/support/system/middleware.h"
#include "tools/broadcaster/announcement/announcement.h"

#include <gmock/gmock.h>

#include <ctime>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr std::uint32_t news_handle = 1;

/// What the service list says of the news service's next session and its files still to come.
struct listed_session
{
    std::uint64_t start;
    std::uint64_t stop;
    std::vector<std::string> files;
};

listed_session listed(middleware& ozu)
{
    sd_service_list services;
    ozu.manager().get_sd_manager()->getServiceDescriptionDatabase()->get_fd_services(services);
    // Throws if the service is not listed, so a missing announcement fails the test here instead
    // of giving an empty session.
    const sd_listed_service& news = services.at(news_handle);
    return {news.startTime, news.stopTime, {news.fileUriList.begin(), news.fileUriList.end()}};
}

TEST(schedule, follows_an_announced_session_through_the_running_middleware)
{
    middleware ozu;
    const std::uint64_t now = std::time(nullptr);
    broadcaster::service news = broadcaster::file_service("news", 1);
    const std::string file = news.base_uri + "a.txt";
    news.schedule = broadcaster::schedule_description{{{now + 60, now + 120}}, {}, {{file, {{now + 70, now + 100}}}}};
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({news})));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();

    listed_session session = listed(ozu);
    // The listed times are the session's, 60 s to 120 s, not the file's narrower window of 70 s to
    // 100 s.
    EXPECT_EQ(session.start, now + 60);
    EXPECT_EQ(session.stop, now + 120);
    EXPECT_THAT(session.files, ElementsAre(file));
    EXPECT_TRUE(ozu.manager().getFSS()->isFutureTransmissionScheduledForFile(news_handle, file));

    // 125 s is past the session's end at 120 s, and with no further window the start reads 0.
    ozu.skip_time(125s);
    session = listed(ozu);
    EXPECT_EQ(session.start, 0u);
    EXPECT_THAT(session.files, IsEmpty());
    EXPECT_FALSE(ozu.manager().getFSS()->isFutureTransmissionScheduledForFile(news_handle, file));
    ozu.stop();
}

} // namespace
} // namespace ozu::test
