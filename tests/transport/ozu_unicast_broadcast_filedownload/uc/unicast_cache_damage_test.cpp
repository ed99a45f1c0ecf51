#include "foundation/common/utils/change_log.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/transport/ozu_unicast_broadcast_filedownload/uc/unicast_fixture.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_response_cache_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <set>

namespace ozu::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ozu_ucbc_uc_response_data answer(const std::string& uri, std::uint64_t time)
{
    ozu_ucbc_uc_response_data made;
    made.setURI(uri);
    made.setStatusCode(404);
    made.setFileDownloadedTime(time);
    made.setHeaderNames({"X-A"});
    made.setHeaderValues({"v"});
    return made;
}

std::set<std::string> cached(ozu_ucbc_unicast_request_manager& manager)
{
    std::list<ozu_ucbc_uc_response_data> all;
    manager.getAllAvailableUCResponseData(all);
    std::set<std::string> uris;
    for (const auto& each : all)
        uris.insert(each.getURI());
    return uris;
}

/// A harm done between two lives to the cache file (`file`) or to its log of changes, and what the next start keeps.
struct harm
{
    const char* name;
    bool in_log;
    std::function<void(const std::string& path, const std::string& elsewhere)> apply;
    std::set<std::string> kept;
};

class UnicastCacheDamage : public ::testing::TestWithParam<harm>
{
protected:
    temp_storage storage;
    std::shared_ptr<fake_http_client> http = std::make_shared<fake_http_client>();
    unicast_side side{http};
};

std::string stored_bytes(const std::string& path)
{
    return read_file(path);
}

void cut(const std::string& path, std::size_t keep)
{
    fs::resize_file(path, keep);
}

// The file holds two answers written whole, the log one more change (a third answer).
const std::set<std::string> all = {"http://a/1", "http://a/2", "http://a/3"};
const std::set<std::string> whole = {"http://a/1", "http://a/2"};

// clang-format off
const harm harms[] = {
    {"file_empty", false, [](const std::string& p, const std::string&) { cut(p, 0); }, {}},
    {"file_cut_in_envelope", false, [](const std::string& p, const std::string&) { cut(p, 20); }, {}},
    {"file_cut_in_document", false, [](const std::string& p, const std::string&) {
        cut(p, fs::file_size(p) / 2); }, {}},
    {"file_grown", false, [](const std::string& p, const std::string&) {
        write_file(p, stored_bytes(p) + std::string(4096, '\x7f')); }, {}},
    {"file_of_another_store", false, [](const std::string& p, const std::string&) {
        write_file(p, "0123456789abcdef0123456789abcdef\n2\n2\n\x01\0\0\0\0\0\0\0"); }, {}},
    {"file_of_another_store_sealed", false, [](const std::string& p, const std::string&) {
        const std::string text = "<?xml version=\"1.0\"?>\n<SDServiceDescriptionData></SDServiceDescriptionData>";
        write_file(p, csw::base::reliable_data_storage::compute_md5("2\n2\n" + text) + "\n2\n2\n" + text); }, {}},
    {"file_a_folder", false, replace_with_folder, {}},
    {"file_a_link_out", false, replace_with_link, {}},
    {"file_a_fifo", false, replace_with_fifo, {}},
    {"log_empty", true, [](const std::string& p, const std::string&) { cut(p, 0); }, whole},
    {"log_cut_short", true, [](const std::string& p, const std::string&) { cut(p, fs::file_size(p) - 3); }, whole},
    {"log_grown", true, [](const std::string& p, const std::string&) {
        write_file(p, stored_bytes(p) + std::string(64, '\xff')); }, all},
    {"log_a_folder", true, replace_with_folder, whole},
    // A link in the log's place is read as a log that may hold what the file lacks, as the reports' logs are.
    {"log_a_link_out", true, replace_with_link, all},
    {"log_a_fifo", true, replace_with_fifo, whole},
};
// clang-format on

// A harm to what stands of the cache between two lives: the start does not block, tells of it in at most one line at
// the level of errors, keeps what still reads, and the next write leaves files that a later start reads whole.
TEST_P(UnicastCacheDamage, AStartKeepsWhatReadsInOneLineAndTheNextWriteIsReadAgain)
{
    const harm& harmed = GetParam();
    side.manager->addUCResponseData("http://a/1", answer("http://a/1", 1000));
    side.manager->addUCResponseData("http://a/2", answer("http://a/2", 1001));
    ASSERT_TRUE(writeUnicastResponseCacheFile(*side.manager));
    side.manager->addUCResponseData("http://a/3", answer("http://a/3", 1002));
    ASSERT_TRUE(writeUnicastResponseCacheChange(*side.manager, "http://a/3"));
    side.manager->releaseAllJobs();

    const std::string file = csw::base::reliable_data_storage::path_of(unicast_response_cache_file);
    const std::string log = change_log::folder() + unicast_response_cache_file + ".log";
    ASSERT_TRUE(fs::is_regular_file(file));
    ASSERT_TRUE(fs::is_regular_file(log));
    const std::string elsewhere = storage.path("outside/copy");
    harmed.apply(harmed.in_log ? log : file, elsewhere);
    const std::string outside = fs::exists(elsewhere) ? read_file(elsewhere) : std::string();

    capturing_log errors(log_tag::ozu_sd, csw::logging::level::error);
    auto started = std::async(std::launch::async, [&] { side.build(); });
    if (started.wait_for(10s) != std::future_status::ready) {
        // Free a start held on a FIFO, so that the test ends.
        for (const std::string& path : {file, log}) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        started.wait();
        FAIL() << "the start waited on what stands in the cache's place";
    }
    EXPECT_EQ(cached(*side.manager), harmed.kept);
    EXPECT_LE(errors.messages().size(), 1U) << ::testing::PrintToString(errors.messages());
    if (harmed.kept != all) {
        EXPECT_EQ(errors.messages().size(), 1U) << "what was dropped is told";
    }

    side.manager->addUCResponseData("http://a/4", answer("http://a/4", 1003));
    ASSERT_TRUE(writeUnicastResponseCacheChange(*side.manager, "http://a/4"));
    side.manager->addUCResponseData("http://a/5", answer("http://a/5", 1004));
    ASSERT_TRUE(writeUnicastResponseCacheChange(*side.manager, "http://a/5"));
    side.manager->releaseAllJobs();
    if (fs::exists(elsewhere)) {
        EXPECT_EQ(read_file(elsewhere), outside) << "nothing written out of the store";
    }

    capturing_log later(log_tag::ozu_sd, csw::logging::level::error);
    side.build();
    std::set<std::string> expected = harmed.kept;
    expected.insert({"http://a/4", "http://a/5"});
    EXPECT_EQ(cached(*side.manager), expected);
    EXPECT_TRUE(later.messages().empty()) << ::testing::PrintToString(later.messages());
}

INSTANTIATE_TEST_SUITE_P(harms, UnicastCacheDamage, ::testing::ValuesIn(harms),
                         [](const auto& test) { return std::string(test.param.name); });

/// A harm done between two lives to the stored body of a cached answer.
struct body_harm
{
    const char* name;
    std::function<void(const std::string& path, const std::string& elsewhere)> apply;
};

// clang-format off
const body_harm body_harms[] = {
    {"empty", [](const std::string& p, const std::string&) { cut(p, 0); }},
    {"cut_short", [](const std::string& p, const std::string&) { cut(p, fs::file_size(p) - 2); }},
    {"grown", [](const std::string& p, const std::string&) { write_file(p, stored_bytes(p) + "more"); }},
    {"a_folder", replace_with_folder},
    {"a_link_out", replace_with_link},
    {"a_fifo", replace_with_fifo},
};
// clang-format on

class UnicastBodyDamage : public ::testing::TestWithParam<body_harm>
{
protected:
    csw::base::shared_ptr<recording_http_callback> ask(std::uint32_t requesterId, const std::string& uri)
    {
        auto callback = std::make_shared<recording_http_callback>();
        side.manager->handleUnicastRequest(side.job(uri, requesterId, callback));
        return callback;
    }

    temp_storage storage;
    std::shared_ptr<fake_http_client> http = std::make_shared<fake_http_client>();
    unicast_side side{http};
};

// A body that no longer reads as stored is fetched again when asked for, without a wait on what stands in its place;
// the other answers are served from the cache, and the body fetched again serves the next request.
TEST_P(UnicastBodyDamage, AnAnswerWhoseBodyDoesNotReadIsFetchedAgainAndServesAfter)
{
    const std::string uri = "http://a.example.com/harmed";
    for (const std::string& each : {uri, std::string("http://a.example.com/sound")}) {
        ask(1, each);
        side.deliver(http->last().messageId, 200, "body of " + each);
    }
    std::string body;
    ASSERT_TRUE(ozu_ucbc_unicast_request_manager::cachePathOfURI(uri, body));
    const std::string place = csw::base::reliable_data_storage::path_of(body);
    const std::string elsewhere = storage.path("outside/copy");
    GetParam().apply(place, elsewhere);
    const std::string outside = fs::exists(elsewhere) ? read_file(elsewhere) : std::string();

    auto served = std::async(std::launch::async, [&] {
        side.build();
        return ask(2, uri);
    });
    if (served.wait_for(10s) != std::future_status::ready) {
        const int fd = ::open(place.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        served.wait();
        FAIL() << "the start or the request waited on what stands in the body's place";
    }
    const auto sent = http->requests().size();
    const auto first = served.get();
    ASSERT_TRUE(first->outcomes().empty()) << "served " << first->last_response().text;
    side.deliver(http->last().messageId, 200, "again");
    EXPECT_EQ(ask(3, uri)->last_response().text, "again");
    EXPECT_EQ(ask(4, "http://a.example.com/sound")->last_response().text, "body of http://a.example.com/sound");
    EXPECT_EQ(http->requests().size(), sent);
    if (fs::exists(elsewhere)) {
        EXPECT_EQ(read_file(elsewhere), outside) << "nothing written out of the store";
    }
}

INSTANTIATE_TEST_SUITE_P(harms, UnicastBodyDamage, ::testing::ValuesIn(body_harms),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace ozu::test
