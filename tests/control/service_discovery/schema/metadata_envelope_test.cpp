/*
 * Parses a metadata envelope and checks the items it yields, then changes the same sample one
 * piece at a time and compares each verdict with the expected refusal. The sample mixes a full
 * item, a bare one and one with an empty fragment, so presence and content can be told apart.
 */
#include "control/service_discovery/schema/metadata_envelope.h"
#include "tests/support/xml/verdict.h"

#include <gtest/gtest.h>

namespace envelope {
namespace {

using namespace xml::testing;

const std::string opening = R"(<metadataEnvelope xmlns="urn:3gpp:metadata:2005:MBMS:envelope" xmlns:x="urn:x">)";
const std::string sample = opening + R"(
  <item metadataURI=" http://a/usd.xml " version="18446744073709551615" validFrom="2024-01-01T00:00:00Z"
        validUntil="2025-01-01T00:00:00Z" contentType="application/sdp" other="1" x:version="2">
    <metadataFragment> v=0
<![CDATA[<a>]]>&amp; </metadataFragment>
    <x:a><item/></x:a><x:b/>
  </item>
  <item metadataURI="b" version="1"/>
  <item metadataURI="c" version="2"><metadataFragment/></item>
</metadataEnvelope>)";

TEST(metadata_envelope, yields_its_items_in_order)
{
    const auto read = metadataEnvelope_paggr.parse(sample);
    ASSERT_EQ(read->item().size(), 3u);

    const auto& full = read->item()[0];
    EXPECT_EQ(full.metadataURI(), "http://a/usd.xml");
    // The sample writes 18446744073709551615, the largest 64-bit value, so a narrower or signed
    // type would lose it.
    EXPECT_EQ(full.version(), UINT64_MAX);
    EXPECT_EQ(full.validFrom().year(), 2024);
    EXPECT_EQ(full.validUntil().year(), 2025);
    EXPECT_EQ(full.contentType(), "application/sdp");
    // Plain text, the CDATA section and the entity are joined into one string. Its outer spaces
    // stay, whereas those around metadataURI are dropped.
    EXPECT_EQ(full.metadataFragment(), " v=0\n<a>& ");

    const auto& bare = read->item()[1];
    EXPECT_EQ(bare.metadataURI(), "b");
    EXPECT_FALSE(bare.validFrom_present() || bare.validUntil_present() || bare.contentType_present() ||
                 bare.metadataFragment_present());

    // An empty element counts as present, with empty text, unlike the missing one in the item
    // before it.
    EXPECT_TRUE(read->item()[2].metadataFragment_present());
    EXPECT_EQ(read->item()[2].metadataFragment(), "");
}

TEST(metadata_envelope, refuses_what_breaks_its_schema)
{
    EXPECT_EQ(verdict(metadataEnvelope_paggr, opening + "</metadataEnvelope>"), expected_element);

    // Each row is applied to the unchanged sample. Namespace names are case-sensitive, so urn:3GPP
    // makes the root unknown, and version 0 fails because a positiveInteger starts at 1.
    const edit edits[] = {
        {"urn:3gpp", "urn:3GPP", unexpected_element},
        {"xmlns:x", "a='1' xmlns:x", unexpected_attribute},
        {"</metadataEnvelope>", "<x:a/></metadataEnvelope>", unexpected_element},
        {"version=\"1\"", "version='0'", "invalid positiveInteger value"},
        {"version=\"1\"", "", expected_attribute},
        {"metadataURI=\"b\"", "", expected_attribute},
        {"2024-01-01T", "2024-01-01 ", "invalid dateTime value"},
        {"<x:b/>", "<metadataFragment/>", unexpected_element},
        {"<x:b/>", "<b xmlns=''/>", unexpected_element},
        {"<x:b/>", "word", unexpected_characters},
        {"v=0", "<x:a/>", unexpected_element},
    };
    for (const auto& [from, to, outcome] : edits)
        EXPECT_EQ(verdict(metadataEnvelope_paggr, edited(sample, from, to)), outcome) << from << " -> " << to;
}

} // namespace
} // namespace envelope
