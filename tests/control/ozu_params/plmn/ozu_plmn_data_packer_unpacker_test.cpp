/*
 * Checks the translation between a record of PLMNs and its XML text, in both directions. pack()
 * replaces the text it is given, while unpack() adds to its record: networks that the record lacks
 * are appended in the order of the file, and the cell is replaced where the text has one. A faulty
 * text changes nothing in the record, and the reason goes to the log. One packer serves the tests
 * in turn, so a call, even a failed one, must leave nothing behind for the next.
 */
#include "control/ozu_params/plmn/ozu_plmn_data_packer_unpacker.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/thread_time.h"
#include "tests/support/xml/verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace ozu {
namespace {

using xml::testing::edited;
using plmn_list = std::list<PLMNData>;

const ozu_plmn_data networks{{{311, 480}, {1, 1}, {310, 410}}, {310, 260}};

// Only the root belongs to the namespace, so its children reset it with an empty xmlns. The packer
// has to produce this text to the character, blanks included.
const std::string networks_text =
    R"(<PLMNList xmlns="urn:norvane:PRYL:OperatingPLMN" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
    R"(xsi:schemaLocation="urn:norvane:PRYL:OperatingPLMN OZU_PLMN.xsd">
  <CellPLMN xmlns="">
    <MCC>310</MCC>
    <MNC>260</MNC>
  </CellPLMN>
  <OperatingPLMNList xmlns="">
    <PLMN>
      <MCC>311</MCC>
      <MNC>480</MNC>
    </PLMN>
    <PLMN>
      <MCC>1</MCC>
      <MNC>1</MNC>
    </PLMN>
    <PLMN>
      <MCC>310</MCC>
      <MNC>410</MNC>
    </PLMN>
  </OperatingPLMNList>
</PLMNList>)";

ozu_plmn_data_xsde_packer_unpacker packer;

TEST(plmn_packer, writes_unqualified_children_and_reads_them_back_in_order)
{
    // Former content has to be gone from the result, not stand in front of it.
    std::string text = "former";
    ASSERT_TRUE(packer.pack(networks, text));
    EXPECT_EQ(text, networks_text);

    ozu_plmn_data read;
    ASSERT_TRUE(packer.unpack(networks_text, read));
    EXPECT_EQ(read._operating_plmn_list, networks._operating_plmn_list);
    EXPECT_EQ(read._cell_plmn, networks._cell_plmn);
}

TEST(plmn_packer, writes_an_unknown_cell_and_an_empty_list_too)
{
    std::string text;
    ASSERT_TRUE(packer.pack({}, text));
    EXPECT_NE(text.find("<OperatingPLMNList xmlns=\"\""), std::string::npos);

    // The cell starts as 9-9 to show that the 0-0 written for an unknown cell is read back and
    // replaces it.
    ozu_plmn_data read{{}, {9, 9}};
    ASSERT_TRUE(packer.unpack(text, read));
    EXPECT_EQ(read._operating_plmn_list, plmn_list{});
    EXPECT_EQ(read._cell_plmn, (PLMNData{0, 0}));
}

TEST(plmn_packer, adds_only_what_the_record_lacks)
{
    // 001-01 is the same PLMN as 1-1, since the codes are compared as numbers, so this entry adds
    // nothing. Neither does 310-410, which the record already holds and keeps in first place.
    const std::string repeated =
        edited(networks_text, "</OperatingPLMNList>", "<PLMN><MCC>001</MCC><MNC>01</MNC></PLMN></OperatingPLMNList>");
    ozu_plmn_data read{{{310, 410}}, {}};

    ASSERT_TRUE(packer.unpack(repeated, read));
    // A root without children is accepted, and leaves both the networks and the cell alone.
    ASSERT_TRUE(packer.unpack("<PLMNList xmlns='urn:norvane:PRYL:OperatingPLMN'/>", read));

    EXPECT_EQ(read._operating_plmn_list, (plmn_list{{310, 410}, {311, 480}, {1, 1}}));
    EXPECT_EQ(read._cell_plmn, (PLMNData{310, 260}));
}

TEST(plmn_packer, a_long_list_of_distinct_plmns_costs_what_one_plmn_repeated_costs)
{
    // Each PLMN is checked against those kept before it; a search of the kept list for each would cost the square
    // of the list. Both files are read in this process, so the machine's speed cancels out of the ratio.
    constexpr std::size_t count = 40'000;
    const auto file_of = [](auto plmn_of) {
        std::string text = "<PLMNList xmlns='urn:norvane:PRYL:OperatingPLMN'><CellPLMN xmlns=''><MCC>1</MCC>"
                           "<MNC>1</MNC></CellPLMN><OperatingPLMNList xmlns=''>";
        for (std::size_t n = 0; n < count; ++n) {
            const PLMNData plmn = plmn_of(n);
            text +=
                "<PLMN><MCC>" + std::to_string(plmn.mcc) + "</MCC><MNC>" + std::to_string(plmn.mnc) + "</MNC></PLMN>";
        }
        return text + "</OperatingPLMNList></PLMNList>";
    };
    // Both files have the same number of entries of about the same length, so parsing costs nearly
    // the same, and a large difference would come from the check for duplicates.
    const std::string distinct = file_of([](std::size_t n) { return PLMNData{100000 + n, n % 1000}; });
    const std::string repeated = file_of([](std::size_t) { return PLMNData{199999, 999}; });
    const auto seconds_of_read = [](const std::string& text, std::size_t expected) {
        ozu_plmn_data read;
        const double start = test::thread_processor_seconds();
        EXPECT_TRUE(packer.unpack(text, read));
        const double seconds = test::thread_processor_seconds() - start;
        EXPECT_EQ(read._operating_plmn_list.size(), expected);
        return seconds;
    };
    const test::compared_costs costs = test::costs_within(
        4, 0, [&] { return seconds_of_read(repeated, 1); }, [&] { return seconds_of_read(distinct, count); });
    EXPECT_TRUE(costs.within) << costs;
}

TEST(plmn_packer, a_faulty_text_leaves_the_record_untouched)
{
    // In the first case the cell is complete and the fault comes only after it, yet the record
    // must keep its 8-8, so values cannot go straight into the record as they are read.
    // 18446744073709551616 is 2^64, one more than an unsignedLong can hold.
    const std::pair<std::string, const char*> cases[] = {
        {networks_text.substr(0, networks_text.find("<OperatingPLMNList")), "no element found"},
        {"", "no element found"},
        {"<PLMNList/>", xml::testing::unexpected_element},
        {edited(networks_text, "<OperatingPLMNList xmlns=\"\">", "<OperatingPLMNList>"),
         xml::testing::unexpected_element},
        {edited(networks_text, "<MCC>1<", "<MCC xmlns='urn:norvane:PRYL:OperatingPLMN'>1<"),
         xml::testing::expected_element},
        {edited(networks_text, "<MNC>410</MNC>", ""), xml::testing::expected_element},
        {edited(networks_text, "410", "18446744073709551616"), "invalid unsignedLong value"},
    };
    for (const auto& [text, description] : cases) {
        test::capturing_log log(log_tag::ozu_mgr);
        ozu_plmn_data read{{{7, 7}}, {8, 8}};

        EXPECT_FALSE(packer.unpack(text, read)) << text;
        EXPECT_EQ(read._operating_plmn_list, (plmn_list{{7, 7}}));
        EXPECT_EQ(read._cell_plmn, (PLMNData{8, 8}));
        EXPECT_TRUE(log.contains(std::string(" error text - ") + description)) << text;
    }
}

} // namespace
} // namespace ozu
