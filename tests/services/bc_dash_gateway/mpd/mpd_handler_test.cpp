/*
 * Drives mpd_handler through its public calls: a test composes MPD text, writes it to a temporary
 * file, parses it, and checks the resulting url_info records, the getters, the log or the document
 * as saved again. A fixture gives each test its own storage, parameters and handler, so state
 * carries over only between the parses of one test, and several tests rely on just that. Rewriting
 * calls need a successful parse first, and their effect is read from the saved text or from
 * attributes of the live root. A derived fixture repeats this pattern under a foreign time zone
 * for the start-time arithmetic.
 */
#include "foundation/common/csw/file.h"
#include "foundation/xml_binding/bounds.h"
#include "services/bc_dash_gateway/mpd/mpd_handler.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace ozu::test {
namespace {

namespace file = csw::base::file;

// The handler tells namespaces apart by exact spelling: the upper-case form is another schema
// type, and one trailing space already makes it schema_other. Tests that expect a UTCTiming
// element depend on this lower-case form.
constexpr char mpd_namespace[] = "urn:mpeg:dash:schema:mpd:2011";

/// An MPD in the lower-case namespace around `body`, with `attributes` on the MPD element.
std::string mpd_text(const std::string& body, const std::string& attributes = "",
                     const std::string& space = mpd_namespace)
{
    // The XML declaration and its newline take 22 characters, which the entity test strips with
    // substr(22) to put a DOCTYPE in between. A change to this prefix has to be matched there.
    return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"" + space + "\" type=\"dynamic\" " + attributes + ">" + body +
           "</MPD>";
}

/// `text` with `from`, which it must hold, replaced by `to`.
std::string edited_mpd(std::string text, const std::string& from, const std::string& to)
{
    // A pattern that is missing fails the test instead of letting it go on with unedited text
    // unnoticed. The text is then returned as it was, because replace() at npos would throw.
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// GoogleTest builds a new object of this fixture for each test, so no document, file or counter
// passes from one test to the next.
class mpd_handler_test : public ::testing::Test
{
protected:
    /// Writes `text` into the storage and returns its path.
    std::string write(const std::string& name, const std::string& text)
    {
        // EXPECT is used rather than ASSERT because a fatal assertion returns without a value and
        // so does not compile in a function that returns one. The same holds for saved().
        const std::string path = storage.path(name);
        EXPECT_EQ(file::write_whole_file(path, text), 0);
        return path;
    }

    bool parse(const std::string& text, const std::list<std::list<std::string>>& patterns = {},
               const std::string& prefix = "")
    {
        return handler.parse_mpd(write("m" + std::to_string(++_files) + ".mpd", text), "http://origin.example/live/",
                                 patterns, prefix);
    }

    /// The saved document.
    std::string saved()
    {
        // Needs a parsed document, since write_mpd_to_file returns false without one. Each call
        // writes the same saved.mpd again, so the text returned is that of the handler's present
        // state, rewrites included.
        const std::string path = storage.path("saved.mpd");
        EXPECT_TRUE(handler.write_mpd_to_file(path));
        std::string text;
        EXPECT_EQ(file::read_whole_file(path, text, UINT64_MAX), 0);
        return text;
    }

    // Looked up at each call rather than kept, since a successful parse puts another document in
    // place. The node belongs to the handler's document and must not be freed or held across a
    // parse.
    xmlNode* root() const { return xmlDocGetRootElement(handler.document()); }

    // Members are destroyed in reverse order, so the handler goes before the parameters and the
    // storage. The parameters are never passed to the handler, yet switches set on them change
    // what it does, so they have to exist while it is in use.
    temp_storage storage;
    fake_params_manager params;
    mpd_handler handler;

private:
    int _files = 0;
};

// A Period template, an AdaptationSet that overrides it for one Representation, and siblings that must not inherit
// from each other.
const std::string levels = R"(
<Period id="p1" start="PT10S" duration="PT60S">
  <SegmentTemplate media="period-$Number$.m4s" duration="4" startNumber="3"/>
  <AdaptationSet>
    <SegmentTemplate media="set-$RepresentationID$-$Number$.m4s" timescale="10"/>
    <Representation id="A" bandwidth="600">
      <SegmentTemplate duration="20" startNumber="7"/>
    </Representation>
    <Representation id="B" bandwidth="100"/>
    <Representation id="C" bandwidth="50">
      <BaseURL>c/</BaseURL>
      <SegmentTemplate media="own-$Bandwidth$-$Number$.m4s"/>
    </Representation>
    <Representation id="D" bandwidth="60"/>
  </AdaptationSet>
  <AdaptationSet>
    <Representation id="E" bandwidth="128"/>
  </AdaptationSet>
</Period>
<Period id="p2">
  <AdaptationSet>
    <SegmentTemplate media="http://other.example/p2/$Number$.mp4" initialization="http://init.example:81/i.mp4"
                     duration="2"/>
    <Representation id="F" bandwidth="500"/>
  </AdaptationSet>
</Period>)";

// Checks inheritance in both directions: a lower level overrides single attributes and keeps the
// rest, and what one Representation sets does not reach the next. D comes right after C so that
// C's "c/" and "own-" would show up in it if they leaked.
TEST_F(mpd_handler_test, resolves_templates_level_by_level_and_starts_each_sibling_from_its_parent)
{
    ASSERT_TRUE(parse(mpd_text(levels)));
    struct expected
    {
        const char* id;
        const char* pre;
        const char* post;
        std::uint32_t start;
        double duration;
    };
    // The URL is split around $Number$ into pre and post. A takes media and timescale 10 from its
    // set and its own duration 20, so 20 / 10 = 2.0 s. B inherits the Period's duration of 4,
    // which was stated under timescale 1 and stays 4.0 s despite the set's timescale. C joins its
    // BaseURL and bandwidth 50 into "c/own-50-". F's absolute media replaces the base, and with no
    // startNumber it begins at 1.
    const expected records[] = {
        {"A", "http://origin.example/live/set-A-", ".m4s", 7, 2.0},
        {"B", "http://origin.example/live/set-B-", ".m4s", 3, 4.0},
        {"C", "http://origin.example/live/c/own-50-", ".m4s", 3, 4.0},
        {"D", "http://origin.example/live/set-D-", ".m4s", 3, 4.0},
        {"E", "http://origin.example/live/period-", ".m4s", 3, 4.0},
        {"F", "http://other.example/p2/", ".mp4", 1, 2.0},
    };
    const std::list<url_info>& list = handler.url_info_list();
    // Fatal, because the loop below steps an iterator once per expected record and would run past
    // the end of a shorter list.
    ASSERT_EQ(list.size(), std::size(records));
    auto record = list.begin();
    for (const expected& e : records) {
        EXPECT_EQ(record->representation_id, e.id);
        EXPECT_EQ(record->pre_segmenturi, e.pre) << e.id;
        EXPECT_EQ(record->post_segmenturi, e.post) << e.id;
        EXPECT_EQ(record->start_number, e.start) << e.id;
        EXPECT_DOUBLE_EQ(record->segment_duration, e.duration) << e.id;
        ++record;
    }
    EXPECT_EQ(list.front().period_start, 10);
    EXPECT_EQ(list.front().period_duration, 60);
    EXPECT_EQ(list.front().period_id, "p1");
    // The highest bandwidth of each AdaptationSet is summed within a Period, and the largest
    // Period counts. In p1 that is 600 from A to D plus 128 from E; B, C and D add nothing.
    EXPECT_EQ(handler.get_max_audio_video_bitrate(), 728u) << "600 + 128 beats 500";
    std::list<std::uint32_t> bitrates;
    handler.get_list_of_audio_video_bitrates(bitrates);
    EXPECT_EQ(bitrates, (std::list<std::uint32_t>{600, 100, 50, 60, 128, 500}));
    EXPECT_DOUBLE_EQ(handler.getMaxSegmentDuration(), 4.0);
    EXPECT_DOUBLE_EQ(handler.getMinSegmentduration(), 2.0);
    // A URL without a port is entered with 80. The host of an initialization URL counts as well,
    // even where the media come from another one, as with init.example:81 in p2.
    EXPECT_EQ(handler.origins(), (std::set<std::string>{"origin.example:80", "other.example:80", "init.example:81"}));
}

// The counterpart of B above: here the duration is stated below the timescale, so the inherited
// 1000 applies and 2000 / 1000 gives 2.0 s. Dropping a timescale that comes without a duration
// would give 2000 s.
TEST_F(mpd_handler_test, a_timescale_without_a_duration_still_counts_for_the_levels_below)
{
    ASSERT_TRUE(parse(mpd_text(R"(<Period><AdaptationSet>
        <SegmentTemplate media="s-$Number$.m4s" timescale="1000"/>
        <Representation id="A"><SegmentTemplate duration="2000"/></Representation>
      </AdaptationSet></Period>)")));
    EXPECT_DOUBLE_EQ(handler.url_info_list().front().segment_duration, 2.0);
}

TEST_F(mpd_handler_test, finds_segment_numbers_and_skips_records_that_do_not_read_as_one)
{
    ASSERT_TRUE(parse(mpd_text(R"(<Period duration="PT100S"><AdaptationSet>
        <Representation id="x"><SegmentTemplate media="a/$Number$.m4s" duration="2"/></Representation>
        <Representation id="y"><SegmentTemplate media="a/seg$Number$.m4s" duration="2"/></Representation>
        <Representation id="z"><SegmentTemplate media="a/$Number%05d$.m4s" duration="2"/></Representation>
      </AdaptationSet></Period>)")));
    // Reduces each record to its id and number, so that a whole result can be compared at once,
    // order included, and a failure prints both.
    const auto numbers = [&](const std::string& uri) {
        std::vector<std::pair<std::string, std::uint32_t>> found;
        for (const url_info& info : handler.findSegmentNumber(uri))
            found.emplace_back(info.representation_id, info.segment_number);
        return found;
    };
    using found = std::vector<std::pair<std::string, std::uint32_t>>;
    // Surrounding white space is stripped before the comparison. Record z, whose number has a
    // width format, appears in none of the results.
    EXPECT_EQ(numbers(" http://origin.example/live/a/42.m4s\n"), (found{{"x", 42}}));
    // "seg17" does not read as a number for the first record; the second still gets its turn.
    EXPECT_EQ(numbers("http://origin.example/live/a/seg17.m4s"), (found{{"y", 17}}));
    EXPECT_EQ(numbers("http://origin.example/live/a/.m4s"), found{}) << "an empty number is no segment 0";
    EXPECT_EQ(numbers("http://origin.example/live/a/+5.m4s"), (found{{"x", 5}}));

    std::uint32_t number = 0;
    // Gives a single number through its second argument instead of a list; here it is y's 17,
    // although x stands first and its prefix also fits the URL.
    EXPECT_TRUE(handler.findValidSegmentNumber("http://origin.example/live/a/seg17.m4s", number));
    EXPECT_EQ(number, 17u);
    // The last number is the start number plus the whole segments in the period, less one. For 10
    // s of 4 s segments from 5 that is 5 + 2 - 1 = 6, the half segment not counted. A period of 0
    // or a negative segment duration gives 0, and a result beyond 32 bits is held at 4294967295.
    EXPECT_EQ(mpd_handler::getSegmentLastNumber(3600, 2.0, 1), 1800u);
    EXPECT_EQ(mpd_handler::getSegmentLastNumber(10, 4.0, 5), 6u);
    EXPECT_EQ(mpd_handler::getSegmentLastNumber(0, 4.0, 5), 0u);
    EXPECT_EQ(mpd_handler::getSegmentLastNumber(1000000000000000, 1.0, 1), 4294967295u);
    EXPECT_EQ(mpd_handler::getSegmentLastNumber(3600, -2.0, 1), 0u);
}

// Each number that the gateway times or counts by, at its bound, just past it and far past it: one past is taken as
// absent with a line that names it, never cut to its low bits nor left to overflow.
TEST_F(mpd_handler_test, holds_each_timed_or_counted_value_to_its_range)
{
    struct scenario
    {
        const char* name; ///< as the log line names it
        std::string attributes;
        std::string period; ///< the Period's own attributes
        std::string segment_template;
        std::string base_url; ///< the Representation's BaseURL attributes
        double read;          ///< what the handler gives; absent gives the default
    };
    // Each template gets a media pattern, so that the Representation yields the one record the
    // loop asserts and a case differs only in the attributes under test.
    const auto template_of = [](const std::string& attributes) { return "media=\"s-$Number$.m4s\" " + attributes; };
    // Plays two parts in the table: it is the largest segment duration and availabilityTimeOffset
    // taken, and also what duration 86400 gives when a refused timescale falls back to 1.
    const auto day = static_cast<double>(86400);
    // A year counts as 365 days, so P1Y equals 31536000 s and P36500D equals 3153600000 s. Values
    // such as 4294967296 are 2^32 and would become 0 if cut to 32 bits, while 18446744073709551617
    // is 2^64 + 1 and would wrap to 1. Duration and timescale are checked apart and then as a
    // quotient: 86400001 / 1000 passes both single checks but gives 86400.001 s, so the line names
    // "segment duration". Absent values read as 0, except startNumber and timescale, which become
    // 1.
    const std::vector<scenario> scenarios = {
        {"minimumUpdatePeriod", "minimumUpdatePeriod=\"PT31536000S\"", "", "", "", 31536000},
        {"minimumUpdatePeriod", "minimumUpdatePeriod=\"P365DT1S\"", "", "", "", 0},
        {"minimumUpdatePeriod", "minimumUpdatePeriod=\"P99999999999Y\"", "", "", "", 0},
        {"timeShiftBufferDepth", "timeShiftBufferDepth=\"P1Y\"", "", "", "", 31536000},
        {"timeShiftBufferDepth", "timeShiftBufferDepth=\"P1YT1S\"", "", "", "", 0},
        {"timeShiftBufferDepth", "timeShiftBufferDepth=\"P4294967296Y\"", "", "", "", 0},
        {"availabilityStartTime", "availabilityStartTime=\"9999-12-31T23:59:59Z\"", "", "", "", 253402300799},
        {"availabilityStartTime", "availabilityStartTime=\"10000-01-01T00:00:00Z\"", "", "", "", 0},
        {"availabilityStartTime", "availabilityStartTime=\"99999999999-01-01T00:00:00Z\"", "", "", "", 0},
        {"availabilityStartTime", "availabilityStartTime=\"2023-13-01T00:00:00Z\"", "", "", "", 0},
        {"start", "", "start=\"PT3153600000S\"", "", "", 3153600000},
        {"start", "", "start=\"PT3153600001S\"", "", "", 0},
        {"start", "", "start=\"P9999999999999Y\"", "", "", 0},
        {"start", "", "start=\"-PT5S\"", "", "", 0},
        {"duration", "", "duration=\"P36500D\"", "", "", 3153600000},
        {"duration", "", "duration=\"P36500DT1S\"", "", "", 0},
        {"startNumber", "", "", "startNumber=\"4294967295\"", "", 4294967295},
        {"startNumber", "", "", "startNumber=\"4294967296\"", "", 1},
        {"startNumber", "", "", "startNumber=\"18446744073709551617\"", "", 1},
        {"startNumber", "", "", "startNumber=\"-1\"", "", 1},
        {"timescale", "", "", "duration=\"4294967295\" timescale=\"4294967295\"", "", 1.0},
        {"timescale", "", "", "duration=\"86400\" timescale=\"4294967296\"", "", day},
        {"timescale", "", "", "duration=\"86400\" timescale=\"0\"", "", day},
        {"duration", "", "", "duration=\"86400000\" timescale=\"1000\"", "", day},
        {"segment duration", "", "", "duration=\"86400001\" timescale=\"1000\"", "", 0},
        {"duration", "", "", "duration=\"4294967296\" timescale=\"1000\"", "", 0},
        {"duration", "", "", "duration=\"99999999999999999999999\"", "", 0},
        {"availabilityTimeOffset", "", "", "", "availabilityTimeOffset=\"86400\"", day},
        {"availabilityTimeOffset", "", "", "", "availabilityTimeOffset=\"86400.5\"", 0},
        {"availabilityTimeOffset", "", "", "", "availabilityTimeOffset=\"1e300\"", 0},
        {"availabilityTimeOffset", "", "", "", "availabilityTimeOffset=\"INF\"", 0},
        {"availabilityTimeOffset", "", "", "", "availabilityTimeOffset=\"-1\"", 0},
        {"bandwidth", "", "", "", "", 4294967295},
        {"bandwidth", "", "", "", "", 0},
    };
    int index = 0;
    for (const scenario& s : scenarios) {
        // The bandwidth cases differ in the Representation's own attribute.
        const std::string bandwidth =
            std::string(s.name) == "bandwidth" ? (s.read != 0 ? "4294967295" : "4294967296") : "1000";
        const std::string body = "<Period id=\"p\" " + s.period +
                                 "><AdaptationSet><Representation id=\"v\" bandwidth=\"" + bandwidth + "\"><BaseURL " +
                                 s.base_url + ">http://cdn/</BaseURL><SegmentTemplate " +
                                 template_of(s.segment_template) + "/></Representation></AdaptationSet></Period>";
        // Opened anew for each scenario and before the parse, so that the counts below cover this
        // document alone. The new handler likewise keeps an earlier scenario's depth or start time
        // out of the result.
        const capturing_log errors(log_tag::ozu_bcdgw, csw::logging::level::error);
        mpd_handler fresh;
        ASSERT_TRUE(fresh.parse_mpd(write("range" + std::to_string(++index) + ".mpd", mpd_text(body, s.attributes)),
                                    "http://origin.example/live/", {}, ""))
            << s.attributes << s.period << s.segment_template << s.base_url;
        ASSERT_EQ(fresh.url_info_list().size(), 1U);
        const url_info& info = fresh.url_info_list().front();
        const std::string name = s.name;
        // Maps the logged name to the getter that shows its effect. "duration" occurs both on a
        // Period and on a SegmentTemplate, so a non-empty period string decides which is meant.
        // Timescale, template duration and "segment duration" fall through to segment_duration,
        // the value they all feed into.
        const double read = name == "minimumUpdatePeriod"    ? static_cast<double>(fresh.minimum_update_period())
                            : name == "timeShiftBufferDepth" ? static_cast<double>(fresh.tsb_depth())
                            : name == "availabilityStartTime"
                                ? static_cast<double>(fresh.parsed_availability_start_time().seconds)
                            : name == "start"                         ? static_cast<double>(info.period_start)
                            : name == "duration" && !s.period.empty() ? static_cast<double>(info.period_duration)
                            : name == "startNumber"                   ? static_cast<double>(info.start_number)
                            : name == "availabilityTimeOffset"        ? info.availability_time_offset
                            : name == "bandwidth" ? static_cast<double>(fresh.get_max_audio_video_bitrate())
                                                  : info.segment_duration;
        const std::string label = s.attributes + s.period + s.segment_template + s.base_url + " " + bandwidth;
        EXPECT_DOUBLE_EQ(read, s.read) << label;
        // A value at its bound is taken without a word; one past it is named once.
        const bool refused = errors.count(s.name) > 0;
        // A non-zero reading means the value was taken, except where the fallback itself is not
        // zero. A refused timescale still reads 86400 and a refused startNumber reads 1, so those
        // two are sorted out by name. A new row whose default is not zero needs its own exception
        // here.
        const bool at_bound =
            s.read != 0 && !(name == "timescale" && s.read == day) && !(name == "startNumber" && s.read == 1);
        EXPECT_EQ(refused, !at_bound) << label;
        EXPECT_LE(errors.count(s.name), 2U) << label;
        // A refused depth behaves like a missing attribute: UINT32_MAX here, although tsb_depth()
        // reads 0. Both are checked because the two getters report absence differently.
        if (name == "timeShiftBufferDepth") {
            EXPECT_EQ(fresh.get_tsb_duration(), at_bound ? 31536000U : UINT32_MAX) << label;
        }
    }
}

TEST_F(mpd_handler_test, an_mpd_of_many_values_out_of_range_gives_a_bounded_number_of_lines)
{
    // Each Period holds four values that cannot be taken: a start of 200 years, an unreadable
    // duration, a bandwidth of 2^32 and a timescale of 0. That makes 4000 refusals in one
    // document.
    std::string body;
    for (int period = 0; period < 1000; ++period)
        body += "<Period id=\"p" + std::to_string(period) +
                "\" start=\"P200Y\" duration=\"nonsense\"><AdaptationSet><Representation id=\"v\" "
                "bandwidth=\"4294967296\"><SegmentTemplate "
                "media=\"$Number$.m4s\" timescale=\"0\" duration=\"4\"/></Representation></AdaptationSet></Period>";
    const capturing_log errors(log_tag::ozu_bcdgw, csw::logging::level::error);
    ASSERT_TRUE(parse(mpd_text(body)));
    // The limit covers the three kinds of message together, not 16 of each. After it a single
    // closing line stands for all the remaining refusals, so the log does not grow with the number
    // of Periods.
    EXPECT_EQ(errors.count("lies outside its range") + errors.count("is no whole number") +
                  errors.count("cannot be read"),
              16U);
    EXPECT_EQ(errors.count("Invalid string"), 0U);
    EXPECT_EQ(errors.count("More values of this MPD lie outside their ranges"), 1U);
    EXPECT_LT(errors.messages().size(), 40U);
}

// A parse either replaces everything or changes nothing, and the depth history follows successful
// parses only.
TEST_F(mpd_handler_test, a_failed_parse_keeps_the_previous_document)
{
    ASSERT_TRUE(parse(mpd_text(levels, "timeShiftBufferDepth=\"PT1M\"")));
    const std::size_t records = handler.url_info_list().size();
    // Four ways to fail: no file, an empty file, text that is not XML, and well-formed XML whose
    // root is not MPD. None of them may clear the records or the depth of 60 s.
    EXPECT_FALSE(handler.parse_mpd(storage.path("missing.mpd"), "", {}, ""));
    EXPECT_FALSE(parse(""));
    EXPECT_FALSE(parse("not xml at all"));
    EXPECT_FALSE(parse("<?xml version=\"1.0\"?><Manifest/>"));
    EXPECT_EQ(handler.url_info_list().size(), records);
    EXPECT_EQ(handler.tsb_depth(), 60);

    ASSERT_TRUE(parse(mpd_text(levels, "timeShiftBufferDepth=\"PT30S\"")));
    EXPECT_EQ(handler.url_info_list().size(), records) << "one set of records, the second parse's";
    // The previous depth is that of the last document accepted. Had one of the failed parses
    // counted, the 60 from PT1M would no longer be here.
    EXPECT_EQ(handler.previous_tsb_depth(), 60);
    EXPECT_EQ(handler.tsb_depth(), 30);
}

// Separates two cases: a document type that declares an entity is refused outright, while one that
// merely names an external subset is accepted and dropped from the saved text.
TEST_F(mpd_handler_test, refuses_an_mpd_that_declares_an_entity_and_serves_none_with_a_document_type)
{
    ASSERT_TRUE(parse(mpd_text(levels)));
    // The entity points to a file that exists, so loading it would put a recognisable word into
    // the base URL. With a missing file the check below would pass even if the handler tried to
    // read it.
    const std::string secret = write("secret.txt", "SECRET");
    const std::string declaring = "<?xml version=\"1.0\"?>\n<!DOCTYPE MPD [<!ENTITY leak SYSTEM \"file://" + secret +
                                  "\">]>\n<MPD xmlns=\"" + mpd_namespace +
                                  "\"><BaseURL>http://a/&leak;</BaseURL></MPD>";
    EXPECT_FALSE(parse(declaring));
    EXPECT_EQ(handler.mpd_base_url().find("SECRET"), std::string::npos);
    EXPECT_EQ(saved().find("leak"), std::string::npos) << "the previous document stays";

    // The DOCTYPE has to stand between the XML declaration and the root element, so the
    // declaration is written here and cut from the text that mpd_text returns.
    const std::string external = "<?xml version=\"1.0\"?>\n<!DOCTYPE MPD SYSTEM \"file://" + secret + "\">\n" +
                                 mpd_text("<BaseURL>http://a/</BaseURL>").substr(22);
    ASSERT_TRUE(parse(external));
    EXPECT_EQ(handler.mpd_base_url(), "http://a/");
    EXPECT_EQ(saved().find("DOCTYPE"), std::string::npos);
    // With an external subset named, XML does not treat an undeclared entity as a well-formedness
    // error, because the subset could hold its declaration. The refusal therefore cannot be left
    // to the well-formedness check alone.
    EXPECT_FALSE(parse(edited_mpd(external, "http://a/", "http://a/&leak;"))) << "an entity the subset might declare";
}

TEST_F(mpd_handler_test, reads_an_mpd_at_the_bounds_quickly_and_refuses_one_past_them)
{
    // Elements of as many attributes as one may have, up to the size of the largest document.
    std::string element = "<EssentialProperty";
    for (std::size_t i = 0; i < xml::bounds::attributes_of_one_element; ++i)
        element += " a" + std::to_string(i) + "=\"x\"";
    element += "/>";
    std::string body = "<Period>";
    // What is left for the elements once the surrounding text of an otherwise empty document is
    // taken off.
    const std::size_t room = xml::bounds::size - mpd_text("<Period></Period>").size();
    // Adds elements until the next one would pass the byte limit or reach the attribute limit,
    // whichever comes first. The second comparison is strict, which leaves space for the type
    // attribute that mpd_text puts on the root.
    for (std::size_t count = 0; (count + 1) * element.size() <= room &&
                                (count + 1) * xml::bounds::attributes_of_one_element < xml::bounds::attributes;
         ++count)
        body += element;
    // Both time limits include writing the file, since parse() does that too. The steady clock
    // keeps a change of the system time out of the measurement.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(parse(mpd_text(body + "</Period>")));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    // The root of 100,000 attributes that once held the gateway for minutes.
    std::string attributes;
    for (int i = 0; i < 100000; ++i)
        attributes += " a" + std::to_string(i) + "=\"x\"";
    const auto refused = std::chrono::steady_clock::now();
    EXPECT_FALSE(parse(mpd_text("", attributes)));
    EXPECT_LT(std::chrono::steady_clock::now() - refused, std::chrono::seconds(5));
    // The blanks alone fill the size limit, so the surrounding MPD element takes the document past
    // it.
    EXPECT_FALSE(parse(mpd_text(std::string(xml::bounds::size, ' '))));
}

// The file begins with an MPD that parses elsewhere, so its size is the only reason left to refuse
// it. parse_mpd is called directly because parse() would write a file of its own.
TEST_F(mpd_handler_test, refuses_an_mpd_file_past_the_bound_on_a_document_unread)
{
    capturing_log log(log_tag::ozu_bcdgw);
    const std::string path = write("huge.mpd", mpd_text(levels));
    // Sparse, so that only an attempt to read it would cost its size.
    ASSERT_EQ(file::truncate_file(path, std::int64_t{1} << 36), 0);
    EXPECT_FALSE(handler.parse_mpd(path, "http://origin.example/live/", {}, ""));
    EXPECT_TRUE(log.contains(path + " refused: larger than 4194304 bytes"));
}

TEST_F(mpd_handler_test, rewrites_absolute_urls_under_the_local_service_and_adds_the_time_source)
{
    params.setEnableDASHUTCTiming(true);
    ASSERT_TRUE(parse(mpd_text(R"(<ProgramInformation/><BaseURL>
        http://cdn.example/live/</BaseURL><BaseURL>relative/</BaseURL><BaseURL>https://secure.example/</BaseURL>
      <Period><AdaptationSet><SegmentTemplate media="http://cdn.example/v/$Number$.m4s" initialization="init.mp4"/>
        <Representation id="A"><BaseURL>http://deep.example/</BaseURL></Representation>
      </AdaptationSet></Period>)")));
    // A value the handler does not assign in these tests, so an untouched state can be told from a
    // written one. The tests expect 1 when a time source is added to an MPD without one, 2 when
    // the MPD has its own, 0 when the parameter is off, and still 9 in the upper-case namespace.
    std::uint32_t state = 9;
    ASSERT_TRUE(handler.update_mpd_uris("4009", "7", state, 0, "127.0.0.1"));
    EXPECT_EQ(state, 1u);
    const std::string text = saved();
    // The origin's host becomes the first part of the path after service_7, so the local URL still
    // tells where the content comes from. The line break in front of the URL in the MPD is gone as
    // well.
    EXPECT_NE(text.find("<BaseURL>http://127.0.0.1:4009/service_7/cdn.example/live/</BaseURL>"), std::string::npos)
        << text;
    EXPECT_NE(text.find("<BaseURL>relative/</BaseURL>"), std::string::npos) << text;
    EXPECT_NE(text.find("<BaseURL/>"), std::string::npos) << "https is emptied: " << text;
    EXPECT_NE(text.find("media=\"http://127.0.0.1:4009/service_7/cdn.example/v/$Number$.m4s\""), std::string::npos);
    EXPECT_NE(text.find("initialization=\"init.mp4\""), std::string::npos);
    EXPECT_NE(text.find("<BaseURL>http://deep.example/</BaseURL>"), std::string::npos) << "only the MPD level";
    // The path is built with map_path rather than written out, so the expectation follows whatever
    // directory the mount maps to.
    const std::string timing = "<UTCTiming schemeIdUri=\"urn:mpeg:dash:utc:http-xsdate:2014\" "
                               "value=\"http://127.0.0.1:4009/service_7" +
                               file::map_path("DashRoot/", file::MOUNT_RAM) + "httpxsdate\"/>";
    const std::size_t at = text.find(timing);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_GT(at, text.find("</Period>")) << "the last Period is the anchor";
}

TEST_F(mpd_handler_test, places_the_time_source_by_the_mpds_own_and_only_in_the_lower_case_namespace)
{
    ASSERT_TRUE(parse(mpd_text("<UTCTiming schemeIdUri=\"x\"/><Period/>")));
    std::uint32_t state = 9;
    ASSERT_TRUE(handler.update_mpd_uris("4009", "7", state, 0, "h"));
    EXPECT_EQ(state, 2u);
    const std::string text = saved();
    // With a UTCTiming already present, the new one goes directly after it and not behind the last
    // Period, which keeps the MPD's own source first.
    EXPECT_LT(text.find("schemeIdUri=\"x\""), text.find("http-xsdate"));
    EXPECT_LT(text.find("http-xsdate"), text.find("<Period"));

    params.setEnableDASHUTCTiming(false);
    // A new document is needed here, since the one before already holds the element just added and
    // would not show whether the switch has an effect.
    ASSERT_TRUE(parse(mpd_text("<Period/>")));
    state = 9;
    ASSERT_TRUE(handler.update_mpd_uris("4009", "7", state, 0, "h"));
    EXPECT_EQ(state, 0u);

    params.setEnableDASHUTCTiming(true);
    ASSERT_TRUE(parse(mpd_text("<BaseURL>http://a/</BaseURL>", "", "urn:mpeg:DASH:schema:MPD:2011")));
    state = 9;
    // The fourth argument is 1 here, and the http BaseURL, which would otherwise become local, is
    // left alone. The namespace on its own accounts for the missing UTCTiming and the untouched
    // state.
    ASSERT_TRUE(handler.update_mpd_uris("4009", "7", state, 1, "h"));
    EXPECT_EQ(state, 9u);
    EXPECT_EQ(saved().find("UTCTiming"), std::string::npos);
    EXPECT_NE(saved().find("<BaseURL>http://a/</BaseURL>"), std::string::npos) << "the skip flag keeps URLs";
}

TEST_F(mpd_handler_test, gives_broadcast_representations_a_local_base_url_and_keeps_unicast_ones_at_their_origin)
{
    ASSERT_TRUE(parse(mpd_text(R"(<BaseURL>http://bc.example/live/</BaseURL><Period><AdaptationSet>
        <SegmentTemplate media="$RepresentationID$/$Number$.m4s" initialization="$RepresentationID$/init.mp4"
                         duration="2"/>
        <Representation id="video"/>
        <Representation id="audio"><BaseURL>http://uc.example/a/</BaseURL></Representation>
      </AdaptationSet></Period>)"),
                      {{"http://bc.example/live/video"}, {"uc.example/a/"}}, "http://127.0.0.1:4009/service_7/"));
    const std::string text = saved();
    EXPECT_NE(text.find("<BaseURL>http://127.0.0.1:4009/service_7/bc.example/live/</BaseURL>"), std::string::npos)
        << text;
    // The initialization path is made absolute with the local base, but $RepresentationID$ stays
    // in it for the player to fill in.
    EXPECT_NE(
        text.find("initialization=\"http://127.0.0.1:4009/service_7/bc.example/live/$RepresentationID$/init.mp4\""),
        std::string::npos)
        << text;
    // The closing tag follows the BaseURL directly, which shows that nothing was added inside the
    // audio Representation.
    EXPECT_NE(text.find("<BaseURL>http://uc.example/a/</BaseURL></Representation>"), std::string::npos) << text;
    const auto& groups = handler.base_url_availability_groups();
    ASSERT_EQ(groups.size(), 2u);
    // Groups keep their number and order. The first pattern is rewritten by the rule used for
    // BaseURLs, with the host moved into the path, and the second comes back as it was given.
    EXPECT_EQ(groups.front(), (std::list<std::string>{"http://127.0.0.1:4009/service_7/bc.example/live/video"}));
    EXPECT_EQ(groups.back(), (std::list<std::string>{"uc.example/a/"}));

    // An update that does not parse leaves the groups with the document they came from.
    const auto kept = groups;
    EXPECT_FALSE(parse("not xml at all", {{"http://other.example/"}, {"uc.example/b/"}}, "http://127.0.0.1:1/x/"));
    EXPECT_EQ(handler.base_url_availability_groups(), kept);
}

// The pattern "/live/video" fits the Representation under both BaseURLs. The first match has to
// settle the initialization URL; a second pass would take the URL that is already local and prefix
// it again, giving service_7/127.0.0.1.
TEST_F(mpd_handler_test, a_representation_matched_twice_gets_its_local_initialization_url_once)
{
    ASSERT_TRUE(parse(mpd_text(R"(<BaseURL>http://bc.example/live/</BaseURL><BaseURL>http://bc2.example/live/</BaseURL>
      <Period><AdaptationSet>
        <SegmentTemplate media="$RepresentationID$/$Number$.m4s" initialization="$RepresentationID$/init.mp4"/>
        <Representation id="video"/>
      </AdaptationSet></Period>)"),
                      {{"/live/video"}}, "http://127.0.0.1:4009/service_7/"));
    const std::string text = saved();
    EXPECT_NE(
        text.find("initialization=\"http://127.0.0.1:4009/service_7/bc.example/live/$RepresentationID$/init.mp4\""),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find("service_7/127.0.0.1"), std::string::npos) << text;
    // The first SegmentTemplate after the Representation's start is also the last in the document,
    // so exactly one was added. With none added, find() would give npos while rfind() would still
    // find the set's own.
    EXPECT_EQ(text.find("<SegmentTemplate", text.find("<Representation")), text.rfind("<SegmentTemplate")) << text;
}

TEST_F(mpd_handler_test, writes_aside_and_keeps_the_old_file_when_it_cannot)
{
    // Without a document the save fails before a file appears under the name, which the failing
    // size() call confirms.
    EXPECT_FALSE(handler.write_mpd_to_file(storage.path("never.mpd")));
    std::uint64_t bytes = 0;
    EXPECT_NE(file::size(storage.path("never.mpd"), &bytes), 0);

    ASSERT_TRUE(parse(mpd_text("<Period/>")));
    const std::string text = saved();
    // rfind with position 0 tests whether the text starts with this prefix.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\n<MPD", 0), 0u) << text;
    EXPECT_FALSE(handler.write_mpd_to_file(storage.path("no/such/dir/x.mpd")));
    // The text is written to a neighbour with the suffix ".tmp" first. After a successful save
    // that file must be gone.
    EXPECT_FALSE(file::size(storage.path("saved.mpd.tmp"), &bytes) == 0);

    // Where the new text cannot be written beside it, the players go on reading the old file.
    const std::string old = write("old.mpd", "<MPD/>");
    // A directory under the temporary name cannot be opened for writing, and the file put into it
    // keeps it from being removed as an empty directory. The write therefore fails before the old
    // file is touched.
    ASSERT_TRUE(file::create_directory(old + ".tmp"));
    write("old.mpd.tmp/in_the_way", "x");
    EXPECT_FALSE(handler.write_mpd_to_file(old));
    std::string kept;
    EXPECT_EQ(file::read_whole_file(old, kept, UINT64_MAX), 0);
    EXPECT_EQ(kept, "<MPD/>");
}

TEST_F(mpd_handler_test, builds_local_urls_from_plain_http_urls_only)
{
    std::uint32_t state = 0;
    ASSERT_TRUE(parse(mpd_text("<Period/>")));
    ASSERT_TRUE(handler.update_mpd_uris("4009", "7", state, 1, "127.0.0.1"));
    std::string url;
    EXPECT_TRUE(handler.build_local_url("4009", "7", "/x", url));
    // The path is appended unchanged after "service_7/", so one that begins with a slash gives two
    // in a row.
    EXPECT_EQ(url, "http://127.0.0.1:4009/service_7//x");

    // Preset so that the null case can show the buffer was not written. For a URL that is not
    // plain http the call still succeeds but leaves an empty string, and white space around an
    // http URL is ignored.
    char buffer[64] = "unchanged";
    EXPECT_FALSE(handler.update_base_url(nullptr, "4009", "7", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "unchanged");
    struct scenario
    {
        const char* base;
        const char* local;
    };
    for (const scenario& s : {scenario{"http://cdn/a/", "http://127.0.0.1:4009/service_7/cdn/a/"},
                              scenario{"\n http://cdn/a/ ", "http://127.0.0.1:4009/service_7/cdn/a/"},
                              scenario{"https://cdn/a/", ""}, scenario{"x http://cdn/a/", ""}}) {
        EXPECT_TRUE(handler.update_base_url(s.base, "4009", "7", buffer, sizeof buffer)) << s.base;
        EXPECT_STREQ(buffer, s.local) << s.base;
    }
    EXPECT_FALSE(handler.update_base_url("http://a-rather-long-host.example/", "4009", "7", buffer, 20))
        << "never beyond the buffer";

    std::string changed = "unchanged";
    EXPECT_FALSE(handler.change_base_url("https://cdn/a/", changed));
    EXPECT_FALSE(handler.change_base_url("see http://cdn/a/", changed));
    EXPECT_EQ(changed, "unchanged");

    // Only the first occurrence of a placeholder is filled in. A bandwidth of 0 or an empty id
    // leaves its placeholder standing, so a template can be completed in steps, and $Number$ stays
    // as well.
    EXPECT_EQ(handler.construct_url_mediatemplate("$RepresentationID$-$RepresentationID$-$Bandwidth$-$Number$", 0, "v"),
              "v-$RepresentationID$-$Bandwidth$-$Number$");
    EXPECT_EQ(handler.construct_url_mediatemplate("$RepresentationID$-$Bandwidth$", 800, ""), "$RepresentationID$-800");
}

// Runs the same fixture in a zone three hours behind UTC, so arithmetic that went through local
// time would be off by 10800 s. TZ belongs to the whole process, so the destructor has to put it
// back for the tests that follow.
class mpd_time_test : public mpd_handler_test
{
protected:
    // The arithmetic must not depend on the device's zone.
    mpd_time_test()
    {
        // The value is copied into a string before setenv, which may overwrite or release the
        // memory that getenv returned.
        const char* const zone = std::getenv("TZ");
        _zone = zone ? std::optional<std::string>(zone) : std::nullopt;
        setenv("TZ", "America/Sao_Paulo", 1);
        tzset();
    }
    ~mpd_time_test() override
    {
        // An unset TZ and an empty one mean different things, so the optional remembers which it
        // was. tzset then makes the C library take up the restored zone.
        if (_zone)
            setenv("TZ", _zone->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // Reads the attribute from the document, which is what would be saved, and not the handler's
    // parsed time. The tests compare both to see that they move together.
    std::string start_time()
    {
        std::string text;
        EXPECT_TRUE(handler.get_attribute(root(), "availabilityStartTime", text));
        return text;
    }

private:
    std::optional<std::string> _zone;
};

TEST_F(mpd_time_test, reads_the_start_time_as_utc_with_its_zone)
{
    // 00:13:20 at +02:00 is 22:13:20 UTC on the day before, second 1700000000, and the fraction
    // .25 becomes 250000000 ns.
    ASSERT_TRUE(parse(mpd_text("<Period/>", "availabilityStartTime=\"2023-11-15T00:13:20.25+02:00\"")));
    EXPECT_EQ(handler.parsed_availability_start_time().seconds, 1700000000);
    EXPECT_EQ(handler.parsed_availability_start_time().nanoseconds, 250000000);
    ASSERT_TRUE(parse(mpd_text("<Period/>", "availabilityStartTime=\"2023-11-14T22:13:20\"")));
    EXPECT_EQ(handler.parsed_availability_start_time().seconds, 1700000000) << "no designator is UTC";
    // A document without the attribute resets the time to 0, so the previous document's start does
    // not linger.
    ASSERT_TRUE(parse(mpd_text("<Period/>")));
    EXPECT_EQ(handler.parsed_availability_start_time().seconds, 0);
}

// Each delay, in milliseconds, counts from the start as it was parsed and not from the attribute
// as last rewritten, so repeated calls do not add up. From 23:59:59.25 on 29 February, 2000 gives
// 00:00:01.25 and 2500 then gives 00:00:01.75 on 1 March.
TEST_F(mpd_time_test, the_delay_is_added_to_the_parsed_start_each_time)
{
    ASSERT_TRUE(parse(mpd_text("<Period/>", "availabilityStartTime=\"2024-02-29T23:59:59.25Z\"")));
    handler.update_availability_time_by_delay(2000);
    EXPECT_EQ(start_time(), "2024-03-01T00:00:01.25Z");
    handler.update_availability_time_by_delay(2500);
    EXPECT_EQ(start_time(), "2024-03-01T00:00:01.75Z") << "not 2000 + 2500";
    EXPECT_EQ(handler.availability_start_time().seconds, 1709251201);

    // The same instant, in the zone that the MPD wrote, or without one.
    ASSERT_TRUE(parse(mpd_text("<Period/>", "availabilityStartTime=\"2023-12-31T23:59:59-01:00\"")));
    // The text keeps its -01:00, so midnight there is 01:00:00 UTC, second 1704070800. In the next
    // case .5 s plus 500 ms is a whole second, which is written without a fraction and still
    // without a zone.
    handler.update_availability_time_by_delay(1000);
    EXPECT_EQ(start_time(), "2024-01-01T00:00:00-01:00");
    EXPECT_EQ(handler.availability_start_time().seconds, 1704070800);
    ASSERT_TRUE(parse(mpd_text("<Period/>", "availabilityStartTime=\"2024-02-29T23:59:59.5\"")));
    handler.update_availability_time_by_delay(500);
    EXPECT_EQ(start_time(), "2024-03-01T00:00:00");
}

TEST_F(mpd_time_test, sets_a_computed_start_time_in_utc)
{
    ASSERT_TRUE(parse(mpd_text(R"(<Period><AdaptationSet><Representation id="a">
        <SegmentTemplate media="$Number$" duration="4"/></Representation></AdaptationSet></Period>)",
                               "availabilityStartTime=\"2020-01-01T00:00:00+05:00\"")));
    params.setAvailTimeAdjustmentEnable(true);
    // The second argument is in microseconds: 250000 gives .25 s and 250000000 ns. The computed
    // time is written in UTC with a Z, whatever offset the MPD had.
    handler.update_availability_time(1709251199, 250000, 0);
    EXPECT_EQ(start_time(), "2024-02-29T23:59:59.25Z");
    EXPECT_EQ(handler.availability_start_time().seconds, 1709251199);
    EXPECT_EQ(handler.availability_start_time().nanoseconds, 250000000);
    params.setAvailTimeAdjustmentEnable(false);
    handler.update_availability_time(1709251199, 0, 0);
    // With the adjustment switched off, the largest segment duration of 4 s is added: 23:59:59
    // becomes 00:00:03 on the next day.
    EXPECT_EQ(start_time(), "2024-03-01T00:00:03Z") << "plus the largest segment duration";

    ASSERT_TRUE(parse(mpd_text("<Period/>")));
    handler.update_availability_time(1709251199, 0, 0);
    // The attribute is rewritten only where the MPD has one and never added.
    EXPECT_EQ(xmlHasProp(root(), BAD_CAST "availabilityStartTime"), nullptr);
}

TEST_F(mpd_handler_test, rewrites_depth_and_update_period_only_where_present)
{
    ASSERT_TRUE(parse(mpd_text("<Period/>", "timeShiftBufferDepth=\"PT60S\" minimumUpdatePeriod=\"PT2S\"")));
    EXPECT_TRUE(handler.is_tsb_present());
    EXPECT_EQ(handler.get_tsb_duration(), 60u);
    handler.update_mpd_tsb_duration(300);
    // An update period of 0 is written as "P0Y", while other values take the form PT300S.
    handler.update_minimum_update_period(0);
    std::string text;
    EXPECT_TRUE(handler.get_attribute(root(), "timeShiftBufferDepth", text));
    EXPECT_EQ(text, "PT300S");
    EXPECT_TRUE(handler.get_attribute(root(), "minimumUpdatePeriod", text));
    EXPECT_EQ(text, "P0Y");
    // Rewriting the depth moves the old value into previous_tsb_depth(), just as a new parse does.
    EXPECT_EQ(handler.previous_tsb_depth(), 60);
    EXPECT_EQ(handler.tsb_depth(), 300);

    // A depth of zero counts as present, yet it is not replaced by 300. Absence is a separate
    // state, reported by get_tsb_duration() as 4294967295.
    ASSERT_TRUE(parse(mpd_text("<Period/>", "timeShiftBufferDepth=\"PT0S\"")));
    EXPECT_TRUE(handler.is_tsb_present());
    handler.update_mpd_tsb_duration(300);
    handler.update_minimum_update_period(5);
    EXPECT_TRUE(handler.get_attribute(root(), "timeShiftBufferDepth", text));
    EXPECT_EQ(text, "PT0S");
    EXPECT_FALSE(handler.get_attribute(root(), "minimumUpdatePeriod", text));
    ASSERT_TRUE(parse(mpd_text("<Period/>")));
    EXPECT_EQ(handler.get_tsb_duration(), 4294967295u);
}

TEST_F(mpd_handler_test, answers_its_queries_without_a_document)
{
    EXPECT_EQ(handler.get_schema_type(), mpd_handler::schema_other);
    // Without a document the maximum bitrate is the largest 32-bit value and not 0, which is what
    // a parsed MPD with a refused bandwidth gives.
    EXPECT_EQ(handler.get_max_audio_video_bitrate(), 4294967295u);
    EXPECT_DOUBLE_EQ(handler.getMaxSegmentDuration(), 0.0);
    EXPECT_TRUE(handler.findSegmentNumber("x").empty());
    std::uint32_t state = 0;
    EXPECT_FALSE(handler.update_mpd_uris("1", "2", state, 0, "h"));
    ASSERT_TRUE(parse(mpd_text("", "", "urn:mpeg:DASH:schema:MPD:2011")));
    EXPECT_EQ(handler.get_schema_type(), mpd_handler::schema_2011_upper);
    // The namespace is compared exactly: one trailing space is enough to make it another schema,
    // although the parse itself succeeds.
    ASSERT_TRUE(parse(mpd_text("", "", "urn:mpeg:dash:schema:mpd:2011 ")));
    EXPECT_EQ(handler.get_schema_type(), mpd_handler::schema_other);
}

} // namespace
} // namespace ozu::test
