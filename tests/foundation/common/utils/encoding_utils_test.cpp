/*
 * Runs the hex, MD5 and Base64 helpers against known answers; output strings start as "stale",
 * which shows whether a call replaces, empties or keeps them.
 */
#include "foundation/common/utils/encoding_utils.h"

#include <gtest/gtest.h>

namespace ozu::ozu_utils {
namespace {

using namespace std::string_literals;

TEST(encoding_utils, hexadecimal_pairs_become_bytes)
{
    // An odd last digit is ignored with success, so "0aff3" gives two bytes; a bad pair fails and
    // leaves nothing, not even the 0a.
    const std::tuple<const char*, bool, std::string> cases[] = {
        {"000aFf", true, "\0\x0a\xff"s},
        {"0aff3", true, "\x0a\xff"},
        {"7", true, ""},
        {"0a  ", false, ""},
        {"0azz", false, ""},
    };
    for (const auto& [text, converts, expected] : cases) {
        std::string bytes = "stale";
        EXPECT_EQ(hexToBytes(text, bytes), converts) << text;
        EXPECT_EQ(bytes, expected) << text;
    }
    EXPECT_EQ(md5Hex("a"), "0cc175b9c0f1b6a831c399e269772661");
}

TEST(encoding_utils, base64_gives_the_known_answers)
{
    // The bytes fb ff bf split into 62, 63, 62, 63, which covers + and /; the s suffix keeps the
    // zero byte.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf\0"s, "+/+/AA=="},
    };
    for (const auto& [bytes, text] : cases) {
        std::string out = "stale";
        EXPECT_TRUE(base64Encode(bytes.data(), static_cast<std::uint32_t>(bytes.size()), out));
        EXPECT_EQ(out, text);
        EXPECT_TRUE(base64Decode(text, out));
        EXPECT_EQ(out, bytes);
    }
}

TEST(encoding_utils, base64_decoding_ends_at_a_pad_or_a_bad_character)
{
    // Five characters fail with the output untouched; a bad character fails but leaves the f from
    // Zm; a pad ends decoding with success, whatever follows.
    const std::tuple<const char*, bool, const char*> cases[] = {
        {"Zm9vY", false, "stale"}, {"Zm\xffv", false, "f"}, {"Zg=!Zm9v", true, "f"}};
    for (const auto& [text, decodes, expected] : cases) {
        std::string bytes = "stale";
        EXPECT_EQ(base64Decode(text, bytes), decodes) << text;
        EXPECT_EQ(bytes, expected) << text;
    }
}

} // namespace
} // namespace ozu::ozu_utils
