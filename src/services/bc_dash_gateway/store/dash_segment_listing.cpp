#include "services/bc_dash_gateway/store/dash_segment_listing.h"

#include "services/bc_dash_gateway/interface/ddf_file_store_interface.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace ozu {
namespace {

/// FNV-1a, which a prefix's hash extends by one character at a time.
constexpr std::uint64_t hash_basis = 14695981039346656037ULL;
constexpr std::uint64_t hash_prime = 1099511628211ULL;

std::uint64_t extend(std::uint64_t hash, char next)
{
    return (hash ^ static_cast<unsigned char>(next)) * hash_prime;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

/// Whether `url` is `prefix`, a number of one digit or more, and `suffix`.
bool numbered_between(const std::string& url, const std::string& prefix, const std::string& suffix)
{
    if (url.size() < prefix.size() + 1 + suffix.size() || url.compare(0, prefix.size(), prefix) != 0 ||
        url.compare(url.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const auto end = url.end() - static_cast<std::ptrdiff_t>(suffix.size());
    return std::all_of(url.begin() + static_cast<std::ptrdiff_t>(prefix.size()), end, is_digit);
}

std::uint64_t hash_of(const std::string& text)
{
    std::uint64_t hash = hash_basis;
    for (const char c : text)
        hash = extend(hash, c);
    return hash;
}

/// The hash of a folder and a suffix: that of the folder, extended by the suffix read from its end.
std::uint64_t folder_hash(std::uint64_t folder, std::uint64_t reversed_suffix)
{
    return folder * hash_prime ^ reversed_suffix;
}

std::uint64_t reversed_hash_of(const std::string& text)
{
    std::uint64_t hash = hash_basis;
    for (auto c = text.rbegin(); c != text.rend(); ++c)
        hash = extend(hash, *c);
    return hash;
}

/// The URL without its fragment, and its path: the URL without its query too.
std::string without_fragment(const std::string& url)
{
    return url.substr(0, url.find('#'));
}
std::string path_of(const std::string& url)
{
    return url.substr(0, url.find_first_of("?#"));
}

/// The pattern as a request is matched to it: on the path, unless its number lies in the query.
std::pair<std::string, std::string> as_matched(std::pair<std::string, std::string> pattern)
{
    const bool in_query = pattern.first.find('?') != std::string::npos;
    const std::size_t cut = pattern.second.find_first_of(in_query ? "#" : "?#");
    if (cut != std::string::npos)
        pattern.second.erase(cut);
    return pattern;
}

} // namespace

dash_segment_listing::dash_segment_listing(const dash_listed_segments& listed, const dash_segment_listing* previous)
    : _complete(listed.complete)
{
    for (const std::string& url : listed.whole)
        _whole.insert(path_of(url));
    for (const auto& named : listed.numbered) {
        const auto pattern = as_matched(named);
        if (contains(_listed, pattern))
            continue;
        add(_listed, pattern);
        const std::size_t slash = pattern.first.rfind('/');
        if (slash == std::string::npos || pattern.first.find('?') != std::string::npos)
            continue;
        const std::string folder = pattern.first.substr(0, slash + 1);
        _folders[folder_hash(hash_of(folder), reversed_hash_of(pattern.second))].emplace_back(folder, pattern.second);
    }
    if (!previous)
        return;
    const auto carry = [&](const patterns& from) {
        for (const auto& [hash, bucket] : from)
            for (const auto& pattern : bucket)
                if (!contains(_listed, pattern) && !contains(_dropped, pattern)) {
                    add(_dropped, pattern);
                    ++_dropped_count;
                }
    };
    carry(previous->_listed);
    if (_dropped_count + previous->_dropped_count <= most_dropped)
        carry(previous->_dropped);
}

void dash_segment_listing::add(patterns& into, const std::pair<std::string, std::string>& pattern)
{
    into[hash_of(pattern.first)].push_back(pattern);
}

bool dash_segment_listing::contains(const patterns& in, const std::pair<std::string, std::string>& pattern)
{
    const auto bucket = in.find(hash_of(pattern.first));
    return bucket != in.end() &&
           std::find(bucket->second.begin(), bucket->second.end(), pattern) != bucket->second.end();
}

bool dash_segment_listing::lists(const std::string& url) const
{
    const std::string request = without_fragment(url);
    const std::string path = path_of(request);
    const bool queried = path.size() != request.size();
    if (_whole.count(path) != 0 || fits(_listed, path) || (queried && fits(_listed, request)))
        return true;
    if (fits(_dropped, path) || (queried && fits(_dropped, request)))
        return false;
    return !_complete || !beside_listed(path);
}

bool dash_segment_listing::drops(const std::string& url) const
{
    const std::string request = without_fragment(url);
    const std::string path = path_of(request);
    const bool queried = path.size() != request.size();
    if (_whole.count(path) != 0 || fits(_listed, path) || (queried && fits(_listed, request)))
        return false;
    return fits(_dropped, path) || (queried && fits(_dropped, request));
}

bool dash_segment_listing::beside_listed(const std::string& url) const
{
    if (_folders.empty())
        return false;
    // The hashes of each suffix of the URL, read from its end.
    std::vector<std::uint64_t> suffix_hash(url.size() + 1, hash_basis);
    for (std::size_t at = url.size(); at > 0; --at)
        suffix_hash[at - 1] = extend(suffix_hash[at], url[at - 1]);
    std::uint64_t folder = hash_basis;
    std::size_t folder_end = std::string::npos;
    std::uint64_t hash = hash_basis;
    for (std::size_t at = 0; at < url.size(); ++at) {
        hash = extend(hash, url[at]);
        if (url[at] == '/') {
            folder = hash;
            folder_end = at + 1;
            continue;
        }
        // The end of a run of digits that follows the folder: what comes after it is the ending.
        if (folder_end == std::string::npos || !is_digit(url[at]) || (at + 1 < url.size() && is_digit(url[at + 1])))
            continue;
        const auto bucket = _folders.find(folder_hash(folder, suffix_hash[at + 1]));
        if (bucket == _folders.end())
            continue;
        for (const auto& [listed_folder, suffix] : bucket->second)
            if (listed_folder.size() == folder_end && url.compare(0, folder_end, listed_folder) == 0 &&
                url.size() - (at + 1) == suffix.size() && url.compare(at + 1, suffix.size(), suffix) == 0)
                return true;
    }
    return false;
}

bool dash_segment_listing::fits(const patterns& in, const std::string& url)
{
    if (in.empty())
        return false;
    // The number follows the prefix: only the prefixes of the URL that a digit follows are looked up, each by the
    // hash that the one before it extends.
    std::uint64_t hash = hash_basis;
    for (std::size_t length = 0; length < url.size(); ++length) {
        if (is_digit(url[length])) {
            const auto bucket = in.find(hash);
            if (bucket != in.end())
                for (const auto& [prefix, suffix] : bucket->second)
                    if (prefix.size() == length && numbered_between(url, prefix, suffix))
                        return true;
        }
        hash = extend(hash, url[length]);
    }
    return false;
}

} // namespace ozu
