// A service that several apps receive, each through a file delivery manager of its own, reported by one component:
// the managers' requests at the service manager decide when the service's report ends, and the opt-ins of all of them
// whether it is posted.

#include "services/file_delivery/manager/mgmnt_pimpl.h"
#include "services/file_delivery/store/storage_manager.h"
#include "tests/services/reception_reporting/rr_fixture.h"
#include "tests/support/file_delivery/fake_file_session_scheduler.h"
#include "tests/support/file_delivery/recording_fdm_owner.h"
#include "tests/support/flute_client/fake_delivery_client.h"
#include "tests/support/service_manager/fake_service_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

/// Reception reporting of service 7 behind the real file delivery managers of up to three apps, over a service manager
/// that counts each service's requesters.
class rr_shared_service : public rr_fixture
{
protected:
    struct app
    {
        std::shared_ptr<recording_fdm_owner> owner;
        std::shared_ptr<mgmnt_pimpl> manager;
        std::uint64_t capture = 0;
    };

    rr_shared_service()
    {
        services->describe_service = [](std::uint32_t id, download_service_description_type& description) {
            description._service_id = static_cast<std::int32_t>(id);
            description._serviceType = 1;
            return true;
        };
        managers_schedule->without_carousels = {service};
        access.service_manager = services;
        start();
    }

    /// An app whose manager captures the whole service, with its user's opt-in.
    app join(const std::string& name, bool opted_in)
    {
        app joined{std::make_shared<recording_fdm_owner>(name), nullptr, 0};
        joined.manager =
            std::make_shared<mgmnt_pimpl>(services, managers_schedule, client, loop, rr, "FD_Gateway", store, nullptr);
        joined.manager->init("appRoot", csw::base::file::MOUNT_INTERNAL, joined.owner, false, {});
        EXPECT_EQ(joined.manager->auto_capture(service, "news", joined.capture, opted_in ? 1 : 0, {}, false, false, 0),
                  fdm_result::success);
        return joined;
    }

    /// Session 1 starts at every manager, and the service's activation is confirmed: each opens or joins the report,
    /// which a received file then fills.
    void run_session()
    {
        for (const auto& [handle, subscription] : managers_schedule->session_subscribers)
            subscription.subscriber->startSession(service, true, 1);
        run();
        services->tell(&ServiceManagerListenerInterface::activationConfirmation, static_cast<std::uint32_t>(service));
        run();
        rr->fileReceivedEvent(service, "http://example.com/news/a.txt", true, false, false, "", 1);
        run();
    }

    /// The service has a report that no stop has closed.
    bool report_running()
    {
        const auto& active = inside.queues().at(service).at(ACTIVE_REPORT);
        return !active.empty() && active.back() && active.back()->_stop_time_pending;
    }

    /// The reports posted once the offset and back-off have passed.
    std::size_t posted_after_offset()
    {
        wait(30s);
        return http->requests().size();
    }

    const std::shared_ptr<fake_service_manager> services = std::make_shared<fake_service_manager>();
    const std::shared_ptr<fake_file_session_scheduler> managers_schedule =
        std::make_shared<fake_file_session_scheduler>();
    const std::shared_ptr<fake_delivery_client> client = std::make_shared<fake_delivery_client>();
    const std::shared_ptr<storage_manager> store = create_storage(STORAGE_KIND_FILE_DELIVERY);
};

// A third app joins the service while the last of the others leaves: its request may come between that manager's
// withdrawal and its stop of the report, and its start may reach reporting at any point of that stop. However they
// fall, the newcomer's reception is reported.
TEST_F(rr_shared_service, a_newcomer_between_the_last_managers_question_and_its_stop_keeps_its_report)
{
    app first = join("appA", true);
    app second = join("appB", true);
    run_session();
    ASSERT_TRUE(report_running());
    ASSERT_EQ(second.manager->cancel_capture(second.capture, false), fdm_result::success);
    ASSERT_TRUE(report_running()) << "the first app still receives the service";

    // The newcomer's manager, on a thread of its own, has its request counted and takes up its confirmation just
    // after the leaving manager has been told that no other requests the service.
    constexpr std::uint32_t newcomer = 77;
    std::thread newcomer_start;
    services->after_question = [&] {
        services->after_question = nullptr;
        services->activate(static_cast<std::uint32_t>(service), newcomer);
        std::promise<void> started;
        auto done = started.get_future();
        newcomer_start = std::thread([&, started = std::move(started)]() mutable {
            rr->startSession(service, 1);
            started.set_value();
        });
        done.wait_for(200ms); // a start that waits for the stop to end comes after it
    };
    ASSERT_EQ(first.manager->cancel_capture(first.capture, false), fdm_result::success);
    ASSERT_TRUE(newcomer_start.joinable()) << "the leaving manager's stop asked the service manager";
    newcomer_start.join();
    run();
    EXPECT_TRUE(report_running()) << "the newcomer's reception is reported";

    rr->stopSession(service, true, newcomer);
    services->deactivate(static_cast<std::uint32_t>(service), newcomer);
    run();
    EXPECT_FALSE(report_running());
}

// The last two apps leave at once, each manager on its own thread: the second one's whole leaving may come between
// the first one's withdrawal and its stop. The report still follows whichever of them opted in.
TEST_F(rr_shared_service, two_managers_that_leave_at_once_keep_the_opt_in_of_either)
{
    for (const bool first_opted_in : {true, false}) {
        SCOPED_TRACE(first_opted_in);
        const std::size_t before = http->requests().size();
        app first = join("appA", first_opted_in);
        app second = join("appB", !first_opted_in);
        run_session();
        ASSERT_TRUE(report_running());

        std::thread second_leaves;
        services->after_withdrawal = [&] {
            services->after_withdrawal = nullptr;
            std::promise<void> left;
            auto done = left.get_future();
            second_leaves = std::thread([&, left = std::move(left)]() mutable {
                EXPECT_EQ(second.manager->cancel_capture(second.capture, false), fdm_result::success);
                left.set_value();
            });
            done.wait_for(200ms); // a leaving that waits for the first one's stop comes after it
        };
        ASSERT_EQ(first.manager->cancel_capture(first.capture, false), fdm_result::success);
        ASSERT_TRUE(second_leaves.joinable());
        second_leaves.join();
        run();
        EXPECT_FALSE(report_running());
        EXPECT_EQ(posted_after_offset() - before, 1u) << "the app that opted in is reported";
        for (std::size_t answered = before; answered < http->requests().size(); ++answered)
            http->answer(200);
        run();
    }
}

// The report is the service's: it is posted when any app that received the service during it opted in, whichever
// left last, and dropped only when none did.
TEST_F(rr_shared_service, the_report_follows_every_app_that_opted_in_while_it_received_the_service)
{
    const struct
    {
        bool first_opted_in;
        bool last_opted_in;
        std::size_t posts;
    } cases[] = {{true, false, 1}, {false, true, 1}, {true, true, 1}, {false, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first_opted_in << c.last_opted_in);
        const std::size_t before = http->requests().size();
        app first = join("appA", c.first_opted_in);
        app last = join("appB", c.last_opted_in);
        run_session();
        ASSERT_TRUE(report_running());
        ASSERT_EQ(first.manager->cancel_capture(first.capture, false), fdm_result::success);
        EXPECT_TRUE(report_running());
        ASSERT_EQ(last.manager->cancel_capture(last.capture, false), fdm_result::success);
        EXPECT_FALSE(report_running());
        EXPECT_EQ(posted_after_offset() - before, c.posts);
        for (std::size_t answered = before; answered < http->requests().size(); ++answered)
            http->answer(200);
        run();
    }
}

// A manager that ends while the middleware runs (its app deregistered, or gone with its storage) withdraws what it
// asked for: the service manager no longer counts it, and the other app's leaving ends the report.
TEST_F(rr_shared_service, a_manager_that_ends_withdraws_its_requests_and_its_part_in_the_report)
{
    app staying = join("appA", true);
    app gone = join("appB", true);
    run_session();
    ASSERT_TRUE(report_running());
    gone.manager.reset();
    EXPECT_TRUE(report_running()) << "the other app still receives the service";
    EXPECT_THAT(services->requests(), testing::Contains("deactivate 7 2")) << "the gone manager's request went";

    ASSERT_EQ(staying.manager->cancel_capture(staying.capture, false), fdm_result::success);
    EXPECT_FALSE(report_running()) << "no gone manager is counted as a requester";
    EXPECT_EQ(posted_after_offset(), 1u);
}

// A DASH app and a file app on one service. The DASH gateway's one manager captures the service and its envelopes
// for every DASH app, with the opt-in of the first; a DASH app that opted in and joined later is told to it. Either
// side leaving first leaves the other's reception reported, and the report is posted for the DASH app that opted in.
TEST_F(rr_shared_service, a_dash_gateway_and_a_file_app_on_one_service_share_its_report)
{
    for (const bool dash_leaves_first : {true, false}) {
        SCOPED_TRACE(dash_leaves_first);
        const std::size_t before = http->requests().size();
        app dash = join("BC_DASH_Gateway", false);
        std::uint64_t envelopes = 0;
        ASSERT_EQ(dash.manager->auto_capture_content_type(service, "application/mbms-envelope+xml", envelopes, 0),
                  fdm_result::success);
        app files = join("appB", false);
        run_session();
        dash.manager->opt_in_to_reports(service);
        const auto dash_leaves = [&] {
            ASSERT_EQ(dash.manager->cancel_capture(dash.capture, false), fdm_result::success);
            ASSERT_EQ(dash.manager->cancel_capture(envelopes, false), fdm_result::success);
        };
        const auto files_leave = [&] {
            ASSERT_EQ(files.manager->cancel_capture(files.capture, false), fdm_result::success);
        };
        dash_leaves_first ? dash_leaves() : files_leave();
        EXPECT_TRUE(report_running()) << "the other side still receives the service";
        dash_leaves_first ? files_leave() : dash_leaves();
        EXPECT_FALSE(report_running());
        EXPECT_EQ(posted_after_offset() - before, 1u) << "the DASH app that opted in is reported";
        http->answer(200);
        run();
    }
}

} // namespace
} // namespace ozu::test
