/*
 * Checks the binding between reception report objects and their XML text in both directions.
 * Writing is compared with exact expected strings, so attribute order, indentation and escaping
 * are all pinned. Reading goes through the shared `receptionReport_paggr`, either on text the
 * writer just made or on small fragments put inside a root element. A report holds one of several
 * choice arms, and the tests follow which arm is set by the caller, picked by the parser or
 * missing. Refusals are told apart by schema error code when parsing, and by a serializer
 * exception when writing.
 */
#include "foundation/xml_binding/errors.h"
#include "services/reception_reporting/reception_report_document.h"

#include <gtest/gtest.h>

namespace receptionreport {
namespace {

// The root tag as the writer emits it, with no line break at its end: each expected text begins
// its content with its own "\n  ".
constexpr char root_start[] = "<g1:receptionReport xmlns=\"urn:3gpp:ns:metadata\" "
                              "xmlns:g1=\"urn:3gpp:metadata:2008:MBMS:receptionreport\" "
                              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                              "xsi:schemaLocation=\"urn:3gpp:metadata:2008:MBMS:receptionreport "
                              "receptionReport_PRYL_5.2.1.xsd\">";

// Makes the report's namespace the default one, so unprefixed elements in the content belong to
// it, unlike the writer's text, which prefixes them with `g1:`.
std::string wrapped(const std::string& content)
{
    return "<receptionReport xmlns=\"urn:3gpp:metadata:2008:MBMS:receptionreport\">" + content + "</receptionReport>";
}

// Reduces a parse to one code, with `none` for text that was accepted. The code returned for other
// parser failures is one that no test here expects, so malformed XML in a case cannot pass for a
// schema refusal.
xml::schema_error parse_error(const std::string& text)
{
    try {
        receptionReport_paggr.parse(text);
    } catch (const xml::parser::schema& fault) {
        return fault.code();
    } catch (const xml::parser::exception&) {
        return xml::schema_error::length_not_equal_prescribed; // not a schema error at all
    }
    return xml::schema_error::none;
}

TEST(reception_report_document, a_rack_report_is_written_as_the_servers_read_it)
{
    receptionReportType report;
    rackType rack;
    struct fileURI file;
    file.assign("http://a/<b>&c");
    file.clientId("client");
    // Sixteen bytes make 24 base64 characters: five groups of three give 20, and the last byte
    // gives two more and "==". The writer ends them with a line feed, which appears as `&#xA;`
    // because a raw one in an attribute would be read back as a space.
    file.Content_MD5(std::make_unique<xml::buffer>(
        xml::buffer{0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04, 0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e}));
    rack.fileURI().push_back(std::move(file));
    // Has neither client nor digest, so both attributes are left out, while `receptionSuccess` is
    // written as true without having been set.
    rack.fileURI().emplace_back().assign("http://a/2");
    report.receptionAcknowledgement(std::move(rack));

    // The digest comes before the client although it was set after it: the order of the attributes
    // does not follow the order of the setters.
    EXPECT_EQ(write_reception_report(report),
              std::string(root_start) +
                  "\n  <g1:receptionAcknowledgement>\n"
                  "    <g1:fileURI Content-MD5=\"1B2M2Y8AsgTpgAmY7PhCfg==&#xA;\" clientId=\"client\" "
                  "receptionSuccess=\"true\">http://a/&lt;b&gt;&amp;c</g1:fileURI>\n"
                  "    <g1:fileURI receptionSuccess=\"true\">http://a/2</g1:fileURI>\n"
                  "  </g1:receptionAcknowledgement>\n"
                  "</g1:receptionReport>");
}

TEST(reception_report_document, a_star_report_reads_back_as_written)
{
    receptionReportType report;
    report.choice_arm(receptionReportType::statisticalReport_tag);
    starType& star = report.statisticalReport().emplace_back();
    // An empty id that was set differs from one never set: it is written as `serviceId=""` and
    // must read back as present.
    star.serviceId("");
    star.clientId("c");
    fileUriType& lost = star.fileURI().emplace_back();
    lost.assign("f1");
    lost.receptionSuccess(false);
    auto qoe = std::make_unique<qoeMetricsType>();
    // Above 2,147,483,647, so a signed 32-bit value anywhere on the way would spoil it.
    qoe->sessionStartTime(3'900'000'000ULL);
    // Items are joined by blanks, so these two go out as `a b =`, which holds three tokens.
    qoe->networkResourceCellId(std::make_unique<xml::list<std::string>>(xml::list<std::string>{"a b", "="}));
    // A list that exists but has no items still writes its attribute, as an empty string, and
    // reads back as an empty list, not as null.
    qoe->numberOfLostObjects(std::make_unique<xml::list<std::uint64_t>>());
    star.qoeMetrics(std::move(qoe));

    const std::string text = write_reception_report(report);
    EXPECT_EQ(text, std::string(root_start) +
                        "\n  <g1:statisticalReport clientId=\"c\" serviceId=\"\">\n"
                        "    <g1:fileURI receptionSuccess=\"false\">f1</g1:fileURI>\n"
                        "    <g1:qoeMetrics networkResourceCellId=\"a b =\" numberOfLostObjects=\"\" "
                        "sessionStartTime=\"3900000000\"></g1:qoeMetrics>\n"
                        "  </g1:statisticalReport>\n"
                        "</g1:receptionReport>");

    const auto read = receptionReport_paggr.parse(text);
    ASSERT_EQ(read->choice_arm(), receptionReportType::statisticalReport_tag);
    ASSERT_EQ(read->statisticalReport().size(), 1u);
    const starType& again = read->statisticalReport()[0];
    EXPECT_TRUE(again.serviceId_present());
    EXPECT_EQ(again.serviceId(), "");
    EXPECT_FALSE(again.fileURI()[0].receptionSuccess());
    ASSERT_NE(again.qoeMetrics(), nullptr);
    // A cell id holding a blank comes back as two items.
    EXPECT_EQ(*again.qoeMetrics()->networkResourceCellId(), (xml::list<std::string>{"a", "b", "="}));
    ASSERT_NE(again.qoeMetrics()->numberOfLostObjects(), nullptr);
    EXPECT_TRUE(again.qoeMetrics()->numberOfLostObjects()->empty());
    EXPECT_EQ(again.qoeMetrics()->sessionStartTime(), 3'900'000'000ULL);
    EXPECT_FALSE(again.qoeMetrics()->sessionStopTime_present());
}

TEST(reception_report_document, reading_takes_what_the_schema_allows)
{
    // Empty report: the foreign arm.
    EXPECT_EQ(receptionReport_paggr.parse(wrapped(""))->choice_arm(), receptionReportType::foreign_tag);
    // The inner `y` falls into the report's own namespace through the default one, yet it is
    // accepted: what lies inside a foreign element is not checked against the report's elements.
    EXPECT_EQ(receptionReport_paggr.parse(wrapped("<x:any xmlns:x=\"urn:x\"><y/></x:any>"))->choice_arm(),
              receptionReportType::foreign_tag);

    // The digest has no line feed here, unlike the writer's, and still gives 16 bytes. The missing
    // `receptionSuccess` reads as true.
    const auto rack = receptionReport_paggr.parse(
        wrapped("<receptionAcknowledgement><fileURI clientId=\"c\" Content-MD5=\"1B2M2Y8AsgTpgAmY7PhCfg==\">u"
                "</fileURI></receptionAcknowledgement>"));
    ASSERT_EQ(rack->choice_arm(), receptionReportType::receptionAcknowledgement_tag);
    const auto& entry = rack->receptionAcknowledgement().fileURI().at(0);
    EXPECT_EQ(entry.clientId(), "c");
    EXPECT_TRUE(entry.receptionSuccess());
    ASSERT_NE(entry.Content_MD5(), nullptr);
    EXPECT_EQ(entry.Content_MD5()->size(), 16u);

    // Unknown attributes pass on all three statistical elements. Numbers may have outer blanks, a
    // plus sign and leading zeros, so " +007 " is 7, and runs of blanks separate list items just
    // as single ones do.
    const auto star = receptionReport_paggr.parse(
        wrapped("<statisticalReport other=\"1\"><fileURI clientId=\"c\" x=\"y\">u</fileURI>"
                "<qoeMetrics sessionStartTime=\" +007 \" numberOfReceivedObjects=\"1   2  3\" z=\"1\"/>"
                "</statisticalReport><statisticalReport/><statisticalReport/>"));
    ASSERT_EQ(star->statisticalReport().size(), 3u);
    const auto& qoe = *star->statisticalReport()[0].qoeMetrics();
    EXPECT_EQ(qoe.sessionStartTime(), 7u);
    EXPECT_EQ(*qoe.numberOfReceivedObjects(), (xml::list<std::uint64_t>{1, 2, 3}));
}

TEST(reception_report_document, reading_refuses_what_the_schema_does_not)
{
    using xml::schema_error;
    // The first cases break order, repetition and the choice of a single arm. `<other/>` is
    // refused, unlike `x:any` above, because the wrapper puts it in the report's namespace. An
    // acknowledgement takes no unknown attribute, though a statistical report does. "abcde" fails
    // as base64 because five characters are not a multiple of four.
    const struct
    {
        const char* content;
        schema_error error;
    } cases[] = {
        {"<statisticalReport><qoeMetrics/><fileURI>u</fileURI></statisticalReport>", schema_error::unexpected_element},
        {"<statisticalReport><qoeMetrics/><qoeMetrics/></statisticalReport>", schema_error::unexpected_element},
        {"<receptionAcknowledgement/><statisticalReport/>", schema_error::unexpected_element},
        {"<receptionAcknowledgement/><receptionAcknowledgement/>", schema_error::unexpected_element},
        {"<other/>", schema_error::unexpected_element},
        {"<receptionAcknowledgement x=\"1\"/>", schema_error::unexpected_attribute},
        {"<statisticalReport><fileURI receptionSuccess=\"yes\">u</fileURI></statisticalReport>",
         schema_error::invalid_boolean_value},
        {"<statisticalReport><qoeMetrics sessionStartTime=\"-1\"/></statisticalReport>",
         schema_error::invalid_unsigned_long_value},
        {"<statisticalReport><fileURI Content-MD5=\"\">u</fileURI></statisticalReport>",
         schema_error::invalid_base64_binary_value},
        {"<statisticalReport><fileURI Content-MD5=\"abcde\">u</fileURI></statisticalReport>",
         schema_error::invalid_base64_binary_value},
        {"<statisticalReport>text</statisticalReport>", schema_error::unexpected_characters},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_error(wrapped(c.content)), c.error) << c.content;
    // The root itself is at fault in these two, so they cannot go through `wrapped`. A right name
    // in a wrong namespace counts as an unexpected element.
    EXPECT_EQ(parse_error("<receptionReport xmlns=\"urn:other\"/>"), schema_error::unexpected_element);
    EXPECT_EQ(parse_error("<receptionReport xmlns=\"urn:3gpp:metadata:2008:MBMS:receptionreport\" a=\"1\"/>"),
              schema_error::unexpected_attribute);
}

TEST(reception_report_document, a_report_without_its_content_cannot_be_written)
{
    // Two ways to lack content: no arm chosen at all, and the statistical arm chosen with an empty
    // sequence, which needs at least one entry.
    receptionReportType no_arm;
    EXPECT_THROW(write_reception_report(no_arm), xml::serializer::exception);
    receptionReportType no_star;
    no_star.choice_arm(receptionReportType::statisticalReport_tag);
    EXPECT_THROW(write_reception_report(no_star), xml::serializer::exception);

    // An acknowledgement without files is enough to be written, as a start and an end tag with
    // nothing between them.
    receptionReportType empty_rack;
    empty_rack.receptionAcknowledgement(rackType{});
    EXPECT_EQ(write_reception_report(empty_rack),
              std::string(root_start) + "\n  <g1:receptionAcknowledgement></g1:receptionAcknowledgement>\n" +
                  "</g1:receptionReport>");
}

} // namespace
} // namespace receptionreport
