#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ozu {

struct dash_listed_segments;

/// What a service's MPD lists, indexed for the unicast fallback's look-ups. Immutable once made; any thread may read.
class dash_segment_listing
{
public:
    explicit dash_segment_listing(const dash_listed_segments& listed);

    /// Whether `url`, an "http://" URL, is one of the listed initialization URLs, or a listed segment URL with a
    /// number of decimal digits where its number goes; always true when some listed segment URL has no number. Costs
    /// the URL's length and the listed URLs that begin it, not the number listed.
    bool lists(const std::string& url) const;

private:
    /// Whether a listed segment URL whose prefix is the first `length` characters of `url`, of hash `hash`, fits it.
    bool listed_with_prefix(const std::string& url, std::size_t length, std::uint64_t hash) const;

    /// The prefixes by their hash, each with its suffixes.
    std::unordered_map<std::uint64_t, std::vector<std::pair<std::string, std::string>>> _by_prefix;
    std::set<std::string> _initializations;
    bool _any = false;
};

} // namespace ozu
