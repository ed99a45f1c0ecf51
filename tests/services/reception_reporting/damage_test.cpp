#include "foundation/common/csw/file.h"
#include "foundation/common/csw/reliable_data_storage.h"
#include "foundation/vkosal/error.h"
#include "tests/services/reception_reporting/rr_window_fixture.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/temp_storage.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>

namespace ozu::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using csw::base::reliable_data_storage;

void cut_to(const std::string& path, std::size_t keep)
{
    fs::resize_file(path, keep);
}

/// Where a harm falls: the service's stored file, its log of changes, or the file of the ids that services keep.
enum class place
{
    file,
    log,
    ids,
};

/// A harm done between two lives, and how many of the three reports that wait the next start still finds.
struct harm
{
    const char* name;
    place where;
    std::function<void(const std::string& path, const std::string& elsewhere)> apply;
    std::size_t kept;
    /// The lines that tell of it.
    std::size_t lines = 1;
};

const auto empty = [](const std::string& p, const std::string&) { cut_to(p, 0); };
const auto half = [](const std::string& p, const std::string&) { cut_to(p, fs::file_size(p) / 2); };
const auto grown = [](const std::string& p, const std::string&) {
    write_file(p, read_file(p) + std::string(4096, '\x7f'));
};
// The envelope of another store (a cache's XML) in the file's place.
const auto foreign = [](const std::string& p, const std::string&) {
    const std::string text = "<?xml version=\"1.0\"?>\n<UnicastResponseDataCollection></UnicastResponseDataCollection>";
    write_file(p, reliable_data_storage::compute_md5("2\n2\n" + text) + "\n2\n2\n" + text);
};

// clang-format off
const harm harms[] = {
    {"file_empty", place::file, empty, 0},
    {"file_cut_in_half", place::file, half, 0},
    {"file_grown", place::file, grown, 0},
    // A sound envelope of another payload: the log, which follows another write, is dropped with its own line, and
    // the payload's version is told before the file's damage.
    {"file_of_another_store", place::file, foreign, 0, 3},
    {"file_a_folder", place::file, replace_with_folder, 0},
    {"file_a_link_out", place::file, replace_with_link, 0},
    {"file_a_fifo", place::file, replace_with_fifo, 0},
    {"log_empty", place::log, empty, 1},
    {"log_cut_in_half", place::log, half, 2},
    {"log_grown", place::log, grown, 3},
    {"log_a_folder", place::log, replace_with_folder, 1},
    {"log_a_fifo", place::log, replace_with_fifo, 1},
    {"ids_empty", place::ids, empty, 3},
    {"ids_grown", place::ids, grown, 3},
    {"ids_a_folder", place::ids, replace_with_folder, 3},
    {"ids_a_link_out", place::ids, replace_with_link, 3},
    {"ids_a_fifo", place::ids, replace_with_fifo, 3},
};
// clang-format on

class rr_damage_base : public rr_window_fixture
{
protected:
    rr_damage_base()
    {
        reliable_data_storage::get_instance().set_versions("2", "2");
        procedure()->_offsetTime = 86'400;
    }

    /// The lines at the level of errors that tell of the store, less those of every start of this fixture.
    static std::vector<std::string> told(const capturing_log& log)
    {
        std::vector<std::string> lines;
        for (const std::string& line : log.messages()) {
            if (line.find("getEmbms Failed") == std::string::npos &&
                line.find("Stored min & maj versions") == std::string::npos &&
                line.find("No APN available") == std::string::npos)
                lines.push_back(line);
        }
        return lines;
    }

    std::size_t waiting() { return inside.queues().at(service).at(WAIT_OFFSET_EXPIRTY).size(); }

    static std::string path_of(place where)
    {
        switch (where) {
        case place::file:
            return reliable_data_storage::path_of("reception_report_persistence/service_7.dat");
        case place::log:
            return csw::base::file::map_path(
                "reliable_data_storage.changes/reception_report_persistence/service_7.dat.log",
                csw::base::file::MOUNT_INTERNAL);
        case place::ids:
            return reliable_data_storage::path_of("reception_report_persistence/service_ids.dat");
        }
        return {};
    }

    /// Starts, and frees a start that waits on a FIFO, so that the test ends.
    bool start_without_a_wait()
    {
        auto started = std::async(std::launch::async, [&] { start(); });
        if (started.wait_for(10s) == std::future_status::ready)
            return true;
        for (const place where : {place::file, place::log, place::ids}) {
            const int fd = ::open(path_of(where).c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        started.wait();
        return false;
    }
};

class rr_damage : public rr_damage_base, public ::testing::WithParamInterface<harm>
{};

// A harm to what the reports' store holds between two lives: the start does not wait on it, tells of what it drops in
// one line at the level of errors, keeps the reports that still read, and a later life's write is read whole again.
TEST_P(rr_damage, a_start_keeps_what_reads_in_one_line_and_the_next_write_is_read_again)
{
    const harm& harmed = GetParam();
    start();
    session("http://f/1", 1);
    inside.persist(service);
    session("http://f/2", 2);
    session("http://f/3", 3);
    rr->shutdown();
    const std::string target = path_of(harmed.where);
    ASSERT_TRUE(fs::is_regular_file(path_of(place::file)));
    ASSERT_TRUE(fs::is_regular_file(path_of(place::log)));
    if (harmed.where == place::ids && !fs::exists(target))
        write_file(target, "");
    const std::string elsewhere =
        (fs::path(path_of(place::file)).parent_path().parent_path().parent_path() / "outside" / "copy").string();
    harmed.apply(target, elsewhere);
    const std::string outside = fs::exists(elsewhere) ? read_file(elsewhere) : std::string();

    {
        const capturing_log errors(log_tag::ozu_rr, csw::logging::level::error);
        ASSERT_TRUE(start_without_a_wait()) << "the start waited on what stands in the store's place";
        EXPECT_EQ(waiting(), harmed.kept);
        const auto lines = told(errors);
        EXPECT_LE(lines.size(), harmed.lines) << ::testing::PrintToString(lines);
        if (harmed.kept != 3) {
            EXPECT_EQ(lines.size(), harmed.lines) << "what was dropped is told";
        }
    }
    session("http://f/4", 4);
    rr->shutdown();
    if (fs::exists(elsewhere)) {
        EXPECT_EQ(read_file(elsewhere), outside) << "nothing written out of the store";
    }

    const capturing_log later(log_tag::ozu_rr, csw::logging::level::error);
    start();
    EXPECT_EQ(waiting(), harmed.kept + 1);
    EXPECT_THAT(told(later), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(harms, rr_damage, ::testing::ValuesIn(harms),
                         [](const auto& test) { return std::string(test.param.name); });

using rr_cut = rr_damage_base;

// The file and its log cut short at every byte, between records and inside one: each start keeps the reports before
// the cut that still read, tells of the cut in one line, and a later life's write is read whole.
TEST_F(rr_cut, a_file_or_log_cut_at_any_byte_keeps_what_reads_before_it_in_one_line)
{
    start();
    session("http://f/1", 1);
    inside.persist(service);
    session("http://f/2", 2);
    session("http://f/3", 3);
    rr->shutdown();
    const std::map<place, std::string> whole = {{place::file, read_file(path_of(place::file))},
                                                {place::log, read_file(path_of(place::log))}};
    for (const place where : {place::file, place::log}) {
        std::size_t last_kept = 0;
        // The file's envelope holds its digest: a cut anywhere in it is told alike, so a few points stand for all.
        const std::size_t size = whole.at(where).size();
        const std::size_t step = where == place::file ? size / 16 + 1 : 1;
        for (std::size_t length = 0; length < size; length += step) {
            SCOPED_TRACE(std::string(where == place::file ? "file" : "log") + " cut to " + std::to_string(length));
            for (const auto& [at, bytes] : whole)
                write_file(path_of(at), at == where ? bytes.substr(0, length) : bytes);
            {
                const capturing_log errors(log_tag::ozu_rr, csw::logging::level::error);
                start();
                const std::size_t kept = waiting();
                const std::size_t lines = told(errors).size();
                EXPECT_LE(lines, 1U) << ::testing::PrintToString(told(errors));
                // A cut between two records is what a stop leaves of appends not yet on the device: nothing to tell.
                if (where == place::file) {
                    EXPECT_EQ(kept, 0U);
                } else {
                    EXPECT_GE(kept, 1U) << "the file's report is kept";
                    EXPECT_GE(kept, last_kept) << "a longer log keeps no fewer";
                    last_kept = kept;
                }
                session("http://f/4", 4);
                rr->shutdown();
                const capturing_log later(log_tag::ozu_rr, csw::logging::level::error);
                start();
                EXPECT_EQ(waiting(), kept + 1);
                EXPECT_THAT(told(later), ::testing::IsEmpty());
                rr->shutdown();
            }
            rr->reset();
            if (HasFailure())
                return;
        }
    }
}

/// What stands, after a restart, in the place of a report file that waits for its upload.
struct waiting_file_harm
{
    const char* name;
    std::function<void(const std::string& path, const std::string& elsewhere)> apply;
};

class rr_waiting_file : public rr_damage_base, public ::testing::WithParamInterface<waiting_file_harm>
{
protected:
    /// Writes and posts a report of the service, which then waits for its answer; the posted file.
    std::string post_one()
    {
        procedure()->_offsetTime = 10;
        start();
        session("http://f/1");
        wait(15s);
        EXPECT_EQ(http->pending(), 1u);
        return posted_file();
    }
    /// Puts the harm in the place of the report file `path`; where a link it leaves leads, outside the storage.
    static std::string harm(const std::string& path)
    {
        const std::string elsewhere = (fs::path(path).parent_path().parent_path() / "outside" / "secret").string();
        GetParam().apply(path, elsewhere);
        if (fs::exists(elsewhere))
            write_file(elsewhere, "not for the report server");
        return elsewhere;
    }
};

// A report file that waits for its upload and whose place holds no file of its own (a folder, a FIFO, a link out of
// the store) is no report: it is not posted, which would send what the link leads to or wait on the FIFO, and the
// service's other state is kept.
TEST_P(rr_waiting_file, a_waiting_report_file_replaced_by_what_is_no_file_is_not_posted)
{
    const std::string path = post_one();
    rr->shutdown();
    write_file(path, "a report");
    const std::string elsewhere = harm(path);

    const std::size_t before = http->requests().size();
    const capturing_log errors(log_tag::ozu_rr, csw::logging::level::error);
    start();
    EXPECT_EQ(http->requests().size(), before) << "posted " << http->last().body;
    // The one line is the storage's, which says where the thing went.
    EXPECT_THAT(told(errors), ::testing::IsEmpty());
    EXPECT_EQ(errors.count(path + " held no file of the storage and is moved aside to " + path + ".aside"), 1U);
    EXPECT_TRUE(inside.retries().empty());
    if (fs::exists(elsewhere)) {
        EXPECT_EQ(read_file(elsewhere), "not for the report server");
    }
    // The next report of the service is written and posted as ever.
    session("http://f/2", 2);
    wait(15s);
    EXPECT_EQ(http->requests().size(), before + 1);
}

// A report file replaced after its first post is looked at again before its retry: what took its place is moved aside,
// with one line, and nothing is posted, nor left waiting.
TEST_P(rr_waiting_file, a_report_file_replaced_before_its_retry_is_not_posted_again)
{
    parameters.setHTTPRetryAttempts(2);
    parameters.setHTTPRetryPeriod(60);
    const std::string path = post_one();
    const std::string elsewhere = harm(path);
    const capturing_log errors(log_tag::ozu_rr, csw::logging::level::error);
    http->answer(500);
    wait(61s);
    EXPECT_EQ(http->requests().size(), 1u) << "posted again";
    EXPECT_EQ(errors.count(path + " held no file of the storage and is moved aside to " + path + ".aside"), 1U);
    EXPECT_TRUE(inside.retries().empty());
    if (fs::exists(elsewhere)) {
        EXPECT_EQ(read_file(elsewhere), "not for the report server");
    }
    // The file given up is no longer stored as waiting: the next start says nothing more of it.
    rr->shutdown();
    const capturing_log later(log_tag::ozu_rr, csw::logging::level::error);
    start();
    EXPECT_THAT(told(later), ::testing::IsEmpty());
    EXPECT_EQ(http->requests().size(), 1u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(harms, rr_waiting_file, ::testing::Values(
    waiting_file_harm{"a_folder", replace_with_folder},
    waiting_file_harm{"a_link_out", replace_with_link},
    waiting_file_harm{"a_fifo", replace_with_fifo}),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// What stands at a report file's name that no stored service waits on (a folder, a link, a FIFO a killed run or a hand
// left) does not fail the report of this run that takes the name.
TEST_P(rr_waiting_file, a_report_files_name_held_by_what_is_no_file_is_freed_for_a_new_report)
{
    procedure()->_offsetTime = 10;
    const std::string path =
        csw::base::file::map_path("reception_report/recepreport1.mime", csw::base::file::MOUNT_INTERNAL);
    const std::string elsewhere = (fs::path(path).parent_path().parent_path() / "outside" / "secret").string();
    write_file(path, "a report");
    GetParam().apply(path, elsewhere);
    if (fs::exists(elsewhere))
        write_file(elsewhere, "not for the report server");
    const capturing_log lines;
    start();
    for (std::uint32_t index = 1; index <= 3; ++index) {
        session("http://f/" + std::to_string(index), index);
        wait(15s);
    }
    ASSERT_EQ(http->requests().size(), 3u);
    for (std::size_t request = 0; request < 3; ++request)
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(posted_file(request)))) << posted_file(request);
    // A link or a FIFO at the name is removed as any file there is; a folder is moved aside, with one line.
    EXPECT_EQ(lines.count("held no file of the storage and is moved aside"),
              std::string(GetParam().name) == "a_folder" ? 1U : 0U);
    if (fs::exists(elsewhere)) {
        EXPECT_EQ(read_file(elsewhere), "not for the report server");
    }
}

// A link in the place of the report files' folder that leads out of the storage is moved aside: a report file that
// waits there after a restart is not posted, and the next report is written and posted in the storage's own folder.
TEST_F(rr_damage_base, a_waiting_report_file_behind_a_folder_link_out_of_the_storage_is_not_posted)
{
    procedure()->_offsetTime = 10;
    start();
    session("http://f/1");
    wait(15s);
    ASSERT_EQ(http->pending(), 1u);
    const std::string waiting = posted_file();
    rr->shutdown();
    const temp_directory outside;
    const fs::path folder = fs::path(waiting).parent_path();
    const std::string secret = outside.path(fs::path(waiting).filename().string());
    write_file(secret, "not for the report server");
    fs::remove_all(folder);
    fs::create_directory_symlink(outside.root(), folder);

    const std::size_t before = http->requests().size();
    const capturing_log lines;
    start();
    EXPECT_EQ(http->requests().size(), before) << "posted " << http->last().body;
    EXPECT_EQ(lines.count(folder.string() + " held no folder of the storage and is moved aside"), 1U);
    EXPECT_TRUE(inside.retries().empty());
    session("http://f/2", 2);
    wait(15s);
    ASSERT_EQ(http->requests().size(), before + 1);
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(folder)));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(posted_file(before))));
    EXPECT_EQ(read_file(secret), "not for the report server");
}

// A report written while the folder's place holds a link out of the storage, made after the start's sweep, removes
// and moves aside nothing where the link leads, though the name there is the report's.
TEST_F(rr_damage_base, a_new_report_touches_nothing_where_a_folder_link_out_of_the_storage_leads)
{
    procedure()->_offsetTime = 10;
    const temp_directory outside;
    const fs::path folder =
        csw::base::file::map_path("reception_report/recepreport1.mime", csw::base::file::MOUNT_INTERNAL);
    write_file(outside.path("recepreport1.mime"), "not for the report server");
    start();
    fs::remove_all(folder.parent_path());
    fs::create_directories(folder.parent_path().parent_path());
    fs::create_directory_symlink(outside.root(), folder.parent_path());
    session("http://f/1");
    wait(15s);
    ASSERT_EQ(http->requests().size(), 1u);
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(folder.parent_path())));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(posted_file())));
    ASSERT_TRUE(fs::exists(outside.path("recepreport1.mime"))) << "removed where the link led";
    EXPECT_EQ(read_file(outside.path("recepreport1.mime")), "not for the report server");
}

/// How often `part` stands in `text`.
std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A link out of the storage in the folder's place that cannot be moved aside fails the report: nothing where it leads
// is removed, written or posted, neither as the report is written nor as one is given up.
TEST_F(rr_damage_base, a_folder_link_out_of_the_storage_that_stays_costs_nothing_where_it_leads)
{
    procedure()->_offsetTime = 10;
    const temp_directory outside;
    const fs::path folder = csw::base::file::map_path("reception_report", csw::base::file::MOUNT_INTERNAL);
    write_file(outside.path("recepreport1.mime"), "not for the report server");
    start();
    fs::remove_all(folder);
    fs::create_directories(folder.parent_path());
    fs::create_directory_symlink(outside.root(), folder);
    csw::base::file::set_rename_fault(VKOSAL_EACCES, {folder.string()});
    session("http://f/1");
    wait(15s);
    csw::base::file::set_rename_fault(0);
    EXPECT_EQ(http->requests().size(), 0u);
    EXPECT_TRUE(inside.retries().empty());
    ASSERT_TRUE(fs::exists(outside.path("recepreport1.mime"))) << "removed where the link led";
    EXPECT_EQ(read_file(outside.path("recepreport1.mime")), "not for the report server");
    // The failed report waits for the next upload, and goes out once with it.
    session("http://f/2", 2);
    wait(15s);
    ASSERT_EQ(http->requests().size(), 1u);
    const std::string sent = read_file(posted_file());
    EXPECT_EQ(count_of(sent, "http://f/1"), 1u) << sent;
    EXPECT_EQ(count_of(sent, "http://f/2"), 1u) << sent;
    EXPECT_EQ(read_file(outside.path("recepreport1.mime")), "not for the report server");
}

} // namespace
} // namespace ozu::test
