#include "foundation/common/csw/zlib_inflate.h"
#include "tests/support/foundation/process_resources.h"
#include "tests/support/foundation/temp_storage.h"

#include <gmock/gmock.h>
#include <zlib.h>

#include <random>

namespace csw::base {
namespace {

using namespace ozu::test;
using namespace std::string_literals;
using testing::ElementsAre;

/// What `printf hello | gzip -n` writes.
const std::string hello_gz = "\x1f\x8b\x08\0\0\0\0\0\0\x03\xcb\x48\xcd\xc9\xc9\x07\0\x86\xa6\x10\x36\x05\0\0\0"s;

constexpr int raw_deflate = -15;
constexpr int zlib_wrapped = 15;
constexpr int gzip_wrapped = 31;

std::string deflated(std::string text, int window_bits = gzip_wrapped)
{
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(text.data());
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    deflateEnd(&stream);
    return out.substr(0, stream.total_out);
}

/// Several chunks that do not shrink, then several that shrink to almost nothing.
std::string large_text()
{
    std::mt19937 random(1);
    std::string text;
    while (text.size() < 3 * 16384)
        text += static_cast<char>(random());
    return text + std::string(5 * 16384, 'z');
}

TEST(zlib_inflate, appends_the_first_gzip_member)
{
    std::string out = ">";
    EXPECT_EQ(zlib_inflate::uncompress(hello_gz + hello_gz + "junk", out), 0);
    EXPECT_EQ(zlib_inflate::uncompress(deflated(large_text()), out), 0);
    EXPECT_TRUE(out == ">hello" + large_text());
}

TEST(zlib_inflate, refuses_what_is_cut_corrupt_or_not_gzip)
{
    std::string wrong_checksum = hello_gz;
    wrong_checksum[18] ^= 1;
    std::vector<std::string> inputs{wrong_checksum, deflated("hello", raw_deflate), deflated("hello", zlib_wrapped)};
    for (std::size_t size = 0; size < hello_gz.size(); ++size)
        inputs.push_back(hello_gz.substr(0, size));
    for (const std::string& input : inputs) {
        std::string out;
        EXPECT_EQ(zlib_inflate::uncompress(input, out), -3) << testing::PrintToString(input);
    }
}

class zlib_inflate_file : public testing::Test
{
protected:
    int inflate(const std::string& content)
    {
        write_file(folder.path("in"), content);
        return zlib_inflate::file_uncompress(folder.path("in"), folder.path("out"));
    }

    temp_directory folder;
};

TEST_F(zlib_inflate_file, replaces_the_destination_only_on_success)
{
    ASSERT_EQ(inflate(hello_gz), 0);
    EXPECT_EQ(inflate(deflated(large_text()).substr(0, 40000)), -3);
    EXPECT_EQ(read_file(folder.path("out")), "hello");

    EXPECT_EQ(inflate(deflated(large_text())), 0);
    EXPECT_TRUE(read_file(folder.path("out")) == large_text());
    EXPECT_THAT(files_below(folder.root()), ElementsAre("in", "out"));
}

TEST_F(zlib_inflate_file, failure_leaves_no_file)
{
    EXPECT_EQ(zlib_inflate::file_uncompress(folder.path("missing"), folder.path("out")), -3);
    EXPECT_EQ(inflate(""), -3);
    EXPECT_EQ(inflate(deflated(large_text()).substr(0, 40000)), -3);
    EXPECT_EQ(inflate(deflated("")), -2);

    const file_size_limit full_disk(500);
    EXPECT_EQ(inflate(deflated(std::string(600, 'z'))), -2) << "noticed on closing";
    EXPECT_EQ(inflate(deflated(std::string(100000, 'z'))), -2) << "noticed on writing";
    EXPECT_THAT(files_below(folder.root()), ElementsAre("in"));
}

TEST_F(zlib_inflate_file, output_past_the_limit_counts_as_a_failure)
{
    write_file(folder.path("in"), deflated(std::string(100000, 'z')));
    EXPECT_EQ(zlib_inflate::file_uncompress(folder.path("in"), folder.path("out"), 99999), -2);
    EXPECT_THAT(files_below(folder.root()), ElementsAre("in"));
    EXPECT_EQ(zlib_inflate::file_uncompress(folder.path("in"), folder.path("out"), 100000), 0);
}

TEST(zlib_inflate, works_between_ram_files)
{
    ASSERT_EQ(zlib_inflate::write_file("/ramfs/in.gz", hello_gz), 0);
    EXPECT_EQ(zlib_inflate::file_uncompress("/ramfs/in.gz", "/ramfs/out"), 0);
    std::string out;
    EXPECT_EQ(zlib_inflate::read_file("/ramfs/out", out, UINT64_MAX), 0);
    EXPECT_EQ(out, "hello");
    EXPECT_TRUE(file::delete_files({"/ramfs/in.gz", "/ramfs/out"}));
}

} // namespace
} // namespace csw::base
