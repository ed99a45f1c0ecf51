#include "services/reception_reporting/service_uri_template.h"
#include "tests/services/reception_reporting/rr_fixture.h"

#include <limits>
#include <optional>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using adp_map = std::map<std::int32_t, csw::base::shared_ptr<sd_adp>>;

TEST(service_uri_template, keeps_uris_that_hold_its_pieces_in_order)
{
    struct match_case
    {
        std::string pattern;
        std::string uri;
        bool matches;
    };
    const match_case cases[] = {
        {"example", "http://a.example/rr", true},
        {"EXAMPLE", "http://a.example/rr", false},
        {"exam", "http://a.ex/rr", false},
        {"http://*/rr", "http://a.example/rr/more", true},
        {"http://*/rr", "xhttp://a/rr", true},
        {"http://*/rr", "https://a.example/rr", false},
        {"a*b", "ab", true},
        {"a*b", "ba", false},
        {"a*a", "a", false},
        {"a*a", "aa", true},
        {"**a***b**", "xaxbx", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(service_uri_template(c.pattern).matches(c.uri), c.matches) << c.pattern << " " << c.uri;
    for (const std::string any : {"", "*", "***"})
        EXPECT_TRUE(service_uri_template(any).any());
    EXPECT_FALSE(service_uri_template("*a").any());
}

/// Each case runs with a notice of every service, as an announcement gives, and with one that names services 7 and 9,
/// as an in-band update of one gives: the two must end alike.
class adp_test : public rr_fixture, public ::testing::WithParamInterface<bool>
{
protected:
    void adp_update()
    {
        if (!GetParam())
            return sd->notify(MONITOR_ADP_UPDATE);
        sd->notify(sd_notice(MONITOR_ADP_UPDATE,
                             std::make_shared<const sd_notice::service_set>(sd_notice::service_set{service, 9})));
    }

    /// Gives service 7 a new procedure, as a new announcement does.
    PostReceptionReporting& announce(std::uint64_t offset, std::uint64_t period)
    {
        auto adp = std::make_shared<sd_adp>();
        adp->_receptionReporting = std::make_shared<PostReceptionReporting>(*procedure());
        adp->_receptionReporting->_offsetTime = offset;
        adp->_receptionReporting->_randomTimePeriod = period;
        database->adps[service] = adp;
        return *adp->_receptionReporting;
    }

    std::vector<timer_data> records() { return inside.timer_list(service); }
};

TEST_P(adp_test, the_check_takes_only_services_with_a_procedure)
{
    start();
    auto without = std::make_shared<sd_adp>();
    auto empty = std::make_shared<sd_adp>();
    empty->_receptionReporting = std::make_shared<PostReceptionReporting>();
    adp_map output{{1, without}, {2, without}};
    inside.validate({{2, without}, {3, empty}, {service, database->adps[service]}}, output);
    EXPECT_EQ(output.size(), 4U); // 1 and 2 stay as they were
    EXPECT_EQ(output.at(3), empty);
    EXPECT_EQ(procedure()->_serviceUriList.size(), 2U);
}

TEST_P(adp_test, a_new_offset_re_times_an_upload_timer_from_its_start)
{
    start();
    inside.schedule_timer(service, 15, false, false, false, 0);
    const auto first = records().front().timerId;
    wait(3s);
    announce(20, 0); // 21 s in all, of which 3 have passed
    adp_update();

    ASSERT_EQ(records().size(), 1U);
    EXPECT_NE(records().front().timerId, first);
    EXPECT_FALSE(records().front().isOffsetEvent);
    EXPECT_EQ(records().front().expiryTime, static_cast<std::uint64_t>(clock.now().seconds) + 18);
    wait(17s);
    EXPECT_EQ(records().size(), 1U);
    wait(1s);
    EXPECT_TRUE(records().empty());
}

TEST_P(adp_test, a_re_timed_offset_timer_keeps_its_kind_and_takes_no_random_share)
{
    start();
    inside.schedule_timer(service, 10, false, false, true);
    wait(3s);
    announce(4, 100);
    adp_update();
    ASSERT_EQ(records().size(), 1U);
    EXPECT_TRUE(records().front().isOffsetEvent);
    EXPECT_EQ(records().front().expiryTime, static_cast<std::uint64_t>(clock.now().seconds) + 1);
}

TEST_P(adp_test, a_re_timed_upload_timer_of_the_longest_offset_still_waits)
{
    start();
    inside.schedule_timer(service, 15, false, false, false, 0);
    wait(3s);
    announce(std::numeric_limits<std::uint64_t>::max(), 5); // with its random share, more than a count can hold
    adp_update();
    run();
    ASSERT_EQ(records().size(), 1U);
    EXPECT_EQ(records().front().expiryTime, std::numeric_limits<std::uint64_t>::max());
}

TEST_P(adp_test, a_timer_whose_new_delay_has_passed_is_handled_at_once)
{
    start();
    auto report = std::make_shared<rr_parser_receptionReportRequest>();
    inside.queues()[service][WAIT_OFFSET_EXPIRTY].push_back(report);
    inside.schedule_timer(service, 10, false, false, true);
    wait(3s);
    announce(2, 0);
    adp_update();
    run();
    // The offset passed: its reports wait for upload, behind a back-off of 1 s.
    EXPECT_TRUE(inside.queues()[service][WAIT_OFFSET_EXPIRTY].empty());
    EXPECT_EQ(inside.queues()[service][WAIT_UPLOAD].size(), 1U);
    ASSERT_EQ(records().size(), 1U);
    EXPECT_FALSE(records().front().isOffsetEvent);
}

TEST_P(adp_test, other_changes_and_sampling_or_retry_timers_are_left_alone)
{
    start();
    inside.schedule_timer(service, 10, true, false, false);
    inside.schedule_timer(service, 60, false, true, false, 0, "http://a.example/rr", "reception_report/r1.mime");
    inside.schedule_timer(service, 10, false, false, true);
    const auto before = records();
    announce(10, 5)._samplePercentage = 3;
    database->adps[service]->_receptionReporting->_reportType = "RACK";
    adp_update();
    ASSERT_EQ(records().size(), 3U);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(records()[i].timerId, before[i].timerId);

    announce(30, 5);
    adp_update();
    EXPECT_EQ(records()[0].timerId, before[0].timerId);
    EXPECT_EQ(records()[1].timerId, before[1].timerId);
    EXPECT_NE(records()[2].timerId, before[2].timerId);
}

TEST_P(adp_test, a_service_that_loses_its_procedure_loses_its_timers_but_not_its_reports)
{
    procedure(9);
    start();
    inside.schedule_timer(service, 10, false, false, true);
    inside.schedule_timer(9, 10, false, false, false);
    inside.queues()[service][WAIT_UPLOAD].push_back(std::make_shared<rr_parser_receptionReportRequest>());
    database->adps[service]->_receptionReporting.reset();
    adp_update();

    EXPECT_EQ(inside.timers().count(service), 0U);
    EXPECT_EQ(inside.timers().at(9).size(), 1U);
    EXPECT_EQ(inside.queues().at(service)[WAIT_UPLOAD].size(), 1U);
    EXPECT_EQ(inside.decisions().count(service), 1U);
    EXPECT_EQ(inside.adps().count(service), 0U);
    EXPECT_TRUE(inside.adp_params_available());
    EXPECT_EQ(schedule->session_subscribers.size(), 1U);
    wait(20s); // the cancelled offset timer does not come

    database->adps[9]->_receptionReporting.reset();
    adp_update();
    EXPECT_FALSE(inside.adp_params_available());
    EXPECT_TRUE(inside.timers().empty());
    EXPECT_TRUE(schedule->session_subscribers.empty());
    EXPECT_TRUE(schedule->file_subscribers.empty());
}

TEST_P(adp_test, the_set_up_replaces_a_damaged_queue_list_and_registers_once_per_update)
{
    start();
    inside.queues()[service].resize(2);
    adp_update();
    adp_update();
    EXPECT_EQ(inside.queues().at(service).size(), 3U);
    EXPECT_EQ(schedule->session_subscribers.size(), 1U);
    EXPECT_EQ(inside.schedule_registrations(), 2U);
}

TEST_P(adp_test, a_procedure_that_comes_back_stores_its_service_in_its_own_file_not_its_neighbours)
{
    // 7 loses its procedure and keeps its queues, without a stored file of this life; 9 beside it keeps its own.
    *procedure(9) = *procedure();
    start();
    database->adps[service]->_receptionReporting.reset();
    adp_update();
    run();
    ASSERT_EQ(inside.queues().count(service), 1U);
    ASSERT_EQ(inside.stored_bytes_written(service), 0U);
    inside.decisions().at(service).lastStopTime = 1'007;
    const std::uint64_t neighbour = inside.stored_bytes_written(9);

    *procedure(service) = *procedure(9);
    adp_update();
    run();
    // 9 changed nothing: its log takes no record, of its own or of 7's.
    EXPECT_EQ(inside.stored_bytes_written(9), neighbour);
    EXPECT_GT(inside.whole_bytes_written(service), 0U);
    rr->shutdown();
    start();
    EXPECT_EQ(inside.decisions().at(service).lastStopTime, 1'007U);
    EXPECT_EQ(inside.decisions().at(9).lastStopTime, 0U);
}

INSTANTIATE_TEST_SUITE_P(notices, adp_test, ::testing::Bool(),
                         [](const auto& each) { return each.param ? "naming_services" : "of_every_service"; });

/// A notice that names one service reads that service's entries, whatever else is held.
TEST_F(rr_fixture, a_notice_naming_one_service_reads_that_service_alone)
{
    for (std::int32_t other = 100; other < 1'100; ++other) {
        database->ids[other] = "urn:other";
        database->adps[other] = database->adps[service];
    }
    start();
    const std::size_t at_start = database->whole_reads;
    const auto one = std::make_shared<const sd_notice::service_set>(sd_notice::service_set{service});
    database->ids[service] = "urn:svc:7:renamed";
    sd->notify(sd_notice(MONITOR_SERVICE_UPDATE, one));
    sd->notify(sd_notice(MONITOR_ADP_UPDATE, one));
    EXPECT_EQ(database->whole_reads, at_start);
    EXPECT_EQ(inside.service_ids().at(service), "urn:svc:7:renamed");
    EXPECT_EQ(inside.adps().size(), 1'001U);

    sd->notify(MONITOR_SERVICE_UPDATE); // one of every service reads them all, as before
    EXPECT_GT(database->whole_reads, at_start);
}

TEST_F(rr_fixture, an_update_of_every_service_changes_each_by_its_own_procedure)
{
    // Neighbours in the order of services, each with an upload timer: 3 and 9 lose their procedure, 5 and 11 have a
    // new offset, 7 keeps its own.
    struct change
    {
        std::int32_t service;
        std::optional<std::uint64_t> offset; ///< none: the procedure goes
    };
    const std::vector<change> changes{{3, std::nullopt}, {5, 20}, {service, 10}, {9, std::nullopt}, {11, 30}};
    for (const auto& c : changes)
        *procedure(c.service) = *procedure();
    start();
    for (const auto& c : changes)
        inside.schedule_timer(c.service, 15, false, false, false, 0);
    const auto kept = inside.timer_list(service).front().timerId;
    inside.queues()[3][WAIT_UPLOAD].push_back(std::make_shared<rr_parser_receptionReportRequest>());
    for (const auto& c : changes) {
        if (!c.offset) {
            database->adps[c.service]->_receptionReporting.reset();
        } else if (*c.offset != procedure(c.service)->_offsetTime) {
            auto adp = std::make_shared<sd_adp>();
            adp->_receptionReporting = std::make_shared<PostReceptionReporting>(*procedure(c.service));
            adp->_receptionReporting->_offsetTime = *c.offset;
            adp->_receptionReporting->_randomTimePeriod = 0;
            database->adps[c.service] = adp;
        }
    }
    sd->notify(MONITOR_ADP_UPDATE);
    run();

    const auto now = static_cast<std::uint64_t>(clock.now().seconds);
    for (const auto& c : changes) {
        SCOPED_TRACE(c.service);
        EXPECT_EQ(inside.adps().count(c.service), c.offset ? 1U : 0U);
        if (!c.offset) {
            EXPECT_EQ(inside.timers().count(c.service), 0U);
            continue;
        }
        const auto timers = inside.timer_list(c.service);
        ASSERT_EQ(timers.size(), 1U);
        if (c.service == service)
            EXPECT_EQ(timers.front().timerId, kept);
        else
            EXPECT_EQ(timers.front().expiryTime, now + *c.offset + 1); // a period of 0 waits one second more
    }
    EXPECT_EQ(inside.queues().at(3)[WAIT_UPLOAD].size(), 1U);

    // A procedure that comes back takes up the report that its service left waiting.
    *procedure(3) = *procedure();
    sd->notify(MONITOR_ADP_UPDATE);
    run();
    EXPECT_EQ(inside.adps().count(3), 1U);
    EXPECT_TRUE(inside.queues().at(3)[WAIT_UPLOAD].empty());
}

TEST_F(rr_fixture, an_update_of_every_service_sets_up_new_services_among_the_held_each_with_its_own_entries)
{
    // 3, 7 and 11 are held, each with a decision of its own that waits to be stored; 2, 5, 9 and 13 come among them.
    const std::vector<std::int32_t> held{3, service, 11};
    const std::vector<std::int32_t> added{2, 5, 9, 13};
    for (const auto each : held)
        *procedure(each) = *procedure();
    start();
    std::map<std::int32_t, std::uint64_t> whole;
    for (const auto each : held) {
        inside.decisions().at(each).lastStopTime = 1'000 + static_cast<std::uint64_t>(each);
        whole[each] = inside.whole_bytes_written(each);
    }
    for (const auto each : added)
        *procedure(each) = *procedure();
    sd->notify(MONITOR_ADP_UPDATE);
    run();

    // A held service's new decision goes to its own log: its file is not written whole again.
    for (const auto each : held)
        EXPECT_EQ(inside.whole_bytes_written(each), whole[each]) << each;

    for (const auto each : added) {
        SCOPED_TRACE(each);
        ASSERT_EQ(inside.queues().count(each), 1U);
        EXPECT_EQ(inside.queues().at(each).size(), static_cast<std::size_t>(RR_QUEUE_COUNT));
        ASSERT_EQ(inside.decisions().count(each), 1U);
        EXPECT_EQ(inside.decisions().at(each).lastStopTime, 0U);
        EXPECT_EQ(inside.timers().count(each), 1U);
        EXPECT_GT(inside.whole_bytes_written(each), 0U);
    }
    EXPECT_EQ(inside.schedule_registrations(), 2 * (held.size() + added.size()));
    // Each held service stored its own decision: the next start reads it back.
    rr->shutdown();
    start();
    for (const auto each : held)
        EXPECT_EQ(inside.decisions().at(each).lastStopTime, 1'000 + static_cast<std::uint64_t>(each)) << each;
    for (const auto each : added)
        EXPECT_EQ(inside.decisions().at(each).lastStopTime, 0U) << each;
}

TEST_F(rr_fixture, a_restart_after_an_update_of_every_service_gives_each_held_service_its_own_report_and_timer)
{
    // The first and the last held service among new ones, each with a report of its own waiting for its offset.
    const std::vector<std::int32_t> held{3, service, 11};
    const std::vector<std::int32_t> added{1, 5, 13};
    const auto file_of = [](std::int32_t s) { return "http://f/" + std::to_string(s) + "/file"; };
    for (const auto each : held)
        *procedure(each) = *procedure();
    start();
    for (const auto each : held) {
        rr->startSession(each, 1);
        rr->fileReceivedEvent(each, file_of(each), true, false, false, "", 1);
        run();
        rr->stopSession(each, true, FDMNotificationInterface::no_requester);
        run();
    }
    for (const auto each : added)
        *procedure(each) = *procedure();
    sd->notify(MONITOR_ADP_UPDATE);
    run();
    rr->shutdown();
    start();

    for (const auto each : held) {
        SCOPED_TRACE(each);
        const auto stored = inside.read_stored(each);
        ASSERT_EQ(stored.size(), 1U);
        EXPECT_NE(stored.front().find(file_of(each)), std::string::npos);
        EXPECT_EQ(inside.queues().at(each)[WAIT_OFFSET_EXPIRTY].size(), 1U);
        const auto timers = inside.timer_list(each);
        ASSERT_EQ(timers.size(), 1U);
        EXPECT_TRUE(timers.front().isOffsetEvent);
    }
    for (const auto each : added) {
        SCOPED_TRACE(each);
        EXPECT_TRUE(inside.read_stored(each).empty());
        EXPECT_TRUE(inside.timer_list(each).empty());
    }
}

} // namespace
} // namespace ozu::test
