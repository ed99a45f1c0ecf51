#include "transport/file_repair/repair/repair_template.h"

#include <gtest/gtest.h>

namespace ozu::repair_template {
namespace {

TEST(repair_template, pieces_occur_in_order_anywhere_in_the_uri_and_never_overlap)
{
    struct row
    {
        const char* uri;
        const char* pattern;
        bool fits;
    };
    for (const row& r : {
             row{"abcd", "ab*cd", true},
             row{"xabycdz", "ab*cd", true},
             row{"abcdab", "ab*cd", true},
             row{"cdab", "ab*cd", false},
             row{"abdc", "ab*cd", false},
             row{"xxabcxx", "abc", true},
             row{"xxabxx", "abc", false},
             row{"abba", "ab*ba", true},
             row{"aba", "ab*ba", false},
             row{"http://any.example/fr", "", true},
             row{"http://any.example/fr", "**", true},
             row{"http://fr1.op.example/repair", "http://*.op.example/*", true},
             row{"http://fr1.other.example/repair", "http://*.op.example/*", false},
         }) {
        EXPECT_EQ(matches(r.uri, r.pattern), r.fits) << r.uri << " against " << r.pattern;
    }
    EXPECT_FALSE(hasPieces(""));
    EXPECT_FALSE(hasPieces("***"));
    EXPECT_TRUE(hasPieces("*a*"));
}

} // namespace
} // namespace ozu::repair_template
