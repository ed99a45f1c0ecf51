/*
 * Exercises the copy that the handler makes of a delivered file when it has no converter. The
 * destination string is both input and result: on success it holds the path of the copy, on
 * failure it keeps its old value.
 */
#include "foundation/common/utils/file_utils.h"
#include "tests/support/allocation/allocation_count.h"
#include "tests/support/foundation/temp_storage.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_downloadedfile_handler.h"

#include <gtest/gtest.h>

namespace ozu::test {
namespace {

TEST(DownloadedFileHandler, WithoutAConverterCopiesBesideTheFileAndNeverOntoIt)
{
    temp_directory files;
    const std::string source = files.path("delivered");
    write_file(source, "content");
    ozu_ucbc_downloadedfile_handler handler(nullptr);

    // Starts as the source path itself, the case in which a careless copy would overwrite its own
    // input.
    std::string destination = source;
    ASSERT_TRUE(handler.createAnCopyOfTheDownloadedFile(source, destination));
    EXPECT_EQ(destination, source + "_temp");
    std::string copy;
    std::string original;
    EXPECT_TRUE(ozu_utils::loadContentFromGivenFilePathInGivenString(destination, copy, UINT64_MAX));
    EXPECT_TRUE(ozu_utils::loadContentFromGivenFilePathInGivenString(source, original, UINT64_MAX));
    EXPECT_EQ(copy, "content");
    EXPECT_EQ(original, "content");

    destination = "unchanged";
    EXPECT_FALSE(handler.createAnCopyOfTheDownloadedFile(files.path("missing"), destination));
    EXPECT_EQ(destination, "unchanged");
}

// A delivered file may be as large as a broadcast object (gigabytes): its copy must not hold it in memory whole.
TEST(DownloadedFileHandler, APlainCopyHoldsOnePieceOfTheFileInMemoryAtATime)
{
    temp_directory files;
    const std::string source = files.path("delivered");
    std::string content;
    // The numbered lines make the content differ throughout, so a piece lost, repeated or swapped
    // shows in the final comparison. At 16 MiB it is sixteen times the block limit checked below.
    for (int line = 0; content.size() < 16 * 1024 * 1024; ++line) {
        content += "line " + std::to_string(line) + "\n";
    }
    write_file(source, content);
    ozu_ucbc_downloadedfile_handler handler(nullptr);

    std::string destination;
    start_measuring_blocks();
    // Nothing but the copy runs between the two measuring calls, as other allocations would count
    // too.
    const bool copied = handler.createAnCopyOfTheDownloadedFile(source, destination);
    const auto largest_block = stop_measuring_blocks();
    ASSERT_TRUE(copied);
    EXPECT_LT(largest_block, 1024U * 1024U);
    EXPECT_TRUE(read_file(destination) == content);
}

} // namespace
} // namespace ozu::test
