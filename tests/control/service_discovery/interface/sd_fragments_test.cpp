/*
 * Checks how the announcement records compare, what an unequal comparison logs and how little of a
 * record is packed. Each EXPECT_NOTICED copies a record, changes one member of the copy and looks
 * for the matching text in the first error line of the ozu_sd log. The plain expectations between
 * them cover the other side, the differences that a comparison lets pass. The last test packs a
 * record of one type and unpacks the bytes into another through the base that both share.
 */
#include "control/service_discovery/interface/sd_adp.h"
#include "control/service_discovery/interface/sd_envelopeItem.h"
#include "control/service_discovery/interface/sd_initSegment.h"
#include "control/service_discovery/interface/sd_mpd.h"
#include "control/service_discovery/interface/sd_schedule.h"
#include "control/service_discovery/interface/sd_sdp.h"
#include "control/service_discovery/interface/sd_usdBundle.h"
#include "foundation/common/csw/byte_stream.h"
#include "tests/support/foundation/capturing_log.h"

#include <gtest/gtest.h>

/// A copy of `original` equals it until `change` is made; the first line logged then holds `named`.
#define EXPECT_NOTICED(original, change, named)                                                                        \
    expect_noticed(                                                                                                    \
        original, [](auto& copy) { copy.change; }, named)

namespace ozu::test {
namespace {

using std::make_shared;

// The copy is a plain one, so whatever hangs on a shared pointer stays common to both sides. A
// change has to replace or reset the pointer held by the copy; writing through it would alter the
// original as well and leave no difference to find.
template <typename Record, typename Change>
void expect_noticed(const Record& original, Change change, const char* named)
{
    const capturing_log log(log_tag::ozu_sd, csw::logging::level::error);
    Record copy = original;
    // This comparison runs under the same log, so a line written for equal records would come
    // first and be searched in place of the one about the change.
    EXPECT_FALSE(original != copy) << named;
    change(copy);
    ASSERT_TRUE(original != copy) << named;
    EXPECT_NE(log.messages().at(0).find(named), std::string::npos) << log.messages().at(0);
}

TEST(sd_fragments, an_sdp_differs_in_any_nested_record)
{
    sd_sdp sdp;
    sdp._qoeMetrics = make_shared<sdpQoeMetrics>(sdpQoeMetrics{{"A", "B"}, 5, 5});
    EXPECT_NOTICED(sdp, setUri("other"), "getUri()");
    EXPECT_NOTICED(sdp, _tmgi_list.insert(1), "_tmgi_list");
    EXPECT_NOTICED(sdp, _connectionData._ttl++, "_ttl");
    EXPECT_NOTICED(sdp, _sourceNetworkData._ipAddress = "::1", "_ipAddress");
    EXPECT_NOTICED(sdp, _fecData._encodingID++, "_encodingID");
    EXPECT_NOTICED(sdp, _qoeMetrics.reset(), "(_qoeMetrics != 0) && (aSDPData._qoeMetrics == 0)");
    // Two metrics stand against an empty list here, so the sizes already differ.
    EXPECT_NOTICED(sdp, _qoeMetrics = make_shared<sdpQoeMetrics>(), "metricList.size()");
    EXPECT_NOTICED(sdp, _downloadSrvDesc._session.sourceIpPort.set_port(1), "_session");
    // Reversing keeps the size at two, so the difference can be found only by comparing entry with
    // entry: A against B.
    EXPECT_NOTICED(*sdp._qoeMetrics, metricList.reverse(), "myStr1");
    // The field can hold values of different types: the int 5 and the text "5" count as different.
    EXPECT_NOTICED(*sdp._qoeMetrics, rate = std::string("5"), "any_cast< int>");
    // A third field left empty still equals the 5 that the source holds there.
    EXPECT_EQ((sdpQoeMetrics{{"A", "B"}, 5, {}}), *sdp._qoeMetrics);
}

TEST(sd_fragments, schedules_compare_their_records_not_their_pointers)
{
    // Each call makes new records, so two schedules built here share no pointer and can be equal
    // by content alone. The first list holds a null entry, which the comparison has to get past.
    const auto schedule_of = [](const ParsedFileSchedule& file) {
        sd_schedule schedule;
        schedule.setServiceScheduleList({make_shared<ParsedServiceSchedule>(
            ParsedServiceSchedule{{nullptr}, {}, {make_shared<ParsedFileSchedule>(file)}})});
        return schedule;
    };
    const sd_schedule schedule = schedule_of({"0aff", "file", false, {{1, 2}}});
    // The first field, "0aff" against an empty text, takes no part in equality; the pair {1, 2}
    // against {1, 3} below does.
    EXPECT_TRUE(schedule == schedule_of({"", "file", false, {{1, 2}}}));
    EXPECT_TRUE(schedule != schedule_of({"0aff", "file", false, {{1, 3}}}));
    EXPECT_TRUE(schedule != sd_schedule());

    const ParsedServiceSchedule& service = *schedule._serviceScheduleList.front();
    EXPECT_NOTICED(service, sessionScheduleOverrideList.emplace_back(), "sessionScheduleOverrideList.size()");
    EXPECT_NOTICED(service, fileScheduleList.front().reset(),
                   "(*myIterParsedFileSchedule1 != 0) && (*myIterParsedFileSchedule2 == 0) ");
    EXPECT_NOTICED(ParsedSessionSchedule(), setReoccurencePattern("daily"), "_reoccurencePattern !=");

    // The entries are shared, so a change is a new entry.
    const ParsedServiceSchedule with_override{
        {}, {make_shared<ParsedSessionScheduleOverride>(ParsedSessionScheduleOverride{1, false, 10, 20})}, {}};
    EXPECT_NOTICED(with_override,
                   sessionScheduleOverrideList.front() =
                       make_shared<ParsedSessionScheduleOverride>(ParsedSessionScheduleOverride{1, true, 10, 20}),
                   "cancelled != aParsedSessionScheduleOverride.cancelled");
}

TEST(sd_fragments, an_adp_compares_only_the_presence_of_two_procedures)
{
    sd_adp adp;
    adp._fileRepair = make_shared<postFileRepair>();
    sd_adp other;
    other._fileRepair = make_shared<postFileRepair>(postFileRepair{1, 2, {"server"}});
    other._consumptionReport = make_shared<ConsumptionReport>();
    // File repair is present on both sides with different values, and consumption reporting on one
    // side alone; neither makes the two differ.
    EXPECT_TRUE(adp == other);
    EXPECT_NOTICED(adp, _fileRepair.reset(), "_fileRepair");
    EXPECT_NOTICED(adp, _receptionReporting = make_shared<PostReceptionReporting>(), "_receptionReporting");

    EXPECT_EQ(PostReceptionReporting(), (PostReceptionReporting{0, 0, 0.1, false, "", {}}));
    EXPECT_NOTICED(PostReceptionReporting(), _samplePercentage = 0.2, "_samplePercentage");
}

TEST(sd_fragments, the_small_records_name_their_difference)
{
    EXPECT_NOTICED(sd_mpd(), _physical_location = "file", "_physical_location");
    EXPECT_NOTICED(sd_initSegment(), _physical_location = "file", "_physical_location");
    // The low 32 bits of this number are all zero, so a comparison cut to 32 bits would take it
    // for 0.
    EXPECT_NOTICED(sd_envelopeItem(), _version = 1ULL << 32, "_version");
    // The outer parentheses keep the commas within the braces from splitting the macro's
    // arguments.
    EXPECT_NOTICED((InfoBinding{{1, 2}, {3}}), _serviceAreaList.reverse(), "_serviceAreaList element");
}

TEST(sd_fragments, only_the_uri_is_packed)
{
    sd_mpd mpd;
    mpd.setUri("ab");
    mpd._baseURL = "base";
    csw::base::byte_stream_reader reader;
    mpd.pack(reader.buffer);
    // Four bytes of length, lowest first, then the text; the base URL is left out. The explicit
    // size of 6 is needed because a string made from the bare literal would end at its first zero
    // byte.
    EXPECT_EQ(reader.buffer, std::string("\2\0\0\0ab", 6));

    sd_adp adp;
    // Five bytes still announce a text of two characters but hold just one, so unpacking has to
    // fail. The cut works on its own copy, which leaves the full buffer for the next line.
    csw::base::byte_stream_reader cut(reader.buffer.substr(0, 5));
    EXPECT_FALSE(adp.unpack(cut));
    EXPECT_TRUE(adp.unpack(reader));
    // The qualified call compares what the shared base holds, which lets an adp be set against an
    // mpd.
    EXPECT_TRUE(adp.sd_parsedObject_interface::operator==(mpd));
}

} // namespace
} // namespace ozu::test
