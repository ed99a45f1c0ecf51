/*
 * Recognises HTTP and HTTPS URIs, maps them to relative storage paths, judges relative paths by
 * their segments, and resolves URI references. A conversion runs in a fixed order: the check for
 * leaving the root, the copy into the output, the scheme test, then the flattening of the
 * authority. It stops at the first step that fails, and the output keeps what the steps so far
 * have put there. Resolution splits base and reference into parts that keep their delimiters,
 * picks parts from each, removes dot segments and joins the result again.
 */
#include "foundation/common/utils/uri_utils.h"

#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/logger.h"
#include "foundation/common/utils/text_utils.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace ozu::ozu_utils {
namespace {

constexpr std::string_view http_scheme = "http://";
constexpr std::string_view https_scheme = "https://";

const auto* const _logger = csw::logging::get_logger(log_tag::ozu_sd);
const auto* const _manager_logger = csw::logging::get_logger(log_tag::ozu_mgr);

/// A scheme, and what a test for it says when the URI does not begin with it.
struct scheme_test
{
    std::string_view scheme;
    const char* absent;
    const char* late;
};

constexpr scheme_test http_test{http_scheme, "isGivenURIContainsHTTP() http:// not found in URI  ",
                                "isGivenURIContainsHTTP() http:// not in beginning of URI  "};
constexpr scheme_test https_test{https_scheme, "isGivenURIContainsHTTPS() https:// not found in URI  ",
                                 "isGivenURIContainsHTTPS() https:// not in beginning of URI  "};
// These two differ from the tests above only in the function name they log.
constexpr scheme_test http_validity_test{http_scheme, "isGivenURIValid() http:// not found in URI  ",
                                         "isGivenURIValid() http:// not in beginning of URI  "};
constexpr scheme_test https_validity_test{https_scheme, "isGivenURIValid() https:// not found in URI  ",
                                          "isGivenURIValid() https:// not in beginning of URI  "};

bool has_scheme(const std::string& uri, const scheme_test& test)
{
    if (startsWith(uri, test.scheme))
        return true;
    // The URI is already known not to begin with the scheme, so a hit here lies further in. It
    // only selects the message; the result is false either way.
    const bool occurs = uri.find(test.scheme) != std::string::npos;
    OZU_ERROR(_logger, occurs ? test.late : test.absent, uri);
    return false;
}

/// Starts a conversion: `path` becomes the URI, or empty when that is unsafe as a path.
bool copy_if_safe(const std::string& uri, std::string& path)
{
    // The whole URI is tested, query included, because flattening rewrites just the scheme and
    // authority and leaves the rest in the path.
    if (escapesItsRoot(uri)) {
        OZU_ERROR(_logger, "URI has a .. segment or a NUL byte and gets no storage path  ", uri);
        path.clear();
        return false;
    }
    path = uri;
    return true;
}

/// The authority as one folder name. A dot becomes "_", as it always has, so that what is stored under a plain host
/// name is found again; a colon, an underscore and the escape itself become "%3A", "%5F" and "%25". No two
/// authorities then give one name ("a.b" and "a_b", "h:8080" and "h_8080" differ), and the name holds no "/".
std::string escaped_authority(std::string_view authority)
{
    std::string name;
    name.reserve(authority.size());
    for (const char c : authority) {
        // "a.b_c:80" becomes "a_b%5Fc%3A80". The percent sign needs its own escape, or an
        // authority "a%3Ab" would share a name with "a:b".
        switch (c) {
        case '.':
            name += '_';
            break;
        case ':':
            name += "%3A";
            break;
        case '_':
            name += "%5F";
            break;
        case '%':
            name += "%25";
            break;
        default:
            name += c;
        }
    }
    return name;
}

/// Turns a URI that begins with the scheme into its storage path. `no_slash` is the line for one without a "/".
bool flatten_authority(std::string& path, std::string_view scheme, const char* no_slash)
{
    // The search starts behind the scheme, whose own slashes would otherwise be found first.
    const std::size_t slash = path.find('/', scheme.size());
    if (slash == std::string::npos) {
        OZU_ERROR(_logger, no_slash, path);
    } else {
        path.replace(0, slash, escaped_authority(std::string_view(path).substr(scheme.size(), slash - scheme.size())));
        return true;
    }
    path.erase(0, scheme.size());
    return false;
}

} // namespace

bool isGivenURIValid(const std::string& uri)
{
    // Both tests run before they are combined, so an accepted URI still logs an ERROR line for the
    // scheme it does not have.
    const bool is_http = has_scheme(uri, http_validity_test);
    const bool is_https = has_scheme(uri, https_validity_test);
    return is_http || is_https;
}

bool isGivenURIContainsHTTP(const std::string& uri)
{
    return has_scheme(uri, http_test);
}

bool isGivenURIContainsHTTPS(const std::string& uri)
{
    return has_scheme(uri, https_test);
}

bool escapesItsRoot(std::string_view path)
{
    return csw::base::file::escapes_root(path);
}

bool liesStrictlyBelowItsRoot(std::string_view path)
{
    std::vector<std::string_view> segments;
    // Empty pieces are dropped, so "", "/" and "./" yield no segment other than "." and are
    // refused, while "./a" and "a//b" pass.
    tokenize(path, "/", segments);
    return !escapesItsRoot(path) &&
           std::any_of(segments.begin(), segments.end(), [](std::string_view segment) { return segment != "."; });
}

std::string_view whyScratchIsNotCleared(std::string_view path)
{
    // The folders that the stores make directly below a storage root.
    static constexpr std::string_view stores[] = {"reliable_data_storage",
                                                  "reliable_data_storage.tmp",
                                                  "reliable_data_storage.changes",
                                                  "FDRoot",
                                                  "DashRoot",
                                                  "service_discovery",
                                                  "reception_report",
                                                  "consumption_report",
                                                  "file_repair"};
    if (!liesStrictlyBelowItsRoot(path))
        return "is not below the storage root, which holds the stores";
    std::vector<std::string_view> segments;
    tokenize(path, "/", segments);
    // The check above has established that a segment other than "." exists, so the iterator can be
    // dereferenced below. Leading "." segments are skipped, or "./FDRoot" would go unnoticed.
    const auto first =
        std::find_if(segments.begin(), segments.end(), [](std::string_view segment) { return segment != "."; });
    // Whole names of the first folder are compared: "fdroot/x" matches, "FDRoot2" and "tmp/FDRoot"
    // do not.
    const bool store = std::any_of(std::begin(stores), std::end(stores),
                                   [&](std::string_view folder) { return equalsIgnoreCase(*first, folder); });
    return store ? "names a store's own folder, which clearing would empty" : std::string_view();
}

bool convert_uri_to_path(const std::string& uri, std::string& path)
{
    // The copy comes before the scheme test so that a URI with a wrong scheme is already in the
    // output when this returns. The function called below makes the same copy and test again, as
    // it can also be called by itself.
    if (!copy_if_safe(uri, path) || !isGivenURIValid(uri))
        return false;
    if (isGivenURIContainsHTTP(uri)) {
        OZU_DEBUG(_logger, "convert_uri_to_path() URI is based on http://  ", uri);
        return convert_http_based_uri_to_path(uri, path);
    }
    OZU_DEBUG(_logger, "convert_uri_to_path() URI is based on https://  ", uri);
    return convert_https_based_uri_to_path(uri, path);
}

bool convert_http_based_uri_to_path(const std::string& uri, std::string& path)
{
    // The order of the operands fixes what a failure leaves in the path: nothing, the URI, or the
    // URI without its scheme. Flattening relies on the scheme being at the front, which the middle
    // operand ensures.
    return copy_if_safe(uri, path) && isGivenURIContainsHTTP(uri) &&
           flatten_authority(path, http_scheme,
                             "convert_http_based_uri_to_path() URI does not contain / after http://  ");
}

bool convert_https_based_uri_to_path(const std::string& uri, std::string& path)
{
    return copy_if_safe(uri, path) && isGivenURIContainsHTTPS(uri) &&
           flatten_authority(path, https_scheme,
                             "convert_https_based_uri_to_path() URI does not contain / after https://  ");
}

bool stripHttpScheme(const std::string& text, std::string& stripped)
{
    const bool found = startsWith(text, http_scheme);
    stripped = text.substr(found ? http_scheme.size() : 0);
    return found;
}

namespace {

/// The parts of a URI or reference, each with the delimiter that opens it ("x:", "//a", "?q"); an absent one is empty.
struct uri_parts
{
    std::string scheme;
    std::string authority;
    std::string path;
    std::string query;
};

/// The length of the scheme and its ":" that `uri` begins with, or 0.
std::size_t scheme_length(const std::string& uri)
{
    // The cast is needed because the character functions are undefined for negative char values,
    // which bytes above 0x7F can be.
    if (uri.empty() || !std::isalpha(static_cast<unsigned char>(uri[0])))
        return 0;
    for (std::size_t at = 1; at < uri.size(); ++at) {
        const char c = uri[at];
        if (c == ':')
            return at + 1;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return 0;
    }
    return 0;
}

uri_parts split_uri(const std::string& uri)
{
    uri_parts parts;
    std::size_t at = scheme_length(uri);
    parts.scheme = uri.substr(0, at);
    // A missing delimiter gives npos, which the minimum turns into the end of the text. The
    // fragment bounds the other parts, so in "a#b?c" the question mark opens no query.
    const std::size_t fragment = std::min(uri.find('#', at), uri.size());
    if (uri.compare(at, 2, "//") == 0) {
        const std::size_t end = std::min(uri.find_first_of("/?#", at + 2), fragment);
        parts.authority = uri.substr(at, end - at);
        at = end;
    }
    const std::size_t query = std::min(uri.find('?', at), fragment);
    parts.path = uri.substr(at, query - at);
    parts.query = uri.substr(query, fragment - query);
    return parts;
}

/// The path without its "." and ".." segments; a ".." above the root is dropped.
std::string remove_dot_segments(const std::string& path)
{
    std::string out;
    std::size_t at = 0;
    while (at < path.size()) {
        // A segment runs from its own slash up to the next one, hence the search from one further
        // on. It is therefore never empty, and its first character can be read. "/a/b/../c" is
        // walked as "/a", "/b", "/..", "/c" and gives "/a/c".
        const std::size_t end = std::min(path.find('/', at + 1), path.size());
        const std::string_view segment(path.data() + at, end - at);
        const bool last = end == path.size();
        const bool rooted = segment[0] == '/';
        if (segment == "/." || segment == "." || segment == "/.." || segment == "..") {
            // Two characters besides the slash mean "..", which also takes back the last segment
            // written, together with its slash. With nothing written there is nothing to take, so
            // "/../a" gives "/a".
            if (segment.size() - (rooted ? 1 : 0) == 2) {
                const std::size_t slash = out.rfind('/');
                out.erase(slash == std::string::npos ? 0 : slash);
            }
            // A dot segment at the end names a folder, so the slash is put back: "/a/b/.." gives
            // "/a/".
            if (last && rooted)
                out += '/';
            // A leading "./" or "../" goes with its slash.
            at = !rooted && !last ? end + 1 : end;
            continue;
        }
        out.append(segment);
        at = end;
    }
    return out;
}

} // namespace

std::string resolve_uri_reference(const std::string& base, const std::string& reference)
{
    if (scheme_length(reference) != 0) {
        uri_parts target = split_uri(reference);
        return target.scheme + target.authority + remove_dot_segments(target.path) + target.query;
    }
    // With no scheme there is nothing to resolve against, so the two are joined as they are and
    // dot segments stay.
    if (scheme_length(base) == 0)
        return base + reference;
    const uri_parts from = split_uri(base);
    uri_parts target = split_uri(reference);
    target.scheme = from.scheme;
    if (!target.authority.empty())
        return target.scheme + target.authority + remove_dot_segments(target.path) + target.query;
    target.authority = from.authority;
    if (target.path.empty()) {
        target.path = from.path;
        if (target.query.empty())
            target.query = from.query;
    } else if (target.path[0] != '/') {
        const std::size_t slash = from.path.rfind('/');
        const std::string directory = slash == std::string::npos ? std::string(from.authority.empty() ? "" : "/")
                                                                 : from.path.substr(0, slash + 1);
        target.path = directory + target.path;
    }
    // The parts still hold their delimiters, so plain joining restores the URI.
    return target.scheme + target.authority + remove_dot_segments(target.path) + target.query;
}

std::string get_filename_fromGivenCompleteFilePath(const std::string& path)
{
    const std::size_t separator = path.find_last_of("/\\");
    // A path that ends in a separator gives an empty name.
    std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
    OZU_DEBUG(_manager_logger, "get_filename_fromGivenCompleteFilePath() - myFileName is ", name);
    return name;
}

} // namespace ozu::ozu_utils
