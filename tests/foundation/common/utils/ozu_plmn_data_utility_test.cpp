/*
 * Runs PLMN texts through the splitting functions and single codes through the parsers and
 * printers. Text and number forms are checked side by side, since both must accept the same input
 * and reset their outputs when they refuse it.
 */
#include "foundation/common/utils/ozu_plmn_data_utility.h"
#include "tests/support/foundation/capturing_log.h"

#include <gtest/gtest.h>

namespace ozu {
namespace {

TEST(plmn_text, is_cut_into_three_digit_codes)
{
    // Five digits mean a two-digit MNC, which is padded in front: 31026 gives 310 and 026, and
    // 00101 splits just like 001001. Other lengths, signs, spaces and letters are refused, which
    // the rows mark with empty texts.
    const struct
    {
        const char* plmn;
        const char* mcc_text;
        const char* mnc_text;
        std::uint64_t mcc;
        std::uint64_t mnc;
    } cases[] = {
        {"310260", "310", "260", 310, 260},
        {"31026", "310", "026", 310, 26},
        {"00101", "001", "001", 1, 1},
        {"001001", "001", "001", 1, 1},
        {"", "", "", 0, 0},
        {"3102", "", "", 0, 0},
        {"3102600", "", "", 0, 0},
        {"310a6", "", "", 0, 0},
        {"+1026", "", "", 0, 0},
        {"310 6", "", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plmn);
        const bool valid = *c.mcc_text != '\0';
        // Preset to values no row expects, so a refusal that left its outputs untouched would fail
        // the comparison.
        std::string mcc_text = "stale";
        std::string mnc_text = "stale";
        std::uint64_t mcc = 77;
        std::uint64_t mnc = 77;
        EXPECT_EQ(convertGivenPLMNStringtoMCCandMNCStrings(c.plmn, mcc_text, mnc_text), valid);
        EXPECT_EQ(convertGivenPLMNStringtoMCCandMNCValues(c.plmn, mcc, mnc), valid);
        EXPECT_EQ(std::tie(mcc_text, mnc_text, mcc, mnc), std::tie(c.mcc_text, c.mnc_text, c.mcc, c.mnc));
    }
}

TEST(plmn_text, codes_are_checked_for_length_and_digits)
{
    std::uint64_t value = 0;
    for (const char* text : {"26", "026"}) {
        EXPECT_TRUE(getMNCvalueFromGivenMNCString(text, value));
        EXPECT_EQ(value, 26U);
    }
    for (const char* text : {"2", "0026", "-1", " 26"})
        EXPECT_FALSE(getMNCvalueFromGivenMNCString(text, value)) << text;
    EXPECT_TRUE(getMCCvalueFromGivenMCCString("010", value));
    EXPECT_EQ(value, 10U);
    for (const char* text : {"31", "3100", "+31"})
        EXPECT_FALSE(getMCCvalueFromGivenMCCString(text, value)) << text;
    // The last accepted code left 10 here, so 0 shows that a refused code clears the value.
    EXPECT_EQ(value, 0U);
}

TEST(plmn_text, codes_print_with_three_digits)
{
    test::capturing_log log(log_tag::ozu_mgr);
    const std::pair<std::uint64_t, const char*> cases[] = {{0, "000"}, {10, "010"}, {999, "999"}, {1000, ""}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(getMCCStringForGivenMCCValue(value), text);
        EXPECT_EQ(getMNCStringForGivenMNCValue(value), text);
    }
    // Only 1000 has no three-digit form; it goes through both printers, and each logs one error.
    EXPECT_EQ(log.count("[ERROR]"), 2U);
}

} // namespace
} // namespace ozu
