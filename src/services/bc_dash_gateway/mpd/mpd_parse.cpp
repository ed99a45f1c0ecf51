/*
 * Loads a DASH MPD from disk into a libxml2 tree and fills an mpd_handler from it. read_mpd does
 * the part that needs the process-wide lock and returns an owning mpd_document. adopt_mpd then
 * takes that tree over, resets the lists of the old one, reads the root's attributes and walks the
 * Representations. The BaseURL and SegmentTemplate changes are made to the tree only after the
 * walk, from parallel lists whose entries match by position. The typed readers in between share
 * one convention: a value that is missing, unreadable or out of range returns false and leaves the
 * caller's variable alone.
 */
#include "foundation/common/csw/file.h"
#include "foundation/common/csw/logging/log_tags.h"
#include "foundation/common/utils/text_utils.h"
#include "foundation/vkosal/error.h"
#include "foundation/xml_binding/bounds.h"
#include "foundation/xml_binding/errors.h"
#include "services/bc_dash_gateway/mpd/mpd_handler.h"
#include "services/bc_dash_gateway/mpd/mpd_internal.h"
#include "services/bc_dash_gateway/mpd/mpd_ranges.h"

#include <libxml/parser.h>

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

namespace ozu {
namespace {

/// libxml2's messages, into the log.
void xmlErrorHandler(void*, const char* format, ...)
{
    // vsnprintf cuts a longer message to 255 characters and still ends it with a null, so the
    // buffer cannot overflow.
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    OZU_ERROR(csw::logging::get_logger(log_tag::ozu_bcdgw), "xmlErrorHandler:: ", text);
}

/// The attribute's text, released with the fetch.
bool attribute_text(xmlNode* element, const char* name, std::string& text)
{
    // xmlGetProp returns null for a missing attribute but an allocated empty string for name="",
    // so an empty attribute counts as present here and the caller gets true with no text.
    xmlChar* const value = xmlGetProp(element, BAD_CAST name);
    if (!value)
        return false;
    text = reinterpret_cast<const char*>(value);
    xmlFree(value);
    return true;
}

} // namespace

// The lock is a function-local static: it is built on the first call, under the language's
// guarantee for concurrent first calls, and so does not depend on the order in which the sources'
// globals are initialised.
csw::base::mutex& mpd::handler_lock()
{
    static csw::base::mutex lock;
    return lock;
}

mpd_handler::mpd_handler() : _logger(csw::logging::get_logger(log_tag::ozu_bcdgw))
{
    static std::once_flag initialised;
    // call_once makes handlers that are constructed at the same time wait until xmlInitParser has
    // returned, so none of them goes on with a half-initialised library.
    std::call_once(initialised, [] { xmlInitParser(); });
    xmlSetGenericErrorFunc(this, xmlErrorHandler);
}

// The handler owns its tree as a raw pointer. Node pointers taken from it, such as those in
// _bc_representations, end with it.
mpd_handler::~mpd_handler()
{
    if (_mpd_doc)
        xmlFreeDoc(_mpd_doc);
}

// Attributes.

bool mpd_handler::get_attribute(xmlNode* element, const char* name, std::string& value) const
{
    if (!element) {
        OZU_ERROR(_logger, "nodePtr is NULL");
        return false;
    }
    // The text is read into a local first, so value keeps its earlier content when the attribute
    // is absent.
    std::string text;
    if (!attribute_text(element, name, text))
        return false;
    OZU_DEBUG(_logger, "Parsing String = ", text);
    ozu_utils::trim(text);
    value = text;
    return true;
}

bool mpd_handler::get_attribute(xmlNode* element, const char* name, XmlInteger& value) const
{
    return read_value(element, name, value);
}

bool mpd_handler::get_attribute(xmlNode* element, const char* name, XmlDouble& value) const
{
    return read_value(element, name, value);
}

bool mpd_handler::get_attribute(xmlNode* element, const char* name, XmlDateTime& value) const
{
    return read_value(element, name, value);
}

bool mpd_handler::get_attribute(xmlNode* element, const char* name, XmlDuration& value) const
{
    return read_value(element, name, value);
}

namespace {

/// The attribute's text as a log line quotes it: cut to a bound.
std::string_view quoted(const std::string& text)
{
    // The view points into the caller's string and is valid only as long as that string is. substr
    // clamps the length, so a text shorter than 64 characters is quoted whole.
    return std::string_view(text).substr(0, 64);
}

// Gives an empty string instead of null, so that the result can be streamed into a log line
// without a check.
const char* name_of(const xmlNode* element)
{
    return element && element->name ? reinterpret_cast<const char*>(element->name) : "";
}

} // namespace

// The typed get_attribute overloads all come down to this template. An absent attribute returns
// false silently; one that is present but does not parse goes through unreadable, which logs it
// and counts it as a fault. The definition lives in this source alone, so other sources have to
// reach it through the overloads.
template <typename Value>
bool mpd_handler::read_value(xmlNode* element, const char* name, Value& value) const
{
    std::string text;
    // The text reader trims spaces only; the value types trim the other blanks themselves.
    if (!get_attribute(element, name, text))
        return false;
    return value.parseString(text.c_str()) || unreadable(element, name, text);
}

// The result is false whatever gets logged, so that a reader can return this call directly as its
// own failure.
bool mpd_handler::unreadable(const xmlNode* element, const char* name, const std::string& text) const
{
    if (tell_range_fault())
        OZU_ERROR(_logger, "The MPD's ", name, " of ", name_of(element), ", ", quoted(text),
                  ", cannot be read: it is taken as absent");
    return false;
}

// Counts a fault and says whether the caller may log it, which keeps a document full of bad values
// from flooding the log. Faults 1 to 16 return true; the 17th logs the closing notice once and
// returns false; from the 18th on there is only the false. adopt_mpd sets the count back to 0 for
// each document it takes.
bool mpd_handler::tell_range_fault() const
{
    constexpr std::size_t told = 16;
    if (++_range_faults == told + 1)
        OZU_ERROR(_logger, "More values of this MPD lie outside their ranges: they are taken as absent unlogged");
    return _range_faults <= told;
}

// Reads a duration of 0 to longest seconds, both ends included. With longest at 3600, "PT1H"
// passes and "PT1H1S" is refused. seconds is written on success only.
bool mpd_handler::get_seconds(xmlNode* element, const char* name, std::int64_t longest, std::int64_t& seconds) const
{
    std::string text;
    XmlDuration duration;
    if (!get_attribute(element, name, text))
        return false;
    if (!duration.parseString(text.c_str()))
        return unreadable(element, name, text);
    const double exact = duration.exact_seconds();
    // The range is tested on the floating-point value before the whole seconds are taken, so an
    // oversized duration is turned away while it can still be compared. The comparison is negated
    // as a whole because a NaN fails both halves and is thereby refused; testing for "below 0 or
    // above longest" would let it through.
    if (duration.negative || !(exact >= 0.0 && exact <= static_cast<double>(longest))) {
        if (tell_range_fault())
            OZU_ERROR(_logger, "The MPD's ", name, " of ", name_of(element), ", ", quoted(text),
                      ", lies outside its range of 0 to ", longest, " s: it is taken as absent");
        return false;
    }
    seconds = duration.totalSeconds();
    return true;
}

// Reads a whole number from least to largest, both included, and insists that the entire text is
// that number.
bool mpd_handler::get_count(xmlNode* element, const char* name, std::uint64_t least, std::uint64_t largest,
                            std::uint64_t& value) const
{
    std::string text;
    if (!get_attribute(element, name, text))
        return false;
    xml_types::trimWhitespace(text);
    // from_chars accepts no leading plus sign, though the lexical form of an XML integer does, so
    // one is stepped over: "+25" is read from the "2".
    const char* const first = text.c_str() + (text.rfind('+', 0) == 0 ? 1 : 0);
    const char* const last = text.c_str() + text.size();
    std::uint64_t read = 0;
    const auto [end, fault] = std::from_chars(first, last, read);
    // Each test catches its own kind of text: a lone "+" leaves nothing to read, "-3" and numbers
    // beyond 64 bits set fault, and "12x" stops at the "x" with end short of last. Only then are
    // the caller's limits applied.
    if (first == last || fault != std::errc() || end != last || read < least || read > largest) {
        if (tell_range_fault())
            OZU_ERROR(_logger, "The MPD's ", name, " of ", name_of(element), ", ", quoted(text),
                      ", is no whole number from ", least, " to ", largest, ": it is taken as absent");
        return false;
    }
    value = read;
    return true;
}

bool mpd_handler::get_offset(xmlNode* element, const char* name, double largest, double& value) const
{
    std::string text;
    XmlDouble read;
    if (!get_attribute(element, name, text))
        return false;
    if (!read.parseString(text.c_str()))
        return unreadable(element, name, text);
    // Negated as a whole for the same reason as in get_seconds: a NaN compares false with both
    // limits and is refused.
    if (!(read.value >= 0.0 && read.value <= largest)) {
        if (tell_range_fault())
            OZU_ERROR(_logger, "The MPD's ", name, " of ", name_of(element), ", ", quoted(text),
                      ", lies outside its range of 0 to ", largest, " s: it is taken as absent");
        return false;
    }
    value = read.value;
    return true;
}

// Fills value only once the complete date has passed, so a caller never sees one that is partly
// read.
bool mpd_handler::get_start_time(xmlNode* element, XmlDateTime& value) const
{
    std::string text;
    XmlDateTime read;
    if (!get_attribute(element, "availabilityStartTime", text))
        return false;
    if (!read.parseString(text.c_str()))
        return unreadable(element, "availabilityStartTime", text);
    // std::abs lets offsets on either side of UTC through the same limits: 14 hours and 59
    // minutes, each checked by itself.
    const bool zone_fits = std::abs(read.zone_hours) <= 14 && std::abs(read.zone_minutes) <= 59;
    // Hour 24 is let through because XML Schema writes the end of a day as 24:00:00. The day is
    // checked against 31 for all months alike.
    if (read.year < mpd::earliest_year || read.year > mpd::latest_year || read.month < 1 || read.month > 12 ||
        read.day < 1 || read.day > 31 || read.hour > 24 || read.minute > 59 || !zone_fits) {
        if (tell_range_fault())
            OZU_ERROR(_logger, "The MPD's availabilityStartTime, ", quoted(text), ", is no time of the years ",
                      mpd::earliest_year, " to ", mpd::latest_year, ": it is taken as absent");
        return false;
    }
    value = read;
    return true;
}

bool mpd_handler::set_attribute(xmlNode* element, const char* name, const std::string& value)
{
    if (!element) {
        OZU_ERROR(_logger, "nodePtr is NULL");
        return false;
    }
    // An empty value is refused and leaves the attribute as it was. The date and duration
    // overloads below pass their text through here, so the same holds when toString gives nothing.
    if (value.empty()) {
        OZU_ERROR(_logger, "Empty string");
        return false;
    }
    xmlSetProp(element, BAD_CAST name, BAD_CAST value.c_str());
    return true;
}

bool mpd_handler::set_attribute(xmlNode* element, const char* name, const XmlDateTime& value)
{
    return set_attribute(element, name, value.toString());
}

bool mpd_handler::set_attribute(xmlNode* element, const char* name, const XmlDuration& value)
{
    return set_attribute(element, name, value.toString());
}

// Appends the BaseURL children of this element in document order, without descending further and
// without clearing urls first. It returns true even when there are none, so a caller has to test
// urls for emptiness as well. A BaseURL without text still adds an entry, with an empty url.
bool mpd_handler::get_base_urls(xmlNode* element, std::vector<baseUrl>& urls) const
{
    if (!element) {
        OZU_ERROR(_logger, "nodePtr is NULL");
        return false;
    }
    for (xmlNode* child = element->children; child; child = child->next) {
        if (!mpd::named(child, "BaseURL"))
            continue;
        baseUrl url;
        if (xmlChar* const content = xmlNodeGetContent(child)) {
            // xmlNodeGetContent allocates the text it returns, so it is copied into the string and
            // freed at once.
            url.url = reinterpret_cast<const char*>(content);
            xmlFree(content);
        }
        xml_types::trimWhitespace(url.url);
        // Traces of the log: the host's standard output carries its messages to Java.
        OZU_TRACE(_logger, "BaseURL = ", url.url);
        // An offset that is absent or refused leaves has_availability_time_offset alone; the URL
        // itself is kept in either case.
        if (get_offset(child, "availabilityTimeOffset", mpd::longest_segment, url.availability_time_offset)) {
            url.has_availability_time_offset = true;
            OZU_TRACE(_logger, "availabilityTimeOffset = ", url.availability_time_offset);
        }
        urls.push_back(std::move(url));
    }
    return true;
}

// Parsing.

mpd_document::~mpd_document()
{
    if (_document)
        xmlFreeDoc(_document);
}

// The source gives up its pointer, so exactly one of the two destructors frees the tree. Copying
// the pointer would free it twice.
mpd_document::mpd_document(mpd_document&& other) noexcept
    : _document(std::exchange(other._document, nullptr)),
      _unread(other._unread),
      _digest(other._digest),
      _bytes(other._bytes)
{}

mpd_document mpd_handler::read_mpd(const std::string& path)
{
    csw::logging::logger_iface* const logger = csw::logging::get_logger(log_tag::ozu_bcdgw);
    // Taken before read is declared, so on the paths that drop a parsed tree, read is destroyed,
    // and the tree freed, while the lock is still held.
    const csw::base::scope_lock lock(mpd::handler_lock());
    OZU_ERROR(logger, "PARSE MPD STRATED with location", path);

    mpd_document read;
    std::string text;
    // Held to the bound on a document's size before the file is read.
    if (csw::base::file::read_whole_file(path, text, xml::bounds::size) != 0) {
        if (csw::base::file::get_last_error() == VKOSAL_EFBIG) {
            OZU_ERROR(logger, "MPD file: ", path, " refused: larger than ", xml::bounds::size, " bytes");
        } else {
            OZU_ERROR(logger, "Unable to read contents of: ", path);
            // Set only when the file could not be read for a reason other than its size. A
            // document that is too large, empty or malformed leaves the flag unset, which keeps a
            // failed read apart from refused content.
            read._unread = true;
        }
        return read;
    }
    if (text.empty()) {
        OZU_ERROR(logger, "MPD file: ", path, " size is 0");
        return read;
    }
    // Held to the bounds of every document from outside before libxml2 builds its tree, whose cost grows faster than
    // the text where an element has many attributes.
    try {
        xml::check_form(text);
    } catch (const xml::parser::xml& refusal) {
        OZU_ERROR(logger, "MPD file: ", path, " refused at ", refusal.line(), ":", refusal.column(), ": ",
                  refusal.text());
        return read;
    }
    OZU_INFO(logger, "MPD file: ", path, " read successfully!");
    OZU_DEBUG(logger, "MPD file: ", csw::logging::excerpt(text));
    // Never from the network, and entities stay unexpanded.
    xmlDoc* const document =
        xmlReadMemory(text.data(), static_cast<int>(text.size()), path.c_str(), nullptr, XML_PARSE_NONET);
    if (!document) {
        OZU_ERROR(logger, "MPD not parsed successfully.");
        return read;
    }
    // From here on read owns the tree, so the returns below need no cleanup of their own:
    // returning {} hands back an empty document and frees this one.
    read._document = document;
    // A document type, even without entities, may name an external subset that a player would fetch.
    if (xmlDtd* const type = xmlGetIntSubset(document)) {
        // Unlinking also clears the document's own pointer to the subset. Without it, xmlFreeDoc
        // would later free the same DTD again.
        xmlUnlinkNode(reinterpret_cast<xmlNode*>(type));
        xmlFreeDtd(type);
    }
    xmlNode* const root = xmlDocGetRootElement(document);
    if (!root) {
        OZU_ERROR(logger, "Empty MPD file !!");
        return {};
    }
    if (!mpd::named(root, "MPD")) {
        OZU_ERROR(logger, "Wrong MPD file, root node is not MPD");
        return {};
    }
    OZU_INFO(logger, "MPD SUCCESSFULLY Parsed");
    // The digest is taken from the file's text as read, before the handler changes the tree, so
    // is_parsed_from can compare it with the file on disk. It is set only for a document that
    // passed all the checks.
    read._digest = md5_of(text);
    read._bytes = text.size();
    return read;
}

// Reads and adopts in one step. The lock is held inside read_mpd only and is released before the
// walk starts.
bool mpd_handler::parse_mpd(const std::string& path, const std::string& mpd_url_path,
                            const std::list<std::list<std::string>>& base_url_patterns,
                            const std::string& local_uri_prefix)
{
    return adopt_mpd(read_mpd(path), mpd_url_path, base_url_patterns, local_uri_prefix);
}

// A false result has two meanings. The first two returns come before the old tree is replaced, so
// the handler still has its earlier document; a false from the end comes after the new one has
// been taken over, because the walk itself failed.
bool mpd_handler::adopt_mpd(mpd_document read, const std::string& mpd_url_path,
                            const std::list<std::list<std::string>>& base_url_patterns,
                            const std::string& local_uri_prefix)
{
    if (!read)
        return false;
    // The walk touches this handler's document alone, so it takes no lock of the process. Its BaseURL combinations
    // are counted first, in one pass over the elements, and an MPD past their bound is refused before it is taken.
    xmlNode* const root = xmlDocGetRootElement(read._document);
    if (!base_url_combinations_fit(root, read._bytes))
        return false;
    // Ownership leaves read here, so its destructor finds null and the tree belongs to the handler
    // alone.
    xmlDoc* const document = std::exchange(read._document, nullptr);
    // Kept as passed in, so that is_parsed_from can tell whether a later request would parse the
    // same thing again.
    _source = source{read._digest, mpd_url_path, base_url_patterns, local_uri_prefix};
    // The fault count and the allowances for copies and listed URLs are set anew for this
    // document; the allowances are computed from its size in bytes.
    _range_faults = 0;
    _copied_bytes = 0;
    _copy_room = mpd::template_copy_bytes_allowed(read._bytes);
    _copies_refused = false;
    _listed_room = mpd::listed_url_bytes_allowed(read._bytes);
    // Only a document that parsed replaces the old one's lists: a failed update keeps them with the old document.
    _local_uri_prefix = local_uri_prefix;
    _base_url_patterns.clear();
    _uc_base_url_availability_list.clear();
    _bc_base_url_availability_list.clear();
    _matched_representations.clear();
    _matched_base_urls.clear();
    _base_url_availability_groups.clear();
    _bc_representations.clear();
    _bc_segment_templates.clear();
    _bc_local_base_urls.clear();
    // The patterns are stored only if at least one group has an entry. {{}, {}} leaves
    // _base_url_patterns empty, while {{}, {"a"}} is stored whole, with its empty group, so the
    // positions of the groups are kept.
    for (const auto& group : base_url_patterns)
        if (!group.empty()) {
            _base_url_patterns = base_url_patterns;
            break;
        }
    // The old tree goes only after the lists above, some of which hold pointers to its nodes, have
    // been cleared.
    if (_mpd_doc)
        xmlFreeDoc(_mpd_doc);
    _mpd_doc = document;
    _url_info_list.clear();
    _bandwidth_list.clear();
    _max_audio_video_bitrate = 0;
    OZU_DEBUG(_logger, "This MPD schema namespace is ",
              root->ns && root->ns->href ? reinterpret_cast<const char*>(root->ns->href) : "");

    XmlDateTime start;
    if (get_start_time(root, start)) {
        OZU_DEBUG(_logger, "availabilityStartTime is present in MPD");
        // The zone applies; a time without one is in UTC.
        double whole = 0;
        // modf leaves the part of the seconds below one, which is stored in billionths: 12.5 gives
        // a fraction of 0.5 and so 500000000. The whole part is not used, as to_utc_seconds
        // supplies the full seconds.
        const double fraction = std::modf(start.seconds, &whole);
        _mpd_availability_start_time = {start.to_utc_seconds(), static_cast<std::int64_t>(fraction * 1e9)};
    } else {
        OZU_DEBUG(_logger, "availabilityStartTime is not present in MPD");
        _mpd_availability_start_time = {};
    }
    _availability_start_time = _mpd_availability_start_time;

    std::int64_t depth = 0;
    // The depth before this one is remembered only while the attribute stays present. After 60 and
    // then 120 the pair is previous 60, current 120; an MPD without a usable value sets both to 0.
    if (get_seconds(root, "timeShiftBufferDepth", mpd::longest_mpd_period, depth)) {
        _previous_tsb_depth = _tsb_depth;
        _tsb_depth = depth;
    } else {
        _previous_tsb_depth = 0;
        _tsb_depth = 0;
    }
    std::int64_t period = 0;
    // Unlike the buffer depth, an absent period keeps the value held so far, including one taken
    // over by inherit.
    if (get_seconds(root, "minimumUpdatePeriod", mpd::longest_mpd_period, period))
        _minimum_update_period = period;

    std::vector<baseUrl> urls;
    // Only the first BaseURL of the root is kept. When there is none, the flag alone says so and
    // _mpd_base_url keeps its old text, so the flag has to be read first.
    if (get_base_urls(root, urls) && !urls.empty()) {
        _has_mpd_base_url = true;
        _mpd_base_url = urls.front().url;
    } else {
        _has_mpd_base_url = false;
    }

    // The insertions below wait until the walk has returned, so that it does not come across the
    // elements they add. They run even after a failed walk, and BaseURLs go in before templates
    // because insert_segment_templates places its element by the children it finds.
    const bool walked = createRepresentationUrlList(mpd_url_path);
    index_url_info();
    insert_matched_base_urls();
    insert_segment_templates();
    return walked;
}

// Carries over the few values for which adopt_mpd looks at what was there before. It has to run
// ahead of adopt_mpd to have that effect: a depth copied here becomes _previous_tsb_depth when the
// new MPD states its own.
void mpd_handler::inherit(const mpd_handler& previous)
{
    _tsb_depth = previous._tsb_depth;
    _previous_tsb_depth = previous._previous_tsb_depth;
    _minimum_update_period = previous._minimum_update_period;
    _mpd_base_url = previous._mpd_base_url;
    _has_mpd_base_url = previous._has_mpd_base_url;
}

// Exchanges the contents of two handlers without copying a tree. Each ends up owning the other's
// document, so each destructor still frees one. _matched_representations and _bc_representations
// point into _mpd_doc and therefore change hands together with it.
void mpd_handler::swap(mpd_handler& other) noexcept
{
    using std::swap;
    swap(_range_faults, other._range_faults);
    swap(_mpd_doc, other._mpd_doc);
    swap(_source, other._source);
    swap(_mpd_availability_start_time, other._mpd_availability_start_time);
    swap(_availability_start_time, other._availability_start_time);
    swap(_previous_tsb_depth, other._previous_tsb_depth);
    swap(_tsb_depth, other._tsb_depth);
    swap(_minimum_update_period, other._minimum_update_period);
    swap(_has_mpd_base_url, other._has_mpd_base_url);
    swap(_mpd_base_url, other._mpd_base_url);
    swap(_bandwidth_list, other._bandwidth_list);
    swap(_max_audio_video_bitrate, other._max_audio_video_bitrate);
    swap(_local_uri_prefix, other._local_uri_prefix);
    swap(_base_url_patterns, other._base_url_patterns);
    swap(_period_level, other._period_level);
    swap(_adaptation_level, other._adaptation_level);
    swap(_representation_level, other._representation_level);
    swap(_url_info_list, other._url_info_list);
    swap(_max_segment_duration, other._max_segment_duration);
    swap(_min_segment_duration, other._min_segment_duration);
    swap(_matched_base_urls, other._matched_base_urls);
    swap(_matched_representations, other._matched_representations);
    swap(_uc_base_url_availability_list, other._uc_base_url_availability_list);
    swap(_bc_base_url_availability_list, other._bc_base_url_availability_list);
    swap(_base_url_availability_groups, other._base_url_availability_groups);
    swap(_bc_representations, other._bc_representations);
    swap(_bc_segment_templates, other._bc_segment_templates);
    swap(_bc_local_base_urls, other._bc_local_base_urls);
    swap(_origins, other._origins);
    swap(_initialization_urls, other._initialization_urls);
    swap(_listed_patterns, other._listed_patterns);
    swap(_listed_urls, other._listed_urls);
    swap(_listed_companions, other._listed_companions);
    swap(_listed_bytes, other._listed_bytes);
    swap(_listed_room, other._listed_room);
    swap(_listing_complete, other._listing_complete);
    swap(_by_prefix, other._by_prefix);
    swap(_copied_bytes, other._copied_bytes);
    swap(_copy_room, other._copy_room);
    swap(_copies_refused, other._copies_refused);
}

bool mpd_handler::is_parsed_from(const std::string& path, const std::string& mpd_url_path,
                                 const std::list<std::list<std::string>>& base_url_patterns,
                                 const std::string& local_uri_prefix) const
{
    // The arguments are compared first, so the file is read and hashed only when they all agree. A
    // file that cannot be read, or is over the size bound, counts as changed.
    if (!_mpd_doc || !_source || _source->mpd_url_path != mpd_url_path ||
        _source->base_url_patterns != base_url_patterns || _source->local_uri_prefix != local_uri_prefix)
        return false;
    std::string text;
    return csw::base::file::read_whole_file(path, text, xml::bounds::size) == 0 && md5_of(text) == _source->digest;
}

void mpd_handler::insert_matched_base_urls()
{
    // The two lists are walked in step, the first URL belonging to the first Representation and so
    // on. With unequal lengths the pairing is unknown, so nothing is inserted.
    if (_matched_representations.size() != _matched_base_urls.size()) {
        OZU_ERROR(_logger, "SVC :: ERROR !!! Something went number of node and base URL doesn't match");
        return;
    }
    auto url = _matched_base_urls.begin();
    // xmlNewTextChild escapes the text, so a URL with a query such as "?a=1&b=2" stays
    // well-formed; xmlNewChild would read the "&" as the start of an entity. A Representation that
    // was matched several times gets one BaseURL for each match, in that order.
    for (xmlNode* representation : _matched_representations)
        xmlNewTextChild(representation, nullptr, BAD_CAST "BaseURL", BAD_CAST(url++)->c_str());
    _matched_representations.clear();
    _matched_base_urls.clear();
    _base_url_availability_groups.clear();
    OZU_TRACE(_logger, "SVC :: size of _bc_base_url_availability_list : ", _bc_base_url_availability_list.size());
    // The group of the _bc list comes first and is added even when empty, so it is always at index
    // 0. The _uc group follows at index 1 only if it has entries.
    _base_url_availability_groups.emplace_back(_bc_base_url_availability_list.begin(),
                                               _bc_base_url_availability_list.end());
    _bc_base_url_availability_list.clear();
    if (!_uc_base_url_availability_list.empty()) {
        OZU_TRACE(_logger, "SVC :: size of _uc_base_url_availability_list : ", _uc_base_url_availability_list.size());
        _base_url_availability_groups.emplace_back(_uc_base_url_availability_list.begin(),
                                                   _uc_base_url_availability_list.end());
        _uc_base_url_availability_list.clear();
    }
}

// Gives each matched Representation a SegmentTemplate of its own with its initialization URL
// rewritten, either by changing the one it has or by inserting a copy of the one kept for it. The
// three lists run in parallel, so _bc_local_base_urls has to hold an entry for each Representation
// too.
void mpd_handler::insert_segment_templates()
{
    if (_bc_representations.empty() || _bc_representations.size() != _bc_segment_templates.size())
        return;
    auto copy = _bc_segment_templates.begin();
    auto base = _bc_local_base_urls.begin();
    // A Representation matched more than once is rewritten by its first match only: a second rewrite would put the
    // local prefix in front of an initialization URL that is local already.
    std::set<xmlNode*> rewritten;
    for (xmlNode* representation : _bc_representations) {
        // Both iterators advance before any continue, so a skipped Representation does not shift
        // the entries of those after it.
        const std::shared_ptr<xmlNode> segment_template = *copy++;
        const std::string local_base_url = *base++;
        if (!rewritten.insert(representation).second)
            continue;
        if (!representation->children) {
            if (!segment_template || !update_init_uri(segment_template.get(), _local_uri_prefix, local_base_url))
                continue;
            OZU_TRACE(_logger, "SVC :: Add first child to representation");
            // The kept template frees itself through its shared_ptr, so the tree is given a copy
            // of its own to free. It is copied after the rewrite in order to carry the new URL. If
            // it cannot be added, nothing else owns it and it is freed here.
            xmlNode* const inserted = xmlCopyNode(segment_template.get(), 1);
            if (!xmlAddChild(representation, inserted)) {
                OZU_ERROR(_logger, "Error inserting new Segment template at represenation level");
                xmlFreeNode(inserted);
            }
            continue;
        }
        // Whitespace between tags is a child node as well, so a Representation that looks empty
        // can arrive here. If it has its own SegmentTemplate, that one is rewritten in place and
        // no second is added.
        bool has_own = false;
        for (xmlNode* child = representation->children; child; child = child->next) {
            OZU_TRACE(_logger, "SVC :: already having a child check if it is segment template");
            if (!mpd::named(child, "SegmentTemplate"))
                continue;
            OZU_ERROR(_logger, "DELETESVC :: 2. already having segment template");
            update_init_uri(child, _local_uri_prefix, local_base_url);
            has_own = true;
        }
        if (has_own)
            continue;
        OZU_TRACE(_logger, "SVC :: No Segment template child found so add segment template child");
        if (!segment_template || !mpd::named(segment_template.get(), "SegmentTemplate"))
            continue;
        if (!update_init_uri(segment_template.get(), _local_uri_prefix, local_base_url))
            continue;
        xmlNode* const inserted = xmlCopyNode(segment_template.get(), 1);
        // Goes in right after the first child. For a Representation whose only child is the
        // BaseURL inserted earlier, the result is BaseURL and then SegmentTemplate, the order that
        // the MPD schema asks for.
        if (!xmlAddNextSibling(representation->children, inserted)) {
            OZU_ERROR(_logger, "Error inserting new Segment template at represenation level");
            xmlFreeNode(inserted);
        }
    }
    _bc_representations.clear();
    _bc_segment_templates.clear();
    _bc_local_base_urls.clear();
}

} // namespace ozu
