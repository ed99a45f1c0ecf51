#include "services/bc_dash_gateway/store/dash_segment_listing.h"

#include "services/bc_dash_gateway/interface/ddf_file_store_interface.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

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

bool is_unreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const std::string& reserved_characters()
{
    static const std::string reserved = ":/?#[]@!$&'()*+,;=";
    return reserved;
}

bool is_uri_character(unsigned char c)
{
    return is_unreserved(c) || reserved_characters().find(static_cast<char>(c)) != std::string::npos;
}

char upper_hex(char c)
{
    return c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
}

void escape_into(std::string& out, unsigned char c)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0xF];
}

bool escape_at(const std::string& text, std::size_t at)
{
    return text[at] == '%' && at + 2 < text.size() && hex_value(text[at + 1]) >= 0 && hex_value(text[at + 2]) >= 0;
}

/// The text with its escapes made alike, as a player escapes a URL: "%XX" of an unreserved character decoded, any
/// other "%XX" upper-case, and a byte that a URI does not hold (a "%" that starts no escape among them) escaped.
std::string normalised(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (escape_at(text, at)) {
            const auto decoded = static_cast<unsigned char>(hex_value(text[at + 1]) * 16 + hex_value(text[at + 2]));
            if (is_unreserved(decoded))
                out += static_cast<char>(decoded);
            else
                escape_into(out, decoded);
            at += 2;
        } else if (is_uri_character(c)) {
            out += static_cast<char>(c);
        } else {
            escape_into(out, c);
        }
    }
    return out;
}

/// The text as a player forms a URL by pasting digits into a template: its escapes as they stand, their hex digits
/// upper-case, as are those of a "%" that starts no escape; any other byte that a URI does not hold escaped.
std::string as_pasted(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '%') {
            out += '%';
            std::size_t digit = at + 1;
            while (digit < text.size() && digit <= at + 2 && hex_value(text[digit]) >= 0)
                out += upper_hex(text[digit++]);
            at = digit - 1;
        } else if (is_uri_character(c)) {
            out += static_cast<char>(c);
        } else {
            escape_into(out, c);
        }
    }
    return out;
}

/// Whether the text ends in an escape that what follows it completes: a "%" and at most one hex digit after it. A
/// "%" is never a hex digit of an escape before it.
bool ends_in_partial_escape(const std::string& text)
{
    const std::size_t percent = text.rfind('%');
    if (percent == std::string::npos || text.size() - percent > 2)
        return false;
    return percent + 1 == text.size() || hex_value(text[percent + 1]) >= 0;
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

/// The pattern as a request is matched to it: escaped alike, and on the path, unless its number lies in the query. A
/// pattern whose prefix ends in an escape that the number completes is held as a player pastes its digits in.
std::pair<std::string, std::string> as_matched(std::pair<std::string, std::string> pattern)
{
    const bool pasted = ends_in_partial_escape(pattern.first);
    pattern.first = pasted ? as_pasted(pattern.first) : normalised(pattern.first);
    pattern.second = pasted ? as_pasted(pattern.second) : normalised(pattern.second);
    const bool in_query = pattern.first.find('?') != std::string::npos;
    const std::size_t cut = pattern.second.find_first_of(in_query ? "#" : "?#");
    if (cut != std::string::npos)
        pattern.second.erase(cut);
    return pattern;
}

} // namespace

/// The URLs that successive listings dropped whole, in the order in which they were dropped, each entry numbered by
/// its place in that order from the first ever added. A listing keeps a stretch of entries; a URL dropped again is
/// added again, its entry leading back to its earlier one. The gateway's lock orders the additions; any thread may
/// look up.
class dash_segment_listing::dropped_record
{
public:
    /// Adds the URLs that `previous`, which kept the entries from `oldest` up to `end`, named whole and that `now`
    /// does not, as many as fit in `room` bytes, and returns the first entry of the stretch that follows it: what fits
    /// in `room` bytes up to the last entry. The stretch of a listing that is not the last one made from the record
    /// is added again first, so that a stretch is never another listing's. Entries before `oldest` are forgotten.
    std::pair<std::uint64_t, std::uint64_t> follow(std::uint64_t oldest, std::uint64_t end,
                                                   const std::set<std::string>& previous,
                                                   const std::set<std::string>& now, std::uint64_t room)
    {
        // What is dropped is found before the record is locked against the look-ups.
        std::vector<const std::string*> dropped;
        std::uint64_t added = 0;
        for (const std::string& url : previous) {
            if (now.count(url) != 0)
                continue;
            const std::uint64_t bytes = bytes_of(url);
            if (bytes > room - added)
                break;
            added += bytes;
            dropped.push_back(&url);
        }
        const std::lock_guard<std::mutex> lock(_mutex);
        std::uint64_t from = std::max(oldest, _first);
        if (end != this->end()) {
            const std::uint64_t copied = this->end();
            for (std::uint64_t at = from; at < end; ++at)
                add(*_entries[at - _first].url);
            from = copied;
        }
        for (const std::string* const url : dropped)
            add(*url);
        // The bytes from an entry to the last fall as the entry moves on.
        const auto first =
            std::partition_point(_entries.begin() + static_cast<std::ptrdiff_t>(from - _first), _entries.end(),
                                 [&](const entry& kept) { return _bytes - kept.bytes_before > room; });
        const std::uint64_t stretch = _first + static_cast<std::uint64_t>(first - _entries.begin());
        forget_before(oldest);
        return {stretch, this->end()};
    }

    /// Forgets the entries from `end` on, each URL's last entry going back to its earlier one, so that the listing
    /// whose stretch ends at `end` is the last made from the record again. Costs the entries forgotten.
    void cut_back(std::uint64_t end)
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        while (!_entries.empty() && this->end() > end) {
            const entry& last = _entries.back();
            const auto latest = _latest.find(*last.url);
            if (last.earlier == none || last.earlier < _first)
                _latest.erase(latest);
            else
                latest->second = last.earlier;
            _bytes = last.bytes_before;
            _entries.pop_back();
        }
        // What the listings that followed forgot of the stretch stays forgotten.
        if (_entries.empty() && _first > end)
            _first = end;
    }

    std::size_t size() const
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        return _entries.size();
    }

    /// Whether `url` was dropped at an entry from `oldest` up to `end`. Passes over the later entries of the same URL:
    /// one for each listing made after the stretch's, at most.
    bool holds(const std::string& url, std::uint64_t oldest, std::uint64_t end) const
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        const auto found = _latest.find(url);
        if (found == _latest.end())
            return false;
        std::uint64_t at = found->second;
        while (at != none && at >= _first && at >= end)
            at = _entries[at - _first].earlier;
        return at != none && at >= _first && at >= oldest;
    }

private:
    static constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();

    struct entry
    {
        const std::string* url; ///< the key of `_latest`, which stays where it is while any entry of it is held
        std::uint64_t earlier;  ///< the URL's entry before this one, or `none`
        std::uint64_t bytes_before;
    };

    static std::uint64_t bytes_of(const std::string& url) { return std::max<std::uint64_t>(url.size(), 1); }
    std::uint64_t end() const { return _first + _entries.size(); }

    void add(const std::string& url)
    {
        const auto [latest, added] = _latest.try_emplace(url, none);
        _entries.push_back({&latest->first, added ? none : latest->second, _bytes});
        latest->second = end() - 1;
        _bytes += bytes_of(url);
    }

    void forget_before(std::uint64_t oldest)
    {
        while (_first < oldest && !_entries.empty()) {
            const auto latest = _latest.find(*_entries.front().url);
            if (latest->second == _first)
                _latest.erase(latest);
            _entries.pop_front();
            ++_first;
        }
    }

    mutable std::mutex _mutex;
    std::deque<entry> _entries;
    std::uint64_t _first = 0;                               ///< the number of the first entry held
    std::uint64_t _bytes = 0;                               ///< of every entry ever added
    std::unordered_map<std::string, std::uint64_t> _latest; ///< the last entry of each URL held
};

dash_segment_listing::dash_segment_listing(const dash_listed_segments& listed, const dash_segment_listing* previous)
    : _complete(listed.complete)
{
    for (const std::string& url : listed.whole)
        _whole.insert(normalised(path_of(url)));
    for (const auto& named : listed.numbered) {
        const auto pattern = as_matched(named);
        if (!add(_listed, pattern))
            continue;
        const std::size_t slash = pattern.first.rfind('/');
        if (slash == std::string::npos || pattern.first.find('?') != std::string::npos ||
            ends_in_partial_escape(pattern.first))
            continue;
        const std::string folder = pattern.first.substr(0, slash + 1);
        _folders[folder_hash(hash_of(folder), reversed_hash_of(pattern.second))].emplace_back(folder, pattern.second);
    }
    if (!previous)
        return;
    const auto carry = [&](const patterns& from) {
        for (const auto& pattern : from.all)
            if (!contains(_listed, pattern) && add(_dropped, pattern))
                ++_dropped_count;
    };
    carry(previous->_listed);
    if (_dropped_count + previous->_dropped_count <= most_dropped)
        carry(previous->_dropped);
    carry_whole(*previous, listed.room != 0 ? listed.room : default_room);
}

void dash_segment_listing::carry_whole(const dash_segment_listing& previous, std::uint64_t room)
{
    // What this MPD did not learn may name any of them.
    if (!_complete)
        return;
    _dropped_record = previous._dropped_record ? previous._dropped_record : std::make_shared<dropped_record>();
    std::tie(_oldest, _end) = _dropped_record->follow(previous._oldest, previous._end, previous._whole, _whole, room);
}

void dash_segment_listing::withdrawn_after() const
{
    if (_dropped_record)
        _dropped_record->cut_back(_end);
}

std::size_t dash_segment_listing::dropped_entries() const
{
    return _dropped_record ? _dropped_record->size() : 0;
}

std::size_t dash_segment_listing::pattern_hash::operator()(const pattern& named) const
{
    return static_cast<std::size_t>(folder_hash(hash_of(named.first), reversed_hash_of(named.second)));
}

bool dash_segment_listing::add(patterns& into, const pattern& named)
{
    const auto [held, added] = into.all.insert(named);
    if (!added)
        return false;
    into.pasted = into.pasted || ends_in_partial_escape(named.first);
    const std::uint64_t prefix = hash_of(named.first);
    into.prefixes.insert(prefix);
    // The set's elements stay where they are as it grows.
    into.buckets[folder_hash(prefix, reversed_hash_of(named.second))].push_back(&*held);
    return true;
}

bool dash_segment_listing::fits_request(const patterns& in, const std::string& request, const std::string& path)
{
    return fits(in, path) || (path.size() != request.size() && fits(in, request));
}

std::pair<std::optional<bool>, std::string> dash_segment_listing::judged(const std::string& url) const
{
    const std::string trimmed = without_fragment(url);
    const std::string request = normalised(trimmed);
    std::string path = path_of(request);
    // A request as a player pasted its digits into a template is also matched as it stands. A pattern of the usual
    // form fits it only where it is the same as the one escaped alike.
    std::string pasted;
    if (_listed.pasted || _dropped.pasted)
        pasted = as_pasted(trimmed);
    const std::string pasted_path = path_of(pasted);
    const bool also_pasted = !pasted.empty() && pasted != request;
    if (_whole.count(path) != 0 || fits_request(_listed, request, path) ||
        (also_pasted && fits_request(_listed, pasted, pasted_path)))
        return {true, std::move(path)};
    if ((_dropped_record && _dropped_record->holds(path, _oldest, _end)) || fits_request(_dropped, request, path) ||
        (also_pasted && fits_request(_dropped, pasted, pasted_path)))
        return {false, std::move(path)};
    return {std::nullopt, std::move(path)};
}

bool dash_segment_listing::lists(const std::string& url) const
{
    const auto [listed, path] = judged(url);
    return listed ? *listed : !_complete || !beside_listed(path);
}

bool dash_segment_listing::names(const std::string& url) const
{
    const std::optional<bool> listed = judged(url).first;
    return listed ? *listed : !_complete;
}

bool dash_segment_listing::drops(const std::string& url) const
{
    return judged(url).first == false;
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
    // The hashes of each suffix of the URL, read from its end.
    std::vector<std::uint64_t> suffix_hash(url.size() + 1, hash_basis);
    for (std::size_t at = url.size(); at > 0; --at)
        suffix_hash[at - 1] = extend(suffix_hash[at], url[at - 1]);
    // The number follows the prefix: only the prefixes of the URL that a digit follows and that a pattern has are
    // looked at, each with every suffix that follows digits of the run.
    std::uint64_t hash = hash_basis;
    for (std::size_t length = 0; length < url.size(); ++length) {
        if (is_digit(url[length]) && in.prefixes.count(hash) != 0)
            for (std::size_t end = length + 1; end <= url.size() && is_digit(url[end - 1]); ++end) {
                const auto bucket = in.buckets.find(folder_hash(hash, suffix_hash[end]));
                if (bucket == in.buckets.end())
                    continue;
                for (const pattern* const named : bucket->second)
                    if (named->first.size() == length && named->second.size() == url.size() - end &&
                        numbered_between(url, named->first, named->second))
                        return true;
            }
        hash = extend(hash, url[length]);
    }
    return false;
}

} // namespace ozu
