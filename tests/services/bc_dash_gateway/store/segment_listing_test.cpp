#include "foundation/common/csw/file.h"
#include "services/bc_dash_gateway/interface/ddf_file_store_interface.h"
#include "services/bc_dash_gateway/mpd/mpd_handler.h"
#include "services/bc_dash_gateway/store/dash_segment_listing.h"
#include "tests/support/foundation/temp_storage.h"
#include "tests/support/ozu_params/fake_params_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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

} // namespace
} // namespace ozu::test
