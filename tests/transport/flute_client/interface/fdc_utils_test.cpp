/*
 * Covers the small helpers for paths, splitting, long log texts and symbol file names, mostly at
 * their edges: empty input, trailing separators and near matches.
 */
#include "tests/support/flute_client/alc_packets.h"
#include "tests/support/foundation/capturing_log.h"
#include "transport/flute_client/interface/fdc_utils.h"

#include <gmock/gmock.h>

namespace fdc::utils {
namespace {

using namespace ozu::test;
using testing::ElementsAre;

TEST(fdc_utils, paths_overlap_by_whole_directories)
{
    // An empty path overlaps any other, a trailing slash does not count, and either argument may
    // be the parent.
    EXPECT_TRUE(paths_overlap("", "/x"));
    EXPECT_TRUE(paths_overlap("/a/b/", "/a/b"));
    EXPECT_TRUE(paths_overlap("news/today", "news"));
    EXPECT_TRUE(paths_overlap("news", "news/today"));
    // A plain prefix comparison would accept this pair.
    EXPECT_FALSE(paths_overlap("/a/b", "/a/bc"));
}

TEST(fdc_utils, split_leaves_out_empty_pieces)
{
    // The piece already there shows that split appends to the vector and does not clear it.
    std::vector<std::string> pieces{"kept"};
    split(";a;;b;", ";", pieces);
    split("", ";", pieces);
    EXPECT_THAT(pieces, ElementsAre("kept", "a", "b"));
}

TEST(fdc_utils, a_long_text_is_logged_in_marked_pieces)
{
    const capturing_log log(ozu::log_tag::fdc_sm);
    const std::string piece(105, 'x');
    log_long_text(csw::logging::get_logger(ozu::log_tag::fdc_sm), piece + piece + "y");
    // An empty text adds no message at all; the 211 characters above give pieces of 105, 105 and
    // 1.
    log_long_text(csw::logging::get_logger(ozu::log_tag::fdc_sm), "");
    EXPECT_THAT(log.messages(), ElementsAre("[INFO] " + piece, "[INFO] >>>" + piece, "[INFO] >>>y"));
}

TEST(fdc_utils, a_symbol_file_lies_in_its_sessions_directory)
{
    const el_id element = element_of(12, {address_of("239.0.0.1", 4000), 3}, {});
    EXPECT_EQ(symbol_file_path(element, "/s/"), "/s/3_239.0.0.1_4000/12_rod");
}

} // namespace
} // namespace fdc::utils
