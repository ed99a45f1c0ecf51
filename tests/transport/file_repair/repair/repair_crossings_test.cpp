#include "services/file_delivery/interface/lent_descriptors.h"
#include "services/file_delivery/temp_files/temp_files_store.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/transport/file_repair/repair/repair_fixture.h"
#include "transport/flute_client/interface/pair_writes.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char no_request[] = "No file repair request for HTTP msg id ";

std::string group(std::uint16_t count, std::uint32_t payloadId, const std::string& symbols)
{
    std::string bytes;
    bytes += static_cast<char>(count >> 8);
    bytes += static_cast<char>(count & 0xFF);
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>((payloadId >> shift) & 0xFF);
    return bytes + symbols;
}

std::string multipart(const std::string& content)
{
    return "\r\n--b\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--b--\r\n";
}

const fake_http_client::header_list multipart_type = {{"Content-Type", "multipart/related; boundary=b"}};

/// Repairs of element 40 whose requests are out when their capture, its descriptors, the servers or the component go:
/// symbols of 4 bytes, SBN 0 ESIs 2, 7 and 8 missing, two repair servers.
class repair_crossings_test : public repair_fixture
{
protected:
    repair_crossings_test()
    {
        parameters.setFileRepairUriMaxLength(8190);
        parameters.setHTTPRetryAttempts(2);
        parameters.setHTTPRetryPeriod(10);
        parameters.setFullFileRepairEnable(true);
        procedure()._serviceUriList = {"http://repair.example/fr", "http://spare.example/fr"};
        agent->symbol_length = 4;
        agent->transfer_length = 100;
        agent->missing_symbols = {{0, {2, 7, 8}}};
    }

    /// Starts, hands the agent's request in and lets its back-off pass, so that its first request is out.
    csw::base::shared_ptr<recording_repair_callback> start_repair(std::shared_ptr<const void> descriptors = {})
    {
        auto callback = hand_in(std::move(descriptors));
        NextScheduledEvent event;
        repair->getNextScheduledEvent(event);
        clock.advance(std::chrono::seconds(event.eventTime + 1 - now()));
        run();
        return callback;
    }

    /// Starts and hands the agent's request in: it waits for its back-off.
    csw::base::shared_ptr<recording_repair_callback> hand_in(std::shared_ptr<const void> descriptors = {})
    {
        agent->fdt_expiry = static_cast<std::uint32_t>(now() + 100);
        start();
        return request(agent, std::move(descriptors));
    }

    /// Answers the oldest pending request with a body stored as the HTTP client stores it.
    std::string answer(std::uint32_t status, const std::string& body = {},
                       const fake_http_client::header_list& headers = {})
    {
        const std::string path = storage.path("http/answer" + std::to_string(++_answers));
        write_file(path, body);
        http->answer(status, path, headers);
        run();
        return path;
    }

    void cancel()
    {
        repair->cancelFileRepair(agent->content_location, element_handle);
        run();
    }

    /// Makes the repair one of seven symbols of SBN 0, handed over a step at a time: at 1 MiB a second in ten steps,
    /// 3 of these symbols a step.
    void ask_for_symbols_in_steps()
    {
        agent->missing_percentage = 0;
        agent->symbol_length = 4369;
        agent->transfer_length = 100000;
        agent->missing_symbols = {{0, {0, 1, 2, 3, 4, 5, 6}}};
    }

    /// Answers the GET with the seven symbols and runs the answer and the first step of their hand-over, which posts
    /// the next: the symbols handed over by then, more than none and fewer than half.
    std::size_t hand_over_the_first_step()
    {
        const std::string path = storage.path("http/answer");
        write_file(path, group(7, 0x00000000, std::string(7 * 4369, 's')));
        http->answer(200, path);
        EXPECT_TRUE(loop->run_one()); // the answer: the first step is posted
        EXPECT_TRUE(loop->run_one()); // the first step
        const std::size_t given = agent->symbols_given().size();
        EXPECT_GT(given, 0U);
        EXPECT_LT(2 * given, 7U);
        return given;
    }

    /// The repair ended at the cancel with reason 4, once, and nothing of it is left: no service pending, no answer
    /// file, the agent held only by the test and the one result, and the component idle.
    void expect_cancelled(const csw::base::shared_ptr<recording_repair_callback>& callback) const
    {
        EXPECT_THAT(failure_reasons(), ElementsAre(4));
        ASSERT_EQ(callback->responses().size(), 1U);
        EXPECT_FALSE(callback->responses()[0].success);
        EXPECT_EQ(callback->responses()[0].resultCode, 16);
        std::list<std::uint32_t> services;
        repair->getServicesListWithPendingActivity(services);
        EXPECT_THAT(services, IsEmpty());
        EXPECT_THAT(files_below(storage.path("http")), IsEmpty());
        EXPECT_EQ(agent.use_count(), 2);
        NextScheduledEvent event;
        repair->getNextScheduledEvent(event);
        EXPECT_EQ(event.eventTime, 0U);
        ASSERT_FALSE(reports.activity().empty());
        EXPECT_FALSE(reports.activity().back()) << "idle";
    }

    int _answers = 0;
};

TEST_F(repair_crossings_test, a_late_answer_of_a_cancelled_repair_is_dropped_with_one_line_whatever_it_says)
{
    struct late
    {
        const char* name;
        std::uint32_t status;
        std::string body;
        fake_http_client::header_list headers;
    };
    const std::vector<late> answers = {
        {"busy", 503, {}, {}},
        {"timed out", 408, {}, {}},
        {"redirected", 302, {}, {{"Location", "http://other.example/r"}}},
        {"symbols", 200, group(1, 0x00000002, "aaaa") + group(2, 0x00000007, "bbbbcccc"), {}},
        {"no such symbols", 400, "code 0004", {}},
    };
    for (const late& late : answers) {
        SCOPED_TRACE(late.name);
        make_repair();
        packets.clear();
        const auto callback = start_repair();
        const std::size_t sent = http->requests().size();
        cancel();
        expect_cancelled(callback);

        const capturing_log log(log_tag::ozu_fr, csw::logging::level::error);
        const std::string body = answer(late.status, late.body, late.headers);
        clock.advance(1h);
        run();
        EXPECT_EQ(http->requests().size(), sent) << "nothing is asked again";
        EXPECT_THAT(agent->symbols_given(), IsEmpty());
        EXPECT_EQ(log.count(no_request), 1U);
        EXPECT_EQ(log.lines().size(), 1U);
        EXPECT_FALSE(path_exists(body));
        expect_cancelled(callback);
        repair->shutdown();
    }
}

TEST_F(repair_crossings_test, a_cancel_calls_off_the_retry_pass_that_waits_for_its_period)
{
    const auto callback = start_repair();
    answer(503);
    ASSERT_EQ(http->requests().size(), 2U);
    answer(503); // both servers used: the next pass waits 10 s
    ASSERT_EQ(http->requests().size(), 2U);
    cancel();
    clock.advance(10s);
    run();
    EXPECT_EQ(http->requests().size(), 2U);
    expect_cancelled(callback);
}

// A day of cancels, each of a new file at one point of its repair's life, holds nothing: what the component keeps
// for a repair (its record, its indexes, its timers, its GETs' ids, its descriptors and its hearing of the lender)
// goes with the cancel and its late answers, so the heap after many cancels is the heap after a few. The test's own
// records (packets, requests, reports) are dropped at each round, so that what grows is the component's.
TEST_F(repair_crossings_test, a_day_of_cancels_at_every_point_of_a_repair_s_life_holds_nothing)
{
    enum class point
    {
        queued,        // in its back-off
        get_out,       // its first GET out
        retry_waiting, // both servers busy: the next pass waits for its period
        on_descriptors // a GET out for an application's lent pair
    };
    // A window so wide that no draw of the back-off ends it with the first GET.
    procedure()._randomTimePeriod = 1'000'000;
    start();
    std::uint32_t handle = 100;
    const auto cancel_one = [&](point at) {
        const auto each = make_agent(++handle, now() + 100);
        each->content_location = "http://example.com/f" + std::to_string(handle);
        each->symbol_length = 4;
        each->transfer_length = 100;
        each->missing_symbols = {{0, {2, 7, 8}}};
        int lent[2] = {-1, -1};
        if (at == point::on_descriptors) {
            for (int n = 0; n < 2; ++n) {
                const std::string path = storage.path("app/file" + std::to_string(n));
                write_file(path, "old");
                lent[n] = ::open(path.c_str(), O_RDWR);
                ASSERT_GE(lent[n], 0);
            }
            each->element._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
            each->element._temp_fd = lent[0];
            each->element._final_fd = lent[1];
            each->missing_percentage = 90;
        }
        const auto callback = request(each);
        if (at != point::queued) {
            NextScheduledEvent event;
            repair->getNextScheduledEvent(event);
            clock.advance(std::chrono::seconds(event.eventTime + 1 - now()));
            run();
            ASSERT_EQ(http->pending(), 1U);
        }
        if (at == point::retry_waiting) {
            for (int server = 0; server < 2 && http->pending() != 0; ++server)
                answer(503);
            ASSERT_EQ(http->pending(), 0U) << "the next pass waits";
        }
        repair->cancelFileRepair(each->content_location, handle);
        run();
        ASSERT_EQ(callback->responses().size(), 1U);
        while (http->pending() != 0)
            answer(200, multipart(std::string(100, 'n')), multipart_type); // late, dropped
        clock.advance(1h);
        run();
        for (const int fd : lent)
            if (fd >= 0)
                ::close(fd);
        EXPECT_THAT(failure_reasons(), ElementsAre(4));
        packets.clear();
        http->forget_requests();
        reports.clear();
    };
    constexpr int cancels = 200;
    for (const point at : {point::queued, point::get_out, point::retry_waiting, point::on_descriptors}) {
        SCOPED_TRACE(static_cast<int>(at));
        for (int n = 0; n < 20; ++n)
            cancel_one(at);
        const long long blocks = blocks_in_use();
        const std::size_t descriptors = open_descriptor_count();
        for (int n = 0; n < cancels; ++n)
            cancel_one(at);
        EXPECT_LT(blocks_in_use() - blocks, cancels / 4) << "blocks kept after " << cancels << " cancels";
        EXPECT_EQ(open_descriptor_count(), descriptors);
    }
    EXPECT_THAT(files_below(storage.path("http")), IsEmpty());
    repair->shutdown();
}

TEST_F(repair_crossings_test, a_cancel_that_comes_during_the_hand_over_of_symbols_stops_it)
{
    ask_for_symbols_in_steps();
    const auto callback = start_repair();
    const std::size_t given = hand_over_the_first_step();
    repair->cancelFileRepair(agent->content_location, element_handle);
    ASSERT_TRUE(loop->run_one()); // the step queued before the cancel
    run();                        // the cancel, and the step that the last one queued, which finds nothing
    EXPECT_EQ(agent->symbols_given().size(), 2 * given);
    expect_cancelled(callback);
}

/// An application's two lent descriptors, and two unrelated files that take their numbers once the pool has closed
/// them.
class lent_descriptors_test : public repair_crossings_test
{
protected:
    lent_descriptors_test()
    {
        agent->missing_percentage = 90; // the entire file
        agent->element._mount_point_type = csw::base::file::MOUNT_DESCRIPTOR;
    }

    ~lent_descriptors_test() override
    {
        for (const int fd : _opened)
            ::close(fd);
    }

    /// The application lends a new pair, and the unrelated files are as they were.
    virtual void lend()
    {
        write_file(storage.path("app/temp"), "old temporary content");
        write_file(storage.path("app/final"), "old final content");
        write_file(storage.path("other/one"), "unrelated one");
        write_file(storage.path("other/two"), "unrelated two");
        agent->element._temp_fd = open_file("app/temp");
        agent->element._final_fd = open_file("app/final");
    }

    int open_file(const char* name)
    {
        const int fd = ::open(storage.path(name).c_str(), O_RDWR);
        _opened.push_back(fd);
        return fd;
    }

    /// The pool closes the pair, and the unrelated files are opened under the same numbers.
    void close_and_reuse_the_numbers()
    {
        const std::pair<int, const char*> reuse[] = {{agent->element._temp_fd, "other/one"},
                                                     {agent->element._final_fd, "other/two"}};
        for (const auto& [fd, name] : reuse) {
            ::close(fd);
            const int opened = ::open(storage.path(name).c_str(), O_RDWR);
            ASSERT_GE(opened, 0);
            if (opened != fd) {
                ASSERT_EQ(::dup2(opened, fd), fd);
                ::close(opened);
            }
        }
        // `_opened` closes the unrelated files under the lent numbers.
    }

    void expect_unrelated_files_untouched() const
    {
        EXPECT_EQ(read_file(storage.path("other/one")), "unrelated one");
        EXPECT_EQ(read_file(storage.path("other/two")), "unrelated two");
    }

    /// Makes the repair one of byte ranges, whose server answers with the whole file.
    void ask_for_byte_ranges()
    {
        agent->missing_percentage = 20;
        agent->location_1 = {{now() + 1000, {"http://one.example/f"}}};
        agent->etag = "abc";
        MissingByteRangeInfo run;
        run._byteRanges = {{0, 9}};
        agent->byte_range_runs = {{0, run}};
    }

    /// Runs `row`(byte ranges, descriptors open before, callback) for a new repair of the entire file and then one of
    /// byte ranges, each started on a new pair with no packets handed over.
    /// `in_the_back_off`: the repair is handed in, and its first GET is not out yet.
    template <class Row>
    void each_new_repair(Row row, bool in_the_back_off = false)
    {
        for (const bool byteRanges : {false, true}) {
            SCOPED_TRACE(byteRanges ? "byte ranges" : "symbols");
            make_repair();
            packets.clear();
            lend();
            if (byteRanges)
                ask_for_byte_ranges();
            const std::size_t descriptors = open_descriptor_count();
            row(byteRanges, descriptors, in_the_back_off ? hand_in() : start_repair());
        }
    }

    /// The server's 200 with the file's `content`, as the repair asked for it.
    void answer_with(bool byteRanges, const std::string& content)
    {
        answer(200, byteRanges ? content : multipart(content),
               byteRanges ? fake_http_client::header_list{} : multipart_type);
    }

    std::vector<int> _opened;
};

TEST_F(lent_descriptors_test, a_cancelled_repair_writes_nothing_into_the_numbers_that_others_took)
{
    each_new_repair([&](bool byteRanges, std::size_t descriptors, const auto& callback) {
        close_and_reuse_the_numbers();
        cancel();
        expect_cancelled(callback);
        EXPECT_EQ(open_descriptor_count(), descriptors) << "the repair has let go of its descriptors";
        answer_with(byteRanges, std::string(100, 'n'));
        expect_unrelated_files_untouched();
        expect_cancelled(callback);
        repair->shutdown();
    });
}

TEST_F(lent_descriptors_test, an_answer_taken_before_the_cancel_arrives_is_written_into_the_application_s_own_files)
{
    // The pool has closed the pair, but the cancel is still on its way to file repair's loop.
    for (const bool byteRanges : {false, true}) {
        SCOPED_TRACE(byteRanges ? "byte ranges" : "symbols");
        make_repair();
        lend();
        if (byteRanges)
            ask_for_byte_ranges();
        const auto callback = start_repair();
        const std::size_t descriptors = open_descriptor_count();
        close_and_reuse_the_numbers();
        const std::string content(100, 'n');
        answer(200, byteRanges ? content : multipart(content),
               byteRanges ? fake_http_client::header_list{} : multipart_type);
        expect_unrelated_files_untouched();
        EXPECT_EQ(read_file(storage.path("app/final")), content) << "through the repair's own descriptors";
        ASSERT_EQ(callback->responses().size(), 1U);
        EXPECT_EQ(open_descriptor_count() + 2, descriptors) << "both of the repair's own descriptors are closed";
        cancel();
        EXPECT_EQ(callback->responses().size(), 1U);
        repair->shutdown();
    }
}

/// A lender's guard that takes the pair back, telling no one, at the first hold after the file at `path` has reached
/// `size` bytes: just after the write that filled it.
class full_file_guard : public fdc::pair_writes
{
public:
    full_file_guard(std::string path, std::uint64_t size) : _path(std::move(path)), _size(size) {}
    std::unique_lock<std::mutex> hold() const override
    {
        struct stat now
        {};
        _gone = _gone || (::stat(_path.c_str(), &now) == 0 && static_cast<std::uint64_t>(now.st_size) == _size);
        return std::unique_lock<std::mutex>(_mutex);
    }
    bool gone() const override { return _gone; }
    std::shared_ptr<const void> hear_take_back(std::function<void()> /*heard*/) const override { return nullptr; }

private:
    const std::string _path;
    const std::uint64_t _size;
    mutable std::mutex _mutex;
    mutable bool _gone = false;
};

TEST_F(lent_descriptors_test, a_pair_taken_back_after_the_last_write_of_the_entire_file_ends_the_repair_as_cancelled)
{
    make_repair();
    lend();
    const std::string content(100, 'n');
    agent->element._pair_guard = std::make_shared<const full_file_guard>(storage.path("app/final"), content.size());
    const auto callback = start_repair();
    answer(200, multipart(content), multipart_type);
    EXPECT_EQ(read_file(storage.path("app/final")), content);
    expect_cancelled(callback);
    repair->shutdown();
}

/// A lender's guard that tells no one of its take-back: work on the pair finds it gone at its next step.
class silent_guard : public fdc::pair_writes
{
public:
    explicit silent_guard(std::shared_ptr<const fdc::pair_writes> guard) : _guard(std::move(guard)) {}
    std::unique_lock<std::mutex> hold() const override { return _guard->hold(); }
    bool gone() const override { return _guard->gone(); }
    std::shared_ptr<const void> hear_take_back(std::function<void()> /*heard*/) const override { return nullptr; }

private:
    const std::shared_ptr<const fdc::pair_writes> _guard;
};

/// The pair that a real pool lends, under the pool's guard as the file delivery manager gives it with the capture,
/// and held as the manager holds it.
class pooled_pair_test : public lent_descriptors_test, public ::testing::WithParamInterface<bool>
{
protected:
    pooled_pair_test()
    {
        ozu::setLentDescriptorCloser([this](std::int32_t fd) {
            ++closes[fd];
            ::close(fd);
        });
    }

    ~pooled_pair_test() override
    {
        lender.clearAll();
        ozu::setLentDescriptorCloser({});
    }

    /// From a real pool, which closes the numbers once it has given them up and the hold has gone.
    void lend() override
    {
        lent_descriptors_test::lend();
        for (const int fd : {agent->element._temp_fd, agent->element._final_fd})
            _opened.erase(std::find(_opened.begin(), _opened.end(), fd)); // the pool's to close
        lender.addFreeTempFiles({{"app/temp", agent->element._temp_fd}, {"app/final", agent->element._final_fd}});
        ASSERT_TRUE(lender.allocateFileDescPair({agent->element, "news", "a.txt", 1, {}}, lent));
        hold = std::make_unique<ozu::held_lent_pair>(lent);
        agent->element._pair_guard = std::make_shared<const ozu::lent_pair_writes>(lent, nullptr);
        if (!heard)
            agent->element._pair_guard = std::make_shared<const silent_guard>(agent->element._pair_guard);
    }

    /// As the row asks: the application's acknowledgement (true) or the pool by itself.
    void take_the_pair_back()
    {
        if (GetParam())
            lender.releaseUsedFileDescPair("news", "a.txt");
        else
            ASSERT_EQ(lender.leaveOutPast(0, 0), 1U);
    }

    /// The repair ends as cancelled, its descriptors back to the `descriptors` open before it began, and once the
    /// manager's hold goes each number of the pair closes once.
    void expect_cancelled_and_let_go(const csw::base::shared_ptr<recording_repair_callback>& callback,
                                     std::size_t descriptors)
    {
        expect_cancelled(callback);
        EXPECT_EQ(open_descriptor_count(), descriptors) << "the repair has let go of what it opened";
        hold.reset();
        for (const ozu::FileUriDescPair* file : {&lent.undecodedTempFile, &lent.finalTempFile})
            EXPECT_EQ(closes[file->fileDescriptor], 1) << file->fileUri;
    }

    ozu::TempFilesStore lender;
    ozu::TempFilePair lent;
    std::unique_ptr<ozu::held_lent_pair> hold;
    std::map<std::int32_t, int> closes;
    /// Whether the repair hears the take-back from the guard.
    bool heard = true;
};

// The pool takes the pair back while the repair waits for its back-off or has a GET out, and no cancel has reached
// file repair (none comes where the pool let go by itself), under a guard whose take-back the repair does not hear: at
// its next step the repair asks nothing more, drops its answer unread and ends as cancelled, so that its record, its
// hold and its busy state end with it. The files, which are the
// application's again, keep their bytes; once the manager's hold goes each number closes once, and files that take
// the numbers keep theirs.
TEST_P(pooled_pair_test, a_repair_whose_pair_the_pool_took_back_asks_and_writes_nothing_more_and_ends_as_cancelled)
{
    enum class answered
    {
        not_yet, // in the back-off, before the first GET
        busy,
        with_the_file,
    };
    heard = false;
    for (const answered late : {answered::not_yet, answered::busy, answered::with_the_file}) {
        SCOPED_TRACE(static_cast<int>(late));
        each_new_repair(
            [&](bool byteRanges, std::size_t descriptors, const auto& callback) {
                const std::size_t sent = http->requests().size();
                const capturing_log log(log_tag::ozu_fr, csw::logging::level::info);
                take_the_pair_back();
                EXPECT_TRUE(closes.empty()) << "the manager's hold keeps the numbers open";
                write_file(storage.path("app/temp"), "the app's own");
                write_file(storage.path("app/final"), "the app's own");
                if (late == answered::busy)
                    answer(503);
                else if (late == answered::with_the_file)
                    answer_with(byteRanges, std::string(100, 'n'));
                NextScheduledEvent event;
                repair->getNextScheduledEvent(event);
                if (event.eventTime != 0)
                    clock.advance(std::chrono::seconds(event.eventTime + 1 - now()));
                run();

                EXPECT_EQ(http->requests().size(), sent) << "nothing more is asked";
                EXPECT_EQ(log.count("the lender has taken back the pair that it repairs"), 1U);
                EXPECT_FALSE(log.contains("Total bytes written")) << "no write is tried";
                EXPECT_EQ(read_file(storage.path("app/temp")), "the app's own");
                EXPECT_EQ(read_file(storage.path("app/final")), "the app's own");
                expect_cancelled_and_let_go(callback, descriptors);
                EXPECT_EQ(open_descriptor_count() + 2, descriptors) << "only the pair given back closes";
                write_file(storage.path("other/one"), "unrelated one");
                write_file(storage.path("other/two"), "unrelated two");
                open_file("other/one");
                open_file("other/two");
                repair->shutdown();
                expect_unrelated_files_untouched();
                closes.clear();
                lender.clearAll();
            },
            late == answered::not_yet);
    }
}

// The give-back itself ends the repair, on its loop, whatever the repair waits for: its back-off, the answer to its
// GET or the period before its next pass. Nothing of it waits for a timer to fire: its own descriptors close and its
// timers are called off at once, and an answer that comes later is dropped.
TEST_P(pooled_pair_test, a_give_back_ends_the_repair_at_once_and_closes_what_it_opened)
{
    enum class waits
    {
        for_its_back_off,
        for_its_answer,
        for_its_next_pass,
    };
    for (const waits waiting : {waits::for_its_back_off, waits::for_its_answer, waits::for_its_next_pass}) {
        SCOPED_TRACE(static_cast<int>(waiting));
        each_new_repair(
            [&](bool byteRanges, std::size_t descriptors, const auto& callback) {
                if (waiting == waits::for_its_next_pass) {
                    answer(503);
                    answer(503);
                }
                const std::size_t sent = http->requests().size();
                EXPECT_EQ(open_descriptor_count(), descriptors + 2) << "the repair's own duplicates";
                take_the_pair_back();
                run();
                expect_cancelled(callback);
                EXPECT_EQ(open_descriptor_count(), descriptors) << "the repair has closed what it opened";
                if (waiting == waits::for_its_answer)
                    answer_with(byteRanges, std::string(100, 'n'));
                clock.advance(1h);
                run();
                EXPECT_EQ(http->requests().size(), sent) << "nothing more is asked";
                EXPECT_EQ(read_file(storage.path("app/final")), "old final content");
                expect_cancelled(callback);
                hold.reset();
                repair->shutdown();
                closes.clear();
                lender.clearAll();
            },
            waiting == waits::for_its_back_off);
    }
}

// The capture's cancel reaches the repair of its lent pair at each point of the repair's life: waiting for its
// back-off, with its GET out, with both servers busy and its next pass waiting, and while the symbols of a 200 are
// handed over a step at a time. The repair ends there, once, as cancelled; whatever comes later for it (the answer,
// the timer of its next pass, the next step) writes nothing, asks nothing and reopens nothing. Once the pool takes the
// pair back and the manager's hold goes, each lent number closes once, the repair's own duplicates are closed, and no
// answer or file that the repair made is left on disk.
TEST_P(pooled_pair_test, a_cancel_at_any_point_of_the_repair_ends_it_once_and_leaves_nothing_open_or_on_disk)
{
    enum class point
    {
        queued,
        get_out,
        retry_waiting,
        being_written,
    };
    for (const point at : {point::queued, point::get_out, point::retry_waiting, point::being_written}) {
        SCOPED_TRACE(static_cast<int>(at));
        make_repair();
        packets.clear();
        if (at == point::being_written) {
            ask_for_symbols_in_steps();
        }
        lend();
        const std::size_t descriptors = open_descriptor_count();
        const auto callback = at == point::queued ? hand_in() : start_repair();
        std::size_t given = 0;
        if (at == point::retry_waiting) {
            answer(503);
            answer(503);
            ASSERT_EQ(http->pending(), 0U) << "the next pass waits";
        } else if (at == point::being_written) {
            given = hand_over_the_first_step();
        }
        const std::size_t sent = http->requests().size();
        cancel();
        expect_cancelled(callback);
        EXPECT_EQ(open_descriptor_count(), descriptors) << "the repair has closed what it opened";

        if (at == point::get_out)
            answer_with(false, std::string(100, 'n'));
        clock.advance(1h);
        run();
        EXPECT_EQ(http->requests().size(), sent) << "nothing more is asked";
        EXPECT_LE(agent->symbols_given().size(), 2 * given) << "no step after the one queued before the cancel";
        EXPECT_EQ(read_file(storage.path("app/temp")), "old temporary content");
        EXPECT_EQ(read_file(storage.path("app/final")), "old final content");
        take_the_pair_back();
        run();
        expect_cancelled_and_let_go(callback, descriptors);
        EXPECT_EQ(closes.size(), 2U) << "no other number is closed";
        for (const std::string& file : files_below(storage.path("")))
            EXPECT_EQ(file.find("fr_"), std::string::npos) << file;
        repair->shutdown();
        closes.clear();
        lender.clearAll();
    }
}

// A pair given back before file repair took the request in: the repair ends as soon as it has, and waits for no
// back-off with what it opened.
TEST_P(pooled_pair_test, a_repair_asked_for_a_pair_given_back_already_ends_at_its_intake)
{
    lend();
    const std::size_t descriptors = open_descriptor_count();
    take_the_pair_back();
    const auto callback = hand_in();
    expect_cancelled(callback);
    EXPECT_EQ(open_descriptor_count(), descriptors);
    EXPECT_TRUE(http->requests().empty());
}

// The same while the symbols of an answer are handed over to the agent a step at a time: the step after the give-back
// hands nothing over, and the repair ends as cancelled.
TEST_P(pooled_pair_test, a_give_back_during_the_hand_over_of_symbols_stops_it)
{
    ask_for_symbols_in_steps();
    lend();
    const std::size_t descriptors = open_descriptor_count();
    const auto callback = start_repair();
    const std::size_t given = hand_over_the_first_step();
    take_the_pair_back();
    run();
    EXPECT_EQ(agent->symbols_given().size(), given);
    expect_cancelled_and_let_go(callback, descriptors);
}

// The same for a run of byte ranges whose answer has come: the give-back before its hand-over hands the agent nothing,
// and the repair ends as cancelled, not as repaired.
TEST_P(pooled_pair_test, a_give_back_before_the_hand_over_of_a_byte_range_run_stops_it)
{
    lend();
    ask_for_byte_ranges();
    const std::size_t descriptors = open_descriptor_count();
    const auto callback = start_repair();
    const std::string path = storage.path("http/answer");
    write_file(path, std::string(10, 'r'));
    http->answer(206, path, {{"Content-Range", "bytes 0-9/100"}});
    ASSERT_TRUE(loop->run_one()); // the answer: the run's hand-over is posted
    take_the_pair_back();
    run();
    EXPECT_THAT(agent->runs_given(), IsEmpty());
    expect_cancelled_and_let_go(callback, descriptors);
}

// The same once the whole answer has been handed over, before the repair ends: the agent cannot write it into the
// pair any more, and the repair ends as cancelled, not as repaired.
TEST_P(pooled_pair_test, a_give_back_after_the_last_hand_over_ends_the_repair_as_cancelled)
{
    for (const bool byteRanges : {false, true}) {
        SCOPED_TRACE(byteRanges ? "byte ranges" : "symbols");
        make_repair();
        packets.clear();
        agent->missing_percentage = 0;
        lend();
        if (byteRanges)
            ask_for_byte_ranges();
        const auto callback = start_repair();
        const std::string path = storage.path("http/answer");
        if (byteRanges)
            write_file(path, std::string(10, 'r'));
        else
            write_file(path, group(1, 0x00000002, "aaaa") + group(2, 0x00000007, "bbbbcccc"));
        http->answer(byteRanges ? 206 : 200, path,
                     byteRanges ? fake_http_client::header_list{{"Content-Range", "bytes 0-9/100"}}
                                : fake_http_client::header_list{});
        ASSERT_TRUE(loop->run_one()); // the answer: its hand-over is posted
        ASSERT_TRUE(loop->run_one()); // the hand-over, in one step: the end is posted
        ASSERT_EQ(byteRanges ? agent->runs_given().size() : agent->symbols_given().size(), byteRanges ? 1U : 3U);
        take_the_pair_back();
        run();
        expect_cancelled(callback);
        hold.reset();
        repair->shutdown();
        closes.clear();
        lender.clearAll();
    }
}

INSTANTIATE_TEST_SUITE_P(crossings, pooled_pair_test, ::testing::Bool(),
                         [](const auto& each) { return each.param ? "at_the_acknowledgement" : "by_the_pool_alone"; });

TEST_F(repair_crossings_test, a_get_posted_before_the_cancel_is_dropped_with_one_line_and_never_sent)
{
    // The offset's expiry posts the first GET, and a 503 posts the next, each behind a cancel already queued.
    for (const bool busy : {true, false}) {
        SCOPED_TRACE(busy ? "the retry after a 503" : "the first request");
        make_repair();
        packets.clear();
        agent->fdt_expiry = static_cast<std::uint32_t>(now() + 100);
        start();
        const auto callback = request(agent);
        const std::size_t sent = http->requests().size();
        if (busy) {
            NextScheduledEvent event;
            repair->getNextScheduledEvent(event);
            clock.advance(std::chrono::seconds(event.eventTime + 1 - now()));
            run();
            ASSERT_EQ(http->requests().size(), sent + 1);
            const std::string path = storage.path("http/busy");
            write_file(path, "");
            http->answer(503, path);
        } else {
            NextScheduledEvent event;
            repair->getNextScheduledEvent(event);
            clock.jump(std::chrono::seconds(event.eventTime + 1 - now()));
        }
        const capturing_log log(log_tag::ozu_fr, csw::logging::level::error);
        repair->cancelFileRepair(agent->content_location, element_handle);
        run();
        EXPECT_EQ(http->requests().size(), sent + (busy ? 1 : 0)) << "nothing goes out after the cancel";
        EXPECT_EQ(log.count("is dropped: its file repair has ended"), 1U);
        expect_cancelled(callback);
        repair->shutdown();
    }
}

TEST_F(repair_crossings_test, a_cancel_of_another_element_or_file_leaves_the_repair_under_way)
{
    const auto callback = start_repair();
    repair->cancelFileRepair(agent->content_location, element_handle + 1);
    repair->cancelFileRepair("http://broadcast.example/other.bin", element_handle);
    run();
    EXPECT_THAT(callback->responses(), IsEmpty());
    answer(503);
    EXPECT_EQ(http->requests().size(), 2U);
}

TEST_F(repair_crossings_test, servers_tried_before_an_adp_update_are_known_by_their_uris_after_it)
{
    struct change
    {
        const char* name;
        std::uint32_t status;
        std::string body;
        std::list<std::string> servers; ///< after the update
        std::string next;               ///< the server of the next request
        /// Before the update: the seed draws the busy server.
        std::list<std::string> before = {"http://busy.example/fr"};
    };
    const std::list<std::string> added = {"http://new.example/fr", "http://busy.example/fr"};
    const std::vector<change> changes = {
        {"a busy server goes to the new one", 503, {}, added, "http://new.example/fr"},
        {"the entire file is asked of the same server", 400, "code 0004", added, "http://busy.example/fr"},
        {"the entire file is asked of the server in its place once it has gone",
         400,
         "code 0004",
         {"http://new.example/fr"},
         "http://new.example/fr"},
        {"the entire file is asked of a server that remains once the list has shrunk below its place",
         400,
         "code 0004",
         {"http://new.example/fr"},
         "http://new.example/fr",
         {"http://a.example/fr", "http://b.example/fr", "http://busy.example/fr", "http://d.example/fr"}},
    };
    for (const change& change : changes) {
        SCOPED_TRACE(change.name);
        make_repair();
        packets.clear();
        procedure()._serviceUriList = change.before;
        const auto callback = start_repair();
        const std::size_t sent = http->requests().size();
        ASSERT_EQ(http->last().url.rfind("http://busy.example/fr?", 0), 0U);
        procedure()._serviceUriList = change.servers;
        sd->notify(MONITOR_ADP_UPDATE);
        run();
        answer(change.status, change.body);
        EXPECT_THAT(failure_reasons(), IsEmpty());
        ASSERT_EQ(http->requests().size(), sent + 1);
        EXPECT_EQ(http->last().url.substr(0, http->last().url.find('?')), change.next);
        cancel();
        answer(503); // the GET still out, dropped
        repair->shutdown();
    }
}

TEST_F(repair_crossings_test, a_shutdown_leaves_no_body_of_an_answer_that_the_loop_did_not_take_or_that_comes_later)
{
    std::vector<std::int32_t> esis;
    for (std::int32_t esi = 0; esi < 6000; esi += 2)
        esis.push_back(esi);
    agent->missing_symbols = {{1, esis}};
    start_repair();
    ASSERT_GE(http->requests().size(), 2U);
    const std::string queued = storage.path("http/queued");
    const std::string late = storage.path("http/late");
    write_file(queued, "");
    write_file(late, "");
    http->answer(503, queued); // posted, and the loop stops before it runs
    repair->shutdown();
    EXPECT_FALSE(path_exists(queued));
    http->answer(503, late);
    EXPECT_FALSE(path_exists(late));
    repair.reset();
    run();
    EXPECT_THAT(files_below(storage.path("http")), IsEmpty());
}

TEST_F(lent_descriptors_test, a_repair_given_its_capture_s_keeper_takes_no_descriptor_and_lets_go_of_it_at_its_end)
{
    // The capture layer's own duplicates stand behind the numbers while the keeper is held: a file that waits for
    // repair costs no descriptor more than its capture.
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "cancelled");
        make_repair();
        packets.clear();
        lend();
        const auto keeper = std::make_shared<int>(0);
        const std::size_t descriptors = open_descriptor_count();
        const auto callback = start_repair(keeper);
        EXPECT_EQ(open_descriptor_count(), descriptors) << "no duplicate of its own while its request is out";
        EXPECT_EQ(keeper.use_count(), 2);
        const std::string content(100, 'n');
        if (answered) {
            answer(200, multipart(content), multipart_type);
            EXPECT_EQ(read_file(storage.path("app/final")), content) << "through the keeper's numbers";
            ASSERT_EQ(callback->responses().size(), 1U);
            EXPECT_TRUE(callback->responses()[0].success);
        } else {
            cancel();
            expect_cancelled(callback);
        }
        EXPECT_EQ(keeper.use_count(), 1) << "let go of at its end";
        EXPECT_EQ(open_descriptor_count(), descriptors);
        repair->shutdown();
    }
}

TEST_F(lent_descriptors_test, a_repair_writes_through_its_keeper_s_numbers_though_the_agent_names_another_pair)
{
    // Between the request and its intake the capture gave the agent another pair, which the keeper does not hold.
    lend();
    const fdc::el_id requested = agent->element;
    agent->element._temp_fd = open_file("other/one");
    agent->element._final_fd = open_file("other/two");
    const auto keeper = std::make_shared<int>(0);
    auto message = std::make_shared<FileRepairRequestMessage>();
    message->fec_agent = agent;
    message->descriptors = keeper;
    message->temp_fd = requested._temp_fd;
    message->final_fd = requested._final_fd;
    auto callback = std::make_shared<recording_repair_callback>();
    agent->fdt_expiry = static_cast<std::uint32_t>(now() + 100);
    start();
    repair->requestFileRepair({message, callback});
    run();
    NextScheduledEvent event;
    repair->getNextScheduledEvent(event);
    clock.advance(std::chrono::seconds(event.eventTime + 1 - now()));
    run();

    const std::string content(100, 'n');
    answer(200, multipart(content), multipart_type);
    ASSERT_EQ(callback->responses().size(), 1U);
    EXPECT_EQ(read_file(storage.path("app/final")), content) << "through the numbers that the keeper holds open";
    expect_unrelated_files_untouched();
    EXPECT_EQ(keeper.use_count(), 1);
    repair->shutdown();
}

} // namespace
} // namespace ozu::test
