/*
 * Drives file repair against a fake HTTP client, a fake agent and a clock that the tests move by
 * hand, and checks what is requested, what the agent is given and what is left behind. What shapes
 * the requests is set on the agent, the parameters and the procedure before start_repair(), which
 * moves the clock past the back-off. Stored bodies then go in through answer(), which also runs
 * the queued work. Byte-range tests reuse the symbol fixture, so a repair that runs out of
 * locations can still ask for symbols. The shared ending check, expect_gone(), counts references
 * to the agent and looks for leftover answer files.
 */
#include "foundation/common/utils/encoding_utils.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/transport/file_repair/repair/repair_fixture.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <fstream>
#include <set>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

/// One group of a symbol body: its count, its FEC payload id and its symbols' bytes.
std::string group(std::uint16_t count, std::uint32_t payloadId, const std::string& symbols)
{
    // The header is six bytes, high byte first: group(2, 0x00000001, ...) begins 00 02 00 00 00
    // 01. The count is not compared with the symbols appended, which lets tests announce more
    // symbols than they deliver.
    std::string bytes;
    bytes += static_cast<char>(count >> 8);
    bytes += static_cast<char>(count & 0xFF);
    // Shifts of 24, 16, 8 and 0 give the id in network order. 0x00030004 becomes 00 03 00 04,
    // which the 16-bit split reads as SBN 3 and ESI 4.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>((payloadId >> shift) & 0xFF);
    return bytes + symbols;
}

// The size may cover several symbols of one group: with symbols of 4 bytes, symbol('c', 12) is
// three in a row.
std::string symbol(char fill, std::size_t size)
{
    return std::string(size, fill);
}

/// Symbol-based repairs of element 40: symbols of 4 bytes, SBN 0 ESIs 2, 7, 8 and SBN 3 ESIs 4, 5, 6, 9 missing.
class repair_answers_test : public repair_fixture
{
protected:
    repair_answers_test()
    {
        // The URL bound decides where a symbol list splits. One retry attempt with a period of 60
        // s means one further pass over the servers, a minute after the first pass is used up; the
        // tests with busy servers count on both numbers.
        parameters.setFileRepairUriMaxLength(8190);
        parameters.setHTTPRetryAttempts(1);
        parameters.setHTTPRetryPeriod(60);
        agent->symbol_length = 4;
        // Block 3 lists its ESIs out of order on purpose: the expected query has them sorted and
        // joined as 4-6,9.
        agent->missing_symbols = {{3, {9, 4, 5, 6}}, {0, {2, 7, 8}}};
    }

    /// Starts, hands the agent's request in and lets its back-off pass, so that its requests are out.
    csw::base::shared_ptr<recording_repair_callback> start_repair()
    {
        // The expiry must be in place before the agent is handed in, because the repair is
        // scheduled from it. It is relative to the current clock, so a second repair in the same
        // test gets a window of its own.
        agent->fdt_expiry = static_cast<std::uint32_t>(now() + 100);
        start();
        auto callback = request(agent);
        NextScheduledEvent event;
        repair->getNextScheduledEvent(event);
        // The back-off is random, so the wait is taken from the scheduled event and not fixed. One
        // second is added so that the clock passes the event's time. This expects the new repair
        // to be the next event.
        clock.advance(std::chrono::seconds(event.eventTime + 1 - now()));
        return callback;
    }

    /// Answers the oldest pending request with a body stored as the HTTP client stores it.
    std::string answer(std::uint32_t status, const std::string& body = {},
                       const fake_http_client::header_list& headers = {})
    {
        // The counter gives each body a file of its own, so an answer cannot overwrite one that an
        // earlier request left behind. The path is returned for tests that check that the file was
        // removed.
        const std::string path = storage.path("http/answer" + std::to_string(++_answers));
        write_file(path, body);
        http->answer(status, path, headers);
        // The answer is only queued until the pending work is run, so callers can check results as
        // soon as this helper returns.
        run();
        return path;
    }

    // Gives the sent requests in order, answered ones included, so the list grows with retries and
    // redirects.
    std::vector<std::string> urls() const
    {
        std::vector<std::string> sent;
        for (const auto& request : http->requests())
            sent.push_back(request.url);
        return sent;
    }

    /// A repair is over when nothing of it is left: no service pending, no answer file, and the agent held only by
    /// the test and by the results that the delivery client was given.
    void expect_gone(const csw::base::shared_ptr<fake_repair_agent>& of,
                     const csw::base::shared_ptr<recording_repair_callback>& callback) const
    {
        // Each result that the client was given keeps one reference to the agent. With one result
        // the expected count is 2: the test's own reference and the result's.
        const auto held = static_cast<long>(callback->responses().size());
        std::list<std::uint32_t> services;
        repair->getServicesListWithPendingActivity(services);
        EXPECT_THAT(services, IsEmpty());
        EXPECT_THAT(files_below(storage.path("http")), IsEmpty());
        // Only this callback's results are counted. If another live callback also held a result
        // for the same agent, the count would be too high, so loops let each round's callback go
        // out of scope before the next.
        EXPECT_EQ(of.use_count(), 1 + held);
        // The check for an empty list guards the back() below. A failed ASSERT leaves only this
        // helper, not the test that called it.
        ASSERT_FALSE(reports.activity().empty());
        EXPECT_FALSE(reports.activity().back()) << "idle";
    }

    /// The one result: the entire file, stored under the element's handle with the MD5 of its content.
    void expect_entire_file(const csw::base::shared_ptr<recording_repair_callback>& callback,
                            const std::string& content) const
    {
        // This must come first, since the lines below index the first result.
        ASSERT_EQ(callback->responses().size(), 1U);
        expect_gone(agent, callback);
        const FileRepairResponseMessage result = callback->responses()[0];
        EXPECT_TRUE(result.success);
        EXPECT_TRUE(result.entireFileDownloaded);
        EXPECT_EQ(result.calculatedMD5, ozu_utils::md5Hex(content));
        // The name ends in the element's handle, 40 in this fixture.
        EXPECT_THAT(result.fileLocation, ::testing::EndsWith("file_repair/fr_entire_file_40"));
        EXPECT_EQ(read_file(result.fileLocation), content);
    }

    /// The application's temporary and final files, holding `temp` and `final`, opened as the descriptors that the
    /// element names; closed when it goes. `open_before` counts the process's descriptors once they are open.
    struct app_descriptors
    {
        // The agent's element is switched to descriptors here, so this object has to be built
        // before the repair starts and has to outlive it.
        app_descriptors(repair_answers_test& test, const std::string& temp, const std::string& final)
            : final_path(test.storage.path("app/final"))
        {
            const std::string temp_path = test.storage.path("app/temp");
            // Both files must exist before they are opened, since O_RDWR without O_CREAT fails on
            // a missing file.
            write_file(temp_path, temp);
            write_file(final_path, final);
            temp_fd = ::open(temp_path.c_str(), O_RDWR);
            final_fd = ::open(final_path.c_str(), O_RDWR);
            // From here on the element points at descriptor numbers owned by this object. They are
            // not reset when it goes, so the agent must not be repaired again without new ones.
            test.agent->element._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
            test.agent->element._temp_fd = temp_fd;
            test.agent->element._final_fd = final_fd;
            // Counting after both opens makes the application's own two descriptors part of the
            // baseline. A higher count at the end of a test then means that file repair left a
            // handle open.
            open_before = open_descriptor_count();
        }
        ~app_descriptors()
        {
            ::close(temp_fd);
            ::close(final_fd);
        }
        // A copy would close the same two descriptor numbers a second time, by when the process
        // may have reused them for something else.
        app_descriptors(const app_descriptors&) = delete;
        app_descriptors& operator=(const app_descriptors&) = delete;

        // Kept so that a test can read the result back by path, without depending on the
        // descriptor's file offset.
        std::string final_path;
        int temp_fd = -1;
        int final_fd = -1;
        std::size_t open_before = 0;
    };

    // Also advanced by the test that answers by message id, so that the two ways of answering
    // never share a file name.
    int _answers = 0;
};

// The part that symbol requests share, 105 characters long; the symbol list is appended to it.
// Taken alone it is also the request for the entire file.
constexpr char base[] = "http://repair.example/fr?fileURI=http://broadcast.example/file40.bin"
                        "&Content-MD5=1B2M2Y8AsgTpgAmY7PhCfg==";

// Neighbouring ESIs are written as one run, so 7 and 8 become 7-8 while 2 and 9 stay single. The
// blocks follow each other in the order of their SBNs within one URL.
TEST_F(repair_answers_test, one_request_names_every_missing_symbol_in_runs)
{
    start_repair();
    EXPECT_THAT(urls(), ElementsAre(std::string(base) + "&SBN=0;ESI=2,7-8&SBN=3;ESI=4-6,9"));
    const auto sent = http->last();
    EXPECT_TRUE(sent.storeInFile);
    EXPECT_EQ(sent.apnName, "repair.apn");
    // A symbol request carries everything in its URL, in contrast to the byte-range requests
    // further down, which need a Range header.
    EXPECT_TRUE(sent.headers.empty());
}

TEST_F(repair_answers_test, a_long_list_splits_into_requests_within_the_longest_url)
{
    std::vector<std::int32_t> esis;
    // Even ESIs only, so no two are neighbours and nothing can be joined into a run. The 3000
    // numbers with their commas take 14444 characters, which cannot fit one URL of 8190.
    for (std::int32_t esi = 0; esi < 6000; esi += 2)
        esis.push_back(esi);
    agent->missing_symbols = {{1, esis}};
    start_repair();
    const std::vector<std::string> sent = urls();
    ASSERT_GT(sent.size(), 1U);
    for (const std::string& url : sent) {
        EXPECT_LE(url.size(), 8190U);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix: each split request repeats the file's query and the block number.
        EXPECT_EQ(url.rfind(std::string(base) + "&SBN=1;ESI=", 0), 0U);
    }
}

TEST_F(repair_answers_test, each_form_of_posting_writes_its_own_log_lines)
{
    const capturing_log log(log_tag::ozu_fr);
    constexpr char placed[] = "File Repair HTTP GET Requests have been placed on ioservice using post";
    std::vector<std::int32_t> esis;
    // These 4500 ESIs take 21944 characters with their commas. A URL has 8190 - 105 - 11 = 8074
    // left for them, so at least three requests are needed.
    for (std::int32_t esi = 0; esi < 9000; esi += 2)
        esis.push_back(esi);
    agent->missing_symbols = {{1, esis}};
    procedure()._serviceUriList = {"http://repair.example/fr", "http://spare.example/fr"};
    start_repair();
    // The start form: one line each for the repair, whatever the number of its URLs, and none at INFO.
    const std::size_t sent = http->requests().size();
    // With several URLs out, a count of one line below proves that the line is written per repair
    // and not per request.
    ASSERT_GE(sent, 3U);
    EXPECT_EQ(log.count("[DEBUG] File repair posting HTTP request for repair id 1"), 1U);
    // The line of a resend begins with the same words as that of a start, so only the absence of
    // this ending tells that no resend line was written.
    EXPECT_EQ(log.count(" and request id "), 0U);
    EXPECT_EQ(log.count(std::string("[TRACE] ") + placed), 1U);
    EXPECT_EQ(log.count(placed), 1U);

    // The resend form: its own DEBUG line and INFO.
    answer(503);
    // A busy server makes one request go out again, to the spare server; the other requests stay
    // pending.
    ASSERT_EQ(http->requests().size(), sent + 1);
    EXPECT_EQ(log.count("[DEBUG] File repair posting HTTP request for repair id 1 and request id 1"), 1U);
    EXPECT_EQ(log.count(std::string("[INFO] ") + placed), 1U);
    // The start's TRACE line and the resend's INFO line share this text, hence two in all.
    EXPECT_EQ(log.count(placed), 2U);
}

TEST_F(repair_answers_test, a_run_that_fits_no_request_fails_the_repair_before_any_is_sent)
{
    // Twelve characters past the base are exactly enough for "&SBN=0;ESI=2", but "&SBN=0;ESI=7-8"
    // needs 14. One run that fits nowhere is enough to end the repair, even though the first would
    // have fitted.
    parameters.setFileRepairUriMaxLength(static_cast<std::uint32_t>(std::string(base).size()) + 12);
    const auto callback = start_repair();
    EXPECT_THAT(urls(), IsEmpty());
    EXPECT_THAT(failure_reasons(), ElementsAre(5));
    ASSERT_EQ(callback->responses().size(), 1U);
    EXPECT_EQ(callback->responses()[0].resultCode, 16);
    expect_gone(agent, callback);
}

TEST_F(repair_answers_test, the_file_uri_enters_the_query_with_its_blanks_hashes_and_controls_encoded)
{
    // A raw blank, or a CR and LF, would end the request line of an HTTP message early, and a raw
    // # would start a fragment. The colon and the slashes stay as they are.
    agent->content_location = "http://broadcast.example/a b#c\r\nX: y";
    // Without an MD5 the Content-MD5 parameter is left out of the query altogether, not sent
    // empty.
    agent->md5_base64.clear();
    start_repair();
    ASSERT_EQ(http->requests().size(), 1U);
    EXPECT_EQ(http->last().url, "http://repair.example/fr?fileURI=http://broadcast.example/a%20b%23c%0D%0AX:%20y"
                                "&SBN=0;ESI=2,7-8&SBN=3;ESI=4-6,9");
}

TEST_F(repair_answers_test, the_requested_symbols_reach_the_agent_and_the_repair_succeeds_once)
{
    // The ESIs of a group count up from its payload id. The first group starts at ESI 1, so its x
    // bytes belong to a symbol that was not asked for and its a bytes to ESI 2.
    const auto callback = start_repair();
    // The last symbol of the file comes short; a symbol that nobody asked for is skipped.
    const std::string path = answer(200, group(2, 0x00000001, symbol('x', 4) + symbol('a', 4)) +
                                             group(2, 0x00000007, symbol('b', 4) + symbol('e', 4)) +
                                             group(3, 0x00030004, symbol('c', 12)) + group(1, 0x00030009, "dd"));
    ASSERT_EQ(callback->responses().size(), 1U);
    EXPECT_TRUE(callback->responses()[0].success);
    EXPECT_FALSE(callback->responses()[0].entireFileDownloaded);
    const auto given = agent->symbols_given();
    std::vector<std::string> seen;
    for (const auto& s : given)
        seen.push_back(std::to_string(s.sbn) + "/" + std::to_string(s.esi) + "=" + s.bytes);
    // The last entry has two bytes instead of four: a symbol at the very end of the body may be
    // short, and it is handed on without padding.
    EXPECT_THAT(seen, ElementsAre("0/2=aaaa", "0/7=bbbb", "0/8=eeee", "3/4=cccc", "3/5=cccc", "3/6=cccc", "3/9=dd"));
    EXPECT_FALSE(path_exists(path));
    EXPECT_THAT(failure_reasons(), IsEmpty());
    expect_gone(agent, callback);
}

TEST_F(repair_answers_test, service_discovery_is_told_once_as_the_last_repair_of_a_service_is_done_or_cancelled)
{
    std::vector<std::uint32_t> told;
    // The listener is set before any repair starts, so that no end of activity can be missed.
    repair->setPendingActivityEndedListener([&told](std::uint32_t ended) { told.push_back(ended); });
    const auto callback = start_repair();
    // A second element of the same service, handed in after the first one's back-off has passed,
    // so that it is still waiting when the first repair succeeds.
    const auto waiting = make_agent(element_handle + 1, now() + 100);
    request(waiting);
    const auto id = static_cast<std::uint32_t>(service);
    ASSERT_THAT(repair->servicesWithPendingActivityAmong({id}), ElementsAre(id));

    answer(200, group(2, 0x00000001, symbol('x', 4) + symbol('a', 4)) +
                    group(2, 0x00000007, symbol('b', 4) + symbol('e', 4)) + group(3, 0x00030004, symbol('c', 12)) +
                    group(1, 0x00030009, "dd"));
    ASSERT_EQ(callback->responses().size(), 1U);
    EXPECT_TRUE(callback->responses()[0].success);
    EXPECT_THAT(told, IsEmpty()) << "the other repair of the service still waits";

    repair->cancelFileRepair(waiting->content_location, element_handle + 1);
    run();
    EXPECT_THAT(told, ElementsAre(id)) << "its last repair is cancelled";
    // Cancelling a repair that is already gone must not report the service a second time.
    repair->cancelFileRepair(waiting->content_location, element_handle + 1);
    run();
    EXPECT_THAT(told, ElementsAre(id)) << "once";

    // A repair that fails at once is taken up and ended again: pending, then not.
    const auto refused = make_agent(element_handle + 2, now() + 100);
    // With so much missing and the entire-file repair not turned on by this test, the repair is
    // refused straight away. The second id in the list is therefore expected without a run() in
    // between.
    refused->missing_percentage = 90;
    request(refused);
    EXPECT_THAT(told, ElementsAre(id, id));
    EXPECT_THAT(repair->servicesWithPendingActivityAmong({id}), IsEmpty());
}

TEST_F(repair_answers_test, an_answer_larger_than_every_symbol_asked_for_can_take_is_not_read)
{
    // The seven symbols asked for take 70 bytes at most, so the least bound of 64 KiB holds; symbols of a block that
    // was not asked for fill the rest, ahead of the short last symbol.
    const std::string asked = group(2, 0x00000001, symbol('x', 4) + symbol('a', 4)) +
                              group(2, 0x00000007, symbol('b', 4) + symbol('e', 4)) +
                              group(3, 0x00030004, symbol('c', 12)) + group(1, 0x00030009, "dd");
    // The padding goes in front because a short symbol is accepted only at the end of the body.
    // The groups asked for take 14 + 14 + 18 + 8 = 54 bytes, and the padding group adds a header
    // of 6 and 4 bytes for each symbol.
    const auto padded = [&](std::uint16_t count) { return group(count, 0x00050000, symbol('p', 4 * count)) + asked; };
    // 6 + 4 * 16369 + 54 = 65536, exactly the bound. One symbol more gives 65540, so the two
    // halves of this test sit on either side of the limit.
    ASSERT_EQ(padded(16369).size(), 65536U);
    const capturing_log log(log_tag::ozu_fr, csw::logging::level::error);

    const auto callback = start_repair();
    answer(200, padded(16370));
    EXPECT_THAT(failure_reasons(), ElementsAre(10));
    EXPECT_TRUE(log.contains(": its 65540 bytes are more than the 65536 that it may hold"));
    EXPECT_THAT(agent->symbols_given(), IsEmpty());
    expect_gone(agent, callback);

    // The reason recorded for the first repair must go, or it would still show in the check of the
    // second one.
    packets.clear();
    make_repair();
    const auto taken = start_repair();
    answer(200, padded(16369));
    EXPECT_THAT(failure_reasons(), IsEmpty());
    ASSERT_EQ(taken->responses().size(), 1U);
    // The first callback still holds a result for this agent, so expect_gone() with its count of
    // references would not fit here.
    EXPECT_TRUE(taken->responses()[0].success);
    // The 16370 symbols that were not asked for cost four lines.
    EXPECT_EQ(log.count("which exists for a symbol with SBN = "), 3U);
    // Unrequested are the 16369 padding symbols and ESI 1 of block 0, together 16370. Three get a
    // line each, and the fourth line sums up the remaining 16367.
    EXPECT_TRUE(log.contains("16367 more lines like the last were not logged"));
    EXPECT_EQ(log.count("doesn't exist for symbol"), 0U);
}

TEST_F(repair_answers_test, raptorq_symbols_carry_their_esi_in_24_bits)
{
    agent->fec_type = 6;
    // 65536 is the first ESI that does not fit in 16 bits, so the pair crosses the border between
    // the two layouts.
    agent->missing_symbols = {{1, {65535, 65536}}};
    const auto callback = start_repair();
    // Here the top byte is the SBN and the lower three are the ESI: 0x0100FFFF is block 1, ESI
    // 65535. Read as 16 and 16 bits it would be block 256. The second symbol of the group then
    // gets ESI 65536.
    answer(200, group(2, 0x0100FFFF, symbol('q', 8)));
    ASSERT_EQ(callback->responses().size(), 1U);
    EXPECT_TRUE(callback->responses()[0].success);
    ASSERT_EQ(agent->symbols_given().size(), 2U);
    EXPECT_EQ(agent->symbols_given()[1].esi, 65536U);
    EXPECT_EQ(agent->symbols_given()[1].sbn, 1U);
}

TEST_F(repair_answers_test, a_body_that_is_empty_cut_short_or_incomplete_fails_the_repair)
{
    // An empty body has a reason of its own, 10. The others hold something that cannot be
    // completed and share reason 11, whether the cut falls in the count, the payload id or the
    // symbols.
    struct
    {
        std::string body;
        int reason;
    } const cases[] = {
        {"", 10},
        {"\x01", 11},
        {group(1, 2, "").substr(0, 4), 11},
        {group(3, 2, symbol('a', 4) + "aa"), 11}, // cut before the group's last symbol
        {group(3, 7, symbol('a', 8)), 11},        // the group's last symbol is missing altogether
        {group(0, 2, ""), 11},                    // answered, but the symbols asked for never came
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.size());
        // Each round needs a clean record of reasons and a new repair, since the one before has
        // ended; the agent with its missing symbols is kept.
        packets.clear();
        make_repair();
        const auto callback = start_repair();
        answer(200, c.body);
        EXPECT_THAT(failure_reasons(), ElementsAre(c.reason));
        ASSERT_EQ(callback->responses().size(), 1U);
        EXPECT_FALSE(callback->responses()[0].success);
        expect_gone(agent, callback);
    }
}

TEST_F(repair_answers_test, redirects_are_followed_with_the_query_and_a_loop_ends_the_repair)
{
    const auto callback = start_repair();
    // The new address has no query of its own, so the original one, symbol list included, must be
    // added to it.
    const std::string query = urls().front().substr(urls().front().find('?'));
    // The header's name is in lower case here and capitalised below: both spellings must be found.
    answer(302, {}, {{"location", "http://other.example/r"}});
    ASSERT_EQ(http->requests().size(), 2U);
    EXPECT_EQ(http->last().url, "http://other.example/r" + query);
    // Together with the one above this makes ten redirects, each followed by a request, so 11
    // requests are out.
    for (int k = 0; k < 9; ++k)
        answer(302, {}, {{"Location", "http://other.example/r"}});
    EXPECT_EQ(http->requests().size(), 11U);
    EXPECT_THAT(failure_reasons(), IsEmpty());
    // The eleventh redirect in a row is not followed; the repair ends with reason 23 and the
    // number of requests stays at 11.
    answer(302, {}, {{"Location", "http://other.example/r"}});
    EXPECT_EQ(http->requests().size(), 11U);
    EXPECT_THAT(failure_reasons(), ElementsAre(23));
    expect_gone(agent, callback);
}

TEST_F(repair_answers_test, each_error_status_leads_where_it_should)
{
    parameters.setFullFileRepairEnable(true);
    procedure()._serviceUriList = {"http://repair.example/fr", "http://spare.example/fr"};
    struct
    {
        std::uint32_t status;
        std::string body;
        fake_http_client::header_list headers;
        std::vector<int> reasons;
        std::string next; ///< the start of the next request's URL, if one goes out
    } const cases[] = {
        {404, "", {}, {23}, ""},
        {302, "", {{"Server", "x"}}, {12}, ""},
        {302, "", {{"Location", ""}}, {13}, ""},
        {400, "code 0001", {}, {}, "http://"},
        {400, "code 20003", {}, {}, "fileURI="},
        {400, "nonsense", {}, {19}, ""},
        {400, "", {}, {10}, ""},
        {400, "code 0001" + std::string(64 * 1024, ' '), {}, {10}, ""}, // past the bound, not read
        {501, "", {}, {20}, ""},
        {501, "", {{"server", "mbms/6"}}, {21}, ""},
        {501, "", {{"Server", "MBMS/6"}}, {}, "fileURI="},
        {401, "", {}, {}, "http://"},
        {503, "", {}, {}, "http://"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 20));
        packets.clear();
        make_repair();
        const auto callback = start_repair();
        const std::size_t sent = http->requests().size();
        // The first server is drawn at random, so the later checks compare with this URL and not
        // with a fixed host.
        const std::string first = http->last().url;
        answer(c.status, c.body, c.headers);
        EXPECT_EQ(failure_reasons(), c.reasons);
        // Where the repair goes on, the list of reasons in the table is empty: moving to another
        // server or to the entire file is not reported as a failure.
        if (c.next.empty()) {
            EXPECT_EQ(http->requests().size(), sent);
            expect_gone(agent, callback);
            continue;
        }
        ASSERT_EQ(http->requests().size(), sent + 1);
        const std::string url = http->last().url;
        if (c.next == "fileURI=") {
            // The entire file, from the server that the request went to.
            EXPECT_EQ(url, first.substr(0, first.find('?')) + "?fileURI=http://broadcast.example/file40.bin"
                                                              "&Content-MD5=1B2M2Y8AsgTpgAmY7PhCfg==");
        } else {
            // Only the part before the question mark may change. The query must be identical, or
            // the other server would be asked for different symbols.
            EXPECT_NE(url.substr(0, url.find('?')), first.substr(0, first.find('?')));
            EXPECT_EQ(url.substr(url.find('?')), first.substr(first.find('?')));
        }
        // Ends the request that went out in this round. Answers go to the oldest pending request,
        // so one left over would take the answer meant for the next round.
        http->answer(404, "");
        run();
    }
    EXPECT_THAT(files_below(storage.path("http")), IsEmpty());
}

TEST_F(repair_answers_test, a_request_turned_to_the_entire_file_keeps_asking_for_it_on_other_servers_and_redirects)
{
    parameters.setFullFileRepairEnable(true);
    procedure()._serviceUriList = {"http://repair.example/fr", "http://spare.example/fr"};
    const auto callback = start_repair();
    // The server is remembered because the switch to the entire file must stay with it, while the
    // busy answer after that must leave it.
    const std::string server = http->last().url.substr(0, http->last().url.find('?'));
    // The query of the base without a symbol list. It has to survive the two moves that follow, to
    // the spare server and through the redirect.
    const std::string entire = std::string(base).substr(std::string(base).find('?'));
    answer(400, "code 0004");
    ASSERT_EQ(http->requests().size(), 2U);
    EXPECT_EQ(http->last().url, server + entire);
    answer(503);
    ASSERT_EQ(http->requests().size(), 3U);
    EXPECT_NE(http->last().url, server + entire);
    EXPECT_EQ(http->last().url.substr(http->last().url.find('?')), entire);
    answer(302, {}, {{"Location", "http://other.example/r"}});
    ASSERT_EQ(http->requests().size(), 4U);
    EXPECT_EQ(http->last().url, "http://other.example/r" + entire);
    const std::string content = "the whole file";
    // Set only now because the content is chosen here, but it must be in place before the answer
    // is handled, since the size of the file bounds what the answer may hold.
    agent->transfer_length = content.size();
    answer(200, "\r\n--b\r\nContent-Type: text/plain\r\n\r\n" + content + "\r\n--b--\r\n",
           {{"Content-Type", "multipart/related; boundary=b"}});
    expect_entire_file(callback, content);
}

TEST_F(repair_answers_test, busy_servers_are_each_tried_once_a_pass_and_then_the_repair_fails)
{
    procedure()._serviceUriList = {"http://repair.example/fr", "http://spare.example/fr"};
    const auto callback = start_repair();
    answer(503);
    ASSERT_EQ(http->requests().size(), 2U);
    // Status 408 is handled like 503 here: the server counts as used, and the next one would be
    // asked if there were any.
    answer(408); // both servers used: a further pass after the retry period
    EXPECT_EQ(http->requests().size(), 2U);
    // 59 s and then 1 s reach the retry period of 60 s exactly, which shows that nothing happens
    // early.
    clock.advance(59s);
    EXPECT_EQ(http->requests().size(), 2U);
    clock.advance(1s);
    // The window closes 190 s after the start: the second pass is too late for its second server.
    EXPECT_EQ(http->requests().size(), 2U);
    EXPECT_THAT(failure_reasons(), ElementsAre(2));
    expect_gone(agent, callback);
}

TEST_F(repair_answers_test, two_downloads_of_one_file_are_repaired_at_once_each_retrying_on_a_server_it_has_not_tried)
{
    const auto server_of = [](const std::string& url) { return url.substr(0, url.find('?')); };
    const auto query_of = [](const std::string& url) { return url.substr(url.find('?')); };
    // Two repairs have requests out at the same time, so an answer must be addressed by its
    // message id; the oldest pending request might belong to the other download.
    const auto answer_to = [&](std::uint32_t messageId, std::uint32_t status, const std::string& body) {
        const std::string path = storage.path("http/answer" + std::to_string(++_answers));
        write_file(path, body);
        http->answer_request(messageId, status, path);
        run();
    };
    // The groups bring exactly the seven missing symbols, so the same body serves both downloads.
    const std::string symbols = group(1, 0x00000002, symbol('a', 4)) + group(2, 0x00000007, symbol('b', 8)) +
                                group(3, 0x00030004, symbol('c', 12)) + group(1, 0x00030009, symbol('d', 4));
    struct
    {
        std::uint32_t seed;
        // When both start on one server, each must still move to the other after a 503: a server
        // tried by one download does not count as tried by the other.
        bool one_server; ///< the seed draws one server for both first GETs
    } const cases[] = {{3, true}, {4, false}};
    // Counted on across both rounds, so that no two downloads share an element handle.
    std::uint32_t element = element_handle;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        make_repair();
        repair->seedRandom(c.seed);
        packets.clear();
        procedure()._serviceUriList = {"http://repair.example/fr", "http://spare.example/fr"};
        start();
        // The file on the air, and again under a new TOI while the first download's repair waits: two downloads,
        // each an element of its own that misses the same symbols.
        const auto expiry = now() + 100;
        // The vectors keep one reference to each agent, which is the 1 that expect_gone() allows
        // for besides the results.
        std::vector<csw::base::shared_ptr<fake_repair_agent>> downloads;
        std::vector<csw::base::shared_ptr<recording_repair_callback>> callbacks;
        for (int download = 0; download < 2; ++download) {
            downloads.push_back(make_agent(++element, expiry));
            downloads.back()->content_location = agent->content_location;
            downloads.back()->symbol_length = agent->symbol_length;
            downloads.back()->missing_symbols = agent->missing_symbols;
            callbacks.push_back(request(downloads.back()));
        }
        // The client keeps the requests of earlier rounds, so new ones are counted from here.
        const std::size_t before = http->requests().size();
        // Each repair draws its own back-off, so the clock moves in steps of a second until both
        // requests are out. The limit of 200 steps keeps a failure from looping for ever.
        for (int second = 0; second < 200 && http->requests().size() < before + 2; ++second)
            clock.advance(1s);
        ASSERT_EQ(http->requests().size(), before + 2);
        const auto asked = http->requests();
        const std::vector<fake_http_client::sent_request> first(asked.begin() + static_cast<std::ptrdiff_t>(before),
                                                                asked.end());
        // One query from both: nothing but their servers tells their GETs apart.
        EXPECT_EQ(query_of(first[0].url), query_of(first[1].url));
        // Checks that the seed still gives the case that this round is meant for. If the way
        // servers are drawn changes, other seeds are needed.
        ASSERT_EQ(server_of(first[0].url) == server_of(first[1].url), c.one_server);

        std::vector<std::uint32_t> retries;
        for (const auto& sent : first) {
            answer_to(sent.messageId, 503, {});
            const auto retry = http->last();
            // A new id proves that the last request is a retry and not the one just answered.
            ASSERT_NE(retry.messageId, sent.messageId);
            EXPECT_EQ(query_of(retry.url), query_of(sent.url));
            EXPECT_NE(server_of(retry.url), server_of(sent.url)) << "a busy server's GET goes to the other";
            retries.push_back(retry.messageId);
        }
        for (const std::uint32_t retry : retries)
            answer_to(retry, 200, symbols);
        EXPECT_THAT(failure_reasons(), IsEmpty());
        // Checked only after both have finished: they belong to one service, which stays pending
        // as long as either of them does.
        for (std::size_t download = 0; download < downloads.size(); ++download) {
            EXPECT_EQ(downloads[download]->symbols_given().size(), 7U);
            ASSERT_EQ(callbacks[download]->responses().size(), 1U);
            EXPECT_TRUE(callbacks[download]->responses()[0].success);
            expect_gone(downloads[download], callbacks[download]);
        }
        // Stops this round's repair before make_repair() replaces it in the next.
        repair->shutdown();
    }
}

TEST_F(repair_answers_test, within_the_window_the_passes_run_out_with_reason_3)
{
    // A long random period moves the end of the window far out, so that it is the number of
    // passes, not the time, that ends this repair.
    procedure()._randomTimePeriod = 3000;
    procedure()._serviceUriList = {"http://repair.example/fr", "http://spare.example/fr"};
    const auto callback = start_repair();
    ASSERT_EQ(http->requests().size(), 1U);
    // The back-off is drawn from the same long period, so a late draw could leave no time for a
    // second pass. The check makes such a seed show up here and not as a wrong reason below.
    ASSERT_GE(agent->fdt_expiry + 60 + 3000, now() + 60) << "the seed leaves room for a second pass";
    answer(401);
    // Both servers are used up now. The third request comes a minute later as the start of the
    // second pass, and two servers in two passes make four requests in all.
    answer(401);
    clock.advance(60s);
    ASSERT_EQ(http->requests().size(), 3U);
    answer(503);
    EXPECT_EQ(http->requests().size(), 4U);
    answer(503);
    EXPECT_THAT(failure_reasons(), ElementsAre(3));
    EXPECT_EQ(http->requests().size(), 4U);
    expect_gone(agent, callback);
}

TEST_F(repair_answers_test, a_request_that_could_not_start_goes_to_another_server)
{
    procedure()._serviceUriList = {"http://repair.example/fr", "http://spare.example/fr"};
    start_repair();
    const std::string first = http->last().url;
    // The request fails in the client without any status. That counts against the server like a
    // busy answer.
    http->refuse();
    run();
    ASSERT_EQ(http->requests().size(), 2U);
    EXPECT_NE(http->last().url, first);
}

TEST_F(repair_answers_test, the_entire_file_arrives_as_multipart_related_with_its_md5)
{
    parameters.setFullFileRepairEnable(true);
    // With 90 percent missing and the entire-file repair enabled, the request names no symbols at
    // all.
    agent->missing_percentage = 90;
    const auto callback = start_repair();
    ASSERT_EQ(http->requests().size(), 1U);
    EXPECT_EQ(http->last().url, "http://repair.example/fr?fileURI=http://broadcast.example/file40.bin"
                                "&Content-MD5=1B2M2Y8AsgTpgAmY7PhCfg==");
    // The leading blank shows that the data is not trimmed. The pieces "\r\n--c" and "\r\n-b"
    // resemble the delimiter "\r\n--b" but differ from it in one place, so they must stay part of
    // the file.
    const std::string content = " starts with a blank\r\n--c\r\n-b";
    agent->transfer_length = content.size();
    const std::string path =
        answer(200, "\r\n--b\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--b--\r\n",
               {{"Content-Type", "multipart/related; boundary=b"}});
    expect_entire_file(callback, content);
    EXPECT_FALSE(path_exists(path));
}

TEST_F(repair_answers_test, an_entire_file_that_cannot_be_decoded_fails_with_reason_9_and_leaves_no_file)
{
    parameters.setFullFileRepairEnable(true);
    agent->missing_percentage = 90;
    const auto callback = start_repair();
    // An asterisk is not in the base64 alphabet, so decoding must stop with an error and not
    // deliver the bytes that came out before it.
    answer(200,
           "\r\n--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
           "not*base64*at*all\r\n--b--\r\n",
           {{"Content-Type", "multipart/related; boundary=b"}});
    EXPECT_THAT(failure_reasons(), ElementsAre(9));
    ASSERT_EQ(callback->responses().size(), 1U);
    EXPECT_TRUE(callback->responses()[0].fileLocation.empty());
    // The whole storage is searched, not only the answer folder, so a partly written result would
    // be found wherever it was put.
    for (const std::string& file : files_below(storage.root()))
        EXPECT_THAT(file, ::testing::Not(::testing::HasSubstr("fr_")));
    expect_gone(agent, callback);
}

TEST_F(repair_answers_test, an_entire_file_answer_larger_than_the_file_encoded_fails_with_reason_9)
{
    const capturing_log log(log_tag::ozu_fr, csw::logging::level::error);
    parameters.setFullFileRepairEnable(true);
    agent->missing_percentage = 90;
    const auto callback = start_repair();
    // The content alone is as long as the bound for an entire file, 2 * 10000 + 65536 = 85536
    // bytes, so the part's header and delimiters push the answer past it.
    const std::string content(2 * agent->transfer_length + 64 * 1024, 'x');
    answer(200, "\r\n--b\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--b--\r\n",
           {{"Content-Type", "multipart/related; boundary=b"}});
    EXPECT_THAT(failure_reasons(), ElementsAre(9));
    EXPECT_TRUE(log.contains("that it may hold"));
}

TEST_F(repair_answers_test, on_an_application_s_descriptors_the_entire_file_goes_to_the_final_one)
{
    parameters.setFullFileRepairEnable(true);
    agent->missing_percentage = 90;
    // The old final content is longer than the new file. If it were only written over and not cut
    // first, its tail would remain and the comparison below would fail.
    const app_descriptors app(*this, "old temporary content", "old final content that is longer than the file");

    const auto callback = start_repair();
    const std::string content = "\tstarts with a tab";
    agent->transfer_length = content.size();
    answer(200, "\r\n--b\r\nContent-Type: text/plain\r\n\r\n" + content + "\r\n--b--\r\n",
           {{"Content-Type", "multipart/related; boundary=\"b\""}});
    ASSERT_EQ(callback->responses().size(), 1U);
    const FileRepairResponseMessage result = callback->responses()[0];
    EXPECT_TRUE(result.success);
    EXPECT_TRUE(result.entireFileDownloaded);
    // The application already owns the destination, so the result carries no path.
    EXPECT_TRUE(result.fileLocation.empty());
    EXPECT_EQ(result.calculatedMD5, ozu_utils::md5Hex(content));
    EXPECT_EQ(read_file(app.final_path), content);
    EXPECT_EQ(open_descriptor_count(), app.open_before) << "the handles that file repair opened are closed";
}

TEST_F(repair_answers_test, on_descriptors_an_entire_file_of_another_length_fails_with_reason_9)
{
    // One byte less and one byte more than the answer brings, so both a file that is too long and
    // one that is too short are covered.
    for (const std::size_t length : {std::size_t{17}, std::size_t{19}}) {
        SCOPED_TRACE(length);
        make_repair();
        parameters.setFullFileRepairEnable(true);
        agent->missing_percentage = 90;
        const app_descriptors app(*this, "", "");
        const auto callback = start_repair();
        agent->transfer_length = length; // of the 18 bytes that the answer holds
        answer(200, "\r\n--b\r\nContent-Type: text/plain\r\n\r\n\tstarts with a tab\r\n--b--\r\n",
               {{"Content-Type", "multipart/related; boundary=b"}});
        ASSERT_FALSE(failure_reasons().empty());
        // The reasons are not cleared between the two lengths, so the last one is the one that
        // belongs to this round.
        EXPECT_EQ(failure_reasons().back(), 9);
        ASSERT_EQ(callback->responses().size(), 1U);
        EXPECT_FALSE(callback->responses()[0].success);
        EXPECT_EQ(read_file(app.final_path), "") << "no file of another length is left in the application's final file";
        EXPECT_EQ(open_descriptor_count(), app.open_before) << "the handles that file repair opened are closed";
    }
}

TEST_F(repair_answers_test, a_descriptor_that_cannot_be_emptied_fails_the_entire_file_with_reason_9)
{
    parameters.setFullFileRepairEnable(true);
    agent->missing_percentage = 90;
    agent->element._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
    // Any operation on a number that is not open fails, which stands in for an application that
    // has already closed its files.
    agent->element._temp_fd = 1'000'000; // no descriptor of the process
    agent->element._final_fd = 1'000'001;
    const auto callback = start_repair();
    const std::string path =
        answer(200, "\r\n--b\r\n\r\nx\r\n--b--\r\n", {{"Content-Type", "multipart/related; boundary=b"}});
    EXPECT_THAT(failure_reasons(), ElementsAre(9));
    EXPECT_FALSE(path_exists(path));
    expect_gone(agent, callback);
}

// Both ends of a range belong to it: {0, 9} is ten bytes, as in "bytes=0-9".
MissingByteRangeInfo run_of(std::vector<byte_range> ranges)
{
    MissingByteRangeInfo run;
    run._byteRanges = std::move(ranges);
    return run;
}

/// Byte-range repairs of element 40: two servers in location 1 and one in location 2, and three missing ranges in
/// two runs.
class byte_range_test : public repair_answers_test
{
protected:
    byte_range_test()
    {
        const std::uint64_t open = now() + 1000;
        agent->location_1 = {{open, {"http://one.example/f", "f"}}};
        agent->base_urls_1 = {"http://two.example/"};
        agent->location_2 = {{open, {"http://three.example/f"}}};
        agent->etag = "abc";
        // Each run is keyed by its first byte. The agent is to be given a run only when all its
        // ranges are there, so the run at 0 waits for both 0-9 and 100-109.
        agent->byte_range_runs = {{0, run_of({{0, 9}, {100, 109}})}, {3000, run_of({{3000, 3019}})}};
    }

    /// The host of the last request.
    std::string host() const
    {
        const std::string url = http->last().url;
        return url.substr(7, url.find('/', 7) - 7);
    }

    // The closing CR and LF belong to the next delimiter and not to the data. Callers add the
    // final "--z--" themselves.
    static std::string part(const std::string& range, const std::string& data)
    {
        return "--z\r\nContent-Range: bytes " + range + "/5000\r\n\r\n" + data + "\r\n";
    }

    // In capitals because the media type must be recognised in any case; the boundary's value is
    // taken as written.
    static constexpr char multipart[] = "MULTIPART/BYTERANGES; boundary=z";
};

TEST_F(byte_range_test, ranges_come_in_any_order_and_form_and_each_run_reaches_the_agent_once)
{
    const auto callback = start_repair();
    ASSERT_EQ(http->requests().size(), 1U);
    EXPECT_EQ(http->last().headers.at("Range"), "bytes=0-9,100-109,3000-3019");
    EXPECT_EQ(http->last().headers.at("If-Match"), "\"abc\"");
    // The host is read before the answer and must be one of location 1, since location 2 is kept
    // for when both have failed.
    const std::string first = host();
    // The parts in reverse order, one of them twice.
    answer(206,
           part("3000-3019", std::string(20, 'c')) + part("100-109", std::string(10, 'b')) +
               part("100-109", std::string(10, 'x')) + part("0-9", std::string(10, 'a')) + "--z--\r\n",
           {{"content-type", multipart}});
    ASSERT_EQ(callback->responses().size(), 1U);
    EXPECT_TRUE(callback->responses()[0].success);
    EXPECT_FALSE(callback->responses()[0].entireFileDownloaded);
    const auto runs = agent->runs_given();
    ASSERT_EQ(runs.size(), 2U);
    // The run at 3000 is complete after the first part, so it is given first. The run at 0 follows
    // once its earlier range arrives last.
    EXPECT_THAT(runs[0]._rangeData, ElementsAre(std::string(20, 'c')));
    // Within a run the data is in the order of the ranges, not of arrival. The b bytes show that
    // the first copy of 100-109 was kept and the repeated one ignored.
    EXPECT_THAT(runs[1]._rangeData, ElementsAre(std::string(10, 'a'), std::string(10, 'b')));
    EXPECT_EQ(http->requests().size(), 1U);
    EXPECT_THAT(first, ::testing::AnyOf("one.example", "two.example"));
    expect_gone(agent, callback);
}

TEST_F(byte_range_test, runs_completed_by_an_answer_after_a_cancel_are_dropped_with_one_line)
{
    const auto callback = start_repair();
    // Written by hand because answer() would run the queue at once, and here the cancel has to be
    // queued before anything runs.
    const std::string path = storage.path("http/late");
    write_file(path, part("0-9", std::string(10, 'a')) + part("100-109", std::string(10, 'b')) +
                         part("3000-3019", std::string(20, 'c')) + "--z--\r\n");
    const capturing_log log(log_tag::ozu_fr, csw::logging::level::error);
    // The cancel is queued behind the answer, ahead of the two runs that the answer completes.
    http->answer(206, path, {{"content-type", multipart}});
    repair->cancelFileRepair(agent->content_location, element_handle);
    run();
    EXPECT_THAT(failure_reasons(), ElementsAre(4));
    EXPECT_THAT(agent->runs_given(), IsEmpty());
    // Two runs are dropped but only one line is expected, and the count below makes sure that no
    // other error is logged.
    EXPECT_EQ(log.count("Byte ranges of request id 1 are dropped: file repair id 1 has ended"), 1U);
    EXPECT_EQ(log.count("[ERROR] "), 1U);
    expect_gone(agent, callback);
}

TEST_F(byte_range_test, a_part_that_joins_requested_ranges_fills_each_of_them)
{
    const auto callback = start_repair();
    // 10 bytes asked for, 90 that lie between the ranges, and 10 asked for again: 110 in all, as
    // the log line states. The middle must not reach the agent.
    std::string joined = std::string(10, 'a') + std::string(90, '-') + std::string(10, 'b');
    const capturing_log log(log_tag::ozu_fr);
    answer(206, part("0-109", joined) + part("3000-3019", std::string(20, 'c')) + "--z--\r\n",
           {{"Content-Type", multipart}});
    EXPECT_TRUE(log.contains("HTTP response mimefile parsed successfully, Byte range response size = 2"));
    EXPECT_TRUE(log.contains(" Data received for the content range :: 0  -  109 difference110"));
    EXPECT_TRUE(log.contains(" Data received for the content range :: 3000  -  3019 difference20"));
    ASSERT_EQ(callback->responses().size(), 1U);
    EXPECT_TRUE(callback->responses()[0].success);
    const auto runs = agent->runs_given();
    ASSERT_EQ(runs.size(), 2U);
    EXPECT_THAT(runs[0]._rangeData, ElementsAre(std::string(10, 'a'), std::string(10, 'b')));
    EXPECT_EQ(http->requests().size(), 1U);
}

TEST_F(byte_range_test, one_request_at_a_time_each_answered_by_a_single_range)
{
    // Without an etag there is no If-Match to tie the ranges to one version of the file; the tests
    // that clear it turn this check off as well.
    parameters.setDisableMD5CheckInByteRange(true);
    agent->etag.clear();
    // A long location leaves room for one run a request.
    agent->location_1 = {{now() + 1000, {"http://one.example/" + std::string(1975, 'p')}}};
    agent->byte_range_runs = {{0, run_of({{0, 9}})}, {3000, run_of({{3000, 3019}})}};
    const auto callback = start_repair();
    ASSERT_EQ(http->requests().size(), 1U);
    EXPECT_EQ(http->last().headers, (std::map<std::string, std::string>{{"Range", "bytes=0-9"}}));
    // A body one byte short of its range is no answer: the range goes to the next location.
    answer(206, std::string(9, 'a'), {{"Content-Range", "bytes 0-9/5000"}});
    ASSERT_EQ(http->requests().size(), 2U);
    EXPECT_EQ(host(), "three.example");
    EXPECT_EQ(http->last().headers.at("Range"), "bytes=0-9");
    answer(206, std::string(10, 'a'), {{"CONTENT-RANGE", "bytes 0-9/5000"}});
    ASSERT_EQ(http->requests().size(), 3U);
    EXPECT_EQ(http->last().headers.at("Range"), "bytes=3000-3019");
    // The first run is in, but the repair is not over until the second has been answered too.
    EXPECT_THAT(callback->responses(), IsEmpty());
    answer(206, std::string(20, 'c'), {{"Content-Range", "bytes 3000-3019/5000"}});
    ASSERT_EQ(callback->responses().size(), 1U);
    EXPECT_TRUE(callback->responses()[0].success);
    EXPECT_EQ(agent->runs_given().size(), 2U);
    expect_gone(agent, callback);
}

TEST_F(byte_range_test, failures_move_to_the_next_url_then_location_2_then_symbols)
{
    const auto callback = start_repair();
    std::vector<std::string> hosts{host()};
    // The first server of location 1 fails by status, the second by an incomplete answer and
    // location 2 by a request that never started, so three kinds of failure are seen to move the
    // repair on.
    answer(404);
    hosts.push_back(host());
    // A part short of the request is no answer either.
    answer(206, part("0-9", std::string(10, 'a')) + "--z--\r\n", {{"Content-Type", multipart}});
    hosts.push_back(host());
    http->refuse();
    run();
    ASSERT_EQ(http->requests().size(), 4U);
    // Which of the two servers comes first is drawn at random, so only the pair is fixed.
    EXPECT_THAT(std::vector<std::string>(hosts.begin(), hosts.begin() + 2),
                ::testing::UnorderedElementsAre("one.example", "two.example"));
    EXPECT_EQ(hosts[2], "three.example");
    // The symbols then, from the repair server.
    EXPECT_EQ(http->last().url, std::string(base) + "&SBN=0;ESI=2,7-8&SBN=3;ESI=4-6,9");
    // The Range and If-Match headers of the earlier requests must not be carried over to the
    // repair server.
    EXPECT_TRUE(http->last().headers.empty());
    // Groups may come in any order. The first one also holds ESI 9 of block 0, which was not asked
    // for and is passed over.
    answer(200, group(3, 0x00000007, symbol('a', 12)) + group(3, 0x00030004, symbol('b', 12)) +
                    group(1, 0x00030009, symbol('c', 4)) + group(1, 0x00000002, symbol('d', 4)));
    ASSERT_EQ(callback->responses().size(), 1U);
    EXPECT_TRUE(callback->responses()[0].success);
    // Running out of locations is no failure by itself, so none may be reported when the symbols
    // complete the repair.
    EXPECT_THAT(failure_reasons(), IsEmpty());
    expect_gone(agent, callback);
}

TEST_F(byte_range_test, a_location_whose_time_has_passed_is_skipped_for_the_next_one)
{
    // Long enough to be open after the back-off, which the check below confirms, and short enough
    // to run out while location 2 is still open.
    const std::uint64_t closes = now() + 200;
    agent->location_1 = {{closes, {"http://one.example/f", "f"}}};
    start_repair();
    ASSERT_LT(now(), closes);
    const std::string first = host();
    EXPECT_TRUE(first == "one.example" || first == "two.example") << first;
    // One second past the closing time, before the failure is handled: whether a location is still
    // open must be decided anew when the next address is chosen.
    clock.advance(std::chrono::seconds(closes + 1 - now()));
    answer(404);
    // The other server of location 1 is no longer usable: location 2 is asked.
    ASSERT_EQ(http->requests().size(), 2U);
    EXPECT_EQ(host(), "three.example");
}

TEST_F(byte_range_test, a_byte_range_request_is_posted_without_the_lines_of_a_resend)
{
    const capturing_log log(log_tag::ozu_fr);
    start_repair();
    ASSERT_EQ(http->requests().size(), 1U);
    EXPECT_EQ(log.count("[DEBUG] File repair posting HTTP request for repair id 1"), 1U);
    EXPECT_EQ(log.count(" and request id "), 0U);
    EXPECT_EQ(log.count("[TRACE] File Repair HTTP GET Requests have been placed on ioservice using post"), 1U);
    EXPECT_EQ(log.count("[INFO] File Repair HTTP GET Requests have been placed"), 0U);
}

TEST_F(byte_range_test, a_redirect_keeps_the_ranges_and_a_loop_moves_on)
{
    const auto callback = start_repair();
    // Kept whole, so that the comparison below covers If-Match as well as Range.
    const auto ranges = http->last().headers;
    const std::string first = host();
    answer(302, {}, {{"LOCATION", "http://elsewhere.example/g"}});
    ASSERT_EQ(http->requests().size(), 2U);
    EXPECT_EQ(http->last().url, "http://elsewhere.example/g");
    EXPECT_EQ(http->last().headers, ranges);
    // With the one above these are eleven redirects. Ten are followed, which makes 11 requests,
    // and after the eleventh the twelfth request goes to another location.
    for (int k = 0; k < 10; ++k)
        answer(302, {}, {{"Location", "http://elsewhere.example/g"}});
    ASSERT_EQ(http->requests().size(), 12U);
    EXPECT_NE(host(), first);
    EXPECT_NE(host(), "elsewhere.example");
    // For byte ranges a redirect loop costs only the location, while the same loop on the repair
    // server ends the repair.
    EXPECT_THAT(failure_reasons(), IsEmpty());
}

TEST_F(byte_range_test, an_answer_larger_than_its_ranges_is_refused_unread_in_bounded_memory)
{
    // 64 MiB for ranges of 3020 bytes from the first to the last, as a single range and as one part.
    const std::uint64_t huge = 64 << 20;
    const std::string range = csw::base::concat("0-", huge - 1);
    // The first answer names its range in the HTTP header and the second in the header of a part,
    // so both ways of reading a range meet the oversized body.
    const std::pair<std::string, fake_http_client::header_list> answers[] = {
        {"", {{"Content-Range", "bytes " + range + "/100000000"}}},
        {"--z\r\nContent-Range: bytes " + range + "/100000000\r\n\r\n", {{"Content-Type", multipart}}}};
    const capturing_log log(log_tag::ozu_fr, csw::logging::level::error);
    const auto callback = start_repair();
    for (const auto& [head, headers] : answers) {
        const std::string before = host();
        const std::string path = storage.path(csw::base::concat("http/huge", head.size()));
        write_file(path, head);
        {
            std::ofstream body(path, std::ios::binary | std::ios::app);
            const std::string chunk(1 << 20, 'h');
            for (std::uint64_t written = 0; written < huge; written += chunk.size())
                body << chunk;
            body << "\r\n--z--\r\n";
        }
        // The peak only ever rises, so it has to be reset after the file is written; otherwise
        // memory used earlier could hide what handling the answer takes.
        reset_peak_resident_bytes();
        const std::uint64_t peak = peak_resident_bytes();
        http->answer(206, path, headers);
        run();
        // A limit of 16 MiB is far below the 64 MiB of the body, so reading it into memory as a
        // whole would exceed it.
        EXPECT_LT(peak_resident_bytes() - peak, 16U << 20) << head;
        EXPECT_NE(host(), before) << "the ranges go to the next location";
        EXPECT_TRUE(log.contains("that it may hold")) << head;
        EXPECT_FALSE(path_exists(path));
    }
    EXPECT_TRUE(agent->runs_given().empty());
    EXPECT_THAT(failure_reasons(), IsEmpty());

    // Answers within their bound are taken in pieces as they are read.
    answer(206,
           part("0-9", std::string(10, 'a')) + part("100-109", std::string(10, 'b')) +
               part("3000-3019", std::string(20, 'c')) + "--z--\r\n",
           {{"Content-Type", multipart}});
    // The two refusals used up location 1, and this answer comes from location 2: a refused answer
    // must leave its ranges open to be asked for again.
    ASSERT_EQ(callback->responses().size(), 1U);
    EXPECT_TRUE(callback->responses()[0].success);
}

TEST_F(byte_range_test, each_request_tells_the_client_the_most_its_answer_may_hold)
{
    start_repair();
    // Its ranges span 3020 bytes, less than the file of 10000 that may come in their place.
    EXPECT_EQ(http->last().maxContentLength, 10000U);
}

TEST_F(repair_answers_test, each_request_tells_the_client_the_most_its_answer_may_hold)
{
    start_repair();
    // Seven symbols in groups of their own take at most 7 * (6 + 4) = 70 bytes, so the lower limit
    // of 64 KiB decides.
    EXPECT_EQ(http->last().maxContentLength, 64U * 1024) << "7 symbols of 4 bytes, at least 64 KiB";

    make_repair();
    parameters.setFullFileRepairEnable(true);
    agent->missing_percentage = 90;
    start_repair();
    // Twice the file's 10000 bytes leaves room for a transfer encoding and 64 KiB for the headers
    // of the parts, 85536 in all.
    EXPECT_EQ(http->last().maxContentLength, 2U * 10000 + 64 * 1024) << "the entire file, encoded";
}

TEST_F(byte_range_test, a_whole_file_answer_larger_than_the_file_fails_with_reason_9)
{
    const auto callback = start_repair();
    // One byte too many is enough. Status 200 means that the complete file came in place of the
    // ranges, and a wrong size fails the repair without trying the next location.
    answer(200, std::string(agent->transfer_length + 1, 'w'));
    EXPECT_THAT(failure_reasons(), ElementsAre(9));
    for (const std::string& file : files_below(storage.root()))
        EXPECT_THAT(file, ::testing::Not(::testing::HasSubstr("fr_entire_file")));
}

TEST_F(byte_range_test, the_whole_file_in_answer_to_ranges_is_taken_as_it_is)
{
    const auto callback = start_repair();
    const std::string content(agent->transfer_length, 'w');
    // No multipart wrapping here: the body itself is the file, and its length must match the
    // transfer length.
    answer(200, content);
    expect_entire_file(callback, content);
}

TEST_F(byte_range_test, a_whole_file_answer_that_cannot_be_read_or_copied_fails_with_reason_9_and_leaves_no_file)
{
    // In the first round the client names a file that does not exist, in the second one that
    // exists but is empty. Both must end alike, with no partial result left.
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "empty, so the copy fails" : "never stored");
        make_repair();
        packets.clear();
        const auto callback = start_repair();
        if (stored) {
            answer(200, "");
        } else {
            http->answer(200, storage.path("http/never-stored"));
            run();
        }
        EXPECT_THAT(failure_reasons(), ElementsAre(9));
        for (const std::string& file : files_below(storage.root()))
            EXPECT_THAT(file, ::testing::Not(::testing::HasSubstr("fr_entire_file")));
        expect_gone(agent, callback);
        repair->shutdown();
    }
}

TEST_F(byte_range_test, the_whole_file_in_answer_to_ranges_goes_to_an_application_s_final_descriptor)
{
    agent->element._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
    const std::string final = storage.path("app/final");
    // Shorter than the file of 10000 bytes and filled with another letter, so old content left in
    // place would show.
    write_file(final, std::string(6000, 'o'));
    const int finalFd = ::open(final.c_str(), O_RDWR);
    // Only the final descriptor is set, since a complete file does not pass through the
    // application's temporary one.
    agent->element._final_fd = finalFd;
    const std::size_t descriptors = open_descriptor_count();
    const auto callback = start_repair();
    const std::string content(agent->transfer_length, 'w');
    answer(200, content);
    ASSERT_EQ(callback->responses().size(), 1U);
    const FileRepairResponseMessage result = callback->responses()[0];
    EXPECT_TRUE(result.success);
    EXPECT_TRUE(result.fileLocation.empty());
    EXPECT_EQ(result.calculatedMD5, ozu_utils::md5Hex(content));
    // Compared as a boolean so that a failure does not print two texts of 10000 characters.
    EXPECT_TRUE(read_file(final) == content);
    EXPECT_EQ(open_descriptor_count(), descriptors);
    ::close(finalFd);
}

TEST_F(byte_range_test, locations_are_the_available_urls_of_the_last_entry_resolved_against_absolute_bases)
{
    // The base has 20 + 1970 = 1990 characters. A relative name of 9 gives 1999, which is still
    // used, and one of 10 gives 2000, which is not.
    const std::string longBase = "http://long.example/" + std::string(1970, 'b');
    // More than 32 bits can hold, so closing times have to be kept and compared in 64 bits.
    constexpr std::uint64_t later = 9'000'000'000;
    agent->etag.clear(); // no If-Match, which a URL of 1999 characters leaves no room for
    parameters.setDisableMD5CheckInByteRange(true);
    struct
    {
        std::vector<fdc::se::alternate_location> locations;
        std::vector<std::string> bases;
        std::set<std::string> urls; ///< the first request goes to one of these; none: symbols
    } const cases[] = {
        {{{0, {"http://gone.example/f"}}}, {}, {}},
        {{{1, {"r"}}}, {"http://x.example/", "ftp://y.example/", "https://z.example"}, {}},
        {{{later, {"r"}}},
         {"http://x.example/", "ftp://y.example/", "https://z.example"},
         {"http://x.example/r", "https://z.example/r"}},
        {{{later, {"http://a.example/f"}}, {later, {"http://b.example/f"}}}, {}, {"http://b.example/f"}},
        {{{later, {"http://a.example/f"}}, {later, {"rel"}}}, {}, {"http://a.example/f"}},
        {{{later, {std::string(10, 'r')}}}, {longBase}, {}},
        {{{later, {std::string(9, 'r')}}}, {longBase}, {longBase + std::string(9, 'r')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.urls.size());
        agent->location_1 = c.locations;
        agent->base_urls_1 = c.bases;
        // With location 2 empty, a location 1 that offers nothing leads straight to the symbols,
        // which makes the two outcomes easy to tell apart.
        agent->location_2.clear();
        make_repair();
        const std::size_t sent = http->requests().size();
        start_repair();
        ASSERT_EQ(http->requests().size(), sent + 1);
        if (c.urls.empty()) {
            // A request that starts with the base and has no headers is one for symbols.
            EXPECT_EQ(http->last().url.rfind(base, 0), 0U);
            EXPECT_TRUE(http->last().headers.empty());
        } else {
            EXPECT_EQ(c.urls.count(http->last().url), 1U) << http->last().url;
            EXPECT_EQ(http->last().headers.count("Range"), 1U);
        }
        http->answer(404);
        run();
        // With two addresses the first 404 only moves the request to the other one, which then
        // needs an answer of its own.
        if (c.urls.size() > 1)
            http->answer(404);
        run();
    }
}

} // namespace
} // namespace ozu::test
