// What the walk of an MPD and the segment search cost, by the shape of the MPD: held to their bounds.

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "services/bc_dash_gateway/mpd/mpd_handler.h"
#include "services/bc_dash_gateway/mpd/mpd_ranges.h"
#include "tests/support/foundation/capturing_log.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace ozu::test {
namespace {

namespace file = csw::base::file;

// Wraps a body in a dynamic MPD, so each test writes out just the elements whose shape matters to
// it.
std::string mpd_text(const std::string& body)
{
    return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\">" + body + "</MPD>";
}

// Numbering from 0 makes the URLs under one stem differ: two with stem "m" are m0/ and m1/. The
// walk's combinations can then be told apart by the prefix they resolve to.
std::string base_urls(int count, const std::string& stem)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "<BaseURL>" + stem + std::to_string(i) + "/</BaseURL>";
    return text;
}

// $RepresentationID$ stands before $Number$, so the text ahead of the number differs for each
// Representation: r0-, r1- and so on. Without it, Representations under the same BaseURLs would
// share one prefix and the count of distinct prefixes would fall short.
const std::string by_id = "<SegmentTemplate media=\"$RepresentationID$-$Number$.m4s\" duration=\"2\"/>";

// Ids run from r0 upwards; `inside` is repeated unchanged in every Representation, which is how
// BaseURLs are put at the lowest level.
std::string representations(int count, const std::string& inside = "")
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "<Representation id=\"r" + std::to_string(i) + "\">" + inside + "</Representation>";
    return text;
}

/// `k` BaseURLs at each of the four levels, above `count` Representations.
std::string base_urls_a_level(int k, int count = 1)
{
    // The levels multiply: a record takes one URL from each, giving a path such as
    // m1/p0/a1/r0/r0-, so there are k to the fourth power times `count` combinations. With k = 2
    // and 60 Representations that is 16 * 60 = 960.
    return mpd_text(base_urls(k, "m") + "<Period id=\"p\">" + base_urls(k, "p") + "<AdaptationSet>" +
                    base_urls(k, "a") + "<SegmentTemplate media=\"$RepresentationID$-$Number$.m4s\" duration=\"2\"/>" +
                    representations(count, base_urls(k, "r")) + "</AdaptationSet></Period>");
}

// One handler serves all the parses of a test, so a later parse meets the document that an earlier
// one left in it. The tests of refusal depend on that.
class mpd_walk_bounds_test : public ::testing::Test
{
protected:
    // Goes through a real file because parse_mpd takes a path. Relative URLs in the text resolve
    // against the origin address given here; `patterns` and `prefix` stay empty except where a
    // test wants broadcast addresses rewritten.
    bool parse(const std::string& text, const std::list<std::list<std::string>>& patterns = {},
               const std::string& prefix = "")
    {
        const std::string path = storage.path("m" + std::to_string(++_files) + ".mpd");
        // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void;
        // the same holds in saved().
        EXPECT_EQ(file::write_whole_file(path, text), 0);
        return handler.parse_mpd(path, "http://origin.example/live/", patterns, prefix);
    }

    // The held document as text, after whatever parse_mpd changed in it, for tests that look at
    // the rewritten templates and not at the records.
    std::string saved()
    {
        const std::string path = storage.path("saved.mpd");
        EXPECT_TRUE(handler.write_mpd_to_file(path));
        std::string text;
        EXPECT_EQ(file::read_whole_file(path, text, UINT64_MAX), 0);
        return text;
    }

    // Members are built in this order and destroyed in reverse, so the handler is made last, with
    // the log capture already in place, and goes first.
    temp_storage storage;
    fake_params_manager params;
    capturing_log log{log_tag::ozu_bcdgw};
    mpd_handler handler;

private:
    // Raised before each use, giving m1.mpd, m2.mpd and so on, so that no parse in a test
    // overwrites the file of another.
    int _files = 0;
};

// The records count the walk's work: one for each Representation and combination of the BaseURLs above it and its
// own, as long as the combinations keep to their bound; past it, the MPD is refused before it replaces the one held.
TEST_F(mpd_walk_bounds_test, walks_each_combination_of_base_urls_once_within_their_bound_and_refuses_past_it)
{
    // 64 KiB: copied into 300 records it would come to almost 19 MiB, though the MPD itself has
    // few combinations. It shows that the bound is on the size of the records as well as on their
    // number.
    std::string long_url(64 * 1024, 'x');
    // The refused shapes with short URLs are far larger than the accepted ones: 32 a level gives
    // 1,048,576 combinations and four a level over 40 Representations gives 10,240, against 4,000
    // for the largest shape that is accepted.
    const struct
    {
        const char* shape;
        std::string mpd;
        std::size_t records; ///< 0: refused
    } shapes[] = {
        {"one of each", base_urls_a_level(1), 1},
        {"two a level", base_urls_a_level(2), 16},
        {"two a level over many Representations", base_urls_a_level(2, 60), 16 * 60},
        {"32 a level", base_urls_a_level(32), 0},
        {"four a level over many Representations", base_urls_a_level(4, 40), 0},
        // Two for the whole presentation always fit; three and four fit only a small one.
        {"two at the MPD over 2,000",
         mpd_text(base_urls(2, "m") + "<Period><AdaptationSet>" + by_id + representations(2000) +
                  "</AdaptationSet></Period>"),
         2 * 2000},
        {"three at the MPD over 300",
         mpd_text(base_urls(3, "m") + "<Period><AdaptationSet>" + by_id + representations(300) +
                  "</AdaptationSet></Period>"),
         3 * 300},
        {"four at the MPD over 300",
         mpd_text(base_urls(4, "m") + "<Period><AdaptationSet>" + by_id + representations(300) +
                  "</AdaptationSet></Period>"),
         4 * 300},
        {"four at the MPD over 2,000",
         mpd_text(base_urls(4, "m") + "<Period><AdaptationSet>" + by_id + representations(2000) +
                  "</AdaptationSet></Period>"),
         0},
        // One long BaseURL would be copied into the record of every Representation below it.
        {"a long BaseURL over many Representations",
         mpd_text("<BaseURL>" + long_url + "</BaseURL><Period><AdaptationSet>" + by_id + representations(300) +
                  "</AdaptationSet></Period>"),
         0},
        {"a long Period id over many Representations",
         mpd_text("<Period id=\"" + long_url + "\"><AdaptationSet>" + by_id + representations(300) +
                  "</AdaptationSet></Period>"),
         0},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.shape);
        // Each shape starts from this one-record document. It replaces what the shape before left,
        // and its id shows afterwards whether a refused MPD has touched the handler.
        ASSERT_TRUE(parse(mpd_text("<Period><AdaptationSet><Representation id=\"before\"/></AdaptationSet></Period>")));
        // The log gathers lines over the whole loop, so a refusal is measured as one more than the
        // count taken here.
        const std::size_t refusals = log.count("MPD refused");
        EXPECT_EQ(parse(shape.mpd), shape.records != 0);
        if (shape.records == 0) {
            EXPECT_EQ(log.count("MPD refused"), refusals + 1);
            // Fatal, because front() on an empty list is undefined.
            ASSERT_EQ(handler.url_info_list().size(), 1u) << "the document held before stays";
            EXPECT_EQ(handler.url_info_list().front().representation_id, "before");
            continue;
        }
        EXPECT_EQ(handler.url_info_list().size(), shape.records);
        // A set drops repeats, so its size equals the number of records just when no two of them
        // share a prefix. A walk that gave one combination twice and missed another would pass the
        // size check above but fail here.
        std::set<std::string> prefixes;
        for (const url_info& info : handler.url_info_list())
            prefixes.insert(info.pre_segmenturi);
        EXPECT_EQ(prefixes.size(), shape.records) << "each combination once";
    }
}

TEST_F(mpd_walk_bounds_test, resolves_every_combination_and_counts_each_adaptation_set_once)
{
    // Two URLs at the MPD and two at the Period make four combinations for each of the three
    // Representations, so twelve records. The last Representation has an absolute BaseURL, which
    // overrides those above it.
    ASSERT_TRUE(parse(mpd_text(R"(<BaseURL>http://a.example/</BaseURL><BaseURL>http://b.example/</BaseURL>
      <Period><BaseURL>p/</BaseURL><BaseURL>q/</BaseURL>
        <AdaptationSet><SegmentTemplate media="$RepresentationID$-$Number$.m4s" duration="2"/>
          <Representation id="v" bandwidth="600"/><Representation id="w" bandwidth="300"/></AdaptationSet>
        <AdaptationSet><SegmentTemplate media="$RepresentationID$-$Number$.m4s" duration="2"/>
          <Representation id="a" bandwidth="128"><BaseURL>http://c.example/</BaseURL></Representation>
        </AdaptationSet>
      </Period>)")));
    std::vector<std::string> prefixes;
    for (const url_info& info : handler.url_info_list())
        prefixes.push_back(info.pre_segmenturi);
    // The order is part of the check: Representations in document order, and within each the MPD's
    // URL changes slowest. The absolute BaseURL still yields four records, all with the same
    // prefix.
    EXPECT_EQ(prefixes,
              (std::vector<std::string>{"http://a.example/p/v-", "http://a.example/q/v-", "http://b.example/p/v-",
                                        "http://b.example/q/v-", "http://a.example/p/w-", "http://a.example/q/w-",
                                        "http://b.example/p/w-", "http://b.example/q/w-", "http://c.example/a-",
                                        "http://c.example/a-", "http://c.example/a-", "http://c.example/a-"}));
    // The highest rate of each AdaptationSet is added: 600 + 128 = 728. Adding once for each of
    // the four combinations would give 2,912.
    EXPECT_EQ(handler.get_max_audio_video_bitrate(), 728u) << "each AdaptationSet counts once";
    std::list<std::uint32_t> rates;
    handler.get_list_of_audio_video_bitrates(rates);
    // Three rates from twelve records: a rate is listed once for its Representation, however many
    // combinations that has.
    EXPECT_EQ(rates, (std::list<std::uint32_t>{600, 300, 128}));
}

TEST_F(mpd_walk_bounds_test, a_segment_uri_fits_the_records_whose_prefix_begins_it)
{
    // Periods of one pattern, and prefixes of which one begins the other.
    std::string periods;
    // All 70 Periods resolve to one prefix and differ only in their id, which tells the matches
    // apart. The count has to stay above mpd::most_segment_matches, or the search would never
    // reach its limit.
    for (int i = 0; i < 70; ++i)
        periods += "<Period id=\"" + std::to_string(i) +
                   "\"><AdaptationSet><SegmentTemplate media=\"same-$Number$.m4s\" duration=\"2\"/>"
                   "<Representation id=\"r\"/></AdaptationSet></Period>";
    ASSERT_TRUE(parse(mpd_text(R"(<Period id="s"><AdaptationSet>
        <Representation id="s"><SegmentTemplate media="a/s$Number$.m4s" duration="2"/></Representation>
        <Representation id="s1"><SegmentTemplate media="a/s1$Number$.m4s" duration="2"/></Representation>
        <Representation id="t"><SegmentTemplate media="a/t$Number$.m4s" duration="2"/></Representation>
      </AdaptationSet></Period>)" +
                               periods)));
    using found = std::vector<std::pair<std::string, std::uint32_t>>;
    // Reduces each match to "period/representation" and its number, so one comparison checks which
    // records fit, in what order, and what number each reads.
    const auto numbers = [&](const std::string& uri) {
        found result;
        for (const url_info& info : handler.findSegmentNumber(uri))
            result.emplace_back(info.period_id + "/" + info.representation_id, info.segment_number);
        return result;
    };
    // Both prefixes begin this URI: after a/s the digits left are 123, after a/s1 they are 23.
    // Neither is preferred; both come back, in document order.
    EXPECT_EQ(numbers("http://origin.example/live/a/s123.m4s"), (found{{"s/s", 123}, {"s/s1", 23}}));
    EXPECT_EQ(numbers("http://origin.example/live/a/t9.m4s"), (found{{"s/t", 9}}));
    EXPECT_EQ(numbers("http://x.example/http://origin.example/live/a/t9.m4s"), found{})
        << "a prefix further in is no prefix";
    EXPECT_EQ(numbers("http://origin.example/live/a/u9.m4s"), found{});

    // A URI that fits more records than a search tries gives the first of them, with a line.
    const found same = numbers("http://origin.example/live/same-5.m4s");
    // Fatal, since front() and back() below need a list that is not empty.
    ASSERT_EQ(same.size(), mpd::most_segment_matches);
    EXPECT_EQ(same.front(), (found::value_type{"0/r", 5}));
    // The last match kept has the index just below the limit, so the records kept are the first
    // ones in document order, without gaps.
    EXPECT_EQ(same.back(), (found::value_type{std::to_string(mpd::most_segment_matches - 1) + "/r", 5}));
    EXPECT_TRUE(log.contains("fits more than"));
    std::uint32_t number = 0;
    EXPECT_FALSE(handler.findValidSegmentNumber("http://origin.example/live/same-5.m4s", number))
        << "no Period has a duration";
    // The number is written even though the call returns false, so false does not mean that
    // `number` was left alone.
    EXPECT_EQ(number, 5u);
}

/// How often `text` holds `part`.
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Each broadcast Representation is given the template in force for it, without the SegmentTimeline that it inherits;
// a template of long attributes is copied only as far as its bound goes.
TEST_F(mpd_walk_bounds_test, broadcast_representations_are_given_their_template_within_a_bound)
{
    // Some 56 KB of contiguous entries, each starting where the one before ends. Copied into the
    // 40 Representations below they would add over 2 MB, which is why the copies leave the
    // timeline out.
    std::string timeline;
    for (int i = 0; i < 3000; ++i)
        timeline += "<S t=\"" + std::to_string(i * 2) + "\" d=\"2\"/>";
    // One AdaptationSet template above 40 Representations that have none of their own. The first
    // argument lengthens the attributes, which are copied; the second fills the element, where the
    // timeline goes.
    const auto mpd = [](const std::string& template_attributes, const std::string& inside) {
        return mpd_text("<BaseURL>http://bc.example/live/</BaseURL><Period><AdaptationSet>"
                        "<SegmentTemplate media=\"$RepresentationID$/$Number$.m4s\" "
                        "initialization=\"$RepresentationID$/init.mp4\"" +
                        template_attributes + ">" + inside + "</SegmentTemplate>" + representations(40) +
                        "</AdaptationSet></Period>");
    };
    ASSERT_TRUE(parse(mpd("", "<SegmentTimeline>" + timeline + "</SegmentTimeline>"), {{"http://bc.example/"}},
                      "http://127.0.0.1:4009/service_7/"));
    std::string text = saved();
    // The AdaptationSet's own template and one for each of the 40 Representations; the single
    // timeline counted next is the original.
    EXPECT_EQ(occurrences(text, "<SegmentTemplate"), 41u);
    EXPECT_EQ(occurrences(text, "<SegmentTimeline"), 1u);
    // The rewritten address is the given prefix followed by the old one without its scheme. It
    // appears in 40 of the 41 templates.
    EXPECT_EQ(occurrences(text, "initialization=\"http://127.0.0.1:4009/service_7/bc.example/live/"), 40u);
    EXPECT_FALSE(log.contains("the rest are given none"));

    // An attribute, unlike the timeline, is part of every copy, so each one now costs more than 64
    // KiB.
    ASSERT_TRUE(parse(mpd(" note=\"" + std::string(64 * 1024, 'n') + "\"", ""), {{"http://bc.example/"}},
                      "http://127.0.0.1:4009/service_7/"));
    text = saved();
    // Less the AdaptationSet's own template, which is in the text whether or not any copy was
    // made.
    const std::size_t given = occurrences(text, "<SegmentTemplate") - 1;
    EXPECT_GE(given, 1u);
    // The MPD's text is a little over 64 KiB, so the bound comes to somewhat less than 200 KiB,
    // while four copies would need more than 256 KiB.
    EXPECT_LT(given, 4u) << "64 KiB and twice the MPD's text hold no more than three copies";
    // One line for the whole document, not one for each Representation left without a template.
    EXPECT_EQ(log.count("the rest are given none"), 1u);
    EXPECT_EQ(handler.url_info_list().size(), 40u) << "every Representation is still matched";
}

} // namespace
} // namespace ozu::test
