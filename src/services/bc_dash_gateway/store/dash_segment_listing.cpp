#include "services/bc_dash_gateway/store/dash_segment_listing.h"

#include "services/bc_dash_gateway/interface/ddf_file_store_interface.h"

#include <algorithm>
#include <cstddef>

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

} // namespace

dash_segment_listing::dash_segment_listing(const dash_listed_segments& listed)
    : _initializations(listed.initializations)
{
    for (const auto& [prefix, suffix] : listed.numbered) {
        if (prefix.empty() && suffix.empty()) {
            _any = true;
            continue;
        }
        std::uint64_t hash = hash_basis;
        for (const char c : prefix)
            hash = extend(hash, c);
        _by_prefix[hash].emplace_back(prefix, suffix);
    }
}

bool dash_segment_listing::lists(const std::string& url) const
{
    if (_any || _initializations.count(url) != 0)
        return true;
    // The number follows the prefix: only the prefixes of the URL that a digit follows are looked up, each by the
    // hash that the one before it extends.
    std::uint64_t hash = hash_basis;
    for (std::size_t length = 0; length < url.size(); ++length) {
        if (is_digit(url[length]) && listed_with_prefix(url, length, hash))
            return true;
        hash = extend(hash, url[length]);
    }
    return false;
}

bool dash_segment_listing::listed_with_prefix(const std::string& url, std::size_t length, std::uint64_t hash) const
{
    const auto bucket = _by_prefix.find(hash);
    if (bucket == _by_prefix.end())
        return false;
    for (const auto& [prefix, suffix] : bucket->second)
        if (prefix.size() == length && numbered_between(url, prefix, suffix))
            return true;
    return false;
}

} // namespace ozu
