#include "foundation/vkosal/clock.h"
#include "manager/interface/component_ids.h"
#include "over_the_air.h"
#include "services/file_delivery/interface/mgmnt_interface.h"
#include "services/file_delivery/manager/mgmnt_pimpl.h"
#include "tests/support/file_delivery/recording_fdm_notifications.h"
#include "tests/support/file_delivery/recording_fdm_owner.h"
#include "tests/support/flute_client/fake_delivery_client.h"
#include "tests/support/flute_client/loopback_multicast.h"
#include "tests/support/foundation/loopback.h"
#include "tests/support/foundation/manual_loop.h"
#include "tests/support/foundation/wait_until.h"
#include "tests/support/system/middleware.h"
#include "tools/broadcaster/announcement/announcement.h"
#include "tools/broadcaster/flute/session.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::IsEmpty;

constexpr std::uint32_t news_handle = 1;
constexpr char hello_md5[] = "5d41402abc4b2a76b9719d911017c592"; // of "hello"

/// A file delivery manager of one application, on the running middleware's service manager, scheduler and file
/// delivery storage, between the test's delivery client and a recording owner. A storage of its own would be a second
/// writer of the tables that the middleware's storage keeps on the same files.
struct application
{
    explicit application(middleware& ozu)
        : store(std::dynamic_pointer_cast<fdm_factory>(ozu.manager().getGivenOZUComponent(FD_FDM_FACTORY_COMPONENT))
                    ->storage()),
          fdm(std::make_shared<mgmnt_pimpl>(ozu.manager().getServiceManagerInterface(), ozu.manager().getFSS(), client,
                                            loop, reception, "FD_Gateway", store, nullptr))
    {
        fdm->init("appRoot", csw::base::file::MOUNT_INTERNAL, owner, false, {});
    }

    /// Ends the capture of the element with the file at `location` and the MD5 computed over it.
    void complete(std::uint32_t element, const std::string& location, const std::string& md5)
    {
        for (const auto& [handle, capture] : client->captures) {
            if (capture.element._handle != element)
                continue;
            const std::uint32_t ended = handle;
            const auto callback = capture.callback;
            const element_info object = capture.element;
            client->captures.erase(ended);
            callback->capture_complete(location, 5, "text/plain", "", md5, object, ended, false, 0);
            return;
        }
        FAIL() << "no capture of " << element;
    }

    std::shared_ptr<fake_delivery_client> client = std::make_shared<fake_delivery_client>();
    std::shared_ptr<manual_loop> loop = manual_loop::create();
    std::shared_ptr<recording_fdm_notifications> reception = std::make_shared<recording_fdm_notifications>();
    csw::base::shared_ptr<storage_manager_interface> store;
    std::shared_ptr<recording_fdm_owner> owner = std::make_shared<recording_fdm_owner>();
    std::shared_ptr<mgmnt_pimpl> fdm;
};

TEST(file_delivery, an_announced_scheduled_file_arrives_stored_and_md5_checked)
{
    middleware ozu;
    const std::uint64_t now = std::time(nullptr);
    broadcaster::service news = broadcaster::file_service("news", 1);
    const std::string file = news.base_uri + "a.txt";
    const std::string other = news.base_uri + "b.txt";
    news.schedule = broadcaster::schedule_description{
        {{now + 60, now + 120}}, {}, {{file, {{now + 70, now + 100}}}, {other, {{now + 70, now + 100}}}}};
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({news})));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();

    application app(ozu);
    std::uint64_t handle = 0;
    ASSERT_EQ(app.fdm->auto_capture(news_handle, news.base_uri, handle, 1, {}, false, false, 0), fdm_result::success);
    ASSERT_EQ(app.client->monitors.size(), 1U);
    const std::uint32_t monitor = app.client->monitors.begin()->first;

    ozu.skip_time(75s);
    // The file's start activates the service, and its confirmation opens the broadcast window.
    ASSERT_TRUE(app.loop->run_until([&] { return app.client->monitors.at(monitor).window_open; }));
    EXPECT_THAT(app.owner->take(), Contains("file_started 1"));

    element_info good;
    good._handle = 11;
    good._md5 = hello_md5;
    good.toi_list = {1};
    element_info bad = good;
    bad._handle = 12;
    bad.toi_list = {2};
    app.client->announce(monitor, good, file, 5, "text/plain");
    app.client->announce(monitor, bad, other, 5, "text/plain");
    app.loop->run();
    write_file(ozu.internal("scratch/a"), "hello");
    write_file(ozu.internal("scratch/b"), "hellO");
    app.complete(11, ozu.internal("scratch/a"), hello_md5);
    app.complete(12, ozu.internal("scratch/b"), "0ff1ce0ff1ce0ff1ce0ff1ce0ff1ce00");
    app.loop->run();

    const std::string stored =
        csw::base::file::map_path("FDRoot/service_1/example_com/news/a.txt", csw::base::file::MOUNT_INTERNAL);
    const auto told = app.owner->take();
    EXPECT_THAT(told, Contains("capture_complete 1 [" + file + "] " + stored + " 5"));
    EXPECT_THAT(told, Contains("file_download_error 1 " + other + " 0 10"));
    EXPECT_EQ(read_file(stored), "hello");
    EXPECT_THAT(app.reception->take(), Contains("fileReceived 1 " + file + " 1 0 1"));
    EXPECT_FALSE(app.fdm->is_file_pending(1, other));

    app.fdm->cancel_capture(handle, true);
    app.fdm->shutdown();
    ozu.stop();
}

TEST(file_delivery, a_scheduled_file_comes_over_the_air_into_the_storage)
{
    middleware ozu;
    const broadcaster::service news = scheduled_news(std::time(nullptr));
    const std::string file = news.base_uri + "a.txt";
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({news})));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();

    service_capture capture;
    ASSERT_TRUE(capture.begin(ozu, news, news_handle));
    ASSERT_TRUE(capture.receive(news, file, "hello over the air")) << testing::PrintToString(capture.told);
    const std::string stored =
        csw::base::file::map_path("FDRoot/service_1/example_com/news/a.txt", csw::base::file::MOUNT_INTERNAL);
    EXPECT_THAT(capture.told, Contains("capture_complete 1 [" + file + "] " + stored + " 18"));
    EXPECT_EQ(read_file(stored), "hello over the air");

    capture.fdm->cancel_capture(capture.handle, true);
    capture.fdm->shutdown();
    ozu.stop();
}

/// An app of the gateway on the running middleware, and what its owner has been told.
struct gateway_app
{
    gateway_app(middleware& ozu, const std::string& name, csw::base::file::mount_type mount,
                const std::string& mount_point = {})
        : owner(std::make_shared<recording_fdm_owner>(name)), fdm(ozu.manager().getFdm()->create_fdm("FD_Gateway"))
    {
        EXPECT_EQ(fdm->init("appRoot", mount, owner, false, mount_point), fdm_result::success);
    }

    /// Takes what the owner was told since; true once it has been told that the file at `uri` is complete.
    bool has(const std::string& uri)
    {
        for (const std::string& line : owner->take())
            told.push_back(line);
        return std::any_of(told.begin(), told.end(), [&](const std::string& line) {
            return line.rfind("capture_complete", 0) == 0 && line.find("[" + uri + "]") != std::string::npos;
        });
    }

    const std::shared_ptr<recording_fdm_owner> owner;
    const std::shared_ptr<mgmnt_interface> fdm;
    std::vector<std::string> told;
};

/// Starts the middleware on the announcement of `news`, with the card "card" mounted, at the log levels that
/// OZU_FILE_DELIVERY_LOGS names, if any ("fdc_ff=6;fdc_se=6").
void start_with_a_card(middleware& ozu, const broadcaster::service& news)
{
    write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({news})));
    if (const char* levels = std::getenv("OZU_FILE_DELIVERY_LOGS"))
        ozu.set_debug_params(element("LogLevels", levels));
    ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
    ozu.settle();
    const std::string card_folder = ozu.storage.external_root() + "/card";
    std::filesystem::create_directories(card_folder);
    ozu.manager().updateMountPoints({"card"}, {card_folder});
    ozu.settle();
}

// A card app that starts to capture a file after an app inside has stored it is not given the inside copy: the file
// schedule's next window serves it a copy of its own on the card. In that window the inside app receives another file
// and, with nothing more to receive, ends its window while the card app's download still runs in it, which goes on.
// The middleware stops with nothing left in either scratch space.
TEST(file_delivery, a_card_app_after_an_inside_copy_is_served_its_own_by_the_next_window)
{
    using csw::base::file::map_path;
    using csw::base::file::MOUNT_EXTERNAL;
    using csw::base::file::MOUNT_INTERNAL;
    middleware ozu;
    ozu.provision(element("System", element("ScratchSpacePath", "scratch")));
    const std::uint64_t now = std::time(nullptr);
    broadcaster::service news = broadcaster::file_service("news", 1);
    const std::string file = news.base_uri + "a.txt";
    const std::string other = news.base_uri + "b.txt";
    news.schedule = broadcaster::schedule_description{
        {{now + 60, now + 600}},
        {},
        {{file, {{now + 70, now + 200}, {now + 300, now + 500}}}, {other, {{now + 300, now + 500}}}}};
    ASSERT_NO_FATAL_FAILURE(start_with_a_card(ozu, news));

    // The inside app asks for each file on its own, and keeps only the request of the other once it has its copy.
    gateway_app inside(ozu, "insideApp", MOUNT_INTERNAL);
    std::uint64_t inside_file = 0;
    std::uint64_t inside_other = 0;
    ASSERT_EQ(inside.fdm->auto_capture(news_handle, file, inside_file, 1, {}, false, false, 0), fdm_result::success);
    ASSERT_EQ(inside.fdm->auto_capture(news_handle, other, inside_other, 1, {}, false, false, 0), fdm_result::success);
    ozu.skip_time(75s);
    ASSERT_TRUE(broadcast_until(news, text_file_session(news, file, "hello over the air"), [&] {
        return inside.has(file);
    })) << testing::PrintToString(inside.told);
    const std::string inside_copy = map_path("FDRoot/service_1/example_com/news/a.txt", MOUNT_INTERNAL);
    EXPECT_THAT(inside.told, Contains("capture_complete 1 [" + file + "] " + inside_copy + " 18"));
    ozu.settle();
    EXPECT_EQ(inside.fdm->cancel_capture(inside_file, false), fdm_result::success);

    gateway_app card(ozu, "cardApp", MOUNT_EXTERNAL, "card");
    std::uint64_t card_handle = 0;
    ASSERT_EQ(card.fdm->auto_capture(news_handle, file, card_handle, 1, {}, false, false, 0), fdm_result::success);
    ozu.settle();
    EXPECT_FALSE(card.has(file)) << "the inside copy is not its own";

    ozu.skip_time(230s); // into the files' next window
    broadcaster::flute_session both = text_file_session(news, file, "hello over the air");
    both.fdt.instance_id = 2;
    both.objects.push_back({2, other, "another file"});
    both.objects.back().content_type = "text/plain";
    broadcaster::flute_session other_only = both;
    other_only.objects.erase(other_only.objects.begin());
    ASSERT_TRUE(broadcast_until(news, both, {}, [&] { return card.fdm->is_file_pending(news_handle, file); }));
    ASSERT_TRUE(broadcast_until(news, both, other_only, [&] { return inside.has(other); }))
        << testing::PrintToString(inside.told);
    ozu.settle(); // the inside app ends its window
    const bool served = broadcast_until(news, both, [&] { return card.has(file); });
    vkosal_timespec clock;
    vkosal_clock_get_system_time(&clock);
    ASSERT_TRUE(served) << testing::PrintToString(card.told) << " at " << clock.seconds - static_cast<std::int64_t>(now)
                        << " s into the schedule";
    const std::string card_copy = map_path("FDRoot/service_1/example_com/news/a.txt", MOUNT_EXTERNAL, "card");
    EXPECT_THAT(card.told, Contains("capture_complete 1 [" + file + "] " + card_copy + " 18"));
    EXPECT_EQ(read_file(card_copy), "hello over the air");
    EXPECT_EQ(read_file(inside_copy), "hello over the air");

    card.fdm->cancel_capture(card_handle, true);
    card.fdm->shutdown();
    inside.fdm->cancel_capture(inside_other, true);
    inside.fdm->shutdown();
    ozu.stop();
    EXPECT_THAT(files_below(map_path("scratch", MOUNT_INTERNAL)), IsEmpty());
    EXPECT_THAT(files_below(map_path("scratch", MOUNT_EXTERNAL, "card")), IsEmpty());
}

// An app asks for a second capture on a service whose session runs, without file schedules, for its first: the second
// receives in the window that the first opened, and goes on receiving once the first is cancelled, whichever kind of
// request it is.
TEST(file_delivery, a_request_made_while_its_session_runs_still_receives_once_the_first_is_cancelled)
{
    const std::vector<
        std::pair<std::string, std::function<std::uint32_t(mgmnt_interface&, const std::string&, std::uint64_t&)>>>
        requests{
            {"automatic on its path",
             [](mgmnt_interface& fdm, const std::string& path, std::uint64_t& handle) {
                 return fdm.auto_capture(news_handle, path, handle, 1, {}, false, false, 0);
             }},
            {"once on its path", [](mgmnt_interface& fdm, const std::string& path,
                                    std::uint64_t& handle) { return fdm.capture_once(news_handle, path, handle, 1); }},
            {"automatic of its content type",
             [](mgmnt_interface& fdm, const std::string&, std::uint64_t& handle) {
                 return fdm.auto_capture_content_type(news_handle, "text/plain", handle, 1);
             }},
        };
    for (const auto& [kind, ask] : requests) {
        SCOPED_TRACE(kind);
        middleware ozu;
        const std::uint64_t now = std::time(nullptr);
        broadcaster::service news = broadcaster::file_service("news", 1);
        const std::string file = news.base_uri + "b/x.txt";
        news.schedule = broadcaster::schedule_description{{{now + 60, now + 600}}, {}, {}};
        write_file(ozu.internal("sa_ota.txt"), multipart(broadcaster::fragments_of({news})));
        ASSERT_EQ(ozu.start(), OzuStateEnum::STARTED);
        ozu.settle();
        gateway_app app(ozu, "oneApp", csw::base::file::MOUNT_INTERNAL);
        std::uint64_t first = 0;
        ASSERT_EQ(app.fdm->auto_capture(news_handle, news.base_uri + "a/", first, 1, {}, false, false, 0),
                  fdm_result::success);
        ozu.skip_time(75s);
        ozu.settle();
        std::uint64_t second = 0;
        ASSERT_EQ(ask(*app.fdm, news.base_uri + "b/", second), fdm_result::success);
        ozu.settle();
        EXPECT_EQ(app.fdm->cancel_capture(first, false), fdm_result::success);
        ozu.settle();
        EXPECT_TRUE(broadcast_until(news, text_file_session(news, file, "hello over the air"), [&] {
            return app.has(file);
        })) << testing::PrintToString(app.told);
        app.fdm->cancel_capture(second, true);
        app.fdm->shutdown();
        ozu.stop();
    }
}

// An inside app's second request, made while its window is open, holds the window with its first; the first is
// cancelled, and a card app in the same session pauses as its card goes, which ends its own window.
TEST(file_delivery, a_request_made_while_its_window_is_open_keeps_receiving_when_another_app_pauses)
{
    for (const auto& [cancel_first, unmount] :
         std::vector<std::pair<bool, bool>>{{true, true}, {true, false}, {false, true}}) {
        SCOPED_TRACE(testing::Message() << "cancel " << cancel_first << " unmount " << unmount);
        middleware ozu;
        const std::uint64_t now = std::time(nullptr);
        broadcaster::service news = broadcaster::file_service("news", 1);
        const std::string file = news.base_uri + "b/x.txt";
        news.schedule = broadcaster::schedule_description{{{now + 60, now + 600}}, {}, {}};
        ASSERT_NO_FATAL_FAILURE(start_with_a_card(ozu, news));
        gateway_app inside(ozu, "insideApp", csw::base::file::MOUNT_INTERNAL);
        gateway_app card(ozu, "cardApp", csw::base::file::MOUNT_EXTERNAL, "card");
        std::uint64_t first = 0, second = 0, card_handle = 0;
        ASSERT_EQ(inside.fdm->auto_capture(news_handle, news.base_uri + "a/", first, 1, {}, false, false, 0),
                  fdm_result::success);
        ASSERT_EQ(card.fdm->auto_capture(news_handle, news.base_uri + "c/", card_handle, 1, {}, false, false, 0),
                  fdm_result::success);
        ozu.skip_time(75s);
        ozu.settle();
        ASSERT_EQ(inside.fdm->auto_capture(news_handle, news.base_uri + "b/", second, 1, {}, false, false, 0),
                  fdm_result::success);
        ozu.settle();
        if (cancel_first) {
            EXPECT_EQ(inside.fdm->cancel_capture(first, false), fdm_result::success);
        }
        ozu.settle();
        if (unmount) {
            ozu.manager().updateMountPoints({}, {});
            ozu.settle();
            card.fdm->resume_or_pause_on_mount_point("cardApp"); // as the gateway tells its apps; this one is not its
        }
        ozu.settle();
        EXPECT_TRUE(broadcast_until(news, text_file_session(news, file, "hello over the air"),
                                    [&] { return inside.has(file); }))
            << testing::PrintToString(inside.told) << testing::PrintToString(card.told);
        inside.fdm->cancel_capture(second, true);
        inside.fdm->shutdown();
        card.fdm->shutdown();
        ozu.stop();
    }
}

// With file schedules: the inside app's second request, by content type, is made while its window is open (no start
// is replayed for it); its first is cancelled; the card app has its only file and ends its window.
TEST(file_delivery, a_request_by_content_type_keeps_receiving_when_another_app_ends_its_window)
{
    for (const bool cancel_first : {true, false}) {
        SCOPED_TRACE(testing::Message() << "cancel " << cancel_first);
        middleware ozu;
        const std::uint64_t now = std::time(nullptr);
        broadcaster::service news = broadcaster::file_service("news", 1);
        const std::string file = news.base_uri + "a.txt";
        const std::string other = news.base_uri + "x.txt";
        news.schedule = broadcaster::schedule_description{
            {{now + 60, now + 600}}, {}, {{file, {{now + 70, now + 500}}}, {other, {{now + 70, now + 500}}}}};
        ASSERT_NO_FATAL_FAILURE(start_with_a_card(ozu, news));
        gateway_app inside(ozu, "insideApp", csw::base::file::MOUNT_INTERNAL);
        gateway_app card(ozu, "cardApp", csw::base::file::MOUNT_EXTERNAL, "card");
        std::uint64_t first = 0, second = 0, card_handle = 0;
        ASSERT_EQ(inside.fdm->auto_capture(news_handle, other, first, 1, {}, false, false, 0), fdm_result::success);
        ASSERT_EQ(card.fdm->auto_capture(news_handle, file, card_handle, 1, {}, false, false, 0), fdm_result::success);
        ozu.skip_time(75s);
        ozu.settle();
        ASSERT_EQ(inside.fdm->auto_capture_content_type(news_handle, "text/html", second, 1), fdm_result::success);
        ozu.settle();
        if (cancel_first) {
            EXPECT_EQ(inside.fdm->cancel_capture(first, false), fdm_result::success);
        }
        ozu.settle();
        broadcaster::flute_session both = text_file_session(news, file, "hello over the air");
        both.objects.push_back({2, other, "another file"});
        both.objects.back().content_type = "text/html";
        broadcaster::flute_session file_only = both;
        file_only.objects.pop_back();
        ASSERT_TRUE(broadcast_until(news, both, file_only, [&] { return card.has(file); }))
            << testing::PrintToString(card.told);
        ozu.settle(); // the card app ends its window
        EXPECT_TRUE(broadcast_until(news, both, [&] { return inside.has(other); }))
            << testing::PrintToString(inside.told);
        inside.fdm->cancel_capture(second, true);
        inside.fdm->shutdown();
        card.fdm->cancel_capture(card_handle, true);
        card.fdm->shutdown();
        ozu.stop();
    }
}

} // namespace
} // namespace ozu::test
