#include "foundation/common/utils/file_utils.h"
#include "foundation/vkosal/error.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/foundation/thread_time.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

using namespace csw::base;
using namespace ozu::ozu_utils;
using namespace ozu::test;
using namespace std::string_literals;

namespace {

class file_utils : public testing::Test
{
protected:
    temp_storage storage;
    capturing_log log{{ozu::log_tag::ozu_sd, ozu::log_tag::ozu_mgr}};
    const std::string source = storage.path("source");
    const std::string destination = storage.path("new/folder/destination");
};

TEST_F(file_utils, copies_into_new_folders_onto_itself_and_over_a_ram_file)
{
    write_file(source, "a\0b"s);
    EXPECT_TRUE(copyFile(source, destination));
    EXPECT_TRUE(copyFile(destination, destination));
    EXPECT_EQ(read_file(destination), "a\0b"s);

    ASSERT_TRUE(writeGivenStringtoGivenFileLocation("/ramfs/copy", "longer content"));
    EXPECT_TRUE(copyFile(source, "/ramfs/copy"));
    std::string content;
    EXPECT_TRUE(loadContentFromGivenFilePathInGivenString("/ramfs/copy", content, 3));
    EXPECT_EQ(content, "a\0b"s);
}

TEST_F(file_utils, a_copy_onto_itself_by_any_path_changes_nothing_even_on_a_full_disk)
{
    write_file(source, "the only copy");
    ASSERT_EQ(::link(source.c_str(), storage.path("link").c_str()), 0);
    const file_size_limit full(0);
    for (const std::string& same : {source, storage.path("./source"), storage.path("link")})
        EXPECT_TRUE(copyFile(source, same)) << same;
    EXPECT_EQ(read_file(source), "the only copy");
    EXPECT_THAT(files_below(storage.root()), testing::ElementsAre("link", "source"));
}

TEST_F(file_utils, a_copy_that_cannot_be_written_leaves_the_source_the_destination_and_no_draft)
{
    // Larger than a copy's piece and a stream's buffer, so that the disk fills in the middle of the copy.
    const std::string content(200'000, 'n');
    write_file(source, content);
    write_file(destination, "old");
    {
        const file_size_limit limit(100'000);
        EXPECT_FALSE(copyFile(source, destination));
    }
    file::set_write_fault(VKOSAL_EIO);
    EXPECT_FALSE(copyFile(source, destination));
    file::set_write_fault(0);
    EXPECT_EQ(read_file(source), content);
    EXPECT_EQ(read_file(destination), "old");
    EXPECT_THAT(files_below(storage.root()), testing::ElementsAre("new/folder/destination", "source"));
    EXPECT_EQ(log.count("copyFile Failed to write to file " + destination), 2u);

    EXPECT_TRUE(copyFile(source, destination));
    EXPECT_EQ(read_file(destination), content);
}

TEST_F(file_utils, a_load_past_its_bound_is_refused_with_one_line_before_it_is_read)
{
    constexpr std::uint64_t bound = 1 << 20;
    write_file(source, std::string(bound + 1, 'x'));
    std::string content = "kept";
    start_measuring_blocks();
    EXPECT_FALSE(loadContentFromGivenFilePathInGivenString(source, content, bound));
    EXPECT_LT(stop_measuring_blocks(), bound / 16);
    EXPECT_EQ(content, "kept");
    EXPECT_EQ(log.count("is larger than the 1048576 bytes that it may hold, and is not read"), 1u);
    EXPECT_THAT(log.messages(), testing::ElementsAre(testing::HasSubstr("is not read")));
    EXPECT_TRUE(loadContentFromGivenFilePathInGivenString(source, content, bound + 1));
    EXPECT_EQ(content.size(), bound + 1);
}

TEST_F(file_utils, a_missing_or_empty_source_leaves_the_destination_alone)
{
    write_file(destination, "precious");
    EXPECT_FALSE(copyFile(source, destination));
    write_file(source, "");
    EXPECT_FALSE(copyFile(source, destination));
    EXPECT_EQ(read_file(destination), "precious");
    EXPECT_EQ(log.count("copyFile() Problem in reading the content of the file " + source), 2u);
}

TEST_F(file_utils, a_copy_through_handles_has_arrived_or_failed_when_it_returns)
{
    write_file(source, "one");
    const scoped_file in(file::open(source, "r"));
    const scoped_file out(file::open(storage.path("out"), "w"));
    EXPECT_TRUE(copyFile(source, out));
    EXPECT_TRUE(copyFile(in, out));
    EXPECT_EQ(read_file(storage.path("out")), "oneone");

    const scoped_file full(file::open("/dev/full", "w"));
    EXPECT_FALSE(copyFile(source, full));
}

TEST_F(file_utils, a_copy_between_descriptors_replaces_the_target_and_onto_the_same_file_keeps_it)
{
    // Descriptor 0 names a file of the process's own while the test runs, as where its input was closed and a file
    // took the number; the test's own descriptors are above it.
    write_file(storage.path("input"), "the process's own");
    const struct input_taken
    {
        explicit input_taken(const std::string& path)
        {
            const int own = ::open(path.c_str(), O_RDWR);
            if (own > 0) {
                ::dup2(own, 0);
                ::close(own);
            }
        }
        ~input_taken()
        {
            if (input >= 0) {
                ::dup2(input, 0);
                ::close(input);
            } else {
                ::close(0);
            }
        }
        const int input = ::dup(0);
    } taken(storage.path("input"));
    write_file(source, "the only copy");
    write_file(storage.path("out"), "longer content than the source");
    ASSERT_EQ(::link(source.c_str(), storage.path("link").c_str()), 0);
    const int from = ::open(source.c_str(), O_RDONLY);
    const int out = ::open(storage.path("out").c_str(), O_RDWR);
    ASSERT_GE(from, 0);
    ASSERT_GE(out, 0);
    EXPECT_TRUE(copyDescriptor(from, out));
    EXPECT_EQ(read_file(storage.path("out")), "the only copy");
    EXPECT_TRUE(copyDescriptor(from, out, 3));
    EXPECT_EQ(read_file(storage.path("out")), "the");
    EXPECT_FALSE(copyDescriptor(from, out, 14)) << "shorter than asked";
    // A copy that stops before its first byte, as one whose source cannot be read, leaves the target as it was: a
    // second copy of the bytes that a file holds never leaves it shorter.
    const int unreadable = ::open(source.c_str(), O_WRONLY);
    ASSERT_GE(unreadable, 0);
    EXPECT_FALSE(copyDescriptor(unreadable, out));
    EXPECT_EQ(read_file(storage.path("out")), "the");
    ::close(unreadable);

    // The same file under a second descriptor, by its own path or a link.
    for (const std::string& same : {source, storage.path("link")}) {
        const int to = ::open(same.c_str(), O_RDWR);
        ASSERT_GE(to, 0);
        EXPECT_TRUE(copyDescriptor(from, to)) << same;
        EXPECT_TRUE(copyDescriptor(from, to, 3)) << same;
        EXPECT_EQ(read_file(source), "the only copy") << same;
        ::close(to);
    }

    // Descriptor 0 is nobody's lent file, even where it names one.
    ASSERT_TRUE(copyDescriptor(from, out, 3));
    EXPECT_FALSE(copyDescriptor(0, out));
    EXPECT_FALSE(copyDescriptor(out, 0));
    EXPECT_EQ(read_file(storage.path("out")), "the");
    EXPECT_EQ(read_file(storage.path("input")), "the process's own");
    ::close(out);
    ::close(from);
}

TEST_F(file_utils, writes_measures_and_clears)
{
    ASSERT_TRUE(writeGivenStringtoGivenFileLocation(destination, "longer content"));
    ASSERT_TRUE(writeGivenStringtoGivenFileLocation(destination, "short"));
    EXPECT_FALSE(writeGivenStringtoGivenFileLocation(destination + "/below/a_file", "x"));
    std::uint32_t size = 0;
    EXPECT_TRUE(fileSize(destination, size));
    EXPECT_EQ(size, 5u);

    write_file(storage.path("new/empty"), "");
    EXPECT_TRUE(fileExists(storage.path("new/empty")));
    clearDirectory(storage.path("new"));
    EXPECT_THAT(files_below(storage.root()), testing::IsEmpty());
    EXPECT_TRUE(path_exists(storage.path("new/folder")));
    EXPECT_FALSE(fileExists(destination));
}

// Below the internal root, a folder's place is looked at as the reliable storage's are: a link to a folder of the root
// is written through and kept, and one that leads out of the root is moved aside, so nothing goes where it leads.
TEST_F(file_utils, a_write_below_the_internal_root_goes_through_a_folder_link_only_when_it_stays_in_the_root)
{
    const temp_directory outside;
    const std::string root = file::map_path("", file::MOUNT_INTERNAL);
    write_file(source, "copied");
    const std::function<bool(const std::string&)> writers[] = {
        [&](const std::string& path) { return copyFile(source, path); },
        [&](const std::string& path) { return writeGivenStringtoGivenFileLocation(path, "copied"); },
    };
    for (const auto& write : writers) {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root + "kept");
        std::filesystem::create_directory_symlink("kept", root + "inside");
        std::filesystem::create_directory_symlink(outside.root(), root + "away");
        EXPECT_TRUE(write(root + "inside/new/file"));
        EXPECT_TRUE(write(root + "away/file"));
        EXPECT_EQ(read_file(root + "kept/new/file"), "copied");
        EXPECT_EQ(read_file(root + "away/file"), "copied");
        EXPECT_TRUE(std::filesystem::is_symlink(root + "inside"));
        EXPECT_TRUE(std::filesystem::is_symlink(root + "away.aside"));
        EXPECT_THAT(files_below(outside.root()), testing::IsEmpty());
    }
}

// A folder whose files are deleted is never cleared through a link: what a link to another folder of the root leads
// to may be another store's, and it stays, with the link; a link that leads out of the root is moved aside, and what
// it leads to stays.
TEST_F(file_utils, a_clear_below_the_internal_root_deletes_nothing_through_a_folder_link)
{
    const temp_directory outside;
    const std::string root = file::map_path("", file::MOUNT_INTERNAL);
    write_file(outside.path("left.1"), "x");
    const std::function<void(const std::string&)> clears[] = {
        [](const std::string& folder) { clearDirectory(folder); },
        [](const std::string& folder) { removeLeftoverFiles(folder, "left."); },
    };
    for (const auto& clear : clears) {
        std::filesystem::remove_all(root);
        write_file(root + "kept/left.1", "x");
        std::filesystem::create_directory_symlink("kept", root + "inside");
        std::filesystem::create_directory_symlink(outside.root(), root + "away");
        clear(root + "inside");
        clear(root + "away");
        EXPECT_THAT(files_below(root + "kept"), testing::ElementsAre("left.1"));
        EXPECT_TRUE(std::filesystem::is_symlink(root + "inside"));
        EXPECT_TRUE(std::filesystem::is_symlink(root + "away.aside"));
        EXPECT_THAT(files_below(outside.root()), testing::ElementsAre("left.1"));
    }
}

TEST_F(file_utils, inflates_only_a_whole_gzip_file)
{
    const std::string hello =
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x07\x00\x86\xa6\x10\x36\x05\x00\x00\x00"s;
    const std::string inflated = storage.path("inflated");
    EXPECT_FALSE(unZipTheSourceFileAndCopyToDestinationFile(source, inflated));
    EXPECT_TRUE(log.contains("Source file not present"));

    write_file(source, hello.substr(0, hello.size() - 2));
    EXPECT_FALSE(unZipTheSourceFileAndCopyToDestinationFile(source, inflated));
    EXPECT_TRUE(log.contains("Zlib file_uncompress failed -3"));
    EXPECT_FALSE(path_exists(inflated));

    write_file(source, hello);
    EXPECT_TRUE(unZipTheSourceFileAndCopyToDestinationFile(source, inflated));
    EXPECT_EQ(read_file(inflated), "hello");
}

TEST_F(file_utils, leftovers_among_many_names_to_keep_cost_a_pass_over_the_folder)
{
    // A folder of report files, all but one named in the list to keep. Were each file looked for in that list, four
    // times as many would cost sixteen times more. Both counts are swept in this process, so the machine's speed
    // cancels out of the ratio.
    struct reports
    {
        std::string folder;
        std::vector<std::string> keep;
    };
    const auto reports_of = [&](int count) {
        reports made{storage.path("reports" + std::to_string(count)), {}};
        for (int n = 0; n < count; ++n) {
            made.keep.push_back("report_" + std::to_string(n));
            write_file(made.folder + "/" + made.keep.back(), "x");
        }
        write_file(made.folder + "/other", "x");
        return made;
    };
    const auto seconds_of_sweep = [](const reports& swept) {
        write_file(swept.folder + "/report_left", "x");
        const double begin = thread_processor_seconds();
        removeLeftoverFiles(swept.folder, "report_", swept.keep);
        const double seconds = thread_processor_seconds() - begin;
        EXPECT_FALSE(path_exists(swept.folder + "/report_left"));
        return seconds;
    };
    const reports two_thousand = reports_of(2000);
    const reports eight_thousand = reports_of(8000);
    const compared_costs costs = costs_within(
        9, 0, [&] { return seconds_of_sweep(two_thousand); }, [&] { return seconds_of_sweep(eight_thousand); });
    EXPECT_TRUE(costs.within) << costs;
    for (const reports& swept : {two_thousand, eight_thousand}) {
        EXPECT_TRUE(path_exists(swept.folder + "/report_0"));
        EXPECT_TRUE(path_exists(swept.folder + "/other"));
    }
}

} // namespace
