#include "foundation/common/csw/file.h"
#include "foundation/vkosal/error.h"
#include "tests/services/consumption_reporting/cr_fixture.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/consumption_reporting/xml_check.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/thread_time.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Not;

constexpr char first_file[] = "consumption_report/ConsumptionReport_7_101.xml";

TEST_F(cr_fixture, a_sampled_in_service_reports_at_its_activation_and_then_every_interval)
{
    start();
    session_starts();
    EXPECT_EQ(http->requests().size(), 0U);
    activated();

    ASSERT_EQ(http->requests().size(), 1U);
    const auto post = http->last();
    EXPECT_TRUE(post.is_post);
    EXPECT_THAT(params()->_serviceUriList, Contains(post.url));
    EXPECT_EQ(post.headers,
              (std::map<std::string, std::string>{{"Content-Type", "application/mbms-consumption-report+xml"}}));
    EXPECT_EQ(post.body, first_file);
    EXPECT_EQ(last_type(), "1");
    const std::string text = file_text(first_file);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<consumptionReport ", 0), 0U) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find("clientId"), std::string::npos);
    // The camped group is not repeated among the others.
    EXPECT_NE(text.find("<interFreq-SAI>\n      <MBMS-SAI>6</MBMS-SAI>"), std::string::npos) << text;
    EXPECT_EQ(text.find("<interFreq-SAI>\n      <MBMS-SAI>5</MBMS-SAI>"), std::string::npos) << text;
    EXPECT_EQ(consumption_report_faults(csw::base::file::map_path(first_file, csw::base::file::MOUNT_INTERNAL)), "");
    EXPECT_THAT(services->requests(), Contains("setTmgiRetryTimer 7 290"));
    EXPECT_EQ(packets.sub_packet_ids(18),
              (std::vector<int>{1, 0})); // the first report goes out before its decision is logged

    answer(200);
    EXPECT_EQ(file_text(first_file), "");
    EXPECT_EQ(packets.sub_packet_ids(18), (std::vector<int>{1, 0, 2}));
    clock.advance(299s);
    EXPECT_EQ(http->requests().size(), 1U);
    clock.advance(1s);
    ASSERT_EQ(http->requests().size(), 2U);
    EXPECT_EQ(last_type(), "5");
}

// Each report names its service by its id in the logs: the look-up costs that one service, however many are held.
TEST_F(cr_fixture, a_report_costs_the_same_however_many_services_are_held)
{
    start();
    session_starts();
    activated();
    answer(200);
    const auto allocations_of_a_report = [this](std::size_t held) {
        for (std::size_t k = database->ids.size(); k < held; ++k)
            database->ids[static_cast<std::int32_t>(1000 + k)] = "urn:example:held-service-" + std::to_string(k);
        const std::size_t before = allocations();
        clock.advance(300s);
        answer(200);
        return allocations() - before;
    };
    constexpr std::size_t held = 1000;
    const std::size_t at_n = allocations_of_a_report(held);
    const std::size_t at_4n = allocations_of_a_report(4 * held);
    // A copy of every id cost allocations for each service held, at each of the report's look-ups.
    EXPECT_LT(at_4n, held);
    EXPECT_LE(at_4n, at_n + at_n / 2);
    EXPECT_EQ(http->requests().size(), 3U);
    EXPECT_THAT(packets.payloads(18, 2), Contains(testing::HasSubstr("urn:svc:7")));
}

// A first report reads the areas of its own service, not a copy of every service's.
TEST_F(cr_fixture, a_first_report_costs_its_own_service_however_many_services_have_areas)
{
    constexpr std::uint32_t held = 4'000;
    for (std::uint32_t h = 1000; h < 1000 + held; ++h)
        services->areas.serviceSaiMap[h] = {5, 6};
    start();
    session_starts();
    const std::size_t before = allocations();
    activated();
    // A copy of every service's areas takes two allocations for each.
    EXPECT_LT(allocations() - before, held / 4);
    ASSERT_EQ(http->requests().size(), 1U);
    EXPECT_EQ(last_type(), "1");
}

// Each expiry reads its service's state alone: its cost does not grow with the streams listed.
TEST_F(cr_fixture, an_expiry_reads_one_state_however_many_streams_are_listed)
{
    start();
    session_starts();
    activated();
    answer(200);
    const auto allocations_of_expiries = [this](std::uint32_t listed) {
        for (std::uint32_t h = 1000; h < 1000 + listed; ++h)
            availability[h] = AVAILABLE;
        const std::size_t before = allocations();
        for (int expiry = 0; expiry < 1000; ++expiry) {
            clock.advance(300s);
            answer(200);
        }
        return allocations() - before;
    };
    std::size_t before = allocations_of_expiries(1000);
    for (const std::uint32_t listed : {2000U, 4000U}) {
        const std::size_t now = allocations_of_expiries(listed);
        EXPECT_LE(now, before + before / 2) << listed << " streams listed";
        before = now;
    }
    EXPECT_EQ(http->requests().size(), 3001U);
}

// A stream that is no longer a MooD one reads as on unicast, whatever its state in the list.
TEST_F(cr_fixture, a_stream_that_is_not_mood_reads_as_on_unicast)
{
    services->streaming_services = std::make_shared<ServiceListInfo>();
    services->streaming_services->services[service].availabilityState = AVAILABLE;
    start();
    session_starts();
    availability.erase(service);
    activated();
    ASSERT_EQ(http->requests().size(), 1U);
    EXPECT_EQ(last_type(), "7");
}

TEST_F(cr_fixture, the_first_report_waits_for_its_offset_and_tells_unicast_use)
{
    params()->_offsetTime = 30;
    params()->_randomTimePeriod = 1;
    params()->_reportClientId = true;
    availability[service] = AVAILABLE_UC;
    start();
    activated(); // the activation result samples a MooD service as well
    clock.advance(30s);
    EXPECT_EQ(http->requests().size(), 0U);
    clock.advance(1s);
    ASSERT_EQ(http->requests().size(), 1U);
    EXPECT_EQ(last_type(), "7");
    EXPECT_NE(file_text(http->last().body).find("clientId=\"guid-1\""), std::string::npos);
    const auto decisions = packets.payloads(18, 0);
    ASSERT_EQ(decisions.size(), 1U);
    EXPECT_EQ(hex_of(decisions[0].substr(decisions[0].size() - 8)), "1f 00 00 00 2c 01 00 00"); // 31 s, 300 s
}

TEST_F(cr_fixture, an_offset_beyond_the_timer_range_never_comes)
{
    // The largest offsets too, whose sum with the random share does not fit.
    params()->_offsetTime = std::uint64_t{1} << 62;
    params()->_randomTimePeriod = 1000;
    const std::uint32_t other = 8;
    params(other)->_serviceUriList = {"http://a.example/cr"};
    params(other)->_samplePercentage = 100;
    params(other)->_offsetTime = ~std::uint64_t{0};
    params(other)->_randomTimePeriod = 1000;
    availability[other] = AVAILABLE;
    services->areas.serviceSaiMap[other] = {5};
    start();
    activated();
    activated(other);
    clock.advance(3600s);
    EXPECT_EQ(http->requests().size(), 0U);
}

TEST_F(cr_fixture, nothing_is_posted_without_participation)
{
    params()->_samplePercentage = 0;
    start();
    session_starts();
    activated();
    EXPECT_EQ(http->requests().size(), 0U);
    EXPECT_THAT(services->requests(), Contains("setTmgiRetryTimer 7 300"));
    ASSERT_EQ(packets.payloads(18, 0).size(), 1U);
    EXPECT_EQ(packets.payloads(18, 0)[0].size(), 26U + 9);

    // A procedure without consumption reporting, and a null entry for one, take no decision and post nothing.
    database->adps[8] = std::make_shared<sd_adp>();
    database->adps[9] = nullptr;
    availability[8] = AVAILABLE;
    availability[9] = AVAILABLE;
    sd->notify(MONITOR_ADP_UPDATE);
    run();
    for (const std::uint32_t h : {8U, 9U}) {
        session_starts(h);
        activated(h);
    }
    EXPECT_EQ(http->requests().size(), 0U);
}

TEST_F(cr_fixture, reports_of_a_service_go_one_at_a_time_in_order)
{
    start();
    activated();
    services->tell(&ServiceManagerListenerInterface::serviceAvailabilityChangeNotification, service, AVAILABLE_UC);
    run();
    SaiListsData areas = services->areas;
    areas.serviceSaiMap[service] = {5, 6};
    services->tell(&ServiceManagerListenerInterface::saiChangeNotification, areas);
    run();
    ASSERT_EQ(http->requests().size(), 1U);
    answer(200);
    ASSERT_EQ(http->requests().size(), 2U);
    EXPECT_EQ(last_type(), "4");
    answer(204); // taken as success
    ASSERT_EQ(http->requests().size(), 3U);
    EXPECT_EQ(last_type(), "10");
    answer(200);
    EXPECT_EQ(http->pending(), 0U);
    EXPECT_EQ(packets.payloads(18, 2).size(), 3U);
}

TEST_F(cr_fixture, a_waiting_report_of_one_service_never_delays_another)
{
    constexpr std::uint32_t other = 8;
    params(other)->_serviceUriList = {"http://c.example/cr"};
    params(other)->_samplePercentage = 100;
    availability[other] = AVAILABLE;
    services->areas.serviceSaiMap[other] = {5};
    start();
    activated();
    activated(other);
    ASSERT_EQ(http->requests().size(), 2U);
    const std::uint32_t first = http->requests()[0].messageId;
    const std::uint32_t others = http->requests()[1].messageId;
    EXPECT_EQ(http->requests()[1].url, "http://c.example/cr");
    services->tell(&ServiceManagerListenerInterface::serviceAvailabilityChangeNotification, service, AVAILABLE_UC);
    run();
    EXPECT_EQ(http->requests().size(), 2U); // behind the one in flight
    http->answer_request(others, 200);
    run();
    EXPECT_EQ(http->requests().size(), 2U);
    http->answer_request(first, 200);
    run();
    ASSERT_EQ(http->requests().size(), 3U);
    EXPECT_EQ(last_type(), "4");
}

// Each report timer reports the service that it was started for, and that of a service that has gone reports nothing,
// while the other's keeps its interval.
TEST_F(cr_fixture, a_report_timer_reports_its_own_service_and_none_once_that_has_gone)
{
    constexpr std::uint32_t other = 8;
    params(other)->_serviceUriList = {"http://c.example/cr"};
    params(other)->_samplePercentage = 100;
    params(other)->_reportIntervalInSeconds = 200;
    availability[other] = AVAILABLE;
    services->areas.serviceSaiMap[other] = {5};
    start();
    activated();
    activated(other);
    ASSERT_EQ(http->requests().size(), 2U);
    http->answer_request(http->requests()[0].messageId, 200);
    http->answer_request(http->requests()[1].messageId, 200);
    run();
    // One report comes due after `wait`, of the other service or of the first.
    const auto reports_after = [&](std::chrono::seconds wait, bool of_other) {
        clock.advance(wait - 1s);
        const std::size_t before = http->requests().size();
        clock.advance(1s);
        ASSERT_EQ(http->requests().size(), before + 1);
        EXPECT_EQ(http->last().url == "http://c.example/cr", of_other);
        answer(200);
    };
    reports_after(200s, true);
    reports_after(100s, false);
    database->adps.erase(service);
    sd->notify(MONITOR_ADP_UPDATE);
    run();
    reports_after(100s, true);
    reports_after(200s, true); // alone, where the one that went was due too
}

TEST_F(cr_fixture, an_empty_intersection_sends_one_stop_and_later_changes_are_ignored)
{
    start();
    activated();
    answer(200);
    SaiListsData areas = services->areas;
    areas.serviceSaiMap.clear();
    services->tell(&ServiceManagerListenerInterface::saiChangeNotification, areas);
    run();
    ASSERT_EQ(http->requests().size(), 2U);
    EXPECT_EQ(last_type(), "3");
    EXPECT_EQ(file_text(http->last().body).find("intersection-SAI"), std::string::npos);
    answer(200);
    services->tell(&ServiceManagerListenerInterface::saiChangeNotification, areas);
    services->tell(&ServiceManagerListenerInterface::saiChangeNotification, services->areas);
    run();
    clock.advance(600s);
    EXPECT_EQ(http->requests().size(), 2U);
}

TEST_F(cr_fixture, a_service_that_is_not_mood_or_has_no_first_intersection_posts_nothing)
{
    params(8)->_samplePercentage = 100; // not MooD: not among the service manager's MooD services
    params(9)->_samplePercentage = 100;
    availability[9] = AVAILABLE; // MooD, but in none of the service's areas
    start();
    activated(8);
    activated(9);
    clock.advance(600s);
    EXPECT_EQ(http->requests().size(), 0U);
    EXPECT_EQ(packets.payloads(18, 0).size(), 0U);
    EXPECT_EQ(schedule->session_subscribers.size(), 2U); // 7 and 9
}

TEST_F(cr_fixture, redirects_are_followed_five_times_in_a_row)
{
    start();
    activated();
    const std::string first_url = http->last().url;
    answer(307, {{"location", "http://moved.example/1"}});
    ASSERT_EQ(http->requests().size(), 2U);
    EXPECT_EQ(http->last().url, "http://moved.example/1");
    answer(302, {}, "<html><a href=\"http://moved.example/2\" rel=\"x\">moved</a></html>");
    EXPECT_EQ(http->last().url, "http://moved.example/2");
    for (int i = 0; i < 3; ++i)
        answer(301, {{"Location", "http://loop.example/"}});
    EXPECT_EQ(http->requests().size(), 6U);
    // The sixth in a row counts as an error of the selected URI, and the other one is tried.
    answer(301, {{"Location", "http://loop.example/"}});
    ASSERT_EQ(http->requests().size(), 7U);
    EXPECT_NE(http->last().url, first_url);
    EXPECT_THAT(params()->_serviceUriList, Contains(http->last().url));
    // A redirect without URL drops the report.
    answer(302);
    EXPECT_EQ(http->pending(), 0U);
    const auto statuses = packets.payloads(18, 2);
    ASSERT_EQ(statuses.size(), 7U);
    EXPECT_EQ(hex_of(statuses[5].substr(statuses[5].size() - 8)), "2d 01 00 00 01 00 00 00"); // 301, going on
}

TEST_F(cr_fixture, a_failed_activation_reports_too_and_later_reports_keep_the_redirect)
{
    start();
    services->tell(&ServiceManagerListenerInterface::activationFailure, service, 1U);
    run();
    ASSERT_EQ(http->requests().size(), 1U);
    answer(302, {{"Location", "http://moved.example/cr"}});
    answer(200);
    // A switch sends its report at once and starts the interval again.
    clock.advance(100s);
    services->tell(&ServiceManagerListenerInterface::serviceAvailabilityChangeNotification, service, AVAILABLE_UC);
    run();
    ASSERT_EQ(http->requests().size(), 3U);
    EXPECT_EQ(last_type(), "4");
    EXPECT_EQ(http->last().url, "http://moved.example/cr");
    answer(200);
    clock.advance(200s);
    EXPECT_EQ(http->requests().size(), 3U);
    clock.advance(100s);
    ASSERT_EQ(http->requests().size(), 4U);
    EXPECT_EQ(last_type(), "9");
    EXPECT_EQ(http->last().url, "http://moved.example/cr");
}

TEST_F(cr_fixture, errors_move_to_the_other_uri_and_then_drop_the_report)
{
    start();
    activated();
    const std::string first_url = http->last().url;
    answer(500);
    ASSERT_EQ(http->requests().size(), 2U);
    EXPECT_NE(http->last().url, first_url);
    EXPECT_EQ(last_type(), "1");
    answer(404);
    EXPECT_EQ(http->pending(), 0U);
    // A status that is no final answer is an error as well, on the reloaded list.
    clock.advance(300s);
    ASSERT_EQ(http->requests().size(), 3U);
    answer(100);
    EXPECT_EQ(http->requests().size(), 4U);
    const auto last = packets.payloads(18, 2).back();
    EXPECT_EQ(hex_of(last.substr(last.size() - 8)), "64 00 00 00 01 00 00 00"); // 100, going on
}

TEST_F(cr_fixture, coverage_loss_sends_one_stop_and_the_next_activation_restarts)
{
    start();
    activated();
    answer(200);
    services->tell(&ServiceManagerListenerInterface::broadcastCoverageNotification, OUT_OF_COVERAGE);
    run();
    ASSERT_EQ(http->requests().size(), 2U);
    EXPECT_EQ(last_type(), "3");
    answer(200);
    services->tell(&ServiceManagerListenerInterface::broadcastCoverageNotification, OUT_OF_COVERAGE);
    run();
    clock.advance(600s);
    EXPECT_EQ(http->requests().size(), 2U);
    activated();
    ASSERT_EQ(http->requests().size(), 3U);
    EXPECT_EQ(last_type(), "1");
}

TEST_F(cr_fixture, the_file_delivery_stop_sends_its_report_after_the_one_in_flight)
{
    start();
    activated();
    cr->stopSession(service, false, FDMNotificationInterface::no_requester);
    run();
    EXPECT_EQ(http->requests().size(), 1U);
    answer(200);
    ASSERT_EQ(http->requests().size(), 2U);
    EXPECT_EQ(last_type(), "3");
    answer(200);
    clock.advance(600s);
    EXPECT_EQ(http->requests().size(), 2U);
}

// A manager's stop is taken up on the component's loop, after its manager withdrew: a service that an app's manager
// requests by then stays reported, whether another app's manager asked before the stop or just after it, or the
// stopping manager asked again while the other app's manager left; the stop of the last of them sends the stop report.
TEST_F(cr_fixture, a_managers_stop_leaves_the_service_reported_while_an_app_requests_it)
{
    constexpr std::uint32_t first = 3;
    constexpr std::uint32_t second = 4;
    const auto leave = [&](std::uint32_t manager) {
        services->deactivate(service, manager);
        cr->stopSession(service, true, manager);
    };
    enum class order
    {
        other_before,
        other_after,
        same_again
    };
    for (const order played : {order::other_before, order::other_after, order::same_again}) {
        SCOPED_TRACE(static_cast<int>(played));
        start();
        activated();
        answer(200);
        const std::size_t before = http->requests().size();
        services->activate(service, first);
        if (played != order::other_after)
            services->activate(service, second);
        leave(first);
        if (played == order::other_after)
            services->activate(service, second);
        std::uint32_t last = second;
        if (played == order::same_again) {
            services->activate(service, first);
            leave(second);
            last = first;
        }
        run();
        EXPECT_EQ(http->requests().size(), before) << "no stop report while an app still receives the service";

        leave(last);
        run();
        ASSERT_EQ(http->requests().size(), before + 1);
        EXPECT_EQ(last_type(), "3");
        answer(200);
        cr->shutdown();
    }
}

TEST_F(cr_fixture, a_stop_before_the_first_report_sends_nothing)
{
    params()->_offsetTime = 30;
    start();
    activated();
    cr->stopSession(service, false, FDMNotificationInterface::no_requester);
    run();
    clock.advance(60s);
    EXPECT_EQ(http->requests().size(), 0U);
}

TEST_F(cr_fixture, a_late_answer_of_a_stopped_run_leaves_the_new_queue_alone)
{
    start();
    activated();
    for (const auto& [handle, subscription] : schedule->session_subscribers)
        subscription.subscriber->stopSession(service);
    run();
    activated();
    ASSERT_EQ(http->requests().size(), 2U);
    const std::string second = http->last().body;
    answer(200); // the first run's
    EXPECT_EQ(http->pending(), 1U);
    EXPECT_NE(file_text(second), "");
    clock.advance(300s);
    EXPECT_EQ(http->requests().size(), 2U); // the periodic report waits for the second's answer
    answer(200);
    EXPECT_EQ(http->requests().size(), 3U);
    EXPECT_EQ(last_type(), "5");
}

TEST_F(cr_fixture, a_post_that_was_not_started_is_dropped_for_the_next)
{
    start();
    activated();
    services->tell(&ServiceManagerListenerInterface::serviceAvailabilityChangeNotification, service, AVAILABLE_UC);
    run();
    http->refuse();
    run();
    ASSERT_EQ(http->requests().size(), 2U);
    EXPECT_EQ(last_type(), "4");
    EXPECT_EQ(file_text(first_file), "");
    EXPECT_EQ(packets.payloads(18, 2).size(), 0U);
}

TEST_F(cr_fixture, a_report_that_cannot_be_posted_gives_way_to_the_next)
{
    start();
    activated();
    services->tell(&ServiceManagerListenerInterface::serviceAvailabilityChangeNotification, service, AVAILABLE_UC);
    run();
    access.http_client = nullptr;
    answer(200); // the next report finds no HTTP client and is dropped
    access.http_client = http;
    clock.advance(300s);
    ASSERT_EQ(http->requests().size(), 2U);
    EXPECT_EQ(last_type(), "9");
}

TEST_F(cr_fixture, an_adp_update_moves_off_a_dropped_uri_and_a_dropped_procedure_ends_reporting)
{
    start();
    activated();
    answer(200);
    params()->_serviceUriList = {"http://c.example/cr"};
    sd->notify(MONITOR_ADP_UPDATE);
    run();
    clock.advance(300s);
    ASSERT_EQ(http->requests().size(), 2U);
    EXPECT_EQ(http->last().url, "http://c.example/cr");
    answer(200);
    database->adps[service]->_consumptionReport = nullptr;
    sd->notify(MONITOR_ADP_UPDATE);
    run();
    clock.advance(600s);
    EXPECT_EQ(http->requests().size(), 2U);
}

/// An in-band ADP names its service: that one's record is looked at, with no read of every procedure, and no other.
TEST_F(cr_fixture, an_adp_update_that_names_its_service_changes_that_service_alone)
{
    const auto naming = [](std::int32_t h) {
        return sd_notice(MONITOR_ADP_UPDATE, std::make_shared<const sd_notice::service_set>(sd_notice::service_set{h}));
    };
    start();
    activated();
    answer(200);
    const std::size_t at_start = database->whole_reads;
    params()->_serviceUriList = {"http://c.example/cr"};
    sd->notify(naming(static_cast<std::int32_t>(service)));
    run();
    clock.advance(300s);
    ASSERT_EQ(http->requests().size(), 2U);
    EXPECT_EQ(http->last().url, "http://c.example/cr");
    answer(200);

    database->adps[service] = std::make_shared<sd_adp>(); // without a report, in a record of its own
    sd->notify(naming(8));                                // of another service: this one's record stays
    run();
    clock.advance(300s);
    ASSERT_EQ(http->requests().size(), 3U);
    answer(200);
    sd->notify(naming(static_cast<std::int32_t>(service)));
    run();
    clock.advance(600s);
    EXPECT_EQ(http->requests().size(), 3U);
    EXPECT_EQ(database->whole_reads, at_start);
}

TEST_F(cr_fixture, a_report_queued_behind_the_one_in_flight_moves_off_a_dropped_uri_too)
{
    start();
    activated();
    services->tell(&ServiceManagerListenerInterface::serviceAvailabilityChangeNotification, service, AVAILABLE_UC);
    run();
    ASSERT_EQ(http->requests().size(), 1U); // the first is out, the switch waits behind it
    params()->_serviceUriList = {"http://c.example/cr"};
    sd->notify(MONITOR_ADP_UPDATE);
    run();
    answer(200);
    ASSERT_EQ(http->requests().size(), 2U);
    EXPECT_EQ(last_type(), "4");
    EXPECT_EQ(http->last().url, "http://c.example/cr");
}

/// The announcement changes the servers while the first report's post to A is out, and A then fails it: the failure
/// crosses off A alone, if it is still listed, and the report goes on to every other server now listed.
TEST_F(cr_fixture, an_error_of_a_server_that_an_update_changed_crosses_off_that_server_alone)
{
    const struct
    {
        std::list<std::string> servers; ///< after the update
        std::set<std::string> later;    ///< tried after A's failure, each once, before the report is dropped
    } cases[] = {
        {{"http://c.example/cr"}, {"http://c.example/cr"}},
        {{"http://b.example/cr", "http://c.example/cr"}, {"http://b.example/cr", "http://c.example/cr"}},
        {{"http://a.example/cr", "http://c.example/cr"}, {"http://c.example/cr"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.servers.back() + " of " + std::to_string(c.servers.size()));
        params()->_serviceUriList = {"http://a.example/cr"};
        start();
        activated();
        ASSERT_EQ(http->pending(), 1U);
        const std::string type = last_type();
        params()->_serviceUriList = c.servers;
        sd->notify(MONITOR_ADP_UPDATE);
        run();
        answer(500);
        std::vector<std::string> later;
        while (http->pending() != 0 && later.size() < 4) {
            later.push_back(http->last().url);
            EXPECT_EQ(last_type(), type);
            answer(500);
        }
        EXPECT_EQ(later.size(), c.later.size());
        EXPECT_EQ(std::set<std::string>(later.begin(), later.end()), c.later);
        cr->shutdown();
    }
}

TEST_F(cr_fixture, a_redirect_of_a_server_that_an_update_dropped_is_not_followed)
{
    params()->_serviceUriList = {"http://a.example/cr"};
    start();
    activated();
    params()->_serviceUriList = {"http://c.example/cr"};
    sd->notify(MONITOR_ADP_UPDATE);
    run();
    answer(307, {{"Location", "http://elsewhere.example/cr"}}); // A's late answer
    ASSERT_EQ(http->requests().size(), 2U);
    EXPECT_EQ(http->last().url, "http://c.example/cr");
    answer(200);
    clock.advance(300s);
    ASSERT_EQ(http->requests().size(), 3U);
    EXPECT_EQ(http->last().url, "http://c.example/cr");
}

TEST_F(cr_fixture, an_error_answer_costs_the_same_however_many_reports_wait_behind_it)
{
    // Each error answer gave every report that waits behind the one in flight the service's servers anew, a copy of
    // the list for each: eight times the reports waiting cost several times as much to answer. The servers are kept
    // once, for the reports that waited when they changed, and a report takes them when it goes out.
    // The work is counted in allocations, which a busy machine's caches do not change: a copy for each report waiting
    // makes them grow with the queue.
    const capturing_log quiet(log_tag::ozu_cr, csw::logging::level::none);
    const auto errors = [&](int waiting) {
        cr->reset();
        while (http->pending() != 0)
            answer(200); // of the last round, which reaches nothing
        start();
        activated();
        for (int n = 0; n < waiting; ++n)
            clock.advance(300s); // each interval queues a report behind the first
        EXPECT_EQ(http->pending(), 1U);
        const std::size_t before = allocations();
        for (int n = 0; n < 200; ++n)
            answer(500);
        const std::size_t made = allocations() - before;
        EXPECT_EQ(http->pending(), 1U);
        return made;
    };
    const std::size_t fewer = errors(500);
    const std::size_t more = errors(4000);
    EXPECT_LT(more, fewer + fewer / 2) << more << " allocations against " << fewer;
}

TEST_F(cr_fixture, a_report_that_waited_behind_an_error_goes_to_the_server_that_the_error_chose)
{
    start();
    activated();
    const std::string first_url = http->last().url;
    clock.advance(300s); // a continuing report waits behind the first
    ASSERT_EQ(http->pending(), 1U);
    answer(500); // the first goes to the other server
    const std::string other_url = http->last().url;
    ASSERT_NE(other_url, first_url);
    answer(200);
    ASSERT_EQ(http->requests().size(), 3U);
    EXPECT_EQ(http->last().url, other_url) << "the waiting report follows the server that the error chose";
    EXPECT_EQ(last_type(), "5");
}

TEST_F(cr_fixture, a_service_that_leaves_the_announcement_stops_reporting)
{
    start();
    activated();
    answer(200);
    database->adps.erase(service);
    sd->notify(MONITOR_ADP_UPDATE);
    run();
    clock.advance(600s);
    EXPECT_EQ(http->requests().size(), 1U);
}

// The reports of a procedure that has gone are its own work: the one out ends with its answer, and those queued behind
// it, a stop report among them, are never sent, whether the procedure was dropped or its service left the announcement.
class cr_procedure_leaving : public cr_fixture, public ::testing::WithParamInterface<bool>
{};

TEST_P(cr_procedure_leaving, drops_the_reports_queued_behind_the_one_out)
{
    start();
    activated();
    ASSERT_EQ(http->requests().size(), 1U);
    const std::string out = http->last().body;
    // The app stops its consumption: a stop report waits behind the one out.
    cr->stopSession(service, false, FDMNotificationInterface::no_requester);
    run();
    if (GetParam())
        database->adps.erase(service);
    else
        database->adps[service]->_consumptionReport = nullptr;
    sd->notify(MONITOR_ADP_UPDATE);
    run();
    answer(500);
    EXPECT_EQ(http->requests().size(), 1U) << "a report of the gone procedure was posted";
    EXPECT_EQ(http->pending(), 0U);
    EXPECT_EQ(file_text(out), "");
    clock.advance(600s);
    EXPECT_EQ(http->requests().size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(service_removed, cr_procedure_leaving, ::testing::Bool());

TEST_F(cr_fixture, a_start_deletes_the_report_files_that_a_killed_run_left)
{
    const auto internal = [](const std::string& name) {
        return csw::base::file::map_path(name, csw::base::file::MOUNT_INTERNAL);
    };
    // Message ids start again with each run: some of these names would be taken again, others never.
    for (const char* name : {first_file, "consumption_report/ConsumptionReport_7_9999.xml"})
        write_file(internal(name), "<consumptionReport/>");
    write_file(internal("consumption_report/notes.txt"), "not a report");
    start();
    EXPECT_FALSE(path_exists(internal("consumption_report/ConsumptionReport_7_9999.xml")));
    EXPECT_FALSE(path_exists(internal(first_file)));
    EXPECT_TRUE(path_exists(internal("consumption_report/notes.txt")));

    activated();
    ASSERT_EQ(http->requests().size(), 1U);
    EXPECT_EQ(last_type(), "1");
}

enum class taken_by
{
    folder,
    link_out,
    fifo,
};

class cr_taken_name : public cr_fixture, public ::testing::WithParamInterface<taken_by>
{};

// What a killed run or a hand left at a report file's name (a folder, a link out of the store, a FIFO) is no report of
// this run: the report that takes the name is written there and posted, nothing read or written through the link.
TEST_P(cr_taken_name, a_report_files_name_that_holds_what_is_no_file_is_freed_for_the_report)
{
    const std::string place = csw::base::file::map_path(first_file, csw::base::file::MOUNT_INTERNAL);
    const std::string outside = storage.path("outside/secret");
    std::filesystem::create_directories(std::filesystem::path(place).parent_path());
    switch (GetParam()) {
    case taken_by::folder:
        std::filesystem::create_directories(place + "/inner");
        break;
    case taken_by::link_out:
        write_file(outside, "not for the report server");
        std::filesystem::create_symlink(outside, place);
        break;
    case taken_by::fifo:
        ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
        break;
    }
    const capturing_log lines;
    start();
    activated();
    ASSERT_EQ(http->requests().size(), 1U);
    EXPECT_EQ(lines.count(place + " held no file of the storage and is moved aside"),
              GetParam() == taken_by::folder ? 1U : 0U);
    EXPECT_EQ(http->last().body, first_file);
    EXPECT_EQ(last_type(), "1");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(place)));
    if (GetParam() == taken_by::link_out) {
        EXPECT_EQ(read_file(outside), "not for the report server");
    }
}

INSTANTIATE_TEST_SUITE_P(kinds, cr_taken_name, ::testing::Values(taken_by::folder, taken_by::link_out, taken_by::fifo));

/// Puts in the place of the reports' folder a link to `outside`, which holds a file at the first report's name; that
/// file's path.
std::string link_reports_folder_to(const temp_directory& outside, const std::filesystem::path& place)
{
    namespace fs = std::filesystem;
    const std::string secret = outside.path(place.filename().string());
    write_file(secret, "not for the report server");
    fs::remove_all(place.parent_path());
    fs::create_directories(place.parent_path().parent_path());
    fs::create_directory_symlink(outside.root(), place.parent_path());
    return secret;
}

// A link in the place of the reports' folder that leads out of the storage, made after the start's sweep, is moved
// aside as a report is written: nothing at the report's name where it leads is removed or written.
TEST_F(cr_fixture, a_report_touches_nothing_where_a_folder_link_out_of_the_storage_leads)
{
    namespace fs = std::filesystem;
    const fs::path place = csw::base::file::map_path(first_file, csw::base::file::MOUNT_INTERNAL);
    const temp_directory outside;
    start();
    const std::string secret = link_reports_folder_to(outside, place);
    const capturing_log lines;
    activated();
    ASSERT_EQ(http->requests().size(), 1U);
    EXPECT_EQ(lines.count(place.parent_path().string() + " held no folder of the storage and is moved aside"), 1U);
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(place.parent_path())));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(place)));
    ASSERT_TRUE(fs::exists(secret)) << "removed where the link led";
    EXPECT_EQ(read_file(secret), "not for the report server");
}

// Such a link that cannot be moved aside fails the report: nothing at the report's name where it leads is removed,
// written or posted.
TEST_F(cr_fixture, a_report_fails_while_a_folder_link_out_of_the_storage_stays)
{
    namespace fs = std::filesystem;
    const fs::path place = csw::base::file::map_path(first_file, csw::base::file::MOUNT_INTERNAL);
    const temp_directory outside;
    start();
    const std::string secret = link_reports_folder_to(outside, place);
    csw::base::file::set_rename_fault(VKOSAL_EACCES, {place.parent_path().string()});
    activated();
    csw::base::file::set_rename_fault(0);
    EXPECT_EQ(http->requests().size(), 0U);
    ASSERT_TRUE(fs::exists(secret)) << "removed where the link led";
    EXPECT_EQ(read_file(secret), "not for the report server");
}

TEST_F(cr_fixture, a_service_that_is_no_longer_mood_gives_up_its_session_registration)
{
    availability[8] = AVAILABLE;
    start();
    const auto registered = [&](std::uint32_t h) {
        return std::count_if(schedule->session_subscribers.begin(), schedule->session_subscribers.end(),
                             [h](const auto& entry) { return entry.second.service == h; });
    };
    ASSERT_EQ(registered(service), 1);
    ASSERT_EQ(registered(8), 1);

    availability.erase(8);
    sd->notify(MONITOR_ADP_UPDATE);
    run();
    EXPECT_EQ(registered(8), 0);
    EXPECT_EQ(registered(service), 1);

    availability[8] = AVAILABLE;
    sd->notify(MONITOR_ADP_UPDATE);
    run();
    EXPECT_EQ(registered(8), 1);
    cr->shutdown();
    EXPECT_TRUE(schedule->session_subscribers.empty());
}

TEST_F(cr_fixture, an_answer_after_shutdown_causes_no_harm)
{
    start();
    activated();
    const std::string posted = csw::base::file::map_path(http->last().body, csw::base::file::MOUNT_INTERNAL);
    ASSERT_TRUE(path_exists(posted));
    cr->shutdown();
    EXPECT_FALSE(path_exists(posted)) << "the file of the post in flight goes with the run";
    EXPECT_FALSE(sd->has_monitors());
    answer(200);
    clock.advance(600s);
    EXPECT_EQ(http->requests().size(), 1U);
}

} // namespace
} // namespace ozu::test
