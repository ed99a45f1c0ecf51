#include "control/platform_services/interface/http_client_manager_interface.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "services/bc_dash_gateway/mpd/mpd_internal.h"
#include "tests/services/bc_dash_gateway/gateway/dash_gateway_fixture.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/wait_until.h"

#include <gmock/gmock.h>

#include <atomic>
#include <set>
#include <thread>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::int32_t service_id = 7;
const std::string mpd_url = "http://origin.example/live/manifest.mpd";

class unicast_test : public dash_gateway_fixture
{
protected:
    void SetUp() override
    {
        params.setDASHServerHostname("127.0.0.1");
        player = register_app("player");
    }

    csw::base::shared_ptr<dash_service_info> start_release12(std::int32_t id, const std::string& mpd = release12_mpd())
    {
        describe_release12(id);
        announce(id, mpd, true);
        auto service = start("player", id);
        EXPECT_TRUE(service);
        return service;
    }

    /// A started Release-12 service moved to unicast, whose first MPD request is out.
    csw::base::shared_ptr<dash_service_info> on_unicast_with_its_first_fetch_out()
    {
        auto service = start_release12(service_id);
        list_update({{service_id, AVAILABLE_UC}});
        clock.advance(30s);
        EXPECT_THAT(requests(), ElementsAre("force_get " + mpd_url + " 1"));
        return service;
    }

    /// A started Release-12 service on unicast whose session has started, a second before its MPD timer fires.
    csw::base::shared_ptr<dash_service_info> on_unicast_a_second_before_its_timer_fires()
    {
        auto service = start_release12(service_id);
        list_update({{service_id, AVAILABLE_UC}});
        gateway->sessionStartNotification(service_id);
        clock.advance(29s);
        requests();
        return service;
    }

    void list_update(std::map<std::int32_t, ServiceAvailabilityState> availability)
    {
        services->streaming_services->services.clear();
        for (const auto& [id, state] : availability)
            services->streaming_services->services[static_cast<std::uint32_t>(id)].availabilityState = state;
        gateway->serviceListUpdateNotification(static_cast<ServiceTypeEnum>(0));
        loop->run();
    }

    /// Answers the last MPD request with `status` and, for a 200, `body` in a file.
    void answer(std::uint32_t status, const std::string& body = {})
    {
        http_response response;
        response.statusCode = status;
        response.messageId = _answered + 1;
        response.text = body;
        ++_answered;
        download->last_callback()->http_get_response(response, status);
        loop->run();
    }

    std::vector<std::string> requests()
    {
        std::vector<std::string> gets;
        for (const std::string& call : download->take())
            gets.push_back(call);
        return gets;
    }

    std::shared_ptr<recording_dash_callback> player;

private:
    std::uint32_t _answered = 0;
};

TEST_F(unicast_test, a_service_on_unicast_fetches_its_mpd_every_update_period_until_it_is_back_on_broadcast)
{
    const auto service = start_release12(service_id);
    player->take();
    list_update({{service_id, AVAILABLE_UC}});
    EXPECT_EQ(service->casting_type, casting_unicast);
    EXPECT_EQ(service->state, SERVICE_UNICAST_PENDING);
    EXPECT_EQ(service->mpd_url, mpd_url);
    EXPECT_THAT(player->take(), ElementsAre("updates_available player"));

    clock.advance(30s);
    EXPECT_THAT(requests(), ElementsAre("force_get " + mpd_url + " 1"));
    answer(200, release12_mpd("minimumUpdatePeriod=\"PT10S\""));
    EXPECT_EQ(service->min_update_period, 10u);
    EXPECT_THAT(read_file(service->mpd_location), HasSubstr("http://127.0.0.1:8080/service_7/"));

    clock.advance(10s);
    EXPECT_THAT(requests(), ElementsAre("force_get " + mpd_url + " 2"));
    const std::string before = read_file(service->mpd_location);
    answer(404);
    EXPECT_EQ(read_file(service->mpd_location), before);
    clock.advance(10s);
    EXPECT_THAT(requests(), ElementsAre("force_get " + mpd_url + " 3"));

    list_update({{service_id, AVAILABLE}});
    EXPECT_EQ(service->casting_type, casting_broadcast);
    EXPECT_FALSE(service->mpd_update_timer_running);
    clock.advance(60s);
    EXPECT_THAT(requests(), IsEmpty());
}

TEST_F(unicast_test, a_unicast_mpd_that_does_not_parse_leaves_the_served_one_and_is_fetched_again)
{
    const auto service = start_release12(service_id);
    list_update({{service_id, AVAILABLE_UC}});
    clock.advance(30s);
    EXPECT_THAT(requests(), ElementsAre("force_get " + mpd_url + " 1"));
    answer(200, release12_mpd("minimumUpdatePeriod=\"PT10S\""));
    const std::string served = service->mpd_location;
    const std::string before = read_file(served);

    clock.advance(10s);
    EXPECT_THAT(requests(), ElementsAre("force_get " + mpd_url + " 2"));
    answer(200, "<MPD unclosed");
    EXPECT_EQ(read_file(service->mpd_location), before);
    EXPECT_EQ(service->min_update_period, 10u);
    clock.advance(10s);
    EXPECT_THAT(requests(), ElementsAre("force_get " + mpd_url + " 3"));
}

TEST_F(unicast_test, the_session_start_of_a_service_waiting_for_unicast_starts_it_and_its_fetches)
{
    announce(service_id, release12_mpd(""), true, AVAILABLE_UC);
    describe_release12(service_id);
    const auto service = start("player", service_id);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->state, SERVICE_UNICAST_PENDING);
    player->take();
    gateway->sessionStartNotification(service_id);
    loop->run();
    EXPECT_THAT(player->take(), ElementsAre("started player 7", "method player 7 AVAILABLE_UC"));
    EXPECT_EQ(service->state, SERVICE_STARTED);
    // Without a minimumUpdatePeriod the MPD is asked for every second, not in a tight loop.
    clock.advance(999ms);
    EXPECT_THAT(requests(), IsEmpty());
    clock.advance(1ms);
    EXPECT_THAT(requests(), ElementsAre("force_get " + mpd_url + " 1"));
}

// The parse of a fetched MPD is held while another app asks, both for an answer of the fetch and for a service list
// update that moves the service to unicast: the answer cannot have waited for it.
TEST_F(unicast_test, apps_are_answered_while_a_fetched_or_listed_mpd_is_parsed)
{
    capturing_log log(log_tag::ozu_bcdgw);
    const auto service = start_release12(service_id);
    std::atomic<bool> stopping{false};
    std::thread loop_thread;
    const auto ask_while_parsing = [&](const std::function<void()>& cause, const std::string& app) {
        const std::size_t begun = log.count("mpd update and parsing loc");
        const std::size_t parsed = log.count("MPD File Parsed");
        auto parsing = std::make_unique<held_parse>();
        cause();
        stopping = false;
        loop_thread = std::thread([&] { (void)loop->run_until([&] { return stopping.load(); }); });
        EXPECT_TRUE(log.wait_for("mpd update and parsing loc", begun + 1));
        EXPECT_TRUE(ends_soon([&] {
            register_app(app);
            csw::base::shared_ptr<ServiceListInfo> listed;
            gateway->getDashServices(app, listed);
        })) << app;
        parsing.reset();
        EXPECT_TRUE(log.wait_for("MPD File Parsed", parsed + 1));
        stopping = true;
        loop_thread.join();
    };

    ask_while_parsing(
        [&] {
            write_file(database->release12.at(service_id).path, release12_mpd("minimumUpdatePeriod=\"PT20S\""));
            services->streaming_services->services.clear();
            services->streaming_services->services[service_id].availabilityState = AVAILABLE_UC;
            gateway->serviceListUpdateNotification(static_cast<ServiceTypeEnum>(0));
        },
        "listing");
    EXPECT_EQ(service->casting_type, casting_unicast);
    clock.advance(30s);
    EXPECT_THAT(requests(), ElementsAre("force_get " + mpd_url + " 1"));
    ask_while_parsing(
        [&] {
            http_response response;
            response.statusCode = 200;
            response.messageId = 1;
            response.text = release12_mpd("minimumUpdatePeriod=\"PT10S\"");
            download->last_callback()->http_get_response(response, 200);
        },
        "fetching");
    EXPECT_EQ(service->min_update_period, 10u);
}

TEST_F(unicast_test, a_service_has_one_mpd_timer_at_a_time_and_a_replaced_one_stalls_nothing)
{
    const auto service = start_release12(service_id);
    database->services[service_id]._streamingType = STREAMING_TYPE_BC_ONLY; // its stalls reach the apps
    list_update({{service_id, AVAILABLE_UC}});
    const std::uint64_t armed_by_update = service->mpd_update_timer_id;
    gateway->sessionStartNotification(service_id);
    loop->run();
    EXPECT_NE(service->mpd_update_timer_id, armed_by_update);
    EXPECT_EQ(gateway->timer_ids().count(armed_by_update), 0u);
    clock.advance(15s);

    // Back on broadcast, on unicast and on broadcast again before a session start: the service waits for its
    // segments, and the timer that the first update armed must not come back as a start-up check of it.
    list_update({{service_id, AVAILABLE}});
    list_update({{service_id, AVAILABLE_UC}});
    list_update({{service_id, AVAILABLE}});
    ASSERT_EQ(service->state, SERVICE_STARTING);
    player->take();
    clock.advance(15s);
    EXPECT_THAT(player->take(), IsEmpty());
    EXPECT_EQ(service->state, SERVICE_STARTING);
    EXPECT_FALSE(service->unicast_active);
    EXPECT_THAT(requests(), IsEmpty());
}

// The switch to broadcast and the timer's expiry meet on the gateway's loop, in either order: the timer fired too late
// to be unscheduled, or its expiry has run and queued its request behind the switch.
class mpd_timer_fired_at_the_switch_test : public unicast_test, public ::testing::WithParamInterface<bool>
{};

TEST_P(mpd_timer_fired_at_the_switch_test, fetches_nothing_for_the_service_back_on_broadcast)
{
    const auto service = on_unicast_a_second_before_its_timer_fires();
    const bool switch_first = GetParam();

    if (!switch_first)
        clock.jump(1s);
    services->streaming_services->services[service_id].availabilityState = AVAILABLE;
    gateway->serviceListUpdateNotification(static_cast<ServiceTypeEnum>(0));
    if (switch_first)
        clock.jump(1s);
    loop->run();
    EXPECT_THAT(requests(), IsEmpty());
    EXPECT_THAT(gateway->mpd_request_ids(), IsEmpty());
    EXPECT_EQ(service->casting_type, casting_broadcast);
    EXPECT_FALSE(service->mpd_update_timer_running);
    EXPECT_EQ(gateway->timer_ids().count(service->mpd_update_timer_id), 0u);
    clock.advance(60s);
    EXPECT_THAT(requests(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(orders, mpd_timer_fired_at_the_switch_test, ::testing::Bool());

TEST_F(unicast_test, an_mpd_update_queued_before_a_fired_timer_is_served_and_the_timer_goes_on)
{
    const auto service = on_unicast_a_second_before_its_timer_fires();

    // The announcement's new MPD is queued on the gateway's loop when the timer fires, too late to be unscheduled.
    std::string changed = release12_mpd();
    changed.replace(changed.find("id=\"video\""), 10, "id=\"camera\"");
    announce(service_id, changed, true, AVAILABLE_UC);
    gateway->mpdUpdateNotification(mpd_update_enum::announcement);
    clock.jump(1s);
    loop->run();
    EXPECT_THAT(read_file(service->mpd_location), HasSubstr("camera"));
    EXPECT_TRUE(service->mpd_update_timer_running);
    clock.advance(30s);
    EXPECT_THAT(requests(), Contains(HasSubstr(mpd_url)));
    // Announced again as it stands, it is taken as unchanged: the MPD served is the one announced.
    gateway->mpdUpdateNotification(mpd_update_enum::announcement);
    loop->run();
    EXPECT_THAT(read_file(service->mpd_location), HasSubstr("camera"));
}

TEST_F(unicast_test, a_service_dropped_from_the_list_gets_1007_and_is_stopped)
{
    start_release12(service_id);
    player->take();
    list_update({});
    // Still starting, so it is told of a start before its stop.
    EXPECT_THAT(player->take(), ElementsAre("updates_available player", "error player 7 1007 invalid service",
                                            "started player 7", "stopped player 7"));
    EXPECT_FALSE(gateway->lookupService(service_id));
}

TEST_F(unicast_test, a_service_without_an_mpd_or_not_available_holds_back_no_later_service)
{
    const auto first = start_release12(7);
    const auto second = start_release12(8);
    const auto third = start_release12(9);
    database->release12.erase(7);
    list_update({{7, AVAILABLE_UC}, {8, VALID}, {9, AVAILABLE_UC}});
    EXPECT_EQ(first->casting_type, casting_broadcast);
    EXPECT_EQ(second->casting_type, casting_broadcast);
    EXPECT_EQ(third->casting_type, casting_unicast);
    EXPECT_EQ(third->state, SERVICE_UNICAST_PENDING);
}

/// An update that names services looks again at those alone: one that it does not name kept its entry and its mode.
TEST_F(unicast_test, an_update_that_names_services_switches_only_those)
{
    const auto first = start_release12(7);
    const auto second = start_release12(8);
    for (const std::uint32_t id : {7U, 8U})
        services->streaming_services->services[id].availabilityState = AVAILABLE_UC;
    const auto naming = [](std::uint32_t id) {
        return std::make_shared<const std::set<std::uint32_t>>(std::set<std::uint32_t>{id});
    };
    gateway->serviceListUpdateNotification(ServiceTypeEnum::streaming, naming(8));
    loop->run();
    EXPECT_EQ(first->casting_type, casting_broadcast);
    EXPECT_EQ(second->casting_type, casting_unicast);

    gateway->serviceListUpdateNotification(ServiceTypeEnum::streaming, naming(7));
    loop->run();
    EXPECT_EQ(first->casting_type, casting_unicast);
}

/// Beside many listed services of large descriptions, an update that names one costs what that one costs: no copy of
/// the list, nor of each entry on a walk over it. The work is counted in allocations, which a busy machine's caches do
/// not change: a copy of what the other services hold makes them grow with the services listed.
TEST_F(unicast_test, an_update_that_names_one_service_costs_the_same_beside_many_large_ones)
{
    const auto service = start_release12(service_id);
    const auto named = std::make_shared<const std::set<std::uint32_t>>(std::set<std::uint32_t>{service_id});
    const auto allocations_beside = [&](unsigned count) {
        UserServiceInfo large;
        large.availabilityState = AVAILABLE;
        large.description._fileUriList = {std::string(128 * 1024, 'u')};
        for (std::uint32_t id = 100; id < 100 + count; ++id)
            services->streaming_services->services[id] = large;
        const std::size_t before = allocations();
        for (int update = 0; update < 4; ++update) {
            gateway->serviceListUpdateNotification(ServiceTypeEnum::streaming, named);
            loop->run();
        }
        return allocations() - before;
    };
    const std::size_t fewer = allocations_beside(64);
    const std::size_t more = allocations_beside(256);
    EXPECT_LT(more, fewer + fewer / 2) << more << " allocations beside 256 services against " << fewer << " beside 64";
    EXPECT_EQ(service->casting_type, casting_broadcast);
}

TEST_F(unicast_test, a_request_is_forgotten_once_answered_or_when_it_cannot_go_out)
{
    // Otherwise a lasting 404 would leave one entry behind every update period.
    const auto service = on_unicast_with_its_first_fetch_out();
    EXPECT_EQ(gateway->mpd_request_ids().size(), 1u);
    answer(404);
    EXPECT_THAT(gateway->mpd_request_ids(), IsEmpty());

    service->mpd_url.clear();
    clock.advance(30s);
    EXPECT_THAT(requests(), IsEmpty());
    EXPECT_THAT(gateway->mpd_request_ids(), IsEmpty());
}

// The HTTP layer may refuse a request, or tell that it could not start it: no answer comes for either, and an entry
// kept for it would stay as long as the service runs on unicast, one each update period.
TEST_F(unicast_test, a_request_that_the_http_layer_refuses_or_never_starts_leaves_no_entry)
{
    on_unicast_with_its_first_fetch_out();
    capturing_log log(log_tag::ozu_bcdgw);
    download->last_callback()->http_getrequest_notInitiated(1, 0);
    loop->run();
    EXPECT_THAT(gateway->mpd_request_ids(), IsEmpty()) << "a request that never started is still out";
    EXPECT_EQ(log.count("was not started"), 1u);

    download->accept = false;
    clock.advance(30s);
    EXPECT_THAT(gateway->mpd_request_ids(), IsEmpty()) << "a refused request is still out";
    download->accept = true;
    clock.advance(30s);
    EXPECT_THAT(requests(), ElementsAre("force_get " + mpd_url + " 3")) << "the next period asks no more";
    EXPECT_EQ(gateway->mpd_request_ids().size(), 1u);
}

// The download component joins a request for an MPD URL that it is still fetching to that fetch, and answers every
// joined request at once when the fetch ends, or drops them all unanswered when it stops. A service whose server is
// slow for several update periods has one request out at a time, and its answer runs one MPD update.
enum class slow_server
{
    answers,
    times_out,
    never_answers
};

class joined_mpd_request_test : public unicast_test, public ::testing::WithParamInterface<slow_server>
{};

TEST_P(joined_mpd_request_test, holds_one_request_a_service_and_runs_one_update_for_its_answer)
{
    const auto service = on_unicast_with_its_first_fetch_out();
    for (int period = 0; period < 5; ++period) {
        clock.advance(std::chrono::seconds(service->min_update_period));
        EXPECT_EQ(gateway->mpd_request_ids().size(), 1u) << "after " << period + 1 << " more periods";
    }
    const auto joined = download->requests();
    ASSERT_EQ(joined.size(), 6u);

    capturing_log log(log_tag::ozu_bcdgw);
    if (GetParam() == slow_server::never_answers) {
        list_update({{service_id, AVAILABLE}});
        EXPECT_THAT(gateway->mpd_request_ids(), IsEmpty());
        return;
    }
    const bool answered = GetParam() == slow_server::answers;
    for (const auto& asked : joined)
        fake_unicast_download::answer_to(asked, answered ? 200 : 408,
                                         answered ? release12_mpd("minimumUpdatePeriod=\"PT10S\"") : "");
    loop->run();
    EXPECT_THAT(gateway->mpd_request_ids(), IsEmpty());
    EXPECT_EQ(log.count("mpd update and parsing loc"), answered ? 1u : 0u);
    EXPECT_EQ(service->min_update_period, answered ? 10u : 30u);
}

INSTANTIATE_TEST_SUITE_P(servers, joined_mpd_request_test,
                         ::testing::Values(slow_server::answers, slow_server::times_out, slow_server::never_answers));

// A fetch can end just as the next update period's request goes out: that request reaches the download component
// behind the fetch's answer, and begins a fetch of its own. The answers of the requests it replaced come first and are
// dropped; it stays out, and its own answer runs the one MPD update.
TEST_F(unicast_test, the_answers_of_replaced_requests_leave_the_request_that_replaced_them_out_for_its_own)
{
    const auto service = on_unicast_with_its_first_fetch_out();
    for (int period = 0; period < 3; ++period)
        clock.advance(std::chrono::seconds(service->min_update_period));
    const auto asked = download->requests();
    ASSERT_EQ(asked.size(), 4u);

    capturing_log log(log_tag::ozu_bcdgw);
    const std::string fetched = release12_mpd("minimumUpdatePeriod=\"PT10S\"");
    for (std::size_t replaced = 0; replaced + 1 < asked.size(); ++replaced)
        fake_unicast_download::answer_to(asked[replaced], 200, fetched);
    loop->run();
    EXPECT_EQ(log.count("of no request still out is dropped"), 3u);
    EXPECT_EQ(log.count("mpd update and parsing loc"), 0u);
    const auto out = gateway->mpd_request_ids();
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(out.count(static_cast<std::uint64_t>(asked.back().id)), 1u) << "the latest request is not out";

    fake_unicast_download::answer_to(asked.back(), 200, fetched);
    loop->run();
    EXPECT_THAT(gateway->mpd_request_ids(), IsEmpty());
    EXPECT_EQ(log.count("mpd update and parsing loc"), 1u);
    EXPECT_EQ(service->min_update_period, 10u);
}

enum class crossing
{
    stop,
    back_on_broadcast,
    stop_and_start_again,
    leaves_the_announcement,
    its_app_deregisters,
    the_middleware_stops
};

class late_mpd_answer_test : public unicast_test, public ::testing::WithParamInterface<crossing>
{};

TEST_P(late_mpd_answer_test, for_a_service_gone_or_back_on_broadcast_is_dropped)
{
    on_unicast_with_its_first_fetch_out();

    if (GetParam() == crossing::back_on_broadcast) {
        list_update({{service_id, AVAILABLE}});
    } else if (GetParam() == crossing::leaves_the_announcement) {
        list_update({});
    } else if (GetParam() == crossing::its_app_deregisters) {
        gateway->deregisterDashService("player");
        loop->run();
    } else if (GetParam() == crossing::the_middleware_stops) {
        gateway->shutdown();
        gateway->reset();
    } else {
        gateway->stopService("player", service_id, true);
        loop->run();
    }
    if (GetParam() == crossing::stop_and_start_again) {
        list_update({{service_id, AVAILABLE}});
        start("player", service_id);
    }
    EXPECT_THAT(gateway->mpd_request_ids(), IsEmpty());
    const auto service = gateway->lookupService(service_id);
    const std::string served = service ? read_file(service->mpd_location) : std::string{};
    const std::uint64_t period = service ? service->min_update_period : 0;

    capturing_log log(log_tag::ozu_bcdgw);
    answer(200, release12_mpd("minimumUpdatePeriod=\"PT10S\""));
    EXPECT_EQ(log.count("is dropped"), 1u);
    EXPECT_FALSE(path_exists(storage.internal_root() + "/drv/7/MPD.mpd"));
    if (service) {
        EXPECT_EQ(service->casting_type, casting_broadcast);
        EXPECT_EQ(read_file(service->mpd_location), served);
        EXPECT_EQ(service->min_update_period, period);
        EXPECT_TRUE(service->unicast_mpd_location.empty());
    }
    clock.advance(60s);
    EXPECT_THAT(requests(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(crossings, late_mpd_answer_test,
                         ::testing::Values(crossing::stop, crossing::back_on_broadcast, crossing::stop_and_start_again,
                                           crossing::leaves_the_announcement, crossing::its_app_deregisters,
                                           crossing::the_middleware_stops));

TEST_F(unicast_test, an_mpd_that_moves_to_another_server_is_fetched_there_and_the_old_servers_answer_dropped)
{
    const auto service = on_unicast_with_its_first_fetch_out();
    const std::string served = read_file(service->mpd_location);
    const std::uint64_t period = service->min_update_period;

    const std::string moved = "http://mirror.example/live/manifest.mpd";
    database->release12[service_id].url = moved;
    list_update({{service_id, AVAILABLE_UC}});
    EXPECT_EQ(service->mpd_url, moved);
    EXPECT_THAT(gateway->mpd_request_ids(), IsEmpty());

    capturing_log log(log_tag::ozu_bcdgw);
    answer(200, release12_mpd("minimumUpdatePeriod=\"PT10S\""));
    EXPECT_EQ(log.count("is dropped"), 1u);
    EXPECT_FALSE(path_exists(storage.internal_root() + "/drv/7/MPD.mpd"));
    EXPECT_EQ(read_file(service->mpd_location), served);
    EXPECT_EQ(service->min_update_period, period);
    clock.advance(std::chrono::seconds(period));
    EXPECT_THAT(requests(), ElementsAre("force_get " + moved + " 2"));
}

TEST_F(unicast_test, a_fetched_mpd_that_no_update_takes_is_deleted)
{
    // The database has lost the service's MPD by the time the answer comes: the update ends early.
    const auto service = on_unicast_with_its_first_fetch_out();
    const std::string served = read_file(service->mpd_location);
    database->release12.erase(service_id);
    answer(200, release12_mpd("minimumUpdatePeriod=\"PT10S\""));
    EXPECT_FALSE(path_exists(storage.internal_root() + "/drv/7/MPD.mpd"));
    EXPECT_EQ(read_file(service->mpd_location), served);
}

TEST_F(unicast_test, answers_to_unknown_requests_are_dropped)
{
    const auto service = start_release12(service_id);
    list_update({{service_id, AVAILABLE_UC}});
    clock.advance(30s);
    download->take();
    http_response response;
    response.statusCode = 200;
    response.messageId = 99;
    response.text = release12_mpd();
    download->last_callback()->http_get_response(response, 200);
    loop->run();
    EXPECT_TRUE(service->unicast_mpd_location.empty());
}

} // namespace
} // namespace ozu::test
