/*
 * Checks how URIs become storage paths and how references resolve against a base. A storage path
 * drops the scheme and rewrites the authority into one folder name, so the tests look for
 * collisions between URIs and for paths that climb out of their root. Each converter both returns
 * a verdict and fills an output, and the two are checked together because the output is also set
 * when the verdict is false. Messages are read back through a capturing log.
 */
#include "foundation/common/utils/uri_utils.h"
#include "tests/support/foundation/capturing_log.h"

#include <gmock/gmock.h>

#include <map>
#include <utility>
#include <vector>

namespace ozu::ozu_utils {
namespace {

using namespace std::string_literals;

TEST(uri_utils, storage_path_flattens_the_authority)
{
    // Only the authority is rewritten: "." becomes "_", while "_", ":" and "%" are percent-encoded
    // so that they cannot be mistaken for it. Thus a.b:80 gives a_b%3A80, and the dot in /c.d/e
    // stays. Without a lower-case scheme at the very start the result is false and the path is the
    // URI as given. Names such as "..a" or "..." are no step to a parent folder.
    const std::tuple<std::string, bool, std::string> cases[] = {
        {"http://a.b:80/c.d/e", true, "a_b%3A80/c.d/e"},
        {"https://u:p@a.b/", true, "u%3Ap@a_b/"},
        {"http://a_b%/c_d:e", true, "a%5Fb%25/c_d:e"},
        {"http:///x", true, "/x"},
        {"http://h/..a/b../...?x=1", true, "h/..a/b../...?x=1"},
        {"http://a.b", false, "a.b"},
        {"HTTP://a.b/c", false, "HTTP://a.b/c"},
        {" http://a.b/c", false, " http://a.b/c"},
        {"dir/file.txt", false, "dir/file.txt"},
    };
    for (const auto& [uri, converts, expected] : cases) {
        std::string path = "stale";
        EXPECT_EQ(convert_uri_to_path(uri, path), converts) << uri;
        EXPECT_EQ(path, expected);
    }
}

TEST(uri_utils, no_two_uris_of_one_scheme_share_a_storage_path)
{
    // Pairs that a folder name of "_" for both "." and ":" gave one path, and their look-alikes.
    const std::vector<std::string> uris = {
        "http://a.b/x",   "http://a_b/x",   "http://a:b/x",    "http://h:8080/x", "http://h_8080/x", "http://h.8080/x",
        "http://a._b/x",  "http://a_.b/x",  "http://a.%5Fb/x", "http://a%5F.b/x", "http://a%3Ab/x",  "http://a%b/x",
        "http://a%25b/x", "http://a/b.c/x", "http://a_b.c/x",  "http://_/x",      "http://%5F/x",    "http://./x"};
    // Maps each path to the first URI that gave it.
    std::map<std::string, std::string> owner_of;
    for (const std::string& uri : uris) {
        std::string path;
        ASSERT_TRUE(convert_uri_to_path(uri, path)) << uri;
        EXPECT_FALSE(escapesItsRoot(path)) << uri;
        // emplace keeps the entry that is there, so on a collision at->second is the earlier URI
        // and the message names both.
        const auto [at, fresh] = owner_of.emplace(path, uri);
        EXPECT_TRUE(fresh) << uri << " and " << at->second << " share " << path;
    }

    // A plain host name keeps the path that it always had; the scheme still gives none of its own.
    std::string http, https;
    ASSERT_TRUE(convert_uri_to_path("http://www.a.b/c", http) && convert_uri_to_path("https://www.a.b/c", https));
    EXPECT_EQ(http, "www_a_b/c");
    EXPECT_EQ(https, http);
}

TEST(uri_utils, uri_that_could_leave_its_root_gets_no_path_at_all)
{
    for (const std::string& uri : {"http://h/../x"s, "https://h/a/.."s, "http://../x"s, "http://.."s, "../x"s, ".."s,
                                   "ftp://h/../x"s, "http://h/a\0b"s}) {
        for (const auto convert :
             {convert_uri_to_path, convert_http_based_uri_to_path, convert_https_based_uri_to_path}) {
            // The stale text must be cleared, so that a caller that ignores the result has no path
            // to use.
            std::string path = "stale";
            EXPECT_FALSE(convert(uri, path)) << uri;
            EXPECT_EQ(path, "") << uri;
        }
    }
}

TEST(uri_utils, each_failed_scheme_test_says_why)
{
    test::capturing_log log(log_tag::ozu_sd);
    EXPECT_TRUE(isGivenURIValid("https://h/http://"));
    EXPECT_FALSE(isGivenURIContainsHTTPS("http://h"));
    EXPECT_THAT(log.messages(),
                testing::ElementsAre("[ERROR] isGivenURIValid() http:// not in beginning of URI  https://h/http://",
                                     "[ERROR] isGivenURIContainsHTTPS() https:// not found in URI  http://h"));
}

TEST(uri_utils, strips_the_scheme_and_the_folders)
{
    std::string rest;
    EXPECT_TRUE(stripHttpScheme("http://x/y", rest));
    EXPECT_EQ(rest, "x/y");
    // On failure the output gets the whole input, not the rest of the call before.
    EXPECT_FALSE(stripHttpScheme("https://x/y", rest));
    EXPECT_EQ(rest, "https://x/y");

    // Both kinds of slash separate folders, and a path that ends in one has an empty file name.
    for (const char* path : {"/a/b/c.txt", "a/b\\c.txt", "c.txt"})
        EXPECT_EQ(get_filename_fromGivenCompleteFilePath(path), "c.txt");
    EXPECT_EQ(get_filename_fromGivenCompleteFilePath("/a/b/"), "");
}

TEST(uri_utils, a_reference_resolves_against_its_base_as_a_client_resolves_it)
{
    // The last segment, "d;p", gives way to a relative path but stays when the reference is empty
    // or only a query.
    const std::string base = "http://a/b/c/d;p?q";
    // Fragments are dropped, and a ".." above the root is ignored, so "../../../g" ends at /g just
    // as "../../g" does. Only whole segments count as dots: "g.." is a plain name.
    const std::pair<const char*, const char*> cases[] = {
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y#s", "http://a/b/c/g?y"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"https://h/x/../i", "https://h/i"},
        {"g..", "http://a/b/c/g.."},
    };
    for (const auto& [reference, resolved] : cases)
        EXPECT_EQ(resolve_uri_reference(base, reference), resolved) << reference;
    // A base without a path gets the slash that it lacks.
    EXPECT_EQ(resolve_uri_reference("http://h", "i"), "http://h/i");
    // Dots in the base count too: /p/x/../ is /p/, and one more step up reaches the root.
    EXPECT_EQ(resolve_uri_reference("http://h/p/x/../", "../init/v.mp4"), "http://h/init/v.mp4");
    // Without a scheme the two are merely joined and the dots stay.
    EXPECT_EQ(resolve_uri_reference("no/scheme/", "../i"), "no/scheme/../i");
}

} // namespace
} // namespace ozu::ozu_utils
