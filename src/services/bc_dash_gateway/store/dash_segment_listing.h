#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace ozu {

struct dash_listed_segments;

/// What a service's MPD lists, indexed for the unicast fallback's look-ups, and what its earlier MPDs listed that it
/// no longer does. Immutable once made; any thread may read.
class dash_segment_listing
{
public:
    /// At most this many patterns that earlier MPDs dropped are kept; past it, only those of the last change.
    static constexpr std::size_t most_dropped = 4096;

    /// `previous` is the listing that this one replaces, or null; it is not kept.
    dash_segment_listing(const dash_listed_segments& listed, const dash_segment_listing* previous);

    /// Whether the fallback may fetch `url`, an "http://" URL. Both it and what the MPD lists are compared with their
    /// percent-escapes made alike: an escaped unreserved character decoded, a byte outside the URI's characters
    /// escaped, the hex digits upper-case. It is matched on its path, its query and fragment left
    /// out, as a player's request is matched to a pattern (a pattern whose number lies in its query is matched with the
    /// query). What this MPD lists passes: a URL it names whole, or one that fits a pattern (a number of decimal
    /// digits where the pattern's number goes). Of the rest, a URL is refused when it fits the pattern of a
    /// Representation that an earlier MPD listed and this one does not, or when it is a numbered segment in the folder
    /// of a listed pattern and ends as that pattern ends, as a Representation's segments beside the listed ones do
    /// (unless the MPD named more URLs than it learnt). Any other URL is let through. Costs the URL's length, the
    /// digits that follow each listed prefix that begins it, and the patterns whose prefix and suffix, or folder and
    /// ending, it has; not the number listed. Made at the cost of the patterns, each held once.
    bool lists(const std::string& url) const;

    /// Whether `url` fits only the pattern of a Representation that an earlier MPD listed and this one does not: what
    /// this MPD lists whole or by a pattern is not dropped, and nor is a URL that no pattern ever named.
    bool drops(const std::string& url) const;

private:
    using pattern = std::pair<std::string, std::string>;
    struct pattern_hash
    {
        std::size_t operator()(const pattern& named) const;
    };
    /// Patterns held once each, looked up by the hash of their prefix and suffix; the hashes of their prefixes tell
    /// which prefixes of a request to look at.
    struct patterns
    {
        std::unordered_set<pattern, pattern_hash> all;
        std::unordered_set<std::uint64_t> prefixes;
        std::unordered_map<std::uint64_t, std::vector<const pattern*>> buckets;
        bool empty() const { return all.empty(); }
    };

    /// Adds the pattern unless it is held; whether it was added.
    static bool add(patterns& into, const pattern& named);
    static bool contains(const patterns& in, const pattern& named) { return in.all.count(named) != 0; }
    /// Whether a pattern of `in` fits `url`.
    static bool fits(const patterns& in, const std::string& url);
    /// Whether this MPD lists `url` (true), a pattern only an earlier one listed fits it (false), or neither; with the
    /// path it was matched on.
    std::pair<std::optional<bool>, std::string> judged(const std::string& url) const;
    /// Whether `url` is a numbered segment beside a listed pattern, with its ending.
    bool beside_listed(const std::string& url) const;

    /// The patterns listed now, and those dropped.
    patterns _listed;
    patterns _dropped;
    /// The listed patterns by a hash of their folder (the prefix up to its last "/") and of their suffix.
    std::unordered_map<std::uint64_t, std::vector<std::pair<std::string, std::string>>> _folders;
    std::size_t _dropped_count = 0;
    /// The URLs listed whole, without their query and fragment.
    std::set<std::string> _whole;
    bool _complete = true;
};

} // namespace ozu
