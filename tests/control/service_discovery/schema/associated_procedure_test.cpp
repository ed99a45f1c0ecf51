/*
 * Parses associated procedure descriptions with a Release 12 and a Release 9 parser and checks
 * both the values they yield and the verdicts they give. The fragments are joined from an opening
 * tag, a version element and a closing tag. One shared template checks what both results offer,
 * and the tests add what only Release 12 reads. The verdict test changes one piece of the full
 * sample at a time, so the sample has to stay valid for both parsers and keep the exact wording
 * that the rows search for.
 */
#include "control/service_discovery/schema/associated_procedure.h"
#include "generations.h"

namespace {

using namespace xml::testing;

const auto& release_12 = associatedProcedure_r12::associatedProcedureDescription_paggr;
const auto& release_9 = associatedProcedure::associatedProcedureDescription_paggr;

const std::string opening = R"(<associatedProcedureDescription xmlns="urn:3gpp:metadata:2005:MBMS:associatedProcedure"
    xmlns:r12="urn:3gpp:metadata:2005:MBMS:associatedProcedure-rel-12-extension"
    xmlns:sv="urn:3gpp:metadata:2009:MBMS:schemaVersion">)";
// Kept apart so that the edits can find it whole, remove it, or place other elements before or
// after it.
const std::string version = "<sv:schemaVersion>1</sv:schemaVersion>";
const std::string closing = "</associatedProcedureDescription>";

// Unprefixed elements belong to the default namespace of the opening tag, not to the r12 one. The
// empty serviceURI inside the consumption report is therefore foreign content there, and the
// attribute named other is an extra one that has to be tolerated.
const std::string sample = opening + R"(
  <postFileRepair offsetTime="0" randomTimePeriod="10">
    <serviceURI>http://repair/1</serviceURI><serviceURI>http://repair/2</serviceURI>
  </postFileRepair>
  <bmFileRepair sessionDescriptionURI="http://a/sdp"/>
  <postReceptionReport randomTimePeriod="20" samplePercentage="12.5" forceTimeIndependence="1" reportType=" odd ">
    <serviceURI>http://report</serviceURI>
  </postReceptionReport>
  <r12:consumptionReport samplePercentage="250" reportInterval="PT5M" offsetTime="3" randomTimePeriod="30"
      reportClientId="true" other="1">
    <r12:serviceURI>http://consumption</r12:serviceURI><r12:location> anywhere </r12:location><serviceURI/>
  </r12:consumptionReport>)" +
                           version + closing;

const std::string bare = opening + R"(
  <postReceptionReport randomTimePeriod="1"><serviceURI>a</serviceURI></postReceptionReport>
  <r12:consumptionReport randomTimePeriod="1"><r12:serviceURI>a</r12:serviceURI></r12:consumptionReport>)" +
                         version + closing;

// A template, so that the same checks compile against the result of either parser. It dereferences
// the file repair and the reception report without testing them, so the fragment must contain
// both.
template <class Description>
void expect_what_both_releases_have(const Description& read)
{
    // The attribute is written as 0, so its presence is checked rather than its value.
    EXPECT_TRUE(read.postFileRepair()->offsetTime_present());
    EXPECT_EQ(read.postFileRepair()->randomTimePeriod(), 10u);
    EXPECT_EQ(read.postFileRepair()->serviceURI(), (texts{"http://repair/1", "http://repair/2"}));
    EXPECT_EQ(read.bmFileRepair().sessionDescriptionURI(), "http://a/sdp");

    const auto& report = *read.postReceptionReport();
    EXPECT_FALSE(report.offsetTime_present());
    EXPECT_EQ(report.serviceURI(), texts{"http://report"});
    // 12.5 has an exact binary representation, so comparing for equality is sound here.
    EXPECT_EQ(report.samplePercentage(), 12.5);
    EXPECT_TRUE(report.forceTimeIndependence());
    EXPECT_EQ(report.reportType(), " odd ");
}

TEST(associated_procedure, yields_every_procedure)
{
    expect_what_both_releases_have(*release_9.parse(sample));

    const auto read = release_12.parse(sample);
    expect_what_both_releases_have(*read);
    EXPECT_EQ(read->schemaVersion(), 1u);

    const auto& consumption = *read->consumptionReport();
    EXPECT_EQ(consumption.samplePercentage(), 250);
    EXPECT_EQ(consumption.reportInterval().minutes(), 5u);
    EXPECT_EQ(consumption.offsetTime(), 3u);
    EXPECT_EQ(consumption.randomTimePeriod(), 30u);
    EXPECT_TRUE(consumption.reportClientId());
    // Only the r12 element is collected. The unprefixed serviceURI in the same report adds no
    // second, empty entry.
    EXPECT_EQ(consumption.serviceURI(), texts{"http://consumption"});
    EXPECT_EQ(consumption.location(), " anywhere ");
}

TEST(associated_procedure, absent_attributes_have_their_defaults)
{
    const auto read = release_12.parse(bare);
    EXPECT_FALSE(read->postFileRepair_present() || read->bmFileRepair_present());
    EXPECT_EQ(read->postReceptionReport()->samplePercentage(), 100);
    EXPECT_FALSE(read->postReceptionReport()->forceTimeIndependence());
    EXPECT_EQ(read->postReceptionReport()->reportType(), "RAck");
    EXPECT_EQ(read->consumptionReport()->samplePercentage(), 100);
    EXPECT_FALSE(read->consumptionReport()->reportClientId());
    EXPECT_FALSE(read->consumptionReport()->reportInterval_present() || read->consumptionReport()->location_present());

    // Release 9 supplies no default for this attribute, so it reports it as absent where Release
    // 12 yields RAck.
    EXPECT_FALSE(release_9.parse(bare)->postReceptionReport()->reportType_present());
}

TEST(associated_procedure, a_default_can_be_restored)
{
    const auto read = release_12.parse(sample);
    auto& report = *read->postReceptionReport();
    // The sample supplies " odd ", so the value is not the default to begin with. Raising the flag
    // afterwards replaces that text with RAck. The const on read covers the handle only, which is
    // why the report can still be changed.
    report.reportType_default(false);
    EXPECT_FALSE(report.reportType_default());
    report.reportType_default(true);
    EXPECT_EQ(report.reportType(), to_string(associatedProcedure_r12::knownReportType::RAck));
}

TEST(associated_procedure, the_consumption_report_can_be_a_document)
{
    const auto read = associatedProcedure_rel_12_extension::consumptionReport_paggr.parse(
        "<consumptionReport xmlns='urn:3gpp:metadata:2005:MBMS:associatedProcedure-rel-12-extension' "
        "randomTimePeriod='5'><serviceURI>a</serviceURI></consumptionReport>");
    EXPECT_EQ(read->randomTimePeriod(), 5u);
}

TEST(associated_procedure, each_release_judges_a_fragment_by_its_own_schema)
{
    // Without any content the Release 12 parser still waits for an element, while Release 9
    // accepts the empty description.
    EXPECT_EQ(verdict(release_12, opening + closing), expected_element);
    EXPECT_EQ(verdict(release_9, opening + closing), accepted);

    const char* const invalid_decimal = "invalid decimal value";
    // The last two columns are the Release 12 and the Release 9 outcome. Release 9 takes r12
    // elements at the end without looking inside, so the duration "5" passes there and fails in
    // Release 12. In Release 12 the version element ends the checked part: an empty
    // r12:consumptionReport is accepted after it, but an r12 element before it is not. The value
    // 1e1 fails in both because a decimal has no exponent.
    expect_verdicts(release_12, release_9, sample,
                    {
                        {version, "", expected_element, accepted},
                        {version, "<r12:a/>" + version, expected_element, accepted},
                        {version, version + "<r12:consumptionReport/>", accepted, accepted},
                        {version, version + "<bmFileRepair/>", unexpected_element, unexpected_element},
                        {"<bmFileRepair", "<r12:a/><bmFileRepair", expected_element, unexpected_element},
                        {"<bmFileRepair", "<bmFileRepair a='1'", unexpected_attribute, unexpected_attribute},
                        {"</postFileRepair>", "<r12:a/></postFileRepair>", unexpected_element, unexpected_element},
                        {"<serviceURI>http://report</serviceURI>", "", expected_element, expected_element},
                        {"randomTimePeriod=\"20\"", "", expected_attribute, expected_attribute},
                        {"randomTimePeriod=\"30\"", "", expected_attribute, accepted},
                        {"12.5", "1e1", invalid_decimal, invalid_decimal},
                        {"PT5M", "5", "invalid duration value", accepted},
                        {"<serviceURI/>", "<r12:location/>", unexpected_element, accepted},
                    });
}

} // namespace
