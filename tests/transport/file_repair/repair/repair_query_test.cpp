/*
 * Pins down the exact text that the repair query helpers produce: symbol queries, the base query,
 * If-Match and Range values, and header lookup. Most tests are tables of input and literal result,
 * so a change in order, separators or budget arithmetic shows up at once. The symbol tests chain
 * the helpers as a request would: base query, then budget, then the split into queries.
 */
#include "transport/file_repair/repair/repair_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ozu::repair_query {
namespace {

using strings = std::vector<std::string>;

// Blocks and ESIs are out of order here, so the expected queries also show the sorting. The base
// is 33 characters and each block's full part 16, from which the budgets below follow.
const missing_symbol_list scattered = {{3, {9, 4, 5, 6}}, {0, {2, 7, 8}}};
const std::string scattered_base = "fileURI=/a/b.dat&Content-MD5=X1Y2";

TEST(repair_query, splits_the_missing_symbols_within_the_budget_and_drops_runs_that_fit_nowhere)
{
    // At 65 both blocks just fit (33 + 16 + 16); at 50 each needs its own query of 49. At 45 only
    // one-digit runs fit (33 + 11 + 1), so 7-8 and 4-6, which need 47, are dropped whole and their
    // symbols not counted. At 33 there is no room for any of the four runs.
    struct
    {
        std::uint32_t budget;
        strings queries;
        std::size_t symbols;
        std::size_t dropped;
    } const cases[] = {
        {100, {scattered_base + "&SBN=0;ESI=2,7-8&SBN=3;ESI=4-6,9"}, 7, 0},
        {65, {scattered_base + "&SBN=0;ESI=2,7-8&SBN=3;ESI=4-6,9"}, 7, 0},
        {50, {scattered_base + "&SBN=0;ESI=2,7-8", scattered_base + "&SBN=3;ESI=4-6,9"}, 7, 0},
        {45, {scattered_base + "&SBN=0;ESI=2", scattered_base + "&SBN=3;ESI=9"}, 2, 2},
        {33, {}, 0, 4},
    };
    for (const auto& c : cases) {
        const symbol_queries built = build_symbol_queries(scattered_base, scattered, c.budget);
        EXPECT_EQ(built.queries, c.queries) << c.budget;
        EXPECT_EQ(built.symbols, c.symbols) << c.budget;
        EXPECT_EQ(built.dropped_runs, c.dropped) << c.budget;
    }
}

TEST(repair_query, forms_runs_from_sorted_esis_and_keeps_equal_ones_apart)
{
    // A run grows only when the next ESI is exactly one higher, so a repeated 5 starts a new run.
    // A block without ESIs leaves no trace, and entries of the same block are neither merged nor
    // reordered: block 2 keeps 1 before 0.
    struct
    {
        missing_symbol_list missing;
        std::string tail;
    } const cases[] = {
        {{{1, {5, 5}}}, "&SBN=1;ESI=5,5"},
        {{{1, {7, 6}}}, "&SBN=1;ESI=6-7"},
        {{{1, {4, 5}}, {0, {}}}, "&SBN=1;ESI=4-5"},
        {{{2, {-2, -1, 0, 3}}}, "&SBN=2;ESI=-2-0,3"},
        {{{2, {1}}, {1, {3}}, {2, {0}}}, "&SBN=1;ESI=3&SBN=2;ESI=1&SBN=2;ESI=0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_symbol_queries("fileURI=x", c.missing, 1000).queries, strings{"fileURI=x" + c.tail});
    EXPECT_TRUE(build_symbol_queries("fileURI=x", {}, 1000).queries.empty());
}

TEST(repair_query, a_long_list_goes_on_in_further_queries_that_open_the_block_again)
{
    std::vector<std::int32_t> esis;
    // Even numbers only, so no two ESIs are adjacent and each is a run of its own. That lets the
    // commas plus one in a query count its symbols below.
    for (std::int32_t esi = 0; esi < 20000; esi += 2)
        esis.push_back(esi);
    const std::string base = base_query("http://example.com/a.bin", "");
    const std::uint32_t budget = symbol_query_budget(8190, std::string("http://repair.example.com/fr").size());
    const symbol_queries built = build_symbol_queries(base, {{4, esis}}, budget);

    ASSERT_GT(built.queries.size(), 1U);
    std::size_t named = 0;
    for (const std::string& query : built.queries) {
        EXPECT_LE(std::string("http://repair.example.com/fr?").size() + query.size(), 8190U);
        EXPECT_EQ(query.rfind(base + "&SBN=4;ESI=", 0), 0U);
        named += static_cast<std::size_t>(std::count(query.begin(), query.end(), ',')) + 1;
    }
    EXPECT_EQ(named, esis.size());
    EXPECT_EQ(built.symbols, esis.size());
}

TEST(repair_query, keeps_the_url_within_the_maximum_length)
{
    // One character goes to the question mark between URL and query: 200 - 30 - 1 = 169. The
    // result is unsigned, so a URL that is already too long must give 0 and not wrap round.
    EXPECT_EQ(symbol_query_budget(200, 30), 169U);
    EXPECT_EQ(symbol_query_budget(31, 30), 0U);
    EXPECT_EQ(symbol_query_budget(30, 30), 0U);
    EXPECT_EQ(symbol_query_budget(10, 30), 0U);
}

TEST(repair_query, encodes_only_control_characters_blanks_and_hashes_of_the_file_uri)
{
    // The percent sign stays as it is, so a URI that is already encoded is not encoded twice;
    // bytes above 0x7f, & and ? pass through too.
    EXPECT_EQ(base_query("http://h.example/a b#c\r\nX-Evil: 1\x7f%", "q+/=="),
              "fileURI=http://h.example/a%20b%23c%0D%0AX-Evil:%201%7F%&Content-MD5=q+/==");
    EXPECT_EQ(base_query("/a/b.dat", ""), "fileURI=/a/b.dat");
    EXPECT_EQ(base_query("/\xc3\xa9?x=1&y", "m"), "fileURI=/\xc3\xa9?x=1&y&Content-MD5=m");
}

TEST(repair_query, if_match_is_the_usable_etag_or_else_the_md5)
{
    // The flag rules out only the fallback to the MD5, not the ETag. A value with a control
    // character counts as unusable, since a line break in it would end the header early.
    EXPECT_EQ(if_match_value("abc", "md5", false), "\"abc\"");
    EXPECT_EQ(if_match_value("", "md5", false), "\"md5\"");
    EXPECT_EQ(if_match_value("", "md5", true), "");
    EXPECT_EQ(if_match_value("abc", "md5", true), "\"abc\"");
    EXPECT_EQ(if_match_value("a\r\nX: y", "md5", false), "\"md5\"");
    EXPECT_EQ(if_match_value("a\tb", "", false), "");
    EXPECT_EQ(if_match_value("", "md5\r\nX: y", false), "");
    EXPECT_EQ(if_match_header_length("\"abc\""), 16U);
    EXPECT_EQ(if_match_header_length(""), 0U);
}

MissingByteRangeInfo run_of(std::vector<byte_range> ranges)
{
    MissingByteRangeInfo run;
    run._byteRanges = std::move(ranges);
    return run;
}

TEST(repair_query, groups_whole_runs_into_range_values_in_the_order_given)
{
    const std::map<std::uint32_t, MissingByteRangeInfo> runs = {
        {3000, run_of({{3000, 3099}, {3500, 3599}})}, {0, run_of({{0, 9}})}, {9000, run_of({})}};
    // Key 7 has no entry and 9000 has no ranges; both are passed over. The others keep the order
    // of the keys, not that of the map.
    const std::vector<std::uint32_t> keys = {3000, 7, 0, 9000};
    // The budget does not cap the whole value: at 25 the joined one still comes out, though it is
    // 29 characters long. A run is never split or dropped, so even a budget of 0 gives one value
    // per run.
    struct
    {
        std::uint64_t budget;
        strings values;
    } const cases[] = {
        {101, {"bytes=3000-3099,3500-3599,0-9"}},         {25, {"bytes=3000-3099,3500-3599,0-9"}},
        {24, {"bytes=3000-3099,3500-3599", "bytes=0-9"}}, {5, {"bytes=3000-3099,3500-3599", "bytes=0-9"}},
        {0, {"bytes=3000-3099,3500-3599", "bytes=0-9"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(byte_range_values(keys, runs, c.budget), c.values) << c.budget;
    EXPECT_TRUE(byte_range_values({7, 9000}, runs, 100).empty());
}

TEST(repair_query, finds_headers_in_any_letter_case)
{
    const strings names = {"Server", "location", "Content-Range"};
    const strings values = {"MBMS/6", "http://b.example/x"};
    EXPECT_EQ(find_header(names, values, "Location").value, "http://b.example/x");
    EXPECT_EQ(find_header(names, values, "SERVER").value, "MBMS/6");
    // The third name has no value beside it, so the lookup must report the name as found but the
    // value as absent, without reading past the shorter list.
    const header_lookup range = find_header(names, values, "content-range");
    EXPECT_TRUE(range.named);
    EXPECT_FALSE(range.value);
    EXPECT_FALSE(find_header(names, values, "ETag").named);
    EXPECT_EQ(query_of("http://s.example/fr?a=1?b"), "?a=1?b");
    EXPECT_EQ(query_of("http://s.example/fr"), "");
}

} // namespace
} // namespace ozu::repair_query
