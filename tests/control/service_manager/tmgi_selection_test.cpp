/*
 * Checks how a network code is read from a TMGI, and which TMGI of a set is chosen for the network
 * of the current cell.
 */
#include "control/service_manager/tmgi_selection.h"

#include <gtest/gtest.h>

namespace ozu {
namespace {

TEST(tmgi_selection, reads_the_network_from_the_low_bits)
{
    constexpr PLMNData untouched{7, 7};
    // Digits lie with the low half-byte first: 0x32F451 reads 2-3-4, then F for a missing third
    // digit, then 1-5. Reading ends at a digit above 9, so 0xA2F4B1 gives 2 and 1. More than 48
    // bits are refused.
    const std::pair<std::uint64_t, PLMNData> cases[] = {
        {0x70A886'32F451, {234, 15}}, {0x130014, {310, 410}}, {0xF110, {1, 1}},
        {0xA2F4B1, {2, 1}},           {0xFFF, untouched},     {0x1'000000'00F110, untouched}};
    for (const auto& [tmgi, expected] : cases) {
        PLMNData plmn = untouched;
        EXPECT_EQ(convertTMGIIntoMCCAndMNC(plmn, tmgi), expected != untouched) << std::hex << tmgi;
        EXPECT_EQ(plmn, expected) << std::hex << tmgi;
    }
}

TEST(tmgi_selection, takes_the_smallest_of_the_cells_network_or_the_only_one)
{
    constexpr PLMNData cell{1, 1};
    constexpr std::uint64_t too_long = 0x1'000000'00F110;
    plmn_tmgi_map map;
    EXPECT_EQ(selectTMGIForCurrentCellPLMN({}, cell, map), 0U);
    // A lone TMGI is returned without being read, so even one that is too long passes.
    EXPECT_EQ(selectTMGIForCurrentCellPLMN({too_long}, cell, map), too_long);
    EXPECT_TRUE(map.empty());
    // 0x1'32F451 is smaller but belongs to network 234/15, so the smaller of the two from 1/1
    // wins.
    EXPECT_EQ(selectTMGIForCurrentCellPLMN({0x1'32F451, 0x2'00F110, 0x3'00F110}, cell, map), 0x2'00F110U);
    EXPECT_EQ(selectTMGIForCurrentCellPLMN({0x1'32F451, too_long}, cell, map), 0U);
    EXPECT_EQ(selectTMGIForCurrentCellPLMN({0x1'32F451, 5}, {}, map), 5U) << "it names no network, nor does the cell";
}

} // namespace
} // namespace ozu
