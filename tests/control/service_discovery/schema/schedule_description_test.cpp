/*
 * Reads one schedule description with a Release 12 and a Release 9 parser. The members known to
 * both are checked by a shared template, and the extensions in the r11, r12 and sv namespaces are
 * checked on the Release 12 result. The verdict test then edits the sample piece by piece, which
 * shows where Release 12 validates extension content that Release 9 lets pass. A last test parses
 * extension elements as documents of their own.
 */
#include "control/service_discovery/schema/schedule_description.h"
#include "generations.h"

namespace {

using namespace xml::testing;

const auto& release_12 = scheduleDescription_r12::scheduleDescription_paggr;
const auto& release_9 = scheduleDescription::scheduleDescription_paggr;

// The two file schedules carry attributes of the same names, with a prefix in the first and
// without one in the second, to show that only the qualified ones are read. The second
// serviceSchedule does the reverse with serviceId, which has to be unqualified. In a session the
// sv:delimiter elements separate the r11 extensions from the r12 ones.
const std::string sample = R"(<scheduleDescription xmlns="urn:3gpp:metadata:2011:MBMS:scheduleDescription"
    xmlns:r11="urn:3gpp:metadata:2012:MBMS:scheduleDescription"
    xmlns:r12="urn:3gpp:metadata:2013:MBMS:scheduleDescription"
    xmlns:sv="urn:3gpp:metadata:2009:MBMS:schemaVersion"
    scheduleUpdate="2024-03-01T00:00:00" r11:filterDescriptionReference="http://a/filter">
  <sv:schemaVersion>3</sv:schemaVersion>
  <serviceSchedule serviceId="urn:news" serviceClass="urn:class">
    <sessionSchedule r12:sessionDescriptionURI="http://a/sdp">
      <start>2024-03-05T07:00:00-05:30</start>
      <stop>2024-03-05T08:00:00Z</stop>
      <reoccurencePattern>daily</reoccurencePattern>
      <numberOfTimes>4</numberOfTimes>
      <reoccurenceStopTime>2024-04-01T00:00:00Z</reoccurenceStopTime>
      <index>9</index>
      <r11:receptionFiltering><r11:data filterID="f1"/><r11:data filterID="f2"/></r11:receptionFiltering>
      <sv:delimiter>1</sv:delimiter>
      <r12:FDTInstanceURI>http://a/fdt</r12:FDTInstanceURI>
      <r12:recurrenceAndMonitoring mode="false"><r12:interval>PT15M</r12:interval></r12:recurrenceAndMonitoring>
      <sv:delimiter>2</sv:delimiter>
    </sessionSchedule>
    <sessionScheduleOverride index="10" cancelled="true"/>
    <sessionScheduleOverride index="11">
      <start>2024-03-07T09:00:00Z</start><stop>2024-03-07T10:00:00Z</stop>
    </sessionScheduleOverride>
    <fileSchedule r11:sessionId="s1" r11:fileMD5="3q2+7w==" r12:unicastOnly="true">
      <fileURI cancelled="0"> http://a/file </fileURI>
      <deliveryInfo start="2024-03-05T07:10:00Z" end="2024-03-05T07:20:00Z"/>
      <deliveryInfo/>
      <r11:receptionFiltering><r11:data filterID="f3"/></r11:receptionFiltering>
      <sv:delimiter>3</sv:delimiter>
    </fileSchedule>
    <fileSchedule sessionId="s2" fileMD5="3q2+7w==" unicastOnly="true">
      <fileURI>b</fileURI><sv:delimiter>4</sv:delimiter>
    </fileSchedule>
  </serviceSchedule>
  <serviceSchedule r11:serviceId="urn:ignored"/>
</scheduleDescription>)";

// Works on the result of either parser. Lists are read with at, so a missing entry raises an
// exception instead of reading out of bounds.
template <class Description>
void expect_what_both_releases_have(const Description& read)
{
    // The attribute has no zone, so the expected value is built without one, unlike the session
    // times below.
    EXPECT_EQ(read.scheduleUpdate(), xml::date_time(2024, 3, 1, 0, 0, 0));
    EXPECT_EQ(read.schemaVersion(), 3u);
    // The sample gives this service only r11:serviceId, which is a different name from serviceId.
    EXPECT_FALSE(read.serviceSchedule().at(1).serviceId_present());

    const auto& service = read.serviceSchedule().at(0);
    EXPECT_EQ(service.serviceId(), "urn:news");
    EXPECT_EQ(service.serviceClass(), "urn:class");

    const auto& session = service.sessionSchedule().at(0);
    // Both parts of the zone carry the sign: -05:30 is minus five hours and minus thirty minutes.
    // The local time is kept as written and not converted to UTC.
    EXPECT_EQ(session.start(), xml::date_time(2024, 3, 5, 7, 0, 0, {-5, -30}));
    EXPECT_EQ(session.stop(), xml::date_time(2024, 3, 5, 8, 0, 0, {0, 0}));
    EXPECT_EQ(session.reoccurencePattern(), "daily");
    EXPECT_EQ(session.numberOfTimes(), 4u);
    EXPECT_EQ(session.reoccurenceStopTime().month(), 4);
    EXPECT_EQ(session.index(), 9u);

    const auto& cancelled = service.sessionScheduleOverride().at(0);
    EXPECT_EQ(cancelled.index(), 10u);
    // An override either cancels a session or moves it. The start and stop times are grouped as
    // one optional sequence, so a single presence test covers both.
    EXPECT_TRUE(cancelled.cancelled() && !cancelled.sequence_present());
    const auto& moved = service.sessionScheduleOverride().at(1);
    EXPECT_TRUE(!moved.cancelled_present() && moved.sequence_present());
    EXPECT_EQ(moved.sequence().start().hours(), 9);
    EXPECT_EQ(moved.sequence().stop().hours(), 10);

    const auto& file = service.fileSchedule().at(0);
    EXPECT_EQ(file.fileURI(), "http://a/file");
    // The attribute is written as 0, which is present and false. Checking the value alone would
    // not tell this from an absent attribute.
    EXPECT_TRUE(file.fileURI().cancelled_present() && !file.fileURI().cancelled());
    EXPECT_EQ(file.deliveryInfo().at(0).start().minutes(), 10);
    EXPECT_EQ(file.deliveryInfo().at(0).end().minutes(), 20);
    EXPECT_FALSE(file.deliveryInfo().at(1).start_present() || file.deliveryInfo().at(1).end_present());
}

TEST(schedule_description, both_releases_read_the_release_9_members)
{
    expect_what_both_releases_have(*release_12.parse(sample));
    expect_what_both_releases_have(*release_9.parse(sample));
}

TEST(schedule_description, release_12_keeps_the_extensions)
{
    const auto read = release_12.parse(sample);
    EXPECT_EQ(read->filterDescriptionReference(), "http://a/filter");

    const auto& service = read->serviceSchedule().at(0);
    const auto& session = service.sessionSchedule().at(0);
    EXPECT_EQ(session.sessionDescriptionURI(), "http://a/sdp");
    EXPECT_EQ(session.receptionFiltering()->data().at(1).filterID(), "f2");
    EXPECT_EQ(session.FDTInstanceURI(), "http://a/fdt");
    EXPECT_TRUE(session.recurrenceAndMonitoring().mode_present());
    EXPECT_EQ(session.recurrenceAndMonitoring().interval().minutes(), 15u);
    // The element occurs twice under one name, so the second occurrence is read through
    // delimiter1. The values 1 and 2 show that the two are not swapped.
    EXPECT_EQ(session.delimiter(), 1);
    EXPECT_EQ(session.delimiter1(), 2);

    const auto& file = service.fileSchedule().at(0);
    EXPECT_EQ(file.sessionId(), "s1");
    // Eight base64 characters, two of them padding, give four bytes.
    EXPECT_EQ(*file.fileMD5(), (xml::buffer{0xde, 0xad, 0xbe, 0xef}));
    EXPECT_TRUE(file.unicastOnly());
    EXPECT_EQ(file.receptionFiltering()->data().at(0).filterID(), "f3");
    EXPECT_EQ(file.delimiter(), 3);

    const auto& unqualified = service.fileSchedule().at(1);
    // Without a prefix these attributes are not the extension ones. For unicastOnly the value
    // itself is tested, and it is false although the unqualified attribute says true.
    EXPECT_FALSE(unqualified.sessionId_present() || unqualified.fileMD5_present() || unqualified.unicastOnly());
    // An extension element that does not occur is a null pointer, so callers have to test it
    // before use.
    EXPECT_EQ(unqualified.receptionFiltering(), nullptr);
}

TEST(schedule_description, each_release_judges_a_fragment_by_its_own_schema)
{
    // A session with nothing but its times. Release 9 accepts it, but Release 12 still expects an
    // element before the session may end.
    const std::string bare_session =
        "<sessionSchedule><start>2024-03-05T07:00:00Z</start><stop>2024-03-05T08:00:00Z</stop></sessionSchedule>";
    // Expected for both 4294967296, one more than 32 bits can hold, and -1, which lies below the
    // range.
    const char* const invalid_number = "invalid unsignedInt value";
    // The last two columns are the Release 12 and the Release 9 outcome. Where they differ, the
    // edit mostly damages extension content that only Release 12 checks: 128 exceeds the signed
    // byte limit of 127, and the five characters 3q2+7 do not fill groups of four. Position
    // matters too. A receptionFiltering without data is refused in its own place but accepted
    // after the delimiter, where it is no longer checked. A second r12:interval is refused, while
    // an r11 element in the same spot passes.
    expect_verdicts(
        release_12, release_9, sample,
        {
            {"</sessionSchedule>", "</sessionSchedule>" + bare_session, expected_element, accepted},
            {"<sv:delimiter>2</sv:delimiter>", "", expected_element, accepted},
            {"<sv:delimiter>4</sv:delimiter>", "", expected_element, accepted},
            {"delimiter>1<", "delimiter>128<", "invalid byte value", accepted},
            {"3q2+7w==", "3q2+7", "invalid base64Binary value", accepted},
            {"<r11:data filterID=\"f3\"/>", "", expected_element, accepted},
            {"filterID=\"f3\"", "", expected_attribute, accepted},
            {"<r12:interval>PT15M</r12:interval>", "", expected_element, accepted},
            {"<index>9</index>", "<index>9</index><index>9</index>", expected_element, unexpected_element},
            {"<r11:data filterID=\"f3\"/>", "<r12:data filterID=\"f3\"/>", expected_element, accepted},
            {"</r12:interval>", "</r12:interval><r12:interval>PT1M</r12:interval>", unexpected_element, accepted},
            {"</r12:interval>", "</r12:interval><r11:a><b/></r11:a>", accepted, accepted},
            {"mode=\"false\"", "mode=\"no\"", "invalid boolean value", accepted},
            {"<sv:delimiter>3</sv:delimiter>", "<sv:delimiter>3</sv:delimiter><r11:receptionFiltering/>", accepted,
             accepted},
            {"<sessionScheduleOverride index=\"10\"", "<r11:a/><sessionScheduleOverride index=\"10\"",
             unexpected_element, unexpected_element},
            {"<stop>2024-03-07T10:00:00Z</stop>", "", expected_element, expected_element},
            {"<start>2024-03-07T09:00:00Z</start>", "", unexpected_element, unexpected_element},
            {"index=\"10\"", "", expected_attribute, expected_attribute},
            {"index=\"10\"", "index='10' a='1'", unexpected_attribute, unexpected_attribute},
            {"<fileURI>", "<fileURI a='1'>", unexpected_attribute, unexpected_attribute},
            {"<fileURI>b</fileURI>", "", expected_element, expected_element},
            {"<deliveryInfo/>", "<deliveryInfo a='1'/>", accepted, accepted},
            {"<deliveryInfo/>", "<deliveryInfo><sv:a/></deliveryInfo>", unexpected_element, unexpected_element},
            {"</fileSchedule>", "</fileSchedule><r11:a/>", unexpected_element, unexpected_element},
            {"</serviceSchedule>", "<r11:a/></serviceSchedule>", accepted, accepted},
            {"Version>3<", "Version>4294967296<", invalid_number, invalid_number},
            {"Version>3<", "Version>-1<", invalid_number, invalid_number},
            {"urn:3gpp:metadata:2009", "urn:3GPP:metadata:2009", expected_element, expected_element},
        });
}

TEST(schedule_description, each_extension_element_can_be_a_document)
{
    // The spaces around the text are dropped, as they are for fileURI.
    EXPECT_EQ(*scheduleDescription::FDTInstanceURI_paggr.parse(
                  "<FDTInstanceURI xmlns='urn:3gpp:metadata:2013:MBMS:scheduleDescription'> a </FDTInstanceURI>"),
              "a");
    // The namespace is declared as the default one, so the nested data element needs no prefix to
    // match.
    EXPECT_EQ(scheduleDescription::receptionFiltering_paggr
                  .parse("<receptionFiltering xmlns='urn:3gpp:metadata:2012:MBMS:scheduleDescription'>"
                         "<data filterID='f'/></receptionFiltering>")
                  ->data()
                  .at(0)
                  .filterID(),
              "f");
    // The sample always gives a mode, so this is the case that shows it may be left out.
    EXPECT_FALSE(scheduleDescription::recurrenceAndMonitoring_paggr
                     .parse("<recurrenceAndMonitoring xmlns='urn:3gpp:metadata:2013:MBMS:scheduleDescription'>"
                            "<interval>PT1M</interval></recurrenceAndMonitoring>")
                     ->mode_present());
}

} // namespace
