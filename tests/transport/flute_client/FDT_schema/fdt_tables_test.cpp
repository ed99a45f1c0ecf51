/*
 * Checks three XML readers of FLUTE file delivery tables, one per schema namespace (FDT_R12, FDT,
 * FDT3926), against sample documents. Each test either parses a sample and reads its members back,
 * or passes small text edits of a valid sample to expect_verdicts, which compares the parser's
 * outcome with the one listed. The expected outcomes record how strict each schema is about order,
 * required parts and foreign content.
 */
#include "tests/support/flute_client/fdt_samples.h"
#include "tests/support/xml/verdict.h"
#include "transport/flute_client/FDT_schema/fdt_3gpp_main.h"
#include "transport/flute_client/FDT_schema/fdt_3gpp_r12.h"
#include "transport/flute_client/FDT_schema/fdt_rfc3926.h"

#include <gmock/gmock.h>

namespace {

using namespace ozu::test;
using namespace xml::testing;
using ::testing::ElementsAre;

// The x prefix is not declared here, so the sample that receives this element must bind it. Its
// bare File has no TOI, so where the whole is accepted, the content of a foreign element goes
// unchecked.
const std::string foreign = "<x:new x:a='1'>text<File/></x:new>";

// Each edit starts again from `valid`, so edits never add up and their order does not matter. A
// mismatch does not stop the loop, and the message names the edit.
template <class Root>
void expect_verdicts(const xml::document<Root>& kind, const std::string& valid, const std::vector<edit>& edits)
{
    for (const auto& [from, to, outcome] : edits)
        EXPECT_EQ(verdict(kind, edited(valid, from, to)), outcome) << from << " -> " << to;
}

// The members that the sync engine takes are checked where they are converted.
TEST(fdt_r12, yields_every_member_in_document_order)
{
    const auto instance = FDT_R12::FDT_Instance_paggr.parse(r12_fdt);
    EXPECT_TRUE(instance->FullFDT());
    EXPECT_EQ(instance->schemaVersion(), 3U);
    EXPECT_EQ(instance->delimiter(), 9);
    EXPECT_THAT(instance->Group(), ElementsAre("all"));
    ASSERT_EQ(instance->MBMS_Session_Identity_Expiry().size(), 1U);
    // base_value() is the element's own text, value() its attribute of that name. 3908999999 is
    // above the signed 32-bit maximum of 2147483647, so a signed type would not hold it.
    EXPECT_EQ(instance->MBMS_Session_Identity_Expiry()[0].base_value(), 7);
    EXPECT_EQ(instance->MBMS_Session_Identity_Expiry()[0].value(), 3908999999U);

    ASSERT_EQ(instance->File().size(), 2U);
    const FDT_R12::FileType& file = instance->File()[0];
    // 4294967297 is 2^32 + 1: a TOI cut to 32 bits would read as 1.
    EXPECT_EQ(file.TOI(), 4294967297U);
    EXPECT_EQ(file.Decryption_KEY_URI(), "http://example.com/key");
    EXPECT_EQ(file.FEC_Redundancy_Level(), 20U);
    EXPECT_EQ(file.Cache_Control().choice_arm(), 2U);
    EXPECT_EQ(file.delimiter(), 1);
    EXPECT_EQ(file.second_delimiter(), -2);
    EXPECT_THAT(file.Group(), ElementsAre("videos"));
    EXPECT_THAT(file.MBMS_Session_Identity(), ElementsAre(7));
    EXPECT_EQ(instance->File()[1].Cache_Control().choice_arm(), 3U);
}

TEST(fdt_r12, is_strict_about_order_and_delimiters)
{
    EXPECT_EQ(verdict(FDT_R12::FDT_Instance_paggr, main_fdt), expected_element);
    // An insertion gives expected_element while a required element is still due at that point, and
    // unexpected_element once nothing required is left: the same foreign element gets the first
    // before delimiter 9 and the second before the closing tag. The last row shows that shorter
    // base64 passes, so its length is not checked.
    expect_verdicts(
        FDT_R12::FDT_Instance_paggr, r12_fdt,
        {
            {"<f:Group>all", foreign + "<f:Group>all", accepted},
            {"<f:Group>videos", foreign + "<f:Group>videos", accepted},
            {"</f:File>", "</f:File>" + foreign, expected_element},
            {"<sv:delimiter>9", foreign + "<sv:delimiter>9", expected_element},
            {"</f:FDT-Instance>", foreign + "</f:FDT-Instance>", unexpected_element},
            {"<sv:delimiter>-2</sv:delimiter>", "", expected_element},
            {"<sv:delimiter>9</sv:delimiter>", "", expected_element},
            {"<sv:delimiter>9", "<d:Base-URL-1>late</d:Base-URL-1><sv:delimiter>9", expected_element},
            {"urn:3gpp:", "urn:3GPP:", expected_element},
            {" value=\"3908999999\"", "", expected_attribute},
            {"<d:Alternate-Content-Location-2", "<d:Alternate-Content-Location-2 x:a='1'", unexpected_attribute},
            {"2024-01-01T", "2024-13-01T", "invalid dateTime value"},
            {"kAFQmDzST7DWlj99KOF/cg==", "AAAA", accepted},
        });
}

TEST(fdt_main, leaves_absent_what_is_omitted)
{
    // An attribute without a prefix is in no namespace, even under a default one. This FullFDT is
    // therefore tolerated as foreign and does not set the member.
    const auto instance = FDT::FDT_Instance_paggr.parse(edited(main_fdt, " Expires=", " FullFDT='true' Expires="));
    EXPECT_FALSE(instance->FullFDT());
    EXPECT_FALSE(instance->Complete_present() || instance->FEC_OTI_Scheme_Specific_Info_present());
    const FDT::FileType& file = instance->File().at(0);
    EXPECT_FALSE(file.Transfer_Length_present() || file.Content_MD5_present() || file.Decryption_KEY_URI_present());
    EXPECT_EQ(file.Cache_Control().choice_arm(), 0U);
}

TEST(fdt_main, names_each_fault)
{
    // Prefixing Expires moves it to another namespace, so the required attribute counts as
    // missing. Zero is refused because positiveInteger starts at 1. The last edit leaves the root
    // open, which fails as XML before the schema matters.
    expect_verdicts(FDT::FDT_Instance_paggr, main_fdt,
                    {
                        {"</FDT-Instance>", foreign + "<Group/></FDT-Instance>", accepted},
                        {"<mbms:Cache-Control", "<mbms:Cache-Control own='1'", accepted},
                        {"</File>", "</File>" + foreign, expected_element},
                        {"<sv:delimiter>0</sv:delimiter>", "", expected_element},
                        {"<sv:schemaVersion>1</sv:schemaVersion>", "", expected_element},
                        {"<mbms:no-cache>true</mbms:no-cache>", "", expected_element},
                        {"</mbms:no-cache>", "</mbms:no-cache><mbms:Expires>1</mbms:Expires>", unexpected_element},
                        {" Expires=", " x:Expires=", expected_attribute},
                        {" TOI=\"1\"", "", expected_attribute},
                        {"TOI=\"1\"", "TOI='0'", "invalid positiveInteger value"},
                        {"TOI=", "Content-MD5='a!==' TOI=", "invalid base64Binary value"},
                        {"</File>", "stray</File>", unexpected_characters},
                        {"</FDT-Instance>", "", "no element found"},
                    });
}

TEST(fdt_rfc3926, is_read_only_in_its_own_namespace)
{
    EXPECT_EQ(verdict(FDT3926::FDT_Instance_paggr, rfc3926_fdt), unexpected_element);

    const std::string rewritten = edited(rfc3926_fdt, "FLUTE:FDT", "FLUTE:FDT3926");
    const auto instance = FDT3926::FDT_Instance_paggr.parse(rewritten);
    ASSERT_EQ(instance->File().size(), 2U);
    EXPECT_FALSE(instance->File()[0].Cache_Control_present());
    EXPECT_EQ(instance->File()[1].Cache_Control().choice_arm(), 1U);

    // Redeclaring the namespace makes Cache-Control foreign, so its junk child is accepted.
    // Foreign elements may only follow the last File: one between the two ends the run of Files,
    // and the second is then unexpected.
    expect_verdicts(
        FDT3926::FDT_Instance_paggr, rewritten,
        {
            {"<Cache-Control>", "<Cache-Control xmlns='urn:3GPP:metadata:2007:MBMS:FLUTE:FDT'><junk/>", accepted},
            {"</FDT-Instance>", foreign + "</FDT-Instance>", accepted},
            {"<File", foreign + "<File", expected_element},
            {"TOI=\"1\"/>", "TOI='1'/>" + foreign, unexpected_element},
        });
}

} // namespace
