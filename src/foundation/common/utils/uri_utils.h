#pragma once

#include <string>
#include <string_view>

namespace ozu::ozu_utils {

// Whether the URI begins with the scheme, in lower case. Each scheme that it does not begin with costs an ERROR line.
bool isGivenURIValid(const std::string& uri); ///< either of the two
bool isGivenURIContainsHTTP(const std::string& uri);
bool isGivenURIContainsHTTPS(const std::string& uri);

/// Whether a path or URI could lead out of the folder it is put under: it has a ".." segment or a NUL byte.
bool escapesItsRoot(std::string_view path);

/// Whether a relative path names something inside the folder it is put under, and not that folder itself: it does
/// not `escapesItsRoot`, and has a segment other than ".". A folder that its owner empties may be put there alone.
bool liesStrictlyBelowItsRoot(std::string_view path);

/// Why a scratch space path is not to be emptied, for the line that says so; empty where it may be. One that does not
/// `liesStrictlyBelowItsRoot` names the folder of the stores, or the data folder with its lock file; one whose first
/// folder is a store's own (the reliable storage's, its drafts' and logs', the received files', the DASH copies',
/// service discovery's, the reception reports', the consumption reports' waiting for their post or the repairs'
/// answers), in any case, as a card's file system may not tell them apart, names that store or a folder of it.
std::string_view whyScratchIsNotCleared(std::string_view path);

/// Gives the relative path under which the file of an HTTP or HTTPS URI is stored: the URI without its scheme, its
/// authority (up to the first "/") made one folder name with "_" for every ".", and "%3A", "%5F" and "%25" for every
/// ":", "_" and "%". Two URIs of one scheme never share a path; an HTTP and an HTTPS URI that differ only in their
/// scheme do, as they name one file.
///
/// On failure `path` is empty for a URI that `escapesItsRoot`, whatever its scheme; else it is the URI when the
/// scheme is wrong, and the URI without its scheme when no "/" follows that.
bool convert_uri_to_path(const std::string& uri, std::string& path);

// The same for one scheme.
bool convert_http_based_uri_to_path(const std::string& uri, std::string& path);
bool convert_https_based_uri_to_path(const std::string& uri, std::string& path);

/// Copies the text without a leading "http://", and returns whether it had one.
bool stripHttpScheme(const std::string& text, std::string& stripped);

/// The URI that `reference` names when read against `base`, as a client resolves it: a reference with a scheme
/// stands alone, one beginning "//" or "/" replaces the authority or the path, any other replaces what follows the
/// last "/" of the base's path; "." and ".." segments are then removed. The fragment is dropped. A base without a
/// scheme is only put before the reference. Costs the length of the two.
std::string resolve_uri_reference(const std::string& base, const std::string& reference);

/// What follows the last slash or backslash.
std::string get_filename_fromGivenCompleteFilePath(const std::string& path);

} // namespace ozu::ozu_utils
