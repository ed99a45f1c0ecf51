#include "foundation/common/csw/file.h"
#include "services/bc_dash_gateway/interface/ddf_file_store_interface.h"
#include "services/bc_dash_gateway/mpd/mpd_handler.h"
#include "services/bc_dash_gateway/store/dash_segment_listing.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ozu::test {
namespace {

namespace file = csw::base::file;

/// Representations A and B under one SegmentTemplate of `media`, with `base` before the AdaptationSet; the second MPD
/// drops A and adds C, a Representation of a single file that names no number.
std::string mpd(const std::string& base, const std::string& media, bool with_a)
{
    return std::string("<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\">"
                       "<Period id=\"p\" duration=\"PT600S\">") +
           base + "<AdaptationSet><SegmentTemplate media=\"" + media +
           "\" initialization=\"$RepresentationID$_init.mp4\" index=\"idx_$Number$.sidx\" duration=\"2\"" +
           (media.find("$Time") != std::string::npos ? "><SegmentTimeline><S t=\"0\" d=\"2\" r=\"9\"/>"
                                                       "</SegmentTimeline></SegmentTemplate>"
                                                     : "/>") +
           (with_a ? "<Representation id=\"A\" bandwidth=\"100\"/>" : "") +
           "<Representation id=\"B\" bandwidth=\"200\"/>"
           "<Representation id=\"C\" bandwidth=\"300\"><BaseURL>one.mp4</BaseURL><SegmentBase/></Representation>"
           "</AdaptationSet></Period></MPD>";
}

class segment_listing_test : public ::testing::Test
{
protected:
    /// What the fallback holds once the service has taken `text`, after the listing `previous`.
    std::shared_ptr<const dash_segment_listing> take(const std::string& text,
                                                     const std::shared_ptr<const dash_segment_listing>& previous)
    {
        const std::string path = storage.path("m" + std::to_string(++_files) + ".mpd");
        EXPECT_EQ(file::write_whole_file(path, text), 0);
        mpd_handler handler;
        EXPECT_TRUE(handler.parse_mpd(path, "http://origin.example/live/", {}, ""));
        return std::make_shared<const dash_segment_listing>(handler.listed_segments(), previous.get());
    }

    temp_storage storage;
    fake_params_manager params;

private:
    int _files = 0;
};

// The player resolves each pattern against its BaseURL as any reference is resolved; the listing must name the URL
// it then asks for, or the segments of a dropped Representation are fetched and those of a kept one refused.
TEST_F(segment_listing_test, names_each_segment_as_the_player_resolves_it_and_refuses_only_a_dropped_representation)
{
    const struct
    {
        const char* base;
        const char* media;
        const char* a_segment; ///< what the player of A asks for
        const char* b_segment;
    } cases[] = {
        {"", "$RepresentationID$/seg_$Number$.m4s", "http://origin.example/live/A/seg_5.m4s",
         "http://origin.example/live/B/seg_5.m4s"},
        {"", "../common/$RepresentationID$_$Number$.m4s", "http://origin.example/common/A_5.m4s",
         "http://origin.example/common/B_5.m4s"},
        {"", "./$RepresentationID$_$Number$.m4s", "http://origin.example/live/A_5.m4s",
         "http://origin.example/live/B_5.m4s"},
        {"<BaseURL>video</BaseURL>", "$RepresentationID$_$Number$.m4s", "http://origin.example/live/A_5.m4s",
         "http://origin.example/live/B_5.m4s"},
        {"<BaseURL>http://cdn.example/v/?tok=1</BaseURL>", "$RepresentationID$_$Number$.m4s",
         "http://cdn.example/v/A_5.m4s", "http://cdn.example/v/B_5.m4s"},
        {"", "$RepresentationID$_$Number$.m4s?tok=1", "http://origin.example/live/A_5.m4s?tok=1",
         "http://origin.example/live/B_5.m4s?tok=1"},
        {"", "$RepresentationID$_$Number%05d$.m4s", "http://origin.example/live/A_00005.m4s",
         "http://origin.example/live/B_00005.m4s"},
        {"", "$RepresentationID$_$Time$.m4s", "http://origin.example/live/A_180.m4s",
         "http://origin.example/live/B_180.m4s"},
        // The number's digits complete an escape that the text before it begins, as the player pastes them in.
        {"", "$RepresentationID$%4$Number$.m4s", "http://origin.example/live/A%45.m4s",
         "http://origin.example/live/B%4123.m4s"},
        {"", "$RepresentationID$%$Number$.m4s", "http://origin.example/live/A%12.m4s",
         "http://origin.example/live/B%5.m4s"},
        {"", "$RepresentationID$%c$Number%02d$.m4s", "http://origin.example/live/A%c05.m4s",
         "http://origin.example/live/B%C05.m4s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " " + c.media);
        const auto first = take(mpd(c.base, c.media, true), nullptr);
        EXPECT_TRUE(first->lists(c.a_segment));
        const auto second = take(mpd(c.base, c.media, false), first);
        EXPECT_FALSE(second->lists(c.a_segment)) << "the dropped Representation's segment is fetched";
        EXPECT_TRUE(second->lists(c.b_segment));
        // What no pattern describes, or a query of the player's, goes as before the listing existed.
        const std::string b = c.b_segment;
        EXPECT_TRUE(second->lists(b + (b.find('?') == std::string::npos ? "?client=1" : "&client=1")));
        EXPECT_TRUE(second->lists("http://origin.example/live/idx_5.sidx"));
        EXPECT_TRUE(second->lists("http://origin.example/live/one.mp4"));
        // A later MPD that lists nothing new keeps A's segments refused.
        EXPECT_FALSE(take(mpd(c.base, c.media, false), second)->lists(c.a_segment));
    }
}

/// An MPD of one AdaptationSet holding `set`, below the MPD's URL "http://origin.example/live/".
std::string mpd_of(const std::string& set)
{
    return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\">"
           "<Period id=\"p\" duration=\"PT600S\"><AdaptationSet>" +
           set + "</AdaptationSet></Period></MPD>";
}

constexpr char seg_template[] = "<SegmentTemplate media=\"seg_$Number$.m4s\" duration=\"2\"/>";

// Whatever form an MPD names a URL in, the player asks for it, and it is served; a numbered URL beside a listed
// pattern that nothing lists is another Representation's, and refused.
TEST_F(segment_listing_test, every_url_form_of_the_mpd_is_listed_and_only_a_neighbour_that_none_names_is_refused)
{
    const std::string live = "http://origin.example/live/";
    const struct
    {
        std::string set;
        std::vector<std::pair<std::string, bool>> requests; ///< below `live`, and whether each is listed
    } cases[] = {
        {"<SegmentTemplate media=\"seg_$Number$.m4s\" index=\"idx_$Number$.m4s\" "
         "bitstreamSwitching=\"$RepresentationID$_bss1.m4s\" duration=\"2\"/><Representation id=\"A\"/>",
         {{"seg_5.m4s", true}, {"idx_5.m4s", true}, {"A_bss1.m4s", true}, {"other_5.m4s", false}}},
        {std::string(seg_template) + "<Representation id=\"A\"><SegmentBase><Initialization sourceURL=\"ini_1.m4s\"/>"
                                     "<RepresentationIndex sourceURL=\"sidx_2.m4s\"/></SegmentBase></Representation>",
         {{"ini_1.m4s", true}, {"sidx_2.m4s", true}, {"sidx_3.m4s", false}}},
        {std::string(seg_template) +
             "<Representation id=\"A\"/><Representation id=\"B\"><SegmentList duration=\"2\">"
             "<Initialization sourceURL=\"b_init_0.m4s\"/><SegmentURL media=\"b_1.m4s\" index=\"b_i1.m4s\"/>"
             "<SegmentURL media=\"../live/b_2.m4s?v=1\"/></SegmentList></Representation>",
         {{"b_init_0.m4s", true}, {"b_1.m4s", true}, {"b_i1.m4s", true}, {"b_2.m4s", true}, {"b_3.m4s", false}}},
        {std::string(seg_template) +
             "<Representation id=\"A\"/><Representation id=\"C\"><BaseURL>one_9.m4s</BaseURL><SegmentBase/>"
             "</Representation>",
         {{"one_9.m4s", true}, {"one_8.m4s", false}}},
        // "$$" is a "$"; the identifiers and a number's width go as before.
        {"<SegmentTemplate media=\"c$$_$RepresentationID$_$Bandwidth%08d$_$Number%03d$.m4s\" duration=\"2\"/>"
         "<Representation id=\"A\" bandwidth=\"100\"/>",
         {{"c$_A_00000100_005.m4s", true}, {"c$$_A_00000100_005.m4s", false}, {"c_A_00000100_005.m4s", false}}},
        {"<SegmentTemplate media=\"$$Number$$_$Number$.m4s\" duration=\"2\"/><Representation id=\"A\"/>",
         {{"$Number$_5.m4s", true}, {"5$_5.m4s", false}}},
        // A query or a fragment of the player's is matched on the path, as is a template's own query.
        {"<SegmentTemplate media=\"seg_$Number$.m4s?tok=1\" duration=\"2\"/><Representation id=\"A\"/>",
         {{"seg_5.m4s?tok=2", true}, {"seg_5.m4s#t=3", true}, {"low_5.m4s?tok=1", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        const auto listing = take(mpd_of(c.set), nullptr);
        for (const auto& [request, listed] : c.requests)
            EXPECT_EQ(listing->lists(live + request), listed) << request;
    }
}

// A live SegmentList slides its entries out of its window, and an update may name other initialization and index
// segments: what an earlier MPD named whole and this one does not is dropped, as a dropped Representation's segments
// are, for as long as later MPDs leave it out.
TEST_F(segment_listing_test, a_url_named_whole_that_a_later_mpd_leaves_out_is_dropped)
{
    const auto segment_list = [](int first, int last) {
        std::string set = std::string(seg_template) +
                          "<Representation id=\"A\"/><Representation id=\"B\">"
                          "<SegmentList duration=\"2\"><Initialization sourceURL=\"b_init_" +
                          std::to_string(first) + ".m4s\"/><RepresentationIndex sourceURL=\"b_sidx_" +
                          std::to_string(first) + ".m4s\"/>";
        for (int entry = first; entry <= last; ++entry)
            set += "<SegmentURL media=\"b_" + std::to_string(entry) + ".m4s?v=1\"/>";
        return set + "</SegmentList></Representation>";
    };
    const std::string live = "http://origin.example/live/";
    const auto first = take(mpd_of(segment_list(1, 3)), nullptr);
    const auto second = take(mpd_of(segment_list(2, 4)), first);
    const auto third = take(mpd_of(segment_list(3, 5)), second);
    const struct
    {
        const char* request;
        bool listed;
        bool dropped;
    } cases[] = {
        {"b_1.m4s", false, true},
        {"b_1.m4s?v=1", false, true},
        {"b_init_1.m4s", false, true},
        {"b_sidx_1.m4s", false, true},
        {"b_2.m4s", false, true},
        {"b_3.m4s", true, false},
        {"b_5.m4s", true, false},
        {"b_init_3.m4s", true, false},
        {"seg_9.m4s", true, false},
        // Named by no MPD: let through unless it lies beside a listed pattern.
        {"c_1.mp4", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(third->lists(live + c.request), c.listed) << c.request;
        EXPECT_EQ(third->drops(live + c.request), c.dropped) << c.request;
        EXPECT_EQ(third->names(live + c.request), c.listed && std::string(c.request) != "c_1.mp4") << c.request;
    }
    EXPECT_TRUE(second->names(live + "b_2.m4s"));
    EXPECT_FALSE(first->drops(live + "b_1.m4s"));
}

// The URLs dropped whole are held within the listing's room, the last change's first and then the most recently
// dropped; an MPD that named more URLs than it learnt drops none, as any of them may be among the rest.
TEST_F(segment_listing_test, the_urls_dropped_whole_are_held_within_the_listings_room)
{
    const auto entries = [](int first, int last, std::uint64_t room, bool complete = true) {
        dash_listed_segments listed;
        for (int entry = first; entry <= last; ++entry)
            listed.whole.insert("http://o.example/s_" + std::to_string(entry));
        listed.room = room;
        listed.complete = complete;
        return listed;
    };
    const auto url = [](int entry) { return "http://o.example/s_" + std::to_string(entry); };
    // Each URL from the tenth is 21 bytes: a room of 105 holds five.
    std::shared_ptr<const dash_segment_listing> listing =
        std::make_shared<const dash_segment_listing>(entries(0, 9, 105), nullptr);
    for (int slide = 1; slide <= 20; ++slide)
        listing = std::make_shared<const dash_segment_listing>(entries(slide, slide + 9, 105), listing.get());
    for (int entry = 15; entry <= 19; ++entry)
        EXPECT_TRUE(listing->drops(url(entry))) << entry;
    for (int entry = 0; entry < 15; ++entry)
        EXPECT_FALSE(listing->drops(url(entry))) << entry;
    EXPECT_TRUE(listing->names(url(20)));

    const auto incomplete = std::make_shared<const dash_segment_listing>(entries(25, 30, 105, false), listing.get());
    for (int entry = 15; entry <= 24; ++entry)
        EXPECT_FALSE(incomplete->drops(url(entry))) << entry;
    EXPECT_TRUE(incomplete->lists(url(22)));
}

// Successive listings share what earlier MPDs dropped whole, and each keeps its own view of it: the listing replaced
// still lists what it listed, a URL dropped, listed again and dropped again is dropped, and a listing made after a
// failed replacement, from the one still served, drops nothing that only the failed one's line dropped.
TEST_F(segment_listing_test, each_listing_keeps_its_own_view_of_the_urls_dropped_whole)
{
    const auto named = [](std::initializer_list<const char*> urls) {
        dash_listed_segments listed;
        for (const char* url : urls)
            listed.whole.insert(std::string("http://o.example/") + url);
        return listed;
    };
    const auto make = [](const dash_listed_segments& listed, const std::shared_ptr<const dash_segment_listing>& from) {
        return std::make_shared<const dash_segment_listing>(listed, from.get());
    };
    const auto url = [](const char* name) { return std::string("http://o.example/") + name; };
    const auto first = make(named({"a", "b"}), nullptr);
    const auto second = make(named({"b", "c"}), first);
    const auto third = make(named({"a", "c", "x"}), second);
    EXPECT_TRUE(second->drops(url("a")));
    EXPECT_TRUE(second->names(url("b")));
    EXPECT_FALSE(second->drops(url("b"))) << "what the replaced listing lists, a later one's drop";
    EXPECT_TRUE(third->drops(url("b")));
    EXPECT_TRUE(third->names(url("a")));
    const auto fourth = make(named({"c"}), third);
    EXPECT_TRUE(fourth->drops(url("a"))) << "dropped again";
    EXPECT_TRUE(fourth->drops(url("b")));
    EXPECT_TRUE(fourth->drops(url("x")));
    EXPECT_TRUE(third->names(url("a")));
    EXPECT_TRUE(third->drops(url("b")));

    // Made again from the second, after the third and fourth: "x" was named and dropped only by the line that
    // followed the second.
    const auto again = make(named({"b", "d"}), second);
    EXPECT_TRUE(again->drops(url("a")));
    EXPECT_TRUE(again->drops(url("c")));
    EXPECT_FALSE(again->drops(url("b")));
    EXPECT_FALSE(again->drops(url("x"))) << "named only by a listing of another line";
    EXPECT_TRUE(fourth->drops(url("a")));
    EXPECT_TRUE(fourth->drops(url("x")));
}

// While replacements keep failing, each update is made from the listing served, which is then put back: the record
// of the URLs dropped whole stays within a few times the room, and no listing refuses what it names.
TEST_F(segment_listing_test, replacements_that_keep_failing_leave_the_dropped_urls_within_their_room)
{
    constexpr std::uint64_t room = 3000;
    constexpr int listed = 200;
    const auto url = [](int number) { return "http://o.example/seg_" + std::to_string(100000 + number) + ".m4s"; };
    const auto sliding = [&](int first) {
        dash_listed_segments list;
        list.room = room;
        for (int number = first; number < first + listed; ++number)
            list.whole.insert(url(number));
        return list;
    };
    std::shared_ptr<const dash_segment_listing> served;
    for (int first = 0; first <= 400; first += 20)
        served = std::make_shared<const dash_segment_listing>(sliding(first), served.get());
    const std::size_t bound = 4 * room / url(0).size();
    EXPECT_LE(served->dropped_entries(), bound);
    std::shared_ptr<const dash_segment_listing> withdrawn;
    int withdrawn_first = 0;
    for (int round = 1; round <= 500; ++round) {
        // Each failed one slides further, and whole URLs that the served listing named are dropped each time.
        const int first = 400 + 20 * (round % 7 + 1);
        const auto replacement = std::make_shared<const dash_segment_listing>(sliding(first), served.get());
        ASSERT_TRUE(replacement->drops(url(400)));
        served->withdrawn_after();
        ASSERT_LE(served->dropped_entries(), bound) << "round " << round;
        ASSERT_TRUE(served->drops(url(399))) << "round " << round;
        ASSERT_TRUE(served->names(url(400)));
        // A reader may still hold the listing withdrawn the round before.
        for (int number = withdrawn_first; withdrawn && number < withdrawn_first + listed; number += 13)
            ASSERT_TRUE(withdrawn->lists(url(number))) << number;
        withdrawn = replacement;
        withdrawn_first = first;
    }
    // Once one is served, the next drops what it dropped.
    const auto next = std::make_shared<const dash_segment_listing>(sliding(440), served.get());
    const auto after = std::make_shared<const dash_segment_listing>(sliding(460), next.get());
    EXPECT_TRUE(after->drops(url(410)));
    EXPECT_TRUE(after->drops(url(450)));
    EXPECT_TRUE(after->names(url(460)));
    EXPECT_LE(after->dropped_entries(), bound);
}

// A SegmentList above many Representations is resolved for each: the walk stops learning at its bound, and what lies
// beside a listed pattern may then be one of the entries it did not learn.
TEST_F(segment_listing_test, an_mpd_that_names_more_urls_than_are_learnt_refuses_nothing_beside_its_patterns)
{
    std::string set = "<SegmentTemplate media=\"seg_$Number$.m4s\" duration=\"2\"/><SegmentList duration=\"2\">";
    for (int entry = 1; entry <= 2000; ++entry)
        set += "<SegmentURL media=\"part_" + std::to_string(entry) + ".m4s\"/>";
    set += "</SegmentList>";
    for (int representation = 1; representation <= 100; ++representation)
        set += "<Representation id=\"r" + std::to_string(representation) + "\"><BaseURL>r" +
               std::to_string(representation) + "/</BaseURL></Representation>";
    const auto listing = take(mpd_of(set), nullptr);
    EXPECT_TRUE(listing->lists("http://origin.example/live/r1/part_2000.m4s"));
    EXPECT_TRUE(listing->lists("http://origin.example/live/r100/seg_5.m4s"));
    EXPECT_TRUE(listing->lists("http://origin.example/live/r100/part_7.m4s")) << "an entry not learnt is refused";
    EXPECT_TRUE(listing->lists("http://origin.example/live/r1/other_5.m4s"));
    EXPECT_FALSE(take(mpd_of(seg_template + std::string("<Representation id=\"A\"/>")), nullptr)
                     ->lists("http://origin.example/live/other_5.m4s"));
}

// A dropped Representation's segment stays refused however the player asks for it, and wherever it lay.
TEST_F(segment_listing_test,
       a_dropped_representations_segment_is_refused_with_a_query_a_fragment_or_in_a_folder_of_its_own)
{
    const auto set = [](bool with_b) {
        return std::string("<SegmentTemplate media=\"$RepresentationID$/seg_$Number$.m4s\" duration=\"2\"/>"
                           "<Representation id=\"A\"/>") +
               (with_b ? "<Representation id=\"B\"/>" : "");
    };
    const auto first = take(mpd_of(set(true)), nullptr);
    const auto second = take(mpd_of(set(false)), first);
    for (const char* request : {"B/seg_5.m4s", "B/seg_5.m4s?t=1", "B/seg_5.m4s#t=1", "B/seg_5.m4s?t=1#x"}) {
        EXPECT_TRUE(first->lists(std::string("http://origin.example/live/") + request)) << request;
        EXPECT_FALSE(second->lists(std::string("http://origin.example/live/") + request)) << request;
    }
    EXPECT_TRUE(second->lists("http://origin.example/live/A/seg_5.m4s?t=1"));
}

// Each Representation's walk learns its index and bitstream-switching templates as patterns of their own: a long one
// above many Representations costs as much as a long media template would, and the MPD is refused for it.
TEST_F(segment_listing_test, a_long_index_or_bitstream_switching_template_above_many_representations_refuses_the_mpd)
{
    const std::string long_text(100000, 'x');
    for (const char* attribute : {"index", "bitstreamSwitching"}) {
        std::string set = std::string("<SegmentTemplate media=\"s_$Number$.m4s\" ") + attribute +
                          "=\"$RepresentationID$" + long_text + "_$Number$.sidx\" duration=\"2\"/>";
        for (int representation = 0; representation < 2000; ++representation)
            set += "<Representation id=\"r" + std::to_string(representation) + "\"/>";
        const std::string path = storage.path(std::string(attribute) + ".mpd");
        ASSERT_EQ(file::write_whole_file(path, mpd_of(set)), 0);
        mpd_handler handler;
        EXPECT_FALSE(handler.parse_mpd(path, "http://origin.example/live/", {}, "")) << attribute;
    }
}

// A player escapes what a template names raw, in upper or lower case, and may escape what needs none.
TEST_F(segment_listing_test, a_listed_segment_is_listed_however_the_player_escapes_it)
{
    const auto listing = take(mpd_of("<SegmentTemplate media=\"seg_$Number$.m4s\" duration=\"2\"/>"
                                     "<Representation id=\"A\"/>"
                                     "<Representation id=\"B\"><SegmentTemplate media=\"s\xC3\xA9q_$Number$.m4s\" "
                                     "duration=\"2\"/></Representation>"
                                     "<Representation id=\"C\"><SegmentTemplate media=\"a%20b_$Number$.m4s\" "
                                     "duration=\"2\"/></Representation>"),
                              nullptr);
    for (const char* request : {"s\xC3\xA9q_5.m4s", "s%C3%A9q_5.m4s", "s%c3%a9q_5.m4s", "%73%C3%A9q_5.m4s",
                                "a%20b_5.m4s", "a b_5.m4s", "se%67_5.m4s"})
        EXPECT_TRUE(listing->lists(std::string("http://origin.example/live/") + request)) << request;
    EXPECT_FALSE(listing->lists("http://origin.example/live/s%C3%A9x_5.m4s"));
}

// A relative BaseURL replaces what follows the last "/" of the one above it, as any reference is resolved.
TEST_F(segment_listing_test, a_chain_of_base_urls_is_resolved_level_by_level)
{
    const std::string text = "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"dynamic\">"
                             "<Period id=\"p\" duration=\"PT600S\"><BaseURL>p1</BaseURL><AdaptationSet>"
                             "<BaseURL>v/</BaseURL><SegmentTemplate media=\"a_$Number$.m4s\" duration=\"2\"/>"
                             "<Representation id=\"A\"/></AdaptationSet>"
                             "<AdaptationSet><SegmentTemplate media=\"v/b_$Number$.m4s\" duration=\"2\"/>"
                             "<Representation id=\"B\"/></AdaptationSet></Period></MPD>";
    const auto listing = take(text, nullptr);
    EXPECT_TRUE(listing->lists("http://origin.example/live/v/a_5.m4s"));
    EXPECT_TRUE(listing->lists("http://origin.example/live/v/b_5.m4s"));
    EXPECT_FALSE(listing->lists("http://origin.example/live/v/c_5.m4s"));
}

} // namespace
} // namespace ozu::test
