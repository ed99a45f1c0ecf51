/*
 * Builds small SAND envelopes in memory, lets serialize turn them into XML text, and compares that
 * text, or the exception thrown, with what the schema asks for. Two helpers give a valid starting
 * envelope, which the tests then alter by a field or two. The last two tests turn to the binary
 * log event, checking its printed line, its packed bytes and the limit of its list counts.
 */
#include "foundation/xml_binding/errors.h"
#include "services/bc_dash_gateway/sand/sand_message_document.h"
#include "services/bc_dash_gateway/sand/sand_message_event.h"
#include "tests/support/foundation/capturing_binary_logger.h"
#include "tests/support/foundation/count_reach.h"

#include <gtest/gtest.h>

#include <functional>

namespace ozu::test {
namespace {

using namespace sandmessage_2016;

// Passing the info to the ResourceURLInfo setter is enough to select that arm: no choice_arm call
// follows, yet the element appears in the expected text.
ResourceStatusEntry url_entry(std::string url, ResourceStatusTypeStatusType status)
{
    ResourceURLInfoType info;
    info.baseUrl(std::move(url));
    info.status(status);
    ResourceStatusEntry entry;
    entry.ResourceURLInfo(info);
    return entry;
}

SANDEnvelopeType envelope_of(std::vector<ResourceStatusEntry> entries)
{
    SANDMessageItem item;
    item.ResourceStatus().messageId(7);
    item.ResourceStatus().entry() = std::move(entries);
    // The item was filled through the reference that ResourceStatus() returns, so its arm is named
    // explicitly here.
    item.choice_arm(SANDMessageItem::ResourceStatus_tag);
    SANDEnvelopeType envelope;
    envelope.senderId("sender.example");
    envelope.generationTime(xml::date_time(2026, 3, 4, 5, 6, 7));
    envelope.message().push_back(std::move(item));
    return envelope;
}

TEST(sand_message_document, writes_the_envelope_its_message_and_entries_in_order)
{
    const SANDEnvelopeType envelope = envelope_of({url_entry("http://bc/", ResourceStatusTypeStatusType::available),
                                                   url_entry("http://uc/", ResourceStatusTypeStatusType::unavailable)});
    // The comparison is exact, so it also fixes the attribute order, the two-space indentation,
    // the end tag of childless elements, and the absence of an XML declaration and of a final
    // newline.
    EXPECT_EQ(serialize(envelope),
              "<SANDMessage xmlns=\"urn:mpeg:dash:schema:sandmessage:2016\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "generationTime=\"2026-03-04T05:06:07\" senderId=\"sender.example\" "
              "xsi:schemaLocation=\"urn:mpeg:dash:schema:sandmessage:2016 SAND%20Message-Restricted.xsd\">\n"
              "  <ResourceStatus messageId=\"7\">\n"
              "    <ResourceURLInfo baseUrl=\"http://bc/\" status=\"available\"></ResourceURLInfo>\n"
              "    <ResourceURLInfo baseUrl=\"http://uc/\" status=\"unavailable\"></ResourceURLInfo>\n"
              "  </ResourceStatus>\n"
              "</SANDMessage>");
}

TEST(sand_message_document, writes_a_fraction_of_a_second_and_no_absent_attribute)
{
    ResourceStatusEntry bare;
    bare.ResourceRepresentationInfo().status(ResourceStatusTypeStatusType::cached);
    bare.choice_arm(ResourceStatusEntry::ResourceRepresentationInfo_tag);
    SANDEnvelopeType envelope = envelope_of({bare});
    // 12.5 seconds must keep their fraction, while the whole 7 set by envelope_of is written as 07
    // with none.
    envelope.generationTime(xml::date_time(2026, 3, 4, 5, 6, 12.5));
    // envelope_of has set a sender, so the flag has to suppress a value that is already there.
    envelope.senderId_present(false);
    const std::string text = serialize(envelope);
    EXPECT_NE(text.find("generationTime=\"2026-03-04T05:06:12.5\""), std::string::npos) << text;
    EXPECT_NE(text.find("<ResourceRepresentationInfo status=\"cached\"></ResourceRepresentationInfo>"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("senderId"), std::string::npos) << text;
    EXPECT_EQ(text.find("validityTime"), std::string::npos) << text;
}

TEST(sand_message_document, refuses_what_breaks_the_schema)
{
    const auto available = url_entry("http://bc/", ResourceStatusTypeStatusType::available);
    const struct
    {
        const char* name;
        std::function<void(SANDEnvelopeType&)> spoil;
        const char* fault;
    } cases[] = {
        {"no entry", [](SANDEnvelopeType& e) { e.message()[0].ResourceStatus().entry().clear(); },
         "expected element not encountered"},
        {"no message", [](SANDEnvelopeType& e) { e.message().clear(); }, "expected element not encountered"},
        {"no arm",
         [](SANDEnvelopeType& e) {
             e.message()[0].ResourceStatus().entry()[0].choice_arm(ResourceStatusEntry::no_arm);
         },
         "unexpected element encountered"},
        {"status out of range",
         [](SANDEnvelopeType& e) {
             // The cast yields a value without a name, which the compiler accepts, so the check
             // has to happen while writing.
             e.message()[0].ResourceStatus().entry()[0].ResourceURLInfo().status(ResourceStatusTypeStatusType(3));
         },
         "value is not in enumeration"},
        {"sender with a trailing blank", [](SANDEnvelopeType& e) { e.senderId("sender "); }, "invalid token value"},
        {"month 13", [](SANDEnvelopeType& e) { e.generationTime(xml::date_time(2026, 13, 1, 0, 0, 0)); },
         "invalid dateTime value"},
        {"invalid UTF-8",
         [](SANDEnvelopeType& e) {
             e.message()[0].ResourceStatus().entry()[0].ResourceURLInfo().baseUrl("http://\xff/");
         },
         "illegal UTF-8 character"},
        {"a control character",
         [](SANDEnvelopeType& e) {
             // Byte 1 is well-formed UTF-8 but no character that XML 1.0 allows, hence a different
             // fault from the 0xff above, which cannot occur in UTF-8 at all.
             e.message()[0].ResourceStatus().entry()[0].ResourceURLInfo().baseUrl("http://\x01/");
         },
         "illegal XML character"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, as spoil changes it in place and a leftover fault could hide
        // the next one.
        SANDEnvelopeType envelope = envelope_of({available});
        c.spoil(envelope);
        try {
            serialize(envelope);
            ADD_FAILURE() << c.name << " was written";
        } catch (const xml::serializer::exception& fault) {
            EXPECT_STREQ(fault.text(), c.fault) << c.name;
        }
    }
}

TEST(sand_message_event, prints_and_packs_both_lists_and_their_counts)
{
    const SANDMessageEvent event(1700000003, 9, 5, 1, "service_5/a_sand.xml", {"http://a/", "http://bb/"}, {});
    EXPECT_EQ(text_of(event), "[ SAND_MESSAGE_EVENT ]Packet ID: <8> Sub packet ID: <4> Version: <1> "
                              "Time stamp: <1700000003 seconds > Service handle: <5> SAND Type: <1> "
                              "SAND URI Length: <20> SAND message hosting URI: <service_5/a_sand.xml> "
                              "Number of Available basePatterns: <2> basePatterns list: < <9, http://a/>  "
                              "<10, http://bb/> > Number of Unavailable basePatterns: <0> >");
    // Integers are packed low byte first: 03 f1 53 65 is 0x6553f103, or 1700000003, and 14 00 is
    // the URI length 20. Each base pattern follows its own two-byte length, 9 for the first and 10
    // for the second. The std::string lengths are spelled out because the literals hold zero
    // bytes, at which a plain conversion would stop.
    EXPECT_EQ(hex_of(event.pack()),
              hex_of(std::string("\x01\x04\x03\xf1\x53\x65\0\0\0\0\x05\0\0\0\0\0\0\0\x01\x14\0", 21) +
                     "service_5/a_sand.xml" + std::string("\x02\0\x09\0", 4) + "http://a/" + std::string("\x0a\0", 2) +
                     "http://bb/" + std::string("\0\0", 2)));
}

TEST(sand_message_event, a_list_past_its_count_field_keeps_the_patterns_the_count_reaches)
{
    // The pattern count is packed in two bytes, so 65535 is the largest it can state. The
    // one-pattern list q is packed behind the long one.
    expect_cut_where_the_count_reaches(
        [](std::size_t n) { return SANDMessageEvent(1, 9, 5, 1, "s", std::vector<std::string>(n, "p"), {"q"}); }, 65535,
        "available base patterns");
    expect_cut_where_the_count_reaches(
        [](std::size_t n) { return SANDMessageEvent(1, 9, 5, 1, "s", {}, std::vector<std::string>(n, "p")); }, 65535,
        "unavailable base patterns");
}

} // namespace
} // namespace ozu::test
