#include "tests/support/foundation/temp_storage.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_zipfile_converter_impl.h"

#include <gtest/gtest.h>

namespace ozu::test {
namespace {

TEST(UnicastZipConverter, InflatesGzipAloneNextToTheInput)
{
    temp_storage storage;
    ozu_ucbc_zipfile_converter_impl converter;
    const std::string gzip_hello("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff\xcb\x48\xcd\xc9\xc9\xe7\x02\x00\x20\x30"
                                 "\x3a\x36\x06\x00\x00\x00",
                                 26);
    const std::string gzip_empty =
        std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20);
    write_file(storage.path("f.xml"), gzip_hello);
    std::string out;
    ASSERT_TRUE(converter.extractGivenZipFileAndReturnTheExtractedFile(storage.path("f.xml"), out));
    EXPECT_EQ(out, storage.path("f.xml_temp"));
    EXPECT_EQ(read_file(out), "hello\n");
    EXPECT_EQ(read_file(storage.path("f.xml")), gzip_hello);

    const std::vector<std::pair<std::string, std::string>> refused = {
        {"plain", "just text"},
        {"cut", gzip_hello.substr(0, 15)},
        {"empty", gzip_empty},
        {"zip", std::string("PK\x03\x04\x14\x00\x00\x00", 8)},
    };
    for (const auto& [name, content] : refused) {
        write_file(storage.path(name), content);
        EXPECT_FALSE(converter.extractGivenZipFileAndReturnTheExtractedFile(storage.path(name), out)) << name;
        EXPECT_FALSE(path_exists(out)) << name;
    }
    EXPECT_FALSE(converter.extractGivenZipFileAndReturnTheExtractedFile(storage.path("absent"), out));
    EXPECT_EQ(out, storage.path("absent") + "_temp");
}

} // namespace
} // namespace ozu::test
