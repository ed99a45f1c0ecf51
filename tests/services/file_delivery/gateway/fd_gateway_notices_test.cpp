#include "control/service_discovery/database/sd_serviceDescription_database.h"
#include "control/service_manager/interface/service_list_info.h"
#include "foundation/common/csw/byte_stream.h"
#include "services/file_delivery/interface/lent_descriptors.h"
#include "services/file_delivery/temp_files/temp_files_store.h"
#include "tests/services/file_delivery/gateway/fd_gateway_fixture.h"
#include "tests/support/file_delivery/fake_fd_file_store.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/foundation/thread_time.h"
#include "tests/support/service_discovery/fake_sd_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

/// The handle that the manager gave out last for service 7's own capture of `path`, of the calls that it has not given
/// yet.
std::uint64_t last_handle_of(fake_fdm& manager, const std::string& path)
{
    std::uint64_t handle = 0;
    for (const auto& call : manager.take())
        if (call.rfind("auto_capture 7 " + path + " -> ", 0) == 0)
            handle = std::stoull(call.substr(call.rfind(' ') + 1));
    return handle;
}

std::uint64_t last_handle_of_a(fake_fdm& manager)
{
    return last_handle_of(manager, "a");
}

class gateway_notices_test : public fd_gateway_fixture
{
protected:
    gateway_notices_test()
    {
        sd_serviceDescription service;
        service._serviceId = "s7";
        deliveryMethodType method;
        method._adp = std::make_shared<sd_adp>();
        method._adp->_fileRepair = repair;
        repair->_offsetTime = 30;
        repair->_randomTimePeriod = 60;
        service._deliveryMethodList.push_back(method);
        database->getServiceMapRef().putServiceDescription(7, service);
        discovery->database = database;
        manager.sd_manager = discovery;
    }

    /// appA downloads the whole service and "a/b" beside "a", and appB, on lent pairs, rides on its downloads of the
    /// whole service and of "a": appB, with appA's handle of "a/b" in `handle`.
    std::shared_ptr<recording_fd_app> rider_of_the_whole_service_and_a(std::uint64_t& handle)
    {
        gateway->start_fd_service("appA", 7, "", 1, false, 2, {});
        gateway->start_fd_service("appA", 7, "a/b", 1, false, 3, {});
        auto other = register_app("appB");
        gateway->start_fd_service("appB", 7, "", 1, false, 4, "of the whole");
        gateway->start_fd_service("appB", 7, "a", 1, false, 5, "of a");
        settle();
        handle = last_handle_of(*fdm, "a/b");
        EXPECT_THAT(fdm_of(1)->take(), IsSupersetOf({"auto_capture 7  shared -> 0", "auto_capture 7 a shared -> 1"}));
        return other;
    }

    void SetUp() override
    {
        start();
        app = register_app("appA");
        gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
        fdm = fdm_of(0);
        fdm->take();
    }

    /// The middleware's own users that store on paths: the unicast client, which captures, and the updater, which
    /// rides on its downloads.
    const std::string client = "unicast_broadcast_client";
    const std::string updater = "ConfigupdateOTA";
    std::shared_ptr<recording_fd_app> capturer = std::make_shared<recording_fd_app>();
    std::shared_ptr<recording_fd_app> rider = std::make_shared<recording_fd_app>();

    void register_path_apps()
    {
        ASSERT_TRUE(gateway->fd_register(client, {}, capturer, 60, csw::base::file::MOUNT_INTERNAL, true, true, {}));
        ASSERT_TRUE(gateway->fd_register(updater, {}, rider, 60, csw::base::file::MOUNT_INTERNAL, true, true, {}));
    }

    /// The gateway of a restart, with appA registered on service 7 as at the start; `released` is what appA's pool
    /// had taken back before it.
    void start_anew(std::size_t& released)
    {
        gateway->reset();
        fdms->made.clear();
        SetUp();
        released = pools->pools.at("appA")->released_elements.size();
    }

    /// The elements that appA's pool took back since it had taken back `before`.
    std::vector<std::uint32_t> released_since(std::size_t before) const
    {
        const auto& released = pools->pools.at("appA")->released_elements;
        return {released.begin() + static_cast<std::ptrdiff_t>(before), released.end()};
    }

    /// appB's capture of source "a" of service 7, whose manager goes on holding the copy it makes of a/1.txt, the
    /// file that appA's capture then delivers.
    std::shared_ptr<fake_fdm> a_rider_copying_the_file()
    {
        register_app("appB");
        gateway->start_fd_service("appB", 7, "a", 1, false, 2, {});
        const auto rider = fdm_of(1);
        rider->keep_copy_holds = true;
        fdm->owner->decoding_started(7, 0, "a/1.txt");
        settle();
        complete(*fdm, 7, "a/1.txt", "a");
        return rider;
    }

    const std::shared_ptr<postFileRepair> repair = std::make_shared<postFileRepair>();
    std::shared_ptr<sd_serviceDescriptionDatabase> database = std::make_shared<sd_serviceDescriptionDatabase>();
    std::shared_ptr<fake_sd_manager> discovery = std::make_shared<fake_sd_manager>();
    std::shared_ptr<recording_fd_app> app;
    std::shared_ptr<fake_fdm> fdm;
};

TEST_F(gateway_notices_test, a_stall_is_told_once_until_it_clears_or_a_file_arrives)
{
    for (int i = 0; i < 2; ++i)
        gateway->post_stalled_event({7, true, 1});
    settle();
    EXPECT_THAT(app->take(), ElementsAre("service_error appA 7 1 tmgi deactivated"));
    complete(*fdm, 7, "a", "a");
    gateway->post_stalled_event({7, true, 1});
    settle();
    EXPECT_THAT(app->take(), ElementsAre("file_available 7 a", "service_error appA 7 1 tmgi deactivated"));
    gateway->post_stalled_event({7, false, 0});
    gateway->post_stalled_event({7, true, 1});
    gateway->post_activation_failure({7, 3});
    settle();
    EXPECT_THAT(app->take(),
                ElementsAre("service_error appA 7 1 tmgi deactivated", "service_error appA 7 3 tmgi activation error"));
}

TEST_F(gateway_notices_test, an_app_without_a_capture_of_the_service_hears_none_of_its_errors)
{
    // appB stopped its capture and stays in the service's list until it stops the service: the errors are of captures
    // that it no longer holds, or would be taken by the one it asks for next.
    const auto other = register_app("appB");
    gateway->start_fd_service("appB", 7, "b", 1, false, 1, {});
    fd_request_result result;
    gateway->stop_fd_service("appB", 7, "b", result);
    ASSERT_EQ(result.status, "REQUEST_VALID");
    gateway->post_stalled_event({7, true, 1});
    gateway->post_activation_failure({7, 3});
    settle();
    EXPECT_THAT(app->take(),
                ElementsAre("service_error appA 7 1 tmgi deactivated", "service_error appA 7 3 tmgi activation error"));
    EXPECT_THAT(other->take(), IsEmpty());
}

TEST_F(gateway_notices_test, a_stall_told_again_reaches_a_capture_begun_since)
{
    gateway->post_stalled_event({7, true, 1});
    settle();
    EXPECT_THAT(app->take(), ElementsAre("service_error appA 7 1 tmgi deactivated"));
    fd_request_result result;
    gateway->stop_fd_service("appA", 7, "a", result);
    gateway->post_stalled_event({7, true, 1});
    settle();
    EXPECT_THAT(app->take(), IsEmpty()) << "no capture held";

    // The service is still stalled as the next capture starts, and the stall is told again.
    gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
    gateway->post_stalled_event({7, true, 1});
    gateway->post_stalled_event({7, true, 1});
    settle();
    EXPECT_THAT(app->take(), ElementsAre("service_error appA 7 1 tmgi deactivated")) << "once";
}

TEST_F(gateway_notices_test, the_managers_storage_and_activation_failures_reach_the_app_in_the_foreground)
{
    const auto report = [&] {
        fdm->owner->inaccessible_location(7, "warning", "/mnt/card");
        fdm->owner->insufficient_storage(7, "a/1.txt", 2, "/mnt/card", 100);
        fdm->owner->activation_failure(7, 3);
        settle();
    };
    report();
    EXPECT_THAT(app->take(),
                ElementsAre("inaccessible_location appA warning", "insufficient_storage appA 7 a/1.txt 2 100",
                            "service_error appA 7 3 tmgi activation error"));

    gateway->fd_deregister("appA", -1); // retained in the background: the storage notices wait
    report();
    const auto told = app->take();
    EXPECT_THAT(told, Not(Contains(HasSubstr("storage"))));
    EXPECT_THAT(told, Not(Contains(HasSubstr("location"))));
}

// A registered app that leaves, retained with its capture, tells its pool, so that a request for files that it cannot
// answer now fails nothing; leaving again tells nothing more. So does the new pool of an app that went without a
// capture and came back in the same life.
TEST_F(gateway_notices_test, a_registered_app_retained_as_it_leaves_is_away_for_its_pool)
{
    const auto pool = pools->pools.at("appA");
    pool->take();
    gateway->fd_deregister("appA", -1);
    EXPECT_THAT(pool->take(), Contains("applicationLeft"));
    gateway->fd_deregister("appA", -1);
    EXPECT_THAT(pool->take(), Not(Contains("applicationLeft")));

    fd_request_result result;
    gateway->stop_fd_service("appA", 7, "a", result);
    gateway->fd_deregister("appA", -1);
    ASSERT_EQ(pools->pools.count("appA"), 0U) << "its pool went with its entry";
    register_app("appA");
    gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
    const auto next = pools->pools.at("appA");
    ASSERT_NE(next, pool);
    next->take();
    gateway->fd_deregister("appA", -1);
    EXPECT_THAT(next->take(), Contains("applicationLeft"));
}

TEST_F(gateway_notices_test, a_failed_file_is_told_at_once_or_after_the_repair_back_off)
{
    fdm->owner->file_download_error(7, "a", 0, 3, false); // another reason: nothing
    fdm->owner->file_download_error(7, "a", 0, fdm_reason_file_unavailable, false);
    settle();
    EXPECT_THAT(app->take(), ElementsAre("file_download_failure appA 7 a IO_ERROR"));
    EXPECT_THAT(pools->pools.at("appA")->take(), testing::Contains("ack s7 a a SUCCESS"));

    fdm->owner->file_download_error(7, "a", 0, fdm_reason_file_unavailable, true);
    clock.advance(30s);
    EXPECT_THAT(app->take(), IsEmpty());
    clock.advance(60s);
    EXPECT_THAT(app->take(), ElementsAre("file_download_failure appA 7 a IO_ERROR"));
    EXPECT_EQ(gateway->pending_unavailable_notices(), 0U);

    scheduler->next_file_starts[{7, "a"}] = 900; // sent again later: the app keeps waiting
    fdm->owner->file_download_error(7, "a", 0, fdm_reason_file_unavailable, false);
    settle();
    EXPECT_THAT(app->take(), IsEmpty());
}

// A notice that waits out the repair back-off belongs to the request that it names. Where the app stops the path
// meanwhile, nothing is told: it asks for the file no more, and a notice of no request would carry no source, data
// or subscription. Where a rider takes the download over meanwhile, its request goes on under a handle of its own,
// and is told under its path.
TEST_F(gateway_notices_test, a_failed_files_notice_after_the_back_off_reaches_only_a_request_that_still_asks)
{
    const auto rider = register_app("appB");
    gateway->start_fd_service("appB", 7, "a", 1, false, 1, {});
    const auto rider_fdm = fdm_of(1);
    ASSERT_THAT(rider_fdm->take(), Contains("auto_capture 7 a shared -> 0"));
    fdm->owner->file_download_error(7, "a/1.txt", 0, fdm_reason_file_unavailable, true);
    rider_fdm->owner->file_download_error(7, "a/1.txt", 0, fdm_reason_file_unavailable, true);
    settle();
    fd_request_result result;
    gateway->stop_fd_service("appA", 7, "a", result);
    ASSERT_EQ(result.status, "REQUEST_VALID");
    settle();
    ASSERT_THAT(rider_fdm->take(), Contains("auto_capture 7 a -> 1")) << "appB took the download over";
    app->take();
    rider->take();
    clock.advance(91s);
    EXPECT_THAT(app->take(), IsEmpty());
    EXPECT_THAT(rider->take(), ElementsAre("file_download_failure appB 7 a IO_ERROR"));
    EXPECT_EQ(gateway->pending_unavailable_notices(), 0U);
}

// The notice of a failed version lets the pool take back the pairs lent for that version, or for none: a pair lent
// since for a newer version of the file, as while a randomised notice waits out the repair back-off, stays lent, and
// a notice that names no version, of a file whose FDT never came, takes back no pair lent for one.
TEST_F(gateway_notices_test, a_failed_files_notice_gives_back_only_the_pairs_of_its_version)
{
    const auto pool = pools->pools.at("appA");
    pool->take();
    fdm->owner->file_download_error(7, "a/1.txt", 0, fdm_reason_file_unavailable, true, 3);
    fdm->owner->file_download_error(7, "a/2.txt", 0, fdm_reason_file_unavailable, false);
    clock.advance(91s);
    EXPECT_THAT(app->take(),
                ElementsAre("file_download_failure appA 7 a IO_ERROR", "file_download_failure appA 7 a IO_ERROR"));
    EXPECT_THAT(pool->take(), ElementsAre("ack s7 a a/2.txt SUCCESS", "ack s7 a a/1.txt SUCCESS"));
    EXPECT_THAT(pool->acked_elements, ElementsAre(IsEmpty(), ElementsAre(3U)));
}

// A restarted pool restored the pair of the file's older version, lent for el_id 1 and still the app's: the notice
// of a newer version that failed before its pair came, or before its FDT came (no element), names none of its files,
// and the notice of the older version names them, as the pair that it gives back in the same step.
TEST_F(gateway_notices_test, a_failed_files_notice_names_the_files_of_the_pair_that_it_gives_back)
{
    using uris = std::vector<std::string>;
    const struct
    {
        std::optional<std::uint32_t> element;
        uris named;
    } cases[] = {{2, uris{"", ""}}, {1, uris{"final", "undecoded"}}, {std::nullopt, uris{"", ""}}};
    const auto pool = pools->pools.at("appA");
    pool->used_pair = {{"undecoded", 0}, {"final", 0}};
    pool->lent_for["undecoded"] = 1;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.element ? *each.element : 0);
        fdm->owner->file_download_error(7, "a/1.txt", 0, fdm_reason_file_unavailable, false, each.element);
        settle();
        const auto told = app->taken_failures();
        ASSERT_EQ(told.size(), 1U);
        EXPECT_EQ(told.front().undecoded_file_uri_list, each.named);
        EXPECT_EQ(pool->taken_back.exchange(0), 1) << "named apart from its give-back, it may be lent again between";
    }
}

// A failed file that is sent again later is told to none: the app, and appB that rides on its download, wait for the
// next transmission. The pair lent to the app for the element that failed goes back all the same, as the notice gives
// it back when it is told: the manager has let the capture go, as at a file withdrawn while its capture ran, and asks
// for a pair anew when it captures the file again. A notice that names no element gives back nothing, and the rider's
// pair stays with its ride.
TEST_F(gateway_notices_test, a_failed_files_pair_goes_back_whether_or_not_the_file_is_sent_again)
{
    using told = std::vector<std::string>;
    using acked = std::vector<std::vector<std::uint32_t>>;
    const told both_acked{"ack s7 a a/1.txt SUCCESS", "ack s7 a a/2.txt SUCCESS"};
    const struct
    {
        bool sent_again;
        told app, rider, rider_manager, pool;
        acked pool_elements;
        told rider_pool;
    } cases[] = {
        {false, told(2, "file_download_failure appA 7 a IO_ERROR"), told(2, "file_download_failure appB 7 a IO_ERROR"),
         told{"ride_given_up 7 a a/1.txt el_id 3", "ride_given_up 7 a a/2.txt"}, both_acked, acked{{3}, {}},
         both_acked},
        {true, {}, {}, {}, told{"ack s7 a a/1.txt SUCCESS"}, acked{{3}}, {}},
    };
    const auto rider = register_app("appB");
    gateway->start_fd_service("appB", 7, "a", 1, false, 1, {});
    const auto rider_fdm = fdm_of(1);
    ASSERT_THAT(rider_fdm->take(), Contains("auto_capture 7 a shared -> 0"));
    const auto pool = pools->pools.at("appA");
    const auto rider_pool = pools->pools.at("appB");
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.sent_again ? "sent again" : "not sent again");
        for (const char* file : {"a/1.txt", "a/2.txt"})
            scheduler->next_file_starts[{7, file}] = expected.sent_again ? 900 : 0;
        for (const auto& each : {pool, rider_pool}) {
            each->take();
            each->acked_elements.clear();
        }
        fdm->owner->file_download_error(7, "a/1.txt", 0, fdm_reason_file_unavailable, false, 3);
        fdm->owner->file_download_error(7, "a/2.txt", 0, fdm_reason_file_unavailable, false);
        settle();
        EXPECT_EQ(app->take(), expected.app);
        EXPECT_EQ(rider->take(), expected.rider);
        EXPECT_EQ(rider_fdm->take(), expected.rider_manager);
        EXPECT_EQ(pool->take(), expected.pool);
        EXPECT_EQ(pool->acked_elements, expected.pool_elements);
        EXPECT_EQ(pool->taken_back.exchange(0), static_cast<int>(expected.pool.size()))
            << "each is the pool's give-back of a failure, not an answer of the app";
        EXPECT_EQ(rider_pool->take(), expected.rider_pool);
    }
}

// The middleware's own users store on paths: the updater rides on the unicast client's download of "a", or of the whole
// service, "", and captures each file whose FDT it hears into its own storage, as the client does. A failure of such a
// file is told by each app's own manager, of its own capture, and the client's is not handed on to the updater as well;
// a file whose FDT never came, or came only before the updater's ride began, which the updater's manager leaves to the
// download it rides on, reaches it by the client's notice.
TEST_F(gateway_notices_test, a_path_rider_is_told_once_of_a_file_that_fails)
{
    const struct
    {
        const char* file;
        std::optional<std::uint32_t> element; ///< none where the FDT never came
        bool rider_reports;                   ///< whether the rider's manager tells of its own capture
        bool unheard;                         ///< whether the rider's ride heard no FDT of the file
    } cases[] = {{"a/1.txt", 3, true, false}, {"a/2.txt", std::nullopt, false, false}, {"a/3.txt", 4, false, true}};
    ASSERT_NO_FATAL_FAILURE(register_path_apps());
    std::uint32_t sub = 1;
    for (const std::string ride : {"a", ""}) {
        SCOPED_TRACE("a ride of \"" + ride + "\"");
        gateway->start_fd_service(client, 7, ride, 1, false, sub++, {});
        gateway->start_fd_service(updater, 7, ride, 1, false, sub++, {});
        settle();
        const auto capturing = fdm_of(1);
        const auto riding = fdm_of(2);
        const std::uint64_t handle = last_handle_of(*capturing, ride);
        const std::string shared = "auto_capture 7 " + ride + " shared -> ";
        const auto calls = riding->take();
        const auto started = std::find_if(calls.begin(), calls.end(),
                                          [&](const std::string& call) { return call.rfind(shared, 0) == 0; });
        ASSERT_NE(started, calls.end());
        const std::uint64_t riding_handle = std::stoull(started->substr(shared.size()));
        for (const auto& each : cases) {
            SCOPED_TRACE(each.file);
            if (each.unheard)
                riding->left_unheard.insert(each.file);
            capturing->owner->file_download_error(7, each.file, handle, fdm_reason_file_unavailable, false,
                                                  each.element);
            if (each.rider_reports)
                riding->owner->file_download_error(7, each.file, riding_handle, fdm_reason_file_unavailable, false,
                                                   each.element);
            settle();
            EXPECT_THAT(capturer->take(), ElementsAre("file_unavailable " + client + " 7 " + each.file));
            EXPECT_THAT(rider->take(), ElementsAre("file_unavailable " + updater + " 7 " + each.file));
            EXPECT_THAT(riding->left_unheard, IsEmpty());
        }
        for (const auto& [app_id, path] : {std::pair{updater, ride}, std::pair{client, ride}}) {
            fd_request_result result{};
            gateway->stop_fd_service(app_id, 7, path, result);
        }
        settle();
    }
}

// The unicast client downloads "a" and "a/b"; the updater rides on its download of "a", or of the whole service, "",
// which began after the FDT of a/b/1.txt: its manager leaves that version to the download it rides on. The client's
// manager tells the failure for its closest request, "a/b", and the updater hears it by that notice, under its ride.
TEST_F(gateway_notices_test, a_path_rider_on_another_download_of_the_app_hears_of_a_failed_version_it_never_heard)
{
    ASSERT_NO_FATAL_FAILURE(register_path_apps());
    std::uint32_t sub = 1;
    for (const std::string ride : {"a", ""}) {
        SCOPED_TRACE("a ride of \"" + ride + "\"");
        gateway->start_fd_service(client, 7, ride, 1, false, sub++, {});
        gateway->start_fd_service(client, 7, "a/b", 1, false, sub++, {});
        gateway->start_fd_service(updater, 7, ride, 1, false, sub++, {});
        settle();
        const auto capturing = fdm_of(1);
        const auto riding = fdm_of(2);
        riding->left_unheard.insert("a/b/1.txt");
        capturing->owner->file_download_error(7, "a/b/1.txt", last_handle_of(*capturing, "a/b"),
                                              fdm_reason_file_unavailable, false, 3);
        settle();
        EXPECT_THAT(capturer->take(), ElementsAre("file_unavailable " + client + " 7 a/b/1.txt"));
        EXPECT_THAT(rider->take(), ElementsAre("file_unavailable " + updater + " 7 a/b/1.txt"));
        EXPECT_THAT(riding->left_unheard, IsEmpty());
        for (const auto& [app_id, path] :
             {std::pair{updater, ride}, std::pair{client, ride}, std::pair{client, std::string("a/b")}}) {
            fd_request_result result{};
            gateway->stop_fd_service(app_id, 7, path, result);
        }
        settle();
    }
}

// appB and appC ride on appA's download of "a", which goes: stopped, with one of them taking it over, or with none
// to take it (their pools gave the service up), or as appA leaves. Its notices of files whose FDTs never came no longer
// reach the riders, so each rider's manager that still rides hears that the download went, and awaits none of them;
// the one that takes the download over sees its ride go itself.
TEST_F(gateway_notices_test, the_riders_of_a_download_that_goes_await_none_of_its_notices)
{
    register_app("appB");
    register_app("appC");
    const std::shared_ptr<fake_fdm> riding[] = {fdm_of(1), fdm_of(2)};
    const struct
    {
        const char* goes;
        std::uint32_t service;
        bool blocked;
        std::size_t told;
    } cases[] = {{"stopped", 7, false, 1}, {"stopped with no taker", 8, true, 2}, {"with appA", 9, false, 1}};
    for (const auto& [goes, service, blocked, told] : cases) {
        SCOPED_TRACE(goes);
        if (service != 7)
            gateway->start_fd_service("appA", service, "a", 1, false, 1, {});
        for (const char* each : {"appB", "appC"})
            gateway->start_fd_service(each, service, "a", 1, false, 1, {});
        settle();
        for (const char* each : {"appB", "appC"})
            if (blocked)
                pools->callback->cancelPendingDownloadsForService(each, service, 0);
        settle();
        for (const auto& manager : riding) {
            manager->take();
            manager->rides_gone.clear();
        }
        if (std::string(goes) == "with appA") {
            gateway->fd_deregister("appA", 60);
        } else {
            fd_request_result result{};
            gateway->stop_fd_service("appA", service, "a", result);
        }
        settle();
        std::size_t heard = 0;
        for (const auto& manager : riding) {
            const std::vector<std::string> calls = manager->take();
            const bool took_over = std::any_of(calls.begin(), calls.end(), [&](const std::string& call) {
                return call.rfind("auto_capture " + std::to_string(service) + " a -> ", 0) == 0;
            });
            EXPECT_THAT(manager->rides_gone, took_over ? std::vector<std::string>{}
                                                       : std::vector<std::string>{std::to_string(service) + " a"})
                << testing::PrintToString(calls);
            heard += manager->rides_gone.size();
        }
        EXPECT_EQ(heard, told);
        EXPECT_THAT(fdm->rides_gone, IsEmpty());
    }
}

// The updater rides on the unicast client's download of "a/b", or of the whole service, "", and downloads "a", or the
// whole service, itself: a file of a/b whose FDT never came is told by the client's notice, handed on for the ride,
// and by the updater's own manager for its own request, in either order. The updater's manager, which knows both
// requests, says which of the two is the second, and that one is not told.
TEST_F(gateway_notices_test, a_path_rider_with_an_own_request_beside_its_ride_is_told_once_of_a_file_that_never_came)
{
    ASSERT_NO_FATAL_FAILURE(register_path_apps());
    const struct
    {
        std::string ride;
        std::string own;
    } cases[] = {{"a/b", "a"}, {"", "a"}, {"a/b", ""}};
    std::uint32_t sub = 1;
    for (const auto& [ride, own] : cases) {
        SCOPED_TRACE("a ride of \"" + ride + "\" beside an own request of \"" + own + "\"");
        gateway->start_fd_service(client, 7, ride, 1, false, sub++, {});
        gateway->start_fd_service(updater, 7, ride, 1, false, sub++, {});
        gateway->start_fd_service(updater, 7, own, 1, false, sub++, {});
        settle();
        const auto capturing = fdm_of(1);
        const auto riding = fdm_of(2);
        const std::uint64_t handle = last_handle_of(*capturing, ride);
        const std::uint64_t of_own = last_handle_of(*riding, own);
        ASSERT_NE(of_own, 0U);
        std::size_t answered = 0;
        riding->told_once = [&](std::uint32_t, const std::string&, const std::string&) { return answered++ % 2 == 0; };
        for (const bool ride_first : {true, false}) {
            SCOPED_TRACE(ride_first ? "the client's notice first" : "the updater's own notice first");
            riding->asked_told_once.clear();
            const auto tell = [&](bool by_the_ride) {
                (by_the_ride ? capturing : riding)
                    ->owner->file_download_error(7, "a/b/1.txt", by_the_ride ? handle : of_own,
                                                 fdm_reason_file_unavailable, false, std::nullopt);
                settle();
            };
            tell(ride_first);
            tell(!ride_first);
            EXPECT_THAT(capturer->take(), ElementsAre("file_unavailable " + client + " 7 a/b/1.txt"));
            EXPECT_THAT(rider->take(), ElementsAre("file_unavailable " + updater + " 7 a/b/1.txt"));
            const std::string through_ride = "7 " + ride + " a/b/1.txt";
            const std::string through_own = "7 " + own + " a/b/1.txt";
            EXPECT_THAT(riding->asked_told_once,
                        ElementsAre(ride_first ? through_ride : through_own, ride_first ? through_own : through_ride));
        }
        for (const auto& [app_id, path] :
             {std::pair{updater, ride}, std::pair{updater, own}, std::pair{client, ride}}) {
            fd_request_result result{};
            gateway->stop_fd_service(app_id, 7, path, result);
        }
        settle();
    }
}

// The updater rides on the client's download of "a/b" and on the discovery's of "a/b/c", and downloads "a" itself: a
// file of a/b/c whose FDT never came is told by each of the three, and the updater's manager is asked of each.
TEST_F(gateway_notices_test, a_path_rider_on_two_downloads_beside_its_own_is_told_once_of_a_file_that_never_came)
{
    ASSERT_NO_FATAL_FAILURE(register_path_apps());
    const std::string discovery_app = "serviceDiscovery";
    const auto discovering = std::make_shared<recording_fd_app>();
    ASSERT_TRUE(
        gateway->fd_register(discovery_app, {}, discovering, 60, csw::base::file::MOUNT_INTERNAL, true, true, {}));
    gateway->start_fd_service(client, 7, "a/b", 1, false, 1, {});
    gateway->start_fd_service(discovery_app, 7, "a/b/c", 1, false, 2, {});
    gateway->start_fd_service(updater, 7, "a/b", 1, false, 3, {});
    gateway->start_fd_service(updater, 7, "a/b/c", 1, false, 4, {});
    gateway->start_fd_service(updater, 7, "a", 1, false, 5, {});
    settle();
    const auto riding = fdm_of(2);
    const std::vector<std::string> asked = riding->take();
    ASSERT_THAT(asked, IsSupersetOf({"auto_capture 7 a/b shared -> 0", "auto_capture 7 a/b/c shared -> 1",
                                     "auto_capture 7 a -> 2"}))
        << ::testing::PrintToString(asked);
    bool told = false;
    riding->told_once = [&](std::uint32_t, const std::string&, const std::string&) {
        return !std::exchange(told, true);
    };
    for (const auto& [manager, handle] : {std::pair{fdm_of(3), 0}, std::pair{riding, 2}, std::pair{fdm_of(1), 0}}) {
        manager->owner->file_download_error(7, "a/b/c/1.txt", handle, fdm_reason_file_unavailable, false, std::nullopt);
        settle();
    }
    EXPECT_THAT(rider->take(), ElementsAre("file_unavailable " + updater + " 7 a/b/c/1.txt"));
    EXPECT_THAT(riding->asked_told_once, ElementsAre("7 a/b/c a/b/c/1.txt", "7 a a/b/c/1.txt", "7 a/b a/b/c/1.txt"));
}

// The updater rides on two of the unicast client's downloads, of "a/b" and of "a/b/c", or on that of "a/b" alone: the
// client's manager tells a file of a/b/c whose FDT never came once, for its closer request, and that notice reaches
// each ride that covers the file, as the updater's manager expects one notice of each. Of a failed version, which the
// updater's manager captures once whichever of its rides heard the FDT, it is asked under its first ride alone, the
// one on the failed request's path.
TEST_F(gateway_notices_test, a_file_that_never_came_reaches_each_ride_on_the_downloads_of_one_app_that_covers_it)
{
    const struct
    {
        const char* rides;
        std::vector<std::string> paths;
        std::optional<std::uint32_t> element;
        std::vector<std::string> asked;
    } cases[] = {
        {"both", {"a/b", "a/b/c"}, std::nullopt, {"7 a/b/c a/b/c/1.txt", "7 a/b a/b/c/1.txt"}},
        {"the outer", {"a/b"}, std::nullopt, {"7 a/b a/b/c/1.txt"}},
        {"both, of a failed version", {"a/b", "a/b/c"}, 3, {"7 a/b/c a/b/c/1.txt"}},
    };
    ASSERT_NO_FATAL_FAILURE(register_path_apps());
    gateway->start_fd_service(client, 7, "a/b", 1, false, 1, {});
    gateway->start_fd_service(client, 7, "a/b/c", 1, false, 2, {});
    settle();
    const auto capturing = fdm_of(1);
    const std::vector<std::string> asked = capturing->take();
    ASSERT_THAT(asked, Contains("auto_capture 7 a/b/c -> 2")) << ::testing::PrintToString(asked);
    std::uint32_t sub = 3;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.rides);
        for (const auto& path : each.paths)
            gateway->start_fd_service(updater, 7, path, 1, false, sub++, {});
        settle();
        const auto riding = fdm_of(2);
        const std::vector<std::string> made = riding->take();
        for (const auto& path : each.paths)
            ASSERT_THAT(made, Contains(::testing::StartsWith("auto_capture 7 " + path + " shared")))
                << ::testing::PrintToString(made);
        bool told = false;
        riding->told_once = [&](std::uint32_t, const std::string&, const std::string&) {
            return !std::exchange(told, true);
        };
        riding->asked_told_once.clear();
        riding->asked_unheard.clear();
        capturing->owner->file_download_error(7, "a/b/c/1.txt", 2, fdm_reason_file_unavailable, false, each.element);
        settle();
        EXPECT_THAT(each.element ? riding->asked_unheard : riding->asked_told_once,
                    ::testing::ElementsAreArray(each.asked));
        if (!each.element) {
            EXPECT_THAT(rider->take(), ElementsAre("file_unavailable " + updater + " 7 a/b/c/1.txt"));
        }
        EXPECT_THAT(capturer->take(), ElementsAre("file_unavailable " + client + " 7 a/b/c/1.txt"));
        rider->take();
        for (const auto& path : each.paths) {
            fd_request_result result{};
            gateway->stop_fd_service(updater, 7, path, result);
        }
        settle();
    }
}

// The client's manager tells a file whose FDT never came under its closest request; the updater rides on another of
// the client's downloads that covers the file: the whole service's, "", or one of a folder that the file's URI names
// twice, as "a/" in "a//b/1.txt". Each ride hears of the file once.
TEST_F(gateway_notices_test, a_ride_on_the_whole_service_or_a_folder_named_twice_hears_once_of_a_file_that_never_came)
{
    const struct
    {
        const char* ride;
        const char* told_on;
        const char* file;
    } cases[] = {
        {"", "a/b", "a/b/1.txt"},
        {"a/", "a//b", "a//b/1.txt"},
    };
    ASSERT_NO_FATAL_FAILURE(register_path_apps());
    std::uint32_t sub = 1;
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string("a ride of \"") + each.ride + "\"");
        gateway->start_fd_service(client, 7, each.ride, 1, false, sub++, {});
        gateway->start_fd_service(client, 7, each.told_on, 1, false, sub++, {});
        gateway->start_fd_service(updater, 7, each.ride, 1, false, sub++, {});
        settle();
        const auto capturing = fdm_of(1);
        const std::uint64_t handle = last_handle_of(*capturing, each.told_on);
        const auto riding = fdm_of(2);
        const std::vector<std::string> made = riding->take();
        ASSERT_THAT(made, Contains(::testing::StartsWith(std::string("auto_capture 7 ") + each.ride + " shared")))
            << ::testing::PrintToString(made);
        riding->asked_told_once.clear();
        capturing->owner->file_download_error(7, each.file, handle, fdm_reason_file_unavailable, false, std::nullopt);
        settle();
        EXPECT_THAT(riding->asked_told_once, ElementsAre(std::string("7 ") + each.ride + ' ' + each.file));
        EXPECT_THAT(rider->take(), ElementsAre(std::string("file_unavailable ") + updater + " 7 " + each.file));
        EXPECT_THAT(capturer->take(), ElementsAre(std::string("file_unavailable ") + client + " 7 " + each.file));
        for (const auto& [app_id, path] :
             {std::pair{updater, each.ride}, std::pair{client, each.ride}, std::pair{client, each.told_on}}) {
            fd_request_result result{};
            gateway->stop_fd_service(app_id, 7, path, result);
        }
        settle();
    }
}

// A notice of a file without a name reaches the app alone, and costs the walk of its folders nothing.
TEST_F(gateway_notices_test, a_file_that_never_came_without_a_name_is_told_to_its_app)
{
    ASSERT_NO_FATAL_FAILURE(register_path_apps());
    gateway->start_fd_service(client, 7, "a", 1, false, 1, {});
    settle();
    const auto capturing = fdm_of(1);
    capturing->owner->file_download_error(7, "", 0, fdm_reason_file_unavailable, false, std::nullopt);
    settle();
    EXPECT_THAT(capturer->take(), ElementsAre("file_unavailable " + client + " 7 "));
}

namespace {

/// A pool whose give-back at a notice is that of a real store of pairs, which it writes down as "take back a a/1.txt".
class store_pool : public fake_pool
{
public:
    TempFilePair takeBackPairLentFor(std::uint32_t, const FileAvailableAck& ack,
                                     const std::vector<std::uint32_t>& elements) override
    {
        add("take back ", ack.sourceUri, ' ', ack.fileUri);
        return store.giveBackUsedFileDescPair(ack.sourceUri, ack.fileUri, elements);
    }

    TempFilesStore store;
};

/// The files of the used pairs and then of the carried ones.
std::vector<std::string> files_held(const TempFilesStore& store)
{
    std::vector<std::string> uris;
    store.getUsedTempFileUris(uris);
    store.getCarriedTempFileUris(uris);
    return uris;
}

} // namespace

// appB, on lent pairs, rides on appA's download of "a"; appA's manager tells a/b/1.txt under its closer request of
// "a/b", once of a version whose FDT never came, once of the version el_id 3 that failed. appB's manager waits for the
// ridden download's copy: it hears of each once, under its own ride, whose notice gives back what appB's pool lent
// for that file under "a" and the version told: the pair lent for el_id 3, named in the notice. The pairs carried from
// its former pool stay, whose copies appB still holds, as do appB's pairs of another file, and appA's pool is asked for
// its own alone.
TEST_F(gateway_notices_test, a_lent_pair_ride_on_an_outer_download_hears_of_a_file_told_under_an_inner_request)
{
    using files = std::vector<std::string>;
    const struct
    {
        std::optional<std::uint32_t> element;
        const char* ride_given_up;
        files named;
        files held_after;
    } cases[] = {
        {std::nullopt, "ride_given_up 7 a a/b/1.txt", files{"", ""},
         files{"u1", "f1", "u2", "f2", "carried-u1", "carried-f1", "carried-u2", "carried-f2"}},
        {3, "ride_given_up 7 a a/b/1.txt el_id 3", files{"f1", "u1"},
         files{"u2", "f2", "carried-u1", "carried-f1", "carried-u2", "carried-f2"}},
    };
    setLentDescriptorCloser([](std::int32_t) {}); // numbers that no file of the process holds
    const auto pool = std::make_shared<store_pool>();
    pools->pools["appB"] = pool;
    pool->gateway = pools->callback;
    {
        TempFilesStore former;
        former.addFreeTempFiles(
            {{"carried-u1", 9101}, {"carried-f1", 9102}, {"carried-u2", 9103}, {"carried-f2", 9104}});
        TempFilePair pair;
        ASSERT_TRUE(former.allocateFileDescPair(pair_asked(2, "a", "a/b/1.txt"), pair));
        ASSERT_TRUE(former.allocateFileDescPair(pair_asked(2, "a", "a/2.txt"), pair));
        std::string data;
        former.packUsedFileDescData(data);
        csw::base::byte_stream_reader reader(data);
        ASSERT_TRUE(pool->store.carryUsedFileDescData(reader));
        pool->store.addFreeTempFiles({{"u1", 9001}, {"f1", 9002}, {"u2", 9003}, {"f2", 9004}});
        ASSERT_TRUE(pool->store.allocateFileDescPair(pair_asked(3, "a", "a/b/1.txt"), pair));
        ASSERT_TRUE(pool->store.allocateFileDescPair(pair_asked(3, "a", "a/2.txt"), pair));
    }
    gateway->start_fd_service("appA", 7, "a/b", 1, false, 2, {});
    const auto other = register_app("appB");
    gateway->start_fd_service("appB", 7, "a", 1, false, 3, {});
    settle();
    const std::uint64_t handle = last_handle_of(*fdm, "a/b");
    ASSERT_NE(handle, 0U);
    const auto riding = fdm_of(1);
    ASSERT_THAT(riding->take(), Contains("auto_capture 7 a shared -> 0"));
    const auto own_pool = pools->pools.at("appA");
    ASSERT_EQ(files_held(pool->store),
              (files{"u1", "f1", "u2", "f2", "carried-u1", "carried-f1", "carried-u2", "carried-f2"}));
    for (const auto& each : cases) {
        SCOPED_TRACE(each.element ? "a failed version" : "a file whose FDT never came");
        own_pool->take();
        pool->take();
        fdm->owner->file_download_error(7, "a/b/1.txt", handle, fdm_reason_file_unavailable, false, each.element);
        settle();
        EXPECT_THAT(app->take(), ElementsAre("file_download_failure appA 7 a/b IO_ERROR"));
        std::vector<std::pair<std::string, files>> heard;
        for (const auto& failure : other->taken_failures())
            heard.emplace_back(failure.source_uri, failure.undecoded_file_uri_list);
        EXPECT_THAT(heard, ElementsAre(std::pair{std::string("a"), each.named}));
        EXPECT_THAT(riding->take(), ElementsAre(each.ride_given_up));
        EXPECT_THAT(pool->take(), ElementsAre("take back a a/b/1.txt"));
        EXPECT_THAT(own_pool->take(), ElementsAre("ack s7 a/b a/b/1.txt SUCCESS"));
        EXPECT_EQ(files_held(pool->store), each.held_after);
    }
    setLentDescriptorCloser({});
}

// appB, on lent pairs, rides on appA's download of "a" and downloads "a/x" itself, whose capture of el_id 3 of
// a/x/1.txt its manager runs in a pair lent under "a/x". appA's capture of el_id 3 fails: appB's manager ends its ride
// and answers that its own request captures the element, so appB is not told under "a", and nothing that its pool
// lent is given back under "a", where the pair that its ride was lent still lies.
TEST_F(gateway_notices_test, a_lent_pair_rider_that_captures_the_failed_version_itself_is_not_told_under_its_ride)
{
    setLentDescriptorCloser([](std::int32_t) {}); // numbers that no file of the process holds
    const auto pool = std::make_shared<store_pool>();
    pools->pools["appB"] = pool;
    pool->gateway = pools->callback;
    pool->store.addFreeTempFiles({{"u1", 9001}, {"f1", 9002}});
    TempFilePair pair;
    ASSERT_TRUE(pool->store.allocateFileDescPair(pair_asked(3, "a", "a/x/1.txt"), pair));
    gateway->start_fd_service("appA", 7, "a", 1, false, 2, {});
    const auto other = register_app("appB");
    gateway->start_fd_service("appB", 7, "a", 1, false, 3, {});
    gateway->start_fd_service("appB", 7, "a/x", 1, false, 4, {});
    settle();
    const auto riding = fdm_of(1);
    ASSERT_THAT(riding->take(), IsSupersetOf({"auto_capture 7 a shared -> 0", "auto_capture 7 a/x -> 1"}));
    riding->captured_itself.insert("a/x/1.txt");
    const auto own_pool = pools->pools.at("appA");
    own_pool->take();
    pool->take();
    fdm->owner->file_download_error(7, "a/x/1.txt", last_handle_of(*fdm, "a"), fdm_reason_file_unavailable, false, 3);
    settle();
    EXPECT_THAT(app->take(), ElementsAre("file_download_failure appA 7 a IO_ERROR"));
    EXPECT_THAT(other->taken_failures(), IsEmpty());
    EXPECT_THAT(riding->take(), ElementsAre("ride_given_up 7 a a/x/1.txt el_id 3"));
    EXPECT_THAT(pool->take(), IsEmpty());
    EXPECT_THAT(own_pool->take(), ElementsAre("ack s7 a a/x/1.txt SUCCESS"));
    EXPECT_EQ(files_held(pool->store), (std::vector<std::string>{"u1", "f1"}));
    setLentDescriptorCloser({});
}

// appB, on lent pairs, rides on appA's downloads of the whole service, "", and of "a", and appA's manager tells
// a/b/1.txt under its request of "a/b", of a version whose FDT never came and of one that failed: appB hears of each
// once a ride, first under "", whose notice names that ride's subscription, lets that ride alone go and gives back
// what appB's pool lent for the file under "", then the same under "a".
TEST_F(gateway_notices_test, a_lent_pair_ride_of_the_whole_service_hears_of_a_file_told_under_a_folder)
{
    std::uint64_t handle = 0;
    const auto other = rider_of_the_whole_service_and_a(handle);
    ASSERT_NE(handle, 0U);
    const auto riding = fdm_of(1);
    const auto own_pool = pools->pools.at("appA");
    const auto pool = pools->pools.at("appB");
    for (const std::optional<std::uint32_t> element :
         {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(3)}) {
        SCOPED_TRACE(element ? "a failed version" : "a file whose FDT never came");
        own_pool->take();
        pool->take();
        fdm->owner->file_download_error(7, "a/b/1.txt", handle, fdm_reason_file_unavailable, false, element);
        settle();
        EXPECT_THAT(app->take(), ElementsAre("file_download_failure appA 7 a/b IO_ERROR"));
        std::vector<std::tuple<std::string, std::int32_t, std::string>> heard;
        for (const auto& failure : other->taken_failures())
            heard.emplace_back(failure.source_uri, failure.subscription_id, failure.opaque_data);
        EXPECT_THAT(heard, ElementsAre(std::tuple{"", 4, "of the whole"}, std::tuple{"a", 5, "of a"}));
        const std::string named = element ? " el_id 3" : "";
        EXPECT_THAT(riding->take(),
                    ElementsAre("ride_given_up 7  a/b/1.txt" + named, "ride_given_up 7 a a/b/1.txt" + named));
        EXPECT_THAT(pool->take(), ElementsAre("ack s7  a/b/1.txt SUCCESS", "ack s7 a a/b/1.txt SUCCESS"));
        EXPECT_THAT(own_pool->take(), ElementsAre("ack s7 a/b a/b/1.txt SUCCESS"));
    }
}

// appB, on lent pairs, rides on appA's downloads of the whole service, "", and of "a", and appA's capture of el_id 3
// of a/b/1.txt, for its request of "a/b", ends unfinished and is told to nobody. Each of appB's rides that covers the
// file lets that element go, whichever of appA's downloads it rides on; nobody is told, and no pool is asked for
// anything.
TEST_F(gateway_notices_test, a_capture_that_ends_untold_ends_the_element_on_every_ride_that_covers_the_file)
{
    std::uint64_t handle = 0;
    const auto other = rider_of_the_whole_service_and_a(handle);
    ASSERT_NE(handle, 0U);
    const auto riding = fdm_of(1);
    const auto own_pool = pools->pools.at("appA");
    const auto pool = pools->pools.at("appB");
    own_pool->take();
    pool->take();
    fdm->owner->capture_ended_untold(7, "a/b/1.txt", handle, 3);
    settle();
    EXPECT_THAT(riding->take(), UnorderedElementsAre("ride_ended_untold 7  el_id 3", "ride_ended_untold 7 a el_id 3"));
    EXPECT_THAT(app->take(), IsEmpty());
    EXPECT_THAT(other->taken_failures(), IsEmpty());
    EXPECT_THAT(pool->take(), IsEmpty());
    EXPECT_THAT(own_pool->take(), IsEmpty());
}

// The downloader's manager captures the element again, its FDT entry kept, before the end is relayed: the rides wait
// for that capture's copy.
TEST_F(gateway_notices_test, a_capture_that_ends_untold_and_is_begun_again_leaves_the_rides_on_it)
{
    std::uint64_t handle = 0;
    rider_of_the_whole_service_and_a(handle);
    ASSERT_NE(handle, 0U);
    const auto riding = fdm_of(1);
    fdm->capturing.insert(3);
    fdm->owner->capture_ended_untold(7, "a/b/1.txt", handle, 3);
    settle();
    EXPECT_THAT(riding->take(), Not(Contains(::testing::HasSubstr("ride_ended_untold"))));
}

// The notice walks the file's folders, not the telling app's requests: beside thousands of them it costs the same.
TEST_F(gateway_notices_test, a_file_that_never_came_costs_the_same_beside_many_requests_of_the_telling_app)
{
    ASSERT_NO_FATAL_FAILURE(register_path_apps());
    gateway->start_fd_service(client, 7, "a/b", 1, false, 1, {});
    gateway->start_fd_service(client, 7, "a/b/c", 1, false, 2, {});
    gateway->start_fd_service(updater, 7, "a/b", 1, false, 3, {});
    settle();
    const auto capturing = fdm_of(1);
    const std::uint64_t handle = last_handle_of(*capturing, "a/b/c");
    unsigned held = 0;
    const auto cost_beside = [&](unsigned requests) {
        for (; held < requests; ++held)
            gateway->start_fd_service(client, 7, "a/b/c/d-" + std::to_string(held), 1, false, 4 + held, {});
        settle();
        capturing->take();
        return least_thread_seconds(5, [&] {
            for (int notice = 0; notice < 16; ++notice) {
                capturing->owner->file_download_error(7, "a/b/c/1.txt", handle, fdm_reason_file_unavailable, false,
                                                      std::nullopt);
                settle();
            }
        });
    };
    // A busy machine's caches may add half a millisecond to a cost that does not grow.
    EXPECT_EQ(first_growing_size({2'048, 4'096, 8'192}, 0.0005, cost_beside), "");
    EXPECT_THAT(rider->take(), Contains("file_unavailable " + updater + " 7 a/b/c/1.txt"));
}

TEST_F(gateway_notices_test, a_back_off_past_its_range_waits_the_longest_one)
{
    for (const std::uint64_t huge : {std::uint64_t{100'000'000'000'000'000}, ~std::uint64_t{0}}) {
        repair->_offsetTime = huge;
        repair->_randomTimePeriod = huge;
        fdm->owner->file_download_error(7, "a", 0, fdm_reason_file_unavailable, true);
        clock.advance(std::chrono::hours(24));
        EXPECT_THAT(app->take(), IsEmpty()) << huge;
        clock.advance(std::chrono::seconds(2 * longest_procedure_seconds));
        EXPECT_THAT(app->take(), ElementsAre("file_download_failure appA 7 a IO_ERROR")) << huge;
    }
}

/// The back-off is read from the procedure of the file's own service, not from a list of every service's.
TEST_F(gateway_notices_test, a_failed_file_with_the_back_off_costs_the_same_beside_many_described_services)
{
    unsigned timed = 0;
    const auto cost_beside = [&](unsigned count) {
        ++timed;
        for (std::int32_t handle = 100; handle < 100 + static_cast<std::int32_t>(count); ++handle) {
            sd_serviceDescription service;
            service._serviceId = "s" + std::to_string(handle);
            deliveryMethodType method;
            method._adp = std::make_shared<sd_adp>();
            method._adp->_fileRepair = repair;
            service._deliveryMethodList.push_back(method);
            database->getServiceMapRef().putServiceDescription(handle, service);
        }
        return least_thread_seconds(5, [&] {
            for (int failure = 0; failure < 16; ++failure) {
                fdm->owner->file_download_error(7, "a", 0, fdm_reason_file_unavailable, true);
                settle();
            }
        });
    };
    // A busy machine's caches may add half a millisecond to a cost that does not grow.
    EXPECT_EQ(first_growing_size({2'048, 4'096, 8'192}, 0.0005, cost_beside), "");
    EXPECT_EQ(gateway->pending_unavailable_notices(), timed * 5U * 16U);
}

TEST_F(gateway_notices_test, a_setting_and_a_leave_and_return_cost_what_they_change_beside_the_apps_paths)
{
    // Each stored the app's whole record, and the leave walked every path of the app for a rider to hand it to.
    // appB rides on one download of appA's, which appA's leave hands over to it.
    const auto other = register_app("appB");
    gateway->start_fd_service("appB", 7, "a", 1, false, 1, {});
    settle();
    fdm_of(1)->take();
    std::size_t held = 0;
    const auto cost_beside = [&](unsigned paths) {
        for (; held < paths; ++held)
            gateway->start_fd_service("appA", 1 + held % 4, "folder/path-" + std::to_string(held), 1, false, 1, "op");
        settle();
        return least_thread_seconds(5, [&] {
            for (int each = 0; each < 20; ++each) {
                gateway->setOptInOptOut("appA", each % 2);
                gateway->fd_deregister("appA", 60);
                gateway->fd_register("appA", "dest-appA", app, 60, 1, true, true, "/mnt/appA");
            }
        });
    };
    // A quarter of the paths, then all: a walk would cost four times as much. A busy machine's caches may add up to
    // 1 ms to a cost that does not grow.
    EXPECT_EQ(first_growing_size({1'024, 4'096}, 0.001, cost_beside), "");
    settle();
    bool handed_over = false;
    for (const auto& line : fdm_of(1)->take())
        handed_over = handed_over || line.rfind("auto_capture 7 a -> ", 0) == 0;
    EXPECT_TRUE(handed_over) << "appB took over the download of the path that it rode on";
}

// appB rides on every download of appA's: its leave and return hand nothing over and change no download, and cost
// the same however many rides it holds.
TEST_F(gateway_notices_test, a_riders_leave_and_return_cost_the_same_beside_its_rides)
{
    const auto rider_app = register_app("appB");
    std::size_t held = 0;
    const auto cost_beside = [&](unsigned paths) {
        for (; held < paths; ++held) {
            const std::string path = "folder/path-" + std::to_string(held);
            gateway->start_fd_service("appA", 1 + held % 4, path, 1, false, 1, "op");
            gateway->start_fd_service("appB", 1 + held % 4, path, 1, false, 1, "op");
        }
        settle();
        return least_thread_seconds(5, [&] {
            for (int each = 0; each < 20; ++each) {
                gateway->fd_deregister("appB", 60);
                gateway->fd_register("appB", "dest-appB", rider_app, 60, 1, true, true, "/mnt/appB");
            }
        });
    };
    // A quarter of the rides, then all: a walk would cost four times as much.
    EXPECT_EQ(first_growing_size({1'024, 4'096}, 0.001, cost_beside), "");
    settle();
    EXPECT_THAT(fdm_of(1)->rides_gone, IsEmpty());
}

TEST_F(gateway_notices_test, a_shutdown_drops_the_delayed_failure_notices)
{
    fdm->owner->file_download_error(7, "a", 0, fdm_reason_file_unavailable, true);
    settle();
    EXPECT_EQ(gateway->pending_unavailable_notices(), 1U);
    gateway->shutdown();
    EXPECT_EQ(gateway->pending_unavailable_notices(), 0U);
    // A failure reported before the shutdown and handled on the gateway's loop after it arms nothing.
    fdm->owner->file_download_error(7, "a", 0, fdm_reason_file_unavailable, true);
    settle();
    EXPECT_EQ(gateway->pending_unavailable_notices(), 0U);
    clock.advance(120s);
    EXPECT_THAT(app->take(), IsEmpty());
}

TEST_F(gateway_notices_test, an_app_without_a_callback_is_reached_through_the_socket_server)
{
    gateway->fd_register("appB", "dest-appB", nullptr, 60, 1, true, true, "/mnt/appB");
    gateway->start_fd_service("appB", 7, "b", 1, false, 1, {});
    const auto own = fdm_of(1);
    complete(*own, 7, "b", "b");
    own->owner->file_download_error(7, "b", 0, fdm_reason_file_unavailable, false);
    settle();
    EXPECT_THAT(socket_server->take(), ElementsAre("file_available appB b", "download_failure appB b IO_ERROR"));
    EXPECT_THAT(app->take(), IsEmpty());
}

TEST_F(gateway_notices_test, a_service_that_leaves_the_list_is_stopped_for_every_app)
{
    services->fd_services = std::make_shared<ServiceListInfo>();
    gateway->post_service_list_update(ServiceTypeEnum::file_delivery);
    settle();
    EXPECT_THAT(app->take(), ElementsAre("service_update appA"));
    EXPECT_THAT(fdm->take(),
                ElementsAre("cleanup_met 7", "cancel_capture 0 last", "cleanup_met 7", "cancel_capture 1 last"));
    EXPECT_FALSE(gateway->is_path_requested("appA", 7, "a"));
}

/// An update that names services looks again at those alone: a service that it does not name kept its entry.
TEST_F(gateway_notices_test, an_update_that_names_services_stops_only_those_that_left_the_list)
{
    services->fd_services = std::make_shared<ServiceListInfo>();
    const auto naming = [](std::uint32_t id) {
        return std::make_shared<const std::set<std::uint32_t>>(std::set<std::uint32_t>{id});
    };
    gateway->post_service_list_update(ServiceTypeEnum::file_delivery, naming(8));
    settle();
    EXPECT_THAT(app->take(), ElementsAre("service_update appA"));
    EXPECT_THAT(fdm->take(), IsEmpty());
    EXPECT_TRUE(gateway->is_path_requested("appA", 7, "a"));

    gateway->post_service_list_update(ServiceTypeEnum::file_delivery, naming(7));
    settle();
    EXPECT_THAT(fdm->take(),
                ElementsAre("cleanup_met 7", "cancel_capture 0 last", "cleanup_met 7", "cancel_capture 1 last"));
    EXPECT_FALSE(gateway->is_path_requested("appA", 7, "a"));
}

/// Beside many listed services of large descriptions, an update that names one costs what that one costs.
TEST_F(gateway_notices_test, an_update_that_names_one_service_costs_the_same_beside_many_large_ones)
{
    const auto named = std::make_shared<const std::set<std::uint32_t>>(std::set<std::uint32_t>{7});
    const auto cost_beside = [&](unsigned count) {
        services->fd_services = std::make_shared<ServiceListInfo>();
        services->fd_services->services[7];
        sd_serviceDescription large;
        large._fileUriList = {std::string(128 * 1024, 'u')};
        for (std::uint32_t id = 100; id < 100 + count; ++id)
            services->fd_services->services[id].description = large;
        return least_thread_seconds(5, [&] {
            for (int update = 0; update < 4; ++update) {
                gateway->post_service_list_update(ServiceTypeEnum::file_delivery, named);
                settle();
            }
        });
    };
    // A busy machine's caches may add up to 2 ms to a cost that does not grow.
    EXPECT_EQ(first_growing_size({64, 128, 256}, 0.002, cost_beside), "");
    EXPECT_TRUE(gateway->is_path_requested("appA", 7, "a"));
}

TEST_F(gateway_notices_test, each_notice_of_a_file_costs_a_logarithm_of_the_paths_that_the_app_holds)
{
    // The app holds ever more paths of the service, and each notice is of its newest: its request is found by its
    // path or its manager's handle, not by a walk of the app's paths or of the service's. So are a capture's start
    // and stop, the hand-over of another app's download, and the app's queries about one path.
    const auto other = register_app("appB");
    auto& others_fdm = *fdm_of(1);
    const auto path_of = [](std::size_t k) { return "folder/path-" + std::to_string(k); };
    std::size_t held = 0;
    std::map<std::string, std::uint64_t> handles;
    std::uint64_t handle = 0;
    // Holds `paths` paths, the newest path_of(paths - 1): more are started, the newest beyond them stopped.
    const auto hold = [&](unsigned paths) {
        for (; held < paths; ++held)
            gateway->start_fd_service("appA", 7, path_of(held), 1, false, 1, "opaque-" + std::to_string(held));
        for (fd_request_result stopped; held > paths; --held)
            gateway->stop_fd_service("appA", 7, path_of(held - 1), stopped);
        const std::string made = "auto_capture 7 ";
        for (const auto& line : fdm->take())
            if (const auto arrow = line.find(" -> "); line.compare(0, made.size(), made) == 0 && arrow != line.npos)
                handles[line.substr(made.size(), arrow - made.size())] = std::stoull(line.substr(arrow + 4));
        handle = handles.at(path_of(held - 1));
        app->take();
    };
    const std::vector<std::pair<const char*, std::function<void()>>> notices{
        {"file available", [&] { complete(*fdm, 7, path_of(held - 1), path_of(held - 1)); }},
        {"decoding start and end",
         [&] {
             fdm->owner->decoding_started(7, handle, path_of(held - 1));
             settle();
             fdm->owner->decoding_ended(7, path_of(held - 1));
             settle();
         }},
        {"progress",
         [&] {
             fdm->owner->fileDownloadProgressNotification(7, path_of(held - 1), "md5", 10, 100, 5, 100, false,
                                                          static_cast<std::uint32_t>(handle));
             settle();
         }},
        {"file unavailable",
         [&] {
             fdm->owner->file_download_error(7, path_of(held - 1), handle, fdm_reason_file_unavailable, false);
             settle();
         }},
        {"insufficient storage",
         [&] {
             fdm->owner->insufficient_storage(7, path_of(held - 1), 2, "/mnt/appA", 100);
             settle();
         }},
        // A path that the app does not hold yet, whose start and stop a walk would find after every other.
        {"capture start and stop",
         [&] {
             gateway->start_fd_service("appA", 7, "started", 1, false, 1, "opaque");
             fd_request_result stopped;
             gateway->stop_fd_service("appA", 7, "started", stopped);
         }},
        {"queries about one path",
         [&] {
             gateway->download_progress_request("appA", 7, path_of(held - 1), {}, "true");
             DwnldStatusRspParams status;
             gateway->get_file_download_status("appA", 7, path_of(held - 1), "file", status);
             settle();
             gateway->is_path_requested("appA", 7, path_of(held - 1));
         }},
    };
    // A quarter of the paths, then all: a walk would cost four times as much. Each cost is the least at its size over
    // the tries, which take the sizes in turns, so that a busy stretch falls on both.
    const auto keep_least = [](std::map<std::string, double>& least, const std::string& name, double seconds) {
        if (const auto [kept, fresh] = least.try_emplace(name, seconds); !fresh)
            kept->second = std::min(kept->second, seconds);
    };
    const auto time_at = [&](unsigned paths, std::map<std::string, double>& least) {
        hold(paths);
        for (const auto& [name, notice] : notices)
            keep_least(least, name, least_thread_seconds(5, [&, &notice = notice] {
                           for (int each = 0; each < 40; ++each)
                               notice();
                       }));
        // appA rides on appB's downloads, which appB hands over as it stops: the hand-overs alone are timed.
        for (int round = 0; round < 5; ++round) {
            for (int each = 0; each < 40; ++each) {
                gateway->start_fd_service("appB", 7, "shared-" + std::to_string(each), 1, false, 1, {});
                gateway->start_fd_service("appA", 7, "shared-" + std::to_string(each), 1, false, 1, {});
                gateway->stop_fd_service_no_path("appB", 7, "shared-" + std::to_string(each));
            }
            const double begin = thread_processor_seconds();
            settle();
            keep_least(least, "hand-over", thread_processor_seconds() - begin);
            for (int each = 0; each < 40; ++each)
                gateway->stop_fd_service_no_path("appA", 7, "shared-" + std::to_string(each));
        }
        fdm->take();
        others_fdm.take();
        other->take();
    };
    std::map<std::string, double> fewer;
    std::map<std::string, double> more;
    std::string grown;
    const bool within = holds_at_one_of(3, [&] {
        time_at(1'024, fewer);
        time_at(4'096, more);
        grown.clear();
        for (const auto& [name, cost] : more) {
            // A busy machine's caches may add up to 1 ms to a cost that does not grow.
            if (cost > 1.5 * fewer.at(name) + 0.001)
                grown += name + ": " + std::to_string(fewer.at(name)) + " s, then " + std::to_string(cost) + " s; ";
        }
        return grown.empty();
    });
    EXPECT_TRUE(within) << grown;
    // The notices still reach the app with its newest request's data.
    app->taken_files();
    complete(*fdm, 7, path_of(held - 1), path_of(held - 1));
    const auto files = app->taken_files();
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files.front().opaque_data, "opaque-" + std::to_string(held - 1));
    app->take();
    fdm->owner->file_download_error(7, path_of(held - 1), handle, fdm_reason_file_unavailable, false);
    settle();
    EXPECT_THAT(app->take(), Contains(HasSubstr(path_of(held - 1) + " IO_ERROR")));
    fdm->owner->decoding_started(7, handle, path_of(held - 1));
    settle();
    EXPECT_EQ(gateway->counted_decodings("appA"), 1);
    // Each service of the app hears of a lack of storage once; the app's queries still find the path.
    app->take();
    fdm->owner->insufficient_storage(7, path_of(held - 1), 2, "/mnt/appA", 100);
    gateway->download_progress_request("appA", 7, path_of(held - 1), {}, "false");
    DwnldStatusRspParams status;
    gateway->get_file_download_status("appA", 7, path_of(held - 1), "file", status);
    settle();
    EXPECT_EQ(status.status, "REQUEST_VALID");
    EXPECT_THAT(app->take(), ElementsAre("insufficient_storage appA 7 " + path_of(held - 1) + " 2 100",
                                         "download_status appA " + path_of(held - 1) + " PENDING"));
    EXPECT_FALSE(gateway->is_path_requested("appA", 7, "started"));
    // The handed-over download's new handle names appA's request: its failure is told of the path.
    gateway->start_fd_service("appB", 7, "shared", 1, false, 1, {});
    gateway->start_fd_service("appA", 7, "shared", 1, false, 1, {});
    fdm->take();
    gateway->stop_fd_service_no_path("appB", 7, "shared");
    settle();
    std::uint64_t handed = 0;
    const std::string made = "auto_capture 7 shared -> ";
    for (const auto& line : fdm->take())
        if (line.compare(0, made.size(), made) == 0)
            handed = std::stoull(line.substr(made.size()));
    ASSERT_NE(handed, 0U);
    fdm->owner->file_download_error(7, "shared", handed, fdm_reason_file_unavailable, false);
    settle();
    EXPECT_THAT(app->take(), Contains(HasSubstr("shared IO_ERROR")));
}

TEST_F(gateway_notices_test, files_captured_while_away_are_listed_once_and_a_held_file_is_kept)
{
    const auto store = std::make_shared<fake_fd_file_store>();
    store->held = {"held.txt"};
    gateway->set_fd_file_store(store);
    captured_file_entry held;
    held.service_id = 7;
    held.uri = "held.txt";
    captured_file_entry refused = held;
    refused.uri = "refused.txt";
    fdm->captured = {held, refused};
    // appB rides on appA's download of "a", which got handle 0, and on that of the whole service, "".
    gateway->start_fd_service("appA", 7, "", 1, false, 2, {});
    const auto sharer = register_app("appB");
    gateway->start_fd_service("appB", 7, "a", 1, false, 3, {});
    gateway->start_fd_service("appB", 7, "", 1, false, 4, {});
    settle();
    fdm->take();
    std::vector<captured_file_entry> files;
    gateway->get_captured_file_list("appA", files);
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files[0].uri, "held.txt");
    EXPECT_THAT(fdm->take(), ElementsAre("delete_paths 7 refused.txt"));
    settle();
    // The refused file belongs to no request: it is neither "a" nor "", and the app sharing them hears nothing.
    EXPECT_THAT(app->take(), ElementsAre("file_download_failure appA 7  IO_ERROR"));
    EXPECT_THAT(sharer->take(), IsEmpty());

    files.clear();
    gateway->get_captured_file_list("appA", files);
    EXPECT_THAT(files, IsEmpty());
    EXPECT_THAT(fdm->take(), IsEmpty()); // nothing is deleted the second time
}

TEST_F(gateway_notices_test, a_status_query_asks_of_its_own_service_file)
{
    gateway->start_fd_service("appA", 9, "b", 1, false, 1, {});
    ASSERT_EQ(fdm_of(0), fdm);
    fdm->take();
    // Service 7's index.html is downloading; service 9's file of the same name is not.
    fdm->pending = {{7, "index.html"}};
    DwnldStatusRspParams reply;
    gateway->get_file_download_status("appA", 9, "b", "index.html", reply);
    EXPECT_EQ(reply.status, "REQUEST_VALID");
    gateway->get_file_download_status("appA", 7, "a", "index.html", reply);
    EXPECT_EQ(reply.status, "REQUEST_VALID");
    settle();
    EXPECT_THAT(app->take(), ElementsAre("download_status appA b PENDING", "download_status appA a IN_PROGRESS"));
}

TEST_F(gateway_notices_test, a_status_query_answers_at_once_and_reports_later)
{
    DwnldStatusRspParams reply;
    gateway->get_file_download_status("appA", 7, "a", "a/1.txt", reply);
    EXPECT_EQ(reply.status, "REQUEST_VALID");
    EXPECT_EQ(reply.service_handle, 7U);
    EXPECT_EQ(reply.source_uri, "a");
    EXPECT_EQ(reply.file_uri, "a/1.txt");
    fdm->pending = {{7, "a/2.txt"}};
    gateway->get_file_download_status("appA", 7, "a", "a/2.txt", reply);
    // An invalid request is still named in the reply.
    gateway->get_file_download_status("appA", 8, "unknown", "b/1.txt", reply);
    EXPECT_EQ(reply.status, "REQUEST_INVALID");
    EXPECT_EQ(reply.service_handle, 8U);
    EXPECT_EQ(reply.source_uri, "unknown");
    EXPECT_EQ(reply.file_uri, "b/1.txt");
    settle();
    EXPECT_THAT(app->take(), ElementsAre("download_status appA a PENDING", "download_status appA a IN_PROGRESS"));
}

TEST_F(gateway_notices_test, decodings_of_a_retained_app_keep_the_gateway_active_until_the_last_ends)
{
    gateway->fd_deregister("appA", -1);
    reports.clear();
    fdm->owner->decoding_started(7, 0, "a/1.txt");
    fdm->owner->decoding_started(7, 0, "a/2.txt");
    settle();
    EXPECT_THAT(reports.activity(), ElementsAre(true));
    gateway->fd_register("serviceDiscovery", {}, nullptr, 0, 0, true, true, {}); // never counts
    fdm->owner->decoding_ended(7, "a/1.txt");
    settle();
    EXPECT_THAT(reports.activity(), ElementsAre(true));
    fdm->owner->decoding_ended(7, "a/2.txt");
    settle();
    EXPECT_THAT(reports.activity(), ElementsAre(true, false));
}

TEST_F(gateway_notices_test, an_app_riding_on_a_download_ends_no_decoding_of_the_app_that_decodes)
{
    register_app("appB");
    gateway->start_fd_service("appB", 7, "a", 1, false, 1, {});
    gateway->fd_deregister("appA", -1);
    gateway->fd_deregister("appB", -1);
    reports.clear();
    for (const char* file : {"a/1.txt", "a/2.txt", "a/3.txt"}) // three files of appA's download decode
        fdm->owner->decoding_started(7, 0, file);
    settle();
    EXPECT_THAT(reports.activity(), ElementsAre(true));
    // The first file is delivered and told to both apps, and both answer; the second, told to both, is not coming.
    complete(*fdm, 7, "a/1.txt", "a");
    gateway->file_available_response("appA", {"s7", "a", "a/1.txt", "SUCCESS"});
    gateway->file_available_response("appB", {"s7", "a", "a/1.txt", "SUCCESS"});
    EXPECT_THAT(reports.activity(), ElementsAre(true));
    // A failed file's manager ends its decoding; the notice that follows ends nothing more.
    fdm->owner->decoding_ended(7, "a/2.txt");
    fdm->owner->file_download_error(7, "a/2.txt", 0, fdm_reason_file_unavailable, false);
    settle();
    EXPECT_THAT(reports.activity(), ElementsAre(true));
    // Nor does the notice of a file that never began to decode, while the third one decodes.
    fdm->owner->file_download_error(7, "a/4.txt", 0, fdm_reason_file_unavailable, false);
    settle();
    EXPECT_THAT(reports.activity(), ElementsAre(true));
    fdm->owner->decoding_ended(7, "a/3.txt");
    fdm->owner->file_download_error(7, "a/3.txt", 0, fdm_reason_file_unavailable, false);
    settle();
    EXPECT_THAT(reports.activity(), ElementsAre(true, false));
}

TEST_F(gateway_notices_test, a_file_stored_for_the_app_ends_its_decoding_when_delivered_a_lent_one_at_the_answer)
{
    fdm->owner->decoding_started(7, 0, "a/1.txt");
    fdm->owner->decoding_started(7, 0, "a/2.txt");
    settle();
    // The first lies in the app's own storage: no answer is awaited for it.
    fdm->owner->capture_complete(7, {{"a/1.txt", 0, 0}}, "/store/a/1.txt", "text/plain", {}, "md5", 42);
    settle();
    EXPECT_EQ(gateway->counted_decodings("appA"), 1);
    // The second lies in a pair lent from the app's pool, which its answer gives back.
    complete(*fdm, 7, "a/2.txt", "a");
    EXPECT_EQ(gateway->counted_decodings("appA"), 1);
    gateway->file_available_response("appA", {"s7", "a", "a/2.txt", "SUCCESS"});
    EXPECT_EQ(gateway->counted_decodings("appA"), 0);
}

TEST_F(gateway_notices_test, a_file_delivered_into_a_retained_apps_lent_pair_ends_its_decoding_at_once)
{
    gateway->fd_deregister("appA", -1);
    reports.clear();
    fdm->owner->decoding_started(7, 0, "a/1.txt");
    settle();
    EXPECT_THAT(reports.activity(), ElementsAre(true));
    // The file still goes to the app, but its answer may never come (a socket app's is refused until it registers
    // again), so the gateway does not stay busy for it.
    complete(*fdm, 7, "a/1.txt", "a");
    EXPECT_THAT(app->take(), ElementsAre("file_available 7 a/1.txt"));
    EXPECT_EQ(gateway->counted_decodings("appA"), 0);
    EXPECT_THAT(reports.activity(), ElementsAre(true, false));
    // A later version of the same URI decodes when the late answer comes: the answer still gives the pair back to the
    // pool, and ends nothing, so the gateway stays busy for the new decoding.
    reports.clear();
    fdm->owner->decoding_started(7, 0, "a/1.txt");
    settle();
    EXPECT_THAT(reports.activity(), ElementsAre(true));
    gateway->file_available_response("appA", {"s7", "a", "a/1.txt", "SUCCESS"});
    settle();
    EXPECT_EQ(gateway->counted_decodings("appA"), 1);
    EXPECT_THAT(reports.activity(), ElementsAre(true));
    fdm->owner->decoding_ended(7, "a/1.txt");
    settle();
    EXPECT_THAT(reports.activity(), ElementsAre(true, false));
}

TEST_F(gateway_notices_test, a_deregistration_ends_the_decodings_that_wait_for_the_apps_answer)
{
    // Delivered into a lent pair while the app is registered; it deregisters without answering, its capture goes on.
    fdm->owner->decoding_started(7, 0, "a/1.txt");
    fdm->owner->decoding_started(7, 0, "a/2.txt");
    settle();
    complete(*fdm, 7, "a/1.txt", "a");
    reports.clear();
    gateway->fd_deregister("appA", -1);
    settle();
    EXPECT_EQ(gateway->counted_decodings("appA"), 1) << "the file still decoding is counted on";
    // A late answer ends nothing more; the end of the other decoding lets the gateway go idle.
    gateway->file_available_response("appA", {"s7", "a", "a/1.txt", "SUCCESS"});
    EXPECT_EQ(gateway->counted_decodings("appA"), 1);
    fdm->owner->decoding_ended(7, "a/2.txt");
    settle();
    EXPECT_EQ(gateway->counted_decodings("appA"), 0);
    EXPECT_THAT(reports.activity(), ElementsAre(false));
}

// A rider still copies the file that the app's capture delivered into a lent pair when that capture goes, and the
// app captures the path anew: a new version of the same URI, in a pair of its own, waits for the app's answer. The
// end of the old copies ends the old capture's wait alone, which went with it, and not the new file's.
TEST_F(gateway_notices_test, the_end_of_a_gone_captures_copies_leaves_a_new_files_wait_of_the_same_uri)
{
    struct way
    {
        const char* name;
        std::function<std::shared_ptr<fake_fdm>()> capture_anew; ///< the manager of the new capture
    };
    const way ways[] = {
        {"a new request of the path",
         [&] {
             gateway->stop_fd_service_no_path("appA", 7, "a");
             gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
             return fdm;
         }},
        {"a new life of the app",
         [&] {
             gateway->stop_fd_service_no_path("appA", 7, "a");
             gateway->fd_deregister("appA", -1); // nothing to retain: its entry and manager go
             register_app("appA");
             gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
             return fdms->made.back();
         }},
    };
    params.setEnableFDAcrossRestarts(false); // nothing keeps the app's pool for a restore
    for (const auto& [name, capture_anew] : ways) {
        SCOPED_TRACE(name);
        gateway->reset();
        fdms->made.clear();
        SetUp();
        const auto rider = a_rider_copying_the_file();
        ASSERT_THAT(rider->copy_holds, ::testing::SizeIs(1));
        gateway->stop_fd_service_no_path("appB", 7, "a"); // the rider's copy goes on
        const auto now = capture_anew();
        const auto handle = last_handle_of_a(*now);
        now->owner->decoding_started(7, handle, "a/1.txt");
        settle();
        const TempFilePair pair{{"undecoded-new", 5}, {"final-new", 6}};
        now->owner->capture_complete(7, {{"a/1.txt", 0, 0}}, pair, "text/plain", {}, "md5", 42, "a", {handle, 2});
        settle();
        ASSERT_EQ(gateway->counted_decodings("appA"), 1);
        rider->copy_holds.clear();
        settle();
        EXPECT_EQ(gateway->counted_decodings("appA"), 1) << "the new file still waits for the app's answer";
        gateway->file_available_response("appA", {"s7", "a", "a/1.txt", "SUCCESS"});
        EXPECT_EQ(gateway->counted_decodings("appA"), 0);
    }
}

// A rider still copies the file that the app's capture delivered into a lent pair when the app stops that path, and
// the app, which keeps another capture of the service, asks for the path again: a new version of the URI, in a pair
// of its own, is told at once. The app's answer is for what it was told, and never for the file that waits untold for
// the old copies: those end the old file's wait, and the answer the new one's.
TEST_F(gateway_notices_test, an_answer_ends_the_wait_of_the_file_told_and_not_an_untold_one_of_the_same_uri)
{
    gateway->start_fd_service("appA", 7, "b", 1, false, 1, {}); // keeps the service, and its waits, across the stop
    const auto rider = a_rider_copying_the_file();
    ASSERT_THAT(rider->copy_holds, ::testing::SizeIs(1));
    gateway->stop_fd_service_no_path("appB", 7, "a");
    gateway->stop_fd_service_no_path("appA", 7, "a");
    gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
    const auto handle = last_handle_of_a(*fdm);
    fdm->owner->decoding_started(7, handle, "a/1.txt");
    settle();
    app->take();
    const TempFilePair pair{{"undecoded-new", 5}, {"final-new", 6}};
    fdm->owner->capture_complete(7, {{"a/1.txt", 0, 0}}, pair, "text/plain", {}, "md5", 42, "a", {handle, 2});
    settle();
    ASSERT_THAT(app->take(), ElementsAre("file_available 7 a/1.txt")) << "the new version alone is told";
    ASSERT_EQ(gateway->counted_decodings("appA"), 2);
    gateway->file_available_response("appA", {"s7", "a", "a/1.txt", "SUCCESS"});
    EXPECT_EQ(gateway->counted_decodings("appA"), 1) << "the old file still waits for its copies";
    rider->copy_holds.clear();
    settle();
    EXPECT_THAT(app->take(), IsEmpty());
    EXPECT_EQ(gateway->counted_decodings("appA"), 0) << "the old copies end the old file's wait";
}

// A rider still copies the file that the app's capture delivered into a lent pair as the app leaves, and the app comes
// back before or after the copies end: its manager tells the unanswered file again at the return, as the gateway asked
// of the first report as it came. The notice that waited for the copies is that return's to give: the app is told of
// the file once.
TEST_F(gateway_notices_test, a_file_whose_notice_waits_for_the_riders_copies_is_told_once_across_a_return)
{
    for (const bool back_before_the_copies_end : {true, false}) {
        SCOPED_TRACE(back_before_the_copies_end ? "back before the copies end" : "back after the copies end");
        gateway->reset();
        fdms->made.clear();
        SetUp();
        const auto rider = a_rider_copying_the_file();
        ASSERT_THAT(rider->copy_holds, ::testing::SizeIs(1));
        ASSERT_THAT(app->take(), IsEmpty()) << "told once the copies end";
        gateway->fd_deregister("appA", -1);
        settle();
        if (!back_before_the_copies_end) {
            rider->copy_holds.clear();
            settle();
        }
        const auto back = register_app("appA");
        settle();
        // The manager's return tells the file again, as it awaits the app's answer, in the same pair.
        complete(*fdm, 7, "a/1.txt", "a");
        rider->copy_holds.clear();
        settle();
        std::vector<std::string> told = app->take();
        for (const std::string& notice : back->take())
            told.push_back(notice);
        EXPECT_THAT(told, ElementsAre("file_available 7 a/1.txt"));
        gateway->file_available_response("appA", {"s7", "a", "a/1.txt", "SUCCESS"});
        EXPECT_EQ(gateway->counted_decodings("appA"), 0) << "its answer ends what awaits it";
    }
}

// The app deletes the file's path, or every file of the service, while its notice waits for the riders' copies, and
// may leave before the copies end: it is not told of what it deleted as the copies end, nor by its return, nor
// awaited for an answer, and the pair it lent goes back to its pool once, as its answer would have given it back. A
// file captured at the path since is told.
TEST_F(gateway_notices_test, a_file_whose_path_the_app_deletes_while_its_notice_waits_for_the_copies_is_not_told)
{
    const struct
    {
        const char* name;
        const char* deleted;
        bool leaves;
    } cases[] = {
        {"its path", "a/1.txt", false},
        {"every file of the service", "", false},
        {"its path, and it leaves before the copies end", "a/1.txt", true},
    };
    for (const auto& [name, deleted, leaves] : cases) {
        SCOPED_TRACE(name);
        std::size_t released_before = 0;
        start_anew(released_before);
        const auto rider = a_rider_copying_the_file();
        ASSERT_THAT(rider->copy_holds, ::testing::SizeIs(1));
        ASSERT_EQ(gateway->counted_decodings("appA"), 1);
        fd_request_result result;
        gateway->delete_file_ext("appA", 7, deleted, result);
        if (leaves) {
            gateway->fd_deregister("appA", -1);
            settle();
        }
        rider->keep_copy_holds = false;
        rider->copy_holds.clear();
        settle();
        const auto told = leaves ? register_app("appA") : app;
        settle();
        EXPECT_THAT(app->take(), IsEmpty());
        EXPECT_THAT(told->take(), IsEmpty());
        EXPECT_EQ(gateway->counted_decodings("appA"), 0) << "no answer is awaited";
        EXPECT_THAT(released_since(released_before), ElementsAre(1u)) << "given back once";
        complete(*fdm, 7, "a/1.txt", "a");
        EXPECT_THAT(told->take(), ElementsAre("file_available 7 a/1.txt"));
    }
}

// The app deletes the file's path while its notice waits for the riders' copies, and the path is captured again while
// those copies still run, the new file's notice waiting for copies too: whichever copies end first, the app is told of
// the new file once, and of the deleted one never; the pair of the deleted one goes back once.
TEST_F(gateway_notices_test, a_path_captured_again_after_its_deletion_while_the_copies_run_is_told_once)
{
    for (const bool older_first : {true, false}) {
        SCOPED_TRACE(older_first ? "the deleted file's copies end first" : "the new file's copies end first");
        std::size_t released_before = 0;
        start_anew(released_before);
        const auto rider = a_rider_copying_the_file();
        fd_request_result result;
        gateway->delete_file_ext("appA", 7, "a/1.txt", result);
        fdm->owner->decoding_started(7, 0, "a/1.txt");
        settle();
        complete(*fdm, 7, "a/1.txt", "a");
        ASSERT_THAT(rider->copy_holds, ::testing::SizeIs(2));
        EXPECT_THAT(app->take(), IsEmpty()) << "nothing is told while the copies run";
        rider->keep_copy_holds = false;
        auto holds = std::exchange(rider->copy_holds, {});
        holds.erase(older_first ? holds.begin() : holds.begin() + 1);
        settle();
        holds.clear();
        settle();
        EXPECT_THAT(app->take(), ElementsAre("file_available 7 a/1.txt"));
        EXPECT_EQ(gateway->counted_decodings("appA"), 1) << "the new file's answer alone is awaited";
        EXPECT_THAT(released_since(released_before), ElementsAre(1u)) << "the deleted file's pair is given back once";
    }
}

// As above, but the return's notice goes out at once (the rider has its copy of it already) and is answered while the
// notice from before the leave still waits for the copies: the answer is the return's, and the notice dropped as the
// copies end leaves no wait behind. A newer version's decoding is then ended by its own answer alone.
TEST_F(gateway_notices_test, an_answer_to_the_return_before_the_earlier_copies_end_leaves_no_wait_behind)
{
    const auto rider = a_rider_copying_the_file();
    ASSERT_THAT(rider->copy_holds, ::testing::SizeIs(1));
    gateway->fd_deregister("appA", -1);
    settle();
    const auto back = register_app("appA");
    settle();
    rider->keep_copy_holds = false;
    complete(*fdm, 7, "a/1.txt", "a");
    EXPECT_THAT(back->take(), ElementsAre("file_available 7 a/1.txt"));
    gateway->file_available_response("appA", {"s7", "a", "a/1.txt", "SUCCESS"});
    EXPECT_EQ(gateway->counted_decodings("appA"), 0) << "the answer ends the decoding";
    rider->copy_holds.clear();
    settle();
    EXPECT_THAT(back->take(), IsEmpty()) << "told once";
    EXPECT_THAT(app->take(), IsEmpty());

    fdm->owner->decoding_started(7, 0, "a/1.txt");
    settle();
    complete(*fdm, 7, "a/1.txt", "a");
    EXPECT_THAT(back->take(), ElementsAre("file_available 7 a/1.txt"));
    EXPECT_EQ(gateway->counted_decodings("appA"), 1) << "the newer version awaits its own answer";
    gateway->file_available_response("appA", {"s7", "a", "a/1.txt", "SUCCESS"});
    EXPECT_EQ(gateway->counted_decodings("appA"), 0);
}

// file of "b" told meanwhile still awaits its own answer.
TEST_F(gateway_notices_test, a_stopped_paths_told_files_await_no_answer_while_the_app_keeps_the_service)
{
    gateway->start_fd_service("appA", 7, "b", 1, false, 1, {});
    ASSERT_THAT(fdm->take(), Contains("auto_capture 7 b -> 2"));
    fdm->owner->decoding_started(7, 0, "a/1.txt");
    fdm->owner->decoding_started(7, 2, "b/1.txt");
    settle();
    complete(*fdm, 7, "a/1.txt", "a");
    complete(*fdm, 7, "b/1.txt", "b");
    ASSERT_THAT(app->take(), ElementsAre("file_available 7 a/1.txt", "file_available 7 b/1.txt"));
    ASSERT_EQ(gateway->counted_decodings("appA"), 2);
    gateway->stop_fd_service_no_path("appA", 7, "a");
    settle();
    EXPECT_EQ(gateway->counted_decodings("appA"), 1) << "the stopped path's file waits no more";
    // A late answer for the stopped path's file ends nothing of what goes on.
    gateway->file_available_response("appA", {"s7", "a", "a/1.txt", "SUCCESS"});
    EXPECT_EQ(gateway->counted_decodings("appA"), 1);
    gateway->file_available_response("appA", {"s7", "b", "b/1.txt", "SUCCESS"});
    EXPECT_EQ(gateway->counted_decodings("appA"), 0);
}

// The manager finished a file into a lent pair while the app's pool gave up every request of the app, whose only
// capture of the service was the file's: the service is gone from the gateway when the report runs. The app, still
// registered, is told nothing and no answer is awaited of it: its answer for a newer version of the URI, which it
// captures since, ends nothing of that version's decoding.
TEST_F(gateway_notices_test, a_lent_file_whose_service_went_before_its_report_ran_awaits_no_answer)
{
    fdm->owner->decoding_started(7, 0, "a/1.txt");
    settle();
    app->take();
    const TempFilePair pair{{"undecoded-a/1.txt", 3}, {"final-a/1.txt", 4}};
    fdm->owner->capture_complete(7, {{"a/1.txt", 0, 0}}, pair, "text/plain", {}, "md5", 42, "a", {0, 3});
    pools->callback->cancelPendingDownloadsForApp("appA", 1);
    ASSERT_FALSE(gateway->is_service_in_service_map(7));
    settle();
    EXPECT_THAT(app->take(), IsEmpty());
    EXPECT_EQ(gateway->counted_decodings("appA"), 0);

    gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
    fdm->owner->decoding_started(7, last_handle_of_a(*fdm), "a/1.txt");
    settle();
    ASSERT_EQ(gateway->counted_decodings("appA"), 1);
    gateway->file_available_response("appA", {"s7", "a", "a/1.txt", "SUCCESS"});
    EXPECT_EQ(gateway->counted_decodings("appA"), 1) << "the new version still decodes";
}

// The manager finished the file as the app's stop ran, and its report comes after the stop: it is the cancelled
// capture's. The app is told nothing, no answer is awaited of it, and the pair goes back to the pool.
TEST_F(gateway_notices_test, a_file_finished_as_the_app_stops_its_capture_is_dropped_with_its_request)
{
    const auto pool = pools->pools.at("appA");
    const auto open_file = [&](const char* name) {
        const int fd = ::open((storage.internal_root() + "/" + name).c_str(), O_RDWR | O_CREAT, 0600);
        EXPECT_GE(fd, 0);
        return fd;
    };
    const TempFilePair pair{{"undecoded-a/1.txt", open_file("undecoded")}, {"final-a/1.txt", open_file("final")}};
    fdm->owner->decoding_started(7, 0, "a/1.txt");
    settle();
    fd_request_result result;
    gateway->stop_fd_service("appA", 7, "a", result);
    settle();
    app->take();
    pool->take();
    const auto open_before = open_descriptor_count();
    fdm->owner->capture_complete(7, {{"a/1.txt", 0, 0}}, pair, "text/plain", {}, "md5", 42, "a", {0, 3});
    settle();
    EXPECT_THAT(app->take(), IsEmpty());
    EXPECT_THAT(pool->take(), ElementsAre("release undecoded-a/1.txt final-a/1.txt"));
    EXPECT_THAT(pool->released_elements, ElementsAre(3U)) << "given back by its names alone";
    EXPECT_EQ(open_descriptor_count(), open_before);
    EXPECT_EQ(gateway->counted_decodings("appA"), 0);
    // The app asks for the path again and a new version of the file decodes: an answer of the app for the file it was
    // never told of ends nothing.
    gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
    EXPECT_THAT(fdm->take(), Contains("auto_capture 7 a -> 2"));
    fdm->owner->decoding_started(7, 2, "a/1.txt");
    settle();
    gateway->file_available_response("appA", {"s7", "a", "a/1.txt", "SUCCESS"});
    settle();
    EXPECT_EQ(gateway->counted_decodings("appA"), 1);
    for (const auto& file : {pair.undecodedTempFile, pair.finalTempFile})
        ::close(static_cast<int>(file.fileDescriptor));
}

// The app left while reports of its manager were still queued, and came back with a new manager and pool, whose
// handles count from 0 again: the same handle names the new request of the same path. Each report is of the manager
// that went, whose requests went with it: it tells the new life nothing, counts nothing in it, and asks nothing of
// its pool. A file finished into a lent pair goes back to the pool that lent it.
TEST_F(gateway_notices_test, a_report_of_the_apps_former_manager_reaches_nothing_of_its_new_life)
{
    struct former_report
    {
        const char* name;
        std::function<void(callback_interface&)> report;
        bool handled_before_leaving; ///< the report ran, and left a timer, before the app left
    };
    const TempFilePair pair{{"undecoded-a/1.txt", -1}, {"final-a/1.txt", -1}};
    const former_report reports_of_the_former[] = {
        {"a file finished into a lent pair",
         [&](callback_interface& owner) {
             owner.capture_complete(7, {{"a/1.txt", 0, 0}}, pair, "text/plain", {}, "md5", 42, "a", {0, 3});
         },
         false},
        {"a file that will not come",
         [](callback_interface& owner) {
             owner.file_download_error(7, "a/1.txt", 0, fdm_reason_file_unavailable, false, 3);
         },
         false},
        {"a file that will not come, told after the repair back-off",
         [](callback_interface& owner) {
             owner.file_download_error(7, "a/1.txt", 0, fdm_reason_file_unavailable, true, 3);
         },
         true},
        {"a decoding", [](callback_interface& owner) { owner.decoding_started(7, 0, "a/1.txt"); }, false},
        {"a session and a file transmission",
         [](callback_interface& owner) {
             owner.session_started(7);
             owner.file_started(7);
         },
         false},
        {"progress",
         [](callback_interface& owner) {
             owner.fileDownloadProgressNotification(7, "a/1.txt", "md5", 10, 42, 0, 42, false, 0);
             owner.fileDownloadProgressSuspendedNotification(7, "a", "md5");
         },
         false},
        {"a file downloaded before",
         [](callback_interface& owner) {
             owner.file_previously_downloaded(7, {{"a/1.txt", 0, 0}});
         },
         false},
        {"the storage",
         [](callback_interface& owner) {
             owner.inaccessible_location(7, "warning", "/mnt/card");
             owner.insufficient_storage(7, "a/1.txt", 2, "/mnt/card", 100);
         },
         false},
    };
    // However the entry went: with the app's last capture, or at the end of the retention of the capture it kept.
    struct way
    {
        const char* name;
        std::function<void()> leave;
    };
    const way ways_of_leaving[] = {
        {"with its last capture",
         [&] {
             fd_request_result result;
             gateway->stop_fd_service("appA", 7, "a", result);
             gateway->fd_deregister("appA", -1); // nothing left to retain: its entry, manager and pool go
         }},
        {"at the end of its retention",
         [&] {
             gateway->fd_deregister("appA", -1);
             gateway->handle_rttl_expiry("appA");
         }},
    };
    // No restore is to come, which would give the app that comes back the pool kept for it.
    params.setEnableFDAcrossRestarts(false);
    for (const auto& [way_name, leave] : ways_of_leaving) {
        for (const auto& [name, report, handled_before_leaving] : reports_of_the_former) {
            SCOPED_TRACE(std::string(name) + ", the app gone " + way_name);
            gateway->reset();
            fdms->made.clear();
            SetUp();
            const auto former_pool = pools->pools.at("appA");
            report(*fdm->owner);
            if (handled_before_leaving)
                settle();
            leave();
            ASSERT_FALSE(gateway->is_app_registered("appA"));
            former_pool->take();

            const auto again = register_app("appA");
            gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
            gateway->download_progress_request("appA", 7, "a", {}, "true");
            ASSERT_THAT(fdm_of(1)->take(), Contains("auto_capture 7 a -> 0")) << "the handle of the former request";
            const auto pool = pools->pools.at("appA");
            ASSERT_NE(pool, former_pool);
            pool->take();
            settle();
            clock.advance(91s);
            EXPECT_THAT(again->take(), IsEmpty());
            EXPECT_THAT(pool->take(), IsEmpty());
            EXPECT_EQ(gateway->counted_decodings("appA"), 0);
            const bool lent = std::string(name) == "a file finished into a lent pair";
            EXPECT_EQ(former_pool->take(), lent ? std::vector<std::string>{"release undecoded-a/1.txt final-a/1.txt"}
                                                : std::vector<std::string>{});
            EXPECT_EQ(former_pool->released_elements,
                      lent ? std::vector<std::uint32_t>{3} : std::vector<std::uint32_t>{});
            // Nothing of the former life keeps the gateway busy once the app leaves its capture running.
            this->reports.clear();
            gateway->fd_deregister("appA", -1);
            EXPECT_THAT(this->reports.activity(), ElementsAre(false));
        }
    }
}

// The app's manager before it goes on working after the app came back with a new one: what it reports as ended is
// of what ended with the app's entry, not of what the new manager runs.
TEST_F(gateway_notices_test, what_the_apps_former_manager_ends_late_leaves_its_new_managers_work_running)
{
    struct running
    {
        const char* name;
        std::function<void(callback_interface&)> begin;
        std::function<void(callback_interface&)> end;
    };
    const running kinds[] = {
        {"decoding", [](callback_interface& owner) { owner.decoding_started(7, 0, "a/1.txt"); },
         [](callback_interface& owner) { owner.decoding_ended(7, "a/1.txt"); }},
        {"session", [](callback_interface& owner) { owner.session_started(7); },
         [](callback_interface& owner) { owner.session_ended(7); }},
        {"file transmission", [](callback_interface& owner) { owner.file_started(7); },
         [](callback_interface& owner) { owner.file_ended(7); }},
    };
    for (const auto& [name, begin, end] : kinds) {
        SCOPED_TRACE(name);
        gateway->reset();
        fdms->made.clear();
        SetUp();
        fd_request_result result;
        gateway->stop_fd_service("appA", 7, "a", result);
        gateway->fd_deregister("appA", -1);
        register_app("appA");
        gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
        const auto now = fdm_of(1);
        begin(*now->owner);
        settle();
        end(*fdm->owner);
        settle();
        reports.clear();
        gateway->fd_deregister("appA", -1); // retained with its capture, which is still at work
        EXPECT_THAT(reports.activity(), IsEmpty());
        end(*now->owner);
        settle();
        EXPECT_THAT(reports.activity(), ElementsAre(false));
    }
}

/// How the pool stands with the pair of a late report when the report runs.
enum class pool_let_go
{
    not_at_all,
    as_asked,  ///< at the application's asking, as by its answer
    by_itself, ///< as when it leaves the pair out of what it stores
};

/// How the manager's report of a file finished into a lent pair for the app's request crosses the app and its pool.
struct late_report
{
    const char* name;
    bool asked_again; ///< the app stops the path and asks for it again before the report runs
    pool_let_go pool; ///< what the pool does with the pair before the report runs
    bool unavailable; ///< the app is told that the file is unavailable
};

void PrintTo(const late_report& crossing, std::ostream* out)
{
    *out << crossing.name;
}

/// Each crossing, with or without a transmission of the file ahead.
class gateway_late_report_test : public gateway_notices_test,
                                 public ::testing::WithParamInterface<std::tuple<late_report, bool>>
{
protected:
    gateway_late_report_test()
    {
        setLentDescriptorCloser([this](std::int32_t descriptor) { ++closes[descriptor]; });
    }
    ~gateway_late_report_test() override { setLentDescriptorCloser({}); }

    std::map<std::int32_t, int> closes;
};

// The report is told only to the request that it was posted for, and only while its pair is lent. Dropped, it gives
// back only the pair that it held, by the element that the pair was lent for, and nothing where the pool has the pair
// back already: by its files' names, the give-back could take the record that the pool has lent since for the new
// request. Where the pool let go by itself, the request that still asks hears once that the file is unavailable, as
// its manager tells it when the pool lets go before the file is whole; where the app asked, it hears nothing. A
// transmission of the file ahead changes nothing: the manager has stored the file it reported, and the same version
// sent again brings the app nothing more.
TEST_P(gateway_late_report_test, is_told_only_to_its_own_request_while_its_pair_is_lent)
{
    const auto& [crossing, sent_again] = GetParam();
    if (sent_again)
        scheduler->next_file_starts[{7, "a/1.txt"}] = 900;
    const auto pool = pools->pools.at("appA");
    // The pair is lent by a store of numbers that no file of the process holds: the closer counts them, and closes
    // nothing.
    TempFilesStore lender;
    lender.addFreeTempFiles({{"undecoded-a/1.txt", 9001}, {"final-a/1.txt", 9002}});
    const FreeFileDescReqParams asking = pair_asked(3, "a", "a/1.txt");
    TempFilePair pair;
    ASSERT_TRUE(lender.allocateFileDescPair(asking, pair));
    fdm->owner->capture_complete(7, {{"a/1.txt", 0, 0}}, pair, "text/plain", {}, "md5", 42, "a", {0, 3});
    if (crossing.asked_again) {
        fd_request_result result;
        gateway->stop_fd_service("appA", 7, "a", result);
        gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
        ASSERT_THAT(fdm->take(), Contains("auto_capture 7 a -> 2"));
    }
    switch (crossing.pool) {
    case pool_let_go::not_at_all:
        break;
    case pool_let_go::as_asked:
        lender.releaseUsedFileDescPair("a", "a/1.txt");
        break;
    case pool_let_go::by_itself:
        ASSERT_EQ(lender.leaveOutPast(0, 0), 1U);
        break;
    }
    app->take();
    pool->take();
    settle();

    const bool lent = crossing.pool == pool_let_go::not_at_all;
    const bool told = !crossing.asked_again && lent;
    EXPECT_EQ(app->take(), told                   ? std::vector<std::string>{"file_available 7 a/1.txt"}
                           : crossing.unavailable ? std::vector<std::string>{"file_download_failure appA 7 a IO_ERROR"}
                                                  : std::vector<std::string>{});
    const bool given_back = crossing.asked_again && lent;
    const std::string release = "release " + pair.undecodedTempFile.fileUri + ' ' + pair.finalTempFile.fileUri;
    EXPECT_EQ(pool->take(), given_back             ? std::vector<std::string>{release}
                            : crossing.unavailable ? std::vector<std::string>{"ack s7 a a/1.txt SUCCESS"}
                                                   : std::vector<std::string>{});
    EXPECT_EQ(pool->released_elements, given_back ? std::vector<std::uint32_t>{3} : std::vector<std::uint32_t>{});
    using acked = std::vector<std::vector<std::uint32_t>>;
    EXPECT_EQ(pool->acked_elements, crossing.unavailable ? acked{{3}} : acked{}) << "the version that failed";
    // The numbers that the pool gave up close once the report has let go of them.
    using closed = std::map<std::int32_t, int>;
    EXPECT_EQ(closes, lent ? closed() : closed({{9001, 1}, {9002, 1}}));
    // Where the pool let go by itself, the app's manager forgets the copy in the pair, whether or not the app still
    // asks: its cleanup lets the app delete those files, which nothing may tell of again.
    const std::vector<std::string> manager_calls = fdm->take();
    EXPECT_EQ(std::count(manager_calls.begin(), manager_calls.end(),
                         "lent_pair_let_go 7 a/1.txt 3 " + pair.finalTempFile.fileUri),
              crossing.pool == pool_let_go::by_itself ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    crossings, gateway_late_report_test,
    ::testing::Combine(
        ::testing::Values(
            late_report{"its_request_asks_and_its_pair_is_lent", false, pool_let_go::not_at_all, false},
            late_report{"the_app_stopped_and_asked_again", true, pool_let_go::not_at_all, false},
            late_report{"the_pool_has_its_pair_as_the_app_asked", false, pool_let_go::as_asked, false},
            late_report{"the_pool_let_go_of_its_pair_by_itself", false, pool_let_go::by_itself, true},
            late_report{"the_app_asked_again_and_the_pool_has_its_pair", true, pool_let_go::as_asked, false},
            late_report{"the_app_asked_again_and_the_pool_let_go_by_itself", true, pool_let_go::by_itself, false}),
        ::testing::Bool()),
    [](const auto& test) {
        return std::string(std::get<0>(test.param).name) + (std::get<1>(test.param) ? "_sent_again" : "");
    });

// The capture of the element names one half of its pair again, as one begun anew in the same file does: the pool keeps
// that half and lends a new file for the other. The half replaced goes as the capture asked, not as a pair that the
// pool took back by itself, so a late report of the earlier pair tells the app nothing (no unavailable file while the
// capture goes on), and the replaced number closes once, when the report lets go of it; the kept one stays lent.
TEST_F(gateway_late_report_test, a_half_replaced_under_a_late_report_tells_the_app_of_no_unavailable_file)
{
    const auto pool = pools->pools.at("appA");
    for (const bool final_kept : {true, false}) {
        SCOPED_TRACE(final_kept ? "the final file kept" : "the undecoded file kept");
        closes.clear();
        const std::int32_t first = final_kept ? 9001 : 9011;
        TempFilesStore lender;
        lender.addFreeTempFiles({{"undecoded", first}, {"final", first + 1}, {"next", first + 2}});
        const FreeFileDescReqParams asking = pair_asked(3, "a", "a/1.txt");
        TempFilePair pair;
        ASSERT_TRUE(lender.allocateFileDescPair(asking, pair));
        fdm->owner->capture_complete(7, {{"a/1.txt", 0, 0}}, pair, "text/plain", {}, "md5", 42, "a", {0, 3});
        FreeFileDescReqParams again = asking;
        const FileUriDescPair& kept = final_kept ? pair.finalTempFile : pair.undecodedTempFile;
        (final_kept ? again.elementInfo._final_uri : again.elementInfo._temp_uri) = kept.fileUri;
        (final_kept ? again.elementInfo._final_fd : again.elementInfo._temp_fd) = kept.fileDescriptor;
        TempFilePair now;
        ASSERT_TRUE(lender.allocateFileDescPair(again, now));
        ASSERT_EQ((final_kept ? now.finalTempFile : now.undecodedTempFile).fileDescriptor, kept.fileDescriptor);
        app->take();
        pool->take();
        settle();

        EXPECT_THAT(app->take(), IsEmpty());
        EXPECT_THAT(pool->take(), IsEmpty()) << "no failed version is acknowledged";
        EXPECT_THAT(fdm->take(), Not(Contains(HasSubstr("lent_pair_let_go"))));
        EXPECT_EQ(closes, (std::map<std::int32_t, int>{{final_kept ? first : first + 1, 1}}));
    }
}

// The word that the pool let go by itself of the pair of a reported file names the pair's final file, which the
// report's hold keeps open: the app's manager marks the copy in that pair alone, not one that the app captured since.
TEST_F(gateway_notices_test, a_pair_that_the_pool_let_go_of_under_a_report_is_named_by_its_final_file)
{
    const temp_directory folder;
    const auto lend = [&](const std::string& name) {
        write_file(folder.path(name), "");
        return FileUriDescPair{folder.path(name), ::open(folder.path(name).c_str(), O_RDWR)};
    };
    TempFilesStore lender;
    lender.addFreeTempFiles({lend("undecoded"), lend("final")});
    TempFilePair pair;
    ASSERT_TRUE(lender.allocateFileDescPair(pair_asked(3, "a", "a/1.txt"), pair));
    fdm->owner->capture_complete(7, {{"a/1.txt", 0, 0}}, pair, "text/plain", {}, "md5", 42, "a", {0, 3});
    ASSERT_EQ(lender.leaveOutPast(0, 0), 1U);
    settle();
    const lent_file_identity final_file = lent_file_identity::of_path(folder.path("final"));
    ASSERT_TRUE(final_file.known());
    EXPECT_THAT(fdm->pairs_let_go, ElementsAre(final_file));
}

// A capture brings one element under two names, each reported into the same lent pair, and the app stops the path
// and asks for it again before the reports run. The first report's give-back runs at the pool, which lends the same
// files, sent again by the app, to the new request for the same element before the second report runs: that report
// sees that its pair went back, and gives nothing back, so the new request keeps its pair.
TEST_F(gateway_late_report_test, the_second_name_of_a_dropped_capture_leaves_the_pair_lent_since_to_the_new_request)
{
    const auto pool = pools->pools.at("appA");
    TempFilesStore lender;
    lender.addFreeTempFiles({{"undecoded", 9001}, {"final", 9002}});
    FreeFileDescReqParams asking = pair_asked(3, "a", "a/1.txt");
    asking.request = 0;
    TempFilePair pair;
    ASSERT_TRUE(lender.allocateFileDescPair(asking, pair));
    for (const char* name : {"a/1.txt", "a/one.txt"})
        fdm->owner->capture_complete(7, {{name, 0, 0}}, pair, "text/plain", {}, "md5", 42, "a", {0, 3});
    gateway->stop_fd_service_no_path("appA", 7, "a");
    gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
    app->take();
    pool->take();
    ASSERT_TRUE(loop->run_one());
    ASSERT_THAT(pool->released_elements, ElementsAre(3U));
    ASSERT_TRUE(lender.releaseUsedPair(pair, std::nullopt, 3)) << "the pool runs the give-back";
    lender.addFreeTempFiles({{"undecoded", 9003}, {"final", 9004}});
    asking.request = 2;
    TempFilePair lent_again;
    ASSERT_TRUE(lender.allocateFileDescPair(asking, lent_again));
    settle();
    EXPECT_THAT(app->take(), IsEmpty());
    EXPECT_THAT(pool->released_elements, ElementsAre(3U)) << "given back once";
    EXPECT_TRUE(lender.hasUsedPairs());
}

TEST_F(gateway_notices_test, an_answer_for_a_file_that_never_decoded_here_ends_no_decoding)
{
    fdm->owner->decoding_started(7, 0, "a/1.txt");
    settle();
    // Files that the app fetched through its list, or that it was told of twice, decoded nowhere now.
    gateway->file_available_response("appA", {"s7", "a", "a/listed.txt", "SUCCESS"});
    gateway->file_available_response("appA", {"s7", "a", "a/listed.txt", "SUCCESS"});
    EXPECT_EQ(gateway->counted_decodings("appA"), 1);
    fdm->owner->decoding_ended(7, "a/1.txt");
    settle();
    EXPECT_EQ(gateway->counted_decodings("appA"), 0);
}

TEST_F(gateway_notices_test, a_decoding_of_an_ended_capture_is_not_counted_in_a_new_capture_of_the_path)
{
    // Reported by the manager just before the stop, and still queued when the app starts the path again.
    fdm->owner->decoding_started(7, 0, "a/1.txt");
    gateway->stop_fd_service_no_path("appA", 7, "a");
    gateway->start_fd_service("appA", 7, "a", 1, false, 1, {});
    EXPECT_THAT(fdm->take(), ::testing::Contains("auto_capture 7 a -> 2"));
    settle();
    EXPECT_EQ(gateway->counted_decodings("appA"), 0);
    fdm->owner->decoding_started(7, 2, "a/2.txt");
    settle();
    EXPECT_EQ(gateway->counted_decodings("appA"), 1);
}

// However a retained app leaves a service, what it had running there ends with it: its manager, whose capture is
// cancelled, reports no end of it.
TEST_F(gateway_notices_test, what_a_retained_app_had_running_ends_however_it_leaves_the_service)
{
    struct way
    {
        const char* name;
        std::function<void(fd_gateway&)> leave;
    };
    const way ways[] = {
        {"stop of the capture",
         [](fd_gateway& gw) {
             fd_request_result result;
             gw.stop_fd_service_no_path("appA", 7, "a");
             gw.stop_fd_service("appA", 8, "b", result);
         }},
        {"stop of the services",
         [](fd_gateway& gw) {
             gw.stop_service(7, "appA");
             gw.stop_service(8, "appA");
         }},
        {"retention expiry", [](fd_gateway& gw) { gw.handle_rttl_expiry("appA"); }},
        {"the pool giving it up", [](fd_gateway& gw) { gw.cancelPendingDownloadsForApp("appA", 1); }},
        {"the services leaving the list",
         [](fd_gateway& gw) {
             gw.stop_service_all(7);
             gw.stop_service_all(8);
         }},
    };
    struct running
    {
        const char* name;
        std::function<void(callback_interface&)> begin;
    };
    const running kinds[] = {
        {"decoding",
         [](callback_interface& owner) {
             owner.decoding_started(7, 0, "a/1.txt");
             owner.decoding_started(8, 1, "b/1.txt");
         }},
        {"sessions",
         [](callback_interface& owner) {
             owner.session_started(7);
             owner.session_started(8);
         }},
        {"file transmissions",
         [](callback_interface& owner) {
             owner.file_started(7);
             owner.file_started(8);
         }},
    };
    for (const auto& [kind, begin] : kinds) {
        for (const auto& [name, leave] : ways) {
            SCOPED_TRACE(std::string(kind) + " and " + name);
            gateway->reset();
            fdms->made.clear();
            SetUp();
            gateway->start_fd_service("appA", 8, "b", 1, false, 1, {});
            gateway->fd_deregister("appA", -1);
            reports.clear();
            begin(*fdm->owner);
            settle();
            EXPECT_THAT(reports.activity(), ElementsAre(true));
            leave(*gateway);
            settle();
            EXPECT_THAT(reports.activity(), ElementsAre(true, false));
        }
    }
}

TEST_F(gateway_notices_test, an_app_that_stops_one_of_two_services_keeps_the_gateway_active_for_the_other_alone)
{
    gateway->start_fd_service("appA", 8, "b", 1, false, 1, {});
    gateway->fd_deregister("appA", -1);
    reports.clear();
    fdm->owner->session_started(7);
    fdm->owner->session_started(8);
    settle();
    gateway->stop_service(7, "appA");
    settle();
    EXPECT_THAT(reports.activity(), ElementsAre(true));
    fdm->owner->session_ended(8);
    settle();
    EXPECT_THAT(reports.activity(), ElementsAre(true, false));
}

TEST_F(gateway_notices_test, the_end_of_one_apps_session_leaves_another_apps_session_counted)
{
    register_app("appB");
    gateway->start_fd_service("appB", 7, "b", 1, false, 1, {});
    const auto other = fdm_of(1);
    gateway->fd_deregister("appA", -1);
    gateway->fd_deregister("appB", -1);
    reports.clear();
    fdm->owner->session_started(7);
    other->owner->session_started(7);
    fdm->owner->decoding_started(7, 0, "a/1.txt");
    other->owner->decoding_ended(7, "a/1.txt"); // the other app decoded nothing: it ends nothing of appA's
    fdm->owner->session_ended(7);
    settle();
    EXPECT_THAT(reports.activity(), ElementsAre(true));
    fdm->owner->decoding_ended(7, "a/1.txt");
    settle();
    EXPECT_THAT(reports.activity(), ElementsAre(true));
    other->owner->session_ended(7);
    settle();
    EXPECT_THAT(reports.activity(), ElementsAre(true, false));
}

TEST_F(gateway_notices_test, a_second_start_forgets_what_ran_in_the_first)
{
    gateway->start_fd_service("appA", 8, "b", 1, false, 1, {});
    pools->callback->cancelPendingDownloadsForService("appA", 7, 0);
    gateway->fd_deregister("appA", -1);
    fdm->owner->decoding_started(7, 0, "a/1.txt");
    fdm->owner->session_started(8);
    settle();
    gateway->reset();
    gateway->init();
    gateway->start({});
    settle();
    reports.clear();
    register_app("appB");
    gateway->start_fd_service("appB", 7, "b", 1, false, 1, {});
    gateway->stop_fd_service_no_path("appB", 7, "b");
    EXPECT_THAT(fdm_of(1)->take(), ::testing::Contains("auto_capture 7 b -> 0")) << "no block is left";
    gateway->fd_deregister("appB", -1);
    EXPECT_THAT(reports.activity(), ElementsAre(true, false));
}

// appA stops its download of "a" and appB is to take it over, but appB stops "a" too before the hand-over is taken up:
// the download goes on to appC, the next rider, and appD, which rides on, hears that the download it rode on went.
TEST_F(gateway_notices_test, a_hand_over_whose_taker_stopped_meanwhile_goes_on_to_the_next_rider)
{
    for (const char* each : {"appB", "appC", "appD"})
        register_app(each);
    const std::shared_ptr<fake_fdm> riding[] = {fdm_of(2), fdm_of(3)};
    gateway->start_fd_service("appA", 10, "a", 1, false, 1, {});
    for (const char* each : {"appB", "appC", "appD"})
        gateway->start_fd_service(each, 10, "a", 1, false, 1, {});
    settle();
    for (const auto& manager : riding) {
        manager->take();
        manager->rides_gone.clear();
    }
    fd_request_result result{};
    gateway->stop_fd_service("appA", 10, "a", result);
    gateway->stop_fd_service("appB", 10, "a", result);
    settle();
    const auto took_over = [](const std::vector<std::string>& calls) {
        return std::any_of(calls.begin(), calls.end(),
                           [](const std::string& call) { return call.rfind("auto_capture 10 a -> ", 0) == 0; });
    };
    const auto taker_calls = riding[0]->take();
    EXPECT_TRUE(took_over(taker_calls)) << testing::PrintToString(taker_calls);
    EXPECT_THAT(riding[0]->rides_gone, IsEmpty());
    EXPECT_FALSE(took_over(riding[1]->take()));
    EXPECT_THAT(riding[1]->rides_gone, ElementsAre("10 a"));
}

// appA and appD both download "a", appD's download, the later, serving appB, which rides on it. When appD's pool gives
// the service up, or appD leaves and its capture goes on, appA's download serves appB, so nobody takes appD's over:
// appB hears that the download it rode on went, and awaits none of its notices. When appA's goes instead, appB, which
// never rode on it, hears nothing.
struct download_going
{
    const char* name;
    const char* giver;
    bool leaves; ///< the giver leaves with its capture; otherwise its pool gives the service up
    bool rode_on_it;
};

void PrintTo(const download_going& going, std::ostream* out)
{
    *out << going.name;
}

/// appA and appD both download "a", appD last, and appB rides on appD's download.
class two_downloads_and_a_rider_test : public gateway_notices_test
{
protected:
    void SetUp() override
    {
        gateway_notices_test::SetUp();
        rider_app = register_app("appB");
        giver_app = register_app("appD");
        rider = fdm_of(1);
        pools->callback->cancelPendingDownloadsForService("appA", 7, 0);
        settle();
        gateway->start_fd_service("appD", 7, "a", 1, false, 2, {});
        settle();
        ASSERT_THAT(fdm_of(2)->take(), Contains(HasSubstr("auto_capture 7 a -> ")));
        fdm->owner->session_ended(7); // lifts appA's block
        settle();
        gateway->start_fd_service("appB", 7, "a", 1, false, 3, {});
        settle();
        ASSERT_THAT(rider->take(), Contains(HasSubstr("auto_capture 7 a shared -> ")));
        rider->rides_gone.clear();
    }

    /// The failure of a/1.txt that the app's manager tells, the request's handle being 0 in each manager.
    void fails(const std::string& app)
    {
        fdm_of(app == "appA" ? 0 : 2)->owner->file_download_error(7, "a/1.txt", 0, fdm_reason_file_unavailable, false);
        settle();
    }

    /// appA being blocked, appD's manager tells the failure of a/1.txt, which waits out the repair back-off, and appD
    /// stops "a": a rider takes its download over.
    void fails_late_and_stops()
    {
        pools->callback->cancelPendingDownloadsForService("appA", 7, 0);
        settle();
        fdm_of(2)->owner->file_download_error(7, "a/1.txt", 0, fdm_reason_file_unavailable, true);
        settle();
        fd_request_result result{};
        gateway->stop_fd_service("appD", 7, "a", result);
        settle();
    }

    /// With the service's record gone while appD's failure of a/1.txt waits out the back-off, appE and appF download
    /// "a" anew, appF in the place among the path's tellers that appD's download held in the record before: once the
    /// back-off has passed, neither hears the failure.
    void a_new_record_hears_none_of_the_failure()
    {
        const std::shared_ptr<recording_fd_app> later[] = {register_app("appE"), register_app("appF")};
        gateway->start_fd_service("appE", 7, "a", 1, false, 5, {});
        pools->callback->cancelPendingDownloadsForService("appE", 7, 0);
        gateway->start_fd_service("appF", 7, "a", 1, false, 6, {});
        settle();
        csw::base::shared_ptr<FDServiceData> data;
        ASSERT_TRUE(gateway->lookup_service(7, data));
        ASSERT_EQ(data->own_downloads_of("a"), 2U);
        ASSERT_EQ(gateway->pending_unavailable_notices(), 1U);
        clock.advance(91s);
        EXPECT_EQ(gateway->pending_unavailable_notices(), 0U);
        for (const auto& app : later)
            EXPECT_THAT(app->take(), Not(Contains(HasSubstr("file_download_failure "))));
    }

    /// The failures that appB has heard since it was last asked.
    std::size_t failures_heard()
    {
        const auto calls = rider_app->take();
        return static_cast<std::size_t>(std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
            return call.rfind("file_download_failure appB ", 0) == 0;
        }));
    }

    std::shared_ptr<fake_fdm> rider;
    std::shared_ptr<recording_fd_app> rider_app;
    std::shared_ptr<recording_fd_app> giver_app;
};

class serving_download_goes_test : public two_downloads_and_a_rider_test,
                                   public testing::WithParamInterface<download_going>
{};

TEST_P(serving_download_goes_test, tells_its_riders_it_went_when_another_own_download_serves_them_on)
{
    const download_going& going = GetParam();
    if (going.leaves)
        gateway->fd_deregister(going.giver, 60);
    else
        pools->callback->cancelPendingDownloadsForService(going.giver, 7, 0);
    settle();
    if (going.rode_on_it)
        EXPECT_THAT(rider->rides_gone, ElementsAre("7 a"));
    else
        EXPECT_THAT(rider->rides_gone, IsEmpty());
    EXPECT_THAT(rider->take(), Not(Contains(HasSubstr("auto_capture 7 a -> "))));
}

INSTANTIATE_TEST_SUITE_P(
    ways, serving_download_goes_test,
    testing::Values(download_going{"serving_one_whose_pool_gives_the_service_up", "appD", false, true},
                    download_going{"serving_one_whose_app_leaves", "appD", true, true},
                    download_going{"other_one_whose_pool_gives_the_service_up", "appA", false, false},
                    download_going{"other_one_whose_app_leaves", "appA", true, false}),
    [](const testing::TestParamInfo<download_going>& test) { return std::string(test.param.name); });

// appD's pool gives the service up, so appA's download serves appB from now on: appB hears it once. appD's leave and
// its stop after that change nothing for appB, and when appA leaves too, appB takes appA's download over, and hears
// nothing more.
TEST_F(two_downloads_and_a_rider_test, a_rider_hears_once_that_its_download_went_however_its_app_goes_after)
{
    pools->callback->cancelPendingDownloadsForService("appD", 7, 0);
    settle();
    EXPECT_THAT(rider->rides_gone, ElementsAre("7 a"));
    gateway->fd_deregister("appD", 60);
    settle();
    fd_request_result result{};
    gateway->stop_fd_service("appD", 7, "a", result);
    settle();
    EXPECT_THAT(rider->rides_gone, ElementsAre("7 a"));
    EXPECT_THAT(rider->take(), Not(Contains(HasSubstr("auto_capture 7 a -> "))));
    gateway->fd_deregister("appA", 60);
    settle();
    EXPECT_THAT(rider->take(), Contains(HasSubstr("auto_capture 7 a -> ")));
    EXPECT_THAT(rider->rides_gone, ElementsAre("7 a"));
}

// Both own downloads tell the failure of a/1.txt, and between their notices the download that serves appB changes:
// appD is blocked or leaves (appA serves from then on), or comes back from away (appD serves again). appB hears the
// failure once, whichever notice comes first.
struct serving_changes
{
    const char* name;
    const char* first; ///< the app whose manager tells the failure first; the other tells it after the change
    bool away_before;  ///< appD is away when the first notice comes, and the change is its return
    bool leaves;       ///< the change is appD's leave; otherwise its pool's block of the service
};

void PrintTo(const serving_changes& changes, std::ostream* out)
{
    *out << changes.name;
}

class serving_changes_between_notices_test : public two_downloads_and_a_rider_test,
                                             public testing::WithParamInterface<serving_changes>
{};

TEST_P(serving_changes_between_notices_test, the_rider_hears_the_failure_once)
{
    const serving_changes& changes = GetParam();
    if (changes.away_before)
        gateway->fd_deregister("appD", 60);
    settle();
    rider_app->take();
    fails(changes.first);
    if (changes.away_before)
        register_app("appD");
    else if (changes.leaves)
        gateway->fd_deregister("appD", 60);
    else
        pools->callback->cancelPendingDownloadsForService("appD", 7, 0);
    settle();
    fails(std::string(changes.first) == "appA" ? "appD" : "appA");
    EXPECT_EQ(failures_heard(), 1U);
}

INSTANTIATE_TEST_SUITE_P(ways, serving_changes_between_notices_test,
                         testing::Values(serving_changes{"other_first_then_a_block", "appA", false, false},
                                         serving_changes{"serving_first_then_a_block", "appD", false, false},
                                         serving_changes{"other_first_then_a_leave", "appA", false, true},
                                         serving_changes{"serving_first_then_a_leave", "appD", false, true},
                                         serving_changes{"away_one_first_then_its_return", "appD", true, false},
                                         serving_changes{"serving_first_then_the_others_return", "appA", true, false}),
                         [](const testing::TestParamInfo<serving_changes>& test) {
                             return std::string(test.param.name);
                         });

// appD leaves, so appA's download serves appB; when appD comes back, its download, the later, serves appB again, and
// appB hears that the one it rode on changed, as at the leave.
TEST_F(two_downloads_and_a_rider_test, a_return_from_away_tells_the_riders_that_their_download_changed)
{
    gateway->fd_deregister("appD", 60);
    settle();
    EXPECT_THAT(rider->rides_gone, ElementsAre("7 a"));
    register_app("appD");
    settle();
    EXPECT_THAT(rider->rides_gone, ElementsAre("7 a", "7 a"));
    EXPECT_THAT(rider->take(), Not(Contains(HasSubstr("auto_capture 7 a -> "))));
}

// appA, appD and appE each download "a", appE last, and appB rides on appE's download. appE's manager tells the
// failure of a/1.txt, which appB hears; appE leaves for good, or stops its download, and appD's download serves appB
// from then on. appA's and appD's managers tell the same failure: it is still the failure that appB heard, once.
class download_goes_mid_failure_test : public gateway_notices_test, public testing::WithParamInterface<bool>
{};

TEST_P(download_goes_mid_failure_test, the_rider_hears_the_failure_once)
{
    const bool leaves = GetParam();
    const auto rider_app = register_app("appB");
    for (const auto* id : {"appD", "appE"})
        register_app(id);
    // Each starts while the others serve none, so that it downloads the path itself.
    std::uint32_t sub = 2;
    for (const auto* id : {"appD", "appE"}) {
        pools->callback->cancelPendingDownloadsForService(id == std::string("appD") ? "appA" : "appD", 7, 0);
        settle();
        gateway->start_fd_service(id, 7, "a", 1, false, sub++, {});
        settle();
    }
    for (const std::size_t blocked : {0, 2})
        fdm_of(blocked)->owner->session_ended(7);
    settle();
    gateway->start_fd_service("appB", 7, "a", 1, false, sub, {});
    settle();
    ASSERT_THAT(fdm_of(1)->take(), Contains(HasSubstr("auto_capture 7 a shared -> ")));
    const auto heard = [&] {
        const auto calls = rider_app->take();
        return std::count_if(calls.begin(), calls.end(),
                             [](const std::string& call) { return call.rfind("file_download_failure appB ", 0) == 0; });
    };
    const auto fails = [&](std::size_t manager) {
        auto& owner = *fdm_of(manager);
        owner.owner->file_download_error(7, "a/1.txt", last_handle_of_a(owner), fdm_reason_file_unavailable, false);
        settle();
    };
    heard();
    fails(3);
    EXPECT_EQ(heard(), 1);
    if (leaves) {
        gateway->fd_deregister("appE", 60);
        settle();
        gateway->handle_rttl_expiry("appE");
    } else {
        fd_request_result result{};
        gateway->stop_fd_service("appE", 7, "a", result);
    }
    settle();
    csw::base::shared_ptr<FDServiceData> data;
    ASSERT_TRUE(gateway->lookup_service(7, data));
    ASSERT_EQ(data->own_downloads_of("a"), 2U);
    ASSERT_TRUE(data->find("appB", "a")->download_already_started);
    fails(0);
    fails(2);
    EXPECT_EQ(heard(), 0);
}

INSTANTIATE_TEST_SUITE_P(ways, download_goes_mid_failure_test, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& test) {
                             return std::string(test.param ? "it_leaves" : "it_stops");
                         });

// appA's manager tells the failure of a/1.txt while appD's download serves appB, which hears nothing yet. appA and
// appD go away, or their pools give the service up: appB takes the download over, and appE, starting then, rides on
// appB's download rather than beginning one that would never tell the file. appB's manager tells the failure, and
// appE hears it once.
class every_owner_gone_mid_failure_test : public two_downloads_and_a_rider_test,
                                          public testing::WithParamInterface<bool>
{};

TEST_P(every_owner_gone_mid_failure_test, a_start_then_rides_on_the_taker_and_hears_its_failure)
{
    const auto late = register_app("appE");
    fails("appA");
    EXPECT_EQ(failures_heard(), 0U);
    for (const auto* gone : {"appA", "appD"})
        if (GetParam())
            gateway->fd_deregister(gone, 60);
        else
            pools->callback->cancelPendingDownloadsForService(gone, 7, 0);
    settle();
    ASSERT_THAT(rider->take(), Contains(HasSubstr("auto_capture 7 a -> ")));
    gateway->start_fd_service("appE", 7, "a", 1, false, 4, {});
    settle();
    ASSERT_THAT(fdm_of(3)->take(), Contains(HasSubstr("auto_capture 7 a shared -> ")));
    late->take();
    rider->owner->file_download_error(7, "a/1.txt", last_handle_of_a(*rider), fdm_reason_file_unavailable, false);
    settle();
    const auto calls = late->take();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& call) { return call.rfind("file_download_failure appE ", 0) == 0; }),
              1);
}

INSTANTIATE_TEST_SUITE_P(ways, every_owner_gone_mid_failure_test, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& test) {
                             return std::string(test.param ? "they_leave" : "they_are_blocked");
                         });

// appD's download fails a/1.txt and appB hears it; appA's manager never tells the file (it heard none of it). The
// file is sent anew and fails again on appD's download: that is a failure of its own, and appB hears it too.
TEST_F(two_downloads_and_a_rider_test, a_second_failure_told_by_the_same_download_is_heard_anew)
{
    fails("appD");
    EXPECT_EQ(failures_heard(), 1U);
    fails("appD");
    EXPECT_EQ(failures_heard(), 1U);
}

// appD's download fails more files than the service's schedule could hold at once, none of which appA's manager
// tells: the rounds that wait for appA's notices are kept to the bound, the oldest ending first.
TEST_F(two_downloads_and_a_rider_test, the_failures_that_one_download_alone_tells_are_kept_to_a_bound)
{
    csw::base::shared_ptr<FDServiceData> data;
    ASSERT_TRUE(gateway->lookup_service(7, data));
    const auto& owner = fdm_of(2)->owner;
    for (std::size_t file = 0; file <= FDServiceData::failure_rounds_bound; ++file)
        owner->file_download_error(7, "a/" + std::to_string(file) + ".txt", 0, fdm_reason_file_unavailable, false);
    settle();
    EXPECT_EQ(failures_heard(), FDServiceData::failure_rounds_bound + 1);
    EXPECT_EQ(data->open_failure_rounds(), FDServiceData::failure_rounds_bound);
    complete(*fdm, 7, "a/" + std::to_string(FDServiceData::failure_rounds_bound) + ".txt", "a");
    EXPECT_EQ(data->open_failure_rounds(), FDServiceData::failure_rounds_bound - 1);
}

// appB takes appD's download over while a failure of a/1.txt is told by one own download and not the other. When appD
// stops, appB tells in its place (appA is blocked, so appB is the one rider left to serve); when appA and appD are
// blocked, each goes on downloading and telling, and appB, whose download began after the file may have gone by, is
// waited for by no round open before. Either way the round ends once the downloads it waits for have told it, and
// appB hears the failure once at most: from the download it rode on while that served it, or from its own. What a
// blocked app's download tells after the hand-over is its own alone, as its pool refuses the pairs of its files.
struct taken_over_mid_round
{
    const char* name;
    bool stops;         ///< appD stops its download, appA being blocked; otherwise both are blocked
    const char* first;  ///< tells the failure before the hand-over
    const char* second; ///< tells it after
    std::size_t heard;  ///< the failures that appB hears, from the download it rode on or its own
};

void PrintTo(const taken_over_mid_round& round, std::ostream* out)
{
    *out << round.name;
}

class taken_over_mid_round_test : public two_downloads_and_a_rider_test,
                                  public testing::WithParamInterface<taken_over_mid_round>
{};

TEST_P(taken_over_mid_round_test, the_round_ends_when_the_downloads_it_waits_for_have_told_it)
{
    const auto& round = GetParam();
    csw::base::shared_ptr<FDServiceData> data;
    ASSERT_TRUE(gateway->lookup_service(7, data));
    pools->callback->cancelPendingDownloadsForService("appA", 7, 0);
    settle();
    rider_app->take();
    const auto tells = [&](const std::string& app) {
        if (app == "appB")
            rider->owner->file_download_error(7, "a/1.txt", last_handle_of_a(*rider), fdm_reason_file_unavailable,
                                              false);
        else
            fails(app);
        settle();
    };
    tells(round.first);
    EXPECT_EQ(data->open_failure_rounds(), 1U);
    if (round.stops) {
        fd_request_result result{};
        gateway->stop_fd_service("appD", 7, "a", result);
    } else {
        pools->callback->cancelPendingDownloadsForService("appD", 7, 0);
    }
    settle();
    ASSERT_FALSE(data->find("appB", "a")->download_already_started);
    tells(round.second);
    EXPECT_EQ(data->open_failure_rounds(), 0U);
    EXPECT_EQ(failures_heard(), round.heard);
}

INSTANTIATE_TEST_SUITE_P(
    ways, taken_over_mid_round_test,
    testing::Values(
        taken_over_mid_round{"giver_told_then_stops_and_the_other_tells", true, "appD", "appA", 1},
        taken_over_mid_round{"other_told_then_the_giver_stops_and_the_taker_tells", true, "appA", "appB", 1},
        taken_over_mid_round{"other_told_then_both_are_blocked_and_the_giver_tells", false, "appA", "appD", 0},
        taken_over_mid_round{"giver_told_then_both_are_blocked_and_the_other_tells", false, "appD", "appA", 1}),
    [](const testing::TestParamInfo<taken_over_mid_round>& test) { return std::string(test.param.name); });

// appD tells the failure of a/1.txt and stops, appA being blocked, so that appB is to take its download over; appB
// stops too before its hand-over runs, and no rider is left to take it: appA alone downloads "a", and the round that
// appB stood in for ends with the hand-over.
TEST_F(two_downloads_and_a_rider_test, a_round_handed_to_a_taker_that_stops_before_its_hand_over_ends_with_it)
{
    csw::base::shared_ptr<FDServiceData> data;
    ASSERT_TRUE(gateway->lookup_service(7, data));
    pools->callback->cancelPendingDownloadsForService("appA", 7, 0);
    settle();
    fails("appD");
    EXPECT_EQ(failures_heard(), 1U);
    fd_request_result result{};
    gateway->stop_fd_service("appD", 7, "a", result);
    gateway->stop_fd_service("appB", 7, "a", result);
    EXPECT_EQ(data->open_failure_rounds(), 1U) << "until the hand-over runs";
    settle();
    EXPECT_THAT(rider->take(), Not(Contains(HasSubstr("auto_capture 7 a -> "))));
    EXPECT_EQ(data->tellers_of("a"), 1U);
    EXPECT_EQ(data->open_failure_rounds(), 0U);
}

// An app holds a second request of "a" without a capture of its own: appD beside its own download, or appB beside its
// ride, which then takes over the download of appA and appD, whose pools give the service up, so that appB holds two
// own requests of "a". Its manager still tells a failure once, and the round ends when each of the three apps that
// download "a" has told it, not one notice later.
class two_own_requests_test : public two_downloads_and_a_rider_test, public testing::WithParamInterface<bool>
{};

TEST_P(two_own_requests_test, the_app_tells_its_rounds_once)
{
    const bool ride_taken_over = GetParam();
    csw::base::shared_ptr<FDServiceData> data;
    ASSERT_TRUE(gateway->lookup_service(7, data));
    gateway->add_path_to_service(7, "a", ride_taken_over ? "appB" : "appD");
    if (ride_taken_over) {
        for (const auto* gone : {"appA", "appD"})
            pools->callback->cancelPendingDownloadsForService(gone, 7, 0);
        settle();
        ASSERT_THAT(rider->take(), Contains(HasSubstr("auto_capture 7 a -> ")));
    }
    ASSERT_EQ(data->own_downloads_of("a"), ride_taken_over ? 4U : 3U);
    const auto tells_b = [&] {
        rider->owner->file_download_error(7, "a/1.txt", last_handle_of_a(*rider), fdm_reason_file_unavailable, false);
        settle();
    };
    if (ride_taken_over)
        tells_b();
    fails("appA");
    fails("appD");
    EXPECT_EQ(failures_heard(), 1U);
    EXPECT_EQ(data->open_failure_rounds(), 0U);
    if (ride_taken_over)
        tells_b(); // sent anew
    else
        fails("appD");
    EXPECT_EQ(failures_heard(), 1U);
}

INSTANTIATE_TEST_SUITE_P(ways, two_own_requests_test, testing::Bool(), [](const testing::TestParamInfo<bool>& test) {
    return std::string(test.param ? "a_ride_taken_over_beside_one" : "beside_an_own_download");
});

// appD holds a second own request of "a" and stops the first, after its manager told the failure of a/1.txt: appB, the
// one rider left to serve (appA is blocked), takes that request's download over, but appD still downloads "a" and has
// told the failure. The round waits for appA alone, not for appD to tell it again; and the file, sent anew and failed
// on appA's download and then on appD's, is a failure of its own.
TEST_F(two_downloads_and_a_rider_test, a_stop_of_one_of_two_own_requests_keeps_what_the_app_told)
{
    csw::base::shared_ptr<FDServiceData> data;
    ASSERT_TRUE(gateway->lookup_service(7, data));
    gateway->add_path_to_service(7, "a", "appD");
    pools->callback->cancelPendingDownloadsForService("appA", 7, 0);
    settle();
    rider_app->take();
    fails("appD");
    EXPECT_EQ(failures_heard(), 1U);
    fd_request_result result{};
    gateway->stop_fd_service("appD", 7, "a", result);
    settle();
    ASSERT_FALSE(data->find("appB", "a")->download_already_started);
    EXPECT_EQ(data->tellers_of("a"), 3U);
    fails("appA");
    EXPECT_EQ(data->open_failure_rounds(), 0U);
    fails("appA");
    EXPECT_EQ(data->open_failure_rounds(), 1U);
    fails("appD");
    EXPECT_EQ(data->open_failure_rounds(), 1U) << "appB, which downloads \"a\" now, has not told it";
}

// appA's manager tells the failure of a/1.txt while appD's download serves appB. appB's pool gives the service up, so
// that it takes nothing over, and appA and appD go away: appE, starting then, downloads "a" itself, as a capture
// restored while every owner is away does, and serves appB from then on. The round open before does not wait for
// appE's notice, which may never come; where it comes, appB hears the failure from it, once.
class own_download_after_a_round_opened_test : public two_downloads_and_a_rider_test,
                                               public testing::WithParamInterface<bool>
{};

TEST_P(own_download_after_a_round_opened_test, the_round_waits_for_none_of_its_notices_and_its_riders_hear_once)
{
    const bool tells = GetParam();
    csw::base::shared_ptr<FDServiceData> data;
    ASSERT_TRUE(gateway->lookup_service(7, data));
    register_app("appE");
    fails("appA");
    pools->callback->cancelPendingDownloadsForService("appB", 7, 0);
    settle();
    for (const auto* away : {"appA", "appD"})
        gateway->fd_deregister(away, 60);
    settle();
    gateway->start_fd_service("appE", 7, "a", 1, false, 4, {});
    settle();
    const auto late = fdm_of(3);
    ASSERT_THAT(late->take(), Contains(HasSubstr("auto_capture 7 a -> ")));
    ASSERT_TRUE(data->find("appB", "a")->download_already_started);
    EXPECT_EQ(failures_heard(), 0U);
    if (tells) {
        late->owner->file_download_error(7, "a/1.txt", last_handle_of_a(*late), fdm_reason_file_unavailable, false);
        settle();
    }
    fails("appD");
    EXPECT_EQ(failures_heard(), tells ? 1U : 0U);
    EXPECT_EQ(data->open_failure_rounds(), 0U);
}

INSTANTIATE_TEST_SUITE_P(ways, own_download_after_a_round_opened_test, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& test) {
                             return std::string(test.param ? "it_tells" : "it_never_tells");
                         });

// appD's manager tells the failure of a/1.txt while its download serves appB, and appD stops "a" before the notice is
// taken up (appA is blocked, so appB is to take the download over): appB, which waited for the file from that download,
// hears it once, and the round waits for appA alone.
TEST_F(two_downloads_and_a_rider_test, a_failure_told_just_before_a_stop_reaches_the_rider_that_takes_over)
{
    csw::base::shared_ptr<FDServiceData> data;
    ASSERT_TRUE(gateway->lookup_service(7, data));
    pools->callback->cancelPendingDownloadsForService("appA", 7, 0);
    settle();
    rider_app->take();
    fdm_of(2)->owner->file_download_error(7, "a/1.txt", 0, fdm_reason_file_unavailable, false);
    fd_request_result result{};
    gateway->stop_fd_service("appD", 7, "a", result);
    settle();
    ASSERT_FALSE(data->find("appB", "a")->download_already_started);
    EXPECT_EQ(failures_heard(), 1U);
    fails("appA");
    EXPECT_EQ(failures_heard(), 0U);
    EXPECT_EQ(data->open_failure_rounds(), 0U);
}

// appD's download fails a/1.txt and appB hears it; appA's delivers the file, which ends the round of that failure:
// when the file fails again on appD's download, sent anew, appB hears it again.
TEST_F(two_downloads_and_a_rider_test, a_failure_after_the_file_was_delivered_is_heard_anew)
{
    fails("appD");
    EXPECT_EQ(failures_heard(), 1U);
    complete(*fdm, 7, "a/1.txt", "a");
    fails("appD");
    EXPECT_EQ(failures_heard(), 1U);
}

// appD's manager tells the failure of a/1.txt while its download serves appB (appA is blocked), and the notice waits
// out the repair back-off, which begins before appD stops "a" or, where the stop comes first, during its hand-over.
// appB takes the download over, and the hand-over ends before the notice comes: the download that failed the file is
// appB's now, wherever it went since (to appC, riding beside appB, or back to appD, riding again), and whether or not
// appD has left since, its holder and the rider left on it hear the failure once, the holder telling it in the place of
// the download among the path's tellers, also where the notice comes while the next taker's hand-over has not run.
// Where nothing took the download over in the end, the notice is dropped.
enum class after_the_hand_over
{
    nothing,
    taker_stops,
    taker_stops_and_a_second_rider_takes_over,
    giver_rides_again_and_takes_over,
    giver_leaves,
    taker_stops_as_the_notice_comes, ///< a second rider takes over, its hand-over running after the notice
};

struct late_failure
{
    const char* name;
    after_the_hand_over then;
    bool stop_first = false; ///< appD stops before the gateway takes the failure up and begins its back-off
};

void PrintTo(const late_failure& late, std::ostream* out)
{
    *out << late.name;
}

class late_failure_after_a_hand_over_test : public two_downloads_and_a_rider_test,
                                            public testing::WithParamInterface<late_failure>
{};

TEST_P(late_failure_after_a_hand_over_test, reaches_the_download_that_took_it_over_once)
{
    const auto& late = GetParam();
    csw::base::shared_ptr<FDServiceData> data;
    ASSERT_TRUE(gateway->lookup_service(7, data));
    const auto second_rider = register_app("appC");
    gateway->start_fd_service("appC", 7, "a", 1, false, 4, {});
    pools->callback->cancelPendingDownloadsForService("appA", 7, 0);
    settle();
    const std::map<std::string, std::shared_ptr<recording_fd_app>> apps{
        {"appB", rider_app}, {"appC", second_rider}, {"appD", giver_app}};
    const auto heard = [&](const std::shared_ptr<recording_fd_app>& app) {
        const auto calls = app->take();
        return std::count_if(calls.begin(), calls.end(),
                             [](const std::string& call) { return call.rfind("file_download_failure ", 0) == 0; });
    };
    for (const auto& [id, app] : apps)
        heard(app);
    fdm_of(2)->owner->file_download_error(7, "a/1.txt", 0, fdm_reason_file_unavailable, true);
    if (!late.stop_first)
        settle();
    fd_request_result result{};
    gateway->stop_fd_service("appD", 7, "a", result);
    settle();
    const auto taker = [&] {
        for (const auto* id : {"appB", "appC", "appD"})
            if (const auto* request = data->find(id, "a"); request && !request->download_already_started)
                return std::string(id);
        return std::string();
    };
    const std::string first_taker = taker();
    ASSERT_FALSE(first_taker.empty());
    if (late.then == after_the_hand_over::giver_rides_again_and_takes_over) {
        gateway->stop_fd_service(first_taker == "appB" ? "appC" : "appB", 7, "a", result);
        gateway->start_fd_service("appD", 7, "a", 1, false, 5, {});
        settle();
        ASSERT_TRUE(data->find("appD", "a")->download_already_started);
    }
    if (late.then == after_the_hand_over::giver_leaves) {
        gateway->fd_deregister("appD", 60);
        settle();
        gateway->handle_rttl_expiry("appD");
        settle();
    } else if (late.then == after_the_hand_over::taker_stops_as_the_notice_comes) {
        ASSERT_EQ(gateway->pending_unavailable_notices(), 1U);
        clock.jump(91s); // the notice is on its way to the gateway's loop as the taker stops
        gateway->stop_fd_service(first_taker, 7, "a", result);
        settle();
    } else if (late.then != after_the_hand_over::nothing) {
        if (late.then == after_the_hand_over::taker_stops)
            gateway->stop_fd_service(first_taker == "appB" ? "appC" : "appB", 7, "a", result);
        gateway->stop_fd_service(first_taker, 7, "a", result);
        settle();
    }
    const std::string last_taker = taker();
    switch (late.then) {
    case after_the_hand_over::nothing:
    case after_the_hand_over::giver_leaves:
        EXPECT_EQ(last_taker, first_taker);
        break;
    case after_the_hand_over::taker_stops:
        EXPECT_EQ(last_taker, "");
        break;
    case after_the_hand_over::taker_stops_and_a_second_rider_takes_over:
    case after_the_hand_over::taker_stops_as_the_notice_comes:
        EXPECT_NE(last_taker, first_taker);
        EXPECT_NE(last_taker, "");
        break;
    case after_the_hand_over::giver_rides_again_and_takes_over:
        EXPECT_EQ(last_taker, "appD");
        break;
    }
    if (late.then != after_the_hand_over::taker_stops_as_the_notice_comes) {
        ASSERT_EQ(gateway->pending_unavailable_notices(), 1U);
    }
    clock.advance(91s);
    EXPECT_EQ(gateway->pending_unavailable_notices(), 0U);
    // The taker, and a rider left on its download, each hear it once.
    for (const auto& [id, app] : apps)
        EXPECT_EQ(heard(app), data->find(id, "a") ? 1 : 0) << id;
    if (!last_taker.empty()) {
        fails("appA");
        EXPECT_EQ(data->open_failure_rounds(), 0U) << "the taker told it in the stopped download's place";
    }
}

INSTANTIATE_TEST_SUITE_P(
    ways, late_failure_after_a_hand_over_test,
    testing::Values(
        late_failure{"by_the_taker", after_the_hand_over::nothing},
        late_failure{"with_nothing_left_to_take_it_over", after_the_hand_over::taker_stops},
        late_failure{"by_the_next_taker", after_the_hand_over::taker_stops_and_a_second_rider_takes_over},
        late_failure{"by_the_giver_that_took_it_back", after_the_hand_over::giver_rides_again_and_takes_over},
        late_failure{"by_the_taker_of_a_giver_that_left", after_the_hand_over::giver_leaves},
        late_failure{"by_the_taker_of_a_stop_before_the_back_off_began", after_the_hand_over::nothing, true},
        late_failure{"by_the_next_taker_during_its_hand_over", after_the_hand_over::taker_stops_as_the_notice_comes}),
    [](const testing::TestParamInfo<late_failure>& test) { return std::string(test.param.name); });

// appD's manager tells the failure of a/1.txt, which waits out the back-off, and appD stops "a", appB taking its
// download over, while appD keeps the service by a request of "b". Then every app leaves, and the service's record goes
// with them; appE and appF download "a" anew, appF in the place among the path's tellers that appD's download held in
// the record before: the notice is of a download that has gone, and neither hears it.
TEST_F(two_downloads_and_a_rider_test, a_late_failure_of_a_download_whose_service_record_went_reaches_no_new_one)
{
    gateway->start_fd_service("appD", 7, "b", 1, false, 4, {});
    fails_late_and_stops();
    for (const char* each : {"appA", "appB", "appD"}) {
        gateway->fd_deregister(each, 60);
        gateway->handle_rttl_expiry(each);
    }
    settle();
    csw::base::shared_ptr<FDServiceData> data;
    ASSERT_FALSE(gateway->lookup_service(7, data));
    a_new_record_hears_none_of_the_failure();
}

// The same, where appD's failure is taken up only after its stop and after the record went with every app's services,
// while the hand-over has not run: the back-off begins for a download of a record that has gone, and no app of the
// new record hears it.
TEST_F(two_downloads_and_a_rider_test, a_failure_taken_up_after_its_service_record_went_reaches_no_new_one)
{
    pools->callback->cancelPendingDownloadsForService("appA", 7, 0);
    settle();
    fdm_of(2)->owner->file_download_error(7, "a/1.txt", 0, fdm_reason_file_unavailable, true);
    // Each app's pool gives up its services, appD's first: appB takes its download over.
    for (const char* each : {"appD", "appB", "appA"})
        pools->callback->cancelPendingDownloadsForApp(each, 1);
    csw::base::shared_ptr<FDServiceData> data;
    ASSERT_FALSE(gateway->lookup_service(7, data)) << "the record went before the loop took the failure up";
    settle();
    a_new_record_hears_none_of_the_failure();
}

// The same, where appB's own manager tells the failure too after the hand-over, at once or after the back-off (no
// random part, so that appD's notice comes first): appB hears it once, by the first of the two.
class late_failure_told_by_the_taker_too_test : public two_downloads_and_a_rider_test,
                                                public testing::WithParamInterface<bool>
{};

TEST_P(late_failure_told_by_the_taker_too_test, is_heard_once)
{
    const bool delayed = GetParam();
    repair->_randomTimePeriod = 0;
    fails_late_and_stops();
    rider_app->take();
    rider->owner->file_download_error(7, "a/1.txt", last_handle_of_a(*rider), fdm_reason_file_unavailable, delayed);
    settle();
    EXPECT_EQ(failures_heard(), delayed ? 0U : 1U);
    clock.advance(31s);
    EXPECT_EQ(gateway->pending_unavailable_notices(), 0U);
    EXPECT_EQ(failures_heard(), delayed ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(ways, late_failure_told_by_the_taker_too_test, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& test) {
                             return std::string(test.param ? "after_the_back_off" : "at_once");
                         });
// appD's manager tells the failures of a/1.txt and, later, of a/2.txt, both waiting out the back-off, and appD stops
// "a": appB takes its download over and hears a/1.txt's failure from appD's notice while a/2.txt's still waits. appB's
// download then delivers a/1.txt, which ends that failure, and fails it again when it is sent anew: appB hears that
// later failure too, though appD's notice of the other file has not come yet.
TEST_F(two_downloads_and_a_rider_test, a_later_failure_of_a_file_told_by_the_givers_notice_is_heard_while_another_waits)
{
    repair->_randomTimePeriod = 0;
    pools->callback->cancelPendingDownloadsForService("appA", 7, 0);
    settle();
    fdm_of(2)->owner->file_download_error(7, "a/1.txt", 0, fdm_reason_file_unavailable, true);
    settle();
    clock.advance(10s);
    fdm_of(2)->owner->file_download_error(7, "a/2.txt", 0, fdm_reason_file_unavailable, true);
    settle();
    fd_request_result result{};
    gateway->stop_fd_service("appD", 7, "a", result);
    settle();
    csw::base::shared_ptr<FDServiceData> data;
    ASSERT_TRUE(gateway->lookup_service(7, data));
    ASSERT_FALSE(data->find("appB", "a")->download_already_started);
    rider_app->take();
    clock.advance(21s);
    ASSERT_EQ(gateway->pending_unavailable_notices(), 1U) << "a/2.txt's notice still waits";
    EXPECT_EQ(failures_heard(), 1U);
    complete(*rider, 7, "a/1.txt", "a");
    rider->owner->file_download_error(7, "a/1.txt", last_handle_of_a(*rider), fdm_reason_file_unavailable, false);
    settle();
    EXPECT_EQ(failures_heard(), 1U) << "the failure after the delivery is a new one";
    clock.advance(10s);
    EXPECT_EQ(gateway->pending_unavailable_notices(), 0U);
    EXPECT_EQ(failures_heard(), 1U) << "a/2.txt's";
}

// A failure of a/1.txt waits out the repair back-off while the file is delivered on "a": the notice is dropped, for
// the app is told the file is available. A later failure of the file after the delivery is told again.
enum class delivered_while_waiting
{
    own,               ///< appD's own notice, of appD's download, which delivers the file
    handed,            ///< appD's notice follows the download to appB, which delivers the file
    handed_told_first, ///< the same, where appB's own manager told the failure first
};

struct delivered_while_waiting_case
{
    const char* name;
    delivered_while_waiting way;
};

void PrintTo(const delivered_while_waiting_case& delivered, std::ostream* out)
{
    *out << delivered.name;
}

class delivered_while_a_notice_waits_test : public two_downloads_and_a_rider_test,
                                            public testing::WithParamInterface<delivered_while_waiting_case>
{};

TEST_P(delivered_while_a_notice_waits_test, drops_the_notice_and_tells_a_later_failure)
{
    const auto way = GetParam().way;
    repair->_randomTimePeriod = 0;
    const auto heard = [&](const std::shared_ptr<recording_fd_app>& app) {
        const auto calls = app->take();
        return std::count_if(calls.begin(), calls.end(),
                             [](const std::string& call) { return call.rfind("file_download_failure ", 0) == 0; });
    };
    // The download that delivers the file, and whose app tells its later failure.
    fake_fdm& holder = way == delivered_while_waiting::own ? *fdm_of(2) : *rider;
    const auto& holder_app = way == delivered_while_waiting::own ? giver_app : rider_app;
    const auto later_failure = [&](bool delayed) {
        holder.owner->file_download_error(7, "a/1.txt",
                                          way == delivered_while_waiting::own ? 0 : last_handle_of_a(holder),
                                          fdm_reason_file_unavailable, delayed);
        settle();
    };
    if (way == delivered_while_waiting::own) {
        pools->callback->cancelPendingDownloadsForService("appA", 7, 0);
        settle();
        later_failure(true);
    } else {
        fails_late_and_stops();
        csw::base::shared_ptr<FDServiceData> data;
        ASSERT_TRUE(gateway->lookup_service(7, data));
        ASSERT_FALSE(data->find("appB", "a")->download_already_started) << "appB took the download over";
    }
    heard(giver_app);
    heard(rider_app);
    if (way == delivered_while_waiting::handed_told_first) {
        later_failure(false);
        EXPECT_EQ(heard(rider_app), 1);
    }
    ASSERT_EQ(gateway->pending_unavailable_notices(), 1U);
    complete(holder, 7, "a/1.txt", "a");
    EXPECT_EQ(gateway->pending_unavailable_notices(), 0U) << "the delivery ends the failure that the notice told";
    clock.advance(91s);
    EXPECT_EQ(heard(giver_app), 0);
    EXPECT_EQ(heard(rider_app), 0);
    // Told at once where the holder took the download over: no notice of the giver is left to wait for.
    later_failure(way == delivered_while_waiting::own);
    clock.advance(91s);
    EXPECT_EQ(gateway->pending_unavailable_notices(), 0U);
    EXPECT_EQ(heard(holder_app), 1) << "the failure after the delivery is a new one";
}

INSTANTIATE_TEST_SUITE_P(
    ways, delivered_while_a_notice_waits_test,
    testing::Values(delivered_while_waiting_case{"of_the_apps_own_download", delivered_while_waiting::own},
                    delivered_while_waiting_case{"of_a_download_taken_over", delivered_while_waiting::handed},
                    delivered_while_waiting_case{"of_a_download_taken_over_whose_holder_told_it_first",
                                                 delivered_while_waiting::handed_told_first}),
    [](const testing::TestParamInfo<delivered_while_waiting_case>& test) { return std::string(test.param.name); });

// appA and appD download "a" each on their own, appB riding on appD's: the failure of a/1.txt that one of them waits
// to tell is not ended by the other's delivery of the file, which neither it nor its riders are given, and is told.
struct delivered_to_another
{
    const char* name;
    const char* failing;
    const char* delivering;
    std::size_t rider_hears; ///< appB, which rides on appD's download: given the file by appD's delivery alone
};

void PrintTo(const delivered_to_another& delivered, std::ostream* out)
{
    *out << delivered.name;
}

class delivered_to_another_download_test : public two_downloads_and_a_rider_test,
                                           public testing::WithParamInterface<delivered_to_another>
{};

TEST_P(delivered_to_another_download_test, leaves_the_notice_to_be_told)
{
    const delivered_to_another& delivered = GetParam();
    repair->_randomTimePeriod = 0;
    const auto manager_of = [&](const std::string& app) { return fdm_of(app == "appA" ? 0 : 2); };
    const auto& failing_app = std::string(delivered.failing) == "appA" ? app : giver_app;
    manager_of(delivered.failing)->owner->file_download_error(7, "a/1.txt", 0, fdm_reason_file_unavailable, true);
    settle();
    ASSERT_EQ(gateway->pending_unavailable_notices(), 1U);
    failing_app->take();
    failures_heard();
    complete(*manager_of(delivered.delivering), 7, "a/1.txt", "a");
    EXPECT_EQ(gateway->pending_unavailable_notices(), 1U) << "the delivery was another download's";
    clock.advance(91s);
    EXPECT_EQ(gateway->pending_unavailable_notices(), 0U);
    EXPECT_THAT(failing_app->take(), Contains(HasSubstr("file_download_failure ")));
    EXPECT_EQ(failures_heard(), delivered.rider_hears);
}

INSTANTIATE_TEST_SUITE_P(
    ways, delivered_to_another_download_test,
    testing::Values(delivered_to_another{"failed_by_the_first_delivered_by_the_ridden", "appA", "appD", 0},
                    delivered_to_another{"failed_by_the_ridden_delivered_by_the_first", "appD", "appA", 1}),
    [](const testing::TestParamInfo<delivered_to_another>& test) { return std::string(test.param.name); });

} // namespace
} // namespace ozu::test
