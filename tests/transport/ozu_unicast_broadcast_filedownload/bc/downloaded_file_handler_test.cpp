#include "foundation/common/utils/file_utils.h"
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

    std::string destination = source;
    ASSERT_TRUE(handler.createAnCopyOfTheDownloadedFile(source, destination));
    EXPECT_EQ(destination, source + "_temp");
    std::string copy;
    std::string original;
    EXPECT_TRUE(ozu_utils::loadContentFromGivenFilePathInGivenString(destination, copy));
    EXPECT_TRUE(ozu_utils::loadContentFromGivenFilePathInGivenString(source, original));
    EXPECT_EQ(copy, "content");
    EXPECT_EQ(original, "content");

    destination = "unchanged";
    EXPECT_FALSE(handler.createAnCopyOfTheDownloadedFile(files.path("missing"), destination));
    EXPECT_EQ(destination, "unchanged");
}

} // namespace
} // namespace ozu::test
