/*
 * Checks the readers of the metadata envelope, the schedule and the associated procedure
 * description, from XML text to the fields and printed form of the object. Most tests derive
 * variants of one full document with replaced(), then look at the result and at the captured log.
 * Delimiters in a schedule, or a schemaVersion in a procedure description, let the release 12
 * parts be read; without them those parts stay absent or at their defaults. Numbers out of range
 * are cut and logged, while malformed XML refuses the document. One test also drives four content
 * types through sd_parser_factory to compare their error lines.
 */
#include "control/service_discovery/interface/sd_adp.h"
#include "control/service_discovery/interface/sd_parsedEnvelope.h"
#include "control/service_discovery/interface/sd_schedule.h"
#include "tests/control/service_discovery/parsers/parser_fixture.h"

namespace ozu::test {
namespace {

using csw::base::concat;
using xml_parsers = parser_fixture;

TEST_F(xml_parsers, envelope_items_keep_their_order_and_get_defaults)
{
    // The first version is 2^32, one more than 32 bits can hold. 02:00 at +02:00 is midnight UTC,
    // 1577836800, and a time without a zone counts as UTC. The year 2050 comes back as 2037 with
    // month and day kept: 2114467200 is 2 January 2037. The second item repeats the URI and stays
    // a separate entry; its missing validUntil becomes 2114380800, 1 January 2037.
    const auto envelope = parse<sd_parsedEnvelope>(R"(<metadataEnvelope xmlns="urn:3gpp:metadata:2005:MBMS:envelope">
        <item metadataURI="a" version="4294967296" contentType="application/sdp" validFrom="2020-01-01T02:00:00+02:00"
              validUntil="2050-01-02T00:00:00"><metadataFragment><![CDATA[<x/>]]></metadataFragment></item>
        <item metadataURI="a" version="1"/>
        </metadataEnvelope>)");
    ASSERT_TRUE(envelope);
    EXPECT_EQ(concat(*envelope), "Parsed Envelope object: \n"
                                 "\tContent type: application/sdp \tURI: a \tVersion: 4294967296 "
                                 "\tValid From: 1577836800 \tValid Until: 2114467200 \tMetadata Fragment: <x/> \n"
                                 "\tContent type:  \tURI: a \tVersion: 1 "
                                 "\tValid From: 0 \tValid Until: 2114380800 \tMetadata Fragment:  \n");
}

// The session has two delimiters, one after its release 11 filter and one after its release 12
// element. Its times come with an offset, with a fraction and without a zone. The override with
// index 8 matches no session and the second service schedule is empty, yet both must produce a
// record. The MD5 attribute is base64 for the bytes 0a ff.
const std::string schedule_text = R"(<scheduleDescription xmlns="urn:3gpp:metadata:2011:MBMS:scheduleDescription"
    xmlns:r11="urn:3gpp:metadata:2012:MBMS:scheduleDescription"
    xmlns:r12="urn:3gpp:metadata:2013:MBMS:scheduleDescription" xmlns:sv="urn:3gpp:metadata:2009:MBMS:schemaVersion">
  <sv:schemaVersion>1</sv:schemaVersion>
  <serviceSchedule>
    <sessionSchedule>
      <start>2014-01-01T12:00:00+02:00</start><stop>2014-01-01T12:00:00.750Z</stop>
      <reoccurencePattern>weekly</reoccurencePattern><numberOfTimes>3</numberOfTimes>
      <reoccurenceStopTime>1970-01-02T00:00:00</reoccurenceStopTime><index>7</index>
      <r11:receptionFiltering><r11:data filterID="f"/></r11:receptionFiltering><sv:delimiter>0</sv:delimiter>
      <r12:recurrenceAndMonitoring mode="false"><r12:interval>P1D</r12:interval></r12:recurrenceAndMonitoring>
      <sv:delimiter>0</sv:delimiter>
    </sessionSchedule>
    <sessionScheduleOverride index="7"><start>1970-01-01T00:00:01Z</start><stop>1970-01-01T00:00:02Z</stop>
    </sessionScheduleOverride>
    <sessionScheduleOverride index="8" cancelled="true"/>
    <fileSchedule r11:fileMD5="Cv8=">
      <fileURI cancelled="true">file</fileURI><deliveryInfo end="1970-01-01T00:01:00Z"/><sv:delimiter>0</sv:delimiter>
    </fileSchedule>
  </serviceSchedule>
  <serviceSchedule/>
</scheduleDescription>)";

TEST_F(xml_parsers, schedule_gives_every_record_in_utc_seconds)
{
    const auto schedule = parse<sd_schedule>(schedule_text);
    ASSERT_TRUE(schedule);
    // The lists hold pointers, so this reference is valid only while schedule keeps its list.
    const ParsedServiceSchedule& service = *schedule->_serviceScheduleList.front();
    // The printed text shows the pattern as a word and leaves the digest out, so the number and
    // the digest are checked separately.
    EXPECT_EQ(service.sessionScheduleList.front()->_reoccurencePattern, 2U);
    EXPECT_EQ(service.fileScheduleList.front()->contentMD5, "0aff");
    // 12:00 at +02:00 is 10:00 UTC: 1388534400 for the start of the day plus 36000 gives
    // 1388570400. The stop time loses its 0.750 seconds. A missing time prints as 0, as in the
    // delivery info that has only an end.
    EXPECT_EQ(concat(*schedule),
              "Parsed Schedule object: \nService Schedule: \n"
              "\nSession Schedule: \n\tStart Time: 1388570400\n\tStop Time: 1388577600\n"
              "\tReoccurence Pattern: weekly\n\tNumber Of Times: 3\n\tReoccurence Stop Time: 86400\n"
              "\tIndex: 7\n\tMode: 0\n\tInterval (in secs): 86400\n"
              "\nSession Schedule Override: \n\tStart Time: 1\n\tStop Time: 2\n\tCancelled: 0\n\tIndex: 7\n"
              "\nSession Schedule Override: \n\tStart Time: 0\n\tStop Time: 0\n\tCancelled: 1\n\tIndex: 8\n"
              "\nFile Schedule: \n\tFile URI: file\n\tCancelled: 1\n"
              "\nDelivery Info: \n\tStart Time: 0\n\tStop Time: 60\n"
              "Service Schedule: \n");
}

// In the host, standard output carries the messages to the application: nothing a parser reads may write there.
TEST_F(xml_parsers, neither_a_filtered_schedule_nor_a_refused_one_writes_to_standard_output)
{
    // The capture must begin before the first parse. Reading it back ends it, so failures reported
    // after that reach the real standard output.
    testing::internal::CaptureStdout();
    const auto schedule = parse<sd_schedule>(schedule_text);
    const auto refused = parse<sd_schedule>("<scheduleDescription><serviceSchedule>");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Without these two checks, an unexpected refusal or acceptance could go unnoticed behind the
    // silence.
    EXPECT_TRUE(schedule);
    EXPECT_FALSE(refused);
}

TEST_F(xml_parsers, schedule_without_a_delimiter_is_read_as_release_9)
{
    const auto schedule =
        parse<sd_schedule>(replaced(replaced(schedule_text, "<sv:delimiter>0</sv:delimiter>", ""), "weekly", "Daily"));
    ASSERT_TRUE(schedule);
    const ParsedServiceSchedule& service = *schedule->_serviceScheduleList.front();
    const ParsedSessionSchedule& session = *service.sessionScheduleList.front();
    EXPECT_EQ(session.startTime, 1388570400U);
    // Mode and interval come from the release 12 element and the digest from a release 11
    // attribute, so with the delimiters gone they have the defaults true, 0 and empty.
    EXPECT_TRUE(session.mode);
    EXPECT_EQ(session.intervalInSeconds, 0U);
    // The pattern Daily, with a capital, ends as number 0 and an empty string, where weekly gave
    // 2.
    EXPECT_EQ(session._reoccurencePattern, 0U);
    EXPECT_EQ(session._reoccurencePatternStr, "");
    EXPECT_EQ(service.fileScheduleList.front()->contentMD5, "");
}

// Kept apart so that a test can cut exactly this element out. It must be defined before adpd_text,
// which joins it in during initialization.
const std::string schema_version = "<schemaVersion xmlns='urn:3gpp:metadata:2009:MBMS:schemaVersion'>1</schemaVersion>";
// Only the file repair gives an offset time and only the reception report gives a type, which
// leaves the other values to the defaults. The repeated URI a must survive as two entries. The
// consumption report is in a namespace of its own, set on its element.
const std::string adpd_text =
    R"(<associatedProcedureDescription xmlns="urn:3gpp:metadata:2005:MBMS:associatedProcedure">
  <postFileRepair offsetTime="5" randomTimePeriod="10"><serviceURI>a</serviceURI><serviceURI>a</serviceURI>
  </postFileRepair>
  <postReceptionReport randomTimePeriod="20" reportType="RAck"><serviceURI>b</serviceURI></postReceptionReport>
  <consumptionReport xmlns="urn:3gpp:metadata:2005:MBMS:associatedProcedure-rel-12-extension" randomTimePeriod="30">
    <serviceURI>c</serviceURI>
  </consumptionReport>)" +
    schema_version + "</associatedProcedureDescription>";

TEST_F(xml_parsers, adpd_fills_in_the_defaults)
{
    const auto adp = parse<sd_adp>(adpd_text);
    ASSERT_TRUE(adp && adp->_consumptionReport);
    // The text gives just the URI and the random time 30; the 100 percent, the 300 seconds and the
    // offset 0 are defaults. The extra parentheses keep the macro from splitting the braces at
    // their commas. This report is compared here because the printed object leaves it out.
    EXPECT_EQ(*adp->_consumptionReport, (ConsumptionReport{{"c"}, "", 100, 300, 0, 30, false}));
    EXPECT_EQ(concat(*adp), "Parsed ADP object: \n\toffset time: 5\n\tRandom time period: 10\n"
                            "\tPost File repair URI list: \n\tURI: a\n\tURI: a\n"
                            "\tOffset time: 0\n\tRandom time period: 20\n\tSample Percentage: 100\n"
                            "\tForce time independence: 0\n\tReport type: \n"
                            "\tPost Reception Reporting URI list: \n\tURI: b\n");
}

TEST_F(xml_parsers, adpd_without_a_schema_version_has_no_consumption_report)
{
    // The schemaVersion element decides whether the consumption report is read; the other two
    // procedures do not depend on it.
    const auto adp = parse<sd_adp>(replaced(adpd_text, schema_version, ""));
    ASSERT_TRUE(adp && adp->_fileRepair && adp->_receptionReporting);
    EXPECT_EQ(adp->getUri(), fragment_uri);
    EXPECT_EQ(adp->_receptionReporting->_reportType, "RAck");
    EXPECT_FALSE(adp->_consumptionReport);
}

TEST_F(xml_parsers, adpd_with_a_bad_consumption_report_keeps_the_other_procedures)
{
    // A consumption report must have a randomTimePeriod, so taking it out makes that element
    // invalid.
    const auto adp = parse<sd_adp>(replaced(replaced(adpd_text, " randomTimePeriod=\"30\"", ""), "<postReceptionReport",
                                            "<bmFileRepair sessionDescriptionURI='s'/><postReceptionReport"));
    ASSERT_TRUE(adp && adp->_fileRepair && adp->_receptionReporting);
    EXPECT_FALSE(adp->_consumptionReport);
    // The two procedures that remain come with a release 9 reading, which leaves this line in the
    // log.
    EXPECT_TRUE(log.contains("parse_r9 result: 0"));
}

TEST_F(xml_parsers, adpd_times_past_their_range_are_cut_to_it_with_a_line_that_names_them)
{
    // The second value is 2^64 - 1, the largest unsigned 64-bit number. Both are cut to 31536000
    // seconds, which is 365 * 86400.
    for (const char* value : {"100000000000000000", "18446744073709551615"}) {
        // The counts below are for one value, so the lines of the previous round must go first.
        log.clear();
        const auto adp = parse<sd_adp>(
            replaced(replaced(replaced(adpd_text, "offsetTime=\"5\"", concat("offsetTime=\"", value, '"')),
                              "randomTimePeriod=\"20\"", concat("randomTimePeriod=\"", value, '"')),
                     "randomTimePeriod=\"30\"", "randomTimePeriod=\"31536000\""));
        ASSERT_TRUE(adp && adp->_fileRepair && adp->_receptionReporting && adp->_consumptionReport) << value;
        EXPECT_EQ(adp->_fileRepair->_offsetTime, longest_procedure_seconds) << value;
        EXPECT_EQ(adp->_fileRepair->_randomTimePeriod, 10U);
        EXPECT_EQ(adp->_receptionReporting->_randomTimePeriod, longest_procedure_seconds) << value;
        // The text gives exactly the bound here, so the value passes unchanged and without a line.
        EXPECT_EQ(adp->_consumptionReport->_randomTimePeriod, longest_procedure_seconds);
        EXPECT_EQ(log.count(concat("postFileRepair offsetTime ", value, " is more than the 31536000 seconds")), 1U);
        EXPECT_EQ(log.count(concat("postReceptionReport randomTimePeriod ", value, " is more than")), 1U);
        EXPECT_EQ(log.count("consumptionReport randomTimePeriod"), 0U) << "a value at the bound passes";
    }
}

TEST_F(xml_parsers, adpd_shares_and_intervals_past_their_range_are_cut_to_it_with_a_line_that_names_them)
{
    // A share is cut to the nearer end of 0 to 100. An interval of 0 gets the default 300, not the
    // lower end 1, while one that is too long gets the upper end: P366D is 366 * 86400 = 31622400
    // and becomes 31536000. The far longer durations are already held at 2^31 - 1 = 2147483647
    // when the line is written.
    const struct
    {
        const char* attribute;
        const char* value;
        double percent;         ///< the consumption report's, and the reception report's for a share
        std::uint32_t interval; ///< the consumption report's
        const char* told;       ///< empty when the value is in range
    } cases[] = {
        {"samplePercentage", "0", 0, 300, ""},
        {"samplePercentage", "100", 100, 300, ""},
        {"samplePercentage", "100.5", 100, 300, "samplePercentage 100.5 is outside 0 to 100, so 100 is used"},
        {"samplePercentage", "-1", 0, 300, "samplePercentage -1 is outside 0 to 100, so 0 is used"},
        {"samplePercentage", "18446744073709551615", 100, 300, "samplePercentage 1.84467e+19 is outside"},
        {"reportInterval", "PT1S", 100, 1, ""},
        {"reportInterval", "P365D", 100, 31536000, ""},
        {"reportInterval", "PT0S", 100, 300, "reportInterval 0 is outside 1 to 31536000, so the default 300 is used"},
        {"reportInterval", "P366D", 100, 31536000, "reportInterval 31622400 is outside 1 to 31536000"},
        {"reportInterval", "P4294967295Y", 100, 31536000, "reportInterval 2147483647 is outside 1 to 31536000"},
        {"reportInterval", "PT18446744073709551615S", 100, 31536000, "reportInterval 2147483647 is outside"},
    };
    for (const auto& c : cases) {
        log.clear();
        const std::string attribute = concat(' ', c.attribute, "=\"", c.value, '"');
        std::string text = replaced(adpd_text, " randomTimePeriod=\"30\"", " randomTimePeriod=\"30\"" + attribute);
        // The share goes into both reports and the interval into the consumption report only, so
        // an out-of-range share is logged twice and an interval once.
        if (std::string(c.attribute) == "samplePercentage")
            text = replaced(text, " randomTimePeriod=\"20\"", " randomTimePeriod=\"20\"" + attribute);
        const auto adp = parse<sd_adp>(text);
        ASSERT_TRUE(adp && adp->_receptionReporting && adp->_consumptionReport) << c.value;
        EXPECT_EQ(adp->_consumptionReport->_samplePercentage, c.percent) << c.value;
        // In the interval rows the reception report has no attribute added, and the expected 100
        // is its default.
        EXPECT_EQ(adp->_receptionReporting->_samplePercentage, c.percent) << c.value;
        EXPECT_EQ(adp->_consumptionReport->_reportIntervalInSeconds, c.interval) << c.value;
        const std::size_t lines = std::string(c.attribute) == "samplePercentage" ? 2 : 1;
        // A row in range has no text to look for; the count after this covers it by expecting 0.
        if (*c.told) {
            EXPECT_EQ(log.count(c.told), lines) << c.value;
        }
        // Counting the words common to these messages also catches an extra line about some other
        // value.
        EXPECT_EQ(log.count(" is outside "), *c.told ? lines : 0U) << c.value;
    }
}

TEST_F(xml_parsers, schedule_interval_past_its_range_is_cut_to_it_with_a_line_that_names_it)
{
    // Here 0 is a valid interval and stays 0, unlike a reportInterval. The sign of -P1D has no
    // effect, so it gives 86400, and the three durations above 365 days become 31536000 with a
    // line each.
    const struct
    {
        const char* value;
        std::uint64_t seconds;
        bool told;
    } cases[] = {
        {"PT0S", 0, false},        {"P365D", 31536000, false},       {"-P1D", 86400, false},
        {"P366D", 31536000, true}, {"P4294967295Y", 31536000, true}, {"PT18446744073709551615S", 31536000, true}};
    for (const auto& c : cases) {
        log.clear();
        // The angle brackets tie the match to the whole content of the interval element.
        const auto schedule = parse<sd_schedule>(replaced(schedule_text, ">P1D<", concat('>', c.value, '<')));
        ASSERT_TRUE(schedule) << c.value;
        EXPECT_EQ(schedule->_serviceScheduleList.front()->sessionScheduleList.front()->intervalInSeconds, c.seconds)
            << c.value;
        EXPECT_EQ(log.count("sessionSchedule recurrenceAndMonitoring interval "), c.told ? 1U : 0U) << c.value;
    }
}

TEST_F(xml_parsers, each_schema_tried_reports_a_bad_document)
{
    // The number says how many schemas a type is tried against. Each attempt logs the fault, so a
    // type with two attempts gives the same line twice.
    const std::pair<CONTENT_TYPE_ENUM, std::size_t> schemas[] = {
        {MBMS_ENVELOPE, 1}, {MBMS_USD, 2}, {MBMS_SCHEDULE, 2}, {MBMS_ADPD, 2}};
    // The position is line and column, with columns counted from 0: after a line break and one
    // space, the unexpected element is at 2 : 1.
    const std::pair<std::string, const char*> faults[] = {{"", "1 : 0 : no element found"},
                                                          {"\n <other/>", "2 : 1 : unexpected element"},
                                                          {"text", "1 : 0 : syntax error"}};
    for (const auto& [type, attempts] : schemas) {
        for (const auto& [body, error] : faults) {
            log.clear();
            // The second value is the URI, which the log line has to repeat.
            EXPECT_FALSE(sd_parser_factory::createParser(type)->parse({"", "bad", "", body}));
            EXPECT_EQ(log.count(concat("[ERROR] URI: bad : ", error)), attempts) << type << body;
        }
    }
    // Unlike a bad consumption report, a reception report without its URI refuses the whole
    // document.
    EXPECT_FALSE(parse<sd_adp>(replaced(adpd_text, "<serviceURI>b</serviceURI>", "")));
    // Only the final character is cut off, so the records are all complete, yet the result must
    // still be a refusal.
    EXPECT_FALSE(parse<sd_schedule>(schedule_text.substr(0, schedule_text.size() - 1)));
}

} // namespace
} // namespace ozu::test
