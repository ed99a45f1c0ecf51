/*
 * Answers questions about the parsed MPD: which segment a requested URI names and by what number,
 * what the schema and bitrates are, and how a URL reads once it points at the local server.
 * `index_url_info` hashes record prefixes into `_by_prefix`; `candidates` looks a URI up there,
 * and `number_text` and `number_in` then cut out and read the number for the two search methods.
 * The index holds pointers into `_url_info_list`, so it has to be rebuilt after that list changes
 * and before the next search. The template helpers fill identifiers into URL patterns and split
 * these at the number tag.
 */
#include "foundation/common/utils/time_utils.h"
#include "services/bc_dash_gateway/interface/ddf_file_store_interface.h"
#include "services/bc_dash_gateway/mpd/mpd_handler.h"
#include "services/bc_dash_gateway/mpd/mpd_internal.h"
#include "services/bc_dash_gateway/mpd/mpd_ranges.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

namespace ozu {
namespace {

// The two spellings differ only in letter case, and `get_schema_type` compares byte for byte, so
// each maps to a schema type of its own.
constexpr char schema_upper[] = "urn:mpeg:DASH:schema:MPD:2011";
constexpr char schema_lower[] = "urn:mpeg:dash:schema:mpd:2011";

/// The number between a record's prefix and suffix; none when the text is empty or not wholly a decimal number.
std::optional<std::uint32_t> number_in(const std::string& candidate)
{
    std::size_t at = 0;
    // Leading whitespace and one sign are accepted, but nothing may follow the digits: " 17" and
    // "+17" read as 17, while "17 " gives none.
    while (at < candidate.size() && std::isspace(static_cast<unsigned char>(candidate[at])))
        ++at;
    bool negative = false;
    if (at < candidate.size() && (candidate[at] == '+' || candidate[at] == '-'))
        negative = candidate[at++] == '-';
    // Blanks or a sign alone leave no digit to read, which counts as no number rather than as 0.
    if (at == candidate.size())
        return std::nullopt;
    std::uint64_t value = 0;
    for (; at < candidate.size(); ++at) {
        if (candidate[at] < '0' || candidate[at] > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(candidate[at] - '0');
        // Keeping 48 bits stops a long run of digits from overflowing the next multiplication, and
        // does not alter the low 32 bits, the only ones returned. The result is thus modulo 2^32:
        // 4294967297 reads as 1.
        value &= 0xFFFFFFFFFFFFull;
    }
    const auto low = static_cast<std::uint32_t>(value);
    // A minus wraps in unsigned arithmetic, so "-1" gives 4294967295 and not a failure.
    return negative ? static_cast<std::uint32_t>(0u - low) : low;
}

/// Where the number of `uri` lies for `info`, if the record's pattern fits it.
std::optional<std::string> number_text(csw::logging::logger_iface* logger, const url_info& info, const std::string& uri)
{
    // With neither prefix nor suffix the whole URI would pass for the number, so such a record
    // fits nothing.
    if (info.pre_segmenturi.empty() && info.post_segmenturi.empty())
        return std::nullopt;
    const std::size_t prefix = uri.find(info.pre_segmenturi);
    const std::size_t suffix = uri.rfind(info.post_segmenturi);
    OZU_TRACE(logger, "DSYNC ::  pre_found  ", prefix, "  post_found  ", suffix);
    if (prefix == std::string::npos || suffix == std::string::npos)
        return std::nullopt;
    // The number is taken to start at the prefix's length, not at the place that `find` returned.
    // This relies on the URI beginning with the prefix, which `candidates` has compared.
    const std::size_t from = info.pre_segmenturi.size();
    if (from > uri.size())
        return std::nullopt;
    // With prefix "v/" and suffix ".m4s", "v/17.m4s" has its suffix at 4 and gives "17"; text
    // after the suffix is not looked at. If the last match lies inside the prefix, it does not end
    // the number, and the rest of the URI is returned for `number_in` to judge.
    return suffix < from ? uri.substr(from) : uri.substr(from, suffix - from);
}

/// FNV-1a, which a prefix's hash extends by one character at a time.
constexpr std::uint64_t hash_basis = 14695981039346656037ULL;
constexpr std::uint64_t hash_prime = 1099511628211ULL;

std::uint64_t extend(std::uint64_t hash, char next)
{
    // The cast keeps a byte above 127 from being sign-extended into the upper bits of the hash
    // where char is signed.
    return (hash ^ static_cast<unsigned char>(next)) * hash_prime;
}

/// Whether a number, as `number_in` reads it, may begin with this character.
bool may_begin_number(char c)
{
    // Has to accept at least each first character that `number_in` accepts: `candidates` makes no
    // lookup where this is false, so a fitting record would be missed.
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || std::isspace(static_cast<unsigned char>(c));
}

} // namespace

void mpd_handler::index_url_info()
{
    _by_prefix.clear();
    _max_segment_duration = 0.0;
    // Starts from the first record, since a start at 0.0 would remain the minimum whatever
    // follows. An empty list gives 0.0 for both limits.
    _min_segment_duration = _url_info_list.empty() ? 0.0 : _url_info_list.front().segment_duration;
    std::size_t place = 0;
    for (const url_info& info : _url_info_list) {
        _max_segment_duration = std::max(_max_segment_duration, info.segment_duration);
        _min_segment_duration = std::min(_min_segment_duration, info.segment_duration);
        // A record without a pattern still counts for the durations and for `place`, but is not
        // indexed. An empty prefix with a suffix goes under `hash_basis`, which is what
        // `candidates` looks up at length 0.
        if (!info.pre_segmenturi.empty() || !info.post_segmenturi.empty()) {
            std::uint64_t hash = hash_basis;
            for (const char c : info.pre_segmenturi)
                hash = extend(hash, c);
            // Entries join a bucket in the list's order, which `candidates` relies on when it
            // stops early.
            _by_prefix[hash].emplace_back(place, &info);
        }
        ++place;
    }
}

std::vector<const url_info*> mpd_handler::candidates(const std::string& uri) const
{
    constexpr std::size_t most = mpd::most_segment_matches;
    // The number follows the prefix: only the prefixes of the URI that a number follows are looked up, each by the
    // hash that the one before it extends.
    std::vector<std::pair<std::size_t, const url_info*>> found;
    std::uint64_t hash = hash_basis;
    // `hash` covers the first `length` characters at each turn; it is extended in the loop header
    // so that `continue` runs that step too. For "v/17.m4s" there are lookups at lengths 2, 3 and
    // 6, where '1', '7' and '4' stand.
    for (std::size_t length = 0; length < uri.size(); hash = extend(hash, uri[length++])) {
        if (!may_begin_number(uri[length]))
            continue;
        const auto bucket = _by_prefix.find(hash);
        if (bucket == _by_prefix.end())
            continue;
        // The first of the list's order lie among the first of each prefix.
        std::size_t taken = 0;
        // Equal hashes do not prove equal prefixes, so length and text are compared as well. Up to
        // `most` + 1 matches are taken from a bucket: the extra one lets the size check below
        // notice that the limit was passed.
        for (auto entry = bucket->second.begin(); entry != bucket->second.end() && taken <= most; ++entry)
            if (entry->second->pre_segmenturi.size() == length &&
                uri.compare(0, length, entry->second->pre_segmenturi) == 0) {
                found.push_back(*entry);
                ++taken;
            }
    }
    // Matches were gathered by prefix length. Sorting by place has to come before the cut, so that
    // the records kept are the earliest of the list.
    std::sort(found.begin(), found.end(), [](const auto& left, const auto& right) { return left.first < right.first; });
    if (found.size() > most) {
        OZU_ERROR(_logger, "DSYNC :: ", uri, " fits more than ", most,
                  " records of the MPD: the first of them are tried");
        found.resize(most);
    }
    std::vector<const url_info*> result;
    result.reserve(found.size());
    for (const auto& entry : found)
        result.push_back(entry.second);
    return result;
}

bool mpd_handler::build_local_url(const std::string& port, const std::string& service, const std::string& path,
                                  std::string& url) const
{
    url = "http://" + _local_uri_prefix + ":" + port + "/service_" + service + "/" + path;
    return true;
}

bool mpd_handler::change_base_url(const std::string& url, std::string& new_url) const
{
    if (!mpd::is_http_url(url)) {
        OZU_DEBUG(_logger, "base url changed failed");
        return false;
    }
    new_url = _local_uri_prefix + url.substr(7);
    OZU_DEBUG(_logger, "base url changed to", url.substr(7));
    return true;
}

// A URL that is not http gives an empty string and still true, so a caller has to look at the text
// to tell. A false result leaves `buffer` untouched.
bool mpd_handler::update_base_url(const char* base_url, const std::string& port, const std::string& service,
                                  char* buffer, std::size_t capacity) const
{
    if (!base_url || !buffer) {
        OZU_ERROR(_logger, "BaseURLStr or updatedUrlStr is NULL");
        return false;
    }
    std::string text = base_url;
    xml_types::trimWhitespace(text);
    std::string local;
    if (mpd::is_http_url(text))
        build_local_url(port, service, text.substr(7), local);
    // The terminating null counts against `capacity`: a URL of 40 characters needs 41 bytes, and a
    // capacity of 0 is refused even for the empty string.
    if (local.size() + 1 > capacity)
        return false;
    std::memcpy(buffer, local.c_str(), local.size() + 1);
    return true;
}

// A missing document, root or namespace is answered with `schema_other`, the same as a namespace
// that is neither of the two known ones.
std::uint32_t mpd_handler::get_schema_type() const
{
    if (!_mpd_doc) {
        OZU_ERROR(_logger, "Parsed MPD is NULL when get_schema_type()");
        return schema_other;
    }
    const xmlNode* const root = xmlDocGetRootElement(_mpd_doc);
    if (!root) {
        OZU_ERROR(_logger, "mpdRoot is NULL when get_schema_type");
        return schema_other;
    }
    if (!root->ns || !root->ns->href)
        return schema_other;
    const auto* const space = reinterpret_cast<const char*>(root->ns->href);
    if (std::strcmp(space, schema_upper) == 0)
        return schema_2011_upper;
    return std::strcmp(space, schema_lower) == 0 ? schema_2011 : schema_other;
}

// UINT32_MAX is the answer when there is no document; otherwise the stored maximum is returned,
// not worked out anew.
std::uint32_t mpd_handler::get_max_audio_video_bitrate() const
{
    if (!_mpd_doc) {
        OZU_ERROR(_logger, "Parsed MPD is NULL when get_max_audio_video_bitrate()");
        return UINT32_MAX;
    }
    OZU_DEBUG(_logger, "Max Audio Video bitrate is ", _max_audio_video_bitrate);
    return static_cast<std::uint32_t>(_max_audio_video_bitrate);
}

// Replaces what `bitrates` held. Without a document the list is left as it was, so earlier entries
// stay in it.
void mpd_handler::get_list_of_audio_video_bitrates(std::list<std::uint32_t>& bitrates) const
{
    if (!_mpd_doc) {
        OZU_ERROR(_logger, "Parsed MPD is NULL when get_list_of_audio_video_bitrates()");
        return;
    }
    OZU_DEBUG(_logger, "Audio Video bitrates list size = ", _bandwidth_list.size());
    bitrates = _bandwidth_list;
}

namespace {

/// The widest format tag taken: a number is never longer, and a wider tag is kept as text.
constexpr std::size_t widest_identifier_format = 32;

/// The width of a format tag "%0<width>d", or nothing for another text.
std::optional<std::size_t> format_width(std::string_view tag)
{
    // At least one digit must stand between "%0" and "d": "%05d" gives 5, while "%0d" and "%5d"
    // give nothing.
    if (tag.size() < 4 || tag.compare(0, 2, "%0") != 0 || tag.back() != 'd')
        return std::nullopt;
    std::size_t width = 0;
    for (const char digit : tag.substr(2, tag.size() - 3)) {
        if (!std::isdigit(static_cast<unsigned char>(digit)))
            return std::nullopt;
        width = width * 10 + static_cast<std::size_t>(digit - '0');
        // Tested after each digit, so a long run of digits is refused before `width` can overflow.
        if (width > widest_identifier_format)
            return std::nullopt;
    }
    return width;
}

} // namespace

// Goes from one pair of '$' to the next and builds the result apart from the text, so inserted
// values are not scanned for identifiers. A bandwidth of 0 or an empty id counts as not known, and
// its tag stays in the text.
std::string mpd_handler::fill_identifiers(const std::string& text, std::uint32_t bandwidth,
                                          const std::string& representation_id, char dollar)
{
    constexpr std::string_view bandwidth_name = "Bandwidth";
    std::string filled;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find('$', at);
        const std::size_t close = open == std::string::npos ? open : text.find('$', open + 1);
        // A '$' without a partner opens no identifier, so the rest is copied as it stands.
        if (close == std::string::npos) {
            filled.append(text, at, std::string::npos);
            break;
        }
        filled.append(text, at, open - at);
        const std::string_view identifier(text.data() + open + 1, close - open - 1);
        // A width of its own, not an optional one, which some compilers take for unset where it is set.
        std::size_t width = 0;
        bool bandwidth_tag = false;
        if (identifier.compare(0, bandwidth_name.size(), bandwidth_name) == 0) {
            const std::optional<std::size_t> format = identifier.size() == bandwidth_name.size()
                                                          ? std::optional<std::size_t>(0)
                                                          : format_width(identifier.substr(bandwidth_name.size()));
            bandwidth_tag = format.has_value();
            width = bandwidth_tag ? *format : 0;
        }
        if (identifier.empty()) {
            // "$$" is DASH's escape for a dollar sign. The caller chooses what replaces it, for
            // instance a character that `split_numbered` does not take for the start of a tag.
            filled += dollar;
        } else if (identifier == "RepresentationID" && !representation_id.empty()) {
            filled += representation_id;
        } else if (bandwidth_tag && bandwidth != 0) {
            const std::string digits = std::to_string(bandwidth);
            // The subtraction is unsigned and would wrap if the digits were wider than `width`,
            // hence the test. 90000 with "%07d" becomes 0090000, and with "%03d" stays 90000.
            filled.append(digits.size() < width ? width - digits.size() : 0, '0').append(digits);
        } else {
            // Other identifiers keep both dollar signs, so a number tag can still be found by
            // `split_numbered`.
            filled.append(text, open, close + 1 - open);
        }
        at = close + 1;
    }
    return filled;
}

// Works on its own copy and replaces the first of each tag only, in exactly this spelling: a tag
// with a width, such as $Bandwidth%07d$, stays in place here.
std::string mpd_handler::construct_url_mediatemplate(std::string media_template, std::uint32_t bandwidth,
                                                     const std::string& representation_id) const
{
    OZU_DEBUG(_logger, " DSYNC :: construct_url_mediatemplate is called. mediatemplate=", media_template,
              ", repr_bandwidth=", bandwidth, ", repr_id=", representation_id);
    const auto fill = [&](const std::string& identifier, const std::string& value) {
        const std::size_t at = media_template.find(identifier);
        if (at != std::string::npos)
            media_template.replace(at, identifier.size(), value);
    };
    if (!media_template.empty()) {
        if (!representation_id.empty())
            fill("$RepresentationID$", representation_id);
        if (bandwidth != 0)
            fill("$Bandwidth$", std::to_string(bandwidth));
    }
    OZU_DEBUG(_logger, " DSYNC :: media template  is : ", media_template);
    return media_template;
}

// Splits at the first `pattern`, which ends up in neither part: "v/$Number$.m4s" and "$Number$"
// give "v/" and ".m4s". On false both outputs keep their earlier values.
bool mpd_handler::split_media_url(const std::string& url, const std::string& pattern, std::string& prefix,
                                  std::string& suffix) const
{
    const std::size_t at = url.find(pattern);
    if (at == std::string::npos) {
        OZU_ERROR(_logger, "Cannot find pattern $Number$");
        return false;
    }
    prefix = url.substr(0, at);
    suffix = url.substr(at + pattern.size());
    OZU_DEBUG(_logger, " DSYNC :: pre_segmenturi", prefix);
    OZU_DEBUG(_logger, " DSYNC :: post_segmenturi", suffix);
    return true;
}

bool mpd_handler::split_numbered(const std::string& url, std::string& prefix, std::string& suffix)
{
    // Each '$' is tried in turn, because other identifiers, with their own opening and closing
    // signs, may stand before the number tag.
    for (std::size_t at = url.find('$'); at != std::string::npos; at = url.find('$', at + 1)) {
        std::size_t name = 0;
        if (url.compare(at + 1, 6, "Number") == 0)
            name = 6;
        else if (url.compare(at + 1, 4, "Time") == 0)
            name = 4;
        else
            continue;
        const std::size_t tag = at + 1 + name;
        // The name must end here, at the closing '$' or at a format, so $Numbers$ is passed over.
        // In "v/$Number%05d$.m4s" the tag opens at 2, '%' is at 9 and the closing '$' at 13.
        if (tag >= url.size() || (url[tag] != '$' && url[tag] != '%'))
            continue;
        const std::size_t end = url.find('$', tag);
        if (end == std::string::npos)
            return false;
        prefix = url.substr(0, at);
        suffix = url.substr(end + 1);
        return true;
    }
    return false;
}

// Hands out copies of the members. The initialization URLs are held apart, because `names_segment`
// must tell them from segments, and are joined to `whole` only here.
dash_listed_segments mpd_handler::listed_segments() const
{
    dash_listed_segments listed;
    listed.numbered.assign(_listed_patterns.begin(), _listed_patterns.end());
    listed.whole = _listed_urls;
    listed.whole.insert(_initialization_urls.begin(), _initialization_urls.end());
    listed.complete = _listing_complete;
    listed.room = _listed_room;
    return listed;
}

// Several records may fit one URI, such as Periods that share a pattern, so the matches are
// returned together in the list's order. An empty list means that none fits.
std::list<url_info> mpd_handler::findSegmentNumber(std::string uri) const
{
    OZU_TRACE(_logger, "DSYNC ::  serachUri  :", uri, "  _url_info_list  :  ", _url_info_list.size());
    xml_types::trimWhitespace(uri);
    std::list<url_info> found;
    for (const url_info* info : candidates(uri)) {
        const std::optional<std::string> candidate = number_text(_logger, *info, uri);
        if (!candidate)
            continue;
        // A record that does not fit hides no later one.
        const std::optional<std::uint32_t> number = number_in(*candidate);
        if (!number) {
            OZU_ERROR(_logger, "DSYNC :: Segment number Not found  we got a string : ", *candidate);
            continue;
        }
        OZU_DEBUG(_logger, "DSYNC :: Segment number found & is vaild one  $Number$ : ", *number,
                  "  Segment start Number ", info->start_number);
        // The number goes into a copy: the record itself stands for a whole pattern and is used
        // again by later searches.
        url_info copy = *info;
        copy.segment_number = *number;
        found.push_back(std::move(copy));
    }
    return found;
}

bool mpd_handler::names_segment(std::string uri) const
{
    xml_types::trimWhitespace(uri);
    // An init segment is listed whole too, and so are the index and bitstream switching segments, but a player reads
    // them beside each of the segments: counted among them, they would be the oldest, and go first once the buffer is
    // full.
    if (_initialization_urls.count(uri) != 0 || _listed_companions.count(uri) != 0)
        return false;
    // The lookup has to come before the move, which gives `uri` away; `||` guarantees that order
    // and spares the search when the URL is listed whole.
    return _listed_urls.count(uri) != 0 || !findSegmentNumber(std::move(uri)).empty();
}

// Makes the same test on which `names_segment` answers false, so no URI is both a segment and a
// companion.
bool mpd_handler::names_companion(std::string uri) const
{
    xml_types::trimWhitespace(uri);
    return _initialization_urls.count(uri) != 0 || _listed_companions.count(uri) != 0;
}

bool mpd_handler::findValidSegmentNumber(const std::string& uri, std::uint32_t& number) const
{
    bool valid = false;
    for (const url_info* info : candidates(uri)) {
        const std::optional<std::string> candidate = number_text(_logger, *info, uri);
        if (!candidate)
            continue;
        const std::optional<std::uint32_t> found = number_in(*candidate);
        if (!found) {
            OZU_ERROR(_logger, "Segment number Not found  we got a string : ", *candidate);
            continue;
        }
        number = *found;
        OZU_TRACE(_logger, "DSYNC :: Segment number found  $Number$ : ", number);
        const std::uint32_t last = getSegmentLastNumber(static_cast<std::uint64_t>(info->period_duration),
                                                        info->segment_duration, info->start_number);
        // Both ends belong to the range. One fitting record is enough, as a later one never takes
        // `valid` back. Where a missing duration makes `last` 0, only number 0 can pass.
        if (info->start_number <= number && number <= last) {
            OZU_DEBUG(_logger, "DSYNC :: Segment number found & is vaild one  $Number$ : ", number,
                      "  Segment start Number ", info->start_number, "  Segment last Number ", last);
            valid = true;
        }
    }
    return valid;
}

std::uint32_t mpd_handler::getSegmentLastNumber(std::uint64_t period_duration, double segment_duration,
                                                std::uint32_t start_number)
{
    // Without either duration no last number can be worked out, and a zero segment duration would
    // be a division by zero.
    if (period_duration == 0 || segment_duration == 0.0)
        return 0;
    // Computed in double, so a `start_number` of 0 does not wrap at the - 1. A period of 60
    // seconds with 4-second segments from number 1 gives 60 / 4 + 1 - 1 = 15.
    const double last = static_cast<double>(period_duration) / segment_duration + start_number - 1;
    return ozu_utils::whole_uint32(last);
}

} // namespace ozu
