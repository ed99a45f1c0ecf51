#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
    /// The room of the URLs dropped whole when the listing gives none.
    static constexpr std::uint64_t default_room = std::uint64_t{64} << 10;

    /// `previous` is the listing that this one replaces, or null; it is not kept. Of the URLs that earlier MPDs named
    /// whole and this one does not, as many are kept as fit in `listed.room` bytes, those of the last change first and
    /// then the most recent; none when this MPD named more URLs than it learnt, any of which may be among them. They
    /// are not copied: successive listings share one record of the URLs dropped, to which each adds what it drops
    /// itself, and which holds what this listing and the one it replaces keep. Made at the cost of what this MPD
    /// lists and what it drops, whatever earlier MPDs dropped; a listing made from one that is no longer the last made
    /// from its record copies what that one kept, once (a failed replacement puts the served listing back as the last
    /// one instead: `withdrawn_after`).
    dash_segment_listing(const dash_listed_segments& listed, const dash_segment_listing* previous);

    /// Whether the fallback may fetch `url`, an "http://" URL. Both it and what the MPD lists are compared with their
    /// percent-escapes made alike: an escaped unreserved character decoded, a byte outside the URI's characters
    /// escaped, the hex digits upper-case. A pattern whose text before the number ends in an escape that the number's
    /// digits complete ("%4" before "$Number$") is compared as a player forms its URLs, by pasting the digits in: with
    /// the escapes of both left as they stand, their hex digits upper-case. It is matched on its path, its query and
    /// fragment left out, as a player's request is matched to a pattern (a pattern whose number lies in its query is
    /// matched with the query). What this MPD lists passes: a URL it names whole, or one that fits a pattern (a number
    /// of decimal digits where the pattern's number goes). Of the rest, a URL is refused when it fits the pattern of a
    /// Representation that an earlier MPD listed and this one does not, or is a URL that an earlier MPD named whole and
    /// this one does not, or when it is a numbered segment in the folder of a listed pattern and ends as that pattern
    /// ends, as a Representation's segments beside the listed ones do (unless the MPD named more URLs than it learnt).
    /// Any other URL is let through. Costs the URL's length, the digits that follow each listed prefix that begins it,
    /// and the patterns whose prefix and suffix, or folder and ending, it has; not the number listed. Made at the cost
    /// of the patterns and whole URLs, each held once.
    bool lists(const std::string& url) const;

    /// Whether this MPD names `url`, whole or by a pattern: what `lists` passes, less what it lets through unnamed. An
    /// MPD that named more URLs than it learnt may name any of those it lists: all of them pass.
    bool names(const std::string& url) const;

    /// Whether `url` fits only what an earlier MPD listed and this one does not (a Representation's pattern, or a URL
    /// named whole): what this MPD lists whole or by a pattern is not dropped, and nor is a URL that no MPD named.
    bool drops(const std::string& url) const;

    /// Puts this listing back as the last one made from its record of the URLs dropped whole: what the listings made
    /// after it added there is forgotten, so that the next one made from it adds only its own drops. Called when the
    /// listing that replaced it is withdrawn. A listing made after it that a reader still holds may then take what
    /// this listing's next ones drop for its own drops: URLs that it lists, or that its own line dropped too, so it
    /// refuses nothing that it names. Costs the entries forgotten.
    void withdrawn_after() const;

    /// How many entries its record of the URLs dropped whole holds, for this listing and those made from it.
    std::size_t dropped_entries() const;

private:
    /// The URLs dropped whole, shared by the listings that follow one another.
    class dropped_record;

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
        /// Whether a pattern is held in the form that a player's pasted digits complete.
        bool pasted = false;
        bool empty() const { return all.empty(); }
    };

    /// Adds the pattern unless it is held; whether it was added.
    static bool add(patterns& into, const pattern& named);
    static bool contains(const patterns& in, const pattern& named) { return in.all.count(named) != 0; }
    /// Whether a pattern of `in` fits `url`.
    static bool fits(const patterns& in, const std::string& url);
    /// Whether this MPD lists `url` (true), what only an earlier one listed fits it (false), or neither; with the
    /// path it was matched on.
    std::pair<std::optional<bool>, std::string> judged(const std::string& url) const;
    /// Whether a pattern of `in` fits the request, on its path or, when the request has a query, with it.
    static bool fits_request(const patterns& in, const std::string& request, const std::string& path);
    /// Records what `previous` named whole and this listing does not, and keeps of the record as much as fits in
    /// `room` bytes.
    void carry_whole(const dash_segment_listing& previous, std::uint64_t room);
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
    /// The URLs that earlier MPDs named whole and this one does not: those of `_dropped_record` from the `_oldest`th
    /// entry up to the `_end`th; none when the record is null.
    std::shared_ptr<dropped_record> _dropped_record;
    std::uint64_t _oldest = 0;
    std::uint64_t _end = 0;
    bool _complete = true;
};

} // namespace ozu
