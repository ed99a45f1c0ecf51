#include "foundation/common/csw/logging/log_tags.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/thread_time.h"
#include "tests/transport/file_repair/repair/repair_fixture.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <vector>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class repair_start_test : public repair_fixture
{
protected:
    /// Lets the back-off of every waiting repair pass.
    void wait_out_backoff() { clock.advance(200s); }

    /// Starts the component with a repair waiting for `service` and one for service 6, whose procedure has one server.
    void start_with_repairs_of_two_services()
    {
        procedure(6)._serviceUriList = {"http://six.example/fr"};
        auto other = make_agent(41, now() + 100);
        other->element._tsi = 10;
        database->sdps[6] = sdp_of(other->element);
        start();
        request(agent);
        request(other);
    }
};

TEST_F(repair_start_test, the_share_of_missing_symbols_decides_between_a_partial_repair_the_entire_file_and_none)
{
    struct row
    {
        std::uint32_t missing;
        bool fullFileRepair;
        std::vector<int> reasons;
        bool symbols; ///< the request names the missing symbols, else it asks for the entire file
    };
    // Threshold 0.75: 74 percent is repaired in part; 75 percent needs the entire file.
    for (const row& r :
         {row{74, false, {}, true}, row{75, false, {16}, false}, row{75, true, {}, false}, row{0, false, {}, true}}) {
        SCOPED_TRACE(std::to_string(r.missing) + (r.fullFileRepair ? " with" : " without") + " the entire file");
        packets.clear();
        const std::size_t sent = http->requests().size();
        parameters.setFullFileRepairEnable(r.fullFileRepair);
        make_repair();
        start();
        auto fresh = make_agent(element_handle + r.missing + (r.fullFileRepair ? 1000 : 0), now() + 100);
        fresh->missing_percentage = r.missing;
        const auto callback = request(fresh);
        EXPECT_EQ(failure_reasons(), r.reasons);
        wait_out_backoff();
        if (!r.reasons.empty()) {
            EXPECT_EQ(http->requests().size(), sent);
            ASSERT_EQ(callback->responses().size(), 1U);
            EXPECT_FALSE(callback->responses()[0].success);
            EXPECT_EQ(callback->responses()[0].resultCode, 17);
            continue;
        }
        ASSERT_EQ(http->requests().size(), sent + 1);
        const std::string url = http->last().url;
        EXPECT_EQ(url.rfind("http://repair.example/fr?fileURI=" + fresh->content_location, 0), 0U) << url;
        EXPECT_EQ(url.find("&SBN=0;ESI=2,7-8") != std::string::npos, r.symbols) << url;
    }
}

TEST_F(repair_start_test, a_file_of_no_known_session_or_without_a_repair_procedure_fails_at_once)
{
    start();
    auto stranger = make_agent(41, now() + 100);
    stranger->element._tsi = 10; // no SDP describes this session
    request(stranger);
    EXPECT_THAT(failure_reasons(), ElementsAre(8));

    database->sdps[6] = sdp_of(stranger->element);
    sd->notify(MONITOR_SERVICE_UPDATE); // the SDPs are read again; service 6 has no procedure
    run();
    request(stranger);
    EXPECT_THAT(failure_reasons(), ElementsAre(8, 7));
    EXPECT_EQ(http->requests().size(), 0U);
}

/// A file window's end names its service: that service's SDP alone is read again.
TEST_F(repair_start_test, a_service_update_that_names_its_service_reads_that_sdp_alone)
{
    start();
    auto stranger = make_agent(41, now() + 100);
    stranger->element._tsi = 10;
    const std::size_t reads = database->whole_sdp_reads;
    database->sdps[6] = sdp_of(stranger->element);
    sd->notify(
        sd_notice(MONITOR_SERVICE_UPDATE, std::make_shared<const sd_notice::service_set>(sd_notice::service_set{5})));
    run();
    request(stranger);
    EXPECT_THAT(failure_reasons(), ElementsAre(8)); // another service's notice leaves 6 unknown
    sd->notify(
        sd_notice(MONITOR_SERVICE_UPDATE, std::make_shared<const sd_notice::service_set>(sd_notice::service_set{6})));
    run();
    request(stranger);
    EXPECT_THAT(failure_reasons(), ElementsAre(8, 7));
    EXPECT_EQ(database->whole_sdp_reads, reads);
}

/// Services of one TSI are told apart by the rest of their session, and a service that its update moves to another TSI
/// is found there alone.
TEST_F(repair_start_test, a_request_finds_the_service_of_its_whole_session_among_those_of_its_tsi)
{
    procedure(6)._serviceUriList = {"http://six.example/fr"};
    auto other = make_agent(41, now() + 100);
    other->element._tsi = 10;
    database->sdps[6] = sdp_of(other->element);
    // Services 3 and 4 share the TSI, on another port and from another source: neither carries the file.
    database->sdps[3] = sdp_of(other->element);
    database->sdps[3]->_port += 1;
    database->sdps[4] = sdp_of(other->element);
    database->sdps[4]->_sourceNetworkData._ipAddress = "10.9.9.9";
    procedure(3)._serviceUriList = {"http://three.example/fr"};
    procedure(4)._serviceUriList = {"http://four.example/fr"};
    start();
    request(other);
    clock.advance(200s);
    ASSERT_EQ(http->requests().size(), 1U);
    EXPECT_EQ(http->last().url.rfind("http://six.example/fr?", 0), 0U) << http->last().url;

    // Service 6's update moves its session to TSI 11.
    auto moved = make_agent(42, now() + 100);
    moved->element._tsi = 11;
    database->sdps[6] = sdp_of(moved->element);
    sd->notify(
        sd_notice(MONITOR_SERVICE_UPDATE, std::make_shared<const sd_notice::service_set>(sd_notice::service_set{6})));
    run();
    auto stale = make_agent(43, now() + 100);
    stale->element._tsi = 10;
    request(stale);
    EXPECT_THAT(failure_reasons(), ElementsAre(8));
    request(moved);
    clock.advance(200s);
    ASSERT_EQ(http->requests().size(), 2U);
    EXPECT_EQ(http->last().url.rfind("http://six.example/fr?", 0), 0U) << http->last().url;
}

TEST_F(repair_start_test, a_request_costs_the_services_of_its_tsi_whatever_other_services_are_held)
{
    // The file's service is numbered past every other, so that a walk of the services meets them all first.
    constexpr std::int32_t last = 1'000'000;
    auto file = make_agent(0, 0);
    file->element._tsi = 77;
    database->sdps[last] = sdp_of(file->element);
    procedure(last)._serviceUriList = {"http://last.example/fr"};
    start();
    std::int32_t described = 0;
    std::uint32_t handle = 1'000;
    const auto request_beside = [&](std::int32_t others) {
        for (; described < others; ++described) {
            auto agent = make_agent(0, 0);
            agent->element._tsi = static_cast<std::uint64_t>(1'000 + described);
            database->sdps[1'000 + described] = sdp_of(agent->element);
        }
        for (; described > others; --described)
            database->sdps.erase(1'000 + described - 1);
        sd->notify(MONITOR_SERVICE_UPDATE);
        run();
        constexpr int requests = 16;
        const double begun = thread_processor_seconds();
        for (int n = 0; n < requests; ++n) {
            auto agent = make_agent(handle++, now() + 100);
            agent->element._tsi = 77;
            request(agent);
        }
        return (thread_processor_seconds() - begun) / requests;
    };
    // A request costs some tens of microseconds here; a walk of 8,192 services' sessions, each compared with the
    // file's as text, adds some hundreds, several times the request itself.
    const compared_costs costs = costs_within(
        3, 0, [&] { return request_beside(64); }, [&] { return request_beside(8'192); });
    EXPECT_TRUE(costs.within) << costs << ", beside 8,192 services of other sessions and 64";
    std::printf("a request: %.3f ms beside 64 other services, %.3f ms beside 8,192\n", costs.smaller * 1e3,
                costs.larger * 1e3);
    EXPECT_THAT(failure_reasons(), IsEmpty());
}

TEST_F(repair_start_test, a_request_after_its_deadline_starts_at_once_within_the_window_and_fails_beyond_it)
{
    start();
    request(agent);
    NextScheduledEvent event;
    repair->getNextScheduledEvent(event);
    clock.advance(std::chrono::seconds(event.eventTime + 10 - now()));
    ASSERT_EQ(http->requests().size(), 1U);

    // Later requests of the element reuse its deadline, which has passed. The window (60 + 30 s after each
    // one's own expiry) is still open for the first and closed for the second.
    request(make_agent(element_handle, now() - 50));
    EXPECT_EQ(http->requests().size(), 2U);
    EXPECT_EQ(reports.activity().back(), true);
    request(make_agent(element_handle, now() - 100));
    EXPECT_THAT(failure_reasons(), ElementsAre(2));
    EXPECT_EQ(http->requests().size(), 2U);
}

TEST_F(repair_start_test, a_file_with_alternate_locations_is_repaired_by_byte_ranges_and_falls_back_to_symbols)
{
    start();
    const auto with_location = [&](std::uint32_t handle, std::uint64_t available_until) {
        auto made = make_agent(handle, now() + 100);
        made->location_1 = {{available_until, {"http://bytes.example/file" + std::to_string(handle) + ".bin"}}};
        MissingByteRangeInfo run;
        run._byteRanges = {{2000, 2999}};
        made->byte_range_runs[2000] = run;
        return made;
    };
    request(with_location(41, now() + 10000));
    request(with_location(42, now() + 150)); // usable at the decision, expired at the start
    wait_out_backoff();
    ASSERT_EQ(http->requests().size(), 2U);
    std::map<std::string, fake_http_client::sent_request> sent;
    for (const auto& request : http->requests()) {
        sent[request.url.substr(0, request.url.find('?'))] = request;
    }
    ASSERT_EQ(sent.count("http://bytes.example/file41.bin"), 1U);
    EXPECT_EQ(sent["http://bytes.example/file41.bin"].headers.at("Range"), "bytes=2000-2999");
    ASSERT_EQ(sent.count("http://repair.example/fr"), 1U);
    EXPECT_NE(sent["http://repair.example/fr"].url.find("&SBN=0;ESI=2,7-8"), std::string::npos);
    EXPECT_THAT(failure_reasons(), IsEmpty());
}

TEST_F(repair_start_test, a_repair_cancelled_while_it_waits_sends_no_request)
{
    start();
    const auto callback = request(agent);
    const auto again = request(make_agent(element_handle, agent->fdt_expiry)); // the same file, asked twice
    request(make_agent(41, now() + 100));
    repair->cancelFileRepair("http://broadcast.example/unknown.bin", element_handle);
    repair->cancelFileRepair(agent->content_location, element_handle);
    run();
    EXPECT_EQ(packets.payloads(11, 1).size(), 2U); // a cancel decision for each repair of the file
    wait_out_backoff();
    ASSERT_EQ(http->requests().size(), 1U);
    EXPECT_NE(http->last().url.find("file41.bin"), std::string::npos);
    EXPECT_THAT(failure_reasons(), ElementsAre(4, 4));
    EXPECT_EQ(callback->responses().size(), 1U);
    EXPECT_EQ(again->responses().size(), 1U);
}

TEST_F(repair_start_test, a_cancel_stops_only_its_own_services_repair_of_a_file_name_that_two_services_send)
{
    auto other = make_agent(41, now() + 100);
    other->element._tsi = 10; // service 6's session
    other->content_location = agent->content_location;
    database->ids[6] = "urn:service:6";
    database->sdps[6] = sdp_of(other->element);
    procedure(6) = procedure();
    start();
    const auto callback = request(agent);
    const auto others = request(other);
    repair->cancelFileRepair(agent->content_location, element_handle);
    run();
    EXPECT_EQ(packets.payloads(11, 1).size(), 1U);
    wait_out_backoff();
    ASSERT_EQ(http->requests().size(), 1U);
    EXPECT_EQ(http->last().url.rfind("http://repair.example/fr?fileURI=" + agent->content_location, 0), 0U);
    EXPECT_THAT(failure_reasons(), ElementsAre(4));
    EXPECT_EQ(callback->responses().size(), 1U);
    EXPECT_THAT(others->responses(), IsEmpty());
}

TEST_F(repair_start_test, a_request_without_its_message_agent_or_callback_is_dropped_and_takes_no_repair_id)
{
    capturing_log log(log_tag::ozu_fr);
    start();
    const auto callback = std::make_shared<recording_repair_callback>();
    const auto without_agent = std::make_shared<FileRepairRequestMessage>();
    const auto with_agent = std::make_shared<FileRepairRequestMessage>();
    with_agent->fec_agent = agent;
    repair->requestFileRepair({nullptr, callback});
    repair->requestFileRepair({without_agent, callback});
    repair->requestFileRepair({with_agent, nullptr});
    run();
    EXPECT_TRUE(log.contains("The FileRepairRequestMessage sent from DDF is uninitialized"));
    EXPECT_TRUE(log.contains("The Fec Agent sent from DDF is uninitialized"));
    EXPECT_TRUE(log.contains("The FileRepairCallbackIntf sent from DDF is uninitialized"));
    EXPECT_FALSE(log.contains("is generated for a file repair request"));
    request(agent);
    EXPECT_TRUE(log.contains("Repair id 1 is generated for a file repair request"));
}

TEST_F(repair_start_test, a_repair_whose_storage_is_not_mounted_fails_at_its_offset_time)
{
    start();
    auto unmounted = make_agent(41, now() + 100);
    unmounted->element._mount_point_type = csw::base::file::MOUNT_EXTERNAL;
    unmounted->element._mount_point = "card";
    request(unmounted);
    EXPECT_THAT(failure_reasons(), IsEmpty());
    wait_out_backoff();
    EXPECT_THAT(failure_reasons(), ElementsAre(25));
    EXPECT_EQ(http->requests().size(), 0U);

    storage.add_mount("card"); // mounted, with room for the file
    unmounted = make_agent(41, now() + 100);
    unmounted->element._mount_point_type = csw::base::file::MOUNT_EXTERNAL;
    unmounted->element._mount_point = "card";
    request(unmounted);
    wait_out_backoff();
    EXPECT_EQ(http->requests().size(), 1U);
}

TEST_F(repair_start_test, a_start_deletes_the_intermediate_files_that_a_killed_run_left_on_every_storage)
{
    namespace file = csw::base::file;
    storage.add_mount("card");
    // Element handles start again with each run, so a later repair would replace only some of these.
    const std::vector<std::string> left{file::map_path("file_repair/fr_entire_file_40", file::MOUNT_INTERNAL),
                                        file::map_path("file_repair/fr_mime_parsed_file_9", file::MOUNT_INTERNAL),
                                        file::map_path("file_repair/fr_entire_file_3", file::MOUNT_EXTERNAL, "card")};
    for (const std::string& path : left)
        write_file(path, "part of an answer");
    const std::string foreign = file::map_path("file_repair/notes.txt", file::MOUNT_EXTERNAL, "card");
    write_file(foreign, "not the repair's");

    start();
    for (const std::string& path : left)
        EXPECT_FALSE(path_exists(path)) << path;
    EXPECT_TRUE(path_exists(foreign));
}

TEST_F(repair_start_test, each_server_of_the_procedure_can_be_drawn)
{
    procedure()._serviceUriList = {"http://a.example/fr", "http://b.example/fr", "http://c.example/fr"};
    start();
    for (std::uint32_t handle = 50; handle < 62; ++handle) {
        request(make_agent(handle, now() + 100));
    }
    wait_out_backoff();
    std::set<std::string> servers;
    for (const auto& sent : http->requests()) {
        servers.insert(sent.url.substr(0, sent.url.find('?')));
    }
    EXPECT_THAT(servers, ElementsAre("http://a.example/fr", "http://b.example/fr", "http://c.example/fr"));
}

TEST_F(repair_start_test, an_adp_update_moves_the_deadline_of_a_waiting_repair)
{
    procedure()._randomTimePeriod = 0;
    start();
    request(agent); // expires in 100 s: the deadline is in 161 s
    const std::uint64_t expiry = agent->fdt_expiry;
    clock.advance(150s);          // 50 s after the expiry
    procedure()._offsetTime = 79; // a back-off of 80 s: 30 s are left
    sd->notify(MONITOR_ADP_UPDATE);
    run();
    NextScheduledEvent event;
    repair->getNextScheduledEvent(event);
    EXPECT_EQ(event.eventTime, expiry + 80);
    clock.advance(29s);
    EXPECT_EQ(http->requests().size(), 0U);
    clock.advance(1s);
    EXPECT_EQ(http->requests().size(), 1U);
}

TEST_F(repair_start_test, an_adp_update_starts_at_once_a_repair_whose_new_backoff_has_passed)
{
    procedure()._randomTimePeriod = 0;
    start();
    request(agent);               // the deadline is 61 s after the expiry, in 161 s
    clock.advance(150s);          // 50 s after the expiry
    procedure()._offsetTime = 39; // a back-off of 40 s, passed already
    sd->notify(MONITOR_ADP_UPDATE);
    run();
    EXPECT_EQ(http->requests().size(), 1U);
    EXPECT_THAT(failure_reasons(), IsEmpty());
}

TEST_F(repair_start_test, an_adp_update_fails_the_repairs_whose_procedure_went_and_moves_the_others)
{
    procedure(6)._offsetTime = 10;
    start_with_repairs_of_two_services();
    database->adps.erase(service);
    procedure(6)._offsetTime = 20;
    sd->notify(MONITOR_ADP_UPDATE);
    run();
    EXPECT_THAT(failure_reasons(), ElementsAre(1));
    std::list<std::uint32_t> services;
    repair->getServicesListWithPendingActivity(services);
    EXPECT_THAT(services, ElementsAre(6U));
    wait_out_backoff();
    ASSERT_EQ(http->requests().size(), 1U);
    EXPECT_EQ(http->last().url.rfind("http://six.example/fr?", 0), 0U);
}

/// An ADP update that names its services reads their ADPs alone and looks at their repairs alone.
TEST_F(repair_start_test, an_adp_update_that_names_its_services_touches_those_alone)
{
    start_with_repairs_of_two_services();
    const std::size_t reads = database->whole_adp_reads;
    database->adps.erase(service);
    const auto naming = [](std::int32_t handle) {
        return sd_notice(MONITOR_ADP_UPDATE,
                         std::make_shared<const sd_notice::service_set>(sd_notice::service_set{handle}));
    };
    sd->notify(naming(6));
    run();
    EXPECT_THAT(failure_reasons(), IsEmpty()) << "the procedure of a service not named is kept as it was";

    sd->notify(naming(service));
    run();
    EXPECT_THAT(failure_reasons(), ElementsAre(1));
    std::list<std::uint32_t> services;
    repair->getServicesListWithPendingActivity(services);
    EXPECT_THAT(services, ElementsAre(6U));
    EXPECT_EQ(database->whole_adp_reads, reads);
}

/// The update looks at the back-off timers of the service that it names, not at every waiting repair's.
TEST_F(repair_start_test, an_adp_update_that_names_one_service_costs_its_repairs_whatever_others_wait)
{
    start_with_repairs_of_two_services();
    std::uint32_t handle = 1'000;
    std::vector<std::uint32_t> waiting; // the handles of the other service's repairs
    std::size_t cancelled = 0;
    // The other service's repairs wait until there are `count`: the newest are cancelled, or more are asked for.
    const auto wait_for_six = [&](std::size_t count) {
        for (; waiting.size() > count; waiting.pop_back(), ++cancelled) {
            repair->cancelFileRepair(make_agent(waiting.back(), 0)->content_location, waiting.back());
            run();
        }
        for (; waiting.size() < count; ++handle) {
            auto other = make_agent(handle, now() + 100);
            other->element._tsi = 10;
            request(other);
            waiting.push_back(handle);
        }
    };
    const auto named_update_beside = [&](std::size_t others) {
        wait_for_six(others);
        constexpr int updates = 16;
        const auto notice = std::make_shared<const sd_notice::service_set>(sd_notice::service_set{service});
        const double begun = thread_processor_seconds();
        for (int update = 0; update < updates; ++update) {
            sd->notify(sd_notice(MONITOR_ADP_UPDATE, notice));
            run();
        }
        return (thread_processor_seconds() - begun) / updates;
    };
    // The update itself costs a hundredth of a millisecond here, the same at each try and beside either count; a
    // walk of every waiting repair beside 8,192 adds more than half a millisecond, fifty times the update.
    const compared_costs costs = costs_within(
        3, 0, [&] { return named_update_beside(64); }, [&] { return named_update_beside(8'192); });
    EXPECT_TRUE(costs.within) << costs << ", beside 8,192 repairs of another service and 64";
    std::printf("an update naming one service: %.3f ms beside 64 repairs of another, %.3f ms beside 8,192\n",
                costs.smaller * 1e3, costs.larger * 1e3);
    EXPECT_EQ(failure_reasons(), std::vector<int>(cancelled, 4)) << "the updates fail no repair";
}

TEST_F(repair_start_test, the_pending_services_are_listed_once_each_in_order)
{
    for (const std::int32_t handle : {7, 3}) {
        procedure(handle)._serviceUriList = {"http://repair.example/fr"};
    }
    std::vector<csw::base::shared_ptr<fake_repair_agent>> agents;
    for (const auto& [handle, tsi] : {std::pair{7, 17}, {3, 13}, {7, 17}}) {
        auto made = make_agent(60 + static_cast<std::uint32_t>(agents.size()), now() + 100);
        made->element._tsi = static_cast<std::uint64_t>(tsi);
        database->sdps[handle] = sdp_of(made->element);
        agents.push_back(made);
    }
    start();
    for (const auto& made : agents) {
        request(made);
    }
    std::list<std::uint32_t> services{5};
    repair->getServicesListWithPendingActivity(services);
    EXPECT_THAT(services, ElementsAre(3U, 5U, 7U));
}

TEST_F(repair_start_test, only_adp_and_service_updates_reach_the_loop)
{
    start();
    sd->notify(MONITOR_SCHEDULE_UPDATE);
    sd->notify(MONITOR_MPD_CHANGED_IN_SA);
    EXPECT_EQ(loop->pending(), 0U);
    sd->notify(MONITOR_ADP_UPDATE);
    EXPECT_EQ(loop->pending(), 1U);
    repair->shutdown();
    EXPECT_FALSE(sd->has_monitors());
}

} // namespace
} // namespace ozu::test
