#include "foundation/common/utils/file_utils.h"
#include "tests/support/foundation/temp_storage.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_downloadedfile_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// The largest block that this program asks for while `measuring` is set.
std::atomic<bool> measuring{false};
std::atomic<std::size_t> largest_block{0};

} // namespace

#if defined(__GNUC__) && !defined(__clang__)
// Optimised, g++ sees the replaced operators' malloc and free meet the pointers of new-expressions, which they serve.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept
{
    if (measuring) {
        std::size_t seen = largest_block;
        while (size > seen && !largest_block.compare_exchange_weak(seen, size)) {
        }
    }
    return std::malloc(size != 0 ? size : 1);
}

void* operator new(std::size_t size)
{
    if (void* block = operator new(size, std::nothrow)) {
        return block;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t /*size*/) noexcept
{
    std::free(block);
}

void operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t /*size*/) noexcept
{
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t& /*tag*/) noexcept
{
    std::free(block);
}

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

// A delivered file may be as large as a broadcast object (gigabytes): its copy must not hold it in memory whole.
TEST(DownloadedFileHandler, APlainCopyHoldsOnePieceOfTheFileInMemoryAtATime)
{
    temp_directory files;
    const std::string source = files.path("delivered");
    std::string content;
    for (int line = 0; content.size() < 16 * 1024 * 1024; ++line) {
        content += "line " + std::to_string(line) + "\n";
    }
    write_file(source, content);
    ozu_ucbc_downloadedfile_handler handler(nullptr);

    std::string destination;
    largest_block = 0;
    measuring = true;
    const bool copied = handler.createAnCopyOfTheDownloadedFile(source, destination);
    measuring = false;
    ASSERT_TRUE(copied);
    EXPECT_LT(largest_block.load(), 1024U * 1024U);
    EXPECT_TRUE(read_file(destination) == content);
}

} // namespace
} // namespace ozu::test
