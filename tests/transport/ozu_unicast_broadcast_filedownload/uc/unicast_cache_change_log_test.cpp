// The response cache's log of changes: what one change writes beside a full cache, what a start replays of a log that
// is cut or damaged, and a life of changes and restarts against a model of the cache.
#include "foundation/common/csw/file.h"
#include "foundation/vkosal/debug.h"
#include "foundation/vkosal/error.h"
#include "foundation/xml_binding/bounds.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/manual_clock.h"
#include "tests/support/foundation/power_loss.h"
#include "tests/transport/ozu_unicast_broadcast_filedownload/uc/unicast_fixture.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_response_cache_file.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

namespace ozu::test {
namespace {

using namespace std::chrono_literals;

csw::base::reliable_data_storage& rds()
{
    return csw::base::reliable_data_storage::get_instance();
}

/// The bytes that this thread has handed to the operating system's writes so far.
std::uint64_t bytes_written_by_this_thread()
{
    std::ifstream io("/proc/thread-self/io");
    std::string name;
    std::uint64_t value = 0;
    while (io >> name >> value) {
        if (name == "wchar:")
            return value;
    }
    ADD_FAILURE() << "/proc/thread-self/io gives no wchar";
    return 0;
}

std::string log_path()
{
    return csw::base::file::map_path(std::string("reliable_data_storage.changes/") + unicast_response_cache_file +
                                         ".log",
                                     csw::base::file::MOUNT_INTERNAL);
}

/// What the next start finds: each URI's status and, for a 200, its body's name.
using cache_state = std::map<std::string, std::pair<std::uint32_t, std::string>>;

cache_state state_of(const std::list<ozu_ucbc_uc_response_data>& records)
{
    cache_state state;
    for (const auto& record : records) {
        const bool ok = record.getStatusCode() == http_response::ok;
        state[record.getURI()] = {record.getStatusCode(), ok ? record.getEntityData() : ""};
    }
    return state;
}

cache_state stored_state()
{
    const auto records = readUnicastResponseCacheFile();
    return records ? state_of(*records) : cache_state{};
}

class UnicastCacheLog : public ::testing::Test
{
protected:
    /// Requests `uri` and answers it with `status`, which the storage agent stores, with `headers` headers.
    void answer(const std::string& uri, std::uint32_t status, const std::string& body, std::size_t headers = 0)
    {
        side.manager->handleUnicastRequest(
            side.job(uri, ++requester, std::make_shared<recording_http_callback>(), true, true));
        std::vector<std::string> names;
        std::vector<std::string> values;
        for (std::size_t n = 0; n < headers; ++n) {
            names.push_back("X-Header-" + std::to_string(n));
            values.push_back(std::string(100, 'v'));
        }
        side.deliver(http->last().messageId, status, body, names, values);
    }

    /// Answers `count` URIs of `uri` with a 404 of eight headers each, and restarts: the file holds them whole, and its
    /// log begins after it.
    template <typename Uri>
    void stored_whole(const Uri& uri, std::size_t count)
    {
        const capturing_log quiet(log_tag::ozu_sd, csw::logging::level::none);
        for (std::size_t n = 0; n < count; ++n)
            answer(uri(n), 404, "", 8);
        side.build();
    }

    manual_clock clock;
    temp_storage storage;
    csw::base::shared_ptr<fake_http_client> http = std::make_shared<fake_http_client>();
    unicast_side side{http};
    std::uint32_t requester = 0;
};

/// A cache filled to a share of what its file may take.
class LoneChange : public UnicastCacheLog, public ::testing::WithParamInterface<double>
{};

// A cache of some 256 bytes an answer takes the 4 MiB of its file with about 16,000 answers, far below the 262,144
// elements that the file may hold as well (5 an answer): the bytes bind first, as they do for any answer. Past them,
// the file leaves out the oldest, and a change still costs its record.
TEST_P(LoneChange, BesideACacheAtItsBoundEachChangeWritesAFewRecords)
{
    const capturing_log quiet(log_tag::ozu_sd, csw::logging::level::none);
    const auto held = [](std::size_t n) {
        std::string uri = "http://files.example.com/service/files/" + std::to_string(n) + '/';
        uri.resize(120, 'f');
        return uri;
    };
    ozu_ucbc_uc_response_data sample;
    sample.setURI(held(0));
    sample.setStatusCode(404);
    sample.setEntityData(std::string(80, 'e'));
    const std::size_t count =
        static_cast<std::size_t>(GetParam() * static_cast<double>(xml::bounds::size)) / storedSizeOf(sample).bytes;
    for (std::size_t n = 0; n < count; ++n) {
        sample.setURI(held(n));
        sample.setFileDownloadedTime(n);
        side.manager->addUCResponseData(sample.getURI(), sample);
    }
    answer("http://a.example.com/lost", 200, "to be lost");
    // As a start leaves it: the file written whole, and a log of changes begun after it.
    ASSERT_TRUE(writeUnicastResponseCacheFile(*side.manager));
    ASSERT_EQ(side.manager->unstoredResponses != 0, GetParam() > 1);
    write_file(storage.path("new.xml"), "replaced");
    std::string lostBody;
    ASSERT_TRUE(ozu_ucbc_unicast_request_manager::cachePathOfURI("http://a.example.com/lost", lostBody));
    ASSERT_TRUE(rds().remove(lostBody));

    // Each a couple of seconds after the one before, so that no change shares a write with another.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"an answer stored", [&] { answer("http://a.example.com/new", 200, "fresh"); }},
        {"an answer cleared", [&] { side.manager->clearUCResponseDataForGivenURI(held(count - 1)); }},
        {"a lost body found",
         [&] {
             side.manager->handleUnicastRequest(
                 side.job("http://a.example.com/lost", ++requester, std::make_shared<recording_http_callback>()));
         }},
        {"a body handed in",
         [&] { side.manager->updateUCCacheWithGivenFileForGivenURI(held(count - 2), storage.path("new.xml")); }},
    };
    for (const auto& [name, change] : changes) {
        clock.advance(2s);
        const std::uint64_t before = bytes_written_by_this_thread();
        change();
        const std::uint64_t bytes = bytes_written_by_this_thread() - before;
        std::printf("%s beside %zu answers: %llu bytes written\n", name, count, static_cast<unsigned long long>(bytes));
        EXPECT_LT(bytes, 4096U) << name << " beside " << count << " answers";
    }

    // The next start finds every change.
    side.build();
    ozu_ucbc_uc_response_data record;
    ASSERT_TRUE(side.manager->getAvailableUCResponseData("http://a.example.com/new", record));
    EXPECT_EQ(record.getStatusCode(), 200U);
    EXPECT_FALSE(side.manager->getAvailableUCResponseData(held(count - 1), record));
    EXPECT_FALSE(side.manager->getAvailableUCResponseData("http://a.example.com/lost", record));
    ASSERT_TRUE(side.manager->getAvailableUCResponseData(held(count - 2), record));
    EXPECT_EQ(record.getStatusCode(), 200U);
    ASSERT_TRUE(side.manager->getAvailableUCResponseData(held(count - 3), record));
    EXPECT_EQ(record.getStatusCode(), 404U);
}

INSTANTIATE_TEST_SUITE_P(shares, LoneChange, ::testing::Values(0.98, 1.25), [](const auto& test) {
    return test.param > 1 ? std::string("past_the_bound") : std::string("at_the_bound");
});

/// How a log of three changes is harmed before the next start, and what that start finds of them.
struct harmed_log
{
    const char* name;
    /// The record, of the three, that is harmed; the head is record 0 of the file.
    std::size_t record;
    enum
    {
        cut,
        flipped,
        unreadable,
        of_an_earlier_file,
        huge_length,
    } harm;
    /// The changes that the start finds.
    std::size_t kept;
};

class DamagedLog : public UnicastCacheLog, public ::testing::WithParamInterface<harmed_log>
{};

TEST_P(DamagedLog, AStartKeepsTheChangesBeforeTheHarmedRecordAndSaysSoOnce)
{
    const harmed_log& shape = GetParam();
    answer("http://a.example.com/0", 404, "");
    side.build();
    // Three changes after the whole write of the start: an answer stored, another, and the first cleared.
    answer("http://a.example.com/1", 200, "one");
    answer("http://a.example.com/2", 404, "");
    side.manager->clearUCResponseDataForGivenURI("http://a.example.com/1");
    const std::vector<cache_state> after = {
        {{"http://a.example.com/0", {404, ""}}},
        {{"http://a.example.com/0", {404, ""}}, {"http://a.example.com/1", {200, "unicastfilecache/a_example_com/1"}}},
        {{"http://a.example.com/0", {404, ""}},
         {"http://a.example.com/1", {200, "unicastfilecache/a_example_com/1"}},
         {"http://a.example.com/2", {404, ""}}},
        {{"http://a.example.com/0", {404, ""}}, {"http://a.example.com/2", {404, ""}}},
    };
    ASSERT_EQ(stored_state(), after[3]);

    // Each record is its length, the 32 digits of its MD5 and its bytes.
    std::string log = read_file(log_path());
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < log.size();) {
        starts.push_back(at);
        std::uint32_t length = 0;
        std::memcpy(&length, log.data() + at, sizeof length);
        at += sizeof length + 32 + length;
    }
    ASSERT_EQ(starts.size(), 4U);
    const std::size_t start = starts[shape.record];
    switch (shape.harm) {
    case harmed_log::cut:
        log.resize(log.size() - 3);
        break;
    case harmed_log::flipped:
        log[start + sizeof(std::uint32_t) + 32 + 2] ^= 0x20;
        break;
    case harmed_log::unreadable: {
        // Framed as a record is, with its MD5, but of no kind that a change has.
        const std::string bytes = "\x07junk";
        std::string framed(sizeof(std::uint32_t), '\0');
        const auto length = static_cast<std::uint32_t>(bytes.size());
        std::memcpy(framed.data(), &length, sizeof length);
        framed += csw::base::reliable_data_storage::compute_md5(bytes) + bytes;
        log.insert(start, framed);
        break;
    }
    case harmed_log::huge_length: {
        // A length far past the log's end, which no read may take as what to hold.
        const std::uint32_t length = 0xfffffff0U;
        std::memcpy(log.data() + start, &length, sizeof length);
        break;
    }
    case harmed_log::of_an_earlier_file:
        // A stop between a whole write of the file, a start's here, and the start of its new log.
        side.build();
        break;
    }
    write_file(log_path(), log);

    capturing_log errors(log_tag::ozu_sd, csw::logging::level::error);
    side.build();
    const cache_state expected = shape.harm == harmed_log::of_an_earlier_file ? after[3] : after[shape.kept];
    std::list<ozu_ucbc_uc_response_data> records;
    side.manager->getAllAvailableUCResponseData(records);
    EXPECT_EQ(state_of(records), expected);
    // One line, of the damage or of the log of an earlier file that the start drops.
    EXPECT_EQ(errors.count("log of changes"), 1U) << ::testing::PrintToString(errors.messages());
    EXPECT_EQ(errors.count(log_path()), 1U);
    // The start folds what it kept into the file, and a later change follows it.
    EXPECT_EQ(stored_state(), expected);
    answer("http://a.example.com/3", 404, "");
    EXPECT_EQ(stored_state().count("http://a.example.com/3"), 1U);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(harms, DamagedLog, ::testing::Values(
    harmed_log{"last_record_cut", 3, harmed_log::cut, 2},
    harmed_log{"second_record_flipped", 2, harmed_log::flipped, 1},
    harmed_log{"first_record_flipped", 1, harmed_log::flipped, 0},
    harmed_log{"unreadable_record_before_the_second", 2, harmed_log::unreadable, 1},
    harmed_log{"second_record_of_a_huge_length", 2, harmed_log::huge_length, 1},
    harmed_log{"log_of_an_earlier_file", 0, harmed_log::of_an_earlier_file, 3}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// A start whose whole write of the cache it replayed fails leaves the file and its log as they were: the log's records
// reach the device first, so that a power loss then takes back none of the answers that the start serves, whether the
// log was whole, cut in its last record, or ended by a record that does not read, and also where the start could not
// read the file and read it again at the cache's first write.
TEST_F(UnicastCacheLog, APowerLossAfterAStartThatCannotWriteTheCacheWholeKeepsTheAnswersItReplayed)
{
    for (const std::string tail : {"whole", "cut", "unread", "read again"}) {
        SCOPED_TRACE(tail);
        rds().remove(unicast_response_cache_file);
        std::remove(log_path().c_str());
        power_loss loss;
        side.build();
        answer("http://a.example.com/0", 404, ""); // on the log, not synced
        if (tail == "cut") {
            answer("http://a.example.com/1", 404, "");
            std::filesystem::resize_file(log_path(), std::filesystem::file_size(log_path()) - 3);
        }
        if (tail == "unread") {
            const std::string bytes = "\x07junk";
            std::string framed(sizeof(std::uint32_t), '\0');
            const auto length = static_cast<std::uint32_t>(bytes.size());
            std::memcpy(framed.data(), &length, sizeof length);
            std::ofstream(log_path(), std::ios::binary | std::ios::app)
                << framed << csw::base::reliable_data_storage::compute_md5(bytes) << bytes;
        }
        if (tail == "read again") {
            csw::base::file::set_read_fault(VKOSAL_EIO);
            side.build();
            csw::base::file::set_read_fault(0);
        }
        csw::base::file::set_rename_fault(VKOSAL_EROFS);
        if (tail == "read again")
            answer("http://a.example.com/2", 404, ""); // reads the file again, and takes its answers back
        else
            side.build();
        csw::base::file::set_rename_fault(0);
        ozu_ucbc_uc_response_data record;
        ASSERT_TRUE(side.manager->getAvailableUCResponseData("http://a.example.com/0", record)) << "replayed";
        ASSERT_TRUE(loss.cut({rds().path_of(unicast_response_cache_file), log_path()}));
        side.build();
        EXPECT_TRUE(side.manager->getAvailableUCResponseData("http://a.example.com/0", record))
            << "the replayed answer outlives the power loss";
    }
}

// A start that cannot read the log of changes now, for a passing cause, keeps it for a later start, and the storage
// holds the cache file for the rest of the life. A run of changes then costs what each changes: no whole write is
// packed or tried for one, and one line tells of the file that is not stored. Once the hold ends, the next change
// stores every answer of the life, and a start finds them.
TEST_F(UnicastCacheLog, WhileTheCacheFileIsHeldAChangeCostsWhatItChangesAndOneLineTellsOfIt)
{
    const auto uri = [](std::size_t n) { return "http://a.example.com/held/" + std::to_string(n); };
    constexpr std::size_t kept = 200;
    stored_whole(uri, kept);
    csw::base::file::set_open_fault(VKOSAL_EMFILE, {std::string(unicast_response_cache_file) + ".log"});
    side.build();
    csw::base::file::set_open_fault(0);
    ASSERT_TRUE(rds().is_held(unicast_response_cache_file));

    constexpr std::size_t changes = 40;
    std::uint64_t bytes = 0;
    {
        capturing_log log(log_tag::ozu_sd, csw::logging::level::error);
        const std::uint64_t mask = vkosal_dbg_mask.exchange(VKOSAL_DBG_MASK_ALL);
        const std::uint64_t before = bytes_written_by_this_thread();
        for (std::size_t n = kept; n < kept + changes; ++n)
            answer(uri(n), 404, "", 8);
        side.manager->clearUCResponseDataForGivenURI(uri(0));
        bytes = bytes_written_by_this_thread() - before;
        vkosal_dbg_mask = mask;
        EXPECT_EQ(log.count("is held as it is for this life"), 0U) << "a whole write was tried for a change";
        EXPECT_LE(log.count("[ERROR]"), 1U) << ::testing::PrintToString(log.messages());
    }
    // A record of an answer of eight headers is some 1.3 KB: none is stored while the file is held.
    EXPECT_LT(bytes, 512 * (changes + 1));

    rds().end_holds();
    answer(uri(kept + changes), 404, "");
    cache_state expected;
    for (std::size_t n = 1; n <= kept + changes; ++n)
        expected[uri(n)] = {404, ""};
    EXPECT_EQ(stored_state(), expected);
    side.build();
    std::list<ozu_ucbc_uc_response_data> records;
    side.manager->getAllAvailableUCResponseData(records);
    EXPECT_EQ(state_of(records), expected);
}

// A disk that refuses the cache's whole writes: a change tries one only as the pacing of failed writes lets it, and the
// first failure alone is told at ERROR. The write at shutdown then stores every answer held in memory meanwhile.
TEST_F(UnicastCacheLog, AfterAFailedWholeWriteAChangeTriesTheNextOnlyAsThePacingLetsIt)
{
    const auto uri = [](std::size_t n) { return "http://a.example.com/paced/" + std::to_string(n); };
    constexpr std::size_t kept = 200;
    stored_whole(uri, kept);
    std::remove(log_path().c_str()); // each change now writes the cache whole
    constexpr std::size_t changes = 40;
    {
        capturing_log log(log_tag::ozu_sd, csw::logging::level::error);
        const std::uint64_t mask = vkosal_dbg_mask.exchange(VKOSAL_DBG_MASK_ALL);
        csw::base::file::set_rename_fault(VKOSAL_EROFS);
        for (std::size_t n = kept; n < kept + changes; ++n)
            answer(uri(n), 404, "", 8);
        csw::base::file::set_rename_fault(0);
        vkosal_dbg_mask = mask;
        // The first, and one more for each two seconds that the changes took on a slow machine.
        EXPECT_LE(log.count("could not be renamed into place"), 3U) << "a whole write was tried for each change";
        EXPECT_EQ(log.count("could not be written"), 1U) << ::testing::PrintToString(log.messages());
        EXPECT_EQ(log.count("storeThePackedDataStringIntoRFS() Problem in writing  PackedString to reliable file "
                            "storage file UnicastResponse_persist.xml"),
                  1U);
    }
    side.manager->writePendingResponseCache();
    cache_state expected;
    for (std::size_t n = 0; n < kept + changes; ++n)
        expected[uri(n)] = {404, ""};
    EXPECT_EQ(stored_state(), expected);
}

// A start whose whole write fails, on a disk that then works again, and one change after it that the pacing holds back:
// the download loop writes the cache whole again itself, so that a crash in the quiet spell after keeps the change.
// Once the jobs are released, as at the stop, the loop tries nothing more.
TEST_F(UnicastCacheLog, AChangeHeldBackByThePacingIsStoredByTheLoopWhenNoOtherChangeComes)
{
    const auto uri = [](std::size_t n) { return "http://a.example.com/quiet/" + std::to_string(n); };
    constexpr std::size_t kept = 200;
    stored_whole(uri, kept);
    for (const bool released : {false, true}) {
        SCOPED_TRACE(released ? "released" : "running");
        const capturing_log quiet(log_tag::ozu_sd, csw::logging::level::none);
        csw::base::file::set_rename_fault(VKOSAL_EROFS);
        side.build(); // the start's whole write fails
        csw::base::file::set_rename_fault(0);
        const std::string change = uri(kept + (released ? 1 : 0));
        answer(change, 404, "", 8);
        ASSERT_NE(stored_state().count(change), 1U) << "the change was written at once";
        if (released)
            side.manager->releaseAllJobs();
        clock.advance(csw::base::whole_write_pacing::retry_period + 1s);
        EXPECT_EQ(stored_state().count(change), released ? 0U : 1U);
        side.build(); // a crash: no shutdown writes what is held
        ozu_ucbc_uc_response_data record;
        EXPECT_EQ(side.manager->getAvailableUCResponseData(change, record), !released);
    }
}

// Random answers stored, cleared, lost, replaced and restarts, seeded, against a model of the cache: at each restart
// and at the end, what is held and what the next start finds are the model, through the log's growth past the file and
// its folds into the file; over the life, a change writes a few times its record.
TEST_F(UnicastCacheLog, ALifeOfChangesAndRestartsKeepsWhatTheModelHolds)
{
    const capturing_log quiet(log_tag::ozu_sd, csw::logging::level::none);
    std::mt19937 random(45);
    const auto pick = [&](std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };
    cache_state model;
    const auto uri = [](std::size_t n) { return "http://a.example.com/life/" + std::to_string(n); };
    const auto bodyOf = [](const std::string& of) {
        std::string path;
        EXPECT_TRUE(ozu_ucbc_unicast_request_manager::cachePathOfURI(of, path));
        return path;
    };
    const auto check = [&](int step) {
        std::list<ozu_ucbc_uc_response_data> records;
        side.manager->getAllAvailableUCResponseData(records);
        ASSERT_EQ(state_of(records), model) << "held, at step " << step;
        ASSERT_EQ(stored_state(), model) << "stored, at step " << step;
    };
    write_file(storage.path("new.xml"), "handed in");
    std::size_t changes = 0;
    std::uint64_t bytes = 0;
    std::size_t restarts = 0;
    for (int step = 0; step < 1500; ++step) {
        const std::string of = uri(pick(48));
        const bool held = model.count(of) != 0;
        const std::uint64_t before = bytes_written_by_this_thread();
        switch (pick(10)) {
        case 0:
        case 1:
        case 2:
        case 3:
            if (held)
                break; // served from the cache
            answer(of, 200, "body " + std::to_string(step), 8);
            model[of] = {200, bodyOf(of)};
            ++changes;
            break;
        case 4:
        case 5:
            if (held)
                break;
            answer(of, 404, "", 8);
            model[of] = {404, ""};
            ++changes;
            break;
        case 6:
            side.manager->clearUCResponseDataForGivenURI(of);
            changes += model.erase(of);
            break;
        case 7:
            if (!held || model[of].first != http_response::ok)
                break;
            ASSERT_TRUE(rds().remove(bodyOf(of)));
            side.manager->handleUnicastRequest(side.job(of, ++requester, std::make_shared<recording_http_callback>()));
            side.deliver(http->last().messageId, 404);
            model.erase(of);
            ++changes;
            break;
        case 8:
            side.manager->updateUCCacheWithGivenFileForGivenURI(of, storage.path("new.xml"));
            if (held) {
                model[of] = {200, bodyOf(of)};
                ++changes;
            }
            break;
        default:
            if (pick(6) != 0)
                break;
            check(step);
            side.build();
            ++restarts;
            check(step);
            continue; // a start's whole write is not a change's
        }
        bytes += bytes_written_by_this_thread() - before;
    }
    check(1500);
    EXPECT_GT(restarts, 5U);
    // An answer of eight headers takes some 1.3 KB of the file, its body some 100 bytes more; the log grows to 256 KiB
    // before it is folded into a file of some 48 answers, so the folds add about a quarter of a record a change.
    const double each = static_cast<double>(bytes) / static_cast<double>(changes);
    std::printf("%zu changes, %zu restarts: %.0f bytes written a change\n", changes, restarts, each);
    EXPECT_LT(each, 4096.0);
}

} // namespace
} // namespace ozu::test
