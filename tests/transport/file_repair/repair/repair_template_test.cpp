/*
 * Checks how URI templates are matched: asterisks divide a template into literal pieces, and a URI
 * fits when it holds them in order, with any text before, between and after. A template without a
 * piece fits every URI here, and hasPieces tells it apart.
 */
#include "transport/file_repair/repair/repair_template.h"

#include <gtest/gtest.h>

#include <set>

namespace ozu::repair_template {
namespace {

TEST(repair_template, pieces_occur_in_order_anywhere_in_the_uri_and_never_overlap)
{
    // cdab holds both pieces of ab*cd but in the wrong order, and in aba the pieces of ab*ba would
    // have to share the b.
    const std::string uris[] = {"abcd", "xabycdz", "abcdab", "cdab", "abdc", "xxabcxx", "abba", "aba"};
    // The URIs that each template fits, of those above.
    const std::pair<const char*, std::set<std::string>> templates[] = {
        {"ab*cd", {"abcd", "xabycdz", "abcdab"}}, {"abc", {"abcd", "xxabcxx", "abcdab"}}, {"ab*ba", {"abba"}},
        {"", {uris, uris + std::size(uris)}},     {"**", {uris, uris + std::size(uris)}},
    };
    for (const auto& [pattern, fitting] : templates) {
        for (const std::string& uri : uris) {
            EXPECT_EQ(matches(uri, pattern), fitting.count(uri) == 1) << uri << " against " << pattern;
        }
    }
    EXPECT_TRUE(matches("http://fr1.op.example/repair", "http://*.op.example/*"));
    EXPECT_FALSE(matches("http://fr1.other.example/repair", "http://*.op.example/*"));
    EXPECT_FALSE(hasPieces(""));
    EXPECT_FALSE(hasPieces("***"));
    EXPECT_TRUE(hasPieces("*a*"));
}

} // namespace
} // namespace ozu::repair_template
