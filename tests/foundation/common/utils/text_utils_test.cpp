/*
 * Pins the edge cases of the text helpers with literal input, including what they leave in their
 * output when they report failure.
 */
#include "foundation/common/utils/text_utils.h"

#include <gmock/gmock.h>

namespace ozu::ozu_utils {
namespace {

TEST(text_utils, converts_only_whole_decimal_numbers)
{
    // The flag tells whether the whole text was used; the number is stored either way, so 12a
    // fails yet yields 12. Too large a number saturates and still counts as whole.
    const std::tuple<std::string, bool, std::int64_t> cases[] = {
        {"42", true, 42},
        {" +42", true, 42},
        {"-7", true, -7},
        {"", true, 0},
        {"99999999999999999999", true, INT64_MAX},
        {"4 2", false, 4},
        {"12a", false, 12},
        {"0x10", false, 0},
        {" ", false, 0},
        {std::string("1\0", 2), false, 1},
    };
    for (const auto& [text, whole, number] : cases) {
        std::uint64_t value = 5;
        EXPECT_EQ(convertStringToLong(text, value), whole) << text;
        EXPECT_EQ(value, static_cast<std::uint64_t>(number)) << text;
    }
}

TEST(text_utils, each_white_space_function_has_its_own_characters)
{
    const auto after = [](void (*change)(std::string&), std::string text) {
        change(text);
        return text;
    };
    EXPECT_EQ(after(trim, "  a b "), "a b");
    // Text made only of spaces comes back unchanged, not empty.
    EXPECT_EQ(after(trim, "   "), "   ");
    EXPECT_EQ(after(trim, " \ta\n"), "\ta\n");
    EXPECT_EQ(after(removeWhitespace, " a \t\nb\r"), "ab\r");

    std::size_t position = 1;
    skipWhitespace("a \t\r\nb ", position);
    EXPECT_EQ(position, 5U);
    skipWhitespace("a \t\r\nb ", ++position);
    // The last space is at index 6, so the skip stops at the length, 7.
    EXPECT_EQ(position, 7U);
}

TEST(text_utils, tokenize_appends_the_pieces_that_are_not_empty)
{
    std::vector<std::string> tokens{"kept"};
    tokenize(".1..2.", ".", tokens);
    tokenize("", ".", tokens);
    tokenize("a:b::c", "::", tokens);
    tokenize("whole", "", tokens);
    EXPECT_THAT(tokens, testing::ElementsAre("kept", "1", "2", "a:b", "c", "whole"));
}

TEST(text_utils, only_ascii_letters_have_a_case)
{
    EXPECT_TRUE(equalsIgnoreCase("Content-MD5z", "content-md5Z"));
    EXPECT_FALSE(equalsIgnoreCase("abc", "abcd"));
    EXPECT_FALSE(equalsIgnoreCase("[", "{"));
    EXPECT_FALSE(equalsIgnoreCase("\xc4", "\xe4"));
}

TEST(text_utils, esn_folds_groups_of_four_bytes)
{
    EXPECT_EQ(generateEsn(""), 0U);
    // The fifth byte starts a new group and is XORed into the low end: 0x61626364 ^ 0x65 =
    // 0x61626301.
    EXPECT_EQ(generateEsn("abcde"), 0x61626301U);
    // Bytes must be taken as unsigned; a sign-extended 0xFF would overwrite the 0x61.
    EXPECT_EQ(generateEsn("a\xff"), 0x61FFU);
}

TEST(text_utils, division_rounds_up_without_overflow)
{
    // Adding divisor - 1 first would wrap UINT32_MAX to 0. A zero divisor gives 1, or 0 for a zero
    // dividend.
    const std::uint32_t cases[][3] = {{7, 3, 3}, {6, 3, 2}, {0, 5, 0},
                                      {5, 0, 1}, {0, 0, 0}, {UINT32_MAX, 2, 0x80000000}};
    for (const auto& [dividend, divisor, quotient] : cases)
        EXPECT_EQ(divideRoundUp(dividend, divisor), quotient) << dividend << '/' << divisor;
}

} // namespace
} // namespace ozu::ozu_utils
