#include "control/platform_services/http_client_manager.h"
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "services/reception_reporting/reception_report_document.h"
#include "tests/services/reception_reporting/rr_window_fixture.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/foundation/thread_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

constexpr char mime_header[] = "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=frontier\n\n";
constexpr char part_header[] = "--frontier\r\nContent-Type: text/xml\r\n\r\n";
constexpr char mime_end[] = "--frontier--\r\n";

class rr_upload : public rr_window_fixture
{
protected:
    /// Writes a report file of the service and posts it: it then waits for its answer or its retry.
    void upload_file(const std::string& fileName)
    {
        write_file(csw::base::file::map_path(fileName, csw::base::file::MOUNT_INTERNAL), "a report");
        inside.upload_file(service, fileName);
    }

    /// The XML parts of a body, checked to stand between exact delimiters.
    static std::vector<std::string> parts_of(const std::string& body)
    {
        std::vector<std::string> parts;
        EXPECT_EQ(body.rfind(mime_header, 0), 0u) << body;
        std::size_t at = std::string(mime_header).size();
        while (body.compare(at, std::string(part_header).size(), part_header) == 0) {
            at += std::string(part_header).size();
            const std::size_t end = body.find("\n--frontier", at);
            if (end == std::string::npos)
                break;
            parts.push_back(body.substr(at, end - at));
            at = end + 1;
        }
        EXPECT_EQ(body.substr(at), mime_end);
        return parts;
    }

    /// A fresh start that posts `count` report files, each of which then waits for its answer; their requests.
    std::vector<fake_http_client::sent_request> post_files(int count)
    {
        rr->reset();
        start();
        const std::size_t first = http->requests().size();
        for (int n = 1; n <= count; ++n)
            upload_file("reception_report/recepreport" + std::to_string(n) + ".mime");
        auto sent = http->requests();
        EXPECT_EQ(sent.size(), first + static_cast<std::size_t>(count));
        sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(std::min(first, sent.size())));
        return sent;
    }

    static std::vector<std::string> uris_of(const std::string& document)
    {
        std::vector<std::string> uris;
        const auto report = receptionreport::receptionReport_paggr.parse(document);
        for (const auto& star : report->statisticalReport()) {
            for (const auto& file : star.fileURI())
                uris.push_back(file);
        }
        return uris;
    }

    /// The URI of each file that the reports of a queue list, in the queue's order, cut after its first path segment.
    static std::vector<std::string> names_listed(const rr_report_queue& queue)
    {
        std::vector<std::string> names;
        for (const auto& report : queue) {
            const auto [built, text] = report->createXmlString();
            EXPECT_TRUE(built);
            for (const std::string& uri : uris_of(text))
                names.push_back(uri.substr(0, uri.find('/', std::string("http://f/").size())));
        }
        return names;
    }
};

TEST_F(rr_upload, cancelled_sessions_leave_the_other_reports_in_their_order_for_the_post)
{
    // Sessions cancelled at random among those of a window, of one report or of several, each take their reports out
    // of their places: those left wait, and go out, in the order that they came.
    procedure()->_offsetTime = 1'000;
    start();
    const auto sessions = schedule->session_subscribers.begin()->second.subscriber;
    std::mt19937 random(45);
    std::vector<std::pair<std::string, std::uint32_t>> kept; // each report's file and session, in order
    for (std::uint32_t step = 1; step <= 60; ++step) {
        if (!kept.empty() && random() % 3 == 0) {
            const std::uint32_t cancelled = kept[random() % kept.size()].second;
            sessions->deleteSession(service, cancelled);
            run();
            kept.erase(std::remove_if(kept.begin(), kept.end(), [&](const auto& r) { return r.second == cancelled; }),
                       kept.end());
        } else {
            // A session's number used again gives it a report more.
            const std::uint32_t number =
                !kept.empty() && random() % 4 == 0 ? kept[random() % kept.size()].second : step;
            kept.emplace_back("http://f/" + std::to_string(step), number);
            session(kept.back().first, number);
        }
        std::vector<std::string> expected;
        for (const auto& report : kept)
            expected.push_back(report.first);
        ASSERT_EQ(names_listed(inside.queues().at(service).at(WAIT_OFFSET_EXPIRTY)), expected) << "step " << step;
    }
    ASSERT_GE(kept.size(), 10u);

    wait(1'000s);
    wait(5s);
    ASSERT_EQ(http->requests().size(), 1u);
    std::vector<std::string> posted;
    for (const std::string& part : parts_of(read_file(posted_file())))
        posted.push_back(uris_of(part).at(0));
    std::vector<std::string> expected;
    for (const auto& report : kept)
        expected.push_back(report.first);
    EXPECT_EQ(posted, expected);
}

TEST_F(rr_upload, a_store_past_its_bound_after_cancelled_sessions_leaves_out_the_oldest_of_the_reports_left)
{
    // Reports of 3.5 MiB each, four of which the stored file's 16 MiB takes, come and go with their sessions: the
    // store leaves out the oldest of those that wait still, and the next start restores the others in their order.
    procedure()->_offsetTime = 1'000;
    start();
    const auto sessions = schedule->session_subscribers.begin()->second.subscriber;
    capturing_log log(log_tag::ozu_rr, csw::logging::level::error);
    const auto session_of = [&](std::uint32_t number) {
        std::string uri = "http://f/" + std::to_string(number) + '/';
        uri.resize(std::size_t{7} << 19, 'u');
        session(uri, number);
        wait(1s);
    };
    const auto cancel = [&](std::uint32_t number) {
        sessions->deleteSession(service, number);
        run();
    };
    for (std::uint32_t number = 1; number <= 4; ++number)
        session_of(number);
    cancel(2);
    session_of(5);
    session_of(6);
    cancel(4);
    session_of(7);
    EXPECT_EQ(names_listed(inside.queues().at(service).at(WAIT_OFFSET_EXPIRTY)),
              (std::vector<std::string>{"http://f/1", "http://f/3", "http://f/5", "http://f/6", "http://f/7"}));
    EXPECT_EQ(log.count("leave out"), 1u);

    // The next start, a second later, keeps nothing in memory: it reads what the store kept.
    rr->shutdown();
    wait(1s);
    start();
    EXPECT_EQ(log.count("are damaged"), 0u);
    EXPECT_EQ(names_listed(inside.queues().at(service).at(WAIT_OFFSET_EXPIRTY)),
              (std::vector<std::string>{"http://f/3", "http://f/5", "http://f/6", "http://f/7"}));
}

TEST_F(rr_upload, sessions_of_one_window_go_out_in_one_post_after_the_offset_and_a_back_off)
{
    start();
    session("http://f/1", 1);
    wait(3s);
    session("http://f/2", 2);
    wait(7s); // the first stop's offset is over; the back-off of 1 to 5 s follows
    EXPECT_TRUE(http->requests().empty());
    wait(5s);

    ASSERT_EQ(http->requests().size(), 1u);
    const auto request = http->last();
    EXPECT_TRUE(request.is_post);
    EXPECT_TRUE(request.storeInFile);
    EXPECT_TRUE(request.url == "http://a.example/rr" || request.url == "http://b.example/rr") << request.url;
    EXPECT_EQ(request.headers,
              (std::map<std::string, std::string>{{"Content-Type", "multipart/mixed; boundary=frontier"}}));
    EXPECT_EQ(request.body, "reception_report/recepreport1.mime");
    const auto parts = parts_of(read_file(posted_file()));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(uris_of(parts[0]), std::vector<std::string>{"http://f/1"});
    EXPECT_EQ(uris_of(parts[1]), std::vector<std::string>{"http://f/2"});

    // The file that is out is what a restart would post again: the stored file or its log names it.
    std::string stored;
    for (const std::string& each : inside.read_stored(service))
        stored += each;
    EXPECT_NE(stored.find("reception_report/recepreport1.mime"), std::string::npos);

    http->answer(200);
    EXPECT_FALSE(path_exists(posted_file()));
    EXPECT_TRUE(inside.retries().empty());
    EXPECT_FALSE(reports.activity().empty());
    EXPECT_FALSE(reports.activity().back()) << "the component is idle again";
}

TEST_F(rr_upload, failed_posts_go_round_the_servers_and_the_retries)
{
    parameters.setHTTPRetryAttempts(2);
    parameters.setHTTPRetryPeriod(60);
    const struct
    {
        std::uint32_t status;
        std::size_t posts; ///< with 2 servers and 2 retries
    } cases[] = {{503, 6}, {408, 6}, {401, 6}, {500, 3}, {201, 3}, {204, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        start();
        session("http://f/1");
        wait(15s);
        std::size_t posts = 0;
        for (int cycle = 0; cycle < 10 && http->pending() != 0; ++cycle) {
            while (http->pending() != 0) {
                ++posts;
                http->answer(c.status);
            }
            wait(60s);
        }
        EXPECT_EQ(posts, c.posts);
        EXPECT_TRUE(inside.retries().empty());
        EXPECT_FALSE(path_exists(csw::base::file::map_path(http->last().body, csw::base::file::MOUNT_INTERNAL)));
        rr->reset();
    }
}

TEST_F(rr_upload, service_discovery_is_told_once_as_the_last_report_of_a_service_is_posted_or_dropped)
{
    parameters.setHTTPRetryAttempts(1);
    parameters.setHTTPRetryPeriod(60);
    std::vector<std::uint32_t> told;
    rr->setPendingActivityEndedListener([&told](std::uint32_t ended) { told.push_back(ended); });
    const struct
    {
        std::uint32_t status;
        const char* why;
    } cases[] = {{200, "posted"}, {503, "dropped once every server and retry has failed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        told.clear();
        start();
        session("http://f/1");
        wait(3s);
        session("http://f/2", 2);
        std::size_t answered = 0;
        for (int step = 0; step < 10 && told.empty(); ++step) {
            wait(60s);
            while (http->pending() != 0) {
                EXPECT_EQ(rr->servicesWithPendingActivityAmong({service}), std::vector<std::uint32_t>{service});
                EXPECT_TRUE(told.empty()) << "a report is still out";
                http->answer(c.status);
                ++answered;
            }
        }
        EXPECT_EQ(answered, c.status == 200 ? 1U : 4U) << "posts, of two servers and one retry";
        EXPECT_EQ(told, std::vector<std::uint32_t>{service});
        EXPECT_TRUE(rr->servicesWithPendingActivityAmong({service}).empty());
        wait(600s);
        EXPECT_EQ(told, std::vector<std::uint32_t>{service}) << "once";
        rr->reset();
    }
}

/// The announcement changes the procedure's servers from A and B while a report's post is out, or while its retry
/// waits: the report's later posts go to the servers listed now, a server of its cycle that stays listed is not tried
/// again in that cycle, and a report left with no server is given up.
TEST_F(rr_upload, a_reports_retries_go_to_the_servers_that_the_procedure_lists_now)
{
    parameters.setHTTPRetryPeriod(60);
    const std::string a = "http://a.example/rr", b = "http://b.example/rr", c = "http://c.example/rr";
    const struct
    {
        std::list<std::string> servers; ///< after the update
        std::uint32_t status;           ///< of every answer
        bool retry_waits;               ///< the update comes after the first answer, not while the first post is out
        std::int32_t attempts;
        std::size_t later;     ///< posts after the update
        bool named = false;    ///< the notice names the service
        bool restarts = false; ///< the middleware restarts at the end: it finds no report to post again
    } cases[] = {
        {{c}, 503, false, 2, 3},       {{c}, 500, false, 2, 2},
        {{c}, 500, true, 2, 2},        {{c}, 503, true, 2, 3},
        {{a, b, c}, 503, false, 0, 2}, {{}, 503, false, 2, 0},
        {{c}, 500, true, 2, 2, true},  {{}, 500, true, 2, 0, false, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.servers.size() << " servers, " << k.status
                                        << (k.retry_waits ? ", waits" : "") << (k.named ? ", named" : ""));
        parameters.setHTTPRetryAttempts(k.attempts);
        procedure()->_serviceUriList = {a, b};
        start();
        session("http://f/1");
        wait(15s);
        ASSERT_EQ(http->pending(), 1u);
        const std::string first = http->last().url;
        const std::string posted = posted_file();
        const std::string name = http->last().body;
        if (k.retry_waits)
            http->answer(k.status);
        const std::size_t before = http->requests().size();
        std::optional<capturing_log> given_up;
        if (k.restarts)
            given_up.emplace(log_tag::ozu_rr, csw::logging::level::info);
        procedure()->_serviceUriList = k.servers;
        if (k.named)
            sd->notify(sd_notice(MONITOR_ADP_UPDATE,
                                 std::make_shared<const sd_notice::service_set>(sd_notice::service_set{service})));
        else
            sd->notify(MONITOR_ADP_UPDATE);
        run();
        for (int cycle = 0; cycle < 4; ++cycle) {
            while (http->pending() != 0)
                http->answer(k.status);
            wait(60s);
        }
        // Those listed now, less the server of the cycle's first post if it stays listed.
        std::set<std::string> expected(k.servers.begin(), k.servers.end());
        expected.erase(first);
        std::vector<std::string> later;
        for (std::size_t n = before; n < http->requests().size(); ++n)
            later.push_back(http->requests()[n].url);
        EXPECT_EQ(later.size(), k.later);
        EXPECT_EQ(std::set<std::string>(later.begin(), later.end()), expected);
        EXPECT_TRUE(inside.retries().empty());
        EXPECT_FALSE(path_exists(posted));
        ASSERT_FALSE(reports.activity().empty());
        EXPECT_FALSE(reports.activity().back()) << "the component is idle again";
        if (k.restarts) {
            // The report given up waited for a server dropped: the setup of the changed procedure stores its reports.
            EXPECT_EQ(given_up->count("is given up: its procedure lists no server"), 1u);
            std::string stored;
            csw::base::reliable_data_storage::get_instance().retrieve("reception_report_persistence/service_7.dat",
                                                                      stored, UINT64_MAX);
            EXPECT_EQ(stored.find(name), std::string::npos) << "the report given up is no longer stored";
            const capturing_log errors(log_tag::ozu_rr, csw::logging::level::error);
            rr->shutdown();
            wait(1s);
            const auto again = std::make_shared<reception_reporting>(&access, loop, &reports);
            again->init();
            again->start({});
            run();
            EXPECT_EQ(errors.count("mime file doesn't exists."), 0u);
            again->shutdown();
            break;
        }
        rr->reset();
    }
}

TEST_F(rr_upload, a_post_that_is_not_sent_is_retried_later)
{
    parameters.setHTTPRetryAttempts(1);
    parameters.setHTTPRetryPeriod(60);
    start();
    session("http://f/1");
    wait(15s);
    ASSERT_EQ(http->pending(), 1u);
    const std::string posted = posted_file();
    http->refuse();
    wait(59s);
    EXPECT_EQ(http->requests().size(), 1u);
    wait(1s);
    ASSERT_EQ(http->requests().size(), 2u);
    EXPECT_EQ(http->last().body, http->requests()[0].body);
    http->refuse();
    EXPECT_TRUE(inside.retries().empty());
    EXPECT_FALSE(path_exists(posted));
}

TEST_F(rr_upload, a_retry_due_at_the_middlewares_stop_leaves_its_report_file_for_the_next_start)
{
    // The manager's refusal of the retry came back as a post not initiated: the last attempt was used up, and the
    // report file that the next start would post was deleted.
    struct sending_client : http_client_interface
    {
        bool get(const http_request&) override { return false; }
        bool post(const http_request& request) override { return posts.push_back(request), true; }
        std::vector<http_request> posts;
    } client;
    const auto manager = std::make_shared<http_client_manager>(loop, nullptr);
    manager->setHttpClientService(&client);
    access.http_client = manager;
    parameters.setHTTPRetryAttempts(1);
    parameters.setHTTPRetryPeriod(60);
    start();
    session("http://f/1");
    wait(15s);
    ASSERT_EQ(client.posts.size(), 1u);
    const std::string posted = csw::base::file::map_path(client.posts[0].body, csw::base::file::MOUNT_INTERNAL);
    http_response failed;
    failed.statusCode = 500;
    failed.messageId = client.posts[0].messageId;
    manager->post_response(failed);
    run();
    ASSERT_EQ(inside.retries().at(service).size(), 1u) << "it waits for its retry";

    manager->end_requests();
    wait(60s);
    rr->shutdown();
    EXPECT_EQ(client.posts.size(), 1u) << "nothing leaves once the stop has begun";
    ASSERT_TRUE(path_exists(posted));

    access.http_client = http;
    start();
    ASSERT_EQ(http->requests().size(), 1u) << "the next start posts it";
    EXPECT_EQ(http->last().body, client.posts[0].body);
    manager->setHttpClientService(nullptr);
}

TEST_F(rr_upload, a_new_report_file_passes_over_waiting_names_at_a_cost_of_its_own)
{
    start();
    upload_file("reception_report/recepreport1.mime");
    EXPECT_EQ(inside.name_report_file(service), "reception_report/recepreport2.mime");
    http->answer(200);
    rr->reset();

    // `count` files wait for their answer while `count` report files are named: four times both costs about four
    // times as much, not sixteen.
    const auto naming = [&](std::size_t count) {
        start();
        for (std::size_t k = 0; k < count; ++k)
            upload_file("reception_report/waiting" + std::to_string(k) + ".mime");
        const double begin = thread_processor_seconds();
        for (std::size_t k = 0; k < count; ++k)
            inside.name_report_file(service);
        const double seconds = thread_processor_seconds() - begin;
        rr->reset();
        return seconds;
    };
    // The cheapest of three rounds of each, timed in turns, at one of three tries.
    const compared_costs costs = costs_within(
        10, 0, [&] { return naming(1000); }, [&] { return naming(4000); });
    EXPECT_TRUE(costs.within) << costs;
}

TEST_F(rr_upload, answers_reach_their_own_file)
{
    start();
    session("http://f/1", 1);
    wait(15s);
    session("http://f/2", 2);
    wait(15s);
    ASSERT_EQ(http->pending(), 2u);
    const auto requests = http->requests();
    ASSERT_NE(requests[0].messageId, requests[1].messageId);
    ASSERT_NE(requests[0].body, requests[1].body);

    http->answer_request(requests[1].messageId, 200);
    EXPECT_TRUE(path_exists(posted_file(0)));
    EXPECT_FALSE(path_exists(posted_file(1)));
    http->answer_request(requests[0].messageId, 200);
    EXPECT_FALSE(path_exists(posted_file(0)));
    EXPECT_TRUE(inside.retries().empty());
}

TEST_F(rr_upload, a_report_file_that_cannot_be_written_keeps_its_reports)
{
    start();
    // A file where the folder should be.
    write_file(csw::base::file::map_path("reception_report", csw::base::file::MOUNT_INTERNAL), "x");
    session("http://f/1");
    wait(15s);
    EXPECT_TRUE(http->requests().empty());
    ASSERT_EQ(inside.queues().at(service).at(WAIT_UPLOAD).size(), 1u);

    // The next window's upload takes them along.
    csw::base::file::remove(csw::base::file::map_path("reception_report", csw::base::file::MOUNT_INTERNAL));
    session("http://f/2", 2);
    wait(15s);
    ASSERT_EQ(http->requests().size(), 1u);
    EXPECT_EQ(parts_of(read_file(posted_file())).size(), 2u);
}

TEST_F(rr_upload, nothing_goes_out_without_a_server_or_for_a_stranger)
{
    procedure()->_serviceUriList.clear();
    procedure(8)->_serviceUriList = {"http://c.example/rr"};
    procedure(8)->_samplePercentage = 100;
    procedure(8)->_reportType = "RACK";
    start();
    session("http://f/1");
    wait(15s);
    EXPECT_TRUE(http->requests().empty());
    EXPECT_TRUE(inside.retries().empty());

    // A report that lists no file has no part, and no file is made for it.
    rr->startSession(8, 1);
    rr->stopSession(8, true, FDMNotificationInterface::no_requester);
    wait(30s);
    EXPECT_TRUE(http->requests().empty());

    // Answers that nobody waits for change nothing.
    http_response stray;
    stray.statusCode = 200;
    stray.messageId = 4242;
    inside.post_response(stray);
    inside.post_not_initiated(4242);
    EXPECT_TRUE(inside.retries().empty());
    EXPECT_EQ(inside.queues().count(4242), 0u);
}

TEST_F(rr_upload, a_new_file_passes_over_four_times_the_names_out_at_about_four_times_the_cost)
{
    // After a restart the files of the restored retries may hold the first names of the count, as many as were out.
    // Were each name tried searched for among them, four times as many would cost sixteen times more. Both counts
    // are written in this process, so the machine's speed cancels out of the ratio.
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    const auto post = [&](int count) {
        rr->reset();
        start();
        for (int n = 1; n <= count; ++n)
            inside.keep_retry(99, {{}, {}, "reception_report/recepreport" + std::to_string(n) + ".mime"});
        session("http://f/1");
        const double begin = thread_processor_seconds();
        wait(15s);
        const double seconds = thread_processor_seconds() - begin;
        EXPECT_EQ(http->last().body, "reception_report/recepreport" + std::to_string(count + 1) + ".mime");
        http->answer(200);
        return seconds;
    };
    // Counts large enough that even an optimised build takes milliseconds over the fewer. The cheapest of five
    // rounds of each, timed in turns, at one of three tries.
    const compared_costs costs = costs_within(
        10, 0, [&] { return post(5000); }, [&] { return post(20000); }, 5);
    EXPECT_TRUE(costs.within) << costs;
}

TEST_F(rr_upload, an_answer_finds_its_record_at_the_same_cost_however_many_are_out)
{
    // Each answer walked every record out to find its own by its message id, and then by its file name: four times
    // the records out cost sixteen times as much to answer, and over twenty with the caches that the larger count
    // outgrows; found by an index they cost four times, up to about eight on a busy machine. A refused post goes to
    // its retry without storing the service, so that nothing else grows with the records here.
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    parameters.setHTTPRetryAttempts(3);
    const auto answers = [&](int count) {
        const auto sent = post_files(count);
        const double begin = thread_processor_seconds();
        for (const auto& request : sent)
            inside.post_not_initiated(request.messageId);
        const double seconds = thread_processor_seconds() - begin;
        EXPECT_EQ(inside.timers().at(service).size(), static_cast<std::size_t>(count)) << "each waits to retry";
        return seconds;
    };
    // The cheapest of three rounds of each, timed in turns, at one of three tries.
    const compared_costs costs = costs_within(
        12, 0, [&] { return answers(2000); }, [&] { return answers(8000); });
    EXPECT_TRUE(costs.within) << costs;
}

TEST_F(rr_upload, a_successful_answer_costs_the_same_however_many_files_are_out)
{
    // Each success moved every later record up one place and renumbered their positions, and stored the names of all
    // the files still out: four times the files out cost sixteen times as much to answer. Its record leaves in a
    // look-up and its name leaves the stored service with the other changes of about a second.
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    const auto answers = [&](int count) {
        const auto sent = post_files(count);
        http_response response;
        response.statusCode = http_response::ok;
        const double begin = thread_processor_seconds();
        // The first posted first: each answer takes the front record, behind which all the others wait.
        for (const auto& request : sent) {
            response.messageId = request.messageId;
            inside.post_response(response);
        }
        const double seconds = thread_processor_seconds() - begin;
        EXPECT_TRUE(inside.retries().empty());
        return seconds;
    };
    // The cheapest of three rounds of each, timed in turns, at one of three tries.
    const compared_costs costs = costs_within(
        10, 0, [&] { return answers(1000); }, [&] { return answers(4000); });
    EXPECT_TRUE(costs.within) << costs;
}

TEST_F(rr_upload, a_whole_write_of_the_files_out_holds_no_copy_of_them)
{
    // The service's stored file names every report file out, and a whole write packed all of it into one string
    // before storing it, a copy of everything held that the write's change did not name. It goes to the storage a
    // piece at a time now; a start reads back every name.
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    constexpr int out = 4000;
    post_files(out);
    inside.persist(service);
    upload_file("reception_report/recepreport0.mime");
    std::uint64_t stored = 0;
    ASSERT_EQ(csw::base::file::size(
                  csw::base::reliable_data_storage::path_of("reception_report_persistence/service_7.dat"), &stored),
              0);
    const std::size_t before = bytes_in_use();
    forget_peak_bytes();
    inside.persist(service);
    const std::size_t peak = peak_bytes() - before;
    EXPECT_GT(stored, 100'000u);
    EXPECT_LT(peak, 64u * 1024) << peak << " bytes at the height of a whole write of " << stored;
    const std::vector<std::string> names = inside.read_stored(service);
    ASSERT_EQ(names.size(), static_cast<std::size_t>(out + 1));
    EXPECT_EQ(names.front(), "reception_report/recepreport1.mime");
    EXPECT_EQ(names.back(), "reception_report/recepreport0.mime");
}

TEST_F(rr_upload, every_answer_finds_the_record_of_its_post_whatever_came_before)
{
    // An answer finds its record through indexes of the posts out and of the records' names, which every post, answer,
    // retry and give-up keeps with the records. A random sequence of them: each success takes its own record and no
    // other, an answer to a post that was answered or posted again since takes none, and at the end an answer to each
    // post still out takes its record.
    const capturing_log quiet(log_tag::ozu_rr, csw::logging::level::none);
    parameters.setHTTPRetryAttempts(2);
    parameters.setHTTPRetryPeriod(3);
    start();
    const auto names = [&] {
        std::vector<std::string> out;
        if (const auto records = inside.retries().find(service); records != inside.retries().end()) {
            for (const retry_info& record : records->second)
                out.push_back(record.fileName);
        }
        return out;
    };
    const auto out_ids = [&] {
        std::vector<std::pair<std::uint32_t, std::string>> out;
        if (const auto records = inside.retries().find(service); records != inside.retries().end()) {
            for (const retry_info& record : records->second) {
                if (record.messageId != 0)
                    out.emplace_back(record.messageId, record.fileName);
            }
        }
        return out;
    };
    const auto answer = [&](std::uint32_t messageId, std::uint32_t status) {
        http_response response;
        response.messageId = messageId;
        response.statusCode = status;
        inside.post_response(response);
    };
    std::mt19937 random(29);
    std::vector<std::uint32_t> spent; // ids of posts answered or posted again
    int next = 1;
    for (int step = 0; step < 600; ++step) {
        const auto out = out_ids();
        const int choice = static_cast<int>(random() % 6);
        if (choice == 0 || out.empty()) {
            upload_file("reception_report/recepreport" + std::to_string(next++) + ".mime");
            continue;
        }
        const auto& [messageId, fileName] = out[random() % out.size()];
        const std::vector<std::string> before = names();
        if (choice == 1) {
            answer(messageId, http_response::ok);
            std::vector<std::string> expected = before;
            expected.erase(std::find(expected.begin(), expected.end(), fileName));
            EXPECT_EQ(names(), expected) << "a success takes the record of its post";
        } else if (choice == 2) {
            answer(messageId, random() % 2 == 0 ? 503 : 500);
        } else if (choice == 3) {
            inside.post_not_initiated(messageId);
        } else if (choice == 4 && !spent.empty()) {
            answer(spent[random() % spent.size()], http_response::ok);
            EXPECT_EQ(names(), before) << "an answer of a post that is no longer out takes nothing";
            continue;
        } else {
            wait(std::chrono::seconds(random() % 5));
            continue;
        }
        spent.push_back(messageId);
    }
    wait(std::chrono::seconds(60));
    for (const auto& [messageId, fileName] : out_ids()) {
        const std::vector<std::string> before = names();
        answer(messageId, http_response::ok);
        const std::vector<std::string> after = names();
        EXPECT_EQ(std::count(after.begin(), after.end(), fileName), 0) << fileName;
        EXPECT_EQ(after.size() + 1, before.size());
    }
}

} // namespace
} // namespace ozu::test
