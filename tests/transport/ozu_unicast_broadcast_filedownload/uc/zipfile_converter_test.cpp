/*
 * Checks gzip inflation on small files and then copying under contention. The first test calls the
 * converter directly and looks at its result, the output name it reports and what it leaves on
 * disk. The second has two threads ask one download handler, built around a converter, for copies
 * of the same source; `gzipped` makes the compressed source with zlib.
 */
#include "tests/support/foundation/temp_storage.h"
#include "transport/ozu_unicast_broadcast_filedownload/bc/ozu_ucbc_downloadedfile_handler.h"
#include "transport/ozu_unicast_broadcast_filedownload/uc/ozu_ucbc_zipfile_converter_impl.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <thread>

namespace ozu::test {
namespace {

TEST(UnicastZipConverter, InflatesGzipAloneNextToTheInput)
{
    temp_storage storage;
    ozu_ucbc_zipfile_converter_impl converter;
    // The length is given because the bytes contain zeros: built from the bare literal, the string
    // would end at the first of them.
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
    // `out` still names f.xml_temp, which exists, so the first `path_exists(out)` also catches a
    // converter that refuses without setting the new name.
    for (const auto& [name, content] : refused) {
        write_file(storage.path(name), content);
        EXPECT_FALSE(converter.extractGivenZipFileAndReturnTheExtractedFile(storage.path(name), out)) << name;
        EXPECT_FALSE(path_exists(out)) << name;
    }
    EXPECT_FALSE(converter.extractGivenZipFileAndReturnTheExtractedFile(storage.path("absent"), out));
    EXPECT_EQ(out, storage.path("absent") + "_temp");
}

std::string gzipped(const std::string& plain)
{
    z_stream stream{};
    // 31 is a window of 15 bits plus 16, which makes zlib write a gzip header and trailer.
    // ASSERT_EQ would not compile here, as it needs a function that returns void.
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, plain.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // A single call with Z_FINISH has to take the whole input, so `out` must be large enough
    // beforehand; it is cut to the bytes written afterwards.
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A caller that joins a running capture has the captured files copied on its own thread while the download loop
// copies a new delivery of the same file: each is told of a whole copy, plain or inflated.
TEST(DownloadedFileHandler, TwoCopiesOfOneFileMadeAtOnceAreEachWhole)
{
    temp_directory files;
    std::string content;
    // The numbers make the lines differ, so that a piece written at a wrong offset shows in the
    // comparison.
    for (int line = 0; content.size() < 4 * 1024 * 1024; ++line) {
        content += "line " + std::to_string(line) + " of the delivered file\n";
    }
    // Both passes share one directory, so the second still finds the two files of the first: 2
    // files, then 4.
    for (const bool zipped : {false, true}) {
        const std::string source = files.path(zipped ? "delivered.gz" : "delivered");
        write_file(source, zipped ? gzipped(content) : content);
        ozu_ucbc_downloadedfile_handler handler(std::make_shared<ozu_ucbc_zipfile_converter_impl>());
        std::atomic<int> broken{0};
        const auto copier = [&] {
            for (int round = 0; round < 40; ++round) {
                std::string copy;
                if (!handler.createAnCopyOfTheDownloadedFile(source, copy) || !path_exists(copy) ||
                    read_file(copy) != content) {
                    ++broken;
                }
            }
        };
        std::thread joiner(copier);
        copier();
        joiner.join();
        EXPECT_EQ(broken.load(), 0) << (zipped ? "inflated" : "plain");
        // Each file and its one copy, no draft beside them.
        EXPECT_EQ(files_below(files.root()).size(), zipped ? 4U : 2U) << (zipped ? "inflated" : "plain");
    }
}

} // namespace
} // namespace ozu::test
