/*
 * Feeds SDP texts to the registered SDP parser and checks the resulting record, or the refusal and
 * its log line. Most inputs are the short `minimal` session with one piece replaced or a line
 * added, so that a result can be traced to that change. A missing or invalid required line refuses
 * the whole session, while many unreadable optional values fall back to a default. The later tests
 * cover the bounds on list lengths and number ranges, and how many log lines an SDP can cause.
 */
#include "control/service_discovery/interface/sd_sdp.h"
#include "control/service_discovery/parsers/sd_parser_support.h"
#include "control/service_discovery/parsers/sd_parsers.h"
#include "tests/control/service_discovery/parsers/parser_fixture.h"

#include <algorithm>
#include <any>
#include <functional>
#include <list>
#include <set>

namespace ozu::test {
namespace {

using sdp_parser = parser_fixture;

// One line of each kind that the parser requires; taking any of them out refuses the session. The
// tests edit it with replaced(), which changes the first match and throws if there is none. The
// order of the lines therefore matters: `4000` has to occur first in the m line and `101` in the
// mbms-mode line.
const std::string minimal = "c=IN IP4 233.252.0.1\n"
                            "m=application 4000 FLUTE/UDP 0\n"
                            "t=0\n"
                            "a=source-filter: incl IN IP4 * 198.51.100.7\n"
                            "a=flute-tsi:9\n"
                            "a=mbms-mode:broadcast-mbsfn 101\n";

TEST_F(sdp_parser, reads_and_prints_every_field)
{
    // Several lines appear twice or carry more than is used. The last flute-tsi wins, so 9
    // replaces 1, and the second metrics line replaces `Old` and the rate 12. Of the two source
    // addresses the first is taken, and the fourth part of the c line is passed over.
    const auto sdp = parse<sd_sdp>("v=0\no=- 1 2 IN IP4 host\ns=News\ni=ignored\n\nt=10 20\nb=AS: 384\n"
                                   "c=IN IP6 ff3e::1/127/3/9\nm=application 4000 FLUTE/UDP 0\na=sendrecv\n"
                                   "a=source-filter: incl IN IP6 * 2001:db8::7 2001:db8::8\n"
                                   "a=flute-tsi:1\na=flute-tsi:9 x\na=mbms-mode:broadcast 101 2\n"
                                   "a=alternative-tmgi:281474976710655,5,5\r\n"
                                   "a=3GPP-QoE-Metrics:metrics={Old};rate=12\n"
                                   "a=3GPP-QoE-Metrics:metrics={A| B }; rate=End;range=1;resolution=5\n"
                                   "a=FEC-declaration:0 encoding-id=6\na=FEC-redundancy-level:0 0.125");
    ASSERT_TRUE(sdp);
    EXPECT_EQ(sdp->_downloadSrvDesc._channel_list.size(), 1U);
    // The level is kept as a percentage rounded to a whole number: 0.125 is 12.5 percent and
    // becomes 13.
    EXPECT_EQ(sdp->_downloadSrvDesc._FECRedundancyLevel, 13);
    // The printed text fixes the order as well. The TMGIs come from a set, so they appear
    // ascending, and the repeated 5 and 101 appear once. The source port 4567 is not in the SDP;
    // the parser supplies it.
    EXPECT_EQ(csw::base::concat(*sdp),
              "Parsed SDP object: \n\tVersion (v line): 0\n\tOwner (o line): - 1 2 IN IP4 host\n"
              "\tSession Name (s line): News\n\tPort (m line): 4000\n"
              "\tTMGI (a line): 5\n\tTMGI (a line): 101\n\tTMGI (a line): 281474976710655\n"
              "\tFlute TSI (a line): 9\n\tBandwidth (b line): 384\n"
              "\tSession Start Time (t line): 10\n\tSession Stop Time (t line): 20\n"
              "\tConnection Data (c line): \n\t\tBase multicast Ip Address: ff3e::1\n\t\tProtocol: 6\n"
              "\t\tTTL: 127\n\t\tNumber of Addresses 3\n"
              "\tSource Data filter (a line): \n\t\tIp Address: 2001:db8::7\n\t\tProtocol: 6\n"
              "\tQoE Metrics  (a line): \n\t\tMetrics: A B \n\t\tResolution: 5\n\t\tRate: End\n"
              "\tDownload Profile: \n\t\tSource IP Address: 2001:db8::7\n\t\tSource Port: 4567\n"
              "\t\tSession TSI: 9\n\t\tTMGI: 5\n\t\tTMGI: 101\n\t\tTMGI: 281474976710655\n"
              "\t\tChannel Ip Address: ff3e::1\n\t\tChannel Port: 4000\n"
              "\tFEC Data:  (a line): \n\t\tEncoding ID: 6\n\t\tRedundancy level: 13\n");
}

TEST_F(sdp_parser, reads_lines_that_end_in_cr_lf_as_those_that_end_in_lf)
{
    // As a multipart envelope carries it: every value that ends a line is read without the CR.
    const auto sdp = parse<sd_sdp>("v=0\r\nt=0 0\r\nc=IN IP4 233.252.0.1\r\nm=application 4000 FLUTE/UDP\r\n"
                                   "a=source-filter: incl IN IP4 * 198.51.100.7\r\na=flute-tsi:9\r\n"
                                   "a=mbms-mode:broadcast-mbsfn 101\r\na=alternative-tmgi:5,6\r\n"
                                   "a=3GPP-QoE-Metrics:metrics={A|B};rate=End\r\n");
    ASSERT_TRUE(sdp);
    EXPECT_EQ(sdp->_version, "0");
    EXPECT_EQ(sdp->_sessionStopTime, "0");
    EXPECT_EQ(sdp->_connectionData._baseMulticastIp, "233.252.0.1");
    EXPECT_EQ(sdp->_sourceNetworkData._ipAddress, "198.51.100.7");
    EXPECT_EQ(sdp->_downloadSrvDesc._channel_list.front().to_string(), "233.252.0.1:4000");
    EXPECT_EQ(sdp->_downloadSrvDesc._session.sourceIpPort.to_string(), "198.51.100.7:4567");
    EXPECT_EQ(sdp->_tmgi_list, (std::set<std::uint64_t>{5, 6, 101}));
    // The rate is held in a std::any, as a string for `End` and as an int for a number. A cast to
    // the wrong one of the two throws.
    EXPECT_EQ(std::any_cast<std::string>(sdp->_qoeMetrics->rate), "End");
    EXPECT_EQ(sdp->_qoeMetrics->metricList, (std::list<std::string>{"A", "B"}));
}

TEST_F(sdp_parser, accepts_unreadable_values)
{
    // The added flute-tsi line comes after the valid one, so its unreadable value replaces 9 and
    // gives 0. The lines `v` and `a` have no `=` and must not stop the parse.
    const auto sdp = parse<sd_sdp>(replaced(minimal, "233.252.0.1", "nowhere") +
                                   "a=flute-tsi:none\na=3GPP-QoE-Metrics:rate=soon\nv\na\n");
    ASSERT_TRUE(sdp);
    EXPECT_EQ(sdp->_downloadSrvDesc._channel_list.front().to_string(), "0.0.0.0:4000");
    EXPECT_EQ(sdp->_connectionData._numberOfAddress, 1);
    EXPECT_EQ(sdp->_fluteTsi, 0U);
    // The t line has one number, so the stop time takes its default of `0`.
    EXPECT_EQ(sdp->_sessionStopTime, "0");
    EXPECT_EQ(std::any_cast<int>(sdp->_qoeMetrics->rate), 0);
}

TEST_F(sdp_parser, keeps_a_redundancy_level_only_if_it_fits)
{
    // The value -1 stands for no level. Half values round away from zero, so -0.125 gives -13.
    // 21474837 is refused because a hundred times it is 2147483700, just past the largest 32-bit
    // int, 2147483647. A word that is no number gives 0, and a single number is read as the level
    // itself.
    const std::pair<std::string, int> cases[] = {{"0 0.25", 25}, {"0  -0.125", -13}, {"1", 100},      {"0 much", 0},
                                                 {"  ", -1},     {"0 21474837", -1}, {"0 -1e30", -1}, {"0 1e999", -1}};
    for (const auto& [value, level] : cases) {
        const auto sdp = parse<sd_sdp>(minimal + "a=FEC-redundancy-level:" + value);
        ASSERT_TRUE(sdp) << value;
        EXPECT_EQ(sdp->_fecData._redundancyLevel, level) << value;
    }
}

TEST_F(sdp_parser, rejects_a_fault_and_recovers)
{
    // Each case breaks `minimal` in one place and names part of the error it must cause. Replacing
    // `c=` by `x=` turns the line into an unknown one, so the c line counts as missing. A TMGI
    // must be a plain decimal from 1 to 281474976710655, without sign or leading zeros;
    // 281474976710656, which is 2 to the power 48, is the first one too large. In `1\r\r` the last
    // CR belongs to the line end and the other stays in the value, which makes it invalid.
    const struct
    {
        const char* part;
        const char* replacement;
        const char* error;
    } cases[] = {
        {"c=", "x=", "missing c"},
        {"m=", "x=", "missing m"},
        {"t=", "x=", "missing t"},
        {"a=source", "x", "missing a=source-filter"},
        {"a=flute", "x", "missing a=flute-tsi"},
        {"a=mbms", "x", "missing a=mbms-mode"},
        {"c=IN", "c\n", "Invalid filter in c line in SDP"},
        {"IP4 233", "IP5 233", "Invalid protocol IP5"},
        {"application", "video", "Invalid media type video ."},
        {" FLUTE/UDP 0", "", "Invalid media transport 4000 ."},
        {"4000", "", "a session on no port cannot be received"},
        {"t=0", "t=0\nb=TIAS:64000", "Invalid bandwidth modifier TIAS ."},
        {"incl", "excl", "Invalid mode excl in source-filter"},
        {"incl IN", "incl OUT", "Invalid filter OUT"},
        {"IP4 *", "IP *", "Invalid protocol IP"},
        {"*", "233.252.0.1", "Invalid filter 233.252.0.1 in source-filter"},
        {"101", "101\na=mbms-mode:broadcast 2", "a=mbms-mode present in multiple lines"},
        {"broadcast-mbsfn", "multicast", "Invalid mode multicast in mbms-mode"},
        {" 101", "", "mbms-mode is empty"},
        {"101", "101 2", "has invalid entries"},
        {"101", "0", "Invalid TMGI: <0>"},
        {"101", "007", "Invalid TMGI: <007>"},
        {"101", "-1", "Invalid TMGI: <-1>"},
        {"101", "281474976710656", "Invalid TMGI: <281474976710656>"},
        {"101", "18446744073709551616", "Invalid TMGI: <18446744073709551616>"},
        {"101", "+1", "Invalid TMGI: <+1>"},
        {"101", "1x", "Invalid TMGI: <1x>"},
        {"101", "1\na=alternative-tmgi:5,,6", "Invalid TMGI: <>"},
        {"101", "1\r\r", "Invalid TMGI: <1\r>"},
        {"101", "1\na=alternative-tmgi:5, 6", "alternative-tmgi has invalid entries"},
        {"101", "1\na=alternative-tmgi:5\na=alternative-tmgi:6", "alternative-tmgi present in multiple lines"},
    };
    for (const auto& fault : cases) {
        log.clear();
        EXPECT_FALSE(parse<sd_sdp>(replaced(minimal, fault.part, fault.replacement))) << fault.error;
        EXPECT_TRUE(log.contains(fault.error)) << fault.error;
        // A good session is parsed after every refusal to show that nothing of the bad one carries
        // over. Its alternative-tmgi line would be refused as a second one if the parser still
        // remembered the line of a failed session.
        EXPECT_TRUE(parse<sd_sdp>(minimal + "a=alternative-tmgi:5")) << fault.error;
    }
}

/// An alternative-tmgi line of `count` distinct TMGIs from 1000 on, each written `times` times.
std::string alternatives(std::size_t count, std::size_t times = 1)
{
    // The numbers start at 1000 to stay clear of the 101 in `minimal`. With `count` 2 and `times`
    // 2 the values are `1000,1000,1001,1001`. The loop leaves a comma at the end, which pop_back()
    // removes, so `count` and `times` must be at least 1.
    std::string line = "a=alternative-tmgi:";
    for (std::size_t n = 0; n < count; ++n) {
        for (std::size_t time = 0; time < times; ++time)
            line += std::to_string(1000 + n) + ",";
    }
    line.pop_back();
    return line + "\n";
}

TEST_F(sdp_parser, a_session_of_more_tmgis_than_its_bound_is_refused_and_repeats_count_once)
{
    // With the mbms-mode TMGI 101, the bound is reached.
    const auto sdp = parse<sd_sdp>(minimal + alternatives(sd_parser_sdp::most_tmgis - 1, 3));
    // 4095 distinct alternatives and the mbms-mode TMGI make exactly 4096. The list has 12285
    // entries, so a bound on entries instead of distinct values would refuse it.
    ASSERT_TRUE(sdp);
    EXPECT_EQ(sdp->_tmgi_list.size(), sd_parser_sdp::most_tmgis);

    log.clear();
    EXPECT_FALSE(parse<sd_sdp>(minimal + alternatives(sd_parser_sdp::most_tmgis)));
    EXPECT_EQ(log.count("the session names more than 4096 TMGIs"), 1U);
}

TEST_F(sdp_parser, keeps_the_first_qoe_metric_names_up_to_their_bound_and_passes_over_empty_parts)
{
    std::string names;
    // The loop includes the bound itself, so there is one name too many, and that last one must be
    // missing from the list. `substr(1)` below drops the leading `|`.
    for (std::size_t n = 0; n <= sd_parser_sdp::most_qoe_metrics; ++n)
        names += "|M" + std::to_string(n);
    log.clear();
    const auto sdp = parse<sd_sdp>(minimal + "a=3GPP-QoE-Metrics:;;metrics={" + names.substr(1) + "};;  ;rate=End;;\n");
    ASSERT_TRUE(sdp && sdp->_qoeMetrics);
    const auto& kept = sdp->_qoeMetrics->metricList;
    ASSERT_EQ(kept.size(), sd_parser_sdp::most_qoe_metrics);
    EXPECT_EQ(kept.front(), "M0");
    EXPECT_EQ(kept.back(), "M" + std::to_string(sd_parser_sdp::most_qoe_metrics - 1));
    EXPECT_EQ(log.count("metrics: the rest are left out"), 1U);
    EXPECT_EQ(std::any_cast<std::string>(sdp->_qoeMetrics->rate), "End");
    // The empty parts between semicolons, and the one of blanks, are passed over without a log
    // line.
    EXPECT_EQ(log.count("is not processed"), 0U);

    // Many parts that each name metrics past the bound cost the attribute one line, not one a part.
    std::string parts;
    for (int n = 0; n < 100; ++n)
        parts += ";metrics={X" + std::to_string(n) + "}";
    log.clear();
    const auto again = parse<sd_sdp>(minimal + "a=3GPP-QoE-Metrics:metrics={" + names.substr(1) + "}" + parts + "\n");
    ASSERT_TRUE(again && again->_qoeMetrics);
    EXPECT_EQ(again->_qoeMetrics->metricList.size(), sd_parser_sdp::most_qoe_metrics);
    EXPECT_EQ(log.count("metrics: the rest are left out"), 1U);
}

// Every case is a field name, a written value and the expected outcome, and `fields` knows how to
// put the value into an SDP and read it back. Port and TSI identify the session, so a value
// outside their range refuses it. The QoE numbers are cut to the nearest end of their range, and
// the session stays.
TEST_F(sdp_parser, a_number_past_its_range_refuses_the_session_or_is_cut_to_the_range_with_a_line_that_names_it)
{
    // A field, how it is written, and how the parsed record shows it.
    const struct
    {
        const char* what;
        std::function<std::string(const std::string&)> written;
        std::function<std::uint64_t(const sd_sdp&)> read;
    } fields[] = {
        {"m= port", [](const std::string& v) { return replaced(minimal, "4000", v); },
         [](const sd_sdp& sdp) { return sdp._port; }},
        {"a=flute-tsi", [](const std::string& v) { return replaced(minimal, "flute-tsi:9", "flute-tsi:" + v); },
         [](const sd_sdp& sdp) { return sdp._fluteTsi; }},
        {"QoE resolution", [](const std::string& v) { return minimal + "a=3GPP-QoE-Metrics:resolution=" + v; },
         [](const sd_sdp& sdp) { return sdp._qoeMetrics->resolution; }},
        {"QoE rate", [](const std::string& v) { return minimal + "a=3GPP-QoE-Metrics:rate=" + v; },
         [](const sd_sdp& sdp) { return static_cast<std::uint64_t>(std::any_cast<int>(sdp._qoeMetrics->rate)); }},
    };
    // All bits set cannot be mistaken for a value that was read: the largest expected one is
    // 4294967295.
    constexpr std::uint64_t refused = ~0ULL;
    const struct
    {
        const char* field;
        const char* value;
        std::uint64_t taken; ///< `refused` when the SDP is refused
        bool told;
    } cases[] = {
        {"m= port", "1", 1, false},
        {"m= port", "65535", 65535, false},
        {"m= port", "0", refused, true},
        {"m= port", "-1", refused, true},
        {"m= port", "65536", refused, true},
        {"m= port", "2147483648", refused, true},
        {"m= port", "9223372036854775808", refused, true},
        {"m= port", "18446744073709551615", refused, true},
        {"m= port", "99999999999999999999999", refused, true},
        {"a=flute-tsi", "0", 0, false},
        {"a=flute-tsi", "4294967295", 4294967295, false},
        {"a=flute-tsi", "-1", refused, true},
        {"a=flute-tsi", "4294967296", refused, true},
        {"a=flute-tsi", "18446744073709551615", refused, true},
        {"QoE resolution", "0", 0, false},
        {"QoE resolution", "31536000", 31536000, false},
        {"QoE resolution", "31536001", 31536000, true},
        {"QoE resolution", "-1", 0, true},
        {"QoE resolution", "2147483648", 31536000, true},
        {"QoE resolution", "18446744073709551615", 31536000, true},
        {"QoE resolution", "99999999999999999999999", 31536000, true},
        {"QoE rate", "2147483647", 2147483647, false},
        {"QoE rate", "2147483648", 2147483647, true},
        {"QoE rate", "-1", 0, true},
        {"QoE rate", "-9223372036854775808", 0, true},
    };
    for (const auto& c : cases) {
        // A case must name its field exactly as `fields` does, because the result of the search is
        // dereferenced at once.
        const auto& field = *std::find_if(std::begin(fields), std::end(fields),
                                          [&](const auto& each) { return std::string(each.what) == c.field; });
        log.clear();
        const auto sdp = parse<sd_sdp>(field.written(c.value));
        EXPECT_EQ(static_cast<bool>(sdp), c.taken != refused) << c.field << ' ' << c.value;
        if (sdp) {
            EXPECT_EQ(field.read(*sdp), c.taken) << c.field << ' ' << c.value;
        }
        // The line must name both the field and the value as written. It is expected once for a
        // value outside the range, whether that is refused or cut, and not at all for one inside.
        EXPECT_EQ(log.count(csw::base::concat("SDP ", c.field, ' ', c.value, " is outside ")), c.told ? 1U : 0U)
            << c.field << ' ' << c.value;
    }
}

TEST_F(sdp_parser, numbers_out_of_range_are_told_within_the_budget_of_their_container)
{
    // One line each would let a small SDP of many such lines write the log full.
    std::string body = minimal;
    // Each round adds two values out of range, 2000 in all. Both kinds are cut and not refused, so
    // the session is still accepted.
    for (int line = 0; line < 1000; ++line)
        body += "b=AS:99999999999\na=3GPP-QoE-Metrics:rate=-1\n";
    {
        // The inner block ends the budget's life before the counts are checked, since the line
        // that sums up the faults left out closes its account.
        const fault_budget budget("an announcement");
        EXPECT_TRUE(parse<sd_sdp>(body));
    }
    EXPECT_EQ(log.count(" is outside "), fault_budget::told);
    EXPECT_EQ(log.count(csw::base::concat(2000 - fault_budget::told, " more faults in an announcement not logged")),
              1U);
}

} // namespace
} // namespace ozu::test
