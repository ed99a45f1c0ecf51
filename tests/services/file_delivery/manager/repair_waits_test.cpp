// A file on the air again under a new element while an earlier element of it is captured or repaired.

#include "foundation/common/csw/reliable_data_storage.h"
#include "tests/services/file_delivery/manager/fdm_fixture.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace ozu::test {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

enum class act
{
    captured,  ///< the element is announced and its capture begins
    waits,     ///< its capture waits for repair
    fails,     ///< its capture fails outright
    completes, ///< its capture, or the repair of it, completes
    refused,   ///< its capture, or the repair of it, completes with bytes whose MD5 is not the announced one
    unstored,  ///< its capture, or the repair of it, completes with a file that the store refuses: an empty one
};

struct step
{
    act what;
    std::uint32_t element;
};

struct file_again
{
    const char* name;
    std::vector<step> steps;
    std::vector<std::uint32_t> cancelled; ///< the elements whose captures are cancelled, which ends their repairs
    std::vector<std::uint32_t> told;      ///< the elements that the app is told of, in order; the last is stored
    /// How new the elements are where that is not their handles' order: the delivery client read its stored FDT table
    /// only after it had numbered some.
    std::map<std::uint32_t, std::uint64_t> ages{};
};

struct on_storage
{
    csw::base::file::mount_type mount;
    file_again crossing;
};

void PrintTo(const on_storage& row, std::ostream* out)
{
    *out << row.crossing.name;
}

const std::map<std::uint32_t, TempFilePair> pairs{{3, {{"t0", 100}, {"t1", 101}}}, {4, {{"t2", 102}, {"t3", 103}}}};
const std::map<std::uint32_t, std::string> contents{{3, "old!!"}, {4, "new!!"}};

/// The news service's file news/a.txt, on the app's own storage or on pairs that it lends, comes as element 3, and then
/// again as element 4, with other bytes.
class file_again_beside_a_repair_wait : public fdm_test, public ::testing::WithParamInterface<on_storage>
{
protected:
    file_again_beside_a_repair_wait()
    {
        csw::base::reliable_data_storage::get_instance().set_versions("2", "2");
        client->ages = GetParam().crossing.ages;
        make(GetParam().mount);
        fdm->auto_capture(news, "news", handle, 1, {}, false, false, 0);
        sessions(news).startSession(news, false, 1);
        files(news).startFile(news, "news/a.txt", "");
        loop->run();
        owner->take();
    }

    bool lends() const { return GetParam().mount == csw::base::file::MOUNT_DESCRIPTOR; }

    void run(const step& one)
    {
        // A step of a capture that has ended already is one that no longer comes.
        if (one.what != act::captured && client->captures.count(captures.at(one.element)) == 0)
            return;
        switch (one.what) {
        case act::captured:
            client->announce(monitor(), object(one.element, csw::base::concat("md5-", one.element)), "news/a.txt", 5,
                             "text/plain");
            loop->run();
            if (lends()) {
                pool->answer(pairs.at(one.element));
                loop->run();
            }
            captures[one.element] = capture_of(one.element);
            ASSERT_NE(captures[one.element], 0xFFFFFFFFU);
            break;
        case act::waits:
            client->fail(captures.at(one.element), fdc::error_code::repair_pending);
            waited.push_back(one.element);
            break;
        case act::fails:
            client->fail(captures.at(one.element), 2);
            break;
        case act::completes:
            client->complete(captures.at(one.element),
                             lends() ? std::string()
                                     : received(csw::base::concat("a", one.element), contents.at(one.element)),
                             5, "text/plain");
            break;
        case act::unstored:
            client->complete(captures.at(one.element), received(csw::base::concat("a", one.element), ""), 5,
                             "text/plain");
            break;
        case act::refused: {
            const std::uint32_t capture = captures.at(one.element);
            const auto ended = client->captures.at(capture);
            client->captures.erase(capture);
            const bool repaired = std::find(waited.begin(), waited.end(), one.element) != waited.end();
            ended.callback->capture_complete(lends() ? std::string() : received("bad", "bad!!"), 5, "text/plain", "",
                                             "another md5", ended.element, capture, repaired, 0);
            break;
        }
        }
        loop->run();
    }

    std::uint64_t handle = 0;
    std::map<std::uint32_t, std::uint32_t> captures; ///< by element
    std::vector<std::uint32_t> waited;               ///< the elements whose captures waited for repair
};

// One repair of the file at a time, of its newest element, and the newest version told last: an earlier element's
// capture ends when a newer one is told or waits for repair itself, and goes on while the newer one only collects, so
// that the file still comes when the newer capture fails. A cancelled capture is no failure of the file.
TEST_P(file_again_beside_a_repair_wait, repairs_one_element_at_a_time_and_tells_the_newest_last)
{
    const file_again& crossing = GetParam().crossing;
    for (const step& one : crossing.steps)
        ASSERT_NO_FATAL_FAILURE(run(one));

    std::vector<std::uint32_t> cancelled;
    for (const auto& [element, capture] : captures) {
        if (std::find(client->cancelled.begin(), client->cancelled.end(), capture) != client->cancelled.end())
            cancelled.push_back(element);
    }
    EXPECT_EQ(cancelled, crossing.cancelled);
    if (lends()) {
        // The pair of every element that the app is not told of goes back: nothing else would give it back.
        for (const auto& [element, capture] : captures) {
            if (std::find(crossing.told.begin(), crossing.told.end(), element) == crossing.told.end()) {
                EXPECT_THAT(pool->released_elements, Contains(element));
            }
        }
    }
    std::vector<std::string> told;
    std::vector<std::string> expected;
    for (const std::uint32_t element : crossing.told)
        expected.push_back(lends() ? pairs.at(element).undecodedTempFile.fileUri + "/" +
                                         pairs.at(element).finalTempFile.fileUri
                                   : "news/a.txt");
    for (const std::string& call : owner->take()) {
        EXPECT_THAT(call, Not(HasSubstr("file_download_error")));
        if (call.rfind("capture_complete", 0) == 0)
            told.push_back(call);
    }
    ASSERT_EQ(told.size(), expected.size()) << testing::PrintToString(told);
    for (std::size_t at = 0; at < told.size(); ++at)
        EXPECT_THAT(told[at], HasSubstr(expected[at]));
    if (!lends()) {
        EXPECT_EQ(read_file(storage.path("internal/drv/FDRoot/service_7/news/a.txt")),
                  contents.at(crossing.told.back()));
    }
    EXPECT_FALSE(fdm->is_file_pending(news, "news/a.txt"));
}

const std::vector<file_again> crossings{
    {"newer_told_while_the_earlier_waits",
     {{act::captured, 3}, {act::waits, 3}, {act::captured, 4}, {act::completes, 4}, {act::completes, 3}},
     {3},
     {4}},
    {"newer_told_while_the_earlier_repairs",
     {{act::captured, 3}, {act::captured, 4}, {act::waits, 3}, {act::completes, 4}, {act::completes, 3}},
     {3},
     {4}},
    {"newer_told_before_the_earlier_would_wait",
     {{act::captured, 3}, {act::captured, 4}, {act::completes, 4}, {act::waits, 3}, {act::completes, 3}},
     {3},
     {4}},
    {"newer_waits_after_the_earlier",
     {{act::captured, 3},
      {act::waits, 3},
      {act::captured, 4},
      {act::waits, 4},
      {act::completes, 3},
      {act::completes, 4}},
     {3},
     {4}},
    {"earlier_waits_after_the_newer",
     {{act::captured, 3},
      {act::captured, 4},
      {act::waits, 4},
      {act::waits, 3},
      {act::completes, 3},
      {act::completes, 4}},
     {3},
     {4}},
    {"newer_fails_while_the_earlier_waits",
     {{act::captured, 3}, {act::waits, 3}, {act::captured, 4}, {act::fails, 4}, {act::completes, 3}},
     {},
     {3}},
    {"earlier_repaired_while_the_newer_collects",
     {{act::captured, 3}, {act::waits, 3}, {act::captured, 4}, {act::completes, 3}, {act::completes, 4}},
     {},
     {3, 4}},
    {"newer_refused_while_the_earlier_waits",
     {{act::captured, 3}, {act::waits, 3}, {act::captured, 4}, {act::refused, 4}, {act::completes, 3}},
     {},
     {3}},
    {"earlier_repair_refused_while_the_newer_collects",
     {{act::captured, 3}, {act::waits, 3}, {act::captured, 4}, {act::refused, 3}, {act::completes, 4}},
     {},
     {4}},
    {"newer_unstored_while_the_earlier_waits",
     {{act::captured, 3}, {act::waits, 3}, {act::captured, 4}, {act::unstored, 4}, {act::completes, 3}},
     {},
     {3}},
    {"earlier_repair_unstored_while_the_newer_collects",
     {{act::captured, 3}, {act::waits, 3}, {act::captured, 4}, {act::unstored, 3}, {act::completes, 4}},
     {},
     {4}},
    // The file's older element heard after the newer, as when the request starts while both are on the air.
    {"earlier_heard_after_the_newer_that_is_told",
     {{act::captured, 4}, {act::captured, 3}, {act::completes, 4}, {act::completes, 3}},
     {3},
     {4}},
    {"earlier_heard_after_the_newer_completes_while_the_newer_collects",
     {{act::captured, 4}, {act::captured, 3}, {act::completes, 3}, {act::completes, 4}},
     {},
     {3, 4}},
    {"earlier_heard_after_the_newer_waits_after_it",
     {{act::captured, 4},
      {act::captured, 3},
      {act::waits, 4},
      {act::waits, 3},
      {act::completes, 3},
      {act::completes, 4}},
     {3},
     {4}},
    // Element 4 is of a stored FDT table read after element 3 was numbered: 3 is the newer.
    {"newer_numbered_before_a_stored_table_read_late_is_told_while_the_stored_one_waits",
     {{act::captured, 4}, {act::waits, 4}, {act::captured, 3}, {act::completes, 3}, {act::completes, 4}},
     {4},
     {3},
     {{3, (std::uint64_t{1} << 32) + 3}}},
    {"earlier_heard_after_the_newer_waits_before_it",
     {{act::captured, 4},
      {act::captured, 3},
      {act::waits, 3},
      {act::waits, 4},
      {act::completes, 3},
      {act::completes, 4}},
     {3},
     {4}},
};

std::vector<on_storage> on_both_storages()
{
    std::vector<on_storage> rows;
    for (const file_again& crossing : crossings) {
        rows.push_back({csw::base::file::MOUNT_INTERNAL, crossing});
        // The store refuses no file of lent pairs, which it does not measure.
        if (std::none_of(crossing.steps.begin(), crossing.steps.end(),
                         [](const step& one) { return one.what == act::unstored; }))
            rows.push_back({csw::base::file::MOUNT_DESCRIPTOR, crossing});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(
    crossings, file_again_beside_a_repair_wait, ::testing::ValuesIn(on_both_storages()), [](const auto& test) {
        return std::string(test.param.mount == csw::base::file::MOUNT_DESCRIPTOR ? "lent_pairs_" : "own_storage_") +
               test.param.crossing.name;
    });

/// Each storage, for a crossing of the file's two elements with an event of the service.
class file_again_and_its_service : public file_again_beside_a_repair_wait
{
protected:
    /// The earlier element 3 captured and waiting for its repair, then the newer element 4 captured.
    static std::vector<step> newer_asked_later() { return {{act::captured, 3}, {act::waits, 3}, {act::captured, 4}}; }
    /// The newer element 4 captured first, as when the request starts while both are on the air.
    static std::vector<step> newer_heard_first() { return {{act::captured, 4}, {act::captured, 3}, {act::waits, 3}}; }

    /// Runs the steps, then forgets what they logged and asked of the service.
    void run_then_forget(const std::vector<step>& steps)
    {
        for (const step& one : steps)
            ASSERT_NO_FATAL_FAILURE(run(one));
        owner->take();
        services->forget_requests();
    }

    /// The service's reception stopped, logged and asked of the service.
    void expect_reception_stopped()
    {
        EXPECT_THAT(owner->take(), Contains("service_reception_stopped 7"));
        EXPECT_THAT(services->requests(), Contains(HasSubstr("deactivate 7")));
    }

    /// After the steps, the earlier element's repair completing keeps the reception on for the newer capture, which
    /// stops it once its element has come.
    void expect_reception_kept_for_the_newer(const std::vector<step>& steps)
    {
        ASSERT_NO_FATAL_FAILURE(run_then_forget(steps));
        ASSERT_NO_FATAL_FAILURE(run({act::completes, 3}));
        EXPECT_THAT(owner->take(), Each(Not(HasSubstr("service_reception_stopped"))));
        EXPECT_THAT(services->requests(), Each(Not(HasSubstr("deactivate"))));

        ASSERT_NO_FATAL_FAILURE(run({act::completes, 4}));
        expect_reception_stopped();
    }

    /// After the steps, the newer element's coming ends the earlier capture and the reception.
    void expect_reception_stopped_once_the_newer_has_come(const std::vector<step>& steps)
    {
        ASSERT_NO_FATAL_FAILURE(run_then_forget(steps));
        ASSERT_NO_FATAL_FAILURE(run({act::completes, 4}));
        EXPECT_THAT(client->cancelled, ElementsAre(captures.at(3)));
        expect_reception_stopped();
    }
};

// A file withdrawn during its transmission while an earlier element of it is repaired beside the newer one's capture
// ends both captures, tells the app nothing, and gives each lent pair back.
TEST_P(file_again_and_its_service, ends_every_capture_of_the_file)
{
    ASSERT_NO_FATAL_FAILURE(run_then_forget(newer_asked_later()));
    files(news).deleteFile(news, "news/a.txt");
    loop->run();

    EXPECT_THAT(client->cancelled, UnorderedElementsAre(captures.at(3), captures.at(4)));
    EXPECT_FALSE(fdm->is_file_pending(news, "news/a.txt"));
    EXPECT_THAT(owner->take(), Each(Not(HasSubstr("file_download_error"))));
    if (lends()) {
        EXPECT_THAT(pool->released_elements, UnorderedElementsAre(3U, 4U));
    }
}

// The earlier element's repair completing while the newer element is captured leaves the service's reception on for
// that capture; it stops once the newer element has come.
TEST_P(file_again_and_its_service, keeps_the_reception_for_the_newer_capture)
{
    expect_reception_kept_for_the_newer(newer_asked_later());
}

// The newer element's coming ends the earlier one's capture, and with it the service's reception.
TEST_P(file_again_and_its_service, stops_the_reception_once_the_newer_element_has_come)
{
    expect_reception_stopped_once_the_newer_has_come(newer_asked_later());
}

// The same with the newer element heard first, as when the request starts while both are on the air: what is newer is
// the element, not the capture asked for later.
TEST_P(file_again_and_its_service, keeps_the_reception_for_a_newer_capture_heard_first)
{
    expect_reception_kept_for_the_newer(newer_heard_first());
}

TEST_P(file_again_and_its_service, stops_the_reception_once_a_newer_element_heard_first_has_come)
{
    expect_reception_stopped_once_the_newer_has_come(newer_heard_first());
}

INSTANTIATE_TEST_SUITE_P(storages, file_again_and_its_service,
                         ::testing::Values(on_storage{csw::base::file::MOUNT_INTERNAL, {"own_storage", {}, {}, {}}},
                                           on_storage{csw::base::file::MOUNT_DESCRIPTOR, {"lent_pairs", {}, {}, {}}}),
                         [](const auto& test) { return std::string(test.param.crossing.name); });

} // namespace
} // namespace ozu::test
