/*
 * Checks MD5 against fixed digests, first in one call and then piece by piece. The piecewise way
 * needs MD5Init, any number of MD5Update calls and MD5Final on the same context, which keeps an
 * unfinished block between the calls.
 */
#include "foundation/vkosal/md5.h"

#include <gtest/gtest.h>

namespace {

TEST(md5, gives_the_known_digests_around_the_padding_boundaries)
{
    // Padding adds one byte and an 8-byte length: 55 bytes fill one 64-byte block exactly, and 56
    // need a second. The byte E9 has its top bit set, which shows up any sign extension.
    const std::pair<std::string, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {std::string(55, '\xE9'), "30abf1207e5a04797210e373fb6172f4"},
        {std::string(56, '\xE9'), "5cafc859052b4ab6cfd36829c3f5433f"},
        {std::string(63, '\xE9'), "ca7e8e54765f12da3ed00aa2e36aee87"},
        {std::string(64, '\xE9'), "231d36e96e93f3d5b002c95012ec74c4"},
        {std::string(65, '\xE9'), "485c936456f306fb7fa21f857a683bba"},
        {std::string(1000, '\xE9'), "5bbd330398aec2e7d0ebcfa68068ec64"},
    };
    for (const auto& [message, digest] : cases)
        EXPECT_EQ(md5_to_hex(md5_of(message)), digest) << message.size() << " bytes";
}

TEST(md5, does_not_depend_on_how_the_input_is_cut)
{
    std::string message;
    for (int i = 0; i < 700; ++i)
        message += static_cast<char>(i * 7);

    // Pieces from 1 to 199 bytes end at many places within a block, and the larger ones span
    // several. The last piece is shorter where 700 does not divide evenly: with 199 it has 103
    // bytes.
    for (std::size_t piece = 1; piece < 200; ++piece) {
        MD5_CTX context;
        MD5Init(&context);
        for (std::size_t at = 0; at < message.size(); at += piece)
            MD5Update(&context, message.data() + at, std::min(piece, message.size() - at));
        md5_digest digest;
        MD5Final(digest.data(), &context);
        ASSERT_EQ(md5_to_hex(digest), "b0ae7df1265b153575a72eae5b6c58fd") << "pieces of " << piece;
    }
}

} // namespace
